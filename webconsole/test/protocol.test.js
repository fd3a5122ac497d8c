// The protocol module: every request form it builds and every reply form it reads, byte
// for byte, as the unit writes them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as p from '../app/protocol.js';

const N = '\0';
const E = '\x03';
const WE = 'WE' + N + '00' + N;

test('requests are built as the unit reads them', () => {
  const cases = [
    [p.requestRecords('op1', 'Routers', ['SD', 'DN']), WE + 'CRop1' + N + 'Routers' + N + '002' + 'SD' + N + 'DN' + N + E],
    [p.requestConfigMessage('op1', 'SD1000011' + N + 'W0010X' + N), WE + 'CMop1' + N + 'SD1000011' + N + 'W0010X' + N + E],
    [p.requestStatusQuery('op1', '1000011'), WE + 'QRop1' + N + 'SR1000011' + N + N + E],
    [p.requestGpiQuery('op1', 1, 2, 0x1f), WE + 'QRop1' + N + 'GR12001F' + N + N + N + E],
    [p.requestPortDefinitions('op1'), WE + 'CQop1' + N + 'D' + E],
    [p.requestPage('op1', 'QMXINFO'), WE + 'HTop1' + N + 'QMXINFO' + N + E],
    [p.requestDebugControl('op1', '05', '1'), WE + 'DBCop1' + N + '051' + E],
    [p.requestRouters('op1'), WE + 'RXop1' + N + E],
  ];
  for (const [got, want] of cases) assert.equal(got, want);
});

test('web keys: at most 15 a message, each two hex digits', () => {
  const keys = Array.from({ length: 17 }, (_, i) => 0x41 + i);
  const got = p.requestWebKeys('u', keys);
  assert.equal(got.length, 2);
  assert.equal(got[0], WE + 'DBCu' + N + '04' + 'F' + keys.slice(0, 15).map((k) => k.toString(16).toUpperCase()).join('') + E);
  assert.equal(got[1], WE + 'DBCu' + N + '04' + '2' + '5051' + E);
  assert.deepEqual(p.requestWebKeys('u', [0x0d]), [WE + 'DBCu' + N + '04' + '1' + '0D' + E]);
});

test('frames never pass the unit\'s limit and keep every message whole', () => {
  const messages = Array.from({ length: 100 }, (_, i) => p.requestStatusQuery('op1', `10${String(i).padStart(5, '0')}`));
  const frames = p.packFrames(messages);
  assert.ok(frames.length > 1);
  for (const f of frames) assert.ok(f.length <= p.FRAME_LIMIT, f.length);
  assert.equal(frames.join(''), messages.join(''));
});

