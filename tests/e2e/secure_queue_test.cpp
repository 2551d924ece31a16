// SPDX-License-Identifier: Apache-2.0
// End-to-end tests of the secure-print queue: a queue whose device URI wraps a printer's in
// the kdsecure backend and whose scheduler asks for a password. A job without its PIN waits
// held for authentication and nothing reaches the printer; answered with the PIN (as a
// dialog answers, CUPS-Authenticate-Job) it comes out held under that PIN and its sender. The
// printer is a socket on loopback that the test reads, so the printer's real backend (socket)
// runs as it would for a network printer.
//
// Jobs are sent and answered by real local users over the scheduler's local socket, where
// the scheduler knows a client by its user id: daemon owns the jobs, nobody plays the
// stranger. The scheduler of these tests is one of their own, with DefaultAuthType Basic as
// a Debian installation has it.
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "job_parts.h"
#include "private_cupsd.h"
#include "run_program.h"

namespace {

using namespace std::chrono_literals;
using kde2e::JobStatus;
using kde2e::PrivateCupsd;
using kde2e::runAs;

constexpr auto kJobBound = 90s;
constexpr int kJobHeld = 4;        // IPP job-state "pending-held"
constexpr int kJobCanceled = 7;    // "canceled"
constexpr int kJobCompleted = 9;   // "completed"
constexpr char kOwner[] = "daemon";
constexpr char kStranger[] = "nobody";
// A PIN that no other process of a busy machine is likely to carry in its arguments.
constexpr char kPin[] = "907153428861";

// A printer on a loopback port: every connection's bytes, kept in order of arrival.
class SocketSink {
  public:
    SocketSink() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw kde2e::SetupError("cannot listen on loopback");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~SocketSink() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    std::vector<std::string> received() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return jobs_;
    }
    // Keeps each connection open this long before reading it, so that a job stays printing.
    void setDelay(std::chrono::milliseconds delay) { delay_ms_ = static_cast<int>(delay.count()); }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (conn < 0)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
            std::string data;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::read(conn, buf, sizeof buf);
                if (n <= 0)
                    break;
                data.append(buf, static_cast<std::size_t>(n));
            }
            ::close(conn);
            std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(data));
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> delay_ms_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> jobs_;
    std::thread thread_;
};

bool heldForPin(const JobStatus& s) {
    return s.state >= 6 /* stopped or ended */ ||
           (s.state == kJobHeld && s.reasons.find("cups-held-for-authentication") != std::string::npos);
}

