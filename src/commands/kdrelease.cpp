// SPDX-License-Identifier: Apache-2.0
// kdrelease: lists the calling user's print jobs that wait for their secure-print PIN, and
// answers one with the PIN, read without echo from the terminal (or from standard input when
// that is not a terminal), so that the job prints, held at the printer under that PIN.
//
//   kdrelease                 the jobs that wait, on the local scheduler
//   kdrelease -h server 42    answer job 42 on the print server
//
// This is the way to give the PIN for users whose print dialog does not ask for it (Qt and
// KDE, lp, LibreOffice without a window, scripts, desktops that print to a shared queue). The
// PIN never stands on a command line or in the environment. When the server wants to know who
// is answering (a policy under which only a job's owner and the administrators may answer),
// libcups asks this program for the server login, which is asked for on the terminal and kept
// only until the request is done.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/held_jobs.h"
#include "core/secret_input.h"
#include "core/pin.h"
#include "core/report.h"
#include "core/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: kdrelease [-h server[:port]] [-U user] [job-id]\n"
    "       kdrelease --help | --version\n"
    "\n"
    "Without a job id, lists your print jobs that wait for their secure-print PIN.\n"
    "With a job id, asks for the job's PIN twice without echo and answers the job with it:\n"
    "the job then prints, held at the printer until the PIN is typed there. When standard\n"
    "input is not a terminal, the PIN is read from it instead (one line). A PIN has 1 to 24\n"
    "digits.\n"
    "\n"
    "  -h server[:port]  the print server (default: the local scheduler)\n"
    "  -U user           your user name on the server (default: your login name)\n"
    "\n"
    "When the server asks who you are, you are asked for your password on the server.\n";

void complain(std::string_view text) {
    kd::tellUser("kdrelease", text);
}

void say(const std::string& text) { kd::writeAll(STDOUT_FILENO, text); }

// The server as the user named it: host, and the port when it is not IPP's own.
std::string serverName() {
    std::string name = cupsServer();
    if (name.empty() || name.front() == '/')
        return "the local scheduler";
    // Appended piece by piece: GCC 12 at -O2 and above warns (-Wrestrict, a false positive)
    // on ":" + std::to_string(...).
    if (ippPort() != 631) {
        name += ':';
        name += std::to_string(ippPort());
    }
    return name;
}

struct Arguments {
    std::optional<int> job_id;
    bool usage_error = false;
    bool help = false;
    bool version = false;
};

Arguments readArguments(int argc, char* argv[]) {
    Arguments args;
    for (int i = 1; i < argc && !args.usage_error; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            args.help = true;
        } else if (arg == "--version") {
            args.version = true;
        } else if ((arg == "-h" || arg == "-U") && i + 1 < argc) {
            const char* value = argv[++i];
            if (arg == "-h") {
                cupsSetServer(value);
            } else {
                cupsSetUser(value);
            }
        } else if (!args.job_id && !arg.empty() && arg.front() != '-') {
            int id = 0;
            auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), id);
            args.usage_error = ec != std::errc() || end != arg.data() + arg.size() || id <= 0;
            args.job_id = id;
        } else {
            args.usage_error = true;
        }
    }
    return args;
}

// The server login, asked for when the server wants to know who answers. libcups calls this
// for each challenge; after three tries, or without a terminal to ask on, it gets nothing and
// gives up. The password lives in `secret` until the next challenge or the end of the program.
struct LoginPrompt {
    kd::Secret secret{kd::Secret::kMaxRoom};
    int tries = 0;
    bool no_terminal = false;
};

const char* askLogin(const char* /*prompt*/, http_t* /*http*/, const char* /*method*/,
                     const char* /*resource*/, void* data) {
    auto* login = static_cast<LoginPrompt*>(data);
    login->secret.clear();
    if (++login->tries > 3)
        return nullptr;
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
        login->no_terminal = true;
        return nullptr;
    }
    ::close(tty);
    const std::string prompt = std::string("Password for ") + cupsUser() + " on " + serverName() + ": ";
    std::string why;
    if (!kd::promptSecret("password", prompt, "", login->secret, why)) {
        complain(why);
        return nullptr;
    }
    return login->secret.len > 0 && !login->secret.overflow ? login->secret.c_str() : nullptr;
}

