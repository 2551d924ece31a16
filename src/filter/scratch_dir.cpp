// SPDX-License-Identifier: Apache-2.0
#include "filter/scratch_dir.h"

#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>

#include "core/report.h"

namespace kd {

namespace {

// The letters and digits that mkdtemp puts in place of its six X.
bool isTemplateChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whether a process with `pid` exists (EPERM: it does, but belongs to someone else).
bool processExists(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace

std::string scratchBase() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && tmpdir[0] == '/')
        return tmpdir;
    return "/tmp";
}

std::optional<pid_t> scratchOwner(std::string_view name) {
    constexpr std::string_view prefix = kScratchPrefix;
    if (name.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    name.remove_prefix(prefix.size());
    // <pid>-XXXXXX: the pid in plain decimal (no sign, no leading zero), then the template.
    const std::size_t dash = name.find('-');
    if (dash == std::string_view::npos || dash == 0 || name[0] == '0' || name.size() != dash + 7) {
        return std::nullopt;
    }
    pid_t pid = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + dash, pid);
    if (ec != std::errc() || end != name.data() + dash || pid <= 0)
        return std::nullopt;
    for (char c : name.substr(dash + 1)) {
        if (!isTemplateChar(c))
            return std::nullopt;
    }
    return pid;
}

bool removeTree(const std::string& path) {
    // Depth first, so each directory is empty by the time it is removed; FTW_PHYS removes a
    // symbolic link itself, never what it points to. FTW_MOUNT keeps out of anything mounted
    // below.
    static bool all_removed;
    all_removed = true;
    auto remove_one = [](const char* p, const struct stat*, int, FTW*) {
        if (::remove(p) != 0 && errno != ENOENT)
            all_removed = false;
        return 0;
    };
    if (::nftw(path.c_str(), remove_one, 16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT) != 0)
        return errno == ENOENT;
    return all_removed;
}

void removeLeftoverScratchDirs(const std::string& base) {
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return;
    const uid_t me = ::geteuid();
    while (const dirent* entry = ::readdir(dir)) {
        const std::optional<pid_t> owner = scratchOwner(entry->d_name);
        if (!owner || processExists(*owner))
            continue;
        const std::string path = base + "/" + entry->d_name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
            continue;
        (void)removeTree(path);
    }
    ::closedir(dir);
}

ScratchDir::ScratchDir(const std::string& base) {
    char pid[16];
    std::snprintf(pid, sizeof pid, "%ld", static_cast<long>(::getpid()));
    path_ = base + "/" + kScratchPrefix + pid + "-XXXXXX";
    // mkdtemp makes it 0700.
    if (::mkdtemp(path_.data()) == nullptr) {
        const int err = errno;
        std::string tried = std::move(path_);
        path_.clear();
        throw JobError(errorText("cannot make the scratch directory " + tried, err));
    }
}

void ScratchDir::remove() {
    if (path_.empty())
        return;
    (void)removeTree(path_);
    path_.clear();
}

}  // namespace kd
