// SPDX-License-Identifier: Apache-2.0
// Jobs that wait for their secure-print PIN, and the answer that releases one: the IPP side of
// kdrelease.
//
// A job of the secure print queue that came without a usable PIN is held by the scheduler
// with the job-state-reason "cups-held-for-authentication". Its owner answers it with
// CUPS-Authenticate-Job and one auth-info value, the PIN; the scheduler then runs the job
// again with the PIN in the filters' and backend's environment (AUTH_PASSWORD), never in
// their arguments or in the job's attributes.
#pragma once

#include <cups/cups.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/secret_input.h"

namespace kd {

// The job-state-reason of a job held until someone answers for it.
inline constexpr char kHeldForPin[] = "cups-held-for-authentication";

// An IPP message, deleted with ippDelete.
struct IppDeleter {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using IppMessage = std::unique_ptr<ipp_t, IppDeleter>;

// A job of one user as the scheduler lists it.
struct HeldJob {
    int id = 0;
    std::string queue;  // the last part of job-printer-uri
    std::string title;  // job-name; empty when the server withholds it
    std::string user;   // job-originating-user-name; empty when the server withholds it
    // job-state pending-held, with kHeldForPin among its reasons or job-hold-until
    // "auth-info-required" (as the scheduler shows such a job after a restart)
    bool waits_for_pin = false;
};

// Get-Jobs for the not-completed jobs of `user` on every queue of the server, with the
// attributes that HeldJob needs.
IppMessage newJobsRequest(const std::string& user);

// Get-Job-Attributes for job `id`, asked as `user`, with the same attributes.
IppMessage newJobRequest(int id, const std::string& user);

// The jobs in a response to either request that belong to `user` (job-originating-user-name
// equal to it: a server may list other users' jobs whatever the request asked), oldest first.
// A job whose owner the server withholds counts as the user's: newer CUPS (2.4.20, not 2.4.10)
// shows a job's owner and name (JobPrivateValues) to an unauthenticated client only when the
// user it names has an account on the server, and both requests ask for the user's jobs only
// (or for one job by its id); whether the user may answer the job is then the server's to
// decide.
std::vector<HeldJob> jobsOf(ipp_t* response, std::string_view user);

// CUPS-Authenticate-Job for job `id`, asked as `user`, with `pin` as the one auth-info value.
// libcups keeps its own copy of the PIN in the request until the request is deleted.
IppMessage newReleaseRequest(int id, const std::string& user, const char* pin);

// What to tell the user about the answer to a release request: the scheduler's status
// (cupsLastError) and its message (cupsLastErrorString). Empty for success.
std::string releaseRefusal(ipp_status_t status, std::string_view server_message);

// Why `pin` cannot be sent, as the end of a sentence that names it ("is empty", "is longer
// than 24 bytes", ...): the rule of core/pin.h, and a secret that overflowed its room is too
// long whatever it holds. Nothing when the PIN may be sent. Never quotes the PIN.
std::optional<std::string> pinProblem(const Secret& pin);

// What became of an answer to a held job.
struct ReleaseOutcome {
    enum class Kind {
        kReleased,     // the server took the PIN: the job runs again and prints held
        kUnusablePin,  // refused before sending: `why` is pinProblem's text
        kRefused,      // the server refused: `why` is releaseRefusal's text
    };
    Kind kind = Kind::kRefused;
    std::string why;
    ipp_status_t status = IPP_STATUS_OK;
};

// Answers job `id` with `pin` as `user`, the way every program of the project gives a PIN:
// the PIN is checked by pinProblem first, and sent only when it passes, as the one auth-info
// value of CUPS-Authenticate-Job over `http` (CUPS_HTTP_DEFAULT: the server of cupsServer()).
// When the server asks who answers, libcups calls the thread's password callback
// (cupsSetPasswordCB2). libcups copies the PIN into its request and frees that copy, without
// clearing it, once the request is done.
ReleaseOutcome releaseJob(http_t* http, int id, const std::string& user, const Secret& pin);

// Cancels job `id` as `user` (Cancel-Job; the server decides whether `user` may). Empty on
// success, else what to tell the user.
std::string cancelJob(http_t* http, int id, const std::string& user);

}  // namespace kd
