'use strict';
// The launcher's page: frame, shared helpers, start page, versions, settings and the start-up.
// Texts from outside (catalog, servers, players, logs) reach the page only through textContent
// or esc(); innerHTML is used for our own markup alone.

const VENDOR_HOST = '@KAVELNOR_VENDOR_HOST@';
const GAME_HOST = 'minecraft.net';
const MODRINTH_CDN = 'cdn.modrinth.com';
const MAX_LINES = 4000;
const FABRIC_API_PROJECT = 'P7dR8mSH';

const S = {
  o: null,
  cat: { releases: [], news: [], launcher: null, offline: false },
  inst: {},
  sel: '',
  progress: null,
  busy: false,
  waiting: null,
  game: null,
  logs: [],
  page: 'home',
  shots: [],
  me: null,
  prof: null,
  skin: null,
  head: null,
  servers: [],
  status: {},
  market: null,
  capePick: null,
  lookup: null,
  stats: null,
  m: {
    tab: 'discover', kind: 'mod', query: '', sort: 'relevance', hits: [], total: 0, offset: 0,
    loading: false, seq: 0, installing: new Set(), items: {}, mc: null, hitsKind: null,
  },
};
const models = { hero: null, cape: null };

// While a game runs and the window is in the background, nothing on the page moves: the snow's
// rule, kept for the whole page. The class pauses the CSS animations, and the canvases and the
// figures look at it before each frame; they go on when the window is back or the game has ended.
let windowFocused = document.hasFocus();
function markBehindGame() {
  const root = document.documentElement;
  const was = root.classList.contains('behind');
  const behind = !!S.game && !windowFocused;
  root.classList.toggle('behind', behind);
  if (was && !behind) {
    Fx.wake();
    Snow.wake();
    Object.values(models).forEach((m) => m && m.wake());
  }
}
window.addEventListener('focus', () => {
  windowFocused = true;
  markBehindGame();
});
window.addEventListener('blur', () => {
  windowFocused = false;
  markBehindGame();
});

const $ = (id) => document.getElementById(id);

// ---------------------------------------------------------------------------------------------
// Icons: line drawings on a 24 x 24 view box.

const ICONS = {
  home: '<path d="M3 11l9-7 9 7"/><path d="M5 10v10h14V10"/><path d="M10 20v-6h4v6"/>',
  layers: '<path d="M12 3l9 5-9 5-9-5z"/><path d="M3 13l9 5 9-5"/>',
  grid: '<rect x="4" y="4" width="7" height="7" rx="1.5"/><rect x="13" y="4" width="7" height="7" rx="1.5"/><rect x="4" y="13" width="7" height="7" rx="1.5"/><rect x="13" y="13" width="7" height="7" rx="1.5"/>',
  camera: '<path d="M4 8h3l2-3h6l2 3h3v11H4z"/><circle cx="12" cy="13" r="3.5"/>',
  news: '<rect x="4" y="4" width="16" height="16" rx="2"/><path d="M8 9h8M8 13h8M8 17h5"/>',
  gear: '<circle cx="12" cy="12" r="3"/><path d="M12 2v3M12 19v3M4.9 4.9l2.1 2.1M17 17l2.1 2.1M2 12h3M19 12h3M4.9 19.1L7 17M17 7l2.1-2.1"/>',
  terminal: '<rect x="3" y="4" width="18" height="16" rx="2"/><path d="M7 9l3 3-3 3M12 15h5"/>',
  play: '<path d="M7 4l13 8-13 8z"/>',
  stop: '<rect x="6" y="6" width="12" height="12" rx="1.5"/>',
  refresh: '<path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 4v7h-7"/>',
  folder: '<path d="M3 6h6l2 2h10v11H3z"/>',
  down: '<path d="M6 9l6 6 6-6"/>',
  download: '<path d="M12 4v11M7 10l5 5 5-5M5 20h14"/>',
  check: '<path d="M5 12l5 5 9-10"/>',
  trash: '<path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3"/>',
  x: '<path d="M6 6l12 12M18 6L6 18"/>',
  min: '<path d="M5 12h14"/>',
  max: '<rect x="5" y="5" width="14" height="14" rx="1"/>',
  external: '<path d="M14 4h6v6M20 4l-9 9M18 14v6H4V6h6"/>',
  copy: '<rect x="8" y="8" width="12" height="12" rx="2"/><path d="M4 16V4h12"/>',
  alert: '<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.5"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>',
  user: '<circle cx="12" cy="8" r="4"/><path d="M4 21c1-5 5-7 8-7s7 2 8 7"/>',
  users: '<circle cx="9" cy="8" r="3.5"/><path d="M2 20c1-4 4-6 7-6s6 2 7 6"/><path d="M16 4.5a3.5 3.5 0 0 1 0 7M18 14c2 1 3.5 3 4 6"/>',
  puzzle: '<path d="M4 8h4a2 2 0 1 1 4 0h4v4a2 2 0 1 1 0 4v4H4z"/>',
  left: '<path d="M15 5l-7 7 7 7"/>',
  right: '<path d="M9 5l7 7-7 7"/>',
  server: '<rect x="3" y="4" width="18" height="7" rx="1.5"/><rect x="3" y="13" width="18" height="7" rx="1.5"/><path d="M7 7.5h.5M7 16.5h.5"/>',
  cape: '<path d="M7 3h10l3 18-8-3-8 3z"/><path d="M9 3c0 2 1.3 3 3 3s3-1 3-3"/>',
  search: '<circle cx="11" cy="11" r="6.5"/><path d="M16 16l5 5"/>',
  plus: '<path d="M12 5v14M5 12h14"/>',
  heart: '<path d="M12 20s-8-5-8-11a4.5 4.5 0 0 1 8-2.8A4.5 4.5 0 0 1 20 9c0 6-8 11-8 11z"/>',
  image: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="9" cy="10" r="2"/><path d="M21 16l-5-5-9 9"/>',
  sun: '<circle cx="12" cy="12" r="4"/><path d="M12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.5 1.5M17.5 17.5L19 19M5 19l1.5-1.5M17.5 6.5L19 5"/>',
  clock: '<circle cx="12" cy="12" r="9"/><path d="M12 7v5l3 2"/>',
  bolt: '<path d="M13 2L4 14h7l-1 8 9-12h-7z"/>',
  star: '<path d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"/>',
  edit: '<path d="M4 20h4L19 9l-4-4L4 16z"/><path d="M13 7l4 4"/>',
  share: '<circle cx="6" cy="12" r="2.5"/><circle cx="18" cy="6" r="2.5"/><circle cx="18" cy="18" r="2.5"/><path d="M8.2 10.8l7.6-3.6M8.2 13.2l7.6 3.6"/>',
  upload: '<path d="M12 20V9M7 14l5-5 5 5M5 4h14"/>',
  rotate: '<path d="M4 12a8 8 0 1 0 2.3-5.7"/><path d="M4 4v5h5"/>',
  fit: '<path d="M4 9V4h5M20 9V4h-5M4 15v5h5M20 15v5h-5"/>',
  snow: '<path d="M12 2v20M3.3 7l17.4 10M3.3 17L20.7 7"/><path d="M9.5 3.5L12 6l2.5-2.5M9.5 20.5L12 18l2.5 2.5"/>',
};

function icon(name) {
  return '<svg class="ic" viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" ' +
    'stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    (ICONS[name] || '') + '</svg>';
}

function hydrate(root) {
  (root || document).querySelectorAll('[data-icon]').forEach((el) => {
    el.insertAdjacentHTML('afterbegin', icon(el.getAttribute('data-icon')));
    el.removeAttribute('data-icon');
  });
}

// ---------------------------------------------------------------------------------------------
// Commands and shared helpers.

async function invoke(cmd, args) {
  try {
    return await window.native.invoke(cmd, args || {});
  } catch (e) {
    if (typeof e === 'string') throw new Error(e);
    if (e instanceof Error) throw e;
    throw new Error(e && e.message ? e.message : String(e));
  }
}

