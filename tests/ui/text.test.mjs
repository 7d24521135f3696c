// Outside texts (catalog news, launcher offers, server names, log lines) reach the page as text,
// also where they are placed inside translated markup such as "<b>{server}</b>".
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
});

const EVIL = '<img src=x id=pwned onerror="window.__pwned=1">Evil & Co';

test('HTML-looking server names, news titles and versions show as text', async () => {
  const r = await page.evaluate((evil) => {
    S.o = {
      settings: { start_mode: 'official', selected: '', xmas: 'off', wallpaper: '', effects: false, accent: '' },
      official: 'exe', launcher_version: '2.2.0', direct: 'ready', account: null, dev: false, game: null,
    };
    S.cat = {
      releases: [{ mc: '1.21.11', version: '0.9.0', size: 2000000, java: 21 }],
      news: [{ date: '2025-12-01', title: evil, text: evil, url: null, image: null, i18n: {} }],
      launcher: { version: '9.0.0<script>', url: 'https://example.invalid/' },
      offline: false,
    };
    S.servers = [{ name: evil, address: 'evil.example' }];
    S.status = { 'evil.example': { err: evil, at: Date.now() } };
    S.inst = { '1.21.11': { mc: '1.21.11', kavelnor: '0.8.0', fabric_loader: '0.16.9', fabric_api: '0.110.0+1.21.11', java: 21 } };
    S.sel = '1.21.11';
    S.stats = { total_seconds: 100, launches: 1, last: 0, last_mc: evil, versions: {}, week: [0, 0, 0, 0, 0, 0, 30] };
    S.waiting = { mc: '1.21.11', join: 'evil.example' };
    renderHome();
    showHandoff();
    show('news');
    addLog(evil);
    show('servers');
    return {
      pwned: !!document.getElementById('pwned') || !!window.__pwned,
      quick: document.querySelector('#quickJoin .qj-name').textContent,
      quickTitle: document.querySelector('#quickJoin .qj').title,
      news: document.querySelector('#homeNews .news-title').textContent,
      newsPage: document.querySelector('#newsList .news-card p').textContent,
      bannerBold: document.querySelector('#banner b').textContent,
      handoffBold: document.querySelector('#handoff .ho-detail b').textContent,
      tile: [...document.querySelectorAll('#tiles .tile-sub')].map((e) => e.textContent).join('|'),
      serverCard: document.querySelector('#serverList .srv-card b').textContent,
      serverErr: document.querySelector('#serverList .srv-meta').textContent,
      logs: S.logs[S.logs.length - 1],
    };
  }, EVIL);
  assert.equal(r.pwned, false);
  assert.equal(r.quick, EVIL);
  assert.equal(r.quickTitle, 'Mit ' + EVIL + ' verbinden');
  assert.equal(r.news, EVIL);
  assert.equal(r.newsPage, EVIL);
  assert.equal(r.bannerBold, '9.0.0<script>');
  assert.equal(r.handoffBold, EVIL);
  assert.ok(r.tile.includes('zuletzt ' + EVIL + ' · '), r.tile);
  assert.equal(r.serverCard, EVIL);
  assert.equal(r.serverErr, EVIL);
  assert.equal(r.logs, EVIL);
});

test('an error message with markup shows as plain text in notices and dialogs', async () => {
  const r = await page.evaluate((evil) => {
    toast(evil, 'err');
    errorDialog(evil, evil);
    return {
      pwned: !!document.getElementById('pwned'),
      toast: document.querySelector('#toasts .toast:last-child span').textContent,
      title: document.querySelector('#modals .dialog:last-child h2').textContent,
      text: document.querySelector('#modals .dialog:last-child .dlg-text').textContent,
    };
  }, EVIL);
  assert.deepEqual(r, { pwned: false, toast: EVIL, title: EVIL, text: EVIL });
});
