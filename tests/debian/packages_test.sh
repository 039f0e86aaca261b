#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian packages from a copy of the source tree with dpkg-buildpackage, runs
# lintian on them (no error, no warning), then installs them: into the system with apt-get
# when run as root (then purges them, checks that no file of theirs is left, and puts back
# any package that installing them changed), or else unpacked into a folder. Either way the
# installed panel, tools, library, header, manual pages and Python module must work, and
# everything but the panel must work without the panel's package too: only the panel needs
# Qt, so no other package may depend on it, or on Qt.
#   packages_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/e2e/installed_programs.sh
. "$here/../e2e/installed_programs.sh"
# shellcheck source=scripts/setup.sh
. "$here/../../scripts/setup.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
    echo "packages_test: $*" >&2
    exit 1
}

# The tree as it is checked out, with nothing of a build in it: the files that git knows
# of or would take, or, outside a git tree, all but the build directories.
source_files() {
    git -C "$source_dir" ls-files -z --cached --others --exclude-standard 2>/dev/null ||
        (cd "$source_dir" && find . \( -path './build*' -o -path ./.git -o -path './obj-*' \) -prune -o \
            -type f -print0)
}
mkdir "$work/source"
source_files | tar -C "$source_dir" --null --files-from=- --ignore-failed-read -cf - 2>/dev/null |
    tar -C "$work/source" -xf -
cd "$work/source"
# The packages that debian/control makes.
mapfile -t packages < <(sed -n 's/^Package: //p' debian/control)
[ "${#packages[@]}" -gt 0 ] || fail "debian/control names no package"

