#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs one fixed table of jobs through the filters in PROGRAM_DIR as cupsd would (job id, user,
# title, copies, options; the document on standard input or as the file argument; the queue's
# PPD in $PPD) and writes each job's output to OUT/NAME.job and its standard error and exit
# status to OUT/NAME.err. Nothing in a job depends on the machine: two architectures must
# give the same files byte for byte (scripts/test-arch.sh compares them).
#
#   scripts/arch-jobs.sh PROGRAM_DIR PPD OUT
#
# PROGRAM_DIR holds kdlinuxprint and kdlinuxprintps (a build tree, or /usr/lib/cups/filter).
# Ghostscript's PDF of the PostScript job carries its date and an ID made from it unless
# SOURCE_DATE_EPOCH fixes them; it is set here for every job.
set -eu
# Ghostscript puts the name of its output file, /dev/fd/N, in the PDF's ID, and N is the
# lowest descriptor free in the filter: the jobs run with nothing open but standard input,
# output and error, whatever this script inherited.
if [ -z "${KD_JOBS_ONLY_STDIO:-}" ]; then
    KD_JOBS_ONLY_STDIO=1 exec python3 -c \
        'import os, sys; os.closerange(3, 1 << 16); os.execv(sys.argv[1], sys.argv[1:])' "$0" "$@"
fi
[ $# -eq 3 ] || { echo "usage: scripts/arch-jobs.sh PROGRAM_DIR PPD OUT" >&2; exit 2; }
mkdir -p "$3"
programs=$(realpath "$1")
PPD=$(realpath "$2")
out=$(realpath "$3")
cd "$(dirname "$0")/.."
export PPD
export SOURCE_DATE_EPOCH=1700000000
data=$PWD/tests/data

# job NAME PROGRAM DOCUMENT COPIES OPTIONS [argument]: the document on standard input, or, with
# a sixth word "argument", as the file argument (argv[6]).
job() {
    name=$1 program=$2 document=$3 copies=$4 options=$5
    if [ "${6:-}" = argument ]; then
        set -- "$programs/$program" 7 alice "$name" "$copies" "$options" "$document"
        status=0
        (cd / && env -u CUPS_SERVER "$@" </dev/null >"$out/$name.job" 2>"$out/$name.err") || status=$?
    else
        status=0
        (cd / && "$programs/$program" 7 alice "$name" "$copies" "$options" \
            <"$document" >"$out/$name.job" 2>"$out/$name.err") || status=$?
    fi
    echo "exit status $status" >>"$out/$name.err"
}

job demo kdlinuxprint "$data/sample.pdf" 2 \
    "KDStaple=UpperLeftSinglePort KDColorMode=Black Duplex=DuplexNoTumble"
job file-argument kdlinuxprint "$data/three-pages.pdf" 1 "KDPunch=Left KDNumPunchHoles=4Holes" argument
job secure-password kdlinuxprint "$data/sample.pdf" 1 "job-password=4711"
job secure-passcode kdlinuxprint "$data/sample.pdf" 1 "KDPasscode=Custom.4711"
job booklet kdlinuxprint "$data/three-pages.pdf" 1 "KDLayout=Booklet KDSigNature=LeftSigCenterStaple"
job many-options kdlinuxprint "$data/three-pages.pdf" 3 \
    "finishings=4 sides=two-sided-short-edge media=iso_a4_210x297mm print-color-mode=monochrome \
     Collate=True ColorModel=Gray cupsPrintQuality=High InputSlot=Tray2 KDPunch=Left \
     KDNumPunchHoles=2Holes KDMediaType=ThickPaper number-up=2 job-sheets=none nocollate"
# Ten names with a byte above 127 sort first where char is signed and last where it is
# unsigned; libcups must find the other names all the same.
high=""
for i in 0 1 2 3 4 5 6 7 8 9; do high="$high $(printf '\351')-$i=1"; done
job bytes-above-127 kdlinuxprint "$data/sample.pdf" 1 \
    "$high KDColorMode=Black cupsPrintQuality=High Duplex=DuplexTumble"
job letter-case kdlinuxprint "$data/sample.pdf" 1 "kdoutputmode=speed kdcolormode=black"
job title-cut kdlinuxprint "$data/sample.pdf" 1 "KDUserName=$(printf 'b\303\266b')"
job postscript kdlinuxprintps "$data/two-pages.ps" 2 "Duplex=DuplexNoTumble KDColorMode=Black"
