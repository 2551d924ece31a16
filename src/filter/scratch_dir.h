// SPDX-License-Identifier: Apache-2.0
// The converter's private scratch directory. Ghostscript keeps scratch files (pieces of the
// document) in TMPDIR and leaves them behind when it is killed. kdlinuxprintps gives it a
// directory of its own, inside the scheduler's TMPDIR, owner-only, and removes it with
// everything in it when the conversion is over, however it ended.
//
// The directory's name carries the pid of the filter that made it:
//
//   <TMPDIR>/kdlinuxprintps-<pid>-XXXXXX
//
// so that the one run that cannot clean up (a filter killed with SIGKILL) leaves a directory
// that a later run recognises as a leftover, once no process with that pid is left.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace kd {

// The prefix of every scratch directory's name.
inline constexpr char kScratchPrefix[] = "kdlinuxprintps-";

// Where scratch directories are made: TMPDIR when it names an absolute path, else /tmp.
std::string scratchBase();

// The pid in a scratch directory's name, or nullopt when `name` is not exactly
// kScratchPrefix, a pid in decimal, '-' and the six letters or digits that mkdtemp chose.
std::optional<pid_t> scratchOwner(std::string_view name);

// Removes, from `base`, the scratch directories of runs that are gone: entries whose name
// scratchOwner accepts, that are directories (not links) owned by this user, and whose pid
// belongs to no process. Everything else is left alone. Failures are ignored: the leftovers
// stay for a later run.
void removeLeftoverScratchDirs(const std::string& base);

// Removes `path` with everything in it, never following a symbolic link. Returns false when
// something could not be removed.
bool removeTree(const std::string& path);

// A scratch directory made for this run, removed with its content when the object goes (or
// at remove()).
class ScratchDir {
  public:
    // Makes a fresh owner-only directory in `base`. Failure: "ERROR: cannot make the scratch
    // directory <path>: <reason>".
    explicit ScratchDir(const std::string& base);
    ~ScratchDir() { remove(); }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }

    // Removes the directory and everything in it; once only.
    void remove();

  private:
    std::string path_;
};

}  // namespace kd
