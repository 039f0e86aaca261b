#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The panel as a screen reader reads it, over the real accessibility bus (AT-SPI).

The case starts an Xvfb display, a session bus and the accessibility bus of its own, and
the built panel on a bench of its own with Qt's accessibility switched on. Through pyatspi,
as a screen reader would, it reads the name, role, checked state and description of the
seven toggle buttons and the 48 indicators; changes a level with `olvanectl input` and
clicks a port button with the pointer, and sees the new states, announced as state
changes; and works a button and an indicator through their press action. Every wait is
bounded, and every process is ended afterwards.

Usage: e2e_accessibility.py BIN_DIR [unittest arguments...]
"""

import ctypes
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panel_screen import WAIT, end_process, port_button_centre, start_xvfb  # noqa: E402
from panel_screen import wait_for as wait_with_pause  # noqa: E402

BIN_DIR = ""

PORT_NAMES = ["A0", "B0", "C0", "A1", "B1", "C1"]
BUTTON_NAMES = ["Output Port A Group 0", "Output Port B Group 0", "Output Port C Group 0",
                "Output Port A Group 1", "Output Port B Group 1", "Output Port C Group 1",
                "Tristate All"]


def line_name(line):
    port, bit = divmod(line, 8)
    return f"Line {line}, port {PORT_NAMES[port]} bit {bit}"


class Buses:
    """An Xvfb display, a session bus and the accessibility bus, for the whole module:
    the AT-SPI client library binds to the buses of its process once, when it loads."""

    def __init__(self):
        # The buses' daemons leave their parents (dbus-launch detaches the session bus, and
        # the accessibility bus starts the registry); as their subreaper this process ends
        # up their parent and collects each one when it ends.
        PR_SET_CHILD_SUBREAPER = 36
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.directory = tempfile.mkdtemp(prefix="marrowgate-a11y-")
        self.processes = []
        self.launcher = None
        self.bus_daemon_pid = None
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_", "WAYLAND_DISPLAY", "DBUS_", "AT_SPI",
                                         "XDG_RUNTIME_DIR"))}
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.directory, "runtime")
        os.mkdir(self.env["XDG_RUNTIME_DIR"], 0o700)
        try:
            xvfb, self.env["DISPLAY"] = start_xvfb()
            self.processes.append(xvfb)
            launched = subprocess.run(["dbus-launch", "--sh-syntax"], env=self.env, check=True,
                                      capture_output=True, text=True, timeout=WAIT).stdout
            variables = dict(re.findall(r"^(\w+)='?([^';]*)'?;", launched, re.MULTILINE))
            self.bus_daemon_pid = int(variables["DBUS_SESSION_BUS_PID"])
            self.env["DBUS_SESSION_BUS_ADDRESS"] = variables["DBUS_SESSION_BUS_ADDRESS"]
            # The launcher, its bus and the registry that the bus starts share a process
            # group, so that they end together.
            self.launcher = subprocess.Popen(
                ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        except BaseException:
            self.close()
            raise

    def close(self):
        if self.launcher is not None:
            try:
                os.killpg(self.launcher.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.launcher.wait(timeout=WAIT)
            except subprocess.TimeoutExpired:
                os.killpg(self.launcher.pid, signal.SIGKILL)
                self.launcher.wait()
        for process in self.processes:
            end_process(process)
        if self.bus_daemon_pid is not None:
            try:
                os.kill(self.bus_daemon_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.collect_children()
        shutil.rmtree(self.directory, ignore_errors=True)

    @staticmethod
    def collect_children():
        """Collects every child left (the daemons), killing any still there after WAIT."""
        deadline = time.monotonic() + WAIT
        killed = False
        while True:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return  # none left
            if pid != 0:
                continue
            if not killed and time.monotonic() > deadline:
                for children in glob.glob("/proc/self/task/*/children"):
                    with open(children) as listed:
                        for child in listed.read().split():
                            os.kill(int(child), signal.SIGKILL)
                killed = True
            time.sleep(0.05)


BUSES = None
pyatspi = None
GLib = None


def setUpModule():
    global BUSES, pyatspi, GLib
    BUSES = Buses()
    # The client library finds the accessibility bus through these when it loads.
    for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"):
        os.environ[name] = BUSES.env[name]
    import pyatspi as loaded  # noqa: E402
    from gi.repository import GLib as glib  # noqa: E402
    pyatspi, GLib = loaded, glib


def tearDownModule():
    if BUSES is not None:
        BUSES.close()


def wait_for(what, condition, timeout=WAIT, interval=0.05):
    """Polls condition, running the bus's events meanwhile, until it is true or time is up."""
    return wait_with_pause(what, condition, timeout, interval, pause=pump)


def pump(seconds):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.005)


def reading(accessible):
    """What a screen reader reads of a control, fresh from the program."""
    accessible.clearCache()
    return (accessible.name, accessible.getRoleName(),
            accessible.getState().contains(pyatspi.STATE_CHECKED), accessible.description)


