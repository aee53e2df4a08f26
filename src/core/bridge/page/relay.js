// Runs in the bridge's isolated world of the shell's own pages: the only code that can reach the host's
// message handler. It forwards calls from the page's main world and hands event batches back to it.
(function () {
  'use strict';
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.wispkins;
  if (!handler) return;

  // A call is "id LF message": the message goes to the host as it is, the answer comes back under the id.
  window.addEventListener('wispkins:call', function (e) {
    e.stopImmediatePropagation();
    if (typeof e.detail !== 'string') return;
    var cut = e.detail.indexOf('\n');
    if (cut < 0) return;
    var id = e.detail.slice(0, cut);
    function reply(text) {
      window.dispatchEvent(new CustomEvent('wispkins:reply', { detail: id + '\n' + text }));
    }
    handler.postMessage(e.detail.slice(cut + 1)).then(
      function (text) { reply(String(text)); },
      function (err) { reply(JSON.stringify({ ok: false, error: String(err && err.message ? err.message : err) })); });
  });

  // A window that has shown nothing yet may be drawn on a cheaper path that cannot erase what moves away.
  // The first sign that the page moves or changes what it shows tells the shell, once; then nothing is
  // watched any more. CSS animations and transitions announce themselves; a video starts playing; motion
  // driven by script shows as changes to the document in several separate tasks after loading (a page that
  // sets itself up once does not count).
  (function () {
    var told = false;
    var batches = 0;
    var observer = null;
    var events = ['animationstart', 'transitionrun', 'playing'];
    function tell() {
      if (told) return;
      told = true;
      events.forEach(function (type) { window.removeEventListener(type, tell, true); });
      if (observer) observer.disconnect();
      handler.postMessage('host:motion_started\n{}').then(null, function () {});
    }
    events.forEach(function (type) { window.addEventListener(type, tell, true); });
    if (typeof MutationObserver !== 'function') return;
    window.addEventListener('load', function () {
      if (told) return;
      observer = new MutationObserver(function () {
        if (++batches >= 3) tell();
      });
      observer.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    }, { once: true });
  })();

  window.__wispkinsDeliver = function (batchText) {
    window.dispatchEvent(new CustomEvent('wispkins:event', { detail: batchText }));
  };
})();
