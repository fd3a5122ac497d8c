import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Screen, Log } from '../app/terminal.js';

test('a debug page drawn with clear and cursor moves', () => {
  const s = new Screen(4, 10);
  s.write('\n\x1b[2J\n\x1b[2;3fHi\n\x1b[1;1fTop');
  assert.equal(s.text(), 'Top\n  Hi\n\n');
  // A sequence cut between two chunks.
  s.write('\n\x1b[4;');
  s.write('2fZ');
  assert.equal(s.text(), 'Top\n  Hi\n\n Z');
});

test('the log keeps whole lines, the last ones, and waits for a line\'s end', () => {
  const l = new Log(2);
  l.write('zero\none\ntwo\nthr');
  assert.equal(l.text(), 'one\ntwo\nthr');
  l.write('ee\n');
  l.line('four');
  assert.equal(l.text(), 'three\nfour');
});
