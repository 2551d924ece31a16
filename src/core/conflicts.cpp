// SPDX-License-Identifier: Apache-2.0
// Resolving the job's conflicting choices with the PPD's constraints and resolvers (libcups),
// and the line that tells the user what gave way.
#include "core/conflicts.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <cstring>
#include <string_view>
#include <utility>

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
    // The PPD offers `chosen` as a choice of a PickOne or Boolean option: marking the PPD with
    // it marks exactly that choice.
    bool marks_as_chosen;
};

constexpr char kCollate[] = "Collate";

// The PPD option that stands for a row of option_list in the constraints, with its name
// there; none (nulls) when the PPD has none.
struct PpdOption {
    ppd_option_t* option = nullptr;
    const char* name = nullptr;  // the row's key, or kCollate
};

PpdOption ppdOptionFor(ppd_file_t* ppd, const KD_PPD_OPT_LIST& row) {
    if (row.mode != KD_MODE_CHOICE || row.p_value == nullptr)
        return {};
    if (ppd_option_t* o = ppdFindOption(ppd, row.ppd_key))
        return {o, row.ppd_key};
    if (row.p_value == &KD_OPTION_T::collate) {
        if (ppd_option_t* o = ppdFindOption(ppd, kCollate))
            return {o, kCollate};
    }
    return {};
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

// The white space that separates the words of a constraint.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Keywords compared as libcups compares them: ASCII letters in either case, whatever the
// locale.
char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool startsIgnoringCase(const char* text, std::string_view start) {
    for (char c : start) {
        if (asciiLower(*text++) != asciiLower(c))
            return false;
    }
    return true;
}

bool equalsIgnoringCase(const char* a, const char* b) {
    for (; *a != '\0' && asciiLower(*a) == asciiLower(*b); ++a, ++b) {
    }
    return *a == *b;
}

// A choice that a constraint without a choice of its own ("*KDStaple") does not count.
bool isOffChoice(const char* choice) {
    return equalsIgnoringCase(choice, "None") || equalsIgnoringCase(choice, "Off") ||
           equalsIgnoringCase(choice, "False");
}

// Whether one "*Option Choice" (or "*Option", any choice but None, Off, False) of a constraint
// may hold for the job's final choices: the job's choice where `choices` has the option, the
// PPD's marked choice for any other. A constraint that names an option or choice that the PPD
// lacks never holds; libcups leaves it out. What libcups judges by rules of its own (the page
// size, custom values, PickMany options) or what marking the job's choices can change beside
// them (the page region, manual feed) counts as holding, so that libcups decides.
bool mayHold(ppd_file_t* ppd, const std::vector<Choice>& choices, const char* option,
             const char* choice) {
    const bool any = choice[0] == '\0';
    if (equalsIgnoringCase(option, "PageSize") || equalsIgnoringCase(option, "PageRegion") ||
        equalsIgnoringCase(option, "ManualFeed") ||
        (startsIgnoringCase(option, "Custom") && equalsIgnoringCase(choice, "True")))
        return true;
    for (const Choice& c : choices) {
        if (equalsIgnoringCase(option, c.ppd_option)) {
            if (!c.marks_as_chosen)
                return true;
            return any ? !isOffChoice(c.chosen.c_str())
                       : equalsIgnoringCase(c.chosen.c_str(), choice);
        }
    }
    ppd_option_t* o = ppdFindOption(ppd, option);
    if (o == nullptr)
        return false;
    if (o->ui == PPD_UI_PICKMANY)
        return true;
    if (any) {
        const ppd_choice_t* marked = ppdFindMarkedChoice(ppd, option);
        return marked != nullptr && !isOffChoice(marked->choice);
    }
    const ppd_choice_t* c = ppdFindChoice(o, choice);
    return c != nullptr && c->marked != 0;
}

// Whether a *cupsUIConstraints value ("*KDLayout Booklet *KDStaple") may hold, each of its
// options and choices read as libcups reads them.
bool mayHold(ppd_file_t* ppd, const std::vector<Choice>& choices, const char* value) {
    if (value == nullptr || std::strchr(value, '*') == nullptr)
        return false;
    char option[PPD_MAX_NAME];
    char choice[PPD_MAX_NAME];
    // Copies the word at `p` into `to` (cut as libcups cuts it) and returns its end.
    auto word = [](const char* p, char* to) {
        char* t = to;
        for (; *p != '\0' && !isSpace(*p); ++p) {
            if (t < to + PPD_MAX_NAME - 1)
                *t++ = *p;
        }
        *t = '\0';
        return p;
    };
    for (const char* p = std::strchr(value, '*'); p != nullptr; p = std::strchr(p, '*')) {
        p = word(p + 1, option);
        while (isSpace(*p)) ++p;
        if (*p == '*')
            choice[0] = '\0';
        else
            p = word(p, choice);
        if (!mayHold(ppd, choices, option, choice))
            return false;
    }
    return true;
}

// Whether any of the PPD's constraints (*UIConstraints, *NonUIConstraints, *cupsUIConstraints)
// may hold for the job's final choices. False only when libcups would find none that holds,
// neither for the job's choices as they are nor with the PPD marked with them; resolving then
// changes nothing, and the job is spared the marking and libcups' passes over the constraints.
bool mayMeetConstraint(ppd_file_t* ppd, const std::vector<Choice>& choices) {
    for (int i = 0; i < ppd->num_consts; ++i) {
        const ppd_const_t& c = ppd->consts[i];
        if (mayHold(ppd, choices, c.option1, c.choice1) &&
            mayHold(ppd, choices, c.option2, c.choice2))
            return true;
    }
    // Looking attributes up moves the PPD's place in them; put it back as libcups does.
    cupsArraySave(ppd->sorted_attrs);
    bool holds = false;
    for (ppd_attr_t* a = ppdFindAttr(ppd, "cupsUIConstraints", nullptr); a != nullptr && !holds;
         a = ppdFindNextAttr(ppd, "cupsUIConstraints", nullptr))
        holds = mayHold(ppd, choices, a->value);
    cupsArrayRestore(ppd->sorted_attrs);
    return holds;
}

}  // namespace

