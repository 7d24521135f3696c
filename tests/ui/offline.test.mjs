// Without a catalog (offline on a first start, or a build without a vendor host) the installed
// versions are what the player has: they are listed, chosen, started and given content; with none
// installed the pages say so, and no version without a name is ever sent.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, sent, quiet } from './harness.mjs';

const browser = await startBrowser();
after(() => browser.stop());

// A host without fake services (so no catalog) with the versions `installed` on disk.
async function offlineHost(installed, settings = {}) {
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, ...settings } });
  for (const mc of installed) {
    const inst = join(host.home, '.kavelnor', 'instances', mc);
    mkdirSync(join(inst, 'mods'), { recursive: true });
    const rec = { mc, kavelnor: '2.0', kavelnor_file: `kavelnor-2.0+${mc}.jar`, fabric_loader: '0.16.14',
      fabric_api: `0.120.0+${mc}`, fabric_api_file: `fabric-api-0.120.0+${mc}.jar`, java: 21 };
    writeFileSync(join(inst, '.kavelnor-launcher.json'), JSON.stringify(rec, null, 2));
    writeFileSync(join(inst, 'mods', rec.kavelnor_file), 'client mod');
    writeFileSync(join(inst, 'mods', rec.fabric_api_file), 'fabric api');
  }
  return host;
}

async function open(host) {
  const page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  return page;
}

const text = (page, sel) => page.locator(sel).first().textContent();

test('installed versions without a catalog: listed, chosen, playable and given content', async () => {
  const host = await offlineHost(['1.21.1', '1.21.11', '26.1'], { selected: '1.21.11', start_mode: 'direct' });
  try {
    const page = await open(host);
    assert.equal(await text(page, '#verName'), 'Minecraft 1.21.11');
    assert.equal(await text(page, '#playSmall'), 'Startet Minecraft direkt');
    assert.equal(await page.isEnabled('#playBtn'), true);
    // What is known offline: three installed, no list to count them against.
    assert.equal(await text(page, '#tiles .tile:last-child .tile-val'), '3');

    await page.click('#verBtn');
    const pop = await page.evaluate(() => [...document.querySelectorAll('#verPop .pop-cap, #verPop .pop-item b')].map((e) => e.textContent));
    assert.deepEqual(pop, ['Minecraft 26.x', '26.1', 'Minecraft 1.21.x', '1.21.11', '1.21.1']);
    await page.keyboard.press('Escape');

    await page.click('[data-page="versions"]');
    const rows = await page.evaluate(() => [...document.querySelectorAll('#versionList .vrow')].map((r) =>
      r.dataset.mc + (r.classList.contains('sel') ? '*' : '') + ' ' + r.querySelector('.vdetails').textContent));
    assert.deepEqual(rows, [
      '26.1 Kavelnor 2.0Fabric API 0.120.0Loader 0.16.14Java 21',
      '1.21.11* Kavelnor 2.0Fabric API 0.120.0Loader 0.16.14Java 21',
      '1.21.1 Kavelnor 2.0Fabric API 0.120.0Loader 0.16.14Java 21',
    ]);

    await page.click('[data-page="mods"]');
    assert.equal(await text(page, '#page-mods .page-head p'), 'Für Minecraft 1.21.11. Alles von Modrinth, passend zur Version. Dateien kannst du auch einfach ins Fenster ziehen.');
    await page.click('#modsTab [data-tab="installed"]');
    await page.waitForSelector('#modsBody .c-row');
    await quiet(page);
    const calls = (await host.calls()).filter((c) => c.cmd.startsWith('content_') || c.cmd === 'install');
    assert.ok(calls.length > 0 && calls.every((c) => c.args.mc === '1.21.11'), JSON.stringify(calls));

    // Another installed version is chosen from the versions page, and Mods & Packs follows.
    await page.click('[data-page="versions"]');
    await page.locator('.vrow[data-mc="26.1"] button', { hasText: 'Auswählen' }).click();
    await page.click('[data-page="mods"]');
    assert.equal(await text(page, '#modsMc'), 'Minecraft 26.1');
  } finally {
    await host.stop();
  }
});

test('nothing installed and no catalog: the pages say so and no empty version is sent', async () => {
  const host = await offlineHost([]);
  try {
    const page = await open(host);
    assert.equal(await text(page, '#verName'), 'Keine Version');
    await page.click('[data-page="versions"]');
    assert.equal(await text(page, '#versionList .empty-title'), 'Keine Version installiert');
    // The page the player is on is where the versions will show; it does not send them here.
    assert.equal(await text(page, '#versionList .empty div:last-child'),
      'Ohne Versionsliste lässt sich gerade keine Version installieren. Sobald der Launcher wieder online ist, erscheinen die Versionen hier.');

    await page.click('[data-page="mods"]');
    assert.equal(await page.isHidden('#page-mods .page-head p'), true);
    assert.equal(await text(page, '#modsBody .empty-title'), 'Keine Version installiert');
    assert.equal(await page.locator('#modsBody button').count(), 0);
    // Every way to an install or a content list without a version sends nothing.
    await page.evaluate(() => {
      install(S.sel, false);
      document.getElementById('repairBtn').click();
    });
    await page.click('#modsTab [data-tab="installed"]');
    await quiet(page);
    const empty = (await sent(page)).filter((c) => c.cmd && c.args && 'mc' in c.args && !c.args.mc);
    assert.deepEqual(empty, []);
  } finally {
    await host.stop();
  }
});

test('the selected version is gone offline: Mods & Packs offers the installed ones', async () => {
  const host = await offlineHost(['1.21.1'], { selected: '1.21.11' });
  try {
    const page = await open(host);
    // The saved choice is not installed and no catalog offers it: the installed version is taken.
    assert.equal(await text(page, '#verName'), 'Minecraft 1.21.1');
    // Removed meanwhile (the selection stays on a removed version): Mods & Packs lets the player choose.
    await page.evaluate(() => {
      S.sel = '1.21.11';
      show('mods');
    });
    assert.equal(await text(page, '#modsBody .empty-title'), 'Minecraft 1.21.11 ist noch nicht installiert');
    assert.deepEqual(await page.locator('#modsBody button').allTextContents(), ['Minecraft 1.21.1']);
    await page.click('#modsBody button');
    assert.equal(await text(page, '#modsMc'), 'Minecraft 1.21.1');
    assert.equal(await text(page, '#verName'), 'Minecraft 1.21.1');
  } finally {
    await host.stop();
  }
});
