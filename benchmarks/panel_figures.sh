#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-program figures of the panel on an Xvfb display of its own, against a simulated
# bench of its own (a temporary OLVANE_BENCH file; the user's bench is not touched):
#   - start-up, exec to the first painted frame (benchmark_first_frame_probe), median of RUNS;
#   - poll rate and read gaps as the bench counts DIO_ReadAll (olvanectl rate), median of
#     RUNS runs of SECONDS each;
#   - the panel's CPU, from /proc/PID/schedstat (time on a processor), quiet and while
#     olvanectl changes all 48 inputs 100 times a second;
#   - the panel's resident memory (VmRSS).
#
#   benchmarks/panel_figures.sh [--seconds N] [--runs N] [--panel PROGRAM] [BUILD_DIR]
#
# Defaults: 10 s, 5 runs, BUILD_DIR build, the panel built there. --panel measures another
# build of the panel (an older one, say) with this build's tools.
#
# Prints the figures; never judges them.
set -euo pipefail
# shellcheck source=benchmarks/figures-common.sh
source "$(dirname "$0")/figures-common.sh"
figures_name=panel_figures

seconds=10
runs=5
read_options "$@"
locate_build
probe="$build/bin/benchmark_first_frame_probe"
require_programs "is not built" "$panel" "$olvanectl" "$probe"

work="$(mktemp -d)"
xvfb_pid=""
panel_pid=""
pattern_pid=""
cleanup() {
    stop "$pattern_pid" "$panel_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

export OLVANE_BENCH="$work/bench"
"$olvanectl" status >/dev/null

start_display
# No session bus: without an address, Qt's D-Bus library would start one of its own that
# outlives the run.
export DBUS_SESSION_BUS_ADDRESS=disabled:

# The panel's time on a processor so far, in nanoseconds.
cpu_ns() { awk '{ print $1 }' "/proc/$1/schedstat"; }
cpu_percent_over() {
    local pid="$1" before after
    before=$(cpu_ns "$pid")
    sleep "$seconds"
    after=$(cpu_ns "$pid")
    percent "$before" "$after"
}

echo "panel: $panel"
echo "machine: $(machine_description), load $(cut -d' ' -f1-3 /proc/loadavg)"

# Start-up: the image list's tile Image1 lies at (48, 464) in the window.
: >"$work/startup"
for _ in $(seq "$runs"); do
    "$probe" "Marrowgate Sample" 48 464 "$panel" >>"$work/startup"
done
echo "start-up, exec to first painted frame: median $(median <"$work/startup") ms of $runs ($(tr '\n' ' ' <"$work/startup")ms)"

"$panel" &
panel_pid=$!
wait_for_reads

: >"$work/rates"
for run in $(seq "$runs"); do
    report="$("$olvanectl" rate 0 --seconds "$seconds")"
    echo "$report" | reads_per_second >>"$work/rates"
    echo "  quiet run $run: $(echo "$report" | tr '\n' ';' | sed 's/;$//')"
done
echo "poll rate, quiet: median $(median <"$work/rates") reads/s of $runs runs of $seconds s"

echo "CPU, quiet: $(cpu_percent_over "$panel_pid")% of one core over $seconds s"

"$olvanectl" pattern 0 random --rate 100 --for $((seconds + 2)) >/dev/null &
pattern_pid=$!
sleep 0.5
echo "CPU, all 48 inputs changing 100 times a second: $(cpu_percent_over "$panel_pid")% of one core over $seconds s"
wait "$pattern_pid" 2>/dev/null || true
pattern_pid=""

echo "resident memory: $(awk '/^VmRSS/ { printf "%.1f MB\n", $2 / 1024 }' "/proc/$panel_pid/status") (VmRSS; VmHWM $(awk '/^VmHWM/ { printf "%.1f MB", $2 / 1024 }' "/proc/$panel_pid/status"))"
