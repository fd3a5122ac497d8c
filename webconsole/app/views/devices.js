// Add a device: the rows of the program's own equipment table (qmxweb/equipment.js, which
// the build writes from the table docs/equipment.md is written from), found by maker,
// model, protocol or row number. A row chosen shows a form of what it needs, started at
// the row's example; every field is checked by the record codec as it is typed, the
// message it composes is shown, and "Send to the unit" sends it (with a display's
// expression record, when one is given). The result is what the unit says: its echo of
// the message (taken), its refusal, or nothing within 2 s. The device then shows in the
// Displays and Routers views, which follow the unit's records.
//
// createDevicesView(store, {equipmentRows, types}) -> {root, shown()}
// The parts without the page (node's cases use them):
//   matchRows(rows, query)   the rows a search finds
//   formOf(row)              the form's inputs, each {id, label, hint, value, feeds}
//   composeRow(row, values)  {messages, main, shown, errors: {<input id>: reason}}: every
//                            message to send, in order, and the row's own record of them
//   removalOf(row, values)   the same for the message that takes the device away
//   occupant(row, recordValues, store, types, known)  what the unit has at the key of a
//                            composed record's values (composeRow's `values`):
//                            {what, detail, readers} in words: what it is ("CAM1 at
//                            address 00011, port network 127.0.0.1:8900, type …", "router
//                            VH"), a router's size as defined and what the unit follows of
//                            it (", defined with 8 inputs and 8 outputs (…)"), and the
//                            displays whose expressions read it; or null
//   UnitDefinitions          what `known` is: the routers' DR records and the routers the
//                            displays' expressions read, as the unit lists and echoes them
import { h, setText } from '../dom.js';
import { requestConfigMessage, requestRecords, requestRouters } from '../protocol.js';
import { compose, composeRemoval, messageText, parse, valuesOf } from '../records/codec.js';
import { dottedIp, sdNameForm } from '../records/fields.js';
import { guarded } from '../access.js';
import { routersRead } from '../stale.js';
import { describeDevice } from './displays.js';
import { readExpression } from './expression.js';

// How long the unit has to echo a message before the page says it did not answer.
export const ANSWER_MS = 2000;

// ---- What the unit has defined, and what reads it ----

// A router's record (DR) holds the size the installer defined; the unit's router list
// names only the inputs and outputs it follows (those its configuration refers to). The
// routers a display's expression reads are the names it writes before "::" (its SC
// record). Both are asked of the unit when a router row is first chosen, and kept current
// by the unit's echoes and its changes made elsewhere.
//   definitions       Map name -> {inputs, outputs}, as defined
//   definitionsState  'idle', 'asking' or 'listed'
//   reads             Map display key -> [router name]
//   readsState        'idle', 'asking' or 'listed'
export class UnitDefinitions {
  constructor(store) {
    this.store = store;
    this.changed = () => {};
    this.forget();
    const incoming = { DR: null, SC: null };
    store.on('record', (m) => {
      if (m.mnemonic !== 'DR' && m.mnemonic !== 'SC') return;
      if (m.numbered) {
        // A list (this view's, or another view's of the same type): whole, it is the unit's.
        if (m.part === 1 || !incoming[m.mnemonic]) incoming[m.mnemonic] = new Map();
        this.take(m, incoming[m.mnemonic]);
        if (m.part >= m.total) {
          if (m.mnemonic === 'DR') [this.definitions, this.definitionsState] = [incoming.DR, 'listed'];
          else [this.reads, this.readsState] = [incoming.SC, 'listed'];
          incoming[m.mnemonic] = null;
          this.changed();
        }
        return;
      }
      // A change: the unit named its type alone, or the record as it took it.
      if (m.cut) {
        if ((m.mnemonic === 'DR' ? this.definitionsState : this.readsState) !== 'idle') this.ask(m.mnemonic);
        return;
      }
      this.take(m, m.mnemonic === 'DR' ? this.definitions : this.reads);
      this.changed();
    });
    store.on('empty', (m) => {
      if (m.mnemonic === 'DR') [this.definitions, this.definitionsState] = [new Map(), 'listed'];
      else if (m.mnemonic === 'SC') [this.reads, this.readsState] = [new Map(), 'listed'];
      else return;
      this.changed();
    });
    store.on('reset', () => {
      incoming.DR = incoming.SC = null;
      this.forget();
      this.changed();
    });
  }

