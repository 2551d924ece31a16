// SPDX-License-Identifier: Apache-2.0
// The wake-up that kdpinwake, the agent's notifier, sends the agent when this computer's
// scheduler has an event for the agent's subscription.
//
// The agent listens on an abstract unix socket of its own, "kdpinagent-" and hexadecimal
// digits, and subscribes with the notify-recipient-uri "kdpinwake:/" and that name. cupsd runs
// ServerBin/notifier/kdpinwake for the subscription as its own user, with the URI as its first
// argument and the events as IPP messages on its standard input. For each batch of events
// the notifier connects to the socket and sends one byte, a hint only: the agent then lists
// its user's jobs as it always does, and checks that the peer is the scheduler's user. The
// byte says nothing about any job.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd {

inline constexpr char kWakeScheme[] = "kdpinwake";
inline constexpr char kWakeSocketPrefix[] = "kdpinagent-";

// What a wake-up says.
inline constexpr char kWakeEvents = 'e';    // the subscription has new events
inline constexpr char kWakeStopping = 's';  // the scheduler stops (it ends the notifier)
inline constexpr char kWakeEnded = 'x';     // the subscription ended (cancelled, lease over)

inline std::string wakeUri(std::string_view socket_name) {
    return std::string(kWakeScheme) + ":/" + std::string(socket_name);
}

// The socket name in a recipient URI made by wakeUri; nullopt for anything else, so that the
// notifier never connects anywhere but to a socket of an agent.
inline std::optional<std::string> wakeSocketName(std::string_view uri) {
    const std::string head = std::string(kWakeScheme) + ":/";
    if (!uri.starts_with(head))
        return std::nullopt;
    const std::string_view name = uri.substr(head.size());
    const std::string_view prefix = kWakeSocketPrefix;
    if (!name.starts_with(prefix) || name.size() == prefix.size() || name.size() > 100)
        return std::nullopt;
    for (char c : name.substr(prefix.size())) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!hex && c != '-')
            return std::nullopt;
    }
    return std::string(name);
}

}  // namespace kd
