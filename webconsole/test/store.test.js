// The store: what the page knows of the unit, kept from its replies and pushes, and the
// one event each change gives the views.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Store } from '../app/store.js';

const N = '\0';
const E = '\x03';
const WE = 'WE' + N + '00' + N;
const numbered = (part, total, record) =>
  'WE' + N + `04,${part.toString(16).padStart(4, '0')},${total.toString(16).padStart(4, '0')}` + N + '00' + N + 'CM' + N + record + E;
const sd = (key, type, field, ext = '') => 'SD' + key + N + type + '0010' + field + N + ext;

function connected(t) {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  const store = new Store({ user: 'op1', sessionId: 's' });
  const sent = [];
  store.send = (f) => {
    sent.push(f);
    return true;
  };
  const events = [];
  for (const topic of ['status-device', 'status-device-added', 'status-device-removed', 'router', 'router-added', 'router-removed', 'port'])
    store.on(topic, (d) => events.push([topic, d]));
  store.opened();
  return { store, sent, events };
}

test('on connecting the page asks for every view, each request in a frame of its own', (t) => {
  const { sent } = connected(t);
  assert.deepEqual(
    sent.map((f) => f.slice(WE.length, WE.length + 2)),
    ['CR', 'CQ', 'HT', 'CR', 'RX'],
  );
});

test('the status-device list, the texts, a push and a device removed elsewhere', (t) => {
  const { store, sent, events } = connected(t);
  sent.length = 0;
  store.receive(numbered(1, 2, sd('1000011', '/', '7F000001D1', '33')));
  store.receive(numbered(2, 2, sd('1000021', 'W', 'D2')));
  assert.equal(store.statusList.state, 'done');
  assert.deepEqual([...store.statusDevices.keys()], ['1000011', '1000021']);
  // Every listed device's text is asked for.
  const queries = sent.join('');
  assert.ok(queries.includes('SR1000011' + N) && queries.includes('SR1000021' + N), JSON.stringify(queries));

  events.length = 0;
  store.receive(WE + 'CM' + N + 'SR1000011' + N + 'AC(1)AC(1)VH::002[1]' + N + E + E);
  assert.deepEqual(events, [['status-device', '1000011']]);
  const d = store.statusDevices.get('1000011');
  assert.equal(d.text, 'VH::002[1]');
  assert.deepEqual(d.tally, { text: 'red', left: 'red', right: 'red' });

  // A push for a device the page does not know: kept, and the list read again soon; the
  // new list no longer carries D2, which goes.
  sent.length = 0;
  store.receive(WE + 'CM' + N + 'SR1000031' + N + 'NEW' + N + E + E);
  t.mock.timers.tick(1000);
  assert.ok(sent.some((f) => f.includes('CR')), 'the list is asked for again');
  events.length = 0;
  store.receive(numbered(1, 2, sd('1000011', '/', '7F000001D1', '33')));
  store.receive(numbered(2, 2, sd('1000031', 'W', 'D3')));
  assert.deepEqual([...store.statusDevices.keys()].sort(), ['1000011', '1000031']);
  assert.ok(events.some(([topic, key]) => topic === 'status-device-removed' && key === '1000021'));
  assert.equal(store.statusDevices.get('1000031').field, 'D3');
  assert.equal(store.statusDevices.get('1000031').text, 'NEW', 'the pushed text stays');
});

test('a status report that comes after a device\'s removal does not bring it back', (t) => {
  const { store } = connected(t);
  store.receive(numbered(1, 1, sd('1500011', 'T', 'CAM118')));
  store.receive(WE + 'CMop1' + N + 'SD1500011' + N + 'T0000CAM118' + N + '00' + E);
  assert.ok(!store.statusDevices.has('1500011'));
  store.receive(WE + 'CM' + N + 'SR1500011' + N + 'CAM' + N + E + E);
  assert.ok(!store.statusDevices.has('1500011'), 'the late report is dropped');
  // Defined again: its reports count again.
  store.receive(WE + 'CMop1' + N + 'SD1500011' + N + 'T0010CAM118' + N + '00' + E);
  store.receive(WE + 'CM' + N + 'SR1500011' + N + 'CAM' + N + E + E);
  assert.equal(store.statusDevices.get('1500011').text, 'CAM');
});

