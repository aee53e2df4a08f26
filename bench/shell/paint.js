// Reports when this window first painted: the second animation frame after the document was parsed has had
// the first frame committed. The wall clock is the one the benchmark read before starting the process.
(function () {
  "use strict";
  var label = "?";
  var api = window.wispkins;
  var labelled = api ? Promise.resolve(api.invoke("get_window_config", {}))
    .then(function (c) { label = c.label; }, function () {}) : Promise.resolve();
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      var wall = Date.now(), now = performance.now();
      Promise.all([labelled, fetch("bench.json", { cache: "no-store" }).then(function (r) { return r.json(); })])
        .then(function (v) {
          var cfg = v[1];
          var body = JSON.stringify({ label: label, wall: wall, now: now, origin: performance.timeOrigin });
          if (!(navigator.sendBeacon && navigator.sendBeacon(cfg.report + "/paint", body))) {
            fetch(cfg.report + "/paint", { method: "POST", headers: { "Content-Type": "text/plain" },
                                           body: body }).then(null, function () {});
          }
        });
    });
  });
})();
