// Displays: every status device with what it shows now and its tally, one row each,
// updated row by row as the unit pushes changes.
import { h, gridTable, gridRow, setText, clock } from '../dom.js';
import { SortedKeys } from '../sorted.js';
import { FrameBatch, beforePaint } from '../batch.js';
import { VirtualRows } from '../virtual.js';
import { tallyWords } from '../displaycodes.js';
import { splitNetworkField } from '../protocol.js';
import { staleRoutersOf } from '../stale.js';

const LAMP_COLOURS = { off: '#5a5a5a', red: '#d00000', green: '#007a00', amber: '#c87800' };

// The program's word on a status-device type code ("W", or "/33" for an extended code).
export function typeInfo(types, code) {
  if (!code) return undefined;
  return code.startsWith('/') ? types[code.slice(1).toLowerCase()] : types[code] ?? types[code.toUpperCase()];
}

// What a display whose text the unit has not reported says, the same in every view: a
// new display's port first waits out its start-up, during which the unit sends it nothing
// and reports it blank.
export function notReportedText(d) {
  return d.startingUp ? "not reported yet: its port is starting up (the unit sends a new display nothing for its first seconds)" : 'not reported yet';
}

export function portName(digit) {
  if (digit === '0') return 'network';
  if (/^[1-9]$/.test(digit)) return `serial ${digit}`;
  return `port ${digit}`;
}

// A status device's name, port and type as the views show them: a network device's name
// without the address its field begins with.
export function describeDevice(types, d) {
  const info = typeInfo(types, d.type);
  const split = info?.network || (!info && /^[0-9A-Fa-f]{8}:/.test(d.field)) ? splitNetworkField(d.field) : null;
  const name = split ? split.name : d.field;
  const port = portName(d.portDigit) + (split?.ip ? ` ${split.ip}${split.ipport ? ':' + split.ipport : ''}` : '');
  const type = d.type ? `${info?.name ?? 'unknown type'} (${d.type})` : '';
  return { name, port, type };
}

// A display's three lamps drawn in their colours and the tally in words; `fill(d)` sets
// them from a status device as the store keeps it (unknown while not reported).
export function tallyLamps() {
  const lamps = ['left', 'text', 'right'].map((side) =>
    h('span', { class: 'qw-lamp', 'aria-hidden': 'true', 'data-side': side }),
  );
  const words = h('span');
  return {
    nodes: [...lamps, words],
    fill(d) {
      const tally = d.tally ?? { text: null, left: null, right: null };
      for (const span of lamps) {
        const colour = tally[span.dataset.side] ?? 'off';
        if (span.qwColour !== colour) {
          span.qwColour = colour;
          span.style.background = LAMP_COLOURS[colour];
          span.title = `${span.dataset.side} ${colour}`;
        }
      }
      setText(words, d.result === null ? 'unknown' : tallyWords(tally));
    },
  };
}

export const DISPLAY_COLUMNS = ['14%', '6%', '14%', '12%', '30%', '24%'];

// The text cell: the display's text, and after it the note of a router down, which keeps
// its whole width (the text gives way, its whole in the cell's title) in the console's
// own face rather than the text's fixed-width one.
const TEXT_CELL = { display: 'flex', alignItems: 'baseline' };
const TEXT_PART = { flex: '0 1 auto', minWidth: '0', overflow: 'hidden', textOverflow: 'ellipsis' };
const NOTE_PART = { flex: '0 0 auto', fontFamily: 'Arial, Helvetica, sans-serif' };

