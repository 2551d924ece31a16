#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian source and binary packages of kdlinuxprint (debian/) with
# dpkg-buildpackage, in ./build/pkg (or $PKG_BUILD_DIR), and prints the paths of the .deb
# files, one a line. Needs what debian/control's Build-Depends names (./scripts/deps.sh
# installs it); dpkg-buildpackage stops and names whatever is missing.
#
# The build runs in a fresh copy of the committed tree (`git archive`), so nothing of the
# checkout's own build trees gets into the source package. Changes to tracked files that are
# not committed yet are part of the copy (with a note); files git does not track are not.
#
# The packages are reproducible: two builds of the same commit, in different directories and
# at different times, give the same .deb files byte for byte. dpkg-buildpackage takes their
# time stamps from the newest changelog entry (SOURCE_DATE_EPOCH), and Debian's build flags
# map the source directory to a fixed name in the programs and their debug information.
set -eu
cd "$(dirname "$0")/.."
root=$PWD
dir=${PKG_BUILD_DIR:-build/pkg}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)

git -C "$root" rev-parse --git-dir >/dev/null 2>&1 ||
    { echo "package.sh: $root is not a git checkout" >&2; exit 1; }
tree=$(git -C "$root" stash create) || tree=""
if [ -n "$tree" ]; then
    echo "package.sh: note: the package holds changes that are not committed" >&2
else
    tree=HEAD
fi

version=$(dpkg-parsechangelog -l debian/changelog -SVersion)
epoch=$(dpkg-parsechangelog -l debian/changelog -STimestamp)
src=$dir/kdlinuxprint-$version
rm -rf "$src"
rm -f "$dir"/*.deb "$dir"/*.dsc "$dir"/*.tar.* "$dir"/*.changes "$dir"/*.buildinfo
mkdir -p "$src"
git -C "$root" archive --format=tar "$tree" | tar -x -C "$src"
# The files of the source package carry the changelog's date, not the time of this copy.
find "$src" -exec touch -h -d "@$epoch" {} +

# Built as root, dpkg-buildpackage would still give every file root:root (Rules-Requires-Root:
# no); the source tree's owner does not reach the packages.
if ! (cd "$src" && DEB_BUILD_OPTIONS="parallel=$(nproc) ${DEB_BUILD_OPTIONS:-}" \
    dpkg-buildpackage --no-sign) >"$dir/build.log" 2>&1; then
    tail -n 60 "$dir/build.log" >&2
    echo "package.sh: dpkg-buildpackage failed; the whole log is $dir/build.log" >&2
    exit 1
fi

set -- "$dir"/*.deb
if [ ! -f "$1" ]; then
    echo "package.sh: dpkg-buildpackage made no .deb in $dir" >&2
    exit 1
fi
for deb in "$@"; do echo "$deb"; done
