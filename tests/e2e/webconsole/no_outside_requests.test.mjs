// Every request the page makes, from the login form through every view and a live
// change, goes to the unit: its web server at http://127.0.0.1 (port 80) and its
// websocket at ws://127.0.0.1:3000. Nothing is fetched from anywhere else (no font,
// script or picture of another site).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('no request leaves the unit', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    const requests = [];
    p.context().on('request', (r) => requests.push(r.url()));
    p.on('websocket', (ws) => requests.push(ws.url()));
    await qmx.login(p);
    // Every view, as far as each fills (a view that does not is another case's failure).
    await qmx.eachView(p, await qmx.tabNames(p), async () => {}).catch(() => {});
    road.hub.route(0, 1);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2' }, 10000);
    const unit = (u) => {
      const url = new URL(u);
      if (url.protocol === 'http:') return url.hostname === '127.0.0.1' && (url.port === '' || url.port === '80');
      if (url.protocol === 'ws:') return url.hostname === '127.0.0.1' && url.port === '3000';
      return url.protocol === 'data:' || url.protocol === 'blob:';
    };
    const outside = requests.filter((u) => !unit(u));
    assert.deepEqual(outside, [], `requests that left the unit:\n${outside.join('\n')}`);
    assert.ok(requests.some((u) => u.startsWith('ws://127.0.0.1:3000')), `no websocket among ${requests.join(' ')}`);
    assert.ok(requests.some((u) => /\/qmxweb\/main\.js$/.test(new URL(u).pathname)), `no module among ${requests.join(' ')}`);
  });
});
