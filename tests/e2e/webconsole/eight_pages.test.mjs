// Eight pages at once, each in a browser context of its own and logged in on its own
// (eight sessions, the websocket clients the unit serves): every one is connected and
// shows each crosspoint change.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const PAGES = 8;

test('eight pages at once, eight sessions, all live', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const pages = [];
    const sockets = [];
    for (let i = 0; i < PAGES; i++) {
      const p = await page();
      sockets.push(0);
      p.on('websocket', () => { sockets[i]++; });
      pages.push(p);
    }
    try {
      await Promise.all(pages.map((p) => qmx.login(p, { ms: 90000 })));
    } catch (e) {
      throw new Error(`${e.message.split('\n')[0]}\nwebsockets each page opened: ${sockets.join(' ')}`);
    }
    await Promise.all(pages.map((p) => qmx.viewShown(p, 'Displays')));
    for (const [text, input, tally] of [['D1 IN2', 1, qmx.RED], ['D1 IN1', 0, qmx.GREEN], ['D1 IN2', 1, qmx.RED]]) {
      road.hub.route(0, input);
      await Promise.all(pages.map((p) =>
        qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: text, Tally: tally }, 15000)));
    }
    for (const p of pages) {
      const t = (await qmx.link(p).innerText()).trim();
      assert.match(t, /^Connected/, `a page's link says ${t}`);
    }
    // One of them moves to another view; the others stay live.
    await qmx.viewShown(pages[0], 'Routers');
    road.hub.route(0, 0);
    await qmx.waitForRow(pages[0], 'Router VH', { Output: qmx.hubName(1), Input: qmx.hubName(1) }, 15000);
    await Promise.all(pages.slice(1).map((p) =>
      qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN }, 15000)));
  });
});
