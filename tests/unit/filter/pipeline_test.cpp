// SPDX-License-Identifier: Apache-2.0
// Whole-program tests of the job stream of kdlinuxprint: the layout of header, ticket,
// document and trailer, the sources of the document, and the failure exits.
#include "filter/pipeline.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "golden.h"
#include "job_checks.h"
#include "job_parts.h"
#include "core/report.h"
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

// A socket pair whose one end becomes a standard stream of the filter; a thread serves the
// test's end, feeding it bytes or collecting what arrives.
class SocketStream {
  public:
    SocketStream() {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_) != 0)
            std::abort();
    }
    ~SocketStream() {
        if (thread_.joinable())
            thread_.join();
        for (int fd : fds_) {
            if (fd >= 0)
                ::close(fd);
        }
    }
    // In the child: the filter's end becomes descriptor `target`.
    void attach(int target) const { ::dup2(fds_[1], target); }
    // In the parent once the child runs: only the child holds the filter's end now, so the
    // test's end sees the end of the stream when the child is gone.
    void childStarted() {
        ::close(fds_[1]);
        fds_[1] = -1;
    }
    void feed(std::string data) {
        thread_ = std::thread([this, data = std::move(data)] {
            for (std::size_t done = 0; done < data.size();) {
                ssize_t n = ::send(fds_[0], data.data() + done, data.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    break;
                done += static_cast<std::size_t>(n);
            }
            ::shutdown(fds_[0], SHUT_WR);
        });
    }
    void collect() {
        thread_ = std::thread([this] {
            char buf[65536];
            ssize_t n;
            while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) {
                received_.append(buf, static_cast<std::size_t>(n));
            }
        });
    }
    std::string received() {
        thread_.join();
        return received_;
    }

  private:
    int fds_[2] = {-1, -1};
    std::thread thread_;
    std::string received_;
};

// The document's bytes move by different means depending on what standard input and
// standard output are (read into the temporary file from a widened pipe or a socket; sent by
// the kernel or written out, where the kernel refuses, as for a file opened for appending).
// Every combination must give the same job.
TEST(Pipeline, EveryKindOfInputAndOutputCarriesTheDocumentWhole) {
    enum class In { kPipe, kFileArgument, kRedirectedFileReadInPart, kSocket };
    enum class Out { kPipe, kFile, kAppendedFile, kSocket };
    struct Case {
        const char* name;
        In in;
        Out out;
    };
    const Case cases[] = {
        {"pipe in, file out", In::kPipe, Out::kFile},
        {"pipe in, file opened for appending out", In::kPipe, Out::kAppendedFile},
        {"pipe in, socket out", In::kPipe, Out::kSocket},
        {"socket in, pipe out", In::kSocket, Out::kPipe},
        {"file argument in, file opened for appending out", In::kFileArgument, Out::kAppendedFile},
        {"file argument in, socket out", In::kFileArgument, Out::kSocket},
        {"redirected file already read in part, pipe out", In::kRedirectedFileReadInPart,
         Out::kPipe},
    };
    ::signal(SIGPIPE, SIG_IGN);
    // Several pipe buffers and copy chunks long, and not a multiple of a page.
    const std::string doc = "%PDF-1.5\n" + someBytes(3 * 262144 + 4321, 6);
    const std::string doc_path = ::testing::TempDir() + "kd_pipeline_kinds.pdf";
    const std::string out_path = ::testing::TempDir() + "kd_pipeline_kinds.out";
    std::ofstream(doc_path, std::ios::binary) << doc;
    constexpr off_t kAlreadyRead = 1000;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = noPpd({});
        o.argv = filterArgs();
        SocketStream in_socket, out_socket;
        std::string expected = doc;
        switch (c.in) {
            case In::kPipe:
                o.input = doc;
                break;
            case In::kFileArgument:
                o.argv.push_back(doc_path);
                o.stdin_file = "/dev/null";
                break;
            case In::kRedirectedFileReadInPart:
                o.stdin_file = doc_path;
                expected = doc.substr(kAlreadyRead);
                break;
            case In::kSocket:
                in_socket.feed(doc);
                break;
        }
        if (c.out == Out::kFile)
            o.stdout_file = out_path;
        if (c.out == Out::kSocket)
            out_socket.collect();
        o.in_child = [&] {
            if (c.in == In::kRedirectedFileReadInPart)
                ::lseek(0, kAlreadyRead, SEEK_SET);
            if (c.in == In::kSocket)
                in_socket.attach(0);
            if (c.out == Out::kAppendedFile) {
                int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
                ::dup2(fd, 1);
            }
            if (c.out == Out::kSocket)
                out_socket.attach(1);
        };
        o.in_parent = [&](int) {
            in_socket.childStarted();
            out_socket.childStarted();
        };

        RunResult r = kdtest::runProgram(o);
        if (c.out == Out::kFile || c.out == Out::kAppendedFile) {
            std::ifstream f(out_path, std::ios::binary);
            r.out.assign(std::istreambuf_iterator<char>(f), {});
        }
        if (c.out == Out::kSocket)
            r.out = out_socket.received();
        expectJob(r, expected);
    }
    ::unlink(doc_path.c_str());
    ::unlink(out_path.c_str());
}

