"""wispkins --self-check in a private X session with two displays, a compositor, a window manager and a tray
host: every line is a PASS or FAIL line, the last one counts them, every check passes and the run exits 0; it
leaves nothing in the user's directories, and a shell running meanwhile neither takes the check over nor
ends. The failing lines and the exit status of a failed check are the unit tests' (self_check_test.cpp)."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Config
from xsession import XSession, wait_for

LINE = re.compile(r"^(PASS [^\n:]+|FAIL [^\n:]+: .+)$")
SUMMARY = re.compile(r"^(\d+) passed, (\d+) failed$")
# Checks the run must contain for each of the two windows, from the seam and from the GTK host.
PER_WINDOW = ["placement of {}", "always on top, {}", "pointer pass-through switching, {}", "hiding and showing, {}",
              "page loads, {}", "content scheme answer, {}", "bridge round trip, {}", "event to one window, {}",
              "event to every window, {}", "event from a worker thread, {}", "script evaluation, {}",
              "X11 frame, {}", "X11 visual with alpha, {}", "X11 input shape switching, {}",
              "window manager keeps it above and on every desktop, {}"]
ONCE = ["displays (2)", "threads", "timers", "tray icon", "shortcut registration", "stage windows listed",
        "navigation, self-check-0", "closing, self-check-1"]


class SelfCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-self-check-")
        cls.session = XSession(cls.workdir).start()

    @classmethod
    def tearDownClass(cls):
        cls.session.stop()
        if not Config.values.keep:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def run_check(self):
        return subprocess.run([Config.values.shell, "--self-check"], env=self.session.env, capture_output=True,
                              text=True, timeout=180)

    def user_dirs(self):
        env = self.session.env
        return {name: os.path.join(env[name], Config.values.app_id)
                for name in ("XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME")}

    def test_every_check_passes_and_the_output_says_so(self):
        run = self.run_check()
        lines = run.stdout.splitlines()
        detail = f"exit {run.returncode}\nstdout:\n{run.stdout}\nstderr:\n{run.stderr[-3000:]}"
        self.assertTrue(lines, detail)
        for line in lines[:-1]:
            self.assertRegex(line, LINE, detail)
        summary = SUMMARY.match(lines[-1])
        self.assertIsNotNone(summary, detail)
        passed = [line[5:] for line in lines if line.startswith("PASS ")]
        failed = [line for line in lines if line.startswith("FAIL ")]
        self.assertEqual((int(summary.group(1)), int(summary.group(2))), (len(passed), len(failed)), detail)
        self.assertEqual(failed, [], detail)
        self.assertEqual(run.returncode, 0, detail)
        wanted = ONCE + [name.format(f"self-check-{i}") for name in PER_WINDOW for i in (0, 1)]
        self.assertEqual([name for name in wanted if name not in passed], [], detail)

    def test_it_leaves_the_users_directories_alone(self):
        for path in self.user_dirs().values():
            shutil.rmtree(path, ignore_errors=True)
        self.assertEqual(self.run_check().returncode, 0)
        self.assertEqual([path for path in self.user_dirs().values() if os.path.exists(path)], [])

    def test_a_running_shell_does_not_take_the_check_over(self):
        shell = subprocess.Popen([Config.values.shell], env=self.session.env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            # The shell holds the application's name on the session bus once it runs.
            name = Config.values.app_id
            wait_for(lambda: name in subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                 "org.freedesktop.DBus.ListNames"], env=self.session.env, capture_output=True, text=True).stdout,
                30, "the shell to claim its name on the bus")
            run = self.run_check()
            self.assertEqual(run.returncode, 0, run.stdout + run.stderr[-2000:])
            self.assertRegex(run.stdout.splitlines()[-1], SUMMARY)
            time.sleep(0.5)
            self.assertIsNone(shell.poll(), "the running shell ended")
        finally:
            shell.terminate()
            shell.wait(10)
