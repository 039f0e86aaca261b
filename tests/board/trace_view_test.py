#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The GTKWave view beside a trace, FILE.gtkw for FILE, as olvanectl record and
marrowgate-dio monitor write it, each run as a real process on a bench of its own.

Read back, a view names its trace and itself, and shows every wire of the trace once,
under the trace's one scope (board): tristate, then each port as a group of its own, its
direction first where the trace has one, then its lines 0 to 7. A FILE.gtkw that the
programs did not write is left as it was, and they say so (the cases of View). GTKWave
itself loads each view on an Xvfb display of the test's own and says what it shows: the
traces in that order, the whole trace on screen and not much more (the case of Gtkwave).

Usage: trace_view_test.py OLVANECTL MARROWGATE_DIO [unittest arguments...]
       trace_view_test.py OLVANECTL MARROWGATE_DIO --screenshot PNG
The second form records the scene of docs/trace.png and takes GTKWave's window with it.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "marrowgate-dio"))
sys.path.insert(0, os.path.join(HERE, ".."))
from dio_testing import WAIT, Background, read_vcd, run, wait_until  # noqa: E402
from panel_screen import end_process, start_xvfb  # noqa: E402

OLVANECTL = ""
DIO = ""
PORTS = ["A0", "B0", "C0", "A1", "B1", "C1"]
MARK = "[*] marrowgate-panel trace view"

# The trace flags that GTKWave's save files give in hexadecimal after '@', and that its
# Tcl commands give in decimal: a 1-bit wire, binary and right-justified; the blank rows
# that open and close a group.
WIRE, GROUP_START, GROUP_END = 0x28, 0x800200, 0x1000200


def expected_rows(with_directions):
    """The view's rows as (flags, name): a wire by its name in the scope, a group's rows by
    the port's name."""
    rows = [(WIRE, "board.tristate")] if with_directions else []
    for port in PORTS:
        rows.append((GROUP_START, port))
        if with_directions:
            rows.append((WIRE, "board.%s_out" % port))
        rows += [(WIRE, "board.%s_%d" % (port, bit)) for bit in range(8)]
        rows.append((GROUP_END, port))
    return rows


def read_view(path):
    """A save file as ({[keyword]: value}, zoom line, [(flags, name)])."""
    settings, zoom, rows, flags = {}, None, [], None
    with open(path) as file:
        lines = file.read().splitlines()
    for line in lines:
        if line.startswith("[*]"):
            continue
        keyword = re.match(r"^\[(\w+)\] (.*)$", line)
        if keyword:
            if keyword.group(1) != "color":
                settings[keyword.group(1)] = keyword.group(2)
        elif line.startswith("*"):
            zoom = line
        elif line.startswith("@"):
            flags = int(line[1:], 16)
        elif line.startswith("-"):
            rows.append((flags, line[1:]))
        else:
            rows.append((flags, line))
    return lines[0], settings, zoom, rows


def contents(path):
    """The text of a file, or nothing while there is none."""
    try:
        with open(path) as file:
            return file.read()
    except FileNotFoundError:
        return ""


def vcd_wires(path):
    """The trace's wires by their full names, scope first, as GTKWave names them."""
    with open(path) as file:
        tokens = file.read().split()
    scopes, wires = [], []
    for at, token in enumerate(tokens):
        if token == "$scope":
            scopes.append(tokens[at + 2])
        elif token == "$upscope":
            scopes.pop()
        elif token == "$var":
            wires.append(".".join(scopes + [tokens[at + 4]]))
    return wires


class Recording(unittest.TestCase):
    """A bench of its own, olvanectl and marrowgate-dio on it, and a trace from each."""

    def setUp(self):
        self.directory = tempfile.mkdtemp(prefix="trace-view-test-")
        self.env = dict(os.environ, OLVANE_BENCH=os.path.join(self.directory, "bench"))
        self.ctl("status")  # creates the bench: one board at index 0

    def tearDown(self):
        shutil.rmtree(self.directory, ignore_errors=True)

    def ctl(self, *arguments):
        status, out, err = run([OLVANECTL, *arguments], self.env)
        self.assertEqual(status, 0, err)
        return out

    def record(self, program, vcd, seconds="0.5"):
        """A trace of a few changes by each program: olvanectl record follows the log,
        marrowgate-dio monitor reads the board. Returns the program's standard error."""
        if program == "record":
            arguments = [OLVANECTL, "record", "0", "--vcd", vcd, "--for", seconds]
        else:
            arguments = [DIO, "monitor", "-d", "0", "--vcd", vcd, "--for", seconds]
        recording = Background(arguments, self.env, self.directory, program)
        try:
            wait_until(lambda: "$dumpvars" in contents(vcd), "the trace to begin")
            self.ctl("input", "0", "A1.2", "low")
            self.ctl("input", "0", "--port", "C1", "0x81")
            status, _, err = recording.wait()
        finally:
            recording.stop()
        self.assertEqual(status, 0, err)
        return err


