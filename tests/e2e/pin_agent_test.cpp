// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of kdpinagent, the desktop's PIN windows, with real parts: a private cupsd
// as the print server with secure-print queues, a second one as a desktop whose queue relays
// to the server's shared secure queue, an X server (Xvfb) with a session bus for each agent
// (dbus-run-session), the agent running as an unprivileged user, and xdotool typing into its
// windows as the user would.
//
// The agent's "local scheduler" is chosen with CUPS_SERVER: the server's own socket plays a
// computer that prints to its own secure queue (lp), the desktop's socket a computer whose
// queue relays to the print server.
//
// KD_E2E_SCREENSHOTS=DIR saves a picture of the English and the German window there (PNG).
// KD_PIN_AGENT_LATENCY_RUNS=N and KD_PIN_AGENT_IDLE_SECONDS=S run the measurements of the
// time from a job's hold to its window and of what the agent costs while nothing happens
// (bench/pin_agent.sh); they are skipped otherwise.
#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/job_watch.h"
#include "golden.h"
#include "job_parts.h"
#include "private_cupsd.h"
#include "processes.h"
#include "run_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using kde2e::JobStatus;
using kde2e::PrivateCupsd;
using kde2e::runAs;

constexpr auto kJobBound = 90s;
constexpr auto kWindowBound = 30s;  // generous: a loaded machine must not fail the test
constexpr char kOwner[] = "daemon";
constexpr char kStranger[] = "nobody";
// A PIN that no other process of a busy machine is likely to carry in its arguments.
constexpr char kPin[] = "480617293305";

// The agent under test: the installed one when the suite runs against the installed package
// (KD_E2E_INSTALLED=1), else the build tree's; empty when there is none.
std::string pinAgentProgram() {
    if (kde2e::subjectFromEnvironment().installed)
        return kde2e::findProgram("kdpinagent");
#ifdef KD_PIN_AGENT
    return KD_PIN_AGENT;
#else
    return {};
#endif
}

kdtest::RunResult run(const std::vector<std::string>& argv, int timeout = 30,
                      std::map<std::string, std::string> env = {}) {
    kdtest::RunOptions o;
    o.program = argv.front().starts_with('/') ? argv.front() : kde2e::findProgram(argv.front());
    o.argv = argv;
    o.env = std::move(env);
    o.timeout_seconds = timeout;
    o.stdin_file = "/dev/null";
    return kdtest::runProgram(o);
}

// An X server of the test's own, without access control (agents of several users use it), on
// a display number that Xvfb picks itself among the free ones (-displayfd).
class VirtualDisplay {
  public:
    VirtualDisplay() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            throw kde2e::SetupError("pipe for Xvfb");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::dup2(fds[1], 3);  // not close-on-exec
            ::execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24",
                     "-nolisten", "tcp", "-ac", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // Xvfb writes the number once it listens; a bounded wait for it.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline && number.find('\n') == std::string::npos) {
            if (::poll(&p, 1, 200) == 1) {
                char c[16];
                const ssize_t n = ::read(fds[0], c, sizeof c);
                if (n <= 0)
                    break;
                number.append(c, static_cast<std::size_t>(n));
            }
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos || number.size() < 2) {
            stop();
            throw kde2e::SetupError("Xvfb did not start");
        }
        name_ = ":" + number.substr(0, number.find('\n'));
    }
    // The display `number` (one that free() found), started now.
    explicit VirtualDisplay(int number) {
        if (!start(number))
            throw kde2e::SetupError("Xvfb did not start on :" + std::to_string(number));
    }
    // A display number that no X server uses, for a display started later.
    static int freeNumber() {
        for (int n = 120 + static_cast<int>(::getpid() % 200); n < 500; ++n) {
            if (free(n))
                return n;
        }
        throw kde2e::SetupError("no free display number");
    }
    ~VirtualDisplay() { stop(); }
    const std::string& name() const { return name_; }
    // Ends the X server, as when a session's display goes.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

  private:
    // No X server uses number `n`: neither its lock file and socket in /tmp, nor its socket in
    // the abstract namespace, which X clients try first. That namespace is the network
    // namespace's: an X server in a root or with a /tmp of its own (another test's) holds it
    // while its files stay invisible here, and our Xvfb would serve only the file socket.
    static bool free(int n) {
        if (fs::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
            fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            return false;
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        const bool bound =
            ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                   static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
        ::close(fd);
        return bound;
    }
    bool start(int n) {
        {
            const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
            pid_ = ::fork();
            if (pid_ == 0) {
                ::setsid();
                const int null = ::open("/dev/null", O_RDWR);
                ::dup2(null, 0);
                ::dup2(null, 1);
                ::dup2(null, 2);
                const std::string display = ":" + std::to_string(n);
                ::execlp("Xvfb", "Xvfb", display.c_str(), "-screen", "0", "1024x768x24",
                         "-nolisten", "tcp", "-ac", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < deadline && !fs::exists(socket))
                std::this_thread::sleep_for(50ms);
            if (fs::exists(socket)) {
                name_ = ":" + std::to_string(n);
                return true;
            }
            stop();
        }
        return false;
    }
    pid_t pid_ = -1;
    std::string name_;
};

// One user's agent (or another desktop program: `args` after the program, `env` added, the
// process found by its name `comm`) in a session bus of its own, on `display`, with
// CUPS_SERVER naming its local scheduler. Stopped (its whole process group) when the object
// goes.
class RunningAgent {
  public:
    RunningAgent(const std::string& program, const std::string& user, const std::string& display,
                 const std::string& scheduler, const std::string& lang = "C.UTF-8",
                 const std::vector<std::string>& args = {},
                 const std::map<std::string, std::string>& env = {},
                 const std::string& comm = "kdpinagent") {
        const passwd* pw = ::getpwnam(user.c_str());
        if (pw == nullptr)
            throw kde2e::SetupError("no local user " + user);
        char home[] = "/tmp/kdpinagent-home-XXXXXX";
        if (::mkdtemp(home) == nullptr)
            throw kde2e::SetupError("cannot make a home directory for the agent");
        home_ = home;
        const std::string runtime = home_ + "/run";
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        for (const std::string& dir : {home_, runtime}) {
            if (::chown(dir.c_str(), pw->pw_uid, pw->pw_gid) != 0)
                throw kde2e::SetupError("cannot give " + dir + " to " + user);
        }
        log_ = home_ + "/agent.log";
        const uid_t uid = pw->pw_uid;
        const gid_t gid = pw->pw_gid;
        const std::string dbus = kde2e::findProgram("dbus-run-session");
        parent_ = ::fork();
        if (parent_ == 0) {
            ::setsid();
            const int null = ::open("/dev/null", O_RDONLY);
            const int log = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(null, 0);
            ::dup2(log, 1);
            ::dup2(log, 2);
            if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(126);
            ::clearenv();
            ::setenv("PATH", "/usr/bin:/bin", 1);
            ::setenv("HOME", home_.c_str(), 1);
            ::setenv("USER", user.c_str(), 1);
            ::setenv("LOGNAME", user.c_str(), 1);
            ::setenv("DISPLAY", display.c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv("CUPS_SERVER", scheduler.c_str(), 1);
            ::setenv("LANG", lang.c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            std::vector<const char*> argv = {"dbus-run-session", "--", program.c_str()};
            for (const std::string& a : args) argv.push_back(a.c_str());
            argv.push_back(nullptr);
            ::execv(dbus.c_str(), const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        pid_ = kdtest::waitForChild(parent_, comm, 20s);
        if (pid_ == 0) {
            const std::string log = kdtest::readFile(log_).value_or("");
            stop();
            throw kde2e::SetupError(comm + " did not start: " + log);
        }
    }
    ~RunningAgent() {
        stop();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    int pid() const { return pid_; }
    std::string log() const { return kdtest::readFile(log_).value_or(""); }
    // The agent's exit status (dbus-run-session passes it on) once it ends within `bound`;
    // nothing when it runs on.
    std::optional<int> exitStatus(std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (parent_ > 0) {
            int status = 0;
            if (::waitpid(parent_, &status, WNOHANG) == parent_) {
                parent_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }
    // The home directory (with XDG_RUNTIME_DIR and the log inside it).
    const std::string& home() const { return home_; }

  private:
    void stop() {
        if (parent_ > 0) {
            ::kill(-parent_, SIGTERM);
            const auto deadline = std::chrono::steady_clock::now() + 10s;
            while (::waitpid(parent_, nullptr, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(-parent_, SIGKILL);
                    ::waitpid(parent_, nullptr, 0);
                    break;
                }
                std::this_thread::sleep_for(50ms);
            }
            parent_ = -1;
        }
    }
    std::string home_;
    std::string log_;
    pid_t parent_ = -1;
    int pid_ = 0;
};

// The subscriptions that `scheduler` keeps, of every user: ids and recipients ("" for ippget).
struct Subscription {
    int id = 0;
    std::string owner;
    std::string recipient;
};
std::vector<Subscription> allSubscriptions(const PrivateCupsd& scheduler) {
    std::vector<Subscription> found;
    const int port = std::stoi(scheduler.server().substr(scheduler.server().rfind(':') + 1));
    http_t* http =
        httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000, nullptr);
    if (http == nullptr)
        throw kde2e::SetupError("cannot reach " + scheduler.server());
    ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 "ipp://localhost/");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "root");
    ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 0);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "all");
    ipp_t* response = cupsDoRequest(http, request, "/");
    // One group per subscription, its id anywhere in it.
    bool in_group = false;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a; a = ippNextAttribute(response)) {
        const std::string name = ippGetName(a) ? ippGetName(a) : "";
        if (ippGetGroupTag(a) != IPP_TAG_SUBSCRIPTION || name.empty()) {
            in_group = false;
            continue;
        }
        if (!in_group)
            found.emplace_back();
        in_group = true;
        if (name == "notify-subscription-id") {
            found.back().id = ippGetInteger(a, 0);
        } else if (name == "notify-subscriber-user-name") {
            found.back().owner = ippGetString(a, 0, nullptr);
        } else if (name == "notify-recipient-uri") {
            found.back().recipient = ippGetString(a, 0, nullptr);
        }
    }
    ippDelete(response);
    httpClose(http);
    return found;
}

// The watch takes its computer's scheduler from CUPS_SERVER, read by its own thread: set for
// the watches that a test runs in this process while the object lives.
struct SchedulerOfThisProcess {
    explicit SchedulerOfThisProcess(const std::string& server) {
        if (const char* was = std::getenv("CUPS_SERVER"))
            saved = was;
        ::setenv("CUPS_SERVER", server.c_str(), 1);
    }
    ~SchedulerOfThisProcess() {
        if (saved) {
            ::setenv("CUPS_SERVER", saved->c_str(), 1);
        } else {
            ::unsetenv("CUPS_SERVER");
        }
    }
    std::optional<std::string> saved;
};

// Takes every subscription `scheduler` still gives (its MaxSubscriptions), as the user
// `owner`; cancels them when it goes.
class SubscriptionsTaken {
  public:
    SubscriptionsTaken(const PrivateCupsd& scheduler, const std::string& owner)
        : owner_(owner) {
        const int port = std::stoi(scheduler.server().substr(scheduler.server().rfind(':') + 1));
        http_ = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 5000,
                             nullptr);
        if (http_ == nullptr)
            throw kde2e::SetupError("cannot reach " + scheduler.server());
        for (int i = 0; i < 2000; ++i) {
            kd::IppMessage response(cupsDoRequest(
                http_, kd::newSubscriptionRequest(owner_, false, 600).release(), "/"));
            const int id = kd::subscriptionId(response.get());
            if (cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE || id <= 0) {
                refusal_ = cupsLastError();
                return;
            }
            ids_.push_back(id);
        }
    }
    ~SubscriptionsTaken() {
        for (int id : ids_) {
            ipp_t* cancel = ippNewRequest(IPP_OP_CANCEL_SUBSCRIPTION);
            ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                         "ipp://localhost/");
            ippAddString(cancel, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                         owner_.c_str());
            ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "notify-subscription-id", id);
            ippDelete(cupsDoRequest(http_, cancel, "/"));
        }
        httpClose(http_);
    }
    std::size_t count() const { return ids_.size(); }
    ipp_status_t refusal() const { return refusal_; }

  private:
    std::string owner_;
    http_t* http_ = nullptr;
    std::vector<int> ids_;
    ipp_status_t refusal_ = IPP_STATUS_OK;
};

