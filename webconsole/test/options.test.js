import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { checkOptionLine, checkOptionFile, uploadBlocks, readTextFile, writeTextFile, mayWriteFiles } from '../app/views/options.js';
import { Store } from '../app/store.js';
import { NUL, ETX } from '../app/protocol.js';

// Rows as the build writes them from the option table (qmxweb/options.js).
const TABLE = {
  options: [
    { name: 'autoreboot', form: 'OnOff', kind: 'Choice', takes: 'on or off', words: null, min: 1, max: 0, fields: 1, separator: ',' },
    { name: 'wcm_from_mem', form: 'EnableOnOff', kind: 'Choice', takes: 'enable, disable, on or off', words: null, min: 1, max: 0, fields: 1, separator: ',' },
    { name: 'webserver', form: 'Word', kind: 'Choice', takes: 'on or off', words: 'on|off', min: 1, max: 0, fields: 1, separator: ',' },
    { name: 'connect_delay', form: 'Word', kind: 'Choice', takes: 'on, off or a delay in ms, 1 to 1799', words: 'on|off', min: 1, max: 1799, fields: 1, separator: ',' },
    { name: 'debug_flag', form: 'Text', kind: 'Fields', takes: 'an index 0 to 159 (or 0x0 to 0x9f), a comma and on or off', words: 'on|off', min: 0, max: 159, fields: 2, separator: ',' },
    { name: 'kldk2_params', form: 'Text', kind: 'Fields', takes: 'three times in ms, 1000 to 30000, between commas', words: null, min: 1000, max: 30000, fields: 3, separator: ',' },
    { name: 'DefaultIPA0', form: 'FieldParser', kind: 'Address', takes: 'a dotted IPv4 address', words: null, min: 1, max: 0, fields: 1, separator: ',' },
    { name: 'NC-WEB', form: 'FieldParser', kind: 'Interface', takes: 'a network interface name of at most 9 characters', words: null, min: 1, max: 0, fields: 1, separator: ',' },
    { name: 'SYSVAR', form: 'FieldParser', kind: 'Fields', takes: 'a variable name, a comma and its value', words: null, min: 1, max: 0, fields: 2, separator: ',' },
    { name: 'root_file', form: 'Word', kind: 'NewFolder', takes: 'a folder path (made when missing)', words: null, min: 1, max: 0, fields: 1, separator: ',' },
  ],
  switches: ['fatal_error', 'stdmsg'],
};

test('lines the option table takes pass; comments and blank lines too', () => {
  for (const line of [
    'autoreboot=off', 'autoreboot=ON', 'wcm_from_mem=disable', 'webserver=on', 'connect_delay=off', 'connect_delay=1799',
    'debug_flag=89,on', 'debug_flag=0x9f,off', 'kldk2_params=1000,2000,30000', 'DefaultIPA0=192.168.1.20',
    'DefaultIPA0 = 10.0.0.1', 'NC-WEB=eth0', 'SYSVAR=_SYSVAR_X,a,b', 'root_file=/home/UNIT2', 'fatal_error=on',
    'STDMSG=Disable', '; a comment', '', 'webserver=on\r',
  ])
    assert.equal(checkOptionLine(line, TABLE), null, line);
});

test('a refused value is named with what the option takes', () => {
  const cases = [
    ['autoreboot=yes', 'autoreboot', 'yes', /on or off/],
    ['wcm_from_mem=maybe', 'wcm_from_mem', 'maybe', /enable, disable, on or off/],
    ['connect_delay=1800', 'connect_delay', '1800', /outside 1 to 1799/],
    ['connect_delay=soon', 'connect_delay', 'soon', /none of the values/],
    ['debug_flag=160,on', 'debug_flag', '160,on', /outside 0 to 159/],
    ['debug_flag=3,maybe', 'debug_flag', '3,maybe', /"maybe" is none of on, off/],
    ['debug_flag=3', 'debug_flag', '3', /1 part; it takes 2/],
    ['kldk2_params=999,2000,3000', 'kldk2_params', '999,2000,3000', /outside 1000 to 30000/],
    ['DefaultIPA0=192.168.1.300', 'DefaultIPA0', '192.168.1.300', /above 255/],
    ['NC-WEB=averylongname', 'NC-WEB', 'averylongname', /at most 9/],
    ['root_file=', 'root_file', '', /empty/],
    ['stdmsg=sometimes', 'stdmsg', 'sometimes', /on, off, enable or disable/],
  ];
  for (const [line, name, value, reason] of cases) {
    const p = checkOptionLine(line, TABLE);
    assert.ok(p, `${line} is refused`);
    assert.equal(p.name, name, line);
    assert.equal(p.value, value, line);
    assert.match(p.reason, reason, line);
    if (name !== 'stdmsg') assert.ok(p.reason.includes(`"${value}" is refused`), p.reason);
  }
});

test('an unknown option and a stray blank are refused as the unit would ignore them', () => {
  assert.match(checkOptionLine('no_such_option=1', TABLE).reason, /not an option the unit knows/);
  assert.match(checkOptionLine(' webserver=on', TABLE).reason, /blank before the name/);
  assert.match(checkOptionLine('webserver =on', TABLE).reason, /between the name and "="/);
});

