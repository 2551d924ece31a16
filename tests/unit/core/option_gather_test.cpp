// SPDX-License-Identifier: Apache-2.0
// Option gathering: which source wins for each setting, with small fixture PPDs, the device's
// own PPD and no PPD at all; the title, copies and "nolandscape" rules; standard attributes of
// print dialogs as cupsd passes them; and which PPD file is read and which is removed.
#include "core/option_gather.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "golden.h"
#include "job_parts.h"
#include "core/options.h"

namespace {

namespace fs = std::filesystem;

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

std::string projectPpd() {
    return KD_PPD;  // as shipped, with its translations;
}
std::string smallPpd() {
    return kdtest::dataPath("gather-small.ppd");
}

void setText(char (&field)[KD_TEXT_SIZE], std::string_view text) {
    std::memset(field, 0, sizeof field);
    text.copy(field, text.size());
}

// Names the fields in which two records differ; empty when they are equal byte for byte in
// every field.
std::string recordDiff(const KD_OPTION_T& want, const KD_OPTION_T& got) {
    static const struct {
        const char* name;
        int KD_OPTION_T::*field;
    } ints[] = {
        {"paper", &KD_OPTION_T::paper},
        {"layout", &KD_OPTION_T::layout},
        {"print_mode", &KD_OPTION_T::print_mode},
        {"resolution", &KD_OPTION_T::resolution},
        {"duplex", &KD_OPTION_T::duplex},
        {"media_type", &KD_OPTION_T::media_type},
        {"input_slot", &KD_OPTION_T::input_slot},
        {"color_mode", &KD_OPTION_T::color_mode},
        {"copies", &KD_OPTION_T::copies},
        {"collate", &KD_OPTION_T::collate},
        {"job_type", &KD_OPTION_T::job_type},
        {"staple", &KD_OPTION_T::staple},
        {"punch", &KD_OPTION_T::punch},
        {"punch_holes", &KD_OPTION_T::punch_holes},
        {"banner", &KD_OPTION_T::banner},
        {"signature", &KD_OPTION_T::signature},
        {"sigvol", &KD_OPTION_T::sigvol},
        {"coverfront", &KD_OPTION_T::coverfront},
        {"coverback", &KD_OPTION_T::coverback},
        {"jog", &KD_OPTION_T::jog},
        {"emitpagesizecommand", &KD_OPTION_T::emitpagesizecommand},
    };
    static const struct {
        const char* name;
        char (KD_OPTION_T::*field)[KD_TEXT_SIZE];
    } texts[] = {{"job_name", &KD_OPTION_T::job_name},
                 {"hold_key", &KD_OPTION_T::hold_key},
                 {"user_name", &KD_OPTION_T::user_name},
                 {"bn_user", &KD_OPTION_T::bn_user}};
    std::string diff;
    if (want.size != got.size)
        diff += " size";
    for (const auto& f : ints) {
        if (want.*f.field != got.*f.field) {
            diff += std::string(" ") + f.name + ": want " + std::to_string(want.*f.field) +
                    ", got " + std::to_string(got.*f.field) + ";";
        }
    }
    for (const auto& f : texts) {
        if (std::memcmp(want.*f.field, got.*f.field, KD_TEXT_SIZE) != 0) {
            diff += std::string(" ") + f.name + ": want \"" + (want.*f.field) + "\", got \"" +
                    (got.*f.field) + "\";";
        }
    }
    return diff;
}

// Sets or removes an environment variable for the life of the object.
class EnvVar {
  public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name))
            old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvVar() {
        if (old_) {
            setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }

  private:
    std::string name_;
    std::optional<std::string> old_;
};

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kdgather-XXXXXX").string();
        path_ = mkdtemp(tmpl.data()) ? tmpl : "";
    }
    ~TempDir() {
        if (!path_.empty())
            fs::remove_all(path_);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// Gathers with the arguments cupsd gives a later filter of a chain: title "t", one copy.
KD_OPTION_T gather(const char* ppd_path, const char* options) {
    KD_OPTION_T rec = printOptionDefault;
    const char* argv[] = {"q", "1", "u", "t", "1", options};
    kd::fillPrintOptions(6, argv, ppd_path, rec);
    return rec;
}

// The defaults with the title "t", the requesting user "u" as the user name, and whatever
// `changes` sets.
KD_OPTION_T expected(const std::function<void(KD_OPTION_T&)>& changes) {
    KD_OPTION_T rec = printOptionDefault;
    setText(rec.job_name, "t");
    setText(rec.user_name, "u");
    if (changes)
        changes(rec);
    return rec;
}

struct GatherCase {
    const char* name;
    const char* options;
    std::function<void(KD_OPTION_T&)> changes;  // what differs from the built-in defaults
};

// Runs each case with the PPD at `ppd` (null: no PPD); `base` sets what the PPD's defaults
// change before each case's own changes.
void runCases(const char* ppd, const std::vector<GatherCase>& cases,
              void (*base)(KD_OPTION_T&) = nullptr) {
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + c.options + "]");
        const KD_OPTION_T want = expected([&](KD_OPTION_T& o) {
            if (base)
                base(o);
            if (c.changes)
                c.changes(o);
        });
        EXPECT_EQ(recordDiff(want, gather(ppd, c.options)), "");
    }
}

