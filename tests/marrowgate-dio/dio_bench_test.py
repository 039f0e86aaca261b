#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""marrowgate-dio on the simulated bench, as a script runs it.

Each case has a bench of its own (OLVANE_BENCH in a temporary directory), runs the built
program as a real process, and judges its effect from the outside through
`olvanectl status --json`, and its changes against what `olvanectl pattern` drove.

Usage: dio_bench_test.py MARROWGATE_DIO OLVANECTL [unittest arguments...]
"""

import json
import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dio_testing import (SUMMARY, WAIT, Background, change_groups, read_vcd,  # noqa: E402
                         run, wait_until)

DIO = ""
OLVANECTL = ""
LINE_NAMES = ["%s.%d" % (port, bit) for port in ("A0", "B0", "C0", "A1", "B1", "C1")
              for bit in range(8)]


class DioOnBench(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="dio-test-")
        self.env = dict(os.environ, OLVANE_BENCH=os.path.join(self.directory, "bench"))
        self.background = []
        self.ctl("status")  # creates the bench: one board at index 0

    def tearDown(self):
        for process in self.background:
            process.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def fresh_bench(self):
        self.tearDown()
        self.setUp()

    def dio(self, *arguments):
        return run([DIO, *arguments], self.env)

    def ctl(self, *arguments):
        status, out, err = run([OLVANECTL, *arguments], self.env)
        self.assertEqual(status, 0, err)
        return out

    def slots(self):
        return json.loads(self.ctl("status", "--json"))["slots"]

    def bench_state(self):
        """Everything the five functions can change or count, without the clock."""
        document = json.loads(self.ctl("status", "--json"))
        return document["get_devices_calls"], [
            {k: v for k, v in slot.items() if k != "last_read"} for slot in document["slots"]]

    def start(self, name, *arguments):
        process = Background([DIO, *arguments], self.env, self.directory, name)
        self.background.append(process)
        return process

    def wait_for_reads(self, slot, count):
        wait_until(lambda: self.slots()[slot].get("counts", {}).get("DIO_ReadAll", 0) >= count,
                   "%d reads of board %d" % (count, slot))


class Commands(DioOnBench):
    def test_list_shows_each_board_with_its_identity(self):
        self.ctl("plug", "3", "--product-id", "0x1234", "--name", "Other board")
        status, out, err = self.dio("list")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.splitlines(), [
            "0  0x00008002  compatible    Marrowgate 48-line DIO (simulated)",
            "3  0x00001234  incompatible  Other board"])
        status, out, _ = self.dio("list", "--json")
        self.assertEqual(status, 0)
        self.assertEqual(json.loads(out), {"boards": [
            {"index": 0, "product_id": 0x8002, "name": "Marrowgate 48-line DIO (simulated)",
             "compatible": True, "error": None},
            {"index": 3, "product_id": 0x1234, "name": "Other board", "compatible": False,
             "error": None}]})
        calls, slots = self.bench_state()
        self.assertEqual(calls, 2, "one GetDevices per list")
        self.assertEqual([slots[i]["counts"]["QueryDeviceInfo"] for i in (0, 3)], [2, 2])

    def test_list_with_a_device_index_shows_that_board_alone(self):
        self.ctl("plug", "3", "--product-id", "0x1234", "--name", "Other board")
        # (arguments, standard output); -d before the command or after it, as for the others
        cases = [
            (["list", "-d", "3"], "3  0x00001234  incompatible  Other board\n"),
            (["-d", "0", "list"], "0  0x00008002  compatible    Marrowgate 48-line DIO "
                                  "(simulated)\n"),
            (["list", "--json", "--device=3"], '{"boards": [{"index": 3, "product_id": 4660, '
                                               '"name": "Other board", "compatible": false, '
                                               '"error": null}]}\n'),
        ]
        for arguments, expected in cases:
            with self.subTest(arguments=arguments):
                self.assertEqual(self.dio(*arguments), (0, expected, ""))
        # The default index names the only board, shown at its slot.
        self.ctl("unplug", "0")
        self.assertEqual(self.dio("list", "-d", "-3"),
                         (0, "3  0x00001234  incompatible  Other board\n", ""))
        _, slots = self.bench_state()
        self.assertEqual(slots[3]["counts"]["QueryDeviceInfo"], 3, "one query per list")

    def test_list_without_a_board_says_so(self):
        self.ctl("unplug", "0")
        self.assertEqual(self.dio("list"), (0, "no board found\n", ""))
        self.assertEqual(self.dio("list", "--json"), (0, '{"boards": []}\n', ""))

    def test_get_reads_all_lines_or_the_ones_named_with_one_read(self):
        self.ctl("input", "0", "--port", "B0", "0x5a")
        self.ctl("input", "0", "A1.2", "low")
        status, out, err = self.dio("get")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out, "A0 11111111  B0 01011010  C0 11111111  A1 11111011  "
                              "B1 11111111  C1 11111111  (bits 7..0)\n")
        status, out, _ = self.dio("get", "A1.2", "a1.3", "B0", "9", "C1", "-d", "0")
        self.assertEqual(status, 0)
        self.assertEqual(out, "A1.2=0\nA1.3=1\nB0=0x5a\nB0.1=1\nC1=0xff\n")
        status, out, _ = self.dio("get", "--json", "A1.2", "B0")
        self.assertEqual(json.loads(out), {"A1.2": 0, "B0": 0x5A})
        status, out, _ = self.dio("-d", "0", "get", "--json")
        self.assertEqual(json.loads(out), {"A0": 255, "B0": 0x5A, "C0": 255, "A1": 0xFB,
                                           "B1": 255, "C1": 255})
        self.assertEqual(self.slots()[0]["counts"]["DIO_ReadAll"], 4, "one read per get")

    def test_config_sets_directions_latches_and_tristate_in_one_call(self):
        status, out, err = self.dio("config", "-d", "0", "--outputs", "A0,c1,1",
                                    "--data", "1,0x02,3,4,5,0xf0", "--tristate", "on")
        self.assertEqual((status, out, err), (0, "", ""))
        board = self.slots()[0]
        self.assertEqual(board["directions"], ["out", "out", "in", "in", "in", "out"])
        self.assertEqual(board["latches"], [1, 2, 3, 4, 5, 0xF0])
        self.assertTrue(board["tristate"])
        self.assertEqual(board["counts"]["DIO_Configure"], 1)
        # Without options: every port an input, latches 0xff, tristate off.
        self.assertEqual(self.dio("config")[0], 0)
        board = self.slots()[0]
        self.assertEqual(board["directions"], ["in"] * 6)
        self.assertEqual(board["latches"], [255] * 6)
        self.assertFalse(board["tristate"])
        self.assertEqual(board["counts"]["DIO_Configure"], 2)

    def test_set_writes_each_line_in_the_order_given(self):
        self.assertEqual(self.dio("config", "--outputs", "A0,A1", "--data", "0,0,0,0,0,0")[0], 0)
        status, out, err = self.dio("set", "A1.2=high", "0=1", "A0.7=high", "0=low", "-d", "0")
        self.assertEqual((status, out, err), (0, "", ""))
        board = self.slots()[0]
        self.assertEqual(board["latches"], [0x80, 0, 0, 0x04, 0, 0],
                         "line 0 went high then low")
        self.assertEqual(board["levels"][0], 0x80)
        self.assertEqual(board["levels"][3], 0x04)
        self.assertEqual(board["counts"]["DIO_Write1"], 4)

    def test_words_are_taken_in_any_case(self):
        self.assertEqual(self.dio("config", "--outputs", "A0", "--data", "0,0,0,0,0,0")[0], 0)
        for word, high in (("HIGH", True), ("High", True), ("high", True), ("1", True),
                           ("LOW", False), ("Low", False), ("low", False), ("0", False)):
            with self.subTest(word=word):
                status, _, err = self.dio("set", "-d", "0", "A0.3=" + word)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.slots()[0]["latches"][0], 0x08 if high else 0)
        for word, on in (("ON", True), ("On", True), ("on", True), ("OFF", False),
                         ("Off", False), ("off", False)):
            with self.subTest(word=word):
                status, _, err = self.dio("config", "-d", "0", "--tristate", word)
                self.assertEqual(status, 0, err)
                self.assertEqual(self.slots()[0]["tristate"], on)

    def test_help_names_every_command_and_the_exit_statuses(self):
        status, out, err = self.dio("--help")
        self.assertEqual((status, err), (0, ""))
        for part in ("Usage: marrowgate-dio [--device INDEX] [--version] COMMAND",
                     "\n  list [--json] ", "\n  get [LINE|PORT ...] [--json]\n",
                     "\n  config [--outputs PORT,...] "
                     "[--data BYTE,BYTE,BYTE,BYTE,BYTE,BYTE] [--tristate on|off]\n",
                     "\n  set LINE=high|low ... ",
                     "\n  monitor [--for SECONDS] [--vcd FILE]\n",
                     "\n  wiring --outputs PORT,... [--settle SECONDS] [--watch INDEX,...] "
                     "[--keep] [--json]\n",
                     "\n  -d, --device INDEX ", "\n  -h, --help ", "\n  --version ",
                     "Exit status:", "Examples:"):
            self.assertIn(part, out)
        # Status 1, however its text is wrapped, covers a file that monitor cannot write.
        status_1 = " ".join(out[out.index("\n  1 "):out.index("\n  2 ")].split())
        self.assertIn("or monitor could not write its file or standard output", status_1)
        self.assertIn("or wiring was stopped by SIGINT or SIGTERM", status_1)
        # The whole help however it is asked for, from a command too.
        for arguments in (["-h"], ["get", "--help"], ["set", "-h"],
                          ["monitor", "--for", "x", "-h"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.dio(*arguments), (0, out, ""))

    def test_the_only_board_is_index_minus_3_before_or_after_the_command(self):
        self.ctl("input", "0", "--port", "C1", "0x3c")
        for arguments in (["-d", "-3", "get", "C1"], ["get", "-d", "-3", "C1"],
                          ["get", "C1", "-d", "-3"], ["get", "--device=-3", "C1"],
                          ["get", "-d-3", "C1"], ["--device", "-3", "get", "C1"]):
            with self.subTest(arguments=arguments):
                self.assertEqual(self.dio(*arguments), (0, "C1=0x3c\n", ""))


def spoil_header(path, offset, change):
    """Rewrites the bytes of the bench header at offset with change(old bytes)."""
    with open(path, "r+b") as bench:
        bench.seek(offset)
        old = bench.read(8)
        bench.seek(offset)
        bench.write(change(old))


# Ways to make a bench that the library refuses (GetDevices 0, every other call "no
# bench"), each with what `olvanectl status` says of it. The header starts with its magic
# (8 bytes), layout version (4), owner (4), size (8) and architecture name (16).
UNUSABLE_BENCHES = [
    ("an empty file", lambda path: open(path, "w").close(), "has the wrong size"),
    ("mode 0644", lambda path: os.chmod(path, 0o644), "is open to other users (mode 0644)"),
    ("a newer layout",
     lambda path: spoil_header(path, 8, lambda old: struct.pack(
         "<I", struct.unpack("<I", old[:4])[0] + 1)), "was made by a newer olvane"),
    ("another architecture",
     lambda path: spoil_header(path, 24, lambda old: b"sparc64\0"),
     "was made by a process of another architecture"),
]


class UnusableBench(DioOnBench):
    def test_list_says_the_library_is_unusable_rather_than_that_no_board_is_there(self):
        for what, spoil, reason in UNUSABLE_BENCHES:
            with self.subTest(bench=what):
                self.fresh_bench()
                spoil(self.env["OLVANE_BENCH"])
                for arguments in (["list"], ["list", "--json"]):
                    self.assertEqual(self.dio(*arguments),
                                     (1, "", "marrowgate-dio: " + UNUSABLE + "\n"))
                # Where the message sends the user.
                status, _, err = run([OLVANECTL, "status"], self.env)
                self.assertEqual(status, 1)
                self.assertIn(reason, err)
        # A sound bench with every slot empty is no fault.
        self.fresh_bench()
        self.ctl("unplug", "0")
        self.assertEqual(self.dio("list"), (0, "no board found\n", ""))


def limit_file_size(limit):
    """In the child before it runs: writes to a regular file fail past limit bytes (EFBIG)
    instead of killing it with SIGXFSZ. None leaves files unlimited."""
    if limit is not None:
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))


def walk_groups(steps):
    """The changes that `olvanectl pattern INDEX walk` makes in its steps on a fresh board
    (inputs all high): step n drives line n mod 48 alone high; at its end it puts every line
    back high."""
    groups = []
    before = [True] * 48
    for step in range(steps):
        after = [line == step % 48 for line in range(48)]
        groups.append({LINE_NAMES[line]: after[line] for line in range(48)
                       if after[line] != before[line]})
        before = after
    groups.append({LINE_NAMES[line]: True for line in range(48) if not before[line]})
    return groups


class Monitor(DioOnBench):
    def test_sees_every_step_of_a_pattern_and_records_the_same_changes(self):
        trace = os.path.join(self.directory, "lines.vcd")
        monitor = self.start("monitor", "monitor", "-d", "0", "--vcd", trace, "--for", "60")
        self.wait_for_reads(0, 2)
        # A step every 100 ms: the monitor reads every millisecond, and must see each step
        # even while a busy machine keeps it from running for tens of milliseconds.
        out = self.ctl("pattern", "0", "walk", "--rate", "10", "--for", "5.2")
        steps = int(out.split()[3])
        self.assertGreaterEqual(steps, 49, out)  # past the wrap from line 47 to line 0
        # The pattern ends right after its last step; stopping the monitor at once could
        # beat its next read. Stop it once it has printed as many lines as the walk made.
        expected_lines = sum(len(group) for group in walk_groups(steps))
        wait_until(lambda: monitor.output_so_far().count("\n") >= expected_lines,
                   "the last step to show")
        monitor.process.send_signal(signal.SIGINT)
        status, out, err = monitor.wait()
        self.assertEqual(status, 0, err)

        printed = change_groups(out)
        self.assertEqual([changes for _, changes in printed], walk_groups(steps))
        summary = SUMMARY.search(err)
        self.assertIsNotNone(summary, err)
        self.assertGreater(int(summary.group(1)), steps)

        timescale, initial, recorded, end = read_vcd(trace)
        self.assertEqual(timescale, "1 us")
        wires = ["%s_%s" % tuple(name.split(".")) for name in LINE_NAMES]
        self.assertEqual(sorted(initial), sorted(wires), "the 48 level wires and no others")
        self.assertEqual(set(initial.values()), {True})
        self.assertEqual(recorded, [(time, {name.replace(".", "_"): level
                                            for name, level in changes.items()})
                                    for time, changes in printed])
        self.assertGreaterEqual(end, printed[-1][0])
        self.assert_trace_is_valid(trace)

    def test_ends_on_its_own_or_on_a_signal_with_a_whole_trace(self):
        for ending in ("--for", signal.SIGINT, signal.SIGTERM):
            with self.subTest(ending=str(ending)):
                trace = os.path.join(self.directory, "ending.vcd")
                arguments = ["monitor", "--vcd", trace]
                if ending == "--for":
                    arguments += ["--for", "1.5"]
                monitor = self.start("ending", *arguments)
                self.wait_for_reads(0, 1)
                self.ctl("input", "0", "C1.7", "low")
                if ending != "--for":
                    wait_until(lambda: "C1.7 low" in monitor.output_so_far(),
                               "the change to show")
                    monitor.process.send_signal(ending)
                status, out, err = monitor.wait()
                self.assertEqual(status, 0, err)
                self.assertEqual([c for _, c in change_groups(out)], [{"C1.7": False}])
                self.assertIsNotNone(SUMMARY.search(err), err)
                self.assertEqual(len(err.splitlines()), 1, err)
                _, _, recorded, end = read_vcd(trace)
                self.assertEqual([c for _, c in recorded], [{"C1_7": False}])
                self.assertGreaterEqual(end, recorded[0][0])
                self.assert_trace_is_valid(trace)
                self.ctl("input", "0", "C1.7", "high")

    def test_a_failing_read_ends_it_with_the_message_and_a_whole_trace(self):
        trace = os.path.join(self.directory, "unplugged.vcd")
        monitor = self.start("unplugged", "monitor", "-d", "0", "--vcd", trace)
        self.wait_for_reads(0, 1)
        self.ctl("input", "0", "B1.4", "low")
        wait_until(lambda: "B1.4 low" in monitor.output_so_far(), "the change to show")
        self.ctl("unplug", "0")
        status, out, err = monitor.wait()
        self.assertEqual(status, 1, err)
        self.assertEqual(err.splitlines()[-1], "marrowgate-dio: DIO_ReadAll on 0: no device (3)")
        self.assertIsNotNone(SUMMARY.search(err), err)
        _, _, recorded, _ = read_vcd(trace)
        self.assertEqual([c for _, c in recorded], [{"B1_4": False}])
        self.assert_trace_is_valid(trace)

    def test_a_trace_or_output_it_cannot_write_ends_it_with_status_1(self):
        limit = 8192  # bytes: the trace's header and a few hundred changes
        # (what cannot be written, a trace or none, standard output, limit on files, message)
        cases = [
            ("trace", "limited.vcd", os.devnull, limit,
             "cannot write the trace {trace}: File too large"),
            ("standard output", None, "/dev/full", None,
             "cannot write the changes: No space left on device"),
        ]
        for what, trace_name, out_path, file_limit, message in cases:
            with self.subTest(what=what):
                self.fresh_bench()
                trace = os.path.join(self.directory, trace_name or "")
                arguments = ["--vcd", trace] if trace_name else []
                message = message.format(trace=trace)
                err_path = os.path.join(self.directory, "monitor.err")
                with open(out_path, "w") as out, open(err_path, "w") as err:
                    monitor = subprocess.Popen(
                        [DIO, "monitor", "-d", "0", *arguments], env=self.env, stdout=out,
                        stderr=err, preexec_fn=lambda: limit_file_size(file_limit))
                try:
                    self.wait_for_reads(0, 1)
                    pattern = subprocess.Popen([OLVANECTL, "pattern", "0", "counter", "--rate",
                                                "1000", "--for", "60"], env=self.env,
                                               stdout=subprocess.DEVNULL)
                    try:
                        status = monitor.wait(timeout=WAIT)
                    finally:
                        pattern.kill()
                        pattern.wait()
                finally:
                    if monitor.poll() is None:
                        monitor.kill()
                        monitor.wait()
                with open(err_path) as err:
                    lines = err.read().splitlines()
                self.assertEqual(status, 1, lines)
                self.assertEqual(lines[-1], "marrowgate-dio: " + message)
                self.assertIsNotNone(SUMMARY.search("\n".join(lines)), lines)
                if file_limit is not None:
                    self.assertLessEqual(os.path.getsize(trace), file_limit)

    def assert_trace_is_valid(self, trace):
        """GTKWave's converter as the outside judge: it refuses a malformed trace."""
        converted = trace + ".fst"
        result = subprocess.run(["vcd2fst", trace, converted], capture_output=True, text=True,
                                timeout=60, check=False)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(os.path.getsize(converted) > 0)


