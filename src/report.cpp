// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd {

void reportMessage(std::string_view message) {
    // A direct write: nothing may sit in a stream buffer when the process ends.
    const char* p = message.data();
    std::size_t left = message.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // nowhere left to complain to
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

std::string errorText(std::string_view what, int err) {
    std::string text = "ERROR: ";
    text += what;
    text += ": ";
    text += std::strerror(err);
    text += '\n';
    return text;
}

}  // namespace kd
