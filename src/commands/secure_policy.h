// SPDX-License-Identifier: Apache-2.0
// The scheduler's operation policy as a secure-print queue needs it, read from and written
// into the text of cupsd.conf.
//
// A job of a secure-print queue waits held until someone answers it with
// CUPS-Authenticate-Job; whoever answers chooses the PIN the job is held under. So the policy
// rule for that operation must let only the job's owner and the administrators answer, and
// must know who is asking: "Require user @OWNER @SYSTEM" alone compares a user name that any
// client may claim, so the rule also needs an AuthType that checks it ("AuthType Default"
// with a DefaultAuthType other than None; over the local socket the scheduler then knows a
// client by its user id). And the job options that can carry a passcode (KDHoldKey,
// KDPasscode) are private values, shown to the owner and the administrators only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kd {

// The policy that kdsecurequeue writes, and sets as a secure queue's printer-op-policy.
inline constexpr std::string_view kSecurePolicyName = "kdsecure";

// What is wrong with policy `policy` of `cupsd_conf` for a secure-print queue: one sentence
// per fault, saying what to change. Empty when nothing is.
std::vector<std::string> checkSecurePolicy(std::string_view cupsd_conf, std::string_view policy);

// `cupsd_conf` with the policy kSecurePolicyName replaced by (or, when it has none, followed
// by) the policy this program writes: the stock policy of a CUPS installation, with a rule of
// its own for CUPS-Authenticate-Job and the passcode options among the private values.
std::string withSecurePolicy(std::string_view cupsd_conf);

// `cupsd_conf` without the policy kSecurePolicyName: every line from its <Policy> to its
// </Policy>, nothing else. The text is returned as it was when it has no such policy.
std::string withoutSecurePolicy(std::string_view cupsd_conf);

// Whether `cupsd_conf` holds a policy named `policy`, and whether its DefaultPolicy names it
// (then every queue without a policy of its own uses it).
bool hasPolicy(std::string_view cupsd_conf, std::string_view policy);
bool isDefaultPolicy(std::string_view cupsd_conf, std::string_view policy);

}  // namespace kd
