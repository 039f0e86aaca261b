#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A remote board on loopback, beside its floors, in one run. marrowgate-modbus serves
# bench G's board; bench C holds it as a remote board in slot 0 and a local board in
# slot 1. Each round measures, in turn:
#   - DIO_ReadAll on the remote slot (benchmark_read_all_loop, mean ns a call);
#   - the floor: the same FC4 read of input registers 0-5 straight from libmodbus to the
#     same gateway over one kept connection (benchmark_modbus_read_levels_loop);
#   - DIO_ReadAll on the local slot.
# Then, with the panel built, rounds of its poll rate on an Xvfb display of its own, in
# turn: on a bench whose only board is the remote one (counted as the gateway's reads of
# G's board, one a poll), on a bench with a local board, and the bare 1 ms timerfd loop
# (benchmark_timer_rate bare) as the machine's floor.
# The summary gives medians of the rounds, the ratio remote/floor (goal: at most 1.2) and
# the panel's remote poll rate against the bare loop's (goal: within 2%).
#
#   benchmarks/remote_figures.sh [--seconds N] [--runs N] [--calls N] [BUILD_DIR]
#
# Defaults: 10 s for each poll rate, 5 rounds, 20000 calls a read figure, BUILD_DIR build.
# Prints the figures and never judges them: exits 0 whatever they are, 1 when something
# does not work (a server that does not start, a remote call that failed while measured).
set -euo pipefail
figures_name=remote_figures.sh
seconds=10
runs=5
calls=20000
own_option() {
    case "$1" in
    --calls) calls="$2" ;;
    *) return 1 ;;
    esac
}
# shellcheck source=benchmarks/figures-common.sh
source "$(dirname "$0")/figures-common.sh"
read_options "$@"
locate_build
bin="$build/bin"
gateway="$bin/marrowgate-modbus"
read_loop="$bin/benchmark_read_all_loop"
floor_loop="$bin/benchmark_modbus_read_levels_loop"
timer_rate="$bin/benchmark_timer_rate"
require_programs "is not built" "$gateway" "$read_loop" "$floor_loop" "$olvanectl"

work="$(mktemp -d)"
gateway_pid=""
xvfb_pid=""
panel_pid=""
cleanup() {
    stop "$panel_pid" "$gateway_pid" "$xvfb_pid"
    rm -rf "$work"
}
trap cleanup EXIT

bench_g="$work/bench.G"
bench_c="$work/bench.C"
ctl() { "$olvanectl" --bench "$@"; }
# Setting up: what olvanectl says it did is of no interest here.
quiet() { "$olvanectl" --bench "$@" >/dev/null; }

# Starts the gateway on bench G on a port of the kernel's choosing; sets gateway_pid and port.
start_gateway() {
    quiet "$bench_g" reset
    quiet "$bench_g" input 0 --port A0 0x5a
    "$gateway" --listen 127.0.0.1:0 --bench "$bench_g" 2>"$work/gateway.log" &
    gateway_pid=$!
    wait_for_port "the gateway" "$gateway_pid" "$work/gateway.log"
}

# The time of the latest failed call on the remote board in slot 0 of bench $1 ("null":
# none yet), and why it failed.
last_remote_failure() { ctl "$1" status --json | sed -n 's/.*"last_failure": *\([0-9a-z]*\).*/\1/p' | head -1; }
last_remote_failure_reason() { ctl "$1" status --json | sed -n 's/.*"last_failure_reason": *"\([^"]*\)".*/\1/p' | head -1; }

# measured BENCH FILE COMMAND...: appends the output of COMMAND to FILE from a run in which
# no call on the remote board of BENCH failed: a call that fails at once would make a fast
# figure of nothing. A busy machine may hold the gateway's answer past a call's bound now
# and then: such a run is made again, after a second for the board to be tried again, up
# to three times.
measured() {
    local bench="$1" file="$2" attempt before
    shift 2
    for attempt in 1 2 3; do
        before=$(last_remote_failure "$bench")
        if "$@" >"$work/attempt" && [ "$(last_remote_failure "$bench")" = "$before" ]; then
            cat "$work/attempt" >>"$file"
            return 0
        fi
        echo "  (a call on the remote board failed, the last for \"$(last_remote_failure_reason "$bench")\": run $attempt not counted, measured again)"
        sleep 1
    done
    echo "$figures_name: calls on the remote board failed in three runs of $*" >&2
    exit 1
}

start_gateway
quiet "$bench_c" reset
quiet "$bench_c" unplug 0
quiet "$bench_c" plug 0 --remote "127.0.0.1:$port/1"
quiet "$bench_c" plug 1

