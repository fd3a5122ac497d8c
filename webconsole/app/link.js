// The websocket to the unit: the only module that holds the socket. It opens it with the
// session's subprotocol, hands every frame to the store, reopens it on its own when it
// drops (and has the store ask for everything again, so nothing stale stays), and tells
// a dropped link from a session the unit no longer knows (a restarted unit, a logout
// elsewhere): then it stops and says so.

const RETRY_MS = [500, 1000, 2000, 4000, 5000];
// Refusals in a row, with the unit's web server answering, that mean the session is gone.
const REFUSALS_FOR_ENDED = 4;

export class Link {
  constructor(
    store,
    // fetch is called as a plain function here: unbound, the browser's refuses the call.
    { url, protocol, WebSocketClass = globalThis.WebSocket, fetchFn = (...args) => globalThis.fetch(...args) } = {},
  ) {
    this.store = store;
    this.url = url;
    this.protocol = protocol;
    this.WebSocketClass = WebSocketClass;
    this.fetchFn = fetchFn;
    this.socket = null;
    this.attempt = 0;
    this.refusals = 0;
    this.stopped = false;
    this.everOpen = false;
    this.timer = null;
    store.send = (frame) => this.send(frame);
  }

  start() {
    this.stopped = false;
    this.open();
  }

  open() {
    if (this.stopped) return;
    let opened = false;
    let socket;
    try {
      socket = new this.WebSocketClass(this.url, this.protocol);
    } catch (e) {
      this.lost(String(e));
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      opened = true;
      this.everOpen = true;
      this.attempt = 0;
      this.refusals = 0;
      this.store.reset();
      this.store.opened();
    };
    socket.onmessage = (event) => {
      if (typeof event.data === 'string') this.store.receive(event.data);
    };
    socket.onclose = () => {
      if (this.socket !== socket) return;
      this.socket = null;
      if (this.stopped) return;
      if (opened) this.lost('the connection closed');
      else this.refused();
    };
  }

  send(frame) {
    if (!this.socket || this.socket.readyState !== 1) return false;
    this.socket.send(frame);
    return true;
  }

  // An open link dropped: reconnect at once, then with a growing pause.
  lost(why) {
    const link = this.store.link;
    const lostAt = link.lostAt ?? Date.now();
    this.store.setLink({ state: 'reconnecting', lostAt, why });
    this.schedule();
  }

  // The unit did not take the connection. With its web server answering, the refusal is
  // the session's: after a few in a row (the unit may still hold the dropped connection
  // for a moment) the session has ended.
  async refused() {
    let answering = false;
    try {
      const r = await this.fetchFn('/wlogin.html', { cache: 'no-store' });
      answering = r.ok;
    } catch {
      answering = false;
    }
    if (this.stopped) return;
    if (answering) ++this.refusals;
    else this.refusals = 0;
    if (answering && this.refusals >= REFUSALS_FOR_ENDED) {
      this.stopped = true;
      this.store.setLink({ state: 'ended', lostAt: this.store.link.lostAt ?? Date.now() });
      return;
    }
    this.store.setLink({
      state: this.everOpen ? 'reconnecting' : 'connecting',
      lostAt: this.store.link.lostAt ?? (this.everOpen ? Date.now() : null),
      why: answering ? 'the unit refused the connection' : 'the unit does not answer',
    });
    this.schedule();
  }

  schedule() {
    clearTimeout(this.timer);
    const ms = RETRY_MS[Math.min(this.attempt, RETRY_MS.length - 1)];
    ++this.attempt;
    this.timer = setTimeout(() => this.open(), ms);
  }

  // Logout: the socket is closed and not reopened.
  stop() {
    this.stopped = true;
    clearTimeout(this.timer);
    if (this.socket) {
      const s = this.socket;
      this.socket = null;
      s.close();
    }
  }
}

// The websocket address: the start call's host and port, or the page's own host at that
// port when the start call names an address the browser cannot reach.
export function websocketUrl(startAddress, pageHost, portOverride) {
  let [host, port] = String(startAddress || '').split(':');
  if (!port) port = '3000';
  if (portOverride) port = String(portOverride);
  if (!host || host === '0.0.0.0' || host !== pageHost) host = pageHost;
  return `ws://${host}:${port}/`;
}
