// Ports: every port channel of the unit with its device, addresses and live state.
import { h, table, setText, since } from '../dom.js';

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

export function stateName(led) {
  if (led === 1) return 'online';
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

export function createPortsView(store, dvObj) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' });
  const { table: t, body } = table(
    'Port channels',
    ['Port', 'Instance', 'Class', 'Connection', 'Protocol', 'Address', 'State', 'Since'],
    ['10%', '7%', '13%', '12%', '22%', '16%', '10%', '10%'],
  );
  root.append(progress, t);
  const rows = new Map();

  function fill(tr, p) {
    const c = tr.cells;
    setText(c[0], p.port);
    setText(c[1], p.instance);
    const own = ownPortText(p);
    setText(
      c[2],
      own ?? dvObj?.dvclass?.[p.deviceClass] ?? (p.deviceClass === 255 ? 'no device class (not equipment)' : `class ${p.deviceClass}`),
    );
    setText(c[3], connectionName(p.commClass));
    setText(c[4], [p.shortName, p.longName].filter(Boolean).join(' – ') || `model ${p.model}`);
    setText(
      c[5],
      p.subports
        .map((s) => (s.address !== undefined ? `${s.address}:${s.ipport}` : s.format ? `${s.name} (${s.format})` : s.name))
        .join(', '),
    );
    const state = stateName(p.led);
    setText(c[6], own && p.led === 255 ? `${state} (no activity light: the unit does not watch this port)` : state);
    tr.dataset.state = state;
    tr.dataset.since = String(p.since);
    setText(c[7], since(p.since));
    for (const cell of [...c].slice(0, 4)) if (cell.title !== cell.textContent) cell.title = cell.textContent;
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
      // The driver's names and the addresses wrap in their cells rather than end in "…".
      tr = h('tr', {}, h('th', { scope: 'row' }), ...Array.from({ length: 7 }, (_, i) => h('td', { class: i === 1 || i === 3 || i === 4 || i === 5 ? 'qw-wrapcell' : null })));
      rows.set(key, tr);
      body.append(tr);
    }
    fill(tr, p);
  });
  store.on('port-list', (s) => {
    setText(progress, s.state === 'loading' ? 'Loading port channels …' : rows.size ? '' : 'The unit has no ports set up.');
  });
  store.on('reset', () => {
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
      for (const tr of rows.values()) setText(tr.cells[7], since(Number(tr.dataset.since)));
    },
    hidden() {
      visible = false;
    },
  };
}
