#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""How the gateway serves, on a bench of its own: the allow lists (clients bound to
127.0.0.2 and 127.0.0.3), read-only mode, the log of connections, SIGTERM and SIGINT, the
command line (bad words, a port in use, SO_REUSEADDR) and IPv6.

Usage (CTest sets the environment; see gateway_testing.py):
    modbus_serving_test.py [unittest arguments...]
"""

import os
import re
import signal
import socket
import subprocess
import sys
from typing import Any

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gateway_testing import (  # noqa: E402
    COIL_ON, GATEWAY, HR_COUNT, ILLEGAL_FUNCTION, IR_CONNECTIONS_AT_LIMIT, IR_OPEN_CONNECTIONS,
    LINE_COUNT, READ_COILS, READ_DISCRETE_INPUTS, READ_HOLDING_REGISTERS, READ_INPUT_REGISTERS,
    WAIT, WRITE_SINGLE_COIL, WRITE_SINGLE_REGISTER, GatewayTestCase, RawClient,
    device_identification_request, main, pymodbus_checked, pymodbus_exception, read_request,
    wait_until, write_coils_request, write_registers_request, write_single_request)

# Every write function once, each of a value that the board would take.
WRITES = [
    ("FC5", write_single_request(WRITE_SINGLE_COIL, 3, COIL_ON)),
    ("FC6 port data", write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F)),
    ("FC6 watchdog (no device call)", write_single_request(WRITE_SINGLE_REGISTER, 8, 500)),
    ("FC15", write_coils_request(0, [False, True, False])),
    ("FC16", write_registers_request(0, [0x3F, 1, 1, 2, 3, 4, 5, 6])),
]
READS = [
    read_request(READ_COILS, 0, LINE_COUNT),
    read_request(READ_DISCRETE_INPUTS, 0, LINE_COUNT),
    read_request(READ_HOLDING_REGISTERS, 0, HR_COUNT),
    read_request(READ_INPUT_REGISTERS, 0, 19),
    device_identification_request(),
]


def board_without_clock(slot: dict[str, Any]) -> dict[str, Any]:
    return {key: value for key, value in slot.items() if key != "last_read"}


class AllowLists(GatewayTestCase):
    # (the gateway's options, {source address: what a client from there may do})
    CASES: list[tuple[list[str], dict[str, str]]] = [
        ([], {"127.0.0.1": "all", "127.0.0.2": "all"}),
        (["--allow", "127.0.0.1/32"], {"127.0.0.1": "all", "127.0.0.2": "refused"}),
        (["--allow", "127.0.0.0/31"], {"127.0.0.1": "all", "127.0.0.2": "refused"}),
        (["--allow", "127.0.0.0/30"], {"127.0.0.2": "all", "127.0.0.3": "all",
                                       "127.0.0.4": "refused"}),
        (["--allow", "127.0.0.3/32", "--allow", "127.0.0.2/32"],
         {"127.0.0.2": "all", "127.0.0.3": "all", "127.0.0.1": "refused"}),
        (["--allow", "127.0.0.1/32", "--allow-read", "127.0.0.2/32"],
         {"127.0.0.1": "all", "127.0.0.2": "read", "127.0.0.3": "refused"}),
        (["--allow-read", "127.0.0.0/8"], {"127.0.0.1": "read", "127.0.0.2": "read"}),
        (["--allow-read", "127.0.0.2/32", "--allow-read", "127.0.0.3/32"],
         {"127.0.0.3": "read", "127.0.0.1": "refused"}),
    ]

    def test_each_source_may_do_what_the_lists_say(self):
        for options, sources in self.CASES:
            gateway = self.start(*options)
            for source, allowed in sources.items():
                with self.subTest(options=options, source=source):
                    {"all": self.check_all, "read": self.check_read,
                     "refused": self.check_refused}[allowed](gateway, source)
            with gateway.client(next(s for s, a in sources.items() if a != "refused")) as raw:
                self.assertEqual(raw.registers(READ_INPUT_REGISTERS, IR_CONNECTIONS_AT_LIMIT, 1),
                                 [0], "an address refused is not the client limit")
            self.assertEqual(gateway.stop(), 0)

    def check_all(self, gateway, source):
        with gateway.client(source) as raw:
            for request in READS:
                self.assertIsNone(raw.exception(request))
            raw.checked(write_single_request(WRITE_SINGLE_REGISTER, 0, 0x01))
            self.assertEqual(self.slot()["directions"][0], "out")
            raw.checked(write_single_request(WRITE_SINGLE_REGISTER, 0, 0x00))
        client = gateway.pymodbus(source)
        try:
            pymodbus_checked(client.write_coil(1, True, slave=1))
        finally:
            client.close()

    def check_read(self, gateway, source):
        before = board_without_clock(self.slot())
        with gateway.client(source) as raw:
            for request in READS:
                self.assertIsNone(raw.exception(request))
            held = raw.registers(READ_HOLDING_REGISTERS, 0, HR_COUNT)
            for what, request in WRITES:
                with self.subTest(write=what):
                    self.assertCodes(raw.exception(request), ILLEGAL_FUNCTION, what)
            self.assertEqual(raw.registers(READ_HOLDING_REGISTERS, 0, HR_COUNT), held)
        client = gateway.pymodbus(source)
        try:
            self.assertEqual(pymodbus_exception(client.write_register(0, 0x3F, slave=1)),
                             ILLEGAL_FUNCTION)
            pymodbus_checked(client.read_coils(0, 8, slave=1))
        finally:
            client.close()
        after = board_without_clock(self.slot())
        self.assertEqual(after["counts"]["DIO_Configure"], before["counts"]["DIO_Configure"])
        self.assertEqual(after["counts"]["DIO_Write1"], before["counts"]["DIO_Write1"])
        self.assertEqual((after["directions"], after["latches"], after["tristate"]),
                         (before["directions"], before["latches"], before["tristate"]))

    def check_refused(self, gateway, source):
        before = board_without_clock(self.slot())
        with gateway.client(source) as raw:
            # Sent at once: the connection is closed unread, the write never happens.
            try:
                raw.send(write_single_request(WRITE_SINGLE_REGISTER, 0, 0x3F))
            except OSError:
                pass  # closed before the request went out: as good
            self.assertTrue(raw.closed_by_gateway(), "closed at once, unanswered")
            gateway.wait_for_log(re.escape(f"marrowgate-modbus: {raw.name} refused: "
                                           "not in the allow lists") + "$")
        client = gateway.pymodbus(source)
        try:
            reply = client.read_coils(0, 8, slave=1)
            self.assertTrue(reply.isError())
            self.assertIsNone(getattr(reply, "exception_code", None), "no Modbus answer")
        except ConnectionError:
            pass  # pymodbus reports a closed connection either way
        except Exception as error:  # pymodbus's ConnectionException
            self.assertIn("Connection", type(error).__name__)
        finally:
            client.close()
        after = board_without_clock(self.slot())
        self.assertEqual((after["directions"], after["counts"]["DIO_Configure"]),
                         (before["directions"], before["counts"]["DIO_Configure"]))


class ReadOnly(GatewayTestCase):
    def test_every_write_gets_illegal_function_and_makes_no_call(self):
        gateway = self.start("--read-only")
        before = board_without_clock(self.slot())
        with gateway.client() as raw:
            for request in READS:
                self.assertIsNone(raw.exception(request))
            held = raw.registers(READ_HOLDING_REGISTERS, 0, HR_COUNT)
            for what, request in WRITES:
                with self.subTest(what):
                    self.assertCodes(raw.exception(request), ILLEGAL_FUNCTION, what)
                    self.assertCodes(raw.exception(request, unit=255), ILLEGAL_FUNCTION, what)
            self.assertEqual(raw.registers(READ_HOLDING_REGISTERS, 0, HR_COUNT), held)
        status, out, err = gateway.mbpoll(1, "0", 4, values=[1])
        self.assertNotEqual(status, 0)
        self.assertIn("illegal function", (out + err).lower())
        after = board_without_clock(self.slot())
        for call in ("DIO_Configure", "DIO_Write1"):
            self.assertEqual(after["counts"][call], before["counts"][call], call)
        self.assertEqual((after["directions"], after["latches"], after["tristate"]),
                         (before["directions"], before["latches"], before["tristate"]))


class Connections(GatewayTestCase):
    def test_each_connection_is_logged_and_counted(self):
        gateway = self.start()
        first = gateway.client()
        self.addCleanup(first.close)
        gateway.wait_for_log(re.escape(f"marrowgate-modbus: {first.name} connected") + "$")
        self.assertEqual(first.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1), [1])
        with gateway.client() as second:
            self.assertEqual(second.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1), [2])
            name = second.name
        gateway.wait_for_log(re.escape(f"marrowgate-modbus: {name} closed: by the client") + "$")
        wait_until(lambda: first.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1) == [1],
                   "one connection open")
        # Open connections are the gateway's, not a unit's: every unit reports them.
        self.assertEqual(first.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1, unit=255),
                         [1])

    def test_the_bench_option_wins_over_the_environment(self):
        other = os.path.join(self.directory, "other-bench")
        env = dict(os.environ, OLVANE_BENCH=other)
        self.bench.plug(5, product_id=0x5555, name="only on this bench")
        gateway = self.start(env=env)
        with gateway.client() as raw:
            self.assertEqual(raw.registers(READ_INPUT_REGISTERS, 16, 2, unit=6), [0, 0x5555])
        self.assertFalse(os.path.exists(other), "the environment's bench was never opened")


class Stopping(GatewayTestCase):
    def test_sigterm_and_sigint_close_every_socket_and_exit_0(self):
        for signal_number, name in ((signal.SIGTERM, "SIGTERM"), (signal.SIGINT, "SIGINT")):
            with self.subTest(name):
                gateway = self.start()
                idle = gateway.client()
                self.addCleanup(idle.close)
                busy = gateway.client()
                self.addCleanup(busy.close)
                busy.checked(read_request(READ_COILS, 0, 8))
                busy.send(bytes(5))  # half a header: the gateway is mid-frame with it
                gateway.wait_for_log(re.escape(f"{busy.name} connected"))
                self.assertEqual(gateway.stop(signal_number), 0, gateway.log())
                lines = gateway.log().splitlines()
                stopping = f"marrowgate-modbus: stopping on {name}"
                self.assertIn(stopping, lines)
                # After it, at most the closing of the connections.
                for line in lines[lines.index(stopping) + 1:]:
                    self.assertRegex(line, r"^marrowgate-modbus: \S+ closed: ")
                self.assertTrue(idle.closed_by_gateway(timeout=1))
                self.assertTrue(busy.closed_by_gateway(timeout=1))
                with self.assertRaises(ConnectionRefusedError):
                    RawClient(gateway.address).close()

    def test_a_port_is_bound_again_at_once_after_a_stop(self):
        gateway = self.start()
        port = gateway.port
        with gateway.client() as raw:
            raw.checked(read_request(READ_COILS, 0, 8))
            self.assertEqual(gateway.stop(), 0)
        # The gateway closed its side first, so its address is in TIME_WAIT: SO_REUSEADDR
        # lets the next gateway listen there.
        again = self.start(listen=f"127.0.0.1:{port}")
        self.assertEqual(again.port, port)
        with again.client() as raw:
            raw.checked(read_request(READ_COILS, 0, 8))


class CommandLine(GatewayTestCase):
    def run_gateway(self, *arguments: str) -> tuple[int, str, str]:
        env = dict(os.environ, OLVANE_BENCH=self.bench.path)
        try:
            done = subprocess.run([GATEWAY, *arguments], capture_output=True, text=True,
                                  env=env, timeout=WAIT, check=False)
        except subprocess.TimeoutExpired:
            self.fail(f"{arguments}: still running after {WAIT} s (taken as good?)")
        return done.returncode, done.stdout, done.stderr

    def test_a_bad_command_line_exits_2_with_one_line_naming_the_word(self):
        listen = ["--listen", "127.0.0.1:0"]
        cases = [
            # (arguments, the word the message names)
            (["--listen", "127.0.0.1"], "127.0.0.1"),
            (["--listen", "127.0.0.1:70000"], "127.0.0.1:70000"),
            (["--listen", "127.0.0.1:port"], "127.0.0.1:port"),
            (["--listen", "300.0.0.1:0"], "300.0.0.1:0"),
            (["--listen", "::1:0"], "::1:0"),
            (["--listen", "local_host:0"], "local_host:0"),
            (["--listen", "-localhost:0"], "-localhost:0"),
            (["--listen", "localhost"], "localhost"),
            (["--listen", "localhost:port"], "localhost:port"),
            ([*listen, "--allow", "127.0.0.1/33"], "127.0.0.1/33"),
            ([*listen, "--allow", "banana"], "banana"),
            ([*listen, "--allow-read", "127.0.0.0/x"], "127.0.0.0/x"),
            ([*listen, "--max-clients", "many"], "many"),
            ([*listen, "--max-clients", "-1"], "-1"),
            ([*listen, "--idle-timeout", "soon"], "soon"),
            ([*listen, "--idle-timeout", "-5"], "-5"),
            ([*listen, "--frobnicate"], "--frobnicate"),
            ([*listen, "stray"], "stray"),
            ([*listen, "--read-only=yes"], "read-only"),
            (["--listen"], "--listen"),
        ]
        for arguments, word in cases:
            with self.subTest(arguments=arguments):
                status, out, err = self.run_gateway(*arguments)
                self.assertEqual((status, out), (2, ""), err)
                self.assertEqual(err.count("\n"), 1, f"one line: {err!r}")
                self.assertTrue(err.endswith("\n"), err)
                self.assertIn(word, err)

    def test_help_lists_every_option(self):
        status, out, err = self.run_gateway("--help")
        self.assertEqual((status, err), (0, ""))
        for option in ("--listen", "--allow", "--allow-read", "--read-only", "--max-clients",
                       "--idle-timeout", "--bench", "--help"):
            self.assertRegex(out, re.escape(option) + r"(?![\w-])", option)

    def test_a_host_name_is_resolved_once_and_its_first_address_bound(self):
        first = socket.getaddrinfo("localhost", None, type=socket.SOCK_STREAM)[0][4][0]
        gateway = self.start(listen="localhost:0")
        self.assertEqual(gateway.host, first)
        shown = f"[{first}]" if ":" in first else first
        self.assertRegex(gateway.log(),
                         rf"(?m)^marrowgate-modbus: listening on {re.escape(shown)}:\d+$")
        client = gateway.pymodbus()
        try:
            self.assertFalse(client.read_input_registers(0, 6, slave=1).isError())
        finally:
            client.close()

    def test_a_port_in_use_exits_1_naming_it(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        port = taken.getsockname()[1]
        status, out, err = self.run_gateway("--listen", f"127.0.0.1:{port}")
        self.assertEqual((status, out), (1, ""), err)
        self.assertIn(f"127.0.0.1:{port}", err)
        self.assertEqual(err.count("\n"), 1, err)


class Ipv6(GatewayTestCase):
    def setUp(self):
        super().setUp()
        try:
            with socket.socket(socket.AF_INET6, socket.SOCK_STREAM) as probe:
                probe.bind(("::1", 0))
        except OSError as error:
            self.skipTest(f"no IPv6 loopback here: {error}")

    def test_listening_on_the_ipv6_loopback(self):
        gateway = self.start(listen="[::1]:0")
        self.assertEqual(gateway.host, "::1")
        self.assertRegex(gateway.log(), r"(?m)^marrowgate-modbus: listening on \[::1\]:\d+$")
        client = gateway.pymodbus()
        try:
            reply = pymodbus_checked(client.read_input_registers(16, 2, slave=1))
            self.assertEqual(reply.registers, [0, 0x8002])
            local = client.socket.getsockname()
        finally:
            client.close()
        gateway.wait_for_log(re.escape(f"marrowgate-modbus: [::1]:{local[1]} connected") + "$")
        gateway.wait_for_log(re.escape(f"marrowgate-modbus: [::1]:{local[1]} closed: "
                                       "by the client") + "$")
        with gateway.client() as raw:
            self.assertEqual(raw.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1), [1])
        self.assertEqual(gateway.stop(), 0)


if __name__ == "__main__":
    main()