test('a file is checked line by line, each refusal by its line number', () => {
  const problems = checkOptionFile('webserver=on\nautoreboot=yes\n; x\nconnect_delay=0\n', TABLE);
  assert.deepEqual(problems.map((p) => [p.line, p.name]), [[2, 'autoreboot'], [4, 'connect_delay']]);
});

// The table the build wrote, when this tree has been built (build/test or build/run).
const here = path.dirname(fileURLToPath(import.meta.url));
const built = ['build/test', 'build/run'].map((b) => path.join(here, '..', '..', b, 'webconsole', 'options.js')).find((f) => fs.existsSync(f));
test('the build\'s option table holds the options the unit\'s own files use', { skip: !built && 'no build of this tree' }, async () => {
  const m = await import(pathToFileURL(built).href);
  const table = { options: m.options, switches: m.switches };
  assert.ok(m.options.length > 50);
  // The options the harness and the examples start the unit with.
  for (const line of ['autoreboot=off', 'fatal_error=on', 'stdmsg=on', 'webserver=on', 'console2_enable=on', 'wcm_from_mem=off'])
    assert.equal(checkOptionLine(line, table), null, line);
  assert.match(checkOptionLine('console2_enable=maybe', table).reason, /"maybe" is refused/);
});

test('an upload is cut into blocks of 512 characters', () => {
  const text = 'x'.repeat(1100);
  assert.deepEqual(uploadBlocks(text).map((b) => b.length), [512, 512, 76]);
  assert.equal(uploadBlocks(text).join(''), text);
  assert.deepEqual(uploadBlocks(''), []);
});

// A store whose `send` answers FT requests as the unit does, on one file held in `files`.
function unitWithFiles(files, { refuseWrites = false } = {}) {
  const store = new Store({ user: 'eng' });
  const uploads = new Map();
  store.sent = [];
  store.send = (frame) => {
    store.sent.push(frame);
    const m = /^WE\x0000\x00FTeng\x00([0-9a-f]{2})([RWQ])([0-9A-F]{3})([0-9A-F]{3})([^\0]*)\0([^\x03]*)\x03$/.exec(frame);
    if (!m) return true;
    const [flags, code, block, size, name, payload] = [parseInt(m[1], 16), m[2], parseInt(m[3], 16), parseInt(m[4], 16), m[5], m[6]];
    const h3 = (n) => n.toString(16).padStart(3, '0');
    const reply = (count, length, data = '') =>
      store.receive(`WE${NUL}00${NUL}FTeng${NUL}${m[1]}${code}${h3(count)}${h3(length)}${name}${NUL}${data}${NUL}${ETX}`);
    queueMicrotask(() => {
      // The unit's rule for a User: a block written, a commit or a delete refused.
      if (refuseWrites && (code === 'W' || (code === 'Q' && flags & 0x0c)))
        return store.receive(`WE${NUL}00${NUL}NTeng${NUL}FT${NUL}${NUL}a User may not write files${NUL}${ETX}`);
      const text = files.get(name);
      if (code === 'R') {
        const data = text === undefined ? '' : text.slice((block - 1) * size, block * size);
        return data ? reply(block, data.length, data) : reply(0, 0);
      }
      if (code === 'W') {
        uploads.set(name, (uploads.get(name) ?? '') + payload);
        return reply(block, payload.length);
      }
      if (flags & 0x04) {
        if (uploads.has(name)) files.set(name, uploads.get(name));
        uploads.delete(name);
        return reply(0, 0);
      }
      if (flags & 0x01) {
        files.set(name, '');
        uploads.delete(name);
        return reply(block, size);
      }
      return reply(text === undefined ? 0 : Math.ceil(text.length / size), size);
    });
    return true;
  };
  return store;
}

test('a file is read whole block by block and written through an upload and its commit', async () => {
  const long = Array.from({ length: 60 }, (_, i) => `debug_flag=${i},on`).join('\n') + '\n';
  const files = new Map([['/QMXARG.TXT', long]]);
  const store = unitWithFiles(files);
  const got = await readTextFile(store, '/QMXARG.TXT');
  assert.equal(got.text, long);
  assert.ok(long.length > 512);
  await writeTextFile(store, '/QMXARG.TXT', 'webserver=on\n');
  assert.equal(files.get('/QMXARG.TXT'), 'webserver=on\n');
  assert.deepEqual(await readTextFile(store, '/NONE.TXT'), { text: '', exists: false });
});

test('a write the unit refuses is told with its reason', async () => {
  const files = new Map([['/QMXARG.TXT', 'webserver=on\n']]);
  const store = unitWithFiles(files, { refuseWrites: true });
  await assert.rejects(writeTextFile(store, '/QMXARG.TXT', 'webserver=off\n'), /refused to write block 1 of \/QMXARG.TXT: a User may not write files/);
});

test('a web user of level User is not let begin a write; an Admin and the built-in administrator are', () => {
  const store = new Store({ user: 'op', level: '' });
  store.webUsers.set('op', { name: 'op', index: '0003', level: 'User' });
  store.webUsers.set('eng', { name: 'eng', index: '0002', level: 'Admin' });
  assert.equal(mayWriteFiles(store), false);
  store.session.user = 'eng';
  assert.equal(mayWriteFiles(store), true);
  assert.equal(mayWriteFiles(new Store({ user: 'vobre', level: 'Admin' })), true);
});
