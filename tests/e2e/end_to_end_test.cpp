// SPDX-License-Identifier: Apache-2.0
// End-to-end tests: jobs sent with lp through a private cupsd to a queue made from the
// project's PPD, printed into a file, and read back as the device would receive them.
// They show what no test of a single program can: that the scheduler starts the filters in
// the intended chains, that copies are made once (by the device, not also by pdftopdf),
// that standard job attributes and explicit options reach the header and the ticket, and
// that a secure job's passcode shows only in its HOLDKEY line.
//
// KD_E2E_INSTALLED=1 runs them against the installed filters and PPD instead of the build
// tree; KD_E2E_KEEP=1 keeps the scheduler's directory (configuration, logs, outputs).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "job_parts.h"
#include "private_cupsd.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

using namespace std::chrono_literals;
using kde2e::PrivateCupsd;

// A job ends within this bound or the test fails; it takes well under a second.
constexpr auto kJobBound = 90s;
constexpr int kJobCompleted = 9;  // IPP job-state "completed"

// The one scheduler of the run, started before the first test and stopped after the last.
class SchedulerEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        if (::geteuid() != 0) {
            skip_reason = "needs root: cupsd runs only root-owned filters and binds as root";
            return;
        }
        if (kde2e::findProgram("cupsd").empty()) {
            skip_reason = "cupsd is not installed (package cups-daemon)";
            return;
        }
        subject = kde2e::subjectFromEnvironment();
        try {
            cupsd = std::make_unique<PrivateCupsd>(subject);
        } catch (const std::exception& e) {
            start_error = e.what();
        }
    }
    void TearDown() override { cupsd.reset(); }

    static inline std::unique_ptr<PrivateCupsd> cupsd;
    static inline kde2e::Subject subject;
    static inline std::string skip_reason;
    static inline std::string start_error;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new SchedulerEnvironment);

// One job as it came out of the scheduler.
struct Printed {
    int id = 0;
    kde2e::JobStatus status;
    std::string output;            // what the device would receive
    std::vector<std::string> log;  // the scheduler's log lines about the job
    std::string queue;
};

std::string joinLines(const std::vector<std::string>& lines, std::size_t last = 40) {
    std::string text;
    for (std::size_t i = lines.size() > last ? lines.size() - last : 0; i < lines.size(); ++i) {
        text += lines[i] + "\n";
    }
    return text;
}

// The filters the scheduler started for the job, in order ("pdftopdf", "kdlinuxprint").
std::vector<std::string> startedFilters(const Printed& p) {
    static const std::string kStarted = "Started filter ";
    std::vector<std::string> names;
    for (const auto& line : p.log) {
        auto at = line.find(kStarted);
        if (at == std::string::npos) {
            continue;
        }
        std::string path = line.substr(at + kStarted.size());
        path = path.substr(0, path.find(' '));
        names.push_back(path.substr(path.rfind('/') + 1));
    }
    return names;
}

