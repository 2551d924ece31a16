// SPDX-License-Identifier: Apache-2.0
#include "ps2pdf.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>

#include "report.h"

const char* argPS2PDF[6] = {"ps2pdf", "-dQUIET", "-r", "-", " ", nullptr};

namespace {

// Everything the child does between fork and exec; only async-signal-safe calls. It never
// returns, and it writes no message: the parent reports a failed start once, from the status.
[[noreturn]] void runChild(const char* const arg[], int pass_fd, pid_t filter) {
    // A filter that dies (cancelled with SIGTERM sent to it alone, or killed) takes the
    // converter with it. ps2pdf execs its way down to gs, so this reaches gs itself. The
    // parent may already be gone before the request took effect.
    (void)::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != filter)
        ::_exit(127);

    // The filter ignores SIGPIPE for itself; ps2pdf gets the ordinary disposition.
    ::signal(SIGPIPE, SIG_DFL);

    // Standard output is the job stream: the converter's chatter goes to standard error, or
    // nowhere when there is no standard error.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        int null_fd = ::open("/dev/null", O_WRONLY);
        if (null_fd < 0 || ::dup2(null_fd, STDOUT_FILENO) < 0)
            ::_exit(127);
        if (null_fd != STDOUT_FILENO)
            ::close(null_fd);
    }
    if (pass_fd >= 0 && ::fcntl(pass_fd, F_SETFD, 0) != 0)
        ::_exit(127);

    ::execvp(arg[0], const_cast<char* const*>(arg));
    ::_exit(127);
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

int kdExecFilter(const char* const arg[], int pass_fd) {
    // The status of the child is the only word on how the conversion went: an ignored
    // SIGCHLD, inherited from whoever started us, would have the system discard it.
    ::signal(SIGCHLD, SIG_DFL);

    const pid_t filter = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0)
        return kExecNoChild;
    if (pid == 0)
        runChild(arg, pass_fd, filter);

    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return kExecAbnormalEnd;
    }
    return (WIFEXITED(status) && WEXITSTATUS(status) == 0) ? kExecDone : kExecAbnormalEnd;
}

namespace kd {

Document acquirePostScriptDocument(int argc, const char* const* argv, const KD_OPTION_T& opt) {
    Document doc;
    doc.fd = createTempFile();
    // Only the converter inherits the file, and only through kdExecFilter.
    if (::fcntl(doc.fd.get(), F_SETFD, FD_CLOEXEC) != 0) {
        throw JobError(errorText("cannot keep the temporary file", errno));
    }

    // The resolution: "-r" and the record's value in decimal. 64 characters hold any int.
    char str[64] = "-r";
    auto end = std::to_chars(str + 2, str + sizeof str - 1, opt.resolution).ptr;
    *end = '\0';

    // The file has no name any more; the converter writes it through our descriptor.
    char pdf_file_name[32];
    std::snprintf(pdf_file_name, sizeof pdf_file_name, "/dev/fd/%d", doc.fd.get());

    // The first filter of a chain gets the document as a file (and /dev/null on standard
    // input). A path that does not start with '/' is anchored with "./", so that ps2pdf never
    // takes it for an option ("-...") or Ghostscript for an argument file ("@...").
    std::string input = "-";
    if (argc > 6 && argv[6] != nullptr && argv[6][0] != '\0') {
        input = argv[6][0] == '/' ? std::string(argv[6]) : std::string("./") + argv[6];
    }

    int rtn;
    {
        ArgumentSlots restore;
        argPS2PDF[2] = str;
        argPS2PDF[3] = input.c_str();
        argPS2PDF[4] = pdf_file_name;
        rtn = kdExecFilter(argPS2PDF, doc.fd.get());
    }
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
