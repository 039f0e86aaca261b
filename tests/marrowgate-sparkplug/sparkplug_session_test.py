# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug's sessions against a real broker: seq and bdSeq over births,
rebirths, kills and restarts, the will that the broker delivers when the node is killed,
and what the node does when the broker stalls or dies. Every payload is read by Tahu."""

from __future__ import annotations

import os
import signal
import socket
import struct
import subprocess
import time
from typing import Any, Optional

from broker_testing import (OLVANECTL, WAIT, Births, NodeTestCase, SparkplugNode, Subscriber,
                            Publisher, kill_children_on_sigterm, levels_word, line_name,
                            metric_value, now_ms, status_levels_word, topic_kind, wait_until)

import unittest


STOP_CYCLES = 5  # of SIGINT and SIGTERM each: a stop that loses its DISCONNECT does so rarely


def rebirth_by_name() -> dict[str, Any]:
    return {"timestamp": now_ms(),
            "metrics": [{"name": "Node Control/Rebirth", "type": "Boolean", "value": True}]}


def rebirth_by_alias(alias: int) -> dict[str, Any]:
    return {"timestamp": now_ms(),
            "metrics": [{"alias": alias, "type": "Boolean", "value": True}]}


class Sessions(NodeTestCase):

    def wait_death(self, node: SparkplugNode, after: int) -> dict[str, Any]:
        index = self.seen.wait_for_index(node.topic("NDEATH"), after)
        return self.decoded(index)

    def test_seq_and_bdseq_over_births_rebirths_kills_and_restarts(self) -> None:
        self.bench.plug(1)
        state = self.state_home()
        host = Publisher(self.broker)
        self.addCleanup(host.close)
        node = self.start_node(state_home=state)
        first = self.wait_births(node, boards=(0, 1))
        self.assertEqual(first.bd_seq, 0, "a node without kept state starts at bdSeq 0")
        self.assertEqual(metrics_type(first.node, "bdSeq"), "Int64")
        self.assertEqual(metric_value(first.node, "Node Control/Rebirth"), False)
        self.assertEqual(metrics_type(first.node, "Node Control/Rebirth"), "Boolean")

        # A level change: DDATA by alias only, its seq the next after the births.
        self.bench.input(0, "A0.0", False)
        data = self.seen.wait_for_index(node.topic("DDATA", "board0"), first.index)
        change = self.decoded(data)
        self.assertEqual(change["seq"], 3)
        self.assertEqual([(m.get("name"), m["alias"], m["value"]) for m in change["metrics"]],
                         [(None, first.board_alias(0, line_name(0)), False)])
        self.assertGreater(change["metrics"][0].get("timestamp", 0), 0, "the time of the read")

        # Rebirth, by name and by alias: the same bdSeq, seq from 0 again, the levels now.
        for command in (rebirth_by_name(), rebirth_by_alias(first.node_alias(
                "Node Control/Rebirth"))):
            mark = len(self.seen.messages)
            host.publish(node.topic("NCMD"), self.judge.encode(command), qos=0)
            again = self.wait_births(node, boards=(0, 1), after=mark)
            self.assertEqual(again.bd_seq, 0)
            self.assertEqual(metric_value(again.boards[0], line_name(0)), False)

        # Enough data to wrap seq, every message one more than the last.
        subprocess.run([OLVANECTL, "--bench", self.bench.path, "pattern", "1", "counter",
                        "--rate", "500", "--for", "1", "--leave"],
                       capture_output=True, timeout=WAIT, check=True)
        self.seen.wait_for(lambda messages: len(self.node_messages(node, again.index)) >= 300,
                           what="300 messages in the session")
        self.assert_seq_runs(node, again.index, 300)

        # Killed: the broker delivers the will, the NDEATH of this session's bdSeq, no seq.
        mark = len(self.seen.messages)
        node.kill()
        will = self.wait_death(node, mark)
        self.assertEqual(metric_value(will, "bdSeq"), 0)
        self.assertIsNone(will.get("seq"), "an NDEATH carries no seq")
        with Subscriber(self.broker, topic=node.topic("NDEATH")) as late:
            self.assertTrue(late.none_within(node.topic("NDEATH"), 0.3),
                            "the will is not retained")

        # Restarted on the same state: the next bdSeq; stopped: its own NDEATH, exit 0.
        node = self.start_node(state_home=state)
        second = self.wait_births(node, boards=(0, 1), after=mark)
        self.assertEqual(second.bd_seq, 1)
        mark = len(self.seen.messages)
        clean_ends = self.broker.clean_disconnects()
        node.stop()
        self.assertEqual(metric_value(self.wait_death(node, mark), "bdSeq"), 1)
        self.assertTrue(os.listdir(os.path.join(state, "marrowgate-sparkplug")),
                        "the bdSeq is kept in XDG_STATE_HOME/marrowgate-sparkplug")
        # The broker took a DISCONNECT (so it drops the will). Until it has, a new
        # connection with the same client id would take the session over, and a broker
        # publishes the will of a session taken over.
        wait_until(lambda: self.broker.clean_disconnects() > clean_ends,
                   "the broker to log the node's DISCONNECT")

        node = self.start_node(state_home=state)
        third = self.wait_births(node, boards=(0, 1), after=mark)
        self.assertEqual(third.bd_seq, 2)
        deaths = [self.judge.decode(payload) for topic, payload, _ in self.seen.messages[mark:]
                  if topic == node.topic("NDEATH")]
        self.assertEqual([metric_value(death, "bdSeq") for death in deaths], [1],
                         "a clean stop publishes one NDEATH, and the will is not delivered")

        # Another state folder is another bdSeq: 0 again.
        other = self.start_node(node="other", state_home=self.state_home())
        self.assertEqual(self.wait_births(other, boards=(0, 1)).bd_seq, 0)

    def test_sigint_and_sigterm_each_publish_one_ndeath_and_disconnect(self) -> None:
        state = self.state_home()
        for cycle, number in enumerate([signal.SIGINT, signal.SIGTERM] * STOP_CYCLES):
            with self.subTest(cycle=cycle, signal=signal.Signals(number).name):
                mark = len(self.seen.messages)
                clean_ends = self.broker.clean_disconnects()
                node = self.start_node(state_home=state)
                births = self.wait_births(node, after=mark)
                node.stop(signal_number=number)
                wait_until(lambda: self.broker.clean_disconnects() > clean_ends,
                           "the broker to log the node's DISCONNECT")
                time.sleep(0.1)  # a will would come right after a close without DISCONNECT
                deaths = [metric_value(self.judge.decode(payload), "bdSeq")
                          for topic, payload, _ in self.seen.messages[mark:]
                          if topic == node.topic("NDEATH")]
                self.assertEqual(deaths, [births.bd_seq])


def metrics_type(payload: dict[str, Any], name: str) -> str:
    return str(next(m["type"] for m in payload["metrics"] if m.get("name") == name))


class BrokerTrouble(NodeTestCase):
    """The broker stalls or dies while the node runs."""

    def board_state(self, node: SparkplugNode, births: Births, board: int,
                    after: int) -> dict[str, Any]:
        """A board's metric values as a subscriber knows them: its DBIRTH, then every
        DDATA of the node after the message at `after`."""
        names = births.board_names(board)
        values = {name: metric["value"] for name, metric in
                  ((m["name"], m) for m in births.boards[board]["metrics"])}
        topic = node.topic("DDATA", f"board{board}")
        for name, payload, _ in self.seen.messages[after:]:
            if name == topic:
                for metric in self.judge.decode(payload)["metrics"]:
                    values[names[int(metric["alias"])]] = metric["value"]
        return values

    def test_a_stalled_broker_costs_no_read_and_gets_the_last_state(self) -> None:
        boards = tuple(range(8))
        for board in boards[1:]:
            self.bench.plug(board)
        node = self.start_node()
        births = self.wait_births(node, boards=boards)

        reads_before = sum(slot["counts"]["DIO_ReadAll"] for slot in self.bench.status()["slots"])
        self.broker.pause()
        try:
            # Every board changes at 1 kHz for 3 s: far more than the socket buffers hold.
            patterns = [subprocess.Popen([OLVANECTL, "--bench", self.bench.path, "pattern",
                                          str(board), "counter", "--rate", "1000", "--for", "3",
                                          "--leave"], stdout=subprocess.DEVNULL)
                        for board in boards]
            for pattern in patterns:
                self.assertEqual(pattern.wait(timeout=WAIT), 0)
            self.bench.input(0, port="A0", value=0x5A)  # a last change after the patterns
            status = self.bench.status()
        finally:
            self.broker.resume()
        reads = sum(slot["counts"]["DIO_ReadAll"] for slot in status["slots"]) - reads_before
        self.assertGreater(reads, 8 * 1000, "the node kept reading every board while the "
                           "broker was stalled (3 000 periods of 1 ms)")

        final = {board: status_levels_word(status["slots"][board]) for board in boards}
        wait_until(lambda: all(levels_word(self.board_state(node, births, board, births.index)) ==
                               final[board] for board in boards),
                   "every board's last state at the subscriber")
        coalesced_alias = births.node_alias("Node Info/Coalesced")

        def coalesced() -> int:
            counts = [int(metric["value"]) for topic, payload, _ in self.seen.messages
                      if topic == node.topic("NDATA")
                      for metric in self.judge.decode(payload)["metrics"]
                      if metric.get("alias") == coalesced_alias]
            return max(counts, default=0)

        folded = self.seen.wait_for(lambda _: coalesced(), what="an NDATA of Node Info/Coalesced")
        published = sum(len(self.judge.decode(payload)["metrics"])
                        for topic, payload, _ in self.seen.messages[births.index:]
                        if topic_kind(topic) == "DDATA")
        # What was published and what was folded are at most the edges that the patterns
        # and the last change made: each board from all high to 0, then 1, 2... 2999.
        edges = 8 * (48 + sum(bin(step ^ (step + 1)).count("1") for step in range(2999)))
        edges += bin((2999 & 0xFF) ^ 0x5A).count("1")
        self.assertGreater(folded, 0)
        self.assertLessEqual(published + folded, edges,
                             f"{published} changes published and {folded} folded")
        # Folded, not dropped: every message that the node handed over arrived, seq unbroken.
        self.assert_seq_runs(node, births.index, 1 + len(boards))
        node.wait_for_log(r"(?i)coalesc")

    def test_a_killed_broker_restarted_gets_the_next_bdseq_and_fresh_births(self) -> None:
        state = self.state_home()
        node = self.start_node(state_home=state)
        first = self.wait_births(node)
        self.seen.close()
        self.broker.kill()
        self.bench.input(0, "A0.3", False)

        # While the broker is away, stand in for it: the node's next attempt is a CONNECT
        # whose will is the NDEATH of a later bdSeq (an attempt refused before this
        # listener was there took one too).
        attempt = connect_attempt(self.broker.port)
        will_topic, will = parse_connect_will(attempt)
        self.assertEqual(will_topic, node.topic("NDEATH"))
        attempted = int(metric_value(self.judge.decode(will), "bdSeq"))
        self.assertIn((attempted - first.bd_seq) % 256, range(1, 4),
                      "each attempt takes the next bdSeq")

        self.broker.start()
        self.seen = Subscriber(self.broker)
        self.addCleanup(self.seen.close)
        again = self.wait_births(node, after=0)
        self.assertIn((again.bd_seq - attempted) % 256, range(1, 6),
                      "each attempt takes the next bdSeq")
        self.assertEqual(metric_value(again.boards[0], line_name(3)), False,
                         "the births carry what changed while the broker was away")

        node.kill()
        will_index = self.seen.wait_for_index(node.topic("NDEATH"))
        self.assertEqual(metric_value(self.decoded(will_index), "bdSeq"), again.bd_seq)


def connect_attempt(port: int, timeout: float = WAIT) -> bytes:
    """Listens on the broker's port until a client connects, and returns its CONNECT
    packet; then closes, as a broker that refused it would."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(1)
        listener.settimeout(timeout)
        connection, _ = listener.accept()
        with connection:
            connection.settimeout(timeout)
            packet = b""
            while True:
                need = packet_length(packet)
                if need is not None and len(packet) >= need:
                    return packet[:need]
                chunk = connection.recv(4096)
                if not chunk:
                    raise AssertionError(f"the client closed after {len(packet)} bytes")
                packet += chunk


