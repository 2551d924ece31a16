// SPDX-License-Identifier: Apache-2.0
// The look at this computer's TCP connections to a print server (the kernel's socket
// diagnostics): which of them it takes for the user's, and what it takes for a job on its way.
#include "agent/socket_look.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 at a port of its own.
struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd, 64) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
            ADD_FAILURE() << "cannot listen on loopback";
            return;
        }
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd >= 0)
            ::close(fd);
    }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

// A connection to 127.0.0.1:`port`; its local port in `local`.
int connectTo(std::uint16_t port, std::uint16_t& local) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    socklen_t size = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
    local = ntohs(a.sin_port);
    return fd;
}

const kd::SeenSocket* withLocalPort(const std::vector<kd::SeenSocket>& seen, std::uint16_t port) {
    const auto it = std::find_if(seen.begin(), seen.end(),
                                 [&](const kd::SeenSocket& s) { return s.local_port == port; });
    return it == seen.end() ? nullptr : &*it;
}

class SocketLook : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!look_.ok())
            GTEST_SKIP() << look_.error();  // the watch lists at its direct pace instead
    }
    std::vector<kd::TcpPeer> peersAt(std::uint16_t port) {
        return kd::resolvePeers("127.0.0.1", port);
    }
    std::vector<kd::SeenSocket> look(std::uint16_t port, uid_t uid = ::getuid()) {
        const auto seen = look_.look(peersAt(port), uid);
        EXPECT_TRUE(seen) << look_.error();
        return seen ? *seen : std::vector<kd::SeenSocket>{};
    }
    kd::ConnectionLook look_;
};