// The number of pages of a PDF, as qpdf counts them; -1 when qpdf cannot read it.
int pdfPages(const std::string& pdf, const std::string& scratch) {
    {
        std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
        out << pdf;
    }
    kdtest::RunOptions o;
    o.program = kde2e::findProgram("qpdf");
    o.argv = {"qpdf", "--show-npages", scratch};
    auto r = kdtest::runProgram(o);
    return r.status == 0 ? std::atoi(r.out.c_str()) : -1;
}

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!SchedulerEnvironment::skip_reason.empty()) {
            GTEST_SKIP() << SchedulerEnvironment::skip_reason;
        }
        ASSERT_TRUE(SchedulerEnvironment::cupsd)
            << "the private scheduler did not start: " << SchedulerEnvironment::start_error;
    }

    static PrivateCupsd& cupsd() { return *SchedulerEnvironment::cupsd; }

    // Prints `document` with `lp_args` on a queue of its own, so that the queue's output
    // file holds exactly this job, and waits for the job to end.
    static Printed print(const std::vector<std::string>& lp_args, const std::string& document) {
        static int queues = 0;
        Printed p;
        p.queue = "kd" + std::to_string(++queues);
        cupsd().addQueue(p.queue);
        p.id = cupsd().submit(p.queue, lp_args, document);
        p.status = cupsd().waitForJob(p.id, kJobBound);
        p.output = kdtest::readFile(cupsd().outputPath(p.queue)).value_or("");
        p.log = cupsd().jobLog(p.id);
        return p;
    }

    // A good job: it completed (not stopped, aborted or still running) and the scheduler
    // logged no error about it.
    static void expectCompleted(const Printed& p) {
        EXPECT_FALSE(p.status.timed_out) << "job " << p.id << " still in state " << p.status.state
                                         << " after " << kJobBound.count() << " s\n"
                                         << joinLines(p.log);
        EXPECT_EQ(p.status.state, kJobCompleted)
            << "job " << p.id << " ended in state " << p.status.state << " (" << p.status.reasons
            << ": " << p.status.message << ")\n"
            << joinLines(p.log);
        // (cupsd 2.4 leaves "processing-to-stop-point" on jobs that completed well, so the
        // reasons show only the failures.)
        EXPECT_EQ(p.status.reasons.find("job-completed-with-errors"), std::string::npos)
            << p.status.reasons;
        for (const auto& line : p.log) {
            EXPECT_NE(line.rfind("E [", 0), 0u) << "the scheduler logged an error: " << line;
        }
    }

    // The embedded document of a whole job: a PDF of `pages` pages whose length FSIZ states.
    static void expectDocument(const Printed& p, const kdtest::JobParts& parts, int pages) {
        EXPECT_EQ(parts.document.substr(0, 5), "%PDF-");
        ASSERT_TRUE(parts.fsiz) << "the header announces no size";
        EXPECT_EQ(*parts.fsiz, parts.document.size());
        EXPECT_EQ(pdfPages(std::string(parts.document), cupsd().outputPath(p.queue) + ".pdf"),
                  pages);
    }
};

// A job whose header and ticket must hold some texts and lack others.
struct JobCase {
    const char* name;
    const char* document;  // in tests/data
    std::vector<std::string> lp_args;
    int pages;                       // of the embedded document
    std::vector<std::string> chain;  // the filters the scheduler runs, in order
    std::vector<std::string> header_has;
    std::vector<std::string> header_lacks;
    std::vector<std::string> ticket_has;
    std::vector<std::string> ticket_lacks;
};

