# SPDX-License-Identifier: MIT
"""What the fault tests of remote boards share.

Two benches per test: the gateway's (bench G, GatewayTestCase's own, served by
marrowgate-modbus or replaced by a misbehaving server), and the client's (bench C), whose
slot 0 holds G's board plugged in as a remote one. This process makes the device calls on
bench C through the olvane module (ctypes over the libolvane.so.1 that OLVANE_LIBRARY names)
and times each one.

What a remote slot promises when its server fails, and the tolerances the checks allow:
  - every call returns within CALL_BOUND, give or take SCHEDULING;
  - once the server is lost, a call blocks (takes AT_ONCE or more) at most once a
    TRY_PERIOD (a new connection is tried at most twice a second), give or take SCHEDULING;
    every other call returns at once, failing with OLVANE_ERROR_NO_DEVICE;
  - calls succeed again within RECOVERY of the server answering again.
Under the sanitizers (MARROWGATE_SANITIZE) only what happens is checked, not how soon.

CTest gives, besides what gateway_testing.py needs: OLVANE_LIBRARY (the library) and
MISBEHAVING_SERVER (misbehaving_server.py, run with this Python).
"""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time
from typing import Callable, Iterable, Mapping, NamedTuple, Optional, Sequence

from gateway_testing import OLVANECTL, TIMED, WAIT, GatewayTestCase, report
from olvane import Library, OlvaneError
from olvane.bench import Bench

CALL_BOUND = 0.050
SCHEDULING = 0.015  # a 2-core machine may run something else for this long at any point
AT_ONCE = 0.002
TRY_PERIOD = 0.5
RECOVERY = 1.0

OK = 0
NO_DEVICE = 3  # OLVANE_ERROR_NO_DEVICE
SLOT = 0

# How often the loops call, as the panel's poll does: one call, then a millisecond's pause.
PACE = 0.001
# The most calls of any one loop, whatever its time.
MAX_CALLS = 20000


class Call(NamedTuple):
    function: str
    start: float  # time.monotonic()
    seconds: float
    status: int

    @property
    def end(self) -> float:
        return self.start + self.seconds


def status_of(action: Callable[[], object]) -> int:
    try:
        action()
    except OlvaneError as error:
        return error.status
    return OK


def milliseconds(seconds: float) -> str:
    return f"{seconds * 1000:.1f} ms"


