# SPDX-License-Identifier: MIT
"""What the tests that drive the real panel on an X display share: where its controls sit,
an Xvfb display of their own, bounded waits and ending their processes."""

import os
import subprocess
import time

WAIT = 10.0  # seconds: the bound on every wait for the program, the buses or the bench

# Places inside the main window's client area.
TILE = 24
PORT_BUTTONS = [(48, 440), (248, 440), (448, 440), (424, 64), (224, 64), (24, 64)]
PORT_BUTTON_SIZE = (193, 25)
TRISTATE_BUTTON = (224, 240, 185, 25)
WINDOW_SIZE = (657, 533)

# Places inside the device selection dialog's client area.
DIALOG_SIZE = (513, 169)
GO_BUTTON = (424 + 8, 8, 73, 25)
LIST_ITEM_HEIGHT = 13


def indicator_place(line):
    """Top-left corner of line n's indicator."""
    port, bit = divmod(line, 8)
    left = [48 + 24 * bit, 248 + 24 * bit, 448 + 24 * bit,
            592 - 24 * bit, 392 - 24 * bit, 192 - 24 * bit][port]
    return left, 464 if port < 3 else 40


def indicator_centre(line):
    left, top = indicator_place(line)
    return left + TILE // 2, top + TILE // 2


def port_button_centre(port):
    left, top = PORT_BUTTONS[port]
    return left + PORT_BUTTON_SIZE[0] // 2, top + PORT_BUTTON_SIZE[1] // 2


# Without a session bus address, the D-Bus library that Qt loads on X starts a session bus of
# its own for each program (dbus-launch --autolaunch), which outlives the test. A panel that
# is not being read by a screen reader needs no bus: an address that names none stops that.
NO_SESSION_BUS = {"DBUS_SESSION_BUS_ADDRESS": "disabled:"}


def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb on a free display; returns the process and the DISPLAY value."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen,
         "-nolisten", "tcp", "-noreset"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        xvfb.kill()
        xvfb.wait()
        raise RuntimeError("Xvfb did not start")
    return xvfb, ":" + number


def wait_for(what, condition, timeout=WAIT, interval=0.05, pause=time.sleep):
    """Polls condition until it gives a true value, and returns that value; fails after
    timeout seconds. pause(interval) runs between tries."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        pause(interval)


def end_process(process):
    """Kills the process unless it has ended already, and collects it."""
    if process.poll() is None:
        process.kill()
    process.wait()
