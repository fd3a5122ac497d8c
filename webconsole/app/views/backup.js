// Backup: the unit's whole configuration as one text file, and that file restored.
//
// The file (UTF-8, one line each, "\n" after every line):
//   # QMX-4000 configuration backup
//   # version <the unit's firmware version, as its information panel gives it>
//   # taken <ISO time>
//   <one line per record: its mnemonic and text, each NUL written "\0", as scripts/records
//    prints it>
//   # sha256 <64 hex digits: SHA-256 of the record lines, each with its "\n", in UTF-8>
//
// Restoring reads the file, checks its checksum and every record line (a line that does
// not parse is named by its line number), asks the unit for its records as the download
// does and lays out what would be added, changed and removed, each by its type's key
// (dry run). "Apply" then sends them one at a time: the next once the unit echoed the last,
// refused it, or was silent for 2 s.
import { h, setText } from '../dom.js';
import { requestRecords, requestConfigMessage, requestPage } from '../protocol.js';
import { allMnemonics, typeOf } from '../records/fields.js';
import { parse, valuesOf, composeRemoval, messageText, fromMessageText, splitMessage } from '../records/codec.js';
import { ANSWER_MS } from './records.js';
import { guarded } from '../access.js';

export const HEADER = '# QMX-4000 configuration backup';
// How long a type may stay silent (no record, no empty marker) before it is given up.
export const TYPE_SILENCE_MS = 20000;

// ---- The file ----

export async function sha256Hex(text) {
  const bytes = new TextEncoder().encode(text);
  const digest = await globalThis.crypto.subtle.digest('SHA-256', bytes);
  return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
}

const recordBlock = (lines) => lines.map((l) => l + '\n').join('');

// The backup text of these records (whole messages, NULs as they are).
export async function formatBackup({ version, records, taken = new Date() }) {
  const lines = records.map((r) => messageText(r));
  for (const [i, l] of lines.entries())
    if (/[\n\r]/.test(l)) throw new Error(`record ${i + 1} (${l.slice(0, 20)}…) holds a line break and cannot be written as one line`);
  const sum = await sha256Hex(recordBlock(lines));
  return [HEADER, `# version ${version}`, `# taken ${taken.toISOString()}`, ...lines, `# sha256 ${sum}`].join('\n') + '\n';
}

// Reads a backup text: {version, taken, records: [{line, text, mnemonic, body}], errors:
// [{line, reason}]}. Every problem is in errors, each by its line number.
export async function parseBackup(text) {
  const errors = [];
  const all = text.replace(/\r\n/g, '\n').split('\n');
  if (all.length && all[all.length - 1] === '') all.pop();
  let version = null;
  let taken = null;
  let sum = null;
  let sumLine = 0;
  const records = [];
  const lines = [];
  if (all[0] !== HEADER) errors.push({ line: 1, reason: `is not "${HEADER}": this is not a configuration backup` });
  all.forEach((l, i) => {
    const n = i + 1;
    if (n === 1 && l === HEADER) return;
    if (l.startsWith('# version ')) version = l.slice(10);
    else if (l.startsWith('# taken ')) taken = l.slice(8);
    else if (l.startsWith('# sha256 ')) {
      sum = l.slice(9).trim().toLowerCase();
      sumLine = n;
    } else if (l.startsWith('#')) errors.push({ line: n, reason: `"${l.slice(0, 40)}" is not a line of a backup` });
    else {
      if (sum !== null) errors.push({ line: n, reason: 'comes after the checksum line' });
      lines.push(l);
      const message = fromMessageText(l);
      const split = splitMessage(message);
      if (!split) {
        errors.push({ line: n, reason: `"${l.slice(0, 12)}" does not start with a message type of the unit` });
        return;
      }
      const p = parse(split.mnemonic, split.body);
      for (const e of p.errors) errors.push({ line: n, reason: `${split.mnemonic} ${e.field} ${e.reason}` });
      records.push({ line: n, text: message, mnemonic: split.mnemonic, body: split.body });
    }
  });
  if (sum === null) errors.push({ line: all.length + 1, reason: 'the file ends without its "# sha256" checksum line' });
  else {
    const got = await sha256Hex(recordBlock(lines));
    if (got !== sum)
      errors.push({ line: sumLine, reason: `the checksum does not match the record lines (they give ${got}): the file was changed or cut` });
  }
  if (version === null) errors.push({ line: 2, reason: 'the "# version" line is missing' });
  return { version, taken, records, errors };
}

