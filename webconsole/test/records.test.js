import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { TYPES, knownTypes, allMnemonics } from '../app/records/fields.js';
import { parse, compose, composeRemoval, splitMessage, valuesOf, startValues, fromMessageText, messageText } from '../app/records/codec.js';
import { recordChange, whereMade } from '../app/views/records.js';

// Real messages of the repository, written as the record listings write them ("\0" a NUL),
// with the fields each one reads into. Numbers are the values of hex and decimal fields.
const EXAMPLES = [
  {
    source: 'docs/equipment.md, row 1 (SMS7000A on serial port 5)',
    text: 'DR15000000000000000001010010R1\\0\\0',
    fields: { unit: '1', port: 5, address1: 0, address2: 0, model: 1, inputs: 16, outputs: 16, name: 'R1', format: '' },
  },
  {
    source: 'examples/road/messages.txt (video hub at 127.0.0.1:9990)',
    text: 'DR107F0000010000000044008008VH\\0:9990\\0',
    fields: { unit: '1', port: 0, address1: 0x7f000001, address2: 0, model: 0x44, inputs: 8, outputs: 8, name: 'VH', format: ':9990' },
  },
  {
    source: 'docs/equipment.md, row 124 (For-A display, type /24)',
    text: 'SD1000011\\0/0010C0A80A1E:07DACAM124\\024',
    fields: { unit: '1', port: 0, address: '00011', type: '/', base: 0, size: 16, name: 'C0A80A1E:07DACAM124', extended: 0x24 },
  },
  {
    source: 'docs/equipment.md, row 107 (RDU-2170, type I)',
    text: 'SD1500011\\0I0010CAM107\\000',
    fields: { unit: '1', port: 5, address: '00011', type: 'I', base: 0, size: 16, name: 'CAM107', extended: 0 },
  },
  {
    source: 'examples/road/messages.txt (TSL 5.0 display)',
    text: 'SD1000011\\0/00107F000001:22C4TSL5::D1\\033',
    fields: { address: '00011', type: '/', size: 16, name: '7F000001:22C4TSL5::D1', extended: 0x33 },
  },
  {
    source: 'docs/equipment.md, row 129 (Thomson display, type /2B)',
    text: 'SD1500011\\0/0010CAM129\\02B',
    fields: { port: 5, type: '/', name: 'CAM129', extended: 0x2b },
  },
  {
    source: 'docs/equipment.md, row 116 (the 5312 box: base 0x40, 64 points, on port D)',
    text: 'SD1D00040\\0R0040C0A80A1EBOX116\\000',
    fields: { unit: '1', port: 13, address: '00040', type: 'R', base: 0, size: 0x40, name: 'C0A80A1EBOX116', extended: 0 },
  },
  {
    source: 'docs/equipment.md, "SC: what a display shows"',
    text: "SC1500011\\0AC(1)'CAM 1'\\0FFFFFFFF",
    fields: { unit: '1', port: 5, address: '00011', expression: "AC(1)'CAM 1'", anchor: 0xffff, cursor: 0xffff },
  },
  {
    source: 'examples/road/messages.txt (expression of display 2)',
    text: "SC1000021\\0IF(EQ(XPT('VH::002[1]'),'VH::002[1]'),AC(1)AC(1)XPT('VH::002[1]'),XPT('VH::002[1]'))\\0FFFFFFFF",
    fields: { address: '00021', expression: "IF(EQ(XPT('VH::002[1]'),'VH::002[1]'),AC(1)AC(1)XPT('VH::002[1]'),XPT('VH::002[1]'))" },
  },
  {
    source: 'tests/e2e/sony_bus_messages.h io_labels("DN", "SONY", "OUT2", "CAM 1", "CAM 1")',
    text: 'DNSONY\\0OUT2\\00133CAM 1\\0CAM 1\\0',
    fields: { router: 'SONY', output: 'OUT2', priority: 1, styleA: '3', styleB: '3', short: 'CAM 1', long: 'CAM 1' },
  },
  {
    source: 'tests/e2e/sony_bus_messages.h io_labels("SN", "SONY", "IN2", "SRC 2", "SRC 2")',
    text: 'SNSONY\\0IN2\\00133SRC 2\\0SRC 2\\0',
    fields: { router: 'SONY', input: 'IN2', priority: 1, styleA: '3', styleB: '3', short: 'SRC 2', long: 'SRC 2' },
  },
  {
    source: 'tests/e2e/adam_labels_test.cpp sn_input("IC", "K12", "CAM1")',
    text: 'SNIC\\0K12\\00034CAM1\\0\\0',
    fields: { router: 'IC', input: 'K12', priority: 0, styleA: '3', styleB: '4', short: 'CAM1', long: '' },
  },
  {
    source: 'tests/router/rname_test.cpp lsn("R", "MON", "01", "AREA1") to the output handler',
    text: 'LDNR\\0MON\\001AREA1\\0',
    fields: { router: 'R', output: 'MON', area: 1, name: 'AREA1' },
  },
  {
    source: 'tests/router/rname_test.cpp lsn("R", "CAM1", "02", "LOCAL") to the input handler',
    text: 'LSNR\\0CAM1\\002LOCAL\\0',
    fields: { router: 'R', input: 'CAM1', area: 2, name: 'LOCAL' },
  },
  {
    source: 'tests/e2e/layered_test.cpp ri_input("SA", "CAM9[1]")',
    text: 'RISA\\0CAM9[1]\\0CAM9[1]\\0',
    fields: { router: 'SA', name: 'CAM9[1]', device: 'CAM9[1]' },
  },
  {
    source: 'tests/e2e/serialrouter_messages.h ro_output("DTK", "OUT5", "005[1]")',
    text: 'RODTK\\0OUT5\\0005[1]\\010',
    fields: { router: 'DTK', name: 'OUT5', device: '005[1]', outputType: '1', controlType: '0' },
  },
  {
    source: 'tests/statdev/statdev_text_test.cpp record("ABC1", "C8" + with_nul("1 2 3 0 STUDIO A"))',
    text: 'SA12ABC1\\0C81 2 3 0 STUDIO A\\0',
    fields: { unit: '1', port: 2, address: 'ABC1', intensity: 0xc8, location: '1 2 3 0 STUDIO A' },
  },
  {
    source: 'tests/e2e/dbgcon_test.cpp ds_signal("SIG1", \'0\', "HUB", "OUT1", {{"HUB", "IN1"}})',
    text: 'DSSIG1\\00001HUB\\0OUT1\\0HUB\\0IN1\\0',
    fields: { name: 'SIG1', type: '0', count: 1, router: 'HUB', output: 'OUT1', destinations: [{ router: 'HUB', input: 'IN1' }] },
  },
  {
    source: 'tests/e2e/gvg4000_switcher_test.cpp ds_signal("AIR", \'1\', "GV", "PGMOUTV", {})',
    text: 'DSAIR\\01000GV\\0PGMOUTV\\0',
    fields: { name: 'AIR', type: '1', count: 0, router: 'GV', output: 'PGMOUTV', destinations: [] },
  },
  {
    source: 'tests/e2e/layered_test.cpp oc_control("SA", "MON6[1]", "sv(*RE,ROC_TAKE)CAM9[1]")',
    text: 'OCSA\\0MON6[1]\\0sv(*RE,ROC_TAKE)CAM9[1]\\0',
    fields: { router: 'SA', output: 'MON6[1]', expression: 'sv(*RE,ROC_TAKE)CAM9[1]' },
  },
  {
    source: 'tests/e2e/e2e_messages.h vc_variable("_SYSVAR_ROUTEROC_TAKE", "immediate")',
    text: 'VC_SYSVAR_ROUTEROC_TAKE\\0immediate\\0',
    fields: { name: '_SYSVAR_ROUTEROC_TAKE', text: 'immediate' },
  },
  {
    source: 'tests/e2e/keywords_messages.h vs_device_variable("W", "HI", "KW::D8")',
    text: 'VSW\\0HI\\01SKW::D8\\0\\0',
    fields: { name: 'W', text: 'HI', unit: '1', kind: 'S', device: 'KW::D8', address: '' },
  },
  {
    source: 'tests/e2e/keywords_messages.h ta_area(1, 1, {"HB::001[1]"})',
    text: 'TA1010101HB::001[1]\\0',
    fields: { unit: '1', area: 1, type: 1, count: 1, destinations: [{ output: 'HB::001[1]' }] },
  },
  {
    source: 'tests/e2e/dbgdrv_test.cpp cs_clock("LONDON", \'1\', "01020300")',
    text: 'CSLONDON\\0100102401020300A\\0B\\0',
    fields: {
      name: 'LONDON', mode: 1, direction: 0, reference: 0, adjustSign: 1, override: 0, frameRate: 24,
      hours: 1, minutes: 2, seconds: 3, frames: 0, text1: 'A', text2: 'B',
    },
  },
  {
    source: 'docs/equipment.md, row 116 (the network GPI port\'s base)',
    text: 'DG1D0400\\0',
    fields: { unit: '1', ports: [{ port: 13, base: 0x400 }] },
  },
  {
    source: 'tests/e2e/gpi_test.cpp kDgBody',
    text: 'DG120400D1800\\0',
    fields: { unit: '1', ports: [{ port: 2, base: 0x400 }, { port: 13, base: 0x1800 }] },
  },
  {
    source: 'docs/equipment.md, row 127 (virtual GPI port)',
    text: 'DT1D0003\\0',
    fields: { unit: '1', ports: [{ port: 13, device: 3 }] },
  },
  {
    source: 'tests/e2e/gpi_test.cpp kDtBody',
    text: 'DT120000D0005\\0',
    fields: { unit: '1', ports: [{ port: 2, device: 0 }, { port: 13, device: 5 }] },
  },
  {
    source: 'tests/gpi/dio5311_test.cpp Dio5311PortRecord ("120000")',
    text: 'DP120000',
    fields: { unit: '1', port: 2, rest: '0000' },
  },
  {
    source: 'tests/e2e/gpi_test.cpp kGnBody',
    text: 'GN121024\\0STUDIO DOOR\\0',
    fields: { unit: '1', port: 2, address: '1024', name: 'STUDIO DOOR' },
  },
  {
    source: 'tests/e2e/discovery_test.cpp (the console gives the unit number 3)',
    text: 'AI3',
    fields: { unit: '3' },
  },
  {
    source: 'tests/e2e/netnode_messages.h di_record(\'2\', 0x0A000007, 0) (tests/net/vidiru_update_test.cpp)',
    text: 'DI20a00000700000000',
    fields: { unit: '2', address: 0x0a000007, oldAddress: 0 },
  },
  {
    source: 'tests/web/wapi_records_test.cpp ("new option")',
    text: 'WO3op1\\0theme\\0dark\\0',
    fields: { unit: '3', user: 'op1', option: 'theme', text: 'dark' },
  },
];

