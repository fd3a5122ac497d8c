// The hub's port channel in the Ports view goes offline when the hub stops (its
// connection closed, nothing listening) and online again when it returns.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// The hub's port channel is named after the router.
const HUB = { Port: 'VH' };

test('a port goes offline and back when its peer stops and returns', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Ports');
    const online = await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'online' }, 60000);
    await road.hub.stop();
    await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'offline' }, 90000);
    await road.hub.start();
    await road.hub.waitConnected(90000);
    await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'online' }, 90000);
    // The unit reads the hub again: the page is current.
    road.hub.route(0, 1);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2', Tally: qmx.RED }, 20000);
    // The channel's address is the hub's, where the unit connects.
    assert.equal(online.Address, '127.0.0.1:9990', qmx.rowText(online));
  });
});
