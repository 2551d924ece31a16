// SPDX-License-Identifier: Apache-2.0
// Reading and writing the secure-print queue's operation policy in cupsd.conf (see
// secure_policy.h). cupsd reads its directives without regard to letter case, and so does
// this; a policy without a rule of its own for an operation applies its <Limit All> rule.
#include "commands/secure_policy.h"

#include <strings.h>

#include <cctype>
#include <optional>

namespace kd {
namespace {

constexpr std::string_view kAuthenticateJob = "CUPS-Authenticate-Job";
// The job options that can carry a passcode.
constexpr std::string_view kPasscodeOptions[] = {"KDHoldKey", "KDPasscode"};

// The lengths are compared first: a string_view has no closing null, and a shorter word would
// otherwise match the start of a longer one.
bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Takes off what isspace counts as blank, which includes a carriage return: lines() splits at the
// line feed only, so a text with CRLF line ends still compares equal. The casts matter, as isspace
// is undefined for most negative values.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// Splits at runs of blanks and gives no empty words; a blank s gives an empty list. The views
// point into the caller's text, as do those in Directive, Rule and Block, so that text has to
// outlive the result.
std::vector<std::string_view> words(std::string_view s) {
    std::vector<std::string_view> out;
    for (;;) {
        s = trim(s);
        if (s.empty())
            return out;
        std::size_t end = 0;
        while (end < s.size() && !std::isspace(static_cast<unsigned char>(s[end])))
            ++end;
        out.push_back(s.substr(0, end));
        s.remove_prefix(end);
    }
}

// The lines of the text, each without its line end.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        // At a last line without a line feed, end is npos, and substr then takes all that is left.
        // An empty line in the middle is kept as an empty view, while a final line feed adds none,
        // so counting the results gives the line numbers an editor shows.
        const std::size_t end = text.find('\n');
        out.push_back(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    return out;
}

// One line as a directive: its name and the rest, or the name of a section ("<Policy x>" gives
// "<Policy" and "x", "</Limit>" gives "</Limit" and "").
struct Directive {
    std::string_view name;
    std::string_view value;
};

std::optional<Directive> directive(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() == '#')
        return std::nullopt;
    // The closing bracket goes before the split, else "<Policy kdsecure>" would give the value
    // "kdsecure>" and match no name. The opening one stays and keeps a section's name apart from a
    // plain directive's.
    if (line.front() == '<' && line.back() == '>')
        line = trim(line.substr(0, line.size() - 1));
    std::size_t end = 0;
    while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
        ++end;
    return Directive{line.substr(0, end), trim(line.substr(end))};
}

// One <Limit> rule of a policy: its operations and the directives that matter here.
struct Rule {
    std::vector<std::string_view> operations;
    // Unset means that the rule has no such directive: knowsWhoAsks then takes AuthType as None,
    // and ownerAndAdministratorsOnly takes a missing Require as open to others.
    std::optional<std::string_view> auth_type;
    std::optional<std::string_view> require;
};

struct Policy {
    bool found = false;
    std::optional<std::string_view> private_access;
    std::optional<std::string_view> private_values;
    std::vector<Rule> rules;
};

struct Configuration {
    std::string_view default_auth_type = "Basic";  // cupsd's own default
    Policy policy;
};

// Goes through the text once with two pieces of state: whether the line is inside the wanted
// policy, and the <Limit> rule now being filled. The rules of other policies are passed over. The
// result's views point into text; wanted is only compared, not kept.
Configuration read(std::string_view text, std::string_view wanted) {
    Configuration conf;
    bool in_policy = false;
    std::optional<Rule> rule;
    for (std::string_view line : lines(text)) {
        const std::optional<Directive> d = directive(line);
        if (!d)
            continue;
        if (!in_policy) {
            // Recorded and not applied here, because it may stand after the policy in the file;
            // knowsWhoAsks uses it once everything has been read. The last one wins.
            if (same(d->name, "DefaultAuthType"))
                conf.default_auth_type = d->value;
            else if (same(d->name, "<Policy") && d->value == wanted)
                in_policy = conf.policy.found = true;
            continue;
        }
        if (same(d->name, "</Policy")) {
            in_policy = false;
        } else if (same(d->name, "<Limit")) {
            rule = Rule{words(d->value), std::nullopt, std::nullopt};
        } else if (same(d->name, "</Limit")) {
            // A rule counts only once its closing line is read. Clearing it afterwards keeps a
            // later AuthType or Require outside a <Limit> from being taken for this rule's.
            if (rule)
                conf.policy.rules.push_back(*rule);
            rule.reset();
        } else if (rule && same(d->name, "AuthType")) {
            rule->auth_type = d->value;
        } else if (rule && same(d->name, "Require")) {
            rule->require = d->value;
        } else if (same(d->name, "JobPrivateAccess")) {
            conf.policy.private_access = d->value;
        } else if (same(d->name, "JobPrivateValues")) {
            conf.policy.private_values = d->value;
        }
    }
    return conf;
}

// The rule that applies to `operation`: the one that names it, else the one for All.
const Rule* ruleFor(const Policy& policy, std::string_view operation) {
    // The search goes on after <Limit All> was seen: for Cancel-Job, a <Limit All> at the top is
    // only remembered, and a later <Limit Cancel-Job> still wins. With neither, the result is
    // null, which callers have to test for.
    const Rule* all = nullptr;
    for (const Rule& r : policy.rules) {
        for (std::string_view op : r.operations) {
            if (same(op, operation))
                return &r;
            if (same(op, "All") && all == nullptr)
                all = &r;
        }
    }
    return all;
}

// The operations of a secure-print queue whose rule must know who asks, and whom it may let
// in: the job's owner and the administrators, or every user it knows (who then sees the job
// names of their own jobs only).
struct Guarded {
    std::vector<std::string_view> operations;
    bool owner_only;
    const char* what;  // what a claimed name would let another user do
};

// Each row is judged and reported as a group. kSecureRules has to satisfy every row, or the policy
// this program writes would be faulted by its own check.
const Guarded kGuarded[] = {
    {{kAuthenticateJob}, true, "answer another's held job"},
    {{"Cancel-Job", "Cancel-My-Jobs", "Cancel-Current-Job", "Purge-Jobs", "CUPS-Move-Job"},
     true,
     "cancel another's job or move it away"},
    {{"Get-Jobs", "Get-Job-Attributes"}, false, "see the names of another's jobs"},
};

std::string joinedNames(const std::vector<std::string_view>& names) {
    std::string s;
    for (std::string_view n : names) {
        if (!s.empty())
            s += ' ';
        s += n;
    }
    return s;
}

// Whether a Require directive lets in only the job's owner and the administrators.
bool ownerAndAdministratorsOnly(const Rule& rule) {
    // "user @OWNER @SYSTEM" passes. "valid-user" fails at the first word, and "user @OWNER @staff"
    // fails at the third, which is neither of the two names. A rule with no Require gives an empty
    // list and fails too.
    const std::vector<std::string_view> require =
        rule.require ? words(*rule.require) : std::vector<std::string_view>{};
    bool owner = false;
    bool others = require.empty() || !same(require.front(), "user");
    for (std::size_t i = 1; i < require.size(); ++i) {
        if (same(require[i], "@OWNER"))
            owner = true;
        else if (!same(require[i], "@SYSTEM"))
            others = true;
    }
    return owner && !others;
}

// Whether the rule has the scheduler check who asks: an AuthType other than None, where
// "Default" stands for DefaultAuthType.
bool knowsWhoAsks(const Configuration& conf, const Rule& rule) {
    const std::string_view type = rule.auth_type.value_or("None");
    // With DefaultAuthType Basic, "AuthType Default" counts as checked; with DefaultAuthType None
    // the same line does not. A rule without AuthType is treated as None.
    return !same(type, "None") && !(same(type, "Default") && same(conf.default_auth_type, "None"));
}

// Sorts the group's operations into three lists by what is wrong and adds at most one message for
// each list. An operation can be in both open and by_name, since its rule may need a Require and
// an AuthType.
void checkGuarded(const Configuration& conf, std::string_view policy, const Guarded& guarded,
                  std::vector<std::string>& faults) {
    std::vector<std::string_view> no_rule, open, by_name;
    for (std::string_view op : guarded.operations) {
        // Where only <Limit All> applies, rule is that one. If it has just an Order line, as in
        // kSecureRules, Cancel-Job lands in open and by_name but not in no_rule.
        const Rule* rule = ruleFor(conf.policy, op);
        if (rule == nullptr) {
            no_rule.push_back(op);
            continue;
        }
        if (guarded.owner_only && !ownerAndAdministratorsOnly(*rule))
            open.push_back(op);
        if (!knowsWhoAsks(conf, *rule))
            by_name.push_back(op);
    }
    const std::string require =
        guarded.owner_only ? "\"Require user @OWNER @SYSTEM\"" : "\"Require valid-user\"";
    auto where = [&](const std::vector<std::string_view>& ops) {
        return "policy " + std::string(policy) + ", rule for " + joinedNames(ops);
    };
    if (!no_rule.empty()) {
        faults.push_back(where(no_rule) + ": there is none, so every user may " + guarded.what +
                         "; add <Limit " + joinedNames(no_rule) +
                         "> with \"AuthType Default\" and " + require);
    }
    if (!open.empty()) {
        faults.push_back(where(open) +
                         ": lets others than the job's owner and the administrators " +
                         guarded.what + "; write " + require);
    }
    if (!by_name.empty()) {
        // Under DefaultAuthType None, the advice to write "AuthType Default" would change nothing
        // by itself, so the message then asks for DefaultAuthType Basic as well.
        faults.push_back(
            where(by_name) + ": takes the user name a client claims without checking it, so "
                             "whoever claims a name may " +
            guarded.what + "; add \"AuthType Default\" to the rule" +
            (same(conf.default_auth_type, "None") ? std::string(" and set DefaultAuthType Basic")
                                                  : std::string()));
    }
}

void checkPrivateValues(const Configuration& conf, std::string_view policy,
                        std::vector<std::string>& faults) {
    const std::string where = "policy " + std::string(policy);
    if (conf.policy.private_access && same(trim(*conf.policy.private_access), "all")) {
        faults.push_back(where + ": JobPrivateAccess all shows every job's private values to "
                                 "every user; write \"JobPrivateAccess default\"");
    }
    const std::vector<std::string_view> values =
        words(conf.policy.private_values.value_or("default"));
    bool all = false;
    bool job_name = false;
    for (std::string_view v : values) {
        all = all || same(v, "all");
        job_name = job_name || same(v, "default") || v == "job-name";
    }
    // "all" makes every value private, so no name can be missing from the list.
    if (all)
        return;
    // Gives the wanted names that are not listed, each with a blank in front, or an empty string
    // when none is missing. With "default KDHoldKey" the passcode options give " KDPasscode".
    auto missing = [&](std::initializer_list<std::string_view> wanted) {
        std::string names;
        for (std::string_view option : wanted) {
            bool listed = false;
            for (std::string_view v : values)
                listed = listed || v == option;
            if (!listed) {
                names += ' ';
                names += option;
            }
        }
        return names;
    };
    // The entries are picked out one by one, so a further option in kPasscodeOptions has to be
    // added here too.
    const std::string passcodes = missing({kPasscodeOptions[0], kPasscodeOptions[1]});
    if (!passcodes.empty()) {
        faults.push_back(where + ": shows the passcode options" + passcodes +
                         " to every user; add them to JobPrivateValues");
    }
    // "default" names job-name but not the document's name.
    const std::string names =
        std::string(job_name ? "" : " job-name") + missing({"document-name-supplied"});
    if (!names.empty()) {
        faults.push_back(where + ": shows the names of every user's jobs (" +
                         std::string(trim(names)) + ") to every user; add" + names +
                         " to JobPrivateValues");
    }
}

// The rules of the policy for secure-print queues: CUPS's stock policy, with the passcode
// options and the document names private, and with only a job's owner and the administrators
// answering, cancelling or moving a job, every user known by who they are (their user id over
// the local socket, else a password), not by the name they claim.
constexpr std::string_view kSecureRules = R"(  JobPrivateAccess default
  JobPrivateValues default document-name-supplied KDHoldKey KDPasscode
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Suspend-Current-Job Resume-Job Close-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  # Whoever answers a held job chooses its PIN; a job cancelled or moved away is gone from
  # here: only its owner and the administrators, known by who they are.
  <Limit CUPS-Authenticate-Job Cancel-Job Cancel-My-Jobs Cancel-Current-Job Purge-Jobs CUPS-Move-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  # A listing shows a user the names of their own jobs only: who asks must be known.
  <Limit Get-Jobs Get-Job-Attributes>
    AuthType Default
    Require valid-user
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
)";