function decoded(parsed) {
  return Object.fromEntries(parsed.fields.map((f) => [f.name, f.value]));
}

function read(text) {
  const message = fromMessageText(text);
  const split = splitMessage(message);
  assert.ok(split, text);
  return { message, split, parsed: parse(split.mnemonic, split.body) };
}

test('every daily type has a real example of the repository', () => {
  const covered = new Set(EXAMPLES.map((e) => splitMessage(fromMessageText(e.text)).mnemonic));
  assert.deepEqual(knownTypes.filter((m) => !covered.has(m)), []);
});

for (const example of EXAMPLES) {
  test(`${example.source}: read into its fields and built back byte for byte`, () => {
    const { message, split, parsed } = read(example.text);
    assert.equal(parsed.known, true);
    assert.deepEqual(parsed.errors, []);
    assert.equal(parsed.rest, '');
    const values = decoded(parsed);
    for (const [name, value] of Object.entries(example.fields)) assert.deepEqual(values[name], value, name);
    assert.equal(parsed.fields.map((f) => f.raw).join(''), split.body, 'the raw texts make up the body');

    const fromText = compose(split.mnemonic, valuesOf(parsed));
    assert.deepEqual(fromText.errors, []);
    assert.equal(fromText.message, message);
    assert.equal(messageText(fromText.message), example.text);

    // The same from the decoded values (numbers where the field is a number).
    const fromValues = compose(split.mnemonic, values);
    assert.deepEqual(fromValues.errors, []);
    assert.equal(fromValues.message, message);
  });
}

