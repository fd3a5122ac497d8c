// Logout on the real program. A session logged out while its page is open: the unit
// closes the page's websocket with a close frame (the page closed nothing), the page's
// attempts to open it again are refused ("WS: Validation Error!" in the unit's output)
// and it says "Session ended". "Log out" on a page: the page is back at the login form,
// its websocket closed, and a new websocket with its old session is refused. Sessions of
// other logins stay connected and live through both.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const WEBSOCKET_PORT = 3000;

// Every websocket a page opens, with whether and when it closed and the last frame it
// received.
function watchSockets(page) {
  const sockets = [];
  page.on('websocket', (ws) => {
    const s = { url: ws.url(), closedAt: null, receivedAt: null };
    sockets.push(s);
    ws.on('framereceived', () => { s.receivedAt = Date.now(); });
    ws.on('close', () => { s.closedAt = Date.now(); });
  });
  return sockets;
}

// The page's link: its websocket's address and subprotocol ("km.qmx.<user>.<session>").
const linkOf = (page) => page.evaluate(() => ({ url: window.qmxConsole.link.url, protocol: window.qmxConsole.link.protocol }));

// Opens a websocket from `page` (a page of the unit) with `protocol`: whether it opened,
// and how it closed.
const tryWebsocket = (page, url, protocol) =>
  page.evaluate(({ url, protocol }) => new Promise((resolve) => {
    const ws = new WebSocket(url, protocol);
    let opened = false;
    ws.onopen = () => { opened = true; };
    ws.onclose = (e) => resolve({ opened, code: e.code });
    setTimeout(() => { ws.close(); }, 10000);
  }), { url, protocol });

// The unit's output lines from `from` on that say it refused a websocket of `user`'s
// session `session` (it prints the session's first four characters).
const refusedLines = (from, user, session) =>
  qmx.unitLog().slice(from).split('\n').filter((l) => l.includes(`WS: Validation Error!: ${user} ${session.slice(0, 4)}`));

test('a logged-out session\'s websocket is closed by the unit and refused again; other sessions stay', { timeout: 200000 }, async (t) => {
  await qmx.withBrowser(null, async ({ page }) => {
    // ---- The session logged out while its page is open ----
    const p = await page();
    const pSockets = watchSockets(p);
    await qmx.login(p);
    const other = await page();
    const otherSockets = watchSockets(other);
    await qmx.login(other);
    const pLink = await linkOf(p);
    const session = pLink.protocol.split('.').at(-1);
    assert.match(pLink.protocol, /^km\.qmx\.vobre\.\S+$/);
    assert.notEqual((await linkOf(other)).protocol, pLink.protocol, 'two logins, two sessions');
    assert.equal(pSockets.length, 1);
    await qmx.recordLinkTexts(p);
    // How the page's websocket closes, as the page sees it.
    await p.evaluate(() => {
      window.qmxConsole.link.socket.addEventListener('close', (e) => {
        window.__closed = { code: e.code, wasClean: e.wasClean, stopped: window.qmxConsole.link.stopped };
      });
    });
    const logFrom = qmx.unitLog().length;
    // The login page's logout of that session, from another page (as "Log out" asks it).
    const q = await page();
    await q.goto(new URL(`/wlogin.html?exit=Logout&_se=${encodeURIComponent(session)}`, qmx.env.url).href);
    await q.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').waitFor({ timeout: 30000 });
    await qmx.until(() => pSockets[0].closedAt !== null, 10000, 'the page\'s websocket closed');
    const closed = await p.evaluate(() => window.__closed);
    // A close frame without a status (1005), the page having stopped nothing.
    assert.deepEqual(closed, { code: 1005, wasClean: true, stopped: false }, 'closed by the unit');
    await qmx.linkSays(p, 'Session ended', 60000);
    t.diagnostic(`the page's link read in turn: ${JSON.stringify(await qmx.linkTexts(p))}`);
    assert.ok(pSockets.length >= 2, `the page tried again (${pSockets.length} websockets)`);
    await qmx.until(() => refusedLines(logFrom, 'vobre', session).length >= 1, 10000,
                    'the unit\'s output says it refused the ended session');
    t.diagnostic(`the unit: ${refusedLines(logFrom, 'vobre', session).length} refusals of the session`);
    // The other session is as it was.
    await qmx.linkSays(other, 'Connected');
    assert.equal(otherSockets.length, 1);
    assert.equal(otherSockets[0].closedAt, null);

    // ---- "Log out" on the other page ----
    const otherLink = await linkOf(other);
    const otherSession = otherLink.protocol.split('.').at(-1);
    const third = await page();
    const thirdSockets = watchSockets(third);
    await qmx.login(third);
    assert.equal(qmx.connections(WEBSOCKET_PORT), 2, 'the two pages\' websockets');
    await other.getByRole('button', { name: 'Log out', exact: true }).click();
    await other.waitForURL((u) => u.pathname.endsWith('/wlogin.html'), { timeout: 30000 });
    await other.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').waitFor({ timeout: 30000 });
    // The page has left: its websocket's connection is gone from the unit's port (the
    // browser reports no close of a socket of a page that left).
    await qmx.until(() => qmx.connections(WEBSOCKET_PORT) === 1, 10000,
                    'one websocket connection left on the unit (the third page\'s)');
    // The old session opens nothing any more.
    const from = qmx.unitLog().length;
    const again = await tryWebsocket(q, otherLink.url, otherLink.protocol);
    assert.equal(again.opened, false, `a websocket with the logged-out session (closed ${again.code})`);
    await qmx.until(() => refusedLines(from, 'vobre', otherSession).length >= 1, 10000,
                    'the unit\'s output says it refused the logged-out session');
    // The third session is connected and still hears from the unit.
    const heard = thirdSockets[0].receivedAt;
    await qmx.until(() => thirdSockets[0].receivedAt !== heard, 30000, 'the third session hears from the unit');
    assert.equal(thirdSockets[0].closedAt, null);
    await qmx.linkSays(third, 'Connected');
  });
});
