// The sample familiar: one small wisp that lives in the home window, can be dragged around and across to the
// neighbouring display, and answers the shell's menu, shortcut and sign-in events.
(function () {
  "use strict";
  var W = 84, H = 96, EDGE = 8;
  var el = document.getElementById("wisp");
  var bubble = el.querySelector(".bubble");
  var pupils = el.querySelectorAll(".pupil");

  var me = { label: "main", isHome: true, neighbors: { left: null, right: null } };
  var pos = { x: 0, y: 0 };  // top-left corner in the window's logical pixels
  var present = false;       // the wisp is in this window
  var hidden = false;        // hidden from the tray menu
  var peeking = false;       // tucked under the bottom edge by the hide shortcut
  var drag = null;
  var handing = false;
  var frame = 0;
  var sentRegions = "";
  var eyes = "";
  var bubbleTimer = 0;

  // Which window holds the wisp, shared by every window through local storage (one origin) and kept fresh by
  // its holder once a second. A window can vanish before it could hand the wisp on (a display unplugged, a
  // crashed page); when the record goes stale the home window takes the wisp back.
  var OWNER = "wispkins.sample.owner";
  var STALE_MS = 3000;
  function owner() {
    try { return JSON.parse(localStorage.getItem(OWNER)) || null; } catch (e) { return null; }
  }
  function fresh(o) { return !!o && typeof o.t === "number" && Date.now() - o.t < STALE_MS; }
  function beat() {
    if (!present) return;
    try { localStorage.setItem(OWNER, JSON.stringify({ label: me.label, t: Date.now(), hidden: hidden })); }
    catch (e) { /* without storage the wisp simply stays where it is */ }
  }

  function bridge() { return window.wispkins; }
  function invoke(command, args) {
    var api = bridge();
    if (!api || typeof api.invoke !== "function") return Promise.reject(new Error("no bridge"));
    try { return Promise.resolve(api.invoke(command, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function listen(event, handler) {
    var api = bridge();
    if (!api || typeof api.listen !== "function") return;
    try {
      var r = api.listen(event, handler);
      if (r && typeof r.then === "function") r.then(null, function () {});
    } catch (e) { /* an event we cannot hear is an event we ignore */ }
  }
  function quiet(p) { return p.then(null, function () {}); }
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  function shownY() { return peeking ? innerHeight - Math.round(H * 0.3) : pos.y; }

  // Clicks reach this window only inside its hit regions: the wisp's own box, nothing else.
  function updateRegions() {
    var regions = present && !hidden ? [{ x: pos.x, y: shownY(), w: W, h: H }] : [];
    var key = JSON.stringify(regions);
    if (key === sentRegions) return;
    sentRegions = key;
    quiet(invoke("update_hit_regions", { regions: regions }));
  }
  function render() {
    el.classList.toggle("gone", !present);
    el.classList.toggle("hidden", present && hidden);
    el.style.transform = "translate(" + pos.x + "px," + shownY() + "px)";
    updateRegions();
  }
  // Pointer moves come faster than frames; draw at most once per frame, and only while moving.
  function schedule() {
    if (frame) return;
    frame = requestAnimationFrame(function () { frame = 0; render(); });
  }
  function keepInside() {
    pos.x = clamp(pos.x, 0, Math.max(0, innerWidth - W));
    pos.y = clamp(pos.y, 0, Math.max(0, innerHeight - H));
  }
  function hop() {
    el.classList.remove("hop");
    void el.offsetWidth;
    el.classList.add("hop");
  }
  function say(text) {
    if (!present) return;
    bubble.textContent = text;
    bubble.hidden = false;
    clearTimeout(bubbleTimer);
    bubbleTimer = setTimeout(function () { bubble.hidden = true; }, 2600);
    hop();
  }
  function arrive(x, fracY, state) {
    present = true;
    beat();
    hidden = !!(state && state.hidden);
    peeking = false;
    pos.x = x;
    pos.y = (typeof fracY === "number" && isFinite(fracY) ? fracY : 0.6) * innerHeight - H / 2;
    keepInside();
    el.classList.add("settle");
    render();
    beat();
    hop();
  }
  function leave() {
    if (drag) endDrag();
    present = false;
    render();
  }
  function state() { return { id: "wisp", hidden: hidden, fracY: (pos.y + H / 2) / innerHeight }; }

  function refreshConfig() {
    return invoke("get_window_config").then(function (cfg) { if (cfg) me = cfg; }, function () {});
  }

  // Dragging: the window holds the pointer from the press on, so the wisp follows until release.
  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0 || !present || hidden) return;
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    drag = { dx: e.clientX - pos.x, dy: e.clientY - shownY(), sx: e.clientX, sy: e.clientY, moved: false };
    peeking = false;
    el.classList.remove("settle");
    el.classList.add("dragging");
  });
  el.addEventListener("pointermove", function (e) {
    if (!drag) return;
    if (Math.abs(e.clientX - drag.sx) + Math.abs(e.clientY - drag.sy) > 4) drag.moved = true;
    pos.x = e.clientX - drag.dx;
    pos.y = clamp(e.clientY - drag.dy, 0, Math.max(0, innerHeight - H));
    var cx = pos.x + W / 2;
    if (cx >= innerWidth - 2 && me.neighbors && me.neighbors.right) handOff("right");
    else if (cx <= 2 && me.neighbors && me.neighbors.left) handOff("left");
    keepInside();
    schedule();
  });
  function endDrag() {
    drag = null;
    el.classList.remove("dragging");
  }
  el.addEventListener("pointerup", function () {
    if (drag && !drag.moved) hop();
    endDrag();
    render();
  });
  el.addEventListener("pointercancel", function () { endDrag(); render(); });

  function handOff(dir) {
    if (handing) return;
    handing = true;
    var frac = (pos.y + H / 2) / innerHeight;
    invoke("cross_drag", { dir: dir, payload: state(), entryFracY: frac }).then(function (moved) {
      if (moved) leave();
      // The neighbour takes over at its edge; nothing is left to drag here.
      return invoke("end_cross_drag");
    }).then(function () { handing = false; }, function () { handing = false; });
  }

  listen("reconfigure", function () {
    quiet(refreshConfig().then(function () { keepInside(); render(); }));
  });
  listen("recall", function () {
    if (!present) return;
    var s = state();
    leave();
    quiet(invoke("send_home", { payload: s }));
  });
  listen("incoming-home", function (p) {
    var s = p && p.state;
    arrive(innerWidth - W - 120, s && s.fracY, s);
  });
  listen("adopt", function (p) {
    if (!p || (p.target && p.target !== me.label)) return;
    arrive(p.edge === "right" ? innerWidth - W - EDGE : EDGE, p.entryFracY, p.state);
  });
  listen("depart", function () { if (present) leave(); });
  listen("ui-toggle-avatar", function () {
    if (!present) return;
    hidden = !hidden;
    render();
  });
  listen("toggle-peek", function () {
    if (!present || drag) return;
    peeking = !peeking;
    el.classList.add("settle");
    render();
  });
  listen("ui-open-menu", function () { say("✦ Hello!"); });
  listen("ui-settings", function () { say("Settings are coming soon"); });
  listen("ui-deploy", function () { say("Just me for now"); });
  listen("auth-callback", function () { say("Signed in ✦"); });
  listen("app-quitting", function () { say("Goodbye!"); });
  // The eyes follow the pointer; only the two pupils move, and only when their offset changes.
  listen("cursor", function (p) {
    if (!present || hidden || !p || typeof p[0] !== "number") return;
    var dx = p[0] - (pos.x + W / 2), dy = p[1] - (shownY() + H / 2);
    var d = Math.sqrt(dx * dx + dy * dy) || 1;
    var off = Math.round(dx / d * 3) + "px," + Math.round(dy / d * 3) + "px";
    if (off === eyes) return;
    eyes = off;
    for (var i = 0; i < pupils.length; i++) pupils[i].style.transform = "translate(" + off + ")";
  });
  addEventListener("resize", function () { keepInside(); render(); });
  setInterval(function () {
    if (present) beat();
    else if (me.isHome && !fresh(owner())) arrive(innerWidth - W - 120, null, owner());
  }, 1000);

  refreshConfig().then(function () {
    var o = owner();
    // After a reload the wisp stays where it was; on a fresh start it begins at home.
    if (fresh(o) ? o.label === me.label : me.isHome) {
      present = true;
      hidden = !!(o && o.label === me.label && o.hidden);
      pos.x = innerWidth - W - 120;
      pos.y = innerHeight - H - 140;
      keepInside();
      beat();
    }
    render();
    // The content booted: confirm it, or the next start goes back to the previous version.
    return invoke("content_ok");
  }).then(null, function (e) { console.warn("wisp: " + (e && e.message || e)); });
})();
