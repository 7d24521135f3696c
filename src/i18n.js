'use strict';
// The UI's own translation: German keys looked up in the tables that the native side hands out.
// The page stays invisible until i18nInit has run (the style sheet waits for the "i18n" class).

const LANGS = [
  { code: 'en', name: 'English', locale: 'en-US' },
  { code: 'de', name: 'Deutsch', locale: 'de-DE' },
  { code: 'es', name: 'Español', locale: 'es-ES' },
  { code: 'pt', name: 'Português (Brasil)', locale: 'pt-BR' },
  { code: 'fr', name: 'Français', locale: 'fr-FR' },
  { code: 'it', name: 'Italiano', locale: 'it-IT' },
  { code: 'pl', name: 'Polski', locale: 'pl-PL' },
  { code: 'ru', name: 'Русский', locale: 'ru-RU' },
  { code: 'uk', name: 'Українська', locale: 'uk-UA' },
  { code: 'tr', name: 'Türkçe', locale: 'tr-TR' },
  { code: 'zh', name: '简体中文', locale: 'zh-CN' },
  { code: 'ja', name: '日本語', locale: 'ja-JP' },
  { code: 'ko', name: '한국어', locale: 'ko-KR' },
];

const I18N = { lang: 'de', locale: 'de-DE', table: {}, en: {} };

// Start-up steps are marked on the page's performance timeline, so a benchmark can read how long
// each took; a mark costs next to nothing.
function startMark(name) {
  if (window.performance && performance.mark) performance.mark('start:' + name);
}
startMark('scripts');

// Marks a key that is stored now and translated later with t().
function tk(key) {
  return key;
}

function i18nRaw(key) {
  const own = I18N.table[key];
  if (own !== undefined && own !== null && own !== '') return own;
  if (I18N.lang === 'de') return undefined;
  const en = I18N.en[key];
  if (en !== undefined && en !== null && en !== '') return en;
  return undefined;
}

// Placeholders are filled as given; callers escape outside text before it goes into HTML.
function i18nFill(text, vars) {
  if (!vars) return String(text);
  return String(text).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, word) =>
    Object.prototype.hasOwnProperty.call(vars, word) ? String(vars[word]) : whole);
}

function t(key, vars) {
  const raw = i18nRaw(key);
  let text = key;
  if (raw !== undefined) {
    if (typeof raw === 'object') text = typeof raw.other === 'string' ? raw.other : key;
    else text = raw;
  }
  return i18nFill(text, vars);
}

function i18nPluralCategory(n) {
  try {
    return new Intl.PluralRules(I18N.locale).select(n);
  } catch (e) {
    return 'other';
  }
}

function i18nNumber(n) {
  try {
    return new Intl.NumberFormat(I18N.locale).format(n);
  } catch (e) {
    return String(n);
  }
}

function tp(key, n, vars) {
  const raw = i18nRaw(key);
  let text = key;
  if (raw !== undefined && typeof raw === 'object') {
    const form = raw[i18nPluralCategory(n)];
    if (typeof form === 'string' && form !== '') text = form;
    else if (typeof raw.other === 'string') text = raw.other;
  } else if (typeof raw === 'string') {
    text = raw;
  }
  return i18nFill(text, Object.assign({ n: i18nNumber(n) }, vars || {}));
}

function i18nKey(value) {
  return String(value || '').replace(/\s+/g, ' ').trim();
}

function i18nApply(root) {
  root = root || document;
  root.querySelectorAll('[data-t]').forEach((el) => {
    const key = i18nKey(el.getAttribute('data-t'));
    if (key) {
      const vars = {};
      el.querySelectorAll('[data-slot]').forEach((slot) => {
        vars[slot.getAttribute('data-slot')] = slot.outerHTML;
      });
      // Our own table text plus our own slot markup; no outside text passes here.
      el.innerHTML = t(key, vars);
      return;
    }
    el.childNodes.forEach((node) => {
      if (node.nodeType !== Node.TEXT_NODE) return;
      const trimmed = node.nodeValue.trim();
      if (!trimmed) return;
      node.nodeValue = node.nodeValue.replace(trimmed, () => t(i18nKey(trimmed)));
    });
  });
  for (const attr of ['title', 'placeholder', 'aria-label']) {
    root.querySelectorAll('[data-t-' + attr + ']').forEach((el) => {
      const key = i18nKey(el.getAttribute('data-t-' + attr) || el.getAttribute(attr));
      if (key) el.setAttribute(attr, t(key));
    });
  }
}

