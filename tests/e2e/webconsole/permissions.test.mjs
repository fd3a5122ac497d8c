// Record permissions as an Admin gives them and a User meets them. Two web users (an
// Admin "boss" and a User "op2") and a second router "R2" on the hub are defined over the
// console. The Admin, in the Permissions view, lists op2's permissions of DR records
// (none), lists the DR records, allows op2 the router R2 and denies it VH: the unit's
// answers confirm it and its permission list then names R2 permitted and VH denied in the
// Admin database. The Admin saves an editor permission, a column permission, a tally-area
// name and a user option, each confirmed by the unit, and after a reload the view lists
// each again as the unit keeps it. Logged in as op2, the Records view shows R2 editable
// and VH read-only, the Permissions view's forms read-only with the reason; op2 changes R2
// (taken, stored) and a change of VH sent all the same through the page's own link is
// refused by the unit, its reason shown in the page and in the unit's log, VH's record
// unchanged. With QMX_SHOTS the view's screenshot (web-console-permissions.png) is taken
// once the Admin's changes stand.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const N = '\0';
const ADMIN = 'boss';
const ADMIN_PASSWORD = 'boss-pw';
const USER = 'op2';
const USER_PASSWORD = 'op2-pw';

const piFile = () => {
  try {
    return fs.readFileSync(path.join(qmx.env.root, 'root', 'QMXSYS', 'PI.CFG'), 'latin1');
  } catch {
    return '';
  }
};

const region = (panel, name) => panel.getByRole('region', { name, exact: true });
const statusSays = (scope, name, text, ms = 15000) =>
  scope.getByRole('status', { name, exact: true }).filter({ hasText: text }).waitFor({ timeout: ms });

// The private records and the user option the Admin saves: the form, its fields (a
// text to fill or, for a list, the option to choose), its button and result, and the row
// the view lists for it; `stored` is what the unit's PI record file then holds.
const SAVES = [
  {
    form: 'Editor permission',
    fields: { Editor: 'Records', 'First bitmap': 'FF01', 'Second bitmap': '0F00' },
    button: 'Save the editor permissions',
    result: 'Editor permission result',
    table: 'Editor permissions',
    row: { Editor: 'Records', Bytes: '2', 'First bitmap': 'FF01', 'Second bitmap': '0F00' },
    stored: `~PEdit${N}Records${N}\x0402FF010F00`,
  },
  {
    form: 'Column permission',
    select: { Kind: '~PColn' },
    fields: { Record: 'VH', Editor: 'Routers', Column: 'Input', 'First bitmap': '80', 'Second bitmap': '01' },
    button: 'Save the column permissions',
    result: 'Column permission result',
    table: 'Column permissions',
    row: { Kind: '~PColn', Record: 'VH', Editor: 'Routers', Column: 'Input', Bytes: '1', 'First bitmap': '80', 'Second bitmap': '01' },
    stored: `~PColn${N}VH${N}\x04Routers${N}Input${N}018001`,
  },
  {
    form: 'Tally-area name',
    fields: { 'Tally-area index': '03', Name: 'Studio A' },
    button: 'Save the name',
    result: 'Tally-area name result',
    table: 'Tally-area names',
    row: { Index: '03', Name: 'Studio A' },
    stored: `~TlyN${N}03${N}Studio A${N}`,
  },
  {
    form: 'User option',
    fields: { Unit: '1', User: USER, Option: 'theme', Text: 'dark' },
    button: 'Save the option',
    result: 'User option result',
    table: 'User options',
    row: { Unit: '1', User: USER, Option: 'theme', Text: 'dark' },
  },
];

