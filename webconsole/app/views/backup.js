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
// does and computes one account of the restore, each record by its type's key: what is
// added, changed and removed, what of the backup is not sent and what of the unit is left,
// each with why (dry run). "Apply" then sends the account's messages one at a time (the
// next once the unit echoed the last, refused it, or was silent for 2 s), and the same
// lists then say what the unit answered.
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

// ---- The account of a restore ----

// A web user's record (its level, in the web console's private records) and its login
// account (the key "user_<slot>" of the account table), as the unit tells them apart.
const WEB_USER = /^~WEBCONSOLE\0~UDef\0/i;
const WEB_ACCOUNT = /^user_/i;

// Records a restore leaves as they are, with the reason, by the side they are on
// ('backup': a record of the backup no message is sent for; 'unit': a record of the unit
// the backup does not hold, not removed); null for any other record. They are the names
// a router reports of its own outputs and inputs (priority 00: they come and go with the
// router), and web users and their login accounts: the unit lists them without their
// passwords, so one sent back would get an empty password, and a restore neither makes
// nor removes a way into the unit.
export function leftToUnit(text, side = 'backup') {
  const split = splitMessage(text);
  if (!split) return null;
  const backup = side === 'backup';
  if (['DN', 'SN'].includes(split.mnemonic)) {
    const p = parse(split.mnemonic, split.body);
    if (!p.errors.length && p.fields.find((f) => f.name === 'priority')?.value === 0)
      return backup
        ? 'a name the router reports of itself (priority 00): it comes back with the router'
        : 'a name the router reports of itself (priority 00): it stays while the router reports it';
  }
  if (split.mnemonic === 'PI' && WEB_USER.test(split.body))
    return backup
      ? 'a web user, listed without its password: not made by a restore; make it in the Users view'
      : "a web user of this unit: a restore removes no web user; change web users in the Users view";
  if (split.mnemonic === 'NP' && WEB_ACCOUNT.test(split.body)) {
    if (!split.body.split('\0')[1]) return `a free login-account slot${backup ? ': not sent' : ' of this unit: a restore removes none'}`;
    return backup
      ? "a web user's login account, listed without its password: not sent (it would get an empty password); make the user in the Users view"
      : "a web user's login account on this unit: a restore removes none";
  }
  return null;
}

// A web user's name in its PI record (its level) or NP record (its login account), or
// null for another record and a free account slot.
export function webUserOf(text) {
  const split = splitMessage(text);
  const name = (field) => split.body.split('\0')[field] || null;
  if (split?.mnemonic === 'NP' && WEB_ACCOUNT.test(split.body)) return name(1);
  if (split?.mnemonic !== 'PI' || !WEB_USER.test(split.body)) return null;
  return name(2);
}

// The one account of a restore, computed once from the backup's records (`wanted`) and
// the unit's (`current`). The dry run's line and lists, the messages Apply sends and what
// the view says was done are all read from it, so they cannot disagree:
//   steps   the messages Apply sends, in sending order: {kind ('add', 'change' or
//           'remove'), record (the backup's; for a removal the unit's), from (a change's
//           record on the unit), message};
//   notSent the backup's records no message is sent for: [{record, from, reason}];
//   kept    the unit's records the backup does not hold that stay: [{record, reason}];
//   same    the backup's records the unit holds as they are.
// Removals go first (last type first), then additions and changes in the backup's type
// order (a display's expression after the display).
export function restoreAccount(wanted, current) {
  const diff = compareRecords(wanted, current);
  const order = (t) => allMnemonics.indexOf(splitMessage(t)?.mnemonic ?? '');
  const removals = [];
  const sends = [];
  const notSent = [];
  const kept = [];
  for (const t of [...diff.removed].sort((a, b) => order(b) - order(a))) {
    const left = leftToUnit(t, 'unit');
    const split = splitMessage(t);
    if (left || !split) {
      kept.push({ record: t, reason: left ?? 'not a message of a type the console knows: no message takes it away' });
      continue;
    }
    const r = typeOf(split.mnemonic) ? composeRemoval(split.mnemonic, valuesOf(parse(split.mnemonic, split.body))) : null;
    if (r && r.message) removals.push({ kind: 'remove', record: t, message: r.message });
    else kept.push({ record: t, reason: r ? r.errors.map((e) => e.reason).join('; ') : 'no message takes a record of this type away' });
  }
  const offered = [...diff.added.map((t) => ({ kind: 'add', record: t })), ...diff.changed.map((c) => ({ kind: 'change', record: c.to, from: c.from }))];
  for (const o of offered) {
    const left = leftToUnit(o.record, 'backup');
    if (left) notSent.push({ record: o.record, from: o.from, reason: left });
    else sends.push({ ...o, message: o.record });
  }
  sends.sort((a, b) => order(a.message) - order(b.message));
  return { steps: [...removals, ...sends], notSent, kept, same: diff.same };
}

