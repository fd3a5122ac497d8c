// The main page preloads every module the console starts with: main.js's static imports,
// followed through every module they import, and the files main.js imports at its start.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const app = path.join(here, '..', 'app');

function staticImports(file) {
  const source = fs.readFileSync(path.join(app, file), 'utf8');
  return [...source.matchAll(/^\s*import\s[^'"]*?from\s*['"](\.[^'"]+)['"]/gms)].map((m) =>
    path.posix.normalize(path.posix.join(path.posix.dirname(file), m[1])),
  );
}

function closure(start) {
  const seen = new Set();
  const queue = [start];
  while (queue.length) {
    const f = queue.shift();
    if (seen.has(f)) continue;
    seen.add(f);
    queue.push(...staticImports(f));
  }
  return seen;
}

test('the main page preloads exactly the modules the console loads at its start', () => {
  const page = fs.readFileSync(path.join(here, '..', 'windex.html'), 'utf8');
  const preloaded = [...page.matchAll(/<link rel="modulepreload" href="\/root\/QMXSYS\/qmxweb\/([^"]+)">/g)].map((m) => m[1]);
  assert.equal(new Set(preloaded).size, preloaded.length, 'a module is preloaded twice');
  const main = fs.readFileSync(path.join(app, 'main.js'), 'utf8');
  const dynamic = [...main.matchAll(/import\(['"]\.\/([^'"]+)['"]\)/g)].map((m) => m[1]);
  assert.ok(dynamic.length >= 3, 'main.js imports its tables at its start');
  assert.deepEqual(new Set(preloaded), new Set([...closure('main.js'), ...dynamic]));
  // The page's own module script imports main.js by the same address the links give.
  assert.match(page, /import \{ startConsole \} from '\/root\/QMXSYS\/qmxweb\/main\.js'/);
});
