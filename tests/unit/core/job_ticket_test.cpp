// SPDX-License-Identifier: Apache-2.0
// The XML job ticket: whole tickets against golden files, the staple and punch names of 2-up
// sheets, the builder's adjustments of the record, and the ticket as the pipeline writes it.
#include "core/job_ticket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "golden.h"
#include "job_parts.h"
#include "core/pjl_header.h"
#include "run_program.h"

namespace {

// Every test starts from the default record; Dire_Flag is a global of the run, so it is put
// back after each test.
class JobTicket : public ::testing::Test {
  protected:
    void TearDown() override { Dire_Flag = 0; }

    std::string build() {
        std::string pwg;
        EXPECT_EQ(kdMakePWG(pwg, &rec), 1);
        return pwg;
    }

    KD_OPTION_T rec = printOptionDefault;
};

// The Finishings group holding exactly one Finishing line with `name`.
std::string finishingsOf(std::string_view name) {
    return "\t\t<Finishings>\n\t\t\t<Finishing>" + std::string(name) +
           "</Finishing>\n\t\t</Finishings>\n";
}

// ---------------------------------------------------------------------------------------------
// Whole tickets.

// The longest ticket there is: a folded booklet with everything it can carry, each with its
// longest text.
void longestTicket(KD_OPTION_T& r) {
    r.layout = LOUT_BOOKLET;
    r.signature = SIGNATURE_RIGHT_FOLD;
    r.sigvol = SIGVOL_25;
    r.staple = STAPLE_BOTTOMRIGHT;
    r.punch = PUNCH_BOTTOM;
    r.coverfront = COVERFRONT_TRAY_AUTO;
    r.coverback = COVERBACK_TRAY_AUTO;
    r.jog = OFFSET_SET;
    r.emitpagesizecommand = EMITPAGESIZECOMMAND_ON;
    r.paper = PAPER_LETTER;
    r.color_mode = COLOR_GRAY;
    r.copies = 999;
}

struct GoldenCase {
    const char* golden;  // tests/golden/ticket/<golden>.xml
    int dire_flag;
    void (*set)(KD_OPTION_T&);
};

const GoldenCase kGoldenCases[] = {
    {"default", 0, [](KD_OPTION_T&) {}},
    {"auto_layout", 0, [](KD_OPTION_T& r) { r.layout = LOUT_AUTO; }},
    // The corner staple asked for goes: a centre-stapled booklet carries no other staple, and
    // collation stays as it was.
    {"booklet_centre_staple", 0,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_BOOKLET;
         r.signature = SIGNATURE_LEFT_CENTER_STAPLE;
         r.staple = STAPLE_TOPRIGHT;
         r.sigvol = SIGVOL_5;
     }},
    {"booklet_fold_staple", 0,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_BOOKLET;
         r.signature = SIGNATURE_RIGHT_FOLD;
         r.staple = STAPLE_TOPLEFT;
         r.sigvol = SIGVOL_10;
     }},
    // Sides comes from the booklet, not from `duplex`; no subset size prints as 0.
    {"booklet_plain", 0,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_BOOKLET;
         r.duplex = DUPLEX_ON_LONG;
     }},
    {"n2_quarter_turn", 0,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_N2;
         r.staple = STAPLE_TOPLEFT;
         r.punch = PUNCH_RIGHT;
         r.punch_holes = PUNCH_3HOLES;
     }},
    {"n2_nolandscape", 1,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_N2;
         r.staple = STAPLE_TOPLEFT;
         r.punch = PUNCH_RIGHT;
         r.punch_holes = PUNCH_3HOLES;
     }},
    {"n4_staple_punch", 0,
     [](KD_OPTION_T& r) {
         r.layout = LOUT_N4;
         r.staple = STAPLE_TOPLEFT;
         r.punch = PUNCH_RIGHT;
         r.punch_holes = PUNCH_3HOLES;
     }},
    {"media_printer", 0, [](KD_OPTION_T& r) { r.media_type = MEDIA_PRINTER; }},
    {"media_thick", 0, [](KD_OPTION_T& r) { r.media_type = MEDIA_THICK; }},
    {"page_size_letter", 0,
     [](KD_OPTION_T& r) {
         r.emitpagesizecommand = EMITPAGESIZECOMMAND_ON;
         r.paper = PAPER_LETTER;
     }},
    {"covers", 0,
     [](KD_OPTION_T& r) {
         r.coverfront = COVERFRONT_TRAY_AUTO;
         r.coverback = COVERBACK_TRAY_5;
     }},
    {"job_offset", 0, [](KD_OPTION_T& r) { r.jog = OFFSET_JOB; }},
    // Top-left placement with everything it can carry, each with its longest text.
    {"leftup_1037", 0,
     [](KD_OPTION_T& r) {
         r.staple = STAPLE_BOTTOMRIGHT;
         r.punch = PUNCH_BOTTOM;
         r.coverfront = COVERFRONT_TRAY_AUTO;
         r.jog = OFFSET_SET;
         r.emitpagesizecommand = EMITPAGESIZECOMMAND_ON;
         r.paper = PAPER_LETTER;
         r.color_mode = COLOR_GRAY;
         r.copies = 999;
         r.duplex = DUPLEX_ON_SHORT;
     }},
    {"booklet_1343", 0, longestTicket},
};