TEST_F(SocketLook, SeesTheUsersConnectionToTheServersAddressAndPortOnly) {
    const Listener server, other;
    std::uint16_t mine = 0, elsewhere = 0;
    const int c1 = connectTo(server.port, mine);
    const int c2 = connectTo(other.port, elsewhere);
    ASSERT_GE(c1, 0);
    ASSERT_GE(c2, 0);
    const int s1 = server.accept();
    const std::vector<kd::SeenSocket> seen = look(server.port);
    // This side's socket, not the server's end of it (its destination is the client's port),
    // nor the one to another port.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].local_port, mine);
    EXPECT_FALSE(seen[0].closed);
    EXPECT_NE(seen[0].cookie, 0u);
    EXPECT_TRUE(look(other.port).size() == 1u && look(other.port)[0].local_port == elsewhere);
    // Another address of the same port, and a user who owns none of them, see nothing.
    std::vector<kd::TcpPeer> elsewhere_peer = kd::resolvePeers("127.0.0.2", server.port);
    const auto none = look_.look(elsewhere_peer, ::getuid());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    EXPECT_TRUE(look(server.port, ::getuid() + 1).empty());
    // Open while connected; no longer once the server has closed its end (as cupsd does with
    // a kept connection after its Timeout), although the client has not.
    EXPECT_TRUE(seen[0].open);
    ::close(s1);
    std::vector<kd::SeenSocket> half_closed;
    for (int i = 0; i < 100; ++i) {
        half_closed = look(server.port);
        if (half_closed.size() == 1u && !half_closed[0].open)
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(half_closed.size(), 1u);
    EXPECT_FALSE(half_closed[0].open);
    ::close(c1);
    ::close(c2);
}

// The connection of a child that runs as another user (nobody) is not the user's.
TEST_F(SocketLook, AnotherUsersConnectionIsNotTheUsers) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a child as another user";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const uid_t other = nobody->pw_uid;
    const Listener server;
    int report[2], hold[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        ::close(hold[1]);
        if (::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
            ::setresuid(other, other, other) != 0) {
            ::_exit(2);
        }
        std::uint16_t local = 0;
        const int fd = connectTo(server.port, local);
        if (fd < 0 || ::write(report[1], &local, sizeof local) != sizeof local)
            ::_exit(3);
        char done;
        (void)!::read(hold[0], &done, 1);  // the connection stays until the parent has looked
        ::_exit(0);
    }
    ::close(report[1]);
    ::close(hold[0]);
    std::uint16_t theirs = 0;
    ASSERT_EQ(::read(report[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    const int accepted = server.accept();
    std::uint16_t mine = 0;
    const int c = connectTo(server.port, mine);
    const int accepted_mine = server.accept();
    const std::vector<kd::SeenSocket> seen = look(server.port);
    EXPECT_EQ(withLocalPort(seen, theirs), nullptr);
    EXPECT_NE(withLocalPort(seen, mine), nullptr);
    // Their own look would see it.
    EXPECT_NE(withLocalPort(look(server.port, other), theirs), nullptr);
    ::close(hold[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (int fd : {report[0], accepted, c, accepted_mine}) ::close(fd);
}

// How an `lp` leaves its connection a moment after it ends, between two looks: closed by this
// side, in TIME_WAIT (owner unknown). Closed with a reset, as the watch closes its listings,
// nothing is left.
TEST_F(SocketLook, ClosedConnectionStaysInSightUnlessReset) {
    const Listener server;
    const std::vector<kd::SeenSocket> before = look(server.port);
    EXPECT_TRUE(before.empty());
    std::uint16_t closed_port = 0, reset_port = 0;
    const int closed = connectTo(server.port, closed_port);
    const int reset = connectTo(server.port, reset_port);
    ASSERT_GE(closed, 0);
    ASSERT_GE(reset, 0);
    const int a1 = server.accept(), a2 = server.accept();
    EXPECT_EQ(look(server.port).size(), 2u);
    ::close(closed);
    const linger now{1, 0};
    ASSERT_EQ(::setsockopt(reset, SOL_SOCKET, SO_LINGER, &now, sizeof now), 0);
    ::close(reset);
    ::close(a1);  // the server's close after the client's: TIME_WAIT on the client's side
    ::close(a2);
    std::vector<kd::SeenSocket> after;
    const kd::SeenSocket* left = nullptr;
    for (int i = 0; i < 100 && (left == nullptr || !left->closed); ++i) {
        std::this_thread::sleep_for(10ms);
        after = look(server.port);
        left = withLocalPort(after, closed_port);
    }
    ASSERT_NE(left, nullptr);
    EXPECT_TRUE(left->closed);
    EXPECT_EQ(withLocalPort(after, reset_port), nullptr);
    EXPECT_TRUE(kd::newActivity(before, after, {}));
    EXPECT_FALSE(kd::newActivity(before, after, {closed_port}));
}

// A kept connection that sends a job shows as more bytes acknowledged, in a look and when it
// is asked for by itself; asked for again once it has ended, it is no longer open.
TEST_F(SocketLook, KeptConnectionThatSendsMoreShows) {
    const Listener server;
    std::uint16_t port = 0;
    const int c = connectTo(server.port, port);
    ASSERT_GE(c, 0);
    const int a = server.accept();
    const std::vector<kd::SeenSocket> before = look(server.port);
    EXPECT_FALSE(kd::newActivity(before, look(server.port), {}));
    const std::string job(4096, 'x');
    ASSERT_EQ(::write(c, job.data(), job.size()), static_cast<ssize_t>(job.size()));
    std::vector<kd::SeenSocket> after;
    for (int i = 0; i < 100; ++i) {
        after = look(server.port);
        if (!after.empty() && after[0].bytes_sent >= job.size())
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].bytes_sent, before[0].bytes_sent + job.size());
    EXPECT_TRUE(kd::newActivity(before, after, {}));
    const auto asked = look_.again(before);
    ASSERT_TRUE(asked) << look_.error();
    ASSERT_EQ(asked->size(), 1u);
    EXPECT_EQ((*asked)[0].cookie, before[0].cookie);
    EXPECT_EQ((*asked)[0].bytes_sent, after[0].bytes_sent);
    EXPECT_TRUE((*asked)[0].open);
    EXPECT_TRUE(kd::newActivity(before, *asked, {}));
    EXPECT_FALSE(kd::newActivity(after, *asked, {}));
    ::close(c);
    ::close(a);
    std::optional<std::vector<kd::SeenSocket>> ended;
    for (int i = 0; i < 100; ++i) {
        ended = look_.again(before);
        if (ended && (ended->empty() || !(*ended)[0].open))
            break;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(ended) << look_.error();
    EXPECT_TRUE(ended->empty() || !(*ended)[0].open);
}

TEST(SocketLookDecision, WhatCountsAsAJobOnItsWay) {
    using S = kd::SeenSocket;
    struct Case {
        const char* what;
        std::vector<S> before, now;
        std::vector<std::uint16_t> own;
        bool activity;
    };
    const S kept{.cookie = 1, .local_port = 40000, .bytes_sent = 100};
    const S kept_sent{.cookie = 1, .local_port = 40000, .bytes_sent = 900};
    const S fresh{.cookie = 2, .local_port = 40001, .bytes_sent = 0};
    const S closed{.cookie = 3, .local_port = 40002, .closed = true};
    const Case cases[] = {
        {"nothing at all", {}, {}, {}, false},
        {"the same connections, nothing sent", {kept, closed}, {kept, closed}, {}, false},
        {"a connection gone", {kept, fresh}, {kept}, {}, false},
        {"a connection seen before, closed since", {kept}, {{.cookie = 1, .local_port = 40000, .closed = true}}, {}, false},
        {"a new connection", {kept}, {kept, fresh}, {}, true},
        {"a connection just closed", {}, {closed}, {}, true},
        {"a kept connection that sent more", {kept}, {kept_sent}, {}, true},
        {"the watch's own listing", {}, {fresh}, {40001}, false},
        {"the watch's own and a new one", {}, {fresh, closed}, {40001}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kd::newActivity(c.before, c.now, c.own), c.activity);
    }
}

TEST(SocketLookDecision, ServerNamesResolveToEveryAddressOnce) {
    const std::vector<kd::TcpPeer> v4 = kd::resolvePeers("127.0.0.1", 631);
    ASSERT_EQ(v4.size(), 1u);
    EXPECT_EQ(v4[0].family, AF_INET);
    EXPECT_EQ(v4[0].port, 631);
    EXPECT_EQ(std::vector<unsigned char>(v4[0].address, v4[0].address + 4),
              (std::vector<unsigned char>{127, 0, 0, 1}));
    const std::vector<kd::TcpPeer> v6 = kd::resolvePeers("::1", 8631);
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0].family, AF_INET6);
    EXPECT_EQ(v6[0].address[15], 1);
    EXPECT_TRUE(kd::resolvePeers("", 631).empty());
    EXPECT_TRUE(kd::resolvePeers("127.0.0.1", 0).empty());
    EXPECT_TRUE(kd::resolvePeers("127.0.0.1", 70000).empty());
    EXPECT_TRUE(kd::resolvePeers("no-such-host.invalid", 631).empty());
}

}  // namespace

// The kernel announces the end of a connection to the server's port, closed by either side;
// not one to another port, nor one of the watch's own (by its port). A connection ended with
// a reset, as every watch ends its listings, is announced without its destination port: it
// wakes no watch.
TEST(ConnectionEnds, AnnouncesTheEndsOfConnectionsToTheServerOnly) {
    const Listener server, other;
    kd::ConnectionEnds ends(server.port);
    if (!ends.ok())
        GTEST_SKIP() << ends.error();  // the watch looks every second instead
    const std::vector<kd::TcpPeer> peers = kd::resolvePeers("127.0.0.1", server.port);
    // Whether an end is announced within `bound`, taken as the watch takes it.
    const auto announced = [&](const std::vector<std::uint16_t>& own, auto bound) {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            pollfd p{ends.fd(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return false;
            if (ends.take(peers, own))
                return true;
        }
    };
    const auto endOf = [&](std::uint16_t port, bool reset) {
        std::uint16_t local = 0;
        const int c = connectTo(port, local);
        const int a = port == server.port ? server.accept() : other.accept();
        EXPECT_GE(c, 0);
        EXPECT_GE(a, 0);
        if (reset) {
            const linger now{1, 0};
            ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        }
        ::close(c);
        ::close(a);
        return local;
    };
    struct Case {
        const char* what;
        std::uint16_t port;
        bool reset;
        bool own;
        bool expected;
    };
    const Case cases[] = {
        {"another port", other.port, false, false, false},
        {"the server's port, closed", server.port, false, false, true},
        {"the server's port, reset", server.port, true, false, false},
        {"the watch's own port", server.port, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(announced({}, 0ms));  // nothing left over from the case before
        std::vector<std::uint16_t> own;
        const std::uint16_t local = endOf(c.port, c.reset);
        if (c.own)
            own.push_back(local);
        EXPECT_EQ(announced(own, c.expected ? 5000ms : 300ms), c.expected);
    }
    // The server's end of a connection to it is announced too, but its port is the client's.
    EXPECT_FALSE(announced({}, 300ms));
}
