# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug's boards commanded and changed end to end through a real broker, as
Tahu reads and writes the payloads: a level change on the bench, a line commanded, a DCMD
of several metrics (one DIO_Configure, then its line writes), and refused commands
(read-only node, unknown metric, wrong type) that make no device call, as the bench's
call counts show."""

from __future__ import annotations

import unittest
from typing import Any, Optional, Sequence

from broker_testing import (Births, SparkplugNode, kill_children_on_sigterm, line_name,
                            wait_until)
from node_board_testing import BoardTestCase, alias, device_calls, held_of



class Commands(BoardTestCase):

    def test_a_level_change_on_the_bench_arrives_as_one_data_by_alias(self) -> None:
        node = self.start_node()
        births = self.wait_births(node)
        mark = len(self.seen.messages)
        self.bench.input(0, port="C0", value=0x0F)
        data = self.decoded(self.seen.wait_for_index(node.topic("DDATA", "board0"), mark))
        self.assertEqual(sorted((m["alias"], m["value"]) for m in data["metrics"]),
                         [(alias(0, line_name(16 + bit)), False) for bit in range(4, 8)])
        self.assertEqual(data["seq"], 2)
        self.assertEqual(self.board_values(node, births, 0)[line_name(20)], False)

    def test_a_line_commanded_drives_the_bench_and_comes_back_as_data(self) -> None:
        node = self.start_node()
        births = self.wait_births(node)
        self.send(node, 0, [("Ports/A1/Output", "Boolean", True)])
        wait_until(lambda: self.bench.status()["slots"][0]["directions"][3] == "out",
                   "port A1 an output")
        self.send(node, 0, [("Lines/A1.2", "Boolean", False)])
        wait_until(lambda: not (self.bench.status()["slots"][0]["levels"][3] >> 2) & 1,
                   "line A1.2 low on the bench")
        self.wait_values(node, births, 0, {"Lines/A1.2": False, "Lines/A1.1": True,
                                           "Ports/A1/Latch": 0xFB, "Ports/A1/Output": True},
                         "the line low and the latch at the subscriber")
        self.wait_counter(node, births, "Node Info/Commands Done", 2)
        self.assertEqual(self.counter_values(node, births, "Node Info/Commands Refused"), [])

    def test_a_command_of_several_metrics_is_one_configure_then_its_writes(self) -> None:
        node = self.start_node()
        births = self.wait_births(node)
        before = device_calls(self.bench.status(), 0)
        self.send(node, 0, [("Lines/B0.7", "Boolean", False),
                            ("Ports/B0/Output", "Boolean", True),
                            ("Ports/B0/Latch", "UInt8", 0x0F),
                            ("Tristate", "Boolean", False),
                            ("Lines/B0.0", "Boolean", False),
                            ("Ports/C1/Output", "Boolean", True)])
        slot = wait_until(lambda: (lambda s: s if device_calls(
            self.bench.status(), 0)["DIO_Write1"] == before["DIO_Write1"] + 2 else None)(
                self.bench.status()["slots"][0]), "the two line writes")
        calls = device_calls(self.bench.status(), 0)
        self.assertEqual(calls, {"DIO_Configure": before["DIO_Configure"] + 1,
                                 "DIO_Write1": before["DIO_Write1"] + 2})
        self.assertEqual(slot["directions"], ["in", "out", "in", "in", "in", "out"])
        # The configuration's latch first, then the writes in order: 0x0F, B0.7 low, B0.0 low.
        self.assertEqual(slot["latches"][1], 0x0E)
        self.assertEqual(slot["latches"][5], 0xFF, "C1's latch as last read: pulled up")
        expected = held_of(slot)
        expected.update({line_name(8 + bit): bool((0x0E >> bit) & 1) for bit in range(8)})
        self.wait_values(node, births, 0, expected, "the configuration and levels published")


class RefusedCommands(BoardTestCase):

    def assert_refused_without_a_call(
            self, node: SparkplugNode, births: Births,
            commands: Sequence[tuple[Optional[int], Sequence[tuple[str, str, Any]]]]) -> None:
        """Sends each (board, metrics): a DCMD of that board, or an NCMD for None; each is
        refused, logged and counted, and no board is configured or written."""
        before = device_calls(self.bench.status(), 0)
        for board, metrics in commands:
            self.send(node, board, metrics)
        self.wait_counter(node, births, "Node Info/Commands Refused", len(commands))
        self.assertEqual(node.log().count("command refused"), len(commands),
                         "a line on standard error for each refused command")
        self.assertEqual(self.counter_values(node, births, "Node Info/Commands Done"), [])
        self.assertEqual(device_calls(self.bench.status(), 0), before, "no device call")

    def test_unknown_metrics_and_wrong_types_make_no_device_call(self) -> None:
        node = self.start_node()
        births = self.wait_births(node)
        self.assert_refused_without_a_call(node, births, [
            (0, [("Lines/D0.0", "Boolean", True)]),
            (0, [("Ports/A0/Latch", "Boolean", True)]),
            (0, [("Lines/A0.0", "String", "high")]),
            (0, [("Properties/Name", "String", "renamed")]),
            # One bad metric refuses the whole command, its good one included.
            (0, [("Ports/A0/Output", "Boolean", True), ("Tristate", "UInt8", 1)]),
            (None, [("Node Info/Commands Done", "UInt64", 0)]),
        ])
        # The same good metric alone is carried out: the check above could see a call.
        self.send(node, 0, [("Ports/A0/Output", "Boolean", True)])
        wait_until(lambda: device_calls(self.bench.status(), 0)["DIO_Configure"] == 1,
                   "the good command's DIO_Configure")

    def test_a_read_only_node_refuses_every_command(self) -> None:
        node = self.start_node(args=["--read-only"])
        births = self.wait_births(node)
        self.assert_refused_without_a_call(node, births, [
            (0, [("Lines/A0.0", "Boolean", False)]),
            (0, [("Ports/A0/Output", "Boolean", True), ("Lines/A0.0", "Boolean", False)]),
            (None, [("Node Control/Rebirth", "Boolean", True)]),
        ])
        self.assertEqual(self.bench.status()["slots"][0]["directions"], ["in"] * 6)
        self.assertEqual(self.seen.topics().count(node.topic("NBIRTH")), 1, "no rebirth")


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
