// SPDX-License-Identifier: Apache-2.0
// Messages to the scheduler. cupsd reads the filter's standard error; a line that begins with
// "ERROR: " is logged and becomes the job's state message. Standard error is unbuffered, so a
// message leaves at once. Never pass a passcode or document bytes in a message.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace kd {

// The exit status of a failed run: -2, which the scheduler sees as 254.
inline constexpr int kExitFailure = -2;

// A failure that ends the run. Its text is the complete message, "ERROR: " included.
class JobError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes `message` to standard error exactly as given (no line end is added).
void reportMessage(std::string_view message);

// Writes all of `text` to `fd` with direct writes, retrying short writes and interruptions.
// Returns false when a write fails.
bool writeAll(int fd, std::string_view text);

// "ERROR: <what>: <strerror(err)>\n", for the failures this filter reports beyond its classic
// messages.
std::string errorText(std::string_view what, int err);

}  // namespace kd
