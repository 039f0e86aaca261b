#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""A remote board served by a Modbus server that the project did not write.

The server is pymodbus's (foreign_modbus_server.py), with the map of OLVANE_MODBUS.h in its
own data store and nothing behind it. The test puts values into the store and reads them
through bench C, with marrowgate-dio and the Python module, and checks that what those
write through bench C lands in the store: DIO_Write1 in the line's coil, DIO_Configure in
holding registers 0 to 7. The server applies nothing from one table to another (a coil
written does not change a register), so each table is checked as it was written.

Runs under Debian's Python, which has pymodbus (its server runs as a child process).

Usage (CTest sets the environment; see remote_testing.py):
    remote_foreign_server_test.py [unittest arguments...]
"""

from __future__ import annotations

import ctypes
import json
import os
import select
import socket
import subprocess
import sys
from typing import IO, Optional, Sequence, cast

from gateway_testing import WAIT, name_registers
from remote_testing import (BOARD_NAMES, PORT_NAMES, REMOTE_SLOT, RemoteBoardCase, latin1,
                            main)

SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                             "foreign_modbus_server.py")

IR_PORT_LEVELS = 0
IR_PRODUCT_ID = 16
IR_NAME_LENGTH = 18
IR_NAME = 19
HR_CONFIGURATION = 0  # mask, tristate, six latches
HR_WATCHDOG_MS = 8
LINE_COUNT = 48


def free_loopback_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port: int = probe.getsockname()[1]
        return port


class ForeignServer:
    """foreign_modbus_server.py as a child process, and its store through its commands."""

    def __init__(self, unit: int, log_path: str, input_registers: Optional[int] = None) -> None:
        # The port is ours to choose: a free one, chosen again should another program take
        # it before the server listens.
        for _ in range(5):
            self.port = free_loopback_port()
            with open(log_path, "ab") as log:
                self.process = subprocess.Popen(
                    [sys.executable, SERVER_SCRIPT, str(self.port), str(unit)]
                    + ([] if input_registers is None else [str(input_registers)]),
                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=log, text=True,
                    bufsize=1)
            if self._readline() == "ready":
                return
            self.process.wait(timeout=WAIT)
        with open(log_path, encoding="utf-8", errors="replace") as log:
            raise AssertionError(f"the pymodbus server did not start:\n{log.read()}")

    def _readline(self) -> str:
        """The server's next line of output, waited for within the bound ("" at its end)."""
        out = cast(IO[str], self.process.stdout)
        ready, _, _ = select.select([out], [], [], WAIT)
        if not ready:
            raise AssertionError(f"the pymodbus server said nothing within {WAIT} s")
        return out.readline().strip()

    def _command(self, command: dict[str, object]) -> str:
        stdin = cast(IO[str], self.process.stdin)
        stdin.write(json.dumps(command) + "\n")
        stdin.flush()
        return self._readline()

    def get(self, table: str, address: int, count: int) -> list[int]:
        values: list[int] = json.loads(self._command({"get": table, "address": address,
                                                      "count": count}))
        return values

    def set(self, table: str, address: int, values: Sequence[int]) -> None:
        if self._command({"set": table, "address": address, "values": list(values)}) != "ok":
            raise AssertionError("the pymodbus server refused a change of its store")

    def tables(self) -> dict[str, list[int]]:
        return {"co": self.get("co", 0, LINE_COUNT), "hr": self.get("hr", 0, 9),
                "ir": self.get("ir", 0, 147)}

    def stop(self) -> None:
        if self.process.poll() is None:
            cast(IO[str], self.process.stdin).close()
            try:
                self.process.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=WAIT)
        cast(IO[str], self.process.stdout).close()


class ForeignServerCase(RemoteBoardCase):
    unit = 1

    def setUp(self) -> None:
        super().setUp()
        self.server = ForeignServer(self.unit, os.path.join(self.directory, "server.err"))
        self.addCleanup(self.server.stop)
        self.plug_client(self.server.port, self.unit)

    def put_board(self, product_id: int, name: bytes, levels: Sequence[int]) -> None:
        self.server.set("ir", IR_PORT_LEVELS, levels)
        self.server.set("ir", IR_PRODUCT_ID, [product_id >> 16, product_id & 0xFFFF])
        self.server.set("ir", IR_NAME_LENGTH, [len(name)])
        self.server.set("ir", IR_NAME, name_registers(name))


