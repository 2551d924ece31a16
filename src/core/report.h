// SPDX-License-Identifier: Apache-2.0
// Messages to the scheduler. cupsd reads the standard error of every filter of a job and of
// its backend through one shared pipe, line by line: a line that begins with "ERROR: " is
// logged and becomes the job's state message, other prefixes ("INFO: ", "PAGE: ", "ATTR: ",
// ...) have their own meaning, and a line without a known prefix is a debug line. Every line
// that this filter sends therefore leaves in one write(2), line feed included, so that no
// other program's output can land inside it; and it opens with a line feed of its own, which
// ends any unfinished line that another program left in the pipe (cupsd drops empty lines).
// Never pass a passcode or document bytes in a message.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kd {

// The exit status of a failed run: -2, which the scheduler sees as 254.
inline constexpr int kExitFailure = -2;

// The most bytes of one line's text. A longer line is cut, and each further piece goes out as
// a line of its own under the prefix "DEBUG: ". With the line feeds and the prefix a piece
// stays well within both the pipe's atomic write (4096 bytes) and cupsd's line buffer (2048).
inline constexpr std::size_t kMaxLineBytes = 1000;

// How long a failed run waits, at most, for the scheduler to read its last message.
inline constexpr std::chrono::milliseconds kMessageReadBound{5000};

// A failure that ends the run. Its text is the complete message, "ERROR: " included.
class JobError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Writes `message` to `fd`: each of its lines (a missing final line feed is supplied) as one
// write of "\n<line>\n", long lines cut as kMaxLineBytes says. Empty lines are left out.
void writeMessage(int fd, std::string_view message);

// writeMessage to standard error.
void reportMessage(std::string_view message);

// Reports the message that ends a failed run and waits, at most kMessageReadBound, until the
// scheduler has read it (see awaitMessagesRead).
void reportFailure(std::string_view message);

// When `fd` is a pipe: waits until its reader has taken every byte written to it so far, at
// most `bound`. cupsd handles the filter's lines as soon as it reads them, but when it learns
// first that the filter has ended with an error, it makes its own "Filter failed" the job's
// state message and keeps it over any error line that it reads later. A filter that leaves
// only once its message has been read has its own reason shown. Returns at once for
// anything but a pipe.
void awaitMessagesRead(int fd, std::chrono::milliseconds bound);

// Passes another program's output on to `fd` as whole lines, each under `prefix` and written
// by writeMessage: bytes come in as they are read, in pieces of any size; a line goes out once
// its line feed has come, or once it reaches kMaxLineBytes; finish() sends what is left.
// The prefix keeps the program's output from speaking for the filter (a PostScript document
// can print "ERROR: " or "PPD: " lines through Ghostscript).
class LineForwarder {
  public:
    LineForwarder(int fd, std::string_view prefix) : fd_(fd), prefix_(prefix) {}
    ~LineForwarder() { finish(); }
    LineForwarder(const LineForwarder&) = delete;
    LineForwarder& operator=(const LineForwarder&) = delete;

    void add(std::string_view bytes);
    void finish();

  private:
    void send(std::string_view line);

    int fd_;
    std::string prefix_;
    std::string pending_;
};

// Writes all of `text` to `fd` with direct writes, retrying short writes and interruptions.
// Returns false when a write fails.
bool writeAll(int fd, std::string_view text);

// "<program>: <text>\n" to standard error, for the commands that users run.
void tellUser(std::string_view program, std::string_view text);

// "ERROR: <what>: <strerror(err)>\n", for the failures this filter reports beyond its classic
// messages.
std::string errorText(std::string_view what, int err);

}  // namespace kd
