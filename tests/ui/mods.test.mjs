// The Mods & Packs page and the file drop against the real content commands, with a fake
// Modrinth behind the host: search with infinite scroll, replies of older searches dropped,
// install with a dependency, switch off, update and remove a mod, and files dropped on the window.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, until, sent, quiet, pauseClock, waitToast, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'list_instances', 'content_search', 'content_list', 'content_install', 'content_update',
  'content_toggle', 'content_remove', 'mods_import']);

const MC = '1.21.11';
let fakes;
let host;
let browser;
let page;
let mods;

before(async () => {
  fakes = await startFakes();
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, selected: MC }, args: fakes.hostArgs });
  // An installed instance with the launcher's own mod files.
  const inst = join(host.home, '.kavelnor', 'instances', MC);
  mods = join(inst, 'mods');
  mkdirSync(mods, { recursive: true });
  writeFileSync(join(inst, '.kavelnor-launcher.json'), JSON.stringify({
    mc: MC, kavelnor: '2.0', kavelnor_file: 'kavelnor-2.0+1.21.11.jar', fabric_loader: '0.16.14',
    fabric_api: '0.120.0+1.21.11', fabric_api_file: 'fabric-api-0.120.0+1.21.11.jar', java: 21,
  }, null, 2));
  writeFileSync(join(mods, 'kavelnor-2.0+1.21.11.jar'), 'client mod 2.0 for 1.21.11');
  writeFileSync(join(mods, 'fabric-api-0.120.0+1.21.11.jar'), 'fabric api 0.120.0 for 1.21.11');
  browser = await startBrowser();
  page = await browser.page();
  // The page's clock runs as usual; the typing test stops it to check the quiet time exactly.
  await page.clock.install();
  await openLauncher(page, host);
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
  fakes.stop();
});

const searches = async () => (await host.calls()).filter((c) => c.cmd === 'content_search').map((c) => c.args);
// Fresh searches only: a list scrolled to its end may fetch the next page on its own.
const fresh = async () => (await searches()).filter((a) => a.offset === 0);
const titles = () => page.locator('#modsBody .mod-title').allTextContents();

test('search pages in as the list scrolls: 24 of 30, then offset 24, then the footer', async () => {
  await page.click('[data-page="mods"]');
  await page.waitForFunction(() => document.querySelectorAll('#modsBody .mod-card').length === 24);
  assert.deepEqual((await searches()).at(-1), { mc: MC, kind: 'mod', query: '', sort: 'relevance', offset: 0 });
  // A title that looks like markup stays text; Fabric API is the launcher's own.
  assert.equal((await titles())[2], '<img src=x onerror="window.__pwned=1">Evil & Co');
  assert.equal(await page.evaluate(() => !!window.__pwned), false);
  assert.equal(await page.locator('#modsBody .mod-card').nth(1).locator('.tag').textContent(), 'Automatisch dabei');
  assert.ok(await page.locator('#modsBody .mod-more').isVisible());
  await page.locator('#modsBody .mod-more').scrollIntoViewIfNeeded();
  await page.waitForFunction(() => document.querySelectorAll('#modsBody .mod-card').length === 30);
  assert.deepEqual((await searches()).at(-1).offset, 24);
  assert.equal(await page.locator('#modsBody .mod-foot').textContent(), '30 Mods für Minecraft 1.21.11');
  assert.equal(await page.locator('#modsBody .mod-more').count(), 0);
  await screenshot(page, 'page-mods');
});

