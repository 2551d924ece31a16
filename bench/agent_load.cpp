// SPDX-License-Identifier: Apache-2.0
// agent_load: N watches of the desktop agent (its own ServerWatch, without windows), each as a
// user of its own, against one private print server with Debian's stock cupsd.conf (on
// loopback). It reports what the server's cupsd spends while nobody
// prints (CPU time per minute from /proc/PID/schedstat, the share of one core, requests per
// minute from its access_log) and the time from the hold of a job of the N-th user at the
// server to the report of that job by the N-th user's watch.
//
//   agent_load relayed|direct N [IDLE_SECONDS [JOBS [NOISE]]]
//
// relayed: desktops with a scheduler of their own that relays to the server. Their
//   schedulers are not run (a thousand cupsds are too many): what each one's notifier would
//   do, hurry the watch of the print server when the user's job is created on the desktop, is
//   done by the harness when it sends the job (straight to the server, as the user). The
//   desktop side's own part of the time is what the end-to-end measurement
//   (bench/pin_agent.sh, relayed-nowait) shows.
// direct: desktops that use the server as their scheduler (CUPS_SERVER of the server's
//   address). Each such watch looks at the TCP connections of its computer to the server and
//   takes those of its user for a job on its way, so each runs in a process of its own, as a
//   user id of its own (3000000 + i, no account needed), as on a desktop of its own. The N-th
//   user's watch reaches the server at 127.0.0.2, the other N-1 at 127.0.0.3 (cupsd is told
//   to listen there too), and the N-th user's job is sent by `lp` as that user id to
//   127.0.0.2: the others, like other desktops, never see it (a connection closed in
//   TIME_WAIT has no owner, only its addresses). The harness itself asks over the local
//   socket. With NOISE, that many unrelated loopback connections stay open meanwhile; the
//   N-th watch's own CPU (its look) is reported too.
//
// Needs root (the private scheduler) and the build tree's filters and backends. Every wait is
// bounded; the run takes about IDLE_SECONDS + 10 s + 5 s per job.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/job_watch.h"
#include "golden.h"
#include "private_cupsd.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
constexpr char kQueue[] = "load-secure";

std::string userNumber(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "kdload%04d", i);
    return name;
}

// CPU time of a process, all its threads, in milliseconds (schedstat: nanoseconds on a CPU).
double cpuMs(pid_t pid) {
    double ms = 0;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        double ns = 0;
        in >> ns;
        ms += ns / 1e6;
    }
    return ms;
}

long lines(const std::string& path) {
    std::ifstream in(path);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

// What the N-th user's watch reported last: the ids of its waiting jobs.
struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> waiting;
    Clock::time_point at{};
};

int jobState(const kde2e::PrivateCupsd& server, int id, bool& held) {
    const kde2e::JobStatus s = server.waitForJob(id, 0s, [](const kde2e::JobStatus&) { return true; });
    held = s.state == IPP_JSTATE_HELD && s.reasons.find(kd::kHeldForPin) != std::string::npos;
    return s.state;
}


// The user id of the i-th simulated desktop's user in direct mode.
uid_t uidOf(int i) {
    return static_cast<uid_t>(3000000 + i);
}

// A direct desktop: a process of its own, as the user id of its own, with its watch of the
// print server at `server` (host:port). Reports on `report` (a pipe shared by all): "T" for
// trouble, and for the `reporting` one "J id id ...\n" at each listing (the waiting jobs).
pid_t startDesktop(int i, const std::string& server, int report, bool reporting) {
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::setresgid(uidOf(i), uidOf(i), uidOf(i)) != 0 ||
        ::setresuid(uidOf(i), uidOf(i), uidOf(i)) != 0) {
        ::_exit(3);
    }
    // After the change of user, which clears it: the desktop ends with the harness.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() == 1)
        ::_exit(4);
    ::setenv("CUPS_SERVER", server.c_str(), 1);
    ::setenv("HOME", "/", 1);
    kd::ServerWatch::Reports reports;
    reports.trouble = [report](const kd::PrintServer&, const std::string&) {
        (void)!::write(report, "T\n", 2);
    };
    if (reporting) {
        reports.jobs = [report](const kd::PrintServer&, std::vector<kd::HeldJob> listed) {
            std::string line = "J";
            for (const kd::HeldJob& j : listed) {
                if (j.waits_for_pin)
                    line += " " + std::to_string(j.id);
            }
            line += "\n";
            (void)!::write(report, line.data(), line.size());
        };
    }
    kd::ServerWatch watch(kd::PrintServer{}, userNumber(i), reports);
    for (;;) ::pause();  // until killed
}

