#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# How often `marrowgate-dio monitor` reads, and the largest gap between two reads, on a
# bench of its own (a temporary OLVANE_BENCH file), each run next to the machine's floor
# for a 1 kHz wake-up (`benchmark_timer_rate bare`: a bare loop blocked on a periodic timerfd) run
# at the same time, with the load average before it.
#
#   benchmarks/dio_monitor_figures.sh [--seconds N] [--runs N] [BUILD_DIR]
#
# Defaults: 10 s, 3 runs, BUILD_DIR build. Prints the figures; never judges them.
set -euo pipefail

seconds=10
runs=3
build=""
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --runs) runs="$2"; shift 2 ;;
    *) build="$1"; shift ;;
    esac
done
root="$(cd "$(dirname "$0")/.." && pwd)"
bin="${build:-$root/build}/bin"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export OLVANE_BENCH="$work/bench"
"$bin/olvanectl" status >/dev/null

for run in $(seq "$runs"); do
    echo "run $run, load average $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores:"
    "$bin/benchmark_timer_rate" bare "$seconds" >"$work/floor" &
    floor=$!
    # The monitor prints its summary on standard error; no line changes on a quiet board.
    "$bin/marrowgate-dio" monitor -d 0 --for "$seconds" >/dev/null
    wait "$floor"
    echo "floor: $(cat "$work/floor")"
done
