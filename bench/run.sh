#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The benchmark suite: builds the filters, the backend, the yardstick bench/minimal_filter and
# the micro-benchmarks in Release, then measures each program side by side with its yardstick
# in one run and prints the ratios (ours / yardstick; lower is better) with their spread, each
# target as met or not met, and why. A document on a pipe is measured against a shell that
# does the same work, spooling it to a file and sending the file on (cat >file && cat file),
# in interleaved pairs; for a large job on a pipe it also times when the next program of the
# chain sees the job's end. The backend runs as cupsd runs it in front of the printer's socket
# backend, against that socket backend alone and against a bare exec of it, each sending a
# small job to a device on loopback.
#
#   bench/run.sh [--annotate]
#
# --annotate also prints the top of callgrind's profile of the small job for both programs.
#
# Settings (environment):
#   KD_BENCH_DOC_MB       size of the large document in MiB (default 400)
#   KD_BENCH_ROUNDS       rounds of every timed comparison (default 3)
#   KD_BENCH_PAIRS        interleaved pairs per comparison, pipe path, 400 and 50 MiB (default 20)
#   KD_BENCH_SMALL_PAIRS  interleaved pairs per comparison, pipe path, 50 KB (default 60)
#   KD_BENCH_RUNS         timed runs per command and round, large document (default 4)
#   KD_BENCH_SMALL_RUNS   timed runs per command and round, small document (default 100)
#   KD_BENCH_PS_KB        size of the PostScript document in KB (default 7500)
#   KD_BENCH_PS_RUNS      timed runs per command and round, PostScript document (default 3)
#   KD_BENCH_BACKEND_PAIRS  interleaved pairs per round, backend against socket alone (default 20)
#   KD_BENCH_PPD          the PPD of the runs (default: the shipped one, <build>/ppd/kdlinuxprint.ppd)
#   KD_BENCH_BUILD_DIR    build tree (default build-bench)
#
# Needs: cmake, hyperfine, valgrind, GNU time (/usr/bin/time), qpdf: scripts/deps.sh --bench;
# CUPS's socket backend (cups-daemon).
# The documents are made in a temporary directory that is removed at the end.
set -eu

cd "$(dirname "$0")/.."
root=$PWD

annotate=0
for arg in "$@"; do
    case $arg in
        --annotate) annotate=1 ;;
        *) echo "usage: bench/run.sh [--annotate]" >&2; exit 2 ;;
    esac
done

doc_mb=${KD_BENCH_DOC_MB:-400}
rounds=${KD_BENCH_ROUNDS:-3}
pipe_pairs=${KD_BENCH_PAIRS:-20}
small_pairs=${KD_BENCH_SMALL_PAIRS:-60}
runs=${KD_BENCH_RUNS:-4}
small_runs=${KD_BENCH_SMALL_RUNS:-100}
ps_kb=${KD_BENCH_PS_KB:-7500}
ps_runs=${KD_BENCH_PS_RUNS:-3}
backend_pairs=${KD_BENCH_BACKEND_PAIRS:-20}
build=${KD_BENCH_BUILD_DIR:-build-bench}
ppd=${KD_BENCH_PPD:-$root/$build/ppd/kdlinuxprint.ppd}

for tool in cmake hyperfine valgrind callgrind_annotate qpdf /usr/bin/time ps2pdf; do
    command -v "$tool" >/dev/null || { echo "bench: $tool is missing (scripts/deps.sh --bench)" >&2; exit 1; }
done
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
socket_backend=$serverbin/backend/socket
[ -x "$socket_backend" ] || { echo "bench: no CUPS socket backend at $socket_backend (cups-daemon)" >&2; exit 1; }
# A build as users make it: warnings are shown, never errors, whatever an earlier configure of
# this build tree chose.
echo "== building ($build, Release)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKD_BUILD_TESTS=OFF -DKD_WERROR=OFF >/dev/null
cmake --build "$build" -j 2 --target kdlinuxprint kdlinuxprintps kdsecure minimal_filter \
    builders_bench backend_bench exec_floor paired_runs kdppd >/dev/null
[ -r "$ppd" ] || { echo "bench: no PPD at $ppd (set KD_BENCH_PPD)" >&2; exit 1; }

