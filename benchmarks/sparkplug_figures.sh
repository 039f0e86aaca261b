#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# marrowgate-sparkplug on a mosquitto broker of this script's own (loopback, a free port, a
# configuration in the temporary directory), beside its floors, in one run. Each round
# measures, in turn:
#   - latency: from a level change on the bench (the change log's time, CLOCK_MONOTONIC) to
#     the moment a subscriber on the broker has the DDATA that carries it, for the node over
#     a bench with one board; then the floor, a bare libmosquitto client that publishes a
#     payload of the same size at once after each change, measured the same way
#     (benchmark_sparkplug_latency says how), and the node's figure in two parts: the wait
#     from the change to its read of the board (the bench's ring of read times), and from that
#     read to the subscriber, its own path, which is the floor's counterpart;
#   - idle: the node's CPU with 8 quiet boards, once it has published their births, beside a
#     bare loop on a 1 ms timerfd (benchmark_timerfd_loop) run at the same time;
#   - scale: for each count of nodes, that many nodes of 8 boards each, a bench each, with
#     `olvanectl pattern 0 counter --rate 1000` on every node's board 0 and its other boards
#     quiet: the messages a second at a subscriber of everything (benchmark_sparkplug_listener)
#     and as the broker counts them ($SYS), every node's Node Info/Coalesced at the end, and
#     the CPU of the nodes and of the broker. With one node, the node's CPU above its idle
#     figure, for each DDATA published, is the cost of a published change.
# CPU is time on a processor summed over every thread of a process (/proc/PID/task/*/schedstat:
# the node's libmosquitto thread counts), as a share of one core.
# Then a summary: latency percentiles over every sample of the rounds, the other figures as
# medians of the rounds, and the goals: the node's p50 and p99 within the floor's plus one
# poll period (1 ms), and its idle CPU at most 1.3 times the bare loop's.
#
#   benchmarks/sparkplug_figures.sh [--seconds N] [--runs N] [--changes N] [--nodes LIST]
#                                   [--node PROGRAM] [BUILD_DIR]
#
# Defaults: 10 s for the idle and each scale figure, 3 rounds, 1000 changes a latency figure
# a round, nodes "1 8 64", the node built in BUILD_DIR (default build). Prints the figures and
# never judges them: it exits 0 whatever they are, and 1 only when something does not work
# (a broker or node that does not start, a change whose message never comes, births missing).
set -euo pipefail
figures_name=sparkplug_figures.sh
seconds=10
runs=3
changes=1000
node_counts="1 8 64"
node_program=""
own_option() {
    case "$1" in
    --changes) changes="$2" ;;
    --nodes) node_counts="$2" ;;
    --node) node_program="$2" ;;
    *) return 1 ;;
    esac
}
# shellcheck source=benchmarks/figures-common.sh
source "$(dirname "$0")/figures-common.sh"
read_options "$@"
locate_build
bin="$build/bin"
node_program="${node_program:-$bin/marrowgate-sparkplug}"
latency="$bin/benchmark_sparkplug_latency"
listener="$bin/benchmark_sparkplug_listener"
timer_loop="$bin/benchmark_timerfd_loop"
require_programs "is not built" "$node_program" "$latency" "$listener" "$timer_loop" "$olvanectl"
mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
require_programs "is not installed (Debian's mosquitto)" "$mosquitto"

work=$(mktemp -d)
broker_pid=""
node_pids=()
helper_pids=()
cleanup() {
    stop "${helper_pids[@]}" "${node_pids[@]}" "$broker_pid"
    rm -rf "$work"
}
trap cleanup EXIT
# Each node keeps its bdSeq in a state directory: the run's own.
export XDG_STATE_HOME="$work/state"
group=bench
boards=8

# A TCP port of the loopback that nothing listens on now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Starts mosquitto with a configuration of its own on a free loopback port: anonymous
# clients (every client here is the run's own), no persistence, nothing queued dropped for
# a slow subscriber (max_queued_messages 0, as the tests' scale run has it), and its $SYS
# counters every second. Sets broker_pid and port once it answers.
start_broker() {
    local attempt
    for attempt in 1 2 3; do
        port=$(free_port)
        {
            echo "listener $port 127.0.0.1"
            echo "allow_anonymous true"
            echo "persistence false"
            echo "max_queued_messages 0"
            echo "sys_interval 1"
            echo "log_dest stderr"
            echo "log_type error"
            echo "log_type warning"
            # As root, mosquitto would drop to the user mosquitto, who cannot read this
            # directory.
            [ "$(id -u)" -ne 0 ] || echo "user root"
        } >"$work/mosquitto.conf"
        "$mosquitto" -c "$work/mosquitto.conf" 2>"$work/mosquitto.log" &
        broker_pid=$!
        for _ in $(seq 100); do
            if mosquitto_pub -h 127.0.0.1 -p "$port" -t probe -m x 2>/dev/null; then
                return 0
            fi
            kill -0 "$broker_pid" 2>/dev/null || break
            sleep 0.05
        done
        # Another process may have taken the port meanwhile: another one, then.
        stop "$broker_pid"
        echo "  (mosquitto did not start on port $port, attempt $attempt)" >&2
    done
    echo "$figures_name: mosquitto did not start:" >&2
    cat "$work/mosquitto.log" >&2
    exit 1
}

