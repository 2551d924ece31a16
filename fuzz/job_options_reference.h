// SPDX-License-Identifier: Apache-2.0
// The job's options read the slow way, as gathering first read them: every word through
// cupsParseOptions on its own, and a name taken only when cupsGetOption does not find it among
// those taken, in an array that cupsAddOption keeps. kd::parseJobOptions must give the same
// options in the same order; fuzzing compares the two.
#pragma once

#include <cups/cups.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/job_options.h"

namespace kdfuzz {

// A libcups option array, freed by its owner.
class CupsOptions {
  public:
    CupsOptions() = default;
    CupsOptions(const CupsOptions&) = delete;
    CupsOptions& operator=(const CupsOptions&) = delete;
    ~CupsOptions() { cupsFreeOptions(count_, options_); }

    void parse(const std::string& text) {
        count_ = cupsParseOptions(text.c_str(), count_, &options_);
    }
    void add(const char* name, const char* value) {
        count_ = cupsAddOption(name, value, count_, &options_);
    }
    const char* get(const char* name) const { return cupsGetOption(name, count_, options_); }
    const cups_option_t* begin() const { return options_; }
    const cups_option_t* end() const { return options_ + count_; }

    std::vector<kd::JobOption> copy() const {
        std::vector<kd::JobOption> out;
        for (const cups_option_t& o : *this) out.push_back({o.name, o.value});
        return out;
    }

  private:
    int count_ = 0;
    cups_option_t* options_ = nullptr;
};

inline std::vector<kd::JobOption> referenceJobOptions(std::string_view text) {
    CupsOptions options;
    std::size_t first = 0;
    while (first < text.size() &&
           std::string_view(" \t\n\v\f\r").find(text[first]) != std::string_view::npos)
        ++first;
    if (first < text.size() && text[first] == '{') {
        options.parse(std::string(text));
        return options.copy();
    }
    for (std::string_view word : kd::optionWords(text)) {
        CupsOptions one;
        one.parse(std::string(word));
        for (const cups_option_t& o : one) {
            if (options.get(o.name) == nullptr)
                options.add(o.name, o.value);
        }
    }
    return options.copy();
}

}  // namespace kdfuzz
