// SPDX-License-Identifier: Apache-2.0
// The job's option record, the choice tables that bind PPD keywords to record values and to
// the texts of the PJL header and the job ticket, and the option bindings that gathering walks.
//
// Every enumerated setting is a small integer equal to the row position in its choice table;
// the builders index the tables with it and never search. The tables are constexpr, and a
// compile-time check below holds each row's `num` to its position.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

// Room of every text field of the record, NUL included.
inline constexpr std::size_t KD_TEXT_SIZE = 128;

// The option record of one job: a plain value type, copied whole, with no pointers inside.
typedef struct _kd_option_t {
    std::uint32_t size;       // byte count of the PDF document (low 32 bits)
    int paper;                // paper_size_list
    int layout;               // layout_list
    int print_mode;           // print_mode_list
    int resolution;           // dots per inch for the PostScript conversion: 600 or 1200
    int duplex;               // duplex_list
    int media_type;           // media_type_list
    int input_slot;           // input_slot_list
    int color_mode;           // color_mode_list
    int copies;               // 1 to 999
    int collate;              // collate_list
    int job_type;             // job_type_list
    int staple;               // staple_list
    int punch;                // punch_list
    int punch_holes;          // punch_holes_list
    int banner;               // banner_list; never changed after the default copy
    int signature;            // signature_list
    int sigvol;               // sigvol_list: sheets per booklet subset, 0 for none
    int coverfront;           // coverfront_list
    int coverback;            // coverback_list
    int jog;                  // jog_list
    int emitpagesizecommand;  // emitpagesizecommand_list
    char job_name[KD_TEXT_SIZE];   // the title, at most 43 bytes after gathering
    char hold_key[KD_TEXT_SIZE];   // secure-print passcode in its escaped ASCII85 form
    char user_name[KD_TEXT_SIZE];  // user name sent with held jobs
    char bn_user[KD_TEXT_SIZE];    // paired with `banner`; never changed after the default copy
} KD_OPTION_T, *LPKD_OPTION_T;

// One row of a choice table: row `num` of a setting, the PPD choice keyword (or job option
// value) that selects it, its PJL text (with its line end) and its job-ticket keyword.
typedef struct _ppd_option_choice {
    const int num;
    const char* const key;
    const char* const pjl;
    const char* const pjt;
} KD_PPD_OPT_CHOICE;
typedef const KD_PPD_OPT_CHOICE* LPKD_PPD_OPT_CHOICE;

// How a row of option_list stores its choice text.
enum {
    KD_MODE_CHOICE = 1,  // look the text up in the choice table, store the row's num
    KD_MODE_NUMBER = 2,  // store the text's decimal value (no row uses it)
    KD_MODE_TEXT = 3,    // copy the text into a text field
};

// One option that gathering reads: its PPD keyword (also the job option's name), how it is
// stored, its choice table, and the field it fills. The field is bound as a pointer to member,
// so gathering can fill whichever record it is handed. `p_value` names the int field of the
// choice and number modes, `p_text` the text field of the text mode; the other one is null.
typedef struct _ppd_option_list {
    const char* ppd_key;
    int mode;
    LPKD_PPD_OPT_CHOICE ppd_options;
    int num_options;
    int KD_OPTION_T::*p_value;
    char (KD_OPTION_T::*p_text)[KD_TEXT_SIZE];
} KD_PPD_OPT_LIST;

// ---------------------------------------------------------------------------------------------
// Enumerations: the enumerator of each value, numbered from 0 in row order of its table.

