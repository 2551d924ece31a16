// SPDX-License-Identifier: Apache-2.0
// The printer's URI as the real backend's argv[0] shows it to every user: without its login,
// and otherwise as written.
#include "core/device_uri.h"

#include <gtest/gtest.h>

namespace {

TEST(DeviceUri, TheLoginLeavesTheUri) {
    const struct {
        const char* uri;
        const char* shown;
    } cases[] = {
        {"socket://printer:9100", "socket://printer:9100"},
        {"socket://joe@printer:9100", "socket://printer:9100"},
        {"ipps://joe:secret@printer.local/ipp/print", "ipps://printer.local/ipp/print"},
        {"ipp://@printer/ipp", "ipp://printer/ipp"},
        {"socket://joe:secret@", "socket://"},
        // Escapes are neither decoded nor taken for separators.
        {"ipp://jo%40e:se%3Acret@printer/ipp", "ipp://printer/ipp"},
        {"smb://joe@server/my%20queue", "smb://server/my%20queue"},
        {"ipp://printer/a%40b", "ipp://printer/a%40b"},
        // A raw "@" in a password: everything up to the host goes.
        {"ipp://joe:se@cret@printer/ipp", "ipp://printer/ipp"},
        // An "@" after the host is no login.
        {"lpd://host/queue@floor2", "lpd://host/queue@floor2"},
        {"lpd://joe:secret@host/queue?user=a@b", "lpd://host/queue?user=a@b"},
        // libcups reads a login up to the first "/", so a query straight after the host may
        // hold one: "printer?x=a" would be the login.
        {"socket://printer?x=a@b", "socket://b"},
        {"ipp://joe:secret@[fe80::1%25eth0]:631/ipp", "ipp://[fe80::1%25eth0]:631/ipp"},
        {"ipp://[::1]:631/ipp", "ipp://[::1]:631/ipp"},
        // What a backend would refuse still loses its login.
        {"socket://joe:secret@printer:port/", "socket://printer:port/"},
        {"socket://jo e:sec ret@printer", "socket://printer"},
        // No authority, no login.
        {"usb:/Maker/Model?serial=1", "usb:/Maker/Model?serial=1"},
        {"file:/tmp/a@b", "file:/tmp/a@b"},
        // Not a URI: shown only when it cannot hold a login.
        {"printer", "printer"},
        {"//joe:secret@printer/ipp", ""},
        {"9p://joe:secret@host", ""},
        {":joe@host", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(kd::sanitizedUri(c.uri), c.shown);
    }
}

}  // namespace
