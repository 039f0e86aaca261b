# SPDX-License-Identifier: MIT
"""A simulated bench of boards of its own, for tests.

    from olvane.bench import Bench

    with Bench() as bench:              # OLVANE_BENCH points at a new bench file
        bench.plug(1, name="second board")
        bench.plug_remote(2, "lab-pc:1502/1")   # a board that marrowgate-modbus serves
        bench.input(0, port="A0", value=0xA5)
        bench.input(0, "A0.7", False)
        bench.wire("0:A1.2", "1:B0.5", delay=0.004)   # A1.2 of board 0 comes back on B0.5
        ...                             # the program under test uses the boards
        assert bench.levels(0).port("A1") == 0x25

        with bench.record(0) as recording:   # olvanectl record, into a VCD file
            ...
        print(recording.vcd, recording.changes)

A Bench starts with one board at index 0 (product id 0x8002, all ports inputs, inputs
pulled up). Every method runs ``olvanectl`` on the bench's file, so the bench's binary
layout stays in one place: olvanectl is the one given, or the one beside the device
library (or in ../bin from it), or the one on PATH.
"""

from __future__ import annotations

import contextlib
import itertools
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Optional, Union

from .board import COMPATIBLE_PRODUCT_ID, LibraryChoice, _check_flag, _check_index
from .levels import Levels
from .library import NAME_CAPACITY, load_library
from .names import Line, Port, line_index, line_name, port_name

BENCH_VARIABLE = "OLVANE_BENCH"
OLVANECTL = "olvanectl"

_Path = Union[str, "os.PathLike[str]"]

WireEnd = Union[str, tuple[int, Line]]
"""One end of a wire: "BOARD:LINE" as olvanectl takes it ("0:A1.2", "1:13"), or a slot and a
line, (0, "A1.2") or (1, 13)."""


class BenchCommandError(RuntimeError):
    """olvanectl refused a bench command (for instance: unplug an empty slot).

    Attributes: ``arguments`` (olvanectl's words), ``returncode`` (2 for a wrong command
    or value, 1 for an unusable bench) and ``message`` (what olvanectl said).
    """

    def __init__(self, arguments: list[str], returncode: int, message: str) -> None:
        self.arguments = arguments
        self.returncode = returncode
        self.message = message
        super().__init__(f"olvanectl {' '.join(arguments)} failed ({returncode}): {message}")


def find_olvanectl(library: LibraryChoice = None) -> str:
    """The olvanectl that goes with the device library: beside it, in ../bin from it, or
    on PATH. Raises FileNotFoundError when there is none."""
    candidates = []
    try:
        directory = os.path.dirname(load_library(library).file)
    except OSError:
        directory = ""
    if directory:
        candidates += [
            os.path.join(directory, OLVANECTL),
            os.path.join(directory, os.pardir, "bin", OLVANECTL),
        ]
    for candidate in candidates:
        if os.path.isfile(candidate) and os.access(candidate, os.X_OK):
            return os.path.normpath(candidate)
    on_path = shutil.which(OLVANECTL)
    if on_path:
        return on_path
    raise FileNotFoundError(
        "olvanectl is neither beside the device library nor on PATH; give its path: "
        "Bench(olvanectl=...)"
    )


