# SPDX-License-Identifier: MIT
"""The module over another library of the same ABI: the stand-in device library
(tests/standin/olvane_standin.c, built as libolvane.so.1), scripted by its environment,
that logs every call with its argument values and its status.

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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import logged_calls, standin_environment  # noqa: E402

STANDIN = os.environ["OLVANE_TEST_STANDIN"]

# Boards at indices 0, 2 and 5, each with a name that tests a different rule of
# QueryDeviceInfo: board 2's has zero bytes and Latin-1 characters among those that count,
# the last of them a zero; board 5's is longer than the capacity, so only the first
# *NameLength characters are copied.
SCRIPT_OF_THE_STANDIN = {
    "boards": "0x25",
    "name_0": "Marrowgate 48-line DIO (stand-in)",
    "product_2": "0x1236",
    "name_2": r"Pr\xfcf\x00stand \xb5A\x00",
    "product_5": "0x1239",
    "name_5": "".join(chr(ord("a") + i % 26) for i in range(300)),
    "levels": "010204081080",
}

SCRIPT = r"""
import json, os, sys
import olvane


def described(device):
    error = device.error and [device.error.function, device.error.index, device.error.status,
                              device.error.status_name]
    return [device.index, device.product_id, device.name, device.compatible, error]


library = sys.argv[1] or None
result = {"devices": [described(device) for device in olvane.devices(library)]}
# One board from here on, at index 3, so that the default index names it.
os.environ["OLVANE_STANDIN_BOARDS"] = "0x08"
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
os.environ["OLVANE_STANDIN_FAIL"] = "DIO_ReadAll@6=99"
for index, call in ((6, lambda b: b.read()), (7, lambda b: b.write(1, True))):
    try:
        call(olvane.Board(index, library=library))
    except olvane.OlvaneError as error:
        result["errors"].append([error.function, error.index, error.status, error.status_name])
# Boards that GetDevices reports but whose QueryDeviceInfo fails (gone by then, or a remote
# board that refuses the request) are listed with what failed, and hide no other board.
os.environ["OLVANE_STANDIN_BOARDS"] = "0x8b"
os.environ["OLVANE_STANDIN_FAIL"] = "QueryDeviceInfo@1=3,QueryDeviceInfo@7=99"
result["devices with failures"] = [described(device) for device in olvane.devices(library)]
result["file"] = olvane.load_library(library).file
print(json.dumps(result))
"""

EXPECTED_CALLS = [
    "GetDevices -> 0x25",
    "QueryDeviceInfo 0 set 256 set null null -> 0",
    "QueryDeviceInfo 2 set 256 set null null -> 0",
    "QueryDeviceInfo 5 set 256 set null null -> 0",
    "DIO_Configure -3 0 0x0008 000000ff0000 -> 0",
    "DIO_Configure -3 -1 0x0021 010203040506 -> 0",
    "DIO_Configure -3 0 0x0000 ffffffffffff -> 0",
    "DIO_ReadAll -3 set -> 0",
    "DIO_Write1 -3 26 -1 -> 0",
    "DIO_Write1 -3 0 0 -> 0",
    "DIO_Write1 -3 47 -1 -> 0",
    "DIO_Write1 3 13 0 -> 0",
    "DIO_ReadAll 6 set -> 99",
    "DIO_Write1 7 1 -1 -> 3",
    "GetDevices -> 0x8b",
    "QueryDeviceInfo 0 set 256 set null null -> 0",
    "QueryDeviceInfo 1 set 256 set null null -> 3",
    "QueryDeviceInfo 3 set 256 set null null -> 0",
    "QueryDeviceInfo 7 set 256 set null null -> 99",
]


@pytest.mark.parametrize("how", ["by path", "through the loader"])
def test_the_module_makes_exactly_the_calls_of_the_header(tmp_path, how):
    log = tmp_path / "calls"
    environment = standin_environment(STANDIN, str(log), **SCRIPT_OF_THE_STANDIN)
    if how == "through the loader":
        # A vendor library of the same ABI first on the loader's path takes the place of ours.
        library = ""
    else:
        # The real library first on the loader's path: only the path given picks the stand-in.
        environment["LD_LIBRARY_PATH"] = os.environ.get("LD_LIBRARY_PATH", "")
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

    assert logged_calls(str(log)) == EXPECTED_CALLS
    assert os.path.samefile(result["file"], STANDIN)
    assert result["devices"] == [
        [0, 0x8002, "Marrowgate 48-line DIO (stand-in)", True, None],
        # The characters reported, zeros among them and at the end, each byte one Latin-1
        # character.
        [2, 0x1236, "Prüf\x00stand µA\x00", False, None],
        # A name longer than the capacity: the 256 characters copied.
        [5, 0x1239, "".join(chr(ord("a") + i % 26) for i in range(256)), False, None],
    ]
    assert result["levels"] == "010204081080"
    assert result["errors"] == [
        ["DIO_ReadAll", 6, 99, "unknown status 99"],
        ["DIO_Write1", 7, 3, "OLVANE_ERROR_NO_DEVICE"],
    ]
    assert result["devices with failures"] == [
        [0, 0x8002, "Marrowgate 48-line DIO (stand-in)", True, None],
        [1, None, None, False, ["QueryDeviceInfo", 1, 3, "OLVANE_ERROR_NO_DEVICE"]],
        [3, 0x8002, "Stand-in board 3", True, None],
        [7, None, None, False, ["QueryDeviceInfo", 7, 99, "unknown status 99"]],
    ]
