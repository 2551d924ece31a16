// SPDX-License-Identifier: Apache-2.0
// The escaped ASCII85 passcode: decoding as the device's job senders write it, the in-place
// rewriting of the text, and the encoder that makes the text for users.
#include "core/codec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

constexpr unsigned char kUnwritten = 0xEE;
constexpr int kLenUntouched = -7;

struct DecodeOutcome {
    int result;
    int len;           // kLenUntouched when Decode did not store it
    Bytes buffer;      // all 256 bytes of decData, kUnwritten where nothing was written
    std::string text;  // encData after the call

    // The first bytes of decData, as many as `expected` has.
    Bytes head(const Bytes& expected) const {
        return Bytes(buffer.begin(), buffer.begin() + expected.size());
    }
    // Nothing written after the first `n` bytes.
    bool untouchedFrom(std::size_t n) const {
        return std::all_of(buffer.begin() + n, buffer.end(),
                           [](unsigned char b) { return b == kUnwritten; });
    }
};

DecodeOutcome decode(const std::string& text) {
    std::vector<unsigned char> enc(text.begin(), text.end());
    enc.push_back('\0');
    DecodeOutcome out;
    out.buffer.assign(256, kUnwritten);
    out.len = kLenUntouched;
    out.result = Decode(enc.data(), out.buffer.data(), &out.len);
    out.text.assign(reinterpret_cast<const char*>(enc.data()));
    return out;
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

const std::string k30 = "0etOA0etOA0etOA0etOA0etOA0etOA";  // six groups of "1234"
const std::string k24Bytes = "123412341234123412341234";

struct DecodeCase {
    const char* name;
    std::string text;
    int result;
    int len;
    Bytes written;
    std::string text_after;
};

// Expected bytes come from the published ASCII85 (a standard decoder), escapes undone by hand.
const DecodeCase kDecodeCases[] = {
    {"empty text", "", 1, 0, {}, ""},
    {"one digit is dropped", "5", 1, 0, {}, "5"},
    {"two digits give one byte", "5l", 1, 1, bytesOf("A"), "5l"},
    {"three digits give two bytes", "@:B", 1, 2, bytesOf("ab"), "@:B"},
    {"four digits give three bytes", "@:E^", 1, 3, bytesOf("abc"), "@:E^"},
    {"a group gives four bytes, most significant first", "0etOA", 1, 4, bytesOf("1234"), "0etOA"},
    {"full and partial group", "F(Jj%ATR", 1, 6, bytesOf("secret"), "F(Jj%ATR"},
    {"zero group written out", "!!!!!", 1, 4, {0, 0, 0, 0}, "!!!!!"},
    {"largest value", "s8W-!", 1, 4, {255, 255, 255, 255}, "s8W-!"},
    {"group value wraps at 2^32", "uuuuu", 1, 4, {8, 120, 14, 196}, "uuuuu"},
    {"every escape", "vwxy{!!!!!", 1, 8, {3, 85, 254, 57, 0, 0, 0, 0}, "\"',=\\!!!!!"},
    {"every escape digit written as itself",
     "\"',=\\!!!!!",
     1,
     8,
     {3, 85, 254, 57, 0, 0, 0, 0},
     "\"',=\\!!!!!"},
    {"escapes and digits mixed", "0JPyy1c70M3&tDV@q9._B4u!oCM[j*", 1, 24,
     bytesOf("0123456789abcdefghijklmn"), "0JP==1c70M3&tDV@q9._B4u!oCM[j*"},
    {"'<' is a digit", "<<", 1, 1, {0x55}, "<<"},
    {"30 digits give 24 bytes", k30, 1, 24, bytesOf(k24Bytes), k30},
    {"31 digits give 24 bytes", k30 + "0", 1, 24, bytesOf(k24Bytes), k30 + "0"},
    {"32 digits fail with six groups kept, the seventh rewritten", k30 + "v{", 0, kLenUntouched,
     bytesOf(k24Bytes), k30 + "\"\\"},
    {"35 digits fail the same way", k30 + "0etOA", 0, kLenUntouched, bytesOf(k24Bytes),
     k30 + "0etOA"},
    {"rejected first character", "z", 0, kLenUntouched, {}, "z"},
    {"'<~' delimiters are not skipped", "<~0etOA~>", 0, kLenUntouched, {}, "<~0etOA~>"},
};

TEST(Decode, Cases) {
    for (const auto& c : kDecodeCases) {
        SCOPED_TRACE(c.name);
        DecodeOutcome got = decode(c.text);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(got.len, c.len);
        EXPECT_EQ(got.head(c.written), c.written);
        EXPECT_TRUE(got.untouchedFrom(c.written.size()));
        EXPECT_EQ(got.text, c.text_after);
    }
}

// Every character that is neither a digit nor an escape stops the decoding where it stands:
// the finished group's bytes are kept, the escape before it is rewritten, the one after not.
TEST(Decode, RejectedCharacterStopsWhereItStands) {
    const char rejected[] = {' ',  'z',    '~',    '|',    '}',    '\t',
                             '\n', '\x01', '\x1b', '\x7f', '\x80', '\xff'};
    for (char bad : rejected) {
        SCOPED_TRACE(testing::Message() << "byte " << int(static_cast<unsigned char>(bad)));
        std::string text = std::string("vAAAAv") + bad + "w9";
        DecodeOutcome got = decode(text);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.len, kLenUntouched);
        const Bytes first_group = {4, 75, 244, 49};
        EXPECT_EQ(got.head(first_group), first_group);
        EXPECT_TRUE(got.untouchedFrom(first_group.size()));
        EXPECT_EQ(got.text, std::string("\"AAAA\"") + bad + "w9");
    }
}

