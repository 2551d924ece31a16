// SPDX-License-Identifier: Apache-2.0
// Reading a secret from a terminal with echo off, or from standard input (see secret_input.h).
#include "core/secret_input.h"

#include <fcntl.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>

#include "core/report.h"

namespace kd {
namespace {

volatile std::sig_atomic_t g_quiet_fd = -1;  // the terminal while its echo is off
termios g_saved;                             // its settings before
termios g_quiet;                             // its settings while the passcode is typed
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP};

extern "C" void restoreAndResend(int sig) {
    const int saved_errno = errno;
    const int fd = g_quiet_fd;
    if (fd >= 0)
        ::tcsetattr(fd, TCSAFLUSH, &g_saved);

    // Let the signal take its ordinary course: end the program, or stop it.
    struct sigaction dfl = {};
    dfl.sa_handler = SIG_DFL;
    struct sigaction mine;
    ::sigaction(sig, &dfl, &mine);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
    ::raise(sig);

    // Here only after a stop: continue quietly.
    ::sigaction(sig, &mine, nullptr);
    if (fd >= 0)
        ::tcsetattr(fd, TCSAFLUSH, &g_quiet);
    errno = saved_errno;
}

// Echo off on `fd` for the lifetime of the object, whatever way it ends.
class QuietTerminal {
  public:
    explicit QuietTerminal(int fd) {
        if (::tcgetattr(fd, &g_saved) != 0)
            return;
        g_quiet = g_saved;
        g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK);
        g_quiet.c_lflag |= ECHONL;  // the Enter still moves to a new line
        g_quiet.c_lflag |= ICANON;

        struct sigaction sa = {};
        sa.sa_handler = restoreAndResend;
        sigemptyset(&sa.sa_mask);
        for (int sig : kRestoreSignals) sigaddset(&sa.sa_mask, sig);
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
            ::sigaction(kRestoreSignals[i], &sa, &old_[i]);
        }
        g_quiet_fd = fd;
        if (::tcsetattr(fd, TCSAFLUSH, &g_quiet) != 0) {
            restore();
            return;
        }
        active_ = true;
    }
    ~QuietTerminal() { restore(); }
    QuietTerminal(const QuietTerminal&) = delete;
    QuietTerminal& operator=(const QuietTerminal&) = delete;
    bool active() const { return active_; }

  private:
    void restore() {
        if (g_quiet_fd < 0)
            return;
        ::tcsetattr(g_quiet_fd, TCSAFLUSH, &g_saved);
        g_quiet_fd = -1;
        for (std::size_t i = 0; i < std::size(kRestoreSignals); ++i) {
            ::sigaction(kRestoreSignals[i], &old_[i], nullptr);
        }
    }

    struct sigaction old_[std::size(kRestoreSignals)];
    bool active_ = false;
};

// One line from the terminal `in_fd`, without its line feed. The whole line is read, also
// when it is too long, so that nothing of it is left for the shell to read afterwards. An end
// of file (Ctrl-D) ends the line too; `out_fd` then gets the line feed the terminal did not
// show.
bool readLine(int in_fd, int out_fd, Secret& pass) {
    for (;;) {
        char c;
        ssize_t n = ::read(in_fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            writeAll(out_fd, "\n");
        if (n == 0 || c == '\n')
            return true;
        pass.add(c);
    }
}

}  // namespace

void Secret::add(char c) {
    if (len < room) {
        bytes[len++] = c;
    } else {
        overflow = true;
    }
}

void Secret::clear() {
    ::explicit_bzero(bytes, sizeof bytes);
    len = 0;
    overflow = false;
}

bool readPipedSecret(int fd, Secret& secret) {
    while (secret.len < secret.room) {
        ssize_t n = ::read(fd, secret.bytes + secret.len, secret.room - secret.len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        secret.len += static_cast<std::size_t>(n);
    }
    if (secret.len == secret.room) {
        secret.overflow = true;
    } else if (secret.len > 0 && secret.bytes[secret.len - 1] == '\n') {
        secret.bytes[--secret.len] = '\0';
    }
    return true;
}

bool promptSecret(std::string_view what, std::string_view prompt, std::string_view again_prompt,
                  Secret& secret, std::string& why) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int in_fd = tty >= 0 ? tty : STDIN_FILENO;
    const int out_fd = tty >= 0 ? tty : STDERR_FILENO;

    bool ok = false;
    {
        QuietTerminal quiet(in_fd);
        auto ask = [&](std::string_view text, Secret& into) {
            writeAll(out_fd, text);
            if (readLine(in_fd, out_fd, into))
                return true;
            why = "cannot read the " + std::string(what) + ": " + std::strerror(errno);
            return false;
        };
        Secret again(secret.room);
        if (!quiet.active()) {
            why = "cannot turn off echo on the terminal";
        } else if (!ask(prompt, secret)) {
            // the reason is in `why`
        } else if (again_prompt.empty() || secret.emptyOrTooLong()) {
            ok = true;  // a passcode refused anyway is refused by the caller, with its reason
        } else if (!ask(again_prompt, again)) {
            // the reason is in `why`
        } else if (secret.view() != again.view() || again.overflow) {
            why = "the two " + std::string(what) + "s differ";
        } else {
            ok = true;
        }
    }
    if (tty >= 0)
        ::close(tty);
    return ok;
}

}  // namespace kd
