import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  HEADER,
  formatBackup,
  parseBackup,
  keyOf,
  compareRecords,
  restorePlan,
  leftToUnit,
  dryRunWords,
  webUserOf,
  asMessage,
  firmwareVersion,
  fetchAllRecords,
  TYPES_IN_FLIGHT,
  sendOne,
} from '../app/views/backup.js';
import { Store } from '../app/store.js';
import { NUL, ETX } from '../app/protocol.js';

const DR = 'DR107F0000010000000044008008VH\0:9990\0';
const SD1 = 'SD1000011\0/00107F000001:22C4TSL5::D1\x0033';
const SC1 = "SC1000011\0AC(1)'CAM 1'\0FFFFFFFF";
const SD2 = 'SD1000021\0/00107F000001:22C4TSL5::D2\x0033';

test('a backup is a header, the version, each record in the notation of scripts/records and a SHA-256 of the record lines', async () => {
  const text = await formatBackup({ version: '4.2.1', records: [DR, SD1, SC1], taken: new Date('2026-12-30T10:00:00Z') });
  const lines = text.split('\n');
  assert.equal(lines[0], HEADER);
  assert.equal(lines[1], '# version 4.2.1');
  assert.equal(lines[2], '# taken 2026-12-30T10:00:00.000Z');
  assert.deepEqual(lines.slice(3, 6), [
    'DR107F0000010000000044008008VH\\0:9990\\0',
    'SD1000011\\0/00107F000001:22C4TSL5::D1\\033',
    "SC1000011\\0AC(1)'CAM 1'\\0FFFFFFFF",
  ]);
  const expected = createHash('sha256').update(lines.slice(3, 6).map((l) => l + '\n').join(''), 'utf8').digest('hex');
  assert.equal(lines[6], `# sha256 ${expected}`);
  assert.equal(lines[7], '');
  assert.equal(lines.length, 8);
});

test('a backup reads back into the same records', async () => {
  const text = await formatBackup({ version: 'v9', records: [DR, SD1, SC1, SD2] });
  const b = await parseBackup(text);
  assert.deepEqual(b.errors, []);
  assert.equal(b.version, 'v9');
  assert.deepEqual(b.records.map((r) => r.text), [DR, SD1, SC1, SD2]);
  assert.deepEqual(b.records.map((r) => r.line), [4, 5, 6, 7]);
  assert.deepEqual(b.records.map((r) => r.mnemonic), ['DR', 'SD', 'SC', 'SD']);
});

test('a changed record line breaks the checksum, named at the checksum line', async () => {
  const text = await formatBackup({ version: 'v9', records: [DR, SD1] });
  const b = await parseBackup(text.replace('::D1', '::D7'));
  assert.equal(b.errors.length, 1);
  assert.equal(b.errors[0].line, 6);
  assert.match(b.errors[0].reason, /checksum does not match/);
});

test('a record line that does not parse is named by its line, the reason from the codec', async () => {
  // The DR's input count one digit short: the line is well summed but not a record.
  const bad = 'DR107F000001000000004408008VH\0:9990\0';
  const text = await formatBackup({ version: 'v9', records: [DR, bad] });
  const b = await parseBackup(text);
  assert.ok(b.errors.length >= 1);
  assert.ok(b.errors.every((e) => e.line === 5), JSON.stringify(b.errors));
  assert.match(b.errors[0].reason, /^DR /);
});

test('a line of no message type, a missing checksum and another file are each named', async () => {
  const b = await parseBackup(`${HEADER}\n# version 1\nZZ0000\n`);
  assert.deepEqual(
    b.errors.map((e) => e.line),
    [3, 4],
  );
  assert.match(b.errors[0].reason, /message type/);
  assert.match(b.errors[1].reason, /checksum/);
  const other = await parseBackup('hello\n');
  assert.equal(other.errors[0].line, 1);
  assert.match(other.errors[0].reason, /not a configuration backup/);
});

