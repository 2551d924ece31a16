// SPDX-License-Identifier: Apache-2.0
// Property checks of the fuzz targets. A violated property aborts, so libFuzzer records the
// input as a finding and a replay of the corpus fails.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace kdfuzz {

[[noreturn]] inline void violated(const char* what, const char* file, int line,
                                  std::string_view detail) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, what);
    if (!detail.empty()) {
        std::string shown;
        for (unsigned char c : detail.substr(0, 2000)) {
            if (c == '\n' || (c >= 32 && c < 127)) {
                shown += static_cast<char>(c);
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02x", c);
                shown += hex;
            }
        }
        std::fprintf(stderr, "--- in:\n%s\n---\n", shown.c_str());
    }
    std::abort();
}

}  // namespace kdfuzz

// KD_CHECK(condition, text): `text` (a string_view) is shown when the condition fails.
#define KD_CHECK(cond, text)                                       \
    do {                                                           \
        if (!(cond))                                               \
            ::kdfuzz::violated(#cond, __FILE__, __LINE__, (text)); \
    } while (0)
