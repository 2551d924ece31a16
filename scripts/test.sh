#!/bin/sh
# Installs what is missing, builds, and runs the whole test suite; then builds the suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer in ./build-asan and runs it there too
# (without the end-to-end test, whose filters cupsd starts with an environment of its own).
# SKIP_SANITIZERS=1 leaves out the second pass.
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
(cd build && ctest --output-on-failure --timeout 900)

if [ "${SKIP_SANITIZERS:-0}" = 1 ]; then
    exit 0
fi
# Every program of that build carries its sanitizer settings (cmake/sanitizer_defaults.cpp):
# any report ends the process with a non-zero status, which fails the test that ran it.
BUILD_DIR=build-asan ./scripts/build.sh -DKD_SANITIZE=ON
cd build-asan
ctest --output-on-failure --timeout 900 -LE e2e
