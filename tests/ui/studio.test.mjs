// The cape page in Chromium against the fake cape service: designing a cape from a picture,
// the library, wearing and taking off, the market with submissions, favourites and the recent
// list, and dropped files. The player is known to the service through its session file.
import { test as nodeTest } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync, existsSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, startFakes, openLauncher, settle, screenshot, until, quiet, sent, pauseClock, waitToast, partTest, assertCommands } from './harness.mjs';

// ctest runs this file in two parts side by side (KAV_UI_PART).
const test = partTest(nodeTest);

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
// The commands the tests drive.
const LIBRARY = ['cape_library', 'cape_read_image', 'cape_texture', 'cape_source', 'cape_save', 'cape_set_thumb',
  'cape_delete', 'cape_favorite', 'cape_market'];
const SERVICE = ['cape_status', 'cape_wear_image', 'cape_wear_market', 'cape_wear_template', 'cape_template_preview',
  'cape_take_off', 'cape_submit', 'cape_withdraw'];
assertCommands(have, [...LIBRARY, ...SERVICE]);

// A fresh launcher with the fake services, the player's cape session and the cape page open;
// `clock` installs the page's clock (running as usual until a test stops it).
async function openStudio({ session = true, before, clock = false } = {}) {
  const fakes = await startFakes();
  const host = await startHost({ settings: { language: 'de', xmas: 'off' }, args: fakes.hostArgs });
  if (session) {
    mkdirSync(join(host.home, '.kavelnor'), { recursive: true });
    writeFileSync(join(host.home, '.kavelnor', 'cape-session.json'), fakes.info.cape_session);
  }
  const browser = await startBrowser();
  const page = await browser.page();
  if (clock) await page.clock.install();
  await openLauncher(page, host);
  await settle(page);
  if (before) await before(page, host);
  await page.evaluate(() => show('capes'));
  await page.waitForFunction(() => CS.lib && S.market && CS.status);
  return {
    fakes, host, browser, page,
    calls: async (cmd) => (await host.calls()).filter((c) => c.cmd === cmd),
    async stop() {
      await browser.stop();
      await host.stop();
      fakes.stop();
    },
  };
}

// Writes a PNG picture of w x h into the user's folder: its left half red, its right half blue.
async function writePicture(page, dir, name, w = 800, h = 400) {
  const data = await page.evaluate(({ w, h }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    g.fillStyle = '#e02020';
    g.fillRect(0, 0, w / 2, h);
    g.fillStyle = '#2040e0';
    g.fillRect(w / 2, 0, w / 2, h);
    return c.toDataURL('image/png').split(',')[1];
  }, { w, h });
  mkdirSync(dir, { recursive: true });
  const path = join(dir, name);
  writeFileSync(path, Buffer.from(data, 'base64'));
  return path;
}

const tileKeys = (page, sel = '#csBody .cs-grid') => page.$$eval(sel + ' .cs-tile[data-key]', (ts) => ts.map((t) => t.dataset.key));

// Picks a picture with the file input and saves it from the editor as it opens.
async function designCape(page, path, button = '#csSave') {
  await page.setInputFiles('#csFile', path);
  await page.waitForSelector('.dialog.cs-editor #csCrop');
  const before = await page.evaluate(() => CS.lib.images.length);
  await page.click(button);
  await page.waitForFunction((n) => !document.querySelector('.dialog.cs-editor') && CS.lib.images.length === n + 1 &&
    CS.sel && CS.sel.kind === 'img', before);
  return page.evaluate(() => CS.sel.id);
}

// The colour of a texture's pixel, as [r, g, b, a].
const texturePixel = (page, url, x, y) => page.evaluate(async ({ url, x, y }) => {
  const b = Cape.source(Cape.scaled(await Cape.load(url), 4096));
  const p = b.px[y * b.w + x];
  return [(p >>> 16) & 255, (p >>> 8) & 255, p & 255, p >>> 24];
}, { url, x, y });

