// SPDX-License-Identifier: Apache-2.0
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

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/codec.h"
#include "golden.h"
#include "job_checks.h"
#include "job_parts.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "core/pjl_header.h"
#include "processes.h"
#include "run_program.h"
#include "scratch_files.h"

namespace {

using kdtest::expectFailure;
using kdtest::expectJob;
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

// A directory of this test's own under the test's temporary directory: runs of the suite in
// other trees at the same time must not share a name.
std::string privateDir(const char* prefix) {
    std::string dir = ::testing::TempDir() + prefix + "_XXXXXX";
    if (::mkdtemp(dir.data()) == nullptr)
        std::abort();
    return dir;
}

std::string postScript() {
    return *kdtest::readFile(kdtest::dataPath("two-pages.ps"));
}

TEST(FaultMatrix, FailuresAroundTheDocumentEndTheRunCleanly) {
    // A 4 MB document in a file.
    const std::string dir = privateDir("kd_fault_matrix");
    const std::string big = dir + "/doc.pdf";
    std::ofstream(big, std::ios::binary) << "%PDF-1.4\n" << kdtest::someBytes(4 << 20, 11);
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
        // The document is spooled before the converter sees it.
        {"unreadable standard input", "kdlinuxprintps", [](RunOptions& o) { o.stdin_file = "/"; },
         "ERROR: cannot read the document: "},
        {"document file that does not exist", "kdlinuxprintps",
         [](RunOptions& o) {
             o.argv.push_back("/nonexistent/doc.ps");
             o.stdin_file = "/dev/null";
         },
         kAbnormalEnd},
        // A document that is a file goes out through the kernel's own copy, not the read and
        // write loop that the pipe cases of pipeline_test.cpp take.
        {"document from a file, standard output on a full disk", "kdlinuxprint",
         [big](RunOptions& o) {
             o.argv.push_back(big);
             o.stdin_file = "/dev/null";
             o.stdout_file = "/dev/full";
         },
         kCannotWriteJob},
        {"document from a file, reader of standard output gone mid-document", "kdlinuxprint",
         [big](RunOptions& o) {
             // Our own pipe as standard output: its reader takes 256 KB and goes away.
             auto fds = std::make_shared<std::array<int, 2>>();
             if (::pipe(fds->data()) != 0)
                 std::abort();
             o.stdin_file = big;
             o.in_child = [fds] {
                 ::dup2((*fds)[1], 1);
                 ::close((*fds)[0]);
                 ::close((*fds)[1]);
             };
             o.in_parent = [fds](int) {
                 ::close((*fds)[1]);
                 char buf[65536];
                 for (std::size_t got = 0; got < (256u << 10);) {
                     ssize_t n = ::read((*fds)[0], buf, sizeof buf);
                     if (n <= 0)
                         break;
                     got += static_cast<std::size_t>(n);
                 }
                 ::close((*fds)[0]);
             };
         },
         kCannotWriteJob},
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
    std::filesystem::remove_all(dir);
}

TEST(FaultMatrix, SignalsDuringTheConversion) {
    // The real converter, once it has written pages of a document that never ends into its
    // scratch files, is killed; or the filter itself is killed outright, as cupsd does when a
    // cancelled filter does not end in time. Nothing of the document may be left behind, but
    // a filter killed with SIGKILL cannot clean up: its scratch directory stays until the
    // next run, which removes it.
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
    const std::string endless = kdtest::endlessPostScript(20);
    const auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::TempDirectory tmp("kd_fault_gs");
        int converter = 0;
        bool scratch_data = false;
        RunOptions o = runOf("kdlinuxprintps");
        o.timeout_seconds = 60;
        o.env["TMPDIR"] = tmp.path();
        // The document on a pipe of our own: runProgram writes its input only after
        // in_parent.
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        o.in_child = [&] {
            ::dup2(pipefd[0], 0);
            ::close(pipefd[1]);
        };
        o.in_parent = [&](int pid) {
            ::close(pipefd[0]);
            (void)!::write(pipefd[1], endless.data(), endless.size());
            ::close(pipefd[1]);
            converter = kdtest::waitForChild(pid, "gs", 20s);
            scratch_data = converter != 0 && kdtest::waitForScratchData(tmp.path(), 30s);
            ::kill(c.kill_converter ? converter : pid, converter ? c.signal : SIGKILL);
        };
        RunResult r = kdtest::runProgram(o);

        ASSERT_NE(converter, 0) << "the converter never started: " << r.err;
        EXPECT_TRUE(scratch_data) << "the converter wrote no scratch data";
        if (c.kill_converter) {
            expectFailure(r, kAbnormalEnd);
        } else {
            EXPECT_EQ(r.signal, SIGKILL);
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(kdtest::processEnds(converter, 10s)) << "the converter outlived the filter";
        if (!kdtest::processEnds(converter, 0s))
            ::kill(converter, SIGKILL);

        if (!c.kill_converter) {
            // The killed filter's directory, with the converter's data, is there until the
            // next run of the filter.
            const auto left = kdtest::treeEntries(tmp.path());
            EXPECT_FALSE(left.empty());
            RunOptions next = runOf("kdlinuxprintps");
            next.env["TMPDIR"] = tmp.path();
            next.input = postScript();
            ASSERT_EQ(kdtest::runProgram(next).status, 0);
        }
        EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

// ---------------------------------------------------------------------------------------------
// Hostile input that must still give a correct job.

std::string devicePpd() {
    return KD_PPD;  // as shipped, with its translations;
}

// The longest single argument that exec passes (MAX_ARG_STRLEN less the NUL): no options
// argument from cupsd can be longer.
constexpr std::size_t kMaxArgument = 32 * 4096 - 1;

// A run of kdlinuxprint with the device PPD named as cupsd names it.
RunOptions withDevicePpd(const std::string& ppd = devicePpd()) {
    RunOptions o = runOf("kdlinuxprint");
    o.unset_env.clear();
    o.env["PPD"] = ppd;
    return o;
}

// `text` as a quoted header value must carry it: without double quotes and control bytes.
std::string cleaned(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c != '"' && c >= 32 && c != 127)
            out += static_cast<char>(c);
    }
    return out;
}

// The header of a job, checked line by line: the UEL line first, then only "@PJL " lines,
// no ESC but the first byte, no carriage return, and every quoted value clean. Returns the
// value of `command`'s line between its quotes, or nullopt when there is no such line.
std::optional<std::string> headerValue(std::string_view header, std::string_view command) {
    EXPECT_EQ(header.substr(0, 31), "\x1b%-12345X@PJL JOB MODE=PRINTER\n");
    EXPECT_EQ(header.find('\x1b', 1), std::string_view::npos) << kdtest::visible(header);
    EXPECT_EQ(header.find('\r'), std::string_view::npos) << kdtest::visible(header);
    std::optional<std::string> found;
    std::string_view rest = header.substr(header.find('\n') + 1);
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        EXPECT_EQ(line.substr(0, 5), "@PJL ") << kdtest::visible(line);
        std::size_t quote = line.find('"');
        if (quote != std::string_view::npos && quote > 0 && line.substr(quote - 1, 2) == "=\"" &&
            line.substr(quote + 1, 1) != "@") {
            // HOLDKEY, USERNAME and JOBNAME: one value between two quotes, nothing after it.
            std::string_view value = line.substr(quote + 1);
            EXPECT_TRUE(!value.empty() && value.back() == '"') << kdtest::visible(line);
            value.remove_suffix(1);
            EXPECT_EQ(cleaned(value), value) << kdtest::visible(line);
            if (line.substr(0, quote) == command)
                found = std::string(value);
        }
    }
    return found;
}

