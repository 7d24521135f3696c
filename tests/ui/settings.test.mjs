// The settings page against the real get_state and save_settings: one save 250 ms after the last
// change carrying the whole record, values that survive a reload, the checks made in the page, the
// look, and a slow reply that must not undo a newer change.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, until, sent, quiet, pauseClock, assertCommands } from './harness.mjs';

const probe = await startHost();
const have = new Set(await probe.commands());
await probe.stop();
assertCommands(have, ['get_state', 'save_settings']);

let host;
let browser;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off' } });
  browser = await startBrowser();
  // The pages' clock runs as usual; a test that checks the 250 ms stops it and moves it on itself.
  await browser.context.clock.install();
});
after(async () => {
  await browser.stop();
  await host.stop();
});

const settingsFile = () => JSON.parse(readFileSync(join(host.home, '.kavelnor', 'settings.json'), 'utf8'));
const saves = async () => (await host.calls()).filter((c) => c.cmd === 'save_settings');

// The saves this page has sent so far, read from the page at once.
const sentSaves = async (page) => (await sent(page)).filter((c) => c.cmd === 'save_settings');

// Runs `steps` with the page's clock standing still; it runs on afterwards, whatever happened.
async function clockStopped(page, steps) {
  await pauseClock(page);
  try {
    await steps();
  } finally {
    await page.clock.resume();
  }
}

async function settingsPage() {
  const page = await browser.context.newPage();
  await openLauncher(page, host);
  await settle(page);
  await page.click('[data-page="settings"]');
  return page;
}

test('changes within 250 ms are saved once, whole, and survive a reload', async () => {
  const page = await settingsPage();
  const before = (await saves()).length;
  const sentBefore = (await sentSaves(page)).length;
  await clockStopped(page, async () => {
    // Two changes, two more 200 ms later: each within 250 ms of the one before.
    await page.evaluate(() => {
      const width = document.getElementById('setWidth');
      width.value = '1600';
      width.dispatchEvent(new Event('change', { bubbles: true }));
      document.getElementById('setFull').click();
    });
    await page.clock.runFor(200);
    await page.evaluate(() => {
      document.querySelector('#setAccent [data-accent="#7bd88f"]').click();
      document.querySelector('#setAfter [data-after="keep"]').click();
    });
    await page.clock.runFor(249);
    assert.equal((await sentSaves(page)).length, sentBefore, 'nothing is sent before 250 ms have passed');
    await page.clock.runFor(1);
    assert.equal((await sentSaves(page)).length, sentBefore + 1, 'sent 250 ms after the last change');
    await page.clock.runFor(1000);
    assert.equal((await sentSaves(page)).length, sentBefore + 1, 'and only once');
  });
  await until(async () => (await saves()).length > before);
  const received = (await saves()).slice(before);
  assert.equal(received.length, 1);
  const v = received[0].args.value;
  assert.equal(Object.keys(v).length, 16);
  assert.deepEqual([v.width, v.fullscreen, v.accent, v.after_launch, v.language], [1600, true, '#7bd88f', 'keep', 'de']);
  // The host logs a call as it comes in; the file is written by the time the page has its reply.
  await quiet(page);
  const file = settingsFile();
  assert.deepEqual([file.width, file.fullscreen, file.accent, file.after_launch], [1600, true, '#7bd88f', 'keep']);

  await page.reload();
  await settle(page);
  await page.click('[data-page="settings"]');
  assert.equal(await page.inputValue('#setWidth'), '1600');
  assert.equal(await page.isChecked('#setFull'), true);
  assert.equal(await page.getAttribute('#setAccent .swatch.on', 'data-accent'), '#7bd88f');
  assert.equal(await page.getAttribute('#setAfter .on', 'data-after'), 'keep');
  await page.close();
});

