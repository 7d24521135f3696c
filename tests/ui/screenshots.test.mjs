// The Screenshots page against the real screenshot commands: pictures of all instances newest
// first, shown through the window's asset handler with its scope check, the viewer that wraps
// around, and deleting to the recycle bin until none is left.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, screenshot, until, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'screenshots_list', 'screenshot_delete']);

// A valid 2 × 2 PNG of one colour.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGM4YaMBRAwQCgAjXgSxbgN+HAAAAABJRU5ErkJggg==', 'base64');

// Screenshots are listed for installed versions only: the record and both of its jars.
function install(home, mc) {
  const root = join(home, '.kavelnor', 'instances', mc);
  const mods = join(root, 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(root, '.kavelnor-launcher.json'), JSON.stringify({
    mc, kavelnor: '2.0', kavelnor_file: `kavelnor-2.0+${mc}.jar`, fabric_loader: '0.16.10',
    fabric_api: `0.120.0+${mc}`, fabric_api_file: `fabric-api-0.120.0+${mc}.jar`, java: 21,
  }, null, 2));
  writeFileSync(join(mods, `kavelnor-2.0+${mc}.jar`), 'client mod');
  writeFileSync(join(mods, `fabric-api-0.120.0+${mc}.jar`), 'fabric api');
}

function shot(home, mc, name, minutesAgo) {
  install(home, mc);
  const dir = join(home, '.kavelnor', 'instances', mc, 'screenshots');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, name);
  writeFileSync(file, PNG);
  const t = new Date(Date.UTC(2026, 5, 1, 12, 0) - minutesAgo * 60000);
  utimesSync(file, t, t);
  return file;
}

test('screenshots of all versions, newest first, through the asset handler; the viewer wraps and deletes to the bin', async () => {
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  const browser = await startBrowser();
  try {
    const files = [shot(host.home, '1.21.11', 'b.png', 30), shot(host.home, '1.21.1', 'a.png', 10), shot(host.home, '1.21.11', 'c.PNG', 20)];
    // Not a screenshot: another kind of file.
    shot(host.home, '1.21.11', 'notes.txt', 5);
    const page = await browser.page();
    await openLauncher(page, host);
    await settle(page);
    await page.click('[data-page="screenshots"]');
    await page.waitForFunction(() => document.querySelectorAll('#shotGrid .shot').length === 3);
    // Every picture is loaded, decoded from the instance folders through the asset handler.
    await until(() => page.evaluate(() => [...document.querySelectorAll('#shotGrid .shot img')].every((i) => i.complete && i.naturalWidth === 2)));
    const caps = await page.locator('#shotGrid .shot-cap').allTextContents();
    assert.deepEqual(caps.map((c) => c.split(' · ')[0]), ['1.21.1', '1.21.11', '1.21.11']);
    await screenshot(page, 'page-screenshots');
    // A path outside the screenshots folders is not served.
    const outside = await page.evaluate(async () => {
      const img = new Image();
      img.src = window.native.assetUrl('/etc/hostname');
      return img.decode().then(() => 'loaded', () => 'refused');
    });
    assert.equal(outside, 'refused');

    await page.locator('#shotGrid .shot').nth(2).click();
    const cap = () => page.locator('.viewer-cap').textContent();
    assert.equal(await cap(), '1.21.11 · b.png · 3 / 3');
    await page.click('.viewer [data-next]');
    assert.equal(await cap(), '1.21.1 · a.png · 1 / 3');
    await page.keyboard.press('ArrowLeft');
    assert.equal(await cap(), '1.21.11 · b.png · 3 / 3');

    // Deleting the last one shows the one now last; the file is in the bin, not gone.
    await page.click('.viewer [data-del]');
    await until(async () => (await cap()) === '1.21.11 · c.PNG · 2 / 2');
    assert.equal(existsSync(files[0]), false);
    const trash = join(host.home, '.local', 'share', 'Trash', 'files');
    assert.deepEqual(readdirSync(trash), ['b.png']);
    await page.waitForFunction(() => document.querySelectorAll('#shotGrid .shot').length === 2);
    await page.click('.viewer [data-del]');
    await until(async () => (await cap()) === '1.21.1 · a.png · 1 / 1');
    await page.click('.viewer [data-del]');
    await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
    assert.equal(await page.locator('#shotGrid .empty-title').textContent(), 'Noch keine Screenshots');
    const deleted = (await host.calls()).filter((c) => c.cmd === 'screenshot_delete').map((c) => c.args.mc + '/' + c.args.name);
    assert.deepEqual(deleted, ['1.21.11/b.png', '1.21.11/c.PNG', '1.21.1/a.png']);
  } finally {
    await browser.stop();
    await host.stop();
  }
});
