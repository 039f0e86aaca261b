# SPDX-License-Identifier: MIT
"""What the tests of marrowgate-modbus as a process share.

Each test gets a bench of its own (olvane.bench.Bench: a temporary file that olvanectl
operates) and starts the gateway on it with `--listen 127.0.0.1:0`: the kernel picks the
port and the start-up line names it. The gateway's standard error goes to a file that the
test reads; it is stopped with SIGTERM, and killed if a test ends without stopping it.
Every wait is bounded.

The clients are ones the project did not write: pymodbus, mbpoll, and plain sockets for the
frames that no client library would send.

CTest gives the programs through the environment:
  MARROWGATE_MODBUS  the gateway           OLVANECTL           the bench's tool
  MARROWGATE_VERSION the project's version MARROWGATE_SANITIZE 1 in a sanitized build
  MBPOLL             mbpoll (else the one on PATH)
and PYTHONPATH reaches the olvane module (python/).
"""

from __future__ import annotations

import errno
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Any, Callable, Optional, Sequence, TypeVar, Union

from olvane.bench import Bench

WAIT = 10.0  # seconds: the bound on every wait for the gateway or a client

GATEWAY = os.environ.get("MARROWGATE_MODBUS", "")
OLVANECTL = os.environ.get("OLVANECTL", "")
MBPOLL = os.environ.get("MBPOLL", "mbpoll")
VERSION = os.environ.get("MARROWGATE_VERSION", "")
# Under the sanitizers every request costs many times more: the timing checks then check
# only what happens, not how soon.
SANITIZED = os.environ.get("MARROWGATE_SANITIZE", "OFF").upper() in {"ON", "1", "TRUE", "YES"}
TIMED = not SANITIZED

# The protocol's function and exception codes (the values of libmodbus's modbus.h).
READ_COILS = 0x01
READ_DISCRETE_INPUTS = 0x02
READ_HOLDING_REGISTERS = 0x03
READ_INPUT_REGISTERS = 0x04
WRITE_SINGLE_COIL = 0x05
WRITE_SINGLE_REGISTER = 0x06
WRITE_MULTIPLE_COILS = 0x0F
WRITE_MULTIPLE_REGISTERS = 0x10
ENCAPSULATED_INTERFACE = 0x2B
READ_DEVICE_IDENTIFICATION = 0x0E  # the MEI type of function 0x2B

ILLEGAL_FUNCTION = 0x01
ILLEGAL_DATA_ADDRESS = 0x02
ILLEGAL_DATA_VALUE = 0x03
SERVER_DEVICE_FAILURE = 0x04
GATEWAY_PATH_UNAVAILABLE = 0x0A
GATEWAY_TARGET_FAILED = 0x0B

MAX_READ_BITS = 2000
MAX_READ_REGISTERS = 125
MAX_WRITE_BITS = 1968
MAX_WRITE_REGISTERS = 123
MAX_ADU_LENGTH = 260

COIL_ON = 0xFF00
COIL_OFF = 0x0000

# The map of a unit, as the gateway's clients rely on it. The numbers are written out here
# rather than taken from OLVANE_MODBUS.h: they are a contract with clients, and a change of
# the header that moved them would break every client, which these tests must notice.
LINE_COUNT = 48
PORTS = ("A0", "B0", "C0", "A1", "B1", "C1")
IR_PORT_LEVELS = 0
IR_FLAGS = 8
IR_OPEN_CONNECTIONS = 9
IR_CONNECTIONS_AT_LIMIT = 10
IR_WATCHDOG_TRIPS = 11
IR_PRODUCT_ID = 16
IR_NAME_LENGTH = 18
IR_NAME = 19
IR_COUNT = 147
HR_DIRECTION_MASK = 0
HR_TRISTATE = 1
HR_PORT_DATA = 2
HR_WATCHDOG_MS = 8
HR_COUNT = 9
FLAG_WATCHDOG_SAFE_STATE = 0x0001
DEFAULT_BOARD_NAME = "Marrowgate 48-line DIO (simulated)"

_T = TypeVar("_T")


def wait_until(condition: Callable[[], Optional[_T]], what: str, timeout: float = WAIT,
               interval: float = 0.005) -> _T:
    """Polls until condition() gives something true, and returns it."""
    deadline = time.monotonic() + timeout
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


