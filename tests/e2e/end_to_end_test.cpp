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
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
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
#include "terminal_run.h"

namespace {

using namespace std::chrono_literals;
using kde2e::PrivateCupsd;
using kde2e::heldAtDevice;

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
    // The shared schedulers go on to the next test without this test's queues and jobs.
    void TearDown() override {
        if (!SchedulerEnvironment::cupsd || !SchedulerEnvironment::desktop) {
            return;
        }
        for (PrivateCupsd* scheduler : {&desktop(), &cupsd()}) {
            for (const std::string& refused : scheduler->removeQueues()) {
                ADD_FAILURE() << "lpadmin -x did not delete queue " << refused;
            }
        }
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
    // which forwards the job to a shared queue of its own on the print server, made with the
    // queue defaults `lpadmin_args`. Returns the server's job.
    static Printed printViaDesktop(const std::vector<std::string>& lpadmin_args,
                                   const std::vector<std::string>& lp_args,
                                   const std::string& document) {
        Printed p;
        p.queue = nextQueue();
        std::vector<std::string> server_args = {"-o", "printer-is-shared=true"};
        server_args.insert(server_args.end(), lpadmin_args.begin(), lpadmin_args.end());
        cupsd().addQueue(p.queue, server_args);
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
    static Printed printWithIpptool(const std::string& job_attributes, const std::string& document,
                                    const std::vector<std::string>& lpadmin_args = {}) {
        Printed p;
        p.queue = nextQueue();
        cupsd().addQueue(p.queue, lpadmin_args);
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
     {"-U", "bob", "-o", "KDJobType=Secure", "-o", "job-password=2468"},
     3,
     kPdfChain,
     {heldLines("STORE", "bob", "2468")},
     {},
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
// the user changes nothing. PageRegion and Collate are GTK's own business, and GTK leaves out
// the group InstallableOptions.
std::vector<std::string> everyPpdDefault(const std::string& ppd) {
    std::vector<std::string> args;
    std::istringstream lines(ppd);
    std::string line;
    std::set<std::string> options;
    bool installable = false;
    while (std::getline(lines, line)) {
        if (line.rfind("*OpenGroup: ", 0) == 0) {
            installable = line.rfind("*OpenGroup: InstallableOptions", 0) == 0;
        } else if (line.rfind("*OpenUI *", 0) == 0 && !installable) {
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
            p = printViaDesktop(c.queue_defaults, c.job.lp_args, document);
            break;
        case Route::kIpptool: {
            std::string attributes;
            for (const auto& a : c.job.lp_args) attributes += "  ATTR " + a + "\n";
            p = printWithIpptool(attributes, document, c.queue_defaults);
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
    // The administrator's quality holds for a desktop job that chooses none; a desktop
    // job that chooses one gets it.
    {Route::kDesktop,
     {"-o", "cupsPrintQuality=High"},
     {"DesktopAdminQualityHigh",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
      {}}},
    {Route::kDesktop,
     {"-o", "cupsPrintQuality=High"},
     {"DesktopDraftOverAdminHigh",
      "three-pages.pdf",
      {"-o", "cupsPrintQuality=Draft"},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>Draft</PrintQuality>"},
      {}}},
    {Route::kDesktop,
     {"-o", "cupsPrintQuality=Draft"},
     {"DesktopPrintQualityHighOverAdminDraft",
      "three-pages.pdf",
      {"-o", "print-quality=5"},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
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
    // So does the administrator's print quality; a dialog that shows Standard gets it.
    {Route::kLp,
     {"-o", "cupsPrintQuality=High"},
     {"AdminQualityHighWithLp",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
      {}}},
    {Route::kGtk,
     {"-o", "cupsPrintQuality=High"},
     {"AdminQualityHighWithGtk",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
      {}}},
    {Route::kGtk,
     {"-o", "cupsPrintQuality=High"},
     {"GtkStandardOverAdminHigh",
      "three-pages.pdf",
      {"-o", "cupsPrintQuality=Standard"},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>Normal</PrintQuality>"},
      {}}},
    // A set-up script of earlier versions sets the quality under its earlier name; every
    // client that chooses none gets it.
    {Route::kLp,
     {"-o", "KDOutputMode=Quality2"},
     {"AdminEarlierQualityNameWithLp",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
      {}}},
    {Route::kDesktop,
     {"-o", "KDOutputMode=Quality2"},
     {"AdminEarlierQualityNameViaDesktop",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
      {}}},
    {Route::kIpptool,
     {"-o", "KDOutputMode=Quality2"},
     {"AdminEarlierQualityNameWithIpptool",
      "three-pages.pdf",
      {},
      3,
      kPdfChain,
      {},
      {},
      {"<PrintQuality>High</PrintQuality>"},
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
// is chosen so that its encoded form needs four of the five escape characters (no passcode
// of digits needs all five: the escaped double quote comes only from a final short group).
TEST_F(EndToEnd, SecureJobShowsThePasscodeOnlyInItsHoldKeyLine) {
    const kde2e::Subject& subject = SchedulerEnvironment::subject;
    const std::string holdkey = subject.holdkey_program;
    if (holdkey.empty() || ::access(holdkey.c_str(), X_OK) != 0) {
        // An installation must carry the encoder; a build tree may predate it.
        ASSERT_FALSE(subject.installed) << "kdholdkey is not installed on PATH";
        GTEST_SKIP() << "the passcode encoder is not built: no " << holdkey;
    }
    const std::string passcode = "00060890200040";
    kdtest::RunOptions o;
    o.program = holdkey;
    o.argv = {"kdholdkey"};
    o.input = passcode;
    auto encoded = kdtest::runProgram(o);
    ASSERT_EQ(encoded.status, 0) << encoded.err;
    std::string key = encoded.out.substr(0, encoded.out.find('\n'));
    ASSERT_FALSE(key.empty());
    ASSERT_EQ(key.find(passcode), std::string::npos);
    // The escape characters lie outside the ASCII85 digits: each must reach the filter.
    for (char escape : std::string("wxy{")) {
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

// The PPD carries the device's IEEE 1284 ID, so that the scheduler's driver list offers it for
// the device (`lpinfo -m --device-id`, which desktop tools ask when they add a printer), and
// only for it.
TEST_F(EndToEnd, DriverListOffersThePpdForTheDevicesId) {
    const struct {
        const char* device_id;
        bool offered;
    } cases[] = {
        {"MFG:KD;MDL:Office Finisher PDF;CMD:PJL,PDF;", true},
        // As a device may report it over USB, with its class and description.
        {"MFG:KD;MDL:Office Finisher PDF;CLS:PRINTER;CMD:PJL,PDF;DES:KD Office Finisher PDF;",
         true},
        {"MFG:KD;MDL:Office Finisher PCL;CMD:PJL,PCL;", false},
        {"MFG:Other;MDL:Office Finisher PDF;CMD:PJL,PDF;", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device_id);
        // (lpinfo lists at -m, with the options given before it.)
        auto r = cupsd().client("lpinfo", {"--device-id", c.device_id, "-m"}, 60);
        std::vector<std::string> ours;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.substr(0, line.find(' ')).find("kdlinuxprint") != std::string::npos)
                ours.push_back(line);
        }
        EXPECT_EQ(ours.size(), c.offered ? 1u : 0u) << r.out << r.err;
    }
}

// A page of the web interface as headless Chromium shows it (its DOM after scripts ran);
// empty when Chromium fails.
std::string browserPage(const std::string& chromium, const std::string& url,
                        const std::string& profile) {
    kdtest::RunOptions o;
    o.program = chromium;
    o.argv = {"chromium",
              "--headless",
              "--no-sandbox",
              "--disable-gpu",
              "--disable-quic",
              "--no-first-run",
              "--disable-background-networking",
              "--disable-component-update",
              "--disable-sync",
              "--user-data-dir=" + profile,
              "--virtual-time-budget=30000",
              "--dump-dom",
              url};
    o.timeout_seconds = 120;
    const kdtest::RunResult r = kdtest::runProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The web interface offers no command that fails. Its printer page lists no maintenance
// command the device cannot take; its "Query Printer for Default Options", which CUPS shows
// for every queue with a PostScript filter whatever the PPD's *cupsCommands says, is pressed
// in headless Chromium as a user presses it (the page's own form, sent from the same origin
// with the session cookie): the command job completes with the filter's answer as its state
// message, and the device gets nothing.
TEST_F(EndToEnd, WebInterfaceOffersNoFailingCommand) {
    const std::string chromium = kde2e::findProgram("chromium");
    if (chromium.empty()) {
        GTEST_SKIP() << "no chromium (package chromium)";
    }
    const std::string queue = nextQueue();
    cupsd().addQueue(queue);
    const std::string base = "http://" + cupsd().server();
    const kdtest::TempDirectory profile("kdchromium");
    ASSERT_FALSE(profile.path().empty());
    // Chromium does not run everywhere its package installs: under qemu-user (another
    // architecture's packages on this machine) it dies at once with the emulator's message,
    // and on 32-bit ARM without NEON (as qemu-user's) it refuses to start. A page of its own
    // shows whether it runs at all.
    {
        kdtest::RunOptions probe;
        probe.program = chromium;
        probe.argv = {"chromium", "--headless", "--no-sandbox", "--disable-gpu",
                      "--user-data-dir=" + profile.path() + "/probe", "--dump-dom",
                      "data:text/html,<p>kd</p>"};
        probe.timeout_seconds = 120;
        const kdtest::RunResult r = kdtest::runProgram(probe);
        if (r.status != 0 || r.signal != 0) {
            // Its reason: the emulator's words, else the first line that is not one of
            // chromium's own log lines ("[pid:...] ...").
            std::string reason;
            for (std::size_t at = 0; at < r.err.size() && reason.empty();) {
                const std::size_t end = std::min(r.err.find('\n', at), r.err.size());
                const std::string line = r.err.substr(at, end - at);
                if (!line.empty() && line[0] != '[')
                    reason = line;
                at = end + 1;
            }
            if (const std::size_t q = r.err.find("qemu: "); q != std::string::npos)
                reason = r.err.substr(q, r.err.find('\n', q) - q);
            GTEST_SKIP() << "chromium cannot show even a page of its own here (status "
                         << r.status << ", signal " << r.signal << "): " << reason;
        }
    }

    const std::string printer_page =
        browserPage(chromium, base + "/printers/" + queue, profile.path() + "/a");
    EXPECT_NE(printer_page.find("Print Test Page"), std::string::npos) << printer_page;
    for (const char* command : {"Clean Print Heads", "Print Self Test Page"}) {
        EXPECT_EQ(printer_page.find(command), std::string::npos) << command;
    }

    // Chooses "Set Default Options" in the printer page's Administration menu, then presses
    // the button on the page that comes back.
    const std::string press_page = "press-" + queue + ".html";
    {
        std::ofstream out(cupsd().documentRoot() + "/" + press_page, std::ios::trunc);
        out << "<html><body><pre id=\"result\">not run</pre><script>\n"
               "const parse = text => new DOMParser().parseFromString(text, 'text/html');\n"
               "async function send(form, fields) {\n"
               "  const data = new FormData(form);\n"
               "  for (const [name, value] of Object.entries(fields)) data.set(name, value);\n"
               "  const action = new URL(form.getAttribute('action'), location.href);\n"
               "  const r = await fetch(action.pathname, {method: 'POST',\n"
               "                                          body: new URLSearchParams(data)});\n"
               "  return r.text();\n"
               "}\n"
               "(async () => {\n"
               "  const printer = parse(await (await fetch('/printers/"
            << queue
            << "')).text());\n"
               "  const options = parse(await send(printer.forms.administration,\n"
               "                                   {OP: 'set-printer-options'}));\n"
               "  const button = options.querySelector('input[name=AUTOCONFIGURE]');\n"
               "  if (!button) throw new Error('no button: ' + options.body.textContent);\n"
               "  const answer = await send(button.form, {AUTOCONFIGURE: button.value});\n"
               "  document.getElementById('result').textContent = 'sent\\n' + answer;\n"
               "})().catch(e => { document.getElementById('result').textContent = 'failed ' + e; "
               "});\n"
               "</script></body></html>\n";
    }
    const std::string pressed =
        browserPage(chromium, base + "/" + press_page, profile.path() + "/b");
    ASSERT_NE(pressed.find("sent"), std::string::npos) << pressed;
    EXPECT_EQ(pressed.find("Unable to send command"), std::string::npos) << pressed;
    // The page that the button brings ends "Printer command job ... completed".
    const auto said = pressed.find("Printer command job");
    ASSERT_NE(said, std::string::npos) << pressed;
    EXPECT_EQ(pressed.substr(said).find_first_not_of(" \n", sizeof "Printer command job" - 1),
              pressed.substr(said).find("completed"))
        << pressed.substr(said, 200);

    const std::vector<int> ids = cupsd().jobIds(queue);
    ASSERT_EQ(ids.size(), 1u) << pressed;
    Printed p;
    p.queue = queue;
    p.id = ids.front();
    collect(p);
    expectCompleted(p);
    // The filter's answer is the job's state message while it runs (the page that the button
    // brings shows it); cupsd logs it with the job.
    const std::string answer = "AutoConfigure: the printer cannot report its settings";
    EXPECT_TRUE(std::any_of(p.log.begin(), p.log.end(), [&](const std::string& line) {
        return line.find("Set job-printer-state-message to \"" + answer) != std::string::npos;
    })) << joinLines(p.log);

    EXPECT_EQ(p.output, "") << "the device got " << p.output.size() << " bytes";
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
    Printed p =
        printViaDesktop({}, {"-o", "job-password=5678"}, kdtest::dataPath("three-pages.pdf"));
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

// A passcode that cannot be sent as asked stops the job on a queue whose device URI is the
// printer's alone: the scheduler shows the filter's message, which names the fault and not
// the passcode, and the printer gets nothing.
TEST_F(EndToEnd, PasscodesThatCannotBeSentStopTheJob) {
    const std::string kNotDigits =
        "contains a character other than the digits 0 to 9, which the printer's keypad cannot "
        "type";
    const struct {
        const char* name;
        std::vector<std::string> lp_args;
        std::string message;
        std::string passcode;  // must not show in any error the scheduler logged
        std::vector<std::string> lpadmin_args = {};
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
         "the passcode of job-password " + kNotDigits,
         "9147"},
        {"letters in job-password",
         {"-o", "job-password=hunter2"},
         "the passcode of job-password " + kNotDigits,
         "hunter2"},
        {"a secure job without any passcode",
         {"-o", "KDJobType=Secure"},
         "a secure job needs a passcode: send it with job-password, or print to the secure "
         "print queue, which asks for it",
         ""},
        // The error policy applies to failing backends only: the job stops all the same.
        {"letters, on a queue whose error policy aborts jobs",
         {"-o", "job-password=hunter2"},
         "the passcode of job-password " + kNotDigits,
         "hunter2",
         {"-o", "printer-error-policy=abort-job"}},
        {"dialog field chosen, nothing typed",
         {"-o", "KDJobType=Normal", "-o", "KDPasscode=Custom"},
         "the passcode of KDPasscode is empty",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Printed p = printWithDefaults(c.lpadmin_args, c.lp_args, kdtest::dataPath("three-pages.pdf"));
        EXPECT_FALSE(p.status.timed_out) << joinLines(p.log);
        EXPECT_EQ(p.status.state, IPP_JSTATE_STOPPED) << joinLines(p.log);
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

// A queue behind the project's backend (device URI kdlinuxprint:/<printer's URI>, as the
// README advises): a job whose passcode is refused ends cancelled instead of stopped, the
// scheduler (Get-Job-Attributes and `lpstat -l`) shows the filter's reason, and the printer
// gets nothing and is not even contacted.
TEST_F(EndToEnd, RefusedPasscodeOnTheNormalQueueBackendCancelsTheJobWithItsReason) {
    const struct {
        const char* name;
        std::vector<std::string> lp_args;
        std::string message;
    } cases[] = {
        {"letters in job-password",
         {"-o", "job-password=12ab"},
         "the passcode of job-password contains a character other than the digits 0 to 9, which "
         "the printer's keypad cannot type"},
        {"a secure job without any passcode",
         {"-o", "KDJobType=Secure"},
         "a secure job needs a passcode: send it with job-password, or print to the secure "
         "print queue, which asks for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Printed p;
        p.queue = nextQueue();
        cupsd().addQueue(p.queue, {"-v", "kdlinuxprint:/kdcapture:/" + p.queue});
        p.id = cupsd().submit(p.queue, c.lp_args, kdtest::dataPath("sample.pdf"));
        collect(p);
        EXPECT_FALSE(p.status.timed_out) << joinLines(p.log);
        EXPECT_EQ(p.status.state, IPP_JSTATE_CANCELED) << joinLines(p.log);
        EXPECT_EQ(p.status.message, "Secure job not printed: " + c.message) << joinLines(p.log);
        EXPECT_FALSE(std::filesystem::exists(cupsd().jobOutputPath(p.queue, p.id)))
            << "the printer was contacted for the job";
        const auto listed = cupsd().client("lpstat", {"-W", "all", "-l", "-o", p.queue});
        EXPECT_NE(listed.out.find("Status: Secure job not printed: " + c.message),
                  std::string::npos)
            << listed.out << listed.err;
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

    // A queue of its own each time: lpadmin on a queue whose cancelled job is still ending
    // (its filter cleaning up) makes cupsd restart that job ("Job restarted because the
    // printer was modified"), so a repeated run would find the restarted conversion.
    const std::string queue = nextQueue();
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

// ---------------------------------------------------------------------------------------------
// Releasing jobs that wait for their PIN with kdrelease, on secure-print queues: the device
// URI wraps the capture device in the kdsecure backend, and the scheduler asks for a
// password, so a job that comes without its PIN waits held for authentication.

class Release : public EndToEnd {
  protected:
    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        program_ = SchedulerEnvironment::subject.release_program;
        if (program_.empty() || ::access(program_.c_str(), X_OK) != 0) {
            ASSERT_FALSE(SchedulerEnvironment::subject.installed) << "kdrelease is not installed";
            GTEST_SKIP() << "kdrelease is not built: no " << program_;
        }
    }

    // A queue on `server` whose jobs wait for a PIN.
    static std::string addPinQueue(PrivateCupsd& server,
                                   std::vector<std::string> lpadmin_args = {}) {
        const std::string queue = nextQueue();
        lpadmin_args.insert(lpadmin_args.begin(), {"-v", "kdsecure:/kdcapture:/" + queue, "-o",
                                                   "auth-info-required=password"});
        server.addQueue(queue, lpadmin_args);
        return queue;
    }

    // kdrelease with `args` and `input` on a pipe as its standard input.
    kdtest::RunResult release(const std::vector<std::string>& args,
                              const std::string& input) const {
        kdtest::RunOptions o;
        o.program = program_;
        o.argv = {"kdrelease"};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.input = input;
        if (input.empty())
            o.stdin_file = "/dev/null";
        o.timeout_seconds = 60;
        return kdtest::runProgram(o);
    }

    // For a prompt that did not come: ends the program (it may have ended already) and says
    // how, with what it wrote.
    static std::string endOf(kdtest::TerminalRun& run) {
        const int status = run.wait(2);
        std::string how = "status " + std::to_string(status);
        if (WIFEXITED(status)) {
            how = "exited " + std::to_string(WEXITSTATUS(status));
        } else if (WIFSIGNALED(status)) {
            how = "killed by signal " + std::to_string(WTERMSIG(status));
        }
        return "kdrelease " + how + "\nterminal: " + run.screen() + "\nstdout: " + run.out +
               "\nstderr: " + run.err;
    }

    // Submits a job to `queue` on `server` as `user` and waits until it is held for its PIN.
    static int heldJob(const std::string& queue, const std::string& user,
                       PrivateCupsd& server = cupsd()) {
        const int id = server.submit(queue, {"-U", user}, kdtest::dataPath("sample.pdf"));
        const kde2e::JobStatus held = server.waitUntilHeldForPin(id, kJobBound);
        EXPECT_EQ(held.state, IPP_JSTATE_HELD)
            << held.reasons << ": " << held.message << "\n" << joinLines(server.jobLog(id));
        EXPECT_NE(held.reasons.find("cups-held-for-authentication"), std::string::npos)
            << held.reasons;
        return id;
    }

    using Held = std::pair<std::string, std::string>;

    std::string program_;
};

// The listing shows the user's own jobs that wait and no one else's; a job is answered from a
// terminal with the PIN typed twice without echo, and then prints with that PIN.
TEST_F(Release, ListsTheUsersOwnJobsAndAnswersOneFromATerminal) {
    const std::string queue = addPinQueue(cupsd());
    const int alices = heldJob(queue, "alice");
    const int bobs = heldJob(queue, "bob");

    auto list = release({"-h", cupsd().server(), "-U", "alice"}, "");
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find("\n" + std::to_string(alices) + "\t" + queue + "\tsample.pdf\n"),
              std::string::npos)
        << list.out;
    EXPECT_EQ(list.out.find("\n" + std::to_string(bobs) + "\t"), std::string::npos) << list.out;

    auto other = release({"-h", cupsd().server(), "-U", "alice", std::to_string(bobs)}, "1357");
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.err.find("is not a job of alice"), std::string::npos) << other.err;

    kdtest::TerminalRun run(program_, {"kdrelease", "-h", cupsd().server(), "-U", "alice",
                                       std::to_string(alices)});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.waitFor("PIN for job " + std::to_string(alices) + " (sample.pdf): ", 30))
        << endOf(run);
    EXPECT_FALSE(run.echoOn());
    ASSERT_TRUE(run.type("2580\n"));
    ASSERT_TRUE(run.waitFor("Again: ")) << run.screen();
    ASSERT_TRUE(run.type("2580\n"));
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.err;
    EXPECT_NE(run.out.find("Job " + std::to_string(alices) + " released"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.screen().find("2580"), std::string::npos) << run.screen();

    const kde2e::JobStatus done = cupsd().waitForJob(alices, kJobBound);
    EXPECT_EQ(done.state, kJobCompleted) << done.reasons << ": " << done.message;
    EXPECT_EQ(heldAtDevice(cupsd(), queue, alices), Held("2580", "alice"));

    // Bob's job still waits: nobody answered it.
    EXPECT_EQ(cupsd().waitUntilHeldForPin(bobs, kJobBound).state, IPP_JSTATE_HELD);
}

// A PIN that the printer's keypad cannot type is refused before anything is sent: the job
// still waits, and the message names the fault, not the PIN.
TEST_F(Release, RefusesABadPinBeforeSending) {
    const std::string queue = addPinQueue(cupsd());
    const int id = heldJob(queue, "alice");
    const struct {
        const char* name;
        std::string input;
        std::string reason;
    } cases[] = {
        {"nothing", "", "the PIN is empty"},
        {"only a line feed", "\n", "the PIN is empty"},
        {"a letter", "12a4\n", "the PIN contains a character other than the digits 0 to 9"},
        {"a blank", "12 34", "the PIN contains a character other than the digits 0 to 9"},
        {"25 digits", std::string(25, '9'), "the PIN is longer than 24 bytes"},
        {"two lines", "1234\n5678\n", "the PIN contains a character other than the digits 0 to 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = release({"-h", cupsd().server(), "-U", "alice", std::to_string(id)}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("nothing was sent"), std::string::npos) << r.err;
        if (c.input.size() > 2) {
            EXPECT_EQ(r.err.find(c.input.substr(0, 3)), std::string::npos) << r.err;
        }
    }
    const kde2e::JobStatus still = cupsd().waitUntilHeldForPin(id, kJobBound);
    EXPECT_EQ(still.state, IPP_JSTATE_HELD) << still.reasons;
    EXPECT_EQ(heldAtDevice(cupsd(), queue, id), std::nullopt);

    // A script gives the PIN on standard input.
    auto good = release({"-h", cupsd().server(), "-U", "alice", std::to_string(id)}, "0815\n");
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_EQ(cupsd().waitForJob(id, kJobBound).state, kJobCompleted);
    EXPECT_EQ(heldAtDevice(cupsd(), queue, id), Held("0815", "alice"));
}

// A user of a driverless desktop prints to the server's shared queue; the job waits on the
// server under the user name the desktop forwarded, and kdrelease answers it over the network.
TEST_F(Release, AnswersAJobSentFromADesktop) {
    const std::string queue = addPinQueue(cupsd(), {"-o", "printer-is-shared=true"});
    const std::string desk = "desk-" + queue;
    desktop().addEverywhereQueue(desk, cupsd().queueUri(queue));
    const int desk_id = desktop().submit(desk, {"-U", "carol"}, kdtest::dataPath("sample.pdf"));

    // The desktop hands the job over and is done with it: it does not wait for the PIN.
    const kde2e::JobStatus relayed = desktop().waitForJob(desk_id, kJobBound);
    EXPECT_EQ(relayed.state, kJobCompleted)
        << relayed.reasons << ": " << relayed.message << "\n" << joinLines(desktop().jobLog(desk_id));
    const std::vector<int> ids = cupsd().jobIds(queue);
    ASSERT_EQ(ids.size(), 1u);
    const kde2e::JobStatus held = cupsd().waitUntilHeldForPin(ids.front(), kJobBound);
    ASSERT_EQ(held.state, IPP_JSTATE_HELD) << held.reasons << ": " << held.message;

    auto list = release({"-h", cupsd().server(), "-U", "carol"}, "");
    EXPECT_NE(list.out.find("\n" + std::to_string(ids.front()) + "\t" + queue + "\t"),
              std::string::npos)
        << list.out << list.err;
    auto r = release({"-h", cupsd().server(), "-U", "carol", std::to_string(ids.front())},
                     "97531\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cupsd().waitForJob(ids.front(), kJobBound).state, kJobCompleted);
    EXPECT_EQ(heldAtDevice(cupsd(), queue, ids.front()), Held("97531", "carol"));
}

// Under a policy that lets only a job's owner and the administrators answer, the server asks
// who is answering. A user who is not root on the server's own machine is asked for the
// password of the account on the server (here there is no such account, so every login is
// refused and the job keeps waiting); root on the server's machine, over the scheduler's local
// socket, is let in with CUPS's local certificate. The scheduler is one of its own with
// DefaultAuthType Basic, as a stock installation has it.
TEST_F(Release, UnderAnOwnerOnlyPolicyTheServerAsksWhoAnswers) {
    PrivateCupsd server(SchedulerEnvironment::subject, "Basic");
    const std::string queue =
        addPinQueue(server, {"-o", std::string("printer-op-policy=") + kde2e::kOwnerAnswersPolicy});
    const int id = heldJob(queue, "carol", server);

    // The listing shows the job, with its name or without it (as the server decides).
    auto list = release({"-h", server.server(), "-U", "carol"}, "");
    EXPECT_NE(list.out.find("\n" + std::to_string(id) + "\t" + queue + "\t"), std::string::npos)
        << list.out << list.err;

    // The other user runs a copy in the scheduler's tree, which every user can reach: the
    // build tree may sit below a directory that only root may enter, such as /root.
    const std::string others_copy = server.root() + "/kdrelease";
    std::filesystem::copy_file(program_, others_copy,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(::chmod(others_copy.c_str(), 0755), 0);
    kdtest::TerminalRun run(others_copy,
                            {"kdrelease", "-h", server.server(), "-U", "carol", std::to_string(id)},
                            [] {
                                // As a user without any right on the server.
                                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                                    ::_exit(126);
                            });
    ASSERT_TRUE(run.started());
    // The job's name shows in the prompt where the server shows it to this user: CUPS 2.4.20
    // (not 2.4.10) withholds it (JobPrivateValues) from a user without an account on the
    // server.
    ASSERT_TRUE(run.waitFor(": ", 30)) << endOf(run);
    EXPECT_EQ(run.screen().rfind("PIN for job " + std::to_string(id), 0), 0u) << run.screen();
    ASSERT_TRUE(run.type("2468\n"));
    ASSERT_TRUE(run.waitFor("Again: ")) << run.screen();
    ASSERT_TRUE(run.type("2468\n"));
    const std::string login_prompt = "Password for carol on " + server.server() + ": ";
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(run.waitFor(login_prompt, 30)) << endOf(run);
        EXPECT_FALSE(run.echoOn());
        ASSERT_TRUE(run.type("not-the-password\n"));
    }
    const int status = run.wait();
    ASSERT_TRUE(WIFEXITED(status)) << run.screen() << run.err << run.out;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(run.err.find("not released: the server did not accept you"), std::string::npos)
        << run.err;
    EXPECT_EQ(run.screen().find("not-the-password"), std::string::npos);
    EXPECT_EQ(server.waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    EXPECT_EQ(heldAtDevice(server, queue, id), std::nullopt);

    // Without a terminal to ask on, the login is not asked for and the answer is refused.
    auto piped = release({"-h", server.server(), "-U", "carol", std::to_string(id)}, "2468\n");
    EXPECT_EQ(piped.status, 1) << piped.err;

    // An administrator on the server's machine answers for the owner: root with -U, over the
    // scheduler's local socket (where kdrelease goes without -h), let in with the scheduler's
    // local certificate (CUPS_STATEDIR: this scheduler's; /run/cups on a real server). CUPS
    // 2.4.17 and later take that certificate over the local socket only, not over loopback TCP.
    kdtest::RunOptions o;
    o.program = program_;
    o.argv = {"kdrelease", "-h", server.root() + "/cups.sock", "-U", "carol", std::to_string(id)};
    o.env["CUPS_STATEDIR"] = server.root() + "/state";
    o.input = "2468\n";
    auto as_root = kdtest::runProgram(o);
    EXPECT_EQ(as_root.status, 0) << as_root.err;
    EXPECT_EQ(server.waitForJob(id, kJobBound).state, kJobCompleted);
    EXPECT_EQ(heldAtDevice(server, queue, id), Held("2468", "carol"));
}

// A desktop user's job-password that the printer's keypad cannot type, sent to the shared
// normal queue behind the project's backend: the server's job ends cancelled with the filter's
// reason, the desktop's job ends as well (a stopped job would keep the desktop's ipp backend
// waiting, and every later job of that desktop queue behind it), and the desktop's next job
// prints, held under its PIN.
TEST_F(EndToEnd, ARefusedJobPasswordFromADesktopDoesNotHoldTheNormalQueue) {
    const std::string queue = nextQueue();
    cupsd().addQueue(queue,
                     {"-v", "kdlinuxprint:/kdcapture:/" + queue, "-o", "printer-is-shared=true"});
    const std::string desk = "desk-" + queue;
    desktop().addEverywhereQueue(desk, cupsd().queueUri(queue));

    const int refused_desk = desktop().submit(desk, {"-U", "dave", "-o", "job-password=12ab"},
                                              kdtest::dataPath("sample.pdf"));
    const kde2e::JobStatus relayed = desktop().waitForJob(refused_desk, kJobBound);
    EXPECT_FALSE(relayed.timed_out) << joinLines(desktop().jobLog(refused_desk));
    // The desktop's job ends. CUPS's ipp backend reports the server's cancel (its job ends
    // cancelled) only when its printer-monitoring thread sees the cancelled job before its main
    // loop does; otherwise it ends the job completed (seen on Debian 13 once in a full run).
    EXPECT_TRUE(relayed.state == IPP_JSTATE_CANCELED || relayed.state == kJobCompleted)
        << relayed.state << " " << relayed.reasons << ": " << relayed.message << "\n"
        << joinLines(desktop().jobLog(refused_desk));
    std::vector<int> ids = cupsd().jobIds(queue);
    ASSERT_EQ(ids.size(), 1u);
    const kde2e::JobStatus refused = cupsd().waitForJob(ids.front(), kJobBound);
    EXPECT_EQ(refused.state, IPP_JSTATE_CANCELED) << joinLines(cupsd().jobLog(ids.front()));
    EXPECT_EQ(refused.message,
              "Secure job not printed: the passcode of job-password contains a character other "
              "than the digits 0 to 9, which the printer's keypad cannot type");
    EXPECT_FALSE(std::filesystem::exists(cupsd().jobOutputPath(queue, ids.front())));

    const int next_desk = desktop().submit(desk, {"-U", "dave", "-o", "job-password=2580"},
                                           kdtest::dataPath("sample.pdf"));
    const kde2e::JobStatus next_relayed = desktop().waitForJob(next_desk, kJobBound);
    EXPECT_EQ(next_relayed.state, kJobCompleted)
        << next_relayed.reasons << ": " << next_relayed.message << "\n"
        << joinLines(desktop().jobLog(next_desk));
    ids = cupsd().jobIds(queue);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(cupsd().waitForJob(ids.back(), kJobBound).state, kJobCompleted)
        << joinLines(cupsd().jobLog(ids.back()));
    const std::string out = kdtest::readFile(cupsd().jobOutputPath(queue, ids.back())).value_or("");
    EXPECT_NE(out.find(heldLines("STORE", "dave", "2580")), std::string::npos)
        << kdtest::visible(out.substr(0, 600));
}

// A desktop user's job-password that the printer's keypad cannot type, sent to the shared
// secure-print queue: the server's job is not stopped (which would keep the desktop's ipp
// backend waiting on it, and every later job of that desktop queue behind it) but waits for
// a usable PIN; the desktop is done with it, its next job goes through, and both are
// released with kdrelease.
TEST_F(Release, ARefusedJobPasswordFromADesktopDoesNotHoldItsQueue) {
    const std::string queue = addPinQueue(cupsd(), {"-o", "printer-is-shared=true"});
    const std::string desk = "desk-" + queue;
    desktop().addEverywhereQueue(desk, cupsd().queueUri(queue));
    std::vector<int> server_ids;
    for (const char* password : {"12a4", "2580"}) {
        SCOPED_TRACE(password);
        const int desk_id = desktop().submit(
            desk, {"-U", "dave", "-o", std::string("job-password=") + password},
            kdtest::dataPath("sample.pdf"));
        const kde2e::JobStatus relayed = desktop().waitForJob(desk_id, kJobBound);
        EXPECT_EQ(relayed.state, kJobCompleted)
            << relayed.reasons << ": " << relayed.message << "\n"
            << joinLines(desktop().jobLog(desk_id));
        const std::vector<int> ids = cupsd().jobIds(queue);
        ASSERT_EQ(ids.size(), server_ids.size() + 1);
        server_ids.push_back(ids.back());
        const kde2e::JobStatus held = cupsd().waitUntilHeldForPin(ids.back(), kJobBound);
        EXPECT_EQ(held.state, IPP_JSTATE_HELD) << held.reasons << ": " << held.message;
        EXPECT_NE(held.message.find("Waiting for the secure-print PIN"), std::string::npos)
            << held.message;
    }
    for (int id : server_ids) {
        auto r = release({"-h", cupsd().server(), "-U", "dave", std::to_string(id)}, "0042\n");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(cupsd().waitForJob(id, kJobBound).state, kJobCompleted);
        EXPECT_EQ(heldAtDevice(cupsd(), queue, id), Held("0042", "dave"));
    }
}

}  // namespace
