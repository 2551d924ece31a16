// SPDX-License-Identifier: Apache-2.0
// Option gathering on any PPD text (in a memory file), with job options that name every row:
// the record stays one the builders can use.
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
    static const std::string options =
        "PageSize=Letter KDLayout=2up KDOutputMode=Quality2 Duplex=DuplexTumble "
        "KDMediaType=ThickPaper InputSlot=Tray5 KDColorMode=Black KDCollate=True "
        "KDStaple=TopDoublePort KDPunch=Right KDNumPunchHoles=4Holes KDJobType=Secure "
        "KDSigNature=RightSigFold KDSigVol=25Sheets KDIntCoverSheet=MSI "
        "KDIntBackCoverSheet=Auto Jog=DeviceDeactivation KDEmitPageSizeCommand=True "
        "KDHoldKey=87cURD]i KDUserName=bob";
    kdfuzz::gatherAndCheck("title", "3", options, path.c_str());
    return 0;
}