enum { PAPER_A4, PAPER_A3, PAPER_A5, PAPER_B4, PAPER_B5, PAPER_LETTER, PAPER_LEGAL, PAPER_LEDGER };
enum { LOUT_AUTO, LOUT_LEFTUP, LOUT_BOOKLET, LOUT_N2, LOUT_N4 };
enum { PM_STANDARD, PM_QUALITY2, PM_SPEED };
enum { DUPLEX_OFF, DUPLEX_ON_SHORT, DUPLEX_ON_LONG };
enum { BINDING_OFF, BINDING_SHORT, BINDING_LONG };
enum { MEDIA_PRINTER, MEDIA_NORMAL, MEDIA_STABACK, MEDIA_RECYCLE, MEDIA_THICK };
enum { TRAY_AUTO, TRAY_1, TRAY_2, TRAY_3, TRAY_4, TRAY_5 };
enum { COLOR_AUTO, COLOR_GRAY };
enum { COLLATE_OFF, COLLATE_ON };
enum { JOB_NORMAL, JOB_SECURITY, JOB_SAMPLE };
enum {
    STAPLE_OFF,
    STAPLE_TOPLEFT,
    STAPLE_TOPRIGHT,
    STAPLE_BOTTOMRIGHT,
    STAPLE_BOTTOMLEFT,
    STAPLE_LEFTDUAL,
    STAPLE_TOPDUAL,
    STAPLE_RIGHTDUAL,
    STAPLE_BOTTOMDUAL,
};
enum { PUNCH_OFF, PUNCH_LEFT, PUNCH_TOP, PUNCH_RIGHT, PUNCH_BOTTOM };
enum { PUNCH_2HOLES, PUNCH_3HOLES, PUNCH_4HOLES };
enum {
    COVERFRONT_NO,
    COVERFRONT_TRAY_1,
    COVERFRONT_TRAY_2,
    COVERFRONT_TRAY_3,
    COVERFRONT_TRAY_4,
    COVERFRONT_TRAY_5,
    COVERFRONT_TRAY_AUTO,
};
enum {
    COVERBACK_NO,
    COVERBACK_TRAY_1,
    COVERBACK_TRAY_2,
    COVERBACK_TRAY_3,
    COVERBACK_TRAY_4,
    COVERBACK_TRAY_5,
    COVERBACK_TRAY_AUTO,
};
enum { OFFSET_NO, OFFSET_SET, OFFSET_JOB };
enum { IMAGE_CONVERSION_OFF, IMAGE_CONVERSION_ON };
enum { EMITPAGESIZECOMMAND_OFF, EMITPAGESIZECOMMAND_ON };
enum { LANDSCAPE_NONE, LANDSCAPE_CROSS };
enum {
    SIGNATURE_LEFT,
    SIGNATURE_RIGHT,
    SIGNATURE_LEFT_CENTER_STAPLE,
    SIGNATURE_RIGHT_CENTER_STAPLE,
    SIGNATURE_LEFT_FOLD,
    SIGNATURE_RIGHT_FOLD,
};
enum {
    SIGVOL_OFF,
    SIGVOL_1, SIGVOL_2, SIGVOL_3, SIGVOL_4, SIGVOL_5, SIGVOL_6, SIGVOL_7, SIGVOL_8, SIGVOL_9,
    SIGVOL_10, SIGVOL_11, SIGVOL_12, SIGVOL_13, SIGVOL_14, SIGVOL_15, SIGVOL_16, SIGVOL_17,
    SIGVOL_18, SIGVOL_19, SIGVOL_20, SIGVOL_21, SIGVOL_22, SIGVOL_23, SIGVOL_24, SIGVOL_25,
};
enum { BANNER_OFF, BANNER_ON };

// ---------------------------------------------------------------------------------------------
// Choice tables: num, key, pjl, pjt. Texts are the device's and the PPD's own, exactly.

inline constexpr KD_PPD_OPT_CHOICE paper_size_list[] = {
    {PAPER_A4, "A4", "A4\n", "a4"},
    {PAPER_A3, "A3", "A3\n", "a3"},
    {PAPER_A5, "A5", "A5\n", "a5"},
    {PAPER_B4, "B4", "JISB4\n", "b4"},
    {PAPER_B5, "B5", "JISB5\n", "b5"},
    {PAPER_LETTER, "Letter", "LETTER\n", "letter"},
    {PAPER_LEGAL, "Legal", "LEGAL\n", "legal"},
    {PAPER_LEDGER, "Ledger", "LEDGER\n", "ledger"},
};

