// SPDX-License-Identifier: Apache-2.0
// Sanitizer settings compiled into every program of a sanitizer build (KD_SANITIZE or
// KD_FUZZ), so that a plain `ctest`, the programs that whole-program tests start, and the fuzz
// targets all run with them. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS still override them.

// Any report ends the process with a non-zero status, so the test that ran it fails.
extern "C" const char* __asan_default_options() {
#ifdef KD_FUZZ_BUILD
    return "halt_on_error=1:detect_leaks=1";
#else
    // Full stacks for every allocation, so that a leak suppression names exactly the library
    // function it means.
    return "halt_on_error=1:detect_leaks=1:fast_unwind_on_malloc=0:"
           "detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1";
#endif
}

extern "C" const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1";
}

// libcups 2.4.2 does not free everything that the PPD cache made by cupsMarkOptions holds,
// although ppdClose destroys the cache. Without full stacks (fuzzing is too slow with them)
// the cache's option arrays show only cupsAddOption. While fuzzing, PPD text may also repeat a
// keyword that libcups keeps as one string (*ShortNickName, *ModelName, ...): _ppdOpen then
// drops the first copy. The sanitizer test suite keeps full stacks and only the first
// suppression, so a PPD that gathering forgets to close still shows there.
extern "C" const char* __lsan_default_suppressions() {
#ifdef KD_FUZZ_BUILD
    return "leak:_ppdCacheCreateWithPPD\nleak:cupsAddOption\nleak:_ppdOpen\n";
#else
    return "leak:_ppdCacheCreateWithPPD\n";
#endif
}
