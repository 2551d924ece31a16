// SPDX-License-Identifier: Apache-2.0
#include "core/codec.h"

#include <algorithm>
#include <cstdint>

namespace {

// The digits that option parsing would take apart, and what is sent in their place. The
// replacements lie outside the digit range "!" to "u"; "z" is not among them.
constexpr CNV_T convTbl[] = {
    {'"', 'v'}, {'\'', 'w'}, {',', 'x'}, {'=', 'y'}, {'\\', '{'},
};

constexpr unsigned char kFirstDigit = '!';  // value 0
constexpr unsigned char kLastDigit = 'u';   // value 84
constexpr int kGroupDigits = 5;
constexpr int kGroupBytes = 4;

// x to the power y by repeated multiplication; 1 for y = 0.
int intpow(int x, int y) {
    int result = 1;
    for (int i = 0; i < y; ++i) result *= x;
    return result;
}

bool isDigit(unsigned char c) {
    return c >= kFirstDigit && c <= kLastDigit;
}

}  // namespace

int Decode(unsigned char* encData, unsigned char* decData, int* decDataLen) {
    std::size_t ei = 0;
    int di = 0;
    for (;;) {
        if (encData[ei] == '\0') {
            *decDataLen = di;
            return 1;
        }

        // One group of five positions. Only the terminating NUL ends a group early; each
        // missing digit then counts as the highest digit, so that the bytes kept below come
        // out as the encoder's zero padding made them. Arithmetic wraps at 2^32.
        std::uint32_t sum = 0;
        int validEncDigits = 0;
        for (int i = 0; i < kGroupDigits; ++i) {
            unsigned char c = encData[ei];
            for (const CNV_T& row : convTbl) {
                if (c == static_cast<unsigned char>(row.after)) {
                    encData[ei] = static_cast<unsigned char>(row.before);
                    c = encData[ei];
                    break;
                }
            }
            if (isDigit(c)) {
                sum = sum * 85u + (c - kFirstDigit);
                ++ei;
                ++validEncDigits;
            } else if (c == '\0') {
                sum = sum * 85u + (kLastDigit - kFirstDigit);
            } else {
                return 0;
            }
        }

        // A lone final digit carries no whole byte: drop it (ei stands on the NUL now).
        if (validEncDigits < 2)
            continue;
        if (di == static_cast<int>(kHoldKeyMaxBytes))
            return 0;

        // A full group gives four bytes, a final group of n digits n - 1, most significant
        // first. Only the last group can be short, so di never passes 24.
        const int validDecDigits = validEncDigits - 1;
        for (int k = 0; k < validDecDigits; ++k) {
            const auto weight = static_cast<std::uint32_t>(intpow(256, kGroupBytes - 1 - k));
            decData[di++] = static_cast<unsigned char>((sum / weight) % 256u);
        }
    }
}

std::optional<std::string> Encode(std::string_view passcode) {
    if (passcode.size() > kHoldKeyMaxBytes)
        return std::nullopt;

    std::string out;
    out.reserve((passcode.size() + kGroupBytes - 1) / kGroupBytes * kGroupDigits);
    for (std::size_t at = 0; at < passcode.size(); at += kGroupBytes) {
        // A short last group is padded with zero bytes and sent as one digit more than it
        // has bytes.
        const std::size_t bytes = std::min<std::size_t>(kGroupBytes, passcode.size() - at);
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < kGroupBytes; ++k) {
            const unsigned char b = k < bytes ? static_cast<unsigned char>(passcode[at + k]) : 0;
            value = (value << 8) | b;
        }
        char digits[kGroupDigits];
        for (int i = kGroupDigits - 1; i >= 0; --i) {
            digits[i] = static_cast<char>(kFirstDigit + value % 85u);
            value /= 85u;
        }
        out.append(digits, bytes + 1);
    }

    for (char& c : out) {
        for (const CNV_T& row : convTbl) {
            if (c == row.before) {
                c = row.after;
                break;
            }
        }
    }
    return out;
}