echo "Remote board on 127.0.0.1, $(machine_description)"
echo "$calls calls a read figure, $runs rounds; mean ns a call"
for run in $(seq "$runs"); do
    measured "$bench_c" "$work/remote" env OLVANE_BENCH="$bench_c" "$read_loop" "$calls" 0
    "$floor_loop" "$port" "$calls" >>"$work/floor"
    OLVANE_BENCH="$bench_c" "$read_loop" "$calls" 1 >>"$work/local"
    echo "  round $run, load $(cut -d' ' -f1 /proc/loadavg): remote $(tail -1 "$work/remote") ns, floor (libmodbus FC4) $(tail -1 "$work/floor") ns, local $(tail -1 "$work/local") ns"
done

panel_measured=""
if [ -x "$panel" ] && [ -x "$timer_rate" ]; then
    panel_measured=yes
    start_display
    export DBUS_SESSION_BUS_ADDRESS=disabled:
    # The panel binds to the only board of its bench: one with the remote board alone, and
    # one with a local board.
    bench_remote="$work/bench.remote"
    bench_local="$work/bench.local"
    quiet "$bench_remote" reset
    quiet "$bench_remote" unplug 0
    quiet "$bench_remote" plug 0 --remote "127.0.0.1:$port/1"
    quiet "$bench_local" reset

    # poll_rate PANEL_BENCH COUNTED_BENCH: runs the panel on PANEL_BENCH and prints the
    # reads of board 0 of COUNTED_BENCH a second, once.
    poll_rate() {
        OLVANE_BENCH="$1" "$panel" &
        panel_pid=$!
        for _ in $(seq 100); do
            ctl "$2" rate 0 --seconds 0.1 | grep -q ' 0.0 DIO_ReadAll' || break
        done
        ctl "$2" rate 0 --seconds "$seconds" | reads_per_second
        stop "$panel_pid"
        panel_pid=""
    }
    echo
    echo "panel: $panel; $runs rounds of $seconds s each, in turn: on the remote board, on a local one, the bare loop"
    for run in $(seq "$runs"); do
        measured "$bench_remote" "$work/poll.remote" poll_rate "$bench_remote" "$bench_g"
        poll_rate "$bench_local" "$bench_local" >>"$work/poll.local"
        "$timer_rate" bare "$seconds" | sed -n 's/^bare *\([0-9.]*\) ticks\/s.*/\1/p' >>"$work/poll.bare"
        echo "  round $run, load $(cut -d' ' -f1 /proc/loadavg): remote $(tail -1 "$work/poll.remote") reads/s, local $(tail -1 "$work/poll.local") reads/s, bare timerfd loop $(tail -1 "$work/poll.bare") ticks/s"
    done
else
    echo
    echo "panel: not built; its poll rate is not measured"
fi

echo
echo "Summary, medians of $runs rounds:"
remote=$(median <"$work/remote")
floor=$(median <"$work/floor")
local_read=$(median <"$work/local")
echo "  DIO_ReadAll on the remote slot: $remote ns; the bare libmodbus FC4 round trip: $floor ns; DIO_ReadAll on a local slot: $local_read ns"
awk -v r="$remote" -v f="$floor" 'BEGIN {
    ratio = r / f
    printf "  remote/floor: %.3f (at most 1.20: %s)\n", ratio, (ratio <= 1.2 ? "met" : "missed")
}'
echo "  round by round, remote/floor: $(paste -d' ' "$work/remote" "$work/floor" |
    awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), $1 / $2 }')"
if [ -n "$panel_measured" ]; then
    awk -v r="$(median <"$work/poll.remote")" -v l="$(median <"$work/poll.local")" \
        -v b="$(median <"$work/poll.bare")" 'BEGIN {
        printf "  panel poll rate: remote board %.1f reads/s, local board %.1f reads/s, bare timerfd loop %.1f ticks/s\n", r, l, b
        d = 100 * (r - b) / b
        printf "  panel on the remote board against the bare loop: %+.2f%% (within 2%%: %s)\n", d, (d >= -2 && d <= 2 ? "met" : "missed")
    }'
    # Round by round: the three of a round ran seconds apart, under much the same load.
    echo "  round by round, remote against the bare loop: $(paste -d' ' "$work/poll.remote" "$work/poll.bare" |
        awk '{ printf "%s%+.2f%%", (NR > 1 ? " " : ""), 100 * ($1 - $2) / $2 }')"
fi
