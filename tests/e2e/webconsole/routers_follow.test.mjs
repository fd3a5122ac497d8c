// The Routers view follows the crosspoint changes the hub reports: each output's row
// shows the input it selects, by the names the unit gives them ("001[1]", as an
// expression writes them after "VH::"). The unit follows the outputs its configuration
// refers to: here eight displays, one on each of the hub's outputs.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('the Routers view follows the hub\'s crosspoint changes', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: 8 }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Routers');
    await qmx.waitForRow(p, 'Router VH', { Output: qmx.hubName(1), Input: qmx.hubName(1) });
    const changes = [[0, 1], [3, 5], [7, 7], [0, 0], [3, 2]];
    for (const [output, input] of changes) {
      road.hub.route(output, input);
      await qmx.waitForRow(p, 'Router VH', { Output: qmx.hubName(output + 1), Input: qmx.hubName(input + 1) }, 10000);
    }
    const vh = await qmx.readTable(p.getByRole('table', { name: 'Router VH', exact: true }));
    assert.deepEqual(vh.rows.map((r) => r.Output), road.hub.routing.map((_, o) => qmx.hubName(o + 1)), qmx.rowText(vh.rows));
    assert.deepEqual(vh.rows.map((r) => r.Input), road.hub.routing.map((i) => qmx.hubName(i + 1)), qmx.rowText(vh.rows));
    // A change the display reads is the same change: the Displays view shows it too.
    road.hub.route(0, 1);
    await qmx.waitForRow(p, 'Router VH', { Output: qmx.hubName(1), Input: qmx.hubName(2) }, 10000);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2', Tally: qmx.RED }, 10000);
  });
});
