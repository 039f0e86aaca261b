# SPDX-License-Identifier: MIT
"""What the end-to-end tests of remote boards share.

A remote board is a board that a Modbus TCP server serves, plugged into a slot of a local
bench. Each test has a client bench of its own (the one OLVANE_BENCH names for the programs
under test, and for this process while the test runs) whose slot 1 holds the remote board,
and a server: marrowgate-modbus serving a second bench of the test's own, or a Modbus server
that the project did not write (foreign_modbus_server.py, on pymodbus).

The programs reach the board through the client bench as a user does: marrowgate-dio as a
process, and the Python module olvane in this process, over the library as built. Slot 0 of
the client bench keeps its own simulated board, to show that the two are told apart.

CTest gives the programs through the environment:
  MARROWGATE_MODBUS  the gateway        OLVANECTL       the bench's tool
  MARROWGATE_DIO     the command line   OLVANE_LIBRARY  the device library (libolvane.so.1)
and PYTHONPATH reaches the olvane module (python/) and the gateway's test helpers
(tests/marrowgate-modbus/clients: gateway_testing.Gateway).
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from typing import Any, Optional, Sequence

import olvane
from olvane.bench import Bench
from gateway_testing import READ_INPUT_REGISTERS, WAIT, Gateway

OLVANECTL = os.environ.get("OLVANECTL", "")
MARROWGATE_DIO = os.environ.get("MARROWGATE_DIO", "")
OLVANE_LIBRARY = os.environ.get("OLVANE_LIBRARY", "")

REMOTE_SLOT = 1  # the client bench's slot that holds the remote board
PORT_NAMES = ("A0", "B0", "C0", "A1", "B1", "C1")

# Names of boards, by what about them could go wrong on the way: the QueryDeviceInfo of a
# remote board reads 125 input registers from 16 at first, which hold 244 bytes of name;
# a longer name needs a second request. An odd length leaves the low half of its last
# register as padding. Bytes above 0x7F must arrive as they are, not as text.
LATIN1_BYTES = "".join(chr(code) for code in range(0x80, 0x100))  # 128 bytes
BOARD_NAMES = {
    "empty": "",
    "one byte": "x",
    "short ASCII": "relay rack 7, bay B",
    "first request's 244 bytes": "n" * 243 + "!",
    "245 bytes, one in the second request": "Prüfstand " + "s" * 234 + "°",
    "255 bytes, odd": ("µ-range " + LATIN1_BYTES + "z" * 255)[:255],
    "256 bytes, every byte above 0x7F": (LATIN1_BYTES * 2)[:256],
}


def latin1(name: str) -> bytes:
    return name.encode("latin-1")


class Run:
    """A program's end: exit status and output."""

    def __init__(self, arguments: Sequence[str], done: subprocess.CompletedProcess[str]) -> None:
        self.arguments = list(arguments)
        self.status = done.returncode
        self.out = done.stdout
        self.err = done.stderr

    def __repr__(self) -> str:
        return f"{self.arguments} -> {self.status}\nstdout: {self.out}\nstderr: {self.err}"


def run(arguments: Sequence[str], env: Optional[dict[str, str]] = None) -> Run:
    done = subprocess.run(list(arguments), env=env, capture_output=True, text=True,
                          encoding="utf-8", errors="surrogateescape", timeout=WAIT * 3,
                          check=False)
    return Run(arguments, done)


def start_gateway(bench: Bench, directory: str) -> Gateway:
    """marrowgate-modbus serving a bench on a free loopback port, having answered one
    request: its first opens the bench, which takes milliseconds (more on a loaded machine
    than a device call's bound leaves), long done in a gateway deployed before its clients
    call. The caller kills it."""
    env = dict(os.environ)
    env.pop("OLVANE_BENCH", None)
    gateway = Gateway(["--bench", bench.path, "--listen", "127.0.0.1:0"], directory, env=env)
    try:
        with gateway.client() as client:
            client.registers(READ_INPUT_REGISTERS, 0, 6)
    except BaseException:
        gateway.kill()
        raise
    return gateway


