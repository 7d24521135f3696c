// The console panel: the 4000-line limit, the colour of error and warning lines, the filter, the
// unread dot, and a flood of lines drawn as only the rows in view (in Chromium and, through the
// real window, in WebKitGTK).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle, SCALE } from './harness.mjs';
import { consoleFlood, FLOOD_EXPECTED } from './console_flood.mjs';
import { startDisplay, inRealWindow } from './real_window.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off' } });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
});
after(async () => {
  await browser.stop();
  await host.stop();
});

// The rows in the body, and whether they show the end of the log.
const drawn = () => page.evaluate(() => {
  const body = document.getElementById('consoleBody');
  const rows = [...document.querySelectorAll('#consoleBody > div')];
  return { texts: rows.map((r) => r.textContent), end: body.scrollHeight - body.scrollTop - body.clientHeight <= 1,
    height: body.scrollHeight };
});
const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

test('4001 lines keep the last 4000; the dot marks lines that came while the panel was closed', async () => {
  const r = await page.evaluate(() => {
    S.logs = [];
    document.getElementById('consoleDot').hidden = true;
    for (let i = 1; i <= 4001; i++) addLog('line ' + i);
    const dot = !document.getElementById('consoleDot').hidden;
    document.getElementById('consoleBtn').click();
    return { kept: S.logs.length, first: S.logs[0], dot, dotAfter: !document.getElementById('consoleDot').hidden };
  });
  assert.deepEqual(r, { kept: 4000, first: 'line 2', dot: true, dotAfter: false });
  // Opened at the end: the last lines in order, only those near the view in the body, and room
  // for all 4000 to scroll through.
  const open = await drawn();
  assert.equal(open.end, true);
  assert.equal(open.texts.at(-1), 'line 4001');
  assert.ok(open.texts.length >= 10 && open.texts.length < 100, `${open.texts.length} rows`);
  assert.deepEqual(open.texts, open.texts.map((_, i) => 'line ' + (4002 - open.texts.length + i)));
  assert.ok(open.height > 4000 * 18, `scroll height ${open.height}`);
  await page.evaluate(() => { document.getElementById('consoleBody').scrollTop = 0; });
  await frames();
  assert.equal((await drawn()).texts[0], 'line 2');
  // At the end, a new line is drawn at the next frame and the oldest leaves the log.
  await page.evaluate(() => {
    const body = document.getElementById('consoleBody');
    body.scrollTop = body.scrollHeight;
  });
  await frames();
  await page.evaluate(() => addLog('line 4002'));
  await frames();
  const after = await drawn();
  assert.deepEqual([after.texts.at(-1), after.end, await page.evaluate(() => S.logs[0])], ['line 4002', true, 'line 3']);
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
  await page.waitForFunction(() => S.logs.includes('[main/ERROR]: after the flood') &&
    [...document.querySelectorAll('#consoleBody > div')].at(-1).textContent === '[main/ERROR]: after the flood', null, { timeout: 15000 * SCALE });
  const got = await page.evaluate(() => ({
    logs: S.logs.slice(),
    rows: [...document.querySelectorAll('#consoleBody > div')].map((d) => [d.textContent, d.className]),
  }));
  const expected = ['before the flood', '… 7 Zeilen übersprungen …', '… 1 Zeile übersprungen …', '[main/ERROR]: after the flood'];
  assert.deepEqual(got.logs, expected);
  assert.deepEqual(got.rows, [[expected[0], ''], [expected[1], ''], [expected[2], ''], [expected[3], 'err']]);
});

// Both engines answer the same: checked against one table so neither can drift.
function expectFlood(got) {
  const { mostRows, viewRows, ...flood } = got.flood;
  // Only the rows near the view are in the body, whatever the log holds.
  assert.ok(mostRows <= viewRows + 40, `${mostRows} rows in the body for ${viewRows} in view`);
  assert.deepEqual({ ...got, flood, floodMs: undefined }, { ...FLOOD_EXPECTED, floodMs: undefined });
}

test('a flood of lines: the body holds the rows in view, follows the end, keeps a line scrolled to, a selection, and the filter', async () => {
  await page.setViewportSize({ width: 1240, height: 760 });
  const got = await page.evaluate(consoleFlood);
  expectFlood(got);
  // A narrower window wraps the long lines into more rows: the view is measured again.
  await page.setViewportSize({ width: 1000, height: 640 });
  expectFlood(await page.evaluate(consoleFlood));
});

test('the same flood in the real window (WebKitGTK)', async () => {
  // Chromium's part is done: its page, animated, would draw on beside the real window meanwhile.
  await browser.stop();
  const display = await startDisplay();
  try {
    const script = `
      await until(() => document.documentElement.classList.contains('i18n') && S.o !== null, 'the start page', 60000);
      return JSON.stringify(await (${consoleFlood})());
    `;
    const got = await inRealWindow(display.name, {
      settings: { language: 'de', xmas: 'off', effects: false, start_mode: 'official' },
      script, limitMs: 480000, label: 'console flood',
    });
    console.log(`# the flood took ${got.floodMs} ms in WebKitGTK`);
    expectFlood(got);
  } finally {
    display.proc.kill('SIGTERM');
  }
});
