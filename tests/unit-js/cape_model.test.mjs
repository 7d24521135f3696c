// The cape drawing model: crop windows, colour mixing, resampling and the texture layout.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStudio } from './harness.mjs';

const Cape = loadStudio()('Cape');

const buf = (w, h, fill = () => 0) => {
  const px = new Uint32Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) px[y * w + x] = fill(x, y) >>> 0;
  return { w, h, px };
};
const get = (b, x, y) => b.px[y * b.w + x];
const hex = (c) => '0x' + (c >>> 0).toString(16).toUpperCase().padStart(8, '0');
const close = (a, b) => Math.abs(a - b) < 1e-9;

test('fit picks the largest 10:16 window, shrinks it by zoom and keeps it inside the picture', () => {
  const cases = [
    { size: [1000, 1600], zoom: 1, c: [0.5, 0.5], win: { x: 0, y: 0, w: 1000, h: 1600 } },
    { size: [1600, 1000], zoom: 1, c: [0.5, 0.5], win: { x: 487.5, y: 0, w: 625, h: 1000 } },
    { size: [1000, 1000], zoom: 1, c: [0.5, 0.5], win: { x: 187.5, y: 0, w: 625, h: 1000 } },
    { size: [1000, 1600], zoom: 6, c: [0.5, 0.5], win: { x: 500 - 1000 / 12, y: 800 - 1600 / 12, w: 1000 / 6, h: 1600 / 6 } },
    // A centre beyond the picture stops at its edges.
    { size: [1000, 1600], zoom: 6, c: [2, -1], win: { x: 1000 - 1000 / 6, y: 0, w: 1000 / 6, h: 1600 / 6 } },
    { size: [1600, 1000], zoom: 1, c: [0, 1], win: { x: 0, y: 0, w: 625, h: 1000 } },
    // The turned 1600 x 1000 picture, centre (1 - 0.5, 0.5): the largest window again.
    { size: [1000, 1600], zoom: 1, c: [1 - 0.5, 0.5], win: { x: 0, y: 0, w: 1000, h: 1600 } },
  ];
  for (const c of cases) {
    const win = Cape.fit({ w: c.size[0], h: c.size[1] }, c.zoom, ...c.c);
    for (const k of ['x', 'y', 'w', 'h']) assert.ok(close(win[k], c.win[k]), `${JSON.stringify(c)}: ${k} = ${win[k]}`);
    assert.ok(close(win.w / win.h, 10 / 16));
  }
});

test('clamp limits to the range and answers the lower bound for an empty range', () => {
  for (const [v, lo, hi, want] of [[5, 0, 10, 5], [-1, 0, 10, 0], [11, 0, 10, 10], [5, 3, 1, 3], [0.5, 1, 6, 1]]) {
    assert.equal(Cape.clamp(v, lo, hi), want, `clamp(${v}, ${lo}, ${hi})`);
  }
});

test('colours mix per channel with halves rounded up and t held to 0..1', () => {
  const cases = [
    [0x00000000, 0x01010101, 0.5, 0x01010101],
    [0x00000000, 0xffffffff, 2, 0xffffffff],
    [0x10203040, 0xffffffff, -1, 0x10203040],
    [0xff000000, 0xff0000ff, 0.25, 0xff000040],
  ];
  for (const [a, b, t, want] of cases) assert.equal(hex(Cape.lerp(a, b, t)), hex(want), `lerp(${hex(a)}, ${hex(b)}, ${t})`);
  // Darkening goes towards black and keeps alpha.
  assert.equal(hex(Cape.darken(0xff101010, 0.3)), '0xFF0B0B0B');
  assert.equal(hex(Cape.darken(0x80ffffff, 0.5)), '0x80808080');
});

test('sampling averages by alpha: a see-through neighbour halves alpha but not the colour', () => {
  const dst = buf(1, 1);
  Cape.sample(buf(2, 1, (x) => (x === 0 ? 0xffff0000 : 0)), 0, 0, 2, 1, dst, 0, 0, 1, 1);
  assert.equal(hex(get(dst, 0, 0)), '0x80FF0000');
  // A black and white checker shrunk to one pixel is mid grey.
  Cape.sample(buf(2, 2, (x, y) => ((x + y) % 2 ? 0xffffffff : 0xff000000)), 0, 0, 2, 2, dst, 0, 0, 1, 1);
  assert.equal(hex(get(dst, 0, 0)), '0xFF808080');
  // Nothing to see becomes opaque near-black.
  Cape.sample(buf(4, 4), 0, 0, 4, 4, dst, 0, 0, 1, 1);
  assert.equal(hex(get(dst, 0, 0)), '0xFF101010');
});

// A 10 x 16 picture of distinct opaque colours: at k = 1 the front is the picture itself.
const picture = buf(10, 16, (x, y) => 0xff000000 | (x * 20) << 16 | (y * 15) << 8 | ((x * 7 + y * 3) & 255));
const P = (x, y) => get(picture, x, y);
const dk = (c, t) => Cape.opaque(Cape.darken(c, t));

