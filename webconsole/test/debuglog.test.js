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

test('each row shows a record as its text came, and any other message as the page read it, as the caption says', async () => {
  const { messageRow } = await import('../app/views/debuglog.js');
  const { readFrame } = await import('../app/protocol.js');
  const N = '\0';
  const E = '\x03';
  const WE = 'WE' + N + '00' + N;
  const cases = [
    // A record's text after the header and user name, byte for byte.
    [WE + 'CMop1' + N + 'SD1000011' + N + '/00107F000001D1' + N + '33' + E, 'SD1000011\0/00107F000001D1\x0033'],
    // A status report: its record, as it came.
    [WE + 'CMop1' + N + 'SR1000011' + N + 'CAM 1' + N + E, 'SR1000011\0CAM 1\0'],
    // An empty list and a port definition: only as the page read them.
    ['WE' + N + '04,0000,0000' + N + '00' + N + 'CMop1' + N + 'PI' + N + E, 'read as empty: {"mnemonic":"PI"}'],
  ];
  for (const [frame, row] of cases) {
    const [m] = readFrame(frame);
    assert.equal(messageRow(m), row);
  }
  assert.match(messageRow({ kind: 'port-definition', port: 'TSL5', led: 2 }), /^read as port-definition: \{"port":"TSL5","led":2\}$/);
  // The caption names both forms, and no longer says every row is as it came.
  const title = debugLabels('SR').recordTitle;
  assert.match(title, /a record or status report as its text came/);
  assert.match(title, /any other message as the page read it \("read as"/);
});
