#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fuzzes one target for a set time:
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#
# TARGET is a name from fuzz/CMakeLists.txt (builders, decode, encode, ...). Builds
# ./build-fuzz with clang, libFuzzer, ASan and UBSan, then runs the target on a working corpus
# in build-fuzz/corpus/TARGET, seeded from fuzz/corpus/TARGET. A finding stops the run with a
# non-zero status and is written to build-fuzz/findings/TARGET/; replay it with
# build-fuzz/fuzz/kdfuzz_TARGET FILE. Inputs worth keeping go into fuzz/corpus/TARGET, where
# the ordinary test run replays them.
set -eu
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
    echo "usage: $0 TARGET SECONDS [libFuzzer options...]" >&2
    exit 2
fi
target=$1
seconds=$2
shift 2
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}

./scripts/deps.sh --fuzz

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DKD_FUZZ=ON -DKD_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j2 --target "kdfuzz_$target"

work="$build_dir/corpus/$target"
findings="$build_dir/findings/$target"
mkdir -p "$work" "$findings"
extra=""
if [ -f "fuzz/$target.dict" ]; then
    extra="-dict=fuzz/$target.dict"
fi
# shellcheck disable=SC2086
exec "$build_dir/fuzz/kdfuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$findings/" $extra "$@" "$work" "fuzz/corpus/$target"
