import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  HEADER,
  formatBackup,
  parseBackup,
  keyOf,
  compareRecords,
  restoreAccount,
  planSections,
  planWords,
  appliedSections,
  appliedWords,
  leftToUnit,
  webUserOf,
  asMessage,
  firmwareVersion,
  fetchAllRecords,
  TYPES_IN_FLIGHT,
  sendOne,
} from '../app/views/backup.js';
import { Store } from '../app/store.js';
import { messageText } from '../app/records/codec.js';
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

test('the account removes first (by the type\'s removal form), then adds and changes in type order', () => {
  const DS = 'DSSIG\x000001VH\x00001[1]\x00VH\x00002[1]\x00';
  const { steps, kept, notSent } = restoreAccount([SC1, SD1, DR], [SD2, "SC1000021\0X\0FFFFFFFF"]);
  assert.deepEqual(steps.map((s) => s.kind), ['remove', 'add', 'add', 'add']);
  // SD size 00 takes a display away.
  assert.equal(steps[0].message, 'SD1000021\0/00007F000001:22C4TSL5::D2\x0033');
  assert.equal(steps[0].record, SD2);
  assert.deepEqual(steps.slice(1).map((s) => s.message), [DR, SD1, SC1]);
  // An SC has no removal of its own (it goes with its SD): it is left on the unit, with why.
  assert.deepEqual(notSent, []);
  assert.equal(kept.length, 1);
  assert.match(kept[0].reason, /SD/);
  assert.equal(restoreAccount([], [DS]).steps[0].message, 'DSSIG\x000000\x00\x00');
});

test('names a router reports and web users are left as they are, on either side; configured names are sent', () => {
  const learned = 'DNVH\x00001[1]\x000034Output 1\x00Output 1\x000000';
  const configured = 'DNVH\x00001[1]\x000100CAM 1\x00Camera 1\x00';
  const user = 'PI~WEBCONSOLE\0~UDef\0eng\x000002\0Admin\0';
  const account = 'NPuser_1\0eng\0\x001\x00222222\x00222222\x00111111\0' + '\xff'.repeat(18) + '\x06\x06\0';
  const cases = [
    [learned, /priority 00.*comes back with the router/, /priority 00.*stays while the router reports it/],
    [user, /^a web user, listed without its password: not made/, /^a web user of this unit: a restore removes no web user/],
    [account, /login account, listed without its password: not sent/, /login account on this unit: a restore removes none/],
    // Written in other letters the unit takes them as web users all the same.
    ['PI~WebConsole\0~udef\0x\x000002\0Admin\0', /^a web user/, /^a web user of this unit/],
    // A free slot of the account table, as the unit lists one.
    ['NPuser_2' + '\0'.repeat(29), /^a free login-account slot: not sent$/, /^a free login-account slot of this unit: a restore removes none$/],
    [configured, null, null],
    [DR, null, null],
    ['NPsys_1\0x\0', null, null],
  ];
  for (const [record, backup, unit] of cases) {
    for (const [side, want] of [['backup', backup], ['unit', unit]]) {
      const got = leftToUnit(record, side);
      if (want) assert.match(got ?? '', want, `${record} on the ${side}`);
      else assert.equal(got, null, `${record} on the ${side}`);
    }
  }
  const { steps, notSent } = restoreAccount([learned, configured, user, DR], []);
  assert.deepEqual(steps.map((s) => s.message), [DR, configured]);
  assert.deepEqual(notSent.map((c) => c.record), [learned, user]);
});

// A backup with three web users (two levels and a login account) and records, restored
// on a unit whose own Admin and a router's own name the backup does not hold.
const BOSS = 'PI~WEBCONSOLE\0~UDef\0boss\x000002\0Admin\0';
const OP = 'PI~WEBCONSOLE\0~UDef\0op1\x000003\0User\0';
const BOSS_NP = 'NPuser_1\0boss\0\x001\x00222222\x00222222\x00111111\0' + '\xff'.repeat(18) + '\x06\x06\0';
const CHIEF = 'PI~WEBCONSOLE\0~UDef\0chief\x000002\0Admin\0';
const LEARNED = 'DNVH\x00001[1]\x000034Output 1\x00Output 1\x000000';
const SC1b = "SC1000011\0AC(2)'CAM 2'\0FFFFFFFF";
const DR2 = 'DR107F0000010000000044008008VX\0:9991\0';

