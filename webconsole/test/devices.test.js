// Add a device: the equipment rows the build writes (qmxweb/equipment.js, from the
// program's equipment table) against the equipment page, and the view's form on every
// row: its example values compose the row's example byte for byte; a changed value goes
// into its field; a wrong one is refused beside its field in the codec's words.
//
// The rows are the build's file: QMX_EQUIPMENT_JS names it (CTest's app.webconsole_equipment
// does), else build/test's or build/run's is read. With no build yet the cases that need
// the rows are skipped, saying so.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { UnitDefinitions, composeRow, displaysReading, formOf, matchRows, occupant, readersText, removalOf } from '../app/views/devices.js';
import { parse } from '../app/records/codec.js';
import { requestRecords } from '../app/protocol.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const repo = path.resolve(here, '..', '..');

function equipmentFile() {
  const candidates = [process.env.QMX_EQUIPMENT_JS, path.join(repo, 'build/test/webconsole/equipment.js'), path.join(repo, 'build/run/webconsole/equipment.js')];
  return candidates.find((f) => f && fs.existsSync(f)) ?? null;
}
const file = equipmentFile();
const rows = file ? (await import(pathToFileURL(file).href)).equipmentRows : null;
const skip = rows ? false : 'no build has written webconsole/equipment.js yet (ninja webconsole_files)';
if (process.env.QMX_EQUIPMENT_JS && !rows) throw new Error(`QMX_EQUIPMENT_JS names ${process.env.QMX_EQUIPMENT_JS}, which is not there`);

// The page's table rows: number, model and the first DR or SD message of the set-up
// column, `\0` made NUL.
function pageRows() {
  const whole = fs.readFileSync(path.join(repo, 'docs/equipment.md'), 'latin1');
  const text = whole.slice(whole.indexOf('## The rows'));
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^\| (\d+) \| `([^`]+)` \|/.exec(line);
    if (!m) continue;
    const setup = line.split(' | ')[4] ?? '';
    const messages = [...setup.matchAll(/`((DR|SD|RO|VC|DT|DG)[^`]*)`/g)].map((x) => x[1].replace(/\\0/g, '\0'));
    out.push({ row: Number(m[1]), model: m[2], example: messages.find((x) => /^(DR|SD)/.test(x)) ?? '', messages });
  }
  return out;
}

const exampleValues = (row) => Object.fromEntries(formOf(row).map((i) => [i.id, i.value]));
const find = (n) => rows.find((r) => r.row === n);
const printable = (s) => (s ?? '').replace(/\0/g, '\\0');

test('the rows the build wrote are the equipment page\'s, example for example', { skip }, () => {
  const page = pageRows();
  assert.ok(page.length > 100, `docs/equipment.md read: ${page.length} rows`);
  assert.deepEqual(rows.map((r) => [r.row, r.model, r.example, r.messages]), page.map((r) => [r.row, r.model, r.example, r.messages]));
});

test('on every row the form starts at the row\'s example and composes it byte for byte', { skip }, () => {
  let composed = 0;
  for (const row of rows) {
    if (!row.example) {
      assert.deepEqual(formOf(row), [], `row ${row.row} has no example and no form`);
      assert.ok(composeRow(row, {}).errors.message, `row ${row.row}`);
      continue;
    }
    const form = formOf(row);
    assert.ok(form.length > 0, `row ${row.row} has a form`);
    assert.ok(form.every((i) => i.label && i.hint), `row ${row.row}: every input is named and explained`);
    const r = composeRow(row, exampleValues(row));
    assert.deepEqual(r.errors, {}, `row ${row.row}`);
    assert.equal(printable(r.main), printable(row.example), `row ${row.row} (${row.model})`);
    assert.deepEqual(r.messages.map(printable), row.messages.map(printable), `row ${row.row}: the set-up's messages in its order`);
    composed++;
  }
  assert.equal(composed, rows.filter((r) => r.example).length);
});

test('each row\'s empty form takes its device away: no inputs or outputs for a router, size 00 for a status device', { skip }, () => {
  for (const row of rows.filter((r) => r.example)) {
    const r = removalOf(row, exampleValues(row));
    assert.deepEqual(r.errors, {}, `row ${row.row}`);
    const p = parse(row.mnemonic, r.main.slice(2));
    const of = (name) => p.fields.find((f) => f.name === name).raw;
    if (row.mnemonic === 'DR') assert.deepEqual([of('inputs'), of('outputs'), of('name')], ['000', '000', parse('DR', row.example.slice(2)).fields.find((f) => f.name === 'name').raw], `row ${row.row}`);
    else assert.equal(of('size'), '00', `row ${row.row}`);
    assert.deepEqual(r.messages, [r.main], `row ${row.row}: the removal alone`);
  }
});

