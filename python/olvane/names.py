# SPDX-License-Identifier: MIT
"""Names of the board's ports and lines.

The six ports, in the order of the library's six data bytes, are A0, B0, C0, A1, B1 and
C1 (port 0 to 5). Line n is bit n % 8 of port n // 8, so line 26 is bit 2 of port A1,
written ``"A1.2"``. Everywhere the package takes a port or a line, it takes either form.
"""

from __future__ import annotations

from typing import Final, Union

PORT_NAMES: Final[tuple[str, ...]] = ("A0", "B0", "C0", "A1", "B1", "C1")
PORT_COUNT: Final = len(PORT_NAMES)
LINES_PER_PORT: Final = 8
LINE_COUNT: Final = PORT_COUNT * LINES_PER_PORT

Port = Union[int, str]
"""A port: its number 0 to 5, or its name "A0" to "C1"."""

Line = Union[int, str]
"""A line: its number 0 to 47, or its name such as "A1.2" (port A1, bit 2)."""


def _require_number(value: object, what: str) -> None:
    # bool is an int to Python, but True is no port or line number.
    if isinstance(value, bool) or not isinstance(value, (int, str)):
        raise TypeError(
            f"a {what} is an int or a str such as {'A1.2' if what == 'line' else 'A1'!r}, "
            f"not {type(value).__name__}"
        )


def port_index(port: Port) -> int:
    """The number (0 to 5) of a port given by number or by name (case does not matter).

    Raises TypeError for anything but an int or a str, ValueError for an unknown port.
    """
    _require_number(port, "port")
    if isinstance(port, int):
        if 0 <= port < PORT_COUNT:
            return port
        raise ValueError(f"bad port {port}: expected 0 to 5 or one of {', '.join(PORT_NAMES)}")
    upper = port.upper()
    if upper in PORT_NAMES:
        return PORT_NAMES.index(upper)
    raise ValueError(f"bad port {port!r}: expected one of {', '.join(PORT_NAMES)} or 0 to 5")


def port_name(port: Port) -> str:
    """The name ("A0" to "C1") of a port given by number or by name."""
    return PORT_NAMES[port_index(port)]


def line_index(line: Line) -> int:
    """The number (0 to 47) of a line given by number or by name ("A1.2" is 26).

    Raises TypeError for anything but an int or a str, ValueError for an unknown line.
    """
    _require_number(line, "line")
    if isinstance(line, int):
        if 0 <= line < LINE_COUNT:
            return line
        raise ValueError(f"bad line {line}: expected 0 to 47 or a name such as 'A1.2'")
    port, dot, bit = line.partition(".")
    if dot and port.upper() in PORT_NAMES and len(bit) == 1 and bit in "01234567":
        return PORT_NAMES.index(port.upper()) * LINES_PER_PORT + int(bit)
    raise ValueError(
        f"bad line {line!r}: expected a port A0 to C1, a dot and a bit 0 to 7, such as 'A1.2'"
    )


def line_name(line: Line) -> str:
    """The name ("A0.0" to "C1.7") of a line given by number or by name."""
    index = line_index(line)
    return f"{PORT_NAMES[index // LINES_PER_PORT]}.{index % LINES_PER_PORT}"
