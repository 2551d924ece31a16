// SPDX-License-Identifier: Apache-2.0
// Conflicting choices, resolved with the device's PPD the way its constraints and resolvers
// say: which choice gives way for each way a job can ask for the conflict (device options as
// dialogs send them, finishings, a desktop's names, collate), what the user is told, and that
// no combination of the constrained choices reaches the device as a contradictory ticket.
#include "core/conflicts.h"

#include <cups/ppd.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "golden.h"
#include "core/job_ticket.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "core/pjl_header.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using Ppd = std::unique_ptr<ppd_file_t, PpdCloser>;

// The finishing fields of a record, and how the job's state message tells what gave way.
struct Finishing {
    int layout = LOUT_LEFTUP;
    int staple = STAPLE_OFF;
    int punch = PUNCH_OFF;
    int punch_holes = PUNCH_2HOLES;
    int signature = SIGNATURE_LEFT;
    int sigvol = SIGVOL_OFF;
    int collate = COLLATE_ON;  // the PPD's default

    bool operator==(const Finishing&) const = default;
};

Finishing finishingOf(const KD_OPTION_T& o) {
    return {o.layout, o.staple, o.punch, o.punch_holes, o.signature, o.sigvol, o.collate};
}

std::ostream& operator<<(std::ostream& os, const Finishing& f) {
    return os << "layout " << f.layout << ", staple " << f.staple << ", punch " << f.punch << "/"
              << f.punch_holes << ", signature " << f.signature << ", sigvol " << f.sigvol
              << ", collate " << f.collate;
}

struct Gathered {
    KD_OPTION_T rec;
    std::string told;
};

Gathered gather(ppd_file_t* ppd, const std::string& options, const char* copies = "1") {
    Gathered g{printOptionDefault, ""};
    const char* argv[] = {"q", "1", "u", "t", copies, options.c_str()};
    g.told = kd::fillPrintOptionsWithPpd(6, argv, ppd, g.rec);
    return g;
}

// Every way of asking for a conflict that the device's PPD constrains, and what comes out.
TEST(Conflicts, TheChoiceThatShapesTheJobWins) {
    Ppd ppd(ppdOpenFile(KD_PPD));
    ASSERT_NE(ppd, nullptr);
    const struct {
        const char* name;
        std::string options;
        const char* copies;
        Finishing want;
        std::string told;
    } cases[] = {
        {"a dialog's booklet with an edge staple and punching",
         "KDLayout=Booklet KDStaple=UpperLeftSinglePort KDPunch=Left KDNumPunchHoles=3Holes",
         "1",
         {.layout = LOUT_BOOKLET},
         "WARNING: Booklet printed without the edge staple and the punch holes\n"},
        {"booklet and staple only",
         "KDLayout=Booklet KDSigNature=RightSigFold KDStaple=LeftDoublePort",
         "1",
         {.layout = LOUT_BOOKLET, .signature = SIGNATURE_RIGHT_FOLD},
         "WARNING: Booklet printed without the edge staple\n"},
        {"booklet and punching, the hole count with it",
         "KDLayout=Booklet KDPunch=Top KDNumPunchHoles=4Holes",
         "1",
         {.layout = LOUT_BOOKLET},
         "WARNING: Booklet printed without the punch holes\n"},
        {"saddle stitch and a corner staple by finishings, as cupsd passes them",
         "finishings=8,20 number-up=1 print-color-mode=color KDLayout=Booklet "
         "KDSigNature=LeftSigCenterStaple KDStaple=UpperLeftSinglePort",
         "1",
         {.layout = LOUT_BOOKLET, .signature = SIGNATURE_LEFT_CENTER_STAPLE},
         "WARNING: Booklet printed without the edge staple\n"},
        {"finishings alone",
         "finishings=93,74",
         "1",
         {.layout = LOUT_BOOKLET, .signature = SIGNATURE_LEFT_FOLD},
         "WARNING: Booklet printed without the punch holes\n"},
        {"a desktop's saddle stitch and punching",
         "StapleLocation=SaddleStitch PunchMedia=QuadPortrait",
         "1",
         {.layout = LOUT_BOOKLET, .signature = SIGNATURE_LEFT_CENTER_STAPLE},
         "WARNING: Booklet printed without the punch holes\n"},
        {"a staple over uncollated copies",
         "KDStaple=UpperLeftSinglePort nocollate",
         "2",
         {.staple = STAPLE_TOPLEFT, .collate = COLLATE_ON},
         "WARNING: Stapled copies printed collated\n"},
        {"a desktop's staple over GTK's unticked Collate",
         "StapleLocation=SinglePortrait noCollate",
         "3",
         {.staple = STAPLE_TOPLEFT, .collate = COLLATE_ON},
         "WARNING: Stapled copies printed collated\n"},
        {"one stapled copy: collation goes unsaid",
         "KDStaple=UpperLeftSinglePort KDCollate=False",
         "1",
         {.staple = STAPLE_TOPLEFT, .collate = COLLATE_ON},
         ""},
        {"the booklet's staple goes, so uncollated copies may stay",
         "KDLayout=Booklet KDStaple=UpperLeftSinglePort nocollate",
         "2",
         {.layout = LOUT_BOOKLET, .collate = COLLATE_OFF},
         "WARNING: Booklet printed without the edge staple\n"},
        {"a binding and subsets without a booklet go back, unsaid",
         "KDLayout=Auto KDSigNature=RightSigFold KDSigVol=5Sheets",
         "1",
         {.layout = LOUT_AUTO},
         ""},
        {"a hole count without punching goes back, unsaid",
         "KDPunch=None KDNumPunchHoles=4Holes",
         "1",
         {},
         ""},
        {"several at once",
         "KDSigVol=2Sheets KDNumPunchHoles=3Holes KDStaple=TopDoublePort nocollate",
         "2",
         {.staple = STAPLE_TOPDUAL, .collate = COLLATE_ON},
         "WARNING: Stapled copies printed collated\n"},

        // Nothing conflicts: every choice stays and nothing is said.
        {"a booklet with its binding and subsets",
         "KDLayout=Booklet KDSigNature=RightSigCenterStaple KDSigVol=25Sheets collate",
         "2",
         {.layout = LOUT_BOOKLET,
          .signature = SIGNATURE_RIGHT_CENTER_STAPLE,
          .sigvol = SIGVOL_25,
          .collate = COLLATE_ON},
         ""},
        {"staple and punch on an ordinary job",
         "KDStaple=BottomDoublePort KDPunch=Right KDNumPunchHoles=4Holes collate",
         "2",
         {.staple = STAPLE_BOTTOMDUAL,
          .punch = PUNCH_RIGHT,
          .punch_holes = PUNCH_4HOLES,
          .collate = COLLATE_ON},
         ""},
        {"the device's 2-up with a staple",
         "KDLayout=2up KDStaple=UpperLeftSinglePort",
         "1",
         {.layout = LOUT_N2, .staple = STAPLE_TOPLEFT, .collate = COLLATE_ON},
         ""},
        {"uncollated copies without a staple",
         "nocollate KDPunch=Left",
         "2",
         {.punch = PUNCH_LEFT, .collate = COLLATE_OFF},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + c.options + "]");
        const Gathered g = gather(ppd.get(), c.options, c.copies);
        EXPECT_EQ(finishingOf(g.rec), c.want);
        EXPECT_EQ(g.told, c.told);
    }
}

