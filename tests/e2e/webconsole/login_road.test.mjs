// The login on the README's road: through a relay as bash scripts/run's (socat, one
// process a connection) the unit's answers end their connections ("Connection: close")
// and the login reaches "Connected"; a second login in the same browser asks the console's
// modules again with their tags and gets "304 Not Modified" for each, while the pages,
// which carry the session, are kept by no cache; the browser's own icon request answers
// 404, not 403; the login page reads as a page of the unit (a title with a blank between
// "QMX" and the address), its two boxes line up and it has no scroll bars at 1280 x 800
// and 1920 x 1080; a reload (F5) of the main page leads to the plain login form, without
// "Please input correct name & password". The login page's screenshot goes to QMX_SHOTS.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

// A relay as scripts/run starts them, here from 127.0.0.3:<port> to the unit's <to>.
function relay(port, to) {
  const child = spawn('socat', [`TCP-LISTEN:${port},bind=127.0.0.3,reuseaddr,fork`, 'SYSTEM:exec socat STDIO $QMX_UNIT'], {
    env: { ...process.env, QMX_UNIT: `TCP:127.0.0.1:${to}` },
    stdio: 'ignore',
  });
  return child;
}

async function listening(port) {
  await qmx.until(
    () =>
      new Promise((resolve) => {
        const s = net.connect({ host: '127.0.0.3', port }, () => {
          s.destroy();
          resolve(true);
        });
        s.on('error', () => resolve(false));
      }),
    20000,
    `the relay at 127.0.0.3:${port} listening`,
    50,
  );
}

// The login page read as a person sees it: its title, the two boxes' left edges, whether
// the page scrolls.
const loginLayout = (page) =>
  page.evaluate(() => {
    const box = (name) => document.querySelector(`input[name="${name}"]`).getBoundingClientRect();
    const root = document.scrollingElement;
    return {
      title: document.title,
      nameLeft: Math.round(box('au').left),
      passwordLeft: Math.round(box('ap').left),
      scrolls: root.scrollHeight > innerHeight || root.scrollWidth > innerWidth,
    };
  });

test('the login through a relay, modules kept with their tags, the icon, the login page and a reload', { timeout: 240000 }, async () => {
  const web = relay(8080, 80);
  try {
    await listening(8080);
    await qmx.withBrowser({}, async ({ browser, page }) => {
      // The answers themselves, through the relay: each says the connection ends with it.
      const p = await page();
      const heads = [];
      p.on('response', async (r) => heads.push({ url: r.url(), status: r.status(), headers: await r.allHeaders() }));
      await p.goto('http://127.0.0.3:8080/', { timeout: 60000 });
      const icon = await p.evaluate(async () => (await fetch('/favicon.ico')).status);
      assert.equal(icon, 404, 'the icon request');
      const layout = await loginLayout(p);
      assert.equal(layout.title, 'QMX 127.0.0.3: web console login');
      assert.equal(layout.nameLeft, layout.passwordLeft, 'the two boxes line up');
      // The page's websocket goes to port 3000 of the address the page came from.
      await qmx.login(p, { open: false });
      await qmx.viewShown(p, 'Displays');
      const fromRelay = heads.filter((h) => h.url.startsWith('http://127.0.0.3:8080/'));
      assert.ok(fromRelay.length > 10, `answers through the relay: ${fromRelay.length}`);
      for (const h of fromRelay) assert.equal(h.headers.connection, 'close', `${h.url}: ${JSON.stringify(h.headers)}`);
      const modules = fromRelay.filter((h) => h.url.includes('/root/QMXSYS/qmxweb/'));
      assert.ok(modules.length > 10, `modules: ${modules.length}`);
      for (const h of modules) {
        assert.equal(h.headers['cache-control'], 'no-cache', h.url);
        assert.match(h.headers.etag ?? '', /^"[0-9a-f]+-[0-9a-f]+-[0-9a-f]+"$/, h.url);
      }
      for (const h of fromRelay.filter((x) => !x.url.includes('/qmxweb/')))
        assert.equal(h.headers['cache-control'], 'no-store', h.url);
      assert.ok(!heads.some((h) => /favicon/.test(h.url) && h.status === 403), 'no icon request refused');

      // A reload of the main page: the plain login form.
      await p.reload({ timeout: 60000 });
      await p.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').waitFor({ timeout: 30000 });
      assert.ok(!(await qmx.pageText(p)).includes('Please input correct name & password'), 'no retry text after a reload');

      // A second login in the same browser: the modules are asked again with their tags.
      heads.length = 0;
      await qmx.login(p, { open: false });
      await qmx.viewShown(p, 'Displays');
      const again = heads.filter((h) => h.url.includes('/root/QMXSYS/qmxweb/'));
      assert.ok(again.length > 10, `modules asked again: ${again.length}`);
      const statuses = again.map((h) => h.status);
      // A module answered 304 is its kept copy: the resource timing counts its body but
      // only the 304's headers as transferred.
      const timed = await p.evaluate(() =>
        performance.getEntriesByType('resource').filter((r) => r.name.includes('/qmxweb/') && r.encodedBodySize > 0 && r.transferSize < r.encodedBodySize).length);
      const revalidated = Math.max(timed, statuses.filter((s) => s === 304).length);
      assert.ok(revalidated > 10, `modules answered 304 (statuses ${statuses.join(',')}; by the timing ${timed})`);

      // The login page at both window sizes: no scroll bars, the boxes lined up.
      for (const [width, height] of [[1280, 800], [1920, 1080]]) {
        const context = await browser.newContext({ viewport: { width, height } });
        const q = await context.newPage();
        await q.goto(qmx.env.url, { timeout: 60000 });
        const l = await loginLayout(q);
        assert.equal(l.scrolls, false, `scroll bars at ${width} x ${height}`);
        assert.equal(l.nameLeft, l.passwordLeft, `boxes at ${width} x ${height}`);
        assert.doesNotMatch(l.title, /QMX\d/);
        if (qmx.env.shots && width === 1280) await q.screenshot({ path: path.join(qmx.env.shots, 'web-console-login.png') });
        await context.close();
      }
    });
  } finally {
    web.kill();
  }
});
