// The unit: its information panel as the unit builds it, its changeover state, its
// unit number and addresses.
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

export function createUnitView(store, session) {
  const root = h('div', { class: 'qw-view' });
  const changeover = h('dd');
  const unitNumber = h('dd');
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
      panel.innerHTML = page.sections.map((s) => s.html).join('');
      withSession(panel, session.sessionId);
      // The panel's tables take the page's own look; the numbers stay as the unit wrote them.
      if (store.interfaceNumber === null) {
        const cell = panel.querySelector('#qmxinterno');
        // The panel counts the interface number from 1.
        const n = cell ? parseInt(cell.textContent.trim(), 10) : NaN;
        setText(unitNumber, Number.isNaN(n) ? 'not known yet' : String(n - 1));
      }
    }
  });
  store.on('unit', showChangeover);
  // The unit's own number as its port definitions carry it.
  store.on('port', () => {
    if (store.interfaceNumber !== null) setText(unitNumber, String(store.interfaceNumber));
  });
  store.on('link', showChangeover);
  store.on('reset', () => {
    panel.replaceChildren();
    setText(unitNumber, 'not known yet');
  });
  refresh.addEventListener('click', () => store.send(requestPage(store.user, 'QMXINFO')));
  showChangeover();
  return root;
}
