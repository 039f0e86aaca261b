#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the panel under valgrind memcheck on an Xvfb display of its own for SECONDS (default
# 20) with a random input pattern at 200 Hz and random clicks on indicators and port
# buttons, then closes it. Fails on any invalid read or write, any use of an uninitialised
# value and any definitely lost block that the suppressions in tests/reliability/qt.supp
# (Qt and X only, each with its reason) do not cover.
#
# usage: scripts/valgrind-panel.sh [SECONDS]
#        MARROWGATE_BUILD=dir picks the build directory (default build/, RelWithDebInfo),
#        which is configured and built as needed unless MARROWGATE_SKIP_BUILD=1;
#        the log is left in <build>/reliability/valgrind.log.
set -euo pipefail

seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARROWGATE_BUILD:-$root/build}

if [ "${MARROWGATE_SKIP_BUILD:-0}" != 1 ]; then
    . "$root/scripts/setup.sh"
    build_targets "$build" marrowgate-panel olvanectl xclose
fi

logs=$build/reliability
mkdir -p "$logs"
log=$logs/valgrind.log
rm -f "$log"

# Start-up under valgrind takes tens of seconds on a small machine, and the leak check
# at exit as long again: the bounds are generous, and the whole run is bounded by timeout.
status=0
timeout --kill-after=30 $((seconds + 600)) python3 "$root/tests/reliability/panel_workout.py" \
    --bin "$build/bin" --seconds "$seconds" --click-every 0.1 --pattern-rate 200 \
    --startup-timeout 240 --exit-timeout 240 --log-dir "$logs" -- \
    valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
    --show-leak-kinds=definite --errors-for-leak-kinds=definite --num-callers=40 \
    --child-silent-after-fork=yes --suppressions="$root/tests/reliability/qt.supp" \
    --gen-suppressions=all \
    --log-file="$log" || status=$?

if [ -f "$log" ]; then
    grep -E 'ERROR SUMMARY|definitely lost|indirectly lost|suppressed:' "$log" | sed 's/^==[0-9]*== */valgrind: /'
fi
if [ "$status" -ne 0 ]; then
    echo "valgrind-panel: FAILED (status $status); the full report is $log" >&2
    if [ -f "$log" ]; then
        grep -E -A25 'Invalid (read|write)|uninitialised|definitely lost in' "$log" | head -120 >&2 || true
    fi
    exit 1
fi
echo "valgrind-panel: no error in $seconds s"