class PinAgentDesktop : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skip_reason_ = whyNot();
        if (!skip_reason_.empty())
            return;
        try {
            const kde2e::Subject subject = kde2e::subjectFromEnvironment();
            server_ = std::make_unique<PrivateCupsd>(subject, "Basic");
            desktop_ = std::make_unique<PrivateCupsd>(subject);
            // Where the users daemon and nobody can run the agent and the test's client.
            agent_ = server_->root() + "/bin/kdpinagent";
            client_ = server_->root() + "/bin/kdsecureclient";
            for (const auto& [from, to] :
                 {std::pair{pinAgentProgram(), agent_},
                  std::pair{std::string(KD_BINARY_DIR) + "/kdsecureclient", client_}}) {
                fs::copy_file(from, to, fs::copy_options::overwrite_existing);
                ::chmod(to.c_str(), 0755);
            }
            // The print server's secure queues: one whose policy lets only a job's owner
            // answer (over the local socket the scheduler knows its clients by their user id),
            // one with the open policy, shared, for the desktop.
            server_->addQueue(kOwnerQueue,
                              {"-v", std::string("kdsecure:/kdcapture:/") + kOwnerQueue, "-o",
                               "auth-info-required=password", "-o",
                               std::string("printer-op-policy=") + kde2e::kOwnerAnswersPolicy});
            server_->addQueue(kSharedQueue,
                              {"-v", std::string("kdsecure:/kdcapture:/") + kSharedQueue, "-o",
                               "auth-info-required=password", "-o", "printer-is-shared=true"});
            desktop_->addEverywhereQueue(kDeskQueue, server_->queueUri(kSharedQueue));
            // The same with the owner-only policy, shared: from the desktop, the server asks
            // who answers.
            server_->addQueue(kSharedOwnerQueue,
                              {"-v", std::string("kdsecure:/kdcapture:/") + kSharedOwnerQueue, "-o",
                               "auth-info-required=password", "-o",
                               std::string("printer-op-policy=") + kde2e::kOwnerAnswersPolicy, "-o",
                               "printer-is-shared=true"});
            desktop_->addEverywhereQueue(kDeskOwnerQueue, server_->queueUri(kSharedOwnerQueue));
            // A desktop queue whose ipp backend does not wait for the server's job: the
            // desktop's job is done as soon as the server has the document.
            // (lpadmin -m everywhere cannot read the server through such a URI: the PPD that
            // it made for the waiting queue.)
            {
                const std::string ppd = desktop_->root() + "/out/desk-nowait.ppd";
                std::ofstream(ppd) << desktop_->queuePpd(kDeskQueue);
                const kdtest::RunResult r = desktop_->client(
                    "lpadmin", {"-p", kDeskNoWaitQueue, "-E", "-v",
                                server_->queueUri(kSharedQueue) + "?waitjob=false", "-P", ppd});
                if (r.status != 0)
                    throw kde2e::SetupError("lpadmin refused the queue that does not wait: " +
                                            r.err);
            }
            display_ = std::make_unique<VirtualDisplay>();
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        display_.reset();
        desktop_.reset();
        server_.reset();
    }
    void SetUp() override {
        if (!skip_reason_.empty())
            GTEST_SKIP() << skip_reason_;
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    }

    // Why these tests cannot run here; empty when they can: no root or cupsd (no private
    // schedulers), a build without the agent (no Qt 6), or no way to make a display.
    static std::string whyNot() {
        if (::geteuid() != 0)
            return "needs root: cupsd runs only root-owned backends, and the agents run as "
                   "other users";
        if (kde2e::findProgram("cupsd").empty())
            return "cupsd is not installed (package cups-daemon)";
        if (pinAgentProgram().empty())
            return kde2e::subjectFromEnvironment().installed
                       ? "kdpinagent is not installed (package kdlinuxprint-pin-agent)"
                       : "kdpinagent is not built (no Qt 6 Widgets, or KD_BUILD_PIN_AGENT=OFF)";
        for (const char* tool : {"Xvfb", "xdotool", "dbus-run-session"}) {
            if (kde2e::findProgram(tool).empty())
                return std::string("no display for the agent: ") + tool +
                       " is not installed (scripts/deps.sh installs it)";
        }
        return {};
    }

    // Sends a PDF to `queue` of `scheduler` as `user` over its local socket, titled `title`;
    // the job id.
    static int submitAs(PrivateCupsd& scheduler, const std::string& queue, const std::string& user,
                        const std::string& title) {
        const std::string copy = scheduler.root() + "/out/sample.pdf";
        fs::copy_file(kdtest::dataPath("sample.pdf"), copy, fs::copy_options::overwrite_existing);
        const kdtest::RunResult r =
            runAs(user, kde2e::findProgram("lp"),
                  {"lp", "-h", scheduler.socketPath(), "-d", queue, "-t", title, copy});
        const std::size_t dash = r.out.rfind('-', r.out.find(" ("));
        if (r.status != 0 || dash == std::string::npos)
            throw kde2e::SetupError("lp as " + user + " failed: " + r.out + r.err);
        return std::stoi(r.out.substr(dash + 1));
    }

    // The id of the first job of the server's `queue` that is not among `before`; 0 if none
    // came within the bound.
    static int newServerJob(const std::string& queue, const std::vector<int>& before) {
        const auto deadline = std::chrono::steady_clock::now() + kJobBound;
        while (std::chrono::steady_clock::now() < deadline) {
            for (int id : server_->jobIds(queue)) {
                if (std::find(before.begin(), before.end(), id) == before.end())
                    return id;
            }
            std::this_thread::sleep_for(50ms);
        }
        return 0;
    }

    // The visible windows of the agent whose name holds `title`; waits at most `bound` for
    // the first.
    static std::vector<std::string> windowsOf(const RunningAgent& agent, const std::string& title,
                                              std::chrono::milliseconds bound,
                                              const std::string& display = {}) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            const kdtest::RunResult r =
                run({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                     std::to_string(agent.pid()), "--name", title},
                    10, {{"DISPLAY", display.empty() ? display_->name() : display}});
            std::vector<std::string> ids;
            std::size_t at = 0;
            while (at < r.out.size()) {
                const std::size_t end = r.out.find('\n', at);
                if (end > at)
                    ids.push_back(r.out.substr(at, end - at));
                at = end == std::string::npos ? r.out.size() : end + 1;
            }
            if (!ids.empty() || std::chrono::steady_clock::now() >= deadline)
                return ids;
            std::this_thread::sleep_for(100ms);
        }
    }

    // Waits at most `bound` until the agent shows no window whose name holds `title`.
    static bool windowsGone(const RunningAgent& agent, const std::string& title,
                            std::chrono::milliseconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (!windowsOf(agent, title, 0ms).empty()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    // Sends a job through the desktop's queue `desk_queue` as the owner and waits until the
    // print server holds it for its PIN; the server's job id (0 when none came).
    static int relayAndHold(const std::string& desk_queue, const std::string& title) {
        const std::vector<int> before = server_->jobIds(kSharedQueue);
        submitAs(*desktop_, desk_queue, kOwner, title);
        const int id = newServerJob(kSharedQueue, before);
        if (id > 0 && server_->waitUntilHeldForPin(id, kJobBound).state != IPP_JSTATE_HELD)
            return 0;
        return id;
    }

    static std::string windowName(const std::string& window) {
        std::string name =
            run({"xdotool", "getwindowname", window}, 10, {{"DISPLAY", display_->name()}}).out;
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        return name;
    }

    // Types into the window as its user would: focus, then the keys. Each entry of `keys` is
    // text to type, or a key name after "key:" ("key:Tab", "key:Return").
    static void typeInto(const std::string& window, const std::vector<std::string>& keys) {
        const std::map<std::string, std::string> env = {{"DISPLAY", display_->name()}};
        run({"xdotool", "windowfocus", "--sync", window}, 10, env);
        for (const std::string& k : keys) {
            if (k.starts_with("key:")) {
                run({"xdotool", "key", "--clearmodifiers", k.substr(4)}, 10, env);
            } else {
                // From standard input: the typed text stands in no command line.
                kdtest::RunOptions o;
                o.program = kde2e::findProgram("xdotool");
                o.argv = {"xdotool", "type", "--delay", "15", "--file", "-"};
                o.env = env;
                o.input = k;
                o.timeout_seconds = 10;
                kdtest::runProgram(o);
            }
        }
    }

    // The PIN typed twice, then Enter ("Print" is the window's default button).
    static std::vector<std::string> pinTwice(const std::string& pin, const std::string& again) {
        return {pin, "key:Tab", again, "key:Return"};
    }

    // Saves a picture of the whole screen as DIR/NAME.png when KD_E2E_SCREENSHOTS=DIR.
    static void screenshot(const std::string& name) {
        const char* dir = std::getenv("KD_E2E_SCREENSHOTS");
        if (dir == nullptr || *dir == '\0')
            return;
        fs::create_directories(dir);
        const kdtest::RunResult r =
            run({"import", "-window", "root", std::string(dir) + "/" + name + ".png"}, 30,
                {{"DISPLAY", display_->name()}});
        EXPECT_EQ(r.status, 0) << r.err;
    }

    // The ids of the subscriptions that `user` holds on `scheduler` (asked over its socket).
    static std::set<int> subscriptionsOf(const PrivateCupsd& scheduler, const std::string& user) {
        std::set<int> ids;
        http_t* http = httpConnect2(scheduler.socketPath().c_str(), 0, nullptr, AF_LOCAL,
                                    HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
        if (http == nullptr)
            return ids;
        ipp_t* request = ippNewRequest(IPP_OP_GET_SUBSCRIPTIONS);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     "ipp://localhost/");
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                     "root");
        ippAddBoolean(request, IPP_TAG_OPERATION, "my-subscriptions", 0);
        ipp_t* response = cupsDoRequest(http, request, "/");
        int id = 0;
        std::string owner;
        auto take = [&] {
            if (id > 0 && owner == user)
                ids.insert(id);
            id = 0;
            owner.clear();
        };
        for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
             a = ippNextAttribute(response)) {
            const char* name = ippGetName(a);
            if (name == nullptr) {
                take();
            } else if (std::string_view(name) == "notify-subscription-id") {
                id = ippGetInteger(a, 0);
            } else if (std::string_view(name) == "notify-subscriber-user-name") {
                owner = ippGetString(a, 0, nullptr);
            }
        }
        take();
        ippDelete(response);
        httpClose(http);
        return ids;
    }

    // How often the backend of server job `id` asked for the PIN so far.
    static int timesAsked(int id) {
        int n = 0;
        for (const std::string& line : server_->jobLog(id))
            n += line.find(" returned status 2 (authentication required)") != std::string::npos;
        return n;
    }

    // The hold key and user name in the header of server job `id` on `queue`.
    static std::optional<std::pair<std::string, std::string>> heldAtDevice(const std::string& queue,
                                                                           int id) {
        return kde2e::heldAtDevice(*server_, queue, id);
    }
    using Held = std::pair<std::string, std::string>;

    static inline const char* const kOwnerQueue = "office-secure";
    static inline const char* const kSharedQueue = "shared-secure";
    static inline const char* const kDeskQueue = "desk-secure";
    static inline const char* const kSharedOwnerQueue = "shared-owner-secure";
    static inline const char* const kDeskOwnerQueue = "desk-owner-secure";
    static inline const char* const kDeskNoWaitQueue = "desk-nowait-secure";
    static inline std::unique_ptr<PrivateCupsd> server_;
    static inline std::unique_ptr<PrivateCupsd> desktop_;
    static inline std::unique_ptr<VirtualDisplay> display_;
    static inline std::string agent_;
    static inline std::string client_;
    static inline std::string skip_reason_;
    static inline std::string setup_error_;
};

