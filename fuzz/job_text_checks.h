// SPDX-License-Identifier: Apache-2.0
// The shape that every PJL header and every job ticket must have, whatever the record held.
// Shared by the fuzz targets of the two builders.
#pragma once

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "core/job_ticket.h"
#include "core/options.h"
#include "core/pjl_header.h"

namespace kdfuzz {

// A text field's value as a quoted header value must carry it: up to its first NUL, without
// double quotes and control bytes.
inline std::string quotedValueOf(const char (&field)[KD_TEXT_SIZE]) {
    std::string out;
    for (std::size_t i = 0; i < KD_TEXT_SIZE && field[i] != '\0'; ++i) {
        // Unsigned, so that bytes of 128 and above, as in UTF-8 names, are not taken for control
        // bytes where char is signed.
        unsigned char c = static_cast<unsigned char>(field[i]);
        if (c == '"' || c < 32 || c == 127)
            continue;
        out += static_cast<char>(c);
    }
    return out;
}

// The lines of `text`, each without its line feed; `text` must end in a line feed.
inline std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        // At the last line feed end + 1 equals the size and the loop ends. Without one, end would
        // be npos, end + 1 would wrap to 0 and nothing would be removed; both callers check the
        // final line feed first.
        text.remove_prefix(end + 1);
    }
    return lines;
}

// Pairs the two tables by position: 'v' gives the double quote, 'x' the comma, '{' the backslash.
// `digit` is written only when the result is true.
inline bool isEscapeOfDigit(char c, char* digit) {
    static constexpr char kSent[] = "vwxy{";
    static constexpr char kDigit[] = "\"',=\\";
    const char* p = std::strchr(kSent, c);
    // strchr also finds the terminating NUL, so a NUL byte would otherwise count as a sixth
    // character.
    if (c == '\0' || p == nullptr)
        return false;
    *digit = kDigit[p - kSent];
    return true;
}

// `pjl` was built by kdMakePJL from `before`, which it turned into `after`.
inline void checkHeader(std::string_view pjl, const KD_OPTION_T& before, const KD_OPTION_T& after) {
    static constexpr std::string_view kFirst = "\x1b%-12345X@PJL JOB MODE=PRINTER";
    // substr stops at the end of a shorter text, which then compares unequal. Past this check
    // `pjl` is not empty, as back() below requires.
    KD_CHECK(pjl.substr(0, kFirst.size() + 1) == std::string(kFirst) + "\n", pjl);
    KD_CHECK(pjl.back() == '\n', pjl);
    // The search starts at 1 because the first line itself opens with the escape byte.
    KD_CHECK(pjl.find('\x1b', 1) == std::string_view::npos, pjl);
    KD_CHECK(pjl.find('\r') == std::string_view::npos, pjl);
    KD_CHECK(pjl.find('\0') == std::string_view::npos, pjl);

    // The size limit grows by one byte for each byte of the job name past 43: a name of 50 bytes
    // gives 7, so a limit of 741.
    std::size_t over = std::strlen(before.job_name) > 43 ? std::strlen(before.job_name) - 43 : 0;
    KD_CHECK(pjl.size() <= 734 + over, pjl);

    const std::string fsiz = "@PJL SET JOBATTR=\"@FSIZ=" + std::to_string(before.size) + "\"";
    int job_names = 0, user_names = 0, hold_keys = 0, sizes = 0;
    auto lines = linesOf(pjl);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        KD_CHECK(line.substr(0, 5) == "@PJL ", line);
        std::string_view value;
        // Stays null unless the line starts with one of the three commands; afterwards the pointer
        // also tells which one matched.
        int* count = nullptr;
        for (auto [command, counter] : {std::pair{std::string_view(PJLSetJobName), &job_names},
                                        std::pair{std::string_view(PJLSetUserName), &user_names},
                                        std::pair{std::string_view(PJLSetHoldKey), &hold_keys}}) {
            if (line.substr(0, command.size()) == command) {
                value = line.substr(command.size());
                count = counter;
            }
        }
        if (count == nullptr) {
            // Everything but the three quoted values is 7-bit printable text.
            for (unsigned char c : line) KD_CHECK(c >= 32 && c < 127, line);
            if (line == fsiz)
                ++sizes;
            continue;
        }
        ++*count;
        // At least two bytes, or a lone quote would pass as both the opening and the closing one.
        KD_CHECK(value.size() >= 2 && value.front() == '"' && value.back() == '"', line);
        // Bytes from 128 up may stand here, unlike in the other lines. The hold key's value gets
        // only this check; the two names are also compared with the record below.
        for (unsigned char c : value.substr(1, value.size() - 2)) {
            KD_CHECK(c != '"' && c >= 32 && c != 127, line);
        }
        std::string_view inner = value.substr(1, value.size() - 2);
        if (count == &job_names)
            KD_CHECK(inner == quotedValueOf(before.job_name), line);
        if (count == &user_names)
            KD_CHECK(inner == quotedValueOf(before.user_name), line);
    }
    KD_CHECK(lines.back() == "@PJL ENTER LANGUAGE=PDF", pjl);
    KD_CHECK(job_names == 1 && sizes == 1, pjl);
    KD_CHECK(user_names == (after.job_type != JOB_NORMAL ? 1 : 0), pjl);
    // The condition counts as 0 or 1, so a second hold key line fails as well as a missing one.
    KD_CHECK(hold_keys == (after.job_type == JOB_SECURITY && before.hold_key[0] != '\0'), pjl);

    // The record: collation only switched on, duplex only set to long-edge, and in the hold
    // key only escape characters replaced by the digits they stand for.
    KD_CHECK(after.collate == before.collate || after.collate == COLLATE_ON, "collate");
    KD_CHECK(after.duplex == before.duplex || after.duplex == DUPLEX_ON_LONG, "duplex");
    // All KD_TEXT_SIZE bytes are compared, also those behind the first NUL. `digit` is read only
    // after isEscapeOfDigit has set it.
    for (std::size_t i = 0; i < KD_TEXT_SIZE; ++i) {
        char digit;
        KD_CHECK(after.hold_key[i] == before.hold_key[i] ||
                     (isEscapeOfDigit(before.hold_key[i], &digit) && after.hold_key[i] == digit),
                 std::string_view(after.hold_key));
    }
    // The fields checked above get their old values back, and the rest of the record must then be
    // equal byte for byte, so a field added to KD_OPTION_T is covered without a change here.
    KD_OPTION_T rest = after;
    rest.collate = before.collate;
    rest.duplex = before.duplex;
    std::memcpy(rest.hold_key, before.hold_key, KD_TEXT_SIZE);
    KD_CHECK(std::memcmp(&rest, &before, sizeof rest) == 0, "a field the header may not touch");
}

