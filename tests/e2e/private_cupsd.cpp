// SPDX-License-Identifier: Apache-2.0
#include "private_cupsd.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "job_parts.h"

#ifndef KD_BINARY_DIR
#error "KD_BINARY_DIR must name the build tree"
#endif
#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif
#ifndef KD_CUPS_SERVERBIN
#error "KD_CUPS_SERVERBIN must name the scheduler's program directory"
#endif
#ifndef KD_CUPS_DATADIR
#error "KD_CUPS_DATADIR must name the scheduler's data directory"
#endif
#ifndef KD_CAPTURE_BACKEND
#error "KD_CAPTURE_BACKEND must name the built kdcapture"
#endif

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace kde2e {

namespace {

// Bounds of the waits of the harness. Generous: a loaded machine must not make them fail,
// and a scheduler that is really stuck is still found out well within the test's timeout.
constexpr auto kStartBound = 30s;
// How long stop() waits after SIGTERM before it falls back to SIGKILL.
constexpr auto kStopBound = 10s;
constexpr auto kPollInterval = 50ms;
// The constructor calls startOnce() at most this many times, and each of those calls picks a new
// port. restart() makes a single attempt.
constexpr int kStartAttempts = 3;

// An unset variable counts as no match, and the comparison is exact: with the value "1" expected,
// neither "true" nor "01" passes.
bool envIs(const char* name, const char* value) {
    const char* v = std::getenv(name);
    return v && std::strcmp(v, value) == 0;
}

// A file that cannot be read gives an empty string. This lets the polling loops read a log that
// cupsd has not created yet.
std::string readText(const std::string& path) {
    return kdtest::readFile(path).value_or("");
}

// Steps back over one newline per count and returns the text from the newline where it stops,
// which is included. With "a\nb\nc" and 2 lines, `at` goes 5, 3, 1 and the result is "\nb\nc". A
// text with fewer newlines comes back whole.
std::string tail(const std::string& text, std::size_t lines) {
    std::size_t at = text.size();
    // The test of `at` also keeps `at - 1` from wrapping around when the text is empty or its
    // first character is the newline just found.
    while (lines-- > 0 && at > 0) {
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos) {
            return text;
        }
    }
    return text.substr(at);
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // The stream buffers, so a full disk may show only when the buffer is written out. The flush
    // forces that before the state is tested.
    if (!out.flush()) {
        throw SetupError("cannot write " + path);
    }
}

// Creates one level only, so a parent must be made before its children. A directory that exists
// already is accepted and still gets `mode`; makeTree() relies on this to open up the root that
// mkdtemp made private.
void makeDir(const std::string& path, mode_t mode = 0755) {
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) {
        throw SetupError("cannot create " + path + ": " + std::strerror(errno));
    }
    ::chmod(path.c_str(), mode);  // not narrowed by the umask
}

// A TCP port on loopback that nothing listens on right now. Another process may take it
// before cupsd binds it; the start is then retried on a new port.
int freeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw SetupError(std::string("socket: ") + std::strerror(errno));
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port at bind. getsockname() then reads the choice back
    // into `addr`, in network byte order.
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        throw SetupError(std::string("no free loopback port: ") + std::strerror(errno));
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

// An operation policy that lets everyone do everything but shows the private values of a
// job (JobPrivateValues `values`) only to its owner and the administrators; `limits` are
// further <Limit> blocks, which come before the open one.
std::string policy(const std::string& name, const std::string& values,
                   const std::string& limits = "") {
    // The open block has no Deny and no Require line, so with "deny,allow" nobody is turned away
    // and no login is asked for.
    return "<Policy " + name +
           ">\n"
           "  JobPrivateAccess default\n"
           "  JobPrivateValues " +
           values + "\n" + limits +
           "  <Limit All>\n"
           "    Order deny,allow\n"
           "  </Limit>\n"
           "</Policy>\n";
}

// The backends under test, root:root 0744 as installed: the scheduler runs them as root.
void copyBackends(const std::vector<std::pair<std::string, std::string>>& backends,
                  const std::string& root) {
    // The target is named by the second member of the pair, not by the source file, so one program
    // can be installed under several names.
    for (const auto& [b, name] : backends) {
        const std::string target = root + "/bin/backend/" + name;
        std::error_code ec;
        fs::copy_file(b, target, fs::copy_options::overwrite_existing, ec);
        // The mode has no execute bit for group and others, and that is how cupsd decides to run a
        // backend as root. With the 0755 of installProgram() it would run as lp.
        if (ec || ::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), 0744) != 0) {
            throw SetupError("cannot install the backend " + b + " as " + target);
        }
    }
}

