// SPDX-License-Identifier: Apache-2.0
// kdsecure, also installed as kdlinuxprint: the backend of the printer's queues. The queue's
// device URI is the printer's real one behind "kdsecure:/" (a secure-print queue: a job
// without its PIN is held for authentication, a job with it goes to the real backend) or
// behind "kdlinuxprint:/" (the normal queue: every job goes to the real backend, except one
// for which the filter sent nothing, which is cancelled). See secure_backend.h for the rules.
// Installed mode 0744, so the scheduler starts it as root and it can start the real backend
// as the scheduler would.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.h"
#include "backend/secure_backend.h"

extern char** environ;

namespace {

// One whole line to the scheduler in one write.
void say(std::string_view line) {
    kd::reportMessage(std::string(line) + "\n");
}

// The name the backend serves under, for its own messages: the scheme of its device URI.
std::string backend_name = "kdsecure";

const char* env(const char* name) {
    return std::getenv(name);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Drops root for the scheduler's own account, as the scheduler does before it starts a
// backend that it would not run as root. Returns false (with a message) when that fails.
bool becomeSchedulerUser() {
    const char* server_root = env("CUPS_SERVERROOT");
    const kd::SchedulerAccount account = kd::schedulerAccount(
        readFile(std::string(server_root != nullptr ? server_root : "/etc/cups") +
                 "/cups-files.conf"));
    const passwd* pw = ::getpwnam(account.user.c_str());
    const group* gr = ::getgrnam(account.group.c_str());
    if (pw == nullptr || gr == nullptr) {
        say("ERROR: " + backend_name + ": the scheduler's user " + account.user + " or group " +
            account.group + " does not exist");
        return false;
    }
    const gid_t gid = gr->gr_gid;
    if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(pw->pw_uid) != 0) {
        say(kd::errorText(backend_name + ": cannot drop root for the printer's backend", errno));
        return false;
    }
    return true;
}

// Replaces this process with the printer's real backend. Returns only on failure, with the
// backend status to exit with.
int runRealBackend(const std::string& real_uri, char* argv[]) {
    const char* server_bin = env("CUPS_SERVERBIN");
    const std::string program = std::string(server_bin != nullptr ? server_bin : "/usr/lib/cups") +
                                "/backend/" + std::string(kd::uriScheme(real_uri));
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        say(kd::errorText(backend_name + ": no backend for the printer's URI " + program, errno));
        return kd::kBackendStop;
    }
    if (const auto why = kd::unsafeProgram(info)) {
        say("ERROR: " + backend_name + ": " + program + " " + *why);
        return kd::kBackendStop;
    }
    if (::geteuid() == 0 && !kd::runsAsRoot(info.st_mode) && !becomeSchedulerUser())
        return kd::kBackendStop;

    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        environment.emplace_back(*e);
    environment = kd::realBackendEnvironment(environment, real_uri);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string shown = kd::sanitizedUri(real_uri);
    argv[0] = shown.data();
    ::execve(program.c_str(), argv, envp.data());
    say(kd::errorText(backend_name + ": cannot run " + program, errno));
    return kd::kBackendStop;
}

// Waits until the filter's output on `fd` has its first byte or has ended, and says whether
// it ended with nothing. Reads nothing, so the real backend gets the whole output on the same
// descriptor; waiting for the first byte costs the job nothing, since the real backend would
// wait for it too. Anything but a pipe (cupsd gives a backend a pipe whenever a filter runs)
// counts as not empty.
bool inputEndsEmpty(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return false;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, -1) < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // An error on the pipe is the real backend's to meet.
        int unread = 0;
        if ((p.revents & (POLLERR | POLLNVAL)) != 0 || ::ioctl(fd, FIONREAD, &unread) != 0 ||
            unread > 0) {
            return false;
        }
        // Readable (or hung up) with no byte waiting: the filter closed its output.
        if ((p.revents & (POLLIN | POLLHUP)) != 0)
            return true;
    }
}

// The normal queue: the real backend prints what the filter sent; nothing is sent for a job
// that the filter refused.
int serveNormalQueue(const std::string& real_uri, int argc, char* argv[]) {
    // A job with a file argument has no filter before the backend (raw data): it goes as it is.
    const bool empty = argc == 6 && inputEndsEmpty(STDIN_FILENO);
    switch (kd::normalStep(empty, env("CONTENT_TYPE"))) {
        case kd::NormalStep::Cancel:
            // The filter's own "ERROR: " line, read before its output ended, stays the job's
            // state message; this one shows only when the filter said nothing.
            say("ERROR: Job not printed: the filter sent nothing for it; see the job's log for "
                "why");
            return kd::kBackendCancel;
        case kd::NormalStep::Complete:
            return kd::kBackendOk;
        case kd::NormalStep::Forward:
            break;
    }
    return runRealBackend(real_uri, argv);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Asked to list devices: a secure queue is made from an existing one, never discovered.
    if (argc == 1)
        return kd::kBackendOk;
    if (argc < 6 || argc > 7) {
        say("Usage: kdsecure job-id user title copies options [file]");
        return kd::kBackendFailed;
    }

    const char* device_uri = env("DEVICE_URI");
    const std::string_view uri = device_uri != nullptr ? device_uri : "";
    const std::optional<std::string> real_uri = kd::unwrapDeviceUri(uri);
    if (!real_uri) {
        if (kd::backendRole(uri) == kd::BackendRole::NormalQueue)
            say("ERROR: kdlinuxprint: the device URI must be kdlinuxprint:/ followed by the "
                "printer's URI");
        else
            say("ERROR: kdsecure: the device URI must be kdsecure:/ followed by the printer's "
                "URI");
        return kd::kBackendStop;
    }
    if (kd::backendRole(uri) == kd::BackendRole::NormalQueue) {
        backend_name = "kdlinuxprint";
        return serveNormalQueue(*real_uri, argc, argv);
    }

    switch (kd::secureStep(device_uri, env("AUTH_INFO_REQUIRED"), env("AUTH_PASSWORD"),
                           env("FINAL_CONTENT_TYPE"))) {
        case kd::SecureStep::NotPrepared:
            say("ERROR: Secure job not printed: a secure-print queue takes only documents "
                "that its driver prepares, no raw data");
            return kd::kBackendCancel;
        case kd::SecureStep::AskForPin:
            // The scheduler holds the job (cups-held-for-authentication) and asks the owner's
            // dialog, or kdrelease, for the PIN; the job then runs again from the start.
            say("ATTR: auth-info-required=password");
            say("WARNING: " + std::string(kd::pinWaitMessage(env("LANG"))));
            return kd::kBackendAuthRequired;
        case kd::SecureStep::Forward:
            break;
    }
    return runRealBackend(*real_uri, argv);
}