class SecureQueue : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (::geteuid() != 0 || kde2e::findProgram("cupsd").empty())
            return;
        try {
            cupsd_ = std::make_unique<PrivateCupsd>(kde2e::subjectFromEnvironment(), "Basic");
            sink_ = std::make_unique<SocketSink>();
            // The test's own client, where the users daemon and nobody can run it.
            client_ = cupsd_->root() + "/bin/kdsecureclient";
            std::filesystem::copy_file(std::string(KD_BINARY_DIR) + "/kdsecureclient", client_,
                                       std::filesystem::copy_options::overwrite_existing);
            ::chmod(client_.c_str(), 0755);
            makeSecureQueue();
        } catch (const std::exception& e) {
            setup_error_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        cupsd_.reset();
        sink_.reset();
    }
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root: cupsd runs only root-owned backends and binds as root";
        if (kde2e::findProgram("cupsd").empty())
            GTEST_SKIP() << "cupsd is not installed (package cups-daemon)";
        ASSERT_TRUE(setup_error_.empty()) << setup_error_;
    }

    static void makeSecureQueue();
    // The printer's own device URI: the test's socket.
    static std::string printerUri() {
        return "socket://127.0.0.1:" + std::to_string(sink_->port()) + "/?snmp=false";
    }

    // Sends `document` (in tests/data) to the secure queue as `user` over the local socket,
    // with the extra lp arguments; returns the job id.
    // The copy sent is named `as_name` when one is given (the document's name that the
    // scheduler keeps).
    static int submitAs(const std::string& user, const std::string& document,
                        std::vector<std::string> lp_args = {}, const std::string& lang = "C",
                        const std::string& as_name = "") {
        const std::string copy = cupsd_->root() + "/out/" + (as_name.empty() ? document : as_name);
        std::filesystem::copy_file(std::string(KD_SOURCE_DIR) + "/tests/data/" + document, copy,
                                   std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args = {"lp", "-h", cupsd_->socketPath(), "-d", queue_};
        args.insert(args.end(), lp_args.begin(), lp_args.end());
        args.push_back(copy);
        const kdtest::RunResult r = runAs(user, kde2e::findProgram("lp"), args, "", 30, lang);
        const std::size_t dash = r.out.rfind('-', r.out.find(" ("));
        if (r.status != 0 || dash == std::string::npos)
            throw kde2e::SetupError("lp as " + user + " failed: " + r.out + r.err);
        return std::stoi(r.out.substr(dash + 1));
    }

    // Answers job `id` with `pin` as `user`, as a dialog does; true when the scheduler took
    // the answer.
    static bool answer(int id, const std::string& pin, const std::string& user, std::string* out = nullptr) {
        const kdtest::RunResult r =
            runAs(user, client_, {"kdsecureclient", "authenticate", cupsd_->socketPath(),
                                  std::to_string(id)},
                  pin);
        if (out != nullptr)
            *out = r.out + r.err;
        return r.status == 0;
    }

    static JobStatus waitHeld(int id) { return cupsd_->waitForJob(id, kJobBound, heldForPin); }

    // How often the backend of job `id` asked for the PIN so far. cupsd 2.4.2 logs "Backend
    // returned status 2 (...)"; later 2.4 releases name the backend's scheme after "Backend".
    static int timesAsked(int id) {
        int n = 0;
        for (const std::string& line : cupsd_->jobLog(id))
            n += line.find(" returned status 2 (authentication required)") != std::string::npos;
        return n;
    }

    static inline std::unique_ptr<PrivateCupsd> cupsd_;
    static inline std::unique_ptr<SocketSink> sink_;
    static inline std::string client_;
    static inline std::string setup_error_;
    static inline std::string queue_ = "office-secure";
    static inline kdtest::RunResult setup_check_;  // kdsecurequeue office
    static inline kdtest::RunResult setup_fix_;    // kdsecurequeue --fix-policy office
};

std::string heldLines(const std::string& user, const std::string& key) {
    return "@PJL SET HOLD=STORE\n@PJL SET HOLDTYPE=PRIVATE\n@PJL SET HOLDKEY=\"" + key +
           "\"\n@PJL SET USERNAME=\"" + user + "\"\n";
}

// The printer's normal queue, then its secure queue as an administrator makes it: kdsecurequeue
// first without --fix-policy (the scheduler's open policy is reported), then with it.
void SecureQueue::makeSecureQueue() {
    const kde2e::Subject subject = kde2e::subjectFromEnvironment();
    const kdtest::RunResult normal = cupsd_->client(
        "lpadmin", {"-p", "office", "-E", "-v", printerUri(), "-P", subject.ppd_file.empty() ? KD_PPD : subject.ppd_file,
                    "-o", "ColorModel=Gray", "-L", "Room 4"});
    if (normal.status != 0)
        throw kde2e::SetupError("lpadmin: " + normal.out + normal.err);
    kdtest::RunOptions o;
    o.program = subject.installed ? kde2e::findProgram("kdsecurequeue")
                                  : std::string(KD_BINARY_DIR) + "/kdsecurequeue";
    o.argv = {"kdsecurequeue", "-h", cupsd_->socketPath(), "office"};
    setup_check_ = kdtest::runProgram(o);
    o.argv = {"kdsecurequeue", "-h", cupsd_->socketPath(), "--fix-policy", "office"};
    setup_fix_ = kdtest::runProgram(o);
}

