// Debug log: the main page's debug section, shown in its own view. Its "Active" check box
// turns the page's debug printing on; each record block's "UPDATE" button fills its two
// tables with the messages of that code the page has received, newest last.
import { h } from '../dom.js';
import { typeOf } from '../records/fields.js';

// The record blocks of the debug section, by code.
export const DEBUG_CODES = [
  'DS', 'OC', 'SC', 'SD', 'SR', 'GR', 'GN', 'VS', 'DT', 'DG', 'SN', 'DN', 'LSN', 'LDN', 'DR', 'TA', 'TM', 'PI',
  'PR', 'MCF', 'ES', 'WO', 'CD', 'CX', 'FT', 'SYNC', 'ERR',
];

// A message as one readable line: NUL shown as "\0", ETX as "\3".
export function printable(text) {
  return String(text).replace(/\0/g, '\\0').replace(/\x03/g, '\\3').replace(/\x04/g, '\\4');
}

// The plain words the section's bare labels are given: its captions "DS_KEY" and "DS",
// its buttons "UPDATE" and "[F2] UPDATE ALL" (what each fills is the page's own doing,
// below). `meaning` is the record codec's word on the code, when it has one.
export function debugLabels(code, meaning = typeOf(code)?.meaning) {
  const what = `${code} messages${meaning ? ` (${meaning})` : ''}`;
  return {
    keyCaption: `${code}: when received`,
    keyTitle: `The number and the time of each ${what} this page has received`,
    recordCaption: `${code}: the messages`,
    recordTitle: `Each ${what} this page has received, newest last: a record or status report as its text came after the reply's header and user name (\\0 a NUL), any other message as the page read it ("read as", its kind and fields)`,
    button: `Show the ${code} messages`,
    buttonTitle: `Fills the two tables above with the ${what} this page has received since it opened`,
  };
}
export const UPDATE_ALL = {
  button: 'Show every kind (F2)',
  title: 'Fills every table below with the messages of its kind this page has received since it opened; the F2 key does the same while this view is shown',
};

// What the view says of the kinds received (`counts`: code -> the messages of it this
// page has): the kinds with messages, by code and number, then those with none yet.
export function kindsText(counts) {
  const have = DEBUG_CODES.filter((c) => (counts.get(c) ?? 0) > 0);
  const none = DEBUG_CODES.filter((c) => !have.includes(c));
  const got = have.length ? `Received so far: ${have.map((c) => `${c} (${counts.get(c)})`).join(', ')}.` : 'Nothing received yet.';
  return none.length ? `${got} None yet of ${none.join(', ')}: their blocks are not shown.` : got;
}

// One message as its table row shows it: a record (and an unknown reply) as its text came
// after the reply's header and user name, a status report as its record came ("SR", the
// key, NUL, the text, NUL); any other message the page keeps only as it read it, so it is
// shown so: "read as <kind>: " and its fields.
export function messageRow(m) {
  if (m.kind === 'status') return `SR${m.key}\0${m.text}\0`;
  if (typeof m.text === 'string') return m.text;
  const { kind, ...fields } = m;
  return `read as ${kind}: ${JSON.stringify(fields)}`;
}

// The store's name for a block's code (the alive bits are kept under "alive").
const receivedName = (code) => (code === 'SYNC' ? 'alive' : code);

