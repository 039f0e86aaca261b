# SPDX-License-Identifier: MIT
"""The device library itself: its five functions through ctypes, and nothing else.

Each function is declared with the argument and result types of OLVANE.h, and each
method here makes exactly one call. A call that returns a status other than OLVANE_OK
raises OlvaneError; arguments are the caller's to check (see Board and devices()).
"""

from __future__ import annotations

import ctypes
import os
import threading
from typing import Final, Optional, Union

from .errors import OK, OlvaneError

LIBRARY_NAME: Final = "libolvane.so.1"
"""The library's SONAME: the file the dynamic loader looks for by default."""

NAME_CAPACITY: Final = 256
"""The most characters of a board name that QueryDeviceInfo copies (OLVANE_NAME_CAPACITY)."""

PORT_BYTES: Final = 6

_PortData = ctypes.c_uint8 * PORT_BYTES
_u8_p = ctypes.POINTER(ctypes.c_uint8)
_u16_p = ctypes.POINTER(ctypes.c_uint16)
_u32_p = ctypes.POINTER(ctypes.c_uint32)
_char_p = ctypes.POINTER(ctypes.c_char)

LibraryPath = Union[str, "os.PathLike[str]"]


class _DlInfo(ctypes.Structure):
    _fields_ = [
        ("dli_fname", ctypes.c_char_p),
        ("dli_fbase", ctypes.c_void_p),
        ("dli_sname", ctypes.c_char_p),
        ("dli_saddr", ctypes.c_void_p),
    ]


class Library:
    """A loaded device library: the five functions of OLVANE.h.

    ``Library()`` loads ``libolvane.so.1`` wherever the dynamic loader finds it (so a
    vendor library of the same ABI takes its place through LD_LIBRARY_PATH);
    ``Library("/some/dir/libolvane.so.1")`` loads that file.
    """

    def __init__(self, path: Optional[LibraryPath] = None) -> None:
        self.requested: str = LIBRARY_NAME if path is None else os.fspath(path)
        try:
            dll = ctypes.CDLL(self.requested)
        except OSError as error:
            raise OSError(
                f"cannot load the device library {self.requested!r}: {error}. Put the "
                f"directory of {LIBRARY_NAME} on LD_LIBRARY_PATH, or give its path"
            ) from error

        self._get_devices = dll.GetDevices
        self._get_devices.argtypes = []
        self._get_devices.restype = ctypes.c_uint32

        self._query_device_info = dll.QueryDeviceInfo
        self._query_device_info.argtypes = [
            ctypes.c_int32,
            _u32_p,
            _u32_p,
            _char_p,
            ctypes.c_void_p,
            ctypes.c_void_p,
        ]
        self._query_device_info.restype = ctypes.c_uint32

        self._configure = dll.DIO_Configure
        self._configure.argtypes = [ctypes.c_int32, ctypes.c_int32, _u16_p, _u8_p]
        self._configure.restype = ctypes.c_uint32

        self._read_all = dll.DIO_ReadAll
        self._read_all.argtypes = [ctypes.c_int32, _u8_p]
        self._read_all.restype = ctypes.c_uint32

        self._write1 = dll.DIO_Write1
        self._write1.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_int32]
        self._write1.restype = ctypes.c_uint32

    @property
    def file(self) -> str:
        """The file the library was loaded from, as the dynamic loader reports it."""
        info = _DlInfo()
        address = ctypes.cast(self._get_devices, ctypes.c_void_p)
        try:
            dladdr = ctypes.CDLL(None).dladdr
        except AttributeError:
            return self.requested
        dladdr.argtypes = [ctypes.c_void_p, ctypes.POINTER(_DlInfo)]
        dladdr.restype = ctypes.c_int
        if dladdr(address, ctypes.byref(info)) == 0 or not info.dli_fname:
            return self.requested
        return os.path.abspath(os.fsdecode(info.dli_fname))

    def __repr__(self) -> str:
        return f"Library({self.requested!r})"

    def get_devices(self) -> int:
        """GetDevices(): the mask of occupied slots (0 when there is no usable bench)."""
        return int(self._get_devices())

    def query_device_info(self, index: int) -> tuple[int, bytes]:
        """QueryDeviceInfo(index, ...): the board's product id and the name it reports."""
        product_id = ctypes.c_uint32(0)
        name_length = ctypes.c_uint32(NAME_CAPACITY)
        name = ctypes.create_string_buffer(NAME_CAPACITY)
        status = self._query_device_info(
            index, ctypes.byref(product_id), ctypes.byref(name_length), name, None, None
        )
        if status != OK:
            raise OlvaneError("QueryDeviceInfo", index, status)
        # A length beyond the buffer would be the library's fault; never read past it.
        return product_id.value, name.raw[: min(name_length.value, NAME_CAPACITY)]

    def configure(self, index: int, tristate: int, direction_mask: int, data: bytes) -> None:
        """DIO_Configure(index, tristate, &direction_mask, data)."""
        mask = ctypes.c_uint16(direction_mask)
        latches = _PortData.from_buffer_copy(data)
        status = self._configure(index, tristate, ctypes.byref(mask), latches)
        if status != OK:
            raise OlvaneError("DIO_Configure", index, status)

    def read_all(self, index: int) -> bytes:
        """DIO_ReadAll(index, data): the six port bytes."""
        data = _PortData()
        status = self._read_all(index, data)
        if status != OK:
            raise OlvaneError("DIO_ReadAll", index, status)
        return bytes(data)

    def write1(self, index: int, line: int, level: int) -> None:
        """DIO_Write1(index, line, level)."""
        status = self._write1(index, line, level)
        if status != OK:
            raise OlvaneError("DIO_Write1", index, status)


_loaded: dict[str, Library] = {}
_loading = threading.Lock()


def load_library(library: Union[Library, LibraryPath, None] = None) -> Library:
    """The library to use: a Library as given, or the one at a path (loaded once per path),
    or by default ``libolvane.so.1`` as the dynamic loader finds it."""
    if isinstance(library, Library):
        return library
    if library is not None and not isinstance(library, (str, os.PathLike)):
        raise TypeError(f"library is a Library or a path, not {type(library).__name__}")
    key = LIBRARY_NAME if library is None else os.fspath(library)
    with _loading:
        if key not in _loaded:
            _loaded[key] = Library(key)
        return _loaded[key]
