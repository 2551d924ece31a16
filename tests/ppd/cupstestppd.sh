#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs cupstestppd on the shipped PPD with every check reported (-W all turns its errors into
# warnings, so that all of them are listed) and fails on any error or warning but the one
# accepted below. Filters are not checked: they are not installed at build time.
#
# Accepted: 'Size "Ledger" should be the Adobe standard name "Tabloid"'. The device calls
# 11x17 inch paper Ledger; jobs and queue defaults use that keyword, so it stays, and its
# text says Tabloid.
#
#   cupstestppd.sh CUPSTESTPPD PPD
set -u
cupstestppd=${1:?usage: cupstestppd.sh CUPSTESTPPD PPD}
ppd=${2:?usage: cupstestppd.sh CUPSTESTPPD PPD}
out=$("$cupstestppd" -W all -I filters "$ppd" 2>&1)
status=$?
printf '%s\n' "$out"
if [ "$status" -ne 0 ]; then
    echo "cupstestppd failed with status $status"
    exit 1
fi
unexpected=$(printf '%s\n' "$out" | grep -E 'WARN|FAIL' |
    grep -vF 'Size "Ledger" should be the Adobe standard name "Tabloid".')
if [ -n "$unexpected" ]; then
    echo "unexpected findings:"
    printf '%s\n' "$unexpected"
    exit 1
fi
exit 0
