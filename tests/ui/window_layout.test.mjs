// The layout scan in the real window: the launcher itself, its page in WebKitGTK, on a private
// Xvfb display, with the same checks, pages, pop-ups and dialogs as the scan in Chromium. Each
// language and window size is one start of the program with that language stored; the scan runs
// in the page through the program's test hook (KAVELNOR_TEST_SCRIPT) and reports its findings.
//
// The program has no way to reach the fake services, so the page gets the fake vendor's catalog
// from the scan itself; nothing here leaves the machine (the vendor host is .invalid, no player
// name is set, the server list is empty, and the Modrinth results are staged).
//
// CI runs a share: every page, pop-up and dialog in the languages of SHARE. KAV_UI_FULL=1 runs
// all 13 languages:
//   KAV_UI_FULL=1 ctest -R ui_window_layout
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { part, ARTIFACTS } from './harness.mjs';
import { scanLayout, stagePlayer, MAY_CUT, ONE_LINE, CAPE_COLUMN, PAGES, DIALOGS, CATALOG } from './layout.mjs';

const LANGS = ['de', 'en', 'es', 'pt', 'fr', 'it', 'pl', 'ru', 'uk', 'tr', 'zh', 'ja', 'ko'];
// The longest German words and a CJK font; every language is scanned in Chromium on every run.
const SHARE = ['de', 'ja'];
const SIZES = [{ width: 1240, height: 760 }, { width: 1000, height: 640 }];
const LAUNCHER = process.env.KAV_UI_LAUNCHER;
const XSIZE = process.env.KAV_UI_XSIZE;
const TITLE = 'Kavelnor Launcher';
// One start, scan included; WebKitGTK draws in software here, on a machine shared with other tests.
const RUN_MS = Number(process.env.KAV_UI_WINDOW_MS) || 240000;

const skip = !LAUNCHER || !XSIZE ? 'KAV_UI_LAUNCHER or KAV_UI_XSIZE is not set' : false;

// Runs in the page as the body of the test hook's function: waits for the start-up, stages the
// data, then scans every page, both pop-ups and the dialogs, like layout.test.mjs does.
async function realWindowScan(scanLayout, stagePlayer, dialogs, openers, opts) {
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const until = async (check, what) => {
    const end = Date.now() + 60000;
    while (!check()) {
      if (Date.now() > end) throw new Error('waited in vain for ' + what);
      await sleep(50);
    }
  };
  // Replies of the commands a page sends have no counter here: a short quiet time instead.
  const settle = async () => {
    await sleep(250);
    await frames();
  };
  const closeAll = async () => {
    dialogs.slice().forEach((d) => d.close());
    document.querySelectorAll('.popover').forEach((p) => { p.hidden = true; });
    document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
    await until(() => !document.querySelector('#modals .backdrop'), 'the dialogs to close');
  };
  await until(() => document.documentElement.classList.contains('i18n'), 'the translations');
  await until(() => S.o !== null && document.getElementById('verName').textContent !== '…', 'the start page');
  await until(() => innerWidth === opts.width && innerHeight === opts.height, `the window at ${opts.width} × ${opts.height}`);
  const found = [];
  const ready = performance.now();
  const scan = (roots) => scanLayout({ roots, mayCut: opts.mayCut, oneLine: opts.oneLine, capeColumn: opts.capeColumn });
  if (I18N.lang !== opts.lang) found.push(`the page speaks ${I18N.lang}`);
  await closeAll();
  stagePlayer({ catalog: opts.catalog });
  for (const p of opts.pages) {
    await closeAll();
    S.sel = p === 'mods' ? '26.1' : '1.21.11';
    show(p);
    await settle();
    for (const f of scan(['.titlebar', '.side', '#page-' + p])) found.push(`${p}: ${f}`);
  }
  await closeAll();
  for (const [label, open] of Object.entries(openers)) {
    open();
    await settle();
    for (const f of scan(['#modals .dialog'])) found.push(`${label} dialog: ${f}`);
    await closeAll();
  }
  show('home');
  document.getElementById('langBtn').click();
  await settle();
  for (const f of scan(['#langPop'])) found.push(`language pop-up: ${f}`);
  await closeAll();
  document.getElementById('verBtn').click();
  await settle();
  for (const f of scan(['#verPop'])) found.push(`version pop-up: ${f}`);
  await closeAll();
  return { found, startMs: Math.round(ready), scanMs: Math.round(performance.now() - ready) };
}