inline constexpr KD_PPD_OPT_CHOICE layout_list[] = {
    {LOUT_AUTO, "Auto", "AUTOSCALING\"\n", ""},
    {LOUT_LEFTUP, "TopLeft", "NOSCALING\"\n", ""},
    {LOUT_BOOKLET, "Booklet", "BOOKLET\"\n", ""},
    {LOUT_N2, "2up", "N2\"\n", ""},
    {LOUT_N4, "4up", "N4\"\n", ""},
};

inline constexpr KD_PPD_OPT_CHOICE print_mode_list[] = {
    {PM_STANDARD, "Standard", "STANDARD\"\n", "Normal"},
    {PM_QUALITY2, "Quality2", "QUALITY2\"\n", "High"},
    {PM_SPEED, "Speed", "SPEED\"\n", "Draft"},
};

inline constexpr KD_PPD_OPT_CHOICE duplex_list[] = {
    {DUPLEX_OFF, "None", "OFF\n", "OneSided"},
    {DUPLEX_ON_SHORT, "DuplexTumble", "ON\n", "TwoSidedShortEdge"},
    {DUPLEX_ON_LONG, "DuplexNoTumble", "ON\n", "TwoSidedLongEdge"},
};

inline constexpr KD_PPD_OPT_CHOICE binding_list[] = {
    {BINDING_OFF, "", "", ""},
    {BINDING_SHORT, "", "SHORTEDGE\n", ""},
    {BINDING_LONG, "", "LONGEDGE\n", ""},
};

inline constexpr KD_PPD_OPT_CHOICE media_type_list[] = {
    {MEDIA_PRINTER, "Default", "", ""},
    {MEDIA_NORMAL, "Stationary", "NORMAL\n", "stationery"},
    {MEDIA_STABACK, "StationaryBack", "", "Used"},
    {MEDIA_RECYCLE, "RecyclePaper", "", "Recycled"},
    {MEDIA_THICK, "ThickPaper", "", "Thick1"},
};

inline constexpr KD_PPD_OPT_CHOICE input_slot_list[] = {
    {TRAY_AUTO, "Auto", "", "AutoSelect"},
    {TRAY_1, "Tray1", "TRAY1\n", "Tray1"},
    {TRAY_2, "Tray2", "TRAY2\n", "Tray2"},
    {TRAY_3, "Tray3", "TRAY3\n", "Tray3"},
    {TRAY_4, "Tray4", "TRAY4\n", "Tray4"},
    {TRAY_5, "Tray5", "TRAY5\n", "ManualTray"},
};

inline constexpr KD_PPD_OPT_CHOICE color_mode_list[] = {
    {COLOR_AUTO, "Auto", "AUTOCOLOR\n", "Color"},
    {COLOR_GRAY, "Black", "GRAYSCALE\n", "MonochromeGrayscale"},
};

inline constexpr KD_PPD_OPT_CHOICE collate_list[] = {
    {COLLATE_OFF, "False", "OFF\n", "Uncollated"},
    {COLLATE_ON, "True", "COLLATENORMAL\n", "Collated"},
};

inline constexpr KD_PPD_OPT_CHOICE job_type_list[] = {
    {JOB_NORMAL, "Normal", "", ""},
    {JOB_SECURITY, "Secure", "STORE\n", ""},
    {JOB_SAMPLE, "Sample", "PROOF\n", ""},
};

inline constexpr KD_PPD_OPT_CHOICE staple_list[] = {
    {STAPLE_OFF, "None", "", ""},
    {STAPLE_TOPLEFT, "UpperLeftSinglePort", "TOPLEFT\n", "StapleTopLeft"},
    {STAPLE_TOPRIGHT, "UpperRightSinglePort", "TOPRIGHT\n", "StapleTopRight"},
    {STAPLE_BOTTOMRIGHT, "BottomRightSinglePort", "BOTTOMRIGHT\n", "StapleBottomRight"},
    {STAPLE_BOTTOMLEFT, "BottomLeftSinglePort", "BOTTOMLEFT\n", "StapleBottomLeft"},
    {STAPLE_LEFTDUAL, "LeftDoublePort", "LEFTDUAL\n", "StapleDualLeft"},
    {STAPLE_TOPDUAL, "TopDoublePort", "TOPDUAL\n", "StapleDualTop"},
    {STAPLE_RIGHTDUAL, "RightDoublePort", "RIGHTDUAL\n", "StapleDualRight"},
    {STAPLE_BOTTOMDUAL, "BottomDoublePort", "BOTTOMDUAL\n", "StapleDualBottom"},
};

