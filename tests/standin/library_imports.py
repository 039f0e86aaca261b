# SPDX-License-Identifier: MIT
"""What a program takes from the device library, for the tests that run a program over a
stand-in of the same ABI: it must import the five functions and nothing else."""

import re
import subprocess
from typing import Optional

FIVE = ["DIO_Configure", "DIO_ReadAll", "DIO_Write1", "GetDevices", "QueryDeviceInfo"]


def tool_output(*arguments: str, env: Optional[dict[str, str]] = None) -> str:
    return subprocess.run(arguments, capture_output=True, text=True, check=True, timeout=60,
                          env=env).stdout


def library_imports(program: str, env: Optional[dict[str, str]] = None) -> list[str]:
    """The symbols that program imports and that none of the other libraries it loads
    (libc, libstdc++, the sanitizers' runtimes, ...) defines, sorted: what it takes from
    libolvane.so.1. env is the environment it runs in (LD_LIBRARY_PATH)."""
    undefined = {line.split()[-1].split("@")[0]
                 for line in tool_output("nm", "-D", "--undefined-only", program).splitlines()
                 if line.split()[0] == "U"}
    elsewhere = set()
    for line in tool_output("ldd", program, env=env).splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match and match.group(1) != "libolvane.so.1":
            for symbol in tool_output("nm", "-D", "--defined-only", match.group(2)).splitlines():
                elsewhere.add(symbol.split()[-1].split("@")[0])
    return sorted(undefined - elsewhere)
