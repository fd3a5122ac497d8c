// The Records view's checks on the real program, as the built-in administrator uses it:
// a field of the wrong width or kind is named beside its field, "Send to the unit" stays
// off and nothing reaches the unit (the page's websocket carries no configuration
// message, the unit's output names no such record); a message the unit refuses is shown
// "Not taken: <reason>" with the unit's own reason. Then a good record is sent and taken,
// and once the unit has written its record files again they hold it and none of the
// refused or unsent ones.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';
import * as rec from './records.mjs';

// A virtual router (model 00: no device behind it).
const ROUTER = {
  unit: '1', port: '0', address1: '00000000', address2: '00000000', model: '00',
  inputs: '008', outputs: '008', name: 'VR1', format: '',
};
const DISPLAY = {
  unit: '1', port: '0', address: '00091', type: '/', base: '00', size: '10', name: '7F000001:22C4TSL5::D9', extended: '33',
};

// Fields of the wrong width or kind: the field, what is typed, what the form names.
const WRONG = [
  { type: 'DR', values: ROUTER, field: 'inputs', typed: '0008', says: /^has 4 digits; it takes exactly 3 \(a digit too many shifts every field after it\)$/ },
  { type: 'DR', values: ROUTER, field: 'outputs', typed: '08', says: /^has 2 digits; it takes exactly 3 \(a digit too few shifts every field after it\)$/ },
  { type: 'DR', values: ROUTER, field: 'address1', typed: '0000000G', says: /^"0000000G" holds "G", not one of the hex digits$/ },
  { type: 'SD', values: DISPLAY, field: 'size', typed: '100', says: /^has 3 digits; it takes exactly 2/ },
];

// Messages the unit refuses, and the reason it gives.
const REFUSED = [
  // A router model whose row is a placeholder: no driver takes it.
  {
    type: 'DR',
    values: { ...ROUTER, port: '5', model: '0F', inputs: '010', outputs: '010', name: 'SGM' },
    reason: 'Setup fail: pport 5 model 15',
  },
  // GPI outputs (5311) from base FFF: 16 outputs would run past the last one.
  {
    type: 'SD',
    values: { unit: '1', port: '5', address: 'FFF', type: 'A', base: '00', size: '10', name: 'GPO', extended: '00' },
    reason: 'GPI output base+length out of range (discarded)',
  },
  // An expression of a display the unit does not have: the unit gives no report of its
  // own.
  {
    type: 'SC',
    values: { unit: '1', port: '0', address: '00091', expression: "AC(1)'NONE'", anchor: 'FFFF', cursor: 'FFFF' },
    reason: 'the unit did not take the message',
  },
];

test('a wrong field is named and nothing is sent; a refused message is shown with the unit\'s reason', { timeout: 265000 }, async (t) => {
  await qmx.withBrowser({ waitShown: false }, async ({ page, road }) => {
    const files = ['DR', 'SD', 'SC'];
    // The road's router and display stored first: the record files as they are then.
    await qmx.until(() => qmx.storedRecords('DR').length === 1 && qmx.storedRecords('SD').length === 1 &&
                          qmx.storedRecords('SC').length === 1, 60000, 'the road\'s router, display and expression stored');
    const before = Object.fromEntries(files.map((f) => [f, qmx.storedRecords(f)]));
    const p = await page();
    const sent = rec.sentMessages(p);
    await qmx.login(p);
    const panel = await qmx.openView(p, 'Records');

    // ---- Wrong fields: named, and nothing sent ----
    for (const w of WRONG) {
      const form = await rec.newRecord(panel, w.type);
      await rec.fill(form, { ...w.values, [w.field]: w.typed });
      const error = await rec.fieldError(form, w.field);
      assert.match(error, w.says, `${w.type} ${w.field} "${w.typed}"`);
      // Only that field is named.
      for (const other of Object.keys(w.values))
        if (other !== w.field) assert.equal(await rec.fieldError(form, other), '', `${w.type} ${other} beside ${w.field}`);
      assert.equal(await rec.sendButton(form).isDisabled(), true, `${w.type} ${w.field}: "Send to the unit" is off`);
      assert.equal(await rec.shownMessage(form), 'Nothing is sent while a field is wrong.');
      // Put right, the field's error goes and the form may be sent.
      await rec.fill(form, { [w.field]: w.values[w.field] });
      assert.equal(await rec.fieldError(form, w.field), '');
      assert.equal(await rec.sendButton(form).isDisabled(), false);
      assert.equal(await rec.shownMessage(form), rec.message(w.type, w.values));
      await form.getByRole('button', { name: 'Close', exact: true }).click();
    }
    assert.deepEqual(sent, [], 'no configuration message left the page');
    assert.doesNotMatch(qmx.unitLog(), /Router create .*VR1/, 'the unit heard of no VR1');

    // ---- Refusals: shown with the unit's reason ----
    for (const r of REFUSED) {
      const form = await rec.newRecord(panel, r.type);
      await rec.fill(form, r.values);
      const message = rec.message(r.type, r.values);
      assert.equal(await rec.shownMessage(form), message);
      await rec.send(form, `Not taken: ${r.reason}`);
      assert.equal(sent.at(-1), message, 'the refused message is the one the page sent');
      t.diagnostic(`${message}: "Not taken: ${r.reason}"`);
    }
    const log = qmx.unitLog();
    assert.match(log, /WARNING: .*Setup fail: pport 5 model 15/);
    assert.match(log, /GPI output base\+length out of range \(discarded\)/);

    // ---- A good record: taken; the files written again hold it and nothing else new ----
    const form = await rec.newRecord(panel, 'DR');
    await rec.fill(form, ROUTER);
    await rec.send(form, 'Taken by the unit.');
    const good = rec.message('DR', ROUTER);
    assert.deepEqual(sent, [...REFUSED.map((r) => rec.message(r.type, r.values)), good],
                     'the page sent the refused messages and the good one, nothing of the wrong forms');
    await rec.storedHolds('DR', good);
    for (const f of files)
      assert.deepEqual(qmx.storedRecords(f), f === 'DR' ? [...before.DR, good].sort() : before[f], `the ${f} record file`);
  });
});
