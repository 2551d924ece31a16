// SPDX-License-Identifier: Apache-2.0
// The PJL job header: its bytes for every shape of record, and the settings it adjusts in the
// record for the job ticket.
#include "core/pjl_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "golden.h"
#include "core/options.h"

namespace {

// Takes the array by reference, so only a field of exactly KD_TEXT_SIZE bytes compiles, and the
// strict bound leaves room for the closing zero. Clearing the whole field first removes what the
// default or an earlier call left behind the new text.
void setText(char (&field)[KD_TEXT_SIZE], const std::string& text) {
    // A fatal failure returns from this helper alone: the field keeps its old text and the calling
    // test goes on. The macro also needs the function to return void.
    ASSERT_LT(text.size(), KD_TEXT_SIZE);
    std::memset(field, 0, KD_TEXT_SIZE);
    std::memcpy(field, text.data(), text.size());
}

// The record as option gathering leaves it for a six-byte title and a six-digit document.
KD_OPTION_T baseRecord() {
    KD_OPTION_T opt = printOptionDefault;
    // Title and size are part of the golden bytes and of the 350 counted in
    // DefaultAndLongestSizes, so changing either one means new goldens.
    setText(opt.job_name, "report");
    opt.size = 123456;
    return opt;
}

// Takes the record by non-const reference because the builder writes to it; RecordAdjustments
// inspects the same record after this call. The string starts non-empty so that a builder that
// appended instead of replacing would fail the golden comparison.
std::string header(KD_OPTION_T& opt) {
    std::string pjl = "stale text that must go";
    EXPECT_EQ(kdMakePJL(pjl, &opt), 0);
    return pjl;
}

// One row of the golden table: setup changes a fresh base record, and golden names a file under
// pjl/. Rows that share a file thereby state that their records give identical headers.
struct HeaderCase {
    const char* name;
    std::function<void(KD_OPTION_T&)> setup;
    const char* golden;
};

const HeaderCase kHeaderCases[] = {
    {"default record", [](KD_OPTION_T&) {}, "default.pjl"},
    {"normal job ignores hold key and user name",
     [](KD_OPTION_T& o) {
         setText(o.hold_key, "0etOA");
         setText(o.user_name, "alice");
     },
     "default.pjl"},
    {"fields the header does not carry",
     [](KD_OPTION_T& o) {
         // Sharing default.pjl is the check here: a builder that began to write one of these
         // values into the header would no longer match.
         o.paper = PAPER_LEDGER;
         o.print_mode = PM_SPEED;
         o.resolution = 1200;
         o.duplex = DUPLEX_ON_SHORT;
         o.media_type = MEDIA_THICK;
         o.input_slot = TRAY_5;
         o.copies = 999;
         o.collate = COLLATE_ON;
         o.punch_holes = PUNCH_4HOLES;
         o.banner = BANNER_ON;
         o.signature = SIGNATURE_RIGHT_FOLD;
         o.sigvol = SIGVOL_25;
         o.coverfront = COVERFRONT_TRAY_AUTO;
         o.coverback = COVERBACK_TRAY_1;
         o.jog = OFFSET_JOB;
         o.emitpagesizecommand = EMITPAGESIZECOMMAND_ON;
         setText(o.bn_user, "bob");
     },
     "default.pjl"},
    {"values outside their tables fall back to the defaults' rows",
     [](KD_OPTION_T& o) {
         o.color_mode = 2;
         o.layout = -1;
         o.job_type = 99;
     },
     "default.pjl"},
    {"auto layout in grey",
     [](KD_OPTION_T& o) {
         o.layout = LOUT_AUTO;
         o.color_mode = COLOR_GRAY;
     },
     "auto-gray.pjl"},
    {"booklet", [](KD_OPTION_T& o) { o.layout = LOUT_BOOKLET; }, "no-scaling-line.pjl"},
    {"4-up without finishing", [](KD_OPTION_T& o) { o.layout = LOUT_N4; }, "no-scaling-line.pjl"},
    {"2-up stapled",
     [](KD_OPTION_T& o) {
         // Shares its golden with the punched 4-up row below, so these bytes depend neither on the
         // number of pages per sheet nor on which finishing was chosen.
         o.layout = LOUT_N2;
         o.staple = STAPLE_TOPLEFT;
     },
     "nup-finished.pjl"},
    {"4-up punched",
     [](KD_OPTION_T& o) {
         o.layout = LOUT_N4;
         o.punch = PUNCH_LEFT;
     },
     "nup-finished.pjl"},
    {"one-up stapled", [](KD_OPTION_T& o) { o.staple = STAPLE_BOTTOMDUAL; }, "oneup-finished.pjl"},
    {"one-up punched", [](KD_OPTION_T& o) { o.punch = PUNCH_TOP; }, "oneup-finished.pjl"},
    {"sample job with a hold key",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SAMPLE;
         setText(o.hold_key, "0etOA");
         setText(o.user_name, "alice");
     },
     "sample.pjl"},
    {"secure job, 24-byte key with escapes",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         setText(o.hold_key, "0JPyy1c70M3&tDV@q9._B4u!oCM[j*");
         setText(o.user_name, "alice");
     },
     "secure-key.pjl"},
    {"secure job without key, default user name", [](KD_OPTION_T& o) { o.job_type = JOB_SECURITY; },
     "secure-no-key.pjl"},
    {"secure job, key of one digit",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         // Expects the same bytes as the key with a zero first byte in the next row.
         setText(o.hold_key, "5");
         setText(o.user_name, "alice");
     },
     "secure-empty-key.pjl"},
    {"secure job, key with a zero first byte",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         setText(o.hold_key, "!!!!!");
         setText(o.user_name, "alice");
     },
     "secure-empty-key.pjl"},
    {"secure job, key with a zero byte inside",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         setText(o.hold_key, "@:B4HAx");  // "ab\0cd"
         setText(o.user_name, "alice");
     },
     "secure-key-cut-at-zero.pjl"},
    {"secure job, undecodable key",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         // RecordAdjustments uses this same key to check what remains in the record; this row
         // checks only the header.
         setText(o.hold_key, "12v4z5x");
         setText(o.user_name, "alice");
     },
     "secure-undecodable.pjl"},
    {"quotes and control bytes in every quoted value",
     [](KD_OPTION_T& o) {
         o.job_type = JOB_SECURITY;
         setText(o.hold_key, "k\"\n\x1b@PJL");
         // Copied raw, the quote would end the value and the line break would let the rest stand
         // as a PJL command of its own.
         setText(o.user_name, "u\"\r\n@PJL SET X=1");
         // The literal is split because a hex escape takes in every hex digit after it: "\x1b"
         // followed directly by "e" would be read as one escape, \x1be. The same holds for "\x7f"
         // before "f".
         setText(o.job_name,
                 "a\"b\nc\rd\x1b"
                 "e\x7f"
                 "f\xc3\xa9");
     },
     "hostile.pjl"},
    {"empty document", [](KD_OPTION_T& o) { o.size = 0; }, "size-0.pjl"},
    {"largest size", [](KD_OPTION_T& o) { o.size = 4294967295u; }, "size-max.pjl"},
    {"longest header",
     [](KD_OPTION_T& o) {
         o.layout = LOUT_AUTO;
         o.color_mode = COLOR_GRAY;
         o.job_type = JOB_SECURITY;
         // The leading z cannot be decoded, so the key takes the path of undecodable text, and 1 +
         // 126 characters make it as long as the 127-byte user name.
         setText(o.hold_key, "z" + std::string(126, 'A'));
         setText(o.user_name, std::string(127, 'U'));
         setText(o.job_name, std::string(43, 'J'));
         o.size = 4294967295u;
     },
     "longest.pjl"},
};

