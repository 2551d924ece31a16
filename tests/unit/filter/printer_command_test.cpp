// SPDX-License-Identifier: Apache-2.0
// Printer commands: which jobs are command files, and the answer to each command; and that
// the filter answers a command file without writing anything for the device.
#include "filter/printer_command.h"

#include <gtest/gtest.h>

#include <string>

#include "run_program.h"

namespace {

TEST(PrinterCommand, CommandFilesAreRecognisedByTheirType) {
    EXPECT_TRUE(kd::isPrinterCommandJob("application/vnd.cups-command"));
    for (const char* other :
         {"application/vnd.cups-pdf", "application/vnd.cups-command2", "application/pdf", ""}) {
        EXPECT_FALSE(kd::isPrinterCommandJob(other)) << other;
    }
    EXPECT_FALSE(kd::isPrinterCommandJob(nullptr));
}

TEST(PrinterCommand, EachCommandIsAnswered) {
    const struct {
        const char* file;
        const char* answer;
    } cases[] = {
        {"#CUPS-COMMAND\nAutoConfigure\n",
         "INFO: AutoConfigure: the printer cannot report its settings; the queue's default "
         "options stay as they are\n"},
        {"#CUPS-COMMAND\r\n# a comment\r\n\r\n  Clean all \r\nPrintSelfTestPage",
         "INFO: Clean: the printer takes no such command\n"
         "INFO: PrintSelfTestPage: the printer takes no such command\n"},
        {"#CUPS-COMMAND\nBad\x1b[2Jname\n",
         "INFO: Bad[2Jname: the printer takes no such command\n"},
        {"#CUPS-COMMAND\n", "INFO: No printer command in the command file\n"},
        {"", "INFO: No printer command in the command file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(kd::answerPrinterCommands(c.file), c.answer);
    }
}

// Run as cupsd runs it for the web interface's command: the job completes, the device gets
// nothing, and the answer is the state message.
TEST(PrinterCommand, TheFilterAnswersWithoutOutput) {
    kdtest::RunOptions o;
    o.program = kdtest::binaryPath("kdlinuxprint");
    o.argv = {"kdlinuxprint", "1", "root", "Set Default Options", "1", ""};
    o.env = {{"CONTENT_TYPE", "application/vnd.cups-command"}, {"PPD", KD_PPD}};
    o.input = "#CUPS-COMMAND\nAutoConfigure\n";
    const kdtest::RunResult r = kdtest::runProgram(o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("\nINFO: AutoConfigure: the printer cannot report its settings"),
              std::string::npos)
        << r.err;
}

}  // namespace
