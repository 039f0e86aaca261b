#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Hostile input on raw sockets, each case checked to close only its own connection or to
get its exception while another client (the observer) keeps being answered: bad protocol
ids, MBAP lengths 0, 1 and 255 up, byte counts that lie, quantities past the maxima and
PDUs of the wrong length; a request split into single bytes; requests back to back in one
segment; 1000 connections opened at once; a client stalled mid-frame and one that never
reads its replies.

The classes SlowClients measure how soon the observer is answered and run alone
(RUN_SERIAL); under the sanitizers they check only that it is answered.

Usage (CTest sets the environment; see gateway_testing.py):
    modbus_hostile_test.py [unittest arguments, e.g. a class name...]
"""

import os
import re
import socket
import sys
import threading
import time
from typing import Callable, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gateway_testing import (  # noqa: E402
    ENCAPSULATED_INTERFACE, GATEWAY_PATH_UNAVAILABLE, HR_COUNT, ILLEGAL_DATA_VALUE,
    ILLEGAL_FUNCTION, IR_CONNECTIONS_AT_LIMIT, IR_OPEN_CONNECTIONS, READ_COILS,
    READ_DEVICE_IDENTIFICATION, READ_DISCRETE_INPUTS, READ_HOLDING_REGISTERS, READ_INPUT_REGISTERS,
    TIMED, WAIT, WRITE_SINGLE_COIL, WRITE_SINGLE_REGISTER, Gateway, GatewayTestCase, RawClient,
    connect_many, exception_of, frame, is_open, main, measure, raise_open_file_limit, read_request,
    registers_of, report, wait_until, write_coils_request, write_registers_request,
    write_single_request)

# How soon the observer must be answered while another client misbehaves: a loopback round
# trip takes well under a millisecond; every answer but one within 100 ms, and that one
# within a second, leaves room for a loaded machine (one scheduling stall of the gateway or
# of this test) and still fails a gateway that waits for the misbehaving client (it would
# never answer) or serves it in long bursts (many slow answers).
PROMPT = 0.100
STALL = 1.0

# The observer's request: the watchdog's time, which no case changes and which takes no
# device call (the cases compare the board's call counts).
OBSERVED = read_request(READ_HOLDING_REGISTERS, 8, 1)


class Observed(GatewayTestCase):
    """A gateway and an observer: a client that must keep being answered."""

    gateway: Gateway
    observer: RawClient

    # Run in the gateway's process before it starts (a limit to raise, say).
    gateway_preexec: Optional[Callable[[], None]] = None

    def setUp(self):
        super().setUp()
        self.gateway = self.start(preexec_fn=type(self).gateway_preexec)
        self.observer = self.gateway.client()
        self.addCleanup(self.observer.close)
        self.observed = self.observer.checked(OBSERVED)

    def assertPrompt(self, latencies: list[float]) -> None:
        if TIMED:
            ordered = sorted(latencies)
            self.assertLess(ordered[-2], PROMPT, f"answers in {ordered[-5:]} s")
            self.assertLess(ordered[-1], STALL, f"answers in {ordered[-5:]} s")

    def observe(self) -> float:
        """One request of the observer; returns the seconds its answer took."""
        reply, seconds = measure(lambda: self.observer.ask(OBSERVED))
        self.assertEqual(reply, self.observed, "the observer's answer")
        return seconds


def _with_length(pdu: bytes, length: int, unit: int = 1) -> bytes:
    return frame(pdu, unit, length=length)


_GOOD = read_request(READ_HOLDING_REGISTERS, 0, 1)
_GOOD_REPLY = bytes([READ_HOLDING_REGISTERS, 2, 0, 0])  # the direction mask: all inputs

# (what, bytes sent, ("closed", the reason logged) or ("exception", its code))
HOSTILE_CASES: list[tuple[str, bytes, tuple[str, object]]] = [
    ("protocol id 7", frame(_GOOD, protocol=7), ("closed", "bad frame (protocol id 7)")),
    ("protocol id 1", frame(_GOOD, protocol=1), ("closed", "bad frame (protocol id 1)")),
    ("protocol id 65535", frame(_GOOD, protocol=0xFFFF),
     ("closed", "bad frame (protocol id 65535)")),
    ("MBAP length 0", _with_length(bytes([3]), 0), ("closed", "bad frame (length 0)")),
    ("MBAP length 1", _with_length(b"", 1), ("closed", "bad frame (length 1)")),
    ("MBAP length 255", _with_length(_GOOD, 255), ("closed", "bad frame (length 255)")),
    ("MBAP length 300", _with_length(_GOOD, 300), ("closed", "bad frame (length 300)")),
    ("MBAP length 65535", _with_length(_GOOD, 65535), ("closed", "bad frame (length 65535)")),
    ("a good request, then protocol id 2", frame(_GOOD, transaction=5) + frame(_GOOD, protocol=2),
     ("closed", "bad frame (protocol id 2)")),

    ("FC15: byte count 2 for 8 coils", frame(write_coils_request(0, [True] * 16, count=8)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC15: byte count 255, one byte",
     frame(write_coils_request(0, [True] * 8, byte_count=255)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC15: byte count 0 for 8 coils", frame(write_coils_request(0, [], count=8, byte_count=0)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC16: byte count 200, four bytes",
     frame(write_registers_request(0, [1, 2], byte_count=200)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC16: byte count 0 for 2 registers", frame(write_registers_request(0, [], count=2)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC16: byte count 3", frame(write_registers_request(0, [1], byte_count=3) + b"\0"),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC1: 65535 coils", frame(read_request(READ_COILS, 0, 0xFFFF)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC2: 2001 inputs", frame(read_request(READ_DISCRETE_INPUTS, 0, 2001)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC3: 65535 registers", frame(read_request(READ_HOLDING_REGISTERS, 0, 0xFFFF)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC4: 126 registers", frame(read_request(READ_INPUT_REGISTERS, 0, 126)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC15: 65535 coils", frame(write_coils_request(0, [True] * 8, count=0xFFFF)),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC16: 65535 registers", frame(write_registers_request(0, [1, 2], count=0xFFFF)),
     ("exception", ILLEGAL_DATA_VALUE)),
    # A PDU longer or shorter than its function implies: the structure is wrong, which is
    # what the protocol's exception 3 means.
    ("FC3 without its address (MBAP length 2)", frame(bytes([READ_HOLDING_REGISTERS])),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC1 with a byte too many", frame(read_request(READ_COILS, 0, 8) + b"\0"),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC5 cut short", frame(write_single_request(WRITE_SINGLE_COIL, 0, 0xFF00)[:-1]),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC6 a byte too many", frame(write_single_request(WRITE_SINGLE_REGISTER, 0, 1) + b"\0"),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("FC43 without its read code", frame(bytes([ENCAPSULATED_INTERFACE,
                                                READ_DEVICE_IDENTIFICATION])),
     ("exception", ILLEGAL_DATA_VALUE)),
    ("an unknown function, no data (MBAP length 2)", frame(bytes([0x41])),
     ("exception", ILLEGAL_FUNCTION)),
    ("a unit that names no board", frame(_GOOD, unit=77), ("exception", GATEWAY_PATH_UNAVAILABLE)),
]


class HostileFrames(Observed):
    def test_each_case_closes_only_its_connection_or_gets_its_exception(self):
        for what, data, (outcome, detail) in HOSTILE_CASES:
            with self.subTest(what):
                before = self.slot()
                with self.gateway.client() as hostile:
                    name = hostile.name
                    hostile.send(data)
                    if outcome == "closed":
                        if data.startswith(frame(_GOOD, transaction=5)):
                            transaction, _, reply = hostile.reply()
                            self.assertEqual((transaction, reply), (5, _GOOD_REPLY),
                                             "the good one answered")
                        self.assertTrue(hostile.closed_by_gateway(), "closed")
                        self.gateway.wait_for_log(re.escape(f"marrowgate-modbus: {name} "
                                                            f"closed: {detail}") + "$")
                    else:
                        _, _, reply = hostile.reply()
                        self.assertCodes(exception_of(data[7:], reply), int(str(detail)), what)
                        # Its connection goes on.
                        self.assertEqual(hostile.checked(_GOOD), _GOOD_REPLY)
                    seconds = self.observe()
                    report(f"{what}: {outcome} {detail}; observer answered in "
                           f"{seconds * 1000:.2f} ms")
                after = self.slot()
                self.assertEqual(after, before, "nothing changed on the board")
        self.assertTrue(is_open(self.observer.socket))
        self.assertEqual(self.observer.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1),
                         [1], "every hostile connection gone, the observer's kept")

    def test_a_request_split_into_single_bytes(self):
        requests = [
            (1, write_registers_request(0, [0x3F, 0, 1, 2, 3, 4, 5, 6])),
            (2, write_coils_request(40, [True] * 8)),
            (3, read_request(READ_HOLDING_REGISTERS, 0, HR_COUNT)),
        ]
        stream = b"".join(frame(pdu, transaction=transaction) for transaction, pdu in requests)
        slowest = 0.0
        with self.gateway.client() as split:
            for position in range(len(stream)):
                split.send(stream[position:position + 1])
                if position % 4 == 0:
                    slowest = max(slowest, self.observe())
                else:
                    time.sleep(0.001)
            for transaction, pdu in requests:
                answered, unit, reply = split.reply()
                self.assertEqual((answered, unit, reply[0]), (transaction, 1, pdu[0]))
            self.assertEqual(registers_of(reply), [0x3F, 0, 1, 2, 3, 4, 5, 0xFF, 0])
        board = self.slot()
        self.assertEqual(board["latches"], [1, 2, 3, 4, 5, 0xFF])
        self.assertEqual(board["directions"], ["out"] * 6)
        report(f"{len(stream)} bytes one at a time: answered; observer answered in at most "
               f"{slowest * 1000:.2f} ms")

    def test_requests_back_to_back_in_one_segment_are_answered_in_order(self):
        # Write port A0's register, read it back, over and over, with requests that get
        # exceptions in between: each read shows the write just before it only if the
        # requests are handled one after another, in order.
        expected: list[tuple[bytes, bytes, int]] = []  # (request PDU, reply PDU, unit)
        for value in range(20):
            write = write_single_request(WRITE_SINGLE_REGISTER, 2, value)
            expected.append((write, write, 1))
            read = read_request(READ_HOLDING_REGISTERS, 2, 1)
            expected.append((read, bytes([READ_HOLDING_REGISTERS, 2, 0, value]), 255))
            if value % 5 == 0:
                expected.append((bytes([7]), bytes([0x87, ILLEGAL_FUNCTION]), 1))
                expected.append((read, bytes([0x83, GATEWAY_PATH_UNAVAILABLE]), 42))
        segment = b"".join(frame(pdu, unit, transaction=number + 1)
                           for number, (pdu, _, unit) in enumerate(expected))
        self.assertGreater(len(segment), 2 * 260, "more than the gateway's buffer holds")
        with self.gateway.client() as client:
            client.send(segment)
            for number, (_, reply, unit) in enumerate(expected):
                self.assertEqual(client.reply(), (number + 1, unit, reply), f"reply {number + 1}")
            self.assertEqual(client.registers(READ_HOLDING_REGISTERS, 2, 1), [19])
        self.assertEqual(self.slot()["latches"][0], 19)
        report(f"{len(expected)} requests in one segment of {len(segment)} bytes: all answered "
               "in order")


def _room_for_many_files() -> None:
    raise_open_file_limit(4096)


class ManyConnections(Observed):
    # The gateway with room for them too (it keeps 32 open at most, but may accept faster
    # than it closes).
    gateway_preexec = staticmethod(_room_for_many_files)

    def test_1000_connections_opened_at_once(self):
        wanted = 1000
        if raise_open_file_limit(wanted + 200) < wanted + 100:
            self.skipTest("cannot open 1100 files here")
        # The observer keeps asking meanwhile, which keeps it busy: never the one closed.
        # It also reads the counters: (open connections, closed or refused at the limit).
        latencies: list[float] = []
        counters: list[tuple[int, int]] = []
        failure: list[BaseException] = []
        stop = threading.Event()

        def keep_observing() -> None:
            try:
                while not stop.is_set():
                    latencies.append(self.observe())
                    open_now, at_limit = self.observer.registers(READ_INPUT_REGISTERS,
                                                                 IR_OPEN_CONNECTIONS, 2)
                    counters.append((open_now, at_limit))
                    time.sleep(0.05)
            except BaseException as error:  # reported by the main thread
                failure.append(error)

        observer = threading.Thread(target=keep_observing)
        observer.start()
        try:
            connections = connect_many(self.gateway.address, wanted)
            for connection in connections:
                self.addCleanup(connection.close)
            self.assertEqual(len(connections), wanted, "every connection established")

            def settled() -> Optional[tuple[int, int, int]]:
                if failure:
                    raise failure[0]
                if not counters:
                    return None
                open_now, at_limit = counters[-1]
                closed = sum(1 for c in connections if not is_open(c))
                # Open: the observer and the connections not closed yet.
                return ((open_now, at_limit, closed)
                        if open_now == 1 + wanted - closed and closed == at_limit else None)

            open_now, at_limit, closed = wait_until(settled, "the connections to settle",
                                                    timeout=WAIT * 3, interval=0.1)
        finally:
            stop.set()
            observer.join(WAIT)
        if failure:
            raise failure[0]
        self.assertEqual(open_now, 32, "the default client limit")
        self.assertEqual(closed, wanted - 31)
        self.assertEqual(at_limit, closed)
        wait_until(lambda: self.gateway.count_in_log(r"closed: client limit, idle longest$")
                   == closed, f"{closed} lines of connections closed at the limit")
        self.assertTrue(is_open(self.observer.socket))
        with self.gateway.client() as fresh:
            fresh.checked(OBSERVED)
        report(f"{wanted} connections at once: {closed} closed at the limit, {open_now} open; "
               f"observer answered {len(latencies)} times, at most in "
               f"{max(latencies) * 1000:.2f} ms")


def _resident_kilobytes(pid: int) -> int:
    with open(f"/proc/{pid}/status") as status:
        match = re.search(r"^VmRSS:\s+(\d+) kB$", status.read(), re.MULTILINE)
    assert match is not None
    return int(match.group(1))


class SlowClients(Observed):
    def test_clients_stalled_mid_frame_delay_no_one(self):
        configuration = frame(write_registers_request(0, [0x3F, 0, 9, 8, 7, 6, 5, 4]),
                              transaction=11)
        cuts = [("half a header", 3), ("a header without its PDU", 7),
                ("a PDU cut short", len(configuration) - 2)]
        stalled = []
        for what, cut in cuts:
            client = self.gateway.client()
            self.addCleanup(client.close)
            client.send(configuration[:cut])
            stalled.append((what, cut, client))
        latencies = [self.observe() for _ in range(50)]
        self.assertPrompt(latencies)
        report(f"three clients stalled mid-frame: observer answered 50 times, at most in "
               f"{max(latencies) * 1000:.2f} ms")
        for what, cut, client in stalled:
            with self.subTest(what):
                # The rest of the frame later: answered as if nothing happened.
                client.send(configuration[cut:])
                self.assertEqual(client.reply(), (11, 1, configuration[7:12]))
        self.assertEqual(self.slot()["latches"], [9, 8, 7, 6, 5, 4])

    def test_a_client_that_never_reads_delays_no_one(self):
        # Each request asks for the largest reply there is (125 registers, 259 bytes), so
        # a gateway that read on and queued its replies would grow by megabytes.
        request = frame(read_request(READ_INPUT_REGISTERS, 0, 125))
        batch = request * 100
        resident_before = _resident_kilobytes(self.gateway.pid)
        silent = socket.create_connection(self.gateway.address, timeout=WAIT)
        self.addCleanup(silent.close)
        silent.setblocking(False)
        sent = 0
        latencies: list[float] = []
        blocked_since: Optional[float] = None
        deadline = time.monotonic() + 5.0
        while time.monotonic() < deadline and sent < 20_000_000:
            try:
                sent += silent.send(batch)
                blocked_since = None
            except BlockingIOError:
                now = time.monotonic()
                blocked_since = blocked_since or now
                if now - blocked_since > 0.5:
                    break  # the gateway has stopped reading it: its buffers are full
                time.sleep(0.01)
            if len(latencies) < sent // 200_000:
                latencies.append(self.observe())
        latencies.append(self.observe())
        self.assertIsNotNone(blocked_since, f"sent {sent} bytes and the gateway read them all")
        growth = _resident_kilobytes(self.gateway.pid) - resident_before
        self.assertLess(growth, 16 * 1024, f"the gateway grew by {growth} kB")
        self.assertPrompt(latencies)
        report(f"a client that never reads sent {sent} bytes ({sent // len(request)} requests) "
               f"before its sends blocked; the gateway grew by {growth} kB; observer answered "
               f"{len(latencies)} times, at most in {max(latencies) * 1000:.2f} ms, median "
               f"{sorted(latencies)[len(latencies) // 2] * 1000:.2f} ms")
        name = f"{silent.getsockname()[0]}:{silent.getsockname()[1]}"
        silent.close()
        self.gateway.wait_for_log(re.escape(f"marrowgate-modbus: {name} closed: "))
        self.observe()
        with self.gateway.client() as fresh:
            self.assertEqual(fresh.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1), [2])
            self.assertEqual(fresh.registers(READ_INPUT_REGISTERS, IR_CONNECTIONS_AT_LIMIT, 1),
                             [0])


if __name__ == "__main__":
    main()