test('a change made at the console ("CE") is the echo of a change: displays added and removed, routers listed again', (t) => {
  const { store, sent, events } = connected(t);
  store.receive(numbered(1, 1, sd('1000011', '/', '7F000001D1', '33')));
  const records = [];
  store.on('record', (m) => records.push(m));
  sent.length = 0;
  events.length = 0;
  store.receive(WE + 'CEconsole' + N + sd('1000021', '/', '7F000001D2', '33') + E);
  assert.deepEqual(events, [['status-device-added', '1000021']]);
  assert.equal(store.statusDevices.get('1000021').field, '7F000001D2');
  assert.ok(sent.join('').includes('SR1000021' + N), 'its text is asked for');
  assert.equal(records.at(-1).origin, 'console');
  // Size 0 removes the device, and a late report does not bring it back.
  events.length = 0;
  store.receive(WE + 'CEpeer unit' + N + 'SD1000021' + N + '/0000' + '7F000001D2' + N + '33' + E);
  assert.deepEqual(events, [['status-device-removed', '1000021']]);
  store.receive(WE + 'CM' + N + 'SR1000021' + N + 'D2' + N + E + E);
  assert.ok(!store.statusDevices.has('1000021'));
  // A router defined at the console: the routers are listed again.
  sent.length = 0;
  store.receive(WE + 'CEconsole' + N + 'DR107F0000010000000044008008VH' + N + ':9990' + N + E);
  assert.ok(sent.some((f) => f.includes('RXop1')), JSON.stringify(sent));
});

test('a change made elsewhere sent as its mnemonic alone lists that type again', (t) => {
  const { store, sent } = connected(t);
  store.receive(numbered(1, 1, sd('1000011', '/', '7F000001D1', '33')));
  const records = [];
  store.on('record', (m) => records.push(m));
  sent.length = 0;
  store.receive(WE + 'CEexternal port' + N + 'SD' + E);
  t.mock.timers.tick(0);
  assert.ok(sent.some((f) => f.includes('CRop1' + N + 'SD' + N)), JSON.stringify(sent));
  assert.deepEqual([...store.statusDevices.keys()], ['1000011'], 'nothing is made of the mnemonic');
  assert.equal(records.length, 1);
  assert.equal(records[0].cut, true);
  sent.length = 0;
  store.receive(WE + 'CETM port' + N + 'DR' + E);
  assert.ok(sent.some((f) => f.includes('RXop1')));
});

test('an empty unit lists nothing and says so', (t) => {
  const { store } = connected(t);
  store.receive('WE' + N + '04,0000,0000' + N + '00' + N + 'CM' + N + 'SD' + N + E);
  assert.equal(store.statusList.state, 'done');
  assert.equal(store.statusDevices.size, 0);
});

test('routers: the list, a crosspoint push, an unknown router, a removal', (t) => {
  const { store, sent, events } = connected(t);
  store.receive(WE + 'RXop1' + N + '0001' + 'VH' + N + '0008' + '0008' + '0002' + '001[1]' + N + '001[1]' + N + '002[1]' + N + '003[1]' + N + E);
  store.receive(WE + 'RXop1' + N + 'ffff' + N + '000000000000' + E);
  assert.equal(store.routerList.state, 'done');
  assert.equal(store.routers.get(1).xpt.get('002[1]'), '003[1]');
  events.length = 0;
  store.receive(WE + 'RX' + N + '0001' + 'VH' + N + '0008' + '0008' + '0001' + '002[1]' + N + '005[1]' + N + E);
  assert.deepEqual(events, [['router', { router: 1, outputs: ['002[1]'] }]]);
  assert.equal(store.routers.get(1).xpt.get('002[1]'), '005[1]');
  sent.length = 0;
  store.receive(WE + 'RX' + N + '0004' + 'NEW' + N + '0002' + '0002' + '0001' + '001[1]' + N + '001[1]' + N + E);
  assert.ok(sent.some((f) => f.includes('RXop1')), 'a router the page did not know: the list again');
  store.receive(WE + 'RX' + N + '0001' + 'VH' + N + '0000' + '0000' + '0000' + E);
  assert.ok(!store.routers.has(1));
  assert.ok(events.some(([topic, i]) => topic === 'router-removed' && i === 1));
});

