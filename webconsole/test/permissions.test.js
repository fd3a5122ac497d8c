// Record permissions, editor and column permissions, tally-area names and user options:
// the requests byte for byte as the unit reads them, the unit's replies as it writes
// them, the names the records go by, and the checks made before anything is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as p from '../app/protocol.js';
import { recordKeyName, hasRecordNames } from '../app/records/keys.js';
import { compose } from '../app/records/codec.js';
import { isAdmin, levelOf, readOnlyReason, PermissionAnswer, adminPermissions } from '../app/access.js';
import {
  bitmapsProblem,
  checkEditorPermission,
  checkColumnPermission,
  checkTallyAreaName,
  checkUserOption,
  unitCharOf,
  PERMISSION_TYPES,
} from '../app/views/permissions.js';

const N = '\0';
const T = '\x04';
const E = '\x03';
const WE = 'WE' + N + '00' + N;

test('PR: a request (count 0) and saves (count n, names ended by EOT)', () => {
  const q = { target: 'op1', recordType: 'Displays', mnemonic: 'SD' };
  assert.equal(p.requestPermissions('adm', q), WE + 'PRadm' + N + 'op1' + N + 'Displays' + N + 'SD' + N + '00' + '000' + E);
  assert.deepEqual(p.requestPermissionSaves('adm', { ...q, action: 1, names: ['1000021', '1000031'] }), [
    WE + 'PRadm' + N + 'op1' + N + 'Displays' + N + 'SD' + N + '01' + '002' + '1000021' + T + '1000031' + T + E,
  ]);
  assert.deepEqual(p.requestPermissionSaves('adm', { ...q, action: 2, names: ['1000011'] }), [
    WE + 'PRadm' + N + 'op1' + N + 'Displays' + N + 'SD' + N + '02' + '001' + '1000011' + T + E,
  ]);
  assert.deepEqual(p.requestPermissionSaves('adm', { ...q, action: 1, names: [] }), []);
  // Many names: as many saves as keep each frame within the limit, every name once.
  const names = Array.from({ length: 120 }, (_, i) => `ROUTER-${String(i).padStart(3, '0')}`);
  const saves = p.requestPermissionSaves('adm', { ...q, mnemonic: 'DR', action: 1, names });
  assert.ok(saves.length > 1);
  const sent = [];
  for (const s of saves) {
    assert.ok(s.length <= p.FRAME_LIMIT, s.length);
    const head = WE + 'PRadm' + N + 'op1' + N + 'Displays' + N + 'DR' + N + '01';
    assert.ok(s.startsWith(head));
    const count = parseInt(s.slice(head.length, head.length + 3), 16);
    const listed = s.slice(head.length + 3, -1).split(T).slice(0, -1);
    assert.equal(listed.length, count);
    sent.push(...listed);
  }
  assert.deepEqual(sent, names);
});

test('PR replies: numbered permissions, the null reply and the update of a save', () => {
  // As the unit writes them (the bytes of its own record-permission case).
  const listed = (part, action, record) =>
    'WE' + N + `04,${part},0003` + N + '00' + N + 'PRadm' + N + 'op1' + N + 'Displays' + N + 'SD' + N + action + '001' + record + T + E;
  const [first] = p.readFrame(listed('0001', '02', '1000011'));
  assert.equal(first.kind, 'note');
  assert.equal(first.letters, 'PR');
  assert.deepEqual(first.permission, {
    numbered: true,
    part: 1,
    total: 3,
    sender: 'adm',
    user: 'op1',
    recordType: 'Displays',
    mnemonic: 'SD',
    action: 2,
    count: 1,
    name: '1000011',
    database: 'Admin',
    permitted: false,
    none: false,
  });
  const codes = [
    ['01', 'Admin', true],
    ['02', 'Admin', false],
    ['03', 'user', true],
    ['04', 'user', false],
  ];
  for (const [code, database, permitted] of codes) {
    const [m] = p.readFrame(listed('0002', code, 'VH'));
    assert.equal(m.permission.database, database, code);
    assert.equal(m.permission.permitted, permitted, code);
  }
  const none =
    'WE' + N + '04,0000,0000' + N + '00' + N + 'PRadm' + N + 'nobody' + N + 'Displays' + N + 'SD' + N + '00' + '000' + N + T + E;
  const [n] = p.readFrame(none);
  assert.equal(n.permission.none, true);
  assert.equal(n.permission.user, 'nobody');
  assert.equal(n.permission.total, 0);
  const update = WE + 'PRop1' + N + 'op1' + N + 'Displays' + N + 'SD' + N + '01' + '001' + '1000021' + T + E;
  const [u] = p.readFrame(update);
  assert.equal(u.permission.numbered, false);
  assert.equal(u.permission.name, '1000021');
  assert.equal(u.permission.permitted, true);
  // An action code the unit never answers with, or a name without its EOT: not a permission.
  assert.equal(p.readPermissionReply({ numbered: true, part: 1, total: 1 }, 'a', 'b' + N + 't' + N + 'SD' + N + '07001x' + T), null);
  assert.equal(p.readPermissionReply({ numbered: true, part: 1, total: 1 }, 'a', 'b' + N + 't' + N + 'SD' + N + '01001x'), null);
});

