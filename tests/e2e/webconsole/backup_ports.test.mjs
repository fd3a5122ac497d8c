// Backup and restore of two TSL 5.0 displays on two UDP ports, with the unit's start-up
// options as they come (wcm_from_mem on), restored by the built-in administrator: a video
// hub and displays 1 (UDP 8900, with an expression) and 2 (UDP 8901, without one)
// configured over the console; an Admin web user downloads the configuration: its display
// lines are the stored records, each with its own port, and it holds no expression for
// display 2, which has none stored. A fresh unit takes the first one's place and, with no
// web user of its own, the built-in administrator vobre restores the file there: the dry
// run reads the unit and lists the records to add, says the backup's web user is not made
// and that the built-in administrator stays the way in; "Apply" sends them, all taken. The
// fresh unit's record files DR, SD and SC hold the first unit's records, byte for byte,
// each display's datagrams reach its own port, the unit still has no web user and vobre
// still logs in.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const USER = 'eng';
const PASSWORD = 'engpass';
const TYPES = ['DR', 'SD', 'SC'];

// The web users' record file of the unit at `root` (the system folder's PI.CFG), as text.
const webUsersFile = (root) => {
  try {
    return fs.readFileSync(path.join(root, 'root', 'QMXSYS', 'PI.CFG'), 'latin1');
  } catch {
    return '';
  }
};

async function backupView(page) {
  return await qmx.openView(page, 'Backup');
}

const listItems = async (view, name) =>
  (await view.getByRole('list', { name, exact: true }).getByRole('listitem').allInnerTexts()).map((t) => t.trim());

// Frames for display `index` in a listener's datagrams from frame `from` on.
const framesFor = (tsl, index, from) =>
  tsl.frames.slice(from).filter((f) => f.messages.some((m) => m.index === index)).length;

test('two displays on two ports backed up and restored on a fresh unit keep their records and ports', { timeout: 265000 }, async (t) => {
  const hub = new qmx.VideoHub({ outputs: 8, inputs: 8 });
  const at8900 = new qmx.TslListener(8900);
  const at8901 = new qmx.TslListener(8901);
  await hub.start();
  await at8900.start();
  await at8901.start();
  const unit = new qmx.UnitConsole();
  await unit.connect();
  try {
    await qmx.withBrowser(null, async ({ page }) => {
      const first = qmx.env.root;
      unit.send(qmx.drVideohub('VH', 8, 8));
      unit.send(qmx.sdTsl5(1, 'CAM1', 8900));
      unit.send(qmx.sdTsl5(2, 'CAM2', 8901));
      unit.send(qmx.sc(1, "AC(1)'CAM 1'"));
      await qmx.defineWebUser(unit, first, USER, PASSWORD);
      await qmx.until(() => qmx.storedRecords('DR', first).length === 1 && qmx.storedRecords('SD', first).length === 2 &&
                            qmx.storedRecords('SC', first).length === 1, 60000,
                      'the first unit\'s record files hold the router, both displays and one expression');
      const before = Object.fromEntries(TYPES.map((type) => [type, qmx.storedRecords(type, first)]));
      t.diagnostic(`the first unit's records: ${JSON.stringify(before)}`);
      assert.ok(before.SD.some((r) => r.includes(':22C5CAM2')), `display 2 is stored at port 8901: ${before.SD}`);

      const p = await page();
      await qmx.login(p, { user: USER, password: PASSWORD });
      const view = await backupView(p);
      await view.getByRole('button', { name: 'Download the configuration', exact: true }).click();
      const save = view.getByRole('link', { name: /^Save qmx-backup-.*\.txt$/ });
      await save.waitFor({ timeout: 150000 });
      // The backup is the record files as they are: no word that it may read otherwise.
      assert.equal(await view.getByText(/may read other than they were sent/).count(), 0);
      const [download] = await Promise.all([p.waitForEvent('download'), save.click()]);
      const file = path.join(process.env.TMPDIR || '/tmp', 'backup-ports.txt');
      await download.saveAs(file);
      const lines = fs.readFileSync(file, 'utf8').split('\n');
      for (const type of TYPES) {
        const got = lines.filter((l) => l.startsWith(type)).sort();
        assert.deepEqual(got, before[type], `the backup's ${type} lines are the stored records`);
      }
      await p.close();

      // A fresh unit in the first one's place, with no web user of its own.
      const answer = await qmx.harness('fresh');
      const fresh = answer.replace(/^ok /, '');
      assert.notEqual(fresh, first);
      // No web user on the fresh unit: the page's user is the built-in administrator.
      const q = await page();
      await qmx.login(q);
      const v2 = await backupView(q);
      const { progress, line } = await qmx.restoreDryRun(v2, file);
      t.diagnostic(`dry run: ${line}`);
      const planned = /^Dry run: (\d+) messages? to send \((\d+) to add, 0 to change, 0 to remove\); \d+ records? of the backup not sent;/.exec(line);
      assert.ok(planned, `the dry run reads ${line}`);
      const added = await listItems(v2, 'To add');
      assert.equal(added.length, Number(planned[2]));
      for (const type of TYPES)
        for (const r of before[type]) assert.ok(added.includes(r), `the dry run adds ${r}; it adds ${JSON.stringify(added)}`);
      const notSent = await listItems(v2, 'Not sent from the backup');
      assert.ok(notSent.some((r) => r.includes(`~UDef\\0${USER}\\0`)), `${USER} listed as not sent: ${JSON.stringify(notSent)}`);
      await v2.getByText(/^You are logged in as the built-in administrator: the restore makes no web user, so the built-in administrator stays the way into the unit\./).waitFor({ timeout: 5000 });
      const mark8900 = at8900.frames.length;
      const mark8901 = at8901.frames.length;
      await v2.getByRole('button', { name: 'Apply', exact: true }).click();
      await progress.filter({ hasText: new RegExp(`^Restore done: ${planned[1]} of ${planned[1]} messages taken \\(${planned[2]} added, 0 changed, 0 removed\\);`) }).waitFor({ timeout: 120000 });
      t.diagnostic(await progress.innerText());
      assert.deepEqual(await listItems(v2, 'Added'), added);
      let last = null;
      await qmx.until(() => {
        last = Object.fromEntries(TYPES.map((type) => [type, qmx.storedRecords(type, fresh)]));
        return JSON.stringify(last) === JSON.stringify(before);
      }, 60000, `the fresh unit's record files equal the first's (they read ${JSON.stringify(last)})`, 500);
      assert.deepEqual(last, before);
      // Each display on its own port: display 1 shows its text at 8900, display 2 sends
      // at 8901, and neither reaches the other's port.
      await at8900.waitFor(1, 'CAM 1', { from: mark8900, ms: 60000 });
      await qmx.until(() => framesFor(at8901, 2, mark8901) > 0, 60000, 'display 2 sends at 8901');
      assert.equal(framesFor(at8900, 2, mark8900), 0, 'display 2 sends at 8900');
      assert.equal(framesFor(at8901, 1, mark8901), 0, 'display 1 sends at 8901');
      // The restore made no web user: the built-in administrator is still the way in.
      assert.ok(!webUsersFile(fresh).includes('~UDef'), 'the fresh unit stored a web user');
      await q.close();
      await qmx.login(await page());
    });
  } finally {
    unit.close();
    at8900.stop();
    at8901.stop();
    if (hub.server) await hub.stop();
  }
});
