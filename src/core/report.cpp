// SPDX-License-Identifier: Apache-2.0
#include "core/report.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

// Documents of 2 GiB and more are opened, measured and copied with off_t: the build asks for
// 64-bit file offsets everywhere, 32-bit architectures included.
static_assert(sizeof(off_t) == 8, "build with _FILE_OFFSET_BITS=64");

namespace kd {

namespace {

constexpr std::string_view kContinuation = "DEBUG: ";

// One write of "\n<line>\n". A pipe takes a write of up to 4096 bytes whole or not at all;
// the loop only matters for other kinds of standard error (a full file, say).
void writeLine(int fd, std::string_view line) {
    std::string text;
    text.reserve(line.size() + 2);
    text += '\n';
    text += line;
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // nowhere left to complain to
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

// One line of a message, cut into pieces of kMaxLineBytes; the pieces after the first are
// debug lines.
void writeCutLine(int fd, std::string_view line) {
    writeLine(fd, line.substr(0, kMaxLineBytes));
    for (std::size_t at = kMaxLineBytes; at < line.size(); at += kMaxLineBytes) {
        std::string piece(kContinuation);
        piece += line.substr(at, kMaxLineBytes);
        writeLine(fd, piece);
    }
}

void sleepMilliseconds(long ms) {
    timespec t{ms / 1000, (ms % 1000) * 1'000'000};
    while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

}  // namespace

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void tellUser(std::string_view program, std::string_view text) {
    std::string line(program);
    line += ": ";
    line += text;
    line += '\n';
    writeAll(STDERR_FILENO, line);
}

void writeMessage(int fd, std::string_view message) {
    while (!message.empty()) {
        const std::size_t end = message.find('\n');
        const std::string_view line = message.substr(0, end);
        if (!line.empty())
            writeCutLine(fd, line);
        message.remove_prefix(std::min(message.size(), line.size() + 1));
    }
}

void reportMessage(std::string_view message) {
    writeMessage(STDERR_FILENO, message);
}

void reportFailure(std::string_view message) {
    reportMessage(message);
    awaitMessagesRead(STDERR_FILENO, kMessageReadBound);
}

void awaitMessagesRead(int fd, std::chrono::milliseconds bound) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode))
        return;
    // Polled, from a millisecond up to 20: cupsd reads within a few milliseconds as a rule,
    // and a run that ends with an error is rare.
    long waited = 0, step = 1;
    for (;;) {
        int unread = 0;
        if (::ioctl(fd, FIONREAD, &unread) != 0 || unread <= 0)
            return;
        if (waited >= bound.count())
            return;
        sleepMilliseconds(step);
        waited += step;
        step = std::min(step * 2, 20L);
    }
}

void LineForwarder::add(std::string_view bytes) {
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        const std::size_t room = kMaxLineBytes - pending_.size();
        if (end != std::string_view::npos && end <= room) {
            pending_ += bytes.substr(0, end);
            send(pending_);
            pending_.clear();
            bytes.remove_prefix(end + 1);
        } else if (bytes.size() >= room) {
            pending_ += bytes.substr(0, room);
            send(pending_);
            pending_.clear();
            bytes.remove_prefix(room);
        } else {
            pending_ += bytes;
            return;
        }
    }
}

void LineForwarder::finish() {
    if (!pending_.empty())
        send(pending_);
    pending_.clear();
}

void LineForwarder::send(std::string_view line) {
    if (line.empty())
        return;
    std::string text = prefix_;
    text += line;
    writeLine(fd_, text);
}

std::string errorText(std::string_view what, int err) {
    std::string text = "ERROR: ";
    text += what;
    text += ": ";
    text += std::strerror(err);
    text += '\n';
    return text;
}

}  // namespace kd
