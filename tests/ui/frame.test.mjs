// The frame, the translation runtime, the shared helpers and the seasonal rules, in the real page
// under the window's Content-Security-Policy. Data that other commands would deliver is put into
// the page's state directly, so these run whatever the command table holds.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle, until, sent, quiet } from './harness.mjs';

let host;
let browser;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off' } });
  browser = await startBrowser();
});
after(async () => {
  await browser.stop();
  await host.stop();
});

async function freshPage() {
  const page = await browser.context.newPage();
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener('securitypolicyviolation', (e) => window.__cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));
  });
  return page;
}

test('the page stays invisible until the translations are in, and shows even when commands fail', async () => {
  const page = await freshPage();
  let release;
  const held = new Promise((r) => (release = r));
  await page.route(/cmd=i18n_table/, async (route) => {
    await held;
    await route.continue();
  });
  await page.goto(host.url + 'index.html', { waitUntil: 'domcontentloaded' });
  await page.waitForSelector('#titlebar', { state: 'attached' });
  // Every child of the body counts, not only the frame; shown as Playwright sees it (a box, not hidden).
  const shownChildren = async () => {
    const shown = [];
    for (const el of await page.locator('body > :not(script):not([hidden])').all())
      if (await el.isVisible()) shown.push((await el.getAttribute('id')) || (await el.getAttribute('class')));
    return shown;
  };
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('i18n')), false);
  assert.deepEqual(await shownChildren(), []);
  release();
  await page.waitForFunction(() => document.documentElement.classList.contains('i18n'));
  const after = await shownChildren();
  assert.ok(after.includes('titlebar') && after.includes('shell'), after.join(', '));
  await page.close();
});

test('the page runs under the policy: nothing it does is blocked, an inline script is', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  await page.evaluate(() => {
    show('settings');
    show('versions');
    show('home');
  });
  assert.deepEqual(await page.evaluate(() => window.__cspViolations), []);
  await page.evaluate(() => {
    window.__inline = false;
    const s = document.createElement('script');
    s.textContent = 'window.__inline = true';
    document.body.append(s);
    const img = document.createElement('img');
    img.src = 'https://example.invalid/x.png';
    document.body.append(img);
  });
  // The reports come as events of their own; an inline script that ran did so at once.
  await page.waitForFunction(() => window.__inline ||
    ['script-src-elem', 'img-src'].every((d) => window.__cspViolations.some((v) => v.startsWith(d + ' '))));
  const ran = await page.evaluate(() => ({ inline: window.__inline, violations: window.__cspViolations.map((v) => v.split(' ')[0]) }));
  assert.equal(ran.inline, false);
  assert.ok(ran.violations.includes('script-src-elem'), ran.violations.join());
  assert.ok(ran.violations.includes('img-src'), ran.violations.join());
  await page.close();
});

test('translation lookup: fallbacks, placeholders and plural forms', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  const r = await page.evaluate(() => {
    const out = {};
    const en = {
      'Nur Englisch': 'English only',
      'Noch {n} Tage bis Weihnachten': { one: '{n} day to Christmas', other: '{n} days to Christmas' },
    };
    // German: the English table is loaded but never used; plural forms come from the German table.
    Object.assign(I18N, { lang: 'de', locale: 'de-DE', en, table: {
      'Noch {n} Tage bis Weihnachten': { one: 'Noch {n} Tag bis Weihnachten', other: 'Noch {n} Tage bis Weihnachten' },
    } });
    out.deKey = t('Nur Englisch');
    out.deOne = tp('Noch {n} Tage bis Weihnachten', 1);
    out.deMany = tp('Noch {n} Tage bis Weihnachten', 1234);
    // Russian: one / few / many, the English table behind the Russian one.
    Object.assign(I18N, { lang: 'ru', locale: 'ru-RU', table: {
      '{n} Dateien hinzugefügt': { one: '{n} файл добавлен', few: '{n} файла добавлено', many: '{n} файлов добавлено', other: '{n} файла добавлено' },
      'Leer': '',
    } });
    out.ru = [1, 2, 5, 21].map((n) => tp('{n} Dateien hinzugefügt', n));
    out.ruFallback = t('Nur Englisch');
    out.ruEmptyFallsBack = t('Leer');
    out.ruMissing = t('Gibt es nirgends');
    out.partial = t('{a} und {b}', { a: '1' });
    out.other = t('Noch {n} Tage bis Weihnachten');
    out.noEscape = t('<b>{server}</b>', { server: esc('<i>x</i>') });
    return out;
  });
  assert.equal(r.deKey, 'Nur Englisch');
  assert.equal(r.deOne, 'Noch 1 Tag bis Weihnachten');
  assert.equal(r.deMany, 'Noch 1.234 Tage bis Weihnachten');
  assert.deepEqual(r.ru, ['1 файл добавлен', '2 файла добавлено', '5 файлов добавлено', '21 файл добавлен']);
  assert.equal(r.ruFallback, 'English only');
  assert.equal(r.ruEmptyFallsBack, 'Leer');
  assert.equal(r.ruMissing, 'Gibt es nirgends');
  assert.equal(r.partial, '1 und {b}');
  assert.equal(r.other, '{n} days to Christmas');
  assert.equal(r.noEscape, '<b>&lt;i&gt;x&lt;/i&gt;</b>');
  await page.close();
});

