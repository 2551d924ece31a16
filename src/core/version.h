// SPDX-License-Identifier: Apache-2.0
// The project's version, as the newest entry of debian/changelog names it, and the line that
// the commands print for --version.
#pragma once

#include <string>
#include <string_view>

namespace kd {

// The version, MAJOR.MINOR.PATCH.
std::string_view version();

// "<program> <version>\n", what `<program> --version` prints on standard output.
std::string versionLine(std::string_view program);

}  // namespace kd
