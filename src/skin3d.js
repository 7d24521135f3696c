'use strict';
// The player as a turning, breathing 3D figure made of page elements that the browser turns in 3D:
// six boxes whose faces show parts of the skin picture, and the cape. Also the built-in default
// skin, the square face picture used as the account avatar, and the conversion of old skins.

const Skin3D = (() => {
  // Legacy 64 × 32 skins have no left limbs: the right ones are copied over, mirrored left-right.
  // [source x, source y, dx, dy, width, height]
  const LEGACY_COPIES = [
    [4, 16, 16, 32, 4, 4], [8, 16, 16, 32, 4, 4], [0, 20, 24, 32, 4, 12], [4, 20, 16, 32, 4, 12],
    [8, 20, 8, 32, 4, 12], [12, 20, 16, 32, 4, 12], [44, 16, -8, 32, 4, 4], [48, 16, -8, 32, 4, 4],
    [40, 20, 0, 32, 4, 12], [44, 20, -8, 32, 4, 12], [48, 20, -16, 32, 4, 12], [52, 20, -8, 32, 4, 12],
  ];

  const images = new Map();
  const normalized = new Map();
  let builtIn = null;

  // One shared load per URL; null when the picture cannot be loaded.
  function load(url) {
    if (!images.has(url)) {
      images.set(url, new Promise((resolve) => {
        const img = new Image();
        if (!/^(data|blob):/.test(url)) img.crossOrigin = 'anonymous';
        img.onload = () => resolve(img);
        img.onerror = () => resolve(null);
        img.src = url;
      }));
    }
    return images.get(url);
  }

  function canvas(w, h) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  // Sets alpha in a rectangle of the pixel data (64 pixels a row).
  function setAlpha(data, x0, y0, x1, y1, a) {
    for (let y = y0; y <= y1; y++) for (let x = x0; x <= x1; x++) data[(y * 64 + x) * 4 + 3] = a;
  }

  async function convert(url) {
    const img = await load(url);
    if (!img || img.naturalWidth !== 64 || (img.naturalHeight !== 64 && img.naturalHeight !== 32)) return url;
    const legacy = img.naturalHeight === 32;
    const c = canvas(64, 64);
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    if (legacy) {
      for (const [sx, sy, dx, dy, w, h] of LEGACY_COPIES) {
        g.save();
        g.translate(sx + dx + w, sy + dy);
        g.scale(-1, 1);
        g.drawImage(img, sx, sy, w, h, 0, 0, w, h);
        g.restore();
      }
    }
    const pixels = g.getImageData(0, 0, 64, 64);
    const d = pixels.data;
    setAlpha(d, 0, 0, 31, 15, 255);
    if (legacy) {
      // A hat area without any see-through pixel is no hat.
      let seeThrough = false;
      for (let y = 0; y < 32 && !seeThrough; y++) for (let x = 32; x < 64; x++) if (d[(y * 64 + x) * 4 + 3] < 128) {
        seeThrough = true;
        break;
      }
      if (!seeThrough) setAlpha(d, 32, 0, 63, 31, 0);
    }
    setAlpha(d, 0, 16, 63, 31, 255);
    setAlpha(d, 16, 48, 47, 63, 255);
    g.putImageData(pixels, 0, 0);
    return c.toDataURL('image/png');
  }

  // The URL of the picture in the 64 × 64 layout; pictures it cannot convert keep their URL.
  function normalize(url) {
    if (!url) return Promise.resolve(url);
    if (!normalized.has(url)) normalized.set(url, convert(url).catch(() => url));
    return normalized.get(url);
  }

  async function head(url, size = 64) {
    try {
      const img = await load(await normalize(url));
      if (!img) return null;
      const s = img.naturalWidth / 64;
      const c = canvas(size, size);
      const g = c.getContext('2d');
      g.imageSmoothingEnabled = false;
      g.drawImage(img, 8 * s, 8 * s, 8 * s, 8 * s, 0, 0, size, size);
      g.drawImage(img, 40 * s, 8 * s, 8 * s, 8 * s, 0, 0, size, size);
      return c.toDataURL('image/png');
    } catch (e) {
      return null;
    }
  }

  function defaultSkin() {
    if (builtIn) return builtIn;
    const c = canvas(64, 64);
    const g = c.getContext('2d');
    const fill = (colour, x, y, w, h) => {
      g.fillStyle = colour;
      g.fillRect(x, y, w, h);
    };
    const box = (colour, u, v, w, h, d) => {
      fill(colour, u + d, v, 2 * w, d);
      fill(colour, u, v + d, 2 * (w + d), h);
    };
    box('#c8a07c', 0, 0, 8, 8, 8);
    for (const r of [[8, 0, 8, 8], [0, 8, 32, 2], [24, 8, 8, 8], [0, 10, 2, 3], [22, 10, 2, 3]]) fill('#2a2420', ...r);
    fill('#f4f2ec', 9, 12, 2, 1);
    fill('#f4f2ec', 13, 12, 2, 1);
    fill('#3b4a66', 10, 12, 1, 1);
    fill('#3b4a66', 13, 12, 1, 1);
    fill('#a77e5f', 11, 14, 2, 1);
    fill('#9b7457', 10, 15, 4, 1);
    box('#232328', 16, 16, 8, 12, 4);
    fill('#ecebe6', 23, 22, 2, 1);
    fill('#ecebe6', 23, 23, 1, 2);
    for (const [u, v] of [[40, 16], [32, 48]]) {
      box('#c8a07c', u, v, 4, 12, 4);
      fill('#232328', u, v + 4, 16, 5);
      fill('#232328', u + 4, v, 4, 4);
    }
    for (const [u, v] of [[0, 16], [16, 48]]) {
      box('#3d4150', u, v, 4, 12, 4);
      fill('#17171a', u, v + 13, 16, 3);
      fill('#17171a', u + 8, v, 4, 4);
    }
    builtIn = c.toDataURL('image/png');
    return builtIn;
  }

  // Body parts: base net, second-layer net (null in legacy skins), size, centre, turning point.
  function parts(slim, legacy) {
    const aw = slim ? 3 : 4;
    return [
      { name: 'head', net: [0, 0], over: [32, 0], grow: 1, size: [8, 8, 8], c: [0, 4, 0], p: [0, 8, 0] },
      { name: 'body', net: [16, 16], over: legacy ? null : [16, 32], size: [8, 12, 4], c: [0, 14, 0], p: [0, 14, 0] },
      { name: 'rarm', net: [40, 16], over: legacy ? null : [40, 32], size: [aw, 12, 4], c: [-4 - aw / 2, 14, 0], p: [-4 - aw / 2, 9.5, 0] },
      { name: 'larm', net: legacy ? [40, 16] : [32, 48], over: legacy ? null : [48, 48], size: [aw, 12, 4], c: [4 + aw / 2, 14, 0], p: [4 + aw / 2, 9.5, 0] },
      { name: 'rleg', net: [0, 16], over: legacy ? null : [0, 32], size: [4, 12, 4], c: [-2, 26, 0], p: [-2, 20, 0] },
      { name: 'lleg', net: legacy ? [0, 16] : [16, 48], over: legacy ? null : [0, 48], size: [4, 12, 4], c: [2, 26, 0], p: [2, 20, 0] },
    ];
  }
  const CAPE = { name: 'cape', net: [0, 0], size: [10, 16, 1], c: [0, 16, -2.5], p: [0, 8, -2] };

  const clamp = (v, lo, hi) => Math.max(lo, Math.min(hi, v));
  const toward = (from, to, f) => from + (to - from) * f;

  // The pointer, shared by all figures: where it is and when it last moved.
  const pointer = { x: 0, y: 0, at: -Infinity };
  document.addEventListener('mousemove', (e) => {
    pointer.x = e.clientX;
    pointer.y = e.clientY;
    pointer.at = performance.now();
  });

  function create(stage, opts = {}) {
    const f = {
      k: opts.k || 9, yaw: opts.yaw === undefined ? -28 : opts.yaw, pitch: -8, velocity: 0, idle: 0,
      clock: Math.random() * 10, skin: null, slim: false, legacy: false, cape: null, look: null, wave: 0,
      headYaw: 0, headPitch: 0, dragging: null, ticket: 0, built: false, raf: 0, last: 0,
    };
    f.base = f.yaw;
    const view = document.createElement('div');
    view.className = 's3d-view';
    const model = document.createElement('div');
    model.className = 's3d-model';
    view.append(model);
    stage.append(view);
    const plate = opts.plate || null;
    let els = {};
    let skinFaces = [];
    let capeFaces = [];

    // One face of a box: px size, the texture rectangle it shows and the picture's size in texels.
    function face(pw, ph, tex, texSize, transform, shade, both) {
      const el = document.createElement('div');
      el.className = 's3d-face' + (both ? ' both' : '');
      const sx = pw / tex[2];
      const sy = ph / tex[3];
      Object.assign(el.style, {
        width: pw + 'px', height: ph + 'px', transform,
        backgroundSize: texSize[0] * sx + 'px ' + texSize[1] * sy + 'px',
        backgroundPosition: -tex[0] * sx + 'px ' + -tex[1] * sy + 'px',
      });
      el.dataset.tex = tex.join(',');
      if (shade < 1) el.style.filter = 'brightness(' + shade + ')';
      return el;
    }

    // A box of w × h × d texels (grown by `grow` texels) with its net at (u, v), centred in `part`.
    function cube(part, u, v, w, h, d, grow, texSize, both) {
      const k = f.k;
      const [W, H, D] = [(w + grow) * k, (h + grow) * k, (d + grow) * k];
      const [pw, ph] = [part.w, part.h];
      const list = [
        [W, H, [u + d, v + d, w, h], 'translateZ(' + D / 2 + 'px)', 1],
        [W, H, [u + 2 * d + w, v + d, w, h], 'rotateY(180deg) translateZ(' + D / 2 + 'px)', 0.9],
        [D, H, [u, v + d, d, h], 'rotateY(-90deg) translateZ(' + W / 2 + 'px)', 0.8],
        [D, H, [u + d + w, v + d, d, h], 'rotateY(90deg) translateZ(' + W / 2 + 'px)', 0.8],
        [W, D, [u + d, v, w, d], 'rotateX(90deg) translateZ(' + H / 2 + 'px)', 1],
        [W, D, [u + d + w, v, w, d], 'rotateX(-90deg) translateZ(' + H / 2 + 'px)', 0.6],
      ];
      return list.map(([fw, fh, tex, turn, shade]) => {
        const el = face(fw, fh, tex, texSize, turn, shade, both);
        el.style.left = (pw - fw) / 2 + 'px';
        el.style.top = (ph - fh) / 2 + 'px';
        return el;
      });
    }

    function partBox(def) {
      const k = f.k;
      const [w, h] = def.size;
      const el = document.createElement('div');
      el.className = 's3d-part ' + def.name;
      const left = def.c[0] - w / 2 + 8;
      const top = def.c[1] - h / 2;
      Object.assign(el.style, {
        left: left * k + 'px', top: top * k + 'px', width: w * k + 'px', height: h * k + 'px',
        transformOrigin: (def.p[0] - (def.c[0] - w / 2)) * k + 'px ' + (def.p[1] - top) * k + 'px ' + (def.p[2] - def.c[2]) * k + 'px',
      });
      return { el, w: w * k, h: h * k, z: def.c[2] * k };
    }

    function build() {
      const k = f.k;
      model.replaceChildren();
      Object.assign(model.style, { width: 16 * k + 'px', height: 32 * k + 'px', marginLeft: -8 * k + 'px', marginTop: -16 * k + 'px' });
      const texSize = [64, f.legacy ? 32 : 64];
      els = {};
      skinFaces = [];
      const shadow = document.createElement('div');
      shadow.className = 's3d-shadow';
      Object.assign(shadow.style, { left: -3 * k + 'px', top: 24 * k + 'px', width: 22 * k + 'px', height: 16 * k + 'px' });
      model.append(shadow);
      for (const def of parts(f.slim, f.legacy)) {
        const p = partBox(def);
        const [w, h, d] = def.size;
        const base = cube(p, def.net[0], def.net[1], w, h, d, 0, texSize, false);
        p.el.append(...base);
        skinFaces.push(...base);
        if (def.over) {
          const over = cube(p, def.over[0], def.over[1], w, h, d, def.grow || 0.5, texSize, true);
          p.el.append(...over);
          skinFaces.push(...over);
        }
        els[def.name] = p;
        model.append(p.el);
      }
      const c = partBox(CAPE);
      capeFaces = cube(c, 0, 0, 10, 16, 1, 0, [64, 32], false);
      c.el.append(...capeFaces);
      els.cape = c;
      model.append(c.el);
      if (plate) {
        model.append(plate);
        Object.assign(plate.style, { left: 8 * k + 'px', top: -1.4 * k + 'px' });
        plate.classList.add('s3d-plate');
      }
      f.built = true;
      paintSkin();
      paintCape();
      pose();
    }

    function paintSkin() {
      const bg = f.skin ? 'url("' + f.skin + '")' : '';
      for (const el of skinFaces) el.style.backgroundImage = bg;
    }

    function paintCape() {
      const bg = f.cape ? 'url("' + f.cape + '")' : '';
      for (const el of capeFaces) el.style.backgroundImage = bg;
      if (els.cape) els.cape.el.hidden = !f.cape;
    }

    function target() {
      if (f.look) return f.look;
      if (performance.now() - pointer.at < 4000) return [pointer.x, pointer.y];
      return null;
    }

    function pose() {
      if (!f.built) return;
      const motion = document.body.classList.contains('calm') ? 0.25 : 1;
      const c = f.clock;
      const b = Math.sin(1.7 * c) * motion;
      const w = f.wave > 0 ? Math.max(0, Math.sin(Math.min(1, 3 * (1.6 - f.wave), 3 * f.wave) * Math.PI / 2)) : 0;
      const swing = Math.sin(1.1 * c) * motion;
      const set = (name, turn) => {
        const p = els[name];
        if (p) p.el.style.transform = 'translateZ(' + p.z + 'px) ' + turn;
      };
      set('head', 'rotateY(' + f.headYaw + 'deg) rotateX(' + -f.headPitch + 'deg)');
      set('body', 'rotateX(' + 0.6 * b + 'deg)');
      set('rarm', 'rotateZ(' + (4 + 2 * b) + 'deg) rotateX(' + 5 * swing + 'deg)');
      if (w > 0) set('larm', 'rotateZ(' + (-4 - 2 * b - 150 * w - 14 * Math.sin(14 * c) * w) + 'deg)');
      else set('larm', 'rotateZ(' + (-4 - 2 * b) + 'deg) rotateX(' + -5 * swing + 'deg)');
      set('rleg', 'rotateX(' + 1.5 * swing + 'deg)');
      set('lleg', 'rotateX(' + -1.5 * swing + 'deg)');
      const sway = 9 + 3 * Math.sin(1.3 * c) * motion + Math.min(30, 6 * Math.abs(f.velocity));
      set('cape', 'rotateX(' + -sway + 'deg) rotateY(180deg)');
      model.style.transform = 'rotateX(' + f.pitch + 'deg) rotateY(' + f.yaw + 'deg)';
      if (plate) plate.style.transform = 'translate(-50%, -50%) rotateY(' + -f.yaw + 'deg) rotateX(' + -f.pitch + 'deg)';
    }

    function step(dt) {
      f.clock += dt;
      if (!f.dragging) {
        f.yaw += f.velocity;
        f.velocity *= Math.pow(0.04, dt);
        f.idle += dt;
        if (f.idle > 2.6 && Math.abs(f.velocity) < 0.05) f.yaw = toward(f.yaw, f.base, Math.min(1, dt * 1.6));
      }
      const t = target();
      let wantYaw = 0;
      let wantPitch = 0;
      if (t) {
        const r = view.getBoundingClientRect();
        const rx = r.left + r.width / 2;
        const ry = r.top + r.height * 0.22;
        wantYaw = clamp((t[0] - rx) / Math.max(200, window.innerWidth / 2) * 70, -55, 55);
        wantPitch = clamp((t[1] - ry) / Math.max(200, 0.6 * window.innerHeight) * 45, -30, 25);
      }
      const aimYaw = clamp(wantYaw - 0.6 * (f.yaw - f.base), -50, 50);
      const ease = Math.min(1, 6 * dt);
      f.headYaw = toward(f.headYaw, aimYaw, ease);
      f.headPitch = toward(f.headPitch, wantPitch, ease);
      if (f.wave > 0) f.wave = Math.max(0, f.wave - dt);
      pose();
    }

    const showing = () => stage.isConnected && !document.hidden && stage.getClientRects().length > 0 &&
      stage.checkVisibility();

    function frame(now) {
      f.raf = 0;
      if (!showing()) return;
      const dt = Math.min(0.05, (now - (f.last || now)) / 1000);
      f.last = now;
      step(dt);
      f.raf = requestAnimationFrame(frame);
    }

    function wake() {
      if (f.raf || !showing()) return;
      f.last = 0;
      f.raf = requestAnimationFrame(frame);
    }
    document.addEventListener('visibilitychange', wake);

    view.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      clearTimeout(f.settle);
      f.dragging = { x: e.clientX, y: e.clientY, yaw: f.yaw, pitch: f.pitch, prev: e.clientX, at: performance.now() };
      view.setPointerCapture(e.pointerId);
      wake();
    });
    view.addEventListener('pointermove', (e) => {
      const d = f.dragging;
      if (!d) return;
      const now = performance.now();
      f.yaw = d.yaw + 0.55 * (e.clientX - d.x);
      f.pitch = clamp(d.pitch - 0.25 * (e.clientY - d.y), -35, 25);
      f.velocity = 0.55 * (e.clientX - d.prev) / Math.max(1, (now - d.at) / 16.7);
      d.prev = e.clientX;
      d.at = now;
    });
    const release = () => {
      if (!f.dragging) return;
      f.dragging = null;
      f.idle = 0;
      f.settle = setTimeout(() => {
        if (!f.dragging) f.pitch = 0.5 * f.pitch - 4;
      }, 900);
    };
    view.addEventListener('pointerup', release);
    view.addEventListener('pointercancel', release);
    view.addEventListener('dblclick', () => api.wave());

    const api = {
      async setSkin(url, slim) {
        if (!url) return;
        const ticket = ++f.ticket;
        const src = await normalize(url);
        const img = await load(src);
        if (ticket !== f.ticket) return;
        const [w, h] = img ? [img.naturalWidth, img.naturalHeight] : [64, 64];
        const legacy = h * 2 === w;
        const rebuild = !f.built || !!slim !== f.slim || legacy !== f.legacy;
        f.skin = src;
        f.slim = !!slim;
        f.legacy = legacy;
        if (rebuild) build();
        else paintSkin();
        wake();
      },
      setCape(url) {
        f.cape = url || null;
        paintCape();
        wake();
      },
      setK(k) {
        if (k === f.k) return;
        f.k = k;
        if (f.skin) build();
        wake();
      },
      lookAt(point) {
        f.look = point || null;
        wake();
      },
      wave() {
        f.wave = 1.6;
        wake();
      },
      spin(v = 18) {
        f.velocity = v;
        f.idle = 0;
        wake();
      },
      wake,
    };
    return api;
  }

  return { create, defaultSkin, head, normalize };
})();
