# SPDX-License-Identifier: MIT
"""olvane.bench.Bench.plug_remote: a remote board plugged into a slot through olvanectl,
what status says of it, what is refused, and the board used through the library as any
other, served by a real marrowgate-modbus on loopback."""

from __future__ import annotations

import os
import re
import signal
import socket
import subprocess
import time
from pathlib import Path
from typing import Iterator

import pytest

import olvane
from olvane.bench import Bench, BenchCommandError

# marrowgate-modbus, as CTest gives it.
GATEWAY = os.environ.get("OLVANE_TEST_GATEWAY", "")
WAIT = 30.0  # seconds: the bound on the gateway's start and stop
LISTENING = re.compile(r"marrowgate-modbus: listening on 127\.0\.0\.1:(\d+)")


def test_plug_remote_keeps_the_address_and_unplug_empties_the_slot(olvane_bench: Bench) -> None:
    olvane_bench.plug_remote(2, "127.0.0.1:1503/2")
    olvane_bench.plug_remote(3, "[::1]")
    slots = olvane_bench.status()["slots"]
    assert slots[2] == {
        "index": 2,
        "present": True,
        "remote": True,
        "address": "127.0.0.1:1503/2",
        "host": "127.0.0.1",
        "last_success": None,
        "last_failure": None,
        "last_failure_reason": None,
        "counts": {"QueryDeviceInfo": 0, "DIO_Configure": 0, "DIO_ReadAll": 0, "DIO_Write1": 0},
        "last_read": None,
    }
    assert (slots[3]["address"], slots[3]["host"]) == ("[::1]:1502/1", "::1")
    assert slots[0]["remote"] is False
    with pytest.raises(LookupError, match="remote board, 127.0.0.1:1503/2"):
        olvane_bench.levels(2)
    olvane_bench.unplug(2)
    assert olvane_bench.status()["slots"][2] == {"index": 2, "present": False}


@pytest.mark.parametrize(
    "index, address, words",
    [
        (0, "127.0.0.1", "slot 0 already holds a board"),
        (1, "::1", "bad remote address '::1': an IPv6 address goes in brackets"),
        (1, "", "bad remote address '': no host"),
        (1, "127.0.0.1:0", "bad port '0'"),
        (1, "127.0.0.1/248", "bad unit '248'"),
        (1, "127.0.0.1:1502/1 extra", "bad unit '1 extra'"),
        # Looked up without the network: an interface that does not exist.
        (1, "[fe80::1%nosuchif0]", "cannot resolve the remote host 'fe80::1%nosuchif0'"),
    ],
)
def test_what_olvanectl_refuses_raises_with_its_message(
    olvane_bench: Bench, index: int, address: str, words: str
) -> None:
    before = olvane_bench.status()["slots"]
    with pytest.raises(BenchCommandError, match=re.escape(words)) as raised:
        olvane_bench.plug_remote(index, address)
    assert raised.value.returncode == 2
    assert raised.value.arguments == ["plug", str(index), "--remote", address]
    assert olvane_bench.status()["slots"] == before


@pytest.mark.parametrize(
    "index, address, error",
    [
        (8, "127.0.0.1", ValueError),
        (-1, "127.0.0.1", ValueError),
        ("1", "127.0.0.1", TypeError),
        (1, b"127.0.0.1", TypeError),
        (1, None, TypeError),
        (1, "127.0.0.1\0", ValueError),
    ],
)
def test_bad_arguments_raise_before_olvanectl_runs(
    olvane_bench: Bench, index: object, address: object, error: type[Exception]
) -> None:
    olvane_bench.olvanectl = "/nonexistent/olvanectl"  # running it would fail differently
    with pytest.raises(error):
        olvane_bench.plug_remote(index, address)  # type: ignore[arg-type]


@pytest.fixture
def served(tmp_path: Path) -> Iterator[tuple[Bench, int]]:
    """A bench of its own, never the active one, served by marrowgate-modbus on a port of
    loopback that the kernel picks; yields the bench and the port."""
    if not GATEWAY:
        pytest.fail("OLVANE_TEST_GATEWAY does not name marrowgate-modbus")
    bench = Bench()
    log_path = tmp_path / "gateway.err"
    with open(log_path, "wb") as log:
        gateway = subprocess.Popen(
            [GATEWAY, "--listen", "127.0.0.1:0", "--bench", bench.path],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=log,
        )
    try:
        deadline = time.monotonic() + WAIT
        while not (found := LISTENING.search(log_path.read_text(encoding="utf-8"))):
            assert gateway.poll() is None, log_path.read_text(encoding="utf-8")
            assert time.monotonic() < deadline, "marrowgate-modbus did not start"
            time.sleep(0.005)
        yield bench, int(found.group(1))
    finally:
        gateway.send_signal(signal.SIGTERM)
        try:
            gateway.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            gateway.kill()
            gateway.wait()
        bench.close()


def test_a_plugged_remote_board_is_used_through_the_library_as_any_other(
    olvane_bench: Bench, served: tuple[Bench, int]
) -> None:
    bench, port = served
    bench.input(0, port="B1", value=0x5A)
    olvane_bench.plug_remote(1, f"127.0.0.1:{port}/1")

    assert [device.index for device in olvane.devices()] == [0, 1]
    board = olvane.Board(1)
    assert board.read().port("B1") == 0x5A
    board.configure(outputs=["A0"], data=bytes(6))
    board.write("A0.3", True)
    # The line moved on the gateway's bench, and this bench keeps only when it answered.
    assert bench.levels(0).port("A0") == 0x08
    assert olvane_bench.levels(0).port("A0") == 0xFF
    slot = olvane_bench.status()["slots"][1]
    assert slot["last_success"] is not None and slot["last_failure"] is None
    assert slot["counts"]["DIO_ReadAll"] == 1 and slot["counts"]["DIO_Write1"] == 1
    assert abs(slot["last_success"] - time.time_ns()) < 60 * 10**9


def test_no_device_is_worded_for_an_empty_slot_and_an_unreachable_remote_board_alike(
    olvane_bench: Bench,
) -> None:
    # A port bound but not listening: every connection to it is refused at once.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as closed:
        closed.bind(("127.0.0.1", 0))
        olvane_bench.plug_remote(1, f"127.0.0.1:{closed.getsockname()[1]}/1")
        for index in (1, 2):  # the remote board, and an empty slot
            with pytest.raises(olvane.OlvaneError) as raised:
                olvane.Board(index).read()
            assert str(raised.value) == (
                f"DIO_ReadAll on device index {index} failed with OLVANE_ERROR_NO_DEVICE (3): "
                "no board is plugged in at that slot, or its remote board cannot be reached "
                "or refused the request"
            )
