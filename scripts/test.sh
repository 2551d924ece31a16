#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, runs the whole test suite, then checks the installation:
# the Debian package is built, checked with lintian, installed, run end to end and removed
# again (scripts/package-test.sh; root only, as everything here). Last, the suite is built
# again under AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan and run there
# (without the end-to-end test, whose filters cupsd starts with an environment of its own);
# SKIP_SANITIZERS=1 leaves that pass out. Right after the suite, scripts/build-types.sh builds
# the programs in every CMake build type with GCC and clang (SKIP_BUILD_TYPES=1 leaves it out).
#
# A failing pass does not stop the later ones, so that one run shows every failure; the run
# then ends with the list of the passes that failed and a non-zero status.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh -DKD_WERROR=ON

failed=""
# run NAME COMMAND...: runs one pass; a failure is noted and returned.
run() {
    name=$1
    shift
    if "$@"; then return 0; else status=$?; fi
    echo "test.sh: $name failed (status $status)" >&2
    failed="$failed; $name"
    return 1
}
run "the test suite" sh -c 'cd build && ctest --output-on-failure --timeout 900' || :
# The programs in every CMake build type, with GCC and clang, warnings as errors
# (SKIP_BUILD_TYPES=1 leaves it out).
if [ "${SKIP_BUILD_TYPES:-0}" != 1 ]; then
    run "the build types" ./scripts/build-types.sh || :
fi
run "the package check" ./scripts/package-test.sh || :
# Every program of the sanitizer build carries its sanitizer settings
# (cmake/sanitizer_defaults.cpp): any report ends the process with a non-zero status, which
# fails the test that ran it. Its warnings are not errors: the sanitizers' instrumentation
# makes GCC 12 warn of uninitialized values inside the standard library (std::regex) that the
# plain builds above, warnings as errors, do not show.
if [ "${SKIP_SANITIZERS:-0}" != 1 ] &&
    run "the sanitizer build" env BUILD_DIR=build-asan ./scripts/build.sh -DKD_SANITIZE=ON; then
    run "the test suite under the sanitizers" \
        sh -c 'cd build-asan && ctest --output-on-failure --timeout 900 -LE e2e' || :
fi
if [ -n "$failed" ]; then
    echo "test.sh: FAILED:${failed#;}" >&2
    exit 1
fi
echo "test.sh: all passed"