class View(Recording):
    def test_each_program_shows_every_wire_once_grouped_by_port(self):
        for program, with_directions in (("record", True), ("monitor", False)):
            with self.subTest(program=program):
                vcd = os.path.join(self.directory, program + ".vcd")
                self.assertNotIn(".gtkw", self.record(program, vcd))
                first, settings, zoom, rows = read_view(vcd + ".gtkw")
                self.assertTrue(first.startswith(MARK), first)
                self.assertEqual(settings["dumpfile"], '"%s"' % os.path.abspath(vcd))
                self.assertEqual(settings["savefile"], '"%s"' % os.path.abspath(vcd + ".gtkw"))
                self.assertEqual(settings["timestart"], "0")
                self.assertRegex(zoom, r"^\*-[0-9]+\.[0-9]+( -1){27}$")
                self.assertEqual(rows, expected_rows(with_directions))
                wires = [name for flags, name in rows if flags == WIRE]
                self.assertEqual(sorted(wires), sorted(vcd_wires(vcd)), "every wire, once")

    def test_a_view_of_ours_follows_each_new_trace(self):
        vcd = os.path.join(self.directory, "again.vcd")
        zooms = []
        for program, seconds in (("record", "0.3"), ("monitor", "1.8")):
            self.record(program, vcd, seconds)
            _, _, zoom, rows = read_view(vcd + ".gtkw")
            zooms.append(float(zoom.split()[0][1:]))
            self.assertEqual(rows, expected_rows(program == "record"))
        # Six times as long a trace: the view shows 2^log2(6) times as much time.
        self.assertAlmostEqual(zooms[0] - zooms[1], 2.585, delta=0.1)

    def test_a_save_file_that_the_programs_did_not_write_is_left_as_it_was(self):
        def gtkwaves_own(view):
            with open(view, "w") as file:
                file.write("[*]\n[*] GTKWave Analyzer v3.3.118 (w)1999-2023 BSI\n"
                           "[dumpfile] \"elsewhere.vcd\"\n@28\ntop.clk\n")

        def link_to_ours(view):
            ours = os.path.join(self.directory, "ours.gtkw")
            with open(ours, "w") as file:
                file.write(MARK + ": a view of ours elsewhere\n")
            os.symlink(ours, view)

        def directory(view):
            os.mkdir(view)

        for kind in (gtkwaves_own, link_to_ours, directory):
            for program in ("record", "monitor"):
                with self.subTest(kind=kind.__name__, program=program):
                    vcd = os.path.join(self.directory, "%s-%s.vcd" % (kind.__name__, program))
                    kind(vcd + ".gtkw")
                    before = snapshot(vcd + ".gtkw")
                    err = self.record(program, vcd)
                    self.assertEqual(snapshot(vcd + ".gtkw"), before)
                    name = "olvanectl" if program == "record" else "marrowgate-dio"
                    said = ("%s: %s.gtkw is not a view that olvanectl or marrowgate-dio wrote: "
                            "left as it is, and no view of this trace written\n" % (name, vcd))
                    self.assertEqual(err.count(said), 1, err)
                    self.assertIsNotNone(read_vcd(vcd)[3], "the trace is whole")
                    self.assertEqual([f for f in os.listdir(self.directory) if ".new-" in f], [])


def snapshot(path):
    """What is at path, as far as a program could change it."""
    if os.path.islink(path):
        with open(path) as file:
            return ("link", os.readlink(path), file.read())
    if os.path.isdir(path):
        return ("directory", sorted(os.listdir(path)))
    with open(path, "rb") as file:
        return ("file", file.read())


# What GTKWave says of the view it loaded, one line each, then it quits.
PROBE = r"""
puts "dump: [gtkwave::getDumpFileName]"
puts "span: [gtkwave::getMinTime] [gtkwave::getMaxTime]"
puts "window: [gtkwave::getWindowStartTime] [gtkwave::getWindowEndTime]"
puts "signals: [gtkwave::getDisplayedSignals]"
set rows [list]
for {set i 0} {$i < [gtkwave::getTotalNumTraces]} {incr i} {
    lappend rows "[gtkwave::getTraceFlagsFromIndex $i]:[gtkwave::getTraceNameFromIndex $i]"
}
puts "rows: $rows"
gtkwave::/File/Quit
"""


class Display:
    """An Xvfb display of the test's own, for GTKWave."""

    def __enter__(self):
        # As large as the window that a view asks for, so that a screenshot holds all of it.
        self.xvfb, display = start_xvfb("1280x960x24")
        self.env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS="disabled:",
                        HOME=tempfile.mkdtemp(prefix="trace-view-home-"))
        return self

    def __exit__(self, *_):
        end_process(self.xvfb)
        shutil.rmtree(self.env["HOME"], ignore_errors=True)


