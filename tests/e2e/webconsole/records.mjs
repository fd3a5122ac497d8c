// The Records view as a person uses it, for the browser cases: a record type chosen and
// listed, a form opened (empty, or from a listed record's "Change" or "Remove"), its
// fields filled by their labels, the message it shows read, "Send to the unit" and the
// result the form gives. The unit's record files are read with scripts/records
// (qmx.storedRecords), each record as the message it keeps, "\0" for a NUL.
import * as qmx from './lib.mjs';

const NUL = '\\0';

// The message of `type` with these field texts, as the record listings write it: the
// fields in the order the unit reads them, each text field ended by its NUL.
const LAYOUT = {
  DR: ['unit', 'port', 'address1', 'address2', 'model', 'inputs', 'outputs', 'name*', 'format*'],
  SD: ['unit', 'port', 'address*', 'type', 'base', 'size', 'name*', 'extended'],
  SC: ['unit', 'port', 'address*', 'expression*', 'anchor', 'cursor'],
};
export function message(type, fields) {
  return type + LAYOUT[type].map((f) => (f.endsWith('*') ? fields[f.slice(0, -1)] + NUL : fields[f])).join('');
}

const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// The form's control for field `name` (its label is the name, then its width).
export const field = (form, name) => form.getByLabel(new RegExp(`^${escape(name)}( \\(|$)`));

// Fills the form's fields by name: a choice list takes its value, a text box the text.
export async function fill(form, values) {
  for (const [name, value] of Object.entries(values)) {
    const control = field(form, name);
    if ((await control.evaluate((el) => el.tagName)) === 'SELECT') await control.selectOption(value);
    else await control.fill(value);
  }
}

// What the form names beside field `name` (its error; empty when it has none).
export async function fieldError(form, name) {
  return await field(form, name).evaluate((el) => {
    const id = (el.getAttribute('aria-describedby') ?? '').split(' ')[0];
    return (document.getElementById(id)?.textContent ?? '').trim();
  });
}

export const sendButton = (form) => form.getByRole('button', { name: 'Send to the unit', exact: true });
export const result = (form) => form.getByRole('status');

// The message the form shows it will send.
export async function shownMessage(form) {
  return (await form.getByLabel('Message to send', { exact: true }).innerText()).trim();
}

// Sends the form and waits for its result to read `says` (a text or a RegExp).
export async function send(form, says, ms = 10000) {
  await sendButton(form).click();
  const re = says instanceof RegExp ? says : new RegExp(`^${escape(says)}$`);
  try {
    await result(form).filter({ hasText: re }).waitFor({ timeout: ms });
  } catch {
    throw new Error(`the form's result reads "${await result(form).innerText().catch(() => '?')}" after ${ms} ms, not ${re}`);
  }
}

export const typeChoice = (panel) => panel.getByRole('combobox', { name: 'Record type', exact: true });
export const formOf = (panel, type) => panel.getByRole('region', { name: `Edit ${type} record`, exact: true });

// An empty form of `type`.
export async function newRecord(panel, type) {
  await typeChoice(panel).selectOption(type);
  await panel.getByRole('button', { name: 'New record', exact: true }).click();
  const form = formOf(panel, type);
  await form.getByRole('heading', { name: `New ${type} record`, exact: true }).waitFor({ timeout: 5000 });
  return form;
}

// Lists `type` once; the rows of its table ([] when the unit has none).
async function listOnce(page, panel, type, ms) {
  await typeChoice(panel).selectOption(type);
  await panel.getByRole('button', { name: 'List the records', exact: true }).click();
  const done = new RegExp(`^(\\d+ ${type} records?|The unit has no ${type} records\\.)$`);
  const problem = panel.getByRole('alert').filter({ hasText: /does not list/ });
  await Promise.race([
    panel.getByRole('status').filter({ hasText: done }).first().waitFor({ timeout: ms }),
    problem.waitFor({ timeout: ms }).then(async () => {
      throw new Error(`the view says: ${await problem.innerText()}`);
    }),
  ]);
  return (await qmx.readTable(page.getByRole('table', { name: `Records ${type}`, exact: true }))).rows;
}

// Lists `type` until its rows satisfy `holds(rows)` (the unit lists a record it took
// once its configuration has been quiet a moment); the rows.
export async function listed(page, panel, type, holds, what, ms = 60000) {
  const end = Date.now() + ms;
  let rows = [];
  for (;;) {
    rows = await listOnce(page, panel, type, Math.max(5000, end - Date.now()));
    if (holds(rows)) return rows;
    if (Date.now() > end) throw new Error(`the ${type} list within ${ms} ms: ${what}; it reads ${JSON.stringify(rows)}`);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// The first listed row of `type` for which `find(row)` holds, once there is one.
export async function listedRow(page, panel, type, find, ms = 60000) {
  const rows = await listed(page, panel, type, (rs) => rs.some(find), `a row ${find}`, ms);
  return rows.find(find);
}

// The form a listed row's button ("Change" or "Remove") opens; the row is the one whose
// cells hold `key` (its name or address).
async function fromRow(page, panel, type, key, button, heading) {
  await listedRow(page, panel, type, (r) => Object.values(r).includes(key));
  const table = page.getByRole('table', { name: `Records ${type}`, exact: true });
  const row = table.getByRole('row').filter({ has: page.getByRole('cell', { name: key, exact: true }) });
  await row.getByRole('button', { name: button, exact: true }).click();
  const form = formOf(panel, type);
  await form.getByRole('heading', { name: heading, exact: true }).waitFor({ timeout: 5000 });
  return form;
}
export const changeRow = (page, panel, type, key) => fromRow(page, panel, type, key, 'Change', `Change this ${type} record`);
export const removeRow = (page, panel, type, key) => fromRow(page, panel, type, key, 'Remove', `Remove this ${type} record`);

// Waits for the unit's record file of `type` to hold `record` (null: none of `gone`
// either) and none of `gone`.
export async function storedHolds(type, record, gone = [], ms = 60000) {
  let last = [];
  await qmx.until(() => {
    last = qmx.storedRecords(type);
    return (record === null || last.includes(record)) && !gone.some((g) => last.includes(g));
  }, ms, `the ${type} record file ${record === null ? '' : `holds ${record}`}${gone.length ? ` without ${gone.join(', ')}` : ''}` +
         ` (it reads ${JSON.stringify(last)})`, 500);
  return last;
}

// Every configuration message the page sends from now on ("CM" requests), in order, as
// the listings write them.
export function sentMessages(page) {
  const sent = [];
  page.on('websocket', (ws) => {
    ws.on('framesent', ({ payload }) => {
      const text = typeof payload === 'string' ? payload : Buffer.from(payload).toString('latin1');
      const head = 'WE\0' + '00\0' + 'CM';
      if (!text.startsWith(head)) return;
      const user = text.indexOf('\0', head.length);
      sent.push(text.slice(user + 1, text.endsWith('\x03') ? -1 : undefined).replace(/\0/g, NUL));
    });
  });
  return sent;
}

