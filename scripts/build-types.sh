#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the programs and libraries in every CMake build type (Debug, Release, RelWithDebInfo,
# MinSizeRel) with each compiler found (GCC and clang), warnings as errors: a warning that only
# an optimisation level or only one compiler shows fails here, not in an administrator's or a
# distribution's build, which never turns warnings into errors.
#
# The tests, benchmarks and fuzz replays are left out (the ordinary build compiles them once);
# the programs, their libraries and kdjobview are what a package build compiles. Each
# configuration builds in build-types/<compiler>-<type>/, kept for the next run, which then
# rebuilds only what changed.
#
#   scripts/build-types.sh                     every type with gcc and clang
#   scripts/build-types.sh gcc Release ...     only the pairs given as COMPILER TYPE
#
# Ends non-zero when a configuration fails to build; its log is named.
set -eu
cd "$(dirname "$0")/.."
base=${BUILD_TYPES_DIR:-build-types}
jobs=${BUILD_JOBS:-2}

if [ $# -eq 0 ]; then
    set --
    for compiler in gcc clang; do
        for type in Debug Release RelWithDebInfo MinSizeRel; do
            set -- "$@" "$compiler" "$type"
        done
    done
fi

mkdir -p "$base"
failed=""
summary=""
while [ $# -ge 2 ]; do
    compiler=$1 type=$2
    shift 2
    case $compiler in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "build-types.sh: unknown compiler $compiler (gcc or clang)" >&2; exit 2 ;;
    esac
    if ! command -v "$cxx" >/dev/null 2>&1; then
        echo "build-types.sh: $cxx is not installed (scripts/deps.sh --fuzz installs clang)" >&2
        failed="$failed $compiler-$type"
        continue
    fi
    dir="$base/$compiler-$type"
    log="$base/$compiler-$type.log"
    start=$(date +%s)
    if CC=$cc CXX=$cxx cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKD_WERROR=ON \
        -DKD_BUILD_TESTS=OFF -DKD_BUILD_BENCH=OFF >"$log" 2>&1 &&
        cmake --build "$dir" -j"$jobs" >>"$log" 2>&1; then
        # No warning may pass, not even one that -Werror does not cover (a linker's).
        if grep -n -i "warning" "$log" | grep -v -i "^[0-9]*:-- " >&2; then
            echo "build-types.sh: $compiler $type: warnings above (log $log)" >&2
            failed="$failed $compiler-$type"
            result=warnings
        else
            result=ok
        fi
    else
        grep -n -E "error|warning" "$log" | head -40 >&2 || :
        echo "build-types.sh: $compiler $type failed (log $log)" >&2
        failed="$failed $compiler-$type"
        result=failed
    fi
    summary="$summary
$compiler $type: $result, $(($(date +%s) - start)) s"
done
echo "build-types.sh:$summary"
if [ -n "$failed" ]; then
    echo "build-types.sh: FAILED:$failed" >&2
    exit 1
fi
echo "build-types.sh: every configuration built without a warning"