test('an Admin allows a User one router; the User changes it and no other', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ waitShown: false }, async ({ page, road }) => {
    road.unit.send(qmx.webUserRecord(ADMIN, ADMIN_PASSWORD, 'Admin'));
    road.unit.send(qmx.webUserRecord(USER, USER_PASSWORD, 'User'));
    road.unit.send(qmx.drVideohub('R2', 8, 8));
    await qmx.until(() => piFile().includes(`${ADMIN}${N}0002`) && piFile().includes(`${USER}${N}0003`), 30000, 'both web users stored');
    await qmx.until(() => qmx.recordFile('DR').includes(`R2${N}`) && qmx.recordFile('DR').includes(`VH${N}`), 60000,
                    'both routers stored');

    // ---- The Admin allows op2 the router R2 ----
    const a = await page();
    await qmx.login(a, { user: ADMIN, password: ADMIN_PASSWORD });
    let view = await qmx.openView(a, 'Permissions');
    const rp = region(view, 'Record permissions');
    await rp.getByRole('combobox', { name: 'Web user', exact: true }).selectOption(USER, { timeout: 30000 });
    await rp.getByRole('combobox', { name: 'Record type name', exact: true }).selectOption('DR');
    assert.equal(await rp.getByRole('combobox', { name: 'Message type', exact: true }).inputValue(), 'DR');
    await rp.getByRole('button', { name: 'List the permissions', exact: true }).click();
    await statusSays(rp, 'Permission answer', `The unit holds no permission of ${USER} for DR records under DR.`);
    await rp.getByRole('button', { name: 'List the records', exact: true }).click();
    await qmx.waitForRow(a, 'Records to allow or deny', { Record: 'R2', 'Admin permission': 'not set' }, 60000);
    await qmx.waitForRow(a, 'Records to allow or deny', { Record: 'VH', 'Admin permission': 'not set' });
    // A record chosen and saved: the unit's answer shown, and the view asks again for what
    // the unit now holds.
    const save = async (record, allow) => {
      await rp.getByRole('checkbox', { name: `Choose ${record}`, exact: true }).check();
      await rp.getByRole('button', { name: `${allow ? 'Allow' : 'Deny'} the chosen records`, exact: true }).click();
      await statusSays(rp, 'Permission save result', `Taken by the unit: ${record} ${allow ? 'allowed' : 'denied'} to ${USER}.`);
      const permission = allow ? 'permitted' : 'denied';
      await qmx.waitForRow(a, 'Record permissions', { Record: record, Database: /^Admin/, Permission: permission });
      await qmx.waitForRow(a, 'Records to allow or deny', { Record: record, 'Admin permission': permission });
    };
    await save('R2', true);
    await qmx.waitForRow(a, 'Records to allow or deny', { Record: 'VH', 'Admin permission': 'not set' });
    await save('VH', false);
    await qmx.waitForRow(a, 'Record permissions', { Record: 'R2', Database: /^Admin/, Permission: 'permitted' });

    // ---- Editor and column permissions, a tally-area name, a user option ----
    for (const s of SAVES) {
      const form = view.getByRole('form', { name: s.form, exact: true });
      for (const [label, value] of Object.entries(s.select ?? {})) await form.getByLabel(label, { exact: true }).selectOption(value);
      for (const [label, value] of Object.entries(s.fields)) await form.getByLabel(label, { exact: true }).fill(value);
      await form.getByRole('button', { name: s.button, exact: true }).click();
      await statusSays(form, s.result, /^Taken by the unit\.$/);
      await qmx.waitForRow(a, s.table, s.row);
      if (s.stored) await qmx.until(() => piFile().includes(s.stored), 30000, `the unit's PI records hold ${JSON.stringify(s.stored)}`);
    }
    // A mistake is named beside its field and nothing is sent.
    const tally = view.getByRole('form', { name: 'Tally-area name', exact: true });
    await tally.getByLabel('Tally-area index', { exact: true }).fill('1G');
    await tally.getByRole('button', { name: 'Save the name', exact: true }).click();
    await tally.getByText('Two hexadecimal digits, 00 to FF.', { exact: true }).waitFor({ timeout: 5000 });

    if (qmx.env.shots) {
      await a.evaluate(() => window.scrollTo(0, 0));
      await a.screenshot({ path: path.join(qmx.env.shots, 'web-console-permissions.png') });
    }

    // Read back after a reload (the unit's main page asks for the login again): what the
    // unit keeps.
    await a.reload();
    await qmx.login(a, { user: ADMIN, password: ADMIN_PASSWORD, open: false });
    view = await qmx.openView(a, 'Permissions');
    for (const s of SAVES) await qmx.waitForRow(a, s.table, s.row, 30000);

    // ---- op2: R2 editable, VH read-only ----
    const u = await page();
    await qmx.login(u, { user: USER, password: USER_PASSWORD });
    await qmx.signedInAs(u, `${USER} (User)`).waitFor({ timeout: 30000 });
    const own = await qmx.openView(u, 'Permissions');
    await own
      .getByText("Only an Admin may allow or deny records; the unit refuses a User's saves of record permissions.", { exact: true })
      .waitFor({ timeout: 30000 });
    assert.equal(await own.getByRole('button', { name: 'Allow the chosen records', exact: true }).isDisabled(), true);
    assert.equal(await own.getByRole('button', { name: 'Save the name', exact: true }).isDisabled(), true);

    const records = await qmx.openView(u, 'Records');
    await records.getByRole('combobox', { name: /^Record type/ }).selectOption('DR');
    await records.getByRole('button', { name: 'List the records', exact: true }).click();
    await qmx.waitForRow(u, 'Records DR', { name: 'R2', 'Yours to change': 'yours to change: an Admin allowed it' }, 60000);
    await qmx.waitForRow(u, 'Records DR', { name: 'VH', 'Yours to change': 'read-only: an Admin denied it to you' });
    const row = (name) =>
      records.getByRole('table', { name: 'Records DR', exact: true }).getByRole('row').filter({ has: u.getByRole('cell', { name, exact: true }) });
    assert.equal(await row('VH').getByRole('button', { name: 'Change', exact: true }).isDisabled(), true);
    assert.equal(await row('VH').getByRole('button', { name: 'Remove', exact: true }).isDisabled(), true);
    assert.equal(await records.getByRole('button', { name: 'New record', exact: true }).isDisabled(), true);

    // op2 changes R2: taken, and the unit stores it.
    await row('R2').getByRole('button', { name: 'Change', exact: true }).click();
    const form = records.getByRole('region', { name: 'Edit DR record', exact: true });
    await form.getByLabel(/^outputs/).fill('004');
    await form.getByRole('button', { name: 'Send to the unit', exact: true }).click();
    await form.getByRole('status').filter({ hasText: /^Taken by the unit\.$/ }).waitFor({ timeout: 15000 });
    await qmx.until(() => qmx.recordFile('DR').includes(`44008004R2${N}`), 60000, 'R2 stored with 4 outputs');

    // A change of VH sent all the same through the page's own link: refused by the unit,
    // the reason in the page and in the unit's log; VH as it was.
    const vh = qmx.drVideohub('VH', 8, 4);
    await u.evaluate(async (message) => {
      const protocol = await import('/root/QMXSYS/qmxweb/protocol.js');
      const { store } = window.qmxConsole;
      store.send(protocol.requestConfigMessage(store.user, message));
    }, vh);
    const why = `user ${USER} (User) may not change DR records`;
    await u.getByRole('alert', { name: 'Refused by the unit', exact: true }).filter({ hasText: `CM [DR]: ${why}` }).waitFor({ timeout: 15000 });
    await qmx.until(() => qmx.unitLog().includes(`Web console refused CM [DR] from ${USER}: ${why}`), 15000, 'the refusal in the unit\'s log');
    assert.ok(qmx.recordFile('DR').includes(`44008008VH${N}`), 'VH keeps its 8 outputs');
    assert.ok(!qmx.recordFile('DR').includes(`44008004VH${N}`), 'VH is not changed');
    await qmx.linkSays(u, 'Connected');
  });
});