const counted = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
const stepText = (s) => (s.kind === 'change' ? `${messageText(s.from)} → ${messageText(s.record)}` : messageText(s.record));
const whyText = (c) => `${messageText(c.record)}: ${c.reason}`;
const ofKind = (steps, kind) => steps.filter((s) => s.kind === kind);

// What the account leaves, as the end of a line: "; 3 records of the backup not sent; 1
// record of the unit left as it is" (nothing when it leaves nothing).
function leftWords(account) {
  let w = '';
  if (account.notSent.length) w += `; ${counted(account.notSent.length, 'record')} of the backup not sent`;
  if (account.kept.length) w += `; ${counted(account.kept.length, 'record')} of the unit left as ${account.kept.length === 1 ? 'it is' : 'they are'}`;
  return w;
}

// The dry run's lists, each {name, items: [text]}: the messages Apply sends by kind, then
// what it does not send and what it leaves on the unit, each with why.
export function planSections(account) {
  return [
    { name: 'To add', items: ofKind(account.steps, 'add').map(stepText) },
    { name: 'To change', items: ofKind(account.steps, 'change').map(stepText) },
    { name: 'To remove', items: ofKind(account.steps, 'remove').map(stepText) },
    { name: 'Not sent from the backup', items: account.notSent.map(whyText) },
    { name: 'Left on the unit', items: account.kept.map(whyText) },
  ];
}

// The dry run's words: {status, carry: [line]}: its line, counted from the account as
// its lists are, and what a backup cannot carry. `builtInAdmin`: the page's user is the
// built-in administrator of a unit without web users.
export function planWords(account, { builtInAdmin = false } = {}) {
  const n = (kind) => ofKind(account.steps, kind).length;
  const status =
    `Dry run: ${counted(account.steps.length, 'message')} to send (${n('add')} to add, ${n('change')} to change, ${n('remove')} to remove)` +
    leftWords(account) +
    `; ${counted(account.same.length, 'record')} the same. Nothing has been sent.`;
  const carry = [];
  const names = (list) => [...new Set(list.map((c) => webUserOf(c.record)).filter((u) => u !== null))];
  const theirs = names(account.notSent);
  const ours = names(account.kept);
  const who = [];
  if (theirs.length) who.push(`the backup's ${theirs.length === 1 ? 'web user' : 'web users'} ${theirs.join(', ')} ${theirs.length === 1 ? 'is' : 'are'} not made`);
  if (ours.length) who.push(`this unit's ${ours.length === 1 ? 'web user' : 'web users'} ${ours.join(', ')} ${ours.length === 1 ? 'stays' : 'stay'}`);
  if (who.length)
    carry.push(
      "A backup cannot carry web users' passwords (the unit lists its web users without them), so a restore neither makes nor removes web users: " +
        `${who.join(', and ')}. Make or change web users in the Users view.`,
    );
  if (builtInAdmin)
    carry.push(
      'You are logged in as the built-in administrator: the restore makes no web user, so the built-in administrator stays the way into the unit. ' +
        'Once the first web user is made in the Users view, the built-in administrator no longer logs in.',
    );
  const reported = [...account.notSent, ...account.kept].filter((c) => /priority 00/.test(c.reason)).length;
  if (reported)
    carry.push(`${counted(reported, 'name')} a router reports of itself ${reported === 1 ? 'is' : 'are'} left as ${reported === 1 ? 'it is: it comes' : 'they are: they come'} and ${reported === 1 ? 'goes' : 'go'} with the router.`);
  return { status, carry };
}