// `lp` as the i-th user id to `server`, the document on its standard input (opened here, so
// that no permission needs to change for that user id); the job id, or 0.
int submitAs(int i, const std::string& server, const std::string& queue, const std::string& user,
             const std::string& document) {
    int out[2];
    if (::pipe(out) != 0)
        return 0;
    const int in = ::open(document.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        ::close(out[0]);
        ::close(out[1]);
        return 0;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out[1], 1);
        ::close(out[0]);
        if (::setresgid(uidOf(i), uidOf(i), uidOf(i)) != 0 ||
            ::setresuid(uidOf(i), uidOf(i), uidOf(i)) != 0) {
            ::_exit(3);
        }
        ::setenv("HOME", "/", 1);
        ::unsetenv("CUPS_SERVER");
        ::execlp("lp", "lp", "-h", server.c_str(), "-d", queue.c_str(), "-U", user.c_str(), "-t",
                 "load", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(in);
    ::close(out[1]);
    std::string text;
    char buffer[256];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const std::string prefix = "request id is " + queue + "-";
    const auto at = text.find(prefix);
    return at == std::string::npos ? 0 : std::atoi(text.c_str() + at + prefix.size());
}

// `count` open loopback connections, that have nothing to do with printing.
std::vector<int> openNoise(int count) {
    std::vector<int> fds;
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 4096) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size) != 0) {
        throw std::runtime_error("cannot listen for the unrelated connections");
    }
    fds.push_back(listener);
    for (int i = 0; i < count; ++i) {
        const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (c < 0 || ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            throw std::runtime_error("cannot open the unrelated connections");
        fds.push_back(c);
        fds.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    }
    return fds;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: agent_load relayed|direct N [IDLE_SECONDS [JOBS [NOISE]]]\n");
        return 2;
    }
    const std::string mode = argv[1];
    const bool direct = mode == "direct";
    if (!direct && mode != "relayed") {
        std::fprintf(stderr, "agent_load: the mode is relayed or direct\n");
        return 2;
    }
    const int n = std::atoi(argv[2]);
    const int idle_seconds = argc > 3 ? std::atoi(argv[3]) : 60;
    const int jobs = argc > 4 ? std::atoi(argv[4]) : 5;
    const int noise = argc > 5 ? std::atoi(argv[5]) : 0;
    if (n <= 0 || n > 5000 || idle_seconds <= 0 || jobs < 0 || noise < 0 || noise > 20000) {
        std::fprintf(stderr, "agent_load: N from 1 to 5000, IDLE_SECONDS above 0\n");
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "agent_load: needs root (a private cupsd)\n");
        return 2;
    }
    try {
        std::string stock = "/usr/share/cups/cupsd.conf.default";
        if (!std::filesystem::exists(stock))
            stock = "/etc/cups/cupsd.conf";
        // Direct desktops reach it at addresses of their own (see above).
        kde2e::PrivateCupsd server(
            kde2e::subjectFromEnvironment(),
            kde2e::PrivateCupsd::StockConfiguration{
                stock, direct ? std::vector<std::string>{"127.0.0.2", "127.0.0.3"}
                              : std::vector<std::string>{}});
        const int port = std::stoi(server.server().substr(server.server().rfind(':') + 1));
        const std::string nth_server = "127.0.0.2:" + std::to_string(port);
        const std::string others_server = "127.0.0.3:" + std::to_string(port);
        // Shared, as a print server's queue is: the desktops reach it at addresses that the
        // scheduler does not take for its own name.
        std::vector<std::string> queue_options = {"-v", std::string("kdsecure:/kdcapture:/") + kQueue,
                                                  "-o", "auth-info-required=password"};
        if (direct)
            queue_options.insert(queue_options.end(), {"-o", "printer-is-shared=true"});
        server.addQueue(kQueue, queue_options);
        const std::vector<int> noise_fds = openNoise(noise);

        Seen seen;
        std::atomic<int> troubled{0};
        const kd::PullPace pace;
        std::vector<std::unique_ptr<kd::ServerWatch>> watches;
        std::vector<pid_t> desktops;
        int report[2] = {-1, -1};
        std::thread reader;
        // Whatever happens, the desktops end with the harness, and so does the reader.
        struct Ending {
            std::vector<pid_t>& desktops;
            std::thread& reader;
            int (&report)[2];
            ~Ending() {
                for (pid_t pid : desktops) ::kill(pid, SIGKILL);
                for (pid_t pid : desktops) ::waitpid(pid, nullptr, 0);
                desktops.clear();
                if (report[1] >= 0)
                    ::close(report[1]);
                if (reader.joinable())
                    reader.join();  // the pipe's last writer is gone
                if (report[0] >= 0)
                    ::close(report[0]);
            }
        } ending{desktops, reader, report};
        if (direct) {
            if (::pipe(report) != 0)
                throw std::runtime_error("no pipe");
            // Started over one second, as desktops start at any moment.
            const auto spread = std::chrono::microseconds(1000000) / n;
            for (int i = 1; i <= n; ++i) {
                const pid_t pid =
                    startDesktop(i, i == n ? nth_server : others_server, report[1], i == n);
                if (pid < 0)
                    throw std::runtime_error("cannot start a desktop");
                desktops.push_back(pid);
                std::this_thread::sleep_for(spread);
            }
            ::close(report[1]);
            report[1] = -1;
            reader = std::thread([&, fd = report[0]] {
                std::string pending;
                char buffer[4096];
                ssize_t got;
                while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
                    pending.append(buffer, got);
                    std::size_t end;
                    while ((end = pending.find('\n')) != std::string::npos) {
                        const std::string line = pending.substr(0, end);
                        pending.erase(0, end + 1);
                        if (line == "T") {
                            ++troubled;
                        } else if (line.starts_with("J")) {
                            std::istringstream ids(line.substr(1));
                            std::lock_guard<std::mutex> lock(seen.mutex);
                            seen.waiting.clear();
                            for (int id; ids >> id;) seen.waiting.push_back(id);
                            seen.at = Clock::now();
                            seen.changed.notify_all();
                        }
                    }
                }
            });
        } else {
            watches.reserve(static_cast<std::size_t>(n));
            // Started over one and a half seconds, as desktops start at any moment.
            const auto spread =
                std::chrono::duration_cast<std::chrono::microseconds>(pace.direct) / n;
            for (int i = 1; i <= n; ++i) {
                kd::ServerWatch::Reports reports;
                reports.trouble = [&troubled](const kd::PrintServer&, const std::string&) {
                    ++troubled;
                };
                if (i == n) {
                    reports.jobs = [&seen](const kd::PrintServer&,
                                           std::vector<kd::HeldJob> listed) {
                        std::lock_guard<std::mutex> lock(seen.mutex);
                        seen.waiting.clear();
                        for (const kd::HeldJob& j : listed) {
                            if (j.waits_for_pin)
                                seen.waiting.push_back(j.id);
                        }
                        seen.at = Clock::now();
                        seen.changed.notify_all();
                    };
                }
                kd::PrintServer where;
                where.host = "127.0.0.1";
                where.port = port;
                watches.push_back(
                    std::make_unique<kd::ServerWatch>(where, userNumber(i), reports, pace));
                std::this_thread::sleep_for(spread);
            }
        }
        std::this_thread::sleep_for(10s);  // every watch has listed once and settled

        const std::string access_log = server.root() + "/log/access_log";
        const double cpu_before = cpuMs(server.pid());
        const double agent_before = direct ? cpuMs(desktops.back()) : 0;
        const long requests_before = lines(access_log);
        const int troubled_before = troubled;
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double minutes = idle_seconds / 60.0;
        const double cpu_per_minute = (cpuMs(server.pid()) - cpu_before) / minutes;
        const double agent_per_minute =
            direct ? (cpuMs(desktops.back()) - agent_before) / minutes : 0;
        const double requests_per_minute = (lines(access_log) - requests_before) / minutes;
        const int troubled_idle = troubled - troubled_before;

        // The N-th user's jobs: hold (polled every 20 ms) to the watch's report.
        const std::string document = server.root() + "/out/sample.pdf";
        std::filesystem::copy_file(kdtest::dataPath("sample.pdf"), document,
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<double> times;
        int missed = 0;
        for (int j = 0; j < jobs; ++j) {
            int id = 0;
            if (direct) {
                id = submitAs(n, nth_server, kQueue, userNumber(n), document);
                if (id == 0)
                    throw std::runtime_error("lp as the N-th user refused the job");
            } else {
                watches.back()->hurry(pace.on_its_way);  // the desktop's notifier would
                id = server.submit(kQueue, {"-U", userNumber(n), "-t", "load"}, document);
            }
            Clock::time_point held_at{};
            const auto deadline = Clock::now() + 60s;
            bool held = false;
            while (Clock::now() < deadline) {
                if (jobState(server, id, held) >= IPP_JSTATE_STOPPED || held)
                    break;
                std::this_thread::sleep_for(20ms);
            }
            held_at = Clock::now();
            std::unique_lock<std::mutex> lock(seen.mutex);
            const bool reported = held && seen.changed.wait_for(lock, 30s, [&] {
                return std::find(seen.waiting.begin(), seen.waiting.end(), id) !=
                       seen.waiting.end();
            });
            const auto window_at = Clock::now();
            lock.unlock();
            if (reported) {
                // A report already there at the hold's poll counts as at the hold.
                times.push_back(std::max(0.0, std::chrono::duration<double>(window_at - held_at).count()));
            } else {
                ++missed;
            }
            server.client("cancel", {std::to_string(id)});
            std::this_thread::sleep_for(3s);
        }
        for (auto& w : watches) w->stop();
        watches.clear();
        for (int fd : noise_fds) ::close(fd);

        std::sort(times.begin(), times.end());
        const double median = times.empty() ? 0
                              : times.size() % 2
                                  ? times[times.size() / 2]
                                  : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        std::printf(
            "%s N=%d: server cupsd %.1f ms CPU per minute (%.2f%% of a core), %.0f requests per "
            "minute over %d s idle; watches in trouble while idle: %d; hold to report of the "
            "N-th user's job over %zu of %d jobs: median %.3f s, maximum %.3f s",
            mode.c_str(), n, cpu_per_minute, cpu_per_minute / 600.0, requests_per_minute,
            idle_seconds, troubled_idle, times.size(), jobs, median,
            times.empty() ? 0 : times.back());
        if (direct)
            std::printf("; the N-th watch's own CPU %.2f ms per minute idle, %d unrelated "
                        "connections open", agent_per_minute, noise);
        std::printf("\n");
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent_load: %s\n", e.what());
        return 1;
    }
}