test('typing sends one search 320 ms after the last key; a slow reply of an older search is dropped', async () => {
  const before = (await fresh()).length;
  const searching = async () => (await sent(page)).filter((c) => c.cmd === 'content_search' && c.args.offset === 0);
  const sentBefore = (await searching()).length;
  // Keys 200 ms apart on the page's clock, which moves only as the test says: each key starts the
  // quiet time anew, and the search goes out 320 ms after the last one.
  await pauseClock(page);
  try {
    for (const key of 'sod') {
      await page.locator('#modsQuery').press(key);
      await page.clock.runFor(200);
    }
    await page.clock.runFor(119);
    assert.equal((await searching()).length, sentBefore, 'nothing while typing');
    await page.clock.runFor(1);
    assert.deepEqual((await searching()).slice(sentBefore).map((a) => a.args.query), ['sod']);
    await page.clock.runFor(1000);
    assert.equal((await searching()).length, sentBefore + 1, 'one search');
  } finally {
    await page.clock.resume();
  }
  await until(async () => (await fresh()).length === before + 1);
  assert.equal((await fresh()).at(-1).query, 'sod');

  // "slow" answers after 2.5 s; the shader search started meanwhile wins.
  await page.fill('#modsQuery', 'slow');
  await until(async () => (await fresh()).at(-1).query === 'slow');
  await page.click('#modsKind [data-kind="shader"]');
  await page.waitForFunction(() => document.querySelectorAll('#modsBody .mod-card').length === 2);
  assert.equal(await page.inputValue('#modsQuery'), '');
  assert.equal(await page.getAttribute('#modsQuery', 'placeholder'), 'Suchen, z. B. Complementary');
  // Once the slow reply is in too, the shaders are still shown.
  await quiet(page);
  assert.deepEqual(await titles(), ['Shader 0', 'Shader 1']);
  await page.click('#modsKind [data-kind="mod"]');
  await page.waitForFunction(() => document.querySelectorAll('#modsBody .mod-card').length === 24);
});

test('install a mod with its dependency, then switch it off, update it and remove it', async () => {
  const card = page.locator('#modsBody .mod-card').first();
  assert.equal(await card.locator('.mod-title').textContent(), 'Tiny Mod');
  await card.locator('.btn.primary').click();
  await waitToast(page, 'Tiny Mod installiert (dazu: Lib Mod)');
  assert.equal(await card.locator('.btn.done').textContent(), 'Installiert');
  assert.deepEqual(readdirSync(mods).filter((f) => f.endsWith('.jar')).sort(),
    ['fabric-api-0.120.0+1.21.11.jar', 'kavelnor-2.0+1.21.11.jar', 'lib-1.0.0.jar', 'tiny-1.0.0.jar']);
  await until(() => page.evaluate(() => document.getElementById('pillContent').textContent === '2 Mods & Packs'));
  assert.equal(await page.locator('#modsOwn').textContent(), ' 2');

  await page.click('#modsTab [data-tab="installed"]');
  const row = (title) => page.locator('#modsBody .c-row', { has: page.locator('b', { hasText: title }) });
  await until(() => row('Tiny Mod').count());
  assert.equal(await page.locator('#modsBody .c-head').first().textContent(), 'Verwaltet vom Launcher');
  assert.equal(await row('Lib Mod').locator('.tag').first().textContent(), 'Abhängigkeit');
  // Tiny Mod 2.0.0 is out: its tag, the update badge and the single-update button.
  await until(() => row('Tiny Mod').locator('.tag.update').count());
  assert.equal(await row('Tiny Mod').locator('.tag.update').getAttribute('title'), 'Auf 2.0.0 aktualisieren');
  assert.equal(await page.locator('#modsUpdateAll').textContent(), 'Aktualisieren');
  await until(() => page.evaluate(() => document.getElementById('badgeMods').textContent === '1'))
    .catch(async (e) => assert.fail(e.message + ': the badge reads ' + await page.locator('#badgeMods').textContent()));
  await screenshot(page, 'page-mods-installed');

  await row('Tiny Mod').locator('.switch').click();
  await until(() => existsSync(join(mods, 'tiny-1.0.0.jar.disabled')));
  await until(() => page.evaluate(() => !!document.querySelector('#modsBody .c-row.off')));

  await page.click('#modsUpdateAll');
  await waitToast(page, 'Aktualisiert');
  await until(() => existsSync(join(mods, 'tiny-2.0.0.jar')) || existsSync(join(mods, 'tiny-2.0.0.jar.disabled')))
    .catch(() => assert.fail('mods folder: ' + readdirSync(mods).join(', ')));
  assert.equal(existsSync(join(mods, 'tiny-1.0.0.jar.disabled')), false);
  await until(async () => (await row('Tiny Mod').locator('.tag.update').count()) === 0);

  await row('Lib Mod').locator('.icon-btn').click();
  await waitToast(page, 'In den Papierkorb verschoben');
  assert.equal(existsSync(join(mods, 'lib-1.0.0.jar')), false);
  assert.ok(readdirSync(join(host.home, '.local', 'share', 'Trash', 'files')).includes('lib-1.0.0.jar'));
  await until(async () => (await row('Lib Mod').count()) === 0);
  const cmds = (await host.calls()).map((c) => c.cmd);
  for (const c of ['content_install', 'content_toggle', 'content_update', 'content_remove']) assert.ok(cmds.includes(c), c);
});