// ---- Keys and the comparison ----

// The fields that name a record of each type: a record with the same values there is the
// same record (changed when the rest differs). Types not listed compare as whole records.
export const KEYS = {
  DR: ['name'],
  SD: ['unit', 'port', 'address'],
  SC: ['unit', 'port', 'address'],
  SA: ['unit', 'port', 'address'],
  DN: ['router', 'output'],
  SN: ['router', 'input'],
  LDN: ['router', 'output', 'area'],
  LSN: ['router', 'input', 'area'],
  RI: ['router', 'name'],
  RO: ['router', 'name'],
  DS: ['name'],
  OC: ['router', 'output'],
  VC: ['name'],
  VS: ['name', 'unit', 'kind', 'device', 'address'],
  TA: ['unit', 'area', 'type'],
  CS: ['name'],
  DG: ['unit'],
  DT: ['unit'],
  GN: ['unit', 'port', 'address'],
  AI: [],
  DI: ['unit'],
  WO: ['unit', 'user', 'option'],
};

// The key of a whole message: its mnemonic and its key fields' values (the whole text when
// the type has no key here or the message does not parse).
export function keyOf(text) {
  const split = splitMessage(text);
  if (!split) return `?${text}`;
  const fields = KEYS[split.mnemonic];
  const p = parse(split.mnemonic, split.body);
  if (!fields || !p.known || p.errors.length) return `${split.mnemonic}=${text}`;
  const byName = new Map(p.fields.map((f) => [f.name, f]));
  return `${split.mnemonic}:` + fields.map((n) => JSON.stringify(String(byName.get(n)?.value ?? ''))).join(',');
}

// What restoring `wanted` (the backup's messages) on a unit holding `current` does:
// {added: [text], changed: [{from, to}], removed: [text], same: [text]}, each in the
// order of the backup (removed in the unit's order).
export function compareRecords(wanted, current) {
  const now = new Map();
  for (const t of current) now.set(keyOf(t), t);
  const seen = new Set();
  const added = [];
  const changed = [];
  const same = [];
  for (const t of wanted) {
    const k = keyOf(t);
    seen.add(k);
    if (!now.has(k)) added.push(t);
    else if (now.get(k) === t) same.push(t);
    else changed.push({ from: now.get(k), to: t });
  }
  const removed = current.filter((t) => !seen.has(keyOf(t)));
  return { added, changed, removed, same };
}

// Records a restore leaves to the unit, with the reason: the names a router reports of
// its own outputs and inputs (priority 00: they come back with the router), and web users
// and their login accounts (the unit lists them without their passwords).
export function leftToUnit(text) {
  const split = splitMessage(text);
  if (!split) return null;
  if (['DN', 'SN'].includes(split.mnemonic)) {
    const p = parse(split.mnemonic, split.body);
    if (!p.errors.length && p.fields.find((f) => f.name === 'priority')?.value === 0)
      return 'names the router reports (priority 00): they come back with the router';
  }
  if (split.mnemonic === 'PI' && split.body.startsWith('~WEBCONSOLE\0~UDef\0'))
    return 'a web user, which the unit lists without its password: make web users in the Users view';
  // A web user's login account: listed with its password empty, so sent back it would give
  // that account an empty password in whichever slot it names.
  if (split.mnemonic === 'NP' && split.body.startsWith('user_'))
    return "a web user's account, which the unit lists without its password: make web users in the Users view";
  return null;
}

// A web user's name in its PI record (its level) or NP record (its login account), or
// null for another record.
export function webUserOf(text) {
  const split = splitMessage(text);
  if (split?.mnemonic === 'NP' && split.body.startsWith('user_')) return split.body.split('\0')[1] ?? null;
  if (split?.mnemonic !== 'PI' || !split.body.startsWith('~WEBCONSOLE\0~UDef\0')) return null;
  return split.body.slice('~WEBCONSOLE\0~UDef\0'.length).split('\0')[0];
}

