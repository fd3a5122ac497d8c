// The web console application: started by the main page's start call (through the page
// body's `pageControl`) once the page has loaded. It builds the views into the page
// body's frame, opens the link and keeps the link's state in the status bar.
import { Store } from './store.js';
import { Link, websocketUrl } from './link.js';
import { h, setText, clock } from './dom.js';
import { createDisplaysView } from './views/displays.js';
import { createWallView } from './views/wall.js';
import { createPortsView } from './views/ports.js';
import { createRoutersView } from './views/routers.js';
import { createGpiView } from './views/gpi.js';
import { createUnitView, panelFacts, recordsWaitText } from './views/unit.js';
import { editNotesOf } from './access.js';
import { requestPage } from './protocol.js';
import { createDebugScreenView } from './views/debugscreen.js';
import { createDebugLogView } from './views/debuglog.js';
import { createRecordsView } from './views/records.js';
import { createUsersView } from './views/users.js';
import { createPermissionsView } from './views/permissions.js';
import { createBackupView } from './views/backup.js';
import { createOptionsView } from './views/options.js';
import { createDevicesView } from './views/devices.js';
import { createExpressionView } from './views/expression.js';

async function loadTypes() {
  try {
    const m = await import('./statdev_types.js');
    return m.statdevTypes ?? {};
  } catch {
    return {};
  }
}

// The program's equipment table, as the build writes it.
async function loadEquipment() {
  try {
    return (await import('./equipment.js')).equipmentRows ?? [];
  } catch {
    return [];
  }
}

// The expression language's reference, as the build writes it from the keyword table.
async function loadExpressionReference() {
  try {
    const m = await import('./expressions.js');
    return { keywords: m.keywords ?? [], examples: m.examples ?? [] };
  } catch {
    return { keywords: [], examples: [] };
  }
}

// The install's word on this machine: a page loaded from one of its hosts opens its
// websocket at that host's relayed port (qmxweb/site.js, written by the install).
async function loadRelayPort(host) {
  try {
    const m = await import('./site.js');
    return m.websocketPorts?.[host];
  } catch {
    return undefined;
  }
}

function linkText(link) {
  switch (link.state) {
    case 'connected': {
      const bits = [];
      // The unit's once-a-second status sets its "local" bit unless the unit is the
      // standby of a changeover pair (a single unit always sets it): only a clear bit says
      // something an installer needs to know.
      if (link.aliveAt && !link.localMode) bits.push('standby unit: its changeover partner drives the equipment');
      if (link.fullUpload) bits.push('full upload running');
      return `Connected since ${clock(link.since)}${bits.length ? ' · ' + bits.join(' · ') : ''}`;
    }
    case 'reconnecting':
      return `Reconnecting … lost since ${clock(link.lostAt ?? Date.now())}${link.why ? ` (${link.why})` : ''}`;
    case 'ended':
      return 'Session ended: the unit no longer knows this session (it restarted, or the session was logged out). ';
    default:
      return 'Connecting to the unit …';
  }
}

// Why the unit's lists have not come yet, while they are being waited for: the unit
// answers record requests only once its configuration has been quiet for a while (after a
// change, and at start-up until it is loaded), and its information panel (asked with the
// lists) says whether that holds and for how long at most. Past that time the panel is
// asked again. The note goes with the status-device list's arrival, and the panel is asked
// again then (so the Unit view does not go on saying the unit is busy).
function waitNote(store, after) {
  const note = h('div', { class: 'qw-stale', role: 'status', 'aria-label': 'Waiting for the unit', hidden: true });
  after.after(note);
  let heard = null; // {records, at}
  let again = null;
  const waiting = () => store.statusList.state === 'loading' && store.link.state === 'connected';
  const draw = () => {
    const text = waiting() && heard ? recordsWaitText(heard.records, heard.at) : '';
    note.hidden = !text;
    setText(note, text);
  };
  store.on('page', (m) => {
    const page = store.pages.get('QMXINFO');
    if (m.page !== 'QMXINFO' || !page?.done || m.section !== 'L') return;
    heard = { records: panelFacts(page.sections.map((s) => s.html).join('')).records, at: Date.now() };
    draw();
    clearTimeout(again);
    if (heard.records && heard.records.state !== 'quiet')
      again = setTimeout(() => {
        if (waiting()) store.send(requestPage(store.user, 'QMXINFO'));
      }, (heard.records.waitMs || 3000) + 2000);
  });
  store.on('status-list', (list) => {
    draw();
    // The lists came: the unit answers at once now, and its panel is asked again so that
    // it no longer says otherwise.
    if (list.state === 'done' && heard?.records && heard.records.state !== 'quiet') {
      heard = null;
      clearTimeout(again);
      store.send(requestPage(store.user, 'QMXINFO'));
    }
  });
  store.on('link', draw);
  store.on('reset', () => {
    heard = null;
    draw();
  });
}

