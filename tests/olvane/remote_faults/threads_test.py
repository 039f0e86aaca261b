#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Several threads of one process on one remote board, whose server answers each request
SLOW_MS after it came, one after another (misbehaving_server.py's "slow" mode): the
process's one connection to it is the threads' to share.

What the library must do: the threads take turns in the order they asked. A call fails
only when its own request went unanswered, or when its turn did not come in time; the
second is no sign of a lost server, so it neither closes the connection nor holds the
other threads' calls. So 8 threads never fail, and 32 fail only for their turns: the
connection made at the start is the only one, and it is never closed (a call that counted
the server lost would have closed it).

These measure time, so they run alone (RUN_SERIAL); under the sanitizers they check only
what happens. The figures are printed for the performance notes.

Usage (CTest sets the environment; see fault_testing.py):
    threads_test.py [unittest arguments...]
"""

from __future__ import annotations

import threading
import time

from fault_testing import (NO_DEVICE, OK, SLOT, TIMED, Call, MisbehavingServer, RemoteCase,
                           milliseconds, report, run)
from gateway_testing import WAIT

GOOD_LEVELS = bytes([0x5A, 0xA5, 0x0F, 0xF0, 0x3C, 0xC3])
SLOW_MS = 3
# However the calls go, each thread stops calling after this long.
LOOP_SECONDS = 60.0


class ThreadsOnOneBoard(RemoteCase):
    server: MisbehavingServer

    def setUp(self) -> None:
        super().setUp()
        self.server = MisbehavingServer()
        self.addCleanup(self.server.stop)
        self.plug_remote(self.server.port)
        self.assertEqual(self.library.read_all(SLOT), GOOD_LEVELS)
        self.server.mode("slow", SLOW_MS)

    def read_from_threads(self, threads: int, calls_each: int) -> list[Call]:
        """DIO_ReadAll from that many threads at once, calls_each calls each (fewer if
        LOOP_SECONDS pass); returns every call. A call that succeeds must read the levels
        that the server serves."""
        calls_of: list[list[Call]] = [[] for _ in range(threads)]
        wrong: list[bytes] = []
        start = threading.Barrier(threads)
        deadline = time.monotonic() + LOOP_SECONDS

        def read(levels: list[bytes]) -> None:
            levels.append(self.library.read_all(SLOT))

        def reader(calls: list[Call]) -> None:
            start.wait(timeout=WAIT)
            levels: list[bytes] = []
            while len(calls) < calls_each and time.monotonic() < deadline:
                calls.append(self.call("DIO_ReadAll", lambda: read(levels)))
            wrong.extend(value for value in levels if value != GOOD_LEVELS)

        readers = [threading.Thread(target=reader, args=(calls,)) for calls in calls_of]
        for thread in readers:
            thread.start()
        for thread in readers:
            thread.join(timeout=LOOP_SECONDS + WAIT)
        self.assertFalse(any(thread.is_alive() for thread in readers), "a reader is stuck")
        self.assertEqual(wrong, [], "a call read levels that the server does not serve")
        calls = [call for thread_calls in calls_of for call in thread_calls]
        self.assertEqual({call.status for call in calls} - {OK, NO_DEVICE}, set())
        return calls

    def assertConnectionKept(self, what: str) -> None:
        """The connection of setUp's first read is the only one and still open: no call
        counted the server lost, nor took a reply for another request's."""
        stats = self.server.stats()
        self.assertEqual((stats.connections, stats.closed), (1, 0),
                         f"{what}: connections made and closed")

    def figures(self, what: str, calls: list[Call]) -> str:
        failed = [call for call in calls if call.status != OK]
        longest = max(call.seconds for call in calls)
        seconds = max(call.end for call in calls) - min(call.start for call in calls)
        line = (f"{what}: {len(failed)} of {len(calls)} calls failed, in {seconds:.1f} s; "
                f"longest call {milliseconds(longest)}")
        report(line)
        return line

    def test_eight_threads_never_fail(self) -> None:
        calls = self.read_from_threads(8, 500)
        line = self.figures("8 threads", calls)
        self.assertEqual(len(calls), 8 * 500, f"the calls took over {LOOP_SECONDS} s")
        if TIMED:
            self.assertEqual(sum(call.status != OK for call in calls), 0, line)
        self.assertConnectionKept("8 threads")

    def test_thirty_two_threads_fail_only_for_their_turns(self) -> None:
        calls = self.read_from_threads(32, 100)
        self.figures("32 threads", calls)
        self.assertConnectionKept("32 threads")
        reason = self.client_bench.status()["slots"][SLOT]["last_failure_reason"]
        if any(call.status != OK for call in calls):
            self.assertEqual(reason, "busy")
        # The server answered throughout: the calls whose turn came succeeded.
        self.assertGreater(sum(call.status == OK for call in calls), len(calls) // 10)


if __name__ == "__main__":
    run("__main__")
