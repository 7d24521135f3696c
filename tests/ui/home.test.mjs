// The start page and the versions page against the real catalog and install commands, with the
// fake vendor, Fabric meta and Modrinth services behind the host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, startFakes, openLauncher, settle, until, waitToast, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'get_catalog', 'install', 'list_instances', 'remove_instance']);

let fakes;
let host;
let browser;
let page;

before(async () => {
  fakes = await startFakes();
  host = await startHost({ settings: { language: 'de', xmas: 'off' }, args: fakes.hostArgs });
  browser = await startBrowser();
  page = await browser.page();
  await page.addInitScript(() => {
    // Every text the Play button shows, in order.
    window.__play = [];
    window.__playLook = () => {
      const small = document.getElementById('playSmall');
      if (!small) return;
      const entry = document.getElementById('playBig').textContent + ' | ' + small.textContent + ' | ' +
        document.getElementById('playFill').style.width;
      if (window.__play[window.__play.length - 1] !== entry) window.__play.push(entry);
    };
    new MutationObserver(() => window.__playLook()).observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await openLauncher(page, host);
  // Also after each progress event: on a busy machine several come in one batch, and the observer
  // would see only the last of them.
  await page.evaluate(() => window.native.listen('install-progress', () => window.__playLook()));
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
  fakes.stop();
});

const text = (sel) => page.locator(sel).first().textContent();

test('first start: 1.21.11 is chosen, the catalog shows in the popover, banner and news', async () => {
  assert.equal(await text('#verName'), 'Minecraft 1.21.11');
  assert.equal(await text('#pillStatus'), 'Nicht installiert');
  assert.equal(await text('#playSmall'), 'Installiert zuerst Minecraft 1.21.11');
  assert.equal(await page.isEnabled('#playBtn'), true);
  // The launcher offer 2.10.0 is newer than 2.2.0.
  assert.equal(await text('#banner b'), '2.10.0');
  // A news title that looks like markup stays text.
  assert.equal(await text('#homeNews .news-title'), '<img src=x onerror="window.__pwned=1">Sale & more');
  assert.equal(await page.evaluate(() => !!window.__pwned || !!document.querySelector('#homeNews img')), false);

  await page.click('#verBtn');
  const pop = await page.evaluate(() => [...document.querySelectorAll('#verPop .pop-cap, #verPop .pop-item b')].map((e) => e.textContent));
  assert.deepEqual(pop, ['Minecraft 1.21.x', '1.21.11', '1.21.1', 'Minecraft 26.x', '26.1']);
  await page.mouse.click(5, 700);
  assert.equal(await page.isHidden('#verPop'), true);
});

test('installing from the start page streams the progress into the Play button and ends ready', async () => {
  await page.evaluate(() => {
    window.__play = [];
  });
  await page.click('#repairBtn');
  await until(async () => (await text('#pillStatus')) === 'Aktuell');
  await waitToast(page, 'Minecraft 1.21.11 geprüft: alles in Ordnung');
  assert.equal(await page.locator('#toasts .toast.err').count(), 0);
  const seen = await page.evaluate(() => window.__play);
  // Stages as they came, each shown with its share of the button filled.
  assert.ok(seen.includes('PRÜFEN | Vorbereiten … | 0%'), seen.join('\n'));
  assert.ok(seen.includes('PRÜFEN | Kavelnor · 0\u00a0% | 0%'), seen.join('\n'));
  assert.ok(seen.includes('PRÜFEN | Fabric API · 50\u00a0% | 50%'), seen.join('\n'));
  assert.equal(seen.at(-1), 'SPIELEN | Startet Minecraft direkt | 0%');
  assert.equal(await page.isEnabled('#playBtn'), true);
  assert.equal(await text('#instHead'), 'Installation 1.21.11');
  const rows = await page.evaluate(() => [...document.querySelectorAll('#instBox .irow')].map((r) => r.textContent));
  assert.deepEqual(rows.slice(0, 4), ['Kavelnor2.0', 'Fabric Loader0.16.14', 'Fabric API0.120.0', 'Java21']);
  const record = JSON.parse(readFileSync(join(host.home, '.kavelnor', 'instances', '1.21.11', '.kavelnor-launcher.json'), 'utf8'));
  assert.equal(record.kavelnor, '2.0');
});

test('the versions page lists, installs with a live bar, and selects', async () => {
  await page.click('[data-page="versions"]');
  const groups = await page.evaluate(() => [...document.querySelectorAll('#versionList .vgroup')].map((g) => [
    g.querySelector('.vgroup-head').textContent,
    [...g.querySelectorAll('.vrow')].map((r) => r.dataset.mc + (r.classList.contains('sel') ? '*' : '')),
  ]));
  assert.deepEqual(groups, [['Minecraft 1.21.x', ['1.21.11*', '1.21.1']], ['Minecraft 26.x', ['26.1']]]);
  const row = (mc) => page.locator(`.vrow[data-mc="${mc}"]`);
  assert.match(await row('1.21.11').locator('.vdetails').textContent(), /^Kavelnor 2\.0Fabric API 0\.120\.0Loader 0\.16\.14Java 21$/);
  assert.match(await row('26.1').locator('.vdetails').textContent(), /^Nicht installiertKavelnor 2\.0 · \d+ KBJava 25$/);

  // What the row shows after each progress event (on a busy machine several come in one batch,
  // too quick to be looked at from here), and whether another version could start an install.
  await page.evaluate(() => {
    window.__rows = [];
    window.native.listen('install-progress', () => {
      const bar = document.querySelector('.vrow[data-mc="26.1"] .vbar');
      const stage = document.querySelector('.vrow[data-mc="26.1"] .vstage');
      const other = [...document.querySelectorAll('.vrow[data-mc="1.21.1"] button')].find((b) => b.textContent.includes('Installieren'));
      // The choice is locked here as on the start page's version button.
      const choose = [...document.querySelectorAll('.vrow button')].filter((b) => b.textContent === 'Auswählen');
      window.__rows.push([bar ? bar.value : null, stage ? stage.textContent : null, other ? other.disabled : null,
        choose.length > 0 && choose.every((b) => b.disabled), document.getElementById('verBtn').disabled]);
    });
  });
  await row('26.1').locator('button', { hasText: 'Installieren' }).click();
  await page.waitForSelector('.vrow[data-mc="26.1"] .vbar');
  await until(async () => !(await page.$('.vrow[data-mc="26.1"] .vbar')));
  // While it ran, the bar followed the events and the other versions could not start an install.
  const rows = await page.evaluate(() => window.__rows);
  assert.ok(rows.some(([value, stage]) => value === 0.5 && stage === 'Fabric API'), JSON.stringify(rows));
  const running = rows.filter(([value]) => value !== null);
  assert.ok(running.length > 0 && running.every(([, , locked, choiceLocked, verLocked]) =>
    locked === true && choiceLocked === true && verLocked === true), JSON.stringify(rows));
  assert.match(await row('26.1').locator('.vdetails').textContent(), /^Kavelnor 2\.0Fabric API 0\.120\.0Loader 0\.16\.14Java 25$/);

  await row('26.1').locator('button', { hasText: 'Auswählen' }).click();
  assert.equal(await row('26.1').getAttribute('class'), 'vrow sel');
  assert.equal(await row('26.1').locator('button', { hasText: 'Ausgewählt' }).isDisabled(), true);
  // Said once in the row: on its button.
  assert.equal((await row('26.1').textContent()).split('Ausgewählt').length - 1, 1);
  assert.equal(await row('1.21.11').getAttribute('class'), 'vrow');
  assert.equal(await row('1.21.11').locator('button', { hasText: 'Auswählen' }).isEnabled(), true);
  await until(() => JSON.parse(readFileSync(join(host.home, '.kavelnor', 'settings.json'), 'utf8')).selected === '26.1');
  assert.equal(await text('#verName'), 'Minecraft 26.1');
});

test('removing a version sends its folder away and keeps it selected', async () => {
  await page.click('[data-page="versions"]');
  const row = page.locator('.vrow[data-mc="26.1"]');
  await row.locator('button[title="Entfernen"]').click();
  await page.click('#modals .dialog button:has-text("In den Papierkorb")');
  await waitToast(page, 'Minecraft 26.1 in den Papierkorb verschoben');
  await until(async () => /^Nicht installiert/.test(await row.locator('.vdetails').textContent()));
  assert.equal(await row.getAttribute('class'), 'vrow sel');
  assert.equal(existsSync(join(host.home, '.kavelnor', 'instances', '26.1')), false);
  await page.click('[data-page="home"]');
  assert.equal(await text('#playSmall'), 'Installiert zuerst Minecraft 26.1');
});

test('without a catalog the start page offers no version and says why', async () => {
  const lone = await startHost({ settings: { language: 'de', xmas: 'off' } });
  const b = await startBrowser();
  try {
    const p = await b.page();
    await openLauncher(p, lone);
    await p.waitForSelector('#modals .dialog h2');
    assert.equal(await p.locator('#modals .dialog h2').textContent(), 'Keine Verbindung');
    assert.match(await p.locator('#modals .dlg-text').textContent(), /ließ sich nicht laden\. .+/);
    await settle(p);
    assert.equal(await p.locator('#verName').textContent(), 'Keine Version');
    assert.equal(await p.locator('#playSmall').textContent(), 'Keine Version verfügbar');
    assert.equal(await p.isDisabled('#playBtn'), true);
    // Nothing was ever downloaded: the banner does not speak of the last downloaded data, and the
    // versions tile shows the installed count only (no list, so no number on offer).
    assert.equal(await p.locator('#banner').textContent(), 'Offline: Keine Verbindung und noch keine Daten gespeichert.');
    assert.equal(await p.locator('#tiles .tile:last-child .tile-val').textContent(), '0');
    // The version button opens the empty state instead of an empty box.
    await p.click('#verBtn');
    assert.equal(await p.locator('#verPop .empty-title').textContent(), 'Keine Version installiert');
    assert.ok((await p.locator('#verPop').boundingBox()).height > 80);
  } finally {
    await b.stop();
    await lone.stop();
  }
});

test('the vendor host is filled into the page: dialog text, about button', async () => {
  const vendor = await host.vendor();
  const got = await page.evaluate(() => [VENDOR_HOST, document.querySelector('.about [data-url]').getAttribute('data-url')]);
  assert.deepEqual(got, [vendor, 'https://' + vendor + '/']);
});

test('switching the start mode changes the Play button and the installation note at once', async () => {
  // 26.1 is selected and, after the removal above, not installed.
  await page.click('[data-page="settings"]');
  await page.click('label.radio:has(input[value="official"])');
  await page.click('[data-page="home"]');
  assert.equal(await text('#playSmall'), 'Installiert zuerst Minecraft 26.1');
  assert.match(await text('#instBox .inote'), /richtet das Profil im Minecraft Launcher ein\.$/);
  await page.click('[data-page="settings"]');
  await page.click('label.radio:has(input[value="direct"])');
  await page.click('[data-page="home"]');
  assert.match(await text('#instBox .inote'), /richtet Minecraft ein\.$/);
  await until(() => JSON.parse(readFileSync(join(host.home, '.kavelnor', 'settings.json'), 'utf8')).start_mode === 'direct');
  // With 1.21.11, which is installed, official mode on a machine without the official launcher says so.
  await page.click('#verBtn');
  await page.click('#verPop [data-mc="1.21.11"]');
  await page.click('[data-page="settings"]');
  await page.click('label.radio:has(input[value="official"])');
  await page.click('[data-page="home"]');
  assert.equal(await text('#playSmall'), 'Minecraft Launcher fehlt');
});
