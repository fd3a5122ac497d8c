// The Records view on the real program, as an Admin web user uses it: a router (a second
// video hub, played here on TCP 9991) added from an empty form, changed from its row and
// removed with its empty form; then a display (TSL 5.0 on the road's listener) and its
// expression, added, changed and removed the same way. After each message the view says
// "Taken by the unit", the list the unit gives shows the record as it is, the unit's
// record file holds it (or no longer does), and the unit does what the record says: it
// connects to the hub and lets it go, the display shows what its expression gives in
// the Displays view and on the wire.
// Along the road, at 1280 x 800: the login page is drawn in the console's sans-serif face;
// the SC list, whose expression and message are long, keeps to the window's width (no view
// scrolls sideways); "Add a device" asked to send the video hub row over router VH names the
// size VH was defined with and the display whose expression reads it, and after "Cancel"
// the next question does not carry "Nothing sent."; the Users view's form, after adding an
// Admin, is at its named default level (User) again for the next user.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';
import * as rec from './records.mjs';

const USER = 'eng';
const PASSWORD = 'engpass';

// The face the browser draws an element's text in (what the platform gave it, not the
// families the sheet asks for).
async function drawnFaces(page, selector) {
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument');
    const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
    assert.ok(nodeId, `${selector} is on the page`);
    const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
    return fonts.map((f) => f.familyName).sort().join(', ');
  } finally {
    await cdp.detach();
  }
}

// The page scrolls no further sideways than its window is wide.
async function fitsTheWindow(page, what) {
  const w = await page.evaluate(() => ({ scroll: document.documentElement.scrollWidth, window: document.documentElement.clientWidth }));
  assert.ok(w.scroll <= w.window, `${what}: the page is ${w.scroll} px wide in a window of ${w.window} px`);
}

