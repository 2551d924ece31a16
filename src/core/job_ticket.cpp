// SPDX-License-Identifier: Apache-2.0
#include "core/job_ticket.h"

#include <charconv>
#include <cstddef>
#include <iterator>
#include <string_view>

namespace {

// ---------------------------------------------------------------------------------------------
// Line writers. A line is `depth` tabs (0 to 5), the element, and a line feed.

constexpr std::string_view kTabs = "\t\t\t\t\t";

void openLine(std::string& out, int depth, std::string_view name) {
    out.append(kTabs.substr(0, depth));
    out += '<';
    out += name;
    out += ">\n";
}

void closeLine(std::string& out, int depth, std::string_view name) {
    out.append(kTabs.substr(0, depth));
    out += "</";
    out += name;
    out += ">\n";
}

void valueLine(std::string& out, int depth, std::string_view name, std::string_view text) {
    out.append(kTabs.substr(0, depth));
    out += '<';
    out += name;
    out += '>';
    out += text;
    out += "</";
    out += name;
    out += ">\n";
}

void valueLine(std::string& out, int depth, std::string_view name, int number) {
    char digits[16];
    auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    valueLine(out, depth, name, std::string_view(digits, static_cast<std::size_t>(end - digits)));
}

// ---------------------------------------------------------------------------------------------
// Table lookups. The pipeline only ever passes row positions; anything else is read as the
// table's first row so that no lookup can leave its table.

template <std::size_t N>
int rowOf(int value, const KD_PPD_OPT_CHOICE (&)[N]) {
    return value >= 0 && static_cast<std::size_t>(value) < N ? value : 0;
}

template <std::size_t N>
std::string_view pjt(const KD_PPD_OPT_CHOICE (&table)[N], int value) {
    return table[rowOf(value, table)].pjt;
}

// ---------------------------------------------------------------------------------------------
// Staple and punch positions. On a 2-up sheet (unless the job asked for "nolandscape") the
// device sees the page a quarter turn round, so each position is named as it lies on the
// turned sheet: left becomes bottom, top becomes left, right becomes top, bottom becomes right.

// By staple_list row; as chosen, the names are the table's own.
constexpr const char* kStapleQuarterTurn[] = {
    "",                   // STAPLE_OFF
    "StapleBottomLeft",   // STAPLE_TOPLEFT
    "StapleTopLeft",      // STAPLE_TOPRIGHT
    "StapleTopRight",     // STAPLE_BOTTOMRIGHT
    "StapleBottomRight",  // STAPLE_BOTTOMLEFT
    "StapleDualBottom",   // STAPLE_LEFTDUAL
    "StapleDualLeft",     // STAPLE_TOPDUAL
    "StapleDualTop",      // STAPLE_RIGHTDUAL
    "StapleDualRight",    // STAPLE_BOTTOMDUAL
};
static_assert(std::size(kStapleQuarterTurn) == std::size(staple_list));

// By punch_list row (the side) and punch_holes_list row (two, three or four holes).
constexpr const char* kPunchAsChosen[][std::size(punch_holes_list)] = {
    {"", "", ""},  // PUNCH_OFF
    {"Punch2HoleLeft", "Punch3HoleLeft", "Punch4HoleLeft"},
    {"Punch2HoleTop", "Punch3HoleTop", "Punch4HoleTop"},
    {"Punch2HoleRight", "Punch3HoleRight", "Punch4HoleRight"},
    {"Punch2HoleBottom", "Punch3HoleBottom", "Punch4HoleBottom"},
};
constexpr const char* kPunchQuarterTurn[][std::size(punch_holes_list)] = {
    {"", "", ""},                                                  // PUNCH_OFF
    {"Punch2HoleBottom", "Punch3HoleBottom", "Punch4HoleBottom"},  // PUNCH_LEFT
    {"Punch2HoleLeft", "Punch3HoleLeft", "Punch4HoleLeft"},        // PUNCH_TOP
    {"Punch2HoleTop", "Punch3HoleTop", "Punch4HoleTop"},           // PUNCH_RIGHT
    {"Punch2HoleRight", "Punch3HoleRight", "Punch4HoleRight"},     // PUNCH_BOTTOM
};
static_assert(std::size(kPunchAsChosen) == std::size(punch_list));
static_assert(std::size(kPunchQuarterTurn) == std::size(punch_list));

// ---------------------------------------------------------------------------------------------

// A cover sheet taken from `tray`. Its MediaLocations stands at the depth of its MediaCol.
void coverGroup(std::string& out, std::string_view element, std::string_view tray) {
    openLine(out, 2, element);
    openLine(out, 3, PWGKEYCoverCol);
    valueLine(out, 4, PWGKEYCoverType, "PrintNone");
    openLine(out, 4, PWGKEYMediaCol);
    openLine(out, 4, PWGKEYMediaLocations);
    valueLine(out, 5, PWGKEYMediaLocation, tray);
    closeLine(out, 4, PWGKEYMediaLocations);
    closeLine(out, 4, PWGKEYMediaCol);
    closeLine(out, 3, PWGKEYCoverCol);
    closeLine(out, 2, element);
}

}  // namespace

