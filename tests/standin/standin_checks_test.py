#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The stand-in checks its arguments as the library does.

Each case of a table of bad calls, and of calls to an empty slot, runs against the real
library, on a new bench of its own, and against the stand-in with the boards of that bench:
both must return the same status, and neither may write through a pointer of a failing
call. Each library is loaded by path in a process of its own, so that the two are never in
one process.

Usage: standin_checks_test.py LIBRARY STANDIN_LIBRARY [unittest args...]
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

LIBRARY = ""
STANDIN = ""

PRODUCT_ID_BEFORE = 0xDEADBEEF
NAME_LENGTH_BEFORE = 17
FILL = 0xA5

# (function, device index, which pointers are null or the line, the mask): each case
# stands for one check, or for two failing at once, where the order of the checks decides.
# Slots 3 to 7 of a new bench are empty.
CASES = [
    ("GetDevices",),
    ("QueryDeviceInfo", 8, []),
    ("QueryDeviceInfo", -1, ["ProductId", "NameLength", "Name"]),  # the index first
    ("QueryDeviceInfo", -3, ["ProductId"]),
    ("QueryDeviceInfo", 3, ["NameLength"]),  # pointers before the board
    ("QueryDeviceInfo", 7, ["Name"]),
    ("QueryDeviceInfo", 4, []),
    ("DIO_Configure", 8, [], 0x3F),
    ("DIO_Configure", 9, ["DirectionMask", "Data"], 0x40),
    ("DIO_Configure", 3, ["DirectionMask"], 0),
    ("DIO_Configure", 0, ["Data"], 0x40),  # pointers before the mask
    ("DIO_Configure", 1, [], 0x40),
    ("DIO_Configure", 0, [], 0x8000),
    ("DIO_Configure", 5, [], 0x40),  # the mask before the board
    ("DIO_Configure", 5, [], 0x3F),
    ("DIO_ReadAll", -2, ["Data"]),
    ("DIO_ReadAll", 3, ["Data"]),
    ("DIO_ReadAll", 6, []),
    ("DIO_Write1", 8, 48),
    ("DIO_Write1", -4, 0),
    ("DIO_Write1", 0, 48),
    ("DIO_Write1", 4, -1),  # the line before the board
    ("DIO_Write1", 7, 47),
]

# Runs in a process of its own: every case against the library at argv[1], as JSON: the
# status and what each pointer's target holds after the call.
PROGRAM = r"""
import ctypes, json, sys
library = ctypes.CDLL(sys.argv[1])
cases = json.loads(sys.argv[2])
PRODUCT_ID_BEFORE, NAME_LENGTH_BEFORE, FILL = json.loads(sys.argv[3])
for function in ("QueryDeviceInfo", "DIO_Configure", "DIO_ReadAll", "DIO_Write1", "GetDevices"):
    getattr(library, function).restype = ctypes.c_uint32
results = []
for case in cases:
    name = case[0]
    if name == "GetDevices":
        results.append([library.GetDevices()])
        continue
    index = ctypes.c_int32(case[1])
    if name == "QueryDeviceInfo":
        product_id = ctypes.c_uint32(PRODUCT_ID_BEFORE)
        name_length = ctypes.c_uint32(NAME_LENGTH_BEFORE)
        text = (ctypes.c_char * 256)(*([FILL] * 256))
        null = case[2]
        status = library.QueryDeviceInfo(
            index, None if "ProductId" in null else ctypes.byref(product_id),
            None if "NameLength" in null else ctypes.byref(name_length),
            None if "Name" in null else text, None, None)
        results.append([status, product_id.value, name_length.value, bytes(text).hex()])
    elif name == "DIO_Configure":
        mask = ctypes.c_uint16(case[3])
        data = (ctypes.c_uint8 * 6)(1, 2, 3, 4, 5, 6)
        null = case[2]
        status = library.DIO_Configure(index, ctypes.c_int32(1),
                                       None if "DirectionMask" in null else ctypes.byref(mask),
                                       None if "Data" in null else data)
        results.append([status, mask.value, bytes(data).hex()])
    elif name == "DIO_ReadAll":
        data = (ctypes.c_uint8 * 6)(*([FILL] * 6))
        status = library.DIO_ReadAll(index, None if "Data" in case[2] else data)
        results.append([status, bytes(data).hex()])
    else:
        results.append([library.DIO_Write1(index, ctypes.c_int32(case[2]), ctypes.c_int32(1))])
print(json.dumps(results))
"""


def results_of(library: str, environment: dict) -> list:
    run = subprocess.run(
        [sys.executable, "-c", PROGRAM, library, json.dumps(CASES),
         json.dumps([PRODUCT_ID_BEFORE, NAME_LENGTH_BEFORE, FILL])],
        env=environment, capture_output=True, text=True, timeout=60, check=False)
    if run.returncode != 0:
        raise AssertionError(f"{library}: {run.stderr}")
    return json.loads(run.stdout)


class StandInChecks(unittest.TestCase):
    def test_every_case_gives_the_status_of_the_library_and_writes_nothing(self):
        with tempfile.TemporaryDirectory(prefix="standin-checks-") as directory:
            base = {name: value for name, value in os.environ.items()
                    if not name.startswith("OLVANE_")}
            library = results_of(LIBRARY, dict(base, OLVANE_BENCH=os.path.join(directory,
                                                                               "bench")))
            boards = library[0][0]
            self.assertEqual(boards & 0xF8, 0, "a new bench with boards in slots 3 to 7")
            standin = results_of(STANDIN, dict(base, OLVANE_STANDIN_BOARDS=hex(boards)))
        untouched = {
            "QueryDeviceInfo": [PRODUCT_ID_BEFORE, NAME_LENGTH_BEFORE, f"{FILL:02x}" * 256],
            "DIO_ReadAll": [f"{FILL:02x}" * 6],
        }
        for case, expected, got in zip(CASES, library, standin):
            with self.subTest(case=case):
                self.assertEqual(got, expected)
                if case[0] == "GetDevices":
                    continue
                self.assertNotEqual(got[0], 0)
                if case[0] in untouched:
                    self.assertEqual(got[1:], untouched[case[0]], "wrote through a pointer")
                if case[0] == "DIO_Configure":
                    self.assertEqual(got[2], "010203040506")
        # The table reaches every check: bad index, no device, null pointer, bad line, bad
        # mask.
        self.assertEqual({result[0] for result in library[1:]}, {2, 3, 5, 6, 7})


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    LIBRARY, STANDIN = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
