// SPDX-License-Identifier: Apache-2.0
// Reading a secret (a passcode, a PIN, a login password) from the user: from a terminal with
// echo off, or one line from standard input when that is not a terminal. The programs for
// users (kdholdkey, kdrelease) read every secret through here, so that it never stands on a
// command line or in the environment and is cleared from memory once used.
//
// While echo is off, a signal that ends or stops the program first puts the terminal back as
// it was; a stopped program turns echo off again when it continues.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/codec.h"

namespace kd {

// A secret as read, cleared from memory when it goes out of scope. It keeps at most `room`
// bytes; for a passcode that is one more than the longest passcode and its line feed, so that
// a longer one shows as such (overflow) without being kept whole.
struct Secret {
    static constexpr std::size_t kPasscodeRoom = kHoldKeyMaxBytes + 2;
    static constexpr std::size_t kMaxRoom = 256;  // a login password

    explicit Secret(std::size_t room_ = kPasscodeRoom) : room(room_ < kMaxRoom ? room_ : kMaxRoom) {}
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    ~Secret() { clear(); }

    std::string_view view() const { return {bytes, len}; }
    // NUL-terminated, for libcups' password callback.
    const char* c_str() const { return bytes; }
    void add(char c);
    void clear();
    // Empty, or longer than a passcode may be.
    bool emptyOrTooLong() const { return len == 0 || overflow || len > kHoldKeyMaxBytes; }

    const std::size_t room;
    char bytes[kMaxRoom + 1] = {};
    std::size_t len = 0;
    bool overflow = false;  // more bytes arrived than there is room for
};

// Reads `fd` (standard input that is not a terminal) up to end of file, of which at most
// `secret.room` bytes are read (a longer input is too long whatever follows), and drops one
// trailing line feed. Returns false with errno set when reading fails.
bool readPipedSecret(int fd, Secret& secret);

// Asks on the terminal (/dev/tty; without one, standard error and standard input) with
// `prompt` and echo off; when `again_prompt` is not empty, asks once more and requires the
// same text. A secret that emptyOrTooLong() is not asked for again. Returns false with the
// reason in `why` (one short sentence naming `what`, e.g. "the two passcodes differ").
bool promptSecret(std::string_view what, std::string_view prompt, std::string_view again_prompt,
                  Secret& secret, std::string& why);

}  // namespace kd
