'use strict';
// The cape page: what the player wears, other players' capes, the own picture library, server-drawn
// templates, the market and favourites; plus the pixel model that turns any picture into a cape
// texture (`Cape`) and its crop editor. Loaded after app.js, whose shared helpers it uses.
// Texts from outside (titles, owners, player names, reasons) go in through textContent or esc().

// ---------------------------------------------------------------------------------------------
// Cape: the drawing model. Its pixel functions work on plain buffers {w, h, px} (px: Uint32Array
// of 0xAARRGGBB words, row by row) and never touch the page; only load, scaled, rotate, source,
// canvas and face need a canvas.

const Cape = (() => {
  const ASPECT = 10 / 16;
  const K = 16;

  const clamp = (v, lo, hi) => (hi < lo ? lo : Math.min(hi, Math.max(lo, v)));
  const clamp01 = (t) => Math.min(1, Math.max(0, t));

  const ch = (c, shift) => (c >>> shift) & 255;
  const pack = (a, r, g, b) => ((a << 24) | (r << 16) | (g << 8) | b) >>> 0;

  // Math.round rounds halves upwards, as the colour model wants.
  function lerp(a, b, t) {
    t = clamp01(t);
    const mix = (s) => Math.round(ch(a, s) + (ch(b, s) - ch(a, s)) * t);
    return pack(mix(24), mix(16), mix(8), mix(0));
  }

  const darken = (c, t) => lerp(c, (c & 0xff000000) >>> 0, t);
  const opaque = (c) => (c | 0xff000000) >>> 0;

  const buffer = (w, h) => ({ w, h, px: new Uint32Array(w * h) });

  function at(b, x, y) {
    x = clamp(x, 0, b.w - 1);
    y = clamp(y, 0, b.h - 1);
    return b.px[y * b.w + x];
  }

  function bilinear(b, x, y) {
    const x0 = Math.floor(x);
    const y0 = Math.floor(y);
    const fx = x - x0;
    const fy = y - y0;
    return lerp(lerp(at(b, x0, y0), at(b, x0 + 1, y0), fx), lerp(at(b, x0, y0 + 1), at(b, x0 + 1, y0 + 1), fx), fy);
  }

  // Maps a source rectangle onto a destination rectangle with up to 6 x 6 sub-samples per pixel,
  // weighting colours by alpha so that see-through pixels do not darken their neighbours.
  function sample(src, sx, sy, sw, sh, dst, dx, dy, dw, dh) {
    const bw = sw / dw;
    const bh = sh / dh;
    const nx = clamp(Math.ceil(bw), 1, 6);
    const ny = clamp(Math.ceil(bh), 1, 6);
    const n = nx * ny;
    for (let y = 0; y < dh; y++) {
      for (let x = 0; x < dw; x++) {
        let A = 0;
        let r = 0;
        let g = 0;
        let b = 0;
        for (let j = 0; j < ny; j++) {
          for (let i = 0; i < nx; i++) {
            const c = bilinear(src, sx + (x + (i + 0.5) / nx) * bw - 0.5, sy + (y + (j + 0.5) / ny) * bh - 0.5);
            const ca = ch(c, 24) / 255;
            A += ca;
            r += ch(c, 16) * ca;
            g += ch(c, 8) * ca;
            b += ch(c, 0) * ca;
          }
        }
        dst.px[(dy + y) * dst.w + dx + x] = A <= 0.001
          ? 0xff101010
          : pack(Math.round((A / n) * 255), Math.round(r / A), Math.round(g / A), Math.round(b / A));
      }
    }
  }

  // Bilinear read that never leaves the rectangle x0..x1, y0..y1.
  function texel(b, x, y, x0, y0, x1, y1) {
    x = clamp(x, x0, x1);
    y = clamp(y, y0, y1);
    const ix = Math.trunc(x);
    const iy = Math.trunc(y);
    const ix1 = Math.min(x1, ix + 1);
    const iy1 = Math.min(y1, iy + 1);
    const p = (px, py) => b.px[py * b.w + px];
    return lerp(lerp(p(ix, iy), p(ix1, iy), x - ix), lerp(p(ix, iy1), p(ix1, iy1), x - ix), y - iy);
  }

  // The largest 10:16 window of the picture, shrunk by zoom, centred on (cx, cy) as far as the
  // picture allows.
  function fit(b, zoom, cx, cy) {
    let w;
    let h;
    if (b.w / b.h > ASPECT) [w, h] = [b.h * ASPECT, b.h];
    else [w, h] = [b.w, b.w / ASPECT];
    w /= zoom;
    h /= zoom;
    return { x: clamp(cx * b.w - w / 2, 0, b.w - w), y: clamp(cy * b.h - h / 2, 0, b.h - h), w, h };
  }

  function elytra(tex, k) {
    const W = tex.w;
    const set = (x, y, c) => { tex.px[y * W + x] = c; };
    const get = (x, y) => tex.px[y * W + x];
    const bx = 36 * k;
    const by = 2 * k;
    const ww = 10 * k;
    const wh = 20 * k;
    for (let j = 0; j < wh; j++) {
      for (let i = 0; i < ww; i++) {
        set(bx + i, by + j, opaque(texel(tex, k + (i + 0.5) * 0.5 - 0.5, 4 * k + (j + 0.5) * 0.5 - 0.5, k, k, 11 * k - 1, 17 * k - 1)));
      }
    }
    const wing = (i, j) => get(bx + i, by + j);
    for (let j = 0; j < wh; j++) {
      for (let i = 0; i < ww; i++) set(24 * k + i, by + j, opaque(darken(wing(ww - 1 - i, j), 0.45)));
      const outer = opaque(darken(wing(0, j), 0.3));
      const spine = opaque(darken(wing(ww - 1, j), 0.3));
      for (let i = 0; i < 2 * k; i++) {
        set(34 * k + i, by + j, outer);
        set(22 * k + i, by + j, spine);
      }
    }
    for (let i = 0; i < ww; i++) {
      const top = opaque(darken(wing(ww - 1 - i, 0), 0.3));
      const bottom = opaque(darken(wing(ww - 1 - i, wh - 1), 0.3));
      for (let j = 0; j < 2 * k; j++) {
        set(24 * k + i, j, top);
        set(34 * k + i, j, bottom);
      }
    }
  }

  // Paints the cape texture (64k x 32k): the crop window on the front, the rest derived from it.
  function build(src, win, k = K) {
    const tex = buffer(64 * k, 32 * k);
    const W = tex.w;
    const set = (x, y, c) => { tex.px[y * W + x] = c; };
    const get = (x, y) => tex.px[y * W + x];
    const fw = 10 * k;
    const fh = 16 * k;
    sample(src, win.x, win.y, win.w, win.h, tex, k, k, fw, fh);
    for (let y = 0; y < fh; y++) {
      for (let x = 0; x < fw; x++) set(12 * k + x, k + y, opaque(darken(get(k + fw - 1 - x, k + y), 0.45)));
    }
    for (let y = k; y < k + fh; y++) {
      const left = opaque(darken(get(k, y), 0.3));
      const right = opaque(darken(get(11 * k - 1, y), 0.3));
      for (let x = 0; x < k; x++) {
        set(x, y, left);
        set(11 * k + x, y, right);
      }
    }
    for (let x = 0; x < fw; x++) {
      const top = opaque(darken(get(k + x, k), 0.3));
      const bottom = opaque(darken(get(k + x, 17 * k - 1), 0.3));
      for (let y = 0; y < k; y++) {
        set(k + x, y, top);
        set(11 * k + x, y, bottom);
      }
    }
    elytra(tex, k);
    for (let i = 0; i < tex.px.length; i++) if (tex.px[i] !== 0) tex.px[i] = opaque(tex.px[i]);
    return tex;
  }

  // ---- Canvas side.

  function makeCanvas(w, h) {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    return c;
  }

  function load(url) {
    return new Promise((resolve, reject) => {
      const img = new Image();
      img.onload = () => {
        if (!img.naturalWidth || !img.naturalHeight) reject(new Error(t('Das Bild ist leer.')));
        else resolve(img);
      };
      img.onerror = () => reject(new Error(t('Dieses Bild lässt sich nicht öffnen.')));
      img.src = url;
    });
  }

  function scaled(pic, max) {
    const w0 = pic.naturalWidth || pic.width;
    const h0 = pic.naturalHeight || pic.height;
    const f = Math.min(1, max / Math.max(w0, h0));
    const c = makeCanvas(Math.max(1, Math.round(w0 * f)), Math.max(1, Math.round(h0 * f)));
    const g = c.getContext('2d');
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(pic, 0, 0, c.width, c.height);
    return c;
  }

  function rotate(src) {
    const c = makeCanvas(src.height, src.width);
    const g = c.getContext('2d');
    g.translate(c.width, 0);
    g.rotate(Math.PI / 2);
    g.drawImage(src, 0, 0);
    return c;
  }

  function source(c) {
    const data = c.getContext('2d', { willReadFrequently: true }).getImageData(0, 0, c.width, c.height).data;
    const b = buffer(c.width, c.height);
    for (let i = 0, o = 0; i < b.px.length; i++, o += 4) b.px[i] = pack(data[o + 3], data[o], data[o + 1], data[o + 2]);
    return b;
  }

  function canvas(b) {
    const c = makeCanvas(b.w, b.h);
    const g = c.getContext('2d');
    const img = g.createImageData(b.w, b.h);
    for (let i = 0, o = 0; i < b.px.length; i++, o += 4) {
      const p = b.px[i];
      img.data[o] = ch(p, 16);
      img.data[o + 1] = ch(p, 8);
      img.data[o + 2] = ch(p, 0);
      img.data[o + 3] = ch(p, 24);
    }
    g.putImageData(img, 0, 0);
    return c;
  }

  // The front area of a texture; w or h 0 means the front at the texture's own resolution.
  async function face(url, w = 160, h = 256) {
    const pic = await load(url);
    const u = pic.naturalWidth / 64;
    const v = pic.naturalHeight / 32;
    const c = makeCanvas(w || Math.max(10, Math.round(10 * u)), h || Math.max(16, Math.round(16 * v)));
    const g = c.getContext('2d');
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(pic, u, v, 10 * u, 16 * v, 0, 0, c.width, c.height);
    return c;
  }

  return { ASPECT, K, clamp, lerp, darken, opaque, bilinear, sample, texel, fit, build, load, scaled, rotate, source, canvas, face };
})();

