# SPDX-License-Identifier: MIT
"""Tests of relay.py, each on a simulated bench of its own (the fixture olvane_bench) whose
wire from the coil A1.0 to the contact B0.0 plays the relay: it answers after a delay,
bounces, or is missing. What a read sees on the bench is fixed by when it is made, so each
bound below holds however busy the machine is: a switch cannot settle before the wire's
last change plus the debounce time."""

import os
import subprocess
import sys

import pytest

import olvane
from relay import FeedbackTimeout, Relay

DEBOUNCE = 0.01


@pytest.fixture
def bench(olvane_bench):
    # The contact's own level, which it reads while no relay drives it: open, as with the
    # relay off.
    olvane_bench.input(0, "B0.0", False)
    return olvane_bench


@pytest.mark.parametrize("normally_closed", [False, True])
def test_it_holds_on_a_wire_with_delay(bench, normally_closed):
    # Before the wire drives it, the contact reads as with the relay off: a normally closed
    # one high.
    bench.input(0, "B0.0", normally_closed)
    bench.wire("0:A1.0", "0:B0.0", delay=0.004, invert=normally_closed)
    relay = Relay(olvane.Board(), normally_closed=normally_closed, timeout=5, debounce=DEBOUNCE)
    for on in (True, False, True):
        feedback = relay.switch(on)
        assert feedback.seconds >= 0.004 + DEBOUNCE
        assert relay.engaged() == on
        assert bench.levels(0)["B0.0"] == (on != normally_closed)
    assert bench.status()["slots"][0]["directions"] == ["in", "in", "in", "out", "in", "in"]


@pytest.mark.parametrize(
    "wire",
    [
        None,  # the relay's wire is missing
        {"delay": 1.0},  # it answers, but later than the rig waits
        {"delay": 0.002, "invert": True},  # a normally closed contact where an open one belongs
    ],
)
def test_it_times_out_without_an_answer(bench, wire):
    if wire is not None:
        bench.wire("0:A1.0", "0:B0.0", **wire)
    relay = Relay(olvane.Board(), timeout=0.2, debounce=DEBOUNCE)
    with pytest.raises(FeedbackTimeout, match="contact B0.0 did not follow coil A1.0 on within 0.2 s"):
        relay.switch(True)


def test_it_debounces_a_bouncing_contact(bench):
    # Three bounces over 30 ms: each level held 5 ms, longer than the reads may be apart
    # (a quarter of the debounce time), so no bounce slips between two reads.
    bench.wire("0:A1.0", "0:B0.0", delay=0.002, bounce=3, bounce_time=0.03)
    relay = Relay(olvane.Board(), timeout=5, debounce=DEBOUNCE)
    for on in (True, False):
        feedback = relay.switch(on)
        assert feedback.seconds >= 0.002 + 0.03 + DEBOUNCE
        assert bench.levels(0)["B0.0"] == on


class ScriptedBoard:
    """A board whose contact B0.0 reads as a script of (time, level) says, on a clock of the
    test's own, so that the debouncing is judged read by read."""

    def __init__(self, script):
        self.now = 0.0
        self.script = script
        self.writes = []

    def configure(self, outputs, data):
        self.outputs = list(outputs)

    def write(self, line, high):
        self.writes.append((self.now, line, high))

    def read(self):
        level = [value for at, value in self.script if at <= self.now][-1]
        return olvane.Levels(bytes([0, int(level), 0, 0, 0, 0]))

    def sleep(self, seconds):
        self.now += seconds


@pytest.mark.parametrize(
    "script, reads_paused, settled_after, bounces",
    [
        # Closed at 3 ms and steady: settled 10 ms later.
        ([(0, False), (0.003, True)], None, 0.013, 0),
        # Two bounces: the debounce time starts again after each.
        ([(0, False), (0.003, True), (0.004, False), (0.005, True), (0.006, False),
          (0.008, True)], None, 0.018, 2),
        # A pause of 20 ms in the reads from 4 ms on (the machine busy) hides what the
        # contact did meanwhile: the time starts again after it.
        ([(0, False), (0.003, True)], (0.004, 0.024), 0.034, 0),
    ],
)
def test_a_bounce_or_a_pause_in_the_reads_starts_the_debounce_time_again(
        script, reads_paused, settled_after, bounces):
    board = ScriptedBoard(script)

    def sleep(seconds):
        board.sleep(seconds)
        if reads_paused and reads_paused[0] <= board.now < reads_paused[1]:
            board.now = reads_paused[1]

    relay = Relay(board, timeout=1, debounce=DEBOUNCE, clock=lambda: board.now, sleep=sleep)
    assert board.outputs == ["A1"]
    feedback = relay.switch(True)
    assert board.writes == [(0.0, "A1.0", True)]
    step = DEBOUNCE / 4 / 5  # how often it reads
    assert settled_after <= feedback.seconds <= settled_after + 2 * step
    assert feedback.bounces == bounces


@pytest.mark.parametrize("wired, status, out, err", [
    (True, 0, ["on", "off", "on", "off"], ""),
    (False, 1, [], "relay: contact B0.0 did not follow coil A1.0 on within 0.2 s\n"),
])
def test_the_program_switches_or_ends_with_status_1(bench, wired, status, out, err):
    if wired:
        bench.wire("0:A1.0", "0:B0.0", delay=0.004, bounce=2, bounce_time=0.02)
    program = os.path.join(os.path.dirname(__file__), "relay.py")
    # The program inherits OLVANE_BENCH, so it works on this test's bench.
    done = subprocess.run([sys.executable, program, "--cycles", "2", "--timeout", "0.2"],
                          capture_output=True, text=True, timeout=60, check=False)
    assert (done.returncode, done.stderr) == (status, err)
    assert [line.split()[0] for line in done.stdout.splitlines()] == out
