// Start page rules with chosen state: the default version, the Play button's texts and fill, the
// launcher banner, the official-launcher hint and the play time on the versions page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle, until } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  await page.evaluate(() => {
    Object.assign(I18N, { lang: 'de', locale: 'de-DE' });
  });
});
after(async () => {
  await browser.stop();
  await host.stop();
});

const STATE = {
  settings: { start_mode: 'direct', selected: '', xmas: 'off', wallpaper: '', effects: false, accent: '' },
  official: null, launcher_version: '2.2.0', direct: 'ready', account: null, dev: false, game: null, system_ram: 16384,
};
const REC = (mc, kavelnor) => ({ mc, kavelnor, fabric_loader: '0.16.14', fabric_api: '0.120.0+' + mc, java: 21 });

// Puts state into the page; returns what `probe` (a page function) reports.
function withState(state, probe) {
  return page.evaluate(([st, fn]) => {
    S.o = Object.assign({}, st.o, { settings: Object.assign({}, st.o.settings, st.settings || {}) });
    S.cat = { releases: st.releases || [], news: [], launcher: st.launcher || null, offline: !!st.offline };
    S.inst = st.inst || {};
    S.busy = !!st.busy;
    S.progress = st.progress || null;
    S.waiting = null;
    S.game = st.game || null;
    S.sel = st.sel === undefined ? pickDefault() : st.sel;
    renderHome();
    return (0, eval)('(' + fn + ')')();
  }, [Object.assign({ o: STATE }, state), probe.toString()]);
}

const R = (mc) => ({ mc, version: '2.0', size: 3145728, java: 21 });

// The start-up marks its steps on the page's timeline (the start benchmark prints them): all of
// them, in the order of the start-up, the effects only after the first frame was drawn.
test('the start-up steps are marked in their order', async () => {
  const steps = ['scripts', 'language', 'tables', 'visible', 'state', 'look', 'drawn', 'effects', 'home'];
  const marks = () => page.evaluate(() => performance.getEntriesByType('mark').filter((m) => m.name.startsWith('start:'))
    .sort((a, b) => a.startTime - b.startTime).map((m) => m.name.slice(6)));
  await until(async () => (await marks()).includes('home'));
  assert.deepEqual(await marks(), steps);
});

test('the default version', async () => {
  const pick = (state) => withState(state, () => S.sel);
  // First start: 1.21.11 even when it is not first in the catalog.
  assert.equal(await pick({ releases: [R('26.1'), R('1.21.11'), R('1.21.1')] }), '1.21.11');
  // A saved choice the catalog no longer offers: the first installed catalog version.
  assert.equal(await pick({ releases: [R('26.1'), R('1.21.11'), R('1.21.1')], settings: { selected: '1.20.4' },
    inst: { '1.21.1': REC('1.21.1', '2.0'), '1.20.4': REC('1.20.4', '1.0') } }), '1.21.1');
  assert.equal(await pick({ releases: [R('26.1'), R('1.21.11')], settings: { selected: '26.1' } }), '26.1');
  assert.equal(await pick({ releases: [R('26.1'), R('1.21.1')] }), '26.1');
  assert.equal(await pick({ releases: [] }), '');
});

test('the Play button: texts, fill and whether it can be pressed', async () => {
  const play = () => [document.getElementById('playBig').textContent, document.getElementById('playSmall').textContent,
    document.getElementById('playFill').style.width, document.getElementById('playBtn').disabled];
  const releases = [R('1.21.11')];
  const inst = { '1.21.11': REC('1.21.11', '2.0') };
  const cases = [
    [{ releases, inst, busy: true, progress: { mc: '1.21.11', stage: 'Versionen prüfen', done: 0, total: 1, repair: false } },
      ['SPIELEN', 'Versionen prüfen …', '0%', true]],
    [{ releases, inst, busy: true, progress: { mc: '1.21.11', stage: 'Assets', done: 3, total: 4, repair: true } },
      ['PRÜFEN', 'Assets · 75\u00a0%', '75%', true]],
    [{ releases, inst, game: { pid: 7, mc: '1.21.11' } }, ['LÄUFT', 'Minecraft 1.21.11 · Kavelnor aktiv', '0%', true]],
    [{ releases: [] }, ['SPIELEN', 'Keine Version verfügbar', '0%', true]],
    // Without a catalog an installed version still starts.
    [{ releases: [], inst }, ['SPIELEN', 'Startet Minecraft direkt', '0%', false]],
    [{ releases }, ['SPIELEN', 'Installiert zuerst Minecraft 1.21.11', '0%', false]],
    [{ releases, inst }, ['SPIELEN', 'Startet Minecraft direkt', '0%', false]],
    [{ releases, inst, settings: { start_mode: 'official' }, o: Object.assign({}, STATE, { official: 'store' }) },
      ['SPIELEN', 'über den Minecraft Launcher', '0%', false]],
    [{ releases, inst, settings: { start_mode: 'official' } }, ['SPIELEN', 'Minecraft Launcher fehlt', '0%', false]],
  ];
  for (const [state, want] of cases) assert.deepEqual(await withState(state, play), want, JSON.stringify(state));
  // Stop shows only while a game runs, Repair only while none does.
  const buttons = () => [document.getElementById('stopBtn').hidden, document.getElementById('repairBtn').hidden];
  assert.deepEqual(await withState({ releases, inst, game: { pid: 7, mc: '1.21.11' } }, buttons), [false, true]);
  assert.deepEqual(await withState({ releases, inst }, buttons), [true, false]);
});

