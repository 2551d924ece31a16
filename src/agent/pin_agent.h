// SPDX-License-Identifier: Apache-2.0
// What kdpinagent decides without a display: whether the two PINs typed in a window may be
// sent, which jobs the window shows, from the listings of the user's jobs that the watches
// report, how a server is named to the user and what a refusal says.
//
// A job that waits for its PIN is shown (all of them in the one PIN window). It goes when it
// no longer waits (answered here or elsewhere, cancelled, ended). "Later" hides it for a
// while; a job answered here that waits again afterwards (a server that ran it and asks
// again) is shown again.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/agent_texts.h"
#include "agent/job_watch.h"
#include "core/held_jobs.h"
#include "core/secret_input.h"

namespace kd {

// Whether the PIN typed twice may be sent: nothing when it may, else the text that says why
// not. The rule is pinProblem's (core/pin.h), checked on the first entry; then both must be
// the same.
std::optional<Text> pinEntryProblem(const Secret& pin, const Secret& again);

// What the user asked of a job's server from the window.
enum class Request { kAnswer, kCancel };

// Why a request to a job's server did not succeed, in the agent's words: `status` is the
// request's (cupsLastError), `reached` false when no connection could be made or it broke
// (whatever status libcups then gives: "Bad file descriptor" is no refusal). kRefusedOther
// takes the server's own message as %1.
Text refusalText(Request request, ipp_status_t status, bool reached);

// How the window names `server`: its name, and for this computer's scheduler the server that
// libcups uses for it (`cups_server`, cupsServer(), and `ipp_port`, ippPort()) when that is a
// host (a client.conf ServerName, CUPS_SERVER=host:port). Empty for the local socket, which
// the window calls "this computer".
std::string serverShown(const PrintServer& server, std::string_view cups_server, int ipp_port);

// A job on a server: the server's name (PrintServer::name(), "" for this computer's
// scheduler) and the job's id there.
struct JobKey {
    std::string server;
    int id = 0;
    friend auto operator<=>(const JobKey&, const JobKey&) = default;
};

class JobBoard {
  public:
    using Clock = std::chrono::steady_clock;
    // How long "Later" hides a window.
    static constexpr std::chrono::minutes kLater{10};
    // A job answered here that a listing still shows waiting this soon after is taken for a
    // listing made before the answer.
    static constexpr std::chrono::seconds kAnswerSettles{5};

    struct Changes {
        std::vector<std::pair<JobKey, HeldJob>> open;  // windows to open
        std::vector<JobKey> close;                     // windows to close
    };

    // A listing of the user's jobs on `server` (all of them, waiting or not).
    Changes update(const std::string& server, const std::vector<HeldJob>& jobs,
                   Clock::time_point now);
    // The server went away or is no longer watched: its windows close.
    Changes forget(const std::string& server);
    // The user chose "Later": the window is closed and opens again after kLater if the job
    // still waits then.
    void later(const JobKey& key, Clock::time_point now);
    // The job was answered or cancelled from its window, which is closed.
    void answered(const JobKey& key, Clock::time_point now);
    // The windows that "Later" hid whose time has come.
    Changes due(Clock::time_point now);
    // When due() next has something to do, if ever.
    std::optional<Clock::time_point> nextDue() const;

    // Whether the job has an open window.
    bool shown(const JobKey& key) const;

  private:
    enum class State { kShown, kLater, kAnswered };
    struct Entry {
        State state = State::kShown;
        HeldJob job;
        Clock::time_point since{};  // kLater: until then; kAnswered: answered then
        bool seen_not_waiting = false;
    };
    std::map<JobKey, Entry> jobs_;
};

}  // namespace kd
