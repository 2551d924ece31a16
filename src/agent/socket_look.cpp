// SPDX-License-Identifier: Apache-2.0
// This computer's TCP connections to a print server, from the kernel's socket diagnostics
// (see socket_look.h).
#include "agent/socket_look.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <sstream>

namespace kd {
namespace {

// The kernel's TCP states (include/net/tcp_states.h), as bits of inet_diag_req_v2.idiag_states.
enum : unsigned {
    kEstablished = 1,
    kSynSent = 2,
    kFinWait1 = 4,
    kFinWait2 = 5,
    kTimeWait = 6,
    kCloseWait = 8,
    kLastAck = 9,
    kClosing = 11,
};
constexpr std::uint32_t kWantedStates = (1u << kEstablished) | (1u << kSynSent) |
                                        (1u << kFinWait1) | (1u << kFinWait2) |
                                        (1u << kTimeWait) | (1u << kCloseWait) |
                                        (1u << kLastAck) | (1u << kClosing);

// What a socket's message (an inet_diag_msg and its attributes) says of it.
SeenSocket fromMessage(const nlmsghdr* h) {
    const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    SeenSocket s;
    s.cookie = m->id.idiag_cookie[0] | (static_cast<std::uint64_t>(m->id.idiag_cookie[1]) << 32);
    s.family = m->idiag_family;
    const std::size_t size = m->idiag_family == AF_INET ? 4 : 16;
    std::memcpy(s.local_address, m->id.idiag_src, size);
    s.local_port = ntohs(m->id.idiag_sport);
    s.remote.family = m->idiag_family;
    std::memcpy(s.remote.address, m->id.idiag_dst, size);
    s.remote.port = ntohs(m->id.idiag_dport);
    s.closed = m->idiag_state == kTimeWait;
    s.open = m->idiag_state == kEstablished || m->idiag_state == kSynSent;
    auto attr_left = static_cast<int>(h->nlmsg_len - NLMSG_LENGTH(sizeof *m));
    for (auto* a = reinterpret_cast<rtattr*>(const_cast<inet_diag_msg*>(m) + 1);
         RTA_OK(a, attr_left); a = RTA_NEXT(a, attr_left)) {
        constexpr auto kEnd =
            offsetof(tcp_info, tcpi_bytes_acked) + sizeof(tcp_info::tcpi_bytes_acked);
        if (a->rta_type == INET_DIAG_INFO && RTA_PAYLOAD(a) >= kEnd) {
            tcp_info info{};
            std::memcpy(&info, RTA_DATA(a), std::min<std::size_t>(RTA_PAYLOAD(a), sizeof info));
            s.bytes_sent = info.tcpi_bytes_acked;
        }
    }
    return s;
}

bool samePeer(const inet_diag_msg& m, const TcpPeer& p) {
    if (m.idiag_family != p.family || ntohs(m.id.idiag_dport) != p.port)
        return false;
    const std::size_t size = p.family == AF_INET ? 4 : 16;
    return std::memcmp(m.id.idiag_dst, p.address, size) == 0;
}

}  // namespace

std::vector<TcpPeer> resolvePeers(const std::string& host, int port) {
    std::vector<TcpPeer> peers;
    if (host.empty() || port <= 0 || port > 65535)
        return peers;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return peers;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        TcpPeer p;
        p.family = a->ai_family;
        p.port = static_cast<std::uint16_t>(port);
        if (a->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
            std::memcpy(p.address, &in->sin_addr, 4);
        } else if (a->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(a->ai_addr);
            std::memcpy(p.address, &in6->sin6_addr, 16);
        } else {
            continue;
        }
        if (std::find(peers.begin(), peers.end(), p) == peers.end())
            peers.push_back(p);
    }
    ::freeaddrinfo(found);
    return peers;
}

bool newActivity(const std::vector<SeenSocket>& before, const std::vector<SeenSocket>& now,
                 const std::vector<std::uint16_t>& own_ports) {
    for (const SeenSocket& s : now) {
        if (std::find(own_ports.begin(), own_ports.end(), s.local_port) != own_ports.end())
            continue;
        const auto old = std::find_if(before.begin(), before.end(),
                                      [&](const SeenSocket& b) { return b.cookie == s.cookie; });
        if (old == before.end() || s.bytes_sent > old->bytes_sent)
            return true;
    }
    return false;
}

ConnectionLook::ConnectionLook() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) {
        error_ = std::string("no socket diagnostics: ") + std::strerror(errno);
        return;
    }
    // A kernel that never answers must not hold the watch.
    timeval bound{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    fd_ = fd;
    snmp_fd_ = ::open("/proc/net/snmp", O_RDONLY | O_CLOEXEC);
}

