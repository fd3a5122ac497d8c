// What the page's user may change, as the unit decides it: an Admin changes everything; a
// User changes only the records an Admin allowed it through record permissions, and
// nothing else (no users, no permissions, no files, no new records). The unit refuses the
// rest whatever the page does; the page shows such forms read-only with the reason, so
// nobody fills in a form the unit will refuse.
import { h, setText } from './dom.js';
import { requestEditStatus } from './protocol.js';

// The level of the page's user: the unit's web-user list once it names the user (an
// Admin may have changed the level since the login), else the level the login gave.
export function levelOf(store) {
  const listed = store.webUsers?.get(store.user)?.level;
  return String(listed ?? store.session?.level ?? '').trim();
}

export const isAdmin = (store) => /^admin$/i.test(levelOf(store));

// "Only an Admin may <what>; the unit refuses a User's <refused>."
export function readOnlyReason(what, refused) {
  return `Only an Admin may ${what}; the unit refuses a User's ${refused}.`;
}

// A part of a view that changes something: its controls in a fieldset that is disabled
// (every control in it read-only, each keeping its own state for when it is enabled
// again) while the page's user is not an Admin, with the reason shown above it.
// {root (the note and the fieldset), note, box (the fieldset), readOnly()}: a view that
// wants the reason elsewhere places note and box itself.
export function guarded(store, { what, refused, label }, ...children) {
  const note = h('p', { class: 'qw-readonly-note', hidden: true });
  const box = h(
    'fieldset',
    { class: 'qw-guard', 'aria-label': label ?? null, style: { border: '0', padding: '0', margin: '0', minWidth: '0' } },
    ...children,
  );
  const root = h('div', {}, note, box);
  const reason = readOnlyReason(what, refused);
  const draw = () => {
    const readOnly = !isAdmin(store);
    box.disabled = readOnly;
    note.hidden = !readOnly;
    setText(note, readOnly ? reason : '');
  };
  store.on('web-users', draw);
  store.on('reset', draw);
  draw();
  return { root, note, box, readOnly: () => !isAdmin(store) };
}

// Calls fn(admin) now and whenever the page learns the user's level again.
export function onLevel(store, fn) {
  const call = () => fn(isAdmin(store));
  store.on('web-users', call);
  store.on('reset', call);
  call();
}

// A list of permission replies for one request: {entries, done, none}; `take(reply)` keeps
// a numbered reply of the request and says whether it was one.
export class PermissionAnswer {
  constructor({ target, recordType, mnemonic }) {
    Object.assign(this, { target, recordType, mnemonic });
    this.entries = [];
    this.done = false;
    this.none = false;
  }
  fits(p) {
    return !!p && p.user === this.target && p.recordType === this.recordType && p.mnemonic === this.mnemonic;
  }
  take(p) {
    if (this.done || !this.fits(p) || !p.numbered) return false;
    if (p.none) {
      this.none = true;
      this.done = true;
      return true;
    }
    // Numbered from 1 again: the answer to a later request of the same.
    if (p.part === 1) this.entries = [];
    this.entries.push(p);
    if (p.part >= p.total) this.done = true;
    return true;
  }
}

// The records an Admin allowed and denied, by name, from the entries of an answer: a
// User may change a record an Admin database permits and none denies.
export function adminPermissions(entries) {
  const allowed = new Set();
  const denied = new Set();
  for (const e of entries) {
    if (e.database !== 'Admin') continue;
    (e.permitted ? allowed : denied).add(e.name);
  }
  for (const name of denied) allowed.delete(name);
  return { allowed, denied };
}

// ---- Who edits what ----
//
// A form that changes a record tells every web console so: an "ES" note naming the
// record and what is done to it ("change", "remove") with a token this page made for the
// edit. When the editing ends (the form closed, cancelled or sent, its view left, the
// page closed, the user logged out) a note of the same record and token says "closed"; a
// form still open in a view shown again is told again. The unit passes every note to
// every client, naming the session's user as the editor, and when a client's websocket
// goes (its page closed, its session ended, its link lost) it passes a "closed" note for
// each edit that client left open. So a note stands on every page for as long as its
// editing lasts.

export const EDIT_CLOSED = 'closed';

// An "ES" note's body as the unit passes it on: {editor, record, column, stamp, action,
// token, closed}; null when it is not one.
export function readEditNote(body) {
  const parts = String(body ?? '').split('\0');
  if (parts.length < 5) return null;
  const [editor, record, column, stamp, rest] = parts;
  const count = parseInt(rest.slice(0, 2), 16);
  if (!/^[0-9a-fA-F]{2}/.test(rest) || !editor || !record) return null;
  const statuses = [rest.slice(2), ...parts.slice(5)].slice(0, count);
  const action = statuses[0] ?? '';
  return { editor, record, column, stamp, action, token: statuses[1] ?? '', closed: action === EDIT_CLOSED };
}

