// The unit's live state as the page knows it, kept from the unit's replies and pushes.
// Views read it and listen for the one thing that changed ("status-device", key) so a
// change redraws one row, never a whole table. The link feeds it; `send` is the link's
// way out, so views make requests without knowing the socket.
import {
  readFrame,
  readStatusDeviceRecord,
  splitNetworkField,
  requestPortDefinitions,
  requestRecords,
  requestRouters,
  requestStatusQuery,
  requestPage,
  packFrames,
} from './protocol.js';
import { displayText, tallyOf } from './displaycodes.js';

// How often the status-device list is read again while the link is up.
const RELIST_MS = 60000;
// How long after a device is defined its port channel is asked for: the unit sets the
// channel up as it binds the device, and tells no page of a new one.
const PORTS_AGAIN_MS = [1500, 6000];
// The unit sends a port list whole, one definition after the other, as it takes the
// request; the list carries no end of its own. Once no definition has come for this long
// after the last one, the list is over: a channel it did not name was removed.
const PORT_LIST_QUIET_MS = 1000;
// A display port's start-up: for its first seconds the unit sends a new display nothing
// and reports its text blank, its expression not evaluated yet.
const PORT_START_UP_MS = 20000;

// When a port channel's LED status began, as the page knows it: kept while the status is
// the same. A unit that dates its channels ("CT", which comes with every port definition
// and every status report of a status held before) sends a new status as it sees it, so
// the moment the page hears of it is the unit's (`unit`: the unit's clock and time since
// its start now, from its last "CT"); else the moment the page heard of it is all the page
// knows, marked as its own (`sinceKnown` false) until a "CT" dates it. The fields:
//   since       this computer's time value of the change (Date.now()'s clock), from which
//               the page counts how long the status has held
//   sinceKnown  whether `since` is the unit's time of the change (its "CT"), not the
//               page's time of hearing it
//   unitAt      the unit's clock at the change, as readCt gives clocks (unitClockText
//               writes its time of day); null while not known
//   upAt        the unit's time since its start at the change (ms); null while not known
export function statusTime(old, led, now = Date.now(), unit = null) {
  if (old && old.led === led)
    return { since: old.since, sinceKnown: old.sinceKnown ?? false, unitAt: old.unitAt ?? null, upAt: old.upAt ?? null };
  if (unit) return { since: now, sinceKnown: true, unitAt: unit.clock, upAt: unit.up };
  return { since: now, sinceKnown: false, unitAt: null, upAt: null };
}

// What a channel's "CT" says of its link (null from a unit that does not say): whether its
// device was ever heard (protocol.js HEARD) and since when the unit has been trying, the
// link's set-up and the unit's start, each by the unit's clock (`linkAt`, `startAt`, as
// readCt gives clocks), as the unit's time since its start (`linkUpAt`) and as this
// computer's time values the page counts ages from (`linkSince`, `startSince`).
export function reachOf(m, now = Date.now()) {
  if (m.heard === null || m.heard === undefined || m.linkAge === null || m.linkAge === undefined) return null;
  return {
    heard: m.heard,
    linkAt: m.unitClock - m.linkAge,
    startAt: m.unitClock - m.up,
    linkUpAt: m.up - m.linkAge,
    linkSince: now - m.linkAge,
    startSince: now - m.up,
  };
}
export const sameReach = (a, b) => (a ?? null) === (b ?? null) || (!!a && !!b && a.heard === b.heard && a.linkUpAt === b.linkUpAt);

// The field of a listed network device, keeping the IP port the device's own record gave
// when the listing names none for the same address and name: the unit rebuilds a
// display's record from what it runs, without the port it was sent with, and sends to
// that port all the same.
export function fieldKeepingPort(oldField, listedField) {
  if (!oldField || oldField === listedField) return listedField;
  const was = splitNetworkField(oldField);
  const now = splitNetworkField(listedField);
  if (!was.ip || was.ipport === null || now.ipport !== null || was.ip !== now.ip || was.name !== now.name)
    return listedField;
  return oldField;
}