# new_bench PATH BOARDS: a bench of its own with that many boards, at indexes 0 on.
new_bench() {
    local index
    "$olvanectl" --bench "$1" reset >/dev/null
    for index in $(seq 1 $(($2 - 1))); do
        "$olvanectl" --bench "$1" plug "$index" >/dev/null
    done
}

# start_node NAME BENCH: adds the node's process id to node_pids.
start_node() {
    "$node_program" --broker "mqtt://127.0.0.1:$port" --group "$group" --node "$1" \
        --bench "$2" --period 0.001 2>"$work/node.$1.log" &
    node_pids+=("$!")
}

stop_nodes() {
    local pid
    for pid in "${node_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${node_pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    node_pids=()
}

# window_cpu_ns "PID..." "PID...": prints the nanoseconds that each group of processes
# spends on a processor over the next $seconds, over all their threads, on one line.
window_cpu_ns() {
    local group before=() index=0 spent=()
    for group in "$@"; do
        # shellcheck disable=SC2086 # a group is a list of process ids
        before+=("$(threads_cpu_ns $group)")
    done
    sleep "$seconds"
    for group in "$@"; do
        # shellcheck disable=SC2086
        spent+=($(($(threads_cpu_ns $group) - before[index])))
        index=$((index + 1))
    done
    echo "${spent[*]}"
}

# What the nodes said on standard error, on standard error, for a run that failed.
show_node_logs() {
    local log
    for log in "$work"/node.*.log; do
        if [ -s "$log" ]; then
            echo "$log:" >&2
            cat "$log" >&2
        fi
    done
}

# wait_for_line LINE WHAT: returns once the listener has printed LINE (35 s at most), or
# exits 1 saying that WHAT did not happen, with the listener's and the nodes' messages.
wait_for_line() {
    for _ in $(seq 700); do
        grep -qx "$1" "$work/listener.out" && return 0
        kill -0 "$listener_pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$figures_name: $2:" >&2
    cat "$work/listener.log" >&2
    show_node_logs
    exit 1
}

# start_listener NODES: the listener for one figure, subscribed before any node starts; its
# window lasts $seconds, from 1 s after it has seen every node's births (wait_for_births).
start_listener() {
    "$listener" "$port" "$1" "$boards" "$seconds" >"$work/listener.out" 2>"$work/listener.log" &
    listener_pid=$!
    helper_pids+=("$listener_pid")
    wait_for_line subscribed "the listener did not subscribe"
}

wait_for_births() { wait_for_line ready "the nodes' births did not all arrive"; }

wait_for_listener() {
    wait "$listener_pid" || { cat "$work/listener.log" >&2; exit 1; }
}

# share NANOSECONDS: that time as a share of one core over the window, in percent.
share() { awk -v ns="$1" -v s="$seconds" 'BEGIN { printf "%.2f\n", ns / (s * 1e7) }'; }

measure_latency() {
    local bench="$work/bench.latency.$1"
    new_bench "$bench" 1
    start_node latency-node "$bench"
    OLVANE_BENCH="$bench" "$latency" "$port" "$changes" "spBv1.0/$group/DDATA/latency-node/board0" \
        --samples "$work/latency.node" >"$work/latency.out" || { show_node_logs; exit 1; }
    sed 's/^/  node, /' "$work/latency.out"
    stop_nodes
    bench="$work/bench.floor.$1"
    new_bench "$bench" 1
    OLVANE_BENCH="$bench" "$latency" "$port" "$changes" "spBv1.0/$group/DDATA/latency-flor/board0" \
        --floor --samples "$work/latency.floor" | sed 's/^/  floor, /'
}

