// SPDX-License-Identifier: Apache-2.0
// kdpinagent's place in the session: which display settings answer (against sockets of the
// test's own: a compositor's in a runtime directory, an X server's in the abstract namespace
// and on TCP), and the one agent per user and display.
#include "agent/session.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// A listening socket, closed when the object goes.
class Listener {
  public:
    // At `path`, or in the abstract namespace under that name.
    Listener(const std::string& path, bool abstract) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::size_t offset = abstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                                   path.size() + (abstract ? 0 : 1));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
              ::listen(fd_, 128) == 0;
    }
    // On a free TCP port of the loopback address.
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
              ::listen(fd_, 128) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd_); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    bool ok() const { return ok_; }
    int port() const { return port_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    int port_ = 0;
};

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        char dir[] = "/tmp/kdsession-test-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        runtime_ = dir;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(runtime_, ec);
    }
    std::string runtime_;
};

TEST_F(Session, DisplayAnswersWhenTheSocketThatQtWouldUseDoes) {
    const Listener compositor(runtime_ + "/wayland-7", false);
    // An X display number that no X server of this machine uses, in the abstract namespace
    // as X servers listen (the file system's /tmp/.X11-unix is left alone).
    const int x = 30000 + static_cast<int>(::getpid() % 5000);
    const Listener x_server("/tmp/.X11-unix/X" + std::to_string(x), true);
    const Listener x_over_tcp;
    ASSERT_TRUE(compositor.ok() && x_server.ok() && x_over_tcp.ok());
    ASSERT_GT(x_over_tcp.port(), 6000);
    const std::string here = ":" + std::to_string(x);
    const std::string gone = ":" + std::to_string(x + 1);
    const std::string tcp = "127.0.0.1:" + std::to_string(x_over_tcp.port() - 6000);

    const struct {
        const char* what;
        std::string platform, wayland, runtime, display;
        bool plugin;
        bool answers;
    } cases[] = {
        {"a Wayland session", "", "wayland-7", runtime_, "", true, true},
        {"Wayland without Qt's plugin, no Xwayland", "", "wayland-7", runtime_, "", false, false},
        {"Wayland without Qt's plugin, Xwayland", "", "wayland-7", runtime_, here, false, true},
        {"the compositor not there yet", "", "wayland-8", runtime_, "", true, false},
        {"no runtime directory", "", "wayland-7", "", "", true, false},
        {"WAYLAND_DISPLAY a path", "", runtime_ + "/wayland-7", "", "", true, true},
        {"an X session", "", "", runtime_, here, true, true},
        {"a screen", "", "", runtime_, here + ".0", true, true},
        {"unix:N", "", "", runtime_, "unix" + here, true, true},
        {"X over TCP", "", "", runtime_, tcp, true, true},
        {"the X server not there yet", "", "", runtime_, gone, true, false},
        {"no display at all", "", "", runtime_, "", true, false},
        {"a DISPLAY without a number", "", "", runtime_, "localhost:", true, false},
        {"a DISPLAY that is no display", "", "", runtime_, "nonsense", true, false},
        {"QT_QPA_PLATFORM=xcb, only Wayland", "xcb", "wayland-7", runtime_, "", true, false},
        {"QT_QPA_PLATFORM=wayland, only X", "wayland", "", runtime_, here, true, false},
        {"QT_QPA_PLATFORM=wayland;xcb, only X", "wayland;xcb", "", runtime_, here, true, true},
        {"QT_QPA_PLATFORM with options", "wayland:option=1", "wayland-7", runtime_, "", true, true},
        {"QT_QPA_PLATFORM=offscreen", "offscreen", "", "", "", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kd::DisplaySetting s;
        s.platform = c.platform;
        s.wayland_display = c.wayland;
        s.runtime_dir = c.runtime;
        s.x_display = c.display;
        s.wayland_plugin = c.plugin;
        EXPECT_EQ(kd::displayAnswers(s), c.answers);
        // The connection that answered stays open for the agent: closing it before Qt has
        // its own would reset an X server that has no other client, and keep Qt out.
        int connection = -2;
        EXPECT_EQ(kd::displayAnswers(s, &connection), c.answers);
        const bool connected = c.answers && c.platform != "offscreen";
        EXPECT_EQ(connection >= 0, connected) << connection;
        if (connection >= 0)
            ::close(connection);
    }
}

TEST_F(Session, OneAgentPerUserAndDisplay) {
    kd::DisplaySetting s;
    s.runtime_dir = runtime_;
    s.x_display = ":0.0";
    EXPECT_EQ(kd::sessionLockPath(s), runtime_ + "/kdpinagent-_0.0.lock");
    s.wayland_display = "wayland-0";  // Xwayland's DISPLAY beside it: the same session
    const std::string path = kd::sessionLockPath(s);
    EXPECT_EQ(path, runtime_ + "/kdpinagent-wayland-0.lock");
    s.runtime_dir.clear();
    EXPECT_EQ(kd::sessionLockPath(s), "");

    EXPECT_TRUE(kd::takeSessionLock(path));
    EXPECT_FALSE(kd::takeSessionLock(path)) << "a second agent of the session";
    EXPECT_TRUE(kd::takeSessionLock(runtime_ + "/kdpinagent-wayland-1.lock"));
    EXPECT_TRUE(kd::takeSessionLock("")) << "no runtime directory, no lock";
}

}  // namespace