// An lp job on the computer's own secure queue: the owner's agent opens a window for it, the
// PIN typed there prints it held under that PIN and the owner's name, and while it is sent no
// process's command line holds the PIN (read by another user). Another user's agent, running
// at the same time, shows nothing.
TEST_F(PinAgentDesktop, LpJobGetsAWindowAndPrintsHeldUnderThePinTypedThere) {
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    RunningAgent stranger(agent_, kStranger, display_->name(), server_->socketPath());
    const std::string title = "agent-lp-job";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);

    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    EXPECT_EQ(windowName(windows[0]), "Secure print: PIN \u2013 " + title);
    screenshot("kdpinagent-en");
    EXPECT_TRUE(windowsOf(stranger, title, 2s).empty()) << "another user's agent showed the job";

    kdtest::RunResult watched;
    std::thread watcher([&] {
        watched = runAs(kStranger, client_, {"kdsecureclient", "watch", "8", agent_}, kPin, 30);
    });
    std::this_thread::sleep_for(300ms);
    typeInto(windows[0], pinTwice(kPin, kPin));
    const JobStatus done = server_->waitForJob(id, kJobBound);
    watcher.join();
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.reasons << ": " << done.message << "\n"
                                                << owner.log();
    EXPECT_EQ(heldAtDevice(kOwnerQueue, id), Held(kPin, kOwner));
    // The agents were seen by the reader, and no command line held the PIN.
    EXPECT_EQ(watched.out.find("marked 0\n"), std::string::npos) << watched.out << watched.err;
    EXPECT_EQ(watched.out.find("seen "), std::string::npos) << watched.out;
    EXPECT_TRUE(windowsGone(owner, title, kWindowBound)) << "the window stayed after printing";
    // Nor did the agent write it into any file of its home or runtime directory (Qt's settings
    // and caches go there), its log included.
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(owner.home(), ec)) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(kdtest::readFile(entry.path()).value_or("").find(kPin), std::string::npos)
                << entry.path();
        }
    }
}

// A job sent from a desktop whose queue relays to the print server waits there: the agent of
// the desktop's user finds the server through the queue's device URI and opens the window in
// the user's language; the PIN prints it held.
TEST_F(PinAgentDesktop, RelayedJobGetsAWindowOnTheDesktop) {
    RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath(), "de_DE.UTF-8");
    const std::string title = "agent-relayed-job";
    const std::vector<int> before = server_->jobIds(kSharedQueue);
    const int desk_id = submitAs(*desktop_, kDeskQueue, kOwner, title);
    EXPECT_EQ(desktop_->waitForJob(desk_id, kJobBound).state, IPP_JSTATE_COMPLETED);
    const int id = newServerJob(kSharedQueue, before);
    ASSERT_GT(id, 0);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);

    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    EXPECT_EQ(windowName(windows[0]), "Vertraulicher Druck: PIN \u2013 " + title);
    screenshot("kdpinagent-de");
    typeInto(windows[0], pinTwice("2580", "2580"));
    const JobStatus done = server_->waitForJob(id, kJobBound);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.reasons << ": " << done.message << "\n"
                                                << owner.log();
    EXPECT_EQ(heldAtDevice(kSharedQueue, id), Held("2580", kOwner));
}

// A Qt 5 application prints through its own print dialog: the dialog asks for nothing and the
// job waits; the agent's window asks for the PIN. (PyQt5: Debian's Qt 5 print dialog and
// its CUPS support, driven as a user does; scripts/deps.sh installs it.)
TEST_F(PinAgentDesktop, Qt5DialogsJobGetsAWindow) {
    const std::string python = "/usr/bin/python3";
    const kdtest::RunResult has_qt5 = run({python, "-c", "import PyQt5.QtPrintSupport"}, 30);
    ASSERT_EQ(has_qt5.status, 0) << "no Qt 5 print dialog to drive: install python3-pyqt5 "
                                    "(scripts/deps.sh)\n"
                                 << has_qt5.err;
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    const std::string title = "qt5-dialog-job";
    const std::string script = server_->root() + "/bin/qt5_print.py";
    fs::copy_file(std::string(KD_SOURCE_DIR) + "/tests/e2e/qt5_print.py", script,
                  fs::copy_options::overwrite_existing);
    ::chmod(script.c_str(), 0644);
    const std::vector<int> before = server_->jobIds(kOwnerQueue);
    // The queue is the user's default printer (PRINTER), as a dialog opens on it.
    RunningAgent application(python, kOwner, display_->name(), server_->socketPath(), "C.UTF-8",
                             {script, title}, {{"PRINTER", kOwnerQueue}}, "python3");
    const std::vector<std::string> dialog = windowsOf(application, "Print " + title, kWindowBound);
    ASSERT_EQ(dialog.size(), 1u) << application.log();
    typeInto(dialog[0], {"key:Return"});  // the dialog's default button, Print
    const int id = newServerJob(kOwnerQueue, before);
    ASSERT_GT(id, 0) << application.log();
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);

    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    typeInto(windows[0], pinTwice("55501", "55501"));
    const JobStatus done = server_->waitForJob(id, kJobBound);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.reasons << "\n" << owner.log();
    EXPECT_EQ(heldAtDevice(kOwnerQueue, id), Held("55501", kOwner));
}

