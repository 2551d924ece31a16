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
// client by its user id, from other hosts by a password). The same holds for the operations
// that cancel a job or move it away, and for the listings of jobs: the scheduler hides the
// private values of a job (its name among them) from everyone but its owner, and without an
// AuthType it takes the owner to be whoever claims the name. The job options that can carry a
// passcode (KDHoldKey, KDPasscode) and the document's name (document-name-supplied, which
// "default" leaves out) are private values too.
//
// A listing of the whole scheduler's jobs (Get-Jobs for ipp://host/, `lpstat -o` without a
// queue) follows the rule of the DefaultPolicy, not of the queue's policy: see
// listingFaultOfDefaultPolicy.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// How the policy kSecurePolicyName of `cupsd_conf` stands: not there; as this version of
// kdsecurequeue writes it; as an earlier version wrote it (to be brought up to date); or
// changed by an administrator (to be left alone).
enum class SecurePolicyState { missing, current, earlier, changed };
SecurePolicyState securePolicyState(std::string_view cupsd_conf);

// The numbers (from 1) of the first and the last line of the policy kSecurePolicyName in
// `cupsd_conf`, from its <Policy> line to its </Policy> line.
std::optional<std::pair<std::size_t, std::size_t>> securePolicyLines(std::string_view cupsd_conf);

// When the DefaultPolicy of `cupsd_conf` takes a claimed name for Get-Jobs (as CUPS's stock
// policy does), a sentence that says so and what to change: then a listing of all queues shows
// the names of a secure queue's jobs to whoever claims their owner's name.
std::optional<std::string> listingFaultOfDefaultPolicy(std::string_view cupsd_conf);

// Whether `cupsd_conf` holds a policy named `policy`, and whether its DefaultPolicy names it
// (then every queue without a policy of its own uses it).
bool hasPolicy(std::string_view cupsd_conf, std::string_view policy);
bool isDefaultPolicy(std::string_view cupsd_conf, std::string_view policy);

}  // namespace kd