TEST(PjlHeader, GoldenHeaders) {
    for (const auto& c : kHeaderCases) {
        SCOPED_TRACE(c.name);
        // Each row needs its own record, since building a header may change collation, duplex and
        // the hold key.
        KD_OPTION_T opt = baseRecord();
        c.setup(opt);
        EXPECT_SAME_BYTES(kdtest::goldenFile(std::string("pjl/") + c.golden), header(opt));
    }
}

TEST(PjlHeader, DefaultAndLongestSizes) {
    KD_OPTION_T opt = baseRecord();
    std::string pjl = header(opt);
    EXPECT_EQ(pjl.size(), 350u);
    EXPECT_EQ(std::count(pjl.begin(), pjl.end(), '\n'), 13);
    EXPECT_EQ(pjl.find('\r'), std::string::npos);
    // Measures the stored file, not a built header; the "longest header" row of GoldenHeaders ties
    // the two together.
    EXPECT_EQ(kdtest::goldenFile("pjl/longest.pjl").size(), 734u);
}

// Step by step, what the builder leaves in the record: collation and duplex for the ticket,
// and the hold key with its escapes replaced once it was decoded. Nothing else changes.
TEST(PjlHeader, RecordAdjustments) {
    // The last three members are the values expected in the record after the header was built, not
    // inputs.
    struct Case {
        const char* name;
        std::function<void(KD_OPTION_T&)> setup;
        int collate;
        int duplex;
        const char* hold_key;
    };
    const Case cases[] = {
        {"default", [](KD_OPTION_T&) {}, COLLATE_OFF, DUPLEX_OFF, ""},
        {"sample job collates",
         [](KD_OPTION_T& o) {
             o.job_type = JOB_SAMPLE;
             setText(o.hold_key, "vAAAA");  // not decoded, so not rewritten
         },
         COLLATE_ON, DUPLEX_OFF, "vAAAA"},
        {"2-up stapled collates",
         [](KD_OPTION_T& o) {
             // Collation needs both conditions: the rows below show that 4-up with punching alone
             // and one-up with a staple leave it off.
             o.layout = LOUT_N2;
             o.staple = STAPLE_LEFTDUAL;
             o.duplex = DUPLEX_ON_SHORT;
         },
         COLLATE_ON, DUPLEX_ON_SHORT, ""},
        {"4-up stapled collates",
         [](KD_OPTION_T& o) {
             o.layout = LOUT_N4;
             o.staple = STAPLE_TOPRIGHT;
         },
         COLLATE_ON, DUPLEX_OFF, ""},
        {"4-up punched only",
         [](KD_OPTION_T& o) {
             o.layout = LOUT_N4;
             o.punch = PUNCH_RIGHT;
         },
         COLLATE_OFF, DUPLEX_OFF, ""},
        {"one-up stapled", [](KD_OPTION_T& o) { o.staple = STAPLE_TOPLEFT; }, COLLATE_OFF,
         DUPLEX_OFF, ""},
        {"booklet is long-edge duplex",
         [](KD_OPTION_T& o) {
             // Booklet overrides the requested short edge, and unlike 2-up or 4-up it does not
             // turn collation on when stapled.
             o.layout = LOUT_BOOKLET;
             o.duplex = DUPLEX_ON_SHORT;
             o.staple = STAPLE_TOPLEFT;
         },
         COLLATE_OFF, DUPLEX_ON_LONG, ""},
        {"collation already on stays on", [](KD_OPTION_T& o) { o.collate = COLLATE_ON; },
         COLLATE_ON, DUPLEX_OFF, ""},
        {"secure job: escapes of the key replaced",
         [](KD_OPTION_T& o) {
             o.job_type = JOB_SECURITY;
             // The five escapes in turn: v becomes a double quote, w an apostrophe, x a comma, y
             // an equals sign and { a backslash. The exclamation marks are no escapes and stay.
             setText(o.hold_key, "vwxy{!!!!!");
         },
         COLLATE_OFF, DUPLEX_OFF, "\"',=\\!!!!!"},
        {"secure job: undecodable key replaced up to the failure",
         [](KD_OPTION_T& o) {
             o.job_type = JOB_SECURITY;
             // Replacement runs from left to right and stops at z: the v before it becomes a
             // double quote, while the x after it stays, though x is an escape too.
             setText(o.hold_key, "12v4z5x");
         },
         COLLATE_OFF, DUPLEX_OFF, "12\"4z5x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KD_OPTION_T opt = baseRecord();
        c.setup(opt);
        // Taken after setup and before the build, so every difference found later is the builder's
        // doing.
        KD_OPTION_T before = opt;
        header(opt);
        EXPECT_EQ(opt.collate, c.collate);
        EXPECT_EQ(opt.duplex, c.duplex);
        EXPECT_STREQ(opt.hold_key, c.hold_key);

        // Puts the three adjustable fields back in a copy and compares the whole struct, so a
        // change to some other field fails without that field being listed here.
        KD_OPTION_T rest = opt;
        rest.collate = before.collate;
        rest.duplex = before.duplex;
        // Restores the full field, not just the string, because memcmp also sees the bytes behind
        // the closing zero.
        std::memcpy(rest.hold_key, before.hold_key, KD_TEXT_SIZE);
        EXPECT_EQ(std::memcmp(&rest, &before, sizeof rest), 0);
    }
}

}  // namespace