test('the fields of every type are described in full', () => {
  for (const m of knownTypes) {
    const type = TYPES[m];
    assert.ok(type, m);
    assert.ok(type.meaning && type.empty && type.empty.description, m);
    const walk = (fields) => {
      for (const f of fields) {
        assert.ok(f.name && f.meaning && f.kind, `${m} ${f.name}`);
        if (f.kind === 'hex' || f.kind === 'dec') {
          assert.ok(f.width > 0 && f.min !== undefined && f.max !== undefined, `${m} ${f.name}`);
          assert.ok(f.max < (f.kind === 'hex' ? 16 : 10) ** f.width, `${m} ${f.name}: the largest value fits its width`);
        }
        if (f.kind === 'list') walk(f.item);
      }
    };
    walk(type.fields);
  }
});

// A valid message's values with one field replaced.
function withField(text, name, value) {
  const { split, parsed } = read(text);
  const values = valuesOf(parsed);
  if (name.includes('[')) {
    const [, list, index, sub] = name.match(/^(\w+)\[(\d+)\]\.(\w+)$/);
    values[list][Number(index)][sub] = value;
  } else values[name] = value;
  return { mnemonic: split.mnemonic, values };
}

const DR = 'DR15000000000000000001010010R1\\0\\0';
const SD = 'SD1000011\\0/0010C0A80A1E:07DACAM124\\024';
const CS = 'CSLONDON\\0100102401020300A\\0B\\0';
const DN = 'DNSONY\\0OUT2\\00133CAM 1\\0CAM 1\\0';

const WRONG = [
  // hex
  [DR, 'inputs', '0100', /has 4 digits; it takes exactly 3/],
  [DR, 'address1', '0000000', /has 7 digits; it takes exactly 8/],
  [DR, 'model', 0x5b, /is 5B \(91\), a status-device row/],
  [DR, 'model', '5D', /largest is 5C \(92\)/],
  [DR, 'port', 'E', /largest is D \(13\)/],
  [SD, 'size', 'G0', /"G0" holds "G", not one of the hex digits/],
  [SD, 'base', -1, /smallest is 00/],
  [SD, 'extended', '23', /with type \/ the extended code is 24 to 35/],
  [SD, 'extended', undefined, /is missing; it takes 2 hex digits/],
  ['DG120400D1800\\0', 'ports[0].base', '2800', /largest is 27FF \(10239\)/],
  ['DG120400D1800\\0', 'ports[1].base', '1801', /multiple of 8/],
  ['DT120000D0005\\0', 'ports[1].device', '0006', /largest is 0005 \(5\)/],
  ['TA1010101HB::001[1]\\0', 'area', '31', /largest is 30 \(48\)/],
  ['TA1010101HB::001[1]\\0', 'count', '02', /says 2 entries; 1 are given/],
  ['DI20a00000700000000', 'address', '0a0000071', /has 9 digits; it takes exactly 8/],
  // decimal
  [CS, 'mode', '10', /has 2 digits; it takes exactly 1/],
  [CS, 'hours', '1a', /holds "a", not one of the decimal digits/],
  [CS, 'minutes', 60, /largest is 59/],
  [CS, 'frameRate', '2', /has 1 digit; it takes exactly 2/],
  [CS, 'seconds', 1.5, /whole number/],
  // text
  [DR, 'name', 'R\0 1', /holds a NUL/],
  [DR, 'name', 'R'.repeat(22), /is 22 characters; at most 21/],
  [DR, 'name', '', /is empty/],
  ['VC_SYSVAR_ROUTEROC_TAKE\\0immediate\\0', 'text', 'imm\x03', /holds an ETX/],
  [DN, 'short', 'x'.repeat(81), /is 81 characters; at most 80/],
  ['DSSIG1\\00001HUB\\0OUT1\\0HUB\\0IN1\\0', 'destinations[0].input', 'I\0N1', /holds a NUL/],
  ['GN121024\\0STUDIO DOOR\\0', 'name', 'N'.repeat(28), /at most 27/],
  ['WO3op1\\0theme\\0dark\\0', 'text', 'd'.repeat(33), /at most 32/],
  // one character
  [DR, 'unit', '!', /not allowed here/],
  [DN, 'styleA', 'K', /not allowed here; one of: 0 configured name/],
  [DN, 'styleB', '33', /it takes exactly one/],
  ['DSAIR\\01000GV\\0PGMOUTV\\0', 'type', '3', /one of: 0 off air, 1 program, 2 preset/],
  ['RODTK\\0OUT5\\0005[1]\\010', 'outputType', '5', /not allowed here/],
  ['RODTK\\0OUT5\\0005[1]\\010', 'controlType', undefined, /is missing/],
];

test('a wrong field is refused with its name and why, and nothing is composed', () => {
  for (const [text, field, value, reason] of WRONG) {
    const { mnemonic, values } = withField(text, field, value);
    const r = compose(mnemonic, values);
    assert.equal(r.message, null, `${field} = ${JSON.stringify(value)}`);
    const error = r.errors.find((e) => e.field === field);
    assert.ok(error, `${field} = ${JSON.stringify(value)}: ${JSON.stringify(r.errors)}`);
    assert.match(error.reason, reason, field);
  }
});

