// SPDX-License-Identifier: Apache-2.0
// agent_load: N watches of the desktop agent (its own ServerWatch, without windows), in this
// one process, each as a user of its own, against one private print server with Debian's
// stock cupsd.conf (on loopback). It reports what the server's cupsd spends while nobody
// prints (CPU time per minute from /proc/PID/schedstat, the share of one core, requests per
// minute from its access_log) and the time from the hold of a job of the N-th user at the
// server to the report of that job by the N-th user's watch.
//
//   agent_load relayed|direct N [IDLE_SECONDS [JOBS]]
//
// relayed: desktops with a scheduler of their own that relays to the server. Their
//   schedulers are not run (a thousand cupsds are too many): what each one's notifier would
//   do, hurry the watch of the print server when the user's job is created on the desktop, is
//   done by the harness when it sends the job (straight to the server, as the user). The
//   desktop side's own part of the time is what the end-to-end measurement
//   (bench/pin_agent.sh, relayed-nowait) shows.
// direct: desktops that use the server as their scheduler (CUPS_SERVER of the server's
//   address): each watch lists its user's jobs at its direct pace, a new connection each time.
//
// Needs root (the private scheduler) and the build tree's filters and backends. Every wait is
// bounded; the run takes about IDLE_SECONDS + 10 s + 5 s per job.
#include <cups/cups.h>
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

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: agent_load relayed|direct N [IDLE_SECONDS [JOBS]]\n");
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
    if (n <= 0 || n > 5000 || idle_seconds <= 0 || jobs < 0) {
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
        kde2e::PrivateCupsd server(kde2e::subjectFromEnvironment(),
                                   kde2e::PrivateCupsd::StockConfiguration{stock});
        server.addQueue(kQueue, {"-v", std::string("kdsecure:/kdcapture:/") + kQueue, "-o",
                                 "auth-info-required=password"});
        const int port = std::stoi(server.server().substr(server.server().rfind(':') + 1));
        if (direct)
            ::setenv("CUPS_SERVER", server.server().c_str(), 1);

        Seen seen;
        std::atomic<int> troubled{0};
        const kd::PullPace pace;
        std::vector<std::unique_ptr<kd::ServerWatch>> watches;
        watches.reserve(static_cast<std::size_t>(n));
        // Started over one direct pace, as desktops start at any moment.
        const auto spread = std::chrono::duration_cast<std::chrono::microseconds>(pace.direct) / n;
        for (int i = 1; i <= n; ++i) {
            kd::ServerWatch::Reports reports;
            reports.trouble = [&troubled](const kd::PrintServer&, const std::string&) {
                ++troubled;
            };
            if (i == n) {
                reports.jobs = [&seen](const kd::PrintServer&, std::vector<kd::HeldJob> listed) {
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
            kd::PrintServer where;  // direct: this computer's scheduler is the server
            if (!direct) {
                where.host = "127.0.0.1";
                where.port = port;
            }
            watches.push_back(
                std::make_unique<kd::ServerWatch>(where, userNumber(i), reports, pace));
            std::this_thread::sleep_for(spread);
        }
        std::this_thread::sleep_for(10s);  // every watch has listed once and settled

        const std::string access_log = server.root() + "/log/access_log";
        const double cpu_before = cpuMs(server.pid());
        const long requests_before = lines(access_log);
        const int troubled_before = troubled;
        std::this_thread::sleep_for(std::chrono::seconds(idle_seconds));
        const double minutes = idle_seconds / 60.0;
        const double cpu_per_minute = (cpuMs(server.pid()) - cpu_before) / minutes;
        const double requests_per_minute = (lines(access_log) - requests_before) / minutes;
        const int troubled_idle = troubled - troubled_before;

        // The N-th user's jobs: hold (polled every 20 ms) to the watch's report.
        const std::string document = server.root() + "/out/sample.pdf";
        std::filesystem::copy_file(kdtest::dataPath("sample.pdf"), document,
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<double> times;
        int missed = 0;
        for (int j = 0; j < jobs; ++j) {
            if (!direct)
                watches.back()->hurry(pace.on_its_way);  // the desktop's notifier would
            const int id = server.submit(kQueue, {"-U", userNumber(n), "-t", "load"}, document);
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
                times.push_back(std::chrono::duration<double>(window_at - held_at).count());
            } else {
                ++missed;
            }
            server.client("cancel", {std::to_string(id)});
            std::this_thread::sleep_for(3s);
        }
        for (auto& w : watches) w->stop();
        watches.clear();

        std::sort(times.begin(), times.end());
        const double median = times.empty() ? 0
                              : times.size() % 2
                                  ? times[times.size() / 2]
                                  : (times[times.size() / 2 - 1] + times[times.size() / 2]) / 2;
        std::printf(
            "%s N=%d: server cupsd %.1f ms CPU per minute (%.2f%% of a core), %.0f requests per "
            "minute over %d s idle; watches in trouble while idle: %d; hold to report of the "
            "N-th user's job over %zu of %d jobs: median %.3f s, maximum %.3f s\n",
            mode.c_str(), n, cpu_per_minute, cpu_per_minute / 600.0, requests_per_minute,
            idle_seconds, troubled_idle, times.size(), jobs, median,
            times.empty() ? 0 : times.back());
        return missed == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "agent_load: %s\n", e.what());
        return 1;
    }
}
