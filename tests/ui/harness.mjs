// Shared pieces of the browser tests: the UI test host in a private home, and Debian's Chromium
// driven by playwright-core, a fresh browser context for each start.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import { inflateSync } from 'node:zlib';
import { chromium } from 'playwright-core';

export const ARTIFACTS = process.env.KAV_UI_ARTIFACTS || join(tmpdir(), 'kavelnor-ui-artifacts');

// How long any awaited condition may take. The tests also run on two cores beside other work,
// where a step that takes a second on a quiet machine can take half a minute; a condition that is
// met ends its wait at once, so only a failing test waits this long. On a busy machine every limit
// stretches by KAV_TEST_TIME_SCALE, which scripts/test sets from the machine's load.
export const SCALE = Math.min(Math.max(Number(process.env.KAV_TEST_TIME_SCALE) || 1, 1), 100);
export const WAIT = (Number(process.env.KAV_UI_WAIT_MS) || 90000) * SCALE;

// This run's share of `list`: ctest runs a long file as several entries side by side, each with
// KAV_UI_PART set to "k/n" (k from 1), and entry k takes every n-th item from the k-th on;
// without it, a run takes them all.
function inPart(i) {
  const m = /^(\d+)\/(\d+)$/.exec(process.env.KAV_UI_PART || '');
  if (!m) return true;
  const [k, n] = [Number(m[1]), Number(m[2])];
  if (k < 1 || k > n) throw new Error('KAV_UI_PART ' + process.env.KAV_UI_PART + ' names no part');
  return i % n === k - 1;
}
export const part = (list) => list.filter((_, i) => inPart(i));

// node's test() for such a file: its tests are dealt out in turn, each to one part.
export function partTest(test) {
  let i = 0;
  return (...args) => {
    if (inPart(i++)) test(...args);
  };
}

// Starts the host with a fresh home; `settings` (an object) is written to the launcher's settings.json
// first, and `servers` to its server list (empty unless given: the built-in list names public
// servers, which the page would ping).
export async function startHost({ settings, servers = [], args = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kav-ui-home-'));
  mkdirSync(join(home, '.kavelnor'), { recursive: true });
  writeFileSync(join(home, '.kavelnor', 'servers.json'), JSON.stringify(servers, null, 2));
  if (settings) writeFileSync(join(home, '.kavelnor', 'settings.json'), JSON.stringify(settings, null, 2));
  const bin = process.env.KAV_UI_HOST;
  if (!bin) throw new Error('KAV_UI_HOST is not set');
  const proc = spawn(bin, ['--home', home, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  // The host's error output goes on to ours, and is kept: a sanitizer report in it fails the test.
  let errors = '';
  proc.stderr.on('data', (d) => {
    errors += d;
    process.stderr.write(d);
  });
  const ended = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const url = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const line = out.split('\n')[0];
      if (out.includes('\n')) resolve(line.trim());
    });
    proc.on('exit', (code) => reject(new Error('host ended with ' + code)));
  });
  const get = async (path) => (await fetch(url + path.replace(/^\//, ''))).json();
  return {
    url,
    home,
    calls: () => get('/__host/calls'),
    window: () => get('/__host/window'),
    commands: () => get('/__host/commands'),
    vendor: () => get('/__host/vendor'),
    setMinimized: (v) => fetch(url + '__host/minimized', { method: 'POST', body: String(v) }),
    // Sends an event to the page as the window would (such as "native://drag-drop").
    emit: (event, payload) => fetch(url + '__host/emit', { method: 'POST', body: JSON.stringify({ event, payload }) }),
    // Ends the host the clean way (SIGTERM: it stops serving and runs the leak check) and fails
    // when it reported anything or did not end well.
    async stop() {
      proc.kill('SIGTERM');
      const limit = new Promise((resolve) => setTimeout(() => resolve(null), 60000).unref());
      const end = await Promise.race([ended, limit]);
      if (!end) proc.kill('SIGKILL');
      rmSync(home, { recursive: true, force: true });
      const report = sanitizerReport(errors);
      if (report) throw new Error('the UI test host reported:\n' + report);
      if (!end) throw new Error('the UI test host did not end within 60 s of SIGTERM');
      if (end.code !== 0) throw new Error('the UI test host ended with ' + (end.signal || end.code));
    },
  };
}

// The first sanitizer report in a program's error output, from its first line on; none: ''.
export function sanitizerReport(text) {
  const m = /^.*(ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer)|runtime error: |SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer).*$/m.exec(text);
  return m ? text.slice(m.index, m.index + 8000) : '';
}

// One Chromium per test file: each startBrowser opens a context of its own in it (its own storage,
// cookies and cache, as a fresh profile would have), which spares a browser start per test. It
// closes once the file's own after hooks have closed every context.
let chromiumProcess = null;
let contexts = 0;
let ending = false;
function closeChromium() {
  if (!chromiumProcess) return;
  const p = chromiumProcess;
  chromiumProcess = null;
  p.then((b) => b.close()).catch(() => {});
}
after(() => {
  ending = true;
  if (contexts === 0) closeChromium();
  // A test that left a context open must not keep the file from ending.
  setTimeout(closeChromium, 60000).unref();
});

// Chromium's headless shell: the same engine without the browser's window layer; on the launcher's
// pages it takes about a seventh less CPU than the full browser run headless, and the browser
// tests are bound by CPU on small machines.
function launchChromium() {
  chromiumProcess ||= chromium.launch({
    executablePath: process.env.KAV_CHROMIUM || '/usr/bin/chromium-headless-shell',
    headless: true,
    // Playwright hides scrollbars in headless Chromium; the real window has them, 10 px wide, and
    // the pages are laid out beside them.
    ignoreDefaultArgs: ['--hide-scrollbars'],
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run',
    ],
  });
  return chromiumProcess;
}