function esc(s) {
  if (s === null || s === undefined) return '';
  return String(s).replace(/[&<>"']/g, (c) =>
    ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

function nf(n, opts) {
  return new Intl.NumberFormat(I18N.locale, opts).format(n);
}

function fmtSize(b) {
  if (b >= 1048576) return nf(b / 1048576, { maximumFractionDigits: 1 }) + ' MB';
  return nf(Math.max(1, Math.round(b / 1024))) + ' KB';
}

function fmtGb(mb) {
  return nf(mb / 1024, { maximumFractionDigits: 1 }) + ' GB';
}

function fmtDate(d) {
  if (!d) return '';
  // A bare YYYY-MM-DD names a calendar day; read as UTC it would show the day before west of Greenwich.
  const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(d);
  const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(d);
  if (isNaN(date) || (day && (date.getMonth() !== Number(day[2]) - 1 || date.getDate() !== Number(day[3])))) return '';
  return date.toLocaleDateString(I18N.locale, { day: 'numeric', month: 'short', year: 'numeric' });
}

function fmtCount(n) {
  return nf(n, { notation: 'compact', maximumFractionDigits: 1 });
}

function fmtDur(s) {
  const unit = (value, u, digits) =>
    nf(value, { style: 'unit', unit: u, unitDisplay: 'short', minimumFractionDigits: digits, maximumFractionDigits: digits });
  if (s < 60) return unit(0, 'minute', 0);
  if (s < 3600) return unit(Math.round(s / 60), 'minute', 0);
  return unit(s / 3600, 'hour', s < 36000 ? 1 : 0);
}

function fmtPct(p) {
  return nf(p, { style: 'percent', maximumFractionDigits: 0 });
}

function fmtAgo(ts) {
  if (!ts) return t('noch nie');
  const diff = Date.now() / 1000 - ts;
  if (diff < 120) return t('gerade eben');
  const rtf = new Intl.RelativeTimeFormat(I18N.locale, { numeric: 'auto' });
  if (diff < 3600) return rtf.format(-Math.round(diff / 60), 'minute');
  if (diff < 86400) return rtf.format(-Math.round(diff / 3600), 'hour');
  return rtf.format(-Math.round(diff / 86400), 'day');
}

function newer(a, b) {
  const parts = (v) => String(v || '').split(/[.+-]/).map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  const pa = parts(a);
  const pb = parts(b);
  for (let i = 0; i < Math.max(pa.length, pb.length); i++) {
    const x = pa[i] || 0;
    const y = pb[i] || 0;
    if (x !== y) return x > y;
  }
  return false;
}

function modrinthIcon(u) {
  return typeof u === 'string' && u.startsWith('https://' + MODRINTH_CDN + '/') ? u : null;
}

function debounce(f, ms) {
  let timer = 0;
  return (...args) => {
    clearTimeout(timer);
    timer = setTimeout(() => f(...args), ms);
  };
}

function errText(e) {
  return e && e.message ? e.message : String(e);
}

// ---------------------------------------------------------------------------------------------
// Notices and dialogs.

function toast(message, type, ms) {
  type = type || 'ok';
  const el = document.createElement('div');
  el.className = 'toast ' + type;
  el.insertAdjacentHTML('afterbegin', icon(type === 'err' ? 'alert' : type === 'info' ? 'info' : 'check'));
  const text = document.createElement('span');
  text.textContent = message;
  el.append(text);
  let gone = false;
  const close = () => {
    if (gone) return;
    gone = true;
    el.classList.add('out');
    setTimeout(() => el.remove(), 300);
  };
  el.addEventListener('click', close);
  $('toasts').append(el);
  setTimeout(close, ms || 4200);
  return el;
}

const dialogs = [];

const FOCUSABLE = 'a[href], button, input, select, textarea, [tabindex]:not([tabindex="-1"])';

// What Tab can reach inside `root`, in document order.
function focusables(root) {
  return [...root.querySelectorAll(FOCUSABLE)].filter((e) => !e.disabled && e.tabIndex >= 0 &&
    e.checkVisibility({ checkVisibilityCSS: true }));
}

// Only the topmost dialog takes input: everything behind it is inert (no clicks, no focus, no
// keys), so the control that opened it cannot open it again.
function markInert() {
  const top = dialogs.length ? dialogs[dialogs.length - 1] : null;
  for (const child of document.body.children) {
    if (child.id !== 'modals' && child.id !== 'toasts' && child.tagName !== 'SCRIPT') child.inert = !!top;
  }
  for (const d of dialogs) d.back.inert = d !== top;
}

// Where focus goes when a dialog opens: its first field, else its first button in the row of
// buttons (the cancelling one where there is a choice), else anything it holds.
function firstFocus(box) {
  const all = focusables(box);
  return all.find((e) => e.matches('input, select, textarea')) ||
    all.find((e) => e.closest('.dlg-buttons')) || all.find((e) => !e.matches('.dlg-x')) || all[0] || null;
}

function modal(html, cls) {
  const sig = (cls || '') + '\n' + html;
  if (dialogs.some((d) => d.sig === sig)) {
    // The same dialog is open already: this one stays unshown and counts as closed at once.
    const box = document.createElement('div');
    box.innerHTML = html;
    const twin = { el: box, onClose: null, closed: true, close() {} };
    setTimeout(() => twin.onClose && twin.onClose());
    return twin;
  }
  const back = document.createElement('div');
  back.className = 'backdrop';
  const box = document.createElement('div');
  box.className = 'dialog' + (cls ? ' ' + cls : '');
  box.setAttribute('role', 'dialog');
  box.innerHTML = html;
  const x = document.createElement('button');
  x.type = 'button';
  x.className = 'icon-btn dlg-x';
  x.title = t('Schließen');
  x.setAttribute('data-close', '');
  x.innerHTML = icon('x');
  box.prepend(x);
  back.append(box);
  hydrate(box);
  const active = document.activeElement;
  const m = { el: box, back, sig, onClose: null, closed: false, opener: active && active !== document.body ? active : null };
  m.close = () => {
    if (m.closed) return;
    m.closed = true;
    const i = dialogs.indexOf(m);
    if (i >= 0) dialogs.splice(i, 1);
    back.inert = true;
    markInert();
    // Focus goes back where the dialog came from, unless another dialog opened on top meanwhile.
    const top = dialogs[dialogs.length - 1];
    if (m.opener && m.opener.isConnected && (!top || top.el.contains(m.opener))) m.opener.focus({ preventScroll: true });
    back.classList.add('out');
    setTimeout(() => {
      back.remove();
      if (m.onClose) m.onClose();
    }, 220);
  };
  back.addEventListener('mousedown', (e) => {
    if (e.target === back) m.close();
  });
  box.addEventListener('click', (e) => {
    if (e.target.closest('[data-close]')) m.close();
  });
  dialogs.push(m);
  $('modals').append(back);
  markInert();
  const first = firstFocus(box);
  if (first) first.focus({ preventScroll: true });
  return m;
}

document.addEventListener('keydown', (e) => {
  const top = dialogs[dialogs.length - 1];
  if (e.key === 'Escape') {
    if (top) {
      top.close();
      return;
    }
    if (!$('verPop').hidden) {
      $('verPop').hidden = true;
      $('verBtn').focus();
    } else if (!$('console').hidden && !(e.target.closest && e.target.closest('#langPop'))) {
      closeConsole();
    }
    return;
  }
  // Tab goes round inside the topmost dialog.
  if (e.key === 'Tab' && top) {
    const list = focusables(top.el);
    if (!list.length) return;
    const at = list.indexOf(document.activeElement);
    let next = null;
    if (at < 0) next = e.shiftKey ? list[list.length - 1] : list[0];
    else if (e.shiftKey && at === 0) next = list[list.length - 1];
    else if (!e.shiftKey && at === list.length - 1) next = list[0];
    if (next) {
      e.preventDefault();
      next.focus();
    }
  }
});

function dialogHtml(title, text, buttons) {
  return '<h2>' + esc(title) + '</h2>' + (text === null ? '' : '<p class="dlg-text">' + esc(text) + '</p>') +
    '<div class="dlg-buttons">' + buttons + '</div>';
}

function confirmBox(title, text, label) {
  return new Promise((resolve) => {
    let yes = false;
    const m = modal(dialogHtml(title, text,
      '<button type="button" class="btn" data-close>' + esc(t('Abbrechen')) + '</button>' +
      '<button type="button" class="btn primary" data-yes>' + esc(label) + '</button>'));
    m.el.querySelector('[data-yes]').addEventListener('click', () => {
      yes = true;
      m.close();
    });
    m.onClose = () => resolve(yes);
  });
}

function errorDialog(title, message) {
  return modal(dialogHtml(title, message,
    '<button type="button" class="btn primary" data-close>' + esc(t('OK')) + '</button>'), 'err-dialog');
}

function openUrl(url) {
  invoke('open_url', { url }).catch((e) => toast(errText(e), 'err'));
}

function openInst(which, mc) {
  mc = mc || S.sel;
  if (!S.inst[mc]) {
    toast(t('Minecraft {mc} ist noch nicht installiert.', { mc }), 'info');
    return;
  }
  invoke('open_folder', { mc, which }).catch((e) => toast(errText(e), 'err'));
}

// ---------------------------------------------------------------------------------------------
// Frame: window buttons, global keys and clicks, page switching.

function bindGlobal() {
  $('winMin').addEventListener('click', () => window.native.window.minimize());
  $('winMax').addEventListener('click', () => window.native.window.toggleMaximize());
  $('winClose').addEventListener('click', () => window.native.window.close());
  document.addEventListener('contextmenu', (e) => {
    if (S.o && S.o.dev) return;
    if (e.target.closest('input, textarea, .console-body, pre')) return;
    e.preventDefault();
  });
  document.addEventListener('keydown', (e) => {
    if (S.o && S.o.dev) return;
    const k = e.key.toLowerCase();
    if (e.key === 'F5' || (e.ctrlKey && ['r', 'p', 'f', 'g', 'u'].includes(k))) e.preventDefault();
  });
  document.addEventListener('click', (e) => {
    const url = e.target.closest('[data-url]');
    if (url) {
      e.preventDefault();
      openUrl(url.getAttribute('data-url'));
    }
    const root = e.target.closest('[data-open-root]');
    if (root) {
      invoke('open_folder', { mc: null, which: root.getAttribute('data-open-root') })
        .catch((err) => toast(errText(err), 'err'));
    }
    const inst = e.target.closest('[data-open-inst]');
    if (inst) openInst(inst.getAttribute('data-open-inst'));
    const go = e.target.closest('[data-goto]');
    if (go) show(go.getAttribute('data-goto'));
  });
}

const PAGE_LOAD = {
  home: () => {
    if (models.hero) models.hero.wake();
    Fx.wake();
    loadStats();
  },
  mods: () => openMods(false),
  servers: () => renderServers(true),
  capes: () => {
    if (typeof openCapes === 'function') openCapes();
  },
  versions: () => renderVersions(),
  screenshots: () => loadShots(),
  news: () => renderNewsPage(),
  settings: () => renderSettings(),
};

function show(page) {
  const section = $('page-' + page);
  if (!section) return;
  S.page = page;
  document.querySelectorAll('[data-page]').forEach((b) => b.classList.toggle('on', b.dataset.page === page));
  document.querySelectorAll('.page').forEach((p) => p.classList.toggle('on', p === section));
  const load = PAGE_LOAD[page];
  if (load) load();
}

// ---------------------------------------------------------------------------------------------
// Catalog and instances.

function releases() {
  return S.cat && Array.isArray(S.cat.releases) ? S.cat.releases : [];
}

// Offline with nothing cached: the launcher knows no version list at all.
function noCatalog() {
  return !!S.cat.offline && !releases().length;
}

function release(mc) {
  return releases().find((r) => r.mc === mc) || null;
}

function versionGroup(mc) {
  const parts = String(mc).split('.');
  return mc.startsWith('1.') ? parts.slice(0, 2).join('.') + '.x' : parts[0] + '.x';
}

// The versions the player can choose: the catalog's, in its order; without a catalog (offline on
// a first start, or a build without a vendor host) the installed ones, newest first, since those
// still start and take content.
function versionNames() {
  const list = releases().map((r) => r.mc);
  if (list.length) return list;
  return Object.keys(S.inst).sort((a, b) => (newer(a, b) ? -1 : newer(b, a) ? 1 : 0));
}

function groupedVersions() {
  const groups = [];
  for (const mc of versionNames()) {
    const name = versionGroup(mc);
    let g = groups.find((x) => x.name === name);
    if (!g) groups.push((g = { name, versions: [] }));
    g.versions.push(mc);
  }
  return groups;
}

function hasUpdate(mc) {
  const i = S.inst[mc];
  const r = release(mc);
  return !!(i && r && newer(r.version, i.kavelnor));
}

function isDirect() {
  return !!(S.o && S.o.settings.start_mode === 'direct' && S.o.direct !== 'locked');
}

async function loadInstances() {
  let list = [];
  try {
    list = await invoke('list_instances');
  } catch (e) {
    list = [];
  }
  S.inst = {};
  for (const i of Array.isArray(list) ? list : []) S.inst[i.mc] = i;
  const n = Object.keys(S.inst).filter(hasUpdate).length;
  const badge = $('badgeVersions');
  badge.textContent = n ? nf(n) : '';
  badge.hidden = !n;
}

function pickDefault() {
  const list = versionNames();
  const saved = S.o ? S.o.settings.selected : '';
  if (saved && list.includes(saved)) return saved;
  const installed = list.find((mc) => S.inst[mc]);
  if (installed) return installed;
  if (list.includes('1.21.11')) return '1.21.11';
  return list[0] || '';
}

function select(mc) {
  if (!mc || mc === S.sel) return;
  S.sel = mc;
  S.m.items = {};
  if (S.o) {
    S.o.settings.selected = mc;
    // A failed save keeps the choice; the next save of the settings stores it.
    sendSettings(null, true);
  }
  renderHome();
  if (S.page === 'versions') renderVersions();
  else if (S.page === 'mods') openMods(false);
}

// ---------------------------------------------------------------------------------------------
// Start page.

function setDot(el, kind) {
  el.className = 'dot' + (kind ? ' ' + kind : '');
}

function renderHome() {
  const mc = S.sel;
  const r = release(mc);
  const i = S.inst[mc];
  const name = $('verName');
  if (mc) {
    // The product name gives way where the row is short, the version number never (styles.css).
    const pre = el('span', 'ver-pre', 'Minecraft ');
    name.replaceChildren(pre, el('span', 'ver-mc', mc));
  } else name.replaceChildren(el('span', 'ver-mc', t('Keine Version')));
  name.title = name.textContent;
  $('pillClient').textContent = (i && i.kavelnor) || (r && r.version) || '–';
  let status;
  let dot;
  if (S.cat.offline) [status, dot] = [t('Offline'), 'warn'];
  else if (!i) [status, dot] = [t('Nicht installiert'), ''];
  else if (hasUpdate(mc)) [status, dot] = [t('Update auf {v}', { v: r.version }), 'warn'];
  else [status, dot] = [t('Aktuell'), 'ok'];
  $('pillStatus').textContent = status;
  setDot($('dotClient'), dot);
  renderInstBox(mc, r, i);
  renderPlay();
  renderHomeNews();
  renderAccount();
  renderBanner();
  renderQuick();
  renderTiles();
}

function instRow(label, value, dotKind, extra) {
  const row = document.createElement('div');
  row.className = 'irow';
  const l = document.createElement('span');
  l.className = 'ilabel';
  l.textContent = label;
  const v = document.createElement('span');
  v.className = 'ivalue';
  if (dotKind !== undefined) {
    const d = document.createElement('i');
    setDot(d, dotKind);
    v.append(d);
  }
  v.append(document.createTextNode(value));
  if (extra) v.append(extra);
  row.append(l, v);
  return row;
}

function renderInstBox(mc, r, i) {
  $('instHead').textContent = t('Installation {mc}', { mc });
  const box = $('instBox');
  box.replaceChildren();
  if (i) {
    const up = hasUpdate(mc);
    box.append(
      instRow('Kavelnor', i.kavelnor + (up ? ' → ' + r.version : ''), up ? 'warn' : 'ok'),
      instRow('Fabric Loader', i.fabric_loader, 'ok'),
      instRow('Fabric API', String(i.fabric_api).split('+')[0], 'ok'),
      instRow('Java', String(i.java || (r && r.java) || '')),
    );
    const open = document.createElement('button');
    open.type = 'button';
    open.className = 'btn small';
    open.textContent = t('Öffnen');
    open.addEventListener('click', () => openInst('game', mc));
    box.append(instRow(t('Spielordner'), '', undefined, open));
  } else {
    box.append(
      instRow('Kavelnor', (r && r.version) || '–'),
      instRow(t('Download'), r && r.size ? fmtSize(r.size) + ' + Fabric API' : '–'),
    );
    const note = document.createElement('p');
    note.className = 'inote';
    note.textContent = isDirect()
      ? t('Noch nicht installiert. Beim ersten Klick auf „Spielen“ lädt der Launcher Kavelnor und Fabric API, prüft beide per Prüfsumme und richtet Minecraft ein.')
      : t('Noch nicht installiert. Beim ersten Klick auf „Spielen“ lädt der Launcher Kavelnor und Fabric API, prüft beide per Prüfsumme und richtet das Profil im Minecraft Launcher ein.');
    box.append(note);
  }
}

function playState() {
  const mc = S.sel;
  if (S.game) return { big: t('LÄUFT'), small: t('Minecraft {mc} · Kavelnor aktiv', { mc: S.game.mc }), ok: false };
  if (S.progress) {
    const p = S.progress;
    const part = p.total ? Math.min(1, p.done / p.total) : 0;
    const small = p.total > 1 ? p.stage + ' · ' + fmtPct(part) : p.stage + ' …';
    return { big: p.repair ? t('PRÜFEN') : t('SPIELEN'), small, ok: false, part };
  }
  if (S.waiting) return { big: t('SPIELEN'), small: t('Warte auf den Minecraft Launcher …'), ok: false };
  if (!mc || (!release(mc) && !S.inst[mc])) return { big: t('SPIELEN'), small: t('Keine Version verfügbar'), ok: false };
  if (!S.inst[mc]) return { big: t('SPIELEN'), small: t('Installiert zuerst Minecraft {mc}', { mc }), ok: true };
  if (isDirect()) return { big: t('SPIELEN'), small: t('Startet Minecraft direkt'), ok: true };
  if (S.o && S.o.official) return { big: t('SPIELEN'), small: t('über den Minecraft Launcher'), ok: true };
  return { big: t('SPIELEN'), small: t('Minecraft Launcher fehlt'), ok: true };
}

function renderPlay() {
  const st = playState();
  const btn = $('playBtn');
  btn.classList.toggle('running', !!S.game);
  $('playBig').textContent = st.big;
  $('playSmall').textContent = st.small;
  $('playFill').style.width = (st.part || 0) * 100 + '%';
  btn.disabled = !st.ok || S.busy;
  $('stopBtn').hidden = !S.game;
  // Without a version there is nothing to check; the version button takes the room.
  $('repairBtn').hidden = !!S.game || !S.sel;
  $('repairBtn').classList.toggle('spin', S.busy && !!(S.progress && S.progress.repair));
  $('verBtn').disabled = S.busy;
  document.querySelectorAll('#quickJoin button').forEach((b) => {
    b.disabled = btn.disabled || S.busy;
  });
  Snow.wake();
}

function toggleVersionPopover() {
  const pop = $('verPop');
  if (!pop.hidden) {
    pop.hidden = true;
    return;
  }
  pop.replaceChildren();
  const groups = groupedVersions();
  if (!groups.length) pop.append(noVersionBox());
  for (const g of groups) {
    const head = document.createElement('div');
    head.className = 'pop-cap';
    head.textContent = 'Minecraft ' + g.name;
    pop.append(head);
    for (const mc of g.versions) {
      const b = document.createElement('button');
      b.type = 'button';
      b.className = 'pop-item' + (mc === S.sel ? ' on' : '');
      b.dataset.mc = mc;
      const name = document.createElement('b');
      name.textContent = mc;
      b.append(name);
      if (S.inst[mc]) {
        const st = document.createElement('span');
        st.className = 'pop-st';
        const d = document.createElement('i');
        const up = hasUpdate(mc);
        setDot(d, up ? 'warn' : 'ok');
        st.append(d, document.createTextNode(up ? t('Update') : t('installiert')));
        b.append(st);
      }
      pop.append(b);
    }
  }
  const r = $('verBtn').getBoundingClientRect();
  pop.style.left = r.left + 'px';
  pop.style.width = Math.max(260, r.width) + 'px';
  pop.hidden = false;
  pop.style.top = Math.max(46, r.top - pop.offsetHeight - 8) + 'px';
  const on = pop.querySelector('.pop-item.on');
  if (on) on.scrollIntoView({ block: 'center' });
}

function renderBanner() {
  const el = $('banner');
  const l = S.cat.launcher;
  el.replaceChildren();
  el.onclick = null;
  el.onkeydown = null;
  el.removeAttribute('tabindex');
  el.removeAttribute('role');
  el.classList.remove('link');
  if (l && S.o && newer(l.version, S.o.launcher_version)) {
    const d = document.createElement('i');
    setDot(d, 'warn');
    const text = document.createElement('span');
    // The version comes from the catalog: escaped before it goes into the translated markup.
    text.innerHTML = t('Neuer Launcher <b>{v}</b> verfügbar', { v: esc(l.version) });
    el.append(d, text);
    el.classList.add('link');
    el.addEventListener('click', bannerClick);
    // A link from the keyboard as well.
    el.tabIndex = 0;
    el.setAttribute('role', 'link');
    el.onkeydown = (e) => {
      if (e.key !== 'Enter' && e.key !== ' ') return;
      e.preventDefault();
      bannerClick();
    };
    el.hidden = false;
  } else if (S.cat.offline) {
    const d = document.createElement('i');
    setDot(d, 'warn');
    const text = document.createElement('span');
    // Only a catalog read from the cache is "the last downloaded data"; on a first start there is none.
    text.textContent = noCatalog() ? t('Offline: Keine Verbindung und noch keine Daten gespeichert.')
      : t('Offline: Der Launcher nutzt die zuletzt geladenen Daten.');
    el.append(d, text);
    el.removeEventListener('click', bannerClick);
    el.hidden = false;
  } else {
    el.removeEventListener('click', bannerClick);
    el.hidden = true;
  }
}

function bannerClick() {
  const l = S.cat.launcher;
  if (l && l.url && S.o && newer(l.version, S.o.launcher_version)) openUrl(l.url);
}

let waitTimer = 0;

async function play(address) {
  const mc = S.sel;
  if (!mc || S.game || S.busy) return;
  if (!isDirect() && !(S.o && S.o.official)) {
    missingLauncherDialog();
    return;
  }
  S.busy = true;
  S.progress = { mc, stage: t('Vorbereiten'), done: 0, total: 1, repair: false };
  renderPlay();
  if (models.hero) {
    models.hero.lookAt(null);
    models.hero.wave();
  }
  const join = address || null;
  try {
    const how = await invoke('launch', { mc, join });
    await loadInstances();
    renderHome();
    if (how === 'official' && !S.game) {
      S.waiting = { mc, join };
      clearTimeout(waitTimer);
      waitTimer = setTimeout(() => {
        S.waiting = null;
        showHandoff();
        renderPlay();
      }, 180000);
    } else if (how === 'direct') {
      const srv = join ? serverName(join) : null;
      toast(srv ? t('Minecraft {mc} startet und verbindet mit {server} …', { mc, server: srv })
        : t('Minecraft {mc} startet …', { mc }), 'info');
    }
    showHandoff();
  } catch (e) {
    errorDialog(t('Start fehlgeschlagen'), errText(e));
  } finally {
    S.busy = false;
    S.progress = null;
    renderPlay();
  }
}

function serverName(address) {
  const s = S.servers.find((x) => x.address === address);
  return s ? s.name : address;
}

function showHandoff() {
  const el = $('handoff');
  if (!S.waiting) {
    el.hidden = true;
    return;
  }
  const w = S.waiting;
  const i = S.inst[w.mc];
  const detail = w.join
    ? t('<b>{server}</b> steht im Spiel ganz oben unter Mehrspieler.', { server: esc(serverName(w.join)) })
    : esc(t('Fabric, Fabric API und Kavelnor {v} sind installiert.', { v: i ? i.kavelnor : '' }));
  el.innerHTML =
    '<div class="ho-first"><i class="dot ok"></i>' + esc(t('Alles bereit')) + '</div>' +
    '<div class="ho-msg">' + esc(t('Der Minecraft Launcher ist offen. Klick dort auf „Spielen“.')) + '</div>' +
    '<div class="ho-detail">' + esc(t('Profil „Kavelnor {mc}“ ist schon ausgewählt.', { mc: w.mc })) + ' ' + detail + '</div>' +
    '<div class="ho-buttons"><button type="button" class="btn small" data-ho="open"><span data-icon="external"></span>' +
    esc(t('Nochmal öffnen')) + '</button><button type="button" class="btn small" data-ho="hide">' + esc(t('Ausblenden')) + '</button></div>';
  hydrate(el);
  el.hidden = false;
}

function endWaiting() {
  clearTimeout(waitTimer);
  S.waiting = null;
  showHandoff();
}

function missingLauncherDialog() {
  const m = modal(dialogHtml(t('Minecraft Launcher fehlt'),
    t('Der Kavelnor startet über den offiziellen Minecraft Launcher von Microsoft. Dort meldest du dich mit deinem Microsoft-Konto an. Installier ihn einmal und öffne ihn, dann klappt „Spielen“.'),
    '<button type="button" class="btn" data-close>' + esc(t('Später')) + '</button>' +
    '<button type="button" class="btn primary" data-get><span data-icon="external"></span>' +
    esc(t(GAME_HOST + ' öffnen')) + '</button>'));
  hydrate(m.el);
  m.el.querySelector('[data-get]').addEventListener('click', () => {
    openUrl('https://' + GAME_HOST + '/download');
    m.close();
  });
}

async function install(mc, verify) {
  if (S.busy || !mc) return;
  S.busy = true;
  S.progress = { mc, stage: t('Vorbereiten'), done: 0, total: 1, repair: !!verify };
  renderPlay();
  if (S.page === 'versions') renderVersions();
  try {
    const rec = await invoke('install', { mc, verify: !!verify });
    toast(verify ? t('Minecraft {mc} geprüft: alles in Ordnung', { mc })
      : t('Kavelnor {v} für Minecraft {mc} installiert', { v: rec && rec.kavelnor, mc }));
  } catch (e) {
    errorDialog(verify ? t('Prüfen fehlgeschlagen') : t('Installation fehlgeschlagen'), errText(e));
  } finally {
    S.busy = false;
    S.progress = null;
    await loadInstances();
    renderHome();
    if (S.page === 'versions') renderVersions();
    else if (S.page === 'mods') openMods(true);
  }
}

function serverIcon(favicon) {
  return typeof favicon === 'string' && /^data:image\/png;base64,[A-Za-z0-9+/=]+$/.test(favicon) ? favicon : null;
}

function renderQuick() {
  const row = $('quickJoin');
  row.replaceChildren();
  for (const s of S.servers.slice(0, 3)) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'qj';
    b.title = t('Mit {name} verbinden', { name: s.name });
    const st = S.status[s.address] || {};
    const pic = serverIcon(st.st && st.st.favicon);
    const img = document.createElement(pic ? 'img' : 'span');
    img.className = 'qj-icon';
    if (pic) img.src = pic;
    const name = document.createElement('span');
    name.className = 'qj-name';
    name.textContent = s.name;
    const meta = document.createElement('span');
    meta.className = 'qj-meta';
    if (st.st) {
      const d = document.createElement('i');
      setDot(d, 'ok');
      meta.append(d, document.createTextNode(fmtCount(st.st.players)));
    } else if (st.err) {
      meta.textContent = t('offline');
    } else {
      meta.textContent = '…';
    }
    b.append(img, name, meta);
    b.addEventListener('click', () => play(s.address));
    row.append(b);
  }
  renderPlay();
}

async function loadStats() {
  try {
    S.stats = await invoke('stats_get');
  } catch (e) {
    S.stats = null;
  }
  renderTiles();
}

function tile(caption, value, sub) {
  const el = document.createElement('div');
  el.className = 'tile';
  const c = document.createElement('div');
  c.className = 'tile-cap';
  c.textContent = caption;
  const v = document.createElement('div');
  v.className = 'tile-val';
  if (value instanceof Node) v.append(value);
  else v.textContent = value;
  const s = document.createElement('div');
  s.className = 'tile-sub';
  s.textContent = sub;
  // One line, cut with an ellipsis where the tile is narrow; the whole line shows on hover.
  s.title = sub;
  el.append(c, v, s);
  return el;
}

function renderTiles() {
  const box = $('tiles');
  box.replaceChildren();
  const st = S.stats;
  box.hidden = !st;
  if (!st) return;
  const week = Array.isArray(st.week) ? st.week : [];
  const sum = week.reduce((a, b) => a + b, 0);
  const weekTile = tile(t('Diese Woche'), fmtDur(sum), t('Ø {d} am Tag', { d: fmtDur(sum / 7) }));
  const bars = document.createElement('div');
  bars.className = 'bars';
  const max = Math.max(1, ...week);
  week.forEach((v, i) => {
    const bar = document.createElement('i');
    bar.style.height = Math.max(3, (v / max) * 44) + 'px';
    if (i === week.length - 1) bar.className = 'today';
    const day = new Date(Date.now() - (week.length - 1 - i) * 86400000);
    bar.title = day.toLocaleDateString(I18N.locale, { weekday: 'short' }) + ': ' + fmtDur(v);
    bars.append(bar);
  });
  weekTile.append(bars);
  const count = document.createElement('span');
  count.append(document.createTextNode(nf(Object.keys(S.inst).length)));
  // Without a version list (offline on a first start, or before it arrives) the number on offer is not known.
  if (releases().length) {
    const of = document.createElement('small');
    of.textContent = ' / ' + nf(releases().length);
    count.append(of);
  }
  box.append(
    tile(t('Gespielt'), fmtDur(st.total_seconds || 0), t('mit dem Kavelnor Launcher')),
    weekTile,
    tile(t('Starts'), nf(st.launches || 0),
      st.last_mc ? t('zuletzt {mc} · {ago}', { mc: st.last_mc, ago: fmtAgo(st.last) }) : t('noch nicht gespielt')),
    tile(t('Versionen'), count, t('installiert')),
  );
}

// ---------------------------------------------------------------------------------------------
// News (cards on the start page and the news page).

const NEWS_IMAGE = new RegExp('^https://' + VENDOR_HOST.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') +
  '/assets/[A-Za-z0-9/_-]+(\\.[A-Za-z0-9_-]+)*\\.(jpg|jpeg|png|webp)$');

function newsText(n) {
  const tr = n.i18n || {};
  const own = tr[I18N.lang] || {};
  const en = I18N.lang === 'de' ? {} : tr.en || {};
  return { title: own.title || en.title || n.title || '', text: own.text || en.text || n.text || '' };
}

function newsCard(n, long) {
  const card = document.createElement('button');
  card.type = 'button';
  card.className = 'news-card' + (long ? ' long' : '');
  const pic = document.createElement('div');
  pic.className = 'news-pic';
  if (typeof n.image === 'string' && NEWS_IMAGE.test(n.image)) pic.style.backgroundImage = 'url("' + n.image + '")';
  const body = document.createElement('div');
  body.className = 'news-body';
  const date = document.createElement('div');
  date.className = 'news-date';
  date.textContent = fmtDate(n.date);
  const title = document.createElement('div');
  title.className = 'news-title';
  const tx = newsText(n);
  title.textContent = tx.title;
  body.append(date, title);
  if (long && tx.text) {
    const p = document.createElement('p');
    p.textContent = tx.text;
    body.append(p);
  }
  card.append(pic, body);
  if (n.url) card.addEventListener('click', () => openUrl(n.url));
  return card;
}

function emptyBox(iconName, title, text) {
  const el = document.createElement('div');
  el.className = 'empty';
  if (iconName) el.insertAdjacentHTML('afterbegin', icon(iconName));
  if (title) {
    const h = document.createElement('div');
    h.className = 'empty-title';
    h.textContent = title;
    el.append(h);
  }
  if (text) {
    const p = document.createElement('div');
    p.textContent = text;
    el.append(p);
  }
  return el;
}

function newsList() {
  return S.cat && Array.isArray(S.cat.news) ? S.cat.news : [];
}

function renderHomeNews() {
  const box = $('homeNews');
  const list = newsList().slice(0, 3);
  box.replaceChildren(...(list.length ? list.map((n) => newsCard(n, false)) : [emptyBox(null, null, t('Keine Neuigkeiten'))]));
}

function renderNewsPage() {
  const box = $('newsList');
  const list = newsList();
  box.replaceChildren(...(list.length ? list.map((n) => newsCard(n, true)) : [emptyBox(null, null, t('Keine Neuigkeiten'))]));
}

// ---------------------------------------------------------------------------------------------
// Versions page.

// Said where a version would be chosen when there is none: no catalog and nothing installed.
function noVersionBox() {
  return emptyBox('layers', t('Keine Version installiert'),
    t('Ohne Versionsliste lässt sich gerade keine Version installieren. Sobald der Launcher wieder online ist, geht das unter „Versionen“.'));
}

function renderVersions() {
  const box = $('versionList');
  box.replaceChildren();
  const groups = groupedVersions();
  // This page is where the versions would be: it says they will show up here.
  if (!groups.length) {
    box.append(emptyBox('layers', t('Keine Version installiert'),
      t('Ohne Versionsliste lässt sich gerade keine Version installieren. Sobald der Launcher wieder online ist, erscheinen die Versionen hier.')));
  }
  for (const g of groups) {
    const group = document.createElement('div');
    group.className = 'vgroup';
    const head = document.createElement('h3');
    head.className = 'vgroup-head';
    head.textContent = 'Minecraft ' + g.name;
    group.append(head);
    for (const mc of g.versions) group.append(versionRow(mc));
    box.append(group);
  }
}

function smallButton(label, iconName, cls) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'btn small' + (cls ? ' ' + cls : '');
  if (iconName) b.insertAdjacentHTML('afterbegin', icon(iconName));
  if (label) b.append(document.createTextNode(label));
  return b;
}

function iconButton(iconName, title) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'icon-btn';
  b.title = title;
  b.innerHTML = icon(iconName);
  return b;
}

