// The unit: its information panel as the unit builds it, its changeover state, its
// unit number (beside the panel's count of it), whom its doors without a login serve, and
// its addresses.
import { h, setText } from '../dom.js';
import { requestPage } from '../protocol.js';

// The panel's links to files of the unit's web server (the debug file, the option file,
// the core-dump log) carry the page's session: the unit serves those files to logged-in
// sessions only. Links elsewhere (the upload server's port) stay as the unit wrote them.
export function withSession(panel, sessionId) {
  if (!sessionId) return;
  for (const a of panel.querySelectorAll('a[href]')) {
    let url;
    try {
      url = new URL(a.getAttribute('href'), globalThis.location?.href ?? 'http://unit/');
    } catch {
      continue;
    }
    if (!/^https?:$/.test(url.protocol) || (url.port !== '' && url.port !== '80') || url.searchParams.has('_se')) continue;
    url.searchParams.set('_se', sessionId);
    a.setAttribute('href', url.href);
  }
}

// The websocket address the page uses and, when it differs (a relay of this machine, or
// the page's own host in place of one it cannot reach), the one the unit handed it.
export function websocketAddressText({ wsUsed = '', wsAddress = '' }) {
  const own = String(wsAddress || '');
  const withPort = own && !own.includes(':') ? `${own}:3000` : own;
  if (!wsUsed) return own;
  if (!withPort || withPort === wsUsed) return `${wsUsed} (the page's websocket, the unit's own address)`;
  return `${wsUsed} (the page's websocket); the unit's own: ${withPort}`;
}

// ---- What the unit's information panel says ----

// The cell of id `id` in the panel's HTML as the unit writes it: {attributes, text}, or
// null when the panel has none (an older unit's).
export function panelCell(html, id) {
  const m = new RegExp(`<td id="${id}"([^>]*)>([^<]*)</td>`).exec(String(html ?? ''));
  if (!m) return null;
  const attributes = {};
  for (const a of m[1].matchAll(/([\w-]+)="([^"]*)"/g)) attributes[a[1]] = a[2];
  return { attributes, text: m[2].trim() };
}

// What the panel says of the unit: its interface number as the panel counts it (from 1),
// the doors trusted_hosts leaves ({state: "set", "unset" or "refused", hosts, logins}) and
// when the unit answers record requests ({state: "quiet", "busy" or "starting", waitMs});
// null for what the panel does not say.
export function panelFacts(html) {
  const number = panelCell(html, 'qmxinterno');
  const doors = panelCell(html, 'qmxtrusted');
  const records = panelCell(html, 'qmxcfgact');
  const n = number ? parseInt(number.text, 10) : NaN;
  return {
    interfaceNumber: Number.isNaN(n) ? null : n,
    doors: doors
      ? { state: doors.attributes['data-state'], hosts: doors.attributes['data-hosts'] ?? '', logins: doors.attributes['data-logins'] ?? '' }
      : null,
    records: records
      ? { state: records.attributes['data-state'], waitMs: Number(records.attributes['data-wait-ms']) || 0 }
      : null,
  };
}

// The unit's number and how the panel's "Interface Number" counts the same: the unit
// numbers itself from 0 (its records' keys, qmx-id, the unit network), the panel from 1 (as
// the front panel and SNMP do).
export function unitNumberText(n) {
  if (n === null || n === undefined || Number.isNaN(n)) return 'not known yet';
  return `${n}: the number the unit's records carry (a key's first digit, "unit ${n}" in the Records view) and qmx-id sets. The panel's Interface Number below counts from 1, as the front panel and SNMP do: ${n + 1} is this same unit.`;
}

// Which doors serve whom, from the panel's trusted_hosts cell.
export function doorsText(doors) {
  if (!doors) return 'not said by this unit';
  const logins = doors.logins ? `the web console (${doors.logins})` : 'the web console';
  const keeps = `; ${logins} keeps its own login.`;
  switch (doors.state) {
    case 'set':
      return `only the hosts trusted_hosts lists: ${doors.hosts.split(',').join(', ')}${keeps}`;
    case 'refused':
      return `every host: the trusted_hosts value in the option file was refused at start-up, so every door without a login is open${keeps}`;
    case 'unset':
      return `every host: trusted_hosts is not set${keeps}`;
    default:
      return 'not said by this unit';
  }
}

// What the page says while it waits for the unit's record lists, from the panel's
// record-requests cell heard at `heardAt`; '' when the unit answers at once.
export function recordsWaitText(records, heardAt) {
  if (!records) return '';
  if (records.state === 'starting')
    return "Waiting for the unit's lists: the unit is still loading its configuration, and answers record requests once it has.";
  if (records.state !== 'busy') return '';
  const by = new Date(heardAt + records.waitMs).toTimeString().slice(0, 8);
  return `Waiting for the unit's lists: a configuration change was being taken when this page asked, and the unit answers record requests only once its configuration has been quiet for a while: within about ${Math.ceil(records.waitMs / 1000)} s (by ${by}).`;
}

export function createUnitView(store, session) {
  const root = h('div', { class: 'qw-view' });
  const changeover = h('dd');
  const unitNumber = h('dd');
  const doors = h('dd', {}, 'not known yet');
  const address = h('dd', {}, websocketAddressText(session));
  const partner = h('dd', {}, session.partner || 'none');
  const refresh = h('button', { type: 'button' }, 'Refresh the information');
  const panel = h('div', { class: 'qw-info', role: 'region', 'aria-label': 'Unit information' });
  root.append(
    h(
      'dl',
      { class: 'qw-facts' },
      h('dt', {}, 'Changeover'),
      changeover,
      h('dt', {}, 'Unit number'),
      unitNumber,
      h('dt', {}, 'Web console address'),
      address,
      h('dt', {}, 'Changeover partner'),
      partner,
      h('dt', {}, 'Doors without a login serve'),
      doors,
    ),
    refresh,
    panel,
  );

  function showChangeover() {
    // The status's "local" bit is set on every unit but the standby of a changeover pair.
    const standby = store.unitActive === false || (!!store.link.aliveAt && !store.link.localMode);
    let text;
    if (standby) text = 'standby (held inactive by the changeover: its partner drives the equipment)';
    else if (!session.partner) text = 'single unit: active';
    else text = store.unitActive === true ? 'active' : 'active (a partner is known)';
    setText(changeover, text);
  }

  store.on('page', (m) => {
    if (m.page !== 'QMXINFO') return;
    const page = store.pages.get('QMXINFO');
    if (!page) return;
    if (page.done) {
      const html = page.sections.map((s) => s.html).join('');
      panel.innerHTML = html;
      withSession(panel, session.sessionId);
      // The panel's tables take the page's own look; the numbers stay as the unit wrote them.
      const facts = panelFacts(html);
      // The panel counts the interface number from 1.
      if (store.interfaceNumber === null)
        setText(unitNumber, unitNumberText(facts.interfaceNumber === null ? null : facts.interfaceNumber - 1));
      setText(doors, doorsText(facts.doors));
    }
  });
  store.on('unit', showChangeover);
  // The unit's own number as its port definitions carry it.
  store.on('port', () => {
    if (store.interfaceNumber !== null) setText(unitNumber, unitNumberText(store.interfaceNumber));
  });
  store.on('link', showChangeover);
  store.on('reset', () => {
    panel.replaceChildren();
    setText(unitNumber, 'not known yet');
    setText(doors, 'not known yet');
  });
  refresh.addEventListener('click', () => store.send(requestPage(store.user, 'QMXINFO')));
  showChangeover();
  return root;
}