# Frames --------------------------------------------------------------------------------

def frame(pdu: bytes, unit: int = 1, transaction: int = 1, protocol: int = 0,
          length: Optional[int] = None) -> bytes:
    """An ADU: the MBAP header (its length counts the unit byte and the PDU) and the PDU."""
    return struct.pack(">HHHB", transaction, protocol,
                       len(pdu) + 1 if length is None else length, unit) + pdu


def read_request(function: int, address: int, count: int) -> bytes:
    return struct.pack(">BHH", function, address, count)


def write_single_request(function: int, address: int, value: int) -> bytes:
    return struct.pack(">BHH", function, address, value)


def pack_bits(levels: Sequence[bool]) -> bytes:
    """Bits as a request or a reply carries them: the first in the low bit of byte 0."""
    packed = bytearray((len(levels) + 7) // 8)
    for position, level in enumerate(levels):
        if level:
            packed[position // 8] |= 1 << (position % 8)
    return bytes(packed)


def unpack_bits(data: bytes, count: int) -> list[bool]:
    return [bool(data[position // 8] >> (position % 8) & 1) for position in range(count)]


def write_coils_request(address: int, levels: Sequence[bool], count: Optional[int] = None,
                        byte_count: Optional[int] = None) -> bytes:
    """FC15; count and byte_count default to what the levels need, or lie when given."""
    data = pack_bits(levels)
    return struct.pack(">BHHB", WRITE_MULTIPLE_COILS, address,
                       len(levels) if count is None else count,
                       len(data) if byte_count is None else byte_count) + data


def write_registers_request(address: int, values: Sequence[int], count: Optional[int] = None,
                            byte_count: Optional[int] = None) -> bytes:
    """FC16; count and byte_count default to what the values need, or lie when given."""
    data = b"".join(struct.pack(">H", value) for value in values)
    return struct.pack(">BHHB", WRITE_MULTIPLE_REGISTERS, address,
                       len(values) if count is None else count,
                       len(data) if byte_count is None else byte_count) + data


def device_identification_request(read_code: int = 1, object_id: int = 0) -> bytes:
    return bytes([ENCAPSULATED_INTERFACE, READ_DEVICE_IDENTIFICATION, read_code, object_id])


def exception_of(request: bytes, reply: bytes) -> Optional[int]:
    """The exception code of a reply to a request, or None for a normal reply."""
    if reply[0] == request[0] | 0x80 and len(reply) == 2:
        return reply[1]
    if reply[0] != request[0]:
        raise AssertionError(f"reply {reply.hex()} does not answer request {request.hex()}")
    return None


def registers_of(reply: bytes) -> list[int]:
    """The values of an FC3/FC4 reply."""
    if reply[1] != len(reply) - 2 or reply[1] % 2:
        raise AssertionError(f"bad register reply {reply.hex()}")
    return [value for (value,) in struct.iter_unpack(">H", reply[2:])]


def name_registers(name: bytes) -> list[int]:
    """A name as the input registers from IR_NAME hold it: two bytes a register, the first
    in the high half, zero-padded to 128 registers."""
    padded = name.ljust(256, b"\0")
    return [padded[i] << 8 | padded[i + 1] for i in range(0, 256, 2)]


class ModbusError(AssertionError):
    """A request got an exception reply where a normal one was expected."""

    def __init__(self, request: bytes, code: int) -> None:
        super().__init__(f"request {request.hex()} got exception 0x{code:02x}")
        self.code = code


class ConnectionClosed(AssertionError):
    """The gateway closed the connection where a reply was expected."""


def peer_name(address: tuple[Any, ...]) -> str:
    """An address as the gateway logs it: ADDR:PORT, IPv6 in brackets."""
    host, port = address[0], address[1]
    return f"[{host}]:{port}" if ":" in host else f"{host}:{port}"


class RawClient:
    """A Modbus TCP client on a plain blocking socket, for the frames that the client
    libraries would not send and for sending without reading."""

    def __init__(self, address: tuple[str, int], source: Optional[str] = None,
                 timeout: float = WAIT) -> None:
        family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
        self.socket = socket.socket(family, socket.SOCK_STREAM)
        try:
            self.socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            if source is not None:
                self.socket.bind((source, 0))
            self.socket.settimeout(timeout)
            self.socket.connect(address)
        except BaseException:
            self.socket.close()
            raise
        self.name = peer_name(self.socket.getsockname())
        self.transaction = 0

    def __enter__(self) -> "RawClient":
        return self

    def __exit__(self, *exception: object) -> None:
        self.close()

    def close(self) -> None:
        self.socket.close()

    def send(self, data: bytes) -> None:
        self.socket.sendall(data)

    def receive(self, count: int) -> bytes:
        data = b""
        while len(data) < count:
            try:
                chunk = self.socket.recv(count - len(data))
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                raise ConnectionClosed(f"{self.name}: closed by the gateway after "
                                       f"{len(data)} of {count} bytes")
            data += chunk
        return data

    def reply(self) -> tuple[int, int, bytes]:
        """The next reply: (transaction id, unit, PDU)."""
        transaction, protocol, length, unit = struct.unpack(">HHHB", self.receive(7))
        if protocol != 0 or not 2 <= length <= 254:
            raise AssertionError(f"bad reply header: protocol {protocol}, length {length}")
        return transaction, unit, self.receive(length - 1)

    def next_transaction(self) -> int:
        self.transaction = (self.transaction + 1) & 0xFFFF
        return self.transaction

    def ask(self, pdu: bytes, unit: int = 1) -> bytes:
        """Sends one request and returns the PDU of its reply, checking that the reply
        answers it (transaction id and unit echoed)."""
        transaction = self.next_transaction()
        self.send(frame(pdu, unit, transaction))
        answered, answered_unit, reply = self.reply()
        if (answered, answered_unit) != (transaction, unit):
            raise AssertionError(f"reply for transaction {answered} unit {answered_unit}, "
                                 f"expected {transaction} unit {unit}")
        return reply

    def exception(self, pdu: bytes, unit: int = 1) -> Optional[int]:
        return exception_of(pdu, self.ask(pdu, unit))

    def checked(self, pdu: bytes, unit: int = 1) -> bytes:
        reply = self.ask(pdu, unit)
        code = exception_of(pdu, reply)
        if code is not None:
            raise ModbusError(pdu, code)
        return reply

    def registers(self, function: int, address: int, count: int, unit: int = 1) -> list[int]:
        return registers_of(self.checked(read_request(function, address, count), unit))

    def bits(self, function: int, address: int, count: int, unit: int = 1) -> list[bool]:
        reply = self.checked(read_request(function, address, count), unit)
        return unpack_bits(reply[2:], count)

    def closed_by_gateway(self, timeout: float = WAIT) -> bool:
        """Waits up to timeout for the gateway to close the connection (end of stream or
        reset); data arriving instead is a failure."""
        ready, _, _ = select.select([self.socket], [], [], timeout)
        if not ready:
            return False
        try:
            data = self.socket.recv(4096)
        except ConnectionResetError:
            return True
        if data:
            raise AssertionError(f"{self.name}: got {data.hex()} where a close was expected")
        return True


def is_open(connection: socket.socket) -> bool:
    """Whether the gateway has not closed a connection (no wait; data waiting to be read
    counts as open)."""
    if not select.select([connection], [], [], 0)[0]:
        return True
    try:
        data = connection.recv(1, socket.MSG_PEEK)
    except ConnectionResetError:
        return False
    return bool(data)


# The gateway ------------------------------------------------------------------------------

LISTENING = re.compile(r"^marrowgate-modbus: listening on (\[[0-9A-Fa-f:.]+\]|[0-9.]+):(\d+)$",
                       re.MULTILINE)


class Gateway:
    """marrowgate-modbus running in the background, its standard error into a file."""

    def __init__(self, arguments: Sequence[str], directory: str, *,
                 env: Optional[dict[str, str]] = None,
                 preexec_fn: Optional[Callable[[], None]] = None,
                 wait_ready: bool = True) -> None:
        self.arguments = [GATEWAY, *arguments]
        descriptor, self.log_path = tempfile.mkstemp(prefix="gateway-", suffix=".err",
                                                     dir=directory)
        with os.fdopen(descriptor, "w") as log:
            self.process = subprocess.Popen(self.arguments, stdin=subprocess.DEVNULL,
                                            stdout=subprocess.DEVNULL, stderr=log, env=env,
                                            preexec_fn=preexec_fn)
        self.host = ""
        self.port = 0
        if wait_ready:
            ready = self.wait_for_log(LISTENING, "the start-up line", stop_on_exit=True)
            self.host = ready.group(1).strip("[]")
            self.port = int(ready.group(2))

    @property
    def address(self) -> tuple[str, int]:
        return (self.host, self.port)

    @property
    def pid(self) -> int:
        return self.process.pid

    def log(self) -> str:
        with open(self.log_path, encoding="utf-8", errors="replace") as log:
            return log.read()

    def wait_for_log(self, pattern: Union[str, "re.Pattern[str]"], what: str = "",
                     timeout: float = WAIT, stop_on_exit: bool = False) -> "re.Match[str]":
        """Waits for a line of the log that matches pattern (a regular expression searched
        line by line), and returns the first match."""
        expression = re.compile(pattern, re.MULTILINE) if isinstance(pattern, str) else pattern

        def found() -> Optional["re.Match[str]"]:
            match = expression.search(self.log())
            if match is None and stop_on_exit and self.process.poll() is not None:
                raise AssertionError(f"{self.arguments} ended with {self.process.returncode} "
                                     f"before {what or expression.pattern}:\n{self.log()}")
            return match

        try:
            return wait_until(found, what or expression.pattern, timeout)
        except AssertionError as error:
            raise AssertionError(f"{error}\n--- the gateway's log:\n{self.log()}") from None

    def count_in_log(self, pattern: str) -> int:
        return len(re.findall(pattern, self.log(), re.MULTILINE))

    def running(self) -> bool:
        return self.process.poll() is None

    def stop(self, signal_number: int = signal.SIGTERM, timeout: float = WAIT) -> int:
        """Sends a signal and waits for the end; returns the exit status."""
        if self.process.poll() is None:
            self.process.send_signal(signal_number)
        return self.process.wait(timeout=timeout)

    def kill(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=WAIT)

    def client(self, source: Optional[str] = None, timeout: float = WAIT) -> RawClient:
        return RawClient(self.address, source, timeout)

    def pymodbus(self, source: Optional[str] = None) -> Any:
        """A connected pymodbus client (ModbusTcpClient). The caller closes it."""
        from pymodbus.client import ModbusTcpClient  # Debian's python3-pymodbus
        client = ModbusTcpClient(self.host, port=self.port, timeout=WAIT,
                                 source_address=None if source is None else (source, 0))
        if not client.connect():
            raise AssertionError(f"pymodbus could not connect to {self.address}")
        return client

    def mbpoll(self, unit: int, table: str, address: int, count: int = 1,
               values: Sequence[int] = ()) -> tuple[int, str, str]:
        """Runs mbpoll once against the gateway: table 0 coils, 1 discrete inputs, 3 input
        registers, 4 holding registers; values given are written. Returns (exit status,
        stdout, stderr)."""
        arguments = [MBPOLL, "-m", "tcp", "-p", str(self.port), "-a", str(unit), "-t", table,
                     "-0", "-r", str(address), "-o", "5", "-1"]
        if not values:
            arguments += ["-c", str(count)]
        arguments.append(self.host)
        arguments += [str(value) for value in values]
        done = subprocess.run(arguments, capture_output=True, text=True, timeout=WAIT * 2,
                              check=False)
        return done.returncode, done.stdout, done.stderr


# "[17]: \t32770 (-32766)": a register above 32767 with its signed reading after it.
MBPOLL_VALUE = re.compile(r"^\[(\d+)\]:\s+(-?\d+|0x[0-9A-Fa-f]+)(?: \(-?\d+\))?\s*$",
                          re.MULTILINE)


def mbpoll_values(output: str) -> dict[int, int]:
    """mbpoll's `[ADDR]: <tab>VALUE` lines as {address: value}."""
    return {int(address): int(value, 0) for address, value in MBPOLL_VALUE.findall(output)}


def pymodbus_exception(reply: Any) -> Optional[int]:
    """The exception code of a pymodbus reply, or None for a normal one."""
    if reply.isError():
        code = getattr(reply, "exception_code", None)
        if code is None:
            raise AssertionError(f"pymodbus got no reply: {reply}")
        return int(code)
    return None


def pymodbus_checked(reply: Any) -> Any:
    code = pymodbus_exception(reply)
    if code is not None:
        raise AssertionError(f"pymodbus got exception 0x{code:02x}: {reply}")
    return reply


# The test case ----------------------------------------------------------------------------

class GatewayTestCase(unittest.TestCase):
    """A bench of its own (one board at index 0) and a temporary directory per test; the
    gateways a test starts are killed at its end if it did not stop them."""

    bench: Bench
    directory: str
    uses_bench = True  # False: the gateway runs over another library, given by env

    def setUp(self) -> None:
        self.directory = tempfile.mkdtemp(prefix="modbus-test-")
        self.addCleanup(shutil.rmtree, self.directory, True)
        if self.uses_bench:
            self.bench = Bench(olvanectl=OLVANECTL)
            self.addCleanup(self.bench.close)

    def start(self, *arguments: str, listen: str = "127.0.0.1:0",
              env: Optional[dict[str, str]] = None,
              preexec_fn: Optional[Callable[[], None]] = None) -> Gateway:
        words = (["--bench", self.bench.path] if self.uses_bench else []) + ["--listen", listen]
        if env is None:
            env = dict(os.environ)
            env.pop("OLVANE_BENCH", None)
        gateway = Gateway([*words, *arguments], self.directory, env=env, preexec_fn=preexec_fn)
        self.addCleanup(self._report_and_kill, gateway)
        return gateway

    def _report_and_kill(self, gateway: Gateway) -> None:
        gateway.kill()
        if os.environ.get("MODBUS_TEST_LOGS"):
            sys.stderr.write(f"--- {gateway.arguments}:\n{gateway.log()}")

    def slot(self, index: int = 0) -> dict[str, Any]:
        """A slot as `olvanectl status --json` reports it, without the time of its last
        read (which a read changes)."""
        slot: dict[str, Any] = self.bench.status()["slots"][index]
        slot.pop("last_read", None)
        return slot

    def assertCodes(self, actual: Optional[int], expected: Optional[int], what: str = "") -> None:
        def shown(code: Optional[int]) -> str:
            return "a normal reply" if code is None else f"exception 0x{code:02x}"
        self.assertEqual(shown(actual), shown(expected), what)


def report(line: str) -> None:
    """What a case did, for the log of the run (ctest -V shows it)."""
    print(line, flush=True)


def measure(action: Callable[[], _T]) -> tuple[_T, float]:
    """Runs action; returns its result and the seconds it took."""
    start = time.monotonic()
    result = action()
    return result, time.monotonic() - start


def raise_open_file_limit(wanted: int) -> int:
    """Raises this process's soft limit of open files towards wanted (not above the hard
    limit); returns the new soft limit."""
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    target = wanted if hard == resource.RLIM_INFINITY else min(wanted, hard)
    if soft != resource.RLIM_INFINITY and soft < target:
        resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
        soft = target
    return soft


def connect_many(address: tuple[str, int], count: int, timeout: float = WAIT * 2
                 ) -> list[socket.socket]:
    """Opens count connections at once (non-blocking connects, then waits for all); returns
    the sockets whose connection was established."""
    pending: dict[int, socket.socket] = {}
    for _ in range(count):
        connection = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        connection.setblocking(False)
        status = connection.connect_ex(address)
        if status not in (0, errno.EINPROGRESS):
            connection.close()
            raise OSError(status, os.strerror(status))
        pending[connection.fileno()] = connection
    connected: list[socket.socket] = []
    poller = select.poll()
    for descriptor in pending:
        poller.register(descriptor, select.POLLOUT)
    deadline = time.monotonic() + timeout
    while pending and time.monotonic() < deadline:
        for descriptor, _ in poller.poll(100):
            connection = pending.pop(descriptor)
            poller.unregister(descriptor)
            if connection.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                connected.append(connection)
            else:
                connection.close()
    for connection in pending.values():
        connection.close()
    return connected


def main() -> None:
    """Runs the test module's cases (unittest arguments after the script's name)."""
    missing = [name for name, value in (("MARROWGATE_MODBUS", GATEWAY),
                                        ("OLVANECTL", OLVANECTL)) if not value]
    if missing:
        sys.exit(f"set {', '.join(missing)} (CTest does): see gateway_testing.py")
    unittest.main(module="__main__", verbosity=2)
