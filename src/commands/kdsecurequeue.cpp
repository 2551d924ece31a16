// SPDX-License-Identifier: Apache-2.0
// kdsecurequeue: makes or updates the secure-print queue for an existing queue's printer and
// checks that the scheduler's policy lets only a job's owner and the administrators answer a
// held job (see secure_queue_setup.h and secure_policy.h); with --remove, takes away what it
// made. Argument handling and messages here; the work in the commands' units.
#include <cups/cups.h>

#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/secure_policy.h"
#include "commands/secure_queue_setup.h"
#include "core/version.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPolicy = 3;

constexpr char kUsage[] =
    "Usage: kdsecurequeue [-h server[:port]] [-n name] [--fix-policy] queue\n"
    "       kdsecurequeue [-h server[:port]] [-n name] --remove queue\n"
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
    "\n"
    "Exit status: 0 ready; 3 ready, but the policy needs the changes shown; 1 failed;\n"
    "2 usage.\n";

struct Arguments {
    std::string server;
    std::string name;
    std::string queue;
    bool fix_policy = false;
    bool remove = false;
};

bool parse(int argc, char* argv[], Arguments& a) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "-h" || arg == "-n") && i + 1 < argc) {
            (arg == "-h" ? a.server : a.name) = argv[++i];
        } else if (arg == "--fix-policy") {
            a.fix_policy = true;
        } else if (arg == "--remove") {
            a.remove = true;
        } else if (!arg.empty() && arg.front() != '-' && a.queue.empty()) {
            a.queue = arg;
        } else {
            return false;
        }
    }
    return !a.queue.empty() && !(a.remove && a.fix_policy);
}

// Removes the secure queue and, once no queue uses it, the policy kdsecure. The secure queue
// is `-n`'s, else `queue` itself when that is a secure queue, else `queue`-secure. Running it
// again after a removal only says that nothing is left.
int removeSecureSetUp(http_t*& http, const Arguments& args) {
    std::string name = args.name;
    if (name.empty())
        name =
            kd::isSecureQueueName(http, args.queue) ? args.queue : kd::secureQueueName(args.queue);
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
    if (!args.server.empty())
        cupsSetServer(args.server.c_str());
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
            kd::uploadCupsdConf(http, kd::withSecurePolicy(kd::downloadCupsdConf(http)));
            kd::setQueuePolicy(http, name, std::string(kd::kSecurePolicyName));
            std::cout << "kdsecurequeue: wrote the policy " << kd::kSecurePolicyName
                      << " into cupsd.conf and gave it to " << name << "\n";
        }
        const std::string policy = kd::queueInfo(http, name).op_policy;
        const std::vector<std::string> faults =
            kd::checkSecurePolicy(kd::downloadCupsdConf(http), policy);
        httpClose(http);
        if (faults.empty()) {
            std::cout << "kdsecurequeue: the policy " << policy
                      << " lets only a job's owner and the administrators answer for it\n";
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
