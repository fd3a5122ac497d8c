// A screenshot of every view, once it shows what it is for, as web-console-<view>.png in
// QMX_SHOTS (docs/images when the docs' pictures are made again): each a PNG of the
// page's 1280 x 900. The Permissions view's is taken by its own case (permissions.test.mjs).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('a screenshot of every view', { timeout: 240000 }, async () => {
  assert.ok(qmx.env.shots, 'QMX_SHOTS names no folder');
  await qmx.withBrowser({ displays: 2 }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    // A state worth showing: display 2 red; the hub's second output a program bus
    // (signal PGM), whose input display 1 also reads (its text unchanged), so its Why
    // has an on-air path to show.
    road.unit.send(qmx.ds('PGM', '1', 'VH', qmx.hubName(2)));
    road.unit.send(qmx.sc(1, `IF(PGM('VH::${qmx.hubName(2)}'),'','')${qmx.followsOutput('D1', 1)}`));
    road.hub.route(1, 1);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 IN2' }, 10000);
    // Every tab the page has: the views webconsole/VIEWS.md names and any other, but for
    // those a case of their own takes with what they are for (web users and their
    // permissions, which this unit has none of).
    const elsewhere = new Set(['Permissions']);
    await qmx.eachView(p, (await qmx.tabNames(p)).filter((v) => !elsewhere.has(v)), async (view, panel) => {
      if (view === 'Expression') {
        const why = panel.getByRole('region', { name: 'Why', exact: true });
        await qmx.until(async () => {
          if (/signal PGM/.test(await why.innerText())) return true;
          await panel.getByRole('button', { name: 'Ask the unit again', exact: true }).click();
          return false;
        }, 30000, 'the Why of display 1 shows the path of signal PGM', 1000);
      }
      if (view === 'Debug log') {
        // As an installer leaves it: every kind received shown (F2).
        await p.keyboard.press('F2');
        await qmx.until(() => p.locator('#t_cd tbody tr').count().then((n) => n > 0), 5000, 'F2 filled the CD table');
      }
      if (view === 'Records') {
        // The displays listed, the first one's form open: its name field's parts in their
        // columns, and the note every console gets of which record is being edited.
        await panel.getByRole('combobox', { name: 'Record type', exact: true }).selectOption('SD');
        await panel.getByRole('button', { name: 'List the records', exact: true }).click();
        await panel.getByRole('status').filter({ hasText: /^2 SD records$/ }).waitFor({ timeout: 60000 });
        const table = panel.getByRole('table', { name: 'Records SD', exact: true });
        await table.getByRole('row').filter({ hasText: 'TSL5::D1' }).getByRole('button', { name: 'Change', exact: true }).click();
        await panel.getByRole('list', { name: 'Who edits what', exact: true }).getByRole('listitem')
          .filter({ hasText: /edits SD TSL5::D1 at unit 1, port 0, address 00011/ }).waitFor({ timeout: 10000 });
      }
      const file = path.join(qmx.env.shots, `web-console-${qmx.viewFile(view)}.png`);
      await p.screenshot({ path: file });
      const png = fs.readFileSync(file);
      assert.equal(png.subarray(0, 8).toString('hex'), '89504e470d0a1a0a', `${file} is no PNG`);
      assert.equal(png.subarray(12, 16).toString('latin1'), 'IHDR');
      assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [1280, 900], `${file}'s size`);
    });
  });
});
