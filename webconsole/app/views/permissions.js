// Permissions: a web user's record permissions as the unit answers them ("PR"), and the
// records of one type an Admin allows or denies that user; the web console's editor and
// column permissions ("PE", "PC"), tally-area names ("TN") and user options ("WO"), as
// the unit keeps and lists them. What the unit answers is what the view shows: a save's
// confirmation is the unit's own answer (the update reply of each permission it applied,
// the record sent back for "PE", "PC" and "TN", the echo of a "WO"), after which the view
// asks the unit again; a refusal ("NT") or silence is shown with the reason.
//
// The unit lets a User change a record only when an Admin database permits it (under any
// record type name) and none denies it; what a User saves for itself (the user's own
// database) grants nothing. Only an Admin saves permissions, editor and column
// permissions and tally-area names: for a User the forms are read-only.
import { h, table, setText, shortText } from '../dom.js';
import {
  requestPermissions,
  requestPermissionSaves,
  requestRecords,
  requestEditorPermission,
  requestColumnPermission,
  requestTallyAreaName,
  requestConfigMessage,
  editorPermissionRecord,
  columnPermissionRecord,
  tallyAreaNameRecord,
  readPrivateRecord,
  userOptionMessage,
} from '../protocol.js';
import { knownTypes, allMnemonics, describe, UNIT_CHARS } from '../records/fields.js';
import { compose, messageText } from '../records/codec.js';
import { recordKeyName, hasRecordNames } from '../records/keys.js';
import { guarded, PermissionAnswer, adminPermissions } from '../access.js';

// How long the view waits for the unit's answer.
export const ANSWER_MS = 2000;

// The types whose records have names in the record permissions, in the Records view's
// order: the record type names (that view asks for its records under the type's own
// mnemonic) and the message types.
export const PERMISSION_TYPES = [...knownTypes, ...allMnemonics.filter((m) => !knownTypes.includes(m))].filter(
  hasRecordNames,
);

// Printable ASCII: the unit's records end their fields with NUL and EOT and their
// messages with ETX.
const PRINTABLE = /^[\x20-\x7e]*$/;

// What the unit keeps of each private record: its name (23 characters) and 64 bytes after it.
export const RECORD_NAME_MAX = 23;
export const INFO_MAX = 64;
// The bitmaps of one record: at most 15 bytes each.
export const BITMAP_BYTES_MAX = 15;
export const TALLY_NAME_MAX = 63;

// The words for one permission entry.
export const databaseText = (database) => (database === 'Admin' ? 'Admin (what an Admin saved)' : "the user's own (grants nothing)");
export const permissionText = (permitted) => (permitted ? 'permitted' : 'denied');

// ---- Checks: {errors: {field: reason}, record} with the record to send when nothing is wrong ----

function nameProblem(value, max, what) {
  if (!value) return `${what} is needed.`;
  if (value.length > max) return `At most ${max} characters (the unit keeps no more).`;
  if (!PRINTABLE.test(value)) return 'Only printable characters (letters, digits, blanks and signs of ASCII).';
  return '';
}

// Two bitmaps of as many bytes each, in hexadecimal (2 characters a byte), at most 15
// bytes: the reason they are not taken, '' when they are.
export function bitmapsProblem(first, second) {
  for (const [which, b] of [['first', first], ['second', second]]) {
    if (!/^[0-9A-Fa-f]*$/.test(b)) return `The ${which} bitmap holds a character that is no hexadecimal digit.`;
    if (b.length % 2) return `The ${which} bitmap has an odd number of digits: each byte is 2.`;
    if (b.length > 2 * BITMAP_BYTES_MAX) return `The ${which} bitmap has ${b.length / 2} bytes; at most ${BITMAP_BYTES_MAX}.`;
  }
  if (first.length !== second.length) return `The bitmaps differ in length (${first.length / 2} and ${second.length / 2} bytes): the record carries one count for both.`;
  return '';
}

