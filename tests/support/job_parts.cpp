// SPDX-License-Identifier: Apache-2.0
#include "job_parts.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

namespace kdtest {

namespace {
constexpr std::string_view kHeaderEnd = "@PJL ENTER LANGUAGE=PDF\n";
constexpr std::string_view kTicketStart = "<?xml";
constexpr std::string_view kTicketEnd = "</PwgPrintJobTicket>\n";
constexpr std::string_view kTrailer = "\x1b%-12345X@PJL EOJ\n";
constexpr std::string_view kFsiz = "@PJL SET JOBATTR=\"@FSIZ=";

bool fail(std::string* why, const char* reason) {
    if (why) *why = reason;
    return false;
}
}  // namespace

std::optional<JobParts> splitJob(std::string_view job, std::string* why) {
    JobParts parts;
    // The first match ends the header, so the same text inside the document does no harm.
    auto h = job.find(kHeaderEnd);
    if (h == std::string_view::npos) {
        fail(why, "no end of the PJL header");
        return std::nullopt;
    }
    // The pieces are views into the caller's buffer and hold only as long as it does.
    parts.header = job.substr(0, h + kHeaderEnd.size());
    std::string_view rest = job.substr(parts.header.size());
    // A ticket counts only when it follows the header directly; otherwise these bytes stay part of
    // the document.
    if (rest.substr(0, kTicketStart.size()) == kTicketStart) {
        auto t = rest.find(kTicketEnd);
        if (t == std::string_view::npos) {
            fail(why, "a job ticket without its end");
            return std::nullopt;
        }
        parts.ticket = rest.substr(0, t + kTicketEnd.size());
        rest = rest.substr(parts.ticket.size());
    }
    // Checked before the subtraction below, which would wrap on a shorter rest.
    if (rest.size() < kTrailer.size()) {
        fail(why, "too short for the trailer");
        return std::nullopt;
    }
    // Taken from the end rather than searched for, so a copy of the trailer within the document
    // remains document bytes.
    parts.trailer = rest.substr(rest.size() - kTrailer.size());
    if (parts.trailer != kTrailer) {
        fail(why, "the job does not end in the PJL end of job");
        return std::nullopt;
    }
    parts.document = rest.substr(0, rest.size() - kTrailer.size());

    auto f = parts.header.find(kFsiz);
    if (f != std::string_view::npos) {
        std::uint64_t n = 0;
        // Tells an announced 0 from a field without digits, which leaves fsiz unset.
        bool any = false;
        for (auto i = f + kFsiz.size(); i < parts.header.size(); ++i) {
            char c = parts.header[i];
            if (c < '0' || c > '9') break;
            // For "120" followed by a quote, n goes 1, 12, 120 and the quote ends the loop.
            n = n * 10 + static_cast<std::uint64_t>(c - '0');
            any = true;
        }
        if (any) parts.fsiz = n;
    }
    return parts;
}

std::string visible(std::string_view text) {
    std::string out;
    // As unsigned char, bytes from 128 up pass through unchanged; as a signed char they would be
    // negative and be taken for control bytes.
    for (unsigned char c : text) {
        if (c == 27) {
            out += "\\e";
        } else if ((c < 32 && c != '\n' && c != '\t') || c == 127) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::optional<std::string> readFile(const std::string& path) {
    if (path == "-") {
        std::ostringstream s;
        // Empty input sets the failbit of the string stream, yet str() still returns an empty
        // string, so it does not count as unreadable.
        s << std::cin.rdbuf();
        return s.str();
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace kdtest
