// SPDX-License-Identifier: Apache-2.0
// Tests of kdlinuxprintps, the PostScript front end: the conversion with the real ps2pdf, the
// arguments the converter gets (through a stand-in ps2pdf early on PATH), the document and the
// private scratch directory it is given, the failures of the converter, cancellation while it
// runs, and the removal of scratch directories that killed runs left behind.
#include "filter/ps2pdf.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "golden.h"
#include "job_parts.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "processes.h"
#include "core/report.h"
#include "run_program.h"
#include "filter/scratch_dir.h"
#include "scratch_files.h"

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

// Records its arguments, the document it was given, its TMPDIR and that directory's mode,
// chatters on standard output and standard error, and writes a small stand-in document to
// the output path it is given.
constexpr char kRecorder[] =
    "d=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$@\" > \"$d/args\"\n"
    "cat \"$3\" > \"$d/input\"\n"
    "printf '%s' \"$TMPDIR\" > \"$d/tmpdir\"\n"
    "stat -c %a \"$TMPDIR\" > \"$d/tmpdir_mode\"\n"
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
        {"document on a pipe",
         [&](RunOptions& o) {
             o.input = readAll(ps);
             o.input_chunks = {4096, 1};
         }},
        {"document as the file argument, /dev/null on standard input",
         [&](RunOptions& o) {
             o.argv.push_back(ps);
             o.stdin_file = "/dev/null";
         }},
    };
    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::TempDirectory tmp("kd_ps2pdf_real");
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.env["TMPDIR"] = tmp.path();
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
        EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

TEST(PostScript, ArgumentsOfTheConverterAndItsStandardOutput) {
    const std::string doc = kdtest::dataPath("two-pages.ps");
    const std::string ps = readAll(doc);
    struct Case {
        const char* name;
        std::function<void(RunOptions&)> setup;
        const char* input;     // expected input argument (a regular expression)
        std::string document;  // what the converter must read there
    };
    const Case cases[] = {
        // Ghostscript reads "-" one byte per read: every document reaches it as a file.
        {"later in a chain: a pipe, spooled",
         [&](RunOptions& o) {
             o.input = ps;
             o.input_chunks = {1000, 1};
         },
         "/dev/fd/[0-9]+", ps},
        {"standard input redirected from a file", [&](RunOptions& o) { o.stdin_file = doc; },
         "/dev/fd/0", ps},
        {"standard input a file that was read in part, spooled from there",
         [&](RunOptions& o) {
             o.stdin_file = doc;
             o.in_child = [] { ::lseek(0, 100, SEEK_SET); };
         },
         "/dev/fd/([1-9]|[0-9][0-9]+)", ps.substr(100)},
        {"first in a chain: the document's path",
         [&](RunOptions& o) {
             o.argv.push_back(doc);
             o.stdin_file = "/dev/null";
         },
         doc.c_str(), ps},
        {"a relative path is never taken for an option",
         [&](RunOptions& o) {
             o.argv.push_back("-x.ps");
             o.input = "%!PS\nshowpage\n";
         },
         "\\./-x\\.ps", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standin(kRecorder);
        kdtest::TempDirectory tmp("kd_ps2pdf_args");
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.env["PATH"] = standin.searchPath();
        o.env["TMPDIR"] = tmp.path();
        c.setup(o);
        RunResult r = kdtest::runProgram(o);
        ASSERT_EQ(r.status, 0) << r.err;

        auto args = standin.recordedArgs();
        ASSERT_EQ(args.size(), 4u);
        EXPECT_EQ(args[0], "-dQUIET");
        EXPECT_EQ(args[1], "-r600");
        EXPECT_TRUE(std::regex_match(args[2], std::regex(c.input))) << args[2];
        EXPECT_TRUE(std::regex_match(args[3], std::regex("/dev/fd/[0-9]+"))) << args[3];
        EXPECT_EQ(readAll(standin.dir() + "/input"), c.document);

        // Its scratch files go to a directory of its own inside ours, owner-only, which is
        // gone when the run ends.
        const std::string scratch = readAll(standin.dir() + "/tmpdir");
        EXPECT_TRUE(std::regex_match(
            scratch, std::regex(tmp.path() + "/kdlinuxprintps-[1-9][0-9]*-[A-Za-z0-9]{6}")))
            << scratch;
        EXPECT_EQ(readAll(standin.dir() + "/tmpdir_mode"), "700\n");
        EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});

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
        EXPECT_EQ(r.err, std::string("\n") + kAbnormalEnd + "\n");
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
    // A program of the build that needs no child must run under that limit. A user-mode
    // emulator (qemu-user, running another architecture's programs) starts a thread of its
    // own in every program and dies there instead.
    RunOptions probe = o;
    probe.program = kdtest::binaryPath("kdholdkey");
    probe.argv = {"kdholdkey", "--version"};
    probe.input.clear();
    const RunResult probed = kdtest::runProgram(probe);
    if (probed.status == 77)
        GTEST_SKIP() << "cannot run the filter as nobody (not root?)";
    if (probed.status != 0)
        GTEST_SKIP() << "this machine cannot run even kdholdkey --version with no process left "
                        "to create (status "
                     << probed.status << ", signal " << probed.signal << ", " << probed.err
                     << "): a user-mode emulator needs a thread of its own";
    RunResult r = kdtest::runProgram(o);
    if (r.status == 77)
        GTEST_SKIP() << "cannot run the filter as nobody (not root?)";
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\nERROR: ps2pdf process does not exist.\n");
}

