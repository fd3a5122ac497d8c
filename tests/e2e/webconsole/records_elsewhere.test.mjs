// A change made at the configuration console shows in an open Records view without a
// reload: the Records view lists the unit's displays (SD), and a display added, renamed
// and removed on the console (TCP 10015) appears, changes and goes in the open list, the
// view saying it was changed at the console; the Displays view follows.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const PORT_HEX = (8900).toString(16).toUpperCase().padStart(4, '0');
// Display 2 of the road's kind (TSL 5.0 at 127.0.0.1:8900) named `name`, of size `size`.
const sd2 = (name, size = '10') => `SD10${qmx.displayAddress(2)}\0/00${size}7F000001:${PORT_HEX}${name}\x0033`;
const lastChange = (page) => page.getByRole('status', { name: 'Last change', exact: true });

// The row of display 2 in the list, or undefined.
async function rowOf2(page) {
  const t = await qmx.readTable(page.getByRole('table', { name: 'Records SD', exact: true }));
  return t.rows.find((r) => r.address === qmx.displayAddress(2));
}

test('the Records view shows changes made at the console without a reload', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: 1, waitShown: false }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    // The display list is known first, so that display 1 is in the unit when listed.
    await qmx.viewShown(p, 'Displays');
    const panel = await qmx.openView(p, 'Records');
    await panel.getByRole('combobox', { name: 'Record type' }).selectOption('SD');
    await panel.getByRole('button', { name: 'List the records', exact: true }).click();
    await qmx.waitForRow(p, 'Records SD', { address: qmx.displayAddress(1), name: /TSL5::D1$/ }, 60000);
    assert.equal(await rowOf2(p), undefined, 'display 2 is not there yet');
    // Whatever the page does from now on, a reload would lose this mark.
    await p.evaluate(() => { window.__notReloaded = true; });

    road.unit.send(sd2('TSL5::D2'));
    await qmx.waitForRow(p, 'Records SD', { address: qmx.displayAddress(2), name: /TSL5::D2$/, size: '10' }, 20000);
    await lastChange(p).filter({ hasText: /^SD 1 0 00021 added at the console/ }).waitFor({ timeout: 10000 });

    road.unit.send(sd2('TSL5::CAM2'));
    await qmx.waitForRow(p, 'Records SD', { address: qmx.displayAddress(2), name: /TSL5::CAM2$/ }, 20000);
    await lastChange(p).filter({ hasText: /^SD 1 0 00021 changed at the console/ }).waitFor({ timeout: 10000 });
    const sd = await qmx.readTable(p.getByRole('table', { name: 'Records SD', exact: true }));
    assert.equal(sd.rows.filter((r) => r.address === qmx.displayAddress(2)).length, 1, qmx.rowText(sd.rows));
    assert.ok(sd.rows.some((r) => r.address === qmx.displayAddress(1)), 'display 1 stays listed');

    // The Displays view followed the same change.
    await qmx.openView(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: /(^|::)CAM2$/ }, 20000);

    await qmx.openView(p, 'Records');
    road.unit.send(sd2('TSL5::CAM2', '00'));
    await lastChange(p).filter({ hasText: /^SD 1 0 00021 removed at the console/ }).waitFor({ timeout: 20000 });
    assert.equal(await rowOf2(p), undefined, 'display 2 is gone from the list');
    await qmx.waitForRow(p, 'Records SD', { address: qmx.displayAddress(1) }, 5000);
    assert.equal(await p.evaluate(() => window.__notReloaded), true, 'the page was not reloaded');

    await qmx.openView(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1) }, 20000);
    const displays = await qmx.readTable(p.getByRole('table', { name: 'Status devices', exact: true }));
    assert.ok(!displays.rows.some((r) => /(^|::)CAM2$/.test(r.Name)), qmx.rowText(displays.rows));
  });
});