// A job without its PIN waits, held for authentication, and nothing reaches the printer; an
// empty or unusable answer leaves it waiting (the backend asks again), another user's answer
// is refused, and the owner's PIN prints it held under that PIN and the owner's name. While it
// prints, no process's command line holds the PIN, read as another user.
TEST_F(SecureQueue, JobWaitsForItsPinAndPrintsHeldUnderIt) {
    const std::size_t before = sink_->received().size();
    const int id = submitAs(kOwner, "three-pages.pdf");
    JobStatus s = waitHeld(id);
    ASSERT_EQ(s.state, kJobHeld) << s.reasons << " " << s.message;
    EXPECT_NE(s.message.find("secure-print PIN"), std::string::npos) << s.message;
    EXPECT_EQ(sink_->received().size(), before);

    struct Unusable {
        const char* what;
        std::string pin;
    };
    const Unusable unusable[] = {{"empty", ""},
                                 {"25 digits", std::string(25, '7')},
                                 {"not only digits", "12a4"}};
    for (const Unusable& u : unusable) {
        SCOPED_TRACE(u.what);
        const int asked = timesAsked(id);
        std::string out;
        ASSERT_TRUE(answer(id, u.pin, kOwner, &out)) << out;
        s = waitHeld(id);
        EXPECT_EQ(s.state, kJobHeld) << s.reasons;
        // It ran again and was asked again, and still nothing was printed.
        EXPECT_GT(cupsd_->waitForJob(id, kJobBound, [&](const JobStatus& st) {
                      return st.state == kJobHeld && timesAsked(id) > asked;
                  }).state,
                  0);
        EXPECT_GT(timesAsked(id), asked);
        EXPECT_EQ(sink_->received().size(), before);
    }

    // Under the policy that kdsecurequeue wrote, another local user cannot answer.
    {
        std::string out;
        EXPECT_FALSE(answer(id, kPin, kStranger, &out)) << "a stranger answered: " << out;
        EXPECT_NE(out.find("client-error-forbidden"), std::string::npos) << out;
        EXPECT_EQ(cupsd_->waitForJob(id, 2s, [](const JobStatus&) { return false; }).state,
                  kJobHeld);
        EXPECT_EQ(sink_->received().size(), before);
    }

    // The owner's answer, while nobody reads every process's command line.
    sink_->setDelay(1500ms);
    kdtest::RunResult watched;
    std::thread watcher([&] {
        watched = runAs(kStranger, client_, {"kdsecureclient", "watch", "6", printerUri()},
                        kPin, 30);
    });
    std::this_thread::sleep_for(200ms);
    std::string out;
    const bool taken = answer(id, kPin, kOwner, &out);
    s = cupsd_->waitForJob(id, kJobBound);
    watcher.join();
    sink_->setDelay(0ms);
    ASSERT_TRUE(taken) << out;
    ASSERT_EQ(s.state, kJobCompleted) << s.reasons << " " << s.message;
    // The printer's backend (its argv[0] is the printer's URI) was seen while it sent the job.
    EXPECT_EQ(watched.out.find("marked 0\n"), std::string::npos) << watched.out << watched.err;
    EXPECT_NE(watched.out.find("marked "), std::string::npos) << watched.out << watched.err;
    // It ran as the scheduler's user, as the scheduler runs the socket backend (mode 0755),
    // though kdsecure itself runs as root.
    const passwd* lp = ::getpwnam("lp");
    ASSERT_NE(lp, nullptr);
    EXPECT_NE(watched.out.find("marked-uid " + std::to_string(lp->pw_uid) + "\n"), std::string::npos)
        << watched.out;
    EXPECT_EQ(watched.out.find("seen "), std::string::npos) << watched.out;

    const std::vector<std::string> jobs = sink_->received();
    ASSERT_EQ(jobs.size(), before + 1);
    const auto parts = kdtest::splitJob(jobs.back());
    ASSERT_TRUE(parts) << kdtest::visible(jobs.back().substr(0, 400));
    EXPECT_NE(std::string(parts->header).find(heldLines(kOwner, kPin)), std::string::npos)
        << kdtest::visible(parts->header);

    // Another user's Get-Job-Attributes shows no PIN.
    const kdtest::RunResult attrs =
        runAs(kStranger, client_, {"kdsecureclient", "job", cupsd_->socketPath(), std::to_string(id)});
    EXPECT_EQ(attrs.status, 0) << attrs.out << attrs.err;
    EXPECT_NE(attrs.out.find("job-state = completed"), std::string::npos) << attrs.out << attrs.err;
    EXPECT_EQ(attrs.out.find(kPin), std::string::npos) << attrs.out;
}

