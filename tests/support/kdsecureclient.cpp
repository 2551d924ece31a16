// SPDX-License-Identifier: Apache-2.0
// kdsecureclient: what the end-to-end tests of the secure-print queue do as a local user other
// than root (they start it with that user's ids). The secret always comes on standard input,
// never on the command line, since the tests look for it in every process's command line.
//
//   kdsecureclient authenticate SERVER JOB-ID
//       answers the held job with CUPS-Authenticate-Job, auth-info = standard input (one
//       trailing newline dropped), as a dialog does; prints the IPP status; exit 0 when the
//       scheduler accepted the answer, 1 when it refused it.
//   kdsecureclient jobs SERVER PRINTER-URI [CLAIMED-USER]
//   kdsecureclient job SERVER JOB-ID [CLAIMED-USER]
//   kdsecureclient cancel SERVER JOB-ID [CLAIMED-USER]
//       Get-Jobs (not completed) of a queue, Get-Job-Attributes (all) or Cancel-Job of a job,
//       as the user who runs it, or claiming to be CLAIMED-USER (the requesting-user-name and
//       the name libcups gives when the scheduler asks who it is); never asks for a password.
//       Prints the IPP status, then "name = value" for each value of the answer; exit 0 when
//       the scheduler did what was asked, 1 when it refused.
//   kdsecureclient watch SECONDS MARKER
//       reads /proc/PID/cmdline of every process but itself for SECONDS (without the
//       emulator's words in front, under qemu-user) and prints
//       "samples N", "marked M" (the readings whose argv[0] began with MARKER, to show that
//       the process looked for was seen), "marked-uid U" (the user id of the first of them)
//       and a line "seen PID: <command line>" for each process whose
//       arguments held the text read from standard input.
#include <cups/cups.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

namespace {

std::string readSecret() {
    std::string s((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

int authenticate(const char* server, int job_id, const std::string& secret) {
    cupsSetServer(server);
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_AUTHENTICATE_JOB);
    const std::string uri = "ipp://localhost/jobs/" + std::to_string(job_id);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* value = secret.c_str();
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "auth-info", 1, nullptr, &value);
    ippDelete(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/jobs/"));
    const ipp_status_t status = cupsLastError();
    std::cout << ippErrorString(status) << " " << cupsLastErrorString() << "\n";
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? 0 : 1;
}

// The answer's status and values, as the usage says.
int report(ipp_t* response) {
    const ipp_status_t status = cupsLastError();
    std::cout << ippErrorString(status) << " " << cupsLastErrorString() << "\n";
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
         a = ippNextAttribute(response)) {
        if (ippGetName(a) == nullptr)
            continue;
        char value[2048];
        ippAttributeString(a, value, sizeof value);
        std::cout << ippGetName(a) << " = " << value << "\n";
    }
    ippDelete(response);
    return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? 0 : 1;
}

const char* noPassword(const char*, http_t*, const char*, const char*, void*) {
    return nullptr;
}

int ask(const std::string& what, const char* server, const char* target, const char* claimed) {
    cupsSetServer(server);
    cupsSetPasswordCB2(noPassword, nullptr);
    if (claimed != nullptr)
        cupsSetUser(claimed);
    ipp_t* request = nullptr;
    if (what == "jobs") {
        request = ippNewRequest(IPP_OP_GET_JOBS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, target);
        static const char* const kWanted[] = {"job-id", "job-name", "document-name-supplied",
                                              "job-originating-user-name", "job-state"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                      static_cast<int>(std::size(kWanted)), nullptr, kWanted);
    } else {
        request = ippNewRequest(what == "job" ? IPP_OP_GET_JOB_ATTRIBUTES : IPP_OP_CANCEL_JOB);
        const std::string uri = std::string("ipp://localhost/jobs/") + target;
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        if (what == "job")
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         nullptr, "all");
    }
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    return report(cupsDoRequest(CUPS_HTTP_DEFAULT, request, what == "jobs" ? "/" : "/jobs/"));
}

// The real user id in a /proc/PID/status file, or "gone".
std::string uidOf(const std::filesystem::path& status) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Uid:", 0) == 0) {
            const std::size_t start = line.find_first_of("0123456789");
            return start == std::string::npos ? "gone" : line.substr(start, line.find('\t', start) - start);
        }
    }
    return "gone";
}

// A user-mode emulator started through binfmt_misc (qemu-user, for another architecture's
// programs) puts itself in front of an emulated program's own argv in /proc/PID/cmdline: its
// interpreter's path, then, where the registration preserves argv[0] (Debian's
// /usr/libexec/qemu-binfmt/ARCH-binfmt-P), the program's path too. The emulator shows the
// program itself its own argv alone, so the watcher cannot learn the prefix from its own
// command line; it knows the emulator by name.
std::string withoutEmulator(const std::string& args) {
    const std::size_t first_end = args.find('\0');
    const std::string first = args.substr(0, first_end);
    const std::string name = first.substr(first.rfind('/') + 1);
    if (first_end == std::string::npos ||
        (name.rfind("qemu-", 0) != 0 && name.find("-binfmt") == std::string::npos))
        return args;
    std::size_t at = first_end + 1;
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, "-P") == 0) {
        at = args.find('\0', at);
        if (at == std::string::npos)
            return std::string();
        ++at;
    }
    return args.substr(at);
}

int watch(int seconds, const std::string& marker, const std::string& secret) {
    namespace fs = std::filesystem;
    const std::string self = std::to_string(::getpid());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    long samples = 0;
    long marked = 0;
    std::string marked_uid = "none";
    std::set<std::string> reported;
    while (std::chrono::steady_clock::now() < end) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self)
                continue;
            // A process may end while it is read: whatever was read counts.
            std::string args;
            const int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
            if (fd >= 0) {
                char buf[4096];
                ssize_t n;
                while ((n = ::read(fd, buf, sizeof buf)) > 0)
                    args.append(buf, static_cast<std::size_t>(n));
                ::close(fd);
            }
            args = withoutEmulator(args);
            if (args.empty())
                continue;
            ++samples;
            if (args.starts_with(marker) && marked++ == 0)
                marked_uid = uidOf(entry.path() / "status");
            if (args.find(secret) != std::string::npos && reported.insert(pid).second) {
                for (char& c : args)
                    c = c == '\0' ? ' ' : c;
                std::cout << "seen " << pid << ": " << args << "\n";
            }
        }
    }
    std::cout << "samples " << samples << "\nmarked " << marked << "\nmarked-uid " << marked_uid
              << "\n";
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "authenticate" && argc == 4)
        return authenticate(argv[2], std::atoi(argv[3]), readSecret());
    if ((command == "jobs" || command == "job" || command == "cancel") && (argc == 4 || argc == 5))
        return ask(command, argv[2], argv[3], argc == 5 ? argv[4] : nullptr);
    if (command == "watch" && argc == 4)
        return watch(std::atoi(argv[2]), argv[3], readSecret());
    std::cerr << "usage: kdsecureclient authenticate SERVER JOB-ID | jobs SERVER PRINTER-URI "
                 "[CLAIMED-USER] | job|cancel SERVER JOB-ID [CLAIMED-USER] | watch SECONDS "
                 "MARKER\n";
    return 2;
}
