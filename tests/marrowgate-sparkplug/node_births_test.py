# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug's boards against a real broker, as Tahu reads them: every metric of
the births against `olvanectl status --json` (a name of no byte, and one of 256 bytes that
are not UTF-8), the held parts null until this node sets them, a board unplugged and
plugged in again, and a board whose reads fail (over the stand-in device library)."""

from __future__ import annotations

import os
import sys
import unittest

from broker_testing import kill_children_on_sigterm, metrics_by_name, now_ms, wait_until
from node_board_testing import (BOARD_METRICS, HELD, BoardTestCase, alias, expected_birth,
                                held_of)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import logged_calls, standin_environment  # noqa: E402

STANDIN = os.environ.get("OLVANE_STANDIN_LIBRARY", "")

# 256 bytes, from 0x01 up, 0x80 to 0xFF among them: no valid UTF-8.
LONG_NAME = "".join(chr(byte) for byte in range(1, 256)) + "\xe9"


def birth_rows(birth: dict) -> list[tuple]:
    return [(m.get("name"), m.get("alias"), m.get("type"), m.get("value"))
            for m in birth["metrics"]]


class BoardBirths(BoardTestCase):

    def test_every_metric_of_the_births_is_what_the_bench_shows(self) -> None:
        self.bench.plug(1, name="")
        self.bench.plug(2, product_id=0x12345678, name=LONG_NAME)
        self.bench.input(0, port="B0", value=0xA5)
        self.bench.input(2, port="C1", value=0x00)
        self.bench.input(2, "A0.0", False)
        started = now_ms()
        node = self.start_node()
        births = self.wait_births(node, boards=(0, 1, 2))
        received = now_ms()
        status = self.bench.status()
        for board in (0, 1, 2):
            with self.subTest(board=board):
                birth = births.boards[board]
                self.assertEqual(birth_rows(birth), expected_birth(board, status["slots"][board]))
                for metric in birth["metrics"]:
                    self.assertGreaterEqual(metric["timestamp"], started - 1, metric["name"])
                    self.assertLessEqual(metric["timestamp"], received + 1, metric["name"])
        self.assertEqual(metrics_by_name(births.boards[1])["Properties/Name"]["value"], "")
        self.assertEqual(metrics_by_name(births.boards[2])["Properties/Name"]["value"].encode(
            "latin-1"), LONG_NAME.encode("latin-1"), "the UTF-8 of the name read as Latin-1")
        self.assertEqual(len(LONG_NAME.encode("latin-1")), 256)
        self.assertEqual([m["name"] for m in births.node["metrics"]],
                         ["bdSeq", "Node Control/Rebirth", "Properties/Version",
                          "Node Info/Coalesced", "Node Info/Commands Done",
                          "Node Info/Commands Refused", "Node Info/Reads Failed"])
        self.assertEqual([m["alias"] for m in births.node["metrics"]], list(range(7)))
        self.assertEqual(len(BOARD_METRICS), 63)

    def test_the_held_parts_are_null_until_this_node_sets_them(self) -> None:
        # Another program's configuration is not seen.
        self.bench.plug(1)
        node = self.start_node()
        births = self.wait_births(node, boards=(0, 1))
        for name in HELD:
            self.assertIsNone(metrics_by_name(births.boards[0])[name]["value"], name)
            self.assertIn(metrics_by_name(births.boards[0])[name]["type"], ("Boolean", "UInt8"))

        self.send(node, 0, [("Ports/B0/Output", "Boolean", True),
                            ("Ports/B0/Latch", "UInt8", 0x3C)])
        slot = wait_until(lambda: (lambda s: s if s["directions"][1] == "out" else None)(
            self.bench.status()["slots"][0]), "the DIO_Configure on the bench")
        self.wait_values(node, births, 0, held_of(slot), "the held parts as set")

        # The rebirth carries them as set; board 1, which it never set, still null.
        mark = len(self.seen.messages)
        self.send(node, None, [("Node Control/Rebirth", "Boolean", True)])
        again = self.wait_births(node, boards=(0, 1), after=mark)
        status = self.bench.status()
        self.assertEqual(birth_rows(again.boards[0]),
                         expected_birth(0, status["slots"][0], held_of(status["slots"][0])))
        self.assertEqual(birth_rows(again.boards[1]), expected_birth(1, status["slots"][1]))

    def test_an_unplugged_board_dies_at_once_and_is_born_again_when_plugged_in(self) -> None:
        self.bench.plug(1)
        node = self.start_node()
        births = self.wait_births(node, boards=(0, 1))
        mark = len(self.seen.messages)
        self.bench.unplug(1)
        death = self.decoded(self.seen.wait_for_index(node.topic("DDEATH", "board1"), mark))
        self.assertEqual(death.get("metrics", []), [])
        self.assertEqual(death["seq"], 3)

        self.bench.plug(1, name="again")
        index = self.seen.wait_for_index(node.topic("DBIRTH", "board1"), mark)
        birth = self.decoded(index)
        self.assertEqual(birth["seq"], 4)
        self.assertEqual(birth_rows(birth), expected_birth(1, self.bench.status()["slots"][1]))
        # And its data go on from there.
        self.bench.input(1, "C1.7", False)
        data = self.decoded(self.seen.wait_for_index(node.topic("DDATA", "board1"), index))
        self.assertEqual((data["seq"], [(m["alias"], m["value"]) for m in data["metrics"]]),
                         (5, [(alias(1, "Lines/C1.7"), False)]))
        self.assertNotIn(node.topic("DDEATH", "board0"), self.seen.topics())
        self.assertEqual(births.board_alias(1, "Tristate"), alias(1, "Tristate"))


@unittest.skipUnless(STANDIN, "OLVANE_STANDIN_LIBRARY is not set")
class FailingBoard(BoardTestCase):

    def test_a_failed_read_gives_a_device_death_at_once_and_its_birth_when_it_answers(self):
        log = os.path.join(self.directory, "calls")
        # One read of slot 2 fails (the reads of slots 0 and 2 take turns: one of the 200th
        # and 201st is slot 2's), and the one after it answers again.
        env = standin_environment(STANDIN, log, boards="0x05", levels="0f0000000000",
                                  fail="DIO_ReadAll@2#200=3,DIO_ReadAll@2#201=3")
        node = self.start_node(env=env)
        self.wait_births(node, boards=(0, 2))
        death = self.seen.wait_for_index(node.topic("DDEATH", "board2"))
        birth = self.seen.wait_for_index(node.topic("DBIRTH", "board2"), death)
        self.assertEqual(self.decoded(birth)["seq"], self.decoded(death)["seq"] + 1)
        self.assertEqual(metrics_by_name(self.decoded(birth))["Lines/A0.3"]["value"], True)
        self.assertNotIn(node.topic("DDEATH", "board0"), self.seen.topics())
        node.wait_for_log(r"board2: DIO_ReadAll failed \(no device\)")
        self.assertIn("DIO_ReadAll 2 set -> 3", logged_calls(log))
        index = self.seen.wait_for_index(node.topic("NDATA"), death)
        counters = self.decoded(index)["metrics"]
        self.assertIn((6, 1), [(m["alias"], m["value"]) for m in counters],
                      "Node Info/Reads Failed")


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