// A stock cupsd.conf, `text`, without its own Listen, Port, Browsing and AccessLogLevel lines,
// and `tail` after it.
std::string stockConfiguration(const std::string& text, const std::string& tail) {
    std::string conf;
    std::size_t at = 0;
    while (at < text.size()) {
        // The last line may lack its newline. find() then gives npos and the minimum turns it into
        // the end of the text, so the line is still taken and gets a newline of its own, which
        // keeps `tail` from being glued to it.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line(text.data() + at, end - at);
        // A directive is recognised only at the very start of a line, in this spelling and with
        // the space after it. Commented and indented lines are therefore copied as they are.
        if (!line.starts_with("Listen ") && !line.starts_with("Port ") &&
            !line.starts_with("Browsing ") && !line.starts_with("AccessLogLevel ")) {
            conf.append(line);
            conf += '\n';
        }
        // Steps over the newline. After an unterminated last line this is one past the size, which
        // also ends the loop.
        at = end + 1;
    }
    return conf + tail;
}

}  // namespace

// PATH is searched first and the usual system directories after it, so that administration tools
// are found even when PATH has no sbin directory. Returns an empty string if nothing matches;
// client() and startOnce() turn that into a SetupError.
std::string findProgram(const std::string& name) {
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH element would mean the current directory to a shell. It is skipped here,
        // so the result does not depend on where the tests are started.
        if (dir.empty()) {
            continue;
        }
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return "";
}

// Chooses between the installed package and the build tree. In the installed form `ppd_file`,
// `filters` and `backends` are not filled in, and the rest of the harness goes by that: the empty
// `ppd_file` makes the constructor look the model up.
Subject subjectFromEnvironment() {
    Subject s;
    s.installed = envIs("KD_E2E_INSTALLED", "1");
    if (s.installed) {
        // The filters stay where the package put them (they are linked with the rest of
        // the system's filter directory); the PPD is found the way an administrator finds
        // it, with `lpinfo -m`.
        s.holdkey_program = findProgram("kdholdkey");
        s.release_program = findProgram("kdrelease");
    } else {
        s.filters = {std::string(KD_BINARY_DIR) + "/kdlinuxprint",
                     std::string(KD_BINARY_DIR) + "/kdlinuxprintps"};
        s.ppd_file = KD_PPD;  // the shipped PPD, translations included
        s.holdkey_program = std::string(KD_BINARY_DIR) + "/kdholdkey";
        s.release_program = std::string(KD_BINARY_DIR) + "/kdrelease";
        // One program, the backend of the secure-print queue and of the normal queue.
        const std::string backend = std::string(KD_BINARY_DIR) + "/kdsecure";
        // cupsd picks a backend by the scheme of the device URI, which is the file name in the
        // backend directory. Two names for one source therefore give two schemes, each served by
        // its own copy.
        s.backends = {{backend, "kdsecure"}, {backend, "kdlinuxprint"}};
    }
    return s;
}

// "Basic" only fills the parameter: with a stock file named, writeConfiguration() returns before
// it uses default_auth_type_.
PrivateCupsd::PrivateCupsd(const Subject& subject, StockConfiguration stock)
    : PrivateCupsd(subject, std::string("Basic"), std::move(stock.cupsd_conf),
                   std::move(stock.more_addresses)) {}

PrivateCupsd::PrivateCupsd(const Subject& subject, std::string default_auth_type)
    : PrivateCupsd(subject, std::move(default_auth_type), std::string()) {}

// The other constructors end here. An empty `stock_conf` selects the generated cupsd.conf. When
// this returns, the tree exists, cupsd answers, and model_ is set if the subject names no PPD
// file.
PrivateCupsd::PrivateCupsd(const Subject& subject, std::string default_auth_type,
                           std::string stock_conf, std::vector<std::string> more_addresses)
    : subject_(subject),
      keep_(envIs("KD_E2E_KEEP", "1")),
      default_auth_type_(std::move(default_auth_type)),
      stock_conf_(std::move(stock_conf)),
      more_addresses_(std::move(more_addresses)) {
    // mkdtemp() writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/kde2e-XXXXXX";
    if (!::mkdtemp(dir)) {
        throw SetupError(std::string("mkdtemp: ") + std::strerror(errno));
    }
    root_ = dir;
    // A constructor that throws gets no destructor call, so the handler below has to do the
    // destructor's work itself.
    try {
        makeTree();
        std::string why;
        bool up = false;
        // A false return means that another attempt is worthwhile, and `why` keeps the reason of
        // the latest one. A SetupError thrown by startOnce(), such as for a missing cupsd, leaves
        // the loop at once.
        for (int attempt = 0; attempt < kStartAttempts && !up; ++attempt) {
            up = startOnce(why);
        }
        if (!up) {
            throw SetupError("cupsd did not come up: " + why);
        }
        // This has to come after the start, because findModel() asks the running scheduler.
        // Otherwise model_ stays empty and addQueue() passes the PPD file itself.
        if (subject_.ppd_file.empty()) {
            model_ = findModel();
        }
    } catch (...) {
        // The scheduler goes first: while it runs it still writes logs and state into the tree
        // that is about to be removed.
        stop();
        if (!keep_) {
            fs::remove_all(root_);
        }
        throw;
    }
}

