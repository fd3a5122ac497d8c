// Expression: one display's expression (its SC record), what the display shows now, and
// why. The text is read from the unit's SC records and edited here; "Send to the unit"
// composes the SC record with the record codec (nothing goes out while a field is wrong)
// and the unit decides: its echo ("Taken by the unit"), its refusal with the reason (the
// unit evaluates the text first and refuses one its nesting limit or evaluation budget
// cuts short), or its silence. Beside it the display's result, live from the store as
// the Displays view shows it. Below, "Why": the unit's "TW" answer, the inputs and
// outputs the expression read, each input's on-air state and the on-air paths that gave
// it, each output's sources; each named as the unit names it (a hub's label) and, from
// its "TX" answer, as an expression writes it and a display shows it ("VH::003[1]").
// The page works nothing out itself: it asks the unit again when the view opens, when
// the display's result changes, when a crosspoint the answer names changes, and on "Ask
// the unit again".
//
// createExpressionView(store, types) -> {root, shown(), hidden(), pick(key)}
// The parts without the page (node's cases use them):
//   composeExpression(key, text)   {message, errors: [reason]}: the SC record to send
//   readExpression(body)           {key, expression} of an SC record's body, or null
//   permissionVerdict(entries, key) {allowed, denied}: the Admins' word on the record
//   describeTrace(trace, names)    the words the Why panel shows for an assembled reply
//   bothNames(name, names, output) an I/O's name with the name an expression writes
import { h, setText, clock } from '../dom.js';
import { createExpressionHelp } from '../exprhelp.js';
import { checkExpression } from '../exprcheck.js';
import {
  NUL,
  assembleTrace,
  assembleTraceNames,
  requestConfigMessage,
  requestPermissions,
  requestRecords,
  requestTrace,
  requestTraceNames,
} from '../protocol.js';
import { PermissionAnswer, adminPermissions, isAdmin, onLevel } from '../access.js';
import { compose, messageText, parse } from '../records/codec.js';
import { recordKeyName } from '../records/keys.js';
import { describeDevice, notReportedText, tallyLamps } from './displays.js';
import { SortedKeys } from '../sorted.js';

// How long the unit has to answer a change or a "TW" request.
export const ANSWER_MS = 2000;
// A result change asks again once this long has been quiet (a burst of changes asks once).
export const ASK_AGAIN_MS = 300;
// The record type name the page's record requests and permission questions use for SC.
const RECORD_TYPE = 'SC';

// ---- The record ----

// The SC record that gives display `key` (interface, port and address characters, as the
// status devices are keyed) the expression `text`; no edit anchor or cursor.
export function composeExpression(key, text) {
  const errors = [];
  if (/[\r\n]/.test(text)) errors.push('The expression holds a line break: it is one line of text.');
  const r = compose('SC', {
    unit: key.slice(0, 1),
    port: key.slice(1, 2),
    address: key.slice(2),
    expression: text,
    anchor: 'FFFF',
    cursor: 'FFFF',
  });
  for (const e of r.errors) errors.push(`${e.field === 'expression' ? 'The expression' : e.field === 'message' ? 'The message' : 'The ' + e.field} ${e.reason}`);
  return errors.length ? { message: null, errors } : { message: r.message, errors: [] };
}

// The display key and the expression of an SC record's body; null when it is no SC
// record (its fields do not read).
export function readExpression(body) {
  const p = parse('SC', body);
  const v = Object.fromEntries(p.fields.map((f) => [f.name, f.value]));
  if (typeof v.address !== 'string' || typeof v.expression !== 'string' || typeof v.unit !== 'string') return null;
  if (p.errors.some((e) => ['unit', 'port', 'address', 'expression'].includes(e.field))) return null;
  return { key: v.unit + body.slice(1, 2) + v.address, expression: v.expression };
}

// ---- Who may change it ----

// A User's word from the unit on the record of display `key` (the entries of its answer
// to the page's record-permission request, access.js): the unit applies a User's change of
// a record an Admin permitted and none denied; what a User saved for itself grants nothing.
export function permissionVerdict(entries, key) {
  const name = recordKeyName('SC', key + NUL);
  const { allowed, denied } = adminPermissions(entries);
  return { allowed: allowed.has(name), denied: denied.has(name) };
}

