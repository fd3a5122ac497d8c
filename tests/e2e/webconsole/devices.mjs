// "Add a device" on the real program, row by row of the equipment table as the unit's
// console serves it (qmxweb/equipment.js, installed from the build): for each row, as an
// installer does, find it by its model, choose it, leave the form at the row's example,
// read the message the page shows, send it, wait for "Taken by the unit", and take the
// device away again with the row's empty form ("Remove from the unit") before the next.
// Each message the page sends is read off its websocket: the CM carries the row's example
// byte for byte. A row the set-up column says goes after another (a window after its
// screen, a box's outputs after the box) has that row set up first from the page too, and
// removed after it.
//
// The view is the one the page shows under the tab "Add a device"; on a console whose main
// module does not have that tab yet, the case puts the view into the page itself, from the
// installed modules, on the page's own store.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

import * as qmx from './lib.mjs';

const NUL = '\0';
const shown = (m) => m.replace(/\0/g, '\\0');

// The view in the page: its tab, or mounted from the installed modules.
async function openDevices(page) {
  const tab = page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: 'Add a device', exact: true });
  if (await tab.count()) return await qmx.openView(page, 'Add a device');
  const mounted = page.getByRole('region', { name: 'Add a device', exact: true });
  if (await mounted.count()) return mounted;
  await page.evaluate(async () => {
    const main = performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/main\.js(\?|$)/.test(n));
    const base = new URL('.', main);
    const { createDevicesView } = await import(new URL('views/devices.js', base).href);
    const { equipmentRows } = await import(new URL('equipment.js', base).href);
    const { statdevTypes } = await import(new URL('statdev_types.js', base).href);
    const view = createDevicesView(window.qmxConsole.store, { equipmentRows, types: statdevTypes });
    const region = document.createElement('section');
    region.setAttribute('aria-label', 'Add a device');
    region.append(view.root);
    document.body.append(region);
  });
  return page.getByRole('region', { name: 'Add a device', exact: true });
}

// The rows as the installed file gives them.
async function installedRows(page) {
  return await page.evaluate(async () => {
    const main = performance.getEntriesByType('resource').map((e) => e.name).find((n) => /\/main\.js(\?|$)/.test(n));
    const { equipmentRows } = await import(new URL('equipment.js', new URL('.', main)).href);
    return equipmentRows;
  });
}

// Every configuration message the page sends ("CM" requests), in order.
function recordSent(page) {
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      const text = typeof payload === 'string' ? payload : Buffer.from(payload).toString('latin1');
      const head = 'WE' + NUL + '00' + NUL + 'CM';
      if (!text.startsWith(head)) return;
      const user = text.indexOf(NUL, head.length);
      sent.push(text.slice(user + 1, text.endsWith('\x03') ? -1 : undefined));
    });
  });
  return sent;
}

async function choose(view, row) {
  const search = view.getByRole('searchbox', { name: 'Find a device', exact: true });
  await search.fill(row.model);
  await view.getByRole('button', { name: `${row.model} ${row.kind}`, exact: true }).click();
  await view.getByRole('heading', { name: `Row ${row.row}: ${row.model}, ${row.kind}`, exact: true }).waitFor();
}

const result = (view) => view.getByRole('status', { name: 'Result', exact: true });

async function resultSays(view, re, ms, what) {
  try {
    await result(view).filter({ hasText: re }).waitFor({ timeout: ms });
  } catch {
    throw new Error(`${what}: the result reads "${await result(view).innerText().catch(() => '?')}" after ${ms} ms, not ${re}`);
  }
}

