# SPDX-License-Identifier: MIT
"""olvane.bench.Bench: a bench of its own in a temporary file, operated through olvanectl,
pointed at by OLVANE_BENCH only while it is active; and where it finds olvanectl."""

import os
import shutil
import stat
import time

import pytest

import olvane
from olvane.bench import Bench, BenchCommandError, find_olvanectl


def test_a_bench_is_fresh_active_only_inside_with_and_removed_after(monkeypatch):
    monkeypatch.setenv("OLVANE_BENCH", "/previous/bench")
    with Bench() as outer:
        assert os.environ["OLVANE_BENCH"] == outer.path
        mode = os.stat(outer.path).st_mode
        assert stat.S_ISREG(mode) and stat.S_IMODE(mode) == 0o600
        assert [d.index for d in olvane.devices()] == [0]
        outer.plug(2)
        with Bench() as inner:
            assert os.environ["OLVANE_BENCH"] == inner.path != outer.path
            assert [d.index for d in olvane.devices()] == [0]  # nothing of the outer bench
        assert os.environ["OLVANE_BENCH"] == outer.path
        assert not os.path.exists(inner.path)
        assert [d.index for d in olvane.devices()] == [0, 2]
    assert os.environ["OLVANE_BENCH"] == "/previous/bench"
    assert not os.path.exists(os.path.dirname(outer.path))


def test_an_unset_variable_is_unset_again_even_after_an_error(monkeypatch):
    monkeypatch.delenv("OLVANE_BENCH", raising=False)
    with pytest.raises(KeyError):
        with Bench() as bench:
            assert os.environ["OLVANE_BENCH"] == bench.path
            raise KeyError("the test failed")
    assert "OLVANE_BENCH" not in os.environ
    assert not os.path.exists(bench.path)


def test_a_bench_works_on_its_file_before_it_is_active_and_not_after_it_is_closed(monkeypatch):
    monkeypatch.delenv("OLVANE_BENCH", raising=False)
    bench = Bench()
    bench.plug(4)
    assert "OLVANE_BENCH" not in os.environ
    assert [s["index"] for s in bench.status()["slots"] if s["present"]] == [0, 4]
    with bench:
        assert [d.index for d in olvane.devices()] == [0, 4]
        with pytest.raises(RuntimeError, match="already active"):
            bench.__enter__()
    with pytest.raises(RuntimeError, match="closed"):
        bench.status()
    with pytest.raises(RuntimeError, match="closed"):
        bench.__enter__()


def test_plug_and_unplug(olvane_bench):
    olvane_bench.plug(6, product_id=0xFFFFFFFF, name="Üben")
    olvane_bench.unplug(0)
    slots = olvane_bench.status()["slots"]
    assert [s["index"] for s in slots if s["present"]] == [6]
    assert (slots[6]["product_id"], slots[6]["name"]) == (0xFFFFFFFF, "Üben")
    assert slots[6]["directions"] == ["in"] * 6 and slots[6]["inputs"] == [0xFF] * 6
    assert olvane.devices() == [olvane.Device(6, 0xFFFFFFFF, "Üben", False)]


def test_input_drives_a_line_or_a_port(olvane_bench):
    for (line, high, port, value), inputs in [
        (("A0.0", False, None, None), [0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]),
        ((26, False, None, None), [0xFE, 0xFF, 0xFF, 0xFB, 0xFF, 0xFF]),
        ((None, None, "B1", 0xA5), [0xFE, 0xFF, 0xFF, 0xFB, 0xA5, 0xFF]),
        ((None, None, 5, 0), [0xFE, 0xFF, 0xFF, 0xFB, 0xA5, 0x00]),
        (("C1.7", 1, None, None), [0xFE, 0xFF, 0xFF, 0xFB, 0xA5, 0x80]),
    ]:
        if port is None:
            olvane_bench.input(0, line, high)
        else:
            olvane_bench.input(0, port=port, value=value)
        assert olvane_bench.status()["slots"][0]["inputs"] == inputs
        assert bytes(olvane.Board(0).read()) == bytes(inputs)
        assert olvane_bench.levels(0) == olvane.Levels(bytes(inputs))


@pytest.mark.parametrize(
    "command, words",
    [
        (lambda bench: bench.plug(0), "already holds a board"),
        (lambda bench: bench.unplug(3), "slot 3 is empty"),
        (lambda bench: bench.input(3, "A0.1", True), "slot 3 is empty"),
        (lambda bench: bench.input(3, port="A0", value=1), "slot 3 is empty"),
    ],
)
def test_what_olvanectl_refuses_raises_with_its_message(olvane_bench, command, words):
    before = olvane_bench.status()["slots"]
    with pytest.raises(BenchCommandError, match=words) as raised:
        command(olvane_bench)
    assert raised.value.returncode == 2
    assert olvane_bench.status()["slots"] == before
    with pytest.raises(LookupError, match="empty"):
        olvane_bench.levels(3)


