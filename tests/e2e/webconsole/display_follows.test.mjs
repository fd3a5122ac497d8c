// A display's text and tally in the Displays view follow the crosspoint changes the hub
// reports, as the display itself shows them (its TSL 5.0 datagrams), and a display the
// change does not concern keeps its row. With more displays than the window holds, every
// one is reached by scrolling and by the search, while the page draws only the rows in view.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// Display 1 alone follows output 1; the others outputs 2..8 in turn.
const DISPLAYS = 80;
const outputOf = (id) => (id === 1 ? 1 : 2 + ((id - 2) % 7));

test('a display\'s text and tally follow the hub\'s crosspoint changes', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: DISPLAYS, outputOf }, async ({ page, road }) => {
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
    // The search box keeps the rows whose name it matches: D2 and D20 to D29.
    const table = p.getByRole('table', { name: 'Status devices', exact: true });
    const search = p.getByRole('searchbox', { name: 'Search displays', exact: true });
    await search.fill('D2');
    await qmx.until(async () => {
      const rows = (await qmx.readTable(table)).rows;
      return rows.length === 11 && rows.every((r) => /(^|::)D2\d?$/.test(r.Name));
    }, 10000, 'only displays D2 and D20-D29 listed once "D2" is searched');
    // The last display, beyond the window, found by the search.
    await search.fill(`D${DISPLAYS}`);
    await qmx.until(async () => {
      const rows = (await qmx.readTable(table)).rows;
      return rows.length === 1 && qmx.displayName(DISPLAYS).test(rows[0].Name) && rows[0].Text === `D${DISPLAYS} IN1`;
    }, 10000, `display D${DISPLAYS} alone listed, with its text, once "D${DISPLAYS}" is searched`);
    // Without a search the count names every display, the page holds only the rows near
    // the window, and scrolling down with the wheel brings the last display's row.
    await search.fill('');
    await p.getByText(`${DISPLAYS} status devices`, { exact: true }).waitFor({ timeout: 10000 });
    assert.equal(await table.getAttribute('aria-rowcount'), String(DISPLAYS + 1), 'the table says it has every row');
    const before = (await qmx.readTable(table)).rows;
    assert.ok(before.length < DISPLAYS && !before.some((r) => qmx.displayName(DISPLAYS).test(r.Name)),
      `${before.length} rows in the page before the scroll, the last display's among them: ${qmx.rowText(before.slice(-3))}`);
    await table.hover();
    for (let i = 0; i < 8; i++) await p.mouse.wheel(0, 600);
    const last = await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(DISPLAYS), Text: `D${DISPLAYS} IN1` }, 10000);
    assert.equal(last.Tally, qmx.GREEN, qmx.rowText(last));
  });
});
