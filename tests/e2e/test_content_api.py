"""What a content author relies on, in the real shell: the live edit loop (wispkins-publish dev), the sample
familiar's menu, settings, characters, sign-in demonstration and hand-off, and every example of
docs/content-api.md, down to its minimal familiar. One X session and one shell; the steps build on each other."""
import base64
import hashlib
import http.server
import json
import os
import re
import secrets
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from doc_examples import DOC, doc_blocks
from harness import Config, wait_for
from test_shell import Shell
from xsession import PRIMARY, SECOND, XSession

MAGENTA = (255, 0, 255)


CHECK = re.compile(r"^(\s*)// (.+?) → (.+)$")


def runnable(code):
    """The example as the body of an async function; each "// expr → json" comment becomes a check."""
    lines = []
    for line in code.splitlines():
        m = CHECK.match(line)
        if m:
            indent, expr, expected = m.groups()
            json.loads(expected)  # the documented value must itself be JSON
            lines.append(f"{indent}__check({expr}, {expected}, {json.dumps(expr)});")
        else:
            lines.append(line)
    return "\n".join(lines)


RUN_EXAMPLE = """(function () {
  function canon(v) {
    if (Array.isArray(v)) return v.map(canon);
    if (v && typeof v === "object") { var o = {}; Object.keys(v).sort().forEach(function (k) { o[k] = canon(v[k]); });
                                      return o; }
    return v;
  }
  function __check(actual, expected, what) {
    var a = JSON.stringify(canon(actual)), e = JSON.stringify(canon(expected));
    if (a !== e) throw new Error(what + " is " + a + ", the document says " + e);
  }
  window.__example = null;
  (async function () {
%s
  })().then(function () { window.__example = { ok: true }; },
            function (e) { window.__example = { ok: false, error: String(e && e.message || e) }; });
  return true;
})()"""


class FakeProvider:
    """The sign-in provider of the document's example (https://login.example.com there), on this machine: its
    authorize address sends the browser on to the redirect address with a fresh code and the state; its token
    address gives a token for that code only, once, and only with a verifier whose SHA-256 is the challenge it
    was given (PKCE, S256)."""

    def __init__(self):
        grants = self.grants = {}  # code -> (client id, redirect address, challenge)

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def answer(self, status, headers, body=b""):
                self.send_response(status)
                for name, value in headers.items():
                    self.send_header(name, value)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                q = dict(urllib.parse.parse_qsl(url.query))
                needed = ("client_id", "redirect_uri", "state", "code_challenge")
                if url.path != "/authorize" or q.get("response_type") != "code" or \
                        q.get("code_challenge_method") != "S256" or not all(q.get(k) for k in needed):
                    return self.answer(400, {}, b"not an authorization request")
                code = secrets.token_urlsafe(16)
                grants[code] = (q["client_id"], q["redirect_uri"], q["code_challenge"])
                back = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
                self.answer(302, {"Location": back})

            def do_POST(self):
                form = dict(urllib.parse.parse_qsl(self.rfile.read(int(self.headers.get("Content-Length", 0)))
                                                   .decode()))
                grant = grants.pop(form.get("code"), None)
                challenge = base64.urlsafe_b64encode(hashlib.sha256(form.get("code_verifier", "").encode())
                                                     .digest()).rstrip(b"=").decode()
                ok = self.path == "/token" and form.get("grant_type") == "authorization_code" and \
                    grant == (form.get("client_id"), form.get("redirect_uri"), challenge)
                body = {"access_token": secrets.token_urlsafe(16), "token_type": "Bearer"} if ok else \
                    {"error": "invalid_grant"}
                headers = {"Content-Type": "application/json", "Access-Control-Allow-Origin": "*"}
                self.answer(200 if ok else 400, headers, json.dumps(body).encode())

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.origin = f"http://127.0.0.1:{self.server.server_address[1]}"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class Pages:
    """The shell's pages through the remote inspector, found by their window label."""

    def __init__(self, shell):
        self.shell = shell

    def target(self, label):
        for t in self.shell.pages():
            if self.shell.read(t, "wispkins.window.label") == label:
                return t
        return None

    def read(self, label, expression, timeout=10):
        def attempt():
            t = self.target(label)
            value = self.shell.read(t, expression) if t else None
            return {"v": value} if value is not None else None
        return wait_for(attempt, timeout, f"{expression[:60]} in {label}")["v"]

    def wait(self, label, expression, what, timeout=15):
        """Waits until expression is truthy in that window; returns its value."""
        return wait_for(lambda: (lambda t: t and self.shell.read(t, expression))(self.target(label)), timeout, what)


class AppWindow:
    """Another application's window (fullscreen_window.c), asking the window manager what a game or a video
    player asks: full screen, maximised, active."""

    def __init__(self, session, rect, colour):
        x, y, w, h = rect
        self.session = session
        self.proc = session.procs.start("app-window", [Config.values.fullscreen_window, str(x), str(y), str(w), str(h),
                                                       colour], env=session.env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline().split()
        if not line or line[0] != "ready":
            raise RuntimeError("the application window did not start")
        self.window = int(line[1], 16)

    def ask(self, request):
        self.proc.stdin.write(request + "\n")
        self.proc.stdin.flush()
        if request == "quit":
            self.proc.wait(5)
            return
        if self.proc.stdout.readline().strip() != "ok":
            raise RuntimeError(f"the application window did not take {request!r}")

    def state(self):
        return subprocess.run(["xprop", "-id", str(self.window), "_NET_WM_STATE"], env=self.session.env,
                              capture_output=True, text=True).stdout

    def active(self):
        out = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], env=self.session.env, capture_output=True,
                             text=True).stdout
        return out.strip().endswith(hex(self.window))


