// Whole-program tests of the job stream of kdlinuxprint: the layout of header, ticket,
// document and trailer, the sources of the document, and the failure exits.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "golden.h"
#include "job_checks.h"
#include "job_parts.h"
#include "run_program.h"

namespace {

using kdtest::RunOptions;
using kdtest::RunResult;

using kdtest::expectFailure;
using kdtest::expectJob;
using kdtest::filterArgs;
using kdtest::someBytes;

// A run of kdlinuxprint with no PPD to be found, as in most tests here.
RunOptions noPpd(RunOptions o) {
    o.program = kdtest::binaryPath("kdlinuxprint");
    o.unset_env = {"PPD"};
    o.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    return o;
}

TEST(Pipeline, EmptyInputGivesHeaderTicketAndTrailerOnly) {
    RunOptions o = noPpd({});
    o.argv = filterArgs();
    expectJob(kdtest::runProgram(o), "");
}

TEST(Pipeline, DocumentThroughAPipeInIrregularChunksComesOutByteForByte) {
    // Larger than one read, with reads of every size a pipe hands out.
    std::string doc = "%PDF-1.4\n" + someBytes(3 * 262144 + 12345, 1);
    RunOptions o = noPpd({});
    o.argv = filterArgs();
    o.input = doc;
    o.input_chunks = {1, 4093, 65536, 7, 262145, 100000};
    expectJob(kdtest::runProgram(o), doc);
}

TEST(Pipeline, DocumentFromTheFileArgumentOrARedirectedStandardInput) {
    std::string doc = "%PDF-1.7\n" + someBytes(700001, 2);
    std::string path = ::testing::TempDir() + "kd_pipeline_doc.pdf";
    std::ofstream(path, std::ios::binary) << doc;

    RunOptions first = noPpd({});  // first in a chain: the file as argv[6], /dev/null on stdin
    first.argv = filterArgs();
    first.argv.push_back(path);
    first.stdin_file = "/dev/null";
    expectJob(kdtest::runProgram(first), doc);

    RunOptions redirected = noPpd({});
    redirected.argv = filterArgs();
    redirected.stdin_file = path;
    expectJob(kdtest::runProgram(redirected), doc);
    ::unlink(path.c_str());
}

TEST(Pipeline, FailureExits) {
    struct Case {
        const char* name;
        std::function<void(RunOptions&)> setup;
        const char* message_start;
    };
    const Case cases[] = {
        {"unopenable document file",
         [](RunOptions& o) { o.argv.push_back("/nonexistent/doc.pdf"); },
         "ERROR: cannot open the document /nonexistent/doc.pdf: "},
        {"standard output on a full disk",
         [](RunOptions& o) {
             o.input = "%PDF-1.4\n";
             o.stdout_file = "/dev/full";
         },
         "ERROR: cannot write the job: "},
        {"reader of standard output gone",
         [](RunOptions& o) {
             o.input = someBytes(2 << 20, 3);
             o.close_stdout_early = true;
         },
         "ERROR: cannot write the job: "},
        {"unreadable standard input",
         [](RunOptions& o) { o.stdin_file = "/"; },  // a directory: read() fails
         "ERROR: cannot read the document: "},
        {"temporary file cannot be written past a size limit",
         [](RunOptions& o) {
             o.input = someBytes(1 << 20, 4);
             o.in_child = [] {
                 rlimit lim{65536, 65536};
                 ::setrlimit(RLIMIT_FSIZE, &lim);
                 ::signal(SIGXFSZ, SIG_IGN);
             };
         },
         "ERROR: cannot write the temporary file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = noPpd({});
        o.argv = filterArgs();
        c.setup(o);
        RunResult r = kdtest::runProgram(o);
        expectFailure(r, c.message_start);
    }
}

TEST(Pipeline, TemporaryFileThatCannotBeCreatedNamesItsPath) {
    RunOptions o = noPpd({});
    o.argv = filterArgs();
    o.input = "%PDF-1.4\n";
    // A private, read-only /tmp for the filter alone (needs root, as in CI).
    o.in_child = [] {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0) {
            ::_exit(77);
        }
    };
    RunResult r = kdtest::runProgram(o);
    if (r.status == 77)
        GTEST_SKIP() << "no private mount namespace here (not root?)";
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.err.size(), std::string_view("ERROR: file not opend. /tmp/tmp_kdpdfXXXXXX").size())
        << r.err;
    EXPECT_EQ(r.err.rfind("ERROR: file not opend. /tmp/tmp_kdpdf", 0), 0u) << r.err;
}

TEST(Pipeline, NoTemporaryFileOutlivesSuccessFailureOrSigterm) {
    auto before = kdtest::leftoverTempFiles();

    RunOptions ok = noPpd({});
    ok.argv = filterArgs();
    ok.input = someBytes(300000, 5);
    EXPECT_EQ(kdtest::runProgram(ok).status, 0);

    RunOptions full = ok;
    full.stdout_file = "/dev/full";
    EXPECT_EQ(kdtest::runProgram(full).status, 254);

    // SIGTERM while the document is being spooled: standard input stays open, so the filter
    // waits in the copy loop when the signal comes.
    int pipefd[2];
    ASSERT_EQ(::pipe(pipefd), 0);
    RunOptions term = noPpd({});
    term.argv = filterArgs();
    term.in_child = [&] {
        ::dup2(pipefd[0], 0);
        ::close(pipefd[1]);
    };
    term.in_parent = [&](int pid) {
        ::close(pipefd[0]);
        std::string chunk(100000, 'x');
        (void)!::write(pipefd[1], chunk.data(), chunk.size());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(pid, SIGTERM);
    };
    RunResult r = kdtest::runProgram(term);
    ::close(pipefd[1]);
    EXPECT_EQ(r.signal, SIGTERM);

    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

}  // namespace
