// SPDX-License-Identifier: Apache-2.0
// kdrelease's reading of the scheduler's job listings (which jobs are the user's and wait for
// their PIN, also as a restarted scheduler shows them), what a refused answer means, and the
// program's arguments.
#include "core/held_jobs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"

namespace {

struct ListedJob {
    int id;
    const char* user;  // null: withheld by the server
    ipp_jstate_t state;
    std::vector<const char*> reasons;
    const char* hold_until;  // null: none
    const char* title;       // null: withheld by the server
};

// A Get-Jobs response as the scheduler sends it: one job group per job, separated.
kd::IppMessage listing(const std::vector<ListedJob>& jobs) {
    kd::IppMessage response(ippNew());
    ippAddString(response.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset",
                 nullptr, "utf-8");
    for (const ListedJob& j : jobs) {
        ippAddSeparator(response.get());
        ippAddInteger(response.get(), IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", j.id);
        ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr,
                     "ipp://server/printers/office-secure");
        if (j.title) {
            ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr, j.title);
        }
        if (j.user) {
            ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name",
                         nullptr, j.user);
        }
        ippAddInteger(response.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", j.state);
        ippAddStrings(response.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons",
                      static_cast<int>(j.reasons.size()), nullptr, j.reasons.data());
        if (j.hold_until) {
            ippAddString(response.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr,
                         j.hold_until);
        }
    }
    return response;
}

TEST(HeldJobs, OnlyTheUsersOwnJobsAndWhetherTheyWaitForAPin) {
    const kd::IppMessage response = listing({
        {9, "alice", IPP_JSTATE_HELD, {"cups-held-for-authentication"}, "auth-info-required",
         "report.pdf"},
        {4, "alice", IPP_JSTATE_HELD, {"job-hold-until-specified"}, "auth-info-required",
         "after a restart"},
        {6, "bob", IPP_JSTATE_HELD, {"cups-held-for-authentication"}, "auth-info-required",
         "bob's"},
        {7, "alice", IPP_JSTATE_HELD, {"job-hold-until-specified"}, "indefinite", "held by hand"},
        {8, "alice", IPP_JSTATE_PROCESSING, {"job-printing"}, nullptr, "printing"},
        {5, "alice", IPP_JSTATE_HELD, {"none", "cups-held-for-authentication"}, nullptr,
         "title\x1b[2Jwith\ncontrol bytes"},
        {10, "Alice", IPP_JSTATE_HELD, {"cups-held-for-authentication"}, nullptr, "another user"},
        // The owner and the name withheld (JobPrivateValues) from a user without an account
        // on the server.
        {11, nullptr, IPP_JSTATE_HELD, {"cups-held-for-authentication"}, nullptr, nullptr},
    });
    const std::vector<kd::HeldJob> jobs = kd::jobsOf(response.get(), "alice");
    struct Expected {
        int id;
        bool waits;
        const char* title;
        const char* user;
    };
    const Expected expected[] = {{4, true, "after a restart", "alice"},
                                 {5, true, "title?[2Jwith?control bytes", "alice"},
                                 {7, false, "held by hand", "alice"},
                                 {8, false, "printing", "alice"},
                                 {9, true, "report.pdf", "alice"},
                                 {11, true, "", ""}};
    ASSERT_EQ(jobs.size(), std::size(expected));
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        SCOPED_TRACE(expected[i].id);
        EXPECT_EQ(jobs[i].id, expected[i].id);
        EXPECT_EQ(jobs[i].waits_for_pin, expected[i].waits);
        EXPECT_EQ(jobs[i].title, expected[i].title);
        EXPECT_EQ(jobs[i].queue, "office-secure");
        EXPECT_EQ(jobs[i].user, expected[i].user);
    }
    EXPECT_TRUE(kd::jobsOf(nullptr, "alice").empty());
}

TEST(HeldJobs, WhatARefusedAnswerMeans) {
    EXPECT_EQ(kd::releaseRefusal(IPP_STATUS_OK, "successful-ok"), "");
    const struct {
        ipp_status_t status;
        const char* says;
    } cases[] = {
        {IPP_STATUS_ERROR_FORBIDDEN, "did not accept you as the job's owner or an administrator"},
        {IPP_STATUS_ERROR_NOT_AUTHORIZED, "log in with your account on the print server"},
        {IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, "did not accept you"},
        {IPP_STATUS_ERROR_NOT_FOUND, "the server has no such job"},
        {IPP_STATUS_ERROR_NOT_POSSIBLE, "does not wait for a PIN"},
        {IPP_STATUS_ERROR_INTERNAL, "the server refused the answer (Internal Error)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ippErrorString(c.status));
        const std::string why = kd::releaseRefusal(c.status, "Internal Error");
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
    }
}

// Arguments: a job id is a positive number, options take their value; nothing asks for a PIN
// on the command line.
TEST(HeldJobs, ReleaseCommandArguments) {
    const struct {
        std::vector<std::string> args;
        int status;
        const char* says;  // on standard output (help) or standard error
    } cases[] = {
        {{"--help"}, 0, "Usage: kdrelease [-h server[:port]] [-U user] [job-id]"},
        {{"0"}, 2, "see kdrelease --help"},
        {{"12x"}, 2, "see kdrelease --help"},
        {{"4", "5"}, 2, "see kdrelease --help"},
        {{"-h"}, 2, "see kdrelease --help"},
        {{"--pin=1234", "4"}, 2, "see kdrelease --help"},
        {{"-2"}, 2, "see kdrelease --help"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        kdtest::RunOptions o;
        o.program = kdtest::binaryPath("kdrelease");
        o.argv = {"kdrelease"};
        o.argv.insert(o.argv.end(), c.args.begin(), c.args.end());
        o.stdin_file = "/dev/null";
        o.timeout_seconds = 20;
        const kdtest::RunResult r = kdtest::runProgram(o);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    }
}

}  // namespace
