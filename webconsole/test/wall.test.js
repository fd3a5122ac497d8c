import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tileLook, tilesAcross, wallMeasures } from '../app/views/wall.js';
import { displayText, tallyOf } from '../app/displaycodes.js';

// A status device as the store keeps it once the unit reported `result`.
const reported = (result) => ({ result, text: displayText(result), tally: tallyOf(result) });

test("a tile's face, edges, text and words from what the unit reported", () => {
  const cases = [
    ['AC(1)AC(1)D1 IN2', { face: 'red', left: 'red', right: 'red', text: 'D1 IN2', words: 'text red, left red, right red', unknown: false }],
    ['AC(2)AC(2)D1 IN1', { face: 'green', left: 'green', right: 'green', text: 'D1 IN1', words: 'text green, left green, right green', unknown: false }],
    ['AC(3)CAM 3', { face: 'amber', left: 'off', right: 'off', text: 'CAM 3', words: 'text amber', unknown: false }],
    ['AC(0)AC(1)AC(2)PGM', { face: 'off', left: 'red', right: 'green', text: 'PGM', words: 'left red, right green', unknown: false }],
    ['CAM 4', { face: 'off', left: 'off', right: 'off', text: 'CAM 4', words: 'off', unknown: false }],
    ['', { face: 'off', left: 'off', right: 'off', text: '', words: 'off', unknown: false }],
  ];
  for (const [result, want] of cases) assert.deepEqual(tileLook(reported(result)), want, result);
});

test('a tile not reported yet says so, and why while its port starts up', () => {
  const plain = tileLook({ result: null, text: null, tally: null });
  assert.deepEqual(plain, { face: 'unknown', left: 'off', right: 'off', text: 'not reported yet', words: 'unknown', unknown: true });
  assert.match(tileLook({ result: null, startingUp: true }).text, /^not reported yet: its port is starting up/);
});

test("the wall's tiles a row and their size at the window's width, its words large enough to read across a room", () => {
  const cases = [
    // window width, wall width, tiles a row, tile height, the name's and the words' size
    [1280, 1245, 5, 176, 21, 17],
    [1920, 1885, 6, 224, 26, 22],
    [800, 765, 3, 176, 21, 17],
    [200, 150, 1, 176, 21, 17],
  ];
  for (const [windowWidth, width, across, height, name, tally] of cases) {
    const m = wallMeasures(windowWidth);
    assert.equal(tilesAcross(width, m), across, `${width} px`);
    assert.deepEqual([m.height, m.name, m.tally], [height, name, tally], `${windowWidth} px`);
    // The note of a router down is no smaller than the words it stands above.
    assert.ok(m.note >= 15 && m.note <= m.tally, `${windowWidth} px: a note of ${m.note} px`);
  }
});
