// SPDX-License-Identifier: Apache-2.0
// kdsecurequeue: makes or updates the secure-print queue for an existing queue's printer and
// checks that the scheduler's policy lets only a job's owner and the administrators answer a
// held job (see secure_queue_setup.h and secure_policy.h); with --remove, takes away what it
// made. Argument handling and messages here; the work in the commands' units.
#include <cups/cups.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "commands/secure_policy.h"
#include "commands/secure_queue_setup.h"
#include "core/version.h"

namespace {

// These are the exit statuses listed at the end of kUsage; change both together.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The command did its work, but checkSecurePolicy still names something to change. main returns it
// after the secure queue has been made, updatePolicy for a policy that an administrator changed.
constexpr int kExitPolicy = 3;

constexpr char kUsage[] =
    "Usage: kdsecurequeue [-h server[:port]] [-n name] [--fix-policy] queue\n"
    "       kdsecurequeue [-h server[:port]] [-n name] --remove queue\n"
    "       kdsecurequeue [-h server[:port] | -c cupsd.conf] --update-policy | --drop-policy\n"
    "       kdsecurequeue --help | --version\n"
    "\n"
    "Makes or updates the secure-print queue for the printer of `queue`: same PPD, options,\n"
    "description and location, its device URI wrapped in the kdsecure backend, and the\n"
    "scheduler asking for the PIN when a job is printed. Its name is `queue`-secure unless\n"
    "-n gives one. Then checks the scheduler's policy for that queue and says what to change.\n"
    "\n"
    "  -h server     the scheduler (host, host:port or its local socket), as for lpadmin\n"
    "  -n name       the secure queue's name\n"
    "  --fix-policy  write the policy kdsecure into cupsd.conf and give it to the secure queue\n"
    "  --remove      remove the secure queue (`queue` itself when it is one), and the policy\n"
    "                kdsecure from cupsd.conf once no queue uses it\n"
    "  --update-policy  bring the policy kdsecure that an earlier version wrote up to date;\n"
    "                one an administrator changed is checked and left as it is\n"
    "  --drop-policy remove the policy kdsecure as kdsecurequeue wrote it (queues that use\n"
    "                it fall back to the DefaultPolicy); one an administrator changed is\n"
    "                left, with the lines to delete\n"
    "  -c file       work on this cupsd.conf instead of the scheduler's (while no scheduler\n"
    "                runs; it reads the file when it starts)\n"
    "\n"
    "Exit status: 0 ready; 3 ready, but the policy needs the changes shown; 1 failed;\n"
    "2 usage.\n";

// An empty string means that the option was not given, so -n with an empty name has the same
// effect as no -n at all: the default name is used.
struct Arguments {
    std::string server;
    std::string conf_file;
    bool update_policy = false;
    bool drop_policy = false;
    std::string name;
    std::string queue;
    bool fix_policy = false;
    bool remove = false;
};

bool parse(int argc, char* argv[], Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // These three take the next argument whatever it looks like, so "-n --remove" names a
        // queue "--remove". As the last argument, with nothing after it, -h falls through to the
        // final else and is refused. Given twice, the later value wins.
        if ((arg == "-h" || arg == "-n" || arg == "-c") && i + 1 < argc) {
            (arg == "-h" ? a.server : arg == "-n" ? a.name : a.conf_file) = argv[++i];
        } else if (arg == "--update-policy") {
            a.update_policy = true;
        } else if (arg == "--drop-policy") {
            a.drop_policy = true;
        } else if (arg == "--fix-policy") {
            a.fix_policy = true;
        } else if (arg == "--remove") {
            a.remove = true;
        } else if (!arg.empty() && arg.front() != '-' && a.queue.empty()) {
            // Only the first plain word becomes the queue: a second one finds a.queue filled and
            // ends in the refusal below, as do an empty argument and an unknown option.
            a.queue = arg;
        } else {
            return false;
        }
    }
    // The policy modes work on cupsd.conf alone, so a queue, a name, --remove or --fix-policy
    // beside them is refused, and so are both modes at once. -c and -h exclude each other, since
    // the text comes either from a file or from a scheduler.
    if (a.update_policy || a.drop_policy) {
        return a.queue.empty() && a.name.empty() && !a.remove && !a.fix_policy &&
               !(a.update_policy && a.drop_policy) && (a.conf_file.empty() || a.server.empty());
    }
    // All other runs need a queue and talk to a scheduler, which is why -c is refused here.
    // --remove with --fix-policy would ask to take the policy away and to write it in one run.
    return !a.queue.empty() && !(a.remove && a.fix_policy) && a.conf_file.empty();
}