test('a message longer than its record is refused as a whole', () => {
  const { mnemonic, values } = withField("SC1500011\\0AC(1)'CAM 1'\\0FFFFFFFF", 'expression', 'X'.repeat(299));
  values.address = 'A'.repeat(26);
  const r = compose(mnemonic, values);
  assert.equal(r.message, null);
  assert.match(r.errors.find((e) => e.field === 'message').reason, /a record holds at most 320/);
  values.expression = 'X'.repeat(300);
  assert.match(compose(mnemonic, values).errors.find((e) => e.field === 'expression').reason, /at most 299/);
});

test('every error of a form is named at once', () => {
  const { mnemonic, values } = withField(DR, 'inputs', '0100');
  values.name = '';
  values.model = 'ZZ';
  const r = compose(mnemonic, values);
  assert.equal(r.message, null);
  assert.deepEqual(r.errors.map((e) => e.field).sort(), ['inputs', 'model', 'name']);
});

test('a digit too many is read as the unit reads it: every later field shifts', () => {
  // One zero too many in the first address of the row 1 example.
  const { parsed } = read('DR15' + '0'.repeat(17) + '01010010R1\\0\\0');
  const v = decoded(parsed);
  assert.equal(v.address1, 0);
  assert.equal(v.address2, 0);
  assert.equal(v.model, 0);
  assert.equal(v.inputs, 0x101);
  assert.equal(v.outputs, 0x001);
  assert.equal(v.name, '0R1');
  // The size of an SD one digit short takes the first character of the name.
  const sd = decoded(read('SD1500011\\0I001CAM107\\000').parsed);
  assert.equal(sd.size, 0x1c);
  assert.equal(sd.name, 'AM107');
});

test('reading names the fields that are not what they should be', () => {
  const cases = [
    ['DR15000000000000000001G10010R1\\0\\0', 'inputs', /holds "G"/],
    ['DR15000000000000000001010010R1', 'format', /message ends inside it/],
    ['SD1000011\\0/0010C0A80A1E:07DACAM124\\0', 'extended', /is missing: the message ends before its 2 hex digits/],
    ['SD1000011\\0/0010C0A80A1E:07DACAM124\\02', 'extended', /ends after 1 of its 2 hex digits/],
    ['DSSIG1\\00002HUB\\0OUT1\\0HUB\\0IN1\\0', 'destinations', /holds 1 of the 2 entries/],
    ['DG120400D18\\0', 'ports[1].base', /not one of the hex digits|ends after/],
    ['CSLONDON\\0900102401020300A\\0B\\0', 'mode', /largest is 3/],
    ['TA1310101HB::001[1]\\0', 'area', /largest is 30 \(48\)/],
  ];
  for (const [text, field, reason] of cases) {
    const { parsed } = read(text);
    const error = parsed.errors.find((e) => e.field === field);
    assert.ok(error, `${text}: ${JSON.stringify(parsed.errors)}`);
    assert.match(error.reason, reason, text);
  }
});

test('optional and conditional parts', () => {
  // SN label priorities: present only when the message goes on after the labels.
  const base = valuesOf(read('SNIC\\0K12\\00034CAM1\\0\\0').parsed);
  const both = compose('SN', { ...base, shortPriority: '05', longPriority: 6 });
  assert.equal(both.message, 'SNIC\0K12\x0000' + '34CAM1\0\x000506');
  const back = decoded(parse('SN', both.message.slice(2)));
  assert.equal(back.shortPriority, 5);
  assert.equal(back.longPriority, 6);
  const shortOnly = decoded(parse('SN', 'IC\0K12\x000034CAM1\0\x0005'));
  assert.equal(shortOnly.shortPriority, 5);
  assert.equal('longPriority' in shortOnly, false);
  // A form's empty boxes are fields left out.
  assert.equal(compose('SN', { ...base, shortPriority: '', longPriority: '' }).message, 'SNIC\0K12\x0000' + '34CAM1\0\0');
  const orphan = compose('SN', { ...base, longPriority: '06' });
  assert.equal(orphan.message, null);
  assert.match(orphan.errors.find((e) => e.field === 'longPriority').reason, /no place/);

  // The extended code of an SD: read only with type "/", left out elsewhere.
  const box = read('SD1D00040\\0R0040C0A80A1EBOX116\\0').parsed;
  assert.equal(box.fields.some((f) => f.name === 'extended'), false);
  assert.deepEqual(box.errors, []);

  // AI as the record file keeps it: "ID" before the unit number.
  const stored = parse('AI', 'ID3');
  assert.deepEqual(decoded(stored), { stored: 'ID', unit: '3' });
  assert.equal(compose('AI', valuesOf(stored)).message, 'AIID3');
  assert.equal(compose('AI', { unit: 'g' }).message, 'AIg');
});