// Where the system refuses to widen a pipe (a lower pipe-max-size, a user over their share of
// pipe memory) or to send the document with sendfile, the copy goes on by read and write: the
// job is the same. A seccomp filter in the child makes the kernel refuse those calls.
TEST(Pipeline, RefusedPipeWideningOrSendfileGivesTheSameJob) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the seccomp filter is written for x86-64";
#else
    struct Case {
        const char* name;
        bool refuse_widening;
        bool refuse_sendfile;
        bool file_argument;  // else the document comes on a pipe
    };
    const Case cases[] = {
        {"widening refused, pipe in", true, false, false},
        {"sendfile refused, pipe in", false, true, false},
        {"both refused, pipe in", true, true, false},
        {"sendfile refused, file argument in", false, true, true},
    };
    // More than a pipe, a spool read and a copy chunk, and not a multiple of a page.
    const std::string doc = "%PDF-1.6\n" + someBytes(5 * 262144 + 777, 9);
    const std::string doc_path = ::testing::TempDir() + "kd_pipeline_refused.pdf";
    std::ofstream(doc_path, std::ios::binary) << doc;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = noPpd({});
        o.argv = filterArgs();
        if (c.file_argument) {
            o.argv.push_back(doc_path);
            o.stdin_file = "/dev/null";
        } else {
            o.input = doc;
        }
        o.in_child = [&c] {
            // Returns EPERM for fcntl(F_SETPIPE_SZ) and EINVAL for sendfile, as asked.
            const unsigned fcntl_ret =
                c.refuse_widening ? SECCOMP_RET_ERRNO | EPERM : SECCOMP_RET_ALLOW;
            const unsigned sendfile_ret =
                c.refuse_sendfile ? SECCOMP_RET_ERRNO | EINVAL : SECCOMP_RET_ALLOW;
            sock_filter code[] = {
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendfile, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, sendfile_ret),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fcntl, 0, 3),
                BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
                BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, F_SETPIPE_SZ, 0, 1),
                BPF_STMT(BPF_RET | BPF_K, fcntl_ret),
                BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            };
            sock_fprog prog = {static_cast<unsigned short>(std::size(code)), code};
            if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
                ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
                ::_exit(121);
        };
        RunResult r = kdtest::runProgram(o);
        ASSERT_NE(r.status, 121) << "the seccomp filter could not be installed";
        expectJob(r, doc);
    }
    ::unlink(doc_path.c_str());
#endif
}