test('a router, a display and its expression added, changed and removed in the Records view', { timeout: 265000 }, async (t) => {
  await qmx.withBrowser({ displays: 0, waitShown: false }, async ({ page, road }) => {
    // The view lists stored routers only to a web user of the unit's own.
    await qmx.defineWebUser(road.unit, qmx.env.root, USER, PASSWORD);
    const hub2 = new qmx.VideoHub({ port: 9991 });
    await hub2.start();
    try {
      const p = await page();
      await p.setViewportSize({ width: 1280, height: 800 });
      const sent = rec.sentMessages(p);

      // The login page in the console's face: its sheet's sans-serif, not the browser's
      // serif default (a face the browser drew for text asked in serif).
      await p.goto(qmx.env.url, { timeout: 60000 });
      await p.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').waitFor({ timeout: 60000 });
      const family = await p.evaluate(() => getComputedStyle(document.querySelector('#loginfrm td > b')).fontFamily);
      assert.match(family, /^arial, sans-serif$/i, 'the label\'s families');
      await p.evaluate(() => {
        const serif = document.createElement('span');
        serif.id = 'serif-probe';
        serif.style.fontFamily = 'serif';
        serif.textContent = 'User Name:';
        document.body.append(serif);
      });
      const label = await drawnFaces(p, '#loginfrm td > b');
      const serif = await drawnFaces(p, '#serif-probe');
      assert.notEqual(label, serif, `the login label is drawn in ${label}, the browser's serif face`);
      t.diagnostic(`login label drawn in ${label} (serif: ${serif})`);
      await qmx.login(p, { user: USER, password: PASSWORD, open: false });
      // The unit has no displays yet, and the Displays view says so once it has listed them.
      const displays = await qmx.openView(p, 'Displays');
      await displays.getByText('The unit has no status devices defined.').waitFor({ timeout: 60000 });
      const panel = await qmx.openView(p, 'Records');

      // ---- A router ----
      const router = {
        unit: '1', port: '0', address1: '7F000001', address2: '00000000', model: '44',
        inputs: '008', outputs: '008', name: 'HUB2', format: ':9991',
      };
      const added = rec.message('DR', router);
      assert.equal(added, 'DR107F0000010000000044008008HUB2\\0:9991\\0');
      let form = await rec.newRecord(panel, 'DR');
      await rec.fill(form, router);
      assert.equal(await rec.shownMessage(form), added, 'the message the form shows');
      await rec.send(form, 'Taken by the unit.');
      await hub2.waitConnected(30000);
      let row = await rec.listedRow(p, panel, 'DR', (r) => r.name === 'HUB2');
      assert.equal(row.Message, added, qmx.rowText(row));
      await rec.storedHolds('DR', added);
      t.diagnostic(`router added: ${qmx.rowText(row)}`);

      // Its size changed from its row.
      form = await rec.changeRow(p, panel, 'DR', 'HUB2');
      assert.equal(await rec.shownMessage(form), added, 'the form starts from the record');
      await rec.fill(form, { inputs: '004', outputs: '004' });
      const changed = rec.message('DR', { ...router, inputs: '004', outputs: '004' });
      assert.equal(await rec.shownMessage(form), changed);
      await rec.send(form, 'Taken by the unit.');
      row = await rec.listedRow(p, panel, 'DR', (r) => r.name === 'HUB2' && r.inputs === '004');
      assert.equal(row.Message, changed, qmx.rowText(row));
      await rec.storedHolds('DR', changed, [added]);

      // Removed with its empty form.
      form = await rec.removeRow(p, panel, 'DR', 'HUB2');
      const removal = rec.message('DR', { ...router, inputs: '000', outputs: '000' });
      assert.equal(await rec.shownMessage(form), removal, 'the empty form');
      await rec.send(form, 'Taken by the unit.');
      await rec.listed(p, panel, 'DR', (rows) => rows.some((r) => r.name === 'VH') && !rows.some((r) => r.name === 'HUB2'),
                       'VH listed, HUB2 gone');
      await rec.storedHolds('DR', null, [added, changed]);
      await qmx.until(() => !hub2.connected, 30000, 'the unit let the removed router\'s hub go');
      // The router the console defined is as it was.
      assert.ok(qmx.storedRecords('DR').includes(qmx.drVideohub('VH', 8, 8).replace(/\0/g, '\\0')));

      // ---- A display and its expression ----
      const display = {
        unit: '1', port: '0', address: '00021', type: '/', base: '00', size: '10',
        name: '7F000001:22C4TSL5::D2', extended: '33',
      };
      const sd = rec.message('SD', display);
      assert.equal(sd, qmx.sdTsl5(2, 'TSL5::D2').replace(/\0/g, '\\0'));
      form = await rec.newRecord(panel, 'SD');
      await rec.fill(form, display);
      assert.equal(await rec.shownMessage(form), sd);
      await rec.send(form, 'Taken by the unit.');
      // The Displays view lists it at once (the unit's echo), and no longer says the unit
      // has none.
      const listedNow = await qmx.openView(p, 'Displays');
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2) }, 5000);
      assert.equal(await listedNow.getByText('The unit has no status devices defined.').count(), 0,
        'the Displays view lists a display and says the unit has none');
      await qmx.openView(p, 'Records');
      await rec.storedHolds('SD', sd);
      // The unit lists its displays as it runs them: the size its type takes and the
      // name without the IP port when it is the type's own. The view shows the name
      // field's parts apart: the IP address dotted, the IP port in decimal (empty when
      // the unit leaves it out) and the display's own name.
      row = await rec.listedRow(p, panel, 'SD', (r) => r.address === '00021');
      assert.equal(row.type, '/', qmx.rowText(row));
      assert.equal(row.extended, '33', qmx.rowText(row));
      assert.equal(row['IP address'], '127.0.0.1', qmx.rowText(row));
      assert.match(row['IP port'], /^(8900)?$/, qmx.rowText(row));
      assert.equal(row.name, 'TSL5::D2', qmx.rowText(row));
      const nameField = (r) => `7F000001${r['IP port'] ? ':' + Number(r['IP port']).toString(16).toUpperCase().padStart(4, '0') : ''}${r.name}`;
      const running = { ...Object.fromEntries(Object.keys(display).map((k) => [k, row[k]])), name: nameField(row) };
      assert.equal(row.Message, rec.message('SD', running), qmx.rowText(row));

      const follows = { unit: '1', port: '0', address: '00021', expression: qmx.followsOutput('D2', 1), anchor: 'FFFF', cursor: 'FFFF' };
      const sc = rec.message('SC', follows);
      assert.equal(sc, qmx.sc(2, qmx.followsOutput('D2', 1)).replace(/\0/g, '\\0'));
      form = await rec.newRecord(panel, 'SC');
      await rec.fill(form, follows);
      await rec.send(form, 'Taken by the unit.');
      row = await rec.listedRow(p, panel, 'SC', (r) => r.address === '00021');
      assert.equal(row.expression, follows.expression, qmx.rowText(row));
      const scRunning = Object.fromEntries(Object.keys(follows).map((k) => [k, row[k]]));
      assert.equal(row.Message, rec.message('SC', scRunning), qmx.rowText(row));
      await rec.storedHolds('SC', sc);
      // The list's long expression and message wrap in their cells: the page is no wider
      // than the window, and each cell still holds its whole text.
      await fitsTheWindow(p, 'the SC list');
      const table = p.getByRole('table', { name: 'Records SC', exact: true });
      const tableWidth = await table.evaluate((el) => el.getBoundingClientRect().right);
      assert.ok(tableWidth <= 1280, `the SC table ends at ${tableWidth} px`);

      // ---- Add a device over router VH: what it is and what reads it ----
      const devices = await qmx.openView(p, 'Add a device');
      await devices.getByRole('searchbox', { name: 'Find a device', exact: true }).fill('BMVHE');
      await devices.getByRole('button', { name: 'BMVHE router (video hub)', exact: true }).click();
      await devices.getByLabel('Name', { exact: true }).fill('VH');
      const question = devices.getByRole('group', { name: 'Before sending', exact: true });
      const outcome = devices.getByRole('status', { name: 'Result', exact: true });
      const before = sent.length;
      await devices.getByRole('button', { name: 'Send to the unit', exact: true }).click();
      // VH as the console defined it (8 x 8), not the inputs and outputs the unit follows.
      const asked = /^The unit has router VH, defined with 8 inputs and 8 outputs \(the unit follows \d+ of its inputs and \d+ of its outputs, those its configuration refers to\) at this key now: sending replaces it with VH\. 1 display reads VH \(its expression names it\): (TSL5::)?D2\.$/;
      await question.locator('p').filter({ hasText: asked }).waitFor({ timeout: 30000 }).catch(async () => {
        throw new Error(`the question reads "${await question.innerText().catch(() => '(not shown)')}", not ${asked}`);
      });
      await fitsTheWindow(p, 'Add a device with its question');
      await question.getByRole('button', { name: 'Cancel', exact: true }).click();
      await outcome.filter({ hasText: /^Nothing sent\.$/ }).waitFor({ timeout: 5000 });
      // The next question stands alone: the last one's result is not under it.
      await devices.getByRole('button', { name: 'Remove from the unit', exact: true }).click();
      await question.filter({ hasText: /^Remove from the unit: router VH, defined with 8 inputs and 8 outputs .*\? 1 display reads VH/ })
        .waitFor({ timeout: 5000 });
      assert.equal((await outcome.innerText()).trim(), '', 'the result line under the second question');
      await question.getByRole('button', { name: 'Cancel', exact: true }).click();
      await outcome.filter({ hasText: /^Nothing sent\.$/ }).waitFor({ timeout: 5000 });
      assert.deepEqual(sent.slice(before), [], 'nothing sent on either Cancel');
      await qmx.openView(p, 'Records');

      // The display shows what its expression gives, and follows the hub through it.
      await qmx.openView(p, 'Displays');
      await road.tsl.waitFor(2, 'D2 IN1', { tally: qmx.GREEN, ms: 90000 });
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 IN1', Tally: qmx.GREEN });
      let from = road.tsl.frames.length;
      road.hub.route(0, 1);
      await road.tsl.waitFor(2, 'D2 IN2', { from, tally: qmx.RED, ms: 10000 });
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 IN2', Tally: qmx.RED }, 10000);

      // The expression changed from its row: the display shows the new one.
      await qmx.openView(p, 'Records');
      form = await rec.changeRow(p, panel, 'SC', '00021');
      // Listed without its edit anchor and cursor, the form starts them at none.
      assert.equal(await rec.shownMessage(form), rec.message('SC', { ...scRunning, anchor: 'FFFF', cursor: 'FFFF' }));
      const held = `AC(2)AC(2)'D2 HELD'`;
      await rec.fill(form, { expression: held });
      const sc2 = rec.message('SC', { ...follows, expression: held });
      assert.equal(await rec.shownMessage(form), sc2);
      await rec.send(form, 'Taken by the unit.');
      row = await rec.listedRow(p, panel, 'SC', (r) => r.address === '00021' && r.expression === held);
      await rec.storedHolds('SC', sc2, [sc]);
      from = road.tsl.frames.length;
      await road.tsl.waitFor(2, 'D2 HELD', { from, tally: qmx.GREEN, ms: 10000 });
      await qmx.openView(p, 'Displays');
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Text: 'D2 HELD', Tally: qmx.GREEN }, 10000);

      // The display's name changed from its row.
      await qmx.openView(p, 'Records');
      form = await rec.changeRow(p, panel, 'SD', '00021');
      assert.equal(await rec.shownMessage(form), rec.message('SD', running), 'the form starts from the listed record');
      // Every web console is told which record is being edited, by its name and address.
      await panel.getByRole('list', { name: 'Who edits what', exact: true }).getByRole('listitem')
        .filter({ hasText: new RegExp(`^${USER} edits SD TSL5::D2 at unit 1, port 0, address 00021 – \\d\\d:\\d\\d:\\d\\d$`) })
        .waitFor({ timeout: 10000 });
      const renamed = { ...running, name: running.name.replace(/D2$/, 'R2') };
      await rec.fill(form, { name: renamed.name });
      const sd2 = rec.message('SD', renamed);
      assert.equal(await rec.shownMessage(form), sd2);
      await rec.send(form, 'Taken by the unit.');
      row = await rec.listedRow(p, panel, 'SD', (r) => r.address === '00021' && r.name === 'TSL5::R2');
      assert.equal(nameField(row), renamed.name, qmx.rowText(row));
      assert.equal(row.Message, sd2, qmx.rowText(row));
      await rec.storedHolds('SD', sd2, [sd]);
      await qmx.openView(p, 'Displays');
      await qmx.waitForRow(p, 'Status devices', { Name: /(^|::)R2$/, Text: 'D2 HELD' }, 10000);

      // Removed with its empty form (size 00): its expression goes with it.
      await qmx.openView(p, 'Records');
      form = await rec.removeRow(p, panel, 'SD', '00021');
      const sdGone = rec.message('SD', { ...renamed, size: '00' });
      assert.equal(await rec.shownMessage(form), sdGone, 'the empty form');
      await rec.send(form, 'Taken by the unit.');
      await rec.listed(p, panel, 'SD', (rows) => !rows.some((r) => r.address === '00021'), 'display 00021 gone');
      await rec.storedHolds('SD', null, [sd, sd2]);
      await rec.storedHolds('SC', null, [sc, sc2]);
      await rec.listed(p, panel, 'SC', (rows) => !rows.some((r) => r.address === '00021'), 'the expression of 00021 gone');
      await qmx.openView(p, 'Displays');
      await qmx.until(async () => {
        const rows = (await qmx.readTable(p.getByRole('table', { name: 'Status devices', exact: true }))).rows;
        return !rows.some((r) => /(^|::)(R2|D2)$/.test(r.Name));
      }, 10000, 'the removed display gone from the Displays view');
      // Router VH is as the console defined it.
      assert.ok(qmx.storedRecords('DR').includes(qmx.drVideohub('VH', 8, 8).replace(/\0/g, '\\0')));

      // ---- The Users view: each new user's level is chosen, from the named default ----
      const users = await qmx.openView(p, 'Users');
      const add = users.getByRole('form', { name: 'Add a user', exact: true });
      const level = add.getByLabel('Level', { exact: true });
      assert.equal(await level.inputValue(), 'User', 'the form starts at User');
      await add.getByText(/^Each new user starts at User: /).waitFor({ timeout: 5000 });
      await add.getByLabel('Name', { exact: true }).fill('chief2');
      await add.getByLabel('Password', { exact: true }).fill('chief-pw');
      await add.getByLabel('Password again', { exact: true }).fill('chief-pw');
      await level.selectOption('Admin');
      await add.getByRole('button', { name: 'Add the user', exact: true }).click();
      await add.getByRole('status').filter({ hasText: /^Done$/ }).waitFor({ timeout: 10000 });
      await qmx.waitForRow(p, 'Web users', { Name: 'chief2', Level: 'Admin' });
      // The next user is not made an Admin by the last one's choice.
      assert.equal(await level.inputValue(), 'User', 'the level after adding an Admin');
      await fitsTheWindow(p, 'the Users view');
    } finally {
      await hub2.stop();
    }
  });
});
