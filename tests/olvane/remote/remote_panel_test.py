#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The panel on a remote board: bench C holds only the board that marrowgate-modbus serves
from bench G, and the panel, run on C in a real X window (tests/e2e/e2e_panel.py's session:
an Xvfb display and a bench of their own, xdotool clicks, screenshots), must show G's
levels on its tiles and drive G's board with its clicks.

Usage (CTest sets the environment; see remote_testing.py):
    remote_panel_test.py BIN_DIR [unittest arguments...]
"""

from __future__ import annotations

import os
import signal
import sys
import unittest
from typing import Any

import e2e_panel
from e2e_panel import PanelCase, level_picture, tile_at
from olvane.bench import Bench
from panel_screen import (PORT_BUTTON_SIZE, PORT_BUTTONS, TILE, TRISTATE_BUTTON, indicator_place,
                          wait_for)
from remote_testing import REMOTE_SLOT, start_gateway


class RemotePanel(PanelCase):
    def setUp(self) -> None:
        super().setUp()
        olvanectl = os.path.join(e2e_panel.BIN_DIR, "olvanectl")
        self.server = Bench(olvanectl=olvanectl)
        self.addCleanup(self.server.close)
        self.gateway = start_gateway(self.server, self.session.directory)
        self.addCleanup(self.gateway.kill)
        # The session's bench is bench C, with G's board its only one.
        self.session.olvanectl("reset")
        self.session.olvanectl("unplug", "0")
        self.session.olvanectl("plug", str(REMOTE_SLOT), "--remote",
                               f"127.0.0.1:{self.gateway.port}/1")

    def served(self) -> dict[str, Any]:
        slot: dict[str, Any] = self.server.status()["slots"][0]
        return slot

    def served_level(self, line: int) -> int:
        port, bit = divmod(line, 8)
        level: int = (self.served()["levels"][port] >> bit) & 1
        return level

    def assert_tiles_show_server(self, window: str) -> None:
        """Waits until every tile on the screen shows its line's level on bench G."""
        pictures = {0: level_picture(False), 1: level_picture(True)}
        wrong: list[int] = []

        def all_match() -> bool:
            levels = self.served()["levels"]
            shot = self.session.screenshot(window)
            wrong[:] = [n for n in range(48)
                        if tile_at(shot, n) != pictures[(levels[n // 8] >> n % 8) & 1]]
            return not wrong
        try:
            wait_for("every tile to show its line's level on the server", all_match)
        except AssertionError:
            self.fail(f"tiles that do not show their line's level on the server: {wrong}")

    def start(self) -> str:
        self.session.start_panel()
        window: str = self.session.find_window("Marrowgate Sample")
        return window

    def test_tiles_show_the_servers_levels_and_follow_its_inputs(self) -> None:
        self.server.input(0, port="B0", value=0x5A)
        self.server.input(0, port="C1", value=0x81)
        window = self.start()
        self.assert_tiles_show_server(window)
        self.server.input(0, port="A1", value=0x00)
        self.server.input(0, "C0.3", False)
        self.assert_tiles_show_server(window)

    def test_clicks_drive_the_servers_board(self) -> None:
        self.server.input(0, port="A1", value=0x00)
        window = self.start()
        self.assert_tiles_show_server(window)
        x, y = PORT_BUTTONS[3]
        self.session.click(window, x + PORT_BUTTON_SIZE[0] // 2, y + PORT_BUTTON_SIZE[1] // 2)
        wait_for("port A1 of the server's board to be an output driven high",
                 lambda: self.served()["levels"][3] == 0xFF)
        self.assertEqual(self.served()["directions"][3], "out")
        self.assert_tiles_show_server(window)

        line = 26
        left, top = indicator_place(line)
        self.session.click(window, left + TILE // 2, top + TILE // 2)
        wait_for("line 26 of the server's board to be driven low",
                 lambda: self.served_level(line) == 0)
        self.assert_tiles_show_server(window)

        x, y, width, height = TRISTATE_BUTTON
        self.session.click(window, x + width // 2, y + height // 2)
        wait_for("tristate on the server's board", lambda: self.served()["tristate"])
        self.assert_tiles_show_server(window)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    e2e_panel.BIN_DIR = sys.argv[1]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(argv=[sys.argv[0]] + sys.argv[2:], verbosity=2)
