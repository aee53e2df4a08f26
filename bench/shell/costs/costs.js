// The cost bench's content: what bench.json's "kind" names runs in the home window; overlays show nothing.
// A cursor listener as the sample familiar has, the hit region of the thing, and the boot confirmation.
(function () {
  "use strict";
  var api = window.wispkins;
  if (!api) return;
  function invoke(command, args) {
    try { return Promise.resolve(api.invoke(command, args || {})); } catch (e) { return Promise.reject(e); }
  }
  function canvasLoop() {
    var context = document.getElementById("canvas").getContext("2d");
    function draw(now) {
      context.clearRect(0, 0, 300, 300);
      for (var i = 0; i < 12; i++) {
        var a = now / 900 + i * Math.PI / 6;
        context.fillStyle = "hsl(" + (i * 30) + ", 70%, 65%)";
        context.beginPath();
        context.arc(150 + Math.cos(a) * 100, 150 + Math.sin(a) * 100, 18, 0, 2 * Math.PI);
        context.fill();
      }
      requestAnimationFrame(draw);
    }
    requestAnimationFrame(draw);
  }
  Promise.all([
    fetch("bench.json", { cache: "no-store" }).then(function (r) { return r.json(); }),
    invoke("get_window_config")
  ]).then(function (v) {
    var cfg = v[0], config = v[1];
    api.listen("cursor", function () {});
    document.body.classList.add(cfg.kind);
    if (!config.isHome) return;
    document.body.classList.add("home");
    if (cfg.kind === "canvas") canvasLoop();
    if (cfg.kind === "image") document.getElementById("image").src = "large.png";
    var size = cfg.kind === "canvas" || cfg.kind === "image" ? 300 : 96;
    return invoke("update_hit_regions", { regions: [{ x: 100, y: 100, w: size, h: size }] });
  }).then(null, function () {})
    .then(function () { return invoke("content_ok"); })
    .then(null, function () {});
})();