@pytest.mark.parametrize(
    "command, error",
    [
        (lambda bench: bench.plug(8), ValueError),
        (lambda bench: bench.plug(-3), ValueError),
        (lambda bench: bench.plug("1"), TypeError),
        (lambda bench: bench.plug(1, product_id=-1), ValueError),
        (lambda bench: bench.plug(1, product_id=1 << 32), ValueError),
        (lambda bench: bench.plug(1, name="n" * 257), ValueError),
        (lambda bench: bench.plug(1, name="€uro"), ValueError),
        (lambda bench: bench.plug(1, name="a\0b"), ValueError),
        (lambda bench: bench.plug(1, name=b"bytes"), TypeError),
        (lambda bench: bench.unplug(9), ValueError),
        (lambda bench: bench.input(0, 48, True), ValueError),
        (lambda bench: bench.input(0, "A1.9", True), ValueError),
        (lambda bench: bench.input(0, 26, "high"), TypeError),
        (lambda bench: bench.input(0, 26), TypeError),
        (lambda bench: bench.input(0, port="D0", value=1), ValueError),
        (lambda bench: bench.input(0, port="A0", value=256), ValueError),
        (lambda bench: bench.input(0, port="A0", value=b"\x01"), TypeError),
        (lambda bench: bench.input(0, port="A0"), TypeError),
        (lambda bench: bench.input(0, 26, True, port="A0", value=1), TypeError),
    ],
)
def test_bad_arguments_raise_before_olvanectl_runs(olvane_bench, command, error):
    olvane_bench.olvanectl = "/nonexistent/olvanectl"  # running it would fail differently
    with pytest.raises(error):
        command(olvane_bench)


def copy_library(directory):
    directory.mkdir(parents=True)
    copy = directory / olvane.LIBRARY_NAME
    shutil.copy(olvane.load_library().file, copy)
    return copy


def executable(path):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text("#!/bin/sh\nexit 0\n")
    path.chmod(0o755)
    return path


def test_olvanectl_is_found_beside_the_library_then_in_bin_then_on_path(tmp_path, monkeypatch):
    # The default library first, so that its name stays bound to it.
    built = find_olvanectl()
    library_directory = os.path.dirname(olvane.load_library().file)
    assert os.path.samefile(built, os.path.join(library_directory, "olvanectl"))

    flat = copy_library(tmp_path / "flat")
    beside = executable(tmp_path / "flat" / "olvanectl")
    prefix_library = copy_library(tmp_path / "prefix" / "lib")
    in_bin = executable(tmp_path / "prefix" / "bin" / "olvanectl")
    alone = copy_library(tmp_path / "alone")
    on_path = executable(tmp_path / "path" / "olvanectl")
    monkeypatch.setenv("PATH", str(on_path.parent))
    assert find_olvanectl(flat) == str(beside)
    assert find_olvanectl(olvane.Library(prefix_library)) == str(in_bin)
    assert find_olvanectl(alone) == str(on_path)
    monkeypatch.setenv("PATH", str(tmp_path / "nowhere"))
    with pytest.raises(FileNotFoundError, match="olvanectl"):
        find_olvanectl(alone)


def logging_olvanectl(directory):
    """An olvanectl that logs its words, one line per run, then runs the real one; returns
    it and its log."""
    real = os.environ["OLVANE_TEST_OLVANECTL"]
    log = directory / "calls"
    wrapper = directory / "olvanectl"
    wrapper.write_text(f'#!/bin/sh\necho "$*" >> "{log}"\nexec "{real}" "$@"\n')
    wrapper.chmod(0o755)
    return wrapper, log


def test_a_bench_runs_the_olvanectl_it_is_given(tmp_path):
    wrapper, log = logging_olvanectl(tmp_path)
    with Bench(olvanectl=wrapper) as bench:
        bench.unplug(0)
    assert log.read_text() == f"--bench {bench.path} reset\n--bench {bench.path} unplug 0\n"


@pytest.mark.parametrize(
    "command, words",
    [
        (lambda bench: bench.wire("0:A1.2", "1:B0.5"), "wire 0:A1.2 1:B0.5"),
        (lambda bench: bench.wire((0, 26), (0, "b0.5")), "wire 0:A1.2 0:B0.5"),
        (lambda bench: bench.wire("2:47", (7, "C1.0"), delay=0.004, invert=True),
         "wire 2:C1.7 7:C1.0 --delay 0.004 --invert"),
        (lambda bench: bench.wire("0:A0.0", "0:A0.1", delay=10, bounce=5, bounce_time=0.002),
         "wire 0:A0.0 0:A0.1 --delay 10 --bounce 5 --bounce-time 0.002"),
        # To the microsecond that the bench keeps, never with an exponent.
        (lambda bench: bench.wire("0:0", "1:0", delay=1e-6), "wire 0:A0.0 1:A0.0 --delay 0.000001"),
        (lambda bench: bench.unwire("1:B0.5"), "unwire 1:B0.5"),
        (lambda bench: bench.unwire((3, 40)), "unwire 3:C1.0"),
        (lambda bench: bench.unwire(all=True), "unwire --all"),
    ],
)
def test_wire_and_unwire_say_what_olvanectl_says(tmp_path, command, words):
    wrapper, log = logging_olvanectl(tmp_path)
    with Bench(olvanectl=wrapper) as bench:
        bench.plug(1)
        # Wires need boards at both ends: the bench has 0, 1, 2, 3 and 7.
        for slot in (2, 3, 7):
            bench.plug(slot)
        log.unlink()
        try:
            command(bench)
        except BenchCommandError as error:
            # Only what the word says matters here; a bench without wires says it is no
            # command.
            assert error.arguments == words.split()
    assert log.read_text() == f"--bench {bench.path} {words}\n"


