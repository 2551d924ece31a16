// SPDX-License-Identifier: Apache-2.0
// The watch of print servers without a server: which device URIs relay to a print server,
// what a Get-Notifications response says, the pauses between tries and between pulls.
#include "agent/job_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;

TEST(JobWatch, RelayTargetOfADeviceUri) {
    struct Case {
        const char* uri;
        const char* server;  // PrintServer::name(), or null for none
        bool encrypted;
    };
    const Case cases[] = {
        {"ipp://printserver/printers/office-secure", "printserver", false},
        {"ipp://printserver:631/printers/office-secure", "printserver", false},
        {"ipp://127.0.0.1:40207/printers/q", "127.0.0.1:40207", false},
        {"ipps://printserver.example:443/printers/q", "printserver.example:443", true},
        {"ipps://printserver/classes/floor2", "printserver", true},
        {"ipp://[::1]:8631/printers/q", "[::1]:8631", false},
        // No queue of a print server: a printer's own IPP address, other schemes.
        {"ipp://printer.local/ipp/print", nullptr, false},
        {"ipp://printserver/printers/", nullptr, false},
        {"socket://printer:9100", nullptr, false},
        {"kdsecure:/socket://printer:9100", nullptr, false},
        {"dnssd://Office._ipp._tcp.local/?uuid=1", nullptr, false},
        {"", nullptr, false},
        {"ipp:///printers/q", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto server = kd::relayTarget(c.uri);
        if (c.server == nullptr) {
            EXPECT_FALSE(server);
            continue;
        }
        ASSERT_TRUE(server);
        EXPECT_EQ(server->name(), c.server);
        EXPECT_EQ(server->encrypted, c.encrypted);
        EXPECT_FALSE(server->local());
    }
}

TEST(JobWatch, RelayServersAreListedOnceEach) {
    kd::IppMessage response(ippNew());
    const char* const uris[] = {
        "ipp://a:631/printers/q1", "socket://printer:9100", "ipp://a/printers/q2",
        "ipps://a/printers/q3",  // another server: the same host over TLS
        "ipp://b:8631/classes/c",
    };
    for (const char* uri : uris) {
        ippAddSeparator(response.get());
        ippAddString(response.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri);
    }
    std::vector<std::string> names;
    std::vector<bool> encrypted;
    for (const kd::PrintServer& s : kd::relayServers(response.get())) {
        names.push_back(s.name());
        encrypted.push_back(s.encrypted);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b:8631"}));
    EXPECT_EQ(encrypted, (std::vector<bool>{false, true, false}));
    EXPECT_TRUE(kd::relayServers(nullptr).empty());
}

// A response as cupsd 2.4 sends it: the interval, then one group per event.
TEST(JobWatch, NotificationsMoveTheSequenceOnAndSayWhatChanged) {
    struct Event {
        int sequence;
        const char* event;
    };
    auto response = [](int interval, const std::vector<Event>& events) {
        kd::IppMessage r(ippNew());
        if (interval > 0) {
            ippAddInteger(r.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-get-interval",
                          interval);
        }
        for (const Event& e : events) {
            ippAddSeparator(r.get());
            ippAddInteger(r.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_INTEGER,
                          "notify-sequence-number", e.sequence);
            ippAddString(r.get(), IPP_TAG_EVENT_NOTIFICATION, IPP_TAG_KEYWORD,
                         "notify-subscribed-event", nullptr, e.event);
        }
        return r;
    };
    {
        SCOPED_TRACE("nothing new");
        const kd::Notifications n = kd::readNotifications(response(60, {}).get(), 5);
        EXPECT_EQ(n.next_sequence, 5);
        EXPECT_FALSE(n.job_event);
        EXPECT_FALSE(n.queue_event);
        EXPECT_EQ(n.get_interval, 60);
    }
    {
        SCOPED_TRACE("a job held, then a queue added");
        const kd::Notifications n = kd::readNotifications(
            response(30, {{5, "job-state-changed"}, {6, "printer-added"}}).get(), 5);
        EXPECT_EQ(n.next_sequence, 7);
        EXPECT_TRUE(n.job_event);
        EXPECT_TRUE(n.queue_event);
        EXPECT_EQ(n.get_interval, 30);
    }
    {
        SCOPED_TRACE("events the request had already seen move nothing back");
        const kd::Notifications n =
            kd::readNotifications(response(0, {{2, "job-created"}}).get(), 9);
        EXPECT_EQ(n.next_sequence, 9);
        EXPECT_EQ(n.get_interval, 0);
    }
}

TEST(JobWatch, BackoffDoublesUpToItsBoundAndStartsAgain) {
    kd::Backoff b(milliseconds(1000), milliseconds(60000));
    std::vector<long> seen;
    for (int i = 0; i < 9; ++i) seen.push_back(static_cast<long>(b.next().count()));
    EXPECT_EQ(seen, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000, 60000}));
    b.reset();
    EXPECT_EQ(b.next(), milliseconds(1000));
}

TEST(JobWatch, PauseBeforeTheNextPull) {
    const kd::PullPace pace;  // 1 s quick, 60 s at most
    struct Case {
        const char* what;
        bool local, hurry;
        long held_ms;
        int interval;
        long pause_ms;
    };
    const Case cases[] = {
        {"a server that waited for an event is asked again at once", false, false, 1500, 60, 0},
        {"this computer's scheduler answering at once", true, false, 3, 60, 1000},
        {"a print server in a hurry", false, true, 3, 60, 1000},
        {"a print server at its own interval", false, false, 3, 30, 30000},
        {"no interval named", false, false, 3, 0, 60000},
        {"an interval longer than the bound", false, false, 3, 3600, 60000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kd::nextPull(pace, c.local, c.hurry, milliseconds(c.held_ms), c.interval).count(),
                  c.pause_ms);
    }
}

}  // namespace
