// "Add a device" asks before it replaces or removes what the unit has: a TSL 5.0 display
// (the RDUTSL5U row, whose example is at address 00011) sent over the road's display D1 at
// that key names D1, its address, port and type, and sends nothing on "Cancel"; "Remove
// from the unit", with the form naming another device (STUDIO9), names the one that goes
// (D1, from the unit's record), without the first question's result under it, and "Remove
// it" removes it. The question's screenshot goes to QMX_SHOTS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// Waits for `locator` to read `re`; the failure says what it read.
async function reads(locator, re, ms = 5000) {
  try {
    await locator.filter({ hasText: re }).waitFor({ timeout: ms });
  } catch {
    throw new Error(`reads "${await locator.innerText().catch(() => '(not shown)')}", not ${re}`);
  }
}

test('a send over a live device and a removal are asked first, naming what the unit has', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Address: '00011' });
    const view = await qmx.openView(p, 'Add a device');
    await view.getByRole('searchbox', { name: 'Find a device', exact: true }).fill('RDUTSL5U');
    await view.getByRole('button', { name: 'RDUTSL5U UMD (TSL 5.0, UDP)', exact: true }).click();
    await view.getByLabel('Name', { exact: true }).fill('STUDIO9');
    const question = view.getByRole('group', { name: 'Before sending', exact: true });
    const result = view.getByRole('status', { name: 'Result', exact: true });

    // Over the live display: named, and nothing sent on Cancel.
    await view.getByRole('button', { name: 'Send to the unit', exact: true }).click();
    await reads(question, /^The unit has (TSL5::)?D1 at address 00011, port network( [0-9.:]+)?, type .+ at this key now: sending replaces it with STUDIO9\./);
    if (qmx.env.shots) await p.screenshot({ path: path.join(qmx.env.shots, 'web-console-add-a-device-asked.png') });
    await question.getByRole('button', { name: 'Cancel', exact: true }).click();
    await reads(result, /^Nothing sent\.$/);
    assert.equal(await question.isVisible(), false);

    // The removal names the unit's device, not the form's name; the Cancel's "Nothing
    // sent." was the last question's and is not under this one.
    await view.getByRole('button', { name: 'Remove from the unit', exact: true }).click();
    await reads(question, /^Remove from the unit: (TSL5::)?D1 at address 00011, port network/);
    assert.equal((await result.innerText()).trim(), '', 'the result line under the second question');
    assert.doesNotMatch(await question.innerText(), /STUDIO9/);
    await question.getByRole('button', { name: 'Remove it', exact: true }).click();
    await reads(result, /^Taken by the unit: the device is removed/, 60000);
    await qmx.openView(p, 'Displays');
    await qmx.until(async () => {
      const rows = (await qmx.readTable(p.getByRole('table', { name: 'Status devices', exact: true }))).rows;
      return !rows.some((r) => qmx.displayName(1).test(r.Name));
    }, 30000, 'D1 gone from the Displays view');
  });
});
