#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the device library (olvane/) reaches up into the programs above it: a file of
# olvane/ that includes a header found only in tools/ or panel/, or olvane/'s CMake naming
# one of their folders. The library knows nothing of its clients.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t library_files < <(git ls-files olvane)
mapfile -t client_headers < <(git ls-files 'tools/*.h' 'panel/*.h' | xargs -r -n 1 basename | sort -u)
mapfile -t library_headers < <(git ls-files 'olvane/*.h' | xargs -r -n 1 basename | sort -u)
found=0
for file in "${library_files[@]}"; do
    case "$file" in
    *.c | *.h | *.cpp)
        while IFS= read -r included; do
            name=$(basename "$included")
            if printf '%s\n' "${client_headers[@]}" | grep -qxF "$name" &&
                ! printf '%s\n' "${library_headers[@]}" | grep -qxF "$name"; then
                echo "$file includes $included, a header of tools/ or panel/" >&2
                found=1
            fi
        done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]+)[>"].*/\1/p' "$file")
        ;;
    *CMakeLists.txt | *.cmake)
        if grep -nE '(\.\./|PROJECT_SOURCE_DIR\}/|CMAKE_SOURCE_DIR\}/)(tools|panel)\b' "$file" >&2; then
            echo "$file names a folder of tools/ or panel/ (above)" >&2
            found=1
        fi
        ;;
    esac
done
if [ "$found" -ne 0 ]; then
    exit 1
fi
echo "layering: the ${#library_files[@]} files of olvane/ include nothing from tools/ or panel/"