// The 3D figures (the start page's and the cape page's) move at every frame while they show, which
// keeps the engine drawing in software, more than a core; a test that does not look at them gets
// their body hidden (in place, so the layout and the name plate stay) unless it asks for `figures`.
export const HIDE_FIGURES = '.s3d-part, .s3d-shadow { visibility: hidden !important; }';

// A fresh browser context; `locale` sets the browser's preferred language, `languages` the whole
// list, `figures` whether the 3D figures show.
export async function startBrowser({ locale = 'de-DE', languages, figures = false } = {}) {
  const langs = languages || [locale];
  const context = await (await launchChromium()).newContext({
    locale,
    viewport: { width: 1240, height: 760 },
    extraHTTPHeaders: { 'Accept-Language': langs.join(',') },
  });
  contexts++;
  context.setDefaultTimeout(WAIT);
  if (languages) {
    await context.addInitScript((list) => {
      Object.defineProperty(navigator, 'languages', { get: () => list });
      Object.defineProperty(navigator, 'language', { get: () => list[0] });
    }, languages);
  }
  if (!figures) {
    await context.addInitScript((css) => {
      document.addEventListener('DOMContentLoaded', () => {
        const style = document.createElement('style');
        style.textContent = css;
        document.head.append(style);
      });
    }, HIDE_FIGURES);
  }
  const errors = [];
  context.on('weberror', (e) => errors.push(String(e.error())));
  // A first page from the start, as a browser window has: later pages open beside it, which is
  // quicker than a window of their own each time.
  await context.newPage();
  let closed = false;
  return {
    context,
    errors,
    async page() {
      const p = context.pages()[0] || (await context.newPage());
      p.on('console', (m) => {
        if (m.type() === 'error') errors.push(m.text());
      });
      p.on('pageerror', (e) => errors.push(String(e)));
      return p;
    },
    async stop() {
      if (closed) return;
      closed = true;
      await context.close();
      contexts--;
      if (ending && contexts === 0) closeChromium();
    },
  };
}

// Opens the launcher page and waits until the translation runtime has shown it.
export async function openLauncher(page, host) {
  await page.goto(host.url + 'index.html', { waitUntil: 'domcontentloaded' });
  await page.waitForFunction(() => document.documentElement.classList.contains('i18n'));
}

// Waits until a notice (of the kind `kind`, such as 'err', if given) reads `text`. The page looks
// for it at every frame: a notice stays only a few seconds, which a look from here could miss.
export const waitToast = (page, text, kind = '') => page.waitForFunction(([text, kind]) =>
  [...document.querySelectorAll('#toasts .toast' + (kind ? '.' + kind : ''))].some((t) => t.textContent === text), [text, kind]);