TEST(FaultMatrix, HostileJobTextComesOutAsCleanQuotedValues) {
    // Quotes, line ends, ESC with a whole UEL and PJL command behind it, and bytes that are no
    // UTF-8, in the title and the user name. (A passcode with any byte but a digit is refused
    // before the header is built: see SecureJob.PasscodesThatCannotBeSentAreRefused.)
    const std::string evil = "a\"b\r\n\x1b%-12345X@PJL SET HOLD=OFF\n\xff\xfe\xc3(\x7f";
    struct Case {
        const char* name;
        std::string title;
        std::string options;
        std::string job_name, user_name;
        std::optional<std::string> hold_key;  // nullopt: no HOLDKEY line
    };
    const Case cases[] = {
        {"title", evil, "", cleaned(evil.substr(0, 43)), "", std::nullopt},
        {"user name, single-quoted, of a secure job", "t",
         "KDJobType=Secure KDUserName='" + evil + "' KDHoldKey=" + *Encode("4711"), "t",
         cleaned(evil), "4711"},
        {"user name as long as an argument can be", "t",
         "KDJobType=Sample KDUserName=" + std::string(kMaxArgument - 28, 'u'), "t",
         std::string(127, 'u'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = withDevicePpd();
        o.argv[3] = c.title;
        o.argv[5] = c.options;
        o.input = "%PDF-1.4\n%%EOF\n";
        RunResult r = kdtest::runProgram(o);
        expectJob(r, o.input);
        auto parts = kdtest::splitJob(r.out);
        ASSERT_TRUE(parts);
        EXPECT_EQ(headerValue(parts->header, "@PJL SET JOBNAME="), c.job_name);
        if (!c.user_name.empty()) {
            EXPECT_EQ(headerValue(parts->header, "@PJL SET USERNAME="), c.user_name);
        }
        EXPECT_EQ(headerValue(parts->header, "@PJL SET HOLDKEY="), c.hold_key);
    }
}

// `count` options that the device does not know: K0000=v K0001=v ... (`width` digits).
std::string unknownOptions(int count, int width) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char word[64];
        std::snprintf(word, sizeof word, "K%0*d=v ", width, i);
        text += word;
    }
    return text;
}

