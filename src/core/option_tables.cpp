// SPDX-License-Identifier: Apache-2.0
// The mutable globals of the run. The tables and the defaults are constexpr in options.h.
#include "options.h"

KD_OPTION_T printOption{};
int Dire_Flag = 0;
