#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of kdlinuxprint in ./build/pkg (or $PKG_BUILD_DIR) with CPack and
# prints the path of the .deb. Needs cmake, a compiler, libcups2-dev and dpkg-dev
# (./scripts/deps.sh installs them).
#
# The package is reproducible: two builds of the same commit, in different directories and at
# different times, give the same .deb byte for byte. Its time stamps are SOURCE_DATE_EPOCH,
# by default the time of the last commit (outside a git checkout, that of the newest
# changelog entry), and no path of the checkout or the build tree gets into the programs.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
dir=${PKG_BUILD_DIR:-build/pkg}
mkdir -p "$dir"
build_abs=$(cd "$dir" && pwd)

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -STimestamp)
fi
export SOURCE_DATE_EPOCH

# Debian's own compiler and linker flags, with every hardening feature (bindnow included).
# CMake reads no CPPFLAGS, so they go in front of the compiler flags. The checkout and the
# build tree are mapped to fixed names in the debug information (which the build ID, kept in
# the stripped programs, is computed over) and in __FILE__; of two maps that fit a path, the
# later one counts, so the build tree's comes last for a build tree inside the checkout.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
prefix_maps="-ffile-prefix-map=$root=. -ffile-prefix-map=$build_abs=./build"
cflags="$cppflags $(dpkg-buildflags --get CFLAGS) $prefix_maps"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS) $prefix_maps"
ldflags=$(dpkg-buildflags --get LDFLAGS)

# The driver's package holds no desktop program: kdpinagent (Qt) belongs in a package of its own,
# so that a print server does not pull a GUI toolkit.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DKD_PACKAGE_DEB=ON -DKD_BUILD_TESTS=OFF -DKD_BUILD_PIN_AGENT=OFF \
    -DCMAKE_C_FLAGS="$cflags" -DCMAKE_CXX_FLAGS="$cxxflags" \
    -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
rm -f "$dir"/*.deb
if ! (cd "$dir" && cpack -G DEB) >"$dir/cpack.log" 2>&1; then
    cat "$dir/cpack.log" >&2
    exit 1
fi

set -- "$dir"/*.deb
if [ "$#" -ne 1 ] || [ ! -f "$1" ]; then
    echo "package.sh: cpack made no single .deb in $dir" >&2
    exit 1
fi
echo "$1"