test('replies are read into messages', () => {
  const cases = [
    ['alive', 'WS' + N + '03' + E, [{ kind: 'alive', bits: 3, localMode: true, fullUpload: true }]],
    [
      'status report, answer',
      WE + 'CMop1' + N + 'SR1000011' + N + 'AC(1)CLIENT' + N + E + E,
      [{ kind: 'status', user: 'op1', key: '1000011', text: 'AC(1)CLIENT' }],
    ],
    ['status push', WE + 'CM' + N + 'SR1000011' + N + ' ' + N + E + E, [{ kind: 'status', user: '', key: '1000011', text: ' ' }]],
    [
      'gpi push',
      WE + 'CM' + N + 'GR10000A1' + N + '10000A1' + N + '1' + N + E + E,
      [{ kind: 'gpi', user: '', iface: '1', port: 0, address: 10, state: 1, unit: '10000A1' }],
    ],
    [
      'numbered record',
      'WE' + N + '04,0002,0003' + N + '00' + N + 'CM' + N + 'SD1000011' + N + '/0010' + '7F000001D1' + N + '33' + E,
      [
        {
          kind: 'record',
          user: '',
          numbered: true,
          part: 2,
          total: 3,
          mnemonic: 'SD',
          body: '1000011' + N + '/0010' + '7F000001D1' + N + '33',
          text: 'SD1000011' + N + '/0010' + '7F000001D1' + N + '33',
        },
      ],
    ],
    ['empty set', 'WE' + N + '04,0000,0000' + N + '00' + N + 'CM' + N + 'DG' + N + E, [{ kind: 'empty', mnemonic: 'DG' }]],
    [
      'three-letter echo',
      WE + 'CMop1' + N + 'LDN1000' + E,
      [{ kind: 'record', user: 'op1', numbered: false, part: 0, total: 0, mnemonic: 'LDN', body: '1000', text: 'LDN1000' }],
    ],
    [
      'change made at the console (the unit\'s "CE"), byte for byte as docs/web-console-protocol.md shows it',
      WE + 'CEconsole' + N + 'SD1000011' + N + '/0010' + '7F000001D1' + N + '33' + E,
      [
        {
          kind: 'record',
          user: '',
          numbered: false,
          part: 0,
          total: 0,
          mnemonic: 'SD',
          body: '1000011' + N + '/0010' + '7F000001D1' + N + '33',
          text: 'SD1000011' + N + '/0010' + '7F000001D1' + N + '33',
          origin: 'console',
          cut: false,
        },
      ],
    ],
    [
      'change by a peer unit, three letters',
      WE + 'CEpeer unit' + N + 'PRO10VH' + N + '001[1]' + N + E,
      [
        {
          kind: 'record',
          user: '',
          numbered: false,
          part: 0,
          total: 0,
          mnemonic: 'PRO',
          body: '10VH' + N + '001[1]' + N,
          text: 'PRO10VH' + N + '001[1]' + N,
          origin: 'peer unit',
          cut: false,
        },
      ],
    ],
    [
      'change too long for one frame: the mnemonic alone',
      WE + 'CEexternal port' + N + 'DS' + E,
      [{ kind: 'record', user: '', numbered: false, part: 0, total: 0, mnemonic: 'DS', body: '', text: 'DS', origin: 'external port', cut: true }],
    ],
    [
      'port status',
      WE + 'CX' + N + 'COM3' + N + '01' + '0001' + '01' + '0001' + '0001' + N,
      [
        {
          kind: 'port-status',
          port: 'COM3',
          instance: 1,
          flags: 1,
          active: true,
          inactive: false,
          led: 1,
          entries: [{ led: 1, sflags: 1, text: '' }],
        },
      ],
    ],
    [
      "port status and the channel's time in one frame",
      WE + 'CX' + N + 'VH' + N + '01' + '0001' + '01' + '0000' + '0001' + N +
        WE + 'CT' + N + 'VH' + N + '01' + '0000' + '3250' + N + '2024-05-01 17:12:10.250' + N + '95000' + N + E,
      [
        {
          kind: 'port-status',
          port: 'VH',
          instance: 1,
          flags: 1,
          active: true,
          inactive: false,
          led: 0,
          entries: [{ led: 0, sflags: 1, text: '' }],
        },
        // The unit's clock as a time value whose UTC fields are the unit's local ones; an
        // older unit's "CT" has no word on its link.
        { kind: 'channel-time', port: 'VH', instance: 1, led: 0, age: 3250, unitClock: Date.UTC(2024, 4, 1, 17, 12, 10, 250), up: 95000, heard: null, linkAge: null },
      ],
    ],
    [
      "a channel's time with its link's word: never heard since its link was set up at the start, 94 s ago",
      WE + 'CT' + N + 'VH' + N + '01' + '0000' + '88000' + N + '2024-05-01 17:12:10.250' + N + '95000' + N + '00' + '94100' + N + E,
      [{ kind: 'channel-time', port: 'VH', instance: 1, led: 0, age: 88000, unitClock: Date.UTC(2024, 4, 1, 17, 12, 10, 250), up: 95000, heard: 0, linkAge: 94100 }],
    ],
    [
      'port definition, TCP client',
      WE + 'CD' + N + '01' + 'RDUTSLC~' + N + '01' + '04' + '09' + '02' + '79' + 'TSLC' + N + N + '0001' + '01' + '127.0.0.1' + N + '9000' + N + E,
      [
        {
          kind: 'port-definition',
          iface: 1,
          port: 'RDUTSLC~',
          instance: 1,
          deviceClass: 4,
          commClass: 9,
          flags: 2,
          model: 0x79,
          shortName: 'TSLC',
          longName: '',
          led: 1,
          subports: [{ address: '127.0.0.1', ipport: 9000 }],
        },
      ],
    ],
    [
      'port definition, serial',
      WE + 'CD' + N + '01' + 'COM5' + N + '01' + '02' + '02' + '03' + '10' + 'PRO' + N + 'Probel' + N + '0000' + '01' + '05' + '38400/8/n/1' + N + 'COM5' + N + E,
      [
        {
          kind: 'port-definition',
          iface: 1,
          port: 'COM5',
          instance: 1,
          deviceClass: 2,
          commClass: 2,
          flags: 3,
          model: 0x10,
          shortName: 'PRO',
          longName: 'Probel',
          led: 0,
          subports: [{ number: 5, format: '38400/8/n/1', name: 'COM5' }],
        },
      ],
    ],
    [
      'page section',
      WE + 'HTop1' + N + 'QMXINFO' + N + 'S' + '<br />' + N + E,
      [{ kind: 'page', user: 'op1', page: 'QMXINFO', section: 'S', html: '<br />' }],
    ],
    [
      'debug screen live lines, two in a frame',
      WE + 'HT' + N + 'QMXDBGH' + N + 'Aabc' + N + E + WE + 'HT' + N + 'QMXDBGH' + N + 'Ade' + N + E + N + E,
      [
        { kind: 'page', user: '', page: 'QMXDBGH', section: 'A', html: 'abc' },
        { kind: 'page', user: '', page: 'QMXDBGH', section: 'A', html: 'de' },
      ],
    ],
    ['debug control answer', WE + 'DBS' + N + '05' + '1' + E, [{ kind: 'debug-reply', code: '05', param: '1' }]],
    [
      'router list message',
      WE + 'RXop1' + N + '0002' + 'VH' + N + '0008' + '0008' + '0002' + '001[1]' + N + '002[1]' + N + '002[1]' + N + N + E,
      [
        {
          kind: 'routers',
          user: 'op1',
          end: false,
          router: 2,
          name: 'VH',
          outputs: 8,
          inputs: 8,
          entries: [
            { output: '001[1]', input: '002[1]' },
            { output: '002[1]', input: null },
          ],
          push: false,
        },
      ],
    ],
    ['router list end', WE + 'RXop1' + N + 'ffff' + N + '000000000000' + E, [{ kind: 'routers', user: 'op1', end: true }]],
    [
      'refusal',
      WE + 'NTop1' + N + 'CM' + N + 'DR' + N + 'user op1 (User) may not change DR records' + N + E,
      [{ kind: 'refusal', user: 'op1', letters: 'CM', mnemonic: 'DR', reason: 'user op1 (User) may not change DR records' }],
    ],
    [
      'edit status note',
      WE + 'ESop1' + N + 'ed' + N + 'rec' + N + E,
      [{ kind: 'note', letters: 'ES', user: 'op1', body: 'ed' + N + 'rec' + N }],
    ],
  ];
  for (const [name, frame, want] of cases) assert.deepEqual(p.readFrame(frame), want, name);
});

