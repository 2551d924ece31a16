// SPDX-License-Identifier: Apache-2.0
// The watch of print servers without a server: which device URIs relay to a print server,
// what a Get-Notifications response says, the pauses between tries, pulls and listings, and
// the wake-ups of this computer's scheduler (the notifier kdpinwake as cupsd runs it, and
// the agent's socket that takes them from the scheduler's user only).
#include "agent/job_watch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "agent/wake.h"
#include "run_program.h"

namespace {

using std::chrono::milliseconds;

// A null `server` expects relayTarget() to yield nothing. The other rows expect a result whose
// name, encryption and locality are then compared.
TEST(JobWatch, RelayTargetOfADeviceUri) {
    struct Case {
        const char* uri;
        const char* server;  // PrintServer::name(), or null for none
        bool encrypted;
    };
    // Port 631 drops out of the expected name, so the first two rows both give "printserver".
    // Other ports stay, as 443 does with ipps, and an IPv6 address keeps its brackets. A path that
    // ends at /printers/ names no queue and gives no target.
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
        // ASSERT rather than EXPECT, because the lines below dereference the result.
        ASSERT_TRUE(server);
        EXPECT_EQ(server->name(), c.server);
        EXPECT_EQ(server->encrypted, c.encrypted);
        EXPECT_FALSE(server->local());
    }
}

// Five device URIs shrink to three servers in order of first appearance: q2 repeats the server of
// q1 because 631 is the default port, and the socket URI adds none.
TEST(JobWatch, RelayServersAreListedOnceEach) {
    kd::IppMessage response(ippNew());
    const char* const uris[] = {
        "ipp://a:631/printers/q1", "socket://printer:9100", "ipp://a/printers/q2",
        "ipps://a/printers/q3",  // another server: the same host over TLS
        "ipp://b:8631/classes/c",
    };
    for (const char* uri : uris) {
        // Puts each device-uri into a printer group of its own. The first separator comes before
        // any printer, so the reader has to cope with that as well.
        ippAddSeparator(response.get());
        ippAddString(response.get(), IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, uri);
    }
    // Filled in step with `encrypted`: the name "a" appears twice, and only the flag at the same
    // index tells the plain server from the one over TLS.
    std::vector<std::string> names;
    std::vector<bool> encrypted;
    for (const kd::PrintServer& s : kd::relayServers(response.get())) {
        names.push_back(s.name());
        encrypted.push_back(s.encrypted);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a", "a", "b:8631"}));
    EXPECT_EQ(encrypted, (std::vector<bool>{false, true, false}));
    // A null response counts as an empty list.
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
        // An interval of 0 leaves the attribute out altogether, which readNotifications() reports
        // as get_interval 0 in the last case.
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
        // The second argument is the sequence number to go on from; without events it comes back
        // unchanged. The temporary message lives until the end of this statement, long enough for
        // the raw pointer.
        const kd::Notifications n = kd::readNotifications(response(60, {}).get(), 5);
        EXPECT_EQ(n.next_sequence, 5);
        EXPECT_FALSE(n.job_event);
        EXPECT_FALSE(n.queue_event);
        EXPECT_EQ(n.get_interval, 60);
    }
    {
        SCOPED_TRACE("a job held, then a queue added");
        // The highest number seen is 6, so the next one wanted is 7. Each event sets its own flag:
        // the job event one, the added printer the other.
        const kd::Notifications n = kd::readNotifications(
            response(30, {{5, "job-state-changed"}, {6, "printer-added"}}).get(), 5);
        EXPECT_EQ(n.next_sequence, 7);
        EXPECT_TRUE(n.job_event);
        EXPECT_TRUE(n.queue_event);
        EXPECT_EQ(n.get_interval, 30);
    }
    {
        SCOPED_TRACE("events the request had already seen move nothing back");
        // Going on from event 2 would mean 3, which lies below the 9 passed in, so 9 stands.
        const kd::Notifications n =
            kd::readNotifications(response(0, {{2, "job-created"}}).get(), 9);
        EXPECT_EQ(n.next_sequence, 9);
        EXPECT_EQ(n.get_interval, 0);
    }
}

