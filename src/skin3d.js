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

  // 4 × 4 matrices (row-major) in the page's 3D space: x to the right, y down, z towards the
  // viewer, turns as CSS turns them. Every face gets its whole chain as one flat 2D matrix and its
  // place in the stacking order from here, so no web engine has to sort or flatten 3D boxes itself:
  // the view is orthographic, which keeps each face a parallelogram.
  const mul = (a, b) => {
    const m = new Array(16);
    for (let r = 0; r < 4; r++) {
      for (let c = 0; c < 4; c++) {
        m[r * 4 + c] = a[r * 4] * b[c] + a[r * 4 + 1] * b[4 + c] + a[r * 4 + 2] * b[8 + c] + a[r * 4 + 3] * b[12 + c];
      }
    }
    return m;
  };
  const chain = (...ms) => ms.reduce(mul);
  const move = (x, y, z) => [1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1];
  const rad = (deg) => (deg * Math.PI) / 180;
  const turnX = (deg) => {
    const [c, s] = [Math.cos(rad(deg)), Math.sin(rad(deg))];
    return [1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0, 0, 0, 0, 1];
  };
  const turnY = (deg) => {
    const [c, s] = [Math.cos(rad(deg)), Math.sin(rad(deg))];
    return [c, 0, s, 0, 0, 1, 0, 0, -s, 0, c, 0, 0, 0, 0, 1];
  };
  const turnZ = (deg) => {
    const [c, s] = [Math.cos(rad(deg)), Math.sin(rad(deg))];
    return [c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1];
  };
  const point = (m, [x, y, z]) => [
    m[0] * x + m[1] * y + m[2] * z + m[3], m[4] * x + m[5] * y + m[6] * z + m[7], m[8] * x + m[9] * y + m[10] * z + m[11]];
  const dir = (m, [x, y, z]) => [m[0] * x + m[1] * y + m[2] * z, m[4] * x + m[5] * y + m[6] * z, m[8] * x + m[9] * y + m[10] * z];
  // A turn about the point o: what CSS does with a transform origin.
  const about = (o, m) => chain(move(o[0], o[1], o[2]), m, move(-o[0], -o[1], -o[2]));
  const flat = (m) => 'matrix(' + [m[0], m[4], m[1], m[5], m[3], m[7]].map((v) => +v.toFixed(4)).join(',') + ')';

  // The eight corners of a part's box (its element's box, d deep about z = 0) in the view.
  function corners(m, w, h, d) {
    const out = [];
    for (const x of [0, w]) for (const y of [0, h]) for (const z of [-d / 2, d / 2]) out.push(point(m, [x, y, z]));
    return out;
  }

  // Which of two boxes is nearer, where one lies on the far or near side of a face plane of the
  // other: -1 when a is drawn first, 1 when b is, 0 when no face plane separates them.
  function byPlanes(a, b) {
    const eps = 0.35 * a.k;
    for (const [p, q, sign] of [[a, b, 1], [b, a, -1]]) {
      for (const axis of [[1, 0, 0], [0, 1, 0], [0, 0, 1]]) {
        const n = dir(p.m, axis);
        const lo = p.box.reduce((v, c) => Math.min(v, c[0] * n[0] + c[1] * n[1] + c[2] * n[2]), Infinity);
        const hi = p.box.reduce((v, c) => Math.max(v, c[0] * n[0] + c[1] * n[1] + c[2] * n[2]), -Infinity);
        const qs = q.box.map((c) => c[0] * n[0] + c[1] * n[1] + c[2] * n[2]);
        // q wholly beyond the plane on n's side, or wholly before it on the other side.
        let side = 0;
        if (qs.every((v) => v >= hi - eps)) side = 1;
        else if (qs.every((v) => v <= lo + eps)) side = -1;
        if (!side || Math.abs(n[2]) < 1e-6) continue;
        // q lies towards the viewer when the side it lies on faces the viewer: then p goes first.
        const qNearer = side * n[2] > 0;
        return (qNearer ? -1 : 1) * sign;
      }
    }
    return 0;
  }

  // The pointer, shared by all figures: where it is and when it last moved.
  const pointer = { x: 0, y: 0, at: -Infinity };
  document.addEventListener('mousemove', (e) => {
    // The engine may report a resting pointer again where it is (a new look at what lies under
    // it): no move, so the figures do not keep looking at it.
    if (e.clientX === pointer.x && e.clientY === pointer.y) return;
    pointer.x = e.clientX;
    pointer.y = e.clientY;
    pointer.at = performance.now();
  });

  const overlap = (a, b) => a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;

  // The parts from the farthest to the nearest: a part goes after every part it covers, as far
  // as face planes tell; otherwise, and to break a circle, the part whose middle is farther first.
  function drawOrder(list) {
    const after = new Map(list.map((p) => [p, new Set()]));
    for (let i = 0; i < list.length; i++) {
      for (let j = i + 1; j < list.length; j++) {
        const [a, b] = [list[i], list[j]];
        if (!overlap(a.rect, b.rect)) continue;
        let o = byPlanes(a, b);
        if (!o) o = a.depth <= b.depth ? -1 : 1;
        if (o < 0) after.get(b).add(a);
        else after.get(a).add(b);
      }
    }
    const order = [];
    const left = new Set(list);
    while (left.size) {
      const free = [...left].filter((p) => [...after.get(p)].every((q) => !left.has(q)));
      const pick = (free.length ? free : [...left]).reduce((x, y) => (y.depth < x.depth ? y : x));
      order.push(pick);
      left.delete(pick);
    }
    return order;
  }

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
    let shadow = null;

    // One face of a box: px size, the texture rectangle it shows and the picture's size in texels.
    function face(pw, ph, tex, texSize, shade) {
      const el = document.createElement('div');
      el.className = 's3d-face';
      const sx = pw / tex[2];
      const sy = ph / tex[3];
      Object.assign(el.style, {
        width: pw + 'px', height: ph + 'px',
        backgroundSize: texSize[0] * sx + 'px ' + texSize[1] * sy + 'px',
        backgroundPosition: -tex[0] * sx + 'px ' + -tex[1] * sy + 'px',
      });
      el.dataset.tex = tex.join(',');
      if (shade < 1) el.style.filter = 'brightness(' + shade + ')';
      return el;
    }

    // A box of w × h × d texels (grown by `grow` texels) with its net at (u, v), centred in `part`:
    // its faces, each with its place in the part. Second-layer faces (`over`) show from both sides.
    function cube(part, u, v, w, h, d, grow, texSize, over) {
      const k = f.k;
      const [W, H, D] = [(w + grow) * k, (h + grow) * k, (d + grow) * k];
      const list = [
        [W, H, [u + d, v + d, w, h], move(0, 0, D / 2), 1],
        [W, H, [u + 2 * d + w, v + d, w, h], chain(turnY(180), move(0, 0, D / 2)), 0.9],
        [D, H, [u, v + d, d, h], chain(turnY(-90), move(0, 0, W / 2)), 0.8],
        [D, H, [u + d + w, v + d, d, h], chain(turnY(90), move(0, 0, W / 2)), 0.8],
        [W, D, [u + d, v, w, d], chain(turnX(90), move(0, 0, H / 2)), 1],
        [W, D, [u + d + w, v, w, d], chain(turnX(-90), move(0, 0, H / 2)), 0.6],
      ];
      return list.map(([fw, fh, tex, turn, shade]) => {
        const el = face(fw, fh, tex, texSize, shade);
        const at = move((part.w - fw) / 2, (part.h - fh) / 2, 0);
        return { el, over, local: chain(at, about([fw / 2, fh / 2, 0], turn)), z: null, shown: null };
      });
    }

    // A part's element (it only groups the faces) and where its box sits and turns in the model.
    function partBox(def) {
      const k = f.k;
      const [w, h, d] = def.size;
      const el = document.createElement('div');
      el.className = 's3d-part ' + def.name;
      Object.assign(el.style, { width: w * k + 'px', height: h * k + 'px' });
      const left = (def.c[0] - w / 2 + 8) * k;
      const top = (def.c[1] - h / 2) * k;
      const origin = [(def.p[0] - (def.c[0] - w / 2)) * k, (def.p[1] - (def.c[1] - h / 2)) * k, (def.p[2] - def.c[2]) * k];
      return { el, w: w * k, h: h * k, d: d * k, left, top, z: def.c[2] * k, origin, faces: [], turn: move(0, 0, 0) };
    }

    function build() {
      const k = f.k;
      model.replaceChildren();
      Object.assign(model.style, { width: 16 * k + 'px', height: 32 * k + 'px', marginLeft: -8 * k + 'px', marginTop: -16 * k + 'px' });
      const texSize = [64, f.legacy ? 32 : 64];
      els = {};
      skinFaces = [];
      shadow = document.createElement('div');
      shadow.className = 's3d-shadow';
      Object.assign(shadow.style, { width: 22 * k + 'px', height: 16 * k + 'px' });
      model.append(shadow);
      for (const def of parts(f.slim, f.legacy)) {
        const p = partBox(def);
        const [w, h, d] = def.size;
        p.faces = cube(p, def.net[0], def.net[1], w, h, d, 0, texSize, false);
        if (def.over) p.faces.push(...cube(p, def.over[0], def.over[1], w, h, d, def.grow || 0.5, texSize, true));
        p.el.append(...p.faces.map((x) => x.el));
        skinFaces.push(...p.faces.map((x) => x.el));
        els[def.name] = p;
        model.append(p.el);
      }
      const c = partBox(CAPE);
      c.faces = cube(c, 0, 0, 10, 16, 1, 0, [64, 32], false);
      capeFaces = c.faces.map((x) => x.el);
      c.el.append(...capeFaces);
      els.cape = c;
      model.append(c.el);
      if (plate) {
        model.append(plate);
        plate.classList.add('s3d-plate');
      }
      f.built = true;
      paintSkin();
      paintCape();
      pose();
    }

    // Places every face for the current turns: one flat matrix each, the faces turned away hidden
    // (second-layer faces show their inside), and the stacking order from the parts' draw order.
    function place() {
      const k = f.k;
      const centre = [8 * k, 16 * k, 0];
      const whole = about(centre, chain(turnX(f.pitch), turnY(f.yaw)));
      const list = [];
      for (const p of Object.values(els)) {
        if (p.el.hidden) continue;
        p.m = chain(whole, move(p.left, p.top, 0), about(p.origin, chain(move(0, 0, p.z), p.turn)));
        p.k = k;
        p.box = corners(p.m, p.w, p.h, p.d);
        const xs = p.box.map((c) => c[0]);
        const ys = p.box.map((c) => c[1]);
        // Second layers stand out by up to a texel.
        p.rect = { x0: Math.min(...xs) - k, x1: Math.max(...xs) + k, y0: Math.min(...ys) - k, y1: Math.max(...ys) + k };
        p.depth = point(p.m, [p.w / 2, p.h / 2, 0])[2];
        list.push(p);
      }
      drawOrder(list).forEach((p, i) => {
        for (const x of p.faces) {
          const m = chain(p.m, x.local);
          const front = m[10] > 0;
          const shown = front || x.over;
          if (shown !== x.shown) {
            x.el.style.display = shown ? '' : 'none';
            x.shown = shown;
          }
          if (!shown) continue;
          x.el.style.transform = flat(m);
          // Inside of a second layer, the box, the outside of the second layer.
          const z = 2 + i * 3 + (x.over ? (front ? 2 : 0) : 1);
          if (z !== x.z) {
            x.el.style.zIndex = z;
            x.z = z;
          }
        }
      });
      // The shadow lies flat under the feet; the name plate hangs above the head, facing the viewer.
      shadow.style.transform = flat(chain(whole, move(-3 * k, 24 * k, 0), about([11 * k, 8 * k, 0], turnX(90))));
      if (plate) {
        const [x, y] = point(whole, [8 * k, -1.4 * k, 0]);
        plate.style.transform = 'translate(' + x.toFixed(2) + 'px, ' + y.toFixed(2) + 'px) translate(-50%, -50%)';
      }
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
        if (els[name]) els[name].turn = turn;
      };
      set('head', chain(turnY(f.headYaw), turnX(-f.headPitch)));
      set('body', turnX(0.6 * b));
      set('rarm', chain(turnZ(4 + 2 * b), turnX(5 * swing)));
      if (w > 0) set('larm', turnZ(-4 - 2 * b - 150 * w - 14 * Math.sin(14 * c) * w));
      else set('larm', chain(turnZ(-4 - 2 * b), turnX(-5 * swing)));
      set('rleg', turnX(1.5 * swing));
      set('lleg', turnX(-1.5 * swing));
      const sway = 9 + 3 * Math.sin(1.3 * c) * motion + Math.min(30, 6 * Math.abs(f.velocity));
      set('cape', chain(turnX(-sway), turnY(180)));
      place();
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

    // Not while the window is behind a running game either (the page marks it).
    const showing = () => stage.isConnected && !document.hidden && stage.getClientRects().length > 0 &&
      stage.checkVisibility() && !document.documentElement.classList.contains('behind');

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
    window.addEventListener('focus', wake);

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
