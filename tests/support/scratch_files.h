// SPDX-License-Identifier: Apache-2.0
// Looking for what a conversion leaves on disk: Ghostscript's scratch files (gs_*) and the
// filter's private scratch directories, and a document whose conversion never ends, so that
// a test can cancel it at a point of its choosing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace kdtest {

// A PostScript document of `pages` pages of text and lines followed by an endless loop:
// Ghostscript writes the pages into its scratch files, then runs until it is stopped.
std::string endlessPostScript(int pages);

// Everything below `dir`, as paths relative to it, sorted. Entries that another process
// removes during the walk are left out or listed, never an error.
std::vector<std::string> treeEntries(const std::string& dir);

// Waits at most `limit` until a regular file named gs_* with at least one byte lies
// somewhere below `dir`; returns whether one did.
bool waitForScratchData(const std::string& dir, std::chrono::seconds limit);

// A fresh directory under the test's temporary directory, removed with everything in it when
// the object goes.
class TempDirectory {
  public:
    explicit TempDirectory(const char* prefix);
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace kdtest