// The scheduler knows who asks for a secure queue's jobs. Another local user who claims the
// owner's name (as requesting-user-name, and as the name libcups gives when the scheduler asks
// who it is), over the local socket and over TCP, can neither cancel the owner's waiting job
// nor see its name or its document's name; as themselves they see the job without either. The
// owner, known by the socket's peer credentials, sees both and cancels the job.
TEST_F(SecureQueue, OnlyTheOwnerKnownByWhoTheyAreSeesAndCancelsTheJob) {
    constexpr char kTitle[] = "Board minutes 4711";
    constexpr char kDocument[] = "payroll-7731.pdf";
    const int id = submitAs(kOwner, "three-pages.pdf", {"-t", kTitle}, "C", kDocument);
    ASSERT_EQ(waitHeld(id).state, kJobHeld);
    const std::string job = std::to_string(id);
    const std::string queue = cupsd_->queueUri(queue_);
    auto ask = [&](const std::string& user, std::vector<std::string> args) {
        args.insert(args.begin(), "kdsecureclient");
        return runAs(user, client_, args);
    };
    auto names = [&](const kdtest::RunResult& r) {
        return r.out.find(kTitle) != std::string::npos || r.out.find(kDocument) != std::string::npos;
    };

    const struct {
        const char* way;
        std::string server;
    } ways[] = {{"local socket", cupsd_->socketPath()}, {"TCP", cupsd_->server()}};
    for (const auto& w : ways) {
        SCOPED_TRACE(w.way);
        const kdtest::RunResult listed = ask(kStranger, {"jobs", w.server, queue, kOwner});
        EXPECT_FALSE(names(listed)) << listed.out << listed.err;
        const kdtest::RunResult attrs = ask(kStranger, {"job", w.server, job, kOwner});
        EXPECT_FALSE(names(attrs)) << attrs.out << attrs.err;
        const kdtest::RunResult cancel = ask(kStranger, {"cancel", w.server, job, kOwner});
        EXPECT_EQ(cancel.status, 1) << cancel.out << cancel.err;
        EXPECT_EQ(cupsd_->waitForJob(id, 1s, [](const JobStatus&) { return false; }).state,
                  kJobHeld);
    }

    // As themselves: the job is there, its names are not.
    const kdtest::RunResult listed = ask(kStranger, {"jobs", cupsd_->socketPath(), queue});
    EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
    EXPECT_NE(listed.out.find("job-id = " + job + "\n"), std::string::npos) << listed.out;
    EXPECT_FALSE(names(listed)) << listed.out;
    const kdtest::RunResult attrs = ask(kStranger, {"job", cupsd_->socketPath(), job});
    EXPECT_EQ(attrs.status, 0) << attrs.out << attrs.err;
    EXPECT_NE(attrs.out.find("job-state = pending-held"), std::string::npos) << attrs.out;
    EXPECT_FALSE(names(attrs)) << attrs.out;

    // The owner.
    const kdtest::RunResult own_list = ask(kOwner, {"jobs", cupsd_->socketPath(), queue});
    EXPECT_NE(own_list.out.find(std::string("job-name = ") + kTitle), std::string::npos)
        << own_list.out << own_list.err;
    const kdtest::RunResult own = ask(kOwner, {"job", cupsd_->socketPath(), job});
    EXPECT_NE(own.out.find(std::string("document-name-supplied = ") + kDocument), std::string::npos)
        << own.out << own.err;
    const kdtest::RunResult cancel = ask(kOwner, {"cancel", cupsd_->socketPath(), job});
    EXPECT_EQ(cancel.status, 0) << cancel.out << cancel.err;
    EXPECT_EQ(cupsd_->waitForJob(id, kJobBound).state, kJobCanceled);
}

