// SPDX-License-Identifier: Apache-2.0
#include "report.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kd {

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void reportMessage(std::string_view message) {
    // A direct write: nothing may sit in a stream buffer when the process ends. When standard
    // error fails there is nowhere left to complain to.
    writeAll(STDERR_FILENO, message);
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
