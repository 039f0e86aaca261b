#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end tests of marrowgate-panel as a user meets it.

Each case starts the built program in a real X window on an Xvfb display of its own, with a
simulated bench of its own (OLVANE_BENCH), works it with real pointer clicks at the
controls' places on the screen (xdotool), and observes it through screenshots and through
`olvanectl status --json`. Every wait is bounded, and every process is ended afterwards.

Usage: e2e_panel.py BIN_DIR XCLOSE [unittest arguments...]
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panel_screen import (DIALOG_SIZE, GO_BUTTON, LIST_ITEM_HEIGHT, NO_SESSION_BUS,  # noqa: E402
                          PORT_BUTTON_SIZE, PORT_BUTTONS, TILE, TRISTATE_BUTTON, WAIT,
                          WINDOW_SIZE, end_process, indicator_place, start_xvfb, wait_for)

BIN_DIR = ""
XCLOSE = ""


def level_picture(high):
    """The 24 x 24 level picture, as rows of (r, g, b), built from its description."""
    face, light, dark = (132, 132, 132), (198, 198, 198), (66, 66, 66)
    white, black, red = (255, 255, 255), (0, 0, 0), (255, 0, 0)
    rows = []
    for y in range(TILE):
        row = []
        for x in range(TILE):
            colour = face
            if min(x, y) < 2 or max(x, y) > 21:
                colour = light if x + y < 23 else dark if x + y > 23 else face
            if (x, y) in ((0, 0), (1, 1)):
                colour = white
            if (x, y) in ((22, 22), (23, 23)):
                colour = black
            row.append(colour)
        rows.append(row)
    if high:
        for y in range(TILE):
            for x in range(TILE):
                if (10 <= x <= 13 and 4 <= y <= 19) or (10 <= y <= 13 and 4 <= x <= 19):
                    rows[y][x] = red
    else:
        ring = {4: [(9, 14)], 5: [(7, 16)], 6: [(6, 17)], 7: [(5, 18)],
                8: [(5, 9), (14, 18)], 9: [(4, 8), (15, 19)]}
        for r in (10, 11, 12, 13):
            ring[r] = [(4, 7), (16, 19)]
        for r in list(ring):
            ring[23 - r] = ring[r]
        for y, spans in ring.items():
            for first, last in spans:
                for x in range(first, last + 1):
                    rows[y][x] = black
    return rows


class Session:
    """An Xvfb display and a bench of their own, and the processes started on them."""

    def __init__(self):
        self.directory = tempfile.mkdtemp(prefix="marrowgate-e2e-")
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("QT_SCALE", "QT_SCREEN_SCALE", "QT_AUTO_SCREEN",
                                         "QT_ENABLE_HIGHDPI", "QT_FONT_DPI", "QT_QPA",
                                         "WAYLAND_DISPLAY"))}
        self.env["OLVANE_BENCH"] = os.path.join(self.directory, "bench")
        self.env.update(NO_SESSION_BUS)
        self.processes = []
        self.xvfb, self.env["DISPLAY"] = start_xvfb()

    def close(self):
        for process in self.processes + [self.xvfb]:
            end_process(process)
        shutil.rmtree(self.directory, ignore_errors=True)

    def run(self, *command, check=True):
        return subprocess.run(command, env=self.env, check=check, capture_output=True,
                              text=True, timeout=WAIT)

    def olvanectl(self, *arguments):
        return self.run(os.path.join(BIN_DIR, "olvanectl"), *arguments).stdout

    def status(self):
        return json.loads(self.olvanectl("status", "--json"))

    def start_panel(self):
        panel = subprocess.Popen([os.path.join(BIN_DIR, "marrowgate-panel")], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.processes.append(panel)
        return panel

    def find_window(self, title):
        def search():
            found = self.run("xdotool", "search", "--onlyvisible", "--name",
                             f"^{title}$", check=False).stdout.split()
            return found[0] if found else None
        return wait_for(f"the window '{title}'", search)

    def client_origin(self, window):
        info = self.run("xwininfo", "-id", window).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines()
                      if ":" in line)
        return (int(fields["Absolute upper-left X"]), int(fields["Absolute upper-left Y"]),
                int(fields["Width"]), int(fields["Height"]))

    def start_window_manager(self):
        """Starts openbox on the display and waits until it manages windows."""
        self.processes.append(subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                               stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))
        wait_for("openbox to manage the display",
                 lambda: "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK",
                                                 check=False).stdout)

    def outer_rectangle(self, window):
        """(left, top, width, height) of the top-level window that holds the client window:
        the window manager's frame, title bar included, when there is one."""
        while True:
            tree = self.run("xwininfo", "-tree", "-id", window).stdout
            fields = dict(line.strip().split(":", 1) for line in tree.splitlines()
                          if line.strip().startswith(("Root window id", "Parent window id")))
            root = fields["Root window id"].split()[0]
            parent = fields["Parent window id"].split()[0]
            if parent == root:
                break
            window = parent
        info = self.run("xwininfo", "-id", window).stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        border = int(fields["Border width"])
        return (int(fields["Absolute upper-left X"]) - border,
                int(fields["Absolute upper-left Y"]) - border,
                int(fields["Width"]) + 2 * border, int(fields["Height"]) + 2 * border)

    def screen_size(self):
        info = self.run("xwininfo", "-root").stdout
        fields = dict(line.strip().split(":", 1) for line in info.splitlines() if ":" in line)
        return int(fields["Width"]), int(fields["Height"])

    def click(self, window, x, y):
        left, top, _, _ = self.client_origin(window)
        # One connection, so the server takes the move before the click. (--sync would
        # wait forever when the pointer is already there.)
        self.run("xdotool", "mousemove", str(left + x), str(top + y), "click", "1")

    def screenshot(self, window):
        """The window's client area as rows of (r, g, b)."""
        _, _, width, height = self.client_origin(window)
        raw = subprocess.run(["import", "-silent", "-window", window, "-depth", "8", "rgb:-"],
                             env=self.env, check=True, capture_output=True,
                             timeout=WAIT).stdout
        if len(raw) != width * height * 3:
            raise AssertionError(f"screenshot of {len(raw)} bytes for {width} x {height}")
        return [[tuple(raw[(y * width + x) * 3:(y * width + x) * 3 + 3]) for x in range(width)]
                for y in range(height)]


