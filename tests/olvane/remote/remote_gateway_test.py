#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A board of one bench, served by marrowgate-modbus, used from another bench.

Bench G (the server) has its board in slot 0 and a gateway of the test's own serving it on
a free loopback port; bench C (the client) has it plugged into slot 1 as a remote board.
Whatever marrowgate-dio and the Python module say or do through bench C must be what
`olvanectl --bench G status --json` shows on G: the product id and name of G's slot, the
levels driven on G's inputs, and G's directions, tristate and latches after a configure or
a write through C.

Usage (CTest sets the environment; see remote_testing.py):
    remote_gateway_test.py [unittest arguments...]
"""

from __future__ import annotations

from typing import Any, Sequence

from remote_testing import BOARD_NAMES, PORT_NAMES, REMOTE_SLOT, GatewayCase, main

DEFAULT_NAME = "Marrowgate 48-line DIO (simulated)"
DEFAULT_PRODUCT_ID = 0x8002

# (outputs, latches, tristate) for DIO_Configure through bench C: one port of each half,
# none, all, tristate on with all outputs, and latches whose every bit differs from the
# last case's.
CONFIGURATIONS: list[tuple[tuple[str, ...], tuple[int, ...], bool]] = [
    (("A0", "B1"), (0x0F, 0xFF, 0xFF, 0xFF, 0x00, 0xFF), False),
    ((), (0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC), False),
    (PORT_NAMES, (0x01, 0x02, 0x04, 0x08, 0x10, 0x20), False),
    (PORT_NAMES, (0xA5, 0x5A, 0xC3, 0x3C, 0x81, 0x7E), True),
    (("B0", "C0", "A1", "C1"), (0x5A, 0xA5, 0x3C, 0xC3, 0x7E, 0x81), False),
]


def directions(outputs: Sequence[str]) -> list[str]:
    return ["out" if name in outputs else "in" for name in PORT_NAMES]


class ProductIdAndName(GatewayCase):
    def replug_server_board(self, product_id: int, name: str) -> None:
        self.server.unplug(0)
        self.server.plug(0, product_id=product_id, name=name)

    def test_list_gives_the_server_slots_product_id_and_name(self) -> None:
        for (what, name), product_id in zip(BOARD_NAMES.items(),
                                            (0x8002, 0x12345678, 0, 0xFFFFFFFF, 0x8002,
                                             0x80000001, 0xCAFEF00D)):
            with self.subTest(what, length=len(name)):
                self.replug_server_board(product_id, name)
                served = self.served_slot()
                self.assertEqual((served["product_id"], served["name"]), (product_id, name))

                boards = self.dio_list()
                self.assertEqual(sorted(boards), [0, REMOTE_SLOT])
                remote = boards[REMOTE_SLOT]
                self.assertEqual(remote["product_id"], served["product_id"])
                self.assertEqual(remote["name"], served["name"])
                self.assertEqual(remote["compatible"], product_id == DEFAULT_PRODUCT_ID)
                # Bench C's own board is still its own.
                self.assertEqual((boards[0]["product_id"], boards[0]["name"]),
                                 (DEFAULT_PRODUCT_ID, DEFAULT_NAME))

                devices = self.python_devices()
                self.assertEqual(sorted(devices), [0, REMOTE_SLOT])
                self.assertEqual(devices[REMOTE_SLOT].product_id, served["product_id"])
                self.assertEqual(devices[REMOTE_SLOT].name, served["name"])


class Levels(GatewayCase):
    def drive_server_inputs(self, inputs: Sequence[int]) -> None:
        for port, value in enumerate(inputs):
            self.server.input(0, port=PORT_NAMES[port], value=value)

    def test_levels_driven_on_the_server_read_through_the_client(self) -> None:
        for inputs in ((0x00, 0xFF, 0x5A, 0xA5, 0x01, 0x80), (0xFF, 0x00, 0x3C, 0xC3, 0x7F, 0xFE)):
            with self.subTest(inputs=[f"0x{value:02x}" for value in inputs]):
                self.drive_server_inputs(inputs)
                served = self.served_slot()["levels"]
                self.assertEqual(served, list(inputs))
                self.assertEqual(self.dio_levels(), served)
                self.assertEqual(list(bytes(self.board().read())), served)

    def test_single_lines_and_ports_by_name(self) -> None:
        self.drive_server_inputs((0x00, 0x00, 0x00, 0x04, 0x00, 0x00))
        self.server.input(0, "C1.7", True)
        self.server.input(0, 0, True)
        out = self.dio_checked("-d", str(REMOTE_SLOT), "get", "A1.2", "A1.3", "C1.7", "0", "A1")
        self.assertEqual(out, "A1.2=1\nA1.3=0\nC1.7=1\nA0.0=1\nA1=0x04\n")
        levels = self.board().read()
        self.assertEqual((levels["A1.2"], levels["A1.3"], levels["C1.7"], levels[0]),
                         (True, False, True, True))

    def test_client_bench_names_the_remote_slot_and_its_last_answer(self) -> None:
        self.dio_levels()
        slot: dict[str, Any] = self.client.status()["slots"][REMOTE_SLOT]
        self.assertTrue(slot["present"])
        self.assertTrue(slot["remote"])
        self.assertEqual(slot["address"], self.address)
        self.assertIsNotNone(slot["last_success"])
        self.assertIsNone(slot["last_failure"])


class ConfigureAndWrite(GatewayCase):
    def assert_served(self, outputs: Sequence[str], latches: Sequence[int],
                      tristate: bool) -> None:
        served = self.served_slot()
        self.assertEqual((served["directions"], served["latches"], served["tristate"]),
                         (directions(outputs), list(latches), tristate))
        # And the levels read back through bench C are the server's.
        self.assertEqual(self.dio_levels(), served["levels"])
        self.assertEqual(list(bytes(self.board().read())), served["levels"])

    def test_configure_through_marrowgate_dio_lands_on_the_server(self) -> None:
        self.server.input(0, port="B0", value=0x99)
        for outputs, latches, tristate in CONFIGURATIONS:
            with self.subTest(outputs=outputs, tristate=tristate):
                self.dio_config(outputs, latches, tristate)
                self.assert_served(outputs, latches, tristate)

    def test_configure_through_python_lands_on_the_server(self) -> None:
        self.server.input(0, port="C1", value=0x66)
        for outputs, latches, tristate in CONFIGURATIONS:
            with self.subTest(outputs=outputs, tristate=tristate):
                self.board().configure(outputs=outputs, data=bytes(latches), tristate=tristate)
                self.assert_served(outputs, latches, tristate)

    def test_set_through_marrowgate_dio_changes_exactly_its_latch_bits(self) -> None:
        self.dio_config(PORT_NAMES, (0,) * 6, False)
        self.dio_checked("-d", str(REMOTE_SLOT), "set", "A0.0=high", "B1.7=1", "47=high",
                         "13=high", "A0.0=low")
        self.assert_served(PORT_NAMES, (0x00, 0x20, 0x00, 0x00, 0x80, 0x80), False)
        # An input port's latch changes too, unseen in its levels.
        self.dio_config(("A0",), (0,) * 6, False)
        self.dio_checked("-d", str(REMOTE_SLOT), "set", "C0.1=high")
        self.assert_served(("A0",), (0x00, 0x00, 0x02, 0x00, 0x00, 0x00), False)

    def test_write_through_python_changes_exactly_its_latch_bit(self) -> None:
        self.board().configure(outputs=PORT_NAMES, data=bytes(6))
        latches = [0] * 6
        for line, high in ((26, True), (0, True), (47, True), (26, False), (9, True)):
            self.board().write(line, high)
            if high:
                latches[line // 8] |= 1 << line % 8
            else:
                latches[line // 8] &= ~(1 << line % 8)
            with self.subTest(line=line, high=high):
                self.assert_served(PORT_NAMES, latches, False)

    def test_calls_through_the_client_leave_its_own_board_alone(self) -> None:
        before = self.client.status()["slots"][0]
        self.dio_config(PORT_NAMES, (0xFF,) * 6, True)
        self.dio_checked("-d", str(REMOTE_SLOT), "set", "A0.0=low")
        after = self.client.status()["slots"][0]
        self.assertEqual(after, before)



class WiringFinder(GatewayCase):
    def test_marrowgate_dio_finds_the_wires_of_the_servers_bench(self) -> None:
        # The server's bench is wired there: the gateway's own calls apply its changes.
        self.server.wire("0:A1.2", "0:B0.5", delay=0.002)
        self.server.wire("0:A1.6", "0:C1.0", invert=True, bounce=2, bounce_time=0.004)
        done = self.dio("-d", str(REMOTE_SLOT), "wiring", "--outputs", "A1", "--settle", "0.02")
        self.assertEqual(done.status, 0, repr(done))
        self.assertEqual(done.out, "A1.2 -> B0.5\nA1.6 -> C1.0 inverted\n"
                                   "nothing follows A1.0, A1.1, A1.3, A1.4, A1.5, A1.7\n")
        served = self.served_slot()
        self.assertEqual((served["directions"], served["tristate"], served["latches"]),
                         (["in"] * 6, False, [0xFF] * 6))
        # Through the five functions alone: nothing reached the client's own board.
        self.assertEqual(self.client.status()["slots"][0]["counts"]["DIO_Configure"], 0)


if __name__ == "__main__":
    main()
