# SPDX-License-Identifier: MIT
"""Tests of rig.py, each on a simulated bench of its own (the fixture olvane_bench, enabled
in conftest.py): drive the inputs as the wiring would, then check the outputs."""

import os
import subprocess
import sys
import time

import pytest

import olvane
from rig import Mirror


def test_the_rig_makes_a1_an_output_showing_a0(olvane_bench):
    olvane_bench.input(0, port="A0", value=0x3C)
    Mirror(olvane.Board())
    board = olvane_bench.status()["slots"][0]
    assert board["directions"] == ["in", "in", "in", "out", "in", "in"]
    assert olvane_bench.levels(0).port("A1") == 0x3C


@pytest.mark.parametrize(
    "drive, a1",
    [
        (lambda bench: bench.input(0, port="A0", value=0xA5), 0xA5),
        (lambda bench: bench.input(0, "A0.0", False), 0xFE),
        (lambda bench: bench.input(0, port="A0", value=0x00), 0x00),
        (lambda bench: bench.input(0, port="B0", value=0x00), 0xFF),  # not A0: nothing moves
    ],
)
def test_each_step_follows_a0(olvane_bench, drive, a1):
    mirror = Mirror(olvane.Board())
    drive(olvane_bench)
    mirror.step()
    levels = olvane_bench.levels(0)
    assert levels.port("A1") == a1
    assert levels["A1.0"] == bool(a1 & 1)


def test_the_rig_drives_nothing_else(olvane_bench):
    olvane_bench.input(0, port="C1", value=0x42)
    mirror = Mirror(olvane.Board())
    olvane_bench.input(0, port="A0", value=0x0F)
    mirror.step()
    board = olvane_bench.status()["slots"][0]
    assert board["latches"] == [0, 0, 0, 0x0F, 0, 0]
    assert board["levels"] == [0x0F, 0xFF, 0xFF, 0x0F, 0xFF, 0x42]


def test_the_rig_refuses_two_boards(olvane_bench):
    olvane_bench.plug(1)
    with pytest.raises(olvane.OlvaneError, match="OLVANE_ERROR_NO_UNIQUE_DEVICE"):
        Mirror(olvane.Board())


def test_the_rig_program_follows_the_inputs_as_they_change(olvane_bench):
    rig = os.path.join(os.path.dirname(__file__), "rig.py")
    # The program inherits OLVANE_BENCH, so it works on this test's bench.
    program = subprocess.Popen([sys.executable, rig, "--for", "60"])
    try:
        for value in (0x81, 0x00, 0x5A):
            olvane_bench.input(0, port="A0", value=value)
            deadline = time.monotonic() + 10
            while olvane_bench.levels(0).port("A1") != value:
                assert program.poll() is None, "the rig program stopped"
                assert time.monotonic() < deadline, f"A1 never showed {value:#04x}"
                time.sleep(0.01)
    finally:
        program.terminate()
        program.wait()