inline bool isName(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
            return false;
    }
    return true;
}

// Letters, digits and hyphens only, so a value with a space, a dot or an XML entity fails.
inline bool isValueText(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-')) {
            return false;
        }
    }
    return true;
}

// `pwg` was built by kdMakePWG from `before`, which it turned into `after`.
inline void checkTicket(std::string_view pwg, const KD_OPTION_T& before, const KD_OPTION_T& after) {
    const std::string_view declaration = PWGXMLHeader;
    KD_CHECK(pwg.substr(0, declaration.size()) == declaration, pwg);
    std::string_view body = pwg.substr(declaration.size());
    KD_CHECK(!body.empty() && body.back() == '\n', pwg);

    const std::size_t copies_digits = std::to_string(before.copies).size();
    // Up to three digits of copies fit in the 1343 bytes; 1000 copies have four digits and raise
    // the limit to 1344.
    KD_CHECK(pwg.size() <= 1343 + (copies_digits > 3 ? copies_digits - 3 : 0), pwg);

    // The names of the elements not yet closed, innermost last; the views point into `pwg`.
    std::vector<std::string_view> open;
    std::vector<std::string_view> root_children;
    bool root_closed = false;
    for (std::string_view line : linesOf(body)) {
        KD_CHECK(!root_closed, pwg);  // nothing after the root's end
        std::size_t tabs = line.find_first_not_of('\t');
        KD_CHECK(tabs != std::string_view::npos && tabs <= 5, line);
        std::string_view element = line.substr(tabs);
        KD_CHECK(element.size() >= 3 && element.front() == '<' && element.back() == '>', line);
        if (element[1] == '/') {
            std::string_view name = element.substr(2, element.size() - 3);
            KD_CHECK(!open.empty() && open.back() == name, line);
            open.pop_back();
            // The element is already popped, so its end tag may be indented no deeper than the
            // element's own level.
            KD_CHECK(tabs <= open.size(), line);
            root_closed = open.empty();
            continue;
        }
        // A '>' is certain to be found, since the element ends in one. If the first is also the
        // last, after_open below is empty and the line opens an element.
        std::size_t gt = element.find('>');
        std::string_view name = element.substr(1, gt - 1);
        KD_CHECK(isName(name), line);
        KD_CHECK(tabs <= open.size(), line);
        if (open.empty()) {
            KD_CHECK(name == PWGTICKET, line);
        } else if (open.size() == 1) {
            root_children.push_back(name);
        }
        std::string_view after_open = element.substr(gt + 1);
        if (after_open.empty()) {
            open.push_back(name);
            continue;
        }
        // A value line: <Name>text</Name>.
        KD_CHECK(!open.empty(), line);
        std::string closing = "</" + std::string(name) + ">";
        // Strictly longer: the text between the tags may not be empty, and the subtraction in the
        // next line cannot wrap below zero.
        KD_CHECK(after_open.size() > closing.size() &&
                     after_open.substr(after_open.size() - closing.size()) == closing,
                 line);
        KD_CHECK(isValueText(after_open.substr(0, after_open.size() - closing.size())), line);
    }
    KD_CHECK(root_closed, pwg);
    KD_CHECK(root_children.size() == 2 && root_children[0] == PWGJobProcessing &&
                 root_children[1] == PWGDocumentProcessing,
             pwg);

    // The record: only a staple taken off and collation switched on.
    KD_CHECK(after.staple == before.staple || after.staple == STAPLE_OFF, "staple");
    KD_CHECK(after.collate == before.collate || after.collate == COLLATE_ON, "collate");
    KD_OPTION_T rest = after;
    rest.staple = before.staple;
    rest.collate = before.collate;
    KD_CHECK(std::memcmp(&rest, &before, sizeof rest) == 0, "a field the ticket may not touch");
}

}  // namespace kdfuzz
