// SPDX-License-Identifier: Apache-2.0
// Watching print servers for the user's jobs that wait for their PIN (see job_watch.h).
#include "agent/job_watch.h"

#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "agent/socket_look.h"
#include "agent/wake.h"

namespace kd {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Any request names a printer URI; the scheduler reads only its path ("/": the whole server).
constexpr char kServerUri[] = "ipp://localhost/";

// The events that may change whether a job waits for its PIN, and those of the queues, which
// change the servers this computer sends jobs to.
const char* const kJobEvents[] = {"job-created", "job-state-changed", "job-completed"};
const char* const kAllEvents[] = {"job-created",   "job-state-changed", "job-completed",
                                  "printer-added", "printer-deleted",   "printer-modified"};

IppMessage newServerRequest(ipp_op_t op, const std::string& user) {
    IppMessage request(ippNewRequest(op));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, kServerUri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
    return request;
}

bool succeeded() {
    return cupsLastError() <= IPP_STATUS_OK_EVENTS_COMPLETE;
}

// How often the watch of this computer's scheduler looks whether the notifier's wake-ups
// arrive, until they have.
constexpr milliseconds kFirstLooks{60000};

// The watch's threads never answer a login (see ServerWatch).
const char* refuseLogin(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

}  // namespace

std::string PrintServer::name() const {
    if (local())
        return {};
    // An IPv6 address in brackets, as in a URI.
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return port == 631 ? shown : shown + ":" + std::to_string(port);
}

std::optional<PrintServer> relayTarget(std::string_view device_uri) {
    const std::string uri(device_uri);
    char scheme[32], userpass[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, uri.c_str(), scheme, sizeof scheme, userpass,
                        sizeof userpass, host, sizeof host, &port, resource,
                        sizeof resource) < HTTP_URI_STATUS_OK) {
        return std::nullopt;
    }
    const std::string_view s(scheme), path(resource);
    if ((s != "ipp" && s != "ipps") || host[0] == '\0')
        return std::nullopt;
    for (std::string_view prefix : {"/printers/", "/classes/"}) {
        if (path.starts_with(prefix) && path.size() > prefix.size()) {
            PrintServer server;
            server.host = host;
            server.port = port > 0 ? port : 631;
            server.encrypted = s == "ipps";
            return server;
        }
    }
    return std::nullopt;
}

IppMessage newQueuesRequest(const std::string& user) {
    IppMessage request(ippNewRequest(IPP_OP_CUPS_GET_PRINTERS));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user.c_str());
    static const char* const kWanted[] = {"printer-name", "device-uri"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    return request;
}

std::vector<PrintServer> relayServers(ipp_t* response) {
    std::vector<PrintServer> servers;
    if (response == nullptr)
        return servers;
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        const char* name = ippGetName(attr);
        if (name == nullptr || std::string_view(name) != "device-uri" ||
            ippGetGroupTag(attr) != IPP_TAG_PRINTER) {
            continue;
        }
        const char* uri = ippGetString(attr, 0, nullptr);
        const std::optional<PrintServer> server = relayTarget(uri ? uri : "");
        if (server && std::find(servers.begin(), servers.end(), *server) == servers.end())
            servers.push_back(*server);
    }
    return servers;
}

IppMessage newSubscriptionRequest(const std::string& user, bool queue_events, int lease,
                                  const std::string& recipient) {
    IppMessage request = newServerRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, user);
    if (recipient.empty()) {
        ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method",
                     nullptr, "ippget");
    } else {
        ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_URI, "notify-recipient-uri",
                     nullptr, recipient.c_str());
    }
    if (queue_events) {
        ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                      static_cast<int>(std::size(kAllEvents)), nullptr, kAllEvents);
    } else {
        ippAddStrings(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-events",
                      static_cast<int>(std::size(kJobEvents)), nullptr, kJobEvents);
    }
    ippAddInteger(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_INTEGER, "notify-lease-duration",
                  lease);
    return request;
}

IppMessage newRenewRequest(const std::string& user, int id, int lease) {
    IppMessage request = newServerRequest(IPP_OP_RENEW_SUBSCRIPTION, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-lease-duration",
                  lease);
    return request;
}

