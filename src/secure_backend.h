// SPDX-License-Identifier: Apache-2.0
// The rules of kdsecure, the backend of a secure-print queue. Its device URI wraps the
// printer's real one (kdsecure:/socket://printer:9100). For each job it decides:
//
//   - a job that did not come through the filter (a raw job, anything else whose final
//     type is not the filter's) is cancelled: it would reach the printer unheld;
//   - a job without a usable PIN (isUsablePin) is held for authentication: the backend says
//     "ATTR: auth-info-required=password" and exits 2, so the scheduler holds the job until its
//     owner answers the prompt; nothing is sent and the real backend never starts;
//   - a job with its PIN goes to the printer's real backend, run with the same arguments and
//     standard input, DEVICE_URI set to the real URI and every AUTH_* variable taken out of its
//     environment (the PIN must not become the printer's login), as the user the scheduler
//     would run that backend as.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The type that the filter's output has: the destination type of the PPD's filter lines,
// which the scheduler passes to the backend as FINAL_CONTENT_TYPE.
inline constexpr std::string_view kFilterOutputType = "application/vnd.kd-pdf";

// The exit statuses of a backend that kdsecure uses (cups/backend.h).
inline constexpr int kBackendOk = 0;
inline constexpr int kBackendFailed = 1;
inline constexpr int kBackendAuthRequired = 2;
inline constexpr int kBackendStop = 4;
inline constexpr int kBackendCancel = 5;

enum class SecureStep {
    Forward,      // the job has its PIN: run the real backend
    AskForPin,    // hold the job for authentication
    NotPrepared,  // not the filter's output: cancel the job
};

// What to do with a job, from the environment the scheduler gives the backend (null: the
// variable is not set). The PIN counts only on a queue that asks for it (isSecureQueue).
SecureStep secureStep(const char* device_uri, const char* auth_info_required,
                      const char* auth_password, const char* final_content_type);

// The job's state message while it waits for its PIN, in the language of the job: cupsd puts
// the job's attributes-natural-language into LANG ("de.UTF-8", "zh_CN.UTF-8"); English for
// any language without a text, and for none.
std::string_view pinWaitMessage(const char* lang);

// The printer's real device URI inside a kdsecure URI: what follows "kdsecure:/", when that
// begins with a scheme (a letter, then letters, digits, "+", "-", ".") and a colon, and the
// scheme is not kdsecure itself. nullopt otherwise.
std::optional<std::string> unwrapDeviceUri(std::string_view device_uri);

// The scheme of a URI that unwrapDeviceUri accepted (the text before the first colon).
std::string_view uriScheme(std::string_view uri);

// The URI without a user name or password, for the real backend's argv[0], which every user
// can read in the process list (the scheduler does the same for its backends).
std::string sanitizedUri(const std::string& uri);

// The environment of the real backend: `env` (NAME=value strings) without any AUTH_*
// variable and with DEVICE_URI set to `real_uri`.
std::vector<std::string> realBackendEnvironment(const std::vector<std::string>& env,
                                                const std::string& real_uri);

// The scheduler's User and Group from the text of cups-files.conf; "lp" for either when the
// file does not name it.
struct SchedulerAccount {
    std::string user = "lp";
    std::string group = "lp";
};
SchedulerAccount schedulerAccount(std::string_view cups_files_conf);

// Whether the scheduler would run a backend with this file mode as root: only when neither
// group nor others may write it and others may not run it.
bool runsAsRoot(mode_t mode);

// Why a backend file must not be run, as the scheduler checks its own programs: not a
// regular file, not owned by root, or writable by group or others. nullopt when it may run.
std::optional<std::string> unsafeProgram(const struct stat& info);

}  // namespace kd