export class Store {
  constructor(session) {
    this.session = session; // {user, level, sessionId, wsAddress, partner, ...}
    this.listeners = new Map();
    this.send = () => false;
    this.reset();
  }

  // Everything learned from the unit is forgotten: after a reconnection nothing stale
  // is shown as current.
  reset() {
    this.link = { state: 'connecting', since: Date.now(), lostAt: null, localMode: false, fullUpload: false };
    this.statusDevices = new Map(); // key -> device
    this.statusList = { state: 'idle', received: 0, total: null, reason: '' };
    this.ports = new Map(); // "port#instance" -> channel
    this.portList = { state: 'idle' };
    this.routers = new Map(); // index -> router
    this.routerList = { state: 'idle' };
    this.gpi = new Map(); // "iface:port:address" -> input
    this.pages = new Map(); // page name -> {sections, done}
    this.unitActive = null; // from the port status flags
    this.interfaceNumber = null; // this unit's number, from its port definitions
    this.unitClock = null; // {unit, page, up}: the unit's clock and time since its start at `page` (Date.now()), from its last "CT"
    this.received = new Map(); // command or mnemonic -> last messages (debug log)
    this.listedKeys = null; // keys of the status-device list being received
    this.webUsers = new Map(); // name -> {name, index, level}
    this.removedKeys = new Set(); // status devices removed by a record, until defined again
    this.builtInAdmin = null; // not known until the web users are listed
    clearTimeout(this.relistTimer);
    this.relistTimer = null;
    clearTimeout(this.portListTimer);
    this.portListHeard = 0;
    this.emit('reset', null);
  }

  on(topic, fn) {
    if (!this.listeners.has(topic)) this.listeners.set(topic, new Set());
    this.listeners.get(topic).add(fn);
    return () => this.listeners.get(topic).delete(fn);
  }

  emit(topic, detail) {
    for (const fn of this.listeners.get(topic) ?? []) fn(detail);
  }

  get user() {
    return this.session.user;
  }

  // ---- The link's events ----

  setLink(patch) {
    Object.assign(this.link, patch);
    this.emit('link', this.link);
  }

  // The link is open: ask for everything the views show.
  opened() {
    this.setLink({ state: 'connected', since: Date.now(), lostAt: null });
    this.statusList = { state: 'loading', received: 0, total: null, reason: '' };
    this.listedKeys = new Set();
    this.portList = { state: 'loading' };
    this.routerList = { state: 'loading' };
    this.emit('status-list', this.statusList);
    this.emit('port-list', this.portList);
    this.emit('router-list', this.routerList);
    // One frame each: a unit that does not know one of them drops the rest of its frame.
    this.portListNo = (this.portListNo ?? 0) + 1;
    this.portListHeard = 0;
    for (const request of [
      requestRecords(this.user, 'SD', ['SD']),
      requestPortDefinitions(this.user),
      requestPage(this.user, 'QMXINFO'),
      requestRecords(this.user, 'PI', ['PI']),
      requestRouters(this.user),
    ])
      this.send(request);
  }

  // The unit's clock and its time since its start at `now` (this computer's Date.now()),
  // counted on from its last "CT"; null before one came (the unit does not date its
  // channels, or has not yet on this link).
  unitNow(now = Date.now()) {
    if (!this.unitClock) return null;
    const gone = now - this.unitClock.page;
    return { clock: this.unitClock.unit + gone, up: this.unitClock.up + gone };
  }

  sendAll(messages) {
    for (const frame of packFrames(messages)) this.send(frame);
  }

  // One frame of the unit.
  receive(text) {
    for (const m of readFrame(text)) this.apply(m);
  }

  remember(code, m) {
    if (!this.received.has(code)) this.received.set(code, []);
    const list = this.received.get(code);
    list.push({ at: Date.now(), message: m });
    if (list.length > 50) list.shift();
  }