// ---- Why ----

const SETTINGS = {
  legacy: 'only the on-air trace runs',
  advanced: 'only the tally-area trace runs',
  both: 'the on-air trace and the tally-area trace run',
  neither: 'neither trace runs',
};

function onAirWords(s) {
  if (s.program && s.preset) return 'on program and on preset';
  if (s.program) return 'on program';
  if (s.preset) return 'on preset';
  return 'not on air';
}

// What the on-air words beside each input and source are, and what they are not: the
// display's lamps are what its expression gives, whatever the inputs' on-air state.
export const ON_AIR_MEANING =
  '"On program", "on preset" and "not on air" are the on-air state the unit keeps for each router input: whether a program or preset signal (DS records) reaches it through the crosspoints. "Not on air" means no such signal reaches it. A display\'s lamps are what its expression gives (its AC colour codes), not this state: a display can be red while every input it reads is not on air.';

const ioName = (name) => (name === '' ? '(an input or output without a name)' : name);

// The names an expression writes for the I/O the trace names `name` (protocol.js
// assembleTraceNames), those that differ from it; [] when they are the same or not known.
function writtenNames(name, names, output) {
  const list = (output ? names?.outputs : names?.inputs)?.get(name) ?? [];
  return list.filter((x) => x !== name);
}

// An I/O's name as the trace gives it (a hub's label, "VH::Input 3") and, where it
// differs, the name an expression writes and a display shows: "VH::Input 3 (in an
// expression: VH::003[1])".
export function bothNames(name, names, output) {
  const written = writtenNames(name, names, output);
  return written.length ? `${ioName(name)} (in an expression: ${written.join(' or ')})` : ioName(name);
}

// What the names in brackets are, shown when one of them is there.
export const NAMES_MEANING =
  'Each input and output is named as the unit names it (a hub\'s own label once the unit has it); where an expression writes it otherwise, that name follows in brackets: it is the name to write, as in XPT(\'VH::001[1]\'), and the one a display shows.';

// The words of an assembled "TW" reply (protocol.js assembleTrace):
//   {setting, off, nothing, inputs: [{title, name, state, paths: [{title, hops: [text], more}], none}],
//    outputs: [{title, sources: [text], none}], problems, names}
// `off` is the line that says the on-air trace is off, `more` the hops the unit's reply
// had no room for; `none` says why an entry lists nothing. `names` is the unit's "TX"
// answer (protocol.js assembleTraceNames) or null: each name is given with the names an
// expression writes for it where they differ, and `names` of the result then says what
// the brackets are (null otherwise).
export function describeTrace(trace, names = null) {
  const meaning = SETTINGS[trace.setting];
  const out = {
    setting: `On-air trace setting: ${trace.setting || '(none given)'}${meaning ? ` (${meaning})` : ''}`,
    off: trace.onAir ? null : `the unit's on-air trace is off (onair_trace=${trace.setting})`,
    nothing: null,
    inputs: [],
    outputs: [],
    problems: trace.problems.map((p) => `The unit's reply does not add up: ${p}.`),
    names: null,
  };
  let differ = false;
  const both = (name, output) => {
    if (writtenNames(name, names, output).length) differ = true;
    return bothNames(name, names, output);
  };
  if (trace.inputs.length === 0 && trace.outputs.length === 0)
    out.nothing = 'At its last evaluation the expression read no router input or output.';
  for (const i of trace.inputs) {
    const paths = i.paths.map((p) => ({
      title: `bit ${p.bit} (${p.preset ? 'preset' : 'program'}), signal ${p.signal || '(no name)'}`,
      hops: p.hops.map((x) => `${both(x.output, true)} → ${both(x.input, false)}`),
      more: p.notShown ? `${p.notShown} more hop${p.notShown === 1 ? '' : 's'} not shown` : '',
    }));
    let none = '';
    if (!paths.length)
      none = trace.onAir
        ? i.program || i.preset
          ? 'the unit kept no on-air path for it'
          : 'on no on-air path'
        : 'no on-air path: the on-air trace is off';
    const name = both(i.name, false);
    out.inputs.push({ title: `${name}: ${onAirWords(i)}`, name, state: onAirWords(i), paths, none });
  }
  for (const o of trace.outputs)
    out.outputs.push({
      title: both(o.name, true),
      sources: o.sources.map((s) => `${both(s.name, false)} (${onAirWords(s)})`),
      none: o.sources.length ? '' : 'selects nothing',
    });
  if (differ) out.names = NAMES_MEANING;
  return out;
}