class ReadsTheStore(ForeignServerCase):
    def test_product_id_and_name_are_the_stores(self) -> None:
        for (what, name), product_id in zip(BOARD_NAMES.items(),
                                            (0x00000001, 0x12345678, 0x8002, 0xFFFFFFFF, 0,
                                             0x00010000, 0xCAFEF00D)):
            with self.subTest(what, length=len(name)):
                self.put_board(product_id, latin1(name), [0] * 6)
                remote = self.dio_list()[REMOTE_SLOT]
                self.assertEqual((remote["product_id"], remote["name"]), (product_id, name))
                self.assertEqual(remote["compatible"], product_id == 0x8002)
                device = self.python_devices()[REMOTE_SLOT]
                self.assertEqual((device.product_id, device.name), (product_id, name))

    def test_levels_are_the_stores_at_every_read(self) -> None:
        self.put_board(0x8002, b"levels", [0] * 6)
        for levels in ([0x01, 0x80, 0x5A, 0xA5, 0x00, 0xFF], [0xFE, 0x7F, 0xA5, 0x5A, 0xFF, 0x00]):
            with self.subTest(levels=[f"0x{value:02x}" for value in levels]):
                self.server.set("ir", IR_PORT_LEVELS, levels)
                self.assertEqual(self.dio_levels(), levels)
                self.assertEqual(list(bytes(self.board().read())), levels)
                out = self.dio_checked("-d", str(REMOTE_SLOT), "get", "A0.0", "B0.7", "C1")
                self.assertEqual(out, f"A0.0={levels[0] & 1}\nB0.7={levels[1] >> 7}\n"
                                      f"C1=0x{levels[5]:02x}\n")

    def test_reads_write_nothing(self) -> None:
        self.put_board(0x8002, latin1(BOARD_NAMES["256 bytes, every byte above 0x7F"]),
                       [1, 2, 3, 4, 5, 6])
        self.server.set("hr", HR_CONFIGURATION, [0x15, 1, 9, 8, 7, 6, 5, 4, 1000])
        self.server.set("co", 0, [1, 0, 1] * 16)
        before = self.server.tables()
        self.dio_list()
        self.dio_levels()
        self.board().read()
        self.python_devices()
        self.assertEqual(self.server.tables(), before)


class WritesTheStore(ForeignServerCase):
    def setUp(self) -> None:
        super().setUp()
        # Values that a stray write would disturb, in every table.
        self.put_board(0x8002, b"store", [0x11, 0x22, 0x33, 0x44, 0x55, 0x66])
        self.server.set("hr", 0, [0x3F, 0, 0, 0, 0, 0, 0, 0, 2500])

    def assert_tables(self, coils: Sequence[int], holding: Sequence[int],
                      input_registers: Sequence[int]) -> None:
        tables = self.server.tables()
        self.assertEqual(tables["co"], list(coils), "coils")
        self.assertEqual(tables["hr"], list(holding), "holding registers")
        self.assertEqual(tables["ir"], list(input_registers), "input registers")

    def test_write1_sets_the_lines_coil_and_nothing_else(self) -> None:
        holding = self.server.get("hr", 0, 9)
        input_registers = self.server.get("ir", 0, 147)
        coils = [0] * LINE_COUNT
        steps = [("dio", 0, True), ("dio", 13, True), ("python", 47, True), ("dio", 13, False),
                 ("python", 26, True), ("python", 0, False), ("dio", 47, False)]
        for how, line, high in steps:
            with self.subTest(how=how, line=line, high=high):
                if how == "dio":
                    self.dio_checked("-d", str(REMOTE_SLOT), "set",
                                     f"{line}={'high' if high else 'low'}")
                else:
                    self.board().write(line, high)
                coils[line] = int(high)
                self.assert_tables(coils, holding, input_registers)

    def test_configure_sets_holding_registers_0_to_7_and_nothing_else(self) -> None:
        coils = self.server.get("co", 0, LINE_COUNT)
        input_registers = self.server.get("ir", 0, 147)
        watchdog = self.server.get("hr", HR_WATCHDOG_MS, 1)
        configurations: list[tuple[str, tuple[str, ...], tuple[int, ...], bool, int]] = [
            ("dio", ("A0", "B1"), (0x0F, 0xFF, 0xFF, 0xFF, 0x00, 0xFF), False, 0x11),
            ("python", (), (0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC), True, 0x00),
            ("dio", PORT_NAMES, (0xA5, 0x5A, 0xC3, 0x3C, 0x81, 0x7E), True, 0x3F),
            ("python", ("C0", "A1", "C1"), (0, 0, 0, 0, 0, 0), False, 0x2C),
        ]
        for how, outputs, latches, tristate, mask in configurations:
            with self.subTest(how=how, outputs=outputs, tristate=tristate):
                if how == "dio":
                    self.dio_config(outputs, latches, tristate)
                else:
                    self.board().configure(outputs=outputs, data=bytes(latches),
                                           tristate=tristate)
                self.assert_tables(coils, [mask, int(tristate), *latches, *watchdog],
                                   input_registers)


