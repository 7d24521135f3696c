// The cape page's rules that need no page: template forms and keys, expiry messages, the market
// order, items from keys and which item the player wears.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { loadStudio } from './harness.mjs';

const ORDER = ['stil', 'muster', 'farbe1', 'farbe2', 'logo', 'text', 'rahmen', 'glanz'];

test('templates are normalised to the form that is sent and keyed', () => {
  const g = loadStudio();
  const tplNorm = g('tplNorm');
  const cases = [
    {
      why: 'upper-case colours are lower-cased, a three-digit colour falls back to the default',
      in: { stil: 'Designer', farbe1: '#AABBCC', farbe2: '#abc', muster: 'Karo', text: 'ABCD' },
      out: { stil: 'Designer', muster: 'Karo', farbe1: '#aabbcc', farbe2: '#a855f7', logo: true, text: 'ABC', rahmen: true, glanz: true },
    },
    {
      why: 'logo off empties the text; switches given as false stay off',
      in: { stil: 'Plasma', logo: false, text: 'XYZ', rahmen: false, glanz: false, muster: 'Karo' },
      out: { stil: 'Plasma', muster: 'Streifen', farbe1: '#7c3aed', farbe2: '#22d3ee', logo: false, text: '', rahmen: false, glanz: false },
    },
    {
      why: 'a style without colours always gets the designer colours',
      in: { stil: 'Galaxie', farbe1: '#000000', text: '  ab  ' },
      out: { stil: 'Galaxie', muster: 'Streifen', farbe1: '#5b7cff', farbe2: '#a855f7', logo: true, text: 'ab', rahmen: true, glanz: true },
    },
    {
      why: 'fixed styles take no options',
      in: { stil: 'Nordlicht', farbe1: '#112233', logo: true, text: 'ABC', rahmen: true },
      out: { stil: 'Nordlicht', muster: '', farbe1: '', farbe2: '', logo: false, text: '', rahmen: false, glanz: false },
    },
    {
      why: 'an unknown style and pattern count as the designer with stripes',
      in: { stil: 'Neon', muster: 'Punkte', farbe1: 12 },
      out: { stil: 'Designer', muster: 'Streifen', farbe1: '#5b7cff', farbe2: '#a855f7', logo: true, text: '', rahmen: true, glanz: true },
    },
  ];
  for (const c of cases) {
    const n = tplNorm(c.in);
    assert.deepEqual({ ...n }, c.out, c.why);
    assert.deepEqual(Object.keys(n), ORDER, c.why);
  }
  assert.equal(g('tplKey')({ stil: 'Kavelnor' }), 'tpl:{"stil":"Kavelnor","muster":"","farbe1":"","farbe2":"","logo":false,"text":"","rahmen":false,"glanz":false}');
  // Two spellings of one template give one key.
  assert.equal(g('tplKey')({ stil: 'Plasma', farbe1: '#7C3AED' }), g('tplKey')({ glanz: true, stil: 'Plasma' }));
});

test('the second line of a template says what differs from its default', () => {
  const tplSub = loadStudio()('tplSub');
  const cases = [
    [{ stil: 'Kavelnor', text: 'X' }, 'Das Original'],
    [{ stil: 'Designer' }, 'Muster nach Wahl'],
    [{ stil: 'Designer', muster: 'Karo', text: 'AB' }, 'Karo · „AB“'],
    [{ stil: 'Designer', muster: 'Wellen', logo: false }, 'Wellen'],
    [{ stil: 'Plasma', farbe1: '#000000' }, 'Logo'],
    [{ stil: 'Flammen', text: 'Q' }, '„Q“'],
  ];
  for (const [tpl, want] of cases) assert.equal(tplSub(tpl), want, JSON.stringify(tpl));
});

test('expiry messages are recognised with their filled-in error, others are not', () => {
  const isExpired = loadStudio()('isExpired');
  const cases = [
    ['Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an.', true],
    ['Deine Kavelnor-Anmeldung ist abgelaufen. Melde dich im Launcher an oder starte Kavelnor einmal.', true],
    ['Anmeldung abgelaufen, bitte neu anmelden (HTTP 401)', true],
    ['Anmeldung abgelaufen, bitte neu anmelden ()', true],
    ['Anmeldung abgelaufen, bitte neu anmelden (HTTP 401', false],
    ['Keine Verbindung zu kavelnor.invalid (Internet prüfen)', false],
    ['Fehler: Deine Microsoft-Anmeldung ist abgelaufen. Melde dich im Launcher neu an.', false],
  ];
  for (const [m, want] of cases) assert.equal(isExpired(m), want, m);
});