int kdMakePWG(std::string& pwg, LPKD_OPTION_T opt) {
    const int layout = rowOf(opt->layout, layout_list);
    const int signature = rowOf(opt->signature, signature_list);
    const bool booklet = layout == LOUT_BOOKLET;
    const bool centre_staple = booklet && (signature == SIGNATURE_LEFT_CENTER_STAPLE ||
                                           signature == SIGNATURE_RIGHT_CENTER_STAPLE);
    const bool fold =
        booklet && (signature == SIGNATURE_LEFT_FOLD || signature == SIGNATURE_RIGHT_FOLD);

    // Settle the record first, where the caller keeps it: a centre-stapled booklet carries no
    // other staple, and every job that is still stapled is collated.
    if (centre_staple) {
        opt->staple = STAPLE_OFF;
    }
    const int staple = rowOf(opt->staple, staple_list);
    if (staple != STAPLE_OFF) {
        opt->collate = COLLATE_ON;
    }
    const int punch = rowOf(opt->punch, punch_list);
    const int holes = rowOf(opt->punch_holes, punch_holes_list);
    const int media = rowOf(opt->media_type, media_type_list);

    pwg.assign(PWGXMLHeader);
    openLine(pwg, 0, PWGTICKET);

    openLine(pwg, 1, PWGJobProcessing);
    if (rowOf(opt->jog, jog_list) != OFFSET_NO) {
        valueLine(pwg, 2, PWGKEYJobOffset, pjt(jog_list, opt->jog));
    }
    closeLine(pwg, 1, PWGJobProcessing);

    openLine(pwg, 1, PWGDocumentProcessing);
    valueLine(pwg, 2, PWGKEYColorEffectsType, pjt(color_mode_list, opt->color_mode));
    valueLine(pwg, 2, PWGKEYPrintQuality, pjt(print_mode_list, opt->print_mode));
    valueLine(pwg, 2, PWGKEYCopies, opt->copies);
    valueLine(pwg, 2, PWGKEYSheetCollate, pjt(collate_list, opt->collate));

    // A booklet is always printed short-edge, two pages to a side, whatever `duplex` holds.
    if (booklet) {
        valueLine(pwg, 2, PWGKEYSides, "TwoSidedShortEdge");
        valueLine(pwg, 2, PWGKEYNumberUp, "2");
        valueLine(pwg, 2, PWGKEYImpositionTemplate, "BookletSignature");
        valueLine(pwg, 2, PWGKEYSheetsPerSubset, opt->sigvol);
    } else {
        valueLine(pwg, 2, PWGKEYSides, pjt(duplex_list, opt->duplex));
    }

    // Top-left placement prints the page at its own size.
    if (layout == LOUT_LEFTUP) {
        openLine(pwg, 2, PWGKEYScalingFactor);
        valueLine(pwg, 3, PWGKEYScalingFactorX, "100");
        valueLine(pwg, 3, PWGKEYScalingFactorY, "100");
        closeLine(pwg, 2, PWGKEYScalingFactor);
    }

    if (rowOf(opt->coverfront, coverfront_list) != COVERFRONT_NO) {
        coverGroup(pwg, PWGKEYCoverFront, pjt(coverfront_list, opt->coverfront));
    }
    if (rowOf(opt->coverback, coverback_list) != COVERBACK_NO) {
        coverGroup(pwg, PWGKEYCoverBack, pjt(coverback_list, opt->coverback));
    }

    // The job's own paper. The printer's default media type names nothing; plain paper is a
    // media type, every other kind a media key.
    openLine(pwg, 2, PWGKEYMediaCol);
    if (opt->emitpagesizecommand == EMITPAGESIZECOMMAND_ON) {
        valueLine(pwg, 3, PWGKEYMediaSizeName, pjt(paper_size_list, opt->paper));
    }
    openLine(pwg, 3, PWGKEYMediaLocations);
    valueLine(pwg, 4, PWGKEYMediaLocation, pjt(input_slot_list, opt->input_slot));
    closeLine(pwg, 3, PWGKEYMediaLocations);
    if (media == MEDIA_NORMAL) {
        valueLine(pwg, 3, PWGKEYMediaType, media_type_list[media].pjt);
    } else if (media != MEDIA_PRINTER) {
        valueLine(pwg, 3, "MediaKey", media_type_list[media].pjt);
    }
    closeLine(pwg, 2, PWGKEYMediaCol);

    if (layout == LOUT_N2) {
        valueLine(pwg, 2, PWGKEYNumberUp, "2");
    }
    if (layout == LOUT_N4) {
        valueLine(pwg, 2, PWGKEYNumberUp, "4");
    }

    // Finishing: staple, punch, then the booklet's own steps ending in its binding side. Each
    // condition brings at least one line, so the group is never empty.
    if (staple != STAPLE_OFF || punch != PUNCH_OFF || booklet) {
        const bool quarter_turn = layout == LOUT_N2 && Dire_Flag == 0;
        openLine(pwg, 2, PWGKEYFinishings);
        if (staple != STAPLE_OFF) {
            valueLine(pwg, 3, PWGKEYFinishing,
                      quarter_turn ? kStapleQuarterTurn[staple] : staple_list[staple].pjt);
        }
        if (punch != PUNCH_OFF) {
            valueLine(
                pwg, 3, PWGKEYFinishing,
                quarter_turn ? kPunchQuarterTurn[punch][holes] : kPunchAsChosen[punch][holes]);
        }
        if (centre_staple) {
            valueLine(pwg, 3, PWGKEYFinishing, PWGVALUEBookletMaker);
        }
        if (fold) {
            valueLine(pwg, 3, PWGKEYFinishing, PWGVALUEBookletFold);
        }
        if (booklet) {
            valueLine(pwg, 3, PWGKEYFinishing, signature_list[signature].pjt);
        }
        closeLine(pwg, 2, PWGKEYFinishings);
    }

    closeLine(pwg, 1, PWGDocumentProcessing);
    closeLine(pwg, 0, PWGTICKET);
    return 1;
}
