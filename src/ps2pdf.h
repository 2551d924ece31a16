// SPDX-License-Identifier: Apache-2.0
// The PostScript front end of kdlinuxprintps: Ghostscript's ps2pdf turns the job's PostScript
// into the PDF document of the job.
#pragma once

#include "options.h"
#include "pipeline.h"

// The argument vector of the converter. Slots 2 to 4 are filled for the one call and restored
// afterwards:
//
//   ps2pdf -dQUIET -r<resolution> <input: "-" for standard input, or the document's path>
//          <output: the temporary PDF file>
extern const char* argPS2PDF[6];

// Results of kdExecFilter.
inline constexpr int kExecDone = 0;          // the program ran and ended with status 0
inline constexpr int kExecNoChild = -1;      // no child process could be created
inline constexpr int kExecAbnormalEnd = -2;  // it could not be started, failed or was killed

// Runs the program named by arg[0], looked up on PATH, with the null-terminated vector `arg`,
// and waits until it has ended. The child shares the filter's standard input and standard
// error; its standard output goes to standard error, so nothing it prints can reach the job
// stream. `pass_fd`, when not -1, is the one descriptor of the filter's own that the child
// inherits (it may be close-on-exec in the filter). The child is sent SIGTERM when the filter
// dies, so a filter killed on its own never leaves the converter running.
//
// Writes no message: the caller reports the result.
int kdExecFilter(const char* const arg[], int pass_fd = -1);

namespace kd {

// Converts the PostScript document (the file named by the seventh filter argument, else
// standard input) into a temporary PDF file at `opt.resolution` and returns it, rewound.
// Failures: "ERROR: ps2pdf process does not exist." when no child can be created, "ERROR:
// ps2pdf process is abnormal end." when ps2pdf cannot be started, fails or is killed, and
// those of createTempFile.
Document acquirePostScriptDocument(int argc, const char* const* argv, const KD_OPTION_T& opt);

}  // namespace kd