class Bench:
    """A bench of its own in a temporary file, operated through olvanectl.

    As a context manager it points OLVANE_BENCH at itself while active (restoring the
    previous value afterwards) and removes its file at the end. Its methods work on its
    file whether it is active or not, until it is closed.
    """

    def __init__(
        self, *, olvanectl: Optional[_Path] = None, library: LibraryChoice = None
    ) -> None:
        """Creates the bench, with one board at index 0.

        olvanectl: the program to use; by default the one found by find_olvanectl().
        library: the device library beside which to look for olvanectl.
        """
        self.olvanectl: str = (
            os.fspath(olvanectl) if olvanectl is not None else find_olvanectl(library)
        )
        self._directory: Optional[str] = tempfile.mkdtemp(prefix="olvane-bench-")
        self.path: str = os.path.join(self._directory, "bench")
        self._previous: Optional[str] = None
        self._active = False
        self._recordings = itertools.count(1)
        try:
            self._run("reset")
        except BaseException:
            self.close()
            raise

    def __repr__(self) -> str:
        state = "active" if self._active else "closed" if self._directory is None else "inactive"
        return f"<Bench {self.path} ({state})>"

    def __enter__(self) -> "Bench":
        if self._active:
            raise RuntimeError("this bench is already active")
        if self._directory is None:
            raise RuntimeError("this bench is closed")
        self._previous = os.environ.get(BENCH_VARIABLE)
        os.environ[BENCH_VARIABLE] = self.path
        self._active = True
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        error: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        self.close()

    def close(self) -> None:
        """Restores OLVANE_BENCH if the bench is active, and removes its file."""
        if self._active:
            if self._previous is None:
                os.environ.pop(BENCH_VARIABLE, None)
            else:
                os.environ[BENCH_VARIABLE] = self._previous
            self._active = False
        if self._directory is not None:
            shutil.rmtree(self._directory, ignore_errors=True)
            self._directory = None

    def _run(self, *arguments: Union[str, bytes]) -> str:
        if self._directory is None:
            raise RuntimeError("this bench is closed")
        done = subprocess.run(
            [self.olvanectl, "--bench", self.path, *arguments], capture_output=True, check=False
        )
        if done.returncode != 0:
            message = done.stderr.decode(errors="replace").strip().removeprefix("olvanectl: ")
            words = [os.fsdecode(word) for word in arguments]
            raise BenchCommandError(words, done.returncode, message)
        return done.stdout.decode(errors="replace")

    def plug(
        self, index: int, *, product_id: int = COMPATIBLE_PRODUCT_ID, name: Optional[str] = None
    ) -> None:
        """Plugs a new board into an empty slot (0 to 7): all ports inputs, latches 0,
        inputs pulled up. The name is at most 256 Latin-1 characters."""
        slot = _check_slot(index)
        if isinstance(product_id, bool) or not isinstance(product_id, int):
            raise TypeError(f"a product id is an int, not {type(product_id).__name__}")
        if not 0 <= product_id <= 0xFFFFFFFF:
            raise ValueError(f"bad product id {product_id}: expected 0 to 0xffffffff")
        arguments: list[Union[str, bytes]] = ["plug", str(slot), "--product-id", str(product_id)]
        if name is not None:
            if not isinstance(name, str):
                raise TypeError(f"a board name is a str, not {type(name).__name__}")
            # A board name is bytes, one per character: olvanectl stores its argument's
            # bytes as they are, so it gets the Latin-1 encoding, not the locale's.
            try:
                encoded = name.encode("latin-1")
            except UnicodeEncodeError as error:
                raise ValueError(f"a board name is Latin-1 characters only: {error}") from None
            if len(encoded) > NAME_CAPACITY or b"\0" in encoded:
                raise ValueError(
                    f"a board name is at most {NAME_CAPACITY} characters, none of them NUL"
                )
            arguments += ["--name", encoded]
        self._run(*arguments)

    def plug_remote(self, index: int, address: str) -> None:
        """Plugs a remote board into an empty slot (0 to 7): the board that a Modbus TCP
        server such as marrowgate-modbus serves at ``address``, "HOST[:PORT][/UNIT]" (port
        1502 and unit 1 by default; an IPv6 address in brackets, as in "[::1]:1503/2").

        The host is looked up once, now; the library then reaches the board over the
        network. olvanectl judges the address: a bad one, or a host that cannot be looked
        up, raises BenchCommandError (returncode 2) with its message."""
        slot = _check_slot(index)
        if not isinstance(address, str):
            raise TypeError(f"a remote address is a str, not {type(address).__name__}")
        if "\0" in address:
            raise ValueError("a remote address has no NUL character")
        self._run("plug", str(slot), "--remote", address)

    def unplug(self, index: int) -> None:
        """Removes the board from a slot (0 to 7), remote or not."""
        self._run("unplug", str(_check_slot(index)))

    def input(
        self,
        index: int,
        line: Optional[Line] = None,
        high: Optional[bool] = None,
        *,
        port: Optional[Port] = None,
        value: Optional[int] = None,
    ) -> None:
        """Drives inputs of the board in a slot from outside: one line,
        ``input(0, "A0.3", True)``, or a whole port, ``input(0, port="A0", value=0xA5)``.
        A port that is a driving output shows its latches instead, until it is not."""
        slot = _check_slot(index)
        if port is not None or value is not None:
            if line is not None or high is not None or port is None or value is None:
                raise TypeError("give either a line and a level, or port= and value=")
            if isinstance(value, bool) or not isinstance(value, int):
                raise TypeError(f"a port value is an int, not {type(value).__name__}")
            if not 0 <= value <= 0xFF:
                raise ValueError(f"bad port value {value}: expected 0 to 255")
            self._run("input", str(slot), "--port", port_name(port), str(value))
            return
        if line is None or high is None:
            raise TypeError("give either a line and a level, or port= and value=")
        number = line_index(line)
        level = "high" if _check_flag(high, "high") else "low"
        self._run("input", str(slot), str(number), level)

    def wire(
        self,
        source: WireEnd,
        target: WireEnd,
        *,
        delay: float = 0,
        invert: bool = False,
        bounce: Optional[int] = None,
        bounce_time: Optional[float] = None,
    ) -> None:
        """Wires a line of a board to an input of a board of the bench (``olvanectl wire``):
        while source's port is a driving output, target reads source's level (inverted with
        ``invert``), delay seconds after each change of it. With ``bounce`` and
        ``bounce_time``, which come together, each change reaches target as a contact
        bouncing that many times over that many seconds. A line ends at most one wire.

        olvanectl judges the values: a delay out of range, a second wire to a line, a remote
        board or a bounce it refuses raise BenchCommandError with its message."""
        arguments = ["wire", _wire_end(source), _wire_end(target)]
        if delay != 0:
            arguments += ["--delay", _seconds(delay, "delay")]
        if _check_flag(invert, "invert"):
            arguments.append("--invert")
        if (bounce is None) != (bounce_time is None):
            raise TypeError("give bounce and bounce_time together, or neither")
        if bounce is not None and bounce_time is not None:
            if isinstance(bounce, bool) or not isinstance(bounce, int):
                raise TypeError(f"a bounce count is an int, not {type(bounce).__name__}")
            arguments += ["--bounce", str(bounce)]
            arguments += ["--bounce-time", _seconds(bounce_time, "bounce_time")]
        self._run(*arguments)

    def unwire(self, target: Optional[WireEnd] = None, *, all: bool = False) -> None:
        """Removes the wire that ends on target (``olvanectl unwire TO``), or every wire of
        the bench with ``all=True`` (``olvanectl unwire --all``)."""
        if _check_flag(all, "all"):
            if target is not None:
                raise TypeError("give a target or all=True, not both")
            self._run("unwire", "--all")
            return
        if target is None:
            raise TypeError("give the target of the wire to remove, or all=True")
        self._run("unwire", _wire_end(target))

    def record(self, index: int, *, vcd: Optional[_Path] = None) -> "Recording":
        """Starts recording every change of the board in a slot (``olvanectl record INDEX
        --vcd FILE``) and returns once the recording has begun; use it in a with block,
        or call stop(). The VCD file is the one given, or one in the bench's directory
        (removed with the bench)."""
        slot = _check_slot(index)
        if self._directory is None:
            raise RuntimeError("this bench is closed")
        if vcd is None:
            path = os.path.join(self._directory, f"record-{next(self._recordings)}.vcd")
        elif isinstance(vcd, (str, os.PathLike)):
            path = os.fspath(vcd)
        else:
            raise TypeError(f"vcd is a path, not {type(vcd).__name__}")
        return Recording(self, ["record", str(slot), "--vcd", path], path)

    def status(self) -> dict[str, Any]:
        """Everything about the bench, as ``olvanectl status --json`` reports it: "slots"
        (one dict per slot: "present", "remote", "product_id", "name", "directions",
        "tristate", "latches", "inputs", "levels", "counts" of calls, ...) and
        "get_devices_calls". A remote board's slot has "address", "host", "last_success",
        "last_failure" (CLOCK_REALTIME ns, or None) and "last_failure_reason" instead of
        its identity and lines, which its own machine keeps."""
        report: dict[str, Any] = json.loads(self._run("status", "--json"))
        return report

    def levels(self, index: int) -> Levels:
        """The levels of the board in a slot, as the bench shows them (no library call)."""
        slot = self.status()["slots"][_check_slot(index)]
        if not slot["present"]:
            raise LookupError(f"slot {index} of the bench is empty")
        if slot["remote"]:
            raise LookupError(
                f"slot {index} of the bench holds a remote board, {slot['address']}: its "
                "levels are its own machine's (read them with olvane.Board)"
            )
        return Levels(bytes(slot["levels"]))


