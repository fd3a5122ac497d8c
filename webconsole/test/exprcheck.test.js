// The Expression view's look at a text before it is sent: unknown keywords, brackets and
// quotes left open or closing nothing, routers the unit does not have; and every example
// of the reference the build writes passes it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checkExpression, nearestKeyword } from '../app/exprcheck.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');
const file = process.env.QMX_EQUIPMENT_JS
  ? path.join(path.dirname(process.env.QMX_EQUIPMENT_JS), 'expressions.js')
  : [path.join(repo, 'build/test/webconsole/expressions.js'), path.join(repo, 'build/run/webconsole/expressions.js')].find(
      (f) => fs.existsSync(f),
    );
const built = file && fs.existsSync(file) ? await import(pathToFileURL(file).href) : null;

const keywords = ['AC', 'IF', 'EQ', 'XPT', 'TSS', 'IV', 'LIN', 'I2N'];
const routers = ['VH', 'PG'];
const check = (text, r = routers) => checkExpression(text, { keywords, routers: r }).map((f) => f.what);

test('texts the unit reads as meant have nothing to look at', () => {
  for (const text of [
    'CAM1',
    "XPT('VH::002[1]')",
    'xpt (VH::002[1])',
    "IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)XPT('VH::001[1]'),'CAM (live')",
    "'a ) b' \"it's\"",
    'I2N(3)',
    'PG::001[1] and 12(3)',
  ])
    assert.deepEqual(check(text), [], text);
});

test('each slip is named at its character, with what the display will show', () => {
  const cases = [
    ["XTP('VH::002[1]')", [/^"XTP\(" at character 1 is no keyword of the unit's: the display shows "XTP" as text \(did you mean XPT\?\)$/]],
    ["AC(1)FOO (2)", [/^"FOO\(" at character 6 is no keyword/]],
    ["XPT('VH::002[1]'", [/^"\(" at character 4 is not closed \(a "\)" is missing\)$/]],
    ["XPT('VH::002[1])", [/^"\(" at character 4 is not closed/, /^the quote ' at character 5 is not closed/]],
    ['AC(1))CAM', [/^"\)" at character 6 closes nothing: the unit stops reading the text there/]],
    ['XPT(VH::002[1)', [/^"\[" at character 12 is not closed before the "\)" at character 14$/]],
    ["XPT('VX::002[1]')", [/^"VX::" at character 6: the unit has no router named VX \(its routers: VH, PG\)$/]],
  ];
  for (const [text, want] of cases) {
    const got = check(text);
    assert.equal(got.length, want.length, `${text}: ${JSON.stringify(got)}`);
    want.forEach((re, i) => assert.match(got[i], re, text));
  }
});

test('routers are named unknown only when the unit said which it has', () => {
  assert.deepEqual(check("XPT('VX::1[1]')", null), []);
  assert.match(check("XPT('VX::1[1]')", [])[0], /the unit has no router named VX \(it has no router\)/);
  assert.deepEqual(check("XPT('vh::1[1]')"), []);
});

test('the nearest keyword: one letter changed, added, dropped or two swapped', () => {
  const table = [
    ['XTP', 'XPT'],
    ['XPTT', 'XPT'],
    ['XP', 'XPT'],
    ['LIM', 'LIN'],
    ['ZZZZZ', null],
  ];
  for (const [name, want] of table) assert.equal(nearestKeyword(name, keywords), want, name);
});

test('every example of the built reference passes the check on its own keyword table', { skip: built ? false : 'no build has written expressions.js' }, () => {
  const names = built.keywords.map((k) => k.name);
  assert.equal(names.length, 98);
  for (const e of built.examples) assert.deepEqual(checkExpression(e.text, { keywords: names }), [], e.text);
});
