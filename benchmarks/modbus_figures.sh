#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Modbus gateway beside two other Modbus TCP servers, on loopback, one after another and
# in turn, in one run: marrowgate-modbus over a bench of its own; the floor, a bare libmodbus
# server over a static map (benchmark_modbus_floor_server); and a peer, pymodbus's own server
# (modbus_pymodbus_server.py). Each round starts each server afresh and measures:
#   - reads of the 48 discrete inputs (FC2) a second, with 1 client and with 16, each with a
#     connection of its own (benchmark_modbus_load), and the server's CPU meanwhile;
#   - the FC5 round trip, and for the gateway the time from sending an FC5 request to the
#     bench change log's timestamp of that level change on port A0, taken from `olvanectl
#     record` (benchmark_modbus_fc5_latency says how the two clocks are matched).
# Then a summary: the median of the rounds for each rate, percentiles over every FC5 sample,
# and the gateway against its goals: with 1 client at least 0.9 times the floor's rate, with
# 16 clients at least the floor's 1-client rate.
#
#   benchmarks/modbus_figures.sh [--seconds N] [--runs N] [--toggles N] [--servers LIST] [BUILD_DIR]
#
# Defaults: 3 s for each rate, 3 rounds, 500 FC5 requests a round, every server
# ("gateway floor pymodbus"), BUILD_DIR build. Prints the figures and never judges them: it
# exits 0 whatever they are, and 1 only when something does not work (a server that does
# not start, a failed request, a change missing from the log).
set -euo pipefail
figures_name=modbus_figures.sh
seconds=3
runs=3
toggles=500
servers="gateway floor pymodbus"
own_option() {
    case "$1" in
    --toggles) toggles="$2" ;;
    --servers) servers="$2" ;;
    *) return 1 ;;
    esac
}
# shellcheck source=benchmarks/figures-common.sh
source "$(dirname "$0")/figures-common.sh"
read_options "$@"
locate_build
bin="$build/bin"
gateway="$bin/marrowgate-modbus"
load="$bin/benchmark_modbus_load"
fc5="$bin/benchmark_modbus_fc5_latency"
floor_server="$bin/benchmark_modbus_floor_server"
require_programs "is not built" "$load" "$fc5" "$olvanectl"
for server in $servers; do
    case "$server" in
    gateway) require_programs "is not built" "$gateway" ;;
    floor) require_programs "is not built" "$floor_server" ;;
    pymodbus)
        # Debian's python3-pymodbus is installed for Debian's Python; a Python of one's own
        # first on PATH may lack it.
        for python in /usr/bin/python3 python3 ""; do
            [ -n "$python" ] && "$python" -c 'import pymodbus.server' 2>/dev/null && break
        done
        [ -n "$python" ] ||
            { echo "$figures_name: no Python imports pymodbus.server (python3-pymodbus, python3-serial-asyncio)" >&2; exit 2; } ;;
    *) echo "$figures_name: no server called $server (gateway, floor, pymodbus)" >&2; exit 2 ;;
    esac
done

work=$(mktemp -d)
server_pid=""
record_pid=""
cleanup() {
    stop "$record_pid" "$server_pid"
    rm -rf "$work"
}
trap cleanup EXIT

# A stray server ends by itself after this long, whatever happens to this script.
server_lifetime=600

# start_server NAME [BENCH]: starts it on a port of the kernel's choosing and waits for its
# "listening on 127.0.0.1:PORT" line; sets server_pid and port.
start_server() {
    local log="$work/$1.log"
    : >"$log"
    case "$1" in
    gateway) "$gateway" --listen 127.0.0.1:0 --bench "$2" 2>"$log" & ;;
    floor) "$floor_server" "$server_lifetime" 2>"$log" & ;;
    pymodbus) "$python" "$root/benchmarks/modbus_pymodbus_server.py" "$server_lifetime" 2>"$log" & ;;
    esac
    server_pid=$!
    wait_for_port "$1" "$server_pid" "$log"
}

# Nanoseconds that a process has spent on a processor.
cpu_ns() { cut -d' ' -f1 "/proc/$1/schedstat"; }

# measure_rate NAME CLIENTS: one run of the load client; prints its line with the server's
# CPU, in all and for each read, and keeps the rate and the CPU a read for the summary.
measure_rate() {
    local before after line reads per_read
    before=$(cpu_ns "$server_pid")
    line=$("$load" "$port" "$2" "$seconds")
    after=$(cpu_ns "$server_pid")
    reads=$(echo "$line" | sed -n 's/.*: \([0-9]*\) reads in .*/\1/p')
    per_read=$(awk -v b="$before" -v a="$after" -v n="$reads" 'BEGIN { printf "%.1f", (a - b) / n / 1000 }')
    echo "  $1, $line, server's CPU $(percent "$before" "$after")% of one core, $per_read us a read"
    echo "$line" | sed -n 's/.*: \([0-9.]*\) reads\/s.*/\1/p' >>"$work/rate.$1.$2"
    echo "$per_read" >>"$work/cpu.$1.$2"
}

