// SPDX-License-Identifier: Apache-2.0
// Looking at processes through /proc, for tests that must show that no child outlives a run.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace kdtest {

struct ProcessInfo {
    int ppid = 0;
    std::string comm;
    char state = '?';
};

// The parent pid, program name and state of a process; nullopt when it is gone.
std::optional<ProcessInfo> processInfo(int pid);

// The pid of the child of `parent` named `comm`, waiting for it at most `limit`; 0 if none.
int waitForChild(int parent, const std::string& comm, std::chrono::seconds limit);

// Whether `pid` has ended (gone, or a zombie that nobody reaps), waiting at most `limit`.
bool processEnds(int pid, std::chrono::seconds limit);

}  // namespace kdtest
