# SPDX-License-Identifier: MIT
"""Running a program over the stand-in device library (olvane_standin.c, built as
libolvane.so.1): the environment that puts it in place and scripts it, and its log."""

import os
from typing import Optional


def standin_environment(library: str, log: str,
                        base: Optional[dict[str, str]] = None, **script: str) -> dict[str, str]:
    """base (os.environ by default) with the stand-in library first on the loader's path,
    logging to log, and scripted by script: boards="0x05" sets OLVANE_STANDIN_BOARDS,
    name_2=... OLVANE_STANDIN_NAME_2, and so on. Whatever base held of another script, and
    the bench that the real library would use, are left out."""
    environment = {name: value for name, value in (base or os.environ).items()
                   if not name.startswith("OLVANE_STANDIN_") and name != "OLVANE_BENCH"}
    environment["LD_LIBRARY_PATH"] = os.path.dirname(os.path.abspath(library))
    environment["OLVANE_STANDIN_LOG"] = log
    for key, value in script.items():
        environment["OLVANE_STANDIN_" + key.upper()] = value
    return environment


def logged_calls(log: str) -> list[str]:
    """The calls in the stand-in's log, one line each ("DIO_Write1 2 26 1 -> 0"): none
    when there is no log yet."""
    if not os.path.exists(log):
        return []
    with open(log, encoding="latin-1") as lines:
        return lines.read().splitlines()
