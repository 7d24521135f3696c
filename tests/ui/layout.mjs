// The layout check of the browser tests: run inside the page, it lists every visible text that is
// cut by a box that clips it (its own included) or lies outside the window, every control outside
// the window or the box that clips it, every pair of controls or texts that lie over each other,
// and every text that runs up to another text or an icon beside it.

// Elements that show outside text (names, file names, descriptions, log lines) and are made to cut
// it with an ellipsis or a line clamp; everything else must fit.
export const MAY_CUT = [
  '.acc-name', '.c-sub', '.mod-desc', '.motd', '.srv-ver', '.qj-name', '.plate', '.news-title', '.news-body p',
  '.shot-cap', '.viewer-cap', '.srv-addr', '.srv-name', '.mod-title', '.mod-author', '.c-text b', '.dialog pre',
  '.console-body', '.toast', '.dlg-text', '.news-date', '.f-hint#aboutRoot', '.vstage', '#cs-body',
  '.tile-sub', '.ver-pre',
];

// Text columns that get too narrow to read where a card shrinks (px): the narrowest they may be.
// The title column of a mod card keeps its width whatever the width of the card's action.
export const NARROWEST = { '.mod-desc': 200, '.mod-head': 150 };

// Texts that start at the left edge of their box's content, as their neighbours in a list do (a
// wrapped or centred one stands out): text selector, then the box it lines up in.
export const ALIGN_LEFT = { '.lang-b b': '.lang-b' };

// Texts that stay on one line: a number broken from its unit, a version name broken in two or a name
// broken inside a word (or between the characters of a CJK word) reads wrong; where one is too long
// it is cut with an ellipsis (see MAY_CUT) or its box has to grow.
export const ONE_LINE = ['.tile-val', '.tile-sub', '#verName', '.play-big', '.play-small', '.mod-author', '.qj-name', '.lang-b'];

// The narrowest a column of cape tiles may get.
export const CAPE_COLUMN = 128;

// Runs in the page: `roots` are selectors of the parts to check; answers a list of findings.
// Closes every dialog and toast (and, unless `popovers` is false, every pop-over) and waits until
// no backdrop is left, so the next state is measured on its own.
export async function closeOverlays(page, { popovers = true } = {}) {
  await page.evaluate((closePopovers) => {
    dialogs.slice().forEach((d) => d.close());
    if (closePopovers) document.querySelectorAll('.popover').forEach((p) => { p.hidden = true; });
    document.querySelectorAll('#toasts .toast').forEach((t) => t.remove());
  }, popovers);
  await page.waitForFunction(() => !document.querySelector('#modals .backdrop'));
}

