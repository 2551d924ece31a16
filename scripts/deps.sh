#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs, with apt-get, whatever of the build and test dependencies this Debian machine
# (12, 13 or sid) lacks. Run as root. Does nothing when everything is there.
#
#   scripts/deps.sh             build and test dependencies
#   scripts/deps.sh --bench     also the tools of bench/run.sh
#   scripts/deps.sh --fuzz      also clang's libFuzzer runtime, for scripts/fuzz.sh
#   scripts/deps.sh --release   also mmdebstrap, for scripts/test-release.sh
set -eu

# cups brings cups-driverd, without which `lpinfo -m` and `lpadmin -m` find no PPD; dpkg-dev
# (dpkg-buildpackage), debhelper (debian/control's Build-Depends), file and lintian build and
# check the Debian package.
# python3 writes the translated PPD at build time (ppd/translate.py). chromium drives the
# CUPS web interface in the end-to-end tests. clang is the second compiler of
# scripts/build-types.sh. qt6-base-dev builds the desktop agent (kdpinagent); its end-to-end
# tests give it a display (xvfb), a session bus (dbus-run-session, in dbus-daemon) and a user's
# keys (xdotool), a Wayland compositor that crashes and comes back (sway, headless, with
# qt6-wayland), and print from a Qt 5 print dialog (python3-pyqt5).
packages="
  build-essential clang cmake pkg-config python3
  libcups2-dev libgtest-dev libgmock-dev libbenchmark-dev
  cups cups-daemon cups-client cups-filters cups-ipp-utils
  ghostscript poppler-utils qpdf
  dpkg-dev debhelper file lintian
  chromium
  qt6-base-dev xvfb xdotool dbus-daemon python3-pyqt5 sway qt6-wayland
"
bench_packages="hyperfine valgrind time"
# mmdebstrap makes the throw-away Debian roots of scripts/test-release.sh.
release_packages="mmdebstrap"

# The release's default clang (the `clang` package depends on clang-N) and the libFuzzer and
# sanitizer runtime of that same version, libclang-rt-N-dev: 14 on Debian 12, 19 on 13, 21 on
# sid today.
clang_runtime() {
    v=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: clang-\([0-9][0-9]*\)$/\1/p' | head -n 1)
    [ -n "$v" ] && echo "libclang-rt-$v-dev"
}

fuzz=0
case "${1:-}" in
    --bench) packages="$packages $bench_packages" ;;
    --fuzz) fuzz=1 ;;
    --release) packages="$packages $release_packages" ;;
    "") ;;
    *) echo "usage: scripts/deps.sh [--bench | --fuzz | --release]" >&2; exit 2 ;;
esac

installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
missing=""
for p in $packages; do
    installed "$p" || missing="$missing $p"
done
# Without package lists (a fresh root) the runtime's name is known only after the update below.
need_runtime=0
if [ "$fuzz" -eq 1 ]; then
    runtime=$(clang_runtime) || runtime=""
    if [ -z "$runtime" ] || ! installed "$runtime"; then need_runtime=1; fi
fi

[ -n "$missing" ] || [ "$need_runtime" -eq 1 ] || exit 0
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
if [ "$need_runtime" -eq 1 ]; then
    runtime=$(clang_runtime) || { echo "deps.sh: this release has no clang package" >&2; exit 1; }
    missing="$missing $runtime"
fi
echo "Installing:$missing"
# apt waits for the dpkg lock itself and, at -q, prints "Waiting for cache lock: ..." meanwhile.
# shellcheck disable=SC2086
apt-get -q -o DPkg::Lock::Timeout="$lock_wait" install -y --no-install-recommends $missing
