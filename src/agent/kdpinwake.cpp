// SPDX-License-Identifier: Apache-2.0
// kdpinwake: the notifier that wakes kdpinagent (see wake.h). cupsd runs it for a subscription
// whose notify-recipient-uri is "kdpinwake:/<socket>", as the scheduler's user, with the
// events on standard input; it reads until end of file (the subscription ended) or SIGTERM
// (the scheduler stops) and for each read connects to the agent's abstract socket and sends
// one byte. Nothing of the events is passed on. An agent that is gone costs a refused
// connection; the notifier keeps running until cupsd ends it.
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

#include "agent/wake.h"

namespace {

volatile sig_atomic_t g_stopping = 0;

void onTerm(int) {
    g_stopping = 1;
}

void wake(const std::string& name, char what) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Abstract: a leading NUL, then the name, not NUL-terminated.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // A unix socket connects at once or not at all (a full backlog: the agent has wake-ups
    // enough waiting).
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0)
        (void)!::write(fd, &what, 1);
    ::close(fd);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2)
        return 1;
    const auto name = kd::wakeSocketName(argv[1]);
    if (!name || name->size() > sizeof(sockaddr_un::sun_path) - 1)
        return 1;
    struct sigaction term {};
    term.sa_handler = onTerm;  // no SA_RESTART: the read below returns at once
    ::sigaction(SIGTERM, &term, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (g_stopping) {
            wake(*name, kd::kWakeStopping);
            return 0;
        }
        if (n > 0) {
            wake(*name, kd::kWakeEvents);
        } else if (n == 0 || errno != EINTR) {
            wake(*name, kd::kWakeEnded);
            return 0;
        }
    }
}
