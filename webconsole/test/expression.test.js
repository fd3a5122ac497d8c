// The Expression view's parts without the page: the SC record it sends for a display,
// its reading of the unit's SC records, its reading of a User's record permissions and
// the words its Why panel gives the unit's "TW" answer, with the "TX" names.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NAMES_MEANING, bothNames, composeExpression, describeTrace, permissionVerdict, readExpression } from '../app/views/expression.js';
import { assembleTrace, assembleTraceNames, readFrame } from '../app/protocol.js';

const N = '\0';
const E = '\x03';
const KEY = '1000011';

test('the SC record of a display and a text, and what is refused before anything is sent', () => {
  assert.deepEqual(composeExpression(KEY, "IF(PGM('VH::002[1]'),AC(1)'ON',AC(2)'OFF')"), {
    message: 'SC' + '10' + '00011' + N + "IF(PGM('VH::002[1]'),AC(1)'ON',AC(2)'OFF')" + N + 'FFFFFFFF',
    errors: [],
  });
  // An empty text is a record too: the display shows nothing.
  assert.equal(composeExpression(KEY, '').message, 'SC1000011' + N + N + 'FFFFFFFF');
  assert.equal(composeExpression(KEY, 'x'.repeat(299)).errors.length, 0);
  const refused = [
    ['x'.repeat(300), /^The expression is 300 characters; at most 299$/],
    ["'A'" + N + "'B'", /^The expression holds a NUL/],
    ["'A'" + E, /^The expression holds an ETX/],
    ["'A'\n'B'", /line break/],
  ];
  for (const [text, reason] of refused) {
    const r = composeExpression(KEY, text);
    assert.equal(r.message, null, JSON.stringify(text));
    assert.match(r.errors.join(' | '), reason, JSON.stringify(text));
  }
  // A key whose port is no port digit of a record.
  assert.equal(composeExpression('1Z00011', "'A'").message, null);
});

test('an SC record of the unit read back into its display key and text', () => {
  assert.deepEqual(readExpression('1000011' + N + "AC(1)'CAM 1'" + N + 'FFFFFFFF'), { key: KEY, expression: "AC(1)'CAM 1'" });
  // As listed from memory, without its edit anchor and cursor.
  assert.deepEqual(readExpression('1100001' + N + '' + N), { key: '1100001', expression: '' });
  for (const body of ['', '1', '10' + '00011', '1000011' + N + "'A'"]) assert.equal(readExpression(body), null, JSON.stringify(body));
  // A record composed here reads back the same.
  const sent = composeExpression(KEY, "XPT('VH::001[1]')").message;
  assert.deepEqual(readExpression(sent.slice(2)), { key: KEY, expression: "XPT('VH::001[1]')" });
});

test("a User's record permissions: only an Admin's permission of this display's record allows it", () => {
  // Permission replies of the unit, as the protocol module reads them.
  const reply = (action, name) =>
    readFrame('WE' + N + '04,0001,0001' + N + '00' + N + 'PRop1' + N + 'op1' + N + 'SC' + N + 'SC' + N + `0${action}001` + name + '\x04' + E)[0].permission;
  const cases = [
    ['none listed', [], { allowed: false, denied: false }],
    ['permitted by an Admin', [reply(1, KEY)], { allowed: true, denied: false }],
    ['another display permitted', [reply(1, '1000021')], { allowed: false, denied: false }],
    ['denied by an Admin', [reply(2, KEY)], { allowed: false, denied: true }],
    ['permitted under one name, denied under another', [reply(1, KEY), reply(2, KEY)], { allowed: false, denied: true }],
    ["the user's own permission grants nothing", [reply(3, KEY)], { allowed: false, denied: false }],
  ];
  for (const [name, list, want] of cases) assert.deepEqual(permissionVerdict(list, KEY), want, name);
});

const WE = 'WE' + N + '00' + N;
const tr = (fields) => WE + 'TWop1' + N + KEY + N + fields + E;
const words = (frames) => describeTrace(assembleTrace(frames.map((f) => readFrame(f)[0])));

test('the Why panel: each input with its on-air state and paths hop by hop, each output with its sources', () => {
  const w = words([
    tr('Dboth' + N + '0002' + N),
    tr('IVH::002[1]' + N + 'P-' + '01' + N),
    tr('P00P04' + N + 'PGM' + N + 'PG::001[1]' + N + 'PG::003[1]' + N + 'VH::001[1]' + N + 'VH::002[1]' + N),
    tr('OVH::001[1]' + N + '01' + N + 'VH::002[1]' + N + 'P-'),
    tr('E0004' + N),
  ]);
  assert.deepEqual(w, {
    setting: 'On-air trace setting: both (the on-air trace and the tally-area trace run)',
    off: null,
    nothing: null,
    inputs: [
      {
        title: 'VH::002[1]: on program',
        name: 'VH::002[1]',
        state: 'on program',
        none: '',
        paths: [{ title: 'bit 0 (program), signal PGM', hops: ['PG::001[1] → PG::003[1]', 'VH::001[1] → VH::002[1]'], more: '2 more hops not shown' }],
      },
    ],
    outputs: [{ title: 'VH::001[1]', sources: ['VH::002[1] (on program)'], none: '' }],
    problems: [],
    names: null,
  });
});

// The "TX" answer for a trace named by a hub's labels: each name with the one an
// expression writes.
const tx = (fields) => WE + 'TXop1' + N + KEY + N + fields + E;
const names = (frames) => assembleTraceNames(frames.map((f) => readFrame(f)[0]));
const LABELLED = [
  tr('Dboth' + N + '0002' + N),
  tr('IVH::Input 2' + N + 'P-' + '01' + N),
  tr('P00P02' + N + 'PGM' + N + 'PG::Output 1' + N + 'PG::Input 3' + N + 'VH::Output 1' + N + 'VH::Input 2' + N),
  tr('OVH::Output 1' + N + '01' + N + 'VH::Input 2' + N + 'P-'),
  tr('E0004' + N),
];