PrivateCupsd::~PrivateCupsd() {
    stop();
    if (keep_) {
        std::cerr << "kde2etests: the scheduler's tree is kept in " << root_ << "\n";
    } else {
        // The overload with an error code is used because an exception must not leave a
        // destructor.
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
}

// Copies `program` to `target` as cupsd accepts a filter or backend: root:root 0755 (the
// build tree may be neither reachable by lp nor owned by root). World-executable, a backend
// runs as lp, not as root.
namespace {
void installProgram(const std::string& program, const std::string& target) {
    std::error_code ec;
    // copy_file follows a link at the target and would overwrite the file behind it. makeTree()
    // therefore creates no link for the filters, backends and notifier of the build tree before
    // they are copied.
    fs::copy_file(program, target, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        throw SetupError("cannot copy " + program + ": " + ec.message());
    }
    // The copy belongs to whoever runs the tests and takes its mode from the source, so both are
    // set explicitly. Giving a file to root needs root, so a run as an ordinary user fails here.
    if (::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), 0755) != 0) {
        throw SetupError("cannot make " + target + " root:root 0755");
    }
}
}  // namespace

// The tree of the scheduler. cupsd runs filters as lp and refuses any filter that is not
// root-owned or that lies in a directory writable by others than root, so the root of the
// tree is 0755 and the filters under test are copies. The capture backend writes into
// `out/` as lp.
void PrivateCupsd::makeTree() {
    // mkdtemp() made the root 0700, which lp could not enter. This sets it to 0755.
    makeDir(root_);
    for (const char* sub : {"etc", "bin", "bin/filter", "bin/backend", "spool", "spool/tmp",
                            "cache", "state", "log", "out"}) {
        makeDir(root_ + "/" + sub);
    }
    const std::string serverbin = KD_CUPS_SERVERBIN;
    if (subject_.installed) {
        // Checked up front, so that a missing package shows as a setup error naming the filter and
        // not as a failed job later on.
        for (const char* name : {"kdlinuxprint", "kdlinuxprintps"}) {
            if (::access((serverbin + "/filter/" + name).c_str(), X_OK) != 0) {
                throw SetupError(std::string("the filter ") + name + " is not installed in " +
                                 serverbin + "/filter");
            }
        }
    }
    // The notifiers: the system's, and from the build tree the agent's kdpinwake beside them.
    const std::string own_notifier = std::string(KD_BINARY_DIR) + "/kdpinwake";
    // The agent's notifier is optional in the build tree. Without it `bin/notifier` is a plain
    // link to the system's directory, like its neighbours in the loop below.
    const bool notifier_under_test =
        !subject_.installed && ::access(own_notifier.c_str(), X_OK) == 0;
    // A link to the whole directory would leave no room for a private copy, so a real directory is
    // made and filled with single links. The system's own kdpinwake is left out, as the copy made
    // further down takes that name.
    if (notifier_under_test) {
        makeDir(root_ + "/bin/notifier");
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(serverbin + "/notifier", ec)) {
            if (entry.path().filename() != "kdpinwake")
                fs::create_symlink(entry.path(), root_ + "/bin/notifier/" +
                                                     entry.path().filename().string());
        }
    }
    for (const char* sub : {"daemon", "cgi-bin", "driver", "monitor", "notifier"}) {
        // `bin/notifier` is a real directory by now, and creating a link of the same name would
        // fail.
        if (notifier_under_test && std::string_view(sub) == "notifier")
            continue;
        std::error_code ec;
        fs::create_directory_symlink(serverbin + "/" + sub, root_ + "/bin/" + sub, ec);
        if (ec) {
            throw SetupError("cannot link " + serverbin + "/" + sub + ": " + ec.message());
        }
    }
    // The web interface's files, and room for a test's own page beside them (served from
    // the same origin as the web interface's forms).
    makeDir(documentRoot());
    {
        // The error code is not looked at: if the system has no web files the range is empty, and
        // the document root is left for the test's own pages.
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator("/usr/share/cups/doc-root", ec)) {
            fs::create_symlink(entry.path(),
                               documentRoot() + "/" + entry.path().filename().string(), ec);
        }
    }
    // The names that the build tree provides. For a filter this is the file name, for a backend
    // the name it is installed under. With an installed subject both lists are empty and every
    // entry is linked.
    std::set<std::string> own;
    for (const auto& f : subject_.filters) own.insert(fs::path(f).filename());
    for (const auto& b : subject_.backends) own.insert(b.second);
    for (const char* sub : {"filter", "backend"}) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(serverbin + "/" + sub, ec)) {
            std::string name = entry.path().filename();
            if (own.count(name)) {
                continue;  // the build tree's program wins
            }
            fs::create_symlink(entry.path(), root_ + "/bin/" + sub + "/" + name);
        }
        // If the directory cannot be opened, the iterator is empty and sets `ec`, so the loop
        // above is passed over and the failure is reported here.
        if (ec) {
            throw SetupError("cannot list " + serverbin + "/" + sub + ": " + ec.message());
        }
    }
    for (const auto& f : subject_.filters) {
        installProgram(f, root_ + "/bin/filter/" + fs::path(f).filename().string());
    }
    // Installed 0755 and so run as lp, which is why `out/` changes owner below.
    installProgram(KD_CAPTURE_BACKEND, root_ + "/bin/backend/kdcapture");
    if (notifier_under_test)
        installProgram(own_notifier, root_ + "/bin/notifier/kdpinwake");
    // Goes together with writeConfiguration(), which writes a DataDir line under the same
    // condition.
    if (!subject_.installed) {
        makeDataDir();
    }
    const passwd* lp = ::getpwnam("lp");
    if (!lp || ::chown((root_ + "/out").c_str(), lp->pw_uid, lp->pw_gid) != 0) {
        throw SetupError("cannot give " + root_ + "/out to the user lp");
    }
    copyBackends(subject_.backends, root_);
}

