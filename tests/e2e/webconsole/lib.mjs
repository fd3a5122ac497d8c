// The web console's browser cases: what they share. Each case runs inside the unit's
// network namespace (tests/e2e/webconsole_test.cpp starts the unit and then `node --test`
// on the case's file) and plays the unit's peers and the person at once:
//   - a video hub router on TCP 127.0.0.1:9990 (the protocol's preamble, device block
//     and routing; takes answered with ACK and the new routing; changes of its own sent
//     unasked to every connection),
//   - a TSL 5.0 display listener on UDP 127.0.0.1:8900 that keeps every datagram with the
//     time it was read,
//   - the configuration console on TCP 10015 (each message and ETX, "ZCONSOL1" every
//     second so the unit keeps the link),
//   - Debian's Chromium driven by playwright-core, finding what it uses by role and name
//     as a person reads the page (webconsole/VIEWS.md lists the names).
// The environment: QMX_URL (the unit's web address), QMX_CONSOLE (host:port of its
// console), QMX_SHOTS (a folder for screenshots), QMX_ROOT (the unit's root folder, whose
// record files and log the cases read), QMX_CONTROL (the harness's socket: "restart"
// restarts the unit).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import dgram from 'node:dgram';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const repo = path.resolve(here, '..', '..', '..');
const requireFromConsole = createRequire(path.join(repo, 'webconsole', 'package.json'));
export const { chromium } = requireFromConsole('playwright-core');
export const axePath = requireFromConsole.resolve('axe-core/axe.min.js');

export const env = {
  url: process.env.QMX_URL || 'http://127.0.0.1/',
  console: process.env.QMX_CONSOLE || '127.0.0.1:10015',
  shots: process.env.QMX_SHOTS || '',
  root: process.env.QMX_ROOT || '',
  control: process.env.QMX_CONTROL || '',
};

// The views, as the tabs name them, and the file name part of each one's screenshot.
export const VIEWS = ['Displays', 'At a glance', 'Ports', 'Routers', 'GPI', 'Unit', 'Debug screen', 'Debug log'];
export const viewFile = (view) => view.toLowerCase().replace(/ /g, '-');

// This machine's clock in ms, as the page reads its own (performance.timeOrigin +
// performance.now()): wall-clock origin, monotonic since.
export const now = () => performance.timeOrigin + performance.now();

// Waits for `done()` (sync or async) to hold, checking every `every` ms; throws `what`
// after `ms`.
export async function until(done, ms, what, every = 20) {
  const end = Date.now() + ms;
  for (;;) {
    if (await done()) return;
    if (Date.now() > end) throw new Error(`not within ${ms} ms: ${what}`);
    await new Promise((r) => setTimeout(r, every));
  }
}

// ---- The video hub ----

