#!/bin/sh
# Installs, with apt-get, whatever of the build and test dependencies this Debian 12 machine
# lacks. Run as root. Does nothing when everything is there. `deps.sh fuzz` adds clang and its
# libFuzzer runtime for scripts/fuzz.sh (the ordinary build and CI need neither).
set -eu

packages="
  build-essential cmake pkg-config
  libcups2-dev libgtest-dev libgmock-dev libbenchmark-dev
  cups-daemon cups-client cups-filters cups-ipp-utils
  ghostscript poppler-utils qpdf
"
if [ "${1:-}" = fuzz ]; then
    packages="$packages clang libclang-rt-14-dev"
fi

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