# The changelog gives the version that the build gives the program.
project_version=$(sed -nE 's/^project\(marrowgate-panel VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
changelog_version=$(dpkg-parsechangelog -S Version)
[ "$changelog_version" = "$project_version" ] ||
    fail "debian/changelog says $changelog_version, CMakeLists.txt $project_version"
# debian/copyright carries the licence word for word.
# Compared line by line without indentation, blank lines or DEP-5's "." lines.
licence_body() { sed -e 's/^ *//' -e '/^\.\?$/d'; }
diff <(sed -n '/^Permission is hereby granted/,$p' LICENSE | licence_body) \
    <(sed -n '/^License: Expat$/,$p' debian/copyright | sed -n '/^ Permission/,$p' | licence_body) ||
    fail "the licence in debian/copyright differs from LICENSE"
holder=$(sed -nE 's/^Copyright \(c\) (.*)$/\1/p' LICENSE)
grep -qx "Copyright: $holder" debian/copyright || fail "debian/copyright does not name LICENSE's holder, $holder"

# MARROWGATE_PACKAGE_NOCHECK=1 (as ./test sets it once the whole suite has passed on these
# very sources) leaves out the package build's own run of the tests, and the building of
# them: it would repeat what the suite has just done. Every check of the built and
# installed packages below stays.
build_options="parallel=$(parallel_level CMAKE_BUILD_PARALLEL_LEVEL) ${DEB_BUILD_OPTIONS:-}"
build_profiles=()
if [ "${MARROWGATE_PACKAGE_NOCHECK:-0}" = 1 ]; then
    build_options="$build_options nocheck"
    build_profiles=(-Pnocheck)
fi
echo "packages_test: DEB_BUILD_OPTIONS='$build_options' dpkg-buildpackage -us -uc -b ${build_profiles[*]}"
DEB_BUILD_OPTIONS="$build_options" dpkg-buildpackage -us -uc -b "${build_profiles[@]}" >"$work/build.log" 2>&1 || {
    tail -n 80 "$work/build.log"
    fail "dpkg-buildpackage failed (the end of its log is above)"
}
grep -E '^[0-9]+% tests passed|tests failed out of' "$work/build.log" || true
cd "$work"
changes=$(ls ./*.changes)
debs=()
for package in "${packages[@]}"; do
    debs+=("$(ls ./"${package}"_*.deb)")
done

echo "packages_test: the packages and their sizes"
for deb in "${debs[@]}"; do
    printf '  %-20s %-10s %7s KiB installed, %6s bytes as .deb\n' \
        "$(dpkg-deb -f "$deb" Package)" "$(dpkg-deb -f "$deb" Architecture)" \
        "$(dpkg-deb -f "$deb" Installed-Size)" "$(stat -c %s "$deb")"
done

echo "packages_test: lintian"
lintian --fail-on error,warning --display-info "$changes" || fail "lintian found errors or warnings (above)"

# No program or library carries a run path: the system's library directory is where they
# find libolvane.
# The panel's package is the only one built on Qt; no other depends on it or on Qt, nor
# recommends them (python3-olvane's fixture needs olvanectl, of marrowgate-tools).
panel_package=marrowgate-panel
without_panel=()
for deb in "${debs[@]}"; do
    package=$(dpkg-deb -f "$deb" Package)
    [ "$package" != "$panel_package" ] || continue
    without_panel+=("$deb")
    relations=$(dpkg-deb -f "$deb" Pre-Depends Depends Recommends)
    if grep -Eiq "qt|$panel_package" <<<"$relations"; then
        fail "$package draws in the panel or Qt: $(grep -Ei "qt|$panel_package" <<<"$relations" | paste -sd ' ')"
    fi
done
[ "${#without_panel[@]}" -lt "${#debs[@]}" ] || fail "no package $panel_package among: ${packages[*]}"

mkdir "$work/unpacked" "$work/unpacked-without-panel"
for deb in "${debs[@]}"; do
    dpkg-deb -x "$deb" "$work/unpacked"
done
for deb in "${without_panel[@]}"; do
    dpkg-deb -x "$deb" "$work/unpacked-without-panel"
done
while IFS= read -r -d '' file; do
    if file -b "$file" | grep -q '^ELF' && readelf -d "$file" | grep -qE '\((RPATH|RUNPATH)\)'; then
        fail "${file#"$work"/unpacked} has a run path: $(readelf -d "$file" | grep -E 'R(UN)?PATH')"
    fi
done < <(find "$work/unpacked" -type f -print0)
multiarch=$(dpkg-architecture -q DEB_HOST_MULTIARCH)
# The user units start the packaged gateway and node: the packages were installed under
# DESTDIR, which their commands do not name.
unit_command=$(sed -n 's/^ExecStart=//p' "$work/unpacked/usr/lib/systemd/user/marrowgate-modbus.service")
[ "$unit_command" = /usr/bin/marrowgate-modbus ] || fail "the gateway's user unit starts '$unit_command'"
unit_command=$(sed -n 's/^ExecStart=//p' "$work/unpacked/usr/lib/systemd/user/marrowgate-sparkplug.service")
# shellcheck disable=SC2016 # the unit's own variable, which systemd expands
[ "$unit_command" = '/usr/bin/marrowgate-sparkplug $MARROWGATE_SPARKPLUG_OPTIONS' ] ||
    fail "the Sparkplug node's user unit starts '$unit_command'"

if [ "$(id -u)" -ne 0 ]; then
    echo "packages_test: not root, so the packages are checked unpacked into $work/unpacked"
    echo "packages_test: and all but $panel_package into $work/unpacked-without-panel"
    mkdir "$work/scratch" "$work/scratch-without-panel"
    root="$work/unpacked-without-panel"
    check_installed_programs "$root/usr/bin" "$root/usr/lib/$multiarch" "$root/usr/lib/python3/dist-packages" \
        "$work/scratch-without-panel" unpacked no-panel
    check_installed_programs "$work/unpacked/usr/bin" "$work/unpacked/usr/lib/$multiarch" \
        "$work/unpacked/usr/lib/python3/dist-packages" "$work/scratch" unpacked
    MANPATH="$work/unpacked/usr/share/man" man -w olvanectl >/dev/null || fail "man -w olvanectl finds no page"
    echo "packages_test: built, lintian-clean, and working unpacked"
    exit 0
fi

# As root: into the system, and out again.
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package} ${Version}\n' | awk '$1 == "ii" { print $2, $3 }' | sort; }
installed >"$work/before"
mkdir "$work/saved"
for package in "${packages[@]}"; do
    if grep -q "^$package\(:[a-z0-9]*\)\? " "$work/before"; then
        (cd "$work/saved" && dpkg-repack "$package" >/dev/null) || fail "cannot save the installed $package"
    fi
done
export DEBIAN_FRONTEND=noninteractive

# put_back: purges what installing added and reinstalls what it replaced, so the system
# has exactly the packages and versions it had before.
put_back() {
    installed >"$work/now"
    local added
    mapfile -t added < <(comm -13 "$work/before" "$work/now" | awk '{ print $1 }')
    if [ "${#added[@]}" -ne 0 ]; then
        apt-get purge -y -qq "${added[@]}" >/dev/null
    fi
    installed >"$work/now"
    local name version
    while read -r name version; do
        local saved
        saved=$(ls "$work/saved/${name%%:*}_"*.deb 2>/dev/null || true)
        if [ -n "$saved" ]; then
            apt-get install -y -qq --allow-downgrades "$saved" >/dev/null
        else
            apt-get install -y -qq --allow-downgrades "$name=$version" >/dev/null
        fi
    done < <(comm -23 "$work/before" "$work/now")
    installed >"$work/now"
    diff "$work/before" "$work/now" || fail "the system's packages differ from before the test (above)"
}
trap 'put_back; rm -rf "$work"' EXIT

# First all but the panel, then the panel beside them.
apt-get install -y -qq "${without_panel[@]}" >/dev/null || fail "apt-get cannot install the packages but $panel_package"
mkdir "$work/scratch-without-panel"
check_installed_programs /usr/bin "/usr/lib/$multiarch" /usr/lib/python3/dist-packages "$work/scratch-without-panel" \
    system no-panel
apt-get install -y -qq "${debs[@]}" >/dev/null || fail "apt-get cannot install the packages"
mkdir "$work/scratch"
check_installed_programs /usr/bin "/usr/lib/$multiarch" /usr/lib/python3/dist-packages "$work/scratch"
[ "$(man -w olvanectl)" = /usr/share/man/man1/olvanectl.1.gz ] || fail "man -w olvanectl: '$(man -w olvanectl)'"
# Debian's own Python, which the package is for (a python3 of another installation, such
# as pyenv's, may come first on PATH and does not read Debian's dist-packages).
/usr/bin/python3 -c "import olvane" || fail "python3 cannot import olvane"

apt-get purge -y -qq "${packages[@]}" >/dev/null || fail "apt-get cannot purge the packages"
for deb in "${debs[@]}"; do
    while read -r path; do
        path=${path#.}
        if [ -e "$path" ] && [ ! -d "$path" ]; then
            fail "$path is left after purging $(dpkg-deb -f "$deb" Package)"
        fi
    done < <(dpkg-deb --fsys-tarfile "$deb" | tar -t)
done
for directory in /usr/lib/python3/dist-packages/olvane "${packages[@]/#//usr/share/doc/}"; do
    [ ! -e "$directory" ] || fail "$directory is left after purging"
done
echo "packages_test: built, lintian-clean, installed, working and purged"
