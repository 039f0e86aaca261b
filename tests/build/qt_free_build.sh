#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library and the command-line tools (olvanectl, marrowgate-dio, the Modbus gateway and
# the Sparkplug B edge node, with the held-state library that both hold their boards in, and
# the Sparkplug B payload codec) configure and build where Qt is absent: the source tree with the panel off
# and Qt's package hidden from CMake, so that any find_package(Qt6 REQUIRED) left outside the
# panel fails the configure. What it builds must not reach Qt by another way either: no
# compile line names Qt's headers, and no program or library loads a Qt library.
#   qt_free_build.sh SOURCE_DIR BUILD_DIR [CMAKE_OPTION...]
set -euo pipefail
source_dir=$1
build=$2
shift 2

fail() {
    echo "qt_free_build: $*" >&2
    exit 1
}

mkdir -p "$build"
cmake -S "$source_dir" -B "$build" "$@" -DBUILD_TESTING=OFF -DMARROWGATE_PANEL=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    fail "the configure without Qt failed (its log is above)"
}
cmake --build "$build" --parallel 1 || fail "the build without Qt failed (above)"

if grep -qi 'qt6' "$build/compile_commands.json"; then
    fail "a compile line names Qt: $(grep -oi '[^ "]*qt6[^ "]*' "$build/compile_commands.json" | sort -u | head -n 3)"
fi
for built in libolvane.so.1 olvanectl marrowgate-dio marrowgate-modbus marrowgate-sparkplug; do
    [ -f "$build/bin/$built" ] || fail "$built was not built"
    qt=$(readelf -d "$build/bin/$built" | sed -nE 's/.*\(NEEDED\).*\[(libQt[^]]*)\]/\1/p')
    [ -z "$qt" ] || fail "$built loads $qt"
done
[ -f "$build/tools/held-state/libmarrowgate_held_state.a" ] || fail "the held-state library was not built"
[ -f "$build/tools/marrowgate-sparkplug/libmarrowgate_sparkplug_codec.a" ] ||
    fail "the Sparkplug B payload codec was not built"
[ ! -e "$build/bin/marrowgate-panel" ] || fail "the panel was built with MARROWGATE_PANEL off"
echo "qt_free_build: the library, olvanectl, marrowgate-dio, marrowgate-modbus, marrowgate-sparkplug, the held-state library and the Sparkplug B payload codec built without Qt"
