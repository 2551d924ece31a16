// SPDX-License-Identifier: Apache-2.0
// Watching print servers for the user's jobs that wait for their secure-print PIN, the way
// kdpinagent does it: which servers to watch (this computer's scheduler, and every print
// server that one of its queues sends jobs to), and one watch per server, in a thread of its
// own, that lists the user's jobs (Get-Jobs with my-jobs, as the user) whenever one may have
// changed. The server's own owner check decides what the user sees; no event is ever shown,
// since a scheduler hands every subscriber the events of every user's jobs.
//
// This computer's scheduler, over its local socket, tells the watch itself: a subscription to
// its job and queue events whose recipient is kdpinwake, the agent's notifier (wake.h), which
// cupsd runs and which wakes the watch on every event. Between events the watch sleeps with
// no connection open, so that an idle scheduler costs nothing and one started on demand may
// exit. The subscription's lease is renewed at half its length; when cupsd says it stops, or
// cannot be reached, the watch tries again every second, so its return is seen within one.
// Whether the wake-ups arrive is checked every minute until they have (the scheduler keeps
// the subscription's events for Get-Notifications too): events without a wake-up turn the
// watch to pulling.
// A scheduler that refuses the notifier (not installed in its ServerBin) is pulled instead
// (ippget, Get-Notifications every second); one that refuses any subscription (its
// MaxSubscriptions reached) is listed every second, and asked for the notifier again after
// half a lease.
//
// A print server that this computer relays to is not subscribed to at all: this computer's
// scheduler sees every job first, and each of its job events hurries the print servers'
// watches (hurry()). A print server's watch lists the user's jobs there once when it starts,
// then every second while it is hurried or while the user has jobs there that are not done
// (on their way, or waiting for the PIN: a window answered elsewhere closes within a second),
// and otherwise asks nothing and keeps no connection.
//
// A print server that is this computer's scheduler (ServerName in client.conf, CUPS_SERVER of
// a host) has no scheduler before it that sees the job first. Its watch follows this
// computer's TCP connections to the server's addresses and port (the kernel's socket
// diagnostics, socket_look.h): the end of one, which the kernel announces, a new one of the
// user's, or one of the user's that sent more means that a job may be on its way, and the
// watch lists at the quick pace as a hurried one does; otherwise it lists once a minute. It
// looks for new connections every three seconds (PullPace::discover), only when this computer
// opened one since, and asks for each of the user's open ones every second by itself (no
// walk of the kernel's table). Where the kernel does not announce the ends, it looks every
// second, and a connection just closed (TIME_WAIT) counts as an end. Its own listings close
// with a reset, which the kernel announces without their destination and which leaves no
// closed socket: nothing that its own or another user's agent would take for a job. Where the
// kernel refuses the look, it lists at the direct pace (PullPace::direct) instead.
// Either way a new connection each time, no subscription and no kept connection: a thousand
// desktops would take more than the MaxSubscriptions and MaxClients of a stock cupsd.
//
// When a server cannot be reached the watch tries again after a pause that doubles from 1 s
// up to 60 s (this computer's scheduler over its socket: every second). When it is stopped
// (destroyed) the watch cancels its subscription, bounded in time.
#pragma once

#include <cups/cups.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <cstdint>
#include <vector>

#include "core/held_jobs.h"

namespace kd {

// A print server: this computer's scheduler (cupsServer(), host empty), or a host and port.
struct PrintServer {
    std::string host;  // empty: this computer's scheduler
    int port = 631;
    bool encrypted = false;  // ipps: always over TLS

