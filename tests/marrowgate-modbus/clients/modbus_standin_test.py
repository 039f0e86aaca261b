#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The gateway over another library of the same ABI.

CTest builds the stand-in device library (tests/standin/olvane_standin.c: the five
functions over no bench, scripted by its environment, each call logged with its arguments
and its status) as a libolvane.so.1 of its own, and this test puts it in place of ours with
LD_LIBRARY_PATH, with boards at indexes 0 and 2, board 2 with product id 0x1234. The
gateway must start on it, import the five functions and nothing else, make exactly the
calls of each request, none for a refused one, and turn each failing status into its
exception.

Usage (CTest sets the environment; see gateway_testing.py, and OLVANE_STANDIN_LIBRARY, the
stand-in's file):
    modbus_standin_test.py [unittest arguments...]
"""

import os
import re
import sys
import time
from typing import Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "standin"))
from library_imports import FIVE, library_imports, tool_output  # noqa: E402
from standin import logged_calls, standin_environment  # noqa: E402
from gateway_testing import (  # noqa: E402
    COIL_OFF, COIL_ON, GATEWAY, GATEWAY_PATH_UNAVAILABLE, GATEWAY_TARGET_FAILED,
    ILLEGAL_DATA_ADDRESS, ILLEGAL_DATA_VALUE, ILLEGAL_FUNCTION, READ_COILS,
    READ_DISCRETE_INPUTS, READ_HOLDING_REGISTERS, READ_INPUT_REGISTERS, SERVER_DEVICE_FAILURE,
    WRITE_SINGLE_COIL, WRITE_SINGLE_REGISTER, Gateway, GatewayTestCase,
    device_identification_request, main, read_request, registers_of,
    write_coils_request, write_registers_request, write_single_request)

STANDIN = os.environ.get("OLVANE_STANDIN_LIBRARY", "")
WATCHDOG_LINE = r"^marrowgate-modbus: watchdog: unit 1 \(device index 0\) silent for \d+ ms"


def shown(line: str) -> str:
    """A logged call as the tests compare it: QueryDeviceInfo by its device index and status
    only (how much of the name the gateway asks for is its own affair)."""
    words = line.split()
    return " ".join(words[:2] + words[-2:]) if words[0] == "QueryDeviceInfo" else line


def board_calls(calls: list[str]) -> list[str]:
    """The calls that touch a board: all but GetDevices."""
    return [call for call in calls if not call.startswith("GetDevices ")]


class StandIn(GatewayTestCase):
    uses_bench = False

    def setUp(self):
        super().setUp()
        if not STANDIN:
            self.fail("OLVANE_STANDIN_LIBRARY is not set")
        self.log = os.path.join(self.directory, "calls")

    def calls(self) -> list[str]:
        return [shown(line) for line in logged_calls(self.log)]

    def start_on_standin(self, *arguments: str, status: int = 0) -> Gateway:
        """The gateway over the stand-in with boards 0 and 2, whose nth read (from 0, of any
        board) has n in port A0 and 0x80 in C1; with a status, every board call fails with
        it."""
        script = {"fail": f"*={status}"} if status else {}
        return self.start(*arguments, env=standin_environment(
            STANDIN, self.log, boards="0x05", product_2="0x1234", levels="000000000080",
            counting_port="0", **script))

    def calls_of(self, action) -> list[str]:
        """The calls that action made (the log is written before each call returns, and
        every request here is answered before action returns)."""
        before = len(self.calls())
        action()
        return self.calls()[before:]

    def test_the_stand_in_is_the_library_it_loads(self):
        env = standin_environment(STANDIN, self.log)
        resolved = re.search(r"libolvane\.so\.1 => (\S+)", tool_output("ldd", GATEWAY, env=env))
        assert resolved is not None, "ldd finds no libolvane.so.1"
        self.assertEqual(os.path.realpath(resolved.group(1)), os.path.realpath(STANDIN))
        dynamic = tool_output("readelf", "-d", GATEWAY)
        self.assertIn("Shared library: [libolvane.so.1]", dynamic)
        self.assertRegex(dynamic, r"FLAGS.*\bNOW\b", "bound at start")

    def test_it_imports_the_five_functions_and_nothing_else_from_the_library(self):
        self.assertEqual(library_imports(GATEWAY, standin_environment(STANDIN, self.log)), FIVE)

    def test_starting_and_stopping_configure_nothing(self):
        gateway = self.start_on_standin()
        with gateway.client() as client:
            client.checked(read_request(READ_HOLDING_REGISTERS, 0, 9))
        self.assertEqual(gateway.stop(), 0)
        made = {call.split()[0] for call in self.calls()}
        self.assertLessEqual(made, {"GetDevices", "DIO_ReadAll", "QueryDeviceInfo"}, made)

    def test_the_latch_image_is_the_first_read(self):
        gateway = self.start_on_standin()
        with gateway.client() as client:
            registers = client.registers(READ_HOLDING_REGISTERS, 0, 9)
            later = client.registers(READ_INPUT_REGISTERS, 0, 6)
        # The stand-in's n-th read (from 0, of any board) has n in port A0 and 0x80 in C1.
        reads = [call for call in self.calls() if call.startswith("DIO_ReadAll")]
        first = reads.index("DIO_ReadAll 0 set -> 0")
        self.assertEqual(registers, [0, 0, first, 0, 0, 0, 0, 0x80, 0])
        self.assertEqual(later, [len(reads) - 1, 0, 0, 0, 0, 0x80], "levels read afresh")

    def test_each_request_makes_exactly_its_calls(self):
        gateway = self.start_on_standin()
        client = gateway.client()
        self.addCleanup(client.close)
        for unit in (1, 3):  # the latch images of boards 0 and 2 taken
            client.checked(read_request(READ_COILS, 0, 1), unit)
        cases = [
            # (what, unit, request, the calls it makes)
            ("discrete inputs", 1, read_request(READ_DISCRETE_INPUTS, 0, 48),
             ["GetDevices -> 0x05", "DIO_ReadAll 0 set -> 0"]),
            ("port levels through unit 255", 255, read_request(READ_INPUT_REGISTERS, 0, 6),
             ["GetDevices -> 0x05", "DIO_ReadAll 0 set -> 0"]),
            ("discrete inputs through unit 0", 0, read_request(READ_DISCRETE_INPUTS, 40, 8),
             ["GetDevices -> 0x05", "DIO_ReadAll 0 set -> 0"]),
            ("discrete inputs of board 2", 3, read_request(READ_DISCRETE_INPUTS, 0, 8),
             ["GetDevices -> 0x05", "DIO_ReadAll 2 set -> 0"]),
            ("coils", 1, read_request(READ_COILS, 0, 48), ["GetDevices -> 0x05"]),
            ("holding registers", 1, read_request(READ_HOLDING_REGISTERS, 0, 9),
             ["GetDevices -> 0x05"]),
            ("the gateway's counters", 1, read_request(READ_INPUT_REGISTERS, 8, 4),
             ["GetDevices -> 0x05"]),
            ("registers 0-7", 1, write_registers_request(0, [0x21, 0, 1, 2, 3, 4, 5, 6]),
             ["GetDevices -> 0x05", "DIO_Configure 0 0 0x0021 010203040506 -> 0"]),
            ("a coil on", 1, write_single_request(WRITE_SINGLE_COIL, 3, COIL_ON),
             ["GetDevices -> 0x05", "DIO_Write1 0 3 1 -> 0"]),
            ("a coil off on board 2", 3, write_single_request(WRITE_SINGLE_COIL, 47, COIL_OFF),
             ["GetDevices -> 0x05", "DIO_Write1 2 47 0 -> 0"]),
            ("coils, in address order", 1, write_coils_request(8, [True, False, True]),
             ["GetDevices -> 0x05", "DIO_Write1 0 8 1 -> 0", "DIO_Write1 0 9 0 -> 0",
              "DIO_Write1 0 10 1 -> 0"]),
            # The mask alone keeps what the coil writes made: A0 0x01 | 0x08, B0 0x05.
            ("the direction mask", 1, write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F),
             ["GetDevices -> 0x05", "DIO_Configure 0 0 0x003f 090503040506 -> 0"]),
            ("the watchdog's time (held, no call)", 1,
             write_single_request(WRITE_SINGLE_REGISTER, 8, 60000), ["GetDevices -> 0x05"]),
            ("registers 1-8 (one call)", 1, write_registers_request(1, [1, 9, 5, 3, 4, 5, 7, 0]),
             ["GetDevices -> 0x05", "DIO_Configure 0 1 0x003f 090503040507 -> 0"]),
            ("identity", 3, read_request(READ_INPUT_REGISTERS, 16, 3),
             ["GetDevices -> 0x05", "QueryDeviceInfo 2 -> 0"]),
            ("name", 1, read_request(READ_INPUT_REGISTERS, 19, 10),
             ["GetDevices -> 0x05", "QueryDeviceInfo 0 -> 0"]),
            ("device identification", 1, device_identification_request(),
             ["GetDevices -> 0x05", "QueryDeviceInfo 0 -> 0"]),
        ]
        for what, unit, request, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.calls_of(lambda: client.checked(request, unit)), expected)
        self.assertEqual(registers_of(client.checked(read_request(READ_INPUT_REGISTERS, 16, 3),
                                                     3)),
                         [0, 0x1234, len("Stand-in board 2")])

    def test_refused_requests_make_no_device_call(self):
        gateway = self.start_on_standin()
        client = gateway.client()
        self.addCleanup(client.close)
        client.checked(read_request(READ_COILS, 0, 1))
        # (what, unit, request, its exception, the calls it makes): a refused request makes
        # none, not even the presence check; an absent board is found by that check alone.
        cases = [
            ("coil value 0x1234", 1, write_single_request(WRITE_SINGLE_COIL, 0, 0x1234),
             ILLEGAL_DATA_VALUE),
            ("watchdog 50 ms", 1, write_single_request(WRITE_SINGLE_REGISTER, 8, 50),
             ILLEGAL_DATA_VALUE),
            ("a bad mask among good values", 1, write_registers_request(0, [0x40, 0, 1, 2]),
             ILLEGAL_DATA_VALUE),
            ("byte count 1 for 9 coils", 1, write_coils_request(0, [True] * 8, count=9),
             ILLEGAL_DATA_VALUE),
            ("read 0 discrete inputs", 1, read_request(READ_DISCRETE_INPUTS, 0, 0),
             ILLEGAL_DATA_VALUE),
            ("discrete input 48", 1, read_request(READ_DISCRETE_INPUTS, 48, 1),
             ILLEGAL_DATA_ADDRESS),
            ("write coils 47-48", 1, write_coils_request(47, [True, True]), ILLEGAL_DATA_ADDRESS),
            ("input register 147", 1, read_request(READ_INPUT_REGISTERS, 147, 1),
             ILLEGAL_DATA_ADDRESS),
            ("function 7", 1, bytes([7]), ILLEGAL_FUNCTION),
            ("unit 9", 9, read_request(READ_DISCRETE_INPUTS, 0, 8), GATEWAY_PATH_UNAVAILABLE),
            ("board 1 absent", 2, write_single_request(WRITE_SINGLE_COIL, 0, COIL_ON),
             GATEWAY_TARGET_FAILED),
            ("board 1 absent: identity", 2, read_request(READ_INPUT_REGISTERS, 16, 2),
             GATEWAY_TARGET_FAILED),
            ("board 1 absent: the gateway's counters", 2, read_request(READ_INPUT_REGISTERS, 9, 2),
             GATEWAY_TARGET_FAILED),
        ]
        for what, unit, request, expected in cases:
            with self.subTest(what):
                code: list[Optional[int]] = []
                made = self.calls_of(lambda: code.append(client.exception(request, unit)))
                self.assertCodes(code[0], expected, what)
                self.assertEqual(made, ["GetDevices -> 0x05"]
                                 if expected == GATEWAY_TARGET_FAILED else [])

    def test_writes_refused_by_mode_or_address_make_no_device_call(self):
        writes = [write_single_request(WRITE_SINGLE_COIL, 0, COIL_ON),
                  write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F),
                  write_coils_request(0, [True, False]),
                  write_registers_request(0, [0x3F, 0, 1, 2, 3, 4, 5, 6])]
        for options, source in ((["--read-only"], "127.0.0.1"),
                                (["--allow-read", "127.0.0.2/32"], "127.0.0.2")):
            with self.subTest(options=options):
                gateway = self.start_on_standin(*options)
                with gateway.client(source) as client:
                    client.checked(read_request(READ_COILS, 0, 1))
                    for request in writes:
                        code: list[Optional[int]] = []
                        made = self.calls_of(lambda: code.append(client.exception(request)))
                        self.assertCodes(code[0], ILLEGAL_FUNCTION)
                        self.assertEqual(made, [])
        # A connection refused by the allow lists is closed unread: not even GetDevices.
        gateway = self.start_on_standin("--allow", "127.0.0.1/32")
        made = self.calls_of(lambda: self.refused_write(gateway))
        self.assertEqual(made, [])

    def refused_write(self, gateway: Gateway) -> None:
        with gateway.client("127.0.0.2") as client:
            try:
                client.send(write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F))
            except OSError:
                pass
            self.assertTrue(client.closed_by_gateway())
            gateway.wait_for_log(re.escape(f"{client.name} refused"))

    def test_a_failing_call_gives_its_exception(self):
        names = {1: "no bench", 2: "bad index", 3: "no device", 4: "no unique device",
                 5: "null pointer", 6: "bad line", 7: "bad mask", 99: "unknown"}
        requests = [
            ("discrete inputs", read_request(READ_DISCRETE_INPUTS, 0, 48), "DIO_ReadAll 0 set"),
            ("port levels", read_request(READ_INPUT_REGISTERS, 0, 6), "DIO_ReadAll 0 set"),
            ("identity", read_request(READ_INPUT_REGISTERS, 16, 3), "QueryDeviceInfo 0"),
            ("device identification", device_identification_request(), "QueryDeviceInfo 0"),
            ("a coil", write_single_request(WRITE_SINGLE_COIL, 5, COIL_ON), "DIO_Write1 0 5 1"),
            # The first line fails: the others are not written.
            ("three coils", write_coils_request(4, [True, True, False]), "DIO_Write1 0 4 1"),
            ("the mask", write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F), "DIO_Configure 0"),
            ("registers 0-8", write_registers_request(0, [1, 0, 1, 2, 3, 4, 5, 6, 500]),
             "DIO_Configure 0"),
        ]
        for status, name in names.items():
            expected = GATEWAY_TARGET_FAILED if status == 3 else SERVER_DEVICE_FAILURE
            gateway = self.start_on_standin(status=status)
            with gateway.client() as client:
                for what, request, failing_call in requests:
                    with self.subTest(status=name, request=what):
                        code: list[Optional[int]] = []
                        made = self.calls_of(lambda: code.append(client.exception(request)))
                        self.assertCodes(code[0], expected, what)
                        failed = board_calls(made)
                        self.assertEqual(len(failed), 1, made)
                        # A gateway that has no latch image yet may try to read it first.
                        self.assertTrue(failed[0].startswith(failing_call + " ") or
                                        failed[0].startswith("DIO_ReadAll 0 set "), made)
                        self.assertTrue(failed[0].endswith(f" -> {status}"), made)
            gateway.stop()

    def test_the_watchdog_trip_is_one_configuration_with_tristate_on(self):
        gateway = self.start_on_standin()
        client = gateway.client()
        self.addCleanup(client.close)
        client.checked(write_registers_request(0, [0x05, 0, 1, 2, 3, 4, 5, 6]))
        before = len(self.calls())
        client.checked(write_single_request(WRITE_SINGLE_REGISTER, 8, 100))
        gateway.wait_for_log(WATCHDOG_LINE)
        time.sleep(0.3)  # and no second one
        self.assertEqual(board_calls(self.calls()[before:]),
                         ["DIO_Configure 0 1 0x0005 010203040506 -> 0"])
        # Cleared by tristate off: the outputs driven again, with the same state.
        self.assertEqual(self.calls_of(lambda: client.checked(write_registers_request(
            1, [0, 1, 2, 3, 4, 5, 6, 0]))), ["GetDevices -> 0x05",
                                             "DIO_Configure 0 0 0x0005 010203040506 -> 0"])
        self.assertEqual(gateway.count_in_log(WATCHDOG_LINE), 1)


if __name__ == "__main__":
    main()
