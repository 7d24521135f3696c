// Language choice against the real language commands: the first start guesses and stores a
// language, a stored one is used, the pickers switch through set_language and a reload, and the
// rest of the settings survive the switch.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startHost, startBrowser, openLauncher, settle, until, sent, quiet, waitToast } from './harness.mjs';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const table = (code) => JSON.parse(readFileSync(join(REPO, 'app', 'i18n', code + '.json'), 'utf8'));
const settingsOf = (host) => JSON.parse(readFileSync(join(host.home, '.kavelnor', 'settings.json'), 'utf8'));
// The page's language, or null while it reloads.
const langOf = (page) => page.evaluate(() => document.documentElement.classList.contains('i18n') && document.documentElement.lang).catch(() => null);
const navText = (page) => page.locator('[data-page="settings"] .nav-label').textContent();

test('first start: the browser language is guessed, stored and shown', async () => {
  const host = await startHost();
  const browser = await startBrowser({ locale: 'pt-BR', languages: ['pt-BR', 'en'] });
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'pt');
    assert.equal(await navText(page), table('pt')['Einstellungen']);
    assert.equal(await page.locator('#langName').textContent(), 'Português (Brasil)');
    assert.equal(settingsOf(host).language, 'pt');
    const calls = (await host.calls()).map((c) => c.cmd + ' ' + JSON.stringify(c.args));
    assert.deepEqual(calls.slice(0, 2), ['get_language {}', 'set_language {"lang":"pt"}']);
    assert.deepEqual(calls.filter((c) => c.startsWith('i18n_table')).sort(),
      ['i18n_table {"lang":"en"}', 'i18n_table {"lang":"pt"}']);
  } finally {
    await browser.stop();
    await host.stop();
  }
});

test('switching to Russian goes through set_language and a reload, keeps the other settings and speaks Russian plurals', async () => {
  const host = await startHost({ settings: { language: 'de', xmas: 'off', player_name: 'Steve', accent: '#6aa8ff', width: 1600 } });
  const browser = await startBrowser();
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    await settle(page);
    assert.equal(await navText(page), 'Einstellungen');
    // The current language does nothing.
    await page.click('#langBtn');
    await page.click('#langPop [data-lang="de"]');
    assert.equal((await sent(page)).filter((c) => c.cmd === 'set_language').length, 0);
    assert.equal(await page.evaluate(() => window.__marker = 'kept', null), 'kept');

    await page.click('#langPop [data-lang="ru"]');
    await page.waitForFunction(() => window.__marker === undefined && document.documentElement.classList.contains('i18n'));
    const ru = table('ru');
    assert.equal(await navText(page), ru['Einstellungen']);
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ru');
    const plural = ru['{n} Dateien hinzugefügt'];
    const forms = await page.evaluate(() => [1, 2, 5, 21].map((n) => tp('{n} Dateien hinzugefügt', n)));
    assert.deepEqual(forms, [
      plural.one.replace('{n}', '1'), plural.few.replace('{n}', '2'), plural.many.replace('{n}', '5'), plural.one.replace('{n}', '21'),
    ]);
    const s = settingsOf(host);
    assert.deepEqual([s.language, s.player_name, s.accent, s.width], ['ru', 'Steve', '#6aa8ff', 1600]);
  } finally {
    await browser.stop();
    await host.stop();
  }
});