class ScreenReaderCase(unittest.TestCase):
    def setUp(self):
        self.bench = tempfile.mkdtemp(prefix="marrowgate-a11y-bench-")
        self.addCleanup(shutil.rmtree, self.bench, True)
        self.env = dict(BUSES.env, OLVANE_BENCH=os.path.join(self.bench, "bench"),
                        QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        self.olvanectl("reset")
        self.panel = subprocess.Popen([os.path.join(BIN_DIR, "marrowgate-panel")], env=self.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(self.end_panel)
        self.announced = []
        pyatspi.Registry.registerEventListener(self.hear, "object:state-changed:checked")
        self.addCleanup(pyatspi.Registry.deregisterEventListener, self.hear,
                        "object:state-changed:checked")
        # Start-up on a busy machine: the program, and its registration on the bus.
        self.controls = wait_for("the panel's 55 controls on the bus", self.find_controls,
                                 timeout=3 * WAIT)

    def end_panel(self):
        end_process(self.panel)

    def olvanectl(self, *arguments):
        return subprocess.run([os.path.join(BIN_DIR, "olvanectl"), *arguments], env=self.env,
                              check=True, capture_output=True, text=True, timeout=WAIT).stdout

    def levels(self):
        status = json.loads(self.olvanectl("status", "--json"))
        board = next(s for s in status["slots"] if s["index"] == 0)
        return [(board["levels"][n // 8] >> (n % 8)) & 1 for n in range(48)], board

    def hear(self, event):
        self.announced.append((event.source.name, event.detail1))

    def find_controls(self):
        """The panel's window on the bus, by its process, and its controls by name."""
        try:
            for application in pyatspi.Registry.getDesktop(0):
                if application is None or application.get_process_id() != self.panel.pid:
                    continue
                for window in application:
                    if window is not None and window.name == "Marrowgate Sample":
                        controls = {child.name: child for child in window
                                    if child is not None and child.getRoleName() == "check box"}
                        if len(controls) == 55:
                            return controls
        except GLib.Error:
            pass  # an application that went away while it was being read (an earlier panel)
        return None

    def expected(self, levels, down=()):
        """What each of the 55 controls should read, with these levels and buttons down."""
        reads = {name: (name, "check box", name in down, "") for name in BUTTON_NAMES}
        for line in range(48):
            high = levels[line] == 1
            reads[line_name(line)] = (line_name(line), "check box", high,
                                      "high" if high else "low")
        return reads

    def assert_reads(self, levels, down=()):
        expected = self.expected(levels, down)
        wrong = {}

        def all_read():
            wrong.clear()
            for name, accessible in self.controls.items():
                if reading(accessible) != expected[name]:
                    wrong[name] = reading(accessible)
            return not wrong
        try:
            wait_for("the 55 controls to read as the bench has them", all_read)
        except AssertionError:
            self.fail("controls that read otherwise: " +
                      "; ".join(f"{n}: {r} (expected {expected[n]})" for n, r in wrong.items()))

    def wait_announced(self, name, checked):
        wait_for(f"'{name}' announced as {'checked' if checked else 'not checked'}",
                 lambda: (name, int(checked)) in self.announced)

    def click_on_screen(self, x, y):
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                 str(self.panel.pid), "--name", "^Marrowgate Sample$"],
                                env=self.env, capture_output=True, text=True,
                                timeout=WAIT).stdout.split()[0]
        info = subprocess.run(["xwininfo", "-id", window], env=self.env, check=True,
                              capture_output=True, text=True, timeout=WAIT).stdout
        left = int(re.search(r"Absolute upper-left X:\s+(-?\d+)", info).group(1))
        top = int(re.search(r"Absolute upper-left Y:\s+(-?\d+)", info).group(1))
        subprocess.run(["xdotool", "mousemove", str(left + x), str(top + y), "click", "1"],
                       env=self.env, check=True, timeout=WAIT)

    def press(self, name):
        action = self.controls[name].queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names, f"the actions of '{name}'")
        action.doAction(names.index("Press"))

    def test_reads_each_control_and_follows_a_level_and_a_click(self):
        levels, _ = self.levels()
        self.assert_reads(levels)

        line = 26  # port A1 bit 2
        self.assertEqual(levels[line], 1)
        self.olvanectl("input", "0", str(line), "low")
        levels[line] = 0
        self.assert_reads(levels)
        self.wait_announced(line_name(line), False)

        # The pointer makes port A1 an output: its eight lines go high.
        self.click_on_screen(*port_button_centre(3))
        wait_for("port A1 to be an output", lambda: self.levels()[1]["directions"][3] == "out")
        levels, _ = self.levels()
        self.assertEqual(levels[24:32], [1] * 8)
        self.assert_reads(levels, down={"Output Port A Group 1"})
        self.wait_announced("Output Port A Group 1", True)
        self.wait_announced(line_name(line), True)

    def test_the_press_action_works_a_button_and_an_indicator(self):
        self.press("Output Port C Group 0")
        wait_for("port C0 to be an output", lambda: self.levels()[1]["directions"][2] == "out")
        line = 19  # port C0 bit 3, now driven high
        self.press(line_name(line))
        wait_for(f"line {line} to be driven low", lambda: self.levels()[0][line] == 0)
        levels, _ = self.levels()
        self.assert_reads(levels, down={"Output Port C Group 0"})

        self.press("Output Port C Group 0")
        wait_for("port C0 to be an input again",
                 lambda: self.levels()[1]["directions"][2] == "in")
        self.assert_reads(self.levels()[0])


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    BIN_DIR = sys.argv[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
