// Who edits what: the "ES" notes a page sends while a form is open and when its editing
// ends, and the notes it shows from those the unit passes on (src/web/wapi_console.cpp
// keeps them and closes a leaving client's).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EditNotes, readEditNote, editNoteText, EDIT_CLOSED, NOTES_KEPT } from '../app/access.js';
import { readFrame } from '../app/protocol.js';

const N = '\0';
const E = '\x03';
const WE = 'WE' + N + '00' + N;

// The page's notes as sent: [record, action, token] each, from its "ES" frames.
function sentNotes(sent) {
  return sent.map((f) => {
    assert.ok(f.startsWith(WE + 'ESop1' + N + 'op1' + N), JSON.stringify(f));
    const [, , record, column, stamp, statuses, token] = f.slice(WE.length + 2).split(N);
    assert.equal(column, '');
    assert.match(stamp, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d$/);
    assert.ok(statuses.startsWith('02'));
    return [record, statuses.slice(2), token];
  });
}

function page() {
  const sent = [];
  let changes = 0;
  const notes = new EditNotes({ user: 'op1', send: (f) => sent.push(f), now: () => 1000, changed: () => changes++ });
  notes.viewShown('Records');
  notes.linkUp();
  return { notes, sent, changes: () => changes };
}

test("a note's body as the unit passes it on: editor, record, column, action and the page's token", () => {
  assert.deepEqual(readEditNote('vobre' + N + 'SD D2' + N + N + '2024-01-02T03:04:05' + N + '02change' + N + 'ab12' + N), {
    editor: 'vobre', record: 'SD D2', column: '', stamp: '2024-01-02T03:04:05', action: 'change', token: 'ab12', closed: false,
  });
  // An older page's note: one status, no token.
  assert.deepEqual(readEditNote('op2' + N + 'DR VH' + N + 'name' + N + 'x' + N + '01remove' + N), {
    editor: 'op2', record: 'DR VH', column: 'name', stamp: 'x', action: 'remove', token: '', closed: false,
  });
  assert.equal(readEditNote('op2' + N + 'DR VH' + N + N + 'x' + N + '02closed' + N + 't' + N).closed, true);
  for (const bad of ['', 'op2', 'op2' + N + 'r' + N + N + 'x' + N + 'zz']) assert.equal(readEditNote(bad), null);
  const at = new Date(2024, 0, 2, 12, 4, 31).getTime();
  assert.equal(editNoteText({ editor: 'chief', record: 'SD CAM1 at unit 1', column: '' }, at), 'chief edits SD CAM1 at unit 1 – 12:04:31');
  assert.equal(editNoteText({ editor: 'chief', record: 'SD CAM1', column: 'name' }, at), 'chief edits SD CAM1 (name) – 12:04:31');
});

test('a form opened tells its edit; closing it, opening another in its view or ending the page says "closed"', () => {
  const { notes, sent } = page();
  const a = notes.begin('SD TSL5::D2 at unit 1, port 0, address 00021', 'change');
  const [[, , token]] = sentNotes(sent);
  assert.match(token, /^[0-9a-f]{12}$/);
  assert.equal(a.token, token);
  a.end();
  a.end(); // once only
  assert.deepEqual(sentNotes(sent), [
    ['SD TSL5::D2 at unit 1, port 0, address 00021', 'change', token],
    ['SD TSL5::D2 at unit 1, port 0, address 00021', EDIT_CLOSED, token],
  ]);
  sent.length = 0;
  // One form a view: the next one ends the one before it.
  const b = notes.begin('SD D1', 'change');
  const c = notes.begin('SD D3', 'remove');
  assert.deepEqual(sentNotes(sent), [['SD D1', 'change', b.token], ['SD D1', EDIT_CLOSED, b.token], ['SD D3', 'remove', c.token]]);
  sent.length = 0;
  notes.endAll();
  assert.deepEqual(sentNotes(sent), [['SD D3', EDIT_CLOSED, c.token]]);
  notes.endAll();
  assert.equal(sent.length, 1);
});

test("leaving the form's view closes its edit for the others; coming back tells it again", () => {
  const { notes, sent } = page();
  const a = notes.begin('SD D1', 'change');
  notes.viewShown('Displays');
  notes.viewShown('Ports');
  notes.viewShown('Records');
  a.end();
  assert.deepEqual(sentNotes(sent), [
    ['SD D1', 'change', a.token],
    ['SD D1', EDIT_CLOSED, a.token],
    ['SD D1', 'change', a.token],
    ['SD D1', EDIT_CLOSED, a.token],
  ]);
});

test('with the link down nothing is sent; the link up again tells the open edits of the shown view again', () => {
  const { notes, sent } = page();
  const a = notes.begin('SD D1', 'change');
  notes.linkDown();
  notes.viewShown('Displays');
  notes.viewShown('Records');
  assert.equal(sent.length, 1);
  notes.linkUp();
  assert.deepEqual(sentNotes(sent), [['SD D1', 'change', a.token], ['SD D1', 'change', a.token]]);
  // Ended while the link is down: nothing to close (the unit closed it when the link went).
  notes.linkDown();
  a.end();
  notes.linkUp();
  assert.equal(sent.length, 2);
});

test("the notes shown are those the unit passed on until their editing ended, the unit's closing of a leaving page too", () => {
  const { notes, changes } = page();
  const note = (editor, record, statuses) => {
    const [m] = readFrame(WE + 'ES' + editor + N + editor + N + record + N + N + '2024-01-02T03:04:05' + N + statuses + E);
    assert.equal(m.kind, 'note');
    notes.heard(m.body);
  };
  const shown = () => notes.shown().map(({ note: n }) => `${n.editor}:${n.record}`);
  note('vobre', 'SD D2', '02change' + N + 't1' + N);
  note('chief', 'DR VH', '02change' + N + 't2' + N);
  note('vobre', 'SD D2', '02change' + N + 't3' + N); // the same record on another page of vobre's
  note('old', 'SD D9', '01change' + N);
  assert.deepEqual(shown(), ['vobre:SD D2', 'chief:DR VH', 'vobre:SD D2', 'old:SD D9']);
  note('vobre', 'SD D2', '02closed' + N + 't1' + N); // one page's form closed
  note('chief', 'DR VH', '02closed' + N + 't2' + N); // chief's page gone: the unit's note
  note('old', 'SD D9', '01closed' + N);
  assert.deepEqual(shown(), ['vobre:SD D2']);
  assert.equal(notes.shown()[0].note.token, 't3');
  assert.equal(changes(), 1 + 7);
  // At most NOTES_KEPT, the oldest dropped; the link up again forgets them all.
  for (let i = 0; i < NOTES_KEPT + 2; i++) note('u' + i, 'SD D' + i, '02change' + N + 'k' + i + N);
  assert.equal(notes.shown().length, NOTES_KEPT);
  assert.equal(notes.shown()[0].note.editor, 'u2');
  notes.linkDown();
  notes.linkUp();
  assert.deepEqual(notes.shown(), []);
});