// The header announces the document's size as a 32-bit count, so a document of 4 GiB or more
// must be refused before anything goes out. Sparse files stand in for the large documents.
TEST(Pipeline, DocumentOf4GiBOrMoreIsRefusedBeforeAnythingIsWritten) {
    constexpr std::uint64_t k4GiB = std::uint64_t{1} << 32;
    const std::string dir = ::testing::TempDir();
    const std::string doc_path = dir + "kd_pipeline_huge.pdf";
    struct Case {
        const char* name;
        const char* program;
        std::uint64_t size;  // of the sparse file
        bool as_argument;    // else standard input is redirected from it
        const char* message;
    };
    const Case cases[] = {
        {"exactly 4 GiB as the file argument", "kdlinuxprint", k4GiB, true,
         "ERROR: the document is too large for the printer: 4294967296 bytes, the most it takes "
         "is 4294967295\n"},
        {"5 GiB on a redirected standard input", "kdlinuxprint", 5 * (k4GiB / 4), false,
         "ERROR: the document is too large for the printer: 5368709120 bytes, the most it takes "
         "is 4294967295\n"},
        // Ghostscript's PDF goes through the same check: a stand-in ps2pdf makes a sparse PDF
        // of exactly 4 GiB that ends with the end-of-file marker.
        {"a converted PDF of 4 GiB", "kdlinuxprintps", 0, false,
         "ERROR: the document is too large for the printer: 4294967296 bytes, the most it takes "
         "is 4294967295\n"},
    };
    const std::string standin_dir = dir + "kd_pipeline_huge_ps2pdf";
    ::mkdir(standin_dir.c_str(), 0700);
    const std::string standin = standin_dir + "/ps2pdf";
    std::ofstream(standin) << "#!/bin/sh\n"
                           << "truncate -s " << k4GiB - 6
                           << " \"$4\" && printf '%%%%EOF\\n' >>\"$4\"\n";
    ::chmod(standin.c_str(), 0755);

    auto before = kdtest::leftoverTempFiles();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions o = noPpd({});
        o.program = kdtest::binaryPath(c.program);
        o.argv = filterArgs();
        if (c.size != 0) {
            int fd = ::open(doc_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0);
            ::close(fd);
            if (c.as_argument) {
                o.argv.push_back(doc_path);
                o.stdin_file = "/dev/null";
            } else {
                o.stdin_file = doc_path;
            }
        } else {
            o.input = "%!PS\nshowpage\n";
            o.env["PATH"] =
                standin_dir + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
        }
        RunResult r = kdtest::runProgram(o);
        kdtest::expectFailure(r, "ERROR: the document is too large for the printer: ");
        EXPECT_EQ(r.err, std::string("\n") + c.message);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(kdtest::leftoverTempFiles(), before);
    ::unlink(doc_path.c_str());
    ::unlink(standin.c_str());
    ::rmdir(standin_dir.c_str());
}