test('PE, PC and TN: the private records as the unit reads and stores them', () => {
  assert.equal(
    p.requestEditorPermission('adm', { editor: 'Records', first: 'FF01', second: '0F00' }),
    WE + 'PEadm' + N + 'PI~WEBCONSOLE' + N + '~PEdit' + N + 'Records' + N + T + '02' + 'FF01' + '0F00' + E,
  );
  assert.equal(
    p.requestEditorPermission('adm', { editor: 'E', first: '', second: '' }),
    WE + 'PEadm' + N + 'PI~WEBCONSOLE' + N + '~PEdit' + N + 'E' + N + T + '00' + E,
  );
  assert.equal(
    p.requestColumnPermission('adm', { record: 'VH', editor: 'Routers', column: 'Input', first: '80', second: '01' }),
    WE + 'PCadm' + N + 'PI~WEBCONSOLE' + N + '~PColn' + N + 'VH' + N + T + 'Routers' + N + 'Input' + N + '01' + '80' + '01' + E,
  );
  assert.equal(
    p.requestColumnPermission('adm', { kind: '~SHcol', record: 'R', editor: 'e', column: 'c', first: '', second: '' }),
    WE + 'PCadm' + N + 'PI~WEBCONSOLE' + N + '~SHcol' + N + 'R' + N + T + 'e' + N + 'c' + N + '00' + E,
  );
  // The index as the unit writes it back: two lower-case digits.
  assert.equal(
    p.requestTallyAreaName('adm', { index: 0x0a, name: 'Studio A' }),
    WE + 'TNadm' + N + 'PI~WEBCONSOLE' + N + '~TlyN' + N + '0a' + N + 'Studio A' + N + E,
  );
  // The record sent is the body of the request: the unit sends it back so.
  const record = p.editorPermissionRecord({ editor: 'Records', first: 'FF01', second: '0F00' });
  assert.ok(p.requestEditorPermission('adm', { editor: 'Records', first: 'FF01', second: '0F00' }).endsWith(record + E));
});

test('private records read from the unit\'s PI set and from its echoes', () => {
  const cases = [
    [
      'PI~WEBCONSOLE' + N + '~PEdit' + N + 'Records' + N + T + '02FF010F00',
      { kind: '~PEdit', editor: 'Records', count: 2, first: 'FF01', second: '0F00' },
    ],
    [
      'PI~WEBCONSOLE' + N + '~PColn' + N + 'VH' + N + T + 'Routers' + N + 'Input' + N + '018001',
      { kind: '~PColn', record: 'VH', editor: 'Routers', column: 'Input', count: 1, first: '80', second: '01' },
    ],
    ['PI~WEBCONSOLE' + N + '~TlyN' + N + '03' + N + 'Studio A' + N, { kind: '~TlyN', index: '03', name: 'Studio A' }],
    // A user: the password is not kept.
    ['PI~WEBCONSOLE' + N + '~UDef' + N + 'op1' + N + '0003secret' + N + 'User' + N, { kind: '~UDef', name: 'op1', index: '0003', level: 'User' }],
    ['PI~WEBCONSOLE' + N + '~Other' + N + 'x' + N + 'raw', { kind: '~Other', name: 'x', rest: 'raw' }],
    // Cut short, or another device type: nothing.
    ['PI~WEBCONSOLE' + N + '~PEdit' + N + 'Records' + N + T + '02FF01', null],
    ['PI~WEBCONSOLE' + N + '~PEdit' + N + 'Records' + N + '02FF010F00', null],
    ['PIOTHER' + N + '~TlyN' + N + '03' + N + 'x' + N, null],
  ];
  for (const [text, want] of cases) assert.deepEqual(p.readPrivateRecord(text), want, JSON.stringify(text));
  // Read out of the unit's messages: a numbered record of the set and a TN echo.
  const [set] = p.readFrame('WE' + N + '04,0001,0002' + N + '00' + N + 'CM' + N + cases[2][0] + E);
  assert.deepEqual(p.readPrivateRecord(set.text), cases[2][1]);
  const [echo] = p.readFrame(WE + 'TNadm' + N + cases[2][0] + E);
  assert.equal(echo.letters, 'TN');
  assert.deepEqual(p.readPrivateRecord(echo.body), cases[2][1]);
});

