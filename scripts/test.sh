#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs what is missing, builds, runs the whole test suite, then checks the installation:
# the Debian package is built, checked with lintian, installed, run end to end and removed
# again (scripts/package-test.sh; root only, as everything here). Last, the suite is built
# again under AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan and run there
# (without the end-to-end test, whose filters cupsd starts with an environment of its own);
# SKIP_SANITIZERS=1 leaves that pass out.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
(cd build && ctest --output-on-failure --timeout 900)
./scripts/package-test.sh

if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then
    exit 0
fi
# Every program of that build carries its sanitizer settings (cmake/sanitizer_defaults.cpp):
# any report ends the process with a non-zero status, which fails the test that ran it.
BUILD_DIR=build-asan ./scripts/build.sh -DKD_SANITIZE=ON
cd build-asan
ctest --output-on-failure --timeout 900 -LE e2e