test("the unit's time of day from its clock as a channel's time carries it", () => {
  const [t] = p.readFrame(WE + 'CT' + N + 'VH' + N + '01' + '0000' + '0' + N + '2024-12-31 23:59:59.999' + N + '1' + N + E);
  assert.equal(p.unitClockText(t.unitClock), '23:59:59');
  assert.equal(p.unitClockText(t.unitClock - 3250), '23:59:56', 'the clock at a change 3,250 ms before');
  assert.equal(p.unitClockText(Date.UTC(2024, 0, 1, 0, 0, 0, 0)), '00:00:00');
});

test('a frame cut short or of an unknown kind is kept as unknown, never thrown', () => {
  for (const frame of [WE + 'CM', WE + 'ZZ' + N, 'garbage', WE + 'CEconsole' + N + 'SD10', WE + 'CEconsole', WE + 'CEconsole' + N + 'S' + E, WE + 'RXop1' + N + '00', WE + 'RXop1' + N + '0001' + 'VH' + N + '000100010001' + '001[1]' + N + E, WE + 'CX' + N + 'P' + N + '01', WE + 'CT' + N + 'VH' + N + '01' + '0000' + '12' + N + '2024-05-01 17:12:10' + N + '5' + N + E, WE + 'CT' + N + 'VH' + N + '01' + '0000' + 'x' + N + '2024-05-01 17:12:10.250' + N + '5' + N + E, WE + 'CT' + N + 'VH' + N + '01' + '0000' + '12' + N + '2024-05-01 17:12:10.250' + N + '5' + N, WE + 'CT' + N + 'VH' + N + '01' + '0000' + '12' + N + '2024-05-01 17:12:10.250' + N + '5' + N + '01' + 'x' + N + E, WE + 'CT' + N + 'VH' + N + '01' + '0000' + '12' + N + '2024-05-01 17:12:10.250' + N + '5' + N + '01' + '7' + N]) {
    const got = p.readFrame(frame);
    assert.equal(got.length, 1, JSON.stringify(frame));
    assert.equal(got[0].kind, 'unknown');
  }
});

