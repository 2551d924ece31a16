// SPDX-License-Identifier: Apache-2.0
// Watching print servers for the user's jobs that wait for their secure-print PIN, the way
// kdpinagent does it: which servers to watch (this computer's scheduler, and every print
// server that one of its queues sends jobs to), and one watch per server that lists the
// user's waiting jobs whenever the server reports a change.
//
// A watch subscribes to the server's job events (Create-Printer-Subscriptions on the whole
// server, notify-pull-method ippget) and asks for them with Get-Notifications and
// notify-wait. A server that honours notify-wait answers when something happens; CUPS 2.4
// answers at once, whatever the request says, and names a time to ask again
// (notify-get-interval, up to 60 s). The watch then asks again after a short pause on this
// computer's scheduler (over its local socket), and on a print server after the server's
// interval, except for a while after a job of this computer's scheduler changed (a job on
// its way to the server), when it too is asked after the short pause.
//
// After each event, and after each new subscription, the watch lists the user's jobs (Get-Jobs
// with my-jobs, as the user): the server's own owner check decides what the user sees. The
// events themselves are never shown: a server hands every subscriber the events of every
// user's jobs.
//
// When the server cannot be reached, or forgets the subscription (a restart without its
// state, an expired lease), the watch connects and subscribes again after a pause that
// doubles from 1 s up to 60 s and then stays there.
#pragma once

#include <cups/cups.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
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

// Create-Printer-Subscriptions for job events on every queue of the server, pulled with
// ippget, lasting `lease` seconds; with `queue_events`, also the events of queues added,
// changed or deleted.
IppMessage newSubscriptionRequest(const std::string& user, bool queue_events, int lease);

// The notify-subscription-id in a response to newSubscriptionRequest; 0 when there is none.
int subscriptionId(ipp_t* response);

// Get-Notifications for subscription `id` from sequence number `sequence` on, asking the
// server to wait for an event (notify-wait).
IppMessage newNotificationsRequest(const std::string& user, int id, int sequence);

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

// When a watch asks a server for events again, after an answer that came at once.
struct PullPace {
    std::chrono::milliseconds quick{1000};  // this computer's scheduler; a server in a hurry
    std::chrono::milliseconds slowest{60000};
};
// The pause before the next Get-Notifications: none when the server waited for an event
// itself (it held the request `held` long, at least `quick`); otherwise `quick` for this
// computer's scheduler or a server in a hurry, else the server's interval (at least `quick`,
// at most `slowest`; `slowest` when it named none).
std::chrono::milliseconds nextPull(const PullPace& pace, bool local, bool hurry,
                                   std::chrono::milliseconds held, int get_interval);

// One watch of one server in a thread of its own. It reports, from its thread, every listing
// of the user's jobs on the server (all of them, waiting or not) and, for this computer's
// scheduler, the print servers its queues send jobs to. It never answers a login: the
// thread's password callback refuses, so a server that wants one for listing is retried as
// unreachable.
class ServerWatch {
  public:
    struct Reports {
        std::function<void(const PrintServer&, std::vector<HeldJob>)> jobs;
        std::function<void(std::vector<PrintServer>)> relay_servers;          // local watch only
        std::function<void(const PrintServer&, const std::string&)> trouble;  // server unreachable
    };

    ServerWatch(PrintServer server, std::string user, Reports reports, PullPace pace = {});
    ~ServerWatch();  // stops the thread
    ServerWatch(const ServerWatch&) = delete;
    ServerWatch& operator=(const ServerWatch&) = delete;

    const PrintServer& server() const { return server_; }
    // Ask at the quick pace for `how_long` from now (a job is on its way to this server).
    void hurry(std::chrono::milliseconds how_long);

  private:
    void run();
    // Waits `pause` or until stopped or hurried; false when stopped.
    bool pauseFor(std::chrono::milliseconds pause);
    bool stopping();
    void setWaiting(bool waiting);
    http_t* connect();
    // A new subscription in `id` (the last one, if any, cancelled first), sequence 1.
    bool subscribe(http_t* http, int& id, int& sequence);
    void cancelSubscription(http_t* http, int id);
    bool list(http_t* http);

    const PrintServer server_;
    const std::string user_;
    const Reports reports_;
    const PullPace pace_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::chrono::steady_clock::time_point hurry_until_{};
    http_t* http_ = nullptr;  // the thread's connection, shut down to stop a waiting request
    bool waiting_ = false;    // a Get-Notifications is under way on it
    std::thread thread_;
};

}  // namespace kd
