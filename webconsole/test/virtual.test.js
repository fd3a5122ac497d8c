import { test } from 'node:test';
import assert from 'node:assert/strict';
import { rowsInView, plan } from '../app/virtual.js';

test('the rows drawn are those in the window and a few either side, never beyond the list', () => {
  const cases = [
    // count, top, bottom, extra -> first, end
    { args: [1000, 0, 600, 10], want: { first: 0, end: 35 }, why: 'the top of the list in view' },
    { args: [1000, -150, 650, 10], want: { first: 0, end: 38 }, why: 'the list begins below the window top' },
    { args: [1000, 2400, 3000, 10], want: { first: 90, end: 135 }, why: 'scrolled to row 100' },
    { args: [1000, 23990, 24600, 10], want: { first: 989, end: 1000 }, why: 'the last row in view' },
    { args: [1000, 24000, 24600, 10], want: { first: 0, end: 0 }, why: 'the window below the list' },
    { args: [1000, -900, -100, 10], want: { first: 0, end: 0 }, why: 'the window above the list' },
    { args: [0, 0, 600, 10], want: { first: 0, end: 0 }, why: 'an empty list' },
    { args: [3, 0, 600, 10], want: { first: 0, end: 3 }, why: 'a short list whole' },
  ];
  for (const { args: [count, top, bottom, extra], want, why } of cases)
    assert.deepEqual(rowsInView(count, 24, top, bottom, extra), want, why);
});

test('a scroll keeps the rows still in view, takes away those that left, and places the new ones', () => {
  const keys = Array.from({ length: 100 }, (_, i) => `10000${String(i).padStart(2, '0')}1`);
  const first = plan(keys, { first: 0, end: 20 }, []);
  assert.equal(first.want.size, 20);
  assert.deepEqual(first.gone, []);
  const next = plan(keys, { first: 10, end: 30 }, first.want.keys());
  assert.deepEqual(next.gone, keys.slice(0, 10), 'the ten that scrolled out');
  assert.deepEqual([...next.want], keys.slice(10, 30).map((k, i) => [k, 10 + i]), 'each key with its place');
  // A display removed above the window moves the rows under it up by one.
  const fewer = keys.filter((k) => k !== keys[5]);
  const after = plan(fewer, { first: 10, end: 30 }, next.want.keys());
  assert.equal(after.want.get(keys[11]), 10);
  assert.deepEqual(after.gone, [keys[10]], 'the row that moved above the range');
});
