// Loads the cape page's script into a bare context without a page, so that its pure parts (the
// drawing model, templates, keys, the market order) can be tested under Node. The shell's helpers
// it uses at load time are stand-ins that translate nothing.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const source = readFileSync(join(root, 'src', 'studio.js'), 'utf8');

const fill = (text, vars) => String(text).replace(/\{(\w+)\}/g, (whole, k) => (vars && k in vars ? String(vars[k]) : whole));

export function loadStudio() {
  const store = new Map();
  const context = vm.createContext({
    console,
    S: { market: null, o: null, prof: null, page: 'home' },
    models: { hero: null, cape: null },
    localStorage: {
      getItem: (k) => (store.has(k) ? store.get(k) : null),
      setItem: (k, v) => store.set(k, String(v)),
      removeItem: (k) => store.delete(k),
    },
    t: fill,
    tk: (k) => k,
    tp: (k, n, vars) => fill(k, Object.assign({ n }, vars)),
    fmtDate: (d) => String(d),
    fmtCount: (n) => String(n),
    debounce: (f) => f,
  });
  vm.runInContext(source, context, { filename: 'studio.js' });
  return (name) => vm.runInContext(name, context);
}