// The rules that earlier versions of kdsecurequeue wrote: a policy that still reads as one of
// them is as the package wrote it, not changed by an administrator.
constexpr std::string_view kEarlierRules[] = {
    R"(  JobPrivateAccess default
  JobPrivateValues default KDHoldKey KDPasscode
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit Create-Job Print-Job Print-URI Validate-Job>
    Order deny,allow
  </Limit>
  <Limit Send-Document Send-URI Hold-Job Release-Job Restart-Job Purge-Jobs Set-Job-Attributes Create-Job-Subscription Renew-Subscription Cancel-Subscription Get-Notifications Reprocess-Job Cancel-Current-Job Suspend-Current-Job Resume-Job Cancel-My-Jobs Close-Job CUPS-Move-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Get-Document>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit CUPS-Add-Modify-Printer CUPS-Delete-Printer CUPS-Add-Modify-Class CUPS-Delete-Class CUPS-Set-Default CUPS-Get-Devices>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Pause-Printer Resume-Printer Enable-Printer Disable-Printer Pause-Printer-After-Current-Job Hold-New-Jobs Release-Held-New-Jobs Deactivate-Printer Activate-Printer Restart-Printer Shutdown-Printer Startup-Printer Promote-Job Schedule-Job-After Cancel-Jobs CUPS-Accept-Jobs CUPS-Reject-Jobs>
    AuthType Default
    Require user @SYSTEM
    Order deny,allow
  </Limit>
  <Limit Cancel-Job>
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  # Whoever answers a held job chooses its PIN: only its owner and the administrators,
  # known by who they are, not by the name they claim.
  <Limit CUPS-Authenticate-Job>
    AuthType Default
    Require user @OWNER @SYSTEM
    Order deny,allow
  </Limit>
  <Limit All>
    Order deny,allow
  </Limit>
)",
};

