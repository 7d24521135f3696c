// The canvas side of the cape drawing model in Chromium: loading, scaling, turning, reading back
// the front of a texture, and the trip of pixels through a canvas.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHost, startBrowser, openLauncher } from './harness.mjs';

let host;
let browser;
let page;

before(async () => {
  host = await startHost({ settings: { language: 'de', xmas: 'off' } });
  browser = await startBrowser();
  page = await browser.page();
  await openLauncher(page, host);
});
after(async () => {
  await browser.stop();
  await host.stop();
});

// A PNG data URL of w x h whose pixel (x, y) has the colour `paint(x, y)` (a CSS colour).
async function picture(w, h, paint) {
  return page.evaluate(({ w, h, paint }) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    const g = c.getContext('2d');
    const f = new Function('x', 'y', 'return ' + paint);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) {
      g.fillStyle = f(x, y);
      g.fillRect(x, y, 1, 1);
    }
    return c.toDataURL('image/png');
  }, { w, h, paint });
}

test('a picture that cannot be decoded is refused with the translated message', async () => {
  const r = await page.evaluate(async () => {
    try {
      await Cape.load('data:image/png;base64,bm90IGEgcGljdHVyZQ==');
      return 'opened';
    } catch (e) {
      return e.message;
    }
  });
  assert.equal(r, 'Dieses Bild lässt sich nicht öffnen.');
});

test('scaling shrinks to the longer side, rounds, keeps one pixel and never enlarges', async () => {
  const cases = [
    { size: [3000, 10], max: 2048, want: [2048, 7] },
    { size: [10, 3000], max: 1200, want: [4, 1200] },
    { size: [5000, 1], max: 420, want: [420, 1] },
    { size: [100, 50], max: 420, want: [100, 50] },
  ];
  for (const c of cases) {
    const got = await page.evaluate(({ size, max }) => {
      const src = document.createElement('canvas');
      [src.width, src.height] = size;
      const out = Cape.scaled(src, max);
      return [out.width, out.height];
    }, c);
    assert.deepEqual(got, c.want, JSON.stringify(c));
  }
});

test('turning moves the top-left pixel to the top right and swaps the sides', async () => {
  const url = await picture(3, 2, "x === 0 && y === 0 ? '#ff0000' : x === 2 && y === 1 ? '#0000ff' : '#00ff00'");
  const r = await page.evaluate(async (url) => {
    const turned = Cape.rotate(Cape.scaled(await Cape.load(url), 2048));
    const b = Cape.source(turned);
    const hex = (p) => (p >>> 0).toString(16);
    return { w: b.w, h: b.h, topRight: hex(b.px[1]), bottomLeft: hex(b.px[2 * 2]), topLeft: hex(b.px[0]) };
  }, url);
  assert.deepEqual(r, { w: 2, h: 3, topRight: 'ffff0000', bottomLeft: 'ff0000ff', topLeft: 'ff00ff00' });
});

test('pixels survive the way from buffer to canvas and back', async () => {
  const same = await page.evaluate(() => {
    const px = new Uint32Array([0xffff0000, 0xff00ff00, 0xff0000ff, 0, 0xff101010, 0xffffffff]);
    const back = Cape.source(Cape.canvas({ w: 3, h: 2, px }));
    return back.w === 3 && back.h === 2 && Array.from(back.px).every((p, i) => p === px[i]);
  });
  assert.equal(same, true);
});

test('the front of a texture is read back at 160 x 256, or at its own resolution', async () => {
  const r = await page.evaluate(async () => {
    // A 1024 x 512 texture built from a red picture: the front is red, the rest dark or clear.
    const red = { w: 10, h: 16, px: new Uint32Array(160).fill(0xffff0000) };
    const tex = Cape.canvas(Cape.build(red, Cape.fit(red, 1, 0.5, 0.5))).toDataURL('image/png');
    const own = await Cape.face(tex, 0, 0);
    const thumb = await Cape.face(tex);
    const b = Cape.source(thumb);
    const small = Cape.canvas({ w: 64, h: 32, px: new Uint32Array(64 * 32).fill(0xff00ff00) }).toDataURL('image/png');
    const tiny = await Cape.face(small, 0, 0);
    return {
      own: [own.width, own.height],
      thumb: [thumb.width, thumb.height],
      allRed: Array.from(b.px).every((p) => p === 0xffff0000),
      tiny: [tiny.width, tiny.height],
    };
  });
  assert.deepEqual(r, { own: [160, 256], thumb: [160, 256], allRed: true, tiny: [10, 16] });
});

// What a cape tile's picture box shows for `url`, read back from a capture of the screen: the
// colours of its 100 × 160 pixels as '#rrggbb', row by row.
async function tilePixels(url) {
  await page.evaluate(async (url) => {
    document.getElementById('tileProbe')?.remove();
    const box = document.createElement('div');
    box.id = 'tileProbe';
    box.className = 'cs-pic';
    Object.assign(box.style, { position: 'fixed', left: '0', top: '0', width: '100px', borderRadius: '0', zIndex: '2147483647' });
    document.body.append(box);
    setCapePic(box, url);
    const img = box.querySelector('img');
    await img.decode();
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  }, url);
  const shot = await page.screenshot({ clip: { x: 0, y: 0, width: 100, height: 160 } });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push('#' + [d[i], d[i + 1], d[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join(''));
    document.getElementById('tileProbe').remove();
    return out;
  }, shot.toString('base64'));
}

test('a cape tile shows the front of a texture, each texel a sharp square; a thumbnail whole', async () => {
  // A 64 × 32 texture whose front (texels 1..10 × 1..16) is a red and green checkerboard, the rest blue.
  const front = (x, y) => ((x + y) % 2 ? '#ff0000' : '#00ff00');
  const tex = await picture(64, 32, "x >= 1 && x < 11 && y >= 1 && y < 17 ? ((x + y) % 2 ? '#ff0000' : '#00ff00') : '#0000ff'");
  const px = await tilePixels(tex);
  assert.equal(px.length, 100 * 160);
  // Each texel is 10 × 10 pixels of exactly its colour: no blue from outside the front, no blend.
  const wrong = [];
  px.forEach((c, i) => {
    const [x, y] = [i % 100, Math.floor(i / 100)];
    const want = front(1 + Math.floor(x / 10), 1 + Math.floor(y / 10));
    if (c !== want && wrong.length < 5) wrong.push(`(${x}, ${y}) ${c} instead of ${want}`);
  });
  assert.deepEqual(wrong, []);
  // The same texture at four times the resolution shows the same front.
  const big = await picture(256, 128, "x >= 4 && x < 44 && y >= 4 && y < 68 ? ((Math.floor(x / 4) + Math.floor(y / 4)) % 2 ? '#ff0000' : '#00ff00') : '#0000ff'");
  const bigPx = await tilePixels(big);
  assert.equal(bigPx.filter((c, i) => c !== front(1 + Math.floor((i % 100) / 10), 1 + Math.floor(Math.floor(i / 100) / 10))).length, 0);
  // A thumbnail (10:16) is the front already and fills the box.
  const thumb = await picture(20, 32, "'#ffff00'");
  assert.deepEqual([...new Set(await tilePixels(thumb))], ['#ffff00']);
});
