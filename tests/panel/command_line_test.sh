#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The panel's command line, run as a real process over the stand-in device library, which
# logs every call: --help and --version are answered, and a word that neither the panel nor
# Qt takes is refused with one line and status 2, all before Qt starts: with no display at
# all (no DISPLAY, no WAYLAND_DISPLAY, no QT_QPA_PLATFORM), and with one (Qt's offscreen
# platform) without a device call, where a panel that went on would configure the board.
# Qt's own options, with one dash or two, reach Qt: without a display it then aborts (134)
# with its own message, having made no device call either.
# Usage: command_line_test.sh PANEL STANDIN_DIRECTORY VERSION
set -euo pipefail
panel=$1
standin_directory=$2
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Qt's abort without a display would leave a core file for every case that reaches it.
ulimit -c 0

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

resolved=$(LD_LIBRARY_PATH="$standin_directory" LD_TRACE_LOADED_OBJECTS=1 "$panel" |
    awk '$1 == "libolvane.so.1" { print $3 }')
[ "$resolved" = "$standin_directory/libolvane.so.1" ] || {
    echo "command_line_test: libolvane.so.1 resolves to '$resolved', not to the stand-in" >&2
    exit 1
}

help_first_line="Usage: marrowgate-panel [--version] [QT-OPTION ...]"
see_help="; see marrowgate-panel --help"
no_display="could not connect to display"

# The display of the cases that follow: none, or offscreen.
display=none

# check STATUS STDOUT STDERR -- ARGUMENT...
#   STDOUT: "help" (the help, whole), "" (nothing) or the exact text;
#   STDERR: "" (nothing), "qt: TEXT" (Qt's abort, its message holding TEXT) or the exact
#   line. Every case: no device call, no bench made.
check() {
    local status=$1 stdout=$2 stderr=$3
    shift 4
    local name="marrowgate-panel $* (display: $display)" actual=0
    local platform=()
    [ "$display" = none ] || platform=(QT_QPA_PLATFORM="$display")
    rm -f "$work/calls" "$work/bench"
    # A panel that started on the offscreen display would run until the timeout.
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_SESSION_TYPE "${platform[@]}" \
        OLVANE_STANDIN_LOG="$work/calls" OLVANE_BENCH="$work/bench" \
        LD_LIBRARY_PATH="$standin_directory" timeout 20 "$panel" "$@" \
        >"$work/stdout" 2>"$work/stderr" || actual=$?
    [ "$actual" -eq "$status" ] ||
        fail "$name: exit status $actual, not $status; stderr: $(cat "$work/stderr")"
    case $stdout in
    help)
        if [ "$(head -n 1 "$work/stdout")" != "$help_first_line" ] ||
            ! grep -q '^Exit status:$' "$work/stdout"; then
            fail "$name: printed no help: $(head -n 3 "$work/stdout")"
        fi
        ;;
    *)
        [ "$(cat "$work/stdout")" = "$stdout" ] ||
            fail "$name: printed '$(cat "$work/stdout")', not '$stdout'"
        ;;
    esac
    case $stderr in
    "qt: "*)
        grep -qF -- "${stderr#qt: }" "$work/stderr" ||
            fail "$name: Qt's message does not say '${stderr#qt: }': $(cat "$work/stderr")"
        ! grep -q '^marrowgate-panel:' "$work/stderr" ||
            fail "$name: refused what Qt takes: $(cat "$work/stderr")"
        ;;
    *)
        [ "$(cat "$work/stderr")" = "$stderr" ] ||
            fail "$name: said '$(cat "$work/stderr")' on stderr, not '$stderr'"
        ;;
    esac
    if [ -s "$work/calls" ]; then
        fail "$name: made $(wc -l <"$work/calls") device calls, first $(head -n 1 "$work/calls")"
    fi
    [ ! -e "$work/bench" ] || fail "$name: a bench was made"
}

for display in none offscreen; do
    # Questions, answered whatever stands beside them; --help wins over everything.
    check 0 help "" -- --help
    check 0 help "" -- -h
    check 0 help "" -- -platform xcb --help
    check 0 help "" -- --bogus --help
    check 0 help "" -- --version --help
    check 0 "marrowgate-panel $version" "" -- --version
    check 0 "marrowgate-panel $version" "" -- -reverse --version

    # Words that neither the panel nor Qt takes: one line names the first, nothing starts.
    check 2 "" "marrowgate-panel: unknown option '--bogus'$see_help" -- --bogus
    check 2 "" "marrowgate-panel: unknown option '-help'$see_help" -- -help
    check 2 "" "marrowgate-panel: unknown option '-v'$see_help" -- -v
    check 2 "" "marrowgate-panel: unknown option '--platform=offscreen'$see_help" -- --platform=offscreen
    check 2 "" "marrowgate-panel: unknown option '-qwindowtitle=x'$see_help" -- -qwindowtitle=x
    check 2 "" "marrowgate-panel: unknown option '-fn'$see_help" -- -fn fixed
    check 2 "" "marrowgate-panel: unexpected argument '0'$see_help" -- 0
    check 2 "" "marrowgate-panel: unexpected argument ''$see_help" -- ""
    check 2 "" "marrowgate-panel: option '-platform' needs a value$see_help" -- -platform
    check 2 "" "marrowgate-panel: option '--style' needs a value$see_help" -- -reverse --style
    check 2 "" "marrowgate-panel: unknown option '--bogus'$see_help" -- --version --bogus
    check 2 "" "marrowgate-panel: unknown option '--first'$see_help" -- --first --second
done
display=none

# Qt's options, with one dash or two, and their values: they reach Qt, which has no
# display to open. A word that an option takes as its value is its value, as Qt reads it.
check 134 "" "qt: $no_display" -- -reverse
check 134 "" "qt: $no_display" -- --reverse -widgetcount --widgetcount
check 134 "" "qt: $no_display" -- -style fusion -style=fusion --style=windows -stylesheet /dev/null
check 134 "" "qt: $no_display" -- -qwindowtitle --help -qwindowicon x.png -qwindowgeometry 10x10
check 134 "" "qt: $no_display" -- -display :99 -geometry +0+0 -session s_1 -plugin evdevtouch
check 134 "" "qt: $no_display" -- -platformtheme gtk3 -platformpluginpath "$work" -qmljsdebugger=port:1
check 134 "" "qt: \"no-such-platform\"" -- --platform no-such-platform

if [ "$failures" -ne 0 ]; then
    echo "command_line_test: $failures failures" >&2
    exit 1
fi
echo "command_line_test: every case answered as expected, none with a device call"
