#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Configures and builds the project in ./build (or $BUILD_DIR).
set -eu
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
