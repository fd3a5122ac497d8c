// Backup and restore: a router and a display configured over the console; the built-in
// administrator is told no backup can be made for it; an Admin web user downloads the
// configuration; a fresh unit takes its place (the harness's "fresh"),
// a web user of its own is made there and restores the file: the dry run lists the router,
// the display and its expression as added, counts the messages Apply will send, and says
// that neither web user is sent (a backup cannot carry their passwords); "Apply" sends
// those messages, all taken, and the fresh unit's record
// files DR, SD and SC hold the same records as the first unit's, record for record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const USER = 'eng';
const FRESH_USER = 'chief';
const PASSWORD = 'engpass';

// The Backup view: its tab when the page has one, else the view's module mounted into the
// page as a region of that name.
async function backupView(page) {
  const tab = page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: 'Backup', exact: true });
  if (await tab.count()) return await qmx.openView(page, 'Backup');
  await page.evaluate(async () => {
    const m = await import('/root/QMXSYS/qmxweb/views/backup.js');
    const region = document.createElement('section');
    region.setAttribute('role', 'region');
    region.setAttribute('aria-label', 'Backup');
    region.append(m.createBackupView(window.qmxConsole.store).root);
    document.body.prepend(region);
  });
  return page.getByRole('region', { name: 'Backup', exact: true });
}

const listItems = async (view, name) =>
  (await view.getByRole('list', { name, exact: true }).getByRole('listitem').allInnerTexts()).map((t) => t.trim());