// The device's PPD differs from the built-in defaults in collation only: collated, as print
// dialogs open their Collate checkbox.
void devicePpdDefaults(KD_OPTION_T& o) {
    o.collate = COLLATE_ON;
}

// The small PPD's defaults: Letter, Quality2 (1200 dpi), grayscale, collated.
void smallPpdDefaults(KD_OPTION_T& o) {
    o.paper = PAPER_LETTER;
    o.print_mode = PM_QUALITY2;
    o.resolution = 1200;
    o.color_mode = COLOR_GRAY;
    o.collate = COLLATE_ON;
}

// The small PPD's defaults with "PageSize=A4 KDOutputMode=Speed KDColorMode=Auto
// Duplex=DuplexTumble" over them.
void smallPpdWithJobOptions(KD_OPTION_T& o) {
    smallPpdDefaults(o);
    o.paper = PAPER_A4;
    o.print_mode = PM_SPEED;
    o.resolution = 600;
    o.color_mode = COLOR_AUTO;
    o.duplex = DUPLEX_ON_SHORT;
}

TEST(OptionGather, PpdDefaultsJobOptionsAndBuiltInDefaults) {
    runCases(smallPpd().c_str(),
             {
                 {"the PPD's defaults replace the built-in ones", "", smallPpdDefaults},
                 {"a job option replaces the PPD's default",
                  "PageSize=A4 KDOutputMode=Speed KDColorMode=Auto Duplex=DuplexTumble",
                  smallPpdWithJobOptions},
                 // libcups halves the sorted array to find a name once it holds more than
                 // ten: the array must be sorted as that libcups compares plain chars.
                 {"among ten names with bytes above 127",
                  "\xe9-0=1 \xe9-1=1 \xe9-2=1 \xe9-3=1 \xe9-4=1 \xe9-5=1 \xe9-6=1 \xe9-7=1 "
                  "\xe9-8=1 \xe9-9=1 PageSize=A4 KDOutputMode=Speed KDColorMode=Auto Duplex=DuplexTumble",
                  smallPpdWithJobOptions},
                 {"a marked choice the tables lack leaves the built-in default",
                  "PageSize=Executive KDOutputMode=Turbo",
                  [](KD_OPTION_T& o) {
                      smallPpdDefaults(o);
                      o.paper = PAPER_A4;
                      o.print_mode = PM_STANDARD;
                      o.resolution = 600;
                  }},
                 {"a value the PPD does not offer leaves the PPD's default",
                  "Duplex=Sideways KDOutputMode=Bogus", smallPpdDefaults},
                 {"an option the PPD lacks comes from the job by its exact name",
                  "KDStaple=UpperLeftSinglePort KDJobType=Secure KDHoldKey=0etOA KDUserName=bob",
                  [](KD_OPTION_T& o) {
                      smallPpdDefaults(o);
                      o.staple = STAPLE_TOPLEFT;
                      o.job_type = JOB_SECURITY;
                      setText(o.hold_key, "0etOA");
                      setText(o.user_name, "bob");
                  }},
                 {"names and choices of job options are case-sensitive",
                  "kdstaple=UpperLeftSinglePort KDJobType=secure kdusername=bob", smallPpdDefaults},
                 {"the standard collate request replaces the PPD's default", "nocollate",
                  [](KD_OPTION_T& o) {
                      smallPpdDefaults(o);
                      o.collate = COLLATE_OFF;
                  }},
                 {"an explicit KDCollate wins over the standard request",
                  "nocollate KDCollate=True", smallPpdDefaults},
             });
}