test('the Why panel names each input and output as the unit does and as an expression writes it', () => {
  const t = assembleTrace(LABELLED.map((f) => readFrame(f)[0]));
  const n = names([
    tx('N04' + N + 'IVH::Input 2' + N + 'VH::002[1]' + N + 'OPG::Output 1' + N + 'PG::001[1]' + N + 'IPG::Input 3' + N + 'PG::003[1]' + N +
        'OVH::Output 1' + N + 'VH::001[1]' + N),
    tx('E0001' + N),
  ]);
  assert.deepEqual(n.problems, []);
  const w = describeTrace(t, n);
  assert.equal(w.inputs[0].title, 'VH::Input 2 (in an expression: VH::002[1]): on program');
  assert.deepEqual(w.inputs[0].paths[0].hops, [
    'PG::Output 1 (in an expression: PG::001[1]) → PG::Input 3 (in an expression: PG::003[1])',
    'VH::Output 1 (in an expression: VH::001[1]) → VH::Input 2 (in an expression: VH::002[1])',
  ]);
  assert.deepEqual(w.outputs, [
    { title: 'VH::Output 1 (in an expression: VH::001[1])', sources: ['VH::Input 2 (in an expression: VH::002[1]) (on program)'], none: '' },
  ]);
  assert.equal(w.names, NAMES_MEANING);
  // Before the names come, or for a name they do not give: the trace's name alone.
  const before = describeTrace(t, null);
  assert.equal(before.inputs[0].title, 'VH::Input 2: on program');
  assert.equal(before.names, null);
  const outputOnly = names([tx('N01' + N + 'OVH::Output 1' + N + 'VH::001[1]' + N), tx('E0001' + N)]);
  const some = describeTrace(t, outputOnly);
  assert.equal(some.inputs[0].title, 'VH::Input 2: on program');
  assert.equal(some.outputs[0].title, 'VH::Output 1 (in an expression: VH::001[1])');
  // An input and an output of the same label are told apart by their kind.
  assert.equal(bothNames('VH::Output 1', outputOnly, false), 'VH::Output 1');
  assert.equal(bothNames('VH::Output 1', outputOnly, true), 'VH::Output 1 (in an expression: VH::001[1])');
});

test('names an expression writes: the same name once, a shared label with every name, a reply that does not add up', () => {
  // No labels: the names are the same, nothing is added and no note shown.
  const plain = names([tx('N01' + N + 'IVH::002[1]' + N + 'VH::002[1]' + N), tx('E0001' + N)]);
  assert.equal(bothNames('VH::002[1]', plain, false), 'VH::002[1]');
  assert.equal(describeTrace(assembleTrace([tr('Dboth' + N + '0001' + N), tr('IVH::002[1]' + N + '--00' + N), tr('E0002' + N)].map((f) => readFrame(f)[0])), plain).names, null);
  // Two inputs the hub labels alike, over two messages.
  const shared = names([
    tx('N01' + N + 'IVH::Camera' + N + 'VH::003[1]' + N),
    tx('N02' + N + 'IVH::Camera' + N + 'VH::007[1]' + N + 'IVH::Camera' + N + 'VH::003[1]' + N),
    tx('E0002' + N),
  ]);
  assert.deepEqual(shared.problems, []);
  assert.equal(bothNames('VH::Camera', shared, false), 'VH::Camera (in an expression: VH::003[1] or VH::007[1])');
  assert.deepEqual(names([tx('N01' + N + 'IA::x' + N + 'A::1' + N)]).problems, ['the reply has no end marker']);
  assert.deepEqual(names([tx('E0002' + N)]).problems, ['the end marker counts 2 messages, 0 came']);
});

test('the Why panel says when the on-air trace is off, when nothing was read and when the reply does not add up', () => {
  const off = words([tr('Dadvanced' + N + '0001' + N), tr('IVH::002[1]' + N + '--' + '00' + N), tr('E0002' + N)]);
  assert.equal(off.off, "the unit's on-air trace is off (onair_trace=advanced)");
  assert.equal(off.inputs[0].none, 'no on-air path: the on-air trace is off');
  assert.equal(words([tr('Dneither' + N + '0000' + N), tr('E0001' + N)]).off, "the unit's on-air trace is off (onair_trace=neither)");
  const nothing = words([tr('Dlegacy' + N + '0000' + N), tr('E0001' + N)]);
  assert.equal(nothing.off, null);
  assert.equal(nothing.nothing, 'At its last evaluation the expression read no router input or output.');
  const kinds = words([
    tr('Dboth' + N + '0003' + N),
    tr('IVH::003[1]' + N + '-S' + '00' + N),
    tr('I' + N + 'PS' + '00' + N),
    tr('OVH::004[1]' + N + '00' + N),
    tr('E0004' + N),
  ]);
  assert.deepEqual(kinds.inputs.map((i) => [i.title, i.none]), [
    ['VH::003[1]: on preset', 'the unit kept no on-air path for it'],
    ['(an input or output without a name): on program and on preset', 'the unit kept no on-air path for it'],
  ]);
  assert.deepEqual(kinds.outputs, [{ title: 'VH::004[1]', sources: [], none: 'selects nothing' }]);
  const cut = words([tr('Dboth' + N + '0001' + N), tr('IVH::003[1]' + N + '--' + '00' + N)]);
  assert.deepEqual(cut.problems, ["The unit's reply does not add up: the reply has no end marker."]);
  assert.equal(cut.inputs[0].none, 'on no on-air path');
});
