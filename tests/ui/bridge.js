'use strict';
// window.native for the UI test host. The page's policy allows scripts from its own origin and no
// fetch, so every call loads one script from the host; the host answers with a call of
// __nativeReply carrying {id, ok, value}. Events come by long polling /__native/events.
(() => {
  let nextId = 0;
  const pending = new Map();
  const listeners = new Map();
  let lastSeq = -1;
  // For the tests: every call as the page makes it ({cmd, args} for commands, {op} for the window),
  // and how many wait for their reply. That the page sent nothing, or that every reply is in, can
  // be read from here at once, without giving the host time to receive.
  const sent = [];
  let uploading = 0;
  window.__bridge = { sent, pending: () => pending.size + uploading };

  function load(url, onFail) {
    const s = document.createElement('script');
    const done = { onload: null };
    s.src = url;
    s.onload = () => {
      s.remove();
      if (done.onload) done.onload();
    };
    s.onerror = () => {
      s.remove();
      onFail();
    };
    (document.head || document.documentElement).append(s);
    return done;
  }

  function call(path, params) {
    return new Promise((resolve, reject) => {
      const id = ++nextId;
      pending.set(id, { resolve, reject });
      const q = Object.entries(Object.assign({ id }, params))
        .map(([k, v]) => k + '=' + encodeURIComponent(v)).join('&');
      load(path + '?' + q, () => {
        if (pending.delete(id)) reject('bridge: the host did not answer');
      });
    });
  }

  window.__nativeReply = (r) => {
    const p = pending.get(r.id);
    if (!p) return;
    pending.delete(r.id);
    if (r.ok) p.resolve(r.value);
    else p.reject(r.value);
  };

  window.__nativeEvents = (batch) => {
    for (const e of batch.events) {
      for (const cb of [...(listeners.get(e.event) || [])]) {
        try {
          cb(e.payload);
        } catch (err) {
          console.error(err);
        }
      }
    }
    lastSeq = Math.max(lastSeq, batch.seq);
    // A pending script would hold back the page's load event, so the long polls wait for it.
    if (document.readyState === 'complete') setTimeout(poll, 0);
    else window.addEventListener('load', () => setTimeout(poll, 0), { once: true });
  };

  function poll() {
    load('/__native/events?after=' + lastSeq + '&t=' + Date.now(), () => setTimeout(poll, 500));
  }

  const win = (op) => {
    sent.push({ op });
    return call('/__native/window', { op });
  };

  // Arguments too long for one address (pictures as data URLs) go ahead in pieces, one script
  // load each, and the call then names the pieces' key.
  const PIECE = 6000;
  let nextPieces = 0;
  function loadPiece(url) {
    return new Promise((resolve, reject) => load(url, () => reject('bridge: the host did not answer')).onload = resolve);
  }
  async function invoke(cmd, args) {
    const text = JSON.stringify(args === undefined ? {} : args);
    sent.push({ cmd, args: JSON.parse(text) });
    if (text.length <= PIECE) return call('/__native/invoke', { cmd, args: text });
    const key = 'p' + ++nextPieces;
    uploading++;
    try {
      for (let i = 0; i < text.length; i += PIECE) {
        await loadPiece('/__native/piece?key=' + key + '&data=' + encodeURIComponent(text.slice(i, i + PIECE)));
      }
      return call('/__native/invoke', { cmd, pieces: key });
    } finally {
      uploading--;
    }
  }

  window.native = {
    invoke,
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return () => listeners.get(event).delete(cb);
    },
    window: {
      minimize: () => win('minimize').then(() => undefined),
      toggleMaximize: () => win('toggleMaximize').then(() => undefined),
      close: () => win('close').then(() => undefined),
      startDragging: () => win('startDragging').then(() => undefined),
      isMinimized: () => win('isMinimized'),
    },
    // The host answers /__asset/ with the window's asset handler (asset://localhost/ there).
    assetUrl(path) {
      return '/__asset/' + String(path).split('/').map(encodeURIComponent).join('/');
    },
  };

  // The window's drag region, as the real bridge handles it.
  const noDrag = (t) => t.closest('button, input, select, a, [data-no-drag]');
  document.addEventListener('mousedown', (e) => {
    if (e.button !== 0 || e.detail > 1) return;
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('[data-drag-region]') && !noDrag(t)) window.native.window.startDragging();
  });
  document.addEventListener('dblclick', (e) => {
    const t = e.target instanceof Element ? e.target : null;
    if (t && t.closest('[data-drag-region]') && !noDrag(t)) window.native.window.toggleMaximize();
  });

  poll();
})();
