"""Resource figures of the running shell: proportional memory, CPU with the pointer moving, and the time from
process start to the content's first paint. Runs the shell in a private X session (the end-to-end harness's)
against a local update service on the port the build was configured with."""
import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

from harness import HttpServer, Response  # noqa: E402
from xsession import PRIMARY, SECOND, XSession, wait_for  # noqa: E402

from procstat import HZ, comm, cpu_ticks, frame_rates, frames, rollup, tree  # noqa: E402,F401

THREE = "three@0.170.0"  # the WebGL series' scene library, installed from npm into the build tree
COSTS = ("css60", "stepped", "canvas", "image")  # the "what things cost" series (costs/)
LARGE_IMAGE = (4000, 3000)  # the image series' picture, shown at 300x300


def write_png(path, width, height):
    """A photo-sized RGBA PNG (a gradient, so the file stays small; decoded it is width x height x 4 bytes)."""
    import struct
    import zlib

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    row = b"\0" + bytes(v for x in range(width) for v in (x * 255 // width, 120, 160, 255))
    rows = row * height
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(bytes(rows), 6)) + chunk(b"IEND", b""))

# (what, target, prototype)
TARGETS = {
    "pss_total": ("", "205 MB"),
    "own_total": ("<= 120 MB", ""),
    "pss_display": ("<= 10 MB", "+5 MB"),
    "cpu_idle": ("<= 2 %", "8-12 %"),
    "cpu_anim": ("<= 60 %", "~32 %"),
    "cpu_webgl": ("<= 60 % at >= 30 frames/s", ""),
    "paint": ("<= 0.40 s", "0.86-1.27 s"),
}


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(rf"^{name}:[A-Z]*=(.*)$", f.read(), re.M)
    return m.group(1) if m else ""


# ---- the process tree ---------------------------------------------------------------------------------------

def gl_in_use(pid):
    """What renders GL in a process: Mesa's software rasteriser shows as its worker threads ("llvmpipe-N");
    otherwise the GL driver libraries the process has mapped. None when it uses no GL at all."""
    try:
        threads = [t for t in os.listdir(f"/proc/{pid}/task")
                   if open(f"/proc/{pid}/task/{t}/comm").read().startswith("llvmpipe")]
        with open(f"/proc/{pid}/maps") as f:
            drivers = sorted({os.path.basename(line.split()[-1]) for line in f
                              if re.search(r"(_dri\.so|libgallium|nvidia|_drv_video|libGLX_|libEGL_)", line)})
    except OSError:
        return None
    if threads:
        return f"software (Mesa llvmpipe, {len(threads)} threads; {', '.join(drivers)})"
    return f"hardware ({', '.join(drivers)})" if drivers else None


def foreign_web_processes(ours):
    """Web processes on this machine that are not ours: they share the library pages, so while they run our
    file-backed PSS reads lower than the shell alone would have."""
    return [int(n) for n in os.listdir("/proc") if n.isdigit() and int(n) not in ours
            and comm(int(n)).startswith("WebKit")]


# ---- pointer -------------------------------------------------------------------------------------------------

