// SPDX-License-Identifier: Apache-2.0
// The project's backend on a secure-print queue and on the normal queue: what it does with a
// job from what the scheduler gives it, how it finds the printer's real URI and backend, and
// what the real backend gets.
#include "backend/secure_backend.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "job_checks.h"
#include "run_program.h"
#include "scratch_files.h"
#include "commands/secure_queue_setup.h"

namespace {

constexpr char kUri[] = "kdsecure:/socket://printer:9100";
constexpr char kType[] = "application/vnd.kd-pdf";

TEST(SecureBackend, WhatHappensToAJob) {
    using kd::SecureStep;
    const struct {
        const char* name;
        const char* device_uri;
        const char* auth_info_required;
        const char* pin;
        const char* final_type;
        SecureStep step;
    } cases[] = {
        {"the PIN given", kUri, "password", "4711", kType, SecureStep::Forward},
        {"no answer yet", kUri, "password", nullptr, kType, SecureStep::AskForPin},
        {"an empty answer", kUri, "password", "", kType, SecureStep::AskForPin},
        {"25 digits", kUri, "password", "1234567890123456789012345", kType, SecureStep::AskForPin},
        {"not digits", kUri, "password", "12a4", kType, SecureStep::AskForPin},
        {"the queue does not ask yet", kUri, nullptr, "4711", kType, SecureStep::AskForPin},
        {"the queue asks for a login", kUri, "username,password", "4711", kType,
         SecureStep::AskForPin},
        {"raw data, with a PIN", kUri, "password", "4711", "application/octet-stream",
         SecureStep::NotPrepared},
        {"raw data, without", kUri, "password", nullptr, "application/octet-stream",
         SecureStep::NotPrepared},
        {"no final type", kUri, "password", "4711", nullptr, SecureStep::NotPrepared},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kd::secureStep(c.device_uri, c.auth_info_required, c.pin, c.final_type), c.step);
    }
}

// cupsd gives the backend the job's language in LANG: "de.UTF-8" for "de", "de_DE.UTF-8" for
// "de-de", "zh_CN.UTF-8" for "zh-cn", "C" for what it cannot read.
TEST(SecureBackend, WaitMessageInTheJobsLanguage) {
    const std::string english = "Waiting for the secure-print PIN (1 to 24 digits)";
    const struct {
        const char* lang;
        std::string starts;
    } cases[] = {
        {nullptr, english},
        {"C", english},
        {"en.UTF-8", english},
        {"de.UTF-8", "Wartet auf die PIN"},
        {"de_AT.UTF-8", "Wartet auf die PIN"},
        {"fr_FR.UTF-8", "En attente du code PIN"},
        {"es.UTF-8", "Esperando el PIN"},
        {"it_IT.UTF-8", "In attesa del PIN"},
        {"ja.UTF-8", "セキュリティ印刷の PIN"},
        {"zh_CN.UTF-8", "正在等待安全打印 PIN"},
        {"zh_TW.UTF-8", english},
        {"del.UTF-8", english},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang != nullptr ? c.lang : "(unset)");
        EXPECT_TRUE(kd::pinWaitMessage(c.lang).starts_with(c.starts)) << kd::pinWaitMessage(c.lang);
    }
}

TEST(SecureBackend, TheRealUriInsideTheQueuesUri) {
    const struct {
        const char* wrapped;
        const char* real;  // null: refused
    } cases[] = {
        {"kdsecure:/socket://printer:9100", "socket://printer:9100"},
        {"kdsecure:/ipps://printer.local:631/ipp/print", "ipps://printer.local:631/ipp/print"},
        {"kdsecure:/lpd://host/queue?format=l", "lpd://host/queue?format=l"},
        {"kdsecure:/usb://Maker/Model?serial=1", "usb://Maker/Model?serial=1"},
        {"kdsecure:/x-test+a.b-c:/path", "x-test+a.b-c:/path"},
        {"kdsecure:socket://printer:9100", nullptr},
        {"kdsecure:/", nullptr},
        {"kdsecure:/socket", nullptr},
        {"kdsecure:/:9100", nullptr},
        {"kdsecure:/9p://host", nullptr},
        {"kdsecure:/../../bin/sh:x", nullptr},
        {"kdsecure:/a/b:x", nullptr},
        {"kdsecure:/kdsecure:/socket://printer", nullptr},
        {"socket://printer:9100", nullptr},
        {"kdlinuxprint:/socket://printer:9100", "socket://printer:9100"},
        {"kdlinuxprint:/kdcapture:/office", "kdcapture:/office"},
        {"kdlinuxprint:socket://printer:9100", nullptr},
        {"kdlinuxprint:/", nullptr},
        {"kdlinuxprint:/kdlinuxprint:/socket://printer", nullptr},
        {"kdlinuxprint:/kdsecure:/socket://printer", nullptr},
        {"kdsecure:/kdlinuxprint:/socket://printer", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wrapped);
        const auto real = kd::unwrapDeviceUri(c.wrapped);
        ASSERT_EQ(real.has_value(), c.real != nullptr);
        if (real) {
            EXPECT_EQ(*real, c.real);
        }
    }
    EXPECT_EQ(kd::uriScheme("ipps://printer:631/ipp/print"), "ipps");
}

