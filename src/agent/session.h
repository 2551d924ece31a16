// SPDX-License-Identifier: Apache-2.0
// kdpinagent's place in the graphical session, without a display of its own: whether the
// display that Qt will use can be reached yet (Qt aborts when it cannot), and the one agent
// per user and display (the XDG autostart entry and the systemd user unit may both start it).
#pragma once

#include <string>

namespace kd {

// What decides where Qt shows its windows: QT_QPA_PLATFORM, WAYLAND_DISPLAY, XDG_RUNTIME_DIR
// and DISPLAY (empty when unset), and whether Qt's Wayland plugin is installed.
struct DisplaySetting {
    std::string platform;
    std::string wayland_display;
    std::string runtime_dir;
    std::string x_display;
    bool wayland_plugin = false;
};

// The setting of this process's environment; `wayland_plugin` as given.
DisplaySetting displaySetting(bool wayland_plugin);

// Whether a display that Qt would use answers: the Wayland compositor's socket
// (WAYLAND_DISPLAY, "wayland-0" when unset, below XDG_RUNTIME_DIR unless a path) when Qt would
// try Wayland and has its plugin; the X server's (DISPLAY: "[unix]:N[.S]" on the socket of
// /tmp/.X11-unix, abstract or in the file system; "host:N" on TCP port 6000 + N) when it would
// try X. Without QT_QPA_PLATFORM Qt tries both; a platform other than these two ("offscreen")
// is Qt's own affair and counts as reachable. A socket that accepts the connection answers.
// With `connection`, the connection that answered is left open there (-1 when none was made),
// for the caller to close once Qt has its own: an X server resets when its last client goes,
// and refuses new ones meanwhile, so a probe that was the only client would keep Qt out.
bool displayAnswers(const DisplaySetting& setting, int* connection = nullptr);

// The lock file of the agent of this user and display: in the runtime directory, named after
// the Wayland display, else the X display; empty without a runtime directory.
std::string sessionLockPath(const DisplaySetting& setting);

// Takes the lock at `path` for the process's life: false when another process holds it (an
// agent of this session runs already). True when there is no lock to take (no path, a file
// that cannot be made): better two agents than none.
bool takeSessionLock(const std::string& path);

}  // namespace kd
