#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when a source file of the project does not say its licence in an SPDX line at its top
# (within its first three lines, to leave room for a #! line or an XML declaration).
set -euo pipefail
cd "$(dirname "$0")/.."
missing=0
checked=0
while IFS= read -r file; do
    case "$file" in
    *.c | *.h | *.cpp | *.py | *.sh | *.cmake | *CMakeLists.txt | *.ui | *.svg | *.map | *.supp | *.toml | *.desktop | *.in | *.1 | *.proto | *.options | *.js) ;;
    *)
        # Scripts without an extension: those that start with #!.
        if [ ! -f "$file" ] || [ "$(head -c 2 "$file")" != "#!" ]; then
            continue
        fi
        ;;
    esac
    checked=$((checked + 1))
    if ! head -n 3 "$file" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "$file: no 'SPDX-License-Identifier: MIT' line at its top" >&2
        missing=$((missing + 1))
    fi
done < <(git ls-files)
if [ "$missing" -ne 0 ]; then
    echo "licence lines: $missing of $checked source files lack one" >&2
    exit 1
fi
echo "licence lines: all $checked source files have one"
