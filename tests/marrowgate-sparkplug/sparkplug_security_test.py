# SPDX-License-Identifier: MIT
"""marrowgate-sparkplug and the broker's security: TLS with the server's certificate and
host name verified, a client certificate, passwords. What the broker refuses, the node
says plainly on its standard error, and it publishes nothing; secret files that others
can read are refused before anything starts."""

from __future__ import annotations

import os
import re
import unittest
from typing import Any

from broker_testing import (OTHER_NAME_ADDRESS, WAIT, NodeTestCase, kill_children_on_sigterm,
                            metric_value)


class Security(NodeTestCase):
    tls = True

    def secret(self, name: str, text: str, mode: int = 0o600) -> str:
        path = os.path.join(self.directory, name)
        descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(descriptor, "w") as file:
            file.write(text)
        os.chmod(path, mode)
        return path

    def test_tls_connects_when_the_server_verifies(self) -> None:
        broker = self.broker
        cases: list[tuple[str, dict[str, Any], list[str]]] = [
            ("by address", {"tls": True}, []),
            ("by host name", {"url": f"mqtts://localhost:{broker.tls_port}",
                              "tls": True}, []),
            ("with a client certificate", {"url": f"mqtts://127.0.0.1:{broker.cert_port}",
                                           "tls": True},
             ["--cert", broker.client_cert, "--key", broker.client_key]),
        ]
        for number, (what, options, args) in enumerate(cases):
            with self.subTest(what):
                node = self.start_node(node=f"tls{number}", args=args, **options)
                births = self.wait_births(node)
                self.assertEqual(metric_value(births.node, "bdSeq"), 0)
                node.stop()

    def test_what_the_broker_refuses_is_said_and_nothing_is_published(self) -> None:
        broker = self.broker
        wrong = self.secret("wrong.password", "not-the-password\n")
        refused = r"(?i)not authori[sz]ed|bad user ?name or password"
        cases: list[tuple[str, dict[str, Any], list[str], str]] = [
            ("a wrong password", {"password_file": wrong}, [], refused),
            ("no password", {"password_file": ""}, [], refused),
            ("a server certificate that a CA that signed nothing cannot verify",
             {"tls": True, "ca": broker.other_ca_file}, [], r"(?i)certificate verify failed"),
            ("a server certificate for another host name",
             {"tls": True, "url": f"mqtts://{OTHER_NAME_ADDRESS}:{broker.other_name_port}"}, [],
             rf"(?i)(host ?name|address).*{re.escape(OTHER_NAME_ADDRESS)}"),
            ("no client certificate where the broker requires one",
             {"tls": True, "url": f"mqtts://127.0.0.1:{broker.cert_port}"}, [],
             r"(?i)certificate required|did not return a certificate|handshake failure"),
        ]
        for number, (what, options, args, message) in enumerate(cases):
            with self.subTest(what):
                mark = len(self.seen.messages)
                node = self.start_node(node=f"refused{number}", args=args, **options)
                node.wait_for_log(message)
                self.assertTrue(self.seen.none_within(node.topic("NBIRTH"), 0.5, mark))
                status = node.process.poll()
                if status is None:
                    node.stop()
                else:
                    self.assertNotEqual(status, 0, node.log())

    def test_secret_files_that_others_can_read_are_refused(self) -> None:
        password = self.secret("shared.password", self.broker.password("node") + "\n", 0o640)
        key = self.secret("shared.key", open(self.broker.client_key).read(), 0o644)
        cases: list[tuple[str, dict[str, Any], list[str], str]] = [
            ("a password file that its group can read", {"password_file": password}, [],
             password),
            ("a key file that others can read",
             {"tls": True, "url": f"mqtts://127.0.0.1:{self.broker.cert_port}"},
             ["--cert", self.broker.client_cert, "--key", key], key),
        ]
        for number, (what, options, args, named) in enumerate(cases):
            with self.subTest(what):
                node = self.start_node(node=f"shared{number}", args=args, **options)
                self.assertEqual(node.wait_exit(WAIT), 2, node.log())
                self.assertIn(named, node.log())
                self.assertNotIn(node.topic("NBIRTH"), self.seen.topics())


if __name__ == "__main__":
    kill_children_on_sigterm()
    unittest.main()
