// A tooltip belongs to what the pointer rests on: once a confirmation dialog covers the trash
// button under a resting pointer, the button's tooltip is gone, whether the dialog opened with the
// click or on its own. In the real window (WebKitGTK on a private Xvfb display) the tooltip is a
// toolkit window of its own above the page, which the test looks for on the X screen; Chromium
// draws no tooltip headless, so there the test asks what the engine takes the pointer to be on.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { startHost, startBrowser, openLauncher, settle, until, SCALE } from './harness.mjs';
import { startDisplay, inRealWindow, run, grabScreen, boxOf, XSIZE, TITLE, programFromEnv } from './real_window.mjs';

const XPOINTER = programFromEnv('KAV_UI_XPOINTER');
const RUN_MS = Number(process.env.KAV_UI_WINDOW_MS) || 240000;
const SERVER = { name: 'Testserver', address: '127.0.0.1:1' };
const TRASH = '#serverList .srv-small button[title="Entfernen"]';
// How the confirmation opens: with a click on the button, or from the page while the pointer
// rests on the button (as any dialog that opens on its own does).
const OPENINGS = ['click', 'page'];

// --- Chromium ---------------------------------------------------------------------------------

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

test('Chromium: once the confirmation covers the trash button, the pointer is on the dialog\'s backdrop, which has no tooltip', async () => {
  await page.evaluate((server) => {
    show('servers');
    S.servers = [server];
    renderServers(false);
  }, SERVER);
  const trash = page.locator(TRASH);
  for (const opening of OPENINGS) {
    const box = await trash.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    assert.equal(await trash.evaluate((b) => b.matches(':hover')), true, opening + ': the pointer rests on the button');
    if (opening === 'click') await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
    else await trash.evaluate((b) => b.click());
    await page.waitForSelector('#modals .backdrop .dialog');
    // What the engine takes the pointer to be on, once the dialog is drawn: its tooltip is that
    // element's title, or the nearest one above it.
    const under = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const hovered = [...document.querySelectorAll(':hover')].at(-1);
      resolve({ hovered: hovered ? hovered.className : null, tip: hovered?.closest('[title]')?.title ?? null,
        trash: document.querySelector('#serverList .srv-small button[title="Entfernen"]').matches(':hover') });
    }))));
    assert.deepEqual(under, { hovered: 'backdrop', tip: null, trash: false }, opening);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
  }
});

// --- the real window --------------------------------------------------------------------------

// Runs in the real window as the test hook. A yellow frame marks the trash button for the test to
// find it, a cyan square in the corner shows while a dialog is open; the test says "next" by
// widening the window by a pixel: first open the confirmation from the page, then close it, then
// (after the test's click opened it again) close it, then end.
async function realWindowSteps(server) {
  await startPage();
  show('servers');
  S.servers = [server];
  renderServers(false);
  const mark = (id, css) => {
    let m = document.getElementById(id);
    if (!m) {
      m = document.createElement('div');
      m.id = id;
      document.body.append(m);
    }
    m.style.cssText = 'position:fixed;z-index:1000;pointer-events:none;' + css;
  };
  const trash = () => document.querySelector('#serverList .srv-small button[title="Entfernen"]');
  const steps = [() => trash().click(), () => dialogs.slice().forEach((d) => d.close()),
    () => dialogs.slice().forEach((d) => d.close())];
  const seen = [];
  let width = innerWidth;
  for (;;) {
    const r = trash().getBoundingClientRect();
    mark('trashMark', `border:2px solid rgb(255,255,0);left:${r.left - 5}px;top:${r.top - 5}px;width:${r.width + 10}px;height:${r.height + 10}px`);
    mark('dialogMark', `left:0;top:${innerHeight - 12}px;width:12px;height:12px;background:rgb(0,255,255);` +
      `display:${dialogs.length && !document.querySelector('#modals .backdrop.out') ? 'block' : 'none'}`);
    if (dialogs.length) seen.push(dialogs[0].el.querySelector('h2').textContent);
    if (innerWidth !== width) {
      width = innerWidth;
      const step = steps.shift();
      if (!step) break;
      step();
    }
    await sleep(50);
  }
  return JSON.stringify({ dialogs: [...new Set(seen)] });
}

const output = (cmd, args, env) => new Promise((resolve, reject) => {
  const p = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  p.stdout.on('data', (d) => { out += d; });
  p.on('error', reject);
  p.on('exit', (code) => (code === 0 ? resolve(out) : reject(new Error(`${cmd} ended with ${code}`))));
});
// The toolkit's tooltip windows on the screen, as "x y width height".
const tooltips = async (env) => (await output(XPOINTER, ['tooltips'], env)).split('\n').filter(Boolean);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let display;
before(async () => {
  display = await startDisplay();
});
after(() => {
  if (display) display.proc.kill('SIGTERM');
});

test('the real window: once the confirmation covers the trash button, its tooltip is gone', async () => {
  const found = [];
  let width = 1240;
  const next = (env) => run(XSIZE, [TITLE, String(++width), '760'], env);
  const result = await inRealWindow(display.name, {
    settings: { language: 'de', xmas: 'off', effects: false },
    script: `return await (${realWindowSteps})(${JSON.stringify(SERVER)});\n`,
    limitMs: RUN_MS,
    label: 'tooltip',
    whileRunning: async (env) => {
      const dialogShown = async () => boxOf(await grabScreen(env), [0, 255, 255]) !== null;
      for (const opening of ['page', 'click']) {
        // The pointer comes from outside the window onto the button and rests there until the
        // button's tooltip shows.
        assert.equal(await run(XPOINTER, ['move', '1390', '890'], env), 0);
        const b = await until(async () => boxOf(await grabScreen(env), [255, 255, 0]), RUN_MS);
        const [x, y] = [Math.round((b.x0 + b.x1) / 2), Math.round((b.y0 + b.y1) / 2)];
        assert.equal(await run(XPOINTER, ['move', String(x), String(y)], env), 0);
        await until(async () => (await tooltips(env)).length > 0, RUN_MS);
        if (opening === 'page') assert.equal(await next(env), 0, 'the window could not be sized');
        else assert.equal(await run(XPOINTER, ['click'], env), 0);
        await until(dialogShown, RUN_MS);
        // The engine has a moment to look at what lies under the pointer (a few frames; longer on
        // a busy machine); then, for a while, no tooltip is on the screen while the dialog is.
        const end = Date.now() + 5000 * SCALE;
        let shown = await tooltips(env);
        while (shown.length && Date.now() < end) {
          await sleep(100);
          shown = await tooltips(env);
        }
        for (let i = 0; i < 8 && !shown.length; i++) {
          await sleep(150);
          shown = await tooltips(env);
        }
        if (!(await dialogShown())) found.push(`${opening}: the dialog closed on its own`);
        if (shown.length) found.push(`${opening}: a tooltip at ${shown[0]} over the open dialog`);
        assert.equal(await next(env), 0, 'the window could not be sized');
        await until(async () => !(await dialogShown()), RUN_MS);
      }
      assert.equal(await next(env), 0, 'the window could not be sized');
    },
  });
  assert.deepEqual(result.dialogs, ['Testserver entfernen?']);
  assert.deepEqual(found, []);
});