// Sends the chosen row's form as it stands; returns the messages the page sent.
async function sendRow(view, sent, row, { removal = false } = {}) {
  const before = sent.length;
  await view.getByRole('button', { name: removal ? 'Remove from the unit' : 'Send to the unit', exact: true }).click();
  // A removal is asked first, naming what goes; a send over a key the unit uses too (the
  // question shows at the click, before anything is sent).
  const question = view.getByRole('group', { name: 'Before sending', exact: true });
  if (removal || (await question.isVisible())) {
    await question.waitFor({ timeout: 5000 });
    assert.equal(sent.length, before, `row ${row.row}: nothing sent before the answer`);
    await question.getByRole('button', { name: removal ? 'Remove it' : 'Replace it', exact: true }).click();
  }
  // Generous: a removal before it keeps the unit's configuration task while the removed
  // driver winds down.
  if (row.refused && !removal) {
    await resultSays(view, /^(Not taken: |No answer from the unit within 2 s)/, 30000, `row ${row.row}`);
  } else if (!row.stored && !removal) {
    // Set up at once and kept in no record: no echo, and the page says why (or the unit's
    // refusal says it).
    await resultSays(view, /^(Not taken: |No answer from the unit within 2 s \(the unit keeps no record of this set-up)/, 30000, `row ${row.row}`);
  } else {
    await resultSays(view, removal ? /^Taken by the unit: the device is removed/ : /^Taken by the unit$/, 60000,
      `row ${row.row} (${row.model})${removal ? ' removal' : ''}`);
  }
  return sent.slice(before);
}

async function setUp(page, view, sent, row, problems) {
  await choose(view, row);
  const message = view.getByRole('region', { name: 'Message to send', exact: true });
  const text = (await message.innerText()).trim();
  assert.equal(text, row.messages.map(shown).join('\n'), `row ${row.row}: the page's message`);
  const out = await sendRow(view, sent, row);
  assert.deepEqual(out.map(shown), row.messages.map(shown), `row ${row.row}: the page sent the row's messages`);
  assert.ok(out.includes(row.example), `row ${row.row}: the example byte for byte`);
  // A router comes up in the Routers view where the unit lists its routers to the page.
  const routersListed = await page.evaluate(() => window.qmxConsole.store.routerList.state === 'done');
  if (!row.refused && row.stored && (row.mnemonic === 'SD' || routersListed)) {
    const where = row.mnemonic === 'SD' ? /^In the Displays view: / : /^In the Routers view: Router /;
    // A device that does not come up is named at the end; the rows after it are still gone
    // over.
    const up = await view.getByText(where).waitFor({ timeout: 16000 }).then(() => true, () => false);
    if (!up) {
      const known = await page.evaluate(() => ({
        routers: [...window.qmxConsole.store.routers.values()].map((r) => r.name),
        devices: [...window.qmxConsole.store.statusDevices.keys()],
      }));
      problems.push(`row ${row.row} (${row.model}): not shown come up in the ${row.mnemonic === 'SD' ? 'Displays' : 'Routers'} view ` +
                    `within 16 s (the page knows ${JSON.stringify(known)})`);
      return '';
    }
    return (await view.getByText(where).innerText()).trim();
  }
  return '';
}

async function remove(page, view, sent, row) {
  await choose(view, row);
  const out = await sendRow(view, sent, row, { removal: true });
  const routersListed = await page.evaluate(() => window.qmxConsole.store.routerList.state === 'done');
  if (row.mnemonic === 'SD' || routersListed) {
    const gone = row.mnemonic === 'SD' ? 'Gone from the Displays view' : 'Gone from the Routers view';
    await view.getByText(gone, { exact: true }).waitFor({ timeout: 30000 }).catch(async () => {
      throw new Error(`row ${row.row} (${row.model}): not shown gone: ${await view.innerText()}`);
    });
  }
  assert.equal(out.length, 1, `row ${row.row}: one removal`);
  const removal = out[0];
  if (row.mnemonic === 'DR') assert.equal(removal.slice(22, 28), '000000', shown(removal));
  else assert.equal(removal.slice(removal.indexOf(NUL) + 4, removal.indexOf(NUL) + 6), '00', shown(removal));
}

// Goes over the rows `first`..`last` of the table on the unit.
export async function everyRow(first, last) {
  await qmx.withBrowser(null, async ({ page }) => {
    const p = await page();
    const sent = recordSent(p);
    await qmx.login(p);
    const view = await openDevices(p);
    const rows = await installedRows(p);
    const byNumber = new Map(rows.map((r) => [r.row, r]));
    const mine = rows.filter((r) => r.row >= first && r.row <= last);
    assert.ok(mine.length > 0, `rows ${first}-${last}`);
    let done = 0;
    const problems = [];
    const lastOf = new Map();
    for (const r of mine) if (r.example && r.stored && !r.refused) lastOf.set(r.mnemonic, r);
    for (const row of mine) {
      const started = Date.now();
      if (!row.example) {
        // Set up by no message from the console: the page says so and offers nothing to send.
        await choose(view, row);
        await view.getByText('This row is not set up by a message the console sends').waitFor();
        assert.equal(await view.getByRole('button', { name: 'Send to the unit' }).count(), 0);
        console.log(`row ${row.row} (${row.model}): no message to send, as the page says`);
        continue;
      }
      const before = [row.screen, row.first].filter(Boolean).map((n) => byNumber.get(n));
      for (const b of before) await setUp(p, view, sent, b, problems);
      const cameUp = await setUp(p, view, sent, row, problems);
      if (lastOf.get(row.mnemonic) === row) {
        // The group's last device of its record type stays until the unit has written it
        // into its record file.
        const key = row.example.slice(2, row.example.indexOf(NUL));
        await qmx.until(() => qmx.recordFile(row.mnemonic).includes(key), 60000, `${row.mnemonic}.CFG holds row ${row.row}'s ${shown(key)}`, 250);
        console.log(`row ${row.row} (${row.model}): in ${row.mnemonic}.CFG`);
      }
      if (!row.refused && row.stored) await remove(p, view, sent, row);
      for (const b of before.reverse()) await remove(p, view, sent, b);
      done++;
      const outcome = row.refused || !row.stored ? `"${await result(view).innerText()}", as the page says` : 'taken and removed';
      console.log(`row ${row.row} (${row.model}): ${outcome} in ${Date.now() - started} ms${cameUp ? ` (${cameUp})` : ''}`);
    }
    console.log(`${done} rows set up from the page`);
    // A display with its expression: the page sends the SC record after the device, the
    // unit stores it, and the Displays view shows the display's text.
    const display = mine.find((r) => r.display && r.stored && !r.screen && r.example);
    if (display) {
      const expression = "AC(1)'SHOWN " + display.row + "'";
      await choose(view, display);
      // Its type as the program names it (statdev_types.js).
      await view.getByText(/^Status-device type: .+ \(.+\)$/).waitFor({ timeout: 5000 });
      await view.getByLabel('Expression (optional)', { exact: true }).fill(expression);
      const sd = display.example;
      const address = sd.slice(4, sd.indexOf(NUL));
      const scMessage = `SC1${sd[3]}${address}${NUL}${expression}${NUL}FFFFFFFF`;
      const text = (await view.getByRole('region', { name: 'Message to send', exact: true }).innerText()).trim();
      assert.equal(text, [...display.messages, scMessage].map(shown).join('\n'));
      const out = await sendRow(view, sent, display);
      assert.deepEqual(out.map(shown), [...display.messages, scMessage].map(shown));
      await qmx.until(() => qmx.recordFile('SC').includes(expression), 60000, `SC.CFG holds ${expression}`, 250);
      await qmx.openView(p, 'Displays');
      await qmx.waitForRow(p, 'Status devices', { Address: address, Text: `SHOWN ${display.row}` }, 30000);
      const again = await openDevices(p);
      await remove(p, again, sent, display);
      console.log(`row ${display.row} (${display.model}): with its expression, shown in the Displays view and removed`);
    }
    // The view with a form and an error beside a field passes the accessibility check the
    // other views pass (WCAG 2.1 A and AA).
    const sample = mine.find((r) => r.display) ?? mine.find((r) => r.example);
    await choose(view, sample);
    const field = sample.mnemonic === 'DR' ? 'Name' : sample.display ? 'Display ID and section' : 'Address';
    await view.getByLabel(field, { exact: true }).fill('');
    await view.getByText(`${field} is empty; it must be given`, { exact: true }).waitFor();
    assert.ok(await view.getByRole('button', { name: 'Send to the unit' }).isDisabled(), 'nothing to send while an error stands');
    await p.addScriptTag({ content: fs.readFileSync(qmx.axePath, 'utf8') });
    const axe = await p.evaluate(() => window.axe.run(document, {
      runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
    }));
    assert.ok(axe.passes.length > 0, 'axe checked nothing');
    assert.deepEqual(axe.violations.map((v) => `${v.id}: ${v.help}: ${v.nodes.slice(0, 3).map((n) => n.target.join(' ')).join(', ')}`), []);
    assert.deepEqual(problems, [], `${problems.length} rows did not come up:\n${problems.join('\n')}`);
    // What the unit stored: once it has written its record files (seconds after the
    // messages pause), they hold none of the devices the rows set up and took away.
    const taken = mine.filter((r) => r.example && r.stored && !r.refused);
    for (const mnemonic of new Set(taken.map((r) => r.mnemonic))) {
      const keys = taken.filter((r) => r.mnemonic === mnemonic).map((r) => r.example.slice(2, r.example.indexOf(NUL)));
      let text = '';
      await qmx.until(() => {
        text = qmx.recordFile(mnemonic);
        return fs.existsSync(path.join(qmx.env.root, 'home', 'UNIT1', `${mnemonic}.CFG`)) && keys.every((k) => !text.includes(k));
      }, 60000, `${mnemonic}.CFG without the removed devices; it holds ${JSON.stringify(text)}`, 500);
      console.log(`${mnemonic}.CFG: ${keys.length} devices stored and taken away, ${text.length} bytes left`);
    }
  });
}