TEST_F(JobTicket, EachCaseGivesItsGoldenTicket) {
    for (const auto& c : kGoldenCases) {
        SCOPED_TRACE(c.golden);
        rec = printOptionDefault;
        c.set(rec);
        Dire_Flag = c.dire_flag;
        EXPECT_SAME_BYTES(kdtest::goldenFile(std::string("ticket/") + c.golden + ".xml"), build());
    }
}

TEST_F(JobTicket, DefaultRecordGivesTwentyTwoLinesOf602Bytes) {
    std::string pwg = build();
    EXPECT_EQ(pwg.size(), 602u);
    EXPECT_EQ(std::count(pwg.begin(), pwg.end(), '\n'), 22);
    EXPECT_EQ(pwg.rfind(PWGXMLHeader, 0), 0u);
    EXPECT_EQ(std::string_view(PWGXMLHeader).size(), 41u);
}

TEST_F(JobTicket, EarlierContentOfTheStringNeverShows) {
    // The longest ticket first, then a short one into the same string, as a caller reusing
    // its buffer would do; then a string full of something else.
    std::string pwg;
    longestTicket(rec);
    kdMakePWG(pwg, &rec);
    ASSERT_EQ(pwg.size(), 1343u);
    rec = printOptionDefault;
    kdMakePWG(pwg, &rec);
    EXPECT_SAME_BYTES(kdtest::goldenFile("ticket/default.xml"), pwg);

    pwg.assign(4000, 'X');
    kdMakePWG(pwg, &rec);
    EXPECT_SAME_BYTES(kdtest::goldenFile("ticket/default.xml"), pwg);
}

// ---------------------------------------------------------------------------------------------
// Staple and punch positions: on a 2-up sheet they are named as the quarter-turned sheet has
// them, unless the job asked for "nolandscape"; every other layout names them as chosen.

struct Layout {
    int layout;
    int dire_flag;
    bool turned;
};
const Layout kLayouts[] = {
    {LOUT_N2, 0, true},      {LOUT_N2, 1, false},   {LOUT_N4, 0, false},
    {LOUT_LEFTUP, 0, false}, {LOUT_AUTO, 0, false},
};

TEST_F(JobTicket, StapleNamesTurnOnTwoUpSheetsOnly) {
    struct Name {
        int staple;
        const char* as_chosen;
        const char* turned;
    };
    const Name names[] = {
        {STAPLE_TOPLEFT, "StapleTopLeft", "StapleBottomLeft"},
        {STAPLE_TOPRIGHT, "StapleTopRight", "StapleTopLeft"},
        {STAPLE_BOTTOMRIGHT, "StapleBottomRight", "StapleTopRight"},
        {STAPLE_BOTTOMLEFT, "StapleBottomLeft", "StapleBottomRight"},
        {STAPLE_LEFTDUAL, "StapleDualLeft", "StapleDualBottom"},
        {STAPLE_TOPDUAL, "StapleDualTop", "StapleDualLeft"},
        {STAPLE_RIGHTDUAL, "StapleDualRight", "StapleDualTop"},
        {STAPLE_BOTTOMDUAL, "StapleDualBottom", "StapleDualRight"},
    };
    for (const auto& n : names) {
        for (const auto& l : kLayouts) {
            SCOPED_TRACE(testing::Message() << "staple " << n.staple << ", layout " << l.layout
                                            << ", Dire_Flag " << l.dire_flag);
            rec = printOptionDefault;
            rec.layout = l.layout;
            rec.staple = n.staple;
            Dire_Flag = l.dire_flag;
            std::string pwg = build();
            EXPECT_NE(pwg.find(finishingsOf(l.turned ? n.turned : n.as_chosen)), std::string::npos)
                << pwg;
        }
    }
}