TEST(Decode, RewrittenTextDecodesTheSame) {
    for (const std::string text : {"vwxy{!!!!!", "0JPyy1c70M3&tDV@q9._B4u!oCM[j*"}) {
        DecodeOutcome first = decode(text);
        DecodeOutcome again = decode(first.text);
        EXPECT_EQ(again.result, 1);
        EXPECT_EQ(again.len, first.len);
        EXPECT_EQ(again.buffer, first.buffer);
        EXPECT_EQ(again.text, first.text);
    }
}

// Known encodings (a standard ASCII85 encoder, with the escapes applied by hand).
TEST(Encode, KnownTexts) {
    const struct {
        std::string passcode;
        std::string text;
    } cases[] = {
        {"", ""},
        {"A", "5l"},
        {"1234", "0etOA"},
        {"secret", "F(Jj%ATR"},
        {std::string(4, '\0'), "!!!!!"},  // no "z" shorthand
        {"\xff\xff\xff\xff", "s8W-!"},
        {"\x03\x55\xfe\x39", "vwxy{"},
        {"0123456789abcdefghijklmn", "0JPyy1c70M3&tDV@q9._B4u!oCM[j*"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Encode(c.passcode), c.text);
    }
}

TEST(Encode, RefusesMoreThan24Bytes) {
    EXPECT_TRUE(Encode(std::string(24, 'x')).has_value());
    EXPECT_FALSE(Encode(std::string(25, 'x')).has_value());
    EXPECT_FALSE(Encode(std::string(128, 'x')).has_value());
}

// The round trip for passcodes of every length up to 24: random bytes, text, and passcodes
// made of groups that need every escape. The text must also survive option parsing.
TEST(Encode, DecodesBackToThePasscodeAndAvoidsWhatOptionParsingBreaks) {
    std::vector<std::string> passcodes;
    std::mt19937 gen(20240611);
    for (std::size_t len = 0; len <= kHoldKeyMaxBytes; ++len) {
        for (int round = 0; round < 40; ++round) {
            std::string p(len, '\0');
            for (auto& ch : p) ch = static_cast<char>(gen());
            passcodes.push_back(p);
            for (auto& ch : p) ch = static_cast<char>('0' + gen() % 10);
            passcodes.push_back(p);
        }
        // 0x0355FE39 is the group whose five digits are exactly the five escaped ones.
        std::string escapes;
        while (escapes.size() < len) escapes += std::string("\x03\x55\xfe\x39", 4);
        passcodes.push_back(escapes.substr(0, len));
    }

    for (const auto& p : passcodes) {
        auto text = Encode(p);
        ASSERT_TRUE(text.has_value());
        SCOPED_TRACE(*text);
        EXPECT_EQ(text->find_first_of("\"',=\\ \t\n"), std::string::npos);
        for (char ch : *text) EXPECT_TRUE((ch >= '!' && ch <= 'y') || ch == '{') << ch;

        DecodeOutcome got = decode(*text);
        ASSERT_EQ(got.result, 1);
        ASSERT_EQ(got.len, static_cast<int>(p.size()));
        EXPECT_EQ(got.head(bytesOf(p)), bytesOf(p));
    }
}

}  // namespace
