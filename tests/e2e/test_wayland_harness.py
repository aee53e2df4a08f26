"""The Wayland harness checked against itself: if these fail, a test built on it would judge the shell wrongly.
One headless sway for the whole file; each check takes a few seconds."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from harness import Config, wait_for
from wayland import BAR_HEIGHT, OUTPUTS, TRAY_WATCHER, SwaySession, TrayItem

LEFT = (200, 150, 640, 480)  # a window at a known spot on the first output, away from its edges and the bar
LEFT_RGB = (0x2e, 0x7d, 0x32)
RIGHT_RGB = (0x15, 0x65, 0xc0)
SECOND = dict(OUTPUTS)["HEADLESS-2"]
RIGHT = (SECOND[0], SECOND[1] + BAR_HEIGHT, SECOND[2], SECOND[3] - BAR_HEIGHT)


class WaylandHarness(unittest.TestCase):
    session = None
    workdir = None
    failed = False

    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-wayland-")
        cls.session = SwaySession(cls.workdir).start()
        try:
            cls.left = cls.session.logger("left", rect=LEFT, colour="%02x%02x%02x" % LEFT_RGB)
            # Below the bar, which lies on the bottom layer: a floating window over it would take its clicks.
            cls.right = cls.session.logger("right", rect=RIGHT, colour="%02x%02x%02x" % RIGHT_RGB)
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
            WaylandHarness.failed = True
            print("\nsway's log ends:\n" + self.session.sway_log()[-3000:])
            print(f"left logged: {self.left.events()[-30:]}\nright logged: {self.right.events()[-30:]}")

    def barrier_click(self):
        """A click on the right window, waited for: everything sent before it has been delivered by then."""
        since = self.right.mark()
        x, y = SECOND[0] + 900, SECOND[1] + 700
        self.session.input.click(x, y)
        self.right.wait_press(1, x, y, since=since)

    def test_outputs_have_the_asked_geometry(self):
        self.assertEqual(self.session.outputs(), dict(OUTPUTS))
        # What clients see: the X clients through XWayland, and each window sized to the output it fills.
        monitors = subprocess.run(["xrandr", "--listmonitors"], env=self.session.env, capture_output=True,
                                  text=True, timeout=20)
        self.assertEqual(monitors.returncode, 0, monitors.stderr)
        geometry = sorted(tuple(map(int, m)) for m in re.findall(r"(\d+)/\d+x(\d+)/\d+\+(\d+)\+(\d+)",
                                                                 monitors.stdout))
        self.assertEqual(geometry, sorted((w, h, x, y) for _, (x, y, w, h) in OUTPUTS), monitors.stdout)
        self.assertEqual(self.right.size(), RIGHT[2:])
        self.assertEqual(self.right.info()["output"], "HEADLESS-2")
        self.assertEqual((self.left.info()["output"], self.left.info()["rect"]), ("HEADLESS-1", LEFT))

    def test_click_reaches_the_window_below_in_its_surface_pixels(self):
        x, y, w, h = LEFT
        cases = [  # layout point, what it is
            ((x + w // 2, y + h // 2), "the middle"),
            ((x, y), "the first pixel"),
            ((x + w - 1, y + h - 1), "the last pixel"),
        ]
        for (px, py), what in cases:
            with self.subTest(what):
                since = self.left.mark()
                self.session.input.click(px, py)
                press = self.left.wait_press(1, px, py, since=since)
                self.assertEqual(press, ("press", 1, float(px - x), float(py - y)))
                self.left.wait("release", since=since, match=lambda e: e[1] == 1)

    def test_click_beside_or_on_the_other_output_misses_the_window(self):
        x, y, w, h = LEFT
        self.session.input.move(x + 10, y + 10)
        since = self.left.mark()
        for px, py in ((x - 1, y + 10), (x + w, y + 10), (x + 10, y + h), (SECOND[0] + x + 10, y + 10)):
            self.session.input.click(px, py)
        self.barrier_click()
        self.assertEqual(self.left.presses(since), [])
        # The pointer left the window on the way: it saw the exit, not the clicks.
        self.assertIn("leave", [e[0] for e in self.left.events(since=since)])

    def test_keyboard_follows_the_click_focus(self):
        self.session.input.click(LEFT[0] + 5, LEFT[1] + 5)
        wait_for(self.left.has_focus, 5, "the left window to get the keyboard")
        self.assertEqual(self.session.focused_window()["app_id"], self.left.app_id)
        since_left, since_right = self.left.mark(), self.right.mark()
        self.session.input.key(30)  # KEY_A
        self.left.wait("key-release", match=lambda e: e[1] == "a", since=since_left)
        self.assertEqual(self.left.events("key-press", since_left), [("key-press", "a")])
        self.assertEqual(self.right.events("key-press", since_right), [])

        self.barrier_click()  # the click moves the focus to the right window
        wait_for(self.right.has_focus, 5, "the right window to get the keyboard")
        self.assertEqual(self.session.focused_window()["app_id"], self.right.app_id)
        self.assertFalse(self.left.has_focus())

    def test_bar_and_its_tray_are_on_every_output(self):
        panels = [s for s in self.session.layer_surfaces() if s["namespace"] == "panel"]
        self.assertEqual(len(panels), len(OUTPUTS), panels)
        for panel in panels:  # the bottom layer, along the top edge
            self.assertEqual((panel["layer"], panel["anchor"], panel["size"]), (1, 1 | 4 | 8, (0, BAR_HEIGHT)))
        self.assertTrue(self.session.bus_name_owned(TRAY_WATCHER))
        # The bar takes clicks: its workspace button on the second output moves the focus there.
        self.session.input.click(LEFT[0] + 5, LEFT[1] + 5)
        wait_for(lambda: self.session.focused_window()["app_id"] == self.left.app_id, 5, "the left window's focus")
        since = self.right.mark()
        self.session.input.click(SECOND[0] + 8, BAR_HEIGHT // 2)
        wait_for(lambda: self.session.focused_window()["app_id"] == self.right.app_id, 5,
                 "the workspace button to move the focus to the second output")
        self.barrier_click()
        self.assertEqual(len(self.right.presses(since)), 1, "the click on the bar reached the window below it")

    def test_a_tray_item_is_drawn_on_every_bar_and_takes_clicks(self):
        self.assertEqual(self.session.tray_icons(), [], "an icon before any item registered")
        item = TrayItem(self.session, "ff8800")
        try:
            icons = {}
            for name, (x, _, w, _) in OUTPUTS:
                icons[name] = wait_for(lambda: self.session.tray_icons(name), 10, f"the item's icon on {name}")
                self.assertEqual(len(icons[name]), 1, icons[name])
                start, end = icons[name][0]
                self.assertGreater(start, x + w // 2)
                self.assertLessEqual(end - start + 1, BAR_HEIGHT)
            cases = [(name, button, kind) for name in icons for button, kind in ((1, "activate"), (3, "context-menu"))]
            for name, button, kind in cases:
                with self.subTest(output=name, button=button):
                    since = len(item.clicks())
                    start, end = icons[name][0]
                    self.session.input.click((start + end) // 2, BAR_HEIGHT // 2, button=button)
                    item.wait_click(kind, since)
                    self.assertEqual(len(item.clicks()), since + 1, item.clicks()[since:])
        finally:
            item.stop()

    def test_screenshot_shows_what_the_compositor_shows(self):
        path = os.path.join(self.workdir, "harness.png")
        image = self.session.screenshot(path)
        self.assertEqual((image.width, image.height), (SECOND[0] + SECOND[2], max(r[3] for _, r in OUTPUTS)))
        self.assertEqual(image.pixel(LEFT[0] + 20, LEFT[1] + 20), LEFT_RGB)
        self.assertEqual(image.pixel(SECOND[0] + 300, 300), RIGHT_RGB)
        self.assertNotIn(image.pixel(SECOND[0] + 300, BAR_HEIGHT // 2), (LEFT_RGB, RIGHT_RGB), "the bar is not drawn")
        self.assertNotIn(image.pixel(LEFT[0] - 20, LEFT[1] + 20), (LEFT_RGB, RIGHT_RGB), "no window there")
        shutil.copyfile(path, os.path.join(os.path.abspath(Config.values.artifacts), "e2e-wayland-harness.png"))

    # Named to run last (tests run in name order): the output it adds stays, sway 1.7 cannot take it away.
    def test_zz_an_output_added_later_takes_windows_and_clicks(self):
        rect = (SECOND[0] + SECOND[2], 0, 800, 600)
        name = self.session.create_output(rect)
        self.assertEqual(self.session.outputs()[name], rect)
        third = self.session.logger("third", output=name, colour="6a1b9a")
        try:
            self.assertEqual(third.info()["output"], name)
            since = third.mark()
            point = (rect[0] + rect[2] - 10, rect[1] + rect[3] - 10)  # beyond the layout the pointer had
            self.session.input.click(*point)
            third.wait_press(1, *point, since=since)
        finally:
            third.stop()
