# SPDX-License-Identifier: MIT
"""A lab on one broker: 64 nodes, each on a bench of its own with 8 boards, read every
10 ms. Every board then changes 20 times at 10 per second (olvanectl pattern counter: all
lines low, then 1, 2... 19), and the subscriber must see every birth and every change of
every board, in order, with each node's seq unbroken and nothing coalesced: at this rate
nothing may be lost. The broker queues without bound for its subscriber
(max_queued_messages 0), so that a loss is the node's.

It starts 64 nodes and 512 patterns at once, so it runs alone. Under the sanitizers, where
512 patterns start slowly, a pattern that is late takes its next steps at once (it keeps to
its schedule), faster than any node reads: there each board's levels need only come in
order, ending with the last, besides every birth, the seq and nothing coalesced."""

from __future__ import annotations

import shutil
import subprocess
import tempfile
import time
import unittest
from typing import Any

from broker_testing import (OLVANECTL, SANITIZED, WAIT, Broker, SparkplugNode, Subscriber,
                            TahuJudge, kill_children_on_sigterm, line_name, metrics_by_name,
                            topic_kind)

NODES = 64
BOARDS = 8
CHANGES = 20
RATE = 10  # changes a second
GROUP = "Scale"
DRAIN = 3 * WAIT  # seconds for every message to arrive once the patterns have ended
QUIET = 2.0  # seconds without a message after which no more will come


