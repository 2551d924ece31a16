// SPDX-License-Identifier: Apache-2.0
#include "core/option_gather.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "core/conflicts.h"
#include "core/device_uri.h"
#include "core/job_options.h"
#include "core/report.h"
#include "core/secure_job.h"
#include "core/standard_names.h"
#include "core/text_field.h"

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
            // A value longer than the field keeps its first 127 bytes, cut where a character
            // begins.
            if (row.p_text != nullptr)
                setTextField(opt.*row.p_text, choice);
            return;
        default:
            return;
    }
}

// Applies the standard and desktop names to the device options they stand for, after the
// rows of option_list have taken the PPD's marked choices and the job's device options (the
// rule is in standard_names.h).
void applyStandardNames(const OptionArray& options, ppd_file_t* ppd, KD_OPTION_T& opt) {
    const JobOptionPairs job{options.count(), options.begin()};
    for (const KD_PPD_OPT_LIST& row : option_list) {
        if (const std::optional<std::string_view> choice =
                standardNameChoice(row.ppd_key, job, ppd))
            storeChoice(row, *choice, opt);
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

namespace {

// The answer to a secure-print queue's prompt, as cupsd passes it to the job's filters (empty
// when the job has none yet); nullopt on any other queue, where AUTH_PASSWORD is not ours.
std::optional<std::string_view> queuePin() {
    if (!isSecureQueue(std::getenv("DEVICE_URI"), std::getenv("AUTH_INFO_REQUIRED")))
        return std::nullopt;
    const char* pin = std::getenv("AUTH_PASSWORD");
    return std::string_view(pin != nullptr ? pin : "");
}

}  // namespace

std::string fillPrintOptionsWithPpd(int argc, const char* const* argv, ppd_file_t* ppd,
                                    KD_OPTION_T& opt) {
    const std::string_view title = argOrEmpty(argc, argv, 3);
    const std::string_view copies = argOrEmpty(argc, argv, 4);
    const std::string_view options_text = argOrEmpty(argc, argv, 5);

    // The title, cut to at most its first 43 bytes where a character begins; an empty title
    // gives an empty name.
    setTextField(opt.job_name, title, kTitleBytes);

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
    std::string told = conflictMessage(resolveConflicts(ppd, opt), opt, ppd);

    // Which passcode, which user name, held or not. A passcode that cannot be sent stops the
    // job (kd::JobError); a secure-print queue's job without its PIN waits for it
    // (kd::PinRequired).
    settleSecureJob({.queue_pin = queuePin(),
                     .job_password = options.exact("job-password"),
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