test('status device records from memory and network field names', () => {
  assert.deepEqual(p.readStatusDeviceRecord('1000011' + N + '/0010' + '7F000001TSL5::D1' + N + '33'), {
    key: '1000011',
    iface: '1',
    portDigit: '0',
    address: '00011',
    type: '/33',
    size: 16,
    field: '7F000001TSL5::D1',
  });
  assert.deepEqual(p.readStatusDeviceRecord('1100001' + N + 'A0010CAM1' + N), {
    key: '1100001',
    iface: '1',
    portDigit: '1',
    address: '00001',
    type: 'A',
    size: 16,
    field: 'CAM1',
  });
  assert.equal(p.readStatusDeviceRecord('1'), null);
  assert.deepEqual(p.splitNetworkField('C0A80114CAM1'), { name: 'CAM1', ip: '192.168.1.20', ipport: null });
  assert.deepEqual(p.splitNetworkField('7F000001:22C4TSL5::D1'), { name: 'TSL5::D1', ip: '127.0.0.1', ipport: 8900 });
  assert.deepEqual(p.splitNetworkField('CAM'), { name: 'CAM', ip: '', ipport: null });
});

// How the unit reads a "UD" command's record (from "PI" to its ETX): three texts, the
// index's 4 characters, two texts; the record must end right after them.
function unitReadsUserRecord(record) {
  assert.ok(record.startsWith('PI'));
  const etx = record.indexOf(E);
  assert.ok(etx > 0, 'the record ends with ETX');
  const room = record.slice(0, etx);
  let at = 2;
  const text = () => {
    const end = room.indexOf(N, at);
    assert.ok(end >= 0, `a NUL after position ${at}`);
    const s = room.slice(at, end);
    at = end + 1;
    return s;
  };
  const deviceType = text();
  const deviceName = text();
  const name = text();
  const index = room.slice(at, at + 4);
  at += 4;
  const password = text();
  const privilege = text();
  // The unit takes the record only when what it read is the whole record.
  assert.equal(at, room.length, 'nothing between the level and the ETX');
  assert.equal(record.slice(etx), E, 'nothing after the ETX');
  return { deviceType, deviceName, name, index, password, privilege };
}