test('a network router\'s address typed as people write it, its counts in decimal', { skip }, () => {
  const row = find(2);
  const r = composeRow(row, { ...exampleValues(row), address1: '10.1.2.254', address2: '10.1.2.3', inputs: '32', outputs: '4095', name: 'MAIN', format: ':5000' });
  assert.deepEqual(r.errors, {});
  assert.equal(printable(r.main), 'DR10' + '0A0102FE' + '0A010203' + '02' + '020' + 'FFF' + 'MAIN\\0:5000\\0');
  // Eight hex digits are taken as they are.
  assert.equal(composeRow(row, { ...exampleValues(row), address1: 'C0A80A15' }).main.slice(4, 12), 'C0A80A15');
});

test('a wrong value is refused beside its field in the codec\'s words, and nothing is composed', { skip }, () => {
  const router = find(2);
  const cases = [
    [{ inputs: '4096' }, 'inputs', /the largest is FFF \(4095\)/],
    [{ outputs: 'ten' }, 'outputs', /not one of the hex digits|digits/],
    [{ name: 'N'.repeat(22) }, 'name', /at most 21/],
    [{ name: '' }, 'name', /empty; it must be given/],
    [{ address1: '192.168.10.300' }, 'address1', /each part of an IP address is 0 to 255/],
    [{ address1: 'C0A80A1' }, 'address1', /has 7 digits; it takes exactly 8/],
  ];
  for (const [change, field, reason] of cases) {
    const r = composeRow(router, { ...exampleValues(router), ...change });
    assert.equal(r.main, null, JSON.stringify(change));
    assert.deepEqual(r.messages, []);
    assert.match(r.errors[field] ?? '', reason, JSON.stringify(r.errors));
  }
  const serial = find(1);
  const r = composeRow(serial, { ...exampleValues(serial), port: 'X' });
  assert.match(r.errors.port, /"X" holds "X", not one of the hex digits/);
});

test('a network display: IP address, port and name go into its name field; a window names its screen', { skip }, () => {
  const display = find(121);
  const form = formOf(display).map((i) => i.id);
  assert.deepEqual(form, ['address', 'ip', 'ipPort', 'name', 'expression']);
  const r = composeRow(display, { ...exampleValues(display), ip: '10.0.0.9', ipPort: '8900', name: 'STUDIO1', address: '00021' });
  assert.deepEqual(r.errors, {});
  assert.equal(printable(r.main), `SD10${'00021'}\\0W0010${'0A000009'}:${'22C4'}STUDIO1\\000`);
  assert.match(composeRow(display, { ...exampleValues(display), ipPort: '70000' }).errors.ipPort, /0 to 65535/);
  assert.match(composeRow(display, { ...exampleValues(display), ip: 'studio' }).errors.ip, /IP address in 8 hex digits/);
  assert.match(composeRow(display, { ...exampleValues(display), address: '00019' }).errors.address, /its last digit is the section/);
  const window = find(102);
  assert.deepEqual(formOf(window).map((i) => [i.id, i.value]).slice(0, 3), [['address', '00021'], ['screen', 'MV101'], ['name', '1']]);
  assert.equal(printable(composeRow(window, { ...exampleValues(window), screen: 'MV7', name: '4' }).main), 'SD1000021\\0D0010MV7::4\\000');
});

test('a display\'s expression, when given, is sent as its SC record after the device', { skip }, () => {
  const row = find(111);
  assert.equal(row.display, true);
  const r = composeRow(row, { ...exampleValues(row), expression: "AC(1)'CAM 1'" });
  assert.deepEqual(r.messages.map(printable), [printable(row.example), "SC1500011\\0AC(1)'CAM 1'\\0FFFFFFFF"]);
  assert.equal(r.main, row.example);
  assert.match(composeRow(row, { ...exampleValues(row), expression: 'x'.repeat(300) }).errors.expression, /at most 299/);
  // A router has no expression field.
  assert.ok(!formOf(find(1)).some((i) => i.id === 'expression'));
});

test('the set-up a row needs first goes with it: the GPI port\'s type and base before the box, an output after its router', { skip }, () => {
  const box = find(116);
  const r = composeRow(box, { ...exampleValues(box), name: 'BOX9' });
  assert.deepEqual(r.messages.map(printable), ['DT1D0002\\0', 'DG1D0400\\0', 'SD1D00040\\0R0040C0A80A1EBOX9\\000']);
  const nvudp = find(58);
  assert.deepEqual(composeRow(nvudp, exampleValues(nvudp)).messages.map(printable), [printable(nvudp.example), 'ROR58\\0OUT1\\0001[1]\\010']);
});

