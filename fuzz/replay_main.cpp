// SPDX-License-Identifier: Apache-2.0
// Replays fuzz inputs without libFuzzer: every file named on the command line, and every file
// in every directory named there, goes once through the target's LLVMFuzzerTestOneInput. A
// violated property aborts. The ordinary test run replays each target's seed corpus so.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::filesystem::path p = argv[i];
        if (std::filesystem::is_directory(p)) {
            for (const auto& e : std::filesystem::directory_iterator(p)) {
                if (e.is_regular_file())
                    inputs.push_back(e.path());
            }
        } else {
            inputs.push_back(p);
        }
    }
    std::size_t replayed = 0;
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        std::string bytes{std::istreambuf_iterator<char>(file), {}};
        // A copy of exactly the input's size, so reads past its end are caught by ASan.
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        LLVMFuzzerTestOneInput(exact.empty() ? nullptr : exact.data(), exact.size());
        ++replayed;
    }
    std::printf("replayed %zu inputs\n", replayed);
    // A corpus that vanished must not pass as a clean replay.
    return replayed > 0 ? 0 : 1;
}