// Where cupsd.conf is read and written: the scheduler's (over its administration interface:
// it restarts with the new file) or a file while no scheduler runs.
class ConfStore {
  public:
    explicit ConfStore(std::string file) : file_(std::move(file)) {}
    ~ConfStore() {
        if (http_ != nullptr)
            httpClose(http_);
    }
    // A copy would hold the same http_, and both destructors would close it.
    ConfStore(const ConfStore&) = delete;
    ConfStore& operator=(const ConfStore&) = delete;

    std::string where() const { return file_.empty() ? "the scheduler's cupsd.conf" : file_; }
    std::string read() {
        if (file_.empty())
            return kd::downloadCupsdConf(connection());
        std::ifstream in(file_, std::ios::binary);
        if (!in)
            throw kd::SetupFailure("cannot read " + file_);
        // istreambuf_iterator hands over every byte, line ends and blanks included; a formatted
        // read would drop them, and the policy is found and compared line by line.
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // For the scheduler's file, read() must have run first on this object: http_ is used as it
    // stands, and no connection is opened here. updatePolicy and dropPolicy both read before they
    // write.
    void write(const std::string& text) {
        if (file_.empty()) {
            kd::uploadCupsdConf(http_, text);
            return;
        }
        kd::replaceFile(file_, text);
    }
    // The scheduler's queues with policy `policy` (none known without a scheduler).
    std::vector<std::string> users(const std::string& policy) {
        return file_.empty() ? kd::queuesWithPolicy(connection(), policy)
                             : std::vector<std::string>{};
    }

  private:
    // Connects on the first call and hands out the same handle afterwards. A store for a file does
    // not get here, so -c works with no scheduler running. After a failed attempt http_ stays
    // null, and a later call would try again.
    http_t* connection() {
        if (http_ == nullptr && (http_ = kd::connectToScheduler()) == nullptr)
            throw kd::SetupFailure(std::string("cannot reach the scheduler ") + cupsServer());
        return http_;
    }
    std::string file_;
    http_t* http_ = nullptr;
};

// The policy kdsecure as an earlier version wrote it becomes today's; one that an
// administrator changed stays, with what the check finds in it.
int updatePolicy(ConfStore& store) {
    const std::string policy(kd::kSecurePolicyName);
    const std::string conf = store.read();
    switch (kd::securePolicyState(conf)) {
        case kd::SecurePolicyState::missing:
            std::cout << "kdsecurequeue: " << store.where() << " holds no policy " << policy
                      << "\n";
            return kExitOk;
        case kd::SecurePolicyState::current:
            std::cout << "kdsecurequeue: the policy " << policy << " is up to date\n";
            return kExitOk;
        case kd::SecurePolicyState::earlier:
            // withSecurePolicy takes the old block out and puts today's at the end of the text, so
            // the policy may move within cupsd.conf. Only this state writes; in the other three
            // the configuration stays as it is.
            store.write(kd::withSecurePolicy(conf));
            std::cout << "kdsecurequeue: brought the policy " << policy << " in " << store.where()
                      << " up to date: only a job's owner and the administrators cancel it, and "
                         "listings show its name to them alone, each known by who they are\n";
            return kExitOk;
        case kd::SecurePolicyState::changed:
            break;
    }
    // Only a changed policy gets here. It may still meet all that the check asks for, and then the
    // result is 0; otherwise the faults are printed and the result is 3.
    const std::vector<std::string> faults = kd::checkSecurePolicy(conf, policy);
    std::cout << "kdsecurequeue: the policy " << policy << " in " << store.where()
              << " was changed since kdsecurequeue wrote it, and is left as it is\n";
    for (const std::string& fault : faults)
        std::cout << "kdsecurequeue: change cupsd.conf: " << fault << "\n";
    return faults.empty() ? kExitOk : kExitPolicy;
}

// Before the driver goes: the policy kdsecure leaves cupsd.conf where it is as kdsecurequeue
// wrote it; one that an administrator changed stays, and the lines to delete are named.
int dropPolicy(ConfStore& store) {
    const std::string policy(kd::kSecurePolicyName);
    const std::string conf = store.read();
    const kd::SecurePolicyState state = kd::securePolicyState(conf);
    if (state == kd::SecurePolicyState::missing) {
        std::cout << "kdsecurequeue: " << store.where() << " holds no policy " << policy << "\n";
        return kExitOk;
    }
    // Two cases keep the policy. Taking away the DefaultPolicy would leave cupsd.conf naming a
    // policy it no longer holds, and a changed one holds an administrator's work. When both are
    // true, the message gives the change as the reason.
    if (kd::isDefaultPolicy(conf, policy) || state == kd::SecurePolicyState::changed) {
        // This has a value here: securePolicyLines and securePolicyState look for the block with
        // the same secureBlock, and the missing state has returned above.
        const auto lines = kd::securePolicyLines(conf);
        std::cout << "kdsecurequeue: the policy " << policy << " stays in " << store.where()
                  << (state == kd::SecurePolicyState::changed
                          ? ": it was changed since kdsecurequeue wrote it"
                          : ": it is the DefaultPolicy")
                  << "; once no queue needs it, delete its lines " << lines->first << " to "
                  << lines->second << " (from \"<Policy " << policy
                  << ">\" to \"</Policy>\") of /etc/cups/cupsd.conf and restart cupsd\n";
        return kExitOk;
    }
    // Asked before the policy is taken out, while the queues still carry its name; afterwards they
    // may no longer be found under it.
    const std::vector<std::string> users = store.users(policy);
    store.write(kd::withoutSecurePolicy(conf));
    std::string names;
    for (const std::string& user : users) names += " " + user;
    std::cout << "kdsecurequeue: removed the policy " << policy << " from " << store.where()
              << (users.empty() ? std::string()
                                : "; these queues now follow the DefaultPolicy:" + names)
              << "\n";
    return kExitOk;
}

// Removes the secure queue and, once no queue uses it, the policy kdsecure. The secure queue
// is `-n`'s, else `queue` itself when that is a secure queue, else `queue`-secure. Running it
// again after a removal only says that nothing is left.
int removeSecureSetUp(http_t*& http, const Arguments& args) {
    std::string name = args.name;
    if (name.empty())
        name =
            kd::isSecureQueueName(http, args.queue) ? args.queue : kd::secureQueueName(args.queue);
    // A queue that is already gone is not a failure: the policy is still looked at, so a run that
    // removed the queue and then stopped short can be repeated.
    if (kd::removeSecureQueue(http, name))
        std::cout << "kdsecurequeue: removed the secure-print queue " << name << "\n";
    else
        std::cout << "kdsecurequeue: there is no queue " << name << "\n";

    const std::string policy(kd::kSecurePolicyName);
    const std::string conf = kd::downloadCupsdConf(http);
    if (!kd::hasPolicy(conf, policy)) {
        std::cout << "kdsecurequeue: cupsd.conf holds no policy " << policy << "\n";
        return kExitOk;
    }
    // Asked after the removal above, so that the queue just removed does not count as a user and
    // keep the policy in place.
    const std::vector<std::string> users = kd::queuesWithPolicy(http, policy);
    if (!users.empty() || kd::isDefaultPolicy(conf, policy)) {
        std::string names;
        for (const std::string& user : users) names += " " + user;
        std::cout << "kdsecurequeue: the policy " << policy << " stays in cupsd.conf: "
                  << (users.empty() ? std::string("it is the DefaultPolicy") : "used by" + names)
                  << "\n";
        return kExitOk;
    }
    kd::uploadCupsdConf(http, kd::withoutSecurePolicy(conf));
    std::cout << "kdsecurequeue: removed the policy " << policy << " from cupsd.conf\n";
    return kExitOk;
}

}  // namespace

