# SPDX-License-Identifier: MIT
"""olvane.devices() and olvane.Board on the real library, each test on a fresh bench, each
effect checked through olvanectl status --json (the bench's own view)."""

import os
import pickle
import re

import pytest

import olvane
from olvane.errors import DEFAULT_DEVICE_INDEX
from olvane.library import NAME_CAPACITY, PORT_BYTES
from olvane.names import LINES_PER_PORT

DEFAULT_NAME = "Marrowgate 48-line DIO (simulated)"
NO_CALLS = {"QueryDeviceInfo": 0, "DIO_Configure": 0, "DIO_ReadAll": 0, "DIO_Write1": 0}


def slot(bench, index):
    return bench.status()["slots"][index]


def test_devices_lists_each_board_with_its_exact_name(olvane_bench):
    olvane_bench.plug(3, product_id=0x1234, name="Prüfstand µ-Rig")
    olvane_bench.plug(7, name="n" * 256)
    olvane_bench.plug(5, name="")
    assert olvane.devices() == [
        olvane.Device(0, 0x8002, DEFAULT_NAME, True),
        olvane.Device(3, 0x1234, "Prüfstand µ-Rig", False),
        olvane.Device(5, 0x8002, "", True),
        olvane.Device(7, 0x8002, "n" * 256, True),
    ]
    status = olvane_bench.status()
    assert status["get_devices_calls"] == 1
    assert [s["counts"]["QueryDeviceInfo"] for s in status["slots"] if s["present"]] == [1, 1, 1, 1]


def test_devices_on_a_bench_without_boards_is_empty(olvane_bench):
    olvane_bench.unplug(0)
    assert olvane.devices() == []
    assert olvane_bench.status()["get_devices_calls"] == 1


@pytest.mark.parametrize("index", [0, -3])
def test_read_reports_inputs_and_driven_outputs(olvane_bench, index):
    olvane_bench.input(0, port="B1", value=0xA5)
    olvane_bench.input(0, "C0.3", False)
    olvane.Board(0).configure(outputs=["A1"], data=bytes([0, 0, 0, 0x3C, 0, 0]))
    levels = olvane.Board(index).read()
    assert bytes(levels) == bytes([0xFF, 0xFF, 0xF7, 0x3C, 0xA5, 0xFF])
    assert bytes(levels) == bytes(slot(olvane_bench, 0)["levels"])
    assert levels["C0.3"] is False and levels["A1.2"] is True and levels.port("B1") == 0xA5
    assert slot(olvane_bench, 0)["counts"]["DIO_ReadAll"] == 1


@pytest.mark.parametrize(
    "outputs, data, tristate, directions, levels",
    [
        ((), b"\xff" * 6, False, ["in"] * 6, [0xFF] * 6),
        (["A1", "C1"], bytes([1, 2, 3, 4, 5, 6]), False,
         ["in", "in", "in", "out", "in", "out"], [0xFF, 0xFF, 0xFF, 4, 0xFF, 6]),
        ([0, "b0", 2], bytearray([0x11, 0x22, 0x33, 0, 0, 0]), False,
         ["out", "out", "out", "in", "in", "in"], [0x11, 0x22, 0x33, 0xFF, 0xFF, 0xFF]),
        (("A0", "A0"), memoryview(bytes(6)), False, ["out"] + ["in"] * 5, [0] + [0xFF] * 5),
        (olvane.PORT_NAMES, bytes(6), True, ["out"] * 6, [0xFF] * 6),  # tristate: nothing drives
        (iter(["C1"]), bytes(6), 1, ["in"] * 5 + ["out"], [0xFF] * 6),
    ],
)
def test_configure_sets_directions_latches_and_tristate(
    olvane_bench, outputs, data, tristate, directions, levels
):
    olvane.Board().configure(outputs=outputs, data=data, tristate=tristate)
    board = slot(olvane_bench, 0)
    assert board["directions"] == directions
    assert board["latches"] == list(bytes(data))
    assert board["tristate"] is bool(tristate)
    assert board["levels"] == levels
    assert board["counts"]["DIO_Configure"] == 1


def test_configure_without_arguments_makes_all_inputs_latched_high_and_driving(olvane_bench):
    board = olvane.Board()
    board.configure(outputs=["A1", "B1"], data=bytes(6), tristate=True)
    board.configure()
    state = slot(olvane_bench, 0)
    assert state["directions"] == ["in"] * 6
    assert (state["latches"], state["tristate"]) == ([0xFF] * 6, False)


