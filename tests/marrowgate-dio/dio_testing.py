# SPDX-License-Identifier: MIT
"""What the tests of marrowgate-dio share: running a program to its end, or in the
background, with every wait bounded, and reading a VCD trace."""

import os
import re
import subprocess
import time

WAIT = 30.0  # seconds: the bound on every wait for a program


def run(arguments, env, timeout=WAIT):
    """Runs a program to its end; returns (exit status, stdout, stderr)."""
    result = subprocess.run(arguments, env=env, capture_output=True, text=True,
                            timeout=timeout, check=False)
    return result.returncode, result.stdout, result.stderr


class Background:
    """A program running in the background with its output going to files in a directory."""

    def __init__(self, arguments, env, directory, name):
        self.out_path = os.path.join(directory, name + ".out")
        self.err_path = os.path.join(directory, name + ".err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(arguments, env=env, stdout=out, stderr=err)

    def wait(self, timeout=WAIT):
        """Waits for the end; returns (exit status, stdout, stderr)."""
        status = self.process.wait(timeout=timeout)
        with open(self.out_path) as out, open(self.err_path) as err:
            return status, out.read(), err.read()

    def output_so_far(self):
        with open(self.out_path) as out:
            return out.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def wait_until(condition, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.005)


SUMMARY = re.compile(r"^monitor: (\d+) reads? in ([0-9.]+) s \(([0-9.]+) per second\), "
                     r"largest gap ([0-9.]+) ms$", re.MULTILINE)
CHANGE = re.compile(r"^(\d+)\.(\d{6}) ([A-C][01]\.[0-7]) (high|low)$")


def change_groups(text):
    """Monitor output as [(time in us, {line name: level})], one entry per time."""
    groups = []
    for line in text.splitlines():
        match = CHANGE.match(line)
        if not match:
            raise AssertionError("not a change line: %r" % line)
        time_us = int(match.group(1)) * 1_000_000 + int(match.group(2))
        if not groups or groups[-1][0] != time_us:
            if groups and groups[-1][0] > time_us:
                raise AssertionError("time goes backwards at %r" % line)
            groups.append((time_us, {}))
        groups[-1][1][match.group(3)] = match.group(4) == "high"
    return groups


def read_vcd(path):
    """A VCD of 1-bit wires as (timescale, {wire name: initial level},
    [(time, {wire name: level})], end time), checking its structure on the way."""
    with open(path) as file:
        tokens = file.read().split()
    names = {}
    initial = {}
    changes = []
    timescale = None
    end_time = None
    position = 0
    in_dumpvars = False
    while position < len(tokens):
        token = tokens[position]
        if token == "$timescale":
            closing = tokens.index("$end", position)
            timescale = " ".join(tokens[position + 1:closing])
            position = closing + 1
        elif token == "$var":
            kind, width, identifier, name = tokens[position + 1:position + 5]
            if kind != "wire" or width != "1" or tokens[position + 5] != "$end":
                raise AssertionError("unexpected $var at token %d" % position)
            names[identifier] = name
            position += 6
        elif token == "$dumpvars":
            in_dumpvars = True
            position += 1
        elif token == "$end" and in_dumpvars:
            in_dumpvars = False
            position += 1
        elif token in ("$version", "$date", "$comment", "$scope", "$upscope",
                       "$enddefinitions"):
            position = tokens.index("$end", position) + 1
        elif token.startswith("#"):
            end_time = int(token[1:])
            if changes and changes[-1][0] >= end_time:
                raise AssertionError("time does not advance at #%d" % end_time)
            changes.append((end_time, {}))
            position += 1
        elif token[0] in "01" and token[1:] in names:
            level = token[0] == "1"
            if in_dumpvars:
                initial[names[token[1:]]] = level
            else:
                if not changes:
                    raise AssertionError("a change before the first time")
                changes[-1][1][names[token[1:]]] = level
            position += 1
        else:
            raise AssertionError("unexpected token %r in %s" % (token, path))
    # The times before the first change, and the closing time, carry no changes.
    return timescale, initial, [c for c in changes if c[1]], end_time
