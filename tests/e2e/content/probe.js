// Test content: reports what this window sees (its configuration, the events it receives, clicks) to the
// test harness over HTTP, and runs the commands the harness hands it through a long poll. Reports are numbered
// in the order the page made them (seq).
(function () {
  "use strict";
  var instance = Math.random().toString(36).slice(2, 10);
  var label = "?";
  var cfg = null;
  var lastCursor = null;
  var cursorCount = 0;
  var homeOnRecall = null;  // armed by the harness: the next "recall" is answered with send_home of this payload
  var seq = 0;
  var known = false;  // where to report and under which label; what the page hears before that waits
  var waiting = [];

  function invoke(command, args) {
    var api = window.wispkins;
    if (!api || typeof api.invoke !== "function") return Promise.reject("no bridge in this page");
    try { return Promise.resolve(api.invoke(command, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function text(e) { return typeof e === "string" ? e : (e && e.message) || String(e); }
  function post(obj) {
    obj.seq = ++seq;
    if (!known) {
      waiting.push(obj);
      return Promise.resolve();
    }
    return send(obj);
  }
  function reportWaiting() {
    known = true;
    waiting.splice(0).forEach(send);
  }
  function send(obj) {
    obj.label = label;
    obj.instance = instance;
    obj.tag = cfg ? cfg.tag : null;
    var body = JSON.stringify(obj);
    // A beacon outlives the page: an event that arrives just before the window closes is still reported.
    // Text bodies keep the request simple (no preflight), whatever the page's origin.
    if (navigator.sendBeacon && navigator.sendBeacon(cfg.report + "/report", body)) return Promise.resolve();
    return fetch(cfg.report + "/report", { method: "POST", headers: { "Content-Type": "text/plain" },
                                           body: body }).then(null, function () {});
  }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  var EVENTS = ["reconfigure", "recall", "incoming-home", "depart", "adopt", "content-progress",
                "ui-toggle-avatar", "ui-open-menu", "ui-settings", "ui-deploy", "app-quitting", "toggle-peek",
                "auth-callback", "drag-move", "drag-end", "probe-note"];

  function run(cmd) {
    if (cmd.kind === "invoke") return invoke(cmd.command, cmd.args);
    if (cmd.kind === "move") return place(cmd.region);
    if (cmd.kind === "slide") return slide(cmd);
    if (cmd.kind === "frames") return frames(cmd.urls);
    if (cmd.kind === "home-on-recall") { homeOnRecall = { payload: cmd.payload }; return Promise.resolve(null); }
    if (cmd.kind === "apply-then-call") {
      // The switch navigates every window; the calls made in the same breath send events while it does.
      invoke("apply_content");
      cmd.calls.forEach(function (c) { invoke(c.command, c.args); });
      return new Promise(function () {});  // the page is gone before it could answer
    }
    if (cmd.kind === "state") {
      return Promise.resolve({ lastCursor: lastCursor, cursorCount: cursorCount, href: location.href,
                               size: [innerWidth, innerHeight] });
    }
    return Promise.reject("unknown request " + cmd.kind);
  }

  // Loads each URL in a hidden frame of this page and answers what each frame reported (frame.html), in order.
  function frames(urls) {
    return Promise.all(urls.map(function (url) {
      return new Promise(function (done) {
        var frame = document.createElement("iframe");
        frame.style.display = "none";
        function heard(e) {
          if (e.source !== frame.contentWindow) return;
          window.removeEventListener("message", heard);
          frame.remove();
          done(e.data);
        }
        window.addEventListener("message", heard);
        frame.src = url;
        document.body.appendChild(frame);
      });
    }));
  }

  function poll() {
    fetch(cfg.report + "/poll?label=" + encodeURIComponent(label) + "&instance=" + instance, { cache: "no-store" })
      .then(function (r) {
        if (r.status !== 200) return null;
        return r.json().then(function (cmd) {
          return run(cmd).then(function (value) { return { ok: true, value: value === undefined ? null : value }; },
                               function (e) { return { ok: false, error: text(e) }; })
            .then(function (result) { result.type = "result"; result.id = cmd.id; return post(result); });
        });
      })
      .then(function () { poll(); }, function () { sleep(300).then(poll); });
  }

  // A second, still square at m (cyan), or none: what the page does not change must stay on screen while
  // another part of it moves.
  function mark(m) {
    var el = document.getElementById("mark");
    if (!m) { if (el) el.style.display = "none"; return; }
    if (!el) {
      el = document.createElement("div");
      el.id = "mark";
      el.style.position = "absolute"; el.style.background = "#00ffff";
      document.body.appendChild(el);
    }
    el.style.left = m.x + "px"; el.style.top = m.y + "px";
    el.style.width = m.w + "px"; el.style.height = m.h + "px";
    el.style.display = "block";
  }

  // Shows the box at r and, unless told not to, makes it the hit region; settles once the change has been
  // painted.
  function place(r, undeclared) {
    mark(null);
    var box = document.getElementById("box");
    box.style.left = r.x + "px"; box.style.top = r.y + "px";
    box.style.width = r.w + "px"; box.style.height = r.h + "px";
    box.style.display = "block";
    return (undeclared ? Promise.resolve() : invoke("update_hit_regions", { regions: [r] })).then(function () {
      return new Promise(function (done) {
        requestAnimationFrame(function () { requestAnimationFrame(function () { done(null); }); });
      });
    });
  }

  // Slides the box from cmd.from to cmd.to over cmd.ms, one step per animation frame, either by its position
  // (the page repaints both places) or by a transform (a composited layer moves); cmd.hide hides it at the
  // end, as when it left the window. The box becomes the hit region unless cmd.undeclared; cmd.mark shows the
  // still square (see mark) until the next move. Answers the number of frames once the last one has been
  // painted.
  function slide(cmd) {
    var box = document.getElementById("box"), a = cmd.from, b = cmd.to, frames = 0;
    mark(cmd.mark);
    box.style.transform = "";
    box.style.left = a.x + "px"; box.style.top = a.y + "px";
    box.style.width = a.w + "px"; box.style.height = a.h + "px";
    box.style.display = "block";
    return new Promise(function (done) {
      var start = null;
      function step(now) {
        if (start === null) start = now;
        var f = Math.min(1, (now - start) / cmd.ms);
        var dx = (b.x - a.x) * f, dy = (b.y - a.y) * f;
        if (cmd.transform) {
          box.style.transform = "translate(" + dx + "px, " + dy + "px)";
        } else {
          box.style.left = (a.x + dx) + "px"; box.style.top = (a.y + dy) + "px";
        }
        frames++;
        if (f < 1) { requestAnimationFrame(step); return; }
        box.style.transform = "";
        box.style.left = b.x + "px"; box.style.top = b.y + "px";
        if (cmd.hide) box.style.display = "none";
        requestAnimationFrame(function () { requestAnimationFrame(function () { done(frames); }); });
      }
      requestAnimationFrame(step);
    }).then(function (n) {
      if (cmd.undeclared) return n;
      return invoke("update_hit_regions", { regions: cmd.hide ? [] : [b] }).then(function () { return n; });
    });
  }

  function boot() {
    var report = { type: "boot", href: location.href };
    return invoke("get_window_config").then(function (c) {
      report.config = c;
      label = c.label;
    }, function (e) { report.configError = text(e); })
      .then(reportWaiting)
      .then(function () { return invoke("get_versions"); })
      .then(function (v) { report.versions = v; }, function (e) { report.versionsError = text(e); })
      // An overlay shows its box but, like one waiting for the character, declares nothing.
      .then(function () {
        return place(cfg.region, !(report.config && report.config.isHome))
          .then(null, function (e) { report.regionError = text(e); });
      })
      .then(function () {
        if (!cfg.confirm) return;
        return invoke("content_ok").then(function () { report.confirmed = true; },
                                         function (e) { report.confirmError = text(e); });
      })
      .then(function () { return post(report); })
      .then(poll);
  }

  EVENTS.forEach(function (name) {
    window.wispkins && window.wispkins.listen(name, function (payload) {
      post({ type: "event", name: name, payload: payload === undefined ? null : payload });
    });
  });
  if (window.wispkins) {
    // As a page holding the character does: hand it home as soon as the window is recalled.
    window.wispkins.listen("recall", function () {
      if (!homeOnRecall) return;
      var armed = homeOnRecall;
      homeOnRecall = null;
      invoke("send_home", { payload: armed.payload }).then(null, function (e) {
        post({ type: "recall-answer", ok: false, error: text(e) });
      });
    });
    window.wispkins.listen("cursor", function (p) { lastCursor = p; cursorCount++; });
  }
  document.addEventListener("mousedown", function (e) {
    post({ type: "click", x: e.clientX, y: e.clientY, button: e.button });
  });

  fetch("probe.json", { cache: "no-store" }).then(function (r) { return r.json(); })
    .then(function (c) { cfg = c; return boot(); });
})();