test('a web user definition is the "UD" record the unit takes', () => {
  // As the unit's own cases write a new Admin's definition.
  assert.equal(
    p.requestUserDefinition('vobre', { name: 'op9', password: 'pw', level: 'Admin' }),
    WE + 'UDvobre' + N + 'PI~WEBCONSOLE' + N + '~UDef' + N + 'op9' + N + '0000pw' + N + 'Admin' + N + E,
  );
  // An index asked for, in 4 hex digits; a level change keeps the password (empty).
  assert.equal(
    p.requestUserDefinition('boss', { name: 'op1', index: 5, password: 'secret', level: 'User' }),
    WE + 'UDboss' + N + 'PI~WEBCONSOLE' + N + '~UDef' + N + 'op1' + N + '0005secret' + N + 'User' + N + E,
  );
  const change = p.requestUserDefinition('boss', { name: 'op1', level: 'Admin' });
  assert.equal(change, WE + 'UDboss' + N + 'PI~WEBCONSOLE' + N + '~UDef' + N + 'op1' + N + '0000' + N + 'Admin' + N + E);
  // Read back as the unit reads it.
  const header = WE + 'UDboss' + N;
  assert.ok(change.startsWith(header));
  assert.deepEqual(unitReadsUserRecord(change.slice(header.length)), {
    deviceType: '~WEBCONSOLE',
    deviceName: '~UDef',
    name: 'op1',
    index: '0000',
    password: '',
    privilege: 'Admin',
  });
  const blanks = p.requestUserDefinition('boss', { name: 'a.b-c', index: 0x0a, password: 'p w+%&"', level: 'Removed' });
  assert.deepEqual(unitReadsUserRecord(blanks.slice(header.length)), {
    deviceType: '~WEBCONSOLE',
    deviceName: '~UDef',
    name: 'a.b-c',
    index: '000A',
    password: 'p w+%&"',
    privilege: 'Removed',
  });
});

test('FT requests: a size query, a block read, an upload block and its commit', () => {
  assert.equal(p.requestFileTransfer('eng', { code: 'Q', name: '/QMXARG.TXT' }), WE + 'FTeng' + N + '00Q000200/QMXARG.TXT' + N + E);
  assert.equal(p.requestFileTransfer('eng', { code: 'R', block: 2, name: '/QMXARG.TXT' }), WE + 'FTeng' + N + '00R002200/QMXARG.TXT' + N + E);
  assert.equal(
    p.requestFileTransfer('eng', { flags: 1, code: 'Q', block: 3, name: '/QMXARG.TXT' }),
    WE + 'FTeng' + N + '01Q003200/QMXARG.TXT' + N + E,
  );
  assert.equal(
    p.requestFileTransfer('eng', { code: 'W', block: 1, name: '/QMXARG.TXT', payload: 'webserver=on\n' }),
    WE + 'FTeng' + N + '00W001200/QMXARG.TXT' + N + 'webserver=on\n' + E,
  );
  assert.equal(p.requestFileTransfer('eng', { flags: 4, code: 'Q', name: '/A.TXT' }), WE + 'FTeng' + N + '04Q000200/A.TXT' + N + E);
});

test('FT replies come as notes and read into their count, length, name and data', () => {
  const [read] = p.readFrame(WE + 'FTeng' + N + '00R00100d/QMXARG.TXT' + N + 'webserver=on\n' + N + E);
  assert.equal(read.kind, 'note');
  assert.equal(read.letters, 'FT');
  assert.deepEqual(p.readFileTransferReply(read.body), {
    flags: 0, code: 'R', count: 1, length: 13, name: '/QMXARG.TXT', data: 'webserver=on\n',
  });
  const [size] = p.readFrame(WE + 'FTeng' + N + '00Q003200/QMXARG.TXT' + N + N + E);
  assert.deepEqual(p.readFileTransferReply(size.body), { flags: 0, code: 'Q', count: 3, length: 512, name: '/QMXARG.TXT', data: '' });
  const [list] = p.readFrame(WE + 'FTeng' + N + '02Q000010/*.TXT' + N + '{"filetype":"maplist","list":["A.TXT"]}' + N + E);
  assert.equal(p.readFileTransferReply(list.body).data, '{"filetype":"maplist","list":["A.TXT"]}');
  assert.equal(p.readFileTransferReply('zz'), null);
  assert.equal(p.readFileTransferReply('00X000000/A' + N), null);
});