// reads() leaves out a line equal to this one. With a new wording, policies that carry the present
// one would have a line too many and count as changed.
constexpr std::string_view kWrittenBy =
    "  # Written by kdsecurequeue for secure-print queues (printer-op-policy kdsecure).\n";

// Builds the block in the shape that reads() takes apart again: one opening line, the comment, the
// rules, one closing line. A policy just written therefore comes out as current.
std::string securePolicyText() {
    return "<Policy " + std::string(kSecurePolicyName) + ">\n" + std::string(kWrittenBy) +
           std::string(kSecureRules) + "</Policy>\n";
}

// The lines of the policy kSecurePolicyName, from its <Policy> line to its </Policy> line,
// and their numbers (from 1).
struct Block {
    std::size_t first = 0;
    std::size_t last = 0;
    std::vector<std::string_view> lines;
};

std::optional<Block> secureBlock(std::string_view cupsd_conf) {
    std::optional<Block> block;
    std::size_t number = 0;
    for (std::string_view line : lines(cupsd_conf)) {
        ++number;
        const std::optional<Directive> d = directive(line);
        if (!block) {
            if (d && same(d->name, "<Policy") && d->value == kSecurePolicyName)
                block = Block{number, 0, {line}};
            continue;
        }
        block->lines.push_back(line);
        if (d && same(d->name, "</Policy")) {
            block->last = number;
            return block;
        }
    }
    // An unclosed one runs to the end of the file.
    if (block)
        block->last = number;
    return block;
}