inline constexpr KD_PPD_OPT_CHOICE punch_list[] = {
    {PUNCH_OFF, "None", "", ""},
    {PUNCH_LEFT, "Left", "LEFT\n", ""},
    {PUNCH_TOP, "Top", "TOP\n", ""},
    {PUNCH_RIGHT, "Right", "RIGHT\n", ""},
    {PUNCH_BOTTOM, "Bottom", "BOTTOM\n", ""},
};

inline constexpr KD_PPD_OPT_CHOICE punch_holes_list[] = {
    {PUNCH_2HOLES, "2Holes", "TWO\"\n", ""},
    {PUNCH_3HOLES, "3Holes", "THREE\"\n", ""},
    {PUNCH_4HOLES, "4Holes", "FOUR\"\n", ""},
};

inline constexpr KD_PPD_OPT_CHOICE coverfront_list[] = {
    {COVERFRONT_NO, "None", "", "None"},
    {COVERFRONT_TRAY_1, "1stTray", "", "Tray1"},
    {COVERFRONT_TRAY_2, "2ndTray", "", "Tray2"},
    {COVERFRONT_TRAY_3, "3rdTray", "", "Tray3"},
    {COVERFRONT_TRAY_4, "4thTray", "", "Tray4"},
    {COVERFRONT_TRAY_5, "MSI", "", "ManualTray"},
    {COVERFRONT_TRAY_AUTO, "Auto", "", "AutoSelect"},
};

inline constexpr KD_PPD_OPT_CHOICE coverback_list[] = {
    {COVERBACK_NO, "None", "", "None"},
    {COVERBACK_TRAY_1, "1stTray", "", "Tray1"},
    {COVERBACK_TRAY_2, "2ndTray", "", "Tray2"},
    {COVERBACK_TRAY_3, "3rdTray", "", "Tray3"},
    {COVERBACK_TRAY_4, "4thTray", "", "Tray4"},
    {COVERBACK_TRAY_5, "MSI", "", "ManualTray"},
    {COVERBACK_TRAY_AUTO, "Auto", "", "AutoSelect"},
};

inline constexpr KD_PPD_OPT_CHOICE jog_list[] = {
    {OFFSET_NO, "None", "", "None"},
    {OFFSET_SET, "EndOfSet", "", "OffsetSet"},
    {OFFSET_JOB, "DeviceDeactivation", "", "OffsetJob"},
};

inline constexpr KD_PPD_OPT_CHOICE image_conversion_list[] = {
    {IMAGE_CONVERSION_OFF, "False", "", ""},
    {IMAGE_CONVERSION_ON, "True", "", ""},
};

inline constexpr KD_PPD_OPT_CHOICE emitpagesizecommand_list[] = {
    {EMITPAGESIZECOMMAND_OFF, "False", "", ""},
    {EMITPAGESIZECOMMAND_ON, "True", "", ""},
};

inline constexpr KD_PPD_OPT_CHOICE landscape_list[] = {
    {LANDSCAPE_NONE, "", "", ""},
    {LANDSCAPE_CROSS, "nolandscape", "", ""},
};

inline constexpr KD_PPD_OPT_CHOICE signature_list[] = {
    {SIGNATURE_LEFT, "LeftSig", "", "BindLeftPortrait"},
    {SIGNATURE_RIGHT, "RightSig", "", "BindRightPortrait"},
    {SIGNATURE_LEFT_CENTER_STAPLE, "LeftSigCenterStaple", "", "BindLeftPortrait"},
    {SIGNATURE_RIGHT_CENTER_STAPLE, "RightSigCenterStaple", "", "BindRightPortrait"},
    {SIGNATURE_LEFT_FOLD, "LeftSigFold", "", "BindLeftPortrait"},
    {SIGNATURE_RIGHT_FOLD, "RightSigFold", "", "BindRightPortrait"},
};

