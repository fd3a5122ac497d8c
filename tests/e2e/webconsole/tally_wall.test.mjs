// At a glance, the tally wall: every display a tile with its text and its tally's colours,
// as its TSL 5.0 datagrams show; a crosspoint change on the hub changes the tile of the
// display that reads it, and no other tile; the wall fits the window at 1280 x 800 and
// 1920 x 1080 with the text in letters at least 24 px high; the Ports view names the
// displays' many channels by a few names and their count. Its screenshot with many
// displays goes to QMX_SHOTS.
import assert from 'node:assert/strict';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// More displays than a window holds as tiles: display 1 alone follows output 1, the others
// outputs 2..8 in turn.
const DISPLAYS = 120;
const outputOf = (id) => (id === 1 ? 1 : 2 + ((id - 2) % 7));
const PAINT = { red: 'rgb(208, 0, 0)', green: 'rgb(0, 122, 0)' };

// Every tile of the wall in the page (those near the window: the others are drawn as they
// are scrolled to), in its order, with its place in the list and the list's size.
const readWall = (page) => page.getByRole('list', { name: 'Tally wall', exact: true }).evaluate((ul) =>
  [...ul.querySelectorAll('[role=listitem]')].map((li) => ({
    place: Number(li.getAttribute('aria-posinset')),
    of: Number(li.getAttribute('aria-setsize')),
    name: li.querySelector('.qw-tile-name').textContent,
    text: li.querySelector('.qw-tile-text').textContent,
    tally: li.querySelector('.qw-tile-tally').textContent,
    face: getComputedStyle(li).backgroundColor,
  })));

