// SPDX-License-Identifier: Apache-2.0
// kdpinagent's decisions without a display (see pin_agent.h).
#include "agent/pin_agent.h"

#include <algorithm>

#include "core/pin.h"

namespace kd {

// pinProblem decides whether the first entry is bad; the branches below only choose the text for
// it, so their order sets which text wins. The second entry is not looked at until the first
// passes.
std::optional<Text> pinEntryProblem(const Secret& pin, const Secret& again) {
    if (pinProblem(pin)) {
        if (pin.len == 0)
            return Text::kPinEmpty;
        if (pin.overflow || pin.len > kHoldKeyMaxBytes)
            return Text::kPinTooLong;
        return Text::kPinNotDigits;
    }
    // An overflowed second entry counts as different even if the bytes it kept equal the first.
    if (again.overflow || pin.view() != again.view())
        return Text::kPinsDiffer;
    return std::nullopt;
}

Text refusalText(Request request, ipp_status_t status, bool reached) {
    if (!reached || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)
        return Text::kCannotReach;
    switch (status) {
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        return Text::kRefusedNotOwner;
    case IPP_STATUS_ERROR_NOT_FOUND:
        return Text::kRefusedNoJob;
    // The one status whose text depends on the request: an answer finds the job not waiting, a
    // cancel finds it ended.
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
        return request == Request::kAnswer ? Text::kRefusedNotWaiting : Text::kCancelEnded;
    default:
        return Text::kRefusedOther;
    }
}

std::string serverShown(const PrintServer& server, std::string_view cups_server, int ipp_port) {
    if (!server.local())
        return server.name();
    // A leading slash means a socket path, not a host.
    if (cups_server.empty() || cups_server.starts_with('/'))
        return {};
    std::string name(cups_server);
    // 631 is the standard IPP port and is left out: "host" with 631 stays "host", with 8631 it
    // becomes "host:8631".
    if (ipp_port != 631)
        name += ':' + std::to_string(ipp_port);
    return name;
}

JobBoard::Changes JobBoard::update(const std::string& server, const std::vector<HeldJob>& jobs,
                                   Clock::time_point now) {
    Changes changes;
    // The jobs of the listing that wait: new ones open, answered ones that wait again reopen.
    for (const HeldJob& job : jobs) {
        if (!job.waits_for_pin)
            continue;
        // The server is part of the key because job ids repeat between servers.
        const JobKey key{server, job.id};
        auto at = jobs_.find(key);
        if (at == jobs_.end()) {
            jobs_[key] = Entry{State::kShown, job, now, false};
            changes.open.emplace_back(key, job);
        } else if (at->second.state == State::kAnswered &&
                   (at->second.seen_not_waiting || now - at->second.since >= kAnswerSettles)) {
            // Answered at 0 s, a listing at 3 s that still shows the job waiting changes nothing,
            // but one at 5 s reopens it. If a listing in between showed it not waiting, it reopens
            // at once.
            at->second = Entry{State::kShown, job, now, false};
            changes.open.emplace_back(key, job);
        }
    }
    // Known jobs of this server that no longer wait: their windows close, and they are
    // forgotten unless answered here (then a listing that shows them waiting again counts).
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        const bool waits = it->first.server == server &&
                           std::any_of(jobs.begin(), jobs.end(), [&](const HeldJob& j) {
                               return j.id == it->first.id && j.waits_for_pin;
                           });
        // This listing says nothing about other servers' jobs, so their entries stay untouched.
        if (it->first.server != server || waits) {
            ++it;
            continue;
        }
        // A job hidden by "Later" has no window to close; erasing it below also keeps due() from
        // opening it.
        if (it->second.state == State::kShown)
            changes.close.push_back(it->first);
        if (it->second.state == State::kAnswered) {
            it->second.seen_not_waiting = true;
            ++it;
        } else {
            it = jobs_.erase(it);
        }
    }
    return changes;
}

// Answered entries go too, so a job that waits in a later listing of this server opens as new,
// without the settling time.
JobBoard::Changes JobBoard::forget(const std::string& server) {
    Changes changes;
    for (auto it = jobs_.begin(); it != jobs_.end();) {
        if (it->first.server != server) {
            ++it;
            continue;
        }
        if (it->second.state == State::kShown)
            changes.close.push_back(it->first);
        it = jobs_.erase(it);
    }
    return changes;
}

void JobBoard::later(const JobKey& key, Clock::time_point now) {
    auto at = jobs_.find(key);
    if (at != jobs_.end()) {
        at->second.state = State::kLater;
        // Here since lies in the future, the moment to reopen; answered() stores the present.
        at->second.since = now + kLater;
    }
}

void JobBoard::answered(const JobKey& key, Clock::time_point now) {
    auto at = jobs_.find(key);
    if (at != jobs_.end()) {
        at->second.state = State::kAnswered;
        at->second.since = now;
        at->second.seen_not_waiting = false;
    }
}

JobBoard::Changes JobBoard::due(Clock::time_point now) {
    Changes changes;
    for (auto& [key, entry] : jobs_) {
        // The bound is inclusive, so a call at exactly the time nextDue() gave opens the window.
        if (entry.state == State::kLater && entry.since <= now) {
            entry.state = State::kShown;
            changes.open.emplace_back(key, entry.job);
        }
    }
    return changes;
}

std::optional<JobBoard::Clock::time_point> JobBoard::nextDue() const {
    std::optional<Clock::time_point> next;
    for (const auto& [key, entry] : jobs_) {
        // The map is ordered by key, not time, so finding the earliest takes a full scan. Other
        // states are skipped because their since is no due time.
        if (entry.state == State::kLater && (!next || entry.since < *next))
            next = entry.since;
    }
    return next;
}

bool JobBoard::shown(const JobKey& key) const {
    auto at = jobs_.find(key);
    return at != jobs_.end() && at->second.state == State::kShown;
}

}  // namespace kd
