// SPDX-License-Identifier: Apache-2.0
#include "run_program.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifndef KD_BINARY_DIR
#error "KD_BINARY_DIR must name the build tree"
#endif

namespace kdtest {

std::string binaryPath(const std::string& name) { return std::string(KD_BINARY_DIR) + "/" + name; }

std::vector<std::string> leftoverTempFiles() {
    std::vector<std::string> names;
    if (DIR* d = ::opendir("/tmp")) {
        while (dirent* e = ::readdir(d)) {
            if (std::strncmp(e->d_name, "tmp_kdpdf", 9) == 0) names.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    return names;
}

RunResult runProgram(const RunOptions& o) {
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) ||
        ::pipe2(err, O_CLOEXEC | (o.err_writes ? O_DIRECT : 0))) {
        std::abort();
    }
    // Held open so the child can start the program even after `in_child` has hidden its path
    // (a private /tmp over a build tree under /tmp, say).
    const int program_fd = ::open(o.program.c_str(), O_RDONLY | O_CLOEXEC);
    // Said on the child's standard error when the program cannot be started (status 127), so
    // that a missing tool reads as such in a failed test; made before fork, which the child
    // of a threaded test may not allocate after.
    const std::string not_started = "runProgram: cannot execute " + o.program + "\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (!o.stdin_file.empty()) {
            int fd = ::open(o.stdin_file.c_str(), O_RDONLY);
            ::dup2(fd, 0);
        } else {
            ::dup2(in[0], 0);
        }
        if (!o.stdout_file.empty()) {
            int fd = ::open(o.stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
        } else {
            ::dup2(out[1], 1);
        }
        ::dup2(err[1], 2);
        ::signal(SIGPIPE, SIG_DFL);
        for (const auto& name : o.unset_env) ::unsetenv(name.c_str());
        for (const auto& [k, v] : o.env) ::setenv(k.c_str(), v.c_str(), 1);
        if (o.in_child) o.in_child();
        std::vector<char*> args;
        for (const auto& a : o.argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // By its path first: qemu-user (another architecture's programs through binfmt_misc)
        // has no execveat, and glibc's fexecve then executes /proc/self/fd/N, which the
        // emulator can no longer open once the exec has closed it. Only where the path fails
        // the held descriptor, left open across the exec so that an emulator can read it.
        ::execv(o.program.c_str(), args.data());
        if (program_fd >= 0) {
            ::fcntl(program_fd, F_SETFD, 0);
            ::fexecve(program_fd, args.data(), environ);
        }
        [[maybe_unused]] const ssize_t said = ::write(2, not_started.data(), not_started.size());
        ::_exit(127);
    }
    if (program_fd >= 0) ::close(program_fd);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (o.in_parent) o.in_parent(pid);
    if (o.close_stdout_early) {
        ::close(out[0]);
        out[0] = -1;
    }

    RunResult r;
    std::size_t written = 0, chunk_index = 0;
    int in_fd = in[1];
    if (!o.stdin_file.empty() || o.input.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds);
    char buf[65536];
    while (out[0] >= 0 || err[0] >= 0 || in_fd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
        if (out[0] >= 0) fds[n++] = {out[0], POLLIN, 0};
        if (err[0] >= 0) fds[n++] = {err[0], POLLIN, 0};
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, n, static_cast<int>(left)) < 0 && errno != EINTR) break;
        for (int i = 0; i < n; ++i) {
            if (!fds[i].revents) continue;
            int fd = fds[i].fd;
            if (fd == in_fd) {
                std::size_t size = o.input.size() - written;
                if (!o.input_chunks.empty()) {
                    size = std::min(size, o.input_chunks[chunk_index++ % o.input_chunks.size()]);
                }
                ssize_t w = ::write(in_fd, o.input.data() + written, size);
                if (w > 0) written += static_cast<std::size_t>(w);
                if (w < 0 || written == o.input.size()) {
                    ::close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            ssize_t got = ::read(fd, buf, sizeof buf);
            if (got > 0) {
                (fd == out[0] ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
                // A packet (at most 4096 bytes) is read whole by one read.
                if (fd == err[0] && o.err_writes)
                    r.err_writes.emplace_back(buf, static_cast<std::size_t>(got));
            } else {
                ::close(fd);
                (fd == out[0] ? out[0] : err[0]) = -1;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    if (out[0] >= 0) ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

}  // namespace kdtest
