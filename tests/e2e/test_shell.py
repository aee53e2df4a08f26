"""The real shell in a private X session with two displays, a compositor, a window manager, a tray host and a
local update service. The steps build on each other (one X server, few shell starts), so they run in order."""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.request

from harness import CommandRejected, Config, HttpServer, Pages, Response, describe, free_port, wait_for
from remote_debug import Inspector, InspectorError
from sni import Panel
from xsession import PRIMARY, SECOND, XSession

BOOT_URL = "wispkins-app://localhost/index.html"
CONTENT_URL = "wfcontent://localhost/index.html"
NO_CONTENT = "No content is published yet. Please try again later."
REGION = {"x": 100, "y": 100, "w": 120, "h": 120}  # the test content's hit region, in every window
BELOW = "2e7d32"  # colour of the window that lies below the stage on the primary display
BELOW_RGB = tuple(int(BELOW[i:i + 2], 16) for i in (0, 2, 4))
MAGENTA = (255, 0, 255)
CYAN = (0, 255, 255)
PIXEL_TOLERANCE = 8  # per colour channel, where a screenshot is compared with a colour read from the screen
HOME_CONFIG = {"label": "main", "isHome": True, "neighbors": {"left": None, "right": "overlay-1"}}
OVERLAY_CONFIG = {"label": "overlay-1", "isHome": False, "neighbors": {"left": "main", "right": None}}
SNI_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sni.py")
NO_TRAY_LINE = ("no tray host: neither a StatusNotifierWatcher on the session bus nor an X11 system tray; "
                "the tray icon appears when one starts")
REVERT_LINE = "[content] reverted to previous version after failed boot"
REPAINT_LINE = "window overlay-1 repainted: composited from now on"


def near_colour(a, b, tolerance=PIXEL_TOLERANCE):
    return all(abs(p - q) <= tolerance for p, q in zip(a, b))


