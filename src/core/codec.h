// SPDX-License-Identifier: Apache-2.0
// The secure-print passcode in its escaped ASCII85 form.
//
// The passcode travels among the job's options as ASCII85 text (85 digits "!" to "u", four
// bytes to five digits, most significant first, a final partial group of n bytes as n + 1
// digits) in which five digits that upset option parsing are written as other characters:
//
//   digit  "   '   ,   =   \          (values 1, 6, 11, 28, 59)
//   sent   v   w   x   y   {
//
// Either spelling of those digits is accepted. There is no "z" shorthand, no white space and
// no "<~" "~>" delimiters. A passcode has at most 24 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The largest passcode, in bytes.
inline constexpr std::size_t kHoldKeyMaxBytes = 24;

// One escape: the ASCII85 digit `before` is sent as `after`.
typedef struct _cnv_t {
    char before;
    char after;
} CNV_T;

// Decodes the NUL-terminated text `encData` into `decData`, which must have room for 24
// bytes (no NUL is added). Returns 1 and stores the byte count (0 to 24) in `*decDataLen`
// when the whole text decodes; returns 0 and leaves `*decDataLen` alone when a character is
// not a digit or an escape, or the text holds more than 24 bytes. Either way `decData` holds
// the bytes of every group finished before the decoding stopped.
//
// The text is rewritten in place as far as the decoding went: every escape character is
// replaced by the digit it stands for, so decoding the text again gives the same result.
// Group values past 2^32 - 1 wrap around, and a single digit left at the end is dropped.
int Decode(unsigned char* encData, unsigned char* decData, int* decDataLen);

// The escaped form of `passcode`, which `Decode` turns back into the same bytes: standard
// ASCII85 without "z" and without delimiters, with the five escapes applied. The result never
// holds a double quote, apostrophe, comma, equals sign, backslash or white space. Returns
// nullopt for a passcode longer than kHoldKeyMaxBytes.
std::optional<std::string> Encode(std::string_view passcode);
