// SPDX-License-Identifier: Apache-2.0
// kdpinagent's decisions without a display: the PIN typed twice, the windows that the job
// listings open and close, the language of the texts; and the answer's refusal of an unusable
// PIN before anything is sent, which kdrelease shares.
#include "agent/pin_agent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Clock = kd::JobBoard::Clock;
using namespace std::chrono_literals;

void fill(kd::Secret& s, const std::string& text) {
    for (char c : text) s.add(c);
}

TEST(PinAgent, PinTypedTwice) {
    struct Case {
        const char* what;
        std::string pin, again;
        std::optional<kd::Text> problem;
    };
    const Case cases[] = {
        {"1 digit", "0", "0", std::nullopt},
        {"24 digits", std::string(24, '9'), std::string(24, '9'), std::nullopt},
        {"nothing", "", "", kd::Text::kPinEmpty},
        {"25 digits", std::string(25, '9'), std::string(25, '9'), kd::Text::kPinTooLong},
        {"more than the secret's room", std::string(40, '1'), std::string(40, '1'),
         kd::Text::kPinTooLong},
        {"a letter", "12a4", "12a4", kd::Text::kPinNotDigits},
        {"a blank", "12 4", "12 4", kd::Text::kPinNotDigits},
        {"a character outside ASCII, as the window passes it", "12\x80", "12\x80",
         kd::Text::kPinNotDigits},
        {"two different PINs", "1234", "1243", kd::Text::kPinsDiffer},
        {"the second one empty", "1234", "", kd::Text::kPinsDiffer},
        {"the second one longer", "1234", "12345", kd::Text::kPinsDiffer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kd::Secret pin, again;
        fill(pin, c.pin);
        fill(again, c.again);
        EXPECT_EQ(kd::pinEntryProblem(pin, again), c.problem);
    }
}

// The one answer of kdrelease and the agent refuses what the keypad cannot type before it
// sends anything: `http` is no connection at all here, so a request would fail differently.
TEST(PinAgent, AnswerRefusesAnUnusablePinUnsent) {
    const struct {
        std::string pin;
        const char* why;
    } cases[] = {
        {"", "is empty"},
        {std::string(25, '1'), "is longer than 24 bytes"},
        {std::string(30, '1'), "is longer than 24 bytes"},  // overflowed the secret's room
        {"12a4", "contains a character other than the digits 0 to 9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pin);
        kd::Secret pin;
        fill(pin, c.pin);
        const kd::ReleaseOutcome outcome = kd::releaseJob(nullptr, 1, "alice", pin);
        EXPECT_EQ(outcome.kind, kd::ReleaseOutcome::Kind::kUnusablePin);
        EXPECT_EQ(outcome.why.rfind(c.why, 0), 0u) << outcome.why;
    }
}

kd::HeldJob job(int id, bool waits, const char* title = "report.pdf") {
    kd::HeldJob j;
    j.id = id;
    j.queue = "office-secure";
    j.title = title;
    j.user = "alice";
    j.waits_for_pin = waits;
    return j;
}

std::vector<int> ids(const std::vector<std::pair<kd::JobKey, kd::HeldJob>>& open) {
    std::vector<int> out;
    for (const auto& [key, j] : open) out.push_back(key.id);
    return out;
}
std::vector<int> ids(const std::vector<kd::JobKey>& keys) {
    std::vector<int> out;
    for (const kd::JobKey& k : keys) out.push_back(k.id);
    return out;
}

TEST(PinAgent, BoardOpensAWindowPerWaitingJobAndClosesItWhenTheJobNoLongerWaits) {
    kd::JobBoard board;
    const auto t0 = Clock::now();
    auto c = board.update("", {job(3, true), job(4, false), job(5, true)}, t0);
    EXPECT_EQ(ids(c.open), (std::vector<int>{3, 5}));
    EXPECT_TRUE(c.close.empty());

    // The same listing again opens nothing twice; a job released elsewhere closes its window.
    c = board.update("", {job(3, true), job(5, true)}, t0 + 1s);
    EXPECT_TRUE(c.open.empty());
    c = board.update("", {job(5, true)}, t0 + 2s);
    EXPECT_EQ(ids(c.close), (std::vector<int>{3}));
    EXPECT_FALSE(board.shown({"", 3}));
    EXPECT_TRUE(board.shown({"", 5}));

    // The same job id on another server is another job; a listing of one server leaves the
    // other's windows alone.
    c = board.update("printserver", {job(5, true)}, t0 + 3s);
    EXPECT_EQ(ids(c.open), (std::vector<int>{5}));
    c = board.update("printserver", {}, t0 + 4s);
    EXPECT_EQ(ids(c.close), (std::vector<int>{5}));
    EXPECT_TRUE(board.shown({"", 5}));

    // A server that is no longer watched takes its windows along.
    board.update("printserver", {job(8, true)}, t0 + 5s);
    c = board.forget("printserver");
    EXPECT_EQ(ids(c.close), (std::vector<int>{8}));
    EXPECT_TRUE(board.shown({"", 5}));
}

TEST(PinAgent, LaterHidesTheWindowForAWhile) {
    kd::JobBoard board;
    const auto t0 = Clock::now();
    board.update("", {job(3, true), job(4, true)}, t0);
    board.later({"", 3}, t0);
    board.later({"", 4}, t0);
    EXPECT_FALSE(board.shown({"", 3}));
    ASSERT_TRUE(board.nextDue());
    EXPECT_EQ(*board.nextDue(), t0 + kd::JobBoard::kLater);

    // Listings meanwhile do not bring it back; job 4 is released elsewhere and forgotten.
    auto c = board.update("", {job(3, true)}, t0 + 1min);
    EXPECT_TRUE(c.open.empty());
    EXPECT_TRUE(board.due(t0 + 9min).open.empty());
    c = board.due(t0 + kd::JobBoard::kLater);
    EXPECT_EQ(ids(c.open), (std::vector<int>{3}));
    EXPECT_TRUE(board.shown({"", 3}));
    EXPECT_FALSE(board.nextDue());
}

TEST(PinAgent, AnsweredJobThatWaitsAgainGetsANewWindow) {
    kd::JobBoard board;
    const auto t0 = Clock::now();
    board.update("", {job(3, true)}, t0);
    board.answered({"", 3}, t0);
    EXPECT_FALSE(board.shown({"", 3}));

    // A listing made before the answer took effect does not reopen it at once.
    EXPECT_TRUE(board.update("", {job(3, true)}, t0 + 1s).open.empty());
    // Once seen running, a job that waits again (its server asked again) gets a window.
    board.update("", {job(3, false)}, t0 + 2s);
    EXPECT_EQ(ids(board.update("", {job(3, true)}, t0 + 3s).open), (std::vector<int>{3}));

    // Without a listing in between, after the settling time.
    board.answered({"", 3}, t0 + 10s);
    EXPECT_TRUE(board.update("", {job(3, true)}, t0 + 11s).open.empty());
    EXPECT_EQ(ids(board.update("", {job(3, true)}, t0 + 10s + kd::JobBoard::kAnswerSettles).open),
              (std::vector<int>{3}));
}

TEST(PinAgent, LanguageOfTheLocale) {
    const struct {
        const char* locale;
        kd::Language language;
    } cases[] = {
        {"de_DE.UTF-8", kd::Language::kDe}, {"de", kd::Language::kDe},
        {"de_AT@euro", kd::Language::kDe},  {"fr_CA.UTF-8", kd::Language::kFr},
        {"es_ES", kd::Language::kEs},       {"it_IT.UTF-8", kd::Language::kIt},
        {"ja_JP.UTF-8", kd::Language::kJa}, {"zh_CN.UTF-8", kd::Language::kZhCn},
        {"zh_TW.UTF-8", kd::Language::kEn}, {"del", kd::Language::kEn},
        {"C", kd::Language::kEn},           {"", kd::Language::kEn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(kd::languageOf(c.locale), c.language);
    }
    EXPECT_EQ(kd::text(kd::Text::kPrint, kd::Language::kDe), "Drucken");
    EXPECT_EQ(kd::text(kd::Text::kJobNumber, kd::Language::kFr), "Tâche %1");
}

// LANGUAGE, as Plasma sets it beside LANG, comes first, as for gettext: its first entry that
// the agent speaks, except in the C locale.
TEST(PinAgent, LanguageListBeforeTheLocale) {
    const struct {
        const char* list;
        const char* locale;
        kd::Language language;
    } cases[] = {
        {"de", "en_US.UTF-8", kd::Language::kDe},
        {"de:en_US", "en_US.UTF-8", kd::Language::kDe},
        {"pt_BR:fr:de", "en_US.UTF-8", kd::Language::kFr},  // the first one spoken here
        {"en_GB:de", "de_DE.UTF-8", kd::Language::kEn},     // English is chosen too
        {"zh_TW:zh_CN", "en_US.UTF-8", kd::Language::kZhCn},
        {"pt_BR", "it_IT.UTF-8", kd::Language::kIt},  // none spoken: the locale's
        {"", "ja_JP.UTF-8", kd::Language::kJa},
        {nullptr, "es_ES.UTF-8", kd::Language::kEs},
        {"::de", "en_US.UTF-8", kd::Language::kDe},
        {"de", "C", kd::Language::kEn},  // gettext ignores it there
        {"de", "C.UTF-8", kd::Language::kEn},
        {"de", "POSIX", kd::Language::kEn},
        {"de", nullptr, kd::Language::kEn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "(unset)") + " / " +
                     (c.locale ? c.locale : "(unset)"));
        EXPECT_EQ(kd::languageFor(c.list, c.locale), c.language);
    }
    EXPECT_EQ(kd::localeName(kd::Language::kZhCn), "zh_CN");
    EXPECT_EQ(kd::localeName(kd::Language::kDe), "de");
}

// A refusal is told in the agent's words; a server that cannot be reached is said to be so,
// whatever status libcups made up for it.
TEST(PinAgent, RefusalInTheAgentsWords) {
    using kd::Request;
    const struct {
        Request request;
        ipp_status_t status;
        bool reached;
        kd::Text text;
    } cases[] = {
        {Request::kAnswer, IPP_STATUS_ERROR_NOT_AUTHORIZED, true, kd::Text::kRefusedNotOwner},
        {Request::kAnswer, IPP_STATUS_ERROR_FORBIDDEN, true, kd::Text::kRefusedNotOwner},
        {Request::kAnswer, IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED, true,
         kd::Text::kRefusedNotOwner},
        {Request::kCancel, IPP_STATUS_ERROR_NOT_AUTHENTICATED, true, kd::Text::kRefusedNotOwner},
        {Request::kAnswer, IPP_STATUS_ERROR_NOT_FOUND, true, kd::Text::kRefusedNoJob},
        {Request::kAnswer, IPP_STATUS_ERROR_NOT_POSSIBLE, true, kd::Text::kRefusedNotWaiting},
        {Request::kCancel, IPP_STATUS_ERROR_NOT_POSSIBLE, true, kd::Text::kCancelEnded},
        {Request::kAnswer, IPP_STATUS_ERROR_BAD_REQUEST, true, kd::Text::kRefusedOther},
        // libcups' own statuses for a connection that failed or broke
        {Request::kAnswer, IPP_STATUS_ERROR_SERVICE_UNAVAILABLE, true, kd::Text::kCannotReach},
        {Request::kAnswer, IPP_STATUS_ERROR_INTERNAL, false, kd::Text::kCannotReach},
        {Request::kCancel, IPP_STATUS_ERROR_NOT_FOUND, false, kd::Text::kCannotReach},
        {Request::kAnswer, IPP_STATUS_ERROR_INTERNAL, true, kd::Text::kRefusedOther},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(ippErrorString(c.status)) + (c.reached ? "" : ", not reached"));
        EXPECT_EQ(kd::refusalText(c.request, c.status, c.reached), c.text);
    }
    // Each of them in German, as a German window shows it.
    EXPECT_EQ(kd::text(kd::Text::kCannotReach, kd::Language::kDe),
              "Der Druckserver ist nicht erreichbar: %1.");
}

// Every prompt names its server: this computer's scheduler by the host libcups uses for it
// when that is a host, and as "this computer" on its local socket.
TEST(PinAgent, ServerShownByName) {
    const kd::PrintServer local;
    kd::PrintServer remote;
    remote.host = "printserver";
    kd::PrintServer remote_port = remote;
    remote_port.port = 8631;
    const struct {
        const char* what;
        const kd::PrintServer& server;
        const char* cups_server;
        int port;
        const char* shown;
    } cases[] = {
        {"the local socket", local, "/run/cups/cups.sock", 631, ""},
        {"no server named", local, "", 631, ""},
        {"a ServerName in client.conf", local, "printserver", 631, "printserver"},
        {"CUPS_SERVER=host:port", local, "localhost", 8631, "localhost:8631"},
        {"a print server", remote, "/run/cups/cups.sock", 631, "printserver"},
        {"a print server on its own port", remote_port, "localhost", 631, "printserver:8631"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kd::serverShown(c.server, c.cups_server, c.port), c.shown);
    }
}

}  // namespace
