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
# python3 writes the translated PPD at build time (ppd/translate.py).
packages="
  build-essential cmake pkg-config python3
  libcups2-dev libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-daemon cups-client cups-filters cups-ipp-utils
  ghostscript poppler-utils qpdf
  dpkg-dev file lintian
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

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    # shellcheck disable=SC2086
    apt-get install -y -qq --no-install-recommends $missing
fi