test('each type composes the form that takes its record away', () => {
  // The e2e builders' own delete forms.
  const ds = compose('DS', { name: 'AIR', ...TYPES.DS.empty.values });
  assert.equal(ds.message, 'DSAIR\x000000\0\0');
  const sd = valuesOf(read('SD1000011\\0/00107F000001:22C4TSL5::D1\\033').parsed);
  assert.equal(compose('SD', { ...sd, ...TYPES.SD.empty.values }).message, fromMessageText('SD1000011\\0/00007F000001:22C4TSL5::D1\\033'));
  const dr = valuesOf(read('DR107F0000010000000044008008VH\\0:9990\\0').parsed);
  assert.equal(compose('DR', { ...dr, ...TYPES.DR.empty.values }).message, fromMessageText('DR107F0000010000000044000000VH\\0:9990\\0'));
  const ta = compose('TA', { unit: '1', area: 1, type: 1, ...TYPES.TA.empty.values });
  assert.equal(ta.message, 'TA1010100');
  const wo = valuesOf(read('WO3op1\\0theme\\0dark\\0').parsed);
  assert.equal(compose('WO', { ...wo, ...TYPES.WO.empty.values }).message, 'WO3op1\0theme\0\0');
  const dn = valuesOf(read(DN).parsed);
  assert.equal(compose('DN', { ...dn, ...TYPES.DN.empty.values }).message, 'DNSONY\0OUT2\x000000\0\0');

  for (const m of knownTypes) {
    if (!TYPES[m].empty.values) continue;
    const example = EXAMPLES.find((e) => splitMessage(fromMessageText(e.text)).mnemonic === m);
    const r = composeRemoval(m, valuesOf(read(example.text).parsed));
    assert.deepEqual(r.errors, [], m);
    assert.notEqual(r.message, fromMessageText(example.text), m);
  }
});

test('the other types are shown raw', () => {
  for (const m of allMnemonics) {
    if (knownTypes.includes(m)) continue;
    assert.equal(TYPES[m], undefined, m);
  }
  const prr = parse('PRR', '10VH\x0023');
  assert.equal(prr.known, false);
  assert.deepEqual(prr.fields, [{ name: 'body', value: '10VH\x0023', raw: '10VH\x0023' }]);
  assert.equal(compose('PRR', valuesOf(prr)).message, 'PRR10VH\x0023');
  assert.match(compose('PRR', { body: 'x\x03' }).errors[0].reason, /ETX/);
  const unknown = compose('ZZ', {});
  assert.equal(unknown.message, null);
  assert.equal(unknown.errors[0].field, 'mnemonic');
});

test('a message is split on its mnemonic, three letters first', () => {
  assert.deepEqual(splitMessage('LDNR\0MON\x0001A\0'), { mnemonic: 'LDN', body: 'R\0MON\x0001A\0' });
  assert.deepEqual(splitMessage('QDNX'), { mnemonic: 'QDN', body: 'X' });
  assert.deepEqual(splitMessage('DNrtr\0out\0'), { mnemonic: 'DN', body: 'rtr\0out\0' });
  assert.equal(splitMessage('XX1'), null);
});

test('the parts of a field a view shows beside it', () => {
  const fieldOf = (text, name) => read(text).parsed.fields.find((f) => f.name === name);
  // docs/equipment.md: "C0A80A1E:2648 is 192.168.10.30, port 9800".
  assert.deepEqual(fieldOf('SD1000011\\0W0010C0A80A1E:2648CAM121\\000', 'name').detail, {
    ip: '192.168.10.30',
    ipPort: 9800,
    deviceName: 'CAM121',
  });
  // Types that take the address alone: the name starts at the ninth character.
  assert.deepEqual(fieldOf('SD1D00040\\0R0040C0A80A1EBOX116\\0', 'name').detail, {
    ip: '192.168.10.30',
    ipPort: null,
    deviceName: 'BOX116',
  });
  assert.equal(fieldOf('SD1000011\\0/00107F000001:22C4TSL5::D1\\033', 'name').detail.ipPort, 8900);
  // A serial display's name is a name and nothing more.
  assert.equal(fieldOf('SD1500011\\0L0010CAM111\\000', 'name').detail, undefined);
  assert.deepEqual(fieldOf('SA12ABC1\\0C81 2 3 0 STUDIO A\\0', 'location').detail, {
    rack: 1,
    rackUnit: 2,
    monitorType: 3,
    underMonitor: 0,
    room: 'STUDIO A',
  });
  // tests/statdev/statdev_text_test.cpp: a location of three parts leaves the stored one.
  assert.equal(fieldOf('SA12ABC1\\0101 2 3\\0', 'location').detail, undefined);
  assert.equal(fieldOf('DI20a00000700000000', 'address').detail.ip, '10.0.0.7');
});

test("a network device's name field starts with its address", () => {
  const { values } = withField('SD1000011\\0W0010C0A80A1E:2648CAM121\\000', 'name', 'CAM121');
  const r = compose('SD', values);
  assert.equal(r.message, null);
  assert.match(r.errors.find((e) => e.field === 'name').reason, /IP address in 8 hex digits/);
  // The same name on a serial display is a name.
  assert.equal(compose('SD', { ...values, type: 'L' }).message, fromMessageText('SD1000011\\0L0010CAM121\\000'));
  const parsed = read('SD1000011\\0/0010CAM124\\024').parsed;
  assert.equal(parsed.errors[0].field, 'name');
});

test('a count the form leaves out is the number of entries given', () => {
  const ds = compose('DS', {
    name: 'SIG1',
    type: '0',
    router: 'HUB',
    output: 'OUT1',
    destinations: [{ router: 'HUB', input: 'IN1' }],
  });
  assert.equal(messageText(ds.message), 'DSSIG1\\00001HUB\\0OUT1\\0HUB\\0IN1\\0');
  const ta = compose('TA', { unit: '1', area: 1, type: 1, destinations: [{ output: 'HB::001[1]' }, { output: 'HB::002[1]' }] });
  assert.equal(messageText(ta.message), 'TA1010102HB::001[1]\\0HB::002[1]\\0');
  const dg = compose('DG', { unit: '1', ports: [{ port: 2, base: 1024 }, { port: 13, base: 6144 }] });
  assert.equal(messageText(dg.message), 'DG120400D1800\\0');
  const tooMany = compose('DG', { unit: '1', ports: Array.from({ length: 15 }, (_, i) => ({ port: i % 14, base: 0 })) });
  assert.equal(tooMany.message, null);
  assert.match(tooMany.errors.find((e) => e.field === 'ports').reason, /at most 14/);
});

