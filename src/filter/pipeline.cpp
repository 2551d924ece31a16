// SPDX-License-Identifier: Apache-2.0
#include "filter/pipeline.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/job_ticket.h"
#include "core/pjl_header.h"
#include "core/report.h"

namespace kd {

namespace {

// The copy buffer of both copy loops: static, so memory use does not grow with the document.
// A document on a pipe passes through it on its way into the spool; on the way out the kernel
// moves the bytes (sendAll), and the buffer serves only where it refuses.
alignas(4096) unsigned char ch[kCopyChunk + 1];

// Every read of the spool asks for at most this many bytes.
constexpr std::size_t kSpoolChunk = 131072;
static_assert(kSpoolChunk <= kCopyChunk);

// The most that one sendfile call is asked to move; it moves at most 0x7ffff000 bytes per
// call anyway.
constexpr std::size_t kKernelChunk = std::size_t{1} << 30;

// A pipe holds 64 KiB unless asked for more, so its writer blocks, and its reader wakes up,
// every 64 KiB. The pipes on both sides are widened to 1 MiB (the most an unprivileged process
// may ask for by default): the document's pipe before it is spooled, standard output's before
// a large document goes out. Where the system refuses (a lower pipe-max-size, a user over
// their share of pipe memory) the pipe stays as it is and the copy goes on through it; a pipe
// that already is as wide is never narrowed.
constexpr int kWidePipe = 1 << 20;

void widenPipe(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ::fcntl(fd, F_GETPIPE_SZ) < kWidePipe)
        (void)::fcntl(fd, F_SETPIPE_SZ, kWidePipe);
}

// Repeats one kernel transfer (`move`, a sendfile of up to kKernelChunk bytes) until the input
// ends, adding what it moved to `*total`, without passing the bytes through our memory.
// Returns true at the end of the input, false as soon as a transfer fails for any reason (the
// kernel refusing the pair of files, a full disk, a read error). A failed transfer moves
// nothing, so the caller goes on with read/write from there, which either works or fails with
// the proper message.
template <typename Move>
bool kernelCopyAll(Move move, std::uint64_t* total) {
    for (;;) {
        ssize_t n = move();
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return true;
        *total += static_cast<std::uint64_t>(n);
    }
}

// From the regular file `in_fd`'s current offset to its end, to `out_fd` (standard output
// opened for appending, or a target without splice support, makes it fail).
bool sendAll(int in_fd, int out_fd, std::uint64_t* sent) {
    return kernelCopyAll([&] { return ::sendfile(out_fd, in_fd, nullptr, kKernelChunk); }, sent);
}

// A document that is already a regular file needs no copy: its size is known.
bool isRegularFile(int fd, std::uint64_t* size) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// The document's bytes from the current offset of a regular file, or from a spooled file
// rewound to its start.
Document spoolToTempFile(int in_fd, std::uint64_t limit) {
    Document doc;
    doc.fd = createTempFile();
    doc.size = spoolAll(in_fd, doc.fd.get(), limit);
    if (::lseek(doc.fd.get(), 0, SEEK_SET) != 0) {
        throw JobError(errorText("cannot rewind the temporary file", errno));
    }
    return doc;
}

Document documentFromFd(UniqueFd fd, std::uint64_t limit) {
    Document doc;
    std::uint64_t size = 0;
    if (isRegularFile(fd.get(), &size)) {
        // Send from the current offset: standard input redirected from a file may have been
        // read in part by whoever started us.
        off_t pos = ::lseek(fd.get(), 0, SEEK_CUR);
        if (pos < 0)
            pos = 0;
        doc.size = size > static_cast<std::uint64_t>(pos) ? size - pos : 0;
        checkDocumentSize(doc.size, limit);
        doc.fd = std::move(fd);
        return doc;
    }
    return spoolToTempFile(fd.get(), limit);
}

// `size` says how large the document is, in bytes.
[[noreturn]] void throwTooLarge(const std::string& size) {
    throw JobError("ERROR: the document is too large for the printer: " + size + "\n");
}

}  // namespace

UniqueFd createTempFile() {
    char pdf_file_name[128] = {};
    static_assert(sizeof(kTempTemplate) <= sizeof(pdf_file_name));
    std::copy(std::begin(kTempTemplate), std::end(kTempTemplate), pdf_file_name);

    UniqueFd fd(::mkstemp(pdf_file_name));
    if (!fd) {
        throw JobError(std::string("ERROR: file not opend. ") + pdf_file_name);
    }
    // From here on the file lives only through the descriptor.
    ::unlink(pdf_file_name);
    return fd;
}

void writeAll(int fd, const void* data, std::size_t len, const char* what) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw JobError(errorText(what, errno));
        }
        if (n == 0)
            throw JobError(errorText(what, EIO));
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

