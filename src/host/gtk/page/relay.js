// Runs in the bridge's isolated world of the shell's own pages: the only code that can reach the host's
// message handler. It forwards calls from the page's main world and hands event batches back to it.
(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wispkins;
  if (!handler) return;

  window.addEventListener('wispkins:call', function (e) {
    e.stopImmediatePropagation();
    if (typeof e.detail !== 'string') return;
    var message;
    try {
      message = JSON.parse(e.detail);
    } catch (err) {
      return;
    }
    var id = message[0];
    function reply(text) {
      window.dispatchEvent(new CustomEvent('wispkins:reply', { detail: id + '\n' + text }));
    }
    handler.postMessage(JSON.stringify([message[1], message[2]])).then(
      function (text) { reply(String(text)); },
      function (err) { reply(JSON.stringify({ ok: false, error: String(err && err.message ? err.message : err) })); });
  });

  window.__wispkinsDeliver = function (batchText) {
    window.dispatchEvent(new CustomEvent('wispkins:event', { detail: batchText }));
  };
})();
