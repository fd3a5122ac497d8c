// The times a page shows of an outage are the unit's: the hub stopped at a known time, a
// page open through the outage and a page opened 20 s later both say the router is offline
// since the moment the unit saw it go (by the unit's clock, within a second, between the
// stop and the first page hearing of it), the Ports view counts the same age on both
// pages from that moment, and at 1280 x 800 the note is whole on the display's row and on
// its tile. The tally wall's screenshot with the note goes to QMX_SHOTS. Restarted with the
// hub still away, a new page says the router was not reached since the unit's start.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const HUB = { Port: 'VH' };
const NOTE = /^D1 IN1 — VH offline since (\d\d):(\d\d):(\d\d)$/;
const NEVER = /VH offline: not reached since the unit started at (\d\d):(\d\d):(\d\d)$/;

// A time of day as seconds, and the distance of two of them (a day wraps).
const secondsOf = (m) => Number(m[1]) * 3600 + Number(m[2]) * 60 + Number(m[3]);
const todayAt = (ms) => {
  const d = new Date(ms);
  return d.getHours() * 3600 + d.getMinutes() * 60 + d.getSeconds() + d.getMilliseconds() / 1000;
};
const apart = (a, b) => {
  const d = Math.abs(a - b) % 86400;
  return Math.min(d, 86400 - d);
};

// The router's age in the Ports view ("23 s", "1 min"), in seconds.
const ageOf = (row) => {
  const m = /^(\d+) (s|min)$/.exec(row.Since);
  assert.ok(m, `the Ports view's age reads "${row.Since}"`);
  return Number(m[1]) * (m[2] === 'min' ? 60 : 1);
};

// Whether the note of display 1's row and of its tile are shown whole: the row's note
// ends within its cell, the tile's within its tile.
async function notesWhole(page) {
  await qmx.openView(page, 'Displays');
  const row = await page.getByRole('table', { name: 'Status devices', exact: true })
    .getByRole('row').filter({ has: page.getByRole('rowheader', { name: qmx.displayName(1) }) })
    .locator('.qw-stale-note').evaluate((note) => {
      const cell = note.parentElement.getBoundingClientRect();
      const box = note.getBoundingClientRect();
      return { text: note.textContent, whole: note.scrollWidth <= note.clientWidth + 1 && box.right <= cell.right + 1 };
    });
  await qmx.openView(page, 'At a glance');
  const tile = await qmx.tile(page, 1).evaluate((li) => {
    const note = li.querySelector('.qw-tile-stale');
    const box = note.getBoundingClientRect();
    const edge = li.getBoundingClientRect();
    const words = li.querySelector('.qw-tile-tally').getBoundingClientRect();
    return { text: note.textContent, whole: note.scrollWidth <= note.clientWidth + 1 && box.bottom <= words.top + 1 &&
             words.bottom <= edge.bottom + 1 };
  });
  return { row, tile };
}

test("a router's outage is dated by the unit, on a page open through it and on one opened later", { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    const through = await page();
    await through.setViewportSize({ width: 1280, height: 800 });
    await qmx.login(through);
    await qmx.viewShown(through, 'Displays');
    await qmx.viewShown(through, 'Ports');
    await qmx.waitForRow(through, 'Port channels', { ...HUB, State: 'online' }, 60000);
    const stoppedAt = qmx.now();
    await road.hub.stop();
    await qmx.waitForRow(through, 'Port channels', { ...HUB, State: 'offline' }, 60000);
    const heardAt = qmx.now();

    // The unit's time of the change: after the stop, and no later than the open page
    // heard of it.
    await qmx.openView(through, 'Displays');
    const first = NOTE.exec((await qmx.waitForRow(through, 'Status devices', { Name: qmx.displayName(1), Text: NOTE }, 30000)).Text);
    const changedAt = secondsOf(first);
    assert.ok(apart(changedAt, todayAt(stoppedAt)) <= apart(todayAt(heardAt), todayAt(stoppedAt)) + 1 &&
              apart(changedAt, todayAt(heardAt)) <= apart(todayAt(heardAt), todayAt(stoppedAt)) + 1,
              `the change at ${first[0]}: the hub stopped at ${new Date(stoppedAt).toTimeString().slice(0, 8)}, ` +
              `the page heard of it at ${new Date(heardAt).toTimeString().slice(0, 8)}`);

    // 20 s on, as the open page counts it, a second page.
    await qmx.openView(through, 'Ports');
    await qmx.waitForRow(through, 'Port channels', { ...HUB, State: 'offline', Since: /^([2-5]\d s|\d+ min)$/ }, 60000);
    const later = await page();
    await later.setViewportSize({ width: 1280, height: 800 });
    await qmx.login(later);
    await qmx.openView(later, 'Displays');
    const second = NOTE.exec((await qmx.waitForRow(later, 'Status devices', { Name: qmx.displayName(1), Text: NOTE }, 30000)).Text);
    assert.ok(apart(secondsOf(second), changedAt) <= 1, `the later page says since ${second[0]}, the first ${first[0]}`);

    // The same age on both pages, counted from the unit's change.
    await qmx.openView(later, 'Ports');
    await qmx.openView(through, 'Ports');
    const ages = [];
    for (const p of [through, later]) ages.push(ageOf(await qmx.waitForRow(p, 'Port channels', { ...HUB, State: 'offline' }, 30000)));
    assert.ok(Math.abs(ages[0] - ages[1]) <= 1, `the pages' ages: ${ages.join(' s and ')} s`);
    assert.ok(apart(todayAt(qmx.now()) - ages[1], changedAt) <= 2, `${ages[1]} s since ${first[0]}`);
    assert.ok(ages[1] >= 20, `${ages[1]} s`);

    // Both pages show the note whole at 1280 x 800, on the row and on the tile.
    for (const [name, p] of [['open through the outage', through], ['opened later', later]]) {
      const whole = await notesWhole(p);
      assert.ok(whole.row.whole, `the page ${name}: the row's note "${whole.row.text}" is cut`);
      assert.ok(whole.tile.whole, `the page ${name}: the tile's note "${whole.tile.text}" is cut`);
      assert.equal(whole.tile.text, whole.row.text.replace(/^ — /, ''));
    }
    if (qmx.env.shots) await later.screenshot({ path: path.join(qmx.env.shots, 'web-console-at-a-glance-router-down.png') });

    // The unit restarted with the router's record stored and the hub still away: the link
    // monitor counts the new link online for its first seconds, then offline, but the
    // router was never reached: a new page says so, since the unit's start.
    const restartAsked = qmx.now();
    await qmx.harness('restart');
    const restarted = qmx.now();
    const after = await page();
    await after.setViewportSize({ width: 1280, height: 800 });
    await qmx.login(after);
    await qmx.openView(after, 'Displays');
    const never = NEVER.exec((await qmx.waitForRow(after, 'Status devices', { Name: qmx.displayName(1), Text: NEVER }, 60000)).Text);
    const startedAt = secondsOf(never);
    assert.ok(apart(startedAt, todayAt(restartAsked)) <= apart(todayAt(restarted), todayAt(restartAsked)) + 2 &&
              apart(startedAt, todayAt(restarted)) <= apart(todayAt(restarted), todayAt(restartAsked)) + 2,
              `the unit started at ${never[0]}: the restart asked at ${new Date(restartAsked).toTimeString().slice(0, 8)}, ` +
              `done at ${new Date(restarted).toTimeString().slice(0, 8)}`);
    await qmx.openView(after, 'Ports');
    await qmx.waitForRow(after, 'Port channels', { ...HUB, State: 'offline', Since: /^\d+ (s|min): not reached$/ }, 30000);
  });
});