def test_write_sets_one_latch_whatever_the_direction(olvane_bench):
    board = olvane.Board(0)
    board.configure(outputs=["A1"], data=bytes(6))
    for line, high, latches in [
        ("A1.2", True, [0, 0, 0, 0x04, 0, 0]),
        (31, 1, [0, 0, 0, 0x84, 0, 0]),
        (26, False, [0, 0, 0, 0x80, 0, 0]),
        ("C1.0", True, [0, 0, 0, 0x80, 0, 0x01]),  # an input port: its latch only
        (0, True, [0x01, 0, 0, 0x80, 0, 0x01]),
        ("a0.0", 0, [0, 0, 0, 0x80, 0, 0x01]),
    ]:
        board.write(line, high)
        state = slot(olvane_bench, 0)
        assert state["latches"] == latches, (line, high)
        assert state["levels"] == [0xFF, 0xFF, 0xFF, latches[3], 0xFF, 0xFF], (line, high)
    assert slot(olvane_bench, 0)["counts"]["DIO_Write1"] == 6
    assert board.read().port("A1") == 0x80


@pytest.mark.parametrize(
    "situation, index, status",
    [
        ("no board", -3, olvane.errors.ERROR_NO_UNIQUE_DEVICE),
        ("two boards", -3, olvane.errors.ERROR_NO_UNIQUE_DEVICE),
        ("no board", 0, olvane.errors.ERROR_NO_DEVICE),
        ("two boards", 4, olvane.errors.ERROR_NO_DEVICE),
        ("two boards", 0, None),
        ("two boards", 1, None),
    ],
)
@pytest.mark.parametrize(
    "function, call",
    [
        ("DIO_ReadAll", lambda board: board.read()),
        ("DIO_Configure", lambda board: board.configure(outputs=["A1"])),
        ("DIO_Write1", lambda board: board.write("A1.2", True)),
    ],
)
def test_a_call_on_a_missing_or_ambiguous_board_raises_and_changes_nothing(
    olvane_bench, situation, index, status, function, call
):
    if situation == "no board":
        olvane_bench.unplug(0)
    else:
        olvane_bench.plug(1)
    before = olvane_bench.status()["slots"]
    if status is None:  # the same calls work where the index names one board
        call(olvane.Board(index))
        return
    with pytest.raises(olvane.OlvaneError) as raised:
        call(olvane.Board(index))
    error = raised.value
    assert (error.function, error.index, error.status) == (function, index, status)
    assert error.status_name == olvane.status_name(status)
    assert error.status_name in str(error) and function in str(error)
    assert olvane_bench.status()["slots"] == before  # not even a call counted


def test_devices_whose_queries_failed_alike_compare_equal():
    # So that a script that compares one listing with the last sees no change where none was.
    def failed(status):
        return olvane.Device(1, None, None, False, olvane.OlvaneError("QueryDeviceInfo", 1, status))

    assert failed(3) == failed(3) and hash(failed(3)) == hash(failed(3))
    assert failed(3) != failed(99)
    assert pickle.loads(pickle.dumps(failed(3))) == failed(3)


def _header_numbers():
    """OLVANE.h's macros whose value is a plain number, by name."""
    header = os.path.join(os.path.dirname(__file__), "..", "..", "olvane", "include", "OLVANE.h")
    numbers = {}
    with open(header, encoding="utf-8") as text:
        for line in text:
            words = line.split()
            if len(words) == 3 and words[0] == "#define":
                try:
                    numbers[words[1]] = int(words[2].strip("()").rstrip("u"), 0)
                except ValueError:
                    pass  # an expression, not a number
    return numbers


def test_the_status_names_are_those_of_the_header():
    defined = {
        value: name
        for name, value in _header_numbers().items()
        if name.startswith(("OLVANE_OK", "OLVANE_ERROR_"))
    }
    assert {code: status.name for code, status in olvane.STATUS_CODES.items()} == defined
    assert olvane.status_name(42) == "unknown status 42"


def _header_status_names():
    """What OLVANE_StatusName in OLVANE.h returns, by code."""
    header = os.path.join(os.path.dirname(__file__), "..", "..", "olvane", "include", "OLVANE.h")
    with open(header, encoding="utf-8") as text:
        source = text.read()
    function = re.search(r"OLVANE_StatusName\(uint32_t \w+\) \{(.*?)\n\}", source, re.S)
    assert function, "OLVANE.h defines OLVANE_StatusName"
    numbers = _header_numbers()
    names = {
        numbers[macro]: name
        for macro, name in re.findall(r'case (\w+):\s*return "([^"]*)";', function.group(1))
    }
    return names


