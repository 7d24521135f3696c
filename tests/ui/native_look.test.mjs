// What the page leaves to the web engine, drawn alike in Chromium and in the real window (WebKitGTK
// on a private Xvfb display): the 3D player figure, facing the viewer and turned to show its back
// and cape, and the native controls in the page's own colours. The test skin gives every face its
// own colours and the second layers a see-through grid, so a face drawn in the wrong depth order,
// or a part out of place, changes whole areas of the picture.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startHost, startBrowser, openLauncher, settle, until, decodePng, ARTIFACTS } from './harness.mjs';
import { startDisplay, inRealWindow, run, grabScreen, boxOf, XSIZE, TITLE } from './real_window.mjs';

const STAGE = { left: 420, top: 120, width: 300, height: 420 };
// Each pose shows on a background of its own colour, by which the test finds it on the screen.
const POSES = [
  { name: 'front', yaw: 0, cape: false, colour: [255, 0, 255] },
  { name: 'turned', yaw: 140, cape: true, colour: [0, 255, 255] },
];
// The colour of the cape picture's block (cx, cy) of 4 × 4 texels (drawFigure's block with hue 128).
const CAPE_BLOCK = (cx, cy) => [(cx * 53 + 128) % 256, (cy * 97 + cx * 31) % 256, ((cx ^ cy) * 71 + 128) % 256];
const RUN_MS = Number(process.env.KAV_UI_WINDOW_MS) || 240000;

// Runs in the page (either engine): draws the figure of `pose` on a fixed stage over the page,
// standing still (its clock stays at 0: no breathing, no swing), and colours the stage's background
// once the figure shows its pictures.
async function drawFigure({ stage, pose }) {
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  if (!window.__stillFrames) {
    // Every frame at the same moment: the figure's clock and turns stay where they start.
    const real = window.requestAnimationFrame.bind(window);
    window.requestAnimationFrame = (cb) => real(() => cb(1000));
    window.__stillFrames = true;
  }
  const picture = (w, h, rgba) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    const img = g.createImageData(w, h);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) img.data.set(rgba(x, y), (y * w + x) * 4);
    g.putImageData(img, 0, 0);
    return c.toDataURL('image/png');
  };
  // Blocks of 4 × 4 texels in colours far apart; the second layers a grid of single texels.
  const block = (x, y, hue) => [(((x >> 2) * 53) + hue) % 256, ((y >> 2) * 97 + (x >> 2) * 31) % 256, ((((x >> 2) ^ (y >> 2)) * 71) + hue) % 256, 255];
  // (The cape's blocks are CAPE_BLOCK below: the test looks for them.)
  const skin = picture(64, 64, (x, y) => {
    const over = (y < 16 && x >= 32) || (y >= 32 && y < 48) || (y >= 48 && (x < 16 || x >= 48));
    if (over) return x % 4 === 0 || y % 4 === 0 ? [250, 250, 250, 255] : [0, 0, 0, 0];
    return block(x, y, 0);
  });
  const cape = picture(64, 32, (x, y) => block(x, y, 128));
  document.getElementById('figureStage')?.remove();
  const el = document.createElement('div');
  el.id = 'figureStage';
  el.style.cssText = `position:fixed;left:${stage.left}px;top:${stage.top}px;width:${stage.width}px;height:${stage.height}px;` +
    'z-index:1000;background:#000';
  document.body.append(el);
  const random = Math.random;
  Math.random = () => 0;
  const fig = Skin3D.create(el, { k: 10, yaw: pose.yaw });
  Math.random = random;
  await fig.setSkin(skin, false);
  fig.setCape(pose.cape ? cape : null);
  // The faces show their pictures once decoded.
  for (const url of new Set([...el.querySelectorAll('.s3d-face')].map((f) => f.style.backgroundImage.slice(5, -2)).filter(Boolean))) {
    const img = new Image();
    img.src = url;
    await img.decode();
  }
  await frames();
  await new Promise((r) => setTimeout(r, 300));
  await frames();
  el.style.background = `rgb(${pose.colour.join(',')})`;
  await frames();
}

// Runs in the real window as the test hook: each pose in turn, the next once the test has taken
// its picture and widened the window by a pixel to say so.
async function realWindowPoses(drawFigure, stage, poses) {
  await startPage();
  for (const pose of poses) {
    const width = innerWidth;
    await drawFigure({ stage, pose });
    await until(() => innerWidth !== width, 'the picture of ' + pose.name);
  }
  // The sort box of Mods & Packs, framed in the marker colour for the test to find it.
  document.getElementById('figureStage').remove();
  show('mods');
  await frames();
  const r = document.getElementById('modsSort').getBoundingClientRect();
  const frame = document.createElement('div');
  frame.style.cssText = `position:fixed;z-index:1000;pointer-events:none;border:3px solid rgb(255,255,0);` +
    `left:${r.left - 6}px;top:${r.top - 6}px;width:${r.width + 12}px;height:${r.height + 12}px`;
  document.body.append(frame);
  const width = innerWidth;
  await until(() => innerWidth !== width, 'the picture of the sort box');
  frame.remove();
  return JSON.stringify({ controls: nativeControls() });
}