test('files dropped on the window: the zone while dragging, then the import into the selected version', async () => {
  const dir = join(host.home, 'Downloads');
  mkdirSync(dir, { recursive: true });
  const jar = join(dir, 'dropped-mod.jar');
  writeFileSync(jar, 'a dropped mod');
  await page.click('[data-page="home"]');
  await host.emit('native://drag-drop', { type: 'enter', paths: [jar], position: { x: 500, y: 300 } });
  await page.waitForFunction(() => !document.getElementById('dropZone').hidden);
  assert.equal(await page.locator('#dropTitle').textContent(), 'Loslassen zum Hinzufügen');
  assert.equal(await page.locator('#dropSub').textContent(), '.jar wird zur Mod, .zip zum Resourcepack oder Shader');
  await host.emit('native://drag-drop', { type: 'drop', paths: [jar], position: { x: 500, y: 300 } });
  await page.waitForFunction(() => document.getElementById('dropZone').hidden);
  await waitToast(page, 'dropped-mod.jar hinzugefügt');
  assert.equal(existsSync(join(mods, 'dropped-mod.jar')), true);
  const call = (await host.calls()).filter((c) => c.cmd === 'mods_import').at(-1);
  assert.deepEqual(call.args, { mc: MC, paths: [jar] });

  // A version that is not installed gets nothing, only the hint.
  await page.evaluate(() => select('26.1'));
  const n = (await host.calls()).filter((c) => c.cmd === 'mods_import').length;
  await host.emit('native://drag-drop', { type: 'drop', paths: [jar], position: { x: 500, y: 300 } });
  await waitToast(page, 'Installier zuerst Minecraft 26.1.');
  assert.equal((await host.calls()).filter((c) => c.cmd === 'mods_import').length, n);
  await page.evaluate((mc) => select(mc), MC);
});

test('a dropped file whose name is no UTF-8 is imported by the key the drop carries', async () => {
  const dir = Buffer.from(join(host.home, 'Downloads'));
  mkdirSync(dir, { recursive: true });
  // "twin\xFE.jar" and "twin\xFD.jar" both read "twin\uFFFD.jar" as text.
  const name = Buffer.concat([Buffer.from('twin'), Buffer.from([0xfe]), Buffer.from('.jar')]);
  const twin = Buffer.concat([Buffer.from('twin'), Buffer.from([0xfd]), Buffer.from('.jar')]);
  const path = Buffer.concat([dir, Buffer.from('/'), name]);
  writeFileSync(path, 'the fe twin');
  writeFileSync(Buffer.concat([dir, Buffer.from('/'), twin]), 'the fd twin');
  await page.click('[data-page="home"]');
  await host.emit('native://drag-drop', {
    type: 'drop', paths: [path.toString('utf8')], keys: ['?' + path.toString('hex')], position: { x: 500, y: 300 },
  });
  await waitToast(page, 'twin\uFFFD.jar hinzugefügt');
  const call = (await host.calls()).filter((c) => c.cmd === 'mods_import').at(-1);
  assert.deepEqual(call.args, { mc: MC, paths: ['?' + path.toString('hex')] });
  const copied = readdirSync(Buffer.from(mods), { encoding: 'buffer' }).filter((n) => n.equals(name) || n.equals(twin));
  assert.deepEqual(copied, [name]);
});