class Wiring(DioOnBench):
    """The finder on benches whose wires (olvanectl wire) are known: it finds exactly them,
    and leaves the board as it says."""

    LEFT = ("marrowgate-dio: board %s left with every port an input, tristate off and latches "
            "0xff; the configuration it had before cannot be read back through the device "
            "library, so it is not restored\n")

    def wiring(self, *arguments):
        status, out, err = self.dio("wiring", *arguments)
        self.assertEqual(status, 0, err)
        return out, err

    def assert_left_as_inputs(self, slot=0):
        board = self.slots()[slot]
        self.assertEqual((board["directions"], board["tristate"], board["latches"]),
                         (["in"] * 6, False, [0xFF] * 6))

    def test_no_wire_at_all_finds_nothing(self):
        self.ctl("input", "0", "--port", "B0", "0x5a")
        out, err = self.wiring("--outputs", "A1,C1")
        self.assertEqual(out, "nothing follows " + ", ".join(LINE_NAMES[24:32] + LINE_NAMES[40:48])
                         + "\n")
        self.assertEqual(err, self.LEFT % -3)
        self.assert_left_as_inputs()

    def test_every_line_wired_is_found_inverted_delayed_and_bouncing(self):
        # The 24 lines of A1, B1 and C1 onto the 24 of A0, B0 and C0, in reverse order; every
        # third inverted, every fourth delayed and every fifth bouncing, all within the
        # settle time of 50 ms.
        expected = []
        for number, output in enumerate(range(24, 48)):
            target = 47 - output
            options = []
            if number % 3 == 0:
                options.append("--invert")
            if number % 4 == 0:
                options += ["--delay", "0.004"]
            if number % 5 == 0:
                options += ["--bounce", "3", "--bounce-time", "0.006"]
            self.ctl("wire", "0:%s" % LINE_NAMES[output], "0:%s" % LINE_NAMES[target], *options)
            expected.append("%s -> %s%s" % (LINE_NAMES[output], LINE_NAMES[target],
                                            " inverted" if number % 3 == 0 else ""))
        out, _ = self.wiring("-d", "0", "--outputs", "A1,B1,C1", "--settle", "0.05")
        self.assertEqual(out, "".join(line + "\n" for line in expected))
        self.assert_left_as_inputs()

    def test_a_wire_slower_than_the_settle_time_is_not_guessed(self):
        self.ctl("wire", "0:A1.2", "0:B0.5", "--delay", "0.1")
        self.ctl("wire", "0:A1.4", "0:B0.6")
        out, _ = self.wiring("--outputs", "A1", "--settle", "0.02")
        self.assertIn("A1.4 -> B0.6\n", out)
        self.assertIn("B0.5 changes without a cause\n", out)
        self.assertNotIn("-> B0.5", out)

    def test_wires_across_boards_are_found_on_the_watched_boards_alone(self):
        self.ctl("plug", "1")
        self.ctl("plug", "2")
        self.ctl("wire", "0:A1.2", "1:B0.5")
        self.ctl("wire", "0:A1.3", "2:C1.0", "--invert")
        self.ctl("wire", "0:A1.4", "0:C0.7", "--delay", "0.002")
        # A wire to a port of a watched board that is an output shows nothing there.
        self.ctl("wire", "0:A1.5", "1:A0.0")
        status, _, err = self.dio("config", "-d", "1", "--outputs", "A0", "--data",
                                  "0x00,0xff,0xff,0xff,0xff,0xff")
        self.assertEqual(status, 0, err)
        watched_before = [self.slots()[slot] for slot in (1, 2)]
        out, err = self.wiring("-d", "0", "--outputs", "A1", "--watch", "2,1")
        self.assertEqual(out, "A1.2 -> 1:B0.5\nA1.3 -> 2:C1.0 inverted\nA1.4 -> C0.7\n"
                              "nothing follows A1.0, A1.1, A1.5, A1.6, A1.7\n")
        self.assertIn("a watched port that is an output shows its own latch", err)
        # The watched boards were read, and nothing else.
        for before, after in zip(watched_before, [self.slots()[slot] for slot in (1, 2)]):
            self.assertEqual(after["counts"]["DIO_ReadAll"],
                             before["counts"]["DIO_ReadAll"] + 2 + 16)
            for key in ("directions", "tristate", "latches", "inputs"):
                self.assertEqual(after[key], before[key])
            self.assertEqual(after["counts"]["DIO_Configure"], before["counts"]["DIO_Configure"])
            self.assertEqual(after["counts"]["DIO_Write1"], before["counts"]["DIO_Write1"])

    def test_keep_leaves_the_outputs_low_and_json_says_so(self):
        self.ctl("wire", "0:B1.7", "0:A0.0", "--invert")
        status, out, err = self.dio("wiring", "--outputs", "B1", "--keep", "--json")
        self.assertEqual(status, 0, err)
        found = json.loads(out)
        self.assertEqual(found["wires"], [{"from": "B1.7", "board": -3, "line": "A0.0",
                                           "inverted": True}])
        self.assertEqual(found["left"], {"outputs": ["B1"], "tristate": False,
                                         "latches": [255, 255, 255, 255, 0, 255]})
        board = self.slots()[0]
        self.assertEqual((board["directions"], board["latches"], board["levels"][4]),
                         (["in", "in", "in", "in", "out", "in"], [255, 255, 255, 255, 0, 255], 0))
        self.assertEqual(board["levels"][0] & 1, 1, "B1.7 low, inverted: A0.0 high")