// A private DataDir for the build tree's PPD: links to everything in the system's DataDir but
// `model/`, which holds a copy of the PPD alone, so that cups-driverd (`lpinfo -m`) lists it
// as it lists an installed one.
void PrivateCupsd::makeDataDir() {
    const std::string datadir = KD_CUPS_DATADIR;
    makeDir(root_ + "/share");
    makeDir(root_ + "/share/model");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(datadir, ec)) {
        const std::string name = entry.path().filename();
        // `share/model` was created above as a real directory. Linking the system's one over it
        // would fail, and its PPDs are not wanted beside the one under test.
        if (name != "model") {
            fs::create_symlink(entry.path(), root_ + "/share/" + name);
        }
    }
    if (ec) {
        throw SetupError("cannot list " + datadir + ": " + ec.message());
    }
    const std::string ppd =
        root_ + "/share/model/" + fs::path(subject_.ppd_file).filename().string();
    fs::copy_file(subject_.ppd_file, ppd, fs::copy_options::overwrite_existing, ec);
    // Readable by everyone, so that it does not matter which user the scheduler's helper programs
    // run as.
    if (ec || ::chmod(ppd.c_str(), 0644) != 0) {
        throw SetupError("cannot copy the PPD " + subject_.ppd_file + ": " + ec.message());
    }
}

