// The unit restarted under an open page (stopped hard and started again on its root:
// the sessions it held are gone, its stored configuration comes back): the link state
// says "Session ended" with a link "Log in again"; following it and logging in again
// gives live views that show the unit's state after the restart.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('a restarted unit ends the session; after "Log in again" the page is current', { timeout: 260000 }, async (t) => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1' });
    // The unit keeps its configuration in its record files: written seconds after the
    // console went quiet.
    await qmx.until(() => qmx.recordFile('DR').includes('VH') && qmx.recordFile('SC').includes('D1 IN2'), 60000,
                    'the record files hold the router and the display\'s expression');
    road.unit.close();
    await qmx.recordLinkTexts(p);
    await qmx.harness('restart');
    // While it was away the hub moved on; the unit reads it when it connects again.
    road.hub.route(0, 1);
    await qmx.linkSays(p, 'Session ended', 120000);
    t.diagnostic(`the link state read in turn: ${JSON.stringify(await qmx.linkTexts(p))}`);
    const again = qmx.link(p).getByRole('link', { name: 'Log in again', exact: true });
    await again.click();
    await qmx.login(p, { open: false });
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2', Tally: qmx.RED }, 90000);
    road.hub.route(0, 0);
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN }, 10000);
    await qmx.viewShown(p, 'Routers');
    await qmx.waitForRow(p, 'Router VH', { Output: qmx.hubName(1), Input: qmx.hubName(1) });
    assert.ok(road.hub.connections >= 2, `hub connections ${road.hub.connections}`);
  });
});