# What list says when GetDevices finds no board because the library cannot use its bench.
UNUSABLE = ("the board library is unusable: QueryDeviceInfo on 0: no bench (1); "
            "run 'olvanectl status' for the reason")

# (what the bench holds, arguments, exit status, the one line on stderr)
CALL_FAILURES = [
    ("no board", ["get"], 1, "DIO_ReadAll on -3: no unique device (4)"),
    ("no board", ["set", "A0.0=high"], 1, "DIO_Write1 on -3: no unique device (4)"),
    ("no board", ["config", "-d", "0"], 1, "DIO_Configure on 0: no device (3)"),
    ("no board", ["monitor"], 1, "DIO_ReadAll on -3: no unique device (4)"),
    ("two boards", ["get", "A0.1"], 1, "DIO_ReadAll on -3: no unique device (4)"),
    ("two boards", ["config", "--outputs", "A0"], 1,
     "DIO_Configure on -3: no unique device (4)"),
    ("two boards", ["set", "A0.0=low"], 1, "DIO_Write1 on -3: no unique device (4)"),
    ("two boards", ["monitor", "--for", "1"], 1, "DIO_ReadAll on -3: no unique device (4)"),
    ("two boards", ["wiring", "--outputs", "A1"], 1, "DIO_Configure on -3: no unique device (4)"),
    ("one board", ["get", "-d", "5"], 1, "DIO_ReadAll on 5: no device (3)"),
    ("one board", ["set", "-d", "7", "3=low"], 1, "DIO_Write1 on 7: no device (3)"),
    ("one board", ["monitor", "-d", "1", "--for", "1"], 1, "DIO_ReadAll on 1: no device (3)"),
    ("no bench", ["get", "-d", "0"], 1, "DIO_ReadAll on 0: no bench (1)"),
    ("one board", ["list", "-d", "5"], 1, "QueryDeviceInfo on 5: no device (3)"),
    ("two boards", ["list", "-d", "-3", "--json"], 1,
     "QueryDeviceInfo on -3: no unique device (4)"),
    ("no board", ["-d", "-3", "list"], 1, "QueryDeviceInfo on -3: no unique device (4)"),
    ("no bench", ["list", "-d", "0"], 1, "QueryDeviceInfo on 0: no bench (1)"),
    ("no bench", ["list"], 1, UNUSABLE),
    ("no bench", ["list", "--json"], 1, UNUSABLE),
    ("one board", ["monitor", "--vcd", "/nonexistent-directory/lines.vcd"], 1,
     "cannot create the trace /nonexistent-directory/lines.vcd: No such file or directory"),
    ("one board", ["monitor", "--vcd", "/"], 1, "cannot create the trace /: Is a directory"),
    ("one board", ["monitor", "--vcd", "/dev/full"], 1,
     "cannot write the trace /dev/full: No space left on device"),
]