// What the printer's keypad cannot type, and two entries that differ, are refused in the
// window: nothing is sent (the job is not run again), the window stays and asks again, and
// the PIN typed right at last is the one the job is held under.
TEST_F(PinAgentDesktop, UnusableOrMistypedPinIsAskedAgain) {
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    const std::string title = "agent-bad-pins";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();

    const struct {
        const char* what;
        std::string pin, again;
    } cases[] = {
        {"nothing", "", ""},
        {"a letter", "12a4", "12a4"},
        {"25 digits", std::string(25, '7'), std::string(25, '7')},
        {"two different PINs", "1234", "1243"},
    };
    const int asked = timesAsked(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fields start empty again after each try; Tab goes from the first to the second.
        std::vector<std::string> keys = {"key:ctrl+a", "key:BackSpace"};
        if (!c.pin.empty())
            keys.push_back(c.pin);
        keys.push_back("key:Tab");
        if (!c.again.empty())
            keys.push_back(c.again);
        keys.push_back("key:Return");
        typeInto(windows[0], keys);
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(windowsOf(owner, title, 0ms).size(), 1u) << "the window went";
    }
    screenshot("kdpinagent-en-refused");
    const JobStatus still = server_->waitForJob(id, 2s, [](const JobStatus&) { return false; });
    EXPECT_EQ(still.state, IPP_JSTATE_HELD) << still.reasons;
    EXPECT_EQ(timesAsked(id), asked) << "the job was answered";

    // The focus is back in the first field.
    typeInto(windows[0], {"3141", "key:Tab", "3141", "key:Return"});
    const JobStatus done = server_->waitForJob(id, kJobBound);
    ASSERT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.reasons << "\n" << owner.log();
    EXPECT_EQ(heldAtDevice(kOwnerQueue, id), Held("3141", kOwner));
}