function versionRow(mc) {
  const r = release(mc);
  const i = S.inst[mc];
  const row = document.createElement('div');
  row.className = 'vrow' + (mc === S.sel ? ' sel' : '');
  row.dataset.mc = mc;
  const name = document.createElement('div');
  name.className = 'vname';
  const b = document.createElement('b');
  b.textContent = mc;
  name.append(b);
  const det = document.createElement('div');
  det.className = 'vdetails';
  const item = (text, cls) => {
    const s = document.createElement('span');
    if (cls) s.className = cls;
    s.textContent = text;
    det.append(s);
  };
  if (i) {
    const up = hasUpdate(mc);
    item('Kavelnor ' + i.kavelnor + (up ? ' → ' + r.version : ''), up ? 'warn' : 'dim');
    item('Fabric API ' + String(i.fabric_api).split('+')[0]);
    item('Loader ' + i.fabric_loader);
    item('Java ' + (i.java || (r && r.java)));
    const v = S.stats && S.stats.versions && S.stats.versions[mc];
    if (v && typeof v.seconds === 'number') item(t('{d} gespielt', { d: fmtDur(v.seconds) }));
  } else if (r) {
    item(t('Nicht installiert'));
    item('Kavelnor ' + r.version + ' · ' + fmtSize(r.size));
    item('Java ' + r.java);
  }
  const act = document.createElement('div');
  act.className = 'vactions';
  if (S.progress && S.progress.mc === mc) {
    const stage = document.createElement('span');
    stage.className = 'vstage';
    stage.textContent = S.progress.stage;
    const bar = document.createElement('progress');
    bar.className = 'vbar';
    bar.max = 1;
    bar.value = S.progress.total ? S.progress.done / S.progress.total : 0;
    act.append(stage, bar);
  } else {
    // The selected row says so once, on its button; while an install or a start runs the choice
    // stays put here as on the start page's version button.
    const choose = mc === S.sel ? smallButton(t('Ausgewählt'), 'check', 'done') : smallButton(t('Auswählen'));
    choose.disabled = mc === S.sel || S.busy;
    choose.addEventListener('click', () => select(mc));
    if (i) {
      if (hasUpdate(mc)) {
        const upd = smallButton(t('Aktualisieren'), 'download', 'primary');
        upd.disabled = S.busy;
        upd.addEventListener('click', () => install(mc, false));
        act.append(upd);
      }
      act.append(choose);
      const folder = iconButton('folder', t('Spielordner'));
      folder.addEventListener('click', () => openInst('game', mc));
      const fix = iconButton('refresh', t('Prüfen und reparieren'));
      fix.disabled = S.busy;
      fix.addEventListener('click', () => install(mc, true));
      const del = iconButton('trash', t('Entfernen'));
      del.addEventListener('click', () => removeVersion(mc));
      act.append(folder, fix, del);
    } else {
      const inst = smallButton(t('Installieren'), 'download');
      inst.disabled = S.busy;
      inst.addEventListener('click', () => install(mc, false));
      act.append(inst, choose);
    }
  }
  row.append(name, det, act);
  return row;
}