test('the texture holds front, back, edges and elytra where the cape layout puts them', () => {
  const tex = Cape.build(picture, { x: 0, y: 0, w: 10, h: 16 }, 1);
  assert.equal(tex.w, 64);
  assert.equal(tex.h, 32);
  for (let y = 0; y < 16; y++) {
    for (let x = 0; x < 10; x++) {
      assert.equal(hex(get(tex, 1 + x, 1 + y)), hex(P(x, y)), `front ${x},${y}`);
      assert.equal(hex(get(tex, 12 + x, 1 + y)), hex(dk(P(9 - x, y), 0.45)), `back ${x},${y}`);
    }
    assert.equal(hex(get(tex, 0, 1 + y)), hex(dk(P(0, y), 0.3)), `left edge ${y}`);
    assert.equal(hex(get(tex, 11, 1 + y)), hex(dk(P(9, y), 0.3)), `right edge ${y}`);
  }
  for (let x = 0; x < 10; x++) {
    assert.equal(hex(get(tex, 1 + x, 0)), hex(dk(P(x, 0), 0.3)), `top ${x}`);
    assert.equal(hex(get(tex, 11 + x, 0)), hex(dk(P(x, 15), 0.3)), `bottom ${x}`);
  }
  // The wing magnifies the front from texel (1, 4) twice, reading between texel centres: its first
  // pixel is held to the front's left edge and lies a quarter texel above row 4.
  const wing = (i, j) => get(tex, 36 + i, 2 + j);
  const mix = (row, fx, fy) =>
    Cape.opaque(Cape.lerp(Cape.lerp(P(0, row), P(1, row), fx), Cape.lerp(P(0, row + 1), P(1, row + 1), fx), fy));
  assert.equal(hex(wing(0, 0)), hex(mix(2, 0, 0.75)));
  assert.equal(hex(wing(1, 0)), hex(mix(2, 0.25, 0.75)));
  assert.equal(hex(wing(1, 1)), hex(mix(3, 0.25, 0.25)));
  for (let j = 0; j < 20; j++) {
    for (let i = 0; i < 10; i++) assert.equal(hex(get(tex, 24 + i, 2 + j)), hex(dk(wing(9 - i, j), 0.45)), `wing back ${i},${j}`);
    for (let i = 0; i < 2; i++) {
      assert.equal(hex(get(tex, 34 + i, 2 + j)), hex(dk(wing(0, j), 0.3)), `outer edge ${j}`);
      assert.equal(hex(get(tex, 22 + i, 2 + j)), hex(dk(wing(9, j), 0.3)), `spine edge ${j}`);
    }
  }
  for (let i = 0; i < 10; i++) {
    for (let j = 0; j < 2; j++) {
      assert.equal(hex(get(tex, 24 + i, j)), hex(dk(wing(9 - i, 0), 0.3)), `elytra top ${i}`);
      assert.equal(hex(get(tex, 34 + i, j)), hex(dk(wing(9 - i, 19), 0.3)), `elytra bottom ${i}`);
    }
  }
  // Everything else stays transparent: 892 texels are painted, all of them opaque.
  let painted = 0;
  for (const p of tex.px) {
    if (p === 0) continue;
    painted++;
    assert.equal(p >>> 24, 255);
  }
  assert.equal(painted, 160 * 2 + 16 * 2 + 10 * 2 + 200 * 2 + 40 * 2 + 20 * 2);
  for (const [x, y] of [[0, 0], [11, 1 + 16], [21, 0], [22, 0], [46, 2], [50, 10], [63, 31], [0, 17]]) {
    assert.equal(get(tex, x, y), 0, `transparent at ${x},${y}`);
  }
});

test('a fully transparent crop gives a near-black front and edges darkened from it', () => {
  const tex = Cape.build(buf(20, 32), { x: 0, y: 0, w: 20, h: 32 }, 2);
  assert.equal(hex(get(tex, 2, 2)), '0xFF101010');
  assert.equal(hex(get(tex, 21, 33)), '0xFF101010');
  assert.equal(hex(get(tex, 0, 2)), '0xFF0B0B0B');
  assert.equal(hex(get(tex, 2, 0)), '0xFF0B0B0B');
  assert.equal(hex(get(tex, 24, 2)), '0xFF090909');
});

test('a saved texture is 1024 x 512 and holds no half-transparent pixel', () => {
  const glass = buf(50, 80, (x) => (x < 25 ? 0x80ff8000 : 0x2000ff00));
  const tex = Cape.build(glass, Cape.fit(glass, 1, 0.5, 0.5));
  assert.equal(tex.w, 1024);
  assert.equal(tex.h, 512);
  assert.ok(tex.px.every((p) => p === 0 || p >>> 24 === 255));
  assert.equal(hex(get(tex, 16, 16)), '0xFFFF8000');
});
