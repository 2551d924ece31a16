// SPDX-License-Identifier: Apache-2.0
#include "processes.h"

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace kdtest {

using namespace std::chrono_literals;

std::optional<ProcessInfo> processInfo(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A stream that did not open fails here too, so a missing process needs no check of its own.
    if (!std::getline(in, line))
        return std::nullopt;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos)
        return std::nullopt;
    ProcessInfo info;
    // Taking the first '(' and the last ')' copes with odd names: "42 (a) b) S 7" gives the name
    // "a) b", state S and parent 7.
    info.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 1));
    rest >> info.state >> info.ppid;
    return info;
}

int waitForChild(int parent, const std::string& comm, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (DIR* d = ::opendir("/proc")) {
            int found = 0;
            while (dirent* e = ::readdir(d)) {
                // Names such as "self" turn into 0 and are skipped.
                int pid = std::atoi(e->d_name);
                if (pid <= 0)
                    continue;
                // A process can end between the directory listing and this read; it then gives
                // nullopt and is passed over.
                auto info = processInfo(pid);
                // The kernel cuts the name in stat to 15 characters, so a longer `comm` would
                // never match. With several matches the last one listed wins.
                if (info && info->ppid == parent && info->comm == comm)
                    found = pid;
            }
            ::closedir(d);
            if (found)
                return found;
        }
        std::this_thread::sleep_for(20ms);
    }
    return 0;
}

bool processEnds(int pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto info = processInfo(pid);
        // A zombie keeps its /proc entry until its parent reaps it, so waiting for the entry to
        // vanish could take the whole limit.
        if (!info || info->state == 'Z')
            return true;
        // Tested after the look at the process, so a limit of 0 still checks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

}  // namespace kdtest