// A video hub of `outputs` x `inputs` (0-based crosspoints on the wire, every output on
// input 0 at the start), listening on 127.0.0.1:`port`.
export class VideoHub {
  constructor({ outputs = 8, inputs = 8, port = 9990 } = {}) {
    this.outputs = outputs;
    this.inputs = inputs;
    this.port = port;
    this.routing = new Array(outputs).fill(0);
    this.clients = new Set();
    this.connections = 0;
    this.errors = 0;
    this.takes = [];
    this.server = null;
  }
  async start() {
    this.server = net.createServer((socket) => this.#serve(socket));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(this.port, '127.0.0.1', resolve);
    });
  }
  // Stops listening and closes every connection, as a hub switched off.
  async stop() {
    const closed = new Promise((resolve) => this.server.close(resolve));
    for (const s of this.clients) s.destroy();
    this.clients.clear();
    await closed;
    this.server = null;
  }
  get connected() { return this.clients.size > 0; }
  async waitConnected(ms = 60000) { await until(() => this.connected, ms, 'the unit connected to the hub'); }
  // Output `output` now selects `input` (0-based), told to every connection unasked; the
  // time it was written.
  route(output, input) {
    this.routing[output] = input;
    const block = `VIDEO OUTPUT ROUTING:\n${output} ${input}\n\n`;
    const at = now();
    for (const s of this.clients) s.write(block);
    return at;
  }
  #routingBlock() {
    return 'VIDEO OUTPUT ROUTING:\n' + this.routing.map((i, o) => `${o} ${i}\n`).join('') + '\n';
  }
  #labels(header, count, stem) {
    let s = `${header}\n`;
    for (let i = 0; i < count; i++) s += `${i} ${stem} ${i + 1}\n`;
    return s + '\n';
  }
  #serve(socket) {
    this.clients.add(socket);
    this.connections++;
    socket.setNoDelay(true);
    let pending = '';
    socket.on('error', () => {});
    socket.on('close', () => this.clients.delete(socket));
    socket.write('PROTOCOL PREAMBLE:\nVersion: 2.7\n\nVIDEOHUB DEVICE:\nDevice present: true\n' +
                 `Model name: Test Hub\nVideo inputs: ${this.inputs}\nVideo outputs: ${this.outputs}\n\n` +
                 this.#routingBlock());
    socket.on('data', (data) => {
      pending += data.toString('latin1');
      for (;;) {
        const lines = [];
        let line = '';
        let i = 0;
        let complete = false;
        while (i < pending.length) {
          const ch = pending[i++];
          if (ch === '\r' || ch === '\n') {
            if (ch === '\r' && pending[i] === '\n') i++;
            if (line === '') {
              if (lines.length === 0) continue;
              complete = true;
              break;
            }
            lines.push(line);
            line = '';
            continue;
          }
          line += ch;
        }
        if (!complete) return;
        pending = pending.slice(i);
        this.#request(socket, lines);
      }
    });
  }
  #request(socket, lines) {
    const [head] = lines;
    if (lines.length === 1 && head === 'VIDEO OUTPUT ROUTING:') return void socket.write(this.#routingBlock());
    if (lines.length === 1 && head === 'INPUT LABELS:') return void socket.write(this.#labels(head, this.inputs, 'Input'));
    if (lines.length === 1 && head === 'OUTPUT LABELS:') return void socket.write(this.#labels(head, this.outputs, 'Output'));
    if (lines.length === 1 && head === 'PING:') return void socket.write('ACK\n\n');
    if (head === 'VIDEO OUTPUT ROUTING:') {
      const applied = [];
      for (const l of lines.slice(1)) {
        const m = /^(\d{1,5}) (\d{1,5})$/.exec(l);
        if (!m || +m[1] >= this.outputs || +m[2] >= this.inputs) {
          this.errors++;
          return void socket.write('NAK\n\n');
        }
        applied.push([+m[1], +m[2]]);
      }
      socket.write('ACK\n\n');
      let block = 'VIDEO OUTPUT ROUTING:\n';
      for (const [o, i] of applied) {
        this.routing[o] = i;
        this.takes.push([o, i]);
        block += `${o} ${i}\n`;
      }
      for (const s of this.clients) s.write(block + '\n');
      return;
    }
    this.errors++;
    socket.write('NAK\n\n');
  }
}

// ---- The TSL 5.0 displays ----

// One TSL 5.0 packet's display messages ({index, control, text}); null when malformed.
export function tsl5Decode(b) {
  if (b.length < 6 || b.readUInt16LE(0) !== b.length - 2 || b[2] !== 0 || (b[3] & 0xfc)) return null;
  if (b[3] & 2) return [];
  const out = [];
  let at = 6;
  while (at < b.length) {
    if (b.length - at < 6) return null;
    const index = b.readUInt16LE(at);
    const control = b.readUInt16LE(at + 2);
    const length = b.readUInt16LE(at + 4);
    at += 6;
    if (length > b.length - at) return null;
    const text = (b[3] & 1) ? b.subarray(at, at + length).toString('utf16le') : b.subarray(at, at + length).toString('latin1');
    out.push({ index, control, text });
    at += length;
  }
  return out;
}

// TSL 5.0 tally of a control word as the page names it: "text red, left red, right red"
// or "off".
export function tallyWords(control) {
  const colour = ['off', 'red', 'green', 'amber'];
  const text = (control >> 2) & 3, left = (control >> 4) & 3, right = control & 3;
  if (!text && !left && !right) return 'off';
  return `text ${colour[text]}, left ${colour[left]}, right ${colour[right]}`;
}

// A display listener on UDP 127.0.0.1:`port`: every datagram kept as {at, messages}.
export class TslListener {
  constructor(port = 8900) {
    this.port = port;
    this.frames = [];
    this.bad = 0;
    this.socket = null;
  }
  async start() {
    this.socket = dgram.createSocket({ type: 'udp4', recvBufferSize: 8 << 20 });
    this.socket.on('message', (msg) => {
      const at = now();
      const messages = tsl5Decode(msg);
      if (messages === null) this.bad++;
      else this.frames.push({ at, messages });
    });
    await new Promise((resolve, reject) => {
      this.socket.once('error', reject);
      this.socket.bind(this.port, '127.0.0.1', resolve);
    });
  }
  stop() { this.socket?.close(); }
  // The first message at or after frame `from` for display `index` with `text` (and the
  // tally words `tally`, when given): {at, frame, message}; waits up to `ms`.
  async waitFor(index, text, { from = 0, tally, ms = 60000 } = {}) {
    let found = null;
    await until(() => {
      for (let f = from; f < this.frames.length && !found; f++)
        for (const m of this.frames[f].messages)
          if (m.index === index && m.text === text && (tally === undefined || tallyWords(m.control) === tally)) {
            found = { at: this.frames[f].at, frame: f, message: m };
            break;
          }
      return found !== null;
    }, ms, `display ${index} shows "${text}"${tally ? ` (${tally})` : ''} in a TSL datagram`, 5);
    return found;
  }
}

// ---- The configuration console ----

const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
// A video hub (model 0x44) at 127.0.0.1:`port` of this unit: interface, port digit, main
// and backup address, model, inputs, outputs, name, format. Zero inputs and outputs
// delete it.
export const drVideohub = (name, inputs, outputs, port = 9990) =>
  `DR10${'7F000001'}${'00000000'}44${hex(inputs, 3)}${hex(outputs, 3)}${name}\0:${port}\0`;
// A network display's address: its 4-digit ID and section 1.
export const displayAddress = (id) => `${String(id).padStart(4, '0')}1`;
// A TSL 5.0 display over UDP at 127.0.0.1:`port` (size 0x10; its name may start with a
// port name and "::").
export const sdTsl5 = (id, name, port = 8900) =>
  `SD10${displayAddress(id)}\0/0010${'7F000001'}:${hex(port, 4)}${name}\0` + '33';
// A display's expression.
export const sc = (id, expression) => `SC10${displayAddress(id)}\0${expression}\0FFFFFFFF`;
// The key the page and the unit know display `id` by: interface, port digit, address.
export const displayKey = (id) => `10${displayAddress(id)}`;
// A signal: its name, its kind ("0" off air, "1" program, "2" preset), the router output
// it comes from and the router inputs ([router, input]) it reaches.
export const ds = (name, kind, router, output, destinations = []) =>
  `DS${name}\0${kind}${hex(destinations.length, 3)}${router}\0${output}\0` +
  destinations.map(([r, i]) => `${r}\0${i}\0`).join('');
// The expression of display `name`: its text and tally follow the input hub output
// `output` (1-based) selects: input 2 gives "<name> IN2" with every tally red, any other
// "<name> IN1" with every tally green.
export const followsOutput = (name, output = 1) => {
  const out = String(output).padStart(3, '0');
  return `IF(EQ(XPT('VH::${out}[1]'),'VH::002[1]'),AC(1)AC(1)'${name} IN2',AC(2)AC(2)'${name} IN1')`;
};
// A hub output's or input's name as the unit gives it (and an expression writes it after
// "VH::"): its 1-based number in three digits and the level, "001[1]".
export const hubName = (n) => `${String(n).padStart(3, '0')}[1]`;
export const RED = 'text red, left red, right red';
export const GREEN = 'text green, left green, right green';

// A web user as an installer defines one over the console: the private record "~UDef"
// of the web console's device type, index 0000 (the unit gives the lowest free one), the
// password and the level ("Admin" or "User"), its information field 64 bytes.
export const webUserRecord = (user, password, level) =>
  'PI~WEBCONSOLE\0~UDef\0' + user + '\0' + ('0000' + password + '\0' + level + '\0').padEnd(64, '\0');

// The configuration console: connects (retrying while the unit starts), announces itself
// and repeats "ZCONSOL1" every second.
export class UnitConsole {
  constructor(address = env.console) {
    const [host, port] = address.split(':');
    this.host = host;
    this.port = Number(port);
    this.received = '';
    this.socket = null;
    this.timer = null;
  }
  async connect(ms = 60000) {
    const end = Date.now() + ms;
    for (;;) {
      try {
        this.socket = await new Promise((resolve, reject) => {
          const s = net.connect(this.port, this.host, () => resolve(s));
          s.once('error', reject);
        });
        break;
      } catch (e) {
        if (Date.now() > end) throw new Error(`no console link at ${this.host}:${this.port}: ${e.message}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    }
    this.socket.on('data', (d) => { this.received += d.toString('latin1'); });
    this.socket.on('error', () => {});
    this.send('ZCONSOL1');
    this.timer = setInterval(() => this.send('ZCONSOL1'), 1000);
  }
  send(message) {
    if (this.socket && !this.socket.destroyed) this.socket.write(Buffer.from(message + '\x03', 'latin1'));
  }
  close() {
    clearInterval(this.timer);
    this.socket?.destroy();
    this.socket = null;
  }
}

// The unit's log so far (its root's program.log) and a record file's bytes, as text.
export const unitLog = () => (env.root ? fs.readFileSync(path.join(env.root, 'program.log'), 'latin1') : '');
export const recordFile = (type) => {
  try {
    return fs.readFileSync(path.join(env.root, 'home', 'UNIT1', `${type}.CFG`), 'latin1');
  } catch {
    return '';
  }
};

// The records of a type in the record file of the unit at `root` (by default this case's
// unit), as scripts/records prints them ("\0" for a NUL), sorted (the slots a unit puts
// them in are its own).
export function storedRecords(type, root = env.root) {
  const r = spawnSync('bash', [path.join(repo, 'scripts', 'records'), type, root], { encoding: 'latin1' });
  // No file yet: the unit has stored no record of the type.
  if (r.status !== 0 && !fs.existsSync(path.join(root, 'home', 'UNIT1', `${type}.CFG`))) return [];
  assert.equal(r.status, 0, `scripts/records ${type} ${root}: ${r.stderr}`);
  return r.stdout.split('\n').filter(Boolean).sort();
}

// The "NP" account row of a web user (with its "~UDef" record above), as a user's console
// program sends them (tests/e2e/web_messages.h writes the same).
export const webAccountRecord = (slot, user, password) =>
  'NP' + slot + '\0' + user + '\0' + password + '\0' + '1\0' + '222222\0' + '222222\0' + '111111\0' +
  '\xff'.repeat(18) + '\x06\x06\x00';

// Makes the unit's first web user, an Admin, over `unit` (a UnitConsole), and waits for
// the unit at `root` to have stored it.
export async function defineWebUser(unit, root, user, password) {
  unit.send(webUserRecord(user, password, 'Admin'));
  unit.send(webAccountRecord('user_1', user, password));
  const stored = user + '\0' + '0002' + password + '\0' + 'Admin' + '\0';
  await until(() => {
    try {
      return fs.readFileSync(path.join(root, 'root', 'QMXSYS', 'PI.CFG'), 'latin1').includes(stored);
    } catch {
      return false;
    }
  }, 30000, `the web user ${user} stored in ${root}/root/QMXSYS/PI.CFG`);
}

// Asks the harness for `command` ("restart": the unit is stopped and started again on the
// same root, and has loaded its stored configuration once the answer comes).
export async function harness(command, ms = 120000) {
  assert.ok(env.control, 'QMX_CONTROL names no harness socket');
  return await new Promise((resolve, reject) => {
    const s = net.connect(env.control);
    let answer = '';
    const timer = setTimeout(() => { s.destroy(); reject(new Error(`harness: no answer to ${command}`)); }, ms);
    s.on('data', (d) => {
      answer += d.toString();
      if (answer.endsWith('\n')) {
        clearTimeout(timer);
        s.end();
        if (answer.startsWith('ok')) resolve(answer.trim());
        else reject(new Error(`harness: ${command}: ${answer}`));
      }
    });
    s.on('error', (e) => { clearTimeout(timer); reject(e); });
    s.write(command + '\n');
  });
}

// The road the cases share: the hub, the display listener, the console, and the unit
// configured as a user does over the console: router "VH" and displays 1..n ("D<id>" on
// the display port "TSL5"), display id following hub output `outputOf(id)` (by default
// output id, and output 1 for any beyond the hub's outputs). Resolves once the unit is connected to the hub and display 1
// shows its first text.
export async function road({ displays = 1, outputs = 8, inputs = 8, waitShown = true,
                             outputOf = (id) => (id <= outputs ? id : 1) } = {}) {
  const hub = new VideoHub({ outputs, inputs });
  const tsl = new TslListener();
  await hub.start();
  await tsl.start();
  const unit = new UnitConsole();
  await unit.connect();
  unit.send(drVideohub('VH', inputs, outputs));
  for (let id = 1; id <= displays; id++) {
    unit.send(sdTsl5(id, `TSL5::D${id}`));
    unit.send(sc(id, followsOutput(`D${id}`, outputOf(id))));
  }
  await hub.waitConnected();
  // A display port waits out its start-up time (15 s) before its first datagram.
  if (waitShown) await tsl.waitFor(1, 'D1 IN1', { ms: 90000 });
  const stop = async () => {
    unit.close();
    tsl.stop();
    if (hub.server) await hub.stop();
  };
  return { hub, tsl, unit, stop };
}

// ---- The browser and the person ----

export async function launch() {
  return await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--no-first-run',
           '--disable-sync'],
  });
}

// A fresh page (its own context: cookies and storage of its own) of 1280 x 900.
export async function newPage(browser) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  const page = await context.newPage();
  // What the page tells its console and the errors it throws, for a failure message.
  page.qmxLog = [];
  page.on('console', (m) => page.qmxLog.push(`console.${m.type()}: ${m.text()}`));
  page.on('pageerror', (e) => page.qmxLog.push(`page error: ${e.message}`));
  page.on('requestfailed', (r) => page.qmxLog.push(`request failed: ${r.url()} ${r.failure()?.errorText}`));
  return page;
}

// The link state, an element of role status named "Link".
export const link = (page) => page.getByRole('status', { name: 'Link' });

// Waits for the link state's text to begin with `start` (a string or a RegExp).
export async function linkSays(page, start, ms = 30000) {
  const re = start instanceof RegExp ? start : new RegExp('^\\s*' + start.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'));
  await link(page).filter({ hasText: re }).waitFor({ timeout: ms });
}

// Logs in as a person does: the unit's address, the name and password typed into the
// login form's fields, Submit; then waits for the link to be up.
// With `open: false` the login form is the page already shown (a link led there).
export async function login(page, { user = 'vobre', password = 'vobre', ms = 60000, open = true } = {}) {
  if (open) await page.goto(env.url, { timeout: ms });
  await page.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').waitFor({ timeout: ms });
  await page.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').fill(user);
  await page.locator('tr', { hasText: 'User Password:' }).locator('input').fill(password);
  await page.getByRole('button', { name: 'Submit' }).click();
  await linkSays(page, 'Connected', ms);
}

// Selects a view's tab and waits for its panel (the tabpanel carries the tab's name).
export async function openView(page, view, ms = 30000) {
  const tabs = page.getByRole('tablist', { name: 'Views' });
  await tabs.getByRole('tab', { name: view, exact: true }).click();
  await tabs.getByRole('tab', { name: view, exact: true, selected: true }).waitFor({ timeout: ms });
  // The panel is there and not hidden (a panel of floated parts may have no height of
  // its own: what it shows is waited for by the view's own checks).
  const panel = page.getByRole('tabpanel', { name: view, exact: true });
  await panel.waitFor({ state: 'attached', timeout: ms });
  return panel;
}

// A table read as a person reads it: its column headers and each shown row's cells, by
// header.
export async function readTable(table, ms = 30000) {
  return await table.evaluate((t) => {
    const text = (el) => (el.innerText ?? el.textContent).trim().replace(/\s+/g, ' ');
    const cellsOf = (r) => [...r.children].filter((c) => ['TD', 'TH'].includes(c.tagName) ||
      ['cell', 'gridcell', 'rowheader', 'columnheader'].includes(c.getAttribute('role')));
    const isHeader = (c) => c.getAttribute('role') === 'columnheader' ||
      (c.tagName === 'TH' && !c.getAttribute('role') && (c.scope === 'col' || !!c.closest('thead')));
    const all = [...t.querySelectorAll('tr, [role=row]')].filter((r) => r.closest('table, [role=table], [role=grid]') === t);
    const headerRow = all.find((r) => cellsOf(r).some(isHeader));
    const headers = headerRow ? cellsOf(headerRow).map(text) : [];
    const rows = [];
    for (const r of all) {
      // A row the page hides (a search that leaves it out) is not read.
      if (r === headerRow || !r.checkVisibility()) continue;
      const cells = cellsOf(r);
      if (cells.length === 0) continue;
      const row = {};
      cells.forEach((c, i) => { row[headers[i] ?? `#${i}`] = text(c); });
      rows.push(row);
    }
    return { headers, rows };
  }, null, { timeout: ms });
}

// Waits until the table named `name` has a row whose cells hold every value of `match`
// ({column: text}; a RegExp or an exact text); resolves with that row.
export async function waitForRow(page, name, match, ms = 30000) {
  const table = page.getByRole('table', { name, exact: true });
  const fits = (row) => Object.entries(match).every(([k, v]) => (v instanceof RegExp ? v.test(row[k] ?? '') : row[k] === v));
  let last = null;
  let found = null;
  const end = Date.now() + ms;
  for (;;) {
    try {
      last = await readTable(table.first(), 2000);
      found = last.rows.find(fits) ?? null;
    } catch (e) {
      last = { error: e.message.split('\n')[0] };
    }
    if (found) return found;
    if (Date.now() > end) {
      throw new Error(`table "${name}" has no row ${JSON.stringify(match, (k, v) => (v instanceof RegExp ? String(v) : v))}` +
                      ` within ${ms} ms; it reads ${JSON.stringify(last)}`);
    }
    // The page shows what it has; look again when it changed (or after a short while).
    await page.waitForFunction(() => new Promise((r) => {
      const o = new MutationObserver(() => { o.disconnect(); r(true); });
      o.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
      setTimeout(() => { o.disconnect(); r(true); }, 250);
    }), null, { timeout: 5000 }).catch(() => {});
  }
}

// The page's text, for a failure message.
export async function pageText(page) {
  try {
    return await page.evaluate(() => document.body ? document.body.innerText : document.documentElement.outerHTML);
  } catch (e) {
    return `(page text unreadable: ${e.message.split('\n')[0]})`;
  }
}

// Runs `body`; on failure the error carries the text of every page given.
export async function showingPages(pages, body) {
  try {
    return await body();
  } catch (e) {
    let text = '';
    for (const [i, p] of pages.entries()) {
      text += `\n--- page ${i + 1} (${p.url()}) reads:\n${await pageText(p)}\n`;
      if (p.qmxLog?.length) text += `--- its console and errors:\n${p.qmxLog.slice(-40).join('\n')}\n`;
    }
    const failure = new Error(`${e.message}${text}`);
    failure.stack = `${e.stack}${text}`;
    throw failure;
  }
}

// Records every text the link state takes from now on (window.__linkTexts in the page).
export async function recordLinkTexts(page) {
  const handle = await link(page).elementHandle();
  await page.evaluate((el) => {
    window.__linkTexts = [el.textContent.trim()];
    new MutationObserver(() => {
      const t = el.textContent.trim();
      if (window.__linkTexts[window.__linkTexts.length - 1] !== t) window.__linkTexts.push(t);
    }).observe(el, { subtree: true, childList: true, characterData: true });
  }, handle);
}
export const linkTexts = (page) => page.evaluate(() => window.__linkTexts ?? []);

// Drops every TCP connection of port `port` in this network namespace (the kernel
// aborts them: each end gets a reset), as a cable pulled and put back does to a link.
export function dropConnections(port) {
  const r = spawnSync('ss', ['-K', '-t', '-n', `( sport = :${port} or dport = :${port} )`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ss -K: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => /ESTAB|SYN|CLOSE|FIN/.test(l)).length;
}

// The established TCP connections whose local end is port `port` in this network
// namespace: on the unit's port, one per client it serves.
export function connections(port) {
  const r = spawnSync('ss', ['-H', '-t', '-n', 'state', 'established', `( sport = :${port} )`], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`ss: ${r.stderr}`);
  return r.stdout.split('\n').filter((l) => l.trim()).length;
}

// A display's row in the Displays view: its name is "D<id>" (on the display port
// "TSL5": a page may show "TSL5::D<id>").
export const displayName = (id) => new RegExp(`(^|::)D${id}$`);

// The tile of display `id` in the "At a glance" view: the item of the list "Tally wall"
// whose name reads "D<id>" (or "TSL5::D<id>").
export const tile = (page, id) =>
  page.getByRole('list', { name: 'Tally wall', exact: true }).getByRole('listitem')
    .filter({ has: page.locator('.qw-tile-name').filter({ hasText: displayName(id) }) });

// A tile read as a person reads it: its name, text, tally words and its note of a router
// down ('' when none), and the colours its
// face and edges are painted in (CSS rgb()).
export const readTile = (locator) => locator.evaluate((li) => {
  const part = (c) => li.querySelector(c).textContent;
  const s = getComputedStyle(li);
  return { name: part('.qw-tile-name'), text: part('.qw-tile-text'), tally: part('.qw-tile-tally'), stale: part('.qw-tile-stale'),
           face: s.backgroundColor, left: s.borderLeftColor, right: s.borderRightColor };
});

// Waits until `view` (its tab chosen) shows what it is for on the road's unit:
// the displays with their texts, the port channels, router VH's crosspoints, the GPI
// table, the unit's facts, the debug screen, the debug log's switch.
export async function viewShown(page, view, ms = 60000) {
  const panel = await openView(page, view, ms);
  switch (view) {
    case 'Displays':
      await waitForRow(page, 'Status devices', { Name: displayName(1), Text: /^D1 IN\d$/ }, ms);
      break;
    case 'At a glance':
      await tile(page, 1).filter({ hasText: /D1 IN\d/ }).waitFor({ timeout: ms });
      break;
    case 'Ports':
      await waitForRow(page, 'Port channels', { State: /^(online|offline|not registered)$/ }, ms);
      break;
    case 'Routers':
      await waitForRow(page, 'Router VH', { Output: hubName(1), Input: /^\d{3}\[1\]$/ }, ms);
      break;
    case 'GPI':
      await panel.getByRole('table', { name: 'GPI', exact: true }).waitFor({ timeout: ms });
      break;
    case 'Unit':
      await panel.getByRole('term').filter({ hasText: /^\s*Unit number\s*$/ }).waitFor({ timeout: ms });
      break;
    case 'Debug screen':
      await panel.getByRole('region', { name: 'Debug screen', exact: true }).waitFor({ timeout: ms });
      await panel.getByRole('textbox', { name: 'Keys to the unit', exact: true }).waitFor({ timeout: ms });
      break;
    case 'Debug log':
      await page.getByRole('checkbox', { name: 'Active', exact: true }).waitFor({ timeout: ms });
      break;
    case 'Expression':
      // Display 1 chosen, with its text read and the unit's answer to why it shows it.
      await panel.getByRole('combobox', { name: 'Display', exact: true }).selectOption(displayKey(1), { timeout: ms });
      await panel.getByLabel('Expression in force', { exact: true }).filter({ hasText: /\S/ }).waitFor({ timeout: ms });
      await panel.getByRole('status', { name: 'Why status', exact: true }).filter({ hasText: /^The unit's answer at/ }).waitFor({ timeout: ms });
      break;
    default:
      // A view webconsole/VIEWS.md does not name: its tab chosen and its panel there.
      break;
  }
  return panel;
}

// The one-line form of a table's row for messages.
export const rowText = (row) => JSON.stringify(row);

// Runs a browser case: the road (options as road() takes them), Chromium, and `body`
// with {browser, page(), road}; every page made through page() is read into the error
// when the case fails, and everything is closed at the end.
export async function withBrowser(roadOptions, body) {
  const r = roadOptions === null ? null : await road(roadOptions);
  const browser = await launch();
  const pages = [];
  try {
    await showingPages(pages, () => body({
      browser,
      road: r,
      page: async () => {
        const p = await newPage(browser);
        pages.push(p);
        return p;
      },
    }));
  } finally {
    await browser.close().catch(() => {});
    if (r) await r.stop();
  }
}

// The names of the tabs the page has, in order.
export async function tabNames(page) {
  const tabs = await page.getByRole('tablist', { name: 'Views' }).getByRole('tab').allInnerTexts();
  return tabs.map((t) => t.trim());
}

// Goes through `views` in turn, each once it shows what it is for, running `check(view,
// panel)` on it; a view that fails does not stop the others. Throws at the end with
// every view that failed and what its panel read.
export async function eachView(page, views, check, ms = 30000) {
  const failures = [];
  for (const view of views) {
    try {
      const panel = await viewShown(page, view, ms);
      await check(view, panel);
    } catch (e) {
      let shown = '';
      try {
        shown = (await page.getByRole('tabpanel').first().innerText({ timeout: 2000 })).slice(0, 1500);
      } catch {
        shown = '(no tab panel)';
      }
      failures.push(`${view}: ${e.message.split('\n')[0]}\n  its panel read: ${shown.replace(/\n/g, '\n    ')}`);
    }
  }
  if (failures.length) throw new Error(`${failures.length} of ${views.length} views failed:\n${failures.join('\n')}`);
}

// The page's account as its title bar shows it ("boss (Admin)"): the bar's own element, not
// any other text that happens to read the same (a user list's option).
export function signedInAs(page, text) {
  const exact = new RegExp('^' + text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&') + '$');
  return page.locator('#qw-user').filter({ hasText: exact });
}

// A restore started in the Backup view `view` from the backup file `file`, up to its dry
// run's headline: the progress status and the headline's text.
export async function restoreDryRun(view, file) {
  await view.getByLabel('Backup file').setInputFiles(file);
  await view.getByRole('button', { name: 'Restore', exact: true }).click();
  const progress = view.getByRole('status', { name: 'Restore progress' });
  await progress.filter({ hasText: /^Dry run:/ }).waitFor({ timeout: 150000 });
  return { progress, line: await progress.innerText() };
}