class AnotherUnit(ForeignServerCase):
    """A server that answers for one unit only, not 1: the unit of the address plugged in is
    the one every request carries."""

    unit = 247

    def test_reads_and_writes_reach_the_unit_plugged_in(self) -> None:
        self.put_board(0x0BADCAFE, b"unit 247", [9, 8, 7, 6, 5, 4])
        remote = self.dio_list()[REMOTE_SLOT]
        self.assertEqual((remote["product_id"], remote["name"]), (0x0BADCAFE, "unit 247"))
        self.assertEqual(self.dio_levels(), [9, 8, 7, 6, 5, 4])
        self.board().write(5, True)
        self.assertEqual(self.server.get("co", 5, 1), [1])


class NameOnlyMap(RemoteBoardCase):
    """A server whose input registers end with the board's name, as a server that maps what
    it serves and no more would have them: a read past the name's end is refused with
    exception 0x02. QueryDeviceInfo sizes its first read by the caller's capacity; on that
    refusal it asks for the identity alone, then for exactly the name's registers."""

    def query_device_info(self, capacity: int) -> tuple[int, bytes]:
        """QueryDeviceInfo on the remote slot with a name buffer of capacity bytes."""
        function = ctypes.CDLL(os.environ["OLVANE_LIBRARY"]).QueryDeviceInfo
        product_id, length = ctypes.c_uint32(0), ctypes.c_uint32(capacity)
        name = ctypes.create_string_buffer(max(capacity, 1))
        status = function(REMOTE_SLOT, ctypes.byref(product_id), ctypes.byref(length), name,
                          None, None)
        self.assertEqual(status, 0, f"QueryDeviceInfo with a capacity of {capacity}")
        return product_id.value, name.raw[:length.value]

    def test_identity_with_every_capacity(self) -> None:
        for (what, text), product_id in zip(BOARD_NAMES.items(),
                                            (0x8002, 0x12345678, 0x0BADCAFE, 1, 0xFFFFFFFF,
                                             0x8002, 0xCAFEF00D)):
            name = latin1(text)
            registers = name_registers(name)[:(len(name) + 1) // 2]
            with self.subTest(what, length=len(name)):
                server = ForeignServer(1, os.path.join(self.directory, "server.err"),
                                       input_registers=IR_NAME + len(registers))
                try:
                    self.plug_client(server.port)
                    server.set("ir", IR_PRODUCT_ID,
                               [product_id >> 16, product_id & 0xFFFF, len(name), *registers])
                    for capacity in sorted({256, len(name) + 1, len(name), 7, 1, 0}):
                        self.assertEqual(self.query_device_info(capacity),
                                         (product_id, name[:capacity]), f"capacity {capacity}")
                    remote = self.dio_list()[REMOTE_SLOT]
                    self.assertEqual((remote["product_id"], remote["name"]), (product_id, text))
                finally:
                    self.client.unplug(REMOTE_SLOT)
                    server.stop()


if __name__ == "__main__":
    main()
