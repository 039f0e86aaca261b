# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug with a primary host (--primary-host): births only while the host's
STATE says it is online, an NDEATH and a new session when it goes offline, a STATE older
than the last one ignored, and with --tristate-on-host-loss the boards that this node
drove tristated before the NDEATH, as `olvanectl status` shows."""

from __future__ import annotations

import unittest
from typing import Any

from broker_testing import (NodeTestCase, Publisher, kill_children_on_sigterm, metric_value,
                            now_ms, wait_until)

HOST = "scada"
QUIET = 1.0  # seconds: how long a test watches for a message that must not come


def configure_output(port: str) -> dict[str, Any]:
    return {"timestamp": now_ms(),
            "metrics": [{"name": f"Ports/{port}/Output", "type": "Boolean", "value": True}]}


class PrimaryHost(NodeTestCase):

    def setUp(self) -> None:
        super().setUp()
        self.host = Publisher(self.broker)
        self.addCleanup(self.host.close)

    def test_births_follow_the_hosts_state_and_a_stale_one_is_ignored(self) -> None:
        node = self.start_node(args=["--primary-host", HOST], state_home=self.state_home())
        self.assertTrue(self.seen.none_within(node.topic("NBIRTH"), QUIET),
                        "no births before the primary host is online")

        online = self.host.publish_state(HOST, True)
        first = self.wait_births(node)

        # An offline older than the online: ignored, the session goes on.
        mark = len(self.seen.messages)
        self.host.publish_state(HOST, False, timestamp=online - 1000)
        self.assertTrue(self.seen.none_within(node.topic("NDEATH"), QUIET, mark),
                        "a stale STATE is ignored")
        self.bench.input(0, "A0.1", False)
        self.seen.wait_for_index(node.topic("DDATA", "board0"), mark)

        # Offline: the NDEATH of the session, then a new session (the next bdSeq) that waits.
        mark = len(self.seen.messages)
        offline = self.host.publish_state(HOST, False, timestamp=online + 1000)
        death = self.decoded(self.seen.wait_for_index(node.topic("NDEATH"), mark))
        self.assertEqual(metric_value(death, "bdSeq"), first.bd_seq)
        self.assertTrue(self.seen.none_within(node.topic("NBIRTH"), QUIET, mark),
                        "no births while the host is offline")

        # An online older than the offline: ignored too.
        self.host.publish_state(HOST, True, timestamp=offline - 500)
        self.assertTrue(self.seen.none_within(node.topic("NBIRTH"), QUIET, mark),
                        "a stale online STATE brings no births")

        self.host.publish_state(HOST, True, timestamp=offline + 1000)
        again = self.wait_births(node, after=mark)
        self.assertNotEqual(again.bd_seq, first.bd_seq)
        self.assertIn((again.bd_seq - first.bd_seq) % 256, range(1, 6),
                      "the session after the host came back takes a later bdSeq")
        self.assertEqual(metric_value(again.boards[0], "Lines/A0.1"), False)

    def test_tristate_on_host_loss_only_with_the_option_and_before_the_ndeath(self) -> None:
        self.bench.plug(1)
        cases: list[tuple[list[str], bool]] = [(["--tristate-on-host-loss"], True), ([], False)]
        for number, (args, tristated) in enumerate(cases):
            with self.subTest(args=args):
                online = self.host.publish_state(HOST, True)
                mark = len(self.seen.messages)
                node = self.start_node(node=f"rig{number}", args=["--primary-host", HOST, *args],
                                       state_home=self.state_home())
                self.wait_births(node, boards=(0, 1), after=mark)
                self.host.publish(node.topic("DCMD", "board0"),
                                  self.judge.encode(configure_output("A0")), qos=1)
                wait_until(lambda: bool(self.bench.status()["slots"][0]["directions"][0] == "out"),
                           "port A0 of board 0 an output")
                self.assertFalse(self.bench.status()["slots"][0]["tristate"])

                mark = len(self.seen.messages)
                self.host.publish_state(HOST, False, timestamp=online + 1000)
                self.seen.wait_for_index(node.topic("NDEATH"), mark)
                slots = self.bench.status()["slots"]
                self.assertEqual(slots[0]["tristate"], tristated,
                                 "the board that the node drove, when its NDEATH arrives")
                self.assertFalse(slots[1]["tristate"], "a board that the node never drove")
                node.stop()
                # The next case starts from a board that is not tristated.
                self.bench.unplug(0)
                self.bench.plug(0)


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
