#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when clang-tidy, with the checks the root .clang-tidy names, finds anything in a C
# or C++ file that the build in BUILD_DIR compiles. Files that moc and uic write into the
# build tree are left out. The GoogleTest files (those that include GoogleTest's or
# GoogleMock's header) get every check but the static analyzer's, clang-analyzer-* (the root
# .clang-tidy says why). Runs one clang-tidy per processor, or as many as
# CTEST_PARALLEL_LEVEL gives CTest, which runs it as a test (MARROWGATE_TIDY_JOBS to change).
# Usage: check-tidy.sh BUILD_DIR [FILE...]  (FILEs narrow the run to those files)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=scripts/setup.sh
. "$root/scripts/setup.sh"
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: check-tidy.sh BUILD_DIR [FILE...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift
database=$build/compile_commands.json
if [ ! -f "$database" ]; then
    echo "check-tidy: $database is missing; configure the build with CMake first" >&2
    exit 1
fi

# The sources the build compiles, once each (a file built into two targets is read once),
# that live in the repo rather than in the build tree.
mapfile -t files < <(python3 - "$database" "$root" "$build" "$@" <<'EOF'
import json, os, sys
database, root, build, *wanted = sys.argv[1:]
wanted = {os.path.realpath(w) for w in wanted}
files = set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(root + "/") or path.startswith(build + "/"):
        continue
    if wanted and path not in wanted:
        continue
    files.add(path)
# Largest first: a big file started last would leave the other processors idle at the end.
print("\n".join(sorted(files, key=lambda f: (-os.path.getsize(f), f))))
EOF
)
if [ "${#files[@]}" -eq 0 ] || [ -z "${files[0]}" ]; then
    echo "check-tidy: no file of the repo in $database" >&2
    exit 1
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# Each file's findings go to a log of its own, so that parallel runs never interleave.
# tidy_one LOG_DIR BUILD_DIR ROOT FILE
tidy_one() {
    local log checks=()
    log="$1/$(printf '%s' "${4#"$3"/}" | tr / _).log"
    # --checks adds to the checks that the file's .clang-tidy gives, after them.
    if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"](gtest|gmock)/' "$4"; then
        checks=(--checks=-clang-analyzer-*)
    fi
    if clang-tidy --quiet "${checks[@]}" -p "$2" "$4" >"$log" 2>&1; then
        rm -f "$log"
    fi
}
export -f tidy_one

start=$SECONDS
printf '%s\0' "${files[@]}" |
    xargs -0 -n 1 -P "${MARROWGATE_TIDY_JOBS:-$(parallel_level CTEST_PARALLEL_LEVEL)}" bash -c 'tidy_one "$@"' _ "$logs" "$build" "$root"
elapsed=$((SECONDS - start))

mapfile -t failed < <(find "$logs" -name '*.log' | sort)
if [ "${#failed[@]}" -ne 0 ]; then
    # clang's count of the warnings it saw, mostly in Qt's headers, says nothing here.
    grep -hvE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "${failed[@]}" || true
    echo "clang-tidy: findings in ${#failed[@]} of ${#files[@]} files (${elapsed} s)" >&2
    exit 1
fi
echo "clang-tidy: ${#files[@]} files clean in ${elapsed} s"
