// SPDX-License-Identifier: Apache-2.0
// Whole-program test of --version and --help: each command prints its name and the version of
// the newest entry of debian/changelog, the one place the version is written, and nothing
// else; and its usage. The desktop agent (when built) answers both as the others do, without
// a display and without starting.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "run_program.h"

namespace {

// The version of the changelog's newest entry, read here on its own rather than through the
// build, so that a version lost or changed on its way into the programs shows.
std::string changelogVersion() {
    std::ifstream in(std::string(KD_SOURCE_DIR) + "/debian/changelog");
    std::string first;
    std::getline(in, first);
    std::smatch m;
    if (!std::regex_search(first, m, std::regex(R"(^kdlinuxprint \(([^)]+)\) )")))
        return "(no version in: " + first + ")";
    return m[1];
}

const std::vector<std::string>& commands() {
    static const std::vector<std::string> all = {
        "kdholdkey",
        "kdrelease",
        "kdsecurequeue",
#ifdef KD_HAS_PIN_AGENT
        "kdpinagent",
#endif
    };
    return all;
}

kdtest::RunResult runWithoutDisplay(const std::string& program, const char* arg) {
    kdtest::RunOptions o;
    o.program = kdtest::binaryPath(program);
    o.argv = {program, arg};
    o.stdin_file = "/dev/null";
    o.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.timeout_seconds = 20;
    return kdtest::runProgram(o);
}

TEST(Version, EveryCommandPrintsTheChangelogsVersion) {
    const std::string version = changelogVersion();
    for (const std::string& program : commands()) {
        SCOPED_TRACE(program);
        const kdtest::RunResult r = runWithoutDisplay(program, "--version");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, program + " " + version + "\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(Version, EveryCommandPrintsItsUsageForHelp) {
    for (const std::string& program : commands()) {
        SCOPED_TRACE(program);
        const kdtest::RunResult r = runWithoutDisplay(program, "--help");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Usage: " + program, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
