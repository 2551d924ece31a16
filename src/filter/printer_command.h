// SPDX-License-Identifier: Apache-2.0
// Printer commands: a job of type application/vnd.cups-command, which the scheduler sends
// when someone asks the queue to do something other than print. The CUPS web interface
// offers "Query Printer for Default Options" (AutoConfigure) for every queue that takes
// PostScript, whatever the PPD's *cupsCommands says, so the PPD routes command files to the
// filter, which answers them instead of letting the job fail.
//
// The device takes no command: the filter sends it nothing and says so in the job's state
// message, and the job completes.
#pragma once

#include <string>
#include <string_view>

#include "core/content_types.h"

namespace kd {

// The command file of the job: the file argument when there is one, else standard input;
// at most its first 64 KiB. Throws kd::JobError when it cannot be read.
std::string readCommandFile(int argc, const char* const* argv);

// The messages for the scheduler, one "INFO: " line per command of `command_file` (a
// "#CUPS-COMMAND" file: one command per line, comments and blank lines skipped), in order.
// A file without a command gives one line that says so.
std::string answerPrinterCommands(std::string_view command_file);

}  // namespace kd