export function createDebugLogView(store) {
  const root = h('div', { class: 'qw-view' });
  const missing = h('p', {}, 'The main page carries no debug section.');
  root.append(missing);
  let section = null;

  function attach() {
    section = document.getElementById('debug-div');
    if (!section) return;
    missing.remove();
    root.append(section);
    // The main style sheet places the section for a page of its own (floated, pulled up,
    // its log pushed half a page down); in this view it stands where the view is.
    Object.assign(section.style, { display: 'block', float: 'none', marginTop: '0' });
    const log = document.getElementById('echo-log');
    if (log) Object.assign(log.style, { marginTop: '0', width: 'auto' });
    const check = document.getElementById('checkLogFlag');
    if (check && !check.getAttribute('aria-label')) check.setAttribute('aria-label', 'Active');
    const clear = document.getElementById('clearLogBut');
    if (clear && typeof window.clearLog === 'function') clear.addEventListener('click', () => window.clearLog());
    // The section's bare labels in plain words, each with what it does as its title.
    for (const code of DEBUG_CODES) {
      const words = debugLabels(code);
      const key = document.getElementById(`t_${code.toLowerCase()}_idx`);
      const rec = document.getElementById(`t_${code.toLowerCase()}`);
      if (key?.caption) Object.assign(key.caption, { textContent: words.keyCaption, title: words.keyTitle });
      if (rec?.caption) Object.assign(rec.caption, { textContent: words.recordCaption, title: words.recordTitle });
      const button = key?.closest('.outter')?.querySelector('.updatelogbutton');
      if (button) Object.assign(button, { textContent: words.button, title: words.buttonTitle });
    }
    for (const b of section.querySelectorAll('button'))
      if (b.getAttribute('onclick')?.startsWith('fnshow_update_all')) {
        Object.assign(b, { textContent: UPDATE_ALL.button, title: UPDATE_ALL.title });
        b.after(kinds);
      }
    // The section's spacers (blank lines) take no room here; a block stands only once it
    // holds messages.
    for (const d of section.querySelectorAll(':scope > div, #echo-log > div'))
      if (!d.id && !d.className && d.querySelector('br') && !d.textContent.trim()) d.classList.add('qw-spacer');
    for (const br of section.querySelectorAll(':scope > br, #echo-log > br')) br.classList.add('qw-spacer');
    for (const code of DEBUG_CODES) update(code, false);
  }

  // The kinds this page has received, said above the blocks.
  const kinds = h('p', { class: 'qw-kinds', role: 'status', 'aria-label': 'Kinds received' });
  function sayKinds() {
    const counts = new Map(DEBUG_CODES.map((c) => [c, (store.received.get(receivedName(c)) ?? []).length]));
    const text = kindsText(counts);
    if (kinds.textContent !== text) kinds.textContent = text;
  }

  // The F2 key fills every table while the view is shown, as its button says.
  let visible = false;
  // While shown, the blocks and the kinds follow what comes.
  setInterval(() => {
    if (!visible || !section) return;
    for (const code of DEBUG_CODES) update(code, false);
    sayKinds();
  }, 1000);
  document.addEventListener('keydown', (e) => {
    if (!visible || e.key !== 'F2') return;
    e.preventDefault();
    handlers.updateAll();
  });

  // Fills a block's tables (`fill` false: only shows or hides it by whether it has
  // messages to show).
  function update(code, fill = true) {
    const key = document.getElementById(`t_${code.toLowerCase()}_idx`);
    const rec = document.getElementById(`t_${code.toLowerCase()}`);
    if (!key || !rec) return;
    const list = store.received.get(receivedName(code)) ?? [];
    const block = key.closest('.outter');
    const filled = rec.tBodies[0]?.rows.length > 0;
    if (!fill) {
      block?.classList.toggle('qw-empty', !filled && list.length === 0);
      block?.classList.toggle('qw-filled', !!filled);
      return;
    }
    block?.classList.toggle('qw-empty', list.length === 0);
    block?.classList.toggle('qw-filled', list.length > 0);
    const keyBody = key.tBodies[0] ?? key.appendChild(document.createElement('tbody'));
    const recBody = rec.tBodies[0] ?? rec.appendChild(document.createElement('tbody'));
    keyBody.replaceChildren(...list.map((e, i) => h('tr', {}, h('td', {}, `${i + 1} ${new Date(e.at).toTimeString().slice(0, 8)}`))));
    recBody.replaceChildren(...list.map((e) => h('tr', {}, h('td', {}, printable(messageRow(e.message))))));
  }

  // The handlers the debug section's markup calls (defined by the page body, which hands
  // them on here).
  const handlers = {
    logflag(el) {
      window.debugFlag = !!el.checked;
      el.value = el.checked ? 'true' : 'false';
    },
    updateAll() {
      for (const code of DEBUG_CODES) update(code);
      sayKinds();
    },
    update(code) {
      update(String(code).toUpperCase());
    },
  };

  // Every message the page reads is printed to the debug log while it is active.
  store.on('record', (m) => {
    if (window.debugFlag && typeof window.debug_print === 'function')
      window.debug_print(`${m.mnemonic}: ${escapeHtml(printable(m.text))}`);
  });

  return {
    root,
    attach,
    handlers,
    shown() {
      visible = true;
      for (const code of DEBUG_CODES) update(code, false);
      sayKinds();
    },
    hidden() {
      visible = false;
    },
  };
}

function escapeHtml(s) {
  return s.replace(/[&<>"]/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' })[c]);
}
