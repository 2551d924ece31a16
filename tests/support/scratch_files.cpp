// SPDX-License-Identifier: Apache-2.0
#include "scratch_files.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace kdtest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each page is 76 lines of text, y running from 800 down to 50 in steps of 10, each with a bent
// stroke beside it.
std::string endlessPostScript(int pages) {
    std::string ps =
        "%!PS-Adobe-3.0\n%%Pages: (atend)\n%%EndComments\n"
        "/Helvetica findfont 9 scalefont setfont\n";
    char line[160];
    for (int page = 1; page <= pages; ++page) {
        // The doubled percent signs are printf escapes, so page 1 gets "%%Page: 1 1".
        std::snprintf(line, sizeof line, "%%%%Page: %d %d\n", page, page);
        ps += line;
        for (int y = 800; y > 40; y -= 10) {
            std::snprintf(line, sizeof line,
                          "40 %d moveto (Line %d of page %d: the quick brown fox) show\n"
                          "%d %d moveto 500 %d lineto 560 %d lineto stroke\n",
                          y, y, page, 300 + y % 50, y, y + 3, y - 2);
            ps += line;
        }
        ps += "showpage\n";
    }
    // Each turn pushes a number and pops it again, so the operand stack stays level and the loop
    // neither overflows nor ends by itself.
    ps += "{ 1 pop } loop\n";
    return ps;
}

namespace {

// Adds what lies below `dir` to `names`, as paths relative to `root`. The walk looks at names
// only (no canonical paths, no links followed), and a directory that vanishes under it (a
// converter removing its scratch directory meanwhile) ends the walk of that directory alone.
void addEntries(const fs::path& root, const fs::path& dir, std::vector<std::string>& names) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        names.push_back(it->path().lexically_relative(root).string());
        std::error_code link_ec, dir_ec;
        // is_directory follows links, so the link test has to come first: a link to a parent
        // directory would otherwise be walked round and round.
        if (!it->is_symlink(link_ec) && it->is_directory(dir_ec))
            addEntries(root, it->path(), names);
    }
}

}  // namespace

std::vector<std::string> treeEntries(const std::string& dir) {
    std::vector<std::string> names;
    addEntries(dir, dir, names);
    // Directory iteration has no defined order; sorting makes two listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

bool waitForScratchData(const std::string& dir, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Each round walks the tree afresh, so an error in one walk only costs that round.
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            std::error_code size_ec;
            // A failed file_size returns the largest value, which passes the "> 0" test, so
            // size_ec is checked after it.
            if (it->path().filename().string().rfind("gs_", 0) == 0 &&
                it->is_regular_file(size_ec) && it->file_size(size_ec) > 0 && !size_ec) {
                return true;
            }
        }
        // Tested after the walk, so even a limit of zero looks once.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

TempDirectory::TempDirectory(const char* prefix) {
    path_ = ::testing::TempDir() + prefix + "_XXXXXX";
    // mkdtemp replaces the six X's inside path_ itself, so path() then gives the real name.
    if (::mkdtemp(path_.data()) == nullptr)
        std::abort();
}

TempDirectory::~TempDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace kdtest
