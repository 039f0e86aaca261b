#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soaks the running panel: SECONDS (default 600) at its full poll rate on an Xvfb display
# of its own, with a random input pattern at 200 Hz on its board, a click on an indicator
# or a port button every 50 ms, and a second board plugged in and unplugged every 3 s at
# another index.
#
# Every 5 s it samples the panel's memory in two parts, because they grow for different
# reasons:
#   - private memory (RssAnon): the heap, the stacks and every other page of the panel's
#     own. A leak shows here, and nothing else should make it grow once the panel runs.
#   - the bench's shared pages: what is resident of the panel's mappings of the bench
#     (from /proc/PID/smaps). Each change the panel makes is logged at the head of its
#     board's change log, and the pattern moves that head on 200 records a second, so these
#     pages grow until the log's ring has been walked once; they are bounded, not leaked.
# RssFile and RssShmem (every file's and every shared memory's resident pages, the
# libraries' and the bench's together) and VmRSS go into the samples beside them. (The
# workout's own VmRSS lines are for information: no limit is given to it.)
#
# Fails if the panel ends early or does not exit cleanly, if its private memory grows by
# more than 1 MB (1 024 kB) after the first minute, or if the bench's shared pages ever
# exceed the most that the panel can reach: the bench's fixed part (header and slots) and
# one board's change log, as olvane/src/BenchLayout.h lays them out.
#
# usage: scripts/soak.sh [SECONDS]
#        MARROWGATE_BUILD=dir picks the build directory (default build/, RelWithDebInfo),
#        which is configured and built as needed unless MARROWGATE_SKIP_BUILD=1;
#        MARROWGATE_SOAK_BENCH_DIR=dir makes the bench in a new directory under dir
#        (default $TMPDIR or /tmp; /run/user/EUID, a tmpfs, is where the user's own
#        bench lies, and /dev/shm where there is no runtime directory);
#        MARROWGATE_SOAK_LOGS=dir keeps the samples (soak-rss.csv) and the logs there
#        (default <build>/reliability), so that two soaks can run side by side.
set -euo pipefail

seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARROWGATE_BUILD:-$root/build}
warm_up=60
sample_every=5
private_limit_kb=1024
if [ "$seconds" -le "$warm_up" ]; then
    echo "soak: give more than $warm_up s, so that there is growth to measure after the first minute" >&2
    exit 2
fi

if [ "${MARROWGATE_SKIP_BUILD:-0}" != 1 ]; then
    . "$root/scripts/setup.sh"
    build_targets "$build" marrowgate-panel olvanectl xclose
fi

logs=${MARROWGATE_SOAK_LOGS:-$build/reliability}
mkdir -p "$logs"
samples=$logs/soak-rss.csv

# The workout's temporary directory, and so the bench, goes into a directory of the soak's
# own: the bench's mappings are those of files under it.
work=$(mktemp -d "${MARROWGATE_SOAK_BENCH_DIR:-${TMPDIR:-/tmp}}/marrowgate-soak.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The most of the bench that the panel can touch, in bytes: everything before the change
# logs, and one log (the panel writes only its own board's). Read from the bench's layout
# by the build's compiler, so that the limit moves with the layout.
bench_reach_bytes() {
    local compiler
    compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
    "${compiler:-c++}" -std=c++20 -I"$root/olvane/include" -I"$root/olvane/src" \
        -o "$logs/bench-reach" -x c++ - <<'EOF'
#include "BenchLayout.h"

#include <cstddef>
#include <cstdio>

int main() {
    using namespace olvane::bench;
    std::printf("%zu\n", offsetof(Layout, changeLogs) + sizeof(ChangeLog));
}
EOF
    "$logs/bench-reach"
}
page=$(getconf PAGESIZE)
reach_bytes=$(bench_reach_bytes)
# In whole pages: the panel's board is at index 0, whose log follows the fixed part.
bench_limit_kb=$(((reach_bytes + page - 1) / page * page / 1024))

# memory_sample PID: "RssAnon,bench,RssFile,RssShmem,VmRSS" in kB, where bench is the
# resident pages of the mappings of files under $work; nothing once the panel has gone.
memory_sample() {
    [ -r "/proc/$1/smaps" ] || return 0
    awk -v bench_directory=" $work/" '
        FNR == 1 { file++ }
        file == 1 && $1 ~ /^(RssAnon|RssFile|RssShmem|VmRSS):$/ { kb[$1] = $2 }
        file == 2 && $1 ~ /^[0-9a-f]+-[0-9a-f]+$/ { bench = index($0, bench_directory) > 0 }
        file == 2 && bench && $1 == "Rss:" { bench_kb += $2 }
        END {
            if (file == 2 && kb["VmRSS:"] > 0)
                printf "%d,%d,%d,%d,%d\n", kb["RssAnon:"], bench_kb, kb["RssFile:"],
                       kb["RssShmem:"], kb["VmRSS:"]
        }' "/proc/$1/status" "/proc/$1/smaps" 2>/dev/null || true
}

microseconds() {
    echo "${EPOCHREALTIME/./}"
}

# sample_panel PID: a sample every $sample_every s from now, when the workout starts, and
# one a second before it ends, while the panel still runs.
sample_panel() {
    local pid=$1 start now at sample
    start=$(microseconds)
    echo "seconds,private_kb,bench_shared_kb,rss_file_kb,rss_shmem_kb,vmrss_kb" >"$samples"
    for at in $(seq 0 "$sample_every" $((seconds - 2))) $((seconds - 1)); do
        now=$(($(microseconds) - start))
        if [ "$now" -lt $((at * 1000000)) ]; then
            sleep "$(((at * 1000000 - now) / 1000000)).$(printf '%06d' $(((at * 1000000 - now) % 1000000)))"
        fi
        now=$(($(microseconds) - start))
        sample=$(memory_sample "$pid")
        [ -n "$sample" ] || return 0
        echo "$((now / 1000000)).$((now % 1000000 / 100000)),$sample" >>"$samples"
    done
}

# Passes the workout's output on, and starts the sampling once the panel's window shows,
# which is when the workout starts its clock.
follow_workout() {
    local line panel='' sampler=''
    while IFS= read -r line; do
        printf '%s\n' "$line"
        case $line in
        "workout: panel started as pid "*)
            panel=${line#workout: panel started as pid }
            panel=${panel%%:*}
            ;;
        "workout: window "*)
            if [ -n "$panel" ] && [ -z "$sampler" ]; then
                sample_panel "$panel" &
                sampler=$!
            fi
            ;;
        esac
    done
    if [ -n "$sampler" ]; then
        wait "$sampler"
    fi
}