// The setup command: the secure queue prints to the same printer with the same PPD defaults
// and location and asks for a password; the scheduler's open policy is reported with what to
// change, and --fix-policy gives the queue a policy that passes the check.
TEST_F(SecureQueue, SetupCommandMakesTheQueueAndChecksThePolicy) {
    EXPECT_EQ(setup_check_.status, 3) << setup_check_.out << setup_check_.err;
    EXPECT_NE(setup_check_.out.find("office-secure prints to the printer of office"),
              std::string::npos)
        << setup_check_.out;
    EXPECT_NE(setup_check_.out.find("rule for CUPS-Authenticate-Job: lets others"),
              std::string::npos)
        << setup_check_.out;
    EXPECT_NE(setup_check_.out.find("JobPrivateAccess all"), std::string::npos) << setup_check_.out;
    EXPECT_EQ(setup_fix_.status, 0) << setup_fix_.out << setup_fix_.err;
    EXPECT_NE(setup_fix_.out.find("the policy kdsecure lets only"), std::string::npos)
        << setup_fix_.out;
    // The scheduler's open DefaultPolicy governs a listing of all queues: said, not changed.
    EXPECT_NE(setup_fix_.out.find("note: the DefaultPolicy default takes the user name a client "
                                  "claims for Get-Jobs"),
              std::string::npos)
        << setup_fix_.out;

    const kdtest::RunResult v = cupsd_->client("lpstat", {"-v", queue_});
    EXPECT_NE(v.out.find("kdsecure:/" + printerUri()), std::string::npos) << v.out << v.err;
    const kdtest::RunResult l = cupsd_->client("lpstat", {"-l", "-p", queue_});
    EXPECT_NE(l.out.find("Room 4"), std::string::npos) << l.out;
    const std::string ppd = cupsd_->queuePpd(queue_);
    EXPECT_NE(ppd.find("*DefaultColorModel: Gray"), std::string::npos);

    kdtest::RunOptions o;
    o.program = kde2e::findProgram("ipptool");
    o.argv = {"ipptool", "-tv", cupsd_->queueUri(queue_),
              std::string(KD_SOURCE_DIR) + "/tests/e2e/ipp/get-printer-attributes.test"};
    const kdtest::RunResult attrs = kdtest::runProgram(o);
    EXPECT_NE(attrs.out.find("auth-info-required (keyword) = password"), std::string::npos)
        << attrs.out << attrs.err;
    EXPECT_NE(attrs.out.find("printer-op-policy (nameWithoutLanguage) = kdsecure"), std::string::npos)
        << attrs.out;
}

// A PostScript job takes the same road through the PostScript filter. Its sender works in
// German, and so does the message of the waiting job.
TEST_F(SecureQueue, PostScriptJobWaitsAndPrintsHeld) {
    const std::size_t before = sink_->received().size();
    const int id = submitAs(kOwner, "two-pages.ps", {}, "de_DE.UTF-8");
    const JobStatus held = waitHeld(id);
    ASSERT_EQ(held.state, kJobHeld);
    EXPECT_EQ(held.message, "Wartet auf die PIN für den vertraulichen Druck (1 bis 24 Ziffern)");
    EXPECT_EQ(sink_->received().size(), before);
    std::string out;
    ASSERT_TRUE(answer(id, "123456789012345678901234", kOwner, &out)) << out;
    const JobStatus s = cupsd_->waitForJob(id, kJobBound);
    ASSERT_EQ(s.state, kJobCompleted) << s.reasons << " " << s.message;
    const std::vector<std::string> jobs = sink_->received();
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_NE(jobs.back().find(heldLines(kOwner, "123456789012345678901234")), std::string::npos)
        << kdtest::visible(jobs.back().substr(0, 600));
    bool ps_filter = false;
    for (const std::string& line : cupsd_->jobLog(id))
        ps_filter = ps_filter || (line.find("Started filter") != std::string::npos &&
                                  line.find("kdlinuxprintps") != std::string::npos);
    EXPECT_TRUE(ps_filter);
}

