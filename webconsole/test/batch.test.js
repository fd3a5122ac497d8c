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

test('keys noted in one frame are drawn once, together, in the order first noted', () => {
  const clock = frames();
  const drawn = [];
  const b = new FrameBatch((keys) => drawn.push(keys), clock.schedule);
  for (const k of ['1000031', '1000011', '1000031', '1000021', '1000011']) b.note(k);
  assert.equal(clock.queued, 1, 'one frame asked for, however many keys');
  assert.deepEqual(drawn, []);
  clock.tick();
  assert.deepEqual(drawn, [['1000031', '1000011', '1000021']]);
  clock.tick();
  assert.equal(drawn.length, 1, 'nothing more to draw');
});

test('a key noted after a frame is drawn in the next; flush draws at once; clear forgets', () => {
  const cases = [
    { name: 'next frame', act: (b, c) => { b.note('a'); c.tick(); b.note('b'); c.tick(); }, want: [['a'], ['b']] },
    { name: 'flush', act: (b, c) => { b.note('a'); b.flush(); b.note('b'); c.tick(); c.tick(); }, want: [['a'], ['b']] },
    { name: 'clear', act: (b, c) => { b.note('a'); b.clear(); c.tick(); b.note('b'); c.tick(); }, want: [['b']] },
  ];
  for (const { name, act, want } of cases) {
    const clock = frames();
    const drawn = [];
    const b = new FrameBatch((keys) => drawn.push(keys), clock.schedule);
    act(b, clock);
    assert.deepEqual(drawn, want, name);
  }
});