test('a row is found by maker, model, protocol or row number', { skip }, () => {
  const numbers = (q) => matchRows(rows, q).map((r) => r.row);
  assert.equal(numbers('').length, rows.length);
  assert.equal(numbers('111')[0], 111);
  assert.ok(numbers('pro-bel').length >= 5 && numbers('pro-bel').every((n) => /pro-bel/i.test(find(n).kind)), numbers('pro-bel').join());
  assert.deepEqual(numbers('kahuna'), [39]);
  assert.ok(numbers('tsl 5.0').includes(138) && numbers('tsl 5.0').includes(79));
  assert.ok(numbers('udp router').includes(58));
  assert.deepEqual(numbers('no such maker'), []);
});

// What the unit has at a form's key, named before a send replaces it or a removal takes it:
// a status device by its record's key (not the form's name), a router by its name, with
// the size it was defined with and the displays whose expressions read it.
test('the device the unit has at the key a form names', { skip }, () => {
  const tsl = rows.find((r) => r.model === 'RDUTSL5U');
  const hub = rows.find((r) => r.mnemonic === 'DR');
  const store = {
    statusDevices: new Map([['1000011', { key: '1000011', address: '00011', portDigit: '0', field: '7F000001:22C4CAM1', type: '33' }]]),
    statusList: { state: 'done' },
    // The router list names the inputs and outputs the unit follows, not the router's size.
    routers: new Map([[0, { name: 'VH', inputs: 1, outputs: 3 }]]),
  };
  const types = { 33: { name: 'RDUTSL5U', network: true } };
  const known = {
    definitions: new Map([['VH', { inputs: 8, outputs: 8 }], ['PG', { inputs: 1, outputs: 1 }]]),
    definitionsState: 'listed',
    reads: new Map([['1000011', ['VH']]]),
    readsState: 'listed',
  };
  const named = (row, values, k = known) => {
    const o = occupant(row, composeRow(row, values).values, store, types, k);
    return o && [o.what + o.detail, o.readers];
  };
  const follows = '(the unit follows 1 of its inputs and 3 of its outputs, those its configuration refers to)';
  const cases = [
    [tsl, { name: 'STUDIO9' }, known, ['CAM1 at address 00011, port network 127.0.0.1:8900, type RDUTSL5U (33)', '']],
    [tsl, { address: '00021', name: 'STUDIO9' }, known, null],
    [hub, { name: 'VH' }, known, [`router VH, defined with 8 inputs and 8 outputs ${follows}`, '1 display reads VH (its expression names it): CAM1.']],
    // Defined, though the unit's router list does not name it (it follows none of it).
    [hub, { name: 'PG' }, known, ['router PG, defined with 1 input and 1 output', "No display's expression reads PG."]],
    [hub, { name: 'XX' }, known, null],
    // The unit listed no record of the router; the expressions not listed yet.
    [hub, { name: 'VH' }, { definitions: new Map(), definitionsState: 'listed', reads: new Map(), readsState: 'asking' },
     ['router VH (its size as defined is not known: the unit listed this page no record of it; ' +
      'the unit follows 1 of its inputs and 3 of its outputs, those its configuration refers to)',
      "Which displays read VH is not known yet: the page is asking the unit for the displays' expressions …"]],
    [hub, { name: 'VH' }, null, [`router VH (its size as defined: asking the unit …; ${follows.slice(1)}`,
      "Which displays read VH is not known yet: the page is asking the unit for the displays' expressions …"]],
  ];
  for (const [row, values, k, want] of cases) {
    const form = Object.fromEntries(formOf(row).map((i) => [i.id, i.value]));
    assert.deepEqual(named(row, { ...form, ...values }, k), want, `${row.model} ${JSON.stringify(values)}`);
  }
});

test('the displays that read a router: by their names, a gone one left out, a long list cut', () => {
  const devices = new Map();
  const reads = new Map();
  for (let i = 1; i <= 12; i++) {
    const key = `10${String(i).padStart(4, '0')}1`;
    devices.set(key, { key, address: key.slice(2), portDigit: '0', field: `D${i}`, type: '' });
    reads.set(key, i % 2 ? ['VH', 'PG'] : ['PG']);
  }
  // An expression of a display the list no longer has.
  reads.set('1099991', ['VH']);
  const store = { statusDevices: devices, statusList: { state: 'done' } };
  const known = { reads, readsState: 'listed' };
  assert.deepEqual(displaysReading('VH', known, store), ['D1', 'D3', 'D5', 'D7', 'D9', 'D11']);
  assert.equal(readersText('VH', known, store), '6 displays read VH (their expressions name it): D1, D3, D5, D7, D9, D11.');
  assert.equal(readersText('PG', known, store), '12 displays read PG (their expressions name it): D1, D2, D3, D4, D5, D6, D7, D8 and 4 more.');
  // While the status list is still on its way, a display it has not brought is named by its address.
  assert.deepEqual(displaysReading('VH', known, { statusDevices: devices, statusList: { state: 'loading' } }).at(-1), 'the display at address 99991');
});