test('WO: the user option message is the record codec\'s', () => {
  const v = { unit: '1', user: 'op2', option: 'theme', text: 'dark' };
  assert.equal(p.userOptionMessage(v), 'WO1op2' + N + 'theme' + N + 'dark' + N);
  assert.equal(p.userOptionMessage(v), compose('WO', v).message);
  assert.equal(p.userOptionMessage({ ...v, text: '' }), 'WO1op2' + N + 'theme' + N + N);
  assert.deepEqual(checkUserOption(v), { errors: {}, message: 'WO1op2' + N + 'theme' + N + 'dark' + N });
  const wrong = checkUserOption({ ...v, unit: '#', option: '' });
  assert.equal(wrong.message, null);
  assert.deepEqual(Object.keys(wrong.errors).sort(), ['option', 'unit']);
});

test('records go by their key up to its first NUL, as the unit names them', () => {
  const cases = [
    ['DR', '107F0000010000000044008008VH' + N + ':9990' + N, 'VH'],
    ['SD', '1000011' + N + '/0010' + '7F000001D1' + N + '33', '1000011'],
    ['SC', '1000011' + N + 'AC(1)' + N + 'FFFFFFFF', '1000011'],
    ['DN', 'VH' + N + '001[1]' + N + 'CAM 1' + N, 'VH'],
    ['WO', '1op2' + N + 'theme' + N + 'dark' + N, '1op2'],
    ['PRR', '10ROUTER' + N, 'ROUTER'],
    ['TA', '10102' + 'rest', '10102'],
    ['DG', '1ABC', '1'],
    ['DI', '1C0A80001' + '00000000', 'C0A80001'],
    ['AI', '1', 'ID'],
    ['VS', 'var' + N + 'ctl' + N + '1S' + 'dev' + N + N, 'var'],
    // A variable naming neither a device nor an address has an empty key: no name.
    ['VS', 'var' + N + 'ctl' + N + '1S' + N + N, null],
    // A type the store keeps no key for, or a record too short.
    ['QC', 'anything', null],
    ['DR', '107F00', null],
  ];
  for (const [m, body, want] of cases) assert.equal(recordKeyName(m, body), want, `${m} ${JSON.stringify(body)}`);
  assert.equal(hasRecordNames('QC'), false);
  assert.equal(hasRecordNames('DR'), true);
  // The Permissions view offers only types with names, in the Records view's order.
  assert.equal(PERMISSION_TYPES[0], 'DR');
  assert.ok(!PERMISSION_TYPES.includes('QC'));
  assert.ok(PERMISSION_TYPES.every(hasRecordNames));
});

test('an answer keeps the numbered replies of its own request; an Admin database decides', () => {
  const q = { target: 'op2', recordType: 'DR', mnemonic: 'DR' };
  const reply = (part, total, name, action, extra = {}) => ({
    numbered: true,
    part,
    total,
    user: 'op2',
    recordType: 'DR',
    mnemonic: 'DR',
    name,
    ...p.PERMISSION_ACTIONS[action],
    none: false,
    ...extra,
  });
  const a = new PermissionAnswer(q);
  assert.equal(a.take(reply(1, 3, 'X', 1, { user: 'op3' })), false, 'another user');
  assert.equal(a.take(reply(1, 3, 'X', 1, { recordType: 'Routers' })), false, 'another record type name');
  assert.equal(a.take({ ...reply(0, 0, 'R2', 1), numbered: false }), false, 'an update reply');
  assert.equal(a.take(reply(1, 4, 'R1', 1)), true);
  assert.equal(a.take(reply(2, 4, 'R2', 2)), true);
  assert.equal(a.done, false);
  assert.equal(a.take(reply(3, 4, 'R3', 3)), true);
  assert.equal(a.take(reply(4, 4, 'R2', 1)), true);
  assert.equal(a.done, true);
  const { allowed, denied } = adminPermissions(a.entries);
  // R2 permitted and denied: denied wins; R3 is only the user's own: it grants nothing.
  assert.deepEqual([...allowed], ['R1']);
  assert.deepEqual([...denied], ['R2']);
  const none = new PermissionAnswer(q);
  assert.equal(none.take({ ...reply(0, 0, '', 0), none: true, database: null, permitted: null }), true);
  assert.deepEqual([none.done, none.none, none.entries], [true, true, []]);
  // A second answer to the same request begins again at part 1.
  const again = new PermissionAnswer(q);
  again.take(reply(1, 2, 'R1', 1));
  again.take(reply(1, 1, 'R5', 1));
  assert.deepEqual(again.entries.map((e) => e.name), ['R5']);
  assert.equal(again.done, true);
});

