// What the page's user may change, as the unit decides it: an Admin changes everything; a
// User changes only the records an Admin allowed it through record permissions, and
// nothing else (no users, no permissions, no files, no new records). The unit refuses the
// rest whatever the page does; the page shows such forms read-only with the reason, so
// nobody fills in a form the unit will refuse.
import { h, setText } from './dom.js';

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
