// The page from the keyboard: dialogs take focus, keep Tab inside, close on Escape and hand focus
// back, and never open twice; Escape also closes the version pop-over and the console; everything
// that reacts to the pointer is reached by Tab; pictures that carry meaning and form controls have
// names.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, startFakes, openLauncher, settle, quiet } from './harness.mjs';

let fakes;
let host;
let browser;
let page;

before(async () => {
  fakes = await startFakes();
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false, selected: '1.21.11' }, args: fakes.hostArgs });
  const inst = join(host.home, '.kavelnor', 'instances', '1.21.11');
  mkdirSync(join(inst, 'mods'), { recursive: true });
  mkdirSync(join(inst, 'screenshots'), { recursive: true });
  writeFileSync(join(inst, '.kavelnor-launcher.json'), JSON.stringify({
    mc: '1.21.11', kavelnor: '2.0', kavelnor_file: 'kavelnor-2.0+1.21.11.jar', fabric_loader: '0.16.14',
    fabric_api: '0.120.0+1.21.11', fabric_api_file: 'fabric-api-0.120.0+1.21.11.jar', java: 21,
  }, null, 2));
  writeFileSync(join(inst, 'mods', 'kavelnor-2.0+1.21.11.jar'), 'client mod');
  writeFileSync(join(inst, 'mods', 'fabric-api-0.120.0+1.21.11.jar'), 'fabric api');
  // A screenshot: a 1 × 1 PNG.
  writeFileSync(join(inst, 'screenshots', '2025-01-01_10.00.00.png'), Buffer.from(
    'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64'));
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
  fakes.stop();
});

// The focused element, described: its text or title, and whether it is inside the topmost dialog.
const focused = () => page.evaluate(() => {
  const a = document.activeElement;
  const top = dialogs[dialogs.length - 1];
  return { name: (a.getAttribute('aria-label') || a.title || a.textContent || a.placeholder || a.tagName).trim(),
    inDialog: !!(top && top.el.contains(a)), id: a.id };
});
const openDialogs = () => page.locator('#modals .backdrop:not(.out)').count();

test('the trash button opens one confirm box from the keyboard; Escape closes it and focus returns', async () => {
  await page.click('[data-page="versions"]');
  const trash = page.locator('.vrow[data-mc="1.21.11"] button[title="Entfernen"]');
  await trash.focus();
  await page.keyboard.press('Enter');
  await page.waitForSelector('#modals .dialog');
  assert.deepEqual(await focused(), { name: 'Abbrechen', inDialog: true, id: '' });
  // Enter again acts in the dialog (here: "Abbrechen"), and never stacks a second box.
  await page.evaluate(() => document.querySelector('.vrow[data-mc="1.21.11"] button[title="Entfernen"]').click());
  assert.equal(await openDialogs(), 1);
  await page.evaluate(() => removeVersion('1.21.11'));
  assert.equal(await openDialogs(), 1);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
  assert.equal(await page.evaluate(() => document.activeElement.title), 'Entfernen');
  assert.equal((await host.calls()).filter((c) => c.cmd === 'remove_instance').length, 0);
});

test('"Server hinzufügen": focus in the name field, Tab goes round inside, Escape hands focus back', async () => {
  await page.click('[data-page="servers"]');
  await page.focus('#srvAdd');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#modals .dialog [data-name]');
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-name]')), true);
  // Typing right away goes into the field; nothing takes the focus away a moment later.
  await page.keyboard.type('Mein Server');
  await page.waitForTimeout(200);
  assert.equal(await page.evaluate(() => document.activeElement.matches('[data-name]')), true);
  assert.equal(await page.inputValue('#modals [data-name]'), 'Mein Server');
  const seen = [];
  for (let i = 0; i < 8; i++) {
    await page.keyboard.press('Tab');
    seen.push(await focused());
  }
  assert.ok(seen.every((f) => f.inDialog), JSON.stringify(seen));
  assert.deepEqual(seen.slice(0, 5).map((f) => f.name), ['z. B. mc.hypixel.net', 'Abbrechen', 'Hinzufügen', 'Schließen', 'z. B. Hypixel']);
  // Backwards from the first control (the close button) to the last.
  await page.keyboard.press('Tab');
  assert.equal((await focused()).name, 'Schließen');
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focused()).name, 'Hinzufügen');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'srvAdd');
  assert.equal((await host.calls()).filter((c) => c.cmd === 'server_add').length, 0);
});

