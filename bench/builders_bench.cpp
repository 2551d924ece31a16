// SPDX-License-Identifier: Apache-2.0
// Cost per call of the pieces that run once per job besides gathering: the PJL header
// builder, the job ticket builder and the passcode decoder.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "codec.h"
#include "job_ticket.h"
#include "options.h"
#include "pjl_header.h"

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

}  // namespace

BENCHMARK_MAIN();