TEST_F(JobTicket, PunchNamesTurnOnTwoUpSheetsOnly) {
    struct Name {
        int punch;
        int holes;
        const char* as_chosen;
        const char* turned;
    };
    const Name names[] = {
        {PUNCH_LEFT, PUNCH_2HOLES, "Punch2HoleLeft", "Punch2HoleBottom"},
        {PUNCH_LEFT, PUNCH_3HOLES, "Punch3HoleLeft", "Punch3HoleBottom"},
        {PUNCH_LEFT, PUNCH_4HOLES, "Punch4HoleLeft", "Punch4HoleBottom"},
        {PUNCH_TOP, PUNCH_2HOLES, "Punch2HoleTop", "Punch2HoleLeft"},
        {PUNCH_TOP, PUNCH_3HOLES, "Punch3HoleTop", "Punch3HoleLeft"},
        {PUNCH_TOP, PUNCH_4HOLES, "Punch4HoleTop", "Punch4HoleLeft"},
        {PUNCH_RIGHT, PUNCH_2HOLES, "Punch2HoleRight", "Punch2HoleTop"},
        {PUNCH_RIGHT, PUNCH_3HOLES, "Punch3HoleRight", "Punch3HoleTop"},
        {PUNCH_RIGHT, PUNCH_4HOLES, "Punch4HoleRight", "Punch4HoleTop"},
        {PUNCH_BOTTOM, PUNCH_2HOLES, "Punch2HoleBottom", "Punch2HoleRight"},
        {PUNCH_BOTTOM, PUNCH_3HOLES, "Punch3HoleBottom", "Punch3HoleRight"},
        {PUNCH_BOTTOM, PUNCH_4HOLES, "Punch4HoleBottom", "Punch4HoleRight"},
    };
    for (const auto& n : names) {
        for (const auto& l : kLayouts) {
            SCOPED_TRACE(testing::Message()
                         << "punch " << n.punch << ", holes " << n.holes << ", layout " << l.layout
                         << ", Dire_Flag " << l.dire_flag);
            rec = printOptionDefault;
            rec.layout = l.layout;
            rec.punch = n.punch;
            rec.punch_holes = n.holes;
            Dire_Flag = l.dire_flag;
            std::string pwg = build();
            EXPECT_NE(pwg.find(finishingsOf(l.turned ? n.turned : n.as_chosen)), std::string::npos)
                << pwg;
            // Punching alone never changes collation.
            EXPECT_NE(pwg.find("<SheetCollate>Uncollated</SheetCollate>"), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// What the caller's record holds after the call.

TEST_F(JobTicket, RecordKeepsTheSettledStapleAndCollation) {
    struct Case {
        const char* what;
        int layout, signature, staple, punch, collate;
        int staple_after, collate_after;
    };
    const Case cases[] = {
        {"stapled job is collated", LOUT_LEFTUP, SIGNATURE_LEFT, STAPLE_TOPLEFT, PUNCH_OFF,
         COLLATE_OFF, STAPLE_TOPLEFT, COLLATE_ON},
        {"stapled 2-up job is collated", LOUT_N2, SIGNATURE_LEFT, STAPLE_BOTTOMDUAL, PUNCH_LEFT,
         COLLATE_OFF, STAPLE_BOTTOMDUAL, COLLATE_ON},
        {"punching alone leaves collation", LOUT_LEFTUP, SIGNATURE_LEFT, STAPLE_OFF, PUNCH_TOP,
         COLLATE_OFF, STAPLE_OFF, COLLATE_OFF},
        {"left centre staple drops the staple, collation as it was", LOUT_BOOKLET,
         SIGNATURE_LEFT_CENTER_STAPLE, STAPLE_TOPLEFT, PUNCH_OFF, COLLATE_OFF, STAPLE_OFF,
         COLLATE_OFF},
        {"right centre staple drops the staple, collation as it was", LOUT_BOOKLET,
         SIGNATURE_RIGHT_CENTER_STAPLE, STAPLE_LEFTDUAL, PUNCH_OFF, COLLATE_ON, STAPLE_OFF,
         COLLATE_ON},
        {"folded booklet keeps its staple and is collated", LOUT_BOOKLET, SIGNATURE_LEFT_FOLD,
         STAPLE_TOPRIGHT, PUNCH_OFF, COLLATE_OFF, STAPLE_TOPRIGHT, COLLATE_ON},
        {"centre-staple signature means nothing outside a booklet", LOUT_LEFTUP,
         SIGNATURE_LEFT_CENTER_STAPLE, STAPLE_TOPLEFT, PUNCH_OFF, COLLATE_OFF, STAPLE_TOPLEFT,
         COLLATE_ON},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        rec = printOptionDefault;
        rec.layout = c.layout;
        rec.signature = c.signature;
        rec.staple = c.staple;
        rec.punch = c.punch;
        rec.collate = c.collate;
        KD_OPTION_T before = rec;
        std::string pwg = build();
        EXPECT_EQ(rec.staple, c.staple_after);
        EXPECT_EQ(rec.collate, c.collate_after);
        // The ticket says what the record now holds, and nothing else in the record moved.
        EXPECT_NE(pwg.find(std::string("<SheetCollate>") + collate_list[c.collate_after].pjt +
                           "</SheetCollate>"),
                  std::string::npos);
        EXPECT_EQ(pwg.find("<Finishing>Staple") != std::string::npos, c.staple_after != STAPLE_OFF);
        before.staple = rec.staple;
        before.collate = rec.collate;
        EXPECT_EQ(std::memcmp(&before, &rec, sizeof rec), 0);
    }
}

TEST_F(JobTicket, ValueOutsideItsTableIsReadAsTheFirstRow) {
    // Never passed by the pipeline; the builder must still stay inside its tables.
    for (int bad : {-1, 99}) {
        SCOPED_TRACE(bad);
        KD_OPTION_T odd = printOptionDefault;
        KD_OPTION_T first = printOptionDefault;
        for (int KD_OPTION_T::*field :
             {&KD_OPTION_T::paper, &KD_OPTION_T::layout, &KD_OPTION_T::print_mode,
              &KD_OPTION_T::duplex, &KD_OPTION_T::media_type, &KD_OPTION_T::input_slot,
              &KD_OPTION_T::color_mode, &KD_OPTION_T::collate, &KD_OPTION_T::staple,
              &KD_OPTION_T::punch, &KD_OPTION_T::punch_holes, &KD_OPTION_T::signature,
              &KD_OPTION_T::coverfront, &KD_OPTION_T::coverback, &KD_OPTION_T::jog}) {
            odd.*field = bad;
            first.*field = 0;
        }
        std::string odd_ticket, first_ticket;
        kdMakePWG(odd_ticket, &odd);
        kdMakePWG(first_ticket, &first);
        EXPECT_SAME_BYTES(first_ticket, odd_ticket);
    }
}

// ---------------------------------------------------------------------------------------------
// In pipeline order the header builder runs first and may settle the record; the ticket shows
// what it settled.

TEST_F(JobTicket, InPipelineOrderTheTicketShowsTheHeadersAdjustments) {
    std::string pjl;
    KD_OPTION_T probe = printOptionDefault;
    kdMakePJL(pjl, &probe);
    if (pjl.find("@PJL COMMENT begin\n") == std::string::npos) {
        GTEST_SKIP() << "awaits the full PJL header builder: the placeholder one settles "
                        "nothing in the record";
    }

    // A sample (proof) job is collated, though it asked for no staple.
    rec = printOptionDefault;
    rec.job_type = JOB_SAMPLE;
    kdMakePJL(pjl, &rec);
    std::string pwg = build();
    EXPECT_NE(pwg.find("\t\t<SheetCollate>Collated</SheetCollate>\n"), std::string::npos) << pwg;

    // A booklet is long-edge duplex in the record; its ticket names the booklet's own sides.
    rec = printOptionDefault;
    rec.layout = LOUT_BOOKLET;
    rec.duplex = DUPLEX_OFF;
    kdMakePJL(pjl, &rec);
    pwg = build();
    EXPECT_EQ(rec.duplex, DUPLEX_ON_LONG);
    EXPECT_EQ(rec.collate, COLLATE_OFF);
    EXPECT_SAME_BYTES(kdtest::goldenFile("ticket/booklet_plain.xml"), pwg);
}

// The program writes the ticket whole, right after the header.
TEST(JobTicketProgram, DefaultJobCarriesTheDefaultTicket) {
    kdtest::RunOptions o;
    o.program = kdtest::binaryPath("kdlinuxprint");
    o.argv = {"q", "7", "alice", "report", "1", ""};
    o.unset_env = {"PPD"};
    o.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    o.input = "%PDF-1.4\n%%EOF\n";
    auto r = kdtest::runProgram(o);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string why;
    auto parts = kdtest::splitJob(r.out, &why);
    ASSERT_TRUE(parts) << why;
    EXPECT_SAME_BYTES(kdtest::goldenFile("ticket/default.xml"), parts->ticket);
}

}  // namespace
