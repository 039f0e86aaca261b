#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What a screen reader costs the panel: the poll rate and the panel's CPU while olvanectl
# changes all 48 inputs 100 times a second (pattern random), in three set-ups:
#   off       the panel with Qt's accessibility off (no screen reader has asked for it);
#   bridge    the panel with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1: Qt's AT-SPI bridge is
#             active and every change is announced to it, but nobody listens;
#   listener  the same with benchmarks/atspi_listener.py registered for every state change and
#             property change, as a screen reader is, taking each event off the bus.
# Each on an Xvfb display, a session bus and an accessibility bus of its own, and a bench
# of its own (a temporary OLVANE_BENCH file). While each is measured, a bare loop blocked in
# read() on a 1 ms timerfd (benchmark_timer_rate bare) runs alongside: the machine's floor for any
# 1 kHz wake-up at that moment. CPU is the time on a processor from
# /proc/PID/task/*/schedstat, over all threads, as a share of one core.
#
#   benchmarks/accessibility_figures.sh [--seconds N] [--runs N] [--pattern-rate HZ]
#                                  [--panel PROGRAM] [BUILD_DIR]
#
# Defaults: 10 s, 3 runs (each runs the three set-ups in turn), the inputs changing 100
# times a second, BUILD_DIR build, the panel built there. --panel measures another build
# of the panel with this build's tools. Prints the
# figures; never judges them.
set -euo pipefail
# shellcheck source=benchmarks/figures-common.sh
source "$(dirname "$0")/figures-common.sh"
figures_name=accessibility_figures

seconds=10
runs=3
pattern_rate=100
own_option() {
    case "$1" in
    --pattern-rate) pattern_rate="$2" ;;
    *) return 1 ;;
    esac
}
read_options "$@"
locate_build
benchmark_timer_rate="$build/bin/benchmark_timer_rate"
listener_script="$root/benchmarks/atspi_listener.py"
# pyatspi is Debian's (python3-pyatspi), for Debian's own Python.
python=/usr/bin/python3
require_programs "is not there" "$panel" "$olvanectl" "$benchmark_timer_rate" "$python" /usr/libexec/at-spi-bus-launcher

work="$(mktemp -d)"
xvfb_pid=""
bus_daemon_pid=""
launcher_pid=""
panel_pid=""
pattern_pid=""
listener_pid=""
cleanup() {
    stop "$pattern_pid" "$listener_pid" "$panel_pid" "$launcher_pid"
    # The session bus daemon is not a child of this shell (dbus-launch detaches it).
    if [ -n "$bus_daemon_pid" ]; then
        kill "$bus_daemon_pid" 2>/dev/null || true
    fi
    stop "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

export OLVANE_BENCH="$work/bench"
"$olvanectl" reset >/dev/null

start_display
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON

eval "$(dbus-launch --sh-syntax)"
bus_daemon_pid="$DBUS_SESSION_BUS_PID"
/usr/libexec/at-spi-bus-launcher --launch-immediately &
launcher_pid=$!

# The accessibility bus and the registry that it started, whose work grows with the events.
bus_pids() { ps -o pid= --ppid "$launcher_pid" | tr -d ' ' | tr '\n' ' '; }

echo "panel: $panel"
echo "machine: $(machine_description)"

measure() {
    local setup="$1" before after bus before_bus after_bus before_listener after_listener
    local rate floor floor_rate panel_cpu line
    listener_pid=""
    if [ "$setup" = listener ]; then
        "$python" "$listener_script" >"$work/heard" 2>"$work/listener.log" &
        listener_pid=$!
        for _ in $(seq 100); do
            grep -q listening "$work/heard" && break
            sleep 0.1
        done
        grep -q listening "$work/heard" || { echo "accessibility_figures: the listener did not start" >&2; exit 1; }
    fi
    if [ "$setup" = off ]; then
        "$panel" &
    else
        QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$panel" &
    fi
    panel_pid=$!
    wait_for_reads
    "$olvanectl" pattern 0 random --rate "$pattern_rate" --for $((seconds + 3)) >/dev/null &
    pattern_pid=$!
    sleep 1

    bus="$(bus_pids)"
    "$benchmark_timer_rate" bare "$seconds" >"$work/floor" &
    local floor_pid=$!
    "$olvanectl" rate 0 --seconds "$seconds" >"$work/rate" &
    local rate_pid=$!
    before=$(threads_cpu_ns "$panel_pid")
    # shellcheck disable=SC2086 # one pid a word
    before_bus=$(threads_cpu_ns $bus)
    before_listener=$(threads_cpu_ns $listener_pid)
    sleep "$seconds"
    after=$(threads_cpu_ns "$panel_pid")
    # shellcheck disable=SC2086
    after_bus=$(threads_cpu_ns $bus)
    after_listener=$(threads_cpu_ns $listener_pid)
    wait "$floor_pid" "$rate_pid"

    rate=$(reads_per_second <"$work/rate")
    floor=$(sed -n 's/.*CPU \([0-9.]*\)%.*/\1/p' "$work/floor")
    floor_rate=$(awk '{ print $2 }' "$work/floor")
    panel_cpu=$(percent "$before" "$after")
    line="$setup: poll $rate reads/s (floor $floor_rate ticks/s), panel CPU $panel_cpu% (floor $floor%, $(awk -v p="$panel_cpu" -v f="$floor" 'BEGIN { printf "%.2f", p / f }') x floor)"
    line="$line, accessibility bus $(percent "$before_bus" "$after_bus")%"

    stop "$pattern_pid" "$panel_pid"
    pattern_pid=""
    panel_pid=""
    if [ -n "$listener_pid" ]; then
        line="$line, listener $(percent "$before_listener" "$after_listener")%"
        stop "$listener_pid"
        listener_pid=""
        line="$line; heard over the whole run: $(grep -v listening "$work/heard" | tr '\n' ',' | sed 's/,$//')"
    fi
    echo "  $line; read gaps $(sed -n 's/^gaps between reads[^:]*: //p' "$work/rate")"
    echo "$rate $panel_cpu $floor $floor_rate" >>"$work/figures.$setup"
}

for run in $(seq "$runs"); do
    echo "run $run of $runs, $seconds s each, all 48 inputs changing $pattern_rate times a second (load $(cut -d' ' -f1-3 /proc/loadavg)):"
    for setup in off bridge listener; do
        measure "$setup"
    done
done
echo "medians of $runs runs:"
for setup in off bridge listener; do
    echo "  $setup: poll $(cut -d' ' -f1 "$work/figures.$setup" | median) reads/s, panel CPU $(cut -d' ' -f2 "$work/figures.$setup" | median)%; floor $(cut -d' ' -f4 "$work/figures.$setup" | median) ticks/s, $(cut -d' ' -f3 "$work/figures.$setup" | median)%"
done