test('the launcher banner compares versions piece by piece', async () => {
  const banner = (version) => withState({ releases: [R('1.21.11')], launcher: { version, url: 'https://x.invalid/' } },
    () => (document.getElementById('banner').hidden ? null : document.getElementById('banner').textContent));
  assert.equal(await banner('2.10.0'), 'Neuer Launcher 2.10.0 verfügbar');
  assert.equal(await banner('2.2'), null);
  assert.equal(await banner('2.2.0-1'), 'Neuer Launcher 2.2.0-1 verfügbar');
  // Offline with the cached list, and offline on a first start with nothing cached.
  const offline = (releases) => withState({ releases, offline: true },
    () => [document.getElementById('banner').textContent, document.getElementById('pillStatus').textContent]);
  assert.deepEqual(await offline([R('1.21.11')]), ['Offline: Der Launcher nutzt die zuletzt geladenen Daten.', 'Offline']);
  assert.deepEqual(await offline([]), ['Offline: Keine Verbindung und noch keine Daten gespeichert.', 'Offline']);
});

test('the installation box and the update state', async () => {
  const box = () => [document.getElementById('pillStatus').textContent,
    [...document.querySelectorAll('#instBox .irow')].map((r) => r.textContent)];
  const releases = [{ mc: '1.21.11', version: '2.1', size: 3145728, java: 21 }];
  assert.deepEqual(await withState({ releases, inst: { '1.21.11': REC('1.21.11', '2.0') } }, box),
    ['Update auf 2.1', ['Kavelnor2.0 → 2.1', 'Fabric Loader0.16.14', 'Fabric API0.120.0', 'Java21', 'SpielordnerÖffnen']]);
  const missing = await withState({ releases }, () => [[...document.querySelectorAll('#instBox .irow')].map((r) => r.textContent),
    document.querySelector('#instBox .inote').textContent]);
  assert.deepEqual(missing[0], ['Kavelnor2.1', 'Download3 MB + Fabric API']);
  assert.match(missing[1], /richtet Minecraft ein\.$/);
  const official = await withState({ releases, settings: { start_mode: 'official' } }, () => document.querySelector('#instBox .inote').textContent);
  assert.match(official, /richtet das Profil im Minecraft Launcher ein\.$/);
});

test('playing in official mode without the official launcher explains where to get it', async () => {
  const n = (await host.calls()).length;
  const r = await withState({ releases: [R('1.21.11')], inst: { '1.21.11': REC('1.21.11', '2.0') }, settings: { start_mode: 'official' } },
    () => {
      play(null);
      const d = document.querySelector('#modals .dialog:last-child');
      return [d.querySelector('h2').textContent, d.querySelector('[data-get]').textContent];
    });
  assert.deepEqual(r, ['Minecraft Launcher fehlt', 'minecraft.net öffnen']);
  await page.click('#modals .dialog:last-child [data-get]');
  await until(async () => (await host.calls()).slice(n).some((c) => c.cmd === 'open_url'));
  const calls = (await host.calls()).slice(n);
  assert.deepEqual(calls.map((c) => [c.cmd, c.args]), [['open_url', { url: 'https://minecraft.net/download' }]]);
});

test('play time on the versions page', async () => {
  const details = await withState({ releases: [R('1.21.11'), R('1.21.1')],
    inst: { '1.21.11': REC('1.21.11', '2.0'), '1.21.1': REC('1.21.1', '2.0') } }, () => {
    S.stats = { versions: { '1.21.11': { seconds: 59, launches: 1 } } };
    renderVersions();
    return [...document.querySelectorAll('#versionList .vrow')].map((r) => r.querySelector('.vdetails').textContent);
  });
  assert.deepEqual(details, ['Kavelnor 2.0Fabric API 0.120.0Loader 0.16.14Java 210 Min. gespielt', 'Kavelnor 2.0Fabric API 0.120.0Loader 0.16.14Java 21']);
});

