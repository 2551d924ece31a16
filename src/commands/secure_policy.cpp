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

bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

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

Configuration read(std::string_view text, std::string_view wanted) {
    Configuration conf;
    bool in_policy = false;
    std::optional<Rule> rule;
    for (std::string_view line : lines(text)) {
        const std::optional<Directive> d = directive(line);
        if (!d)
            continue;
        if (!in_policy) {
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

void checkAnswering(const Configuration& conf, std::string_view policy,
                    std::vector<std::string>& faults) {
    const std::string where = "policy " + std::string(policy) + ", rule for " +
                              std::string(kAuthenticateJob);
    const Rule* rule = ruleFor(conf.policy, kAuthenticateJob);
    if (rule == nullptr) {
        faults.push_back(where + ": there is none, so every user may answer another's held job; "
                                 "add <Limit CUPS-Authenticate-Job> with \"AuthType Default\" and "
                                 "\"Require user @OWNER @SYSTEM\"");
        return;
    }
    // Who may answer: the owner and the administrators, nobody else.
    const std::vector<std::string_view> require =
        rule->require ? words(*rule->require) : std::vector<std::string_view>{};
    bool owner = false;
    bool others = require.empty() || !same(require.front(), "user");
    for (std::size_t i = 1; i < require.size(); ++i) {
        if (same(require[i], "@OWNER"))
            owner = true;
        else if (!same(require[i], "@SYSTEM"))
            others = true;
    }
    if (!owner || others) {
        faults.push_back(where + ": lets others than the job's owner and the administrators "
                                 "answer; write \"Require user @OWNER @SYSTEM\"");
    }
    // That the scheduler knows who asks.
    const std::string_view type = rule->auth_type.value_or("None");
    const bool by_default = same(type, "Default");
    if (same(type, "None") || (by_default && same(conf.default_auth_type, "None"))) {
        faults.push_back(
            where + ": takes the user name a client claims without checking it; add \"AuthType "
                    "Default\" to the rule" +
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
    for (std::string_view v : values)
        all = all || same(v, "all");
    if (all)
        return;
    std::string missing;
    for (std::string_view option : kPasscodeOptions) {
        bool listed = false;
        for (std::string_view v : values)
            listed = listed || v == option;
        if (!listed) {
            missing += ' ';
            missing += option;
        }
    }
    if (!missing.empty()) {
        faults.push_back(where + ": shows the passcode options" + missing +
                         " to every user; add them to JobPrivateValues");
    }
}

// The policy written for secure-print queues: CUPS's stock policy, with the passcode options
// private and a rule of its own that lets only the job's owner and the administrators answer
// a held job, known by an AuthType.
std::string securePolicyText() {
    std::string p = "<Policy " + std::string(kSecurePolicyName) + ">\n";
    p += R"(  # Written by kdsecurequeue for secure-print queues (printer-op-policy kdsecure).
  JobPrivateAccess default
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
</Policy>
)";
    return p;
}

}  // namespace

std::vector<std::string> checkSecurePolicy(std::string_view cupsd_conf, std::string_view policy) {
    const Configuration conf = read(cupsd_conf, policy);
    if (!conf.policy.found) {
        return {"the scheduler has no policy " + std::string(policy) +
                "; run kdsecurequeue --fix-policy to write one"};
    }
    std::vector<std::string> faults;
    checkAnswering(conf, policy, faults);
    checkPrivateValues(conf, policy, faults);
    return faults;
}

std::string withoutSecurePolicy(std::string_view cupsd_conf) {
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
    if (!out.empty() && out.back() != '\n')
        out += '\n';
    return out + securePolicyText();
}

bool hasPolicy(std::string_view cupsd_conf, std::string_view policy) {
    return read(cupsd_conf, policy).policy.found;
}

bool isDefaultPolicy(std::string_view cupsd_conf, std::string_view policy) {
    for (std::string_view line : lines(cupsd_conf)) {
        const std::optional<Directive> d = directive(line);
        if (d && same(d->name, "DefaultPolicy") && d->value == policy)
            return true;
    }
    return false;
}

}  // namespace kd