@pytest.mark.parametrize(
    "command, error",
    [
        (lambda bench: bench.wire("0:A1.2", "8:B0.5"), ValueError),
        (lambda bench: bench.wire("0:A1.8", "1:B0.5"), ValueError),
        (lambda bench: bench.wire("A1.2", "1:B0.5"), ValueError),
        (lambda bench: bench.wire("-1:A1.2", "1:B0.5"), ValueError),
        (lambda bench: bench.wire(26, "1:B0.5"), TypeError),
        (lambda bench: bench.wire((0, 26, 1), "1:B0.5"), TypeError),
        (lambda bench: bench.wire((0, 48), "1:B0.5"), ValueError),
        (lambda bench: bench.wire(("0", 26), "1:B0.5"), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", delay="4ms"), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", delay=True), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", invert="yes"), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", bounce=5), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", bounce_time=0.01), TypeError),
        (lambda bench: bench.wire("0:0", "1:0", bounce=2.5, bounce_time=0.01), TypeError),
        (lambda bench: bench.unwire(), TypeError),
        (lambda bench: bench.unwire("1:0", all=True), TypeError),
        (lambda bench: bench.unwire("1"), ValueError),
    ],
)
def test_bad_wire_arguments_raise_before_olvanectl_runs(olvane_bench, command, error):
    olvane_bench.olvanectl = "/nonexistent/olvanectl"  # running it would fail differently
    with pytest.raises(error):
        command(olvane_bench)


def test_a_wire_brings_an_output_back_on_an_input_until_unwired(olvane_bench):
    olvane_bench.plug(1)
    olvane_bench.wire("0:A1.2", (1, "B0.5"), delay=0.004, bounce=2, bounce_time=0.001)
    olvane_bench.wire((0, 27), "0:13", invert=True)
    wires = {w["to"]: w for w in olvane_bench.status()["wires"]}
    assert (wires["1:B0.5"]["from"], wires["1:B0.5"]["delay_us"], wires["1:B0.5"]["bounce"]) == (
        "0:A1.2", 4000, {"count": 2, "time_us": 1000})
    assert (wires["0:B0.5"]["from"], wires["0:B0.5"]["invert"]) == ("0:A1.3", True)

    board = olvane.Board(0)
    board.configure(outputs=["A1"], data=bytes(6))
    board.write("A1.2", True)
    time.sleep(0.01)  # past the delay and the bounce: any later read sees the new level
    assert olvane.Board(1).read()["B0.5"] is True
    assert board.read()["B0.5"] is True  # A1.3 low, inverted

    olvane_bench.unwire("1:B0.5")
    assert [w["to"] for w in olvane_bench.status()["wires"]] == ["0:B0.5"]
    olvane_bench.unwire(all=True)
    assert olvane_bench.status()["wires"] == []
    assert olvane.Board(1).read()["B0.5"] is True  # its own input, pulled up
    olvane_bench.input(1, "B0.5", False)
    assert olvane.Board(1).read()["B0.5"] is False


@pytest.mark.parametrize(
    "command, words",
    [
        (lambda bench: bench.wire("0:A1.2", "0:B0.5", delay=11), "delay"),
        (lambda bench: bench.wire("0:A1.2", "0:B0.5", bounce=101, bounce_time=1), "bounce"),
        (lambda bench: bench.wire("0:A1.2", "0:B0.5", bounce=5, bounce_time=0.000009),
         "bounce"),
        (lambda bench: bench.wire("0:A1.2", "3:B0.5"), "slot 3 is empty"),
        (lambda bench: bench.unwire("0:B0.5"), "no wire ends on 0:B0.5"),
    ],
)
def test_what_olvanectl_refuses_of_a_wire_raises_with_its_message(olvane_bench, command, words):
    olvane_bench.wire("0:A1.0", "0:B0.0")
    before = olvane_bench.status()
    with pytest.raises(BenchCommandError, match=words) as raised:
        command(olvane_bench)
    assert raised.value.returncode == 2
    assert olvane_bench.status()["wires"] == before["wires"]
