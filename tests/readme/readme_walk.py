# SPDX-License-Identifier: MIT
"""The README walked as a newcomer walks it: every line of a fenced ``sh`` block that starts
with ``olvanectl`` or ``marrowgate-dio`` is run, in the README's order, on a bench of the
walk's own, and must exit as the README says.

    readme_walk.py README BIN_DIR

What the README says, read from the line's trailing comment:
- "exits N": the line must exit with status N; a line that says nothing must exit 0;
- "until Ctrl-C": the line must still be running after STOPPED_AFTER seconds, and must then
  exit as above on SIGINT, sent to its process group as a terminal's Ctrl-C is.

Every other line runs to its end, within BOUND seconds. The lines run through bash in a
scratch directory (so that "> changes.txt" works as typed), with BIN_DIR first on PATH,
OLVANE_BENCH naming the walk's bench, and no display.
"""

from __future__ import annotations

import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from dataclasses import dataclass
from typing import IO, Optional

BOUND = 60.0  # seconds: the longest a line that ends by itself may take
STOPPED_AFTER = 2.0  # seconds a line that runs until Ctrl-C runs before it gets one
PROGRAMS = re.compile(r"(olvanectl|marrowgate-dio)(\s|$)")
COMMENT = re.compile(r"\s#(?P<text>.*)$")
EXITS = re.compile(r"\bexits (\d+)\b")
UNTIL_STOPPED = "until Ctrl-C"

# "A board on another machine" plugs a rig in the lab. The walk's rig is a gateway on
# loopback serving a second bench of the walk's own, at a port the kernel picks; the
# README's host and port stand for its address.
RIG_ADDRESS = "rig.lab:1502"


@dataclass
class ReadmeLine:
    number: int
    section: str
    text: str
    expected_status: int
    until_stopped: bool


def walked_lines(readme: str) -> list[ReadmeLine]:
    """The README's lines that the walk runs, in order."""
    lines: list[ReadmeLine] = []
    section = "(top)"
    fence: Optional[str] = None
    with open(readme, encoding="utf-8") as file:
        for number, raw in enumerate(file, start=1):
            line = raw.rstrip("\n")
            if line.lstrip().startswith("```"):
                fence = line.strip()[3:].strip() if fence is None else None
                continue
            if fence is None:
                if line.startswith("#"):
                    section = line.lstrip("#").strip()
                continue
            command = line.lstrip()
            if fence != "sh" or not PROGRAMS.match(command):
                continue
            comment_match = COMMENT.search(command)
            comment = comment_match.group("text") if comment_match else ""
            exits = EXITS.search(comment)
            lines.append(
                ReadmeLine(
                    number=number,
                    section=section,
                    text=command,
                    expected_status=int(exits.group(1)) if exits else 0,
                    until_stopped=UNTIL_STOPPED in comment,
                )
            )
    return lines


class Rig:
    """marrowgate-modbus on 127.0.0.1, serving a bench of its own, for as long as the walk."""

    def __init__(self, bin_dir: str, directory: str, environment: dict[str, str]) -> None:
        self.log_path = os.path.join(directory, "rig.log")
        self.log: IO[str] = open(self.log_path, "w+", encoding="utf-8")
        self.process = subprocess.Popen(
            [
                os.path.join(bin_dir, "marrowgate-modbus"),
                "--listen",
                "127.0.0.1:0",
                "--bench",
                os.path.join(directory, "rig-bench"),
            ],
            env=environment,
            stdout=subprocess.DEVNULL,
            stderr=self.log,
        )
        self.address = self._listening_address()

    def _listening_address(self) -> str:
        listening = re.compile(r"listening on (127\.0\.0\.1:\d+)")
        deadline = time.monotonic() + BOUND
        while time.monotonic() < deadline:
            with open(self.log_path, encoding="utf-8") as log:
                found = listening.search(log.read())
            if found:
                return found.group(1)
            if self.process.poll() is not None:
                break
            time.sleep(0.02)
        self.stop()
        with open(self.log_path, encoding="utf-8") as log:
            raise RuntimeError(f"the rig's gateway did not listen: {log.read()}")

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=BOUND)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()


def run_line(line: ReadmeLine, command: str, directory: str, environment: dict[str, str]) -> Optional[str]:
    """Runs one line; returns what is wrong with how it ended, or None."""
    output_path = os.path.join(directory, f"line-{line.number}.out")
    with open(output_path, "w+", encoding="utf-8", errors="replace") as output:
        process = subprocess.Popen(
            ["bash", "-c", command],
            cwd=directory,
            env=environment,
            stdin=subprocess.DEVNULL,
            stdout=output,
            stderr=subprocess.STDOUT,
            start_new_session=True,
        )
        problem: Optional[str] = None
        try:
            if line.until_stopped:
                try:
                    process.wait(timeout=STOPPED_AFTER)
                    problem = f"ended by itself within {STOPPED_AFTER} s, though the README says it runs until Ctrl-C"
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGINT)
            status = process.wait(timeout=BOUND)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            problem = f"still running after {BOUND} s"
            status = process.returncode
        if problem is None and status != line.expected_status:
            problem = f"exit status {status}, where the README says {line.expected_status}"
        if problem is None:
            return None
        output.seek(0)
        return f"{problem}; its output:\n{output.read()}"


def main() -> int:
    if len(sys.argv) != 3:
        print("usage: readme_walk.py README BIN_DIR", file=sys.stderr)
        return 2
    readme, bin_dir = sys.argv[1], os.path.abspath(sys.argv[2])
    lines = walked_lines(readme)
    if not lines:
        print(f"readme_walk: no olvanectl or marrowgate-dio line in an sh block of {readme}", file=sys.stderr)
        return 1

    failures = 0
    with tempfile.TemporaryDirectory(prefix="readme-walk-") as directory:
        environment = {
            name: value
            for name, value in os.environ.items()
            if name not in ("DISPLAY", "WAYLAND_DISPLAY", "OLVANE_LOCAL_ONLY")
        }
        environment["PATH"] = bin_dir + os.pathsep + environment.get("PATH", "/usr/bin:/bin")
        environment["OLVANE_BENCH"] = os.path.join(directory, "bench")
        rig: Optional[Rig] = None
        try:
            for line in lines:
                command = line.text
                if RIG_ADDRESS in command:
                    if rig is None:
                        rig = Rig(bin_dir, directory, environment)
                    command = command.replace(RIG_ADDRESS, rig.address)
                problem = run_line(line, command, directory, environment)
                where = f"{os.path.basename(readme)}:{line.number} ({line.section}): {command}"
                if problem is None:
                    print(f"ok    {where}")
                else:
                    failures += 1
                    print(f"FAIL  {where}\n      {problem}")
        finally:
            if rig is not None:
                rig.stop()
    print(f"readme_walk: {len(lines) - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
