#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks the manual pages as a reader and Debian's tools see them, and against the programs
# they describe:
#   - groff renders each page without a warning, and lexgrog finds its whatis line (what
#     lintian checks as groff-message and bad-whatis-entry);
#   - no rendered line is wider than the 80 columns it is rendered for (groff does not
#     warn about an example too wide for the page);
#   - every option dash in the source is \- : a bare - is a hyphen, which some outputs
#     render as a character that a shell does not take for a dash;
#   - the user's default bench, wherever a page names it, is named as the library names
#     it, by the effective user id: /run/user/euid/olvane-bench in the runtime directory
#     (/run/user/euid), and olvane-bench-euid in shared memory;
#   - for a page with a program, every command and every option that the program's --help
#     lists is in the page: each command as an item of its COMMANDS section, each option
#     anywhere. A new command or option without documentation fails here;
#   - and the exit statuses of --help's "Exit status:" section are the items of the page's
#     EXIT STATUS section, no more and no fewer: a status added, dropped or renumbered on
#     one side only fails here.
# Usage: check_man_pages.sh PAGE PROGRAM [PAGE PROGRAM ...]   (PROGRAM - for a page without)
set -euo pipefail
export LC_ALL=C.UTF-8

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# render PAGE [MANROFFOPT]: the page as man shows it on an 80-column terminal, as plain text.
render() {
    MANROFFSEQ='' MANWIDTH=80 MANROFFOPT=${2:-} man -E UTF-8 -l "$1" | col -bx
}

# The options that a --help text lists: every word that starts with - or -- and a letter,
# standing after a space, a bracket, a bar or a comma.
help_options() {
    grep -oE -- '(^|[][[:space:](|,])--?[A-Za-z][A-Za-z0-9-]*' | sed 's/^[^-]*//' | sort -u
}

# The commands that a --help text lists: the words indented by two spaces at the start of
# the lines of its "Commands:" section.
help_commands() {
    sed -n '/^Commands:/,/^$/p' | sed -nE 's/^  ([a-z][a-z-]*)( .*)?$/\1/p' | sort -u
}

# The exit statuses that a --help text lists: the numbers indented by two spaces at the
# start of the lines of its "Exit status:" section.
help_statuses() {
    sed -n '/^Exit status:/,/^$/p' | sed -nE 's/^  ([0-9]+)( .*)?$/\1/p' | sort -u
}

# The COMMANDS section of a rendered page.
commands_section() {
    sed -n '/^COMMANDS$/,/^[A-Z]/p'
}

# The items of the EXIT STATUS section of a rendered page: the statuses it lists.
page_statuses() {
    sed -n '/^EXIT STATUS$/,/^[A-Z]/p' | sed -nE 's/^ {7}([0-9]+)( .*)?$/\1/p' | sort -u
}

check_page() {
    local page=$1 name
    name=$(basename "$page" .1)
    local warnings
    warnings=$(MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
        fail "$name: man could not render the page"
    [ -z "$warnings" ] || fail "$name: groff warns: $warnings"

    local whatis
    whatis=$(lexgrog "$page" 2>&1) || true
    [[ $whatis == *": \"$name - "?* ]] || fail "$name: lexgrog finds no whatis line: $whatis"

    local line
    while IFS= read -r line; do
        [ "${#line}" -le 80 ] || fail "$name: a rendered line of ${#line} columns: $line"
    done < <(render "$page")

    # Every line but comments: text, and the arguments of requests such as .B or .TP.
    local bare
    bare=$(awk '/^[.\047]\\"/ { next }
        /(^|[[:space:][(|"]|\\f[BIRP])--?[A-Za-z]/ { print "line " FNR ": " $0 }' "$page")
    [ -z "$bare" ] || fail "$name: options written with a bare - instead of \\-:"$'\n'"$bare"

    local bench_name
    while IFS= read -r bench_name; do
        [ "$bench_name" = olvane-bench-euid ] ||
            fail "$name: names the shared memory bench $bench_name, where the library uses olvane-bench-euid"
    done < <(render "$page" -rHY=0 | grep -oE 'olvane-bench-[[:alnum:]<>_-]*' | sort -u)

    local runtime_name
    while IFS= read -r runtime_name; do
        case $runtime_name in
        /run/user/euid | /run/user/euid/olvane-bench) ;;
        *) fail "$name: names the runtime directory's bench as $runtime_name, where the library uses /run/user/euid/olvane-bench" ;;
        esac
    done < <(render "$page" -rHY=0 | grep -oE '/run/user/[[:alnum:]<>_./-]*' | sed 's/\.*$//' | sort -u)
}

# check_against_help PAGE PROGRAM
check_against_help() {
    local page=$1 program=$2 name help text
    name=$(basename "$page" .1)
    help=$("$program" --help) || {
        fail "$name: $program --help failed"
        return
    }
    # Without hyphenation, so that no option is broken across two lines.
    text=$(render "$page" -rHY=0)

    local options commands statuses item failures_before=$failures
    options=$(help_options <<<"$help")
    commands=$(help_commands <<<"$help")
    statuses=$(help_statuses <<<"$help")
    # A --help whose layout this script no longer reads would check nothing.
    [ -n "$options" ] || fail "$name: found no option in $program --help"
    # A program of options alone (marrowgate-modbus) has no "Commands:" section to read.
    if grep -q '^Commands:' <<<"$help"; then
        [ -n "$commands" ] || fail "$name: found no command in $program --help"
    fi
    [ -n "$statuses" ] || fail "$name: found no exit status in $program --help"
    for item in $options; do
        grep -qE -- "(^|[^[:alnum:]_-])$item([^[:alnum:]_-]|\$)" <<<"$text" ||
            fail "$name: option $item of $program --help is not in the page"
    done
    # Held whole: grep -q stops reading at its first match, which would cut a pipe short.
    local section
    section=$(commands_section <<<"$text")
    for item in $commands; do
        grep -qE "^ {7}$item( |\$)" <<<"$section" ||
            fail "$name: command $item of $program --help is not an item of its COMMANDS section"
    done
    local page_status
    page_status=$(page_statuses <<<"$text")
    [ "$page_status" = "$statuses" ] ||
        fail "$name: the EXIT STATUS section lists ${page_status//$'\n'/ } where $program --help lists ${statuses//$'\n'/ }"
    if [ "$failures" -eq "$failures_before" ]; then
        echo "$name: all $(wc -w <<<"$commands") commands, $(wc -w <<<"$options") options and $(wc -w <<<"$statuses") exit statuses of --help documented"
    fi
}

if [ $# -eq 0 ] || [ $(($# % 2)) -ne 0 ]; then
    echo "usage: check_man_pages.sh PAGE PROGRAM [PAGE PROGRAM ...] (PROGRAM - for none)" >&2
    exit 2
fi
while [ $# -gt 0 ]; do
    check_page "$1"
    if [ "$2" != - ]; then
        check_against_help "$1" "$2"
    fi
    shift 2
done
if [ "$failures" -ne 0 ]; then
    echo "man pages: $failures failures" >&2
    exit 1
fi
echo "man pages: all clean"
