#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a source, script or build file of the repository lacks its SPDX licence line
# near its top, or when the LICENSE file is missing. Lists every file that lacks it.
set -eu
cd "${1:?usage: licence_headers.sh SOURCE_DIR}"
tag='SPDX-License-Identifier: Apache-2.0'
[ -s LICENSE ] && grep -q 'Apache License' LICENSE || { echo "LICENSE: missing"; exit 1; }
missing=0
for f in $(git ls-files --cached --others --exclude-standard 2>/dev/null || find . -type f); do
    case "$f" in
        *.cpp | *.h | *.c | *.cmake | *.cmake.in | */CMakeLists.txt | CMakeLists.txt | *.sh | \
            .ci/run | man/* | ppd/*.ppd | ppd/*.py | scripts/*) ;;
        *) continue ;;
    esac
    [ -f "$f" ] || continue
    if ! head -n 3 "$f" | grep -qF "$tag"; then
        echo "$f: no '$tag' in its first three lines"
        missing=1
    fi
done
exit "$missing"
