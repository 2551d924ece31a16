// SPDX-License-Identifier: Apache-2.0
// A private CUPS scheduler for end-to-end tests: its own directory tree, configuration, port
// and socket on loopback, its own ServerBin with the filters under test, and queues made with
// lpadmin from the project's PPD. Jobs go in with lp and come out through the harness's own
// backend, kdcapture (tests/support/kdcapture.cpp), in a new file per job: the harness, not
// the scheduler, owns every capture, so no job's capture holds bytes of another whatever the
// scheduler does with file: devices.
//
// Every wait is bounded. The scheduler is stopped by its process id when the object goes,
// and dies with the test process should that end first (parent-death signal).
//
// Needs root (cupsd refuses to run filters that are not root-owned, and binds as root).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "run_program.h"

namespace kde2e {

// Where the filters, the PPD and kdholdkey under test come from.
struct Subject {
    // true: the files installed on this machine (KD_E2E_INSTALLED=1); false: the build tree.
    bool installed = false;
    // The filters that are copied into the private ServerBin (empty when installed: the
    // system's filter directory is linked as it is, the installed filters with it).
    std::vector<std::string> filters;
    // The PPD for `lpadmin -P` (build tree), or empty to look the model up with `lpinfo -m`.
    std::string ppd_file;
    // The passcode encoder.
    std::string holdkey_program;
    // The command that lists and releases jobs waiting for their PIN.
    std::string release_program;
    // Backends copied into the private ServerBin, root:root 0744 as installed, each as
    // {program, the name it is installed under} (empty when installed: the system's backend
    // directory is linked as it is).
    std::vector<std::pair<std::string, std::string>> backends;
};

// The subject chosen by the environment: KD_E2E_INSTALLED=1 selects the installed files.
Subject subjectFromEnvironment();

// Operation policies of the scheduler besides its open default one, for queues made with
// `lpadmin -o printer-op-policy=<name>`: the stock policy of a CUPS installation, which hides
// only the default private values from other users, and the same with the passcode options
// added to JobPrivateValues as the README advises.
inline constexpr char kStockPolicy[] = "kdstock";
inline constexpr char kPasscodePrivatePolicy[] = "kdprivate";
inline constexpr char kPasscodePrivateValues[] = "default KDHoldKey KDPasscode";
// The same open policy, except that only a job's owner and the administrators (SystemGroup
// root) may answer a job held for its PIN, and must log in to do it (AuthType Default, which
// is Basic here as in a stock installation).
inline constexpr char kOwnerAnswersPolicy[] = "kdowneranswers";

// The state of a job once it has ended (or the wait ran out).
struct JobStatus {
    int state = 0;           // IPP job-state: 9 completed, 8 aborted, 7 canceled, 6 stopped...
    std::string reasons;     // job-state-reasons, joined with ","
    std::string message;     // job-printer-state-message
    bool timed_out = false;  // the job did not end within the bound
};

// Why a program is missing or a step failed; thrown by the scheduler's operations.
class SetupError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class PrivateCupsd {
  public:
    // Builds the tree under a fresh directory in /tmp and starts cupsd on a free loopback
    // port. Throws SetupError with the scheduler's own complaint when it does not come up.
    // `default_auth_type` is the scheduler's DefaultAuthType: None lets every client in
    // unasked; Basic makes a policy rule with "AuthType Default" authenticate its clients
    // (over the local socket by their user id).
    explicit PrivateCupsd(const Subject& subject, std::string default_auth_type = "None");
    // The same with the scheduler's settings taken from `cupsd_conf` (a stock cupsd.conf),
    // but for where it listens (loopback and its own socket), no browsing (nothing is
    // advertised beyond this computer) and AccessLogLevel all (every request in access_log).
    struct StockConfiguration {
        std::string cupsd_conf;
        // Further loopback addresses (127.0.0.2 ...) where it listens too, on its own port.
        std::vector<std::string> more_addresses = {};
    };
    PrivateCupsd(const Subject& subject, StockConfiguration stock);
    ~PrivateCupsd();
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;

    // "127.0.0.1:<port>", for the -h option of the client programs.
    const std::string& server() const { return server_; }
    const std::string& root() const { return root_; }
    // The scheduler's process id (-1 while it is stopped).
    pid_t pid() const { return pid_; }
    // The scheduler's local socket, where a client is known by its user id.
    std::string socketPath() const { return root_ + "/cups.sock"; }

    // Runs a CUPS client program (lp, lpadmin, ...) against this scheduler: `-h server`
    // goes first (its socket under a stock configuration). The run is killed after `timeout_seconds`.
    kdtest::RunResult client(const std::string& program, std::vector<std::string> args,
                             int timeout_seconds = 30) const;