// A print server that lets only a job's owner answer asks the desktop's agent who answers:
// the agent asks for the user's password on that server in a window of its own, asks again
// when the server refuses it, and sends nothing once the user cancels; the job still waits.
// (The user has no password on the test's server, so every login is refused.)
TEST_F(PinAgentDesktop, ServerThatAsksWhoAnswersGetsTheUsersPassword) {
    RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath());
    const std::string title = "agent-login-job";
    const std::vector<int> before = server_->jobIds(kSharedOwnerQueue);
    const int desk_id = submitAs(*desktop_, kDeskOwnerQueue, kOwner, title);
    EXPECT_EQ(desktop_->waitForJob(desk_id, kJobBound).state, IPP_JSTATE_COMPLETED);
    const int id = newServerJob(kSharedOwnerQueue, before);
    ASSERT_GT(id, 0);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    const int asked = timesAsked(id);

    typeInto(windows[0], pinTwice("7788", "7788"));
    const std::vector<std::string> login = windowsOf(owner, "Print server login", kWindowBound);
    ASSERT_EQ(login.size(), 1u) << owner.log();
    typeInto(login[0], {"not-the-password", "key:Return"});
    // Refused (the server logs the failed login): the login window closed with the Return,
    // and one asks again. (X may give the new window the old one's id.)
    auto refusedLogins = [] {
        const std::string log = server_->errorLog();
        int n = 0;
        for (std::size_t at = 0;
             (at = log.find("pam_authenticate() returned", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const auto deadline = std::chrono::steady_clock::now() + kJobBound;
    while (refusedLogins() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    ASSERT_GT(refusedLogins(), 0) << "the password was not sent\n" << owner.log();
    const std::vector<std::string> again = windowsOf(owner, "Print server login", kWindowBound);
    ASSERT_EQ(again.size(), 1u) << "no second login window\n" << owner.log();
    screenshot("kdpinagent-login-en");
    // From the password field: Cancel, the first button.
    typeInto(again[0], {"key:Tab", "key:space"});

    EXPECT_TRUE(windowsOf(owner, "Print server login", 1s).empty());
    EXPECT_EQ(windowsOf(owner, title, 0ms).size(), 1u) << "the PIN window went";
    const JobStatus still = server_->waitForJob(id, 2s, [](const JobStatus&) { return false; });
    EXPECT_EQ(still.state, IPP_JSTATE_HELD) << still.reasons;
    EXPECT_EQ(timesAsked(id), asked);
    EXPECT_EQ(heldAtDevice(kSharedOwnerQueue, id), std::nullopt);
    server_->client("cancel", {std::to_string(id)});
}

// The schedulers go away and come back: the computer's own (a restart of cupsd) and the print
// server a desktop relays to (away when the session starts). The agent connects and subscribes
// again by itself, and the next waiting job gets its window.
TEST_F(PinAgentDesktop, AgentFollowsSchedulersThatRestartOrGoAway) {
    {
        SCOPED_TRACE("this computer's scheduler restarts");
        RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
        std::this_thread::sleep_for(2s);  // subscribed
        server_->restart(500ms);
        const std::string title = "agent-after-restart";
        const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
        ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
        EXPECT_EQ(windowsOf(owner, title, kWindowBound).size(), 1u) << owner.log();
        server_->client("cancel", {std::to_string(id)});
    }
    {
        // A print server's restart between two of its (minute-apart) pulls went unnoticed
        // here: libcups connected again by itself and the subscription still answered. A
        // server that is away when the agent asks is what the agent has to wait out.
        SCOPED_TRACE("the print server is away when the session starts");
        server_->stop();
        RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (owner.log().find("trying again") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(owner.log().find("trying again"), std::string::npos) << owner.log();
        std::this_thread::sleep_for(3s);  // a few tries, each after a longer pause
        server_->restart(0ms);
        const std::string title = "agent-after-server-away";
        const std::vector<int> before = server_->jobIds(kSharedQueue);
        submitAs(*desktop_, kDeskQueue, kOwner, title);
        const int id = newServerJob(kSharedQueue, before);
        ASSERT_GT(id, 0);
        ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
        // The pause between tries is a minute at most.
        EXPECT_EQ(windowsOf(owner, title, 90s).size(), 1u) << owner.log();
        server_->client("cancel", {std::to_string(id)});
    }
}

// "Cancel job" cancels the job on its server; nothing reaches the printer.
TEST_F(PinAgentDesktop, CancelJobCancelsIt) {
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    const std::string title = "agent-cancelled";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    // From the first field: the second, then the first button, "Cancel job".
    typeInto(windows[0], {"key:Tab", "key:Tab", "key:space"});
    const JobStatus done = server_->waitForJob(id, kJobBound);
    EXPECT_EQ(done.state, IPP_JSTATE_CANCELED) << done.reasons << "\n" << owner.log();
    EXPECT_EQ(heldAtDevice(kOwnerQueue, id), std::nullopt);
    // The window goes once the agent has the server's answer, which may come to the agent a
    // moment after the job is seen cancelled.
    EXPECT_TRUE(windowsGone(owner, title, kWindowBound)) << "the window stayed\n" << owner.log();
}

// Several jobs sent at once wait in one window, which counts them; the PIN typed there once
// (twice) answers them all, and each prints held under it.
TEST_F(PinAgentDesktop, ManyWaitingJobsShareOneWindowAndOnePin) {
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    constexpr int kJobs = 5;
    std::vector<int> ids;
    for (int i = 0; i < kJobs; ++i)
        ids.push_back(submitAs(*server_, kOwnerQueue, kOwner, "agent-many-" + std::to_string(i)));
    for (int id : ids)
        ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows =
        windowsOf(owner, std::to_string(kJobs) + " jobs", kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    EXPECT_EQ(windowName(windows[0]), "Secure print: PIN \u2013 5 jobs");
    EXPECT_EQ(windowsOf(owner, "Secure print", 0ms).size(), 1u) << "a window besides it";
    screenshot("kdpinagent-many");

    typeInto(windows[0], pinTwice("97531", "97531"));
    for (int id : ids) {
        SCOPED_TRACE(id);
        const JobStatus done = server_->waitForJob(id, kJobBound);
        EXPECT_EQ(done.state, IPP_JSTATE_COMPLETED) << done.reasons << "\n" << owner.log();
        EXPECT_EQ(heldAtDevice(kOwnerQueue, id), Held("97531", kOwner));
    }
    EXPECT_TRUE(windowsOf(owner, "Secure print", 2s).empty()) << "the window stayed";
}

// A German session (LANGUAGE as Plasma sets it, beside an English LANG): the windows and the
// print server's refusal are in German; the login window names the server.
TEST_F(PinAgentDesktop, GermanWindowShowsTheServersRefusalInGerman) {
    RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath(), "en_US.UTF-8", {},
                       {{"LANGUAGE", "de:en_US"}});
    const std::string title = "agent-refused-de";
    const std::vector<int> before = server_->jobIds(kSharedOwnerQueue);
    const int desk_id = submitAs(*desktop_, kDeskOwnerQueue, kOwner, title);
    EXPECT_EQ(desktop_->waitForJob(desk_id, kJobBound).state, IPP_JSTATE_COMPLETED);
    const int id = newServerJob(kSharedOwnerQueue, before);
    ASSERT_GT(id, 0);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    EXPECT_EQ(windowName(windows[0]), "Vertraulicher Druck: PIN \u2013 " + title);

    typeInto(windows[0], pinTwice("2468", "2468"));
    const std::vector<std::string> login =
        windowsOf(owner, "Anmeldung am Druckserver", kWindowBound);
    ASSERT_EQ(login.size(), 1u) << owner.log();
    screenshot("kdpinagent-login-de");
    typeInto(login[0], {"key:Tab", "key:space"});  // "Abbrechen": no password given
    // The window says it (and the session's log, word for word).
    const std::string refusal =
        "Der Druckserver hat die PIN nicht angenommen: Der Druckserver hat Sie nicht als "
        "Eigentümer des Auftrags anerkannt.";
    const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
    while (owner.log().find(refusal) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(owner.log().find(refusal), std::string::npos) << owner.log();
    screenshot("kdpinagent-de-refused");
    if (std::getenv("KD_E2E_SCREENSHOTS") != nullptr) {
        // Qt's own texts: the context menu of the PIN field; a click on the explanation
        // closes it again.
        const std::map<std::string, std::string> env = {{"DISPLAY", display_->name()}};
        run({"xdotool", "mousemove", "--window", windows[0], "300", "130", "click", "3"}, 10, env);
        std::this_thread::sleep_for(500ms);
        screenshot("kdpinagent-de-menu");
        run({"xdotool", "mousemove", "--window", windows[0], "20", "20", "click", "1"}, 10, env);
    }
    EXPECT_EQ(windowsOf(owner, title, 0ms).size(), 1u) << "the PIN window went";
    const JobStatus still = server_->waitForJob(id, 2s, [](const JobStatus&) { return false; });
    EXPECT_EQ(still.state, IPP_JSTATE_HELD) << still.reasons;
    server_->client("cancel", {std::to_string(id)});
}

// A PIN typed while the job's print server is away is told as "cannot reach" with the
// server's name (not as a refusal), and goes nowhere else; the job still waits once the server
// is back.
TEST_F(PinAgentDesktop, ServerAwayIsToldAsUnreachable) {
    RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath());
    const std::string title = "agent-server-away";
    const std::vector<int> before = server_->jobIds(kSharedQueue);
    submitAs(*desktop_, kDeskQueue, kOwner, title);
    const int id = newServerJob(kSharedQueue, before);
    ASSERT_GT(id, 0);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    ASSERT_EQ(windows.size(), 1u) << owner.log();

    server_->stop();
    typeInto(windows[0], pinTwice("1357", "1357"));
    const std::string said = "Cannot reach the print server: " + server_->server() + ".";
    const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
    while (owner.log().find(said) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(owner.log().find(said), std::string::npos) << owner.log();
    screenshot("kdpinagent-unreachable");
    EXPECT_EQ(windowsOf(owner, title, 0ms).size(), 1u) << "the window went";
    server_->restart(0ms);
    const JobStatus still = server_->waitForJob(id, 2s, [](const JobStatus&) { return false; });
    EXPECT_EQ(still.state, IPP_JSTATE_HELD) << still.reasons;
    EXPECT_EQ(timesAsked(id), 1) << "the job was answered";
    server_->client("cancel", {std::to_string(id)});
}

// At login the agent may start before its display: it waits (Qt alone would abort), then
// shows the waiting job there. When the display goes, its subscriptions go, and it waits in
// the same process for the display to come back (a compositor that restarts), and shows the
// next job there. SIGTERM (the session's end) ends it with success, its subscriptions gone.
// A second agent for the same session leaves at once.
TEST_F(PinAgentDesktop, AgentWaitsForItsDisplayAndLeavesThroughItsExitPath) {
    // The owner's subscriptions on the server that are not among `before` (an earlier agent's
    // may still be there), and those of `ids` still there.
    auto newSubscriptions = [](const std::set<int>& before) {
        std::set<int> ids;
        for (int id : subscriptionsOf(*server_, kOwner)) {
            if (before.count(id) == 0)
                ids.insert(id);
        }
        return ids;
    };
    auto stillHeld = [](const std::set<int>& ids) {
        std::set<int> left;
        for (int id : subscriptionsOf(*server_, kOwner)) {
            if (ids.count(id) > 0)
                left.insert(id);
        }
        return left;
    };
    {
        SCOPED_TRACE("the display comes after the agent, goes, and comes back");
        const int number = VirtualDisplay::freeNumber();
        const std::string name = ":" + std::to_string(number);
        const std::set<int> before = subscriptionsOf(*server_, kOwner);
        RunningAgent owner(agent_, kOwner, name, server_->socketPath());
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(owner.exitStatus(0s), std::nullopt) << owner.log();
        auto display = std::make_unique<VirtualDisplay>(number);
        const std::string title = "agent-late-display";
        const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
        ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
        EXPECT_EQ(windowsOf(owner, title, kWindowBound, name).size(), 1u) << owner.log();
        const std::set<int> held = newSubscriptions(before);
        EXPECT_FALSE(held.empty()) << "the agent holds no subscription";

        display.reset();
        const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
        while (owner.log().find("starting again") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(100ms);
        EXPECT_NE(owner.log().find("the display went; watches stopped"), std::string::npos)
            << owner.log();
        EXPECT_EQ(stillHeld(held), std::set<int>{}) << "left behind when the display went\n"
                                                    << owner.log();
        EXPECT_EQ(owner.exitStatus(1s), std::nullopt) << owner.log();
        server_->client("cancel", {std::to_string(id)});

        display = std::make_unique<VirtualDisplay>(number);
        const std::string next = "agent-display-back";
        const int next_id = submitAs(*server_, kOwnerQueue, kOwner, next);
        ASSERT_EQ(server_->waitUntilHeldForPin(next_id, kJobBound).state, IPP_JSTATE_HELD);
        EXPECT_EQ(windowsOf(owner, next, kWindowBound, name).size(), 1u) << owner.log();
        ::kill(owner.pid(), SIGTERM);
        EXPECT_EQ(owner.exitStatus(30s), std::optional<int>(0)) << owner.log();
        server_->client("cancel", {std::to_string(next_id)});
    }
    {
        SCOPED_TRACE("SIGTERM, and a second agent");
        const std::set<int> before = subscriptionsOf(*server_, kOwner);
        RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
        std::this_thread::sleep_for(2s);  // subscribed
        const kdtest::RunResult second =
            run({agent_}, 20,
                {{"XDG_RUNTIME_DIR", owner.home() + "/run"}, {"DISPLAY", display_->name()}});
        EXPECT_EQ(second.status, 0) << second.err;
        EXPECT_NE(second.err.find("already running"), std::string::npos) << second.err;
        const std::set<int> held = newSubscriptions(before);
        EXPECT_FALSE(held.empty()) << "the agent holds no subscription";
        ::kill(owner.pid(), SIGTERM);
        EXPECT_EQ(owner.exitStatus(30s), std::optional<int>(0)) << owner.log();
        EXPECT_EQ(stillHeld(held), std::set<int>{}) << "left behind after SIGTERM";
    }
}

// Whether Qt's Wayland plugin is installed (Debian: qt6-wayland), where Debian puts it: named
// libqwayland-generic.so in Debian 12's Qt, libqwayland.so in newer ones (sid's).
bool qtWaylandInstalled() {
    std::error_code ec;
    for (const auto& dir : fs::directory_iterator("/usr/lib", ec)) {
        for (const char* name : {"libqwayland.so", "libqwayland-generic.so"}) {
            if (fs::exists(dir.path() / "qt6/plugins/platforms" / name))
                return true;
        }
    }
    return false;
}

// A Wayland session: a headless sway of the agent's user (sway refuses to run as root) in a
// runtime directory that both share. The compositor crashes and comes back: the agent's
// subscriptions go with the old one, it waits for the new one in the same process and shows
// the next job there; SIGTERM ends it with success.
TEST_F(PinAgentDesktop, AgentOutlivesItsWaylandCompositor) {
    for (const char* tool : {"sway", "swaymsg"}) {
        if (kde2e::findProgram(tool).empty())
            GTEST_SKIP() << "no headless Wayland compositor: " << tool << " is not installed";
    }
    if (!qtWaylandInstalled())
        GTEST_SKIP() << "Qt's Wayland plugin is not installed (package qt6-wayland)";
    const passwd* pw = ::getpwnam(kOwner);
    ASSERT_NE(pw, nullptr);
    char dir[] = "/tmp/kdpinagent-wayland-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string runtime = dir;
    ASSERT_EQ(::chown(runtime.c_str(), pw->pw_uid, pw->pw_gid), 0);
    ::chmod(runtime.c_str(), 0700);
    const std::string config = runtime + "/sway.config";
    {
        std::FILE* f = std::fopen(config.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("output HEADLESS-1 resolution 1024x768\n", f);
        std::fclose(f);
        ASSERT_EQ(::chown(config.c_str(), pw->pw_uid, pw->pw_gid), 0);
    }
    const std::map<std::string, std::string> wlroots = {{"XDG_RUNTIME_DIR", runtime},
                                                        {"WLR_BACKENDS", "headless"},
                                                        {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                                        {"WLR_RENDERER", "pixman"}};
    auto startSway = [&] {
        return std::make_unique<RunningAgent>(kde2e::findProgram("sway"), kOwner, "", "", "C.UTF-8",
                                              std::vector<std::string>{"-c", config}, wlroots,
                                              "sway");
    };
    // The compositor's socket (the first "wayland-N" of the directory) once it is there.
    auto socketOf = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(runtime, ec)) {
                const std::string name = e.path().filename();
                if (name.starts_with("wayland-") && !name.ends_with(".lock") && e.is_socket())
                    return name;
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::string();
    };
    // Whether sway shows a window of `pid` whose title holds `title`, within `bound`.
    auto shown = [&](int pid, const std::string& title, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        do {
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(runtime, ec)) {
                if (!e.path().filename().string().starts_with("sway-ipc."))
                    continue;
                const kdtest::RunResult tree =
                    run({"swaymsg", "-s", e.path(), "-t", "get_tree"}, 10);
                if (tree.out.find(title) != std::string::npos &&
                    tree.out.find("\"pid\": " + std::to_string(pid)) != std::string::npos)
                    return true;
            }
            std::this_thread::sleep_for(200ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    };

    auto sway = startSway();
    const std::string socket = socketOf();
    ASSERT_FALSE(socket.empty()) << sway->log();
    RunningAgent owner(agent_, kOwner, "", server_->socketPath(), "C.UTF-8", {},
                       {{"XDG_RUNTIME_DIR", runtime},
                        {"WAYLAND_DISPLAY", socket},
                        {"QT_QPA_PLATFORM", "wayland"}});
    const std::string title = "agent-wayland-job";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    EXPECT_TRUE(shown(owner.pid(), title, kWindowBound)) << owner.log();

    sway.reset();  // the compositor goes
    const auto deadline = std::chrono::steady_clock::now() + kWindowBound;
    while (owner.log().find("starting again") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(100ms);
    EXPECT_NE(owner.log().find("the display went; watches stopped"), std::string::npos)
        << owner.log();
    EXPECT_EQ(owner.exitStatus(1s), std::nullopt) << owner.log();
    server_->client("cancel", {std::to_string(id)});

    sway = startSway();  // and comes back
    ASSERT_EQ(socketOf(), socket) << sway->log();
    const std::string next = "agent-wayland-back";
    const int next_id = submitAs(*server_, kOwnerQueue, kOwner, next);
    ASSERT_EQ(server_->waitUntilHeldForPin(next_id, kJobBound).state, IPP_JSTATE_HELD);
    EXPECT_TRUE(shown(owner.pid(), next, kWindowBound)) << owner.log();
    ::kill(owner.pid(), SIGTERM);
    EXPECT_EQ(owner.exitStatus(30s), std::optional<int>(0)) << owner.log();
    server_->client("cancel", {std::to_string(next_id)});
    sway.reset();
    std::error_code ec;
    fs::remove_all(runtime, ec);
}

// Jobs relayed through a desktop queue whose backend does not wait for the server's job pass
// the desktop's scheduler within a moment: the agent sees them all the same (the scheduler's
// events wake it, and each hurries the print server's watch) and opens each one's window; a
// job cancelled on the server by someone else loses its window.
TEST_F(PinAgentDesktop, RelayedJobsThatPassTheDesktopAtOnceGetTheirWindows) {
    RunningAgent owner(agent_, kOwner, display_->name(), desktop_->socketPath());
    std::this_thread::sleep_for(1s);  // subscribed, the print server listed once
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const std::string title = "agent-nowait-" + std::to_string(i);
        const int id = relayAndHold(kDeskNoWaitQueue, title);
        ASSERT_GT(id, 0);
        ASSERT_EQ(windowsOf(owner, title, kWindowBound).size(), 1u) << owner.log();
        server_->client("cancel", {std::to_string(id)});
        EXPECT_TRUE(windowsGone(owner, title, kWindowBound)) << "the window stayed\n"
                                                             << owner.log();
        // A pause as between two users' jobs: the server's watch has gone idle again.
        std::this_thread::sleep_for(i % 2 ? 0s : 3s);
    }
}

// The watch leaves no subscription behind when it stops: the one of this computer's scheduler
// (the notifier's) is renewed while the watch runs (a lease of 4 s here) and cancelled when it
// stops, and a print server's watch never takes one, hurried or not.
TEST_F(PinAgentDesktop, WatchLeavesNoSubscriptionWhenItStops) {
    std::optional<SchedulerOfThisProcess> environment(std::in_place, desktop_->socketPath());
    // Those of agents that the tests before ended (a signal) stay for their lease.
    const std::vector<Subscription> desktop_before = allSubscriptions(*desktop_);
    const std::vector<Subscription> server_before = allSubscriptions(*server_);
    auto newOnes = [](const std::vector<Subscription>& now, const std::vector<Subscription>& was) {
        std::vector<Subscription> fresh;
        for (const Subscription& s : now) {
            if (std::none_of(was.begin(), was.end(), [&](const auto& w) { return w.id == s.id; }))
                fresh.push_back(s);
        }
        return fresh;
    };
    const std::string server_port = server_->server().substr(server_->server().rfind(':') + 1);
    std::vector<std::string> servers_seen;
    std::mutex mutex;
    {
        kd::ServerWatch::Reports reports;
        reports.relay_servers = [&](std::vector<kd::PrintServer> servers) {
            std::lock_guard<std::mutex> lock(mutex);
            for (const auto& s : servers) servers_seen.push_back(s.name());
        };
        kd::ServerWatch local(kd::PrintServer{}, kOwner, reports,
                              kd::PullPace{.lease = std::chrono::seconds(4)});
        kd::PrintServer print_server;
        print_server.host = "127.0.0.1";
        print_server.port = std::stoi(server_port);
        kd::ServerWatch relay(print_server, kOwner, {});
        relay.hurry(5s);
        std::vector<Subscription> subs;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while ((subs = newOnes(allSubscriptions(*desktop_), desktop_before)).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(subs.size(), 1u);
        EXPECT_EQ(subs[0].owner, kOwner);
        EXPECT_TRUE(subs[0].recipient.starts_with("kdpinwake:/kdpinagent-")) << subs[0].recipient;
        std::this_thread::sleep_for(7s);  // the relay watch lists, hurried; the lease ran out
        const std::vector<Subscription> still = newOnes(allSubscriptions(*desktop_), desktop_before);
        ASSERT_EQ(still.size(), 1u);
        EXPECT_EQ(still[0].id, subs[0].id) << "the subscription was not renewed";
        EXPECT_TRUE(newOnes(allSubscriptions(*server_), server_before).empty());
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_NE(std::find(servers_seen.begin(), servers_seen.end(), "127.0.0.1:" + server_port),
                  servers_seen.end());
    }
    EXPECT_TRUE(newOnes(allSubscriptions(*desktop_), desktop_before).empty());
    EXPECT_TRUE(newOnes(allSubscriptions(*server_), server_before).empty());
    {
        // Stopped (as the agent stops all its watches at once), then ended while the
        // scheduler is slow to answer the cancellation: the second ask does not cut it short.
        std::optional<kd::ServerWatch> watch(std::in_place, kd::PrintServer{}, kOwner,
                                             kd::ServerWatch::Reports{});
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (newOnes(allSubscriptions(*desktop_), desktop_before).empty() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(newOnes(allSubscriptions(*desktop_), desktop_before).size(), 1u);
        ASSERT_EQ(::kill(desktop_->pid(), SIGSTOP), 0);
        watch->stop();
        std::this_thread::sleep_for(300ms);  // the watch has asked and waits for the answer
        std::thread resume([&] {
            std::this_thread::sleep_for(700ms);
            ::kill(desktop_->pid(), SIGCONT);
        });
        watch.reset();
        resume.join();
        EXPECT_TRUE(newOnes(allSubscriptions(*desktop_), desktop_before).empty())
            << "left behind by a watch ended while its cancellation was under way";
    }
    environment.reset();
}

// A print server used as this computer's scheduler (CUPS_SERVER of a host): the watch lists
// once, then not again while nothing goes to the server (here for ten minutes), and a job of
// this computer's user sends it listing: the held job is reported. The job goes either over a
// connection of its own (`lp`, whose end the kernel announces) or over one that the client
// opened long before and keeps (as Qt's and LibreOffice's print dialogs keep theirs), which the
// watch sees send more. No subscription is taken.
TEST_F(PinAgentDesktop, DirectWatchListsWhenTheUsersConnectionCarriesAJob) {
    const std::vector<Subscription> server_before = allSubscriptions(*server_);
    std::optional<SchedulerOfThisProcess> environment(std::in_place, server_->server());
    const int port = std::stoi(server_->server().substr(server_->server().rfind(':') + 1));
    const std::string document = server_->root() + "/out/sample.pdf";
    fs::copy_file(kdtest::dataPath("sample.pdf"), document, fs::copy_options::overwrite_existing);
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "a connection kept since before" : "lp");
        std::mutex mutex;
        std::condition_variable changed;
        int listings = 0;
        std::vector<int> waiting;
        std::optional<kd::WatchWay> way;
        kd::ServerWatch::Reports reports;
        reports.jobs = [&](const kd::PrintServer&, std::vector<kd::HeldJob> jobs) {
            std::lock_guard<std::mutex> lock(mutex);
            ++listings;
            waiting.clear();
            for (const kd::HeldJob& j : jobs) {
                if (j.waits_for_pin)
                    waiting.push_back(j.id);
            }
            changed.notify_all();
        };
        reports.way = [&](const kd::PrintServer&, kd::WatchWay w, const std::string&) {
            std::lock_guard<std::mutex> lock(mutex);
            way = w;
        };
        // A short hurry, so that the one a new kept connection gives is over before its job.
        kd::ServerWatch watch(kd::PrintServer{}, kOwner, reports,
                              kd::PullPace{.seldom = std::chrono::minutes(10),
                                           .on_its_way = std::chrono::seconds(2)});
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return listings > 0; }));
            if (way == kd::WatchWay::kDirect)
                GTEST_SKIP() << "the kernel's socket diagnostics are refused here";
            ASSERT_EQ(way, kd::WatchWay::kDirectSeen);
        }
        // The client's kept connection, used once as a dialog lists the queues.
        http_t* connection = nullptr;
        if (kept) {
            connection = httpConnect2("127.0.0.1", port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER,
                                      1, 5000, nullptr);
            ASSERT_NE(connection, nullptr);
            cups_dest_t* dests = nullptr;
            const int count = cupsGetDests2(connection, &dests);
            cupsFreeDests(count, dests);
            EXPECT_GT(count, 0) << cupsLastErrorString();
        }
        // The watch lists at once when any connection of this computer to the server ends (a
        // program of an earlier case may still close one): after a few seconds, a watch that
        // polled would go on listing, one that was hurried has stopped.
        std::this_thread::sleep_for(6s);
        int listings_before = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            listings_before = listings;
        }
        std::this_thread::sleep_for(3s);
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(listings, listings_before) << "the watch still lists";
        }
        // As this process's user, named as the watch's user. Nothing else of this process
        // talks to the server until the report (or the bound).
        int id = 0;
        if (kept) {
            const std::string resource = std::string("/printers/") + kSharedQueue;
            ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                         ("ipp://127.0.0.1:" + std::to_string(port) + resource).c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name",
                         nullptr, kOwner);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr,
                         "direct-watch-kept");
            ipp_t* response = cupsDoFileRequest(connection, request, resource.c_str(),
                                                document.c_str());
            id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
            ippDelete(response);
            ASSERT_GT(id, 0) << cupsLastErrorString();
        } else {
            id = server_->submit(kSharedQueue, {"-U", kOwner, "-t", "direct-watch"}, document);
        }
        {
            std::unique_lock<std::mutex> lock(mutex);
            EXPECT_TRUE(changed.wait_for(lock, kWindowBound, [&] {
                return std::find(waiting.begin(), waiting.end(), id) != waiting.end();
            })) << "listings: " << listings;
        }
        EXPECT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
        if (connection != nullptr)
            httpClose(connection);
        server_->client("cancel", {std::to_string(id)});
    }
    EXPECT_EQ(allSubscriptions(*server_).size(), server_before.size());
}

// A desktop without a scheduler of its own (CUPS_SERVER of the print server's address): the
// user's `lp` to the server gets its window, found through the user's connection to the
// server, the window goes when the job is cancelled elsewhere, and the agent takes no
// subscription there.
TEST_F(PinAgentDesktop, DesktopThatUsesTheServerDirectlyGetsTheWindow) {
    const std::vector<Subscription> before = allSubscriptions(*server_);
    RunningAgent owner(agent_, kOwner, display_->name(), server_->server());
    // The agent's first listing is behind it; its next one, by itself, a minute later.
    std::this_thread::sleep_for(4s);
    const std::string title = "agent-direct";
    const std::string copy = server_->root() + "/out/sample.pdf";
    fs::copy_file(kdtest::dataPath("sample.pdf"), copy, fs::copy_options::overwrite_existing);
    const kdtest::RunResult r =
        runAs(kOwner, kde2e::findProgram("lp"),
              {"lp", "-h", server_->server(), "-d", kSharedQueue, "-t", title, copy});
    const std::size_t dash = r.out.rfind('-', r.out.find(" ("));
    ASSERT_TRUE(r.status == 0 && dash != std::string::npos) << r.out << r.err;
    const int id = std::stoi(r.out.substr(dash + 1));
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
    EXPECT_EQ(windows.size(), 1u) << owner.log();
    EXPECT_EQ(allSubscriptions(*server_).size(), before.size());
    // Cancelled elsewhere, the job's window goes.
    server_->client("cancel", {std::to_string(id)});
    EXPECT_TRUE(windowsGone(owner, title, kWindowBound)) << "the window stayed\n" << owner.log();
}

// A scheduler that gives no more subscriptions (its MaxSubscriptions taken by others): the
// agent lists the jobs instead, says so in its log, and the user's waiting job still gets
// its window.
TEST_F(PinAgentDesktop, SchedulerWithoutRoomForASubscriptionStillShowsTheWindow) {
    const SubscriptionsTaken taken(*server_, kStranger);
    ASSERT_EQ(taken.refusal(), IPP_STATUS_ERROR_TOO_MANY_SUBSCRIPTIONS) << taken.count();
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    const std::string title = "agent-no-room";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    ASSERT_EQ(server_->waitUntilHeldForPin(id, kJobBound).state, IPP_JSTATE_HELD);
    EXPECT_EQ(windowsOf(owner, title, kWindowBound).size(), 1u) << owner.log();
    EXPECT_NE(owner.log().find("listing the jobs every second"), std::string::npos)
        << owner.log();
    server_->client("cancel", {std::to_string(id)});
}

// A notifier whose wake-ups never reach the agent (here one that swallows the events, as a
// confinement of cupsd's notifiers would leave it): the watch finds events that woke it not,
// and pulls the scheduler from then on.
TEST_F(PinAgentDesktop, WatchThatIsNotWokenPullsInstead) {
    const std::string notifier = desktop_->root() + "/bin/notifier/kdpinwake";
    const std::string kept = desktop_->root() + "/out/kdpinwake.kept";
    fs::copy_file(notifier, kept, fs::copy_options::overwrite_existing);
    // Renamed over it: notifiers of earlier agents may be running the file.
    {
        std::ofstream(notifier + ".new") << "#!/bin/sh\nexec cat >/dev/null\n";
        ::chmod((notifier + ".new").c_str(), 0755);
        fs::rename(notifier + ".new", notifier);
    }
    struct Restore {
        std::string from, to;
        ~Restore() { fs::rename(from, to); }
    } restore{kept, notifier};
    const SchedulerOfThisProcess scheduler(desktop_->socketPath());
    std::mutex mutex;
    std::vector<std::pair<kd::WatchWay, std::string>> ways;
    kd::ServerWatch::Reports reports;
    reports.way = [&](const kd::PrintServer&, kd::WatchWay way, const std::string& why) {
        std::lock_guard<std::mutex> lock(mutex);
        ways.emplace_back(way, why);
    };
    kd::ServerWatch local(kd::PrintServer{}, kOwner, reports,
                          kd::PullPace{.lease = std::chrono::seconds(4)});
    auto wayIs = [&](kd::WatchWay way, std::chrono::seconds bound) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (!ways.empty() && ways.back().first == way)
                    return true;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
    };
    ASSERT_TRUE(wayIs(kd::WatchWay::kWoken, 20s));
    const std::vector<int> before = server_->jobIds(kSharedQueue);
    submitAs(*desktop_, kDeskQueue, kOwner, "agent-not-woken");
    EXPECT_TRUE(wayIs(kd::WatchWay::kPulled, 30s));
    {
        std::lock_guard<std::mutex> lock(mutex);
        std::string seen;
        for (const auto& [way, why] : ways)
            seen += std::to_string(static_cast<int>(way)) + " " + why + "\n";
        EXPECT_NE(ways.back().second.find("do not reach"), std::string::npos) << seen;
    }
    if (const int id = newServerJob(kSharedQueue, before); id > 0)
        server_->client("cancel", {std::to_string(id)});
}

