# SPDX-License-Identifier: MIT
"""The broker that the node's tests run against is the one they think it is: it refuses
those it should (else a test of the node's refused password would pass against an open
broker), its ACL keeps commands to the control host, its TLS listeners verify as the
certificates say, and a payload that Tahu writes comes back through it and the judge as
it went in."""

from __future__ import annotations

import os
import subprocess
import tempfile
import time
import unittest
from typing import Any, Optional

import paho.mqtt.client as mqtt

from broker_testing import (MOSQUITTO_PUB, NAMESPACE, WAIT, Broker, ConnectionRefused,
                            Publisher, Subscriber, TahuJudge, kill_children_on_sigterm,
                            node_topic)


def connack_of(broker: Broker, user: Optional[str], password: Optional[str]) -> int:
    """The CONNACK code that the broker gives a client with these credentials."""
    codes: list[int] = []
    client = mqtt.Client(client_id=f"probe-{os.getpid()}-{time.monotonic_ns()}",
                         protocol=mqtt.MQTTv311)
    if user is not None:
        client.username_pw_set(user, password)
    client.on_connect = lambda c, userdata, flags, code: codes.append(code)
    client.connect("127.0.0.1", broker.port)
    deadline = time.monotonic() + WAIT
    while not codes and time.monotonic() < deadline:
        client.loop(timeout=0.1)
    client.disconnect()
    if not codes:
        raise AssertionError("no CONNACK")
    return codes[0]


class BrokerFixture(unittest.TestCase):
    broker: Broker
    directory: str
    judge: TahuJudge

    @classmethod
    def setUpClass(cls) -> None:
        cls.directory = tempfile.mkdtemp(prefix="sparkplug-broker-")
        cls.broker = Broker(cls.directory, tls=True)
        cls.judge = TahuJudge()

    @classmethod
    def tearDownClass(cls) -> None:
        cls.judge.close()
        cls.broker.kill()
        subprocess.run(["rm", "-rf", cls.directory], check=False)

    def test_only_known_users_with_their_password_connect(self) -> None:
        cases = [
            ("anonymous", None, None, False),
            ("a wrong password", "node", "not-the-password", False),
            ("another user's password", "node", self.broker.password("host"), False),
            ("an unknown user", "intruder", "x", False),
            ("the node's own password", "node", self.broker.password("node"), True),
        ]
        for what, user, password, accepted in cases:
            with self.subTest(what):
                code = connack_of(self.broker, user, password)
                self.assertEqual(code == 0, accepted, mqtt.connack_string(code))

    def test_the_acl_lets_only_the_host_command(self) -> None:
        group = "AclGroup"
        command = node_topic(group, "NCMD", "rig")
        with Subscriber(self.broker, user="host", topic=f"{NAMESPACE}/{group}/#") as seen:
            # The broker acknowledges a refused QoS 1 publish as any other (MQTT 3.1.1 has no
            # way to say no), and handles one client's messages before a later client's: so
            # once the host's has arrived, the others' would have too.
            for user in ("reader", "node"):
                with Publisher(self.broker, user=user) as refused:
                    refused.publish(command, f"from {user}".encode(), qos=1)
            with Publisher(self.broker, user="node") as node:
                node.publish(node_topic(group, "NBIRTH", "rig"), b"birth", qos=1)
            with Publisher(self.broker) as host:
                host.publish(command, b"from host", qos=1)
            seen.wait_for_topic(command)
            self.assertEqual([(topic, payload) for topic, payload, _ in seen.messages],
                             [(node_topic(group, "NBIRTH", "rig"), b"birth"),
                              (command, b"from host")])

    def test_a_refused_client_raises(self) -> None:
        with self.assertRaises(ConnectionRefused):
            Subscriber(self.broker, password="wrong")

    def test_tls_verifies_as_the_certificates_say(self) -> None:
        broker = self.broker
        user = ["-u", "host", "-P", broker.password("host")]
        client_cert = ["--cert", broker.client_cert, "--key", broker.client_key]
        cases = [
            ("the server's CA", broker.tls_port, ["--cafile", broker.ca_file], "127.0.0.1", True),
            ("the server's CA, by host name", broker.tls_port, ["--cafile", broker.ca_file],
             "localhost", True),
            ("a CA that signed nothing", broker.tls_port, ["--cafile", broker.other_ca_file],
             "127.0.0.1", False),
            ("a client certificate where one is required", broker.cert_port,
             ["--cafile", broker.ca_file, *client_cert], "127.0.0.1", True),
            ("no client certificate where one is required", broker.cert_port,
             ["--cafile", broker.ca_file], "127.0.0.1", False),
        ]
        for what, port, options, host, accepted in cases:
            with self.subTest(what):
                done = subprocess.run(
                    [MOSQUITTO_PUB, "-h", host, "-p", str(port), *user, *options,
                     "-t", f"{NAMESPACE}/STATE/tls-probe", "-m", "x", "-q", "1"],
                    capture_output=True, text=True, timeout=WAIT, check=False)
                self.assertEqual(done.returncode == 0, accepted, done.stderr)

    def test_a_tahu_payload_round_trips_through_broker_and_judge(self) -> None:
        payload: dict[str, Any] = {
            "timestamp": 1_700_000_000_123, "seq": 255,
            "metrics": [
                {"name": "bdSeq", "alias": 0, "timestamp": 1_700_000_000_100, "type": "Int64",
                 "value": (1 << 62) + 1},
                {"name": "Node Info/Coalesced", "alias": 3, "type": "UInt64",
                 "value": (1 << 64) - 1},
                {"name": "Properties/Product Id", "alias": 1061, "type": "UInt32",
                 "value": 0xFFFF_FFFE},
                {"name": "Ports/A0/Latch", "alias": 1054, "type": "UInt8", "value": 0xA5},
                {"name": "Lines/A0.0", "alias": 1000, "type": "Boolean", "value": True},
                {"name": "Tristate", "alias": 1060, "type": "Boolean", "value": None},
                {"name": "Properties/Name", "alias": 1062, "type": "String",
                 "value": "Rig \u00e9\u00ff"},
            ],
        }
        encoded = self.judge.encode(payload)
        topic = node_topic("Judged", "NBIRTH", "rig")
        file = os.path.join(self.directory, "payload.bin")
        with open(file, "wb") as out:
            out.write(encoded)
        with Subscriber(self.broker, topic=topic) as seen:
            subprocess.run([MOSQUITTO_PUB, "-p", str(self.broker.port), "-u", "node", "-P",
                            self.broker.password("node"), "-t", topic, "-f", file, "-q", "1"],
                           check=True, timeout=WAIT)
            _, received, _ = seen.wait_for_topic(topic)
        self.assertEqual(received, encoded)
        decoded = self.judge.decode(received)
        self.assertEqual((decoded["timestamp"], decoded["seq"]), (1_700_000_000_123, 255))
        self.assertEqual(
            [(m["name"], m["alias"], m["type"], m["value"]) for m in decoded["metrics"]],
            [(m["name"], m["alias"], m["type"], m["value"]) for m in payload["metrics"]])
        self.assertEqual(decoded["metrics"][0]["timestamp"], 1_700_000_000_100)

    def test_the_judge_refuses_what_is_not_a_payload(self) -> None:
        with self.assertRaisesRegex(AssertionError, "Tahu"):
            self.judge.decode(b"\x0a")


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
