#pragma once
// The script injected at document start into the main window's page: it publishes `window.native`.
// Replies and events come back as JSON text, never as evaluated text: WebKitGTK hands each batch to
// one receiver function; WebView2 posts it as a web message, and the page says when it has run it.
// On WebView2 the page also turns files dropped on it into "native://drag-drop" events, and hands
// the dropped files themselves to the native side, which alone learns their paths.

namespace kav::platform {

inline constexpr const char* receiver_name = "__kavelnorNativeReceive";

inline constexpr const char* bridge_script = R"JS((() => {
  'use strict';
  if (window.native) return;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.native;
  const webview = !webkit && window.chrome && window.chrome.webview;
  if (!webkit && !webview) return;
  const handler = webkit || webview;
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
  if (webview) {
    webview.addEventListener('message', (e) => {
      try { receive(String(e.data)); } finally { webview.postMessage({ kind: 'delivered' }); }
    });
  }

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

  if (webview) {
    // Files dragged in from other programs; drags inside the page stay the page's.
    const files = (e) => !!e.dataTransfer && Array.prototype.includes.call(e.dataTransfer.types || [], 'Files');
    const local = (type, e) => handle({ kind: 'event', event: 'native://drag-drop',
      payload: { type, paths: [], position: { x: Math.round(e.clientX), y: Math.round(e.clientY) } } });
    let depth = 0;
    document.addEventListener('dragenter', (e) => {
      if (!files(e)) return;
      e.preventDefault();
      if (depth++ === 0) local('enter', e);
    }, true);
    document.addEventListener('dragover', (e) => {
      if (!files(e)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      local('over', e);
    }, true);
    document.addEventListener('dragleave', (e) => {
      if (!files(e) || depth === 0) return;
      if (--depth === 0) local('leave', e);
    }, true);
    document.addEventListener('drop', (e) => {
      if (!files(e)) return;
      e.preventDefault();
      depth = 0;
      webview.postMessageWithAdditionalObjects({ kind: 'drop', x: Math.round(e.clientX), y: Math.round(e.clientY) },
        e.dataTransfer.files);
    }, true);
    webview.postMessage({ kind: 'ready' });
  }
})();)JS";

}  // namespace kav::platform
