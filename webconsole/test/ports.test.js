// The Ports view's words for a port channel's state: its activity light, and whether the
// unit hears the device or only sends to it (a display), from the port definition's flags.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stateName } from '../app/views/ports.js';

test('a port the unit only sends to reads "sending" while lit, never "online"', () => {
  const cases = [
    // led, flags (1 hears, 2 sends), words
    [1, 3, 'online'],
    [1, 1, 'online'],
    [1, 2, 'sending'],
    [1, 2 | 4, 'sending'],
    [0, 3, 'offline'],
    [0, 2, 'offline'],
    [255, 2, 'not registered'],
    [255, 3, 'not registered'],
  ];
  for (const [led, flags, words] of cases) assert.equal(stateName(led, flags), words, `led ${led} flags ${flags}`);
});

import { channelDevices, optionValue, serialConnectionName } from '../app/views/ports.js';

// The types as the build writes them (webconsole_data): a TSL 5.0 display's model and
// default port name.
const TYPES = { 33: { name: 'RDUTSL5U', network: true, model: 138, portName: 'RDUTSL5U~', ipPort: 8900 }, 24: { name: 'FOURAE', network: true, model: 124, portName: 'RDUFOURAE~', ipPort: 2010 } };
const display = (address, field, type = '/33') => ({ key: `10${address}`, address, type, field });

test('a display port channel is named by the displays it serves', () => {
  const devices = [
    display('00011', '7F000001CAM1'),
    display('00021', '7F000001:22C4CAM2'),
    display('00031', '7F000001:22C4TSL5::D3'),
    display('00041', '0A000002STUDIO9'),
    display('00051', '7F000001FORA1', '/24'),
  ];
  const channel = (port, address, ipport, model = 138) => ({ port, model, subports: [{ address, ipport }] });
  const cases = [
    // Named by no port: the type's default port; the UDP port the type's own.
    [channel('RDUTSL5U~', '127.0.0.1', 8900), ['CAM1', 'CAM2']],
    [channel('RDUTSL5U~', '10.0.0.2', 8900), ['STUDIO9']],
    // A port of its own name ("TSL5::D3" goes to port TSL5).
    [channel('TSL5', '127.0.0.1', 8900), ['TSL5::D3']],
    // Another UDP port than the name or the type gives.
    [channel('RDUTSL5U~', '127.0.0.1', 9000), []],
    // Another model's channel of the same address.
    [channel('RDUFOURAE~', '127.0.0.1', 2010, 124), ['FORA1']],
    [{ port: 'COM01', model: 93, subports: [{ number: 1, format: '', name: 'COM01' }] }, []],
  ];
  for (const [p, names] of cases) assert.deepEqual(channelDevices(p, devices, TYPES), names, `${p.port} ${JSON.stringify(p.subports)}`);
});

test("a serial channel says it is not in use while the unit's start-up options turn the serial ports off", () => {
  const file = 'bootctrl_time=disable\nserial_enable=off\nconsole2_enable=on\n';
  assert.equal(optionValue(file, 'serial_enable'), 'off');
  assert.equal(optionValue('serial_enable=off\r\nserial_enable = on\r\n', 'serial_enable'), 'on', 'the last line counts');
  assert.equal(optionValue('console2_enable=on\n', 'serial_enable'), null);
  const cases = [
    [1, 'off', "serial RS-232, not in use: the unit's serial ports are off (serial_enable=off in its start-up options)"],
    [2, 'disable', "serial RS-422, not in use: the unit's serial ports are off (serial_enable=disable in its start-up options)"],
    [1, 'on', 'serial RS-232'],
    [1, null, 'serial RS-232'],
    [10, 'off', 'UDP/IP'],
  ];
  for (const [cls, setting, words] of cases) assert.equal(serialConnectionName(cls, setting), words, `${cls} ${setting}`);
});

import { channelIndex, channelDevicesIn, servedText, servedTitle } from '../app/views/ports.js';

