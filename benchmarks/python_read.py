#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The time of one olvane.Board.read() from Python, beside the bare DIO_ReadAll from C,
in one run on one bench of its own.

    benchmarks/python_read.py BUILD_DIR [--calls N] [--rounds R]

Each round times, one after the other on the same board:
  - C:      DIO_ReadAll in a C loop (benchmark_read_all_loop, a process started for the round, its
            loop timed inside it, so its start-up is not counted);
  - ctypes: the library's DIO_ReadAll called through ctypes with a buffer made once;
  - Board:  olvane.Board(0).read(), everything a script pays (checks, buffer, Levels).
It prints each round and the median over the rounds, in nanoseconds per call.
"""

from __future__ import annotations

import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import time
from collections.abc import Callable
from typing import Any


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", help="the build directory (with bin/libolvane.so.1)")
    parser.add_argument("--calls", type=int, default=200_000, help="calls per round and kind")
    parser.add_argument("--rounds", type=int, default=5)
    arguments = parser.parse_args()

    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    sys.path.insert(0, os.path.join(root, "python"))
    import olvane
    from olvane.bench import Bench

    binaries = os.path.join(os.path.abspath(arguments.build), "bin")
    library = olvane.Library(os.path.join(binaries, olvane.LIBRARY_NAME))
    loop = os.path.join(binaries, "benchmark_read_all_loop")
    calls: int = arguments.calls

    raw = ctypes.CDLL(library.file).DIO_ReadAll
    raw.argtypes = [ctypes.c_int32, ctypes.POINTER(ctypes.c_uint8)]
    raw.restype = ctypes.c_uint32
    buffer = (ctypes.c_uint8 * 6)()

    def per_call(action: Callable[[], Any]) -> float:
        start = time.perf_counter_ns()
        for _ in range(calls):
            action()
        elapsed: float = time.perf_counter_ns() - start
        return elapsed / calls

    figures: dict[str, list[float]] = {"C": [], "ctypes": [], "Board.read()": []}
    with Bench(library=library) as bench:
        board = olvane.Board(0, library=library)
        board.read()
        for round_number in range(1, arguments.rounds + 1):
            done = subprocess.run(
                [loop, str(calls), "0"], capture_output=True, text=True, check=True
            )
            figures["C"].append(float(done.stdout))
            figures["ctypes"].append(per_call(lambda: raw(0, buffer)))
            figures["Board.read()"].append(per_call(board.read))
            latest = ", ".join(f"{kind} {values[-1]:.0f} ns" for kind, values in figures.items())
            print(f"round {round_number}: {latest}")
        reads = bench.status()["slots"][0]["counts"]["DIO_ReadAll"]
    print(f"median of {arguments.rounds} rounds of {calls} calls each, ns per call:")
    for kind, values in figures.items():
        median = statistics.median(values)
        print(f"  {kind:13} {median:8.0f}   (min {min(values):.0f}, max {max(values):.0f})")
    print(f"the bench counted {reads} DIO_ReadAll calls in all, C loops included")
    return 0


if __name__ == "__main__":
    sys.exit(main())
