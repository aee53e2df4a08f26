"""The bootstrap page in a real WebKitGTK view, driven through a scripted page bridge and a scripted update
service. What it shows is read back through the remote inspector."""
import glob
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Config, HttpServer, Response, describe, free_port, wait_for
from remote_debug import Inspector, InspectorError
from xsession import EnvironmentMissing, XSession

CONNECTION = "\nA connection is needed for the first launch."
HOME_CONFIG = {"label": "main", "isHome": True, "neighbors": {"left": None, "right": "overlay-1"}}
VERSIONS = {"shell": "0.2.0", "content": 3, "platform": "macos"}
MANIFEST = {"contentVersion": 4, "minShell": "0.2.0", "baseUrl": "http://127.0.0.1:1/files/",
            "files": [{"path": "index.html", "sha256": "0" * 64, "size": 10}], "signature": "ab" * 64}

# Installed in front of the page: a scripted bridge that records calls and answers from the scenario.
FAKE_BRIDGE = """<script>
(function () {
  var S = %s;
  var f = window.__fake = { calls: [], listeners: {}, pending: {} };
  if (S.channel === "throw") {
    Object.defineProperty(window, "localStorage", { configurable: true,
      get: function () { throw new Error("storage is off"); } });
  } else if (S.channel === null) {
    localStorage.removeItem("wispkins.updateChannel");
  } else {
    localStorage.setItem("wispkins.updateChannel", S.channel);
  }
  f.emit = function (ev, p) { (f.listeners[ev] || []).slice().forEach(function (h) { h(p); }); };
  f.settle = function (cmd, ok, v) { var p = f.pending[cmd]; delete f.pending[cmd]; ok ? p.res(v) : p.rej(v); };
  if (!S.bridge) return;
  window.wispkins = {
    invoke: function (cmd, args) {
      f.calls.push([cmd, args === undefined ? null : JSON.parse(JSON.stringify(args))]);
      var a = S.bridge[cmd];
      if (a === undefined) return Promise.reject("Command " + cmd + " not found");
      if (a === "defer") return new Promise(function (res, rej) { f.pending[cmd] = { res: res, rej: rej }; });
      if (a.reject !== undefined) return Promise.reject(a.reject);
      return Promise.resolve(a.value);
    },
    listen: function (ev, h) {
      (f.listeners[ev] = f.listeners[ev] || []).push(h);
      return Promise.resolve(function () {
        var l = f.listeners[ev], i = l.indexOf(h);
        if (i >= 0) l.splice(i, 1);
      });
    }
  };
})();
</script>"""

SNAPSHOT = """(function () {
  function shown(id) {
    var e = document.getElementById(id);
    for (; e; e = e.parentElement) if (getComputedStyle(e).display === "none") return false;
    return true;
  }
  function text(id) { return document.getElementById(id).textContent; }
  var r = document.getElementById("retry").getBoundingClientRect();
  return {
    loaded: !!window.__fake, title: document.title,
    status: text("status"), pct: text("pct"), sub: text("sub"), error: text("error"),
    fill: document.getElementById("fill").style.width,
    statusShown: shown("status"), errorShown: shown("error"), retryShown: shown("retry"),
    retryText: text("retry"), retryRect: [r.left, r.top, r.width, r.height],
    calls: window.__fake ? window.__fake.calls : [],
    listening: window.__fake ? (window.__fake.listeners["content-progress"] || []).length : 0,
    pending: window.__fake ? Object.keys(window.__fake.pending) : []
  };
})()"""


def bridge(**overrides):
    answers = {
        "get_window_config": {"value": HOME_CONFIG},
        "get_versions": {"value": VERSIONS},
        "download_content": {"value": {"ok": True, "contentVersion": 4}},
        "apply_content": {"value": True},
        "update_hit_regions": {"value": None},
    }
    for k, v in overrides.items():
        if v is None:
            answers.pop(k, None)
        else:
            answers[k] = v
    return answers