def packet_length(packet: bytes) -> Optional[int]:
    """The whole length of the MQTT packet that starts `packet`, once its header is in."""
    length, shift = 0, 0
    for position in range(1, min(len(packet), 5)):
        length |= (packet[position] & 0x7F) << shift
        shift += 7
        if not packet[position] & 0x80:
            return position + 1 + length
    return None


def parse_connect_will(packet: bytes) -> tuple[str, bytes]:
    """The will topic and message of an MQTT 3.1.1 CONNECT."""
    if packet[0] != 0x10:
        raise AssertionError(f"not a CONNECT: {packet[:8].hex()}")
    header = 1
    while packet[header] & 0x80:
        header += 1
    position = header + 1

    def field() -> bytes:
        nonlocal position
        (size,) = struct.unpack_from(">H", packet, position)
        value = packet[position + 2:position + 2 + size]
        position += 2 + size
        return value

    protocol = field()
    level, flags = packet[position], packet[position + 1]
    position += 4  # level, flags, keep alive
    if protocol != b"MQTT" or level != 4:
        raise AssertionError(f"not MQTT 3.1.1: {protocol!r} level {level}")
    if not flags & 0x04:
        raise AssertionError("the CONNECT has no will")
    if (flags >> 3) & 3 != 1 or flags & 0x20:
        raise AssertionError(f"the will is not QoS 1 and not retained: flags 0x{flags:02x}")
    field()  # client id
    topic = field().decode()
    return topic, field()


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