// ---- The view ----

export function createExpressionView(store, types = {}, reference = {}) {
  const root = h('div', { class: 'qw-view qw-expression' });
  const picker = h('select', { 'aria-label': 'Display' }, h('option', { value: '' }, '(pick a display)'));
  const pickStatus = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Display chosen' });

  // The text: in force at the unit, and the one edited here.
  const inForce = h('pre', { class: 'qw-text qw-in-force', 'aria-label': 'Expression in force' });
  const readStatus = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Expression read' });
  const readOnly = h('p', { id: 'qw-expr-readonly', class: 'qw-readonly' });
  const editor = h('textarea', {
    'aria-label': 'Expression',
    'aria-describedby': 'qw-expr-readonly qw-expr-errors',
    rows: '4',
    cols: '70',
    spellcheck: 'false',
  });
  const errors = h('div', { id: 'qw-expr-errors', role: 'alert', class: 'qw-field-error' });
  const message = h('pre', { class: 'qw-text qw-wrap', 'aria-label': 'Message to send', role: 'region' });
  const send = h('button', { type: 'button' }, 'Send to the unit');
  // The page's look at the text before it goes (exprcheck.js): what it finds, and the
  // way to send a text meant as it is.
  const findings = h('div', { class: 'qw-field-error', role: 'region', 'aria-label': 'Check of the text', 'aria-live': 'polite' });
  const sendAnyway = h('button', { type: 'button', hidden: true }, 'Send anyway');
  const result = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Result' });

  // What the display shows now.
  const shownText = h('p', { class: 'qw-text', 'aria-label': 'Text shown' });
  const tally = tallyLamps();
  const tallyLine = h('p', { 'aria-label': 'Tally shown' }, tally.nodes);

  // Why.
  const ask = h('button', { type: 'button' }, 'Ask the unit again');
  const whyStatus = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Why status' });
  const why = h('div', { class: 'qw-why' });

  root.append(
    h('div', { class: 'qw-toolbar' }, h('label', {}, 'Display ', picker)),
    pickStatus,
    h(
      'div',
      { class: 'qw-expr-columns' },
      h(
        'section',
        { 'aria-label': 'Expression of the display', class: 'qw-expr-edit' },
        h('h3', {}, 'Expression'),
        readStatus,
        h('p', {}, 'In force at the unit:'),
        inForce,
        readOnly,
        h('label', { class: 'qw-block-label' }, 'Edited here:', editor),
        errors,
        findings,
        h('p', {}, 'Message to send:'),
        message,
        h('div', { class: 'qw-toolbar' }, send, ' ', sendAnyway),
        result,
      ),
      h(
        'section',
        { 'aria-label': 'Shown now', class: 'qw-expr-result' },
        h('h3', {}, 'Shown now'),
        shownText,
        tallyLine,
      ),
      // The language's reference, an example put in the editor as if typed there.
      createExpressionHelp(reference, (text) => {
        if (editor.readOnly) return;
        editor.value = text;
        editor.dispatchEvent(new Event('input'));
        editor.focus();
      }),
    ),
    h('section', { 'aria-label': 'Why', class: 'qw-expr-why' }, h('h3', {}, 'Why'), h('div', { class: 'qw-toolbar' }, ask), whyStatus, why),
  );

  let key = null;
  let visible = false;
  let expression = null; // the text in force; '' none; null not known yet
  let edited = false; // the editor holds a text of its own
  let composed = null;
  let reading = null; // {found, stall}
  let pending = null; // a change sent: {text, timer}
  let lastSent = null; // the last change sent
  let permission = null; // a User's: {answer (PermissionAnswer), silent, timer}
  let trace = null; // the last answer: {trace, at}
  let collecting = null; // messages of the answer coming in
  let names = null; // the names an expression writes (the "TX" answer), or null
  let collectingNames = null; // messages of that answer coming in
  let asking = null; // timer of the request in flight
  let askLater = null;

  const device = () => (key ? store.statusDevices.get(key) : null);
  const nameOf = (d) => describeDevice(types, d).name || d.key;

  // ---- The picker ----

  function optionText(d) {
    return `${nameOf(d)} (address ${d.address})`;
  }

  // The picker's options by key, in key order: a device added, changed or removed
  // touches its own option only (with 1,000 displays a change must not walk them all).
  const options = new Map();
  const optionOrder = new SortedKeys();

  function placeOption(k) {
    const d = store.statusDevices.get(k);
    if (!d) return dropOption(k);
    let o = options.get(k);
    if (!o) {
      o = h('option', { value: k });
      options.set(k, o);
      const i = optionOrder.add(k);
      const next = i + 1 < optionOrder.size ? options.get(optionOrder.at(i + 1)) : null;
      picker.insertBefore(o, next);
    }
    setText(o, optionText(d));
  }

  function dropOption(k) {
    const o = options.get(k);
    if (!o) return;
    o.remove();
    options.delete(k);
    optionOrder.remove(k);
  }

  function listDevices() {
    for (const k of [...options.keys()]) if (!store.statusDevices.has(k)) dropOption(k);
    for (const k of store.statusDevices.keys()) placeOption(k);
    picker.value = key && store.statusDevices.has(key) ? key : '';
  }

  picker.addEventListener('change', () => pick(picker.value || null));

  // ---- Reading the text ----

  function readText() {
    if (!key) return;
    clearTimeout(reading?.stall);
    reading = {
      found: null,
      stall: setTimeout(() => {
        if (reading)
          setText(readStatus, "Reading the display's expression … the unit has not answered yet: it lists records once its configuration has been quiet for a moment.");
      }, 4000),
    };
    setText(readStatus, "Reading the display's expression from the unit …");
    store.send(requestRecords(store.user, RECORD_TYPE, ['SC']));
  }

  function readDone() {
    clearTimeout(reading.stall);
    const found = reading.found;
    reading = null;
    setInForce(found ?? '');
    setText(readStatus, found === null ? 'The unit has no expression for this display.' : '');
  }

  function setInForce(text) {
    expression = text;
    setText(inForce, text === '' ? '(none)' : text);
    // An expression taken since the display was read: the note that it had none is old.
    if (text !== '' && !reading) setText(readStatus, '');
    inForce.classList.toggle('qw-unknown', text === '');
    if (!edited || editor.value === text) {
      editor.value = text;
      edited = false;
    }
    check();
  }

  store.on('record', (m) => {
    if (m.mnemonic !== 'SC' || !key) return;
    const r = readExpression(m.body);
    if (m.numbered) {
      if (!reading) return;
      if (r && r.key === key) reading.found = r.expression;
      if (m.part >= m.total) readDone();
      return;
    }
    // A change taken (made here, in another browser or, as the unit's push says, elsewhere).
    // A push that names the type alone (its record did not fit the frame): read again.
    if (m.cut && !reading && !edited) readText();
    if (!r || r.key !== key) return;
    if (pending && m.text === pending.text) {
      edited = false;
      finish('Taken by the unit', 'taken');
    } else if (m.text === lastSent && result.dataset.state === 'silent') {
      // The echo after the wait was given up: taken after all.
      setText(result, 'Taken by the unit');
      result.dataset.state = 'taken';
    }
    setInForce(r.expression);
  });
  store.on('empty', (m) => {
    if (m.mnemonic === 'SC' && reading) readDone();
  });

  // ---- Who may change it ----

  // A User's own record permissions for SC, asked under the mnemonic as the record type
  // name (the name the records are listed under, as the Records view asks).
  function askPermission() {
    clearTimeout(permission?.timer);
    permission = null;
    if (isAdmin(store)) return;
    const q = { target: store.user, recordType: RECORD_TYPE, mnemonic: 'SC' };
    const asked = {
      answer: new PermissionAnswer(q),
      silent: false,
      timer: setTimeout(() => {
        if (permission === asked && !asked.answer.done) {
          asked.silent = true;
          showPermission();
        }
      }, ANSWER_MS),
    };
    permission = asked;
    store.send(requestPermissions(store.user, q));
  }

  store.on('note', (m) => {
    if (m.letters !== 'PR' || !m.permission || !permission) return;
    const p = m.permission;
    if (!p.numbered) {
      // A saved change of this user's SC permissions: asked again.
      if (p.user === store.user && p.mnemonic === 'SC' && key) {
        askPermission();
        showPermission();
      }
      return;
    }
    if (permission.answer.take(p) && permission.answer.done) {
      clearTimeout(permission.timer);
      showPermission();
    }
  });
  // The level changed (the web users listed, or listed again): asked again.
  onLevel(store, () => {
    if (!key) return;
    askPermission();
    showPermission();
  });

  // The reason the text cannot be changed from here, or '' when it can.
  function readOnlyReason() {
    if (!key) return 'Pick a display first.';
    if (isAdmin(store) || !permission) return '';
    const who = `${store.user} (User)`;
    if (permission.silent)
      return `Read-only: the unit did not say within ${ANSWER_MS / 1000} s whether ${who} may change this display's expression.`;
    if (!permission.answer.done) return `Read-only until the unit says whether ${who} may change this display's expression …`;
    const verdict = permissionVerdict(permission.answer.entries, key);
    if (verdict.allowed) return '';
    return verdict.denied
      ? `Read-only: an Admin denied ${who} this display's SC record (record permissions); the unit refuses a User's change of it.`
      : `Read-only: no Admin allowed ${who} this display's SC record (record permissions); the unit refuses a User's change of a record no Admin allowed it.`;
  }

  function showPermission() {
    const reason = readOnlyReason();
    setText(readOnly, key ? reason : '');
    editor.readOnly = !!reason;
    editor.setAttribute('aria-readonly', String(!!reason));
    check();
  }

  // ---- Sending ----

  function check() {
    const reason = readOnlyReason();
    if (!key || reason) {
      composed = null;
      errors.replaceChildren();
      setText(message, key ? 'Nothing is sent: the text is read-only.' : '');
      send.disabled = true;
      return;
    }
    const r = composeExpression(key, editor.value);
    // An empty text would leave the display blank: nothing is sent for it.
    if (editor.value.trim() === '') {
      r.errors = [...r.errors, 'The text is empty: write the expression first (an empty one shows nothing on the display).'];
      r.message = null;
    }
    errors.replaceChildren(...r.errors.map((e) => h('p', {}, e)));
    composed = r.message;
    setText(message, composed === null ? 'Nothing is sent while a field is wrong.' : messageText(composed));
    // The unit takes a slip without a word and the display shows it as text: said here
    // first, and sent only on "Send anyway".
    const found = composed === null ? [] : lookAt(editor.value);
    findings.replaceChildren(
      ...(found.length
        ? [
            h('p', {}, `Before sending, look at ${found.length === 1 ? 'this' : `these ${found.length}`} (the unit would take the text as it is):`),
            h('ul', {}, ...found.map((f) => h('li', {}, f.what))),
            h('p', {}, '"Send anyway" sends it unchanged (a text meant as text).'),
          ]
        : []),
    );
    sendAnyway.hidden = !found.length;
    sendAnyway.disabled = composed === null || !!pending;
    send.disabled = composed === null || !!pending || found.length > 0;
  }

  function lookAt(text) {
    const routers = store.routerList.state === 'done' ? [...store.routers.values()].map((r) => r.name) : null;
    return checkExpression(text, { keywords: (reference.keywords ?? []).map((k) => k.name), routers });
  }

  editor.addEventListener('input', () => {
    edited = editor.value !== expression;
    check();
  });

  function finish(words, state) {
    if (!pending) return;
    clearTimeout(pending.timer);
    pending = null;
    setText(result, words);
    result.dataset.state = state;
    check();
  }

  send.addEventListener('click', () => sendComposed());
  sendAnyway.addEventListener('click', () => sendComposed());
  function sendComposed() {
    if (composed === null || pending) return;
    const text = composed;
    lastSent = text;
    pending = {
      text,
      timer: setTimeout(
        () =>
          finish(
            `Not taken: no answer from the unit within ${ANSWER_MS / 1000} s (the unit echoes every message it takes; see its output for why).`,
            'silent',
          ),
        ANSWER_MS,
      ),
    };
    setText(result, 'Sent; waiting for the unit …');
    result.dataset.state = 'sent';
    check();
    store.send(requestConfigMessage(store.user, text));
  }

  store.on('refusal', (r) => {
    const ours = r.letters === 'CM' && (!r.mnemonic || r.mnemonic === 'SC');
    if (pending && ours) finish(`Not taken: ${r.reason || 'the unit gave no reason'}`, 'refused');
    else if (ours && lastSent && result.dataset.state === 'silent') {
      // The refusal after the wait was given up (the unit's check of a runaway text
      // costs it its whole evaluation budget first).
      setText(result, `Not taken: ${r.reason || 'the unit gave no reason'}`);
      result.dataset.state = 'refused';
    }
    if (collectingNames && r.letters === 'TX') collectingNames = null;
    if (asking && r.letters === 'TW') {
      clearTimeout(asking);
      asking = null;
      collecting = null;
      trace = null;
      why.replaceChildren();
      setText(whyStatus, `The unit did not answer: ${r.reason || 'it gave no reason'}`);
    }
  });

  // ---- What it shows now ----

  function showResult() {
    const d = device();
    if (!d) {
      const listing = store.statusList.state !== 'done';
      setText(shownText, !key ? '' : listing ? 'not known yet: the unit is listing its displays …' : 'This display is no longer defined at the unit.');
      shownText.classList.add('qw-unknown');
      tallyLine.hidden = true;
      return;
    }
    tallyLine.hidden = false;
    if (d.result === null) {
      setText(shownText, notReportedText(d));
      shownText.classList.add('qw-unknown');
    } else {
      setText(shownText, d.text === '' ? ' ' : d.text);
      shownText.classList.remove('qw-unknown');
    }
    tally.fill(d);
  }

  store.on('status-device', (k) => {
    const o = options.get(k);
    const d = store.statusDevices.get(k);
    if (o && d) setText(o, optionText(d));
    if (k !== key) return;
    showResult();
    askSoon();
  });
  store.on('status-device-added', (k) => {
    placeOption(k);
    if (k === key) {
      picker.value = key;
      showResult();
    }
  });
  store.on('status-device-removed', (k) => {
    dropOption(k);
    if (k === key) {
      picker.value = '';
      showResult();
    }
  });

  // ---- Why ----

  function askTrace() {
    clearTimeout(askLater);
    askLater = null;
    if (!key || !visible || store.link.state !== 'connected') return;
    clearTimeout(asking);
    collecting = null;
    setText(whyStatus, 'asking the unit…');
    why.setAttribute('aria-busy', 'true');
    asking = setTimeout(() => {
      asking = null;
      collecting = null;
      why.removeAttribute('aria-busy');
      setText(
        whyStatus,
        `no answer from the unit within ${ANSWER_MS / 1000} s${trace ? ` (below: its answer of ${clock(trace.at)})` : ''}`,
      );
    }, ANSWER_MS);
    store.send(requestTrace(store.user, key));
    // The names asked with it: until they come the panel names what the trace names.
    names = null;
    collectingNames = [];
    store.send(requestTraceNames(store.user, key));
  }

  function askSoon() {
    if (!visible || !key) return;
    clearTimeout(askLater);
    askLater = setTimeout(askTrace, ASK_AGAIN_MS);
  }

  store.on('trace', (m) => {
    if (m.key !== key || !asking) return;
    if (m.entry === 'D') collecting = [m];
    else if (collecting) collecting.push(m);
    if (m.entry !== 'E' || !collecting) return;
    clearTimeout(asking);
    asking = null;
    trace = { trace: assembleTrace(collecting), at: Date.now() };
    collecting = null;
    why.removeAttribute('aria-busy');
    setText(whyStatus, `The unit's answer at ${clock(trace.at)}`);
    drawTrace(trace.trace);
  });

  store.on('trace-names', (m) => {
    if (m.key !== key || !collectingNames) return;
    collectingNames.push(m);
    if (m.entry !== 'E') return;
    names = assembleTraceNames(collectingNames);
    collectingNames = null;
    if (trace) drawTrace(trace.trace);
  });

  // A crosspoint change of an output the answer names: the unit is asked again. The
  // unit's push names an output as an expression writes it.
  // The routers the check names as known.
  for (const event of ['router-list', 'router-added', 'router-removed']) store.on(event, () => check());
  store.on('router', ({ router, outputs }) => {
    if (!trace || !visible) return;
    const name = store.routers.get(router)?.name;
    if (!name) return;
    const named = new Set(trace.trace.outputs.map((o) => o.name));
    for (const i of trace.trace.inputs) for (const p of i.paths) for (const x of p.hops) named.add(x.output);
    for (const n of [...named]) for (const x of names?.outputs.get(n) ?? []) named.add(x);
    if (outputs.some((o) => named.has(`${name}::${o}`))) askSoon();
  });

  function drawTrace(t) {
    const w = describeTrace(t, names);
    const parts = [h('p', {}, w.setting)];
    if (w.off) parts.push(h('p', { class: 'qw-trace-off' }, w.off));
    for (const p of w.problems) parts.push(h('p', { class: 'qw-field-error' }, p));
    if (w.nothing) parts.push(h('p', {}, w.nothing));
    if (w.inputs.length || w.outputs.length) parts.push(h('p', { class: 'qw-note' }, ON_AIR_MEANING));
    if (w.names) parts.push(h('p', { class: 'qw-note' }, w.names));
    if (w.inputs.length) {
      parts.push(h('h4', {}, 'Inputs read'));
      parts.push(
        h(
          'ul',
          { 'aria-label': 'Inputs read' },
          w.inputs.map((i) =>
            h(
              'li',
              {},
              h('span', { class: 'qw-io' }, i.name),
              `: ${i.state}`,
              i.none ? ` — ${i.none}` : '',
              i.paths.length
                ? h(
                    'ul',
                    { 'aria-label': 'On-air paths' },
                    i.paths.map((p) =>
                      h(
                        'li',
                        {},
                        p.title,
                        h('ol', { class: 'qw-hops', 'aria-label': 'Hops' }, p.hops.map((x) => h('li', { class: 'qw-text' }, x))),
                        p.more ? h('p', { class: 'qw-unknown' }, p.more) : '',
                      ),
                    ),
                  )
                : '',
            ),
          ),
        ),
      );
    }
    if (w.outputs.length) {
      parts.push(h('h4', {}, 'Outputs read'));
      parts.push(
        h(
          'ul',
          { 'aria-label': 'Outputs read' },
          w.outputs.map((o) =>
            h(
              'li',
              {},
              h('span', { class: 'qw-io' }, o.title),
              o.none
                ? ` — ${o.none}`
                : [' — its sources: ', h('ul', { 'aria-label': 'Sources' }, o.sources.map((s) => h('li', {}, s)))],
            ),
          ),
        ),
      );
    }
    why.replaceChildren(...parts);
  }

  ask.addEventListener('click', askTrace);

  // ---- Choosing a display ----

  function pick(k) {
    if (pending) finish('', 'idle');
    key = k && store.statusDevices.has(k) ? k : null;
    listDevices();
    clearTimeout(reading?.stall);
    reading = null;
    clearTimeout(asking);
    asking = null;
    collecting = null;
    collectingNames = null;
    names = null;
    trace = null;
    expression = null;
    edited = false;
    editor.value = '';
    setText(inForce, '');
    setText(result, '');
    setText(readStatus, '');
    why.replaceChildren();
    setText(whyStatus, '');
    const d = device();
    setText(pickStatus, d ? `${nameOf(d)}, address ${d.address}` : 'Pick a display to see its expression and why it shows what it shows.');
    ask.disabled = !key;
    showResult();
    if (key) {
      askPermission();
      readText();
      askTrace();
    }
    showPermission();
  }

  store.on('reset', () => {
    clearTimeout(asking);
    asking = null;
    collecting = null;
    reading = null;
    if (pending) finish('Not taken: the link to the unit dropped before it answered.', 'silent');
    listDevices();
  });
  let linkWas = store.link.state;
  store.on('link', (link) => {
    // Back after a drop: the text and the why again.
    const back = link.state === 'connected' && linkWas !== 'connected';
    linkWas = link.state;
    if (back && key && visible) {
      if (!edited) readText();
      askPermission();
      showPermission();
      askTrace();
    }
  });

  pick(null);
  return {
    root,
    pick(k) {
      pick(k);
    },
    shown() {
      visible = true;
      listDevices();
      if (key) {
        if (!edited && !reading) readText();
        askTrace();
      } else picker.focus();
    },
    hidden() {
      visible = false;
      clearTimeout(askLater);
    },
  };
}
