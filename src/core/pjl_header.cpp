// SPDX-License-Identifier: Apache-2.0
#include "core/pjl_header.h"

#include <charconv>
#include <cstring>
#include <iterator>
#include <optional>
#include <string_view>

#include "core/codec.h"

namespace {

// The builder indexes the choice tables with the record's values. A value outside its table
// cannot come out of option gathering; should one arrive anyway, the default's row is used
// rather than reading past the table.
int inRange(int value, std::size_t rows, int fallback) {
    return value >= 0 && static_cast<std::size_t>(value) < rows ? value : fallback;
}

// A text field up to its NUL, never past the field.
std::string_view fieldText(const char (&field)[KD_TEXT_SIZE]) {
    return {field, ::strnlen(field, KD_TEXT_SIZE)};
}

// Appends `command`, then `value` between double quotes, then a line feed. Double quotes and
// control bytes (1 to 31, 127) are left out of the value; every other byte passes unchanged.
void appendQuoted(std::string& pjl, const char* command, std::string_view value) {
    pjl += command;
    pjl += '"';
    for (char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c < 0x20 || c == 0x7f)
            continue;
        pjl += ch;
    }
    pjl += "\"\n";
}

}  // namespace

namespace {

// Decodes the field's escaped form into `decoded`: the number of bytes, or nothing when the
// text does not decode. Decode reads the field only up to its NUL, and gives up within the
// first 35 bytes of a longer text, so it stays inside the 128-byte field.
std::optional<std::size_t> decodeHoldKey(char (&hold_key)[KD_TEXT_SIZE],
                                         unsigned char (&decoded)[256]) {
    int decode_len = 0;
    if (Decode(reinterpret_cast<unsigned char*>(hold_key), decoded, &decode_len) != 1)
        return std::nullopt;
    return static_cast<std::size_t>(decode_len);
}

}  // namespace

std::string holdKeyBytes(char (&hold_key)[KD_TEXT_SIZE]) {
    unsigned char decode_buff[256];
    if (const std::optional<std::size_t> len = decodeHoldKey(hold_key, decode_buff))
        return {reinterpret_cast<const char*>(decode_buff), *len};
    return std::string(fieldText(hold_key));
}

std::string holdKeyText(char (&hold_key)[KD_TEXT_SIZE]) {
    unsigned char decode_buff[256];
    if (const std::optional<std::size_t> len = decodeHoldKey(hold_key, decode_buff)) {
        const auto* begin = reinterpret_cast<const char*>(decode_buff);
        return {begin, ::strnlen(begin, *len)};
    }
    return std::string(fieldText(hold_key));
}

int kdMakePJL(std::string& pjl, LPKD_OPTION_T opt) {
    const int layout = inRange(opt->layout, std::size(layout_list), LOUT_LEFTUP);
    const int job_type = inRange(opt->job_type, std::size(job_type_list), JOB_NORMAL);
    const int color_mode = inRange(opt->color_mode, std::size(color_mode_list), COLOR_AUTO);

    // Settings that follow from others. They only ever switch collation on and set long-edge
    // duplex; the header shows neither, the job ticket does.
    if (job_type == JOB_SAMPLE)
        opt->collate = COLLATE_ON;
    if (layout == LOUT_N2 || layout == LOUT_N4) {
        if (opt->staple != STAPLE_OFF)
            opt->collate = COLLATE_ON;
    } else if (layout == LOUT_BOOKLET) {
        opt->duplex = DUPLEX_ON_LONG;
    }

    pjl.clear();
    pjl += PJLHeader;
    pjl += PJLCommentBegin;
    pjl += PJLCommentVersion;
    pjl += PJLSetRenderMode;
    pjl += color_mode_list[color_mode].pjl;
    pjl += PJLSetJobAttribute;
    pjl += PJLAttributeFstp;
    pjl += PJLSetJobAttribute;
    pjl += PJLAttributeLstp;

    // The scaling of one-up layouts; N-up and booklet layouts travel in the ticket.
    if (layout != LOUT_BOOKLET && layout != LOUT_N2 && layout != LOUT_N4) {
        pjl += PJLSetJobAttribute;
        pjl += PJLAttributeLout;
        pjl += layout_list[layout].pjl;
    }

    // Held jobs: HOLD, then for secure jobs the hold type and the key, then the user name
    // under which the device lists the job. The key is decoded only when there is one.
    if (job_type != JOB_NORMAL) {
        pjl += PJLSetHold;
        pjl += job_type_list[job_type].pjl;
        if (job_type == JOB_SECURITY) {
            pjl += PJLSetHoldType;
            if (opt->hold_key[0] != '\0')
                appendQuoted(pjl, PJLSetHoldKey, holdKeyText(opt->hold_key));
        }
        appendQuoted(pjl, PJLSetUserName, fieldText(opt->user_name));
    }

    appendQuoted(pjl, PJLSetJobName, fieldText(opt->job_name));
    pjl += PJLSetJobAttribute;
    pjl += PJLAttributeAnnt;

    // Stapled or punched output goes to the finisher's tray, which the device picks itself.
    if (opt->staple == STAPLE_OFF && opt->punch == PUNCH_OFF)
        pjl += PJLSetOutMain;

    char digits[16];
    char* digits_end = std::to_chars(std::begin(digits), std::end(digits), opt->size).ptr;
    pjl += PJLSetJobAttribute;
    pjl += PJLAttributeFsize;
    pjl.append(digits, digits_end);
    pjl += "\"\n";

    pjl += PJLSetTimeOut;
    pjl += PJLEnterLanguage;
    return 0;
}
