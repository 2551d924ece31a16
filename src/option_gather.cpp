// SPDX-License-Identifier: Apache-2.0
#include "option_gather.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "conflicts.h"
#include "job_options.h"
#include "report.h"
#include "secure_job.h"

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kd {
namespace {

std::string_view argOrEmpty(int argc, const char* const* argv, int i) {
    return (argv != nullptr && i < argc && argv[i] != nullptr) ? argv[i] : "";
}

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Zero-fills `field` and copies at most `limit` bytes of `text` into it; the field stays
// NUL-terminated.
void copyText(char (&field)[KD_TEXT_SIZE], std::string_view text, std::size_t limit) {
    std::memset(field, 0, sizeof field);
    text.copy(field, std::min({text.size(), limit, KD_TEXT_SIZE - 1}));
}

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

// The job's options as an array of libcups name/value pairs, in libcups' order, so that the
// PPD can be marked with them and libcups can look names up in them. The array points into
// the strings that its owner keeps.
class OptionArray {
  public:
    explicit OptionArray(std::vector<JobOption> options) : options_(std::move(options)) {
        pairs_.reserve(options_.size());
        for (JobOption& o : options_) pairs_.push_back({o.name.data(), o.value.data()});
    }
    OptionArray(const OptionArray&) = delete;
    OptionArray& operator=(const OptionArray&) = delete;

    int count() const { return static_cast<int>(pairs_.size()); }
    cups_option_t* data() { return pairs_.data(); }
    const cups_option_t* begin() const { return pairs_.data(); }
    const cups_option_t* end() const { return pairs_.data() + pairs_.size(); }

    // The value of `name`, compared without regard to case as libcups compares option names.
    const char* get(const char* name) const {
        return cupsGetOption(name, count(), const_cast<cups_option_t*>(pairs_.data()));
    }

    // The value of the option whose name is exactly `name`.
    std::optional<std::string_view> exact(std::string_view name) const {
        for (const cups_option_t& o : *this) {
            if (name == o.name)
                return std::string_view(o.value);
        }
        return std::nullopt;
    }

  private:
    std::vector<JobOption> options_;
    std::vector<cups_option_t> pairs_;
};

// The list of destinations that libcups fetched; freed by its owner.
class DestList {
  public:
    DestList() { count_ = cupsGetDests(&dests_); }
    DestList(const DestList&) = delete;
    DestList& operator=(const DestList&) = delete;
    ~DestList() { cupsFreeDests(count_, dests_); }

    cups_dest_t* defaultDest() const { return cupsGetDest(nullptr, nullptr, count_, dests_); }

  private:
    int count_ = 0;
    cups_dest_t* dests_ = nullptr;
};

// The entry of a choice row of option_list whose keyword is exactly `choice`, or null.
const KD_PPD_OPT_CHOICE* deviceChoice(const KD_PPD_OPT_LIST& row, std::string_view choice) {
    if (row.mode != KD_MODE_CHOICE || row.ppd_options == nullptr)
        return nullptr;
    for (int i = 0; i < row.num_options; ++i) {
        if (choice == row.ppd_options[i].key)
            return &row.ppd_options[i];
    }
    return nullptr;
}

// Stores the choice text of one row of option_list in `opt`, by the row's mode.
void storeChoice(const KD_PPD_OPT_LIST& row, std::string_view choice, KD_OPTION_T& opt) {
    switch (row.mode) {
        case KD_MODE_CHOICE: {
            const KD_PPD_OPT_CHOICE* entry = deviceChoice(row, choice);
            if (row.p_value == nullptr || entry == nullptr)
                return;
            opt.*row.p_value = entry->num;
            // The output mode also chooses the rendering resolution of the PostScript front end.
            if (std::string_view(row.ppd_key) == "KDOutputMode") {
                opt.resolution = choice == "Quality2" ? 1200 : 600;
            }
            return;
        }
        case KD_MODE_NUMBER:
            if (row.p_value == nullptr)
                return;
            if (std::optional<int> n = readDecimal(choice))
                opt.*row.p_value = *n;
            return;
        case KD_MODE_TEXT:
            // A value longer than the field keeps its first 127 bytes.
            if (row.p_text != nullptr)
                copyText(opt.*row.p_text, choice, KD_TEXT_SIZE - 1);
            return;
        default:
            return;
    }
}

// Names and values that reach the filter beside the device's own options, and the device
// option and choice each one stands for. They come from three kinds of client:
// - the standard attributes of print dialogs and IPP clients that the PPD's mappings do not
//   cover: collate (cupsd passes "-o collate=true" as the bare word "collate", "false" as
//   "nocollate"; GTK sends its Collate checkbox the same way), multiple-document-handling,
//   and the bare media-source and media-type that a desktop's cupsd forwards outside
//   media-col;
// - the options of the PPD that CUPS 2.4 generates for a driverless ("-m everywhere") queue
//   on a desktop: a desktop's cupsd that prints to a CUPS server forwards its own option
//   names untranslated (StapleLocation, PunchMedia, FoldType, ColorModel,
//   cupsPrintQuality, MediaType); the choices are those of its *cupsIPPFinishings lines;
// - this PPD's own MediaType, ColorModel and Collate, which stand for KDMediaType,
//   KDColorMode and KDCollate under the names that cupsd and print dialogs know.
// print-color-mode is a default filled in: cupsd adds it to every job (from the queue's
// print-color-mode-default, which follows DefaultColorModel) whether or not anyone chose it.
// Names and values are compared without regard to case, as libcups compares PPD keywords.
enum class Source { kChoice, kFilledIn };

struct StandardName {
    std::string_view name;
    std::string_view value;
    std::string_view kd_option;
    std::string_view kd_choice;
    Source source = Source::kChoice;
};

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
    // Staples (finishings 20-23, 28-31) and the booklet maker (8, 13, 93).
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
    // Punching (finishings 74-85).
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
    // Colour: the choice of a dialog first, then what cupsd filled in.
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
    // Quality.
    {"cupsPrintQuality", "Draft", "KDOutputMode", "Speed"},
    {"cupsPrintQuality", "Normal", "KDOutputMode", "Standard"},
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

// The first row for `kd_option` whose name the job gives with the row's value, from a source
// of the given kind.
const StandardName* chosenByJob(const OptionArray& options, std::string_view kd_option,
                                Source source) {
    for (const StandardName& row : kStandardNames) {
        if (row.kd_option != kd_option || row.source != source)
            continue;
        const char* value = options.get(std::string(row.name).c_str());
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

// Applies the standard and desktop names to the device options they stand for, after the
// rows of option_list have taken the PPD's marked choices and the job's device options.
// For each device option, first match wins:
// 1. the device option named in the job itself (already taken: nothing to do here);
// 2. a name the job gives by choice: a dialog's or a desktop's option, a standard attribute;
// 3. a default that cupsd filled in (print-color-mode);
// 4. the queue's default, when the PPD offers the setting under a standard name instead of
//    the device option (MediaType, ColorModel, Collate); a PPD that still has the device
//    option keeps its own default, which the rows already took.
void applyStandardNames(const OptionArray& options, ppd_file_t* ppd, KD_OPTION_T& opt) {
    for (const KD_PPD_OPT_LIST& row : option_list) {
        const std::string_view kd_option = row.ppd_key;
        if (const std::optional<std::string_view> own = options.exact(kd_option)) {
            // cupsd passes a True or False that no PPD option declares as a Boolean
            // attribute, i.e. the bare word (KDCollate, noKDCollate), which reads as "true"
            // or "false"; a PPD without the option no longer marks it in any letter case.
            if (*own == "true" || *own == "false")
                storeChoice(row, *own == "true" ? "True" : "False", opt);
            continue;
        }
        const StandardName* found = chosenByJob(options, kd_option, Source::kChoice);
        if (found == nullptr)
            found = chosenByJob(options, kd_option, Source::kFilledIn);
        if (found == nullptr && ppd != nullptr && ppdFindOption(ppd, row.ppd_key) == nullptr)
            found = chosenByPpdDefault(ppd, kd_option);
        if (found != nullptr)
            storeChoice(row, found->kd_choice, opt);
    }
}

}  // namespace

PpdFile::PpdFile(PpdFile&& other) noexcept
    : path_(std::move(other.path_)), remove_(std::exchange(other.remove_, false)) {
    other.path_.clear();
}

PpdFile& PpdFile::operator=(PpdFile&& other) noexcept {
    if (this != &other) {
        release();
        path_ = std::move(other.path_);
        remove_ = std::exchange(other.remove_, false);
        other.path_.clear();
    }
    return *this;
}

PpdFile::~PpdFile() {
    release();
}

void PpdFile::release() {
    if (remove_ && !path_.empty())
        ::unlink(path_.c_str());
    path_.clear();
    remove_ = false;
}

PpdFile findPpd() {
    // cupsd names the queue's own PPD for every filter; it costs nothing and is exact.
    if (const char* named = std::getenv("PPD"); named != nullptr && *named != '\0') {
        return PpdFile::borrowed(named);
    }
    // Run outside cupsd: the default destination's PPD, fetched into a local copy.
    DestList dests;
    const cups_dest_t* dest = dests.defaultDest();
    if (dest == nullptr || dest->name == nullptr)
        return {};
    const char* copy = cupsGetPPD(dest->name);
    if (copy == nullptr || *copy == '\0')
        return {};
    return PpdFile::ownedCopy(copy);
}

std::optional<int> readDecimal(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isCSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::size_t end = i;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == i)
        return 0;
    long long value = 0;
    if (std::from_chars(text.data() + i, text.data() + end, value).ec != std::errc()) {
        return std::nullopt;  // more digits than any long long holds
    }
    if (negative)
        value = -value;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

std::string fillPrintOptions(int argc, const char* const* argv, const char* ppd_path,
                             KD_OPTION_T& opt) {
    PpdHandle ppd(ppd_path != nullptr ? ppdOpenFile(ppd_path) : nullptr);
    return fillPrintOptionsWithPpd(argc, argv, ppd.get(), opt);
}

std::string fillPrintOptionsWithPpd(int argc, const char* const* argv, ppd_file_t* ppd,
                                    KD_OPTION_T& opt) {
    const std::string_view title = argOrEmpty(argc, argv, 3);
    const std::string_view copies = argOrEmpty(argc, argv, 4);
    const std::string_view options_text = argOrEmpty(argc, argv, 5);

    // The title, cut to its first 43 bytes; an empty title gives an empty name.
    copyText(opt.job_name, title, kTitleBytes);

    OptionArray options(parseJobOptions(options_text));

    // The raw text is searched, so the word counts also inside another word or a value.
    Dire_Flag = options_text.find(landscape_list[LANDSCAPE_CROSS].key) != std::string_view::npos
                    ? LANDSCAPE_CROSS
                    : LANDSCAPE_NONE;

    const std::optional<int> n = readDecimal(copies);
    opt.copies = (n && *n >= 1 && *n <= 999) ? *n : 1;

    // The PPD's defaults, then the job's options over them (standard attributes such as
    // finishings, sides, media and print-color-mode included, through the PPD's mappings).
    // Marking the defaults first also clears every mark of an earlier job on the same PPD.
    if (ppd != nullptr) {
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, options.count(), options.data());
    }

    // Each row takes the job option of exactly its name when that is one of the device's
    // keywords, else the PPD's marked choice, else the job option as it stands. Where the PPD
    // offers the keyword, the job option is also the marked choice; the device keywords that
    // the PPD leaves to the dialog's own controls (N-up) stay usable as job options. With no
    // PPD nothing is marked, so the job's own options still apply.
    for (const KD_PPD_OPT_LIST& row : option_list) {
        const std::optional<std::string_view> own = options.exact(row.ppd_key);
        std::optional<std::string_view> choice;
        if (own && deviceChoice(row, *own) != nullptr) {
            choice = own;
        } else if (ppd != nullptr) {
            if (const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, row.ppd_key)) {
                choice = marked->choice;
            }
        }
        if (!choice)
            choice = own;
        if (choice)
            storeChoice(row, *choice, opt);
    }

    applyStandardNames(options, ppd, opt);

    // Choices that cannot go together give way as the PPD's constraints say, now that every
    // source has spoken (see conflicts.h).
    std::string told = conflictMessage(resolveConflicts(ppd, opt), opt);

    // Which passcode, which user name, held or not. A passcode that cannot be sent stops the
    // job (kd::JobError).
    settleSecureJob({.job_password = options.exact("job-password"),
                     .job_password_encryption = options.exact("job-password-encryption"),
                     .passcode_option = options.exact("KDPasscode"),
                     .requesting_user = argOrEmpty(argc, argv, 2)},
                    opt);
    return told;
}

}  // namespace kd

int kdGetPrintOptions(int argc, const char* const* argv, LPKD_OPTION_T opt) {
    const kd::PpdFile ppd = kd::findPpd();
    kd::reportMessage(kd::fillPrintOptions(argc, argv, ppd.path(), *opt));
    return 0;
}

#pragma GCC diagnostic pop
