# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# What the figure scripts (panel_figures.sh, accessibility_figures.sh, the Modbus and
# Sparkplug ones) share: the build and its programs, ending their processes, an Xvfb display
# of their own, waiting for the panel to poll or a server to listen, reading olvanectl's
# rate, and time on a processor, over every thread of a process and as a share of one core.
# Sourced; it only defines functions. The script sets figures_name (for its messages),
# seconds, and work (its temporary directory) before it calls them.
# shellcheck disable=SC2154 # figures_name, seconds and work: set by the sourcing script

# read_options ARGUMENT...: --seconds N, --runs N and --panel PROGRAM into seconds, runs
# and panel, any other word into build. A script with options of its own, each with a
# value, defines own_option, which takes the option and its value from "$@" and returns 1
# for a word that is none of them.
# shellcheck disable=SC2034 # runs: the sourcing script's
read_options() {
    build=""
    panel=""
    while [ $# -gt 0 ]; do
        case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --panel) panel="$2"; shift 2 ;;
        *)
            if declare -F own_option >/dev/null && own_option "$@"; then
                shift 2
            else
                build="$1"
                shift
            fi
            ;;
        esac
    done
}

# root, build, panel and olvanectl, from build and panel as the options left them: the
# build directory (default: build beside benchmarks/) and the panel built there unless --panel
# names another.
locate_build() {
    root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
    build="$(cd "${build:-$root/build}" && pwd)"
    panel="${panel:-$build/bin/marrowgate-panel}"
    olvanectl="$build/bin/olvanectl"
}

# require_programs PROBLEM PROGRAM...: exit status 2 with "PROGRAM PROBLEM" unless each
# program can run.
require_programs() {
    local problem="$1" program
    shift
    for program in "$@"; do
        [ -x "$program" ] || { echo "$figures_name: $program $problem" >&2; exit 2; }
    done
}

# Ends the processes given that still run and waits for them; empty words are skipped.
stop() {
    local pid
    for pid in "$@"; do
        if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
            kill "$pid" 2>/dev/null || true
            wait "$pid" 2>/dev/null || true
        fi
    done
}

# A display of our own, for Qt's xcb platform, with a runtime directory in work; Xvfb picks
# a free number and reports it. Sets xvfb_pid, for the script to stop.
start_display() {
    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
    # shellcheck disable=SC2034 # the sourcing script stops it
    xvfb_pid=$!
    for _ in $(seq 100); do
        [ -s "$work/display" ] && break
        sleep 0.1
    done
    [ -s "$work/display" ] || { echo "$figures_name: Xvfb did not start" >&2; exit 1; }
    DISPLAY=":$(cat "$work/display")"
    export DISPLAY
    unset WAYLAND_DISPLAY
    export QT_QPA_PLATFORM=xcb
    export XDG_RUNTIME_DIR="$work/runtime"
    mkdir -m 0700 "$XDG_RUNTIME_DIR"
}

# Returns once the bench counts reads of board 0, that is once the panel polls.
wait_for_reads() {
    for _ in $(seq 100); do
        "$olvanectl" rate 0 --seconds 0.1 | grep -q ' 0.0 DIO_ReadAll' || break
    done
}

# The reads a second of board 0 in a report of `olvanectl rate` on standard input.
reads_per_second() { sed -n 's/^board 0: \([0-9.]*\) DIO_ReadAll.*/\1/p'; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'; }

# percent BEFORE AFTER: nanoseconds on a processor over the last seconds as a share of one
# core.
percent() { awk -v b="$1" -v a="$2" -v s="$seconds" 'BEGIN { printf "%.2f", (a - b) / (s * 1e7) }'; }

# Time on a processor so far, in nanoseconds, over every thread of the processes given.
threads_cpu_ns() {
    local pid total=0 task value
    for pid in "$@"; do
        for task in /proc/"$pid"/task/*/schedstat; do
            read -r value _ <"$task" 2>/dev/null || continue
            total=$((total + value))
        done
    done
    echo "$total"
}

machine_description() {
    echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'), kernel $(uname -r)"
}

# wait_for_port WHAT PID LOG: sets port once the server PID has written its start-up line
# ("...: listening on 127.0.0.1:PORT") to LOG; exits 1 with the log if it never does (10 s).
wait_for_port() {
    local what="$1" pid="$2" log="$3"
    port=""
    for _ in $(seq 200); do
        port=$(sed -n 's/.*: listening on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$log")
        [ -n "$port" ] && return 0
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.05
    done
    echo "$figures_name: $what did not start listening:" >&2
    cat "$log" >&2
    exit 1
}