int subscriptionId(ipp_t* response) {
    ipp_attribute_t* attr =
        response ? ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    return attr ? ippGetInteger(attr, 0) : 0;
}

IppMessage newNotificationsRequest(const std::string& user, int id, int sequence, bool wait) {
    IppMessage request = newServerRequest(IPP_OP_GET_NOTIFICATIONS, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  sequence);
    if (wait)
        ippAddBoolean(request.get(), IPP_TAG_OPERATION, "notify-wait", 1);
    return request;
}

Notifications readNotifications(ipp_t* response, int next_sequence) {
    Notifications n;
    n.next_sequence = next_sequence;
    if (response == nullptr)
        return n;
    for (ipp_attribute_t* attr = ippFirstAttribute(response); attr;
         attr = ippNextAttribute(response)) {
        const std::string_view name = ippGetName(attr) ? ippGetName(attr) : "";
        if (name == "notify-get-interval" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            n.get_interval = ippGetInteger(attr, 0);
        } else if (ippGetGroupTag(attr) != IPP_TAG_EVENT_NOTIFICATION) {
            continue;
        } else if (name == "notify-sequence-number" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            n.next_sequence = std::max(n.next_sequence, ippGetInteger(attr, 0) + 1);
        } else if (name == "notify-subscribed-event") {
            const char* event = ippGetString(attr, 0, nullptr);
            const std::string_view e = event ? event : "";
            n.job_event = n.job_event || e.starts_with("job-");
            n.queue_event = n.queue_event || e.starts_with("printer-");
        }
    }
    return n;
}

milliseconds Backoff::next() {
    const milliseconds now = next_;
    next_ = std::min(most_, next_ * 2);
    return now;
}

milliseconds nextPull(const PullPace& pace, bool local, bool hurry, milliseconds held,
                      int get_interval) {
    if (held >= pace.quick)
        return milliseconds(0);
    if (local || hurry)
        return pace.quick;
    if (get_interval <= 0)
        return pace.slowest;
    return std::clamp(milliseconds(get_interval * 1000LL), pace.quick, pace.slowest);
}


std::optional<milliseconds> nextListing(const PullPace& pace, WatchWay way, bool hurried,
                                        bool jobs_there) {
    switch (way) {
        case WatchWay::kWoken:
            return std::nullopt;
        case WatchWay::kPulled:
        case WatchWay::kListed:
            return pace.quick;
        case WatchWay::kRelayed:
            if (hurried || jobs_there)
                return pace.quick;
            return std::nullopt;
        case WatchWay::kDirect:
            return hurried || jobs_there ? pace.quick : pace.direct;
        case WatchWay::kDirectSeen:
            return hurried || jobs_there ? pace.quick : pace.seldom;
    }
    return pace.quick;
}

uid_t schedulerUid() {
    passwd pw{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwnam_r("lp", &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr)
        return found->pw_uid;
    return 0;
}

WakeSocket::WakeSocket(uid_t scheduler_uid) : scheduler_uid_(scheduler_uid) {
    unsigned char random[8];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
        return;
    static const char kHex[] = "0123456789abcdef";
    name_ = std::string(kWakeSocketPrefix);
    char uid[16];
    const auto end = std::to_chars(uid, uid + sizeof uid, ::getuid(), 16).ptr;
    name_.append(uid, end);
    name_ += '-';
    for (unsigned char b : random) {
        name_ += kHex[b >> 4];
        name_ += kHex[b & 0xf];
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name_.data(), name_.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 16) != 0) {
        ::close(fd);
        return;
    }
    fd_ = fd;
}

WakeSocket::~WakeSocket() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string WakeSocket::drain() {
    std::string kinds;
    for (;;) {
        const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (peer < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return kinds;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        const bool trusted = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
                             (cred.uid == 0 || cred.uid == scheduler_uid_);
        pollfd p{peer, POLLIN, 0};
        char what = 0;
        if (trusted && ::poll(&p, 1, 100) == 1 && ::read(peer, &what, 1) == 1)
            kinds += what;
        ::close(peer);
    }
}

ServerWatch::ServerWatch(PrintServer server, std::string user, Reports reports, PullPace pace)
    : server_(std::move(server)),
      user_(std::move(user)),
      reports_(std::move(reports)),
      pace_(pace),
      event_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    thread_ = std::thread([this] { run(); });
}