// The secure queue made from a queue prints to that queue's printer: its URI wraps the
// printer's, also when the queue itself is behind the normal queue's backend.
TEST(SecureBackend, TheSecureQueuesUri) {
    const struct {
        const char* queue_uri;
        const char* secure_uri;  // null: refused
    } cases[] = {
        {"socket://printer:9100", "kdsecure:/socket://printer:9100"},
        {"kdlinuxprint:/socket://printer:9100", "kdsecure:/socket://printer:9100"},
        {"kdlinuxprint:/ipp://printer/ipp/print", "kdsecure:/ipp://printer/ipp/print"},
        {"kdsecure:/socket://printer:9100", nullptr},
        {"kdlinuxprint:/", nullptr},
        {"ipp://joe:secret@printer/ipp/print", nullptr},
        {"kdlinuxprint:/ipp://joe:secret@printer/ipp/print", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue_uri);
        if (c.secure_uri != nullptr) {
            EXPECT_EQ(kd::secureDeviceUri(c.queue_uri), c.secure_uri);
        } else {
            EXPECT_THROW(kd::secureDeviceUri(c.queue_uri), kd::SetupFailure);
        }
    }
}

TEST(SecureBackend, WhatTheRealBackendGets) {
    EXPECT_EQ(kd::sanitizedUri("ipp://printer:631/ipp/print"), "ipp://printer:631/ipp/print");
    EXPECT_EQ(kd::sanitizedUri("ipp://joe:secret@printer:631/ipp/print"),
              "ipp://printer:631/ipp/print");
    EXPECT_EQ(kd::sanitizedUri("smb://joe:secret@server/queue"), "smb://server/queue");

    const std::vector<std::string> env = {
        "PATH=/usr/bin", "AUTH_PASSWORD=4711", "AUTH_INFO_REQUIRED=password",
        "AUTH_USERNAME=joe", "DEVICE_URI=kdsecure:/socket://p", "PRINTER=office-secure"};
    EXPECT_EQ(kd::realBackendEnvironment(env, "socket://p"),
              (std::vector<std::string>{"PATH=/usr/bin", "PRINTER=office-secure",
                                        "DEVICE_URI=socket://p"}));
}

TEST(SecureBackend, AsWhomTheRealBackendRuns) {
    EXPECT_TRUE(kd::runsAsRoot(0700));
    EXPECT_TRUE(kd::runsAsRoot(0744));
    EXPECT_FALSE(kd::runsAsRoot(0755));
    EXPECT_FALSE(kd::runsAsRoot(0701));

    const kd::SchedulerAccount stock = kd::schedulerAccount("# none named\nLogFileGroup adm\n");
    EXPECT_EQ(stock.user, "lp");
    EXPECT_EQ(stock.group, "lp");
    const kd::SchedulerAccount own =
        kd::schedulerAccount("SystemGroup lpadmin\n  User   cupsd \t\nGroup printers\n");
    EXPECT_EQ(own.user, "cupsd");
    EXPECT_EQ(own.group, "printers");

    struct stat ok {};
    ok.st_mode = S_IFREG | 0755;
    EXPECT_FALSE(kd::unsafeProgram(ok));
    struct stat writable = ok;
    writable.st_mode = S_IFREG | 0775;
    EXPECT_TRUE(kd::unsafeProgram(writable));
    struct stat foreign = ok;
    foreign.st_uid = 1000;
    EXPECT_TRUE(kd::unsafeProgram(foreign));
    struct stat dir = ok;
    dir.st_mode = S_IFDIR | 0755;
    EXPECT_TRUE(kd::unsafeProgram(dir));
}

