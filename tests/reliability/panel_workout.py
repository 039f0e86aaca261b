#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Works the running panel hard for a while and reports whether it held up.

It starts Xvfb (a display of its own, found with -displayfd), a simulated bench of its own
(OLVANE_BENCH in a temporary directory), the panel (optionally under a wrapper such as
valgrind), and an `olvanectl pattern` driving random inputs on the panel's board. Then,
for the given time, it clicks indicators and port buttons at random, can plug and unplug
a second board at another index, and samples the panel's resident memory. At the end it
closes the window the way a window manager would and waits for the panel to exit.

Exit status: 0 when the panel ran the whole time, closed with status 0 and (with
--max-rss-growth-kb) grew no more than allowed after the warm-up; 1 otherwise.
"""

import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from panel_screen import (NO_SESSION_BUS, indicator_centre, port_button_centre,  # noqa: E402
                          start_xvfb)

WINDOW_NAME = "^Marrowgate Sample$"
# The panel binds the only board present at start (index 0) and keeps it: plugging and
# unplugging a second board at another index never takes it away.
SECOND_BOARD_INDEX = 5


def say(text):
    print(f"workout: {text}", flush=True)


def resident_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


class Workout:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(args.bin)
        self.olvanectl = os.path.join(self.bin, "olvanectl")
        self.directory = tempfile.mkdtemp(prefix="panel-workout-")
        self.env = dict(os.environ)
        self.env["OLVANE_BENCH"] = os.path.join(self.directory, "bench")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.update(NO_SESSION_BUS)
        self.xvfb = None
        self.panel = None
        self.helpers = []
        self.clickers = []
        self.random = random.Random(args.seed)

    # --- processes -------------------------------------------------------------------
    def start_display(self):
        self.xvfb, self.env["DISPLAY"] = start_xvfb()
        say(f"Xvfb on display {self.env['DISPLAY']}")

    def ctl(self, *arguments, check=True):
        result = subprocess.run([self.olvanectl, *arguments], env=self.env, timeout=30,
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError(f"olvanectl {' '.join(arguments)}: {result.stderr.strip()}")
        return result

    def start_panel(self):
        command = list(self.args.wrapper) + [os.path.join(self.bin, "marrowgate-panel")]
        self.panel_log = open(os.path.join(self.args.log_dir, "panel-output.log"), "w")
        self.panel = subprocess.Popen(command, env=self.env, stdout=self.panel_log,
                                      stderr=subprocess.STDOUT)
        say(f"panel started as pid {self.panel.pid}: {' '.join(command)}")

    def find_window(self, name, deadline):
        """The id and client origin of the visible window called name, once it shows."""
        while time.monotonic() < deadline:
            if self.panel.poll() is not None:
                raise RuntimeError(f"the panel ended during start-up with {self.panel.returncode}")
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name],
                                   env=self.env, capture_output=True, text=True, timeout=30)
            ids = found.stdout.split()
            if ids:
                info = subprocess.run(["xwininfo", "-id", ids[0]], env=self.env,
                                      capture_output=True, text=True, timeout=30).stdout
                x = int(info.split("Absolute upper-left X:")[1].split()[0])
                y = int(info.split("Absolute upper-left Y:")[1].split()[0])
                say(f"window {name} {ids[0]} with its client area at ({x}, {y})")
                return ids[0], (x, y)
            time.sleep(0.5)
        raise RuntimeError(f"no window {name} within {self.args.startup_timeout} s")

    def click(self, x, y):
        # One xdotool command: move, then click; no --sync, which can wait forever. An
        # xdotool run takes over 100 ms, mostly waiting, so clicks are started at their
        # rhythm without waiting for the one before; two that overlap may both land on the
        # later one's control, which is as random a control as any.
        self.clickers = [c for c in self.clickers if c.poll() is None]
        if len(self.clickers) >= 8:
            return False
        self.clickers.append(subprocess.Popen(
            ["xdotool", "mousemove", str(self.origin[0] + x), str(self.origin[1] + y),
             "click", "1"], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return True

    def random_click(self):
        if self.random.random() < 0.2:
            return self.click(*port_button_centre(self.random.randrange(6)))
        return self.click(*indicator_centre(self.random.randrange(48)))

    def close_panel(self):
        for clicker in self.clickers:
            clicker.wait(timeout=30)
        if self.panel.poll() is not None:
            return
        xclose = os.path.join(self.bin, "xclose")
        if os.access(xclose, os.X_OK):
            subprocess.run([xclose, self.window], env=self.env, timeout=30)
        else:
            self.panel.send_signal(signal.SIGTERM)
        try:
            self.panel.wait(timeout=self.args.exit_timeout)
        except subprocess.TimeoutExpired:
            say(f"the panel did not exit within {self.args.exit_timeout} s of the close")
            self.panel.kill()
            self.panel.wait()

    def stop_everything(self):
        for process in self.helpers + self.clickers:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        if self.panel is not None and self.panel.poll() is None:
            self.panel.kill()
            self.panel.wait()
        if self.xvfb is not None and self.xvfb.poll() is None:
            self.xvfb.terminate()
            try:
                self.xvfb.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.xvfb.kill()
                self.xvfb.wait()
        shutil.rmtree(self.directory, ignore_errors=True)

    # --- the run ---------------------------------------------------------------------
    def run(self):
        args = self.args
        self.start_display()
        self.ctl("status")  # makes the bench with the panel's board at index 0
        self.start_panel()
        self.window, self.origin = self.find_window(
            WINDOW_NAME, time.monotonic() + self.args.startup_timeout)
        self.helpers.append(subprocess.Popen(
            [self.olvanectl, "pattern", "0", "random", "--rate", str(args.pattern_rate)],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        samples = []  # (seconds since the start, kB)
        start = time.monotonic()
        next_click = next_plug = next_sample = start
        plugged = False
        clicks = plugs = 0
        while True:
            now = time.monotonic()
            elapsed = now - start
            if elapsed >= args.seconds:
                break
            if self.panel.poll() is not None:
                say(f"FAILED: the panel ended after {elapsed:.1f} s with status "
                    f"{self.panel.returncode}")
                return 1
            if now >= next_sample:
                rss = resident_kb(self.panel.pid)
                if rss is not None:
                    samples.append((elapsed, rss))
                next_sample += args.sample_every
            if args.plug_every > 0 and now >= next_plug:
                if plugged:
                    self.ctl("unplug", str(SECOND_BOARD_INDEX))
                else:
                    self.ctl("plug", str(SECOND_BOARD_INDEX), "--product-id", "0x8002",
                             "--name", "Second board")
                plugged = not plugged
                plugs += 1
                next_plug += args.plug_every
            if now >= next_click:
                clicks += 1 if self.random_click() else 0
                next_click += args.click_every
                if next_click < time.monotonic():  # fell behind: do not burst to catch up
                    next_click = time.monotonic() + args.click_every
            time.sleep(max(0.0, min(next_click, next_sample) - time.monotonic()))

        final_rss = resident_kb(self.panel.pid)
        if final_rss is not None:
            samples.append((time.monotonic() - start, final_rss))
        status = self.ctl("status").stdout
        calls = [line.strip() for line in status.splitlines() if line.strip().startswith("calls")]
        say(f"{clicks} clicks, {plugs} plugs and unplugs in {args.seconds:g} s")
        if calls:
            say(f"the panel's board: {calls[0]}")

        failed = False
        if args.samples_file:
            with open(args.samples_file, "w") as out:
                out.write("seconds,vmrss_kb\n")
                for elapsed, rss in samples:
                    out.write(f"{elapsed:.1f},{rss}\n")
        if samples:
            warm = [rss for elapsed, rss in samples if elapsed >= args.warm_up]
            first = samples[0][1]
            say(f"VmRSS: {first} kB at start, peak {max(r for _, r in samples)} kB, "
                f"{samples[-1][1]} kB at the end")
            if warm:
                growth = samples[-1][1] - warm[0]
                say(f"VmRSS after the first {args.warm_up:g} s: {warm[0]} kB, then "
                    f"{samples[-1][1]} kB at the end: growth {growth} kB "
                    f"(highest {max(warm)} kB)")
                if args.max_rss_growth_kb is not None and growth > args.max_rss_growth_kb:
                    say(f"FAILED: resident memory grew by {growth} kB, more than "
                        f"{args.max_rss_growth_kb} kB")
                    failed = True

        self.close_panel()
        say(f"panel exit status {self.panel.returncode}")
        if self.panel.returncode != 0:
            say("FAILED: the panel did not exit with status 0")
            failed = True
        return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True, help="directory of marrowgate-panel and olvanectl")
    parser.add_argument("--seconds", type=float, required=True)
    parser.add_argument("--pattern-rate", type=int, default=200)
    parser.add_argument("--click-every", type=float, default=0.05)
    parser.add_argument("--plug-every", type=float, default=0.0)
    parser.add_argument("--sample-every", type=float, default=5.0)
    parser.add_argument("--warm-up", type=float, default=60.0)
    parser.add_argument("--max-rss-growth-kb", type=int)
    parser.add_argument("--samples-file")
    parser.add_argument("--startup-timeout", type=float, default=60.0)
    parser.add_argument("--exit-timeout", type=float, default=60.0)
    parser.add_argument("--log-dir", default=".")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("wrapper", nargs=argparse.REMAINDER,
                        help="after --: a command that runs the panel (e.g. valgrind ...)")
    args = parser.parse_args()
    if args.wrapper and args.wrapper[0] == "--":
        args.wrapper = args.wrapper[1:]
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    say(f"random seed {args.seed}")

    workout = Workout(args)
    try:
        return workout.run()
    except (RuntimeError, subprocess.TimeoutExpired) as error:
        say(f"FAILED: {error}")
        return 1
    finally:
        workout.stop_everything()


if __name__ == "__main__":
    sys.exit(main())
