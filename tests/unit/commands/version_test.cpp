// SPDX-License-Identifier: Apache-2.0
// Whole-program test of --version: each command prints its name and the version of the newest
// entry of debian/changelog, the one place the version is written, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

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

TEST(Version, EveryCommandPrintsTheChangelogsVersion) {
    const std::string version = changelogVersion();
    for (const char* program : {"kdholdkey", "kdrelease", "kdsecurequeue"}) {
        SCOPED_TRACE(program);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath(program);
        o.argv = {program, "--version"};
        o.stdin_file = "/dev/null";
        o.timeout_seconds = 20;
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, std::string(program) + " " + version + "\n");
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
