#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A remote board whose server misbehaves (misbehaving_server.py): it never answers; it
answers with an exception; it answers with another request's transaction id, another
unit's or protocol's, an MBAP length that is not the reply's, or too late.

What the library must do: an exception 0x01 to 0x03 fails that call and keeps the
connection; silence and exceptions 0x04, 0x0A and 0x0B mean the server is lost, so the
calls after fail at once with no request until the next try at a connection; a reply that
does not answer its request fails the call and closes the connection, so that it is never
taken for the answer to a later request. Every call stays within its bound, and calls
succeed again within a second of the server answering.

These measure time, so they run alone (RUN_SERIAL); under the sanitizers they check only
what happens. The figures are printed for the performance notes.

Usage (CTest sets the environment; see fault_testing.py):
    server_faults_test.py [unittest arguments...]
"""

from __future__ import annotations

import math
import time

from fault_testing import (CALL_BOUND, NO_DEVICE, OK, SCHEDULING, SLOT, TIMED, TRY_PERIOD,
                           WAIT, Call, MisbehavingServer, RemoteCase, milliseconds, report,
                           run)
from gateway_testing import wait_until

GOOD_LEVELS = bytes([0x5A, 0xA5, 0x0F, 0xF0, 0x3C, 0xC3])
POISON_LEVELS = bytes([0xEE] * 6)  # only ever in a reply to another request
FAULT_SECONDS = 1.6
# Exceptions that fail the call alone, and those that mean the server is lost.
KEEPING_EXCEPTIONS = (0x01, 0x02, 0x03)
LOSING_EXCEPTIONS = (0x04, 0x0A, 0x0B)


class ServerFaults(RemoteCase):
    server: MisbehavingServer

    def setUp(self) -> None:
        super().setUp()
        self.serve_afresh()

    def serve_afresh(self) -> None:
        """A new server (so a new address: the library's connection to it is new too) in
        slot 0, answering, and one read that makes the connection."""
        self.server = MisbehavingServer()
        self.addCleanup(self.server.stop)
        self.plug_remote(self.server.port)
        self.assertEqual(self.library.read_all(SLOT), GOOD_LEVELS)

    def reads(self, seconds: float, until_success: bool = False
              ) -> tuple[list[Call], list[bytes]]:
        """DIO_ReadAll in a loop; returns the calls and what the successful ones read."""
        levels: list[bytes] = []
        functions = {"DIO_ReadAll": lambda: levels.append(self.library.read_all(SLOT))}
        calls = self.call_loop(seconds, until=(lambda call: call.status == OK)
                               if until_success else None, functions=functions)
        return calls, levels

    def last_failure_reason(self) -> object:
        return self.client_bench.status()["slots"][SLOT]["last_failure_reason"]

    def assertTriesSpaced(self, request_times: list[float], what: str) -> None:
        if TIMED:
            for earlier, later in zip(request_times, request_times[1:]):
                self.assertGreaterEqual(later - earlier, TRY_PERIOD - SCHEDULING,
                                        f"{what}: requests {milliseconds(later - earlier)} apart")

    def first_failure(self, reason: str) -> Call:
        """The call that meets the fault: it fails, within its bound, and the slot's
        statistics say why."""
        call = self.call("DIO_ReadAll", self.read_all)
        self.assertEqual(call.status, NO_DEVICE, reason)
        if TIMED:
            self.assertLessEqual(call.seconds, CALL_BOUND + SCHEDULING, reason)
        self.assertEqual(self.last_failure_reason(), reason)
        return call

    def test_silent_server(self) -> None:
        before = self.server.stats()
        self.server.mode("silent")
        silenced = time.monotonic()
        calls = [self.first_failure("timed out")]
        calls += self.reads(FAULT_SECONDS)[0]
        self.assertAllFail(calls, "silent server")
        self.assertBounded(calls, "silent server")
        blocked = self.assertBlockingRarely(calls, "silent server")
        after = self.server.stats()
        tries = after.requests - before.requests
        self.assertGreaterEqual(tries, 2, "no new connection was tried")
        self.assertLessEqual(tries, 1 + math.ceil(FAULT_SECONDS / TRY_PERIOD))
        self.assertTriesSpaced(after.request_times[-tries:], "silent server")
        self.server.mode("answer")
        answering = time.monotonic()
        silent_for = answering - silenced
        recovery = self.assertRecovered(answering, "silent server answering again")
        self.report_fault("silent server", calls, blocked, recovery,
                          f"{tries} requests in the {milliseconds(silent_for)} of silence")

    def test_exceptions_that_fail_the_call_alone_keep_the_connection(self) -> None:
        for code in KEEPING_EXCEPTIONS:
            with self.subTest(exception=f"0x{code:02x}"):
                self.serve_afresh()
                before = self.server.stats()
                self.server.mode("exception", code)
                calls = [self.first_failure(f"exception 0x{code:02x}")]
                calls += [self.call("DIO_ReadAll", self.read_all) for _ in range(19)]
                self.assertAllFail(calls, f"exception 0x{code:02x}")
                self.assertBounded(calls, f"exception 0x{code:02x}")
                after = self.server.stats()
                self.assertEqual(after.requests - before.requests, len(calls),
                                 "a call made no request")
                self.assertEqual((after.connections, after.closed), (1, 0),
                                 "the connection was not kept")
                # Not lost: the next call is answered at once, on the same connection.
                self.server.mode("answer")
                self.assertEqual(self.library.read_all(SLOT), GOOD_LEVELS)
                self.assertEqual(self.server.stats().connections, 1)

    def test_exceptions_that_mean_the_server_is_lost(self) -> None:
        figures = []
        for code in LOSING_EXCEPTIONS:
            what = f"exception 0x{code:02x}"
            with self.subTest(exception=what):
                self.serve_afresh()
                before = self.server.stats()
                self.server.mode("exception", code)
                calls = [self.first_failure(what)]
                calls += self.reads(FAULT_SECONDS)[0]
                self.assertAllFail(calls, what)
                self.assertBounded(calls, what)
                after = self.server.stats()
                tries = after.requests - before.requests
                new_connections = after.connections - before.connections
                # The first call gets the exception; the next try is a new connection, no
                # sooner than a try period later; the calls between make no request.
                self.assertGreaterEqual(tries, 2, f"{what}: no new connection was tried")
                self.assertLessEqual(tries, 1 + math.ceil(FAULT_SECONDS / TRY_PERIOD),
                                     f"{what}: requests from {len(calls)} calls")
                self.assertEqual(new_connections, tries - 1,
                                 f"{what}: each try after the first is a new connection")
                self.assertTriesSpaced(after.request_times[-tries:], what)
                self.server.mode("answer")
                recovery = self.assertRecovered(time.monotonic(), f"{what}, answering again")
                figures.append(f"0x{code:02x}: {tries} requests from {len(calls)} calls, "
                               f"longest {milliseconds(max(c.seconds for c in calls))}, "
                               f"recovery {milliseconds(recovery)}")
        report("exceptions meaning a lost server: " + "; ".join(figures))

    def test_reply_with_another_transaction_id_fails_and_closes(self) -> None:
        before = self.server.stats()
        self.server.mode("stale")
        call = self.first_failure("bad reply")
        wait_until(lambda: self.server.stats().closed > before.closed, "the connection closed",
                   timeout=WAIT)
        self.server.mode("answer")
        calls, levels = self.reads(3.0, until_success=True)
        self.assertEqual(calls[-1].status, OK, "never read again")
        self.assertEqual(set(levels), {GOOD_LEVELS})
        report(f"stale transaction id: the call failed in {milliseconds(call.seconds)}; "
               f"read again after {milliseconds(calls[-1].end - call.end)}")

    def test_reply_whose_header_does_not_answer_fails_and_closes(self) -> None:
        # Each reply carries the levels that only a reply to another request would, under
        # an MBAP header that does not answer the request: another unit's (as a gateway of
        # several boards would answer for another of them), another protocol's, or one
        # whose length is not the reply's.
        headers = [("unit", 2), ("unit", 0), ("unit", 255), ("protocol", 1),
                   ("protocol", 0x100), ("length", 1), ("length", -1), ("length", 40)]
        for field, value in headers:
            with self.subTest(field=field, value=value):
                self.serve_afresh()
                before = self.server.stats()
                self.server.mode(field, value)
                calls = [self.first_failure("bad reply")]
                calls += self.reads(0.2)[0]
                self.assertAllFail(calls, f"{field} {value}")
                self.assertBounded(calls, f"{field} {value}")
                # Not lost: every call closed the connection and made a new one at once.
                after = self.server.stats()
                self.assertEqual(after.requests - before.requests, len(calls))
                self.assertEqual(after.connections - before.connections, len(calls) - 1)
                self.server.mode("answer")
                self.assertEqual(self.library.read_all(SLOT), GOOD_LEVELS)

    def test_identity_from_a_server_that_maps_only_the_name_takes_three_requests(self) -> None:
        self.server.mode("name-only")
        before = self.server.stats().requests
        self.assertEqual(self.library.query_device_info(SLOT), (0x8002, b"misbehaving server"))
        # Refused past the name; then the identity alone, and exactly the name's registers.
        self.assertEqual(self.server.stats().requests - before, 3)
        self.assertEqual(self.last_failure_reason(), None)

    def test_late_reply_is_never_taken_for_a_later_answer(self) -> None:
        self.server.mode("late", 80)  # after the call's bound has passed
        call = self.first_failure("timed out")
        self.server.mode("answer")
        answering = time.monotonic()
        calls, levels = self.reads(1.5)
        self.assertNotIn(POISON_LEVELS, levels, "a late reply was taken for another's answer")
        self.assertEqual(set(levels), {GOOD_LEVELS})
        self.assertEqual({c.status for c in calls} - {OK, NO_DEVICE}, set())
        first = next((c for c in calls if c.status == OK), None)
        self.assertIsNotNone(first, "never read again")
        assert first is not None
        self.assertTrue(all(c.status == OK for c in calls if c.start > first.start),
                        "a read failed again after the recovery")
        self.assertBounded(calls, "after a late reply")
        report(f"late reply: the call failed in {milliseconds(call.seconds)}; "
               f"{len(levels)} reads after, none of them the late reply, the first "
               f"{milliseconds(first.end - answering)} after the server answered again")


if __name__ == "__main__":
    run("__main__")
