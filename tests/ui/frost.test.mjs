// The start page's frosted panes (pills, version button, banner) paint a blurred copy of the hero's
// picture, made once, in place of a backdrop blur that the compositor redoes at every frame while
// anything moves. The copy must look like the blur it replaces: for the start picture, a seasonal
// wallpaper, a picture of strong blocks (where a pane showing the wrong part of the copy, or the
// copy at a wrong scale, stands out), after the window is resized and after a pane has moved.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher, settle, until, decodePng } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
  await settle(page);
  // The seasonal overlay lies over everything and moves, and the panes' texts may change between
  // two pictures as the page's start goes on: neither is what is compared here.
  await page.addStyleTag({
    content: '.xmas-layer { display: none !important; } ' +
      '.hero :is(.pill, .ver-btn, .banner) { color: transparent !important; } ' +
      '.hero :is(.pill, .ver-btn, .banner) * { visibility: hidden !important; }',
  });
});
after(async () => {
  await browser.stop();
  await host.stop();
});

const frames = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

// The shown panes' pixels as they are now.
async function panes() {
  const boxes = await page.evaluate(() => [...document.querySelectorAll('#hero :is(.pill, .ver-btn, .banner)')]
    .filter((e) => e.offsetParent && e.offsetWidth)
    .map((e) => {
      const r = e.getBoundingClientRect();
      return { name: e.id || e.className, clip: { x: r.left, y: r.top, width: r.width, height: r.height } };
    }));
  const out = [];
  for (const b of boxes) out.push({ name: b.name, img: decodePng(await page.screenshot({ clip: b.clip })) });
  return out;
}

const samePanes = (a, b) => a.length === b.length && a.every((p, i) => p.name === b[i].name &&
  p.img.w === b[i].img.w && p.img.h === b[i].img.h && p.img.px.every((v, k) => v === b[i].img.px[k]));

// The panes' pixels once two pictures in a row agree: on a busy machine a picture taken just after
// a change may still show part of the page as it was before it.
async function steadyPanes() {
  let last = await panes();
  await until(async () => {
    await frames();
    const next = await panes();
    const same = samePanes(last, next);
    last = next;
    return same;
  });
  return last;
}

// Each pane with the copy against the same pane with the backdrop blur: the mean difference of a
// channel over the pane, and the largest over blocks of 4 × 4 pixels (averaged within the block).
async function copyAgainstBlur() {
  // Taken again if the panes went back to their backdrop blur meanwhile (a resize seen late).
  let copy;
  await until(async () => {
    if (!(await page.evaluate(() => Frost.ready()))) return false;
    await frames();
    copy = await steadyPanes();
    return page.evaluate(() => Frost.ready());
  });
  await page.evaluate(() => document.getElementById('hero').classList.remove('frosted'));
  await frames();
  const blur = await steadyPanes();
  await page.evaluate(() => Frost.update());
  assert.deepEqual(blur.map((p) => p.name), copy.map((p) => p.name));
  return copy.map(({ name, img: a }, i) => {
    const b = blur[i].img;
    let sum = 0;
    let worst = 0;
    for (let i = 0; i < a.px.length; i++) sum += Math.abs(a.px[i] - b.px[i]);
    for (let by = 0; by + 4 <= a.h; by += 4) {
      for (let bx = 0; bx + 4 <= a.w; bx += 4) {
        for (let c = 0; c < 3; c++) {
          let d = 0;
          for (let y = by; y < by + 4; y++) for (let x = bx; x < bx + 4; x++) d += a.px[(y * a.w + x) * 3 + c] - b.px[(y * a.w + x) * 3 + c];
          worst = Math.max(worst, Math.abs(d) / 16);
        }
      }
    }
    return { name, mean: sum / a.px.length, worst };
  });
}

// Alike: on the start picture and the blocks the two agree within a mean of 1.2 and blocks of 5
// here, where a copy 30 px off gives up to 5 and 14. Where a bright light lies at a pane's edge (the
// wallpaper's) they differ more there: the backdrop blur stops at the pane's edge, the copy blurs in
// what lies beyond it.
const ALIKE = { mean: 2, worst: 8 };
function assertAlike(results, what, { mean, worst } = ALIKE) {
  assert.ok(results.length >= 3, `${what}: only ${results.length} panes show`);
  const off = results.filter((r) => r.mean > mean || r.worst > worst);
  assert.deepEqual(off.map((r) => `${r.name}: mean ${r.mean.toFixed(2)}, worst block ${r.worst.toFixed(1)}`), [], what);
}

