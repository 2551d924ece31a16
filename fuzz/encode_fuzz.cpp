// SPDX-License-Identifier: Apache-2.0
// The encoder against the decoder: every passcode of up to 24 bytes comes back from its
// escaped form, in either spelling of the escaped digits; the escaped form has the expected
// length and none of the characters that option parsing would take apart; longer passcodes
// are refused.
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

void expectDecodesTo(const std::string& text, std::string_view passcode) {
    auto enc = std::make_unique<unsigned char[]>(text.size() + 1);
    std::memcpy(enc.get(), text.c_str(), text.size() + 1);
    auto dec = std::make_unique<unsigned char[]>(kHoldKeyMaxBytes);
    int len = -1;
    KD_CHECK(Decode(enc.get(), dec.get(), &len) == 1, text);
    KD_CHECK(std::string_view(reinterpret_cast<char*>(dec.get()), static_cast<std::size_t>(len)) ==
                 passcode,
             text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view passcode(reinterpret_cast<const char*>(data), size);
    auto encoded = Encode(passcode);
    if (size > kHoldKeyMaxBytes) {
        KD_CHECK(!encoded, passcode);
        return 0;
    }
    KD_CHECK(encoded.has_value(), passcode);
    const std::string& text = *encoded;

    KD_CHECK(text.size() == 5 * (size / 4) + (size % 4 != 0 ? size % 4 + 1 : 0), text);
    for (char c : text) {
        KD_CHECK(c >= '!' && c <= '{' && c != 'z', text);
        KD_CHECK(std::strchr("\"',=\\", c) == nullptr, text);
    }
    expectDecodesTo(text, passcode);

    // The same digits written as themselves decode alike.
    std::string plain = text;
    for (char& c : plain) {
        char digit;
        if (kdfuzz::isEscapeOfDigit(c, &digit))
            c = digit;
    }
    expectDecodesTo(plain, passcode);
    return 0;
}
