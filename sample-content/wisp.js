// @ts-check
// The sample familiar: a small wisp that lives on the stage, can be dragged around and across to the
// neighbouring display, and answers every event of the shell. Clicking it (or Enter) opens its menu: updates,
// characters, settings, a sign-in demonstration and "bring it back". Plain JavaScript, no build step; the
// types come from sdk/wispkins.d.ts.
(function () {
  "use strict";
  var W = 84, H = 96, EDGE = 8;
  var DEFAULT_SHORTCUT = "CommandOrControl+Backquote";
  var KEY = "wispkins.sample.";  // prefix of everything this content keeps in local storage

  /** @param {string} id */
  function $(id) { return /** @type {HTMLElement} */ (document.getElementById(id)); }
  var el = $("wisp");
  var bubble = /** @type {HTMLElement} */ (el.querySelector(".bubble"));
  var pupils = el.querySelectorAll(".pupil");
  var panel = $("panel");

  // ---- The bridge ----------------------------------------------------------------------------------------
  // Every shell page has window.wispkins; the checks keep the page usable when it is opened in a browser.

  /**
   * @template {keyof WispkinsCommands} K
   * @param {K} command
   * @param {WispkinsCommands[K]["args"]} [args]
   * @returns {Promise<WispkinsCommands[K]["result"]>}
   */
  function invoke(command, args) {
    if (!window.wispkins) return Promise.reject("no bridge in this page");
    return window.wispkins.invoke(command, /** @type {any} */ (args || {}));
  }
  /**
   * @template {keyof WispkinsEvents} E
   * @param {E} event
   * @param {(payload: WispkinsEvents[E]) => void} handler
   */
  function listen(event, handler) {
    if (window.wispkins) window.wispkins.listen(event, handler);
  }
  /** @param {Promise<unknown>} p */
  function quiet(p) { p.then(null, function (e) { console.warn("wisp: " + e); }); }
  /** @param {unknown} e */
  function text(e) { return typeof e === "string" ? e : e instanceof Error ? e.message : String(e); }
  /** @param {string} name */
  function load(name) { try { return localStorage.getItem(KEY + name); } catch (e) { return null; } }
  /** @param {string} name @param {string | null} value */
  function store(name, value) {
    try { if (value === null) localStorage.removeItem(KEY + name); else localStorage.setItem(KEY + name, value); }
    catch (e) { /* without storage the choice lasts until the next start */ }
  }
  /** @param {number} v @param {number} lo @param {number} hi */
  function clamp(v, lo, hi) { return Math.max(lo, Math.min(hi, v)); }

  // ---- The character --------------------------------------------------------------------------------------

  /** @type {WispkinsWindowConfig} */
  var me = { label: "main", isHome: true, neighbors: { left: null, right: null } };
  var pos = { x: 0, y: 0 };  // top-left corner in the window's logical pixels
  var present = false;       // the wisp is in this window
  var hidden = false;        // hidden from the tray menu
  var peeking = false;       // tucked under the bottom edge by the hide shortcut
  // The press that drags the wisp stays with the window it was made in until the release, wherever the wisp is
  // drawn by then: `drag` is that press in this window, `carried` the grip while this window draws a wisp that
  // another window's press drags.
  /** @type {{dx: number, dy: number, sx: number, sy: number, moved: boolean, handed: boolean} | null} */
  var drag = null;
  /** @type {{dx: number, dy: number} | null} */
  var carried = null;
  var handing = false;
  var frame = 0;
  var eyes = "";
  /** @type {(() => void) | null} */
  var stopFollowing = null;  // ends the "cursor" listener while the eyes follow the pointer
  var bubbleTimer = 0;
  var kind = load("kind") || "ember";

  // Which window holds the wisp, shared by every window through local storage (one origin) and kept fresh by
  // its holder once a second. A window can vanish before it could hand the wisp on (a display unplugged, a
  // crashed page); when the record goes stale the home window takes the wisp back.
  var STALE_MS = 3000;
  /** @returns {{label: string, t: number, hidden: boolean} | null} */
  function owner() {
    try { return JSON.parse(load("owner") || "null"); } catch (e) { return null; }
  }
  /** @param {{t: number} | null} o */
  function fresh(o) { return !!o && typeof o.t === "number" && Date.now() - o.t < STALE_MS; }
  function beat() {
    if (present) store("owner", JSON.stringify({ label: me.label, t: Date.now(), hidden: hidden }));
  }

  function shownY() { return peeking ? innerHeight - Math.round(H * 0.3) : pos.y; }
  function home() { return { x: innerWidth - W - 120, y: innerHeight - H - 140 }; }

  function render() {
    el.classList.toggle("gone", !present);
    el.classList.toggle("hidden", present && hidden);
    // Nobody sees a hidden, tucked-away or stepped-aside wisp move: its animations wait and its eyes stop
    // following the pointer (the shell then sends this window no "cursor" events), so it costs nothing.
    var still = hidden || peeking || document.hidden;
    el.classList.toggle("still", still);
    followPointer(present && !still);
    el.dataset.kind = kind;
    el.style.transform = "translate(" + pos.x + "px," + shownY() + "px)";
    if (panelOpen()) placePanel();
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
  /** @param {string} words */
  function say(words) {
    if (!present || hidden) return;
    bubble.textContent = words;
    bubble.hidden = false;
    clearTimeout(bubbleTimer);
    bubbleTimer = setTimeout(function () { bubble.hidden = true; }, 2600);
    hop();
  }
  /** @param {number} x @param {number | null | undefined} fracY @param {any} state */
  function arrive(x, fracY, state) {
    present = true;
    hidden = !!(state && state.hidden);
    if (state && typeof state.kind === "string") kind = state.kind;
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
    // A press made here goes on here: its moves now reach the window that draws the wisp.
    carried = null;
    el.classList.remove("dragging");
    present = false;
    if (panelOpen() && !me.isHome) closePanel();
    render();
  }
  function state() { return { id: "wisp", hidden: hidden, kind: kind, fracY: (pos.y + H / 2) / innerHeight }; }

  function refreshConfig() {
    return invoke("get_window_config").then(function (cfg) { me = cfg; }, function () {});
  }

  // Dragging: the window holds the pointer from the press on, so the wisp follows until release. A press
  // without a move is a click, which opens the menu. Past the display's edge the neighbour draws the wisp
  // while this window keeps the pointer and passes each move on (drag_move); the release ends the drag for
  // both (end_cross_drag), and the neighbour keeps the wisp from then on.
  el.addEventListener("pointerdown", function (e) {
    if (e.button !== 0 || !present || hidden) return;
    try { el.setPointerCapture(e.pointerId); } catch (err) { /* capture is a nicety */ }
    drag = { dx: e.clientX - pos.x, dy: e.clientY - shownY(), sx: e.clientX, sy: e.clientY, moved: false,
             handed: false };
    peeking = false;
    el.classList.remove("settle");
    el.classList.add("dragging");
  });
  el.addEventListener("pointermove", function (e) {
    if (!drag) return;
    if (Math.abs(e.clientX - drag.sx) + Math.abs(e.clientY - drag.sy) > 4) drag.moved = true;
    if (present) dragTo(e.clientX - drag.dx, e.clientY - drag.dy, drag);
    else quiet(invoke("drag_move", { x: e.clientX, y: e.clientY }));
  });
  /** @param {number} x @param {number} y @param {{dx: number, dy: number}} grip */
  function dragTo(x, y, grip) {
    pos.x = x;
    pos.y = clamp(y, 0, Math.max(0, innerHeight - H));
    // Handed over once its middle is past the edge; coming back needs as much, so it never flickers between
    // the two windows on the edge itself.
    var cx = pos.x + W / 2;
    if (cx > innerWidth + 2 && me.neighbors.right) handOff("right", grip);
    else if (cx < -2 && me.neighbors.left) handOff("left", grip);
    keepInside();
    schedule();
  }
  function endDrag() {
    var handed = !!drag && drag.handed;
    drag = null;
    el.classList.remove("dragging");
    // The release ends the drag for every window: the one that draws the wisp now hears "drag-end".
    if (handed) quiet(invoke("end_cross_drag"));
  }
  el.addEventListener("pointerup", function () {
    var click = drag && !drag.moved;
    endDrag();
    render();
    if (click) togglePanel("menu");
  });
  el.addEventListener("pointercancel", function () { endDrag(); render(); });
  el.addEventListener("keydown", function (e) {
    var step = e.shiftKey ? 60 : 20;
    var moves = /** @type {Record<string, number[]>} */ ({
      ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step], ArrowDown: [0, step] });
    if (e.key === "Enter" || e.key === " ") {
      e.preventDefault();
      togglePanel("menu");
    } else if (moves[e.key]) {
      e.preventDefault();
      pos.x += moves[e.key][0];
      pos.y += moves[e.key][1];
      keepInside();
      render();
    }
  });

  // Handing over at the display edge: the shell tells this window "depart" and the neighbour "adopt". The grip
  // goes along, so the wisp stays under the pointer where it was taken.
  /** @param {"left" | "right"} dir @param {{dx: number, dy: number}} grip */
  function handOff(dir, grip) {
    if (handing) return;
    handing = true;
    var frac = (pos.y + H / 2) / innerHeight;
    var payload = Object.assign(state(), { grip: { dx: grip.dx, dy: grip.dy } });
    invoke("cross_drag", { dir: dir, payload: payload, entryFracY: frac }).then(function (moved) {
      handing = false;
      if (!moved) return;
      if (drag) drag.handed = true;
      leave();
    }, function () { handing = false; });
  }

  // ---- Hit regions: clicks reach this window only on the wisp and on an open panel -------------------------

  var sentRegions = "";
  function updateRegions() {
    /** @type {WispkinsRect[]} */
    var regions = [];
    if (present && !hidden) regions.push({ x: pos.x, y: shownY(), w: W, h: H });
    if (panelOpen()) {
      var r = panel.getBoundingClientRect();
      regions.push({ x: r.left, y: r.top, w: r.width, h: r.height });
    }
    var key = JSON.stringify(regions);
    if (key === sentRegions) return;
    sentRegions = key;
    // One rectangle or a list: both replace this window's regions.
    if (regions.length === 1) quiet(invoke("update_hit_region", regions[0]));
    else quiet(invoke("update_hit_regions", { regions: regions }));
  }

  // ---- The panel: menu, settings, characters, sign-in ------------------------------------------------------

  var view = "";
  function panelOpen() { return !panel.hidden; }
  function placePanel() {
    var pw = panel.offsetWidth, ph = panel.offsetHeight;
    var x, y;
    if (present && !hidden) {
      // Beside the wisp, on whichever side has room.
      x = pos.x - pw - 12 >= 8 ? pos.x - pw - 12 : pos.x + W + 12;
      y = shownY() + H - ph;
    } else {
      x = innerWidth - pw - 24;  // under the tray, where the user just clicked
      y = 48;
    }
    panel.style.left = clamp(x, 8, Math.max(8, innerWidth - pw - 8)) + "px";
    panel.style.top = clamp(y, 8, Math.max(8, innerHeight - ph - 8)) + "px";
  }
  /** @param {string} name */
  function openPanel(name) {
    view = name;
    panel.hidden = false;
    panel.querySelectorAll("[data-view]").forEach(function (v) {
      /** @type {HTMLElement} */ (v).hidden = /** @type {HTMLElement} */ (v).dataset.view !== name;
    });
    el.setAttribute("aria-expanded", String(name === "menu"));
    if (name === "menu") showAbout();
    if (name === "settings") showSettings();
    if (name === "deploy") showKinds();
    render();
    // The keyboard starts at the chosen character, or at the view's first control.
    var scope = "[data-view='" + name + "'] ";
    var first = /** @type {HTMLElement | null} */ (panel.querySelector(scope + "[aria-checked='true']") ||
                                                   panel.querySelector(scope + "button, " + scope + "input"));
    if (first) first.focus();
  }
  function closePanel() {
    if (!panelOpen()) return;
    panel.hidden = true;
    view = "";
    el.setAttribute("aria-expanded", "false");
    render();
    if (present && !hidden) el.focus();
  }
  /** @param {string} name */
  function togglePanel(name) {
    if (panelOpen() && view === name) closePanel();
    else openPanel(name);
  }

  // Texts that appear later (a result, a note) change the panel's size: its place and hit region follow.
  new ResizeObserver(function () { if (panelOpen()) render(); }).observe(panel);

  panel.addEventListener("keydown", function (e) {
    if (e.key === "Escape") {
      e.preventDefault();
      closePanel();
      return;
    }
    // Arrow keys walk the menu's items, as in any menu.
    if (view !== "menu" || (e.key !== "ArrowDown" && e.key !== "ArrowUp")) return;
    e.preventDefault();
    var items = Array.prototype.slice.call(panel.querySelectorAll("[role='menuitem']"));
    var at = items.indexOf(document.activeElement);
    var next = items[(at + (e.key === "ArrowDown" ? 1 : items.length - 1)) % items.length];
    /** @type {HTMLElement} */ (next).focus();
  });
  panel.addEventListener("click", function (e) {
    var target = /** @type {HTMLElement} */ (e.target);
    var item = /** @type {HTMLElement | null} */ (target.closest("[data-action]"));
    if (target.closest(".done")) closePanel();
    if (!item) return;
    var action = item.dataset.action;
    if (action === "update") { closePanel(); checkForUpdate(true); }
    else if (action === "recall") { closePanel(); bringBack(); }
    else if (action) openPanel(action);
  });

  function showAbout() {
    invoke("get_versions").then(function (v) {
      $("about").textContent = "Wispkins " + v.shell + " · content v" + v.content + " · " + v.platform;
    }, function () {});
  }

  // "Bring it back": every window but the home one hears "recall"; the one holding the wisp sends it home.
  function bringBack() {
    if (present && me.isHome) {
      var h = home();
      pos.x = h.x;
      pos.y = h.y;
      hidden = false;
      peeking = false;
      el.classList.add("settle");
      render();
      say("Here I am!");
      return;
    }
    quiet(invoke("recall"));
  }

  // ---- Settings: the hide shortcut, the overlays' level and starting with the computer ----------------------

  var shortcutField = /** @type {HTMLInputElement} */ ($("shortcut"));
  var shortcutNote = $("shortcut-note");
  var onTop = /** @type {HTMLInputElement} */ ($("on-top"));
  var stepAside = /** @type {HTMLInputElement} */ ($("step-aside"));

  function showSettings() {
    shortcutField.value = load("shortcut") || DEFAULT_SHORTCUT;
    onTop.checked = load("on-top") !== "false";
    stepAside.checked = load("step-aside") !== "false";
    showStartAtLogin();
  }
  // Keys pressed in the field become an accelerator: Ctrl+Shift+H gives CommandOrControl+Shift+H.
  shortcutField.addEventListener("keydown", function (e) {
    var named = /^(Key|Digit)(.)$/.exec(e.code);
    var key = named ? named[2] : /^(F\d+|Backquote|Space|Minus|Equal|Slash|Backslash|Comma|Period|Semicolon|Quote|BracketLeft|BracketRight|Arrow\w+|Home|End|PageUp|PageDown|Insert|Delete)$/.test(e.code) ? e.code : "";
    if (!key || !(e.ctrlKey || e.altKey || e.metaKey)) return;
    e.preventDefault();
    shortcutField.value = [e.ctrlKey || e.metaKey ? "CommandOrControl" : "", e.altKey ? "Alt" : "",
                           e.shiftKey ? "Shift" : "", key].filter(Boolean).join("+");
  });
  /** @param {string} accelerator @param {boolean} fromUser */
  function applyShortcut(accelerator, fromUser) {
    return invoke("set_hide_shortcut", { accelerator: accelerator }).then(function (ok) {
      // A refused accelerator leaves no hide shortcut at all, so the user must hear about it.
      shortcutNote.classList.toggle("bad", !ok);
      shortcutNote.textContent = ok ? accelerator + " now hides and shows the familiar."
        : "“" + accelerator + "” could not be registered, so no hide shortcut is active. Try another combination.";
      if (ok) store("shortcut", accelerator === DEFAULT_SHORTCUT ? null : accelerator);
      if (!ok && !fromUser) say("My hide shortcut is taken");
      return ok;
    });
  }
  $("shortcut-apply").addEventListener("click", function () { quiet(applyShortcut(shortcutField.value.trim(), true)); });
  shortcutField.addEventListener("keydown", function (e) {
    if (e.key === "Enter") quiet(applyShortcut(shortcutField.value.trim(), true));
  });
  onTop.addEventListener("change", function () {
    store("on-top", onTop.checked ? null : "false");
    quiet(invoke("set_overlay_top", { on: onTop.checked }));
  });

  // The shell starts with stepping aside on and holds only the run-time value: the choice is kept here.
  stepAside.addEventListener("change", function () {
    store("step-aside", stepAside.checked ? null : "false");
    if (window.wispkins) quiet(window.wispkins.app.setStepAside(stepAside.checked));
  });

  // The shell keeps this switch where the system looks at login, so the box always shows the system's answer.
  var startAtLogin = /** @type {HTMLInputElement} */ ($("start-at-login"));
  var startNote = $("start-note");
  /** @param {string} message */
  function startProblem(message) {
    startNote.textContent = message;
    startNote.hidden = false;
  }
  function showStartAtLogin() {
    if (!window.wispkins) { startAtLogin.disabled = true; return; }
    window.wispkins.app.startAtLogin().then(function (on) {
      startAtLogin.checked = on;
      startAtLogin.disabled = false;
      startNote.hidden = true;
    }, function (e) {
      startAtLogin.disabled = true;
      startProblem("Starting with your computer is not available: " + text(e));
    });
  }
  startAtLogin.addEventListener("change", function () {
    if (!window.wispkins) return;
    var wanted = startAtLogin.checked;
    startAtLogin.disabled = true;
    window.wispkins.app.setStartAtLogin(wanted).then(showStartAtLogin, function (e) {
      startAtLogin.checked = !wanted;
      startAtLogin.disabled = false;
      startProblem("Could not change it: " + text(e));
    });
  });

  // ---- Characters ------------------------------------------------------------------------------------------

  var kindButtons = panel.querySelectorAll("[role='radio']");
  function showKinds() {
    kindButtons.forEach(function (b) {
      var button = /** @type {HTMLElement} */ (b);
      button.setAttribute("aria-checked", String(button.dataset.kind === kind));
      button.tabIndex = button.dataset.kind === kind ? 0 : -1;
    });
  }
  /** @param {string} chosen */
  function choose(chosen) {
    kind = chosen;
    store("kind", chosen);  // other windows hear it through the storage event
    showKinds();
    render();
    say("✦");
  }
  kindButtons.forEach(function (b, i) {
    var button = /** @type {HTMLElement} */ (b);
    button.addEventListener("click", function () { choose(button.dataset.kind || "ember"); });
    button.addEventListener("keydown", function (e) {
      if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
      e.preventDefault();
      var next = /** @type {HTMLElement} */ (kindButtons[(i + (e.key === "ArrowDown" ? 1 : kindButtons.length - 1)) % kindButtons.length]);
      choose(next.dataset.kind || "ember");
      next.focus();
    });
  });
  addEventListener("storage", function (e) {
    if (e.key === KEY + "kind" && e.newValue) { kind = e.newValue; render(); }
  });

  // ---- Updates: ask the update service at start and then periodically --------------------------------------
  // The service is the one this version came from: its manifest (kept next to the files) names the base URL.
  // Against a service on this machine (the live edit loop) twice a second; against a remote one, every six hours.

  var toast = $("update"), toastText = $("update-text");
  var fill = /** @type {HTMLElement} */ (toast.querySelector(".fill"));
  var track = /** @type {HTMLElement} */ (toast.querySelector(".track"));
  var updates = { origin: "", channel: "stable", busy: false };
  var toastTimer = 0;

  /** @param {string} words @param {number | null} percent @param {number} [linger] */
  function showToast(words, percent, linger) {
    toastText.textContent = words;
    track.hidden = percent === null;
    fill.style.width = (percent || 0) + "%";
    track.setAttribute("aria-valuenow", String(percent || 0));
    toast.hidden = false;
    clearTimeout(toastTimer);
    if (linger) toastTimer = setTimeout(function () { toast.hidden = true; }, linger);
  }

  function startUpdates() {
    return fetch("manifest.json", { cache: "no-store" }).then(function (r) { return r.json(); }).then(function (m) {
      var url = new URL(m.baseUrl);
      updates.origin = url.origin;
      updates.channel = m.channel || "stable";
      var local = url.hostname === "127.0.0.1" || url.hostname === "localhost" || url.hostname === "[::1]";
      setInterval(function () { checkForUpdate(false); }, local ? 500 : 6 * 3600 * 1000);
      checkForUpdate(false);
    });
  }

  /** @param {boolean} manual */
  function checkForUpdate(manual) {
    if (!manual && document.hidden) return;  // stepped aside: the next check after it is back will do
    if (updates.busy || !updates.origin) {
      if (manual && !updates.origin) showToast("Updates are not available in this page", null, 3000);
      return;
    }
    updates.busy = true;
    if (manual) showToast("Checking for updates…", null);
    var version = 0, running = 0;
    invoke("get_versions").then(function (v) {
      running = v.content;
      return fetch(updates.origin + "/v1/manifest?channel=" + encodeURIComponent(updates.channel) +
                   "&content=" + v.content + "&shell=" + encodeURIComponent(v.shell), { cache: "no-store" });
    }).then(function (r) {
      if (r.status === 204) return null;
      if (!r.ok) throw new Error("the update service answered " + r.status);
      return r.json();
    }).then(function (manifest) {
      // A static update service answers with the channel's manifest whatever version asks: not newer is none.
      if (!manifest || !(manifest.contentVersion > running)) {
        if (manual) showToast("You have the latest version ✦", null, 2500);
        return;
      }
      version = manifest.contentVersion;
      showToast("Downloading version " + version + "…", 0);
      return invoke("download_content", { manifest: manifest }).then(function (result) {
        if (!result.ok) throw new Error("version " + version + " is not for this shell");
        showToast("Starting version " + version + "…", 100);
        store("updated", String(version));
        // Every window now loads the new version; it confirms itself with content_ok when it boots.
        return invoke("apply_content");
      });
    }).then(function () { updates.busy = false; }, function (e) {
      updates.busy = false;
      if (manual || version) showToast("Update failed: " + text(e), null, 6000);
      else console.warn("wisp: update check: " + text(e));
    });
  }

  listen("content-progress", function (p) {
    if (!me.isHome) return;  // every window hears it; the home window, which downloads, shows it
    var percent = p.total > 0 ? Math.min(100, Math.round(p.received / p.total * 100)) : 0;
    showToast(toastText.textContent || "Downloading…", percent);
  });

  // ---- Sign-in demonstration -------------------------------------------------------------------------------
  // A real sign-in uses the provider's authorization code flow with PKCE (S256): the page keeps a random `state`
  // and a random verifier, opens the provider's page in the browser with the state and the verifier's SHA-256
  // (the challenge), and the provider's final redirect brings a code and the state back to the shell's loopback
  // callback. The page takes the callback only when its state is the one it made, and redeems the code with the
  // verifier, which the provider checks against the challenge. Why both: any web page or program can make the
  // browser or the shell deliver a callback, and the state tells ours from theirs, while a code that someone else
  // obtained is worthless without the verifier that never left this page. This demonstration has no provider:
  // the browser goes to the callback directly with a made-up code, and the page plays the provider's part of
  // checking the verifier against the challenge.

  /** @param {Uint8Array} bytes */
  function base64url(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
    return btoa(text).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
  }
  function randomText() { return base64url(crypto.getRandomValues(new Uint8Array(32))); }
  /** @param {string} verifier */
  function challengeOf(verifier) {
    return crypto.subtle.digest("SHA-256", new TextEncoder().encode(verifier)).then(function (digest) {
      return base64url(new Uint8Array(digest));
    });
  }
  /** @returns {{state: string, verifier: string, challenge: string} | null} */
  function pendingSignin() {
    try {
      var p = JSON.parse(load("signin") || "null");
      return p && typeof p.state === "string" && typeof p.verifier === "string" ? p : null;
    } catch (e) { return null; }
  }
  // The provider's part at its token address: the code it handed out, and a verifier that hashes to the challenge
  // it was given with the sign-in.
  /** @param {string} code @param {{verifier: string, challenge: string}} signin */
  function demoProviderRedeems(code, signin) {
    return challengeOf(signin.verifier).then(function (c) { return code === "demo" && c === signin.challenge; });
  }

  var signinResult = $("signin-result");
  $("signin-start").addEventListener("click", function () {
    var state = randomText(), verifier = randomText();
    signinResult.classList.remove("bad");
    signinResult.textContent = "Waiting for the browser…";
    challengeOf(verifier).then(function (challenge) {
      // Kept in local storage: an update may reload the page before the callback comes.
      store("signin", JSON.stringify({ state: state, verifier: verifier, challenge: challenge }));
      return invoke("start_auth_server");
    }).then(function (port) {
      // A provider would get "…/authorize?response_type=code&redirect_uri=…&state=…&code_challenge=…
      // &code_challenge_method=S256" and send the browser on to the callback; here it goes there at once.
      return invoke("open_external", { url: "http://127.0.0.1:" + port + "/callback?code=demo&state=" + state });
    }).then(null, function (e) {
      signinResult.classList.add("bad");
      signinResult.textContent = "Could not open the browser: " + text(e);
    });
  });
  // Sign-in callbacks and wispkins: deep links both arrive here, in the home window.
  listen("auth-callback", function (url) {
    var signin = pendingSignin();
    var got = "", code = "";
    try {
      var params = new URL(url).searchParams;
      got = params.get("state") || "";
      code = params.get("code") || "";
    } catch (e) { /* shown as it came */ }
    var ours = !!signin && got === signin.state;
    if (view !== "signin") openPanel("signin");
    /** @param {boolean} ok @param {string} line */
    function show(ok, line) {
      signinResult.classList.toggle("bad", !ok);
      signinResult.textContent = line + url;
      say(ok ? "Signed in ✦" : "A link for me?");
    }
    if (!signin || !ours) { show(false, "A link arrived: "); return; }
    store("signin", null);  // a state is good for one callback
    quiet(demoProviderRedeems(code, signin).then(function (redeemed) {
      show(redeemed, redeemed ? "Signed in ✦ The callback came back: " : "The code was refused: ");
    }));
  });

  // ---- The shell's events ----------------------------------------------------------------------------------

  listen("reconfigure", function () {
    quiet(refreshConfig().then(function () {
      keepInside();
      render();
      // A new layout puts every window on top again; the user's choice stands.
      if (me.isHome && load("on-top") === "false") return invoke("set_overlay_top", { on: false });
    }));
  });
  listen("recall", function () {
    if (!present) return;
    var s = state();
    leave();
    quiet(invoke("send_home", { payload: s }));
  });
  listen("incoming-home", function (p) {
    var s = p.state;
    arrive(innerWidth - W - 120, s && s.fracY, s);
  });
  listen("adopt", function (p) {
    if (p.target !== me.label) return;
    arrive(p.edge === "right" ? innerWidth - W - EDGE : EDGE, p.entryFracY, p.state);
    // Back in the window that holds the press, its own pointer moves draw it again; elsewhere the press's moves
    // come as "drag-move" until "drag-end".
    var grip = p.state && p.state.grip;
    carried = drag ? null : { dx: grip && typeof grip.dx === "number" ? grip.dx : W / 2,
                              dy: grip && typeof grip.dy === "number" ? grip.dy : H / 2 };
    el.classList.toggle("dragging", !!carried || !!drag);
    if (carried || drag) el.classList.remove("settle");  // it follows the pointer, not a glide
  });
  listen("drag-move", function (p) {
    if (present && carried) dragTo(p.x - carried.dx, p.y - carried.dy, carried);
  });
  listen("drag-end", function () {
    if (!carried) return;
    carried = null;
    el.classList.remove("dragging");
    render();
    beat();
  });
  listen("depart", function () { if (present) leave(); });
  // While this window stepped aside for a full-screen application, the user's "show" brings it back anyway.
  /** @param {() => void} then */
  function showAnyway(then) {
    if (!window.wispkins) return;
    window.wispkins.app.showAnyway().then(function (shown) { if (shown) then(); }, function () {});
  }
  listen("ui-toggle-avatar", function () {
    if (!present) return;
    if (document.hidden) {
      showAnyway(function () { hidden = false; render(); beat(); });
      return;
    }
    hidden = !hidden;
    if (hidden) closePanel();
    render();
    beat();
  });
  listen("toggle-peek", function () {
    if (!present || drag || carried) return;
    if (document.hidden) {
      showAnyway(function () { peeking = false; render(); });
      return;
    }
    peeking = !peeking;
    el.classList.add("settle");
    render();
  });
  listen("ui-open-menu", function () { togglePanel("menu"); });
  listen("ui-settings", function () { openPanel("settings"); });
  listen("ui-deploy", function () { openPanel("deploy"); });
  listen("app-quitting", function () { say("Goodbye!"); });
  // The eyes follow the pointer; only the two pupils move, and only when their offset changes.
  /** @param {boolean} on */
  function followPointer(on) {
    if (on && !stopFollowing && window.wispkins) {
      stopFollowing = window.wispkins.listen("cursor", follow);
    } else if (!on && stopFollowing) {
      stopFollowing();
      stopFollowing = null;
    }
  }
  /** @param {WispkinsEvents["cursor"]} p */
  function follow(p) {
    if (!present || hidden || typeof p[0] !== "number" || typeof p[1] !== "number") return;
    var dx = p[0] - (pos.x + W / 2), dy = p[1] - (shownY() + H / 2);
    var d = Math.sqrt(dx * dx + dy * dy) || 1;
    var off = Math.round(dx / d * 3) + "px," + Math.round(dy / d * 3) + "px";
    if (off === eyes) return;
    eyes = off;
    pupils.forEach(function (p) { /** @type {HTMLElement} */ (p).style.transform = "translate(" + off + ")"; });
  }
  addEventListener("resize", function () { keepInside(); render(); });
  // Stepped aside for a full-screen application, or back: the animations stop and start with it.
  document.addEventListener("visibilitychange", render);
  setInterval(function () {
    if (present) beat();
    else if (me.isHome && !fresh(owner())) arrive(home().x, null, owner());
  }, 1000);

  // ---- Start ---------------------------------------------------------------------------------------------------

  refreshConfig().then(function () {
    var o = owner();
    // After a reload (an update, "Reload UI") the wisp stays where it was; on a fresh start it begins at home.
    if (fresh(o) ? o && o.label === me.label : me.isHome) {
      present = true;
      hidden = !!(o && o.label === me.label && o.hidden);
      pos = home();
      keepInside();
      beat();
    }
    render();
    // The content booted: confirm it, or the next start goes back to the previous version.
    return invoke("content_ok");
  }).then(function () {
    if (!me.isHome) return;
    var updated = load("updated");
    if (updated) {
      store("updated", null);
      showToast("Updated to version " + updated + " ✦", null, 2500);
    }
    // The shell starts with its default hide shortcut and overlays on top; restore the user's choices.
    var shortcut = load("shortcut");
    if (shortcut) quiet(applyShortcut(shortcut, false));
    if (load("on-top") === "false") quiet(invoke("set_overlay_top", { on: false }));
    if (load("step-aside") === "false") quiet(window.wispkins.app.setStepAside(false));
    return startUpdates();
  }).then(null, function (e) { console.warn("wisp: " + text(e)); });
})();
