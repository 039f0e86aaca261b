# SPDX-License-Identifier: MIT
"""The library's status codes, and the error raised when one of its calls fails."""

from __future__ import annotations

from typing import Final, NamedTuple, Optional

DEFAULT_DEVICE_INDEX: Final = -3
"""The device index that names the only board present (OLVANE_DEFAULT_DEVICE_INDEX)."""


class StatusCode(NamedTuple):
    """A status code of OLVANE.h: its macro's ``name`` ("OLVANE_ERROR_NO_DEVICE"), what it
    ``meaning`` says happened, and the ``short_name`` that OLVANE_StatusName gives it and
    the command-line tools print ("no device")."""

    name: str
    meaning: str
    short_name: str


# The status codes of OLVANE.h.
STATUS_CODES: Final[dict[int, StatusCode]] = {
    0: StatusCode("OLVANE_OK", "success", "success"),
    1: StatusCode("OLVANE_ERROR_NO_BENCH", "the bench cannot be used", "no bench"),
    2: StatusCode(
        "OLVANE_ERROR_BAD_INDEX", "the device index is neither 0 to 7 nor -3", "bad index"
    ),
    # Through the five functions a remote slot that cannot be reached and an empty one look
    # alike, so the words cover both.
    3: StatusCode(
        "OLVANE_ERROR_NO_DEVICE",
        "no board is plugged in at that slot, or its remote board cannot be reached or "
        "refused the request",
        "no device",
    ),
    4: StatusCode(
        "OLVANE_ERROR_NO_UNIQUE_DEVICE",
        "the bench holds no board or more than one",
        "no unique device",
    ),
    5: StatusCode("OLVANE_ERROR_NULL_POINTER", "a pointer argument is null", "null pointer"),
    6: StatusCode("OLVANE_ERROR_BAD_LINE", "the line is outside 0 to 47", "bad line"),
    7: StatusCode(
        "OLVANE_ERROR_BAD_MASK", "the direction mask has a bit above 5 set", "bad mask"
    ),
}

OK: Final = 0
ERROR_NO_BENCH: Final = 1
ERROR_BAD_INDEX: Final = 2
ERROR_NO_DEVICE: Final = 3
ERROR_NO_UNIQUE_DEVICE: Final = 4
ERROR_NULL_POINTER: Final = 5
ERROR_BAD_LINE: Final = 6
ERROR_BAD_MASK: Final = 7


def status_name(status: int) -> str:
    """The name OLVANE.h gives a status code, e.g. "OLVANE_ERROR_NO_DEVICE" for 3."""
    known = STATUS_CODES.get(status)
    return known.name if known else f"unknown status {status}"


class OlvaneError(Exception):
    """A call of the device library failed.

    Attributes: ``function`` (e.g. "DIO_ReadAll"), ``index`` (the device index it was
    given, None for a call without one), ``status`` (the code it returned) and
    ``status_name`` (e.g. "OLVANE_ERROR_NO_DEVICE"). Two errors of the same function,
    index and status are equal.
    """

    function: str
    index: Optional[int]
    status: int
    status_name: str

    def __init__(self, function: str, index: Optional[int], status: int) -> None:
        self.function = function
        self.index = index
        self.status = status
        self.status_name = status_name(status)
        known = STATUS_CODES.get(status)
        meaning = known.meaning if known else "a status that OLVANE.h does not define"
        if index is None:
            where = function
        elif index == DEFAULT_DEVICE_INDEX:
            where = f"{function} on the only board present (index -3)"
        else:
            where = f"{function} on device index {index}"
        super().__init__(f"{where} failed with {self.status_name} ({status}): {meaning}")

    # Two errors that tell of the same failure are equal, so that Devices that carry them
    # compare as the rest of a Device does, by value.
    def _failure(self) -> tuple[type["OlvaneError"], str, Optional[int], int]:
        return (type(self), self.function, self.index, self.status)

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, OlvaneError):
            return NotImplemented
        return self._failure() == other._failure()

    def __hash__(self) -> int:
        return hash(self._failure())

    def __reduce__(self) -> tuple[type["OlvaneError"], tuple[str, Optional[int], int]]:
        return (type(self), (self.function, self.index, self.status))
