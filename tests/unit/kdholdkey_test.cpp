// SPDX-License-Identifier: Apache-2.0
// Whole-program tests of kdholdkey: the passcode from a pipe, from a terminal prompt without
// echo, the refusals, and the terminal left as it was on every way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "codec.h"
#include "run_program.h"

namespace {

using kdtest::RunOptions;
using kdtest::RunResult;

// Runs kdholdkey once with no terminal involved. Empty input is replaced by /dev/null, which
// reports end of file at the first read; any other text is handed to runProgram as the program's
// input.
RunResult runPiped(const std::string& input, const std::vector<std::string>& args = {}) {
    RunOptions o;
    o.program = kdtest::binaryPath("kdholdkey");
    o.argv = {"kdholdkey"};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.input = input;
    if (input.empty())
        o.stdin_file = "/dev/null";
    o.timeout_seconds = 20;
    return kdtest::runProgram(o);
}

// Each four bytes become five base-85 digits, printed as character 33 plus the digit. "1234" is
// 0x31323334, with digits 15, 68, 83, 46, 32, hence "0etOA". A short last group of n bytes gives n
// + 1 characters: "7" is padded with zero bytes and keeps digits 17 and 57, "2Z". The 24-byte case
// is the longest passcode accepted and gives 30 characters.
TEST(Kdholdkey, PasscodeFromAPipe) {
    struct Case {
        const char* name;
        std::string input;
        std::string out;
    };
    // Expected texts from a standard ASCII85 encoder, escapes applied by hand.
    const Case cases[] = {
        {"without line feed", "1234", "0etOA\n"},
        {"one line feed dropped", "1234\n", "0etOA\n"},
        {"every escape", "AcqEYKqPWahWW\n", "6vynwy{Ea2y(xcD<r\n"},
        {"24 bytes", "0123456789abcdefghijklmn\n", "0JPyy1c70M3&tDV@q9._B4u!oCM[j*\n"},
        {"one byte", "7", "2Z\n"},
        {"UTF-8 and a space", "p\xc3\xa4ss w", "E5SJmF!xZ\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runPiped(c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Kdholdkey, RefusalsNameTheReasonButNotThePasscode) {
    struct Case {
        const char* name;
        std::string input;
        const char* reason;
    };
    // "hunter2" three times plus "hunt" is 7 * 3 + 4 = 25 bytes, one over the limit; a single
    // trailing line feed is not counted. The zero byte needs the explicit length 8, since a plain
    // C string would stop at "hun". For "\xb8hunter2" the first group is 0xb868756e, whose leading
    // digit is 59: character 92, a backslash, which is escaped as "{". CUPS reads an option value
    // that starts with a brace as a collection.
    const Case cases[] = {
        {"25 bytes", "hunter2hunter2hunter2hunt", "longer than 24 bytes"},
        {"25 bytes and a line feed", "hunter2hunter2hunter2hunt\n", "longer than 24 bytes"},
        {"endless input", std::string(1 << 20, 'h'), "longer than 24 bytes"},
        {"nothing", "", "empty"},
        {"only a line feed", "\n", "empty"},
        {"second line feed", "hunter2\n\n", "double quote or a control character"},
        {"carriage return", "hunter2\r\n", "double quote or a control character"},
        {"double quote", "hun\"ter2", "double quote or a control character"},
        {"zero byte", std::string("hun\0ter2", 8), "double quote or a control character"},
        {"escaped form would open a collection", "\xb8hunter2", "choose another"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runPiped(c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // rfind from position 0 can match only at the very start, so the message has to begin with
        // the program's name.
        EXPECT_EQ(r.err.rfind("kdholdkey: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter"), std::string::npos) << r.err;
    }
}

TEST(Kdholdkey, HelpUsageAndWriteFailure) {
    RunResult help = runPiped("", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kdholdkey", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("KDHoldKey=$(kdholdkey)"), std::string::npos);

    // Standard input holds a valid passcode here, so status 2 and the empty output can come only
    // from the rejected argument. Refused passcodes end with 1 instead.
    RunResult bad = runPiped("1234", {"--passcode=1234"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--help"), std::string::npos);

    RunOptions o;
    o.program = kdtest::binaryPath("kdholdkey");
    o.argv = {"kdholdkey"};
    o.input = "1234";
    // /dev/full opens normally but fails every write with ENOSPC, so the passcode is accepted and
    // only the output goes wrong.
    o.stdout_file = "/dev/full";
    RunResult full = kdtest::runProgram(o);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write"), std::string::npos) << full.err;
}

// ---------------------------------------------------------------------------------------------
// kdholdkey on a pseudo-terminal, as a user at a shell runs it: standard input and the
// controlling terminal are the terminal, standard output and standard error are pipes.

class TerminalRun {
  public:
    // Any early return leaves pid_ at -1, which started() reports as false, so a test must check
    // started() before it uses the other methods.
    TerminalRun() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            return;
        const std::string slave_name = ::ptsname(master_);
        int out[2], err[2];
        // Close-on-exec keeps the original pipe ends out of the program; the copies dup2 makes on
        // 1 and 2 lose the flag and survive the exec.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
            return;
        const std::string program = kdtest::binaryPath("kdholdkey");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            // Only a session leader without a controlling terminal acquires one by opening it, so
            // setsid must come first. Without this, Ctrl-C typed at the terminal would raise no
            // SIGINT in the program.
            int tty = ::open(slave_name.c_str(), O_RDWR);  // becomes the controlling terminal
            ::dup2(tty, 0);
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            ::execl(program.c_str(), "kdholdkey", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        // The parent keeps its own handle on the terminal side, so echoOn() can still read the
        // settings after the program has ended. O_NOCTTY keeps the terminal from becoming the
        // test's own.
        slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    // A failed ASSERT leaves a test before wait(), with the program perhaps still at its prompt;
    // it is killed and reaped here.
    ~TerminalRun() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : {master_, slave_, out_, err_}) {
            if (fd >= 0)
                ::close(fd);
        }
    }

    bool started() const { return pid_ > 0 && slave_ >= 0; }

    // Reads what the terminal shows until it ends with `text`; false after 10 seconds.
    bool waitFor(const std::string& text) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The size test comes first because the subtraction below would wrap around on a screen
        // shorter than the text.
        while (screen_.size() < text.size() ||
               screen_.compare(screen_.size() - text.size(), text.size(), text) != 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
            pollfd p{master_, POLLIN, 0};
            // A negative timeout would make poll wait forever, so an expired deadline is caught
            // before the call.
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                return false;
            screen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Bytes written to the master side arrive as keystrokes: the terminal echoes them if echo is
    // on, and turns \x03 into SIGINT and \x04 into end of input.
    void type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    bool echoOn() const {
        termios t{};
        return ::tcgetattr(slave_, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }

    // Waits for the end of the program and collects its standard output and error.
    int wait() {
        auto drain = [](int fd) {
            std::string s;
            char buf[256];
            ssize_t n;
            while ((n = ::read(fd, buf, sizeof buf)) > 0)
                s.append(buf, static_cast<std::size_t>(n));
            return s;
        };
        // Reading ends when the last write end closes, normally at the program's exit, which is
        // why the constructor closes the parent's copies.
        out = drain(out_);
        err = drain(err_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // From here the pid may be reused, so the destructor must not signal it.
        reaped_ = true;
        // Whatever the terminal showed after the last prompt.
        pollfd p{master_, POLLIN, 0};
        // The open slave_ keeps the master from reporting a hangup, so 100 ms of silence serves as
        // the end.
        while (::poll(&p, 1, 100) > 0) {
            char buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n <= 0)
                break;
            screen_.append(buf, static_cast<std::size_t>(n));
        }
        return status;
    }

    const std::string& screen() const { return screen_; }
    std::string out, err;

  private:
    int master_ = -1, slave_ = -1, out_ = -1, err_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::string screen_;
};

TEST(Kdholdkey, PromptsTwiceWithoutEcho) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("Passcode: ")) << run.screen();
    // Echo must already be off when the prompt appears, or keys typed in answer to it could show.
    EXPECT_FALSE(run.echoOn());
    run.type("AcqEYKqPWahWW\n");
    ASSERT_TRUE(run.waitFor("Again: ")) << run.screen();
    run.type("AcqEYKqPWahWW\n");
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.err;
    EXPECT_EQ(run.out, "6vynwy{Ea2y(xcD<r\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.screen().find("AcqE"), std::string::npos) << run.screen();
    EXPECT_TRUE(run.echoOn());
}

TEST(Kdholdkey, TerminalRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // typed after each prompt
        const char* reason;
    };
    const Case cases[] = {
        {"passcodes differ", {"hunter2\n", "hunter3\n"}, "differ"},
        {"too long, not asked again", {std::string(30, 'h') + "\n"}, "longer than 24 bytes"},
        {"empty, not asked again", {"\n"}, "empty"},
        {"end of input at the prompt", {"\x04"}, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        ASSERT_TRUE(run.started());
        const char* prompts[] = {"Passcode: ", "Again: "};
        // The number of lines sets how many prompts are awaited; a single line means the program
        // must give up after "Passcode: ".
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_TRUE(run.waitFor(prompts[i])) << run.screen();
            run.type(c.lines[i]);
        }
        int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("hunter"), std::string::npos) << run.err;
        if (c.lines.size() == 1)
            EXPECT_EQ(run.screen().find("Again: "), std::string::npos);
        EXPECT_EQ(run.screen().find("hh"), std::string::npos);
        EXPECT_TRUE(run.echoOn());
    }
}

TEST(Kdholdkey, InterruptAtThePromptRestoresEcho) {
    // Ctrl-C is tried on an empty line and after a partly typed passcode.
    for (const char* keys : {"\x03", "hunter2\x03"}) {
        TerminalRun run;
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Passcode: ")) << run.screen();
        ASSERT_FALSE(run.echoOn());
        run.type(keys);  // Ctrl-C from the keyboard
        int status = run.wait();
        // The program has to die of SIGINT itself, not exit with a status, so that a calling shell
        // sees the interruption.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.echoOn());
    }
}

}  // namespace
