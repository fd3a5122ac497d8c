// What the Displays view shows as live is live: with the hub stopped, the row of the
// display whose expression reads it says the router is offline and since when (the unit
// keeps the display at what it last had), the display ports read "sending" (the unit only
// sends to them), the display's tile in the tally wall says the same, and once the hub is
// back the note goes and the row and the tile follow the hub again.
// The view's screenshot with the note goes to QMX_SHOTS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('a display row whose router is down says so, and since when', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: 2 }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1' }, 30000);
    await qmx.viewShown(p, 'Ports');
    await qmx.waitForRow(p, 'Port channels', { Port: 'TSL5::D1, TSL5::D2 (port TSL5)', State: 'sending' }, 30000);
    await road.hub.stop();
    await qmx.waitForRow(p, 'Port channels', { Port: 'VH', State: 'offline' }, 90000);
    await qmx.openView(p, 'Displays');
    const stale = await qmx.waitForRow(
      p,
      'Status devices',
      { Name: qmx.displayName(1), Text: /^D1 IN1 — VH offline since \d\d:\d\d:\d\d$/ },
      30000,
    );
    assert.ok(stale, 'the row says the router is down');
    // The whole sentence is the cell's title (the cell may cut its text).
    const cell = p.getByRole('table', { name: 'Status devices', exact: true }).getByTitle(/^D1 IN1 — router VH offline since \d\d:\d\d:\d\d: the unit keeps the display at what it last had from it$/);
    await cell.waitFor({ timeout: 5000 });
    if (qmx.env.shots) await p.screenshot({ path: path.join(qmx.env.shots, 'web-console-displays-router-down.png') });
    // The tally wall says the same on the display's tile.
    await qmx.openView(p, 'At a glance');
    await qmx.until(async () => {
      const t = await qmx.readTile(qmx.tile(p, 1));
      return /^VH offline since \d\d:\d\d:\d\d$/.test(t.stale) && t.text === 'D1 IN1';
    }, 10000, 'display 1\'s tile says "VH offline since HH:MM:SS"');
    await road.hub.start();
    await road.hub.waitConnected(90000);
    road.hub.route(0, 1);
    await qmx.until(async () => {
      const t = await qmx.readTile(qmx.tile(p, 1));
      return t.stale === '' && t.text === 'D1 IN2';
    }, 60000, 'display 1\'s tile follows the hub again, with no note');
    await qmx.openView(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2' }, 60000);
  });
});