export function checkEditorPermission({ editor, first, second }) {
  const errors = {};
  const n = nameProblem(editor, RECORD_NAME_MAX, 'An editor name');
  if (n) errors.editor = n;
  const b = bitmapsProblem(first, second);
  if (b) errors.bitmaps = b;
  const ok = Object.keys(errors).length === 0;
  return { errors, record: ok ? editorPermissionRecord({ editor, first, second }) : null };
}

export function checkColumnPermission({ kind, record, editor, column, first, second }) {
  const errors = {};
  if (!['~PColn', '~SHcol'].includes(kind)) errors.kind = '~PColn or ~SHcol.';
  const r = nameProblem(record, RECORD_NAME_MAX, 'A record name');
  if (r) errors.record = r;
  const e = nameProblem(editor, INFO_MAX, 'An editor name');
  if (e) errors.editor = e;
  const c = nameProblem(column, INFO_MAX, 'A column name');
  if (c) errors.column = c;
  const b = bitmapsProblem(first, second);
  if (b) errors.bitmaps = b;
  // EOT, editor NUL, column NUL, the count and the bitmaps: the unit keeps 64 bytes.
  const kept = 1 + editor.length + 1 + column.length + 1 + 2 + first.length + second.length;
  if (!e && !c && !b && kept > INFO_MAX)
    errors.form = `Editor, column and bitmaps take ${kept} bytes; the unit keeps ${INFO_MAX} (${INFO_MAX - 5} for the editor, the column and the bitmaps' digits together).`;
  const ok = Object.keys(errors).length === 0;
  return { errors, record: ok ? columnPermissionRecord({ kind, record, editor, column, first, second }) : null };
}

export function checkTallyAreaName({ index, name }) {
  const errors = {};
  if (!/^[0-9A-Fa-f]{1,2}$/.test(index)) errors.index = 'Two hexadecimal digits, 00 to FF.';
  const n = nameProblem(name, TALLY_NAME_MAX, 'A name');
  if (n) errors.name = n;
  const ok = Object.keys(errors).length === 0;
  return { errors, record: ok ? tallyAreaNameRecord({ index: parseInt(index, 16), name }) : null };
}

// A user option, checked by the record codec's "WO" fields: {errors, message}.
export function checkUserOption(values) {
  const r = compose('WO', values);
  const errors = Object.fromEntries(r.errors.map((e) => [e.field, e.reason]));
  return { errors, message: r.message === null ? null : userOptionMessage(values) };
}

// This unit's own character in the unit-number alphabet (0-9, A-Z, g-z), from its number.
export function unitCharOf(n) {
  if (!Number.isInteger(n) || n < 0 || n > 55) return '';
  return n < 36 ? UNIT_CHARS[n] : String.fromCharCode(67 + n);
}

// ---- The view ----

let ids = 0;
const newId = (stem) => `qw-perm-${stem}-${++ids}`;

// A labelled control with its meaning and its error line.
function field(label, meaning, attrs = {}, tag = 'input', options = []) {
  const id = newId('f');
  const error = h('span', { class: 'qw-field-error', id: `${id}-e` });
  const hint = h('div', { class: 'qw-field-meaning', id: `${id}-m` }, meaning);
  const input =
    tag === 'select'
      ? h('select', { id, 'aria-describedby': `${id}-m ${id}-e`, ...attrs }, options.map(([v, t]) => h('option', { value: v }, t)))
      : h('input', { id, type: 'text', 'aria-describedby': `${id}-m ${id}-e`, spellcheck: 'false', ...attrs });
  const row = h('div', { class: 'qw-field' }, h('label', { for: id }, label), ' ', input, ' ', error, hint);
  return { row, input, error };
}

const status = (label) => h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': label });

