# SPDX-License-Identifier: MIT
"""A closed-loop rig program, as a user of the board writes one: it drives a relay's coil
from an output line and waits for the relay's feedback contact on an input line, with a
timeout and debouncing, before it goes on.

    python3 relay.py                          # coil A1.0, contact B0.0, one cycle
    python3 relay.py --cycles 5 --timeout 0.2 # five cycles, 200 ms to answer each time

It prints how long the contact took to settle at each switch, and ends with status 1 when
the contact did not follow in time. test_relay.py tests it on a simulated bench whose
wire plays the relay: delay, bounce, or no wire at all.
"""

from __future__ import annotations

import argparse
import sys
import time
from collections.abc import Callable
from dataclasses import dataclass

import olvane


class FeedbackTimeout(Exception):
    """The contact did not settle at the level the coil asks for in time."""


@dataclass(frozen=True)
class Feedback:
    """How a switch went: the seconds from driving the coil to the contact settled, and how
    many times the contact was seen to fall back on the way (its bounce)."""

    seconds: float
    bounces: int


class Relay:
    """A relay whose coil is an output line and whose contact is an input line of one board.

    The contact counts as settled once every read of it has shown the new level for the
    debounce time, with no two reads further apart than a quarter of it: a pause in the
    reads (the machine busy elsewhere) could hide a bounce, so it starts the time again.
    """

    def __init__(
        self,
        board: olvane.Board,
        coil: str = "A1.0",
        contact: str = "B0.0",
        *,
        normally_closed: bool = False,
        timeout: float = 0.5,
        debounce: float = 0.01,
        clock: Callable[[], float] = time.monotonic,
        sleep: Callable[[float], None] = time.sleep,
    ) -> None:
        """Makes the coil's port the only output port, every coil line off."""
        self.board = board
        self.coil = coil
        self.contact = contact
        self.normally_closed = normally_closed
        self.timeout = timeout
        self.debounce = debounce
        self._clock = clock
        self._sleep = sleep
        coil_port = coil.split(".")[0]
        data = bytearray(b"\xff" * len(olvane.PORT_NAMES))
        data[olvane.port_index(coil_port)] = 0x00
        board.configure(outputs=[coil_port], data=data)

    def engaged(self) -> bool:
        """Whether the contact shows the relay pulled in now (one read): a normally open
        contact reads high then, a normally closed one low."""
        return self.board.read()[self.contact] != self.normally_closed

    def switch(self, on: bool) -> Feedback:
        """Drives the coil on or off and waits for the contact to settle as the relay pulled
        in or released. Raises FeedbackTimeout when it has not within the timeout."""
        start = self._clock()
        self.board.write(self.coil, on)
        longest_gap = self.debounce / 4
        settled_since = None
        last_read = start
        bounces = 0
        seen = False
        while True:
            now = self._clock()
            if self.engaged() == on:
                seen = True
                if settled_since is None or now - last_read > longest_gap:
                    settled_since = now
                elif now - settled_since >= self.debounce:
                    return Feedback(now - start, bounces)
            else:
                if seen and settled_since is not None:
                    bounces += 1
                settled_since = None
            if now - start > self.timeout:
                raise FeedbackTimeout(
                    f"contact {self.contact} did not follow coil {self.coil} "
                    f"{'on' if on else 'off'} within {self.timeout:g} s"
                )
            last_read = now
            self._sleep(longest_gap / 5)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--coil", default="A1.0", help="the coil's output line (A1.0)")
    parser.add_argument("--contact", default="B0.0", help="the contact's input line (B0.0)")
    parser.add_argument("--cycles", type=int, default=1, help="on and off this many times")
    parser.add_argument("--timeout", type=float, default=0.5, help="seconds to answer (0.5)")
    arguments = parser.parse_args()
    try:
        relay = Relay(olvane.Board(), arguments.coil, arguments.contact,
                      timeout=arguments.timeout)
        for _ in range(arguments.cycles):
            for on in (True, False):
                feedback = relay.switch(on)
                print(f"{'on' if on else 'off'} after {feedback.seconds * 1000:.1f} ms, "
                      f"{feedback.bounces} bounces seen")
    except (olvane.OlvaneError, FeedbackTimeout) as error:
        print(f"relay: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
