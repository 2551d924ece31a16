// SPDX-License-Identifier: Apache-2.0
// Tests of kdlinuxprintps, the PostScript front end: the conversion with the real ps2pdf, the
// arguments the converter gets (through a stand-in ps2pdf early on PATH), the failures of the
// converter, and cancellation while it runs.
#include "ps2pdf.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "job_parts.h"
#include "option_gather.h"
#include "options.h"
#include "processes.h"
#include "report.h"
#include "run_program.h"

namespace {

using kdtest::RunOptions;
using kdtest::RunResult;
using namespace std::chrono_literals;

constexpr char kAbnormalEnd[] = "ERROR: ps2pdf process is abnormal end.";

// Arguments as cupsd passes them to a later filter of a chain (no file argument).
std::vector<std::string> filterArgs() {
    return {"q", "7", "alice", "report", "1", ""};
}

// A run of kdlinuxprintps with no PPD to be found.
RunOptions psRun() {
    RunOptions o;
    o.program = kdtest::binaryPath("kdlinuxprintps");
    o.unset_env = {"PPD"};
    o.env["CUPS_SERVER"] = "/nonexistent/cups.sock";
    return o;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A private directory for a stand-in `ps2pdf` (a /bin/sh script), removed with everything in
// it when the test ends. `searchPath()` puts it ahead of the system's PATH.
class StandIn {
  public:
    // An empty directory: no ps2pdf at all.
    StandIn() {
        std::string tmpl = ::testing::TempDir() + "kd_ps2pdf_XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir_ = tmpl;
    }
    explicit StandIn(const std::string& body) : StandIn() {
        std::ofstream(script()) << "#!/bin/sh\n" << body;
        ::chmod(script().c_str(), 0755);
    }
    ~StandIn() {
        if (DIR* d = ::opendir(dir_.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name != "." && name != "..")
                    ::unlink((dir_ + "/" + name).c_str());
            }
            ::closedir(d);
        }
        ::rmdir(dir_.c_str());
    }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    const std::string& dir() const { return dir_; }
    std::string script() const { return dir_ + "/ps2pdf"; }
    std::string searchPath() const {
        const char* path = std::getenv("PATH");
        return dir_ + ":" + (path ? path : "/usr/bin:/bin");
    }

    // The arguments that a recording stand-in wrote, one per line.
    std::vector<std::string> recordedArgs() const {
        std::vector<std::string> args;
        std::ifstream in(dir_ + "/args");
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
    }

  private:
    std::string dir_;
};

// Records its arguments, chatters on standard output and standard error, and writes a small
// stand-in document to the output path it is given.
constexpr char kRecorder[] =
    "printf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args\"\n"
    "echo 'stand-in chatter on stdout'\n"
    "echo 'stand-in chatter on stderr' >&2\n"
    "printf '%%PDF-1.4 stand-in\\n%%%%EOF\\n' > \"$4\"\n";
constexpr char kRecorderDocument[] = "%PDF-1.4 stand-in\n%%EOF\n";

// Number of pages of a PDF, as qpdf counts them; -1 when qpdf cannot tell.
int pageCount(std::string_view pdf) {
    std::string path = ::testing::TempDir() + "kd_ps2pdf_pages.pdf";
    std::ofstream(path, std::ios::binary)
        .write(pdf.data(), static_cast<std::streamsize>(pdf.size()));
    int pages = -1;
    if (FILE* p = ::popen(("qpdf --show-npages '" + path + "' 2>/dev/null").c_str(), "r")) {
        if (std::fscanf(p, "%d", &pages) != 1)
            pages = -1;
        if (::pclose(p) != 0)
            pages = -1;
    }
    ::unlink(path.c_str());
    return pages;
}

TEST(PostScript, ConvertsTheDocumentWithTheRealPs2pdf) {
    const std::string ps = kdtest::dataPath("two-pages.ps");
    struct Case {
        const char* name;
        std::function<void(RunOptions&)> setup;
    };
    const Case cases[] = {
        {"document on standard input", [&](RunOptions& o) { o.stdin_file = ps; }},
        {"document as the file argument, /dev/null on standard input",
         [&](RunOptions& o) {
             o.argv.push_back(ps);
             o.stdin_file = "/dev/null";
         }},
    };
    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = psRun();
        o.argv = filterArgs();
        c.setup(o);
        RunResult r = kdtest::runProgram(o);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("ERROR: "), std::string::npos) << r.err;
        std::string why;
        auto parts = kdtest::splitJob(r.out, &why);
        ASSERT_TRUE(parts) << why;
        EXPECT_EQ(r.out.rfind("\x1b%-12345X", 0), 0u);
        EXPECT_EQ(parts->document.substr(0, 5), "%PDF-");
        EXPECT_NE(parts->document.find("%%EOF", parts->document.size() - 16),
                  std::string_view::npos);
        ASSERT_TRUE(parts->fsiz);
        EXPECT_EQ(*parts->fsiz, parts->document.size());
        EXPECT_EQ(pageCount(parts->document), 2);
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

TEST(PostScript, ArgumentsOfTheConverterAndItsStandardOutput) {
    const std::string doc = kdtest::dataPath("two-pages.ps");
    struct Case {
        const char* name;
        std::vector<std::string> extra_args;  // after the six of the chain
        const char* input;                    // expected input argument
    };
    const Case cases[] = {
        {"later in a chain: standard input", {}, "-"},
        {"first in a chain: the document's path", {doc}, doc.c_str()},
        {"a relative path is never taken for an option", {"-x.ps"}, "./-x.ps"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standin(kRecorder);
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.argv.insert(o.argv.end(), c.extra_args.begin(), c.extra_args.end());
        o.env["PATH"] = standin.searchPath();
        o.input = "%!PS\nshowpage\n";
        RunResult r = kdtest::runProgram(o);
        ASSERT_EQ(r.status, 0) << r.err;

        auto args = standin.recordedArgs();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "-dQUIET");
        EXPECT_EQ(args[1], "-r600");
        EXPECT_EQ(args[2], c.input);
        EXPECT_TRUE(std::regex_match(args[3], std::regex("/dev/fd/[0-9]+"))) << args[3];

        // What the converter prints never reaches the job; it goes to the scheduler's log.
        std::string why;
        auto parts = kdtest::splitJob(r.out, &why);
        ASSERT_TRUE(parts) << why;
        EXPECT_EQ(r.out.find("chatter"), std::string::npos);
        EXPECT_EQ(parts->document, kRecorderDocument);
        EXPECT_NE(r.err.find("stand-in chatter on stdout"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("stand-in chatter on stderr"), std::string::npos) << r.err;
    }
}

// Sets an environment variable for the scope of a test.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(PostScript, ResolutionOfTheRecordReachesTheConverter) {
    StandIn standin(kRecorder);
    ScopedEnv path("PATH", standin.searchPath().c_str());
    const std::string doc = kdtest::dataPath("two-pages.ps");
    const char* argv[] = {"q", "7", "alice", "report", "1", "", doc.c_str(), nullptr};

    for (int resolution : {600, 1200}) {
        SCOPED_TRACE(resolution);
        KD_OPTION_T opt = printOptionDefault;
        opt.resolution = resolution;
        kd::Document got = kd::acquirePostScriptDocument(7, argv, opt);

        auto args = standin.recordedArgs();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[1], "-r" + std::to_string(resolution));

        // The document comes back measured and rewound.
        EXPECT_EQ(got.size, sizeof kRecorderDocument - 1);
        char buf[64] = {};
        EXPECT_EQ(::read(got.fd.get(), buf, sizeof buf), static_cast<ssize_t>(got.size));
        EXPECT_STREQ(buf, kRecorderDocument);

        // The slots filled for the call point into buffers that are gone by now.
        EXPECT_STREQ(argPS2PDF[2], "-r");
        EXPECT_STREQ(argPS2PDF[3], "-");
        EXPECT_STREQ(argPS2PDF[4], " ");
    }
}

