// The console under a flood of lines, run in the page: in Chromium by console.test.mjs, in
// WebKitGTK in the real window by the same file through the program's test hook. Answers what it
// saw; console.test.mjs judges it (expectFlood), the same for both engines.

// Runs in the page (no imports: it goes in as source). The panel is opened and filled here.
export async function consoleFlood() {
  const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  const body = document.getElementById('consoleBody');
  const rows = () => [...body.children].filter((r) => r.tagName === 'DIV' && !r.classList.contains('console-empty'));
  // The body's own padding above the first and below the last line.
  const edges = () => {
    const b = body.getBoundingClientRect();
    return { top: b.top, bottom: b.top + body.clientHeight, pad: 8 };
  };
  // Whether the rows drawn fill the visible part of the body without gaps or overlaps, and hold
  // consecutive kept lines (or consecutive matches of the filter).
  const covered = (lines) => {
    const list = rows();
    if (!list.length) return 'no rows';
    const e = edges();
    const rects = list.map((r) => r.getBoundingClientRect());
    for (let i = 1; i < rects.length; i++) {
      if (Math.abs(rects[i].top - rects[i - 1].bottom) > 1) return `rows ${i - 1} and ${i} apart by ${rects[i].top - rects[i - 1].bottom}`;
    }
    if (rects[0].top > e.top + e.pad + 1) return `blank above the first row (${rects[0].top - e.top} px)`;
    const last = rects[rects.length - 1];
    const end = body.scrollHeight - body.scrollTop - body.clientHeight <= 1;
    if (!end && last.bottom < e.bottom - 1) return `blank below the last row (${e.bottom - last.bottom} px)`;
    // Empty lines repeat: any place in the log where the rows' texts follow each other will do.
    const texts = list.map((r) => r.textContent);
    for (let at = lines.indexOf(texts[0]); at >= 0; at = lines.indexOf(texts[0], at + 1)) {
      if (texts.every((t, i) => lines[at + i] === t)) return '';
    }
    return 'the rows are not consecutive kept lines';
  };
  const atEnd = () => {
    const list = rows();
    const last = list[list.length - 1].getBoundingClientRect();
    return Math.abs(last.bottom - (edges().bottom - edges().pad)) <= 2;
  };
  const topRow = () => {
    const e = edges();
    return rows().find((r) => r.getBoundingClientRect().bottom > e.top + 1);
  };
  const userScroll = async (top) => {
    body.scrollTop = top;
    body.dispatchEvent(new Event('scroll'));
    await frames();
    await frames();
  };
  let n = 0;
  const lines = (count, long) => Array.from({ length: count }, () => {
    n++;
    if (long && n % 7 === 0) return `[12:00:00] [Render thread/WARN]: line ${n} ` + 'x'.repeat(300 + (n % 5) * 97);
    if (n % 11 === 0) return '';
    if (n % 13 === 0) return `\tat net.kavelnor.Game.tick(Game.java:${n})`;
    return `[12:00:00] [Render thread/${n % 17 ? 'INFO' : 'ERROR'}]: line ${n}`;
  });
  const out = {};

  document.getElementById('consoleFilter').value = '';
  S.logs = [];
  if (document.getElementById('console').hidden) document.getElementById('consoleBtn').click();
  renderConsole();
  await frames();

  // A flood: 24 deliveries of 400 lines, one a frame.
  let most = 0;
  const started = performance.now();
  for (let k = 0; k < 24; k++) {
    addLogs(lines(400, true));
    await new Promise((r) => requestAnimationFrame(r));
    most = Math.max(most, rows().length);
  }
  await frames();
  out.floodMs = Math.round(performance.now() - started);
  out.flood = { kept: S.logs.length, mostRows: most, viewRows: Math.ceil(body.clientHeight / 18), last: rows().at(-1).textContent === S.logs.at(-1), atEnd: atEnd(), covered: covered(S.logs) };

  // Anywhere the user scrolls to, the rows fill the view.
  const spots = [0, 0.13, 0.5, 0.77, 0.999];
  out.scrolled = [];
  for (const f of spots) {
    await userScroll(f * (body.scrollHeight - body.clientHeight));
    out.scrolled.push(covered(S.logs));
  }

  // Scrolled up, the line at the top stays where it is while lines come and old ones go; once it
  // has gone, the view shows the oldest kept line.
  await userScroll(0.5 * (body.scrollHeight - body.clientHeight));
  const anchor = topRow();
  const text = anchor.textContent, y = anchor.getBoundingClientRect().top;
  addLogs(lines(120, true));
  await frames();
  const again = rows().find((r) => r.textContent === text);
  out.anchored = { kept: !!again, moved: again ? Math.abs(again.getBoundingClientRect().top - y) > 1 : null,
    follows: rows().at(-1).textContent === S.logs.at(-1), covered: covered(S.logs) };
  addLogs(lines(4000, false));
  await frames();
  out.dropped = { top: topRow().textContent === S.logs[0], covered: covered(S.logs) };

  // Back at the end, it follows again.
  await userScroll(body.scrollHeight);
  addLogs(lines(50, true));
  await frames();
  out.follows = { last: rows().at(-1).textContent === S.logs.at(-1), atEnd: atEnd() };

  // Selected text stays put while lines come; the view catches up once the selection ends.
  const select = (row) => {
    const range = document.createRange();
    range.selectNodeContents(row);
    document.getSelection().removeAllRanges();
    document.getSelection().addRange(range);
    return row.textContent;
  };
  // The selection still lies in the row (its text as the engine tells it may differ in white space).
  const holds = (row) => {
    const sel = document.getSelection();
    return !sel.isCollapsed && row.contains(sel.anchorNode) && row.contains(sel.focusNode);
  };
  let picked = rows().at(-3);
  let pickedText = select(picked);
  addLogs(lines(500, false));
  await frames();
  out.selection = { row: picked.isConnected && picked.textContent === pickedText, text: holds(picked) };
  document.getSelection().removeAllRanges();
  await frames();
  await frames();
  out.selection.after = rows().at(-1).textContent === S.logs.at(-1) && atEnd();
  // Scrolled away, as a selection dragged past the top of the view would be: its rows stay.
  picked = rows().at(-3);
  pickedText = select(picked);
  await userScroll(body.scrollTop - 80 * 18);
  out.selection.scrolled = picked.isConnected && picked.textContent === pickedText && holds(picked) && covered(S.logs) === '';
  document.getSelection().removeAllRanges();

  // With a filter: only matches, the newest at the end, also while lines come.
  const filter = document.getElementById('consoleFilter');
  filter.value = 'error';
  filter.dispatchEvent(new Event('input'));
  addLogs(lines(800, true));
  await frames();
  const matches = S.logs.filter((l) => l.toLowerCase().includes('error'));
  out.filtered = { all: rows().every((r) => r.textContent.toLowerCase().includes('error')),
    last: rows().at(-1).textContent === matches.at(-1), atEnd: atEnd(), covered: covered(matches) };
  filter.value = '';
  filter.dispatchEvent(new Event('input'));
  await frames();

  // A long last line wraps, and the end is still in view.
  addLogs(['z'.repeat(5000), 'the end']);
  await frames();
  out.longLast = { last: rows().at(-1).textContent === 'the end', atEnd: atEnd(), covered: covered(S.logs) };
  return out;
}

// What both engines must show.
export const FLOOD_EXPECTED = {
  flood: { kept: 4000, last: true, atEnd: true, covered: '' },
  scrolled: ['', '', '', '', ''],
  anchored: { kept: true, moved: false, follows: false, covered: '' },
  dropped: { top: true, covered: '' },
  follows: { last: true, atEnd: true },
  selection: { row: true, text: true, scrolled: true, after: true },
  filtered: { all: true, last: true, atEnd: true, covered: '' },
  longLast: { last: true, atEnd: true, covered: '' },
};