# Starts `olvanectl record 0` on the bench and returns once it shows changes: it flips input
# line B1.0 (an input port, which nothing measured uses) until its change appears.
start_recording() {
    local bench="$1" level=low
    "$olvanectl" --bench "$bench" record 0 >"$work/record" &
    record_pid=$!
    for _ in $(seq 100); do
        "$olvanectl" --bench "$bench" input 0 B1.0 "$level"
        sleep 0.02
        grep -q ' B1\.0 ' "$work/record" && return 0
        if [ "$level" = low ]; then level=high; else level=low; fi
    done
    echo "$figures_name: olvanectl record shows no change" >&2
    exit 1
}

measure_server() {
    local name="$1" bench="$work/bench.$2"
    start_server "$name" "$bench"
    measure_rate "$name" 1
    measure_rate "$name" 16
    if [ "$name" = gateway ]; then
        start_recording "$bench"
        OLVANE_BENCH="$bench" "$fc5" "$port" "$toggles" --samples "$work/fc5.$name" \
            --record "$work/record" | sed 's/^/  gateway, /'
        stop "$record_pid"
        record_pid=""
    else
        "$fc5" "$port" "$toggles" --samples "$work/fc5.$name" | sed "s/^/  $name, /"
    fi
    stop "$server_pid"
    server_pid=""
}

echo "Modbus TCP on 127.0.0.1, $(machine_description)"
echo "$seconds s a rate, $runs rounds, $toggles FC5 requests a round; servers: $servers"
for run in $(seq "$runs"); do
    echo "round $run, load average $(cut -d' ' -f1-3 /proc/loadavg):"
    for server in $servers; do
        measure_server "$server" "$run"
    done
done

# The median rate of a server with a number of clients, or nothing if it was not measured.
rate() { if [ -s "$work/rate.$1.$2" ]; then median <"$work/rate.$1.$2"; fi; }
cpu_per_read() { if [ -s "$work/cpu.$1.$2" ]; then median <"$work/cpu.$1.$2"; fi; }

# fc5_percentiles NAME KIND: "p50 X us, p99 Y us" over every sample of that kind.
fc5_percentiles() {
    sed -n "s/^$2 //p" "$work/fc5.$1" | sort -g | awk '
        { v[NR] = $1 }
        function rank(p) { r = int((NR * p + 99) / 100); return v[r < 1 ? 1 : r] / 1000 }
        END { printf "p50 %.1f us, p99 %.1f us (%d requests)", rank(50), rank(99), NR }'
}

echo
echo "Summary: reads of the 48 discrete inputs a second, with 1 and 16 clients, and the server's"
echo "CPU time a read with 16 clients, median of $runs rounds of $seconds s; FC5 over every request"
printf '  %-9s %12s %12s %12s   %s\n' server "1 client" "16 clients" "CPU a read" "FC5 round trip"
for server in $servers; do
    printf '  %-9s %12s %12s %9s us   %s\n' "$server" "$(rate "$server" 1)" "$(rate "$server" 16)" \
        "$(cpu_per_read "$server" 16)" "$(fc5_percentiles "$server" round_trip)"
done
measured() { case " $servers " in *" $1 "*) return 0 ;; *) return 1 ;; esac; }
if measured gateway; then
    echo "  gateway, FC5 request to the change log's timestamp: $(fc5_percentiles gateway to_change)"
fi
if measured gateway && measured floor; then
    awk -v g1="$(rate gateway 1)" -v g16="$(rate gateway 16)" -v f1="$(rate floor 1)" 'BEGIN {
        one = g1 / f1
        sixteen = g16 / f1
        printf "Goals, from the medians:\n"
        printf "  gateway/floor with 1 client: %.2f (at least 0.90: %s)\n", one, (one >= 0.9 ? "met" : "missed")
        printf "  gateway with 16 clients/floor with 1 client: %.2f (at least 1.00: %s)\n", sixteen, (sixteen >= 1 ? "met" : "missed")
    }'
    # The same ratios round by round: the two servers of a round ran seconds apart, under much
    # the same load, so these show how far the load alone moves the figure.
    echo "  round by round, gateway/floor with 1 client: $(paste -d' ' "$work/rate.gateway.1" "$work/rate.floor.1" |
        awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 / $2 }'), with 16 clients/floor with 1 client: $(
        paste -d' ' "$work/rate.gateway.16" "$work/rate.floor.1" | awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), $1 / $2 }')"
fi
