// A running test game (a small Java program whose command line names an instance folder) found
// by the real game watcher: its log streams into the open console, and its crash opens the crash
// dialog; a clean end opens none.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, startBrowser, openLauncher, settle, screenshot, until, assertCommands } from './harness.mjs';

const GAME = join(dirname(fileURLToPath(import.meta.url)), 'game', 'Game.java');
const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'kill_game']);

async function run(mode) {
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  const browser = await startBrowser();
  const instance = join(host.home, '.kavelnor', 'instances', '1.21.11');
  mkdirSync(instance, { recursive: true });
  const page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  await page.click('#consoleBtn');
  // What the page shows as the game starts, and where its calls stand then: what it sends after
  // that, it sends for the game.
  await page.evaluate(() => window.native.listen('game-start', () => {
    window.__atStart = { sent: window.__bridge.sent.length, mc: S.game && S.game.mc, play: document.getElementById('playBig').textContent };
  }));
  const go = join(host.home, 'go');
  const game = spawn('java', [GAME, instance, mode, go], { stdio: 'ignore' });
  const ended = new Promise((ok) => game.on('exit', ok));
  // Once the page shows the game as running, the game writes its log.
  const started = async () => {
    const at = await (await page.waitForFunction(() => window.__atStart)).jsonValue();
    writeFileSync(go, '');
    return at;
  };
  return { host, browser, page, game, ended, started, async stop() {
    game.kill();
    await browser.stop();
    await host.stop();
  } };
}

test('the log of a running game streams into the console; its crash opens the crash dialog', async () => {
  const s = await run('crash');
  try {
    const at = await s.started();
    assert.deepEqual([at.mc, at.play], ['1.21.11', 'LÄUFT']);
    await s.page.waitForFunction(() => document.querySelectorAll('#consoleBody > div').length >= 8);
    const rows = await s.page.locator('#consoleBody > div').evaluateAll((r) => r.map((x) => [x.className, x.textContent]));
    assert.deepEqual(rows[0], ['', '[12:00:00] [main/INFO]: Loading Minecraft <b>1.21.11</b> with Fabric']);
    assert.deepEqual(rows[1], ['warn', '[12:00:01] [Render thread/WARN]: Shader pack is old']);
    assert.equal(rows[7][0], '', 'a class name ending in Exception is no error line');
    await s.page.waitForSelector('#modals .dialog');
    const dialog = s.page.locator('#modals .dialog');
    assert.equal(await dialog.locator('h2').textContent(), 'Minecraft 1.21.11 ist abgestürzt');
    const last = (await dialog.locator('pre').textContent()).split('\n');
    assert.equal(last.at(-1), '[12:00:04] [Render thread/ERROR]: Game crashed <script>window.__pwned=1</script>');
    assert.equal(await s.page.evaluate(() => !!window.__pwned), false);
    assert.equal(await dialog.locator('[data-report]').count(), 1);
    const errLine = await s.page.locator('#consoleBody > div.err').last().textContent();
    assert.ok(errLine.includes('Game crashed'));
    await screenshot(s.page, 'crash-dialog');
    // The game no longer runs; the crash report opens through open_file.
    assert.equal(await s.page.evaluate(() => S.game), null);
    await dialog.locator('[data-report]').click();
    await until(async () => (await s.host.calls()).some((c) => c.cmd === 'open_file' && c.args.path.endsWith('crash-2026-06-01_12.00.04-client.txt')));
  } finally {
    await s.stop();
  }
});

test('a game that ends cleanly opens no dialog and the log stays', async () => {
  const s = await run('quit');
  try {
    const at = await s.started();
    assert.equal(at.mc, '1.21.11');
    await s.ended;
    await s.page.waitForFunction(() => S.game === null);
    // A crash dialog would have opened together with the end.
    assert.equal(await s.page.locator('#modals .dialog').count(), 0);
    const rows = await s.page.locator('#consoleBody > div').allTextContents();
    assert.equal(rows.at(-1), '[12:00:04] [Render thread/INFO]: Stopping!');
    // The end reloads screenshots, statistics and the profile.
    const after = await s.page.evaluate((from) => window.__bridge.sent.slice(from).map((c) => c.cmd), at.sent);
    for (const c of ['screenshots_list', 'stats_get', 'whoami']) assert.ok(after.includes(c), c + ' after the start: ' + after.join());
  } finally {
    await s.stop();
  }
});
