// SPDX-License-Identifier: Apache-2.0
// Watching print servers for the user's jobs that wait for their PIN (see job_watch.h).
#include "agent/job_watch.h"

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <iterator>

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

IppMessage newSubscriptionRequest(const std::string& user, bool queue_events, int lease) {
    IppMessage request = newServerRequest(IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS, user);
    ippAddString(request.get(), IPP_TAG_SUBSCRIPTION, IPP_TAG_KEYWORD, "notify-pull-method",
                 nullptr, "ippget");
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

int subscriptionId(ipp_t* response) {
    ipp_attribute_t* attr =
        response ? ippFindAttribute(response, "notify-subscription-id", IPP_TAG_INTEGER) : nullptr;
    return attr ? ippGetInteger(attr, 0) : 0;
}

IppMessage newNotificationsRequest(const std::string& user, int id, int sequence) {
    IppMessage request = newServerRequest(IPP_OP_GET_NOTIFICATIONS, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-ids", id);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-sequence-numbers",
                  sequence);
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

ServerWatch::ServerWatch(PrintServer server, std::string user, Reports reports, PullPace pace)
    : server_(std::move(server)),
      user_(std::move(user)),
      reports_(std::move(reports)),
      pace_(pace) {
    thread_ = std::thread([this] { run(); });
}

ServerWatch::~ServerWatch() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        // A request that a server holds (notify-wait) ends at once; the socket, not the
        // connection's state, is touched from here.
        if (http_ != nullptr && waiting_)
            ::shutdown(httpGetFd(http_), SHUT_RDWR);
    }
    wake_.notify_all();
    thread_.join();
}

void ServerWatch::hurry(milliseconds how_long) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hurry_until_ = std::max(hurry_until_, Clock::now() + how_long);
    }
    wake_.notify_all();
}

void ServerWatch::setWaiting(bool waiting) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_ = waiting;
}

bool ServerWatch::stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
}

bool ServerWatch::pauseFor(milliseconds pause) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto hurried_before = hurry_until_;
    wake_.wait_for(lock, pause, [&] { return stop_ || hurry_until_ != hurried_before; });
    return !stop_;
}

http_t* ServerWatch::connect() {
    http_t* http = server_.local()
                       ? httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(),
                                      1, 10000, nullptr)
                       : httpConnect2(server_.host.c_str(), server_.port, nullptr, AF_UNSPEC,
                                      server_.encrypted ? HTTP_ENCRYPTION_ALWAYS
                                                        : HTTP_ENCRYPTION_IF_REQUESTED,
                                      1, 10000, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    http_ = http;
    return http;
}

bool ServerWatch::subscribe(http_t* http, int& id, int& sequence) {
    constexpr int kLeaseSeconds = 3600;
    // A server that restarted may still keep the last subscription: it goes, so that a
    // restart leaves none behind until its lease ends.
    if (id > 0)
        cancelSubscription(http, id);
    IppMessage response(cupsDoRequest(
        http, newSubscriptionRequest(user_, server_.local(), kLeaseSeconds).release(), "/"));
    id = succeeded() ? subscriptionId(response.get()) : 0;
    sequence = 1;
    return id > 0;
}

void ServerWatch::cancelSubscription(http_t* http, int id) {
    IppMessage cancel = newServerRequest(IPP_OP_CANCEL_SUBSCRIPTION, user_);
    ippAddInteger(cancel.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
    ippDelete(cupsDoRequest(http, cancel.release(), "/"));
}

bool ServerWatch::list(http_t* http) {
    IppMessage jobs(cupsDoRequest(http, newJobsRequest(user_).release(), "/"));
    if (!jobs || !succeeded())
        return false;
    if (server_.local() && reports_.relay_servers) {
        IppMessage queues(cupsDoRequest(http, newQueuesRequest(user_).release(), "/"));
        // A scheduler without queues answers client-error-not-found.
        if (!queues && cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND)
            return false;
        reports_.relay_servers(relayServers(queues.get()));
    }
    if (reports_.jobs)
        reports_.jobs(server_, jobsOf(jobs.get(), user_));
    return true;
}

void ServerWatch::run() {
    ::pthread_setname_np(::pthread_self(), "kdwatch");
    cupsSetPasswordCB2(refuseLogin, nullptr);
    Backoff backoff(milliseconds(1000), milliseconds(60000));
    int id = 0;
    while (!stopping()) {
        http_t* http = connect();
        int sequence = 1;
        bool fine = http != nullptr && subscribe(http, id, sequence) && list(http);
        if (fine)
            backoff.reset();
        while (fine && !stopping()) {
            const auto asked = Clock::now();
            setWaiting(true);
            IppMessage response(
                cupsDoRequest(http, newNotificationsRequest(user_, id, sequence).release(), "/"));
            setWaiting(false);
            const auto held = std::chrono::duration_cast<milliseconds>(Clock::now() - asked);
            if (cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
                // The server forgot the subscription: a new one, and a new listing, since
                // events may have been missed.
                fine = subscribe(http, id, sequence) && list(http);
                continue;
            }
            if (!response || !succeeded()) {
                fine = false;
                break;
            }
            const Notifications n = readNotifications(response.get(), sequence);
            sequence = n.next_sequence;
            if (n.job_event || n.queue_event)
                fine = list(http);
            bool hurry;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                hurry = hurry_until_ > Clock::now();
            }
            if (fine && !pauseFor(nextPull(pace_, server_.local(), hurry, held, n.get_interval)))
                break;
        }
        if (http != nullptr && !fine && reports_.trouble)
            reports_.trouble(server_, cupsLastErrorString());
        if (http == nullptr && reports_.trouble)
            reports_.trouble(server_, "cannot connect");
        // Leaves no subscription behind on a server that is still there.
        if (stopping() && http != nullptr && id > 0)
            cancelSubscription(http, id);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            http_ = nullptr;
        }
        httpClose(http);
        if (!stopping() && !pauseFor(backoff.next()))
            break;
    }
}

}  // namespace kd