export function createDisplaysView(store, types) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' }, '');
  const problem = h('div', { role: 'alert' });
  const search = h('input', { type: 'search', 'aria-label': 'Search displays', placeholder: 'Search displays by name' });
  const count = h('span', {}, '');
  // Only the rows in the window are in the page (VirtualRows); every display is a row of
  // the list all the same, reached by scrolling and by the search. With 1,000 displays a
  // change to one out of view costs nothing, and one in view costs its row.
  // The text takes the widest column: a display's text and, while a router it reads is
  // down, the note saying so, which is shown whole at 1280 px.
  const { table: t, body, columns } = gridTable(
    'Status devices',
    ['Name', 'Address', 'Port', 'Type', 'Text', 'Tally'],
    DISPLAY_COLUMNS,
  );
  root.append(h('div', { class: 'qw-toolbar' }, search, ' ', count), progress, problem, t);
  const order = new SortedKeys(); // every display's key
  const names = new Map(); // key -> its name in lower case, for the search
  let filter = '';
  let stallTimer = null;

  const describe = (d) => describeDevice(types, d);
  const shows = (key) => !filter || (names.get(key) ?? '').includes(filter);

  // A row's cells and its three lamps, made once and filled for whichever display it
  // draws; a status push changes only the text, the lamps' colours and the tally's words.
  // The name leads to the display's expression and why it shows what it shows.
  function makeRow() {
    const tally = tallyLamps();
    const name = h('a', { href: '#Expression', title: 'Its expression, and why it shows what it shows' });
    const tr = gridRow(columns, 6, [null, null, null, null, 'qw-text', null]);
    name.addEventListener('click', (e) => {
      e.preventDefault();
      store.emit('show-expression', tr.qwKey);
    });
    tr.qwCells[0].append(name);
    tr.qwCells[5].append(...tally.nodes);
    tr.qwTally = tally;
    tr.qwName = name;
    const shown = h('span', { style: TEXT_PART });
    const stale = h('span', { class: 'qw-stale-note', style: NOTE_PART });
    Object.assign(tr.qwCells[4].style, TEXT_CELL);
    tr.qwCells[4].append(shown, stale);
    tr.qwShown = shown;
    tr.qwStaleNote = stale;
    return tr;
  }

  function fillDefinition(tr, key, d) {
    const { name, port, type } = describe(d);
    const c = tr.qwCells;
    setText(tr.qwName, name);
    setText(c[1], d.address);
    setText(c[2], port);
    setText(c[3], type);
    tr.dataset.name = name.toLowerCase();
    tr.qwDefinition = key + '|' + d.field + '|' + d.type;
  }

  function fillStatus(tr, d) {
    const text = tr.qwCells[4];
    const note = stale.note(tr.qwKey, clock);
    if (d.result === null) {
      setText(tr.qwShown, notReportedText(d));
      text.classList.add('qw-unknown');
    } else {
      text.classList.remove('qw-unknown');
      setText(tr.qwShown, d.text);
    }
    // A router the expression reads is down: the text is what the unit last had.
    setText(tr.qwStaleNote, note ? ` — ${note}` : '');
    const title = note ? `${d.result === null ? notReportedText(d) : d.text} — router ${note}: the unit keeps the display at what it last had from it` : '';
    if (text.title !== title) text.title = title;
    tr.qwTally.fill(d);
  }

  // A router a display's expression reads gone: its row says so.
  const stale = staleRoutersOf(store);
  stale.watch((key) => (key === undefined ? refreshAll() : batch.note(key)));
  const refreshAll = () => {
    for (const key of order.keys) batch.note(key);
  };

  const rows = new VirtualRows(body, {
    make: makeRow,
    fill(tr, key) {
      const d = store.statusDevices.get(key);
      if (!d) return;
      if (tr.qwDefinition !== key + '|' + d.field + '|' + d.type) fillDefinition(tr, key, d);
      fillStatus(tr, d);
    },
  });
  const showKeys = () => rows.setKeys(filter ? order.keys.filter(shows) : order.keys);

  // The devices changed since the last frame, drawn together: the first list's 1,000
  // records make a few updates of the page, not 1,000.
  let listChanged = false;
  const batch = new FrameBatch(
    (keys) => {
      const before = order.size;
      let moved = false; // a display added or removed, or its name changed under a search
      for (const key of keys) {
        if (key === LIST) continue;
        const d = store.statusDevices.get(key);
        if (!d) {
          if (order.remove(key) >= 0) moved = true;
          names.delete(key);
          continue;
        }
        const name = describe(d).name.toLowerCase();
        if (!order.has(key)) {
          order.add(key);
          moved = true;
        } else if (filter && names.get(key) !== name) moved = true;
        names.set(key, name);
        rows.refresh(key);
      }
      if (moved) showKeys();
      if (keys.some((k) => k !== LIST)) setText(count, `${order.size} status device${order.size === 1 ? '' : 's'}`);
      // A device made after the list said there were none: the list's note goes.
      if (listChanged || order.size !== before) showList();
      listChanged = false;
    },
    beforePaint,
  );
  const LIST = Symbol('list');

  function showList() {
    const s = store.statusList;
    clearTimeout(stallTimer);
    problem.replaceChildren();
    if (s.state === 'loading') {
      setText(progress, s.total ? `Loading status devices … ${s.received} of ${s.total}` : 'Loading status devices …');
      stallTimer = setTimeout(() => {
        setText(
          progress,
          'Loading status devices … the unit has not answered yet: it lists records once its configuration has been quiet for a moment.',
        );
      }, 4000);
    } else if (s.state === 'done') {
      setText(progress, order.size ? '' : 'The unit has no status devices defined.');
    } else {
      setText(progress, '');
    }
  }

  const note = (key) => batch.note(key);
  store.on('status-device', note);
  store.on('status-device-added', note);
  store.on('status-device-removed', note);
  store.on('status-list', () => {
    listChanged = true;
    batch.note(LIST);
  });
  store.on('reset', () => {
    batch.clear();
    listChanged = false;
    order.clear();
    names.clear();
    rows.clear();
    setText(count, '');
    showList();
  });
  search.addEventListener('input', () => {
    filter = search.value.trim().toLowerCase();
    showKeys();
  });
  return root;
}
