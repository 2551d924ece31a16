// SPDX-License-Identifier: Apache-2.0
#include "filter/ps2pdf.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/report.h"
#include "filter/scratch_dir.h"
#include "core/unique_fd.h"

const char* argPS2PDF[6] = {"ps2pdf", "-dQUIET", "-r", "-", " ", nullptr};

namespace {

// SIGTERM while a CancelOnTerm is in place: blocked, and taken with sigwait by whoever waits.
bool g_catching = false;
bool g_term = false;
bool g_term_was_blocked = false;

sigset_t signalSet(std::initializer_list<int> signals) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : signals) sigaddset(&set, s);
    return set;
}

// Takes a SIGTERM that is waiting, if there is one; returns whether one ever came.
bool takeTerm() {
    if (!g_catching)
        return g_term;
    const sigset_t term = signalSet({SIGTERM});
    const timespec now{};
    while (!g_term) {
        int got = ::sigtimedwait(&term, nullptr, &now);
        if (got == SIGTERM) {
            g_term = true;
        } else if (got < 0 && errno != EINTR) {
            break;
        }
    }
    return g_term;
}

// Everything the child does between fork and exec; only async-signal-safe calls. It never
// returns, and it writes no message: the parent reports a failed start once, from the status.
[[noreturn]] void runChild(const char* const arg[], std::initializer_list<int> pass_fds,
                           const char* const* envp, pid_t filter, const sigset_t& mask,
                           int output) {
    // A filter that dies (cancelled with SIGTERM sent to it alone, or killed) takes the
    // converter with it. ps2pdf execs its way down to gs, so this reaches gs itself. The
    // parent may already be gone before the request took effect.
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != filter)
        ::_exit(127);

    // The filter ignores SIGPIPE for itself and holds SIGTERM and SIGCHLD back while it
    // waits; ps2pdf gets the ordinary dispositions and the mask the filter was started with.
    // A SIGTERM sent to the process group since the fork is delivered here, and ends us.
    ::signal(SIGPIPE, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);

    // Standard output is the job stream: whatever the converter prints, on either stream,
    // goes into the pipe that the filter reads and passes on as whole lines.
    if (::dup2(output, STDOUT_FILENO) < 0 || ::dup2(output, STDERR_FILENO) < 0)
        ::_exit(127);
    if (output != STDOUT_FILENO && output != STDERR_FILENO)
        ::close(output);
    for (int fd : pass_fds) {
        if (::fcntl(fd, F_SETFD, 0) != 0)
            ::_exit(127);
    }

    if (envp != nullptr) {
        ::execvpe(arg[0], const_cast<char* const*>(arg), const_cast<char* const*>(envp));
    } else {
        ::execvp(arg[0], const_cast<char* const*>(arg));
    }
    ::_exit(127);
}

// How long a cancelled converter is given to end on SIGTERM before it is killed.
constexpr int kCancelGraceSeconds = 5;

// Seconds on the monotonic clock.
double monotonicSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The converter's output on its way to the scheduler, and the signals that end a wait: the
// read end of the pipe that holds the converter's standard output and standard error, and a
// signalfd for the blocked signals of `wake`.
class ConverterWatch {
  public:
    ConverterWatch(int output, const sigset_t& wake)
        : output_(output),
          signals_(::signalfd(-1, &wake, SFD_CLOEXEC | SFD_NONBLOCK)),
          lines_(STDERR_FILENO, "DEBUG: ") {}
    ~ConverterWatch() {
        if (signals_ >= 0)
            ::close(signals_);
    }
    ConverterWatch(const ConverterWatch&) = delete;
    ConverterWatch& operator=(const ConverterWatch&) = delete;

    bool ready() const { return signals_ >= 0; }

    // Waits up to `timeout_ms` (-1: without bound) for a signal or for output, and passes
    // the output on. Returns whether SIGTERM came.
    bool wait(int timeout_ms) {
        pollfd fds[2] = {{signals_, POLLIN, 0}, {output_, POLLIN, 0}};
        const int n = output_ >= 0 ? 2 : 1;
        if (::poll(fds, n, timeout_ms) <= 0)
            return false;
        if (n == 2 && fds[1].revents != 0)
            readOutput();
        bool term = false;
        signalfd_siginfo info;
        while (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (info.ssi_signo == SIGTERM)
                term = true;
        }
        return term;
    }

    // Passes on what the converter left in the pipe, once it has ended, and its last line.
    void drain() {
        readOutput();
        lines_.finish();
    }

  private:
    // Reads what the pipe holds now (its read end does not block).
    void readOutput() {
        char buf[4096];
        while (output_ >= 0) {
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n > 0) {
                lines_.add(std::string_view(buf, static_cast<std::size_t>(n)));
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                if (n == 0)
                    output_ = -1;  // every writer is gone; the owner closes it
                return;
            }
        }
    }

    int output_;
    int signals_;
    kd::LineForwarder lines_;
};

