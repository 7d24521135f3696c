'use strict';
// The seasonal look: warm theme, snow and a light chain over the window, a winter wallpaper and a
// greeting on the start page, and the two seasonal controls of the settings page.

const XMAS_WALLS = [
  { id: 'wall-03', name: tk('Lichter am Fenster') },
  { id: 'wall-01', name: tk('Verschneiter Wald') },
  { id: 'wall-06', name: tk('Winterabend') },
  { id: 'wall-02', name: tk('Nordlicht über den Bergen') },
  { id: 'wall-04', name: tk('Sternenfeld') },
  { id: 'wall-05', name: tk('Goldstaub') },
];
const XMAS_WALL = 'wall-03';
const XMAS_BULBS = [
  [255, 59, 78],
  [255, 201, 77],
  [47, 210, 122],
  [77, 163, 255],
  [255, 241, 214],
];

function xmasSeason(date) {
  const d = date || new Date();
  const m = d.getMonth();
  return m === 11 || (m === 0 && d.getDate() <= 6);
}

function xmasSetting() {
  const s = typeof S !== 'undefined' && S.o && S.o.settings ? S.o.settings : {};
  return s.xmas || 'auto';
}

function xmasActive() {
  const mode = xmasSetting();
  return mode === 'on' || (mode === 'auto' && xmasSeason());
}

function xmasGreeting(date) {
  const d = date || new Date();
  const m = d.getMonth();
  const day = d.getDate();
  if (m === 11 && day <= 23) {
    const left = 24 - day;
    return left === 1 ? t('Morgen ist Heiligabend') : tp('Noch {n} Tage bis Weihnachten', left);
  }
  if (m === 11 && day >= 24 && day <= 26) return t('Frohe Weihnachten!');
  if (m === 11 && day === 31) return t('Guten Rutsch ins neue Jahr!');
  if (m === 11) return t('Schöne Feiertage!');
  if (m === 0 && day <= 6) return t('Frohes neues Jahr!');
  return '';
}

function xmasWallpaper() {
  const s = S.o && S.o.settings ? S.o.settings : {};
  return s.wallpaper || XMAS_WALL;
}

function applyXmas() {
  const on = xmasActive();
  const root = document.documentElement;
  root.classList.toggle('xmas', on);
  Fx.warm(on);
  Snow.enable(on, document.body.classList.contains('calm'));
  const wall = on ? xmasWallpaper() : 'std';
  const bg = document.getElementById('heroBg');
  if (bg) {
    if (wall === 'std') bg.style.removeProperty('background-image');
    else bg.style.backgroundImage = 'url("img/xmas/' + wall + '.webp")';
  }
  root.classList.toggle('has-wall', wall !== 'std');
  // The start page's normal picture loads only now, so a seasonal wallpaper never loads both.
  root.classList.add('look');
  const pill = document.getElementById('pillXmas');
  if (pill) {
    const text = on ? xmasGreeting() : '';
    pill.hidden = !text;
    // Our icon markup, then the greeting escaped.
    pill.innerHTML = text ? icon('snow') + '<span>' + esc(text) + '</span>' : '';
  }
}

function renderXmasSettings() {
  const s = S.o && S.o.settings ? S.o.settings : {};
  document.querySelectorAll('#setXmas [data-xmas]').forEach((b) => {
    b.classList.toggle('on', b.dataset.xmas === (s.xmas || 'auto'));
  });
  const row = document.getElementById('rowWall');
  if (row) row.hidden = !xmasActive();
  const grid = document.getElementById('setWall');
  if (!grid) return;
  const cur = s.wallpaper || XMAS_WALL;
  const button = (id, name, picture) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'wall-b' + (id === cur ? ' on' : '');
    b.dataset.wall = id;
    b.title = name;
    const pic = document.createElement('span');
    pic.className = 'wall-pic' + (id === 'std' ? ' std' : '');
    if (picture) pic.style.backgroundImage = 'url("' + picture + '")';
    const cap = document.createElement('span');
    cap.className = 'wall-name';
    cap.textContent = name;
    b.append(pic, cap);
    return b;
  };
  grid.replaceChildren(
    ...XMAS_WALLS.map((w) => button(w.id, t(w.name), 'img/xmas/' + w.id + '.webp')),
    button('std', t('Standard'), ''),
  );
}

