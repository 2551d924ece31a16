// SPDX-License-Identifier: Apache-2.0
// The rules of the project's backend, one program under two names. Its device URI wraps the
// printer's real one, and the scheme it was started under says which queue it serves:
//
//   kdsecure:/socket://printer:9100      a secure-print queue (below)
//   kdlinuxprint:/socket://printer:9100  the printer's normal queue
//
// On the normal queue it passes each job to the printer's real backend as it is, except a
// document job for which the filter sent nothing at all: the filter writes a header for every
// job that it prints, so an empty job is one it refused (a passcode the printer cannot take)
// or one it failed before its first byte. Such a job is cancelled (status 5), and the printer
// is never contacted: cupsd 2.4 would otherwise end it processing-stopped, whatever the
// queue's error policy, and a desktop whose ipp backend relays to this queue would wait on it
// and hold all its later jobs. The filter's own message stays the job's state message. A
// printer command (application/vnd.cups-command), which the filter answers without sending
// anything, completes as before; the printer is not contacted for it either.
//
// On a secure-print queue it decides for each job:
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

#include "core/content_types.h"
#include "core/device_uri.h"

namespace kd {

// The exit statuses of a backend that the project's backend uses (cups/backend.h).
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

enum class NormalStep {
    Forward,   // the filter sent the job: run the real backend on it
    Cancel,    // the filter sent nothing for a document: end the job cancelled
    Complete,  // a printer command that the filter answered: the job is done
};

// What the normal queue does with a job: `input_empty` says whether the filter's output ended
// before its first byte, `content_type` is the scheduler's CONTENT_TYPE (null: not set).
NormalStep normalStep(bool input_empty, const char* content_type);

// What to do with a job of a secure-print queue, from the environment the scheduler gives the
// backend (null: the variable is not set). The PIN counts only on a queue that asks for it
// (isSecureQueue).
SecureStep secureStep(const char* device_uri, const char* auth_info_required,
                      const char* auth_password, const char* final_content_type);

// The job's state message while it waits for its PIN, in the language of the job: cupsd puts
// the job's attributes-natural-language into LANG ("de.UTF-8", "zh_CN.UTF-8"); English for
// any language without a text, and for none.
std::string_view pinWaitMessage(const char* lang);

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