TEST(FaultMatrix, ManyOptionsStillGiveTheJobItAskedFor) {
    // Thousands of options the device does not know, around two that it knows, in an options
    // argument up to the longest one exec passes.
    std::string longest = unknownOptions(20000, 5);
    longest.resize(kMaxArgument - 64);
    longest += " KDColorMode=Black KDLayout=Auto ";
    longest.resize(kMaxArgument, ' ');
    struct Case {
        const char* name;
        std::string options;
    };
    const Case cases[] = {
        {"10,000 options", unknownOptions(5000, 4) + "KDColorMode=Black " +
                               unknownOptions(5000, 4) + "KDLayout=Auto"},
        {"the longest options argument", longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LE(c.options.size(), kMaxArgument);
        RunOptions o = withDevicePpd();
        o.argv[5] = c.options;
        o.input = "%PDF-1.4\n%%EOF\n";
        RunResult r = kdtest::runProgram(o);
        expectJob(r, o.input);
        EXPECT_NE(r.out.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos);
        EXPECT_NE(r.out.find("\"@LOUT=AUTOSCALING\"\n"), std::string::npos);
    }
}

TEST(FaultMatrix, OneMegabyteOfOptionsInProcess) {
    // Longer than exec passes, so gathering and the builders are called directly.
    std::string options = unknownOptions(10000, 8) +
                          "KDColorMode=Black KDUserName=" + std::string(1 << 20, 'u') +
                          " KDJobType=Sample";
    ASSERT_GE(options.size(), 1u << 20);
    const std::string ppd = devicePpd();
    const char* argv[] = {"q", "7", "alice", "t", "1", options.c_str(), nullptr};
    KD_OPTION_T rec = printOptionDefault;
    kd::fillPrintOptions(6, argv, ppd.c_str(), rec);
    EXPECT_EQ(rec.color_mode, COLOR_GRAY);
    EXPECT_EQ(rec.job_type, JOB_SAMPLE);
    EXPECT_EQ(std::string(rec.user_name), std::string(127, 'u'));
    std::string pjl;
    kdMakePJL(pjl, &rec);
    EXPECT_EQ(headerValue(pjl, "@PJL SET USERNAME="), std::string(127, 'u'));
}

TEST(FaultMatrix, BrokenPpdStillGivesAJob) {
    namespace fs = std::filesystem;
    const fs::path dir = privateDir("kd_fault_ppd");
    const std::string device = *kdtest::readFile(devicePpd());
    auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return (dir / name).string();
    };
    std::string comments;
    while (comments.size() < (32u << 20)) comments += "*% " + std::string(200, 'c') + "\n";
    struct Case {
        const char* name;
        std::string ppd;
        bool options_apply;  // the job's KDColorMode=Black still reaches the header
    };
    const Case cases[] = {
        {"cut in the middle of a line", write("cut.ppd", device.substr(0, device.size() / 2 + 7)),
         false},
        {"binary", write("binary.ppd", kdtest::someBytes(1 << 20, 9)), false},
        {"binary after a valid first line",
         write("binary2.ppd", "*PPD-Adobe: \"4.3\"\n" + kdtest::someBytes(1 << 20, 10)), false},
        {"32 MB of comments after the device's own", write("huge.ppd", device + comments), true},
        {"empty", write("empty.ppd", ""), false},
        {"a directory", dir.string(), false},
        {"missing", (dir / "missing.ppd").string(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = withDevicePpd(c.ppd);
        o.argv[5] = "KDColorMode=Black";
        o.input = "%PDF-1.4\n%%EOF\n";
        RunResult r = kdtest::runProgram(o);
        expectJob(r, o.input);
        if (c.options_apply) {
            EXPECT_NE(r.out.find("@PJL SET RENDERMODE=GRAYSCALE\n"), std::string::npos);
        }
        auto parts = kdtest::splitJob(r.out);
        if (parts)
            headerValue(parts->header, "");
    }
    fs::remove_all(dir);
}

TEST(FaultMatrix, EightJobsAtOnceEachGetTheirOwnOutput) {
    struct Job {
        RunOptions options;
        RunResult result;
        std::string document;
    };
    std::vector<Job> jobs(8);
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& j = jobs[i];
        const bool postscript = i % 4 == 3;
        j.options = withDevicePpd();
        if (postscript)
            j.options.program = kdtest::binaryPath("kdlinuxprintps");
        j.options.argv[3] = "job " + std::to_string(i);
        j.options.argv[5] = i % 2 ? "KDColorMode=Black" : "";
        j.document = postscript ? postScript()
                                : "%PDF-1.4\n" + kdtest::someBytes(600000 + i * 1000, 100 + i);
        j.options.input = j.document;
        j.options.input_chunks = {65536, 4096 + i};
    }
    std::vector<std::thread> threads;
    for (Job& j : jobs) {
        threads.emplace_back([&j] { j.result = kdtest::runProgram(j.options); });
    }
    for (auto& t : threads) t.join();

    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(jobs[i].options.argv[3]);
        const RunResult& r = jobs[i].result;
        if (jobs[i].options.program == kdtest::binaryPath("kdlinuxprint")) {
            expectJob(r, jobs[i].document);
        } else {
            ASSERT_EQ(r.status, 0) << r.err;
        }
        auto parts = kdtest::splitJob(r.out);
        ASSERT_TRUE(parts);
        ASSERT_TRUE(parts->fsiz);
        EXPECT_EQ(*parts->fsiz, parts->document.size());
        EXPECT_EQ(parts->document.substr(0, 5), "%PDF-");
        EXPECT_EQ(headerValue(parts->header, "@PJL SET JOBNAME="), jobs[i].options.argv[3]);
        EXPECT_EQ(parts->header.find("GRAYSCALE") != std::string_view::npos, i % 2 == 1);
    }
}

}  // namespace