# The node with 8 quiet boards, connected, beside the bare loop over the same window.
measure_idle() {
    local bench="$work/bench.idle.$1" loop_pid node_ns loop_ns
    new_bench "$bench" "$boards"
    start_listener 1
    start_node idle "$bench"
    wait_for_births
    "$timer_loop" $((seconds + 5)) &
    loop_pid=$!
    helper_pids+=("$loop_pid")
    sleep 1 # the listener's lead into its window
    read -r node_ns loop_ns < <(window_cpu_ns "${node_pids[*]}" "$loop_pid")
    stop "$loop_pid"
    wait_for_listener
    stop_nodes
    local node_share loop_share
    node_share=$(share "$node_ns")
    loop_share=$(share "$loop_ns")
    echo "$node_share" >>"$work/idle.node"
    echo "$loop_share" >>"$work/idle.loop"
    echo "  idle, 8 quiet boards: node $node_share% of one core, the bare 1 ms timerfd loop $loop_share%"
}

# measure_scale NODES ROUND: that many nodes of 8 boards, a 1 kHz pattern on each one's board 0.
measure_scale() {
    local count="$1" index name bench pattern_pids=() rate_pids=() nodes_ns broker_ns reads
    start_listener "$count"
    for index in $(seq 0 $((count - 1))); do
        name=$(printf 'node%02d' "$index")
        bench="$work/bench.scale.$2.$count.$index"
        new_bench "$bench" "$boards"
        start_node "$name" "$bench"
    done
    wait_for_births
    for index in $(seq 0 $((count - 1))); do
        # It runs on past the window, into the listener's last 1.5 s for the final NDATA.
        "$olvanectl" --bench "$work/bench.scale.$2.$count.$index" pattern 0 counter --rate 1000 \
            --for $((seconds + 3)) >/dev/null &
        pattern_pids+=("$!")
    done
    helper_pids+=("${pattern_pids[@]}")
    sleep 1 # the listener's lead into its window
    # How often each node reads its board 0 meanwhile: a node publishes at most one DDATA a
    # board a read.
    for index in $(seq 0 $((count - 1))); do
        "$olvanectl" --bench "$work/bench.scale.$2.$count.$index" rate 0 --seconds "$seconds" \
            >"$work/rate.$index" &
        rate_pids+=("$!")
    done
    read -r nodes_ns broker_ns < <(window_cpu_ns "${node_pids[*]}" "$broker_pid")
    wait "${rate_pids[@]}"
    wait_for_listener
    stop "${pattern_pids[@]}"
    stop_nodes
    local rate ddata coalesced
    rate=$(sed -n 's/^subscriber: .* s, \([0-9]*\) a second.*/\1/p' "$work/listener.out")
    ddata=$(sed -n 's/^subscriber: .*(\([0-9]*\) DDATA)$/\1/p' "$work/listener.out")
    coalesced=$(sed -n 's/^coalesced: \([0-9]*\) in all.*/\1/p' "$work/listener.out")
    echo "  $count nodes: $(sed -n 's/^subscriber: //p' "$work/listener.out")"
    echo "    $(grep '^broker: ' "$work/listener.out")"
    echo "    $(grep '^coalesced: ' "$work/listener.out")"
    cat "$work"/rate.* | reads_per_second | sort -g >"$work/reads"
    rm -f "$work"/rate.*
    reads=$(median <"$work/reads")
    echo "    reads of board 0 a second, by node: lowest $(head -1 "$work/reads"), median $reads, highest $(tail -1 "$work/reads")"
    echo "    CPU: the nodes $(share "$nodes_ns")% of one core ($(share $((nodes_ns / count)))% each), the broker $(share "$broker_ns")%"
    echo "$rate" >>"$work/scale.rate.$count"
    echo "$reads" >>"$work/scale.reads.$count"
    echo "$coalesced" >>"$work/scale.coalesced.$count"
    share "$nodes_ns" >>"$work/scale.nodes.$count"
    share "$broker_ns" >>"$work/scale.broker.$count"
    sed -n 's/^broker: \([0-9]*\) PUBLISH received and \([0-9]*\) sent.*/\1 \2/p' "$work/listener.out" \
        >>"$work/scale.sys.$count"
    if [ "$count" = 1 ] && [ -s "$work/idle.node" ]; then
        # The node's CPU above its idle share over the window, for each DDATA in the
        # listener's window of the same length.
        awk -v ns="$nodes_ns" -v idle="$(tail -1 "$work/idle.node")" -v s="$seconds" -v n="$ddata" \
            'BEGIN { if (n > 0) printf "%.1f\n", (ns - idle * s * 1e7) / n / 1000 }' >>"$work/cost"
        echo "    a published change: $(tail -1 "$work/cost") us of the node's CPU above its idle share"
    fi
}

