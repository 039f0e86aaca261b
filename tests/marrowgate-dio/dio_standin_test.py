#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""marrowgate-dio against another library of the same ABI.

The test builds a recording stand-in libolvane.so.1 (recording_olvane.c: the five
functions, logging each call with its arguments) and puts it in place of ours with
LD_LIBRARY_PATH. The program must start on it (it binds every symbol at start), make
exactly the calls of each command, and import nothing else from the library.

Usage: dio_standin_test.py MARROWGATE_DIO C_COMPILER OLVANE_INCLUDE_DIR [unittest args...]
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from dio_testing import SUMMARY, run  # noqa: E402
from library_imports import FIVE, library_imports, tool_output  # noqa: E402

DIO = ""
COMPILER = ""
INCLUDE_DIR = ""


class StandIn(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp(prefix="dio-standin-")
        cls.library = os.path.join(cls.directory, "libolvane.so.1")
        here = os.path.dirname(os.path.abspath(__file__))
        source = os.path.join(here, "recording_olvane.c")
        subprocess.run([COMPILER, "-std=c11", "-Wall", "-Wextra", "-Werror", "-fPIC", "-shared",
                        "-fvisibility=hidden", "-I", INCLUDE_DIR,
                        "-I", os.path.join(here, "..", "standin"), "-Wl,-soname,libolvane.so.1",
                        "-o", cls.library, source], check=True, timeout=120)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.directory, ignore_errors=True)

    def setUp(self):
        self.log = os.path.join(self.directory, "calls")
        if os.path.exists(self.log):
            os.remove(self.log)
        self.env = dict(os.environ, LD_LIBRARY_PATH=self.directory, OLVANE_CALL_LOG=self.log)
        self.env.pop("OLVANE_BENCH", None)

    def calls(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as log:
            return log.read().splitlines()

    def test_the_stand_in_is_the_library_it_loads(self):
        resolved = re.search(r"libolvane\.so\.1 => (\S+)", tool_output("ldd", DIO, env=self.env))
        self.assertIsNotNone(resolved)
        self.assertEqual(os.path.realpath(resolved.group(1)), os.path.realpath(self.library))
        dynamic = tool_output("readelf", "-d", DIO)
        self.assertIn("Shared library: [libolvane.so.1]", dynamic)
        self.assertRegex(dynamic, r"FLAGS.*\bNOW\b", "bound at start")

    def test_it_imports_the_five_functions_and_nothing_else_from_the_library(self):
        self.assertEqual(library_imports(DIO, self.env), FIVE)

    def test_each_command_makes_exactly_its_calls(self):
        cases = [
            (["list"], ["GetDevices", "QueryDeviceInfo 0 256 null null",
                        "QueryDeviceInfo 2 256 null null"],
             "0  0x00008002  compatible    Stand-in board 0\n"
             "2  0x00001234  incompatible  Stand-in board 2\n"),
            (["get"], ["DIO_ReadAll -3"],
             "A0 00000000  B0 00000000  C0 00000000  A1 00000000  B1 00000000  C1 10000000  "
             "(bits 7..0)\n"),
            (["get", "-d", "4", "C1.7", "A0", "A0.0"], ["DIO_ReadAll 4"],
             "C1.7=1\nA0=0x00\nA0.0=0\n"),
            # -d before the command, and after it, where it wins; the last one given counts.
            (["-d", "5", "get", "C1.7"], ["DIO_ReadAll 5"], "C1.7=1\n"),
            (["-d", "5", "get", "-d", "4", "C1.7"], ["DIO_ReadAll 4"], "C1.7=1\n"),
            (["get", "-d", "5", "C1.7", "--device=-3"], ["DIO_ReadAll -3"], "C1.7=1\n"),
            (["config"], ["DIO_Configure -3 0 0x0000 ff ff ff ff ff ff"], ""),
            (["config", "-d", "1", "--outputs", "C1,A0,B1", "--data", "1,2,3,4,5,0xa6",
              "--tristate", "on"], ["DIO_Configure 1 1 0x0031 01 02 03 04 05 a6"], ""),
            (["set", "-d", "2", "A1.2=high", "5=low", "47=1", "A1.2=0"],
             ["DIO_Write1 2 26 1", "DIO_Write1 2 5 0", "DIO_Write1 2 47 1", "DIO_Write1 2 26 0"],
             ""),
        ]
        for arguments, expected_calls, expected_out in cases:
            with self.subTest(arguments=arguments):
                self.setUp()
                self.assertEqual(run([DIO, *arguments], self.env), (0, expected_out, ""))
                self.assertEqual(self.calls(), expected_calls)

    def test_monitor_only_reads_and_follows_the_lines(self):
        status, out, err = run([DIO, "monitor", "-d", "6", "--for", "0.1"], self.env)
        self.assertEqual(status, 0, err)
        summary = SUMMARY.search(err)
        self.assertIsNotNone(summary, err)
        calls = self.calls()
        self.assertEqual(set(calls), {"DIO_ReadAll 6"})
        self.assertEqual(len(calls), int(summary.group(1)))
        # The stand-in counts up in port A0: line A0.0 toggles from the second read on.
        self.assertEqual(out.splitlines()[0].split()[1:], ["A0.0", "high"])
        self.assertEqual(sum(1 for line in out.splitlines() if line.endswith("A0.0 high")),
                         len(calls) // 2)

    def test_every_status_is_named(self):
        names = {1: "no bench", 2: "bad index", 3: "no device", 4: "no unique device",
                 5: "null pointer", 6: "bad line", 7: "bad mask", 99: "unknown status"}
        for code, name in names.items():
            with self.subTest(code=code):
                self.setUp()
                self.env["OLVANE_STANDIN_STATUS"] = str(code)
                status, out, err = run([DIO, "set", "-d", "3", "1=high", "2=high"], self.env)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "marrowgate-dio: DIO_Write1 on 3: %s (%d)\n" % (name, code))
                self.assertEqual(self.calls(), ["DIO_Write1 3 1 1"], "stops at the failure")

    def test_a_failing_query_ends_list(self):
        self.env["OLVANE_STANDIN_STATUS"] = "3"
        self.assertEqual(run([DIO, "list"], self.env),
                         (1, "", "marrowgate-dio: QueryDeviceInfo on 0: no device (3)\n"))
        self.env["OLVANE_STANDIN_DEVICES"] = "0"
        self.assertEqual(run([DIO, "list"], self.env), (0, "no board found\n", ""))


if __name__ == "__main__":
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    DIO, COMPILER, INCLUDE_DIR = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:], verbosity=2)
