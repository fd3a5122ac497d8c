// Ports: every port channel of the unit with its device, addresses and live state.
import { h, table, setText, since } from '../dom.js';
import { splitNetworkField } from '../protocol.js';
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
export function channelDevices(p, devices, types) {
  const names = [];
  const addresses = p.subports.filter((s) => s.address !== undefined);
  if (!addresses.length) return names;
  for (const d of devices) {
    const info = typeInfo(types, d.type);
    if (!info?.network || info.model !== p.model || !d.field) continue;
    const split = splitNetworkField(d.field);
    if (!split.ip) continue;
    const cut = split.name.indexOf('::');
    const portName = cut >= 0 ? split.name.slice(0, cut) : info.portName;
    if (portName !== p.port) continue;
    const ipport = split.ipport ?? (info.ipPort || null);
    if (!addresses.some((s) => s.address === split.ip && (ipport === null || ipport === s.ipport))) continue;
    names.push(split.name);
  }
  return names;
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
  function refillAll() {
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
    }, 300);
  };
  store.on('status-device-added', refillSoon);
  store.on('status-device-removed', refillSoon);
  store.on('record', (m) => {
    if (m.mnemonic === 'SD') refillSoon();
  });

  function fill(tr, p) {
    const c = tr.cells;
    const served = p.deviceClass !== 255 && !ownPortText(p) ? channelDevices(p, store.statusDevices.values(), types) : [];
    setText(c[0], served.length ? `${served.join(', ')} (port ${p.port})` : p.port);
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
    tr.dataset.since = String(p.since);
    setText(c[7], since(p.since));
    for (const cell of [...c].slice(0, 4)) if (cell.title !== cell.textContent) cell.title = cell.textContent;
    if (served.length > 1)
      c[0].title = `The displays of port ${p.port} at this channel's address: ${served.join(', ')} (the unit gives each display a channel of the port, and does not say which is which)`;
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
      tr = h('tr', {}, h('th', { scope: 'row', class: 'qw-wrapcell' }), ...Array.from({ length: 7 }, (_, i) => h('td', { class: i >= 1 && i <= 5 ? 'qw-wrapcell' : null })));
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
    for (const tr of rows.values()) setText(tr.cells[7], since(Number(tr.dataset.since)));
  }, 1000);
  return {
    root,
    shown() {
      visible = true;
      refillAll();
      readSerialSetting();
    },
    hidden() {
      visible = false;
    },
  };
}
