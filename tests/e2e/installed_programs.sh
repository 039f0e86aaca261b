# SPDX-License-Identifier: MIT
# shellcheck shell=bash
# Sourced by the installation tests: checks that installed programs, the library, its
# pkg-config file and the Python module work together, wherever they were installed.
#
# check_installed_programs BINDIR LIBDIR PYTHONDIR WORK [SEARCH [PANEL [SPARKPLUG]]]
#   BINDIR, LIBDIR, PYTHONDIR: where the programs, libolvane.so.1 and the module olvane are.
#   WORK: an empty scratch directory.
#   SEARCH: how the programs and clients find what is installed:
#     "system" (the default): with no help, as installed into the system;
#     "tree": a prefix of its own, whose programs find the library by their run path and
#       whose clients are helped by PKG_CONFIG_PATH, LD_LIBRARY_PATH and PYTHONPATH;
#     "unpacked": a copy of the system's packages, whose programs have no run path and
#       are helped by LD_LIBRARY_PATH too.
#   PANEL: "panel" (the default) when the panel is installed too, "no-panel" for the
#     library and the command-line tools alone (a build with MARROWGATE_PANEL off).
#   SPARKPLUG: "sparkplug" (the default) when marrowgate-sparkplug is installed too,
#     "no-sparkplug" for a build with MARROWGATE_SPARKPLUG off.
# Calls fail MESSAGE, which the caller defines, on the first fault.
check_installed_programs() {
    local bin=$1 lib=$2 python=$3 work=$4 search=${5:-system} panel=${6:-panel} sparkplug=${7:-sparkplug}
    local help=() program_help=()
    if [ "$search" != system ]; then
        help=(PKG_CONFIG_PATH="$lib/pkgconfig" LD_LIBRARY_PATH="$lib" PYTHONPATH="$python")
    fi
    if [ "$search" = unpacked ]; then
        program_help=(LD_LIBRARY_PATH="$lib")
    fi
    local bench="$work/bench"
    rm -f "$bench"

    # The programs load the library from LIBDIR, by their run path or the system's.
    local programs=(marrowgate-dio marrowgate-modbus)
    if [ "$sparkplug" = sparkplug ]; then
        programs+=(marrowgate-sparkplug)
    elif [ -e "$bin/marrowgate-sparkplug" ]; then
        fail "marrowgate-sparkplug is in $bin, where a build without it was installed"
    fi
    if [ "$panel" = panel ]; then
        programs+=(marrowgate-panel)
    elif [ -e "$bin/marrowgate-panel" ]; then
        fail "the panel is in $bin, where only the library and the command-line tools were installed"
    fi
    local resolved program
    for program in "${programs[@]}"; do
        resolved=$(env "${program_help[@]}" ldd "$bin/$program" | awk '$1 == "libolvane.so.1" { print $3 }')
        if [ -z "$resolved" ] || [ "$(realpath "$resolved")" != "$(realpath "$lib/libolvane.so.1")" ]; then
            fail "$program loads libolvane from '$resolved', not from $lib"
        fi
    done
    env "${program_help[@]}" OLVANE_BENCH="$bench" "$bin/olvanectl" status | grep -q 'slot 0: product id 0x00008002' ||
        fail "the installed olvanectl does not show the default bench"
    env "${program_help[@]}" OLVANE_BENCH="$bench" "$bin/marrowgate-dio" list | grep -q '^0  0x00008002  compatible' ||
        fail "the installed marrowgate-dio does not list the default board"

    # The panel starts, binds the only board and polls it until it is stopped.
    local status=0
    if [ "$panel" = panel ]; then
        env "${program_help[@]}" OLVANE_BENCH="$bench" QT_QPA_PLATFORM=offscreen timeout 2 "$bin/marrowgate-panel" \
            2>/dev/null || status=$?
        [ "$status" -eq 124 ] || fail "the installed panel ended with status $status instead of running"
        local reads
        reads=$("$bin/olvanectl" --bench "$bench" status --json |
            sed -nE '/"index": 0,/ s/.*"DIO_ReadAll": ([0-9]+).*/\1/p')
        [ "${reads:-0}" -gt 100 ] || fail "the installed panel read board 0 only '${reads}' times in 2 s"
    fi

    # The gateway serves the board on loopback, at a port the kernel picks: a Modbus client
    # reads the port level that olvanectl drives, and SIGTERM ends the gateway with status 0.
    # Its user unit is installed beside it, to be enabled by whoever wants it.
    [ -f "$bin/../lib/systemd/user/marrowgate-modbus.service" ] || fail "the gateway's user unit is not installed"
    "$bin/olvanectl" --bench "$bench" input 0 --port B1 0x5a >/dev/null
    env "${program_help[@]}" OLVANE_BENCH="$bench" "$bin/marrowgate-modbus" --listen 127.0.0.1:0 \
        2>"$work/gateway.err" &
    local gateway=$! port=""
    for _ in $(seq 100); do
        port=$(sed -nE 's/^marrowgate-modbus: listening on 127\.0\.0\.1:([0-9]+)$/\1/p' "$work/gateway.err")
        [ -z "$port" ] || break
        sleep 0.1
    done
    local register=""
    if [ -n "$port" ]; then
        register=$(timeout 10 mbpoll -m tcp -p "$port" -a 1 -t 3 -0 -r 4 -c 1 -1 127.0.0.1 |
            sed -nE 's/^\[4\]:[[:space:]]*([0-9]+).*/\1/p' || true)
    fi
    kill -TERM "$gateway"
    status=0
    wait "$gateway" || status=$?
    [ -n "$port" ] || fail "the installed gateway did not listen within 10 s: $(cat "$work/gateway.err")"
    [ "$register" = 90 ] || fail "mbpoll read input register 4 of the installed gateway as '$register', not 90 (B1 0x5a)"
    [ "$status" -eq 0 ] || fail "the installed gateway ended with status $status on SIGTERM"

    if [ "$sparkplug" = sparkplug ]; then
        check_installed_sparkplug "$bin" "$work" "$bench" "${program_help[@]}"
    fi

    # A library built with the sanitizers needs their runtimes first in any program
    # that is not built with them (the C client, the Python interpreter).
    local preload
    preload=$(ldd "$lib/libolvane.so.1" | awk '$1 ~ /^lib(asan|ubsan)\.so/ { print $3 }' | paste -sd: -)
    # A C program of a user's own, built with nothing but what pkg-config says, sees the
    # board that olvanectl plugs in and the inputs it drives.
    cat >"$work/client.c" <<'C'
#include <OLVANE.h>
#include <OLVANE_MODBUS.h>
#include <stdio.h>

int main(void) {
    uint8_t levels[OLVANE_PORT_COUNT];
    if (DIO_ReadAll(5, levels) != OLVANE_OK) {
        return 1;
    }
    printf("devices 0x%02x, board 5 B1 0x%02x, unit 6 is board %d\n", (unsigned)GetDevices(),
           (unsigned)levels[4], (int)olvane_modbus_unit_device_index(6));
    return 0;
}
C
    local flags
    flags=$(env "${help[@]}" pkg-config --cflags --libs olvane) || fail "pkg-config does not know olvane"
    # shellcheck disable=SC2086 # the flags are words for the compiler
    "${CC:-cc}" -std=c11 -Wall -Werror -o "$work/client" "$work/client.c" $flags ||
        fail "a C program does not build with the flags pkg-config gives: $flags"
    "$bin/olvanectl" --bench "$work/client-bench" plug 5 >/dev/null
    "$bin/olvanectl" --bench "$work/client-bench" input 5 --port B1 0x5a >/dev/null
    local seen
    seen=$(env "${help[@]}" OLVANE_BENCH="$work/client-bench" LD_PRELOAD="$preload" \
        ASAN_OPTIONS=detect_leaks=0 "$work/client") || fail "the pkg-config client failed"
    [ "$seen" = "devices 0x21, board 5 B1 0x5a, unit 6 is board 5" ] || fail "the pkg-config client saw '$seen'"

    # The Python module: the library through the loader, and the olvanectl that goes with
    # it found for a bench of its own.
    [ -e "$python/olvane/py.typed" ] || fail "the Python module is not installed under $python"
    env "${help[@]}" OLVANE_BENCH="$bench" PATH="$bin:/usr/bin:/bin" LD_PRELOAD="$preload" \
        ASAN_OPTIONS=detect_leaks=0 python3 - "$bin" "$lib" "$python" <<'PYTHON' ||
import os, sys
import olvane
from olvane.bench import Bench

bin, lib, python = (os.path.realpath(path) for path in sys.argv[1:])
assert os.path.realpath(olvane.__file__).startswith(python + "/"), olvane.__file__
assert os.path.realpath(olvane.load_library().file) == os.path.realpath(lib + "/libolvane.so.1")
assert [device.index for device in olvane.devices()] == [0]
with Bench() as bench:
    assert os.path.realpath(bench.olvanectl) == os.path.realpath(bin + "/olvanectl")
    bench.input(0, port="B1", value=0x5A)
    assert olvane.Board().read().port("B1") == 0x5A
PYTHON
        fail "the installed Python module does not work from $python"
    rm -f "$bench" "$work/client-bench" "$work/client" "$work/client.c"
}

