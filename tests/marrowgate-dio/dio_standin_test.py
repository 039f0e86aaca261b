#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""marrowgate-dio against another library of the same ABI.

The test puts the stand-in device library (tests/standin/olvane_standin.c, built as
libolvane.so.1) in place of ours with LD_LIBRARY_PATH, scripts it through its environment
and reads its log of every call. The program must start on it (it binds every symbol at
start), make exactly the calls of each command, and import nothing else from the library.

Usage: dio_standin_test.py MARROWGATE_DIO STANDIN_LIBRARY [unittest args...]
"""

import json
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from dio_testing import SUMMARY, run  # noqa: E402
from library_imports import FIVE, library_imports, tool_output  # noqa: E402
from standin import logged_calls, standin_environment  # noqa: E402

DIO = ""
STANDIN = ""


class StandIn(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="dio-standin-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.log = os.path.join(self.directory, "calls")
        self.script(boards="0x01")

    def script(self, **script: str) -> None:
        """A fresh log, and the stand-in scripted anew: port A0 counts the reads, C1 reads
        0x80, board 2 (when plugged in) is not a Marrowgate board."""
        if os.path.exists(self.log):
            os.remove(self.log)
        self.env = standin_environment(STANDIN, self.log, levels="000000000080",
                                       counting_port="0", product_2="0x1234", **script)

    def calls(self):
        return logged_calls(self.log)

    def test_the_stand_in_is_the_library_it_loads(self):
        resolved = re.search(r"libolvane\.so\.1 => (\S+)", tool_output("ldd", DIO, env=self.env))
        self.assertIsNotNone(resolved)
        self.assertEqual(os.path.realpath(resolved.group(1)), os.path.realpath(STANDIN))
        dynamic = tool_output("readelf", "-d", DIO)
        self.assertIn("Shared library: [libolvane.so.1]", dynamic)
        self.assertRegex(dynamic, r"FLAGS.*\bNOW\b", "bound at start")

    def test_it_imports_the_five_functions_and_nothing_else_from_the_library(self):
        self.assertEqual(library_imports(DIO, self.env), FIVE)

    def test_each_command_makes_exactly_its_calls(self):
        # The boards plugged in are those the command names and no other: a call to any
        # other index would fail, and the default index names the only board.
        cases = [
            (["list"], "0x05",
             ["GetDevices -> 0x05", "QueryDeviceInfo 0 set 256 set null null -> 0",
              "QueryDeviceInfo 2 set 256 set null null -> 0"],
             "0  0x00008002  compatible    Stand-in board 0\n"
             "2  0x00001234  incompatible  Stand-in board 2\n"),
            # -d: that board alone, without GetDevices but to learn which slot -3 names.
            (["list", "-d", "2"], "0x04", ["QueryDeviceInfo 2 set 256 set null null -> 0"],
             "2  0x00001234  incompatible  Stand-in board 2\n"),
            (["list", "--json", "-d", "-3"], "0x10",
             ["GetDevices -> 0x10", "QueryDeviceInfo -3 set 256 set null null -> 0",
              "GetDevices -> 0x10"],
             '{"boards": [{"index": 4, "product_id": 32770, "name": "Stand-in board 4", '
             '"compatible": true, "error": null}]}\n'),
            (["get"], "0x40", ["DIO_ReadAll -3 set -> 0"],
             "A0 00000000  B0 00000000  C0 00000000  A1 00000000  B1 00000000  C1 10000000  "
             "(bits 7..0)\n"),
            (["get", "-d", "4", "C1.7", "A0", "A0.0"], "0x10", ["DIO_ReadAll 4 set -> 0"],
             "C1.7=1\nA0=0x00\nA0.0=0\n"),
            # -d before the command, and after it, where it wins; the last one given counts.
            (["-d", "5", "get", "C1.7"], "0x20", ["DIO_ReadAll 5 set -> 0"], "C1.7=1\n"),
            (["-d", "5", "get", "-d", "4", "C1.7"], "0x10", ["DIO_ReadAll 4 set -> 0"],
             "C1.7=1\n"),
            (["get", "-d", "5", "C1.7", "--device=-3"], "0x20", ["DIO_ReadAll -3 set -> 0"],
             "C1.7=1\n"),
            (["config"], "0x01", ["DIO_Configure -3 0 0x0000 ffffffffffff -> 0"], ""),
            (["config", "-d", "1", "--outputs", "C1,A0,B1", "--data", "1,2,3,4,5,0xa6",
              "--tristate", "on"], "0x02", ["DIO_Configure 1 1 0x0031 0102030405a6 -> 0"], ""),
            (["set", "-d", "2", "A1.2=high", "5=low", "47=1", "A1.2=0"], "0x04",
             ["DIO_Write1 2 26 1 -> 0", "DIO_Write1 2 5 0 -> 0", "DIO_Write1 2 47 1 -> 0",
              "DIO_Write1 2 26 0 -> 0"],
             ""),
        ]
        for arguments, boards, expected_calls, expected_out in cases:
            with self.subTest(arguments=arguments):
                self.script(boards=boards)
                self.assertEqual(run([DIO, *arguments], self.env), (0, expected_out, ""))
                self.assertEqual(self.calls(), expected_calls)

    def test_monitor_only_reads_and_follows_the_lines(self):
        self.script(boards="0x40")
        status, out, err = run([DIO, "monitor", "-d", "6", "--for", "0.1"], self.env)
        self.assertEqual(status, 0, err)
        summary = SUMMARY.search(err)
        self.assertIsNotNone(summary, err)
        calls = self.calls()
        self.assertEqual(set(calls), {"DIO_ReadAll 6 set -> 0"})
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
                self.script(boards="0x08", fail="DIO_Write1=%d" % code)
                status, out, err = run([DIO, "set", "-d", "3", "1=high", "2=high"], self.env)
                self.assertEqual((status, out), (1, ""))
                self.assertEqual(err, "marrowgate-dio: DIO_Write1 on 3: %s (%d)\n" % (name, code))
                self.assertEqual(self.calls(), ["DIO_Write1 3 1 1 -> %d" % code],
                                 "stops at the failure")

    def test_a_board_that_does_not_answer_hides_no_other_from_list(self):
        # Boards 0, 1 and 3 (board 3 not a Marrowgate); (the failures injected, each board's
        # line and JSON object, the one line on stderr). Every index is asked once, in
        # order, and list ends with status 1 for a query that failed.
        def answered(index, product_id):
            return ("%d  0x%08x  %-12s  Stand-in board %d"
                    % (index, product_id, "compatible" if product_id == 0x8002
                       else "incompatible", index),
                    {"index": index, "product_id": product_id,
                     "name": "Stand-in board %d" % index, "compatible": product_id == 0x8002,
                     "error": None})

        def failed(index, status, name):
            return ("%d  QueryDeviceInfo failed: %s (%d)" % (index, name, status),
                    {"index": index, "product_id": None, "name": None, "compatible": False,
                     "error": {"function": "QueryDeviceInfo", "status": status, "name": name}})

        cases = [
            ({1: 3}, [answered(0, 0x8002), failed(1, 3, "no device"), answered(3, 0x1234)],
             "QueryDeviceInfo on 1: no device (3)"),
            ({0: 99, 3: 1},
             [failed(0, 99, "unknown status"), answered(1, 0x8002), failed(3, 1, "no bench")],
             "QueryDeviceInfo on 0: unknown status (99); QueryDeviceInfo on 3: no bench (1)"),
        ]
        for failures, boards, err in cases:
            for json_output in (False, True):
                with self.subTest(failures=failures, json=json_output):
                    self.script(boards="0x0b", product_3="0x1234",
                                fail=",".join("QueryDeviceInfo@%d=%d" % failure
                                              for failure in failures.items()))
                    status, out, error = run([DIO, "list"] + ["--json"] * json_output,
                                             self.env)
                    self.assertEqual((status, error), (1, "marrowgate-dio: %s\n" % err))
                    if json_output:
                        self.assertEqual(json.loads(out), {"boards": [b[1] for b in boards]})
                    else:
                        self.assertEqual(out, "".join(b[0] + "\n" for b in boards))
                    self.assertEqual(self.calls(), ["GetDevices -> 0x0b"] + [
                        "QueryDeviceInfo %d set 256 set null null -> %d"
                        % (index, failures.get(index, 0)) for index in (0, 1, 3)])

    def test_list_without_boards_asks_once_whether_the_library_is_usable(self):
        # (a failure injected, exit status, stdout, stderr, the query's status)
        cases = [
            ("", 0, "no board found\n", "", 3),
            ("QueryDeviceInfo=1", 1, "",
             "marrowgate-dio: the board library is unusable: QueryDeviceInfo on 0: no bench "
             "(1); run 'olvanectl status' for the reason\n", 1),
            # Only "no bench" means a broken library; any other answer leaves no board.
            ("QueryDeviceInfo=99", 0, "no board found\n", "", 99),
        ]
        for failure, status, out, err, query_status in cases:
            with self.subTest(failure=failure):
                self.script(boards="0", fail=failure)
                self.assertEqual(run([DIO, "list"], self.env), (status, out, err))
                self.assertEqual(self.calls(), [
                    "GetDevices -> 0x00",
                    "QueryDeviceInfo 0 set 0 set null null -> %d" % query_status])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    DIO, STANDIN = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