test('width and height fall back when emptied; the native side repairs what it stores', async () => {
  const page = await settingsPage();
  const n = (await saves()).length;
  // Both changes go into one save, however slowly the machine types.
  await clockStopped(page, async () => {
    await page.fill('#setWidth', '');
    await page.dispatchEvent('#setWidth', 'change');
    await page.fill('#setHeight', '100');
    await page.dispatchEvent('#setHeight', 'change');
    await page.clock.runFor(250);
  });
  await until(async () => (await saves()).length > n);
  const received = (await saves()).slice(n);
  assert.equal(received.length, 1);
  const sent = received[0].args.value;
  assert.deepEqual([sent.width, sent.height], [1280, 100]);
  await until(() => page.evaluate(() => S.o.settings.height === 480));
  assert.equal(settingsFile().height, 100);
  await page.close();
});

test('player names: bad ones are refused in the page, an empty one is stored', async () => {
  const page = await settingsPage();
  for (const bad of ['Steve!', 'A'.repeat(17)]) {
    const n = (await sentSaves(page)).length;
    await clockStopped(page, async () => {
      // Set directly: the field's own limit of 16 characters would cut the long one while typing.
      const told = await page.evaluate((v) => {
        document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
        const f = document.getElementById('setName');
        f.value = v;
        f.dispatchEvent(new Event('change', { bubbles: true }));
        return [...document.querySelectorAll('#toasts .toast.err span')].map((t) => t.textContent);
      }, bad);
      assert.equal(told.length, 1, bad);
      assert.match(told[0], /1 bis 16 Zeichen/);
      // Well past the quiet time of a save.
      await page.clock.runFor(1000);
      assert.equal((await sentSaves(page)).length, n, bad + ' is not sent');
    });
  }
  await page.fill('#setName', '  Kavel_1 ');
  await page.dispatchEvent('#setName', 'change');
  await until(() => settingsFile().player_name === 'Kavel_1');
  await page.fill('#setName', '');
  await page.dispatchEvent('#setName', 'change');
  await until(() => settingsFile().player_name === '');
  await page.close();
});

test('a new player name reloads the profile even when another change follows at once', async () => {
  const page = await settingsPage();
  const whoami = async () => (await host.calls()).filter((c) => c.cmd === 'whoami').length;
  const full = await page.isChecked('#setFull');
  const before = await whoami();
  const sentBefore = (await sentSaves(page)).length;
  // Clicking the switch takes the focus from the name field, so both changes come within 250 ms
  // (on the stopped clock, however slowly the machine clicks) and go out in one save.
  await clockStopped(page, async () => {
    await page.fill('#setName', 'Kavel_2');
    await page.click('label:has(#setFull)');
    await page.clock.runFor(250);
    const one = (await sentSaves(page)).slice(sentBefore);
    assert.equal(one.length, 1);
    assert.deepEqual([one[0].args.value.player_name, one[0].args.value.fullscreen], ['Kavel_2', !full]);
  });
  await until(() => settingsFile().player_name === 'Kavel_2' && settingsFile().fullscreen === !full);
  await until(async () => (await whoami()) > before);
  await page.close();
});

test('a new player name whose save reply comes back after a newer change still reloads the profile', async () => {
  const page = await settingsPage();
  const whoami = async () => (await host.calls()).filter((c) => c.cmd === 'whoami').length;
  await page.evaluate(() => {
    const real = window.native.invoke;
    window.__release = null;
    window.native.invoke = (cmd, args) => {
      const reply = real(cmd, args);
      if (cmd !== 'save_settings' || window.__holding === false) return reply;
      window.__holding = false;
      return reply.then((v) => new Promise((resolve) => (window.__release = () => resolve(v))));
    };
  });
  const before = await whoami();
  await page.fill('#setName', 'Kavel_3');
  await page.dispatchEvent('#setName', 'change');
  await page.waitForFunction(() => typeof window.__release === 'function');
  await page.evaluate(() => {
    const f = document.getElementById('setHeight');
    f.value = '800';
    f.dispatchEvent(new Event('change', { bubbles: true }));
    window.__release();
  });
  await until(() => settingsFile().height === 800);
  await until(async () => (await whoami()) > before);
  assert.deepEqual(await page.evaluate(() => [S.o.settings.player_name, S.o.settings.height]), ['Kavel_3', 800]);
  await page.close();
});

