import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displayText, tallyOf, tallyWords } from '../app/displaycodes.js';

test('display text without its codes', () => {
  const cases = [
    ['AC(1)AC(1)VH::002[1]', 'VH::002[1]'],
    ['VH::001[1]', 'VH::001[1]'],
    [' ', ''],
    ['AJ(1)LIN(2)CAM AF(-3)1', 'CAM 1'],
    ['AC()x', 'AC()x'],
  ];
  for (const [result, text] of cases) assert.equal(displayText(result), text, result);
});

test('tally lamps as a TSL display reads the colour codes', () => {
  const cases = [
    ['VH::001[1]', { text: null, left: null, right: null }, 'off'],
    ['AC(1)AC(1)VH::002[1]', { text: 'red', left: 'red', right: 'red' }, 'text red, left red, right red'],
    ['AC(2)CAM', { text: 'green', left: null, right: null }, 'text green'],
    ['AC(0)AC(3)AC(1)X', { text: 'off', left: 'amber', right: 'red' }, 'left amber, right red'],
    ['AC(257)AC(262)X', { text: null, left: 'red', right: 'green' }, 'left red, right green'],
    ['AF(16)AC(1)CHR(219)AF(0) AF(16)AC(0)CHR(219)', { text: null, left: 'red', right: 'off' }, 'left red'],
  ];
  for (const [result, lamps, words] of cases) {
    assert.deepEqual(tallyOf(result), lamps, result);
    assert.equal(tallyWords(tallyOf(result)), words, result);
  }
});