// Sends `request` to the server; the response, or null with cupsLastError set.
kd::IppMessage ask(kd::IppMessage request, const char* resource) {
    return kd::IppMessage(cupsDoRequest(CUPS_HTTP_DEFAULT, request.release(), resource));
}

std::string failedRequest(std::string_view what, const LoginPrompt& login) {
    std::string text = std::string(what) + ": " + cupsLastErrorString();
    if (login.no_terminal)
        text += " (the server asked for your login, and there is no terminal to ask on)";
    return text;
}

int listJobs(const LoginPrompt& login) {
    kd::IppMessage response = ask(kd::newJobsRequest(cupsUser()), "/");
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        complain(failedRequest("cannot list the jobs on " + serverName(), login));
        return kExitFailed;
    }
    std::string out;
    for (const kd::HeldJob& job : kd::jobsOf(response.get(), cupsUser())) {
        if (job.waits_for_pin)
            out += std::to_string(job.id) + "\t" + job.queue + "\t" +
                   (job.title.empty() ? "(name withheld by the server)" : job.title) + "\n";
    }
    if (out.empty()) {
        say(std::string("No job of ") + cupsUser() + " waits for a PIN on " + serverName() + ".\n");
    } else {
        say("JOB\tQUEUE\tTITLE\n" + out);
    }
    return kExitOk;
}

// Reads the PIN for `job` into `pin`; false with the reason told.
bool readPin(const kd::HeldJob& job, kd::Secret& pin) {
    if (::isatty(STDIN_FILENO)) {
        const std::string prompt = "PIN for job " + std::to_string(job.id) +
                                   (job.title.empty() ? "" : " (" + job.title + ")") + ": ";
        std::string why;
        if (!kd::promptSecret("PIN", prompt, "Again: ", pin, why)) {
            complain(why);
            return false;
        }
    } else if (!kd::readPipedSecret(STDIN_FILENO, pin)) {
        complain(std::string("cannot read the PIN: ") + std::strerror(errno));
        return false;
    }
    return true;
}

int releaseJob(int id, const LoginPrompt& login) {
    const std::string user = cupsUser();
    kd::IppMessage response = ask(kd::newJobRequest(id, user), "/jobs/");
    if (!response || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
        complain(failedRequest("cannot look up job " + std::to_string(id), login));
        return kExitFailed;
    }
    const std::vector<kd::HeldJob> jobs = kd::jobsOf(response.get(), user);
    if (jobs.empty()) {
        complain("job " + std::to_string(id) + " is not a job of " + user);
        return kExitFailed;
    }
    if (!jobs.front().waits_for_pin) {
        complain("job " + std::to_string(id) + " does not wait for a PIN");
        return kExitFailed;
    }

    kd::Secret pin;
    if (!readPin(jobs.front(), pin))
        return kExitFailed;
    // The same check and answer as kdpinagent's window.
    const kd::ReleaseOutcome outcome = kd::releaseJob(CUPS_HTTP_DEFAULT, id, user, pin);
    pin.clear();
    switch (outcome.kind) {
    case kd::ReleaseOutcome::Kind::kUnusablePin:
        complain("the PIN " + outcome.why + "; nothing was sent");
        return kExitFailed;
    case kd::ReleaseOutcome::Kind::kRefused:
        complain("job " + std::to_string(id) + " not released: " + outcome.why);
        return kExitFailed;
    case kd::ReleaseOutcome::Kind::kReleased:
        break;
    }
    say("Job " + std::to_string(id) + " released: it prints now, held at the printer until "
        "the PIN is typed there.\n");
    return kExitOk;
}

}  // namespace

int main(int argc, char* argv[]) {
    const Arguments args = readArguments(argc, argv);
    if (args.help) {
        say(kUsage);
        return kExitOk;
    }
    if (args.version) {
        say(kd::versionLine("kdrelease"));
        return kExitOk;
    }
    if (args.usage_error) {
        complain("unexpected arguments; see kdrelease --help");
        return kExitUsage;
    }
    LoginPrompt login;
    cupsSetPasswordCB2(askLogin, &login);
    return args.job_id ? releaseJob(*args.job_id, login) : listJobs(login);
}