class ClickTarget:
    """The window below the stage; collects the button presses it receives."""

    def __init__(self, session, binary):
        x, y, w, h = PRIMARY
        self.proc = session.procs.start("click-target", [binary, str(x), str(y), str(w), str(h), BELOW],
                                        env=session.env, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "ready":
            raise RuntimeError("the click target did not start")
        self.window = int(line[1], 16)
        self.presses = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            parts = line.split()
            if parts and parts[0] == "press":
                with self.lock:
                    self.presses.append(tuple(int(p) for p in parts[1:4]))

    def count(self):
        with self.lock:
            return len(self.presses)


class UpdateService:
    """The publisher tool serving a root directory on the port the shell's bootstrap page asks."""

    def __init__(self, world, port):
        self.world = world
        self.root = os.path.join(world.workdir, "update-root")
        os.makedirs(self.root, exist_ok=True)
        self.origin = f"http://127.0.0.1:{port}"
        self.log_path = os.path.join(world.workdir, "serve.log")
        log = open(self.log_path, "w")
        self.proc = world.session.procs.start(
            "serve", [Config.values.publish, "serve", self.root, "--port", str(port)],
            env=world.session.env, stdout=log, stderr=subprocess.STDOUT)
        wait_for(lambda: self.proc.poll() is not None or f"on {self.origin}" in self.log(), 15,
                 "the update service to listen")
        if self.proc.poll() is not None:
            raise RuntimeError("the update service did not start: " + self.log())

    def log(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def manifest_requests(self):
        return len(re.findall(r"/v1/manifest\b", self.log()))

    def publish(self, version, tag, confirm=True, region=REGION):
        """Publishes the test content, told where to report, whether to confirm its boot and where to show
        its box."""
        src = os.path.join(self.world.workdir, f"content-{tag}")
        shutil.rmtree(src, ignore_errors=True)
        shutil.copytree(Config.values.content, src)
        with open(os.path.join(src, "probe.json"), "w") as f:
            json.dump({"report": self.world.http.origin, "tag": tag, "confirm": confirm, "region": region}, f)
        self.publish_dir(version, src)

    def publish_dir(self, version, src):
        subprocess.run([Config.values.publish, "publish", src, "--key", Config.values.key, "--version",
                        str(version), "--channel", "stable", "--root", self.root, "--base-url",
                        f"{self.origin}/v{version}/"], check=True, capture_output=True, env=self.world.session.env)

    def channel_manifest(self):
        with open(os.path.join(self.root, "channels", "stable", "manifest.json"), encoding="utf-8") as f:
            return json.load(f)


class Shell:
    """One run of the shell with its own home directory (and so its own content store)."""

    def __init__(self, world, home, args=(), env=None):
        self.world = world
        self.home = os.path.join(world.workdir, home)
        os.makedirs(self.home, exist_ok=True)
        self.inspector = Inspector(free_port())
        self.env = dict(world.session.env, HOME=self.home,
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_STATE_HOME=os.path.join(self.home, ".local", "state"),
                        WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{self.inspector.port}", **(env or {}))
        self.stderr_path = os.path.join(self.home, "stderr.log")
        self.proc = world.session.procs.start(
            "wispkins", [Config.values.shell, *args], env=self.env, stdout=open(self.stderr_path + ".out", "w"),
            stderr=open(self.stderr_path, "w"))
        world.shells.append(self)

    def state_path(self):
        return os.path.join(self.env["XDG_DATA_HOME"], Config.values.app_id, "content", "current.json")

    def state(self):
        try:
            with open(self.state_path(), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return None

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def alive(self):
        return self.proc.poll() is None

    def stop(self):
        self.world.session.procs.stop(self.proc)
        self.inspector.close()

    def pages(self):
        # The listing's URLs can be stale ("null" for a view that loaded before the listing looked), so
        # callers ask the page itself for location.href.
        return self.inspector.targets()

    def read(self, target, expression):
        try:
            return self.inspector.evaluate_json(target, expression, timeout=3)
        except InspectorError:
            return None


class TrayWatcher:
    """A StatusNotifierWatcher on the session's bus, as a desktop panel runs one (sni.py)."""

    def __init__(self, session):
        self.session = session
        self.proc = session.procs.start("sni-watcher", [sys.executable, SNI_SCRIPT, "watch"], env=session.env,
                                        stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        wait_for(lambda: "ready" in self.read_lines() or self.proc.poll() is not None, 10, "the watcher's name")
        if self.proc.poll() is not None:
            raise RuntimeError("the StatusNotifierWatcher did not start")

    def _read(self):
        for line in self.proc.stdout:
            with self.lock:
                self.lines.append(line.strip())

    def read_lines(self):
        with self.lock:
            return list(self.lines)

    def registrations(self):
        """(sender, service) of every item that registered."""
        return [tuple(line.split()[1:3]) for line in self.read_lines() if line.startswith("registered ")]

    def stop(self):
        self.session.procs.stop(self.proc)


class World:
    """Everything the steps share: the X session, the report hub, the update service, the window below."""

    def __init__(self):
        cfg = Config.values
        self.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-shell-")
        self.shells = []
        self.session = XSession(self.workdir)
        self.http = None
        try:
            self.session.start()
            self.http = HttpServer()
            self.pages = Pages(self.http)
            port = int(cfg.origin.rsplit(":", 1)[1])
            self.service = UpdateService(self, port)
            self.below = ClickTarget(self.session, cfg.click_target)
        except BaseException:
            self.close()
            raise

    def close(self, keep=False):
        for shell in self.shells:
            shell.stop()
        self.session.stop()
        if self.http:
            self.http.close()
        if keep or Config.values.keep:
            print(f"kept the work directory {self.workdir}")
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)


BOOT_VIEW = """(function () {
  function shown(e) { for (; e; e = e.parentElement) if (getComputedStyle(e).display === "none") return false;
                      return true; }
  var r = document.getElementById("retry").getBoundingClientRect();
  return { status: document.getElementById("status").textContent, error: document.getElementById("error").textContent,
           errorShown: shown(document.getElementById("error")), retryShown: shown(document.getElementById("retry")),
           retry: [r.left, r.top, r.width, r.height], width: innerWidth, x: screenX, y: screenY,
           href: location.href };
})()"""

# Watches the home window's progress display and sends every change to the report hub.
PROGRESS_WATCH = """(function () {
  var pct = document.getElementById("pct"), sub = document.getElementById("sub");
  function send() {
    navigator.sendBeacon("%s/report", JSON.stringify({ type: "bootstrap-progress", label: "bootstrap",
      pct: pct.textContent, sub: sub.textContent, status: document.getElementById("status").textContent }));
  }
  new MutationObserver(send).observe(document.getElementById("card"), { subtree: true, childList: true,
                                                                        characterData: true });
  return true;
})()"""


class ShellSteps(unittest.TestCase):
    # The story, in order: each step builds on what the ones before it left.
    STEPS = (
        "nothing_published_then_retry",
        "first_launch",
        "screenshot_shows_page_and_desktop",
        "sliding_box_leaves_no_trail",
        "clicks_pass_through_outside_hit_regions",
        "tray_left_click",
        "tray_menu_entries",
        "hide_shortcut",
        "only_the_shells_own_frames_reach_the_bridge",
        "sign_in_callback",
        "deep_link_from_a_second_launch",
        "deep_link_on_a_cold_start",
        "drag_hand_off",
        "a_drag_ends_with_its_press",
        "display_unplugged_and_back",
        "compositor_restarts",
        "unconfirmed_update_rolls_back",
        "update_reaches_an_overlay_at_rest",
        "idle_overlay_animates_without_trails",
        "sample_familiar",
        "status_notifier_item",
        "no_tray_host_in_a_wayland_session",
    )

    world = None
    shell = None
    failed = None

    @classmethod
    def setUpClass(cls):
        cls.world = World()

    @classmethod
    def tearDownClass(cls):
        if cls.world:
            cls.world.close(keep=bool(ShellSteps.failed))

    chain = True  # later steps build on earlier ones

    def setUp(self):
        if self.chain and ShellSteps.failed:
            self.fail(f"an earlier step failed ({ShellSteps.failed}); this one builds on it")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before and not ShellSteps.failed:
            ShellSteps.failed = self._testMethodName
            self._diagnose()

    def _diagnose(self):
        print("\n---- diagnostics ----")
        for shell in self.world.shells:
            print(f"shell in {shell.home}: alive={shell.alive()} state={shell.state()}")
            print("stderr:\n" + shell.stderr()[-4000:])
        print("update service log:\n" + self.world.service.log()[-2000:])
        print("page reports:\n" + self.world.pages.dump())
        try:
            path = os.path.join(self.world.workdir, "failure.png")
            self.world.session.screenshot(path)
            print("screenshot: " + path)
        except Exception as e:  # diagnostics must not hide the failure
            print(f"no screenshot: {e}")

    # -- helpers --------------------------------------------------------------------------------------------

    @property
    def pages(self):
        return self.world.pages

    @property
    def x(self):
        return self.world.session

    def wait_boots(self, tag, since, labels=("main", "overlay-1"), timeout=30):
        boots = {}
        for label in labels:
            boots[label] = self.pages.wait(f"{label} to boot {tag}", timeout, since=since, type="boot",
                                           label=label, tag=tag)[-1]
        return boots

    def wait_state(self, shell, what, predicate, timeout=15):
        try:
            return wait_for(lambda: (lambda s: s if s and predicate(s) else None)(shell.state()), timeout, what)
        except TimeoutError:
            self.fail(f"{what}; the state file holds {shell.state()}")

    def pointer_to(self, x, y, receiving):
        """Moves the pointer and waits until the stage lets it through (receiving False) or takes it."""
        self.x.xdotool("mousemove", x, y)

        passing = {0, self.world.below.window, self.x.root_window()}  # what lies below the stage

        def settled():
            return (self.x.pointer()[2] not in passing) == receiving
        wait_for(settled, 15, f"the stage to {'take' if receiving else 'pass'} the pointer at {x},{y}")

    def settle(self):
        """Sends each page one more event and waits for it: events reach a page in the order they were sent,
        so anything the shell sent before has been reported by then."""
        ShellSteps.barrier = getattr(ShellSteps, "barrier", 0) + 1
        mark = self.pages.mark()
        self.pages.invoke("main", "send_home", {"payload": {"barrier": ShellSteps.barrier}})
        self.pages.invoke("main", "recall")  # "recall" goes to every window but the home one
        self.pages.wait("the home window's barrier", 10, since=mark, type="event", label="main",
                        name="incoming-home", payload={"state": {"barrier": ShellSteps.barrier}})
        self.pages.wait("the overlay's barrier", 10, since=mark, type="event", label="overlay-1", name="recall")

    def exactly_one(self, label, name, since, others=()):
        """Waits for one event in label; none may reach the windows in others."""
        self.pages.wait(f"{name} in {label}", 10, since=since, type="event", label=label, name=name)
        for other in others:
            self.assertEqual(self.pages.events(other, name, since), [], f"{name} also reached {other}")

    # -- the steps ------------------------------------------------------------------------------------------

    def test_nothing_published_then_retry(self):
        """Both windows show the bootstrap page; 204 leaves the home window in its error state, the overlay
        waits; once content is published, "Try again" downloads it with progress and every window moves."""
        service = self.world.service
        shell = Shell(self.world, "home-a")
        views = {}

        def settled():
            for t in shell.pages():
                v = shell.read(t, BOOT_VIEW)
                if v and v["href"] == BOOT_URL and (v["errorShown"] or v["status"] == "Summoning…"):
                    views[t.socket_path] = (t, v)
            return len(views) == 2
        try:
            wait_for(settled, 30, "two bootstrap pages to settle")
        except TimeoutError:
            self.fail(f"bootstrap pages: {[v for _, v in views.values()]} targets: {shell.pages()}")
        by_width = {v["width"]: (t, v) for t, v in views.values()}
        self.assertEqual(sorted(by_width), [SECOND[2], PRIMARY[2]])
        home_target, home = by_width[PRIMARY[2]]
        overlay = by_width[SECOND[2]][1]
        self.assertEqual((home["error"], home["errorShown"], home["retryShown"]), (NO_CONTENT, True, True))
        self.assertEqual((overlay["status"], overlay["errorShown"]), ("Summoning…", False))
        self.assertEqual(service.manifest_requests(), 1)
        self.assertIsNone(shell.state())

        service.publish(1, "v1")
        shell.read(home_target, PROGRESS_WATCH % self.world.http.origin)
        since = self.pages.mark()
        x, y, w, h = home["retry"]
        self.pointer_to(int(home["x"] + x + w / 2), int(home["y"] + y + h / 2), receiving=True)
        self.x.xdotool("click", 1)
        boots = self.wait_boots("v1", since)
        for label, boot in boots.items():
            self.assertEqual(boot["href"], CONTENT_URL, label)
        self.assertEqual(service.manifest_requests(), 2)
        # What the home window's progress display showed on the way (beacons may trail the boots a little).
        fetching = re.compile(r"Fetching (index\.html|probe\.(js|css|json)) · \d+\.\d / \d+\.\d MB")
        try:
            wait_for(lambda: (lambda shown: any(fetching.fullmatch(p["sub"]) for p in shown)
                              and any(p["pct"] == "100%" and p["status"] == "Almost there…" for p in shown))(
                self.pages.select(since, type="bootstrap-progress")), 5, "the download's progress display")
        except TimeoutError:
            self.fail(describe(self.pages.select(since, type="bootstrap-progress")))
        self.wait_state(shell, "v1 to be active and confirmed",
                        lambda s: s.get("active") == "v1" and s.get("pending_revert") is False)
        shell.stop()

    def test_first_launch(self):
        """A clean start with content published: the home window downloads and applies it, both windows run it,
        it confirms its boot, and only the home window asked the update service."""
        before = self.world.service.manifest_requests()
        since = self.pages.mark()
        focus = self.x.xdotool("getwindowfocus", check=False).strip()
        ShellSteps.shell = shell = Shell(self.world, "home-b")
        boots = self.wait_boots("v1", since)
        # Never the keyboard at start, never in task lists.
        self.assertEqual(self.x.xdotool("getwindowfocus", check=False).strip(), focus, "the shell took the keyboard")
        stage = [w for w in self.x.xdotool("search", "--name", "^Wispkins$", check=False).split()
                 if "WM_WINDOW_ROLE(STRING)" in subprocess.run(["xprop", "-id", w, "WM_WINDOW_ROLE"], env=self.x.env,
                                                                capture_output=True, text=True).stdout]
        self.assertEqual(len(stage), 2, "one stage window per display")
        self.assertNotIn(focus, stage)
        for window in stage:
            state = subprocess.run(["xprop", "-id", window, "_NET_WM_STATE"], env=self.x.env, capture_output=True,
                                   text=True).stdout
            for flag in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER", "_NET_WM_STATE_ABOVE"):
                self.assertIn(flag, state, window)
        self.assertEqual(boots["main"]["config"], HOME_CONFIG)
        self.assertEqual(boots["overlay-1"]["config"], OVERLAY_CONFIG)
        for label, boot in boots.items():
            self.assertEqual(boot["href"], CONTENT_URL, label)
            self.assertEqual(boot["versions"], {"shell": "0.2.0", "content": 1, "platform": "linux"}, label)
            self.assertTrue(boot.get("confirmed"), boot)
        state = self.wait_state(shell, "v1 confirmed", lambda s: s.get("active") == "v1"
                                and s.get("pending_revert") is False)
        self.assertEqual(state.get("previous", ""), "")
        self.assertEqual(self.world.service.manifest_requests() - before, 1)
        self.assertNotIn("[content]", shell.stderr())
        # Both windows asked again, now from the content: the layout of the real displays.
        self.assertEqual(self.pages.invoke("main", "get_window_config"), HOME_CONFIG)
        self.assertEqual(self.pages.invoke("overlay-1", "get_window_config"), OVERLAY_CONFIG)

    def test_screenshot_shows_page_and_desktop(self):
        path = os.path.join(self.world.workdir, "stage.png")
        boxes = [(REGION["x"] + 10, REGION["y"] + 10), (SECOND[0] + REGION["x"] + 60, REGION["y"] + 60)]
        # The compositor shows the new pages a moment after they booted: wait for both windows' boxes.
        image = wait_for(lambda: (lambda i: i if all(i.pixel(*b) == MAGENTA for b in boxes) else None)(
            self.x.screenshot(path)), 10, "the content's paint on screen in both windows")
        kept = os.path.abspath(os.path.join(Config.values.artifacts, "e2e-stage.png"))
        shutil.copyfile(path, kept)
        print(f"\nscreenshot: {kept}")
        below = BELOW_RGB
        ox = SECOND[0]
        cases = [  # point, expected colour, what is there
            ((600, 400), below, "the window below the home window"),
            ((REGION["x"] - 5, REGION["y"] + 60), below, "just left of the box"),
        ]
        for (px, py), colour, what in cases:
            with self.subTest(what):
                self.assertEqual(image.pixel(px, py), colour, what)
        # The overlay's display has no window below it: what shows there is the desktop, not page paint.
        self.assertNotEqual(image.pixel(ox + 600, 400), MAGENTA)
        self.assertNotEqual(image.pixel(ox + 600, 400), (0, 0, 0), "the transparent page painted black")

        # What the page stops drawing disappears from the screen: a moved box leaves no trail behind.
        moved = dict(REGION, x=REGION["x"] + 300)
        for region, old in ((moved, REGION), (REGION, moved)):
            self.pages.request("main", "move", region=region)
            new_spot, old_spot = (region["x"] + 60, region["y"] + 60), (old["x"] + 60, old["y"] + 60)
            image = wait_for(lambda: (lambda i: i if i.pixel(*new_spot) == MAGENTA else None)(
                self.x.screenshot(path)), 5, "the moved box on screen")
            self.assertEqual(image.pixel(*old_spot), below, f"the box left a trail at {old_spot}: {path}")

    def slide(self, label, a, b, transform=False, hide=False, undeclared=False, mark=None):
        frames = self.pages.request(label, "slide", timeout=20, ms=1200, transform=transform, hide=hide,
                                    undeclared=undeclared, mark=mark, **{"from": a, "to": b})
        self.assertGreater(frames, 5, f"{label} slid its box in {frames} frames")

    def box_settled(self, path, spot):
        """A screenshot that shows the box at spot."""
        return wait_for(lambda: (lambda i: i if i.pixel(*spot) == MAGENTA else None)(
            self.x.screenshot(path)), 5, f"the box at {spot} on screen")

    @staticmethod
    def path_spots(x0, x1, final_x=None):
        """Spots every 40 pixels along the box's way, at its mid-height, leaving out those that may lie under
        it where it ended."""
        near = (REGION["w"] + REGION["h"]) // 2
        spots = [(x, REGION["y"] + REGION["h"] // 2) for x in range(x0, x1, 40)]
        return [s for s in spots if final_x is None or abs(s[0] - final_x) > near]

    def test_sliding_box_leaves_no_trail(self):
        """A box slides across the transparent home window (by position and by transform) and then out of it
        into the overlay: wherever it was on the way, the screen shows what lies below again. A still square
        elsewhere on the home page stays on screen all the while: only what changed is composited again."""
        path = os.path.join(self.world.workdir, "slide.png")
        ox = SECOND[0]
        y = REGION["y"]
        still = {"x": 1100, "y": 600, "w": 40, "h": 40}
        still_spot = (still["x"] + 20, still["y"] + 20)

        far = dict(REGION, x=900)
        for a, b, transform in ((REGION, far, False), (far, REGION, True)):
            with self.subTest(transform=transform):
                self.slide("main", a, b, transform=transform, mark=still)
                final = (b["x"] + REGION["w"] // 2, y + REGION["h"] // 2)
                image = self.box_settled(path, final)
                self.assertEqual(image.pixel(*still_spot), CYAN, f"the still square went missing: {path}")
                lo, hi = min(a["x"], b["x"]) + 10, max(a["x"], b["x"]) + REGION["w"] - 10
                for spot in self.path_spots(lo, hi, final[0]):
                    self.assertEqual(image.pixel(*spot), BELOW_RGB, f"the box left a trail at {spot}: {path}")

        # Out over the right edge of the home display and in over the left edge of the next one, handed over
        # as content does it: the overlay has shown nothing the user can touch so far.
        gone = dict(REGION, x=PRIMARY[2] + 20)
        self.slide("main", REGION, gone, transform=True, hide=True)
        self.assertIs(self.pages.invoke("main", "cross_drag", {"dir": "right", "payload": {"id": "box"},
                                                               "entryFracY": 0.2}), True)
        start, end = dict(REGION, x=-REGION["w"] - 20), dict(REGION, x=500)
        self.slide("overlay-1", start, end, undeclared=True)  # the hand-off alone must make it draw right
        self.pages.invoke("overlay-1", "end_cross_drag")
        final = (ox + end["x"] + REGION["w"] // 2, y + REGION["h"] // 2)
        image = self.box_settled(path, final)
        desktop = image.pixel(ox + 900, 700)  # never under the box
        self.assertNotEqual(desktop, MAGENTA)
        for spot in self.path_spots(REGION["x"] + 10, PRIMARY[2]):
            self.assertEqual(image.pixel(*spot), BELOW_RGB, f"the box left a trail at {spot}: {path}")
        for spot in self.path_spots(ox + 2, final[0], final[0]):
            self.assertEqual(image.pixel(*spot), desktop, f"the box left a trail at {spot}: {path}")

        # Back to where the later steps expect the boxes.
        self.pages.request("main", "move", region=REGION)
        self.pages.request("overlay-1", "move", region=REGION)
        self.box_settled(path, (REGION["x"] + 60, REGION["y"] + 60))

    def test_clicks_pass_through_outside_hit_regions(self):
        since = self.pages.mark()
        presses = self.world.below.count()
        self.pointer_to(600, 400, receiving=False)
        self.x.xdotool("click", 1)
        wait_for(lambda: self.world.below.count() > presses, 5, "the window below to get the click")
        self.assertEqual(self.world.below.presses[-1], (600, 400, 1))

        inside = (REGION["x"] + 60, REGION["y"] + 60)
        self.pointer_to(*inside, receiving=True)
        self.x.xdotool("click", 1)
        (click,) = self.pages.wait("the page to get the click", 10, since=since, type="click")
        self.assertEqual((click["label"], click["x"], click["y"]), ("main", *inside))
        self.assertEqual(self.world.below.count(), presses + 1, "the click inside the box fell through")
        # Cursor events: the home window sees the pointer in its own pixels, the overlay sees it away.
        self.assertEqual(self.pages.state("main")["lastCursor"], [*inside, "main"])
        self.assertEqual(self.pages.state("overlay-1")["lastCursor"], [-100000, -100000, "overlay-1"])
        self.pointer_to(SECOND[0] + 50, 300, receiving=False)
        wait_for(lambda: self.pages.state("overlay-1")["lastCursor"] == [50, 300, "overlay-1"], 5,
                 "the overlay to see the pointer")

    def tray_icon(self):
        """Centre of the tray icon: the shell's embedded icon window, else the tray panel holding it."""
        def largest(*query):
            best = None
            for wid in self.x.xdotool("search", "--onlyvisible", *query, check=False).split():
                geo = dict(line.split("=", 1) for line in
                           self.x.xdotool("getwindowgeometry", "--shell", wid).split() if "=" in line)
                w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
                if w > 1 and h > 1 and (best is None or w * h > best[2] * best[3]):
                    best = (int(geo["X"]), int(geo["Y"]), w, h)
            return best
        found = largest("--classname", "main-tray") or largest("--class", "trayer")
        self.assertIsNotNone(found, "no tray icon on screen")
        x, y, w, h = found
        return x + w // 2, y + h // 2

    def test_tray_left_click(self):
        """The click is the left button's release: the press alone sends nothing."""
        since = self.pages.mark()
        tx, ty = self.tray_icon()
        self.x.xdotool("mousemove", tx, ty, "mousedown", 1)
        self.settle()
        self.assertEqual(self.pages.events("main", "ui-open-menu", since), [], "the press sent ui-open-menu")
        self.x.xdotool("mouseup", 1)
        self.exactly_one("main", "ui-open-menu", since, others=("overlay-1",))
        self.settle()
        self.assertEqual(len(self.pages.events("main", "ui-open-menu", since)), 1)
        self.assertFalse(self.x.keyboard_grabbed(), "a left click opened the menu")

    def open_tray_menu(self):
        """Right-clicks the tray icon and waits for the menu to take the keyboard."""
        tx, ty = self.tray_icon()
        self.x.xdotool("mousemove", tx, ty, "click", 3)
        wait_for(lambda: self.x.keyboard_grabbed(), 5, "the tray menu to open")

    def choose(self, position):
        """Opens the tray menu and activates the entry at this position (1-based, the separator not counted)."""
        self.open_tray_menu()
        self.x.xdotool("key", *(["Down"] * position), "Return")
        wait_for(lambda: not self.x.keyboard_grabbed(), 5, "the tray menu to close")

    def test_tray_menu_entries(self):
        since = self.pages.mark()
        self.open_tray_menu()
        self.x.xdotool("key", "Escape")
        wait_for(lambda: not self.x.keyboard_grabbed(), 5, "the tray menu to close")
        cases = [  # position, event, windows that must get it, windows that must not
            (1, "ui-open-menu", ("main",), ("overlay-1",)),
            (2, "ui-toggle-avatar", ("main", "overlay-1"), ()),
            (3, "ui-deploy", ("main",), ("overlay-1",)),
            (4, "ui-settings", ("main",), ("overlay-1",)),
        ]
        for position, name, targets, others in cases:
            with self.subTest(name):
                mark = self.pages.mark()
                self.choose(position)
                for label in targets:
                    self.exactly_one(label, name, mark, others=others)
        # Opening the menu alone sent nothing.
        first = self.pages.select(since, type="event")
        self.assertEqual(first[0]["name"] if first else None, "ui-open-menu")

        mark = self.pages.mark()
        self.choose(5)  # Reload UI
        self.wait_boots("v1", mark)
        self.assertTrue(self.shell.alive())

    def test_hide_shortcut(self):
        since = self.pages.mark()
        self.x.xdotool("key", "ctrl+grave")
        for label in ("main", "overlay-1"):
            self.exactly_one(label, "toggle-peek", since)
        # A changed shortcut replaces the old one.
        self.assertIs(self.pages.invoke("main", "set_hide_shortcut", {"accelerator": "CommandOrControl+Shift+P"}),
                      True)
        mark = self.pages.mark()
        self.x.xdotool("key", "ctrl+grave")
        self.x.xdotool("key", "ctrl+shift+p")
        self.exactly_one("overlay-1", "toggle-peek", mark)
        self.assertIs(self.pages.invoke("main", "set_hide_shortcut", {"accelerator": "CommandOrControl+Backquote"}),
                      True)
        self.settle()
        self.assertEqual(len(self.pages.events("main", "toggle-peek", mark)), 1, "the old shortcut still works")
        self.assertEqual(len(self.pages.events("main", "toggle-peek", since)), 2)

    def test_only_the_shells_own_frames_reach_the_bridge(self):
        """Inside the home page, a frame of the shell's own origin calls the bridge like its page does; a frame of
        another origin gets no interface and cannot reach its parent's."""
        with open(os.path.join(Config.values.content, "frame.html"), "rb") as f:
            page = f.read()
        self.world.http.route("/frame.html", lambda req: Response(200, page, "text/html; charset=utf-8"))
        foreign = self.world.http.origin + "/frame.html"
        own, other = self.pages.request("main", "frames", urls=["frame.html", foreign])
        self.assertEqual(own["href"], "wfcontent://localhost/frame.html")
        self.assertEqual(own["api"], "object")
        self.assertEqual(own["parentApi"], "reached")
        self.assertEqual(own["result"]["ok"], True, own)
        self.assertEqual(own["result"]["value"]["label"], "main")
        self.assertEqual(other["href"], foreign)
        self.assertEqual(other["api"], "undefined")
        self.assertEqual(other["parentApi"], "SecurityError")
        self.assertIsNone(other["result"])

    def test_sign_in_callback(self):
        self.assertEqual(self.pages.invoke("overlay-1", "start_auth_server"), 17385)
        since = self.pages.mark()
        # What a web page's <img> makes the browser send: refused, and the server waits on.
        image = urllib.request.Request("http://127.0.0.1:17385/callback?code=forged",
                                       headers={"Sec-Fetch-Mode": "no-cors", "Sec-Fetch-Dest": "image"})
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(image, timeout=10)
        self.assertEqual(refused.exception.code, 403)
        with urllib.request.urlopen("http://127.0.0.1:17385/callback?code=1&state=x%20y", timeout=10) as r:
            body = r.read()
            self.assertEqual(r.status, 200)
            self.assertEqual(r.headers["Content-Length"], "438")
        self.assertEqual(len(body), 438)
        self.assertIn("Signed in".encode(), body)
        self.exactly_one("main", "auth-callback", since, others=("overlay-1",))
        self.assertEqual(self.pages.events("main", "auth-callback", since),
                         ["http://127.0.0.1:17385/callback?code=1&state=x%20y"])

    def test_deep_link_from_a_second_launch(self):
        since = self.pages.mark()
        # Any other URI handed over the same way is not the shell's: it never reaches the page.
        forged = subprocess.run([Config.values.shell, "http://127.0.0.1:17385/callback?code=forged"],
                                env=self.shell.env, capture_output=True, text=True, timeout=30)
        self.assertEqual(forged.returncode, 0, forged.stderr)
        wait_for(lambda: '[links] dropped a "http" link' in self.shell.stderr(), 10, "the line about the dropped link")
        second = subprocess.run([Config.values.shell, "wispkins://signin/done?code=42"], env=self.shell.env,
                                capture_output=True, text=True, timeout=30)
        self.assertEqual(second.returncode, 0, second.stderr)
        self.exactly_one("main", "auth-callback", since, others=("overlay-1",))
        self.assertEqual(self.pages.events("main", "auth-callback", since), ["wispkins://signin/done?code=42"])
        self.assertTrue(self.shell.alive())

    def test_deep_link_on_a_cold_start(self):
        """A link that starts the shell comes before the home page exists: the page hears it once it listens,
        exactly once."""
        self.shell.stop()
        since = self.pages.mark()
        url = "wispkins://signin/done?code=cold"
        ShellSteps.shell = Shell(self.world, "home-b", args=[url])
        boots = self.wait_boots("v1", since)
        self.exactly_one("main", "auth-callback", since, others=("overlay-1",))
        self.settle()
        heard = self.pages.select(since, type="event", label="main", name="auth-callback")
        self.assertEqual([(r["instance"], r["payload"]) for r in heard], [(boots["main"]["instance"], url)])

    def heard_in_order(self, since, label, names):
        """(instance, name, payload) of the events with these names that label's pages reported, in the order
        each page heard them."""
        reports = [r for r in self.pages.select(since, type="event", label=label) if r["name"] in names]
        reports.sort(key=lambda r: (r["instance"], r["seq"]))
        return [(r["instance"], r["name"], r["payload"]) for r in reports]

    def test_drag_hand_off(self):
        since = self.pages.mark()
        moved = self.pages.invoke("main", "cross_drag",
                                  {"dir": "right", "payload": {"id": "w1", "mood": "happy"}, "entryFracY": 0.25})
        self.assertIs(moved, True)
        self.exactly_one("main", "depart", since)
        self.exactly_one("overlay-1", "adopt", since)
        self.assertEqual(self.pages.events("main", "depart", since), [{"id": "w1"}])
        self.assertEqual(self.pages.events("overlay-1", "adopt", since),
                         [{"edge": "left", "entryFracY": 0.25, "state": {"id": "w1", "mood": "happy"},
                           "target": "overlay-1"}])
        # While the drag lasts every stage window takes the pointer, outside its hit regions too.
        self.pointer_to(600, 400, receiving=True)
        self.pages.invoke("overlay-1", "end_cross_drag")
        self.pointer_to(600, 400, receiving=False)
        self.assertIs(self.pages.invoke("overlay-1", "cross_drag", {"dir": "right", "payload": None,
                                                                   "entryFracY": 0}), False)

    def test_a_drag_ends_with_its_press(self):
        """A real press hands the character over and is released on the other display. The moves of the press
        that the pressed window passes on reach the adopting window in its own pixels; the release ends the
        drag even though no page ends it, so both displays let clicks through again outside their regions."""
        inside = (REGION["x"] + 60, REGION["y"] + 60)
        self.pointer_to(*inside, receiving=True)
        since = self.pages.mark()
        self.x.xdotool("mousedown", 1)
        try:
            self.assertIs(self.pages.invoke("main", "cross_drag", {"dir": "right", "payload": {"id": "w2"},
                                                                   "entryFracY": 0.5}), True)
            self.x.xdotool("mousemove", SECOND[0] + 200, 300)
            # main holds the press: where it is in main's pixels, the overlay hears in its own.
            self.assertIs(self.pages.invoke("main", "drag_move", {"x": SECOND[0] + 200, "y": 300}), True)
            self.assertIs(self.pages.invoke("overlay-1", "drag_move", {"x": 5, "y": 5}), False)
            self.exactly_one("overlay-1", "drag-move", since, others=("main",))
            self.assertEqual(self.pages.events("overlay-1", "drag-move", since),
                             [{"target": "overlay-1", "x": 200, "y": 300}])
            self.assertEqual(self.pages.events("overlay-1", "drag-end", since), [], "over before the release")
        finally:
            self.x.xdotool("mouseup", 1)
        self.exactly_one("overlay-1", "drag-end", since, others=("main",))
        self.assertEqual(self.pages.events("overlay-1", "drag-end", since), [{"target": "overlay-1"}])
        self.pointer_to(SECOND[0] + 200, 300, receiving=False)
        self.pointer_to(*inside, receiving=True)
        self.assertIs(self.pages.invoke("main", "drag_move", {"x": 0, "y": 0}), False, "a drag after its end")
        self.pointer_to(600, 400, receiving=False)  # the later steps click elsewhere at once

    def test_display_unplugged_and_back(self):
        # A change before the watcher's first display check (66 ticks of 30 ms, one "cursor" per tick) would
        # only become its baseline.
        wait_for(lambda: self.pages.state("main")["cursorCount"] > 70, 10, "the watcher's first display check")
        # The overlay holds the character: it answers "recall" by sending it home, as content does.
        character = {"id": "w1", "fracY": 0.4}
        self.pages.request("overlay-1", "home-on-recall", payload=character)
        since = self.pages.mark()
        self.x.second_output(False)
        self.exactly_one("overlay-1", "recall", since)
        # The window closes once the character is sent, so the page may not live to see its call's answer.
        self.pages.wait("the character to arrive at home", 10, since=since, type="event", label="main",
                        name="incoming-home", payload={"state": character})
        self.pages.wait("the home window to be told about the new layout", 15, since=since, type="event",
                        label="main", name="reconfigure")
        wait_for(lambda: len(self.shell.pages()) == 1, 10, "the overlay window to close")
        self.assertEqual(self.pages.invoke("main", "get_window_config"),
                         {"label": "main", "isHome": True, "neighbors": {"left": None, "right": None}})
        self.assertTrue(self.shell.alive(), "the shell ended with the display")

        since = self.pages.mark()
        self.x.second_output(True)
        boots = self.wait_boots("v1", since, labels=("overlay-1",))
        self.assertEqual(boots["overlay-1"]["config"], OVERLAY_CONFIG)
        wait_for(lambda: self.pages.invoke("main", "get_window_config") == HOME_CONFIG, 10,
                 "the home window to see its neighbour again")

    def test_compositor_restarts(self):
        before = {label: self.pages.state(label)["cursorCount"] for label in ("main", "overlay-1")}
        self.x.restart_compositor()
        self.assertTrue(self.shell.alive(), "the shell ended with the compositor")
        self.assertEqual(self.pages.invoke("main", "get_window_config"), HOME_CONFIG)
        self.assertEqual(self.pages.invoke("overlay-1", "get_window_config"), OVERLAY_CONFIG)
        for label, count in before.items():
            wait_for(lambda: self.pages.state(label)["cursorCount"] > count + 10, 10, f"{label} to hear the pointer")
        self.assertTrue(self.shell.alive())

    def test_unconfirmed_update_rolls_back(self):
        """Content v2 never confirms its boot; the next start goes back to v1."""
        service = self.world.service
        service.publish(2, "v2", confirm=False)
        since = self.pages.mark()
        result = self.pages.invoke("main", "download_content", {"manifest": service.channel_manifest()}, timeout=30)
        self.assertEqual(result, {"ok": True, "contentVersion": 2})
        # Events travel apart from the command's answer, so they may still be on their way.
        for label in ("main", "overlay-1"):
            progress = self.pages.wait(f"content-progress in {label}", 10, since=since, type="event", label=label,
                                       name="content-progress")
            self.assertEqual(sorted(progress[-1]["payload"]), ["file", "received", "total"])
        # The switch navigates the calling page away before it could report the answer. The calls the page
        # makes right after it send events while every window navigates: the new pages hear them, in order.
        calls = [{"command": "send_home", "args": {"payload": {"n": 1}}},
                 {"command": "host:emit", "args": {"event": "probe-note", "payload": 2}},
                 {"command": "send_home", "args": {"payload": {"n": 3}}},
                 {"command": "host:emit_to", "args": {"label": "overlay-1", "event": "probe-note", "payload": 4}}]
        self.pages.request("main", "apply-then-call", answer=False, calls=calls)
        boots = self.wait_boots("v2", since)
        sent_meanwhile = {
            "main": [("incoming-home", {"state": {"n": 1}}), ("probe-note", 2), ("incoming-home", {"state": {"n": 3}})],
            "overlay-1": [("probe-note", 2), ("probe-note", 4)],
        }
        for label, events in sent_meanwhile.items():
            want = [(boots[label]["instance"], name, payload) for name, payload in events]
            names = ("incoming-home", "probe-note")
            try:
                wait_for(lambda: len(self.heard_in_order(since, label, names)) >= len(want), 10,
                         f"what was sent during the switch in {label}")
            except TimeoutError:
                pass  # the comparison says what is missing
            self.assertEqual(self.heard_in_order(since, label, names), want, label)
        state = self.wait_state(self.shell, "v2 active, unconfirmed",
                                lambda s: s.get("active") == "v2" and s.get("pending_revert") is True)
        self.assertEqual(state.get("previous"), "v1")

        # Quit from the tray menu: every page hears it, then the shell ends with status 0.
        mark = self.pages.mark()
        self.choose(6)
        for label in ("main", "overlay-1"):
            self.exactly_one(label, "app-quitting", mark)
        self.assertEqual(self.shell.proc.wait(10), 0)

        since = self.pages.mark()
        ShellSteps.shell = shell = Shell(self.world, "home-b")
        boots = self.wait_boots("v1", since)
        self.assertEqual(boots["main"]["versions"]["content"], 1)
        state = self.wait_state(shell, "the rollback to v1", lambda s: s.get("active") == "v1")
        self.assertEqual(state.get("pending_revert"), False)
        self.assertIn("v2", state.get("quarantine", []))
        self.assertEqual(shell.stderr().count(REVERT_LINE + "\n"), 1, shell.stderr())

    def test_update_reaches_an_overlay_at_rest(self):
        """Content v3 shows the box elsewhere. The overlay, at rest on the cheap path since the shell started,
        loads it without the old page's box staying on screen, also once its new page has settled, and stays on
        that path (the next step's slide is what takes it off for good)."""
        service = self.world.service
        moved = dict(REGION, x=400, y=400)
        service.publish(3, "v3", region=moved)
        since = self.pages.mark()
        result = self.pages.invoke("main", "download_content", {"manifest": service.channel_manifest()}, timeout=30)
        self.assertEqual(result, {"ok": True, "contentVersion": 3})
        self.pages.invoke("main", "apply_content", answer=False)
        self.wait_boots("v3", since)
        self.wait_state(self.shell, "v3 confirmed",
                        lambda s: s.get("active") == "v3" and s.get("pending_revert") is False)
        path = os.path.join(self.world.workdir, "update-at-rest.png")
        ox = SECOND[0]
        new_spot = (ox + moved["x"] + 60, moved["y"] + 60)
        old_spot = (ox + REGION["x"] + 60, REGION["y"] + 60)
        for when in ("loaded", "back at rest"):
            with self.subTest(when):
                image = self.box_settled(path, new_spot)
                desktop = image.pixel(ox + 900, 700)  # never under the box
                self.assertTrue(near_colour(image.pixel(*old_spot), desktop),
                                f"the old page's box is still on screen ({image.pixel(*old_spot)}): {path}")
            time.sleep(3)  # a repaint after the page settled is what would show old pixels
        self.assertNotIn(REPAINT_LINE, self.shell.stderr())

    def test_idle_overlay_animates_without_trails(self):
        """The overlay of a shell that started with its content active has shown its box since it booted but
        declared no hit region and been handed nothing: it is drawn on the cheap path, which merges what a
        page repaints over what was there, so a box moving away would stay on screen. Its page's first
        movement (by position, then by transform) must take it off that path: the box's old places show the
        desktop again."""
        path = os.path.join(self.world.workdir, "idle-slide.png")
        ox = SECOND[0]
        desktop = self.x.screenshot(path).pixel(ox + 900, 700)  # never under the box
        self.assertFalse(near_colour(desktop, MAGENTA))
        far = dict(REGION, x=600)
        for a, b, transform in ((REGION, far, False), (far, REGION, True)):
            with self.subTest(transform=transform):
                self.slide("overlay-1", a, b, transform=transform, undeclared=True)
                final = (ox + b["x"] + REGION["w"] // 2, REGION["y"] + REGION["h"] // 2)
                image = self.box_settled(path, final)
                # A trail is the box's own opaque magenta; each channel may be PIXEL_TOLERANCE off the desktop.
                lo, hi = ox + min(a["x"], b["x"]) + 10, ox + max(a["x"], b["x"]) + REGION["w"] - 10
                for spot in self.path_spots(lo, hi, final[0]):
                    self.assertTrue(near_colour(image.pixel(*spot), desktop),
                                    f"the box left a trail at {spot} ({image.pixel(*spot)}): {path}")
        # The overlay was at rest again after the update: the slide is what took it off the cheap path.
        self.assertEqual(self.shell.stderr().count(REPAINT_LINE + "\n"), 1, self.shell.stderr())

    def wisp(self):
        """Bounding box of the sample familiar's gold on screen (below the tray), or None."""
        image = self.x.screenshot(os.path.join(self.world.workdir, "sample.png"))
        if image.pixel(8, 400) != BELOW_RGB or max(image.pixel(SECOND[0] + 8, 400)) < 60:
            return None  # a bootstrap page's dark background still covers a display
        found = [(x, y) for y in range(40, image.height, 4) for x in range(0, image.width, 4)
                 if (lambda r, g, b: r > 200 and 150 < g < 230 and b < 150)(*image.pixel(x, y))]
        if not found:
            return None
        xs, ys = [p[0] for p in found], [p[1] for p in found]
        return min(xs), min(ys), max(xs), max(ys)

    def test_sample_familiar(self):
        """The sample content boots, confirms, draws its wisp on the home display, takes clicks only on it,
        and tucks it away with the hide shortcut."""
        self.shell.stop()
        self.world.service.publish_dir(4, os.path.join(Config.values.sample))
        ShellSteps.shell = shell = Shell(self.world, "home-c")
        self.wait_state(shell, "the sample to confirm its boot", lambda s: s.get("active") == "v4"
                        and s.get("pending_revert") is False, timeout=30)
        box = wait_for(self.wisp, 10, "the wisp on screen")
        x0, y0, x1, y1 = box
        self.assertLess(x1, PRIMARY[2], f"the wisp is not on the home display: {box}")
        centre = ((x0 + x1) // 2, (y0 + y1) // 2)
        self.pointer_to(*centre, receiving=True)
        self.pointer_to(centre[0] - 200, centre[1], receiving=False)
        self.x.xdotool("key", "ctrl+grave")
        # Peeking, only the top of the wisp shows above the bottom edge of the home display.
        wait_for(lambda: (lambda b: b and b[1] > PRIMARY[3] - 60)(self.wisp()), 15,
                 "the wisp to tuck itself under the bottom edge")

    def test_status_notifier_item(self):
        """With a StatusNotifierWatcher on the bus the tray is an item there (and no XEmbed icon): the panel's
        click reaches the home window only, and the exported menu's "Quit Wispkins" ends the shell."""
        self.shell.stop()
        watcher = TrayWatcher(self.x)
        try:
            since = self.pages.mark()
            ShellSteps.shell = shell = Shell(self.world, "home-b")
            self.wait_boots("v3", since)  # home-b took v3 in the update step
            (sender, service), = wait_for(watcher.registrations, 10, "the item to register")
            panel = Panel(self.x.env["DBUS_SESSION_BUS_ADDRESS"], service)
            try:
                self.assertEqual(panel.owner(), sender, "the registered name is not the shell's")
                props = panel.properties()
                self.assertEqual((props["Id"], props["Title"], props["Status"], props["ItemIsMenu"]),
                                 ("main-tray", "Wispkins", "Active", False))
                self.assertEqual(props["ToolTip"][2], "Wispkins")
                (w, h, argb), = props["IconPixmap"]
                self.assertEqual((w, h, len(argb)), (32, 32, 32 * 32 * 4))
                self.assertEqual(self.x.xdotool("search", "--onlyvisible", "--classname", "main-tray",
                                                check=False).split(), [], "the XEmbed icon shows as well")

                mark = self.pages.mark()
                panel.activate()
                self.exactly_one("main", "ui-open-menu", mark, others=("overlay-1",))
                self.settle()
                self.assertEqual(len(self.pages.events("main", "ui-open-menu", mark)), 1)
                self.assertFalse(self.x.keyboard_grabbed(), "the click opened a menu")
                # A panel that does not draw menus itself asks the item to show its own.
                panel.context_menu()
                wait_for(lambda: self.x.keyboard_grabbed(), 5, "the item's own menu to open")
                self.x.xdotool("key", "Escape")
                wait_for(lambda: not self.x.keyboard_grabbed(), 5, "the item's own menu to close")

                entries = panel.menu_layout(props["Menu"])
                shown = [p.get("label") if p.get("type") != "separator" else "-" for _, p in entries]
                self.assertEqual(shown, ["Open Character Menu", "Show / Hide Avatar", "Deploy / Manage Characters",
                                         "Settings", "Reload UI", "-", "Quit Wispkins"])
                mark = self.pages.mark()
                panel.click_menu(props["Menu"], entries[1][0])
                for label in ("main", "overlay-1"):
                    self.exactly_one(label, "ui-toggle-avatar", mark)
                mark = self.pages.mark()
                panel.click_menu(props["Menu"], entries[-1][0])
                for label in ("main", "overlay-1"):
                    self.exactly_one(label, "app-quitting", mark)
                self.assertEqual(shell.proc.wait(10), 0)
            finally:
                panel.close()
            self.assertNotIn("no tray host", shell.stderr())
        finally:
            watcher.stop()

    def test_no_tray_host_in_a_wayland_session(self):
        """Neither a watcher nor an X11 tray: one line says so and the shell runs; a watcher that starts later
        gets the item at once. The session says it is Wayland (with no compositor to reach): the shell still
        runs, through X11, by its own choice."""
        self.x.procs.stop(self.x.tray)
        since = self.pages.mark()
        wayland = {"WAYLAND_DISPLAY": "wayland-e2e", "XDG_SESSION_TYPE": "wayland", "GDK_BACKEND": "wayland"}
        ShellSteps.shell = shell = Shell(self.world, "home-b", env=wayland)
        self.wait_boots("v3", since)
        wait_for(lambda: NO_TRAY_LINE in shell.stderr(), 10, "the line about the missing tray host")
        self.assertEqual(shell.stderr().count("no tray host"), 1, shell.stderr())
        self.assertTrue(shell.alive())
        # Through XWayland native Wayland windows are invisible: whether a full-screen application is active is
        # unknown, and nothing steps aside.
        self.assertEqual(self.pages.invoke("main", "host:step_aside"),
                         {"enabled": True, "display": "unknown", "away": False, "shownAnyway": False})
        watcher = TrayWatcher(self.x)
        try:
            wait_for(watcher.registrations, 10, "the item to register with the watcher that came later")
            self.assertTrue(shell.alive())
        finally:
            watcher.stop()


STORY = ShellSteps