async function removeVersion(mc) {
  const yes = await confirmBox(t('Minecraft {mc} entfernen?', { mc }),
    t('Der Spielordner mit Welten, Einstellungen, Mods und Screenshots dieser Version wandert in den Papierkorb. Von dort kannst du ihn wiederherstellen.'),
    t('In den Papierkorb'));
  if (!yes) return;
  try {
    await invoke('remove_instance', { mc });
    toast(t('Minecraft {mc} in den Papierkorb verschoben', { mc }));
  } catch (e) {
    toast(errText(e), 'err', 6500);
  }
  await loadInstances();
  if (S.page === 'versions') renderVersions();
  renderHome();
}

function progressEvent(p) {
  if (!S.busy || !S.progress || !p) return;
  S.progress = Object.assign({}, S.progress, { mc: p.mc, stage: p.stage, done: p.done, total: p.total });
  renderPlay();
  if (S.page !== 'versions') return;
  const row = [...document.querySelectorAll('#versionList .vrow')]
    .find((r) => r.querySelector('.vname b').textContent === p.mc);
  if (!row) return;
  const bar = row.querySelector('.vbar');
  const stage = row.querySelector('.vstage');
  if (bar) bar.value = p.total ? p.done / p.total : 0;
  if (stage) stage.textContent = p.stage;
}

// ---------------------------------------------------------------------------------------------
// Settings page.

const ACCENTS = [
  { value: '', name: tk('Weiß'), color: '#ecebe6' },
  { value: '#7bd88f', name: tk('Mint'), color: '#7bd88f' },
  { value: '#6aa8ff', name: tk('Himmel'), color: '#6aa8ff' },
  { value: '#a78bfa', name: tk('Violett'), color: '#a78bfa' },
  { value: '#ff7a8a', name: tk('Koralle'), color: '#ff7a8a' },
  { value: '#f2b84b', name: tk('Gold'), color: '#f2b84b' },
  { value: '#4fd1c5', name: tk('Türkis'), color: '#4fd1c5' },
];

// Every change bumps the generation; a save's reply replaces the settings only when no change
// came after the values it carried, so a slow reply never undoes what the user did meanwhile.
const save = { timer: 0, gen: 0, after: null };

function saveSettings(after) {
  save.gen++;
  // A follow-up waits for the save that carries its change, even when more changes come first.
  if (after) save.after = after;
  clearTimeout(save.timer);
  save.timer = setTimeout(() => {
    save.timer = 0;
    const next = save.after;
    save.after = null;
    sendSettings(next);
  }, 250);
}

async function sendSettings(after, quiet) {
  if (!S.o) return;
  const gen = ++save.gen;
  const value = JSON.parse(JSON.stringify(S.o.settings));
  try {
    const stored = await invoke('save_settings', { value });
    if (gen !== save.gen) {
      // Newer changes are on their way; what this save stored still gets its follow-up.
      if (after) after();
      return;
    }
    S.o.settings = stored;
    renderPlay();
    renderAccount();
    if (after) after();
  } catch (e) {
    if (!quiet) toast(errText(e), 'err');
  }
}

function applyLook() {
  const s = S.o ? S.o.settings : null;
  const accent = s ? s.accent : '';
  const root = document.documentElement.style;
  const m = /^#([0-9a-fA-F]{2})([0-9a-fA-F]{2})([0-9a-fA-F]{2})$/.exec(accent || '');
  if (m) {
    const [r, g, b] = [m[1], m[2], m[3]].map((x) => parseInt(x, 16));
    const lum = (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
    root.setProperty('--ac', accent);
    root.setProperty('--ac-fg', lum > 0.55 ? '#0a0a0b' : '#ffffff');
    root.setProperty('--ac-soft', 'rgba(' + r + ',' + g + ',' + b + ',0.12)');
    root.setProperty('--ac-line', 'rgba(' + r + ',' + g + ',' + b + ',0.45)');
  } else {
    for (const p of ['--ac', '--ac-fg', '--ac-soft', '--ac-line']) root.removeProperty(p);
  }
  Fx.accent(accent);
  const reduced = window.matchMedia && window.matchMedia('(prefers-reduced-motion: reduce)').matches;
  const on = (s ? s.effects !== false : true) && !reduced;
  document.body.classList.toggle('calm', !on);
  Fx.enable(on);
  applyXmas();
}

function ramMax() {
  return Math.max(2048, Math.floor((S.o.system_ram - 1024) / 512) * 512);
}

function renderSettings() {
  if (!S.o) return;
  const s = S.o.settings;
  const o = S.o;
  document.querySelectorAll('input[name="startMode"]').forEach((r) => {
    r.checked = r.value === s.start_mode;
  });
  const ram = $('setRam');
  ram.max = ramMax();
  ram.value = s.ram_mb;
  $('ramOut').textContent = t('{used} von {total}', { used: fmtGb(s.ram_mb), total: fmtGb(o.system_ram) });
  $('setWidth').value = s.width;
  $('setHeight').value = s.height;
  $('setFull').checked = !!s.fullscreen;
  $('setAuto').checked = !!s.auto_update;
  document.querySelectorAll('#setAfter [data-after]').forEach((b) => b.classList.toggle('on', b.dataset.after === s.after_launch));
  $('setJava').value = s.java_path;
  $('setJvm').value = s.jvm_args;
  $('setName').value = s.player_name;
  $('setName').placeholder = S.me && S.me.name && S.me.detected
    ? t('Erkannt: {name}', { name: S.me.name }) : t('z. B. dein Minecraft-Name');
  $('setFx').checked = s.effects !== false;
  const seasonal = xmasActive();
  const sw = $('setAccent');
  sw.replaceChildren(...ACCENTS.map((a, i) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'swatch' + (a.value === s.accent ? ' on' : '');
    b.dataset.accent = a.value;
    const name = seasonal && i === 0 ? tk('Kerzenlicht') : a.name;
    b.title = t(name);
    const dot = document.createElement('i');
    dot.style.background = seasonal && i === 0 ? '#f3c67c' : a.color;
    b.append(dot);
    return b;
  }));
  $('officialState').textContent = o.official === 'store' ? t('Installiert (Microsoft Store / Xbox-App)')
    : o.official === 'exe' ? t('Installiert') : t('Nicht gefunden');
  $('aboutVersion').textContent = 'Kavelnor Launcher ' + o.launcher_version;
  $('aboutRoot').textContent = o.root;
  renderXmasSettings();
}

function changeSetting(key, value, after) {
  if (!S.o) return;
  S.o.settings[key] = value;
  saveSettings(after);
}

function bindSettings() {
  document.querySelectorAll('input[name="startMode"]').forEach((r) => r.addEventListener('change', () => {
    changeSetting('start_mode', r.value);
    renderHome();
  }));
  $('setRam').addEventListener('input', () => {
    if (!S.o) return;
    const v = Number($('setRam').value);
    $('ramOut').textContent = t('{used} von {total}', { used: fmtGb(v), total: fmtGb(S.o.system_ram) });
    changeSetting('ram_mb', v);
  });
  $('setWidth').addEventListener('change', () => changeSetting('width', Number($('setWidth').value) || 1280));
  $('setHeight').addEventListener('change', () => changeSetting('height', Number($('setHeight').value) || 720));
  $('setFull').addEventListener('change', () => changeSetting('fullscreen', $('setFull').checked));
  $('setAuto').addEventListener('change', () => changeSetting('auto_update', $('setAuto').checked));
  $('setAfter').addEventListener('click', (e) => {
    const b = e.target.closest('[data-after]');
    if (!b) return;
    changeSetting('after_launch', b.dataset.after);
    renderSettings();
  });
  $('setJava').addEventListener('change', () => changeSetting('java_path', $('setJava').value.trim()));
  $('setJvm').addEventListener('change', () => changeSetting('jvm_args', $('setJvm').value.trim()));
  $('setName').addEventListener('change', () => {
    const name = $('setName').value.trim();
    if (name && !/^[A-Za-z0-9_]{1,16}$/.test(name)) {
      toast(t('Minecraft-Namen haben 1 bis 16 Zeichen: Buchstaben, Zahlen, Unterstrich.'), 'err');
      return;
    }
    changeSetting('player_name', name, () => loadProfile());
  });
  $('setFx').addEventListener('change', () => {
    changeSetting('effects', $('setFx').checked);
    applyLook();
  });
  $('setAccent').addEventListener('click', (e) => {
    const b = e.target.closest('[data-accent]');
    if (!b) return;
    changeSetting('accent', b.dataset.accent);
    applyLook();
    renderSettings();
  });
  $('openOfficial').addEventListener('click', () => {
    if (S.o && S.o.official) invoke('open_minecraft_launcher').catch((e) => toast(errText(e), 'err'));
    else missingLauncherDialog();
  });
}

// ---------------------------------------------------------------------------------------------
// Mods & Packs.

