// What a page says of the unit while another edits, and while the unit is busy. A page
// opened right after a configuration change says why the unit's lists have not come yet
// and by when they will, and they come by then; the Unit view says the unit's number beside
// the panel's count of it and that every door without a login serves every host (no
// trusted_hosts), and the unit's log does not call its own ports devices of no class. "Who edits what" on a second page names the record a form is open on
// for as long as its editing lasts: gone when the form is closed, when its view is left
// (back when it is shown again), and when the editing page itself goes.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const NOTE = /^vobre edits SD TSL5::D2 at unit 1, port 0, address 00021 – \d\d:\d\d:\d\d$/;

test('the unit busy, its doors, and who edits what', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: 2, waitShown: false }, async ({ page, road }) => {
    const a = await page();
    await qmx.login(a);
    await qmx.waitForRow(a, 'Status devices', { Name: qmx.displayName(2) }, 60000);

    // ---- Unit: its number beside the panel's, and whom the doors serve.
    const unit = await qmx.openView(a, 'Unit');
    const fact = (term) => unit.locator('dt', { hasText: new RegExp(`^${term}$`) }).locator('xpath=following-sibling::dd[1]');
    await fact('Unit number').filter({ hasText: /^1: / }).waitFor({ timeout: 10000 });
    assert.match(await fact('Unit number').innerText(), /Interface Number below counts from 1, as the front panel and SNMP do: 2 is this same unit\.$/);
    const panel = unit.getByRole('region', { name: 'Unit information', exact: true });
    assert.equal((await panel.locator('#qmxinterno').innerText()).trim(), '2');
    await fact('Doors without a login serve')
      .filter({ hasText: 'every host: trusted_hosts is not set; the web console (HTTP 80, websocket 3000) keeps its own login.' })
      .waitFor({ timeout: 10000 });
    assert.match(await panel.locator('#qmxtrusted').innerText(), /^trusted_hosts not set: every door without a login serves every host/);
    // Asked again once the lists came, the panel says the unit answers at once.
    await panel.locator('#qmxcfgact').filter({ hasText: /^answered at once: the configuration is quiet$/ }).waitFor({ timeout: 10000 });

    // The unit's own ports came with the page's port list and were not reported as devices
    // of no class.
    assert.doesNotMatch(qmx.unitLog(), /webcom unknown device class/);

    // ---- A page opened right after a change: why the lists wait, and for how long.
    road.unit.send(qmx.sdTsl5(2, 'TSL5::D2'));
    const b = await page();
    await qmx.login(b);
    const waiting = b.getByRole('status', { name: 'Waiting for the unit', exact: true });
    await waiting.filter({ hasText: /\S/ }).waitFor({ timeout: 10000 });
    const said = (await waiting.innerText()).trim();
    const m = /^Waiting for the unit's lists: a configuration change was being taken when this page asked, and the unit answers record requests only once its configuration has been quiet for a while: within about (\d+) s \(by (\d\d:\d\d:\d\d)\)\.$/.exec(said);
    assert.ok(m, said);
    assert.ok(Number(m[1]) >= 1 && Number(m[1]) <= 12, said);
    // The lists come by then (a second's grace for the page's own rounding), and the note goes.
    await qmx.waitForRow(b, 'Status devices', { Name: qmx.displayName(2) }, 20000);
    const came = new Date();
    const [hh, mm, ss] = m[2].split(':').map(Number);
    const by = new Date(came);
    by.setHours(hh, mm, ss, 999);
    assert.ok(came.getTime() <= by.getTime() + 1000, `the lists came at ${came.toTimeString().slice(0, 8)}: ${said}`);
    await waiting.waitFor({ state: 'hidden', timeout: 5000 });

    // ---- Who edits what, seen from a second page.
    const notesB = (await qmx.openView(b, 'Records')).getByRole('list', { name: 'Who edits what', exact: true }).getByRole('listitem');
    const records = await qmx.openView(a, 'Records');
    await records.getByRole('combobox', { name: 'Record type', exact: true }).selectOption('SD');
    await records.getByRole('button', { name: 'List the records', exact: true }).click();
    const change = records.getByRole('table', { name: 'Records SD', exact: true }).getByRole('row')
      .filter({ hasText: 'TSL5::D2' }).getByRole('button', { name: 'Change', exact: true });
    const form = records.getByRole('region', { name: 'Edit SD record', exact: true });
    const noted = () => notesB.filter({ hasText: NOTE }).waitFor({ timeout: 10000 });
    const gone = async (what) => {
      await qmx.until(async () => (await notesB.count()) === 0, 10000, `the note gone from the second page ${what}`);
    };
    await change.click();
    await noted();
    assert.equal(await notesB.count(), 1);
    // Closed.
    await form.getByRole('button', { name: 'Close', exact: true }).click();
    await gone('after Close');
    // Its view left with the form open, and shown again.
    await change.click();
    await noted();
    await qmx.openView(a, 'Displays');
    await gone('once the editing page left the Records view');
    await qmx.openView(a, 'Records');
    await form.waitFor({ timeout: 5000 });
    await noted();
    // The editing page gone (its websocket closed): the unit ends its edit for the others.
    await a.context().close();
    await gone('after the editing page closed');
  });
});