ServerWatch::~ServerWatch() {
    stop();
    thread_.join();
    if (event_fd_ >= 0)
        ::close(event_fd_);
}

void ServerWatch::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Asked once already (the destructor asks again): the thread may be cancelling its
        // subscription by now, which is bounded by itself and must not be cut short.
        if (stop_)
            return;
        stop_ = true;
        // A request under way (one that a server holds with notify-wait, or one to a server
        // that stopped answering) ends at once; the socket, not the connection's state, is
        // touched from here. The cancellation goes over a connection of its own.
        if (http_ != nullptr)
            ::shutdown(httpGetFd(http_), SHUT_RDWR);
    }
    const std::uint64_t one = 1;
    (void)!::write(event_fd_, &one, sizeof one);
}

void ServerWatch::hurry(milliseconds how_long) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurry_until_ = std::max(hurry_until_, Clock::now() + how_long);
    }
    const std::uint64_t one = 1;
    (void)!::write(event_fd_, &one, sizeof one);
}

bool ServerWatch::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

bool ServerWatch::hurried() {
    std::lock_guard<std::mutex> lock(mutex_);
    return hurry_until_ > Clock::now();
}

ServerWatch::Wait ServerWatch::waitFor(std::optional<milliseconds> pause, int wake_fd) {
    const auto until = pause ? Clock::now() + *pause : Clock::time_point::max();
    for (;;) {
        if (stopping())
            return Wait::kStop;
        int timeout = -1;
        if (pause) {
            const auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now());
            if (left.count() <= 0)
                return Wait::kTimeout;
            // Rounded up: poll's milliseconds would otherwise wake just before the time.
            timeout = static_cast<int>(std::min<long long>(left.count() + 1, 3600 * 1000));
        }
        pollfd fds[2] = {{event_fd_, POLLIN, 0}, {wake_fd, POLLIN, 0}};
        const int n = ::poll(fds, wake_fd >= 0 ? 2 : 1, timeout);
        if (n < 0 && errno != EINTR)
            return Wait::kStop;  // cannot wait: nothing sensible left to do
        if (n <= 0)
            continue;
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(event_fd_, &count, sizeof count);
            if (stopping())
                return Wait::kStop;
            return Wait::kHurried;
        }
        if (wake_fd >= 0 && fds[1].revents != 0)
            return Wait::kWoken;
    }
}

void ServerWatch::setWay(WatchWay way, const std::string& why) {
    if (way_ == way)
        return;
    way_ = way;
    if (reports_.way)
        reports_.way(server_, way, why);
}

void ServerWatch::reportTrouble(const std::string& why) {
    if (troubled_)
        return;
    troubled_ = true;
    if (reports_.trouble)
        reports_.trouble(server_, why);
}

http_t* ServerWatch::connect(int timeout_ms) {
    http_t* http = server_.local()
                       ? httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                      1, timeout_ms, nullptr)
                       : httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC,
                                      server_.encrypted ? HTTP_ENCRYPTION_ALWAYS
                                                        : HTTP_ENCRYPTION_IF_REQUESTED,
                                      1, timeout_ms, nullptr);
    // No request may hang the watch: a server that stops answering is one that failed.
    if (http != nullptr)
        httpSetTimeout(http, 30.0, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    http_ = http;
    return http;
}

void ServerWatch::disconnect(http_t*& http, bool reset) {
    if (http == nullptr)
        return;
    if (reset) {
        const int fd = httpGetFd(http);
        sockaddr_storage local{};
        socklen_t size = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            const std::uint16_t port =
                local.ss_family == AF_INET6
                    ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                    : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
            own_ports_.push_back(port);
            constexpr std::size_t kKept = 16;
            if (own_ports_.size() > kKept)
                own_ports_.erase(own_ports_.begin());
        }
        // The response has been read whole: nothing is lost by not waiting for the close.
        const linger now{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        http_ = nullptr;
    }
    httpClose(http);
    http = nullptr;
}