filter=$root/$build/kdlinuxprint
psfilter=$root/$build/kdlinuxprintps
minimal=$root/$build/minimal_filter
backend=$root/$build/kdsecure

tmp=$(mktemp -d "${TMPDIR:-/tmp}/kdbench-XXXXXX")
trap 'rm -rf "$tmp"' EXIT INT TERM

# The job as the scheduler hands it over: job id, user, title, copies and options (the
# program's path stands in for the queue name in argv[0]); the options are a few of the
# filter's own and the attributes that cupsd adds itself.
export PPD="$ppd"
opts='KDStaple=UpperLeftSinglePort Duplex=DuplexNoTumble KDColorMode=Black KDJobType=Secure'
opts="$opts KDHoldKey=0etOA KDUserName=alice finishings=3 number-up=1 print-color-mode=color"
opts="$opts job-uuid=urn:uuid:5b4a6c1e-0f3d-3c39-6a1e-7d2b8c1f4e90 document-name-supplied=bench.pdf"
args="42 alice bench 1 '$opts'"

# --- documents ----------------------------------------------------------------------------
echo "== making a $doc_mb MiB document, a 50 MiB one and a 50 KB PDF in $tmp" >&2
big=$tmp/big.pdf
{ printf '%%PDF-1.4\n'; head -c $((doc_mb * 1048576 - 9)) /dev/urandom; } >"$big"
mid=$tmp/mid.pdf
{ printf '%%PDF-1.4\n'; head -c $((50 * 1048576 - 9)) /dev/urandom; } >"$mid"

# A one-page PDF whose content stream brings it to about 50 KB; qpdf writes the cross
# reference table.
small=$tmp/small.pdf
{
    printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n'
    printf '2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n'
    printf '3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 595 842]/Contents 4 0 R>>endobj\n'
    i=0
    while [ $i -lt 2390 ]; do
        printf '%d %d m %d %d l S\n' $((i % 500)) $((i % 800)) $((i % 500 + 20)) $((i % 800 + 9))
        i=$((i + 1))
    done >"$tmp/content"
    printf '4 0 obj<</Length %d>>stream\n' "$(wc -c <"$tmp/content")"
    cat "$tmp/content"
    printf 'endstream endobj\ntrailer<</Root 1 0 R/Size 5>>\n%%EOF\n'
} >"$tmp/raw.pdf"
qpdf --stream-data=preserve "$tmp/raw.pdf" "$small" 2>/dev/null || [ $? -eq 3 ]  # 3: written, with warnings
qpdf --check "$small" >/dev/null

# Both programs must work before anything is timed: the filter's job must carry the large
# document byte for byte between its header and ticket and its 18-byte trailer.
fail() { echo "bench: $*" >&2; exit 1; }
sh -c "$minimal $args" <"$small" | cmp -s - "$small" || fail "minimal_filter does not copy"
doc_bytes=$(wc -c <"$big")
job_bytes=$(cat "$big" | sh -c "$filter $args" | wc -c)
head_bytes=$((job_bytes - doc_bytes - 18))
[ "$head_bytes" -gt 0 ] || fail "the filter wrote no header"
cat "$big" | sh -c "$filter $args" | tail -c +$((head_bytes + 1)) | head -c "$doc_bytes" |
    cmp -s - "$big" || fail "the filter's job does not carry the document"

