// SPDX-License-Identifier: Apache-2.0
// Whole-program tests of kdholdkey: the passcode from a pipe, from a terminal prompt without
// echo, the refusals, and the terminal left as it was on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "core/codec.h"
#include "run_program.h"
#include "terminal_run.h"

namespace {

using kdtest::RunOptions;
using kdtest::RunResult;

// kdholdkey on a pseudo-terminal, as a user at a shell runs it.
struct TerminalRun : kdtest::TerminalRun {
    // The base is spelled with its namespace because this struct hides its name. The argument list
    // holds the program name alone.
    TerminalRun() : kdtest::TerminalRun(kdtest::binaryPath("kdholdkey"), {"kdholdkey"}) {}
};

// Empty input is handed over as /dev/null, so the program meets end of file at its first read.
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

TEST(Kdholdkey, PasscodeFromAPipe) {
    // "1234" is 0x31323334 = 825373492, in base 85 the digits 15 68 83 46 32, and each plus 33
    // gives 0etOA. A last group of n bytes gives n + 1 characters, so "7" gives two and 24 digits
    // give 30. The characters v w x y { stand for the double quote, apostrophe, comma, equals sign
    // and backslash, hence the w in 1-%wG.
    struct Case {
        const char* name;
        std::string input;
        std::string out;
    };
    // Expected texts from a standard ASCII85 encoder, escapes applied by hand.
    const Case cases[] = {
        {"without line feed", "1234", "0etOA\n"},
        {"one line feed dropped", "1234\n", "0etOA\n"},
        {"escaped apostrophe", "2914", "1-%wG\n"},
        {"escaped comma", "2283", "1x:gF\n"},
        {"escaped equals sign", "0411\n", "0JkLy\n"},
        {"escaped backslash", "709840", "2_[6O1b{\n"},
        {"escaped double quote", "0829997", "0K:gJ3B9v\n"},
        {"24 digits", "012345678901234567890123\n", "0JPyy1c70M3&rZI1xCaE2E*TU0JPyy\n"},
        {"one digit", "7", "2Z\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runPiped(c.input);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

constexpr char kNotDigits[] =
    "contains a character other than the digits 0 to 9, which the printer's keypad cannot type";

TEST(Kdholdkey, RefusalsNameTheReasonButNotThePasscode) {
    struct Case {
        const char* name;
        std::string input;
        const char* reason;
    };
    // The literals for the zero byte and UTF-8 cases are split because an escape would otherwise
    // swallow the digits 42 after it: \042 is a double quote. The zero byte case also passes its
    // length, 5, since a plain C string would end at the zero. One trailing line feed is dropped
    // before the checks, so 25 digits fail with or without it, and a second one counts as a wrong
    // character.
    const Case cases[] = {
        {"25 digits", "8642864286428642864286428", "longer than 24 bytes"},
        {"25 digits and a line feed", "8642864286428642864286428\n", "longer than 24 bytes"},
        {"endless input", std::string(1 << 20, '8'), "longer than 24 bytes"},
        {"nothing", "", "empty"},
        {"only a line feed", "\n", "empty"},
        {"second line feed", "8642\n\n", kNotDigits},
        {"carriage return", "8642\r\n", kNotDigits},
        {"double quote", "86\"42", kNotDigits},
        {"zero byte", std::string("86\0" "42", 5), kNotDigits},
        {"letters", "hunter2", kNotDigits},
        {"a blank", "86 42", kNotDigits},
        {"UTF-8", "86\xc3\xa4" "42", kNotDigits},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = runPiped(c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        // A match at position 0 means that the message begins with the program's name.
        EXPECT_EQ(r.err.rfind("kdholdkey: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("8642"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("hunter"), std::string::npos) << r.err;
    }
}

TEST(Kdholdkey, HelpUsageAndWriteFailure) {
    RunResult help = runPiped("", {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: kdholdkey", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("KDHoldKey=$(kdholdkey)"), std::string::npos);

    // A passcode given as an option is a usage error, status 2, and the valid digits waiting on
    // standard input must not be encoded either.
    RunResult bad = runPiped("1234", {"--passcode=1234"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("--help"), std::string::npos);

    RunOptions o;
    o.program = kdtest::binaryPath("kdholdkey");
    o.argv = {"kdholdkey"};
    o.input = "1234";
    // Every write to /dev/full fails for lack of space. Buffered output may show that only when it
    // is flushed, so success has to be judged after the flush.
    o.stdout_file = "/dev/full";
    RunResult full = kdtest::runProgram(o);
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("cannot write"), std::string::npos) << full.err;
}

TEST(Kdholdkey, PromptsTwiceWithoutEcho) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("Passcode: ")) << run.screen();
    // Echo has to be off by the time the prompt shows, or the first keys typed could appear on the
    // screen.
    EXPECT_FALSE(run.echoOn());
    run.type("709840\n");
    ASSERT_TRUE(run.waitFor("Again: ")) << run.screen();
    run.type("709840\n");
    int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.err;
    // The prompts reach the screen but neither captured stream, so $(kdholdkey) picks up the
    // encoded text alone.
    EXPECT_EQ(run.out, "2_[6O1b{\n");
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.screen().find("7098"), std::string::npos) << run.screen();
    EXPECT_TRUE(run.echoOn());
}

TEST(Kdholdkey, TerminalRefusals) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // typed after each prompt
        const char* reason;
    };
    // The number of lines is also the number of prompts expected: a first entry that is refused
    // must not lead to "Again: ". The byte \x04 is Ctrl-D, which on an empty line ends the input,
    // and that is reported as an empty passcode.
    const Case cases[] = {
        {"passcodes differ", {"8642\n", "8643\n"}, "differ"},
        {"too long, not asked again", {std::string(30, '8') + "\n"}, "longer than 24 bytes"},
        {"empty, not asked again", {"\n"}, "empty"},
        {"end of input at the prompt", {"\x04"}, "empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        ASSERT_TRUE(run.started());
        const char* prompts[] = {"Passcode: ", "Again: "};
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            ASSERT_TRUE(run.waitFor(prompts[i])) << run.screen();
            ASSERT_TRUE(run.type(c.lines[i]));
        }
        int status = run.wait();
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        // 864 is common to both differing passcodes, 8642 and 8643, so one search covers either.
        EXPECT_EQ(run.err.find("864"), std::string::npos) << run.err;
        if (c.lines.size() == 1) {
            EXPECT_EQ(run.screen().find("Again: "), std::string::npos);
        }
        EXPECT_EQ(run.screen().find("88"), std::string::npos);
        EXPECT_TRUE(run.echoOn());
    }
}

TEST(Kdholdkey, InterruptAtThePromptRestoresEcho) {
    // Ctrl-C is tried on an empty line and with part of a passcode already typed.
    for (const char* keys : {"\x03", "8642\x03"}) {
        TerminalRun run;
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.waitFor("Passcode: ")) << run.screen();
        // Without this, the last check could pass on a terminal whose echo was never turned off.
        ASSERT_FALSE(run.echoOn());
        run.type(keys);  // Ctrl-C from the keyboard
        int status = run.wait();
        // The program has to die of SIGINT itself, not exit with a code, so that the calling shell
        // sees an interrupt.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGINT);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.echoOn());
    }
}

}  // namespace
