"""Bad input from a page, in the real shell: every command and every host facility is called from the home
window with arguments of every JSON type in every place, and with huge ones (a 10 MB string, 100 000 hit
regions, payloads nested 100 000 deep). Each call must be answered with the documented rejection or the
documented result; afterwards the shell's files are unchanged, it still answers, and its memory is back near
where it was. The cases are built and checked inside the page, so no 10 MB value crosses the inspector."""
import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

from harness import Config, wait_for
from test_content_api import Pages
from test_shell import Shell
from xsession import XSession

DEPTH_LIMIT = 512  # the deepest nesting the shell reads in arguments
TOO_DEEP = f"JSON nested deeper than {DEPTH_LIMIT} levels"

# One page that confirms its boot and otherwise keeps still, so nothing but the calls under test touches the
# shell's files.
CONTENT = """<!doctype html>
<meta charset="utf-8">
<title>still</title>
<body style="background: transparent">
<script>wispkins.invoke("content_ok");</script>
"""

# Every command and host facility with its arguments in decoding order: (key, kind, required). Kinds: f64,
# string, bool, any, manifest, rects (a sequence of RectIn), strings (a sequence of strings).
# "fill" holds harmless values for the keys before the one under test; "huge" the documented answer when a
# string argument is 10 MB long ("H" stands for that string), as {"ok": value} or {"prefix": rejection start};
# "heard" the event (and the member of its payload) in which the calling window gets its "payload" back.
TABLE = {
    # the shell's commands
    "recall": {},
    "send_home": {"args": [("payload", "any", True)], "payload_result": None, "heard": ["incoming-home", "state"]},
    "cross_drag": {"args": [("dir", "string", True), ("payload", "any", True), ("entryFracY", "f64", True)],
                   "fill": {"dir": "left", "payload": None, "entryFracY": 0}, "payload_result": False,
                   "huge": {"dir": {"ok": False}}},
    "content_ok": {},
    "get_versions": {},
    "open_external": {"args": [("url", "string", True)],
                      "huge": {"url": {"prefix": 'refusing to open "H": only http'}}},
    "apply_content": {},
    "end_cross_drag": {},
    "set_overlay_top": {"args": [("on", "bool", True)]},
    "download_content": {"args": [("manifest", "manifest", True)]},
    "update_hit_region": {"args": [("x", "f64", True), ("y", "f64", True), ("w", "f64", True), ("h", "f64", True)],
                          "fill": {"x": 0, "y": 0, "w": 0}},
    "set_hide_shortcut": {"args": [("accelerator", "string", True)], "huge": {"accelerator": {"ok": False}}},
    "get_window_config": {},
    "start_auth_server": {},
    "update_hit_regions": {"args": [("regions", "rects", True)]},
    "drag_move": {"args": [("x", "f64", True), ("y", "f64", True)], "fill": {"x": 0}},
    # the host facilities
    "host:app_name": {}, "host:app_version": {}, "host:app_identifier": {}, "host:host_version": {},
    "host:bundle_type": {}, "host:supports_multiple_windows": {},
    "host:emit": {"args": [("event", "string", True), ("payload", "any", False)], "fill": {"event": "input-test"},
                  "payload_result": None, "huge": {"event": {"ok": None}}, "heard": ["input-test", None]},
    "host:emit_to": {"args": [("label", "string", True), ("event", "string", True), ("payload", "any", False)],
                     "fill": {"label": "main", "event": "input-test"}, "payload_result": None,
                     "heard": ["input-test", None],
                     "huge": {"label": {"ok": None}, "event": {"ok": None}}},
    "host:resolve_directory": {"args": [("directory", "string", True)],
                               "huge": {"directory": {"prefix": 'unknown directory "H" (known: '}}},
    "host:path_join": {"args": [("parts", "strings", True)]},
    "host:path_normalize": {"args": [("path", "string", True)], "huge": {"path": {"ok": "H"}}},
    "host:path_basename": {"args": [("path", "string", True), ("ext", "string", False)], "fill": {"path": "a.txt"},
                           "huge": {"path": {"ok": "H"}, "ext": {"ok": "a.txt"}}},
    "host:path_dirname": {"args": [("path", "string", True)], "huge": {"path": {"ok": "."}}},
    "host:path_extname": {"args": [("path", "string", True)], "huge": {"path": {"ok": ""}}},
    "host:path_is_absolute": {"args": [("path", "string", True)], "huge": {"path": {"ok": False}}},
    "host:webviews": {}, "host:webview_position": {}, "host:webview_size": {},
    "host:toggle_devtools": {"toggles": True},
    "host:title": {}, "host:theme": {}, "host:window_state": {}, "host:outer_position": {},
    "host:inner_position": {}, "host:outer_size": {}, "host:inner_size": {}, "host:scale_factor": {},
    "host:monitors": {}, "host:current_monitor": {}, "host:primary_monitor": {}, "host:cursor_position": {},
    "host:windows": {},
    "host:toggle_maximize": {"toggles": True},
    "host:set_always_on_top": {"args": [("on", "bool", True)]},
    "host:set_ignore_cursor_events": {"args": [("on", "bool", True)]},
    "host:set_visible_on_all_workspaces": {"args": [("on", "bool", True)]},
    "host:start_dragging": {},
    "host:listen_cursor": {"args": [("on", "bool", True)]},
    "host:start_at_login": {},
    "host:set_start_at_login": {"args": [("on", "bool", True)]},
    "host:step_aside": {},
    "host:set_step_aside": {"args": [("on", "bool", True)]},
    "host:show_anyway": {},
    "host:current_deep_link": {},
    "host:open_url": {"args": [("url", "string", True)], "huge": {"url": {"prefix": 'refusing to open "H": only http'}}},
    "host:reveal_path": {"args": [("path", "string", True)],
                         "huge": {"path": {"prefix": 'cannot reveal "H": the path must be absolute'}}},
    # "host:close" ends the run: it has a step of its own.
}