// Called by startOnce() before every start, since the port is part of the text. Both files are
// replaced as a whole, so a change that a test makes to them by hand does not survive restart().
void PrivateCupsd::writeConfiguration() {
    const std::string& r = root_;
    // An installed subject has no DataDir line, so cupsd uses its built-in directory, where the
    // package put its PPD.
    const std::string data_dir = subject_.installed ? "" : "DataDir " + r + "/share\n";
    // The paths of configuration, spool, cache, state and logs are moved into the tree, which
    // keeps the scheduler apart from the system's own. `User lp` has to agree with the owner that
    // makeTree() gives to `out/`.
    writeText(r + "/etc/cups-files.conf", "ServerRoot " + r +
                                              "/etc\n"
                                              "ServerBin " +
                                              r +
                                              "/bin\n"
                                              "RequestRoot " +
                                              r +
                                              "/spool\n"
                                              "TempDir " +
                                              r +
                                              "/spool/tmp\n"
                                              "CacheDir " +
                                              r +
                                              "/cache\n"
                                              "StateDir " +
                                              r +
                                              "/state\n"
                                              "ErrorLog " +
                                              r +
                                              "/log/error_log\n"
                                              "AccessLog " +
                                              r +
                                              "/log/access_log\n"
                                              "PageLog " +
                                              r +
                                              "/log/page_log\n"
                                              "Printcap " +
                                              r + "/etc/printcap\n" + data_dir + "DocumentRoot " +
                                              documentRoot() +
                                              "\n"
                                              "FileDevice Yes\n"
                                              "User lp\n"
                                              "Group lp\n"
                                              "SystemGroup root\n");
    if (!stock_conf_.empty()) {
        const std::optional<std::string> stock = kdtest::readFile(stock_conf_);
        if (!stock)
            throw SetupError("cannot read " + stock_conf_);
        // Further addresses share the port found on loopback. freeLoopbackPort() tried it on
        // loopback only; if it is taken on another address, the start may fail.
        std::string listen = "Listen 127.0.0.1:" + std::to_string(port_) + "\n";
        for (const std::string& address : more_addresses_)
            listen += "Listen " + address + ":" + std::to_string(port_) + "\n";
        // stockConfiguration() has removed the stock file's own lines for these directives, so the
        // ones added here stand alone. The socket is needed by client(), jobIds() and
        // waitForJob().
        writeText(r + "/etc/cupsd.conf",
                  stockConfiguration(*stock, listen + "Listen " + r +
                                                 "/cups.sock\nBrowsing No\nAccessLogLevel all\n"));
        // Nothing below applies to a stock file: neither the extra policies nor
        // default_auth_type_.
        return;
    }
    // A size of 0 turns log rotation off, so errorLog() and jobLog() find the whole run in one
    // file. The default policy hides no private values, while the named ones that follow are there
    // for tests to set on a queue. In the last of them the CUPS-Authenticate-Job block asks for
    // the job's owner or an administrator, using the DefaultAuthType from above.
    writeText(r + "/etc/cupsd.conf",
              "LogLevel debug\n"
              "MaxLogSize 0\n"
              // Stopped jobs count against the scheduler's limit of 500 jobs; a repeated run
              // leaves many.
              "MaxJobs 0\n"
              "Listen 127.0.0.1:" +
                  std::to_string(port_) +
                  "\n"
                  "Listen " +
                  r +
                  "/cups.sock\n"
                  "Browsing No\n"
                  "WebInterface Yes\n"
                  "DefaultAuthType " +
                  default_auth_type_ +
                  "\n"
                  "<Location />\n"
                  "  Order allow,deny\n"
                  "  Allow 127.0.0.1\n"
                  "  Allow @LOCAL\n"
                  "</Location>\n"
                  "<Policy default>\n"
                  "  JobPrivateAccess all\n"
                  "  JobPrivateValues none\n"
                  "  SubscriptionPrivateAccess all\n"
                  "  SubscriptionPrivateValues none\n"
                  "  <Limit All>\n"
                  "    Order deny,allow\n"
                  "  </Limit>\n"
                  "</Policy>\n" +
                  policy(kStockPolicy, "default") +
                  policy(kPasscodePrivatePolicy, kPasscodePrivateValues) +
                  policy(kOwnerAnswersPolicy, "default",
                         "  <Limit CUPS-Authenticate-Job>\n"
                         "    AuthType Default\n"
                         "    Require user @OWNER @SYSTEM\n"
                         "    Order deny,allow\n"
                         "  </Limit>\n"));
}

// Returns true once cupsd answers. False with a reason in `why` means that it ended early or
// stayed silent, and that no process is left. Failures that a new attempt would not cure are
// thrown. With `same_port` the port_ and server_ of the previous start are kept.
bool PrivateCupsd::startOnce(std::string& why, bool same_port) {
    if (!same_port) {
        port_ = freeLoopbackPort();
        server_ = "127.0.0.1:" + std::to_string(port_);
    }
    // Must come after the port is chosen and before the fork, as cupsd reads both files when it
    // starts.
    writeConfiguration();

    const std::string cupsd = findProgram("cupsd");
    if (cupsd.empty()) {
        throw SetupError("cupsd is not installed");
    }
    // Catches what cupsd prints before it has opened its error log, such as complaints about the
    // configuration. It is opened for appending, so the output of several attempts adds up.
    const std::string out = root_ + "/log/cupsd.out";
    // Taken before the fork. If the parent dies before the child has asked for its death signal,
    // no signal is ever sent; the child notices by a changed parent and leaves.
    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        throw SetupError(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The scheduler must not outlive the tests, whatever ends them.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(1);
        }
        int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::string conf = root_ + "/etc/cupsd.conf", files = root_ + "/etc/cups-files.conf";
        ::execl(cupsd.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // Recorded before the polling starts, so that stop() can end the process whatever happens in
    // the loop.
    pid_ = pid;

    // The steady clock is used for the deadlines because it does not jump when the system time is
    // set.
    const auto deadline = std::chrono::steady_clock::now() + kStartBound;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG this gives 0 while cupsd runs and its pid once it has ended, which also
        // reaps it. pid_ is then cleared, because the kernel may reuse the number and stop() must
        // not signal a stranger.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // This is the raw wait status, not the exit code: a failed exec leaves with 127 and
            // shows as 127 * 256 = 32512.
            why = "cupsd ended at start (status " + std::to_string(status) + "):\n" +
                  readText(out) + tail(errorLog(), 20);
            return false;  // e.g. the port was taken meanwhile: try another one
        }
        // The answer is recognised by its English text, which client() ensures by the C locale.
        // The timeout of 5 s keeps one stuck call from using up the whole start bound.
        auto r = client("lpstat", {"-r"}, 5);
        if (r.out.find("scheduler is running") != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    why = "no answer within " + std::to_string(kStartBound.count()) + " s:\n" + readText(out) +
          tail(errorLog(), 20);
    // A scheduler that runs but does not answer is ended here, so that it does not share the tree
    // with the next attempt.
    stop();
    return false;
}

// The tree stays, and with it the queues and jobs that cupsd has saved. The port stays too, so
// URIs handed out by queueUri() remain valid; for the same reason there is no second attempt on
// another port. `down` is the least time the scheduler is away.
void PrivateCupsd::restart(std::chrono::milliseconds down) {
    stop();
    std::this_thread::sleep_for(down);
    std::string why;
    if (!startOnce(why, true)) {
        throw SetupError("cupsd did not come back: " + why);
    }
}

// May be called repeatedly: pid_ is -1 after the first call and later ones return at once. On
// return the process has been reaped.
void PrivateCupsd::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kStopBound;
    int status = 0;
    // 0 means still running. Both the pid and an error of -1 end the loop, so a child that is
    // already gone does not hold it up.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        // SIGKILL cannot be ignored, so the wait after it may block without a bound.
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
}

