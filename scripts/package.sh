#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian package of kdlinuxprint in ./build/pkg (or $PKG_BUILD_DIR) with CPack and
# prints the path of the .deb. Needs cmake, a compiler, libcups2-dev and dpkg-dev
# (./scripts/deps.sh installs them).
set -eu
cd "$(dirname "$0")/.."
dir=${PKG_BUILD_DIR:-build/pkg}

# Debian's own compiler and linker flags, with every hardening feature (bindnow included).
# CMake reads no CPPFLAGS, so they go in front of the compiler flags.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cflags="$cppflags $(dpkg-buildflags --get CFLAGS)"
cxxflags="$cppflags $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DKD_PACKAGE_DEB=ON -DKD_BUILD_TESTS=OFF \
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