export function scanLayout({ roots, mayCut, oneLine = [], capeColumn = 0, narrowest = {}, alignLeft = {} }) {
  const W = window.innerWidth;
  const out = [];
  const name = (el) => {
    let s = el.tagName.toLowerCase();
    if (el.id) s += '#' + el.id;
    else if (el.classList.length) s += '.' + [...el.classList].join('.');
    const p = el.parentElement;
    if (p && !el.id) s = (p.id ? '#' + p.id : p.classList.length ? '.' + p.classList[0] : p.tagName.toLowerCase()) + ' > ' + s;
    return s;
  };
  // Each element's overflow, read once: the web engine of the real window is slow to answer
  // computed styles, and the same ancestors are asked about for every text.
  const overflows = new Map();
  const overflowOf = (el) => {
    let o = overflows.get(el);
    if (!o) {
      const cs = getComputedStyle(el);
      overflows.set(el, (o = { overflowX: cs.overflowX, overflowY: cs.overflowY }));
    }
    return o;
  };
  const visible = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) &&
    el.getBoundingClientRect().width > 0;
  const allowed = (el) => mayCut.some((sel) => el.closest(sel));
  // The boxes that clip `el`: ancestors whose overflow is not visible, and for a text its own
  // element (a text cut with an ellipsis runs on past its box, and only the painting stops). No box
  // of the UI is meant to scroll sideways, so every one clips across; what lies beyond a scroller's
  // lower edge can be scrolled to, so from there outwards nothing clips downwards.
  const clippers = (el, self = false) => {
    const list = [];
    let sy = false;
    for (let a = self ? el : el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = overflowOf(a);
      const scrollY = ['auto', 'scroll'].includes(cs.overflowY);
      const x = cs.overflowX !== 'visible';
      const y = cs.overflowY !== 'visible' && !scrollY && !sy;
      if (x || y) list.push({ el: a, r: a.getBoundingClientRect(), x, y });
      sy = sy || scrollY;
    }
    return list;
  };
  const outside = (r, c) => (c.x && (r.left < c.r.left - 1 || r.right > c.r.right + 1)) ||
    (c.y && (r.top < c.r.top - 1 || r.bottom > c.r.bottom + 1));

  const texts = [];
  const controls = [];
  const icons = [];
  for (const sel of roots) {
    for (const root of document.querySelectorAll(sel)) {
      if (!visible(root)) continue;
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode()) {
        if (!n.nodeValue.trim()) continue;
        const el = n.parentElement;
        if (!el || !visible(el) || el.closest('script, style, option, svg')) continue;
        const range = document.createRange();
        range.selectNodeContents(n);
        const rects = [...range.getClientRects()].filter((r) => r.width > 0 && r.height > 0);
        if (!rects.length) continue;
        texts.push({ el, rects, text: n.nodeValue.trim().slice(0, 40) });
      }
      for (const c of root.querySelectorAll('button, input:not([type=radio]), select, a[href], .switch')) {
        if (visible(c)) controls.push({ el: c, r: c.getBoundingClientRect() });
      }
      if (root.matches('button, input, select')) controls.push({ el: root, r: root.getBoundingClientRect() });
      for (const ic of root.querySelectorAll('svg.ic')) {
        if (visible(ic)) icons.push({ el: ic, r: ic.getBoundingClientRect() });
      }
    }
  }

  for (const t of texts) {
    const one = oneLine.find((sel) => t.el.closest(sel));
    if (one && new Set(t.rects.map((r) => Math.round(r.top))).size > 1) out.push(`text "${t.text}" in ${name(t.el)} wraps`);
  }
  for (const sel of roots) {
    for (const grid of document.querySelectorAll(sel + ' .cs-grid')) {
      if (!capeColumn || !visible(grid)) continue;
      const cols = getComputedStyle(grid).gridTemplateColumns.split(' ').map(parseFloat);
      if (cols.some((w) => w < capeColumn - 0.5)) out.push(`cape tiles in columns of ${cols.map(Math.round).join(', ')} px`);
    }
  }
  for (const sel of roots) {
    for (const [col, px] of Object.entries(narrowest)) {
      for (const el of document.querySelectorAll(sel + ' ' + col)) {
        const w = el.getBoundingClientRect().width;
        if (visible(el) && w < px - 0.5) out.push(`${name(el)} is a column of ${Math.round(w)} px, narrower than ${px} px`);
      }
    }
  }
  for (const t of texts) {
    for (const [sel, boxSel] of Object.entries(alignLeft)) {
      const box = t.el.closest(sel) && t.el.closest(boxSel);
      if (!box) continue;
      const b = box.getBoundingClientRect();
      const cs = getComputedStyle(box);
      const start = b.left + parseFloat(cs.borderLeftWidth) + parseFloat(cs.paddingLeft);
      if (t.rects.some((r) => Math.abs(r.left - start) > 1)) out.push(`text "${t.text}" in ${name(box)} does not start at its left edge`);
    }
  }
  for (const t of texts) {
    if (allowed(t.el)) continue;
    const clips = clippers(t.el, true);
    for (const r of t.rects) {
      if (r.left < -1 || r.right > W + 1) {
        out.push(`text "${t.text}" in ${name(t.el)} leaves the window`);
        break;
      }
      const c = clips.find((c) => outside(r, c));
      if (c) {
        out.push(`text "${t.text}" in ${name(t.el)} is cut by ${name(c.el)}`);
        break;
      }
    }
  }
  for (const c of controls) {
    if (c.r.left < -1 || c.r.right > W + 1) {
      out.push(`control ${name(c.el)} leaves the window`);
      continue;
    }
    const clip = clippers(c.el).find((k) => outside(c.r, k));
    if (clip) out.push(`control ${name(c.el)} lies outside ${name(clip.el)}`);
  }
  // Overlaps: two controls, two texts of different elements, a text and a control that does not
  // hold it; one pixel of contact is no overlap. A text that runs up to another text, an icon or a
  // control on its line touches it: that reads as one word, or as a word under a picture or a
  // button.
  const hit = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 1.5 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1.5;
  const touch = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > -1 &&
    Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 1.5;
  // Texts that flow in one paragraph (inline parts of one block) are one text: a word made of two
  // weights touches itself.
  const blocks = new Map();
  const blockOf = (el) => {
    let b = blocks.get(el);
    if (!b) {
      for (b = el; b.parentElement && getComputedStyle(b).display === 'inline';) b = b.parentElement;
      blocks.set(el, b);
    }
    return b;
  };
  const related = (a, b) => a.contains(b) || b.contains(a);
  // Only what is shown can lie over something: the part of a box that a scroller or another
  // clipping box hides (content scrolled out of view) takes no part in overlaps. A text is also
  // clipped by its own element (the lines a line clamp hides).
  const shown = (el, r, self = false) => {
    let { left, top, right, bottom } = r;
    for (let a = self ? el : el.parentElement; a && a !== document.body; a = a.parentElement) {
      const cs = overflowOf(a);
      if (cs.overflowX === 'visible' && cs.overflowY === 'visible') continue;
      const c = a.getBoundingClientRect();
      [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
    }
    return { left, top, right, bottom };
  };
  for (const c of controls) c.v = shown(c.el, c.r);
  for (const ic of icons) ic.v = shown(ic.el, ic.r);
  for (let i = 0; i < controls.length; i++) {
    for (let j = i + 1; j < controls.length; j++) {
      const a = controls[i];
      const b = controls[j];
      if (!related(a.el, b.el) && hit(a.v, b.v)) out.push(`controls ${name(a.el)} and ${name(b.el)} overlap`);
    }
  }
  const boxes = texts.map((t) => ({ ...t, rects: t.rects.map((r) => shown(t.el, r, true)) }));
  for (let i = 0; i < boxes.length; i++) {
    const a = boxes[i];
    for (let j = i + 1; j < boxes.length; j++) {
      const b = boxes[j];
      if (a.el === b.el || related(a.el, b.el)) continue;
      const near = blockOf(a.el) === blockOf(b.el) ? hit : touch;
      if (a.rects.some((ra) => b.rects.some((rb) => near(ra, rb)))) out.push(`texts "${a.text}" and "${b.text}" touch or overlap`);
    }
    for (const ic of icons) {
      if (related(a.el, ic.el)) continue;
      if (a.rects.some((r) => touch(r, ic.v))) out.push(`text "${a.text}" touches or lies over an icon in ${name(ic.el.parentElement)}`);
    }
    for (const c of controls) {
      if (c.el.contains(a.el) || a.el.contains(c.el)) continue;
      if (a.rects.some((r) => touch(r, c.v))) out.push(`text "${a.text}" touches or lies under control ${name(c.el)}`);
    }
  }
  // The bars of the week tile are a picture that texts must stay clear of.
  for (const bars of document.querySelectorAll('.tiles .bars')) {
    if (!visible(bars)) continue;
    const r = bars.getBoundingClientRect();
    for (const t of texts) {
      if (bars.parentElement.contains(t.el) && t.rects.some((x) => hit(x, r))) out.push(`text "${t.text}" runs under the week's bars`);
    }
  }
  return [...new Set(out)];
}