// What a driverless desktop's cupsd forwards (its own PPD's names, the bare media-source and
// media-type) and this PPD's standard-named options set the device's fields. Per field: the
// job's device option, then a name the job gives, then cupsd's filled-in print-color-mode,
// then the queue's default.
TEST(OptionGather, StandardAndDesktopNames) {
    runCases(
        projectPpd().c_str(),
        {
            {"a desktop's staple as the server's filter receives it",
             "finishings=3 number-up=1 print-color-mode=color "
             "document-name-supplied=three-pages.pdf StapleLocation=SinglePortrait",
             [](KD_OPTION_T& o) { o.staple = STAPLE_TOPLEFT; }},
            {"dual staples on the right", "StapleLocation=DualRevPortrait",
             [](KD_OPTION_T& o) { o.staple = STAPLE_RIGHTDUAL; }},
            {"punch", "PunchMedia=TripleRevLandscape",
             [](KD_OPTION_T& o) {
                 o.punch = PUNCH_BOTTOM;
                 o.punch_holes = PUNCH_3HOLES;
             }},
            {"saddle stitch", "StapleLocation=SaddleStitch",
             [](KD_OPTION_T& o) {
                 o.layout = LOUT_BOOKLET;
                 o.signature = SIGNATURE_LEFT_CENTER_STAPLE;
             }},
            {"fold", "FoldType=Half",
             [](KD_OPTION_T& o) {
                 o.layout = LOUT_BOOKLET;
                 o.signature = SIGNATURE_LEFT_FOLD;
             }},
            {"the desktop's None and unknown choices change nothing",
             "StapleLocation=None PunchMedia=Sideways FoldType=None", nullptr},
            {"the desktop's grey over the colour cupsd filled in",
             "ColorModel=Gray print-color-mode=color",
             [](KD_OPTION_T& o) { o.color_mode = COLOR_GRAY; }},
            {"KDColorMode over the desktop's grey",
             "ColorModel=Gray print-color-mode=monochrome KDColorMode=Auto", nullptr},
            {"names and values in any letter case", "colormodel=gray mediatype=cardstock",
             [](KD_OPTION_T& o) {
                 o.color_mode = COLOR_GRAY;
                 o.media_type = MEDIA_THICK;
             }},
            {"quality", "cupsPrintQuality=High",
             [](KD_OPTION_T& o) {
                 o.print_mode = PM_QUALITY2;
                 o.resolution = 1200;
             }},
            {"a bare media-source", "media-source=tray-2",
             [](KD_OPTION_T& o) { o.input_slot = TRAY_2; }},
            {"InputSlot over a bare media-source", "media-source=tray-2 InputSlot=Tray4",
             [](KD_OPTION_T& o) { o.input_slot = TRAY_4; }},
            {"paper type by this PPD's name", "MediaType=StationeryRecycled",
             [](KD_OPTION_T& o) { o.media_type = MEDIA_RECYCLE; }},
            {"paper type by its keyword", "media-type=stationery-reverse",
             [](KD_OPTION_T& o) { o.media_type = MEDIA_STABACK; }},
            {"KDMediaType over both",
             "MediaType=Cardstock media-type=cardstock KDMediaType=Default",
             [](KD_OPTION_T& o) { o.media_type = MEDIA_PRINTER; }},
            {"KDCollate as cupsd passes KDCollate=True", "KDCollate",
             [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
            {"noKDCollate over GTK's Collate checkbox", "Collate noKDCollate",
             [](KD_OPTION_T& o) { o.collate = COLLATE_OFF; }},
            {"GTK's Collate checkbox", "Collate", [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
            // libcups reads a PPD's True and False in any letter case; so does the filter
            // where the PPD no longer has the device option.
            {"KDCollate=TRUE beside GTK's Collate", "Collate KDCollate=TRUE",
             [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
            {"KDCollate=FALSE over GTK's Collate", "Collate KDCollate=FALSE",
             [](KD_OPTION_T& o) { o.collate = COLLATE_OFF; }},
            {"KDCollate=tRuE", "KDCollate=tRuE", [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},

            // Quality: print-quality and cupsPrintQuality choose Draft and High; Normal is
            // what a desktop sends when its user chose nothing, and changes nothing.
            {"a desktop's job that chose nothing, as the server's filter receives it",
             "ColorModel=RGB cupsPrintQuality=Normal document-name-supplied=three-pages.pdf "
             "finishings=3 number-up=1 print-color-mode=color print-quality=4",
             nullptr},
            {"a desktop's draft", "cupsPrintQuality=Draft print-quality=3",
             [](KD_OPTION_T& o) { o.print_mode = PM_SPEED; }},
            {"print-quality over cupsPrintQuality, as libcups and cupsd rank them",
             "cupsPrintQuality=Draft print-quality=5",
             [](KD_OPTION_T& o) {
                 o.print_mode = PM_QUALITY2;
                 o.resolution = 1200;
             }},
            {"GTK's unticked Collate checkbox", "noCollate",
             [](KD_OPTION_T& o) { o.collate = COLLATE_OFF; }},
        },
        devicePpdDefaults);
}

// A queue's defaults under the standard names hold when the job chooses nothing; what cupsd
// fills in (print-color-mode) and what the job chooses go over them. A PPD that still has the
// device's own options keeps their defaults, and the job's standard names go over those too.
TEST(OptionGather, QueueDefaultsUnderStandardNames) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    std::string ppd = kdtest::readFile(projectPpd()).value_or("");
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"*DefaultColorModel: RGB",
                                              "*DefaultColorModel: Gray"},
          {"*DefaultMediaType: Stationery", "*DefaultMediaType: Cardstock"},
          {"*DefaultCollate: True", "*DefaultCollate: False"},
          {"*DefaultcupsPrintQuality: Standard", "*DefaultcupsPrintQuality: High"}}) {
        const auto at = ppd.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ppd.replace(at, from.size(), to);
    }
    const std::string path = (tmp.path() / "defaults.ppd").string();
    {
        std::ofstream out(path);
        out << ppd;
    }
    auto adminDefaults = [](KD_OPTION_T& o) {
        o.color_mode = COLOR_GRAY;
        o.media_type = MEDIA_THICK;
        o.collate = COLLATE_OFF;
        o.print_mode = PM_QUALITY2;
        o.resolution = 1200;
    };
    runCases(path.c_str(),
             {
                 {"nothing chosen", "", adminDefaults},
                 {"cupsd filled in the queue's print-color-mode-default",
                  "print-color-mode=monochrome", adminDefaults},
                 {"a desktop's job that chose nothing",
                  "ColorModel=Gray cupsPrintQuality=Normal print-color-mode=monochrome "
                  "print-quality=4",
                  adminDefaults},
                 {"the job chose colour, paper, collation and standard quality",
                  "print-color-mode=color media-type=stationery collate "
                  "cupsPrintQuality=Standard print-quality=4",
                  [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
                 {"a desktop's draft", "cupsPrintQuality=Draft print-quality=3",
                  [&](KD_OPTION_T& o) {
                      adminDefaults(o);
                      o.print_mode = PM_SPEED;
                      o.resolution = 600;
                  }},
                 {"the device option over all", "print-quality=3 KDOutputMode=Standard",
                  [&](KD_OPTION_T& o) {
                      adminDefaults(o);
                      o.print_mode = PM_STANDARD;
                      o.resolution = 600;
                  }},
             });
    // A queue made from an older PPD that offers the device's own quality option.
    runCases(
        smallPpd().c_str(),
        {
            {"the desktop's colour over a device option's default", "ColorModel=RGB",
             [](KD_OPTION_T& o) {
                 smallPpdDefaults(o);
                 o.color_mode = COLOR_AUTO;
             }},
            {"a desktop's job that chose nothing keeps the queue's quality",
             "cupsPrintQuality=Normal print-quality=4", smallPpdDefaults},
            {"a desktop's draft over the queue's quality", "cupsPrintQuality=Draft print-quality=3",
             [](KD_OPTION_T& o) {
                 smallPpdDefaults(o);
                 o.print_mode = PM_SPEED;
                 o.resolution = 600;
             }},
        });
}

// The quality under its earlier name: a queue whose set-up wrote `lpadmin -o
// KDOutputMode=...`, or that was made again from an earlier PPD, keeps that default while
// Print Quality stands at the PPD's own Standard; a default chosen under Print Quality, and
// any job's own choice, go over it. None leaves the quality to Print Quality.
TEST(OptionGather, EarlierQualityNameAsTheQueuesDefault) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const std::string shipped = kdtest::readFile(projectPpd()).value_or("");
    const struct {
        const char* name;
        const char* earlier;   // the queue's KDOutputMode default
        const char* standard;  // its cupsPrintQuality default
        const char* options;
        int quality;
    } cases[] = {
        {"nothing chosen", "Quality2", "Standard", "", PM_QUALITY2},
        {"a desktop's job that chose nothing", "Quality2", "Standard",
         "cupsPrintQuality=Normal print-quality=4", PM_QUALITY2},
        {"Print Quality's default changed since", "Quality2", "Draft", "", PM_SPEED},
        {"the job's draft", "Quality2", "Standard", "print-quality=3", PM_SPEED},
        {"the job's standard", "Speed", "Standard", "cupsPrintQuality=Standard", PM_STANDARD},
        {"unset: Print Quality's default", "None", "High", "", PM_QUALITY2},
        {"unset, and a client that sends it with every option", "None", "Standard",
         "KDOutputMode=None cupsPrintQuality=High", PM_QUALITY2},
        // libcups marks the PPD's option under any letter case of its name; the queue's
        // default has no say in that.
        {"the job's own in another letter case, set", "Quality2", "Standard",
         "kdoutputmode=speed", PM_SPEED},
        {"the job's own in another letter case, unset", "None", "Standard",
         "kdoutputmode=speed", PM_SPEED},
        {"the job's own None in another letter case", "None", "High", "KDOUTPUTMODE=none",
         PM_QUALITY2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " [" + c.options + "]");
        std::string ppd = shipped;
        for (const auto& [from, to] :
             {std::pair<std::string, std::string>{
                  "*DefaultKDOutputMode: None", std::string("*DefaultKDOutputMode: ") + c.earlier},
              {"*DefaultcupsPrintQuality: Standard",
               std::string("*DefaultcupsPrintQuality: ") + c.standard}}) {
            const auto at = ppd.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            ppd.replace(at, from.size(), to);
        }
        const std::string path = (tmp.path() / "earlier.ppd").string();
        {
            std::ofstream out(path);
            out << ppd;
        }
        const KD_OPTION_T got = gather(path.c_str(), c.options);
        EXPECT_EQ(got.print_mode, c.quality);
        EXPECT_EQ(got.resolution, c.quality == PM_QUALITY2 ? 1200 : 600);
    }
}

// With no PPD, or one that cannot be opened, nothing is marked: the job's options apply by
// their exact names and everything else keeps the built-in defaults.
TEST(OptionGather, WithoutAUsablePpdTheJobsOptionsStillApply) {
    TempDir tmp;
    ASSERT_FALSE(tmp.path().empty());
    const fs::path& dir = tmp.path();
    const std::vector<GatherCase> cases = {
        {"nothing asked", "", nullptr},
        {"options by their exact names",
         "PageSize=Letter Duplex=DuplexNoTumble KDStaple=TopDoublePort KDOutputMode=Quality2 "
         "KDSigVol=25Sheets",
         [](KD_OPTION_T& o) {
             o.paper = PAPER_LETTER;
             o.duplex = DUPLEX_ON_LONG;
             o.staple = STAPLE_TOPDUAL;
             o.print_mode = PM_QUALITY2;
             o.resolution = 1200;
             o.sigvol = SIGVOL_25;
         }},
        {"other letter case", "pagesize=Letter KDStaple=topdoubleport", nullptr},
        {"the standard collate request", "collate", [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
        {"an IPP client's collate request",
         "multiple-document-handling=separate-documents-collated-copies",
         [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
        {"an explicit KDCollate first", "collate KDCollate=False", nullptr},
    };
    const std::string missing = (dir / "missing.ppd").string(), directory = dir.string(),
                      not_a_ppd = kdtest::dataPath("sample.pdf");
    for (const char* path : {static_cast<const char*>(nullptr), missing.c_str(), directory.c_str(),
                             not_a_ppd.c_str()}) {
        SCOPED_TRACE(std::string("PPD path ") + (path ? path : "none"));
        runCases(path, cases);
    }
}

// The device's PPD has the built-in defaults but for collation, and carries the standard attributes
// of print dialogs and IPP clients (finishings, print-color-mode, print-quality, sides, media) to
// the device's options. Several option texts are what cupsd passed to the filter of a queue
// made from this PPD; cupsd appends the options it derives from finishings behind the job's
// own, so an explicit option of the job appears first and must win.
TEST(OptionGather, DevicePpdAndStandardAttributes) {
    runCases(
        projectPpd().c_str(),
        {
            {"no options: the built-in defaults, collated", "", nullptr},
            {"a plain job as cupsd passes it",
             "finishings=3 number-up=1 print-color-mode=color "
             "document-name-supplied=three-pages.pdf KDColorMode=Auto",
             nullptr},
            {"print-color-mode=monochrome", "print-color-mode=monochrome",
             [](KD_OPTION_T& o) { o.color_mode = COLOR_GRAY; }},
            {"monochrome at high quality as cupsd passes it",
             "finishings=3 number-up=1 print-color-mode=monochrome print-quality=5 "
             "document-name-supplied=three-pages.pdf cupsPrintQuality=High KDColorMode=Black "
             "KDOutputMode=Quality2",
             [](KD_OPTION_T& o) {
                 o.color_mode = COLOR_GRAY;
                 o.print_mode = PM_QUALITY2;
                 o.resolution = 1200;
             }},
            {"print-quality=3", "print-quality=3", [](KD_OPTION_T& o) { o.print_mode = PM_SPEED; }},
            // Pages per side is the dialog's own control (pdftopdf imposes number-up); the
            // device's N-up stays a job option although the PPD does not list it.
            {"number-up is left to pdftopdf", "number-up=2", [](KD_OPTION_T&) {}},
            {"the device's 2-up as a job option", "number-up=1 KDLayout=2up",
             [](KD_OPTION_T& o) { o.layout = LOUT_N2; }},
            {"the device's 4-up as a job option", "KDLayout=4up",
             [](KD_OPTION_T& o) { o.layout = LOUT_N4; }},
            {"a job's layout in another letter case is marked through the PPD", "KDLayout=booklet",
             [](KD_OPTION_T& o) { o.layout = LOUT_BOOKLET; }},
            {"finishings=4", "finishings=4", [](KD_OPTION_T& o) { o.staple = STAPLE_TOPLEFT; }},
            {"finishings=23", "finishings=23",
             [](KD_OPTION_T& o) { o.staple = STAPLE_BOTTOMRIGHT; }},
            {"finishings=31", "finishings=31",
             [](KD_OPTION_T& o) { o.staple = STAPLE_BOTTOMDUAL; }},
            {"staple and punch", "finishings=20,84",
             [](KD_OPTION_T& o) {
                 o.staple = STAPLE_TOPLEFT;
                 o.punch = PUNCH_RIGHT;
                 o.punch_holes = PUNCH_4HOLES;
             }},
            {"punch", "finishings=79",
             [](KD_OPTION_T& o) {
                 o.punch = PUNCH_TOP;
                 o.punch_holes = PUNCH_3HOLES;
             }},
            {"saddle stitch", "finishings=8",
             [](KD_OPTION_T& o) {
                 o.layout = LOUT_BOOKLET;
                 o.signature = SIGNATURE_LEFT_CENTER_STAPLE;
             }},
            {"fold", "finishings=93",
             [](KD_OPTION_T& o) {
                 o.layout = LOUT_BOOKLET;
                 o.signature = SIGNATURE_LEFT_FOLD;
             }},
            {"sides", "sides=two-sided-long-edge",
             [](KD_OPTION_T& o) { o.duplex = DUPLEX_ON_LONG; }},
            {"media", "media=iso_a3_297x420mm", [](KD_OPTION_T& o) { o.paper = PAPER_A3; }},
            {"11x17 is the device's Ledger", "media=tabloid",
             [](KD_OPTION_T& o) { o.paper = PAPER_LEDGER; }},
            {"media with a source", "media=jis_b5_182x257mm,tray-3",
             [](KD_OPTION_T& o) {
                 o.paper = PAPER_B5;
                 o.input_slot = TRAY_3;
             }},
            {"the standard collate word", "collate",
             [](KD_OPTION_T& o) { o.collate = COLLATE_ON; }},
            {"an IPP client's job as cupsd passes it",
             "multiple-document-handling=separate-documents-collated-copies finishings=28 "
             "print-color-mode=monochrome sides=two-sided-short-edge Duplex=DuplexTumble "
             "InputSlot=Tray3 KDColorMode=Black KDStaple=LeftDoublePort",
             [](KD_OPTION_T& o) {
                 o.collate = COLLATE_ON;
                 o.staple = STAPLE_LEFTDUAL;
                 o.color_mode = COLOR_GRAY;
                 o.duplex = DUPLEX_ON_SHORT;
                 o.input_slot = TRAY_3;
             }},

            // An explicit device option of the job wins over a standard attribute.
            {"KDStaple over finishings", "finishings=20 KDStaple=None", nullptr},
            {"KDStaple over finishings as cupsd passes it",
             "finishings=20 KDStaple=None number-up=1 print-color-mode=color "
             "document-name-supplied=three-pages.pdf KDColorMode=Auto "
             "KDStaple=UpperLeftSinglePort",
             nullptr},
            {"KDLayout over finishings as cupsd passes it",
             "finishings=8 KDLayout=2up number-up=1 print-color-mode=color "
             "document-name-supplied=three-pages.pdf KDColorMode=Auto KDLayout=Booklet "
             "KDSigNature=LeftSigCenterStaple",
             [](KD_OPTION_T& o) {
                 o.layout = LOUT_N2;
                 o.signature = SIGNATURE_LEFT_CENTER_STAPLE;
             }},
            {"KDColorMode over print-color-mode", "print-color-mode=monochrome KDColorMode=Auto",
             nullptr},
            {"KDOutputMode over print-quality", "print-quality=5 KDOutputMode=Speed",
             [](KD_OPTION_T& o) { o.print_mode = PM_SPEED; }},
            {"Duplex over sides", "sides=two-sided-long-edge Duplex=None", nullptr},
            {"PageSize over media", "media=a3 PageSize=B5",
             [](KD_OPTION_T& o) { o.paper = PAPER_B5; }},
            {"KDCollate over collate", "collate KDCollate=False",
             [](KD_OPTION_T& o) { o.collate = COLLATE_OFF; }},

            // Quoted values keep their blanks, and the words after them are still read.
            // (A proof job sends no hold key, so the key is kept as read, unchecked.)
            {"quoted values", "KDUserName='Jane Doe' KDHoldKey=\"a b\\\"c\" KDJobType=Sample",
             [](KD_OPTION_T& o) {
                 setText(o.user_name, "Jane Doe");
                 setText(o.hold_key, "a b\"c");
                 o.job_type = JOB_SAMPLE;
             }},
        },
        devicePpdDefaults);
}

// The title keeps at most 43 bytes and is cut where a character begins, so no half of a
// UTF-8 sequence reaches the device's panel.
TEST(OptionGather, TitleIsCutTo43BytesOnACharacterBoundary) {
    const std::string a43(43, 'a');
    std::string two_byte, three_byte, four_byte;
    for (int i = 0; i < 30; ++i) two_byte += "\xc3\xa4";           // ä
    for (int i = 0; i < 20; ++i) three_byte += "\xe6\x97\xa5";     // 日
    for (int i = 0; i < 15; ++i) four_byte += "\xf0\x9f\x96\xa8";  // printer emoji
    const std::string latin1(60, '\xe4');                          // not UTF-8: cut by bytes
    const struct {
        std::string title, want;
    } cases[] = {
        {"", ""},
        {"report", "report"},
        {a43, a43},
        {a43 + "b", a43},
        {std::string(300, 'x'), std::string(43, 'x')},
        {two_byte, two_byte.substr(0, 42)},
        {"a" + two_byte, "a" + two_byte.substr(0, 42)},
        {three_byte, three_byte.substr(0, 42)},
        {"a" + three_byte, "a" + three_byte.substr(0, 42)},
        {"ab" + three_byte, "ab" + three_byte.substr(0, 39)},
        {four_byte, four_byte.substr(0, 40)},
        {std::string(42, 'a') + "\xc3\xa4", std::string(42, 'a')},
        {std::string(41, 'a') + "\xc3\xa4", std::string(41, 'a') + "\xc3\xa4"},
        {latin1, latin1.substr(0, 43)},
        {std::string(43, 'a') + "\xa4\xa4", std::string(43, 'a')},  // stray continuation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("title of " + std::to_string(c.title.size()) + " bytes");
        KD_OPTION_T rec = printOptionDefault;
        const char* argv[] = {"q", "1", "u", c.title.c_str(), "1", ""};
        kd::fillPrintOptions(6, argv, nullptr, rec);
        KD_OPTION_T want = printOptionDefault;
        setText(want.job_name, c.want);
        setText(want.user_name, "u");
        EXPECT_EQ(recordDiff(want, rec), "");
    }
}

TEST(OptionGather, CopiesFrom1To999ElseOne) {
    const struct {
        const char* text;
        int want;
    } cases[] = {
        {"1", 1},           {"999", 999},
        {"1000", 1},        {"0", 1},
        {"-3", 1},          {"", 1},
        {"abc", 1},         {" 12abc", 12},
        {"\t+7", 7},        {"+-3", 1},
        {"2147483647", 1},  {"4294967298", 1},  // would wrap to 2 in a 32-bit int
        {"-4294967294", 1}, {"99999999999999999999999", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("copies \"") + c.text + "\"");
        KD_OPTION_T rec = printOptionDefault;
        rec.copies = 55;
        const char* argv[] = {"q", "1", "u", "t", c.text, ""};
        kd::fillPrintOptions(6, argv, nullptr, rec);
        EXPECT_EQ(rec.copies, c.want);
    }
}

TEST(OptionGather, NolandscapeAnywhereInTheOptionsText) {
    const struct {
        const char* options;
        int want;
    } cases[] = {
        {"nolandscape", LANDSCAPE_CROSS},
        {"KDStaple=None nolandscape", LANDSCAPE_CROSS},
        {"document-name-supplied=anolandscapes.pdf", LANDSCAPE_CROSS},
        {"NoLandscape", LANDSCAPE_NONE},
        {"landscape", LANDSCAPE_NONE},
        {"", LANDSCAPE_NONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        Dire_Flag = 1 - c.want;
        KD_OPTION_T rec = printOptionDefault;
        const char* argv[] = {"q", "1", "u", "t", "1", c.options};
        kd::fillPrintOptions(6, argv, projectPpd().c_str(), rec);
        EXPECT_EQ(Dire_Flag, c.want);
    }
}

// A passcode or user name longer than its field keeps its first 127 bytes, whether or not a
// PPD is read.
TEST(OptionGather, LongTextValuesAreCutTo127Bytes) {
    for (const std::string& ppd : {std::string(), projectPpd()}) {
        for (std::size_t len : {127, 128, 400}) {
            SCOPED_TRACE((ppd.empty() ? "no PPD, " : "device PPD, ") + std::to_string(len));
            const std::string key(len, 'k'), user(len, 'u');
            const std::string options = "KDHoldKey=" + key + " KDUserName=" + user;
            KD_OPTION_T rec = printOptionDefault;
            const char* argv[] = {"q", "1", "u", "t", "1", options.c_str()};
            kd::fillPrintOptions(6, argv, ppd.empty() ? nullptr : ppd.c_str(), rec);
            KD_OPTION_T want = expected(ppd.empty() ? nullptr : devicePpdDefaults);
            setText(want.hold_key, key.substr(0, 127));
            setText(want.user_name, user.substr(0, 127));
            EXPECT_EQ(recordDiff(want, rec), "");
        }
    }
}

// Arguments missing from a short list count as empty; nothing past argc is read.
TEST(OptionGather, FewerThanSixArguments) {
    const char* full[] = {"q", "1", "u", "title", "3", "KDStaple=TopDoublePort"};
    const struct {
        int argc;
        std::string want_title;
        int want_copies;
        std::string want_user;
    } cases[] = {{0, "", 1, "(unknown)"},
                 {1, "", 1, "(unknown)"},
                 {4, "title", 1, "u"},
                 {5, "title", 3, "u"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("argc " + std::to_string(c.argc));
        KD_OPTION_T rec = printOptionDefault;
        kd::fillPrintOptions(c.argc, full, smallPpd().c_str(), rec);
        KD_OPTION_T want = printOptionDefault;
        smallPpdDefaults(want);  // the PPD is still read
        setText(want.job_name, c.want_title);
        setText(want.user_name, c.want_user);
        want.copies = c.want_copies;
        EXPECT_EQ(recordDiff(want, rec), "");
    }
}

// cupsd names the queue's own PPD in the environment: it is read and never removed.
TEST(OptionGather, ThePpdNamedByTheSchedulerIsReadAndKept) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path queue_ppd = dir.path() / "q.ppd";
    fs::copy_file(smallPpd(), queue_ppd);
    EnvVar ppd("PPD", queue_ppd.c_str());

    const kd::PpdFile found = kd::findPpd();
    ASSERT_NE(found.path(), nullptr);
    EXPECT_EQ(std::string(found.path()), queue_ppd.string());
    EXPECT_FALSE(found.removesFile());

    KD_OPTION_T rec = printOptionDefault;
    const char* argv[] = {"q", "1", "u", "t", "1", "KDStaple=LeftDoublePort"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(kdGetPrintOptions(6, argv, &rec), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recordDiff(expected([](KD_OPTION_T& o) {
                             smallPpdDefaults(o);
                             o.staple = STAPLE_LEFTDUAL;
                         }),
                         rec),
              "");
    EXPECT_TRUE(fs::exists(queue_ppd));
}

// Outside cupsd, with no scheduler to name a default destination, there is no PPD: the job's
// options still apply and nothing is reported.
TEST(OptionGather, NoDefaultDestinationMeansNoPpd) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    EnvVar ppd("PPD", nullptr), printer("PRINTER", nullptr), lpdest("LPDEST", nullptr);
    EnvVar server("CUPS_SERVER", (dir.path() / "no-cupsd.sock").c_str());
    EnvVar root("CUPS_SERVERROOT", dir.path().c_str()), home("HOME", dir.path().c_str());

    EXPECT_EQ(kd::findPpd().path(), nullptr);

    KD_OPTION_T rec = printOptionDefault;
    const char* argv[] = {"q", "1", "u", "t", "2", "KDStaple=LeftDoublePort Duplex=DuplexTumble"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(kdGetPrintOptions(6, argv, &rec), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(recordDiff(expected([](KD_OPTION_T& o) {
                             o.copies = 2;
                             o.staple = STAPLE_LEFTDUAL;
                             o.duplex = DUPLEX_ON_SHORT;
                         }),
                         rec),
              "");
}

// The local copy that libcups makes of the default destination's PPD is removed with its
// owner, exactly once; a borrowed PPD is never removed.
TEST(OptionGather, OnlyTheLocalPpdCopyIsRemoved) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const fs::path copy = dir.path() / "copy.ppd", queue = dir.path() / "queue.ppd";
    fs::copy_file(smallPpd(), copy);
    fs::copy_file(smallPpd(), queue);
    {
        kd::PpdFile borrowed = kd::PpdFile::borrowed(queue.string());
        kd::PpdFile owned = kd::PpdFile::ownedCopy(copy.string());
        kd::PpdFile moved = std::move(owned);
        EXPECT_EQ(owned.path(), nullptr);
        ASSERT_NE(moved.path(), nullptr);
        EXPECT_TRUE(fs::exists(copy));  // still in use

        // Filling from the copy reads it and leaves the removal to its owner.
        KD_OPTION_T rec = printOptionDefault;
        const char* argv[] = {"q", "1", "u", "t", "1", ""};
        kd::fillPrintOptions(6, argv, moved.path(), rec);
        EXPECT_EQ(rec.paper, PAPER_LETTER);
    }
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_TRUE(fs::exists(queue));
}

}  // namespace
