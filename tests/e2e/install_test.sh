#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the build into a fresh prefix, and the Debian package into a fresh folder, and
# checks that the installed programs find the installed library there, wherever it is, and
# that a C program builds against it with pkg-config alone.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "install_test: $*" >&2
    exit 1
}

# check_tree ROOT: the programs under ROOT find ROOT's own library and run.
check_tree() {
    local root=$1
    for f in bin/marrowgate-panel bin/olvanectl bin/marrowgate-dio lib/libolvane.so.1 \
        include/OLVANE.h lib/pkgconfig/olvane.pc \
        share/applications/marrowgate-panel.desktop \
        share/icons/hicolor/scalable/apps/marrowgate-panel.svg; do
        [ -e "$root/$f" ] || fail "$f is not installed under $root"
    done
    local resolved program
    for program in marrowgate-panel marrowgate-dio; do
        resolved=$(ldd "$root/bin/$program" | awk '$1 == "libolvane.so.1" { print $3 }')
        if [ -z "$resolved" ] || [ "$(realpath "$resolved")" != "$(realpath "$root/lib/libolvane.so.1")" ]; then
            fail "$program loads libolvane from '$resolved', not from $root/lib"
        fi
    done
    OLVANE_BENCH="$work/bench" "$root/bin/olvanectl" status | grep -q 'slot 0: product id 0x00008002' ||
        fail "the installed olvanectl does not show the default bench"
    OLVANE_BENCH="$work/bench" "$root/bin/marrowgate-dio" list | grep -q '^0  0x00008002  compatible' ||
        fail "the installed marrowgate-dio does not list the default board"
    # The panel starts and keeps running on the installed library until it is stopped.
    local status=0
    OLVANE_BENCH="$work/bench" QT_QPA_PLATFORM=offscreen timeout 2 "$root/bin/marrowgate-panel" 2>/dev/null || status=$?
    [ "$status" -eq 124 ] || fail "the installed panel ended with status $status instead of running"
    # A library built with the sanitizers needs their runtimes first in any program
    # that is not built with them (the C client, the Python interpreter).
    local preload
    preload=$(ldd "$root/lib/libolvane.so.1" | awk '$1 ~ /^lib(asan|ubsan)\.so/ { print $3 }' | paste -sd: -)
    # A C program of a user's own, built with nothing but what pkg-config says of the tree,
    # sees the board that olvanectl plugs in and the inputs it drives.
    local flags
    flags=$(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs olvane) ||
        fail "pkg-config does not know olvane from $root/lib/pkgconfig"
    # shellcheck disable=SC2086 # the flags are words for the compiler
    "${CC:-cc}" -std=c11 -Wall -Werror -o "$work/client" "$work/client.c" $flags ||
        fail "a C program does not build with the flags pkg-config gives: $flags"
    "$root/bin/olvanectl" --bench "$work/client-bench" plug 5 >/dev/null
    "$root/bin/olvanectl" --bench "$work/client-bench" input 5 --port B1 0x5a >/dev/null
    local seen
    seen=$(OLVANE_BENCH="$work/client-bench" LD_LIBRARY_PATH="$root/lib" LD_PRELOAD="$preload" \
        ASAN_OPTIONS=detect_leaks=0 "$work/client") || fail "the pkg-config client failed on $root"
    [ "$seen" = "devices 0x21, board 5 B1 0x5a" ] || fail "the pkg-config client saw '$seen'"
    # The Python module, from the tree alone: the tree's library through the loader, and
    # the tree's olvanectl found from it for a bench of its own.
    local packages="$root/lib/python3/dist-packages"
    [ -e "$packages/olvane/py.typed" ] || fail "the Python module is not installed under $packages"
    OLVANE_BENCH="$work/bench" PYTHONPATH="$packages" LD_LIBRARY_PATH="$root/lib" PATH=/usr/bin:/bin \
        LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 \
        python3 - "$root" <<'PYTHON' || fail "the installed Python module does not work from $root"
import os, sys
import olvane
from olvane.bench import Bench

root = os.path.realpath(sys.argv[1])
assert os.path.realpath(olvane.__file__).startswith(root + "/"), olvane.__file__
assert os.path.realpath(olvane.load_library().file) == os.path.realpath(root + "/lib/libolvane.so.1")
assert [device.index for device in olvane.devices()] == [0]
with Bench() as bench:
    assert os.path.realpath(bench.olvanectl) == os.path.realpath(root + "/bin/olvanectl")
    bench.input(0, port="B1", value=0x5A)
    assert olvane.Board().read().port("B1") == 0x5A
PYTHON
    rm -f "$work/bench" "$work/client-bench" "$work/client"
}

cat >"$work/client.c" <<'C'
#include <OLVANE.h>
#include <stdio.h>

int main(void) {
    uint8_t levels[OLVANE_PORT_COUNT];
    if (DIO_ReadAll(5, levels) != OLVANE_OK) {
        return 1;
    }
    printf("devices 0x%02x, board 5 B1 0x%02x\n", (unsigned)GetDevices(), (unsigned)levels[4]);
    return 0;
}
C

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree "$work/prefix"
# Moved elsewhere, the tree still works: the run path is relative.
mv "$work/prefix" "$work/moved"
check_tree "$work/moved"

(cd "$build" && cpack -G DEB -B "$work/package" >/dev/null)
deb=$(ls "$work"/package/*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "the package does not depend on Qt's widgets library"
dpkg-deb -x "$deb" "$work/unpacked"
check_tree "$work/unpacked/usr"
echo "install_test: the installed tree, a moved copy and the Debian package all work"
