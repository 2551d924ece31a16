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
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "core/report.h"
#include "core/secret_input.h"
#include "core/pin.h"
#include "core/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "Usage: kdholdkey [--help | --version]\n"
    "\n"
    "Reads a secure-print passcode and prints the form that the KDHoldKey job option takes.\n"
    "The passcode is read from standard input when that is not a terminal (one trailing\n"
    "newline is dropped); otherwise it is asked for twice, without echo. It has 1 to 24\n"
    "digits, which the printer's keypad can type.\n"
    "\n"
    "  lp -o KDJobType=Secure -o \"KDHoldKey=$(kdholdkey)\" document.pdf\n"
    "\n"
    "The printed form is an encoding, not encryption: guard it like the passcode itself.\n";

void complain(std::string_view text) {
    kd::tellUser("kdholdkey", text);
}

// Why `pass` cannot be sent, or nothing when it can: it must have 1 to 24 digits, which the
// printer's keypad can type (the filter refuses any other).
std::optional<std::string> refusal(const kd::Secret& pass) {
    if (pass.overflow)
        return "the passcode is longer than 24 bytes";
    if (auto why = kd::passcodeProblem(pass.view()))
        return "the passcode " + std::string(*why);
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc > 1) {
        const std::string_view arg = argv[1];
        if (argc == 2 && (arg == "--help" || arg == "-h")) {
            kd::writeAll(STDOUT_FILENO, kUsage);
            return kExitOk;
        }
        if (argc == 2 && arg == "--version") {
            kd::writeAll(STDOUT_FILENO, kd::versionLine("kdholdkey"));
            return kExitOk;
        }
        complain("unexpected argument; see kdholdkey --help");
        return kExitUsage;
    }

    kd::Secret pass;
    if (::isatty(STDIN_FILENO)) {
        std::string why;
        if (!kd::promptSecret("passcode", "Passcode: ", "Again: ", pass, why)) {
            complain(why);
            return kExitRefused;
        }
    } else if (!kd::readPipedSecret(STDIN_FILENO, pass)) {
        complain(std::string("cannot read the passcode: ") + std::strerror(errno));
        return kExitRefused;
    }

    if (auto why = refusal(pass)) {
        complain(*why);
        return kExitRefused;
    }
    std::string escaped = Encode(pass.view()).value_or("");
    escaped += '\n';
    const bool written = kd::writeAll(STDOUT_FILENO, escaped);
    ::explicit_bzero(escaped.data(), escaped.size());
    if (!written) {
        complain(std::string("cannot write the result: ") + std::strerror(errno));
        return kExitRefused;
    }
    return kExitOk;
}