test('the browser language guess', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  const cases = [
    [['pt-BR', 'en'], 'pt'],
    [['sr-Latn', 'zh-TW'], 'zh'],
    [['sr'], 'en'],
    [['DE_at'], 'de'],
    [[], 'en'],
  ];
  for (const [langs, want] of cases) {
    const got = await page.evaluate((list) => {
      Object.defineProperty(navigator, 'languages', { configurable: true, get: () => list });
      Object.defineProperty(navigator, 'language', { configurable: true, get: () => list[0] });
      return i18nGuess();
    }, langs);
    assert.equal(got, want, langs.join(','));
  }
  await page.close();
});

test('marked elements are translated, slots keep their element', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  const r = await page.evaluate(() => {
    Object.assign(I18N, { lang: 'en', locale: 'en-US', table: {
      'Für {mc}. Alles von Modrinth': 'For {mc}. All from Modrinth',
      'Server hinzufügen': 'Add server',
      'Filtern': 'Filter',
    } });
    I18N.en = I18N.table;
    const box = document.createElement('div');
    box.innerHTML = '<p data-t="Für  {mc}.\n Alles von Modrinth"><b data-slot="mc" id="slotEl">Minecraft 1.21.11</b></p>' +
      '<span data-t>  Server   hinzufügen </span><input data-t-placeholder placeholder="Filtern">';
    i18nApply(box);
    return {
      p: box.querySelector('p').innerHTML,
      span: box.querySelector('span').textContent,
      ph: box.querySelector('input').placeholder,
    };
  });
  assert.equal(r.p, 'For <b data-slot="mc" id="slotEl">Minecraft 1.21.11</b>. All from Modrinth');
  assert.equal(r.span, '  Add server ');
  assert.equal(r.ph, 'Filter');
  await page.close();
});

test('shared formatters and the version comparison', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  const r = await page.evaluate(() => {
    Object.assign(I18N, { lang: 'de', locale: 'de-DE' });
    return {
      esc: esc(`<a href="x">'&'</a>`) + '|' + esc(null) + '|' + esc(undefined),
      dur: [59, 60, 3599, 3600, 35999, 36000].map(fmtDur),
      size: [500, 1048575, 1048576, 15 * 1048576 + 1].map(fmtSize),
      gb: fmtGb(15360),
      pct: fmtPct(0.75),
      newer: [
        ['2.10.0', '2.2.0'], ['2.2', '2.2.0'], ['2.2.0-1', '2.2.0'], ['0.7.0+1.21.11', '0.7.0'], ['1.x', '1.0'], ['1.2', '1.10'],
      ].map(([a, b]) => newer(a, b)),
      modrinth: [modrinthIcon('https://cdn.modrinth.com/data/x.png'), modrinthIcon('https://cdn.modrinth.com.evil/x.png'), modrinthIcon('http://cdn.modrinth.com/x')],
      ago: [fmtAgo(0), fmtAgo(Date.now() / 1000 - 100)],
    };
  });
  assert.equal(r.esc, '&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;||');
  assert.deepEqual(r.dur, ['0 Min.', '1 Min.', '60 Min.', '1,0 Std.', '10,0 Std.', '10 Std.']);
  assert.deepEqual(r.size, ['1 KB', '1.024 KB', '1 MB', '15 MB']);
  assert.equal(r.gb, '15 GB');
  assert.equal(r.pct, '75\u00a0%');
  assert.deepEqual(r.newer, [true, false, true, true, false, false]);
  assert.deepEqual(r.modrinth, ['https://cdn.modrinth.com/data/x.png', null, null]);
  assert.deepEqual(r.ago, ['noch nie', 'gerade eben']);
  await page.close();
});