// The pages both scans visit, and the dialogs of fixed width that open over them, each with texts
// as long as it gets (page functions, run in the page).
export const PAGES = ['home', 'mods', 'servers', 'capes', 'versions', 'screenshots', 'news', 'settings'];
export const DIALOGS = {
  'add server': () => addServerDialog(),
  'account (official start)': () => accountDialog(),
  'crash': () => crashDialog({ mc: '1.21.11', crashed: true, crash_report: '/tmp/crash-report.txt',
    last_lines: ['[12:00:00] [Render thread/ERROR]: Crash'] }),
  'missing launcher': () => missingLauncherDialog(),
  'remove version': () => { confirmBox(t('Minecraft {mc} entfernen?', { mc: '1.21.11' }),
    t('Der Spielordner mit Welten, Einstellungen, Mods und Screenshots dieser Version wandert in den Papierkorb. Von dort kannst du ihn wiederherstellen.'),
    t('In den Papierkorb')); },
};

// Runs in the page: what a player who plays has besides the catalog, the same in both scans:
// play statistics whose values are as long as they get, version 26.1 installed, and a page of
// Modrinth results for it (Fabric API with its tag, one title of one long word, one short title
// beside the "installed" button, the widest action in some languages). The Mods & Packs
// page is scanned with 26.1 selected. `catalog`, when given, stands in for a catalog the page
// could not load (the real window reaches no vendor).
export function stagePlayer({ catalog }) {
  if (catalog) {
    S.cat = catalog;
    S.sel = pickDefault();
  }
  const now = Math.floor(Date.now() / 1000);
  S.stats = {
    total_seconds: 13320, launches: 1234, last: now - 7200, last_mc: '1.21.11',
    versions: { '1.21.11': { seconds: 13320, launches: 1234 } }, week: [3600, 0, 7200, 1800, 0, 5400, 13320],
  };
  S.inst['26.1'] = { mc: '26.1', kavelnor: '2.0', kavelnor_file: 'kavelnor-2.0+26.1.jar', fabric_loader: '0.16.14',
    fabric_api: '0.120.0+26.1', fabric_api_file: 'fabric-api-0.120.0+26.1.jar', java: 25 };
  const hit = (i, id, title) => ({ id, slug: 'slug-' + i, title, author: 'Author' + i, icon: null,
    description: 'A mod that does thing number ' + i + ' and explains it at some length.',
    downloads: 1234567 - i, follows: 43210 + i, installed: false });
  const hits = [hit(0, 'P7dR8mSH', 'Fabric API'), hit(1, 'Proj101', 'ImmediatelyFastRenderingExtensionsPack'),
    { ...hit(2, 'Proj102', 'Tiny Mod'), installed: true }];
  Object.assign(S.m, { tab: 'discover', kind: 'mod', hits, total: hits.length, offset: hits.length, mc: '26.1', hitsKind: 'mod' });
  renderHome();
}

// The catalog the fake vendor serves, for the real window.
export const CATALOG = {
  releases: [
    { mc: '1.21.11', version: '2.0', file: 'kavelnor-2.0+1.21.11.jar', size: 25, java: 21 },
    { mc: '1.21.1', version: '2.0', file: 'kavelnor-2.0+1.21.1.jar', size: 24, java: 21 },
    { mc: '26.1', version: '2.0', file: 'kavelnor-2.0+26.1.jar', size: 22, java: 25 },
  ],
  news: [{ date: '2026-12-01', title: '<img src=x onerror="window.__pwned=1">Sale & more', text: '<b>not bold</b>', url: null, image: null, i18n: {} }],
  launcher: { version: '2.10.0', url: 'https://example.invalid/' },
  offline: false,
};
