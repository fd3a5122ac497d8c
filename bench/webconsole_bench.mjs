// The web console benchmark, run by bench/webconsole.sh inside the unit's network
// namespace (the unit started there on a fresh root with the console installed). On a
// 256 x 256 video hub and 1,000 TSL 5.0 displays (display 1 alone reads output 1, the
// others outputs 2..256 in turn), configured over the console as a user does:
//   - the time from the login's Submit to the Displays view listing every display with
//     its text, and to every view filled (each tab chosen once the one before is filled);
//   - for each of 200 crosspoint changes of output 1, 20 ms apart, the time from the hub's
//     write to display 1's new text in the page (a MutationObserver's timestamp in the
//     page) and, in the same run, to display 1's TSL datagram with that text: p50, p99 and
//     max of both and of their difference, and the changes either missed;
//   - the page's main thread busy over the changes: Chromium's TaskDuration
//     (Performance.getMetrics) over the wall time, and the long tasks the page saw;
//   - the same changes with the tally wall (At a glance) shown: to display 1's tile, and the
//     main thread's work a change against the list's;
//   - each later view's time in the page, from its tab's click to the next paint;
//   - a backup and its restore's dry run taken by a web user of level Admin: the time
//     from the click to "Backup ready" and to "Dry run:", and how long the unit took to
//     begin each answer; the backup once just after the user's definition (the unit lists
//     no record until its configuration has been quiet for 5 s) and once on a quiet unit.
// The page's clock (performance.timeOrigin + performance.now()) is put on node's by the
// page.evaluate round trip of least duration; its error is at most half that round trip,
// printed as "clock_error_ms".
import * as qmx from '../tests/e2e/webconsole/lib.mjs';

const DISPLAYS = Number(process.env.QMX_BENCH_DISPLAYS || 1000);
const CHANGES = Number(process.env.QMX_BENCH_CHANGES || 200);
const SPACING_MS = Number(process.env.QMX_BENCH_SPACING_MS || 20);
const LOGINS = Number(process.env.QMX_BENCH_LOGINS || 20);
const RELAY_URL = process.env.QMX_RELAY_URL || '';
const HUB = 256;
const outputOf = (id) => (id === 1 ? 1 : 2 + ((id - 2) % (HUB - 1)));
const textOf = (k) => (k % 2 === 0 ? 'D1 IN2' : 'D1 IN1');  // change k's text (change 0 routes input 2)

const sleep = (ms) => new Promise((r) => setTimeout(r, Math.max(0, ms)));
const quantile = (sorted, q) => (sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN);
const figures = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return { p50: quantile(s, 0.5), p99: quantile(s, 0.99), max: s[s.length - 1] ?? NaN, n: s.length };
};
const ms = (v) => (Number.isFinite(v) ? v.toFixed(2) : 'n/a');

// Every display's first text in a TSL datagram.
async function allShown(tsl, ms) {
  const seen = new Set();
  let from = 0;
  await qmx.until(() => {
    for (; from < tsl.frames.length; from++)
      for (const m of tsl.frames[from].messages) if (m.text === `D${m.index} IN1`) seen.add(m.index);
    return seen.size >= DISPLAYS;
  }, ms, `all ${DISPLAYS} displays shown (${seen.size} so far)`, 50);
}

// Offset of the page's clock from node's, from the quickest of 30 round trips.
async function clockOffset(page) {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < 30; i++) {
    const a = qmx.now();
    const p = await page.evaluate(() => performance.timeOrigin + performance.now());
    const b = qmx.now();
    if (b - a < best.rtt) best = { rtt: b - a, offset: p - (a + b) / 2 };
  }
  return best;
}

// The changes of display 1's text, deduplicated, from `from` on: [{at, text}].
function transitions(observations, initial) {
  const out = [];
  let last = initial;
  for (const o of observations) {
    if (o.text !== last) out.push(o);
    last = o.text;
  }
  return out;
}

// Latency of each change from its write time: the texts alternate, so with no change
// missed the k-th transition seen is change k's. Matched in order (the first transition
// to the change's text at or after its write); `seen` says how many transitions came.
function match(writes, seen) {
  const latencies = [];
  let j = 0;
  for (let k = 0; k < writes.length; k++) {
    while (j < seen.length && (seen[j].text !== textOf(k) || seen[j].at < writes[k])) j++;
    if (j >= seen.length) break;
    latencies.push(seen[j].at - writes[k]);
    j++;
  }
  return { latencies, seen: seen.length, missed: Math.max(writes.length - seen.length, writes.length - latencies.length) };
}

