// SPDX-License-Identifier: Apache-2.0
// Option gathering on any title, copies argument and options argument, against the device's
// PPD, a small test PPD and no PPD: the record stays one the builders can use.
#include <cstddef>
#include <cstdint>
#include <string>

#include "byte_reader.h"
#include "gather_checks.h"

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

namespace {

// Arguments cannot hold a NUL: each text ends at its first.
std::string argument(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string kPpds[] = {
        std::string(KD_SOURCE_DIR) + "/ppd/kdlinuxprint.ppd",
        std::string(KD_SOURCE_DIR) + "/tests/data/gather-small.ppd",
    };
    kdfuzz::ByteReader in(data, size);
    const unsigned which = in.byte() % 3;
    const std::string title = argument(in.bytes(in.byte()));
    const std::string copies = argument(in.bytes(in.byte() % 16));
    const std::string options = argument(in.rest());
    kdfuzz::gatherAndCheck(title, copies, options, which < 2 ? kPpds[which].c_str() : nullptr);
    return 0;
}
