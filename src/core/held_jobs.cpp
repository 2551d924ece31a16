// SPDX-License-Identifier: Apache-2.0
// Jobs that wait for their secure-print PIN, and the answer that releases one (see
// held_jobs.h).
#include "core/held_jobs.h"

#include <algorithm>
#include <iterator>

#include "core/pin.h"

namespace kd {
namespace {

// What the listing shows of a job, and what decides whether it waits for a PIN.
const char* const kJobAttributes[] = {"job-id",          "job-printer-uri",
                                      "job-name",        "job-originating-user-name",
                                      "job-state",       "job-state-reasons",
                                      "job-hold-until"};

// The job-hold-until of a job held for its PIN. After a restart the scheduler shows such a
// job with the reason job-hold-until-specified instead of kHeldForPin; this stays.
constexpr std::string_view kHoldForAuthentication = "auth-info-required";

// Any IPP request to the scheduler names a printer or job URI; the scheduler reads only the
// path, so the host part is a placeholder.
constexpr char kServerUri[] = "ipp://localhost/";

IppMessage newRequest(ipp_op_t op, const std::string& user) {
    IppMessage request(ippNewRequest(op));
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 kServerUri);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                 nullptr, user.c_str());
    return request;
}

void askForJobAttributes(ipp_t* request) {
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(kJobAttributes)), nullptr, kJobAttributes);
}

// The first value of a text attribute, with control bytes shown as "?": a job's name comes
// from whoever sent the job, and is shown on a terminal.
std::string text(ipp_attribute_t* attr) {
    const char* value = attr ? ippGetString(attr, 0, nullptr) : nullptr;
    std::string shown = value ? value : "";
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    }
    return shown;
}

// The job that the attributes from `attr` up to the next separator describe; `attr` is left
// at that separator (or null at the end).
HeldJob readJob(ipp_t* response, ipp_attribute_t*& attr, bool& owner_shown) {
    HeldJob job;
    owner_shown = false;
    bool held = false, for_pin = false;  // pending-held; held for authentication
    for (; attr != nullptr && ippGetGroupTag(attr) == IPP_TAG_JOB;
         attr = ippNextAttribute(response)) {
        const std::string_view name = ippGetName(attr) ? ippGetName(attr) : "";
        if (name == "job-id" && ippGetValueTag(attr) == IPP_TAG_INTEGER) {
            job.id = ippGetInteger(attr, 0);
        } else if (name == "job-printer-uri") {
            const std::string uri = text(attr);
            job.queue = uri.substr(uri.find_last_of('/') + 1);
        } else if (name == "job-name") {
            job.title = text(attr);
        } else if (name == "job-originating-user-name") {
            job.user = text(attr);
            owner_shown = true;
        } else if (name == "job-state" && ippGetValueTag(attr) == IPP_TAG_ENUM) {
            held = ippGetInteger(attr, 0) == IPP_JSTATE_HELD;
        } else if (name == "job-hold-until") {
            for_pin = for_pin || text(attr) == kHoldForAuthentication;
        } else if (name == "job-state-reasons") {
            for (int i = 0; i < ippGetCount(attr); ++i) {
                const char* reason = ippGetString(attr, i, nullptr);
                for_pin = for_pin || (reason && std::string_view(reason) == kHeldForPin);
            }
        }
    }
    job.waits_for_pin = held && for_pin;
    return job;
}

}  // namespace

IppMessage newJobsRequest(const std::string& user) {
    IppMessage request = newRequest(IPP_OP_GET_JOBS, user);
    ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "not-completed");
    askForJobAttributes(request.get());
    return request;
}

IppMessage newJobRequest(int id, const std::string& user) {
    IppMessage request = newRequest(IPP_OP_GET_JOB_ATTRIBUTES, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    askForJobAttributes(request.get());
    return request;
}

std::vector<HeldJob> jobsOf(ipp_t* response, std::string_view user) {
    std::vector<HeldJob> jobs;
    if (response == nullptr)
        return jobs;
    ipp_attribute_t* attr = ippFirstAttribute(response);
    while (attr != nullptr) {
        if (ippGetGroupTag(attr) != IPP_TAG_JOB) {
            attr = ippNextAttribute(response);
            continue;
        }
        bool owner_shown = false;
        HeldJob job = readJob(response, attr, owner_shown);
        if (job.id > 0 && (job.user == user || !owner_shown))
            jobs.push_back(std::move(job));
    }
    std::sort(jobs.begin(), jobs.end(),
              [](const HeldJob& a, const HeldJob& b) { return a.id < b.id; });
    return jobs;
}

IppMessage newReleaseRequest(int id, const std::string& user, const char* pin) {
    IppMessage request = newRequest(IPP_OP_CUPS_AUTHENTICATE_JOB, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "auth-info", nullptr, pin);
    return request;
}

std::string releaseRefusal(ipp_status_t status, std::string_view server_message) {
    if (status <= IPP_STATUS_OK_CONFLICTING)
        return {};
    std::string why;
    switch (status) {
    case IPP_STATUS_ERROR_NOT_AUTHORIZED:
    case IPP_STATUS_ERROR_FORBIDDEN:
    case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
    case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED:
        why = "the server did not accept you as the job's owner or an administrator; on "
              "another computer, log in with your account on the print server";
        break;
    case IPP_STATUS_ERROR_NOT_FOUND:
        why = "the server has no such job";
        break;
    case IPP_STATUS_ERROR_NOT_POSSIBLE:
        why = "the job does not wait for a PIN (any longer)";
        break;
    default:
        why = "the server refused the answer";
        break;
    }
    if (!server_message.empty()) {
        why += " (";
        why += server_message;
        why += ')';
    }
    return why;
}

std::optional<std::string> pinProblem(const Secret& pin) {
    if (pin.overflow)
        return std::string("is longer than 24 bytes");
    if (auto problem = passcodeProblem(pin.view()))
        return std::string(*problem);
    return std::nullopt;
}

ReleaseOutcome releaseJob(http_t* http, int id, const std::string& user, const Secret& pin) {
    ReleaseOutcome outcome;
    // Checked here, before anything is sent: the printer's keypad types digits only.
    if (auto problem = pinProblem(pin)) {
        outcome.kind = ReleaseOutcome::Kind::kUnusablePin;
        outcome.why = std::move(*problem);
        return outcome;
    }
    ippDelete(cupsDoRequest(http, newReleaseRequest(id, user, pin.c_str()).release(), "/jobs/"));
    outcome.status = cupsLastError();
    outcome.why = releaseRefusal(outcome.status, cupsLastErrorString());
    outcome.kind = outcome.why.empty() ? ReleaseOutcome::Kind::kReleased
                                       : ReleaseOutcome::Kind::kRefused;
    return outcome;
}

std::string cancelJob(http_t* http, int id, const std::string& user) {
    IppMessage request = newRequest(IPP_OP_CANCEL_JOB, user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
    ippDelete(cupsDoRequest(http, request.release(), "/jobs/"));
    if (cupsLastError() <= IPP_STATUS_OK_CONFLICTING)
        return {};
    return std::string("the server did not cancel the job (") + cupsLastErrorString() + ")";
}

}  // namespace kd
