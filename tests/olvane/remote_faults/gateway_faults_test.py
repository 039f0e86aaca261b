#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A remote board whose gateway fails under it: stopped (SIGSTOP) and continued, killed
(SIGKILL) and started again on the same port, and closing a kept connection that was idle.
The calls on the remote slot stay within their bound throughout, block at most once a try
period while the gateway is away, and succeed again within a second of its return.

These measure time, so they run alone (RUN_SERIAL); under the sanitizers they check only
what happens. The figures are printed for the performance notes.

Usage (CTest sets the environment; see fault_testing.py):
    gateway_faults_test.py [unittest arguments...]
"""

from __future__ import annotations

import os
import signal
import time

from fault_testing import (CALL_BOUND, NO_DEVICE, OK, SCHEDULING, TIMED, RemoteCase,
                           milliseconds, report, run)
from gateway_testing import wait_until

# Every function in turn, DIO_ReadAll most often, as a program on the board calls them.
ROTATION = ("DIO_ReadAll", "DIO_ReadAll", "GetDevices", "DIO_ReadAll", "QueryDeviceInfo",
            "DIO_ReadAll", "DIO_Write1", "DIO_ReadAll", "DIO_Configure")
# How long each fault lasts: long enough for three tries at a new connection.
FAULT_SECONDS = 1.6
LEVELS = bytes([0x5A, 0, 0, 0, 0, 0])


class GatewayFaults(RemoteCase):
    def setUp(self) -> None:
        super().setUp()
        self.bench.input(0, port="A0", value=LEVELS[0])
        self.gateway = self.start()
        self.plug_remote(self.gateway.port)
        self.library.configure(0, 0, 0x08, bytes(6))  # A1 an output, for DIO_Write1
        self.assertEqual(self.library.read_all(0)[:1], LEVELS[:1])

    def fault_loop(self, what: str) -> list:
        """The calls while the gateway is away: each fails at once but one a try period."""
        calls = self.call_loop(FAULT_SECONDS, ROTATION)
        self.assertAllFail(calls[1:], what)
        self.assertBounded(calls, what)
        return calls

    def first_failure(self, calls: list, since: float) -> float:
        failed = next(call for call in calls if call.status == NO_DEVICE)
        return failed.end - since

    def test_stopped_gateway_then_continued(self) -> None:
        self.call_loop(0.1, ROTATION)  # every function's requests have been answered once
        os.kill(self.gateway.pid, signal.SIGSTOP)
        stopped = time.monotonic()
        try:
            calls = self.fault_loop("gateway stopped")
            blocked = self.assertBlockingRarely(calls, "gateway stopped")
            # The stopped gateway's kernel still accepts connections: each try waits for a
            # reply, and so blocks.
            self.assertGreaterEqual(blocked, 2, "a new connection was tried at most once")
            noticed = self.first_failure(calls, stopped)
        finally:
            os.kill(self.gateway.pid, signal.SIGCONT)
        continued = time.monotonic()
        recovery = self.assertRecovered(continued, "gateway continued")
        self.assertEqual(self.library.read_all(0)[:1], LEVELS[:1])
        self.report_fault("SIGSTOP", calls, blocked, recovery,
                          f"the first call failed {milliseconds(noticed)} after the stop")

    def test_killed_gateway_started_again_on_its_port(self) -> None:
        port = self.gateway.port
        self.gateway.stop(signal.SIGKILL)
        killed = time.monotonic()
        calls = self.fault_loop("gateway killed")
        blocked = self.assertBlockingRarely(calls, "gateway killed")
        noticed = self.first_failure(calls, killed)
        self.gateway = self.start(listen=f"127.0.0.1:{port}")
        # start() returns once the gateway says it listens: it answers from then on.
        listening = time.monotonic()
        recovery = self.assertRecovered(listening, "gateway started again")
        self.assertEqual(self.library.read_all(0)[:1], LEVELS[:1])
        self.report_fault("SIGKILL", calls, blocked, recovery,
                          f"the first call failed {milliseconds(noticed)} after the kill")

    def test_kept_connection_closed_as_idle_is_made_again_within_the_call(self) -> None:
        gateway = self.start("--idle-timeout", "0.2")
        self.plug_remote(gateway.port)
        self.assertEqual(self.library.read_all(0)[:1], LEVELS[:1])
        longest = 0.0
        for closes in range(1, 4):
            wait_until(lambda: gateway.count_in_log(r" closed: idle for ") >= closes,
                       f"idle close {closes}", timeout=5)
            # The library has not seen the close yet: the next call finds it, connects again
            # and asks again, all within its bound.
            call = self.call("DIO_ReadAll", self.read_all)
            self.assertEqual(call.status, OK, f"the call after close {closes}")
            if TIMED:
                self.assertLessEqual(call.seconds, CALL_BOUND + SCHEDULING)
            self.assertEqual(gateway.count_in_log(r" connected$"), closes + 1)
            longest = max(longest, call.seconds)
        report(f"idle close: the call after each close took at most {milliseconds(longest)}, "
               "connecting again")


if __name__ == "__main__":
    run("__main__")
