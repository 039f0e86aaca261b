#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The map of a unit through clients the project did not write, on a bench of its own.

Every function code of the map through pymodbus and mbpoll, each result checked against
`olvanectl status --json` (levels, directions, tristate, latches and call counts) and
against what `olvanectl input` drove; units 0 and 255 as unit 1; the identity registers
and device identification of boards plugged with a name; and every exception as a table
of raw requests, each checked to leave the bench and the gateway's held state as they were.

Usage (CTest sets the environment; see gateway_testing.py):
    modbus_map_test.py [unittest arguments...]
"""

import os
import struct
import sys
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gateway_testing import (  # noqa: E402
    COIL_ON, DEFAULT_BOARD_NAME, GATEWAY_PATH_UNAVAILABLE, GATEWAY_TARGET_FAILED, HR_COUNT,
    ILLEGAL_DATA_ADDRESS, ILLEGAL_DATA_VALUE, ILLEGAL_FUNCTION, IR_COUNT, IR_NAME, LINE_COUNT,
    READ_COILS, READ_DISCRETE_INPUTS, READ_HOLDING_REGISTERS, READ_INPUT_REGISTERS, VERSION,
    WRITE_MULTIPLE_REGISTERS, WRITE_SINGLE_COIL, WRITE_SINGLE_REGISTER, GatewayTestCase,
    device_identification_request, main, mbpoll_values, name_registers, pack_bits,
    pymodbus_checked, pymodbus_exception, read_request, write_coils_request,
    write_registers_request, write_single_request)


def bits_of(ports: list[int]) -> list[bool]:
    """The 48 lines of six port bytes, line n = bit n % 8 of port n // 8."""
    return [bool(ports[line // 8] >> (line % 8) & 1) for line in range(LINE_COUNT)]


def directions_of(mask: int) -> list[str]:
    return ["out" if mask >> port & 1 else "in" for port in range(6)]


def read_device_identification(client: Any, unit: int) -> dict[int, bytes]:
    """FC43/14, basic objects, through pymodbus (3.0 has the request but no method)."""
    from pymodbus.mei_message import ReadDeviceInformationRequest
    reply = pymodbus_checked(client.execute(
        ReadDeviceInformationRequest(read_code=0x01, object_id=0x00, unit=unit)))
    information: dict[int, bytes] = reply.information
    return information


class Reads(GatewayTestCase):
    def test_inputs_and_port_registers_are_the_levels_that_olvanectl_drove(self):
        gateway = self.start()
        client = gateway.pymodbus()
        self.addCleanup(client.close)
        # Each step drives inputs from outside; the next read shows them, no read is cached.
        steps = [(None, None), ("A0", 0x5A), ("B1", 0x81), ("C1", 0x00), ("A0", 0xC3)]
        for port, value in steps:
            with self.subTest(port=port, value=value):
                if port is not None:
                    self.bench.input(0, port=port, value=value)
                levels = self.slot()["levels"]
                if port is not None:
                    self.assertEqual(levels[("A0", "B0", "C0", "A1", "B1", "C1").index(port)],
                                     value)
                reply = pymodbus_checked(client.read_discrete_inputs(0, LINE_COUNT, slave=1))
                self.assertEqual(reply.bits[:LINE_COUNT], bits_of(levels))
                reply = pymodbus_checked(client.read_input_registers(0, 6, slave=1))
                self.assertEqual(reply.registers, levels)
                # A window inside the table: lines 13 to 29.
                reply = pymodbus_checked(client.read_discrete_inputs(13, 17, slave=1))
                self.assertEqual(reply.bits[:17], bits_of(levels)[13:30])
                status, out, err = gateway.mbpoll(1, "1", 0, LINE_COUNT)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(mbpoll_values(out),
                                 {line: int(level) for line, level in enumerate(bits_of(levels))})
                status, out, err = gateway.mbpoll(1, "3", 0, 6)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(mbpoll_values(out), dict(enumerate(levels)))
        counts = self.slot()["counts"]
        self.assertEqual((counts["DIO_Configure"], counts["DIO_Write1"]), (0, 0),
                         "reading configures and writes nothing")

    def test_the_held_state_starts_from_the_first_read_without_configuring(self):
        self.bench.input(0, port="A0", value=0x5A)
        self.bench.input(0, port="C1", value=0x0F)
        before = self.slot()
        gateway = self.start()
        client = gateway.pymodbus()
        self.addCleanup(client.close)
        image = [0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F]
        reply = pymodbus_checked(client.read_holding_registers(0, HR_COUNT, slave=1))
        self.assertEqual(reply.registers, [0, 0, *image, 0],
                         "mask 0, tristate off, the levels as latches, no watchdog")
        reply = pymodbus_checked(client.read_coils(0, LINE_COUNT, slave=1))
        self.assertEqual(reply.bits[:LINE_COUNT], bits_of(image))
        status, out, err = gateway.mbpoll(1, "4", 0, HR_COUNT)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(mbpoll_values(out), dict(enumerate([0, 0, *image, 0])))
        status, out, err = gateway.mbpoll(1, "0", 0, LINE_COUNT)
        self.assertEqual(status, 0, out + err)
        self.assertEqual(mbpoll_values(out), dict(enumerate(map(int, bits_of(image)))))
        after = self.slot()
        for key in ("directions", "tristate", "latches", "inputs", "levels"):
            self.assertEqual(after[key], before[key], key)
        self.assertEqual((after["counts"]["DIO_Configure"], after["counts"]["DIO_Write1"]),
                         (0, 0), "starting does not configure the board")

    def test_input_registers_0_to_18_in_one_request(self):
        self.bench.input(0, port="B0", value=0x12)
        gateway = self.start()
        with gateway.client() as raw:
            registers = raw.registers(READ_INPUT_REGISTERS, 0, 19)
            levels = self.slot()["levels"]
            self.assertEqual(registers, [*levels, 0, 0,   # 6-7 name nothing
                                         0,               # flags: no watchdog trip
                                         1,               # open connections: this one
                                         0, 0,            # at the limit, trips
                                         0, 0, 0, 0,      # 12-15 name nothing
                                         0x0000, 0x8002,  # the product id
                                         len(DEFAULT_BOARD_NAME)])
            # The whole table in two requests (at most 125 registers each).
            table = (raw.registers(READ_INPUT_REGISTERS, 0, 125) +
                     raw.registers(READ_INPUT_REGISTERS, 125, IR_COUNT - 125))
            self.assertEqual(table[:19], registers)
            self.assertEqual(table[IR_NAME:], name_registers(DEFAULT_BOARD_NAME.encode()))
            self.assertEqual(raw.registers(READ_INPUT_REGISTERS, IR_COUNT - 1, 1),
                             [table[-1]], "the last register is in the table")

    def test_identity_registers_and_device_identification_of_named_boards(self):
        cases = [
            # (slot, product id, name)
            (3, 0x12345678, "Bench board three"),        # odd length: a padded last byte
            (7, 0x8002, "".join(chr(0xC0 + i % 48) for i in range(256))),  # the longest,
            (1, 0xFFFF0000, ""),                           # Latin-1; an empty name
        ]
        for slot, product_id, name in cases:
            self.bench.plug(slot, product_id=product_id, name=name)
        gateway = self.start()
        client = gateway.pymodbus()
        self.addCleanup(client.close)
        for slot, product_id, name in cases:
            unit = slot + 1
            encoded = name.encode("latin-1")
            with self.subTest(unit=unit, name=name[:20]):
                head = pymodbus_checked(client.read_input_registers(16, 3, slave=unit))
                self.assertEqual(head.registers,
                                 [product_id >> 16, product_id & 0xFFFF, len(encoded)])
                names = (pymodbus_checked(client.read_input_registers(IR_NAME, 125,
                                                                      slave=unit)).registers +
                         pymodbus_checked(client.read_input_registers(IR_NAME + 125, 3,
                                                                      slave=unit)).registers)
                self.assertEqual(names, name_registers(encoded))
                status, out, err = gateway.mbpoll(unit, "3", 16, 3)
                self.assertEqual(status, 0, out + err)
                self.assertEqual(mbpoll_values(out), {16: product_id >> 16,
                                                      17: product_id & 0xFFFF,
                                                      18: len(encoded)})
                identity = read_device_identification(client, unit)
                self.assertEqual(sorted(identity), [0, 1, 2])
                self.assertEqual(identity[0], b"marrowgate-panel")
                self.assertEqual(int(identity[1].decode("ascii"), 16), product_id,
                                 "the product code is the product id in hex")
                self.assertEqual(identity[2].decode("ascii"), VERSION)

    def test_units_0_and_255_are_unit_1_and_units_2_to_8_the_other_slots(self):
        self.bench.plug(7, product_id=0x00ABCDEF, name="last slot")
        gateway = self.start()
        client = gateway.pymodbus()
        self.addCleanup(client.close)
        # Written through one unit, read through the others: one board, one held state.
        writes = [(0, 0x09), (255, 0x12), (1, 0x24)]
        for written_through, mask in writes:
            pymodbus_checked(client.write_register(0, mask, slave=written_through))
            for unit in (0, 1, 255):
                with self.subTest(written_through=written_through, read_through=unit):
                    reply = pymodbus_checked(client.read_holding_registers(0, 1, slave=unit))
                    self.assertEqual(reply.registers, [mask])
            self.assertEqual(self.slot()["directions"], directions_of(mask))
        pymodbus_checked(client.write_coil(5, False, slave=255))
        for unit in (0, 1, 255):
            reply = pymodbus_checked(client.read_coils(0, 8, slave=unit))
            self.assertFalse(reply.bits[5])
        for unit in (0, 255):
            status, out, err = gateway.mbpoll(unit, "3", 16, 3)
            self.assertEqual(status, 0, out + err)
            self.assertEqual(mbpoll_values(out), {16: 0, 17: 0x8002,
                                                  18: len(DEFAULT_BOARD_NAME)})
        reply = pymodbus_checked(client.read_input_registers(16, 3, slave=8))
        self.assertEqual(reply.registers, [0x00AB, 0xCDEF, len("last slot")])


class Writes(GatewayTestCase):
    def setUp(self):
        super().setUp()
        self.gateway = self.start()
        self.client = self.gateway.pymodbus()
        self.addCleanup(self.client.close)

    def held(self, unit: int = 1) -> tuple[list[int], list[bool]]:
        """Holding registers 0-8 and the 48 coils."""
        registers = pymodbus_checked(self.client.read_holding_registers(0, HR_COUNT,
                                                                        slave=unit)).registers
        coils = pymodbus_checked(self.client.read_coils(0, LINE_COUNT, slave=unit)).bits
        return registers, coils[:LINE_COUNT]

    def test_fc16_configures_the_board_in_one_call(self):
        configuration = [0b001001, 0, 0xA5, 0x01, 0x02, 0x3C, 0x04, 0x05]
        before = self.slot()["counts"]
        pymodbus_checked(self.client.write_registers(0, configuration, slave=1))
        board = self.slot()
        self.assertEqual(board["directions"], ["out", "in", "in", "out", "in", "in"])
        self.assertFalse(board["tristate"])
        self.assertEqual(board["latches"], configuration[2:])
        self.assertEqual(board["levels"], [0xA5, 0xFF, 0xFF, 0x3C, 0xFF, 0xFF],
                         "outputs drive their latches, inputs float high")
        self.assertEqual(board["counts"]["DIO_Configure"], before["DIO_Configure"] + 1)
        self.assertEqual(board["counts"]["DIO_Write1"], before["DIO_Write1"])
        registers, coils = self.held()
        self.assertEqual(registers, [*configuration, 0])
        self.assertEqual(coils, bits_of(configuration[2:]))
        reply = pymodbus_checked(self.client.read_discrete_inputs(0, LINE_COUNT, slave=1))
        self.assertEqual(reply.bits[:LINE_COUNT], bits_of(board["levels"]))
        # All nine registers in one request: still one call, the watchdog's time held.
        pymodbus_checked(self.client.write_registers(0, [0x3F, 1, 1, 2, 3, 4, 5, 6, 60000],
                                                     slave=1))
        board = self.slot()
        self.assertEqual(board["counts"]["DIO_Configure"], before["DIO_Configure"] + 2)
        self.assertEqual((board["directions"], board["tristate"], board["latches"]),
                         (["out"] * 6, True, [1, 2, 3, 4, 5, 6]))
        self.assertEqual(self.held()[0], [0x3F, 1, 1, 2, 3, 4, 5, 6, 60000])
        pymodbus_checked(self.client.write_register(8, 0, slave=1))  # the watchdog off

    def test_fc6_changes_one_register_and_keeps_the_others(self):
        pymodbus_checked(self.client.write_registers(0, [0x09, 0, 0xA5, 1, 2, 0x3C, 4, 5],
                                                     slave=1))
        cases = [
            # (register, value, what olvanectl then reports: directions, tristate, latches)
            (1, 1, (directions_of(0x09), True, [0xA5, 1, 2, 0x3C, 4, 5])),
            (0, 0x3F, (["out"] * 6, True, [0xA5, 1, 2, 0x3C, 4, 5])),
            (1, 0, (["out"] * 6, False, [0xA5, 1, 2, 0x3C, 4, 5])),
            (5, 0x77, (["out"] * 6, False, [0xA5, 1, 2, 0x77, 4, 5])),
            (7, 0xFF, (["out"] * 6, False, [0xA5, 1, 2, 0x77, 4, 0xFF])),
            (0, 0, (["in"] * 6, False, [0xA5, 1, 2, 0x77, 4, 0xFF])),
        ]
        for register, value, (directions, tristate, latches) in cases:
            with self.subTest(register=register, value=value):
                before = self.slot()["counts"]["DIO_Configure"]
                reply = pymodbus_checked(self.client.write_register(register, value, slave=1))
                self.assertEqual((reply.address, reply.value), (register, value), "echoed")
                board = self.slot()
                self.assertEqual((board["directions"], board["tristate"], board["latches"]),
                                 (directions, tristate, latches))
                self.assertEqual(board["counts"]["DIO_Configure"], before + 1)
                mask = sum(1 << p for p, d in enumerate(directions) if d == "out")
                self.assertEqual(self.held()[0], [mask, int(tristate), *latches, 0])

    def test_coil_writes_set_one_latch_each_and_a_later_mask_write_keeps_them(self):
        pymodbus_checked(self.client.write_registers(0, [0x3F, 0, 0, 0, 0, 0, 0, 0], slave=1))
        counts = self.slot()["counts"]
        expected = [False] * LINE_COUNT
        pymodbus_checked(self.client.write_coil(3, True, slave=1))
        expected[3] = True
        pymodbus_checked(self.client.write_coil(47, True, slave=1))
        expected[47] = True
        pattern = [True, False, True, True, False, False, True, False, True, True, True, False,
                   True]
        pymodbus_checked(self.client.write_coils(8, pattern, slave=1))
        expected[8:8 + len(pattern)] = pattern
        pymodbus_checked(self.client.write_coil(3, False, slave=1))
        expected[3] = False
        latches = list(pack_bits(expected))
        board = self.slot()
        self.assertEqual(board["latches"], latches)
        self.assertEqual(board["levels"], latches, "all ports drive")
        self.assertEqual(board["counts"]["DIO_Write1"],
                         counts["DIO_Write1"] + 3 + len(pattern), "one call a line")
        self.assertEqual(board["counts"]["DIO_Configure"], counts["DIO_Configure"])
        self.assertEqual(self.held(), ([0x3F, 0, *latches, 0], expected))
        reply = pymodbus_checked(self.client.read_discrete_inputs(0, LINE_COUNT, slave=1))
        self.assertEqual(reply.bits[:LINE_COUNT], expected)
        # The direction mask alone: one configuration with the latches the coils made.
        pymodbus_checked(self.client.write_register(0, 0x01, slave=1))
        board = self.slot()
        self.assertEqual(board["directions"], directions_of(0x01))
        self.assertEqual(board["latches"], latches)
        self.assertEqual(board["counts"]["DIO_Configure"], counts["DIO_Configure"] + 1)
        self.assertEqual(self.held(), ([0x01, 0, *latches, 0], expected))

    def test_mbpoll_writes_and_reads_every_table(self):
        gateway = self.gateway
        steps = [
            # (table, address, values written; then the board as olvanectl reports it:
            #  directions, tristate, latches)
            ("4", 0, [0x3F, 0, 1, 2, 3, 4, 5, 6], (["out"] * 6, False, [1, 2, 3, 4, 5, 6])),
            ("0", 10, [1], (["out"] * 6, False, [1, 6, 3, 4, 5, 6])),
            ("0", 16, [0, 1, 1, 0], (["out"] * 6, False, [1, 6, 6, 4, 5, 6])),
            ("4", 1, [1], (["out"] * 6, True, [1, 6, 6, 4, 5, 6])),
            ("4", 5, [0x80], (["out"] * 6, True, [1, 6, 6, 0x80, 5, 6])),
            ("4", 0, [0x30, 0], (directions_of(0x30), False, [1, 6, 6, 0x80, 5, 6])),
        ]
        for table, address, values, (directions, tristate, latches) in steps:
            with self.subTest(table=table, address=address, values=values):
                status, out, err = gateway.mbpoll(1, table, address, values=values)
                self.assertEqual(status, 0, out + err)
                board = self.slot()
                self.assertEqual((board["directions"], board["tristate"], board["latches"]),
                                 (directions, tristate, latches))
                mask = sum(1 << p for p, d in enumerate(directions) if d == "out")
                status, out, err = gateway.mbpoll(1, "4", 0, HR_COUNT)
                self.assertEqual((status, mbpoll_values(out)),
                                 (0, dict(enumerate([mask, int(tristate), *latches, 0]))), err)
                status, out, err = gateway.mbpoll(1, "0", 0, LINE_COUNT)
                self.assertEqual((status, mbpoll_values(out)),
                                 (0, dict(enumerate(map(int, bits_of(latches))))), err)
                status, out, err = gateway.mbpoll(1, "1", 0, LINE_COUNT)
                self.assertEqual((status, mbpoll_values(out)),
                                 (0, dict(enumerate(map(int, bits_of(board["levels"]))))),
                                 err)


# Raw requests and the exception each gets; unit 2 names slot 1, which is empty.
_LONG_COILS = write_coils_request(0, [True] * 1969)  # 247 bytes: the largest frame there is
_TOO_MANY_REGISTERS = (struct.pack(">BHHB", WRITE_MULTIPLE_REGISTERS, 0, 124, 248) +
                       bytes(240))  # 124 registers (248 bytes) cannot fit in a frame
EXCEPTION_CASES: list[tuple[str, int, bytes, int]] = [
    ("read exception status (7)", 1, bytes([7]), ILLEGAL_FUNCTION),
    ("diagnostics (8)", 1, bytes([8, 0, 0, 0x12, 0x34]), ILLEGAL_FUNCTION),
    ("report server id (17)", 1, bytes([17]), ILLEGAL_FUNCTION),
    ("mask write register (22)", 1, struct.pack(">BHHH", 22, 0, 0x00FF, 0), ILLEGAL_FUNCTION),
    ("read/write registers (23)", 1, struct.pack(">BHHHHBH", 23, 0, 1, 1, 1, 2, 5),
     ILLEGAL_FUNCTION),
    ("function 100", 1, bytes([100, 0, 0, 0, 1]), ILLEGAL_FUNCTION),

    ("coils 47-48", 1, read_request(READ_COILS, 47, 2), ILLEGAL_DATA_ADDRESS),
    ("coil 48", 1, read_request(READ_COILS, 48, 1), ILLEGAL_DATA_ADDRESS),
    ("coil 65535", 1, read_request(READ_COILS, 65535, 1), ILLEGAL_DATA_ADDRESS),
    ("discrete inputs 40-48", 1, read_request(READ_DISCRETE_INPUTS, 40, 9),
     ILLEGAL_DATA_ADDRESS),
    ("discrete input 48", 1, read_request(READ_DISCRETE_INPUTS, 48, 1), ILLEGAL_DATA_ADDRESS),
    ("holding registers 8-9", 1, read_request(READ_HOLDING_REGISTERS, 8, 2),
     ILLEGAL_DATA_ADDRESS),
    ("holding register 9", 1, read_request(READ_HOLDING_REGISTERS, 9, 1), ILLEGAL_DATA_ADDRESS),
    ("input registers 146-147", 1, read_request(READ_INPUT_REGISTERS, 146, 2),
     ILLEGAL_DATA_ADDRESS),
    ("input register 147", 1, read_request(READ_INPUT_REGISTERS, 147, 1), ILLEGAL_DATA_ADDRESS),
    ("input registers 100-147", 1, read_request(READ_INPUT_REGISTERS, 100, 48),
     ILLEGAL_DATA_ADDRESS),
    ("write coil 48", 1, write_single_request(WRITE_SINGLE_COIL, 48, COIL_ON),
     ILLEGAL_DATA_ADDRESS),
    ("write holding register 9", 1, write_single_request(WRITE_SINGLE_REGISTER, 9, 0),
     ILLEGAL_DATA_ADDRESS),
    ("write coils 40-48", 1, write_coils_request(40, [False] * 9), ILLEGAL_DATA_ADDRESS),
    ("write holding registers 8-9", 1, write_registers_request(8, [100, 0]),
     ILLEGAL_DATA_ADDRESS),
    ("write holding registers 7-9", 1, write_registers_request(7, [1, 100, 0]),
     ILLEGAL_DATA_ADDRESS),

    ("read 0 coils", 1, read_request(READ_COILS, 0, 0), ILLEGAL_DATA_VALUE),
    ("read 2001 coils", 1, read_request(READ_COILS, 0, 2001), ILLEGAL_DATA_VALUE),
    ("read 0 discrete inputs", 1, read_request(READ_DISCRETE_INPUTS, 0, 0), ILLEGAL_DATA_VALUE),
    ("read 2001 discrete inputs", 1, read_request(READ_DISCRETE_INPUTS, 0, 2001),
     ILLEGAL_DATA_VALUE),
    ("read 0 holding registers", 1, read_request(READ_HOLDING_REGISTERS, 0, 0),
     ILLEGAL_DATA_VALUE),
    ("read 126 holding registers", 1, read_request(READ_HOLDING_REGISTERS, 0, 126),
     ILLEGAL_DATA_VALUE),
    ("read 0 input registers", 1, read_request(READ_INPUT_REGISTERS, 0, 0), ILLEGAL_DATA_VALUE),
    ("read 126 input registers", 1, read_request(READ_INPUT_REGISTERS, 0, 126),
     ILLEGAL_DATA_VALUE),
    ("coil value 0x1234", 1, write_single_request(WRITE_SINGLE_COIL, 0, 0x1234),
     ILLEGAL_DATA_VALUE),
    ("coil value 0x00ff", 1, write_single_request(WRITE_SINGLE_COIL, 0, 0x00FF),
     ILLEGAL_DATA_VALUE),
    ("coil value 0xffff", 1, write_single_request(WRITE_SINGLE_COIL, 0, 0xFFFF),
     ILLEGAL_DATA_VALUE),
    ("mask 64", 1, write_single_request(WRITE_SINGLE_REGISTER, 0, 64), ILLEGAL_DATA_VALUE),
    ("mask 0xffff", 1, write_single_request(WRITE_SINGLE_REGISTER, 0, 0xFFFF),
     ILLEGAL_DATA_VALUE),
    ("tristate 2", 1, write_single_request(WRITE_SINGLE_REGISTER, 1, 2), ILLEGAL_DATA_VALUE),
    ("port A0 data 256", 1, write_single_request(WRITE_SINGLE_REGISTER, 2, 256),
     ILLEGAL_DATA_VALUE),
    ("port C1 data 0x8000", 1, write_single_request(WRITE_SINGLE_REGISTER, 7, 0x8000),
     ILLEGAL_DATA_VALUE),
    ("watchdog 1 ms", 1, write_single_request(WRITE_SINGLE_REGISTER, 8, 1), ILLEGAL_DATA_VALUE),
    ("watchdog 99 ms", 1, write_single_request(WRITE_SINGLE_REGISTER, 8, 99), ILLEGAL_DATA_VALUE),
    ("watchdog 60001 ms", 1, write_single_request(WRITE_SINGLE_REGISTER, 8, 60001),
     ILLEGAL_DATA_VALUE),
    ("watchdog 65535 ms", 1, write_single_request(WRITE_SINGLE_REGISTER, 8, 65535),
     ILLEGAL_DATA_VALUE),
    ("write 0 coils", 1, write_coils_request(0, [], count=0, byte_count=0), ILLEGAL_DATA_VALUE),
    ("write 1969 coils", 1, _LONG_COILS, ILLEGAL_DATA_VALUE),
    ("8 coils, byte count 2", 1, write_coils_request(0, [True] * 16, count=8),
     ILLEGAL_DATA_VALUE),
    ("9 coils, byte count 1", 1, write_coils_request(0, [True] * 8, count=9),
     ILLEGAL_DATA_VALUE),
    ("2 coils, byte count 1 but 2 bytes follow", 1,
     write_coils_request(0, [True] * 2, byte_count=1) + b"\x01", ILLEGAL_DATA_VALUE),
    ("write 0 registers", 1, write_registers_request(0, [], count=0), ILLEGAL_DATA_VALUE),
    ("write 124 registers", 1, _TOO_MANY_REGISTERS, ILLEGAL_DATA_VALUE),
    ("2 registers, byte count 2", 1, write_registers_request(0, [1], count=2),
     ILLEGAL_DATA_VALUE),
    ("2 registers, byte count 6", 1, write_registers_request(0, [1, 0, 0], count=2),
     ILLEGAL_DATA_VALUE),
    ("2 registers, byte count 4 but 6 bytes follow", 1,
     write_registers_request(0, [1, 0], byte_count=4) + b"\0\0", ILLEGAL_DATA_VALUE),
    ("1 register, byte count 4 but 2 bytes follow", 1,
     write_registers_request(0, [1], byte_count=4), ILLEGAL_DATA_VALUE),
    ("a bad watchdog time among good values", 1,
     write_registers_request(0, [1, 0, 1, 2, 3, 4, 5, 6, 99]), ILLEGAL_DATA_VALUE),
    ("a bad mask among good values", 1, write_registers_request(0, [0x40, 0, 1]),
     ILLEGAL_DATA_VALUE),
    ("a bad port byte among good values", 1, write_registers_request(2, [1, 2, 0x100, 4]),
     ILLEGAL_DATA_VALUE),

    ("unit 9", 9, read_request(READ_HOLDING_REGISTERS, 0, 1), GATEWAY_PATH_UNAVAILABLE),
    ("unit 100", 100, read_request(READ_INPUT_REGISTERS, 9, 1), GATEWAY_PATH_UNAVAILABLE),
    ("unit 254, a write", 254, write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F),
     GATEWAY_PATH_UNAVAILABLE),

    ("absent board: coils", 2, read_request(READ_COILS, 0, 8), GATEWAY_TARGET_FAILED),
    ("absent board: discrete inputs", 2, read_request(READ_DISCRETE_INPUTS, 0, 8),
     GATEWAY_TARGET_FAILED),
    ("absent board: holding registers", 2, read_request(READ_HOLDING_REGISTERS, 0, 9),
     GATEWAY_TARGET_FAILED),
    ("absent board: the gateway's counters", 2, read_request(READ_INPUT_REGISTERS, 8, 4),
     GATEWAY_TARGET_FAILED),
    ("absent board: identity", 2, read_request(READ_INPUT_REGISTERS, 16, 3),
     GATEWAY_TARGET_FAILED),
    ("absent board: write coil", 2, write_single_request(WRITE_SINGLE_COIL, 0, COIL_ON),
     GATEWAY_TARGET_FAILED),
    ("absent board: write register", 2, write_single_request(WRITE_SINGLE_REGISTER, 8, 100),
     GATEWAY_TARGET_FAILED),
    ("absent board: write coils", 2, write_coils_request(0, [True] * 3), GATEWAY_TARGET_FAILED),
    ("absent board: write registers", 2, write_registers_request(0, [0x3F, 0]),
     GATEWAY_TARGET_FAILED),
    ("absent board: device identification", 2, device_identification_request(),
     GATEWAY_TARGET_FAILED),
    # Refused before any call, so before the presence check too.
    ("absent board, an address past the end", 2, read_request(READ_COILS, 48, 1),
     ILLEGAL_DATA_ADDRESS),
    ("absent board in the last slot", 8, read_request(READ_INPUT_REGISTERS, 0, 6),
     GATEWAY_TARGET_FAILED),
]


class Exceptions(GatewayTestCase):
    def setUp(self):
        super().setUp()
        self.gateway = self.start()
        self.client = self.gateway.client()
        self.addCleanup(self.client.close)
        # A state worth keeping: two output ports, latches set, the watchdog off.
        self.client.checked(write_registers_request(0, [0x09, 0, 0xA5, 1, 2, 0x3C, 4, 5, 0]))
        self.client.checked(write_single_request(WRITE_SINGLE_COIL, 9, COIL_ON))

    def held(self) -> tuple[list[int], list[bool]]:
        return (self.client.registers(READ_HOLDING_REGISTERS, 0, HR_COUNT),
                self.client.bits(READ_COILS, 0, LINE_COUNT))

    def bench_state(self) -> tuple[int, list[dict[str, Any]]]:
        """The GetDevices calls and every slot, as olvanectl reports them."""
        report = self.bench.status()
        for slot in report["slots"]:
            slot.pop("last_read", None)
        return report["get_devices_calls"], report["slots"]

    def test_each_refused_request_gets_its_exception_and_changes_nothing(self):
        for what, unit, pdu, expected in EXCEPTION_CASES:
            with self.subTest(what):
                held_before = self.held()
                presence_checks, slots = self.bench_state()
                self.assertCodes(self.client.exception(pdu, unit), expected, what)
                # No call at all; an absent board is found by GetDevices alone.
                self.assertEqual(self.bench_state(),
                                 (presence_checks + (expected == GATEWAY_TARGET_FAILED), slots))
                self.assertEqual(self.held(), held_before, "the held state as it was")
        self.assertTrue(self.gateway.running())

    def test_clients_see_the_exceptions(self):
        client = self.gateway.pymodbus()
        self.addCleanup(client.close)
        _, before = self.bench_state()
        cases: list[tuple[str, Any, int]] = [
            ("coils 47-48", lambda: client.read_coils(47, 2, slave=1), ILLEGAL_DATA_ADDRESS),
            ("input registers 140-149",
             lambda: client.read_input_registers(140, 10, slave=1), ILLEGAL_DATA_ADDRESS),
            ("watchdog 99 ms", lambda: client.write_register(8, 99, slave=1),
             ILLEGAL_DATA_VALUE),
            ("mask 64 among good values",
             lambda: client.write_registers(0, [64, 0, 0], slave=1), ILLEGAL_DATA_VALUE),
            ("unit 9", lambda: client.read_discrete_inputs(0, 8, slave=9),
             GATEWAY_PATH_UNAVAILABLE),
            ("absent board", lambda: client.write_coils(0, [True, False], slave=2),
             GATEWAY_TARGET_FAILED),
        ]
        for what, request, expected in cases:
            with self.subTest(what):
                self.assertCodes(pymodbus_exception(request()), expected, what)
        # libmodbus's words for each exception, as mbpoll prints them.
        mbpoll_cases = [
            (1, "1", 40, 9, (), "Illegal data address"),
            (1, "4", 8, 1, (99,), "Illegal data value"),
            (9, "3", 0, 1, (), "Gateway path unavailable"),
            (2, "0", 0, 1, (), "Target device failed to respond"),
        ]
        for unit, table, address, count, values, words in mbpoll_cases:
            with self.subTest(unit=unit, table=table, address=address, values=values):
                status, out, err = self.gateway.mbpoll(unit, table, address, count, values)
                self.assertNotEqual(status, 0)
                self.assertIn(words.lower(), (out + err).lower())
        self.assertEqual(self.bench_state()[1], before)


if __name__ == "__main__":
    main()
