// Gathering of the job's settings from the filter's arguments, the queue's PPD and the job's
// options.
#pragma once

#include "options.h"

// Fills `opt` for one job. argv holds the scheduler's filter arguments: 0 queue, 1 job id,
// 2 user, 3 title, 4 copies, 5 options, 6 the optional document file. Sets Dire_Flag.
// Returns 0.
int kdGetPrintOptions(int argc, const char* const* argv, LPKD_OPTION_T opt);