test('a news date shows the day it names, whatever the time zone', async () => {
  for (const zone of ['America/Los_Angeles', 'Pacific/Kiritimati']) {
    const page = await freshPage();
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setTimezoneOverride', { timezoneId: zone });
    await openLauncher(page, host);
    const got = await page.evaluate(() => {
      Object.assign(I18N, { lang: 'en', locale: 'en-US' });
      return [fmtDate('2025-12-01'), fmtDate('2026-01-06'), fmtDate(''), fmtDate('2025-02-30'), fmtDate('2025-13-01')];
    });
    assert.deepEqual(got, ['Dec 1, 2025', 'Jan 6, 2026', '', '', ''], zone);
    await page.close();
  }
});

test('title bar: window buttons, double click and dragging go to the window, once each', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  await settle(page);
  const before = await host.window();
  await page.click('#winMax');
  await until(async () => (await host.window()).toggles === before.toggles + 1);
  // A double click on the bar toggles once; on the language button it does nothing.
  await page.dblclick('.tb-name');
  await until(async () => (await host.window()).toggles === before.toggles + 2);
  await page.dblclick('#langBtn');
  await page.click('#langBtn');
  assert.equal((await sent(page)).filter((c) => c.op === 'toggleMaximize').length, 2);
  // The first press of that double click already started a drag, as the window's bridge does.
  const drags = (await host.window()).drags;
  const box = await page.locator('.tb-name').boundingBox();
  await page.mouse.move(box.x + 5, box.y + 5);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y + 20);
  await page.mouse.up();
  await until(async () => (await host.window()).drags === drags + 1);
  await page.click('#winMin');
  await until(async () => (await host.window()).minimized);
  await page.click('#winClose');
  await until(async () => (await host.window()).closed);
  assert.equal((await host.window()).toggles, before.toggles + 2);
  await page.close();
});

test('reload, print and search keys do nothing; the context menu stays only on fields', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  await page.evaluate(() => {
    window.__marker = 'still here';
  });
  for (const key of ['F5', 'Control+r', 'Control+Shift+R', 'Control+p', 'Control+f', 'Control+g', 'Control+u']) {
    const prevented = await page.evaluate((k) => {
      const [mods, name] = k.includes('+') ? [k.split('+').slice(0, -1), k.split('+').pop()] : [[], k];
      const e = new KeyboardEvent('keydown', { key: name, ctrlKey: mods.includes('Control'), shiftKey: mods.includes('Shift'), cancelable: true, bubbles: true });
      document.body.dispatchEvent(e);
      return e.defaultPrevented;
    }, key);
    assert.equal(prevented, true, key);
  }
  await page.keyboard.press('F5');
  // A reload would have begun by the time the page has drawn twice more.
  await quiet(page);
  assert.equal(await page.evaluate(() => window.__marker), 'still here');
  const menus = await page.evaluate(() => ['#setName', '.tb-name', '#consoleBody'].map((sel) => {
    const e = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
    document.querySelector(sel).dispatchEvent(e);
    return e.defaultPrevented;
  }));
  assert.deepEqual(menus, [false, true, false]);
  await page.close();
});

test('one click rule: a link that also switches the page does both', async () => {
  const page = await freshPage();
  await openLauncher(page, host);
  const n = (await host.calls()).length;
  await page.evaluate(() => {
    const b = document.createElement('button');
    b.id = 'both';
    b.setAttribute('data-url', 'https://example.invalid/news');
    b.setAttribute('data-goto', 'news');
    b.textContent = 'both';
    document.getElementById('homeNews').append(b);
    b.click();
  });
  await until(async () => (await host.calls()).slice(n).some((c) => c.cmd === 'open_url'));
  const call = (await host.calls()).slice(n).find((c) => c.cmd === 'open_url');
  assert.deepEqual(call.args, { url: 'https://example.invalid/news' });
  assert.equal(await page.evaluate(() => S.page), 'news');
  assert.equal(await page.getAttribute('[data-page="news"]', 'class'), 'nav on');
  await page.close();
});