// The Displays view filled, read as a person reads it: its count names every display,
// none of them "not reported yet", and display 1's row (in view at the top) shows its
// text. Checked in the page every few milliseconds, its time taken there.
function probe(displays) {
  window.__phases = {};
  const at = () => performance.timeOrigin + performance.now();
  const mark = (k) => { if (!(k in window.__phases)) window.__phases[k] = at(); };
  addEventListener('load', () => mark('loaded'));
  const tick = () => {
    const link = document.getElementById('qw-link');
    if (link && /^\s*Connected/.test(link.textContent)) mark('connected');
    const s = window.qmxConsole?.store;
    if (s) {
      mark('started');
      if (s.statusList.received > 0) mark('first record');
      if (s.statusList.state === 'done') mark('listed');
      let n = 0;
      for (const d of s.statusDevices.values()) if (d.result !== null) n++;
      if (n >= displays) mark('texts');
    }
    // The DOM is read only once the page knows every text (this check costs the page).
    const tables = 'texts' in window.__phases ? [...document.querySelectorAll('table, [role=table]')] : [];
    const t = tables.find((x) => x.querySelector('caption, .qw-grid-caption')?.textContent === 'Status devices');
    const panel = t?.closest('[role=tabpanel]');
    if (t && panel && !panel.hidden) {
      const count = panel.querySelector('.qw-toolbar')?.textContent ?? '';
      const cellsOf = (r) => (r.cells ? [...r.cells] : [...r.querySelectorAll('[role=cell], [role=rowheader]')]);
      const rows = [...t.querySelectorAll('tbody tr, [role=rowgroup] [role=row]')].map(cellsOf).filter((c) => c.length > 4);
      const d1 = rows.find((c) => /(^|::)D1$/.test(c[0].textContent.trim()));
      if (count.includes(`${displays} status device${displays === 1 ? '' : 's'}`) && !/not reported/.test(count) && d1 &&
          /^D1 IN\d$/.test(d1[4].textContent.trim()) && !rows.some((c) => c[4].textContent === 'not reported yet'))
        mark('filled');
    }
    if (!('filled' in window.__phases)) setTimeout(tick, 5);
  };
  tick();
}

// The self time of a CPU profile's functions, the 15 largest (QMX_BENCH_PROFILE).
function printProfile(p) {
  const self = new Map();
  const byId = new Map(p.nodes.map((n) => [n.id, n]));
  const dt = p.timeDeltas;
  p.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const k = `${f.functionName || '(anonymous)'} ${f.url.split('/').pop()}:${f.lineNumber + 1}`;
    self.set(k, (self.get(k) ?? 0) + (dt[i] ?? 0));
  });
  console.log('  page profile, self time (ms):');
  for (const [k, us] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 15)) console.log(`    ${(us / 1000).toFixed(1)} ${k}`);
}

function phaseText(l) {
  return ['loaded', 'started', 'connected', 'first record', 'listed', 'texts', 'filled'].map((k) => `${k} ${ms(l[k])}`).join(', ') + ' (ms)';
}

// One login in a fresh context: Submit to each phase, in ms, and the page's requests.
async function timedLogin(browser, profileLogin = false, url = qmx.env.url) {
  const page = await qmx.newPage(browser);
  await qmx.showingPages([page], async () => {
    await page.goto(url, { timeout: 60000 });
    await page.locator('tr', { hasText: 'User Name:' }).getByRole('textbox').fill('vobre');
    await page.locator('tr', { hasText: 'User Password:' }).locator('input').fill('vobre');
  });
  await page.context().addInitScript(probe, DISPLAYS);
  const clock = await clockOffset(page);
  const cdp = profileLogin ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.start');
  }
  const t0 = qmx.now();
  await page.getByRole('button', { name: 'Submit' }).click();
  const out = { page };
  await qmx.showingPages([page], async () => {
    await page.waitForFunction(() => window.__phases && 'filled' in window.__phases, null, { timeout: 120000, polling: 50 });
  });
  if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
  const phases = await page.evaluate(() => window.__phases);
  for (const [k, v] of Object.entries(phases)) out[k] = v - clock.offset - t0;
  out.requests = await page.evaluate(() => {
    const nav = performance.getEntriesByType('navigation')[0];
    const res = performance.getEntriesByType('resource');
    const end = Math.max(0, ...res.map((r) => r.responseEnd));
    const cached = res.filter((r) => r.transferSize === 0).length;
    return `page ${nav.responseEnd.toFixed(0)} ms after its request started; ${res.length} files more` +
      ` (${cached} from the cache), the last in ${end.toFixed(0)} ms`;
  });
  return out;
}

