// SPDX-License-Identifier: Apache-2.0
// Option gathering on any title, copies argument and options argument, against the device's
// PPD, a small test PPD and no PPD: the record stays one the builders can use, and the options
// are read as reading every word through libcups on its own reads them.
//
// Each PPD is opened once per process and serves every input, as gathering marks its defaults
// anew each time. Replaying a corpus (kdfuzz_replay_gather_options) also gathers every input
// with a freshly opened PPD and requires the same record, so nothing of one input may carry
// over to the next.
#include <cups/ppd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "byte_reader.h"
#include "gather_checks.h"
#include "core/job_options.h"
#include "job_options_reference.h"

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

// libcups marks its PPD interface deprecated; it is still the interface of PPD-based queues.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

// Arguments cannot hold a NUL: each text ends at its first.
std::string argument(std::string_view bytes) {
    return std::string(bytes.substr(0, bytes.find('\0')));
}

struct PpdCloser {
    void operator()(ppd_file_t* ppd) const { ppdClose(ppd); }
};
using PpdHandle = std::unique_ptr<ppd_file_t, PpdCloser>;

const std::string kPpdPaths[] = {
    std::string(KD_SOURCE_DIR) + "/ppd/kdlinuxprint.ppd",
    std::string(KD_SOURCE_DIR) + "/tests/data/gather-small.ppd",
};

ppd_file_t* openPpd(int which) {
    static const PpdHandle ppds[] = {PpdHandle(ppdOpenFile(kPpdPaths[0].c_str())),
                                     PpdHandle(ppdOpenFile(kPpdPaths[1].c_str()))};
    if (!ppds[which])
        std::abort();
    return ppds[which].get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kdfuzz::ByteReader in(data, size);
    const unsigned which = in.byte() % 3;
    const std::string title = argument(in.bytes(in.byte()));
    const std::string copies = argument(in.bytes(in.byte() % 16));
    const std::string options = argument(in.rest());

    KD_CHECK(kd::parseJobOptions(options) == kdfuzz::referenceJobOptions(options), options);

    ppd_file_s* ppd = which < 2 ? openPpd(static_cast<int>(which)) : nullptr;
    const std::optional<KD_OPTION_T> rec = kdfuzz::gather(title, copies, options, ppd);
    if (rec)
        kdfuzz::checkGathered(*rec, title, copies, options);
#ifdef KD_FUZZ_REPLAY
    // A PPD opened once gives what a PPD opened for this job alone gives, refusals included.
    const int dire = Dire_Flag;
    const std::optional<KD_OPTION_T> fresh =
        kdfuzz::gather(title, copies, options, which < 2 ? kPpdPaths[which].c_str() : nullptr);
    KD_CHECK(rec.has_value() == fresh.has_value(), options);
    if (rec)
        KD_CHECK(std::memcmp(&*rec, &*fresh, sizeof *rec) == 0 && dire == Dire_Flag, options);
#endif
    return 0;
}
