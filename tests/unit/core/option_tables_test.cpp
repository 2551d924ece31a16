// SPDX-License-Identifier: Apache-2.0
// The option record's defaults and the shape of the choice tables and bindings.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "core/options.h"

namespace {

struct TableCase {
    const char* name;
    LPKD_PPD_OPT_CHOICE rows;
    std::size_t count;
    std::size_t expected_count;
};

#define TABLE(t, n) TableCase{#t, t, std::size(t), n}
const TableCase kTables[] = {
    TABLE(paper_size_list, 8),      TABLE(layout_list, 5),       TABLE(print_mode_list, 3),
    TABLE(duplex_list, 3),          TABLE(binding_list, 3),      TABLE(media_type_list, 5),
    TABLE(input_slot_list, 6),      TABLE(color_mode_list, 2),   TABLE(collate_list, 2),
    TABLE(job_type_list, 3),        TABLE(staple_list, 9),       TABLE(punch_list, 5),
    TABLE(punch_holes_list, 3),     TABLE(coverfront_list, 7),   TABLE(coverback_list, 7),
    TABLE(jog_list, 3),             TABLE(image_conversion_list, 2),
    TABLE(emitpagesizecommand_list, 2), TABLE(landscape_list, 2), TABLE(signature_list, 6),
    TABLE(sigvol_list, 26),         TABLE(banner_list, 2),
};
#undef TABLE

TEST(OptionTables, EveryTableHasItsRowsInPlaceWithTextsAndDistinctKeys) {
    ASSERT_EQ(std::size(kTables), 22u);
    for (const auto& t : kTables) {
        SCOPED_TRACE(t.name);
        EXPECT_EQ(t.count, t.expected_count);
        std::set<std::string_view> keys;
        for (std::size_t i = 0; i < t.count; ++i) {
            EXPECT_EQ(t.rows[i].num, static_cast<int>(i));
            ASSERT_NE(t.rows[i].key, nullptr);
            ASSERT_NE(t.rows[i].pjl, nullptr);
            ASSERT_NE(t.rows[i].pjt, nullptr);
            // Gathering matches a choice by its key, so a key may stand in one row only.
            if (*t.rows[i].key) {
                EXPECT_TRUE(keys.insert(t.rows[i].key).second) << t.rows[i].key;
            }
        }
    }
}

TEST(OptionTables, SheetCountsAreTheirOwnValues) {
    EXPECT_STREQ(sigvol_list[0].key, "None");
    EXPECT_STREQ(sigvol_list[1].key, "1Sheet");
    for (int n = 2; n <= 25; ++n) {
        EXPECT_EQ(std::string(sigvol_list[n].key), std::to_string(n) + "Sheets");
    }
}

TEST(OptionTables, TraysOfCoversAndInputSlotShareTheirTicketNames) {
    EXPECT_STREQ(input_slot_list[TRAY_5].pjt, "ManualTray");
    EXPECT_STREQ(coverfront_list[COVERFRONT_TRAY_5].key, "MSI");
    EXPECT_STREQ(coverfront_list[COVERFRONT_TRAY_5].pjt, "ManualTray");
    EXPECT_STREQ(input_slot_list[TRAY_AUTO].pjt, "AutoSelect");
    EXPECT_STREQ(coverfront_list[COVERFRONT_TRAY_AUTO].pjt, "AutoSelect");
    for (std::size_t i = 0; i < std::size(coverfront_list); ++i) {
        EXPECT_STREQ(coverfront_list[i].key, coverback_list[i].key);
        EXPECT_STREQ(coverfront_list[i].pjl, coverback_list[i].pjl);
        EXPECT_STREQ(coverfront_list[i].pjt, coverback_list[i].pjt);
    }
    EXPECT_STREQ(landscape_list[LANDSCAPE_CROSS].key, "nolandscape");
}

TEST(OptionTables, DefaultRecord) {
    const KD_OPTION_T& d = printOptionDefault;
    const struct {
        const char* field;
        int actual, expected;
    } ints[] = {
        {"size", static_cast<int>(d.size), 0},
        {"paper", d.paper, PAPER_A4},
        {"layout", d.layout, LOUT_LEFTUP},
        {"print_mode", d.print_mode, PM_STANDARD},
        {"resolution", d.resolution, 600},
        {"duplex", d.duplex, DUPLEX_OFF},
        {"media_type", d.media_type, MEDIA_NORMAL},
        {"input_slot", d.input_slot, TRAY_AUTO},
        {"color_mode", d.color_mode, COLOR_AUTO},
        {"copies", d.copies, 1},
        {"collate", d.collate, COLLATE_OFF},
        {"job_type", d.job_type, JOB_NORMAL},
        {"staple", d.staple, STAPLE_OFF},
        {"punch", d.punch, PUNCH_OFF},
        {"punch_holes", d.punch_holes, PUNCH_2HOLES},
        {"banner", d.banner, BANNER_OFF},
        {"signature", d.signature, SIGNATURE_LEFT},
        {"sigvol", d.sigvol, SIGVOL_OFF},
        {"coverfront", d.coverfront, COVERFRONT_NO},
        {"coverback", d.coverback, COVERBACK_NO},
        {"jog", d.jog, OFFSET_NO},
        {"emitpagesizecommand", d.emitpagesizecommand, EMITPAGESIZECOMMAND_OFF},
    };
    for (const auto& f : ints) EXPECT_EQ(f.actual, f.expected) << f.field;

    // Text fields hold their text and zeros behind it.
    const struct {
        const char* field;
        const char (&text)[KD_TEXT_SIZE];
        std::string_view expected;
    } texts[] = {{"job_name", d.job_name, "(unknown)"},
                 {"hold_key", d.hold_key, ""},
                 {"user_name", d.user_name, "(unknown)"},
                 {"bn_user", d.bn_user, "(unknown)"}};
    for (const auto& f : texts) {
        SCOPED_TRACE(f.field);
        EXPECT_EQ(std::string_view(f.text), f.expected);
        for (std::size_t i = f.expected.size(); i < KD_TEXT_SIZE; ++i) ASSERT_EQ(f.text[i], 0);
    }
}

TEST(OptionTables, BindingsFillTheirOwnFieldFromTheRightTable) {
    const struct {
        const char* key;
        LPKD_PPD_OPT_CHOICE table;
        std::size_t rows;
        int KD_OPTION_T::*field;
    } expected[] = {
        {"PageSize", paper_size_list, 8, &KD_OPTION_T::paper},
        {"KDLayout", layout_list, 5, &KD_OPTION_T::layout},
        {"KDOutputMode", print_mode_list, 3, &KD_OPTION_T::print_mode},
        {"Duplex", duplex_list, 3, &KD_OPTION_T::duplex},
        {"KDMediaType", media_type_list, 5, &KD_OPTION_T::media_type},
        {"InputSlot", input_slot_list, 6, &KD_OPTION_T::input_slot},
        {"KDColorMode", color_mode_list, 2, &KD_OPTION_T::color_mode},
        {"KDCollate", collate_list, 2, &KD_OPTION_T::collate},
        {"KDStaple", staple_list, 9, &KD_OPTION_T::staple},
        {"KDPunch", punch_list, 5, &KD_OPTION_T::punch},
        {"KDNumPunchHoles", punch_holes_list, 3, &KD_OPTION_T::punch_holes},
        {"KDJobType", job_type_list, 3, &KD_OPTION_T::job_type},
        {"KDSigNature", signature_list, 6, &KD_OPTION_T::signature},
        {"KDSigVol", sigvol_list, 26, &KD_OPTION_T::sigvol},
        {"KDIntCoverSheet", coverfront_list, 7, &KD_OPTION_T::coverfront},
        {"KDIntBackCoverSheet", coverback_list, 7, &KD_OPTION_T::coverback},
        {"Jog", jog_list, 3, &KD_OPTION_T::jog},
        {"KDEmitPageSizeCommand", emitpagesizecommand_list, 2, &KD_OPTION_T::emitpagesizecommand},
    };
    ASSERT_EQ(std::size(option_list), std::size(expected) + 2);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& row = option_list[i];
        SCOPED_TRACE(expected[i].key);
        EXPECT_STREQ(row.ppd_key, expected[i].key);
        EXPECT_EQ(row.mode, KD_MODE_CHOICE);
        EXPECT_EQ(row.ppd_options, expected[i].table);
        EXPECT_EQ(row.num_options, static_cast<int>(expected[i].rows));
        EXPECT_EQ(row.p_value, expected[i].field);
        EXPECT_EQ(row.p_text, nullptr);
    }
    const auto& hold = option_list[18];
    const auto& user = option_list[19];
    EXPECT_STREQ(hold.ppd_key, "KDHoldKey");
    EXPECT_STREQ(user.ppd_key, "KDUserName");
    for (const auto* row : {&hold, &user}) {
        EXPECT_EQ(row->mode, KD_MODE_TEXT);
        EXPECT_EQ(row->ppd_options, nullptr);
        EXPECT_EQ(row->num_options, 0);
        EXPECT_EQ(row->p_value, nullptr);
    }
    EXPECT_TRUE(hold.p_text == &KD_OPTION_T::hold_key);
    EXPECT_TRUE(user.p_text == &KD_OPTION_T::user_name);
}

}  // namespace
