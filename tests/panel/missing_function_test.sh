#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel resolves all five device functions when it loads: with a libolvane.so.1 that
# lacks QueryDeviceInfo it must not start at all. The loader stops it, naming the symbol,
# before any of the program runs: no window, no device call, not even the library's own
# initialisation.
# Usage: missing_function_test.sh PANEL STANDIN_DIRECTORY (where the stand-in device library
# built without QueryDeviceInfo is libolvane.so.1)
set -euo pipefail
panel=$1
standin_directory=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "missing_function_test: $*" >&2
    exit 1
}

# LD_LIBRARY_PATH comes before the panel's RUNPATH ($ORIGIN): the stand-in is the library
# that the loader picks, not the real one beside the panel.
resolved=$(LD_LIBRARY_PATH="$standin_directory" LD_TRACE_LOADED_OBJECTS=1 "$panel" |
    awk '$1 == "libolvane.so.1" { print $3 }')
[ "$resolved" = "$standin_directory/libolvane.so.1" ] ||
    fail "libolvane.so.1 resolves to '$resolved', not to the stand-in in $standin_directory"

# The stand-in logs "loaded" from its initialisation: an empty log below shows that none of
# its code ran, not that it cannot log. In a sanitized build the sanitizers' runtimes that
# it links must be loaded before it.
preload=$(ldd "$standin_directory/libolvane.so.1" |
    awk '$1 ~ /^lib(asan|ubsan)\.so/ { printf "%s ", $3 }')
OLVANE_STANDIN_LOG="$work/loaded" LD_PRELOAD="$preload$standin_directory/libolvane.so.1" /bin/true
[ "$(cat "$work/loaded" 2>/dev/null)" = loaded ] ||
    fail "the stand-in in $standin_directory leaves no line when it is loaded"

status=0
OLVANE_STANDIN_LOG="$work/calls" OLVANE_BENCH="$work/bench" QT_QPA_PLATFORM=offscreen \
    LD_LIBRARY_PATH="$standin_directory" timeout 60 "$panel" >"$work/stdout" 2>"$work/stderr" ||
    status=$?
echo "exit status $status; stderr:"
cat "$work/stderr"

[ "$status" -ne 0 ] || fail "the panel started without QueryDeviceInfo (exit status 0)"
[ "$status" -ne 124 ] || fail "the panel was still running after 60 s"
grep -q "undefined symbol: QueryDeviceInfo" "$work/stderr" ||
    fail "the loader's message does not name QueryDeviceInfo"
if [ -s "$work/calls" ]; then
    fail "the program ran before it stopped; the stand-in recorded: $(tr '\n' ' ' <"$work/calls")"
fi
[ ! -s "$work/stdout" ] || fail "the panel wrote to stdout: $(cat "$work/stdout")"
[ ! -e "$work/bench" ] || fail "a bench was created"
echo "missing_function_test: stopped at load, naming QueryDeviceInfo, with nothing run"