export function createPermissionsView(store) {
  const root = h('div', { class: 'qw-view' });

  // ---- Waiting for the unit ----

  // Sends `messages` and waits for the unit: `answered(m)` on every note and record says
  // whether it was an answer, `done()` whether every answer came, `refused(r)` whether a
  // refusal is of what was sent. The outcome goes to `result`: `taken` words, or the
  // unit's reason, or the silence; `then()` once it was taken.
  function waitForUnit(result, { messages, refused, answered, done, taken, silence, then }) {
    setText(result, 'Sent; waiting for the unit …');
    let finished = false;
    const offs = [];
    let timer = null;
    const finish = (words, ok) => {
      if (finished) return;
      finished = true;
      for (const off of offs) off();
      clearTimeout(timer);
      setText(result, words);
      if (ok) then();
    };
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => finish(silence()), ANSWER_MS);
    };
    const check = (m) => {
      if (!answered(m)) return;
      if (done()) finish(taken(), true);
      else arm();
    };
    offs.push(store.on('note', check), store.on('record', check));
    offs.push(store.on('refusal', (r) => refused(r) && finish(`Refused: ${r.reason}`, false)));
    arm();
    for (const m of messages) store.send(m);
  }

  // ---- Record permissions ----

  const typeOptions = PERMISSION_TYPES.map((m) => [m, shortText(`${m} – ${describe(m).meaning ?? ''}`, 70)]);
  const who = field('Web user', 'The user whose permissions are meant.', {}, 'select');
  const recordType = field(
    'Record type name',
    'The name the permissions are kept under (the Records view asks under the type\'s own mnemonic).',
    {},
    'select',
    typeOptions,
  );
  const messageType = field('Message type', 'The configuration message type of the records.', {}, 'select', typeOptions);
  recordType.input.addEventListener('change', () => {
    messageType.input.value = recordType.input.value;
  });
  const listButton = h('button', { type: 'button' }, 'List the permissions');
  const answerStatus = status('Permission answer');
  const { table: permTable, body: permBody } = table('Record permissions', ['Record', 'Database', 'Permission']);
  const recordsButton = h('button', { type: 'button' }, 'List the records');
  const recordsStatus = status('Records progress');
  const { table: recTable, body: recBody } = table('Records to allow or deny', ['Choose', 'Record', 'Message', 'Admin permission']);
  const allowButton = h('button', { type: 'button' }, 'Allow the chosen records');
  const denyButton = h('button', { type: 'button' }, 'Deny the chosen records');
  const saveResult = status('Permission save result');
  const recordGuard = guarded(
    store,
    { what: 'allow or deny records', refused: 'saves of record permissions', label: 'Allow or deny records' },
    h('div', { class: 'qw-toolbar' }, recordsButton),
    recordsStatus,
    recTable,
    h('div', { class: 'qw-toolbar' }, allowButton, ' ', denyButton),
    saveResult,
  );
  root.append(
    h('p', {}, 'What the unit keeps for its web users, as the unit answers it: the page works nothing out for itself.'),
    h(
      'section',
      { 'aria-labelledby': 'qw-perm-records', class: 'qw-form' },
      h('h3', { id: 'qw-perm-records' }, 'Record permissions'),
      h(
        'p',
        {},
        'Per web user, record type name and message type, the records an Admin allowed or denied the user (the Admin database) and those the user saved for itself (its own database). ' +
          'The unit lets a User change a record only when an Admin database permits it, under any record type name, and none denies it; a record no Admin allowed stays read-only to a User. An Admin changes every record.',
      ),
      who.row,
      recordType.row,
      messageType.row,
      h('div', { class: 'qw-toolbar' }, listButton),
      answerStatus,
      permTable,
      recordGuard.root,
    ),
  );

  let answer = null; // the PermissionAnswer last asked for
  let answerTimer = null;
  const query = () => ({ target: who.input.value, recordType: recordType.input.value, mnemonic: messageType.input.value });

  function askPermissions() {
    const q = query();
    if (!q.target) return setText(answerStatus, 'Choose a web user (the unit lists its web users as they come).');
    answer = new PermissionAnswer(q);
    permBody.replaceChildren();
    setText(answerStatus, `Asking the unit for ${q.target}'s permissions of ${q.mnemonic} records under ${q.recordType} …`);
    clearTimeout(answerTimer);
    answerTimer = setTimeout(() => {
      if (answer && !answer.done)
        setText(answerStatus, `No answer from the unit within ${ANSWER_MS / 1000} s${answer.entries.length ? ` (${answer.entries.length} permissions came)` : ''}: what is listed may be incomplete.`);
    }, ANSWER_MS);
    store.send(requestPermissions(store.user, q));
  }

  function drawAnswer() {
    permBody.replaceChildren(
      ...answer.entries.map((e) =>
        h('tr', {}, h('td', {}, e.name), h('td', {}, databaseText(e.database)), h('td', {}, permissionText(e.permitted))),
      ),
    );
    const { target, recordType: t, mnemonic } = answer;
    if (answer.none) setText(answerStatus, `The unit holds no permission of ${target} for ${mnemonic} records under ${t}.`);
    else if (answer.done)
      setText(answerStatus, `${answer.entries.length} permission${answer.entries.length === 1 ? '' : 's'} of ${target} for ${mnemonic} records under ${t}.`);
    else setText(answerStatus, `Receiving ${target}'s permissions … ${answer.entries.length}`);
    drawAdminColumn();
  }

  // ---- The records of the type ----

  let listing = null; // {mnemonic, records: [{name, text}], waiting}
  const rows = new Map(); // name -> {tr, box, cell}

  function askRecords() {
    const q = query();
    listing = { mnemonic: q.mnemonic, recordType: q.recordType, records: [], waiting: true };
    rows.clear();
    recBody.replaceChildren();
    setText(recordsStatus, `Asking the unit for its ${q.mnemonic} records … (it answers once its configuration has been quiet for a moment)`);
    store.send(requestRecords(store.user, q.recordType, [q.mnemonic]));
  }

  function recordsDone(empty) {
    listing.waiting = false;
    const named = listing.records.filter((r) => r.name !== null);
    setText(
      recordsStatus,
      named.length
        ? `${named.length} ${listing.mnemonic} record${named.length === 1 ? '' : 's'}${named.length < listing.records.length ? ` (${listing.records.length - named.length} without a name the permissions could take)` : ''}.`
        : `The unit has no ${listing.mnemonic} records.`,
    );
    for (const r of named) {
      if (rows.has(r.name)) continue;
      const box = h('input', { type: 'checkbox', 'aria-label': `Choose ${r.name}` });
      const cell = h('td', {});
      const tr = h('tr', {}, h('td', {}, box), h('td', {}, r.name), h('td', { class: 'qw-text' }, messageText(r.text)), cell);
      rows.set(r.name, { tr, box, cell });
      recBody.append(tr);
    }
    drawAdminColumn();
  }

  function drawAdminColumn() {
    if (!listing) return;
    const same =
      answer?.done && answer.mnemonic === listing.mnemonic && answer.recordType === listing.recordType && answer.target === query().target;
    const { allowed, denied } = same ? adminPermissions(answer.entries) : { allowed: new Set(), denied: new Set() };
    for (const [name, row] of rows)
      setText(row.cell, !same ? 'not asked (List the permissions)' : allowed.has(name) ? 'permitted' : denied.has(name) ? 'denied' : 'not set');
  }

  function save(action) {
    const q = query();
    if (!q.target) return setText(saveResult, 'Choose a web user.');
    if (!listing || listing.mnemonic !== q.mnemonic || listing.recordType !== q.recordType)
      return setText(saveResult, 'List the records of this record type name and message type first.');
    const names = [...rows].filter(([, r]) => r.box.checked).map(([n]) => n);
    if (!names.length) return setText(saveResult, 'Choose one or more records.');
    const pending = new Set(names);
    const words = action === 1 ? 'allowed' : 'denied';
    // Each applied change comes back as an update reply (not numbered) naming the user twice.
    const isUpdate = (m) =>
      m.letters === 'PR' && m.permission && !m.permission.numbered && m.permission.user === q.target &&
      m.permission.recordType === q.recordType && m.permission.mnemonic === q.mnemonic && pending.has(m.permission.name);
    waitForUnit(saveResult, {
      then: askPermissions,
      messages: requestPermissionSaves(store.user, { ...q, action, names }),
      refused: (r) => r.letters === 'PR',
      answered: (m) => isUpdate(m) && pending.delete(m.permission.name),
      done: () => pending.size === 0,
      taken: () => {
        for (const n of names) if (rows.has(n)) rows.get(n).box.checked = false;
        return `Taken by the unit: ${names.join(', ')} ${words} to ${q.target}.`;
      },
      silence: () =>
        `No answer from the unit within ${ANSWER_MS / 1000} s for ${[...pending].join(', ')}: not taken (the unit answers nothing for a user, message type or record it does not know)${pending.size < names.length ? `; the others were taken` : ''}.`,
    });
  }

  listButton.addEventListener('click', askPermissions);
  recordsButton.addEventListener('click', askRecords);
  allowButton.addEventListener('click', () => save(1));
  denyButton.addEventListener('click', () => save(2));

  // ---- Editor and column permissions, tally-area names ----

  const privates = new Map(); // kind + NUL + name -> record
  // As the unit keeps them: one a kind and record name (the editor's name, the record's
  // name, the tally-area index), a later record replacing an earlier one.
  const keyOf = (p) => `${p.kind}\0${p.kind === '~PEdit' ? p.editor : p.kind === '~TlyN' ? p.index : p.record}`;

  const { table: editorTable, body: editorBody } = table('Editor permissions', ['Editor', 'Bytes', 'First bitmap', 'Second bitmap']);
  const { table: columnTable, body: columnBody } = table('Column permissions', ['Kind', 'Record', 'Editor', 'Column', 'Bytes', 'First bitmap', 'Second bitmap']);
  const { table: tallyTable, body: tallyBody } = table('Tally-area names', ['Index', 'Name']);
  const privateStatus = status('Private records progress');

  const BITMAP_MEANING = 'Hexadecimal, 2 digits a byte, at most 15 bytes; both bitmaps of one length. The unit stores and replays them and reads nothing in them; so does this page.';
  const pe = {
    editor: field('Editor', 'The name of one of the web client\'s editors, at most 23 characters.'),
    first: field('First bitmap', BITMAP_MEANING),
    second: field('Second bitmap', BITMAP_MEANING),
  };
  const peButton = h('button', { type: 'submit' }, 'Save the editor permissions');
  const peResult = status('Editor permission result');
  const peForm = h('form', { 'aria-label': 'Editor permission', class: 'qw-form' }, h('h4', {}, 'Save an editor\'s permissions'), pe.editor.row, pe.first.row, pe.second.row, peButton, peResult);

  const pc = {
    kind: field('Kind', 'Which of the two column lists the unit keeps alike.', {}, 'select', [['~PColn', '~PColn – column permissions'], ['~SHcol', '~SHcol – kept alike']]),
    record: field('Record', 'The record the columns belong to, at most 23 characters.'),
    editor: field('Editor', 'The editor\'s name.'),
    column: field('Column', 'The column\'s name.'),
    first: field('First bitmap', BITMAP_MEANING),
    second: field('Second bitmap', BITMAP_MEANING),
  };
  const pcButton = h('button', { type: 'submit' }, 'Save the column permissions');
  const pcResult = status('Column permission result');
  const pcForm = h('form', { 'aria-label': 'Column permission', class: 'qw-form' }, h('h4', {}, 'Save a column\'s permissions'), ...Object.values(pc).map((f) => f.row), pcButton, pcResult);

  const tn = {
    index: field('Tally-area index', 'The tally area\'s number: two hexadecimal digits, 00 to FF.', { size: '4', maxlength: '2' }),
    name: field('Name', 'The name the web console shows for the tally area, at most 63 characters.', { maxlength: String(TALLY_NAME_MAX) }),
  };
  const tnButton = h('button', { type: 'submit' }, 'Save the name');
  const tnResult = status('Tally-area name result');
  const tnForm = h('form', { 'aria-label': 'Tally-area name', class: 'qw-form' }, h('h4', {}, 'Name a tally area'), tn.index.row, tn.name.row, tnButton, tnResult);

  const privateGuard = guarded(
    store,
    { what: 'change editor and column permissions or name tally areas', refused: '"PE", "PC" and "TN" records', label: 'Editor, column and tally-area changes' },
    peForm,
    pcForm,
    tnForm,
  );
  const readAgain = h('button', { type: 'button' }, 'Read the lists again');
  root.append(
    h(
      'section',
      { 'aria-labelledby': 'qw-perm-private', class: 'qw-form' },
      h('h3', { id: 'qw-perm-private' }, 'Editor and column permissions, tally-area names'),
      h(
        'p',
        {},
        'Private records the web client keeps in the unit (its "PI" records of the device type ~WEBCONSOLE). The unit stores each as given, sends it to every web client, other units and console programs, and lists it again.',
      ),
      h('div', { class: 'qw-toolbar' }, readAgain),
      privateStatus,
      editorTable,
      columnTable,
      tallyTable,
      privateGuard.root,
    ),
  );

  function drawPrivates() {
    const all = [...privates.values()];
    const byName = (a, b) => (a < b ? -1 : a > b ? 1 : 0);
    editorBody.replaceChildren(
      ...all.filter((p) => p.kind === '~PEdit').sort((a, b) => byName(a.editor, b.editor)).map((p) =>
        h('tr', {}, h('td', {}, p.editor), h('td', {}, String(p.count)), h('td', { class: 'qw-text' }, p.first), h('td', { class: 'qw-text' }, p.second)),
      ),
    );
    columnBody.replaceChildren(
      ...all.filter((p) => p.kind === '~PColn' || p.kind === '~SHcol').map((p) =>
        h(
          'tr',
          {},
          h('td', {}, p.kind),
          h('td', {}, p.record),
          h('td', {}, p.editor),
          h('td', {}, p.column),
          h('td', {}, String(p.count)),
          h('td', { class: 'qw-text' }, p.first),
          h('td', { class: 'qw-text' }, p.second),
        ),
      ),
    );
    tallyBody.replaceChildren(
      ...all.filter((p) => p.kind === '~TlyN').sort((a, b) => parseInt(a.index, 16) - parseInt(b.index, 16)).map((p) =>
        h('tr', {}, h('td', {}, p.index), h('td', {}, p.name)),
      ),
    );
  }

  function keepPrivate(text) {
    const p = readPrivateRecord(text);
    if (!p || !['~PEdit', '~PColn', '~SHcol', '~TlyN'].includes(p.kind)) return false;
    privates.set(keyOf(p), p);
    return true;
  }

  // Sends a "PE", "PC" or "TN" carrying `record`; the unit sends the record back to every
  // client when it takes it.
  function submitPrivate(result, letters, record, message) {
    waitForUnit(result, {
      then: askLists,
      messages: [message],
      refused: (r) => r.letters === letters,
      answered: (m) => m.kind === 'note' && m.letters === letters && m.body === record,
      done: () => true,
      taken: () => 'Taken by the unit.',
      silence: () => `No answer from the unit within ${ANSWER_MS / 1000} s: not taken (see the unit's output for why).`,
    });
  }

  const showErrors = (fields, errors, formError) => {
    for (const [k, f] of Object.entries(fields)) setText(f.error, errors[k] ?? '');
    setText(formError, errors.bitmaps ?? errors.form ?? '');
  };
  peForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = { editor: pe.editor.input.value, first: pe.first.input.value.trim(), second: pe.second.input.value.trim() };
    const r = checkEditorPermission(v);
    showErrors(pe, r.errors, peResult);
    if (r.record) submitPrivate(peResult, 'PE', r.record, requestEditorPermission(store.user, v));
  });
  pcForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = {
      kind: pc.kind.input.value,
      record: pc.record.input.value,
      editor: pc.editor.input.value,
      column: pc.column.input.value,
      first: pc.first.input.value.trim(),
      second: pc.second.input.value.trim(),
    };
    const r = checkColumnPermission(v);
    showErrors(pc, r.errors, pcResult);
    if (r.record) submitPrivate(pcResult, 'PC', r.record, requestColumnPermission(store.user, v));
  });
  tnForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = { index: tn.index.input.value.trim(), name: tn.name.input.value };
    const r = checkTallyAreaName(v);
    showErrors(tn, r.errors, tnResult);
    if (r.record) submitPrivate(tnResult, 'TN', r.record, requestTallyAreaName(store.user, { index: parseInt(v.index, 16), name: v.name }));
  });

  // ---- User options ----

  const options = new Map(); // key -> {unit, user, option, text}
  const { table: optionTable, body: optionBody } = table('User options', ['Unit', 'User', 'Option', 'Text']);
  const optionStatus = status('User options progress');
  const wo = {
    unit: field('Unit', 'The unit (interface character) the option belongs to: 0-9, A-Z, g-z; a unit keeps only its own.', { size: '3', maxlength: '1' }),
    user: field('User', 'The web user the option is for, at most 24 characters.'),
    option: field('Option', 'The option\'s name, at most 21 characters.'),
    text: field('Text', 'The option\'s text, at most 32 characters; empty takes the option away. The web client reads it; the unit keeps it.'),
  };
  const woButton = h('button', { type: 'submit' }, 'Save the option');
  const woResult = status('User option result');
  const woForm = h('form', { 'aria-label': 'User option', class: 'qw-form' }, h('h4', {}, 'Set a user option'), ...Object.values(wo).map((f) => f.row), woButton, woResult);
  const optionGuard = guarded(
    store,
    {
      what: 'set user options here (a User changes the "WO" records an Admin allowed it in the Records view)',
      refused: 'change of a "WO" record no Admin allowed it',
    },
    woForm,
  );
  root.append(
    h(
      'section',
      { 'aria-labelledby': 'qw-perm-options', class: 'qw-form' },
      h('h3', { id: 'qw-perm-options' }, 'User options'),
      h('p', {}, 'One text per unit, web user and option name (the configuration message "WO"), kept by the unit for the web client.'),
      optionStatus,
      optionTable,
      optionGuard.root,
    ),
  );
  let optionsWaiting = false;

  function drawOptions() {
    optionBody.replaceChildren(
      ...[...options.values()].map((o) => h('tr', {}, h('td', {}, o.unit), h('td', {}, o.user), h('td', {}, o.option), h('td', {}, o.text))),
    );
  }
  function keepOption(body, numbered) {
    const [userPart = '', option = '', text = ''] = body.split('\0');
    const o = { unit: userPart.slice(0, 1), user: userPart.slice(1), option, text };
    const key = `${o.unit}\0${o.user}\0${o.option}`;
    if (!numbered && text === '') options.delete(key);
    else options.set(key, o);
  }

  woForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const v = { unit: wo.unit.input.value.trim(), user: wo.user.input.value, option: wo.option.input.value, text: wo.text.input.value };
    const r = checkUserOption(v);
    for (const [k, f] of Object.entries(wo)) setText(f.error, r.errors[k] ?? '');
    setText(woResult, Object.keys(r.errors).length ? 'Nothing is sent while a field is wrong.' : '');
    if (!r.message) return;
    const text = r.message;
    waitForUnit(woResult, {
      then: askLists,
      messages: [requestConfigMessage(store.user, text)],
      refused: (r) => r.letters === 'CM' && r.mnemonic === 'WO',
      answered: (m) => m.kind === 'record' && !m.numbered && m.text === text,
      done: () => true,
      taken: () => (v.text === '' ? 'Taken by the unit: the option is taken away.' : 'Taken by the unit.'),
      silence: () => `No answer from the unit within ${ANSWER_MS / 1000} s: not taken (the unit echoes every message it takes; see its output for why).`,
    });
  });

  // ---- Keeping current ----

  let privateListing = false;
  function askLists() {
    privateListing = true;
    optionsWaiting = true;
    setText(privateStatus, 'Asking the unit for its private records …');
    setText(optionStatus, 'Asking the unit for its user options …');
    store.send(requestRecords(store.user, 'PI', ['PI']));
    store.send(requestRecords(store.user, 'WO', ['WO']));
  }
  readAgain.addEventListener('click', askLists);

  store.on('record', (m) => {
    if (m.mnemonic === 'PI') {
      if (m.numbered && m.part === 1) privates.clear();
      if (keepPrivate(m.text) || (m.numbered && m.part >= m.total)) drawPrivates();
      if (m.numbered && m.part >= m.total) {
        privateListing = false;
        setText(privateStatus, `${privates.size} private record${privates.size === 1 ? '' : 's'} of the web client.`);
      }
    } else if (m.mnemonic === 'WO') {
      if (m.numbered && m.part === 1) options.clear();
      keepOption(m.body, m.numbered);
      drawOptions();
      if (m.numbered && m.part >= m.total) {
        optionsWaiting = false;
        setText(optionStatus, `${options.size} user option${options.size === 1 ? '' : 's'}.`);
      }
    } else if (listing?.waiting && m.numbered && m.mnemonic === listing.mnemonic) {
      listing.records.push({ name: recordKeyName(m.mnemonic, m.body), text: m.text });
      setText(recordsStatus, `Receiving ${listing.mnemonic} records … ${m.part} of ${m.total}`);
      if (m.part >= m.total) recordsDone(false);
    }
  });
  store.on('empty', (m) => {
    if (m.mnemonic === 'PI') {
      privates.clear();
      drawPrivates();
      if (privateListing) setText(privateStatus, 'The unit keeps no private records of the web client.');
      privateListing = false;
    } else if (m.mnemonic === 'WO') {
      options.clear();
      drawOptions();
      if (optionsWaiting) setText(optionStatus, 'The unit keeps no user options.');
      optionsWaiting = false;
    } else if (listing?.waiting && m.mnemonic === listing.mnemonic) recordsDone(true);
  });
  store.on('note', (m) => {
    if (m.letters === 'PR' && answer?.take(m.permission)) drawAnswer();
    // A record another client (or this one) saved: the unit sends it to every client.
    else if (['PE', 'PC', 'TN'].includes(m.letters) && keepPrivate(m.body)) drawPrivates();
  });

  function drawUsers() {
    const chosen = who.input.value;
    const names = [...store.webUsers.keys()].sort();
    who.input.replaceChildren(...names.map((n) => h('option', { value: n }, `${n} (${store.webUsers.get(n).level || 'no level'})`)));
    // The one chosen before, else the page's own user.
    if (names.includes(chosen)) who.input.value = chosen;
    else if (names.includes(store.user)) who.input.value = store.user;
  }
  store.on('web-users', drawUsers);

  let listedSince = null; // the link's `since` the lists were asked for
  store.on('reset', () => {
    privates.clear();
    options.clear();
    answer = null;
    listing = null;
    rows.clear();
    listedSince = null;
    for (const b of [permBody, recBody]) b.replaceChildren();
    drawPrivates();
    drawOptions();
    who.input.replaceChildren();
    for (const s of [answerStatus, recordsStatus, saveResult, privateStatus, optionStatus]) setText(s, '');
  });
  drawUsers();

  // The lists once a connection, when the view is shown on it.
  let visible = false;
  function listOnce() {
    if (!visible || store.link.state !== 'connected' || listedSince === store.link.since) return;
    listedSince = store.link.since;
    askLists();
  }
  store.on('link', listOnce);
  store.on('port', () => {
    if (store.interfaceNumber !== null && !wo.unit.input.value) wo.unit.input.value = unitCharOf(store.interfaceNumber);
  });

  return {
    root,
    shown() {
      visible = true;
      listOnce();
    },
    hidden() {
      visible = false;
    },
  };
}
