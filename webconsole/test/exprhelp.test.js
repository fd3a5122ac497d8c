// The expression reference beside the Expression view's editor: its grouping and search,
// and the file the build writes (qmxweb/expressions.js) against the evaluator's keyword
// table and the examples' page it is written from.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { groupKeywords, keywordCall, matchKeywords } from '../app/exprhelp.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

// The build's file: beside the equipment file the test command names, or in a build folder.
function expressionsFile() {
  if (process.env.QMX_EQUIPMENT_JS) return path.join(path.dirname(process.env.QMX_EQUIPMENT_JS), 'expressions.js');
  return [path.join(repo, 'build/test/webconsole/expressions.js'), path.join(repo, 'build/run/webconsole/expressions.js')]
    .find((f) => fs.existsSync(f)) ?? null;
}
const file = expressionsFile();
if (process.env.QMX_EQUIPMENT_JS && !fs.existsSync(file)) throw new Error(`the build wrote no ${file}`);
const built = file ? await import(pathToFileURL(file).href) : null;
const skip = built ? false : 'no build has written webconsole/expressions.js yet (ninja webconsole_files)';

const sample = [
  { name: 'AC', code: 2, group: 'Display codes', arguments: 'colour', gives: 'the display code for a colour' },
  { name: 'IF', code: 34, group: 'Text', arguments: 'condition, then, else', gives: 'then or else' },
  { name: 'NAME', code: 39, group: 'Variables', arguments: '', gives: "the display's name" },
  { name: 'GPV', code: 47, group: 'GPI', arguments: 'one argument', gives: 'nothing' },
  { name: 'XPT', code: 67, group: 'Routers', arguments: 'output resource', gives: 'the inputs the output selects now' },
  { name: 'XPD', code: 68, group: 'Routers', arguments: '', gives: 'nothing; clears what this level wrote so far' },
  { name: 'IV', code: 73, group: 'GPI', arguments: 'channel', gives: 'the GPI input' },
];

test('keywords are grouped in the order their groups first come, each group in table order', () => {
  assert.deepEqual(groupKeywords(sample).map((g) => [g.group, g.keywords.map((k) => k.name)]), [
    ['Display codes', ['AC']], ['Text', ['IF']], ['Variables', ['NAME']], ['GPI', ['GPV', 'IV']], ['Routers', ['XPT', 'XPD']],
  ]);
});

test('a keyword is written with its arguments in parentheses', () => {
  assert.equal(keywordCall(sample[4]), 'XPT(output resource)');
  assert.equal(keywordCall(sample[2]), 'NAME()');
});

test('a search finds every word of it in a name, the arguments or what a keyword gives; the keyword named first', () => {
  const cases = [
    ['', sample.map((k) => k.name)],
    ['  ', sample.map((k) => k.name)],
    ['xpt', ['XPT']],
    ['XPD', ['XPD']],
    ['output', ['XPT']],
    ['nothing', ['GPV', 'XPD']],
    ['the output selects', ['XPT']],
    ['gpi input', ['IV']],
    ['no such word', []],
    ['if', ['IF']],
  ];
  for (const [query, names] of cases) assert.deepEqual(matchKeywords(sample, query).map((k) => k.name), names, JSON.stringify(query));
  // "AC" is a keyword and a part of other words: the keyword comes first.
  const withAc = [...sample, { name: 'ACX', code: 99, group: 'X', arguments: 'ac', gives: '' }];
  assert.equal(matchKeywords(withAc.slice().reverse(), 'ac')[0].name, 'AC');
});

// The evaluator's keyword table, as src/tally/codetree.cpp spells it.
function keywordTable() {
  const source = fs.readFileSync(path.join(repo, 'src/tally/codetree.cpp'), 'utf8');
  const body = source.slice(source.indexOf('pszCodes['), source.indexOf('nullptr', source.indexOf('pszCodes[')));
  return [...body.matchAll(/"([0-9A-Z]+)"/g)].map((m) => m[1]);
}

test('the build\'s reference has every keyword of the evaluator\'s table, in its order, each with what it gives', { skip }, () => {
  const table = keywordTable();
  assert.equal(table.length, 98);
  assert.deepEqual(built.keywords.map((k) => k.name), table);
  built.keywords.forEach((k, i) => {
    assert.equal(k.code, i, k.name);
    for (const field of ['group', 'arguments', 'gives']) assert.equal(typeof k[field], 'string', `${k.name}.${field}`);
    assert.ok(k.group && k.gives, `${k.name} has a group and says what it gives`);
  });
  assert.ok(groupKeywords(built.keywords).length >= 5);
});

test('the build\'s examples are the expressions of examples/README.md, each once', { skip }, () => {
  const readme = fs.readFileSync(path.join(repo, 'examples/README.md'), 'utf8');
  assert.ok(built.examples.length >= 4);
  const texts = built.examples.map((e) => e.text);
  assert.equal(new Set(texts).size, texts.length);
  for (const e of built.examples) {
    assert.ok(readme.includes(e.text), `${e.text} is on the examples' page`);
    assert.ok(e.where.length > 0);
  }
  // The road example's two displays and the switcher's TSS are among them.
  for (const want of ["IF(EQ(XPT('VH::001[1]'),'VH::002[1]'),AC(1)AC(1)XPT('VH::001[1]'),XPT('VH::001[1]'))", "TSS('SW::1','2',AC(1)AC(1),'','')"])
    assert.ok(texts.includes(want), want);
});