  forget() {
    this.definitions = new Map();
    this.definitionsState = 'idle';
    this.reads = new Map();
    this.readsState = 'idle';
  }

  take(m, into) {
    if (m.mnemonic === 'DR') {
      const p = parse('DR', m.body);
      const of = (name) => p.fields.find((f) => f.name === name)?.value;
      const name = of('name');
      if (typeof name !== 'string' || !name) return;
      const inputs = of('inputs');
      const outputs = of('outputs');
      if (!Number.isInteger(inputs) || !Number.isInteger(outputs)) return;
      // No inputs and no outputs take the router away.
      if (inputs === 0 && outputs === 0) into.delete(name);
      else into.set(name, { inputs, outputs });
    } else {
      const e = readExpression(m.body);
      if (e) into.set(e.key, routersRead(e.expression));
    }
  }

  // The lists not known yet asked of the unit.
  askOnce() {
    if (this.definitionsState === 'idle') this.ask('DR');
    if (this.readsState === 'idle') this.ask('SC');
  }

  ask(mnemonic) {
    if (mnemonic === 'DR') this.definitionsState = this.definitionsState === 'listed' ? 'listed' : 'asking';
    else this.readsState = this.readsState === 'listed' ? 'listed' : 'asking';
    this.store.send(requestRecords(this.store.user, mnemonic, [mnemonic]));
  }
}

