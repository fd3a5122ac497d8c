// The Expression view's look at a text before it goes to the unit: a mistyped keyword
// (with the keyword meant), a bracket or a quote left open and a router the unit does not
// have are each named and "Send to the unit" stays off, while "Send anyway" sends the text
// as it is (the unit takes it and the display shows it as text); a text that reads as
// meant is sent as before. The view's screenshot with a finding goes to QMX_SHOTS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const KEY = qmx.displayKey(1);
const statusSays = (panel, name, text, ms = 10000) =>
  panel.getByRole('status', { name, exact: true }).filter({ hasText: text }).waitFor({ timeout: ms });

test('slips named before sending, "Send anyway" sends them as they are', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Routers');
    await qmx.viewShown(p, 'Displays');
    await p.getByRole('table', { name: 'Status devices', exact: true }).getByRole('link', { name: qmx.displayName(1) }).click();
    const panel = p.getByRole('tabpanel', { name: 'Expression', exact: true });
    assert.equal(await panel.getByRole('combobox', { name: 'Display', exact: true }).inputValue(), KEY);
    const editor = panel.getByRole('textbox', { name: 'Expression', exact: true });
    const findings = panel.getByRole('region', { name: 'Check of the text', exact: true });
    const send = panel.getByRole('button', { name: 'Send to the unit', exact: true });
    const anyway = panel.getByRole('button', { name: 'Send anyway', exact: true });
    const slips = [
      ["XTP('VH::002[1]')", `"XTP(" at character 1 is no keyword of the unit's: the display shows "XTP" as text (did you mean XPT?)`],
      ["XPT('VH::002[1]'", `"(" at character 4 is not closed (a ")" is missing)`],
      ["XPT('VH::002[1])", "the quote ' at character 5 is not closed: the rest of the text is shown as it is"],
      ["AC(1))XPT('VH::002[1]')", `")" at character 6 closes nothing: the unit stops reading the text there, what follows is not shown`],
      ["XPT('VX::002[1]')", '"VX::" at character 6: the unit has no router named VX (its routers: VH)'],
    ];
    for (const [text, words] of slips) {
      await editor.fill(text);
      await findings.getByRole('listitem').filter({ hasText: words }).waitFor({ timeout: 10000 });
      assert.equal(await send.isDisabled(), true, text);
      assert.equal(await anyway.isVisible(), true, text);
    }
    // The first slip again, sent anyway: the unit takes it and the display shows it.
    await editor.fill(slips[0][0]);
    await findings.getByRole('listitem').first().waitFor({ timeout: 10000 });
    if (qmx.env.shots) await p.screenshot({ path: path.join(qmx.env.shots, 'web-console-expression-check.png') });
    await anyway.click();
    await statusSays(panel, 'Result', /^Taken by the unit$/);
    await road.tsl.waitFor(1, 'XTPVH::002[1]', { ms: 15000 });
    // A text that reads as meant: nothing to look at, sent with "Send to the unit".
    await editor.fill("XPT('VH::001[1]')");
    await qmx.until(async () => (await findings.innerText()).trim() === '', 10000, 'the check finds nothing');
    assert.equal(await anyway.isVisible(), false);
    await send.click();
    await statusSays(panel, 'Result', /^Taken by the unit$/);
    await road.tsl.waitFor(1, 'VH::001[1]', { ms: 15000 });
  });
});
