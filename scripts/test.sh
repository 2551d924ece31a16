#!/bin/sh
# Installs what is missing, builds, runs the whole test suite, then checks the installation:
# the Debian package is built, checked with lintian, installed, run end to end and removed
# again (scripts/package-test.sh; root only, as everything here).
set -eu
cd "$(dirname "$0")/.."
./scripts/deps.sh
./scripts/build.sh
(cd build && ctest --output-on-failure --timeout 900)
./scripts/package-test.sh