const KINDS = ['mod', 'resourcepack', 'shader'];
const KIND = {
  mod: {
    ph: tk('Suchen, z. B. Sodium'), none: tk('Keine Mods für „{q}“ auf Minecraft {mc}.'), count: tk('{n} Mods für Minecraft {mc}'),
    yours: tk('Deine Mods'), empty: tk('Noch keine Mods'), icon: 'puzzle', folder: 'mods',
    hint: tk('Such dir unter „Entdecken“ Mods für Minecraft {mc} aus oder zieh eine .jar ins Fenster.'),
    done: tk('{title} installiert'), doneExtra: tk('{title} installiert (dazu: {extra})'),
  },
  resourcepack: {
    ph: tk('Suchen, z. B. Faithful'), none: tk('Keine Resourcepacks für „{q}“ auf Minecraft {mc}.'),
    count: tk('{n} Resourcepacks für Minecraft {mc}'), yours: tk('Deine Resourcepacks'), empty: tk('Noch keine Resourcepacks'),
    icon: 'image', folder: 'resourcepacks',
    hint: tk('Resourcepacks findest du unter „Entdecken“. Aktivierte Packs sind beim nächsten Start an.'),
    done: tk('{title} installiert. Pack ist aktiviert.'), doneExtra: tk('{title} installiert (dazu: {extra}). Pack ist aktiviert.'),
  },
  shader: {
    ph: tk('Suchen, z. B. Complementary'), none: tk('Keine Shader für „{q}“ auf Minecraft {mc}.'), count: tk('{n} Shader für Minecraft {mc}'),
    yours: tk('Deine Shader'), empty: tk('Noch keine Shader'), icon: 'sun', folder: 'shaderpacks',
    hint: tk('Shader gibt\'s unter „Entdecken“. Iris und Sodium installiert der Launcher automatisch dazu.'),
    done: tk('{title} installiert. Shader ist aktiviert.'), doneExtra: tk('{title} installiert (dazu: {extra}). Shader ist aktiviert.'),
  },
};

let modsMore = null;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = text;
  return e;
}

function skeletons(n, cls) {
  const box = el('div', cls);
  for (let i = 0; i < n; i++) box.append(el('div', 'skeleton'));
  return box;
}

function openMods(reload) {
  const m = S.m;
  const mc = S.sel;
  $('modsMc').textContent = 'Minecraft ' + mc;
  $('modsMc').parentElement.hidden = !mc;
  document.querySelectorAll('#modsTab [data-tab]').forEach((b) => b.classList.toggle('on', b.dataset.tab === m.tab));
  document.querySelectorAll('#modsKind [data-kind]').forEach((b) => b.classList.toggle('on', b.dataset.kind === m.kind));
  $('modsSearchTools').hidden = m.tab !== 'discover';
  $('modsInstTools').hidden = m.tab !== 'installed';
  $('modsQuery').placeholder = t(KIND[m.kind].ph);
  $('modsQuery').setAttribute('aria-label', $('modsQuery').placeholder);
  if (!S.inst[mc]) {
    $('modsBody').replaceChildren(notInstalledBox(mc));
    refreshInstalledCount();
    return;
  }
  if (m.tab === 'discover') {
    if (reload || !m.hits.length || m.mc !== mc || m.hitsKind !== m.kind) searchMods(true);
    else drawHits();
  } else {
    loadInstalled();
  }
  refreshInstalledCount();
}

// The selected version is not installed: install it when the catalog offers it, else choose one
// of the installed versions; with neither, say that there is none.
function notInstalledBox(mc) {
  const others = versionNames().filter((v) => S.inst[v]);
  if (!mc || (!release(mc) && !others.length)) return noVersionBox();
  const box = emptyBox('puzzle', t('Minecraft {mc} ist noch nicht installiert', { mc }),
    t('Nach der Installation kannst du hier Mods, Resourcepacks und Shader von Modrinth hinzufügen.'));
  if (release(mc)) {
    const b = smallButton(t('Jetzt installieren'), null, 'primary');
    b.disabled = S.busy;
    b.addEventListener('click', () => install(mc, false));
    box.append(b);
  } else {
    const row = el('div', 'empty-choice');
    for (const v of others) {
      const b = smallButton('Minecraft ' + v);
      b.addEventListener('click', () => select(v));
      row.append(b);
    }
    box.append(row);
  }
  return box;
}

async function searchMods(fresh) {
  const m = S.m;
  const seq = ++m.seq;
  const mc = S.sel;
  const kind = m.kind;
  if (fresh) {
    Object.assign(m, { offset: 0, hits: [], total: 0, mc, hitsKind: kind });
    $('modsBody').replaceChildren(skeletons(9, 'mod-grid'));
  }
  m.loading = true;
  try {
    const r = await invoke('content_search', { mc, kind, query: m.query, sort: m.sort, offset: m.offset });
    if (seq !== m.seq) return;
    const hits = r && Array.isArray(r.hits) ? r.hits : [];
    m.hits = m.hits.concat(hits);
    m.total = (r && r.total) || 0;
    m.offset += hits.length;
  } catch (e) {
    if (seq !== m.seq) return;
    m.loading = false;
    if (m.tab !== 'discover') return;
    const box = emptyBox('alert', t('Modrinth ist gerade nicht erreichbar'), errText(e));
    const again = smallButton(t('Nochmal'));
    again.addEventListener('click', () => searchMods(true));
    box.append(again);
    $('modsBody').replaceChildren(box);
    return;
  }
  m.loading = false;
  if (S.page === 'mods' && m.tab === 'discover') drawHits();
}

function modCard(h) {
  const m = S.m;
  const card = el('div', 'mod-card');
  const pic = modrinthIcon(h.icon);
  let iconEl;
  if (pic) {
    iconEl = el('img', 'mod-icon');
    iconEl.src = pic;
    iconEl.alt = h.title;
    iconEl.loading = 'lazy';
  } else {
    iconEl = el('span', 'mod-icon');
    iconEl.innerHTML = icon('puzzle');
  }
  const body = el('div', 'mod-body');
  const head = el('div', 'mod-head');
  head.append(el('b', 'mod-title', h.title), el('span', 'mod-author', t('von {author}', { author: h.author })));
  const meta = el('div', 'mod-meta');
  const dl = el('span', null);
  dl.title = t('Downloads');
  dl.innerHTML = icon('download');
  dl.append(document.createTextNode(fmtCount(h.downloads || 0)));
  const fol = el('span', null);
  fol.title = t('Follower');
  fol.innerHTML = icon('heart');
  fol.append(document.createTextNode(fmtCount(h.follows || 0)));
  meta.append(dl, fol);
  // The meta line and the action share the card's last row: the action moves under the line where
  // both do not fit, and never takes room from the title's column.
  const row = el('div', 'mod-row');
  row.append(meta);
  body.append(head, el('p', 'mod-desc', h.description), row);
  const side = el('div', 'mod-side');
  const view = iconButton('external', t('Auf Modrinth ansehen'));
  view.setAttribute('data-url', 'https://modrinth.com/' + m.hitsKind + '/' + encodeURIComponent(h.slug || h.id));
  side.append(view);
  if (h.id === FABRIC_API_PROJECT) {
    row.append(el('span', 'tag', t('Automatisch dabei')));
  } else if (h.installed) {
    const b = smallButton(t('Installiert'), 'check', 'done');
    b.disabled = true;
    row.append(b);
  } else if (m.installing.has(h.id)) {
    const b = smallButton(t('Lädt …'));
    b.prepend(el('span', 'spinner'));
    b.disabled = true;
    row.append(b);
  } else {
    const b = smallButton(t('Installieren'), null, 'primary');
    b.addEventListener('click', () => installHit(h));
    row.append(b);
  }
  card.append(iconEl, body, side);
  return card;
}

function drawHits() {
  const m = S.m;
  const body = $('modsBody');
  if (modsMore) modsMore.disconnect();
  modsMore = null;
  const k = KIND[m.hitsKind || m.kind];
  if (!m.hits.length) {
    body.replaceChildren(emptyBox('search', t('Nichts gefunden'), t(k.none, { q: m.query, mc: m.mc })));
    return;
  }
  const grid = el('div', 'mod-grid');
  grid.append(...m.hits.map(modCard));
  const parts = [grid];
  if (m.offset < m.total) {
    const more = el('div', 'mod-more');
    more.append(el('span', 'spinner'), document.createTextNode(' ' + t('Mehr laden')));
    parts.push(more);
    modsMore = new IntersectionObserver((entries) => {
      if (entries.some((e) => e.isIntersecting) && !m.loading) searchMods(false);
    }, { root: $('page-mods'), rootMargin: '300px' });
    modsMore.observe(more);
  } else {
    parts.push(el('div', 'mod-foot', tp(k.count, m.total, { mc: m.mc })));
  }
  body.replaceChildren(...parts);
}

async function installHit(h) {
  const m = S.m;
  if (m.installing.has(h.id)) return;
  const mc = S.sel;
  const kind = m.hitsKind || m.kind;
  m.installing.add(h.id);
  if (S.page === 'mods' && m.tab === 'discover') drawHits();
  try {
    const r = await invoke('content_install', { mc, kind, project: h.id });
    h.installed = true;
    const extra = (r && Array.isArray(r.installed) ? r.installed : []).filter((x) => x !== h.title);
    const k = KIND[kind];
    toast(extra.length ? t(k.doneExtra, { title: h.title, extra: extra.join(', ') }) : t(k.done, { title: h.title }), 'ok', 5500);
    m.items = {};
    refreshInstalledCount();
  } catch (e) {
    toast(h.title + ': ' + errText(e), 'err', 7000);
  } finally {
    m.installing.delete(h.id);
    if (S.page === 'mods' && m.tab === 'discover') drawHits();
  }
}

async function loadInstalled() {
  const m = S.m;
  const mc = S.sel;
  const kind = m.kind;
  let list = m.items[kind];
  if (!list) {
    $('modsBody').replaceChildren(skeletons(4, 'inst-list'));
    try {
      list = await invoke('content_list', { mc, kind });
    } catch (e) {
      if (S.sel === mc && m.kind === kind && m.tab === 'installed') {
        $('modsBody').replaceChildren(emptyBox('alert', t('Liste nicht lesbar'), errText(e)));
      }
      return;
    }
    if (S.sel !== mc || m.kind !== kind || m.tab !== 'installed') return;
    m.items[kind] = Array.isArray(list) ? list : [];
    list = m.items[kind];
  }
  drawInstalled(list, kind);
}

function contentRow(e, kind) {
  const on = kind === 'mod' ? e.enabled : e.active;
  const row = el('div', 'c-row' + (on ? '' : ' off'));
  let pic;
  if (e.managed && /^kavelnor-/i.test(e.file)) {
    pic = el('span', 'c-icon light');
    const img = el('img');
    img.src = 'img/icon.png';
    img.alt = e.title || e.file;
    pic.append(img);
  } else if (modrinthIcon(e.icon)) {
    pic = el('img', 'c-icon');
    pic.src = modrinthIcon(e.icon);
    pic.alt = e.title || e.file;
  } else {
    pic = el('span', 'c-icon');
    pic.innerHTML = icon(KIND[kind].icon);
  }
  const text = el('div', 'c-text');
  const sub = [];
  if (e.version) sub.push(t('Version {v}', { v: e.version }));
  sub.push(e.file, fmtSize(e.size || 0));
  text.append(el('b', null, e.title || e.file), el('span', 'c-sub', sub.join(' · ')));
  const act = el('div', 'c-actions');
  if (e.managed) {
    act.append(el('span', 'tag', t('Automatisch')));
  } else {
    if (e.dependency) act.append(el('span', 'tag', t('Abhängigkeit')));
    if (e.update) {
      const up = el('button', 'tag update');
      up.type = 'button';
      up.title = t('Auf {v} aktualisieren', { v: e.update });
      up.innerHTML = icon('download');
      up.append(document.createTextNode(e.update));
      up.addEventListener('click', () => updateFiles([e.file]));
      act.append(up);
    }
    if (kind !== 'mod' && e.active) act.append(el('span', 'tag accent', t('Aktiv')));
    const sw = el('input', 'switch');
    sw.type = 'checkbox';
    sw.checked = !!on;
    sw.title = kind === 'mod' ? t('An/Aus') : t('Aktivieren');
    sw.addEventListener('change', async () => {
      try {
        // The key names the file exactly, also one whose name shows like another's.
        await invoke('content_toggle', { mc: S.sel, kind, file: e.key || e.file, enabled: sw.checked });
      } catch (err) {
        toast(errText(err), 'err');
      }
      delete S.m.items[kind];
      loadInstalled();
    });
    const del = iconButton('trash', t('In den Papierkorb'));
    del.addEventListener('click', async () => {
      try {
        await invoke('content_remove', { mc: S.sel, kind, file: e.key || e.file });
        toast(t('In den Papierkorb verschoben'));
      } catch (err) {
        toast(errText(err), 'err');
      }
      delete S.m.items[kind];
      loadInstalled();
      refreshInstalledCount();
    });
    act.append(sw, del);
  }
  row.append(pic, text, act);
  return row;
}

function drawInstalled(list, kind) {
  const k = KIND[kind];
  const updates = list.filter((e) => e.update);
  const all = $('modsUpdateAll');
  all.hidden = !updates.length;
  all.textContent = updates.length > 1 ? tp('Alle aktualisieren ({n})', updates.length) : t('Aktualisieren');
  const managed = list.filter((e) => e.managed);
  const own = list.filter((e) => !e.managed);
  const parts = [];
  if (managed.length) {
    parts.push(el('h3', 'c-head', t('Verwaltet vom Launcher')));
    const box = el('div', 'c-list');
    box.append(...managed.map((e) => contentRow(e, kind)));
    parts.push(box);
    const h = el('h3', 'c-head', t(k.yours));
    h.append(el('span', 'c-count', ' ' + nf(own.length)));
    parts.push(h);
  }
  if (own.length) {
    const box = el('div', 'c-list');
    box.append(...own.map((e) => contentRow(e, kind)));
    parts.push(box);
  } else {
    const box = emptyBox('download', t(k.empty), t(k.hint, { mc: S.sel }));
    const b = smallButton(t('Entdecken'));
    b.addEventListener('click', () => {
      S.m.tab = 'discover';
      openMods(false);
    });
    box.append(b);
    parts.push(box);
  }
  $('modsBody').replaceChildren(...parts);
}