class RemoteBoardCase(unittest.TestCase):
    """A temporary directory and a client bench per test; the library of this process uses
    the client bench while the test runs. Subclasses start the server and plug its board in
    with plug_client()."""

    directory: str
    client: Bench
    library: olvane.Library

    @classmethod
    def setUpClass(cls) -> None:
        missing = [name for name, value in (("OLVANECTL", OLVANECTL),
                                            ("MARROWGATE_DIO", MARROWGATE_DIO),
                                            ("OLVANE_LIBRARY", OLVANE_LIBRARY)) if not value]
        if missing:
            raise unittest.SkipTest(f"set {', '.join(missing)} (CTest does)")
        cls.library = olvane.Library(OLVANE_LIBRARY)

    def setUp(self) -> None:
        self.directory = tempfile.mkdtemp(prefix="remote-board-test-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.client = Bench(olvanectl=OLVANECTL)
        self.addCleanup(self.client.close)
        previous = os.environ.get("OLVANE_BENCH")
        os.environ["OLVANE_BENCH"] = self.client.path
        self.addCleanup(self._restore_bench_variable, previous)

    @staticmethod
    def _restore_bench_variable(previous: Optional[str]) -> None:
        if previous is None:
            os.environ.pop("OLVANE_BENCH", None)
        else:
            os.environ["OLVANE_BENCH"] = previous

    def plug_client(self, port: int, unit: int = 1) -> str:
        address = f"127.0.0.1:{port}/{unit}"
        self.client.plug_remote(REMOTE_SLOT, address)
        return address

    # marrowgate-dio through the client bench --------------------------------------------

    def dio(self, *arguments: str) -> Run:
        env = dict(os.environ)
        env["OLVANE_BENCH"] = self.client.path
        return run([MARROWGATE_DIO, *arguments], env)

    def dio_checked(self, *arguments: str) -> str:
        done = self.dio(*arguments)
        self.assertEqual(done.status, 0, repr(done))
        return done.out

    def dio_list(self) -> dict[int, dict[str, Any]]:
        """marrowgate-dio list --json, by index."""
        boards = json.loads(self.dio_checked("list", "--json"))["boards"]
        return {board["index"]: board for board in boards}

    def dio_levels(self) -> list[int]:
        """The remote board's six port levels, by marrowgate-dio get --json."""
        ports = json.loads(self.dio_checked("-d", str(REMOTE_SLOT), "get", "--json"))
        self.assertEqual(list(ports), list(PORT_NAMES))
        return [ports[name] for name in PORT_NAMES]

    def dio_config(self, outputs: Sequence[str], data: Sequence[int], tristate: bool) -> None:
        self.dio_checked("-d", str(REMOTE_SLOT), "config", "--outputs", ",".join(outputs),
                         "--data", ",".join(f"0x{byte:02x}" for byte in data),
                         "--tristate", "on" if tristate else "off")

    # The Python module through the client bench -----------------------------------------

    def board(self) -> olvane.Board:
        return olvane.Board(REMOTE_SLOT, library=self.library)

    def python_devices(self) -> dict[int, olvane.Device]:
        return {device.index: device for device in olvane.devices(self.library)}


class GatewayCase(RemoteBoardCase):
    """The remote board is slot 0 of a server bench of the test's own, which marrowgate-modbus
    serves as unit 1 on a free loopback port."""

    server: Bench
    gateway: Gateway
    address: str

    def setUp(self) -> None:
        super().setUp()
        self.server = Bench(olvanectl=OLVANECTL)
        self.addCleanup(self.server.close)
        self.gateway = start_gateway(self.server, self.directory)
        self.addCleanup(self._report_and_kill, self.gateway)
        self.address = self.plug_client(self.gateway.port)

    def _report_and_kill(self, gateway: Gateway) -> None:
        gateway.kill()
        if os.environ.get("MODBUS_TEST_LOGS"):
            sys.stderr.write(f"--- {gateway.arguments}:\n{gateway.log()}")

    def served_slot(self) -> dict[str, Any]:
        """The server bench's slot 0, as `olvanectl status --json` shows it."""
        slot: dict[str, Any] = self.server.status()["slots"][0]
        return slot


def main() -> None:
    unittest.main(module="__main__", verbosity=2)
