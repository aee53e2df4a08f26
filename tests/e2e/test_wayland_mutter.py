"""The harness on GNOME's window manager (mutter, headless, with XWayland): the session the XWayland path with
input shapes is checked in. One mutter for the whole file; each check takes a few seconds."""
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Config, wait_for
from wayland import OUTPUTS, MutterSession

FIRST, SECOND = (rect for _, rect in OUTPUTS)


class MutterHarness(unittest.TestCase):
    session = None
    workdir = None
    failed = False

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-mutter-")
        cls.session = MutterSession(cls.workdir).start()
        try:
            cls.left = cls.session.logger("left", rect=FIRST)
            cls.right = cls.session.logger("right", rect=SECOND, colour="1565c0")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if cls.session:
            cls.session.stop()
        if cls.failed or Config.values.keep:
            print(f"kept the work directory {cls.workdir}")
        else:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            MutterHarness.failed = True
            print("\nmutter's log ends:\n" + self.session.mutter_log()[-3000:])
            print(f"left logged: {self.left.events()[-30:]}\nright logged: {self.right.events()[-30:]}")

    def test_monitors_have_the_asked_sizes_side_by_side(self):
        self.assertEqual(sorted(self.session.outputs().values()), sorted([FIRST, SECOND]))
        # An X client sees the same through XWayland, which the session lets root use.
        done = subprocess.run(["xrandr", "--listmonitors"], env=self.session.env, capture_output=True, text=True,
                              timeout=20)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(re.findall(r"^\s*\d+: ", done.stdout, re.M)), 2, done.stdout)

    def test_clicks_land_on_the_window_of_their_output_in_its_pixels(self):
        cases = [  # layout point, the window that must get it
            ((FIRST[0] + 400, FIRST[1] + 300), self.left),
            ((FIRST[0] + FIRST[2] - 1, FIRST[1] + FIRST[3] - 1), self.left),
            ((SECOND[0], SECOND[1] + 5), self.right),
            ((SECOND[0] + 700, SECOND[1] + 500), self.right),
        ]
        for (x, y), target in cases:
            with self.subTest(point=(x, y)):
                other = self.right if target is self.left else self.left
                since, since_other = target.mark(), other.mark()
                self.session.input.click(x, y)
                target.wait_press(1, x, y, since=since)
                self.assertEqual(other.presses(since_other), [])

    def test_keyboard_goes_to_the_clicked_window(self):
        for target, other in ((self.left, self.right), (self.right, self.left)):
            with self.subTest(target.name):
                self.session.input.click(target.rect[0] + 50, target.rect[1] + 50)
                wait_for(target.has_focus, 5, f"{target.name} to get the keyboard")
                since, since_other = target.mark(), other.mark()
                self.session.input.key(30)  # KEY_A
                target.wait("key-release", since=since, match=lambda e: e[1] == "a")
                self.assertEqual(target.events("key-press", since), [("key-press", "a")])
                self.assertEqual(other.events("key-press", since_other), [])