  apply(m) {
    switch (m.kind) {
      case 'alive':
        this.setLink({ localMode: m.localMode, fullUpload: m.fullUpload, aliveAt: Date.now() });
        break;
      case 'record':
        this.remember(m.mnemonic, m);
        this.applyRecord(m);
        break;
      case 'empty':
        this.remember(m.mnemonic, m);
        this.emit('empty', m);
        if (m.mnemonic === 'PI') this.webUsersListed();
        if (m.mnemonic === 'SD') {
          if (this.listedKeys === null) this.listedKeys = new Set();
          this.statusListDone();
        }
        break;
      case 'status':
        this.remember('SR', m);
        this.applyStatus(m);
        break;
      case 'gpi': {
        this.remember('GR', m);
        const key = `${m.iface}:${m.port}:${m.address}`;
        this.gpi.set(key, { ...m, key, at: Date.now() });
        this.emit('gpi', key);
        break;
      }
      case 'port-definition': {
        this.remember('CD', m);
        this.interfaceNumber = m.iface;
        const key = `${m.port}#${m.instance}`;
        const old = this.ports.get(key);
        const reach = old && old.led === m.led ? (old.reach ?? null) : null;
        this.ports.set(key, { ...m, key, ...statusTime(old, m.led), reach, activity: old?.activity ?? null, listNo: this.portListNo });
        this.portList = { state: 'done' };
        this.portListHeard++;
        clearTimeout(this.portListTimer);
        this.portListTimer = setTimeout(() => this.portListOver(), PORT_LIST_QUIET_MS);
        this.emit('port', key);
        this.emit('port-list', this.portList);
        break;
      }
      case 'port-status': {
        this.remember('CX', m);
        const key = `${m.port}#${m.instance}`;
        const old = this.ports.get(key);
        this.unitActive = m.active;
        if (old) {
          const now = Date.now();
          // A new status drops what the page knew of the link's reach: the "CT" that
          // follows a new outage of a device never heard says it again.
          const reach = old.led === m.led ? (old.reach ?? null) : null;
          this.ports.set(key, { ...old, led: m.led, ...statusTime(old, m.led, now, this.unitNow(now)), reach, activity: now });
          this.emit('port', key);
        } else if (this.portList.state !== 'loading' && Date.now() - (this.portListAskedAt ?? 0) > 5000) {
          // A channel the page has not been told of yet: the list again, at most every
          // few seconds (a busy port's channels report again and again meanwhile).
          this.askPorts();
        }
        this.emit('unit', null);
        break;
      }
      case 'channel-time': {
        // The unit's word on when the channel's status began: it comes after the channel's
        // status or definition, in the same frame.
        this.remember('CT', m);
        const now = Date.now();
        this.unitClock = { unit: m.unitClock, page: now, up: m.up };
        const key = `${m.port}#${m.instance}`;
        const p = this.ports.get(key);
        const upAt = m.up - m.age;
        const reach = reachOf(m, now);
        if (!p || p.led !== m.led || (p.sinceKnown && p.upAt === upAt && sameReach(p.reach, reach))) break;
        this.ports.set(key, { ...p, since: now - m.age, sinceKnown: true, unitAt: m.unitClock - m.age, upAt, reach });
        this.emit('port', key);
        break;
      }
      case 'routers':
        this.remember('RX', m);
        this.applyRouters(m);
        break;
      case 'page': {
        this.remember('HT', m);
        let page = this.pages.get(m.page);
        if (!page || m.section === 'T' || (m.section === 'S' && page.done)) {
          page = { sections: [], done: false, style: null };
          this.pages.set(m.page, page);
        }
        if (m.section === 'T') page.style = m.html;
        else page.sections.push(m);
        if (m.section === 'L') page.done = true;
        this.emit('page', m);
        break;
      }
      case 'trace':
        this.remember('TW', m);
        this.emit('trace', m);
        break;
      case 'trace-names':
        this.remember('TX', m);
        this.emit('trace-names', m);
        break;
      case 'refusal':
        this.remember('ERR', m);
        this.emit('refusal', m);
        break;
      case 'debug-reply':
        this.remember('DBS', m);
        break;
      case 'note':
        this.remember(m.letters, m);
        this.emit('note', m);
        break;
      default:
        this.remember('ERR', m);
    }
  }

  // ---- Status devices ----

