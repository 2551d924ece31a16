#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The desktop agent at office scale: N of its watches (bench/agent_load.cpp) against one private
# print server with Debian's stock cupsd.conf, for N = 10, 100 and 1000 (KD_AGENT_LOAD_SIZES),
# desktops that relay through a scheduler of their own and desktops that use the server
# directly (KD_AGENT_LOAD_MODES). One line per row: the server cupsd's CPU time and requests per minute over
# KD_AGENT_LOAD_IDLE seconds (default 60) while nobody prints, and the time from the hold of
# KD_AGENT_LOAD_JOBS jobs (default 5) of the N-th user to its watch's report; for direct
# desktops also the N-th watch's own CPU, with KD_AGENT_LOAD_NOISE unrelated loopback
# connections open (default 0). About two minutes per row. Needs root and a build tree (default build; KD_BENCH_BUILD_DIR).
#
#   bench/agent_load.sh
set -eu
cd "$(dirname "$0")/.."
build=${KD_BENCH_BUILD_DIR:-build}
sizes=${KD_AGENT_LOAD_SIZES:-10 100 1000}
modes=${KD_AGENT_LOAD_MODES:-relayed direct}
idle=${KD_AGENT_LOAD_IDLE:-60}
jobs=${KD_AGENT_LOAD_JOBS:-5}
noise=${KD_AGENT_LOAD_NOISE:-0}
cmake --build "$build" -j2 --target agent_load >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
for mode in $modes; do
    for n in $sizes; do
        timeout 900 "$build/agent_load" "$mode" "$n" "$idle" "$jobs" "$noise" || status=1
    done
done
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