@dataclass(frozen=True)
class Change:
    """One change in a recording: at a time in microseconds since it began, a wire of the
    VCD ("A1_2" for line A1.2, "A1_out" while port A1 is an output, or "tristate") took
    a value."""

    microseconds: int
    wire: str
    value: bool


class Recording:
    """``olvanectl record`` of one board, running in the background into a VCD file, from
    the moment Bench.record() returns until stop() (or the end of the with block).

    After stop(): ``initial`` (each wire's value at the start), ``changes`` (a list of
    Change in time order), ``messages`` (what olvanectl said on standard error, such as
    changes lost) and ``vcd`` (the file, for tools such as sigrok-cli or GTKWave).
    """

    # How long olvanectl may take to begin, and to end after SIGINT.
    TIMEOUT_SECONDS = 20.0

    def __init__(self, bench: Bench, arguments: list[str], vcd: str) -> None:
        self.vcd = vcd
        self.initial: dict[str, bool] = {}
        self.changes: list[Change] = []
        self.messages = ""
        self.returncode: Optional[int] = None
        self._arguments = arguments
        # A file left from before would look like a recording that has begun.
        with contextlib.suppress(FileNotFoundError):
            os.remove(vcd)
        # Into a file, not a pipe: messages of a long recording never block olvanectl.
        self._stderr = tempfile.TemporaryFile()
        self._process = subprocess.Popen(
            [bench.olvanectl, "--bench", bench.path, *arguments],
            stdout=subprocess.DEVNULL,
            stderr=self._stderr,
        )
        # olvanectl takes its starting point, then writes the VCD's definitions and initial
        # values: once the file has them, every later change is in the recording.
        deadline = time.monotonic() + self.TIMEOUT_SECONDS
        while not self._has_begun():
            if self._process.poll() is not None:
                self._finish()
                self._raise_if_failed()
            if time.monotonic() > deadline:
                self._process.kill()
                self._finish()
                raise RuntimeError(f"olvanectl {' '.join(arguments)} did not begin")
            time.sleep(0.002)

    def _has_begun(self) -> bool:
        try:
            with open(self.vcd, "rb") as trace:
                return b"$enddefinitions" in trace.read()
        except FileNotFoundError:
            return False

    def __enter__(self) -> "Recording":
        return self

    def __exit__(
        self,
        kind: Optional[type[BaseException]],
        error: Optional[BaseException],
        traceback: Optional[TracebackType],
    ) -> None:
        # An error in the block matters more than how the recording ended.
        self.stop(check=error is None)

    def stop(self, check: bool = True) -> None:
        """Ends the recording (SIGINT, as Ctrl-C does) and reads the VCD file. Raises
        BenchCommandError when olvanectl ended with a failure (for instance: the board was
        unplugged), after reading what the file holds."""
        if self.returncode is None:
            self._process.send_signal(signal.SIGINT)
            self._finish()
        if check:
            self._raise_if_failed()

    def _finish(self) -> None:
        self.returncode = self._process.wait(timeout=self.TIMEOUT_SECONDS)
        self._stderr.seek(0)
        self.messages = self._stderr.read().decode(errors="replace")
        self._stderr.close()
        if os.path.exists(self.vcd):
            self.initial, self.changes = _read_vcd(self.vcd)

    def _raise_if_failed(self) -> None:
        if self.returncode:
            message = self.messages.strip().replace("olvanectl: ", "")
            raise BenchCommandError(self._arguments, self.returncode, message)


