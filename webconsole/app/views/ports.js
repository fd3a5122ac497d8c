// Ports: every port channel of the unit with its device, addresses and live state.
import { h, table, setText, since, clock } from '../dom.js';
import { HEARD, splitNetworkField, unitClockText } from '../protocol.js';
import { neverReached } from '../stale.js';
import { typeInfo } from './displays.js';
import { readTextFile, OPTION_FILE } from './options.js';

// The comm classes as the unit reports them in a port definition: 8 a TCP server, 9 a
// TCP client (the device-type table of the main page names these two the other way
// round; the page follows what the unit sends).
export function connectionName(commClass) {
  switch (commClass) {
    case 0:
      return 'virtual device';
    case 1:
      return 'serial RS-232';
    case 2:
      return 'serial RS-422';
    case 3:
      return 'serial RS-485';
    case 4:
      return 'time code reader';
    case 8:
      return 'TCP/IP server';
    case 9:
      return 'TCP/IP client';
    case 10:
      return 'UDP/IP';
    default:
      return `class ${commClass}`;
  }
}

// The state of a port channel by its activity light and, from its definition, what the
// unit does with the device (`flags`: 1 it hears the device, 2 it sends to it): a port the
// unit only sends to (a display) is lit by the unit's own sending, so it reads "sending",
// which says nothing of whether the device is there to take it.
export function stateName(led, flags = 1) {
  const sendsOnly = (flags & 1) === 0 && (flags & 2) !== 0;
  if (led === 1) return sendsOnly ? 'sending' : 'online';
  if (led === 0) return 'offline';
  return 'not registered';
}

// The unit's own ports, which drive no equipment: what each is, by its model (the
// protocol number of its port definition). The unit keeps no activity light for them, so
// their state is always "not registered".
const OWN_PORTS = {
  92: "the unit's debug port: its log and keyboard (the Debug screen view shows it)",
  93: "the unit's configuration console on this serial port (records typed or sent to the unit), when the unit's serial ports are on (start-up option serial_enable=on)",
};

export function ownPortText(p) {
  return OWN_PORTS[p.model] ?? null;
}

// The status devices a display port channel serves: those of the channel's model whose
// driver port is the channel's port name (the part of the device's name before "::", or
// its type's default port name when the name names none) and whose IP address and port
// (the name's, or its model's default) are the channel's. The unit makes a channel a
// device but does not say which device in the channel's definition: several devices at
// one address are all named on each of their channels. Names in the order given.
//
// The devices are read once into an index by model, port name and address
// (`channelIndex`), so naming every channel costs each channel its own devices, not the
// whole list: 1,000 displays at one address make 1,000 channels.
export function channelIndex(devices, types) {
  const index = new Map();
  let order = 0;
  for (const d of devices) {
    const info = typeInfo(types, d.type);
    if (!info?.network || !d.field) continue;
    const split = splitNetworkField(d.field);
    if (!split.ip) continue;
    const cut = split.name.indexOf('::');
    const portName = cut >= 0 ? split.name.slice(0, cut) : info.portName;
    const key = `${info.model}\t${portName}\t${split.ip}`;
    let list = index.get(key);
    if (!list) index.set(key, (list = []));
    list.push({ order: order++, ipport: split.ipport ?? (info.ipPort || null), name: split.name });
  }
  return index;
}

export function channelDevicesIn(index, p) {
  const found = new Map(); // order -> name: a device at two of the channel's addresses once
  for (const s of p.subports) {
    if (s.address === undefined) continue;
    for (const e of index.get(`${p.model}\t${p.port}\t${s.address}`) ?? []) {
      if (e.ipport === null || e.ipport === s.ipport) found.set(e.order, e.name);
    }
  }
  return [...found.entries()].sort((a, b) => a[0] - b[0]).map(([, name]) => name);
}

export function channelDevices(p, devices, types) {
  return channelDevicesIn(channelIndex(devices, types), p);
}

