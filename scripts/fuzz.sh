#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs each for SECONDS (default 60). Fails on the first crash, sanitizer report,
# failed check or leak; the input that did it is kept under <build>/fuzz-artifacts.
#
# usage: scripts/fuzz.sh [SECONDS]      (MARROWGATE_FUZZ_BUILD overrides the build directory)
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || [ "$seconds" -lt 1 ]; then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/setup.sh
. "$root/scripts/setup.sh"
build=${MARROWGATE_FUZZ_BUILD:-$root/build-fuzz}
targets=(fuzz_detect_dialog fuzz_bench_header fuzz_bench_wires fuzz_modbus_request fuzz_sparkplug_command)

# Warnings are errors here, as in ./test's other builds.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMARROWGATE_FUZZ=ON -DMARROWGATE_BENCHMARKS=OFF -DMARROWGATE_WERROR=ON >/dev/null
cmake --build "$build" --target "${targets[@]}" --parallel "$(parallel_level CMAKE_BUILD_PARALLEL_LEVEL)"

# fontconfig's lifetime caches are the only leak allowed, and only because they are not ours.
export LSAN_OPTIONS="suppressions=$root/tests/reliability/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export QT_QPA_PLATFORM=offscreen
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export TMPDIR=$scratch

# fuzz_one TARGET: runs one target for SECONDS and says how it went; fails on a fault.
fuzz_one() {
    local target=$1
    local corpus=$build/fuzz-corpus/$target
    # The committed seeds start the run beside what earlier runs found; libFuzzer adds what
    # it finds to the first folder only, so the seeds stay as committed.
    local seeds=$root/tests/fuzz/seeds/$target
    local artifacts=$build/fuzz-artifacts/$target
    local log=$build/fuzz-artifacts/$target.log
    mkdir -p "$corpus" "$artifacts"
    echo "fuzz: $target for ${seconds} s (corpus $corpus)"
    # The outer timeout only guards against a hang that libFuzzer's own -timeout missed.
    if timeout --kill-after=30 $((seconds + 120)) "$build/bin/$target" \
        -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$corpus" "$seeds" >"$log" 2>&1; then
        local runs
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        echo "fuzz: $target: ${runs:-?} inputs, no fault"
    else
        echo "fuzz: $target FAILED; the log is $log:" >&2
        grep -E -A30 'ERROR|SUMMARY|fuzz_[a-z_]+: |deadly signal' "$log" | head -60 >&2 || tail -40 "$log" >&2
        return 1
    fi
}

# The targets run side by side, all at once, each for its whole time: the step takes SECONDS
# however many targets there are. With more targets than cores they share the cores.
failed=0
for target in "${targets[@]}"; do
    fuzz_one "$target" &
done
for _ in "${targets[@]}"; do
    wait -n || failed=1
done
exit "$failed"