std::vector<GaveWay> resolveConflicts(ppd_file_t* ppd, KD_OPTION_T& opt) {
    std::vector<GaveWay> gave_way;
    if (ppd == nullptr)
        return gave_way;

    std::vector<Choice> choices;
    for (const KD_PPD_OPT_LIST& row : option_list) {
        if (const PpdOption o = ppdOptionFor(ppd, row); o.option != nullptr) {
            std::string chosen = keywordOf(row, opt);
            const bool marks_as_chosen =
                o.option->ui != PPD_UI_PICKMANY && ppdFindChoice(o.option, chosen.c_str());
            choices.push_back({&row, o.name, std::move(chosen), marks_as_chosen});
        }
    }

    // Most jobs meet no constraint: nothing can give way, and the PPD keeps its marks.
    if (!mayMeetConstraint(ppd, choices))
        return gave_way;

    // libcups reads an option that the list leaves out from the PPD's marks, so a choice that
    // already is the PPD's marked choice needs no place in the list; each one listed costs a
    // look-up in every constraint of every pass. The page size always goes in: libcups judges
    // it by rules of its own.
    Options job;
    for (const Choice& c : choices) {
        if (c.marks_as_chosen && std::strcmp(c.ppd_option, "PageSize") != 0 &&
            ppdIsMarked(ppd, c.ppd_option, c.chosen.c_str()))
            continue;
        job.count = cupsAddOption(c.ppd_option, c.chosen.c_str(), job.count, &job.list);
    }

    // libcups tests the constraints on these choices and applies the resolvers of those that
    // hold until none holds; it returns the choices with the changes. It leaves Collate out
    // of what it returns (it counts on the filters to collate), so collation is asked about
    // below, against the resolved choices.
    if (cupsResolveConflicts(ppd, nullptr, nullptr, &job.count, &job.list) == 0)
        return gave_way;
    // The PPD is marked with the resolved choices in one call: ppdMarkOption would count the
    // conflicts of the whole PPD anew for every option, which cost a constrained job more than
    // the resolution itself. The list holds PPD option names only (the job's choices that
    // differ from the marks and what the resolvers set), none of the IPP names that
    // cupsMarkOptions maps to others, so each is marked as it stands.
    cupsMarkOptions(ppd, job.count, job.list);
    for (const Choice& c : choices) {
        std::string now = c.chosen;
        if (std::string_view(c.ppd_option) == kCollate) {
            // Collate gives way when its choice conflicts with the resolved choices (a staple)
            // and its other choice does not. (Both are counted, because a record's choice that
            // the PPD does not offer, the device's 2-up, leaves the PPD's default marked.)
            const std::string other = c.chosen == "True" ? "False" : "True";
            if (const int with_chosen = conflictsWith(ppd, c.ppd_option, c.chosen);
                with_chosen > 0 && with_chosen > conflictsWith(ppd, c.ppd_option, other))
                now = other;
            if (!ppdIsMarked(ppd, c.ppd_option, now.c_str()))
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
