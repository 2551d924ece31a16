// SPDX-License-Identifier: Apache-2.0
// kdholdkey: prints the escaped form of a secure-print passcode, the form the KDHoldKey job
// option takes, so that
//
//   lp -o KDJobType=Secure -o "KDHoldKey=$(kdholdkey)" document.pdf
//
// sends a secure job without the passcode ever standing on a command line or in a shell's
// history. The passcode comes from standard input when that is not a terminal, else from a
// prompt on the terminal with echo off. It is never written anywhere but to standard output
// in its escaped form.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "codec.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: kdholdkey [--help]\n"
    "\n"
    "Reads a secure-print passcode and prints the form that the KDHoldKey job option takes.\n"
    "The passcode is read from standard input when that is not a terminal (one trailing\n"
    "newline is dropped); otherwise it is asked for twice, without echo. It has 1 to 24\n"
    "bytes and holds no double quote and no control character.\n"
    "\n"
    "  lp -o KDJobType=Secure -o \"KDHoldKey=$(kdholdkey)\" document.pdf\n"
    "\n"
    "The printed form is an encoding, not encryption: guard it like the passcode itself.\n";

// Room for one more byte than a passcode and its line feed may take, so that a longer one
// shows as such without being kept whole.
constexpr std::size_t kRoom = kHoldKeyMaxBytes + 2;

// A passcode as read, cleared from memory when it goes out of scope.
struct Passcode {
    char bytes[kRoom] = {};
    std::size_t len = 0;
    bool overflow = false;  // more bytes arrived than there is room for

    Passcode() = default;
    Passcode(const Passcode&) = delete;
    Passcode& operator=(const Passcode&) = delete;
    ~Passcode() { ::explicit_bzero(bytes, sizeof bytes); }

    std::string_view view() const { return {bytes, len}; }
    void add(char c) {
        if (len < kRoom) {
            bytes[len++] = c;
        } else {
            overflow = true;
        }
    }
};

void say(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void complain(std::string_view text) {
    std::string line = "kdholdkey: ";
    line += text;
    line += '\n';
    say(STDERR_FILENO, line);
}

// Standard input that is not a terminal: everything up to end of file, of which at most
// kRoom bytes are read (a longer input is too long whatever follows), minus one line feed.
bool readPiped(Passcode& pass) {
    while (pass.len < kRoom) {
        ssize_t n = ::read(STDIN_FILENO, pass.bytes + pass.len, kRoom - pass.len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        pass.len += static_cast<std::size_t>(n);
    }
    if (pass.len == kRoom) {
        pass.overflow = true;
    } else if (pass.len > 0 && pass.bytes[pass.len - 1] == '\n') {
        --pass.len;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// The terminal prompt. While echo is off, a signal that ends or stops the program first puts
// the terminal back as it was; a stopped program turns echo off again when it continues.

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
bool readLine(int in_fd, int out_fd, Passcode& pass) {
    for (;;) {
        char c;
        ssize_t n = ::read(in_fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            say(out_fd, "\n");
        if (n == 0 || c == '\n')
            return true;
        pass.add(c);
    }
}

// Asks on the terminal (or, when there is no /dev/tty to open, on standard error and
// standard input) for the passcode and once more to confirm it. Returns false, with the
// reason told, when reading fails or the two differ. A passcode that is refused anyway (empty
// or too long) is not asked for again.
bool readPrompted(Passcode& pass) {
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    const int in_fd = tty >= 0 ? tty : STDIN_FILENO;
    const int out_fd = tty >= 0 ? tty : STDERR_FILENO;

    bool ok = false;
    {
        QuietTerminal quiet(in_fd);
        auto ask = [&](const char* prompt, Passcode& into) {
            say(out_fd, prompt);
            if (readLine(in_fd, out_fd, into))
                return true;
            complain(std::string("cannot read the passcode: ") + std::strerror(errno));
            return false;
        };
        Passcode again;
        if (!quiet.active()) {
            complain("cannot turn off echo on the terminal");
        } else if (!ask("Passcode: ", pass)) {
            // the reason is told
        } else if (pass.len == 0 || pass.overflow || pass.len > kHoldKeyMaxBytes) {
            ok = true;  // refused by the caller, with its reason
        } else if (!ask("Again: ", again)) {
            // the reason is told
        } else if (pass.view() != again.view() || again.overflow) {
            complain("the two passcodes differ");
        } else {
            ok = true;
        }
    }
    if (tty >= 0)
        ::close(tty);
    return ok;
}

// Why `pass` cannot be sent, or nothing when it can.
std::optional<std::string_view> refusal(const Passcode& pass, const std::string& escaped) {
    if (pass.len == 0)
        return "the passcode is empty";
    if (pass.overflow || pass.len > kHoldKeyMaxBytes) {
        return "the passcode is longer than 24 bytes";
    }
    // The job header leaves double quotes and control bytes out of the passcode it sends, and
    // the passcode ends at a zero byte: such a passcode would not be the one the user types at
    // the device.
    for (char ch : pass.view()) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c < 0x20 || c == 0x7f) {
            return "the passcode must not contain a double quote or a control character";
        }
    }
    // CUPS reads an option value that begins with "{" as a collection. Only some passcodes
    // whose first byte lies between 0xB7 and 0xBA (never the start of a UTF-8 character) get
    // there.
    if (!escaped.empty() && escaped.front() == '{') {
        return "this passcode cannot be sent as a job option: its escaped form would begin "
               "with \"{\", which CUPS reads as the start of a collection; choose another";
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && (arg == "--help" || arg == "-h")) {
            say(STDOUT_FILENO, kUsage);
            return kExitOk;
        }
        complain("unexpected argument; see kdholdkey --help");
        return kExitUsage;
    }

    Passcode pass;
    if (::isatty(STDIN_FILENO)) {
        if (!readPrompted(pass))
            return kExitRefused;
    } else if (!readPiped(pass)) {
        complain(std::string("cannot read the passcode: ") + std::strerror(errno));
        return kExitRefused;
    }

    std::string escaped;
    if (pass.len <= kHoldKeyMaxBytes)
        escaped = Encode(pass.view()).value_or("");
    if (auto why = refusal(pass, escaped)) {
        ::explicit_bzero(escaped.data(), escaped.size());
        complain(*why);
        return kExitRefused;
    }
    escaped += '\n';
    const bool written = writeAll(STDOUT_FILENO, escaped);
    ::explicit_bzero(escaped.data(), escaped.size());
    if (!written) {
        complain(std::string("cannot write the result: ") + std::strerror(errno));
        return kExitRefused;
    }
    return kExitOk;
}