// Whether the block holds the policy with `rules`, line for line (blanks at either end of a
// line, and the written-by comment, aside).
bool reads(const Block& block, std::string_view rules) {
    std::vector<std::string_view> want;
    for (std::string_view l : lines(rules))
        want.push_back(trim(l));
    std::vector<std::string_view> have;
    // Starts at 1 and stops before the last, which leaves out the <Policy> and </Policy> lines
    // that the rules texts do not hold. An added blank line or a changed letter case is enough to
    // make the policy a changed one.
    for (std::size_t i = 1; i + 1 < block.lines.size(); ++i) {
        const std::string_view l = trim(block.lines[i]);
        if (l != trim(kWrittenBy))
            have.push_back(l);
    }
    return have == want;
}

}  // namespace

std::vector<std::string> checkSecurePolicy(std::string_view cupsd_conf, std::string_view policy) {
    const Configuration conf = read(cupsd_conf, policy);
    if (!conf.policy.found) {
        return {"the scheduler has no policy " + std::string(policy) +
                "; run kdsecurequeue --fix-policy to write one"};
    }
    std::vector<std::string> faults;
    for (const Guarded& g : kGuarded)
        checkGuarded(conf, policy, g, faults);
    checkPrivateValues(conf, policy, faults);
    return faults;
}

