#!/usr/bin/env python3
"""The edit loop's cost meter: prints what the running familiar costs, every few seconds and after each
published version: CPU of the shell and its web and network processes (in % of one core), their memory (PSS
and its anonymous + shared part), and the frames per second each stage window presents. Uses the same /proc
readings as bench/shell; the frame counts come from the development shell itself (it writes them to
DATA_DIR/dev-frames once a second)."""
import argparse
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench", "shell"))
from procstat import cpu_percent, cpu_ticks, frame_rates, frames, memory_mb, tree  # noqa: E402

SHORT = {"wispkins": "shell", "WebKitWebProcess": "web", "WebKitNetworkProcess": "network"}


class Meter:
    def __init__(self, args):
        self.args = args
        self.frames_file = os.path.join(args.data_dir, "dev-frames")
        self.restart()

    def restart(self):
        self.pids = tree(self.args.shell_pid)
        self.ticks, self.t = cpu_ticks(self.pids), time.monotonic()
        self.frames = frames(self.args.shell_pid, self.frames_file)

    def line(self, what):
        pids = tree(self.args.shell_pid)
        ticks, t = cpu_ticks(pids), time.monotonic()
        counts = frames(self.args.shell_pid, self.frames_file)
        total, split = cpu_percent(self.ticks, ticks, t - self.t)
        pss, own = memory_mb(pids)
        rates = frame_rates(self.frames, counts)
        self.pids, self.ticks, self.t, self.frames = pids, ticks, t, counts
        parts = ", ".join(f"{SHORT.get(n, n)} {c:.0f}" for n, c in sorted(split.items(), key=lambda i: -i[1]))
        if not rates:
            shown = "frames: no answer from the shell"
        elif max(rates.values()) < 0.5:
            shown = "still (no frames drawn)"
        else:
            shown = "frames/s " + ", ".join(f"{label} {fps:.0f}" for label, fps in sorted(rates.items()))
        return (f"{what}: CPU {total:.0f} % of a core ({parts}) · memory {pss:.0f} MB "
                f"(own {own:.0f} MB) · {shown}")

    def run(self):
        log_at = os.path.getsize(self.args.dev_log) if os.path.exists(self.args.dev_log) else 0
        next_line = time.monotonic() + self.args.every
        while True:
            time.sleep(0.25)
            try:
                os.kill(self.args.shell_pid, 0)
            except OSError:
                return
            version = None
            try:
                with open(self.args.dev_log, "rb") as f:
                    f.seek(log_at)
                    new = f.read()
                    log_at += len(new)
                found = re.findall(rb"published (v\d+)", new)
                version = found[-1].decode() if found else None
            except OSError:
                pass
            if version:
                # Let the new version load before measuring what it costs once running.
                time.sleep(self.args.settle)
                self.restart()
                time.sleep(self.args.window)
                print(f"{self.args.prefix}{self.line(version)}", flush=True)
                next_line = time.monotonic() + self.args.every
            elif self.args.every > 0 and time.monotonic() >= next_line:
                print(f"{self.args.prefix}{self.line('cost')}", flush=True)
                next_line = time.monotonic() + self.args.every


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--shell-pid", type=int, required=True)
    p.add_argument("--data-dir", required=True, help="the shell's data directory (XDG_DATA_HOME/APP_ID)")
    p.add_argument("--dev-log", required=True, help="the publisher's log: a new 'published vN' line is measured")
    p.add_argument("--every", type=float, default=5.0, help="seconds between lines (0: after versions only)")
    p.add_argument("--settle", type=float, default=2.0, help="seconds a new version loads before measuring")
    p.add_argument("--window", type=float, default=3.0, help="seconds measured after a new version")
    p.add_argument("--prefix", default="run-dev: ")
    p.add_argument("--once", type=float, metavar="SECONDS", help="print one line measured over SECONDS, then end")
    args = p.parse_args()
    meter = Meter(args)
    if args.once:
        time.sleep(args.once)
        print(f"{args.prefix}{meter.line('cost')}", flush=True)
    else:
        meter.run()


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