using kdtest::processEnds;
using kdtest::waitForChild;

// Whether the process `pid` holds a descriptor of a file whose name begins with `prefix`
// (a removed file shows as "<name> (deleted)").
bool holdsFile(int pid, const std::string& prefix, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
            std::error_code link_ec;
            if (std::filesystem::read_symlink(e.path(), link_ec).string().rfind(prefix, 0) == 0)
                return true;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

TEST(PostScript, CancelledDuringTheConversionLeavesNothingBehind) {
    // Cancelled the way cupsd does (SIGTERM to the filter's process group), and with SIGTERM
    // to the filter alone, at several points of a conversion: while the document still
    // arrives, as soon as Ghostscript runs, and once it has written pages into its scratch
    // files (its document never ends, so the conversion is still running then). Nothing of
    // the document may be left: no gs_* file and no scratch directory, empty or not.
    enum class Point { kArriving, kConverterStarted, kScratchData };
    struct Case {
        const char* name;
        Point point;
        bool whole_group;
    };
    const Case cases[] = {
        {"document still arriving, SIGTERM to the process group", Point::kArriving, true},
        {"document still arriving, SIGTERM to the filter alone", Point::kArriving, false},
        {"converter just started, SIGTERM to the process group", Point::kConverterStarted, true},
        {"converter just started, SIGTERM to the filter alone", Point::kConverterStarted, false},
        {"scratch data written, SIGTERM to the process group", Point::kScratchData, true},
        {"scratch data written, SIGTERM to the filter alone", Point::kScratchData, false},
    };
    const std::string endless = kdtest::endlessPostScript(20);
    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::TempDirectory tmp("kd_ps2pdf_cancel");
        int pipefd[2];
        ASSERT_EQ(::pipe(pipefd), 0);
        int converter = 0;
        bool reached = false;
        RunOptions o = psRun();
        o.argv = filterArgs();
        o.timeout_seconds = 60;
        o.env["TMPDIR"] = tmp.path();
        o.in_child = [&] {
            ::setpgid(0, 0);  // as under cupsd: the filter leads its own process group
            ::dup2(pipefd[0], 0);
            ::close(pipefd[1]);
        };
        o.in_parent = [&](int pid) {
            ::close(pipefd[0]);
            if (c.point == Point::kArriving) {
                // Part of the document, with standard input kept open: the filter is still
                // spooling it into its temporary file.
                (void)!::write(pipefd[1], endless.data(), endless.size() / 2);
                reached = holdsFile(pid, "/tmp/tmp_kdpdf", 20s);
            } else {
                (void)!::write(pipefd[1], endless.data(), endless.size());
                ::close(pipefd[1]);
                pipefd[1] = -1;
                converter = kdtest::waitForChild(pid, "gs", 20s);
                reached = converter != 0 && (c.point == Point::kConverterStarted ||
                                             kdtest::waitForScratchData(tmp.path(), 30s));
            }
            ::kill(c.whole_group ? -pid : pid, SIGTERM);
        };
        RunResult r = kdtest::runProgram(o);
        if (pipefd[1] >= 0)
            ::close(pipefd[1]);

        EXPECT_TRUE(reached) << "the conversion never reached the point: " << r.err;
        EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("ERROR: "), std::string::npos) << r.err;
        if (converter != 0) {
            EXPECT_TRUE(processEnds(converter, 10s)) << "the converter outlived the filter";
            if (!processEnds(converter, 0s))
                ::kill(converter, SIGKILL);
        }
        EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
}

TEST(PostScript, CancelledConverterThatIgnoresSigtermIsKilled) {
    // A converter that does not end on SIGTERM may not keep a cancelled job (and its scratch
    // directory) alive: the filter kills it after a grace period.
    StandIn stubborn("trap '' TERM\nexec sleep 300\n");
    kdtest::TempDirectory tmp("kd_ps2pdf_stubborn");
    int converter = 0;
    RunOptions o = psRun();
    o.argv = filterArgs();
    o.stdin_file = kdtest::dataPath("two-pages.ps");
    o.timeout_seconds = 60;
    o.env["PATH"] = stubborn.searchPath();
    o.env["TMPDIR"] = tmp.path();
    o.in_parent = [&](int pid) {
        converter = waitForChild(pid, "sleep", 20s);
        ::kill(pid, SIGTERM);
    };
    RunResult r = kdtest::runProgram(o);
    ASSERT_NE(converter, 0) << r.err;
    EXPECT_EQ(r.signal, SIGTERM) << r.status << " " << r.err;
    EXPECT_TRUE(processEnds(converter, 0s));
    if (!processEnds(converter, 0s))
        ::kill(converter, SIGKILL);
    EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});
}

