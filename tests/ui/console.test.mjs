// The console panel: the 4000-line limit, the colour of error and warning lines, the filter, and
// the unread dot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost();
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
});

test('4001 lines keep the last 4000; the dot marks lines that came while the panel was closed', async () => {
  const r = await page.evaluate(() => {
    S.logs = [];
    document.getElementById('consoleDot').hidden = true;
    for (let i = 1; i <= 4001; i++) addLog('line ' + i);
    const dot = !document.getElementById('consoleDot').hidden;
    document.getElementById('consoleBtn').click();
    const rows = document.querySelectorAll('#consoleBody > div');
    return { kept: S.logs.length, first: S.logs[0], dot, rows: rows.length, firstRow: rows[0].textContent,
      dotAfter: !document.getElementById('consoleDot').hidden };
  });
  assert.deepEqual(r, { kept: 4000, first: 'line 2', dot: true, rows: 4000, firstRow: 'line 2', dotAfter: false });
  // With the panel open, a new line is appended and the oldest row leaves.
  const after = await page.evaluate(() => {
    addLog('line 4002');
    const rows = document.querySelectorAll('#consoleBody > div');
    return [rows.length, rows[0].textContent, rows[rows.length - 1].textContent];
  });
  assert.deepEqual(after, [4000, 'line 3', 'line 4002']);
});

test('error and warning lines by whole words, case-sensitive; the filter ignores case', async () => {
  const lines = [
    '[12:00:01] [Render thread/WARN]: slow chunk',
    'java.lang.IllegalStateException: nope',
    'Exception in thread "main"',
    '[12:00:02] [main/ERROR]: boom',
    'FATAL crash',
    'an error in lower case',
    'WARNING is not WARN',
  ];
  const got = await page.evaluate((list) => {
    S.logs = [];
    list.forEach(addLog);
    document.getElementById('consoleFilter').value = '';
    renderConsole();
    const classes = [...document.querySelectorAll('#consoleBody > div')].map((d) => d.className);
    const f = document.getElementById('consoleFilter');
    f.value = 'error';
    f.dispatchEvent(new Event('input'));
    const filtered = [...document.querySelectorAll('#consoleBody > div')].map((d) => d.textContent);
    f.value = '';
    f.dispatchEvent(new Event('input'));
    return { classes, filtered };
  }, lines);
  assert.deepEqual(got.classes, ['warn', '', 'err', 'err', 'err', '', 'warn']);
  assert.deepEqual(got.filtered, ['[12:00:02] [main/ERROR]: boom', 'an error in lower case']);
});

test('an empty log says so; clearing empties it', async () => {
  const got = await page.evaluate(() => {
    addLog('something');
    document.getElementById('consoleClear').click();
    return [S.logs.length, document.getElementById('consoleBody').textContent];
  });
  assert.deepEqual(got, [0, 'Noch keine Ausgabe. Sobald Minecraft läuft, erscheint hier das Spiel-Log.']);
});

test('log lines come in through the game-log event, and lines the launcher had to drop are told as skipped', async () => {
  await page.evaluate(() => {
    S.logs = [];
    document.getElementById('consoleFilter').value = '';
    if (document.getElementById('console').hidden) document.getElementById('consoleBtn').click();
    renderConsole();
  });
  await host.emit('game-log', { line: 'before the flood' });
  await host.emit('game-log', { skipped: 7 });
  await host.emit('game-log', { skipped: 1 });
  await host.emit('game-log', { line: '[main/ERROR]: after the flood' });
  await page.waitForFunction(() => S.logs.includes('[main/ERROR]: after the flood'), null, { timeout: 15000 });
  const got = await page.evaluate(() => ({
    logs: S.logs.slice(),
    rows: [...document.querySelectorAll('#consoleBody > div')].map((d) => [d.textContent, d.className]),
  }));
  const expected = ['before the flood', '… 7 Zeilen übersprungen …', '… 1 Zeile übersprungen …', '[main/ERROR]: after the flood'];
  assert.deepEqual(got.logs, expected);
  assert.deepEqual(got.rows, [[expected[0], ''], [expected[1], ''], [expected[2], ''], [expected[3], 'err']]);
});
