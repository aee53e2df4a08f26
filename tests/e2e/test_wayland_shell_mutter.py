"""Today's shell on GNOME's window manager (headless mutter, through XWayland), with a native Wayland window
filling the first output below its stage: what a user there meets. Mutter reads X input shapes, so what
passes through depends on the shape the shell sets. As on sway, what falls short is marked as an expected
failure, and the mark comes off once the shell does better."""
import unittest

from harness import wait_for
from test_shell import Shell
from test_wayland_shell import BOX, EMPTY, World
from wayland import OUTPUTS, MutterSession

FIRST = OUTPUTS[0][1]


class MutterShellSteps(unittest.TestCase):
    # The story, in order: each step builds on what the ones before it left.
    STEPS = (
        "harness_delivers_clicks_to_the_window_below",
        "stage_boots_through_xwayland",
        "probe_clicks",
        "click_on_empty_stage_reaches_the_native_window",
        "click_on_the_character_reaches_the_page",
    )
    world = None
    failed = None
    seen = {}

    @classmethod
    def setUpClass(cls):
        cls.world = World(MutterSession, FIRST)

    @classmethod
    def tearDownClass(cls):
        if cls.world:
            cls.world.close(keep=bool(MutterShellSteps.failed))

    def setUp(self):
        if MutterShellSteps.failed:
            self.fail(f"an earlier step failed ({MutterShellSteps.failed}); this one builds on it")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before and not MutterShellSteps.failed:
            MutterShellSteps.failed = self._testMethodName
            for shell in self.world.shells:
                print(f"shell: alive={shell.alive()}\nstderr:\n{shell.stderr()[-3000:]}")
            print("page reports:\n" + self.world.pages.dump())
            print("mutter's log ends:\n" + self.world.session.mutter_log()[-2000:])

    def test_harness_delivers_clicks_to_the_window_below(self):
        self.world.session.input.click(*EMPTY)
        self.world.below.wait_press(1, *EMPTY)

    def test_stage_boots_through_xwayland(self):
        self.world.service.publish(1, "v1")
        since = self.world.pages.mark()
        Shell(self.world, "home")
        for label in ("main", "overlay-1"):
            self.world.pages.wait(f"{label} to boot", 40, since=since, type="boot", label=label, tag="v1")

    def test_probe_clicks(self):
        """Clicks on the character and beside it; what reached the page and the native window is kept."""
        since_pages, since_below = self.world.pages.mark(), self.world.below.mark()
        self.world.session.input.click(*BOX)
        try:
            self.world.pages.wait("the page to get the click on its box", 5, since=since_pages, type="click")
            MutterShellSteps.seen["box"] = True
        except TimeoutError:
            MutterShellSteps.seen["box"] = False
        self.world.session.input.click(*EMPTY)
        try:
            self.world.below.wait_press(1, *EMPTY, since=since_below)
            MutterShellSteps.seen["empty"] = True
        except TimeoutError:
            MutterShellSteps.seen["empty"] = False
        MutterShellSteps.seen["below"] = self.world.below.events(since=since_below)
        MutterShellSteps.seen["pages"] = self.world.pages.select(since_pages, type="click")
        print(f"\nclick on the box reached the page: {self.seen['box']}; click beside it reached the native "
              f"window: {self.seen['empty']}; the native window logged {self.seen['below']}")

    def test_click_on_empty_stage_reaches_the_native_window(self):
        # Mutter routes input by the X input shape, which is empty outside the hit regions.
        self.assertTrue(self.seen["empty"], f"the native window logged {self.seen['below']}")

    @unittest.expectedFailure
    def test_click_on_the_character_reaches_the_page(self):
        # The watcher asks XWayland where the pointer is, and XWayland only knows while the pointer is over one
        # of its surfaces: with the shape empty it never is, so the shape never takes the character in.
        self.assertTrue(self.seen["box"], f"clicks the pages reported: {self.seen['pages']}")


STORY = MutterShellSteps