def tile_at(shot, line):
    left, top = indicator_place(line)
    return [row[left:left + TILE] for row in shot[top:top + TILE]]


def line_level(status, index, line):
    port, bit = divmod(line, 8)
    return (slot(status, index)["levels"][port] >> bit) & 1


def slot(status, index):
    return next(s for s in status["slots"] if s["index"] == index)


class PanelCase(unittest.TestCase):
    def setUp(self):
        self.session = Session()
        self.addCleanup(self.session.close)

    def start_on_one_board(self):
        self.session.olvanectl("reset")
        panel = self.session.start_panel()
        window = self.session.find_window("Marrowgate Sample")
        return panel, window

    def assert_tiles_show_bench(self, window, index=0):
        """Waits until every tile on the screen equals its line's level picture."""
        pictures = {0: level_picture(False), 1: level_picture(True)}
        wrong = []

        def all_match():
            status = self.session.status()
            shot = self.session.screenshot(window)
            wrong[:] = [n for n in range(48)
                        if tile_at(shot, n) != pictures[line_level(status, index, n)]]
            return not wrong
        try:
            wait_for("every tile to show its line's level", all_match)
        except AssertionError:
            self.fail(f"tiles that do not show their line's level: {wrong}")

    def wait_exit(self, panel):
        try:
            return panel.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.fail("the panel did not end")


