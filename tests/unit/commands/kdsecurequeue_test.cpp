// SPDX-License-Identifier: Apache-2.0
// kdsecurequeue on a cupsd.conf file (-c), as the package runs it while no scheduler runs:
// --update-policy brings the policy an earlier version wrote up to date and leaves one an
// administrator changed; --drop-policy removes the policy as written and names the lines of
// a changed one. The file is replaced whole, or left byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "commands/secure_policy.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(KdSecureQueueFile, UpdatesAndDropsOnlyThePolicyItWrote) {
    const std::string stock = "DefaultAuthType Basic\n<Policy default>\n  <Limit All>\n  </Limit>\n</Policy>\n";
    const std::string earlier =
        stock + readFile(std::string(KD_SOURCE_DIR) + "/tests/data/kdsecure-policy-1.conf") +
        "Browsing No\n";
    const std::string current = kd::withSecurePolicy(stock);
    std::string changed = current;
    changed.insert(changed.find("  <Limit All>\n", stock.size()),
                   "  <Limit Hold-Job>\n    Require user @OWNER @SYSTEM frontdesk\n  </Limit>\n");
    const struct {
        const char* name;
        std::string option;
        std::string before;
        std::string after;   // the file afterwards
        int status;
        std::string said;    // a piece of standard output
    } cases[] = {
        {"earlier one brought up to date", "--update-policy", earlier,
         kd::withSecurePolicy(earlier), 0, "up to date: only a job's owner"},
        {"today's one left", "--update-policy", current, current, 0, "is up to date"},
        {"changed one left, its faults named", "--update-policy",
         [&] {
             std::string s = current;
             const std::string from = "  <Limit CUPS-Authenticate-Job Cancel-Job";
             s.replace(s.find(from), from.size(), "  <Limit CUPS-Authenticate-Job");
             return s;
         }(),
         "", 3, "rule for Cancel-Job"},
        {"none there", "--update-policy", stock, stock, 0, "holds no policy kdsecure"},
        {"as written, dropped", "--drop-policy", current, stock, 0, "removed the policy kdsecure"},
        {"earlier one as written, dropped", "--drop-policy", earlier,
         kd::withoutSecurePolicy(earlier), 0, "removed the policy kdsecure"},
        {"changed one kept, its lines named", "--drop-policy", changed, changed, 0,
         "delete its lines 6 to"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::TempDirectory dir("kdsecurequeue");
        const std::string conf = dir.path() + "/cupsd.conf";
        writeFile(conf, c.before);
        ASSERT_EQ(::chmod(conf.c_str(), 0640), 0);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath("kdsecurequeue");
        o.argv = {"kdsecurequeue", "-c", conf, c.option};
        o.stdin_file = "/dev/null";
        o.timeout_seconds = 20;
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_NE(r.out.find(c.said), std::string::npos) << r.out << r.err;
        EXPECT_EQ(readFile(conf), c.after.empty() ? c.before : c.after);
        struct stat st {};
        ASSERT_EQ(::stat(conf.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
    }
}

}  // namespace
