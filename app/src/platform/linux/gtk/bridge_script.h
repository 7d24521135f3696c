#pragma once
// The script injected at document start into the main window's page: it publishes `window.native`.
// Replies and events come back as JSON text handed to one receiver function; nothing built from
// the data is ever evaluated.

namespace kav::platform::gtk {

inline constexpr const char* receiver_name = "__kavelnorNativeReceive";

inline constexpr const char* bridge_script = R"JS((() => {
  'use strict';
  if (window.native) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.native;
  if (!handler) return;
  let nextId = 1;
  const pending = new Map();
  const listeners = new Map();

  function send(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        handler.postMessage({ id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
      } catch (e) {
        pending.delete(id);
        reject(String((e && e.message) || e));
      }
    });
  }

  function handle(m) {
    if (!m || typeof m !== 'object') return;
    if (m.kind === 'reply') {
      const p = pending.get(m.id);
      if (!p) return;
      pending.delete(m.id);
      if (m.ok) p.resolve(m.value); else p.reject(m.error);
    } else if (m.kind === 'event') {
      const set = listeners.get(m.event);
      if (!set) return;
      for (const cb of [...set]) {
        try { cb(m.payload); } catch (e) { console.error(e); }
      }
    }
  }

  // One call carries a batch: the messages of a frame, oldest first.
  function receive(text) {
    let batch;
    try { batch = JSON.parse(text); } catch (e) { return; }
    if (!Array.isArray(batch)) batch = [batch];
    for (const m of batch) handle(m);
  }
  Object.defineProperty(window, '__kavelnorNativeReceive', { value: receive });

  const win = (action) => () => send('native://window/' + action, {});
  const native = Object.freeze({
    invoke: (cmd, args = {}) => send(cmd, args),
    listen(event, cb) {
      const name = String(event);
      if (typeof cb !== 'function') return () => {};
      if (!listeners.has(name)) listeners.set(name, new Set());
      const entry = (payload) => cb(payload);
      listeners.get(name).add(entry);
      return () => { const set = listeners.get(name); if (set) set.delete(entry); };
    },
    window: Object.freeze({
      minimize: win('minimize'),
      toggleMaximize: win('toggleMaximize'),
      close: win('close'),
      startDragging: win('startDragging'),
      isMinimized: win('isMinimized'),
    }),
    assetUrl: (path) => 'asset://localhost/' + String(path).split('/').map(encodeURIComponent).join('/'),
  });
  Object.defineProperty(window, 'native', { value: native, enumerable: true });

  // The title bar's drag region: press and move drags the window, a double click toggles maximise.
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.closest('[data-drag-region]')) return;
    if (e.target.closest('button, input, select, a, [data-no-drag]')) return;
    e.preventDefault();
    if (e.detail === 2) native.window.toggleMaximize();
    else if (e.detail === 1) native.window.startDragging();
  }, true);
})();)JS";

}  // namespace kav::platform::gtk
