// The PJL job header that opens every job.
#pragma once

#include <string>

#include "options.h"

// Builds the header for `opt` into `pjl` (replacing what it held). Before it writes, it
// settles the settings that depend on each other, in the record itself: sample jobs and
// stapled 2-up/4-up jobs are collated, booklets are long-edge duplex. Returns 0.
int kdMakePJL(std::string& pjl, LPKD_OPTION_T opt);
