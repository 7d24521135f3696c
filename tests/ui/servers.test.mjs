// The Server page against the real server list and ping commands, with fake game servers on
// loopback: adding, the live status, the 60-second ping cache, a server that cannot be reached,
// the order the native side answers, and removing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, screenshot, until, sent, pauseClock, assertCommands } from './harness.mjs';
import { startStatusServer } from './mc_status.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'servers_list', 'server_add', 'server_remove', 'server_ping']);

const ICON = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4YaMBRAwQCgAjXgSxbgN+HAAAAABJRU5ErkJggg==';

test('add, ping with a 60 s cache, a server that cannot be reached, the answered order, remove', async () => {
  const alpha = await startStatusServer({
    version: { name: 'Paper 1.21.11 with a very long name that goes on and on', protocol: 774 },
    players: { max: 100, online: 42 },
    description: { text: '<b>Hello</b> ', color: 'gold', extra: [{ text: 'World', bold: true, color: '#ff00aa' }] },
    favicon: ICON,
  });
  const beta = await startStatusServer({ version: { name: '1.21.1', protocol: 767 }, players: { max: 20, online: 7 }, description: 'Beta MOTD' });
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  const browser = await startBrowser();
  try {
    const page = await browser.page();
    await page.clock.install();
    await openLauncher(page, host);
    await settle(page);
    const pings = async () => (await host.calls()).filter((c) => c.cmd === 'server_ping').map((c) => c.args.address);
    const sentBy = async (cmd) => (await sent(page)).filter((c) => c.cmd === cmd).length;
    // The dialog puts the cursor into the name field a moment after it opens; text typed before
    // that could be taken along into the name.
    const openAdd = async () => {
      await page.click('#srvAdd');
      await page.waitForFunction(() => document.activeElement && document.activeElement.hasAttribute('data-name'));
    };
    await page.click('[data-page="servers"]');
    assert.equal(await page.locator('#serverList .empty-title').textContent(), 'Noch keine Server');

    const add = async (name, address) => {
      await openAdd();
      await page.fill('#modals [data-name]', name);
      await page.fill('#modals [data-address]', address);
      await page.press('#modals [data-address]', 'Enter');
      await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
    };
    // An empty address sends nothing and keeps the dialog.
    await openAdd();
    await page.fill('#modals [data-name]', 'Nobody');
    await page.click('#modals [data-add]');
    assert.equal(await sentBy('server_add'), 0);
    assert.equal(await page.evaluate(() => document.activeElement.hasAttribute('data-address')), true);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));

    await add('Alpha', alpha.address);
    await add('Beta', beta.address);
    await add('Gamma', '127.0.0.1:1');
    const card = (i) => page.locator('#serverList .srv-card').nth(i);
    await until(() => page.evaluate(() => document.querySelectorAll('#serverList .srv-card .spinner').length === 0));
    // From here the page's clock moves only when the test says so: however long the checks below
    // take, the page's minute of cached pings has not passed until the test lets it pass.
    await pauseClock(page);

    // The order is the list as the native side answers it, kept in the launcher's server list.
    const answered = JSON.parse(readFileSync(join(host.home, '.kavelnor', 'servers.json'), 'utf8')).map((s) => s.name);
    assert.deepEqual(await page.locator('#serverList .srv-name').allTextContents(), answered);
    assert.deepEqual(answered.slice().sort(), ['Alpha', 'Beta', 'Gamma']);
    const a = card(answered.indexOf('Alpha'));
    // Named colours arrive as "#" and six digits (gold is #ffaa00); markup in a MOTD stays text.
    assert.equal(await a.locator('.motd').textContent(), '<b>Hello</b> World');
    assert.deepEqual(await a.locator('.motd span').evaluateAll((s) => s.map((x) => [x.style.color, x.style.fontWeight])),
      [['rgb(255, 170, 0)', ''], ['rgb(255, 0, 170)', '700']]);
    assert.equal(await a.locator('.srv-meta > span').first().textContent(), '42 / 100 online');
    assert.equal(await a.locator('.srv-ver').textContent(), 'Paper 1.21.11 with a very long n');
    assert.equal(await a.locator('img.srv-icon').getAttribute('src'), ICON);
    const ms = Number((await a.locator('.srv-meta').textContent()).match(/(\d+) ms/)[1]);
    const lit = ms < 80 ? 5 : ms < 150 ? 4 : ms < 250 ? 3 : ms < 400 ? 2 : 1;
    assert.equal(await a.locator('.lat i.ok, .lat i.warn, .lat i.err').count(), lit);
    // The player bar: 42 of the most (42) is the full width; Beta's 7 / 42.
    assert.equal(await a.locator('.srv-bar').evaluate((b) => b.style.width), '100%');
    const g = card(answered.indexOf('Gamma'));
    assert.equal(await g.locator('.srv-meta.err').count(), 1);
    assert.ok((await g.locator('.srv-meta').textContent()).length > 0);
    await screenshot(page, 'page-servers');

    // Each was pinged once, on adding; reopening the page within a minute pings nobody.
    assert.equal(alpha.requests, 1);
    const before = (await pings()).length;
    assert.equal(await sentBy('server_ping'), before);
    await page.click('[data-page="home"]');
    await page.click('[data-page="servers"]');
    assert.equal(await sentBy('server_ping'), before);
    assert.equal(alpha.requests, 1);
    // The quick-join row shows the failed one as offline.
    assert.ok((await page.locator('#quickJoin .qj-meta').allTextContents()).includes('offline'));

    // After a minute showing the page pings all three again; "Aktualisieren" always does.
    await page.clock.fastForward(61000);
    await page.click('[data-page="home"]');
    await page.click('[data-page="servers"]');
    await until(async () => (await pings()).length === before + 3);
    await until(async () => alpha.requests === 2);
    await page.click('#srvRefresh');
    await until(async () => (await pings()).length === before + 6);
    await until(async () => alpha.requests === 3);
    await page.clock.resume();

    // Remove Beta after asking.
    await card(answered.indexOf('Beta')).locator('.srv-small button').nth(1).click();
    assert.equal(await page.locator('#modals h2').textContent(), 'Beta entfernen?');
    await page.click('#modals [data-yes]');
    await page.waitForFunction(() => document.querySelectorAll('#serverList .srv-card').length === 2);
    const left = JSON.parse(readFileSync(join(host.home, '.kavelnor', 'servers.json'), 'utf8')).map((s) => s.name);
    assert.deepEqual(left, answered.filter((n) => n !== 'Beta'));
    assert.deepEqual(await page.locator('#serverList .srv-name').allTextContents(), left);
  } finally {
    await browser.stop();
    await host.stop();
    await alpha.stop();
    await beta.stop();
  }
});
