// The Expression view on the real program: a display's expression read from the unit,
// edited and sent from the page, checked by the unit (a text too deep for its evaluator
// refused with the unit's reason, the old text left in force), the display's result
// beside it as the unit evaluates it, and "Why": the unit's own account of the inputs
// and outputs the text read and the on-air path that puts an input on program, following
// a crosspoint change at the hub without a reload, each input and output named by the
// hub's label and by the name an expression writes (the unit's "TX"), the one the display
// shows and the Routers view lists; a change of the text at the console
// shows as it is made. A web user of level User whom no
// Admin has allowed the display's record sees the text read-only, with the reason; once
// an Admin allows it the record (the Permissions view), that User changes the text.
//
// The routers: the road's hub VH and a second hub PG, the switcher: PG's first output is
// the program bus (signal PGM), VH's first output feeds PG's third input (signal LINK),
// and PG's first output selects that input. So whatever VH's first output selects is on
// program, through two hops: PG's output 1 → its input 3, VH's output 1 → the input it
// selects.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const KEY = qmx.displayKey(1);
const TEXT = "IF(PGM('VH::002[1]'),AC(1)AC(1)'AIR ',AC(2)AC(2)'OFF ')XPT('VH::001[1]')";
// Texts the unit's check refuses, each with the words its reason ends in: 31 calls inside
// each other (one more than the evaluator nests), and a text that calls itself twice over
// without end (it runs out of the evaluation budget first: on the sanitizer build that
// takes the unit longer than the page's 2 s, and the refusal then replaces "no answer").
const REFUSED = [
  ['UC('.repeat(31) + "'x'" + ')'.repeat(31), /too complex/],
  ["SV(f,'FN(f)FN(f)')FN(f)", /budget exhausted|too complex/],
];

// The names the Why panel gives: the unit's trace names an I/O by the router's name,
// "::" and its best name, here the hub's own label ("Input 2", as the hub simulator
// labels port 2); after it the name an expression writes and the display shows, the
// router's name and the hub port's name ("002[1]").
const IN = (router, n) => `${router}::Input ${n} (in an expression: ${router}::${qmx.hubName(n)})`;
const OUT = (router, n) => `${router}::Output ${n} (in an expression: ${router}::${qmx.hubName(n)})`;
const quote = (t) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const re = (...parts) => new RegExp(parts.map((x) => (x instanceof RegExp ? x.source : quote(x))).join(''));

const region = (panel, name) => panel.getByRole('region', { name, exact: true });
const statusSays = (panel, name, text, ms = 10000) =>
  panel.getByRole('status', { name, exact: true }).filter({ hasText: text }).waitFor({ timeout: ms });
const inForce = (panel) => panel.getByLabel('Expression in force', { exact: true });

// What the "Shown now" part reads: the text and the tally words.
async function shownNow(panel) {
  const part = region(panel, 'Shown now');
  return {
    text: (await part.getByLabel('Text shown', { exact: true }).innerText()).trim(),
    tally: (await part.getByLabel('Tally shown', { exact: true }).innerText()).trim(),
  };
}
// Waits until `read()` gives what `fits` takes; the failure names what it last read.
async function untilRead(read, fits, ms, what) {
  let last = null;
  try {
    await qmx.until(async () => fits((last = await read())), ms, what, 100);
  } catch (e) {
    throw new Error(`${e.message}; it reads ${JSON.stringify(last)}`);
  }
}
const showsNow = (panel, text, tally, ms = 15000) =>
  untilRead(() => shownNow(panel), (r) => r.text === text && r.tally === tally, ms, `"Shown now" reads ${text} (${tally})`);

// The Why panel's lists as text, once the unit's answer is there.
async function whyReads(panel) {
  const why = region(panel, 'Why');
  const list = async (name) => {
    const l = why.getByRole('list', { name, exact: true });
    return (await l.count()) ? (await l.innerText()).replace(/\s+/g, ' ').trim() : '';
  };
  return { all: (await why.innerText()).replace(/\s+/g, ' '), inputs: await list('Inputs read'), outputs: await list('Outputs read') };
}
// Waits until the Why panel, answered again, holds every pattern of `want` ({all,
// inputs, outputs}).
const whyShows = (panel, want, ms = 15000) =>
  untilRead(() => whyReads(panel), (r) => Object.entries(want).every(([k, re]) => re.test(r[k])), ms,
            `the Why panel reads ${Object.values(want).join(', ')}`);