TEST(JobWatch, BackoffDoublesUpToItsBoundAndStartsAgain) {
    kd::Backoff b(milliseconds(1000), milliseconds(60000));
    std::vector<long> seen;
    // The first call returns the starting pause itself. After 32000 the doubled value would be
    // 64000, so the seventh call gives the bound and later ones stay there.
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
        // How long the server kept the request open before answering: 1500 ms counts as having
        // waited for an event, 3 ms as answering at once.
        long held_ms;
        // In seconds, unlike the other times: 30 becomes a pause of 30000 ms, while 3600 is cut to
        // the bound of 60000 ms and 0 falls back to that bound.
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

TEST(JobWatch, PauseBeforeTheNextListing) {
    const kd::PullPace pace;  // 1 s quick, 1.5 s direct, 60 s seldom
    using W = kd::WatchWay;
    struct Case {
        const char* what;
        W way;
        bool hurried, jobs_there;
        long pause_ms;  // -1: none until hurried
    };
    // A hurry or a waiting job brings each way shown with one to 1000 ms, whatever its idle pause:
    // none for a relay server, 1500 for a direct one, 60000 where connections are seen.
    const Case cases[] = {
        {"a relay server, idle, is not asked", W::kRelayed, false, false, -1},
        {"a relay server while a job is on its way", W::kRelayed, true, false, 1000},
        {"a relay server while the user's job waits there", W::kRelayed, false, true, 1000},
        {"a direct server, idle", W::kDirect, false, false, 1500},
        {"a direct server with the user's jobs", W::kDirect, false, true, 1000},
        {"a direct server whose connections are seen, idle", W::kDirectSeen, false, false, 60000},
        {"the same when a job may be on its way", W::kDirectSeen, true, false, 1000},
        {"the same with the user's jobs there", W::kDirectSeen, false, true, 1000},
        {"this computer's scheduler, woken", W::kWoken, false, false, -1},
        {"this computer's scheduler without any subscription", W::kListed, false, false, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto pause = kd::nextListing(pace, c.way, c.hurried, c.jobs_there);
        // nextListing() returns an empty optional when no listing is due; mapping it to -1 lets
        // one comparison serve both kinds of row.
        EXPECT_EQ(pause ? static_cast<long>(pause->count()) : -1L, c.pause_ms);
    }
}

TEST(JobWatch, WakeUriNamesOnlyAnAgentsSocket) {
    EXPECT_EQ(kd::wakeUri("kdpinagent-3e8-0a1b"), "kdpinwake:/kdpinagent-3e8-0a1b");
    struct Case {
        const char* uri;
        const char* name;  // null: refused
    };
    // An accepted name begins with "kdpinagent-" and has something after it. A further slash, an
    // upper-case letter, a host part or another scheme makes the whole URI refused.
    const Case cases[] = {
        {"kdpinwake:/kdpinagent-3e8-00ff12", "kdpinagent-3e8-00ff12"},
        {"kdpinwake:/kdpinagent-", nullptr},
        {"kdpinwake:/other-socket", nullptr},
        {"kdpinwake:/kdpinagent-3e8/../x", nullptr},
        {"kdpinwake:/kdpinagent-3E8", nullptr},
        {"kdpinwake://host/kdpinagent-3e8", nullptr},
        {"mailto:/kdpinagent-3e8", nullptr},
        {"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        const auto name = kd::wakeSocketName(c.uri);
        if (c.name == nullptr) {
            EXPECT_FALSE(name);
        } else {
            ASSERT_TRUE(name);
            EXPECT_EQ(*name, c.name);
        }
    }
}

// Connects to the abstract socket `name` and sends `what`, as the notifier does.
bool sendWake(const std::string& name, char what) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The first byte of sun_path stays zero from the initialisation, which is what puts the name
    // in Linux's abstract namespace; the name itself starts at the second byte.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    // An abstract name is delimited by the address length, not by a null, so the length must be
    // exact: 2 + 1 + 19 = 22 for "kdpinagent-3e8-0a1b". Passing the size of the whole structure
    // would make the trailing zeros part of the name.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // True means that the byte was handed to the kernel, not that the receiver accepted its
    // sender.
    const bool sent = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
                      ::write(fd, &what, 1) == 1;
    ::close(fd);
    return sent;
}

// Waits up to 5 s for wake-ups and takes them.
std::string wakeUps(kd::WakeSocket& socket) {
    // A timeout and a failed poll both give an empty string, the same as a drain that yields
    // nothing.
    pollfd p{socket.fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1)
        return {};
    return socket.drain();
}

TEST(JobWatch, WakeSocketTakesWakeUpsFromTheSchedulersUserOnly) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: the sender of another user is a child that changes user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;
    // Root is always taken; here the scheduler's user is root as well.
    kd::WakeSocket socket(0);
    ASSERT_TRUE(socket.ok());
    // The name the socket chose for itself must survive the trip through the URI and its check.
    EXPECT_TRUE(kd::wakeSocketName(kd::wakeUri(socket.name()))) << socket.name();
    ASSERT_TRUE(sendWake(socket.name(), kd::kWakeEvents));
    ASSERT_TRUE(sendWake(socket.name(), kd::kWakeStopping));
    // Both bytes were sent before the first drain, so one call returns them together and in order.
    EXPECT_EQ(wakeUps(socket), "es");

    // The child runs as `other` both times; only the user the socket expects changes, so the
    // answer must change with it.
    for (const bool from_scheduler_user : {false, true}) {
        SCOPED_TRACE(from_scheduler_user ? "the scheduler's user" : "another user");
        kd::WakeSocket guarded(from_scheduler_user ? other : 0);
        ASSERT_TRUE(guarded.ok());
        const pid_t child = ::fork();
        if (child == 0) {
            // The group goes first, since after setuid() the process lacks the right to change it.
            // _exit() keeps the child from running the test program's own cleanup.
            if (::setgid(nobody->pw_gid) != 0 || ::setuid(other) != 0)
                ::_exit(2);
            ::_exit(sendWake(guarded.name(), kd::kWakeEvents) ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // The child's connection and write succeed in both rounds, so an empty result below comes
        // from the socket's check of the sender and not from a failed send.
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the child could not connect";
        EXPECT_EQ(wakeUps(guarded), from_scheduler_user ? "e" : "");
    }
}

// kdpinwake as cupsd runs it: the recipient URI as its first argument, the events on standard
// input. A read wakes the agent; the end of the input says the subscription ended, SIGTERM
// that the scheduler stops; a URI of anything but an agent's socket is refused.
TEST(JobWatch, NotifierWakesTheAgentOnEventsEndAndStop) {
    const std::string notifier = kdtest::binaryPath("kdpinwake");
    ASSERT_EQ(::access(notifier.c_str(), X_OK), 0) << notifier;
    // The notifier is started under the test's own user, so that is the user this socket has to
    // accept.
    kd::WakeSocket socket(::getuid());
    ASSERT_TRUE(socket.ok());
    const std::string uri = kd::wakeUri(socket.name());
    // Returns the child's pid and hands the pipe's write end over in `input`; the caller closes
    // that end and collects the child through status().
    auto start = [&](const std::string& recipient, int& input) {
        int fds[2];
        // Close-on-exec keeps the notifier from inheriting the write end, which would stop it from
        // ever seeing the end of its input. The copy that dup2() makes as descriptor 0 does not
        // carry the flag and survives the exec.
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::dup2(fds[0], 0);
            ::execl(notifier.c_str(), notifier.c_str(), recipient.c_str(), "",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[0]);
        input = fds[1];
        return pid;
    };
    // A death by signal shows as 128 plus its number, so an uncaught SIGTERM would read 143. The
    // expected 0 therefore means that the notifier handles it.
    auto status = [](pid_t pid) {
        int s = 0;
        ::waitpid(pid, &s, 0);
        return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
    };
    {
        SCOPED_TRACE("events, then the end of the subscription");
        int input = -1;
        const pid_t pid = start(uri, input);
        ASSERT_EQ(::write(input, "\x02\x00\x00\x00", 4), 4);  // any bytes: an IPP message
        // Taken before the input is closed, so that the wake-up for the event and the one for the
        // end cannot arrive in a single drain.
        EXPECT_EQ(wakeUps(socket), "e");
        ::close(input);
        EXPECT_EQ(wakeUps(socket), "x");
        EXPECT_EQ(status(pid), 0);
    }
    {
        SCOPED_TRACE("the scheduler stops");
        int input = -1;
        const pid_t pid = start(uri, input);
        ::usleep(200 * 1000);  // in its read
        ::kill(pid, SIGTERM);
        // The input is still open here, so the wake-up can only come from the signal; a closed
        // pipe would have given "x".
        EXPECT_EQ(wakeUps(socket), "s");
        EXPECT_EQ(status(pid), 0);
        ::close(input);
    }
    {
        SCOPED_TRACE("not an agent's socket");
        int input = -1;
        const pid_t pid = start("kdpinwake:/some-other-socket", input);
        // Nothing was written and the pipe is still open, so the notifier must refuse the URI
        // without waiting for its input to end.
        EXPECT_EQ(status(pid), 1);
        ::close(input);
    }
}

}  // namespace
