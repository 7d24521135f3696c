// The seasonal look with a fixed clock: greetings by date, the switch at the season's edge without
// a reload, the three settings and the calm mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle } from './harness.mjs';

let host;
let browser;

before(async () => {
  host = await startHost();
  browser = await startBrowser();
});
after(async () => {
  await browser.stop();
  await host.stop();
});

const SETTINGS = { xmas: 'auto', wallpaper: '', effects: true, accent: '', start_mode: 'direct' };

// A page whose clock stands at `when` (local time), with the settings put into its state; the
// clock belongs to the browser context, shared by the tests unless one brings its own.
async function pageAt(when, settings, context = browser.context) {
  const page = await context.newPage();
  await page.clock.install({ time: when });
  await openLauncher(page, host);
  await settle(page);
  await page.evaluate((s) => {
    S.o = Object.assign(S.o || {}, { settings: s });
    applyLook();
  }, Object.assign({}, SETTINGS, settings));
  return page;
}

const look = (page) => page.evaluate(() => ({
  xmas: document.documentElement.classList.contains('xmas'),
  wall: document.documentElement.classList.contains('has-wall'),
  bg: document.getElementById('heroBg').style.backgroundImage,
  pill: document.getElementById('pillXmas').hidden ? null : document.getElementById('pillXmas').textContent,
  fx: Fx.state(),
  snow: Snow.state(),
  calm: document.body.classList.contains('calm'),
}));

test('greetings by date', async () => {
  const page = await browser.context.newPage();
  await openLauncher(page, host);
  const got = await page.evaluate(() => {
    Object.assign(I18N, { lang: 'de', locale: 'de-DE', table: {
      'Noch {n} Tage bis Weihnachten': { one: 'Noch {n} Tag bis Weihnachten', other: 'Noch {n} Tage bis Weihnachten' },
    } });
    const days = [[11, 1], [11, 22], [11, 23], [11, 24], [11, 26], [11, 27], [11, 30], [11, 31], [0, 1], [0, 6], [0, 7], [6, 15]];
    return days.map(([m, d]) => [xmasSeason(new Date(2025, m, d, 12)), xmasGreeting(new Date(2025, m, d, 12))]);
  });
  assert.deepEqual(got, [
    [true, 'Noch 23 Tage bis Weihnachten'],
    [true, 'Noch 2 Tage bis Weihnachten'],
    [true, 'Morgen ist Heiligabend'],
    [true, 'Frohe Weihnachten!'],
    [true, 'Frohe Weihnachten!'],
    [true, 'Schöne Feiertage!'],
    [true, 'Schöne Feiertage!'],
    [true, 'Guten Rutsch ins neue Jahr!'],
    [true, 'Frohes neues Jahr!'],
    [true, 'Frohes neues Jahr!'],
    [false, ''],
    [false, ''],
  ]);
  await page.close();
});

test('"auto" shows the look on 6 January and drops it on the 7th within a minute, without a reload', async () => {
  // The page starts an hour before, however long its start takes; its clock then stands at
  // 23:59:30, and the minute after that passes with every due timer fired once, the page's minute
  // check among them, not as the 3,600 animation frames of snow and glow a played minute draws.
  const own = await startBrowser();
  try {
    const page = await pageAt(new Date(2026, 0, 6, 23, 0), {}, own.context);
    await page.clock.pauseAt(new Date(2026, 0, 6, 23, 59, 30));
    let l = await look(page);
    assert.equal(l.xmas, true);
    assert.equal(l.pill, 'Frohes neues Jahr!');
    assert.equal(l.wall, true);
    assert.match(l.bg, /img\/xmas\/wall-03\.webp/);
    assert.equal(l.fx.warm, true);
    assert.equal(l.snow.on, true);
    await page.clock.fastForward(61000);
    l = await look(page);
    assert.equal(l.xmas, false);
    assert.equal(l.pill, null);
    assert.equal(l.wall, false);
    assert.equal(l.bg, '');
    assert.equal(l.fx.warm, false);
    assert.equal(l.snow.on, false);
  } finally {
    await own.stop();
  }
});

test('"on" in July shows the look without a greeting; "off" in December shows the normal start page', async () => {
  let page = await pageAt(new Date(2025, 6, 15, 12), { xmas: 'on', wallpaper: 'wall-05' });
  let l = await look(page);
  assert.equal(l.xmas, true);
  assert.equal(l.pill, null);
  assert.match(l.bg, /wall-05\.webp/);
  await page.close();

  page = await pageAt(new Date(2025, 11, 20, 12), { xmas: 'off', wallpaper: 'wall-05', accent: '#6aa8ff' });
  l = await look(page);
  assert.deepEqual([l.xmas, l.wall, l.bg, l.pill], [false, false, '', null]);
  assert.equal(l.fx.warm, false);
  assert.deepEqual(l.fx.rgb, [106, 168, 255]);
  assert.equal(l.fx.on, true);
  assert.equal(l.snow.on, false);
  await page.close();
});

test('the wallpaper choice: empty marks "Lichter am Fenster", "std" keeps the normal background', async () => {
  const page = await pageAt(new Date(2025, 11, 10, 12), { wallpaper: '' });
  const marked = await page.evaluate(() => {
    renderXmasSettings();
    return [...document.querySelectorAll('#setWall .wall-b')].map((b) => [b.dataset.wall, b.classList.contains('on'), b.textContent]);
  });
  assert.deepEqual(marked.map((m) => m[0]), ['wall-03', 'wall-01', 'wall-06', 'wall-02', 'wall-04', 'wall-05', 'std']);
  assert.deepEqual(marked.filter((m) => m[1]).map((m) => m[0]), ['wall-03']);
  assert.equal(marked[0][2], 'Lichter am Fenster');
  await page.evaluate(() => {
    S.o.settings.wallpaper = 'std';
    applyXmas();
  });
  const l = await look(page);
  assert.deepEqual([l.xmas, l.wall, l.bg], [true, false, '']);
  await page.close();
});

test('effects off: the snow stands still, Fx is off, the seasonal theme stays', async () => {
  const page = await pageAt(new Date(2025, 11, 10, 12), { effects: false });
  const l = await look(page);
  assert.equal(l.calm, true);
  assert.equal(l.xmas, true);
  assert.equal(l.fx.on, false);
  assert.deepEqual([l.snow.on, l.snow.still, l.snow.running], [true, true, false]);
  await page.close();
});