  applyRecord(m) {
    if (m.cut) {
      // A change made elsewhere that did not fit one frame: the unit named its type
      // alone, so what the page keeps of that type is read again.
      if (m.mnemonic === 'SD') this.relistLater(0);
      else if (m.mnemonic === 'DR') this.send(requestRouters(this.user));
      else if (m.mnemonic === 'PI') this.send(requestRecords(this.user, 'PI', ['PI']));
      this.emit('record', m);
      return;
    }
    if (m.mnemonic === 'SD') {
      const d = readStatusDeviceRecord(m.body);
      if (!d) return;
      if (m.numbered) {
        this.statusList.received = m.part;
        this.statusList.total = m.total;
      }
      if (m.numbered && this.listedKeys) this.listedKeys.add(d.key);
      if (d.size === 0) {
        // A size of 0 removes the device. A status report of it still on its way must not
        // bring it back: the key stays gone until a record defines it again.
        this.removedKeys.add(d.key);
        if (this.statusDevices.delete(d.key)) this.emit('status-device-removed', d.key);
        if (!m.numbered) this.portsAgainLater();
      } else {
        this.removedKeys.delete(d.key);
        const old = this.statusDevices.get(d.key);
        if (m.numbered && old?.field) d.field = fieldKeepingPort(old.field, d.field);
        // A display defined while the page is open: its port starts up first.
        if (!old && !m.numbered) d.definedAt = Date.now();
        this.statusDevices.set(d.key, { ...(old ?? { text: null, result: null, tally: null }), ...d });
        this.emit(old ? 'status-device' : 'status-device-added', d.key);
        if (!m.numbered) {
          this.queryStatus([d.key]);
          this.portsAgainLater();
        }
      }
      if (m.numbered) {
        this.emit('status-list', this.statusList);
        if (m.part >= m.total) this.statusListDone();
      }
    } else if (m.mnemonic === 'PI') {
      // The web users are private-info records "~UDef" of the web console's device type.
      // Its fields: the device type, "~UDef", the name, the index (4 digits) and the
      // password, the level. The password is not kept.
      const [device, kind, name, indexAndPassword, level] = m.body.split('\0');
      if (device === '~WEBCONSOLE' && kind === '~UDef' && name)
        this.webUsers.set(name, { name, index: (indexAndPassword ?? '').slice(0, 4), level: level ?? '' });
      if (m.numbered && m.part >= m.total) this.webUsersListed();
      else if (!m.numbered) this.emit('web-users', this.webUsers);
    } else if (m.mnemonic === 'DR' && !m.numbered) {
      // A router defined or changed (here or elsewhere): its outputs come with the next
      // list, its port channel with the next port list.
      this.send(requestRouters(this.user));
      this.portsAgainLater();
    }
    this.emit('record', m);
  }

  // The unit's web users are known: with none, the page's user is the built-in
  // administrator (a restore keeps it so: it makes no web user).
  webUsersListed() {
    this.builtInAdmin = this.webUsers.size === 0;
    this.emit('web-users', this.webUsers);
  }

  statusListDone() {
    // A device the list no longer carries was removed elsewhere (the configuration
    // console, another unit) while the page could not see it go.
    if (this.listedKeys) {
      for (const key of [...this.statusDevices.keys()])
        if (!this.listedKeys.has(key) && this.statusDevices.get(key).size !== null) {
          this.statusDevices.delete(key);
          this.emit('status-device-removed', key);
        }
    }
    const first = this.statusList.state !== 'done';
    this.listedKeys = null;
    this.statusList.state = 'done';
    this.emit('status-list', this.statusList);
    // The texts of every device on the first list, of the new ones on a later list.
    const keys = [...this.statusDevices.values()].filter((d) => first || d.result === null).map((d) => d.key);
    this.queryStatus(keys);
    this.relistLater(RELIST_MS);
  }

  // The port list again a moment after a device was defined, changed or removed.
  portsAgainLater() {
    for (const t of this.portsTimers ?? []) clearTimeout(t);
    this.portsTimers = PORTS_AGAIN_MS.map((ms) =>
      setTimeout(() => {
        if (this.link.state !== 'connected') return;
        this.askPorts();
      }, ms),
    );
  }

