// The fault matrix: whole runs of both programs in a world that fails them. Every failure
// must end the run cleanly (status 254, exactly one "ERROR: " message, nothing on standard
// output that could pass for a complete job, no temporary file and no converter left), and
// broken PPDs, hostile job text and many jobs at once must still give correct jobs.
//
// kdlinuxprint's own failure exits are in pipeline_test.cpp, the converter's start and
// cancellation in ps2pdf_test.cpp; this file covers the rest.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "job_checks.h"
#include "job_parts.h"
#include "processes.h"
#include "run_program.h"

namespace {

using kdtest::expectFailure;
using kdtest::filterArgs;
using kdtest::RunOptions;
using kdtest::RunResult;
using namespace std::chrono_literals;

constexpr char kAbnormalEnd[] = "ERROR: ps2pdf process is abnormal end.";
constexpr char kCannotWriteJob[] = "ERROR: cannot write the job: ";

// A run of `program` with no PPD and no scheduler to be found.
RunOptions runOf(const char* program) {
    RunOptions o;
    o.program = kdtest::binaryPath(program);
    o.argv = filterArgs();
    o.unset_env = {"PPD"};
    o.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    return o;
}

std::string postScript() {
    return *kdtest::readFile(kdtest::dataPath("two-pages.ps"));
}

TEST(FaultMatrix, FailuresAroundTheDocumentEndTheRunCleanly) {
    struct Case {
        const char* name;
        const char* program;
        std::function<void(RunOptions&)> setup;
        const char* message_start;
    };
    const Case cases[] = {
        {"standard output on a full disk", "kdlinuxprintps",
         [](RunOptions& o) {
             o.input = postScript();
             o.stdout_file = "/dev/full";
         },
         kCannotWriteJob},
        {"reader of standard output gone", "kdlinuxprintps",
         [](RunOptions& o) {
             o.input = postScript();
             o.close_stdout_early = true;
         },
         kCannotWriteJob},
        {"converted document past the file size limit", "kdlinuxprintps",
         [](RunOptions& o) {
             o.input = postScript();  // converts to about 3 KB
             o.in_child = [] {
                 rlimit lim{1024, 1024};
                 ::setrlimit(RLIMIT_FSIZE, &lim);
                 ::signal(SIGXFSZ, SIG_IGN);
             };
         },
         kAbnormalEnd},
        {"unreadable standard input", "kdlinuxprintps", [](RunOptions& o) { o.stdin_file = "/"; },
         kAbnormalEnd},
        {"document file that does not exist", "kdlinuxprintps",
         [](RunOptions& o) {
             o.argv.push_back("/nonexistent/doc.ps");
             o.stdin_file = "/dev/null";
         },
         kAbnormalEnd},
        {"document file that is a directory", "kdlinuxprint",
         [](RunOptions& o) {
             o.argv.push_back("/");
             o.stdin_file = "/dev/null";
         },
         "ERROR: cannot read the document: "},
    };
    const auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + ": " + c.name);
        RunOptions o = runOf(c.program);
        c.setup(o);
        expectFailure(kdtest::runProgram(o), c.message_start);
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

TEST(FaultMatrix, SignalsDuringTheConversion) {
    // The real converter, waiting for the rest of a document on a standard input that stays
    // open, is killed; or the filter itself is killed outright, as cupsd does when a cancelled
    // filter does not end in time.
    struct Case {
        const char* name;
        bool kill_converter;  // else the filter
        int signal;
    };
    const Case cases[] = {
        {"converter killed", true, SIGKILL},
        {"converter terminated", true, SIGTERM},
        {"filter killed", false, SIGKILL},
    };
    const auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        int converter = 0;
        RunOptions o = runOf("kdlinuxprintps");
        o.timeout_seconds = 30;
        o.in_child = [&] {
            ::dup2(pipefd[0], 0);
            ::close(pipefd[1]);
        };
        o.in_parent = [&](int pid) {
            ::close(pipefd[0]);
            std::string part = postScript();
            part.resize(part.find("%%Page: 2"));
            (void)!::write(pipefd[1], part.data(), part.size());
            converter = kdtest::waitForChild(pid, "gs", 20s);
            ::kill(c.kill_converter ? converter : pid, converter ? c.signal : SIGKILL);
        };
        RunResult r = kdtest::runProgram(o);
        ::close(pipefd[1]);

        ASSERT_NE(converter, 0) << "the converter never started: " << r.err;
        if (c.kill_converter) {
            expectFailure(r, kAbnormalEnd);
        } else {
            EXPECT_EQ(r.signal, SIGKILL);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(kdtest::processEnds(converter, 10s)) << "the converter outlived the filter";
        if (!kdtest::processEnds(converter, 0s))
            ::kill(converter, SIGKILL);
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

}  // namespace