# --- helpers ------------------------------------------------------------------------------
# On a shared machine the load drifts during a run, and hyperfine times all runs of one
# command before the next. So every comparison runs in $rounds rounds, the commands in a
# rotated order each round, and a ratio is the median of the rounds' ratios.
rows=$tmp/rows
: >"$rows"
ratio() {
    awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'
}
median() {
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
# spread: the lines on standard input (numbers) as "min-max", three decimals.
spread() {
    sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'
}
# row MEASURE FILTER YARDSTICK UNIT TARGET [RATIO [CPU-RATIO [RANGE [CPU-RANGE [BOTH]]]]]:
# RANGE and CPU-RANGE are the min-max of the ratios that the medians were taken of; BOTH
# "both" holds the CPU-time ratio to the target too.
row() {
    printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$1" "$2" "$3" "$4" \
        "${6:-$(ratio "$2" "$3")}" "$5" "${7:--}" "${8:--}" "${9:--}" "${10:--}" >>"$rows"
}
# timed NAME RUNS WARMUP NAME1 CMD1 NAME2 CMD2 [NAME3 CMD3]: hyperfine in rounds; the CSV of
# round r is $tmp/NAME.r.csv (command, mean, stddev, median, user, system, min, max).
timed() {
    name=$1 n_runs=$2 warmup=$3
    shift 3
    r=1
    while [ "$r" -le "$rounds" ]; do
        csv=$tmp/$name.$r.csv
        if [ $# -eq 4 ]; then
            hyperfine --style none --warmup "$warmup" --runs "$n_runs" --export-csv "$csv" \
                -n "$1" "$2" -n "$3" "$4" >/dev/null 2>>"$tmp/hyperfine.log"
            set -- "$3" "$4" "$1" "$2"  # the first command goes last in the next round
        else
            hyperfine --style none --warmup "$warmup" --runs "$n_runs" --export-csv "$csv" \
                -n "$1" "$2" -n "$3" "$4" -n "$5" "$6" >/dev/null 2>>"$tmp/hyperfine.log"
            set -- "$3" "$4" "$5" "$6" "$1" "$2"
        fi
        r=$((r + 1))
    done
}
# field CSV-STEM NAME EXPR: EXPR (awk, over the CSV's fields) for NAME, one line per round.
field() {
    cat "$tmp/$1".*.csv | awk -F, -v name="$2" "\$1 == name { print $3 }"
}
# timed_row CSV-STEM FILTER-NAME YARDSTICK-NAME MEASURE UNIT TARGET: medians over the rounds
# of the median wall times (shown in ms), of the per-round ratio, and of the CPU-time ratio,
# with the min-max of the rounds' ratios.
timed_row() {
    f=$(field "$1" "$2" '$4' | median)
    y=$(field "$1" "$3" '$4' | median)
    field "$1" "$2" '$4' >"$tmp/a"
    field "$1" "$3" '$4' >"$tmp/b"
    paste "$tmp/a" "$tmp/b" | awk '{ print $1 / $2 }' >"$tmp/w"
    field "$1" "$2" '$5 + $6' >"$tmp/a"
    field "$1" "$3" '$5 + $6' >"$tmp/b"
    paste "$tmp/a" "$tmp/b" | awk '{ print $1 / $2 }' >"$tmp/c"
    row "$4" "$(awk -v s="$f" 'BEGIN { printf "%.2f", s * 1000 }')" \
        "$(awk -v s="$y" 'BEGIN { printf "%.2f", s * 1000 }')" "$5" "$6" \
        "$(median <"$tmp/w" | xargs printf '%.3f')" "$(median <"$tmp/c" | xargs printf '%.3f')" \
        "$(spread <"$tmp/w")" "$(spread <"$tmp/c")"
}
# paired STEM PAIRS COMMAND YARDSTICK: PAIRS interleaved pairs (bench/paired_runs, one warm-up
# each), a line per pair in $tmp/STEM.pairs: wall and CPU seconds of each.
paired() {
    "$root/$build/paired_runs" "$2" 1 "$3" "$4" >"$tmp/$1.pairs" || fail "the $1 runs failed"
}
# paired_row STEM MEASURE UNIT TARGET [BOTH]: the median wall times (ms) of the pairs, the
# medians of the pairs' wall and CPU-time ratios and their min-max.
paired_row() {
    pairs_file=$tmp/$1.pairs
    awk '{ print $1 / $2 }' "$pairs_file" >"$tmp/w"
    awk '{ print $3 / $4 }' "$pairs_file" >"$tmp/c"
    row "$2" "$(awk '{ print $1 * 1000 }' "$pairs_file" | median | xargs printf '%.2f')" \
        "$(awk '{ print $2 * 1000 }' "$pairs_file" | median | xargs printf '%.2f')" "$3" "$4" \
        "$(median <"$tmp/w" | xargs printf '%.3f')" "$(median <"$tmp/c" | xargs printf '%.3f')" \
        "$(spread <"$tmp/w")" "$(spread <"$tmp/c")" "${5:--}"
}

# --- the pipe path --------------------------------------------------------------------------
# cupsd hands a PDF job to the filter on a pipe (from pdftopdf) and takes the job on a pipe.
# The filter must know the document's size before the header goes out, so it spools the
# document first and sends it after; the yardstick is a shell that does the same work:
# cat >spool && cat spool, its spool in /tmp beside the filter's (each run's truncation frees
# the pages of the one before, as the filter frees its unlinked spool). Each pair runs both
# with the job going on to a pipe (| cat) and to /dev/null, where only the spooling differs;
# a target holds for the wall-time and the CPU-time ratio alike. At 50 KB both costs are those
# of starting the programs (libcups and the PPD against two cats), so minimal_filter stands
# beside the filter there. cat | cat, which need not wait for the end of the document, is
# information only.
spool=$(mktemp /tmp/kdbench-spool-XXXXXX)
trap 'rm -rf "$tmp" "$spool"' EXIT INT TERM
yardstick="sh -c 'cat >$spool && cat $spool'"
# pipe_path STEM LABEL DOC PAIRS TARGET
pipe_path() {
    echo "== pipe path, $2 ($4 interleaved pairs each)" >&2
    paired "$1.pipe" "$4" "cat $3 | $filter $args | cat >/dev/null" \
        "cat $3 | $yardstick | cat >/dev/null"
    paired_row "$1.pipe" "pipe path, $2: cat doc | X | cat" "ms, spool-then-send" "$5" both
    paired "$1.null" "$4" "cat $3 | $filter $args >/dev/null" "cat $3 | $yardstick >/dev/null"
    paired_row "$1.null" "pipe path, $2: cat doc | X >/dev/null" "ms, spool-then-send" "$5" both
}
pipe_path pipe.big "${doc_mb} MiB" "$big" "$pipe_pairs" "<= 1.00"
pipe_path pipe.mid "50 MiB" "$mid" $((pipe_pairs * 2)) "<= 1.00"
pipe_path pipe.small "50 KB" "$small" "$small_pairs" "-"
paired pipe.small.minimal "$small_pairs" "cat $small | $minimal $args | cat >/dev/null" \
    "cat $small | $yardstick | cat >/dev/null"
paired_row pipe.small.minimal "pipe path, 50 KB: minimal_filter in place of X" \
    "ms, spool-then-send" "-"
echo "== pipe path, ${doc_mb} MiB, against cat | cat ($pipe_pairs interleaved pairs)" >&2
paired pipe.cat "$pipe_pairs" "cat $big | $filter $args | cat >/dev/null" \
    "cat $big | cat | cat >/dev/null"
paired_row pipe.cat "pipe path, ${doc_mb} MiB: cat doc | X | cat" "ms, X = cat" "-"

# The backend can finish sending the job as soon as it reads the job's end; it need not wait
# until the filter has exited. eof_runs NAME COMMAND: $runs runs of "cat doc | COMMAND | reader";
# each adds to $tmp/eof.NAME the milliseconds from the start until the reader saw the end of
# file, and until the whole chain had ended.
eof_runs() {
    i=0
    while [ "$i" -lt "$runs" ]; do
        t0=$(date +%s%N)
        sh -c "cat $big | $2 | { cat >/dev/null; date +%s%N >$tmp/eof.at; }"
        t2=$(date +%s%N)
        awk -v a="$t0" -v b="$(cat "$tmp/eof.at")" -v c="$t2" \
            'BEGIN { printf "%.2f %.2f\n", (b - a) / 1e6, (c - a) / 1e6 }' >>"$tmp/eof.$1"
        i=$((i + 1))
    done
}
echo "== pipe input: end of file for the reader ($rounds rounds of $runs runs each)" >&2
: >"$tmp/eof.filter"
: >"$tmp/eof.cat"
r=1
while [ "$r" -le "$rounds" ]; do
    if [ $((r % 2)) -eq 1 ]; then
        eof_runs filter "$filter $args"
        eof_runs cat cat
    else
        eof_runs cat cat
        eof_runs filter "$filter $args"
    fi
    r=$((r + 1))
done
# ms COLUMN-EXPR FILE: the median over the runs, in milliseconds with two decimals.
ms() {
    awk "{ print $1 }" "$2" | median | awk '{ printf "%.2f", $1 }'
}
# The time until the reader sees the job's end, and what of the filter's work is left after
# it (releasing the spool, exiting): with cat, only the end of the processes.
row "pipe input, ${doc_mb} MiB: reader sees end of file" "$(ms '$1' "$tmp/eof.filter")" \
    "$(ms '$1' "$tmp/eof.cat")" "ms, X = cat" "-"
row "pipe input, ${doc_mb} MiB: end of file to exit" "$(ms '$2 - $1' "$tmp/eof.filter")" \
    "$(ms '$2 - $1' "$tmp/eof.cat")" "ms, X = cat" "-" "-"

echo "== file input ($rounds rounds of $runs runs each)" >&2
timed file "$runs" 1 \
    argv6 "$filter $args $big | cat >/dev/null" \
    stdin "$filter $args <$big | cat >/dev/null" \
    cat "cat $big | cat >/dev/null"
timed_row file argv6 cat "file input, ${doc_mb} MiB, argv[6]: X | cat" "ms, cat doc | cat" \
    "<= 0.50"
timed_row file stdin cat "file input, ${doc_mb} MiB, stdin <doc: X | cat" "ms, cat doc | cat" \
    "<= 0.50"

# --- PostScript ---------------------------------------------------------------------------
# kdlinuxprintps with the real ps2pdf: the same document on a pipe (the only way cupsd hands
# it over, from pstops) and as the file argument. Ghostscript reads "-" one byte per read,
# so the filter gives it a file either way; the pipe costs only the spooling.
# ps_doc KB FILE: pages of text and lines, about KB kilobytes.
ps_doc() {
    awk -v bytes=$(($1 * 1000)) 'BEGIN {
        print "%!PS-Adobe-3.0"; print "%%Pages: (atend)"; print "%%EndComments"
        print "/Helvetica findfont 9 scalefont setfont"
        for (page = 1; total < bytes; page++) {
            s = sprintf("%%%%Page: %d %d\n", page, page)
            for (y = 800; y > 40; y -= 10) {
                s = s sprintf("40 %d moveto (Line %d of page %d: the quick brown fox jumps over the lazy dog) show\n", y, y, page)
                s = s sprintf("%d %d moveto 500 %d lineto 560 %d lineto stroke\n", 300 + y % 50, y, y + 3, y - 2)
            }
            s = s "showpage\n"; printf "%s", s; total += length(s)
        }
        print "%%Trailer"; printf "%%%%Pages: %d\n", page - 1; print "%%EOF"
    }' >"$2"
}
ps_big=$tmp/doc.ps
ps_small=$tmp/small.ps
ps_doc "$ps_kb" "$ps_big"
ps_doc $((ps_kb / 10)) "$ps_small"
ps_label="PostScript, $(awk -v b="$(wc -c <"$ps_big")" 'BEGIN { printf "%.1f MB", b / 1e6 }')"
sh -c "cat $ps_big | $psfilter $args" | grep -q '%%EOF' || fail "kdlinuxprintps does not convert"

echo "== PostScript: pipe and file argument ($rounds rounds of $ps_runs runs each)" >&2
timed ps "$ps_runs" 1 \
    pipe "cat $ps_big | $psfilter $args | cat >/dev/null" \
    argv6 "$psfilter $args $ps_big </dev/null | cat >/dev/null"
timed_row ps pipe argv6 "$ps_label on a pipe: cat doc | X | cat" "ms, X doc | cat" "<= 1.20"

# --- the small job ------------------------------------------------------------------------
# instructions PROGRAM NAME [ARGS]: the instructions that callgrind counted in three runs of
# PROGRAM with the small document on a pipe and the filter arguments ARGS (default: those of
# every run here), one line each; the profiles stay in $tmp/cg.NAME.1 to 3.
instructions() {
    for n in 1 2 3; do
        sh -c "cat $small | valgrind --tool=callgrind --callgrind-out-file=$tmp/cg.$2.$n $1 ${3:-$args} >/dev/null" \
            2>"$tmp/cg.$2.log"
        awk '/^totals:/ { print $2 }' "$tmp/cg.$2.$n"
    done >"$tmp/ir.$2"
}
# ir_row MEASURE NAME YARDSTICK-NAME UNIT TARGET: the medians of the counts, the ratio of the
# medians and the min-max of the runs' ratios (run n against run n).
ir_row() {
    a=$(median <"$tmp/ir.$2")
    b=$(median <"$tmp/ir.$3")
    row "$1" "$a" "$b" "$4" "$5" "$(ratio "$a" "$b")" - \
        "$(paste "$tmp/ir.$2" "$tmp/ir.$3" | awk '{ print $1 / $2 }' | spread)"
}
echo "== small job: callgrind" >&2
instructions "$filter" filter
instructions "$minimal" minimal
# 1.02, not 1.10: a job whose choices meet no constraint must not pay for conflict resolution.
ir_row "small job, 50 KB on a pipe: instructions" filter minimal "Ir, minimal_filter" "<= 1.02"
# A job whose choices meet one of the PPD's constraints against the same job without it: a
# booklet with the edge staple of every run here (the staple gives way), and two uncollated
# stapled copies (collation gives way) against two copies.
echo "== constrained jobs: callgrind" >&2
instructions "$filter" booklet "42 alice bench 1 '$opts KDLayout=Booklet'"
instructions "$filter" copies "42 alice bench 2 '$opts'"
instructions "$filter" uncollated "42 alice bench 2 '$opts collate=false'"
ir_row "constrained job: booklet with a staple" booklet filter "Ir, not a booklet" "<= 1.02"
ir_row "constrained job: 2 uncollated stapled copies" uncollated copies "Ir, same, collated" \
    "<= 1.02"

echo "== small job: wall time ($rounds rounds of $small_runs runs each)" >&2
timed small "$small_runs" 10 \
    filter "cat $small | $filter $args >/dev/null" \
    minimal "cat $small | $minimal $args >/dev/null"
timed_row small filter minimal "small job, 50 KB on a pipe: wall time" "ms, minimal_filter" "-"

# --- peak memory --------------------------------------------------------------------------
# max_rss STEM PROGRAM DOC FEED: three runs' peak resident set (KiB), one line each, in
# $tmp/rss.STEM. FEED "pipe" sends DOC through cat, "argv" names it as the seventh argument.
max_rss() {
    for n in 1 2 3; do
        if [ "$4" = pipe ]; then
            sh -c "cat $3 | /usr/bin/time -v -o $tmp/time.txt $2 $args >/dev/null"
        else
            sh -c "/usr/bin/time -v -o $tmp/time.txt $2 $args $3 </dev/null >/dev/null"
        fi
        awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$tmp/time.txt"
    done >"$tmp/rss.$1"
}
# rss_row MEASURE STEM YARDSTICK-STEM UNIT TARGET: the medians, their ratio and the min-max of
# the runs' ratios (run n against run n).
rss_row() {
    a=$(median <"$tmp/rss.$2")
    b=$(median <"$tmp/rss.$3")
    row "$1" "$a" "$b" "$4" "$5" "$(ratio "$a" "$b")" - \
        "$(paste "$tmp/rss.$2" "$tmp/rss.$3" | awk '{ print $1 / $2 }' | spread)"
}
echo "== peak memory" >&2
max_rss big.pipe "$filter" "$big" pipe
max_rss big.argv "$filter" "$big" argv
max_rss big.minimal "$minimal" "$big" pipe
max_rss small.pipe "$filter" "$small" pipe
max_rss small.minimal "$minimal" "$small" pipe
rss_row "peak RSS, ${doc_mb} MiB on a pipe" big.pipe big.minimal "KiB, minimal_filter" "<= 1.10"
rss_row "peak RSS, ${doc_mb} MiB as argv[6]" big.argv big.minimal "KiB, minimal_filter" "<= 1.10"
rss_row "peak RSS, 50 KB on a pipe" small.pipe small.minimal "KiB, minimal_filter" "<= 1.10"

# The PostScript filter's memory. With ps2pdf, the largest process is Ghostscript; with a
# stand-in converter that only writes a tiny PDF, it is the filter itself, spooling the large
# document from the pipe.
standin=$tmp/standin
mkdir "$standin"
printf '#!/bin/sh\nprintf "%%%%PDF-1.4\\n%%%%%%%%EOF\\n" >"$4"\n' >"$standin/ps2pdf"
chmod 755 "$standin/ps2pdf"
max_rss ps.big "$psfilter" "$ps_big" pipe
max_rss ps.small "$psfilter" "$ps_small" pipe
rss_row "peak RSS, $ps_label on a pipe, with gs" ps.big ps.small "KiB, a tenth of it" "-"
(PATH=$standin:$PATH && max_rss ps.standin "$psfilter" "$big" pipe &&
    max_rss ps.standin.small "$psfilter" "$small" pipe)
rss_row "peak RSS, ${doc_mb} MiB on a pipe, kdlinuxprintps" ps.standin ps.standin.small \
    "KiB, 50 KB doc" "<= 1.10"

# --- the backend ----------------------------------------------------------------------------
# kdsecure on the normal queue (kdlinuxprint:/socket://...) against the socket backend alone,
# each run as cupsd runs a backend after the filter: argv[0] the device URI, then job id, user,
# title, copies and options, the filter's output for the small document on standard input (a
# pipe), DEVICE_URI, FINAL_CONTENT_TYPE and CONTENT_TYPE set. The device is a listener on a
# free port of 127.0.0.1 inside bench/backend_bench, which starts and ends with it; every run
# is bounded (20 s). Run as root, kdsecure becomes the scheduler's user before it executes the
# socket backend, as under cupsd; the socket backend alone runs as the caller. PPD is not
# set for them: with a PPD the socket backend first asks the device for its supplies over SNMP
# and waits seconds for the answer that a listener on loopback never gives. Per round the
# pairs alternate their order, and so do the rounds.
job=$tmp/job.small
sh -c "$filter $args" <"$small" >"$job"
# pairs STEM NAME PROGRAM URI [NAME2 PROGRAM2 URI2]: $rounds rounds of $backend_pairs pairs of
# PROGRAM (as NAME, its device URI URI) against socket alone (or PROGRAM2 as NAME2), the order
# turned round every other round; the runs of round r go to $tmp/STEM.r, and one line per
# round, NAME's and the other's medians of first byte and CPU time, to $tmp/STEM.rounds.
pairs() {
    stem=$1 name=$2 program=$3 uri=$4
    name2=${5:-socket} program2=${6:-$socket_backend} uri2=${7:-socket://127.0.0.1:PORT}
    : >"$tmp/$stem.rounds"
    r=1
    while [ "$r" -le "$rounds" ]; do
        set -- "$name" "$program" "$uri" "$name2" "$program2" "$uri2"
        [ $((r % 2)) -eq 1 ] || set -- "$4" "$5" "$6" "$1" "$2" "$3"
        env -u PPD FINAL_CONTENT_TYPE=application/vnd.kd-pdf CONTENT_TYPE=application/pdf \
            PRINTER=bench CUPS_SERVERBIN="$serverbin" KD_BENCH_REAL_BACKEND="$socket_backend" \
            "$root/$build/backend_bench" "$job" "$backend_pairs" "$@" >"$tmp/$stem.$r" ||
            fail "the $stem runs failed"
        # first byte: the difference of the round's medians; CPU: the ratio of the medians
        for column in 2 3; do
            for who in "$name" "$name2"; do
                awk -v name="$who" -v c="$column" '$1 == name { print $c }' "$tmp/$stem.$r" |
                    median
            done
        done | paste -sd' ' >>"$tmp/$stem.rounds"
        r=$((r + 1))
    done
}
# backend_cpu_row STEM MEASURE UNIT TARGET: the medians of CPU time (ms), the median of the
# rounds' ratios and their min-max.
backend_cpu_row() {
    awk '{ print $3 / $4 }' "$tmp/$1.rounds" >"$tmp/c"
    row "$2" "$(ms '$3' "$tmp/$1.rounds")" "$(ms '$4' "$tmp/$1.rounds")" "$3" "$4" \
        "$(median <"$tmp/c" | xargs printf '%.3f')" - "$(spread <"$tmp/c")"
}
echo "== backend: first byte at the device ($rounds rounds of $backend_pairs pairs)" >&2
pairs backend kdsecure "$backend" "kdlinuxprint:/socket://127.0.0.1:PORT"
kd_first=$(ms '$1' "$tmp/backend.rounds")
socket_first=$(ms '$2' "$tmp/backend.rounds")
awk '{ print $1 - $2 }' "$tmp/backend.rounds" >"$tmp/d"
first_range=$(sort -g "$tmp/d" | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%+.2f-%+.2f", lo, hi }')
row "backend, 50 KB job: first byte at the device" "$kd_first" "$socket_first" \
    "ms, socket alone" "<= +2 ms" "$(median <"$tmp/d" | xargs printf '%+.2f ms')" - "$first_range"
# Any backend in front of the real one costs at least a second exec: against socket alone the
# CPU time is information, the target is against exec_floor, which does nothing but execute
# socket, in pairs of their own.
backend_cpu_row backend "backend, 50 KB job: CPU time" "ms, socket alone" "-"
echo "== backend: the floor, a bare exec in front of socket ($rounds rounds of $backend_pairs pairs)" >&2
pairs floor floor "$root/$build/exec_floor" "socket://127.0.0.1:PORT"
backend_cpu_row floor "backend floor, a bare exec: CPU time" "ms, socket alone" "-"
echo "== backend: against the floor ($rounds rounds of $backend_pairs pairs)" >&2
pairs over_floor kdsecure "$backend" "kdlinuxprint:/socket://127.0.0.1:PORT" \
    floor "$root/$build/exec_floor" "socket://127.0.0.1:PORT"
backend_cpu_row over_floor "backend, 50 KB job: CPU time over the floor" "ms, exec_floor" \
    "<= 1.07"
kd_rss=$(cat "$tmp"/backend.[0-9]* | awk '$1 == "kdsecure" { print $4 }' | median)
socket_rss=$(cat "$tmp"/backend.[0-9]* | awk '$1 == "socket" { print $4 }' | median)
row "backend, 50 KB job: peak RSS" "$kd_rss" "$socket_rss" "KiB, socket alone" "<= 1.02"

# --- report -------------------------------------------------------------------------------
echo
echo "kdlinuxprint benchmarks: ratio = ours / yardstick (medians; lower is better)"
echo "cpu: the same for user + system time, steadier on a busy machine"
echo "min-max: the spread of the ratios that the median was taken of (pairs, rounds or runs)"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) CPUs"
echo
# A target holds the measured ratio (or, for "+N ms", the difference in milliseconds), and on
# the rows marked so the CPU-time ratio as well; a wall-time target that is not met names its
# CPU-time ratio, which load moves much less.
awk -F'\t' 'BEGIN {
        f = "%-48s %11s %11s  %-20s %9s %-13s %-9s %6s %-12s %s\n"
        printf f, "measure", "ours", "yardstick", "unit, yardstick", "ratio", "min-max", "target", "cpu", "min-max", "verdict"
    }
    {
        verdict = ""
        if ($6 != "-") {
            split($6, t, " ")
            limit = t[2] + 0
            shown = $5
            sub(/ ms$/, "", shown)
            if ($10 == "both") {
                if ($5 + 0 > limit)
                    verdict = "wall " $5 " is above " t[2]
                if ($7 + 0 > limit)
                    verdict = verdict (verdict == "" ? "" : ", ") "cpu " $7 " is above " t[2]
                verdict = verdict == "" ? "met" : "not met: " verdict
            } else if ($5 + 0 <= limit)
                verdict = "met"
            else {
                verdict = "not met: " shown " is above " t[2]
                if ($7 != "-" && $7 != $5)
                    verdict = verdict " (cpu ratio " $7 ")"
            }
        }
        printf f, $1, $2, $3, $4, $5, $8, $6, $7, $9, verdict
    }' "$rows"
echo

echo "== builders and decoder per call (Google Benchmark)"
"$root/$build/builders_bench" --benchmark_min_time=0.05

if [ -s "$tmp/hyperfine.log" ]; then
    echo
    echo "== hyperfine's warnings"
    grep -i warning "$tmp/hyperfine.log" | sed 's/^ *//' | sort | uniq -c
fi

if [ "$annotate" = 1 ]; then
    for who in filter minimal; do
        echo
        echo "== callgrind profile of the small job: $who (inclusive, top 30)"
        callgrind_annotate --inclusive=yes "$tmp/cg.$who.1" 2>/dev/null |
            grep -E '^ *[0-9,]+ +\(' | head -31
    done
fi
