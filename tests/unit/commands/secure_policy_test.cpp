// SPDX-License-Identifier: Apache-2.0
// The check of the scheduler's policy for secure-print queues, and the policy kdsecurequeue
// writes: on CUPS's stock policy, on open and partial ones, and on its own.
#include "commands/secure_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The stock policy of a CUPS installation, as cupsd.conf carries it, shortened to the rules
// that matter here.
constexpr char kStock[] = R"(LogLevel warn
DefaultAuthType Basic
<Policy default>
  # Job/subscription privacy...
  JobPrivateAccess default
  JobPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  # Only the owner or an administrator can cancel or authenticate a job...
  <Limit Cancel-Job CUPS-Authenticate-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

std::string joined(const std::vector<std::string>& faults) {
    std::string s;
    for (const std::string& f : faults)
        s += f + "\n";
    return s;
}

TEST(SecurePolicy, CheckFindsWhatLetsOthersAnswerOrSee) {
    const std::string stock = kStock;
    const std::string answered_by_name = "rule for CUPS-Authenticate-Job: takes the user name";
    const std::string others = "rule for CUPS-Authenticate-Job: lets others";
    const std::string values = "shows the passcode options";
    auto edited = [](std::string s, const std::string& from, const std::string& to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        return edited(stock, from, to);
    };
    const std::string auth_default =
        replaced("    Require user @OWNER @SYSTEM\n    Order",
                 "    AuthType Default\n    Require user @OWNER @SYSTEM\n    Order");
    const struct {
        const char* name;
        std::string conf;
        std::string policy;
        std::vector<std::string> found;  // a piece of each fault, in order
    } cases[] = {
        {"the stock policy", stock, "default", {answered_by_name, values + " KDHoldKey KDPasscode"}},
        {"a policy that is not there", stock, "kdsecure", {"the scheduler has no policy kdsecure"}},
        {"the rule with AuthType Default, values private",
         edited(auth_default, "JobPrivateValues default",
                "JobPrivateValues default KDHoldKey KDPasscode"),
         "default",
         {}},
        {"AuthType Default while the default is None",
         edited(auth_default, "DefaultAuthType Basic", "DefaultAuthType None"), "default",
         {answered_by_name + " a client claims without checking it; add \"AuthType Default\" to the rule and set "
                             "DefaultAuthType Basic",
          values}},
        {"no rule of its own: the All rule lets anyone",
         replaced("<Limit Cancel-Job CUPS-Authenticate-Job>", "<Limit Cancel-Job>"), "default",
         {others, answered_by_name, values}},
        {"a named user may answer too",
         replaced("Require user @OWNER @SYSTEM", "Require user @OWNER @SYSTEM mallory"), "default",
         {others, answered_by_name, values}},
        {"private values shown to all", replaced("JobPrivateAccess default", "JobPrivateAccess all"),
         "default", {answered_by_name, "JobPrivateAccess all", values}},
        {"only one of the passcode options private",
         replaced("JobPrivateValues default", "JobPrivateValues default KDHoldKey"), "default",
         {answered_by_name, values + " KDPasscode to"}},
        {"every value private", replaced("JobPrivateValues default", "JobPrivateValues all"),
         "default", {answered_by_name}},
        {"directives in other letter cases",
         edited(replaced("<Limit Cancel-Job CUPS-Authenticate-Job>\n    Require user @OWNER @SYSTEM",
                         "<limit cancel-job cups-authenticate-job>\n    authtype default\n    "
                         "require USER @owner @system"),
                "JobPrivateValues default", "jobprivatevalues KDHoldKey KDPasscode"),
         "default",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> faults = kd::checkSecurePolicy(c.conf, c.policy);
        ASSERT_EQ(faults.size(), c.found.size()) << joined(faults);
        for (std::size_t i = 0; i < faults.size(); ++i)
            EXPECT_NE(faults[i].find(c.found[i]), std::string::npos) << faults[i];
    }
}

// The policy written passes the check, replaces an earlier one of its name, and leaves the rest
// of the file as it was.
TEST(SecurePolicy, WrittenPolicyPassesAndReplacesItsOldSelf) {
    const std::string once = kd::withSecurePolicy(kStock);
    EXPECT_EQ(once.substr(0, sizeof kStock - 1), kStock);
    EXPECT_EQ(kd::checkSecurePolicy(once, "kdsecure"), std::vector<std::string>{});
    EXPECT_EQ(kd::withSecurePolicy(once), once);
    const std::string older = std::string(kStock) +
                              "<Policy kdsecure>\n  <Limit All>\n  </Limit>\n</Policy>\n"
                              "# after it\n";
    EXPECT_EQ(kd::withSecurePolicy(older), kd::withSecurePolicy(std::string(kStock) + "# after it\n"));
}

// Removal takes out exactly the policy that kdsecurequeue wrote, wherever it stands, and
// leaves a file without it as it is, byte for byte.
TEST(SecurePolicy, RemovalTakesOutOnlyItsOwnPolicy) {
    const std::string stock = kStock;
    const std::string written = kd::withSecurePolicy(stock);
    const std::string other = "<Policy kdsecure2>\n  <Limit All>\n  </Limit>\n</Policy>\n";
    const struct {
        const char* name;
        std::string conf;
        std::string expected;
    } cases[] = {
        {"as kdsecurequeue wrote it", written, stock},
        {"with settings after it", written + "Browsing Off\n", stock + "Browsing Off\n"},
        {"between other policies, in another letter case",
         other + "<policy kdsecure>\n  <limit all>\n  </limit>\n</POLICY>\n" + stock,
         other + stock},
        {"no such policy, last line without its end", stock + other + "Browsing Off",
         stock + other + "Browsing Off"},
        {"only a comment naming it", stock + "# <Policy kdsecure>\n",
         stock + "# <Policy kdsecure>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string removed = kd::withoutSecurePolicy(c.conf);
        EXPECT_EQ(removed, c.expected);
        EXPECT_FALSE(kd::hasPolicy(removed, kd::kSecurePolicyName));
    }
    EXPECT_TRUE(kd::hasPolicy(written, kd::kSecurePolicyName));
    EXPECT_TRUE(kd::hasPolicy(written, "default"));
}

TEST(SecurePolicy, DefaultPolicyIsReadFromItsDirectiveOnly) {
    EXPECT_TRUE(kd::isDefaultPolicy("DefaultPolicy kdsecure\n", "kdsecure"));
    EXPECT_TRUE(kd::isDefaultPolicy("LogLevel warn\n  defaultpolicy kdsecure", "kdsecure"));
    EXPECT_FALSE(kd::isDefaultPolicy("DefaultPolicy default\n", "kdsecure"));
    EXPECT_FALSE(kd::isDefaultPolicy("# DefaultPolicy kdsecure\n", "kdsecure"));
    EXPECT_FALSE(kd::isDefaultPolicy(kStock, "kdsecure"));
}

}  // namespace
