// SPDX-License-Identifier: Apache-2.0
// The road of one job, from the document to the printer-ready stream:
//
//   PJL header | XML job ticket | the PDF document, byte for byte | PJL trailer
//
// The header carries the document's byte count, so the whole document must be at hand, in a
// file, before the first byte goes out. A document that already is a regular file is sent from
// where it lies; one that arrives on a pipe is spooled into a temporary file first. That file's
// name is removed as soon as it is open, so no path of the run (success, failure, a signal)
// can leave a user's document behind in /tmp.
//
// All functions here report failures by throwing kd::JobError with the complete message.
#pragma once

#include <cstdint>

#include "core/options.h"
#include "core/unique_fd.h"

namespace kd {

// The template of the temporary document file; its last six characters are replaced.
inline constexpr char kTempTemplate[] = "/tmp/tmp_kdpdfXXXXXX";

// Every read asks for at most this many bytes.
inline constexpr std::size_t kCopyChunk = 262144;

// The largest document the printer can take: the job header announces the document's size as
// an unsigned 32-bit count (FSIZ), so 4 GiB and more cannot be announced. A larger document is
// refused before anything is written: "ERROR: the document is too large for the printer: ...".
inline constexpr std::uint64_t kMaxDocumentSize = 0xFFFFFFFFu;

// The document of the job: an open descriptor at its first byte and its size in bytes.
struct Document {
    UniqueFd fd;
    std::uint64_t size = 0;
};

// Creates the temporary document file from kTempTemplate (owner-only), removes its name at
// once and returns a descriptor open for reading and writing. Failure: "ERROR: file not
// opend. <path>".
UniqueFd createTempFile();

// The document of kdlinuxprint: the file named by the seventh filter argument when the
// scheduler passed one, else standard input (`in_fd`). A regular file is used in place;
// anything else is copied into a temporary file. A document of more than `limit` bytes is
// refused (checkDocumentSize); one on a pipe as soon as the copy passes the limit.
Document acquirePdfDocument(int argc, const char* const* argv, int in_fd,
                            std::uint64_t limit = kMaxDocumentSize);

// Throws "ERROR: the document is too large for the printer: <size> bytes, the most it takes is
// <limit>" when `size` exceeds `limit`.
void checkDocumentSize(std::uint64_t size, std::uint64_t limit = kMaxDocumentSize);

// Copies everything readable from `in_fd` to the end of `out_fd` and returns the byte count.
// `what_in` and `what_out` name the two sides in failure messages. Stops as soon as more than
// `limit` bytes have been copied; the result then exceeds `limit`.
std::uint64_t copyAll(int in_fd, int out_fd, const char* what_in, const char* what_out,
                      std::uint64_t limit = UINT64_MAX);

// Reads `in_fd` to its end and throws the bytes away, so that whoever writes to it finishes
// as usual. Failures are ignored: nothing depends on those bytes.
void discardInput(int in_fd) noexcept;

// Copies everything readable from `in_fd` (as a rule a pipe, which is first widened where the
// system allows) to the end of the file `out_fd` with read/write and returns the byte count.
// Stops reading as soon as more than `limit` bytes have arrived and throws "ERROR: the document
// is too large for the printer: more than <limit> bytes".
std::uint64_t spoolAll(int in_fd, int out_fd, std::uint64_t limit = kMaxDocumentSize);

// Sends the regular file `in_fd` from its current offset to its end to `out_fd` (a pipe, a
// file, a socket, a device) and returns the byte count: with sendfile where the kernel can,
// else read/write. `size` is the expected count; a pipe is widened for a large document.
std::uint64_t sendDocument(int in_fd, int out_fd, std::uint64_t size);

// Writes all `len` bytes to `fd`, completing short writes. `what` names the target in the
// failure message.
void writeAll(int fd, const void* data, std::size_t len, const char* what);

// Writes the whole job for `doc` to `out_fd`: header and ticket built from `opt` (which the
// builders adjust in place), the document's bytes, the trailer. `opt->size` must already hold
// the document's size.
void writeJob(int out_fd, LPKD_OPTION_T opt, Document& doc);

// Closes standard output once the job is complete, so that the next program of the chain (the
// backend) sees the end of the job at once instead of when the filter has released its spool
// and PPD and exited. A failed close (a file system that reports a late write error there) is
// "ERROR: cannot write the job: ...".
void endJobOutput(int out_fd);

}  // namespace kd
