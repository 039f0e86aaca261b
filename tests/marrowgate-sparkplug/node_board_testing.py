# SPDX-License-Identifier: MIT
"""What the board-level tests of marrowgate-sparkplug share: the metric table of one board
as the node must publish it, a board's values as a subscriber knows them from its births
and data, the bench's call counts, and commands written by Tahu's encoder."""

from __future__ import annotations

from typing import Any, Optional, Sequence

from broker_testing import PORTS, Births, NodeTestCase, SparkplugNode, line_name, now_ms

# A board's metrics in table order: (name, Tahu's type name). Board B's metric I has the
# alias 1000 * (B + 1) + I.
BOARD_METRICS: list[tuple[str, str]] = (
    [(line_name(line), "Boolean") for line in range(48)]
    + [(f"Ports/{port}/Output", "Boolean") for port in PORTS]
    + [(f"Ports/{port}/Latch", "UInt8") for port in PORTS]
    + [("Tristate", "Boolean"), ("Properties/Product Id", "UInt32"), ("Properties/Name", "String")])

HELD = [name for name, _ in BOARD_METRICS if name.startswith("Ports/") or name == "Tristate"]


def alias(board: int, name: str) -> int:
    return 1000 * (board + 1) + [metric for metric, _ in BOARD_METRICS].index(name)


def expected_birth(board: int, slot: dict[str, Any],
                   held: Optional[dict[str, Any]] = None) -> list[tuple[str, int, str, Any]]:
    """The DBIRTH's metrics (name, alias, type, value) of a board as `olvanectl status
    --json` shows its slot; the held parts null unless given."""
    levels = slot["levels"]
    values: dict[str, Any] = {line_name(line): bool((levels[line // 8] >> (line % 8)) & 1)
                              for line in range(48)}
    values.update({name: None for name in HELD})
    values.update(held or {})
    values["Properties/Product Id"] = slot["product_id"]
    values["Properties/Name"] = slot["name"]
    return [(name, alias(board, name), kind, values[name]) for name, kind in BOARD_METRICS]


def held_of(slot: dict[str, Any]) -> dict[str, Any]:
    """The held parts as the bench shows them, for a board that this node configured."""
    held: dict[str, Any] = {f"Ports/{port}/Output": direction == "out"
                            for port, direction in zip(PORTS, slot["directions"])}
    held.update({f"Ports/{port}/Latch": latch for port, latch in zip(PORTS, slot["latches"])})
    held["Tristate"] = slot["tristate"]
    return held


def command(metrics: Sequence[tuple[str, str, Any]]) -> dict[str, Any]:
    """A DCMD or NCMD payload for Tahu's encoder: metrics (name, type, value), by name."""
    return {"timestamp": now_ms(),
            "metrics": [{"name": name, "type": kind, "value": value}
                        for name, kind, value in metrics]}


def device_calls(status: dict[str, Any], board: int) -> dict[str, int]:
    """The calls that change a board, as the bench counts them."""
    counts = status["slots"][board]["counts"]
    return {name: counts[name] for name in ("DIO_Configure", "DIO_Write1")}


class BoardTestCase(NodeTestCase):
    """A node's births, then what a subscriber knows of each board from its data."""

    def board_values(self, node: SparkplugNode, births: Births, board: int) -> dict[str, Any]:
        """A board's values by name: its DBIRTH, then every DDATA of it after the births."""
        names = births.board_names(board)
        values = {metric["name"]: metric["value"] for metric in births.boards[board]["metrics"]}
        topic = node.topic("DDATA", f"board{board}")
        for name, payload, _ in self.seen.messages[births.index:]:
            if name == topic:
                for metric in self.judge.decode(payload)["metrics"]:
                    self.assertNotIn("name", metric, "data by alias only")
                    values[names[int(metric["alias"])]] = metric["value"]
        return values

    def wait_values(self, node: SparkplugNode, births: Births, board: int,
                    expected: dict[str, Any], what: str) -> dict[str, Any]:
        """Waits until the board's values at the subscriber hold every expected one."""
        def holds(_: Any) -> Optional[dict[str, Any]]:
            values = self.board_values(node, births, board)
            return values if all(values.get(k) == v for k, v in expected.items()) else None
        try:
            return self.seen.wait_for(holds, what=what)
        except AssertionError as error:
            values = self.board_values(node, births, board)
            differ = {k: (values.get(k), v) for k, v in expected.items() if values.get(k) != v}
            raise AssertionError(f"{error}\n(got, expected): {differ}") from None

    def counter_values(self, node: SparkplugNode, births: Births, name: str) -> list[int]:
        """Every value of a Node Info counter that the node's NDATA carried since the births."""
        counter = births.node_alias(name)
        return [int(metric["value"]) for topic, payload, _ in self.seen.messages[births.index:]
                if topic == node.topic("NDATA")
                for metric in self.judge.decode(payload)["metrics"]
                if metric["alias"] == counter]

    def wait_counter(self, node: SparkplugNode, births: Births, name: str, value: int) -> None:
        """Waits for an NDATA that carries the counter at value (they come once a second)."""
        self.seen.wait_for(lambda _: value in self.counter_values(node, births, name),
                           what=f"an NDATA of {name} = {value}")

    def send(self, node: SparkplugNode, board: Optional[int],
             metrics: Sequence[tuple[str, str, Any]]) -> None:
        """A command as the control host publishes it: DCMD of a board, or NCMD."""
        from broker_testing import Publisher
        if not hasattr(self, "host"):
            self.host = Publisher(self.broker)
            self.addCleanup(self.host.close)
        topic = node.topic("NCMD") if board is None else node.topic("DCMD", f"board{board}")
        self.host.publish(topic, self.judge.encode(command(metrics)), qos=0)