RUNNER = r"""(function (table, phase, depthLimitText) {
  var JUNK = [null, true, 3, 0.5, "text", [], {}];
  var EXPECTED = { f64: "f64", string: "a string", bool: "a boolean", manifest: "struct Manifest",
                   rects: "a sequence", strings: "a sequence" };
  function accepts(kind, v) {
    if (kind === "any") return true;
    if (kind === "f64") return typeof v === "number";
    if (kind === "string") return typeof v === "string";
    if (kind === "bool") return typeof v === "boolean";
    if (kind === "manifest") return v !== null && typeof v === "object" && !Array.isArray(v);
    return Array.isArray(v);  // rects, strings
  }
  function describe(v) {
    if (v === null) return "null";
    if (typeof v === "boolean") return "boolean `" + v + "`";
    if (typeof v === "number") return Number.isInteger(v) ? "integer `" + v + "`" : "floating point `" + v + "`";
    if (typeof v === "string") return 'string "' + v + '"';
    return Array.isArray(v) ? "a sequence" : "a map";
  }
  function nested(depth) {
    var v = [];
    for (var i = 1; i < depth; i++) v = [v];
    return v;
  }
  // Argument text with the value of key nested depth arrays deep, next to the other (plain) arguments.
  function deepText(args, key, depth) {
    var text = JSON.stringify(args);
    var inner = "[".repeat(depth) + "]".repeat(depth);
    var member = JSON.stringify(key) + ":" + inner;
    return { __raw: text === "{}" ? "{" + member + "}" : text.slice(0, -1) + "," + member + "}" };
  }
  var H = "x".repeat(10 * 1000 * 1000);
  // Values the shell passes on as events are as large as every other: each goes to the windows it is for,
  // and the caller's own window must hear it whole (a page that sends one must not take the web engine, which
  // every stage window shares, down with it).
  if (!window.__inputHeard) {
    window.__inputHeard = [];
    ["input-test", "incoming-home"].forEach(function (event) {
      wispkins.listen(event, function (p) { window.__inputHeard.push([event, p]); });
    });
  }
  var heard = window.__inputHeard;
  async function hear(spec) {
    for (var waited = 0; waited < 120000; waited += 50) {
      for (var k = 0; k < heard.length; k++) {
        if (heard[k][0] === spec.heard[0]) {
          var got = heard.splice(k, 1)[0][1];
          return spec.heard[1] ? got && got[spec.heard[1]] : got;
        }
      }
      await new Promise(function (r) { setTimeout(r, 50); });
    }
    return undefined;
  }
  var failures = [], calls = 0;
  function show(v) { var t = JSON.stringify(v); return t && t.length > 200 ? t.slice(0, 200) + "…" : t; }
  function same(a, b) { return JSON.stringify(a) === JSON.stringify(b); }
  // Where a run that never ends stopped; session storage outlives a reload of the page.
  function mark(text) { sessionStorage.setItem("inputAt", text); }
  async function answer(name, args) {
    calls += 1;
    mark(name + " (call " + calls + ")");
    try { return { ok: true, value: await wispkins.invoke(name, args) }; }
    catch (e) { return { ok: false, error: e }; }
  }
  // The message as the page API would post it, but with argument text it could not make: the API's own
  // JSON.stringify gives up long before 100000 levels, a page writing the message itself does not.
  var rawId = 1e9;
  function raw(name, argsText) {
    calls += 1;
    mark(name + " (call " + calls + ", raw)");
    var id = rawId++;
    return new Promise(function (resolve) {
      function reply(e) {
        var cut = e.detail.indexOf("\n");
        if (Number(e.detail.slice(0, cut)) !== id) return;
        window.removeEventListener("wispkins:reply", reply, true);
        var r = JSON.parse(e.detail.slice(cut + 1));
        resolve(r.ok ? { ok: true, value: r.value } : { ok: false, error: r.error });
      }
      window.addEventListener("wispkins:reply", reply, true);
      window.dispatchEvent(new CustomEvent("wispkins:call", { detail: id + "\n" + name + "\n" + argsText }));
    });
  }
  async function expect(name, args, want, what) {
    var got = typeof args === "object" && args !== null && args.__raw !== undefined ? await raw(name, args.__raw)
            : await answer(name, args);
    var good = want.prefix !== undefined ? !got.ok && typeof got.error === "string" && got.error.startsWith(want.prefix)
             : want.error !== undefined ? !got.ok && got.error === want.error
             : got.ok && same(got.value, want.value);
    if (!good) failures.push(name + " with " + what + ": wanted " + show(want) + ", got " + show(got));
    return got;
  }
  function invalid(name, key, reason) { return { error: "invalid args `" + key + "` for command `" + name + "`: " + reason }; }
  function missing(name, key) { return invalid(name, key, "command " + name + " missing required key " + key); }
  function valueOf(spec, key) { return (spec.fill || {})[key] !== undefined ? spec.fill[key] : null; }
  function before(spec, index) {
    var args = {};
    for (var i = 0; i < index; i++) {
      var key = spec.args[i][0];
      if (spec.args[i][2] || (spec.fill || {})[key] !== undefined) args[key] = valueOf(spec, key);  // optional ones left out
    }
    return args;
  }
  function swap(text, big) { return typeof text === "string" ? text.split("H").join(big) : text; }

  async function types(name, spec) {
    var keys = spec.args || [];
    if (!keys.length) {
      // Keys a command does not know are ignored, whatever the arguments are.
      var base = await answer(name, {});
      var want = base.ok ? { value: base.value } : { error: base.error };
      for (var j of JUNK) {
        await expect(name, j, want, "arguments " + show(j));
        await expect(name, { extra: j }, want, "an extra key of " + show(j));
      }
      if (spec.toggles) await answer(name, {});  // an even number of toggles leaves the window as it was
      return;
    }
    var first = keys[0][0];
    for (var whole of JUNK) {
      if (whole !== null && typeof whole === "object" && !Array.isArray(whole)) continue;
      await expect(name, whole, missing(name, first), "arguments " + show(whole));
    }
    await expect(name, {}, missing(name, first), "no arguments");
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i][0], kind = keys[i][1];
      for (var v of JUNK) {
        var args = accepts(kind, v) ? before(spec, keys.length) : before(spec, i);
        args[key] = v;
        if (!accepts(kind, v)) {
          await expect(name, args, invalid(name, key, "invalid type: " + describe(v) + ", expected " + EXPECTED[kind]),
                       key + " = " + show(v));
        } else if (kind === "any") {
          await expect(name, args, { value: spec.payload_result }, key + " = " + show(v));
        } else if (kind === "rects") {
          // Every element must be a rectangle.
          var element = { x: 0, y: 0, w: 1, h: 1 };
          for (var e of JUNK) {
            var reason = Array.isArray(e) ? "invalid length 0, expected struct RectIn with 4 elements"
                       : e !== null && typeof e === "object" ? "missing field `x`"
                       : "invalid type: " + describe(e) + ", expected struct RectIn";
            await expect(name, { regions: [element, e] }, invalid(name, key, reason), "a region " + show(e));
          }
          break;
        } else if (kind === "strings") {
          for (var s of JUNK) {
            if (typeof s === "string") continue;
            await expect(name, { parts: ["a", s] }, invalid(name, key, "invalid type: " + describe(s) + ", expected a string"),
                         "a part " + show(s));
          }
          break;
        } else if (kind === "manifest") {
          await expect(name, { manifest: {} }, invalid(name, key, "missing field `contentVersion`"), "an empty manifest");
        }
      }
      if (keys[i][2]) {
        var without = before(spec, i);
        await expect(name, without, missing(name, key), "no " + key);
      }
    }
  }

  async function huge(name, spec) {
    var keys = spec.args || [];
    if (!keys.length) {
      var base = await answer(name, {});
      var want = base.ok ? { value: base.value } : { error: base.error };
      await expect(name, { extra: H }, want, "an extra 10 MB string");
      await expect(name, deepText({}, "extra", 100000), want, "an extra array nested 100000 deep");
      if (spec.toggles) await answer(name, {});
      return;
    }
    var first = keys[0][0];
    await expect(name, { extra: H }, missing(name, first), "only an extra 10 MB string");
    await expect(name, deepText({}, "extra", 100000), invalid(name, first, depthLimitText),
                 "an extra array nested 100000 deep");
    for (var i = 0; i < keys.length; i++) {
      var key = keys[i][0], kind = keys[i][1];
      var args = before(spec, keys.length);
      if (kind === "string") {
        args[key] = H;
        var documented = spec.huge && spec.huge[key];
        if (documented && documented.prefix !== undefined) {
          await expect(name, args, { prefix: swap(documented.prefix, H) }, key + " = a long string");
        } else if (documented) {
          await expect(name, args, { value: swap(documented.ok, H) }, key + " = a long string");
        } else {
          failures.push(name + ": no documented answer for a 10 MB " + key);
        }
      } else if (kind === "any") {
        args[key] = H;
        heard.length = 0;
        var sent = await expect(name, args, { value: spec.payload_result }, key + " = a 10 MB string");
        if (spec.heard && sent.ok) {
          var back = await hear(spec);
          if (back !== H) failures.push(name + ": the " + spec.heard[0] + " event did not bring the 10 MB " + key +
                                        " back whole (got " + (typeof back === "string" ? back.length + " characters" : show(back)) + ")");
        }
        args[key] = nested(DEPTH);
        await expect(name, args, { value: spec.payload_result }, key + " nested " + DEPTH + " deep");
        delete args[key];
        await expect(name, deepText(args, key, 100000), invalid(name, first, depthLimitText), key + " nested 100000 deep");
      } else if (kind === "strings") {
        args[key] = [H];
        await expect(name, args, { value: H }, key + " = [a 10 MB string]");
      } else {
        args[key] = H;
        await expect(name, args, invalid(name, key, "invalid type: " + describe(H) + ", expected " + EXPECTED[kind]),
                     key + " = a 10 MB string");
      }
    }
    if (name === "update_hit_regions") {
      var many = [];
      for (var r = 0; r < 100000; r++) many.push({ x: r % 1000, y: Math.floor(r / 1000), w: 1, h: 1 });
      await expect(name, { regions: many }, { value: null }, "100000 regions");
      many.push([0, 0, 1]);
      await expect(name, { regions: many }, invalid(name, "regions", "invalid length 3, expected struct RectIn with 4 elements"),
                   "100000 regions and a short one");
      await expect(name, { regions: [] }, { value: null }, "no regions");
    }
  }
  var DEPTH = __DEPTH__;

  (async function () {
    for (var name of Object.keys(table)) {
      var spec = table[name];
      if (phase === "types") await types(name, spec); else await huge(name, spec);
    }
    return { failures: failures, calls: calls };
  })().then(function (r) { window.__input = { ok: true, failures: r.failures, calls: r.calls }; },
            function (e) { window.__input = { ok: false, error: String(e && e.stack || e) }; });
  return true;
})"""


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def snapshot(*roots, skip=()):
    """Path -> SHA-256 of every file below the roots, leaving out the folders and files named in skip."""
    found = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) not in skip]
            for name in files:
                path = os.path.join(folder, name)
                if path in skip:
                    continue
                with open(path, "rb") as f:
                    found[os.path.relpath(path, root)] = hashlib.sha256(f.read()).hexdigest()
    return found