test('how each type is laid out, the raw ones included', async () => {
  const { describe, RAW_TYPE } = await import('../app/records/fields.js');
  assert.equal(describe('SD'), TYPES.SD);
  assert.equal(describe('PRR'), RAW_TYPE);
  assert.deepEqual(
    describe('DR').fields.map((f) => f.name),
    ['unit', 'port', 'address1', 'address2', 'model', 'inputs', 'outputs', 'name', 'format'],
  );
  const raw = parse('XD', '1500011\0HELLO\0');
  assert.deepEqual(raw.errors, []);
  assert.match(parse('XD', 'A\x03B').errors[0].reason, /ETX/);
  // A GPI input name's port digit is any hex digit.
  assert.equal(compose('GN', { unit: '1', port: 'F', address: '1024', name: 'DOOR' }).message, 'GN1F1024\0DOOR\0');
});

// Every message the repository's own pages write out: each row's example of the equipment
// page (the unit runs every one of them) and the road example's messages.
function repositoryMessages() {
  const root = new URL('../../', import.meta.url);
  const page = readFileSync(new URL('docs/equipment.md', root), 'utf8');
  const fromPage = [...page.matchAll(/`([A-Z]{2,3}[0-9][^`]*)`/g)].map((m) => m[1]);
  const road = readFileSync(new URL('examples/road/messages.txt', root), 'utf8')
    .split('\n')
    .filter((line) => line && !line.startsWith('#'));
  // Every message of these types holds a NUL; a model name such as DIO5312 does not.
  return [...fromPage, ...road].filter(
    (t) => t.includes('\\0') && knownTypes.includes(splitMessage(fromMessageText(t))?.mnemonic),
  );
}

test('every message of the equipment page and the road example reads cleanly and builds back', () => {
  const messages = repositoryMessages();
  const types = new Set(messages.map((t) => splitMessage(fromMessageText(t)).mnemonic));
  for (const m of ['DR', 'SD', 'SC', 'RO', 'DG', 'DT']) assert.ok(types.has(m), m);
  assert.ok(messages.length > 100, `${messages.length} messages`);
  for (const text of messages) {
    const { message, split, parsed } = read(text);
    assert.deepEqual(parsed.errors, [], text);
    assert.equal(parsed.rest, '', text);
    assert.equal(compose(split.mnemonic, valuesOf(parsed)).message, message, text);
  }
});

test("an SD's address ends in a section its type has, and its type has a driver", () => {
  const serial = valuesOf(read('SD1500011\\0L0010CAM111\\000').parsed);
  const network = valuesOf(read('SD1000011\\0W0010C0A80A1E:2648CAM121\\000').parsed);
  const frame = valuesOf(read('SD1000011\\0N0010C0A80A1E:2648MV112\\000').parsed);
  const cases = [
    [{ ...serial, address: '00014' }, 'address', /ends in "4"; its last digit is the section, 1 to 3 on this type/],
    [{ ...serial, address: '1' }, 'address', /is one character/],
    [{ ...network, address: '00013' }, 'address', /1 to 2 on this type/],
    [{ ...frame, address: '00012' }, 'address', /which is 1 on this type/],
    [{ ...serial, type: '8' }, 'type', /has no driver/],
    [{ ...serial, type: '0' }, 'type', /has no driver/],
    [{ ...serial, type: '/', extended: '2a' }, 'extended', /has no driver/],
  ];
  for (const [values, field, reason] of cases) {
    const r = compose('SD', values);
    const error = r.errors.find((e) => e.field === field);
    assert.equal(r.message, null, JSON.stringify(values));
    assert.ok(error, JSON.stringify(r.errors));
    assert.match(error.reason, reason);
  }
  // Sections 2 and 3 of a serial display, and the second of a TSL network display; a
  // display ID of three digits.
  assert.deepEqual(compose('SD', { ...serial, address: '0001' }).errors, []);
  assert.deepEqual(compose('SD', { ...serial, address: '00013' }).errors, []);
  assert.deepEqual(compose('SD', { ...network, address: '00012' }).errors, []);
  // A 5312 box's address is its base, not an ID and section.
  assert.deepEqual(read('SD1D00040\\0R0040C0A80A1EBOX116\\0').parsed.errors, []);
});

test("a record's removal is built from the record itself", () => {
  const removal = (text) => {
    const { split, parsed } = read(text);
    return composeRemoval(split.mnemonic, valuesOf(parsed));
  };
  // tests/e2e/e2e_messages.h sd_tsl5_delete: the same message with size 00.
  assert.equal(messageText(removal('SD1000011\\0/00107F000001:22C4TSL5::D1\\033').message), 'SD1000011\\0/00007F000001:22C4TSL5::D1\\033');
  assert.equal(messageText(removal('CSLONDON\\0100102401020300A\\0B\\0').message), 'CSLONDON\\0000102401020300A\\0B\\0');
  assert.equal(messageText(removal('GN121024\\0STUDIO DOOR\\0').message), 'GN121024\\0\\0');
  assert.equal(messageText(removal('LDNR\\0MON\\001AREA1\\0').message), 'LDNR\\0MON\\001\\0');
  // As tests/net/vidiru_update_test.cpp's "this unit's removal": DI1000000000a000005.
  assert.equal(messageText(removal('DI20a00000700000000').message), 'DI2000000000a000007');
  // The records no message takes away say so.
  for (const text of ["SC1500011\\0AC(1)'CAM 1'\\0FFFFFFFF", 'OCSA\\0MON6[1]\\0sv(*RE,ROC_TAKE)CAM9[1]\\0', 'AI3']) {
    const r = removal(text);
    assert.equal(r.message, null, text);
    assert.match(r.errors[0].reason, /cannot be taken away by a message/);
  }
  assert.equal(composeRemoval('PRR', {}).message, null);
});

test('unit numbers as the unit reads their digit', async () => {
  const { unitNumber, UNIT_CHARS } = await import('../app/records/fields.js');
  const cases = [['0', 0], ['9', 9], ['A', 10], ['Z', 35], ['a', 10], ['f', 15], ['g', 36], ['z', 55], ['!', null]];
  for (const [ch, n] of cases) assert.equal(unitNumber(ch), n, ch);
  // Every digit of the alphabet names a unit 0-55.
  for (const ch of UNIT_CHARS) assert.ok(unitNumber(ch) >= 0 && unitNumber(ch) <= 55, ch);
});

// For every type, from its first example: each field made wrong in each way its kind can
// be wrong is refused, naming that field, and nothing is composed.
function wrongValues(field, value) {
  const wrong = [];
  if (field.kind === 'hex' || field.kind === 'dec') {
    wrong.push([`${value}0`, /a digit too many/]);
    wrong.push(field.width > 1 ? [value.slice(1), /a digit too few/] : ['', /is missing; it takes 1 (hex|decimal) digit$/]);
    wrong.push([`${field.kind === 'hex' ? 'G' : 'A'}${value.slice(1)}`, /not one of the (hex|decimal) digits/]);
    if (field.max < (field.kind === 'hex' ? 16 : 10) ** field.width - 1) wrong.push([field.max + 1, /the largest is/]);
  }
  if (field.kind === 'text') {
    wrong.push([`${value}\0x`, /holds a NUL/]);
    if (field.maxLength !== undefined) wrong.push(['x'.repeat(field.maxLength + 1), new RegExp(`at most ${field.maxLength}`)]);
    if (field.minLength) wrong.push(['', /is empty/]);
  }
  if (field.kind === 'char') wrong.push([`${value}${value}`, /exactly one/]);
  return wrong;
}

test('every field of every type refuses each wrong form of its kind', () => {
  let refused = 0;
  for (const m of knownTypes) {
    const example = EXAMPLES.find((e) => splitMessage(fromMessageText(e.text)).mnemonic === m);
    const base = valuesOf(read(example.text).parsed);
    const targets = [];
    for (const field of TYPES[m].fields) {
      if (field.kind === 'list') {
        if (base[field.name].length)
          for (const sub of field.item) targets.push({ field: sub, name: `${field.name}[0].${sub.name}`, value: base[field.name][0][sub.name] });
      } else if (base[field.name] !== undefined && field.kind !== 'fixed') {
        targets.push({ field, name: field.name, value: base[field.name] });
      }
    }
    for (const { field, name, value } of targets) {
      for (const [bad, reason] of wrongValues(field, value)) {
        const { values } = withField(example.text, name, bad);
        const r = compose(m, values);
        assert.equal(r.message, null, `${m} ${name} = ${JSON.stringify(bad)}`);
        const error = r.errors.find((e) => e.field === name);
        assert.ok(error, `${m} ${name} = ${JSON.stringify(bad)}: ${JSON.stringify(r.errors)}`);
        assert.match(error.reason, reason, `${m} ${name}`);
        refused += 1;
      }
    }
  }
  assert.ok(refused > 150, `${refused} wrong values`);
});

test('a system variable of a long name is a variable like any other', () => {
  const r = compose('VC', { name: '_SYSVAR_SMS7NDX_NAMEREQTIME', text: '500' });
  assert.equal(r.message, 'VC_SYSVAR_SMS7NDX_NAMEREQTIME\x00500\0');
  assert.deepEqual(decoded(parse('VC', r.message.slice(2))), { name: '_SYSVAR_SMS7NDX_NAMEREQTIME', text: '500' });
});

// ---- A change while a list is shown ----

const change = (text, extra = {}) => {
  const s = splitMessage(text);
  return { kind: 'record', user: '', numbered: false, part: 0, total: 0, mnemonic: s ? s.mnemonic : text.slice(0, 2), body: s ? s.body : text.slice(2), text, ...extra };
};
const sdRecord = (address, name, size = '10') => `SD10${address}\0/00${size}7F000001${name}\x0033`;

test('a change updates the shown list in place: a record added, changed or removed by its key', () => {
  const sdList = [change(sdRecord('00011', 'D1'), { numbered: true }), change(sdRecord('00021', 'D2'), { numbered: true })];
  const drList = [change('DR107F0000010000000044008008VH\0:9990\0', { numbered: true })];
  const cases = [
    ['a new display', 'SD', sdList, change(sdRecord('00031', 'D3'), { origin: 'console' }), { action: 'added', index: 2, key: '1 0 00031' }],
    ['a display renamed', 'SD', sdList, change(sdRecord('00011', 'CAM1'), { origin: 'console' }), { action: 'changed', index: 0, key: '1 0 00011' }],
    ['a display of size 00', 'SD', sdList, change(sdRecord('00021', 'D2', '00'), { origin: 'peer unit' }), { action: 'removed', index: 1, key: '1 0 00021' }],
    ['the removal of a display not listed', 'SD', sdList, change(sdRecord('00091', 'D9', '00')), { action: 'none' }],
    ['a router of 000 inputs', 'DR', drList, change('DR107F0000010000000044000008VH\0:9990\0'), { action: 'removed', index: 0, key: 'VH' }],
    ['another router', 'DR', drList, change('DR107F0000010000000044004004R2\0:9991\0'), { action: 'added', index: 1, key: 'R2' }],
    ['an expression list when a display changes', 'SC', [], change(sdRecord('00011', 'D1')), { action: 'relist' }],
    ['output names when a router changes', 'DN', [], change('DR107F0000010000000044008008VH\0:9990\0'), { action: 'relist' }],
    ['a type without a key the console knows', 'TA', [], change('TA1010100'), { action: 'relist' }],
    ['the mnemonic alone', 'SD', sdList, change('SD', { origin: 'external port', cut: true }), { action: 'relist' }],
    ['a record of a list being read', 'SD', sdList, change(sdRecord('00031', 'D3'), { numbered: true }), { action: 'none' }],
    ['a change of an unrelated type', 'SD', sdList, change('CSCLOCK1\x001000000000000000\0\0'), { action: 'none' }],
  ];
  for (const [name, type, list, m, want] of cases) assert.deepEqual(recordChange(type, list, m), want, name);
});

test('the view says where a change was made', () => {
  const cases = [
    [{ origin: 'console' }, 'at the console'],
    [{ origin: 'peer unit' }, 'by a peer unit'],
    [{ origin: 'external port' }, 'through the External Interface Port'],
    [{ origin: 'TM port' }, 'through the TM port'],
    [{ user: 'op1' }, 'at the web console by op1'],
  ];
  for (const [m, want] of cases) assert.equal(whereMade(m), want);
});

test('every key and removal rule names fields of its own type', () => {
  for (const [m, type] of Object.entries(TYPES)) {
    const names = type.fields.map((f) => f.name);
    for (const k of type.key ?? []) assert.ok(names.includes(k), `${m} key ${k}`);
    for (const other of type.alsoChanges ?? []) assert.ok(TYPES[other], `${m} also changes ${other}`);
    if (type.removes) assert.ok(type.key, `${m} removes records it cannot find without a key`);
  }
});

test('a form started from an expression the unit lists from memory can be sent as it stands', () => {
  // The unit lists an expression from memory without its edit anchor and cursor; the
  // unit takes no SC without them.
  const listed = parse('SC', "1000021\0AC(2)'D2'\0");
  assert.deepEqual(listed.errors.map((e) => e.field), ['anchor', 'cursor']);
  assert.equal(compose('SC', valuesOf(listed)).message, null);
  // The form starts them at none.
  const start = startValues('SC', valuesOf(listed));
  assert.deepEqual(compose('SC', start), { message: "SC1000021\0AC(2)'D2'\0FFFFFFFF", errors: [] });
  // A record's own values stay as they are; a new form starts at none too.
  assert.equal(startValues('SC', { anchor: '0001', cursor: '0002' }).anchor, '0001');
  assert.deepEqual(startValues('SC'), { anchor: 'FFFF', cursor: 'FFFF' });
  assert.deepEqual(startValues('DR'), {});
});

test("an SD is always sent with its extended code, though the unit lists it without one", () => {
  // A display the unit lists from memory: no extended code after a type other than "/".
  const listed = parse('SD', '1500011\0I0010CAM107\0');
  assert.deepEqual(listed.errors, []);
  // The unit reads two characters after the name's NUL whatever follows: the form sends
  // them, starting at 00, and names the field when it is left empty.
  const start = startValues('SD', valuesOf(listed));
  assert.equal(start.extended, '00');
  assert.equal(compose('SD', start).message, 'SD1500011\0I0010CAM107\x0000');
  const empty = compose('SD', { ...start, extended: '' });
  assert.equal(empty.message, null);
  assert.deepEqual(empty.errors, [{ field: 'extended', reason: 'is missing; it takes 2 hex digits' }]);
});

test("a status device's name column is its IP address, IP port and own name apart", async () => {
  const { recordColumns, cellText } = await import('../app/views/records.js');
  const titles = recordColumns('SD').map((c) => c.title);
  assert.deepEqual(titles, ['unit', 'port', 'address', 'type', 'base', 'size', 'IP address', 'IP port', 'name', 'extended']);
  const cells = (text) => {
    const { mnemonic, body } = splitMessage(fromMessageText(text));
    const p = parse(mnemonic, body);
    return Object.fromEntries(recordColumns(mnemonic).map((c) => [c.title, cellText(c, p)]));
  };
  const table = [
    // A TSL 5.0 display with its port, as the road defines it.
    ['SD1000011\\0/00107F000001:22C4CAM1\\033', { 'IP address': '127.0.0.1', 'IP port': '8900', name: 'CAM1' }],
    // Listed without the port (its type's own).
    ['SD1000011\\0/00107F000001CAM1\\033', { 'IP address': '127.0.0.1', 'IP port': '', name: 'CAM1' }],
    // A serial display: no address in its name.
    ['SD1500011\\0I0010CAM107\\000', { 'IP address': '', 'IP port': '', name: 'CAM107' }],
  ];
  for (const [text, want] of table) {
    const got = cells(text);
    for (const [k, v] of Object.entries(want)) assert.equal(got[k], v, `${text}: ${k}`);
  }
  // Other types keep one column a field.
  assert.deepEqual(recordColumns('DR').map((c) => c.title), TYPES.DR.fields.map((f) => f.name));
});

test('the edit note names the record: its type, its own name and its key', async () => {
  const { recordTitle } = await import('../app/views/records.js');
  const of = (text) => {
    const { mnemonic, body } = splitMessage(fromMessageText(text));
    return parse(mnemonic, body);
  };
  const names = new Map([['1000021', 'D2']]);
  const table = [
    ['SD1000011\\0/00107F000001:22C4CAM1\\033', 'SD CAM1 at unit 1, port 0, address 00011'],
    ['SD1500011\\0I0010CAM107\\000', 'SD CAM107 at unit 1, port 5, address 00011'],
    ['DR107F0000010000000044008008VH\\0:9990\\0', 'DR VH'],
    // An expression takes its display's name from the page's list, when it has it.
    ["SC1000021\\0AC(2)'X'\\0FFFFFFFF", 'SC D2 at unit 1, port 0, address 00021'],
    ["SC1000031\\0AC(2)'X'\\0FFFFFFFF", 'SC at unit 1, port 0, address 00031'],
  ];
  for (const [text, want] of table) assert.equal(recordTitle(of(text), (k) => names.get(k) ?? null), want, text);
});
