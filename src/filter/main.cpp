// SPDX-License-Identifier: Apache-2.0
// Entry of kdlinuxprint (PDF in) and kdlinuxprintps (PostScript in, built with
// KD_POSTSCRIPT_FRONT_END): the road of one job. cupsd starts the filter once per job with
// its filter arguments; the printer-ready job goes to standard output.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "core/option_gather.h"
#include "core/options.h"
#include "filter/pipeline.h"
#include "filter/printer_command.h"
#include "core/report.h"
#include "core/secure_job.h"
#ifdef KD_POSTSCRIPT_FRONT_END
#include "filter/ps2pdf.h"
#endif

int main(int argc, char* argv[]) {
    std::setbuf(stderr, nullptr);
    // A printer connection that closes must surface as a failed write, not kill us silently.
    std::signal(SIGPIPE, SIG_IGN);

    const char* const* args = argv;
    try {
        // A command file (the web interface's "Query Printer for Default Options") is
        // answered in the job's state message; the device gets nothing.
        if (kd::isPrinterCommandJob(std::getenv("CONTENT_TYPE"))) {
            kd::reportMessage(kd::answerPrinterCommands(kd::readCommandFile(argc, args)));
            return 0;
        }
        printOption = printOptionDefault;
        kdGetPrintOptions(argc, args, &printOption);
#ifdef KD_POSTSCRIPT_FRONT_END
        kd::Document doc = kd::acquirePostScriptDocument(argc, args, printOption);
#else
        kd::Document doc = kd::acquirePdfDocument(argc, args, STDIN_FILENO);
#endif
        // Also the PDF that Ghostscript made: the header cannot announce 4 GiB or more.
        kd::checkDocumentSize(doc.size);
        printOption.size = static_cast<std::uint32_t>(doc.size);
        kd::writeJob(STDOUT_FILENO, &printOption, doc);
        // The job is complete: the backend sees its end now, while the spool and the PPD are
        // still being released.
        kd::endJobOutput(STDOUT_FILENO);
        return 0;
    } catch (const kd::PinRequired&) {
        // A secure-print queue's job without its PIN: nothing goes to the printer, and the
        // backend holds the job until its owner answers the prompt. The document is read to
        // its end so that the filters before this one finish as usual.
        kd::discardInput(STDIN_FILENO);
        return 0;
    } catch (const kd::JobError& e) {
        kd::reportFailure(e.what());
    } catch (const std::exception& e) {
        kd::reportFailure(std::string("ERROR: ") + e.what() + "\n");
    }
    // The scheduler has read the message by now (or the wait ran out): it shows it rather
    // than its own "Filter failed".
    return kd::kExitFailure;
}