void PrintTo(const JobCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<std::string> kPdfChain = {"pdftopdf", "kdlinuxprint"};
const std::vector<std::string> kPostScriptChain = {"pstops", "kdlinuxprintps"};
constexpr char kMainTray[] = "@PJL SET OUTBIN=MAINTRAY\n";

const JobCase kJobCases[] = {
    // Copies are the device's: pdftopdf must pass the three pages once, not twice, and the
    // ticket asks for two collated, stapled sets. The job says nothing about colour (the
    // scheduler adds print-color-mode=color), so it prints in colour.
    {"CopiesCollatedAndStapled",
     "three-pages.pdf",
     {"-n", "2", "-o", "collate=true", "-o", "KDStaple=UpperLeftSinglePort"},
     3,
     kPdfChain,
     {"@PJL SET RENDERMODE=AUTOCOLOR\n", "@PJL SET JOBATTR=\"@LOUT=NOSCALING\"\n"},
     {kMainTray},
     {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>",
      "<Finishing>StapleTopLeft</Finishing>", "<ColorEffectsType>Color</ColorEffectsType>"},
     {}},
    // A centre-stapled booklet: folded and stapled by the booklet maker, no corner staple.
    {"BookletWithCentreStaple",
     "three-pages.pdf",
     {"-o", "KDLayout=Booklet", "-o", "KDSigNature=LeftSigCenterStaple", "-o",
      "KDStaple=UpperLeftSinglePort"},
     3,
     kPdfChain,
     {},
     {"@LOUT="},
     {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>",
      "<Finishing>BookletMaker</Finishing>", "<Finishing>BindLeftPortrait</Finishing>"},
     {"<Finishing>Staple"}},
    {"PostScriptThroughGhostscript",
     "two-pages.ps",
     {"-o", "KDColorMode=Black"},
     2,
     kPostScriptChain,
     {"@PJL SET RENDERMODE=GRAYSCALE\n", kMainTray},
     {},
     {"<ColorEffectsType>MonochromeGrayscale</ColorEffectsType>", "<Copies>1</Copies>"},
     {}},
};

// Standard job attributes, as print dialogs and IPP clients send them, become the device's
// settings through the PPD's presets, finishings and standard options.
const JobCase kStandardAttributeCases[] = {
    {"SidesTwoSidedLongEdge",
     "three-pages.pdf",
     {"-o", "sides=two-sided-long-edge"},
     3,
     kPdfChain,
     {},
     {},
     {"<Sides>TwoSidedLongEdge</Sides>"},
     {}},
    {"MediaA3",
     "three-pages.pdf",
     {"-o", "media=A3", "-o", "KDEmitPageSizeCommand=True"},
     3,
     kPdfChain,
     {},
     {},
     {"<MediaSizeName>a3</MediaSizeName>"},
     {}},
    {"MediaLetterByItsPwgName",
     "three-pages.pdf",
     {"-o", "media=na_letter_8.5x11in", "-o", "KDEmitPageSizeCommand=True"},
     3,
     kPdfChain,
     {},
     {},
     {"<MediaSizeName>letter</MediaSizeName>"},
     {}},
    {"PrintColorModeMonochrome",
     "three-pages.pdf",
     {"-o", "print-color-mode=monochrome"},
     3,
     kPdfChain,
     {"@PJL SET RENDERMODE=GRAYSCALE\n"},
     {},
     {"<ColorEffectsType>MonochromeGrayscale</ColorEffectsType>",
      "<PrintQuality>Normal</PrintQuality>"},
     {}},
    {"PrintQualityHigh",
     "three-pages.pdf",
     {"-o", "print-quality=5"},
     3,
     kPdfChain,
     {"@PJL SET RENDERMODE=AUTOCOLOR\n"},
     {},
     {"<PrintQuality>High</PrintQuality>"},
     {}},
    {"PrintQualityDraftInMonochrome",
     "three-pages.pdf",
     {"-o", "print-quality=3", "-o", "print-color-mode=monochrome"},
     3,
     kPdfChain,
     {"@PJL SET RENDERMODE=GRAYSCALE\n"},
     {},
     {"<PrintQuality>Draft</PrintQuality>"},
     {}},
    {"FinishingsStaple",
     "three-pages.pdf",
     {"-o", "finishings=4"},
     3,
     kPdfChain,
     {},
     {kMainTray},
     {"<Finishing>StapleTopLeft</Finishing>", "<SheetCollate>Collated</SheetCollate>"},
     {}},
    {"FinishingsStapleTopRight",
     "three-pages.pdf",
     {"-o", "finishings=22"},
     3,
     kPdfChain,
     {},
     {kMainTray},
     {"<Finishing>StapleTopRight</Finishing>"},
     {}},
    {"FinishingsPunch",
     "three-pages.pdf",
     {"-o", "finishings=5"},
     3,
     kPdfChain,
     {},
     {kMainTray},
     {"<Finishing>Punch2HoleLeft</Finishing>"},
     {"<Finishing>Staple"}},
    {"FinishingsPunchTripleRight",
     "three-pages.pdf",
     {"-o", "finishings=80"},
     3,
     kPdfChain,
     {},
     {kMainTray},
     {"<Finishing>Punch3HoleRight</Finishing>"},
     {}},
    {"FinishingsSaddleStitch",
     "three-pages.pdf",
     {"-o", "finishings=8"},
     3,
     kPdfChain,
     {},
     {"@LOUT="},
     {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>",
      "<Finishing>BookletMaker</Finishing>", "<Finishing>BindLeftPortrait</Finishing>"},
     {"<Finishing>Staple"}},
    {"FinishingsFoldHalf",
     "three-pages.pdf",
     {"-o", "finishings=93"},
     3,
     kPdfChain,
     {},
     {"@LOUT="},
     {"<Finishing>BookletFold</Finishing>", "<Finishing>BindLeftPortrait</Finishing>"},
     {"<Finishing>BookletMaker</Finishing>"}},
    // The scheduler passes copies in the copies argument only; collation reaches the
    // device in the ticket, from the standard collate request.
    {"CollateTrue",
     "three-pages.pdf",
     {"-n", "2", "-o", "collate=true"},
     3,
     kPdfChain,
     {kMainTray},
     {},
     {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>"},
     {}},
    {"CollateFalse",
     "three-pages.pdf",
     {"-n", "2", "-o", "collate=false"},
     3,
     kPdfChain,
     {},
     {},
     {"<Copies>2</Copies>", "<SheetCollate>Uncollated</SheetCollate>"},
     {}},
};

// An explicit device option in the same job wins over the standard attribute.
const JobCase kExplicitOptionCases[] = {
    {"ColorModeOverMonochrome",
     "three-pages.pdf",
     {"-o", "print-color-mode=monochrome", "-o", "KDColorMode=Auto"},
     3,
     kPdfChain,
     {"@PJL SET RENDERMODE=AUTOCOLOR\n"},
     {},
     {"<ColorEffectsType>Color</ColorEffectsType>"},
     {}},
    {"OutputModeOverPrintQuality",
     "three-pages.pdf",
     {"-o", "print-quality=5", "-o", "KDOutputMode=Speed"},
     3,
     kPdfChain,
     {},
     {},
     {"<PrintQuality>Draft</PrintQuality>"},
     {}},
    {"StapleOverFinishings",
     "three-pages.pdf",
     {"-o", "finishings=22", "-o", "KDStaple=BottomRightSinglePort"},
     3,
     kPdfChain,
     {},
     {},
     {"<Finishing>StapleBottomRight</Finishing>"},
     {"<Finishing>StapleTopRight</Finishing>"}},
    {"CollateOverCollateTrue",
     "three-pages.pdf",
     {"-n", "2", "-o", "collate=true", "-o", "KDCollate=False"},
     3,
     kPdfChain,
     {},
     {},
     {"<SheetCollate>Uncollated</SheetCollate>"},
     {}},
};

class PrintedJob : public EndToEnd, public ::testing::WithParamInterface<JobCase> {};

TEST_P(PrintedJob, ReachesTheDeviceAsAskedFor) {
    const JobCase& c = GetParam();
    Printed p = print(c.lp_args, kdtest::dataPath(c.document));
    expectCompleted(p);
    EXPECT_EQ(startedFilters(p), c.chain) << joinLines(p.log);

    std::string why;
    auto parts = kdtest::splitJob(p.output, &why);
    ASSERT_TRUE(parts) << "not a whole job (" << why << "), " << p.output.size() << " bytes:\n"
                       << kdtest::visible(p.output.substr(0, 400));
    expectDocument(p, *parts, c.pages);
    const std::string header = kdtest::visible(parts->header);
    for (const auto& text : c.header_has) {
        EXPECT_NE(parts->header.find(text), std::string::npos)
            << "header lacks " << kdtest::visible(text) << ":\n"
            << header;
    }
    for (const auto& text : c.header_lacks) {
        EXPECT_EQ(parts->header.find(text), std::string::npos)
            << "header has " << kdtest::visible(text) << ":\n"
            << header;
    }
    for (const auto& text : c.ticket_has) {
        EXPECT_NE(parts->ticket.find(text), std::string::npos) << "ticket lacks " << text << ":\n"
                                                               << parts->ticket;
    }
    for (const auto& text : c.ticket_lacks) {
        EXPECT_EQ(parts->ticket.find(text), std::string::npos) << "ticket has " << text << ":\n"
                                                               << parts->ticket;
    }
}

auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Jobs, PrintedJob, ::testing::ValuesIn(kJobCases), caseName);
INSTANTIATE_TEST_SUITE_P(StandardAttributes, PrintedJob,
                         ::testing::ValuesIn(kStandardAttributeCases), caseName);
INSTANTIATE_TEST_SUITE_P(ExplicitOptionWins, PrintedJob, ::testing::ValuesIn(kExplicitOptionCases),
                         caseName);

// A secure job: the passcode goes in as kdholdkey encodes it, and comes out in clear in the
// HOLDKEY line and nowhere else, neither in the job nor in the scheduler's log. The passcode
// is chosen so that its encoded form needs all five escape characters.
TEST_F(EndToEnd, SecureJobShowsThePasscodeOnlyInItsHoldKeyLine) {
    const kde2e::Subject& subject = SchedulerEnvironment::subject;
    const std::string holdkey = subject.holdkey_program;
    if (holdkey.empty() || ::access(holdkey.c_str(), X_OK) != 0) {
        // An installation must carry the encoder; a build tree may predate it.
        ASSERT_FALSE(subject.installed) << "kdholdkey is not installed on PATH";
        GTEST_SKIP() << "the passcode encoder is not built: no " << holdkey;
    }
    const std::string passcode = "t0Jw5QKuvxL9gybM";
    kdtest::RunOptions o;
    o.program = holdkey;
    o.argv = {"kdholdkey"};
    o.input = passcode;
    auto encoded = kdtest::runProgram(o);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    std::string key = encoded.out.substr(0, encoded.out.find('\n'));
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(key.find(passcode), std::string::npos);
    // The five escape characters lie outside the ASCII85 digits: each must reach the filter.
    for (char escape : std::string("vwxy{")) {
        ASSERT_NE(key.find(escape), std::string::npos) << key << " lacks " << escape;
    }

    Printed p =
        print({"-o", "KDJobType=Secure", "-o", "KDHoldKey=" + key, "-o", "KDUserName=alice"},
              kdtest::dataPath("three-pages.pdf"));
    expectCompleted(p);
    EXPECT_EQ(startedFilters(p), kPdfChain) << joinLines(p.log);
    std::string why;
    auto parts = kdtest::splitJob(p.output, &why);
    ASSERT_TRUE(parts) << why;
    expectDocument(p, *parts, 3);
    EXPECT_NE(parts->header.find("@PJL SET HOLD=STORE\n"
                                 "@PJL SET HOLDTYPE=PRIVATE\n"
                                 "@PJL SET HOLDKEY=\"" +
                                 passcode +
                                 "\"\n"
                                 "@PJL SET USERNAME=\"alice\"\n"),
              std::string::npos)
        << kdtest::visible(parts->header);

    std::size_t seen = 0;
    for (auto at = p.output.find(passcode); at != std::string::npos;
         at = p.output.find(passcode, at + 1)) {
        ++seen;
    }
    EXPECT_EQ(seen, 1u) << "the passcode must show once, in the HOLDKEY line";

    // The log covers the job's options (the scheduler logs them, encoded), so a passcode
    // that a filter let out would be found here.
    const std::string log = cupsd().errorLog();
    EXPECT_NE(log.find(key), std::string::npos) << "the log does not show the job's options";
    EXPECT_EQ(log.find(passcode), std::string::npos) << "the passcode is in the scheduler's log";
}

// A cancelled PostScript job leaves nothing of the document in the scheduler's temporary
// directory: cupsd cancels with SIGTERM to the filters' process groups, and Ghostscript
// killed that way leaves its scratch files behind. The job's document never ends, so it is
// cancelled while Ghostscript converts it, once pages of it lie in its scratch files.
TEST_F(EndToEnd, CancelledPostScriptJobLeavesNothingInTheTempDir) {
    constexpr int kJobCanceled = 7;  // IPP job-state "canceled"
    const std::string tmpdir = cupsd().root() + "/spool/tmp";
    const std::string document = cupsd().root() + "/out/endless.ps";
    {
        std::ofstream out(document, std::ios::binary);
        out << kdtest::endlessPostScript(20);
    }
    // What a conversion may leave there: Ghostscript's files and the filter's directories.
    auto leftovers = [&] {
        std::vector<std::string> found;
        for (const auto& entry : kdtest::treeEntries(tmpdir)) {
            const std::string name = std::filesystem::path(entry).filename().string();
            if (name.rfind("gs_", 0) == 0 || name.rfind("kdlinuxprintps-", 0) == 0)
                found.push_back(entry);
        }
        return found;
    };
    ASSERT_EQ(leftovers(), std::vector<std::string>{});

    const std::string queue = "kdcancel";
    cupsd().addQueue(queue);
    const int id = cupsd().submit(queue, {}, document);
    ASSERT_TRUE(kdtest::waitForScratchData(tmpdir, kJobBound))
        << "Ghostscript never wrote scratch data\n"
        << joinLines(cupsd().jobLog(id));

    auto r = cupsd().client("cancel", {std::to_string(id)});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const kde2e::JobStatus status = cupsd().waitForJob(id, kJobBound);
    EXPECT_EQ(status.state, kJobCanceled) << status.reasons << ": " << status.message;

    // The scheduler marks the job cancelled as it signals the filters; they clean up on
    // their own time, which is bounded here.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!leftovers().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{}) << joinLines(cupsd().jobLog(id));
    EXPECT_EQ(kdtest::readFile(cupsd().outputPath(queue)).value_or(""), "")
        << "a cancelled job reached the device";
}

}  // namespace
