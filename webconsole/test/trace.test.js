// The "TW" request and reply (why a display shows what it shows), byte for byte as the
// unit writes them; replies cut short or odd are kept as unknown, never thrown, and a
// reply that does not add up says where.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as p from '../app/protocol.js';

const N = '\0';
const E = '\x03';
const WE = 'WE' + N + '00' + N;
const KEY = '1000011';
const tr = (fields) => WE + 'TWop1' + N + KEY + N + fields + E;

// A whole reply: the head, one input on program with a path of two hops and one cut to
// one of its three, one input on nothing, one output with two sources, the end marker.
const REPLY = [
  tr('Dboth' + N + '0003' + N),
  tr('IVH::002[1]' + N + 'P-' + '02' + N),
  tr('P00P02' + N + 'PGM' + N + 'PG::001[1]' + N + 'PG::003[1]' + N + 'VH::001[1]' + N + 'VH::002[1]' + N),
  tr('P11S03' + N + 'PST' + N + 'PG::002[1]' + N + 'PG::004[1]' + N),
  tr('I' + N + '--' + '00' + N),
  tr('OVH::001[1]' + N + '02' + N + 'VH::002[1]' + N + 'P-' + 'PG::003[1]' + N + '-S'),
  tr('E0006' + N),
];

test('the TW request names the display by its status-device key', () => {
  assert.equal(p.requestTrace('op1', KEY), WE + 'TWop1' + N + KEY + N + E);
});

test('each TW message is read into its fields', () => {
  const got = REPLY.map((f) => {
    const m = p.readFrame(f);
    assert.equal(m.length, 1, JSON.stringify(f));
    return m[0];
  });
  const base = { kind: 'trace', user: 'op1', key: KEY };
  assert.deepEqual(got[0], { ...base, entry: 'D', setting: 'both', count: 3 });
  assert.deepEqual(got[1], { ...base, entry: 'I', name: 'VH::002[1]', paths: 2, program: true, preset: false });
  assert.deepEqual(got[2], {
    ...base,
    entry: 'P',
    bit: 0,
    hopCount: 2,
    preset: false,
    signal: 'PGM',
    hops: [
      { output: 'PG::001[1]', input: 'PG::003[1]' },
      { output: 'VH::001[1]', input: 'VH::002[1]' },
    ],
  });
  assert.deepEqual(got[3], { ...base, entry: 'P', bit: 17, hopCount: 3, preset: true, signal: 'PST', hops: [{ output: 'PG::002[1]', input: 'PG::004[1]' }] });
  assert.deepEqual(got[4], { ...base, entry: 'I', name: '', paths: 0, program: false, preset: false });
  assert.deepEqual(got[5], {
    ...base,
    entry: 'O',
    name: 'VH::001[1]',
    sources: [
      { name: 'VH::002[1]', program: true, preset: false },
      { name: 'PG::003[1]', program: false, preset: true },
    ],
  });
  assert.deepEqual(got[6], { ...base, entry: 'E', count: 6 });
});

test('a whole reply is put together: inputs with their paths, outputs with their sources', () => {
  const t = p.assembleTrace(REPLY.map((f) => p.readFrame(f)[0]));
  assert.deepEqual(t, {
    key: KEY,
    setting: 'both',
    onAir: true,
    inputs: [
      {
        name: 'VH::002[1]',
        program: true,
        preset: false,
        paths: [
          {
            bit: 0,
            preset: false,
            signal: 'PGM',
            hopCount: 2,
            notShown: 0,
            hops: [
              { output: 'PG::001[1]', input: 'PG::003[1]' },
              { output: 'VH::001[1]', input: 'VH::002[1]' },
            ],
          },
          { bit: 17, preset: true, signal: 'PST', hopCount: 3, notShown: 2, hops: [{ output: 'PG::002[1]', input: 'PG::004[1]' }] },
        ],
      },
      { name: '', program: false, preset: false, paths: [] },
    ],
    outputs: [
      {
        name: 'VH::001[1]',
        sources: [
          { name: 'VH::002[1]', program: true, preset: false },
          { name: 'PG::003[1]', program: false, preset: true },
        ],
      },
    ],
    problems: [],
  });
});

test('the on-air trace settings: only legacy and both run it', () => {
  for (const [setting, onAir] of [['legacy', true], ['both', true], ['advanced', false], ['neither', false]]) {
    const t = p.assembleTrace([tr('D' + setting + N + '0000' + N), tr('E0001' + N)].map((f) => p.readFrame(f)[0]));
    assert.equal(t.onAir, onAir, setting);
    assert.deepEqual(t.problems, [], setting);
  }
});

