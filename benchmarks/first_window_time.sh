#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The time from a clean clone to the panel's first window: clones this repository at
# REVISION (default HEAD) into a temporary directory, starts `./run` there on an Xvfb display
# of its own and a bench of its own, and prints the seconds until the main window is mapped.
# The packages must be installed already: the figure is the build and the start, not apt.
#
#   benchmarks/first_window_time.sh [REVISION]
#
# Best run on an otherwise idle machine: nearly all of the figure is the compiler's.
set -euo pipefail
figures_name=first_window_time
seconds=0 # figures-common.sh's CPU shares are not used here
# shellcheck source=benchmarks/figures-common.sh
. "$(dirname "$0")/figures-common.sh"

case "${1:-}" in
-*)
    echo "usage: benchmarks/first_window_time.sh [REVISION]" >&2
    exit 2
    ;;
esac
root="$(cd "$(dirname "$0")/.." && pwd)"
revision=$(git -C "$root" rev-parse --verify "${1:-HEAD}^{commit}") || {
    echo "$figures_name: no commit $1 in $root" >&2
    exit 2
}
command -v xdotool >/dev/null || { echo "$figures_name: xdotool is not installed" >&2; exit 2; }

work=$(mktemp -d)
run_pid=""
xvfb_pid=""
trap 'stop "$run_pid" "$xvfb_pid"; rm -rf "$work"' EXIT

git clone -q "$root" "$work/clone"
git -C "$work/clone" checkout -q "$revision"
start_display
export OLVANE_BENCH="$work/bench"

start=$(date +%s.%N)
(cd "$work/clone" && exec ./run) >"$work/run.log" 2>&1 &
run_pid=$!
# ./run ends up as the panel itself (exec), so the pid stays the one to stop. A tenth of a
# second between looks is nothing beside a build.
until xdotool search --onlyvisible --name '^Marrowgate Sample$' >/dev/null 2>&1; do
    if ! kill -0 "$run_pid" 2>/dev/null; then
        echo "$figures_name: ./run ended before the panel's window appeared; it said:" >&2
        tail -n 20 "$work/run.log" >&2
        exit 1
    fi
    sleep 0.1
done
end=$(date +%s.%N)

echo "$figures_name: commit $(git -C "$root" rev-parse --short "$revision"), $(machine_description)"
awk -v s="$start" -v e="$end" 'BEGIN { printf "clean clone to first window: %.1f s\n", e - s }'