test('ports: definitions, a state change and a channel not known yet', (t) => {
  const { store, sent } = connected(t);
  store.receive(WE + 'CD' + N + '01' + 'VH' + N + '01' + '02' + '09' + '03' + '44' + 'BMD' + N + N + '0000' + '01' + '127.0.0.1' + N + '9990' + N + E);
  const before = store.ports.get('VH#1');
  assert.equal(before.led, 0);
  t.mock.timers.tick(5000);
  store.receive(WE + 'CX' + N + 'VH' + N + '01' + '0001' + '01' + '0001' + '0001' + N);
  assert.equal(store.ports.get('VH#1').led, 1);
  assert.equal(store.unitActive, true);
  sent.length = 0;
  store.receive(WE + 'CX' + N + 'OTHER' + N + '01' + '0002' + '01' + '0000' + '0001' + N);
  assert.ok(sent.some((f) => f.includes('CQop1')));
  assert.equal(store.unitActive, false);
});

// A channel's status as the unit sends it: a "CX" with `led`, or a "CD"; a port
// definition, and a report of a status held before, with the channel's "CT" in the same
// frame, aged `age` ms, the unit's clock and its time since its start given.
const cx = (led) => WE + 'CX' + N + 'VH' + N + '01' + '0001' + '01' + led + '0001' + N;
const cdVh = (led) => WE + 'CD' + N + '01' + 'VH' + N + '01' + '02' + '09' + '03' + '44' + 'BMD' + N + N + led + '01' + '127.0.0.1' + N + '9990' + N + E;
const ct = (led, age, clock = '2024-05-01 17:12:30.000', up = 95000) =>
  WE + 'CT' + N + 'VH' + N + '01' + led + String(age) + N + clock + N + String(up) + N + E;

test("a channel's status dates from the unit's change, whenever the page heard of it", (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1000000 });
  const page = () => {
    const store = new Store({ user: 'op1', sessionId: 's' });
    store.send = () => true;
    store.opened();
    return store;
  };
  // A page open through the outage: the port list dates the status it had; the new one
  // comes alone, as the unit sees it, 1.5 s on: the unit's clock then 17:12:31.500.
  const through = page();
  through.receive(cdVh('0001') + ct('0001', 600000));
  t.mock.timers.tick(1500);
  through.receive(cx('0000'));
  const first = through.ports.get('VH#1');
  assert.deepEqual([first.led, first.since, first.sinceKnown, first.upAt], [0, 1001500, true, 96500]);
  assert.equal(first.unitAt, Date.UTC(2024, 4, 1, 17, 12, 31, 500));
  // A page opened 20 s later reads the same change from the port list, 20 s old by the
  // unit's count (its clock then 17:12:51.500).
  t.mock.timers.tick(20000);
  const later = page();
  later.receive(cdVh('0000') + ct('0000', 20000, '2024-05-01 17:12:51.500', 116500));
  const second = later.ports.get('VH#1');
  assert.deepEqual([second.since, second.sinceKnown, second.unitAt, second.upAt], [first.since, true, first.unitAt, first.upAt]);
  // The same status reported again, with its time: kept, and no view told twice.
  const told = [];
  later.on('port', (key) => told.push(key));
  t.mock.timers.tick(5000);
  later.receive(cx('0000') + ct('0000', 25000, '2024-05-01 17:12:56.500', 121500));
  assert.equal(later.ports.get('VH#1').since, first.since);
  assert.deepEqual(told, ['VH#1'], 'the status report alone');
  // The unit's clock beside the page's, as last heard.
  assert.deepEqual(later.unitClock, { unit: Date.UTC(2024, 4, 1, 17, 12, 56, 500), page: Date.now(), up: 121500 });
  assert.deepEqual(later.unitNow(Date.now() + 1000), { clock: Date.UTC(2024, 4, 1, 17, 12, 57, 500), up: 122500 });

  // A unit that dates nothing: the moment the page heard of a status is all it knows,
  // and it says so; a time of another status is not taken for it.
  const older = page();
  older.receive(cdVh('0001'));
  assert.deepEqual([older.ports.get('VH#1').since, older.ports.get('VH#1').sinceKnown], [Date.now(), false]);
  t.mock.timers.tick(3000);
  older.receive(cx('0000'));
  older.receive(ct('0001', 1000));
  const heard = older.ports.get('VH#1');
  assert.deepEqual([heard.led, heard.since, heard.sinceKnown, heard.unitAt, heard.upAt], [0, Date.now(), false, null, null]);
  // Then its own time: the unit saw it 800 ms before the page heard of it.
  older.receive(ct('0000', 800, '2024-05-01 17:13:00.000', 130000));
  const dated = older.ports.get('VH#1');
  assert.deepEqual([dated.since, dated.sinceKnown, dated.unitAt, dated.upAt], [Date.now() - 800, true, Date.UTC(2024, 4, 1, 17, 12, 59, 200), 129200]);
});

