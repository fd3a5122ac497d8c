// Logging in as a person does leads to the live views: the link says "Connected", the
// "Log out" button is there, and each tab shows its view with what the unit holds (a
// view that fails does not keep the others from being looked at).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const checks = {
  async Displays(p, panel) {
    const d = await qmx.readTable(panel.getByRole('table', { name: 'Status devices', exact: true }));
    assert.deepEqual(d.headers, ['Name', 'Address', 'Port', 'Type', 'Text', 'Tally']);
    await qmx.waitForRow(p, 'Status devices', { Text: 'D1 IN1', Tally: qmx.GREEN });
    await p.getByRole('searchbox', { name: 'Search displays', exact: true }).waitFor({ timeout: 5000 });
    // The display's name as it was given: "D1" on the display port "TSL5".
    const rows = (await qmx.readTable(panel.getByRole('table', { name: 'Status devices', exact: true }))).rows;
    assert.ok(rows.some((r) => /^(TSL5::)?D1$/.test(r.Name)), `names ${rows.map((r) => r.Name)}`);
  },
  async 'At a glance'(p) {
    const t = await qmx.readTile(qmx.tile(p, 1));
    assert.equal(t.text, 'D1 IN1', JSON.stringify(t));
    assert.equal(t.tally, qmx.GREEN, JSON.stringify(t));
  },
  async Ports(p, panel) {
    const pc = await qmx.readTable(panel.getByRole('table', { name: 'Port channels', exact: true }));
    assert.deepEqual(pc.headers, ['Port', 'Instance', 'Class', 'Connection', 'Protocol', 'Address', 'State', 'Since']);
    await qmx.waitForRow(p, 'Port channels', { Port: 'VH', State: 'online' });
  },
  async Routers(p, panel) {
    const vh = await qmx.readTable(panel.getByRole('table', { name: 'Router VH', exact: true }));
    assert.deepEqual(vh.headers, ['Output', 'Input']);
    // The one output the display's expression refers to, on the hub's first input.
    assert.deepEqual(vh.rows.map((r) => r.Output), [qmx.hubName(1)]);
    assert.ok(vh.rows.every((r) => r.Input === qmx.hubName(1)), qmx.rowText(vh.rows));
  },
  async GPI(p, panel) {
    const g = await qmx.readTable(panel.getByRole('table', { name: 'GPI', exact: true }));
    assert.deepEqual(g.headers, ['Device', 'Address', 'Kind', 'State']);
  },
  async Unit(p, panel) {
    const terms = (await panel.getByRole('term').allInnerTexts()).map((t) => t.trim());
    for (const t of ['Changeover', 'Unit number', 'Web console address']) assert.ok(terms.includes(t), `Unit view terms: ${terms}`);
  },
  async 'Debug screen'() {},
  async 'Debug log'() {},
};

test('login leads to the live views and every tab shows its view', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page }) => {
    const p = await page();
    await qmx.login(p);
    await p.getByRole('button', { name: 'Log out', exact: true }).waitFor();
    // The tabs webconsole/VIEWS.md names, in its order (the page may have more).
    const tabs = await qmx.tabNames(p);
    assert.deepEqual(tabs.filter((t) => qmx.VIEWS.includes(t)), qmx.VIEWS, `tabs ${JSON.stringify(tabs)}`);
    await qmx.eachView(p, qmx.VIEWS, (view, panel) => checks[view](p, panel));
    // Back on the first view, the page is still live.
    await qmx.viewShown(p, 'Displays');
    await qmx.linkSays(p, 'Connected');
  });
});
