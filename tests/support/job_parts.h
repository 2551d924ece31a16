// SPDX-License-Identifier: Apache-2.0
// Splits a printer-ready job into its four pieces, for tests and for kdjobview.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kdtest {

struct JobParts {
    std::string_view header;    // from the UEL up to and including "@PJL ENTER LANGUAGE=PDF\n"
    std::string_view ticket;    // the XML job ticket, empty when the job has none
    std::string_view document;  // the document's bytes
    std::string_view trailer;   // the last 18 bytes
    std::optional<std::uint64_t> fsiz;  // the byte count the header announces
};

// Returns the pieces of `job`, or nullopt with a reason in `why` when it is not shaped as a
// job: no header end, a ticket without its end, fewer than 18 bytes after them, or a trailer
// that is not the PJL end of job.
std::optional<JobParts> splitJob(std::string_view job, std::string* why = nullptr);

// `text` with ESC shown as "\e" and other control bytes but tab and line feed as "\xNN".
std::string visible(std::string_view text);

// Reads a whole file (or standard input for "-"); nullopt when it cannot be read.
std::optional<std::string> readFile(const std::string& path);

}  // namespace kdtest