    // Makes queue `name` with the capture device "kdcapture:/<name>" (see outputPath), from
    // the subject's PPD, enabled and accepting. Throws SetupError on failure.
    void addQueue(const std::string& name);
    // The same, with further lpadmin arguments: queue defaults ("-o", "ColorModel=Gray"), or
    // "-o", "printer-is-shared=true" for a queue that another scheduler prints to.
    void addQueue(const std::string& name, const std::vector<std::string>& lpadmin_args);

    // The IPP URI of queue `name`, as another scheduler or ipptool reaches it on loopback.
    std::string queueUri(const std::string& name) const;

    // Makes queue `name` as a driverless desktop makes one for a shared queue at `uri`
    // (`lpadmin -m everywhere`: cupsd generates the PPD from the queue's IPP attributes).
    // Its jobs go to `uri` through the ipp backend. Throws SetupError on failure.
    void addEverywhereQueue(const std::string& name, const std::string& uri);

    // Deletes every queue made since the last call, and with them their jobs. A test calls
    // it when it is done: cupsd answers a Get-Jobs for the whole history (`lpstat -W all`)
    // with its oldest 500 jobs only, so jobs that pile up from earlier tests (or from runs
    // repeated with --gtest_repeat) would hide a test's own. The queues that lpadmin did not
    // delete, with its complaint.
    std::vector<std::string> removeQueues();

    // The generated or copied PPD of queue `name`, as the scheduler keeps it.
    std::string queuePpd(const std::string& name) const;

    // The ids of the jobs of queue `name` in every state, oldest first.
    std::vector<int> jobIds(const std::string& name) const;

    // The directory of the web interface's files (http://<server>/<file>); a test may add
    // pages of its own.
    std::string documentRoot() const { return root_ + "/doc-root"; }

    // What the device of queue `name` received for its last job: the capture of that job
    // alone, from the moment the device started on it (empty for a job stopped before it sent
    // anything). No file before the queue's first job.
    std::string outputPath(const std::string& name) const;
    // What the device of queue `name` received for job `job_id`.
    std::string jobOutputPath(const std::string& name, int job_id) const;

    // Sends `document` to `queue` with lp and the extra `lp_args` (e.g. "-n", "2", "-o",
    // "K=V"); returns the job id. Throws SetupError when lp refuses.
    int submit(const std::string& queue, const std::vector<std::string>& lp_args,
               const std::string& document);

    // Waits until the job has ended (completed, aborted, canceled, or stopped by a failing
    // filter), or until `until` holds when one is given, at most `bound`.
    JobStatus waitForJob(int job_id, std::chrono::seconds bound,
                         const std::function<bool(const JobStatus&)>& until = nullptr) const;
    // Waits until the job is held for authentication (its secure-print PIN), or has ended,
    // at most `bound`.
    JobStatus waitUntilHeldForPin(int job_id, std::chrono::seconds bound) const;

    // The whole error_log of the scheduler (LogLevel debug), and its lines about one job.
    std::string errorLog() const;
    std::vector<std::string> jobLog(int job_id) const;

    // Stops the scheduler (SIGTERM, then SIGKILL after a bound) and reaps it. Idempotent.
    void stop();
    // Stops the scheduler, leaves it down for `down`, and starts it again on the same port and
    // socket, with its queues and jobs. Throws SetupError when it does not come back.
    void restart(std::chrono::milliseconds down);

  private:
    PrivateCupsd(const Subject& subject, std::string default_auth_type, std::string stock_conf,
                 std::vector<std::string> more_addresses = {});
    void makeTree();
    void makeDataDir();
    void writeConfiguration();
    // Starts cupsd, on a new free port unless `same_port`.
    bool startOnce(std::string& why, bool same_port = false);
    std::string findModel() const;

    Subject subject_;
    std::string root_;
    std::string server_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool keep_ = false;
    std::string default_auth_type_;
    std::string stock_conf_;  // the cupsd.conf to start from, if any
    std::vector<std::string> more_addresses_;
    std::optional<std::string> model_;  // the installed PPD's name for `lpadmin -m`
    std::vector<std::string> queues_;   // made since the last removeQueues()
};

// The full path of `name` on PATH, /usr/sbin and /sbin included; empty when not found.
std::string findProgram(const std::string& name);

// Runs `program` as the local user `user` (its uid, gid and no other groups), with `input` on
// standard input (/dev/null when empty) and the locale `lang`.
kdtest::RunResult runAs(const std::string& user, const std::string& program,
                        std::vector<std::string> args, const std::string& input = "",
                        int timeout_seconds = 30, const std::string& lang = "C");

// The hold key and user name in the header of job `id` as the device of `queue` on `server`
// received it; nullopt when nothing of the job reached the device.
std::optional<std::pair<std::string, std::string>> heldAtDevice(const PrivateCupsd& server,
                                                                 const std::string& queue, int id);

}  // namespace kde2e
