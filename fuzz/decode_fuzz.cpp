// SPDX-License-Identifier: Apache-2.0
// Decode on any text: it never writes past the 24 bytes of its output, its result and length
// follow from the count of digits, it rewrites only escape characters, and decoding the
// rewritten text again gives the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "core/codec.h"
#include "fuzz_check.h"
#include "job_text_checks.h"

namespace {

bool isDigit(unsigned char c) {
    return c >= '!' && c <= 'u';
}

constexpr int kUntouched = -12345;

// Decodes `text` from a heap copy of exactly its size and NUL, into an output of exactly
// kHoldKeyMaxBytes, so that any access past either is an ASan finding.
int decodeExact(std::string& text, std::string& bytes, int* len) {
    auto enc = std::make_unique<unsigned char[]>(text.size() + 1);
    std::memcpy(enc.get(), text.data(), text.size() + 1);
    auto dec = std::make_unique<unsigned char[]>(kHoldKeyMaxBytes);
    std::memset(dec.get(), 0, kHoldKeyMaxBytes);
    int ok = Decode(enc.get(), dec.get(), len);
    text.assign(reinterpret_cast<char*>(enc.get()), text.size());
    bytes.assign(reinterpret_cast<char*>(dec.get()), kHoldKeyMaxBytes);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::string original(input.substr(0, input.find('\0')));

    // What the digit count rules promise: n digits (escapes counted as their digits) give
    // 4 * (n / 5) bytes and n % 5 - 1 more for a final group of 2 to 4 digits; more than 24
    // bytes, or any other character, fail.
    std::size_t digits = 0;
    bool all_digits = true;
    for (char c : original) {
        char d;
        if (isDigit(static_cast<unsigned char>(c)) || kdfuzz::isEscapeOfDigit(c, &d)) {
            ++digits;
        } else {
            all_digits = false;
            break;
        }
    }
    const std::size_t expected_len = 4 * (digits / 5) + (digits % 5 >= 2 ? digits % 5 - 1 : 0);
    const bool expected_ok = all_digits && expected_len <= kHoldKeyMaxBytes;

    std::string text = original;
    std::string bytes;
    int len = kUntouched;
    const int ok = decodeExact(text, bytes, &len);
    KD_CHECK(ok == (expected_ok ? 1 : 0), original);
    KD_CHECK(ok ? len == static_cast<int>(expected_len) : len == kUntouched, original);

    // Only escapes are rewritten, each to its own digit; after a success none is left.
    for (std::size_t i = 0; i < original.size(); ++i) {
        char d;
        bool escape = kdfuzz::isEscapeOfDigit(original[i], &d);
        KD_CHECK(text[i] == original[i] || (escape && text[i] == d), original);
        if (ok)
            KD_CHECK(!escape || text[i] == d, original);
    }

    if (ok) {
        std::string again = text;
        std::string again_bytes;
        int again_len = kUntouched;
        KD_CHECK(decodeExact(again, again_bytes, &again_len) == 1, text);
        KD_CHECK(again_len == len && again_bytes.compare(0, len, bytes, 0, len) == 0, text);
        KD_CHECK(again == text, text);
    }
    return 0;
}