// Raw data would reach the printer unheld: the queue cancels such a job without asking. A
// job that claims to be the filter's output already is refused by the scheduler.
TEST_F(SecureQueue, RawJobIsCancelledUnprinted) {
    const std::size_t before = sink_->received().size();
    const int id = submitAs(kOwner, "three-pages.pdf", {"-o", "raw"});
    const JobStatus s = cupsd_->waitForJob(id, kJobBound);
    EXPECT_EQ(s.state, kJobCanceled) << s.reasons << " " << s.message;
    EXPECT_NE(s.message.find("takes only documents that its driver prepares"), std::string::npos)
        << s.message;
    try {
        submitAs(kOwner, "three-pages.pdf", {"-o", "document-format=application/vnd.kd-pdf"});
        ADD_FAILURE() << "the scheduler took a job in the filter's output format";
    } catch (const kde2e::SetupError& e) {
        EXPECT_NE(std::string(e.what()).find("Unsupported document-format"), std::string::npos)
            << e.what();
    }
    EXPECT_EQ(sink_->received().size(), before);
}

// Removal: kdsecurequeue --remove takes a secure queue away, and the policy kdsecure with
// the last queue that uses it; it never removes a normal queue, and says so when nothing is
// left to remove. The suite's own secure queue gets its policy back at the end.
TEST_F(SecureQueue, RemoveTakesTheQueueAndThenItsPolicy) {
    kdtest::RunOptions o;
    o.program = kde2e::subjectFromEnvironment().installed
                    ? kde2e::findProgram("kdsecurequeue")
                    : std::string(KD_BINARY_DIR) + "/kdsecurequeue";
    auto run = [&](std::vector<std::string> args) {
        o.argv = {"kdsecurequeue", "-h", cupsd_->socketPath()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        return kdtest::runProgram(o);
    };
    auto exists = [&](const std::string& queue) {
        return cupsd_->client("lpstat", {"-p", queue}).status == 0;
    };
    auto policyInConf = [&] {
        std::ifstream in(cupsd_->root() + "/etc/cupsd.conf");
        const std::string conf((std::istreambuf_iterator<char>(in)), {});
        return conf.find("<Policy kdsecure>") != std::string::npos;
    };

    kdtest::RunResult r = run({"--remove", "-n", "office", "office"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("office is not a secure-print queue"), std::string::npos) << r.err;
    EXPECT_TRUE(exists("office"));

    // While office-secure uses the policy, it stays.
    r = run({"-n", "spare", "--fix-policy", "office"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({"--remove", "spare"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("removed the secure-print queue spare"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stays in cupsd.conf: used by office-secure"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("spare"));
    EXPECT_TRUE(policyInConf());

    // Once no queue uses it, it goes; the queue named by its normal queue's name.
    // Over the local socket, where the scheduler knows root by its user id: the secure
    // queue's policy lets only administrators change it.
    kdtest::RunOptions lpadmin;
    lpadmin.program = kde2e::findProgram("lpadmin");
    lpadmin.argv = {"lpadmin", "-h", cupsd_->socketPath(),       "-p",
                    queue_,    "-o", "printer-op-policy=default"};
    r = kdtest::runProgram(lpadmin);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({"-n", "office-spare", "--fix-policy", "office"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    r = run({"--remove", "office", "-n", "office-spare"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("removed the policy kdsecure from cupsd.conf"), std::string::npos)
        << r.out;
    EXPECT_FALSE(exists("office-spare"));
    EXPECT_FALSE(policyInConf());
    EXPECT_TRUE(exists("office"));
    EXPECT_TRUE(exists(queue_));

    r = run({"--remove", "office-spare"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("there is no queue office-spare-secure"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("holds no policy kdsecure"), std::string::npos) << r.out;

    // The suite's secure queue as it was.
    r = run({"--fix-policy", "office"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

}  // namespace
