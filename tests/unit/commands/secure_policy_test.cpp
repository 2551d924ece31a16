// SPDX-License-Identifier: Apache-2.0
// The check of the scheduler's policy for secure-print queues, and the policy kdsecurequeue
// writes: on CUPS's stock policy, on open and partial ones, and on its own.
#include "commands/secure_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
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

// Puts one fault on each line, for the message shown when the number of faults is wrong.
std::string joined(const std::vector<std::string>& faults) {
    std::string s;
    for (const std::string& f : faults)
        s += f + "\n";
    return s;
}

// A policy that passes the check: each case below breaks one thing of it.
constexpr char kSound[] = R"(DefaultAuthType Basic
<Policy sound>
  JobPrivateAccess default
  JobPrivateValues default document-name-supplied KDHoldKey KDPasscode
  <Limit CUPS-Authenticate-Job Cancel-Job Cancel-My-Jobs Cancel-Current-Job Purge-Jobs CUPS-Move-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
  </Limit>
  <Limit Get-Jobs Get-Job-Attributes>
    AuthType Default
    Require valid-user
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
)";

TEST(SecurePolicy, CheckFindsWhatLetsOthersAnswerCancelOrSee) {
    const std::string sound = kSound;
    // A fault opens with the operations it concerns, and operations with the same fault share one
    // entry. The expected pieces below are therefore built as a rule prefix plus a reason.
    const std::string answer = "rule for CUPS-Authenticate-Job: ";
    const std::string cancel = "rule for Cancel-Job Cancel-My-Jobs Cancel-Current-Job Purge-Jobs "
                               "CUPS-Move-Job: ";
    const std::string list = "rule for Get-Jobs Get-Job-Attributes: ";
    // Naming @OWNER in a rule is not enough: without an AuthType that asks for a password, the
    // name compared is the one the client sends. This is why the stock rule for Cancel-Job is
    // still a fault.
    const std::string by_name = "takes the user name a client claims";
    const std::string others = "lets others than the job's owner";
    const std::string values = "shows the passcode options";
    const std::string names = "shows the names of every user's jobs (";
    // Replaces the first match alone. If the text is not there, replace throws std::out_of_range,
    // so an edit that no longer fits kSound fails the test instead of checking an unedited policy.
    auto edited = [](std::string s, const std::string& from, const std::string& to) {
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    auto replaced = [&](const std::string& from, const std::string& to) {
        return edited(sound, from, to);
    };
    // An empty list means that the policy passes. In the stock policy Cancel-Job has its own owner
    // rule while the other four cancelling operations fall to the All rule, so those four are
    // listed as open to others, and then all five as taking a claimed name. An operation without a
    // rule of its own is judged by the All rule; the listings case has to remove that one too
    // before "there is none" is reported. With "default" kept in JobPrivateValues only
    // document-name-supplied is missing, so "default" covers job-name.
    const struct {
        const char* name;
        std::string conf;
        std::string policy;
        std::vector<std::string> found;  // a piece of each fault, in order
    } cases[] = {
        {"CUPS's stock policy", kStock, "default",
         {answer + by_name, "rule for Cancel-My-Jobs Cancel-Current-Job Purge-Jobs CUPS-Move-Job: " + others,
          cancel + by_name, list + by_name, values + " KDHoldKey KDPasscode",
          names + "document-name-supplied)"}},
        {"a policy that is not there", sound, "kdsecure", {"the scheduler has no policy kdsecure"}},
        {"a sound policy", sound, "sound", {}},
        {"AuthType Default while the default is None",
         replaced("DefaultAuthType Basic", "DefaultAuthType None"), "sound",
         {answer + by_name, cancel + by_name,
          list + by_name + " without checking it, so whoever claims a name may see the names of "
                           "another's jobs; add \"AuthType Default\" to the rule and set "
                           "DefaultAuthType Basic"}},
        {"no rule of its own for answering: the All rule lets anyone",
         replaced("<Limit CUPS-Authenticate-Job Cancel-Job", "<Limit Cancel-Job"), "sound",
         {answer + others, answer + by_name}},
        {"no rule at all for listings",
         edited(replaced("  <Limit All>\n    Order deny,allow\n  </Limit>\n", ""),
                "<Limit Get-Jobs Get-Job-Attributes>", "<Limit Get-Printer-Attributes>"),
         "sound", {list + "there is none, so every user may see the names of another's jobs"}},
        {"a named user may answer and cancel too",
         replaced("Require user @OWNER @SYSTEM", "Require user @OWNER @SYSTEM mallory"), "sound",
         {answer + others, cancel + others}},
        {"listings that take a claimed name",
         replaced("    AuthType Default\n    Require valid-user", "    Require valid-user"), "sound",
         {list + by_name}},
        {"private values shown to all", replaced("JobPrivateAccess default", "JobPrivateAccess all"),
         "sound", {"JobPrivateAccess all"}},
        {"only one of the passcode options private",
         replaced("KDHoldKey KDPasscode", "KDHoldKey"), "sound", {values + " KDPasscode to"}},
        {"the document's name shown", replaced(" document-name-supplied", ""), "sound",
         {names + "document-name-supplied)"}},
        {"neither name private",
         replaced("default document-name-supplied", "job-originating-host-name"), "sound",
         {names + "job-name document-name-supplied) to every user; add job-name "
                  "document-name-supplied to JobPrivateValues"}},
        {"every value private",
         replaced("default document-name-supplied KDHoldKey KDPasscode", "all"), "sound", {}},
        {"directives in other letter cases",
         edited(replaced("<Limit Get-Jobs Get-Job-Attributes>\n    AuthType Default",
                         "<limit get-jobs GET-JOB-ATTRIBUTES>\n    authtype default"),
                "JobPrivateValues default", "jobprivatevalues DEFAULT"),
         "sound", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> faults = kd::checkSecurePolicy(c.conf, c.policy);
        // Stops the case on a different count, because the loop below uses the same index for both
        // lists.
        ASSERT_EQ(faults.size(), c.found.size()) << joined(faults);
        for (std::size_t i = 0; i < faults.size(); ++i)
            EXPECT_NE(faults[i].find(c.found[i]), std::string::npos) << faults[i];
    }
}

// Whether the policy is as kdsecurequeue wrote it (this version or the one before, whose text
// tests/data holds), or was changed since; and where it stands in the file.
TEST(SecurePolicy, StateTellsWrittenFromChanged) {
    std::ifstream in(std::string(KD_SOURCE_DIR) + "/tests/data/kdsecure-policy-1.conf");
    const std::string earlier((std::istreambuf_iterator<char>(in)), {});
    // A fixture that cannot be opened reads as an empty string, and the cases built on it would
    // then test nothing; this stops the test first.
    ASSERT_NE(earlier.find("<Policy kdsecure>"), std::string::npos);
    const std::string stock = kStock;
    const std::string current = kd::withSecurePolicy(stock);
    // Relies on the policy being appended with the text before it untouched. An edit of "  <Limit
    // All>" needs this part alone, since in the whole file the first match lies in the stock
    // policy.
    const std::string written = current.substr(stock.size());
    auto edited = [](std::string s, const std::string& from, const std::string& to) {
        const std::size_t at = s.find(from);
        // Text that is not found yields a string without any policy, whose state is missing. No
        // edited case expects that state, so an edit that no longer applies makes its case fail.
        return at == std::string::npos ? std::string("not found: ") + from
                                       : s.replace(at, from.size(), to);
    };
    using State = kd::SecurePolicyState;
    // Deleting the generated comment line whole still counts as current, while an extra user or an
    // extra rule, even an empty one, counts as changed.
    const struct {
        const char* name;
        std::string conf;
        State state;
    } cases[] = {
        {"none", stock, State::missing},
        {"today's", current, State::current},
        {"today's, indented otherwise and its comment gone",
         edited(edited(current, "  JobPrivateAccess", "\tJobPrivateAccess"),
                "  # Written by kdsecurequeue", "  #"),
         State::changed},
        {"today's, without its comment line",
         edited(current, "  # Written by kdsecurequeue for secure-print queues (printer-op-policy kdsecure).\n", ""),
         State::current},
        {"the earlier one", stock + earlier, State::earlier},
        {"the earlier one, a user added to answering",
         stock + edited(earlier, "<Limit CUPS-Authenticate-Job>\n    AuthType Default\n    Require user @OWNER @SYSTEM",
                        "<Limit CUPS-Authenticate-Job>\n    AuthType Default\n    Require user @OWNER @SYSTEM frontdesk"),
         State::changed},
        {"today's, a rule added",
         stock + edited(written, "  <Limit All>", "  <Limit Hold-Job>\n  </Limit>\n  <Limit All>"),
         State::changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kd::securePolicyState(c.conf), c.state);
    }
    // Bringing the earlier one up to date gives today's, the rest of the file kept (the
    // fixture's first line is a comment of its own).
    const std::string comment = earlier.substr(0, earlier.find('\n') + 1);
    // The new policy goes to the end of the file, not to where the old one stood, so "Browsing
    // Off" now comes before it.
    EXPECT_EQ(kd::withSecurePolicy(stock + earlier + "Browsing Off\n"),
              stock + comment + "Browsing Off\n" + written);

    const auto lines = kd::securePolicyLines(stock + "\n" + earlier);
    ASSERT_TRUE(lines);
    const std::size_t first = static_cast<std::size_t>(std::count(stock.begin(), stock.end(), '\n')) + 3;
    EXPECT_EQ(lines->first, first);
    // The last line is included in the range. The fixture's comment is not part of the policy, so
    // a fixture of 20 lines would hold 19 of policy, from 21 to 21 + 20 - 2 = 39.
    EXPECT_EQ(lines->second,
              first + static_cast<std::size_t>(std::count(earlier.begin(), earlier.end(), '\n')) - 2);
    EXPECT_FALSE(kd::securePolicyLines(stock));
}

// A listing of every queue follows the DefaultPolicy: the stock one takes a claimed name.
TEST(SecurePolicy, DefaultPolicysListingIsNamed) {
    // kStock has no DefaultPolicy directive, so the policy called default is the one judged.
    EXPECT_TRUE(kd::listingFaultOfDefaultPolicy(kStock));
    const std::string sound = std::string(kSound) + "DefaultPolicy sound\n";
    EXPECT_FALSE(kd::listingFaultOfDefaultPolicy(sound));
    // Without the directive it is again the policy called default that counts, even though the
    // sound one stands first in the file.
    EXPECT_TRUE(kd::listingFaultOfDefaultPolicy(std::string(kSound) + std::string(kStock)));
}

// The policy written passes the check, replaces an earlier one of its name, and leaves the rest
// of the file as it was.
TEST(SecurePolicy, WrittenPolicyPassesAndReplacesItsOldSelf) {
    const std::string once = kd::withSecurePolicy(kStock);
    // sizeof counts the terminating zero of the array, hence the - 1.
    EXPECT_EQ(once.substr(0, sizeof kStock - 1), kStock);
    EXPECT_EQ(kd::checkSecurePolicy(once, "kdsecure"), std::vector<std::string>{});
    // Applying it to its own output changes nothing, so running the update twice is harmless to
    // the file.
    EXPECT_EQ(kd::withSecurePolicy(once), once);
    const std::string older = std::string(kStock) +
                              "<Policy kdsecure>\n  <Limit All>\n  </Limit>\n</Policy>\n"
                              "# after it\n";
    // Replacing gives the same text as adding the policy to a file that never had one: the old
    // block goes, the line after it stays, and the new block follows that line.
    EXPECT_EQ(kd::withSecurePolicy(older), kd::withSecurePolicy(std::string(kStock) + "# after it\n"));
}

// Removal takes out exactly the policy that kdsecurequeue wrote, wherever it stands, and
// leaves a file without it as it is, byte for byte.
TEST(SecurePolicy, RemovalTakesOutOnlyItsOwnPolicy) {
    const std::string stock = kStock;
    const std::string written = kd::withSecurePolicy(stock);
    // The name begins with kdsecure, so a comparison of prefixes instead of whole names would
    // remove this policy as well.
    const std::string other = "<Policy kdsecure2>\n  <Limit All>\n  </Limit>\n</Policy>\n";
    // Removal goes by the policy's name, not by its content: the block in another letter case is
    // not the text kdsecurequeue writes, yet it is taken out. A caller that wants to keep a
    // changed policy has to ask securePolicyState first. A last line without a line feed does not
    // gain one, and an opening tag inside a comment does not start a policy.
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
    // Shows that hasPolicy does find the policy when it is there, so its false answers in the loop
    // mean something.
    EXPECT_TRUE(kd::hasPolicy(written, kd::kSecurePolicyName));
    EXPECT_TRUE(kd::hasPolicy(written, "default"));
}

TEST(SecurePolicy, DefaultPolicyIsReadFromItsDirectiveOnly) {
    EXPECT_TRUE(kd::isDefaultPolicy("DefaultPolicy kdsecure\n", "kdsecure"));
    // The directive counts in lower case, indented, and on a last line without a line feed.
    EXPECT_TRUE(kd::isDefaultPolicy("LogLevel warn\n  defaultpolicy kdsecure", "kdsecure"));
    EXPECT_FALSE(kd::isDefaultPolicy("DefaultPolicy default\n", "kdsecure"));
    EXPECT_FALSE(kd::isDefaultPolicy("# DefaultPolicy kdsecure\n", "kdsecure"));
    // With no directive in the file, kdsecure is not taken for the default.
    EXPECT_FALSE(kd::isDefaultPolicy(kStock, "kdsecure"));
}

}  // namespace