class ContentSteps(unittest.TestCase):
    # The story, in order: each step builds on what the ones before it left.
    STEPS = (
        "live_edit_loop",
        "menu_from_the_tray",
        "settings",
        "sign_in_demonstration",
        "drag_across_and_bring_back",
        "step_aside_for_full_screen_apps",
        "document_examples",
        "minimal_familiar",
        "stage_stays_on_the_shells_pages",
        "new_familiar",
        "development_loop",
    )

    failed = None

    @classmethod
    def setUpClass(cls):
        cfg = Config.values
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-content-")
        cls.session = XSession(cls.workdir)
        cls.shells = []
        try:
            cls.session.start()
            cls.live = os.path.join(cls.workdir, "live")
            shutil.copytree(cfg.sample, cls.live)
            port = cfg.origin.rsplit(":", 1)[1]
            cls.dev_log = os.path.join(cls.workdir, "dev.log")
            cls.dev = cls.session.procs.start(
                "dev", [cfg.publish, "dev", cls.live, "--key", cfg.key, "--root", os.path.join(cls.workdir, "root"),
                        "--port", port], env=cls.session.env, stdout=open(cls.dev_log, "w"),
                stderr=subprocess.STDOUT)
            wait_for(lambda: "published v1" in cls.log(), 20, "the first version of the live folder")
            cls.browser_log = cls.fake_browser(os.path.join(cls.workdir, "home"))
            cls.provider = FakeProvider()
            cls.shell = Shell(cls, "home")
            cls.pages = Pages(cls.shell)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for shell in cls.shells:
            shell.stop()
        if getattr(cls, "provider", None):
            cls.provider.stop()
        cls.session.stop()
        if ContentSteps.failed or Config.values.keep:
            print(f"kept the work directory {cls.workdir}")
        else:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    @classmethod
    def log(cls):
        with open(cls.dev_log, encoding="utf-8", errors="replace") as f:
            return f.read()

    @classmethod
    def fake_browser(cls, home):
        """The user's default web browser in the shell's home: fetches the page it is given and follows its
        redirects, as a browser would (without the marks of a browser's own navigation, as older browsers)."""
        log = os.path.join(cls.workdir, "browser.log")
        script = os.path.join(cls.workdir, "browser.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\necho "$1" >> "{log}"\ncurl -sL "$1" >> "{log}.pages"\n')
        os.chmod(script, 0o755)
        apps = os.path.join(home, ".local", "share", "applications")
        os.makedirs(apps, exist_ok=True)
        with open(os.path.join(apps, "test-browser.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + script + " %u\n"
                    "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
        os.makedirs(os.path.join(home, ".config"), exist_ok=True)
        with open(os.path.join(home, ".config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                    "x-scheme-handler/https=test-browser.desktop\n")
        return log

    def setUp(self):
        if ContentSteps.failed:
            self.fail(f"an earlier step failed ({ContentSteps.failed}); this one builds on it")

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before and not ContentSteps.failed:
            ContentSteps.failed = self._testMethodName
            print("\n---- diagnostics ----")
            print(f"state: {self.shell.state()}\nstderr:\n{self.shell.stderr()[-3000:]}")
            print("dev loop:\n" + self.log()[-2000:])
            try:
                self.session.screenshot(os.path.join(self.workdir, "failure.png"))
                print("screenshot: " + os.path.join(self.workdir, "failure.png"))
            except Exception as e:  # diagnostics must not hide the failure
                print(f"no screenshot: {e}")

    # -- helpers --------------------------------------------------------------------------------------------

    def confirmed(self, version, timeout=30):
        name = f"v{version}"
        try:
            return wait_for(lambda: (lambda s: s if s and s.get("active") == name and s.get("pending_revert") is False
                                     else None)(self.shell.state()), timeout, f"{name} active and confirmed")
        except TimeoutError:
            self.fail(f"{name} was not confirmed; the state file holds {self.shell.state()}")

    def screenshot(self, name="screen.png"):
        return self.session.screenshot(os.path.join(self.workdir, name))

    def keep(self, image_path, name):
        kept = os.path.abspath(os.path.join(Config.values.artifacts, name))
        shutil.copyfile(image_path, kept)
        print(f"\nscreenshot: {kept}")

    def wisp_state(self, label="main"):
        return self.pages.read(label, """(function () { var w = document.getElementById("wisp"), r = w.getBoundingClientRect();
          return { present: !w.classList.contains("gone"), kind: w.dataset.kind, x: r.left + screenX, y: r.top + screenY,
                   w: r.width, h: r.height, bottom: r.bottom, height: innerHeight,
                   transform: w.style.transform }; })()""")

    def pointer_to(self, x, y):
        """Moves the pointer and waits until the stage window under it takes it (the spot is a hit region)."""
        self.session.xdotool("mousemove", x, y)
        wait_for(lambda: self.session.pointer()[2] not in (0, self.session.root_window()), 10,
                 f"the stage to take the pointer at {x},{y}")

    def click(self, label, selector):
        """Clicks the middle of the element in that window, as the user would."""
        box = self.pages.read(label, f"""(function () {{ var e = document.querySelector({json.dumps(selector)});
          if (!e || !e.getClientRects().length) return null; var r = e.getBoundingClientRect();
          return [r.left + r.width / 2 + screenX, r.top + r.height / 2 + screenY]; }})()""")
        x, y = int(box[0]), int(box[1])
        self.pointer_to(x, y)
        self.session.xdotool("click", 1)

    def view(self, label="main"):
        return self.pages.read(label, """(function () { var p = document.getElementById("panel"); if (p.hidden) return "";
          var v = p.querySelector("[data-view]:not([hidden])"); return v ? v.dataset.view : "?"; })()""")

    def wait_view(self, name, label="main"):
        wait_for(lambda: self.view(label) == name, 10, f"the panel to show {name!r} in {label}")

    def tray_icon(self):
        best = None
        for query in (("--classname", "main-tray"), ("--class", "trayer")):
            for wid in self.session.xdotool("search", "--onlyvisible", *query, check=False).split():
                geo = dict(line.split("=", 1) for line in
                           self.session.xdotool("getwindowgeometry", "--shell", wid).split() if "=" in line)
                w, h = int(geo["WIDTH"]), int(geo["HEIGHT"])
                if w > 1 and h > 1 and (best is None or w * h > best[2] * best[3]):
                    best = (int(geo["X"]), int(geo["Y"]), w, h)
            if best:
                break
        self.assertIsNotNone(best, "no tray icon on screen")
        return best[0] + best[2] // 2, best[1] + best[3] // 2

    def choose_in_tray_menu(self, position):
        tx, ty = self.tray_icon()
        self.session.xdotool("mousemove", tx, ty, "click", 3)
        wait_for(lambda: self.session.keyboard_grabbed(), 5, "the tray menu to open")
        self.session.xdotool("key", *(["Down"] * position), "Return")
        wait_for(lambda: not self.session.keyboard_grabbed(), 5, "the tray menu to close")

    def home_window_above(self):
        for wid in self.session.xdotool("search", "--name", "^Wispkins$", check=False).split():
            props = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE", "_NET_WM_STATE"], env=self.session.env,
                                   capture_output=True, text=True).stdout
            if 'WM_WINDOW_ROLE(STRING) = "main"' in props:
                return "_NET_WM_STATE_ABOVE" in props
        self.fail("no home window found")

    # -- the steps ------------------------------------------------------------------------------------------

    def test_live_edit_loop(self):
        """The live folder is published, the shell's first start downloads it, and a saved edit reaches the
        screen as the next version, confirmed, with the progress shown."""
        self.confirmed(1, timeout=40)
        self.pages.wait("main", "!document.getElementById('wisp').classList.contains('gone')", "the wisp at home")
        # The page's progress texts, kept in session storage, which outlives the switch to the next version.
        self.pages.read("main", """(function () { var t = document.getElementById("update-text");
          new MutationObserver(function () { var seen = JSON.parse(sessionStorage.getItem("seen") || "[]");
            seen.push(t.textContent); sessionStorage.setItem("seen", JSON.stringify(seen)); })
            .observe(t, { childList: true, characterData: true, subtree: true }); return true; })()""")
        with open(os.path.join(self.live, "wisp.css"), "a") as f:
            f.write("\n#wisp .body { background: #ff00ff; }\n")
        saved, saved_at = time.monotonic(), time.time()
        self.confirmed(2)
        confirmed = time.monotonic() - saved
        wisp = self.wisp_state()
        centre = (int(wisp["x"] + wisp["w"] / 2), int(wisp["y"] + wisp["h"] * 0.62))
        path = os.path.join(self.workdir, "live.png")
        wait_for(lambda: self.session.screenshot(path).pixel(*centre) == MAGENTA, 10, "the edit on screen")
        on_screen = time.monotonic() - saved
        # The new page's own clock says when it first painted; the screenshots above only bound it from above.
        painted = self.pages.read("main", "performance.timeOrigin + performance.getEntriesByType('paint')"
                                          ".reduce(function (t, e) { return Math.max(t, e.startTime); }, 0)") / 1000
        print(f"\nlive edit loop: saved to confirmed {confirmed:.2f} s, to the new page's first paint "
              f"{painted - saved_at:.2f} s, seen in a screenshot after {on_screen:.2f} s")
        self.keep(path, "e2e-live-edit.png")
        seen = self.pages.read("main", "JSON.parse(sessionStorage.getItem('seen') || '[]')")
        self.assertIn("Downloading version 2…", seen)
        self.assertIn("Starting version 2…", seen)
        self.pages.wait("main", "document.getElementById('update-text').textContent === 'Updated to version 2 ✦'",
                        "the new version to say so")
        self.assertIn("published v2 (wisp.css)", self.log())
        # Undone, the edit is one more version.
        shutil.copyfile(os.path.join(Config.values.sample, "wisp.css"), os.path.join(self.live, "wisp.css"))
        self.confirmed(3)
        wait_for(lambda: self.session.screenshot(path).pixel(*centre) != MAGENTA, 10, "the undone edit on screen")

    def test_menu_from_the_tray(self):
        """A left click on the tray icon opens the character menu beside the wisp; its parts take clicks; the
        characters view changes the wisp."""
        tx, ty = self.tray_icon()
        self.session.xdotool("mousemove", tx, ty, "click", 1)
        self.wait_view("menu")
        about = self.pages.wait("main", "document.getElementById('about').textContent", "the about line")
        self.assertEqual(about, "Wispkins 0.2.0 · content v3 · linux")
        self.assertEqual(self.pages.read("main", "document.activeElement.textContent"), "Check for updates")
        # The README's picture: the sample with its menu open.
        self.session.xdotool("mousemove", 600, 300)
        time.sleep(0.8)  # the wisp's hop and the panel's paint
        path = os.path.join(self.workdir, "menu.png")
        self.session.screenshot(path)
        self.keep(path, "e2e-sample-menu.png")

        self.click("main", "[data-action='deploy']")
        self.wait_view("deploy")
        self.click("main", "[data-kind='frost']")
        self.pages.wait("main", "document.getElementById('wisp').dataset.kind === 'frost'", "a frost wisp")
        path = os.path.join(self.workdir, "deploy.png")
        self.session.screenshot(path)
        self.keep(path, "e2e-sample-characters.png")
        self.assertEqual(self.pages.read("main", "localStorage.getItem('wispkins.sample.kind')"), "frost")
        self.click("main", "[data-view='deploy'] .done")
        wait_for(lambda: self.view() == "", 5, "the panel to close")

    def test_settings(self):
        """Settings from the tray menu: a refused hide shortcut is reported, an accepted one works, and
        "Keep overlays on top" moves the home window between the levels."""
        self.choose_in_tray_menu(4)
        self.wait_view("settings")
        note = "document.getElementById('shortcut-note')"
        self.pages.read("main", "document.getElementById('shortcut').value = 'CommandOrControl+NoSuchKey'")
        self.click("main", "#shortcut-apply")
        text = self.pages.wait("main", f"{note}.classList.contains('bad') && {note}.textContent", "the refusal")
        self.assertEqual(text, "“CommandOrControl+NoSuchKey” could not be registered, so no hide shortcut is "
                               "active. Try another combination.")
        self.pages.read("main", "document.getElementById('shortcut').value = 'CommandOrControl+Shift+H'")
        self.click("main", "#shortcut-apply")
        self.pages.wait("main", f"{note}.textContent === 'CommandOrControl+Shift+H now hides and shows the familiar.'",
                        "the new shortcut")
        path = os.path.join(self.workdir, "settings.png")
        self.session.screenshot(path)
        self.keep(path, "e2e-sample-settings.png")
        self.session.xdotool("key", "ctrl+shift+h")
        self.pages.wait("main", "(function () { var w = document.getElementById('wisp');"
                                " return w.getBoundingClientRect().top > innerHeight - 60; })()",
                        "the wisp to tuck itself away")
        self.session.xdotool("key", "ctrl+shift+h")
        self.pages.wait("main", "document.getElementById('wisp').getBoundingClientRect().bottom < innerHeight",
                        "the wisp to come back up")

        self.assertTrue(self.home_window_above())
        self.click("main", "#on-top")
        wait_for(lambda: not self.home_window_above(), 5, "the home window to leave the top level")
        self.click("main", "#on-top")
        wait_for(self.home_window_above, 5, "the home window to be on top again")

        # "Start with my computer": off at first, and each click writes or removes the session's autostart entry.
        entry = os.path.join(self.shell.env["XDG_CONFIG_HOME"], "autostart", Config.values.app_id + ".desktop")
        box = "document.getElementById('start-at-login')"
        self.pages.wait("main", f"!{box}.disabled", "the start-at-login box to be ready")
        self.assertFalse(self.pages.read("main", f"{box}.checked"))
        self.assertFalse(os.path.exists(entry))
        self.click("main", "#start-at-login")
        wait_for(lambda: os.path.exists(entry), 5, "the autostart entry")
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
        shell = os.path.realpath(Config.values.shell)
        self.assertIn(f'Exec="{shell}"', lines)
        self.assertIn(f"TryExec={shell}", lines)
        self.assertIn("Type=Application", lines)
        self.pages.wait("main", f"{box}.checked && !{box}.disabled", "the box to show it on")
        self.click("main", "#start-at-login")
        wait_for(lambda: not os.path.exists(entry), 5, "the autostart entry to go")
        self.pages.wait("main", f"!{box}.checked && !{box}.disabled", "the box to show it off")
        self.click("main", "[data-view='settings'] .done")
        wait_for(lambda: self.view() == "", 5, "the panel to close")
        # The box shows what the system keeps: an entry written by someone else reads as on next time.
        os.makedirs(os.path.dirname(entry), exist_ok=True)
        with open(entry, "w") as f:
            f.write(f"[Desktop Entry]\nType=Application\nName=Wispkins\nExec={shell}\n")
        self.choose_in_tray_menu(4)
        self.wait_view("settings")
        self.pages.wait("main", f"{box}.checked", "the box to show the entry made outside")
        self.click("main", "#start-at-login")
        wait_for(lambda: not os.path.exists(entry), 5, "the autostart entry to go")
        self.click("main", "[data-view='settings'] .done")

    def test_sign_in_demonstration(self):
        """Clicking the wisp opens its menu; the sign-in demonstration opens the browser at the shell's callback,
        and the page shows what came back."""
        wisp = self.wisp_state()
        self.click("main", "#wisp")
        self.wait_view("menu")
        # The click gave the window the keyboard: the menu works with arrows, Enter and Escape too.
        self.session.xdotool("key", "Down", "Down", "Return")
        self.wait_view("settings")
        self.session.xdotool("key", "Escape")
        wait_for(lambda: self.view() == "", 5, "Escape to close the panel")
        self.assertEqual(self.pages.read("main", "document.activeElement.id"), "wisp")
        self.session.xdotool("key", "Return")
        self.wait_view("menu")
        self.click("main", "[data-action='signin']")
        self.wait_view("signin")
        self.click("main", "#signin-start")
        result = self.pages.wait("main", "(function (t) { return t.indexOf('Signed in') === 0 && t; })"
                                         "(document.getElementById('signin-result').textContent)",
                                 "the callback to arrive", timeout=20)
        # The state is 32 random bytes in base64url.
        self.assertRegex(result, r"^Signed in ✦ The callback came back: "
                                 r"http://127\.0\.0\.1:17385/callback\?code=demo&state=[A-Za-z0-9_-]{43}$")
        with open(self.browser_log + ".pages", encoding="utf-8") as f:
            self.assertIn("Signed in", f.read())
        self.click("main", "[data-view='signin'] .done")
        self.assertTrue(wisp["present"])

    def wisp_box(self):
        """Where the frost wisp's colour is on screen (below the tray), or None."""
        image = self.screenshot("wisp.png")
        found = [(x, y) for y in range(40, image.height, 4) for x in range(0, image.width, 4)
                 if (lambda r, g, b: b > 200 and r < 190 and g > 150)(*image.pixel(x, y))]
        if not found:
            return None
        xs, ys = [p[0] for p in found], [p[1] for p in found]
        return min(xs), min(ys), max(xs), max(ys)

    def wisp_centre(self, label):
        """The middle of the wisp on screen while `label` draws it, else None."""
        w = self.wisp_state(label)
        return (w["x"] + w["w"] / 2, w["y"] + w["h"] / 2) if w["present"] else None

    def passes_through(self, x, y):
        """The pointer at (x, y) reaches the desktop below the stage."""
        self.session.xdotool("mousemove", x, y)
        wait_for(lambda: self.session.pointer()[2] in (0, self.session.root_window()), 10,
                 f"the stage to let the pointer through at {x},{y}")

    def drag(self, source, path):
        """A real drag: the press on the wisp that `source` draws, moves through `path` (screen points, the
        press held), the release at its last point."""
        x, y = (int(v) for v in self.wisp_centre(source))
        self.pointer_to(x, y)
        self.session.xdotool("mousedown", 1)
        try:
            for px, py in path:
                for step in range(1, 7):
                    self.session.xdotool("mousemove", x + (px - x) * step // 6, y + (py - y) * step // 6)
                    time.sleep(0.03)
                x, y = px, py
                yield x, y
        finally:
            self.session.xdotool("mouseup", 1)

    def follows(self, label, x, y, what):
        """The wisp is drawn by `label` under the pointer at (x, y), where it was taken (its middle)."""
        def near():
            c = self.wisp_centre(label)
            return c if c and abs(c[0] - x) <= 3 and abs(c[1] - y) <= 3 else None
        try:
            wait_for(near, 10, what)
        except TimeoutError:
            self.fail(f"{what}: {label} draws it at {self.wisp_centre(label)}, the pointer is at {x},{y}")

    def drag_across(self):
        """Drags the wisp from the home window over the right edge onto the second display and on, the press
        held: the overlay draws it under the pointer before the release, and keeps it there after."""
        y = int(self.wisp_centre("main")[1])
        for x, y in self.drag("main", [(PRIMARY[2] - 100, y), (SECOND[0] + 150, y), (SECOND[0] + 400, y - 150)]):
            if x > PRIMARY[2]:
                self.follows("overlay-1", x, y, "the overlay to draw the wisp under the held pointer")
                self.assertIsNone(self.wisp_centre("main"), "the home window still draws the wisp")
        self.follows("overlay-1", x, y, "the wisp where it was let go")
        return x, y

    def test_drag_across_and_bring_back(self):
        """The wisp is dragged over the right edge onto the second display, and stays where it is let go; both
        displays let clicks through again beside it, and the wisp takes them. Dragged back over the edge and,
        the press still held, back again, it returns to the window that holds the press. "Bring it back" in its
        menu there returns it to the home display."""
        x, y = self.drag_across()
        self.assertEqual(self.wisp_state("overlay-1")["kind"], "frost", "the character changed on the way")
        self.passes_through(SECOND[0] + 700, 600)
        self.passes_through(600, 400)
        box = wait_for(self.wisp_box, 10, "the wisp on screen")
        self.assertGreaterEqual(box[0], SECOND[0], f"the wisp is not on the second display: {box}")

        # Over to the home display and back within one press: the overlay, which holds it, draws it again.
        for px, py in self.drag("overlay-1", [(PRIMARY[2] - 200, y), (SECOND[0] + 300, y + 100)]):
            self.follows("main" if px < PRIMARY[2] else "overlay-1", px, py, f"the wisp under the pointer at {px}")
        self.follows("overlay-1", SECOND[0] + 300, y + 100, "the wisp back where it was let go")
        self.assertIsNone(self.wisp_centre("main"))
        self.passes_through(600, 400)
        self.passes_through(SECOND[0] + 700, 600)

        self.click("overlay-1", "#wisp")
        self.wait_view("menu", "overlay-1")
        self.click("overlay-1", "[data-action='recall']")
        self.pages.wait("main", "!document.getElementById('wisp').classList.contains('gone')", "the wisp to come home")
        box = wait_for(lambda: (lambda b: b if b and b[2] < PRIMARY[2] else None)(self.wisp_box()), 10,
                       "the wisp on the home display")
        self.assertLess(box[2], PRIMARY[2])

    def stage_shown(self):
        """The labels of the stage windows the X server shows."""
        shown = set()
        for wid in self.session.xdotool("search", "--onlyvisible", "--name", "^Wispkins$", check=False).split():
            props = subprocess.run(["xprop", "-id", wid, "WM_WINDOW_ROLE"], env=self.session.env,
                                   capture_output=True, text=True).stdout
            m = re.search(r'= "(.*)"', props)
            if m:
                shown.add(m.group(1))
        return shown

    def wait_shown(self, labels, what):
        wait_for(lambda: self.stage_shown() == set(labels), 10, what)

    def stays_shown(self, labels, what, seconds=1.5):
        """Nothing changes for a while: the shell had every chance to step aside and did not."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            self.assertEqual(self.stage_shown(), set(labels), what)
            time.sleep(0.1)

    def step_aside_state(self, label):
        self.pages.read(label, "(window.__s = null, wispkins.app.stepAside().then(function (s) { window.__s = s; }), true)")
        return self.pages.wait(label, "window.__s", "the step-aside state")

    def visibility(self, label):
        return self.pages.read(label, "[document.visibilityState, window.__visibility || []]")

    def test_step_aside_for_full_screen_apps(self):
        """A window made full screen on the second display hides only that display's stage window; leaving full
        screen, another window becoming active or closing it brings it back; a maximised window changes nothing;
        the page sees visibilitychange and keeps its wisp; the setting off keeps the stage."""
        both = {"main", "overlay-1"}
        self.wait_shown(both, "both stage windows shown")
        for label in both:
            self.pages.read(label, """(function () { window.__visibility = [];
              document.addEventListener("visibilitychange", function () { __visibility.push(document.visibilityState); });
              return true; })()""")
        self.drag_across()  # the wisp is in the window that will step aside
        x, y, w, h = SECOND
        game = AppWindow(self.session, (x + 100, y + 100, 500, 400), "203040")
        other = None
        try:
            wait_for(game.active, 5, "the new window to be active")
            game.ask("maximize 1")
            wait_for(lambda: "MAXIMIZED_HORZ" in game.state(), 5, "the window maximised")
            self.stays_shown(both, "a maximised window is not full screen")
            self.assertEqual(self.step_aside_state("overlay-1"),
                             {"enabled": True, "display": "none", "away": False, "shownAnyway": False})
            game.ask("maximize 0")

            game.ask("fullscreen 1")
            wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in game.state(), 5, "the window full screen")
            self.wait_shown({"main"}, "the second display's stage window to step aside")
            self.assertEqual(self.visibility("overlay-1"), ["hidden", ["hidden"]])
            self.assertEqual(self.visibility("main"), ["visible", []])
            # Away for longer than the sample's record of where the wisp is may go stale: it stays where it was.
            # Meanwhile the hidden page draws no animation frames.
            self.pages.read("overlay-1", "(window.__frames = 0, (function f() { __frames++; requestAnimationFrame(f); })(), true)")
            time.sleep(5)
            frames = self.pages.read("overlay-1", "window.__frames")
            print(f"\nanimation frames in 5 s of a stepped-aside page: {frames}")
            self.assertLessEqual(frames, 2, "the hidden page still draws animation frames")
            self.assertTrue(self.wisp_state("overlay-1")["present"], "the wisp left the window that stepped aside")
            self.assertFalse(self.wisp_state("main")["present"], "the home window took the wisp meanwhile")
            self.assertTrue(self.pages.read("overlay-1", "document.getElementById('wisp').classList.contains('still')"),
                            "the wisp animates while nobody can see it")

            game.ask("fullscreen 0")
            self.wait_shown(both, "the stage window back when the window leaves full screen")
            self.assertEqual(self.visibility("overlay-1"), ["visible", ["hidden", "visible"]])
            self.assertFalse(self.pages.read("overlay-1", "document.getElementById('wisp').classList.contains('still')"))

            game.ask("fullscreen 1")
            self.wait_shown({"main"}, "stepped aside again")
            other = AppWindow(self.session, (100, 100, 400, 300), "405060")
            other.ask("activate")
            self.wait_shown(both, "back when an ordinary window becomes active")
            game.ask("activate")
            self.wait_shown({"main"}, "stepped aside when the full-screen window is active again")

            # "Show / Hide Avatar" while away: the sample asks to be shown anyway, and that holds.
            self.choose_in_tray_menu(2)
            self.wait_shown(both, "shown anyway from the tray")
            self.stays_shown(both, "the full-screen window is still active", seconds=1)
            self.assertTrue(game.active(), "showing the stage window took the activation from the full-screen one")
            self.assertEqual(self.step_aside_state("overlay-1"),
                             {"enabled": True, "display": "fullscreen", "away": False, "shownAnyway": True})
            game.ask("fullscreen 0")
            wait_for(lambda: not self.step_aside_state("overlay-1")["shownAnyway"], 10,
                     "the hold to end when the window leaves full screen")
            game.ask("fullscreen 1")
            self.wait_shown({"main"}, "stepped aside again once the window is back in full screen")

            game.ask("quit")
            game = None
            self.wait_shown(both, "back when the full-screen window closes")

            # The user's choice in the sample's settings: off keeps the stage over a full-screen window.
            self.choose_in_tray_menu(4)
            self.wait_view("settings")
            self.assertTrue(self.pages.read("main", "document.getElementById('step-aside').checked"))
            self.click("main", "#step-aside")
            self.assertEqual(self.pages.read("main", "localStorage.getItem('wispkins.sample.step-aside')"), "false")
            self.click("main", "[data-view='settings'] .done")
            game = AppWindow(self.session, (x + 100, y + 100, 500, 400), "203040")
            game.ask("fullscreen 1")
            wait_for(lambda: "_NET_WM_STATE_FULLSCREEN" in game.state(), 5, "the window full screen")
            self.stays_shown(both, "stepping aside is off")
            self.choose_in_tray_menu(4)
            self.wait_view("settings")
            self.click("main", "#step-aside")
            self.click("main", "[data-view='settings'] .done")
            game.ask("activate")  # the clicks made the home window active
            self.wait_shown({"main"}, "on again, the full-screen window counts")
        finally:
            for window in (game, other):
                if window:
                    window.ask("quit")
        self.wait_shown(both, "both stage windows back")
        self.assertTrue(self.wisp_state("overlay-1")["present"])
        self.pages.read("main", "(wispkins.invoke('recall'), true)")
        self.pages.wait("main", "!document.getElementById('wisp').classList.contains('gone')", "the wisp to come home")

    def test_document_examples(self):
        """Every js example of the page API reference runs in the home window, and every value it states holds."""
        examples = doc_blocks("js")
        self.assertGreater(len(examples), 10)
        for line, code in examples:
            with self.subTest(line=line):
                # The examples' sign-in provider is this test's own.
                code = code.replace("https://login.example.com", self.provider.origin)
                self.pages.read("main", RUN_EXAMPLE % runnable(code))
                outcome = self.pages.wait("main", "window.__example", f"the example at line {line}", timeout=20)
                self.assertTrue(outcome["ok"], f"docs/content-api.md line {line}: {outcome.get('error')}\n{code}")

    def test_minimal_familiar(self):
        """The document's minimal familiar, saved into the live folder, replaces the sample, confirms its boot,
        shows its orb, and takes the next edit by itself."""
        ((_, html),) = doc_blocks("html")
        self.assertLess(len(html.splitlines()), 60)
        for name in os.listdir(self.live):
            os.remove(os.path.join(self.live, name))
        with open(os.path.join(self.live, "index.html"), "w") as f:
            f.write(html)
        version = wait_for(lambda: (lambda v: v if v > 3 else None)(
            max(int(n) for n in re.findall(r"published v(\d+)", self.log()))), 10, "the next version")
        self.confirmed(version)
        spot = (PRIMARY[2] - 200 + 32, PRIMARY[3] - 200 + 32)
        blue = lambda p: p[2] > 180 and p[2] - p[0] > 40  # noqa: E731
        wait_for(lambda: blue(self.screenshot("orb.png").pixel(*spot)), 10, "the orb on screen")

        with open(os.path.join(self.live, "index.html"), "w") as f:
            f.write(html.replace("#7fd4ff", "#ff00ff").replace("#2a6fb0", "#ff00ff"))
        self.confirmed(version + 1)
        wait_for(lambda: self.screenshot("orb.png").pixel(spot[0] + 10, spot[1] + 10) == MAGENTA, 10,
                 "the edited orb on screen")

    def test_stage_stays_on_the_shells_pages(self):
        """A stage window's top document never leaves the shell's pages: a web link goes to the browser instead,
        and the page that followed it is still there, bridge and all."""
        outside = Config.values.origin + "/outside-page?from=stage"
        # The same document afterwards still has this mark; a page that was replaced would not.
        self.pages.read("main", f"(window.__stays = 'yes', location.href = {json.dumps(outside)}, true)")
        wait_for(lambda: os.path.exists(self.browser_log) and outside in open(self.browser_log).read(), 10,
                 "the browser to get the link")
        # The decision and the hand-over to the browser are one step: nothing is left to commit.
        self.assertEqual(self.pages.read("main", "window.__stays"), "yes")
        self.assertTrue(self.pages.read("main", "location.href").startswith("wfcontent://localhost/"))
        self.assertEqual(self.pages.read("main", "wispkins.window.label"), "main")

    def latest_published(self):
        return max(int(n) for n in re.findall(r"published v(\d+)", self.log()))

    def said(self, pattern, what, timeout=15):
        """Waits for a line of the shell's standard error that matches and returns it."""
        found = lambda: next((line for line in self.shell.stderr().splitlines() if re.search(pattern, line)), None)  # noqa: E731
        try:
            return wait_for(found, timeout, what)
        except TimeoutError:
            self.fail(f"the shell never said {what}; it said:\n{self.shell.stderr()[-3000:]}")

    def test_development_loop(self):
        """In development mode (WISPKINS_DEV=1, as run-dev starts it) what a page says reaches the shell's
        output with its window and place; a broken save that never calls content_ok is reported naming
        content_ok, on standard error and on the home display; and the next, fixed save is on screen without
        a restart, although neither page checks for updates itself."""
        self.shell.stop()
        ContentSteps.shell = Shell(self, "home", env={"WISPKINS_DEV": "1"})
        ContentSteps.pages = Pages(ContentSteps.shell)
        self.said(r"^development mode: ", "that it is in development mode")
        before = self.latest_published()
        self.confirmed(before)

        broken = """<!doctype html>
<html><body style="background: transparent">
<script>
console.log("hello from the page", { n: 1 });
Promise.reject(new Error("nobody catches this"));
wispkins.invoke("content_okk");
</script>
<script>
let broken = ;
</script>
</body></html>
"""
        with open(os.path.join(self.live, "index.html"), "w") as f:
            f.write(broken)
        wait_for(lambda: self.latest_published() > before, 10, "the broken version to be published")
        broken_version = self.latest_published()
        self.said(r'^\[page main\] index\.html:\d+:\d+: log: hello from the page \{"n":1\}$', "the console line")
        self.said(r"^\[page main\] index\.html:\d+:\d+: error: Uncaught SyntaxError", "the syntax error")
        self.said(r"^\[page main\] (index\.html:\d+:\d+: )?error: Unhandled rejection: Error: nobody catches this",
                  "the unhandled rejection")
        self.said(r"^\[page main\] index\.html:\d+:\d+: error: invoke content_okk rejected: Command content_okk not found$",
                  "the rejected call")
        self.said(rf"^\[content\] v{broken_version} did not call content_ok within \d+ s", "the missing content_ok")
        self.assertEqual(self.shell.state()["active"], f"v{broken_version}")
        panel = self.pages.read("main", "(function () { var p = document.getElementById('wispkins-boot-panel');"
                                        " return p ? p.textContent : null; })()")
        self.assertIn("content_ok", panel or "")

        fixed = """<!doctype html>
<html><body style="margin: 0; background: transparent">
<div style="position: fixed; left: 100px; top: 300px; width: 80px; height: 80px; background: #ff00ff"></div>
<script>
wispkins.invoke("content_ok");
</script>
</body></html>
"""
        saved = time.monotonic()
        with open(os.path.join(self.live, "index.html"), "w") as f:
            f.write(fixed)
        wait_for(lambda: self.latest_published() > broken_version, 10, "the fixed version to be published")
        fixed_version = self.latest_published()
        self.confirmed(fixed_version, timeout=20)
        confirmed = time.monotonic() - saved
        wait_for(lambda: self.screenshot("fixed.png").pixel(140, 340) == MAGENTA, 10, "the fixed version on screen")
        print(f"\ndevelopment loop, no restart: a fixed save after a broken one confirmed {confirmed:.2f} s after "
              f"saving, seen in a screenshot after {time.monotonic() - saved:.2f} s")
        self.said(rf"^\[content\] development: applied v{fixed_version}$", "that it applied the fixed version")
        self.assertTrue(self.shell.alive())

        # The inspector opens in an ordinary window of its own, not inside the display-sized stage window.
        self.pages.read("main", "(wispkins.webview.toggleDevtools(), true)")

        def inspector_window():
            for window in self.session.xdotool("search", "--onlyvisible", "--name", "Inspector", check=False).split():
                geometry = self.session.xdotool("getwindowgeometry", "--shell", window, check=False)
                size = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                if size.get("WIDTH") and (int(size["WIDTH"]), int(size["HEIGHT"])) != (PRIMARY[2], PRIMARY[3]):
                    return size
            return None
        wait_for(inspector_window, 20, "the inspector in a window of its own")
        self.pages.read("main", "(wispkins.webview.toggleDevtools(), true)")
        wait_for(lambda: inspector_window() is None, 10, "the inspector to close")


    def familiar(self, label):
        """The template's character in that window: its middle on screen, or None while it is not there."""
        return self.pages.read(label, """(function () { var e = document.getElementById("familiar");
          if (!e || e.hidden) return false; var r = e.getBoundingClientRect();
          return [r.left + r.width / 2 + screenX, r.top + r.height / 2 + screenY]; })()""") or None

    def test_new_familiar(self):
        """`wispkins-publish new` writes a familiar that type-checks, publishes and runs: it confirms its boot,
        is dragged across to the second display with a real press and stays where it is let go, lets clicks
        through beside it on both displays, and keeps its place across the next version."""
        made = os.path.join(self.workdir, "my-familiar")
        run = subprocess.run([Config.values.publish, "new", made], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(os.path.relpath(os.path.join(d, f), made) for d, _, fs in os.walk(made) for f in fs),
                         ["content/familiar.js", "content/index.html", "tsconfig.json", "wispkins.d.ts"])
        for target, why in ((made, "is not empty"), (os.path.join(made, "tsconfig.json"), "is not a folder")):
            again = subprocess.run([Config.values.publish, "new", target], capture_output=True, text=True)
            self.assertEqual(again.returncode, 1, f"new {target} answered {again.returncode}")
            self.assertIn(why, again.stderr)
        tsc = shutil.which("tsc")
        self.assertIsNotNone(tsc, "tsc (Debian package node-typescript) is needed to check the template")
        checked = subprocess.run([tsc, "-p", made], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

        before = max(int(n) for n in re.findall(r"published v(\d+)", self.log()))
        for name in os.listdir(self.live):
            os.remove(os.path.join(self.live, name))
        for name in os.listdir(os.path.join(made, "content")):
            shutil.copyfile(os.path.join(made, "content", name), os.path.join(self.live, name))
        version = wait_for(lambda: (lambda v: v if v > before else None)(
            max(int(n) for n in re.findall(r"published v(\d+)", self.log()))), 10, "the template published")
        self.confirmed(version)
        start = wait_for(lambda: self.familiar("main"), 10, "the familiar at home")
        self.assertIsNone(self.familiar("overlay-1"))

        x, y = int(start[0]), int(start[1])
        self.pointer_to(x, y)
        self.session.xdotool("mousedown", 1)
        try:
            for tx, ty in ((PRIMARY[2] - 80, 300), (SECOND[0] + 120, 320), (SECOND[0] + 350, 420)):
                for step in range(1, 7):
                    self.session.xdotool("mousemove", x + (tx - x) * step // 6, y + (ty - y) * step // 6)
                    time.sleep(0.03)
                x, y = tx, ty
            near = lambda c: c and abs(c[0] - x) <= 3 and abs(c[1] - y) <= 3  # noqa: E731
            wait_for(lambda: near(self.familiar("overlay-1")), 10, "the overlay to draw it under the held pointer")
            self.assertIsNone(self.familiar("main"))
        finally:
            self.session.xdotool("mouseup", 1)
        wait_for(lambda: near(self.familiar("overlay-1")), 10, "the familiar where it was let go")
        self.passes_through(600, 400)
        self.passes_through(SECOND[0] + 700, 600)
        self.pointer_to(x, y)  # and it takes the pointer itself
        orange = lambda p: p[0] > 180 and p[0] - p[2] > 60  # noqa: E731
        wait_for(lambda: orange(self.screenshot("familiar.png").pixel(x, y)), 10, "the familiar on screen there")

        with open(os.path.join(self.live, "index.html"), "a") as f:
            f.write("<!-- the next version -->\n")
        self.confirmed(version + 1)
        wait_for(lambda: near(self.familiar("overlay-1")), 10, "the familiar where it was, in the next version")
        self.assertIsNone(self.familiar("main"))

if __name__ == "__main__":
    unittest.main()


STORY = ContentSteps