int main(int argc, char* argv[]) {
    Arguments args;
    // --help and --version count only as the sole argument; beside anything else parse() refuses
    // them, and the usage goes out with status 2.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::cout << kUsage;
        return kExitOk;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::cout << kd::versionLine("kdsecurequeue");
        return kExitOk;
    }
    if (!parse(argc, argv, args)) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    // Has to come before the first connection: connectToScheduler is given no address, and
    // cupsServer() in the error messages names what is set here.
    if (!args.server.empty())
        cupsSetServer(args.server.c_str());
    if (args.update_policy || args.drop_policy) {
        try {
            ConfStore store(args.conf_file);
            return args.update_policy ? updatePolicy(store) : dropPolicy(store);
        } catch (const kd::SetupFailure& e) {
            std::cerr << "kdsecurequeue: " << e.what() << "\n";
            return kExitFailed;
        }
    }
    // Used for making the queue only; removeSecureSetUp works out its own name, because there the
    // queue given may itself be the secure one.
    const std::string name = args.name.empty() ? kd::secureQueueName(args.queue) : args.name;

    http_t* http = kd::connectToScheduler();
    if (http == nullptr) {
        std::cerr << "kdsecurequeue: cannot reach the scheduler " << cupsServer() << "\n";
        return kExitFailed;
    }
    try {
        if (args.remove) {
            const int status = removeSecureSetUp(http, args);
            httpClose(http);
            return status;
        }
        kd::makeSecureQueue(http, args.queue, kd::queueInfo(http, args.queue), name);
        std::cout << "kdsecurequeue: " << name << " prints to the printer of " << args.queue
                  << " and asks for a PIN with every job\n";

        if (args.fix_policy) {
            // Replaces any policy kdsecure already there, an administrator's changes included;
            // --update-policy is the mode that keeps them. The upload comes before setQueuePolicy,
            // so that the queue is given a policy the scheduler's file already holds.
            kd::uploadCupsdConf(http, kd::withSecurePolicy(kd::downloadCupsdConf(http)));
            kd::setQueuePolicy(http, name, std::string(kd::kSecurePolicyName));
            std::cout << "kdsecurequeue: wrote the policy " << kd::kSecurePolicyName
                      << " into cupsd.conf and gave it to " << name << "\n";
        }
        // The policy name is read back from the scheduler and cupsd.conf is downloaded afresh, so
        // the check judges what the scheduler reports and not what this run meant to set.
        const std::string policy = kd::queueInfo(http, name).op_policy;
        const std::string conf = kd::downloadCupsdConf(http);
        const std::vector<std::string> faults = kd::checkSecurePolicy(conf, policy);
        // The rest works on texts in memory. http is not cleared, so nothing below may throw
        // SetupFailure: the handler would close the same connection again.
        httpClose(http);
        // Only a note: the exit status follows from the faults of the queue's own policy.
        if (const auto note = kd::listingFaultOfDefaultPolicy(conf))
            std::cout << "kdsecurequeue: note: " << *note << "\n";
        if (faults.empty()) {
            std::cout << "kdsecurequeue: the policy " << policy
                      << " lets only a job's owner and the administrators answer, cancel or see "
                         "its jobs\n";
            return kExitOk;
        }
        for (const std::string& fault : faults)
            std::cout << "kdsecurequeue: change cupsd.conf: " << fault << "\n";
        std::cout << "kdsecurequeue: or run kdsecurequeue --fix-policy " << args.queue
                  << " to give " << name << " a policy of its own\n";
        return kExitPolicy;
    } catch (const kd::SetupFailure& e) {
        if (http != nullptr)
            httpClose(http);
        std::cerr << "kdsecurequeue: " << e.what() << "\n";
        return kExitFailed;
    }
}