ConnectionLook::~ConnectionLook() {
    if (fd_ >= 0)
        ::close(fd_);
    if (snmp_fd_ >= 0)
        ::close(snmp_fd_);
}

std::optional<std::uint64_t> ConnectionLook::connectionsOpened() {
    if (snmp_fd_ < 0)
        return std::nullopt;
    // Read from the start each time: the kernel writes the counters anew.
    char buffer[8192];
    const ssize_t got = ::pread(snmp_fd_, buffer, sizeof buffer - 1, 0);
    if (got <= 0)
        return std::nullopt;
    buffer[got] = '\0';
    // "Tcp: RtoAlgorithm ... ActiveOpens ...", then "Tcp: 1 ... 1234 ...".
    std::istringstream text(buffer);
    std::string names, values;
    for (std::string line; std::getline(text, line);) {
        if (!line.starts_with("Tcp: "))
            continue;
        if (names.empty()) {
            names = line;
        } else {
            values = line;
            break;
        }
    }
    std::istringstream n(names), v(values);
    for (std::string name, value; n >> name && v >> value;) {
        if (name == "ActiveOpens")
            return std::strtoull(value.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

std::optional<std::vector<SeenSocket>> ConnectionLook::look(const std::vector<TcpPeer>& peers,
                                                            uid_t uid) {
    std::vector<SeenSocket> seen;
    if (fd_ < 0)
        return std::nullopt;
    for (int family : {AF_INET, AF_INET6}) {
        const bool wanted = std::any_of(peers.begin(), peers.end(),
                                        [&](const TcpPeer& p) { return p.family == family; });
        if (wanted && !dump(family, peers, uid, seen))
            return std::nullopt;
    }
    return seen;
}

bool ConnectionLook::send(const void* message, std::size_t size) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd_, message, size, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) !=
        static_cast<ssize_t>(size)) {
        error_ = std::string("socket diagnostics refused: ") + std::strerror(errno);
        return false;
    }
    return true;
}

ssize_t ConnectionLook::receive(char* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            error_ = std::string("socket diagnostics: ") +
                     (got < 0 ? std::strerror(errno) : "no answer");
        return got;
    }
}

std::optional<std::vector<SeenSocket>> ConnectionLook::again(
    const std::vector<SeenSocket>& known) {
    if (fd_ < 0)
        return std::nullopt;
    std::vector<SeenSocket> now;
    for (const SeenSocket& k : known) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } message{};
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST;
        message.header.nlmsg_seq = ++sequence_;
        message.request.sdiag_family = static_cast<__u8>(k.family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
        message.request.idiag_states = ~0u;
        const std::size_t size = k.family == AF_INET ? 4 : 16;
        message.request.id.idiag_sport = htons(k.local_port);
        message.request.id.idiag_dport = htons(k.remote.port);
        std::memcpy(message.request.id.idiag_src, k.local_address, size);
        std::memcpy(message.request.id.idiag_dst, k.remote.address, size);
        // The cookie makes sure that it is the same socket, not a new one on the same ports.
        message.request.id.idiag_cookie[0] = static_cast<__u32>(k.cookie);
        message.request.id.idiag_cookie[1] = static_cast<__u32>(k.cookie >> 32);
        if (!send(&message, sizeof message))
            return std::nullopt;
        alignas(nlmsghdr) char buffer[8192];
        for (bool answered = false; !answered;) {
            const ssize_t got = receive(buffer, sizeof buffer);
            if (got <= 0)
                return std::nullopt;
            auto left = static_cast<unsigned>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != sequence_)
                    continue;  // the rest of an earlier request given up on
                answered = true;
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
                    if (error == ENOENT || error == ESTALE)
                        break;  // gone, or another socket on its ports now
                    error_ = std::string("socket diagnostics refused: ") +
                             std::strerror(error > 0 ? error : EPROTO);
                    return std::nullopt;
                }
                if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
                    h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    now.push_back(fromMessage(h));
                }
                break;
            }
        }
    }
    return now;
}

