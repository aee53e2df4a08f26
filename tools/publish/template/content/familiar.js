// @ts-check
// A minimal familiar for the Wispkins shell: one character that lives in the stage window of one display at a
// time, can be dragged, also across to the neighbouring displays, keeps its place across updates and restarts,
// confirms its boot and updates itself. Type-checked against wispkins.d.ts (run `tsc -p .` in the folder above).
(function () {
  "use strict";
  var SIZE = 72;                 // the character's width and height, as in index.html
  var KEY = "familiar.place";    // where it is, shared by every window (one origin) and kept across versions
  var SKIP = "familiar.skip";    // versions that failed to boot here: never taken again
  var APPLIED = "familiar.applied";
  var el = /** @type {HTMLElement} */ (document.getElementById("familiar"));

  /** @type {WispkinsWindowConfig} */
  var me = { label: "main", isHome: true, neighbors: { left: null, right: null } };
  var x = 0, y = 0, present = false, shown = true;  // shown: not hidden from the tray menu
  // The press that drags it stays with the window it was made in until the release, wherever the character
  // is drawn by then. `press`: that press, in this window. `carried`: the grip while this window draws a
  // character that another window's press drags.
  /** @type {{dx: number, dy: number, handed: boolean} | null} */
  var press = null;
  /** @type {{dx: number, dy: number} | null} */
  var carried = null;
  var handing = false;

  /** @param {Promise<unknown>} p */
  function quiet(p) { p.catch(function (e) { console.warn("familiar:", e); }); }

  // ---- Drawing, hit regions and the remembered place ---------------------------------------------------------

  function draw() {
    el.hidden = !present || !shown;
    el.style.transform = "translate(" + x + "px," + y + "px)";
    // Clicks reach this window only inside its hit regions; everywhere else they go to the desktop below.
    var regions = present && shown ? [{ x: x, y: y, w: SIZE, h: SIZE }] : [];
    quiet(wispkins.invoke("update_hit_regions", { regions: regions }));
  }
  function remember() {
    if (present) localStorage.setItem(KEY, JSON.stringify({ label: me.label, x: x, y: y }));
  }
  /** @returns {{label: string, x: number, y: number} | null} */
  function place() {
    try { return JSON.parse(localStorage.getItem(KEY) || "null"); } catch (e) { return null; }
  }
  function keepInside() {
    x = Math.max(0, Math.min(innerWidth - SIZE, x));
    y = Math.max(0, Math.min(innerHeight - SIZE, y));
  }

  // ---- Dragging, across displays too ------------------------------------------------------------------------

  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0 || !present || !shown) return;
    el.setPointerCapture(e.pointerId);  // its moves keep coming while the pointer is on another display
    press = { dx: e.clientX - x, dy: e.clientY - y, handed: false };
    el.classList.add("dragging");
  });
  el.addEventListener("pointermove", function (e) {
    if (!press) return;
    if (present) dragTo(e.clientX - press.dx, e.clientY - press.dy, press);
    // Drawn next door: pass the move on, the adopting window hears it as "drag-move" in its own pixels.
    else quiet(wispkins.invoke("drag_move", { x: e.clientX, y: e.clientY }));
  });
  function release() {
    if (!press) return;
    var handed = press.handed;
    press = null;
    el.classList.remove("dragging");
    // The release ends the drag everywhere: the window that draws the character hears "drag-end".
    if (handed) quiet(wispkins.invoke("end_cross_drag"));
    remember();
  }
  el.addEventListener("pointerup", release);
  el.addEventListener("pointercancel", release);

  /** @param {number} nx @param {number} ny @param {{dx: number, dy: number}} grip */
  function dragTo(nx, ny, grip) {
    x = nx;
    y = ny;
    // Handed over once its middle is past the edge (and back only as far past the other way: no flicker).
    var middle = x + SIZE / 2;
    if (middle > innerWidth + 2 && me.neighbors.right) handOff("right", grip);
    else if (middle < -2 && me.neighbors.left) handOff("left", grip);
    keepInside();
    draw();
  }
  /** @param {"left" | "right"} dir @param {{dx: number, dy: number}} grip */
  function handOff(dir, grip) {
    if (handing) return;
    handing = true;
    var payload = { id: "familiar", grip: { dx: grip.dx, dy: grip.dy } };
    var entry = (y + SIZE / 2) / innerHeight;
    wispkins.invoke("cross_drag", { dir: dir, payload: payload, entryFracY: entry }).then(function (moved) {
      handing = false;
      if (!moved) return;
      if (press) press.handed = true;  // this window keeps the press
      carried = null;
      present = false;
      draw();
    }, function () { handing = false; });
  }
  wispkins.listen("adopt", function (p) {
    if (p.target !== me.label) return;
    present = true;
    x = p.edge === "left" ? 0 : innerWidth - SIZE;
    y = (p.entryFracY === null ? 0.5 : p.entryFracY) * innerHeight - SIZE / 2;
    var grip = p.state && p.state.grip;
    // Back in the window that holds the press, its own moves draw it again; elsewhere "drag-move" does.
    carried = press ? null : { dx: grip ? grip.dx : SIZE / 2, dy: grip ? grip.dy : SIZE / 2 };
    keepInside();
    draw();
  });
  wispkins.listen("drag-move", function (p) {
    if (present && carried) dragTo(p.x - carried.dx, p.y - carried.dy, carried);
  });
  wispkins.listen("drag-end", function () {
    carried = null;
    remember();  // this window owns the character now
  });

  // ---- The shell's other events -----------------------------------------------------------------------------

  wispkins.listen("reconfigure", function () {
    quiet(wispkins.invoke("get_window_config").then(function (c) { me = c; keepInside(); draw(); }));
  });
  // This overlay's display goes away (or the user asked for the character back): send it home.
  wispkins.listen("recall", function () {
    if (!present) return;
    present = false;
    draw();
    quiet(wispkins.invoke("send_home", { payload: { id: "familiar" } }));
  });
  wispkins.listen("incoming-home", function () {
    present = true;
    x = innerWidth - SIZE - 160;
    y = innerHeight - SIZE - 160;
    draw();
    remember();
  });
  wispkins.listen("ui-toggle-avatar", function () { shown = !shown; draw(); });

  // ---- Updates: take newer versions, never one that failed to boot here -------------------------------------

  /** @returns {number[]} */
  function skipped() {
    try { return JSON.parse(localStorage.getItem(SKIP) || "[]"); } catch (e) { return []; }
  }
  /** @param {number} version */
  function skip(version) {
    localStorage.setItem(SKIP, JSON.stringify(skipped().concat([version])));
  }
  var busy = false;
  /** @param {string} origin @param {string} channel */
  async function checkForUpdate(origin, channel) {
    if (busy) return;
    busy = true;
    try {
      var v = await wispkins.invoke("get_versions");
      var answer = await fetch(origin + "/v1/manifest?channel=" + encodeURIComponent(channel) + "&content=" +
                               v.content + "&shell=" + encodeURIComponent(v.shell), { cache: "no-store" });
      if (answer.status !== 200) return;  // 204: nothing newer
      /** @type {WispkinsManifest} */
      var manifest = await answer.json();
      if (skipped().indexOf(manifest.contentVersion) >= 0) return;
      var result = await wispkins.invoke("download_content", { manifest: manifest });
      // Not wanted by the shell (older, set aside after a failed boot, for a newer shell): do not ask again.
      if (!result.ok) { skip(manifest.contentVersion); return; }
      localStorage.setItem(APPLIED, String(manifest.contentVersion));
      await wispkins.invoke("apply_content");  // every window reloads into the new version
    } finally { busy = false; }
  }

  // ---- Start ------------------------------------------------------------------------------------------------

  (async function () {
    me = await wispkins.invoke("get_window_config");
    if (me.isHome) {
      // A version the home window applied that is not the one running failed to confirm its boot: the shell
      // went back to the one before, and this content never takes it again.
      var versions = await wispkins.invoke("get_versions");
      var applied = Number(localStorage.getItem(APPLIED) || 0);
      if (applied > versions.content) skip(applied);
      localStorage.removeItem(APPLIED);
    }

    // The window it was in keeps it (an update reloads every window); the home window takes it when that
    // window is gone or nothing was remembered.
    var p = place();
    var known = !!p && (p.label === me.label || p.label === me.neighbors.left || p.label === me.neighbors.right);
    if (p && p.label === me.label) { present = true; x = p.x; y = p.y; }
    else if (me.isHome && !known) { present = true; x = innerWidth - SIZE - 160; y = innerHeight - SIZE - 160; }
    keepInside();
    draw();
    remember();
    await wispkins.invoke("content_ok");  // confirmed: the next start keeps this version
    if (!me.isHome) return;
    var own = await (await fetch("manifest.json")).json();  // names the service this version came from
    var service = new URL(own.baseUrl);
    var local = service.hostname === "127.0.0.1" || service.hostname === "localhost";
    var check = function () { quiet(checkForUpdate(service.origin, own.channel || "stable")); };
    check();
    setInterval(check, local ? 1000 : 6 * 3600 * 1000);
  })().catch(function (e) { console.error("familiar:", e); });
})();