// A backup of the unit's records and the dry run of its restore, as a web user of level
// Admin takes them (the built-in administrator is listed no stored records): the time from
// the click to "Backup ready" and to "Dry run:", and where it goes (each record type's
// list, from its request to its last record or its empty answer).
async function backupFigures(browser, unit) {
  const USER = 'bench';
  const PASSWORD = 'benchpass';
  await qmx.defineWebUser(unit, qmx.env.root, USER, PASSWORD);
  const page = await qmx.newPage(browser);
  await qmx.showingPages([page], async () => {
    await qmx.login(page, { user: USER, password: PASSWORD });
    const view = await qmx.openView(page, 'Backup');
    // Each type's list as the page receives it, timed in the page.
    await page.evaluate(() => {
      const s = window.qmxConsole.store;
      window.__lists = [];
      const at = () => performance.now();
      s.on('record', (m) => { if (m.numbered) window.__lists.push([at(), m.mnemonic, 'record']); });
      s.on('empty', (m) => window.__lists.push([at(), m.mnemonic, 'empty']));
      const send = s.send;
      s.send = (text) => { window.__lists.push([at(), String(text).slice(0, 40), 'sent']); return send(text); };
    });
    const progress = view.getByRole('status', { name: 'Backup progress' });
    const spans = async () => {
      const log = await page.evaluate(() => { const l = window.__lists; window.__lists = []; return l; });
      if (process.env.QMX_BENCH_GAPS) for (let i = 1; i < log.length; i++) if (log[i][0] - log[i - 1][0] > 5) console.log('   gap', (log[i][0] - log[i - 1][0]).toFixed(1), log[i - 1].join(' '), '->', log[i].join(' '));
      const sent = log.filter((e) => e[2] === 'sent');
      const got = log.filter((e) => e[2] !== 'sent');
      if (!sent.length || !got.length) return 'no requests seen';
      const gaps = [];
      for (let i = 0; i < sent.length; i++) {
        const next = sent[i + 1]?.[0] ?? Infinity;
        const answers = got.filter((g) => g[0] >= sent[i][0] && g[0] < next);
        if (answers.length) gaps.push(answers[0][0] - sent[i][0]);
      }
      const f = figures(gaps);
      return `${sent.length} requests; first answer after each (in the order asked): p50 ${ms(f.p50)} ms, max ${ms(f.max)} ms, sum ${ms(gaps.reduce((x, y) => x + y, 0))} ms`;
    };
    const file = `${process.env.TMPDIR || '/tmp'}/bench-backup.txt`;
    // A backup as the page's user takes it: the click to "Backup ready" and the file.
    const backup = async (when) => {
      const a = qmx.now();
      const [download] = await Promise.all([
        page.waitForEvent('download', { timeout: 150000 }),
        view.getByRole('button', { name: 'Download the configuration', exact: true }).click(),
      ]);
      await progress.filter({ hasText: /^Backup ready/ }).waitFor({ timeout: 150000 });
      const ready = qmx.now() - a;
      await download.saveAs(file);
      const lines = (await import('node:fs')).readFileSync(file, 'utf8').split('\n').length - 1;
      console.log(`backup ${when}: ready ${ms(ready)} ms after the click, ${lines} lines; ${await progress.innerText()}`);
      console.log(`  the backup's requests: ${await spans()}`);
    };
    // Just after a change of configuration (the web user's definition) the unit lists no
    // record until its configuration has been quiet for 5 s; then on a quiet unit.
    const changedAt = qmx.now();
    await backup('just after a change');
    await sleep(changedAt + 6000 - qmx.now());
    const cdp = process.env.QMX_BENCH_PROFILE === '1' ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.start');
    }
    await backup('on a quiet unit');
    if (cdp) printProfile((await cdp.send('Profiler.stop')).profile);
    await view.getByLabel('Backup file').setInputFiles(file);
    const restoreProgress = view.getByRole('status', { name: 'Restore progress' });
    const b = qmx.now();
    await view.getByRole('button', { name: 'Restore', exact: true }).click();
    await restoreProgress.filter({ hasText: /^Dry run:/ }).waitFor({ timeout: 150000 });
    console.log(`restore dry run: ${ms(qmx.now() - b)} ms after the click; ${await restoreProgress.innerText()}`);
    console.log(`  the dry run's requests: ${await spans()}`);
  });
  await page.context().close();
}

