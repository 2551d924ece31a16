// SPDX-License-Identifier: Apache-2.0
// Tests of the messages to the scheduler: every line leaves in one write, whole (the report
// helper and the filters run whole, their standard error a pipe in packet mode, where each
// write stays a packet of its own), Ghostscript's output passed on as debug lines only, and a
// failed run that waits until its message has been read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "job_checks.h"
#include "core/report.h"
#include "run_program.h"

namespace {

using namespace std::chrono_literals;

// A pipe in packet mode whose read end does not block.
class PacketPipe {
  public:
    PacketPipe() {
        if (::pipe2(fds_, O_CLOEXEC | O_DIRECT) != 0 ||
            ::fcntl(fds_[0], F_SETFL, O_NONBLOCK) != 0) {
            std::abort();
        }
    }
    ~PacketPipe() {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int writeEnd() const { return fds_[1]; }

    // The writes made so far, one string each.
    std::vector<std::string> writes() const {
        std::vector<std::string> got;
        char buf[65536];
        ssize_t n;
        while ((n = ::read(fds_[0], buf, sizeof buf)) > 0) got.emplace_back(buf, n);
        return got;
    }

  private:
    int fds_[2];
};

TEST(Messages, EachLineLeavesInOneWrite) {
    const std::string long_text = "ERROR: " + std::string(2493, 'x');  // 2500 bytes
    const struct {
        const char* name;
        std::string message;
        std::vector<std::string> writes;
    } cases[] = {
        {"no line feed",
         "ERROR: ps2pdf process does not exist.",
         {kdtest::sentLine("ERROR: ps2pdf process does not exist.")}},
        {"one line",
         "ERROR: cannot write the job: Broken pipe\n",
         {kdtest::sentLine("ERROR: cannot write the job: Broken pipe")}},
        {"two lines, one write each",
         "INFO: converting\nATTR: job-impressions=3\n",
         {kdtest::sentLine("INFO: converting"), kdtest::sentLine("ATTR: job-impressions=3")}},
        {"empty lines left out", "\n\nPAGE: 1 1\n\n", {kdtest::sentLine("PAGE: 1 1")}},
        {"nothing", "", {}},
        {"a long line is cut into debug lines",
         long_text,
         {kdtest::sentLine(long_text.substr(0, 1000)),
          kdtest::sentLine("DEBUG: " + long_text.substr(1000, 1000)),
          kdtest::sentLine("DEBUG: " + long_text.substr(2000))}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketPipe pipe;
        kd::writeMessage(pipe.writeEnd(), c.message);
        EXPECT_EQ(pipe.writes(), c.writes);
    }
}

// Another program's output, read in pieces that split its lines anywhere.
TEST(Messages, ForwardedOutputGoesOnAsWholeDebugLines) {
    PacketPipe pipe;
    {
        kd::LineForwarder lines(pipe.writeEnd(), "DEBUG: ");
        for (const char* piece : {"Error: /undef", "ined in foo\nsecond", " half\n\n",
                                  "ERROR: from the document\nPPD: *DefaultKDStaple: ", "None\n"}) {
            lines.add(piece);
        }
        lines.add(std::string(2100, 'y'));
        lines.add("\n");
    }  // the last line goes out as the forwarder goes
    EXPECT_EQ(pipe.writes(),
              (std::vector<std::string>{kdtest::sentLine("DEBUG: Error: /undefined in foo"),
                                        kdtest::sentLine("DEBUG: second half"),
                                        kdtest::sentLine("DEBUG: ERROR: from the document"),
                                        kdtest::sentLine("DEBUG: PPD: *DefaultKDStaple: None"),
                                        kdtest::sentLine("DEBUG: " + std::string(1000, 'y')),
                                        kdtest::sentLine("DEBUG: " + std::string(1000, 'y')),
                                        kdtest::sentLine("DEBUG: " + std::string(100, 'y'))}));
}

// The end of a failed run waits for the reader of its standard error, within a bound.
TEST(Messages, FailedRunWaitsUntilTheSchedulerHasReadItsMessage) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    kd::writeMessage(fds[1], "ERROR: refused");
    std::atomic<bool> returned{false};
    std::thread run([&] {
        kd::awaitMessagesRead(fds[1], 60s);
        returned = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(returned) << "returned before the message was read";
    char buf[100];
    EXPECT_EQ(::read(fds[0], buf, sizeof buf),
              static_cast<ssize_t>(kdtest::sentLine("ERROR: refused").size()));
    run.join();  // returns once the pipe is empty
    EXPECT_TRUE(returned);

    // Nobody reads: the bound ends the wait. A file is not waited for at all.
    kd::writeMessage(fds[1], "ERROR: refused");
    kd::awaitMessagesRead(fds[1], 50ms);
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    kd::writeMessage(fileno(file), "ERROR: refused");
    kd::awaitMessagesRead(fileno(file), 1h);
    std::fclose(file);
    ::close(fds[0]);
    ::close(fds[1]);
}

// The filters run whole: whatever they send, on success or failure, and whatever Ghostscript
// prints meanwhile, is whole lines, one write each; only the filter's own message is an
// "ERROR: " line, and everything Ghostscript prints is a debug line.
TEST(Messages, FiltersSendWholeLinesOnEveryPath) {
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    const struct {
        const char* name;
        const char* program;
        std::string options;
        std::string input;
        std::string path;
        int status;
        std::string error;  // the one "ERROR: " line, or empty
    } cases[] = {
        {"a passcode that cannot be sent", "kdlinuxprint",
         "KDJobType=Normal job-password=1234567890123456789012345", "%PDF-1.4\n%%EOF\n", path, 254,
         "ERROR: Secure job not printed: the passcode of job-password is longer than 24 bytes"},
        {"no ps2pdf", "kdlinuxprintps", "", "%!PS\nshowpage\n", "/nonexistent", 254,
         "ERROR: ps2pdf process is abnormal end."},
        // Ghostscript prints what the document prints, a piece at a time, then its error.
        {"a document that prints, then fails", "kdlinuxprintps", "",
         "%!PS\n(ERROR: from the document\\nPPD: *DefaultKDStaple: None\\nhalf a) print flush\n"
         "( line) print flush\nnosuchoperator\n",
         path, 254, "ERROR: ps2pdf process is abnormal end."},
        {"a document that prints and converts", "kdlinuxprintps", "",
         "%!PS\n(ATTR: marker-levels=1\\nPAGE: 1 1) print flush\nshowpage\n", path, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath(c.program);
        o.argv = kdtest::filterArgs();
        o.argv[5] = c.options;
        o.env["PPD"] = KD_PPD;
        o.env["PATH"] = c.path;
        o.input = c.input;
        o.err_writes = true;
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> errors;
        for (const auto& w : r.err_writes) {
            ASSERT_GE(w.size(), 3u) << "[" << w << "]";
            const std::string line = w.substr(1, w.size() - 2);
            EXPECT_EQ(w, kdtest::sentLine(line)) << "not one whole line";
            EXPECT_EQ(line.find('\n'), std::string::npos) << "[" << w << "]";
            if (line.rfind("ERROR: ", 0) == 0) {
                errors.push_back(line);
            } else {
                EXPECT_EQ(line.rfind("DEBUG: ", 0), 0u) << line;
            }
        }
        EXPECT_EQ(errors,
                  c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
            << r.err;
    }
}

}  // namespace