// Runs a CUPS command against this scheduler: client("lpstat", {"-r"}) becomes "lpstat -h", the
// server, "-r". A missing program throws, but a non-zero exit status is returned for the caller to
// judge.
kdtest::RunResult PrivateCupsd::client(const std::string& program, std::vector<std::string> args,
                                       int timeout_seconds) const {
    kdtest::RunOptions o;
    o.program = findProgram(program);
    if (o.program.empty()) {
        throw SetupError(program + " is not installed");
    }
    // Under a stock configuration only the socket knows root as an administrator (by its
    // credentials): lpadmin goes there.
    o.argv = {program, "-h", server_};
    // argv[2] is the value after "-h"; the socket path takes the place of host and port.
    if (!stock_conf_.empty())
        o.argv[2] = socketPath();
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // startOnce() and submit() search the output for English phrases, so the language of the
    // caller must not come through.
    o.env = {{"LC_ALL", "C"}, {"LANG", "C"}};
    // An inherited CUPS_SERVER could name the system's scheduler.
    o.unset_env = {"CUPS_SERVER"};
    o.timeout_seconds = timeout_seconds;
    return kdtest::runProgram(o);
}

// The model name of the installed PPD as `lpinfo -m` lists it: the first entry whose name
// contains "kdlinuxprint".
std::string PrivateCupsd::findModel() const {
    // The listing covers every driver the scheduler knows, so it gets a longer timeout than the
    // other queries.
    auto r = client("lpinfo", {"-m"}, 60);
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // A line is the model name, a space and a description. Without a space find() gives npos
        // and the whole line is the name.
        std::string name = line.substr(0, line.find(' '));
        if (name.find("kdlinuxprint") != std::string::npos) {
            return name;
        }
    }
    throw SetupError("lpinfo -m lists no kdlinuxprint PPD (status " + std::to_string(r.status) +
                     "): " + r.err);
}

std::string PrivateCupsd::outputPath(const std::string& name) const {
    return root_ + "/out/" + name + ".out";
}

// Queue "q" and job 7 give "out/q.7.out", while outputPath() leaves the job number out.
std::string PrivateCupsd::jobOutputPath(const std::string& name, int job_id) const {
    return root_ + "/out/" + name + "." + std::to_string(job_id) + ".out";
}

void PrivateCupsd::addQueue(const std::string& name) {
    addQueue(name, {});
}

void PrivateCupsd::addQueue(const std::string& name, const std::vector<std::string>& lpadmin_args) {
    // The "-E" stands after "-p" on purpose: there it enables the queue and lets it accept jobs,
    // whereas before "-p" it would ask for encryption. The scheme of the device URI selects the
    // kdcapture backend, and its path carries the queue name.
    std::vector<std::string> args = {"-p", name, "-E", "-v", "kdcapture:/" + name};
    if (model_) {
        args.insert(args.end(), {"-m", *model_});
    } else {
        args.insert(args.end(), {"-P", subject_.ppd_file});
    }
    args.insert(args.end(), lpadmin_args.begin(), lpadmin_args.end());
    auto r = client("lpadmin", args);
    if (r.status != 0) {
        throw SetupError("lpadmin refused queue " + name + " (status " + std::to_string(r.status) +
                         "): " + r.err);
    }
    // Recorded only after lpadmin has agreed, so that removeQueues() does not ask for a queue that
    // was never made.
    queues_.push_back(name);
}

// Carries on after a refusal and returns one "name: error" entry for each. The list is emptied
// either way, so a second call does not try the refused ones again.
std::vector<std::string> PrivateCupsd::removeQueues() {
    std::vector<std::string> refused;
    for (const std::string& name : queues_) {
        auto r = client("lpadmin", {"-x", name});
        if (r.status != 0) {
            refused.push_back(name + ": " + r.err);
        }
    }
    queues_.clear();
    return refused;
}

std::string PrivateCupsd::queueUri(const std::string& name) const {
    return "ipp://" + server_ + "/printers/" + name;
}