test('records are keyed by the fields that name them; unknown types by the whole record', () => {
  assert.equal(keyOf(DR), keyOf('DR107F0000010000000044010010VH\0:9990\0'));
  assert.notEqual(keyOf(DR), keyOf('DR107F0000010000000044008008VX\0:9990\0'));
  assert.equal(keyOf(SD1), keyOf('SD1000011\0/00107F000001:22C4TSL5::OTHER\x0033'));
  assert.notEqual(keyOf(SD1), keyOf(SD2));
  // An SC and an SD of one address are not the same record.
  assert.notEqual(keyOf(SD1), keyOf(SC1));
  assert.notEqual(keyOf('PI~WEBCONSOLE\0~UDef\0a\0'), keyOf('PI~WEBCONSOLE\0~UDef\0b\0'));
});

test('the dry run on a fresh unit lists every record as added', () => {
  const d = compareRecords([DR, SD1, SC1], []);
  assert.deepEqual(d.added, [DR, SD1, SC1]);
  assert.deepEqual([d.changed, d.removed, d.same], [[], [], []]);
});

test('the dry run tells added, changed, removed and the same apart by key', () => {
  const SC1b = "SC1000011\0AC(2)'CAM 2'\0FFFFFFFF";
  const d = compareRecords([DR, SD1, SC1b], [SD2, SC1, DR]);
  assert.deepEqual(d.added, [SD1]);
  assert.deepEqual(d.changed, [{ from: SC1, to: SC1b }]);
  assert.deepEqual(d.removed, [SD2]);
  assert.deepEqual(d.same, [DR]);
});

test('the plan removes first (by the type\'s removal form), then adds and changes in type order', () => {
  const DS = 'DSSIG\x000001VH\x00001[1]\x00VH\x00002[1]\x00';
  const d = compareRecords([SC1, SD1, DR], [SD2, "SC1000021\0X\0FFFFFFFF"]);
  const { steps, cannot } = restorePlan(d);
  assert.deepEqual(steps.map((s) => s.kind), ['remove', 'add', 'add', 'add']);
  // SD size 00 takes a display away.
  assert.equal(steps[0].message, 'SD1000021\0/00007F000001:22C4TSL5::D2\x0033');
  assert.deepEqual(steps.slice(1).map((s) => s.message), [DR, SD1, SC1]);
  // An SC has no removal of its own (it goes with its SD).
  assert.equal(cannot.length, 1);
  assert.match(cannot[0].reason, /SD/);
  const p2 = restorePlan(compareRecords([], [DS]));
  assert.equal(p2.steps[0].message, 'DSSIG\x000000\x00\x00');
});

test('names a router reports and web users are left to the unit; configured names are sent', () => {
  const learned = 'DNVH\x00001[1]\x000034Output 1\x00Output 1\x000000';
  const configured = 'DNVH\x00001[1]\x000100CAM 1\x00Camera 1\x00';
  const user = 'PI~WEBCONSOLE\0~UDef\0eng\x000002\0Admin\0';
  assert.match(leftToUnit(learned), /priority 00/);
  assert.match(leftToUnit(user), /password/);
  assert.equal(leftToUnit(configured), null);
  assert.equal(leftToUnit(DR), null);
  const { steps, cannot } = restorePlan(compareRecords([learned, configured, user, DR], []));
  assert.deepEqual(steps.map((s) => s.message), [DR, configured]);
  assert.deepEqual(cannot.map((c) => c.record), [learned, user]);
});

test('an expression listed without its edit anchor and cursor is written with FFFF FFFF', () => {
  const listed = "SC1000011\0AC(1)'CAM 1'\0";
  assert.equal(asMessage(listed), SC1);
  assert.equal(asMessage(SC1), SC1);
  assert.equal(asMessage(DR), DR);
});

test('a display listed without its extended code is written with 00', () => {
  const listed = 'SD1500011\0I0010CAM107\0';
  assert.equal(asMessage(listed), 'SD1500011\0I0010CAM107\x0000');
  assert.equal(asMessage('SD1500011\0I0010CAM107\x0000'), 'SD1500011\0I0010CAM107\x0000');
  assert.equal(asMessage(SD1), SD1);
});