echo "soak: $seconds s, bench under $work; the bench's shared pages may reach $bench_limit_kb kB" \
    "($reach_bytes bytes of fixed part and one change log)"
rm -f "$samples"
set +e
TMPDIR=$work timeout --kill-after=30 $((seconds + 300)) \
    python3 "$root/tests/reliability/panel_workout.py" \
    --bin "$build/bin" --seconds "$seconds" --pattern-rate 200 --click-every 0.05 \
    --plug-every 3 --sample-every "$sample_every" --warm-up "$warm_up" \
    --log-dir "$logs" 2>&1 | follow_workout
workout_status=${PIPESTATUS[0]}
set -e

judge_status=1
if [ -f "$samples" ]; then
    judge_status=0
    awk -F, -v warm_up="$warm_up" -v private_limit="$private_limit_kb" \
        -v bench_limit="$bench_limit_kb" '
        NR == 1 { next }
        {
            n++
            t = $1; private = $2; bench = $3; file = $4; shmem = $5
            if (n == 1) { private0 = private; bench0 = bench; file0 = file; shmem0 = shmem }
            if (!warm && t >= warm_up) { warm = 1; private_warm = private; other_warm = file + shmem - bench }
            if (private > private_max) private_max = private
            if (bench > bench_max) bench_max = bench
        }
        END {
            if (!warm) { print "soak: FAILED: no sample after the warm-up"; exit 1 }
            growth = private - private_warm
            printf "soak: private memory (RssAnon): %d kB at the start, %d kB after the first %d s, " \
                   "%d kB at the end (highest %d kB): growth %d kB (limit %d kB)\n",
                   private0, private_warm, warm_up, private, private_max, growth, private_limit
            printf "soak: shared pages of the bench: %d kB at the start, %d kB at the end " \
                   "(highest %d kB, limit %d kB)\n", bench0, bench, bench_max, bench_limit
            printf "soak: RssFile %d kB at the start, %d kB at the end; RssShmem %d kB, %d kB; " \
                   "without the bench, %d kB after the first %d s and %d kB at the end\n",
                   file0, file, shmem0, shmem, other_warm, warm_up, file + shmem - bench
            failed = 0
            if (growth > private_limit) {
                printf "soak: FAILED: private memory grew by %d kB after the first %d s, " \
                       "more than %d kB\n", growth, warm_up, private_limit
                failed = 1
            }
            if (bench_max > bench_limit) {
                printf "soak: FAILED: the shared pages of the bench reached %d kB, more than the " \
                       "%d kB of its fixed part and one change log\n", bench_max, bench_limit
                failed = 1
            }
            exit failed
        }' "$samples" || judge_status=$?
    echo "soak: samples in $samples"
else
    echo "soak: FAILED: no memory sample was taken" >&2
fi

if [ "$workout_status" -ne 0 ] || [ "$judge_status" -ne 0 ]; then
    exit 1
fi
echo "soak: passed"