async function updateFiles(files) {
  const all = $('modsUpdateAll');
  const kind = S.m.kind;
  const mc = S.sel;
  all.disabled = true;
  let ok = 0;
  for (const file of files) {
    try {
      await invoke('content_update', { mc, kind, file });
      ok++;
    } catch (e) {
      toast(file + ': ' + errText(e), 'err', 6500);
    }
  }
  all.disabled = false;
  if (ok) toast(ok === 1 ? t('Aktualisiert') : tp('{n} Dateien aktualisiert', ok));
  S.m.items = {};
  if (S.page === 'mods' && S.m.tab === 'installed') loadInstalled();
  refreshInstalledCount();
}

async function refreshInstalledCount() {
  const mc = S.sel;
  let own = 0;
  let updates = 0;
  if (mc && S.inst[mc]) {
    const lists = await Promise.all(KINDS.map((kind) => S.m.items[kind]
      || invoke('content_list', { mc, kind }).catch(() => [])));
    if (S.sel !== mc) return;
    for (const list of lists) {
      for (const e of Array.isArray(list) ? list : []) {
        if (!e.managed) own++;
        if (e.update) updates++;
      }
    }
  }
  $('modsOwn').textContent = own ? ' ' + nf(own) : '';
  const badge = $('badgeMods');
  badge.textContent = updates ? nf(updates) : '';
  badge.hidden = !updates;
  const pill = $('pillContent');
  pill.textContent = own ? tp('{n} Mods & Packs', own) : '';
  pill.hidden = !own;
}

function bindMods() {
  const m = S.m;
  $('modsTab').addEventListener('click', (e) => {
    const b = e.target.closest('[data-tab]');
    if (!b) return;
    m.tab = b.dataset.tab;
    openMods(false);
  });
  $('modsKind').addEventListener('click', (e) => {
    const b = e.target.closest('[data-kind]');
    if (!b || b.dataset.kind === m.kind) return;
    m.kind = b.dataset.kind;
    m.query = '';
    $('modsQuery').value = '';
    openMods(true);
  });
  $('modsQuery').addEventListener('input', debounce(() => {
    m.query = $('modsQuery').value.trim();
    searchMods(true);
  }, 320));
  $('modsSort').addEventListener('change', () => {
    m.sort = $('modsSort').value;
    searchMods(true);
  });
  $('modsUpdateAll').addEventListener('click', () => {
    const list = m.items[m.kind] || [];
    updateFiles(list.filter((e) => e.update).map((e) => e.file));
  });
  $('modsFolder').addEventListener('click', () => openInst(KIND[m.kind].folder));
}

// ---------------------------------------------------------------------------------------------
// Servers.

async function loadServers() {
  try {
    const list = await invoke('servers_list');
    S.servers = Array.isArray(list) ? list : [];
  } catch (e) {
    S.servers = [];
  }
}

function pingServer(address, force) {
  const cur = S.status[address];
  if (!force && cur && (cur.loading || Date.now() - cur.at < 60000)) return cur.req;
  const req = invoke('server_ping', { address }).then(
    (st) => {
      S.status[address] = { st, at: Date.now(), req };
    },
    (e) => {
      S.status[address] = { err: errText(e), at: Date.now(), req };
    },
  ).then(() => {
    renderQuick();
    if (S.page === 'servers') renderServers(false);
  });
  S.status[address] = Object.assign({}, cur || { at: 0 }, { loading: true, req });
  return req;
}

function latencyBars(ms) {
  const lit = ms < 80 ? 5 : ms < 150 ? 4 : ms < 250 ? 3 : ms < 400 ? 2 : 1;
  const colour = lit >= 4 ? 'ok' : lit >= 2 ? 'warn' : 'err';
  const box = el('span', 'lat');
  [4, 6, 8, 10, 12].forEach((h, i) => {
    const bar = el('i', i < lit ? colour : null);
    bar.style.height = h + 'px';
    box.append(bar);
  });
  return box;
}

function motd(segments) {
  const box = el('div', 'motd');
  for (const seg of Array.isArray(segments) ? segments : []) {
    const span = el('span', null, seg.text);
    if (typeof seg.color === 'string' && /^#[0-9a-fA-F]{6}$/.test(seg.color)) span.style.color = seg.color;
    if (seg.bold) span.style.fontWeight = '700';
    if (seg.italic) span.style.fontStyle = 'italic';
    box.append(span);
  }
  return box;
}

function serverCard(s, most) {
  const st = S.status[s.address] || {};
  const r = st.st;
  const card = el('div', 'srv-card');
  const pic = serverIcon(r && r.favicon);
  let iconEl;
  if (pic) {
    iconEl = el('img', 'srv-icon');
    iconEl.src = pic;
  } else {
    iconEl = el('span', 'srv-icon');
    iconEl.innerHTML = icon('server');
  }
  if (st.err) iconEl.classList.add('dim');
  const mid = el('div', 'srv-mid');
  mid.append(el('b', 'srv-name', s.name), el('span', 'srv-addr', s.address));
  const meta = el('div', 'srv-meta');
  if (r) {
    mid.append(motd(r.motd));
    const count = el('span');
    // Numbers from the ping, formatted and escaped before they enter the translated markup.
    count.innerHTML = t('<b>{players}</b> / {max} online', { players: esc(nf(Number(r.players) || 0)), max: esc(nf(Number(r.max) || 0)) });
    meta.append(count, latencyBars(r.ping_ms), el('span', null, ' ' + r.ping_ms + ' ms'));
    if (r.version) {
      const v = el('span', 'srv-ver', String(r.version).slice(0, 32));
      v.title = r.version;
      meta.append(v);
    }
  } else if (st.err) {
    meta.classList.add('err');
    meta.textContent = st.err;
  } else {
    meta.append(el('span', 'spinner'), document.createTextNode(' ' + t('wird abgefragt …')));
  }
  mid.append(meta);
  const side = el('div', 'srv-side');
  const playB = smallButton(t('Spielen'), 'play', 'primary');
  playB.disabled = !!S.game || S.busy || !release(S.sel);
  playB.addEventListener('click', () => {
    show('home');
    play(s.address);
  });
  const copy = iconButton('copy', t('Adresse kopieren'));
  copy.addEventListener('click', () => {
    navigator.clipboard.writeText(s.address).then(() => toast(t('Adresse kopiert')), () => {});
  });
  const del = iconButton('trash', t('Entfernen'));
  del.addEventListener('click', () => removeServer(s));
  const row = el('div', 'srv-small');
  row.append(copy, del);
  side.append(playB, row);
  card.append(iconEl, mid, side);
  if (r) {
    const bar = el('i', 'srv-bar');
    bar.style.width = Math.max(2, ((Number(r.players) || 0) / most) * 100) + '%';
    card.append(bar);
  }
  return card;
}

function renderServers(ping) {
  if (ping) S.servers.forEach((s) => pingServer(s.address, false));
  const grid = $('serverList');
  if (!S.servers.length) {
    grid.replaceChildren(emptyBox('server', t('Noch keine Server'),
      t('Füg deinen Lieblingsserver hinzu, dann siehst du hier live, wer online ist.')));
    return;
  }
  const most = Math.max(1, ...S.servers.map((s) => {
    const r = S.status[s.address] && S.status[s.address].st;
    return r ? Number(r.players) || 0 : 0;
  }));
  grid.replaceChildren(...S.servers.map((s) => serverCard(s, most)));
}

async function removeServer(s) {
  const yes = await confirmBox(t('{name} entfernen?', { name: s.name }),
    t('Der Server verschwindet aus dem Launcher. Die Serverliste im Spiel bleibt unverändert.'), t('Entfernen'));
  if (!yes) return;
  try {
    const list = await invoke('server_remove', { address: s.address });
    S.servers = Array.isArray(list) ? list : S.servers;
  } catch (e) {
    toast(errText(e), 'err');
  }
  renderServers(false);
  renderQuick();
}

function addServerDialog() {
  const m = modal('<h2>' + esc(t('Server hinzufügen')) + '</h2>' +
    '<p class="dlg-text">' + esc(t('Name und Adresse, so wie in Minecraft unter Mehrspieler.')) + '</p>' +
    '<label class="field dlg-field"><span class="f-label">' + esc(t('Name')) + '</span>' +
    '<input type="text" class="input" data-name maxlength="40" placeholder="' + esc(t('z. B. Hypixel')) + '"></label>' +
    '<label class="field dlg-field"><span class="f-label">' + esc(t('Adresse')) + '</span>' +
    '<input type="text" class="input" data-address maxlength="253" spellcheck="false" placeholder="' + esc(t('z. B. mc.hypixel.net')) + '"></label>' +
    '<div class="dlg-buttons"><button type="button" class="btn" data-close>' + esc(t('Abbrechen')) + '</button>' +
    '<button type="button" class="btn primary" data-add><span data-icon="plus"></span>' + esc(t('Hinzufügen')) + '</button></div>');
  hydrate(m.el);
  const name = m.el.querySelector('[data-name]');
  const address = m.el.querySelector('[data-address]');
  const submit = async () => {
    const addr = address.value.trim();
    if (!addr) {
      address.focus();
      return;
    }
    try {
      const list = await invoke('server_add', { name: name.value.trim(), address: addr });
      S.servers = Array.isArray(list) ? list : S.servers;
    } catch (e) {
      toast(errText(e), 'err');
      return;
    }
    m.close();
    pingServer(addr, true);
    renderServers(false);
    renderQuick();
  };
  m.el.querySelector('[data-add]').addEventListener('click', submit);
  for (const f of [name, address]) f.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') submit();
  });
}

// ---------------------------------------------------------------------------------------------
// Screenshots.

async function loadShots() {
  try {
    const list = await invoke('screenshots_list');
    S.shots = Array.isArray(list) ? list : [];
  } catch (e) {
    S.shots = [];
  }
  renderShots();
}

function shotCaption(s) {
  return s.mc + ' · ' + new Date(s.time * 1000).toLocaleString(I18N.locale, { dateStyle: 'medium', timeStyle: 'short' });
}

function renderShots() {
  const grid = $('shotGrid');
  if (!S.shots.length) {
    grid.replaceChildren(emptyBox('camera', t('Noch keine Screenshots'), t('Drück im Spiel F2, dann erscheinen sie hier.')));
    return;
  }
  grid.replaceChildren(...S.shots.map((s, i) => {
    const tileEl = el('button', 'shot');
    tileEl.type = 'button';
    const img = el('img');
    img.loading = 'lazy';
    img.decoding = 'async';
    img.src = window.native.assetUrl(s.path);
    img.alt = s.name;
    tileEl.append(img, el('span', 'shot-cap', shotCaption(s)));
    tileEl.addEventListener('click', () => lightbox(i));
    return tileEl;
  }));
}

function lightbox(index) {
  const list = S.shots.slice();
  let i = index;
  const m = modal('<img class="viewer-pic" alt=""><div class="viewer-bar"><span class="viewer-cap"></span>' +
    '<button type="button" class="icon-btn" data-prev data-icon="left" title="' + esc(t('Vorheriger Screenshot')) + '"></button>' +
    '<button type="button" class="icon-btn" data-next data-icon="right" title="' + esc(t('Nächster Screenshot')) + '"></button>' +
    '<button type="button" class="btn small" data-reveal><span data-icon="folder"></span>' + esc(t('Im Ordner zeigen')) + '</button>' +
    '<button type="button" class="btn small danger" data-del><span data-icon="trash"></span>' + esc(t('Löschen')) + '</button></div>', 'viewer');
  hydrate(m.el);
  const draw = () => {
    const s = list[i];
    const pic = m.el.querySelector('.viewer-pic');
    pic.src = window.native.assetUrl(s.path);
    pic.alt = s.name;
    m.el.querySelector('.viewer-cap').textContent = s.mc + ' · ' + s.name + ' · ' + (i + 1) + ' / ' + list.length;
  };
  const step = (d) => {
    i = (i + d + list.length) % list.length;
    draw();
  };
  const keys = (e) => {
    if (e.key === 'ArrowLeft') step(-1);
    else if (e.key === 'ArrowRight') step(1);
  };
  document.addEventListener('keydown', keys);
  m.onClose = () => document.removeEventListener('keydown', keys);
  m.el.querySelector('[data-prev]').addEventListener('click', () => step(-1));
  m.el.querySelector('[data-next]').addEventListener('click', () => step(1));
  m.el.querySelector('[data-reveal]').addEventListener('click', () => {
    const s = list[i];
    invoke('screenshot_reveal', { mc: s.mc, name: s.name }).catch((e) => toast(errText(e), 'err'));
  });
  m.el.querySelector('[data-del]').addEventListener('click', async () => {
    const s = list[i];
    try {
      await invoke('screenshot_delete', { mc: s.mc, name: s.name });
    } catch (e) {
      toast(errText(e), 'err');
      return;
    }
    toast(t('Screenshot in den Papierkorb verschoben'));
    list.splice(i, 1);
    loadShots();
    if (!list.length) {
      m.close();
      return;
    }
    i = Math.min(i, list.length - 1);
    draw();
  });
  draw();
}

