# SPDX-License-Identifier: MIT
"""Bench.record(): olvanectl record of one board into a VCD, read back as changes."""

import os
import pathlib

import pytest

import olvane
from olvane.bench import BenchCommandError, Change

LINE_WIRES = [f"{port}_{bit}" for port in olvane.PORT_NAMES for bit in range(8)]
PORT_WIRES = [f"{port}_out" for port in olvane.PORT_NAMES]


def wires_of(slot):
    """Each VCD wire's value for a slot of olvanectl status --json."""
    levels = olvane.Levels(bytes(slot["levels"]))
    values = {wire: levels[line] for line, wire in enumerate(LINE_WIRES)}
    values.update({wire: slot["directions"][p] == "out" for p, wire in enumerate(PORT_WIRES)})
    values["tristate"] = slot["tristate"]
    return values


def test_a_recording_holds_every_change_from_its_start(olvane_bench):
    board = olvane.Board(0)
    olvane_bench.input(0, port="C1", value=0x0F)  # before: only in the initial values
    start = olvane_bench.status()["slots"][0]
    with olvane_bench.record(0) as recording:
        olvane_bench.input(0, "A0.3", False)
        board.configure(outputs=["A1"], data=bytes(6))
        board.write("A1.2", True)
        board.configure(outputs=["A1"], data=bytes([0, 0, 0, 0x04, 0, 0]), tristate=True)
    end = olvane_bench.status()["slots"][0]

    assert recording.returncode == 0 and os.path.exists(recording.vcd)
    assert recording.initial == wires_of(start)
    times = [change.microseconds for change in recording.changes]
    assert times == sorted(times) and times[0] >= 0
    # Played over the initial values, the changes end where the bench is.
    replayed = dict(recording.initial)
    for change in recording.changes:
        assert replayed[change.wire] != change.value, change  # only real changes are listed
        replayed[change.wire] = change.value
    assert replayed == wires_of(end)
    assert recording.changes[0] == Change(times[0], "A0_3", False)
    assert Change(times[-1], "tristate", True) in recording.changes
    assert [c.wire for c in recording.changes if c.wire.endswith("_out")] == ["A1_out"]


def test_recordings_one_after_another_and_into_a_file_of_ones_own(olvane_bench, tmp_path):
    with olvane_bench.record(0) as first:
        olvane_bench.input(0, "B1.1", False)
    stale = tmp_path / "trace.vcd"
    stale.write_bytes(pathlib.Path(first.vcd).read_bytes())  # an old trace at the same place
    with olvane_bench.record(0, vcd=stale) as second:
        olvane_bench.input(0, "B1.1", True)
    assert first.vcd != second.vcd == str(stale)
    assert [(c.wire, c.value) for c in first.changes] == [("B1_1", False)]
    assert [(c.wire, c.value) for c in second.changes] == [("B1_1", True)]


def test_a_board_unplugged_while_recording_ends_it_with_an_error(olvane_bench):
    recording = olvane_bench.record(0)
    olvane_bench.input(0, "A0.0", False)
    olvane_bench.unplug(0)
    with pytest.raises(BenchCommandError, match="unplugged") as raised:
        recording.stop()
    assert raised.value.returncode == 1
    assert [(c.wire, c.value) for c in recording.changes] == [("A0_0", False)]


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda bench: bench.record(3), BenchCommandError),  # an empty slot
        (lambda bench: bench.record(8), ValueError),
        (lambda bench: bench.record("0"), TypeError),
        (lambda bench: bench.record(0, vcd=7), TypeError),
    ],
)
def test_a_recording_that_cannot_begin_raises(olvane_bench, call, error):
    with pytest.raises(error):
        call(olvane_bench)
