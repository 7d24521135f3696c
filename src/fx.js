'use strict';
// The start page's background: two soft glows in the accent colour and slowly rising dots (in the
// seasonal look the glows turn warm and flicker and the dots rest), and its frosted panes.

const Fx = (() => {
  const DEFAULT_RGB = [236, 235, 230];
  const WARM_RGB = [255, 168, 88];
  let canvas = null;
  let ctx = null;
  let w = 0;
  let h = 0;
  let ratio = 1;
  let dots = [];
  let on = false;
  let warm = false;
  let rgb = DEFAULT_RGB;
  let frame = 0;
  let last = 0;
  const mouse = { x: 0.5, y: 0.5, tx: 0.5, ty: 0.5 };

  function newDot(anywhere) {
    return {
      x: Math.random(),
      y: anywhere ? Math.random() : 1.05,
      z: 0.2 + 0.8 * Math.random(),
      r: 0.4 + 1.3 * Math.random(),
      p: Math.PI * 2 * Math.random(),
      s: 0.4 + 1.2 * Math.random(),
    };
  }

  function resize() {
    if (!canvas) return;
    const box = canvas.getBoundingClientRect();
    w = Math.max(0, box.width);
    h = Math.max(0, box.height);
    ratio = Math.min(2, window.devicePixelRatio || 1);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const want = Math.round((w * h) / 9000);
    while (dots.length < want) dots.push(newDot(true));
    if (dots.length > want) dots.length = want;
    start();
  }

  // Not while another page is open, the document is hidden or the window is behind a running game.
  function shown() {
    return canvas && canvas.offsetParent !== null && !document.hidden &&
      !document.documentElement.classList.contains('behind');
  }

  function rgba(c, a) {
    return 'rgba(' + c[0] + ',' + c[1] + ',' + c[2] + ',' + a + ')';
  }

  function glow(cx, cy, radius, alpha, c) {
    const g = ctx.createRadialGradient(cx, cy, 0, cx, cy, radius);
    g.addColorStop(0, rgba(c, alpha));
    g.addColorStop(1, rgba(c, 0));
    ctx.fillStyle = g;
    ctx.fillRect(0, 0, w, h);
  }

  function paint(now) {
    frame = 0;
    if (!on || !shown()) return;
    const dt = last ? Math.min(0.05, (now - last) / 1000) : 0;
    last = now;
    const t = now / 1000;
    const follow = Math.min(1, 2 * dt);
    mouse.x += (mouse.tx - mouse.x) * follow;
    mouse.y += (mouse.ty - mouse.y) * follow;
    const c = warm ? WARM_RGB : rgb;
    const flicker = warm ? 0.9 + 0.06 * Math.sin(2.3 * t) + 0.04 * Math.sin(5.1 * t + 1.7) : 1;
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    glow(w * (0.72 + 0.06 * Math.sin(0.13 * t)), h * (0.55 + 0.08 * Math.cos(0.11 * t)), 0.75 * h,
      (warm ? 0.12 : 0.085) * flicker, c);
    glow(w * (0.25 + 0.08 * Math.cos(0.09 * t)), h * (0.2 + 0.06 * Math.sin(0.07 * t)), 0.6 * h,
      (warm ? 0.06 : 0.04) * flicker, c);
    if (!warm) {
      const sx = (mouse.x - 0.5) * 26;
      const sy = (mouse.y - 0.5) * 16;
      for (let i = 0; i < dots.length; i++) {
        let d = dots[i];
        d.y -= 0.012 * d.s * d.z * dt;
        d.x += 0.0016 * Math.sin(0.3 * t + d.p) * dt;
        if (d.y < -0.05) d = dots[i] = newDot(false);
        const twinkle = 0.45 + 0.55 * Math.sin(1.4 * t * d.s + d.p);
        const a = Math.max(0, (0.12 + 0.55 * d.z) * twinkle);
        ctx.fillStyle = d.z > 0.75 ? rgba(rgb, a) : rgba(DEFAULT_RGB, 0.8 * a);
        ctx.beginPath();
        ctx.arc(d.x * w + sx * d.z, d.y * h + sy * d.z, d.r * d.z, 0, Math.PI * 2);
        ctx.fill();
      }
    }
    frame = requestAnimationFrame(paint);
  }

  function start() {
    if (frame || !on || !ctx || !shown()) return;
    last = 0;
    frame = requestAnimationFrame(paint);
  }

  function clear() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
  }

  return {
    mount(el) {
      if (!el || canvas) return;
      canvas = el;
      ctx = el.getContext('2d');
      new ResizeObserver(resize).observe(el);
      window.addEventListener('mousemove', (e) => {
        mouse.tx = e.clientX / Math.max(1, window.innerWidth);
        mouse.ty = e.clientY / Math.max(1, window.innerHeight);
      });
      document.addEventListener('visibilitychange', start);
      resize();
    },
    enable(value) {
      on = !!value;
      if (on) start();
      else clear();
    },
    accent(text) {
      const m = /^#?([0-9a-fA-F]{6})$/.exec(String(text || ''));
      rgb = m ? [0, 2, 4].map((i) => parseInt(m[1].slice(i, i + 2), 16)) : DEFAULT_RGB;
    },
    warm(value) {
      const changed = warm !== !!value;
      warm = !!value;
      if (changed) start();
    },
    wake() {
      start();
    },
    // For tests and the seasonal look: what the canvas currently shows.
    state() {
      return { on, warm, rgb: rgb.slice(), running: !!frame, dots: dots.length };
    },
  };
})();