// Not a test but a measurement, left out of the suite (DISABLED_) and run by
// bench/pin_agent.sh: the time from a job's
// hold to its window, for KD_PIN_AGENT_LATENCY_RUNS jobs, each taken from two threads that
// look every 20 ms (the job's state, the agent's windows). Prints every figure, the median
// and the maximum; the windows must come, their times are only reported.
TEST_F(PinAgentDesktop, DISABLED_HoldToWindowTime) {
    const char* runs_text = std::getenv("KD_PIN_AGENT_LATENCY_RUNS");
    if (runs_text == nullptr || std::atoi(runs_text) <= 0)
        GTEST_SKIP() << "a measurement: set KD_PIN_AGENT_LATENCY_RUNS (bench/pin_agent.sh)";
    const int runs = std::atoi(runs_text);
    // local: the print server's own queue; relayed: through the desktop's queue; relayed-nowait:
    // through its queue whose backend does not wait for the server's job.
    const char* route_text = std::getenv("KD_PIN_AGENT_LATENCY_ROUTE");
    const std::string route = route_text ? route_text : "local";
    const bool relayed = route.starts_with("relayed");
    // Seconds between one job's end and the next one (KD_PIN_AGENT_LATENCY_GAP).
    const char* gap_text = std::getenv("KD_PIN_AGENT_LATENCY_GAP");
    const auto gap = std::chrono::seconds(gap_text ? std::atoi(gap_text) : 0);
    RunningAgent owner(agent_, kOwner, display_->name(),
                       relayed ? desktop_->socketPath() : server_->socketPath());
    std::this_thread::sleep_for(2s);  // the agent is up and subscribed
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        std::this_thread::sleep_for(i > 0 ? gap : 0s);
        const std::string title = "agent-latency-" + std::to_string(i);
        int id = 0;
        if (relayed) {
            const std::vector<int> before = server_->jobIds(kSharedQueue);
            submitAs(*desktop_, route == "relayed-nowait" ? kDeskNoWaitQueue : kDeskQueue, kOwner,
                     title);
            id = newServerJob(kSharedQueue, before);
        } else {
            id = submitAs(*server_, kOwnerQueue, kOwner, title);
        }
        ASSERT_GT(id, 0);
        std::chrono::steady_clock::time_point held{}, shown{};
        std::thread state([&] {
            server_->waitForJob(id, kJobBound, [&](const JobStatus& s) {
                if (s.state == IPP_JSTATE_HELD &&
                    s.reasons.find("cups-held-for-authentication") != std::string::npos) {
                    held = std::chrono::steady_clock::now();
                    return true;
                }
                return s.state >= IPP_JSTATE_STOPPED;
            });
        });
        const std::vector<std::string> windows = windowsOf(owner, title, kWindowBound);
        shown = std::chrono::steady_clock::now();
        state.join();
        ASSERT_EQ(windows.size(), 1u) << owner.log();
        ASSERT_NE(held.time_since_epoch().count(), 0);
        const double s = std::chrono::duration<double>(shown - held).count();
        seconds.push_back(s);
        std::printf("hold-to-window %d: %.3f s\n", i + 1, s);
        typeInto(windows[0], {"key:Tab", "key:Tab", "key:space"});  // Cancel job
        server_->waitForJob(id, kJobBound);
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds.size() % 2
                              ? seconds[seconds.size() / 2]
                              : (seconds[seconds.size() / 2 - 1] + seconds[seconds.size() / 2]) / 2;
    std::printf("hold-to-window over %d jobs (%s, %lld s apart): median %.3f s, maximum %.3f s\n",
                runs, route.c_str(), static_cast<long long>(gap.count()), median, seconds.back());
}