test('the tally wall: a tile a display, and a crosspoint change changes its tile alone', { timeout: 240000 }, async () => {
  await qmx.withBrowser({ displays: DISPLAYS, outputOf }, async ({ page, road }) => {
    const p = await page();
    await qmx.login(p);
    const panel = await qmx.viewShown(p, 'At a glance');
    await panel.getByText(`${DISPLAYS} status devices on the wall`, { exact: true }).waitFor({ timeout: 60000 });
    // Every display a tile, in the order of their keys, each with what its datagrams show:
    // every output on the hub's first input, so "D<id> IN1" in green. The page holds the
    // tiles near the window, each saying its place among all of them.
    let tiles = [];
    await qmx.until(async () => {
      tiles = await readWall(p);
      return tiles.length > 0 && tiles.every((t) => t.text !== 'not reported yet');
    }, 60000, 'the tiles drawn, each with its text reported', 200);
    assert.ok(tiles.length >= 24 && tiles.length < DISPLAYS, `${tiles.length} tiles in the page`);
    tiles.forEach((t, i) => {
      const id = i + 1;
      assert.deepEqual([t.place, t.of], [id, DISPLAYS], qmx.rowText(t));
      assert.match(t.name, qmx.displayName(id), qmx.rowText(t));
      assert.deepEqual([t.text, t.tally, t.face], [`D${id} IN1`, qmx.GREEN, PAINT.green], qmx.rowText(t));
    });
    await road.tsl.waitFor(DISPLAYS, `D${DISPLAYS} IN1`, { tally: qmx.GREEN });

    // From now on, which tiles the page changes (by name; "the wall" for the list itself).
    await p.getByRole('list', { name: 'Tally wall', exact: true }).evaluate((ul) => {
      window.__changedTiles = new Set();
      new MutationObserver((records) => {
        for (const r of records) {
          const el = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentElement;
          const li = el.closest('[role=listitem]');
          window.__changedTiles.add(li ? li.querySelector('.qw-tile-name').textContent : 'the wall');
        }
      }).observe(ul, { subtree: true, childList: true, characterData: true, attributes: true });
    });
    for (const [input, text, tally, face] of [[1, 'D1 IN2', qmx.RED, PAINT.red], [0, 'D1 IN1', qmx.GREEN, PAINT.green]]) {
      const from = road.tsl.frames.length;
      road.hub.route(0, input);
      await road.tsl.waitFor(1, text, { from, tally, ms: 10000 });
      await qmx.until(async () => {
        const t = await qmx.readTile(qmx.tile(p, 1));
        return t.text === text && t.tally === tally && t.face === face && t.left === face && t.right === face;
      }, 10000, `display 1's tile reads "${text}" (${tally}), painted ${face}`);
    }
    const changed = await p.evaluate(() => [...window.__changedTiles]);
    assert.equal(changed.length, 1, `tiles changed: ${JSON.stringify(changed)}`);
    assert.match(changed[0], qmx.displayName(1));

    // Output 2 on input 2: every display that follows it turns red, the others stay.
    road.hub.route(1, 1);
    const follows2 = (id) => id !== 1 && outputOf(id) === 2;
    await qmx.until(async () => {
      tiles = await readWall(p);
      return tiles.every((t) => (follows2(t.place) ? t.text === `D${t.place} IN2` && t.face === PAINT.red
        : t.text === `D${t.place} IN1` && t.face === PAINT.green));
    }, 10000, 'the tiles of the displays on output 2 red with "IN2", the others as they were');

    // The last display's tile, beyond the window, drawn once scrolled to.
    await p.getByRole('list', { name: 'Tally wall', exact: true }).hover();
    for (let i = 0; i < 12; i++) await p.mouse.wheel(0, 800);
    await qmx.until(async () => {
      const t = (await readWall(p)).find((x) => x.place === DISPLAYS);
      return t && qmx.displayName(DISPLAYS).test(t.name) && t.text === `D${DISPLAYS} IN1` && t.tally === qmx.GREEN;
    }, 10000, `display ${DISPLAYS}'s tile drawn once scrolled to, reading "D${DISPLAYS} IN1"`);

    // It fits the window at both sizes, its text large and not cut.
    await p.evaluate(() => scrollTo(0, 0));
    for (const [width, height] of [[1280, 800], [1920, 1080]]) {
      await p.setViewportSize({ width, height });
      const fit = await p.getByRole('list', { name: 'Tally wall', exact: true }).evaluate((ul) => {
        const all = ul.querySelectorAll('[role=listitem]');
        const text = all[all.length - 1].querySelector('.qw-tile-text');
        return { page: document.documentElement.scrollWidth, window: document.documentElement.clientWidth,
                 size: parseFloat(getComputedStyle(text).fontSize), cut: text.scrollWidth > text.clientWidth,
                 across: Math.round(ul.clientWidth / all[0].getBoundingClientRect().width),
                 // the sizes of every tile's name and written tally (one of each: all tiles alike)
                 names: [...new Set([...all].map((t) => getComputedStyle(t.querySelector('.qw-tile-name')).fontSize))],
                 words: [...new Set([...all].map((t) => getComputedStyle(t.querySelector('.qw-tile-tally')).fontSize))] };
      });
      // Regression: the tiles drawn before a resize kept the old window's sizes.
      assert.equal(fit.names.length, 1, `${width}x${height}: the names are drawn at ${fit.names.join(', ')}`);
      assert.equal(fit.words.length, 1, `${width}x${height}: the written tallies are drawn at ${fit.words.join(', ')}`);
      assert.ok(parseFloat(fit.names[0]) >= 20, `${width}x${height}: the names are ${fit.names[0]}`);
      assert.ok(parseFloat(fit.words[0]) >= 16, `${width}x${height}: the written tallies are ${fit.words[0]}`);
      assert.ok(fit.page <= fit.window, `${width}x${height}: the page is ${fit.page} px wide in ${fit.window} px`);
      assert.ok(fit.size >= 24, `${width}x${height}: the text is ${fit.size} px`);
      assert.ok(!fit.cut, `${width}x${height}: "D${DISPLAYS} IN1" is cut`);
      assert.ok(fit.across >= 5, `${width}x${height}: ${fit.across} tiles a row`);
      if (qmx.env.shots && width === 1920) await p.screenshot({ path: path.join(qmx.env.shots, 'web-console-at-a-glance-wall.png') });
    }

    // Ports: the 120 displays share one address, so the unit gives the port 120 channels
    // and says of none which display it is. Each channel's row names the first displays
    // and how many there are, not all 120 names on each of 120 rows.
    await p.setViewportSize({ width: 1280, height: 800 });
    await qmx.viewShown(p, 'Ports');
    const named = `${[1, 2, 3].map((id) => `TSL5::D${id}`).join(', ')} … ${DISPLAYS} displays (port TSL5)`;
    await qmx.waitForRow(p, 'Port channels', { Port: named, Instance: String(DISPLAYS), State: 'sending' }, 30000);
    const ports = await qmx.readTable(p.getByRole('table', { name: 'Port channels', exact: true }).first(), 10000);
    const channels = ports.rows.filter((r) => /\(port TSL5\)$/.test(r.Port));
    assert.equal(channels.length, DISPLAYS, JSON.stringify(ports.rows.slice(0, 3)));
    assert.ok(channels.every((r) => r.Port === named), JSON.stringify(channels.find((r) => r.Port !== named)));
  });
});