test('the firmware version is read from the information panel', () => {
  const page = {
    sections: [
      { html: '<table>' },
      { html: '<tr class="qmxc1l"><td>QMX firmware version:</td><td id="qmxfrmver" class="qmxc2">3.14 b2</td></tr>' },
    ],
  };
  assert.equal(firmwareVersion(page), '3.14 b2');
  assert.equal(firmwareVersion({ sections: [{ html: '<p>' }] }), null);
  assert.equal(firmwareVersion(undefined), null);
});

// A store whose `send` answers as a unit holding `held` (mnemonic -> [record text]).
function storeOf(held, { refuse = [], silent = [] } = {}) {
  const store = new Store({ user: 'eng' });
  store.sent = [];
  store.send = (frame) => {
    store.sent.push(frame);
    const m = /^WE\x0000\x00CReng\x00([A-Z]+)\x00001/.exec(frame);
    if (!m) return true;
    const type = m[1];
    queueMicrotask(() => {
      if (silent.includes(type)) return;
      if (refuse.includes(type)) return store.receive(`WE${NUL}00${NUL}NTeng${NUL}CR${NUL}${NUL}not allowed${NUL}${ETX}`);
      const list = held[type] ?? [];
      if (!list.length) return store.receive(`WE${NUL}04,1,0${NUL}00${NUL}CMeng${NUL}${type}${NUL}${ETX}`);
      list.forEach((t, i) => store.receive(`WE${NUL}04,${(i + 1).toString(16)},${list.length.toString(16)}${NUL}00${NUL}CMeng${NUL}${t}${ETX}`));
    });
    return true;
  };
  return store;
}

test('every type is asked in turn, its numbered records kept, empty sets, refusals and silence told', async () => {
  const store = storeOf({ DR: [DR], SD: [SD1, SD2], SC: [SC1] }, { refuse: ['VC'], silent: ['CS'] });
  const seen = [];
  const got = await fetchAllRecords(store, (type, state) => seen.push(`${type}:${state}`), ['DR', 'SD', 'SC', 'VC', 'CS', 'DN'], 50);
  assert.deepEqual(got.records, [DR, SD1, SD2, SC1]);
  assert.deepEqual(
    [...got.types.entries()].map(([t, s]) => `${t}:${s.state}:${s.count}`),
    ['DR:done:1', 'SD:done:2', 'SC:done:1', 'VC:refused:0', 'CS:no answer:0', 'DN:done:0'],
  );
  assert.deepEqual(
    store.sent.filter((f) => f.includes('\0CReng\0')).map((f) => f.split('\0')[3]),
    ['DR', 'SD', 'SC', 'VC', 'CS', 'DN'],
  );
  assert.ok(seen.includes('SD:receiving'));
  // The finished status-device list armed the store's next listing (a minute on): the
  // page keeps it, the test has no page to keep.
  clearTimeout(store.relistTimer);
});

test('one message is taken on its echo, not taken on a refusal or silence', async () => {
  const store = new Store({ user: 'eng' });
  store.send = (frame) => {
    const body = frame.slice(frame.indexOf('CMeng\0') + 6, -1);
    queueMicrotask(() => {
      if (body.startsWith('DR')) store.receive(`WE${NUL}00${NUL}CMeng${NUL}${body}${ETX}`);
      else if (body.startsWith('SD')) store.receive(`WE${NUL}00${NUL}NTeng${NUL}CM${NUL}SD${NUL}no such port${NUL}${ETX}`);
    });
    return true;
  };
  assert.deepEqual(await sendOne(store, DR, 100), { taken: true });
  assert.deepEqual(await sendOne(store, SD1, 100), { taken: false, reason: 'no such port' });
  const silent = await sendOne(store, SC1, 30);
  assert.equal(silent.taken, false);
  assert.match(silent.reason, /no answer/);
});

