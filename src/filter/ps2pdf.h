// SPDX-License-Identifier: Apache-2.0
// The PostScript front end of kdlinuxprintps: Ghostscript's ps2pdf turns the job's PostScript
// into the PDF document of the job.
#pragma once

#include <initializer_list>

#include "core/options.h"
#include "filter/pipeline.h"

// The argument vector of the converter. Slots 2 to 4 are filled for the one call and restored
// afterwards:
//
//   ps2pdf -dQUIET -r<resolution> <input: the document's path, or /dev/fd/N of standard
//          input or of its spooled copy> <output: /dev/fd/N of the temporary PDF file>
extern const char* argPS2PDF[6];

// Results of kdExecFilter.
inline constexpr int kExecDone = 0;          // the program ran and ended with status 0
inline constexpr int kExecNoChild = -1;      // no child process could be created
inline constexpr int kExecAbnormalEnd = -2;  // it could not be started, failed or was killed
inline constexpr int kExecCancelled = -3;    // the filter received SIGTERM (see CancelOnTerm)

// Runs the program named by arg[0], looked up on PATH, with the null-terminated vector `arg`,
// and waits until it has ended. The child shares the filter's standard input; its standard
// output and standard error go into a pipe that the filter reads while it waits and passes on
// to standard error as whole "DEBUG: " lines (report.h), so nothing it prints can reach the
// job stream, break into another program's line or speak for the filter. `pass_fds` are the
// descriptors of the filter's own that the child inherits (they may be close-on-exec in the
// filter). `envp`, when not null, is the child's environment, else it gets the filter's. The
// child is sent SIGTERM when the filter dies, so a filter killed on its own never leaves the
// converter running.
//
// While a CancelOnTerm is in place, a SIGTERM to the filter is passed on to the child, which
// is then waited for (and killed after a few seconds should it not end), and the result is
// kExecCancelled; no child is started once SIGTERM has arrived. kExecNoChild also stands for
// a pipe for the child's output that cannot be made.
//
// Writes no message: the caller reports the result.
int kdExecFilter(const char* const arg[], std::initializer_list<int> pass_fds = {},
                 const char* const* envp = nullptr);

// Holds SIGTERM back for its lifetime, so that the filter can end the converter and clean up
// before it ends as cancelled (cupsd cancels a job with SIGTERM). kdExecFilter takes a
// SIGTERM that arrives meanwhile.
class CancelOnTerm {
  public:
    CancelOnTerm();
    ~CancelOnTerm() { end(); }
    CancelOnTerm(const CancelOnTerm&) = delete;
    CancelOnTerm& operator=(const CancelOnTerm&) = delete;

    // Lets SIGTERM through again (once). When one came while it was held back, the process
    // ends here, as SIGTERM would have ended it: the scheduler sees a cancelled filter. So
    // whatever must be cleaned up goes before this.
    void end();

  private:
    bool active_ = false;
};

namespace kd {

// Converts the PostScript document (the file named by the seventh filter argument, else
// standard input) into a temporary PDF file at `opt.resolution` and returns it, rewound.
//
// The converter always reads a file: Ghostscript reads its standard input one byte per read,
// so a document on a pipe (or any standard input that is not a regular file at its start) is
// spooled into an unnamed temporary file first and handed over as /dev/fd/N. It runs with
// TMPDIR set to a private scratch directory (scratch_dir.h), which is removed with
// everything in it before this returns or throws. SIGTERM during the conversion ends the
// converter, removes the directory and ends the process as cancelled (it does not return).
//
// Failures: "ERROR: ps2pdf process does not exist." when no child can be created, "ERROR:
// ps2pdf process is abnormal end." when ps2pdf cannot be started, fails or is killed, those
// of createTempFile and spoolAll, and that of a scratch directory that cannot be made.
Document acquirePostScriptDocument(int argc, const char* const* argv, const KD_OPTION_T& opt);

}  // namespace kd