// lpadmin has to query the printer at `uri`, hence the longer timeout. That printer must be
// reachable already when this is called.
void PrivateCupsd::addEverywhereQueue(const std::string& name, const std::string& uri) {
    auto r = client("lpadmin", {"-p", name, "-E", "-v", uri, "-m", "everywhere"}, 60);
    if (r.status != 0) {
        throw SetupError("lpadmin -m everywhere refused queue " + name + " (status " +
                         std::to_string(r.status) + "): " + r.err);
    }
    // cupsd accepts the queue at once and generates its PPD afterwards, in a thread of its
    // own; a job sent before that has no filters and is aborted ("Unable to convert file 0
    // to printable format"). The thread's last word is that the printer is now available.
    const std::string ready = "Printer \"" + name + "\" is now available.";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The whole log is searched each time, so a line from an earlier queue of the same name would
    // satisfy the wait at once. Use a name that this scheduler has not had before.
    while (errorLog().find(ready) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw SetupError("queue " + name + " has no generated PPD after 60 s");
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    // Reached only when the PPD is there. After a timeout the queue exists in cupsd but is not in
    // the list for removeQueues().
    queues_.push_back(name);
}

// cupsd keeps the PPDs of its queues in `ppd` below ServerRoot, which is `etc/` here. The result
// is empty if the queue has none.
std::string PrivateCupsd::queuePpd(const std::string& name) const {
    return readText(root_ + "/etc/ppd/" + name + ".ppd");
}

std::vector<int> PrivateCupsd::jobIds(const std::string& name) const {
    std::vector<int> ids;
    // Over the local socket, as waitForJob asks.
    http_t* http = httpConnect2(socketPath().c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER,
                                1, 5000, nullptr);
    if (!http) {
        // No connection gives an empty list, the same as a queue without jobs.
        return ids;
    }
    // The URI only names the printer inside the request. The connection itself goes through the
    // socket, whatever host stands here.
    const std::string uri = "ipp://localhost:" + std::to_string(port_) + "/printers/" + name;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    // Without this the scheduler would list only the jobs that have not ended yet.
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
    // cupsDoRequest() frees the request, so only the response is deleted here.
    if (ipp_t* response = cupsDoRequest(http, request, "/")) {
        // The response has one group of attributes per job, each with its own "job-id". Walking on
        // by name therefore gives one number per job.
        for (ipp_attribute_t* a = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER); a;
             a = ippFindNextAttribute(response, "job-id", IPP_TAG_INTEGER)) {
            ids.push_back(ippGetInteger(a, 0));
        }
        ippDelete(response);
    }
    httpClose(http);
    // cupsd numbers jobs upwards, so ascending order is also the order of submission.
    std::sort(ids.begin(), ids.end());
    return ids;
}

int PrivateCupsd::submit(const std::string& queue, const std::vector<std::string>& lp_args,
                         const std::string& document) {
    std::vector<std::string> args = {"-d", queue};
    args.insert(args.end(), lp_args.begin(), lp_args.end());
    args.push_back(document);
    auto r = client("lp", args);
    // The queue name is part of the prefix because it may contain hyphens itself. For queue "a-b"
    // the line "request id is a-b-12 (1 file(s))" leaves "12 (1..." after the prefix, and atoi
    // stops at the space and gives 12.
    const std::string prefix = "request id is " + queue + "-";
    auto at = r.out.find(prefix);
    if (r.status != 0 || at == std::string::npos) {
        throw SetupError("lp refused the job (status " + std::to_string(r.status) + "): " + r.out +
                         r.err);
    }
    return std::atoi(r.out.c_str() + at + prefix.size());
}

// The states are ordered numbers: held is 4, stopped 6, canceled 7, aborted 8 and completed 9. A
// job that ends without being held thus ends the wait too, so the caller has to look at the state
// as well as at `timed_out`.
JobStatus PrivateCupsd::waitUntilHeldForPin(int job_id, std::chrono::seconds bound) const {
    return waitForJob(job_id, bound, [](const JobStatus& s) {
        return s.state >= IPP_JSTATE_STOPPED ||
               (s.state == IPP_JSTATE_HELD &&
                s.reasons.find("cups-held-for-authentication") != std::string::npos);
    });
}

