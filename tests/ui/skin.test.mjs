// The 3D skin figure and its pictures, checked pixel by pixel: the conversion of legacy 64 × 32
// skins (mirrored left limbs, the hat rule, opaque base layers), the face picture, the built-in
// default skin, which texture rectangle each face shows, and a figure drawn on screen.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { inflateSync } from 'node:zlib';
import { startHost, startBrowser, openLauncher, screenshot, until } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', effects: false, xmas: 'off' } });
  browser = await startBrowser({ figures: true });
  page = await browser.page();
  await openLauncher(page, host);
  // Helpers inside the page: make a PNG from a pixel function, read a picture's pixels.
  await page.evaluate(() => {
    window.makePng = (w, h, px) => {
      const c = document.createElement('canvas');
      c.width = w;
      c.height = h;
      const g = c.getContext('2d');
      const d = g.createImageData(w, h);
      for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) d.data.set(px(x, y), (y * w + x) * 4);
      g.putImageData(d, 0, 0);
      return c.toDataURL('image/png');
    };
    window.pixels = async (url) => {
      const img = new Image();
      img.src = url;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = img.naturalWidth;
      c.height = img.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      return { w: c.width, h: c.height, at: (x, y) => [...d.slice((y * c.width + x) * 4, (y * c.width + x) * 4 + 4)] };
    };
  });
});
after(async () => {
  await browser.stop();
  await host.stop();
});

test('a legacy skin gets left limbs that mirror the right ones, opaque base layers and the hat rule', async () => {
  const r = await page.evaluate(async () => {
    // Every texel of the lower half has its own colour; the head's base layer is see-through.
    const colour = (x, y) => [x * 4, y * 8, 77, 255];
    const opaqueHat = makePng(64, 32, (x, y) => (y < 16 && x < 32 ? [9, 9, 9, 0] : colour(x, y)));
    const seeThroughHat = makePng(64, 32, (x, y) => (x === 50 && y === 5 ? [1, 2, 3, 100] : y < 16 && x < 32 ? [9, 9, 9, 0] : colour(x, y)));
    const copies = [
      [4, 16, 16, 32, 4, 4], [8, 16, 16, 32, 4, 4], [0, 20, 24, 32, 4, 12], [4, 20, 16, 32, 4, 12],
      [8, 20, 8, 32, 4, 12], [12, 20, 16, 32, 4, 12], [44, 16, -8, 32, 4, 4], [48, 16, -8, 32, 4, 4],
      [40, 20, 0, 32, 4, 12], [44, 20, -8, 32, 4, 12], [48, 20, -16, 32, 4, 12], [52, 20, -8, 32, 4, 12],
    ];
    const a = await pixels(await Skin3D.normalize(opaqueHat));
    const wrong = [];
    for (const [sx, sy, dx, dy, w, h] of copies) {
      for (let j = 0; j < h; j++) for (let i = 0; i < w; i++) {
        const want = colour(sx + i, sy + j).join();
        const got = a.at(sx + dx + w - 1 - i, sy + dy + j).join();
        if (got !== want) wrong.push(`${sx + dx + w - 1 - i},${sy + dy + j}: ${got} not ${want}`);
      }
    }
    const b = await pixels(await Skin3D.normalize(seeThroughHat));
    return {
      size: [a.w, a.h],
      wrong: wrong.slice(0, 5),
      headBase: a.at(3, 10)[3],
      hatGone: a.at(40, 8)[3],
      hatKept: [b.at(40, 8)[3], b.at(50, 5)[3]],
      // Right limbs and body stay as they were; the left limbs' corners outside the copies become opaque.
      body: a.at(20, 20).join() === colour(20, 20).join(),
      leftCorner: a.at(16, 48)[3],
    };
  });
  assert.deepEqual(r.size, [64, 64]);
  assert.deepEqual(r.wrong, []);
  assert.equal(r.headBase, 255, 'the head base layer is made opaque');
  assert.equal(r.hatGone, 0, 'a hat area without any see-through pixel counts as no hat');
  assert.deepEqual(r.hatKept, [255, 100], 'one pixel below 128 keeps the hat as drawn');
  assert.equal(r.body, true);
  assert.equal(r.leftCorner, 255);
});

