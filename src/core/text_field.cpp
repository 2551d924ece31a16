// SPDX-License-Identifier: Apache-2.0
// The record's text fields, cut on character boundaries (see text_field.h).
#include "core/text_field.h"

#include <algorithm>
#include <cstring>

namespace kd {
namespace {

bool continuesSequence(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// The length of the sequence that a lead byte announces; 1 for any other byte.
std::size_t sequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    return 1;
}

}  // namespace

std::size_t utf8CutLength(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text.size();
    if (!continuesSequence(static_cast<unsigned char>(text[limit])))
        return limit;
    // Step back over the continuation bytes kept to the byte that began their sequence.
    for (std::size_t back = 1; back <= 3 && back <= limit; ++back) {
        const auto c = static_cast<unsigned char>(text[limit - back]);
        if (continuesSequence(c))
            continue;
        return sequenceLength(c) > back ? limit - back : limit;
    }
    return limit;
}

void setTextField(char (&field)[KD_TEXT_SIZE], std::string_view text, std::size_t limit) {
    std::memset(field, 0, sizeof field);
    text.copy(field, utf8CutLength(text, std::min(limit, KD_TEXT_SIZE - 1)));
}

}  // namespace kd