# Our own checks of the words. (arguments, the start of the one line on stderr); all exit
# with status 2. A negative number is a word for them to judge, not an unknown option.
USAGE_ERRORS = [
    ([], "no command given"),
    (["get", "48"], "bad line '48'"),
    (["get", "A1.8"], "bad line 'A1.8'"),
    (["get", "-1"], "bad line '-1'"),
    (["set", "-2=high"], "bad line '-2'"),
    (["set", "-d", "0", "--", "-5=low"], "bad line '-5'"),
    (["get", "list"], "bad line or port 'list'"),
    (["get", "Z9"], "bad line or port 'Z9': expected a line 0 to 47 or like A1.2, or a port "
                    "A0, B0, C0, A1, B1 or C1 (a bare number is a line)"),
    (["set", "48=high"], "bad line '48'"),
    (["set", "A0.0=high", "C2.1=low"], "bad line 'C2.1'"),
    (["get", "D0"], "bad line or port 'D0'"),
    (["config", "--outputs", "A0,D1"], "bad port 'D1'"),
    (["config", "--outputs", "A0,6"], "bad port '6'"),
    (["config", "--data", "1,2,3,4,5,256"], "bad byte '256'"),
    (["config", "--data", "1,2,3,4,5,0x1ff"], "bad byte '0x1ff'"),
    (["config", "--data", "1,2,3,4,5,six"], "bad byte 'six'"),
    (["config", "--data", "1,2,3"], "bad --data '1,2,3': expected six bytes"),
    (["config", "--tristate", "yes"], "bad --tristate 'yes'"),
    (["set", "A0.0=up"], "bad level 'up'"),
    (["set", "A0.0"], "bad assignment 'A0.0'"),
    (["get", "-d", "8"], "bad index '8'"),
    (["list", "-d", "8"], "bad index '8'"),
    (["-d", "-1", "list", "--json"], "bad index '-1'"),
    (["-d", "-1", "get"], "bad index '-1'"),
    (["-d", "-5", "get"], "bad index '-5'"),
    (["get", "-d", "-5"], "bad index '-5'"),
    (["set", "--device=-5", "0=high"], "bad index '-5'"),
    (["-d", "0", "get", "-d", "9"], "bad index '9'"),
    (["monitor", "--for", "0"], "bad duration '0'"),
    (["monitor", "--for", "soon"], "bad duration 'soon'"),
    (["monitor", "--for", "31536001"],
     "bad duration '31536001': expected a number of seconds above 0, at most 31536000"),
    (["monitor", "--vcd="], "option --vcd of 'monitor' needs a file name"),
    (["monitor", "--vcd", ""], "option --vcd of 'monitor' needs a file name"),
    (["wiring", "--outputs", ""], "option --outputs of 'wiring' needs the ports to drive"),
    (["wiring", "--outputs", "A1,D0"], "bad port 'D0'"),
    (["wiring", "--outputs", "A1", "--settle", "0"], "bad duration '0'"),
    (["wiring", "--outputs", "A1", "--settle", "-0.01"], "bad duration '-0.01'"),
    (["wiring", "-d", "0", "--outputs", "A1", "--watch", "8"], "bad index '8'"),
    (["wiring", "-d", "0", "--outputs", "A1", "--watch", "1,x"], "bad index 'x'"),
    (["wiring", "-d", "0", "--outputs", "A1", "--watch", ""],
     "option --watch of 'wiring' needs a board"),
    (["wiring", "-d", "0", "--outputs", "A1", "--watch", "-3"],
     "bad --watch '-3': a watched board is named by its index 0 to 7"),
    (["wiring", "--outputs", "A1", "--watch", "1"],
     "with --watch, name the board under test with -d: with the watched boards present, -3 "
     "names none"),
    (["wiring", "-d", "1", "--outputs", "A1", "--watch", "2,1"],
     "bad --watch '2,1': board 1 is the board under test"),
    (["wiring", "-d", "0", "--outputs", "A1", "--watch", "2,3,2"],
     "bad --watch '2,3,2': board 2 is named twice"),
]

