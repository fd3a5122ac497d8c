// A display's text and tally in the Displays view follow the crosspoint changes the hub
// reports, as the display itself shows them (its TSL 5.0 datagrams), and a display the
// change does not concern keeps its row.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('a display\'s text and tally follow the hub\'s crosspoint changes', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: 2 }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN });
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 IN1', Tally: qmx.GREEN });
    for (let change = 0; change < 6; change++) {
      const second = change % 2 === 0;
      const from = road.tsl.frames.length;
      road.hub.route(0, second ? 1 : 0);
      const text = second ? 'D1 IN2' : 'D1 IN1';
      const tally = second ? qmx.RED : qmx.GREEN;
      await road.tsl.waitFor(1, text, { from, tally, ms: 10000 });
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: text, Tally: tally }, 10000);
      const rows = (await qmx.readTable(p.getByRole('table', { name: 'Status devices', exact: true }))).rows;
      const d2 = rows.filter((r) => qmx.displayName(2).test(r.Name));
      assert.equal(d2.length, 1, qmx.rowText(rows));
      assert.equal(d2[0].Text, 'D2 IN1', `change ${change}: ${qmx.rowText(d2[0])}`);
    }
    // Display 2 follows its own output.
    road.hub.route(1, 1);
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 IN2', Tally: qmx.RED }, 10000);
    // Display 1 keeps the last change's text (output 1 back on input 1).
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN }, 1000);
    // The search box keeps the rows whose name it matches.
    await p.getByRole('searchbox', { name: 'Search displays', exact: true }).fill('D2');
    await qmx.until(async () => {
      const rows = (await qmx.readTable(p.getByRole('table', { name: 'Status devices', exact: true }))).rows;
      return rows.length === 1 && qmx.displayName(2).test(rows[0].Name);
    }, 10000, 'only display D2 listed once "D2" is searched');
  });
});