test('the page\'s level: the unit\'s web-user list once it names the user, else the login\'s', () => {
  const store = (level, listed) => ({
    user: 'op2',
    session: { level },
    webUsers: new Map(listed === undefined ? [] : [['op2', { name: 'op2', level: listed }]]),
  });
  assert.equal(isAdmin(store('Admin')), true);
  assert.equal(isAdmin(store('User')), false);
  // An Admin made the user an Admin (or a User) since the login.
  assert.equal(isAdmin(store('User', 'Admin')), true);
  assert.equal(isAdmin(store('Admin', 'User')), false);
  assert.equal(isAdmin(store('Admin', 'admin')), true);
  assert.equal(isAdmin(store('User', 'Removed')), false);
  assert.equal(levelOf(store('User', 'Removed')), 'Removed');
  assert.equal(isAdmin({ user: 'x', session: {}, webUsers: new Map() }), false);
  assert.equal(readOnlyReason('write files', 'file writes'), "Only an Admin may write files; the unit refuses a User's file writes.");
});

test('bitmaps, editor and column permissions and tally-area names checked before sending', () => {
  assert.equal(bitmapsProblem('', ''), '');
  assert.equal(bitmapsProblem('FF'.repeat(15), '00'.repeat(15)), '');
  assert.match(bitmapsProblem('FF'.repeat(16), '00'.repeat(16)), /16 bytes; at most 15/);
  assert.match(bitmapsProblem('F', '0'), /odd number/);
  assert.match(bitmapsProblem('FG', '00'), /no hexadecimal digit/);
  assert.match(bitmapsProblem('FF', '0000'), /differ in length/);

  const e = checkEditorPermission({ editor: 'Records', first: 'FF01', second: '0F00' });
  assert.deepEqual(e.errors, {});
  assert.equal(e.record, p.editorPermissionRecord({ editor: 'Records', first: 'FF01', second: '0F00' }));
  const eBad = checkEditorPermission({ editor: 'x'.repeat(24), first: 'F', second: '' });
  assert.equal(eBad.record, null);
  assert.deepEqual(Object.keys(eBad.errors).sort(), ['bitmaps', 'editor']);
  assert.match(checkEditorPermission({ editor: '', first: '', second: '' }).errors.editor, /needed/);
  assert.match(checkEditorPermission({ editor: 'a\x04b', first: '', second: '' }).errors.editor, /printable/);

  const column = { kind: '~PColn', record: 'VH', editor: 'Routers', column: 'Input', first: '80', second: '01' };
  assert.deepEqual(checkColumnPermission(column).errors, {});
  assert.equal(checkColumnPermission(column).record, p.columnPermissionRecord(column));
  // What the unit keeps of the record: 64 bytes after the record's name.
  const full = { ...column, editor: 'e'.repeat(19), column: 'c'.repeat(20), first: 'AB'.repeat(5), second: 'CD'.repeat(5) };
  assert.deepEqual(checkColumnPermission(full).errors, {}, 'exactly 64 bytes');
  const over = checkColumnPermission({ ...full, column: 'c'.repeat(21) });
  assert.equal(over.record, null);
  assert.match(over.errors.form, /65 bytes; the unit keeps 64/);
  assert.deepEqual(Object.keys(checkColumnPermission({ ...column, kind: '~X', record: '' }).errors).sort(), ['kind', 'record']);

  assert.deepEqual(checkTallyAreaName({ index: '03', name: 'Studio A' }), {
    errors: {},
    record: p.tallyAreaNameRecord({ index: 3, name: 'Studio A' }),
  });
  assert.equal(checkTallyAreaName({ index: 'ff', name: 'x'.repeat(63) }).record, p.tallyAreaNameRecord({ index: 255, name: 'x'.repeat(63) }));
  for (const index of ['', '100', '1G', ' 3'])
    assert.match(checkTallyAreaName({ index, name: 'a' }).errors.index ?? '', /hexadecimal/, JSON.stringify(index));
  assert.match(checkTallyAreaName({ index: '03', name: 'x'.repeat(64) }).errors.name, /At most 63/);
  assert.match(checkTallyAreaName({ index: '03', name: '' }).errors.name, /needed/);
});

test('this unit\'s character in the unit-number alphabet', () => {
  assert.deepEqual([0, 9, 10, 35, 36, 55].map(unitCharOf), ['0', '9', 'A', 'Z', 'g', 'z']);
  assert.deepEqual([-1, 56, 1.5, null].map(unitCharOf), ['', '', '', '']);
});