    bool local() const { return host.empty(); }
    // "printserver", "printserver:8631", "[::1]:8631", or "" for this computer's scheduler.
    std::string name() const;
    friend bool operator==(const PrintServer&, const PrintServer&) = default;
};

// The print server that a queue whose device URI is `device_uri` sends its jobs to:
// ipp://host[:port]/printers/NAME or /classes/NAME, and ipps:// likewise (the port defaults to
// 631). nullopt for any other URI (a printer's own, dnssd://, a path without a queue).
std::optional<PrintServer> relayTarget(std::string_view device_uri);

// CUPS-Get-Printers asking for each queue's device URI, as `user`.
IppMessage newQueuesRequest(const std::string& user);

// The distinct print servers that the queues in a CUPS-Get-Printers response send jobs to, in
// the order of their first queue.
std::vector<PrintServer> relayServers(ipp_t* response);

// Create-Printer-Subscriptions for job events on every queue of the server, lasting `lease`
// seconds, pulled with ippget or, with a `recipient`, sent to it (notify-recipient-uri); with
// `queue_events`, also the events of queues added, changed or deleted.
IppMessage newSubscriptionRequest(const std::string& user, bool queue_events, int lease,
                                  const std::string& recipient = {});

// Renew-Subscription of subscription `id` for `lease` seconds more.
IppMessage newRenewRequest(const std::string& user, int id, int lease);

// The notify-subscription-id in a response to newSubscriptionRequest; 0 when there is none.
int subscriptionId(ipp_t* response);

// Get-Notifications for subscription `id` from sequence number `sequence` on, asking the
// server to wait for an event (notify-wait) unless `wait` is false.
IppMessage newNotificationsRequest(const std::string& user, int id, int sequence,
                                   bool wait = true);

// What a Get-Notifications response says.
struct Notifications {
    int next_sequence = 1;     // ask from here on next time
    bool job_event = false;    // an event about a job
    bool queue_event = false;  // a queue was added, changed or deleted
    int get_interval = 0;      // notify-get-interval: ask again after so many seconds; 0: none
};
// `next_sequence` is where the request asked from; the response's events move it on.
Notifications readNotifications(ipp_t* response, int next_sequence);

// A pause that doubles after each failure, from `first` up to `most`, and starts again at
// `first` after a success.
class Backoff {
  public:
    Backoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
        : first_(first), most_(most), next_(first) {}
    std::chrono::milliseconds next();  // the pause before the next attempt
    void reset() { next_ = first_; }

  private:
    std::chrono::milliseconds first_, most_, next_;
};

// The paces of a watch.
struct PullPace {
    // A server in a hurry, or with jobs of the user not done; this computer's scheduler when
    // it is pulled or listed instead of waking the watch.
    std::chrono::milliseconds quick{1000};
    std::chrono::milliseconds slowest{60000};  // the longest pause between tries
    // A print server used as this computer's scheduler, while the user has no job there and
    // this computer's connections to it cannot be seen.
    std::chrono::milliseconds direct{1500};
    // The same, with its connections seen. The pause between two looks at the user's open
    // ones (where the kernel does not announce the ends: at all of them);
    std::chrono::milliseconds look{1000};
    // between two looks for a new one;
    std::chrono::milliseconds discover{3000};
    // between two listings while they show nothing.
    std::chrono::milliseconds seldom{60000};
    // How long a job event of this computer's scheduler hurries the print servers.
    std::chrono::milliseconds on_its_way{30000};
    // The lease of a subscription; renewed at half of it.
    std::chrono::seconds lease{600};
};
// The pause before the next Get-Notifications of a pulled subscription: none when the server
// waited for an event itself (it held the request `held` long, at least `quick`); otherwise
// `quick` for this computer's scheduler or a server in a hurry, else the server's interval
// (at least `quick`, at most `slowest`; `slowest` when it named none).
std::chrono::milliseconds nextPull(const PullPace& pace, bool local, bool hurry,
                                   std::chrono::milliseconds held, int get_interval);

// How a watch finds the user's jobs on its server.
enum class WatchWay {
    kWoken,      // this computer's scheduler wakes it (kdpinwake)
    kPulled,     // a subscription pulled every second (the notifier is refused)
    kListed,     // listings every second (the server refused a subscription)
    kRelayed,    // a print server this computer relays to: listed while a job is on its way
    kDirect,     // a print server used as this computer's scheduler: listed at its pace
    kDirectSeen, // the same, listed when this computer's connections to it show a job
};

// The pause before the next listing of a listed watch; nullopt: none until hurried.
std::optional<std::chrono::milliseconds> nextListing(const PullPace& pace, WatchWay way,
                                                     bool hurried, bool jobs_there);

// The listening end of the wake-ups: an abstract unix socket named kdpinagent-<uid>-<random>,
// which takes wake-ups only from root and the scheduler's user (`scheduler_uid`, lp on Debian).
class WakeSocket {
  public:
    explicit WakeSocket(uid_t scheduler_uid);
    ~WakeSocket();
    WakeSocket(const WakeSocket&) = delete;
    WakeSocket& operator=(const WakeSocket&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Takes every wake-up that is waiting: the kinds sent (wake.h), those of other users
    // dropped. Never blocks for long (a sender that connected without writing is dropped
    // after 100 ms).
    std::string drain();

  private:
    int fd_ = -1;
    std::string name_;
    uid_t scheduler_uid_;
};

// The user id of the scheduler's notifiers: the user "lp" (cupsd's User on Debian), or root
// when there is none.
uid_t schedulerUid();

// One watch of one server in a thread of its own. It reports, from its thread, every listing
// of the user's jobs on the server (all of them, waiting or not) and, for this computer's
// scheduler, the print servers its queues send jobs to and each time its jobs changed. It
// never answers a login: the thread's password callback refuses, so a server that wants one
// for listing is retried as unreachable.
class ServerWatch {
  public:
    struct Reports {
        std::function<void(const PrintServer&, std::vector<HeldJob>)> jobs;
        std::function<void(std::vector<PrintServer>)> relay_servers;          // local watch only
        std::function<void(const PrintServer&, const std::string&)> trouble;  // server unreachable
        // Local watch only: a job of this computer's scheduler was created, changed or ended
        // (or events may have been missed): one may be on its way to a print server, whose
        // watch is to be hurried (PullPace::on_its_way).
        std::function<void()> local_jobs_changed;
        // How the watch finds the jobs, each time that changes; `why` says what the server
        // refused when it is not the way it should be.
        std::function<void(const PrintServer&, WatchWay, const std::string& why)> way;
    };

