// Records: the unit's stored records of one message type, read into their named fields,
// and a form that adds, changes or removes one. Every field is checked before anything
// is sent: a value of the wrong width, range or kind is named beside its field and no
// message goes out shifted. The unit's echo is the confirmation; its refusal (or its
// silence) is shown with the reason. A change made while the list is shown, here, in
// another browser or elsewhere (the configuration console, a peer unit, the unit's
// ports: the unit's "CE"), changes the list's row in place and says where it was made.
import { h, table, setText, clock, shortText } from '../dom.js';
import { requestRecords, requestConfigMessage, requestPermissions, splitNetworkField } from '../protocol.js';
import { describe, knownTypes, allMnemonics, typeOf, sdNameForm } from '../records/fields.js';
import { parse, compose, composeRemoval, valuesOf, startValues, messageText, recordKey, removesRecord } from '../records/codec.js';
import { recordKeyName } from '../records/keys.js';
import { isAdmin, onLevel, readOnlyReason, PermissionAnswer, adminPermissions, editNotesOf, editNotesList } from '../access.js';

// How long the page waits for the unit's echo before it says the message was not taken.
export const ANSWER_MS = 2000;

// What a change (a record that is not part of a list: the echo of a change, or a change
// made elsewhere) does to a shown list `records` of type `type`:
//   {action: 'added', index}    a record of a key the list does not hold, at its end
//   {action: 'changed', index}  the record of that key replaced
//   {action: 'removed', index}  the record of that key taken away
//   {action: 'relist'}          the list is read again: the type has no key the console
//                               knows, the unit sent the mnemonic alone, or the change
//                               was of a type whose messages change this one's records
//   {action: 'none'}            nothing shown changes
// `key` (the key fields' values, as text) comes with the first three.
export function recordChange(type, records, m) {
  if (m.numbered) return { action: 'none' };
  if (m.mnemonic !== type) return typeOf(m.mnemonic)?.alsoChanges?.includes(type) ? { action: 'relist' } : { action: 'none' };
  const t = typeOf(type);
  if (m.cut || !t?.key) return { action: 'relist' };
  const p = parse(type, m.body);
  const key = recordKey(p);
  if (key === null) return { action: 'relist' };
  const keyText = key.split('\0').join(' ');
  const index = records.findIndex((r) => recordKey(parse(type, r.body)) === key);
  if (removesRecord(p)) return index < 0 ? { action: 'none' } : { action: 'removed', index, key: keyText };
  if (index < 0) return { action: 'added', index: records.length, key: keyText };
  return { action: 'changed', index, key: keyText };
}

// Where a change was made, as the view says it: the web console's own echo names the web
// user, a change made elsewhere where the unit took it.
export function whereMade(m) {
  switch (m.origin) {
    case undefined:
      return m.user ? `at the web console by ${m.user}` : 'at the web console';
    case 'console':
      return 'at the console';
    case 'peer unit':
      return 'by a peer unit';
    case 'external port':
      return 'through the External Interface Port';
    case 'TM port':
      return 'through the TM port';
    default:
      return `(${m.origin})`;
  }
}

// The columns a type's table has, one a field, but the name of a network status device in
// three: its IP address (dotted), its IP port (decimal) and the device's own name, as an
// installer reads them. Each column: {title, field, part}.
const NAME_PARTS = [
  { title: 'IP address', part: 'ip' },
  { title: 'IP port', part: 'ipPort' },
  { title: 'name', part: 'deviceName' },
];
export function recordColumns(type) {
  return describe(type).fields.flatMap((f) =>
    f.detail && f.name === 'name' && type === 'SD' ? NAME_PARTS.map((c) => ({ ...c, field: f.name })) : [{ title: f.name, field: f.name }],
  );
}

// The text of column `c` of a parsed record: a name's part from the field's detail (a
// name the unit gives no IP address in the name column whole, the two others empty).
export function cellText(c, p) {
  const f = p.fields.find((x) => x.name === c.field);
  if (!f) return '';
  if (!c.part) return fieldValueText(f);
  const d = f.detail;
  if (!d) return c.part === 'deviceName' ? fieldValueText(f) : '';
  if (c.part === 'ipPort') return d.ipPort === null ? '' : String(d.ipPort);
  return String(d[c.part] ?? '');
}

