// Backup and restore: a router and a display configured over the console and two web
// users (an Admin and a User, each with its login account) on the first unit; the Admin
// downloads the configuration; a fresh unit takes its place (the harness's "fresh"), a web
// Admin of its own is made there and restores the file. The dry run's line counts exactly
// what its lists hold: the router, the display and its expression under "To add", the
// backup's web users under "Not sent from the backup" and never under "To add", the fresh
// unit's own Admin under "Left on the unit" and never under "To remove". "Apply" sends
// those messages; the line and the lists then say what the unit answered (every message
// taken, "Added" the same records the dry run had under "To add"), and the fresh unit's
// record files DR, SD and SC hold the same records as the first unit's, record for record.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const USER = 'eng';
const OPERATOR = 'op1';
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

// The web users' record file of the unit at `root` (the system folder's PI.CFG), as text.
const webUsersFile = (root) => {
  try {
    return fs.readFileSync(path.join(root, 'root', 'QMXSYS', 'PI.CFG'), 'latin1');
  } catch {
    return '';
  }
};

// The restore's lists: each a region of its name, headed "<name>: <count>", its items a list.
const LISTS = ['To add', 'To change', 'To remove', 'Not sent from the backup', 'Left on the unit'];
const DONE = ['Added', 'Changed', 'Removed', 'Not sent from the backup', 'Left on the unit'];
async function sections(view, names) {
  const got = {};
  for (const name of names) {
    const region = view.getByRole('region', { name, exact: true });
    const items = (await region.getByRole('list', { name, exact: true }).getByRole('listitem').allInnerTexts()).map((t) => t.trim());
    await region.getByRole('heading', { name: `${name}: ${items.length}`, exact: true }).waitFor({ timeout: 5000 });
    got[name] = items;
  }
  return got;
}

test('a backup restored on a fresh unit gives record files equal to those it was taken from', { timeout: 265000 }, async (t) => {
  await qmx.withBrowser({ waitShown: false }, async ({ page, road }) => {
    const first = qmx.env.root;
    await qmx.defineWebUser(road.unit, first, USER, PASSWORD);
    road.unit.send(qmx.webUserRecord(OPERATOR, PASSWORD, 'User'));
    road.unit.send(qmx.webAccountRecord('user_2', OPERATOR, PASSWORD));
    await qmx.until(() => qmx.storedRecords('DR', first).length === 1 && qmx.storedRecords('SD', first).length === 1 &&
                          qmx.storedRecords('SC', first).length === 1 &&
                          webUsersFile(first).includes(`~UDef\0${OPERATOR}\0`), 60000,
                    'the first unit\'s record files hold the router, the display, its expression and both web users');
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
      const { progress, line } = await qmx.restoreDryRun(v2, file);
      t.diagnostic(`dry run: ${line}`);
      const planned = /^Dry run: (\d+) messages? to send \((\d+) to add, (\d+) to change, (\d+) to remove\); (\d+) records? of the backup not sent; (\d+) records? of the unit left as (?:it is|they are); \d+ records? the same\. Nothing has been sent\.$/.exec(line);
      assert.ok(planned, `the dry run reads ${line}`);
      const [toSend, toAdd, toChange, toRemove, notSent, left] = planned.slice(1).map(Number);
      const lists = await sections(v2, LISTS);
      // The line's figures are its lists' lengths, and the messages it counts are those the
      // three lists of what is sent hold.
      assert.deepEqual([toAdd, toChange, toRemove, notSent, left], LISTS.map((n) => lists[n].length), JSON.stringify(lists));
      assert.equal(toSend, toAdd + toChange + toRemove);
      assert.deepEqual([toChange, toRemove], [0, 0], JSON.stringify(lists));
      for (const type of ['DR', 'SD', 'SC'])
        for (const r of before[type]) assert.ok(lists['To add'].includes(r), `the dry run adds ${r}; it adds ${JSON.stringify(lists['To add'])}`);
      // The backup's web users are not sent, and listed so; the fresh unit's Admin is
      // left as it is, and listed so.
      const webUser = (u) => (t) => t.includes(`~UDef\\0${u}\\0`);
      for (const u of [USER, OPERATOR]) {
        assert.ok(lists['Not sent from the backup'].some(webUser(u)), `${u} listed as not sent: ${JSON.stringify(lists['Not sent from the backup'])}`);
        assert.ok(!lists['To add'].some(webUser(u)), `${u} listed to add: ${JSON.stringify(lists['To add'])}`);
      }
      assert.ok(lists['Left on the unit'].some(webUser(FRESH_USER)), `${FRESH_USER} left on the unit: ${JSON.stringify(lists['Left on the unit'])}`);
      await v2.getByText(new RegExp(`^A backup cannot carry web users' passwords .*: the backup's web users ${USER}, ${OPERATOR} are not made, and this unit's web user ${FRESH_USER} stays\\.`)).waitFor({ timeout: 5000 });
      if (qmx.env.shots) {
        await v2.getByRole('button', { name: 'Apply', exact: true }).scrollIntoViewIfNeeded();
        await q.screenshot({ path: path.join(qmx.env.shots, 'web-console-backup-dry-run.png') });
      }
      // Nothing was sent yet.
      assert.deepEqual(qmx.storedRecords('DR', fresh), []);
      await v2.getByRole('button', { name: 'Apply', exact: true }).click();
      const records = (n) => `${n} record${n === 1 ? '' : 's'}`;
      const doneLine = `Restore done: ${toSend} of ${toSend} messages taken (${toAdd} added, 0 changed, 0 removed); ` +
        `${records(notSent)} of the backup not sent; ${records(left)} of the unit left as ${left === 1 ? 'it is' : 'they are'}.`;
      await progress.filter({ hasText: doneLine }).waitFor({ timeout: 120000 });
      // The lists now say what was done: every message taken, nothing refused or unanswered.
      const done = await sections(v2, DONE);
      t.diagnostic(`${await progress.innerText()}\n${JSON.stringify(done)}`);
      assert.deepEqual(done.Added, lists['To add']);
      assert.deepEqual([done.Changed, done.Removed], [[], []]);
      assert.deepEqual(done['Not sent from the backup'], lists['Not sent from the backup']);
      assert.deepEqual(done['Left on the unit'], lists['Left on the unit']);
      assert.equal(await v2.getByRole('region', { name: /^(Refused|No answer)$/ }).count(), 0);
      await v2.getByText(/^Done: the backup of version .*, sent to the unit; the lists below are what the unit answered to each message\.$/).waitFor({ timeout: 5000 });
      assert.equal(await v2.getByRole('button', { name: 'Apply', exact: true }).count(), 0);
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