const plural = (n, one, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;
// The names listed in a sentence, at most this many (then "and 12 more").
const NAMES_SHOWN = 8;

// The displays whose expressions read router `name`, by the names the Displays view gives
// them: [name], in the order of their keys.
export function displaysReading(name, known, store, types = {}) {
  const out = [];
  for (const [key, routers] of [...(known?.reads ?? new Map())].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    if (!routers.includes(name)) continue;
    const d = store.statusDevices?.get(key);
    // A display the unit's list no longer has is gone, its expression with it.
    if (!d && store.statusList?.state === 'done') continue;
    out.push(d ? describeDevice(types, d).name : `the display at address ${key.slice(2)}`);
  }
  return out;
}

// What depends on router `name`, in words: the displays whose expressions read it.
export function readersText(name, known, store, types = {}) {
  const names = displaysReading(name, known, store, types);
  if (known?.readsState !== 'listed') {
    if (names.length) return `${plural(names.length, 'display')} the page knows of ${names.length === 1 ? 'reads' : 'read'} ${name} (${listed(names)}); the unit has not listed every display's expression yet.`;
    return `Which displays read ${name} is not known yet: the page is asking the unit for the displays' expressions …`;
  }
  if (!names.length) return `No display's expression reads ${name}.`;
  return `${plural(names.length, 'display')} ${names.length === 1 ? 'reads' : 'read'} ${name} (${names.length === 1 ? 'its expression names' : 'their expressions name'} it): ${listed(names)}.`;
}

function listed(names) {
  const shown = names.slice(0, NAMES_SHOWN).join(', ');
  return names.length > NAMES_SHOWN ? `${shown} and ${names.length - NAMES_SHOWN} more` : shown;
}

// A router as the installer defined it (its record's size) and what the unit follows of
// it: the words after its name, their own punctuation first.
function routerDetail(name, known, store) {
  const def = known?.definitions?.get(name);
  const r = [...(store.routers?.values() ?? [])].find((x) => x.name === name);
  const follows = r ? `the unit follows ${r.inputs} of its inputs and ${r.outputs} of its outputs, those its configuration refers to` : '';
  if (def) return `, defined with ${plural(def.inputs, 'input')} and ${plural(def.outputs, 'output')}${follows ? ` (${follows})` : ''}`;
  // A unit that lists a page no record of the router (an older unit lists its stored
  // routers to a web user of its own alone) leaves the size unknown, and the page says so.
  const unknown = known?.definitionsState === 'listed'
    ? 'its size as defined is not known: the unit listed this page no record of it'
    : 'its size as defined: asking the unit …';
  return ` (${unknown}${follows ? `; ${follows}` : ''})`;
}

// ---- What the unit has at the form's key ----

export function occupant(row, values, store, types = {}, known = null) {
  const v = values ?? {};
  if (row.mnemonic === 'SD') {
    const d = store.statusDevices.get(`${v.unit}${v.port}${v.address}`);
    if (!d) return null;
    const { name, port, type } = describeDevice(types, d);
    return { what: `${name} at address ${d.address}, port ${port}${type ? `, type ${type}` : ''}`, detail: '', readers: '' };
  }
  if (row.mnemonic === 'DR') {
    const listedRouter = [...store.routers.values()].some((x) => x.name === v.name);
    if (!listedRouter && !known?.definitions?.has(v.name)) return null;
    return { what: `router ${v.name}`, detail: routerDetail(v.name, known, store), readers: readersText(v.name, known, store, types) };
  }
  return null;
}

// ---- Finding a row ----

function searchText(row) {
  return `${row.row} ${row.model} ${row.kind} ${row.transport} ${row.mnemonic}`.toLowerCase();
}

// Every word of the query in the row's number, model, kind, transport or record; a query
// that is a number alone finds that row first.
export function matchRows(rows, query) {
  const q = String(query ?? '').trim().toLowerCase();
  if (!q) return rows.slice();
  const words = q.split(/\s+/);
  const found = rows.filter((r) => words.every((w) => searchText(r).includes(w)));
  if (/^\d+$/.test(q)) {
    const exact = found.filter((r) => String(r.row) === q);
    return [...exact, ...found.filter((r) => String(r.row) !== q)];
  }
  return found;
}

export const rowLabel = (row) => `${row.row} ${row.model}: ${row.kind}`;

// ---- The form ----

const DOTTED = /^(\d{1,3})\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/;
const hex = (n, w) => n.toString(16).toUpperCase().padStart(w, '0');

// An IP address as typed: dotted (192.168.10.20) made the 8 hex digits of the record; any
// other text passed as it is, for the codec to judge.
function ipField(text) {
  const m = DOTTED.exec(text.trim());
  if (!m) return { value: text.trim() };
  const parts = m.slice(1).map(Number);
  if (parts.some((p) => p > 255)) return { value: null, error: `is ${text.trim()}; each part of an IP address is 0 to 255` };
  return { value: parts.map((p) => hex(p, 2)).join('') };
}

const shownIp = (hex8) => dottedIp(hex8) ?? hex8;

// A count typed in decimal (16) becomes a number the codec writes in the record's hex; any
// other text goes as it is.
const countField = (text) => (/^\d+$/.test(text.trim()) ? Number(text.trim()) : text.trim());

function exampleValues(row) {
  if (!row.example) return null;
  return valuesOf(parse(row.mnemonic, row.example.slice(2)));
}

// The parts of an SD name field the form shows apart: the device's IP address and port
// and its own name, or a window's screen and window.
function nameParts(row, v) {
  const form = sdNameForm(v.type, v.extended === undefined ? undefined : parseInt(v.extended, 16));
  if (form && dottedIp(v.name.slice(0, 8))) {
    const hasPort = form === 'port' && v.name[8] === ':' && /^[0-9A-Fa-f]{4}$/.test(v.name.slice(9, 13));
    return { form: hasPort ? 'ip-port' : 'ip', ip: v.name.slice(0, 8), ipPort: hasPort ? parseInt(v.name.slice(9, 13), 16) : null, name: v.name.slice(hasPort ? 13 : 8) };
  }
  const sep = v.name.indexOf('::');
  if (row.link === 'window' && sep > 0) return { form: 'window', screen: v.name.slice(0, sep), name: v.name.slice(sep + 2) };
  return { form: 'plain', name: v.name };
}

// The inputs of a row's form, each with the example's value. `feeds` names the record
// field the input goes into.
export function formOf(row) {
  const v = exampleValues(row);
  if (!v) return [];
  const inputs = [];
  const add = (id, label, hint, value, feeds = id) => inputs.push({ id, label, hint, value: String(value), feeds });
  for (const f of row.fields) {
    if (row.mnemonic === 'DR') {
      if (f === 'port') add('port', 'Serial port', 'the serial port digit, 1-9 (1 is the configuration console\'s while it is on)', v.port);
      else if (f === 'address1' && row.link === 'sbus')
        add('address1', 'S-Bus address', "8 hex digits: the router's S-Bus address (top byte) and the unit's (low byte)", v.address1);
      else if (f === 'address1') add('address1', 'IP address', 'the device\'s address, e.g. 192.168.10.20', shownIp(v.address1));
      else if (f === 'address2') add('address2', 'Backup IP address', 'a backup device\'s address; 0.0.0.0 for none', shownIp(v.address2));
      else if (f === 'inputs') add('inputs', 'Inputs', 'the number of inputs', parseInt(v.inputs, 16));
      else if (f === 'outputs') add('outputs', 'Outputs', 'the number of outputs', parseInt(v.outputs, 16));
      else if (f === 'name') add('name', 'Name', 'the router\'s name, its key in the unit', v.name);
      else if (f === 'format')
        add('format', row.link === 'serial' ? 'Serial line' : 'Network port',
          row.link === 'serial' ? 'speed/bits/parity/stop (9600/8/n/1); empty: the driver\'s own line' : ':port for another TCP or UDP port; empty: the driver\'s own', v.format);
    } else if (row.mnemonic === 'SD') {
      if (f === 'port') add('port', 'Serial port', 'the serial port digit, 1-9 (1 is the configuration console\'s while it is on)', v.port);
      else if (f === 'address')
        add('address', row.display ? 'Display ID and section' : 'Address',
          row.display ? 'the display ID in decimal and the section digit: 00011 is display 1, section 1' : 'the device\'s address', v.address);
      else if (f === 'size') add('size', 'Size', 'two hex digits (the number of points of a GPI box)', v.size);
      else if (f === 'name') {
        const p = nameParts(row, v);
        if (p.form === 'ip' || p.form === 'ip-port') add('ip', 'IP address', 'the device\'s address, e.g. 192.168.10.30', shownIp(p.ip), 'name');
        if (p.form === 'ip-port') add('ipPort', 'Network port', 'the device\'s TCP or UDP port', p.ipPort, 'name');
        if (p.form === 'window') add('screen', 'Screen', 'the name of the screen\'s device this window is on', p.screen, 'name');
        add('name', p.form === 'window' ? 'Window' : 'Name', p.form === 'window' ? 'the window on the screen' : 'the device\'s name', p.name);
      }
    }
  }
  if (row.display) add('expression', 'Expression (optional)', "what the display shows, e.g. AC(1)'CAM 1'; sent as its SC record", '');
  return inputs;
}

// The record values of the form's values over the example's.
function recordValues(row, values, errors) {
  const v = exampleValues(row);
  const get = (id) => String(values[id] ?? '');
  const given = (id) => Object.prototype.hasOwnProperty.call(values, id);
  for (const f of row.fields) {
    if (row.mnemonic === 'DR') {
      if (f === 'address1' || f === 'address2') {
        if (!given(f)) continue;
        if (row.link === 'sbus') v[f] = get(f).trim();
        else {
          const r = ipField(get(f));
          if (r.error) errors[f] = r.error;
          else v[f] = r.value;
        }
      } else if (f === 'inputs' || f === 'outputs') {
        if (given(f)) v[f] = countField(get(f));
      } else if (given(f)) v[f] = get(f);
    } else if (row.mnemonic === 'SD') {
      if (f !== 'name') {
        if (given(f)) v[f] = get(f);
        continue;
      }
      const p = nameParts(row, v);
      const name = given('name') ? get('name') : p.name;
      if (p.form === 'ip' || p.form === 'ip-port') {
        const r = given('ip') ? ipField(get('ip')) : { value: p.ip };
        if (r.error) errors.ip = r.error;
        let port = '';
        if (p.form === 'ip-port') {
          const text = given('ipPort') ? get('ipPort').trim() : String(p.ipPort);
          if (!/^\d+$/.test(text) || Number(text) > 65535) errors.ipPort = `is "${text}"; a port is a number, 0 to 65535`;
          else port = ':' + hex(Number(text), 4);
        }
        v.name = (r.value ?? '') + port + name;
      } else if (p.form === 'window') {
        v.name = (given('screen') ? get('screen') : p.screen) + '::' + name;
      } else v.name = name;
    }
  }
  return v;
}

// Which input a record field's error belongs beside.
function inputOf(row, field, reason) {
  const ids = formOf(row).map((i) => i.id);
  if (field === 'name' && row.mnemonic === 'SD' && /IP address/.test(reason) && ids.includes('ip')) return 'ip';
  if (ids.includes(field)) return field;
  return 'message';
}

function composeWith(row, values, removal) {
  const errors = {};
  if (!row.example) return { messages: [], shown: '', errors: { message: 'this row is not set up by a message from here' } };
  const v = recordValues(row, values, errors);
  const r = (removal ? composeRemoval : compose)(row.mnemonic, v);
  for (const e of r.errors) {
    const id = inputOf(row, e.field, e.reason);
    errors[id] ??= `${e.field === 'message' ? 'The message' : labelOf(row, id)} ${e.reason}`;
  }
  const messages = [];
  if (r.message && !Object.keys(errors).length) {
    if (removal) messages.push(r.message);
    else {
      // The messages the row's set-up gives before its example go first (the GPI port's
      // type and base), those after it follow (an output the unit asks the router about).
      const at = row.messages.indexOf(row.example);
      messages.push(...row.messages.slice(0, Math.max(at, 0)), r.message, ...row.messages.slice(at + 1));
      const expression = String(values.expression ?? '');
      if (row.display && expression !== '') {
        const sc = compose('SC', { unit: v.unit, port: v.port, address: v.address, expression, anchor: 'FFFF', cursor: 'FFFF' });
        if (sc.message) messages.push(sc.message);
        else for (const e of sc.errors) errors.expression ??= `Expression ${e.reason}`;
      }
    }
  }
  if (Object.keys(errors).length) return { messages: [], main: null, shown: '', errors, values: v };
  return { messages, main: r.message, shown: messages.map(messageText).join('\n'), errors, values: v };
}

function labelOf(row, id) {
  return formOf(row).find((i) => i.id === id)?.label ?? id;
}

export const composeRow = (row, values) => composeWith(row, values, false);
export const removalOf = (row, values) => composeWith(row, values, true);

// ---- The view ----

export function createDevicesView(store, { equipmentRows = [], types = {} } = {}) {
  // An SD row's type as the program names it (statdev_types.js): "TSL 3.1/4.0 TCP client (W)".
  function statusDeviceType(row) {
    if (row.mnemonic !== 'SD') return '';
    const v = exampleValues(row);
    const code = v.type === '/' ? String(v.extended).toLowerCase() : v.type;
    const name = types[code]?.name;
    return name ? `${name} (${v.type === '/' ? '/' + v.extended : v.type})` : '';
  }
  const root = h('div', { class: 'qw-view qw-devices' });
  const search = h('input', { type: 'search', class: 'qw-search', 'aria-label': 'Find a device', placeholder: 'Maker, model, protocol or row number' });
  const count = h('span', { role: 'status', 'aria-live': 'polite' }, '');
  const list = h('ul', { class: 'qw-device-rows', 'aria-label': 'Equipment rows' });
  const form = h('form', { class: 'qw-device-form', hidden: true, 'aria-label': 'Device set-up' });
  // A User's page shows the form read-only (the reason above the rows): the unit refuses
  // a User's new records.
  const changes = guarded(store, { what: 'set up devices', refused: 'new records' }, form);
  root.append(
    changes.note,
    h('div', { class: 'qw-toolbar' }, search, ' ', count),
    ...(equipmentRows.length ? [] : [h('p', { role: 'alert' }, 'The equipment table (equipment.js) is not installed on the unit.')]),
    list,
    changes.box,
  );

  let chosen = null;
  const buttons = new Map();
  // What the unit has defined and what reads it, for the questions before a send.
  const known = new UnitDefinitions(store);
  let questionAgain = () => {};
  known.changed = () => questionAgain();
  for (const topic of ['status-device-added', 'status-device-removed', 'router-added', 'router-removed'])
    store.on(topic, () => questionAgain());
  for (const row of equipmentRows) {
    const b = h('button', { type: 'button', 'aria-pressed': 'false' }, `${row.model} ${row.kind}`);
    b.addEventListener('click', () => choose(row));
    const li = h('li', {}, b, h('span', { class: 'qw-row-number' }, ` row ${row.row}, ${row.transport.replace(/`/g, '')}`));
    buttons.set(row, { li, b });
    list.append(li);
  }

  function filter() {
    const found = new Set(matchRows(equipmentRows, search.value));
    for (const [row, { li }] of buttons) li.hidden = !found.has(row);
    setText(count, `${found.size} of ${equipmentRows.length} rows`);
  }
  search.addEventListener('input', filter);
  filter();

  // What the page waits for after a send: the echo of each message, or a refusal.
  let pending = null;
  const result = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Result' });
  const cameUp = h('p', { 'aria-live': 'polite' });

  // The form's buttons, drawn again as a send starts and ends: none is pressed again while
  // the unit has yet to answer the last one.
  let drawButtons = () => {};
  const waiting = () => !!pending && !pending.done && !pending.silent;

  function finish(text, state) {
    if (!pending) return;
    clearTimeout(pending.timer);
    pending.done = state;
    setText(result, text);
    result.dataset.state = state;
    drawButtons();
  }

  store.on('record', (m) => {
    // Only the unit's echo of the page's own message (a change made elsewhere is not it).
    if (!pending || m.origin) return;
    const i = pending.waiting.indexOf(m.text);
    if (i < 0) return;
    pending.waiting.splice(i, 1);
    if (pending.waiting.length === 0) {
      finish(pending.removal ? 'Taken by the unit: the device is removed' : 'Taken by the unit', 'taken');
      pending = null;
      showCameUp();
    }
  });
  store.on('refusal', (r) => {
    if (!pending || (r?.letters && r.letters !== 'CM') || (r?.mnemonic && !pending.mnemonics.includes(r.mnemonic))) return;
    finish(`Not taken: ${r?.reason || 'the unit gave no reason'}`, 'refused');
    pending = null;
  });

  function showCameUp() {
    if (!chosen || !last) return;
    const v = last.values;
    const removal = last.removal;
    if (chosen.mnemonic === 'SD') {
      const key = `${v.unit}${v.port}${v.address}`;
      const look = () => {
        const d = store.statusDevices.get(key);
        const named = `${last.name} at address ${v.address}`;
        if (removal) setText(cameUp, d ? `Still in the Displays view: ${named}` : 'Gone from the Displays view');
        else setText(cameUp, d ? `In the Displays view: ${named}` : '');
      };
      look();
      watch = () => look();
    } else if (chosen.mnemonic === 'DR') {
      const look = () => {
        const r = [...store.routers.values()].find((x) => x.name === v.name);
        if (removal) setText(cameUp, r ? `Still in the Routers view: Router ${v.name}` : 'Gone from the Routers view');
        else setText(cameUp, r ? `In the Routers view: Router ${v.name}` : '');
        return !!r !== removal;
      };
      // The unit makes the router after it echoes the message, once its configuration task
      // gets to it (later while a removal before it winds down), and tells the page of no
      // new router: the list is asked again, after 1, 2, 4 and 8 s, until it shows.
      const mine = (watch = () => look());
      const again = (ms) => {
        if (watch !== mine || look() || ms > 8000) return;
        retry = setTimeout(() => {
          if (watch !== mine) return;
          store.send(requestRouters(store.user));
          again(ms * 2);
        }, ms);
      };
      clearTimeout(retry);
      again(1000);
    }
  }
  let watch = null;
  let retry = null;
  for (const topic of ['status-device-added', 'status-device-removed', 'router-added', 'router-removed'])
    store.on(topic, () => watch?.());

  let last = null;
  // The unit's echo of the row's own record is what says it took the set-up.
  function send(messages, main, removal) {
    if (pending) clearTimeout(pending.timer);
    setText(cameUp, '');
    watch = null;
    pending = {
      removal,
      waiting: [main],
      mnemonics: messages.map((m) => m.slice(0, 2)),
      done: null,
      timer: setTimeout(() => {
        if (pending && !pending.done) {
          // A set-up the unit keeps no record of is not echoed: its output shows it.
          const note = chosen && !chosen.stored ? ' (the unit keeps no record of this set-up and echoes none: its output shows whether it took it)' : '';
          setText(result, `No answer from the unit within ${ANSWER_MS / 1000} s${note}`);
          result.dataset.state = 'silent';
          // A late echo still turns it to taken, while no other question is asked.
          pending.silent = true;
          drawButtons();
        }
      }, ANSWER_MS),
    };
    setText(result, 'Sent; waiting for the unit …');
    result.dataset.state = 'sent';
    drawButtons();
    for (const m of messages) store.send(requestConfigMessage(store.user, m));
  }

  // The result of the last send or question no longer stands: a new question is asked, or
  // another row chosen. A send still unanswered is not waited for any more.
  function clearResult() {
    if (pending) clearTimeout(pending.timer);
    pending = null;
    last = null;
    watch = null;
    clearTimeout(retry);
    setText(result, '');
    delete result.dataset.state;
    setText(cameUp, '');
  }

  function choose(row) {
    chosen = row;
    for (const [r, { b }] of buttons) b.setAttribute('aria-pressed', String(r === row));
    clearResult();
    questionAgain = () => {};
    drawButtons = () => {};
    // A router's question names its size as defined and the displays that read it.
    if (row.mnemonic === 'DR') known.askOnce();
    form.hidden = false;
    form.replaceChildren();
    form.append(h('h3', {}, `Row ${row.row}: ${row.model}, ${row.kind}`));
    form.append(h('p', {}, `Transport: ${row.transport.replace(/`/g, '')}`));
    const type = statusDeviceType(row);
    if (type) form.append(h('p', {}, `Status-device type: ${type}`));
    form.append(h('p', {}, `Set up by: ${row.setup.replace(/`/g, '')}`));
    if (row.first) form.append(h('p', {}, `Set up row ${row.first} first (its example, on the same port).`));
    if (row.screen) form.append(h('p', {}, `Set up the screen first: row ${row.screen}.`));
    const inputs = formOf(row);
    if (!row.example) {
      form.append(h('p', {}, 'This row is not set up by a message the console sends: see its set-up above.'));
      return;
    }
    const fields = new Map();
    for (const input of inputs) {
      const id = `qw-dev-${row.row}-${input.id}`;
      const el = h('input', { type: 'text', id, value: input.value, 'aria-describedby': `${id}-hint ${id}-error`, spellcheck: 'false' });
      const error = h('span', { id: `${id}-error`, class: 'qw-field-error', role: 'alert' });
      fields.set(input.id, { el, error });
      el.addEventListener('input', () => {
        // The form no longer holds what was sent or asked about: the last result is not its.
        if (!waiting()) clearResult();
        update();
      });
      form.append(
        h('div', { class: 'qw-field' }, h('label', { for: id }, input.label), ' ', el, ' ', h('span', { id: `${id}-hint`, class: 'qw-hint' }, input.hint), ' ', error),
      );
    }
    const messageError = h('p', { role: 'alert', class: 'qw-field-error' });
    // A question before a send that replaces or removes what the unit has: its words, the
    // button that goes ahead and "Cancel".
    // The words are drawn again while it stands, as the page learns what the unit has (a
    // router's record, the displays' expressions). The result line then belongs to this
    // question: the last one's is cleared.
    const question = h('div', { role: 'group', 'aria-label': 'Before sending', class: 'qw-question', hidden: true });
    function ask(words, yes, go) {
      clearResult();
      const ok = h('button', { type: 'button' }, yes);
      const no = h('button', { type: 'button' }, 'Cancel');
      const text = h('p', {}, words());
      question.replaceChildren(text, ok, ' ', no);
      question.hidden = false;
      questionAgain = () => {
        if (!question.hidden) setText(text, words());
      };
      const close = () => {
        question.hidden = true;
        question.replaceChildren();
        questionAgain = () => {};
      };
      ok.addEventListener('click', () => {
        close();
        go();
      });
      no.addEventListener('click', () => {
        close();
        setText(result, 'Nothing sent.');
        result.dataset.state = 'cancelled';
      });
      ok.focus();
    }
    const shown = h('pre', { 'aria-label': 'Message to send', role: 'region', class: 'qw-message qw-text qw-wrap' });
    const sendButton = h('button', { type: 'submit' }, 'Send to the unit');
    const removeButton = h('button', { type: 'button' }, 'Remove from the unit');
    form.append(h('p', {}, 'Message to send:'), shown, messageError, h('div', { class: 'qw-toolbar' }, sendButton, ' ', removeButton), question, result, cameUp);

    function values() {
      const out = {};
      for (const [id, { el }] of fields) out[id] = el.value;
      return out;
    }
    let composed = null;
    drawButtons = () => {
      sendButton.disabled = waiting() || !composed?.messages.length;
      removeButton.disabled = waiting();
    };
    function update() {
      question.hidden = true;
      question.replaceChildren();
      questionAgain = () => {};
      const r = composeRow(row, values());
      composed = r;
      for (const [id, { el, error }] of fields) {
        setText(error, r.errors[id] ?? '');
        el.setAttribute('aria-invalid', String(!!r.errors[id]));
      }
      setText(messageError, r.errors.message ?? '');
      setText(shown, r.shown);
      drawButtons();
      return r;
    }
    form.onsubmit = (e) => {
      e.preventDefault();
      if (waiting()) return;
      const r = update();
      if (!r.messages.length) return;
      const go = () => {
        last = { ...r, removal: false, name: values().name ?? '' };
        send(r.messages, r.main, false);
      };
      // A key that holds a live device: the unit would replace it without a word.
      const there = occupant(row, r.values, store, types, known);
      if (there) {
        const name = values().name ? ` with ${values().name}` : '';
        const words = () => {
          const now = occupant(row, r.values, store, types, known) ?? there;
          return [`The unit has ${now.what}${now.detail} at this key now: sending replaces it${name}.`, now.readers].filter(Boolean).join(' ');
        };
        ask(words, 'Replace it', go);
      } else go();
    };
    removeButton.addEventListener('click', () => {
      if (waiting()) return;
      const r = removalOf(row, values());
      if (!r.messages.length) {
        setText(messageError, r.errors.message ?? Object.values(r.errors)[0] ?? '');
        return;
      }
      // The unit removes by the key alone, whatever the form's other fields say: what goes
      // is named from the unit's own record.
      const words = () => {
        const there = occupant(row, r.values, store, types, known);
        const what = there ? `${there.what}${there.detail}` : `nothing the page knows of at this key (${r.shown || 'the removal above'})`;
        return [`Remove from the unit: ${what}?`, there?.readers].filter(Boolean).join(' ');
      };
      ask(words, 'Remove it', () => {
        last = { ...r, removal: true, name: values().name ?? '' };
        send(r.messages, r.main, true);
      });
    });
    update();
  }

  return {
    root,
    shown() {
      search.focus();
    },
  };
}
