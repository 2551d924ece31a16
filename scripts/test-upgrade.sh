#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# An office's upgrade from the earlier package to this one, and the removal, on a throw-away
# Debian root with a running cupsd (scripts/upgrade-check.sh says what is checked):
#
#   scripts/test-upgrade.sh [--keep] [--earlier FILE] [--new FILE] [RELEASE]
#
# The earlier package is built from commit 7871139, the last one before the secure-print
# queue, with that commit's own scripts/package.sh in a temporary clone (or given with
# --earlier); the new ones with this checkout's scripts/package.sh (or given with --new: a
# .deb, or a directory of the new version's .deb files). RELEASE defaults to bookworm. The root is made by
# scripts/test-release.sh --upgrade from HEAD (commit first: the check is the commit's); its
# log is build/release/RELEASE/upgrade.log. Run as root; exits non-zero on any failure.
set -eu
cd "$(dirname "$0")/.."
checkout=$PWD
earlier_commit=7871139

usage() {
    echo "usage: scripts/test-upgrade.sh [--keep] [--earlier FILE] [--new FILE] [bookworm|trixie|sid]" >&2
    exit 2
}
keep=""
earlier=""
new=""
while [ $# -gt 0 ]; do
    case $1 in
        --keep) keep=--keep; shift ;;
        --earlier) [ $# -ge 2 ] && [ -f "$2" ] || usage; earlier=$(realpath "$2"); shift 2 ;;
        --new) [ $# -ge 2 ] && [ -e "$2" ] || usage; new=$(realpath "$2"); shift 2 ;;
        -*) usage ;;
        *) break ;;
    esac
done
[ $# -le 1 ] || usage
release=${1:-bookworm}

work=$(mktemp -d /var/tmp/kdupgrade-XXXXXX)
trap 'rm -rf "$work"' EXIT
if [ -z "$earlier" ]; then
    echo "== the earlier package, from $earlier_commit"
    git clone --quiet --no-checkout "$checkout" "$work/earlier"
    git -C "$work/earlier" checkout --quiet --detach "$earlier_commit"
    earlier=$(cd "$work/earlier" && PKG_BUILD_DIR="$work/earlier-pkg" ./scripts/package.sh) ||
        { echo "test-upgrade.sh: the earlier package did not build" >&2; exit 1; }
    earlier=$(realpath "$earlier")
fi
if [ -z "$new" ]; then
    echo "== the new packages, from this checkout"
    PKG_BUILD_DIR="$work/new-pkg" ./scripts/package.sh ||
        { echo "test-upgrade.sh: the new packages did not build" >&2; exit 1; }
    new=$work/new-pkg
fi
echo "earlier: $earlier"
echo "new:     $new"
./scripts/test-release.sh $keep --upgrade "$earlier" "$new" "$release"