// A pipe's document is spooled until the spool passes the limit, then refused without reading
// the rest. Spooling 4 GiB would take minutes and the disk, so the same code runs here with a
// small limit in its place.
TEST(Pipeline, SpoolStopsAsSoonAsTheDocumentPassesTheLimit) {
    constexpr std::uint64_t kLimit = 100000;
    const std::string refused =
        "ERROR: the document is too large for the printer: more than 100000 bytes\n";
    struct Case {
        const char* name;
        std::size_t bytes;
        // The filter's own road (acquirePdfDocument into its temporary file), or spoolAll
        // itself into a file opened for appending.
        bool into_appended_file;
    };
    const Case cases[] = {
        {"exactly the limit, the filter's spool", kLimit, false},
        {"one byte more, the filter's spool", kLimit + 1, false},
        {"far more, the filter's spool", kLimit + 50000, false},
        {"exactly the limit, a file opened for appending", kLimit, true},
        {"far more, a file opened for appending", kLimit + 50000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool too_large = c.bytes > kLimit;
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(c.bytes));
        const std::string doc = someBytes(c.bytes, 7);
        ASSERT_EQ(::write(fds[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
        // A document that fits must end; one that does not stays open and non-blocking, so a
        // spool that read on past the limit would fail on the empty pipe instead of stopping.
        if (too_large) {
            ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        } else {
            ::close(fds[1]);
            fds[1] = -1;
        }

        std::string message;
        std::uint64_t spooled = 0;
        int spool_fd = -1;
        kd::Document doc_out;
        try {
            if (c.into_appended_file) {
                spool_fd =
                    ::open(::testing::TempDir().c_str(), O_TMPFILE | O_RDWR | O_APPEND, 0600);
                ASSERT_GE(spool_fd, 0);
                spooled = kd::spoolAll(fds[0], spool_fd, kLimit);
            } else {
                const char* argv[] = {"queue", "1", "user", "title", "1", ""};
                doc_out = kd::acquirePdfDocument(6, argv, fds[0], kLimit);
                spooled = doc_out.size;
                spool_fd = ::dup(doc_out.fd.get());
            }
        } catch (const kd::JobError& e) {
            message = e.what();
        }
        int left = -1;
        ASSERT_EQ(::ioctl(fds[0], FIONREAD, &left), 0);
        struct stat st;
        if (too_large) {
            EXPECT_EQ(message, refused);
            // Not a byte read past the first one over the limit.
            EXPECT_EQ(static_cast<std::size_t>(left), c.bytes - kLimit - 1);
        } else {
            EXPECT_EQ(message, "");
            EXPECT_EQ(spooled, c.bytes);
            ASSERT_EQ(::fstat(spool_fd, &st), 0);
            EXPECT_EQ(static_cast<std::uint64_t>(st.st_size), c.bytes);
        }
        if (spool_fd >= 0)
            ::close(spool_fd);
        for (int fd : fds) {
            if (fd >= 0)
                ::close(fd);
        }
    }
}

// Without a limit (the PostScript front end spools its input so, since only the converted PDF
// must fit the header) the spool takes everything.
TEST(Pipeline, SpoolWithoutALimitTakesTheWholeDocument) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const std::string doc = someBytes(300000, 5);
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), static_cast<int>(doc.size()));
    ASSERT_EQ(::write(fds[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    ::close(fds[1]);
    kd::UniqueFd spool = kd::createTempFile();
    EXPECT_EQ(kd::spoolAll(fds[0], spool.get(), std::numeric_limits<std::uint64_t>::max()),
              doc.size());
    std::string back(doc.size(), '\0');
    EXPECT_EQ(::pread(spool.get(), back.data(), back.size(), 0), static_cast<ssize_t>(doc.size()));
    EXPECT_EQ(back, doc);
    ::close(fds[0]);
}

// The next program of the chain sees the end of the job as soon as the trailer is out, not
// only once the filter has released its spool and exited. The filter runs under ptrace and is
// held right after it closed standard output: at that moment the whole job must be readable up
// to its end of file while the filter still holds its spooled copy of the document.
TEST(Pipeline, ReaderSeesTheEndOfTheJobWhileTheFilterStillHoldsTheSpool) {
#if !defined(__x86_64__)
    GTEST_SKIP() << "the system call stop is written for x86-64";
#else
    const std::string doc = "%PDF-1.4\n" + someBytes(20000, 8);  // job and document fit a pipe
    const std::string program = kdtest::binaryPath("kdlinuxprint");
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    ::close(in[1]);
    std::vector<std::string> args = filterArgs();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::unsetenv("PPD");
        ::setenv("CUPS_SERVER", "/nonexistent/cups.sock", 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            ::_exit(77);
        ::raise(SIGSTOP);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "ptrace is not allowed here";
    ASSERT_TRUE(WIFSTOPPED(status));
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);

    // Run from system call to system call until the exit of close(1).
    bool in_syscall = false, closing_stdout = false, held = false;
    int deliver = 0;
    while (!held) {
        ASSERT_EQ(::ptrace(PTRACE_SYSCALL, pid, nullptr, deliver), 0);
        deliver = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSTOPPED(status)) << "the filter ended without closing standard output";
        const int sig = WSTOPSIG(status);
        if (sig != (SIGTRAP | 0x80)) {
            if (sig != SIGTRAP && sig != SIGSTOP)  // the stops of exec and of the start
                deliver = sig;
            continue;
        }
        in_syscall = !in_syscall;
        user_regs_struct regs;
        ASSERT_EQ(::ptrace(PTRACE_GETREGS, pid, nullptr, &regs), 0);
        if (in_syscall) {
            closing_stdout = regs.orig_rax == SYS_close && regs.rdi == 1;
        } else if (closing_stdout) {
            held = true;
        }
    }

    // The filter is held. Its end of file is there: the read ends without the filter running.
    std::string job;
    char buf[65536];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) job.append(buf, n);
    bool holds_spool = false;
    for (const auto& e :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (target.rfind("/tmp/tmp_kdpdf", 0) == 0)
            holds_spool = true;
    }
    EXPECT_TRUE(holds_spool) << "the spool was released before standard output was closed";

    ASSERT_EQ(::ptrace(PTRACE_DETACH, pid, nullptr, 0), 0);
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(out[0]);
    RunResult r;
    r.out = job;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    expectJob(r, doc);
#endif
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
    ASSERT_EQ(r.err.size(),
              std::string_view("\nERROR: file not opend. /tmp/tmp_kdpdfXXXXXX\n").size())
        << r.err;
    EXPECT_EQ(r.err.rfind("\nERROR: file not opend. /tmp/tmp_kdpdf", 0), 0u) << r.err;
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