start_broker
echo "marrowgate-sparkplug on mosquitto $("$mosquitto" -h 2>/dev/null | sed -n '1s/.*version \([0-9.]*\).*/\1/p') at 127.0.0.1:$port, $(machine_description)"
echo "node: $node_program, --period 0.001; $runs rounds: $changes changes a latency figure, $seconds s for idle and each scale figure; nodes: $node_counts"
for run in $(seq "$runs"); do
    echo "round $run, load average $(cut -d' ' -f1-3 /proc/loadavg):"
    measure_latency "$run"
    measure_idle "$run"
    for count in $node_counts; do
        measure_scale "$count" "$run"
    done
done

# latency_percentiles WHO [FIGURE]: "p50 X us, p99 Y us (N changes)" over every sample of the
# rounds; FIGURE latency (change to subscriber, the default), to_read or from_read (the node's
# two parts of it: the wait for its read, and from its read on).
latency_percentiles() {
    sed -n "s/^${2:-latency} //p" "$work/latency.$1" | sort -g | awk '
        { v[NR] = $1 }
        function rank(p) { r = int((NR * p + 99) / 100); return v[r < 1 ? 1 : r] / 1000 }
        END { printf "p50 %.1f us, p99 %.1f us (%d changes)", rank(50), rank(99), NR }'
}
payload_bytes() { sed -n 's/^bytes //p' "$work/latency.$1" | median; }

echo
echo "Summary: latency over every change of the rounds; the rest medians of $runs rounds"
echo "  latency, change log to subscriber: node $(latency_percentiles node), payload $(payload_bytes node) bytes"
echo "                                     floor $(latency_percentiles floor), payload $(payload_bytes floor) bytes"
echo "    the node's, in two: change to its read $(latency_percentiles node to_read),"
echo "                        its read to subscriber $(latency_percentiles node from_read)"
idle_node=$(median <"$work/idle.node")
idle_loop=$(median <"$work/idle.loop")
echo "  idle with 8 quiet boards: node $idle_node% of one core, bare 1 ms timerfd loop $idle_loop%"
if [ -s "$work/cost" ]; then
    echo "  a published change (1 node, 1 kHz pattern): $(median <"$work/cost") us of the node's CPU above idle"
fi
printf '  %-6s %12s %20s %16s %10s %12s %10s\n' nodes "messages/s" "broker in/out per s" "reads/s a node" coalesced "nodes' CPU" "broker CPU"
for count in $node_counts; do
    printf '  %-6s %12s %20s %16s %10s %11s%% %9s%%\n' "$count" "$(median <"$work/scale.rate.$count")" \
        "$(awk '{ print $1 "/" $2 }' "$work/scale.sys.$count" | sort -t/ -g | awk '{ v[NR] = $0 } END { if (NR) print v[int((NR + 1) / 2)]; else print "-" }')" \
        "$(median <"$work/scale.reads.$count")" "$(median <"$work/scale.coalesced.$count")" "$(median <"$work/scale.nodes.$count")" \
        "$(median <"$work/scale.broker.$count")"
done
echo "Goals:"
paste -d' ' <(latency_percentiles node | sed 's/p50 \([0-9.]*\) us, p99 \([0-9.]*\) us.*/\1 \2/') \
    <(latency_percentiles floor | sed 's/p50 \([0-9.]*\) us, p99 \([0-9.]*\) us.*/\1 \2/') | awk '{
    printf "  latency p50 within the floor + 1 ms: %.1f us against %.1f us: %s\n", $1, $3 + 1000, ($1 <= $3 + 1000 ? "met" : "missed")
    printf "  latency p99 within the floor + 1 ms: %.1f us against %.1f us: %s\n", $2, $4 + 1000, ($2 <= $4 + 1000 ? "met" : "missed")
}'
awk -v n="$idle_node" -v l="$idle_loop" 'BEGIN {
    r = (l > 0 ? n / l : 0)
    printf "  idle at most 1.3 times the bare loop: %.2f times: %s\n", r, (l > 0 && r <= 1.3 ? "met" : "missed")
}'
# The same ratio round by round: the node and the loop of a round ran over the same window,
# under the same load.
echo "  round by round, node/loop idle: $(paste -d' ' "$work/idle.node" "$work/idle.loop" |
    awk '{ printf "%s%.2f", (NR > 1 ? " " : ""), ($2 > 0 ? $1 / $2 : 0) }')"