// A store as the view sees it: its events, and what is sent.
class FakeStore {
  constructor() {
    this.listeners = new Map();
    this.sent = [];
    this.user = 'eng';
  }
  on(topic, fn) {
    if (!this.listeners.has(topic)) this.listeners.set(topic, []);
    this.listeners.get(topic).push(fn);
  }
  emit(topic, m) {
    for (const fn of this.listeners.get(topic) ?? []) fn(m);
  }
  send(text) {
    this.sent.push(text);
  }
}
const listed = (store, mnemonic, texts) =>
  texts.forEach((text, i) => store.emit('record', { numbered: true, part: i + 1, total: texts.length, mnemonic, body: text.slice(2), text }));
const change = (store, text, origin) => store.emit('record', { numbered: false, mnemonic: text.slice(0, 2), body: text.slice(2), text, origin });

test("a router's record and the displays' expressions: listed when asked, kept by echoes and changes made elsewhere", () => {
  const store = new FakeStore();
  const known = new UnitDefinitions(store);
  let changes = 0;
  known.changed = () => changes++;
  known.askOnce();
  assert.deepEqual(store.sent, [requestRecords('eng', 'DR', ['DR']), requestRecords('eng', 'SC', ['SC'])]);
  assert.deepEqual([known.definitionsState, known.readsState], ['asking', 'asking']);
  // Asked once: a second row chosen asks nothing more.
  known.askOnce();
  assert.equal(store.sent.length, 2);
  listed(store, 'DR', ['DR107F000001000000004400800AVH\0:9990\0', 'DR107F0000010000000044002002PG\0\0']);
  listed(store, 'SC', ["SC1000011\0AC(1)XPT('VH::001[1]')\0FFFFFFFF", "SC1000021\0'PG::' IF(EQ(XPT('PG::002[1]'),'x'),'a','b')\0FFFFFFFF"]);
  assert.equal(known.definitionsState, 'listed');
  assert.deepEqual([...known.definitions], [['VH', { inputs: 8, outputs: 10 }], ['PG', { inputs: 2, outputs: 2 }]]);
  assert.deepEqual([...known.reads], [['1000011', ['VH']], ['1000021', ['PG']]]);
  assert.equal(changes, 2);
  // The page's own echo, and a change at the console: the size, the router gone, an expression.
  change(store, 'DR107F0000010000000044010010VH\0:9990\0');
  change(store, 'DR107F0000010000000044000000PG\0\0', 'console');
  change(store, "SC1000021\0AC(2)XPT('VH::003[1]')\0FFFFFFFF", 'console');
  assert.deepEqual([...known.definitions], [['VH', { inputs: 16, outputs: 16 }]]);
  assert.deepEqual(known.reads.get('1000021'), ['VH']);
  // A change the unit names by its type alone: that type is asked again.
  store.emit('record', { numbered: false, mnemonic: 'DR', body: '', text: 'DR', origin: 'console', cut: true });
  assert.deepEqual(store.sent.slice(2), [requestRecords('eng', 'DR', ['DR'])]);
  // A list again replaces the one before it.
  listed(store, 'DR', ['DR107F0000010000000044004004HUB2\0\0']);
  assert.deepEqual([...known.definitions.keys()], ['HUB2']);
  // After a reconnection nothing is known, and it is asked again.
  store.emit('reset');
  assert.deepEqual([known.definitionsState, known.readsState, known.definitions.size], ['idle', 'idle', 0]);
});

test('an empty answer is a list of none', () => {
  const store = new FakeStore();
  const known = new UnitDefinitions(store);
  known.askOnce();
  store.emit('empty', { mnemonic: 'DR' });
  store.emit('empty', { mnemonic: 'SC' });
  assert.deepEqual([known.definitionsState, known.readsState, known.definitions.size, known.reads.size], ['listed', 'listed', 0, 0]);
  // Another type's empty answer changes nothing here.
  let changes = 0;
  known.changed = () => changes++;
  store.emit('empty', { mnemonic: 'SD' });
  assert.equal(changes, 0);
});
