// SPDX-License-Identifier: Apache-2.0
// What option gathering must leave in a record, whatever the PPD and the job's options held.
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "fuzz_check.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "core/pin.h"
#include "core/pjl_header.h"
#include "core/report.h"

namespace kdfuzz {

// Gathers into a fresh record from `title`, `copies` and `options` and a PPD: the one at
// `ppd_path` (null: none), or one already open. Returns the record with Dire_Flag, or nothing
// when gathering refused the job (a passcode that cannot be sent), after checking that the
// refusal is one "ERROR: " line.
template <typename Ppd>
inline std::optional<KD_OPTION_T> gather(const std::string& title, const std::string& copies,
                                         const std::string& options, Ppd ppd) {
    const char* argv[] = {"q",    "7", "alice", title.c_str(), copies.c_str(), options.c_str(),
                          nullptr};
    KD_OPTION_T rec = printOptionDefault;
    Dire_Flag = -1;
    std::string told;
    try {
        if constexpr (std::is_same_v<Ppd, const char*>) {
            told = kd::fillPrintOptions(6, argv, ppd, rec);
        } else {
            told = kd::fillPrintOptionsWithPpd(6, argv, ppd, rec);
        }
    } catch (const kd::JobError& e) {
        const std::string_view message = e.what();
        KD_CHECK(message.substr(0, 7) == "ERROR: ", message);
        KD_CHECK(message.find('\n') == message.size() - 1, message);
        return std::nullopt;
    }
    // What gave way to a conflicting choice is told in at most one "WARNING: " line.
    KD_CHECK(told.empty() || (told.substr(0, 9) == "WARNING: " &&
                              told.find('\n') == told.size() - 1),
             told);
    return rec;
}

// The job name that gathering made from the title `title` (a C string, as argv gives it).
inline void checkJobName(std::string_view name, std::string_view title) {
    constexpr std::size_t kLimit = 43;
    auto continues = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    KD_CHECK(title.substr(0, name.size()) == name, title);
    if (title.size() <= kLimit) {
        KD_CHECK(name.size() == title.size(), title);
        return;
    }
    if (name.size() == kLimit) {
        // Cut at the limit: the byte after it begins a character, or no lead byte of a longer
        // sequence stands in the last three kept with only continuation bytes after it.
        if (!continues(title[kLimit]))
            return;
        std::size_t lead = kLimit;
        while (lead > kLimit - 3 && continues(title[lead - 1])) --lead;
        if (lead == kLimit - 3 && continues(title[lead - 1]))
            return;  // no lead byte within reach: not UTF-8 here
        const auto c = static_cast<unsigned char>(title[lead - 1]);
        const std::size_t length = c >= 0xF0 && c <= 0xF4 ? 4
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xC2 && c <= 0xDF ? 2
                                                            : 1;
        KD_CHECK(length <= kLimit - (lead - 1), title);
        return;
    }
    // Cut earlier: at a lead byte whose sequence the limit would have split.
    KD_CHECK(name.size() >= kLimit - 3 && name.size() < kLimit, title);
    for (std::size_t i = name.size() + 1; i <= kLimit; ++i) KD_CHECK(continues(title[i]), title);
    KD_CHECK(!continues(title[name.size()]), title);
}

// Checks a record that gather() made from `title`, `copies` and `options`.
inline void checkGathered(const KD_OPTION_T& rec, const std::string& title,
                          const std::string& copies, const std::string& options) {
    // Every enumerated field is a row of its table, so the builders may index with it.
    for (const KD_PPD_OPT_LIST& row : option_list) {
        if (row.mode == KD_MODE_CHOICE) {
            int v = rec.*row.p_value;
            KD_CHECK(v >= 0 && v < row.num_options, row.ppd_key);
        }
    }
    KD_CHECK(rec.collate == COLLATE_OFF || rec.collate == COLLATE_ON, options);
    KD_CHECK(rec.resolution == (rec.print_mode == PM_QUALITY2 ? 1200 : 600), options);
    KD_CHECK(rec.copies >= 1 && rec.copies <= 999, copies);
    KD_CHECK(Dire_Flag == (options.find("nolandscape") != std::string::npos ? 1 : 0), options);

    // Text fields end within their 128 bytes; the name is the title's first 43 bytes, or fewer
    // where the 44th byte continues a UTF-8 character that began in the last three kept: then
    // the name ends before that character's lead byte.
    for (const char* field : {rec.job_name, rec.hold_key, rec.user_name, rec.bn_user}) {
        KD_CHECK(std::memchr(field, '\0', KD_TEXT_SIZE) != nullptr, "a text field without NUL");
    }
    checkJobName(rec.job_name, title.c_str());

    // A secure job that gathering let through holds a key of 1 to 24 digits, every byte of it.
    if (rec.job_type == JOB_SECURITY) {
        char field[KD_TEXT_SIZE];
        std::memcpy(field, rec.hold_key, sizeof field);
        KD_CHECK(kd::isUsablePin(holdKeyBytes(field)), options);
    }

    // Fields that gathering never sets keep their defaults.
    KD_CHECK(rec.size == printOptionDefault.size, "size");
    KD_CHECK(rec.banner == printOptionDefault.banner, "banner");
    KD_CHECK(std::memcmp(rec.bn_user, printOptionDefault.bn_user, KD_TEXT_SIZE) == 0, "bn_user");
}

// Gathers from `title`, `copies` and `options` and the PPD at `ppd_path` (null: none), and
// checks the record.
inline void gatherAndCheck(const std::string& title, const std::string& copies,
                           const std::string& options, const char* ppd_path) {
    if (const auto rec = gather(title, copies, options, ppd_path))
        checkGathered(*rec, title, copies, options);
}

}  // namespace kdfuzz