// Pictures are prepared without a connection to the cape service.
test('a dropped picture opens the editor; cropped, turned and saved it joins the library', async () => {
  const s = await openStudio({ session: false });
  try {
    const { page, host } = s;
    const pics = join(host.home, 'Bilder');
    const path = await writePicture(page, pics, 'Sonne.PNG');
    writeFileSync(join(pics, 'notiz.txt'), 'kein Bild');
    await host.emit('native://drag-drop', { type: 'drop', paths: [join(pics, 'notiz.txt'), path] });
    await page.waitForSelector('.dialog.cs-editor #csCrop');
    assert.deepEqual((await s.calls('cape_read_image')).map((c) => c.args.path), [path]);
    assert.equal(await page.textContent('.dialog.cs-editor h2'), 'Neuer Umhang');
    await quiet(page);
    await screenshot(page, 'studio-editor');

    // Turned, the red half lies on top; zoomed to 2 and dragged up, the window holds only red.
    await page.click('#csRotate');
    await page.$eval('#csZoom', (z) => {
      z.value = '2';
      z.dispatchEvent(new Event('input'));
    });
    const box = await page.locator('#csCrop').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y - 400, { steps: 4 });
    await page.mouse.up();
    await page.click('#csSave');
    await page.waitForFunction(() => !document.querySelector('.dialog.cs-editor') && CS.sel && CS.sel.kind === 'img');

    const saved = (await s.calls('cape_save')).at(-1).args;
    assert.equal(saved.id, null);
    const id = await page.evaluate(() => CS.sel.id);
    assert.match(id, /^[a-z0-9]{1,16}$/);
    assert.equal(await page.evaluate(() => CS.tab), 'mine');
    assert.deepEqual(await tileKeys(page), ['img:' + id]);
    await waitToast(page, 'Gespeichert. Anziehen kannst du ihn, sobald Kavelnor verbunden ist.');

    // The texture is 1024 x 512; the front, top to bottom, is red; the back is darkened red.
    const dims = await page.evaluate(async (url) => {
      const p = await Cape.load(url);
      return [p.naturalWidth, p.naturalHeight];
    }, saved.texture);
    assert.deepEqual(dims, [1024, 512]);
    for (const [x, y] of [[96, 20], [96, 140], [20 + 140, 268]]) {
      const [r, g, b, a] = await texturePixel(page, saved.texture, x, y);
      assert.ok(r > 180 && g < 60 && b < 60 && a === 255, `front ${x},${y}: ${[r, g, b, a]}`);
    }
    const [br, , , ba] = await texturePixel(page, saved.texture, 12 * 16 + 80, 100);
    assert.ok(br > 90 && br < 150 && ba === 255, 'back is the front darkened: ' + br);

    // The library keeps the texture, the thumbnail and the turned source picture.
    const capes = join(host.home, '.kavelnor', 'capes');
    for (const f of [id + '.png', id + '.thumb.png', id + '.src.png']) assert.ok(existsSync(join(capes, f)), f);
    const src = readFileSync(join(capes, id + '.src.png'));
    assert.deepEqual([src.readUInt32BE(16), src.readUInt32BE(20)], [400, 800]);
    assert.ok(await page.evaluate(() => !!CS.lib.images[0].thumb));
    await screenshot(page, 'studio-library');

    // Editing opens the saved source again, under the image's own id.
    await page.click('#csSel .cs-edit');
    await page.waitForSelector('.dialog.cs-editor #csCrop');
    assert.equal(await page.textContent('.dialog.cs-editor h2'), 'Umhang bearbeiten');
    await page.click('#csSave');
    await page.waitForFunction(() => !document.querySelector('.dialog.cs-editor'));
    await until(async () => (await s.calls('cape_save')).length === 2);
    assert.equal((await s.calls('cape_save'))[1].args.id, id);
    assert.equal(await page.evaluate(() => CS.lib.images.length), 1);
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

function browserErrors(s) {
  // The page fetches nothing outside; missing optional pictures (404) are not page errors.
  return s.browser.errors.filter((e) => !e.includes('404'));
}

// A name that is no UTF-8 reads with U+FFFD as text: the picture is read by the key the drop carries.
test('a dropped picture whose name is no UTF-8 is read by its key', async () => {
  const s = await openStudio({ session: false });
  try {
    const { page, host } = s;
    const pics = join(host.home, 'Bilder');
    const written = await writePicture(page, pics, 'Sonne.png');
    const path = Buffer.concat([Buffer.from(pics), Buffer.from('/Sonne'), Buffer.from([0xfe]), Buffer.from('.png')]);
    renameSync(written, path);
    const key = '?' + path.toString('hex');
    await host.emit('native://drag-drop', { type: 'drop', paths: [path.toString('utf8')], keys: [key] });
    await page.waitForSelector('.dialog.cs-editor #csCrop');
    assert.deepEqual((await s.calls('cape_read_image')).map((c) => c.args.path), [key]);
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

test('a saved picture is worn with one click, marked as worn and taken off again', async () => {
  const s = await openStudio();
  try {
    const { page, host } = s;
    const path = await writePicture(page, join(host.home, 'Bilder'), 'logo.png', 300, 300);
    const id = await designCape(page, path, '#csSaveWear');
    await waitToast(page, 'Angezogen. Dein Bild wartet auf Freigabe, danach sehen es alle.');
    assert.deepEqual((await s.calls('cape_wear_image')).map((c) => c.args), [{ id }]);
    await page.waitForFunction(() => CS.status.state === 'pending');
    await page.waitForFunction((id) => {
      const tile = document.querySelector('#csBody .cs-tile[data-key="img:' + id + '"]');
      return tile && tile.querySelector('.cs-badge.ok') && tile.querySelector('.cs-badge.ok').textContent === 'Trägst du';
    }, id);
    assert.equal(await page.textContent('#csNow b'), 'Dein Umhang');
    assert.equal(await page.textContent('#csNow .cs-sub'), 'Wartet auf Freigabe. Danach sehen ihn alle.');
    assert.equal(await page.textContent('#csSel .cs-sub'), 'Wartet auf Freigabe durch das Team');
    assert.equal(await page.$eval('#csSel .cs-wear', (b) => b.disabled), true);
    const worn = await page.evaluate(() => JSON.parse(localStorage.getItem('cs-worn')));
    assert.equal(worn.key, 'img:' + id);
    assert.match(worn.hash, /^[0-9a-f]{12}$/);
    await screenshot(page, 'studio-worn');

    await page.click('#csNow .cs-takeoff');
    await page.click('#modals [data-yes]');
    await waitToast(page, 'Umhang abgelegt');
    assert.equal((await s.calls('cape_take_off')).length, 1);
    await page.waitForFunction(() => CS.status.state === 'none');
    assert.equal(await page.textContent('#csNow b'), 'Noch kein Umhang');
    assert.equal(await page.evaluate(() => localStorage.getItem('cs-worn')), null);
    assert.equal(await page.$$eval('#csBody .cs-badge.ok', (b) => b.length), 0);
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

test('the market filters by title or owner and orders by popularity, this week or age', async () => {
  const s = await openStudio();
  try {
    const { page } = s;
    await page.click('#csTab [data-tab="market"]');
    assert.deepEqual(await tileKeys(page), ['mkt:a1b2c3d4e5', 'mkt:b2c3d4e5f6', 'mkt:c3d4e5f6a7']);
    await page.click('#csTools [data-sort="week"]');
    assert.deepEqual(await tileKeys(page), ['mkt:b2c3d4e5f6', 'mkt:a1b2c3d4e5', 'mkt:c3d4e5f6a7']);
    assert.equal(await page.textContent('#csBody .cs-tile .cs-sub'), 'von Tide · 40 diese Woche');
    await page.fill('#csQuery', '  LUMI ');
    await page.waitForFunction(() => document.querySelectorAll('#csBody .cs-tile').length === 1);
    assert.deepEqual(await tileKeys(page), ['mkt:a1b2c3d4e5']);
    await page.fill('#csQuery', 'gibt es nicht');
    await page.waitForSelector('#csBody .empty');
    assert.equal(await page.textContent('#csBody .empty-title'), 'Nichts gefunden');
    await page.fill('#csQuery', '');
    await page.waitForFunction(() => document.querySelectorAll('#csBody .cs-tile').length === 3);
    await page.click('#csTools [data-sort="new"]');
    assert.deepEqual(await tileKeys(page), ['mkt:b2c3d4e5f6', 'mkt:a1b2c3d4e5', 'mkt:c3d4e5f6a7']);
    await page.click('#csTools [data-sort="top"]');
    assert.deepEqual(await tileKeys(page), ['mkt:a1b2c3d4e5', 'mkt:b2c3d4e5f6', 'mkt:c3d4e5f6a7']);
    await page.click('#csBody .cs-tile[data-key="mkt:c3d4e5f6a7"]');
    assert.equal(await page.textContent('#csSel .cs-sub'), 'von unbekannt · 75 tragen ihn');
    await screenshot(page, 'studio-market');
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

test('a market cape is worn; an own picture is submitted and withdrawn', async () => {
  const s = await openStudio();
  try {
    const { page, host } = s;
    await page.click('#csTab [data-tab="market"]');
    await page.click('#csBody .cs-tile[data-key="mkt:a1b2c3d4e5"]');
    assert.equal(await page.textContent('#csSel .cs-sub'), 'von Lumi · 1520 tragen ihn');
    const markets = (await s.calls('cape_market')).length;
    await page.click('#csSel .cs-wear');
    await waitToast(page, 'Angezogen. Alle Kavelnor-Spieler sehen ihn jetzt.');
    assert.deepEqual((await s.calls('cape_wear_market')).map((c) => c.args), [{ id: 'a1b2c3d4e5' }]);
    await until(async () => (await s.calls('cape_market')).length === markets + 1);
    await page.waitForFunction(() => {
      const t = document.querySelector('#csBody .cs-tile[data-key="mkt:a1b2c3d4e5"] .cs-badge.ok');
      return t && t.textContent === 'Trägst du';
    });

    // Submitting: a one-letter name is refused in the page, a longer one is sent trimmed.
    await page.click('#csTab [data-tab="mine"]');
    const id = await designCape(page, await writePicture(page, join(host.home, 'Bilder'), 'abend.png'));
    await page.click('#csSel .cs-submit');
    await page.fill('#csTitle', 'A   ');
    await page.click('.cs-submit-dlg [data-send]');
    await waitToast(page, 'Der Name braucht mindestens 2 Zeichen.');
    assert.equal((await s.calls('cape_submit')).length, 0);
    await page.fill('#csTitle', '  Sonnenuntergang ');
    await page.press('#csTitle', 'Enter');
    await waitToast(page, 'Eingereicht. Nach der Prüfung erscheint es im Marktplatz.');
    assert.deepEqual((await s.calls('cape_submit')).map((c) => c.args), [{ id, title: 'Sonnenuntergang' }]);
    await page.waitForSelector('#csBody .cs-subs .cs-row');
    assert.equal(await page.textContent('#csBody .cs-subs .cs-row b'), 'Sonnenuntergang');
    assert.equal(await page.textContent('#csBody .cs-subs .cs-row .cs-sub'), 'Wird geprüft');
    await screenshot(page, 'studio-submitted');

    await page.click('#csBody .cs-subs .cs-row button');
    await page.click('#modals [data-yes]');
    await waitToast(page, 'Zurückgezogen');
    assert.deepEqual((await s.calls('cape_withdraw')).map((c) => c.args), [{ id: 'd000000001' }]);
    await page.waitForFunction(() => !document.querySelector('#csBody .cs-subs'));
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

test('templates: an edit fetches one preview, is worn, starred and listed among the recent capes', async () => {
  const s = await openStudio({ clock: true });
  try {
    const { page } = s;
    await page.click('#csTab [data-tab="tpl"]');
    await page.waitForSelector('#csOpts .cs-hint');
    await page.click('#csBody .cs-tile[data-style="Designer"]');
    await page.waitForSelector('#csOpts input[name="text"]');
    // Every tile asked for its picture once; then quick typing within the quiet time fetches only
    // the last text, which the field holds to three letters. The page's clock stands still while
    // the keys go in, so they are quick however slowly the machine delivers them.
    await until(async () => (await s.calls('cape_template_preview')).length === 7);
    const before = 7;
    const asked = async () => (await sent(page)).filter((c) => c.cmd === 'cape_template_preview').length;
    await pauseClock(page);
    try {
      await page.locator('#csOpts input[name="text"]').pressSequentially('abcd');
      assert.equal(await page.inputValue('#csOpts input[name="text"]'), 'abc');
      await page.clock.runFor(349);
      assert.equal(await asked(), before, 'no picture within the quiet time');
      await page.clock.runFor(1);
      assert.equal(await asked(), before + 1);
    } finally {
      await page.clock.resume();
    }
    await page.waitForFunction(() => CS.sel && CS.sel.tpl && CS.sel.tpl.text === 'abc' && CS.tplImg[CS.sel.key]);
    const previews = (await s.calls('cape_template_preview')).slice(before).map((c) => c.args.template);
    assert.deepEqual(previews.map((t) => t.text), ['abc']);
    // The host records the arguments as a map, so only the set of fields can be compared here.
    assert.deepEqual(Object.keys(previews[0]).sort(), ['farbe1', 'farbe2', 'glanz', 'logo', 'muster', 'rahmen', 'stil', 'text']);
    assert.equal(await page.textContent('#csBody .cs-tile[data-style="Designer"] .cs-sub'), 'Streifen · „abc“');
    // Logo off empties the text and locks the field.
    await page.click('#csOpts input[name="logo"]');
    assert.equal(await page.$eval('#csOpts input[name="text"]', (i) => i.disabled), true);
    await page.waitForFunction(() => CS.sel.tpl.logo === false && CS.sel.tpl.text === '');
    await screenshot(page, 'studio-templates');

    await page.click('#csSel .cs-wear');
    await waitToast(page, 'Angezogen. Alle Kavelnor-Spieler sehen ihn jetzt.');
    const worn = (await s.calls('cape_wear_template')).map((c) => c.args.template);
    assert.deepEqual(worn, [{ stil: 'Designer', muster: 'Streifen', farbe1: '#5b7cff', farbe2: '#a855f7', logo: false, text: '', rahmen: true, glanz: true }]);

    // Stars: the worn template and a market cape become favourites, newest first.
    const key = await page.evaluate(() => CS.sel.key);
    await page.click('#csBody .cs-tile[data-style="Designer"] .cs-star');
    await page.waitForFunction(() => CS.lib.favorites.length === 1);
    assert.equal(await page.getAttribute('#csBody .cs-tile[data-style="Designer"] .cs-star', 'title'), 'Aus den Favoriten nehmen');
    await page.click('#csTab [data-tab="market"]');
    await page.click('#csBody .cs-tile[data-key="mkt:c3d4e5f6a7"] .cs-star');
    await page.waitForFunction(() => CS.lib.favorites.length === 2);
    assert.equal(await page.textContent('#csTab [data-tab="fav"] .cs-count'), '2');
    await page.click('#csTab [data-tab="fav"]');
    assert.deepEqual(await tileKeys(page, '#csBody .cs-grid:not(.cs-recent)'), ['mkt:c3d4e5f6a7', key]);
    assert.deepEqual(await tileKeys(page, '#csBody .cs-recent'), [key]);
    await screenshot(page, 'studio-favourites');

    // Taking a star away removes the tile from the open favourites tab.
    await page.click('#csBody .cs-grid:not(.cs-recent) .cs-tile[data-key="mkt:c3d4e5f6a7"] .cs-star');
    await page.waitForFunction(() => CS.lib.favorites.length === 1);
    assert.deepEqual(await tileKeys(page, '#csBody .cs-grid:not(.cs-recent)'), [key]);
    assert.deepEqual(browserErrors(s), []);
  } finally {
    await s.stop();
  }
});

test('dropped files: no picture gives a hint, a full library refuses before sending anything', async () => {
  const s = await openStudio({
    // 24 pictures in the library before the page opens.
    before: (page) => page.evaluate(async () => {
      const red = { w: 10, h: 16, px: new Uint32Array(160).fill(0xffff0000) };
      const texture = Cape.canvas(Cape.build(red, Cape.fit(red, 1, 0.5, 0.5), 1)).toDataURL('image/png');
      for (let i = 0; i < 24; i++) await invoke('cape_save', { id: null, texture, thumb: texture, source: null });
    }),
  });
  try {
    const { page, host } = s;
    assert.equal(await page.$('#csBody .cs-add'), null);
    assert.equal(await page.textContent('#csTools .cs-meta'), '24 von 24');
    await host.emit('native://drag-drop', { type: 'drop', paths: ['/tmp/liste.txt', '/tmp/liste.TXT'] });
    await waitToast(page, 'Zieh ein Bild hierher: PNG, JPG, WebP, GIF oder BMP.');
    await host.emit('native://drag-drop', { type: 'drop', paths: ['/tmp/bild.JPG'] });
    await waitToast(page, 'Höchstens 24 eigene Bilder. Lösch eins, dann geht es weiter.');
    assert.equal((await s.calls('cape_read_image')).length, 0);
    assert.equal(await page.$('.dialog.cs-editor'), null);

    // Deleting one brings the add tile back.
    await page.click('#csBody .cs-tile[data-key]');
    await page.click('#csSel .cs-delete');
    await page.click('#modals [data-yes]');
    await page.waitForFunction(() => CS.lib.images.length === 23 && document.querySelector('#csBody .cs-add'));
    assert.equal((await s.calls('cape_delete')).length, 1);
    assert.equal(await page.evaluate(() => CS.sel), null);
  } finally {
    await s.stop();
  }
});

test('an expired session shows the renewal box, and a failed wear then reloads the status', async () => {
  const s = await openStudio();
  try {
    const { page, fakes } = s;
    await page.click('#csTab [data-tab="market"]');
    await page.click('#csBody .cs-tile[data-key="mkt:b2c3d4e5f6"]');
    fakes.send('cape expire');
    const statuses = (await s.calls('cape_status')).length;
    await page.click('#csSel .cs-wear');
    await waitToast(page, 'Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.');
    await until(async () => (await s.calls('cape_status')).length === statuses + 1);
    await page.waitForFunction(() => CS.status.expired === true);
    const text = await page.textContent('#csAcc');
    assert.match(text, /^Deine Verbindung ist abgelaufen\./);
    await page.click('#csSel .cs-wear');
    await page.waitForSelector('.cs-connect-dlg');
    assert.equal(await page.textContent('.cs-connect-dlg h2'), 'Verbindung erneuern');
  } finally {
    await s.stop();
  }
});

test('without a connection the page says how to connect and still lets pictures be prepared', async () => {
  const s = await openStudio({ session: false });
  try {
    const { page } = s;
    assert.equal(await page.evaluate(() => CS.status.signed_in), false);
    assert.match(await page.textContent('#csAcc'), /^Noch nicht verbunden\./);
    assert.ok(await page.$('#csBody .cs-add'));
    await page.click('#csTab [data-tab="market"]');
    await page.click('#csBody .cs-tile[data-key="mkt:a1b2c3d4e5"]');
    await page.click('#csSel .cs-wear');
    await page.waitForSelector('.cs-connect-dlg');
    assert.equal(await page.textContent('.cs-connect-dlg h2'), 'Kavelnor verbinden');
    assert.equal((await s.calls('cape_wear_market')).length, 0);
  } finally {
    await s.stop();
  }
});