// Runs in the page (either engine): the look of every native control of the pages as the engine
// computes it.
function nativeControls() {
  const out = {};
  for (const el of document.querySelectorAll('select, input[type=range], input[type=number]')) {
    const cs = getComputedStyle(el);
    out[el.id] = [cs.appearance, cs.backgroundColor, cs.color];
  }
  return out;
}

// --- pictures -------------------------------------------------------------------------------

// The part of `img` covered by the box of all pixels of `colour`, when that box has the stage's size.
function findStage(img, colour) {
  let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < img.h; y++) {
    for (let x = 0; x < img.w; x++) {
      const i = (y * img.w + x) * 3;
      if (img.px[i] === colour[0] && img.px[i + 1] === colour[1] && img.px[i + 2] === colour[2]) {
        x0 = Math.min(x0, x);
        x1 = Math.max(x1, x);
        y0 = Math.min(y0, y);
        y1 = Math.max(y1, y);
      }
    }
  }
  if (x1 - x0 + 1 !== STAGE.width || y1 - y0 + 1 !== STAGE.height) return null;
  const px = Buffer.alloc(STAGE.width * STAGE.height * 3);
  for (let y = 0; y < STAGE.height; y++) img.px.copy(px, y * STAGE.width * 3, ((y0 + y) * img.w + x0) * 3, ((y0 + y) * img.w + x0 + STAGE.width) * 3);
  return { w: STAGE.width, h: STAGE.height, px };
}

// How much of the figure differs: both pictures in blocks of 4 × 4 pixels, averaged; a block of
// the figure (not background in either picture) differs when a channel's average is more than 40
// apart. Edges, where the engines smooth differently, stay below that; a face in the wrong place
// or depth order changes whole blocks.
function difference(a, b, colour) {
  const B = 4;
  let figure = 0;
  let differ = 0;
  for (let by = 0; by + B <= a.h; by += B) {
    for (let bx = 0; bx + B <= a.w; bx += B) {
      const sa = [0, 0, 0];
      const sb = [0, 0, 0];
      let bg = true;
      for (let y = by; y < by + B; y++) {
        for (let x = bx; x < bx + B; x++) {
          const i = (y * a.w + x) * 3;
          for (let c = 0; c < 3; c++) {
            sa[c] += a.px[i + c];
            sb[c] += b.px[i + c];
            if (Math.abs(a.px[i + c] - colour[c]) > 8 || Math.abs(b.px[i + c] - colour[c]) > 8) bg = false;
          }
        }
      }
      if (bg) continue;
      figure++;
      if (sa.some((v, c) => Math.abs(v - sb[c]) / (B * B) > 40)) differ++;
    }
  }
  return { figure, differ, share: differ / Math.max(1, figure) };
}

function savePpm(name, img) {
  mkdirSync(ARTIFACTS, { recursive: true });
  writeFileSync(join(ARTIFACTS, name + '.ppm'), Buffer.concat([Buffer.from(`P6\n${img.w} ${img.h}\n255\n`), img.px]));
}

// --- the two engines --------------------------------------------------------------------------

let display;
let reference;
let chromiumControls;
before(async () => {
  // Chromium's pictures of the poses: the reference.
  const host = await startHost({ settings: { language: 'de', xmas: 'off', effects: false } });
  const browser = await startBrowser({ figures: true });
  try {
    const page = await browser.page();
    await openLauncher(page, host);
    await settle(page);
    reference = [];
    for (const pose of POSES) {
      await page.evaluate(drawFigure, { stage: STAGE, pose });
      reference.push(decodePng(await page.screenshot({ clip: { x: STAGE.left, y: STAGE.top, width: STAGE.width, height: STAGE.height } })));
      savePpm('figure-chromium-' + pose.name, reference.at(-1));
    }
    await page.evaluate(() => document.getElementById('figureStage').remove());
    chromiumControls = await page.evaluate(nativeControls);
  } finally {
    await browser.stop();
    await host.stop();
  }
  display = await startDisplay();
});
after(() => {
  if (display) display.proc.kill('SIGTERM');
});

