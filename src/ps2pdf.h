// The PostScript front end of kdlinuxprintps: Ghostscript's ps2pdf turns the job's PostScript
// into the PDF document of the job.
#pragma once

#include "options.h"
#include "pipeline.h"

namespace kd {

// Converts the PostScript document (the file named by the seventh filter argument, else
// standard input) into a temporary PDF file at `opt->resolution` and returns it.
Document acquirePostScriptDocument(int argc, const char* const* argv, const KD_OPTION_T& opt);

}  // namespace kd
