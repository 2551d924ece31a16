// SPDX-License-Identifier: Apache-2.0
#include "core/job_options.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace kd {
namespace {

bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// libcups folds only A to Z, and compares the bytes as plain chars: signed on x86, unsigned
// on arm64, armhf, ppc64el and s390x, so a byte above 127 sorts first on the former and last
// on the latter. The order must be that of the libcups the filter runs with, which looks
// names up in the array by halving it (cupsGetOption, cupsMarkOptions).
int foldChar(char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

// A name's key for "the same name in any letter case".
std::string foldedName(std::string_view name) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(foldChar(c));
    return key;
}

// Scans the value that starts at `p` up to the white space that ends it, as cupsParseOptions
// reads it: quotes go and a backslash escapes one character inside and outside them; a
// collection in braces keeps its braces and may hold white space; a comma joins values.
// Appends the value so read to `out` unless it is null; returns the position after it.
std::size_t scanValue(std::string_view s, std::size_t p, std::string* out) {
    const std::size_t n = s.size();
    auto take = [&](std::size_t at) {
        if (out != nullptr)
            *out += s[at];
    };
    while (p < n && !isCSpace(s[p])) {
        if (s[p] == ',') {
            take(p++);
        } else if (s[p] == '\'' || s[p] == '"') {
            const char quote = s[p++];
            while (p < n && s[p] != quote) {
                if (s[p] == '\\' && p + 1 < n)
                    ++p;
                take(p++);
            }
            if (p < n)
                ++p;
        } else if (s[p] == '{') {
            for (int depth = 0; p < n; ++p) {
                if (s[p] == '{') {
                    ++depth;
                } else if (s[p] == '}') {
                    if (--depth == 0) {
                        take(p++);
                        break;
                    }
                } else if (s[p] == '\\' && p + 1 < n) {
                    ++p;
                }
                take(p);
            }
        } else {
            while (p < n && !isCSpace(s[p])) {
                if (s[p] == '\\' && p + 1 < n)
                    ++p;
                take(p++);
            }
        }
    }
    return p;
}

}  // namespace

int compareOptionNames(std::string_view a, std::string_view b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < common; ++i) {
        const int ca = foldChar(a[i]);
        const int cb = foldChar(b[i]);
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

std::vector<std::string_view> optionWords(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    const std::size_t n = s.size();
    auto skipSpace = [&] {
        while (i < n && isCSpace(s[i])) ++i;
    };
    skipSpace();
    while (i < n) {
        const std::size_t start = i;
        while (i < n && !isCSpace(s[i]) && s[i] != '=') ++i;
        if (i == start)
            break;  // an empty name ends the list, as libcups has it
        std::size_t after_name = i;
        while (after_name < n && isCSpace(s[after_name])) ++after_name;
        if (after_name < n && s[after_name] == '=') {
            i = scanValue(s, after_name + 1, nullptr);
        } else {
            i = after_name;
        }
        words.push_back(s.substr(start, i - start));
        skipSpace();
    }
    return words;
}

// cupsParseOptions, step for step, but building each value as it goes instead of moving the
// rest of the text left for every quote and backslash it removes.
std::vector<JobOption> parseOptionText(std::string_view s) {
    s = s.substr(0, s.find('\0'));  // a C string ends at its first NUL
    std::vector<JobOption> found;
    // Where each name is in `found`, by its folded spelling; made only for a long list, as a
    // word of a cupsd argument holds one option.
    std::unordered_map<std::string, std::size_t> where;
    constexpr std::size_t kShortList = 8;
    auto add = [&](std::string_view name, std::string value) {
        if (name.empty())
            return;  // libcups adds no option without a name
        std::size_t at = found.size();
        if (found.size() < kShortList && where.empty()) {
            for (std::size_t i = 0; i < found.size(); ++i) {
                if (compareOptionNames(found[i].name, name) == 0) {
                    at = i;
                    break;
                }
            }
        } else {
            if (where.empty()) {
                for (std::size_t i = 0; i < found.size(); ++i)
                    where.emplace(foldedName(found[i].name), i);
            }
            at = where.try_emplace(foldedName(name), found.size()).first->second;
        }
        if (at == found.size()) {
            found.push_back({std::string(name), std::move(value)});
        } else {
            found[at].value = std::move(value);  // the last value, under the first spelling
        }
    };

    // A whole list in braces is read without them.
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}')
        s = s.substr(1, s.size() - 2);

    const std::size_t n = s.size();
    std::size_t p = 0;
    while (p < n && isCSpace(s[p])) ++p;
    while (p < n) {
        const std::size_t name_start = p;
        while (p < n && !isCSpace(s[p]) && s[p] != '=') ++p;
        if (p == name_start)
            break;
        const std::string_view name = s.substr(name_start, p - name_start);
        while (p < n && isCSpace(s[p])) ++p;
        if (p >= n || s[p] != '=') {
            // A Boolean word; "noname" says false.
            if (name.size() >= 2 && foldChar(name[0]) == 'n' && foldChar(name[1]) == 'o') {
                add(name.substr(2), "false");
            } else {
                add(name, "true");
            }
            continue;
        }
        ++p;  // the '='

        std::string value;
        p = scanValue(s, p, &value);
        while (p < n && isCSpace(s[p])) ++p;
        add(name, std::move(value));
    }
    return found;
}

std::vector<JobOption> parseJobOptions(std::string_view text) {
    std::vector<JobOption> options;
    const std::size_t first = text.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string_view::npos && text[first] == '{') {
        options = parseOptionText(text);
    } else {
        // One word at a time, each as libcups reads it; the first value of a name wins.
        const std::vector<std::string_view> words = optionWords(text);
        options.reserve(words.size());
        std::unordered_set<std::string> seen;
        seen.reserve(words.size());
        for (std::string_view word : words) {
            for (JobOption& o : parseOptionText(word)) {
                if (seen.insert(foldedName(o.name)).second)
                    options.push_back(std::move(o));
            }
        }
    }
    // Sorted by reference, so each option's strings move once.
    std::vector<JobOption*> order;
    order.reserve(options.size());
    for (JobOption& o : options) order.push_back(&o);
    std::sort(order.begin(), order.end(), [](const JobOption* a, const JobOption* b) {
        return compareOptionNames(a->name, b->name) < 0;
    });
    std::vector<JobOption> sorted;
    sorted.reserve(order.size());
    for (JobOption* o : order) sorted.push_back(std::move(*o));
    return sorted;
}

}  // namespace kd
