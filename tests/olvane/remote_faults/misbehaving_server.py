#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A Modbus TCP server on loopback that misbehaves on command, run as a process of its own
so that its threads never hold up the timed calls of the test that drives it.

It serves the map of OLVANE_MODBUS.h well enough for the library's requests (FC4 from
register 0 and from 16, FC5, FC16) while its mode is "answer", and otherwise:
  silent            reads every request and never answers;
  exception CODE    answers every request with that exception code;
  stale             answers with the transaction id of the connection's previous request
                    (one below for the first), and levels that no request was answered with;
  late MS           answers with the right transaction id, MS milliseconds late, with those
                    levels;
  slow MS           answers every request well, MS milliseconds after it came (one
                    connection's requests one after another, as most servers do);
  unit N            answers with unit id N, as a gateway of several units would for
                    another of its boards, and those levels;
  protocol N        answers with protocol id N, and those levels;
  length DELTA      answers with an MBAP length DELTA more than the reply's (fewer for a
                    negative DELTA), and those levels;
  name-only         answers well, but its input registers end with the board's name: a
                    read past it gets exception 0x02.

Commands, one a line on standard input, each answered with one line on standard output:
  mode NAME [ARGUMENT]  ->  ok
  stats                 ->  {"connections": N, "requests": N, "closed": N,
                             "request_times": [...], "close_times": [...]}
                            (times are time.monotonic(), which is CLOCK_MONOTONIC: the
                            driving process's clock too)
  quit                  ->  (ends)
The first line it writes is "listening PORT". It also ends by itself after LIFETIME seconds
(its only argument, 600 by default), whatever happens to the test.

    misbehaving_server.py [LIFETIME]
"""

from __future__ import annotations

import json
import os
import socket
import struct
import sys
import threading
import time
from typing import Optional

# The levels of a good answer, and those that only a stale or late answer carries: a read
# that returns the second has taken an answer for another request.
GOOD_LEVELS = (0x5A, 0xA5, 0x0F, 0xF0, 0x3C, 0xC3)
POISON_LEVELS = (0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE)

PRODUCT_ID = 0x8002
BOARD_NAME = b"misbehaving server"
READ_HOLDING_REGISTERS = 0x03
READ_INPUT_REGISTERS = 0x04
ILLEGAL_FUNCTION = 0x01
POLL_SECONDS = 0.05  # how often every blocked thread looks whether to end


class Server:
    def __init__(self) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.listener.settimeout(POLL_SECONDS)
        self.port: int = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.mode = "answer"
        self.argument = 0
        self.connections = 0
        self.request_times: list[float] = []
        self.close_times: list[float] = []
        self.ending = threading.Event()

    def set_mode(self, name: str, argument: int) -> None:
        with self.lock:
            self.mode, self.argument = name, argument

    def stats(self) -> dict[str, object]:
        with self.lock:
            return {"connections": self.connections, "requests": len(self.request_times),
                    "closed": len(self.close_times), "request_times": list(self.request_times),
                    "close_times": list(self.close_times)}

    def accept_until_ending(self) -> None:
        while not self.ending.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            with self.lock:
                self.connections += 1
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def receive(self, connection: socket.socket, count: int) -> Optional[bytes]:
        """count bytes, or None once the peer closed (or the server ends)."""
        data = b""
        while len(data) < count and not self.ending.is_set():
            try:
                chunk = connection.recv(count - len(data))
            except socket.timeout:
                continue
            except OSError:
                return None
            if not chunk:
                return None
            data += chunk
        return data if len(data) == count else None

    def serve(self, connection: socket.socket) -> None:
        connection.settimeout(POLL_SECONDS)
        previous_transaction: Optional[int] = None
        try:
            while True:
                header = self.receive(connection, 7)
                if header is None:
                    break
                transaction, _, length, unit = struct.unpack(">HHHB", header)
                pdu = self.receive(connection, max(length - 1, 0))
                if pdu is None:
                    break
                with self.lock:
                    self.request_times.append(time.monotonic())
                    mode, argument = self.mode, self.argument
                reply = self.reply(mode, argument, transaction, previous_transaction, unit, pdu)
                previous_transaction = transaction
                if reply is None:
                    continue
                if mode in ("late", "slow"):
                    time.sleep(argument / 1000)
                try:
                    connection.sendall(reply)
                except OSError:
                    break
        finally:
            with self.lock:
                self.close_times.append(time.monotonic())
            connection.close()

    @staticmethod
    def reply(mode: str, argument: int, transaction: int, previous: Optional[int], unit: int,
              pdu: bytes) -> Optional[bytes]:
        if mode == "silent" or not pdu:
            return None
        function = pdu[0]
        if mode == "exception":
            body = bytes([function | 0x80, argument])
        else:
            good = mode in ("answer", "slow", "name-only")
            body = answer(pdu, GOOD_LEVELS if good else POISON_LEVELS, mode == "name-only")
        protocol, length = 0, len(body) + 1
        if mode == "stale":
            transaction = (transaction - 1) & 0xFFFF if previous is None else previous
        elif mode == "unit":
            unit = argument
        elif mode == "protocol":
            protocol = argument
        elif mode == "length":
            length += argument
        return struct.pack(">HHHB", transaction, protocol, length, unit) + body


def input_registers(levels: tuple[int, ...]) -> list[int]:
    """The input registers of OLVANE_MODBUS.h from 0: levels, then from 16 the product id,
    the name's length and the name, two bytes a register."""
    registers = [0] * (19 + 128)
    registers[0:6] = levels
    registers[16], registers[17] = PRODUCT_ID >> 16, PRODUCT_ID & 0xFFFF
    registers[18] = len(BOARD_NAME)
    padded = BOARD_NAME.ljust(256, b"\0")
    registers[19:] = [padded[i] << 8 | padded[i + 1] for i in range(0, 256, 2)]
    return registers


def answer(pdu: bytes, levels: tuple[int, ...], name_only: bool = False) -> bytes:
    function = pdu[0]
    if function in (READ_INPUT_REGISTERS, READ_HOLDING_REGISTERS) and len(pdu) == 5:
        address, count = struct.unpack(">HH", pdu[1:5])
        registers = input_registers(levels) if function == READ_INPUT_REGISTERS else [0] * 9
        if name_only and function == READ_INPUT_REGISTERS:
            registers = registers[:19 + (len(BOARD_NAME) + 1) // 2]
        if address + count > len(registers) or count == 0:
            return bytes([function | 0x80, 0x02])
        values = registers[address:address + count]
        return bytes([function, 2 * count]) + struct.pack(f">{count}H", *values)
    if function in (0x05, 0x06) and len(pdu) == 5:
        return pdu  # the write's echo
    if function in (0x0F, 0x10) and len(pdu) >= 5:
        return pdu[:5]  # address and count
    return bytes([function | 0x80, ILLEGAL_FUNCTION])


def main() -> None:
    lifetime = float(sys.argv[1]) if len(sys.argv) > 1 else 600.0
    server = Server()
    threading.Thread(target=server.accept_until_ending, daemon=True).start()
    ender = threading.Timer(lifetime, os._exit, args=(1,))
    ender.daemon = True
    ender.start()
    print(f"listening {server.port}", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "quit":
            break
        if words[0] == "mode":
            server.set_mode(words[1], int(words[2], 0) if len(words) > 2 else 0)
            print("ok", flush=True)
        elif words[0] == "stats":
            print(json.dumps(server.stats()), flush=True)
        else:
            print(f"unknown command {words[0]}", flush=True)
    server.ending.set()
    time.sleep(POLL_SECONDS * 2)


if __name__ == "__main__":
    main()