test('the settings page grid switches too; Japanese and Chinese get their language tags', async () => {
  const host = await startHost({ settings: { language: 'en', xmas: 'off' } });
  const browser = await startBrowser();
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    assert.equal(await navText(page), 'Settings');
    const grid = await page.evaluate(() => [...document.querySelectorAll('#setLang .lang-b')].map((b) => [b.dataset.lang, b.lang, b.classList.contains('on')]));
    assert.equal(grid.length, 13);
    assert.deepEqual(grid.find((g) => g[0] === 'zh'), ['zh', 'zh-Hans', false]);
    assert.deepEqual(grid.find((g) => g[2]), ['en', 'en', true]);
    await page.evaluate(() => document.querySelector('#setLang [data-lang="ja"]').click());
    await until(async () => (await langOf(page)) === 'ja');
    assert.equal(await navText(page), table('ja')['Einstellungen']);
    await page.evaluate(() => {
      i18nSwitch('zh');
    });
    await until(async () => (await langOf(page)) === 'zh-Hans');
    assert.equal(settingsOf(host).language, 'zh');
  } finally {
    await browser.stop();
    await host.stop();
  }
});

// Answers a command call of the page with a failure, as the native side would.
const failWith = (message) => async (route) => {
  const id = Number(new URL(route.request().url()).searchParams.get('id'));
  await route.fulfill({ contentType: 'text/javascript', body: '__nativeReply(' + JSON.stringify({ id, ok: false, value: message }) + ')' });
};
const LANG_CMDS = /cmd=(get_language|set_language|i18n_table)&/;

test('failing language commands: the page still shows, with the German texts; a failed get_language still guesses and stores', async () => {
  const host = await startHost({ settings: { language: 'fr', xmas: 'off' } });
  const browser = await startBrowser({ locale: 'it-IT', languages: ['it-IT'] });
  try {
    const page = await browser.page();
    await page.route(LANG_CMDS, failWith('kaputt'));
    await openLauncher(page, host);
    await settle(page);
    const all = await page.evaluate(() => ({
      lang: I18N.lang,
      attr: document.documentElement.lang,
    }));
    assert.deepEqual(all, { lang: 'en', attr: 'en' });
    assert.equal(await page.isVisible('.shell'), true);
    assert.equal(await navText(page), 'Einstellungen');
    assert.equal(settingsOf(host).language, 'fr');

    // Only get_language fails: the stored French is not seen, so the browser's language is guessed and stored.
    await page.unroute(LANG_CMDS);
    await page.route(/cmd=get_language&/, failWith('kaputt'));
    await page.reload();
    await until(async () => (await langOf(page)) === 'it');
    assert.equal(await navText(page), table('it')['Einstellungen']);
    assert.equal(settingsOf(host).language, 'it');
  } finally {
    await browser.stop();
    await host.stop();
  }
});

test('a refused language switch leaves the page as it is and shows why', async () => {
  const host = await startHost({ settings: { language: 'de', xmas: 'off' } });
  const browser = await startBrowser();
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    await settle(page);
    await page.route(/cmd=set_language&/, failWith('Diese Sprache gibt es im Launcher nicht.'));
    await page.evaluate(() => (window.__marker = 'kept'));
    await page.click('[data-page="settings"]');
    await page.click('#setLang [data-lang="it"]');
    await waitToast(page, 'Diese Sprache gibt es im Launcher nicht.', 'err');
    // No reload follows the notice: the page is still the same one once it has drawn twice more.
    await quiet(page);
    assert.deepEqual(await page.evaluate(() => [window.__marker, I18N.lang, document.documentElement.lang]), ['kept', 'de', 'de']);
    assert.equal(await navText(page), 'Einstellungen');
    assert.equal(settingsOf(host).language, 'de');
  } finally {
    await browser.stop();
    await host.stop();
  }
});

test('the stored language is the native side\'s too from the start: its messages come in it', async () => {
  const host = await startHost({ settings: { language: 'fr', xmas: 'off' } });
  const browser = await startBrowser();
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    assert.equal(await page.evaluate(() => I18N.lang), 'fr');
    // A message made on the native side, before anything in this run switched the language.
    const message = await page.evaluate(() => window.native.invoke('set_language', { lang: 'xx' }).then(() => 'switched', (e) => String(e)));
    assert.equal(message, table('fr')['Diese Sprache gibt es im Launcher nicht.']);
  } finally {
    await browser.stop();
    await host.stop();
  }
});
