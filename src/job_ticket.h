// The XML print job ticket that follows the PJL header.
#pragma once

#include <string>

#include "options.h"

// Builds the ticket for `opt` into `pwg` (replacing what it held). A centre-stapled booklet
// loses its staple and every other stapled job is collated, in the record itself. Reads
// Dire_Flag for the staple and punch positions of 2-up jobs. Returns nonzero: the ticket is
// to be written.
int kdMakePWG(std::string& pwg, LPKD_OPTION_T opt);
