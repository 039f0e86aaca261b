#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The library, olvanectl and marrowgate-dio built for i386 (-m32, Debian's g++-multilib),
# and one bench between them and this machine's own build. The bench's layout is the same
# on every architecture but its lock is not: a process-shared mutex is each architecture's
# own structure. So a bench records the architecture that made it, and a process of
# another one refuses it: olvanectl ends with status 1 and one line that names both
# architectures, and the bench is left exactly as it was, byte for byte and time for time.
# Checked both ways: the 64-bit olvanectl makes the bench and the 32-bit programs are
# refused, then the 32-bit olvanectl makes one and the 64-bit programs are refused; each
# time the maker goes on using its bench afterwards.
# Where the kernel runs no i386 programs (Linux booted with ia32_emulation=off), the 32-bit
# ones run under qemu-i386. The Sparkplug node is left out of the i386 build: Debian's
# nanopb runtime is installed for this machine's own architecture only.
#   i386_bench_test.sh SOURCE_DIR BUILD_DIR NATIVE_BIN [CMAKE_OPTION...]
#   NATIVE_BIN: where this machine's own build put olvanectl and marrowgate-dio.
set -euo pipefail
source_dir=$1
build=$2
native_bin=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "i386_bench: $*" >&2
    exit 1
}

mkdir -p "$build"
cmake -S "$source_dir" -B "$build" "$@" -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32 \
    -DMARROWGATE_PANEL=OFF -DOLVANE_REMOTE_BOARDS=OFF -DMARROWGATE_SPARKPLUG=OFF -DBUILD_TESTING=OFF >"$build/configure.log" 2>&1 || {
    cat "$build/configure.log" >&2
    fail "the configure for i386 failed (its log is above)"
}
cmake --build "$build" --parallel 1 --target olvane olvanectl marrowgate-dio ||
    fail "the build for i386 failed (above)"
for built in libolvane.so.1 olvanectl marrowgate-dio; do
    header=$(readelf -h "$build/bin/$built")
    if ! grep -Eq 'Class:[[:space:]]+ELF32' <<<"$header" || ! grep -Eq 'Machine:[[:space:]]+Intel 80386' <<<"$header"; then
        fail "$built is not an i386 program: $(grep -E 'Class|Machine' <<<"$header" | tr -s ' ' | paste -sd ';')"
    fi
done

native=$(dpkg --print-architecture)
[ "$native" != i386 ] || fail "this machine's own build is already i386: there is nothing to set it beside"
runner=()
status=0
"$build/bin/olvanectl" --help >/dev/null 2>"$work/exec.err" || status=$?
if [ "$status" -ne 0 ] && grep -q 'Exec format error' "$work/exec.err"; then
    command -v qemu-i386 >/dev/null ||
        fail "this kernel runs no i386 programs (ia32_emulation is off) and qemu-i386 (Debian's qemu-user) is missing"
    runner=(qemu-i386)
    echo "i386_bench: this kernel runs no i386 programs; they run under qemu-i386"
elif [ "$status" -ne 0 ]; then
    fail "the i386 olvanectl --help ended with status $status: $(cat "$work/exec.err")"
fi
declare -A bin_of=([$native]="$native_bin" [i386]="$build/bin")

# snapshot DIR: every file under DIR with its size, mode, times and contents' digest.
snapshot() {
    find "$1" -printf '%P %s %m %T@ %C@\n' | sort
    find "$1" -type f -exec sha256sum {} + | sort
}

# as ARCH PROGRAM ARGUMENT...: runs olvanectl or marrowgate-dio of ARCH.
as() {
    local arch=$1 program=$2
    shift 2
    if [ "$arch" = i386 ]; then
        "${runner[@]}" "${bin_of[$arch]}/$program" "$@"
    else
        "${bin_of[$arch]}/$program" "$@"
    fi
}

# What the other architecture tries on the bench. olvanectl is refused as it opens the
# bench, whatever the command; the library (through marrowgate-dio) must leave it alone
# too, whatever it answers. How each program is told the bench: --bench or OLVANE_BENCH.
attempts=(
    "olvanectl --bench status"
    "olvanectl env status"
    "olvanectl --bench input 3 --port A0 0x0f"
    "olvanectl env plug 5"
    "olvanectl --bench unplug 0"
    "marrowgate-dio env list"
    "marrowgate-dio env --device 3 config --outputs A1"
)

# check_refused MAKER OTHER: MAKER's olvanectl makes a bench and puts something on it;
# every attempt of OTHER fails and leaves it as it was; MAKER still uses it.
check_refused() {
    local maker=$1 other=$2
    local dir="$work/$maker-made"
    mkdir "$dir"
    local bench="$dir/bench"
    as "$maker" olvanectl --bench "$bench" plug 3 >/dev/null || fail "the $maker olvanectl cannot make a bench"
    as "$maker" olvanectl --bench "$bench" input 3 --port B1 0x5a >/dev/null ||
        fail "the $maker olvanectl cannot drive its own bench"
    local before
    before=$(snapshot "$dir")

    local attempt program how words status lines refusal=""
    for attempt in "${attempts[@]}"; do
        read -r program how words <<<"$attempt"
        local -a arguments
        read -ra arguments <<<"$words"
        status=0
        if [ "$how" = env ]; then
            OLVANE_BENCH="$bench" as "$other" "$program" "${arguments[@]}" >"$work/out" 2>"$work/err" || status=$?
        else
            as "$other" "$program" --bench "$bench" "${arguments[@]}" >"$work/out" 2>"$work/err" || status=$?
        fi
        local what="the $other '$program ${arguments[*]}' ($how) on a bench made by $maker"
        [ "$(snapshot "$dir")" = "$before" ] || fail "$what changed the bench or its folder"
        [ "$program" = olvanectl ] || continue
        [ "$status" -eq 1 ] || fail "$what ended with status $status, not 1: $(cat "$work/err")"
        [ ! -s "$work/out" ] || fail "$what printed: $(cat "$work/out")"
        lines=$(wc -l <"$work/err")
        [ "$lines" -eq 1 ] || fail "$what said $lines lines, not one: $(cat "$work/err")"
        if ! grep -qw -- "$maker" "$work/err" || ! grep -qw -- "$other" "$work/err"; then
            fail "$what does not name both $maker and $other: $(cat "$work/err")"
        fi
        refusal=$(cat "$work/err")
    done
    echo "i386_bench: a bench made by $maker, refused by the $other olvanectl: $refusal"

    as "$maker" olvanectl --bench "$bench" status >"$work/out" || fail "the $maker olvanectl lost its own bench"
    grep -q '^slot 3: product id' "$work/out" || fail "the $maker olvanectl no longer shows its board 3: $(cat "$work/out")"
    [ "$(OLVANE_BENCH="$bench" as "$maker" marrowgate-dio --device 3 get B1)" = B1=0x5a ] ||
        fail "the $maker marrowgate-dio does not read B1 0x5a that its olvanectl drove"
}

check_refused "$native" i386
check_refused i386 "$native"
echo "i386_bench: $native and i386 each refuse the other's bench, and leave it untouched"