class OneBoard(PanelCase):
    def test_tiles_show_levels_and_follow_an_input(self):
        _, window = self.start_on_one_board()
        self.assertEqual(self.session.client_origin(window)[2:], WINDOW_SIZE)
        self.assert_tiles_show_bench(window)
        self.session.olvanectl("input", "0", "--port", "1", "0x5A")
        self.session.olvanectl("input", "0", "47", "low")
        self.assert_tiles_show_bench(window)

    def test_port_button_then_tile_click_drive_the_bench(self):
        _, window = self.start_on_one_board()
        self.session.olvanectl("input", "0", "--port", "3", "0x00")
        self.assert_tiles_show_bench(window)
        x, y = PORT_BUTTONS[3]
        self.session.click(window, x + PORT_BUTTON_SIZE[0] // 2, y + PORT_BUTTON_SIZE[1] // 2)
        wait_for("port A1 to be an output driven high",
                 lambda: slot(self.session.status(), 0)["levels"][3] == 0xFF)
        self.assertTrue(slot(self.session.status(), 0)["directions"][3] == "out")
        self.assert_tiles_show_bench(window)

        line = 26
        left, top = indicator_place(line)
        self.session.click(window, left + TILE // 2, top + TILE // 2)
        wait_for("line 26 to be driven low",
                 lambda: line_level(self.session.status(), 0, line) == 0)
        self.assert_tiles_show_bench(window)

    def test_tristate_button_down_and_up(self):
        _, window = self.start_on_one_board()
        self.assert_tiles_show_bench(window)
        x, y, width, height = TRISTATE_BUTTON
        self.session.click(window, x + width // 2, y + height // 2)
        wait_for("tristate on", lambda: slot(self.session.status(), 0)["tristate"])
        self.session.click(window, x + width // 2, y + height // 2)
        wait_for("tristate off", lambda: not slot(self.session.status(), 0)["tristate"])

    def test_closing_the_window_ends_the_program_and_its_reads(self):
        panel, window = self.start_on_one_board()
        wait_for("reads to arrive", lambda: slot(self.session.status(), 0)["counts"]["DIO_ReadAll"] > 0)
        self.session.run(XCLOSE, window)
        self.assertEqual(self.wait_exit(panel), 0)
        before = slot(self.session.status(), 0)["counts"]
        time.sleep(0.2)
        self.assertEqual(slot(self.session.status(), 0)["counts"], before)


class TwoBoards(PanelCase):
    def start_with_dialog(self):
        self.session.olvanectl("reset")
        self.session.olvanectl("plug", "1")
        panel = self.session.start_panel()
        return panel, self.session.find_window("Device Selection")

    def test_go_on_a_line_binds_that_index(self):
        panel, dialog = self.start_with_dialog()
        self.assertEqual(self.session.client_origin(dialog)[2:], DIALOG_SIZE)
        frame = 2
        self.session.click(dialog, 60, frame + LIST_ITEM_HEIGHT * 1 + LIST_ITEM_HEIGHT // 2)
        x, y, width, height = GO_BUTTON
        self.session.click(dialog, x + width // 2, y + height // 2)
        window = self.session.find_window("Marrowgate Sample")
        wait_for("reads to arrive at index 1",
                 lambda: slot(self.session.status(), 1)["counts"]["DIO_ReadAll"] > 0)
        status = self.session.status()
        self.assertEqual(slot(status, 0)["counts"]["DIO_ReadAll"], 0)
        self.assertEqual(slot(status, 1)["counts"]["DIO_Configure"], 1)
        self.assert_tiles_show_bench(window, index=1)

    def test_closing_the_dialog_ends_the_program_without_configuring(self):
        panel, dialog = self.start_with_dialog()
        self.session.run(XCLOSE, dialog)
        self.assertEqual(self.wait_exit(panel), 0)
        status = self.session.status()
        for index in (0, 1):
            counts = slot(status, index)["counts"]
            self.assertEqual((counts["DIO_Configure"], counts["DIO_ReadAll"]), (0, 0))


class UnderAWindowManager(PanelCase):
    """openbox frames the windows and gives them a title bar, as a desktop does."""

    def assert_outer_rectangle_centred(self, window, client_size):
        screen_width, screen_height = self.session.screen_size()
        outer = []

        def centred():
            outer[:] = self.session.outer_rectangle(window)
            left, top, width, height = outer
            framed = width > client_size[0] and height > client_size[1]
            return framed and (abs(2 * left + width - screen_width) <= 1
                               and abs(2 * top + height - screen_height) <= 1)
        try:
            wait_for("the framed window to be centred", centred)
        except AssertionError:
            self.fail(f"outer rectangle {outer} is not framed and centred on a screen of "
                      f"{screen_width} x {screen_height}")

    def test_main_window_centred_with_its_frame_and_closed_from_its_title_bar(self):
        self.session.start_window_manager()
        panel, window = self.start_on_one_board()
        self.assert_outer_rectangle_centred(window, WINDOW_SIZE)
        self.assertEqual(self.session.client_origin(window)[2:], WINDOW_SIZE)
        self.assert_tiles_show_bench(window)
        # The close button of the title bar sends WM_DELETE_WINDOW.
        self.session.run(XCLOSE, window)
        self.assertEqual(self.wait_exit(panel), 0)

    def test_dialog_centred_with_its_frame(self):
        self.session.start_window_manager()
        self.session.olvanectl("reset")
        self.session.olvanectl("plug", "1")
        panel = self.session.start_panel()
        dialog = self.session.find_window("Device Selection")
        self.assert_outer_rectangle_centred(dialog, DIALOG_SIZE)
        self.session.run(XCLOSE, dialog)
        self.assertEqual(self.wait_exit(panel), 0)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    BIN_DIR, XCLOSE = sys.argv[1], sys.argv[2]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
