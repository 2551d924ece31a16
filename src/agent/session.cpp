// SPDX-License-Identifier: Apache-2.0
// kdpinagent's place in the graphical session (see session.h).
#include "agent/session.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace kd {
namespace {

std::string variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The connection that answered, kept for the caller of displayAnswers (or closed).
thread_local int* t_keep = nullptr;

// Connects without waiting more than a second: a server whose queue of connections is full,
// or a TCP peer that does not answer, counts as not there (yet).
bool canConnect(const sockaddr* address, socklen_t length) {
    const int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    bool connected = ::connect(fd, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd ready{fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof(error);
        connected = ::poll(&ready, 1, 1000) == 1 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    if (connected && t_keep != nullptr && *t_keep < 0) {
        *t_keep = fd;
    } else {
        ::close(fd);
    }
    return connected;
}

// A UNIX socket at `path`, or in the abstract namespace under that name.
bool unixSocketAnswers(std::string_view path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;  // the abstract name follows a NUL
    if (path.empty() || path.size() + offset >= sizeof(address.sun_path))
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is exactly its bytes; a path ends with its NUL.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               path.size() + (abstract ? 0 : 1));
    return canConnect(reinterpret_cast<const sockaddr*>(&address), length);
}

bool waylandAnswers(const DisplaySetting& s) {
    std::string path = s.wayland_display.empty() ? "wayland-0" : s.wayland_display;
    if (!path.starts_with('/')) {
        if (s.runtime_dir.empty())
            return false;
        path = s.runtime_dir + "/" + path;
    }
    return unixSocketAnswers(path, false);
}

bool xAnswers(const DisplaySetting& s) {
    const std::string_view value = s.x_display;
    const std::size_t colon = value.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    const std::string_view host = value.substr(0, colon);
    std::string_view number = value.substr(colon + 1);
    number = number.substr(0, number.find('.'));
    if (number.empty() || number.size() > 5 ||
        number.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    const std::string n(number);
    if (host.starts_with('/'))  // a socket path of its own (launchd's style)
        return unixSocketAnswers(value.substr(0, value.find('.', colon)), false);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + n;
        return unixSocketAnswers(path, true) || unixSocketAnswers(path, false);
    }
    const int port = 6000 + std::atoi(n.c_str());
    if (port > 65535)
        return false;
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(std::string(host).c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answers = false;
    for (addrinfo* a = found; a != nullptr && !answers; a = a->ai_next)
        answers = canConnect(a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return answers;
}

}  // namespace

DisplaySetting displaySetting(bool wayland_plugin) {
    DisplaySetting s;
    s.platform = variable("QT_QPA_PLATFORM");
    s.wayland_display = variable("WAYLAND_DISPLAY");
    s.runtime_dir = variable("XDG_RUNTIME_DIR");
    s.x_display = variable("DISPLAY");
    s.wayland_plugin = wayland_plugin;
    return s;
}

bool displayAnswers(const DisplaySetting& s, int* connection) {
    if (connection != nullptr)
        *connection = -1;
    t_keep = connection;
    struct Done {
        ~Done() { t_keep = nullptr; }
    } done;
    // Qt's own choice: Wayland first in a Wayland session, X (Xwayland) else or after it.
    if (s.platform.empty())
        return (s.wayland_plugin && waylandAnswers(s)) || xAnswers(s);
    // A list such as "wayland;xcb", each perhaps with options after a colon.
    bool known = false;
    std::string_view list = s.platform;
    while (!list.empty()) {
        const std::size_t semicolon = list.find(';');
        std::string_view entry = list.substr(0, semicolon);
        entry = entry.substr(0, entry.find(':'));
        if (entry.starts_with("wayland")) {
            known = true;
            if (s.wayland_plugin && waylandAnswers(s))
                return true;
        } else if (entry == "xcb") {
            known = true;
            if (xAnswers(s))
                return true;
        }
        list =
            semicolon == std::string_view::npos ? std::string_view{} : list.substr(semicolon + 1);
    }
    return !known;
}

std::string sessionLockPath(const DisplaySetting& s) {
    if (s.runtime_dir.empty())
        return {};
    std::string display = !s.wayland_display.empty() ? s.wayland_display : s.x_display;
    for (char& c : display) {
        if (c == '/' || c == ':')
            c = '_';
    }
    return s.runtime_dir + "/kdpinagent-" + display + ".lock";
}

bool takeSessionLock(const std::string& path) {
    if (path.empty())
        return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return true;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const bool held_elsewhere = errno == EWOULDBLOCK;
        ::close(fd);
        return !held_elsewhere;
    }
    return true;  // the descriptor stays open, and the lock held, for the process's life
}

}  // namespace kd