class PageInput(unittest.TestCase):
    """A shell with a still page. Each step starts one when none is running, so the steps stand alone."""

    shell = None

    @classmethod
    def setUpClass(cls):
        cfg = Config.values
        cls.workdir = tempfile.mkdtemp(prefix="wispkins-e2e-input-")
        cls.session = XSession(cls.workdir)
        cls.shells = []
        cls.kept = False
        try:
            cls.session.start()
            folder = os.path.join(cls.workdir, "still")
            os.makedirs(folder)
            with open(os.path.join(folder, "index.html"), "w") as f:
                f.write(CONTENT)
            port = cfg.origin.rsplit(":", 1)[1]
            cls.dev_log = os.path.join(cls.workdir, "dev.log")
            cls.session.procs.start(
                "dev", [cfg.publish, "dev", folder, "--key", cfg.key, "--root", os.path.join(cls.workdir, "root"),
                        "--port", port], env=cls.session.env, stdout=open(cls.dev_log, "w"),
                stderr=subprocess.STDOUT)
            wait_for(lambda: "published v1" in open(cls.dev_log).read(), 20, "the still page to be published")
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for shell in cls.shells:
            shell.stop()
        cls.session.stop()
        if cls.kept or Config.values.keep:
            print(f"kept the work directory {cls.workdir}")
        else:
            shutil.rmtree(cls.workdir, ignore_errors=True)

    def setUp(self):
        cls = type(self)
        if not cls.shell or not cls.shell.alive():
            if cls.shell:
                cls.shell.stop()
                cls.shells.remove(cls.shell)
            cls.shell = Shell(cls, "home")  # the same home each time: the content stays installed
            cls.pages = Pages(cls.shell)
        wait_for(lambda: (lambda s: s and s.get("active") == "v1" and s.get("pending_revert") is False)(
            self.shell.state()), 40, "v1 active and confirmed")
        self.pages.wait("main", "location.href === 'wfcontent://localhost/index.html'", "the still page", 20)
        data = os.path.join(self.shell.env["XDG_DATA_HOME"], Config.values.app_id)
        # The web engine keeps its own store below the data directory; the shell never writes there. A
        # development build also rewrites its frame counts there every second, whatever the pages do.
        self.roots = (data, self.shell.env["XDG_CONFIG_HOME"])
        self.skip = (os.path.join(data, "webdata"), os.path.join(data, "dev-frames"), os.path.join(data, "dev-frames.tmp"))
        self.before = snapshot(*self.roots, skip=self.skip)

    def run(self, result=None):
        before = len(result.failures) + len(result.errors) if result else 0
        super().run(result)
        if result and len(result.failures) + len(result.errors) > before:
            type(self).kept = True
            if self.shell:
                print(f"\nshell alive: {self.shell.alive()}\nstderr:\n{self.shell.stderr()[-3000:]}")

    def run_phase(self, phase, timeout):
        # Started once, after the inspector has its answer: a retried read must not start a second run.
        token = f"{phase}-{time.monotonic()}"
        runner = "(%s)(%s, %s, %s)" % (RUNNER.replace("__DEPTH__", str(DEPTH_LIMIT - 2)), json.dumps(TABLE),
                                       json.dumps(phase), json.dumps(TOO_DEEP))
        self.pages.read("main", f"window.__inputRun === {json.dumps(token)} || (window.__inputRun = "
                                f"{json.dumps(token)}, window.__input = null, "
                                f"setTimeout(function () {{ {runner}; }}, 0), true)")
        started = time.monotonic()
        at, outcome = None, None
        while outcome is None and self.shell.alive() and time.monotonic() - started < timeout:
            try:
                target = self.pages.target("main")
                seen = self.shell.read(target, "[window.__input, sessionStorage.getItem('inputAt')]") if target else None
            except OSError:  # the inspector did not answer in time while the shell decodes a huge call: ask again
                seen = None
            if seen:
                outcome, at = seen[0], seen[1] or at
            time.sleep(0.5)
        if outcome is None:
            self.fail(f"the {phase} calls did not finish (shell alive: {self.shell.alive()}, exit status "
                      f"{self.shell.proc.returncode}); the last call started: {at}")
        self.assertTrue(outcome["ok"], outcome.get("error"))
        print(f"\n{phase}: {outcome['calls']} calls in {time.monotonic() - started:.1f} s")
        self.assertEqual(outcome["failures"], [], "\n".join(outcome["failures"][:40]))
        return outcome

    def still_answers(self):
        self.assertTrue(self.shell.alive(), self.shell.stderr()[-3000:])
        self.pages.read("main", "(window.__versions = null, wispkins.invoke('get_versions')"
                                ".then(function (v) { window.__versions = v; }), true)")
        got = self.pages.wait("main", "window.__versions", "get_versions after the calls", timeout=10)
        self.assertEqual(got, {"shell": "0.2.0", "content": 1, "platform": "linux"})

    def test_every_argument_of_every_type(self):
        self.run_phase("types", timeout=120)
        self.still_answers()
        self.assertEqual(snapshot(*self.roots, skip=self.skip), self.before)

    def test_huge_arguments(self):
        pid = self.shell.proc.pid
        baseline = rss_kib(pid)
        self.run_phase("huge", timeout=900)
        self.still_answers()
        # Memory handed back takes a moment; the figure is the lowest within a few seconds.
        after = None
        deadline = time.monotonic() + 8
        while time.monotonic() < deadline:
            now = rss_kib(pid)
            after = now if after is None else min(after, now)
            time.sleep(0.5)
        print(f"shell RSS: {baseline / 1024:.1f} MiB before the huge calls, {after / 1024:.1f} MiB after "
              f"(+{(after - baseline) / 1024:.1f} MiB)")
        self.assertEqual(snapshot(*self.roots, skip=self.skip), self.before)
        # Well below what keeping even a tenth of the inputs would cost (the 10 MB ones alone pass 1 GB).
        # A sanitized build also keeps freed memory in its quarantine until that is full.
        quarantine = int(os.environ.get("WISPKINS_E2E_QUARANTINE_MB", "0")) * 1024
        self.assertLess(after - baseline, 128 * 1024 + quarantine, "the shell kept the memory of the huge calls")

    def test_close_with_junk_arguments_ends_the_run(self):
        # Called once the inspector has its answer: the window it talks to is about to go.
        self.pages.read("main", "setTimeout(function () { wispkins.invoke('host:close', "
                                "{ extra: 'x'.repeat(10000000), more: [[[[]]]] }); }, 200), true")
        wait_for(lambda: not self.shell.alive(), 10, "the shell to end")
        self.assertEqual(self.shell.proc.returncode, 0, self.shell.stderr()[-2000:])
        self.assertEqual(snapshot(*self.roots, skip=self.skip), self.before)


if __name__ == "__main__":
    unittest.main()