// The dry run's words: what will be sent (the messages Apply sends, by kind), what will
// not and why, and what a backup cannot carry. {status, carry: [line]}.
export function dryRunWords(steps, cannot) {
  const n = (kind) => steps.filter((s) => s.kind === kind).length;
  const status =
    `Dry run: ${steps.length} message${steps.length === 1 ? '' : 's'} to send (${n('add')} to add, ${n('change')} to change, ${n('remove')} to remove)` +
    (cannot.length ? `; ${cannot.length} record${cannot.length === 1 ? '' : 's'} not sent (under "Not sent", with why)` : '') +
    '. Nothing has been sent.';
  const carry = [];
  const users = cannot.map((c) => webUserOf(c.record)).filter((u) => u !== null);
  if (users.length)
    carry.push(
      `A backup cannot carry web users' passwords (the unit lists its web users without them): the web users ${[...new Set(users)].join(', ')} ` +
        'are neither made nor removed by the restore; the unit keeps the web users it has. Make or change them in the Users view.',
    );
  const reported = cannot.filter((c) => /priority 00/.test(c.reason)).length;
  if (reported) carry.push(`${reported} name${reported === 1 ? '' : 's'} a router reports of itself ${reported === 1 ? 'is' : 'are'} not sent: they come back with the router.`);
  return { status, carry };
}

// The messages that make the unit's records those of the backup, in sending order: the
// removals first (last type first), then the records added and changed in the backup's
// type order (a display's expression after the display). A removal no message can make,
// and what is left to the unit, are in `cannot` with the reason.
export function restorePlan(diff) {
  const order = (t) => allMnemonics.indexOf(splitMessage(t)?.mnemonic ?? '');
  const removals = [];
  const sends = [];
  const cannot = [];
  for (const t of [...diff.removed].sort((a, b) => order(b) - order(a))) {
    const left = leftToUnit(t);
    if (left) {
      cannot.push({ record: t, reason: left });
      continue;
    }
    const split = splitMessage(t);
    const r = typeOf(split.mnemonic) ? composeRemoval(split.mnemonic, valuesOf(parse(split.mnemonic, split.body))) : null;
    if (r && r.message) removals.push({ kind: 'remove', record: t, message: r.message });
    else cannot.push({ record: t, reason: r ? r.errors.map((e) => e.reason).join('; ') : 'no message takes a record of this type away' });
  }
  for (const [kind, t] of [...diff.added.map((t) => ['add', t]), ...diff.changed.map((c) => ['change', c.to])]) {
    const left = leftToUnit(t);
    if (left) cannot.push({ record: t, reason: left });
    else sends.push({ kind, record: t, message: t });
  }
  sends.sort((a, b) => order(a.message) - order(b.message));
  return { steps: [...removals, ...sends], cannot };
}

// A record as a unit lists it, in the form of the message that makes it (the unit lists
// every record as its record file holds it; older units listed some from memory):
// an expression (SC) listed without its edit anchor and cursor gets FFFF FFFF (none), a
// display (SD) of a type other than "/" listed without its extended code gets 00 (the
// unit takes no SD without the two characters).
export function asMessage(text) {
  const split = splitMessage(text);
  if (split?.mnemonic === 'SC') {
    const p = parse('SC', split.body);
    if (p.errors.length && p.errors.every((e) => e.field === 'anchor' || e.field === 'cursor') && split.body.endsWith('\0'))
      return text + 'FFFFFFFF';
  }
  if (split?.mnemonic === 'SD') {
    const p = parse('SD', split.body);
    if (!p.errors.length && !p.fields.some((f) => f.name === 'extended') && !p.rest) return text + '00';
  }
  return text;
}

// The firmware version on the unit's information panel, or null.
export function firmwareVersion(page) {
  for (const s of page?.sections ?? []) {
    const m = /id="qmxfrmver"[^>]*>([^<]*)</.exec(s.html);
    if (m) return m[1].trim();
  }
  return null;
}

// ---- Reading every record of the unit ----

// How many types are asked for at once: the unit keeps its clients' record requests in
// one queue of 49 and, idle, looks at it every 100 ms or so, then answers what is queued
// one after the other. Asked one at a time, the 50 types of a backup waited out that look
// 50 times (about 5 s); a few at once leave room in the queue for other clients.
export const TYPES_IN_FLIGHT = 8;