test('a few types are asked at once and each answer goes to its type; an answer naming none to the oldest asked', async () => {
  // A unit that answers its queue in order, once the test lets it: an empty set of a type
  // without a name ("") and a refusal name no type.
  const store = new Store({ user: 'eng' });
  const queue = [];
  store.send = (frame) => {
    const m = /^WE\x0000\x00CReng\x00([A-Z]+)\x00001/.exec(frame);
    if (m) queue.push(m[1]);
    return true;
  };
  const held = { DR: [DR], SD: [SD1, SD2] };
  const answer = (type) => {
    if (type === 'VC') return store.receive(`WE${NUL}00${NUL}NTeng${NUL}CR${NUL}${NUL}not allowed${NUL}${ETX}`);
    if (type === 'DN') return store.receive(`WE${NUL}04,1,0${NUL}00${NUL}CMeng${NUL}${ETX}`);
    const list = held[type] ?? [];
    if (!list.length) return store.receive(`WE${NUL}04,1,0${NUL}00${NUL}CMeng${NUL}${type}${NUL}${ETX}`);
    list.forEach((t, i) => store.receive(`WE${NUL}04,${(i + 1).toString(16)},${list.length.toString(16)}${NUL}00${NUL}CMeng${NUL}${t}${ETX}`));
  };
  const types = ['DR', 'SD', 'DN', 'VC', 'SC', 'OC', 'DI', 'DO', 'LR', 'QC', 'QD'];
  const done = fetchAllRecords(store, () => {}, types, 1000);
  assert.deepEqual(queue, types.slice(0, TYPES_IN_FLIGHT), 'the first few asked at once, before any answer');
  // The unit answers in order; each answer makes room for one more type.
  for (let i = 0; i < types.length; i++) {
    assert.equal(queue[i], types[i]);
    answer(queue[i]);
  }
  const got = await done;
  assert.deepEqual(got.records, [DR, SD1, SD2]);
  assert.deepEqual(
    [...got.types.entries()].map(([t, s]) => `${t}:${s.state}:${s.count}`),
    types.map((t) => `${t}:${t === 'VC' ? 'refused' : 'done'}:${held[t]?.length ?? 0}`),
  );
  clearTimeout(store.relistTimer);
});

test('the dry run says what is sent, what is not, and that web users are left as they are', () => {
  const learned = 'DNVH\x00001[1]\x000034Output 1\x00Output 1\x000000';
  const boss = 'PI~WEBCONSOLE\0~UDef\0boss\x000002\0Admin\0';
  const op = 'PI~WEBCONSOLE\0~UDef\0op1\x000003\0User\0';
  const admin = 'PI~WEBCONSOLE\0~UDef\0chief\x000002\0Admin\0';
  assert.equal(webUserOf(boss), 'boss');
  assert.equal(webUserOf(DR), null);
  // A login account as the unit lists it (its password empty): never sent back.
  const account = 'NPuser_1\0boss\0\x001\x00222222\x00222222\x00111111\0' + '\xff'.repeat(18) + '\x06\x06\0';
  assert.equal(webUserOf(account), 'boss');
  assert.match(leftToUnit(account), /account, which the unit lists without its password/);
  assert.equal(leftToUnit('NPsys_1\0x\0'), null);
  // The backup's two web users and a name the hub reports are added, the unit's own Admin
  // would be removed: none of them is sent.
  const { steps, cannot } = restorePlan(compareRecords([DR, SD1, boss, op, learned], [admin]));
  const w = dryRunWords(steps, cannot);
  assert.equal(w.status, 'Dry run: 2 messages to send (2 to add, 0 to change, 0 to remove); 4 records not sent (under "Not sent", with why). Nothing has been sent.');
  assert.equal(w.carry.length, 2);
  assert.match(w.carry[0], /^A backup cannot carry web users' passwords .*: the web users chief, boss, op1 are neither made nor removed by the restore; the unit keeps the web users it has\./);
  assert.match(w.carry[1], /^1 name a router reports of itself is not sent/);
  assert.deepEqual(dryRunWords([], []), { status: 'Dry run: 0 messages to send (0 to add, 0 to change, 0 to remove). Nothing has been sent.', carry: [] });
});