test('a display\'s expression edited, checked by the unit, its result and why it is lit', { timeout: 260000 }, async () => {
  await qmx.withBrowser({ displays: 1 }, async ({ page, road }) => {
    // The switcher hub and the two signals, set up over the console.
    const pg = new qmx.VideoHub({ port: 9991 });
    pg.routing[0] = 2;
    await pg.start();
    try {
      road.unit.send(qmx.drVideohub('PG', 8, 8, 9991));
      road.unit.send(qmx.ds('LINK', '0', 'VH', qmx.hubName(1), [['PG', qmx.hubName(3)]]));
      road.unit.send(qmx.ds('PGM', '1', 'PG', qmx.hubName(1)));
      await pg.waitConnected();

      const p = await page();
      await qmx.login(p);
      // From the display's row in the Displays view to its expression.
      await qmx.viewShown(p, 'Displays');
      await p.getByRole('table', { name: 'Status devices', exact: true }).getByRole('link', { name: qmx.displayName(1) }).click();
      await p.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: 'Expression', exact: true, selected: true }).waitFor();
      const panel = p.getByRole('tabpanel', { name: 'Expression', exact: true });
      assert.equal(await panel.getByRole('combobox', { name: 'Display', exact: true }).inputValue(), KEY);
      // The text in force, as the console gave it.
      await inForce(panel).filter({ hasText: qmx.followsOutput('D1', 1) }).waitFor({ timeout: 30000 });
      assert.equal(await panel.getByRole('textbox', { name: 'Expression', exact: true }).inputValue(), qmx.followsOutput('D1', 1));
      await showsNow(panel, 'D1 IN1', qmx.GREEN);
      // The unit's answer: the output the text reads, with what it selects.
      await statusSays(panel, 'Why status', /^The unit's answer at/);
      await whyShows(panel, { all: /On-air trace setting: both/, outputs: re(OUT('VH', 1), ' — its sources: ', IN('VH', 1)) });
      // The panel says what the names in brackets are.
      await whyShows(panel, { all: re("that name follows in brackets: it is the name to write, as in XPT('VH::001[1]'), and the one a display shows") });

      // ---- A new text: program state and a crosspoint ----
      const editor = panel.getByRole('textbox', { name: 'Expression', exact: true });
      await editor.fill(TEXT);
      const message = await region(panel, 'Message to send').innerText();
      assert.equal(message.trim(), `SC${KEY}\\0${TEXT}\\0FFFFFFFF`);
      await panel.getByRole('button', { name: 'Send to the unit', exact: true }).click();
      await statusSays(panel, 'Result', /^Taken by the unit$/);
      await inForce(panel).filter({ hasText: TEXT }).waitFor({ timeout: 5000 });
      // The result beside it is the unit's: VH::002[1] is not on program yet.
      await showsNow(panel, 'OFF VH::001[1]', qmx.GREEN);
      await road.tsl.waitFor(1, 'OFF VH::001[1]', { tally: qmx.GREEN, ms: 15000 });
      await whyShows(panel, {
        inputs: re(IN('VH', 2), ': not on air'),
        outputs: re(OUT('VH', 1), ' — its sources: ', IN('VH', 1), ' (on program)'),
      });

      // ---- The hub's first output takes input 2: on program through both hubs ----
      road.hub.route(0, 1);
      await road.tsl.waitFor(1, 'AIR VH::002[1]', { tally: qmx.RED, ms: 15000 });
      await showsNow(panel, 'AIR VH::002[1]', qmx.RED);
      // The name in brackets is the unit's own: the display's datagram above shows it for
      // the source, and the unit's router list names the crosspoint so.
      await qmx.openView(p, 'Routers');
      await qmx.waitForRow(p, 'Router VH', { Output: qmx.hubName(1), Input: qmx.hubName(2) }, 15000);
      await qmx.openView(p, 'Expression');
      await whyShows(panel, {
        inputs: re(IN('VH', 2), ': on program bit ', /\d+/, ' (program), signal PGM ', OUT('PG', 1), ' → ', IN('PG', 3), ' ',
                   OUT('VH', 1), ' → ', IN('VH', 2)),
        outputs: re(OUT('VH', 1), ' — its sources: ', IN('VH', 2), ' (on program)'),
      });
      // And back.
      road.hub.route(0, 0);
      await showsNow(panel, 'OFF VH::001[1]', qmx.GREEN);
      await whyShows(panel, { inputs: re(IN('VH', 2), ': not on air'), outputs: re('its sources: ', IN('VH', 1), ' (on program)') });
      // ---- The text changed at the console and back: the view follows the unit ----
      const atConsole = TEXT.replace("'OFF '", "'CON '");
      road.unit.send(qmx.sc(1, atConsole));
      await inForce(panel).filter({ hasText: atConsole }).waitFor({ timeout: 15000 });
      assert.equal(await editor.inputValue(), atConsole);
      await showsNow(panel, 'CON VH::001[1]', qmx.GREEN);
      road.unit.send(qmx.sc(1, TEXT));
      await inForce(panel).filter({ hasText: TEXT }).waitFor({ timeout: 15000 });
      await showsNow(panel, 'OFF VH::001[1]', qmx.GREEN);
      // Asked again on the button: the same answer, a new time.
      await panel.getByRole('button', { name: 'Ask the unit again', exact: true }).click();
      await statusSays(panel, 'Why status', /^The unit's answer at/);

      // ---- Texts the unit's check refuses: its reason shown, the old text in force ----
      for (const [text, reason] of REFUSED) {
        await editor.fill(text);
        await panel.getByRole('button', { name: 'Send to the unit', exact: true }).click();
        await statusSays(panel, 'Result', /^Not taken: (?!no answer)\S/, 30000);
        const refusal = await panel.getByRole('status', { name: 'Result', exact: true }).innerText();
        assert.match(refusal, reason, refusal);
        assert.equal((await inForce(panel).innerText()).trim(), TEXT);
        await showsNow(panel, 'OFF VH::001[1]', qmx.GREEN);
      }
      // Read from the unit again (the display chosen once more from its row): the old text.
      await qmx.openView(p, 'Displays');
      await p.getByRole('table', { name: 'Status devices', exact: true }).getByRole('link', { name: qmx.displayName(1) }).click();
      await inForce(panel).filter({ hasText: TEXT }).waitFor({ timeout: 30000 });
      assert.equal(await editor.inputValue(), TEXT);
      const from = road.tsl.frames.length;
      road.hub.route(0, 1);
      await road.tsl.waitFor(1, 'AIR VH::002[1]', { from, tally: qmx.RED, ms: 15000 });
      for (const [text] of REFUSED) assert.ok(!qmx.recordFile('SC').includes(text), `the refused ${text} is not stored`);

      // ---- A User no Admin has allowed the record: read-only, with the reason ----
      const users = await qmx.openView(p, 'Users');
      const first = users.getByRole('form', { name: 'The first Admin', exact: true });
      await first.getByLabel('Name', { exact: true }).fill('boss');
      await first.getByLabel('Password', { exact: true }).fill('boss-pw');
      await first.getByLabel('Password again', { exact: true }).fill('boss-pw');
      await first.getByRole('button', { name: 'Make the first Admin', exact: true }).click();
      await qmx.signedInAs(p, 'boss (Admin)').waitFor({ timeout: 30000 });
      await qmx.linkSays(p, 'Connected', 30000);
      const add = (await qmx.openView(p, 'Users')).getByRole('form', { name: 'Add a user', exact: true });
      await add.getByLabel('Name', { exact: true }).fill('op1');
      await add.getByLabel('Password', { exact: true }).fill('op1-pw');
      await add.getByLabel('Password again', { exact: true }).fill('op1-pw');
      await add.getByLabel('Level', { exact: true }).selectOption('User');
      await add.getByRole('button', { name: 'Add the user', exact: true }).click();
      await add.getByRole('status').filter({ hasText: /^Done$/ }).waitFor({ timeout: 10000 });

      const u = await page();
      await qmx.login(u, { user: 'op1', password: 'op1-pw' });
      await qmx.signedInAs(u, 'op1 (User)').waitFor({ timeout: 30000 });
      const userPanel = await qmx.viewShown(u, 'Expression');
      await inForce(userPanel).filter({ hasText: TEXT }).waitFor({ timeout: 30000 });
      await userPanel.getByText(/^Read-only: no Admin allowed op1 \(User\) this display's SC record/).waitFor({ timeout: 10000 });
      const userEditor = userPanel.getByRole('textbox', { name: 'Expression', exact: true });
      assert.equal(await userEditor.getAttribute('readonly'), '');
      assert.equal(await userEditor.inputValue(), TEXT);
      assert.equal(await userPanel.getByRole('button', { name: 'Send to the unit', exact: true }).isDisabled(), true);
      // Every user may ask why.
      await whyShows(userPanel, { inputs: re(IN('VH', 2), ': on program bit ', /\d+/, ' (program), signal PGM') });
      await showsNow(userPanel, 'AIR VH::002[1]', qmx.RED);
      assert.ok(!qmx.unitLog().includes(`Web console refused CM [SC] from op1`), 'the read-only page sent no change');

      // ---- The Admin allows op1 the display's record (Permissions): op1 changes it ----
      const rp = (await qmx.openView(p, 'Permissions')).getByRole('region', { name: 'Record permissions', exact: true });
      await rp.getByRole('combobox', { name: 'Web user', exact: true }).selectOption('op1', { timeout: 30000 });
      await rp.getByRole('combobox', { name: 'Record type name', exact: true }).selectOption('SC');
      assert.equal(await rp.getByRole('combobox', { name: 'Message type', exact: true }).inputValue(), 'SC');
      await rp.getByRole('button', { name: 'List the permissions', exact: true }).click();
      await statusSays(rp, 'Permission answer', 'The unit holds no permission of op1 for SC records under SC.', 15000);
      await rp.getByRole('button', { name: 'List the records', exact: true }).click();
      await qmx.waitForRow(p, 'Records to allow or deny', { Record: KEY, 'Admin permission': 'not set' }, 60000);
      await rp.getByRole('checkbox', { name: `Choose ${KEY}`, exact: true }).check();
      await rp.getByRole('button', { name: 'Allow the chosen records', exact: true }).click();
      await statusSays(rp, 'Permission save result', `Taken by the unit: ${KEY} allowed to op1.`, 15000);
      await qmx.openView(u, 'Displays');
      await u.getByRole('table', { name: 'Status devices', exact: true }).getByRole('link', { name: qmx.displayName(1) }).click();
      await inForce(userPanel).filter({ hasText: TEXT }).waitFor({ timeout: 30000 });
      await qmx.until(async () => (await userEditor.getAttribute('readonly')) === null, 10000, "op1's text editable once allowed");
      assert.equal((await userPanel.locator('.qw-readonly').innerText()).trim(), '');
      const adminPanel = await qmx.viewShown(p, 'Expression');
      road.hub.route(0, 0);
      await showsNow(userPanel, 'OFF VH::001[1]', qmx.GREEN);
      const byUser = TEXT.replace("'OFF '", "'op1 '");
      await userEditor.fill(byUser);
      await userPanel.getByRole('button', { name: 'Send to the unit', exact: true }).click();
      await statusSays(userPanel, 'Result', /^Taken by the unit$/);
      await showsNow(userPanel, 'op1 VH::001[1]', qmx.GREEN);
      await road.tsl.waitFor(1, 'op1 VH::001[1]', { tally: qmx.GREEN, ms: 15000 });
      // Every page follows the echo: the Admin's sees the User's text in force.
      await inForce(adminPanel).filter({ hasText: byUser }).waitFor({ timeout: 10000 });
      await qmx.linkSays(u, 'Connected');
    } finally {
      await pg.stop();
    }
  });
});
