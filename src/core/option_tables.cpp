// SPDX-License-Identifier: Apache-2.0
// The mutable globals of the run, and the look-up of a choice row. The tables and the
// defaults are constexpr in options.h.
#include "core/options.h"

KD_OPTION_T printOption{};
int Dire_Flag = 0;

namespace kd {

const KD_PPD_OPT_CHOICE* deviceChoice(const KD_PPD_OPT_LIST& row, std::string_view choice) {
    if (row.mode != KD_MODE_CHOICE || row.ppd_options == nullptr)
        return nullptr;
    for (int i = 0; i < row.num_options; ++i) {
        if (choice == row.ppd_options[i].key)
            return &row.ppd_options[i];
    }
    return nullptr;
}

}  // namespace kd
