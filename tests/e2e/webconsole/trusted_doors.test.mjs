// The Unit view of a unit started with trusted_hosts in its option file: the doors
// without a login serve only the listed hosts, and the web console keeps its own login
// (the page, from a listed host, works as ever).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('the Unit view says the doors without a login serve only the listed hosts', { timeout: 120000 }, async () => {
  await qmx.withBrowser(null, async ({ page }) => {
    const p = await page();
    await qmx.login(p);
    const unit = await qmx.openView(p, 'Unit');
    const doors = unit.locator('dt', { hasText: /^Doors without a login serve$/ }).locator('xpath=following-sibling::dd[1]');
    await doors
      .filter({ hasText: 'only the hosts trusted_hosts lists: 127.0.0.1, 10.9.0.0/16; the web console (HTTP 80, websocket 3000) keeps its own login.' })
      .waitFor({ timeout: 20000 });
    const cell = unit.getByRole('region', { name: 'Unit information', exact: true }).locator('#qmxtrusted');
    assert.equal(await cell.getAttribute('data-state'), 'set');
    assert.equal((await cell.innerText()).trim(),
      'trusted_hosts set: the doors without a login serve only 127.0.0.1,10.9.0.0/16; the web console (HTTP 80, websocket 3000) keeps its own login');
  });
});
