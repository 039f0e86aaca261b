#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when shellcheck finds anything in a shell script of the project: every *.sh file and
# every file whose first line runs sh or bash (./run, ./test, .ci/run, ...). Sourced scripts
# are followed from the scripts that source them.
set -euo pipefail
cd "$(dirname "$0")/.."

# The project's files, as git knows them; a tree without git is searched instead.
list_files() {
    git ls-files 2>/dev/null ||
        find . \( -path './build*' -o -path ./.git \) -prune -o -type f -print | sed 's|^\./||'
}

scripts=()
while IFS= read -r file; do
    [ -f "$file" ] || continue
    case $file in
    *.sh) scripts+=("$file") ;;
    *)
        if head -n 1 "$file" | grep -qE '^#!\s*(/usr)?/bin/(env\s+)?(ba|da)?sh(\s|$)'; then
            scripts+=("$file")
        fi
        ;;
    esac
done < <(list_files)

if [ "${#scripts[@]}" -eq 0 ]; then
    echo "check-shell: no shell script found" >&2
    exit 1
fi
shellcheck --external-sources "${scripts[@]}"
echo "shellcheck: ${#scripts[@]} scripts clean"
