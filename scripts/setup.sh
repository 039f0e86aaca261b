#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what the build, the tests and the panel need on a Debian 12 machine, if it is
# missing, and builds. Sourced by ./run and ./test; scripts/fuzz.sh and the package test
# take parallel_level from it.
set -euo pipefail

# parallel_level VARIABLE: how many jobs to run at once, as CMake's own tools read it: the
# value of VARIABLE (CMAKE_BUILD_PARALLEL_LEVEL for a build, CTEST_PARALLEL_LEVEL for
# ctest) when it is set and not empty, else every processor this process may use (nproc,
# which taskset narrows). A value they would refuse goes on to them to refuse.
parallel_level() {
    local value=${!1:-}
    printf '%s\n' "${value:-$(nproc)}"
}

# What building and running the programs and the library needs (./run); the command-line
# programs read their arguments with CLI11 (header-only), and the library and the Modbus
# gateway, which frame Modbus TCP themselves, take the protocol's constants from libmodbus's
# header, found with pkg-config. The Sparkplug B payloads are generated from the project's
# .proto by nanopb's generator and encoded by its small C runtime, and sent to the MQTT
# broker through libmosquitto. On a machine without a
# display, ./run points to xvfb-run, which needs xauth (xvfb only recommends it).
MARROWGATE_RUN_PACKAGES=(
    build-essential g++ cmake ninja-build pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev libcli11-dev libmodbus-dev
    nanopb libnanopb-dev libmosquitto-dev
    xvfb xauth
)
# What the tests, the benchmarks and the fuzz targets add (./test).
MARROWGATE_TEST_PACKAGES=(
    qt6-base-private-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    clang clang-format llvm libclang-rt-14-dev
    xdotool x11-utils x11-apps imagemagick libx11-dev openbox
    at-spi2-core python3-pyatspi dbus-x11
    valgrind procps time
    dpkg-dev file python3 python3-pytest mypy
    debhelper dh-python lintian dpkg-repack fakeroot
    sigrok-cli gtkwave
    clang-tidy shellcheck
    man-db groff-base
    # pymodbus's client module imports serial_asyncio, which its package only recommends
    mbpoll python3-pymodbus python3-serial-asyncio
    # the 32-bit build of the library and its tools (tests/build), with -m32; qemu-i386 runs
    # its programs where the kernel does not (Linux booted with ia32_emulation=off)
    g++-multilib qemu-user
    # protoc --decode_raw reads the Sparkplug payloads without the project's .proto
    protobuf-compiler
    # marrowgate-sparkplug's tests: a broker of each test's own, its clients, a subscriber in
    # Python, and the certificates of the TLS tests; the README's Python reader decodes with
    # a module that protoc makes for python3-protobuf
    mosquitto mosquitto-clients python3-paho-mqtt openssl python3-protobuf
)
MARROWGATE_PACKAGES=("${MARROWGATE_RUN_PACKAGES[@]}" "${MARROWGATE_TEST_PACKAGES[@]}")

# missing_packages PACKAGE...: those of them that are not installed.
missing_packages() {
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
            printf '%s\n' "$p"
        fi
    done
}

# install_missing_packages [PACKAGE...]: installs those of them that are missing (all of
# MARROWGATE_PACKAGES when none is named).
install_missing_packages() {
    if [ "$#" -eq 0 ]; then
        set -- "${MARROWGATE_PACKAGES[@]}"
    fi
    local missing
    mapfile -t missing < <(missing_packages "$@")
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    local apt=(apt-get)
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null 2>&1; then
            echo "setup: missing packages (${missing[*]}) and no sudo to install them; install them as root." >&2
            return 1
        fi
        echo "setup: installing ${missing[*]} through sudo"
        apt=(sudo apt-get)
    else
        echo "setup: installing ${missing[*]} with apt-get"
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${apt[@]}" update -qq
    "${apt[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# sparkplug_judge_dir: where install_sparkplug_judge puts Eclipse Tahu's Sparkplug B
# payload library for Node.js, the tests' independent judge of our payloads. It comes from
# npm, not Debian, so it lives in the user's cache, outside the source tree;
# tests/marrowgate-sparkplug/CMakeLists.txt looks for it in the same place.
sparkplug_judge_dir() {
    printf '%s/marrowgate/sparkplug-payload-1.0.3\n' "${XDG_CACHE_HOME:-$HOME/.cache}"
}

# install_sparkplug_judge: installs npm's sparkplug-payload 1.0.3 into sparkplug_judge_dir
# if it is not there. Debian's nodejs and npm come first only where there is no npm: a
# Node.js from elsewhere may carry its own, and Debian's npm then conflicts with it.
install_sparkplug_judge() {
    local dir
    dir=$(sparkplug_judge_dir)
    if [ -f "$dir/node_modules/sparkplug-payload/package.json" ]; then
        return 0
    fi
    if ! command -v npm >/dev/null 2>&1; then
        install_missing_packages nodejs npm
    fi
    echo "setup: installing sparkplug-payload 1.0.3 from npm into $dir"
    mkdir -p "$dir"
    npm install --prefix "$dir" --save-exact --no-audit --no-fund --loglevel=error sparkplug-payload@1.0.3
}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local dir=$1
    shift
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${MARROWGATE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    cmake --build "$dir" --parallel "$(parallel_level CMAKE_BUILD_PARALLEL_LEVEL)"
}

# configure_once BUILD_DIR [cmake options...]: configures the build directory with these
# options if it has never been; one that has keeps its own.
configure_once() {
    local dir=$1
    shift
    local root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${MARROWGATE_BUILD_TYPE:-RelWithDebInfo}" "$@" >/dev/null
    fi
}

# build_targets BUILD_DIR TARGET...: builds just these targets, configuring the build
# directory first if it has never been.
build_targets() {
    local dir=$1
    shift
    configure_once "$dir"
    cmake --build "$dir" --target "$@" --parallel "$(parallel_level CMAKE_BUILD_PARALLEL_LEVEL)"
}
