// SPDX-License-Identifier: Apache-2.0
// The table of standard and desktop names and the precedence between them (see
// standard_names.h for the rule).
#include "core/standard_names.h"

#include <cups/ppd.h>
#include <strings.h>

#include <string>

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kd {
namespace {

// Where a name comes from: chosen by someone, or filled in by cupsd for every job.
enum class Source { kChoice, kFilledIn };

struct StandardName {
    std::string_view name;
    std::string_view value;
    std::string_view kd_option;
    std::string_view kd_choice;
    Source source = Source::kChoice;
};

// The collate of dialogs and IPP clients reaches the filter as a bare word: cupsd passes
// "-o collate=true" as "collate" and "false" as "nocollate", which read as "true" and "false";
// GTK sends its Collate checkbox the same way. The desktop's choices of StapleLocation,
// PunchMedia and FoldType are those of its *cupsIPPFinishings lines (finishings 20-23 and
// 28-31 for staples, 8, 13 and 93 for the booklet maker, 74-85 for punching).
//
// Within one device option the first matching row wins. A desktop's Booklet=True has no row:
// pdftopdf reads it and imposes the booklet itself before the filter sees the document.
constexpr StandardName kStandardNames[] = {
    // Collation.
    {"collate", "true", "KDCollate", "True"},
    {"collate", "false", "KDCollate", "False"},
    {"multiple-document-handling", "separate-documents-uncollated-copies", "KDCollate", "False"},
    {"multiple-document-handling", "separate-documents-collated-copies", "KDCollate", "True"},
    {"multiple-document-handling", "single-document", "KDCollate", "True"},
    {"multiple-document-handling", "single-document-new-sheet", "KDCollate", "True"},
    // Staples and the booklet maker.
    {"StapleLocation", "SinglePortrait", "KDStaple", "UpperLeftSinglePort"},
    {"StapleLocation", "SingleRevLandscape", "KDStaple", "BottomLeftSinglePort"},
    {"StapleLocation", "SingleLandscape", "KDStaple", "UpperRightSinglePort"},
    {"StapleLocation", "SingleRevPortrait", "KDStaple", "BottomRightSinglePort"},
    {"StapleLocation", "DualPortrait", "KDStaple", "LeftDoublePort"},
    {"StapleLocation", "DualLandscape", "KDStaple", "TopDoublePort"},
    {"StapleLocation", "DualRevPortrait", "KDStaple", "RightDoublePort"},
    {"StapleLocation", "DualRevLandscape", "KDStaple", "BottomDoublePort"},
    {"StapleLocation", "SaddleStitch", "KDLayout", "Booklet"},
    {"StapleLocation", "SaddleStitch", "KDSigNature", "LeftSigCenterStaple"},
    {"FoldType", "Half", "KDLayout", "Booklet"},
    {"FoldType", "Half", "KDSigNature", "LeftSigFold"},
    // Punching.
    {"PunchMedia", "DualPortrait", "KDPunch", "Left"},
    {"PunchMedia", "DualLandscape", "KDPunch", "Top"},
    {"PunchMedia", "DualRevPortrait", "KDPunch", "Right"},
    {"PunchMedia", "DualRevLandscape", "KDPunch", "Bottom"},
    {"PunchMedia", "TriplePortrait", "KDPunch", "Left"},
    {"PunchMedia", "TripleLandscape", "KDPunch", "Top"},
    {"PunchMedia", "TripleRevPortrait", "KDPunch", "Right"},
    {"PunchMedia", "TripleRevLandscape", "KDPunch", "Bottom"},
    {"PunchMedia", "QuadPortrait", "KDPunch", "Left"},
    {"PunchMedia", "QuadLandscape", "KDPunch", "Top"},
    {"PunchMedia", "QuadRevPortrait", "KDPunch", "Right"},
    {"PunchMedia", "QuadRevLandscape", "KDPunch", "Bottom"},
    {"PunchMedia", "DualPortrait", "KDNumPunchHoles", "2Holes"},
    {"PunchMedia", "DualLandscape", "KDNumPunchHoles", "2Holes"},
    {"PunchMedia", "DualRevPortrait", "KDNumPunchHoles", "2Holes"},
    {"PunchMedia", "DualRevLandscape", "KDNumPunchHoles", "2Holes"},
    {"PunchMedia", "TriplePortrait", "KDNumPunchHoles", "3Holes"},
    {"PunchMedia", "TripleLandscape", "KDNumPunchHoles", "3Holes"},
    {"PunchMedia", "TripleRevPortrait", "KDNumPunchHoles", "3Holes"},
    {"PunchMedia", "TripleRevLandscape", "KDNumPunchHoles", "3Holes"},
    {"PunchMedia", "QuadPortrait", "KDNumPunchHoles", "4Holes"},
    {"PunchMedia", "QuadLandscape", "KDNumPunchHoles", "4Holes"},
    {"PunchMedia", "QuadRevPortrait", "KDNumPunchHoles", "4Holes"},
    {"PunchMedia", "QuadRevLandscape", "KDNumPunchHoles", "4Holes"},
    // Colour: the choice of a dialog first, then what cupsd filled in (from the queue's
    // print-color-mode-default, which follows DefaultColorModel).
    {"ColorModel", "Gray", "KDColorMode", "Black"},
    {"ColorModel", "FastGray", "KDColorMode", "Black"},
    {"ColorModel", "RGB", "KDColorMode", "Auto"},
    {"ColorModel", "AdobeRGB", "KDColorMode", "Auto"},
    {"ColorModel", "CMYK", "KDColorMode", "Auto"},
    {"print-color-mode", "monochrome", "KDColorMode", "Black", Source::kFilledIn},
    {"print-color-mode", "process-monochrome", "KDColorMode", "Black", Source::kFilledIn},
    {"print-color-mode", "bi-level", "KDColorMode", "Black", Source::kFilledIn},
    {"print-color-mode", "process-bi-level", "KDColorMode", "Black", Source::kFilledIn},
    {"print-color-mode", "color", "KDColorMode", "Auto", Source::kFilledIn},
    {"print-color-mode", "auto", "KDColorMode", "Auto", Source::kFilledIn},
    // Quality: print-quality first, as libcups marks it over cupsPrintQuality and cupsd maps
    // it to cupsPrintQuality over the job's own. Normal quality (print-quality=4,
    // cupsPrintQuality=Normal) has no row: a driverless desktop sends it with every job
    // whose user chose nothing (the PPD that CUPS 2.4 generates for it defaults to Normal,
    // and cupsd 2.4 never takes print-quality-default from a PPD's default), so it leaves
    // the queue's default in force. This PPD names its normal quality Standard.
    {"print-quality", "3", "KDOutputMode", "Speed"},
    {"print-quality", "5", "KDOutputMode", "Quality2"},
    {"cupsPrintQuality", "Draft", "KDOutputMode", "Speed"},
    {"cupsPrintQuality", "Standard", "KDOutputMode", "Standard"},
    {"cupsPrintQuality", "High", "KDOutputMode", "Quality2"},
    // Paper type: this PPD's MediaType (a desktop's is made from its keywords), then the
    // keywords themselves.
    {"MediaType", "Stationery", "KDMediaType", "Stationary"},
    {"MediaType", "StationeryReverse", "KDMediaType", "StationaryBack"},
    {"MediaType", "StationeryRecycled", "KDMediaType", "RecyclePaper"},
    {"MediaType", "Cardstock", "KDMediaType", "ThickPaper"},
    {"media-type", "stationery", "KDMediaType", "Stationary"},
    {"media-type", "stationery-reverse", "KDMediaType", "StationaryBack"},
    {"media-type", "stationery-recycled", "KDMediaType", "RecyclePaper"},
    {"media-type", "cardstock", "KDMediaType", "ThickPaper"},
    // Trays.
    {"media-source", "auto", "InputSlot", "Auto"},
    {"media-source", "tray-1", "InputSlot", "Tray1"},
    {"media-source", "tray-2", "InputSlot", "Tray2"},
    {"media-source", "tray-3", "InputSlot", "Tray3"},
    {"media-source", "tray-4", "InputSlot", "Tray4"},
    {"media-source", "tray-5", "InputSlot", "Tray5"},
};

bool sameKeyword(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of the job option whose name is exactly `name`.
std::optional<std::string_view> exactOption(JobOptionPairs job, std::string_view name) {
    for (int i = 0; i < job.count; ++i) {
        if (name == job.options[i].name)
            return std::string_view(job.options[i].value);
    }
    return std::nullopt;
}

// The job's own value of device option `kd_option`: under exactly that name, or, where the PPD
// has the option, under its name in any letter case, which cupsMarkOptions marks just the same
// (lp -o kdoutputmode=speed), whatever the queue's default.
std::optional<std::string_view> ownOption(JobOptionPairs job, std::string_view kd_option,
                                          ppd_file_t* ppd) {
    if (const std::optional<std::string_view> exact = exactOption(job, kd_option))
        return exact;
    const std::string name(kd_option);
    if (ppd == nullptr || ppdFindOption(ppd, name.c_str()) == nullptr)
        return std::nullopt;
    if (const char* value =
            cupsGetOption(name.c_str(), job.count, const_cast<cups_option_t*>(job.options)))
        return std::string_view(value);
    return std::nullopt;
}

// The first row for `kd_option` whose name the job gives with the row's value, from a source
// of the given kind. Names are looked up as libcups looks them up, without regard to case.
const StandardName* chosenByJob(JobOptionPairs job, std::string_view kd_option, Source source) {
    for (const StandardName& row : kStandardNames) {
        if (row.kd_option != kd_option || row.source != source)
            continue;
        const char* value = cupsGetOption(std::string(row.name).c_str(), job.count,
                                          const_cast<cups_option_t*>(job.options));
        if (value != nullptr && sameKeyword(value, row.value))
            return &row;
    }
    return nullptr;
}

// The first row for `kd_option` that names an option of the PPD and its default choice.
const StandardName* chosenByPpdDefault(ppd_file_t* ppd, std::string_view kd_option) {
    for (const StandardName& row : kStandardNames) {
        if (row.kd_option != kd_option || row.source != Source::kChoice)
            continue;
        const ppd_option_t* option = ppdFindOption(ppd, std::string(row.name).c_str());
        if (option != nullptr && sameKeyword(option->defchoice, row.value))
            return &row;
    }
    return nullptr;
}

// Device options that the PPD still offers under their own name for the set-ups of earlier
// versions (lpadmin -o KDOutputMode=..., and queues made again from an earlier PPD), beside
// the standard name that took their place in print dialogs. The own name's default holds
// while the standard name's default stands at `standard_default`, the PPD's own; a default
// changed under the standard name wins. The own name's `unset` choice leaves it to the
// standard name.
struct EarlierName {
    std::string_view kd_option;
    std::string_view standard_default;
    std::string_view unset;
};
constexpr EarlierName kEarlierNames[] = {
    {"KDOutputMode", "Standard", "None"},
};

// Whether `choice` is the choice of an option kept for earlier set-ups that leaves the
// setting to the standard name: a job that sends it (as a client that sends every option of
// the PPD does) names no setting.
bool isUnsetEarlierName(std::string_view kd_option, std::string_view choice) {
    for (const EarlierName& earlier : kEarlierNames) {
        if (earlier.kd_option == kd_option && sameKeyword(choice, earlier.unset))
            return true;
    }
    return false;
}

// Step 4: the queue's default through a standard name, for a device option that the PPD
// offers under a standard name; nothing where the PPD's own option for it decides.
const StandardName* queueDefault(ppd_file_t* ppd, std::string_view kd_option) {
    const ppd_option_t* own = ppdFindOption(ppd, std::string(kd_option).c_str());
    const StandardName* standard = chosenByPpdDefault(ppd, kd_option);
    if (own == nullptr)
        return standard;
    for (const EarlierName& earlier : kEarlierNames) {
        if (earlier.kd_option != kd_option)
            continue;
        const bool own_set = !sameKeyword(own->defchoice, earlier.unset);
        if (own_set &&
            (standard == nullptr || sameKeyword(standard->value, earlier.standard_default)))
            return nullptr;
        return standard;
    }
    return nullptr;
}

}  // namespace

std::optional<std::string_view> standardNameChoice(std::string_view kd_option, JobOptionPairs job,
                                                   ppd_file_t* ppd) {
    if (const std::optional<std::string_view> own = ownOption(job, kd_option, ppd)) {
        // cupsd passes a True or False that no PPD option declares as a Boolean attribute,
        // i.e. the bare word (KDCollate, noKDCollate), which reads as "true" or "false"; and
        // a PPD that has the option marks its True or False in any letter case. A PPD without
        // the option marks nothing, so the same reading is done here.
        if (sameKeyword(*own, "true"))
            return "True";
        if (sameKeyword(*own, "false"))
            return "False";
        if (!isUnsetEarlierName(kd_option, *own))
            return std::nullopt;
    }
    const StandardName* found = chosenByJob(job, kd_option, Source::kChoice);
    if (found == nullptr)
        found = chosenByJob(job, kd_option, Source::kFilledIn);
    if (found == nullptr && ppd != nullptr)
        found = queueDefault(ppd, kd_option);
    if (found == nullptr)
        return std::nullopt;
    return found->kd_choice;
}

}  // namespace kd

#pragma GCC diagnostic pop