test('pictures it cannot convert keep their URL; one conversion per URL', async () => {
  const r = await page.evaluate(async () => {
    const big = makePng(128, 128, () => [10, 20, 30, 255]);
    const odd = makePng(64, 48, () => [10, 20, 30, 255]);
    const skin = makePng(64, 64, () => [10, 20, 30, 128]);
    return {
      big: (await Skin3D.normalize(big)) === big,
      odd: (await Skin3D.normalize(odd)) === odd,
      broken: await Skin3D.normalize('data:image/png;base64,AAAA'),
      none: await Skin3D.normalize(null),
      once: Skin3D.normalize(skin) === Skin3D.normalize(skin),
      converted: (await Skin3D.normalize(skin)) !== skin,
    };
  });
  assert.deepEqual(r, { big: true, odd: true, broken: 'data:image/png;base64,AAAA', none: null, once: true, converted: true });
});

test('the face picture is the face with the hat over it; an unloadable picture gives none', async () => {
  const r = await page.evaluate(async () => {
    const skin = makePng(64, 64, (x, y) => {
      if (x >= 8 && x < 16 && y >= 8 && y < 16) return x < 12 ? [200, 0, 0, 255] : [0, 200, 0, 255];
      if (x === 40 && y === 8) return [0, 0, 200, 255];
      return [0, 0, 0, 0];
    });
    const h = await pixels(await Skin3D.head(skin, 64));
    return { size: [h.w, h.h], hat: h.at(2, 2), left: h.at(20, 40), right: h.at(60, 40),
      none: await Skin3D.head('data:image/png;base64,AAAA') };
  });
  assert.deepEqual(r.size, [64, 64]);
  assert.deepEqual(r.hat, [0, 0, 200, 255], 'hat texel (40, 8) covers the top left 8 × 8 pixels');
  assert.deepEqual(r.left, [200, 0, 0, 255]);
  assert.deepEqual(r.right, [0, 200, 0, 255]);
  assert.equal(r.none, null);
});

test('the built-in skin is 64 × 64 with hair, eyes, body and shoes where they belong', async () => {
  const r = await page.evaluate(async () => {
    const p = await pixels(Skin3D.defaultSkin());
    const hex = (x, y) => '#' + p.at(x, y).slice(0, 3).map((v) => v.toString(16).padStart(2, '0')).join('');
    return { size: [p.w, p.h], same: Skin3D.defaultSkin() === Skin3D.defaultSkin(), corner: p.at(0, 0)[3],
      cells: [hex(8, 0), hex(10, 8), hex(3, 12), hex(9, 12), hex(10, 12), hex(13, 12), hex(14, 12), hex(11, 14), hex(10, 15),
        hex(20, 24), hex(23, 22), hex(44, 30), hex(41, 21), hex(1, 22), hex(1, 30), hex(9, 17), hex(17, 62)] };
  });
  assert.deepEqual(r.size, [64, 64]);
  assert.equal(r.same, true);
  assert.equal(r.corner, 0, 'outside the nets the picture is transparent');
  assert.deepEqual(r.cells, ['#2a2420', '#2a2420', '#c8a07c', '#f4f2ec', '#3b4a66', '#3b4a66', '#f4f2ec', '#a77e5f', '#9b7457',
    '#232328', '#ecebe6', '#c8a07c', '#232328', '#3d4150', '#17171a', '#17171a', '#17171a']);
});

test('faces show their texture rectangles; a 128 × 64 skin is legacy and draws its left limbs from the right nets', async () => {
  const r = await page.evaluate(async () => {
    const stage = document.createElement('div');
    stage.style.cssText = 'position:fixed;left:0;top:40px;width:300px;height:480px;z-index:100';
    document.body.append(stage);
    const fig = Skin3D.create(stage, { k: 10, yaw: 0 });
    const faces = (part) => [...stage.querySelectorAll('.s3d-part.' + part + ' .s3d-face')].map((f) => f.dataset.tex);
    const look = (part) => ({ faces: faces(part), front: faces(part)[0],
      size: stage.querySelector('.s3d-part.' + part + ' .s3d-face').style.backgroundSize });
    await fig.setSkin(makePng(64, 64, () => [1, 2, 3, 255]), false);
    const modern = { larm: look('larm'), lleg: look('lleg'), head: look('head'), width: stage.querySelector('.s3d-part.rarm').style.width };
    await fig.setSkin(makePng(128, 64, () => [1, 2, 3, 255]), true);
    const legacy = { larm: look('larm'), lleg: look('lleg'), head: look('head'), body: look('body'), width: stage.querySelector('.s3d-part.rarm').style.width };
    fig.setCape(null);
    const capeHidden = stage.querySelector('.s3d-part.cape').hidden;
    stage.remove();
    return { modern, legacy, capeHidden };
  });
  // Front face of a 4 × 12 × 4 box at net (32, 48): (36, 52); its second layer at (48, 48) makes 12 faces.
  assert.equal(r.modern.larm.front, '36,52,4,12');
  assert.equal(r.modern.larm.faces.length, 12);
  assert.equal(r.modern.lleg.front, '20,52,4,12');
  assert.equal(r.modern.head.faces.length, 12);
  assert.deepEqual(r.modern.head.faces.slice(0, 6), ['8,8,8,8', '24,8,8,8', '0,8,8,8', '16,8,8,8', '8,0,8,8', '16,0,8,8']);
  assert.equal(r.modern.width, '40px');
  // Legacy: left limbs from the right limbs' nets, no second layer but the hat, picture scaled to 64 × 32 texels; slim arms 3 wide.
  assert.equal(r.legacy.larm.front, '44,20,3,12');
  assert.equal(r.legacy.larm.faces.length, 6);
  assert.equal(r.legacy.lleg.front, '4,20,4,12');
  assert.equal(r.legacy.body.faces.length, 6);
  assert.equal(r.legacy.head.faces.length, 12);
  assert.equal(r.legacy.larm.size, '640px 320px');
  assert.equal(r.legacy.width, '30px');
  assert.equal(r.capeHidden, true);
});