void checkDocumentSize(std::uint64_t size, std::uint64_t limit) {
    if (size > limit)
        throwTooLarge(std::to_string(size) + " bytes, the most it takes is " +
                      std::to_string(limit));
}

namespace {

// copyAll with reads of at most `chunk` (<= kCopyChunk) bytes.
std::uint64_t copyInChunks(int in_fd, int out_fd, const char* what_in, const char* what_out,
                           std::uint64_t limit, std::size_t chunk) {
    std::uint64_t total = 0;
    while (total <= limit) {
        // No more than one byte past the limit, so that a copy that must stop stops there.
        std::uint64_t room = limit - total + 1;
        std::size_t ask = room != 0 && room < chunk ? static_cast<std::size_t>(room) : chunk;
        ssize_t len = ::read(in_fd, ch, ask);
        if (len < 0) {
            if (errno == EINTR)
                continue;
            throw JobError(errorText(what_in, errno));
        }
        if (len == 0)
            return total;
        writeAll(out_fd, ch, static_cast<std::size_t>(len), what_out);
        total += static_cast<std::uint64_t>(len);
    }
    return total;
}

}  // namespace

std::uint64_t copyAll(int in_fd, int out_fd, const char* what_in, const char* what_out,
                      std::uint64_t limit) {
    return copyInChunks(in_fd, out_fd, what_in, what_out, limit, kCopyChunk);
}

void discardInput(int in_fd) noexcept {
    try {
        const UniqueFd sink(::open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (sink.get() >= 0)
            copyAll(in_fd, sink.get(), "cannot read the document", "cannot write /dev/null");
    } catch (const JobError&) {
    }
}

std::uint64_t spoolAll(int in_fd, int out_fd, std::uint64_t limit) {
    // Read and written through `ch`, from a widened pipe. Measured against splice (which
    // moves a pipe's pages into the file without passing them through our memory), on 15
    // CPUs and pinned to two, this took less CPU and wall time, most of the gain coming from
    // the wider pipe; reads of 128 KiB were as fast as reads of 256 KiB and touch half the
    // buffer.
    widenPipe(in_fd);
    const std::uint64_t total =
        copyInChunks(in_fd, out_fd, "cannot read the document", "cannot write the temporary file",
                     limit, kSpoolChunk);
    // The rest of the document is never read: the job cannot be printed anyway.
    if (total > limit)
        throwTooLarge("more than " + std::to_string(limit) + " bytes");
    return total;
}

std::uint64_t sendDocument(int in_fd, int out_fd, std::uint64_t size) {
    if (size > 65536)
        widenPipe(out_fd);
    std::uint64_t total = 0;
    if (!sendAll(in_fd, out_fd, &total)) {
        total += copyAll(in_fd, out_fd, "cannot read the document", "cannot write the job");
    }
    return total;
}

Document acquirePdfDocument(int argc, const char* const* argv, int in_fd, std::uint64_t limit) {
    // The first filter of a chain gets the spooled document's path as the seventh argument
    // and /dev/null on standard input.
    if (argc > 6 && argv[6] != nullptr && argv[6][0] != '\0') {
        UniqueFd fd(::open(argv[6], O_RDONLY | O_CLOEXEC));
        if (!fd) {
            throw JobError(errorText(std::string("cannot open the document ") + argv[6], errno));
        }
        return documentFromFd(std::move(fd), limit);
    }
    std::uint64_t size = 0;
    if (isRegularFile(in_fd, &size)) {
        // Borrow standard input without taking ownership of descriptor 0.
        UniqueFd dup(::fcntl(in_fd, F_DUPFD_CLOEXEC, 3));
        if (dup)
            return documentFromFd(std::move(dup), limit);
    }
    return spoolToTempFile(in_fd, limit);
}

void writeJob(int out_fd, LPKD_OPTION_T opt, Document& doc) {
    static const char kOut[] = "cannot write the job";

    // The header first: it may adjust the record that the ticket is built from.
    std::string text;
    kdMakePJL(text, opt);
    writeAll(out_fd, text.data(), text.size(), kOut);
    if (kdMakePWG(text, opt) != 0) {
        writeAll(out_fd, text.data(), text.size(), kOut);
    }
    std::uint64_t sent = sendDocument(doc.fd.get(), out_fd, doc.size);
    if (sent != doc.size) {
        // The header already announced doc.size bytes; anything else corrupts the job.
        throw JobError("ERROR: the document changed its size while it was sent\n");
    }
    writeAll(out_fd, PJLTrailer, sizeof(PJLTrailer) - 1, kOut);
}

void endJobOutput(int out_fd) {
    // Linux releases the descriptor even when close reports EINTR; only a real error counts.
    if (::close(out_fd) != 0 && errno != EINTR) {
        throw JobError(errorText("cannot write the job", errno));
    }
}

}  // namespace kd