// What the agent's process (all its threads) used over a stretch of time: CPU time from
// /proc/PID/stat (utime + stime), and the times its threads were put on a CPU (the last field
// of each /proc/PID/task/TID/schedstat, timeslices run), which counts every wake-up.
struct ProcessCost {
    double cpu_seconds = 0;
    double cpu_ms = 0;  // the same to the nanosecond: the first field of each thread's schedstat
    long long runs = 0;
    std::map<std::string, long long> runs_by_thread;  // by the threads' names
};
ProcessCost costOf(int pid) {
    ProcessCost cost;
    const std::string stat =
        kdtest::readFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    const std::size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::vector<std::string> fields;
        std::size_t at = close + 2;
        while (at < stat.size()) {
            const std::size_t end = std::min(stat.find(' ', at), stat.size());
            fields.push_back(stat.substr(at, end - at));
            at = end + 1;
        }
        // Fields 14 and 15 of the file; the list starts at field 3.
        if (fields.size() > 13)
            cost.cpu_seconds = (std::stod(fields[11]) + std::stod(fields[12])) /
                               static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        const std::string sched = kdtest::readFile(task.path() / "schedstat").value_or("");
        std::string name = kdtest::readFile(task.path() / "comm").value_or("?");
        if (!name.empty() && name.back() == '\n')
            name.pop_back();
        cost.cpu_ms += std::atof(sched.c_str()) / 1e6;
        const std::size_t last = sched.rfind(' ');
        if (last != std::string::npos) {
            const long long runs = std::atoll(sched.c_str() + last + 1);
            cost.runs += runs;
            cost.runs_by_thread[name] += runs;
        }
    }
    return cost;
}

