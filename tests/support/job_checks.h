// SPDX-License-Identifier: Apache-2.0
// Checks of a whole run's outcome shared by the whole-program tests: a complete, correct job,
// or a clean failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "run_program.h"

namespace kdtest {

// The 18 bytes that end every job.
inline constexpr std::string_view kTrailer = "\x1b%-12345X@PJL EOJ\n";

// Arguments as cupsd passes them to a later filter of a chain (no file argument).
std::vector<std::string> filterArgs();

// `n` bytes from a fixed pseudo-random sequence.
std::string someBytes(std::size_t n, unsigned seed);

// One line of a message as the programs send it to the scheduler, in one write: a line feed,
// the line, a line feed.
inline std::string sentLine(std::string_view line) {
    return "\n" + std::string(line) + "\n";
}

// A successful run whose job carries a ticket and exactly `document`, announced with its size.
void expectJob(const RunResult& r, std::string_view document);

// A clean failure: status 254, exactly one line of standard error that begins with "ERROR: "
// and it begins with `message_start`, and nothing on standard output that could pass for a complete
// job.
void expectFailure(const RunResult& r, std::string_view message_start);

}  // namespace kdtest