// What libcups reports as given way, choice by choice, in the order of the record's options.
TEST(Conflicts, ReportsEachChoiceThatGaveWay) {
    Ppd ppd(ppdOpenFile(KD_PPD));
    ASSERT_NE(ppd, nullptr);
    KD_OPTION_T rec = printOptionDefault;
    rec.layout = LOUT_BOOKLET;
    rec.staple = STAPLE_TOPRIGHT;
    rec.punch = PUNCH_BOTTOM;
    rec.punch_holes = PUNCH_4HOLES;
    ppdMarkDefaults(ppd.get());
    const std::vector<kd::GaveWay> want = {{"KDStaple", "UpperRightSinglePort", "None"},
                                           {"KDPunch", "Bottom", "None"},
                                           {"KDNumPunchHoles", "4Holes", "2Holes"}};
    EXPECT_EQ(kd::resolveConflicts(ppd.get(), rec), want);
    EXPECT_EQ(ppdConflicts(ppd.get()), 0) << "the PPD's marks are the resolved choices";

    // Without a PPD there is nothing to resolve by.
    KD_OPTION_T untouched = rec;
    untouched.staple = STAPLE_TOPRIGHT;
    EXPECT_TRUE(kd::resolveConflicts(nullptr, untouched).empty());
    EXPECT_EQ(untouched.staple, STAPLE_TOPRIGHT);
}