std::string withoutSecurePolicy(std::string_view cupsd_conf) {
    // Without the policy the text comes back byte for byte. Otherwise it is put together again
    // from its lines, and a last line without a line feed gains one.
    if (!hasPolicy(cupsd_conf, kSecurePolicyName))
        return std::string(cupsd_conf);
    std::string out;
    bool skipping = false;
    for (std::string_view line : lines(cupsd_conf)) {
        const std::optional<Directive> d = directive(line);
        if (!skipping && d && same(d->name, "<Policy") && d->value == kSecurePolicyName) {
            skipping = true;
            continue;
        }
        if (skipping) {
            // The </Policy> line ends the skipping but is itself dropped by the continue, so no
            // stray closing line stays behind. A second block of the same name would start the
            // skipping again.
            skipping = !(d && same(d->name, "</Policy"));
            continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::string withSecurePolicy(std::string_view cupsd_conf) {
    std::string out = withoutSecurePolicy(cupsd_conf);
    // A text that never held the policy may end without a line feed; "<Policy kdsecure>" would
    // then run on from its last directive.
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out + securePolicyText();
}

// Whenever kSecureRules changes, the text it had has to go into kEarlierRules; else policies
// written with it would count as changed, and --update-policy would leave them.
SecurePolicyState securePolicyState(std::string_view cupsd_conf) {
    const std::optional<Block> block = secureBlock(cupsd_conf);
    if (!block)
        return SecurePolicyState::missing;
    if (reads(*block, kSecureRules))
        return SecurePolicyState::current;
    for (std::string_view earlier : kEarlierRules) {
        if (reads(*block, earlier))
            return SecurePolicyState::earlier;
    }
    return SecurePolicyState::changed;
}

std::optional<std::pair<std::size_t, std::size_t>> securePolicyLines(std::string_view cupsd_conf) {
    const std::optional<Block> block = secureBlock(cupsd_conf);
    if (!block)
        return std::nullopt;
    return std::pair{block->first, block->last};
}

std::optional<std::string> listingFaultOfDefaultPolicy(std::string_view cupsd_conf) {
    // Stands when cupsd.conf has no DefaultPolicy line; of several lines the last counts.
    std::string policy = "default";
    for (std::string_view line : lines(cupsd_conf)) {
        const std::optional<Directive> d = directive(line);
        if (d && same(d->name, "DefaultPolicy"))
            policy = std::string(d->value);
    }
    const Configuration conf = read(cupsd_conf, policy);
    const Rule* rule = ruleFor(conf.policy, "Get-Jobs");
    // No note when the policy is not in the file, or when the rule for Get-Jobs checks who asks. A
    // policy with no rule for it does give a note, and so does one where only a <Limit All>
    // without AuthType applies.
    if (!conf.policy.found || (rule != nullptr && knowsWhoAsks(conf, *rule)))
        return std::nullopt;
    return "the DefaultPolicy " + policy +
           " takes the user name a client claims for Get-Jobs, so a listing of all queues "
           "(lpstat -o) shows the names of the secure queue's jobs to whoever claims their "
           "owner's name; to stop that, add \"<Limit Get-Jobs>\" with \"AuthType Default\" and "
           "\"Require valid-user\" to that policy (every user then lists jobs by who they are, "
           "from other hosts with a password)";
}

bool hasPolicy(std::string_view cupsd_conf, std::string_view policy) {
    return read(cupsd_conf, policy).policy.found;
}

bool isDefaultPolicy(std::string_view cupsd_conf, std::string_view policy) {
    // One DefaultPolicy line that names the policy is enough, even if a later one names another:
    // the removing callers keep a policy that is still mentioned.
    for (std::string_view line : lines(cupsd_conf)) {
        const std::optional<Directive> d = directive(line);
        if (d && same(d->name, "DefaultPolicy") && d->value == policy)
            return true;
    }
    return false;
}

}  // namespace kd
