// The hub's port channel in the Ports view goes offline when the hub stops (its
// connection closed, nothing listening) and online again when it returns, with the time
// of each change in "Since".
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const HUB = { Address: /127\.0\.0\.1\D+9990\b/ };

test('a port goes offline and back when its peer stops and returns', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Ports');
    const online = await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'online' }, 60000);
    await road.hub.stop();
    const offline = await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'offline' }, 90000);
    assert.notEqual(offline.Since, online.Since, `${qmx.rowText(online)} then ${qmx.rowText(offline)}`);
    await road.hub.start();
    await road.hub.waitConnected(90000);
    const back = await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'online' }, 90000);
    assert.notEqual(back.Since, offline.Since, `${qmx.rowText(offline)} then ${qmx.rowText(back)}`);
    // The unit reads the hub again: the page is current.
    road.hub.route(0, 1);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2', Tally: qmx.RED }, 20000);
  });
});