test("a channel's link the unit never heard: kept from its time, dropped at a new status until the unit says again", (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: 1000000 });
  const store = new Store({ user: 'op1', sessionId: 's' });
  store.send = () => true;
  store.opened();
  // The unit started 95 s ago, at 17:10:55 by its clock; the router's link was set up
  // 94 s ago and its device never answered.
  const linked = (led, age, heard, linkAge, clock = '2024-05-01 17:12:30.000', up = 95000) =>
    ct(led, age, clock, up).slice(0, -1) + heard + String(linkAge) + N + E;
  store.receive(cdVh('0000') + linked('0000', 88000, '00', 94000));
  const never = store.ports.get('VH#1').reach;
  assert.deepEqual(never, {
    heard: 0,
    startAt: Date.UTC(2024, 4, 1, 17, 10, 55, 0),
    linkAt: Date.UTC(2024, 4, 1, 17, 10, 56, 0),
    linkUpAt: 1000,
    startSince: Date.now() - 95000,
    linkSince: Date.now() - 94000,
  });
  // Asked again a second on: the same word, kept.
  t.mock.timers.tick(1000);
  store.receive(cdVh('0000') + linked('0000', 89000, '00', 95000, '2024-05-01 17:12:31.000', 96000));
  assert.deepEqual(store.ports.get('VH#1').reach, never);
  // It answers (online), then goes: each new status alone drops the word; a time with the
  // link heard gives it again.
  store.receive(cx('0001'));
  assert.equal(store.ports.get('VH#1').reach, null);
  store.receive(cx('0000'));
  assert.equal(store.ports.get('VH#1').reach, null);
  store.receive(linked('0000', 0, '01', 96000, '2024-05-01 17:12:32.000', 97000));
  assert.equal(store.ports.get('VH#1').reach.heard, 1);
  // An older unit's time says nothing of the link.
  store.receive(cdVh('0000') + ct('0000', 5000));
  assert.equal(store.ports.get('VH#1').reach, null);
});

test('a reset forgets everything, so nothing stale is shown after a reconnection', (t) => {
  const { store } = connected(t);
  store.receive(numbered(1, 1, sd('1000011', 'W', 'D1')));
  store.reset();
  assert.equal(store.statusDevices.size, 0);
  assert.equal(store.routers.size, 0);
  assert.equal(store.link.state, 'connecting');
});

test('a channel the next port list no longer names goes once that list is over; a list that brings nothing removes nothing', (t) => {
  const { store, sent, events } = connected(t);
  const cd = (name) => WE + 'CD' + N + '01' + name + N + '01' + '02' + '0a' + '02' + '8a' + 'TSL5' + N + N + '0000' + '01' + '127.0.0.1' + N + '8900' + N + E;
  for (const name of ['TSL5', 'TSL6', 'TSL7']) store.receive(cd(name));
  t.mock.timers.tick(1000);
  assert.deepEqual([...store.ports.keys()], ['TSL5#1', 'TSL6#1', 'TSL7#1'], 'the first list whole');
  // A display removed: the page asks again, and the list names two of the three.
  sent.length = 0;
  events.length = 0;
  store.portsAgainLater();
  t.mock.timers.tick(1500);
  assert.ok(sent.some((f) => f.includes('CQop1')), 'the list asked again');
  store.receive(cd('TSL5'));
  t.mock.timers.tick(500);
  store.receive(cd('TSL7'));
  t.mock.timers.tick(999);
  assert.ok(store.ports.has('TSL6#1'), 'kept while the list may still be coming');
  t.mock.timers.tick(1);
  assert.deepEqual([...store.ports.keys()], ['TSL5#1', 'TSL7#1']);
  assert.ok(events.some(([topic, key]) => topic === 'port' && key === 'TSL6#1'), 'the views told');
  // A list asked and never answered takes nothing away.
  store.askPorts();
  t.mock.timers.tick(10000);
  assert.deepEqual([...store.ports.keys()], ['TSL5#1', 'TSL7#1']);
});
