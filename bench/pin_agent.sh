#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# What kdpinagent costs: the time from a job's hold to its window (median and maximum over
# KD_PIN_AGENT_LATENCY_RUNS jobs, default 20, for a job of the computer's own scheduler, one
# relayed to a print server, and one relayed by a queue that does not wait for the server's
# job), the same for the first job after the computer's scheduler was away
# KD_PIN_AGENT_AWAY_SECONDS (default 90), and the CPU time and wake-ups of an idle agent and
# the CPU time of its scheduler over KD_PIN_AGENT_IDLE_SECONDS (default 120). It runs the measuring cases of the end-to-end tests
# (private schedulers, Xvfb, the agent as the user daemon), so it needs root and what
# scripts/deps.sh installs, and a build tree with the agent (default build; KD_BENCH_BUILD_DIR).
#
#   bench/pin_agent.sh
#
# The times are taken by two threads that look every 20 to 100 ms (the job's state, the
# agent's windows through xdotool), so each figure is good to about 0.1 s. The wake-ups are
# the times the agent's threads were put on a CPU (/proc/PID/task/*/schedstat).
set -eu
cd "$(dirname "$0")/.."
build=${KD_BENCH_BUILD_DIR:-build}
runs=${KD_PIN_AGENT_LATENCY_RUNS:-20}
idle=${KD_PIN_AGENT_IDLE_SECONDS:-120}
away=${KD_PIN_AGENT_AWAY_SECONDS:-90}
cmake --build "$build" -j2 --target kde2etests >/dev/null
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
for route in local relayed relayed-nowait; do
    KD_PIN_AGENT_LATENCY_RUNS=$runs KD_PIN_AGENT_LATENCY_ROUTE=$route \
        "$build/kde2etests" --gtest_also_run_disabled_tests \
        --gtest_filter=PinAgentDesktop.DISABLED_HoldToWindowTime |
        grep -E '^hold-to-window|FAILED|Failure' || true
done
KD_PIN_AGENT_AWAY_SECONDS=$away "$build/kde2etests" --gtest_also_run_disabled_tests \
    --gtest_filter=PinAgentDesktop.DISABLED_FirstJobAfterTheSchedulerWasAway |
    grep -E '^scheduler away|FAILED|Failure' || true
KD_PIN_AGENT_IDLE_SECONDS=$idle "$build/kde2etests" --gtest_also_run_disabled_tests \
    --gtest_filter=PinAgentDesktop.DISABLED_IdleCost |
    grep -E '^idle agent|^  thread|FAILED|Failure' || true
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