// A picture of strong, irregular blocks, so that any pane showing the wrong part shows other colours.
async function showBlocks() {
  await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 720;
    c.height = 300;
    const g = c.getContext('2d');
    for (let y = 0; y < 300; y += 20) {
      for (let x = 0; x < 720; x += 30) {
        const k = (x * 7 + y * 13) % 97;
        g.fillStyle = `rgb(${(k * 53) % 256},${(k * 101 + 80) % 256},${(k * 29 + 160) % 256})`;
        g.fillRect(x, y, 30, 20);
      }
    }
    document.getElementById('heroBg').style.backgroundImage = `url("${c.toDataURL()}")`;
    Frost.update();
  });
}

test('the panes show the start picture as their backdrop blur did', async () => {
  assertAlike(await copyAgainstBlur(), 'the start picture');
});

test('a picture of strong blocks: each pane shows its own part of it, at its scale', async () => {
  await showBlocks();
  assertAlike(await copyAgainstBlur(), 'the blocks');
  // The same comparison sees a copy one block off: it is not blind to the fault it guards against.
  await until(() => page.evaluate(() => Frost.ready()));
  await page.evaluate(() => {
    for (const p of document.querySelectorAll('#hero :is(.pill, .ver-btn)')) {
      const [x, y] = p.style.getPropertyValue('--frost-at').split(' ').map(parseFloat);
      p.style.setProperty('--frost-at', (x - 30) + 'px ' + (y - 30) + 'px');
    }
  });
  // Compared as above (which puts the copy back in its place at the end).
  const shifted = await copyAgainstBlur();
  assert.ok(shifted.some((r) => r.mean > ALIKE.mean || r.worst > ALIKE.worst), 'a shifted copy went unseen: ' + JSON.stringify(shifted));
});

test('after a resize and after a pane has moved, the copy is made again and fits', async () => {
  await showBlocks();
  await page.setViewportSize({ width: 1000, height: 640 });
  assertAlike(await copyAgainstBlur(), 'the blocks at 1000 × 640');
  // A longer first pill moves the ones after it.
  await page.evaluate(() => {
    document.getElementById('pillClient').textContent = 'eine viel längere Versionsangabe';
  });
  assertAlike(await copyAgainstBlur(), 'the blocks with the pills moved');
  await page.setViewportSize({ width: 1240, height: 760 });
});

test('while another page is open the panes ask for no frame, and catch up with a new picture once the start page is back', async () => {
  await until(() => page.evaluate(() => Frost.ready()));
  await page.evaluate(() => show('settings'));
  await frames();
  // The picture changes while the start page is hidden: with effects off nothing else moves there,
  // so every frame asked for would be the panes'.
  const asked = await page.evaluate(async () => {
    const ask = window.requestAnimationFrame;
    let n = 0;
    window.requestAnimationFrame = (cb) => {
      n++;
      return ask.call(window, cb);
    };
    document.getElementById('heroBg').style.backgroundImage = 'url("img/xmas/wall-01.webp")';
    Frost.update();
    await new Promise((r) => setTimeout(r, 400));
    window.requestAnimationFrame = ask;
    return n;
  });
  assert.equal(asked, 0);
  await page.evaluate(() => show('home'));
  assertAlike(await copyAgainstBlur(), 'the picture changed while away', { mean: 5, worst: 20 });
});

test('a seasonal wallpaper, and the banner: copy and blur alike; then nothing on the start page blurs its backdrop but the name plate', async () => {
  await page.evaluate(() => {
    S.o.settings = Object.assign({}, S.o.settings, { xmas: 'on', wallpaper: 'wall-03' });
    applyLook();
    const banner = document.getElementById('banner');
    banner.textContent = 'Offline: gespeicherte Daten';
    banner.hidden = false;
  });
  await until(() => page.evaluate(() => getComputedStyle(document.getElementById('heroBg')).backgroundImage.includes('wall-03')));
  const results = await copyAgainstBlur();
  assert.ok(results.some((r) => r.name === 'banner'), 'the banner was compared');
  assertAlike(results, 'the wallpaper', { mean: 5, worst: 20 });
  // Looked at while the panes show the copy: where the hero is resized late (on a busy machine) they
  // blur again until the next copy is made.
  let blurring;
  await until(async () => {
    if (!(await page.evaluate(() => Frost.ready()))) return false;
    await frames();
    blurring = await page.evaluate(() => [...document.querySelectorAll('#page-home *')]
      .filter((e) => e.offsetParent && e.id !== 'heroPlate' && getComputedStyle(e).backdropFilter !== 'none')
      .map((e) => e.id || e.className));
    return page.evaluate(() => Frost.ready());
  });
  assert.deepEqual(blurring, []);
});