// ---------------------------------------------------------------------------------------------
// Console, game log and dropped files.

function lineClass(line) {
  if (/\b(ERROR|FATAL|Exception)\b/.test(line)) return 'err';
  if (/\bWARN\b/.test(line)) return 'warn';
  return '';
}

function consoleFilter() {
  return $('consoleFilter').value.toLowerCase();
}

// The console's body holds only the rows in view and a few beyond each edge, and reuses their
// elements: a game that floods its log costs the page the same small layout every frame, however
// many lines are kept. Two empty blocks around the rows stand for the lines not drawn (the body's
// padding cannot: a box is never smaller than its padding). Lines wrap anywhere
// in a monospace font, so a line's height follows from its length and the body's width; the rows
// drawn are measured and the heights that differ are kept.
const con = {
  logs: null,          // the array the numbers below refer to (S.logs may be replaced)
  base: 0,             // the number of S.logs[0]: lines are numbered from the start of the log
  filter: '',
  shown: null,         // with a filter: the numbers of the kept lines that match, oldest first
  follow: true,        // keep the end in view: the body was within 30 pixels of its end
  anchor: null,        // else {n, offset}: the line at the top of the view and how far into it
  top: -1,             // scrollTop as the last draw left it, to tell the user's scrolling from ours
  moved: false,        // the user scrolled since the last draw
  held: false,         // a draw waits until the selection in the body ends
  rows: new Map(),     // line number -> its row in the body
  spare: [],           // row elements to reuse
  heights: new Map(),  // line number -> measured height, where it differs from the estimate
  width: -1, cols: 1, lineH: 0, padTop: 0, padBottom: 0,
  above: null, below: null,  // the blocks before and after the rows
  frame: 0,
  drawn: null,         // the positions of the last draw: {at, count, base, shown}
};
const CONSOLE_MARGIN = 12;  // rows drawn beyond each edge of the view
const CONSOLE_HELD = 1000;  // at most this many rows while a selection keeps them

function consoleLine(n) {
  return con.logs[n - con.base];
}

function consoleNumber(i) {
  return con.shown ? con.shown[i] : con.base + i;
}

function consoleHeight(n) {
  const known = con.heights.get(n);
  if (known !== undefined) return known;
  const line = consoleLine(n);
  if (!line.length) return 0;  // an empty row has no height
  let len = line.length;
  for (let tab = line.indexOf('\t'); tab >= 0; tab = line.indexOf('\t', tab + 1)) len += 7;
  return Math.ceil(len / con.cols) * con.lineH;
}

// S.logs replaced (a new game, "Leeren", or a test): start over.
function syncLog() {
  if (con.logs === S.logs) return;
  con.logs = S.logs;
  con.base = 0;
  con.shown = null;
  con.filter = null;  // rebuilt before the next draw
  con.heights.clear();
  con.follow = true;
  con.anchor = null;
  con.drawn = null;
  for (const row of con.rows.values()) row.remove();
  con.rows.clear();
}

function rebuildShown() {
  con.filter = consoleFilter();
  con.shown = null;
  if (!con.filter) return;
  const shown = [];
  con.logs.forEach((line, i) => {
    if (line.toLowerCase().includes(con.filter)) shown.push(con.base + i);
  });
  con.shown = shown;
}

function addLog(line) {
  addLogs([String(line)]);
}

// Appends lines to the log; when the panel is open the body is drawn at the next frame, once for
// all the lines that came until then.
function addLogs(lines) {
  if (!lines.length) return;
  syncLog();
  const logs = con.logs;
  const from = con.base + logs.length;
  for (const line of lines) logs.push(line);
  if (logs.length > MAX_LINES) {
    const extra = logs.length - MAX_LINES;
    logs.splice(0, extra);
    con.base += extra;
    if (con.heights.size > MAX_LINES / 2) {
      for (const n of con.heights.keys()) if (n < con.base) con.heights.delete(n);
    }
  }
  if ($('console').hidden) {
    $('consoleDot').hidden = false;
    con.filter = null;  // the matches are found again when it opens
    return;
  }
  if (con.filter !== consoleFilter()) {
    rebuildShown();
  } else if (con.shown) {
    let gone = 0;
    while (gone < con.shown.length && con.shown[gone] < con.base) gone++;
    if (gone) con.shown.splice(0, gone);
    for (let n = Math.max(from, con.base); n < con.base + logs.length; n++) {
      if (consoleLine(n).toLowerCase().includes(con.filter)) con.shown.push(n);
    }
  }
  scheduleConsole();
}

function scheduleConsole() {
  if (!con.frame) con.frame = requestAnimationFrame(() => {
    con.frame = 0;
    drawConsole(false);
  });
}

// The lines of one delivery from the native side are gathered and added once it has been handed
// out; more than the log keeps never wait.
let pendingLogs = null;

function queueLog(line) {
  if (!pendingLogs) {
    pendingLogs = [];
    queueMicrotask(flushLogs);
  }
  pendingLogs.push(String(line));
  if (pendingLogs.length >= 2 * MAX_LINES) pendingLogs.splice(0, pendingLogs.length - MAX_LINES);
}

function flushLogs() {
  const lines = pendingLogs || [];
  pendingLogs = null;
  addLogs(lines);
}

// The native side dropped lines to keep up with a fast game: the console says how many.
function gameLogEvent(p) {
  if (!p) return;
  if (p.skipped) queueLog('… ' + tp('{n} Zeilen übersprungen', Number(p.skipped)) + ' …');
  else queueLog(p.line);
}

// Redraws the body from the kept lines and the filter, at once, and shows the end.
function renderConsole() {
  syncLog();
  rebuildShown();
  for (const row of con.rows.values()) {
    row.remove();
    con.spare.push(row);
  }
  con.rows.clear();
  con.follow = true;
  con.anchor = null;
  if (con.frame) cancelAnimationFrame(con.frame);
  con.frame = 0;
  drawConsole(true);
}

function consoleSelected(body) {
  const sel = document.getSelection();
  return !!sel && !sel.isCollapsed && (body.contains(sel.anchorNode) || body.contains(sel.focusNode));
}

// The font's line height and column count for the body's width; the heights measured at another
// width no longer hold.
function measureConsole(body) {
  const width = body.clientWidth;
  if (con.lineH && width === con.width) return;
  const style = getComputedStyle(body);
  const probe = el('span', 'console-probe', 'M'.repeat(80));
  body.append(probe);
  const box = probe.getBoundingClientRect();
  probe.remove();
  con.lineH = box.height || 18;
  const inner = width - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  con.cols = Math.max(1, Math.floor(inner / (box.width / 80 || 7)));
  con.padTop = parseFloat(style.paddingTop);
  con.padBottom = parseFloat(style.paddingBottom);
  con.width = width;
  con.heights.clear();
}

// Draws the rows in view. While text in the body is selected, arriving lines do not move it (the
// selection would go with its rows); scrolling, the filter and opening still draw.
function drawConsole(force) {
  const body = $('consoleBody');
  if ($('console').hidden) return;
  syncLog();
  if (con.filter !== consoleFilter()) rebuildShown();
  const moved = con.moved;
  con.moved = false;
  const selected = consoleSelected(body);
  if (selected && !force && !moved) {
    con.held = true;
    return;
  }
  con.held = false;
  const count = con.shown ? con.shown.length : con.logs.length;
  if (!count) {
    for (const row of con.rows.values()) con.spare.push(row);
    con.rows.clear();
    con.follow = true;
    con.anchor = null;
    body.replaceChildren(el('div', 'console-empty', t('Noch keine Ausgabe. Sobald Minecraft läuft, erscheint hier das Spiel-Log.')));
    con.top = body.scrollTop;
    return;
  }
  if (!con.above) {
    con.above = el('i', 'console-gap');
    con.below = el('i', 'console-gap');
  }
  if (con.above.parentNode !== body) body.replaceChildren(con.above, con.below);
  measureConsole(body);

  // Where each line starts, without the padding.
  const at = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) at[i + 1] = at[i] + consoleHeight(consoleNumber(i));
  const total = at[count];
  const view = body.clientHeight;
  const lowest = Math.max(0, total + con.padBottom - view);
  let top = 0;
  if (con.follow) top = lowest;
  else if (con.anchor) {
    // Lines dropped from the front since then took their space with them.
    const i = consoleIndex(con.anchor.n);
    if (i >= 0) top = at[i] + con.anchor.offset;
  }
  top = Math.min(Math.max(0, top), lowest);
  const first = Math.min(count - 1, lastAtOrBefore(at, count, top));
  let last = first;
  while (last < count && at[last] < top + view) last++;
  let start = Math.max(0, first - CONSOLE_MARGIN);
  let end = Math.min(count, last + CONSOLE_MARGIN);
  if (selected) {
    // The rows drawn stay while text is selected, so a selection dragged beyond the view keeps
    // its start (up to a bound).
    for (const n of con.rows.keys()) {
      const i = consoleIndex(n);
      if (i < 0) continue;
      if (i < start && end - i <= CONSOLE_HELD) start = i;
      if (i >= end && i + 1 - start <= CONSOLE_HELD) end = i + 1;
    }
  }

  placeRows(start, end, selected);
  setGap('above', at[start]);
  setGap('below', total - at[end]);
  const offset = top - at[first];
  if (con.follow) {
    body.scrollTop = body.scrollHeight;
    con.anchor = null;
  } else {
    // The rows drawn may be taller or shorter than estimated: the line at the top stays put.
    // Measured from the gap above, which moves with it (WebKit may report the rectangles of a
    // box just scrolled by script at its old scroll position).
    const row = con.rows.get(consoleNumber(first));
    const y = row.getBoundingClientRect().top - con.above.getBoundingClientRect().top;
    body.scrollTop = con.padTop + y + offset;
    con.anchor = { n: consoleNumber(first), offset };
  }
  con.top = body.scrollTop;
  con.drawn = { at, count, base: con.base, shown: con.shown && con.shown.slice() };
  for (const [n, row] of con.rows) {
    const h = row.getBoundingClientRect().height;
    if (Math.abs(h - consoleHeight(n)) > 0.5) con.heights.set(n, h);
  }
}

// The user scrolled: the line now at the top of the view, found in the positions of the last draw
// (the body still shows it).
function consoleScrolled(body) {
  if (Math.abs(body.scrollTop - con.top) < 1) return;  // the draw's own scrolling
  con.top = body.scrollTop;
  con.follow = body.scrollHeight - body.scrollTop - body.clientHeight <= 30;
  con.anchor = null;
  const d = con.drawn;
  if (!con.follow && d && d.count) {
    const y = Math.max(0, body.scrollTop - con.padTop);
    const i = lastAtOrBefore(d.at, d.count, y);
    con.anchor = { n: d.shown ? d.shown[i] : d.base + i, offset: y - d.at[i] };
  }
  con.moved = true;
  scheduleConsole();
}

// A gap of a new height is a new element: WebKitGTK does not see a changed inline style of an
// element in the page until its next frame, so geometry read before then would be wrong.
function setGap(which, height) {
  const px = height + 'px';
  if (con[which].style.height === px) return;
  const gap = el('i', 'console-gap');
  gap.style.height = px;
  con[which].replaceWith(gap);
  con[which] = gap;
}

// The index of line number n in the view, or -1 once it is no longer kept or shown.
function consoleIndex(n) {
  if (!con.shown) return n >= con.base && n < con.base + con.logs.length ? n - con.base : -1;
  let lo = 0, hi = con.shown.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (con.shown[mid] < n) lo = mid + 1; else hi = mid;
  }
  return lo < con.shown.length && con.shown[lo] === n ? lo : -1;
}

// The last index i < count whose line starts at or before y.
function lastAtOrBefore(at, count, y) {
  let lo = 0, hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (at[mid] <= y) lo = mid; else hi = mid - 1;
  }
  return lo;
}

// Puts the rows of the view's lines start..end-1 into the body: rows still wanted stay as they
// are, the others are reused for the new lines (not while a selection may lie in them).
function placeRows(start, end, selected) {
  const lo = consoleNumber(start), hi = consoleNumber(end - 1);
  for (const [n, row] of con.rows) {
    if (n >= lo && n <= hi && consoleIndex(n) >= 0) continue;
    row.remove();
    con.rows.delete(n);
    if (!selected && con.spare.length < 4 * CONSOLE_MARGIN) con.spare.push(row);
  }
  const kept = con.rows.size ? Math.min(...con.rows.keys()) : Infinity;
  const before = document.createDocumentFragment(), after = document.createDocumentFragment();
  for (let i = start; i < end; i++) {
    const n = consoleNumber(i);
    if (con.rows.has(n)) continue;
    const line = consoleLine(n);
    const row = con.spare.pop() || document.createElement('div');
    row.className = lineClass(line);
    row.textContent = line;
    con.rows.set(n, row);
    (n < kept ? before : after).append(row);
  }
  if (before.firstChild) con.above.after(before);
  if (after.firstChild) con.below.before(after);
}

function crashDialog(p) {
  const lines = Array.isArray(p.last_lines) ? p.last_lines.slice(-25) : [];
  const m = modal('<h2>' + esc(t('Minecraft {mc} ist abgestürzt', { mc: p.mc })) + '</h2>' +
    '<p class="dlg-text">' + esc(t('Die letzten Zeilen aus dem Spiel-Log. Wenn du Hilfe brauchst, schick den Crash-Report im Kavelnor-Discord.')) + '</p>' +
    '<pre>' + esc(lines.join('\n')) + '</pre>' +
    '<div class="dlg-buttons">' +
    (p.crash_report ? '<button type="button" class="btn" data-report><span data-icon="external"></span>' + esc(t('Crash-Report öffnen')) + '</button>' : '') +
    '<button type="button" class="btn" data-logs><span data-icon="folder"></span>' + esc(t('Logs')) + '</button>' +
    '<button type="button" class="btn primary" data-close>' + esc(t('OK')) + '</button></div>');
  hydrate(m.el);
  const report = m.el.querySelector('[data-report]');
  if (report) report.addEventListener('click', () => invoke('open_file', { path: p.crash_report }).catch((e) => toast(errText(e), 'err')));
  m.el.querySelector('[data-logs]').addEventListener('click', () => openInst('logs', p.mc));
}