export async function startConsole(start) {
  document.documentElement.lang ||= 'en';
  const [types, relayPort, equipmentRows, expressionReference] = await Promise.all([
    loadTypes(),
    loadRelayPort(location.hostname),
    loadEquipment(),
    loadExpressionReference(),
  ]);
  // The websocket the page opens: the unit's own address, or a relay of this machine.
  const url = websocketUrl(start.wsAddress, location.hostname, relayPort);
  const session = {
    user: start.user,
    level: start.level,
    sessionId: start.sessionId,
    wsAddress: start.wsAddress,
    wsUsed: new URL(url).host,
    partner: globalThis.partner_location || '',
  };
  const store = new Store(session);
  const frame = document.getElementById('qw-app');
  const status = document.getElementById('qw-link');
  const stale = document.getElementById('qw-stale');
  const who = document.getElementById('qw-user');
  setText(who, `${session.user} (${session.level})`);
  // The unit's last refusal, whichever view (or none) sent what it refused.
  const refused = h('div', { class: 'qw-stale', role: 'alert', 'aria-label': 'Refused by the unit', hidden: true });
  stale.after(refused);
  store.on('refusal', (r) => {
    refused.hidden = false;
    setText(refused, `Refused by the unit at ${clock(Date.now())}: ${r.letters}${r.mnemonic ? ` [${r.mnemonic}]` : ''}: ${r.reason}`);
  });
  waitNote(store, refused);
  // Who edits what: this page's edits are told to every web console while their view is
  // shown, and end with the page.
  const edits = editNotesOf(store);
  window.addEventListener('pagehide', () => edits.endAll());

  const views = [
    ['Displays', createDisplaysView(store, types)],
    ['At a glance', createWallView(store, types)],
    ['Ports', createPortsView(store, globalThis.dvObj, types)],
    ['Routers', createRoutersView(store)],
    ['GPI', createGpiView(store, types)],
    ['Unit', createUnitView(store, session)],
    ['Debug screen', createDebugScreenView(store)],
    ['Debug log', createDebugLogView(store)],
    ['Records', createRecordsView(store)],
    ['Expression', createExpressionView(store, types, expressionReference)],
    ['Add a device', createDevicesView(store, { equipmentRows, types })],
    ['Users', createUsersView(store)],
    ['Permissions', createPermissionsView(store)],
    ['Backup', createBackupView(store)],
    ['Options', createOptionsView(store)],
  ];
  const viewNamed = (name) => views.find(([n]) => n === name)[1];
  const tablist = document.getElementById('qw-tabs');
  const panels = document.getElementById('qw-panels');
  const tabs = [];
  views.forEach(([name, view], i) => {
    const id = `qw-view-${i}`;
    const tab = h(
      'button',
      { type: 'button', role: 'tab', id: `${id}-tab`, 'aria-controls': id, 'aria-selected': 'false', tabindex: '-1' },
      name,
    );
    const panel = h('section', { role: 'tabpanel', id, 'aria-labelledby': `${id}-tab`, hidden: true }, view.root ?? view);
    tab.addEventListener('click', () => select(i));
    tab.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowRight') select((i + 1) % views.length, true);
      if (e.key === 'ArrowLeft') select((i + views.length - 1) % views.length, true);
    });
    tablist.append(tab);
    panels.append(panel);
    tabs.push({ tab, panel, view });
  });
  let selected = -1;
  function select(i, focus = false) {
    if (selected === i) return;
    tabs.forEach((t, j) => {
      t.tab.setAttribute('aria-selected', String(i === j));
      t.tab.tabIndex = i === j ? 0 : -1;
      t.panel.hidden = i !== j;
    });
    // A view that is an object of its own may want to know it is shown or hidden (a view
    // that is its element alone has a `hidden` attribute, not a function).
    const call = (view, name) => {
      if (!(view instanceof Node) && typeof view[name] === 'function') view[name]();
    };
    if (selected >= 0) call(tabs[selected].view, 'hidden');
    selected = i;
    if (focus) tabs[i].tab.focus();
    call(tabs[i].view, 'shown');
    const name = views[i][0];
    edits.viewShown(name);
    if (location.hash !== '#' + encodeURIComponent(name)) history.replaceState(null, '', '#' + encodeURIComponent(name));
  }
  // The view named after '#', in any case ("#users" opens Users).
  const wanted = decodeURIComponent(location.hash.slice(1)).toLowerCase();
  select(Math.max(0, views.findIndex(([n]) => n.toLowerCase() === wanted)));

  // A display's name in the Displays view leads to its expression.
  const expressionTab = views.findIndex(([n]) => n === 'Expression');
  store.on('show-expression', (key) => {
    select(expressionTab, true);
    viewNamed('Expression').pick(key);
  });

  const debugLog = viewNamed('Debug log');
  debugLog.attach();
  window.qmxDebugHandlers = debugLog.handlers;

  const debugScreen = viewNamed('Debug screen');
  const debugScreenTab = views.findIndex(([n]) => n === 'Debug screen');
  let previous = null;
  let everConnected = false;
  store.on('link', (link) => {
    setText(status.firstChild, linkText(link));
    status.dataset.state = link.state;
    status.querySelector('a').hidden = link.state !== 'ended';
    const down = link.state !== 'connected' && everConnected;
    stale.hidden = !down;
    if (down)
      setText(
        stale,
        `The link to the unit is down: what is shown is as of ${clock(link.lostAt ?? Date.now())} and may no longer be current.`,
      );
    frame.classList.toggle('qw-is-stale', down);
    if (link.state === 'connected' && previous !== 'connected') {
      everConnected = true;
      debugScreen.connected();
      if (selected === debugScreenTab) debugScreen.shown();
    }
    previous = link.state;
  });

  const link = new Link(store, { url, protocol: `km.qmx.${session.user}.${session.sessionId}` });
  document.getElementById('qw-logout').addEventListener('click', () => {
    edits.endAll();
    link.stop();
    location.assign(`/wlogin.html?exit=Logout&_se=${encodeURIComponent(session.sessionId)}`);
  });
  store.setLink(store.link);
  link.start();
  window.qmxConsole = { store, link };
  return { store, link };
}