test('the dry run\'s line counts exactly its lists, and Apply sends exactly what they list', () => {
  const FREE = 'NPuser_2' + '\0'.repeat(29);
  const account = restoreAccount([DR, SD1, SC1b, BOSS, OP, BOSS_NP, LEARNED], [CHIEF, FREE, SC1, DR2]);
  const sections = planSections(account);
  const list = Object.fromEntries(sections.map((x) => [x.name, x.items]));
  assert.deepEqual(Object.keys(list), ['To add', 'To change', 'To remove', 'Not sent from the backup', 'Left on the unit']);
  // The web users are under "Not sent", never under "To add"; the unit's own Admin is
  // left on the unit, never under "To remove".
  assert.deepEqual(list['To add'], [DR, SD1].map(messageText));
  assert.deepEqual(list['To change'], [`${messageText(SC1)} → ${messageText(SC1b)}`]);
  assert.deepEqual(list['To remove'], [messageText(DR2)]);
  assert.equal(list['Not sent from the backup'].length, 4);
  for (const r of [BOSS, OP, BOSS_NP, LEARNED]) assert.ok(list['Not sent from the backup'].some((t) => t.startsWith(messageText(r) + ': ')), r);
  assert.deepEqual(list['Left on the unit'].map((t) => t.split(': ')[0]), [messageText(CHIEF), messageText(FREE)]);
  // Every message Apply sends is in one of the three lists, and each of them is sent.
  assert.deepEqual(
    account.steps.map((s) => s.kind),
    ['remove', 'add', 'add', 'change'],
  );
  assert.deepEqual(account.steps.map((s) => s.message), ['DR107F0000010000000044000000VX\0:9991\0', DR, SD1, SC1b]);
  const words = planWords(account);
  assert.equal(
    words.status,
    'Dry run: 4 messages to send (2 to add, 1 to change, 1 to remove); 4 records of the backup not sent; 2 records of the unit left as they are; 0 records the same. Nothing has been sent.',
  );
  // The line's figures are the lists' lengths.
  const figures = /^Dry run: (\d+) messages to send \((\d+) to add, (\d+) to change, (\d+) to remove\); (\d+) records of the backup not sent; (\d+) records of the unit/.exec(words.status);
  assert.deepEqual(figures.slice(1).map(Number), [
    account.steps.length,
    ...['To add', 'To change', 'To remove', 'Not sent from the backup', 'Left on the unit'].map((n) => list[n].length),
  ]);
  assert.equal(words.carry.length, 2);
  assert.equal(
    words.carry[0],
    "A backup cannot carry web users' passwords (the unit lists its web users without them), so a restore neither makes nor removes web users: " +
      "the backup's web users boss, op1 are not made, and this unit's web user chief stays. Make or change web users in the Users view.",
  );
  assert.match(words.carry[1], /^1 name a router reports of itself is left as it is/);
});

test('after Apply the lists say what the unit answered, a refusal and a silence each under its own list', () => {
  const account = restoreAccount([DR, SD1, SC1b, BOSS, LEARNED], [CHIEF, SC1, DR2]);
  // remove DR2: taken; add DR: taken; add SD1: refused; change SC1: no answer.
  const answers = [{ taken: true }, { taken: true }, { taken: false, reason: 'no such port' }, { taken: false, silent: true, reason: 'no answer within 2 s' }];
  const done = Object.fromEntries(appliedSections(account, answers).map((x) => [x.name, x.items]));
  assert.deepEqual(Object.keys(done), ['Added', 'Changed', 'Removed', 'Refused', 'No answer', 'Not sent from the backup', 'Left on the unit']);
  assert.deepEqual(done.Added, [messageText(DR)]);
  assert.deepEqual(done.Changed, []);
  assert.deepEqual(done.Removed, [messageText(DR2)]);
  assert.deepEqual(done.Refused, [`add ${messageText(SD1)}: no such port`]);
  assert.deepEqual(done['No answer'], [`change ${messageText(SC1)} → ${messageText(SC1b)}: no answer within 2 s`]);
  assert.equal(done['Not sent from the backup'].length, 2);
  assert.equal(done['Left on the unit'].length, 1);
  assert.equal(
    appliedWords(account, answers),
    'Restore done: 2 of 4 messages taken (1 added, 0 changed, 1 removed); 1 refused by the unit (under "Refused", with its reason); ' +
      '1 without an answer (under "No answer": the unit may or may not have taken it); 2 records of the backup not sent; 1 record of the unit left as it is.',
  );
  // All taken: no list of refusals; the link down after the first: the rest unanswered.
  const all = account.steps.map(() => ({ taken: true }));
  assert.deepEqual(appliedSections(account, all).map((x) => x.name), ['Added', 'Changed', 'Removed', 'Not sent from the backup', 'Left on the unit']);
  assert.match(appliedWords(account, all), /^Restore done: 4 of 4 messages taken \(2 added, 1 changed, 1 removed\); 2 records/);
  const cut = Object.fromEntries(appliedSections(account, [{ taken: true }]).map((x) => [x.name, x.items]));
  assert.equal(cut['No answer'].length, 3);
  assert.ok(cut['No answer'].every((t) => t.endsWith(': not sent: the link to the unit went down before it')));
  assert.match(appliedWords(account, [{ taken: true }]), /^Restore done: 1 of 4 messages taken \(0 added, 0 changed, 1 removed\); 3 without an answer/);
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
  assert.equal(silent.silent, true);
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

test('the dry run says what a backup cannot carry, and to the built-in administrator that it keeps the way in', () => {
  assert.equal(webUserOf(BOSS), 'boss');
  assert.equal(webUserOf(BOSS_NP), 'boss');
  assert.equal(webUserOf(DR), null);
  assert.equal(webUserOf('NPsys_1\0x\0'), null);
  assert.equal(webUserOf('NPuser_2' + '\0'.repeat(29)), null);
  // A fresh unit: nothing on it, the backup's web users not made.
  const fresh = restoreAccount([DR, BOSS, OP], []);
  const w = planWords(fresh, { builtInAdmin: true });
  assert.equal(w.status, 'Dry run: 1 message to send (1 to add, 0 to change, 0 to remove); 2 records of the backup not sent; 0 records the same. Nothing has been sent.');
  assert.match(w.carry[0], /: the backup's web users boss, op1 are not made\. Make or change/);
  assert.match(w.carry[1], /^You are logged in as the built-in administrator: the restore makes no web user, so the built-in administrator stays the way into the unit\./);
  assert.equal(planWords(fresh).carry.length, 1);
  // Nothing to say of a unit that already holds the backup.
  const held = restoreAccount([DR], [DR]);
  assert.deepEqual(planWords(held), { status: 'Dry run: 0 messages to send (0 to add, 0 to change, 0 to remove); 1 record the same. Nothing has been sent.', carry: [] });
  assert.deepEqual(planSections(held).map((x) => x.items.length), [0, 0, 0, 0, 0]);
});