test('Chromium draws the figure: its parts where they belong', () => {
  // The front pose, facing the viewer: the head above the body, the legs below, the arms beside it.
  const img = reference[0];
  const bg = POSES[0].colour;
  const rows = [];
  for (let y = 0; y < img.h; y++) {
    let n = 0;
    for (let x = 0; x < img.w; x++) {
      const i = (y * img.w + x) * 3;
      if (Math.abs(img.px[i] - bg[0]) + Math.abs(img.px[i + 1] - bg[1]) + Math.abs(img.px[i + 2] - bg[2]) > 30) n++;
    }
    rows.push(n);
  }
  // At k = 10 the figure is 32 texels high: 320 px of rows with figure in them, centred; the
  // widest rows are the arms' (16 texels), the head's about 9 with its hat, the legs' 8.
  const filled = rows.map((n, y) => (n > 0 ? y : -1)).filter((y) => y >= 0);
  const height = filled.at(-1) - filled[0] + 1;
  assert.ok(height > 300 && height < 345, `the figure is ${height} px high`);
  const at = (texel) => rows[Math.round(filled[0] + texel * (height / 32.5))];
  assert.ok(at(4) > 80 && at(4) < 110, `the head is ${at(4)} px wide`);
  assert.ok(at(14) > 150 && at(14) < 185, `body and arms are ${at(14)} px wide`);
  assert.ok(at(27) > 70 && at(27) < 100, `the legs are ${at(27)} px wide`);

  // Turned to show its back, the cape hangs in front of the body: a good part of its outside (the
  // blocks of texels 1 to 10 across, 1 to 16 down of the cape picture) is in view.
  const back = reference[1];
  const capeColours = [];
  for (let cy = 0; cy <= 4; cy++) for (let cx = 0; cx <= 2; cx++) capeColours.push(CAPE_BLOCK(cx, cy));
  let seen = 0;
  for (let i = 0; i < back.w * back.h; i++) {
    const p = back.px.subarray(i * 3, i * 3 + 3);
    if (capeColours.some((c) => Math.abs(c[0] - p[0]) + Math.abs(c[1] - p[1]) + Math.abs(c[2] - p[2]) < 12)) seen++;
  }
  assert.ok(seen > 6000, `${seen} pixels of the cape's outside show`);
});

// The native controls as both engines compute them: drawn by the page, in its tokens.
const CONTROLS = {
  modsSort: ['none', 'rgb(21, 21, 24)', 'rgb(236, 235, 230)'],
  setRam: ['none'],
  setWidth: ['textfield', 'rgb(21, 21, 24)', 'rgb(236, 235, 230)'],
  setHeight: ['textfield', 'rgb(21, 21, 24)', 'rgb(236, 235, 230)'],
};
const controlsAsWanted = (got) => Object.fromEntries(Object.entries(CONTROLS).map(([id, want]) => [id, (got[id] || []).slice(0, want.length)]));

test('Chromium draws the native controls in the page\'s colours', async () => {
  assert.deepEqual(controlsAsWanted(chromiumControls), CONTROLS);
});

test('the real window draws the figure as Chromium does and the sort box in the page\'s colours', async () => {
  const shots = [];
  let sortBox = null;
  const script = `${nativeControls}\nreturn await (${realWindowPoses})(${drawFigure}, ${JSON.stringify(STAGE)}, ${JSON.stringify(POSES)});\n`;
  const result = await inRealWindow(display.name, {
    settings: { language: 'de', xmas: 'off', effects: false, start_mode: 'official' },
    figures: true,
    script,
    limitMs: RUN_MS,
    label: 'native look',
    whileRunning: async (env) => {
      let width = 1240;
      for (const [i, pose] of POSES.entries()) {
        shots.push(await until(async () => findStage(await grabScreen(env), pose.colour), RUN_MS));
        // A second look at the same picture: the engine had finished drawing it.
        const again = findStage(await grabScreen(env), pose.colour);
        if (again) shots[i] = again;
        assert.equal(await run(XSIZE, [TITLE, String(++width), '760'], env), 0, 'the window could not be sized');
      }
      const frame = [255, 255, 0];
      sortBox = await until(async () => {
        const img = await grabScreen(env);
        const b = boxOf(img, frame);
        if (!b) return null;
        // Inside the frame (3 px) and its gap (3 px): the select itself, without its border.
        const [x0, y0, x1, y1] = [b.x0 + 7, b.y0 + 7, b.x1 - 7, b.y1 - 7];
        const px = [];
        for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) px.push([...img.px.subarray((y * img.w + x) * 3, (y * img.w + x) * 3 + 3)]);
        return px;
      }, RUN_MS);
      assert.equal(await run(XSIZE, [TITLE, String(++width), '760'], env), 0, 'the window could not be sized');
    },
  });
  const found = [];
  for (const [i, pose] of POSES.entries()) {
    savePpm('figure-window-' + pose.name, shots[i]);
    const d = difference(reference[i], shots[i], pose.colour);
    console.log(`# ${pose.name}: ${d.differ} of ${d.figure} blocks differ`);
    assert.ok(d.figure > 1500, `${pose.name}: the figure covers only ${d.figure} blocks`);
    if (d.share > 0.04) found.push(`${pose.name}: ${d.differ} of ${d.figure} blocks differ from Chromium's`);
  }
  // The sort box: mostly the input colour (bg2), with its light text ("Relevanz") on it.
  const luma = ([r, g, b]) => 0.3 * r + 0.59 * g + 0.11 * b;
  const dark = sortBox.filter((p) => Math.abs(p[0] - 21) <= 10 && Math.abs(p[1] - 21) <= 10 && Math.abs(p[2] - 24) <= 10).length;
  const light = sortBox.filter((p) => luma(p) > 150).length;
  if (dark < 0.6 * sortBox.length) found.push(`the sort box is ${dark} of ${sortBox.length} pixels in the input colour`);
  if (light < 15) found.push(`the sort box shows ${light} pixels of light text`);
  assert.deepEqual(found, []);
  assert.deepEqual(controlsAsWanted(result.controls), CONTROLS);
});
