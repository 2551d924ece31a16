// SPDX-License-Identifier: Apache-2.0
// kdsecureclient: what the end-to-end tests of the secure-print queue do as a local user other
// than root (they start it with that user's ids). The secret always comes on standard input,
// never on the command line, since the tests look for it in every process's command line.
//
//   kdsecureclient authenticate SERVER JOB-ID
//       answers the held job with CUPS-Authenticate-Job, auth-info = standard input (one
//       trailing newline dropped), as a dialog does; prints the IPP status; exit 0 when the
//       scheduler accepted the answer, 1 when it refused it.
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

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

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

// The words of a /proc/PID/cmdline text.
std::vector<std::string> wordsOf(const std::string& args) {
    std::vector<std::string> words;
    for (std::size_t at = 0; at < args.size();) {
        const std::size_t end = std::min(args.find('\0', at), args.size());
        words.push_back(args.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// A user-mode emulator started through binfmt_misc (qemu-user on another architecture) puts
// itself, and the program's path, in front of an emulated program's own argv in
// /proc/PID/cmdline. The watcher finds that prefix in its own command line, whose argv it
// knows; `strip` takes the same prefix off another process's command line. Nothing to take
// off on real hardware.
struct EmulatorPrefix {
    std::string emulator;
    std::size_t words = 0;

    std::string strip(const std::string& args) const {
        if (words == 0 || args.compare(0, emulator.size() + 1, emulator + '\0') != 0)
            return args;
        std::size_t at = 0;
        for (std::size_t i = 0; i < words && at != std::string::npos; ++i) {
            at = args.find('\0', at);
            if (at != std::string::npos)
                ++at;
        }
        return at == std::string::npos ? std::string() : args.substr(at);
    }
};

EmulatorPrefix emulatorPrefix(int argc, char* argv[]) {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string own((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> words = wordsOf(own);
    const std::vector<std::string> real(argv, argv + argc);
    for (std::size_t k = 1; k + real.size() <= words.size(); ++k) {
        if (std::equal(real.begin(), real.end(), words.begin() + static_cast<long>(k)))
            return {words[0], k};
    }
    return {};
}

int watch(int seconds, const std::string& marker, const std::string& secret,
          const EmulatorPrefix& prefix) {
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
            args = prefix.strip(args);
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
    if (command == "watch" && argc == 4)
        return watch(std::atoi(argv[2]), argv[3], readSecret(), emulatorPrefix(argc, argv));
    std::cerr << "usage: kdsecureclient authenticate SERVER JOB-ID | watch SECONDS MARKER\n";
    return 2;
}