test('Escape closes the version pop-over and the console, focus back on their buttons', async () => {
  await page.click('[data-page="home"]');
  await page.focus('#verBtn');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#verPop'), true);
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#verPop'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'verBtn');

  await page.focus('#consoleBtn');
  await page.keyboard.press('Enter');
  assert.equal(await page.isVisible('#console'), true);
  await page.focus('#consoleFilter');
  await page.keyboard.press('Escape');
  assert.equal(await page.isHidden('#console'), true);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'consoleBtn');
});

// Every element the pointer can use (the pointer cursor marks them) on `page` is reached by Tab:
// it takes focus itself or holds or lies in something that does.
async function unreachable(pageName) {
  await page.evaluate((p) => show(p), pageName);
  await quiet(page);
  return page.evaluate((p) => {
    const focusable = (e) => e.tabIndex >= 0 && !e.disabled && !e.inert && e.checkVisibility({ checkVisibilityCSS: true });
    const out = [];
    for (const e of document.querySelectorAll('#page-' + p + ' *, .side *, .titlebar *')) {
      if (!e.checkVisibility({ checkVisibilityCSS: true }) || getComputedStyle(e).cursor !== 'pointer') continue;
      if (e.closest('button:disabled')) continue;
      const ok = focusable(e) || [...e.querySelectorAll('*')].some(focusable) ||
        (e.parentElement && e.parentElement.closest('a[href], button, input, select, textarea, label, [tabindex]'));
      if (!ok) out.push(e.tagName.toLowerCase() + (e.className && typeof e.className === 'string' ? '.' + e.className.split(' ').join('.') : ''));
    }
    return [...new Set(out)];
  }, pageName);
}

test('every control of every page is reached by Tab, the studio\'s "Bild wählen" tile too', async () => {
  const found = {};
  for (const p of ['home', 'mods', 'servers', 'capes', 'versions', 'screenshots', 'news', 'settings']) {
    const u = await unreachable(p);
    if (u.length) found[p] = u;
  }
  assert.deepEqual(found, {});
  // The tile's file field takes focus by Tab and is named by the tile.
  await page.evaluate(() => show('capes'));
  await page.waitForSelector('#csFile', { state: 'attached' });
  const name = await page.evaluate(() => {
    const f = document.getElementById('csFile');
    f.focus();
    return document.activeElement === f && f.closest('label').textContent;
  });
  assert.equal(name, 'Bild wählenoder hierher ziehen');
  // A cape tile is chosen with Enter.
  await page.evaluate(() => { CS.tab = 'tpl'; renderTabs(); renderTools(); renderBody(); });
  await page.focus('#csBody .cs-tile[data-style="Nordlicht"]');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => CS.sel && CS.sel.tpl && CS.sel.tpl.stil === 'Nordlicht');
});

test('pictures with meaning have alternative text, form controls have names', async () => {
  await page.evaluate(() => show('screenshots'));
  await page.waitForSelector('#shotGrid .shot img');
  assert.equal(await page.getAttribute('#shotGrid .shot img', 'alt'), '2025-01-01_10.00.00.png');
  await page.click('#shotGrid .shot');
  await page.waitForSelector('#modals .viewer-pic');
  assert.equal(await page.getAttribute('#modals .viewer-pic', 'alt'), '2025-01-01_10.00.00.png');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));

  await page.evaluate(() => show('mods'));
  await page.waitForSelector('#modsBody .mod-card');
  // Content icons: the fake's hits have none, so one with an icon is drawn here.
  const alt = await page.evaluate(() => modCard({ id: 'X', title: 'Iconic', author: 'A', icon: 'https://cdn.modrinth.com/data/X/icon.png' })
    .querySelector('img.mod-icon').alt);
  assert.equal(alt, 'Iconic');

  await page.evaluate(() => show('settings'));
  const names = await page.evaluate(() => ['modsSort', 'modsQuery', 'setRam', 'setWidth', 'setHeight', 'consoleFilter', 'csLookup']
    .map((id) => {
      const e = document.getElementById(id);
      const by = e.getAttribute('aria-labelledby');
      return id + ': ' + (e.getAttribute('aria-label') || (by && document.getElementById(by).textContent) || '');
    }));
  assert.deepEqual(names, ['modsSort: Sortierung', 'modsQuery: Suchen, z. B. Sodium', 'setRam: Arbeitsspeicher', 'setWidth: Breite',
    'setHeight: Höhe', 'consoleFilter: Filtern', 'csLookup: Spieler ansehen, z. B. Notch']);
});