// What Apply did, by the unit's answer to each message (`answers[i]` for `steps[i]`, as
// sendOne gives it; a step without one was not sent): the lists of the messages taken by
// kind, those refused with the unit's reason and those left without an answer (only when
// there are any), then what the account left, as the dry run listed it.
export function appliedSections(account, answers) {
  const taken = (kind) => account.steps.filter((s, i) => s.kind === kind && answers[i]?.taken).map(stepText);
  const refused = [];
  const silent = [];
  account.steps.forEach((s, i) => {
    const a = answers[i];
    if (a?.taken) return;
    if (a && !a.silent) refused.push(`${s.kind} ${stepText(s)}: ${a.reason}`);
    else silent.push(`${s.kind} ${stepText(s)}: ${a ? a.reason : 'not sent: the link to the unit went down before it'}`);
  });
  return [
    { name: 'Added', items: taken('add') },
    { name: 'Changed', items: taken('change') },
    { name: 'Removed', items: taken('remove') },
    ...(refused.length ? [{ name: 'Refused', items: refused }] : []),
    ...(silent.length ? [{ name: 'No answer', items: silent }] : []),
    { name: 'Not sent from the backup', items: account.notSent.map(whyText) },
    { name: 'Left on the unit', items: account.kept.map(whyText) },
  ];
}

// The line after Apply, counted from the unit's answers as appliedSections lists them.
export function appliedWords(account, answers) {
  const steps = account.steps;
  const took = (kind) => steps.filter((s, i) => s.kind === kind && answers[i]?.taken).length;
  const taken = steps.filter((s, i) => answers[i]?.taken).length;
  const refused = steps.filter((s, i) => answers[i] && !answers[i].taken && !answers[i].silent).length;
  const silent = steps.length - taken - refused;
  return (
    `Restore done: ${taken} of ${counted(steps.length, 'message')} taken (${took('add')} added, ${took('change')} changed, ${took('remove')} removed)` +
    (refused ? `; ${refused} refused by the unit (under "Refused", with its reason)` : '') +
    (silent ? `; ${silent} without an answer (under "No answer": the unit may or may not have taken ${silent === 1 ? 'it' : 'them'})` : '') +
    leftWords(account) +
    '.'
  );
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
    h(
      'p',
      {},
      'A dry run first: the unit is read and what Apply would send is listed, nothing sent. A restore makes and removes no web user, so whoever restores, the built-in administrator of a unit without web users too, keeps the way in.',
    ),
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

  function listSection({ name, items }) {
    return h(
      'section',
      { 'aria-label': name },
      h('h4', {}, `${name}: ${items.length}`),
      h('ul', { 'aria-label': name }, items.map((x) => h('li', { class: 'qw-text' }, x))),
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
      const which = `the backup of version ${backup.version}${backup.taken ? `, taken ${backup.taken}` : ''}`;
      const heading = h('p', {}, `Dry run: ${which}, against the unit now.`);
      // Computed once: the line, the lists and Apply all read this account.
      const account = restoreAccount(backup.records.map((r) => r.text), got.records.map(asMessage));
      const words = planWords(account, { builtInAdmin: store.builtInAdmin === true });
      const lists = h('div', {}, planSections(account).map(listSection));
      const apply = h('button', { type: 'button' }, 'Apply');
      const same = account.same.length;
      plan.replaceChildren(
        heading,
        ...words.carry.map((line) => h('p', { class: 'qw-note' }, line)),
        lists,
        h('p', {}, `${counted(same, 'record')} of the backup ${same === 1 ? 'is' : 'are'} on the unit as ${same === 1 ? 'it stands' : 'they stand'} already.`),
        account.steps.length ? apply : h('p', {}, 'Nothing to send: every record the restore would send is on the unit already.'),
      );
      setText(restoreStatus, words.status);
      apply.addEventListener('click', async () => {
        if (busy) return;
        // Neither a new reading nor a download while the messages go out.
        busy = true;
        restore.disabled = true;
        take.disabled = true;
        apply.disabled = true;
        const answers = [];
        let down = false;
        const off = store.on('reset', () => {
          down = true;
        });
        try {
          for (const [n, s] of account.steps.entries()) {
            if (down) break;
            setText(restoreStatus, `Sending ${n + 1} of ${account.steps.length} …`);
            answers.push(await sendOne(store, s.message));
          }
        } finally {
          off();
          busy = false;
          restore.disabled = false;
          take.disabled = false;
        }
        // The lists now say what was done, each by the unit's answer to its message.
        lists.replaceChildren(...appliedSections(account, answers).map(listSection));
        setText(heading, `Done: ${which}, sent to the unit; the lists below are what the unit answered to each message.`);
        setText(restoreStatus, appliedWords(account, answers));
        apply.remove();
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
// reason} on the unit's refusal, {taken: false, silent, reason} after ANSWER_MS of silence.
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
    const timer = setTimeout(() => finish({ taken: false, silent: true, reason: `no answer within ${ms / 1000} s` }), ms);
    offs.push(() => clearTimeout(timer));
    store.send(requestConfigMessage(store.user, text));
  });
}