// Closing the console hands focus back to its button when focus was inside it.
function closeConsole() {
  const panel = $('console');
  const inside = panel.contains(document.activeElement);
  panel.hidden = true;
  if (inside) $('consoleBtn').focus();
}

function bindConsole() {
  $('consoleBtn').addEventListener('click', () => {
    const panel = $('console');
    panel.hidden = !panel.hidden;
    $('consoleDot').hidden = true;
    if (!panel.hidden) renderConsole();
  });
  $('consoleClose').addEventListener('click', closeConsole);
  $('consoleClear').addEventListener('click', () => {
    S.logs = [];
    renderConsole();
  });
  $('consoleCopy').addEventListener('click', () => {
    navigator.clipboard.writeText(S.logs.join('\n')).then(() => toast(t('Log kopiert')), () => {});
  });
  $('consoleFilter').addEventListener('input', renderConsole);
  const body = $('consoleBody');
  body.addEventListener('scroll', () => consoleScrolled(body), { passive: true });
  document.addEventListener('selectionchange', () => {
    if (con.held && !consoleSelected(body)) scheduleConsole();
  });
  // A new width changes where lines wrap; a new height how many rows are in view.
  new ResizeObserver(() => {
    if (!$('console').hidden && con.logs) scheduleConsole();
  }).observe(body);
}

function bindDrop() {
  window.native.listen('native://drag-drop', async (p) => {
    const zone = $('dropZone');
    if (p.type === 'enter') {
      const cape = S.page === 'capes';
      $('dropTitle').textContent = cape ? t('Loslassen für deinen Umhang') : t('Loslassen zum Hinzufügen');
      $('dropSub').textContent = cape ? t('PNG, JPG, WebP, GIF oder BMP') : t('.jar wird zur Mod, .zip zum Resourcepack oder Shader');
    }
    zone.hidden = !(p.type === 'enter' || p.type === 'over');
    if (p.type !== 'drop' || !Array.isArray(p.paths) || !p.paths.length) return;
    if (S.page === 'capes') {
      if (typeof studioDrop === 'function') studioDrop(p.paths, Array.isArray(p.keys) && p.keys.length === p.paths.length ? p.keys : null);
      return;
    }
    const mc = S.sel;
    if (!S.inst[mc]) {
      toast(t('Installier zuerst Minecraft {mc}.', { mc }), 'info');
      return;
    }
    try {
      // The keys name the dropped files exactly, also one whose name lost a byte to U+FFFD.
      const paths = Array.isArray(p.keys) && p.keys.length === p.paths.length ? p.keys : p.paths;
      const files = await invoke('mods_import', { mc, paths });
      const n = Array.isArray(files) ? files.length : 0;
      toast(n === 1 ? t('{file} hinzugefügt', { file: files[0] }) : tp('{n} Dateien hinzugefügt', n));
      S.m.items = {};
      if (S.page === 'mods') openMods(false);
      else refreshInstalledCount();
    } catch (e) {
      toast(errText(e), 'err', 6500);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Account button and player profile.

async function loadProfile() {
  try {
    S.me = await invoke('whoami');
  } catch (e) {
    S.me = { name: null, detected: true };
  }
  const skin3d = typeof Skin3D !== 'undefined';
  S.prof = null;
  S.skin = skin3d ? Skin3D.defaultSkin() : null;
  if (S.me && S.me.name) {
    try {
      S.prof = await invoke('player_profile', { name: S.me.name });
    } catch (e) {
      S.prof = { name: S.me.name, skin: null, slim: false, cape: null, kavel_cape: null, kavel: false };
    }
    if (S.prof && S.prof.skin) S.skin = S.prof.skin;
  }
  S.head = skin3d && S.skin ? await Skin3D.head(S.skin, 64) : null;
  applyProfile();
}

function capeOf(p) {
  return p ? p.kavel_cape || p.cape || null : null;
}

function plate(p) {
  if (!p || !p.name) return '';
  return (p.kavel ? '<span class="kv">KV</span>' : '') + esc(p.name);
}

function applyProfile() {
  const slim = !!(S.prof && S.prof.slim);
  if (models.hero) {
    if (S.skin) models.hero.setSkin(S.skin, slim);
    models.hero.setCape(capeOf(S.prof));
  }
  $('heroPlate').innerHTML = plate(S.prof);
  if (!S.lookup) {
    if (models.cape) {
      if (S.skin) models.cape.setSkin(S.skin, slim);
      models.cape.setCape(S.capePick || capeOf(S.prof));
    }
    $('capePlate').innerHTML = plate(S.prof);
  }
  renderAccount();
  if (S.page === 'capes' && typeof CS !== 'undefined' && CS.bound && typeof renderNow === 'function') renderNow();
}

function renderAccount() {
  const acc = S.o && S.o.account;
  let name;
  let sub;
  let face = false;
  if (isDirect()) {
    if (acc) [name, sub, face] = [acc.name, t('Microsoft-Konto'), true];
    else [name, sub] = [t('Anmelden'), t('mit Microsoft')];
  } else if (S.me && S.me.name) {
    [name, sub, face] = [S.me.name, t('Konto im Minecraft Launcher'), true];
  } else {
    [name, sub] = [t('Konto'), t('im Minecraft Launcher')];
  }
  const pic = $('accPic');
  if (face && S.head) {
    const img = el('img');
    img.src = S.head;
    img.alt = '';
    pic.replaceChildren(img);
  } else {
    pic.innerHTML = icon('user');
  }
  $('accName').textContent = name;
  $('accSub').textContent = sub;
}

function capeStatusChanged() {
  if (typeof CS !== 'undefined' && CS.bound && typeof loadStatus === 'function') loadStatus();
}

async function accountDialog() {
  const acc = S.o && S.o.account;
  if (isDirect() && acc) {
    const m = modal(dialogHtml(acc.name, t('Angemeldet mit deinem Microsoft-Konto. Das Anmelde-Token liegt verschlüsselt auf diesem PC.'),
      '<button type="button" class="btn" data-close>' + esc(t('Schließen')) + '</button>' +
      '<button type="button" class="btn danger" data-logout>' + esc(t('Abmelden')) + '</button>'));
    m.el.querySelector('[data-logout]').addEventListener('click', async () => {
      await invoke('logout').catch(() => {});
      try {
        S.o = await invoke('get_state');
      } catch (e) {
        toast(errText(e), 'err');
      }
      renderAccount();
      m.close();
      capeStatusChanged();
    });
    return;
  }
  if (isDirect()) {
    try {
      await invoke('login');
      S.o = await invoke('get_state');
      await loadProfile();
      toast(t('Angemeldet'));
      capeStatusChanged();
    } catch (e) {
      toast(errText(e), 'err', 7000);
    }
    return;
  }
  let text = esc(t('Der Kavelnor Launcher fragt nie nach deinem Passwort. Du meldest dich im offiziellen Minecraft Launcher von Microsoft an, der startet dann das Spiel mit dem Kavelnor-Profil.'));
  if (S.me && S.me.name) {
    text += ' ' + t(S.me.detected ? 'Skin und Umhang von <b>{name}</b> wurden aus deinem letzten Spiel erkannt.'
      : 'Skin und Umhang von <b>{name}</b> kommen aus den Einstellungen.', { name: esc(S.me.name) });
  }
  const m = modal('<h2>' + esc(t('Anmeldung über den Minecraft Launcher')) + '</h2><p class="dlg-text">' + text + '</p>' +
    '<div class="dlg-buttons"><button type="button" class="btn" data-rename>' + esc(t('Spielername ändern')) + '</button>' +
    '<button type="button" class="btn primary" data-open><span data-icon="external"></span>' + esc(t('Minecraft Launcher öffnen')) + '</button></div>');
  hydrate(m.el);
  m.el.querySelector('[data-rename]').addEventListener('click', () => {
    m.close();
    show('settings');
    setTimeout(() => $('setName').focus(), 80);
  });
  m.el.querySelector('[data-open]').addEventListener('click', () => {
    if (S.o && S.o.official) invoke('open_minecraft_launcher').catch((e) => toast(errText(e), 'err'));
    else missingLauncherDialog();
    m.close();
  });
}

// ---------------------------------------------------------------------------------------------
// Start-up.

function sizeHero() {
  if (!models.hero) return;
  const h = $('heroStage').getBoundingClientRect().height || 478;
  models.hero.setK(Math.max(6, Math.min(11, Math.floor((h * 0.72) / 32))));
}

function createModels() {
  if (typeof Skin3D === 'undefined') return;
  models.hero = Skin3D.create($('heroStage'), { k: 10, yaw: -26, plate: $('heroPlate') });
  models.cape = Skin3D.create($('capeStage'), { k: 11, yaw: 150, plate: $('capePlate') });
  sizeHero();
  new ResizeObserver(sizeHero).observe($('heroStage'));
  const skin = Skin3D.defaultSkin();
  models.hero.setSkin(skin, false);
  models.cape.setSkin(skin, false);
  const play = $('playBtn');
  play.addEventListener('mouseenter', () => {
    const r = play.getBoundingClientRect();
    models.hero.lookAt([r.left + r.width / 2, r.top + r.height / 2]);
  });
  play.addEventListener('mouseleave', () => models.hero.lookAt(null));
}

async function listenEvents() {
  await window.native.listen('install-progress', progressEvent);
  await window.native.listen('game-start', (p) => {
    S.game = { pid: p.pid, mc: p.mc };
    markBehindGame();
    endWaiting();
    renderPlay();
    pendingLogs = null;
    S.logs = [];
    if (!$('console').hidden) renderConsole();
  });
  await window.native.listen('game-log', gameLogEvent);
  await window.native.listen('game-exit', (p) => {
    S.game = null;
    markBehindGame();
    renderPlay();
    if (p.crashed) crashDialog(p);
    loadShots().catch(() => {});
    loadStats();
    loadProfile();
  });
}

function bindControls() {
  document.querySelectorAll('[data-page]').forEach((b) => b.addEventListener('click', () => show(b.dataset.page)));
  $('playBtn').addEventListener('click', () => play(null));
  $('stopBtn').addEventListener('click', () => invoke('kill_game').catch(() => {}));
  $('repairBtn').addEventListener('click', () => {
    if (S.sel) install(S.sel, true);
  });
  $('verBtn').addEventListener('click', toggleVersionPopover);
  $('verPop').addEventListener('click', (e) => {
    const b = e.target.closest('[data-mc]');
    if (!b) return;
    $('verPop').hidden = true;
    select(b.dataset.mc);
  });
  document.addEventListener('mousedown', (e) => {
    const pop = $('verPop');
    if (!pop.hidden && !pop.contains(e.target) && !$('verBtn').contains(e.target)) pop.hidden = true;
  });
  $('accountBtn').addEventListener('click', accountDialog);
  $('srvAdd').addEventListener('click', addServerDialog);
  $('srvRefresh').addEventListener('click', () => {
    S.servers.forEach((s) => pingServer(s.address, true));
    renderServers(false);
  });
  $('handoff').addEventListener('click', (e) => {
    const b = e.target.closest('[data-ho]');
    if (!b) return;
    if (b.dataset.ho === 'open') invoke('open_minecraft_launcher').catch((err) => toast(errText(err), 'err'));
    else {
      endWaiting();
      renderPlay();
    }
  });
}

// Resolves once the page has drawn a frame (at the latest after a second: a hidden window draws none).
function drawn() {
  return new Promise((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, 1000);
  });
}

async function start() {
  await I18N_READY;
  hydrate(document);
  bindGlobal();
  bindSettings();
  bindXmas();
  bindConsole();
  bindMods();
  bindDrop();
  S.o = await invoke('get_state');
  startMark('state');
  S.game = S.o.game;
  markBehindGame();
  applyLook();
  const v = String(S.o.launcher_version || '').split('.').slice(0, 2).join('.');
  $('verLabel').textContent = t('Launcher {v}', { v });
  $('devBadge').hidden = !S.o.dev;
  // The window's first frame shows the page as it looks; the canvases, the 3D figure and the
  // seasonal overlay come with the next one, so the first does not wait for them.
  startMark('look');
  await drawn();
  startMark('drawn');
  document.documentElement.classList.add('drawn');
  Fx.mount($('heroFx'));
  Frost.mount($('hero'));
  Snow.mount($('snowCanvas'), document.querySelector('.x-glow'));
  createModels();
  startMark('effects');
  await listenEvents();
  bindControls();
  const catalog = invoke('get_catalog').catch((e) => {
    errorDialog(t('Keine Verbindung'),
      t('Die Versionsliste von @KAVELNOR_VENDOR_HOST@ ließ sich nicht laden. {error}', { error: errText(e) }));
    return { releases: [], news: [], launcher: null, offline: true };
  });
  await Promise.all([loadServers(), loadStats()]);
  S.cat = await catalog;
  await loadInstances();
  S.sel = pickDefault();
  renderHome();
  startMark('home');
  if (S.game) renderPlay();
  S.servers.slice(0, 3).forEach((s) => pingServer(s.address, false));
  loadProfile().catch(() => {});
  refreshInstalledCount();
}

start().catch((e) => toast(errText(e), 'err', 10000));
