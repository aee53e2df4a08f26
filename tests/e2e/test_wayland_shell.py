"""The shell on a headless sway through XWayland, with a native Wayland window below its stage: what a user
there meets when the shell is told to use X11 (GDK_BACKEND=x11). Left to itself the shell takes the native
layer-shell path on sway, which test_sway.py checks.

Where it falls short of what a Wayland desktop needs, the step that says so is marked as an expected failure;
once the shell does better it "unexpectedly succeeds", which fails the run, and the mark comes off. The other
steps hold today and must keep holding."""
import shutil
import tempfile
import unittest

from harness import Config, HttpServer, Pages, wait_for
from test_shell import REGION, Shell, UpdateService
from wayland import BAR_HEIGHT, OUTPUTS, SwaySession

FIRST, SECOND = (rect for _, rect in OUTPUTS)
BELOW = (FIRST[0], FIRST[1] + BAR_HEIGHT, FIRST[2], FIRST[3] - BAR_HEIGHT)  # under the bar, which takes its clicks
EMPTY = (600, 400)  # a point of the home window that no hit region covers
BOX = (REGION["x"] + 60, REGION["y"] + 60)  # the middle of the test content's box in the home window


class World:
    """What the steps share; the update service and the shell runs are the X suite's, on the Wayland session."""

    def __init__(self, session_class=SwaySession, below=BELOW):
        cfg = Config.values
        self.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-wlshell-")
        self.shells = []
        self.http = None
        self.session = session_class(self.workdir)
        try:
            self.session.start()
            self.http = HttpServer()
            self.pages = Pages(self.http)
            self.service = UpdateService(self, int(cfg.origin.rsplit(":", 1)[1]))
            self.below = self.session.logger("below", rect=below)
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


class WaylandShellSteps(unittest.TestCase):
    # The story, in order: each step builds on what the ones before it left.
    STEPS = (
        "harness_delivers_clicks_to_the_window_below",
        "stage_boots_through_xwayland",
        "probe_clicks",
        "click_on_empty_stage_reaches_the_native_window",
        "a_stage_window_on_every_output",
        "starting_takes_no_focus",
    )
    world = None
    shell = None
    failed = None
    seen = {}  # what the probe observed, for the steps that judge it

    @classmethod
    def setUpClass(cls):
        cls.world = World()

    @classmethod
    def tearDownClass(cls):
        if cls.world:
            cls.world.close(keep=bool(WaylandShellSteps.failed))

    def setUp(self):
        if WaylandShellSteps.failed:
            self.fail(f"an earlier step failed ({WaylandShellSteps.failed}); this one builds on it")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before and not WaylandShellSteps.failed:
            WaylandShellSteps.failed = self._testMethodName
            for shell in self.world.shells:
                print(f"shell: alive={shell.alive()}\nstderr:\n{shell.stderr()[-3000:]}")
            print("page reports:\n" + self.world.pages.dump())
            print("sway's windows: " + repr(self.world.session.windows()))
            print("sway's log ends:\n" + self.world.session.sway_log()[-2000:])

    @property
    def session(self):
        return self.world.session

    def test_harness_delivers_clicks_to_the_window_below(self):
        """Without a stage, a click at the probe's point reaches the native window: what fails later is the
        stage's doing, not the harness's."""
        self.world.session.input.click(*EMPTY)
        self.world.below.wait_press(1, *EMPTY)
        wait_for(self.world.below.has_focus, 5, "the native window to have the keyboard")

    def test_stage_boots_through_xwayland(self):
        self.world.service.publish(1, "v1")
        since = self.world.pages.mark()
        WaylandShellSteps.shell = Shell(self.world, "home", env={"GDK_BACKEND": "x11"})
        for label in ("main", "overlay-1"):
            self.world.pages.wait(f"{label} to boot", 40, since=since, type="boot", label=label, tag="v1")
        windows = wait_for(lambda: (lambda w: w if len(w) >= 2 else None)(
            [w for w in self.session.windows() if w["shell"] == "xwayland"]), 10, "sway to manage the stage")
        WaylandShellSteps.seen["stage"] = windows
        WaylandShellSteps.seen["focus"] = self.session.focused_window()
        print(f"\nthe stage's windows as sway manages them: {windows}")

    def test_probe_clicks(self):
        """Clicks on the character and beside it; what reached the page and the native window is kept. Whether
        the click on the box reaches the page is only printed: today sway centres the overlay on the first
        output, over the box, and the click reaches the home window's page only when XWayland passes it on
        through the overlay's empty input shape, which depends on the order XWayland stacks them in."""
        since_pages, since_below = self.world.pages.mark(), self.world.below.mark()
        self.session.input.click(*BOX)
        try:
            self.world.pages.wait("the page to get the click on its box", 5, since=since_pages, type="click")
            WaylandShellSteps.seen["box"] = True
        except TimeoutError:
            WaylandShellSteps.seen["box"] = False
        self.session.input.click(*EMPTY)
        try:
            self.world.below.wait_press(1, *EMPTY, since=since_below)
            WaylandShellSteps.seen["empty"] = True
        except TimeoutError:
            WaylandShellSteps.seen["empty"] = False
        WaylandShellSteps.seen["below"] = self.world.below.events(since=since_below)
        WaylandShellSteps.seen["pages"] = self.world.pages.select(since_pages, type="click")
        print(f"\nclick on the box reached the page: {self.seen['box']}; click beside it reached the native "
              f"window: {self.seen['empty']}; the native window logged {self.seen['below']}")

    @unittest.expectedFailure
    def test_click_on_empty_stage_reaches_the_native_window(self):
        # XWayland 22 hands the compositor no input region for the empty X input shape: sway routes by surface.
        self.assertTrue(self.seen["empty"], f"the native window logged {self.seen['below']}")

    @unittest.expectedFailure
    def test_a_stage_window_on_every_output(self):
        # sway places XWayland windows by its own rules, not at the X position the shell asks.
        outputs = {w["output"] for w in self.seen["stage"]}
        self.assertEqual(outputs, {name for name, _ in OUTPUTS}, self.seen["stage"])

    @unittest.expectedFailure
    def test_starting_takes_no_focus(self):
        # The native window had the keyboard when the shell started; sway focuses each new X window it manages.
        focused = self.seen["focus"]
        self.assertEqual(focused and focused["app_id"], self.world.below.app_id, focused)


STORY = WaylandShellSteps