// The port cell of a channel that serves `names`: every name while they are few, else the
// first few and how many in all, so that a port of 1,000 displays at one address reads
// as that rather than as 1,000 names on each of its 1,000 rows. The cell's title lists
// more of them.
export const PORT_NAMES_SHOWN = 4;
export const PORT_NAMES_TITLED = 40;
export function servedText(names, port) {
  if (names.length <= PORT_NAMES_SHOWN) return `${names.join(', ')} (port ${port})`;
  return `${names.slice(0, PORT_NAMES_SHOWN - 1).join(', ')} … ${names.length} displays (port ${port})`;
}
export function servedTitle(names, port) {
  const listed = names.slice(0, PORT_NAMES_TITLED).join(', ');
  const more = names.length > PORT_NAMES_TITLED ? ` and ${names.length - PORT_NAMES_TITLED} more` : '';
  return `The displays of port ${port} at this channel's address: ${listed}${more} (the unit gives each display a channel of the port, and does not say which is which)`;
}

// How long a channel has had its state, counted from the unit's time of the change (the
// channel's "CT"), whenever the page was opened; from the moment the page heard of it when
// the unit did not say, and then said to be at least that. `p` as the store keeps a channel
// (store.js statusTime); `now` this computer's Date.now().
// An offline channel whose device the unit never heard counts from the unit's start, or
// from its link's set-up when that came later, and says it was never reached.
export function sinceText(p, now = Date.now()) {
  const never = p.led === 0 && neverReached(p.reach);
  if (never) return `${since(p.reach.heard === HEARD.NEVER_SINCE_START ? p.reach.startSince : p.reach.linkSince, now)}: not reached`;
  const age = since(p.since, now);
  return p.sinceKnown ? age : `at least ${age}: seen by this page`;
}

// The whole sentence, the cell's title: when the state began, by whose clock.
export function sinceTitle(p, state) {
  const never = p.led === 0 && neverReached(p.reach);
  if (never) return `${state}: ${never}, by the unit's clock (the unit has never heard this device)`;
  if (!p.sinceKnown || p.unitAt === null || p.unitAt === undefined)
    return `${state} since ${clock(p.since)} at least, by this computer's clock: the time this page heard of it (the unit did not say when it began)`;
  const start = p.upAt !== null && p.upAt !== undefined ? `, ${since(0, p.upAt)} after the unit started` : '';
  return `${state} since ${unitClockText(p.unitAt)} by the unit's clock${start}`;
}

// The value the unit's start-up option file gives `option` (its last line of it), or
// null when no line sets it.
export function optionValue(text, option) {
  let value = null;
  for (const line of text.split(/\r?\n/)) {
    const m = /^\s*([^=\s]+)\s*=\s*(.*?)\s*$/.exec(line);
    if (m && m[1].toLowerCase() === option) value = m[2];
  }
  return value;
}

// What a serial channel's connection is, with the unit's serial ports off or on (`serial`:
// the serial_enable value of the unit's start-up option file; null not known).
export function serialConnectionName(commClass, serial) {
  const name = connectionName(commClass);
  if (serial === null || commClass < 1 || commClass > 3) return name;
  return /^(off|disable)$/i.test(serial)
    ? `${name}, not in use: the unit's serial ports are off (serial_enable=${serial} in its start-up options)`
    : name;
}