# What the command-line reader itself refuses, in its own words: (arguments, the word that
# the one line on stderr names); all exit with status 2.
READER_ERRORS = [
    (["probe"], "probe"),
    (["set"], "LINE=high|low"),
    (["get", "-d"], "--device"),
    (["-d"], "--device"),
    (["list", "-d"], "--device"),
    (["list", "extra"], "extra"),
    (["get", "--verbose"], "--verbose"),
    (["get", "-x"], "-x"),
    (["config", "--outputs"], "--outputs"),
    (["monitor", "--for"], "--for"),
    (["get", "--json=false"], "json"),
    (["wiring"], "--outputs"),
    (["wiring", "--outputs", "A1", "--keep=false"], "keep"),
    (["wiring", "--outputs", "A1", "B1"], "B1"),
    (["wiring", "--outputs", "A1", "--settle"], "--settle"),
]


class Failures(DioOnBench):
    def arrange(self, bench):
        if bench == "no board":
            self.ctl("unplug", "0")
        elif bench == "two boards":
            self.ctl("plug", "1")
        elif bench == "no bench":
            os.remove(self.env["OLVANE_BENCH"])
            os.mkdir(self.env["OLVANE_BENCH"])

    def test_a_failing_call_names_function_index_and_status(self):
        for bench, arguments, expected_status, message in CALL_FAILURES:
            with self.subTest(bench=bench, arguments=arguments):
                self.fresh_bench()
                self.arrange(bench)
                status, out, err = self.dio(*arguments)
                self.assertEqual(status, expected_status, err)
                self.assertEqual(out, "")
                self.assertEqual(err, "marrowgate-dio: " + message + "\n")

    def test_bad_usage_exits_2_with_one_line_and_calls_nothing(self):
        before = self.bench_state()
        for arguments, message in USAGE_ERRORS:
            with self.subTest(arguments=arguments):
                err = self.usage_error(arguments)
                self.assertTrue(err.startswith("marrowgate-dio: " + message), err)
        for arguments, word in READER_ERRORS:
            with self.subTest(arguments=arguments):
                err = self.usage_error(arguments)
                self.assertTrue(err.startswith("marrowgate-dio: "), err)
                self.assertRegex(err, r"(^|[\s'])%s($|[\s':])" % re.escape(word))
                # The command is named once ("get: ...", never "get: get ...").
                self.assertNotRegex(err, r"\b(\w+): \1\b")
        self.assertEqual(self.bench_state(), before, "no call reached the bench")

    def usage_error(self, arguments):
        """Runs a bad command line; returns its one line on stderr."""
        status, out, err = self.dio(*arguments)
        self.assertEqual(status, 2, err)
        self.assertEqual(out, "")
        self.assertEqual(len(err.splitlines()), 1, err)
        return err.rstrip("\n")


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    DIO, OLVANECTL = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