TEST(PostScript, QualityModeOfTheJobConvertsAt1200Dpi) {
    // The resolution follows KDOutputMode; without a PPD it can come only from the job's
    // options. Ask option gathering first whether it reads them.
    {
        ScopedEnv ppd("PPD", nullptr);
        ScopedEnv server("CUPS_SERVER", "/nonexistent/cups.sock");
        const char* argv[] = {"q", "7", "alice", "report", "1", "KDOutputMode=Quality2", nullptr};
        KD_OPTION_T opt = printOptionDefault;
        kdGetPrintOptions(6, argv, &opt);
        if (opt.print_mode != PM_QUALITY2) {
            GTEST_SKIP() << "option gathering does not take KDOutputMode from the job's options "
                            "on this branch yet";
        }
    }
    StandIn standin(kRecorder);
    for (const auto& [options, expected] :
         {std::pair{"KDOutputMode=Quality2", "-r1200"}, std::pair{"KDOutputMode=Speed", "-r600"}}) {
        SCOPED_TRACE(options);
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.argv[5] = options;
        o.env["PATH"] = standin.searchPath();
        RunResult r = kdtest::runProgram(o);
        ASSERT_EQ(r.status, 0) << r.err;
        auto args = standin.recordedArgs();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[1], expected);
    }
}

