"""Memory of the running shell over a long run, per process: the sample familiar animating on two displays with
the pointer moving, one content update a third of the way in and the second display unplugged and plugged back
two thirds of the way in. Prints a line per sample and the growth at the end. Not part of the tests."""
import argparse
import json
import os
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from shell_bench import Bench, Pointer, comm, rollup, tree  # noqa: E402
from harness import Response  # noqa: E402
from xsession import SECOND, wait_for  # noqa: E402


def x_shared(pid):
    """PSS in kB of the process's System V shared memory. In the shell that is the pool through which images
    go to the X server, which maps it too: its pages count once they were first used, up to the pool's size."""
    total, inside = 0, False
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                if line[0] in "0123456789abcdef":  # a mapping's header; its fields start with a capital
                    inside = "/SYSV" in line
                elif inside and line.startswith("Pss:"):
                    total += int(line.split()[1])
    except OSError:
        pass
    return total


def sample(root):
    """{process name: (PSS, anonymous + shmem, of that X shared memory)} in MB, processes of one name
    summed."""
    out = {}
    for pid in tree(root):
        r = rollup(pid)
        name = comm(pid)
        pss, own, xshm = out.get(name, (0.0, 0.0, 0.0))
        out[name] = (pss + r.get("Pss", 0) / 1024.0, own + (r.get("Pss_Anon", 0) + r.get("Pss_Shmem", 0)) / 1024.0,
                     xshm + x_shared(pid) / 1024.0)
    return out


def slope(points):
    """Least-squares slope of (t, v) points, per hour."""
    n = len(points)
    if n < 2:
        return 0.0
    mt = sum(t for t, _ in points) / n
    mv = sum(v for _, v in points) / n
    den = sum((t - mt) ** 2 for t, _ in points)
    return 3600.0 * sum((t - mt) * (v - mv) for t, v in points) / den if den else 0.0


class Soak(Bench):
    def __init__(self, args):
        super().__init__(args)
        self.pending_update = None
        self.update_lock = threading.Lock()

    def _soak(self, req):
        with self.update_lock:
            manifest, self.pending_update = self.pending_update, None
        return Response.json(manifest) if manifest else Response(204)

    def run(self):
        a = self.args
        try:
            self.start_services()
            self.http.route("/soak", self._soak)
            self.width = SECOND[0] + SECOND[2]
            home = self.install("sample", extra=["soak.js"])
            proc = self.session.procs.start("wispkins", [self.shell], env=self.shell_env(home),
                                            stdout=open(home + ".log", "a"), stderr=open(home + ".log", "a"))
            wait_for(lambda: len({p["label"] for p in self.paints}) >= 2 or proc.poll() is not None, 60,
                     "both windows to paint")
            time.sleep(a.settle)
            duration = a.minutes * 60.0
            events = [(duration / 3, "update"), (2 * duration / 3, "unplug")]
            history = []  # (t, {name: (pss, own)})
            t0 = time.monotonic()
            with Pointer(self.session, self.width):
                next_sample = 0.0
                while True:
                    now = time.monotonic() - t0
                    if proc.poll() is not None:
                        raise RuntimeError(f"the shell ended during the soak; see {home}.log")
                    if events and now >= events[0][0]:
                        self.event(events.pop(0)[1])
                        continue
                    if now >= next_sample:
                        s = sample(proc.pid)
                        history.append((now, s))
                        total = sum(v[1] for v in s.values())
                        print(f"{now / 60:6.1f} min  anon+shmem {total:7.1f} MB  "
                              + "  ".join(f"{n} {v[1]:.1f} (PSS {v[0]:.1f}" + (f", X shm {v[2]:.1f})" if v[2] else ")")
                                          for n, v in sorted(s.items())),
                              flush=True)
                        next_sample = now + a.interval
                        if now >= duration:
                            break
                    time.sleep(0.5)
            self.session.procs.stop(proc)
            self.summary(history)
        finally:
            self.stop_services()

    def event(self, what):
        if what == "update":
            self.publish_content("sample", extra=["soak.js"])
            with open(os.path.join(self.update_root, "channels", "stable", "manifest.json")) as f:
                manifest = json.load(f)
            with self.update_lock:
                self.pending_update = manifest
            print(f"-- content update to v{self.version} handed to the home window", flush=True)
        else:
            print("-- second display unplugged for 15 s", flush=True)
            self.session.second_output(False)
            time.sleep(15)
            self.session.second_output(True)
            print("-- second display back", flush=True)

    def summary(self, history):
        if len(history) < 2:
            print("too few samples for a growth figure")
            return
        names = sorted({n for _, s in history for n in s})
        print(f"growth over {history[-1][0] / 60:.1f} minutes (anonymous + shmem; first sample after settling to "
              "the last; slope fitted over the second half):")
        half = [h for h in history if h[0] >= history[-1][0] / 2]
        for name in names + ["all"]:
            def value(s):
                return sum(v[1] for v in s.values()) if name == "all" else s.get(name, (0.0, 0.0, 0.0))[1]
            first, last = value(history[0][1]), value(history[-1][1])
            pct = 100.0 * (last - first) / first if first else float("nan")
            print(f"  {name:<24} {first:7.1f} -> {last:7.1f} MB  {pct:+6.1f} %  "
                  f"second half {slope([(t, value(s)) for t, s in half]):+6.1f} MB/hour")
        shm = [sum(v[2] for v in s.values()) for _, s in history]
        if any(shm):
            print(f"  {'of that X shared memory':<24} {shm[0]:7.1f} -> {shm[-1]:7.1f} MB  (a pool the X server maps "
                  "too; it grows as its pages are first used, up to the pool's size)")


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True)
    p.add_argument("--minutes", type=float, default=120.0)
    p.add_argument("--interval", type=float, default=60.0, help="seconds between samples")
    p.add_argument("--settle", type=float, default=60.0,
                   help="seconds from the first paint to the first sample: start-up allocations are gone by then")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    return p.parse_args(argv)


if __name__ == "__main__":
    Soak(parse(sys.argv[1:])).run()
