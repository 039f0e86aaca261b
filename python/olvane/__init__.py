# SPDX-License-Identifier: MIT
"""Marrowgate boards from Python: the five functions of the OLVANE device library.

The Marrowgate is a USB digital I/O board with 48 lines in six 8-bit ports, A0, B0, C0,
A1, B1 and C1. Line n is bit n % 8 of port n // 8; line 26 is also called "A1.2".

Reading and driving a board::

    import olvane

    print(olvane.devices())                  # [Device(index=0, product_id=32770, ...)]
    board = olvane.Board()                   # the only board present (index -3)
    board.configure(outputs=["A1"], data=bytes(6))
    board.write("A1.2", True)
    print(board.read()["A1.2"], board.read().port("A0"))

The calls go to ``libolvane.so.1`` as the dynamic loader finds it, or to a library
given by path (``olvane.Board(0, library="/opt/vendor/lib/libolvane.so.1")``). A call
that fails raises OlvaneError with the function, the device index and the status, but
for devices(), which lists a board whose QueryDeviceInfo fails with that error in its
``error``; arguments that cannot be right raise ValueError or TypeError before any call.

For tests, olvane.bench.Bench is a simulated bench of its own in a temporary file, and
the pytest plugin olvane.pytest_plugin gives each test one as the fixture
``olvane_bench`` (enable it with ``pytest_plugins = ["olvane.pytest_plugin"]`` in
conftest.py).
"""

from .board import COMPATIBLE_PRODUCT_ID, SLOT_COUNT, Board, Device, devices
from .errors import DEFAULT_DEVICE_INDEX, STATUS_CODES, OlvaneError, StatusCode, status_name
from .levels import Levels
from .library import LIBRARY_NAME, Library, load_library
from .names import LINE_COUNT, PORT_NAMES, line_index, line_name, port_index, port_name

# After the rest, which it builds on; so that olvane.bench.Bench needs only "import olvane".
from . import bench

__all__ = [
    "Board",
    "COMPATIBLE_PRODUCT_ID",
    "DEFAULT_DEVICE_INDEX",
    "Device",
    "LIBRARY_NAME",
    "LINE_COUNT",
    "Levels",
    "Library",
    "OlvaneError",
    "PORT_NAMES",
    "SLOT_COUNT",
    "STATUS_CODES",
    "StatusCode",
    "bench",
    "devices",
    "line_index",
    "line_name",
    "load_library",
    "port_index",
    "port_name",
    "status_name",
]
