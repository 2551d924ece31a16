// SPDX-License-Identifier: Apache-2.0
// Reading the job's options argument into name/value pairs, in time linear in its length.
//
// cupsd appends the device options that it derives from a standard attribute (finishings)
// behind the job's own options, even when the job names the same option itself, and libcups
// keeps the last value of a repeated name. The job's options are therefore read word by word,
// each word as cupsParseOptions reads it, and the first value of a name is kept: the job's own.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kd {

// One option of the job: its name as the job spelled it, and its value with quotes and
// backslash escapes removed as libcups removes them.
struct JobOption {
    std::string name;
    std::string value;

    bool operator==(const JobOption&) const = default;
};

// Splits an options argument into its words (one option each) at the places where
// cupsParseOptions ends one option: white space outside quotes, braces and backslash escapes.
// A name followed by '=' takes the value after it; a name alone is a Boolean word.
std::vector<std::string_view> optionWords(std::string_view text);

// The options that cupsParseOptions finds in `text` alone (a Boolean word "name" gives
// name=true, "noname" gives name=false; a text in braces is read without them), the last value
// of a repeated name kept under its first spelling, in the order in which they were found.
std::vector<JobOption> parseOptionText(std::string_view text);

// Compares two option names as libcups orders and matches them: byte by byte as plain chars
// (signed or unsigned as the architecture has them), with only the ASCII letters A to Z
// folded to lower case. Negative, zero or positive.
int compareOptionNames(std::string_view a, std::string_view b);

// The options of a job's options argument, in libcups' order (the order of compareOptionNames,
// that of the array that cupsParseOptions makes), each name once. The first value of a name
// that repeats, in any letter case, is kept. An argument that opens with '{' is no cupsd
// argument: it is read as one list, as libcups reads it, and the last value of a name is kept.
std::vector<JobOption> parseJobOptions(std::string_view text);

}  // namespace kd
