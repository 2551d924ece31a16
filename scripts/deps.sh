#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, whatever of the build and test dependencies this Debian 12 machine
# lacks. Run as root. Does nothing when everything is there.
#
#   scripts/deps.sh           build and test dependencies
#   scripts/deps.sh --bench   also the tools of bench/run.sh
#   scripts/deps.sh --fuzz    also clang and its libFuzzer runtime, for scripts/fuzz.sh
set -eu

# cups brings cups-driverd, without which `lpinfo -m` and `lpadmin -m` find no PPD; dpkg-dev
# (dpkg-shlibdeps, dpkg-buildflags), file and lintian build and check the Debian package.
# python3 writes the translated PPD at build time (ppd/translate.py). chromium drives the
# CUPS web interface in the end-to-end tests.
packages="
  build-essential cmake pkg-config python3
  libcups2-dev libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-daemon cups-client cups-filters cups-ipp-utils
  ghostscript poppler-utils qpdf
  dpkg-dev file lintian
  chromium
"
bench_packages="hyperfine valgrind time"
fuzz_packages="clang libclang-rt-14-dev"

case "${1:-}" in
    --bench) packages="$packages $bench_packages" ;;
    --fuzz) packages="$packages $fuzz_packages" ;;
    "") ;;
    *) echo "usage: scripts/deps.sh [--bench | --fuzz]" >&2; exit 2 ;;
esac

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done

[ -n "$missing" ] || exit 0
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive

# Another apt or dpkg run (on a fresh machine often the unattended upgrades of its first
# minutes) holds apt's locks for a while; wait for it, a bounded time, instead of failing.
lock_wait=600
# For the package lists, apt-get update takes a lock of its own that DPkg::Lock::Timeout does
# not cover: try again every few seconds while that lock is what stops it.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
deadline=$(($(date +%s) + lock_wait))
said=""
until apt-get -qq -o DPkg::Lock::Timeout="$lock_wait" update >"$log" 2>&1; do
    if ! grep -q 'Could not get lock' "$log" || [ "$(date +%s)" -ge "$deadline" ]; then
        cat "$log" >&2
        exit 1
    fi
    if [ -z "$said" ]; then
        echo "Waiting up to $((lock_wait / 60)) minutes for another apt run to finish: $(grep -m1 'Could not get lock' "$log" | sed 's/^E: //')"
        said=1
    fi
    sleep 5
done
cat "$log"
# apt waits for the dpkg lock itself and, at -q, prints "Waiting for cache lock: ..." meanwhile.
# shellcheck disable=SC2086
apt-get -q -o DPkg::Lock::Timeout="$lock_wait" install -y --no-install-recommends $missing