# check_installed_sparkplug BINDIR WORK BENCH [NAME=VALUE ...]: the installed Sparkplug node
# answers --version and --help, its user unit and its .proto are installed beside it, and,
# run with the environment given on the bench BENCH, it publishes its births on a broker of
# its own on loopback, and its NDEATH on SIGTERM, after which it ends with status 0. The
# installed .proto decodes board 0's birth, whose product id is the default board's.
check_installed_sparkplug() {
    local bin=$1 work=$2 bench=$3
    shift 3
    local program_help=("$@") program="$bin/marrowgate-sparkplug"
    local version
    version=$(env "${program_help[@]}" "$program" --version) || fail "the installed marrowgate-sparkplug --version failed"
    [[ $version =~ ^marrowgate-sparkplug\ [0-9]+\.[0-9]+\.[0-9]+$ ]] ||
        fail "the installed marrowgate-sparkplug --version says '$version'"
    local help
    help=$(env "${program_help[@]}" "$program" --help) || fail "the installed marrowgate-sparkplug --help failed"
    grep -q -- '--group' <<<"$help" || fail "the installed marrowgate-sparkplug --help does not name --group"
    local unit="$bin/../lib/systemd/user/marrowgate-sparkplug.service"
    [ -f "$unit" ] || fail "the Sparkplug node's user unit is not installed"
    local proto_dir="$bin/../share/marrowgate-sparkplug"
    [ -f "$proto_dir/SparkplugPayload.proto" ] || fail "the Sparkplug payload's .proto is not installed in $proto_dir"

    # A broker of the check's own, on a port that was free a moment ago; a subscriber that
    # has its SUBACK before the node starts sees the births, which are not retained.
    local port
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nuser root\n' "$port" >"$work/broker.conf"
    # In /usr/sbin, which a user's PATH may not hold.
    local mosquitto
    mosquitto=$(command -v mosquitto || echo /usr/sbin/mosquitto)
    "$mosquitto" -c "$work/broker.conf" 2>"$work/broker.err" &
    local broker=$!
    local _
    for _ in $(seq 100); do
        ! mosquitto_pub -p "$port" -t probe -n 2>/dev/null || break
        sleep 0.1
    done
    stdbuf -oL mosquitto_sub -d -p "$port" -t 'spBv1.0/installed/#' -C 3 -W 20 -F '%t %x' >"$work/node.sub" 2>&1 &
    local subscriber=$!
    for _ in $(seq 100); do
        ! grep -q 'received SUBACK' "$work/node.sub" || break
        sleep 0.1
    done
    env "${program_help[@]}" OLVANE_BENCH="$bench" XDG_STATE_HOME="$work/state" "$program" \
        --broker "mqtt://127.0.0.1:$port" --group installed --node rig 2>"$work/node.err" &
    local node=$!
    for _ in $(seq 100); do
        [ "$(grep -c '^spBv1.0/' "$work/node.sub")" -lt 2 ] || break
        sleep 0.1
    done
    kill -TERM "$node"
    local status=0
    wait "$node" || status=$?
    wait "$subscriber" || true
    kill -TERM "$broker"
    wait "$broker" || true
    local topics
    topics=$(sed -n 's/^\(spBv1\.0\/[^ ]*\) .*/\1/p' "$work/node.sub" | paste -sd ' ' -)
    [ "$topics" = "spBv1.0/installed/NBIRTH/rig spBv1.0/installed/DBIRTH/rig/board0 spBv1.0/installed/NDEATH/rig" ] ||
        fail "the installed marrowgate-sparkplug published '$topics' (its log: $(cat "$work/node.err"); the broker's: $(cat "$work/broker.err"))"
    [ "$status" -eq 0 ] || fail "the installed marrowgate-sparkplug ended with status $status on SIGTERM"
    sed -n 's/^spBv1\.0\/installed\/DBIRTH\/rig\/board0 //p' "$work/node.sub" |
        python3 -c 'import sys; sys.stdout.buffer.write(bytes.fromhex(sys.stdin.read()))' |
        protoc -I "$proto_dir" --decode=marrowgate.sparkplug.Payload SparkplugPayload.proto >"$work/dbirth.txt" ||
        fail "the installed .proto does not decode board 0's birth"
    grep -A4 'name: "Properties/Product Id"' "$work/dbirth.txt" | grep -q 'value: 32770' ||
        fail "board 0's birth, decoded with the installed .proto, has no product id 0x8002: $(cat "$work/dbirth.txt")"
    rm -rf "$work/state" "$work/broker.conf" "$work/node.sub" "$work/dbirth.txt"
}