function bindXmas() {
  const sw = document.getElementById('setXmas');
  if (sw) {
    sw.addEventListener('click', (e) => {
      const b = e.target.closest('[data-xmas]');
      if (!b || !S.o) return;
      S.o.settings.xmas = b.dataset.xmas;
      applyLook();
      renderSettings();
      saveSettings();
    });
  }
  const grid = document.getElementById('setWall');
  if (grid) {
    grid.addEventListener('click', (e) => {
      const b = e.target.closest('[data-wall]');
      if (!b || !S.o) return;
      S.o.settings.wallpaper = b.dataset.wall;
      applyXmas();
      renderXmasSettings();
      saveSettings();
    });
  }
  let day = new Date().toDateString();
  setInterval(() => {
    const now = new Date().toDateString();
    if (now !== day && S.o) {
      day = now;
      applyLook();
    }
  }, 60000);
}

// Snow, crystals and the light chain on the seasonal overlay's canvas.
const Snow = (() => {
  const KINDS = [
    [[0.42, 0.3], [0.68, 0.2]],
    [[0.3, 0.17], [0.52, 0.27], [0.74, 0.16]],
    [[0.6, 0.24]],
    [[0.36, 0.36], [0.7, 0.14]],
  ];
  // The warm glow's candle flicker over 9 s (opacity at each point of the cycle), eased in and out
  // between the points as a CSS animation would be.
  const CANDLE = [[0, 1], [0.17, 0.86], [0.29, 0.97], [0.46, 0.82], [0.63, 0.95], [0.81, 0.89], [1, 1]];
  const CANDLE_SECONDS = 9;
  // The glow is painted with the page under it (its screen blend needs the page), so each change
  // repaints the window; it changes by less than a hundredth in this time, which no eye tells apart.
  const CANDLE_STEP_MS = 120;
  const LAYERS = [
    { size: [1.5, 1.7], vy: [12, 10], sway: 5, a: [0.3, 0.35], par: 0.15 },
    { size: [7, 5], vy: [22, 14], sway: 10, a: [0.55, 0.3], par: 0.45, vr: 0.7, ts: [0.35, 0.6] },
    { size: [17, 10], vy: [40, 22], sway: 18, a: [0.26, 0.16], par: 1, vr: 1, ts: [0.45, 0.7] },
  ];
  let canvas = null;
  let ctx = null;
  let glow = null;
  let glowAt = -Infinity;
  let w = 0;
  let h = 0;
  let ratio = 1;
  let flakes = [];
  let on = false;
  let still = false;
  let minimized = false;
  let focused = document.hasFocus();
  let frame = 0;
  let last = 0;
  let t0 = 0;
  const mouse = { x: 0.5, y: 0.5, tx: 0.5, ty: 0.5 };
  let dust = null;
  let sharp = [];
  let soft = [];
  let glows = [];

  function sprite(size, draw) {
    const c = document.createElement('canvas');
    c.width = c.height = size;
    draw(c.getContext('2d'), size);
    return c;
  }

  // The soft crystals: a canvas blur where the engine has one, else the sharp picture drawn small
  // and scaled back up, which softens it about as much.
  function soften(pic) {
    return sprite(64, (g, s) => {
      if ('filter' in g) {
        g.filter = 'blur(1.6px)';
        g.drawImage(pic, 0, 0);
        return;
      }
      const small = document.createElement('canvas');
      small.width = small.height = 26;
      const sg = small.getContext('2d');
      sg.imageSmoothingQuality = 'high';
      sg.drawImage(pic, 0, 0, 26, 26);
      g.imageSmoothingQuality = 'high';
      g.drawImage(small, 0, 0, s, s);
    });
  }

  function crystal(kind) {
    return sprite(64, (g, s) => {
      const r = 0.4 * s;
      g.translate(s / 2, s / 2);
      g.strokeStyle = 'rgba(246,250,255,0.96)';
      g.fillStyle = 'rgba(246,250,255,0.96)';
      g.lineCap = 'round';
      g.shadowColor = 'rgba(186,218,255,0.75)';
      g.shadowBlur = 4;
      g.lineWidth = kind === 2 ? 2.8 : 2.3;
      for (let arm = 0; arm < 6; arm++) {
        g.save();
        g.rotate((arm * Math.PI) / 3);
        g.beginPath();
        g.moveTo(0, 0);
        g.lineTo(0, -r);
        for (const [at, len] of KINDS[kind]) {
          for (const side of [-1, 1]) {
            const a = side * (Math.PI / 3);
            g.moveTo(0, -at * r);
            g.lineTo(Math.sin(a) * len * r, -at * r - Math.cos(a) * len * r);
          }
        }
        g.stroke();
        g.restore();
      }
      g.beginPath();
      if (kind === 2) {
        for (let i = 0; i < 6; i++) {
          const a = (i * Math.PI) / 3;
          g[i ? 'lineTo' : 'moveTo'](Math.cos(a) * 0.24 * r, Math.sin(a) * 0.24 * r);
        }
        g.closePath();
      } else {
        g.arc(0, 0, 0.09 * r, 0, Math.PI * 2);
      }
      g.fill();
    });
  }

  function radial(c0, stops) {
    return sprite(48, (g, s) => {
      const grad = g.createRadialGradient(s / 2, s / 2, 0, s / 2, s / 2, s / 2);
      for (const [at, a] of stops) grad.addColorStop(at, 'rgba(' + c0.join(',') + ',' + a + ')');
      g.fillStyle = grad;
      g.fillRect(0, 0, s, s);
    });
  }

  function pictures() {
    dust = radial([244, 248, 255], [[0, 1], [1, 0]]);
    sharp = [0, 1, 2, 3].map((k) => crystal(k));
    soft = sharp.map(soften);
    glows = XMAS_BULBS.map((c) => radial(c, [[0, 0.85], [0.35, 0.28], [1, 0]]));
  }

  // CSS's ease-in-out, cubic-bezier(.42, 0, .58, 1), at x in 0 to 1.
  function easeInOut(x) {
    let lo = 0;
    let hi = 1;
    let u = x;
    for (let i = 0; i < 24; i++) {
      u = (lo + hi) / 2;
      const bx = 3 * u * (1 - u) * (1 - u) * 0.42 + 3 * u * u * (1 - u) * 0.58 + u * u * u;
      if (bx < x) lo = u;
      else hi = u;
    }
    return 3 * u * u * (1 - u) + u * u * u;
  }

  // The glow's opacity at t seconds into the flicker.
  function candle(t) {
    const at = (((t / CANDLE_SECONDS) % 1) + 1) % 1;
    let i = 0;
    while (i < CANDLE.length - 2 && at >= CANDLE[i + 1][0]) i++;
    const [x0, o0] = CANDLE[i];
    const [x1, o1] = CANDLE[i + 1];
    return o0 + (o1 - o0) * easeInOut((at - x0) / (x1 - x0));
  }

  function flicker(t, now) {
    if (!glow || now - glowAt < CANDLE_STEP_MS) return;
    glowAt = now;
    glow.style.opacity = candle(t).toFixed(3);
  }

  // Still or off: the glow at its full strength, as at the flicker's start.
  function steady() {
    glowAt = -Infinity;
    if (glow) glow.style.removeProperty('opacity');
  }

  function newFlake(layer, anywhere) {
    const L = LAYERS[layer];
    const r = Math.random;
    const size = L.size[0] + L.size[1] * r();
    const f = {
      layer,
      size,
      vy: L.vy[0] + L.vy[1] * r(),
      sway: L.sway,
      sf: 0.25 + 0.45 * r(),
      p: r() * 6.283,
      a: L.a[0] + L.a[1] * r(),
      par: L.par,
      rot: r() * 6.283,
      vr: L.vr ? (r() - 0.5) * L.vr : 0,
      ts: L.ts ? L.ts[0] + L.ts[1] * r() : 0,
      tp: r() * 6.283,
      pic: layer === 0 ? dust : (layer === 1 ? sharp : soft)[Math.floor(r() * 4)],
    };
    f.x = r() * w;
    f.y = anywhere ? r() * h : -size - 60 * r();
    return f;
  }

  function resize() {
    if (!canvas) return;
    const box = canvas.getBoundingClientRect();
    w = box.width;
    h = box.height;
    ratio = Math.min(2, window.devicePixelRatio || 1);
    canvas.width = Math.round(w * ratio);
    canvas.height = Math.round(h * ratio);
    const n = (w * h) / 10500;
    const counts = [Math.round(0.55 * n), Math.round(0.36 * n), Math.max(3, Math.round(0.09 * n))];
    flakes = [];
    counts.forEach((c, layer) => {
      for (let i = 0; i < c; i++) flakes.push(newFlake(layer, true));
    });
    if (still) paint(0);
    wake();
  }

  function paintChain(t) {
    const spans = Math.max(1, Math.round(w / 150));
    const sw = w / spans;
    const sag = (k) => -1.5 + 12 * Math.sin((Math.PI * k) / 18);
    ctx.lineWidth = 1.2;
    ctx.strokeStyle = 'rgba(34,48,40,0.95)';
    const bulbs = [];
    let i = 0;
    for (let s = 0; s < spans; s++) {
      const x0 = s * sw;
      ctx.beginPath();
      for (let k = 0; k <= 18; k++) ctx[k ? 'lineTo' : 'moveTo'](x0 + (sw * k) / 18, sag(k));
      ctx.stroke();
      const count = Math.max(2, Math.round(sw / 30));
      for (let k = 0; k < count; k++) {
        const f = (k + 0.5) / count;
        const lit = still ? 0.9 : 0.55 + 0.45 * (0.5 + 0.5 * Math.sin(t * (1.3 + 0.35 * (i % 3)) + 1.7 * i));
        bulbs.push({ x: x0 + f * sw, y: -1.5 + 12 * Math.sin(Math.PI * f), c: i % 5, lit });
        i++;
      }
    }
    ctx.globalCompositeOperation = 'lighter';
    for (const b of bulbs) {
      ctx.globalAlpha = 0.55 * b.lit;
      ctx.drawImage(glows[b.c], b.x - 20, b.y - 13, 40, 40);
    }
    ctx.globalCompositeOperation = 'source-over';
    ctx.globalAlpha = 1;
    for (const b of bulbs) {
      const col = XMAS_BULBS[b.c].map((v) => Math.round(v * 0.62 + (v + (255 - v) * 0.28 - v * 0.62) * b.lit));
      ctx.fillStyle = '#2e3a33';
      ctx.fillRect(b.x - 1.5, b.y - 0.5, 3, 2.8);
      ctx.fillStyle = 'rgb(' + col.join(',') + ')';
      ctx.beginPath();
      ctx.ellipse(b.x, b.y + 6.4, 2.8, 4, 0, 0, Math.PI * 2);
      ctx.fill();
      ctx.fillStyle = 'rgba(255,255,255,0.6)';
      ctx.beginPath();
      ctx.arc(b.x - 0.9, b.y + 5.2, 0.85, 0, Math.PI * 2);
      ctx.fill();
    }
  }

  function paint(t, dt) {
    if (!ctx) return;
    if (dt) {
      const wind = 6 * Math.sin(0.05 * t) + 3.5 * Math.sin(0.13 * t + 1.3);
      for (let i = 0; i < flakes.length; i++) {
        const f = flakes[i];
        f.y += f.vy * dt;
        f.x += (Math.sin(t * f.sf + f.p) * f.sway + wind * (0.35 + 0.65 * f.par)) * dt;
        f.rot += f.vr * dt;
        if (f.y > h + f.size) flakes[i] = newFlake(f.layer, false);
        else if (f.x < -40) f.x += w + 80;
        else if (f.x > w + 40) f.x -= w + 80;
      }
    }
    ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
    ctx.clearRect(0, 0, w, h);
    mouse.x += (mouse.tx - mouse.x) * 0.05;
    mouse.y += (mouse.ty - mouse.y) * 0.05;
    const px = (mouse.x - 0.5) * 34;
    const py = (mouse.y - 0.5) * 16;
    for (const f of flakes) {
      const x = f.x - px * f.par;
      const y = f.y - py * f.par;
      ctx.globalAlpha = f.a;
      if (f.layer === 0) {
        const s = 2.4 * f.size;
        ctx.drawImage(f.pic, x - s / 2, y - s / 2, s, s);
      } else {
        ctx.save();
        ctx.translate(x, y);
        ctx.rotate(f.rot);
        ctx.scale(1, 0.5 + 0.5 * Math.abs(Math.cos(t * f.ts + f.tp)));
        ctx.drawImage(f.pic, -f.size / 2, -f.size / 2, f.size, f.size);
        ctx.restore();
      }
    }
    ctx.globalAlpha = 1;
    paintChain(t);
  }

  function gameInBackground() {
    return typeof S !== 'undefined' && !!S.game && !focused;
  }

  function mayRun() {
    return on && !still && ctx && !document.hidden && !minimized && !gameInBackground();
  }

  function tick(now) {
    frame = 0;
    if (!mayRun()) return;
    const gap = focused ? 15 : 33;
    if (last && now - last < gap) {
      frame = requestAnimationFrame(tick);
      return;
    }
    const dt = last ? Math.min(0.05, (now - last) / 1000) : 0;
    last = now;
    paint((now - t0) / 1000, dt);
    flicker((now - t0) / 1000, now);
    frame = requestAnimationFrame(tick);
  }

  function wake() {
    if (on && still && ctx) {
      steady();
      paint(0, 0);
      return;
    }
    if (frame || !mayRun()) return;
    last = 0;
    if (!t0) t0 = performance.now();
    frame = requestAnimationFrame(tick);
  }

  function clear() {
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    steady();
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, canvas.width, canvas.height);
    }
  }

  return {
    // The canvas, and the glow that flickers with the snow's frames (the overlay's glow element).
    mount(el, glowEl) {
      if (!el || canvas) return;
      canvas = el;
      glow = glowEl || null;
      ctx = el.getContext('2d');
      pictures();
      new ResizeObserver(resize).observe(el);
      window.addEventListener('mousemove', (e) => {
        mouse.tx = e.clientX / Math.max(1, window.innerWidth);
        mouse.ty = e.clientY / Math.max(1, window.innerHeight);
      });
      window.addEventListener('focus', () => {
        focused = true;
        wake();
      });
      window.addEventListener('blur', () => {
        focused = false;
      });
      document.addEventListener('visibilitychange', wake);
      window.native.listen('native://resize', () => {
        window.native.window.isMinimized().then((m) => {
          minimized = !!m;
          wake();
        }, () => {});
      });
      resize();
    },
    enable(value, calm) {
      on = !!value;
      still = !!calm;
      if (!on) {
        clear();
        return;
      }
      if (still && frame) {
        cancelAnimationFrame(frame);
        frame = 0;
      }
      wake();
    },
    wake,
    candle,
    state() {
      return { on, still, running: !!frame, flakes: flakes.length, glow: glow ? glow.style.opacity : null };
    },
  };
})();
