// SPDX-License-Identifier: Apache-2.0
// Takes a fuzz input apart into the values a target needs. Reading past the end gives zeros
// and empty texts, so every input, however short, makes a complete set of values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/options.h"

namespace kdfuzz {

class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, std::size_t size) : p_(data), left_(size) {}

    std::uint8_t byte() {
        if (left_ == 0)
            return 0;
        --left_;
        return *p_++;
    }

    std::uint32_t u32() {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = (v << 8) | byte();
        return v;
    }

    // A valid row position of `table`.
    template <std::size_t N>
    int row(const KD_PPD_OPT_CHOICE (&)[N]) {
        return static_cast<int>(byte() % N);
    }

    // Up to `n` bytes.
    std::string_view bytes(std::size_t n) {
        n = std::min(n, left_);
        std::string_view s(reinterpret_cast<const char*>(p_), n);
        p_ += n;
        left_ -= n;
        return s;
    }

    std::string_view rest() { return bytes(left_); }
    std::size_t left() const { return left_; }

    // A text field: a length byte (0 to 127), then that many arbitrary bytes (NULs included);
    // the rest of the field is zero, so the text always ends within the field.
    void text(char (&field)[KD_TEXT_SIZE]) {
        std::string_view s = bytes(byte() % KD_TEXT_SIZE);
        std::memset(field, 0, sizeof field);
        std::memcpy(field, s.data(), s.size());
    }

  private:
    const std::uint8_t* p_;
    std::size_t left_;
};

}  // namespace kdfuzz
