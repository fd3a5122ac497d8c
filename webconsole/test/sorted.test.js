import { test } from 'node:test';
import assert from 'node:assert/strict';
import { SortedKeys } from '../app/sorted.js';

test('keys stay sorted whatever order they come in, each once', () => {
  const s = new SortedKeys();
  const places = ['1000051', '1000011', '1000031', '1000011', '1000021', '0000001'].map((k) => s.add(k));
  assert.deepEqual(places, [0, 0, 1, 0, 1, 0]);
  assert.deepEqual(s.keys, ['0000001', '1000011', '1000021', '1000031', '1000051']);
  assert.equal(s.size, 5);
});

test('position, has and remove find a key by its place', () => {
  const s = new SortedKeys();
  for (const k of ['b', 'd', 'f']) s.add(k);
  const cases = [
    ['a', 0, false],
    ['b', 0, true],
    ['c', 1, false],
    ['f', 2, true],
    ['g', 3, false],
  ];
  for (const [key, place, has] of cases) {
    assert.equal(s.position(key), place, key);
    assert.equal(s.has(key), has, key);
  }
  assert.equal(s.remove('c'), -1);
  assert.equal(s.remove('d'), 1);
  assert.deepEqual(s.keys, ['b', 'f']);
  assert.equal(s.at(1), 'f');
  s.clear();
  assert.equal(s.size, 0);
});

test('1,000 keys in random order: every add and remove keeps the order', () => {
  const s = new SortedKeys();
  const keys = Array.from({ length: 1000 }, (_, i) => `10${String(i).padStart(4, '0')}1`);
  const shuffled = [...keys].sort(() => Math.random() - 0.5);
  for (const k of shuffled) s.add(k);
  assert.deepEqual(s.keys, keys);
  for (const k of shuffled.slice(0, 500)) s.remove(k);
  assert.deepEqual(s.keys, keys.filter((k) => !shuffled.slice(0, 500).includes(k)));
});
