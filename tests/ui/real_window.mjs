// The real window for the browser tests: the launcher itself, its page in WebKitGTK, on a private
// Xvfb display, in a fresh home with the given settings. A script runs in the page through the
// program's test hook (KAVELNOR_TEST_SCRIPT, the body of an async function) and what it returns
// is the answer.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { HIDE_FIGURES, SCALE } from './harness.mjs';

// The programs under test, which tests/ui/CMakeLists.txt names for every entry: one that is not
// named is a broken run, not a reason to skip.
export function programFromEnv(name) {
  const path = process.env[name];
  if (!path) throw new Error(name + ' is not set: the browser tests run through ctest, which sets it');
  return path;
}
export const LAUNCHER = programFromEnv('KAV_UI_LAUNCHER');
export const XSIZE = programFromEnv('KAV_UI_XSIZE');
export const TITLE = 'Kavelnor Launcher';

// A private X server; its number comes back through -displayfd.
export function startDisplay() {
  return new Promise((resolve, reject) => {
    const x = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1400x900x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'inherit', 'pipe'] });
    let out = '';
    x.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ name: ':' + out.trim(), proc: x });
    });
    x.on('exit', (code) => reject(new Error('Xvfb ended with ' + code)));
  });
}

export const run = (cmd, args, env) => new Promise((resolve) => {
  const p = spawn(cmd, args, { env, stdio: ['ignore', 'ignore', 'inherit'] });
  p.on('exit', (code) => resolve(code));
});

// What every test hook script may use: `sleep`, `frames` (two drawn frames), `until` (fails after
// `ms`, 200 s unless given, naming what it waited for) and `startPage` (the translations and the
// start page with its version are in, each within `ms`; no dialog left open).
const PAGE_WAITS = `
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const frames = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const until = async (check, what, ms = 200000) => {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('waited in vain for ' + what);
    await sleep(50);
  }
};
const startPage = async (ms = 200000) => {
  await until(() => document.documentElement.classList.contains('i18n'), 'the translations', ms);
  await until(() => S.o !== null && document.getElementById('verName').textContent !== '…', 'the start page', ms);
  dialogs.slice().forEach((d) => d.close());
};
`;

// Starts the program on `display` with `settings` stored and `script` (after PAGE_WAITS) as the
// page's test hook,
// calls `whileRunning(env)` once it runs, and answers the script's result (parsed from the JSON
// text the script returns) or fails after `limitMs`. The 3D figures are hidden, as in the browser
// tests that do not look at them (harness.mjs), unless `figures` is set.
export async function inRealWindow(display, { settings, script, limitMs, label = '', whileRunning, figures = false }) {
  const home = mkdtempSync(join(tmpdir(), 'kav-window-home-'));
  const dir = join(home, '.kavelnor');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, 'settings.json'), JSON.stringify(settings));
  writeFileSync(join(dir, 'servers.json'), '[]');
  const probe = join(home, 'probe.js');
  const hide = `document.head.append(Object.assign(document.createElement('style'), { textContent: ${JSON.stringify(HIDE_FIGURES)} }));\n`;
  writeFileSync(probe, (figures ? '' : hide) + PAGE_WAITS + script);
  const env = {
    ...process.env, DISPLAY: display, HOME: home, APPDATA: home, USERPROFILE: home,
    XDG_DATA_HOME: join(home, '.local/share'), XDG_CONFIG_HOME: join(home, '.config'), XDG_CACHE_HOME: join(home, '.cache'),
    XDG_RUNTIME_DIR: home, KAVELNOR_TEST_SCRIPT: probe, NO_AT_BRIDGE: '1', GDK_BACKEND: 'x11',
  };
  const child = spawn(LAUNCHER, [], { env, stdio: ['ignore', 'pipe', 'inherit'] });
  try {
    const result = new Promise((resolve, reject) => {
      let out = '';
      const limit = limitMs * SCALE;
      const timer = setTimeout(() => reject(new Error(`${label}: no report in ${limit} ms` +
        (SCALE > 1 ? ` (${limitMs} ms x${SCALE} for the machine's load)` : ''))), limit);
      child.stdout.on('data', (d) => {
        out += d;
        for (const line of out.split('\n')) {
          if (line.startsWith('KAVELNOR_TEST_RESULT ')) {
            clearTimeout(timer);
            resolve(JSON.parse(JSON.parse(line.slice('KAVELNOR_TEST_RESULT '.length))));
          } else if (line.startsWith('KAVELNOR_TEST_ERROR ')) {
            clearTimeout(timer);
            reject(new Error(line));
          }
        }
      });
      child.on('exit', (code) => {
        clearTimeout(timer);
        reject(new Error('the launcher ended with ' + code));
      });
    });
    result.catch(() => {});
    if (whileRunning) await whileRunning(env);
    return await result;
  } finally {
    const ended = new Promise((resolve) => {
      if (child.exitCode !== null || child.signalCode !== null) resolve();
      else child.on('exit', resolve);
    });
    child.kill('SIGTERM');
    await ended;
    rmSync(home, { recursive: true, force: true });
  }
}

// The X screen as RGB pixels (ImageMagick's import, as a binary PPM).
export function grabScreen(env) {
  return new Promise((resolve, reject) => {
    const p = spawn('import', ['-window', 'root', '-depth', '8', 'ppm:-'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
    const chunks = [];
    p.stdout.on('data', (d) => chunks.push(d));
    p.on('error', reject);
    p.on('exit', (code) => {
      if (code !== 0) return reject(new Error('import ended with ' + code));
      const buf = Buffer.concat(chunks);
      // P6, width, height, maximum, each followed by one blank.
      const head = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(buf.toString('latin1', 0, 64));
      if (!head || head[3] !== '255') return reject(new Error('import gave no 8-bit PPM'));
      resolve({ w: Number(head[1]), h: Number(head[2]), px: buf.subarray(head[0].length) });
    });
  });
}

// The box of all pixels of `colour` (the marker frame), or null.
export function boxOf(img, colour) {
  let [x0, y0, x1, y1] = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < img.h; y++) {
    for (let x = 0; x < img.w; x++) {
      const i = (y * img.w + x) * 3;
      if (img.px[i] === colour[0] && img.px[i + 1] === colour[1] && img.px[i + 2] === colour[2]) {
        [x0, y0, x1, y1] = [Math.min(x0, x), Math.min(y0, y), Math.max(x1, x), Math.max(y1, y)];
      }
    }
  }
  return x1 < 0 ? null : { x0, y0, x1, y1 };
}