class Pointer:
    """Moves the pointer continuously back and forth across both displays, 50 moves a second, through one
    chained xdotool command per sweep so the mover itself stays cheap."""

    def __init__(self, session, width):
        self.session, self.width = session, width
        self.stop_flag = threading.Event()
        self.thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        y0, step = 300, 16
        xs = list(range(8, self.width - 8, step))
        while not self.stop_flag.is_set():
            for path in (xs, xs[::-1]):
                args = []
                for i, x in enumerate(path):
                    args += ["mousemove", str(x), str(y0 + (i % 40) * 5), "sleep", "0.02"]
                proc = subprocess.Popen(["xdotool", *args], env=self.session.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                while proc.poll() is None:
                    if self.stop_flag.wait(0.1):
                        proc.terminate()
                        proc.wait()
                        return

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop_flag.set()
        self.thread.join()


# ---- the bench -----------------------------------------------------------------------------------------------

class Bench:
    def __init__(self, args):
        self.args = args
        build = self.build = os.path.abspath(args.build)
        self.shell = os.path.join(build, "wispkins")
        self.publish = os.path.join(build, "tools", "publish", "wispkins-publish")
        if not os.path.exists(self.publish):
            self.publish = subprocess.run(["find", build, "-type", "f", "-name", "wispkins-publish"],
                                          capture_output=True, text=True).stdout.split("\n")[0]
        self.key = os.path.join(build, "dev-publisher.key")
        self.fullscreen_window = subprocess.run(["find", build, "-type", "f", "-name", "e2e_fullscreen_window"],
                                                capture_output=True, text=True).stdout.split("\n")[0]
        self.app_id = cache_value(build, "WISPKINS_APP_ID")
        origin = cache_value(build, "WISPKINS_UPDATE_ORIGIN") or \
            "http://127.0.0.1:" + cache_value(build, "WISPKINS_DEV_UPDATE_PORT")
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)", origin)
        if not m or cache_value(build, "WISPKINS_PUBLISHER_KEY"):
            sys.exit("shell_bench: this build asks a remote update service or trusts a release key; it needs a "
                     "build that trusts its development key and asks 127.0.0.1")
        self.origin, self.port = origin, int(m.group(1))
        self.workdir = tempfile.mkdtemp(prefix="shell-bench-")
        self.version = 0
        self.shots = 0
        self.extra_env = dict(kv.split("=", 1) for kv in args.env)
        self.paints = []
        self.frames = []
        self.gl = None
        self.gl_procs = {}
        self.cond = threading.Condition()

    def log(self, *a):
        print("shell_bench:", *a, file=sys.stderr, flush=True)

    # the receiver of first-paint reports
    def _paint(self, req):
        obj = json.loads(req.body.decode("utf-8"))
        with self.cond:
            self.paints.append(obj)
            self.cond.notify_all()
        return Response(204)

    def _frames(self, req):
        obj = json.loads(req.body.decode("utf-8"))
        obj["t"] = time.monotonic()
        with self.cond:
            self.frames.append(obj)
        return Response(204)

    def _gl(self, req):
        with self.cond:
            self.gl = json.loads(req.body.decode("utf-8"))
            self.cond.notify_all()
        return Response(204)

    def three(self):
        """three.js's module build from npm, installed once into the build tree."""
        prefix = os.path.join(self.build, "bench-npm")
        path = os.path.join(prefix, "node_modules", "three", "build", "three.module.min.js")
        if not os.path.exists(path):
            self.log(f"installing {THREE} from npm into {prefix}")
            subprocess.run(["npm", "install", "--no-save", "--no-audit", "--no-fund", "--prefix", prefix, THREE],
                           check=True, stdout=subprocess.DEVNULL)
        return path

    def publish_content(self, kind, extra=()):
        src = os.path.join(self.workdir, f"content-{kind}")
        shutil.rmtree(src, ignore_errors=True)
        if kind in ("idle", "quiet"):
            shutil.copytree(os.path.join(HERE, "idle"), src)
        elif kind in COSTS:
            shutil.copytree(os.path.join(HERE, "costs"), src)
            if kind == "image":
                write_png(os.path.join(src, "large.png"), *LARGE_IMAGE)
        elif kind == "webgl":
            shutil.copytree(os.path.join(HERE, "webgl"), src)
            shutil.copy(self.three(), src)
        else:  # the sample familiar, with the first-paint reporter added
            shutil.copytree(os.path.join(ROOT, "sample-content"), src)
            index = os.path.join(src, "index.html")
            with open(index, encoding="utf-8") as f:
                html = f.read()
            scripts = "".join(f'<script src="{os.path.basename(e)}"></script>\n' for e in ["paint.js", *extra])
            with open(index, "w", encoding="utf-8") as f:
                f.write(html.replace("</body>", scripts + "</body>", 1))
        for script in ["paint.js", *extra]:
            shutil.copy(os.path.join(HERE, script), src)
        with open(os.path.join(src, "bench.json"), "w") as f:
            json.dump({"report": self.http.origin, "updates": self.origin, "quiet": kind == "quiet", "kind": kind}, f)
        self.version += 1
        subprocess.run([self.publish, "publish", src, "--key", self.key, "--version", str(self.version),
                        "--channel", "stable", "--root", self.update_root, "--base-url",
                        f"{self.origin}/v{self.version}/"], check=True, capture_output=True)

    def shell_env(self, home):
        return dict(self.session.env, **self.extra_env, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
                    XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_CACHE_HOME=os.path.join(home, "cache"),
                    XDG_STATE_HOME=os.path.join(home, "state"))

    def state(self, home):
        try:
            with open(os.path.join(home, "data", self.app_id, "content", "current.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def install(self, kind, extra=()):
        """A home whose store holds the content, confirmed: later starts go straight to it."""
        self.publish_content(kind, extra)
        home = os.path.join(self.workdir, f"home-{kind}")
        os.makedirs(home, exist_ok=True)
        proc = self.session.procs.start("wispkins", [self.shell], env=self.shell_env(home),
                                        stdout=subprocess.DEVNULL, stderr=open(home + ".install.log", "w"))
        try:
            wait_for(lambda: proc.poll() is not None or (
                (s := self.state(home)) and s.get("active") and s.get("pending_revert") is False), 90,
                f"the {kind} content to be installed and confirmed")
            if proc.poll() is not None:
                raise RuntimeError(f"the shell ended while installing; see {home}.install.log")
        finally:
            self.session.procs.stop(proc)
        return home

    def stage_shown(self):
        """How many stage windows the X server shows (the tray icon's plug has the name too, but no role)."""
        shown = 0
        for wid in self.session.xdotool("search", "--onlyvisible", "--name", "^Wispkins$", check=False).split():
            role = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], env=self.session.env,
                                  capture_output=True, text=True).stdout
            shown += "=" in role
        return shown

    def away(self, how):
        """Takes the familiar out of sight before the CPU is sampled: "fullscreen", a full-screen window active
        over both displays, so both stage windows step aside; "shortcut", the hide shortcut pressed once (the
        sample tucks the wisp away). Returns what to stop afterwards."""
        if how == "shortcut":
            self.session.xdotool("key", "ctrl+grave")
            time.sleep(1.0)
            return None
        proc = self.session.procs.start("fullscreen", [self.fullscreen_window, "--claim", "0", "0", str(self.width),
                                                       str(max(PRIMARY[3], SECOND[3])), "000000"],
                                        env=self.session.env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        proc.stdout.readline()
        wait_for(lambda: self.stage_shown() == 0, 10, "both stage windows to step aside")
        return proc

    def run_once(self, kind, home, displays, cpu_seconds, hidden=None):
        with self.cond:
            self.paints = []
            self.frames = []
        t0 = time.time()
        proc = self.session.procs.start("wispkins", [self.shell], env=self.shell_env(home),
                                        stdout=subprocess.DEVNULL, stderr=open(home + ".log", "a"))
        try:
            deadline = time.monotonic() + 30
            with self.cond:
                while len({p["label"] for p in self.paints}) < displays:
                    left = deadline - time.monotonic()
                    if left <= 0 or proc.poll() is not None:
                        raise RuntimeError(f"{kind}: {len(self.paints)} of {displays} windows painted; "
                                           f"see {home}.log")
                    self.cond.wait(min(left, 0.5))
                paints = {p["label"]: p["wall"] / 1000.0 - t0 for p in self.paints}
            time.sleep(self.args.settle)
            if self.args.screenshots:
                os.makedirs(self.args.screenshots, exist_ok=True)
                self.shots += 1
                subprocess.run(["import", "-silent", "-window", "root", os.path.join(
                    self.args.screenshots, f"{self.shots:02d}-{kind}-{displays}.png")], env=self.session.env)
            pids = tree(proc.pid)
            detail = {p: rollup(p) for p in pids}
            for p in pids:
                if (gl := gl_in_use(p)) is not None:
                    self.gl_procs[comm(p)] = gl
            pss = sum(d.get("Pss", 0) for d in detail.values()) / 1024.0
            own = sum(d.get("Pss_Anon", 0) + d.get("Pss_Shmem", 0) for d in detail.values()) / 1024.0
            others = foreign_web_processes(pids)
            names = sorted(f"{comm(p)} {d.get('Pss', 0) / 1024:.1f} MB (anon {d.get('Pss_Anon', 0) / 1024:.1f}, "
                           f"file {d.get('Pss_File', 0) / 1024:.1f}, shmem {d.get('Pss_Shmem', 0) / 1024:.1f})"
                           for p, d in detail.items())
            cpu = fps = None
            split = {}
            drawn = {}
            if cpu_seconds:
                out_of_sight = self.away(hidden) if hidden else None
                counts = os.path.join(home, "data", self.app_id, "dev-frames")
                with Pointer(self.session, self.width):
                    time.sleep(1.0)
                    before, t1 = cpu_ticks(tree(proc.pid)), time.monotonic()
                    frames_before = frames(proc.pid, counts)
                    time.sleep(cpu_seconds)
                    frames_after = frames(proc.pid, counts)
                    after, t2 = cpu_ticks(tree(proc.pid)), time.monotonic()
                drawn = frame_rates(frames_before, frames_after)
                if out_of_sight:
                    self.session.procs.stop(out_of_sight)
                used = sum(after[p] - before.get(p, 0) for p in after) / HZ
                cpu = 100.0 * used / (t2 - t1)
                for p in after:
                    name = comm(p)
                    split[name] = split.get(name, 0.0) + 100.0 * (after[p] - before.get(p, 0)) / HZ / (t2 - t1)
                with self.cond:
                    inside = [f for f in self.frames if t1 <= f["t"] <= t2]
                if len(inside) >= 2:
                    fps = (inside[-1]["frames"] - inside[0]["frames"]) * 1000.0 / (inside[-1]["now"] - inside[0]["now"])
            return {"paint_home": paints.get("main", max(paints.values())), "paint_all": max(paints.values()),
                    "pss": pss, "own": own, "others": others, "cpu": cpu, "fps": fps, "split": split,
                    "drawn": drawn.get("main"), "drawn_all": sum(drawn.values()) if drawn else None,
                    "load": os.getloadavg()[0],
                    "procs": names}
        finally:
            self.session.procs.stop(proc)

    def series(self, kind, home, displays, cpu_seconds, hidden=None):
        runs = []
        for i in range(self.args.runs):
            r = self.run_once(kind, home, displays, cpu_seconds, hidden)
            self.log(f"{kind}{', ' + hidden if hidden else ''}, {displays} display(s), run {i + 1} (load average {r['load']:.1f}): first paint {r['paint_home']:.2f} s "
                     f"(all windows {r['paint_all']:.2f} s), PSS {r['pss']:.1f} MB "
                     f"(anonymous and shared memory {r['own']:.1f} MB)"
                     + (f", CPU {r['cpu']:.1f} %" if r["cpu"] is not None else "")
                     + (f" at {r['fps']:.1f} frames/s" if r["fps"] is not None else "")
                     + (f", home window drew {r['drawn']:.1f} frames/s" if r["drawn"] is not None else "")
                     + (" (" + ", ".join(f"{n} {c:.1f}" for n, c in sorted(r["split"].items())) + ")"
                        if r["split"] else "")
                     + "".join("\n    " + n for n in r["procs"]))
            runs.append(r)
        return runs

    def start_services(self):
        """The private X session, the receiver of the pages' reports and the update service."""
        self.session = XSession(os.path.join(self.workdir, "x")).start()
        self.http = HttpServer()
        self.http.route("/paint", self._paint)
        self.http.route("/frames", self._frames)
        self.http.route("/gl", self._gl)
        self.update_root = os.path.join(self.workdir, "update-root")
        os.makedirs(self.update_root)
        serve_log = os.path.join(self.workdir, "serve.log")
        serve = self.session.procs.start("serve", [self.publish, "serve", self.update_root, "--port",
                                                   str(self.port)],
                                         env=self.session.env, stdout=open(serve_log, "w"),
                                         stderr=subprocess.STDOUT)
        wait_for(lambda: serve.poll() is not None or f"on {self.origin}" in open(serve_log).read(), 15,
                 "the update service")
        if serve.poll() is not None:
            raise RuntimeError(f"the update service did not start (port {self.port} busy?): "
                               + open(serve_log).read())

    def stop_services(self):
        if getattr(self, "session", None):
            self.session.stop()
        if not self.args.keep:
            shutil.rmtree(self.workdir, ignore_errors=True)
        else:
            self.log("work directory kept:", self.workdir)

    def main(self):
        try:
            self.start_services()
            self.width = SECOND[0] + SECOND[2]
            results = {}
            cpu = self.args.cpu_seconds
            # Installing happens once per content; the measured starts find it in the store.
            idle_home = self.install("idle")
            results["idle2"] = self.series("idle", idle_home, 2, 0 if self.args.memory_only else cpu)
            if self.args.costs:
                results["anim2"] = self.series("sample", self.install("sample"), 2, cpu)
                for kind in COSTS:
                    results[kind] = self.series(kind, self.install(kind), 2, cpu)
                return results
            results["anim2"] = results["webgl2"] = results["quiet2"] = results["aside2"] = results["peek2"] = []
            if not self.args.memory_only:
                quiet_home = self.install("quiet")
                results["quiet2"] = self.series("quiet", quiet_home, 2, cpu)
                anim_home = self.install("sample")
                results["anim2"] = self.series("sample", anim_home, 2, cpu)
                if self.fullscreen_window:
                    results["aside2"] = self.series("sample", anim_home, 2, cpu, "fullscreen")
                else:
                    self.log("no e2e_fullscreen_window in the build: the stepped-aside series is left out")
                results["peek2"] = self.series("sample", anim_home, 2, cpu, "shortcut")
                if not self.args.no_webgl:
                    webgl_home = self.install("webgl")
                    results["webgl2"] = self.series("webgl", webgl_home, 2, cpu)
            self.session.second_output(False)
            self.width = PRIMARY[2]
            results["idle1"] = self.series("idle", idle_home, 1, 0 if self.args.memory_only else cpu)
            self.session.second_output(True)
            self.http.close()
            results["gl"] = self.gl
            results["gl_procs"] = self.gl_procs
            return results
        finally:
            self.stop_services()


def med(runs, key):
    values = [r[key] for r in runs if r[key] is not None]
    return statistics.median(values) if values else float("nan")


def costs_report(results, args):
    """The figures behind the content guide's "what things cost": one character-sized thing in the home window
    of two displays, drawn in different ways."""
    def spread(runs, key, form):
        values = [r[key] for r in runs if r[key] is not None]
        if not values:
            return "-"
        text = form.format(statistics.median(values))
        return text + (f" ({form.format(min(values))} to {form.format(max(values))})" if len(values) > 1 else "")
    rows = [("idle content (a still shape)", "idle2"), ("the sample familiar", "anim2"),
            ("three CSS transform animations", "css60"), ("the same animations in steps (8/s)", "stepped"),
            ("a 300x300 2D canvas redrawn every frame", "canvas"), ("a 4000x3000 image shown at 300x300", "image")]
    runs = f"median of {args.runs} runs, lowest to highest in brackets" if args.runs > 1 else "one run"
    print(f"What things cost ({runs}; two displays, pointer moving; CPU in % of one core over "
          f"{args.cpu_seconds:g} s, memory after {args.settle:g} s)")
    print(f"{'content':<42} {'CPU %':>20} {'frames/s drawn':>20} {'PSS MB':>22} {'anon+shmem MB':>22}")
    for name, key in rows:
        r = results.get(key, [])
        print(f"{name:<42} {spread(r, 'cpu', '{:.0f}'):>20} {spread(r, 'drawn', '{:.0f}'):>20} "
              f"{spread(r, 'pss', '{:.0f}'):>22} {spread(r, 'own', '{:.0f}'):>22}")
    loads = [r["load"] for key in ("idle2", "anim2", *COSTS) for r in results.get(key, [])]
    print(f"load average (1 min) during the runs: {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores")


def report(results, args):
    if args.costs:
        return costs_report(results, args)
    idle2, anim2, idle1, webgl2 = results["idle2"], results["anim2"], results["idle1"], results["webgl2"]
    quiet2 = results["quiet2"]
    rows = [
        ("PSS, two displays, idle content", f"{med(idle2, 'pss'):.1f} MB", *TARGETS["pss_total"]),
        ("PSS, two displays, sample familiar", f"{med(anim2, 'pss'):.1f} MB", "", ""),
        ("PSS, one display, idle content", f"{med(idle1, 'pss'):.1f} MB", "", ""),
        ("anonymous + shmem, two displays, idle content", f"{med(idle2, 'own'):.1f} MB", *TARGETS["own_total"]),
        ("anonymous + shmem, one display, idle content", f"{med(idle1, 'own'):.1f} MB", "", ""),
        ("PSS per further display", f"{med(idle2, 'pss') - med(idle1, 'pss'):+.1f} MB", *TARGETS["pss_display"]),
        ("  anonymous + shmem per further display", f"{med(idle2, 'own') - med(idle1, 'own'):+.1f} MB",
         *TARGETS["pss_display"]),
        (f"CPU idle content, pointer moving ({args.cpu_seconds:g} s)", f"{med(idle2, 'cpu'):.1f} %",
         *TARGETS["cpu_idle"]),
        ("  of that per further display (two displays less one)",
         f"{med(idle2, 'cpu') - med(idle1, 'cpu'):+.1f} %", "~0 %", ""),
        ("CPU idle content, pages not listening for \"cursor\"", f"{med(quiet2, 'cpu'):.1f} %",
         *TARGETS["cpu_idle"]),
        (f"CPU sample familiar, pointer moving ({args.cpu_seconds:g} s)", f"{med(anim2, 'cpu'):.1f} %",
         *TARGETS["cpu_anim"]),
        ("  the same, stepped aside on both displays (full-screen window)", f"{med(results['aside2'], 'cpu'):.1f} %",
         "~ idle content", ""),
        ("  the same, hidden by the hide shortcut", f"{med(results['peek2'], 'cpu'):.1f} %", "~ idle content", ""),
        (f"CPU WebGL familiar, pointer moving ({args.cpu_seconds:g} s)", f"{med(webgl2, 'cpu'):.1f} %",
         *TARGETS["cpu_webgl"]),
        ("  its frames per second", f"{med(webgl2, 'fps'):.1f}", "", ""),
        ("first paint, idle content, home window", f"{med(idle2, 'paint_home'):.2f} s", *TARGETS["paint"]),
        ("first paint, idle content, all windows", f"{med(idle2, 'paint_all'):.2f} s", "", ""),
        ("first paint, sample familiar, home window", f"{med(anim2, 'paint_home'):.2f} s", *TARGETS["paint"]),
    ]
    runs = f"median of {args.runs} runs" if args.runs > 1 else "one run"
    print(f"Shell resource figures ({runs}; CPU in % of one core, summed over the shell and all its "
          f"descendants)")
    print(f"{'figure':<52} {'measured':>10}  {'target':<26} prototype")
    for name, value, target, proto in rows:
        print(f"{name:<52} {value:>10}  {target:<26} {proto}")
    for name, gl in sorted(results.get("gl_procs", {}).items()):
        print(f"GL in use by {name}: {gl}")
    gl = results.get("gl")
    if gl:
        print(f"WebGL reports: {gl.get('renderer')} ({gl.get('vendor')}; {gl.get('version')}); WebKit masks these "
              "strings, the line above is what the process really runs")
    busy = max((len(r["others"]) for r in idle2 + anim2 + idle1 + webgl2), default=0)
    if busy:
        print(f"note: up to {busy} other WebKit processes ran meanwhile; they share library pages with the shell, "
              "so the PSS above reads lower than on a quiet machine (the anonymous + shmem part does not).")
    loads = [r["load"] for r in idle2 + quiet2 + anim2 + idle1 + webgl2 + results["aside2"] + results["peek2"]]
    print(f"load average (1 min) during the runs: {min(loads):.1f} to {max(loads):.1f} on {os.cpu_count()} cores "
          "(other work on the machine inflates CPU and time figures, not memory)")
    print("first paint: from just before the process is started to the second animation frame after the page "
          "parsed (wall clock, reported by the page); the content is already in the store.")


def parse(argv):
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--build", required=True, help="a build directory holding wispkins and wispkins-publish")
    p.add_argument("--quick", action="store_true", help="one run each, 10 s of CPU sampling")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--cpu-seconds", type=float, default=30.0)
    p.add_argument("--settle", type=float, default=8.0, help="seconds between first paint and measuring")
    p.add_argument("--keep", action="store_true", help="keep the work directory (logs)")
    p.add_argument("--screenshots", metavar="DIR", help="save a screenshot of every run after it settled")
    p.add_argument("--memory-only", action="store_true", help="idle content only, no CPU sampling")
    p.add_argument("--no-webgl", action="store_true", help="leave out the WebGL series (it needs npm)")
    p.add_argument("--costs", action="store_true",
                   help="only the series of the content guide's \"what things cost\": idle content, the sample "
                        "familiar, CSS animations smooth and stepped, a canvas, a large image")
    p.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                   help="extra environment for the shell (for trying settings)")
    args = p.parse_args(argv)
    if args.quick:
        args.runs, args.cpu_seconds, args.settle = 1, 10.0, 5.0
    return args


if __name__ == "__main__":
    a = parse(sys.argv[1:])
    report(Bench(a).main(), a)
