// The Users view's checks and its reading of the unit's echo: what is sent for a user,
// and what is refused before anything is sent.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  checkName,
  checkPassword,
  checkNewUser,
  readUserEcho,
  levelText,
  active,
  REMOVED,
  NAME_MAX,
  PASSWORD_MAX,
} from '../app/views/users.js';
import { requestUserDefinition } from '../app/protocol.js';

const N = '\0';

test('names: 1 to 20 characters the login and the websocket take', () => {
  assert.equal(checkName('boss'), '');
  assert.equal(checkName('a.b_c~d-9'), '');
  assert.equal(checkName('x'.repeat(NAME_MAX)), '');
  assert.match(checkName(''), /needed/);
  assert.match(checkName('x'.repeat(NAME_MAX + 1)), /At most 20/);
  for (const bad of ['op 1', 'op\0', 'op\x03', 'a,b', 'na/me', 'é'])
    assert.match(checkName(bad), /Only letters/, JSON.stringify(bad));
});

test('passwords: 1 to 20 printable characters, typed the same twice', () => {
  assert.equal(checkPassword('p w+%&"', 'p w+%&"'), '');
  assert.equal(checkPassword('x'.repeat(PASSWORD_MAX), 'x'.repeat(PASSWORD_MAX)), '');
  assert.match(checkPassword('', ''), /needed/);
  assert.match(checkPassword('x'.repeat(PASSWORD_MAX + 1), 'x'.repeat(PASSWORD_MAX + 1)), /At most 20/);
  assert.match(checkPassword('pw\0', 'pw\0'), /printable/);
  assert.match(checkPassword('pw\x03', 'pw\x03'), /printable/);
  assert.match(checkPassword('pass1', 'pass2'), /differ/);
});

test('a new user: checked against the list, sent with index 0000', () => {
  const users = new Map([
    ['boss', { name: 'boss', index: '0002', level: 'Admin' }],
    ['gone', { name: 'gone', index: '0003', level: REMOVED }],
  ]);
  const made = checkNewUser({ name: 'op1', password: 'pw1', again: 'pw1', level: 'User' }, users);
  assert.deepEqual(made.errors, {});
  assert.deepEqual(made.definition, { name: 'op1', index: 0, password: 'pw1', level: 'User' });
  assert.equal(
    requestUserDefinition('boss', made.definition),
    'WE' + N + '00' + N + 'UDboss' + N + 'PI~WEBCONSOLE' + N + '~UDef' + N + 'op1' + N + '0000pw1' + N + 'User' + N + '\x03',
  );
  // A listed user is changed, not added; a removed one may be made again.
  const twice = checkNewUser({ name: 'boss', password: 'pw', again: 'pw', level: 'User' }, users);
  assert.equal(twice.definition, null);
  assert.match(twice.errors.name, /web user already/);
  assert.deepEqual(checkNewUser({ name: 'gone', password: 'pw', again: 'pw', level: 'Admin' }, users).errors, {});
  // Wrong fields are named each, and nothing is sent.
  const wrong = checkNewUser({ name: 'op 1', password: 'a', again: 'b', level: 'Guest' }, users);
  assert.equal(wrong.definition, null);
  assert.deepEqual(Object.keys(wrong.errors).sort(), ['level', 'name', 'password']);
  // Six indexes (2-7) taken: no new user, though a listed one may be made again.
  const full = new Map(
    [2, 3, 4, 5, 6, 7].map((i) => [`u${i}`, { name: `u${i}`, index: `000${i}`, level: i === 7 ? REMOVED : 'User' }]),
  );
  assert.match(checkNewUser({ name: 'u8', password: 'pw', again: 'pw', level: 'User' }, full).errors.form, /no user index left/);
  assert.equal(checkNewUser({ name: 'u7', password: 'pw', again: 'pw', level: 'User' }, full).errors.form, undefined);
});

test('the unit\'s echo of a definition is read; other records are not', () => {
  // The echo's body as the unit's own cases show it: "PI" and the stored record.
  const body = 'PI~WEBCONSOLE' + N + '~UDef' + N + 'op1' + N + '0002pw' + N + 'User' + N;
  assert.deepEqual(readUserEcho(body), { name: 'op1', index: '0002', level: 'User' });
  assert.equal(readUserEcho('PI~WEBCONSOLE' + N + '~TNam' + N + 'x' + N + 'y' + N), null);
  assert.equal(readUserEcho('PE' + N), null);
});

test('levels as the table shows them', () => {
  assert.equal(levelText('Admin'), 'Admin');
  assert.equal(levelText('admin'), 'Admin');
  assert.equal(levelText('User'), 'User');
  assert.equal(levelText(REMOVED), 'Removed (cannot log in)');
  assert.equal(levelText('Guest'), 'Guest (cannot log in)');
  assert.ok(active({ level: 'ADMIN' }));
  assert.ok(!active({ level: REMOVED }));
});
