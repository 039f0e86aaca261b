#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""What the gateway does as time passes: the watchdog tripping, being counted and being
cleared, also for a gateway stopped past its deadline, and kept alive only by a client
that may write; the idle timeout; the client limit, whose busy rule is a matter of one
second, and where a client that may write takes a read-only client's place.

These run alone (RUN_SERIAL): a test that waits for a silence of 100 ms cannot share the two
cores with a build. Under the sanitizers (MARROWGATE_SANITIZE) they check what happens and
in what order, not how soon.

Usage (CTest sets the environment; see gateway_testing.py):
    modbus_timing_test.py [unittest arguments...]
"""

import os
import re
import select
import signal
import sys
import time
from typing import Callable

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gateway_testing import (  # noqa: E402
    FLAG_WATCHDOG_SAFE_STATE, HR_TRISTATE, HR_WATCHDOG_MS, ILLEGAL_FUNCTION,
    IR_CONNECTIONS_AT_LIMIT, IR_FLAGS, IR_OPEN_CONNECTIONS, IR_WATCHDOG_TRIPS, READ_COILS,
    READ_HOLDING_REGISTERS, READ_INPUT_REGISTERS, TIMED, WAIT, WRITE_SINGLE_REGISTER, Gateway,
    GatewayTestCase, RawClient, frame, is_open, main, read_request, registers_of, report,
    wait_until, write_registers_request, write_single_request)

WATCHDOG_LINE = re.compile(r"^marrowgate-modbus: watchdog: unit (\d+) \(device index (\d+)\) "
                           r"silent for (\d+) ms, outputs tristated$", re.MULTILINE)
# The tolerance on the watchdog's trip: the gateway wakes up to 150 ms late at most (its
# timers, the scheduler, and this test's 5 ms polling of the log), never early.
WATCHDOG_LATE = 0.150
# The tolerance on the idle timeout: closed no earlier than the timeout and no more than
# 500 ms after it.
IDLE_LATE = 0.5
# The allow lists of the cases with read-only clients: the controller may write, the
# readers only read.
CONTROLLER = "127.0.0.2"
READER = "127.0.0.3"
READ_ONLY_LISTS = ("--allow", CONTROLLER, "--allow-read", READER)


def process_state(pid: int) -> str:
    """The state letter of /proc/PID/stat: T once a SIGSTOP has taken effect."""
    with open(f"/proc/{pid}/stat") as stat:
        return stat.read().rsplit(")", 1)[1].split()[0]


def closed_at_the_limit(gateway: Gateway, client: RawClient, reason: str,
                        verb: str = "closed") -> None:
    """Waits for the gateway to close client at the client limit, logged with this verb
    (closed, or refused for a new connection) and reason."""
    if not client.closed_by_gateway():
        raise AssertionError(f"{client.name} still open:\n{gateway.log()}")
    gateway.wait_for_log(re.escape(f"marrowgate-modbus: {client.name} {verb}: client limit, "
                                   f"{reason}") + "$")


def reader_refused_at_the_limit(gateway: Gateway) -> None:
    """A new read-only client is refused: no connection may make room for it."""
    with gateway.client(READER) as refused:
        closed_at_the_limit(gateway, refused, "every connection busy or allowed to write",
                            verb="refused")


class Watchdog(GatewayTestCase):
    HELD = [0x09, 0, 0xA5, 0x01, 0x02, 0x3C, 0x04, 0x05]  # A0 and A1 drive

    def setUp(self):
        super().setUp()
        self.gateway = self.start()
        self.client = self.gateway.client()
        self.addCleanup(self.client.close)
        self.client.checked(write_registers_request(0, self.HELD))

    def flags(self, unit: int = 1) -> int:
        return self.client.registers(READ_INPUT_REGISTERS, IR_FLAGS, 1, unit)[0]

    def trips(self, unit: int = 1) -> int:
        return self.client.registers(READ_INPUT_REGISTERS, IR_WATCHDOG_TRIPS, 1, unit)[0]

    def arm(self, milliseconds: int) -> float:
        """Sets the watchdog; returns when the reply came."""
        self.client.checked(write_single_request(WRITE_SINGLE_REGISTER, HR_WATCHDOG_MS,
                                                 milliseconds))
        return time.monotonic()

    def wait_for_trip(self, count: int) -> float:
        """Waits for the count-th trip line of the log; returns when it was seen."""
        wait_until(lambda: len(WATCHDOG_LINE.findall(self.gateway.log())) >= count,
                   f"watchdog trip {count}")
        return time.monotonic()

    def test_the_trip_is_counted_held_once_and_cleared_by_a_tristate_write(self):
        configures = self.slot()["counts"]["DIO_Configure"]
        armed = self.arm(100)
        tripped = self.wait_for_trip(1)
        if TIMED:
            self.assertGreaterEqual(tripped - armed, 0.095, "not before 100 ms of silence")
            self.assertLessEqual(tripped - armed, 0.100 + WATCHDOG_LATE)
        report(f"watchdog of 100 ms: tripped {(tripped - armed) * 1000:.1f} ms after the "
               "last request's answer")
        unit, index, silent = self.gateway.wait_for_log(WATCHDOG_LINE).groups()
        self.assertEqual((unit, index), ("1", "0"))
        self.assertGreaterEqual(int(silent), 100)
        if TIMED:
            self.assertLessEqual(int(silent), 100 + WATCHDOG_LATE * 1000)
        # Silent three times as long again: the flag holds it, no second trip.
        time.sleep(0.3)
        board = self.slot()
        self.assertTrue(board["tristate"], "the safe state")
        self.assertEqual(board["directions"], ["out", "in", "in", "out", "in", "in"])
        self.assertEqual(board["latches"], self.HELD[2:], "the held data, kept")
        self.assertEqual(board["levels"], [0xFF] * 6, "nothing driven")
        self.assertEqual(board["counts"]["DIO_Configure"], configures + 1, "one call, once")
        for unit in (1, 0, 255):
            with self.subTest(unit=unit):
                self.assertEqual(self.flags(unit) & FLAG_WATCHDOG_SAFE_STATE,
                                 FLAG_WATCHDOG_SAFE_STATE)
                self.assertEqual(self.trips(unit), 1)
                self.assertEqual(self.client.registers(READ_HOLDING_REGISTERS, 0, 9, unit),
                                 [0x09, 1, *self.HELD[2:], 100])
        time.sleep(0.25)  # requests do not re-arm a tripped watchdog
        self.assertEqual(self.trips(), 1)
        self.assertEqual(len(WATCHDOG_LINE.findall(self.gateway.log())), 1)

        # Tristate off clears the flag and drives the outputs again (the same request sets
        # the watchdog to 500 ms, time enough to look at the board); still set, it trips
        # again after the next silence.
        self.client.checked(write_registers_request(HR_TRISTATE, [0, *self.HELD[2:], 500]))
        cleared = time.monotonic()
        self.assertEqual(self.flags() & FLAG_WATCHDOG_SAFE_STATE, 0)
        board = self.slot()
        self.assertFalse(board["tristate"])
        self.assertEqual(board["levels"], [0xA5, 0xFF, 0xFF, 0x3C, 0xFF, 0xFF])
        self.assertLess(time.monotonic() - cleared, 0.5, "looked before the next trip")
        self.wait_for_trip(2)
        self.assertEqual(self.trips(), 2)
        self.assertTrue(self.slot()["tristate"])

        # Tristate on also clears the flag, keeping the outputs off; the same request
        # turns the watchdog off, so no third trip comes.
        self.client.checked(write_registers_request(HR_TRISTATE, [1, *self.HELD[2:], 0]))
        self.assertEqual(self.flags() & FLAG_WATCHDOG_SAFE_STATE, 0)
        self.assertTrue(self.slot()["tristate"])
        time.sleep(0.3)
        self.assertEqual((self.trips(), self.flags()), (2, 0))
        self.assertEqual(len(WATCHDOG_LINE.findall(self.gateway.log())), 2)

    def test_any_request_for_the_board_keeps_it_alive_and_only_those(self):
        self.bench.plug(1, name="another board")
        period = 0.03
        timeout_ms = 400
        cases = [
            # (what is sent every 30 ms, through which unit, whether board 0 trips)
            ("a read of a counter (no device call)", read_request(READ_INPUT_REGISTERS,
                                                                   IR_OPEN_CONNECTIONS, 1),
             1, False),
            ("a read of coils", read_request(READ_COILS, 0, 8), 1, False),
            ("a refused request", bytes([7]), 1, False),
            ("a read through unit 255", read_request(READ_HOLDING_REGISTERS, 0, 1), 255, False),
            ("a read of another board", read_request(READ_INPUT_REGISTERS, 0, 6), 2, True),
        ]
        # A request every 30 ms for twice the watchdog's time of 400 ms: a stall of this test
        # or of the gateway up to 370 ms is tolerated, enough for a sanitized gateway too.
        trips = 0
        for what, request, unit, trips_now in cases:
            with self.subTest(what):
                self.arm(timeout_ms)
                deadline = time.monotonic() + 2 * timeout_ms / 1000
                while time.monotonic() < deadline:
                    reply = self.client.ask(request, unit)
                    if request[0] == 7:
                        self.assertEqual(reply, bytes([0x87, ILLEGAL_FUNCTION]))
                    time.sleep(period)
                trips += trips_now
                # Through the gateway, not olvanectl: a sanitized olvanectl may take longer
                # to start than the watchdog's time, and this case's watchdog is still set.
                self.assertEqual(self.trips(), trips)
                self.assertEqual(self.flags() & FLAG_WATCHDOG_SAFE_STATE,
                                 FLAG_WATCHDOG_SAFE_STATE if trips_now else 0)
                # The watchdog off and the flag cleared for the next case.
                self.client.checked(write_registers_request(HR_TRISTATE,
                                                            [0, *self.HELD[2:], 0]))

    def test_a_gateway_stopped_past_the_deadline_trips_before_it_answers(self):
        # A second client, accepted before the stop, sends one read while the gateway is
        # stopped: the read reached its socket in time, but the gateway reads it 1.5 s
        # after a deadline of 200 ms, and must answer it from the safe state.
        late = self.gateway.client()
        self.addCleanup(late.close)
        late.checked(read_request(READ_HOLDING_REGISTERS, HR_WATCHDOG_MS, 1))
        self.arm(200)
        os.kill(self.gateway.pid, signal.SIGSTOP)
        try:
            wait_until(lambda: process_state(self.gateway.pid) == "T", "the gateway to stop")
            self.assertEqual(WATCHDOG_LINE.findall(self.gateway.log()), [],
                             "tripped before the stop: this machine is too slow to show it")
            transaction = late.next_transaction()
            late.send(frame(read_request(READ_INPUT_REGISTERS, IR_FLAGS, 4), 1, transaction))
            time.sleep(1.5)
        finally:
            os.kill(self.gateway.pid, signal.SIGCONT)
        answered, unit, reply = late.reply()
        self.assertEqual((answered, unit), (transaction, 1))
        flags, _, _, trips = registers_of(reply)
        self.assertEqual((flags & FLAG_WATCHDOG_SAFE_STATE, trips), (FLAG_WATCHDOG_SAFE_STATE, 1),
                         "the answer shows the trip")
        board = self.slot()
        self.assertTrue(board["tristate"], "the safe state")
        self.assertEqual(board["levels"], [0xFF] * 6, "nothing driven")
        self.assertEqual(len(WATCHDOG_LINE.findall(self.gateway.log())), 1)


class ReadOnlyClients(GatewayTestCase):
    """A controller that may write, and readers that may not (READ_ONLY_LISTS)."""

    PERIOD = 1 / 3  # each reader's requests, three a second
    HELD = [0x01, 0, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]  # A0 drives 0x5A

    def setUp(self):
        super().setUp()
        self.last_read: dict[str, float] = {}

    def read(self, reader: RawClient) -> None:
        reader.registers(READ_INPUT_REGISTERS, IR_FLAGS, 1)
        self.last_read[reader.name] = time.monotonic()

    def keep_reading(self, readers: list[RawClient], seconds: float,
                     until: Callable[[], bool]) -> float:
        """Each reader reads input register 8 once per PERIOD, in turn, for seconds or until
        until() is true; returns when it stopped."""
        step = self.PERIOD / len(readers)
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and not until():
            reader = min(readers, key=lambda r: self.last_read.get(r.name, 0.0))
            self.read(reader)
            time.sleep(max(0.0, step - (time.monotonic() - self.last_read[reader.name])))
        return time.monotonic()

    def read_each(self, readers: list[RawClient]) -> RawClient:
        """Every reader reads once more, the one idle longest first, so that all are busy;
        returns the first, which is idle longest again."""
        ordered = sorted(readers, key=lambda r: self.last_read[r.name])
        for reader in ordered:
            self.read(reader)
        return ordered[0]

    def test_readers_at_the_limit_neither_keep_the_watchdog_alive_nor_lock_the_controller_out(self):
        gateway = self.start(*READ_ONLY_LISTS)  # the default limit of 32
        with gateway.client(CONTROLLER) as controller:
            controller.checked(write_registers_request(0, self.HELD))
            controller.checked(write_single_request(WRITE_SINGLE_REGISTER, HR_WATCHDOG_MS, 500))
            armed = time.monotonic()
        readers = [gateway.client(READER) for _ in range(32)]
        for reader in readers:
            self.addCleanup(reader.close)

        tripped = self.keep_reading(readers, 3.0,
                                    until=lambda: bool(WATCHDOG_LINE.search(gateway.log())))
        self.assertTrue(WATCHDOG_LINE.search(gateway.log()),
                        "32 readers kept the watchdog from tripping")
        report(f"watchdog of 500 ms with 32 readers: tripped {(tripped - armed) * 1000:.0f} ms "
               "after the controller's last request")
        if TIMED:
            self.assertLessEqual(tripped - armed, 0.500 + WATCHDOG_LATE)
        self.assertTrue(self.slot()["tristate"])

        # Every reader busy: the controller comes back, in place of the reader idle longest.
        idlest = self.read_each(readers)
        controller = gateway.client(CONTROLLER)
        self.addCleanup(controller.close)
        closed_at_the_limit(gateway, idlest, "room for a client that may write")
        readers.remove(idlest)
        self.assertEqual(controller.registers(READ_INPUT_REGISTERS, IR_FLAGS, 4),
                         [FLAG_WATCHDOG_SAFE_STATE, 32, 1, 1])
        self.assertTrue(all(is_open(reader.socket) for reader in readers))
        controller.checked(write_registers_request(HR_TRISTATE, [0, *self.HELD[2:], 0]))
        self.assertEqual(self.slot()["levels"][0], 0x5A, "driven again")

        # A reader is refused: the others are busy readers, or may write.
        self.read_each(readers)
        reader_refused_at_the_limit(gateway)
        self.assertEqual(controller.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 2),
                         [32, 2])


class IdleTimeout(GatewayTestCase):
    def test_a_connection_silent_for_the_timeout_is_closed_and_no_other(self):
        gateway = self.start("--idle-timeout", "1")
        started = time.monotonic()
        quiet = gateway.client()
        self.addCleanup(quiet.close)
        late = gateway.client()  # one request after 0.6 s, then silent
        self.addCleanup(late.close)
        chatty = gateway.client()  # a request every 0.2 s
        self.addCleanup(chatty.close)
        closed: dict[str, float] = {}
        late_sent = 0.0
        deadline = started + WAIT
        while len(closed) < 2 and time.monotonic() < deadline:
            now = time.monotonic()
            if not late_sent and now - started >= 0.6:
                late.checked(read_request(READ_COILS, 0, 1))
                late_sent = time.monotonic()
            chatty.checked(read_request(READ_COILS, 0, 1))
            waiting = [c.socket for c in (quiet, late) if c.name not in closed]
            for ready in select.select(waiting, [], [], 0.2)[0]:
                client = quiet if ready is quiet.socket else late
                self.assertTrue(client.closed_by_gateway(timeout=0))
                closed[client.name] = time.monotonic()
        self.assertEqual(set(closed), {quiet.name, late.name}, gateway.log())
        report(f"idle timeout of 1 s: closed {closed[quiet.name] - started:.3f} s after the "
               f"connection, {closed[late.name] - late_sent:.3f} s after the last request")
        if TIMED:
            self.assertGreaterEqual(closed[quiet.name] - started, 1.0)
            self.assertLessEqual(closed[quiet.name] - started, 1.0 + IDLE_LATE)
            self.assertGreaterEqual(closed[late.name] - late_sent, 1.0 - 0.01,
                                    "counted from its last request, not from its connection")
            self.assertLessEqual(closed[late.name] - late_sent, 1.0 + IDLE_LATE)
        for client in (quiet, late):
            gateway.wait_for_log(re.escape(f"marrowgate-modbus: {client.name} closed: idle for "
                                           "1 s") + "$")
        self.assertTrue(is_open(chatty.socket))
        self.assertEqual(chatty.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 1), [1])
        # Idle closes are not the client limit.
        self.assertEqual(chatty.registers(READ_INPUT_REGISTERS, IR_CONNECTIONS_AT_LIMIT, 1), [0])


class ClientLimit(GatewayTestCase):
    def counters(self, client: RawClient) -> list[int]:
        """Open connections, and connections closed or refused at the limit."""
        return client.registers(READ_INPUT_REGISTERS, IR_OPEN_CONNECTIONS, 2)

    def test_at_the_limit_the_connection_idle_longest_is_closed(self):
        gateway = self.start("--max-clients", "2")
        oldest = gateway.client()
        self.addCleanup(oldest.close)
        idlest = gateway.client()
        self.addCleanup(idlest.close)
        idlest.checked(read_request(READ_COILS, 0, 1))
        time.sleep(0.3)
        oldest.checked(read_request(READ_COILS, 0, 1))
        time.sleep(1.3)  # both idle for more than a second: neither is busy
        newest = gateway.client()
        self.addCleanup(newest.close)
        self.assertTrue(idlest.closed_by_gateway(), "the one idle longest, not the oldest")
        gateway.wait_for_log(re.escape(f"marrowgate-modbus: {idlest.name} closed: client limit, "
                                       "idle longest") + "$")
        self.assertEqual(self.counters(newest), [2, 1])
        self.assertEqual(self.counters(oldest), [2, 1])

        # Both silent for more than a second again; then the oldest asks: busy, it stays.
        time.sleep(1.2)
        oldest.checked(read_request(READ_COILS, 0, 1))
        another = gateway.client()
        self.addCleanup(another.close)
        self.assertTrue(newest.closed_by_gateway())
        self.assertEqual(self.counters(another), [2, 2])
        self.assertTrue(is_open(oldest.socket))

    def test_when_every_connection_is_busy_the_new_one_is_closed(self):
        gateway = self.start("--max-clients", "2")
        first = gateway.client()
        self.addCleanup(first.close)
        second = gateway.client()
        self.addCleanup(second.close)
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                first.checked(read_request(READ_COILS, 0, 1))
                second.checked(read_request(READ_COILS, 0, 1))
                with gateway.client() as refused:
                    self.assertTrue(refused.closed_by_gateway())
                    gateway.wait_for_log(re.escape(f"marrowgate-modbus: {refused.name} "
                                                   "refused: client limit, every connection "
                                                   "busy") + "$")
                self.assertEqual(self.counters(first), [2, attempt])
                self.assertEqual(self.counters(second), [2, attempt])

    def test_a_client_that_may_write_takes_a_readers_place_and_never_the_reverse(self):
        gateway = self.start("--max-clients", "2", *READ_ONLY_LISTS)
        reading = read_request(READ_COILS, 0, 1)
        first = gateway.client(READER)
        self.addCleanup(first.close)
        second = gateway.client(READER)
        self.addCleanup(second.close)
        first.checked(reading)
        second.checked(reading)
        # Both readers busy: the controller takes the place of the one idle longest.
        controller = gateway.client(CONTROLLER)
        self.addCleanup(controller.close)
        closed_at_the_limit(gateway, first, "room for a client that may write")
        controller.checked(reading)
        self.assertTrue(is_open(second.socket))

        # Neither busy, the controller idle longest: a reader takes the other reader's place.
        second.checked(reading)
        time.sleep(1.2)
        third = gateway.client(READER)
        self.addCleanup(third.close)
        closed_at_the_limit(gateway, second, "idle longest")
        self.assertTrue(is_open(controller.socket))

        # Another controller: the reader makes room, not the controller idle longer.
        other = gateway.client(CONTROLLER)
        self.addCleanup(other.close)
        closed_at_the_limit(gateway, third, "room for a client that may write")
        self.assertTrue(is_open(controller.socket))

        # Only clients that may write: a reader is refused, though one is idle for a second.
        reader_refused_at_the_limit(gateway)
        self.assertTrue(is_open(controller.socket))
        self.assertEqual(self.counters(other), [2, 4])


if __name__ == "__main__":
    main()