inline constexpr KD_PPD_OPT_CHOICE sigvol_list[] = {
    {SIGVOL_OFF, "None", "", ""},
    {SIGVOL_1, "1Sheet", "", ""},
    {SIGVOL_2, "2Sheets", "", ""},
    {SIGVOL_3, "3Sheets", "", ""},
    {SIGVOL_4, "4Sheets", "", ""},
    {SIGVOL_5, "5Sheets", "", ""},
    {SIGVOL_6, "6Sheets", "", ""},
    {SIGVOL_7, "7Sheets", "", ""},
    {SIGVOL_8, "8Sheets", "", ""},
    {SIGVOL_9, "9Sheets", "", ""},
    {SIGVOL_10, "10Sheets", "", ""},
    {SIGVOL_11, "11Sheets", "", ""},
    {SIGVOL_12, "12Sheets", "", ""},
    {SIGVOL_13, "13Sheets", "", ""},
    {SIGVOL_14, "14Sheets", "", ""},
    {SIGVOL_15, "15Sheets", "", ""},
    {SIGVOL_16, "16Sheets", "", ""},
    {SIGVOL_17, "17Sheets", "", ""},
    {SIGVOL_18, "18Sheets", "", ""},
    {SIGVOL_19, "19Sheets", "", ""},
    {SIGVOL_20, "20Sheets", "", ""},
    {SIGVOL_21, "21Sheets", "", ""},
    {SIGVOL_22, "22Sheets", "", ""},
    {SIGVOL_23, "23Sheets", "", ""},
    {SIGVOL_24, "24Sheets", "", ""},
    {SIGVOL_25, "25Sheets", "", ""},
};

inline constexpr KD_PPD_OPT_CHOICE banner_list[] = {
    {BANNER_OFF, "False", "", ""},
    {BANNER_ON, "True", "", ""},
};

// Every table must hold row `num` at position `num`: the builders index with the value.
template <std::size_t N>
constexpr bool kdRowsNumbered(const KD_PPD_OPT_CHOICE (&table)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].num != static_cast<int>(i)) return false;
    }
    return true;
}
static_assert(kdRowsNumbered(paper_size_list) && kdRowsNumbered(layout_list) &&
              kdRowsNumbered(print_mode_list) && kdRowsNumbered(duplex_list) &&
              kdRowsNumbered(binding_list) && kdRowsNumbered(media_type_list) &&
              kdRowsNumbered(input_slot_list) && kdRowsNumbered(color_mode_list) &&
              kdRowsNumbered(collate_list) && kdRowsNumbered(job_type_list) &&
              kdRowsNumbered(staple_list) && kdRowsNumbered(punch_list) &&
              kdRowsNumbered(punch_holes_list) && kdRowsNumbered(coverfront_list) &&
              kdRowsNumbered(coverback_list) && kdRowsNumbered(jog_list) &&
              kdRowsNumbered(image_conversion_list) &&
              kdRowsNumbered(emitpagesizecommand_list) && kdRowsNumbered(landscape_list) &&
              kdRowsNumbered(signature_list) && kdRowsNumbered(sigvol_list) &&
              kdRowsNumbered(banner_list),
              "a choice table row is out of place");

// ---------------------------------------------------------------------------------------------
// The options gathering reads, in processing order.

template <std::size_t N>
constexpr KD_PPD_OPT_LIST kdChoiceRow(const char* key, const KD_PPD_OPT_CHOICE (&table)[N],
                                      int KD_OPTION_T::*field) {
    return {key, KD_MODE_CHOICE, table, static_cast<int>(N), field, nullptr};
}
constexpr KD_PPD_OPT_LIST kdTextRow(const char* key, char (KD_OPTION_T::*field)[KD_TEXT_SIZE]) {
    return {key, KD_MODE_TEXT, nullptr, 0, nullptr, field};
}