def _read_vcd(path: str) -> tuple[dict[str, bool], list[Change]]:
    """The initial values and the changes of the 1-bit wires of a VCD file."""
    names: dict[str, str] = {}
    initial: dict[str, bool] = {}
    changes: list[Change] = []
    now = 0
    in_dumpvars = False
    with open(path, encoding="ascii") as trace:
        for line in trace:
            words = line.split()
            if not words:
                continue
            if words[0] == "$var" and len(words) >= 5:
                names[words[3]] = words[4]
            elif words[0] == "$dumpvars":
                in_dumpvars = True
            elif words[0] == "$end":
                in_dumpvars = False
            elif words[0].startswith("#"):
                now = int(words[0][1:])
            elif words[0][0] in "01" and words[0][1:] in names:
                wire, value = names[words[0][1:]], words[0][0] == "1"
                if in_dumpvars:
                    initial[wire] = value
                else:
                    changes.append(Change(now, wire, value))
    return initial, changes


def _wire_end(end: object) -> str:
    """A wire's end as olvanectl takes it, "0:A1.2", from "0:A1.2", "0:26" or (0, "A1.2")."""
    slot: object
    line: Line
    if isinstance(end, tuple):
        if len(end) != 2:
            raise TypeError("a wire's end is a (slot, line) pair or a str such as '0:A1.2'")
        slot, line = end
    elif isinstance(end, str):
        board, colon, name = end.partition(":")
        if not colon or not board.isdigit():
            raise ValueError(f"bad wire end {end!r}: expected BOARD:LINE, such as '0:A1.2'")
        slot = int(board)
        line = int(name) if name.isdigit() else name
    else:
        raise TypeError(
            f"a wire's end is a str such as '0:A1.2' or a (slot, line) pair, not "
            f"{type(end).__name__}"
        )
    return f"{_check_slot(slot)}:{line_name(line)}"


def _seconds(value: object, what: str) -> str:
    """A number of seconds as olvanectl reads it: plain decimal, to the microsecond that the
    bench keeps."""
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError(f"{what} is a number of seconds, not {type(value).__name__}")
    text = f"{value:.6f}".rstrip("0").rstrip(".")
    return text if text not in ("", "-0") else "0"


def _check_slot(index: object) -> int:
    slot = _check_index(index)
    if slot < 0:
        raise ValueError(f"bad slot {slot}: a bench has slots 0 to 7")
    return slot