test('two quick skin changes: only the second ends on the figure', async () => {
  const r = await page.evaluate(async () => {
    const stage = document.createElement('div');
    document.body.append(stage);
    const fig = Skin3D.create(stage, { k: 4 });
    const first = makePng(64, 64, () => [255, 0, 0, 255]);
    const second = await Skin3D.normalize(makePng(64, 64, () => [0, 0, 255, 255]));
    // The second is converted already, so it would finish first and be overwritten without the ticket.
    const a = fig.setSkin(first, false);
    const b = fig.setSkin(second, false);
    await Promise.all([a, b]);
    const bg = stage.querySelector('.s3d-face').style.backgroundImage;
    stage.remove();
    return bg.includes(second);
  });
  assert.equal(r, true);
});

// The colour of one screen pixel: a 1 × 1 PNG needs no unfiltering, its filter byte is followed
// by the pixel itself whatever the filter.
async function screenPixel(x, y) {
  const png = await page.screenshot({ clip: { x: Math.round(x), y: Math.round(y), width: 1, height: 1 } });
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const len = png.readUInt32BE(at);
    const type = png.toString('ascii', at + 4, at + 8);
    if (type === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + len));
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(chunks));
  return [...raw.subarray(1, 4)];
}

test('on screen a legacy skin shows the left arm as the mirror of the right arm', async () => {
  // The right arm's front is red on its left half and yellow on its right half; mirrored, the left
  // arm's front is yellow then red. Facing the viewer, the figure's right arm is on the screen's left.
  await page.evaluate(async () => {
    const stage = document.createElement('div');
    stage.id = 'testStage';
    stage.style.cssText = 'position:fixed;left:300px;top:60px;width:400px;height:560px;z-index:100;background:#000';
    document.body.append(stage);
    window.fig = Skin3D.create(stage, { k: 12, yaw: 0 });
    const skin = makePng(64, 32, (x, y) => {
      if (y >= 20 && x >= 44 && x < 48) return x < 46 ? [255, 0, 0, 255] : [255, 255, 0, 255];
      if (y >= 16) return [0, 160, 0, 255];
      return [40, 40, 40, 255];
    });
    await fig.setSkin(skin, false);
  });
  const fronts = () => page.evaluate(() => {
    const front = (part) => {
      const r = document.querySelector('#testStage .s3d-part.' + part + ' .s3d-face').getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    };
    return { right: front('rarm'), left: front('larm') };
  });
  const kind = ([r, g, b]) => (r > 180 && g < 90 && b < 90 ? 'red' : r > 180 && g > 180 && b < 90 ? 'yellow' : `rgb(${r},${g},${b})`);
  const want = ['red', 'yellow', 'yellow', 'red'];
  // The figure takes its size and pose over its first frames and shows the picture once it is
  // decoded, which on a busy machine can take a while: the arms are measured and looked at until
  // they show it or the wait ends, and the last look is compared.
  let rects;
  let seen;
  await until(async () => {
    rects = await fronts();
    const at = (r, fx) => screenPixel(r.x + r.w * fx, r.y + r.h * 0.5);
    seen = [kind(await at(rects.right, 0.25)), kind(await at(rects.right, 0.75)), kind(await at(rects.left, 0.25)), kind(await at(rects.left, 0.75))];
    return seen.join() === want.join();
  }).catch(() => {});
  await screenshot(page, 'skin-legacy-mirror');
  assert.deepEqual(seen, want);
  assert.ok(rects.left.x > rects.right.x, 'the left arm is drawn on the screen\'s right');
  await page.evaluate(() => document.getElementById('testStage').remove());
});
