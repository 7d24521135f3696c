// The account button against the real get_state, logout and account store: what it shows in both
// start modes, signing out in the direct start, and the official start's explanation.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, until, sent, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'logout']);

async function open(settings, args = []) {
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, ...settings }, args });
  const browser = await startBrowser();
  const page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  // The profile is loaded after the start page is drawn.
  await page.waitForFunction(() => S.me !== null);
  const button = () => page.evaluate(() => ({
    name: document.getElementById('accName').textContent,
    sub: document.getElementById('accSub').textContent,
    face: !!document.querySelector('#accPic img'),
    icon: !!document.querySelector('#accPic svg'),
  }));
  return { host, browser, page, button, async stop() { await browser.stop(); await host.stop(); } };
}

test('direct start: the stored account is on the button, and "Abmelden" signs out', async () => {
  const s = await open({ start_mode: 'direct' }, ['--account', 'KavelTester']);
  try {
    const store = join(s.host.home, '.kavelnor', 'accounts.dat');
    assert.equal(existsSync(store), true);
    assert.deepEqual(await s.button(), { name: 'KavelTester', sub: 'Microsoft-Konto', face: true, icon: false });
    await s.page.click('#accountBtn');
    const dialog = s.page.locator('#modals .dialog');
    assert.equal(await dialog.locator('h2').textContent(), 'KavelTester');
    assert.equal(await dialog.locator('.dlg-text').textContent(),
      'Angemeldet mit deinem Microsoft-Konto. Das Anmelde-Token liegt verschlüsselt auf diesem PC.');
    // Counted in the page: a late reply of the start-up may still bring its own calls to the host.
    const before = (await sent(s.page)).length;
    await dialog.locator('[data-logout]').click();
    await s.page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
    assert.deepEqual(await s.button(), { name: 'Anmelden', sub: 'mit Microsoft', face: false, icon: true });
    const calls = (await sent(s.page)).slice(before).map((c) => c.cmd);
    assert.ok((await s.host.calls()).some((c) => c.cmd === 'logout'));
    assert.deepEqual(calls.slice(0, 2), ['logout', 'get_state']);
    assert.equal(existsSync(store), false, 'the account store is gone');
  } finally {
    await s.stop();
  }
});

test('official start without a player name: "Konto", the default skin without a plate, and the explanation', async () => {
  const s = await open({ start_mode: 'official' });
  try {
    assert.deepEqual(await s.button(), { name: 'Konto', sub: 'im Minecraft Launcher', face: false, icon: true });
    const hero = await s.page.evaluate(async () => ({
      plate: document.getElementById('heroPlate').innerHTML,
      skin: document.querySelector('#heroStage .s3d-face').style.backgroundImage.includes(await Skin3D.normalize(Skin3D.defaultSkin())),
    }));
    assert.deepEqual(hero, { plate: '', skin: true });
    await s.page.click('#accountBtn');
    const dialog = s.page.locator('#modals .dialog');
    assert.equal(await dialog.locator('h2').textContent(), 'Anmeldung über den Minecraft Launcher');
    // Without a player name there is no sentence about skin and cape.
    assert.equal(await dialog.locator('.dlg-text').textContent(),
      'Der Kavelnor Launcher fragt nie nach deinem Passwort. Du meldest dich im offiziellen Minecraft Launcher von Microsoft an, der startet dann das Spiel mit dem Kavelnor-Profil.');
    await dialog.locator('[data-rename]').click();
    await until(() => s.page.evaluate(() => S.page === 'settings' && document.activeElement === document.getElementById('setName')));
  } finally {
    await s.stop();
  }
});
