#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Soaks the running panel: SECONDS (default 600) at its full poll rate on an Xvfb display
# of its own, with a random input pattern at 200 Hz on its board, a click on an indicator
# or a port button every 50 ms, and a second board plugged in and unplugged every 3 s at
# another index. Fails if the panel ends early or does not exit cleanly, or if its
# resident memory (VmRSS, sampled every 5 s) grows by 1 MB or more after the first minute.
#
# usage: scripts/soak.sh [SECONDS]
#        MARROWGATE_BUILD=dir picks the build directory (default build/, RelWithDebInfo),
#        which is configured and built as needed unless MARROWGATE_SKIP_BUILD=1;
#        the samples are left in <build>/reliability/soak-rss.csv.
set -euo pipefail

seconds=${1:-600}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MARROWGATE_BUILD:-$root/build}
if [ "$seconds" -le 60 ]; then
    echo "soak: give more than 60 s, so that there is growth to measure after the first minute" >&2
    exit 2
fi

if [ "${MARROWGATE_SKIP_BUILD:-0}" != 1 ]; then
    . "$root/scripts/setup.sh"
    build_targets "$build" marrowgate-panel olvanectl xclose
fi

logs=$build/reliability
mkdir -p "$logs"
timeout --kill-after=30 $((seconds + 300)) python3 "$root/tests/reliability/panel_workout.py" \
    --bin "$build/bin" --seconds "$seconds" --pattern-rate 200 --click-every 0.05 \
    --plug-every 3 --sample-every 5 --warm-up 60 --max-rss-growth-kb 1024 \
    --samples-file "$logs/soak-rss.csv" --log-dir "$logs"