class Gtkwave(Recording):
    def test_gtkwave_opens_each_view_with_its_trace_whole_on_screen(self):
        probe = os.path.join(self.directory, "probe.tcl")
        with open(probe, "w") as file:
            file.write(PROBE)
        with Display() as display:
            for program, with_directions in (("record", True), ("monitor", False)):
                with self.subTest(program=program):
                    vcd = os.path.join(self.directory, program + ".vcd")
                    self.record(program, vcd)
                    # With the view alone on the command line, as a user opens it.
                    status, out, err = run(["gtkwave", "-S", probe, vcd + ".gtkw"], display.env)
                    self.assertEqual(status, 0, out + err)
                    said = dict(line.split(": ", 1) for line in out.splitlines()
                                if re.match(r"^(dump|span|window|signals|rows): ", line))
                    self.assertEqual(said.get("dump"), os.path.abspath(vcd), out + err)
                    rows = expected_rows(with_directions)
                    self.assertEqual(said["signals"].split(),
                                     [name for flags, name in rows if flags == WIRE])
                    self.assertEqual(said["rows"].split(),
                                     ["%d:%s" % (flags, name.split(".")[-1])
                                      for flags, name in rows])
                    first, last = map(int, said["span"].split())
                    start, end = map(int, said["window"].split())
                    self.assertEqual((first, last), (0, read_vcd(vcd)[3]))
                    self.assertEqual(start, 0)
                    self.assertGreaterEqual(end, last, "the whole trace on screen")
                    self.assertLessEqual(end, last * 1.15, "and not much more")
            # The two files moved together: GTKWave finds the trace beside its view.
            moved = os.path.join(self.directory, "moved")
            os.mkdir(moved)
            for name in ("record.vcd", "record.vcd.gtkw"):
                os.rename(os.path.join(self.directory, name), os.path.join(moved, name))
            status, out, err = run(["gtkwave", "-S", probe, os.path.join(moved, "record.vcd.gtkw")],
                                   display.env)
            self.assertEqual(status, 0, out + err)
            self.assertIn("dump: %s\n" % os.path.join(moved, "record.vcd"), out)


def take_screenshot(png):
    """The scene of docs/trace.png: three seconds of board 0, olvanectl pattern counting on
    the inputs while a client program walks a bit along port B0 as an output, then turns
    tristate on; the view opened in GTKWave, and its window taken."""
    directory = tempfile.mkdtemp(prefix="trace-view-screenshot-")
    env = dict(os.environ, OLVANE_BENCH=os.path.join(directory, "bench"))
    vcd = os.path.join(directory, "trace.vcd")
    try:
        run([OLVANECTL, "status"], env)
        recording = Background([OLVANECTL, "record", "0", "--for", "3", "--vcd", vcd], env,
                               directory, "record")
        wait_until(lambda: os.path.exists(vcd + ".gtkw"), "the recording to begin")
        pattern = Background([OLVANECTL, "pattern", "0", "counter", "--rate", "40", "--for",
                              "2.8"], env, directory, "pattern")
        time.sleep(0.3)
        for bit in range(8):
            data = ["0"] * 6
            data[1] = "0x%02x" % (1 << bit)
            run([DIO, "config", "-d", "0", "--outputs", "B0", "--data", ",".join(data)], env)
            time.sleep(0.15)
        run([DIO, "config", "-d", "0", "--outputs", "B0", "--data", "0,0xff,0,0,0,0",
             "--tristate", "on"], env)
        time.sleep(0.3)
        run([DIO, "config", "-d", "0"], env)
        pattern.wait()
        recording.wait()
        with Display() as display:
            viewer = subprocess.Popen(["gtkwave", vcd + ".gtkw"], env=display.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                window = wait_until_found(display.env)
                time.sleep(2)  # drawn
                subprocess.run(["import", "-window", window, png], env=display.env, check=True,
                               timeout=WAIT)
            finally:
                viewer.send_signal(signal.SIGTERM)
                end_process(viewer)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


def wait_until_found(env):
    """The id of GTKWave's main window, once it is there."""
    found = []

    def search():
        result = subprocess.run(["xdotool", "search", "--name", "^GTKWave - "], env=env,
                                capture_output=True, text=True, check=False)
        found[:] = result.stdout.split()
        return bool(found)

    wait_until(search, "GTKWave's window")
    return found[0]


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    OLVANECTL, DIO = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    if options[:1] == ["--screenshot"] and len(options) == 2:
        take_screenshot(options[1])
        sys.exit(0)
    unittest.main(argv=[sys.argv[0]] + options, verbosity=2)