def minibrowser():
    found = sorted(glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser"))
    return found[0] if found else None


class BootstrapPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cfg = Config.values
        with open(cfg.bootstrap, encoding="utf-8") as f:
            cls.page = f.read()
        assert "@WISPKINS_UPDATE_ORIGIN@" in cls.page, "the page must carry the origin token for the build"
        if not minibrowser():
            raise EnvironmentMissing("no WebKitGTK MiniBrowser (it ships with libwebkit2gtk-4.1-0)")
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-page-")
        try:
            cls._start()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def _start(cls):
        cls.http = None
        cls.session = XSession(cls.workdir, with_tray=False).start()
        cls.http = HttpServer()
        cls.scenarios = {}
        cls.service = {}
        cls.http.route("/boot/", cls._serve_page)
        cls.http.route("/svc/", cls._serve_manifest)
        cls.closed_port = free_port()
        port = free_port()
        cls.inspector = Inspector(port)
        env = dict(cls.session.env, WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}")
        cls.browser_log = open(os.path.join(cls.workdir, "minibrowser.log"), "w")
        cls.browser = cls.session.procs.start(
            "MiniBrowser", [minibrowser(), cls.http.origin + "/boot/blank"], env=env,
            stdout=cls.browser_log, stderr=subprocess.STDOUT)
        blank = cls.http.origin + "/boot/blank"

        def ready():
            for t in cls.inspector.targets():
                if t.url == blank:
                    try:
                        return cls.inspector.evaluate(t, "document.title", timeout=2) == "blank" and t
                    except InspectorError:
                        return None
            return None
        cls.target = wait_for(ready, 30, "the browser to show its first page")

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "session", None):
            cls.session.stop()
        if getattr(cls, "http", None):
            cls.http.close()
        if not Config.values.keep:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    # -- the scripted world ---------------------------------------------------------------------------------

    @classmethod
    def _serve_page(cls, req):
        name = req.path[len("/boot/"):]
        if name == "blank":
            return Response(200, "<!doctype html><title>blank</title>", "text/html")
        sc = cls.scenarios[name]
        origin = f"http://127.0.0.1:{cls.closed_port}" if sc["service"] == "down" else \
            f"{cls.http.origin}/svc/{name}"
        page = cls.page.replace("@WISPKINS_UPDATE_ORIGIN@", origin)
        fake = FAKE_BRIDGE % json.dumps({"bridge": sc["bridge"], "channel": sc["channel"]})
        head = page.index("<head>") + len("<head>")
        return Response(200, page[:head] + fake + page[head:], "text/html; charset=utf-8")

    @classmethod
    def _serve_manifest(cls, req):
        name = req.path[len("/svc/"):].split("/", 1)[0]
        answers = cls.service[name]
        answer = answers.pop(0) if len(answers) > 1 else answers[0]
        if answer == "204":
            # Cacheable on purpose: a retry must still reach the service.
            return Response(204, headers={"Cache-Control": "max-age=3600"})
        if answer == "500":
            return Response(500, "broken")
        if answer == "garbage":
            return Response(200, "<html>not a manifest", "application/json")
        return Response(200, json.dumps(MANIFEST), "application/json",
                        headers={"Cache-Control": "max-age=3600"})

    def load(self, bridge_answers, service=("ok",), channel=None):
        name = f"s{len(self.scenarios)}"
        self.scenarios[name] = {"bridge": bridge_answers, "service": service[0] if service else "ok",
                                "channel": channel}
        self.service[name] = list(service)
        url = f"{self.http.origin}/boot/{name}"
        # Navigate after the evaluation has answered: a navigation inside it would drop the answer.
        self.inspector.evaluate(self.target, f"setTimeout(function () {{ location.href = {json.dumps(url)}; }}, 0)")

        def arrived():
            for t in self.inspector.targets():
                if t.url == url:
                    try:
                        if self.inspector.evaluate(t, "!!window.__fake", timeout=2):
                            return t
                    except InspectorError:
                        return None
            return None
        self.target = wait_for(arrived, 15, f"the browser to show {url}")
        self.name = name
        return name

    def snap(self):
        return self.inspector.evaluate_json(self.target, SNAPSHOT)

    def until(self, predicate, what, timeout=10):
        last = {}

        def check():
            last["s"] = self.snap()
            return predicate(last["s"])
        try:
            wait_for(check, timeout, what)
        except TimeoutError:
            self.fail(f"{what}; the page shows {describe(last.get('s'))}")
        return last["s"]

    def manifest_requests(self, name=None):
        return self.http.requests(f"/svc/{name or self.name}/")

    def run_js(self, expression):
        return self.inspector.evaluate(self.target, expression)

    @staticmethod
    def names(snap):
        return [c[0] for c in snap["calls"]]

    def assert_retry_touchable(self, snap):
        regions = [c[1]["regions"] for c in snap["calls"] if c[0] == "update_hit_regions"]
        self.assertTrue(regions, "the retry button was never declared touchable")
        (rect,) = regions[-1]
        x, y, w, h = snap["retryRect"]
        self.assertGreater(w * h, 0)
        self.assertEqual([rect["x"], rect["y"], rect["w"], rect["h"]], [x, y, w, h])

    # -- tests ----------------------------------------------------------------------------------------------

    def test_first_launch_downloads_with_progress_and_applies(self):
        self.load(bridge(download_content="defer"))
        s = self.until(lambda s: "download_content" in s["pending"], "the page to start the download")
        self.assertEqual(s["title"], "Wispkins")
        self.assertEqual(s["status"], "Downloading Wispkins…")
        self.assertEqual(self.names(s), ["get_window_config", "get_versions", "download_content"])
        self.assertEqual(s["calls"][2][1], {"manifest": MANIFEST})
        self.assertEqual(s["listening"], 1)
        (req,) = self.manifest_requests()
        self.assertEqual(req.method, "GET")
        self.assertTrue(req.path.endswith("/v1/manifest"), req.path)
        self.assertEqual(req.query, "channel=stable&content=3&shell=0.2.0")

        mib = 1048576
        progress = [  # event, percentage, sub-line
            ({"received": mib // 2, "total": mib, "file": "assets/img/wisp.png"}, "50%",
             "Fetching wisp.png · 0.5 / 1.0 MB"),
            ({"received": 1, "total": 3, "file": "a.js"}, "33%", "Fetching a.js · 0.0 / 0.0 MB"),
            ({"received": 2, "total": 3}, "67%", ""),
            ({"received": 1, "total": 200, "file": "x"}, "1%", "Fetching x · 0.0 / 0.0 MB"),
            ({"received": 995, "total": 1000, "file": "y"}, "100%", "Fetching y · 0.0 / 0.0 MB"),
            ({"received": 3 * mib, "total": mib, "file": "big.bin"}, "100%", "Fetching big.bin · 3.0 / 1.0 MB"),
            ({"received": 7, "total": 0, "file": "empty"}, "0%", "Fetching empty · 0.0 / 0.0 MB"),
            ({"received": -5, "total": "many", "file": "dir/sub/f.css"}, "0%", "Fetching f.css · 0.0 / 0.0 MB"),
            ({"received": 5 * mib + 300000, "total": 12 * mib, "file": "/lead/slash.woff2"}, "44%",
             "Fetching slash.woff2 · 5.3 / 12.0 MB"),
        ]
        for event, pct, sub in progress:
            with self.subTest(event=event):
                self.run_js(f"__fake.emit('content-progress', {json.dumps(event)})")
                s = self.snap()
                self.assertEqual((s["pct"], s["fill"], s["sub"]), (pct, pct, sub))

        self.run_js("__fake.settle('download_content', true, {ok: true, contentVersion: 4})")
        s = self.until(lambda s: "apply_content" in self.names(s), "the page to apply the content")
        self.assertEqual(self.names(s), ["get_window_config", "get_versions", "download_content", "apply_content"])
        self.assertEqual((s["status"], s["pct"], s["fill"]), ("Almost there…", "100%", "100%"))
        self.assertFalse(s["errorShown"] or s["retryShown"])

    def test_overlay_waits_and_fetches_nothing(self):
        overlay = {"label": "overlay-1", "isHome": False, "neighbors": {"left": "main", "right": None}}
        self.load(bridge(get_window_config={"value": overlay}))
        s = self.until(lambda s: s["status"] == "Summoning…", "the overlay to wait")
        # The sequence ends synchronously after the check; give stray work a moment to show up anyway.
        time.sleep(0.5)
        s = self.snap()
        self.assertEqual(self.names(s), ["get_window_config"])
        self.assertEqual((s["status"], s["pct"], s["errorShown"], s["retryShown"]), ("Summoning…", "", False, False))
        self.assertEqual(self.manifest_requests(), [])

    def test_failures_end_in_the_error_state(self):
        no_content = "No content is published yet. Please try again later."
        not_prepared = "Could not prepare the download. Please try again."
        cases = [  # name, bridge answers (None: no bridge at all), service, error text or (suffix,), requests
            ("204", bridge(), ["204"], no_content, 1),
            ("500", bridge(), ["500"], "Server returned 500" + CONNECTION, 1),
            ("body is not JSON", bridge(), ["garbage"], (CONNECTION,), 1),
            ("service unreachable", bridge(), ["down"], (CONNECTION,), 0),
            ("download not ok", bridge(download_content={"value": {"ok": False, "contentVersion": 3}}), ["ok"],
             not_prepared, 1),
            ("download without result", bridge(download_content={"value": None}), ["ok"], not_prepared, 1),
            ("download refused", bridge(download_content={"reject": "manifest signature does not verify"}),
             ["ok"], "manifest signature does not verify" + CONNECTION, 1),
            ("versions refused", bridge(get_versions={"reject": "boom"}), ["ok"], "boom" + CONNECTION, 0),
            ("apply refused", bridge(apply_content={"reject": "disk full"}), ["ok"], "disk full" + CONNECTION, 1),
            ("no bridge", None, ["ok"], (CONNECTION,), 0),
        ]
        for name, answers, service, expected, requests in cases:
            with self.subTest(name):
                self.load(answers, service)
                s = self.until(lambda s: s["errorShown"], "the error state")
                if isinstance(expected, tuple):
                    self.assertTrue(s["error"].endswith(expected[0]), s["error"])
                    self.assertTrue(s["error"][:-len(expected[0])].strip(), "the failure's message is missing")
                else:
                    self.assertEqual(s["error"], expected)
                self.assertTrue(s["retryShown"])
                self.assertEqual(s["retryText"], "Try again")
                self.assertFalse(s["statusShown"], "the progress part stays visible")
                self.assertEqual(len(self.manifest_requests()), requests)
                if answers is not None:
                    self.assert_retry_touchable(s)

    def test_retry_starts_again_and_bypasses_the_cache(self):
        self.load(bridge(download_content="defer"), service=["204", "ok"])
        s = self.until(lambda s: s["retryShown"], "the error state")
        self.assert_retry_touchable(s)
        self.run_js("document.getElementById('retry').click()")
        s = self.until(lambda s: "download_content" in s["pending"], "the retried download")
        self.assertEqual(len(self.manifest_requests()), 2, "the retry was answered from the cache")
        self.assertFalse(s["errorShown"] or s["retryShown"])
        self.assertEqual(self.names(s), ["get_window_config", "get_versions", "update_hit_regions",
                                         "update_hit_regions", "get_window_config", "get_versions",
                                         "download_content"])
        self.assertEqual(s["calls"][3][1], {"regions": []}, "the hidden button still takes clicks")

    def test_manifest_request_parameters(self):
        cases = [  # channel in storage, get_versions answer, get_window_config answer, expected query
            (None, {"value": VERSIONS}, {"value": HOME_CONFIG}, "channel=stable&content=3&shell=0.2.0"),
            ("", {"value": VERSIONS}, {"value": HOME_CONFIG}, "channel=stable&content=3&shell=0.2.0"),
            ("beta", {"value": VERSIONS}, {"value": HOME_CONFIG}, "channel=beta&content=3&shell=0.2.0"),
            ("throw", {"value": VERSIONS}, {"value": HOME_CONFIG}, "channel=stable&content=3&shell=0.2.0"),
            ("night ly&x", {"value": VERSIONS}, {"value": HOME_CONFIG},
             "channel=night%20ly%26x&content=3&shell=0.2.0"),
            (None, {"value": {}}, {"value": HOME_CONFIG}, "channel=stable&content=0&shell=0.1.0"),
            (None, {"value": {"shell": "0.2.0", "content": 0, "platform": "macos"}},
             {"reject": "window config unavailable"}, "channel=stable&content=0&shell=0.2.0"),
        ]
        for channel, versions, config, query in cases:
            with self.subTest(channel=channel, versions=versions, config=config):
                self.load(bridge(get_versions=versions, get_window_config=config), channel=channel)
                self.until(lambda s: "apply_content" in self.names(s), "the whole sequence")
                (req,) = self.manifest_requests()
                self.assertEqual(req.query, query)
