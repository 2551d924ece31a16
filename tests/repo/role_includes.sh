#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when a source under src/ includes a project header from outside what its folder may
# use: a program's folder (filter, backend, commands, ...) its own headers and the core's, the
# core only its own. A header named without its folder counts as crossing too, since it would
# be found only by chance. Lists every include that crosses.
set -eu
cd "${1:?usage: role_includes.sh SOURCE_DIR}/src"
crossing=$(
    for dir in */; do
        role=${dir%/}
        for f in "$role"/*.cpp "$role"/*.h; do
            [ -f "$f" ] || continue
            sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f" |
                while read -r header; do
                    case "$header" in
                        "$role"/* | core/*) ;;
                        *) echo "$f: includes \"$header\"" ;;
                    esac
                done
        done
    done
)
[ -z "$crossing" ] || { echo "$crossing"; exit 1; }
