// The page's link to the unit dropped under an open page: every TCP connection of the
// unit's websocket port is aborted by the kernel (each end gets a reset), again and again
// while a crosspoint changes, so the page cannot get through. The link state says
// "Reconnecting … lost since HH:MM:SS" (the time it was lost); once the connections are
// let be, it says "Connected" and the page shows the change made meanwhile, with no
// reload (the same document throughout).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// The page's own clock reading `ms` as HH:MM:SS.
const clockOf = (page, ms) => page.evaluate((t) => {
  const d = new Date(t);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}, ms);

test('a dropped link: reconnecting, lost since, then connected and current without a reload', { timeout: 240000 }, async (t) => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    await qmx.viewShown(p, 'Displays');
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1' });
    await p.evaluate(() => { window.__sameDocument = 'before the drop'; });
    let navigations = 0;
    p.on('framenavigated', (f) => { if (f === p.mainFrame()) navigations++; });
    await qmx.recordLinkTexts(p);

    const lostAt = Date.now();
    let dropping = true;
    let dropped = 0;
    const dropper = (async () => {
      while (dropping) {
        dropped += qmx.dropConnections(3000);
        await new Promise((r) => setTimeout(r, 10));
      }
    })();
    try {
      await qmx.until(async () => (await qmx.linkTexts(p)).some((x) => /^Reconnecting\b/.test(x)), 30000,
                      'the link state said "Reconnecting"');
      await qmx.linkSays(p, /^\s*Reconnecting\b.*lost since \d\d:\d\d:\d\d/s, 10000);
      const shown = (await qmx.link(p).innerText()).match(/lost since (\d\d:\d\d:\d\d)/)[1];
      const near = [];
      for (let s = -2; s <= 3; s++) near.push(await clockOf(p, lostAt + s * 1000));
      assert.ok(near.includes(shown), `lost since ${shown}, the link was dropped at about ${near[2]}`);
      // A change while the page cannot reach the unit: the display has it, the page not yet.
      const from = road.tsl.frames.length;
      road.hub.route(0, 1);
      await road.tsl.waitFor(1, 'D1 IN2', { from, tally: qmx.RED, ms: 10000 });
    } finally {
      dropping = false;
      await dropper;
    }
    assert.ok(dropped >= 1, 'no connection of port 3000 was dropped');
    await qmx.linkSays(p, 'Connected', 60000);
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN2', Tally: qmx.RED }, 20000);
    assert.equal(await p.evaluate(() => window.__sameDocument), 'before the drop', 'the page was loaded again');
    assert.equal(navigations, 0, 'the page navigated');
    // And live again: the next change comes through.
    road.hub.route(0, 0);
    await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1', Tally: qmx.GREEN }, 10000);
    const texts = await qmx.linkTexts(p);
    assert.ok(texts.some((x) => /lost since/.test(x)), JSON.stringify(texts));
    t.diagnostic(`connections aborted: ${dropped}; the link state read in turn: ${JSON.stringify(texts)}`);
  });
});