bool ServerWatch::subscribe(http_t* http, const std::string& recipient, int& id,
                            ipp_status_t& status) {
    const int lease = static_cast<int>(pace_.lease.count());
    IppMessage response(cupsDoRequest(
        http, newSubscriptionRequest(user_, server_.local(), lease, recipient).release(), "/"));
    status = cupsLastError();
    id = succeeded() ? subscriptionId(response.get()) : 0;
    return id > 0;
}

bool ServerWatch::renew(http_t* http, int id) {
    const int lease = static_cast<int>(pace_.lease.count());
    ippDelete(cupsDoRequest(http, newRenewRequest(user_, id, lease).release(), "/"));
    return succeeded();
}

void ServerWatch::cancelSubscription(http_t* http, int id) {
    IppMessage cancel = newServerRequest(IPP_OP_CANCEL_SUBSCRIPTION, user_);
    ippAddInteger(cancel.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippDelete(cupsDoRequest(http, cancel.release(), "/"));
}

void ServerWatch::cancelBounded(int id) {
    constexpr int kBoundMs = 2000;
    http_t* http = connect(kBoundMs);
    if (http == nullptr)
        return;
    httpSetTimeout(http, kBoundMs / 1000.0, nullptr, nullptr);
    cancelSubscription(http, id);
    disconnect(http);
}

bool ServerWatch::list(http_t* http, std::vector<int>* ids) {
    IppMessage jobs(cupsDoRequest(http, newJobsRequest(user_).release(), "/"));
    if (!jobs || !succeeded())
        return false;
    // The queues of a print server used directly name printers, not servers: asked once.
    const bool queues_wanted = server_.local() && reports_.relay_servers &&
                               (way_ != WatchWay::kDirect || !queues_listed_);
    if (queues_wanted) {
        IppMessage queues(cupsDoRequest(http, newQueuesRequest(user_).release(), "/"));
        // A scheduler without queues answers client-error-not-found.
        if (!queues && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            return false;
        queues_listed_ = true;
        reports_.relay_servers(relayServers(queues.get()));
    }
    std::vector<HeldJob> mine = jobsOf(jobs.get(), user_);
    if (ids != nullptr) {
        ids->clear();
        for (const HeldJob& job : mine) ids->push_back(job.id);
    }
    if (reports_.jobs)
        reports_.jobs(server_, std::move(mine));
    return true;
}

void ServerWatch::run() {
    ::pthread_setname_np(::pthread_self(), "kdwatch");
    cupsSetPasswordCB2(refuseLogin, nullptr);
    if (!server_.local()) {
        runListed(WatchWay::kRelayed);
    } else if (cupsServer()[0] != '/') {
        runDirect();
    } else {
        runLocal();
    }
}

void ServerWatch::runLocal() {
    WakeSocket wake(schedulerUid());
    const std::string recipient = wake.ok() ? wakeUri(wake.name()) : std::string();
    int id = 0;
    std::string refused;  // why the scheduler took no subscription for the notifier
    // Events may have been missed while the scheduler was away: the listing after its return
    // tells the print servers' watches. (At the start they list once by themselves.)
    bool away = false;
    // Whether the notifier's wake-ups arrive is checked, since something between cupsd and
    // the agent (a confinement of cupsd's notifiers) may stop them: the scheduler keeps a
    // subscription's last events for Get-Notifications whatever its recipient, and events
    // there with no wake-up since the last look mean that none come.
    int next_sequence = 1;     // the first event not yet looked at
    bool woken = false;        // a wake-up came since the last look
    bool wakes_seen = false;   // events and wake-ups both seen: no more early looks
    while (!stopping()) {
        http_t* http = connect();
        if (http == nullptr) {
            reportTrouble("cannot connect");
            away = true;
            if (waitFor(pace_.quick) == Wait::kStop)
                break;
            continue;
        }
        // The subscription that the scheduler kept (over a restart too: it keeps them in its
        // state), else a new one.
        if (id > 0 && !renew(http, id)) {
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
                id = 0;
            } else {
                disconnect(http);
                reportTrouble(cupsLastErrorString());
                away = true;
                if (waitFor(pace_.quick) == Wait::kStop)
                    break;
                continue;
            }
        }
        ipp_status_t status = IPP_STATUS_OK;
        const bool fresh = id == 0 && refused.empty();
        if (fresh) {
            next_sequence = 1;
            woken = false;
        }
        if (id == 0 && refused.empty() &&
            (recipient.empty() || !subscribe(http, recipient, id, status))) {
            if (httpError(http) != 0 || status == IPP_STATUS_ERROR_INTERNAL) {
                disconnect(http);
                reportTrouble(cupsLastErrorString());
                away = true;
                if (waitFor(pace_.quick) == Wait::kStop)
                    break;
                continue;
            }
            refused = recipient.empty() ? "no socket for wake-ups" : cupsLastErrorString();
        }
        if (!refused.empty()) {
            // No notifier: pulled, or listed when the scheduler takes no subscription at all.
            if (id == 0 && !subscribe(http, {}, id, status)) {
                disconnect(http);
                setWay(WatchWay::kListed, refused + "; " + cupsLastErrorString());
                // For a while; then the notifier is asked for again (a slot may be free).
                runListed(WatchWay::kListed, pace_.lease / 2);
                refused.clear();
                away = true;
                continue;
            }
            setWay(WatchWay::kPulled, refused);
            if (!pull(http, id)) {
                disconnect(http);
                if (waitFor(pace_.quick) == Wait::kStop)
                    break;
                continue;
            }
            disconnect(http);
            break;  // stopped; the subscription is cancelled
        }
        // A look or a renewal lists only what it may have missed.
        bool must_list = fresh || away;
        if (!fresh) {
            IppMessage response(cupsDoRequest(
                http, newNotificationsRequest(user_, id, next_sequence, false).release(), "/"));
            const Notifications n = readNotifications(response.get(), next_sequence);
            if (n.next_sequence > next_sequence && !woken) {
                // A wake-up may be on its way this very moment.
                if (waitFor(pace_.quick, wake.fd()) == Wait::kWoken)
                    woken = wake.drain().find(kWakeEvents) != std::string::npos;
            }
            if (n.next_sequence > next_sequence && !woken) {
                cancelSubscription(http, id);
                id = 0;
                refused = "the notifier's wake-ups do not reach the agent";
                disconnect(http);
                continue;  // pulled from now on
            }
            wakes_seen = wakes_seen || (n.next_sequence > next_sequence && woken);
            must_list = must_list || n.next_sequence > next_sequence || !response;
            next_sequence = n.next_sequence;
            woken = false;
        }
        if (must_list && !list(http)) {
            disconnect(http);
            reportTrouble(cupsLastErrorString());
            away = true;
            if (waitFor(pace_.quick) == Wait::kStop)
                break;
            continue;
        }
        disconnect(http);
        troubled_ = false;
        setWay(WatchWay::kWoken);
        if (away && reports_.local_jobs_changed)
            reports_.local_jobs_changed();
        away = false;

        // Asleep, with no connection, until the notifier wakes the watch or the lease is half
        // gone; until events and wake-ups have both been seen, a look every minute.
        const milliseconds look = wakes_seen ? milliseconds(pace_.lease / 2)
                                             : std::min<milliseconds>(pace_.lease / 2, kFirstLooks);
        const auto renew_at = Clock::now() + look;
        while (!stopping()) {
            const auto left = std::chrono::duration_cast<milliseconds>(renew_at - Clock::now());
            const Wait w = left.count() > 0 ? waitFor(left, wake.fd()) : Wait::kTimeout;
            if (w == Wait::kStop || w == Wait::kTimeout)
                break;
            if (w != Wait::kWoken)
                continue;
            const std::string kinds = wake.drain();
            if (kinds.find(kWakeStopping) != std::string::npos) {
                // Gone in a moment; tried every second from then on.
                away = true;
                waitFor(pace_.quick);
                break;
            }
            if (kinds.find(kWakeEnded) != std::string::npos)
                break;  // renewed or subscribed again at once
            if (kinds.empty())
                continue;
            woken = true;
            http_t* again = connect();
            const bool listed = again != nullptr && list(again);
            disconnect(again);
            if (!listed) {
                away = true;
                break;
            }
            if (reports_.local_jobs_changed)
                reports_.local_jobs_changed();
        }
    }
    // Leaves no subscription behind on a scheduler that is still there.
    if (id > 0)
        cancelBounded(id);
}

bool ServerWatch::pull(http_t* http, int& id) {
    int sequence = 1;
    auto renew_at = Clock::now() + pace_.lease / 2;
    bool fine = list(http);
    while (fine && !stopping()) {
        if (Clock::now() >= renew_at) {
            if (!renew(http, id)) {
                fine = false;
                break;
            }
            renew_at = Clock::now() + pace_.lease / 2;
        }
        const auto asked = Clock::now();
        IppMessage response(
            cupsDoRequest(http, newNotificationsRequest(user_, id, sequence).release(), "/"));
        const auto held = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
        if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            // The server forgot the subscription: a new one, and a new listing, since
            // events may have been missed.
            ipp_status_t status;
            sequence = 1;
            fine = subscribe(http, {}, id, status) && list(http);
            if (fine && reports_.local_jobs_changed)
                reports_.local_jobs_changed();
            continue;
        }
        if (!response || !succeeded()) {
            fine = false;
            break;
        }
        const Notifications n = readNotifications(response.get(), sequence);
        sequence = n.next_sequence;
        if (n.job_event || n.queue_event) {
            fine = list(http);
            if (fine && n.job_event && reports_.local_jobs_changed)
                reports_.local_jobs_changed();
        }
        if (fine && waitFor(nextPull(pace_, true, false, held, n.get_interval)) == Wait::kStop)
            break;
    }
    if (!fine && !stopping())
        reportTrouble(cupsLastErrorString());
    if (stopping() && id > 0) {
        cancelBounded(id);
        id = 0;
    }
    return fine || stopping();
}