    ServerWatch(PrintServer server, std::string user, Reports reports, PullPace pace = {});
    ~ServerWatch();  // stops the thread, after cancelling its subscription (bounded)
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    const PrintServer& server() const { return server_; }
    // Ask at the quick pace for `how_long` from now (a job is on its way to this server).
    void hurry(std::chrono::milliseconds how_long);
    // Asks the thread to end (cancelling its subscription) without waiting for it; the
    // destructor waits. Lets several watches end at once.
    void stop();

  private:
    enum class Wait { kStop, kTimeout, kHurried, kWoken };
    void run();
    void runLocal();
    // Pulls subscription `id` every second on `http` until stopped or the server fails;
    // false when it failed.
    bool pull(http_t* http, int& id);
    // Lists at the pace of `way` until stopped, or for `for_how_long`.
    void runListed(WatchWay way, std::optional<std::chrono::milliseconds> for_how_long = {});
    // A print server used as this computer's scheduler, listed when this computer's
    // connections to it show a job (runListed(kDirect) where they cannot be seen).
    void runDirect();
    // Waits `pause` (or forever), or until stopped, hurried, or the wake socket has something.
    Wait waitFor(std::optional<std::chrono::milliseconds> pause, int wake_fd = -1);
    bool stopping();
    bool hurried();
    void setWay(WatchWay way, const std::string& why = {});
    void reportTrouble(const std::string& why);
    http_t* connect(int timeout_ms = 5000);
    // With `reset`, the connection ends with a reset, leaving no closed socket behind on this
    // side, and its local port is kept in own_ports_.
    void disconnect(http_t*& http, bool reset = false);
    // A new subscription in `id`, sequence 1; its status in `status`.
    bool subscribe(http_t* http, const std::string& recipient, int& id, ipp_status_t& status);
    bool renew(http_t* http, int id);
    void cancelSubscription(http_t* http, int id);
    // Cancels `id` over a connection of its own, within a few seconds whatever the server does.
    void cancelBounded(int id);
    // Lists the user's jobs (and for this computer's scheduler its queues); `ids` gets the
    // ids of the user's jobs there that are not done.
    bool list(http_t* http, std::vector<int>* ids = nullptr);

    const PrintServer server_;
    const std::string user_;
    const Reports reports_;
    const PullPace pace_;
    std::mutex mutex_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point hurry_until_{};
    http_t* http_ = nullptr;  // the thread's connection, shut down to stop a request
    int event_fd_ = -1;       // written to wake the thread (stop, hurry)
    std::optional<WatchWay> way_;
    bool troubled_ = false;   // trouble reported since the last success
    bool queues_listed_ = false;
    std::vector<std::uint16_t> own_ports_;  // of the last listings of runDirect
    std::thread thread_;
};

}  // namespace kd