function probeScript(lang, size) {
  const opts = { lang, ...size, pages: PAGES, mayCut: MAY_CUT, oneLine: ONE_LINE, capeColumn: CAPE_COLUMN, catalog: CATALOG };
  // The functions go in as source: the page's policy allows no eval.
  const openers = '{' + Object.entries(DIALOGS).map(([k, f]) => JSON.stringify(k) + ': ' + f).join(', ') + '}';
  return `return JSON.stringify(await (${realWindowScan})(${scanLayout}, ${stagePlayer}, dialogs, ${openers}, ${JSON.stringify(opts)}));\n`;
}

// A private X server; its number comes back through -displayfd.
function startDisplay() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
    let out = '';
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ name: ':' + out.trim(), proc: x });
    });
    x.on('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
}

const run = (cmd, args, env) => new Promise((resolve) => {
  const p = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'inherit'] });
  p.on('exit', (code) => resolve(code));
});

// Starts the program in a fresh home with `lang` stored, sizes its window and answers the scan's
// findings.
async function scanWindow(display, lang, size) {
  const home = mkdtempSync(join(tmpdir(), 'kav-window-home-'));
  const dir = join(home, '.kavelnor');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify({ language: lang, xmas: 'off', effects: false, start_mode: 'official' }));
  writeFileSync(join(dir, 'servers.json'), '[]');
  const probe = join(home, 'probe.js');
  writeFileSync(probe, probeScript(lang, size));
  const env = {
    ...process.env, DISPLAY: display, HOME: home, APPDATA: home, USERPROFILE: home,
    XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: home, KAVELNOR_TEST_SCRIPT: probe, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
  };
  const child = spawn(LAUNCHER, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const result = new Promise((resolve, reject) => {
      let out = '';
      const timer = setTimeout(() => reject(new Error(`${lang} ${size.width}×${size.height}: no report in ${RUN_MS} ms`)), RUN_MS);
      child.stdout.on('data', (d) => {
        out += d;
        for (const line of out.split('\n')) {
          if (line.startsWith('KAVELNOR_TEST_RESULT ')) {
            clearTimeout(timer);
            resolve(JSON.parse(JSON.parse(line.slice('KAVELNOR_TEST_RESULT '.length))));
          } else if (line.startsWith('KAVELNOR_TEST_ERROR ')) {
            clearTimeout(timer);
            reject(new Error(line));
          }
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error('the launcher ended with ' + code));
      });
    });
    result.catch(() => {});
    if (size.width !== 1240 || size.height !== 760) {
      assert.equal(await run(XSIZE, [TITLE, String(size.width), String(size.height)], env), 0, 'the window could not be sized');
    }
    return await result;
  } finally {
    const ended = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.on('exit', resolve);
    });
    child.kill('SIGTERM');
    await ended;
    rmSync(home, { recursive: true, force: true });
  }
}

let display;
before(async () => {
  if (skip) return;
  display = await startDisplay();
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(() => {
  if (display) display.proc.kill('SIGTERM');
});

const langs = process.env.KAV_UI_FULL === '1' ? LANGS : SHARE;
for (const lang of part(langs)) {
  test(`every page fits in the real window in ${lang}`, { skip }, async () => {
    const found = [];
    for (const size of SIZES) {
      const started = Date.now();
      const r = await scanWindow(display.name, lang, size);
      for (const f of r.found) found.push(`${lang} ${size.width}×${size.height} ${f}`);
      console.log(`# ${lang} ${size.width}×${size.height}: ${Date.now() - started} ms, the page ready after ${r.startMs} ms, scanned in ${r.scanMs} ms`);
    }
    assert.deepEqual(found, []);
  });
}
