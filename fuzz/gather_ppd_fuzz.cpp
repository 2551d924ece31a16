// SPDX-License-Identifier: Apache-2.0
// Option gathering on any PPD text (in a memory file), with job options that name every row
// in a spelling only the PPD's marking resolves, and standard attributes that go through the
// PPD's mappings: the record stays one the builders can use.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "gather_checks.h"

namespace {

// One memory file for the whole run, rewritten for each input.
int ppdFile() {
    static const int fd = [] {
        int f = ::memfd_create("kdfuzz-ppd", 0);
        if (f < 0)
            std::abort();
        return f;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const int fd = ppdFile();
    if (::ftruncate(fd, 0) != 0)
        std::abort();
    for (std::size_t done = 0; done < size;) {
        ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        if (n <= 0)
            std::abort();
        done += static_cast<std::size_t>(n);
    }
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Every row named, its choice in another letter case: a device keyword given exactly
    // would win whatever the PPD says, while this spelling only counts where the PPD's
    // marking finds it. The standard attributes go through the PPD's mappings and defaults.
    static const std::string options =
        "PageSize=letter KDLayout=booklet KDOutputMode=quality2 Duplex=duplextumble "
        "KDMediaType=thickpaper InputSlot=tray5 KDColorMode=black KDCollate=true "
        "KDStaple=topdoubleport KDPunch=right KDNumPunchHoles=4holes KDJobType=secure "
        "KDSigNature=rightsigfold KDSigVol=25sheets KDIntCoverSheet=msi "
        "KDIntBackCoverSheet=auto Jog=devicedeactivation KDEmitPageSizeCommand=true "
        "KDHoldKey=87cURD]i KDUserName=bob finishings=20,84 print-color-mode=monochrome "
        "print-quality=5 media=a3 sides=two-sided-long-edge media-type=cardstock "
        "ColorModel=Gray MediaType=Cardstock";
    kdfuzz::gatherAndCheck("title", "3", options, path.c_str());
    return 0;
}