TEST(PostScript, FailedConversionSendsNothing) {
    struct Case {
        const char* name;
        const char* script;  // nullptr: no ps2pdf on PATH at all
    };
    const Case cases[] = {
        {"no ps2pdf on PATH", nullptr},
        {"ps2pdf not executable", ""},
        {"ps2pdf fails after writing part of a document",
         "printf '%%PDF-1.4 partial' > \"$4\"\nexit 1\n"},
        {"ps2pdf ends with success but leaves a cut document",
         "printf '%%PDF-1.4 partial' > \"$4\"\nexit 0\n"},
        {"ps2pdf killed by a signal", "printf '%%PDF-1.4 partial' > \"$4\"\nkill -KILL $$\n"},
    };
    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<StandIn> standin;
        if (c.script) {
            standin.emplace(c.script);
            if (*c.script == '\0')
                ::chmod(standin->script().c_str(), 0644);
        } else {
            standin.emplace();
        }
        RunOptions o = psRun();
        o.argv = filterArgs();
        // Only the stand-in's directory: the converter must not be found elsewhere.
        o.env["PATH"] = standin->dir();
        o.input = "%!PS\nshowpage\n";
        RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, 254);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, kAbnormalEnd);
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

TEST(PostScript, ChildThatCannotBeCreated) {
    // No process may be created by the user the filter runs as. Root is never held to that
    // limit, so the filter runs as nobody.
    RunOptions o = psRun();
    o.argv = filterArgs();
    o.input = "%!PS\nshowpage\n";
    // The leak checker of a sanitizer build needs a thread of its own at exit.
    o.env["ASAN_OPTIONS"] = "detect_leaks=0";
    o.in_child = [] {
        rlimit none{0, 0};
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0 ||
            ::setrlimit(RLIMIT_NPROC, &none) != 0) {
            ::_exit(77);
        }
    };
    RunResult r = kdtest::runProgram(o);
    if (r.status == 77)
        GTEST_SKIP() << "cannot run the filter as nobody (not root?)";
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: ps2pdf process does not exist.");
}

using kdtest::processEnds;
using kdtest::waitForChild;

TEST(PostScript, CancelledDuringTheConversionLeavesNothingBehind) {
    // A stand-in that never finishes, and the real converter still waiting for the rest of
    // the document; each cancelled the way cupsd does (SIGTERM to the filter's process group)
    // and with SIGTERM to the filter alone.
    StandIn sleeper("exec sleep 300\n");
    struct Case {
        const char* name;
        const char* converter;  // the program name of the converter's process
        bool whole_group;
    };
    const Case cases[] = {
        {"stand-in, SIGTERM to the process group", "sleep", true},
        {"stand-in, SIGTERM to the filter alone", "sleep", false},
        {"ps2pdf, SIGTERM to the process group", "gs", true},
        {"ps2pdf, SIGTERM to the filter alone", "gs", false},
    };
    std::string tmpdir = ::testing::TempDir() + "kd_ps2pdf_tmp_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpdir.data()), nullptr);
    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        int converter = 0;
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.timeout_seconds = 30;
        o.env["TMPDIR"] = tmpdir;  // where Ghostscript keeps its own scratch files
        if (std::string(c.converter) == "sleep")
            o.env["PATH"] = sleeper.searchPath();
        o.in_child = [&] {
            ::setpgid(0, 0);  // as under cupsd: the filter leads its own process group
            ::dup2(pipefd[0], 0);
            ::close(pipefd[1]);
        };
        o.in_parent = [&](int pid) {
            ::close(pipefd[0]);
            // Part of a document, with standard input kept open: the conversion goes on.
            std::string part = readAll(kdtest::dataPath("two-pages.ps"));
            part.resize(part.find("%%Page: 2"));
            (void)!::write(pipefd[1], part.data(), part.size());
            converter = waitForChild(pid, c.converter, 20s);
            ::kill(c.whole_group ? -pid : pid, SIGTERM);
        };
        RunResult r = kdtest::runProgram(o);

        // Standard input is still open: a converter that was not stopped is still running.
        EXPECT_NE(converter, 0) << "the converter never started: " << r.err;
        EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
        EXPECT_EQ(r.out, "");
        if (converter != 0) {
            EXPECT_TRUE(processEnds(converter, 10s));
            if (!processEnds(converter, 0s))
                ::kill(converter, SIGKILL);
        }
        ::close(pipefd[1]);
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);

    // Ghostscript removes its scratch files when it is terminated, but one cut down just as it
    // creates them may leave them empty; none may keep any of the document.
    for (const auto& entry : std::filesystem::directory_iterator(tmpdir)) {
        EXPECT_EQ(std::filesystem::file_size(entry.path()), 0u)
            << "Ghostscript left data in " << entry.path();
    }
    std::filesystem::remove_all(tmpdir);
}

}  // namespace
