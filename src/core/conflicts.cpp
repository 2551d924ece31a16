// SPDX-License-Identifier: Apache-2.0
// Resolving the job's conflicting choices with the PPD's constraints and resolvers (libcups),
// and the line that tells the user what gave way.
#include "core/conflicts.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <string_view>

#include "core/options.h"

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace kd {
namespace {

// A device option of the record as the PPD offers it: under its own name, or (collation)
// under the standard name whose choices are the same keywords.
struct Choice {
    const KD_PPD_OPT_LIST* row;
    const char* ppd_option;  // a row's key, or kCollate
    std::string chosen;
};

constexpr char kCollate[] = "Collate";

// The PPD option that stands for a row of option_list in the constraints, or null.
const char* ppdOptionFor(ppd_file_t* ppd, const KD_PPD_OPT_LIST& row) {
    if (row.mode != KD_MODE_CHOICE || row.p_value == nullptr)
        return nullptr;
    if (ppdFindOption(ppd, row.ppd_key) != nullptr)
        return row.ppd_key;
    if (row.p_value == &KD_OPTION_T::collate && ppdFindOption(ppd, kCollate) != nullptr)
        return kCollate;
    return nullptr;
}

// The record's choice of `row`, as its keyword.
std::string keywordOf(const KD_PPD_OPT_LIST& row, const KD_OPTION_T& opt) {
    const int value = opt.*row.p_value;
    return value >= 0 && value < row.num_options ? row.ppd_options[value].key : "";
}

// Stores `keyword` in the record's field of `row`; false when the table has no such choice.
bool store(const KD_PPD_OPT_LIST& row, std::string_view keyword, KD_OPTION_T& opt) {
    const KD_PPD_OPT_CHOICE* entry = deviceChoice(row, keyword);
    if (entry == nullptr)
        return false;
    opt.*row.p_value = entry->num;
    return true;
}

// An array of libcups options, freed by its owner.
struct Options {
    int count = 0;
    cups_option_t* list = nullptr;
    Options() = default;
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;
    ~Options() { cupsFreeOptions(count, list); }
};

// The number of the PPD's options that conflict with `option` set to `choice`, the other
// options as marked.
int conflictsWith(ppd_file_t* ppd, const char* option, const std::string& choice) {
    Options conflicts;
    conflicts.count = cupsGetConflicts(ppd, option, choice.c_str(), &conflicts.list);
    return conflicts.count;
}

}  // namespace

std::vector<GaveWay> resolveConflicts(ppd_file_t* ppd, KD_OPTION_T& opt) {
    std::vector<GaveWay> gave_way;
    if (ppd == nullptr)
        return gave_way;

    std::vector<Choice> choices;
    Options job;
    for (const KD_PPD_OPT_LIST& row : option_list) {
        if (const char* name = ppdOptionFor(ppd, row)) {
            choices.push_back({&row, name, keywordOf(row, opt)});
            job.count = cupsAddOption(name, choices.back().chosen.c_str(), job.count, &job.list);
        }
    }

    // libcups tests the constraints on these choices and applies the resolvers of those that
    // hold until none holds; it returns the choices with the changes. It leaves Collate out
    // of what it returns (it counts on the filters to collate), so collation is asked about
    // below, against the resolved choices.
    if (cupsResolveConflicts(ppd, nullptr, nullptr, &job.count, &job.list) == 0)
        return gave_way;
    for (const Choice& c : choices) {
        const char* now = cupsGetOption(c.ppd_option, job.count, job.list);
        if (now != nullptr)
            ppdMarkOption(ppd, c.ppd_option, now);
    }
    for (const Choice& c : choices) {
        std::string now = c.chosen;
        if (std::string_view(c.ppd_option) == kCollate) {
            // Collate gives way when its choice conflicts with the resolved choices (a staple)
            // and its other choice does not. (Both are counted, because a record's choice that
            // the PPD does not offer, the device's 2-up, leaves the PPD's default marked.)
            const std::string other = c.chosen == "True" ? "False" : "True";
            if (conflictsWith(ppd, c.ppd_option, c.chosen) >
                conflictsWith(ppd, c.ppd_option, other))
                now = other;
            ppdMarkOption(ppd, c.ppd_option, now.c_str());
        } else if (const char* resolved = cupsGetOption(c.ppd_option, job.count, job.list)) {
            now = resolved;
        }
        if (now != c.chosen && store(*c.row, now, opt))
            gave_way.push_back({std::string(c.ppd_option), c.chosen, now});
    }
    return gave_way;
}

std::string conflictMessage(const std::vector<GaveWay>& gave_way, const KD_OPTION_T& opt,
                            ppd_file_t* ppd) {
    // The PPD's text for an option, or for one of its choices; the keyword when it has none.
    auto text = [ppd](const std::string& option, const std::string* choice) {
        ppd_option_t* o = ppd ? ppdFindOption(ppd, option.c_str()) : nullptr;
        if (choice == nullptr)
            return std::string(o != nullptr && o->text[0] != '\0' ? o->text : option);
        const ppd_choice_t* c = o ? ppdFindChoice(o, choice->c_str()) : nullptr;
        return std::string(c != nullptr && c->text[0] != '\0' ? c->text : *choice);
    };

    // What the device no longer does, in the user's words; anything else that gave way by
    // its PPD texts. A hole count without punching and a booklet binding or subset without a
    // booklet change nothing printed, and are not told, nor is the collation of one copy.
    const bool booklet = opt.layout == LOUT_BOOKLET;
    std::string without;
    std::vector<std::string> told;
    for (const GaveWay& g : gave_way) {
        if (booklet && (g.option == "KDStaple" || g.option == "KDPunch")) {
            without += without.empty() ? "" : " and ";
            without += g.option == "KDStaple" ? "the edge staple" : "the punch holes";
        } else if (g.option == kCollate && g.now == "True") {
            if (opt.copies > 1)
                told.push_back("Stapled copies printed collated");
        } else if (!(g.option == "KDNumPunchHoles" && opt.punch == PUNCH_OFF) &&
                   !((g.option == "KDSigNature" || g.option == "KDSigVol") && !booklet)) {
            told.push_back(text(g.option, nullptr) + ": " + text(g.option, &g.now) +
                           " instead of " + text(g.option, &g.chosen));
        }
    }
    if (!without.empty())
        told.insert(told.begin(), "Booklet printed without " + without);

    std::string line;
    for (const std::string& t : told) line += (line.empty() ? "WARNING: " : "; ") + t;
    return line.empty() ? line : line + "\n";
}

}  // namespace kd

#pragma GCC diagnostic pop