// Waits for the child `pid` with SIGCHLD (and, while cancellation is caught, SIGTERM)
// blocked, passing its output on. On SIGTERM the child is sent SIGTERM, given
// kCancelGraceSeconds, then killed. Returns false when the child cannot be waited for.
bool waitForConverter(pid_t pid, int* status, ConverterWatch& watch) {
    while (!takeTerm()) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (r == 0 && watch.wait(-1))
            g_term = true;
    }

    // Cancelled: end the converter (under cupsd it has had its own SIGTERM already).
    (void)::kill(pid, SIGTERM);
    const double deadline = monotonicSeconds() + kCancelGraceSeconds;
    for (;;) {
        const pid_t r = ::waitpid(pid, status, WNOHANG);
        if (r == pid)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
        if (monotonicSeconds() >= deadline)
            break;
        (void)watch.wait(50);
    }
    (void)::kill(pid, SIGKILL);
    while (::waitpid(pid, status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// Puts argPS2PDF back as it was, so no slot outlives the buffers it points into.
class ArgumentSlots {
  public:
    ArgumentSlots() { std::copy(std::begin(argPS2PDF), std::end(argPS2PDF), saved_); }
    ~ArgumentSlots() { std::copy(std::begin(saved_), std::end(saved_), argPS2PDF); }
    ArgumentSlots(const ArgumentSlots&) = delete;
    ArgumentSlots& operator=(const ArgumentSlots&) = delete;

  private:
    const char* saved_[std::size(argPS2PDF)];
};

// Whether the last 1024 bytes of the file hold the PDF end-of-file marker "%%EOF".
bool endsWithEofMarker(int fd, off_t size) {
    char tail[1024];
    const off_t from = size > static_cast<off_t>(sizeof tail) ? size - sizeof tail : 0;
    std::size_t got = 0;
    while (got < static_cast<std::size_t>(size - from)) {
        ssize_t n = ::pread(fd, tail + got, static_cast<std::size_t>(size - from) - got,
                            from + static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return std::string_view(tail, got).find("%%EOF") != std::string_view::npos;
}

}  // namespace

int kdExecFilter(const char* const arg[], std::initializer_list<int> pass_fds,
                 const char* const* envp) {
    // The status of the child is the only word on how the conversion went: an ignored
    // SIGCHLD, inherited from whoever started us, would have the system discard it.
    ::signal(SIGCHLD, SIG_DFL);

    // SIGCHLD (and SIGTERM, while it is caught) stay blocked from before the fork until the
    // child has been waited for, so that neither can slip by unseen.
    const sigset_t wake = g_catching ? signalSet({SIGCHLD, SIGTERM}) : signalSet({SIGCHLD});
    sigset_t entry_mask;
    ::pthread_sigmask(SIG_BLOCK, &wake, &entry_mask);
    sigset_t child_mask = entry_mask;
    if (g_catching && !g_term_was_blocked)
        sigdelset(&child_mask, SIGTERM);

    int rtn = kExecCancelled;
    if (!takeTerm()) {
        // The converter's output comes back through a pipe and goes on as whole lines.
        int output[2];
        const bool piped = ::pipe2(output, O_CLOEXEC) == 0;
        kd::UniqueFd output_read(piped ? output[0] : -1), output_write(piped ? output[1] : -1);
        ConverterWatch watch(output_read.get(), wake);
        const pid_t filter = ::getpid();
        const pid_t pid =
            piped && watch.ready() && ::fcntl(output[0], F_SETFL, O_NONBLOCK) == 0 ? ::fork() : -1;
        if (pid < 0) {
            rtn = kExecNoChild;
        } else {
            if (pid == 0)
                runChild(arg, pass_fds, envp, filter, child_mask, output_write.get());
            output_write.reset();
            int status = 0;
            const bool ended = waitForConverter(pid, &status, watch);
            watch.drain();
            if (!ended) {
                rtn = kExecAbnormalEnd;
            } else {
                rtn =
                    (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? kExecDone : kExecAbnormalEnd;
            }
            // A SIGTERM to the whole process group ends the converter too; the filter's
            // own is waiting by the time the converter's end is seen.
            if (takeTerm())
                rtn = kExecCancelled;
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &entry_mask, nullptr);
    return rtn;
}

CancelOnTerm::CancelOnTerm() {
    const sigset_t term = signalSet({SIGTERM});
    sigset_t old;
    ::pthread_sigmask(SIG_BLOCK, &term, &old);
    g_term_was_blocked = sigismember(&old, SIGTERM) == 1;
    g_term = false;
    g_catching = true;
    active_ = true;
}

void CancelOnTerm::end() {
    if (!active_)
        return;
    // A SIGTERM that came meanwhile is taken now; one that comes after this acts as it would
    // have without us.
    const bool cancelled = takeTerm();
    g_catching = false;
    active_ = false;
    const sigset_t term = signalSet({SIGTERM});
    if (cancelled) {
        ::signal(SIGTERM, SIG_DFL);
        ::raise(SIGTERM);  // held back until the unblock below
        ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
        ::_exit(128 + SIGTERM);
    }
    if (!g_term_was_blocked)
        ::pthread_sigmask(SIG_UNBLOCK, &term, nullptr);
}

namespace kd {

namespace {

// "/dev/fd/<fd>": the converter opens our descriptor's file by this name.
std::string fdPath(int fd) {
    return "/dev/fd/" + std::to_string(fd);
}

// Makes `fd` close-on-exec: only the converter inherits it, and only through kdExecFilter.
void keepFromChildren(int fd) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
        throw JobError(errorText("cannot keep the temporary file", errno));
    }
}

// Whether standard input is a regular file read from its first byte: the converter can then
// open it by name and read it as it would read any file.
bool stdinIsWholeFile() {
    struct stat st;
    return ::fstat(STDIN_FILENO, &st) == 0 && S_ISREG(st.st_mode) &&
           ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0;
}

// The environment of the filter with TMPDIR replaced by `tmpdir`. The vector points into
// `tmpdir_entry` and the filter's own environment.
std::vector<const char*> environmentWith(const std::string& tmpdir, std::string& tmpdir_entry) {
    std::vector<const char*> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, "TMPDIR=", 7) != 0)
            env.push_back(*e);
    }
    tmpdir_entry = "TMPDIR=" + tmpdir;
    env.push_back(tmpdir_entry.c_str());
    env.push_back(nullptr);
    return env;
}

}  // namespace

Document acquirePostScriptDocument(int argc, const char* const* argv, const KD_OPTION_T& opt) {
    // The input. The first filter of a chain gets the document as a file (and /dev/null on
    // standard input). A path that does not start with '/' is anchored with "./", so that
    // ps2pdf never takes it for an option ("-...") or Ghostscript for an argument file
    // ("@..."). Ghostscript reads a document given as "-" one byte per read, 30 times slower
    // than a file, so a document on standard input reaches it as a file too: a regular file
    // by its own name, anything else (the pipe from the filter before us, as a rule) spooled
    // into an unnamed temporary file.
    std::string input;
    UniqueFd spool;
    if (argc > 6 && argv[6] != nullptr && argv[6][0] != '\0') {
        input = argv[6][0] == '/' ? std::string(argv[6]) : std::string("./") + argv[6];
    } else if (stdinIsWholeFile()) {
        input = fdPath(STDIN_FILENO);
    } else {
        spool = createTempFile();
        keepFromChildren(spool.get());
        // The PostScript may be larger than the printer takes; only the PDF made from it
        // must fit the header's size count (checked on the converted document).
        (void)spoolAll(STDIN_FILENO, spool.get(), std::numeric_limits<std::uint64_t>::max());
        input = fdPath(spool.get());
    }

    Document doc;
    doc.fd = createTempFile();
    keepFromChildren(doc.fd.get());

    // The resolution: "-r" and the record's value in decimal. 64 characters hold any int.
    char str[64] = "-r";
    auto end = std::to_chars(str + 2, str + sizeof str - 1, opt.resolution).ptr;
    *end = '\0';

    // The file has no name any more; the converter writes it through our descriptor.
    const std::string pdf_file_name = fdPath(doc.fd.get());

    // From here until the scratch directory is gone, a SIGTERM (a cancelled job) is held back;
    // it ends the converter, and the run once the directory has been removed.
    int rtn;
    {
        CancelOnTerm cancel;
        const std::string base = scratchBase();
        removeLeftoverScratchDirs(base);
        ScratchDir scratch(base);
        std::string tmpdir_entry;
        const std::vector<const char*> env = environmentWith(scratch.path(), tmpdir_entry);
        {
            ArgumentSlots restore;
            argPS2PDF[2] = str;
            argPS2PDF[3] = input.c_str();
            argPS2PDF[4] = pdf_file_name.c_str();
            if (spool) {
                rtn = kdExecFilter(argPS2PDF, {doc.fd.get(), spool.get()}, env.data());
            } else {
                rtn = kdExecFilter(argPS2PDF, {doc.fd.get()}, env.data());
            }
        }
        scratch.remove();
        cancel.end();
    }
    spool.reset();  // the spooled PostScript is not needed any more

    if (rtn == kExecNoChild)
        throw JobError("ERROR: ps2pdf process does not exist.");
    if (rtn != kExecDone)
        throw JobError("ERROR: ps2pdf process is abnormal end.");

    // ps2pdf wrote through its own open file description: our offset is still at 0, but
    // rewind anyway rather than rely on it.
    struct stat st;
    if (::fstat(doc.fd.get(), &st) != 0) {
        throw JobError(errorText("cannot read the temporary file", errno));
    }
    doc.size = static_cast<std::uint64_t>(st.st_size);
    // Ghostscript ends with status 0 even when it could not write the whole file (a full disk,
    // a file size limit): a cut document would go out as a complete job. Every PDF ends with
    // an end-of-file marker, which readers look for within its last 1024 bytes.
    if (!endsWithEofMarker(doc.fd.get(), st.st_size))
        throw JobError("ERROR: ps2pdf process is abnormal end.");
    if (::lseek(doc.fd.get(), 0, SEEK_SET) != 0) {
        throw JobError(errorText("cannot rewind the temporary file", errno));
    }
    return doc;
}

}  // namespace kd