void ServerWatch::runListed(WatchWay way, std::optional<milliseconds> for_how_long) {
    setWay(way);
    const auto until = for_how_long ? Clock::now() + *for_how_long : Clock::time_point::max();
    // Over this computer's socket a failed try costs next to nothing: every second, so that
    // the scheduler's return is seen at once.
    const bool quick_retry = server_.local() && cupsServer()[0] == '/';
    Backoff backoff(pace_.quick, pace_.slowest);
    http_t* http = nullptr;
    std::optional<std::vector<int>> last_ids;
    while (!stopping() && Clock::now() < until) {
        if (http == nullptr)
            http = connect();
        std::vector<int> ids;
        if (http == nullptr || !list(http, &ids)) {
            reportTrouble(http == nullptr ? "cannot connect" : cupsLastErrorString());
            disconnect(http);
            if (waitFor(quick_retry ? pace_.quick : backoff.next()) == Wait::kStop)
                break;
            continue;
        }
        troubled_ = false;
        backoff.reset();
        // Listed without events, this computer's scheduler shows a job on its way only as a
        // change between two listings (a job that passes within a second goes unseen).
        if (way == WatchWay::kListed && last_ids && *last_ids != ids && reports_.local_jobs_changed)
            reports_.local_jobs_changed();
        const bool jobs_there = !ids.empty();
        last_ids = std::move(ids);
        const std::optional<milliseconds> pause = nextListing(pace_, way, hurried(), jobs_there);
        // Between listings a print server keeps no connection of this desktop, unless the
        // next one is in a second.
        if (!pause || *pause > pace_.quick || way == WatchWay::kDirect)
            disconnect(http);
        if (waitFor(pause) == Wait::kStop)
            break;
    }
    disconnect(http);
}

