// GPI: the GPI inputs the unit reports and the GPI devices (boxes and outputs) among the
// status devices, with their state.
import { h, table, setText } from '../dom.js';
import { splitNetworkField } from '../protocol.js';
import { typeInfo } from './displays.js';

// Status-device types that are GPI boxes or GPI outputs, by the name the program gives them.
export function isGpiType(info) {
  return !!info && /GPI|5311|5312|RCP|DIO|DEV5312/i.test(info.name ?? '');
}

export function createGpiView(store, types) {
  const root = h('div', { class: 'qw-view' });
  const note = h(
    'p',
    {},
    'GPI inputs are listed as the unit reports them: an input that has not changed since the page connected is not listed yet.',
  );
  const { table: t, body } = table('GPI', ['Device', 'Address', 'Kind', 'State']);
  const empty = h('p', { role: 'status', 'aria-live': 'polite' });
  root.append(note, empty, t);
  const rows = new Map();

  function put(key, cells) {
    let tr = rows.get(key);
    if (!tr) {
      tr = h('tr', {}, h('th', { scope: 'row' }), h('td'), h('td'), h('td'));
      rows.set(key, tr);
      body.append(tr);
    }
    cells.forEach((v, i) => setText(tr.cells[i], v));
    setText(empty, '');
  }

  function drop(key) {
    rows.get(key)?.remove();
    rows.delete(key);
    showEmpty();
  }

  function showEmpty() {
    setText(empty, rows.size ? '' : 'No GPI devices or inputs reported yet.');
  }

  store.on('gpi', (key) => {
    const g = store.gpi.get(key);
    if (!g) return;
    put(`gr:${key}`, [
      `unit ${g.iface}`,
      `port ${g.port}, address ${g.address}`,
      'input',
      g.state ? 'on' : 'off',
    ]);
  });
  // Whether a device's type is a GPI one, by its type code (asked once a code).
  const gpiCodes = new Map();
  const device = (key) => {
    const d = store.statusDevices.get(key);
    if (!d) return drop(`sd:${key}`);
    if (!gpiCodes.has(d.type)) gpiCodes.set(d.type, isGpiType(typeInfo(types, d.type)));
    if (!gpiCodes.get(d.type)) return;
    const info = typeInfo(types, d.type);
    const name = info.network ? splitNetworkField(d.field).name : d.field;
    put(`sd:${key}`, [name, d.address, info.name, d.result === null ? 'not reported yet' : d.text || d.result || 'off']);
  };
  store.on('status-device', device);
  store.on('status-device-added', device);
  store.on('status-device-removed', (key) => drop(`sd:${key}`));
  store.on('reset', () => {
    rows.clear();
    body.replaceChildren();
    showEmpty();
  });
  showEmpty();
  return root;
}