// Not a test but a measurement, run by bench/pin_agent.sh: what an idle agent costs over
// KD_PIN_AGENT_IDLE_SECONDS, watching this computer's scheduler alone (the print server's
// own agent) and watching the desktop's scheduler and the print server it relays to.
// The CPU time, in milliseconds, of scheduler `scheduler` and of the notifiers it runs.
double schedulerCpuMs(const PrivateCupsd& scheduler) {
    double ms = costOf(scheduler.pid()).cpu_ms;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string pid = entry.path().filename();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string stat = kdtest::readFile(entry.path() / "stat").value_or("");
        const std::size_t close = stat.rfind(')');
        if (stat.find("(kdpinwake)") == std::string::npos || close == std::string::npos)
            continue;
        // The fourth field, after the state: the parent's id.
        const int parent = std::atoi(stat.c_str() + close + 4);
        if (parent == scheduler.pid())
            ms += costOf(std::atoi(entry.path().filename().c_str())).cpu_ms;
    }
    return ms;
}

// Not a test but a measurement, run by bench/pin_agent.sh: what an idle agent costs over
// KD_PIN_AGENT_IDLE_SECONDS, watching this computer's scheduler alone (the print server's
// own agent) and watching the desktop's scheduler and the print server it relays to; and
// what that scheduler spends over the same time with the agent, and without it before.
TEST_F(PinAgentDesktop, DISABLED_IdleCost) {
    const char* seconds_text = std::getenv("KD_PIN_AGENT_IDLE_SECONDS");
    if (seconds_text == nullptr || std::atoi(seconds_text) <= 0)
        GTEST_SKIP() << "a measurement: set KD_PIN_AGENT_IDLE_SECONDS (bench/pin_agent.sh)";
    const int seconds = std::atoi(seconds_text);
    const double minutes = seconds / 60.0;
    for (const bool relayed : {false, true}) {
        PrivateCupsd& scheduler = relayed ? *desktop_ : *server_;
        const double alone_before = schedulerCpuMs(scheduler);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const double alone = (schedulerCpuMs(scheduler) - alone_before) / minutes;
        RunningAgent agent(agent_, kOwner, display_->name(), scheduler.socketPath());
        std::this_thread::sleep_for(3s);  // started, subscribed, settled
        const ProcessCost before = costOf(agent.pid());
        const double scheduler_before = schedulerCpuMs(scheduler);
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        const ProcessCost after = costOf(agent.pid());
        const double with_agent = (schedulerCpuMs(scheduler) - scheduler_before) / minutes;
        ASSERT_GT(after.runs, 0) << "the agent's threads were not found";
        const double agent_ms = (after.cpu_ms - before.cpu_ms) / minutes;
        std::printf(
            "idle agent (%s), %d s: CPU %.2f ms per minute, %.1f wake-ups per minute; its "
            "scheduler %.2f ms per minute (%.2f ms without the agent); agent and scheduler "
            "%.2f ms per minute\n",
            relayed ? "desktop and print server" : "local scheduler only", seconds, agent_ms,
            (after.runs - before.runs) / minutes, with_agent, alone, agent_ms + with_agent);
        for (const auto& [name, runs] : after.runs_by_thread) {
            const auto was = before.runs_by_thread.find(name);
            std::printf("  thread %s: %.1f wake-ups per minute\n", name.c_str(),
                        (runs - (was == before.runs_by_thread.end() ? 0 : was->second)) / minutes);
        }
    }
}

// Not a test but a measurement, run by bench/pin_agent.sh: this computer's scheduler is away
// for KD_PIN_AGENT_AWAY_SECONDS (stopped, then started again with its state); the time from
// the hold of the first job after its return to that job's window.
TEST_F(PinAgentDesktop, DISABLED_FirstJobAfterTheSchedulerWasAway) {
    const char* away_text = std::getenv("KD_PIN_AGENT_AWAY_SECONDS");
    if (away_text == nullptr || std::atoi(away_text) <= 0)
        GTEST_SKIP() << "a measurement: set KD_PIN_AGENT_AWAY_SECONDS (bench/pin_agent.sh)";
    const auto away = std::chrono::seconds(std::atoi(away_text));
    RunningAgent owner(agent_, kOwner, display_->name(), server_->socketPath());
    std::this_thread::sleep_for(2s);
    // A job before, so that the notifier runs when the scheduler stops.
    const int first = submitAs(*server_, kOwnerQueue, kOwner, "agent-before-away");
    ASSERT_EQ(server_->waitUntilHeldForPin(first, kJobBound).state, IPP_JSTATE_HELD);
    ASSERT_EQ(windowsOf(owner, "agent-before-away", kWindowBound).size(), 1u) << owner.log();
    server_->client("cancel", {std::to_string(first)});
    server_->restart(std::chrono::duration_cast<std::chrono::milliseconds>(away));
    const std::string title = "agent-after-away";
    const int id = submitAs(*server_, kOwnerQueue, kOwner, title);
    std::chrono::steady_clock::time_point held{};
    std::thread state([&] {
        server_->waitForJob(id, kJobBound, [&](const JobStatus& s) {
            if (s.state == IPP_JSTATE_HELD && s.reasons.find(kd::kHeldForPin) != std::string::npos) {
                held = std::chrono::steady_clock::now();
                return true;
            }
            return s.state >= IPP_JSTATE_STOPPED;
        });
    });
    const std::vector<std::string> windows = windowsOf(owner, title, 120s);
    const auto shown = std::chrono::steady_clock::now();
    state.join();
    ASSERT_EQ(windows.size(), 1u) << owner.log();
    ASSERT_NE(held.time_since_epoch().count(), 0);
    std::printf("scheduler away %lld s: first job's hold to window %.3f s\n",
                static_cast<long long>(away.count()),
                std::chrono::duration<double>(shown - held).count());
    server_->client("cancel", {std::to_string(id)});
}

}  // namespace