// Asks the unit for every type, a few at once; `progress(type, state, count)` after each
// step. The unit answers its queue in order: a record names its type, and an answer that
// does not (an empty set of a type without a name, a refusal) is the oldest type not
// answered yet. A type is given up after `silenceMs` without any answer.
// Resolves with {records: [text], types: Map(type -> {state, count, reason})}, both in
// the order of `types`.
export function fetchAllRecords(store, progress = () => {}, types = allMnemonics, silenceMs = TYPE_SILENCE_MS) {
  return new Promise((resolve) => {
    const asked = []; // in the order asked: {type, got: Map(part -> text), done}
    const byType = new Map();
    let nextType = 0;
    let timer = null;
    const offs = [];
    const end = (extra = {}) => {
      clearTimeout(timer);
      for (const off of offs) off();
      const records = [];
      const result = new Map();
      for (const type of types) {
        const t = byType.get(type);
        if (!t) continue;
        const list = [...t.got.entries()].sort((x, y) => x[0] - y[0]).map(([, text]) => text);
        records.push(...list);
        result.set(type, { state: t.state, count: list.length, reason: t.reason });
      }
      resolve({ records, types: result, ...extra });
    };
    const oldest = () => asked.find((t) => !t.done);
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => {
        const t = oldest();
        if (t) finish(t, 'no answer', `the unit said nothing for ${silenceMs / 1000} s`);
      }, silenceMs);
    };
    const finish = (t, state, reason = '') => {
      if (t.done) return;
      t.done = true;
      t.state = state;
      t.reason = reason;
      progress(t.type, state, t.got.size, reason);
      fill();
    };
    // Keeps TYPES_IN_FLIGHT types asked and not answered; resolves once all are.
    const fill = () => {
      while (nextType < types.length && asked.filter((t) => !t.done).length < TYPES_IN_FLIGHT) {
        const type = types[nextType++];
        const t = { type, got: new Map(), done: false, state: 'asking', reason: '' };
        asked.push(t);
        byType.set(type, t);
        progress(type, 'asking', 0);
        store.send(requestRecords(store.user, type, [type]));
      }
      if (!oldest()) end();
      else arm();
    };
    offs.push(
      store.on('record', (m) => {
        const t = m.numbered ? byType.get(m.mnemonic) : null;
        if (!t || t.done) return;
        t.got.set(m.part, m.text);
        progress(t.type, 'receiving', t.got.size, `${m.part} of ${m.total}`);
        arm();
        if (t.got.size >= m.total) finish(t, 'done');
      }),
      store.on('empty', (m) => {
        const named = byType.get(m.mnemonic);
        const t = named && !named.done ? named : m.mnemonic === '' ? oldest() : null;
        if (t) finish(t, 'done');
      }),
      store.on('refusal', (m) => {
        const t = m.letters === 'CR' ? oldest() : null;
        if (t) finish(t, 'refused', m.reason);
      }),
      store.on('reset', () => end({ broken: true })),
    );
    fill();
  });
}

// ---- The view ----

function download(text, name) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  return h('a', { href: url, download: name }, `Save ${name}`);
}

