// SPDX-License-Identifier: Apache-2.0
// Cost per call of the pieces that run once per job: option gathering with the device's PPD
// (a usual job's options, the longest options argument that exec passes and 1 MB of them),
// the PJL header builder, the job ticket builder and the passcode decoder.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/codec.h"
#include "core/job_ticket.h"
#include "core/option_gather.h"
#include "core/options.h"
#include "core/pjl_header.h"

#ifndef KD_SOURCE_DIR
#error "KD_SOURCE_DIR must name the source tree"
#endif

namespace {

// A busy job: secure, stapled, punched, duplex, 2-up, with a passcode and a user name, so
// that every optional line of the header and the ticket is written.
KD_OPTION_T busyJob() {
    KD_OPTION_T opt = printOptionDefault;
    opt.size = 51200;
    opt.paper = PAPER_A3;
    opt.layout = LOUT_N2;
    opt.print_mode = PM_QUALITY2;
    opt.duplex = DUPLEX_ON_LONG;
    opt.media_type = MEDIA_RECYCLE;
    opt.input_slot = TRAY_2;
    opt.color_mode = COLOR_GRAY;
    opt.copies = 3;
    opt.job_type = JOB_SECURITY;
    opt.staple = STAPLE_TOPLEFT;
    opt.punch = PUNCH_LEFT;
    opt.punch_holes = PUNCH_4HOLES;
    opt.coverfront = COVERFRONT_TRAY_1;
    opt.coverback = COVERBACK_TRAY_2;
    opt.jog = OFFSET_SET;
    std::strcpy(opt.job_name, "Quarterly report, final version (2 of 3)");
    std::strcpy(opt.hold_key, "0etOA");  // "1234" in the escaped form
    std::strcpy(opt.user_name, "alice");
    return opt;
}

// The builders settle dependent settings in the record; doing that again changes nothing, so
// one record serves every iteration. Each call gets a fresh string, as in a job.
void BM_MakePJL(benchmark::State& state) {
    KD_OPTION_T opt = busyJob();
    for (auto _ : state) {
        std::string pjl;
        benchmark::DoNotOptimize(kdMakePJL(pjl, &opt));
        benchmark::DoNotOptimize(pjl.data());
    }
}
BENCHMARK(BM_MakePJL);

void BM_MakePWG(benchmark::State& state) {
    KD_OPTION_T opt = busyJob();
    for (auto _ : state) {
        std::string pwg;
        benchmark::DoNotOptimize(kdMakePWG(pwg, &opt));
        benchmark::DoNotOptimize(pwg.data());
    }
}
BENCHMARK(BM_MakePWG);

// The longest passcode the decoder accepts (30 characters, 24 bytes), with all five escapes.
// Decode rewrites the escapes in place, so every call gets a fresh copy of the text.
void BM_Decode(benchmark::State& state) {
    static const char kKey[] = "5sdqx77Kd<8P2WL9hnJ{;xUyl<E<1w";  // "ABC...X"
    unsigned char enc[sizeof kKey];
    unsigned char dec[24];
    int len = 0;
    std::memcpy(enc, kKey, sizeof kKey);
    if (Decode(enc, dec, &len) != 1 || len != 24) {
        state.SkipWithError("the key does not decode to 24 bytes");
        return;
    }
    for (auto _ : state) {
        std::memcpy(enc, kKey, sizeof kKey);
        benchmark::DoNotOptimize(Decode(enc, dec, &len));
        benchmark::DoNotOptimize(dec);
    }
}
BENCHMARK(BM_Decode);

// `count` options that the device does not know ("K00001=v "), with two that it knows. With
// `step` above 1 (prime to `count`) the names come in no order: K(0), K(step), K(2 step), ...
// modulo `count`.
std::string manyOptions(int count, int width, int step = 1) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        char word[64];
        std::snprintf(word, sizeof word, "K%0*d=v ", width,
                      static_cast<int>(static_cast<long long>(i) * step % count));
        text += word;
    }
    return text + "KDColorMode=Black KDLayout=Auto";
}

// Gathering as a job does it, the device's PPD opened and marked for every call.
void gatherWith(benchmark::State& state, const std::string& options) {
    const std::string ppd = std::string(KD_SOURCE_DIR) + "/ppd/kdlinuxprint.ppd";
    const char* argv[] = {"q", "7", "alice", "title", "1", options.c_str(), nullptr};
    for (auto _ : state) {
        KD_OPTION_T rec = printOptionDefault;
        kd::fillPrintOptions(6, argv, ppd.c_str(), rec);
        benchmark::DoNotOptimize(rec);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(options.size()));
}

// What cupsd passes for a plain job.
void BM_GatherUsualJob(benchmark::State& state) {
    gatherWith(state,
               "finishings=3 number-up=1 print-color-mode=color "
               "document-name-supplied=three-pages.pdf KDColorMode=Auto");
}
BENCHMARK(BM_GatherUsualJob)->Unit(benchmark::kMillisecond);

// What cupsd passes for a GTK job whose booklet conflicts with a staple and punching: every
// option of the PPD, and the conflict resolved with the PPD's resolvers.
void BM_GatherConflictingJob(benchmark::State& state) {
    gatherWith(state,
               "Jog=None KDNumPunchHoles=2Holes PageSize=A4 KDOutputMode=Standard "
               "noKDEmitPageSizeCommand KDStaple=UpperLeftSinglePort KDIntCoverSheet=None "
               "KDIntBackCoverSheet=None Collate KDSigVol=None Duplex=None MediaType=Stationery "
               "KDJobType=Normal InputSlot=Auto KDSigNature=LeftSig ColorModel=RGB KDPunch=Left "
               "number-up=1 KDLayout=Booklet KDPasscode=None");
}
BENCHMARK(BM_GatherConflictingJob)->Unit(benchmark::kMillisecond);

// The longest options argument that exec passes (32 pages less one byte): 14,561 options,
// their names in no order.
void BM_GatherLongestArgument(benchmark::State& state) {
    std::string options = manyOptions(14559, 5, 7919);
    if (options.size() > 32 * 4096 - 1) {
        state.SkipWithError("the options are longer than exec passes");
        return;
    }
    options.resize(32 * 4096 - 1, ' ');
    gatherWith(state, options);
}
BENCHMARK(BM_GatherLongestArgument)->Unit(benchmark::kMillisecond);

// More than exec passes, as a caller in the same process may hand over: 1 MB, 10,000 options
// and a user name of 1 MiB.
void BM_GatherOneMegabyte(benchmark::State& state) {
    const std::string options =
        manyOptions(10000, 8) + " KDUserName=" + std::string(1 << 20, 'u') + " KDJobType=Sample";
    gatherWith(state, options);
}
BENCHMARK(BM_GatherOneMegabyte)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
