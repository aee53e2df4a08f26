// Idle content: in the home window one still shape with its hit region; an overlay shows nothing and declares
// no hit region, like an overlay waiting for the character. A cursor listener that does nothing (unless the
// benchmark asks for pages that do not follow the pointer), and the boot confirmation. After that the page never
// changes.
(function () {
  "use strict";
  var api = window.wispkins;
  if (!api) return;
  function invoke(command, args) {
    try { return Promise.resolve(api.invoke(command, args || {})); } catch (e) { return Promise.reject(e); }
  }
  fetch("bench.json", { cache: "no-store" })
    .then(function (r) { return r.json(); })
    .then(function (cfg) { if (!cfg.quiet) api.listen("cursor", function () {}); }, function () {});
  invoke("get_window_config")
    .then(function (c) {
      if (!c.isHome) {
        document.getElementById("box").style.display = "none";
        return;
      }
      return invoke("update_hit_regions", { regions: [{ x: 100, y: 100, w: 84, h: 96 }] });
    })
    .then(null, function () {})
    .then(function () { return invoke("content_ok"); })
    .then(null, function () {});
})();