test('an official start hands over, names the server as text, and a second start restarts the 180 s wait', async () => {
  const p = await browser.context.newPage();
  await p.clock.install({ time: new Date(2025, 6, 15, 12) });
  await openLauncher(p, host);
  await settle(p);
  await p.evaluate(([st, rec]) => {
    // The official launcher takes over here; the instance list stays as it is.
    const real = window.native.invoke;
    window.native.invoke = (cmd, args) => cmd === 'launch' ? Promise.resolve('official')
      : cmd === 'list_instances' ? Promise.resolve([rec]) : real(cmd, args);
    S.o = Object.assign({}, st, { official: 'exe', settings: Object.assign({}, st.settings, { start_mode: 'official' }) });
    S.cat = { releases: [{ mc: '1.21.11', version: '2.0', size: 1, java: 21 }], news: [], launcher: null, offline: false };
    S.inst = { '1.21.11': rec };
    S.servers = [{ name: '<b>Hof</b>', address: 'hof.example' }];
    S.sel = '1.21.11';
    renderHome();
  }, [STATE, REC('1.21.11', '2.0')]);
  const view = () => p.evaluate(() => ({
    panel: document.getElementById('handoff').hidden ? null : document.querySelector('#handoff .ho-detail').textContent,
    bold: document.querySelector('#handoff .ho-detail b') && document.querySelector('#handoff .ho-detail b').textContent,
    small: document.getElementById('playSmall').textContent,
  }));
  await p.evaluate(() => play('hof.example'));
  let v = await view();
  assert.equal(v.panel, 'Profil „Kavelnor 1.21.11“ ist schon ausgewählt. <b>Hof</b> steht im Spiel ganz oben unter Mehrspieler.');
  assert.equal(v.bold, '<b>Hof</b>');
  assert.equal(v.small, 'Warte auf den Minecraft Launcher …');

  await p.clock.fastForward(120000);
  await p.evaluate(() => play(null));
  v = await view();
  assert.equal(v.panel, 'Profil „Kavelnor 1.21.11“ ist schon ausgewählt. Fabric, Fabric API und Kavelnor 2.0 sind installiert.');
  // 240 s after the first start, 120 s after the second: still waiting.
  await p.clock.fastForward(120000);
  assert.equal((await view()).small, 'Warte auf den Minecraft Launcher …');
  await p.clock.fastForward(61000);
  v = await view();
  assert.deepEqual([v.panel, v.small], [null, 'über den Minecraft Launcher']);

  // "Ausblenden" ends the wait at once.
  await p.evaluate(() => play(null));
  await p.click('#handoff [data-ho="hide"]');
  v = await view();
  assert.deepEqual([v.panel, v.small], [null, 'über den Minecraft Launcher']);
  await p.close();
});

test('while one version installs, the other rows cannot start an update, repair or install, nor be chosen', async () => {
  // The versions page's rows with their buttons, " (off)" marking a disabled one.
  const drawRows = () => {
    show('versions');
    return [...document.querySelectorAll('#versionList .vrow')].map((r) => [r.dataset.mc,
      [...r.querySelectorAll('.vactions button')].map((b) => (b.title || b.textContent) + (b.disabled ? ' (off)' : ''))]);
  };
  const state = { releases: [R('1.21.11'), R('1.21.1'), R('26.1')],
    inst: { '1.21.11': REC('1.21.11', '1.0'), '1.21.1': REC('1.21.1', '2.0') }, sel: '1.21.1' };
  assert.deepEqual(await withState(state, drawRows), [
    ['1.21.11', ['Aktualisieren', 'Auswählen', 'Spielordner', 'Prüfen und reparieren', 'Entfernen']],
    ['1.21.1', ['Ausgewählt (off)', 'Spielordner', 'Prüfen und reparieren', 'Entfernen']],
    ['26.1', ['Installieren', 'Auswählen']],
  ]);
  const busy = { ...state, busy: true, progress: { mc: '26.1', stage: 'Kavelnor', done: 1, total: 4, repair: false } };
  assert.deepEqual(await withState(busy, drawRows), [
    ['1.21.11', ['Aktualisieren (off)', 'Auswählen (off)', 'Spielordner', 'Prüfen und reparieren (off)', 'Entfernen']],
    ['1.21.1', ['Ausgewählt (off)', 'Spielordner', 'Prüfen und reparieren (off)', 'Entfernen']],
    ['26.1', []],
  ]);
  // A click on a switched-off button starts nothing.
  const n = await page.evaluate(() => window.__bridge.sent.length);
  await page.locator('.vrow[data-mc="1.21.11"] button[title="Prüfen und reparieren"]').click({ force: true });
  await page.locator('.vrow[data-mc="1.21.11"] button', { hasText: 'Aktualisieren' }).click({ force: true });
  assert.deepEqual(await page.evaluate((n) => window.__bridge.sent.slice(n).filter((c) => c.cmd === 'install'), n), []);
  await page.evaluate(() => {
    S.busy = false;
    S.progress = null;
  });
});

