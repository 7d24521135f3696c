// The cape page fits in all 13 languages at 1240 × 760 and 1000 × 640: each tab with its tools,
// the template options, the selection bar, the connection box and the editor and connect dialogs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, quiet, part, assertCommands } from './harness.mjs';
import { scanLayout, closeOverlays, MAY_CUT } from './layout.mjs';

const LANGS = ['de', 'en', 'es', 'pt', 'fr', 'it', 'pl', 'ru', 'uk', 'tr', 'zh', 'ja', 'ko'];
const SIZES = [{ width: 1240, height: 760 }, { width: 1000, height: 640 }];
const NEEDED = ['get_state', 'cape_library', 'cape_save', 'cape_market'];

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, NEEDED);

let fakes;
let host;
let browser;
let page;

before(async () => {
  fakes = await startFakes();
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, player_name: 'Kavelnor_Spieler' }, args: fakes.hostArgs });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  // One picture in the library, so that its tile, badge line and buttons are measured too.
  await page.evaluate(async () => {
    const px = new Uint32Array(160).fill(0xff3366cc);
    const texture = Cape.canvas(Cape.build({ w: 10, h: 16, px }, { x: 0, y: 0, w: 10, h: 16 }, 1)).toDataURL('image/png');
    await invoke('cape_save', { id: null, texture, thumb: texture, source: null });
  });
});
after(async () => {
  await browser.stop();
  await host.stop();
  fakes.stop();
});

const scan = (roots) => page.evaluate(scanLayout, { roots, mayCut: MAY_CUT });

// The states of the page that show other texts, each reached from the previous one.
const VIEWS = {
  'own pictures': async () => {
    await page.click('#csTab [data-tab="mine"]');
    await page.click('#csBody .cs-tile[data-key^="img:"]');
  },
  'templates': async () => {
    await page.click('#csTab [data-tab="tpl"]');
    await page.click('#csBody .cs-tile[data-style="Designer"]');
    await page.waitForSelector('#csOpts .cs-patterns');
  },
  'market': async () => {
    await page.click('#csTab [data-tab="market"]');
    await page.click('#csTools [data-sort="week"]');
    await page.click('#csBody .cs-tile[data-key^="mkt:"]');
  },
  'favourites': async () => {
    await page.click('#csTab [data-tab="fav"]');
  },
};

for (const lang of part(LANGS)) {
  test(`the cape page fits in ${lang}`, async () => {
    const found = [];
    await page.evaluate((l) => window.native.invoke('set_language', { lang: l }), lang);
    await openLauncher(page, host);
    await settle(page);
    await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
    await page.evaluate(() => show('capes'));
    await page.waitForFunction(() => CS.lib && S.market && CS.status);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      const at = `${lang} ${size.width}×${size.height}`;
      for (const [view, open] of Object.entries(VIEWS)) {
        await closeOverlays(page, { popovers: false });
        await open();
        await quiet(page);
        for (const f of await scan(['#page-capes'])) found.push(`${at} ${view}: ${f}`);
        if (size.width === 1000 && ['de', 'ru', 'ja'].includes(lang)) await screenshot(page, `studio-${lang}-${view.replace(/ /g, '-')}`);
      }
      await closeOverlays(page, { popovers: false });
      await page.evaluate(() => capeEditor(Cape.canvas({ w: 4, h: 3, px: new Uint32Array(12).fill(0xff22aa55) }).toDataURL('image/png'), 'x1'));
      await page.waitForSelector('.dialog.cs-editor #csCrop');
      await quiet(page);
      for (const f of await scan(['#modals .dialog'])) found.push(`${at} editor dialog: ${f}`);
      if (size.width === 1000 && ['de', 'ru', 'ja'].includes(lang)) await screenshot(page, `studio-${lang}-editor`);
      await closeOverlays(page, { popovers: false });
      await page.evaluate(() => connectDialog());
      await quiet(page);
      for (const f of await scan(['#modals .dialog'])) found.push(`${at} connect dialog: ${f}`);
      await closeOverlays(page, { popovers: false });
    }
    assert.deepEqual(found, []);
  });
}
