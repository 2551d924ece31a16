// SPDX-License-Identifier: Apache-2.0
// Reading the job's options argument: what libcups would make of each word, the first value of
// a name kept, libcups' order; and the same result as reading every word through libcups on
// its own, which is how gathering read the options before it read them in linear time.
#include "core/job_options.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "job_options_reference.h"

namespace {

using kd::JobOption;
using Options = std::vector<JobOption>;

std::string show(const Options& options) {
    std::string s;
    for (const JobOption& o : options) s += "[" + o.name + "]=[" + o.value + "] ";
    return s;
}

TEST(JobOptions, WordsAsLibcupsReadsThemFirstValueWinsInLibcupsOrder) {
    const struct {
        const char* name;
        std::string text;
        Options want;
    } cases[] = {
        {"empty", "", {}},
        {"only blanks", " \t\n ", {}},
        // libcups compares plain chars: a byte above 127 sorts first where char is signed
        // (x86), last where it is unsigned (arm64, s390x).
        {"sorted without regard to case, bytes above 127 where this platform's char puts them",
         "b=1 \xe9=2 a=3 Z=5 _=6",
         std::numeric_limits<char>::is_signed
             ? Options{{"\xe9", "2"}, {"_", "6"}, {"a", "3"}, {"b", "1"}, {"Z", "5"}}
             : Options{{"_", "6"}, {"a", "3"}, {"b", "1"}, {"Z", "5"}, {"\xe9", "2"}}},
        {"the first value of a name wins, in any letter case, under its first spelling",
         "KDStaple=None finishings=20 kdstaple=UpperLeftSinglePort KDSTAPLE=x",
         {{"finishings", "20"}, {"KDStaple", "None"}}},
        {"Boolean words",
         "collate nocollate NODuplex no",
         {{"collate", "true"}, {"Duplex", "false"}}},
        {"quotes, escapes and collections",
         "a='x y' b=\"q\\\"r\" c={x {y} \\}} d=e\\ f g=1,2",
         {{"a", "x y"}, {"b", "q\"r"}, {"c", "{x {y} }}"}, {"d", "e f"}, {"g", "1,2"}}},
        {"an unterminated quote takes the rest", "a=\"open b=2", {{"a", "open b=2"}}},
        {"empty values and '=' in a value", "x==1 y= z", {{"x", "=1"}, {"y", ""}, {"z", "true"}}},
        {"an empty name ends the list", "a=1 =b c=2", {{"a", "1"}}},
        {"a word in braces is read without them",
         "x=0 {a=1} {b}",
         {{"a", "1"}, {"b", "true"}, {"x", "0"}}},
        {"a whole list in braces: the last value wins", "{a=1 A=2 b=3}", {{"a", "2"}, {"b", "3"}}},
        {"a list that opens with a brace after blanks keeps it", "  {a=1}", {{"{a", "1}"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Options got = kd::parseJobOptions(c.text);
        EXPECT_EQ(show(got), show(c.want));
        EXPECT_EQ(show(got), show(kdfuzz::referenceJobOptions(c.text)));
    }
}

// Many options, with repeats in other letter cases, against the word-by-word reading.
TEST(JobOptions, ManyOptionsAsReadWordByWord) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += (i % 3 == 0 ? "Opt" : "opt") + std::to_string(i % 1000) + "=v" + std::to_string(i) +
                (i % 7 == 0 ? " nob" + std::to_string(i % 50) : "") + " ";
    }
    const Options got = kd::parseJobOptions(text);
    EXPECT_EQ(got.size(), 1050u);
    EXPECT_TRUE(got == kdfuzz::referenceJobOptions(text));
}

}  // namespace
