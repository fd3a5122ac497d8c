// Logging in as a person does leads to the live views: the link says "Connected", the
// "Log out" button is there, and each tab shows its view with what the unit holds.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('login leads to the live views and every tab shows its view', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page }) => {
    const p = await page();
    await qmx.login(p);
    await p.getByRole('button', { name: 'Log out', exact: true }).waitFor();
    const tabs = await p.getByRole('tablist', { name: 'Views' }).getByRole('tab').allInnerTexts();
    assert.deepEqual(tabs.map((t) => t.trim()), qmx.VIEWS);

    const displays = await qmx.viewShown(p, 'Displays');
    const d = await qmx.readTable(displays.getByRole('table', { name: 'Status devices', exact: true }));
    assert.deepEqual(d.headers, ['Name', 'Address', 'Port', 'Type', 'Text', 'Tally']);
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN });
    await p.getByRole('searchbox', { name: 'Search displays', exact: true }).waitFor();

    const ports = await qmx.viewShown(p, 'Ports');
    const pc = await qmx.readTable(ports.getByRole('table', { name: 'Port channels', exact: true }));
    assert.deepEqual(pc.headers, ['Port', 'Instance', 'Class', 'Connection', 'Protocol', 'Address', 'State', 'Since']);

    const routers = await qmx.viewShown(p, 'Routers');
    const vh = await qmx.readTable(routers.getByRole('table', { name: 'Router VH', exact: true }));
    assert.deepEqual(vh.headers, ['Output', 'Input']);
    assert.deepEqual(vh.rows.map((r) => r.Output), ['1', '2', '3', '4', '5', '6', '7', '8']);
    assert.ok(vh.rows.every((r) => r.Input === '1'), qmx.rowText(vh.rows));

    const gpi = await qmx.viewShown(p, 'GPI');
    const g = await qmx.readTable(gpi.getByRole('table', { name: 'GPI', exact: true }));
    assert.deepEqual(g.headers, ['Device', 'Address', 'Kind', 'State']);

    const unit = await qmx.viewShown(p, 'Unit');
    const terms = (await unit.getByRole('term').allInnerTexts()).map((t) => t.trim());
    for (const t of ['Changeover', 'Unit number', 'Web console address']) assert.ok(terms.includes(t), `Unit view terms: ${terms}`);

    await qmx.viewShown(p, 'Debug screen');
    await qmx.viewShown(p, 'Debug log');
    // Back on the first view, it is still live.
    await qmx.viewShown(p, 'Displays');
    await qmx.linkSays(p, 'Connected');
  });
});