def test_the_short_status_names_are_those_of_the_header():
    names = _header_status_names()
    assert {code: status.short_name for code, status in olvane.STATUS_CODES.items()} == names


def test_the_counts_are_those_of_the_header():
    header = _header_numbers()
    assert olvane.SLOT_COUNT == header["OLVANE_DEVICE_COUNT"]
    assert olvane.COMPATIBLE_PRODUCT_ID == header["OLVANE_MARROWGATE_PRODUCT_ID"]
    assert LINES_PER_PORT == header["OLVANE_LINES_PER_PORT"]
    assert PORT_BYTES == len(olvane.PORT_NAMES) == header["OLVANE_PORT_COUNT"]
    assert NAME_CAPACITY == header["OLVANE_NAME_CAPACITY"]
    assert DEFAULT_DEVICE_INDEX == header["OLVANE_DEFAULT_DEVICE_INDEX"]


def test_an_unusable_bench_raises_no_bench(olvane_bench, tmp_path, monkeypatch):
    # A symbolic link is never trusted as a bench, even one to a sound bench.
    link = tmp_path / "link"
    link.symlink_to(olvane_bench.path)
    monkeypatch.setenv("OLVANE_BENCH", str(link))
    assert olvane.devices() == []
    with pytest.raises(olvane.OlvaneError) as raised:
        olvane.Board(0).read()
    assert raised.value.status_name == "OLVANE_ERROR_NO_BENCH"
    monkeypatch.setenv("OLVANE_BENCH", olvane_bench.path)
    assert olvane.Board(0).read() == olvane.Levels(b"\xff" * 6)


@pytest.mark.parametrize(
    "call, error, words",
    [
        (lambda: olvane.Board(8), ValueError, "device index"),
        (lambda: olvane.Board(-1), ValueError, "device index"),
        (lambda: olvane.Board("0"), TypeError, "device index"),
        (lambda: olvane.Board(True), TypeError, "device index"),
        (lambda: olvane.Board(0).write(48, True), ValueError, "bad line"),
        (lambda: olvane.Board(0).write(-1, True), ValueError, "bad line"),
        (lambda: olvane.Board(0).write("A1.8", True), ValueError, "bad line"),
        (lambda: olvane.Board(0).write("D0.1", True), ValueError, "bad line"),
        (lambda: olvane.Board(0).write(26.0, True), TypeError, "line"),
        (lambda: olvane.Board(0).write(26, "low"), TypeError, "high"),
        (lambda: olvane.Board(0).write(26, 2), ValueError, "high"),
        (lambda: olvane.Board(0).write(26, None), TypeError, "high"),
        (lambda: olvane.Board(0).configure(outputs=["D1"]), ValueError, "bad port"),
        (lambda: olvane.Board(0).configure(outputs=[6]), ValueError, "bad port"),
        (lambda: olvane.Board(0).configure(outputs=["A1", "Z9"]), ValueError, "bad port"),
        (lambda: olvane.Board(0).configure(outputs="A1"), TypeError, "collection of ports"),
        (lambda: olvane.Board(0).configure(outputs=3), TypeError, "collection of ports"),
        (lambda: olvane.Board(0).configure(outputs=[3.0]), TypeError, "port"),
        (lambda: olvane.Board(0).configure(data=bytes(5)), ValueError, "six bytes"),
        (lambda: olvane.Board(0).configure(data=[0] * 6), TypeError, "six bytes"),
        (lambda: olvane.Board(0).configure(data="ffffff"), TypeError, "six bytes"),
        (lambda: olvane.Board(0).configure(tristate="yes"), TypeError, "tristate"),
        (lambda: olvane.Board(0).configure(tristate=-1), ValueError, "tristate"),
        (lambda: olvane.Board(0, library=42), TypeError, "library"),
    ],
)
def test_bad_arguments_raise_before_any_call(olvane_bench, call, error, words):
    before = olvane_bench.status()
    with pytest.raises(error, match=words):
        call()
    after = olvane_bench.status()
    assert after["slots"] == before["slots"]
    assert after["slots"][0]["counts"] == NO_CALLS


def test_a_library_that_cannot_be_loaded_says_how_to_fix_it(tmp_path):
    with pytest.raises(OSError, match="LD_LIBRARY_PATH"):
        olvane.Board(0, library=tmp_path / "libolvane.so.1")
