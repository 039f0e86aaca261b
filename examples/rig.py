# SPDX-License-Identifier: MIT
"""A rig program, as a user of the board writes one: it mirrors the eight input lines of
port A0 onto the output lines of port A1, polling every millisecond.

    python3 rig.py                # until Ctrl-C
    python3 rig.py --for 10       # for ten seconds

test_rig.py tests it on a simulated bench of its own.
"""

from __future__ import annotations

import argparse
import sys
import time

import olvane


class Mirror:
    """Copies the levels of an input port to the latches of an output port."""

    def __init__(self, board: olvane.Board, source: str = "A0", target: str = "A1") -> None:
        """Makes target the only output port, starting at the level source shows now."""
        self.board = board
        self.source = source
        self.target = target
        self.shown = board.read().port(source)
        data = bytearray(len(olvane.PORT_NAMES))
        data[olvane.port_index(target)] = self.shown
        board.configure(outputs=[target], data=data)

    def step(self) -> None:
        """Reads the board once and drives the lines of target whose source changed."""
        value = self.board.read().port(self.source)
        changed = value ^ self.shown
        for bit in range(8):
            if changed & (1 << bit):
                self.board.write(f"{self.target}.{bit}", bool(value & (1 << bit)))
        self.shown = value


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--for", dest="seconds", type=float, help="stop after SECONDS")
    arguments = parser.parse_args()
    try:
        mirror = Mirror(olvane.Board())
        end = None if arguments.seconds is None else time.monotonic() + arguments.seconds
        while end is None or time.monotonic() < end:
            mirror.step()
            time.sleep(0.001)
    except olvane.OlvaneError as error:
        print(f"rig: {error}", file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
