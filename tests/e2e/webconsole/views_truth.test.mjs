// What the views say against what the unit does. A hub defined with no port in its
// record (as "Add a device" sends it) is reached at the port its driver uses, and the
// Ports view says that port, the one the unit's socket is connected to; two displays on
// one display port, at UDP 8900 and 8901, both show in the Ports view of the page that
// set them up, each "sending" (the unit only sends to a display) while its datagrams go; the unit's own
// ports say what they are. The Displays view keeps a display's port after an expression
// is sent; the Unit view names the websocket the page really uses (here a relay of this
// machine) and the unit's own; the Expression view says what Displays says while a new
// display's port starts up, names a hub's inputs both ways, says what "not on air" means
// next to a red display, and sends no empty text. A display removed takes its port
// channel off every page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const RELAY_PORT = 3180;

// A relay of this machine: 127.0.0.1:`from` to 127.0.0.1:`to`, as scripts/run's are.
function relay(from, to) {
  const server = net.createServer((a) => {
    const b = net.connect(to, '127.0.0.1');
    a.pipe(b);
    b.pipe(a);
    a.on('error', () => b.destroy());
    b.on('error', () => a.destroy());
  });
  return new Promise((resolve) => server.listen(from, '127.0.0.1', () => resolve(server)));
}

// The unit's established TCP connections to `port` in this namespace (`ss`): the
// remote ends it holds.
function connectedTo(port) {
  const r = spawnSync('ss', ['-H', '-t', '-n', 'state', 'established', `( dport = :${port} )`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ss: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l.trim()).map((l) => l.trim().split(/\s+/).pop());
}

// The router record of a hub as "Add a device" sends it: no port in its format.
const drNoPort = (name) => `DR10${'7F000001'}${'00000000'}44008008${name}\0\0`;

test('every view says what the unit does', { timeout: 260000 }, async () => {
  // A page loaded from 127.0.0.1 opens its websocket at the relay, as the install writes it
  // for scripts/run.
  const site = path.join(qmx.env.root, 'root', 'QMXSYS', 'qmxweb', 'site.js');
  fs.writeFileSync(site, `export const websocketPorts = { "127.0.0.1": ${RELAY_PORT} };\n`);
  const wsRelay = await relay(RELAY_PORT, 3000);
  const hub = new qmx.VideoHub();
  await hub.start();
  const first = new qmx.TslListener(8900);
  const second = new qmx.TslListener(8901);
  await first.start();
  await second.start();
  const unit = new qmx.UnitConsole();
  await unit.connect();
  try {
    await qmx.withBrowser(null, async ({ page }) => {
      unit.send(drNoPort('VH'));
      await hub.waitConnected();
      const p = await page();
      await qmx.login(p);

      // ---- Unit: the websocket the page uses, the unit's own beside it.
      const unitView = await qmx.openView(p, 'Unit');
      const address = unitView.getByRole('definition').nth(2);
      const said = (await address.innerText()).trim();
      assert.equal(await p.evaluate(() => window.qmxConsole.link.url), `ws://127.0.0.1:${RELAY_PORT}/`);
      assert.match(said, new RegExp(`^127\\.0\\.0\\.1:${RELAY_PORT} \\(the page's websocket\\); the unit's own: 127\\.0\\.0\\.1:3000$`), said);
      // The relay is what carries the page's websocket: the unit's one client comes from it.
      assert.equal(qmx.connections(RELAY_PORT), 1, 'one websocket through the relay');

      // ---- Ports: the hub at the port the unit's socket is connected to.
      await qmx.openView(p, 'Ports');
      const held = connectedTo(9990);
      assert.deepEqual(held, ['127.0.0.1:9990'], `the unit's socket to the hub: ${held}`);
      const hubRow = await qmx.waitForRow(p, 'Port channels', { Port: 'VH', State: 'online' }, 60000);
      assert.equal(hubRow.Address, '127.0.0.1:9990', qmx.rowText(hubRow));
      // The unit's own ports say what they are.
      const own = await qmx.waitForRow(p, 'Port channels', { Port: 'DEBUG~' });
      assert.match(own.Class, /the unit's debug port/, qmx.rowText(own));
      assert.match(own.State, /no activity light/, qmx.rowText(own));
      // The unit runs with its serial ports off (serial_enable=off in its start-up
      // options): its console line says it is not in use.
      const con = await qmx.waitForRow(p, 'Port channels', { Port: 'COM01', Connection: /not in use/ });
      assert.match(con.Class, /configuration console/, qmx.rowText(con));
      assert.equal(con.Connection, "serial RS-232, not in use: the unit's serial ports are off (serial_enable=off in its start-up options)",
                   qmx.rowText(con));

      // Two displays on one display port, at 8900 and 8901, defined with the page open.
      unit.send(qmx.sdTsl5(1, 'TSL5::D1', 8900));
      unit.send(qmx.sc(1, qmx.followsOutput('D1', 1)));
      unit.send(qmx.sdTsl5(2, 'TSL5::D2', 8901));
      unit.send(qmx.sc(2, qmx.followsOutput('D2', 2)));

      // ---- Expression and Displays while the new display's port starts up: both say
      // so, and the display's listener has had nothing yet.
      const expr = await qmx.openView(p, 'Expression');
      const picker = expr.getByRole('combobox', { name: 'Display', exact: true });
      await qmx.until(async () => (await picker.locator('option', { hasText: 'D2' }).count()) > 0, 30000, 'D2 listed');
      await picker.selectOption(qmx.displayKey(2));
      const shown = expr.getByRole('region', { name: 'Shown now', exact: true });
      const starting = /not reported yet: its port is starting up/;
      await shown.filter({ hasText: starting }).waitFor({ timeout: 10000 });
      assert.equal(second.frames.length, 0, 'the display is sent nothing while its port starts up');
      await qmx.openView(p, 'Displays');
      const early = await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2) }, 10000);
      if (second.frames.length === 0) assert.match(early.Text, starting, qmx.rowText(early));
      await second.waitFor(2, 'D2 IN1', { ms: 90000 });
      await first.waitFor(1, 'D1 IN1', { ms: 90000 });

      // ---- Ports: the page that set them up lists both displays, each at the port its
      // datagrams go to, "sending" while they are sent, each channel named by the display
      // it serves, then its port.
      await qmx.openView(p, 'Ports');
      for (const [id, port] of [[1, 8900], [2, 8901]]) {
        const row = await qmx.waitForRow(p, 'Port channels', { Port: `TSL5::D${id} (port TSL5)`, Address: `127.0.0.1:${port}`, State: 'sending' }, 30000);
        assert.equal(row.Protocol, 'TSL5U', qmx.rowText(row));
      }
      const heard = second.frames.length;
      await qmx.until(() => second.frames.length > heard, 10000, 'the display at 8901 is sent again');

      // ---- Displays: each display's port, kept after an expression is sent and the
      // unit's list read again.
      await qmx.openView(p, 'Displays');
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Port: 'network 127.0.0.1:8900' });
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Port: 'network 127.0.0.1:8901' });
      hub.route(0, 1);
      await first.waitFor(1, 'D1 IN2', { ms: 30000 });
      await qmx.openView(p, 'Expression');
      await picker.selectOption(qmx.displayKey(1));
      const editor = expr.getByRole('textbox', { name: 'Expression', exact: true });
      const send = expr.getByRole('button', { name: 'Send to the unit', exact: true });
      await expr.getByLabel('Expression in force', { exact: true }).filter({ hasText: /\S/ }).waitFor({ timeout: 30000 });
      // An empty text is not sent.
      await editor.fill('');
      assert.equal(await send.isDisabled(), true, 'Send to the unit with an empty text');
      await editor.fill(qmx.followsOutput('D1', 1).replace("'D1 IN1'", "'D1 ONE'"));
      await send.click();
      await expr.getByText('Taken by the unit').waitFor({ timeout: 10000 });
      // "Why" of a red display says what "not on air" means.
      await expr.getByRole('status', { name: 'Why status', exact: true }).filter({ hasText: /^The unit's answer at/ }).waitFor({ timeout: 20000 });
      const why = await expr.getByRole('region', { name: 'Why', exact: true }).innerText();
      assert.match(why, /not on air/, why);
      assert.match(why, /"Not on air" means no such signal reaches it/, why);
      assert.match(why, /a display can be red while every input it reads is not on air/, why);
      await p.evaluate(() => window.qmxConsole.store.relistLater(0));
      await qmx.openView(p, 'Displays');
      await new Promise((r) => setTimeout(r, 2000));
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(1), Port: 'network 127.0.0.1:8900' });
      await qmx.waitForRow(p, 'Status devices', { Name: qmx.displayName(2), Port: 'network 127.0.0.1:8901' });
      const from = first.frames.length;
      await first.waitFor(1, 'D1 IN2', { from, ms: 10000 });
      assert.equal(second.frames.slice(-1)[0].messages.some((m) => m.index === 2), true, 'display 2 is still sent at 8901');

      // ---- Ports: a display removed (its record sent with size 0) takes its channel off
      // the open page, and the unit sends 8901 nothing more; the other display's channel
      // keeps the port's light.
      unit.send(qmx.sdTsl5(2, 'TSL5::D2', 8901).replace('/0010', '/0000'));
      await qmx.openView(p, 'Ports');
      const ports = p.getByRole('table', { name: 'Port channels', exact: true });
      await qmx.until(async () => {
        const rows = (await qmx.readTable(ports)).rows;
        return !rows.some((r) => r.Address === '127.0.0.1:8901') && rows.some((r) => r.Address === '127.0.0.1:8900');
      }, 30000, 'the channel at 8901 gone from Ports, the one at 8900 kept');
      const after = second.frames.length;
      await new Promise((r) => setTimeout(r, 3000));
      assert.equal(second.frames.length, after, 'nothing sent to 8901 once its display is removed');
      await qmx.waitForRow(p, 'Port channels', { Port: 'TSL5::D1 (port TSL5)', Address: '127.0.0.1:8900', State: 'sending' }, 10000);
      // A page opened now lists the same.
      const q = await page();
      await qmx.login(q);
      await qmx.openView(q, 'Ports');
      await qmx.waitForRow(q, 'Port channels', { Port: 'TSL5::D1 (port TSL5)', Address: '127.0.0.1:8900', State: 'sending' }, 30000);
      const fresh = (await qmx.readTable(q.getByRole('table', { name: 'Port channels', exact: true }))).rows;
      assert.ok(!fresh.some((r) => r.Address === '127.0.0.1:8901'), qmx.rowText(fresh));
    });
  } finally {
    unit.close();
    first.stop();
    second.stop();
    if (hub.server) await hub.stop();
    wsRelay.close();
  }
});
