# SPDX-License-Identifier: MIT
"""Boards as a script uses them: the list of boards present, and one board's lines."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass
from typing import Final, Optional, Union

from .errors import DEFAULT_DEVICE_INDEX, OlvaneError
from .levels import BytesLike, Levels
from .library import PORT_BYTES, Library, LibraryPath, load_library
from .names import PORT_COUNT, Line, Port, line_index, port_index

SLOT_COUNT: Final = 8
"""Device indices 0 to 7 name the eight slots of a bench."""

COMPATIBLE_PRODUCT_ID: Final = 0x8002
"""The product id of a Marrowgate 48-line board."""

# What OLVANE.h's callers pass for a true and a false flag.
_LIBRARY_TRUE: Final = -1
_LIBRARY_FALSE: Final = 0

LibraryChoice = Union[Library, LibraryPath, None]


@dataclass(frozen=True)
class Device:
    """A board that GetDevices reports, with what QueryDeviceInfo says of it, or, when
    that query failed, the error it failed with."""

    index: int
    """Its device index, 0 to 7."""
    product_id: Optional[int]
    """None when the query failed."""
    name: Optional[str]
    """Exactly the characters the library reported, each byte taken as Latin-1; None when
    the query failed."""
    compatible: bool
    """True for a Marrowgate 48-line board (product id 0x8002); False when the query
    failed."""
    error: Optional[OlvaneError] = None
    """The OlvaneError of the QueryDeviceInfo that failed (its function, index and status),
    or None when the board answered."""


def devices(library: LibraryChoice = None) -> list[Device]:
    """The boards present: one Device for each index that GetDevices reports.

    A board whose QueryDeviceInfo fails (a remote board whose server refuses the request,
    or one unplugged between the two calls) is listed all the same, with ``product_id``
    and ``name`` None and the failure in ``error``, so that it hides no other board; this
    raises nothing for it.
    """
    loaded = load_library(library)
    mask = loaded.get_devices()
    found = []
    for index in range(SLOT_COUNT):
        if (mask >> index) & 1:
            try:
                product_id, name = loaded.query_device_info(index)
            except OlvaneError as error:
                found.append(Device(index, None, None, False, error))
                continue
            compatible = product_id == COMPATIBLE_PRODUCT_ID
            found.append(Device(index, product_id, name.decode("latin-1"), compatible))
    return found


def _check_index(index: object) -> int:
    if isinstance(index, bool) or not isinstance(index, int):
        raise TypeError(f"a device index is an int, not {type(index).__name__}")
    if index != DEFAULT_DEVICE_INDEX and not 0 <= index < SLOT_COUNT:
        raise ValueError(f"bad device index {index}: expected 0 to 7, or -3 for the only board")
    return index


def _check_flag(value: object, what: str) -> bool:
    if isinstance(value, bool):
        return value
    if isinstance(value, int) and value in (0, 1):
        return bool(value)
    if isinstance(value, int):
        raise ValueError(f"{what} is True or False (or 1 or 0), not {value}")
    raise TypeError(f"{what} is a bool, not {type(value).__name__}")


class Board:
    """One board, named by its device index: 0 to 7, or -3 (the default) for the only
    board present. Making a Board loads the library but calls none of its functions; each
    method below is one call.

    >>> board = olvane.Board()
    >>> board.configure(outputs=["A1"], data=bytes(6))   # A1 drives its lines low
    >>> board.write("A1.2", True)                        # and now line 26 high
    >>> board.read()["A1.2"]
    True
    """

    def __init__(self, index: int = DEFAULT_DEVICE_INDEX, *, library: LibraryChoice = None) -> None:
        """A board at a device index, through the given library (a Library or the path of
        one); by default libolvane.so.1 as the dynamic loader finds it."""
        self._index = _check_index(index)
        self._library = load_library(library)

    @property
    def index(self) -> int:
        """The device index every call passes."""
        return self._index

    @property
    def library(self) -> Library:
        """The device library the calls go to."""
        return self._library

    def __repr__(self) -> str:
        return f"Board({self._index})"

    def read(self) -> Levels:
        """The levels of all 48 lines (DIO_ReadAll), outputs included."""
        return Levels._of_port_bytes(self._library.read_all(self._index))

    def configure(
        self,
        outputs: Iterable[Port] = (),
        data: BytesLike = b"\xff" * PORT_BYTES,
        tristate: bool = False,
    ) -> None:
        """Makes the given ports outputs and all others inputs, sets the six output
        latches from data (A0 to C1), and turns tristate on or off (DIO_Configure).

        ``outputs`` names ports as "A0" to "C1" or 0 to 5, e.g. ``("A1", "B1")``.
        """
        if isinstance(outputs, (str, bytes)) or not isinstance(outputs, Iterable):
            raise TypeError(
                "outputs is a collection of ports such as ('A1', 'B1'), "
                f"not {type(outputs).__name__}"
            )
        mask = 0
        for port in outputs:
            mask |= 1 << port_index(port)
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data is six bytes, one per port, not {type(data).__name__}")
        latches = bytes(data)
        if len(latches) != PORT_COUNT:
            raise ValueError(f"data is six bytes, one per port; got {len(latches)}")
        flag = _LIBRARY_TRUE if _check_flag(tristate, "tristate") else _LIBRARY_FALSE
        self._library.configure(self._index, flag, mask, latches)

    def write(self, line: Line, high: bool) -> None:
        """Sets one line's output latch high or low (DIO_Write1); the line is 0 to 47 or a
        name such as "A1.2". Its level follows only while its port is a driving output."""
        number = line_index(line)
        level = _LIBRARY_TRUE if _check_flag(high, "high") else _LIBRARY_FALSE
        self._library.write1(self._index, number, level)