class RemoteCase(GatewayTestCase):
    """Bench G (self.bench, one board at 0) for the gateway and bench C (self.client_bench,
    active: OLVANE_BENCH names it) for this process's calls."""

    library: Library
    client_bench: Bench

    def setUp(self) -> None:
        super().setUp()
        self.library = Library(os.environ["OLVANE_LIBRARY"])
        self.client_bench = Bench(olvanectl=OLVANECTL)
        self.client_bench.__enter__()
        self.addCleanup(self.client_bench.close)
        self.client_bench.unplug(SLOT)
        self.plugged = False

    def plug_remote(self, port: int) -> None:
        """Puts the board that the server at port serves in slot 0, in place of any."""
        if self.plugged:
            self.client_bench.unplug(SLOT)
        self.client_bench.plug_remote(SLOT, f"127.0.0.1:{port}/1")
        self.plugged = True

    # The calls --------------------------------------------------------------------------

    def read_all(self) -> None:
        self.library.read_all(SLOT)

    def functions(self) -> dict[str, Callable[[], object]]:
        """The five functions on the remote slot (DIO_Write1 on line 24, port A1, which
        configure_outputs makes an output)."""
        return {
            "DIO_ReadAll": self.read_all,
            "GetDevices": self.library.get_devices,
            "QueryDeviceInfo": lambda: self.library.query_device_info(SLOT),
            "DIO_Write1": lambda: self.library.write1(SLOT, 24, 1),
            "DIO_Configure": lambda: self.library.configure(SLOT, 0, 0x08, bytes(6)),
        }

    def call(self, name: str, action: Callable[[], object]) -> Call:
        start = time.monotonic()
        status = status_of(action)
        return Call(name, start, time.monotonic() - start, status)

    def call_loop(self, seconds: float, rotation: Sequence[str] = ("DIO_ReadAll",),
                  until: Optional[Callable[[Call], bool]] = None,
                  functions: Optional[Mapping[str, Callable[[], object]]] = None) -> list[Call]:
        """Calls the functions named in turn (of functions(), or of those given), one a
        PACE, for seconds (or until a call satisfies until, or MAX_CALLS calls)."""
        functions = self.functions() if functions is None else functions
        calls: list[Call] = []
        deadline = time.monotonic() + seconds
        while len(calls) < MAX_CALLS and time.monotonic() < deadline:
            name = rotation[len(calls) % len(rotation)]
            calls.append(self.call(name, functions[name]))
            if until is not None and until(calls[-1]):
                break
            time.sleep(PACE)
        return calls

    def read_until_success(self, since: float, what: str) -> tuple[list[Call], float]:
        """DIO_ReadAll until it succeeds (at most 3 s and twice RECOVERY); returns the calls
        and the seconds from since to the end of the first that succeeded."""
        calls = self.call_loop(max(3.0, 2 * RECOVERY), until=lambda call: call.status == OK)
        self.assertTrue(calls and calls[-1].status == OK,
                        f"{what}: DIO_ReadAll still fails {calls[-1].end - since:.2f} s later "
                        f"(status {calls[-1].status})" if calls else f"{what}: no call made")
        return calls, calls[-1].end - since

    # The checks -------------------------------------------------------------------------

    def assertBounded(self, calls: Iterable[Call], what: str) -> float:
        """Every call within CALL_BOUND (+ SCHEDULING); returns the longest."""
        calls = list(calls)
        longest = max(calls, key=lambda call: call.seconds)
        if TIMED:
            self.assertLessEqual(longest.seconds, CALL_BOUND + SCHEDULING,
                                 f"{what}: {longest.function} took {milliseconds(longest.seconds)}")
        return longest.seconds

    def assertBlockingRarely(self, calls: Sequence[Call], what: str) -> int:
        """With the server lost: a call that blocks at most once a TRY_PERIOD; every other
        one at once. Returns how many blocked."""
        blocking = [call for call in calls if call.seconds >= AT_ONCE]
        if TIMED:
            for earlier, later in zip(blocking, blocking[1:]):
                self.assertGreaterEqual(
                    later.start - earlier.start, TRY_PERIOD - SCHEDULING,
                    f"{what}: {earlier.function} blocked {milliseconds(earlier.seconds)} and "
                    f"{later.function} {milliseconds(later.seconds)} only "
                    f"{milliseconds(later.start - earlier.start)} later; "
                    f"{len(blocking)} of {len(calls)} calls blocked")
        return len(blocking)

    def assertAllFail(self, calls: Iterable[Call], what: str,
                      functions: Sequence[str] = ("DIO_ReadAll",)) -> None:
        statuses = {call.status for call in calls if call.function in functions}
        self.assertEqual(statuses, {NO_DEVICE}, f"{what}: statuses of {', '.join(functions)}")

    def assertRecovered(self, since: float, what: str) -> float:
        """DIO_ReadAll succeeds within RECOVERY of since, and keeps succeeding, each call
        within the bound; returns the recovery time."""
        _, recovery = self.read_until_success(since, what)
        if TIMED:
            self.assertLessEqual(recovery, RECOVERY, f"{what}: recovery")
        after = self.call_loop(0.3)
        self.assertEqual({call.status for call in after}, {OK},
                         f"{what}: DIO_ReadAll once it had recovered")
        self.assertBounded(after, f"{what}, once recovered")
        return recovery

    def report_fault(self, what: str, calls: Sequence[Call], blocked: int,
                     recovery: Optional[float], extra: str = "") -> None:
        longest = max(call.seconds for call in calls)
        line = (f"{what}: longest call {milliseconds(longest)} of {len(calls)}, "
                f"{blocked} blocked (>= {milliseconds(AT_ONCE)})")
        if recovery is not None:
            line += f", calls succeed again {milliseconds(recovery)} after the server answers"
        report(line + (f"; {extra}" if extra else ""))


class ServerStats(NamedTuple):
    """What misbehaving_server.py has seen so far (times are time.monotonic())."""

    connections: int
    requests: int
    closed: int
    request_times: list[float]
    close_times: list[float]


class MisbehavingServer:
    """misbehaving_server.py as a process of its own, worked through its commands."""

    def __init__(self) -> None:
        self.process = subprocess.Popen(
            [sys.executable, os.environ["MISBEHAVING_SERVER"], "600"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, text=True, bufsize=1)
        words = self._line().split()
        if words[:1] != ["listening"]:
            self.stop()
            raise AssertionError(f"the misbehaving server said {' '.join(words)!r}")
        self.port = int(words[1])

    def _line(self) -> str:
        assert self.process.stdout is not None
        line = self.process.stdout.readline()
        if not line:
            raise AssertionError("the misbehaving server ended")
        return line.strip()

    def _command(self, line: str) -> str:
        assert self.process.stdin is not None
        self.process.stdin.write(line + "\n")
        return self._line()

    def mode(self, name: str, argument: int = 0) -> None:
        answer = self._command(f"mode {name} {argument}")
        if answer != "ok":
            raise AssertionError(f"mode {name}: {answer}")

    def stats(self) -> ServerStats:
        return ServerStats(**json.loads(self._command("stats")))

    def stop(self) -> None:
        if self.process.poll() is None:
            try:
                assert self.process.stdin is not None
                self.process.stdin.write("quit\n")
                self.process.stdin.flush()
                self.process.wait(timeout=WAIT)
            except (OSError, subprocess.TimeoutExpired):
                self.process.kill()
                self.process.wait(timeout=WAIT)
        for stream in (self.process.stdin, self.process.stdout):
            if stream is not None:
                stream.close()


def run(module: str) -> None:
    missing = [name for name in ("MARROWGATE_MODBUS", "OLVANECTL", "OLVANE_LIBRARY",
                                 "MISBEHAVING_SERVER") if not os.environ.get(name)]
    if missing:
        sys.exit(f"set {', '.join(missing)} (CTest does): see fault_testing.py")
    import unittest
    unittest.main(module=module, verbosity=2)