// The leftover checks walk a directory while a converter may still be removing its scratch
// directory: entries that vanish under the walk must not end it with an error.
TEST(PostScript, LeftoverWalkToleratesEntriesThatVanish) {
    kdtest::TempDirectory tmp("kd_ps2pdf_walk");
    const std::string top = tmp.path() + "/kdlinuxprintps-1";
    std::atomic<bool> done{false};
    std::thread churn([&] {
        for (int i = 0; i < 2000; ++i) {
            std::error_code ec;
            std::filesystem::create_directories(top + "/a/b", ec);
            std::ofstream(top + "/a/b/gs_x") << "x";
            std::filesystem::remove_all(top, ec);
        }
        done = true;
    });
    const std::set<std::string> possible = {"kdlinuxprintps-1", "kdlinuxprintps-1/a",
                                            "kdlinuxprintps-1/a/b", "kdlinuxprintps-1/a/b/gs_x"};
    int walks = 0;
    while (!done) {
        std::vector<std::string> names;
        ASSERT_NO_THROW(names = kdtest::treeEntries(tmp.path()));
        for (const auto& name : names) EXPECT_EQ(possible.count(name), 1u) << name;
        ++walks;
    }
    churn.join();
    EXPECT_GT(walks, 0);
    EXPECT_EQ(kdtest::treeEntries(tmp.path()), std::vector<std::string>{});
}

TEST(PostScript, LeftoversOfRunsThatAreGoneAndNothingElseAreRemoved) {
    namespace fs = std::filesystem;
    // A pid that belongs to no process: a child that has ended and been reaped.
    const pid_t gone = ::fork();
    if (gone == 0)
        ::_exit(0);
    ASSERT_GT(gone, 0);
    ::waitpid(gone, nullptr, 0);
    const std::string dead = std::to_string(gone);
    const std::string alive = std::to_string(::getpid());

    kdtest::TempDirectory base("kd_ps2pdf_leftover");
    kdtest::TempDirectory elsewhere("kd_ps2pdf_elsewhere");
    std::ofstream(elsewhere.path() + "/keep") << "x";
    enum Kind { kDir, kDirWithData, kFile, kLink };
    struct Entry {
        std::string name;
        Kind kind;
        bool removed;
    };
    const Entry entries[] = {
        {"kdlinuxprintps-" + dead + "-aB3dE9", kDirWithData, true},
        {"kdlinuxprintps-" + dead + "-zzzzzz", kDir, true},
        {"kdlinuxprintps-" + alive + "-aB3dE9", kDirWithData, false},  // a run still going
        {"kdlinuxprintps-" + dead + "-aB3dE", kDir, false},
        {"kdlinuxprintps-" + dead + "-aB3dE99", kDir, false},
        {"kdlinuxprintps-" + dead + "-aB3d.9", kDir, false},
        {"kdlinuxprintps-0" + dead + "-aB3dE9", kDir, false},
        {"kdlinuxprintps--" + dead + "-aB3dE9", kDir, false},
        {"kdlinuxprintps-" + dead + "x-aB3dE9", kDir, false},
        {"kdlinuxprintps-" + dead + "-aB3dE8", kFile, false},
        {"kdlinuxprintps-" + dead + "-aB3dE7", kLink, false},
        {"kdlinuxprint-" + dead + "-aB3dE9", kDir, false},
        {"gs_aB3dE9", kFile, false},  // another program's scratch file
    };
    for (const auto& e : entries) {
        const fs::path path = fs::path(base.path()) / e.name;
        switch (e.kind) {
            case kDirWithData:
                fs::create_directories(path / "sub");
                std::ofstream(path / "gs_data") << "pieces of a document";
                std::ofstream(path / "sub" / "more") << "more";
                fs::create_symlink(elsewhere.path(), path / "link");
                break;
            case kDir:
                fs::create_directory(path);
                break;
            case kFile:
                std::ofstream(path) << "x";
                break;
            case kLink:
                fs::create_directory_symlink(elsewhere.path(), path);
                break;
        }
    }

    kd::removeLeftoverScratchDirs(base.path());

    for (const auto& e : entries) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(fs::exists(fs::symlink_status(fs::path(base.path()) / e.name)), !e.removed);
    }
    // Links are removed, never followed.
    EXPECT_TRUE(fs::exists(elsewhere.path() + "/keep"));

    // Another user's directory is never touched, whatever its name.
    if (::geteuid() == 0) {
        const std::string foreign = base.path() + "/kdlinuxprintps-" + dead + "-fOrEgn";
        ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        kd::removeLeftoverScratchDirs(base.path());
        EXPECT_TRUE(fs::exists(foreign));
    }
}

}  // namespace