test('a backup restored on a fresh unit gives record files equal to those it was taken from', { timeout: 265000 }, async (t) => {
  await qmx.withBrowser({ waitShown: false }, async ({ page, road }) => {
    const first = qmx.env.root;
    // With no web user of its own the page's user is the built-in administrator, whom the
    // unit lists no stored records: the view says so and makes no backup.
    const admin = await page();
    await qmx.login(admin);
    const adminView = await backupView(admin);
    await adminView.getByRole('button', { name: 'Download the configuration', exact: true }).click();
    await adminView.getByRole('alert').filter({ hasText: /built-in administrator/ }).waitFor({ timeout: 150000 });
    await adminView.getByRole('status', { name: 'Backup progress' }).filter({ hasText: 'No backup was made.' }).waitFor();
    assert.equal(await adminView.getByRole('link', { name: /^Save / }).count(), 0);
    await admin.close();

    await qmx.defineWebUser(road.unit, first, USER, PASSWORD);
    await qmx.until(() => qmx.storedRecords('DR', first).length === 1 && qmx.storedRecords('SD', first).length === 1 &&
                          qmx.storedRecords('SC', first).length === 1, 60000,
                    'the first unit\'s record files hold the router, the display and its expression');
    const before = Object.fromEntries(['DR', 'SD', 'SC'].map((type) => [type, qmx.storedRecords(type, first)]));
    t.diagnostic(`the first unit's records: ${JSON.stringify(before)}`);

    const p = await page();
    await qmx.login(p, { user: USER, password: PASSWORD });
    const view = await backupView(p);
    // One click saves the file.
    const [download] = await Promise.all([
      p.waitForEvent('download', { timeout: 150000 }),
      view.getByRole('button', { name: 'Download the configuration', exact: true }).click(),
    ]);
    assert.match(download.suggestedFilename(), /^qmx-backup-.*\.txt$/);
    const file = path.join(process.env.TMPDIR || '/tmp', 'backup.txt');
    await download.saveAs(file);
    const text = fs.readFileSync(file, 'utf8');
    const lines = text.split('\n');
    t.diagnostic(`the backup: ${lines.length - 1} lines; ${await view.getByRole('status', { name: 'Backup progress' }).innerText()}`);
    assert.equal(lines[0], '# QMX-4000 configuration backup');
    assert.match(lines[1], /^# version \S/);
    assert.match(lines.at(-2), /^# sha256 [0-9a-f]{64}$/);
    for (const type of ['DR', 'SD', 'SC'])
      for (const r of before[type]) assert.ok(lines.includes(r), `the backup holds ${r}; it reads:\n${text}`);
    await p.close();

    // A fresh unit in the first one's place, its web user made over its console.
    road.unit.close();
    const answer = await qmx.harness('fresh');
    const fresh = answer.replace(/^ok /, '');
    assert.notEqual(fresh, first);
    assert.deepEqual(qmx.storedRecords('DR', fresh), []);
    const console2 = new qmx.UnitConsole();
    await console2.connect();
    try {
      // A web user of its own, not the backup's: the restore makes and removes neither.
      await qmx.defineWebUser(console2, fresh, FRESH_USER, PASSWORD);
      const q = await page();
      await qmx.login(q, { user: FRESH_USER, password: PASSWORD });
      const v2 = await backupView(q);
      await v2.getByLabel('Backup file').setInputFiles(file);
      await v2.getByRole('button', { name: 'Restore', exact: true }).click();
      const progress = v2.getByRole('status', { name: 'Restore progress' });
      await progress.filter({ hasText: /^Dry run:/ }).waitFor({ timeout: 150000 });
      const added = await listItems(v2, 'Added');
      for (const type of ['DR', 'SD', 'SC'])
        for (const r of before[type]) assert.ok(added.includes(r), `the dry run adds ${r}; it adds ${JSON.stringify(added)}`);
      t.diagnostic(`dry run: ${await progress.innerText()}`);
      // The dry run counts what Apply will send, and says what it will not: the web user
      // (the backup cannot carry its password) stays as the fresh unit has it.
      const planned = /^Dry run: (\d+) messages? to send \((\d+) to add, 0 to change, 0 to remove\); \d+ records? not sent \(under "Not sent", with why\)\. Nothing has been sent\.$/.exec(await progress.innerText());
      assert.ok(planned, `the dry run reads ${await progress.innerText()}`);
      assert.equal(planned[1], planned[2]);
      await v2.getByText(new RegExp(`^A backup cannot carry web users' passwords .*the web users ${FRESH_USER}, ${USER} are neither made nor removed`)).waitFor({ timeout: 5000 });
      if (qmx.env.shots) {
        await v2.getByRole('button', { name: 'Apply', exact: true }).scrollIntoViewIfNeeded();
        await q.screenshot({ path: path.join(qmx.env.shots, 'web-console-backup-dry-run.png') });
      }
      const notSent = await listItems(v2, 'Not sent');
      for (const u of [USER, FRESH_USER]) assert.ok(notSent.some((r) => r.includes(`~UDef\\0${u}`)), `${u} listed as not sent: ${JSON.stringify(notSent)}`);
      // Nothing was sent yet.
      assert.deepEqual(qmx.storedRecords('DR', fresh), []);
      await v2.getByRole('button', { name: 'Apply', exact: true }).click();
      await progress.filter({ hasText: new RegExp(`^Restore done: ${planned[1]} of ${planned[1]} taken\\.$`) }).waitFor({ timeout: 120000 });
      const results = await listItems(v2, 'Restore results');
      t.diagnostic(`${await progress.innerText()}\n${results.join('\n')}`);
      for (const type of ['DR', 'SD', 'SC'])
        for (const r of before[type]) assert.ok(results.includes(`add ${r}: taken`), `${r} taken; results ${JSON.stringify(results)}`);
      // The record files are written once the configuration has been quiet a while.
      let last = null;
      await qmx.until(() => {
        last = Object.fromEntries(['DR', 'SD', 'SC'].map((type) => [type, qmx.storedRecords(type, fresh)]));
        return JSON.stringify(last) === JSON.stringify(before);
      }, 60000, `the fresh unit's record files equal the first's (they read ${JSON.stringify(last)})`, 500);
      assert.deepEqual(last, before);
    } finally {
      console2.close();
    }
  });
});
