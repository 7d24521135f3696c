// What moves at rest: the page asks for no frame and runs no animation where nothing may move
// (another page open, the document hidden, effects off, a game running in the background), and the
// glow's candle flicker, stepped with the snow's frames, keeps the curve of the CSS animation it
// replaced.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle, pauseClock } from './harness.mjs';

let host;
const contexts = [];

before(async () => {
  host = await startHost();
});
after(async () => {
  for (const c of contexts) await c.stop();
  await host.stop();
});

const JULY = new Date(2025, 6, 15, 12);
const DECEMBER = new Date(2025, 11, 10, 12);

// The launcher on `when` with `effects`, showing `pageName`; its clock stands still from here on and
// moves only as the test says. Every animation frame the page asks for is counted. The clock
// belongs to the browser context, so each page has a context of its own; closing the page ends it.
async function launcherAt(when, effects, pageName) {
  const browser = await startBrowser();
  contexts.push(browser);
  const page = await browser.context.newPage();
  page.close = () => browser.stop();
  await page.clock.install({ time: when });
  await openLauncher(page, host);
  await settle(page);
  await page.evaluate(([effects, pageName]) => {
    S.o.settings = Object.assign({}, S.o.settings, { xmas: 'auto', effects });
    applyLook();
    show(pageName);
    const ask = window.requestAnimationFrame.bind(window);
    window.__asked = 0;
    window.requestAnimationFrame = (cb) => {
      window.__asked++;
      return ask(cb);
    };
  }, [effects, pageName]);
  await pauseClock(page);
  return page;
}

// The frames asked for in one second of the page's clock, after a tenth of a second in which the
// frames already asked for are drawn.
async function framesAsked(page) {
  await page.clock.runFor(100);
  await page.evaluate(() => {
    window.__asked = 0;
  });
  await page.clock.runFor(1000);
  return page.evaluate(() => window.__asked);
}

// The animations that run without end (a transition or a page's fade-in ends by itself).
const runningAnimations = (page) => page.evaluate(() => document.getAnimations()
  .filter((a) => a.playState === 'running' && a.effect.getComputedTiming().endTime === Infinity)
  .map((a) => a.animationName || String(a.effect.target && a.effect.target.className)));

const hideDocument = (page) => page.evaluate(() => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  document.dispatchEvent(new Event('visibilitychange'));
});

const gameInBackground = (page) => page.evaluate(() => {
  S.game = { pid: 4242, mc: '1.21.4' };
  window.dispatchEvent(new Event('blur'));
});

test('nothing asks for frames or animates where nothing may move', async () => {
  const cases = [
    { name: 'July, settings page', when: JULY, effects: true, page: 'settings' },
    { name: 'December, settings page, effects off', when: DECEMBER, effects: false, page: 'settings' },
    { name: 'December, start page, document hidden', when: DECEMBER, effects: true, page: 'home', then: hideDocument },
    { name: 'July, start page, document hidden', when: JULY, effects: true, page: 'home', then: hideDocument },
    { name: 'December, settings page, a game runs without focus', when: DECEMBER, effects: true, page: 'settings',
      then: gameInBackground },
    { name: 'July, start page, a game runs without focus', when: JULY, effects: true, page: 'home', then: gameInBackground },
  ];
  for (const c of cases) {
    const page = await launcherAt(c.when, c.effects, c.page);
    if (c.then) await c.then(page);
    assert.equal(await framesAsked(page), 0, c.name + ': frames asked for');
    assert.deepEqual(await runningAnimations(page), [], c.name + ': animations running');
    await page.close();
  }
});

test('the snow and the start page ask for frames while they may move, and resume when the window is back', async () => {
  let page = await launcherAt(DECEMBER, true, 'settings');
  // The snow alone, over the whole window; no CSS animation under it.
  assert.ok(await framesAsked(page) >= 30);
  assert.deepEqual(await runningAnimations(page), []);
  await gameInBackground(page);
  assert.equal(await framesAsked(page), 0);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.ok(await framesAsked(page) >= 30);
  assert.equal((await page.evaluate(() => Snow.state())).running, true);
  await page.close();

  // The start page in July: the figure and the background effects; the Play button's sheen is the
  // one CSS animation. Behind a game all stand still, and go on when the window is back.
  page = await launcherAt(JULY, true, 'home');
  assert.ok(await framesAsked(page) >= 60);
  await page.evaluate(() => document.getElementById('playBtn').removeAttribute('disabled'));
  assert.deepEqual(await runningAnimations(page), ['sheen']);
  await gameInBackground(page);
  assert.equal(await framesAsked(page), 0);
  assert.deepEqual(await runningAnimations(page), []);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.ok(await framesAsked(page) >= 60);
  assert.deepEqual(await runningAnimations(page), ['sheen']);
  assert.equal((await page.evaluate(() => Fx.state())).running, true);
  await page.close();
});

test('the glow flickers with the snow on the CSS animation\'s curve, and stands at full strength when still', async () => {
  const page = await launcherAt(DECEMBER, true, 'settings');
  // The curve the style sheet used to run: 9 s, eased in and out between its points.
  const pairs = await page.evaluate(() => {
    const el = document.createElement('div');
    document.body.append(el);
    const points = [[0, 1], [0.17, 0.86], [0.29, 0.97], [0.46, 0.82], [0.63, 0.95], [0.81, 0.89], [1, 1]];
    const anim = el.animate(points.map(([offset, opacity]) => ({ offset, opacity, easing: 'ease-in-out' })),
      { duration: 9000, iterations: Infinity });
    anim.pause();
    const out = [];
    for (const t of [0, 0.4, 1.2, 1.53, 2.0, 2.61, 3.3, 4.14, 5.0, 5.67, 6.5, 7.29, 8.2, 8.95, 9.7, 13.9]) {
      anim.currentTime = t * 1000;
      out.push([t, Number(getComputedStyle(el).opacity), Snow.candle(t)]);
    }
    el.remove();
    return out;
  });
  for (const [t, css, ours] of pairs) assert.ok(Math.abs(css - ours) < 0.002, `at ${t} s: ${ours} against ${css}`);

  // Running, the glow's opacity moves; with effects off it is the style sheet's again (full).
  const seen = new Set();
  for (let i = 0; i < 6; i++) {
    await page.clock.runFor(500);
    seen.add((await page.evaluate(() => Snow.state())).glow);
  }
  assert.ok(seen.size >= 4, [...seen].join(' '));
  for (const v of seen) assert.ok(Number(v) >= 0.82 && Number(v) <= 1, v);
  await page.evaluate(() => {
    S.o.settings.effects = false;
    applyLook();
  });
  // Calm mode makes every change a transition of a hundredth of a millisecond.
  assert.equal((await page.evaluate(() => Snow.state())).glow, '');
  await page.waitForFunction(() => getComputedStyle(document.querySelector('.x-glow')).opacity === '1');
  await page.close();
});