// The start page's frosted panes (the pills, the version button, the banner) show the hero's
// picture blurred under them. As a backdrop blur the compositor would blur it again at every frame
// while anything on the page moves (the background effects, the figure, the Play button's sheen),
// and on an engine that paints on the CPU that was most of each frame's cost. So the picture, with
// its filter, is blurred once here; each pane paints its part of that copy under the hero's shading
// and its own tint, and a frame only blends it. Until the copy is made, while it is stale (the hero
// resized, the picture changed) or where it cannot be made, the panes keep their backdrop blur.

const Frost = (() => {
  const BLUR = 6; // px, as the panes' backdrop blur
  const STEP = 3; // the copy has one pixel for 3 × 3 of the page's; blurred, it scales up smoothly
  const PANES = '.pill, .ver-btn, .banner';
  let hero = null;
  let bg = null;
  let made = ''; // what the current copy shows: picture, filter, placing and size
  let url = '';
  let round = 0; // the latest request; an older one that ends later is dropped
  let timer = 0;
  let pending = 0; // the frame asked for to look at the hero again

  // Each pane's place in the hero, from which its part of the copy and of the shading is found.
  function place() {
    if (!hero) return;
    const h = hero.getBoundingClientRect();
    for (const pane of hero.querySelectorAll(PANES)) {
      const r = pane.getBoundingClientRect();
      pane.style.setProperty('--frost-at', (h.left - r.left) + 'px ' + (h.top - r.top) + 'px');
    }
  }

  // The picture as the hero shows it, or null where it is none or is placed in a way not followed
  // here (then the backdrop blur stays).
  function picture() {
    const cs = getComputedStyle(bg);
    // A picture set on the element itself is read there: the computed style may still give the
    // one before it for a while.
    const own = bg.style.backgroundImage;
    const src = /^url\("?(.*?)"?\)$/.exec(own && own !== 'none' ? own : cs.backgroundImage);
    const w = bg.clientWidth;
    const h = bg.clientHeight;
    if (!src || !w || !h || cs.backgroundSize !== 'cover') return null;
    const at = [cs.backgroundPositionX, cs.backgroundPositionY].map((v) => /^(-?[\d.]+)%$/.exec(v));
    if (!at[0] || !at[1]) return null;
    const filter = colourMatrix(cs.filter);
    if (!filter) return null;
    return { src: src[1], x: at[0][1] / 100, y: at[1][1] / 100, w, h, filter, key: [src[1], cs.filter, at[0][1], at[1][1], w, h].join('|') };
  }

  // The filter functions the hero's picture uses, as one colour matrix (3 × 3, in the filter
  // functions' definitions), or null for a function not known here.
  function colourMatrix(text) {
    let m = [1, 0, 0, 0, 1, 0, 0, 0, 1];
    if (text === 'none') return m;
    const saturation = (s) => [
      0.213 + 0.787 * s, 0.715 - 0.715 * s, 0.072 - 0.072 * s,
      0.213 - 0.213 * s, 0.715 + 0.285 * s, 0.072 - 0.072 * s,
      0.213 - 0.213 * s, 0.715 - 0.715 * s, 0.072 + 0.928 * s,
    ];
    const times = (a, b) => a.map((_, i) => a[i - (i % 3)] * b[i % 3] + a[i - (i % 3) + 1] * b[3 + (i % 3)] + a[i - (i % 3) + 2] * b[6 + (i % 3)]);
    const re = /([a-z-]+)\(([^)]*)\)\s*/gy;
    let rest = text.length;
    for (let f; (f = re.exec(text));) {
      rest -= f[0].length;
      const v = f[2].trim().endsWith('%') ? parseFloat(f[2]) / 100 : parseFloat(f[2]);
      if (!Number.isFinite(v)) return null;
      // Each function applies to what the ones before it gave.
      if (f[1] === 'grayscale') m = times(saturation(1 - Math.min(1, v)), m);
      else if (f[1] === 'saturate') m = times(saturation(v), m);
      else if (f[1] === 'brightness') m = m.map((c) => c * v);
      else return null;
    }
    return rest === 0 ? m : null;
  }

  // Three box blurs in a row come close to a Gaussian of deviation `sigma` (in pixels of `px`).
  function blur(px, w, h, sigma) {
    const ideal = Math.sqrt((12 * sigma * sigma) / 3 + 1);
    let lower = Math.floor(ideal);
    if (lower % 2 === 0) lower--;
    const m = Math.round((12 * sigma * sigma - 3 * lower * lower - 12 * lower - 9) / (-4 * lower - 4));
    const tmp = new Float32Array(px.length);
    for (let i = 0; i < 3; i++) {
      const r = ((i < m ? lower : lower + 2) - 1) / 2;
      pass(px, tmp, w, h, r, 1, w);
      pass(tmp, px, h, w, r, w, 1);
    }
  }

  // One box blur of radius `r` along lines of `n` pixels `step` apart, `count` lines `across`
  // apart; the edge pixels repeat beyond the edge.
  function pass(from, to, n, count, r, step, across) {
    const width = 2 * r + 1;
    for (let line = 0; line < count; line++) {
      const base = line * across;
      const at = (k) => (base + Math.min(n - 1, Math.max(0, k)) * step) * 4;
      for (let c = 0; c < 3; c++) {
        let sum = 0;
        for (let k = -r; k <= r; k++) sum += from[at(k) + c];
        for (let k = 0; k < n; k++) {
          to[(base + k * step) * 4 + c] = sum / width;
          sum += from[at(k + r + 1) + c] - from[at(k - r) + c];
        }
      }
    }
  }

  async function make(p, mine) {
    const img = new Image();
    img.src = p.src;
    await img.decode();
    if (mine !== round) return;
    // Placed as `cover` places it, in the copy's pixels.
    const scale = Math.max(p.w / img.naturalWidth, p.h / img.naturalHeight) / STEP;
    const cw = Math.ceil(p.w / STEP);
    const ch = Math.ceil(p.h / STEP);
    const dw = img.naturalWidth * scale;
    const dh = img.naturalHeight * scale;
    const canvas = document.createElement('canvas');
    canvas.width = cw;
    canvas.height = ch;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.imageSmoothingQuality = 'high';
    ctx.drawImage(img, (p.w / STEP - dw) * p.x, (p.h / STEP - dh) * p.y, dw, dh);
    const data = ctx.getImageData(0, 0, cw, ch);
    const px = new Float32Array(data.data.length);
    const f = p.filter;
    for (let i = 0; i < px.length; i += 4) {
      const [r, g, b] = [data.data[i], data.data[i + 1], data.data[i + 2]];
      px[i] = f[0] * r + f[1] * g + f[2] * b;
      px[i + 1] = f[3] * r + f[4] * g + f[5] * b;
      px[i + 2] = f[6] * r + f[7] * g + f[8] * b;
    }
    blur(px, cw, ch, BLUR / STEP);
    for (let i = 0; i < px.length; i += 4) {
      data.data[i] = px[i];
      data.data[i + 1] = px[i + 1];
      data.data[i + 2] = px[i + 2];
      data.data[i + 3] = 255;
    }
    ctx.putImageData(data, 0, 0);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    if (mine !== round || !blob) return;
    const old = url;
    url = URL.createObjectURL(blob);
    // The panes show the new copy before its picture is decoded only if it is ready: wait for it.
    const check = new Image();
    check.src = url;
    await check.decode().catch(() => {});
    if (mine !== round) {
      URL.revokeObjectURL(url);
      url = old;
      return;
    }
    made = p.key;
    hero.style.setProperty('--frost', 'url("' + url + '")');
    hero.style.setProperty('--hero-size', p.w + 'px ' + p.h + 'px');
    place();
    hero.classList.add('frosted');
    if (old) URL.revokeObjectURL(old);
  }

  // Called when the hero's size, picture or look may have changed. Looked at in the next frame:
  // the engine may give the style from before a change made in the same turn. Not while the start
  // page is hidden, where nothing may ask for frames: showing it again resizes the hero, which
  // calls this anew.
  function update() {
    if (hero && !pending && hero.offsetParent) pending = requestAnimationFrame(refresh);
  }

  // A copy that still fits stays; else the panes blur as before until the new one is made (once
  // the changes have settled).
  function refresh() {
    pending = 0;
    if (!hero.offsetParent) return;
    place();
    const p = picture();
    if (p && p.key === made) {
      hero.classList.add('frosted');
      return;
    }
    hero.classList.remove('frosted');
    made = '';
    const mine = ++round;
    clearTimeout(timer);
    if (!p) return;
    timer = setTimeout(() => make(p, mine).catch(() => {}), 150);
  }

  return {
    mount(el) {
      if (!el || hero) return;
      hero = el;
      bg = el.querySelector('.hero-bg');
      new ResizeObserver(update).observe(hero);
      // The picture and its filter change with the look (the season's wallpaper, its classes).
      const look = new MutationObserver(update);
      look.observe(bg, { attributes: true, attributeFilter: ['style', 'class'] });
      look.observe(document.documentElement, { attributes: true, attributeFilter: ['class'] });
      const moved = new ResizeObserver(place);
      for (const pane of hero.querySelectorAll(PANES + ', .hero-content')) moved.observe(pane);
      update();
    },
    update,
    // For tests: whether the panes show the copy, with no change still to be looked at.
    ready() {
      return !!hero && !pending && hero.classList.contains('frosted');
    },
  };
})();