// Which record a form edits, as the edit-status note names it to every web console: the
// type, the record's own name where it has one and its key ("SD CAM1 at address 00011,
// unit 1, port 0"). A record without a name of its own (an expression) takes the name of
// the status device of its key when the page knows it.
export function recordTitle(p, nameOfKey) {
  const t = typeOf(p.mnemonic);
  const byName = new Map(p.fields.map((f) => [f.name, f]));
  const name = byName.get('name');
  let own = name ? (name.detail?.deviceName ?? fieldValueText(name)) : '';
  if (!own && nameOfKey && ['unit', 'port', 'address'].every((k) => byName.has(k)))
    own = nameOfKey(['unit', 'port', 'address'].map((k) => fieldValueText(byName.get(k))).join('')) ?? '';
  const where = (t?.key ?? [])
    .filter((k) => k !== 'name' && byName.has(k))
    .map((k) => `${k} ${fieldValueText(byName.get(k))}`);
  const head = [p.mnemonic, own].filter(Boolean).join(' ');
  return where.length ? `${head} at ${where.join(', ')}` : head;
}

// The name of the status device of `key` (unit, port and address) as the Displays view
// shows it: a network device's without the address its field begins with.
function deviceNameOf(store, key) {
  const d = store.statusDevices.get(key);
  if (!d || !d.field) return null;
  return sdNameForm(d.type, d.extended) || /^[0-9A-Fa-f]{8}:/.test(d.field) ? splitNetworkField(d.field).name : d.field;
}

function fieldValueText(f) {
  if (f.entries) return f.entries.map((parts) => parts.map((p) => p.raw ?? p.value).join(' ')).join('; ');
  return String(f.kind === 'text' || typeof f.value === 'string' ? f.value : (f.raw ?? f.value));
}