test('at the smallest window Play keeps its 290 px and its whole line; the version button gives way', async () => {
  const measure = () => {
    show('home');
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    const cut = (id) => { const e = document.getElementById(id); return e.scrollWidth > e.clientWidth + 1; };
    const content = document.querySelector('.hero-content').getBoundingClientRect();
    const row = [...document.querySelectorAll('.actions > :not([hidden])')].map((e) => e.getBoundingClientRect());
    const b = document.getElementById('verBtn');
    // The small line may end in "…" only with its whole 210 px.
    return { play: Math.round(r('playBtn').width), small: cut('playSmall') && r('playSmall').width < 209, name: cut('verBtn') || cut('verName'),
      sizes: [b.clientWidth, b.scrollWidth, document.getElementById('verName').scrollWidth, document.querySelector('.ver-line').scrollWidth],
      inside: row.every((b) => b.right <= content.right + 1), shown: document.getElementById('verName').innerText };
  };
  const releases = [R('1.21.11')];
  const inst = { '1.21.11': REC('1.21.11', '2.0') };
  try {
    for (const [w, h] of [[1000, 640], [1120, 700]]) {
      await page.setViewportSize({ width: w, height: h });
      for (const [lang, locale] of [['de', 'de-DE'], ['ja', 'ja-JP']]) {
        await page.evaluate(async ([l, loc]) => {
          const table = await window.native.invoke('i18n_table', { lang: l });
          Object.assign(I18N, { lang: l, locale: loc, table });
        }, [lang, locale]);
        for (const state of [{ releases, inst }, { releases }, { releases, inst, settings: { start_mode: 'official' } }]) {
          const m = await withState(state, measure);
          const at = `${w}×${h} ${lang} ${JSON.stringify(state.settings || {})} ${state.inst ? 'installed' : 'not installed'}`;
          assert.equal(m.play, 290, at);
          assert.equal(m.small, false, at + ': the small line is cut short of its 210 px');
          assert.equal(m.name, false, at + ': the version name is cut ' + JSON.stringify(m.sizes));
          assert.equal(m.inside, true, at + ': the row leaves its column');
        }
      }
    }
    // At the smallest size the version button shows the bare version under its caption.
    await page.setViewportSize({ width: 1000, height: 640 });
    assert.equal((await withState({ releases, inst }, measure)).shown, '1.21.11');
  } finally {
    await page.setViewportSize({ width: 1240, height: 760 });
    await page.evaluate(async () => {
      const table = await window.native.invoke('i18n_table', { lang: 'de' });
      Object.assign(I18N, { lang: 'de', locale: 'de-DE', table });
    });
  }
});

test('a long server name stays on one line in its quick-join button, cut, and named whole in its title', async () => {
  const name = 'Ein sehr langer Servername, der einfach nicht aufhören will';
  const r = await withState({ releases: [R('1.21.11')] }, () => {
    show('home');
    S.servers = [{ name: 'Ein sehr langer Servername, der einfach nicht aufhören will', address: 'long.example' }];
    renderQuick();
    const b = document.querySelector('#quickJoin .qj');
    const n = b.querySelector('.qj-name');
    const range = document.createRange();
    range.selectNodeContents(n);
    const lines = new Set([...range.getClientRects()].map((x) => Math.round(x.top))).size;
    const out = { lines, cut: n.scrollWidth > n.clientWidth, title: b.title, height: Math.round(b.getBoundingClientRect().height) };
    S.servers = [];
    renderQuick();
    return out;
  });
  assert.equal(r.lines, 1);
  assert.equal(r.cut, true);
  assert.ok(r.height < 40, `the button is ${r.height} px high`);
  assert.equal(r.title, `Mit ${name} verbinden`);
});
