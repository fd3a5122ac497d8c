import { HEARD, requestRecords, unitClockText } from './protocol.js';
import { readExpression } from './views/expression.js';

// What a display's row shows when the routers its expression reads are down: the unit
// keeps the display at what it last had from the router, so the page says which router is
// offline and since when. The routers an expression reads are the names it writes before
// "::" (XPT('VH::001[1]')); a router's state is that of its port channel, which the unit
// names after the router (a network router) and whose activity light goes out when the
// router is gone. "Since when" is the unit's time of the change by the unit's clock, as
// the channel's "CT" gives it, whenever the page was opened; a unit that does not say
// leaves the page only the moment it heard of it, which the words say is the page's.
//
//   routersRead(expression)        [name], each once, in the order written
//   isRouterChannel(port)          whether a port channel is a router's
//   routersDown(ports)             Map(name -> {since, sinceKnown, unitAt, upAt, reach}):
//                                  the routers' channels unlit now, each with the time its
//                                  status began (store.js statusTime) and what the unit
//                                  said of its device's reach (store.js reachOf)
//   downText(name, time, clock)    "VH offline since 17:20:01" (the unit's clock: after a
//                                  restart with the router away, the moment the unit
//                                  gave up on it at its start), or "VH offline: seen by
//                                  this page since 17:20:31" (this computer's clock,
//                                  `clock`) when the unit did not say; for a router the
//                                  unit never heard, "VH offline: not reached since the
//                                  unit started at 17:19:55" (or "since it was defined
//                                  at ...", set up after the start)
//   staleNote(names, down, clock)  the row's words, those of each router down, '' when
//                                  none of them is down

// Device classes of a port definition that are routers: production switcher, router,
// virtual router.
const ROUTER_CLASSES = new Set([1, 2, 3]);

// A router's port channel: the ones whose light says whether a router is there.
export const isRouterChannel = (p) => ROUTER_CLASSES.has(p?.deviceClass);

export function routersRead(expression) {
  const names = [];
  const ref = /([^\s'"(),:[\]]+)::/g;
  for (let m; (m = ref.exec(String(expression ?? ''))) !== null; ) if (!names.includes(m[1])) names.push(m[1]);
  return names;
}

export function routersDown(ports) {
  const down = new Map();
  for (const p of ports.values()) {
    if (!isRouterChannel(p) || p.led !== 0) continue;
    const was = down.get(p.port);
    // A router of two channels (a main and a backup address) is down since the first went.
    if (was === undefined || p.since < was.since)
      down.set(p.port, { since: p.since, sinceKnown: !!p.sinceKnown, unitAt: p.unitAt ?? null, upAt: p.upAt ?? null, reach: p.reach ?? null });
  }
  return down;
}

export function downText(name, time, clock) {
  const never = neverReached(time.reach);
  if (never) return `${name} offline: ${never}`;
  if (!time.sinceKnown || time.unitAt === null) return `${name} offline: seen by this page since ${clock(time.since)}`;
  return `${name} offline since ${unitClockText(time.unitAt)}`;
}

// The words for a channel offline whose device the unit never heard ('' when it was heard,
// or the unit did not say): the unit counts a new link online for its first seconds, so
// the moment its light went out is not when the device went; it has been out of reach
// since the unit started, or since its link was set up (the device defined) after that.
export function neverReached(reach) {
  if (!reach) return '';
  if (reach.heard === HEARD.NEVER_SINCE_START) return `not reached since the unit started at ${unitClockText(reach.startAt)}`;
  if (reach.heard === HEARD.NEVER_SINCE_SET_UP) return `not reached since it was defined at ${unitClockText(reach.linkAt)}`;
  return '';
}

export function staleNote(names, down, clock) {
  const gone = (names ?? []).filter((n) => down.has(n));
  if (!gone.length) return '';
  return gone.map((n) => downText(n, down.get(n), clock)).join(', ');
}

const timeKey = (t) => `${t.since}|${t.sinceKnown}|${t.unitAt}|${t.upAt}|${t.reach?.heard}|${t.reach?.linkUpAt}`;

// What the views of the displays keep to say so, one for the page (staleRoutersOf): the
// routers each display's expression reads (its SC record, asked of the unit once, the first
// time a router goes down) and the routers down now. Each view's `changed(key)` is called
// for a display whose words may have changed, `changed()` for every display. A display
// port's channel (1,000 of them, each reporting as the unit sends) costs nothing here; a
// router's, or one gone, is looked at again.
//   staleRoutersOf(store).watch(changed)
//   staleRoutersOf(store).note(key, clock)   the display's words, as staleNote gives them
class StaleRouters {
  constructor(store) {
    this.reads = new Map();
    this.down = new Map();
    this.asked = false;
    this.views = [];
    const changed = (key) => {
      for (const fn of this.views) fn(key);
    };
    const routerChannels = new Set();
    store.on('record', (m) => {
      if (m.mnemonic !== 'SC') return;
      const e = readExpression(m.body);
      if (!e) return;
      this.reads.set(e.key, routersRead(e.expression));
      if (this.down.size) changed(e.key);
    });
    store.on('port', (key) => {
      const p = store.ports.get(key);
      if (p ? !isRouterChannel(p) : !routerChannels.has(key)) return;
      if (p) routerChannels.add(key);
      else routerChannels.delete(key);
      const now = routersDown(store.ports);
      const same =
        now.size === this.down.size && [...now].every(([n, t]) => this.down.has(n) && timeKey(this.down.get(n)) === timeKey(t));
      if (same) return;
      this.down = now;
      if (this.down.size && !this.asked) {
        this.asked = true;
        store.send(requestRecords(store.user, 'SC', ['SC']));
      }
      changed();
    });
    store.on('reset', () => {
      this.reads.clear();
      routerChannels.clear();
      this.down = new Map();
      this.asked = false;
    });
  }

  watch(changed) {
    this.views.push(changed);
  }

  note(key, clock) {
    return this.down.size ? staleNote(this.reads.get(key), this.down, clock) : '';
  }
}

const shared = new WeakMap();
export function staleRoutersOf(store) {
  if (!shared.has(store)) shared.set(store, new StaleRouters(store));
  return shared.get(store);
}
