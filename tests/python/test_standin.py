# SPDX-License-Identifier: MIT
"""The module over another library of the same ABI: a recording stand-in (built from
recording_olvane.c as libolvane.so.1) that logs every call with its argument values.

The stand-in defines the five functions and nothing else, so a lookup of any other
symbol would fail; the log shows which of the five the module calls, in what order, and
with exactly which values: -3 for the only board, -1 and 0 for true and false, 256 in
*NameLength, two null reserved pointers, six bytes of data.

Each run is a process of its own: once a library with the SONAME libolvane.so.1 is in a
process, the loader hands it out for that name.
"""

import json
import os
import subprocess
import sys

import pytest

STANDIN = os.environ["OLVANE_TEST_STANDIN"]

SCRIPT = r"""
import dataclasses, json, os, sys
import olvane

library = sys.argv[1] or None
result = {"devices": [dataclasses.astuple(device) for device in olvane.devices(library)]}
board = olvane.Board(library=library)
board.configure(outputs=["A1"], data=bytes([0, 0, 0, 0xFF, 0, 0]))
board.configure(outputs=("A0", "c1"), data=bytearray([1, 2, 3, 4, 5, 6]), tristate=True)
board.configure()
result["levels"] = bytes(board.read()).hex()
board.write("A1.2", True)
board.write(0, False)
board.write(47, 1)
olvane.Board(3, library=library).write("B0.5", 0)
for refused in (
    lambda: board.write(48, True),
    lambda: board.write(26, "high"),
    lambda: board.configure(outputs=["D0"]),
    lambda: board.configure(data=bytes(5)),
    lambda: olvane.Board(8, library=library),
):
    try:
        refused()
    except (ValueError, TypeError):
        pass
    else:
        sys.exit("a bad argument was not refused")
result["errors"] = []
for index, call in ((6, lambda b: b.read()), (7, lambda b: b.write(1, True))):
    try:
        call(olvane.Board(index, library=library))
    except olvane.OlvaneError as error:
        result["errors"].append([error.function, error.index, error.status, error.status_name])
# A board that GetDevices reports but QueryDeviceInfo does not know.
os.environ["OLVANE_RECORDING_DEVICES"] = "0x81"
try:
    olvane.devices(library)
except olvane.OlvaneError as error:
    result["errors"].append([error.function, error.index, error.status, error.status_name])
result["file"] = olvane.load_library(library).file
print(json.dumps(result))
"""

EXPECTED_CALLS = [
    "GetDevices()",
    "QueryDeviceInfo(0, ProductId set, *NameLength 256, Name set, null, null)",
    "QueryDeviceInfo(2, ProductId set, *NameLength 256, Name set, null, null)",
    "QueryDeviceInfo(5, ProductId set, *NameLength 256, Name set, null, null)",
    "DIO_Configure(-3, 0, *DirectionMask 0x0008, Data 00 00 00 ff 00 00)",
    "DIO_Configure(-3, -1, *DirectionMask 0x0021, Data 01 02 03 04 05 06)",
    "DIO_Configure(-3, 0, *DirectionMask 0x0000, Data ff ff ff ff ff ff)",
    "DIO_ReadAll(-3, Data set)",
    "DIO_Write1(-3, 26, -1)",
    "DIO_Write1(-3, 0, 0)",
    "DIO_Write1(-3, 47, -1)",
    "DIO_Write1(3, 13, 0)",
    "DIO_ReadAll(6, Data set)",
    "DIO_Write1(7, 1, -1)",
    "GetDevices()",
    "QueryDeviceInfo(0, ProductId set, *NameLength 256, Name set, null, null)",
    "QueryDeviceInfo(7, ProductId set, *NameLength 256, Name set, null, null)",
]


@pytest.mark.parametrize("how", ["by path", "through the loader"])
def test_the_module_makes_exactly_the_calls_of_the_header(tmp_path, how):
    log = tmp_path / "calls"
    environment = dict(os.environ, OLVANE_RECORDING_LOG=str(log))
    if how == "through the loader":
        # A vendor library of the same ABI first on the loader's path takes the place of ours.
        environment["LD_LIBRARY_PATH"] = os.path.dirname(STANDIN)
        library = ""
    else:
        library = STANDIN
    run = subprocess.run(
        [sys.executable, "-c", SCRIPT, library],
        env=environment,
        capture_output=True,
        text=True,
        check=False,
    )
    assert run.returncode == 0, run.stderr
    result = json.loads(run.stdout)

    assert log.read_text().splitlines() == EXPECTED_CALLS
    assert os.path.samefile(result["file"], STANDIN)
    assert result["devices"] == [
        [0, 0x8002, "Marrowgate 48-line DIO (stand-in)", True],
        # The characters reported, no more, a zero among them, each byte one Latin-1 character.
        [2, 0x1236, "Prüf\x00stand µA", False],
        # A name longer than the capacity: the 256 characters copied.
        [5, 0x1239, "".join(chr(ord("a") + i % 26) for i in range(256)), False],
    ]
    assert result["levels"] == "010204081080"
    assert result["errors"] == [
        ["DIO_ReadAll", 6, 99, "unknown status 99"],
        ["DIO_Write1", 7, 3, "OLVANE_ERROR_NO_DEVICE"],
        ["QueryDeviceInfo", 7, 3, "OLVANE_ERROR_NO_DEVICE"],
    ]
