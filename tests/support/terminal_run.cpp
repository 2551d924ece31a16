// SPDX-License-Identifier: Apache-2.0
// A program on a pseudo-terminal (see terminal_run.h).
#include "terminal_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

namespace kdtest {
namespace {

// Blocks until every write end of the pipe is closed, which is why the constructor closes the
// parent's copies after the fork.
std::string drain(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

}  // namespace

TerminalRun::TerminalRun(const std::string& program, const std::vector<std::string>& argv,
                         std::function<void()> in_child) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Returning early leaves pid_ at -1, which started() reports as false.
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
        return;
    const std::string slave_name = ::ptsname(master_);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        return;
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        ::setsid();
        // This works only after setsid: a session leader that has no controlling terminal acquires
        // the one it opens without O_NOCTTY.
        int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
        ::dup2(tty, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        if (in_child)
            in_child();
        ::execv(program.c_str(), args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
    // The parent keeps the terminal side open too: echoOn queries it, and the master does not
    // report a hangup when the program exits, so wait can still read the last output.
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

TerminalRun::~TerminalRun() {
    // Once wait has reaped the child, its pid may belong to another process and must not be
    // signalled.
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, out_, err_}) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool TerminalRun::waitFor(const std::string& text, int seconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // The size test demands text.size() new bytes and keeps the subtraction below from wrapping.
    // With seen_ at 10 and a prompt of 10 characters, the same prompt matches again only from 20
    // bytes on.
    while (screen_.size() < seen_ + text.size() ||
           screen_.compare(screen_.size() - text.size(), text.size(), text) != 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        pollfd p{master_, POLLIN, 0};
        // Each poll gets only the time that is left, so output arriving in pieces does not extend
        // the limit.
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            return false;
        screen_.append(buf, static_cast<std::size_t>(n));
    }
    seen_ = screen_.size();
    return true;
}

bool TerminalRun::type(const std::string& keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

// Echo is a setting of the terminal, not of a descriptor, so slave_ shows what the program has
// set.
bool TerminalRun::echoOn() const {
    termios t{};
    return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

int TerminalRun::wait(int seconds) {
    // The pipes reach end of file when the program ends; a program that hangs is killed.
    pollfd p{out_, POLLHUP, 0};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    // WNOHANG returns 0 while the child runs; the poll below paces the loop at up to 50 ms a turn.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::poll(&p, 1, 50);
    }
    reaped_ = true;
    out = drain(out_);
    err = drain(err_);
    // Whatever the terminal showed after the last prompt.
    pollfd m{master_, POLLIN, 0};
    // Stops once the terminal has been quiet for 100 ms.
    while (::poll(&m, 1, 100) > 0) {
        char buf[256];
        ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0)
            break;
        screen_.append(buf, static_cast<std::size_t>(n));
    }
    // This is the raw status, to be taken apart with WIFEXITED and WEXITSTATUS; a program killed
    // at the deadline shows SIGKILL.
    return status;
}

}  // namespace kdtest
