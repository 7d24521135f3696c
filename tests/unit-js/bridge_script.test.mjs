// The bridge script that both window layers inject into the main window's page, run against a
// stand-in of each engine's messaging: WebView2's window.chrome.webview and WebKitGTK's message
// handler. The native side can only be run on Linux; these are the page's half of both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const header = readFileSync(join(root, 'app', 'src', 'platform', 'bridge_script.h'), 'utf8');
const script = header.slice(header.indexOf('R"JS(') + 5, header.indexOf(')JS"'));

class Element {}

// A page with a bridge over WebView2: what the page posts, and a way to post to it. What the page
// posts is copied as the engine copies it, out of the page's realm.
function webviewPage() {
  const posted = [];
  const withObjects = [];
  const webviewListeners = [];
  const documentListeners = new Map();
  const webview = {
    postMessage: (m) => posted.push(JSON.parse(JSON.stringify(m))),
    postMessageWithAdditionalObjects: (m, objects) => withObjects.push(JSON.parse(JSON.stringify({ message: m, objects }))),
    addEventListener: (type, cb) => { if (type === 'message') webviewListeners.push(cb); },
  };
  const document = {
    addEventListener: (type, cb) => {
      if (!documentListeners.has(type)) documentListeners.set(type, []);
      documentListeners.get(type).push(cb);
    },
  };
  const window = { chrome: { webview } };
  vm.runInNewContext(script, { window, document, Element, console, Promise, Map, Set, Object, JSON, String, Array, Math });
  return {
    window, posted, withObjects,
    send: (text) => webviewListeners.forEach((cb) => cb({ data: text })),
    fire(type, types, x = 0, y = 0) {
      const e = {
        prevented: false,
        dataTransfer: { types, files: types.includes('Files') ? ['file-object'] : [], dropEffect: 'none' },
        clientX: x, clientY: y,
        preventDefault() { this.prevented = true; },
      };
      (documentListeners.get(type) || []).forEach((cb) => cb(e));
      return e;
    },
  };
}

test('over WebView2 the bridge says it listens, and calls travel as {id, cmd, args}', async () => {
  const page = webviewPage();
  assert.deepEqual(page.posted, [{ kind: 'ready' }]);
  const answer = page.window.native.invoke('get_state');
  page.window.native.invoke('install', { mc: '1.21.11' });
  page.window.native.window.minimize();
  assert.deepEqual(page.posted.slice(1), [
    { id: 1, cmd: 'get_state', args: {} },
    { id: 2, cmd: 'install', args: { mc: '1.21.11' } },
    { id: 3, cmd: 'native://window/minimize', args: {} },
  ]);
  page.send(JSON.stringify([{ kind: 'reply', id: 1, ok: true, value: { busy: false } }]));
  assert.deepEqual(await answer, { busy: false });
});

test('over WebView2 every batch is run and then reported as delivered, a broken one too', async () => {
  const page = webviewPage();
  const seen = [];
  page.window.native.listen('game-log', (p) => seen.push(p));
  const failing = page.window.native.invoke('launch', { mc: '1.21.11' });
  page.posted.length = 0;
  page.send(JSON.stringify([
    { kind: 'event', event: 'game-log', payload: { line: 'a' } },
    { kind: 'reply', id: 1, ok: false, error: 'Schließ zuerst Minecraft.' },
    { kind: 'event', event: 'game-log', payload: { skipped: 3 } },
  ]));
  assert.deepEqual(seen, [{ line: 'a' }, { skipped: 3 }]);
  await assert.rejects(failing, (e) => e === 'Schließ zuerst Minecraft.');
  assert.deepEqual(page.posted, [{ kind: 'delivered' }]);
  page.send('not json');
  assert.deepEqual(page.posted, [{ kind: 'delivered' }, { kind: 'delivered' }]);
});

test('over WebView2 files dragged onto the page become drag-drop events and the drop hands over the files', () => {
  const page = webviewPage();
  const events = [];
  page.window.native.listen('native://drag-drop', (p) => events.push(`${p.type}@${p.position.x},${p.position.y}`));

  const enter = page.fire('dragenter', ['Files'], 10, 20);
  assert.equal(enter.prevented, true);
  page.fire('dragenter', ['Files'], 11, 21);      // into a child element
  page.fire('dragleave', ['Files'], 11, 21);      // out of it again: still over the page
  const over = page.fire('dragover', ['Files'], 12.4, 22.6);
  assert.equal(over.prevented, true);
  assert.equal(over.dataTransfer.dropEffect, 'copy');
  page.fire('dragleave', ['Files'], 0, 0);
  assert.deepEqual(events, ['enter@10,20', 'over@12,23', 'leave@0,0']);

  events.length = 0;
  page.fire('dragenter', ['Files'], 5, 5);
  const drop = page.fire('drop', ['Files'], 30, 40);
  assert.equal(drop.prevented, true);
  assert.deepEqual(page.withObjects, [{ message: { kind: 'drop', x: 30, y: 40 }, objects: ['file-object'] }]);
  // The paths come back from the native side as the drop event; the page sends none itself.
  assert.deepEqual(events, ['enter@5,5']);
});

test('over WebView2 drags inside the page stay the page\'s', () => {
  const page = webviewPage();
  const events = [];
  page.window.native.listen('native://drag-drop', (p) => events.push(p.type));
  for (const type of ['dragenter', 'dragover', 'drop', 'dragleave']) {
    assert.equal(page.fire(type, ['text/plain']).prevented, false, type);
  }
  assert.deepEqual(events, []);
  assert.deepEqual(page.withObjects, []);
});

test('over WebKitGTK the bridge posts to its message handler and takes batches through its receiver', async () => {
  const posted = [];
  const listened = [];
  const window = { webkit: { messageHandlers: { native: { postMessage: (m) => posted.push(JSON.parse(JSON.stringify(m))) } } } };
  const document = { addEventListener: (type) => listened.push(type) };
  vm.runInNewContext(script, { window, document, Element, console, Promise, Map, Set, Object, JSON, String, Array, Math });
  const answer = window.native.invoke('get_state', null);
  assert.deepEqual(posted, [{ id: 1, cmd: 'get_state', args: {} }]);
  window.__kavelnorNativeReceive(JSON.stringify({ kind: 'reply', id: 1, ok: true, value: 7 }));
  assert.equal(await answer, 7);
  // GTK turns outside drags into events itself; the page only has its title bar's drag region.
  assert.deepEqual(listened, ['mousedown']);
});

test('without either engine the page gets no bridge', () => {
  const window = {};
  vm.runInNewContext(script, { window, document: { addEventListener() {} }, Element, console, Object });
  assert.equal(window.native, undefined);
});
