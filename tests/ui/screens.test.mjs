// Pictures of the start page in German and Japanese, in and out of the winter season, kept as test
// artifacts (KAV_UI_ARTIFACTS), with the seasonal look checked on each; the catalog and news come
// from the fake vendor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state']);

const cases = [
  { lang: 'de', when: new Date(2025, 11, 22, 18), xmas: true, greeting: 'Noch 2 Tage bis Weihnachten' },
  { lang: 'de', when: new Date(2025, 6, 15, 18), xmas: false },
  { lang: 'ja', when: new Date(2025, 11, 31, 18), xmas: true },
  { lang: 'ja', when: new Date(2025, 6, 15, 18), xmas: false },
];

for (const c of cases) {
  const name = `start-${c.lang}-${c.xmas ? 'winter' : 'summer'}`;
  test(name, async () => {
    const fakes = await startFakes();
    const host = await startHost({ settings: { language: c.lang }, args: fakes.hostArgs });
    const browser = await startBrowser();
    try {
      const page = await browser.page();
      await page.clock.install({ time: c.when });
      await openLauncher(page, host);
      await settle(page);
      await page.clock.fastForward(1500);
      const r = await page.evaluate(() => ({
        lang: document.documentElement.lang,
        xmas: document.documentElement.classList.contains('xmas'),
        pill: document.getElementById('pillXmas').hidden ? null : document.getElementById('pillXmas').textContent,
      }));
      assert.equal(r.lang, c.lang);
      assert.equal(r.xmas, c.xmas);
      if (c.greeting) assert.equal(r.pill, c.greeting);
      if (!c.xmas) assert.equal(r.pill, null);
      await screenshot(page, name);
    } finally {
      await browser.stop();
      await host.stop();
      fakes.stop();
    }
  });
}