test('a save still in flight does not undo a newer change', async () => {
  const page = await settingsPage();
  let release;
  const held = new Promise((r) => (release = r));
  let first = true;
  // The first save runs at once on the native side; only its reply is held back.
  await page.route(/cmd=save_settings/, async (route) => {
    const response = await route.fetch();
    if (first) {
      first = false;
      await held;
    }
    await route.fulfill({ response });
  });
  const n = (await saves()).length;
  await page.click('#setAccent [data-accent="#a78bfa"]');
  await until(async () => (await saves()).length > n);
  // The first save is on its way; now the user changes the width.
  await page.fill('#setWidth', '1700');
  await page.dispatchEvent('#setWidth', 'change');
  await until(async () => (await saves()).length > n + 1);
  await until(() => settingsFile().width === 1700);
  release();
  // The held reply is in and handled.
  await quiet(page);
  const s = await page.evaluate(() => S.o.settings);
  assert.deepEqual([s.accent, s.width], ['#a78bfa', 1700]);
  assert.equal(await page.inputValue('#setWidth'), '1700');
  await page.unroute(/cmd=save_settings/);
  await page.close();
});

test('a save reply that comes back while a newer change waits for its save does not undo that change', async () => {
  const page = await settingsPage();
  // Hold the reply of the next save in the page until the test lets it through.
  await page.evaluate(() => {
    const real = window.native.invoke;
    window.__release = null;
    window.native.invoke = (cmd, args) => {
      const reply = real(cmd, args);
      if (cmd !== 'save_settings' || window.__holding === false) return reply;
      window.__holding = false;
      return reply.then((v) => new Promise((resolve) => (window.__release = () => resolve(v))));
    };
  });
  await page.click('#setAccent [data-accent="#4fd1c5"]');
  await page.waitForFunction(() => typeof window.__release === 'function');
  const n = (await saves()).length;
  const sentBefore = (await sentSaves(page)).length;
  // The user changes the height; the old reply lands inside the 250 ms before its save (the clock
  // stands still meanwhile, and the next evaluation runs after the reply's handling).
  await clockStopped(page, async () => {
    await page.evaluate(() => {
      const f = document.getElementById('setHeight');
      f.value = '900';
      f.dispatchEvent(new Event('change', { bubbles: true }));
      window.__release();
    });
    assert.deepEqual(await page.evaluate(() => [S.o.settings.accent, S.o.settings.height]), ['#4fd1c5', 900]);
    assert.equal((await sentSaves(page)).length, sentBefore, 'the height waits for its save');
    await page.clock.runFor(250);
    assert.equal((await sentSaves(page)).length, sentBefore + 1);
  });
  await until(async () => (await saves()).length > n);
  await until(() => settingsFile().height === 900);
  await quiet(page);
  assert.deepEqual(await page.evaluate(() => [S.o.settings.accent, S.o.settings.height]), ['#4fd1c5', 900]);
  assert.equal(settingsFile().accent, '#4fd1c5');
  await page.close();
});

test('the accent colours the page and picks a readable text colour', async () => {
  const page = await settingsPage();
  const look = (accent) => page.evaluate((a) => {
    S.o.settings.xmas = 'off';
    S.o.settings.accent = a;
    applyLook();
    const st = getComputedStyle(document.documentElement);
    return [st.getPropertyValue('--ac').trim(), st.getPropertyValue('--ac-fg').trim(), st.getPropertyValue('--ac-soft').trim()];
  }, accent);
  assert.deepEqual(await look('#ff7a8a'), ['#ff7a8a', '#0a0a0b', 'rgba(255,122,138,0.12)']);
  assert.deepEqual(await look('#2050a0'), ['#2050a0', '#ffffff', 'rgba(32,80,160,0.12)']);
  const theme = await look('');
  assert.equal(theme[0], '#ecebe6');
  await page.close();
});