test('a port of many displays at one address names a few and the count, on every channel', () => {
  const many = Array.from({ length: 1000 }, (_, i) => display(String(i + 1).padStart(4, '0') + '1', `7F000001:22C4TSL5::D${i + 1}`));
  const index = channelIndex(many, TYPES);
  const channel = { port: 'TSL5', model: 138, subports: [{ address: '127.0.0.1', ipport: 8900 }] };
  const names = channelDevicesIn(index, channel);
  assert.equal(names.length, 1000);
  assert.deepEqual(names.slice(0, 3), ['TSL5::D1', 'TSL5::D2', 'TSL5::D3'], 'in the order given');
  assert.equal(servedText(names, 'TSL5'), 'TSL5::D1, TSL5::D2, TSL5::D3 … 1000 displays (port TSL5)');
  assert.match(servedTitle(names, 'TSL5'), /TSL5::D40 and 960 more \(the unit gives each display a channel/);
  // A few read in full, as before.
  assert.equal(servedText(['TSL5::D1', 'TSL5::D2'], 'TSL5'), 'TSL5::D1, TSL5::D2 (port TSL5)');
  assert.equal(servedText(names.slice(0, 4), 'TSL5'), 'TSL5::D1, TSL5::D2, TSL5::D3, TSL5::D4 (port TSL5)');
  // A channel with the device at two of its addresses names it once.
  const twice = { port: 'TSL5', model: 138, subports: [{ address: '127.0.0.1', ipport: 8900 }, { address: '127.0.0.1', ipport: 8900 }] };
  assert.equal(channelDevicesIn(index, twice).length, 1000);
});

import { sinceText, sinceTitle } from '../app/views/ports.js';

test("a channel's age counts from the unit's change, or says it is what the page saw", () => {
  const now = 1000000;
  const known = { since: now - 23400, sinceKnown: true, unitAt: Date.UTC(2024, 4, 1, 17, 12, 10), upAt: 95000 };
  const seen = { since: now - 5000, sinceKnown: false, unitAt: null, upAt: null };
  assert.equal(sinceText(known, now), '23 s');
  assert.equal(sinceText({ ...known, since: now - 185000 }, now), '3 min');
  assert.equal(sinceText(seen, now), 'at least 5 s: seen by this page');
  assert.equal(sinceTitle(known, 'offline'), "offline since 17:12:10 by the unit's clock, 1 min after the unit started");
  assert.match(sinceTitle(seen, 'offline'), /^offline since \d\d:\d\d:\d\d at least, by this computer's clock: the time this page heard of it/);
  // Offline and never heard: counted from the unit's start, or the link's later set-up.
  const reach = { startAt: Date.UTC(2024, 4, 1, 17, 10, 38), startSince: now - 185000, linkAt: Date.UTC(2024, 4, 1, 17, 11, 40), linkSince: now - 61000 };
  const never = [
    [{ ...known, led: 0, reach: { ...reach, heard: 0 } }, '3 min: not reached', "offline: not reached since the unit started at 17:10:38, by the unit's clock (the unit has never heard this device)"],
    [{ ...known, led: 0, reach: { ...reach, heard: 2 } }, '1 min: not reached', "offline: not reached since it was defined at 17:11:40, by the unit's clock (the unit has never heard this device)"],
    [{ ...known, led: 0, reach: { ...reach, heard: 1 } }, '23 s', "offline since 17:12:10 by the unit's clock, 1 min after the unit started"],
    // Online: the time of the state, whatever the link's word.
    [{ ...known, led: 1, reach: { ...reach, heard: 0 } }, '23 s', "offline since 17:12:10 by the unit's clock, 1 min after the unit started"],
  ];
  for (const [p, text, title] of never) {
    assert.equal(sinceText(p, now), text);
    assert.equal(sinceTitle(p, 'offline'), title);
  }
});
