// SPDX-License-Identifier: Apache-2.0
// kdcapture: the device of the end-to-end tests' queues, a CUPS backend. The test harness
// copies it into the private scheduler's ServerBin (<tree>/bin/backend/kdcapture) and makes
// queues with the device URI "kdcapture:/<name>". For each job it writes what it receives
// (standard input, or the file argument) into a new file of its own,
// <tree>/out/<name>.<job-id>.out, and makes <tree>/out/<name>.out name that file before it
// reads the first byte. So the test, not the scheduler, owns every capture: nothing depends on
// cupsd creating or emptying a file: device (CUPS 2.4.17 and later do neither), and no
// capture ever holds bytes of another job.
//
// <tree> is found from where the program itself lies, never from the URI: the name may not
// hold a '/', so no queue can make it write anywhere else. cupsd runs it as its User (lp),
// because it is world-executable; <tree>/out belongs to that user.
//
//   kdcapture                                   (device discovery: lists nothing)
//   kdcapture JOB-ID USER TITLE COPIES OPTIONS [FILE]
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr int kBackendOk = 0;
constexpr int kBackendFailed = 1;  // CUPS_BACKEND_FAILED: the job stops

// Reports one whole line to the scheduler and returns kBackendFailed.
int fail(const std::string& what) {
    const std::string line = "ERROR: kdcapture: " + what + "\n";
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    return kBackendFailed;
}

int failErrno(const std::string& what) {
    return fail(what + ": " + std::strerror(errno));
}

// A capture's name: letters, digits, '_', '-' and '.', not starting with '.'.
bool plainName(std::string_view name) {
    if (name.empty() || name.front() == '.')
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

// <tree>/out for this program at <tree>/bin/backend/kdcapture.
bool outputDirectory(std::string* dir) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return false;
    std::string path(self, static_cast<std::size_t>(n));
    for (int up = 0; up < 3; ++up) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0)
            return false;
        path.resize(slash);
    }
    *dir = path + "/out";
    return true;
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc == 1)
        return kBackendOk;  // discovery: no devices to offer
    if (argc < 6 || argc > 7)
        return fail("usage: kdcapture job-id user title copies options [file]");

    const char* uri = std::getenv("DEVICE_URI");
    std::string_view name = uri ? uri : argv[0];
    constexpr std::string_view kScheme = "kdcapture:/";
    if (name.substr(0, kScheme.size()) != kScheme)
        return fail("the device URI does not start with kdcapture:/");
    name.remove_prefix(kScheme.size());
    const std::string job(argv[1]);
    if (!plainName(name) || !plainName(job))
        return fail("the device URI or the job id is not a plain name");

    std::string dir;
    if (!outputDirectory(&dir))
        return fail("cannot find the output directory");
    const std::string base = dir + "/" + std::string(name);
    const std::string capture = base + "." + job + ".out";
    const std::string latest = base + ".out";
    const std::string link = latest + "." + job + ".new";

    const int out = ::open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0)
        return failErrno("cannot create " + capture);
    // The queue's name for its last job: replaced in one step, never emptied or overwritten.
    (void)::unlink(link.c_str());
    if (::link(capture.c_str(), link.c_str()) != 0)
        return failErrno("cannot link " + link);
    if (::rename(link.c_str(), latest.c_str()) != 0)
        return failErrno("cannot rename " + link);

    int in = STDIN_FILENO;
    if (argc == 7) {
        in = ::open(argv[6], O_RDONLY | O_CLOEXEC);
        if (in < 0)
            return failErrno(std::string("cannot open ") + argv[6]);
    }
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(in, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return failErrno("cannot read the job");
        if (n == 0)
            break;
        if (!writeAll(out, buf, static_cast<std::size_t>(n)))
            return failErrno("cannot write " + capture);
    }
    if (::close(out) != 0)
        return failErrno("cannot write " + capture);
    return kBackendOk;
}
