// SPDX-License-Identifier: Apache-2.0
// Golden-bytes comparison for gtest: on a mismatch it reports both lengths, the first
// differing offset and the text around it with ESC and control bytes made visible.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kdtest {

::testing::AssertionResult sameBytes(std::string_view expected, std::string_view actual);

// The contents of tests/golden/<name>; fails the calling test when it cannot be read.
std::string goldenFile(const std::string& name);

// The path of tests/data/<name>.
std::string dataPath(const std::string& name);

}  // namespace kdtest

#define EXPECT_SAME_BYTES(expected, actual) EXPECT_TRUE(::kdtest::sameBytes((expected), (actual)))
