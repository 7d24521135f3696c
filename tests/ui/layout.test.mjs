// No text cut, no control outside the window or its box, nothing lying over anything else: every
// page, and the pop-ups and dialogs of fixed size, in all 13 languages at the default window size
// 1240 × 760 and at the minimum 1000 × 640. The catalog and news come from the fake vendor; a
// first start without a connection is scanned apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, quiet, part, assertCommands, decodePng } from './harness.mjs';
import { scanLayout, closeOverlays, stagePlayer, MAY_CUT, ONE_LINE, NARROWEST, ALIGN_LEFT, CAPE_COLUMN, PAGES, DIALOGS } from './layout.mjs';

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
let offline;
let browser;
let page;

before(async () => {
  fakes = await startFakes();
  // Effects off: no page animation moves a box while it is measured.
  const settings = { language: 'de', xmas: 'off', effects: false, start_mode: 'official', player_name: 'Kavelnor_Spieler' };
  host = await startHost({ settings, args: fakes.hostArgs });
  // A first start without a connection: no catalog, no version, nothing installed.
  offline = await startHost({ settings });
  browser = await startBrowser();
  page = await browser.page();
});
after(async () => {
  await browser.stop();
  await host.stop();
  await offline.stop();
  fakes.stop();
});

const scan = (roots) => page.evaluate(scanLayout, { roots, mayCut: MAY_CUT, oneLine: ONE_LINE, capeColumn: CAPE_COLUMN, narrowest: NARROWEST, alignLeft: ALIGN_LEFT });

// Opens the launcher of `on` in `lang`, with nothing moving.
async function openIn(on, lang) {
  await page.goto(on.url + 'index.html', { waitUntil: 'domcontentloaded' });
  await page.evaluate((l) => window.native.invoke('set_language', { lang: l }), lang);
  await openLauncher(page, on);
  await settle(page);
  // Calm mode still lets every change run for a frame; boxes are measured where they end up.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  assert.equal(await page.evaluate(() => I18N.lang), lang);
}

// The version button names the whole version in its title, where its label gives way.
async function versionTitle(at) {
  const [title, text] = await page.evaluate(() => [$('verName').title, $('verName').textContent]);
  return title === text ? [] : [`${at}: the version button's title is "${title}" for "${text}"`];
}

async function scanPopups(at, found) {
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

async function scanLanguage(lang) {
  const found = [];
  await openIn(host, lang);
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
      if (p === 'home') found.push(...await versionTitle(at));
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
    await scanPopups(at, found);
  }
  return found;
}

// The first thing a new player without a connection sees: every page with no version to choose.
async function scanOffline(lang) {
  const found = [];
  await openIn(offline, lang);
  assert.equal(await page.evaluate(() => [S.sel, S.cat.offline].join()), ',true');
  for (const size of SIZES) {
    await page.setViewportSize(size);
    const at = `${lang} ${size.width}×${size.height} offline`;
    for (const p of PAGES) {
      await closeOverlays(page);
      await page.evaluate((name) => show(name), p);
      await quiet(page);
      for (const f of await scan([...FRAME, '#page-' + p])) found.push(`${at} ${p}: ${f}`);
      if (p === 'home') found.push(...await versionTitle(at));
    }
    await scanPopups(at, found);
  }
  return found;
}

for (const lang of part(LANGS)) {
  test(`every page fits in ${lang}`, async () => {
    assert.deepEqual(await scanLanguage(lang), []);
  });
  test(`every page fits in ${lang} on a first start without a connection`, async () => {
    assert.deepEqual(await scanOffline(lang), []);
  });
}

// The snow edge of the seasonal look repeats one picture along a box: where one copy ends and the
// next begins, the edge runs on at the same height and no outline marks the join. The picture is
// drawn as the style sheet lays it (its file, its repeat width and height), four times as large,
// on the dark page.
test('the snow edge meets itself where its picture repeats', async () => {
  await openIn(host, 'de');
  const ZOOM = 4;
  const strip = await page.evaluate((zoom) => {
    document.documentElement.classList.add('xmas');
    show('settings');
    const cs = getComputedStyle(document.querySelector('#page-settings .group'), '::before');
    const [w, h] = cs.backgroundSize.split(' ').map(parseFloat);
    const d = document.createElement('div');
    Object.assign(d.style, { position: 'fixed', left: '0', top: '0', zIndex: 9999, width: 3 * w * zoom + 'px', height: h * zoom + 'px',
      background: `#0a0a0b ${cs.backgroundImage} 0 0 / ${w * zoom}px ${h * zoom}px repeat-x` });
    document.body.append(d);
    return { tile: w * zoom, width: 3 * w * zoom, height: h * zoom, repeat: cs.backgroundRepeat };
  }, ZOOM);
  assert.match(strip.repeat, /^repeat-x/);
  await quiet(page);
  const img = decodePng(await page.screenshot({ clip: { x: 0, y: 0, width: strip.width, height: strip.height } }));
  const at = (x, y) => [...img.px.subarray((y * img.w + x) * 3, (y * img.w + x) * 3 + 3)];
  const snow = (x, y) => at(x, y).reduce((a, b) => a + b) / 3 > 128;
  // The lowest row of snow in a column.
  const edge = (x) => {
    let y = img.h - 1;
    while (y > 0 && !snow(x, y)) y--;
    return y;
  };
  const faults = [];
  for (const seam of [strip.tile, 2 * strip.tile]) {
    const [left, right] = [edge(seam - 2), edge(seam + 1)];
    if (Math.abs(left - right) > ZOOM) faults.push(`at ${seam}: the edge jumps from ${left} to ${right}`);
    // Above the edge the snow is shaded from top to bottom only: a column at the join that differs
    // from its neighbours is an outline.
    for (let y = 1; y < Math.min(left, right) - ZOOM; y++) {
      const d = Math.max(...at(seam, y).map((v, i) => Math.abs(v - at(seam - 3, y)[i])), ...at(seam - 1, y).map((v, i) => Math.abs(v - at(seam - 3, y)[i])));
      if (d > 24) {
        faults.push(`at ${seam}: a line down the join (row ${y}, ${d} apart)`);
        break;
      }
    }
  }
  assert.deepEqual(faults, []);
});
