// SPDX-License-Identifier: Apache-2.0
// The rule for a secure-print PIN: what the device's panel, a numeric keypad, can type. The
// filter, the backend, kdholdkey and kdrelease all decide by it.
#pragma once

#include <optional>
#include <string_view>

namespace kd {

// Why `passcode` cannot be typed at the device's panel, a numeric keypad, as the end of a
// sentence that names it ("is empty", "is longer than 24 bytes", "contains a character other
// than the digits 0 to 9, ..."); nothing when it has 1 to 24 digits. Never quotes the passcode.
std::optional<std::string_view> passcodeProblem(std::string_view passcode);

// The rule for a PIN typed at print time: 1 to 24 ASCII digits, what the device's keypad can
// type.
bool isUsablePin(std::string_view pin);

}  // namespace kd
