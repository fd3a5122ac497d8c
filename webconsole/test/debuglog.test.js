// The Debug log's plain words for the debug section's bare labels.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { DEBUG_CODES, UPDATE_ALL, debugLabels } from '../app/views/debuglog.js';

test("each record block's captions and button read in plain words and say what they show", () => {
  for (const code of DEBUG_CODES) {
    const w = debugLabels(code);
    assert.equal(w.keyCaption, `${code}: when received`);
    assert.equal(w.recordCaption, `${code}: the messages`);
    assert.equal(w.button, `Show the ${code} messages`);
    for (const t of [w.keyTitle, w.recordTitle, w.buttonTitle]) assert.match(t, new RegExp(`\\b${code} messages\\b`));
    assert.doesNotMatch(Object.values(w).join(' '), /_KEY|UPDATE/);
  }
});

test('a code the record codec knows is named with its meaning; one it does not, by its letters alone', () => {
  assert.match(debugLabels('SD').buttonTitle, /SD messages \(.+\) this page has received/);
  assert.match(debugLabels('SYNC').buttonTitle, /the SYNC messages this page has received/);
  assert.equal(debugLabels('XX', 'a thing').keyTitle, 'The number and the time of each XX messages (a thing) this page has received');
});

test('the button that fills every table names its key', () => {
  assert.match(UPDATE_ALL.button, /\(F2\)$/);
  assert.match(UPDATE_ALL.title, /F2 key/);
});

test('the kinds received are said by code and number, then those with none yet', async () => {
  const { kindsText } = await import('../app/views/debuglog.js');
  const none = DEBUG_CODES.filter((c) => !['CD', 'SYNC'].includes(c));
  assert.equal(kindsText(new Map([['CD', 5], ['SYNC', 12], ['DS', 0]])),
    `Received so far: CD (5), SYNC (12). None yet of ${none.join(', ')}: their blocks are not shown.`);
  assert.equal(kindsText(new Map()), `Nothing received yet. None yet of ${DEBUG_CODES.join(', ')}: their blocks are not shown.`);
  assert.equal(kindsText(new Map(DEBUG_CODES.map((c) => [c, 1]))), `Received so far: ${DEBUG_CODES.map((c) => `${c} (1)`).join(', ')}.`);
});
