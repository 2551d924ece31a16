// SPDX-License-Identifier: Apache-2.0
// End-to-end tests: jobs sent with lp through a private cupsd to a queue made from the
// project's PPD, printed into a file, and read back as the device would receive them.
// They show what no test of a single program can: that the scheduler starts the filters in
// the intended chains, that copies are made once (by the device, not also by pdftopdf),
// that standard job attributes and explicit options reach the header and the ticket, that a
// secure job's passcode shows only in its HOLDKEY line, and that the queue offers no
// maintenance command the device cannot take.
//
// KD_E2E_INSTALLED=1 runs them against the installed filters and PPD instead of the build
// tree; KD_E2E_KEEP=1 keeps the scheduler's directory (configuration, logs, outputs).
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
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
            // A desktop with no driver: its queues are made with -m everywhere to shared
            // queues of the print server above and print through the ipp backend.
            desktop = std::make_unique<PrivateCupsd>(subject);
        } catch (const std::exception& e) {
            start_error = e.what();
        }
    }
    void TearDown() override {
        desktop.reset();
        cupsd.reset();
    }

    static inline std::unique_ptr<PrivateCupsd> cupsd;
    static inline std::unique_ptr<PrivateCupsd> desktop;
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
    std::string relay_error;  // a job through the desktop that did not reach the server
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

class EndToEnd;
struct EndToEndChecks;

class EndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!SchedulerEnvironment::skip_reason.empty()) {
            GTEST_SKIP() << SchedulerEnvironment::skip_reason;
        }
        ASSERT_TRUE(SchedulerEnvironment::cupsd && SchedulerEnvironment::desktop)
            << "the private schedulers did not start: " << SchedulerEnvironment::start_error;
    }

    static PrivateCupsd& cupsd() { return *SchedulerEnvironment::cupsd; }
    static PrivateCupsd& desktop() { return *SchedulerEnvironment::desktop; }

    static std::string nextQueue() {
        static int queues = 0;
        return "kd" + std::to_string(++queues);
    }

    static void collect(Printed& p) {
        p.status = cupsd().waitForJob(p.id, kJobBound);
        p.output = kdtest::readFile(cupsd().outputPath(p.queue)).value_or("");
        p.log = cupsd().jobLog(p.id);
    }

    // Prints on a queue of its own with the queue defaults `lpadmin_args`.
    static Printed printWithDefaults(const std::vector<std::string>& lpadmin_args,
                                     const std::vector<std::string>& lp_args,
                                     const std::string& document) {
        Printed p;
        p.queue = nextQueue();
        cupsd().addQueue(p.queue, lpadmin_args);
        p.id = cupsd().submit(p.queue, lp_args, document);
        collect(p);
        return p;
    }

    // Prints as a user of a driverless desktop: lp on the desktop's -m everywhere queue,
    // which forwards the job to a shared queue of its own on the print server. Returns the
    // server's job.
    static Printed printViaDesktop(const std::vector<std::string>& lp_args,
                                   const std::string& document) {
        Printed p;
        p.queue = nextQueue();
        cupsd().addQueue(p.queue, {"-o", "printer-is-shared=true"});
        const std::string desk = "desk-" + p.queue;
        desktop().addEverywhereQueue(desk, cupsd().queueUri(p.queue));
        const int desk_id = desktop().submit(desk, lp_args, document);
        const kde2e::JobStatus relayed = desktop().waitForJob(desk_id, kJobBound);
        const std::vector<int> ids = cupsd().jobIds(p.queue);
        if (relayed.state != kJobCompleted || ids.size() != 1) {
            p.relay_error = "desktop job " + std::to_string(desk_id) + " ended in state " +
                            std::to_string(relayed.state) + " (" + relayed.reasons + ": " +
                            relayed.message + "), " + std::to_string(ids.size()) +
                            " job(s) on the server\n" + joinLines(desktop().jobLog(desk_id));
            return p;
        }
        p.id = ids.front();
        collect(p);
        return p;
    }

    // Sends `document` to a queue of its own on the server with ipptool, as an IPP client
    // sends a Print-Job; `job_attributes` are ipptool ATTR lines of the job group.
    static Printed printWithIpptool(const std::string& job_attributes,
                                    const std::string& document) {
        Printed p;
        p.queue = nextQueue();
        cupsd().addQueue(p.queue);
        const std::string test_file = cupsd().outputPath(p.queue) + ".test";
        {
            std::ofstream out(test_file, std::ios::trunc);
            out << "{\n  NAME \"Print-Job\"\n  OPERATION Print-Job\n"
                   "  GROUP operation-attributes-tag\n"
                   "  ATTR charset attributes-charset utf-8\n"
                   "  ATTR naturalLanguage attributes-natural-language en\n"
                   "  ATTR uri printer-uri $uri\n"
                   "  ATTR name requesting-user-name root\n"
                   "  ATTR mimeMediaType document-format application/pdf\n"
                   "  GROUP job-attributes-tag\n"
                << job_attributes << "\n  FILE $filename\n  STATUS successful-ok\n}\n";
        }
        kdtest::RunOptions o;
        o.program = kde2e::findProgram("ipptool");
        o.argv = {"ipptool", "-f", document, cupsd().queueUri(p.queue), test_file};
        o.timeout_seconds = 60;
        auto r = kdtest::runProgram(o);
        const std::vector<int> ids = cupsd().jobIds(p.queue);
        if (r.status != 0 || ids.size() != 1) {
            p.relay_error = "ipptool (status " + std::to_string(r.status) + "): " + r.out + r.err;
            return p;
        }
        p.id = ids.front();
        collect(p);
        return p;
    }

    // Prints `document` with `lp_args` on a queue of its own, so that the queue's output
    // file holds exactly this job, and waits for the job to end.
    static Printed print(const std::vector<std::string>& lp_args, const std::string& document) {
        return printWithDefaults({}, lp_args, document);
    }

    // A good job: it completed (not stopped, aborted or still running) and the scheduler
    // logged no error about it.
    static void expectCompleted(const Printed& p) {
        ASSERT_EQ(p.relay_error, "");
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

struct EndToEndChecks : EndToEnd {
    static void completed(const Printed& p) { expectCompleted(p); }
    static void document(const Printed& p, const kdtest::JobParts& parts, int pages) {
        expectDocument(p, parts, pages);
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
    // The job's state message when it has ended (job-printer-state-message); not checked
    // when empty.
    std::string state_message = {};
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

// Secure printing from every source: the standard job-password, the dialogs' passcode field
// (sent with the KDJobType=Normal that GTK adds to every job), and the name of the user who
// sent a held job.
std::string heldLines(const std::string& hold, const std::string& user,
                      const std::string& key = "") {
    std::string lines = "@PJL SET HOLD=" + hold + "\n";
    if (hold == "STORE")
        lines += "@PJL SET HOLDTYPE=PRIVATE\n";
    if (!key.empty())
        lines += "@PJL SET HOLDKEY=\"" + key + "\"\n";
    return lines + "@PJL SET USERNAME=\"" + user + "\"\n@PJL SET JOBNAME=";
}

const JobCase kSecurePrintCases[] = {
    {"JobPasswordHoldsTheJob",
     "three-pages.pdf",
     {"-U", "alice", "-o", "job-password=1234"},
     3,
     kPdfChain,
     {heldLines("STORE", "alice", "1234")},
     {},
     {},
     {}},
    {"JobPasswordInAProofJob",
     "three-pages.pdf",
     {"-U", "alice", "-o", "job-password=1234", "-o", "KDJobType=Sample"},
     3,
     kPdfChain,
     {heldLines("PROOF", "alice")},
     {"HOLDKEY", "HOLDTYPE"},
     {},
     {}},
    {"DialogPasscodeOverNormal",
     "three-pages.pdf",
     {"-U", "alice", "-o", "KDJobType=Normal", "-o", "KDPasscode=Custom.4321"},
     3,
     kPdfChain,
     {heldLines("STORE", "alice", "4321")},
     {},
     {},
     {}},
    {"SecureWithoutUserNameCarriesTheSender",
     "three-pages.pdf",
     {"-U", "bob", "-o", "KDJobType=Secure"},
     3,
     kPdfChain,
     {heldLines("STORE", "bob")},
     {"HOLDKEY"},
     {},
     {}},
};

// What the device received for a job must hold some texts and lack others.
void expectJob(const Printed& p, const JobCase& c) {
    EndToEndChecks::completed(p);
    if (!p.relay_error.empty())
        return;
    EXPECT_EQ(startedFilters(p), c.chain) << joinLines(p.log);

    std::string why;
    auto parts = kdtest::splitJob(p.output, &why);
    ASSERT_TRUE(parts) << "not a whole job (" << why << "), " << p.output.size() << " bytes:\n"
                       << kdtest::visible(p.output.substr(0, 400));
    EndToEndChecks::document(p, *parts, c.pages);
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
    if (!c.state_message.empty()) {
        EXPECT_EQ(p.status.message, c.state_message);
    }
}

class PrintedJob : public EndToEnd, public ::testing::WithParamInterface<JobCase> {};

TEST_P(PrintedJob, ReachesTheDeviceAsAskedFor) {
    const JobCase& c = GetParam();
    expectJob(print(c.lp_args, kdtest::dataPath(c.document)), c);
}

// How a job reaches the print server.
enum class Route {
    kLp,       // lp on the server's queue (with the case's queue defaults)
    kDesktop,  // lp on a driverless desktop's -m everywhere queue to the shared queue
    kIpptool,  // an IPP client's Print-Job; lp_args hold ipptool ATTR lines
    kGtk,      // lp with every option of the queue's PPD at its default, as GTK sends them,
               // then the case's own (GTK's Collate checkbox is the bare word Collate)
    kQt,       // lp with what Qt 5's print dialog sends: paper, sides and page order, then
               // the case's own (the PPD options set away from their defaults; Collate=True
               // only for a ticked box and more than one copy)
};

struct ClientCase {
    Route route;
    std::vector<std::string> queue_defaults;  // lpadmin arguments of the server's queue
    JobCase job;
};

void PrintTo(const ClientCase& c, std::ostream* os) {
    *os << c.job.name;
}

// The options of a PPD at their defaults, as "-o", "Name=Choice" pairs: what GTK sends when
// the user changes nothing. PageRegion and Collate are GTK's own business.
std::vector<std::string> everyPpdDefault(const std::string& ppd) {
    std::vector<std::string> args;
    std::istringstream lines(ppd);
    std::string line;
    std::set<std::string> options;
    while (std::getline(lines, line)) {
        if (line.rfind("*OpenUI *", 0) == 0) {
            options.insert(line.substr(9, line.find_first_of("/:", 9) - 9));
        } else if (line.rfind("*Default", 0) == 0) {
            const std::string name = line.substr(8, line.find(':') - 8);
            std::string value = line.substr(line.find(':') + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (options.count(name) && name != "PageRegion" && name != "Collate") {
                args.insert(args.end(), {"-o", name + "=" + value});
            }
        }
    }
    return args;
}

class ClientJob : public EndToEnd, public ::testing::WithParamInterface<ClientCase> {};

TEST_P(ClientJob, ReachesTheDeviceAsAskedFor) {
    const ClientCase& c = GetParam();
    const std::string document = kdtest::dataPath(c.job.document);
    Printed p;
    switch (c.route) {
        case Route::kLp:
            p = printWithDefaults(c.queue_defaults, c.job.lp_args, document);
            break;
        case Route::kDesktop:
            ASSERT_TRUE(c.queue_defaults.empty());
            p = printViaDesktop(c.job.lp_args, document);
            break;
        case Route::kIpptool: {
            std::string attributes;
            for (const auto& a : c.job.lp_args) attributes += "  ATTR " + a + "\n";
            p = printWithIpptool(attributes, document);
            break;
        }
        case Route::kQt: {
            std::vector<std::string> args = {"-o", "media=A4", "-o", "sides=one-sided", "-o",
                                             "number-up-layout=lrtb"};
            args.insert(args.end(), c.job.lp_args.begin(), c.job.lp_args.end());
            p = printWithDefaults(c.queue_defaults, args, document);
            break;
        }
        case Route::kGtk: {
            p.queue = nextQueue();
            cupsd().addQueue(p.queue, c.queue_defaults);
            std::vector<std::string> args = everyPpdDefault(cupsd().queuePpd(p.queue));
            ASSERT_GT(args.size(), 20u) << "the queue's PPD lists too few options";
            args.insert(args.end(), c.job.lp_args.begin(), c.job.lp_args.end());
            p.id = cupsd().submit(p.queue, args, document);
            collect(p);
            break;
        }
    }
    expectJob(p, c.job);
}

constexpr char kGrayscale[] = "@PJL SET RENDERMODE=GRAYSCALE\n";
constexpr char kAutoColor[] = "@PJL SET RENDERMODE=AUTOCOLOR\n";

// A user of a driverless desktop chooses in the desktop's own options (CUPS's names for
// finishing, colour, trays and paper type); an IPP client and GTK send theirs; an
// administrator sets queue defaults. Each reaches the device.
const ClientCase kClientCases[] = {
    {Route::kDesktop,
     {},
     {"DesktopStapleLocation",
      "three-pages.pdf",
      {"-o", "StapleLocation=SinglePortrait"},
      3,
      kPdfChain,
      {},
      {},
      {"<Finishing>StapleTopLeft</Finishing>", "<SheetCollate>Collated</SheetCollate>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopStapleDualRight",
      "three-pages.pdf",
      {"-o", "StapleLocation=DualRevPortrait"},
      3,
      kPdfChain,
      {},
      {},
      {"<Finishing>StapleDualRight</Finishing>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopPunchMedia",
      "three-pages.pdf",
      {"-o", "PunchMedia=QuadLandscape"},
      3,
      kPdfChain,
      {},
      {},
      {"<Finishing>Punch4HoleTop</Finishing>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopSaddleStitch",
      "three-pages.pdf",
      {"-o", "StapleLocation=SaddleStitch"},
      3,
      kPdfChain,
      {},
      {"@LOUT="},
      {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>",
       "<Finishing>BookletMaker</Finishing>"},
      {"<Finishing>Staple"}}},
    {Route::kDesktop,
     {},
     {"DesktopFoldHalf",
      "three-pages.pdf",
      {"-o", "FoldType=Half"},
      3,
      kPdfChain,
      {},
      {},
      {"<Finishing>BookletFold</Finishing>"},
      {"<Finishing>BookletMaker</Finishing>"}}},
    {Route::kDesktop,
     {},
     {"DesktopBookletImposedByPdftopdf",
      "three-pages.pdf",
      {"-o", "Booklet=True"},
      2,
      kPdfChain,
      {},
      {},
      {},
      {"<ImpositionTemplate>"}}},
    {Route::kDesktop,
     {},
     {"DesktopColorModelGray",
      "three-pages.pdf",
      {"-o", "ColorModel=Gray"},
      3,
      kPdfChain,
      {kGrayscale},
      {},
      {"<ColorEffectsType>MonochromeGrayscale</ColorEffectsType>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopQualityDraft",
      "three-pages.pdf",
      {"-o", "cupsPrintQuality=Draft"},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>Draft</PrintQuality>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopInputSlot",
      "three-pages.pdf",
      {"-o", "InputSlot=Tray3"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaLocation>Tray3</MediaLocation>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopMediaSource",
      "three-pages.pdf",
      {"-o", "media-source=tray-2"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaLocation>Tray2</MediaLocation>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopMediaType",
      "three-pages.pdf",
      {"-o", "MediaType=Cardstock"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Thick1</MediaKey>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopMediaTypeKeyword",
      "three-pages.pdf",
      {"-o", "media-type=stationery-recycled"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Recycled</MediaKey>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopJogOffset",
      "three-pages.pdf",
      {"-o", "finishings=14"},
      3,
      kPdfChain,
      {},
      {},
      {"<JobOffset>OffsetSet</JobOffset>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopDeviceOptionByName",
      "three-pages.pdf",
      {"-o", "KDIntCoverSheet=2ndTray"},
      3,
      kPdfChain,
      {},
      {},
      {"<CoverFront>"},
      {}}},
    {Route::kDesktop,
     {},
     {"DesktopExplicitDeviceOptionWins",
      "three-pages.pdf",
      {"-o", "ColorModel=Gray", "-o", "KDColorMode=Auto", "-o", "StapleLocation=SinglePortrait",
       "-o", "KDStaple=TopDoublePort"},
      3,
      kPdfChain,
      {kAutoColor},
      {},
      {"<Finishing>StapleDualTop</Finishing>"},
      {"<Finishing>StapleTopLeft</Finishing>"}}},
    // Copies reach the device once, in the ticket: the document is passed once.
    {Route::kDesktop,
     {},
     {"DesktopCopiesCollated",
      "three-pages.pdf",
      {"-n", "2", "-o", "collate=true"},
      3,
      kPdfChain,
      {},
      {},
      {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>"},
      {}}},

    {Route::kIpptool,
     {},
     {"IppMediaColMediaType",
      "three-pages.pdf",
      {"collection media-col { MEMBER keyword media-type cardstock }"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Thick1</MediaKey>"},
      {}}},
    {Route::kIpptool,
     {},
     {"IppFinishingsJogOffset",
      "three-pages.pdf",
      {"enum finishings 14"},
      3,
      kPdfChain,
      {},
      {},
      {"<JobOffset>OffsetSet</JobOffset>"},
      {}}},
    {Route::kLp,
     {},
     {"FinishingsBookletMaker",
      "three-pages.pdf",
      {"-o", "finishings=13"},
      3,
      kPdfChain,
      {},
      {},
      {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>"},
      {"<Finishing>BookletMaker</Finishing>"}}},
    {Route::kLp,
     {},
     {"MediaTypeKeyword",
      "three-pages.pdf",
      {"-o", "media-type=stationery-reverse"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Used</MediaKey>"},
      {}}},
    {Route::kLp,
     {},
     {"DeviceMediaTypeStillAJobOption",
      "three-pages.pdf",
      {"-o", "KDMediaType=ThickPaper", "-o", "media-type=stationery"},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Thick1</MediaKey>"},
      {}}},
    {Route::kLp,
     {},
     {"DeviceCollateStillAJobOption",
      "three-pages.pdf",
      {"-n", "2", "-o", "KDCollate=True"},
      3,
      kPdfChain,
      {},
      {},
      {"<SheetCollate>Collated</SheetCollate>"},
      {}}},

    // GTK's Collate checkbox decides, although GTK sends every PPD option as well.
    {Route::kGtk,
     {},
     {"GtkCollateTicked",
      "three-pages.pdf",
      {"-n", "2", "-o", "Collate"},
      3,
      kPdfChain,
      {},
      {},
      {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>"},
      {}}},
    {Route::kGtk,
     {},
     {"GtkCollateUnticked",
      "three-pages.pdf",
      {"-n", "2", "-o", "noCollate"},
      3,
      kPdfChain,
      {},
      {},
      {"<Copies>2</Copies>", "<SheetCollate>Uncollated</SheetCollate>"},
      {}}},
    {Route::kGtk,
     {"-o", "Collate=True"},
     {"GtkCollateUntickedOverQueueDefault",
      "three-pages.pdf",
      {"-n", "2", "-o", "noCollate"},
      3,
      kPdfChain,
      {},
      {},
      {"<SheetCollate>Uncollated</SheetCollate>"},
      {}}},

    // Untouched, GTK (above: GtkCollateTicked is its untouched form), Qt and lp -n 2 collate
    // alike: both dialogs open their Collate checkbox ticked and the queue collates by
    // default. Qt sends nothing for an unticked box, so its job takes the queue's default.
    {Route::kQt,
     {},
     {"QtUntouchedCollates",
      "three-pages.pdf",
      {"-n", "2", "-o", "Collate=True"},
      3,
      kPdfChain,
      {},
      {},
      {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>"},
      {}}},
    {Route::kLp,
     {},
     {"LpCopiesCollateLikeTheDialogs",
      "three-pages.pdf",
      {"-n", "2"},
      3,
      kPdfChain,
      {},
      {},
      {"<Copies>2</Copies>", "<SheetCollate>Collated</SheetCollate>"},
      {}}},
    {Route::kQt,
     {"-o", "Collate=False"},
     {"QtCollateUntickedFollowsTheQueue",
      "three-pages.pdf",
      {"-n", "2"},
      3,
      kPdfChain,
      {},
      {},
      {"<SheetCollate>Uncollated</SheetCollate>"},
      {}}},

    // Conflicting finishing from each kind of client: the booklet wins, the edge staple and
    // the punch holes give way, and the job's state message says so once it has ended.
    {Route::kGtk,
     {},
     {"GtkBookletStaplePunch",
      "three-pages.pdf",
      {"-n", "2", "-o", "Collate", "-o", "KDLayout=Booklet", "-o", "KDStaple=UpperLeftSinglePort",
       "-o", "KDPunch=Left"},
      3,
      kPdfChain,
      {},
      {"@LOUT="},
      {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>",
       "<Finishing>BindLeftPortrait</Finishing>", "<SheetCollate>Collated</SheetCollate>"},
      {"<Finishing>Staple", "<Finishing>Punch"},
      "Booklet printed without the edge staple and the punch holes"}},
    {Route::kQt,
     {},
     {"QtBookletStaplePunch",
      "three-pages.pdf",
      {"-o", "KDLayout=Booklet", "-o", "KDStaple=UpperLeftSinglePort", "-o", "KDPunch=Left"},
      3,
      kPdfChain,
      {},
      {"@LOUT="},
      {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>"},
      {"<Finishing>Staple", "<Finishing>Punch"},
      "Booklet printed without the edge staple and the punch holes"}},
    {Route::kIpptool,
     {},
     {"IppFinishingsSaddleStitchAndStaple",
      "three-pages.pdf",
      {"enum finishings 8,20"},
      3,
      kPdfChain,
      {},
      {"@LOUT="},
      {"<ImpositionTemplate>BookletSignature</ImpositionTemplate>",
       "<Finishing>BookletMaker</Finishing>"},
      {"<Finishing>Staple"},
      "Booklet printed without the edge staple"}},
    {Route::kDesktop,
     {},
     {"DesktopFoldWithPunch",
      "three-pages.pdf",
      {"-o", "FoldType=Half", "-o", "PunchMedia=DualPortrait"},
      3,
      kPdfChain,
      {},
      {},
      {"<Finishing>BookletFold</Finishing>"},
      {"<Finishing>Punch"},
      "Booklet printed without the punch holes"}},
    // A stapled set is collated: GTK's unticked Collate gives way to the staple.
    {Route::kGtk,
     {},
     {"GtkStapleUncollated",
      "three-pages.pdf",
      {"-n", "2", "-o", "noCollate", "-o", "KDStaple=UpperLeftSinglePort"},
      3,
      kPdfChain,
      {},
      {},
      {"<SheetCollate>Collated</SheetCollate>", "<Finishing>StapleTopLeft</Finishing>"},
      {},
      "Stapled copies printed collated"}},

    // An administrator's default colour mode holds for every client that does not choose.
    {Route::kLp,
     {"-o", "ColorModel=Gray"},
     {"AdminGrayWithLp",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {kGrayscale},
      {},
      {"<ColorEffectsType>MonochromeGrayscale</ColorEffectsType>"},
      {}}},
    {Route::kGtk,
     {"-o", "ColorModel=Gray"},
     {"AdminGrayWithGtk", "three-pages.pdf", {}, 3, kPdfChain, {kGrayscale}, {}, {}, {}}},
    {Route::kLp,
     {"-o", "ColorModel=Gray"},
     {"AdminGrayJobAsksForColor",
      "three-pages.pdf",
      {"-o", "print-color-mode=color"},
      3,
      kPdfChain,
      {kAutoColor},
      {},
      {},
      {}}},
    {Route::kLp,
     {"-o", "Collate=True"},
     {"AdminCollateWithLp",
      "three-pages.pdf",
      {"-n", "2"},
      3,
      kPdfChain,
      {},
      {},
      {"<SheetCollate>Collated</SheetCollate>"},
      {}}},
    {Route::kLp,
     {"-o", "MediaType=StationeryRecycled"},
     {"AdminMediaTypeWithLp",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<MediaKey>Recycled</MediaKey>"},
      {}}},
};

auto caseName = [](const auto& info) { return std::string(info.param.name); };
INSTANTIATE_TEST_SUITE_P(Jobs, PrintedJob, ::testing::ValuesIn(kJobCases), caseName);
INSTANTIATE_TEST_SUITE_P(StandardAttributes, PrintedJob,
                         ::testing::ValuesIn(kStandardAttributeCases), caseName);
INSTANTIATE_TEST_SUITE_P(ExplicitOptionWins, PrintedJob, ::testing::ValuesIn(kExplicitOptionCases),
                         caseName);
INSTANTIATE_TEST_SUITE_P(Clients, ClientJob, ::testing::ValuesIn(kClientCases),
                         [](const auto& info) { return std::string(info.param.job.name); });
INSTANTIATE_TEST_SUITE_P(SecurePrint, PrintedJob, ::testing::ValuesIn(kSecurePrintCases), caseName);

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

// The values of a printer attribute of `queue`, asked of the scheduler over IPP.
std::vector<std::string> printerAttribute(const PrivateCupsd& cupsd, const std::string& queue,
                                          const char* name) {
    const std::string& server = cupsd.server();
    const int port = std::atoi(server.substr(server.rfind(':') + 1).c_str());
    std::vector<std::string> values;
    http_t* http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 30000, nullptr);
    if (http == nullptr) {
        ADD_FAILURE() << "cannot connect to the scheduler at " << server;
        return values;
    }
    char uri[1024];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "127.0.0.1", port,
                     "/printers/%s", queue.c_str());
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 name);
    ipp_t* response = cupsDoRequest(http, request, "/");
    if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_CONFLICTING) {
        ADD_FAILURE() << "Get-Printer-Attributes failed: " << cupsLastErrorString();
    } else if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_ZERO)) {
        for (int i = 0; i < ippGetCount(attr); ++i) {
            const char* value = ippGetString(attr, i, nullptr);
            values.push_back(value ? value : "");
        }
    }
    ippDelete(response);
    httpClose(http);
    return values;
}

// Without *cupsCommands the scheduler would advertise AutoConfigure, Clean and
// PrintSelfTestPage, and the web interface would offer them: "Clean Print Heads" stops the
// queue, "Print Self Test Page" sends raw PostScript past the filter. The queue offers none.
TEST_F(EndToEnd, QueueOffersNoMaintenanceCommands) {
    cupsd().addQueue("kdcommands");
    EXPECT_EQ(printerAttribute(cupsd(), "kdcommands", "printer-commands"),
              std::vector<std::string>{"none"});
}

// The web interface's "Print Test Page" prints CUPS' test page as an ordinary job (a banner
// file, typed by the scheduler): it reaches the device through the filter, as a whole job.
TEST_F(EndToEnd, TestPageOfTheWebInterfaceGoesThroughTheFilter) {
    const std::string testprint = "/usr/share/cups/data/testprint";
    if (::access(testprint.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "no CUPS test page at " << testprint;
    }
    Printed p = print({"-t", "Test Page"}, testprint);
    expectCompleted(p);
    const std::vector<std::string> chain = {"bannertopdf", "pdftopdf", "kdlinuxprint"};
    EXPECT_EQ(startedFilters(p), chain) << joinLines(p.log);
    std::string why;
    auto parts = kdtest::splitJob(p.output, &why);
    ASSERT_TRUE(parts) << why;
    expectDocument(p, *parts, 1);
}

// ipptool against the private scheduler, with a test file of tests/e2e/ipp (or one of
// ipptool's own) and `-d name=value` variables; -tv prints every attribute of the response.
kdtest::RunResult ipptool(const std::string& queue, const std::string& test_file,
                          const std::vector<std::string>& variables,
                          const std::string& document = "") {
    kdtest::RunOptions o;
    o.program = kde2e::findProgram("ipptool");
    o.argv = {"ipptool", "-tv"};
    for (const auto& v : variables) o.argv.insert(o.argv.end(), {"-d", v});
    if (!document.empty())
        o.argv.insert(o.argv.end(), {"-f", document});
    o.argv.push_back("ipp://" + SchedulerEnvironment::cupsd->server() + "/printers/" + queue);
    o.argv.push_back(test_file);
    o.env = {{"LC_ALL", "C"}, {"LANG", "C"}};
    o.unset_env = {"CUPS_SERVER"};
    o.timeout_seconds = 30;
    return kdtest::runProgram(o);
}

std::string ippTestFile(const std::string& name) {
    return std::string(KD_SOURCE_DIR) + "/tests/e2e/ipp/" + name;
}

// The header of a queue's only job.
std::string headerOfQueue(const std::string& queue) {
    const std::string out =
        kdtest::readFile(SchedulerEnvironment::cupsd->outputPath(queue)).value_or("");
    auto parts = kdtest::splitJob(out);
    return parts ? std::string(parts->header) : "not a whole job: " + kdtest::visible(out);
}

// A queue of the device's PPD that says it takes job-password, so that driverless clients
// and relaying queues offer it.
TEST_F(EndToEnd, QueueAdvertisesJobPassword) {
    cupsd().addQueue("kdpasswordattrs");
    auto r = ipptool("kdpasswordattrs", "get-printer-attributes.test", {});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("job-password-supported (integer) = 24\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("job-password-encryption-supported (keyword) = none\n"), std::string::npos)
        << r.out;
}

// A driverless desktop (an -m everywhere queue to the shared one) offers the password in the
// PPD it generates and forwards it: the device of the server gets a held, keyed job.
TEST_F(EndToEnd, RelayedJobPasswordHoldsTheJob) {
    Printed p = printViaDesktop({"-o", "job-password=5678"}, kdtest::dataPath("three-pages.pdf"));
    ASSERT_TRUE(p.relay_error.empty()) << p.relay_error;
    expectCompleted(p);
    const std::string desk_ppd = desktop().queuePpd("desk-" + p.queue);
    EXPECT_NE(desk_ppd.find("*cupsJobPassword:"), std::string::npos)
        << "the desktop's PPD does not offer a password";
    std::string why;
    auto parts = kdtest::splitJob(p.output, &why);
    ASSERT_TRUE(parts) << why;
    for (const char* line :
         {"@PJL SET HOLD=STORE\n", "@PJL SET HOLDTYPE=PRIVATE\n", "@PJL SET HOLDKEY=\"5678\"\n"}) {
        EXPECT_NE(parts->header.find(line), std::string::npos)
            << "header lacks " << kdtest::visible(line) << ":\n"
            << kdtest::visible(parts->header);
    }
    expectDocument(p, *parts, 3);
}

// An IPP client's Print-Job with an octetString job-password, as phones and driverless
// desktops send it: a secure job under the requesting user's name.
TEST_F(EndToEnd, IppClientJobPasswordHoldsTheJob) {
    const std::string queue = "kdippclient";
    cupsd().addQueue(queue);
    auto r = ipptool(queue, ippTestFile("print-job-password.test"),
                     {"requester=carol", "password=2580"}, kdtest::dataPath("three-pages.pdf"));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string id_text = "job-id (integer) = ";
    const auto at = r.out.find(id_text);
    ASSERT_NE(at, std::string::npos) << r.out;
    Printed p;
    p.id = std::atoi(r.out.c_str() + at + id_text.size());
    p.status = cupsd().waitForJob(p.id, kJobBound);
    p.log = cupsd().jobLog(p.id);
    expectCompleted(p);
    const std::string header = headerOfQueue(queue);
    EXPECT_NE(header.find(heldLines("STORE", "carol", "2580")), std::string::npos)
        << kdtest::visible(header);
}

// A passcode that cannot be sent as asked stops the job: the scheduler shows the filter's
// message, which names the fault and not the passcode, and the printer gets nothing.
TEST_F(EndToEnd, PasscodesThatCannotBeSentStopTheJob) {
    const struct {
        const char* name;
        std::vector<std::string> lp_args;
        std::string message;
        std::string passcode;  // must not show in any error the scheduler logged
    } cases[] = {
        // lp sends job-password as an octetString; cupsd passes bytes that are not printable
        // in its hexadecimal form.
        {"binary job-password",
         {"-o", "job-password=\x01\x02\xff"},
         "the passcode of job-password is binary data, which the scheduler passes in hexadecimal",
         ""},
        {"job-password of 25 digits",
         {"-o", "job-password=" + std::string(25, '7')},
         "the passcode of job-password is longer than 24 bytes",
         std::string(25, '7')},
        {"control byte in job-password",
         {"-o",
          "job-password=36\x01"
          "9147"},
         "the passcode of job-password contains a double quote or a control character",
         "9147"},
        {"dialog field chosen, nothing typed",
         {"-o", "KDJobType=Normal", "-o", "KDPasscode=Custom"},
         "the passcode of KDPasscode is empty",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Printed p = print(c.lp_args, kdtest::dataPath("three-pages.pdf"));
        EXPECT_FALSE(p.status.timed_out) << joinLines(p.log);
        EXPECT_NE(p.status.state, kJobCompleted) << joinLines(p.log);
        EXPECT_EQ(p.status.message, "Secure job not printed: " + c.message) << joinLines(p.log);
        EXPECT_EQ(p.output, "") << "the printer got " << p.output.size() << " bytes";
        if (!c.passcode.empty()) {
            for (const auto& line : p.log) {
                if (line.rfind("E [", 0) == 0) {
                    EXPECT_EQ(line.find(c.passcode), std::string::npos) << line;
                }
            }
        }
    }
}

// cupsd returns a job's options to anyone who asks, the passcode options included, unless
// JobPrivateValues names them. As another user: with the stock policy the passcodes show,
// with the README's setting they do not. job-password itself is never returned.
TEST_F(EndToEnd, JobPrivateValuesHidesThePasscodesFromOtherUsers) {
    // 0etOA is what kdholdkey prints for 1234; KDHoldKey wins, so the job is held with it.
    const std::string hold_key = "0etOA", dialog = "86420", password = "97531";
    for (const bool hidden : {false, true}) {
        const std::string queue = hidden ? "kdprivatevalues" : "kdstockvalues";
        SCOPED_TRACE(queue);
        cupsd().addQueue(queue);
        auto policy = cupsd().client(
            "lpadmin", {"-p", queue, "-o",
                        std::string("printer-op-policy=") +
                            (hidden ? kde2e::kPasscodePrivatePolicy : kde2e::kStockPolicy)});
        ASSERT_EQ(policy.status, 0) << policy.err;
        Printed p;
        p.id = cupsd().submit(queue,
                              {"-U", "alice", "-o", "KDHoldKey=" + hold_key, "-o",
                               "KDPasscode=Custom." + dialog, "-o", "job-password=" + password},
                              kdtest::dataPath("sample.pdf"));
        p.status = cupsd().waitForJob(p.id, kJobBound);
        p.log = cupsd().jobLog(p.id);
        expectCompleted(p);
        EXPECT_NE(headerOfQueue(queue).find(heldLines("STORE", "alice", "1234")),
                  std::string::npos);

        auto r = ipptool(queue, ippTestFile("get-job-attributes-as.test"),
                         {"job_id=" + std::to_string(p.id), "requester=mallory"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_NE(r.out.find("job-state (enum)"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("KDHoldKey (nameWithoutLanguage) = " + hold_key) != std::string::npos,
                  !hidden)
            << r.out;
        EXPECT_EQ(
            r.out.find("KDPasscode (nameWithoutLanguage) = Custom." + dialog) != std::string::npos,
            !hidden)
            << r.out;
        EXPECT_EQ(r.out.find(password), std::string::npos) << r.out;
    }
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

// The device's capture of a job holds that job alone: a shorter job after a longer one on the
// same queue leaves nothing of the first behind, whatever the scheduler does with files.
TEST_F(EndToEnd, EachJobReachesTheDeviceAlone) {
    const std::string queue = nextQueue();
    cupsd().addQueue(queue);
    std::vector<Printed> jobs;
    for (const char* document : {"three-pages.pdf", "sample.pdf"}) {
        Printed p;
        p.queue = queue;
        p.id = cupsd().submit(queue, {}, kdtest::dataPath(document));
        collect(p);
        expectCompleted(p);
        jobs.push_back(p);
    }
    ASSERT_LT(jobs[1].output.size(), jobs[0].output.size());
    for (const Printed& p : jobs) {
        SCOPED_TRACE(p.id);
        const std::string capture =
            kdtest::readFile(cupsd().jobOutputPath(queue, p.id)).value_or("");
        std::string why;
        const auto parts = kdtest::splitJob(capture, &why);
        ASSERT_TRUE(parts) << why;
        expectDocument(p, *parts, &p == &jobs[0] ? 3 : 1);
    }
    EXPECT_EQ(jobs[1].output,
              kdtest::readFile(cupsd().jobOutputPath(queue, jobs[1].id)).value_or("-"));
}

}  // namespace