void ServerWatch::runDirect() {
    ConnectionLook look;
    if (!look.ok()) {
        setWay(WatchWay::kDirect, look.error());
        runListed(WatchWay::kDirect);
        return;
    }
    setWay(WatchWay::kDirectSeen);
    // Where the kernel announces the ends of connections to the server, an end hurries the
    // watch and new connections are looked for at the discover pace; elsewhere a look every
    // second (where this computer opened a connection) catches an `lp` that came and went.
    ConnectionEnds ends(static_cast<std::uint16_t>(ippPort()));
    // The server's addresses, resolved again every few minutes and after a failed listing.
    constexpr milliseconds kResolveAgain{300000};
    std::vector<TcpPeer> peers;
    Clock::time_point resolved_at{};
    const uid_t uid = ::getuid();
    std::optional<std::vector<SeenSocket>> last;  // none before the first look
    std::optional<std::uint64_t> opened_before;   // connectionsOpened() at the last look
    Backoff backoff(pace_.quick, pace_.slowest);
    auto next_listing = Clock::now();  // once at the start
    auto next_seek = Clock::now();
    auto next_recheck = Clock::time_point::max();  // while the user has one open
    const auto hurryNow = [&](Clock::time_point now) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            hurry_until_ = std::max(hurry_until_, now + pace_.on_its_way);
        }
        next_listing = std::min(next_listing, now);
    };
    const auto openOnes = [&] {
        std::vector<SeenSocket> open;
        if (last)
            std::copy_if(last->begin(), last->end(), std::back_inserter(open),
                         [](const SeenSocket& s) { return s.open; });
        return open;
    };
    while (!stopping()) {
        const auto now = Clock::now();
        if (now >= next_seek || now >= next_recheck) {
            if (peers.empty() || now - resolved_at >= kResolveAgain) {
                peers = resolvePeers(cupsServer(), ippPort());
                resolved_at = now;
                last.reset();  // other addresses: what was seen says nothing
                next_seek = now;
            }
            // A new connection is looked for only where this computer opened one; the user's
            // open ones, which may carry a job without a new one, are each asked for by
            // themselves in between.
            bool walk = false;
            if (now >= next_seek) {
                next_seek = now + (ends.ok() ? pace_.discover : pace_.look);
                const std::optional<std::uint64_t> opened = look.connectionsOpened();
                walk = !last || !opened || opened != opened_before;
                opened_before = opened;
            }
            const std::vector<SeenSocket> open = openOnes();
            if (walk || (now >= next_recheck && !open.empty())) {
                std::optional<std::vector<SeenSocket>> seen =
                    walk ? look.look(peers, uid) : look.again(open);
                if (!seen) {
                    setWay(WatchWay::kDirect, look.error());
                    runListed(WatchWay::kDirect);
                    return;
                }
                if (walk) {
                    if (last && newActivity(*last, *seen, own_ports_))
                        hurryNow(now);
                    last = std::move(seen);
                } else {
                    if (newActivity(open, *seen, own_ports_))
                        hurryNow(now);
                    std::erase_if(*last, [](const SeenSocket& s) { return s.open; });
                    last->insert(last->end(), seen->begin(), seen->end());
                }
            }
            next_recheck = openOnes().empty() ? Clock::time_point::max() : now + pace_.look;
        }
        if (Clock::now() >= next_listing) {
            http_t* http = connect();
            std::vector<int> ids;
            const bool listed = http != nullptr && list(http, &ids);
            if (!listed)
                reportTrouble(http == nullptr ? "cannot connect" : cupsLastErrorString());
            disconnect(http, true);
            if (listed) {
                troubled_ = false;
                backoff.reset();
                next_listing = Clock::now() + *nextListing(pace_, WatchWay::kDirectSeen,
                                                          hurried(), !ids.empty());
            } else {
                peers.clear();
                next_listing = Clock::now() + backoff.next();
            }
            continue;
        }
        const auto until = std::min({next_seek, next_recheck, next_listing});
        const auto pause =
            std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(until - Clock::now()));
        const Wait w = waitFor(pause, ends.fd());
        if (w == Wait::kStop)
            break;
        if (w == Wait::kHurried)
            next_listing = std::min(next_listing, Clock::now());
        if (w == Wait::kWoken && ends.take(peers, own_ports_))
            hurryNow(Clock::now());
    }
}

}  // namespace kd
