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
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from dio_testing import SUMMARY, WAIT, run, wait_until  # noqa: E402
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


LINES = ["%s.%d" % (port, bit) for port in ("A0", "B0", "C0", "A1", "B1", "C1") for bit in range(8)]
LEFT_AS_INPUTS = ("marrowgate-dio: board %d left with every port an input, tristate off and "
                  "latches 0xff; the configuration it had before cannot be read back through "
                  "the device library, so it is not restored\n")


def wiring_calls(index, mask, latches, lines, watched=(), keep=False, reads_of=None):
    """The calls of a whole run of the finder on board index: its configuration, the two
    baseline reads, each output line high and low with a read of every board after each,
    and the configuration it ends with (none with --keep)."""
    reads = ["DIO_ReadAll %d set -> 0" % board for board in (index, *watched)]
    calls = ["DIO_Configure %d 0 0x%04x %s -> 0" % (index, mask, latches)] + reads * 2
    for line in lines:
        calls += ["DIO_Write1 %d %d 1 -> 0" % (index, line)] + reads
        calls += ["DIO_Write1 %d %d 0 -> 0" % (index, line)] + reads
    if not keep:
        calls.append("DIO_Configure %d 0 0x0000 ffffffffffff -> 0" % index)
    return calls


class Wiring(unittest.TestCase):
    """marrowgate-dio wiring over the stand-in, whose wires (OLVANE_STANDIN_WIRES) read the
    latches this process drove: one input may follow several outputs, which no bench wire
    can make, and any call can be made to fail."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="dio-wiring-")
        self.addCleanup(shutil.rmtree, self.directory, ignore_errors=True)
        self.log = os.path.join(self.directory, "calls")

    def wiring(self, *arguments, **script):
        if os.path.exists(self.log):
            os.remove(self.log)
        self.env = standin_environment(STANDIN, self.log, **script)
        return run([DIO, "wiring", "--settle", "0.001", *arguments], self.env)

    def test_a_run_makes_exactly_its_calls_and_leaves_the_board_as_it_says(self):
        # (arguments, boards, the calls, what stderr says)
        watch_note = ("marrowgate-dio: the directions of the watched boards cannot be read back "
                      "either: a watched port that is an output shows its own latch, is not "
                      "watched, and no wire to it is found\n")
        kept = ("marrowgate-dio: board 2 left with A0, C1 outputs driving every line low and "
                "the other ports inputs (--keep); the configuration it had before cannot be "
                "read back through the device library, so it is not restored\n")
        cases = [
            (["--outputs", "A1"], "0x01",
             wiring_calls(-3, 0x0008, "ffffff00ffff", range(24, 32)), LEFT_AS_INPUTS % -3),
            (["-d", "2", "--outputs", "C1,A0", "--keep"], "0x04",
             wiring_calls(2, 0x0021, "00ffffffff00", [*range(0, 8), *range(40, 48)], keep=True),
             kept),
            (["-d", "1", "--outputs", "5", "--watch", "7,3"], "0x8a",
             wiring_calls(1, 0x0020, "ffffffffff00", range(40, 48), watched=(7, 3)),
             LEFT_AS_INPUTS % 1 + watch_note),
        ]
        for arguments, boards, calls, err in cases:
            with self.subTest(arguments=arguments):
                status, out, error = self.wiring(*arguments, boards=boards)
                self.assertEqual((status, error), (0, err))
                self.assertEqual(logged_calls(self.log), calls)

    def test_it_reports_each_wire_and_guesses_nothing(self):
        # (the stand-in's wires, the arguments, the report). Line 26 is A1.2; the counting
        # port A0 moves at every read, as an input that nothing drives but noise.
        cases = [
            ("", ["-d", "0", "--outputs", "A1"], "nothing follows " + ", ".join(LINES[24:32]) + "\n"),
            ("0:26>0:13,0:27>!0:14,0:24>0:47", ["-d", "0", "--outputs", "A1"],
             "A1.0 -> C1.7\nA1.2 -> B0.5\nA1.3 -> B0.6 inverted\n"
             "nothing follows A1.1, A1.4, A1.5, A1.6, A1.7\n"),
            # One output to two inputs is two wires; two outputs to one input is no wire.
            ("0:26>0:13,0:26>0:14,0:28>0:15,0:30>0:15,0:29>!0:16,0:31>!0:16",
             ["-d", "0", "--outputs", "A1"],
             "A1.2 -> B0.5\nA1.2 -> B0.6\n"
             "B0.7 follows several outputs: A1.4, A1.6\n"
             "nothing follows A1.0, A1.1, A1.3, A1.5, A1.7\n"),
            # A watched board is named before its line; the board itself's output lines are
            # never inputs, though they read their latches.
            ("0:8>1:0,0:9>0:10,0:9>3:47", ["-d", "0", "--outputs", "B0", "--watch", "3,1"],
             "B0.0 -> 1:A0.0\nB0.1 -> 3:C1.7\n"
             "nothing follows B0.2, B0.3, B0.4, B0.5, B0.6, B0.7\n"),
        ]
        for wires, arguments, report in cases:
            with self.subTest(wires=wires):
                status, out, err = self.wiring(*arguments, boards="0x0b", wires=wires)
                self.assertEqual((status, out), (0, report), err)
        # Port A0 counts the reads: its low lines change between reads whatever is driven,
        # and are reported so, never as a wire, even when a wire ends on them too.
        status, out, err = self.wiring("--outputs", "A1", boards="0x01", counting_port="0",
                                       wires="0:24>0:0")
        self.assertEqual(status, 0, err)
        uncaused = [line.split()[0] for line in out.splitlines()
                    if line.endswith(" changes without a cause")]
        self.assertEqual(uncaused[:3], ["A0.0", "A0.1", "A0.2"])
        self.assertTrue(all(line in LINES[:8] for line in uncaused), out)
        self.assertNotIn("->", out)

    def test_json_has_one_shape_found_or_not(self):
        keys = ["board", "outputs", "settle", "watch", "wires", "several", "uncaused",
                "unfollowed", "left", "restored"]
        status, out, err = self.wiring("-d", "0", "--outputs", "A1,B1", "--watch", "1", "--json",
                                       boards="0x03", counting_port="2",
                                       wires="0:26>0:13,0:27>!1:0,0:28>0:14,0:29>0:14,0:36>0:8,0:37>0:17")
        self.assertEqual(status, 0, err)
        found = json.loads(out)
        self.assertEqual(list(found), keys)
        self.assertEqual({k: found[k] for k in keys if k not in ("uncaused", "unfollowed")}, {
            "board": 0, "outputs": ["A1", "B1"], "settle": 0.001, "watch": [1],
            "wires": [{"from": "A1.2", "board": 0, "line": "B0.5", "inverted": False},
                      {"from": "A1.3", "board": 1, "line": "A0.0", "inverted": True},
                      {"from": "B1.4", "board": 0, "line": "B0.0", "inverted": False}],
            "several": [{"board": 0, "line": "B0.6",
                         "from": [{"line": "A1.4", "inverted": False},
                                  {"line": "A1.5", "inverted": False}]}],
            "left": {"outputs": [], "tristate": False, "latches": [255] * 6},
            "restored": False})
        # C0 counts the reads of both boards, which take turns (so that C0.0 stays put on
        # each), and hides the wire from B1.5 to C0.1.
        for board in (0, 1):
            self.assertIn({"board": board, "line": "C0.1"}, found["uncaused"])
            self.assertIn({"board": board, "line": "C0.2"}, found["uncaused"])
        self.assertTrue(all(u["line"] in LINES[16:24] for u in found["uncaused"]), found)
        self.assertEqual(found["unfollowed"],
                         ["A1.0", "A1.1", "A1.6", "A1.7"] + LINES[32:36] + LINES[37:40])

        status, out, err = self.wiring("--outputs", "C1", "--keep", "--json", boards="0x01")
        self.assertEqual(status, 0, err)
        found = json.loads(out)
        self.assertEqual(list(found), keys)
        self.assertEqual((found["wires"], found["several"], found["uncaused"], found["watch"]),
                         ([], [], [], []))
        self.assertEqual(found["left"], {"outputs": ["C1"], "tristate": False,
                                         "latches": [255, 255, 255, 255, 255, 0]})

    def test_a_failing_call_ends_it_naming_the_call_with_the_board_left_as_the_end_asks(self):
        # (the failure, arguments, the calls after the first configuration as far as the
        # failure, the calls that leave the board, the message). Board 0 with A1 outputs.
        configure = "DIO_Configure 0 0 0x0008 ffffff00ffff"
        inputs = "DIO_Configure 0 0 0x0000 ffffffffffff"
        cases = [
            ("DIO_Configure#1=3", [], [configure + " -> 3"], [],
             "DIO_Configure on 0: no device (3)"),
            ("DIO_Write1#3=6", [], [configure + " -> 0"] + ["DIO_ReadAll 0 set -> 0"] * 2 + [
                "DIO_Write1 0 24 1 -> 0", "DIO_ReadAll 0 set -> 0", "DIO_Write1 0 24 0 -> 0",
                "DIO_ReadAll 0 set -> 0", "DIO_Write1 0 25 1 -> 6"], [inputs + " -> 0"],
             "DIO_Write1 on 0: bad line (6)"),
            # With --keep, a line left high is driven low by configuring the run's outputs
            # again.
            ("DIO_ReadAll#3=99", ["--keep"], [configure + " -> 0"] + [
                "DIO_ReadAll 0 set -> 0"] * 2 + ["DIO_Write1 0 24 1 -> 0",
                                                 "DIO_ReadAll 0 set -> 99"],
             [configure + " -> 0"], "DIO_ReadAll on 0: unknown status (99)"),
            # A watched board's read fails as any other.
            ("DIO_ReadAll@2#4=3", ["--watch", "2"], [configure + " -> 0"] + [
                "DIO_ReadAll 0 set -> 0", "DIO_ReadAll 2 set -> 0", "DIO_ReadAll 0 set -> 0",
                "DIO_ReadAll 2 set -> 3"], [inputs + " -> 0"], "DIO_ReadAll on 2: no device (3)"),
            # The configuration that ends the run fails: what was found is shown all the same.
            ("DIO_Configure#2=1", [], None, [inputs + " -> 1"],
             "DIO_Configure on 0: no bench (1) (the board could not be left as the end asks: "
             "it is as the run left it)"),
            # Both: the first failure, then the one of leaving the board.
            ("DIO_Write1#1=4,DIO_Configure#2=1", [], [configure + " -> 0"] + [
                "DIO_ReadAll 0 set -> 0"] * 2 + ["DIO_Write1 0 24 1 -> 4"], [inputs + " -> 1"],
             "DIO_Write1 on 0: no unique device (4); DIO_Configure on 0: no bench (1) (the "
             "board could not be left as the end asks: it is as the run left it)"),
        ]
        for failure, arguments, before, leaving, message in cases:
            with self.subTest(failure=failure, arguments=arguments):
                status, out, err = self.wiring("-d", "0", "--outputs", "A1", *arguments,
                                               boards="0x05", fail=failure)
                self.assertEqual(status, 1)
                calls = logged_calls(self.log)
                if before is None:  # the whole run, then the failed end
                    self.assertEqual(calls[:-1], wiring_calls(0, 0x0008, "ffffff00ffff",
                                                              range(24, 32))[:-1])
                    self.assertEqual(out.splitlines()[-1], "nothing follows " +
                                     ", ".join(LINES[24:32]))
                else:
                    self.assertEqual(out, "")
                    self.assertEqual(calls[:len(before)], before)
                self.assertEqual(calls[len(calls) - len(leaving):], leaving)
                left_note = "" if leaving[-1:] != [inputs + " -> 0"] else LEFT_AS_INPUTS % 0
                if "--keep" in arguments:
                    left_note = err.splitlines(keepends=True)[0]
                    self.assertIn("driving every line low", left_note)
                self.assertTrue(err.startswith(left_note), err)
                self.assertTrue(err.endswith("marrowgate-dio: %s\n" % message), err)

    def test_a_signal_stops_it_with_the_board_left_as_the_end_asks(self):
        for signal_number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signal_number):
                if os.path.exists(self.log):
                    os.remove(self.log)
                env = standin_environment(STANDIN, self.log)
                process = subprocess.Popen([DIO, "wiring", "--outputs", "A1", "--settle", "5"],
                                           env=env, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE, text=True)
                try:
                    wait_until(lambda: len(logged_calls(self.log)) >= 1, "the configuration")
                    process.send_signal(signal_number)
                    out, err = process.communicate(timeout=WAIT)
                finally:
                    process.kill()
                    process.wait()
                self.assertEqual(process.returncode, 1)
                self.assertEqual(out, "")
                self.assertEqual(err, LEFT_AS_INPUTS % -3 + "marrowgate-dio: stopped by a "
                                 "signal before the end: nothing is reported\n")
                self.assertEqual(logged_calls(self.log), [
                    "DIO_Configure -3 0 0x0008 ffffff00ffff -> 0",
                    "DIO_Configure -3 0 0x0000 ffffffffffff -> 0"])


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    DIO, STANDIN = sys.argv[1:3]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
