# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug as a whole, in one short session: it logs in to a real mosquitto
with a password read from its file, publishes its births with the bdSeq that it kept, and
on SIGTERM publishes its NDEATH, disconnects cleanly (so that the broker drops the will)
and exits 0."""

from __future__ import annotations

import os

from broker_testing import NodeTestCase, kill_children_on_sigterm, metric_value

import unittest


class Smoke(NodeTestCase):

    def test_births_with_a_password_and_one_ndeath_on_sigterm(self) -> None:
        node = self.start_node(group="Lab", node="rig")
        births = self.wait_births(node)
        self.assertEqual(births.bd_seq, 0)
        node.wait_for_log(r"connected to mqtt://127\.0\.0\.1:\d+ as Lab/rig \(bdSeq 0\)$")
        kept = os.path.join(node.state_home, "marrowgate-sparkplug", "Lab.rig.bdseq")
        with open(kept, encoding="ascii") as state:
            self.assertEqual(state.read(), "0\n")

        mark = len(self.seen.messages)
        node.stop()
        death = self.seen.wait_for_index(node.topic("NDEATH"), mark)
        ndeath = self.decoded(death)
        self.assertEqual(metric_value(ndeath, "bdSeq"), 0)
        self.assertNotIn("seq", ndeath)
        # Its own NDEATH, then a DISCONNECT: the broker drops the will, so no second one.
        self.assertTrue(self.seen.none_within(node.topic("NDEATH"), 1.0, after=death + 1),
                        "the will was delivered after a clean stop")
        self.assertIn("stopping on SIGTERM", node.log())
        # The will is dropped only for a DISCONNECT, which mosquitto logs so; a socket closed
        # without one ("closed its connection") gets the will published instead.
        self.assertRegex(self.broker.log(), r"Client \S*Lab/rig disconnected\.")


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
