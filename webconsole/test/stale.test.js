// A display's row when a router its expression reads is down: which routers a text reads,
// which are down from the port channels, and the row's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { downText, isRouterChannel, routersRead, routersDown, staleNote } from '../app/stale.js';

test('the routers an expression reads, each once', () => {
  const table = [
    ["XPT('VH::001[1]')", ['VH']],
    ["IF(PGM('PG::001[1]'),AC(1),'')XPT('VH::002[1]')XPT('VH::003[1]')", ['PG', 'VH']],
    ["AC(1)'CAM 1'", []],
    ['', []],
  ];
  for (const [text, want] of table) assert.deepEqual(routersRead(text), want, text);
});

test('routers down: a router class channel unlit, named by its port, with the time its state began', () => {
  const known = { sinceKnown: true, unitAt: Date.UTC(2024, 4, 1, 17, 20, 1), upAt: 90000 };
  const ports = new Map([
    ['VH#1', { port: 'VH', deviceClass: 2, led: 0, since: 5000, ...known }],
    ['SW#1', { port: 'SW', deviceClass: 1, led: 1, since: 1000 }],
    ['TSL5#1', { port: 'TSL5', deviceClass: 4, led: 0, since: 2000 }],
    ['PG#1', { port: 'PG', deviceClass: 2, led: 255, since: 3000 }],
    // A router of two addresses: down since the first of its channels went.
    ['RR#1', { port: 'RR', deviceClass: 2, led: 0, since: 7000 }],
    ['RR#2', { port: 'RR', deviceClass: 2, led: 0, since: 6000 }],
  ]);
  assert.deepEqual([...routersDown(ports)], [
    ['VH', { since: 5000, ...known, reach: null }],
    ['RR', { since: 6000, sinceKnown: false, unitAt: null, upAt: null, reach: null }],
  ]);
  assert.deepEqual([...ports.values()].map(isRouterChannel), [true, true, false, true, true, true]);
});

test("the row says which router is down and since when, by the unit's clock, or what the page saw, or nothing", () => {
  const known = (hour, minute, second) => ({ since: 0, sinceKnown: true, unitAt: Date.UTC(2024, 4, 1, hour, minute, second, 400), upAt: 5000 });
  const pageOnly = { since: 0, sinceKnown: false, unitAt: null, upAt: null };
  // This computer's clock, for what the page saw itself: another than the unit's.
  const clock = () => '17:20:31';
  const cases = [
    [['PG', 'VH'], new Map([['VH', known(17, 20, 1)]]), 'VH offline since 17:20:01'],
    [['PG', 'VH'], new Map([['VH', known(17, 20, 1)], ['PG', known(9, 5, 0)]]), 'PG offline since 09:05:00, VH offline since 17:20:01'],
    [['VH'], new Map([['VH', pageOnly]]), 'VH offline: seen by this page since 17:20:31'],
    [['PG'], new Map([['VH', known(17, 20, 1)]]), ''],
    [undefined, new Map([['VH', known(17, 20, 1)]]), ''],
  ];
  for (const [names, down, want] of cases) assert.equal(staleNote(names, down, clock), want, want);
  assert.equal(downText('VH', known(0, 0, 0), clock), 'VH offline since 00:00:00');
});

test("a router the unit never heard is said to be out of reach since the unit's start, or its definition", () => {
  const clock = () => '19:11:02';
  // Its light went out 14 s after the start, when the unit gave up counting the new link online.
  const wentOut = { since: 0, sinceKnown: true, unitAt: Date.UTC(2024, 4, 1, 19, 10, 52, 100), upAt: 14000 };
  const reach = (heard) => ({ heard, startAt: Date.UTC(2024, 4, 1, 19, 10, 38, 100), linkAt: Date.UTC(2024, 4, 1, 19, 40, 5, 0), linkUpAt: 1000 });
  const cases = [
    [reach(0), 'VH offline: not reached since the unit started at 19:10:38'],
    [reach(2), 'VH offline: not reached since it was defined at 19:40:05'],
    // Heard, then lost: the moment the unit saw it go.
    [reach(1), 'VH offline since 19:10:52'],
    // A unit that does not say.
    [null, 'VH offline since 19:10:52'],
  ];
  for (const [r, want] of cases) {
    assert.equal(downText('VH', { ...wentOut, reach: r }, clock), want, want);
    assert.equal(staleNote(['VH'], new Map([['VH', { ...wentOut, reach: r }]]), clock), want);
  }
  // Never heard, on a page that dated nothing itself: still the unit's word.
  assert.equal(downText('VH', { since: 0, sinceKnown: false, unitAt: null, upAt: null, reach: reach(0) }, clock),
               'VH offline: not reached since the unit started at 19:10:38');
});