// A queue made from an earlier version of the device's PPD has its constraints without
// resolvers: libcups then tries other choices itself and may let the booklet give way. Whatever
// gave way, the message tells it, by the PPD's texts where it has no words of its own.
TEST(Conflicts, WithoutResolversWhatGaveWayIsStillTold) {
    Ppd ppd(ppdOpenFile(kdtest::dataPath("conflicts-no-resolvers.ppd").c_str()));
    ASSERT_NE(ppd, nullptr);
    const struct {
        const char* options;
        Finishing want;
        std::string told;
    } cases[] = {
        {"KDLayout=Booklet KDStaple=UpperLeftSinglePort",
         {.layout = LOUT_BOOKLET, .collate = COLLATE_OFF},
         "WARNING: Booklet printed without the edge staple\n"},
        // Punching off would break the hole count's constraint, so the layout gives way.
        {"KDLayout=Booklet KDPunch=Left KDNumPunchHoles=3Holes",
         {.punch = PUNCH_LEFT, .punch_holes = PUNCH_3HOLES, .collate = COLLATE_OFF},
         "WARNING: Page Layout: Actual Size instead of Booklet\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Gathered g = gather(ppd.get(), c.options, "2");
        EXPECT_EQ(finishingOf(g.rec), c.want);
        EXPECT_EQ(g.told, c.told);
    }
}

// A constraint may tie a finishing choice to an option that only the PPD knows: it holds by
// the PPD's marked choice of that option, whether the job chose it or the PPD's default did,
// and a choice given for it without one ("*Trimmer") counts unless it is off.
TEST(Conflicts, ConstraintsOnThePpdsOwnOptionsHoldByItsMarks) {
    Ppd ppd(ppdOpenFile(kdtest::dataPath("conflicts-other-options.ppd").c_str()));
    ASSERT_NE(ppd, nullptr);
    const struct {
        const char* options;
        Finishing want;
        std::string told;
    } cases[] = {
        {"KDStaple=UpperLeftSinglePort",
         {.collate = COLLATE_OFF},
         "WARNING: Staple: Off instead of Top Left\n"},
        {"OutputBin=Finisher KDStaple=UpperLeftSinglePort",
         {.staple = STAPLE_TOPLEFT, .collate = COLLATE_OFF},
         ""},
        {"OutputBin=Finisher KDPunch=Left Trimmer=True",
         {.collate = COLLATE_OFF},
         "WARNING: Punch: Off instead of Left\n"},
        {"OutputBin=Finisher KDPunch=Left Trimmer=False",
         {.punch = PUNCH_LEFT, .collate = COLLATE_OFF},
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        const Gathered g = gather(ppd.get(), c.options);
        EXPECT_EQ(finishingOf(g.rec), c.want);
        EXPECT_EQ(g.told, c.told);
    }
}

// Every combination of the constrained choices (every staple counts alike: a corner and a
// pair stand for them), as a dialog sends them with the job's other options at their
// defaults: libcups finds a resolution, the resolved choices break no constraint, the layout
// and a booklet's binding never give way, and the ticket never holds a booklet together with
// an edge staple or punch holes.
TEST(Conflicts, NoCombinationReachesTheDeviceContradictory) {
    Ppd ppd(ppdOpenFile(KD_PPD));
    ASSERT_NE(ppd, nullptr);
    int combinations = 0;
    for (const KD_PPD_OPT_CHOICE& layout : layout_list)
        for (const KD_PPD_OPT_CHOICE& staple :
             {staple_list[STAPLE_OFF], staple_list[STAPLE_TOPLEFT], staple_list[STAPLE_BOTTOMDUAL]})
            for (const KD_PPD_OPT_CHOICE& punch : punch_list)
                for (const KD_PPD_OPT_CHOICE& holes : punch_holes_list)
                    for (const KD_PPD_OPT_CHOICE& signature : signature_list)
                        for (int sigvol : {SIGVOL_OFF, SIGVOL_1, SIGVOL_25})
                            for (const char* collate : {"collate", "nocollate"}) {
                                const std::string options =
                                    std::string("KDLayout=") + layout.key +
                                    " KDStaple=" + staple.key + " KDPunch=" + punch.key +
                                    " KDNumPunchHoles=" + holes.key +
                                    " KDSigNature=" + signature.key +
                                    " KDSigVol=" + sigvol_list[sigvol].key + " " + collate;
                                SCOPED_TRACE(options);
                                ++combinations;
                                Gathered g = gather(ppd.get(), options, "2");
                                // (The device's 2-up and 4-up are no choices of the PPD, which
                                // keeps its default layout marked.)
                                if (layout.num != LOUT_N2 && layout.num != LOUT_N4) {
                                    ASSERT_EQ(ppdConflicts(ppd.get()), 0);
                                }

                                const KD_OPTION_T& r = g.rec;
                                ASSERT_EQ(r.layout, layout.num);
                                const bool booklet = r.layout == LOUT_BOOKLET;
                                ASSERT_EQ(r.staple, booklet ? STAPLE_OFF : staple.num);
                                ASSERT_EQ(r.punch, booklet ? PUNCH_OFF : punch.num);
                                if (booklet) {
                                    ASSERT_EQ(r.signature, signature.num);
                                    ASSERT_EQ(r.sigvol, sigvol);
                                }
                                if (r.staple != STAPLE_OFF) {
                                    ASSERT_EQ(r.collate, COLLATE_ON);
                                }
                                ASSERT_EQ(g.told.empty(),
                                          !(booklet &&
                                            (staple.num != STAPLE_OFF || punch.num != PUNCH_OFF)) &&
                                              !(std::string(collate) == "nocollate" &&
                                                r.staple != STAPLE_OFF));

                                // The builders as the pipeline runs them: header, then ticket.
                                std::string pjl, pwg;
                                KD_OPTION_T rec = r;
                                kdMakePJL(pjl, &rec);
                                kdMakePWG(pwg, &rec);
                                if (pwg.find("BookletSignature") != std::string::npos) {
                                    ASSERT_EQ(pwg.find("<Finishing>Staple"), std::string::npos);
                                    ASSERT_EQ(pwg.find("<Finishing>Punch"), std::string::npos);
                                }
                            }
    EXPECT_EQ(combinations, 5 * 3 * 5 * 3 * 6 * 3 * 2);
}

}  // namespace

#pragma GCC diagnostic pop
