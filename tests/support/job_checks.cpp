// SPDX-License-Identifier: Apache-2.0
#include "job_checks.h"

#include <algorithm>
#include <random>

#include "golden.h"
#include "job_parts.h"

namespace kdtest {

std::vector<std::string> filterArgs() {
    return {"q", "7", "alice", "report", "1", ""};
}

std::string someBytes(std::size_t n, unsigned seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing test sees the same
    // bytes on a rerun.
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

void expectJob(const RunResult& r, std::string_view document) {
    // A failed ASSERT returns from this helper only; the calling test continues after it.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    auto parts = splitJob(r.out, &why);
    ASSERT_TRUE(parts) << why;
    EXPECT_EQ(r.out.substr(0, 9), "\x1b%-12345X");
    EXPECT_EQ(parts->trailer, kTrailer);
    EXPECT_FALSE(parts->ticket.empty());
    EXPECT_TRUE(sameBytes(document, parts->document));
    // Has to be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(parts->fsiz);
    EXPECT_EQ(*parts->fsiz, document.size());
}

void expectFailure(const RunResult& r, std::string_view message_start) {
    EXPECT_EQ(r.status, 254) << "signal " << r.signal << ": " << r.err;
    // cupsd takes every line of standard error that begins with "ERROR: " for an error
    // message; a converter's own chatter may stand around it in other lines.
    std::vector<std::string_view> errors;
    std::string_view rest = r.err;
    while (!rest.empty()) {
        // Without a line feed, find gives npos and the line is all that is left.
        std::string_view line = rest.substr(0, rest.find('\n'));
        if (line.substr(0, 7) == "ERROR: ")
            errors.push_back(line);
        // The extra 1 drops the line feed, so even an empty line makes progress; min covers a last
        // line that has none.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    }
    // Fatal, so that errors[0] below exists.
    ASSERT_EQ(errors.size(), 1u) << r.err;
    EXPECT_EQ(errors[0].substr(0, message_start.size()), message_start) << r.err;
    EXPECT_FALSE(splitJob(r.out)) << "a complete job on standard output";
}

}  // namespace kdtest