// One note's line in "Who edits what": "chief edits SD CAM1 at unit 1, port 0, address
// 00011 – 12:04:31" (the time this page heard of the edit).
export function editNoteText(n, heardAt) {
  const time = new Date(heardAt).toTimeString().slice(0, 8);
  return `${n.editor} edits ${n.record}${n.column ? ' (' + n.column + ')' : ''} – ${time}`;
}

const newToken = () => {
  const bytes = new Uint8Array(6);
  globalThis.crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
};

// The edit notes of one page: those of every editor the unit passed on (`notes`, newest
// last, at most NOTES_KEPT), and this page's own edits, told to the unit while the view
// that opened them is shown. `send(frame)` sends to the unit; `user` names the page's
// user in its notes (the unit names the session's user whatever it says).
export const NOTES_KEPT = 8;
export class EditNotes {
  constructor({ user, send, now = () => Date.now(), changed = () => {} }) {
    Object.assign(this, { user, send, now, changed });
    this.notes = new Map(); // editor and token (record and column without one) -> {note, at}
    this.own = new Map(); // token -> {record, column, action, view, told}
    this.view = null;
    this.connected = false;
  }

  static key(n) {
    return `${n.editor}\0${n.token || `${n.record}\0${n.column}`}`;
  }

  // An "ES" note the unit passed on.
  heard(body) {
    const n = readEditNote(body);
    if (!n) return;
    const key = EditNotes.key(n);
    this.notes.delete(key);
    if (!n.closed) {
      this.notes.set(key, { note: n, at: this.now() });
      while (this.notes.size > NOTES_KEPT) this.notes.delete(this.notes.keys().next().value);
    }
    this.changed();
  }

  // The notes shown, oldest first: [{note, at}].
  shown() {
    return [...this.notes.values()];
  }

  #tell(edit, token, action) {
    this.send(requestEditStatus(this.user, this.user, edit.record, edit.column, action, token));
  }

  // This page opens a form for `record` (the record's title as editNoteText names it):
  // the edit is told to every web console while the view shown now is shown. A form of
  // the same view opened before (one form a view) ends. {end()}: the editing ended.
  begin(record, action, column = '') {
    for (const [token, e] of this.own) if (e.view === this.view) this.end(token);
    const token = newToken();
    const edit = { record, column, action, view: this.view, told: false };
    this.own.set(token, edit);
    if (this.connected) {
      this.#tell(edit, token, action);
      edit.told = true;
    }
    return { token, end: () => this.end(token) };
  }

  end(token) {
    const edit = this.own.get(token);
    if (!edit) return;
    this.own.delete(token);
    if (edit.told && this.connected) this.#tell(edit, token, EDIT_CLOSED);
  }

  // Every edit of this page ends (the page closes, its user logs out).
  endAll() {
    for (const token of [...this.own.keys()]) this.end(token);
  }

  // The view `name` is shown now: the edits of the view left are closed to the others,
  // those of the view shown again told again.
  viewShown(name) {
    this.view = name;
    if (!this.connected) return;
    for (const [token, e] of this.own) {
      const here = e.view === name;
      if (here && !e.told) this.#tell(e, token, e.action);
      else if (!here && e.told) this.#tell(e, token, EDIT_CLOSED);
      e.told = here;
    }
  }

  // The link is up again: what the page heard before is no longer known (the unit closed
  // this page's edits when the old link went); the open edits of the shown view are told
  // again.
  linkUp() {
    this.connected = true;
    this.notes.clear();
    for (const e of this.own.values()) e.told = false;
    this.viewShown(this.view);
    this.changed();
  }

  linkDown() {
    this.connected = false;
  }
}

// The page's one EditNotes for `store`, fed by its "ES" notes and link states.
const editNotesByStore = new WeakMap();
export function editNotesOf(store) {
  let notes = editNotesByStore.get(store);
  if (notes) return notes;
  notes = new EditNotes({ user: store.user, send: (frame) => store.send(frame), changed: () => store.emit('edit-notes', null) });
  editNotesByStore.set(store, notes);
  store.on('note', (m) => {
    if (m.letters === 'ES') notes.heard(m.body);
  });
  store.on('link', (link) => {
    const up = link.state === 'connected';
    if (up && !notes.connected) notes.linkUp();
    else if (!up && notes.connected) notes.linkDown();
  });
  if (store.link?.state === 'connected') notes.linkUp();
  return notes;
}

// The list "Who edits what", kept to the notes in force.
export function editNotesList(store) {
  const list = h('ul', { 'aria-label': 'Who edits what' });
  const notes = editNotesOf(store);
  const draw = () => list.replaceChildren(...notes.shown().map(({ note, at }) => h('li', {}, editNoteText(note, at))));
  store.on('edit-notes', draw);
  draw();
  return list;
}
