"""The real shell on a Wayland compositor that offers layer-shell: sway, headless, two outputs, a native Wayland
window below the stage on each, swaybar with its tray. One sway session and one shell run for every step; the
steps build on each other, so they run in order."""
import os
import shutil
import subprocess
import tempfile
import unittest

from harness import Config, HttpServer, Pages, wait_for
from test_shell import CONTENT_URL, HOME_CONFIG, OVERLAY_CONFIG, REGION, UpdateService
from waysession import BAR_HEIGHT, OUTPUTS, NativeWindow, Pointer, SwaySession, as_user

PATH_LINE = "stage: Wayland layer-shell, one overlay surface per output"
OFF = -100000
FIRST, SECOND = OUTPUTS["HEADLESS-1"], OUTPUTS["HEADLESS-2"]
INSIDE = (REGION["x"] + 60, REGION["y"] + 60)  # the probe content's box, in every window's own pixels
EMPTY = (600, 400)  # no box there, in either window


class World:
    """The sway session, the report hub, the update service, the windows below and the pointer."""

    def __init__(self):
        cfg = Config.values
        self.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-sway-")
        self.session = SwaySession(self.workdir)
        self.http = None
        try:
            self.session.start()
            self.http = HttpServer()
            self.pages = Pages(self.http)
            self.service = UpdateService(self, int(cfg.origin.rsplit(":", 1)[1]))
            # One native window on each output; the one on the first output has the keyboard when the shell
            # starts.
            self.right = NativeWindow(self.session, "right", "1565c0")
            self.below = NativeWindow(self.session, "below", "2e7d32")
            for name, output in (("right", "HEADLESS-2"), ("below", "HEADLESS-1")):
                self.session.swaymsg(f'[title="^{name}$"]', "move", "container", "to", "output", output)
                wait_for(lambda: any(v[0] == name and v[2] == output for v in self.session.views()), 10,
                         f"the window {name} on {output}")
            self.session.swaymsg('[title="^below$"]', "focus")
            wait_for(lambda: ("below", True, "HEADLESS-1") in self.session.views(), 10,
                     "the window below to be focused")
            self.pointer = Pointer(self.session, cfg.wl_input)
            self.shell = None
        except BaseException:
            self.close()
            raise

    def start_shell(self):
        home = os.path.join(self.workdir, "shell-home")
        self.session.own(home)
        env = dict(self.session.env, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local", "share"),
                   XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                   XDG_STATE_HOME=os.path.join(home, ".local", "state"))
        self.stderr_path = os.path.join(self.workdir, "shell.log")
        self.shell = self.session.procs.start("wispkins", [Config.values.shell], env=env,
                                              stdout=subprocess.DEVNULL, stderr=open(self.stderr_path, "w"),
                                              **as_user(self.session.user))

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def close(self, keep=False):
        self.session.stop()
        if self.http:
            self.http.close()
        if keep or Config.values.keep:
            print(f"kept the work directory {self.workdir}")
        else:
            shutil.rmtree(self.workdir, ignore_errors=True)