class ScaleTest(unittest.TestCase):

    def setUp(self) -> None:
        from olvane.bench import Bench
        self.directory = tempfile.mkdtemp(prefix="sparkplug-scale-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        self.broker = Broker(self.directory, max_queued_messages=0)
        self.addCleanup(self.broker.kill)
        self.judge = TahuJudge()
        self.addCleanup(self.judge.close)
        self.seen = Subscriber(self.broker)
        self.addCleanup(self.seen.close)
        self.benches = []
        for _ in range(NODES):
            bench = Bench(olvanectl=OLVANECTL)
            self.addCleanup(bench.close)
            self.benches.append(bench)
        run_all([[OLVANECTL, "--bench", bench.path, "plug", str(board)]
                 for bench in self.benches for board in range(1, BOARDS)])

    def test_64_nodes_of_8_boards_lose_nothing(self) -> None:
        started = time.monotonic()
        nodes = [SparkplugNode(self.broker, bench, GROUP, node=f"rig{number:02}",
                               args=["--period", "0.01"])
                 for number, bench in enumerate(self.benches)]
        for node in nodes:
            self.addCleanup(node.kill)
        births = {node.topic("NBIRTH") for node in nodes} | {
            node.topic("DBIRTH", f"board{board}") for node in nodes for board in range(BOARDS)}
        self.seen.wait_for(lambda messages: births <= {topic for topic, _, _ in messages},
                           timeout=3 * WAIT, what="every birth")
        born = time.monotonic()

        run_all([[OLVANECTL, "--bench", bench.path, "pattern", str(board), "counter",
                  "--rate", str(RATE), "--for", str(CHANGES / RATE), "--leave"]
                 for bench in self.benches for board in range(BOARDS)],
                timeout=CHANGES / RATE + 3 * WAIT)
        changed = time.monotonic()

        data = {node.topic("DDATA", f"board{board}") for node in nodes for board in range(BOARDS)}

        def all_data(messages: list[tuple[str, bytes, float]]) -> bool:
            counts: dict[str, int] = {}
            for topic, _, _ in messages:
                counts[topic] = counts.get(topic, 0) + 1
            return all(counts.get(topic, 0) >= CHANGES for topic in data)

        # Until every board has had its changes, or nothing more comes: the checks below
        # then say which board missed what.
        count, last_arrival = 0, time.monotonic()

        def done(messages: list[tuple[str, bytes, float]]) -> bool:
            nonlocal count, last_arrival
            if len(messages) != count:
                count, last_arrival = len(messages), time.monotonic()
            return all_data(messages) or time.monotonic() - last_arrival > QUIET

        self.seen.wait_for(done, timeout=DRAIN, what=f"{CHANGES} DDATA of every board")
        arrived = time.monotonic()
        for node in nodes:
            node.process.terminate()
        for node in nodes:
            self.assertEqual(node.wait_exit(), 0, node.log())

        messages = self.seen.messages
        decoded = self.judge.decode_many([payload for _, payload, _ in messages])
        by_node: dict[str, list[tuple[str, dict[str, Any]]]] = {}
        for (topic, _, _), payload in zip(messages, decoded):
            words = topic.split("/")
            if len(words) >= 4 and words[1] == GROUP:
                by_node.setdefault(words[3], []).append((topic, payload))

        problems = []
        for node in nodes:
            problems += self.check_node(node, by_node.get(node.node, []))
        print(f"{NODES} nodes: births {born - started:.1f} s, patterns {changed - born:.1f} s, "
              f"last data {arrived - changed:.1f} s after; {len(messages)} messages", flush=True)
        self.assertEqual(problems, [], f"{len(problems)} problems")

    def check_node(self, node: SparkplugNode,
                   messages: list[tuple[str, dict[str, Any]]]) -> list[str]:
        """What went wrong with one node's messages: a missing birth, a seq that skips, a
        board whose changes are not exactly the pattern's, a coalesced count."""
        problems: list[str] = []
        session = [(topic, payload) for topic, payload in messages
                   if topic_kind(topic) not in ("NDEATH", "NCMD", "DCMD")]
        if not session or session[0][0] != node.topic("NBIRTH"):
            return [f"{node.node}: no NBIRTH first, but {[t for t, _ in session[:3]]}"]
        sequence = [payload.get("seq") for _, payload in session]
        expected = [index % 256 for index in range(len(session))]
        if sequence != expected:
            skip = next(i for i, (a, b) in enumerate(zip(sequence + [None], expected)) if a != b)
            problems.append(f"{node.node}: seq {sequence[skip:skip + 3]} at message {skip} "
                            f"({session[skip][0]}) where {expected[skip]} was due")

        node_birth = metrics_by_name(session[0][1])
        coalesced_alias = node_birth["Node Info/Coalesced"]["alias"]
        folded = [metric["value"] for topic, payload in session
                  if topic == node.topic("NDATA") for metric in payload["metrics"]
                  if metric.get("alias") == coalesced_alias]
        if any(folded):
            problems.append(f"{node.node}: Node Info/Coalesced went to {max(folded)}")

        for board in range(BOARDS):
            birth_topic = node.topic("DBIRTH", f"board{board}")
            births = [payload for topic, payload in session if topic == birth_topic]
            if len(births) != 1:
                problems.append(f"{node.node}/board{board}: {len(births)} DBIRTH")
                continue
            metrics = metrics_by_name(births[0])
            line_of = {int(metrics[line_name(line)]["alias"]): line for line in range(48)}
            levels = sum(1 << line for line in range(48) if metrics[line_name(line)]["value"])
            seen_levels = []
            for topic, payload in session:
                if topic == node.topic("DDATA", f"board{board}"):
                    for metric in payload["metrics"]:
                        line = line_of.get(int(metric["alias"]))
                        if line is not None:
                            levels = levels & ~(1 << line) | (int(bool(metric["value"])) << line)
                    seen_levels.append(levels)
            if seen_levels != list(range(CHANGES)) and not (
                    SANITIZED and seen_levels == sorted(set(seen_levels)) and
                    set(seen_levels) <= set(range(CHANGES)) and seen_levels[-1:] == [CHANGES - 1]):
                problems.append(f"{node.node}/board{board}: levels {seen_levels} where "
                                f"0 to {CHANGES - 1} were due")
        return problems


def run_all(commands: list[list[str]], timeout: float = 3 * WAIT) -> None:
    """Runs every command at once, and waits until all have ended with status 0."""
    processes = [subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                 for command in commands]
    deadline = time.monotonic() + timeout
    failures = []
    for command, process in zip(commands, processes):
        try:
            _, error = process.communicate(timeout=max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            process.kill()
            _, error = process.communicate()
        if process.returncode != 0:
            failures.append(f"{' '.join(command)}: {process.returncode} {error.decode()}")
    if failures:
        raise AssertionError("\n".join(failures[:10]))


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