// The program as the scheduler runs it (each message line opens with a line feed of its own,
// as every message of this project does): device discovery lists nothing; a job without its PIN
// is held for authentication; raw data is cancelled; a URI without a printer stops the queue.
// None of these starts another backend or prints anything.
TEST(SecureBackend, TheProgram) {
    kdtest::RunOptions discovery;
    discovery.program = kdtest::binaryPath("kdsecure");
    discovery.argv = {"kdsecure"};
    const kdtest::RunResult listed = kdtest::runProgram(discovery);
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.out, "");

    const struct {
        const char* name;
        const char* device_uri;
        const char* final_type;
        int status;
        std::vector<std::string> lines;  // to the scheduler, one write each
    } cases[] = {
        {"no PIN", kUri, kType, 2,
         {"ATTR: auth-info-required=password",
          "WARNING: Waiting for the secure-print PIN (1 to 24 digits)"}},
        {"raw data", kUri, "application/octet-stream", 5,
         {"ERROR: Secure job not printed: a secure-print queue takes only documents that its "
          "driver prepares, no raw data"}},
        {"no printer inside", "kdsecure:/", kType, 4,
         {"ERROR: kdsecure: the device URI must be kdsecure:/ followed by the printer's URI"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath("kdsecure");
        o.argv = {c.device_uri, "7", "alice", "report", "1", "", "/dev/null"};
        o.env = {{"DEVICE_URI", c.device_uri},
                 {"AUTH_INFO_REQUIRED", "password"},
                 {"FINAL_CONTENT_TYPE", c.final_type},
                 {"CUPS_SERVERBIN", "/nonexistent"}};
        o.unset_env = {"AUTH_PASSWORD", "LANG"};
        o.err_writes = true;
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, c.status);
        std::vector<std::string> writes;
        for (const auto& line : c.lines) writes.push_back(kdtest::sentLine(line));
        EXPECT_EQ(r.err_writes, writes) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// The program on the normal queue (device URI kdlinuxprint:/fake:/office), in front of a real
// backend of the test's own that reports how it was started and copies its standard input to
// its output. A document for which the filter sent nothing is cancelled without starting the
// real backend; anything the filter sent reaches it whole, on the same descriptor; a printer
// command that the filter answered completes.
TEST(SecureBackend, TheProgramOnTheNormalQueue) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the backend runs only root-owned real backends";
    kdtest::TempDirectory bin("kdbackend");
    ASSERT_EQ(::mkdir((bin.path() + "/backend").c_str(), 0755), 0);
    const std::string fake = bin.path() + "/backend/fake";
    std::ofstream(fake)
        << "#!/bin/sh\n"
           "echo \"DEBUG: fake started: $DEVICE_URI ${AUTH_PASSWORD-no login}\" >&2\n"
           "exec cat\n";
    ASSERT_EQ(::chmod(fake.c_str(), 0700), 0);  // others may not run it: it runs as root

    // A job as the filter sends it: a PJL header first.
    const std::string job = "\x1b%-12345X@PJL JOB\r\n%PDF-1.7\n...\x1b%-12345X";
    const std::string refused =
        "\nERROR: Job not printed: the filter sent nothing for it; see the job's log for why\n";
    const std::string started = "DEBUG: fake started: fake:/office no login\n";
    const struct {
        const char* name;
        std::string input;
        const char* content_type;
        bool file_argument;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {"a document the filter refused", "", "application/pdf", false, 5, "", refused},
        {"a PostScript document the filter refused", "", "application/postscript", false, 5, "",
         refused},
        {"a printed document", job, "application/pdf", false, 0, job, started},
        {"a printer command", "", "application/vnd.cups-command", false, 0, "", ""},
        {"raw data, no filter: the file goes as it is", "", "application/vnd.cups-raw", true, 0, "",
         started},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath("kdsecure");
        o.argv = {"kdlinuxprint:/fake:/office", "7", "alice", "report", "1", ""};
        if (c.file_argument)
            o.argv.push_back("/dev/null");
        o.input = c.input;
        o.input_chunks = {1, 7};  // the first byte alone, then the rest in pieces
        o.env = {{"DEVICE_URI", "kdlinuxprint:/fake:/office"},
                 {"CONTENT_TYPE", c.content_type},
                 {"FINAL_CONTENT_TYPE", "application/vnd.kd-pdf"},
                 {"AUTH_PASSWORD", "printer-login"},
                 {"CUPS_SERVERBIN", bin.path()}};
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

}  // namespace
