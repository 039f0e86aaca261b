#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix and checks that the installed programs find the
# installed library there, wherever the prefix is moved, and that a C program builds
# against it with pkg-config alone; and that the gateway's user unit starts the gateway of
# the prefix it was installed into, also when DESTDIR stages the install elsewhere, and so
# does the Sparkplug node's. (The Debian packages are tested by tests/debian.)
#   install_test.sh BUILD_DIR LIBDIR PYTHONDIR [PANEL [SPARKPLUG]]
#   LIBDIR and PYTHONDIR are relative to the prefix; PANEL is ON (the default) when the build
#   has the panel, OFF when it has the library and the command-line tools alone; SPARKPLUG
#   is ON (the default) when the build has marrowgate-sparkplug, OFF when it has not.
set -euo pipefail
build=$1
libdir=$2
pythondir=$3
# switch NAME VALUE WORD: WORD for ON, no-WORD for OFF.
switch() {
    case "$2" in
    ON) echo "$3" ;;
    OFF) echo "no-$3" ;;
    *)
        echo "install_test: $1 is ON or OFF, not '$2'" >&2
        return 2
        ;;
    esac
}
panel=$(switch PANEL "${4:-ON}" panel) || exit 2
sparkplug=$(switch SPARKPLUG "${5:-ON}" sparkplug) || exit 2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/installed_programs.sh
. "$here/installed_programs.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install_test: $*" >&2
    exit 1
}

# check_optional ROOT CHOSEN PART FILE...: the files of a part that the build may leave out
# (PART, as "panel") are installed under ROOT when CHOSEN is PART, and absent when it is
# no-PART.
check_optional() {
    local root=$1 chosen=$2 part=$3 f
    shift 3
    for f in "$@"; do
        if [ "$chosen" = "$part" ]; then
            [ -e "$root/$f" ] || fail "$f is not installed under $root"
        else
            [ ! -e "$root/$f" ] || fail "$f is installed under $root by a build without $part"
        fi
    done
}

# check_tree ROOT: everything is installed under ROOT, and works from there.
check_tree() {
    local root=$1
    local f
    for f in bin/olvanectl bin/marrowgate-dio "$libdir/libolvane.so.1" \
        include/OLVANE.h "$libdir/pkgconfig/olvane.pc" \
        share/man/man1/olvanectl.1 share/man/man1/marrowgate-dio.1; do
        [ -e "$root/$f" ] || fail "$f is not installed under $root"
    done
    check_optional "$root" "$panel" panel bin/marrowgate-panel share/applications/marrowgate-panel.desktop \
        share/icons/hicolor/scalable/apps/marrowgate-panel.svg share/man/man1/marrowgate-panel.1
    check_optional "$root" "$sparkplug" sparkplug bin/marrowgate-sparkplug share/man/man1/marrowgate-sparkplug.1 \
        lib/systemd/user/marrowgate-sparkplug.service share/marrowgate-sparkplug/SparkplugPayload.proto
    mkdir -p "$work/scratch"
    check_installed_programs "$root/bin" "$root/$libdir" "$root/$pythondir" "$work/scratch" tree "$panel" "$sparkplug"
}

# check_unit ROOT PREFIX: the user units under ROOT start PREFIX's programs. The gateway's
# override example in its comment names the same program; the node's command line takes
# its options from the variable that its override sets.
check_unit() {
    local unit=$1/lib/systemd/user/marrowgate-modbus.service program=$2/bin/marrowgate-modbus
    local command
    command=$(sed -n 's/^ExecStart=//p' "$unit")
    [ "$command" = "$program" ] || fail "the user unit under $1 starts '$command', not $program"
    grep -q "^#   ExecStart=$program " "$unit" || fail "the user unit's override example does not name $program"
    [ "$sparkplug" = sparkplug ] || return 0
    unit=$1/lib/systemd/user/marrowgate-sparkplug.service
    program=$2/bin/marrowgate-sparkplug
    [ -f "$unit" ] || fail "the Sparkplug node's user unit is not installed under $1"
    command=$(sed -n 's/^ExecStart=//p' "$unit")
    [ "$command" = "$program \$MARROWGATE_SPARKPLUG_OPTIONS" ] ||
        fail "the Sparkplug node's user unit under $1 starts '$command', not $program \$MARROWGATE_SPARKPLUG_OPTIONS"
}

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_unit "$work/prefix" "$work/prefix"
# Staged under DESTDIR, the unit names where the programs will run from, not the stage.
DESTDIR="$work/staged" cmake --install "$build" --prefix /opt/marrowgate >/dev/null
check_unit "$work/staged/opt/marrowgate" /opt/marrowgate
check_tree "$work/prefix"
# Moved elsewhere, the tree still works: the run path is relative.
mv "$work/prefix" "$work/moved"
check_tree "$work/moved"
echo "install_test: the installed tree and a moved copy both work, and the user units start the installed programs"
