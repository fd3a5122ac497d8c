import { test } from 'node:test';
import assert from 'node:assert/strict';
import { FrameBatch } from '../app/batch.js';

// A frame clock of the test's own: `tick()` runs what was scheduled for the next frame.
function frames() {
  let queued = [];
  return {
    schedule: (fn) => queued.push(fn),
    tick() {
      const run = queued;
      queued = [];
      for (const fn of run) fn();
    },
    get queued() {
      return queued.length;
    },
  };
}

test('a lone key is drawn at once; the keys after it in the same frame together, once each, in the order first noted', () => {
  const clock = frames();
  const drawn = [];
  const b = new FrameBatch((keys) => drawn.push(keys), clock.schedule);
  for (const k of ['1000031', '1000011', '1000031', '1000021', '1000011']) b.note(k);
  assert.deepEqual(drawn, [['1000031']], 'the first at once');
  assert.equal(clock.queued, 1, 'one frame asked for, however many keys');
  clock.tick();
  assert.deepEqual(drawn, [['1000031'], ['1000011', '1000031', '1000021']]);
  clock.tick();
  assert.equal(drawn.length, 2, 'nothing more to draw');
  assert.equal(clock.queued, 0, 'no frame asked for with nothing to draw');
  b.note('1000041');
  assert.deepEqual(drawn.at(-1), ['1000041'], 'after a quiet frame, at once again');
});

test('flush draws what waits at once; clear forgets it', () => {
  const cases = [
    { name: 'a key a frame', act: (b, c) => { b.note('a'); c.tick(); c.tick(); b.note('b'); c.tick(); }, want: [['a'], ['b']] },
    { name: 'two in a frame', act: (b, c) => { b.note('a'); b.note('b'); c.tick(); c.tick(); }, want: [['a'], ['b']] },
    { name: 'flush', act: (b, c) => { b.note('a'); b.note('b'); b.flush(); b.note('c'); c.tick(); c.tick(); }, want: [['a'], ['b'], ['c']] },
    { name: 'clear', act: (b, c) => { b.note('a'); b.note('b'); b.clear(); c.tick(); b.note('c'); }, want: [['a'], ['c']] },
  ];
  for (const { name, act, want } of cases) {
    const clock = frames();
    const drawn = [];
    const b = new FrameBatch((keys) => drawn.push(keys), clock.schedule);
    act(b, clock);
    assert.deepEqual(drawn, want, name);
  }
});
