// Soak helper: the home window asks the benchmark every few seconds whether to update; when it answers with a
// manifest, the page downloads and applies it as content would (every window then loads the new version).
(function () {
  "use strict";
  var api = window.wispkins;
  if (!api) return;
  function invoke(command, args) {
    try { return Promise.resolve(api.invoke(command, args || {})); } catch (e) { return Promise.reject(e); }
  }
  Promise.all([invoke("get_window_config"), fetch("bench.json", { cache: "no-store" }).then(function (r) {
    return r.json(); })]).then(function (v) {
    if (!v[0].isHome) return;
    var report = v[1].report;
    function ask() {
      fetch(report + "/soak", { cache: "no-store" }).then(function (r) {
        if (r.status !== 200) return null;
        return r.json().then(function (manifest) {
          return invoke("download_content", { manifest: manifest }).then(function () {
            return invoke("apply_content");
          });
        });
      }).then(null, function () {}).then(function () { setTimeout(ask, 3000); });
    }
    ask();
  });
})();