inline constexpr KD_PPD_OPT_LIST option_list[] = {
    kdChoiceRow("PageSize", paper_size_list, &KD_OPTION_T::paper),
    kdChoiceRow("KDLayout", layout_list, &KD_OPTION_T::layout),
    kdChoiceRow("KDOutputMode", print_mode_list, &KD_OPTION_T::print_mode),
    kdChoiceRow("Duplex", duplex_list, &KD_OPTION_T::duplex),
    kdChoiceRow("KDMediaType", media_type_list, &KD_OPTION_T::media_type),
    kdChoiceRow("InputSlot", input_slot_list, &KD_OPTION_T::input_slot),
    kdChoiceRow("KDColorMode", color_mode_list, &KD_OPTION_T::color_mode),
    kdChoiceRow("KDCollate", collate_list, &KD_OPTION_T::collate),
    kdChoiceRow("KDStaple", staple_list, &KD_OPTION_T::staple),
    kdChoiceRow("KDPunch", punch_list, &KD_OPTION_T::punch),
    kdChoiceRow("KDNumPunchHoles", punch_holes_list, &KD_OPTION_T::punch_holes),
    kdChoiceRow("KDJobType", job_type_list, &KD_OPTION_T::job_type),
    kdChoiceRow("KDSigNature", signature_list, &KD_OPTION_T::signature),
    kdChoiceRow("KDSigVol", sigvol_list, &KD_OPTION_T::sigvol),
    kdChoiceRow("KDIntCoverSheet", coverfront_list, &KD_OPTION_T::coverfront),
    kdChoiceRow("KDIntBackCoverSheet", coverback_list, &KD_OPTION_T::coverback),
    kdChoiceRow("Jog", jog_list, &KD_OPTION_T::jog),
    kdChoiceRow("KDEmitPageSizeCommand", emitpagesizecommand_list,
                &KD_OPTION_T::emitpagesizecommand),
    kdTextRow("KDHoldKey", &KD_OPTION_T::hold_key),
    kdTextRow("KDUserName", &KD_OPTION_T::user_name),
};
static_assert(std::size(option_list) == 20);

namespace kd {
// The entry of a choice row of option_list whose keyword is exactly `choice`, or null (also
// for a row that is not a choice). Gathering and conflict resolution both look choices up so.
const KD_PPD_OPT_CHOICE* deviceChoice(const KD_PPD_OPT_LIST& row, std::string_view choice);
}  // namespace kd

// ---------------------------------------------------------------------------------------------
// The records and the flag of the run.

// The built-in defaults; every byte not named is zero.
inline constexpr KD_OPTION_T printOptionDefault = {
    .size = 0,
    .paper = PAPER_A4,
    .layout = LOUT_LEFTUP,
    .print_mode = PM_STANDARD,
    .resolution = 600,
    .duplex = DUPLEX_OFF,
    .media_type = MEDIA_NORMAL,
    .input_slot = TRAY_AUTO,
    .color_mode = COLOR_AUTO,
    .copies = 1,
    .collate = COLLATE_OFF,
    .job_type = JOB_NORMAL,
    .staple = STAPLE_OFF,
    .punch = PUNCH_OFF,
    .punch_holes = PUNCH_2HOLES,
    .banner = BANNER_OFF,
    .signature = SIGNATURE_LEFT,
    .sigvol = SIGVOL_OFF,
    .coverfront = COVERFRONT_NO,
    .coverback = COVERBACK_NO,
    .jog = OFFSET_NO,
    .emitpagesizecommand = EMITPAGESIZECOMMAND_OFF,
    .job_name = "(unknown)",
    .hold_key = "",
    .user_name = "(unknown)",
    .bn_user = "(unknown)",
};

// The working record of the run and the "nolandscape" flag (0 = LANDSCAPE_NONE,
// 1 = LANDSCAPE_CROSS); both are set by option gathering.
extern KD_OPTION_T printOption;
extern int Dire_Flag;
