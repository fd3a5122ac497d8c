// A display's row when a router its expression reads is down: which routers a text reads,
// which are down from the port channels, and the row's words.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { isRouterChannel, routersRead, routersDown, staleNote } from '../app/stale.js';

test('the routers an expression reads, each once', () => {
  const table = [
    ["XPT('VH::001[1]')", ['VH']],
    ["IF(PGM('PG::001[1]'),AC(1),'')XPT('VH::002[1]')XPT('VH::003[1]')", ['PG', 'VH']],
    ["AC(1)'CAM 1'", []],
    ['', []],
  ];
  for (const [text, want] of table) assert.deepEqual(routersRead(text), want, text);
});

test('routers down: a router class channel unlit, named by its port', () => {
  const ports = new Map([
    ['VH#1', { port: 'VH', deviceClass: 2, led: 0, since: 5000 }],
    ['SW#1', { port: 'SW', deviceClass: 1, led: 1, since: 1000 }],
    ['TSL5#1', { port: 'TSL5', deviceClass: 4, led: 0, since: 2000 }],
    ['PG#1', { port: 'PG', deviceClass: 2, led: 255, since: 3000 }],
  ]);
  assert.deepEqual([...routersDown(ports)], [['VH', 5000]]);
  assert.deepEqual([...ports.values()].map(isRouterChannel), [true, true, false, true]);
});

test('the row says which router is down and since when, or nothing', () => {
  const down = new Map([['VH', 0]]);
  const clock = () => '17:20:01';
  assert.equal(staleNote(['PG', 'VH'], down, clock), 'VH offline since 17:20:01');
  assert.equal(staleNote(['PG', 'VH'], new Map([['VH', 0], ['PG', 0]]), clock), 'PG offline since 17:20:01, VH offline since 17:20:01');
  assert.equal(staleNote(['PG'], down, clock), '');
  assert.equal(staleNote(undefined, down, clock), '');
});