test('a reply that does not add up keeps what came and says where', () => {
  const read = (frames) => p.assembleTrace(frames.map((f) => p.readFrame(f)[0]));
  const cases = [
    ['no head', REPLY.slice(1), ['the reply has no head']],
    ['no end', REPLY.slice(0, -1), ['the reply has no end marker']],
    ['a path lost', [REPLY[0], REPLY[1], REPLY[2], ...REPLY.slice(4)], [
      'input VH::002[1]: 2 paths announced, 1 came',
      'the end marker counts 6 messages, 5 came',
    ]],
    ['an output lost', [...REPLY.slice(0, 5), REPLY[6]], [
      '3 inputs and outputs announced, 2 came',
      'the end marker counts 6 messages, 5 came',
    ]],
    ['a path after the outputs', [...REPLY.slice(0, 6), REPLY[2], tr('E0007' + N)], ['a path of signal PGM without its input']],
  ];
  for (const [name, frames, problems] of cases) assert.deepEqual(read(frames).problems, problems, name);
  // What came is kept.
  assert.equal(read(REPLY.slice(0, -1)).inputs.length, 2);
});

test('TW messages cut short or odd are unknown, never thrown', () => {
  const odd = [
    WE + 'TWop1' + N + KEY, // cut in the key
    tr('X'), // no such entry
    tr('Dboth' + N + '00' + N), // count of 2 digits
    tr('Dboth' + N + '0003'), // no NUL after the count
    tr('IVH::002[1]' + N + 'PX' + '02' + N), // a state the layout does not have
    tr('IVH::002[1]' + N + 'P-' + '0g' + N), // not hex
    tr('P00X02' + N + 'PGM' + N), // neither program nor preset
    tr('P00P02' + N + 'PGM' + N + 'PG::001[1]' + N + 'PG::003[1]'), // a hop cut in its input
    tr('P00P02' + N + 'PGM' + N + 'PG::001[1]' + N), // a hop without its input
    tr('OVH::001[1]' + N + '02' + N + 'VH::002[1]' + N + 'P-'), // one source of two
    tr('E0005'), // no NUL
    tr('E0005' + N + 'x'), // something after the end's fields
    WE + 'TWop1' + N + KEY + N + 'E0005' + N, // no ETX
  ];
  for (const frame of odd) {
    const got = p.readFrame(frame);
    assert.equal(got.length, 1, JSON.stringify(frame));
    assert.equal(got[0].kind, 'unknown', JSON.stringify(frame));
  }
});

test('the refusal of a TW request for a display the unit does not have', () => {
  assert.deepEqual(p.readFrame(WE + 'NTop1' + N + 'TW' + N + N + 'no status device 1000099' + N + E), [
    { kind: 'refusal', user: 'op1', letters: 'TW', mnemonic: '', reason: 'no status device 1000099' },
  ]);
});

// ---- "TX": the names an expression writes for what "TW" names ----

const tx = (fields) => WE + 'TXop1' + N + KEY + N + fields + E;

test('the TX request and its messages, byte for byte', () => {
  assert.equal(p.requestTraceNames('op1', KEY), WE + 'TXop1' + N + KEY + N + E);
  const base = { kind: 'trace-names', user: 'op1', key: KEY };
  assert.deepEqual(p.readFrame(tx('N02' + N + 'IVH::Input 2' + N + 'VH::002[1]' + N + 'OVH::Output 1' + N + 'VH::001[1]' + N)), [
    {
      ...base,
      entry: 'N',
      names: [
        { output: false, name: 'VH::Input 2', expression: 'VH::002[1]' },
        { output: true, name: 'VH::Output 1', expression: 'VH::001[1]' },
      ],
    },
  ]);
  assert.deepEqual(p.readFrame(tx('E0001' + N)), [{ ...base, entry: 'E', count: 1 }]);
  const whole = p.assembleTraceNames([tx('N01' + N + 'IVH::Input 2' + N + 'VH::002[1]' + N), tx('E0001' + N)].map((f) => p.readFrame(f)[0]));
  assert.deepEqual([...whole.inputs], [['VH::Input 2', ['VH::002[1]']]]);
  assert.deepEqual([...whole.outputs], []);
  assert.deepEqual(whole.problems, []);
});

test('TX messages cut short or odd are unknown, never thrown', () => {
  const good = tx('N01' + N + 'IVH::Input 2' + N + 'VH::002[1]' + N);
  for (let n = WE.length + 2; n < good.length; ++n) {
    const m = p.readFrame(good.slice(0, n));
    assert.equal(m.length, 1);
    assert.equal(m[0].kind, 'unknown', JSON.stringify(good.slice(0, n)));
  }
  for (const odd of [
    tx('N01' + N + 'XVH::Input 2' + N + 'VH::002[1]' + N), // neither I nor O
    tx('N02' + N + 'IVH::Input 2' + N + 'VH::002[1]' + N), // fewer than counted
    tx('Nzz' + N),
    tx('Q'),
    tx('E00' + N),
  ])
    assert.equal(p.readFrame(odd)[0].kind, 'unknown', JSON.stringify(odd));
});
