// No text cut, no control outside the window or its box, nothing lying over anything else: every
// page, and the pop-ups and dialogs of fixed size, in all 13 languages at the default window size
// 1240 × 760 and at the minimum 1000 × 640. The catalog and news come from the fake vendor.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, quiet, part, assertCommands } from './harness.mjs';
import { scanLayout, closeOverlays, stagePlayer, MAY_CUT, ONE_LINE, ROOM, NARROWEST, CAPE_COLUMN, PAGES, DIALOGS } from './layout.mjs';

const LANGS = ['de', 'en', 'es', 'pt', 'fr', 'it', 'pl', 'ru', 'uk', 'tr', 'zh', 'ja', 'ko'];
const SIZES = [{ width: 1240, height: 760 }, { width: 1000, height: 640 }];
const FRAME = ['.titlebar', '.side'];
const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const table = (code) => JSON.parse(readFileSync(join(REPO, 'app', 'i18n', code + '.json'), 'utf8'));

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state']);

let fakes;
let host;
let browser;
let page;

before(async () => {
  fakes = await startFakes();
  // Effects off: no page animation moves a box while it is measured.
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, start_mode: 'official', player_name: 'Kavelnor_Spieler' }, args: fakes.hostArgs });
  browser = await startBrowser();
  page = await browser.page();
});
after(async () => {
  await browser.stop();
  await host.stop();
  fakes.stop();
});

const scan = (roots) => page.evaluate(scanLayout, { roots, mayCut: MAY_CUT, oneLine: ONE_LINE, capeColumn: CAPE_COLUMN, room: ROOM, narrowest: NARROWEST });

async function scanLanguage(lang) {
  const found = [];
  await page.goto(host.url + 'index.html', { waitUntil: 'domcontentloaded' });
  await page.evaluate((l) => window.native.invoke('set_language', { lang: l }), lang);
  await openLauncher(page, host);
  await settle(page);
  // Calm mode still lets every change run for a frame; boxes are measured where they end up.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  assert.equal(await page.evaluate(() => I18N.lang), lang);
  // The installation box of a version not yet installed speaks the language too.
  assert.equal(await page.locator('#instBox .irow:nth-child(2) .ilabel').textContent(), table(lang).Download || 'Download');
  await page.evaluate(stagePlayer, {});
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const at = `${lang} ${size.width}×${size.height}`;
    for (const p of PAGES) {
      await closeOverlays(page);
      // Mods & Packs shows the installed version's results; the other pages the first start's.
      await page.evaluate((name) => {
        S.sel = name === 'mods' ? '26.1' : '1.21.11';
        show(name);
      }, p);
      await quiet(page);
      for (const f of await scan([...FRAME, '#page-' + p])) found.push(`${at} ${p}: ${f}`);
      if (size.width === 1000 && ['de', 'ru', 'ja'].includes(lang)) await screenshot(page, `layout-${lang}-${p}`);
    }
    // The dialogs open over the last page: the start page's figure, drawn in software at every
    // frame, would only slow them down.
    await closeOverlays(page);
    for (const [label, open] of Object.entries(DIALOGS)) {
      await page.evaluate(open);
      await quiet(page);
      for (const f of await scan(['#modals .dialog'])) found.push(`${at} ${label} dialog: ${f}`);
      await closeOverlays(page);
    }
    await page.evaluate(() => show('home'));
    await page.click('#langBtn');
    await quiet(page);
    for (const f of await scan(['#langPop'])) found.push(`${at} language pop-up: ${f}`);
    await closeOverlays(page);
    await page.click('#verBtn');
    await quiet(page);
    for (const f of await scan(['#verPop'])) found.push(`${at} version pop-up: ${f}`);
    await closeOverlays(page);
  }
  return found;
}

for (const lang of part(LANGS)) {
  test(`every page fits in ${lang}`, async () => {
    assert.deepEqual(await scanLanguage(lang), []);
  });
}
