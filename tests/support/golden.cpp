// SPDX-License-Identifier: Apache-2.0
#include "golden.h"

#include <algorithm>

#include "job_parts.h"

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

namespace kdtest {

::testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual) {
    if (expected == actual) return ::testing::AssertionSuccess();
    // If one text is a prefix of the other, the scan stops at the shorter length: "abc" against
    // "abcd" differs at offset 3.
    std::size_t at = 0;
    while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
    // Subtracting only above 40 keeps the unsigned offset from wrapping. A difference at 100 shows
    // bytes 60 to 179; one at 10 shows the start. The offset never passes the end of either text,
    // so substr cannot throw.
    std::size_t from = at > 40 ? at - 40 : 0;
    return ::testing::AssertionFailure()
           << "expected " << expected.size() << " bytes, got " << actual.size()
           << "; first difference at offset " << at << "\n--- expected from offset " << from
           << ":\n" << visible(expected.substr(from, 120)) << "\n--- actual from offset " << from
           << ":\n" << visible(actual.substr(from, 120));
}

std::string goldenFile(const std::string& name) {
    auto text = readFile(std::string(KD_SOURCE_DIR) + "/tests/golden/" + name);
    // This failure is not fatal: the calling test goes on with an empty string.
    if (!text) ADD_FAILURE() << "cannot read golden file " << name;
    return text.value_or("");
}

std::string dataPath(const std::string& name) {
    return std::string(KD_SOURCE_DIR) + "/tests/data/" + name;
}

}  // namespace kdtest