  // The port list again; the channels it no longer names go once it is over.
  askPorts() {
    this.portListAskedAt = Date.now();
    this.portListNo = (this.portListNo ?? 0) + 1;
    this.portListHeard = 0;
    this.send(requestPortDefinitions(this.user));
  }

  // The port list asked last is over: every channel it did not name was removed (a list
  // that brought nothing, an older unit's or one cut short, removes nothing).
  portListOver() {
    if (!this.portListHeard) return;
    for (const [key, p] of [...this.ports])
      if (p.listNo !== this.portListNo) {
        this.ports.delete(key);
        this.emit('port', key);
      }
  }

  // The status-device list again, later: the unit pushes texts, not definitions made
  // elsewhere, so the list is read again now and then and whenever a push names a device
  // the page does not know.
  relistLater(ms) {
    clearTimeout(this.relistTimer);
    this.relistTimer = setTimeout(() => {
      if (this.link.state !== 'connected' || this.listedKeys) return;
      this.listedKeys = new Set();
      this.send(requestRecords(this.user, 'SD', ['SD']));
    }, ms);
  }

  // Asks for the text of these devices. The last query of a batch is one known to
  // exist, so the page stays a live client (a query for a device the unit no longer
  // has ends the pushes).
  queryStatus(keys) {
    if (keys.length === 0) return;
    const messages = keys.map((k) => requestStatusQuery(this.user, k));
    const anchor = [...this.statusDevices.values()].find((d) => d.result !== null);
    if (anchor) messages.push(requestStatusQuery(this.user, anchor.key));
    this.sendAll(messages);
  }

  applyStatus(m) {
    if (this.removedKeys.has(m.key)) return;
    const d = this.statusDevices.get(m.key);
    const result = m.text === ' ' ? '' : m.text;
    // A blank report of a display still in its port's start-up is not yet what it shows:
    // asked again once the start-up is over, a blank then is its text.
    if (d && d.result === null && result === '' && d.definedAt && Date.now() - d.definedAt < PORT_START_UP_MS) {
      if (!d.startingUp) {
        d.startingUp = true;
        setTimeout(() => {
          const now = this.statusDevices.get(m.key);
          if (!now) return;
          now.definedAt = 0;
          if (now.result === null) this.queryStatus([m.key]);
        }, PORT_START_UP_MS - (Date.now() - d.definedAt));
        this.emit('status-device', m.key);
      }
      return;
    }
    if (!d) {
      // A device the list has not brought yet: kept, its record comes with the list.
      this.statusDevices.set(m.key, {
        key: m.key,
        iface: m.key[0],
        portDigit: m.key[1],
        address: m.key.slice(2),
        type: '',
        size: null,
        field: '',
        result,
        text: displayText(result),
        tally: tallyOf(result),
        changedAt: Date.now(),
      });
      this.emit('status-device-added', m.key);
      if (this.statusList.state === 'done') this.relistLater(1000);
      return;
    }
    d.result = result;
    d.text = displayText(result);
    d.tally = tallyOf(result);
    d.changedAt = Date.now();
    this.emit('status-device', m.key);
  }

  // ---- Routers ----

  applyRouters(m) {
    if (m.end) {
      this.routerList = { state: 'done' };
      this.emit('router-list', this.routerList);
      return;
    }
    if (m.push && m.outputs === 0 && m.entries.length === 0) {
      if (this.routers.delete(m.router)) this.emit('router-removed', m.router);
      return;
    }
    let router = this.routers.get(m.router);
    const added = !router;
    if (!router) {
      router = { index: m.router, name: m.name, outputs: m.outputs, inputs: m.inputs, xpt: new Map() };
      this.routers.set(m.router, router);
    }
    router.name = m.name;
    router.outputs = m.outputs;
    router.inputs = m.inputs;
    for (const e of m.entries) router.xpt.set(e.output, e.input);
    if (added) this.emit('router-added', m.router);
    else this.emit('router', { router: m.router, outputs: m.entries.map((e) => e.output) });
    if (m.push && added) this.send(requestRouters(this.user));
  }
}