// The commands a test file drives, against the host's command table: one that is missing fails
// the file, rather than turning its tests into skips that pass.
export function assertCommands(have, names) {
  const missing = names.filter((c) => !have.has(c));
  if (missing.length) throw new Error('not in the command table: ' + missing.join(', '));
}

// What the page has sent through window.native so far: commands as {cmd, args}, window operations
// as {op}, each recorded as the page makes the call; that something was not sent can be read at
// once, without waiting for the host to receive it.
export const sent = (page) => page.evaluate(() => window.__bridge.sent);

// Waits until no call of the page waits for its reply and the page has drawn what the replies
// brought (two animation frames; so not while the page's clock stands still).
export async function quiet(page) {
  await page.waitForFunction(() => window.__bridge.pending() === 0);
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// Stops the page's installed clock about where it stands (a moment ahead: the clock runs on while
// the test asks for it); timers fire again only as the test moves the clock on.
export async function pauseClock(page) {
  for (;;) {
    const now = await page.evaluate(() => Date.now());
    try {
      await page.clock.pauseAt(now + 1000);
      return;
    } catch (e) {
      // The clock passed that moment meanwhile; try again from where it is now.
      if (!/to the past/.test(e.message)) throw e;
    }
  }
}

export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true });
  await page.screenshot({ path: join(ARTIFACTS, name + '.png') });
}

// Waits until `check` (an async function) returns a truthy value.
export async function until(check, ms = WAIT) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (Date.now() > end) throw new Error('condition not met in ' + ms + ' ms');
    await new Promise((r) => setTimeout(r, 50));
  }
}

// Waits until the start-up has drawn the start page (or stopped with its error notice), then
// closes the dialogs it opened (such as "Keine Verbindung" while no catalog can be had).
export async function settle(page) {
  await page.waitForFunction(() => (S.o !== null && document.getElementById('verName').textContent !== '…') ||
    (S.o === null && document.querySelector('#toasts .toast.err')));
  await page.evaluate(() => dialogs.slice().forEach((d) => d.close()));
  await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
}

// Starts the fake vendor, Fabric meta and Modrinth services; `hostArgs` puts them behind a host.
export async function startFakes() {
  const bin = process.env.KAV_UI_FAKES;
  if (!bin) throw new Error('KAV_UI_FAKES is not set');
  const proc = spawn(bin, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const info = await new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
    });
    proc.on('exit', (code) => reject(new Error('fakes ended with ' + code)));
  });
  return {
    info,
    hostArgs: [...info.hosts.flatMap((h) => ['--map', h + '=127.0.0.1:' + info.port]), '--ca', info.ca, '--trust-key', info.key],
    // One command line for the fakes, such as "cape expire".
    send(line) {
      proc.stdin.write(line + '\n');
    },
    stop() {
      proc.stdin.end();
    },
  };
}

// RGB pixels {w, h, px} of a PNG (8 bits a channel, RGB or RGBA, not interlaced).
export function decodePng(png) {
  let at = 8;
  let w = 0;
  let h = 0;
  let channels = 0;
  const data = [];
  while (at < png.length) {
    const len = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    const body = png.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      [w, h] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      if (body[8] !== 8) throw new Error('not an 8-bit PNG');
      channels = { 2: 3, 6: 4 }[body[9]];
      if (!channels || body[12] !== 0) throw new Error('not an RGB or RGBA PNG, or interlaced');
    } else if (type === 'IDAT') data.push(body);
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = w * channels;
  const out = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let i = 0; i < stride; i++) {
      const a = i >= channels ? out[y * stride + i - channels] : 0;
      const b = y ? out[(y - 1) * stride + i] : 0;
      const c = y && i >= channels ? out[(y - 1) * stride + i - channels] : 0;
      let v = line[i];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      out[y * stride + i] = v & 255;
    }
  }
  const px = Buffer.alloc(w * h * 3);
  for (let i = 0; i < w * h; i++) out.copy(px, i * 3, i * channels, i * channels + 3);
  return { w, h, px };
}
