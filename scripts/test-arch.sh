#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds and tests kdlinuxprint on other Debian architectures, as Debian's build daemons
# would, each in a throw-away root of its own (scripts/test-release.sh --arch; a foreign
# architecture runs under qemu-user), all at the same time:
#
#   scripts/test-arch.sh [--release RELEASE] ARCH... [-- COMMIT]
#
# e.g. `scripts/test-arch.sh i386 arm64 s390x`. RELEASE is bookworm (default), trixie or sid;
# riscv64 is an architecture of trixie on. Each root builds the packages with
# dpkg-buildpackage (which runs the unit suite), installs them, runs the end-to-end suite
# against them and the documents of 2 GiB and more, and runs the table of jobs of
# scripts/arch-jobs.sh, compared byte for byte with the same jobs built here on this
# machine's architecture. Prints a table, one line an architecture:
# the build, the unit suite's tests (run/failed/skipped), the end-to-end suite's, the large
# documents, the jobs identical to the reference. Each root's logs are in
# build/arch/RELEASE/ARCH/, the reference in build/arch/RELEASE/reference/.
# Exits 0 only when every architecture passed. Run as root; a few GB a root in /var/tmp.
set -eu
cd "$(dirname "$0")/.."
checkout=$PWD
release=bookworm
if [ "${1:-}" = --release ]; then
    [ $# -ge 2 ] || { echo "usage: scripts/test-arch.sh [--release RELEASE] ARCH... [-- COMMIT]" >&2; exit 2; }
    release=$2
    shift 2
fi
archs=""
commit=HEAD
while [ $# -gt 0 ]; do
    case $1 in
        --) [ $# -eq 2 ] || { echo "test-arch.sh: one COMMIT after --" >&2; exit 2; }; commit=$2; shift 2 ;;
        -*) echo "usage: scripts/test-arch.sh [--release RELEASE] ARCH... [-- COMMIT]" >&2; exit 2 ;;
        *) archs="$archs $1"; shift ;;
    esac
done
[ -n "$archs" ] || { echo "usage: scripts/test-arch.sh [--release RELEASE] ARCH... [-- COMMIT]" >&2; exit 2; }
commit=$(git rev-parse --verify "$commit^{commit}")

# The reference: the jobs of the same commit, built and run on this machine.
logs=build/arch/$release
reference=$checkout/$logs/reference
rm -rf "$reference"
mkdir -p "$reference/src"
git archive --format=tar "$commit" | tar -x -C "$reference/src"
echo "== reference jobs on $(dpkg --print-architecture) (log: $reference/build.log)"
if ! { cmake -S "$reference/src" -B "$reference/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKD_BUILD_TESTS=OFF -DKD_BUILD_BENCH=OFF -DKD_BUILD_PIN_AGENT=OFF &&
    cmake --build "$reference/build" -j "$(nproc)" --target kdlinuxprint kdlinuxprintps kdppd &&
    "$reference/src/scripts/arch-jobs.sh" "$reference/build" \
        "$reference/build/ppd/kdlinuxprint.ppd" "$reference/jobs"; } >"$reference/build.log" 2>&1; then
    tail -n 30 "$reference/build.log" >&2
    echo "test-arch.sh: the reference jobs could not be made" >&2
    exit 1
fi

# The roots share this machine's processors: each build gets its share, two at least.
count=$(echo $archs | wc -w)
jobs=$(($(nproc) / count))
[ "$jobs" -ge 2 ] || jobs=2
export KD_ARCH_JOBS=$jobs
pids=""
stop() {
    trap '' INT TERM
    # Each run unmounts and removes its own root on SIGTERM.
    for pid in $pids; do kill -s TERM "$pid" 2>/dev/null || :; done
    wait
    exit 130
}
trap stop INT TERM
for a in $archs; do
    mkdir -p "$logs/$a"
    rm -f "$logs/$a/figures"
    echo "== $a (log: $logs/$a/run.log)"
    ./scripts/test-release.sh --arch "$a" --reference "$reference/jobs" "$release" "$commit" \
        >"$logs/$a/run.log" 2>&1 </dev/null &
    pids="$pids $!"
done
status=0
for pid in $pids; do wait "$pid" || status=1; done
echo "== $release, commit $(echo "$commit" | cut -c1-12)"
echo "arch: build, unit tests run/failed/skipped, end-to-end ok/failed/skipped, 2 GiB+ documents, jobs as on $(dpkg --print-architecture)"
for a in $archs; do
    if [ -f "$logs/$a/figures" ]; then
        cat "$logs/$a/figures"
    else
        echo "$a: no figures (see $logs/$a/run.log)"
    fi
    grep -E "FAILED|^  FAIL |differs from the reference|Ghostscript's file ID" "$logs/$a/run.log" |
        sed "s/^/  $a: /" || :
done
# The same release's root of this machine's architecture, when it ran too: what differs from
# the reference there comes from the release (its Ghostscript, say), not the architecture.
native=$(dpkg --print-architecture)
if [ -d "$logs/$native/jobs" ]; then
    for a in $archs; do
        [ "$a" != "$native" ] && [ -d "$logs/$a/jobs" ] || continue
        same=0
        all=0
        for f in "$logs/$native/jobs"/*; do
            all=$((all + 1))
            if cmp -s "$f" "$logs/$a/jobs/$(basename "$f")"; then same=$((same + 1)); fi
        done
        echo "$a: jobs as in the $native root of $release: $same/$all"
    done
fi
exit "$status"