// Polls until `until` accepts the status, or, if `until` is empty, until the job is stopped or
// beyond. At the bound it returns the last status seen, with `timed_out` set, and does not throw.
JobStatus PrivateCupsd::waitForJob(int job_id, std::chrono::seconds bound,
                                   const std::function<bool(const JobStatus&)>& until) const {
    // Lives across the rounds: when a connection or request fails, the values of the last good
    // answer are tested again.
    JobStatus status;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const std::string uri =
        "ipp://localhost:" + std::to_string(port_) + "/jobs/" + std::to_string(job_id);
    static const char* const kWanted[] = {"job-state", "job-state-reasons",
                                          "job-printer-state-message"};
    // Over the local socket, where the scheduler knows the test as root even when a queue's
    // policy lets only users it knows list jobs.
    const std::string socket = socketPath();
    for (;;) {
        // A new connection in each round lets the wait carry on across a restart() of the
        // scheduler.
        http_t* http = httpConnect2(socket.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1,
                                    5000, nullptr);
        if (http) {
            ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
            ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                         cupsUser());
            ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                          static_cast<int>(std::size(kWanted)), nullptr, kWanted);
            if (ipp_t* response = cupsDoRequest(http, request, "/")) {
                if (ipp_attribute_t* a = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
                    status.state = ippGetInteger(a, 0);
                }
                // Cleared for each answer, since an absent attribute would otherwise leave the
                // reasons of an earlier round in place.
                status.reasons.clear();
                if (ipp_attribute_t* a =
                        ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
                    // Several keywords are joined by commas without spaces, so a caller can search
                    // the one string for a reason.
                    for (int i = 0; i < ippGetCount(a); ++i) {
                        if (i) {
                            status.reasons += ",";
                        }
                        status.reasons += ippGetString(a, i, nullptr);
                    }
                }
                if (ipp_attribute_t* a =
                        ippFindAttribute(response, "job-printer-state-message", IPP_TAG_TEXT)) {
                    status.message = ippGetString(a, 0, nullptr);
                }
                ippDelete(response);
            }
            httpClose(http);
        }
        // A job whose filter failed stays stopped until someone acts; it has ended too.
        if (until ? until(status) : status.state >= IPP_JSTATE_STOPPED) {
            return status;
        }
        // Tested after the condition, so the job is asked for at least once even with a bound of
        // zero.
        if (std::chrono::steady_clock::now() >= deadline) {
            status.timed_out = true;
            return status;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

std::string PrivateCupsd::errorLog() const {
    return readText(root_ + "/log/error_log");
}

std::vector<std::string> PrivateCupsd::jobLog(int job_id) const {
    // The closing bracket belongs to the tag: "[Job 1]" does not match the lines of job 12.
    const std::string tag = "[Job " + std::to_string(job_id) + "]";
    std::vector<std::string> lines;
    std::istringstream log(errorLog());
    std::string line;
    while (std::getline(log, line)) {
        if (line.find(tag) != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Runs `program` with the identity of a local user. The test itself must be root for the change of
// user to succeed.
kdtest::RunResult runAs(const std::string& user, const std::string& program,
                        std::vector<std::string> args, const std::string& input,
                        int timeout_seconds, const std::string& lang) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (pw == nullptr)
        throw SetupError("no local user " + user);
    // getpwnam() returns a static record that a later lookup may overwrite, so the two numbers are
    // copied out for the child.
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    kdtest::RunOptions o;
    o.program = program;
    o.argv = std::move(args);
    o.input = input;
    // An empty input is replaced by /dev/null, so the program sees the end of its input at once.
    if (input.empty())
        o.stdin_file = "/dev/null";
    o.env = {{"HOME", "/"}, {"USER", user}, {"LOGNAME", user}, {"LANG", lang}};
    // LC_ALL and LC_MESSAGES take precedence over LANG. Were they inherited, `lang` would have no
    // effect on the messages.
    o.unset_env = {"LC_ALL", "LC_MESSAGES"};
    o.timeout_seconds = timeout_seconds;
    // Runs in the child. The order matters: once setuid() has given up root, the groups can no
    // longer be changed. setgroups() drops root's supplementary groups, which the program would
    // otherwise keep. The exit code 126 marks a failed change of user.
    o.in_child = [uid, gid] {
        if (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
            ::_exit(126);
    };
    return kdtest::runProgram(o);
}

// Returns the hold key and the user name from the header of the job as captured, in that order.
// Nothing is returned if the output cannot be split into its parts; a command missing from the
// header gives "(none)" instead.
std::optional<std::pair<std::string, std::string>> heldAtDevice(const PrivateCupsd& server,
                                                                 const std::string& queue, int id) {
    const std::string out = kdtest::readFile(server.jobOutputPath(queue, id)).value_or("");
    const auto parts = kdtest::splitJob(out);
    if (!parts)
        return std::nullopt;
    auto value = [&](const std::string& command) {
        const std::string header(parts->header);
        const auto at = header.find(command + "\"");
        if (at == std::string::npos)
            return std::string("(none)");
        // For @PJL SET HOLDKEY="1234" the command has 17 characters, so the value starts at `at` +
        // 18, behind the opening quote. It ends at a quote followed directly by a newline, so a
        // quote within the value does not cut it short.
        const auto open = at + command.size() + 1;
        return header.substr(open, header.find("\"\n", open) - open);
    };
    return std::make_pair(value("@PJL SET HOLDKEY="), value("@PJL SET USERNAME="));
}

}  // namespace kde2e
