// SPDX-License-Identifier: Apache-2.0
// What this computer's TCP connections to a print server show, without asking the server: the
// kernel's socket diagnostics (netlink NETLINK_SOCK_DIAG, as `ss -t` reads them), which any
// user may read. A watch of a print server used as this computer's scheduler looks there for a
// job of its user on its way: a new connection of the user to the server's address and port,
// one of the user's kept connections that sent more, or a connection just closed by this
// computer's side (TIME_WAIT), which is how a short `lp` is left a moment after it ends.
//
// The kernel keeps no owner for a closed connection in TIME_WAIT (its uid reads 0), so such a
// one may be another user's of this computer. That can only make the watch list its own
// user's jobs sooner; what the listing shows is the server's to decide.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kd {

// An address and port of the server, IPv4 (4 bytes used) or IPv6.
struct TcpPeer {
    int family = 0;  // AF_INET or AF_INET6
    unsigned char address[16] = {};
    std::uint16_t port = 0;
    friend bool operator==(const TcpPeer&, const TcpPeer&) = default;
};

// The addresses that `host` resolves to, with `port`; empty when it resolves to none.
std::vector<TcpPeer> resolvePeers(const std::string& host, int port);

// One of this computer's TCP sockets to the server.
struct SeenSocket {
    std::uint64_t cookie = 0;      // the kernel's id of the socket, never reused while it lives
    int family = 0;                // AF_INET or AF_INET6
    unsigned char local_address[16] = {};
    std::uint16_t local_port = 0;
    TcpPeer remote = {};
    bool closed = false;           // TIME_WAIT: ended by this side, owner unknown
    // Connecting or connected: it may still carry a job. Not once either side has closed
    // (the server closes a kept connection after its Timeout, which the client may leave
    // half-closed for as long as it runs).
    bool open = false;
    std::uint64_t bytes_sent = 0;  // acknowledged by the server; 0 when closed
};

// Whether `now` shows a job that may be on its way since `before`: a socket not there before,
// or one that sent more, except those of `own_ports` (the watch's own listings).
bool newActivity(const std::vector<SeenSocket>& before, const std::vector<SeenSocket>& now,
                 const std::vector<std::uint16_t>& own_ports);

// A netlink socket for the kernel's TCP socket diagnostics.
class ConnectionLook {
  public:
    ConnectionLook();
    ~ConnectionLook();
    ConnectionLook(const ConnectionLook&) = delete;
    ConnectionLook& operator=(const ConnectionLook&) = delete;

    // False when the kernel refused (no sock_diag, or a sandbox that forbids it); error() says why.
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    // The sockets to one of `peers` that are connected or connecting and owned by `uid`, or
    // closed by this side (TIME_WAIT); listening sockets and the server's side of a local
    // server never. nullopt when the kernel refused the dump (error() says why).
    std::optional<std::vector<SeenSocket>> look(const std::vector<TcpPeer>& peers, uid_t uid);
    // The same sockets as `known` (from look()) as they are now, each asked for by its
    // addresses and ports: the kernel finds it without a walk. Those that are gone are left
    // out. nullopt when the kernel refused (error() says why).
    std::optional<std::vector<SeenSocket>> again(const std::vector<SeenSocket>& known);
    // How many TCP connections this computer has opened so far (ActiveOpens of /proc/net/snmp):
    // a look costs the kernel a walk of its whole table of connections, reading this less,
    // so a watch looks for new connections only when it changed (or while the user has one
    // open to the server, which may send a job without a new one). nullopt where it cannot
    // be read.
    std::optional<std::uint64_t> connectionsOpened();

  private:
    bool dump(int family, const std::vector<TcpPeer>& peers, uid_t uid,
              std::vector<SeenSocket>& out);
    // One request to the kernel, and one read of its answer (at most `size` bytes); false, or
    // 0 or less, with error() set when either failed.
    bool send(const void* message, std::size_t size);
    ssize_t receive(char* buffer, std::size_t size);
    int fd_ = -1;
    int snmp_fd_ = -1;
    std::uint32_t sequence_ = 0;
    std::string error_;
};

// The ends of this computer's TCP connections to a server's port, as the kernel announces
// them (the socket diagnostics' events of destroyed sockets, which any user may receive). A
// filter on the socket lets only connections to that port through, so that the rest of the
// computer's traffic wakes nobody. An end names no owner: it is a moment to look
// (ConnectionLook), not a job. Every `lp` and every print dialog that closes its connection
// after the job ends one; so does a client that finds its kept connection closed by the
// server and opens a new one.
class ConnectionEnds {
  public:
    explicit ConnectionEnds(std::uint16_t port);
    ~ConnectionEnds();
    ConnectionEnds(const ConnectionEnds&) = delete;
    ConnectionEnds& operator=(const ConnectionEnds&) = delete;

    // False when the kernel refused (no such events, or a sandbox); error() says why.
    bool ok() const { return fd_ >= 0; }
    const std::string& error() const { return error_; }
    int fd() const { return fd_; }  // readable when an end was announced
    // Takes every end announced so far, without waiting: true when one was of a connection to
    // one of `peers` from a local port not in `own_ports`, or when some were lost (more than
    // the socket could hold). A socket that fails otherwise is closed (ok() turns false).
    bool take(const std::vector<TcpPeer>& peers, const std::vector<std::uint16_t>& own_ports);

  private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace kd