export function createRecordsView(store) {
  const root = h('div', { class: 'qw-view' });
  const select = h(
    'select',
    { 'aria-label': 'Record type' },
    [...knownTypes, ...allMnemonics.filter((m) => !knownTypes.includes(m))].map((m) =>
      h('option', { value: m, title: `${m} – ${describe(m).meaning ?? ''}` }, shortText(`${m} – ${describe(m).meaning ?? ''}`, 90)),
    ),
  );
  const list = h('button', { type: 'button' }, 'List the records');
  const add = h('button', { type: 'button' }, 'New record');
  const progress = h('p', { role: 'status', 'aria-live': 'polite' });
  const lastChange = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Last change' });
  const problem = h('div', { role: 'alert' });
  // Who edits what, on every web console, for as long as the editing lasts.
  const notes = editNotesList(store);
  const tableArea = h('div');
  const formArea = h('div');
  // What the page's user may change: an Admin every record; a User those an Admin allowed
  // it (the unit's answer to its record-permission request tells which).
  const levelNote = h('p', { class: 'qw-readonly-note' });
  root.append(
    h('div', { class: 'qw-toolbar' }, h('label', {}, 'Record type ', select), ' ', list, ' ', add),
    levelNote,
    progress,
    lastChange,
    problem,
    notes,
    tableArea,
    formArea,
  );

  let shownType = null;
  let records = [];
  let rows = []; // the table's row of each record
  let tbody = null; // the shown table's body, null while no list is shown
  let waitingList = false;
  let listAgain = false; // a change came while a list was being read
  let relist = null;
  // A User's own record permissions for the type shown: asked with the list, under the
  // type's mnemonic as the record type name (the name the list is asked under).
  let mine = null;
  let mineTimer = null;

  function askList() {
    const m = select.value;
    shownType = m;
    records = [];
    rows = [];
    tbody = null;
    waitingList = true;
    listAgain = false;
    tableArea.replaceChildren();
    problem.replaceChildren();
    setText(lastChange, '');
    setText(progress, `Asking the unit for its ${m} records … (it answers once its configuration has been quiet for a moment)`);
    store.send(requestRecords(store.user, m, [m]));
    mine = null;
    clearTimeout(mineTimer);
    if (!isAdmin(store)) {
      const q = { target: store.user, recordType: m, mnemonic: m };
      mine = new PermissionAnswer(q);
      mineTimer = setTimeout(() => {
        if (mine && !mine.done) {
          mine.silent = true;
          if (!waitingList) drawTable();
        }
      }, ANSWER_MS);
      store.send(requestPermissions(store.user, q));
    }
  }

  // For a User: whether it may change the record, and the words for it.
  function mayChange(r) {
    if (!mine) return { may: true, words: '' };
    if (!mine.done)
      return {
        may: false,
        words: mine.silent
          ? 'read-only: the unit did not answer which records you may change (list again)'
          : 'read-only until the unit says which records you may change',
      };
    const name = recordKeyName(shownType, r.body);
    const { allowed, denied } = adminPermissions(mine.entries);
    if (name !== null && allowed.has(name)) return { may: true, words: 'yours to change: an Admin allowed it' };
    if (name !== null && denied.has(name)) return { may: false, words: 'read-only: an Admin denied it to you' };
    return { may: false, words: 'read-only: no Admin allowed it to you' };
  }

  let wasAdmin = null;
  onLevel(store, (admin) => {
    add.disabled = !admin;
    const changed = wasAdmin !== null && wasAdmin !== admin;
    wasAdmin = admin;
    setText(
      levelNote,
      admin
        ? ''
        : `${readOnlyReason('add records or change records no Admin allowed you', 'change of a record no Admin allowed it')} You may change the records an Admin allowed you through record permissions; the others are read-only.`,
    );
    // Another level: the list again, with the permissions of the new one.
    if (changed && shownType && !waitingList) askList();
  });

  function rowOf(r) {
    const p = parse(shownType, r.body);
    const { may, words } = mayChange(r);
    const edit = h('button', { type: 'button', disabled: !may }, 'Change');
    edit.addEventListener('click', () => openForm(p, 'change'));
    const remove = h('button', { type: 'button', disabled: !may }, 'Remove');
    remove.addEventListener('click', () => openForm(p, 'remove'));
    // A long value (an expression, the message) wraps in its cell: the view keeps to the
    // window's width, and every character stays shown.
    return h(
      'tr',
      {},
      recordColumns(shownType).map((c) => h('td', { class: 'qw-wrap' }, cellText(c, p))),
      h('td', { class: 'qw-text qw-wrap' }, messageText(r.text)),
      mine !== null ? h('td', {}, words) : null,
      h('td', {}, edit, ' ', remove),
    );
  }

  function countText() {
    return records.length ? `${records.length} ${shownType} record${records.length === 1 ? '' : 's'}` : `The unit has no ${shownType} records.`;
  }

  function drawTable() {
    const names = recordColumns(shownType).map((c) => c.title);
    const { table: t, body } = table(`Records ${shownType}`, [...names, 'Message', ...(mine !== null ? ['Yours to change'] : []), 'Actions']);
    rows = records.map(rowOf);
    body.append(...rows);
    tbody = body;
    tableArea.replaceChildren(t);
  }

  // The list again, once a burst of changes is over.
  function listSoon() {
    clearTimeout(relist);
    relist = setTimeout(() => {
      if (waitingList) listAgain = true;
      else askList();
    }, 800);
  }

  // A change while the list is shown: its row added, changed or taken away.
  function changed(m) {
    if (shownType === null) return;
    if (waitingList) {
      // The list on its way may have been read before the change or after it.
      if (m.mnemonic === shownType || recordChange(shownType, [], m).action === 'relist') listAgain = true;
      return;
    }
    if (!tbody) return;
    const c = recordChange(shownType, records, m);
    if (c.action === 'none') return;
    if (c.action === 'relist') {
      setText(lastChange, `${m.mnemonic} changed ${whereMade(m)} (${clock(Date.now())}): listing the ${shownType} records again …`);
      listSoon();
      return;
    }
    if (c.action === 'removed') {
      records.splice(c.index, 1);
      rows[c.index].remove();
      rows.splice(c.index, 1);
    } else if (c.action === 'changed') {
      records[c.index] = m;
      const row = rowOf(m);
      rows[c.index].replaceWith(row);
      rows[c.index] = row;
    } else {
      records.push(m);
      const row = rowOf(m);
      rows.push(row);
      tbody.append(row);
    }
    setText(progress, countText());
    setText(lastChange, `${shownType} ${c.key} ${c.action} ${whereMade(m)} (${clock(Date.now())})`);
  }

  function listDone(empty) {
    waitingList = false;
    setText(progress, countText());
    drawTable();
    if (listAgain) listSoon();
  }

  store.on('record', (m) => {
    if (!m.numbered) changed(m);
    else if (m.mnemonic === shownType && waitingList) {
      records.push(m);
      setText(progress, `Receiving ${shownType} records … ${m.part} of ${m.total}`);
      if (m.part >= m.total) listDone(false);
    }
  });
  store.on('empty', (m) => {
    if (m.mnemonic === shownType && waitingList) listDone(true);
  });
  store.on('note', (m) => {
    if (m.letters === 'PR') {
      if (mine?.take(m.permission) && mine.done && !waitingList && shownType) drawTable();
      return;
    }
  });

  // ---- The form ----

  function inputFor(field, value, onChange) {
    const id = `qw-f-${Math.random().toString(36).slice(2)}`;
    const error = h('span', { class: 'qw-field-error', id: `${id}-e`, role: 'alert' });
    const hint = field.width ? ` (${field.width} ${field.kind === 'hex' ? 'hex digits' : field.kind === 'dec' ? 'digits' : 'characters'})` : '';
    let input;
    if (field.kind === 'char' && field.values && !field.open) {
      input = h(
        'select',
        { id },
        field.values.map((v) => h('option', { value: v.value }, `${v.value}${v.name ? ' – ' + v.name : ''}`)),
      );
      input.value = value ?? field.values[0].value;
    } else {
      input = h('input', { id, type: 'text', value: value ?? '', size: String(Math.min(40, Math.max(6, (field.width ?? 16) + 2))) });
    }
    input.setAttribute('aria-describedby', `${id}-e ${id}-m`);
    input.addEventListener('input', onChange);
    input.addEventListener('change', onChange);
    const row = h(
      'div',
      { class: 'qw-field' },
      h('label', { for: id }, field.name + hint),
      ' ',
      input,
      ' ',
      error,
      h('div', { class: 'qw-field-meaning', id: `${id}-m` }, field.meaning ?? ''),
    );
    return { row, input, error };
  }

  function openForm(parsed, action) {
    const m = parsed ? parsed.mnemonic : select.value;
    const type = describe(m);
    const values = startValues(m, parsed ? valuesOf(parsed) : {});
    const inputs = new Map(); // field name -> input, or for a list: {entries: [Map]}
    const heading = h('h3', {}, action === 'remove' ? `Remove this ${m} record` : action === 'change' ? `Change this ${m} record` : `New ${m} record`);
    const fieldsBox = h('div');
    const message = h('pre', { class: 'qw-text qw-wrap', 'aria-label': 'Message to send' });
    const send = h('button', { type: 'button' }, 'Send to the unit');
    const cancel = h('button', { type: 'button' }, 'Close');
    const result = h('p', { role: 'status', 'aria-live': 'polite' });
    const errorBox = h('div');
    const form = h(
      'section',
      { 'aria-label': `Edit ${m} record`, class: 'qw-form' },
      heading,
      fieldsBox,
      h('p', {}, 'Message to send:'),
      message,
      errorBox,
      send,
      ' ',
      cancel,
      result,
    );
    formArea.replaceChildren(form);
    let composed = null;

    function currentValues() {
      const out = {};
      for (const f of type.fields) {
        const got = inputs.get(f.name);
        if (!got) continue;
        if (got.entries) out[f.name] = got.entries.map((e) => Object.fromEntries([...e].map(([k, v]) => [k, v.input.value])));
        else out[f.name] = got.input.value;
      }
      return out;
    }

    function check() {
      for (const got of inputs.values()) {
        if (got.entries) for (const e of got.entries) for (const v of e.values()) setText(v.error, '');
        else setText(got.error, '');
      }
      const v = currentValues();
      const r = action === 'remove' ? composeRemoval(m, v) : compose(m, v);
      errorBox.replaceChildren();
      for (const e of r.errors) {
        const target = findError(e.field);
        if (target) setText(target, e.reason);
        else errorBox.append(h('p', { class: 'qw-field-error' }, `${e.field}: ${e.reason}`));
      }
      composed = r.message;
      setText(message, composed === null ? 'Nothing is sent while a field is wrong.' : messageText(composed));
      send.disabled = composed === null;
    }

    function findError(name) {
      const m2 = /^(\w+)\[(\d+)\]\.(\w+)$/.exec(name);
      if (m2) return inputs.get(m2[1])?.entries?.[Number(m2[2])]?.get(m2[3])?.error ?? null;
      return inputs.get(name)?.error ?? null;
    }

    for (const f of type.fields) {
      if (f.kind === 'fixed') continue;
      if (f.kind === 'list') {
        const box = h('fieldset', {}, h('legend', {}, `${f.name}: ${f.meaning ?? ''}`));
        const entries = [];
        const addEntry = (ev) => {
          const e = new Map();
          const line = h('div', { class: 'qw-entry' });
          for (const sub of f.item) {
            const made = inputFor(sub, ev?.[sub.name], check);
            e.set(sub.name, made);
            line.append(made.row);
          }
          const drop = h('button', { type: 'button' }, `Remove this ${f.name} entry`);
          drop.addEventListener('click', () => {
            entries.splice(entries.indexOf(e), 1);
            line.remove();
            check();
          });
          line.append(drop);
          entries.push(e);
          box.insertBefore(line, more);
        };
        const more = h('button', { type: 'button' }, `Add a ${f.name} entry`);
        more.addEventListener('click', () => {
          addEntry();
          check();
        });
        box.append(more);
        for (const ev of values[f.name] ?? []) addEntry(ev);
        inputs.set(f.name, { entries });
        fieldsBox.append(box);
        continue;
      }
      const made = inputFor(f, values[f.name], check);
      inputs.set(f.name, made);
      fieldsBox.append(made.row);
    }
    check();
    // The edit is told to every web console until the form is sent or closed (another
    // form opened in its place, or the view left, ends it too).
    const editing = parsed ? editNotesOf(store).begin(recordTitle(parsed, (key) => deviceNameOf(store, key)), action) : null;

    send.addEventListener('click', () => {
      if (composed === null) return;
      editing?.end();
      const text = composed;
      setText(result, 'Sent; waiting for the unit …');
      let done = false;
      const offs = [];
      const finish = (words) => {
        if (done) return;
        done = true;
        setText(result, words);
        for (const off of offs) off();
      };
      offs.push(
        store.on('record', (r) => {
          if (!r.numbered && !r.origin && r.text === text) finish('Taken by the unit.');
        }),
      );
      offs.push(
        store.on('refusal', (r) => {
          if (r.letters === 'CM' && (!r.mnemonic || text.startsWith(r.mnemonic))) finish(`Not taken: ${r.reason}`);
        }),
      );
      const timer = setTimeout(
        () =>
          finish(
            'Not taken: no answer from the unit within 2 s (the unit echoes every message it takes; see its output for why).',
          ),
        ANSWER_MS,
      );
      offs.push(() => clearTimeout(timer));
      store.send(requestConfigMessage(store.user, text));
    });
    cancel.addEventListener('click', () => {
      editing?.end();
      formArea.replaceChildren();
    });
  }

  list.addEventListener('click', askList);
  add.addEventListener('click', () => openForm(null, 'new'));
  store.on('reset', () => {
    waitingList = false;
    listAgain = false;
    tbody = null;
    tableArea.replaceChildren();
    setText(progress, '');
    setText(lastChange, '');
  });
  return { root };
}