export function createBackupView(store) {
  const root = h('div', { class: 'qw-view' });
  const take = h('button', { type: 'button' }, 'Download the configuration');
  const status = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Backup progress' });
  const problem = h('div', { role: 'alert' });
  const types = h('ul', { 'aria-label': 'Record types read' });
  // The restore reads the unit too: its list of types stands under the restore.
  const restoreTypes = h('ul', { 'aria-label': 'Record types read for the restore' });
  const saveArea = h('p');
  const file = h('input', { type: 'file', accept: '.txt,text/plain', 'aria-label': 'Backup file' });
  const restore = h('button', { type: 'button' }, 'Restore');
  const restoreStatus = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Restore progress' });
  const restoreProblem = h('div', { role: 'alert' });
  const plan = h('div');
  root.append(
    h('h3', {}, 'Backup'),
    h('p', {}, 'Every record of every type the unit keeps, one message a line, with the unit\'s version and a SHA-256 checksum.'),
    take,
    status,
    problem,
    saveArea,
    types,
    h('h3', {}, 'Restore'),
    // A User's page shows the restore read-only: the unit refuses a User's changes of
    // records no Admin allowed it, and every new record.
    guarded(
      store,
      { what: 'restore a backup', refused: 'new records and changes of records no Admin allowed it' },
      h('label', {}, 'Backup file ', file),
      ' ',
      restore,
      restoreStatus,
      restoreProblem,
      restoreTypes,
      plan,
    ).root,
  );

  let busy = false;
  const typeItems = new Map();
  function showType(list, type, state, count, reason = '') {
    let li = typeItems.get(type);
    if (!li) {
      li = h('li');
      typeItems.set(type, li);
      list.append(li);
    }
    setText(li, `${type}: ${state}${count ? `, ${count} record${count === 1 ? '' : 's'}` : ''}${reason ? ` (${reason})` : ''}`);
  }

  async function version() {
    let v = firmwareVersion(store.pages.get('QMXINFO'));
    if (v) return v;
    store.send(requestPage(store.user, 'QMXINFO'));
    const end = Date.now() + 5000;
    while (!v && Date.now() < end) {
      await new Promise((r) => setTimeout(r, 100));
      v = firmwareVersion(store.pages.get('QMXINFO'));
    }
    return v ?? 'unknown';
  }

  // The unit's records, or null (with the reason shown in `alert`) when they cannot be had.
  async function readUnit(say, alert, list) {
    typeItems.clear();
    types.replaceChildren();
    restoreTypes.replaceChildren();
    say('Asking the unit for every record type … (it answers once its configuration has been quiet for a moment)');
    const got = await fetchAllRecords(store, (type, state, count, reason) => {
      showType(list, type, state, count, reason);
      if (state === 'asking') say(`Reading ${type} (${allMnemonics.indexOf(type) + 1} of ${allMnemonics.length}) …`);
    });
    if (got.broken) {
      alert('The link to the unit went down while its records were read.');
      return null;
    }
    if (store.builtInAdmin) {
      alert(
        'You are logged in as the built-in administrator: the unit lists its stored records (routers, displays, expressions …) only to a web user of its own, so a backup made now would look empty. Make a web user of level Admin, log in as that user and try again.',
      );
      return null;
    }
    return got;
  }

  take.addEventListener('click', async () => {
    if (busy) return;
    busy = true;
    take.disabled = true;
    problem.replaceChildren();
    saveArea.replaceChildren();
    try {
      const got = await readUnit(
        (t) => setText(status, t),
        (t) => problem.replaceChildren(h('p', {}, t)),
        types,
      );
      if (!got) {
        setText(status, 'No backup was made.');
        return;
      }
      const unanswered = [...got.types.entries()].filter(([, t]) => t.state !== 'done').map(([t, s]) => `${t} (${s.state})`);
      const v = await version();
      const text = await formatBackup({ version: v, records: got.records.map(asMessage) });
      const name = `qmx-backup-${new Date().toISOString().slice(0, 19).replace(/[:T]/g, '-')}.txt`;
      // One click: the file is saved as soon as it is ready; the link saves it again.
      const save = download(text, name);
      saveArea.replaceChildren(save);
      save.click();
      setText(
        status,
        `Backup ready: ${got.records.length} record${got.records.length === 1 ? '' : 's'}, version ${v}.` +
          (unanswered.length ? ` Not answered: ${unanswered.join(', ')}.` : ''),
      );
    } catch (e) {
      problem.replaceChildren(h('p', {}, `The backup failed: ${e.message}`));
    } finally {
      busy = false;
      take.disabled = false;
    }
  });

  function listSection(name, items, render) {
    return h(
      'section',
      { 'aria-label': name },
      h('h4', {}, `${name}: ${items.length}`),
      h('ul', { 'aria-label': name }, items.map((x) => h('li', { class: 'qw-text' }, render(x)))),
    );
  }

  restore.addEventListener('click', async () => {
    if (busy) return;
    restoreProblem.replaceChildren();
    plan.replaceChildren();
    const chosen = file.files?.[0];
    if (!chosen) {
      restoreProblem.replaceChildren(h('p', {}, 'Choose a backup file first.'));
      return;
    }
    busy = true;
    restore.disabled = true;
    try {
      const backup = await parseBackup(await chosen.text());
      if (backup.errors.length) {
        setText(restoreStatus, `The file is not restored: ${backup.errors.length} problem${backup.errors.length === 1 ? '' : 's'}.`);
        restoreProblem.replaceChildren(
          h('ul', { 'aria-label': 'Problems in the file' }, backup.errors.map((e) => h('li', {}, `Line ${e.line}: ${e.reason}`))),
        );
        return;
      }
      const got = await readUnit(
        (t) => setText(restoreStatus, t),
        (t) => restoreProblem.replaceChildren(h('p', {}, t)),
        restoreTypes,
      );
      if (!got) {
        setText(restoreStatus, 'Nothing was restored.');
        return;
      }
      const heading = h('p', {}, `Dry run: the backup of version ${backup.version}${backup.taken ? `, taken ${backup.taken}` : ''}, against the unit now.`);
      const diff = compareRecords(backup.records.map((r) => r.text), got.records.map(asMessage));
      const { steps, cannot } = restorePlan(diff);
      const apply = h('button', { type: 'button' }, 'Apply');
      const results = h('ul', { 'aria-label': 'Restore results' });
      const words = dryRunWords(steps, cannot);
      plan.replaceChildren(
        heading,
        ...words.carry.map((line) => h('p', { class: 'qw-note' }, line)),
        listSection('Added', diff.added, messageText),
        listSection('Changed', diff.changed, (c) => `${messageText(c.from)} → ${messageText(c.to)}`),
        listSection('Removed', diff.removed, messageText),
        cannot.length ? listSection('Not sent', cannot, (c) => `${messageText(c.record)}: ${c.reason}`) : '',
        h('p', {}, `${diff.same.length} record${diff.same.length === 1 ? ' is' : 's are'} the same.`),
        steps.length ? apply : h('p', {}, 'Nothing to send: the unit already holds the backup.'),
        results,
      );
      setText(restoreStatus, words.status);
      apply.addEventListener('click', async () => {
        apply.disabled = true;
        let taken = 0;
        const refused = [];
        for (const [n, s] of steps.entries()) {
          setText(restoreStatus, `Sending ${n + 1} of ${steps.length} …`);
          const answer = await sendOne(store, s.message);
          const words = `${s.kind} ${messageText(s.record)}: ${answer.taken ? 'taken' : `not taken (${answer.reason})`}`;
          results.append(h('li', { class: 'qw-text' }, words));
          if (answer.taken) taken += 1;
          else refused.push(s);
        }
        setText(restoreStatus, `Restore done: ${taken} of ${steps.length} taken${refused.length ? `, ${refused.length} not taken` : ''}.`);
        // What stands above the results was the plan: it says so now.
        setText(heading, `Sent: the backup of version ${backup.version}${backup.taken ? `, taken ${backup.taken}` : ''}, as the dry run planned it; each message's answer below.`);
      });
    } catch (e) {
      restoreProblem.replaceChildren(h('p', {}, `The restore failed: ${e.message}`));
    } finally {
      busy = false;
      restore.disabled = false;
    }
  });

  return { root };
}

// Sends one configuration message; resolves with {taken} on its echo, {taken: false,
// reason} on the unit's refusal or after ANSWER_MS of silence.
export function sendOne(store, text, ms = ANSWER_MS) {
  return new Promise((resolve) => {
    const offs = [];
    const finish = (r) => {
      for (const off of offs) off();
      resolve(r);
    };
    offs.push(
      store.on('record', (r) => {
        if (!r.numbered && !r.origin && r.text === text) finish({ taken: true });
      }),
      store.on('refusal', (r) => {
        if (r.letters === 'CM' && (!r.mnemonic || text.startsWith(r.mnemonic))) finish({ taken: false, reason: r.reason });
      }),
    );
    const timer = setTimeout(() => finish({ taken: false, reason: `no answer within ${ms / 1000} s` }), ms);
    offs.push(() => clearTimeout(timer));
    store.send(requestConfigMessage(store.user, text));
  });
}
