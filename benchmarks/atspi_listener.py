#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Stands in for a screen reader on the accessibility bus: registers for every state change
and property change, as a screen reader does, and takes each event from the bus. Prints
"listening" once registered, and the count of each kind of event heard when SIGTERM or
SIGINT ends it.

Runs under Debian's python3 (python3-pyatspi), with DISPLAY and DBUS_SESSION_BUS_ADDRESS
naming the buses to listen on.
"""

import signal
import sys

import pyatspi
from gi.repository import GLib

EVENTS = ("object:state-changed", "object:property-change")
heard = {}


def hear(event):
    heard[event.type] = heard.get(event.type, 0) + 1


def stop():
    pyatspi.Registry.stop()
    return GLib.SOURCE_REMOVE


pyatspi.Registry.registerEventListener(hear, *EVENTS)
for number in (signal.SIGTERM, signal.SIGINT):
    GLib.unix_signal_add(GLib.PRIORITY_HIGH, number, stop)
print("listening", flush=True)
pyatspi.Registry.start()
for kind, count in sorted(heard.items()):
    print(f"{count} {kind}")
sys.stdout.flush()
