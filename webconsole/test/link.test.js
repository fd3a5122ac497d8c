import { test } from 'node:test';
import assert from 'node:assert/strict';
import { websocketUrl, Link } from '../app/link.js';
import { Store } from '../app/store.js';

test('the websocket address: the start call\'s, or the page\'s host where it cannot be reached', () => {
  const cases = [
    ['127.0.0.1:3000', '127.0.0.1', undefined, 'ws://127.0.0.1:3000/'],
    ['0.0.0.0:3000', '10.1.2.3', undefined, 'ws://10.1.2.3:3000/'],
    ['192.168.1.5:3000', 'unit.example', undefined, 'ws://unit.example:3000/'],
    ['127.0.0.1:3000', '127.0.0.1', 13000, 'ws://127.0.0.1:13000/'],
    ['', 'h', undefined, 'ws://h:3000/'],
  ];
  for (const [start, host, port, want] of cases) assert.equal(websocketUrl(start, host, port), want);
});

// A websocket the test opens, refuses or drops.
class FakeSocket {
  static made = [];
  constructor(url, protocol) {
    this.url = url;
    this.protocol = protocol;
    this.readyState = 0;
    this.sent = [];
    FakeSocket.made.push(this);
  }
  send(x) {
    this.sent.push(x);
  }
  close() {
    this.readyState = 3;
    this.onclose?.();
  }
  accept() {
    this.readyState = 1;
    this.onopen?.();
  }
}

test('an open link asks for every view, reconnects when dropped and ends on a refused session', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] });
  FakeSocket.made = [];
  const store = new Store({ user: 'op1', sessionId: 'abc' });
  let answering = true;
  const link = new Link(store, {
    url: 'ws://h:3000/',
    protocol: 'km.qmx.op1.abc',
    WebSocketClass: FakeSocket,
    fetchFn: async () => ({ ok: answering }),
  });
  link.start();
  const first = FakeSocket.made[0];
  assert.equal(first.protocol, 'km.qmx.op1.abc');
  first.accept();
  assert.equal(store.link.state, 'connected');
  const asked = first.sent.join('');
  for (const letters of ['CR', 'CQ', 'RX', 'HT']) assert.ok(asked.includes(letters), letters);

  first.close();
  assert.equal(store.link.state, 'reconnecting');
  assert.ok(store.link.lostAt);
  t.mock.timers.tick(600);
  assert.equal(FakeSocket.made.length, 2);
  FakeSocket.made[1].accept();
  assert.equal(store.link.state, 'connected');

  // The unit restarted: every attempt is refused while its web server answers.
  FakeSocket.made[1].close();
  for (let i = 0; i < 10 && store.link.state !== 'ended'; ++i) {
    t.mock.timers.tick(6000);
    const s = FakeSocket.made.at(-1);
    s.readyState = 3;
    s.onclose?.();
    await new Promise((r) => setImmediate(r));
  }
  assert.equal(store.link.state, 'ended');
  const made = FakeSocket.made.length;
  t.mock.timers.tick(60000);
  assert.equal(FakeSocket.made.length, made, 'no attempt after the session ended');
});
