#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Documents of 2 GiB and more through the filter in PROGRAM_DIR, as on every architecture they
# must go: 3 GiB as the file argument and through a pipe, and 4 GiB less one byte on a
# redirected standard input, print with their size in the header (FSIZ); 4 GiB and more is
# refused before anything is written. The documents are sparse files in DIR (default
# /var/tmp), whose file system must take files of 4 GiB; the pipe's document is spooled, so
# 3 GiB of /tmp are used for a moment. Prints one line a case; exits 0 only when all passed.
#
#   scripts/arch-large-documents.sh PROGRAM_DIR [DIR]
set -u
[ $# -ge 1 ] || { echo "usage: scripts/arch-large-documents.sh PROGRAM_DIR [DIR]" >&2; exit 2; }
filter=$(realpath "$1")/kdlinuxprint
dir=$(mktemp -d "${2:-/var/tmp}/kdlarge-XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0

# sparse SIZE: a PDF of SIZE bytes, all but its first line a hole.
sparse() {
    printf '%%PDF-1.4\n' >"$dir/doc" && truncate -s "$1" "$dir/doc"
}
# check NAME SIZE HOW: runs the filter on the document as HOW says (argument, redirect, pipe)
# and compares the header's FSIZ, the bytes written and the exit status with what SIZE asks.
check() {
    name=$1 size=$2 how=$3
    case $how in
        argument) (env -u PPD "$filter" 1 u t 1 "" "$dir/doc" </dev/null 2>"$dir/err"; echo $? >"$dir/status") ;;
        redirect) (env -u PPD "$filter" 1 u t 1 "" <"$dir/doc" 2>"$dir/err"; echo $? >"$dir/status") ;;
        pipe) (cat "$dir/doc" | env -u PPD "$filter" 1 u t 1 "" 2>"$dir/err"; echo $? >"$dir/status") ;;
    esac | { head -c 4096 >"$dir/head"; cat | wc -c >"$dir/rest"; }
    status=$(cat "$dir/status")
    written=$(($(wc -c <"$dir/head") + $(cat "$dir/rest")))
    fsiz=$(sed -n 's/^@PJL SET JOBATTR="@FSIZ=\([0-9]*\)"$/\1/p' "$dir/head")
    if [ "$size" -le 4294967295 ]; then
        if [ "$status" -eq 0 ] && [ "$fsiz" = "$size" ] && [ "$written" -gt "$size" ]; then
            echo "PASS $name: FSIZ=$fsiz, $written bytes written"
            return
        fi
    else
        want="ERROR: the document is too large for the printer: $size bytes, the most it takes is 4294967295"
        if [ "$status" -eq 254 ] && [ "$written" -eq 0 ] && grep -qxF "$want" "$dir/err"; then
            echo "PASS $name: refused, nothing written"
            return
        fi
    fi
    echo "FAIL $name: status $status, FSIZ '$fsiz', $written bytes written; standard error:"
    sed 's/^/    /' "$dir/err"
    failures=$((failures + 1))
}

sparse 3221225472 && check "3 GiB as the file argument" 3221225472 argument
check "3 GiB through a pipe" 3221225472 pipe
sparse 4294967295 && check "4 GiB less one byte on standard input" 4294967295 redirect
sparse 4294967296 && check "4 GiB as the file argument" 4294967296 argument
sparse 5368709120 && check "5 GiB on standard input" 5368709120 redirect
[ "$failures" -eq 0 ]