async function main() {
  const started = Date.now();
  const road = await qmx.road({ displays: DISPLAYS, outputs: HUB, inputs: HUB, outputOf, waitShown: false });
  await allShown(road.tsl, 180000);
  console.log(`set-up: ${DISPLAYS} displays shown by the unit after ${((Date.now() - started) / 1000).toFixed(1)} s`);
  const browser = await qmx.launch();
  try {
    // The first login after the set-up, then LOGINS more on the running unit, each in a
    // fresh browser context (no cache of its own): Submit to "Connected" and to the
    // Displays view filled; the last page stays for the views and the changes.
    const first = await timedLogin(browser);
    await first.page.context().close();
    // The same through the relays of the README's road (bash scripts/run's socat relays,
    // as bench/webconsole.sh starts them), each in a fresh context too.
    const relayed = [];
    for (let i = 0; RELAY_URL && i < LOGINS; i++) {
      const l = await timedLogin(browser, false, RELAY_URL);
      relayed.push(l);
      await l.page.context().close();
    }
    const logins = [];
    let page = null;
    for (let i = 0; i < LOGINS; i++) {
      const l = await timedLogin(browser, process.env.QMX_BENCH_PROFILE === '1' && i === LOGINS - 2);
      logins.push(l);
      if (i < LOGINS - 1) await l.page.context().close();
      else page = l.page;
    }
    await qmx.showingPages([page], async () => {
      const table = page.getByRole('table', { name: 'Status devices', exact: true });
      const perView = {};
      const t0 = qmx.now();
      let filled = true;
      // Each view's own time, taken in the page: from the tab's click to the frame that
      // shows the view drawn (its next paint), before the view's content is read as a
      // person reads it (which adds Playwright's round trips: the second figure).
      const inPage = {};
      const clickToPaint = (view) => page.evaluate(async (name) => {
        const tab = [...document.querySelectorAll('[role=tab]')].find((t) => t.textContent === name);
        const a = performance.now();
        tab.click();
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
        return performance.now() - a;
      }, view);
      for (const view of qmx.VIEWS.filter((v) => v !== 'Displays')) {
        const a = qmx.now();
        try {
          inPage[view] = await clickToPaint(view);
          await qmx.viewShown(page, view, 60000);
          perView[view] = qmx.now() - a;
        } catch (e) {
          filled = false;
          perView[view] = `not filled within 60 s (${e.message.split('\n')[0].slice(0, 160)})`;
        }
      }
      const everyView = filled ? qmx.now() - t0 : NaN;
      {
        const a = qmx.now();
        inPage['Displays again'] = await clickToPaint('Displays');
        await qmx.viewShown(page, 'Displays', 60000);
        perView['Displays again'] = qmx.now() - a;
      }
      await qmx.waitForRow(page, 'Status devices', { Name: qmx.displayName(1), Text: 'D1 IN1' }, 60000);

      // Display 1's text cell, watched: each text it takes, with the page's time.
      const handle = await table.elementHandle();
      await page.evaluate((t) => {
        const text = (el) => el.textContent.trim();
        const headers = [...t.querySelectorAll('thead th, [role=columnheader]')].map(text);
        const col = headers.indexOf('Text');
        const nameCol = headers.indexOf('Name');
        const find = () => {
          for (const r of t.querySelectorAll('tbody tr, [role=rowgroup] [role=row]')) {
            const cells = r.querySelectorAll('td, th, [role=cell], [role=rowheader]');
            if (cells.length > col && /(^|::)D1$/.test(text(cells[nameCol]))) return cells[col];
          }
          return null;
        };
        let cell = find();
        window.__seen = [];
        window.__longTasks = [];
        new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__longTasks.push(e.duration); })
          .observe({ type: 'longtask' });
        new MutationObserver(() => {
          if (!cell || !cell.isConnected) cell = find();
          const at = performance.timeOrigin + performance.now();
          const now = cell ? text(cell) : '';
          const seen = window.__seen;
          if (!seen.length || seen[seen.length - 1].text !== now) seen.push({ at, text: now });
        }).observe(t, { subtree: true, childList: true, characterData: true });
      }, handle);
      const clock = await clockOffset(page);
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Performance.enable');
      const metric = async (name) => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)?.value ?? NaN;

      // QMX_BENCH_PROFILE=1: where the page's main thread spends its time over the changes.
      const profile = process.env.QMX_BENCH_PROFILE === '1';
      if (profile) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      // The changes.
      const fromFrame = road.tsl.frames.length;
      const busyFrom = await metric('TaskDuration');
      const wallFrom = qmx.now();
      const writes = [];
      for (let k = 0; k < CHANGES; k++) {
        await sleep(wallFrom + k * SPACING_MS - qmx.now());
        writes.push(road.hub.route(0, k % 2 === 0 ? 1 : 0));
      }
      const last = textOf(CHANGES - 1);
      // The last text, seen by the page's own watch (reading the whole table here would
      // lay out every row and count as the page's work).
      await page.waitForFunction((t) => window.__seen.length && window.__seen[window.__seen.length - 1].text === t,
        last, { timeout: 20000, polling: 50 }).catch(() => {});
      await road.tsl.waitFor(1, last, { from: fromFrame, ms: 20000 }).catch(() => {});
      const busy = await metric('TaskDuration') - busyFrom;
      if (profile) {
        printProfile((await cdp.send('Profiler.stop')).profile);
      }
      const wall = (qmx.now() - wallFrom) / 1000;

      const pageSeen = (await page.evaluate(() => window.__seen)).map((o) => ({ at: o.at - clock.offset, text: o.text }));
      const longTasks = await page.evaluate(() => window.__longTasks);
      const tslSeen = [];
      for (const f of road.tsl.frames.slice(fromFrame))
        for (const m of f.messages) if (m.index === 1) tslSeen.push({ at: f.at, text: m.text });
      const pageMatch = match(writes, transitions(pageSeen.filter((o) => o.at >= writes[0] - 1), 'D1 IN1'));
      const tslMatch = match(writes, transitions(tslSeen, 'D1 IN1'));
      const p = figures(pageMatch.latencies);
      const u = figures(tslMatch.latencies);
      const both = Math.min(pageMatch.latencies.length, tslMatch.latencies.length);
      const d = figures(pageMatch.latencies.slice(0, both).map((v, i) => v - tslMatch.latencies[i]));

      // The same changes with the tally wall shown (At a glance): display 1's tile watched
      // as the list's cell was, and the page's work a change set against the list's.
      await qmx.viewShown(page, 'At a glance', 60000);
      await page.evaluate(() => {
        const tile = [...document.querySelectorAll('.qw-tile')]
          .find((li) => /(^|::)D1$/.test(li.querySelector('.qw-tile-name').textContent));
        const text = tile.querySelector('.qw-tile-text');
        window.__tileSeen = [];
        new MutationObserver(() => {
          const seen = window.__tileSeen;
          const now = text.textContent.trim();
          if (!seen.length || seen[seen.length - 1].text !== now) seen.push({ at: performance.timeOrigin + performance.now(), text: now });
        }).observe(text, { subtree: true, childList: true, characterData: true });
      });
      const tileBusyFrom = await metric('TaskDuration');
      const tileFrom = qmx.now();
      const tileWrites = [];
      for (let k = 0; k < CHANGES; k++) {
        await sleep(tileFrom + k * SPACING_MS - qmx.now());
        tileWrites.push(road.hub.route(0, k % 2 === 0 ? 1 : 0));
      }
      await page.waitForFunction((t) => window.__tileSeen.length && window.__tileSeen[window.__tileSeen.length - 1].text === t,
        last, { timeout: 20000, polling: 50 }).catch(() => {});
      const tileBusy = await metric('TaskDuration') - tileBusyFrom;
      const tileWall = (qmx.now() - tileFrom) / 1000;
      const tileSeen = (await page.evaluate(() => window.__tileSeen)).map((o) => ({ at: o.at - clock.offset, text: o.text }));
      const tileMatch = match(tileWrites, transitions(tileSeen.filter((o) => o.at >= tileWrites[0] - 1), 'D1 IN1'));
      const tileFig = figures(tileMatch.latencies);

      const fig = (name, key, of = logins) => {
        const f = figures(of.map((l) => l[key]));
        const p95 = quantile([...of.map((l) => l[key])].sort((a, b) => a - b), 0.95);
        console.log(`  ${name}: p50 ${ms(f.p50)} ms  p95 ${ms(p95)} ms  max ${ms(f.max)} ms`);
        return p95;
      };
      console.log(`first login after the set-up: Submit to connected ${ms(first.connected)} ms, to the Displays view filled ${ms(first.filled)} ms`);
      console.log(`  its phases: ${phaseText(first)}`);
      console.log(`${LOGINS} logins on the running unit (${DISPLAYS} displays), from Submit:`);
      fig('page loaded (the load event)', 'loaded');
      fig('connected', 'connected');
      fig('status devices listed', 'listed');
      fig('every text known', 'texts');
      const loginP95 = fig('the Displays view filled', 'filled');
      console.log(`  the last login's phases: ${phaseText(logins[logins.length - 1])}`);
      console.log(`  its requests: ${logins[logins.length - 1].requests}`);
      let relayP95 = NaN;
      if (relayed.length) {
        console.log(`${relayed.length} logins through the relays (${RELAY_URL}, the websocket relayed too), from Submit:`);
        fig('page loaded (the load event)', 'loaded', relayed);
        fig('connected', 'connected', relayed);
        relayP95 = fig('the Displays view filled', 'filled', relayed);
        console.log(`  the last one's phases: ${phaseText(relayed[relayed.length - 1])}`);
        console.log(`  its requests: ${relayed[relayed.length - 1].requests}`);
      }
      const viewTimes = [];
      for (const [view, t] of Object.entries(perView)) {
        const own = inPage[view];
        console.log(`  then ${view}: in the page, click to drawn ${ms(own)} ms; read through Playwright ${typeof t === 'number' ? `${ms(t)} ms` : t}`);
        viewTimes.push(typeof t === 'number' && Number.isFinite(own) ? own : Infinity);
      }
      console.log(`every later view filled: ${filled ? `${ms(everyView)} ms` : 'not reached (a view did not fill)'}`);
      console.log(`${CHANGES} changes of output 1, ${SPACING_MS} ms apart, ${DISPLAYS} displays:`);
      console.log(`  hub write -> page text:    p50 ${ms(p.p50)} ms  p99 ${ms(p.p99)} ms  max ${ms(p.max)} ms  missed ${pageMatch.missed} (transitions seen ${pageMatch.seen})`);
      console.log(`  hub write -> TSL datagram: p50 ${ms(u.p50)} ms  p99 ${ms(u.p99)} ms  max ${ms(u.max)} ms  missed ${tslMatch.missed} (transitions seen ${tslMatch.seen})`);
      console.log(`  page after datagram:       p50 ${ms(d.p50)} ms  p99 ${ms(d.p99)} ms  max ${ms(d.max)} ms`);
      console.log(`  page main thread busy: ${(100 * busy / wall).toFixed(1)} % (${busy.toFixed(3)} s of tasks in ${wall.toFixed(3)} s);` +
                  ` long tasks ${longTasks.length}, longest ${ms(Math.max(0, ...longTasks))} ms`);
      console.log(`  clock_error_ms ${ms(clock.rtt / 2)}`);
      console.log(`the same changes with the tally wall (At a glance) shown:`);
      console.log(`  hub write -> tile text:    p50 ${ms(tileFig.p50)} ms  p99 ${ms(tileFig.p99)} ms  max ${ms(tileFig.max)} ms  missed ${tileMatch.missed} (transitions seen ${tileMatch.seen})`);
      console.log(`  page main thread busy: ${(100 * tileBusy / tileWall).toFixed(1)} % (${tileBusy.toFixed(3)} s of tasks in ${tileWall.toFixed(3)} s)`);
      console.log(`  a change's work in the page: ${ms(1000 * tileBusy / CHANGES)} ms with the wall, ${ms(1000 * busy / CHANGES)} ms with the list`);
      const verdict = pageMatch.missed === 0 && tslMatch.missed === 0 && busy / wall < 0.25 && d.p99 <= 20;
      console.log(`targets (no change missed, the page within 20 ms of the datagram at p99, main thread under 25 %): ${verdict ? 'met' : 'NOT met'}`);
      const fast = loginP95 < 1000 && (!relayed.length || relayP95 < 1000) && viewTimes.every((t) => t < 100);
      console.log(`targets (login to Displays filled under 1 s at p95${relayed.length ? ', directly and through the relays' : ''}, each later view drawn under 100 ms in the page): ${fast ? 'met' : 'NOT met'}`);
    });
    await backupFigures(browser, road.unit);
  } finally {
    await browser.close().catch(() => {});
    await road.stop();
  }
}

main().catch((e) => {
  console.error(e.stack ?? e);
  process.exit(1);
});
