// SPDX-License-Identifier: Apache-2.0
// The version comes from the build (KD_VERSION, given to this file alone).
#include "core/version.h"

namespace kd {

std::string_view version() {
    return KD_VERSION;
}

std::string versionLine(std::string_view program) {
    std::string line(program);
    line += ' ';
    line += version();
    line += '\n';
    return line;
}

}  // namespace kd
