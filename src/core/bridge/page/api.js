// Page-side interface of the shell, installed at document start in the main world of the shell's own pages.
// Calls travel as DOM events to the relay in the bridge's isolated world, which alone can reach the host.
(function () {
  'use strict';
  if (window.wispkins) return;
  var LABEL = __WISPKINS_LABEL__;
  // Development mode: every console message goes to the shell's standard error too, and each call remembers
  // where it was made, for the line that reports its rejection.
  var DEV = __WISPKINS_DEV__;
  var pending = new Map();
  var listeners = new Map();
  var nextId = 1;

  // Where this script's own frames are, so the places it reports are the page's.
  var OWN = frameUrl((new Error().stack || '').split('\n')[0] || '');
  function frameUrl(frame) {
    var at = frame.lastIndexOf('@');
    var place = at >= 0 ? frame.slice(at + 1) : frame;
    return place.replace(/:\d+:\d+$/, '');
  }
  // The first place in a stack that is the page's: "URL:line:column", or '' when there is none.
  function pagePlace(stack) {
    var frames = String(stack || '').split('\n');
    for (var i = 0; i < frames.length; i++) {
      var at = frames[i].lastIndexOf('@');
      var place = at >= 0 ? frames[i].slice(at + 1) : frames[i];
      if (place.indexOf('://') < 0 || frameUrl(place) === OWN) continue;
      return place;
    }
    return '';
  }
  function here() {
    try {
      return pagePlace(new Error().stack);
    } catch (e) {
      return '';
    }
  }
  // What the shell writes for a message: text as the console would show it.
  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack ? String(value) + '\n' + value.stack : String(value);
    if (value === undefined || typeof value === 'function' || typeof value === 'symbol') return String(value);
    try {
      var text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (e) {
      return String(value);
    }
  }
  var reportedRejections = [];
  function report(level, text, source) {
    send('host:page_log', { level: level, text: String(text), source: String(source || '') }).then(null, function () {});
  }

  function call(command, args) {
    var place = DEV ? here() : '';
    return send(command, args).then(null, function (error) {
      var text = 'invoke ' + String(command) + ' rejected: ' + describe(error);
      // An unhandled rejection of the same call would only say it again.
      reportedRejections.push(error);
      if (reportedRejections.length > 20) reportedRejections.shift();
      report('error', text, place);
      throw error;
    });
  }

  // One message per call: "id LF command LF arguments". The arguments are turned into JSON text here and read
  // once by the shell; JSON text holds no raw line feed, so the last one ends the command's name.
  function send(command, args) {
    return new Promise(function (resolve, reject) {
      var argsText;
      try {
        argsText = JSON.stringify(args === undefined ? {} : args);
      } catch (e) {
        reject(String(e && e.message ? e.message : e));
        return;
      }
      if (argsText === undefined) argsText = 'null';
      var id = nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      window.dispatchEvent(new CustomEvent('wispkins:call', { detail: id + '\n' + String(command) + '\n' + argsText }));
    });
  }

  window.addEventListener('wispkins:reply', function (e) {
    e.stopImmediatePropagation();
    if (typeof e.detail !== 'string') return;
    var cut = e.detail.indexOf('\n');
    var id = Number(e.detail.slice(0, cut));
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var reply;
    try {
      reply = JSON.parse(e.detail.slice(cut + 1));
    } catch (err) {
      entry.reject('malformed reply');
      return;
    }
    if (reply.ok) entry.resolve(reply.value);
    else entry.reject(reply.error);
  });

  window.addEventListener('wispkins:event', function (e) {
    e.stopImmediatePropagation();
    if (typeof e.detail !== 'string') return;
    var batch;
    try {
      batch = JSON.parse(e.detail);
    } catch (err) {
      return;
    }
    for (var i = 0; i + 1 < batch.length; i += 2) {
      var handlers = listeners.get(batch[i]);
      if (!handlers) continue;
      var payload = batch[i + 1];
      handlers.slice().forEach(function (handler) {
        try {
          handler(payload);
        } catch (err) {
          // One failing listener must not keep the event from the others.
          setTimeout(function () { throw err; });
        }
      });
    }
  });

  // The shell sends "cursor" many times a second, and only to pages that listen for it: it hears when the first
  // listener comes and the last one goes.
  function listenersChanged(name, before, after) {
    if (name !== 'cursor' || (before > 0) === (after > 0)) return;
    send('host:listen_cursor', { on: after > 0 }).then(null, function () {});
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('listen needs a function');
    var name = String(event);
    var handlers = listeners.get(name);
    if (!handlers) listeners.set(name, (handlers = []));
    handlers.push(handler);
    listenersChanged(name, handlers.length - 1, handlers.length);
    var active = true;
    return function unlisten() {
      if (!active) return;
      active = false;
      var list = listeners.get(name);
      var at = list ? list.indexOf(handler) : -1;
      if (at < 0) return;
      list.splice(at, 1);
      listenersChanged(name, list.length + 1, list.length);
    };
  }

  function flag(command) {
    return function (on) { return call(command, { on: !!on }); };
  }
  function query(command) {
    return function () { return call(command); };
  }
  function onePath(command) {
    return function (path) { return call(command, { path: String(path) }); };
  }

  var win = Object.freeze({
    label: LABEL,
    title: query('host:title'),
    theme: query('host:theme'),
    state: query('host:window_state'),
    outerPosition: query('host:outer_position'),
    innerPosition: query('host:inner_position'),
    outerSize: query('host:outer_size'),
    innerSize: query('host:inner_size'),
    scaleFactor: query('host:scale_factor'),
    currentMonitor: query('host:current_monitor'),
    primaryMonitor: query('host:primary_monitor'),
    availableMonitors: query('host:monitors'),
    cursorPosition: query('host:cursor_position'),
    all: query('host:windows'),
    toggleMaximize: query('host:toggle_maximize'),
    close: query('host:close'),
    setAlwaysOnTop: flag('host:set_always_on_top'),
    setIgnoreCursorEvents: flag('host:set_ignore_cursor_events'),
    setVisibleOnAllWorkspaces: flag('host:set_visible_on_all_workspaces'),
    startDragging: query('host:start_dragging'),
  });

  var api = Object.freeze({
    invoke: call,
    listen: listen,
    emit: function (event, payload) {
      return call('host:emit', { event: String(event), payload: payload === undefined ? null : payload });
    },
    emitTo: function (label, event, payload) {
      return call('host:emit_to', { label: String(label), event: String(event), payload: payload === undefined ? null : payload });
    },
    window: win,
    webview: Object.freeze({
      all: query('host:webviews'),
      position: query('host:webview_position'),
      size: query('host:webview_size'),
      toggleDevtools: query('host:toggle_devtools'),
    }),
    app: Object.freeze({
      getName: query('host:app_name'),
      getVersion: query('host:app_version'),
      getIdentifier: query('host:app_identifier'),
      getHostVersion: query('host:host_version'),
      getBundleType: query('host:bundle_type'),
      supportsMultipleWindows: query('host:supports_multiple_windows'),
      startAtLogin: query('host:start_at_login'),
      setStartAtLogin: flag('host:set_start_at_login'),
      stepAside: query('host:step_aside'),
      setStepAside: flag('host:set_step_aside'),
      showAnyway: query('host:show_anyway'),
    }),
    path: Object.freeze({
      resolveDirectory: function (name) { return call('host:resolve_directory', { directory: String(name) }); },
      join: function () {
        return call('host:path_join', { parts: Array.prototype.map.call(arguments, String) });
      },
      normalize: onePath('host:path_normalize'),
      basename: function (path, ext) {
        var args = { path: String(path) };
        if (ext !== undefined) args.ext = String(ext);
        return call('host:path_basename', args);
      },
      dirname: onePath('host:path_dirname'),
      extname: onePath('host:path_extname'),
      isAbsolute: onePath('host:path_is_absolute'),
    }),
    deepLink: Object.freeze({
      getCurrent: query('host:current_deep_link'),
    }),
    opener: Object.freeze({
      open: function (url) { return call('host:open_url', { url: String(url) }); },
      reveal: function (path) { return call('host:reveal_path', { path: String(path) }); },
    }),
  });
  Object.defineProperty(window, 'wispkins', { value: api, writable: false, enumerable: false, configurable: false });

  // What the page says reaches the author: uncaught errors, unhandled rejections and resources that failed
  // to load always (bounded by the shell), console messages in development.
  window.addEventListener('error', function (e) {
    if (e.target && e.target !== window) {
      var node = e.target;
      var url = node.currentSrc || node.src || node.href || '';
      if (url) report('error', 'failed to load ' + String(node.localName || 'resource') + ' ' + url, url);
      return;
    }
    var where = e.filename ? e.filename + ':' + e.lineno + ':' + e.colno : pagePlace(e.error && e.error.stack);
    var text = 'Uncaught ' + (e.error instanceof Error ? String(e.error) : String(e.message));
    if (e.error instanceof Error && e.error.stack) text += '\n' + e.error.stack;
    report('error', text, where);
  }, true);
  window.addEventListener('unhandledrejection', function (e) {
    if (reportedRejections.indexOf(e.reason) >= 0) return;
    report('error', 'Unhandled rejection: ' + describe(e.reason), pagePlace(e.reason && e.reason.stack));
  });
  if (DEV && window.console) {
    ['log', 'info', 'debug', 'warn', 'error'].forEach(function (level) {
      var original = window.console[level];
      if (typeof original !== 'function') return;
      window.console[level] = function () {
        var parts = Array.prototype.map.call(arguments, describe);
        report(level, parts.join(' '), here());
        return original.apply(this, arguments);
      };
    });
  }

  // External links: a plain primary click on a link that opens a new window (or is clicked with Ctrl or
  // Shift) goes to the system's default handler for web, mail and phone URLs. Listening on the window in
  // the bubbling phase leaves the page every chance to handle the click first.
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var node = e.target;
    while (node && !(node.nodeType === 1 && (node.localName === 'a' || node.localName === 'area') && node.href)) {
      node = node.parentNode;
    }
    if (!node) return;
    if (!(node.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try {
      url = new URL(node.href, document.baseURI);
    } catch (err) {
      return;
    }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    send('host:open_url', { url: url.href }).catch(function () {});
  });

  // The shell holds what it sends this window while a document loads, and hands it over once the document
  // says it listens: when its own scripts have run and added their listeners (DOMContentLoaded, or at once for
  // a document past that). Only the top document speaks for the window, and only once.
  if (window.top === window) {
    var announced = false;
    var announce = function () {
      if (announced) return;
      announced = true;
      send('host:page_ready').then(null, function () {});
    };
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', announce);
    else announce();
  }
})();
