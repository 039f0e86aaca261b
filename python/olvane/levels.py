# SPDX-License-Identifier: MIT
"""The levels of a board's 48 lines at one moment, as DIO_ReadAll reports them."""

from __future__ import annotations

from typing import Iterator, Union

from .names import LINE_COUNT, LINES_PER_PORT, PORT_COUNT, PORT_NAMES, Line, Port
from .names import line_index, port_index

BytesLike = Union[bytes, bytearray, memoryview]


class Levels:
    """Six port bytes (A0, B0, C0, A1, B1, C1), immutable; a set bit is a high line.

    >>> levels = Levels(bytes([0xFF, 0, 0, 0x04, 0, 0]))
    >>> levels[26], levels["A1.2"], levels["A1.3"]
    (True, True, False)
    >>> levels.port("A1"), levels.port(0)
    (4, 255)
    >>> bytes(levels)
    b'\\xff\\x00\\x00\\x04\\x00\\x00'
    """

    __slots__ = ("_data",)
    _data: bytes

    def __init__(self, data: BytesLike) -> None:
        """Levels from six bytes, one for each port in the order A0, B0, C0, A1, B1, C1."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"levels are made from six bytes, not {type(data).__name__}")
        copied = bytes(data)
        if len(copied) != PORT_COUNT:
            raise ValueError(f"levels are six bytes, one per port; got {len(copied)}")
        object.__setattr__(self, "_data", copied)

    @classmethod
    def _of_port_bytes(cls, data: bytes) -> "Levels":
        # For six bytes just read from the library: no checks, no copy.
        levels = object.__new__(cls)
        object.__setattr__(levels, "_data", data)
        return levels

    def __setattr__(self, name: str, value: object) -> None:
        raise AttributeError("Levels are immutable")

    def __delattr__(self, name: str) -> None:
        raise AttributeError("Levels are immutable")

    def __getitem__(self, line: Line) -> bool:
        """The level of a line (0 to 47, or a name such as "A1.2"): True when high."""
        index = line_index(line)
        return (self._data[index // LINES_PER_PORT] >> (index % LINES_PER_PORT)) & 1 == 1

    def port(self, port: Port) -> int:
        """The eight levels of a port (0 to 5, or "A0" to "C1") as a byte; bit b is line b."""
        return self._data[port_index(port)]

    def __len__(self) -> int:
        return LINE_COUNT

    def __iter__(self) -> Iterator[bool]:
        """The 48 levels in line order, 0 to 47."""
        return (self[line] for line in range(LINE_COUNT))

    def __bytes__(self) -> bytes:
        return self._data

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Levels):
            return NotImplemented
        return self._data == other._data

    def __hash__(self) -> int:
        return hash(self._data)

    def __repr__(self) -> str:
        ports = ", ".join(f"{name}=0x{byte:02x}" for name, byte in zip(PORT_NAMES, self._data))
        return f"Levels({ports})"
