// Runs in the bridge's isolated world of the shell's own pages: the only code that can reach the host's
// message handler. It forwards calls from the page's main world and hands event batches back to it.
(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wispkins;
  if (!handler) return;

  // A call is "id LF message". The message goes to the host behind this frame's own address, read in this
  // world, where the page's scripts cannot reach, so the shell can check which frame calls. The answer comes
  // back under the id.
  var frame = window.location;
  window.addEventListener('wispkins:call', function (e) {
    e.stopImmediatePropagation();
    if (typeof e.detail !== 'string') return;
    var cut = e.detail.indexOf('\n');
    if (cut < 0) return;
    var id = e.detail.slice(0, cut);
    function reply(text) {
      window.dispatchEvent(new CustomEvent('wispkins:reply', { detail: id + '\n' + text }));
    }
    handler.postMessage(frame.href + '\n' + e.detail.slice(cut + 1)).then(
      function (text) { reply(String(text)); },
      function (err) { reply(JSON.stringify({ ok: false, error: String(err && err.message ? err.message : err) })); });
  });

  window.__wispkinsDeliver = function (batchText) {
    window.dispatchEvent(new CustomEvent('wispkins:event', { detail: batchText }));
  };
})();