function i18nGuess() {
  let prefs = navigator.languages;
  if (!prefs || !prefs.length) prefs = [navigator.language || ''];
  for (const p of prefs) {
    const code = String(p || '').toLowerCase().split(/[-_]/)[0];
    if (LANGS.some((l) => l.code === code)) return code;
  }
  return 'en';
}

function i18nLangAttr(code) {
  return code === 'zh' ? 'zh-Hans' : code;
}

function i18nCall(cmd, args) {
  return window.native.invoke(cmd, args || {});
}

async function i18nSwitch(code) {
  if (code === I18N.lang) return;
  await i18nCall('set_language', { lang: code });
  location.reload();
}

function i18nButtons(cls) {
  return LANGS.map((l) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = (cls || '') + (l.code === I18N.lang ? (cls ? ' on' : 'on') : '');
    b.dataset.lang = l.code;
    b.lang = i18nLangAttr(l.code);
    const name = document.createElement('b');
    name.textContent = l.name;
    const code = document.createElement('small');
    code.textContent = l.code.toUpperCase();
    b.append(name, code);
    return b;
  });
}

function i18nPick(code) {
  i18nSwitch(code).catch((e) => {
    if (typeof toast === 'function') toast(e && e.message ? e.message : String(e), 'err');
  });
}

function i18nPicker() {
  const cur = LANGS.find((l) => l.code === I18N.lang) || LANGS[0];
  const name = document.getElementById('langName');
  if (name) name.textContent = cur.name;
  const btn = document.getElementById('langBtn');
  const pop = document.getElementById('langPop');
  if (btn && pop) {
    pop.replaceChildren(...i18nButtons(''));
    pop.hidden = true;
    btn.setAttribute('aria-expanded', 'false');
    const close = () => {
      pop.hidden = true;
      btn.setAttribute('aria-expanded', 'false');
    };
    if (!btn.dataset.bound) {
      btn.dataset.bound = '1';
      btn.addEventListener('click', () => {
        if (!pop.hidden) return close();
        const r = btn.getBoundingClientRect();
        pop.style.top = r.bottom + 6 + 'px';
        pop.hidden = false;
        // Measured once shown: the pop-up keeps 8 px clear of the window's right edge.
        pop.style.left = Math.max(8, Math.min(r.left, window.innerWidth - pop.offsetWidth - 8)) + 'px';
        btn.setAttribute('aria-expanded', 'true');
        const on = pop.querySelector('button.on');
        if (on) on.focus();
      });
      document.addEventListener('mousedown', (e) => {
        if (!pop.hidden && !pop.contains(e.target) && !btn.contains(e.target)) close();
      });
      document.addEventListener('keydown', (e) => {
        if (e.key === 'Escape' && !pop.hidden) {
          close();
          btn.focus();
        }
      });
      pop.addEventListener('click', (e) => {
        const b = e.target.closest('[data-lang]');
        if (b) i18nPick(b.dataset.lang);
      });
    }
  }
  const grid = document.getElementById('setLang');
  if (grid) {
    grid.replaceChildren(...i18nButtons('lang-b'));
    if (!grid.dataset.bound) {
      grid.dataset.bound = '1';
      grid.addEventListener('click', (e) => {
        const b = e.target.closest('[data-lang]');
        if (b) i18nPick(b.dataset.lang);
      });
    }
  }
}

async function i18nInit() {
  try {
    let code = '';
    try {
      code = await i18nCall('get_language');
    } catch (e) {
      code = '';
    }
    if (!code) {
      try {
        code = await i18nCall('set_language', { lang: i18nGuess() });
      } catch (e) {
        code = 'en';
      }
    }
    startMark('language');
    const entry = LANGS.find((l) => l.code === code) || LANGS[0];
    const table = (c) => i18nCall('i18n_table', { lang: c }).catch(() => ({}));
    const [own, en] = await Promise.all([table(entry.code), entry.code === 'en' ? null : table('en')]);
    startMark('tables');
    I18N.lang = entry.code;
    I18N.locale = entry.locale;
    I18N.table = own && typeof own === 'object' ? own : {};
    I18N.en = entry.code === 'en' ? I18N.table : en && typeof en === 'object' ? en : {};
    document.documentElement.lang = i18nLangAttr(entry.code);
    i18nApply(document);
    i18nPicker();
  } finally {
    document.documentElement.classList.add('i18n');
    startMark('visible');
  }
}

const I18N_READY = i18nInit();