bool ConnectionLook::dump(int family, const std::vector<TcpPeer>& peers, uid_t uid,
                          std::vector<SeenSocket>& out) {
    // The kernel walks every socket anyway; it sends only those to the server's port (one
    // condition of its filter language), the addresses are compared here. Several ports
    // (one name on several ports is rare) take a dump each.
    std::vector<std::uint16_t> ports;
    for (const TcpPeer& p : peers) {
        if (p.family == family && std::find(ports.begin(), ports.end(), p.port) == ports.end())
            ports.push_back(p.port);
    }
    for (std::uint16_t port : ports) {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
            rtattr attr;
            inet_diag_bc_op op;
            inet_diag_hostcond cond;
        } message{};
        static_assert(sizeof message == sizeof(nlmsghdr) + sizeof(inet_diag_req_v2) +
                                            sizeof(rtattr) + sizeof(inet_diag_bc_op) +
                                            sizeof(inet_diag_hostcond));
        constexpr auto kCodeSize = sizeof(inet_diag_bc_op) + sizeof(inet_diag_hostcond);
        message.header.nlmsg_len = sizeof message;
        message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        message.header.nlmsg_seq = ++sequence_;
        message.request.sdiag_family = static_cast<__u8>(family);
        message.request.sdiag_protocol = IPPROTO_TCP;
        message.request.idiag_ext = 1u << (INET_DIAG_INFO - 1);
        message.request.idiag_states = kWantedStates;
        message.attr.rta_len = static_cast<unsigned short>(sizeof(rtattr) + kCodeSize);
        message.attr.rta_type = INET_DIAG_REQ_BYTECODE;
        // Accepted when the condition holds (jump to the end), refused otherwise (beyond it).
        message.op.code = INET_DIAG_BC_D_COND;
        message.op.yes = kCodeSize;
        message.op.no = kCodeSize + 4;
        message.cond.family = AF_UNSPEC;
        message.cond.prefix_len = 0;
        message.cond.port = port;
        if (!send(&message, sizeof message))
            return false;
        alignas(nlmsghdr) char buffer[32768];
        for (bool done = false; !done;) {
            const ssize_t got = receive(buffer, sizeof buffer);
            if (got <= 0)
                return false;
            auto left = static_cast<unsigned>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
                 h = NLMSG_NEXT(h, left)) {
                if (h->nlmsg_seq != sequence_)
                    continue;  // the rest of an earlier dump given up on
                if (h->nlmsg_type == NLMSG_DONE) {
                    done = true;
                    break;
                }
                if (h->nlmsg_type == NLMSG_ERROR) {
                    const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                    error_ = std::string("socket diagnostics refused: ") +
                             std::strerror(e->error < 0 ? -e->error : EPROTO);
                    return false;
                }
                if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                    h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                    continue;
                }
                const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                const bool closed = m->idiag_state == kTimeWait;
                if ((!closed && m->idiag_uid != uid) ||
                    std::none_of(peers.begin(), peers.end(),
                                 [&](const TcpPeer& p) { return samePeer(*m, p); })) {
                    continue;
                }
                out.push_back(fromMessage(h));
            }
        }
    }
    return true;
}

ConnectionEnds::ConnectionEnds(std::uint16_t port) {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                            NETLINK_SOCK_DIAG);
    if (fd < 0) {
        error_ = std::string("no socket diagnostics: ") + std::strerror(errno);
        return;
    }
    // Each event is one message: the netlink header, then the socket's inet_diag_msg. The
    // filter reads the destination port (in network order, as the filter's loads are) and
    // keeps the message only when it is the server's.
    constexpr auto kDestinationPort =
        sizeof(nlmsghdr) + offsetof(inet_diag_msg, id) + offsetof(inet_diag_sockid, idiag_dport);
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kDestinationPort),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, port, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffffu),
        BPF_STMT(BPF_RET | BPF_K, 0),
    };
    const sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    sockaddr_nl groups{};
    groups.nl_family = AF_NETLINK;
    groups.nl_groups = (1u << (SKNLGRP_INET_TCP_DESTROY - 1)) |
                       (1u << (SKNLGRP_INET6_TCP_DESTROY - 1));
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&groups), sizeof groups) != 0) {
        error_ = std::string("no announced ends of connections: ") + std::strerror(errno);
        ::close(fd);
        return;
    }
    fd_ = fd;
}

ConnectionEnds::~ConnectionEnds() {
    if (fd_ >= 0)
        ::close(fd_);
}

bool ConnectionEnds::take(const std::vector<TcpPeer>& peers,
                          const std::vector<std::uint16_t>& own_ports) {
    bool ended = false;
    alignas(nlmsghdr) char buffer[8192];
    while (fd_ >= 0) {
        const ssize_t got = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && errno == ENOBUFS) {
            ended = true;  // some were dropped: any of them may have been one
            continue;
        }
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (got <= 0) {
            error_ = std::string("announced ends of connections: ") +
                     (got < 0 ? std::strerror(errno) : "closed");
            ::close(fd_);
            fd_ = -1;
            return true;
        }
        auto left = static_cast<unsigned>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, left);
             h = NLMSG_NEXT(h, left)) {
            if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
                h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
                continue;
            }
            const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
            const std::uint16_t local = ntohs(m->id.idiag_sport);
            if (std::find(own_ports.begin(), own_ports.end(), local) == own_ports.end() &&
                std::any_of(peers.begin(), peers.end(),
                            [&](const TcpPeer& p) { return samePeer(*m, p); })) {
                ended = true;
            }
        }
    }
    return ended;
}

}  // namespace kd
