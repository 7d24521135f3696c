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
import { mkdirSync } from 'node:fs';
import { part, ARTIFACTS } from './harness.mjs';
import { startDisplay, inRealWindow, run, XSIZE, TITLE } from './real_window.mjs';
import { scanLayout, stagePlayer, MAY_CUT, ONE_LINE, NARROWEST, ALIGN_LEFT, CAPE_COLUMN, PAGES, DIALOGS, CATALOG } from './layout.mjs';

const LANGS = ['de', 'en', 'es', 'pt', 'fr', 'it', 'pl', 'ru', 'uk', 'tr', 'zh', 'ja', 'ko'];
// The longest German words and a CJK font; every language is scanned in Chromium on every run.
const SHARE = ['de', 'ja'];
const SIZES = [{ width: 1240, height: 760 }, { width: 1000, height: 640 }];
// One start, scan included; WebKitGTK draws in software here, on a machine shared with other tests.
const RUN_MS = Number(process.env.KAV_UI_WINDOW_MS) || 240000;

// Runs in the page as the body of the test hook's function: waits for the start-up, scans every
// page and the version pop-up as they first show (no catalog reaches the program: a first start
// without a connection), then stages the data and scans every page, both pop-ups and the
// dialogs, like layout.test.mjs does.
async function realWindowScan(scanLayout, stagePlayer, dialogs, openers, opts) {
  // Replies of the commands a page sends have no counter here: a short quiet time instead.
  const settle = async () => {
    await sleep(250);
    await frames();
  };
  const closeAll = async () => {
    dialogs.slice().forEach((d) => d.close());
    document.querySelectorAll('.popover').forEach((p) => { p.hidden = true; });
    document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
    await until(() => !document.querySelector('#modals .backdrop'), 'the dialogs to close', 60000);
  };
  await startPage(60000);
  await until(() => innerWidth === opts.width && innerHeight === opts.height, `the window at ${opts.width} × ${opts.height}`, 60000);
  const found = [];
  const ready = performance.now();
  // The version button names the whole version in its title, where its label gives way.
  const title = (at) => {
    const v = document.getElementById('verName');
    if (v.title !== v.textContent) found.push(`${at}: the version button's title is "${v.title}" for "${v.textContent}"`);
  };
  const scan = (roots) => scanLayout({ roots, mayCut: opts.mayCut, oneLine: opts.oneLine, capeColumn: opts.capeColumn, narrowest: opts.narrowest, alignLeft: opts.alignLeft });
  if (I18N.lang !== opts.lang) found.push(`the page speaks ${I18N.lang}`);
  await closeAll();
  if (S.sel || !S.cat.offline) found.push('the program found a version list');
  for (const p of opts.pages) {
    await closeAll();
    show(p);
    await settle();
    for (const f of scan(['.titlebar', '.side', '#page-' + p])) found.push(`offline ${p}: ${f}`);
    if (p === 'home') title('offline home');
  }
  show('home');
  document.getElementById('verBtn').click();
  await settle();
  for (const f of scan(['#verPop'])) found.push(`offline version pop-up: ${f}`);
  await closeAll();
  stagePlayer({ catalog: opts.catalog });
  for (const p of opts.pages) {
    await closeAll();
    S.sel = p === 'mods' ? '26.1' : '1.21.11';
    show(p);
    await settle();
    for (const f of scan(['.titlebar', '.side', '#page-' + p])) found.push(`${p}: ${f}`);
    if (p === 'home') title('home');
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
  const opts = { lang, ...size, pages: PAGES, mayCut: MAY_CUT, oneLine: ONE_LINE, narrowest: NARROWEST, alignLeft: ALIGN_LEFT, capeColumn: CAPE_COLUMN, catalog: CATALOG };
  // The functions go in as source: the page's policy allows no eval.
  const openers = '{' + Object.entries(DIALOGS).map(([k, f]) => JSON.stringify(k) + ': ' + f).join(', ') + '}';
  return `return JSON.stringify(await (${realWindowScan})(${scanLayout}, ${stagePlayer}, dialogs, ${openers}, ${JSON.stringify(opts)}));\n`;
}

// Starts the program in a fresh home with `lang` stored, sizes its window and answers the scan's
// findings.
function scanWindow(display, lang, size) {
  return inRealWindow(display, {
    settings: { language: lang, xmas: 'off', effects: false, start_mode: 'official' },
    script: probeScript(lang, size),
    limitMs: RUN_MS,
    label: `${lang} ${size.width}×${size.height}`,
    whileRunning: async (env) => {
      if (size.width !== 1240 || size.height !== 760) {
        assert.equal(await run(XSIZE, [TITLE, String(size.width), String(size.height)], env), 0, 'the window could not be sized');
      }
    },
  });
}

let display;
before(async () => {
  display = await startDisplay();
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(() => {
  if (display) display.proc.kill('SIGTERM');
});

const langs = process.env.KAV_UI_FULL === '1' ? LANGS : SHARE;
for (const lang of part(langs)) {
  test(`every page fits in the real window in ${lang}`, async () => {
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