const MARKET = [
  { id: 'a000000001', hash: 'aaaaaaaaaaaa', title: 'Sonne', owner: 'Mia', wearers: 5, week: 1, since: '2026-01-03', image: 'data:a' },
  { id: 'a000000002', hash: 'bbbbbbbbbbbb', title: 'Mond', owner: 'Sonnenkind', wearers: 9, week: 3, since: '2026-03-01', image: 'data:b' },
  { id: 'a000000003', hash: 'cccccccccccc', title: 'Stern', owner: '', wearers: 7, week: 3, since: '2025-12-24', image: 'data:c' },
];

test('the market list filters by title or owner and sorts by the chosen order', () => {
  const view = loadStudio()('marketView');
  const ids = (q, sort) => view(MARKET, q, sort).map((m) => m.id.slice(-1)).join('');
  assert.equal(ids('', 'top'), '123');
  assert.equal(ids('  SONN ', 'top'), '12');
  assert.equal(ids('mia', 'top'), '1');
  assert.equal(ids('', 'week'), '231');
  assert.equal(ids('', 'new'), '213');
  assert.equal(ids('nichts', 'top'), '');
  assert.equal(MARKET.map((m) => m.id.slice(-1)).join(''), '123', 'the shared list keeps its order');
});

test('keys that find nothing give no item', () => {
  const g = loadStudio();
  g('CS').lib = { images: [{ id: 'abc', hash: '', created: 1, from_game: true, thumb: null }], favorites: [], recent: [], max: 24 };
  g('S').market = MARKET;
  const item = g('item');
  assert.equal(item('img:abc').title, 'Aus dem Spiel');
  assert.equal(item('mkt:a000000003').sub, 'von unbekannt');
  assert.equal(item('mkt:a000000002').sub, 'von Sonnenkind');
  assert.equal(item('tpl:{"stil":"Plasma","farbe1":"#ABCDEF"}').key, g('tplKey')({ stil: 'Plasma', farbe1: '#abcdef' }));
  for (const k of ['img:gone', 'mkt:ffffffffff', 'tpl:{"stil":"Neon"}', 'tpl:{nope', 'tpl:null', 'xyz:1', null]) {
    assert.equal(item(k), null, String(k));
  }
});

test('a market id keeps its listed case and a key of either case finds it', () => {
  const g = loadStudio();
  g('S').market = [{ ...MARKET[0], id: 'ABCDEF0123' }];
  const item = g('item');
  for (const k of ['mkt:ABCDEF0123', 'mkt:abcdef0123', 'mkt:AbCdEf0123']) {
    const it = item(k);
    assert.ok(it, k);
    assert.equal(it.id, 'ABCDEF0123', k);
    assert.equal(it.key, 'mkt:ABCDEF0123', k);
  }
  assert.equal(item('mkt:abcdef0124'), null);
});

test('the worn item is found by the status hash, else by the hash stored for this player', () => {
  const g = loadStudio();
  const CS = g('CS');
  const S = g('S');
  const wornKey = g('wornKey');
  CS.lib = { images: [{ id: 'img1', hash: '111111111111' }], favorites: [], recent: [], max: 24 };
  S.market = MARKET;
  const tpl = g('tplKey')({ stil: 'Flammen' });
  const cases = [
    { status: null, stored: null, want: null },
    { status: { signed_in: false, state: 'online', hash: '111111111111', uuid: 'u1' }, stored: null, want: null },
    { status: { signed_in: true, state: 'removed', hash: '111111111111', uuid: 'u1' }, stored: null, want: null },
    { status: { signed_in: true, state: 'blocked', hash: '111111111111', uuid: 'u1' }, stored: null, want: null },
    { status: { signed_in: true, state: 'online', hash: '111111111111', uuid: 'u1' }, stored: null, want: 'img:img1' },
    { status: { signed_in: true, state: 'pending', hash: 'bbbbbbbbbbbb', uuid: 'u1' }, stored: null, want: 'mkt:a000000002' },
    { status: { signed_in: true, state: 'online', hash: null, uuid: 'u1' }, stored: { key: tpl, hash: '999999999999', uuid: 'u1' }, want: tpl },
    { status: { signed_in: true, state: 'online', hash: null, uuid: 'u1' }, stored: { key: tpl, hash: '999999999999', uuid: 'u2' }, want: null },
    { status: { signed_in: true, state: 'online', hash: '999999999999', uuid: 'u1' }, stored: { key: tpl, hash: '999999999999', uuid: 'u2' }, want: tpl },
    { status: { signed_in: true, state: 'online', hash: '888888888888', uuid: 'u1' }, stored: { key: tpl, hash: '999999999999', uuid: 'u1' }, want: null },
  ];
  for (const c of cases) {
    CS.status = c.status;
    if (c.stored) g('localStorage').setItem('cs-worn', JSON.stringify(c.stored));
    else g('localStorage').removeItem('cs-worn');
    assert.equal(wornKey(), c.want, JSON.stringify(c));
  }
});