// ---------------------------------------------------------------------------------------------
// Page state and the fixed tables.

const CS = {
  tab: 'mine',
  status: null,
  statusAt: 0,
  lib: null,
  sel: null,
  q: '',
  sort: 'top',
  limit: 60,
  tex: {},
  tplImg: {},
  tplJobs: {},
  tplEdit: {},
  bound: false,
  thumbing: false,
};

const DESIGNER_COLORS = ['#5b7cff', '#a855f7'];
const TEMPLATES = [
  { stil: 'Kavelnor', name: 'Kavelnor', sub: tk('Das Original'), colors: false, patterns: false, def: DESIGNER_COLORS },
  { stil: 'Nordlicht', name: tk('Nordlicht'), sub: tk('Grünes Polarlicht'), colors: false, patterns: false, def: DESIGNER_COLORS },
  { stil: 'Plasma', name: tk('Plasma'), sub: tk('Fließende Farben'), colors: true, patterns: false, def: ['#7c3aed', '#22d3ee'] },
  { stil: 'Galaxie', name: tk('Galaxie'), sub: tk('Sterne und Nebel'), colors: false, patterns: false, def: DESIGNER_COLORS },
  { stil: 'Flammen', name: tk('Flammen'), sub: tk('Lodernde Glut'), colors: false, patterns: false, def: DESIGNER_COLORS },
  { stil: 'Regenbogen', name: tk('Regenbogen'), sub: tk('Alle Farben'), colors: false, patterns: false, def: DESIGNER_COLORS },
  { stil: 'Designer', name: tk('Designer'), sub: tk('Muster nach Wahl'), colors: true, patterns: true, def: DESIGNER_COLORS },
];
const FIXED = ['Kavelnor', 'Nordlicht'];
const PATTERNS = [tk('Streifen'), tk('Verlauf'), tk('Karo'), tk('Wellen')];
const EXPIRED = [
  tk('Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.'),
  tk('Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an.'),
  tk('Anmeldung abgelaufen, bitte neu anmelden ({error})'),
];
const IMAGE_EXT = /\.(png|jpe?g|webp|gif|bmp)$/i;
const MAX_FILE = 40 * 1024 * 1024;
const MARKET_STEP = 60;
const EMPTY_LIB = { images: [], favorites: [], recent: [], max: 24 };

// ---------------------------------------------------------------------------------------------
// Templates, keys and items.

function tplRow(stil) {
  return TEMPLATES.find((r) => r.stil === stil) || null;
}