export function createPortsView(store, dvObj, types = {}) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' });
  const { table: t, body } = table(
    'Port channels',
    ['Port', 'Instance', 'Class', 'Connection', 'Protocol', 'Address', 'State', 'Since'],
    ['14%', '7%', '13%', '13%', '18%', '15%', '10%', '10%'],
  );
  root.append(progress, t);
  const rows = new Map();
  // The start-up option file's serial_enable, read once a session when a serial channel
  // is shown (null until then, and when no line sets it or the file cannot be read).
  let serialSetting = null;
  let serialRead = false;
  function readSerialSetting() {
    if (serialRead || ![...store.ports.values()].some((p) => p.commClass >= 1 && p.commClass <= 3)) return;
    serialRead = true;
    readTextFile(store, OPTION_FILE)
      .then(({ text }) => {
        serialSetting = optionValue(text, 'serial_enable');
        refillAll();
      })
      .catch(() => {});
  }
  // The displays by model, port name and address, made again once the list changes.
  let served = null;
  const servedBy = (p) => channelDevicesIn((served ??= channelIndex(store.statusDevices.values(), types)), p);
  // Rows are filled as their channels change, shown or not; what changes them all (the
  // displays' list, the serial setting) waits for the view to be shown.
  let allStale = false;
  function refillAll() {
    served = null;
    allStale = false;
    for (const [key, tr] of rows) {
      const p = store.ports.get(key);
      if (p) fill(tr, p);
    }
  }
  // The displays' names follow the unit's list of them.
  let refill = null;
  const refillSoon = () => {
    if (refill) return;
    refill = setTimeout(() => {
      refill = null;
      if (visible) refillAll();
      else allStale = true;
    }, 300);
  };
  const devicesChanged = () => {
    served = null;
    refillSoon();
  };
  store.on('status-device-added', devicesChanged);
  store.on('status-device-removed', devicesChanged);
  store.on('record', (m) => {
    if (m.mnemonic === 'SD') devicesChanged();
  });

  function fill(tr, p) {
    const c = tr.cells;
    const names = p.deviceClass !== 255 && !ownPortText(p) ? servedBy(p) : [];
    setText(c[0], names.length ? servedText(names, p.port) : p.port);
    setText(c[1], p.instance);
    const own = ownPortText(p);
    setText(
      c[2],
      own ?? dvObj?.dvclass?.[p.deviceClass] ?? (p.deviceClass === 255 ? 'no device class (not equipment)' : `class ${p.deviceClass}`),
    );
    setText(c[3], serialConnectionName(p.commClass, serialSetting));
    setText(c[4], [p.shortName, p.longName].filter(Boolean).join(' – ') || `model ${p.model}`);
    setText(
      c[5],
      p.subports
        .map((s) => (s.address !== undefined ? `${s.address}:${s.ipport}` : s.format ? `${s.name} (${s.format})` : s.name))
        .join(', '),
    );
    const state = stateName(p.led, p.flags);
    setText(c[6], own && p.led === 255 ? `${state} (no activity light: the unit does not watch this port)` : state);
    tr.dataset.state = state;
    tr.qwPort = p;
    setText(c[7], sinceText(p));
    const title = sinceTitle(p, state);
    if (c[7].title !== title) c[7].title = title;
    for (const cell of [...c].slice(0, 4)) if (cell.title !== cell.textContent) cell.title = cell.textContent;
    if (names.length > 1) c[0].title = servedTitle(names, p.port);
    tr.classList.toggle('qw-own-port', !!own);
  }

  store.on('port', (key) => {
    const p = store.ports.get(key);
    if (!p) {
      // The channel is gone (the port list no longer names it).
      rows.get(key)?.remove();
      rows.delete(key);
      return;
    }
    let tr = rows.get(key);
    if (!tr) {
      // The port's and displays' names, the connection, the driver's names and the
      // addresses wrap in their cells rather than end in "…".
      // So does the time of a state the page heard of itself ("at least 5 s: seen by this page").
      tr = h('tr', {}, h('th', { scope: 'row', class: 'qw-wrapcell' }), ...Array.from({ length: 7 }, (_, i) => h('td', { class: i >= 1 ? 'qw-wrapcell' : null })));
      rows.set(key, tr);
      body.append(tr);
    }
    fill(tr, p);
  });
  store.on('port-list', (s) => {
    setText(progress, s.state === 'loading' ? 'Loading port channels …' : rows.size ? '' : 'The unit has no ports set up.');
    if (s.state !== 'loading' && visible) readSerialSetting();
  });
  store.on('reset', () => {
    serialRead = false;
    serialSetting = null;
    rows.clear();
    body.replaceChildren();
  });
  // How long since each state changed, kept current while the view is shown.
  let visible = false;
  setInterval(() => {
    if (!visible) return;
    const now = Date.now();
    for (const tr of rows.values()) setText(tr.cells[7], sinceText(tr.qwPort, now));
  }, 1000);
  return {
    root,
    shown() {
      visible = true;
      if (allStale) refillAll();
      else for (const tr of rows.values()) setText(tr.cells[7], sinceText(tr.qwPort));
      readSerialSetting();
    },
    hidden() {
      visible = false;
    },
  };
}
