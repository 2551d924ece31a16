// SPDX-License-Identifier: Apache-2.0
// Filling the record's text fields (job name, user name, hold key) from text of any length.
// A text longer than its limit is cut where a character begins, so a device panel that shows
// the job or user name never gets half of a UTF-8 character.
#pragma once

#include <cstddef>
#include <string_view>

#include "core/options.h"

namespace kd {

// The length of the longest start of `text` of at most `limit` bytes that does not end inside
// a UTF-8 sequence: `limit` itself unless the byte after it continues a sequence that begins
// at most three bytes before it; text that is not UTF-8 there is cut at `limit`.
std::size_t utf8CutLength(std::string_view text, std::size_t limit);

// Zero-fills `field` and copies the start of `text` into it: at most `limit` bytes (and never
// more than the field holds with its NUL), cut as utf8CutLength cuts.
void setTextField(char (&field)[KD_TEXT_SIZE], std::string_view text,
                  std::size_t limit = KD_TEXT_SIZE - 1);

}  // namespace kd