function tplNorm(tpl) {
  tpl = tpl || {};
  const row = tplRow(tpl.stil) || tplRow('Designer');
  if (FIXED.includes(row.stil)) {
    return { stil: row.stil, muster: '', farbe1: '', farbe2: '', logo: false, text: '', rahmen: false, glanz: false };
  }
  const colour = (v, d) => (row.colors && typeof v === 'string' && /^#[0-9a-fA-F]{6}$/.test(v) ? v.toLowerCase() : d);
  const logo = tpl.logo !== false;
  return {
    stil: row.stil,
    muster: row.patterns && PATTERNS.includes(tpl.muster) ? tpl.muster : 'Streifen',
    farbe1: colour(tpl.farbe1, row.def[0]),
    farbe2: colour(tpl.farbe2, row.def[1]),
    logo,
    text: logo && typeof tpl.text === 'string' ? Array.from(tpl.text.trim()).slice(0, 3).join('') : '',
    rahmen: tpl.rahmen !== false,
    glanz: tpl.glanz !== false,
  };
}

function tplKey(tpl) {
  return 'tpl:' + JSON.stringify(tplNorm(tpl));
}

function tplCur(stil) {
  return tplNorm(CS.tplEdit[stil] || { stil });
}

function tplSub(tpl) {
  const n = tplNorm(tpl);
  const row = tplRow(n.stil);
  if (FIXED.includes(n.stil) || tplKey(n) === tplKey({ stil: n.stil })) return t(row.sub);
  const parts = [];
  if (row.patterns) parts.push(t(n.muster));
  if (n.logo) parts.push(n.text ? t('„{text}“', { text: n.text }) : t('Logo'));
  return parts.join(' · ');
}

function tplName(row) {
  return row.stil === 'Kavelnor' ? row.name : t(row.name);
}

function isExpired(message) {
  const m = String(message);
  return EXPIRED.some((key) => {
    const text = t(key);
    const at = text.indexOf('{error}');
    const head = at < 0 ? text : text.slice(0, at);
    const tail = at < 0 ? '' : text.slice(at + '{error}'.length);
    return m.startsWith(head) && m.endsWith(tail) && m.length >= head.length + tail.length;
  });
}

function libImages() {
  return CS.lib && Array.isArray(CS.lib.images) ? CS.lib.images : [];
}

function marketItems() {
  return Array.isArray(S.market) ? S.market : [];
}

// Market ids keep the case of the listing; keys saved before that were lower-cased.
function sameMarketId(a, b) {
  return typeof a === 'string' && typeof b === 'string' && a.toLowerCase() === b.toLowerCase();
}

// An item stands for a tile: built from its key, or null when the key finds nothing.
function item(key) {
  if (typeof key !== 'string') return null;
  if (key.startsWith('img:')) {
    const img = libImages().find((i) => i.id === key.slice(4));
    if (!img) return null;
    return {
      kind: 'img', key, id: img.id, img,
      title: img.from_game ? t('Aus dem Spiel') : t('Eigenes Bild'),
      sub: fmtDate(img.created),
      pic: img.thumb || CS.tex[img.id] || null,
    };
  }
  if (key.startsWith('mkt:')) {
    const m = marketItems().find((x) => sameMarketId(x.id, key.slice(4)));
    if (!m) return null;
    return {
      kind: 'mkt', key: 'mkt:' + m.id, id: m.id, m,
      title: m.title || t('Umhang'),
      sub: m.owner ? t('von {owner}', { owner: m.owner }) : t('von unbekannt'),
      pic: m.image || null,
    };
  }
  if (key.startsWith('tpl:')) {
    let raw;
    try {
      raw = JSON.parse(key.slice(4));
    } catch (e) {
      return null;
    }
    if (!raw || typeof raw !== 'object' || !tplRow(raw.stil)) return null;
    const tpl = tplNorm(raw);
    const norm = tplKey(tpl);
    return { kind: 'tpl', key: norm, tpl, title: tplName(tplRow(tpl.stil)), sub: tplSub(tpl), pic: CS.tplImg[norm] || null };
  }
  return null;
}

// The same cape in another spelling (a template keyed before normalising) counts once.
function normKey(key) {
  const it = item(key);
  return it ? it.key : key;
}

function readWorn() {
  try {
    const w = JSON.parse(localStorage.getItem('cs-worn'));
    return w && typeof w === 'object' ? w : null;
  } catch (e) {
    return null;
  }
}

function wornKey() {
  const st = CS.status;
  if (!st || !st.signed_in || ['none', 'removed', 'blocked'].includes(st.state)) return null;
  const stored = readWorn();
  const hash = st.hash || (stored && stored.uuid === st.uuid ? stored.hash : null);
  if (!hash) return null;
  const img = libImages().find((i) => i.hash === hash);
  if (img) return 'img:' + img.id;
  const m = marketItems().find((x) => x.hash === hash);
  if (m) return 'mkt:' + m.id;
  return stored && stored.hash === hash ? stored.key : null;
}

function reviewOf(img) {
  const list = CS.status && Array.isArray(CS.status.reviews) ? CS.status.reviews : [];
  return (img && img.hash && list.find((r) => r && r.hash === img.hash)) || null;
}

function marketView(items, q, sort) {
  const f = String(q || '').trim().toLowerCase();
  const list = items.filter((m) => !f || String(m.title || '').toLowerCase().includes(f) ||
    String(m.owner || '').toLowerCase().includes(f));
  if (sort === 'week') list.sort((a, b) => (b.week || 0) - (a.week || 0) || (b.wearers || 0) - (a.wearers || 0));
  else if (sort === 'new') list.sort((a, b) => (String(a.since) < String(b.since) ? 1 : String(a.since) > String(b.since) ? -1 : 0));
  return list;
}

// ---------------------------------------------------------------------------------------------
// Loading.

async function loadLib() {
  try {
    CS.lib = await invoke('cape_library');
  } catch (e) {
    if (!CS.lib) CS.lib = Object.assign({}, EMPTY_LIB);
    toast(errText(e), 'err');
  }
  if (CS.sel) CS.sel = item(CS.sel.key);
}

async function loadMarket() {
  try {
    S.market = await invoke('cape_market');
  } catch (e) {
    S.market = [];
    toast(errText(e), 'err');
  }
}

async function loadStatus() {
  try {
    CS.status = await invoke('cape_status');
  } catch (e) {
    CS.status = { signed_in: false, expired: false, state: 'none', reviews: [], submissions: [] };
  }
  CS.statusAt = Date.now();
  syncProf();
  if (CS.status.state === 'none' || CS.status.state === 'removed') localStorage.removeItem('cs-worn');
  if (CS.bound) renderStudio();
}

function openCapes() {
  if (!CS.bound) bindStudio();
  if (models.cape) models.cape.wake();
  renderStudio();
  const jobs = [];
  if (!CS.lib) jobs.push(loadLib());
  if (!S.market) jobs.push(loadMarket());
  if (!CS.status || Date.now() - CS.statusAt > 60000) jobs.push(loadStatus());
  if (jobs.length) Promise.all(jobs).then(renderStudio);
}

// ---------------------------------------------------------------------------------------------
// Drawing the page.

const csEl = (tag, cls, text) => el(tag, cls, text);

function renderStudio() {
  if (!CS.bound) return;
  renderAcc();
  renderNow();
  renderTabs();
  renderTools();
  renderBody();
  renderSel();
}

function capeConnected() {
  return !!(CS.status && CS.status.signed_in);
}

function canSignIn() {
  return !!(S.o && S.o.direct === 'ready');
}

function renderAcc() {
  const box = $('csAcc');
  box.replaceChildren();
  box.className = 'cs-acc';
  if (!CS.status) {
    box.append(csEl('span', 'spinner'), csEl('span', null, t('Verbindung zu Kavelnor wird geprüft …')));
    return;
  }
  if (capeConnected()) {
    box.classList.add('ok');
    const p = csEl('span');
    p.innerHTML = t('Verbunden als <b>{name}</b>. Umhänge ziehst du hier mit einem Klick an.', { name: esc(CS.status.name) });
    box.append(p);
    return;
  }
  box.classList.add('warn');
  const sign = canSignIn();
  let text;
  if (CS.status.expired) {
    text = sign ? t('Deine Verbindung ist abgelaufen. Melde dich mit deinem Microsoft-Konto an, dann geht es hier weiter.')
      : t('Deine Verbindung ist abgelaufen. Starte Kavelnor einmal über den Launcher, dann geht es hier weiter.');
  } else {
    text = sign ? t('Noch nicht verbunden. Melde dich mit deinem Microsoft-Konto an, dann ziehst du Umhänge hier mit einem Klick an. Bilder vorbereiten geht schon jetzt.')
      : t('Noch nicht verbunden. Starte Kavelnor einmal über den Launcher, dann ziehst du Umhänge hier mit einem Klick an. Bilder vorbereiten geht schon jetzt.');
  }
  const b = csEl('button', 'btn small primary', sign ? t('Anmelden') : t('Spielen'));
  b.type = 'button';
  b.id = 'csConnect';
  b.addEventListener('click', connect);
  box.append(csEl('span', null, text), b);
}

function renderTabs() {
  const favs = CS.lib ? CS.lib.favorites.length : 0;
  const tabs = [
    ['mine', t('Meine Bilder'), libImages().length],
    ['tpl', t('Vorlagen'), 0],
    ['market', t('Marktplatz'), marketItems().length],
    ['fav', t('Favoriten'), favs],
  ];
  const box = $('csTab');
  box.className = 'cs-tabs';
  box.replaceChildren(...tabs.map(([id, label, n]) => {
    const b = csEl('button', 'cs-tab' + (CS.tab === id ? ' on' : ''), label);
    b.type = 'button';
    b.dataset.tab = id;
    if (n) b.append(csEl('span', 'cs-count', String(n)));
    return b;
  }));
}

function renderTools() {
  const box = $('csTools');
  box.className = 'cs-tools';
  box.replaceChildren();
  if (CS.tab === 'mine' && CS.lib) {
    box.append(csEl('span', 'cs-meta', t('{count} von {max}', { count: libImages().length, max: CS.lib.max })));
  } else if (CS.tab === 'market') {
    const q = csEl('input', 'input cs-search');
    q.type = 'search';
    q.id = 'csQuery';
    q.placeholder = t('Umhang suchen');
    q.setAttribute('aria-label', q.placeholder);
    q.value = CS.q;
    q.addEventListener('input', () => {
      CS.q = q.value;
      CS.limit = MARKET_STEP;
      marketTyped();
    });
    const seg = csEl('div', 'seg cs-sort');
    [['top', t('Beliebt')], ['week', t('Diese Woche')], ['new', t('Neu')]].forEach(([id, label]) => {
      const b = csEl('button', CS.sort === id ? 'on' : '', label);
      b.type = 'button';
      b.dataset.sort = id;
      b.addEventListener('click', () => {
        CS.sort = id;
        CS.limit = MARKET_STEP;
        renderTools();
        renderBody();
      });
      seg.append(b);
    });
    box.append(q, seg);
  }
}

const marketTyped = debounce(() => {
  if (CS.tab === 'market') renderBody();
}, 140);

// A tile's picture: a thumbnail already is the cape's front; a whole texture (twice as wide as
// high) shows only its front area, texels (1, 1) to (11, 17) of 64 x 32 at any resolution,
// enlarged without smoothing. Which one a URL holds is known once it has loaded.
function setCapePic(box, url) {
  box.replaceChildren();
  if (url) {
    const img = csEl('img', 'loading');
    img.alt = '';
    img.draggable = false;
    img.addEventListener('load', () => {
      img.classList.toggle('tex', img.naturalWidth >= img.naturalHeight * 1.5);
      img.classList.remove('loading');
    });
    img.src = url;
    box.append(img);
  } else {
    box.innerHTML = icon('cape');
  }
}

function starTitle(on) {
  return on ? t('Aus den Favoriten nehmen') : t('Zu den Favoriten');
}

function isFav(key) {
  return !!(CS.lib && CS.lib.favorites.some((f) => normKey(f) === key));
}

function capeTile(it, worn, opts) {
  const box = csEl('div', 'cs-tile' + (CS.sel && CS.sel.key === it.key ? ' on' : ''));
  box.dataset.key = it.key;
  // A tile is chosen like a button: by Tab, then Enter or Space.
  box.tabIndex = 0;
  box.setAttribute('role', 'button');
  if (it.kind === 'tpl') box.dataset.style = it.tpl.stil;
  const pic = csEl('div', 'cs-pic');
  setCapePic(pic, it.pic);
  const cap = csEl('div', 'cs-cap');
  cap.append(csEl('b', 'cs-title', it.title), csEl('span', 'cs-sub', (opts && opts.sub) || it.sub));
  box.append(pic, cap);
  let badge = null;
  if (it.key === worn) badge = ['ok', t('Trägst du')];
  else if (it.kind === 'img') {
    const r = reviewOf(it.img);
    if (r && r.state === 'pending') badge = ['warn', t('In Prüfung')];
    else if (r && r.state === 'rejected') badge = ['err', t('Abgelehnt')];
  }
  if (badge) box.append(csEl('span', 'cs-badge ' + badge[0], badge[1]));
  const star = csEl('button', 'cs-star');
  star.type = 'button';
  star.innerHTML = icon('star');
  markStar(star, isFav(it.key));
  box.append(star);
  if (it.kind === 'tpl' && !it.pic) tplPreview(it.key).catch(() => {});
  return box;
}

function markStar(star, on) {
  star.classList.toggle('on', on);
  star.title = starTitle(on);
  star.setAttribute('aria-label', star.title);
}

function tilesOf(key) {
  return Array.from(document.querySelectorAll('#csBody .cs-tile')).filter((b) => b.dataset.key === key);
}

function capeGrid(items, opts) {
  const worn = wornKey();
  const g = csEl('div', 'cs-grid');
  items.forEach((it) => g.append(capeTile(it, worn, opts && opts(it))));
  return g;
}

function renderBody() {
  const body = $('csBody');
  body.className = 'cs-body';
  body.replaceChildren();
  if (CS.tab === 'mine') renderMine(body);
  else if (CS.tab === 'tpl') renderTemplates(body);
  else if (CS.tab === 'market') renderMarket(body);
  else renderFav(body);
}

function capePlaceholders(n) {
  return skeletons(n, 'cs-grid cs-loading');
}

function renderMine(body) {
  if (!CS.lib) {
    body.append(capePlaceholders(6));
    return;
  }
  const g = capeGrid(libImages().map((i) => item('img:' + i.id)).filter(Boolean));
  if (libImages().length < CS.lib.max) {
    const add = csEl('label', 'cs-tile cs-add');
    add.innerHTML = icon('plus');
    add.append(csEl('b', 'cs-title', t('Bild wählen')), csEl('span', 'cs-sub', t('oder hierher ziehen')));
    const input = csEl('input');
    input.type = 'file';
    input.id = 'csFile';
    input.accept = 'image/png,image/jpeg,image/webp,image/gif,image/bmp';
    // Out of sight but still reached by Tab: the tile's label names it and Enter opens the chooser.
    input.className = 'cs-file';
    input.addEventListener('change', () => {
      const f = input.files && input.files[0];
      input.value = '';
      if (f) pickFile(f);
    });
    add.append(input);
    g.prepend(add);
  }
  body.append(g);
  if (!libImages().length) {
    body.append(csEl('p', 'cs-hint', t('Nimm ein Foto, ein Logo oder ein Bild aus dem Internet. Du schneidest es zu und siehst sofort, wie es als Umhang aussieht. Eigene Bilder sieht jeder erst, wenn das Kavelnor-Team sie freigegeben hat.')));
  }
  const subs = CS.status && Array.isArray(CS.status.submissions) ? CS.status.submissions : [];
  if (subs.length) body.append(renderSubmissions(subs));
  fillThumbs();
}

const SUB_STATE = {
  pending: tk('Wird geprüft'),
  approved: tk('Im Marktplatz'),
  removed: tk('Nicht mehr im Marktplatz'),
};

function renderSubmissions(subs) {
  const sec = csEl('div', 'cs-subs');
  sec.append(csEl('h3', 'cs-h', t('Für den Marktplatz eingereicht')));
  subs.forEach((s) => {
    if (!s || typeof s !== 'object') return;
    const row = csEl('div', 'cs-row');
    row.dataset.sub = s.id;
    const m = marketItems().find((x) => sameMarketId(x.id, s.id));
    const img = libImages().find((i) => s.hash && i.hash === s.hash);
    const pic = csEl('div', 'cs-pic small');
    setCapePic(pic, (m && m.image) || (img && img.thumb) || null);
    let state;
    if (s.state === 'rejected') state = s.reason ? t('Abgelehnt: {reason}', { reason: s.reason }) : t('Abgelehnt');
    else state = SUB_STATE[s.state] ? t(SUB_STATE[s.state]) : String(s.state || '');
    const text = csEl('div', 'cs-row-text');
    text.append(csEl('b', null, s.title || t('Umhang')), csEl('span', 'cs-sub st-' + String(s.state), state));
    row.append(pic, text);
    if (s.state === 'pending' || s.state === 'approved') {
      const b = csEl('button', 'btn small', t('Zurückziehen'));
      b.type = 'button';
      b.addEventListener('click', () => withdraw(s.id));
      row.append(b);
    }
    sec.append(row);
  });
  return sec;
}

function renderTemplates(body) {
  body.append(capeGrid(TEMPLATES.map((r) => item(tplKey(tplCur(r.stil))))));
  const opts = csEl('div', 'cs-opts');
  opts.id = 'csOpts';
  body.append(opts);
  renderOptions();
}

function renderOptions() {
  const box = $('csOpts');
  if (!box) return;
  box.replaceChildren();
  const sel = CS.sel && CS.sel.kind === 'tpl' ? CS.sel : null;
  if (!sel) {
    box.append(csEl('p', 'cs-hint', t('Vorlagen malt der Server, darum sind sie sofort für alle sichtbar, ganz ohne Prüfung. Wähl eine aus und pass Farben, Muster und Schriftzug an.')));
    return;
  }
  const stil = sel.tpl.stil;
  if (FIXED.includes(stil)) return;
  const row = tplRow(stil);
  const cur = tplCur(stil);
  const changed = () => {
    CS.tplEdit[stil] = readOptions(box, stil);
    text.disabled = !logo.checked;
    tplChanged(stil);
  };
  if (row.colors) {
    const f = csEl('div', 'cs-opt');
    f.append(csEl('span', 'f-label', t('Farben')));
    const pair = csEl('div', 'cs-colors');
    ['farbe1', 'farbe2'].forEach((name) => {
      const c = csEl('input', 'cs-color');
      c.type = 'color';
      c.name = name;
      c.setAttribute('aria-label', t('Farben') + ' ' + name.slice(-1));
      c.value = cur[name];
      c.addEventListener('input', changed);
      pair.append(c);
    });
    f.append(pair);
    box.append(f);
  }
  if (row.patterns) {
    const f = csEl('div', 'cs-opt');
    f.append(csEl('span', 'f-label', t('Muster')));
    const seg = csEl('div', 'seg cs-patterns');
    PATTERNS.forEach((p) => {
      const b = csEl('button', cur.muster === p ? 'on' : '', t(p));
      b.type = 'button';
      b.dataset.muster = p;
      b.addEventListener('click', () => {
        seg.querySelectorAll('button').forEach((x) => x.classList.toggle('on', x === b));
        changed();
      });
      seg.append(b);
    });
    f.append(seg);
    box.append(f);
  }
  const toggle = (name, label) => {
    const l = csEl('label', 'row-switch cs-opt');
    const sw = csEl('input', 'switch');
    sw.type = 'checkbox';
    sw.name = name;
    sw.checked = cur[name];
    sw.addEventListener('change', changed);
    l.append(csEl('span', null, label), sw);
    box.append(l);
    return sw;
  };
  const logo = toggle('logo', t('Logo oder Schriftzug'));
  const text = csEl('input', 'input cs-text');
  text.name = 'text';
  text.maxLength = 3;
  text.placeholder = t('z. B. ABC');
  text.setAttribute('aria-label', t('Logo oder Schriftzug'));
  text.value = cur.text;
  text.disabled = !cur.logo;
  text.addEventListener('input', changed);
  box.append(text);
  toggle('rahmen', t('Rahmen'));
  toggle('glanz', t('Glanz'));
}

function readOptions(box, stil) {
  const v = (name) => box.querySelector('[name="' + name + '"]');
  const on = box.querySelector('.cs-patterns button.on');
  const get = (name, d) => (v(name) ? v(name).value : d);
  const check = (name) => (v(name) ? v(name).checked : true);
  return {
    stil,
    muster: on ? on.dataset.muster : 'Streifen',
    farbe1: get('farbe1', ''),
    farbe2: get('farbe2', ''),
    logo: check('logo'),
    text: get('text', ''),
    rahmen: check('rahmen'),
    glanz: check('glanz'),
  };
}

const tplTimers = {};

function tplChanged(stil) {
  clearTimeout(tplTimers[stil]);
  tplTimers[stil] = setTimeout(() => tplApply(stil), 350);
}

function tplApply(stil) {
  const it = item(tplKey(tplCur(stil)));
  const old = CS.tab === 'tpl' ? document.querySelector('#csBody .cs-tile[data-style="' + stil + '"]') : null;
  if (old) old.replaceWith(capeTile(it, wornKey()));
  CS.sel = it;
  markSel();
  renderSel();
  tplPreview(it.key).then((url) => {
    if (CS.sel && CS.sel.key === it.key) showOnFigure(url, 0);
  }, (e) => toast(errText(e), 'err'));
}

function tplPreview(key) {
  if (CS.tplImg[key]) return Promise.resolve(CS.tplImg[key]);
  if (CS.tplJobs[key]) return CS.tplJobs[key];
  const template = JSON.parse(key.slice(4));
  const job = invoke('cape_template_preview', { template }).then((url) => {
    CS.tplImg[key] = url;
    tilesOf(key).forEach((b) => setCapePic(b.querySelector('.cs-pic'), url));
    if (CS.sel && CS.sel.key === key) {
      CS.sel.pic = url;
      renderSel();
    }
    return url;
  }).finally(() => {
    delete CS.tplJobs[key];
  });
  CS.tplJobs[key] = job;
  return job;
}

function renderMarket(body) {
  if (!S.market) {
    body.append(capePlaceholders(8));
    return;
  }
  const list = marketView(marketItems(), CS.q, CS.sort);
  if (!list.length) {
    const e = csEl('div', 'empty');
    if (CS.q.trim()) e.append(csEl('div', 'empty-title', t('Nichts gefunden')), csEl('div', null, t('Versuch einen anderen Namen.')));
    else e.append(csEl('div', 'empty-title', t('Noch keine Umhänge im Marktplatz')));
    body.append(e);
    return;
  }
  const shown = list.slice(0, CS.limit);
  body.append(capeGrid(shown.map((m) => item('mkt:' + m.id)).filter(Boolean), (it) => ({
    sub: it.sub + ' · ' + (CS.sort === 'week' ? t('{count} diese Woche', { count: fmtCount(it.m.week || 0) }) : fmtCount(it.m.wearers || 0)),
  })));
  if (list.length > shown.length) {
    const more = csEl('button', 'btn cs-more', t('Mehr zeigen ({count})', { count: list.length - shown.length }));
    more.type = 'button';
    more.addEventListener('click', () => {
      CS.limit += MARKET_STEP;
      renderBody();
    });
    body.append(more);
  }
}

function renderFav(body) {
  const favs = (CS.lib ? CS.lib.favorites : []).map(item).filter(Boolean);
  if (favs.length) body.append(capeGrid(favs));
  else {
    const e = csEl('div', 'empty');
    e.append(csEl('div', 'empty-title', t('Noch keine Favoriten')), csEl('div', null, t('Tipp auf den Stern an einem Umhang, dann landet er hier.')));
    body.append(e);
  }
  const seen = new Set();
  const recent = (CS.lib ? CS.lib.recent : []).map(item).filter((it) => it && !seen.has(it.key) && seen.add(it.key));
  if (recent.length) {
    body.append(csEl('h3', 'cs-h', t('Zuletzt getragen')));
    const g = capeGrid(recent);
    g.classList.add('cs-recent');
    body.append(g);
  }
}

function markSel() {
  document.querySelectorAll('#csBody .cs-tile').forEach((b) => b.classList.toggle('on', !!CS.sel && b.dataset.key === CS.sel.key));
}

function renderSel() {
  const box = $('csSel');
  box.className = 'cs-sel';
  box.replaceChildren();
  const it = CS.sel;
  box.hidden = !it;
  if (!it) return;
  const pic = csEl('div', 'cs-pic small');
  setCapePic(pic, it.pic || (it.kind === 'img' ? CS.tex[it.id] : null));
  let line;
  let rejected = false;
  if (it.kind === 'img') {
    const r = reviewOf(it.img);
    if (!r) line = t('Andere sehen es nach der Freigabe');
    else if (r.state === 'pending') line = t('Wartet auf Freigabe durch das Team');
    else if (r.state === 'rejected') {
      rejected = true;
      line = r.reason ? t('Abgelehnt: {reason}', { reason: r.reason }) : t('Abgelehnt');
    } else line = t('Freigegeben');
  } else if (it.kind === 'tpl') {
    line = t('Vorlage · sofort für alle sichtbar');
  } else {
    const n = it.m.wearers || 0;
    line = it.m.owner ? tp('von {owner} · {n} tragen ihn', n, { owner: it.m.owner, n: fmtCount(n) })
      : tp('von unbekannt · {n} tragen ihn', n, { n: fmtCount(n) });
  }
  const text = csEl('div', 'cs-sel-text');
  text.append(csEl('b', null, it.title), csEl('span', 'cs-sub', line));
  const buttons = csEl('div', 'cs-sel-buttons');
  const button = (label, cls, fn, iconName) => {
    const b = csEl('button', 'btn small ' + cls);
    b.type = 'button';
    if (iconName) b.innerHTML = icon(iconName);
    b.append(csEl('span', null, label));
    if (fn) b.addEventListener('click', () => fn(b));
    buttons.append(b);
    return b;
  };
  if (it.kind === 'img') {
    button(t('Löschen'), 'danger cs-delete', deleteSel, 'trash');
    button(t('Bearbeiten'), 'cs-edit', editSel, 'edit');
    if (!rejected) button(t('Einreichen'), 'cs-submit', submitDialog, 'upload');
  }
  if (it.key === wornKey()) button(t('Trägst du'), 'primary cs-wear', null, 'check').disabled = true;
  else button(t('Anziehen'), 'primary cs-wear', wearSel).disabled = rejected;
  box.append(pic, text, buttons);
}

// ---------------------------------------------------------------------------------------------
// Selecting, wearing and changing items.

function showOnFigure(url, turn) {
  S.capePick = url;
  if (models.cape) {
    models.cape.setCape(url);
    if (turn) models.cape.spin(turn);
  }
}

async function itemTexture(it) {
  if (it.kind === 'img') {
    if (!CS.tex[it.id]) CS.tex[it.id] = await invoke('cape_texture', { id: it.id });
    return CS.tex[it.id];
  }
  if (it.kind === 'tpl') return tplPreview(it.key);
  return it.m.image;
}

async function selectItem(key) {
  const it = item(key);
  if (!it) return;
  CS.sel = it;
  markSel();
  if (it.kind === 'tpl' && !FIXED.includes(it.tpl.stil)) CS.tplEdit[it.tpl.stil] = Object.assign({}, it.tpl);
  if (CS.tab === 'tpl') {
    renderOptions();
    const opts = $('csOpts');
    if (opts) opts.scrollIntoView({ block: 'nearest' });
  }
  renderSel();
  let url;
  try {
    url = await itemTexture(it);
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  if (CS.sel && CS.sel.key === it.key && url) showOnFigure(url, -16);
}

function busyButton(b) {
  if (!b) return () => {};
  const old = Array.from(b.childNodes);
  b.disabled = true;
  b.replaceChildren(csEl('span', 'spinner'), ...old.filter((n) => n.nodeName !== 'svg'));
  return () => {
    b.disabled = false;
    b.replaceChildren(...old);
  };
}

async function wearSel(btn) {
  const it = CS.sel;
  if (!it) return;
  if (!CS.status) await loadStatus();
  if (!capeConnected()) {
    connectDialog();
    return;
  }
  const restore = busyButton(btn);
  try {
    let r;
    if (it.kind === 'img') r = await invoke('cape_wear_image', { id: it.id });
    else if (it.kind === 'mkt') r = await invoke('cape_wear_market', { id: it.id });
    else r = await invoke('cape_wear_template', { template: it.tpl });
    localStorage.setItem('cs-worn', JSON.stringify({ key: it.key, hash: r.hash, uuid: CS.status.uuid }));
    if (r.held) toast(t('Angezogen, aber ausgeblendet: Dieses Bild wurde gemeldet.'), 'info', 6500);
    else if (r.review === 'pending') toast(t('Angezogen. Dein Bild wartet auf Freigabe, danach sehen es alle.'), 'info', 6500);
    else toast(t('Angezogen. Alle Kavelnor-Spieler sehen ihn jetzt.'));
    const jobs = [loadLib(), loadStatus()];
    if (it.kind === 'mkt') jobs.push(loadMarket());
    await Promise.all(jobs);
    renderStudio();
  } catch (e) {
    toast(errText(e), 'err', 7000);
    restore();
    if (isExpired(errText(e))) loadStatus();
  }
}

async function takeOff() {
  if (!capeConnected()) {
    connectDialog();
    return;
  }
  if (!(await confirmBox(t('Umhang ablegen?'), t('Andere sehen dann wieder deinen offiziellen Minecraft-Umhang oder gar keinen.'), t('Ablegen')))) return;
  try {
    await invoke('cape_take_off');
    localStorage.removeItem('cs-worn');
    toast(t('Umhang abgelegt'));
    await loadStatus();
  } catch (e) {
    toast(errText(e), 'err', 6500);
  }
}

async function toggleFav(key) {
  try {
    CS.lib.favorites = await invoke('cape_favorite', { key });
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  const on = isFav(key);
  tilesOf(key).forEach((b) => markStar(b.querySelector('.cs-star'), on));
  renderTabs();
  if (CS.tab === 'fav') renderBody();
}

async function deleteSel() {
  const it = CS.sel;
  if (!it || it.kind !== 'img') return;
  if (!(await confirmBox(t('Bild löschen?'), t('Das Bild verschwindet aus deiner Sammlung. Trägst du es gerade, bleibt der Umhang an, bis du einen anderen wählst.'), t('Löschen')))) return;
  try {
    await invoke('cape_delete', { id: it.id });
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  delete CS.tex[it.id];
  CS.sel = null;
  S.capePick = null;
  applyProfile();
  await loadLib();
  renderStudio();
}

function submitDialog() {
  const it = CS.sel;
  if (!it || it.kind !== 'img') return;
  if (!capeConnected()) {
    connectDialog();
    return;
  }
  const m = modal('<h2>' + esc(t('Für den Marktplatz einreichen')) + '</h2>' +
    '<p class="dlg-text">' + esc(t('Das Kavelnor-Team prüft dein Bild. Danach können alle es im Marktplatz finden und anziehen. Höchstens 3 Einreichungen sind gleichzeitig in Prüfung.')) + '</p>' +
    '<label class="dlg-field"><span class="f-label">' + esc(t('Name im Marktplatz')) + '</span>' +
    '<input class="input" id="csTitle" maxlength="32" placeholder="' + esc(t('z. B. Sonnenuntergang')) + '"></label>' +
    '<div class="dlg-buttons"><button type="button" class="btn" data-close>' + esc(t('Abbrechen')) + '</button>' +
    '<button type="button" class="btn primary" data-send>' + esc(t('Einreichen')) + '</button></div>', 'cs-submit-dlg');
  const field = m.el.querySelector('#csTitle');
  const send = m.el.querySelector('[data-send]');
  const go = async () => {
    const title = field.value.trim();
    if (Array.from(title).length < 2) {
      toast(t('Der Name braucht mindestens 2 Zeichen.'), 'info');
      return;
    }
    const restore = busyButton(send);
    try {
      await invoke('cape_submit', { id: it.id, title });
      m.close();
      toast(t('Eingereicht. Nach der Prüfung erscheint es im Marktplatz.'));
      await loadStatus();
    } catch (e) {
      restore();
      toast(errText(e), 'err', 7000);
    }
  };
  send.addEventListener('click', go);
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') go();
  });
  setTimeout(() => field.focus(), 30);
}

async function withdraw(id) {
  if (!capeConnected()) {
    connectDialog();
    return;
  }
  if (!(await confirmBox(t('Einreichung zurückziehen?'), t('Der Umhang verschwindet aus dem Marktplatz und aus der Prüfung.'), t('Zurückziehen')))) return;
  try {
    await invoke('cape_withdraw', { id });
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  toast(t('Zurückgezogen'));
  S.market = null;
  await Promise.all([loadStatus(), loadMarket()]);
  renderStudio();
}

async function editSel() {
  const it = CS.sel;
  if (!it || it.kind !== 'img') return;
  try {
    let url = await invoke('cape_source', { id: it.id });
    if (!url) url = (await Cape.face(await itemTexture(it), 0, 0)).toDataURL('image/png');
    capeEditor(url, it.id);
  } catch (e) {
    toast(errText(e), 'err');
  }
}

function pickFile(file) {
  if (file.size > MAX_FILE) {
    toast(t('Das Bild ist größer als 40 MB.'), 'err');
    return;
  }
  const reader = new FileReader();
  reader.onload = () => capeEditor(String(reader.result), null);
  reader.onerror = () => toast(t('Die Datei ließ sich nicht lesen.'), 'err');
  reader.readAsDataURL(file);
}

// `keys`, where the drop carries them, name the files exactly (a name that is no UTF-8 reads with
// U+FFFD as text): the picture is read by its key.
async function studioDrop(paths, keys) {
  const at = (paths || []).findIndex((p) => typeof p === 'string' && IMAGE_EXT.test(p));
  const path = at < 0 ? null : Array.isArray(keys) && typeof keys[at] === 'string' ? keys[at] : paths[at];
  if (!path) {
    toast(t('Zieh ein Bild hierher: PNG, JPG, WebP, GIF oder BMP.'), 'info');
    return;
  }
  const max = CS.lib ? CS.lib.max : EMPTY_LIB.max;
  if (libImages().length >= max) {
    toast(tp('Höchstens {n} eigene Bilder. Lösch eins, dann geht es weiter.', max), 'info');
    return;
  }
  try {
    capeEditor(await invoke('cape_read_image', { path }), null);
  } catch (e) {
    toast(errText(e), 'err');
  }
}

async function fillThumbs() {
  if (CS.thumbing) return;
  CS.thumbing = true;
  try {
    for (const img of libImages().slice()) {
      if (img.thumb) continue;
      try {
        const tex = CS.tex[img.id] || (CS.tex[img.id] = await invoke('cape_texture', { id: img.id }));
        const thumb = (await Cape.face(tex, 160, 256)).toDataURL('image/png');
        await invoke('cape_set_thumb', { id: img.id, thumb });
        img.thumb = thumb;
        tilesOf('img:' + img.id).forEach((b) => setCapePic(b.querySelector('.cs-pic'), thumb));
      } catch (e) {
        // A picture that cannot be drawn keeps its placeholder; the next image goes on.
      }
    }
  } finally {
    CS.thumbing = false;
  }
}

// ---------------------------------------------------------------------------------------------
// Connecting to the cape service.

async function connect() {
  dialogs.slice().forEach((d) => d.close());
  if (!canSignIn()) {
    show('home');
    play(null);
  } else {
    try {
      await invoke('login');
      S.o = await invoke('get_state');
      await loadProfile();
      renderAccount();
      toast(t('Angemeldet'));
    } catch (e) {
      toast(errText(e), 'err', 7000);
    }
  }
  await loadStatus();
}

function connectDialog() {
  const expired = !!(CS.status && CS.status.expired);
  const sign = canSignIn();
  const text = sign
    ? t('Damit der Launcher Umhänge für dich anziehen darf, melde dich mit deinem Microsoft-Konto an. Mojang bestätigt dann bei jeder Änderung, dass du es bist. Dein Passwort bekommt dabei niemand außer Microsoft. Spielst du über den offiziellen Minecraft Launcher, reicht es auch, Kavelnor einmal zu starten.')
    : t('Damit der Launcher Umhänge für dich anziehen darf, starte Kavelnor einmal über den Launcher. Das Spiel meldet dich dabei bei @KAVELNOR_VENDOR_HOST@ an, ganz ohne Passwort. Danach geht alles hier mit einem Klick.');
  const m = modal(dialogHtml(expired ? t('Verbindung erneuern') : t('Kavelnor verbinden'), text,
    '<button type="button" class="btn" data-close>' + esc(t('Später')) + '</button>' +
    '<button type="button" class="btn primary" data-connect>' + esc(sign ? t('Anmelden') : t('Spielen')) + '</button>'), 'cs-connect-dlg');
  m.el.querySelector('[data-connect]').addEventListener('click', connect);
}

// ---------------------------------------------------------------------------------------------
// The "now" box and looking at other players.

function syncProf() {
  const st = CS.status;
  if (!st || (st.hash && !st.image)) return;
  if (st.signed_in && S.prof && S.prof.uuid && S.prof.uuid === st.uuid && (S.prof.kavel_cape || null) !== (st.image || null)) {
    S.prof.kavel_cape = st.image || null;
    applyProfile();
  }
}

const NOW_LINE = {
  online: tk('Alle Kavelnor-Spieler sehen ihn im Spiel.'),
  pending: tk('Wartet auf Freigabe. Danach sehen ihn alle.'),
  held: tk('Ausgeblendet, weil er gemeldet wurde. Das Team schaut ihn sich an.'),
  blocked: tk('Du kannst keine Umhänge mehr hochladen.'),
};

function renderNow() {
  const box = $('csNow');
  if (!box) return;
  box.className = 'cs-now';
  box.replaceChildren();
  let pic = null;
  let title;
  let line;
  let takeOffBtn = false;
  let back = false;
  if (S.lookup) {
    const p = S.lookup;
    pic = p.kavel_cape || p.cape || null;
    title = p.name;
    line = p.kavel_cape ? t('Trägt einen Kavelnor-Umhang.') : p.cape ? t('Trägt einen offiziellen Minecraft-Umhang.') : t('Trägt keinen Umhang.');
    back = true;
  } else if (capeConnected()) {
    const st = CS.status;
    const worn = item(wornKey());
    pic = st.image || (worn ? (worn.kind === 'img' ? CS.tex[worn.id] || worn.img.thumb : worn.pic) : null) || null;
    const mojang = S.prof ? S.prof.cape || null : null;
    if (st.state === 'none' && !pic) pic = mojang;
    if (st.state === 'none' || st.state === 'removed') title = mojang ? t('Offizieller Umhang') : t('Noch kein Umhang');
    else title = t('Dein Umhang');
    if (NOW_LINE[st.state]) line = t(NOW_LINE[st.state]);
    else if (st.state === 'removed') line = st.reason ? t('Vom Team entfernt. Grund: {reason}', { reason: st.reason }) : t('Vom Team entfernt.');
    else line = mojang ? t('Du trägst deinen offiziellen Minecraft-Umhang. Such dir rechts einen aus.') : t('Noch keiner. Such dir rechts einen aus.');
    takeOffBtn = ['online', 'pending', 'held'].includes(st.state);
  } else {
    const p = S.prof;
    pic = capeOf(p);
    title = p && p.kavel_cape ? t('Dein Umhang') : p && p.cape ? t('Offizieller Umhang') : t('Noch kein Umhang');
    if (!p || !p.name) line = t('Trag in den Einstellungen deinen Spielernamen ein, dann siehst du hier deinen Skin und Umhang.');
    else if (p.kavel_cape) line = t('Alle Kavelnor-Spieler sehen ihn im Spiel.');
    else line = t('Such dir rechts einen aus.');
  }
  const p = csEl('div', 'cs-pic small');
  setCapePic(p, pic);
  const text = csEl('div', 'cs-now-text');
  text.append(csEl('b', null, title), csEl('span', 'cs-sub', line));
  const buttons = csEl('div', 'cs-now-buttons');
  const add = (label, cls, fn) => {
    const b = csEl('button', 'btn small ' + cls, label);
    b.type = 'button';
    b.addEventListener('click', fn);
    buttons.append(b);
  };
  if (pic) {
    add(t('Anzeigen'), 'cs-show', () => {
      CS.sel = null;
      S.capePick = null;
      markSel();
      renderSel();
      if (models.cape) {
        models.cape.setCape(pic);
        models.cape.spin(-14);
      }
    });
  }
  if (takeOffBtn) add(t('Ablegen'), 'cs-takeoff', takeOff);
  if (back) {
    add(t('Zu mir'), 'cs-back', () => {
      $('csLookup').value = '';
      lookupPlayer();
    });
  }
  box.append(p, text, buttons);
}

async function lookupPlayer() {
  const name = $('csLookup').value.trim();
  if (!name) {
    S.lookup = null;
    applyProfile();
    if (CS.sel) {
      const url = CS.sel.kind === 'img' ? CS.tex[CS.sel.id] : CS.sel.pic;
      if (url) showOnFigure(url, 0);
    }
    renderNow();
    return;
  }
  let prof;
  try {
    prof = await invoke('player_profile', { name });
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  S.lookup = prof;
  if (models.cape) {
    const skin = prof.skin || (typeof Skin3D !== 'undefined' ? Skin3D.defaultSkin() : null);
    if (skin) models.cape.setSkin(skin, !!prof.slim);
    models.cape.setCape(prof.kavel_cape || prof.cape || null);
    models.cape.spin(-18);
  }
  $('capePlate').innerHTML = plate(prof);
  renderNow();
}

// ---------------------------------------------------------------------------------------------
// Handlers, installed on the first opening.

function bindStudio() {
  CS.bound = true;
  $('csTab').addEventListener('click', (e) => {
    const b = e.target.closest('[data-tab]');
    if (!b || b.dataset.tab === CS.tab) return;
    CS.tab = b.dataset.tab;
    CS.limit = MARKET_STEP;
    renderTabs();
    renderTools();
    renderBody();
  });
  $('csBody').addEventListener('click', (e) => {
    const tileEl = e.target.closest('.cs-tile');
    if (!tileEl || tileEl.classList.contains('cs-add') || !tileEl.dataset.key) return;
    if (e.target.closest('.cs-star')) toggleFav(tileEl.dataset.key);
    else selectItem(tileEl.dataset.key);
  });
  $('csBody').addEventListener('keydown', (e) => {
    if ((e.key !== 'Enter' && e.key !== ' ') || !e.target.matches('.cs-tile[data-key]')) return;
    e.preventDefault();
    selectItem(e.target.dataset.key);
  });
  const lookup = $('csLookup');
  lookup.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') lookupPlayer();
  });
  lookup.addEventListener('input', () => {
    if (!lookup.value && S.lookup) lookupPlayer();
  });
  window.native.listen('game-exit', () => {
    CS.statusAt = 0;
    CS.lib = null;
    if (S.page === 'capes') openCapes();
  });
}

// ---------------------------------------------------------------------------------------------
// The crop editor.

async function capeEditor(url, id) {
  let pic;
  try {
    pic = await Cape.load(url);
  } catch (e) {
    toast(errText(e), 'err');
    return;
  }
  const st = { canvas: Cape.scaled(pic, 2048), zoom: 1, cx: 0.5, cy: 0.5, full: null, small: null, ratio: 1, queued: false };
  const rebuild = () => {
    st.full = Cape.source(st.canvas);
    st.small = Cape.source(Cape.scaled(st.canvas, 420));
  };
  rebuild();
  const m = modal('<h2>' + esc(id ? t('Umhang bearbeiten') : t('Neuer Umhang')) + '</h2>' +
    '<p class="dlg-text">' + esc(t('Zieh den Rahmen auf die Stelle, die auf den Umhang soll. Mit dem Mausrad zoomst du.')) + '</p>' +
    '<div class="cs-ed-main"><div class="cs-crop"><canvas id="csCrop"></canvas></div>' +
    '<div class="cs-ed-side"><div class="cs-ed-stage" id="csEdStage"></div>' +
    '<span class="cs-sub cs-ed-hint">' + esc(t('Vorschau · ziehen zum Drehen')) + '</span></div></div>' +
    '<div class="cs-ed-tools"><label class="cs-zoom"><span>' + esc(t('Zoom')) + '</span>' +
    '<input type="range" id="csZoom" min="1" max="6" step="0.01" value="1"></label>' +
    '<button type="button" class="btn small" id="csRotate"><span data-icon="rotate"></span><span>' + esc(t('Drehen')) + '</span></button>' +
    '<button type="button" class="btn small" id="csWhole"><span data-icon="fit"></span><span>' + esc(t('Ganz')) + '</span></button></div>' +
    '<p class="cs-note">' + esc(t('Eigene Bilder sieht jeder erst nach der Freigabe.')) + '</p>' +
    '<div class="dlg-buttons"><button type="button" class="btn" data-close>' + esc(t('Abbrechen')) + '</button>' +
    '<button type="button" class="btn" id="csSave">' + esc(t('Speichern')) + '</button>' +
    '<button type="button" class="btn primary" id="csSaveWear">' + esc(t('Speichern und anziehen')) + '</button></div>', 'cs-editor');
  const q = (sel) => m.el.querySelector(sel);
  const view = q('#csCrop');
  const zoom = q('#csZoom');

  let figure = null;
  if (typeof Skin3D !== 'undefined') {
    figure = Skin3D.create(q('#csEdStage'), { k: 7, yaw: 160 });
    if (S.skin) figure.setSkin(S.skin, !!(S.prof && S.prof.slim));
  }

  const settle = () => {
    const w = Cape.fit(st.full, st.zoom, st.cx, st.cy);
    st.cx = (w.x + w.w / 2) / st.full.w;
    st.cy = (w.y + w.h / 2) / st.full.h;
  };

  const draw = () => {
    const r = view.getBoundingClientRect();
    const dpr = window.devicePixelRatio || 1;
    view.width = Math.max(1, Math.round(r.width * dpr));
    view.height = Math.max(1, Math.round(r.height * dpr));
    const g = view.getContext('2d');
    const margin = 18;
    const f = Math.max(0, Math.min((view.width - 2 * margin) / st.full.w, (view.height - 2 * margin) / st.full.h));
    st.ratio = f / dpr || 1;
    const pw = st.full.w * f;
    const ph = st.full.h * f;
    const ox = (view.width - pw) / 2;
    const oy = (view.height - ph) / 2;
    g.clearRect(0, 0, view.width, view.height);
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(st.canvas, ox, oy, pw, ph);
    const w = Cape.fit(st.full, st.zoom, st.cx, st.cy);
    const x = ox + w.x * f;
    const y = oy + w.y * f;
    const ww = w.w * f;
    const wh = w.h * f;
    g.fillStyle = 'rgba(8,8,10,.68)';
    g.beginPath();
    g.rect(0, 0, view.width, view.height);
    g.rect(x, y, ww, wh);
    g.fill('evenodd');
    g.strokeStyle = 'rgba(255,255,255,.22)';
    g.lineWidth = 1;
    g.beginPath();
    for (let i = 1; i < 3; i++) {
      g.moveTo(x + (ww * i) / 3, y);
      g.lineTo(x + (ww * i) / 3, y + wh);
      g.moveTo(x, y + (wh * i) / 3);
      g.lineTo(x + ww, y + (wh * i) / 3);
    }
    g.stroke();
    g.strokeStyle = 'rgba(255,255,255,.95)';
    g.lineWidth = 1.5;
    g.strokeRect(x, y, ww, wh);
  };

  const preview = () => {
    if (st.queued) return;
    st.queued = true;
    requestAnimationFrame(() => {
      st.queued = false;
      if (!figure) return;
      const tex = Cape.build(st.small, Cape.fit(st.small, st.zoom, st.cx, st.cy), 8);
      figure.setCape(Cape.canvas(tex).toDataURL('image/png'));
    });
  };

  const changed = () => {
    settle();
    draw();
    preview();
  };

  let drag = null;
  view.addEventListener('pointerdown', (e) => {
    drag = { x: e.clientX, y: e.clientY, cx: st.cx, cy: st.cy };
    view.setPointerCapture(e.pointerId);
  });
  view.addEventListener('pointermove', (e) => {
    if (!drag) return;
    st.cx = drag.cx + (e.clientX - drag.x) / st.ratio / st.full.w;
    st.cy = drag.cy + (e.clientY - drag.y) / st.ratio / st.full.h;
    changed();
  });
  const stopDrag = () => {
    drag = null;
  };
  view.addEventListener('pointerup', stopDrag);
  view.addEventListener('pointercancel', stopDrag);
  view.addEventListener('wheel', (e) => {
    e.preventDefault();
    st.zoom = Cape.clamp(st.zoom * Math.exp(-e.deltaY * 0.0015), 1, 6);
    zoom.value = String(st.zoom);
    changed();
  }, { passive: false });
  zoom.addEventListener('input', () => {
    st.zoom = Cape.clamp(Number(zoom.value), 1, 6);
    changed();
  });
  const whole = () => {
    st.zoom = 1;
    st.cx = 0.5;
    st.cy = 0.5;
    zoom.value = '1';
    changed();
  };
  view.addEventListener('dblclick', whole);
  q('#csWhole').addEventListener('click', whole);
  q('#csRotate').addEventListener('click', () => {
    st.canvas = Cape.rotate(st.canvas);
    [st.cx, st.cy] = [1 - st.cy, st.cx];
    rebuild();
    changed();
  });

  const sizes = new ResizeObserver(draw);
  sizes.observe(view);
  m.onClose = () => sizes.disconnect();

  const save = async (wear, pressed) => {
    const other = pressed.id === 'csSave' ? q('#csSaveWear') : q('#csSave');
    other.disabled = true;
    pressed.disabled = true;
    const label = Array.from(pressed.childNodes);
    pressed.replaceChildren(csEl('span', 'spinner'), document.createTextNode(' ' + t('Speichern')));
    await new Promise((r) => setTimeout(r, 40));
    try {
      const texCanvas = Cape.canvas(Cape.build(st.full, Cape.fit(st.full, st.zoom, st.cx, st.cy), Cape.K));
      const texture = texCanvas.toDataURL('image/png');
      const thumbCanvas = document.createElement('canvas');
      thumbCanvas.width = 160;
      thumbCanvas.height = 256;
      thumbCanvas.getContext('2d').drawImage(texCanvas, 16, 16, 160, 256, 0, 0, 160, 256);
      const thumb = thumbCanvas.toDataURL('image/png');
      const sourceUrl = Cape.scaled(st.canvas, 1200).toDataURL('image/png');
      const saved = await invoke('cape_save', { id: id || null, texture, thumb, source: sourceUrl });
      CS.tex[saved] = texture;
      m.close();
      await loadLib();
      CS.tab = 'mine';
      renderStudio();
      await selectItem('img:' + saved);
      if (wear) await wearSel(document.querySelector('#csSel .cs-wear'));
      else if (capeConnected()) toast(t('Gespeichert. Mit „Anziehen“ trägst du ihn im Spiel.'));
      else toast(t('Gespeichert. Anziehen kannst du ihn, sobald Kavelnor verbunden ist.'));
    } catch (e) {
      toast(errText(e), 'err', 7000);
      pressed.replaceChildren(...label);
      pressed.disabled = false;
      other.disabled = false;
    }
  };
  q('#csSave').addEventListener('click', (e) => save(false, e.currentTarget));
  q('#csSaveWear').addEventListener('click', (e) => save(true, e.currentTarget));
  requestAnimationFrame(changed);
}
