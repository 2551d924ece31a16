#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Fails when the built backend needs libcups, or a shared library that matches none of the
# given patterns (shell patterns, e.g. 'libc.so.*'). cupsd starts the backend as root for
# every job, before the printer's real backend, so every library it loads is paid per job.
# Lists what it needs either way.
#
#   needed_libraries.sh READELF PROGRAM PATTERN...
set -eu
readelf=${1:?usage: needed_libraries.sh READELF PROGRAM PATTERN...}
program=${2:?usage: needed_libraries.sh READELF PROGRAM PATTERN...}
shift 2
dynamic=$("$readelf" -d "$program") || { echo "cannot read $program" >&2; exit 1; }
needed=$(printf '%s\n' "$dynamic" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
[ -n "$needed" ] || { echo "$program: no NEEDED entries found; is it a dynamic program?" >&2; exit 1; }
echo "$program needs:" $needed
status=0
for library in $needed; do
    case $library in
        libcups.so* | libcups[0-9]*.so*)
            echo "$program needs $library: the backend must not load libcups" >&2
            status=1
            continue
            ;;
    esac
    allowed=0
    for pattern in "$@"; do
        # shellcheck disable=SC2254 # the patterns are meant to match
        case $library in $pattern) allowed=1 ;; esac
    done
    [ "$allowed" = 1 ] || { echo "$program needs $library, which it has no use for" >&2; status=1; }
done
exit $status
