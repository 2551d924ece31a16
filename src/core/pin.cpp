// SPDX-License-Identifier: Apache-2.0
// The rule for a secure-print PIN (see pin.h).
#include "core/pin.h"

#include <algorithm>

#include "core/codec.h"

namespace kd {

std::optional<std::string_view> passcodeProblem(std::string_view passcode) {
    // std::all_of is true for an empty range, so without this test an empty passcode would count
    // as all digits.
    if (passcode.empty())
        return "is empty";
    // The message spells out the limit, so it has to change together with kHoldKeyMaxBytes.
    if (passcode.size() > kHoldKeyMaxBytes)
        return "is longer than 24 bytes";
    const bool digits =
        std::all_of(passcode.begin(), passcode.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits)
        return "contains a character other than the digits 0 to 9, which the printer's keypad "
               "cannot type";
    return std::nullopt;
}

bool isUsablePin(std::string_view pin) {
    // The optional holds a value only when a rule is broken, hence the negation.
    return !passcodeProblem(pin);
}

}  // namespace kd