class SwaySteps(unittest.TestCase):
    STEPS = (
        "stage_on_every_output_without_taking_focus",
        "click_on_the_character_reaches_the_page",
        "click_elsewhere_reaches_the_native_window",
        "drag_across_outputs",
        "tray_item_clickable",
    )

    world = None
    failed = None

    @classmethod
    def setUpClass(cls):
        cls.world = World()

    @classmethod
    def tearDownClass(cls):
        if cls.world:
            cls.world.close(keep=bool(SwaySteps.failed))

    def setUp(self):
        if SwaySteps.failed:
            self.fail(f"an earlier step failed ({SwaySteps.failed}); this one builds on it")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before and not SwaySteps.failed:
            SwaySteps.failed = self._testMethodName
            print("\n---- diagnostics ----")
            if self.world.shell:
                print(f"shell alive={self.world.shell.poll() is None}\nstderr:\n" + self.world.stderr()[-4000:])
            print("page reports:\n" + self.world.pages.dump()[-4000:])
            print("window below:", self.world.below.read()[-20:])
            print("window right:", self.world.right.read()[-20:])

    @property
    def pages(self):
        return self.world.pages

    def cursor(self, label):
        return self.pages.state(label)["lastCursor"]

    def hover(self, x, y, label, seen, what):
        """Moves the pointer to x, y until the page of label reports `seen(cursor)`. sway picks the surface under
        the pointer again only when the pointer moves, and takes a surface's new input region with its next
        frame, so the pointer keeps moving by a pixel, back and forth, until the page sees it as wanted."""
        step = [0]

        def moved_and_seen():
            self.world.pointer.move(x + step[0] % 2, y)
            step[0] += 1
            return seen(self.cursor(label))
        wait_for(moved_and_seen, 5, what, interval=0.1)
        self.world.pointer.move(x, y)

    def test_stage_on_every_output_without_taking_focus(self):
        """The shell picks the layer-shell path and says so; the first launch downloads the content, and a page
        boots on each output, each told its own place; no window of the shell's is among sway's windows, and
        the native window that had the keyboard keeps it."""
        self.world.service.publish(1, "v1")
        since = self.pages.mark()
        self.world.start_shell()
        for label, config, output in (("main", HOME_CONFIG, FIRST), ("overlay-1", OVERLAY_CONFIG, SECOND)):
            boot = self.pages.wait(f"{label} to boot v1", 40, since=since, type="boot", label=label, tag="v1")[-1]
            self.assertEqual(boot["href"], CONTENT_URL)
            self.assertEqual(boot["config"], config)
            # Each page fills its output: the stage window of a label lies on that label's display.
            size = self.pages.invoke(label, "host:inner_size")
            self.assertEqual((size["width"], size["height"]), output[2:], label)
            position = self.pages.invoke(label, "host:outer_position")
            self.assertEqual((position["x"], position["y"]), output[:2], label)
        self.assertEqual(self.world.stderr().count(PATH_LINE), 1, self.world.stderr())
        # No X key grabs here, and this session offers no other way to a global shortcut.
        self.assertIs(self.pages.invoke("main", "set_hide_shortcut", {"accelerator": "Ctrl+Shift+H"}), False)
        self.assertEqual(sorted(v[0] for v in self.world.session.views()), ["below", "right"],
                         "the stage shows up as windows of the compositor")
        self.assertIn(("below", True, "HEADLESS-1"), self.world.session.views())
        # The session has no keyboard device, so sway's own record is the one to ask; the window was never told
        # it lost focus either.
        self.assertNotIn("focus out", self.world.below.focus_changes(), "the shell took the keyboard")

    def test_click_on_the_character_reaches_the_page(self):
        since = self.pages.mark()
        presses = len(self.world.below.presses())
        self.world.pointer.click(*INSIDE)
        (click,) = self.pages.wait("the page to get the click", 10, since=since, type="click")
        self.assertEqual((click["label"], click["x"], click["y"]), ("main", *INSIDE))
        self.assertEqual(len(self.world.below.presses()), presses, "the click on the character fell through")
        wait_for(lambda: self.cursor("main") == [*INSIDE, "main"], 5, "the home page to see the pointer")
        self.assertEqual(self.cursor("overlay-1"), [OFF, OFF, "overlay-1"])

    def test_click_elsewhere_reaches_the_native_window(self):
        since = self.pages.mark()
        presses = len(self.world.below.presses())
        self.world.pointer.click(*EMPTY)
        wait_for(lambda: len(self.world.below.presses()) > presses, 5, "the window below to get the click")
        self.assertEqual(self.pages.select(since, type="click"), [], "the stage took a click off the character")
        # Off the stage's touchable places Wayland tells the shell nothing of the pointer: off every display.
        wait_for(lambda: self.cursor("main") == [OFF, OFF, "main"], 5, "the pointer to be off the stage")

    def test_drag_across_outputs(self):
        """While a drag is on every stage window takes every click and sees the pointer anywhere; the page on
        the next output adopts the character; after the drag clicks pass through there again."""
        since = self.pages.mark()
        self.assertIs(self.pages.invoke("main", "cross_drag", {"dir": "right", "payload": {"id": "box"},
                                                               "entryFracY": 0.25}), True)
        adopt = self.pages.wait("overlay-1 to adopt", 10, since=since, type="event", label="overlay-1",
                                name="adopt")[-1]
        self.assertEqual(adopt["payload"]["edge"], "left")
        right = len(self.world.right.presses())
        # The compositor takes a surface's new input region with its next frame: the page seeing the pointer
        # over an empty part of its display is the sign that the whole window takes it.
        self.hover(SECOND[0] + EMPTY[0], EMPTY[1], "overlay-1", lambda c: c[1:] == [EMPTY[1], "overlay-1"],
                   "overlay-1 to see the pointer")
        wait_for(lambda: self.cursor("overlay-1") == [*EMPTY, "overlay-1"], 5, "overlay-1 to see where it is")
        self.assertEqual(self.cursor("main"), [OFF, OFF, "main"])
        self.world.pointer.click(SECOND[0] + EMPTY[0], EMPTY[1])
        (click,) = self.pages.wait("overlay-1 to get the click", 10, since=since, type="click")
        self.assertEqual((click["label"], click["x"], click["y"]), ("overlay-1", *EMPTY))
        self.assertEqual(len(self.world.right.presses()), right, "the native window got a click during the drag")

        self.assertIsNone(self.pages.invoke("overlay-1", "end_cross_drag"))
        mark = self.pages.mark()
        beside = (SECOND[0] + EMPTY[0] + 10, EMPTY[1])
        self.hover(*beside, "overlay-1", lambda c: c == [OFF, OFF, "overlay-1"], "the pointer to leave the stage")
        self.world.pointer.click(*beside)
        wait_for(lambda: len(self.world.right.presses()) > right, 5, "the native window to get the click again")
        self.assertEqual(self.pages.select(mark, type="click"), [])

    def test_tray_item_clickable(self):
        """swaybar draws the item at the right end of its bar, under the stage: a click there reaches the bar,
        which activates the item, and the home page hears it."""
        since = self.pages.mark()
        self.world.pointer.click(FIRST[2] - BAR_HEIGHT // 2, FIRST[3] - BAR_HEIGHT // 2)
        self.pages.wait("the tray click in the home window", 10, since=since, type="event", label="main",
                        name="ui-open-menu")
        self.assertEqual(self.pages.events("overlay-1", "ui-open-menu", since), [])
        self.assertEqual(self.pages.select(since, type="click"), [], "the stage took the click on the bar")


STORY = SwaySteps
