#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Every CTest case of a build tree carries exactly one label, and it names a known kind of
test, so that ./test quick and `ctest -L KIND` pick out every test of that kind.

usage: check-labels.py BUILD_DIR [CTEST]
"""
import json
import subprocess
import sys

KINDS = {
    "unit", "widget", "e2e", "install", "python", "source-check", "package", "valgrind",
    "soak", "fuzz-replay", "benchmark-smoke", "timing",
}


def main() -> int:
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    ctest = sys.argv[2] if len(sys.argv) == 3 else "ctest"
    listing = subprocess.run([ctest, "--show-only=json-v1"], cwd=sys.argv[1], check=True,
                             capture_output=True, text=True).stdout
    bad = []
    for test in json.loads(listing)["tests"]:
        labels = [label for prop in test.get("properties", []) if prop["name"] == "LABELS"
                  for label in prop["value"]]
        if len(labels) != 1 or labels[0] not in KINDS:
            bad.append(f"{test['name']}: {labels or 'no label'}")
    for line in bad:
        print(f"check-labels: {line}; give it one of: {', '.join(sorted(KINDS))}", file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
