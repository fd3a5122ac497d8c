// Web users from a fresh unit on, as a person makes them in the Users view: logged in as
// the built-in administrator, the first start makes the first Admin and logs in again as
// that user (the built-in administrator then no longer logs in); that Admin adds a User,
// whose own page shows the forms read-only, and whose definition sent all the same is
// refused by the unit with the reason shown; then the Admin changes the
// User's level and password and removes it. The unit's "PI" records (its record file)
// show each step, and the logins show what each step did.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const N = '\0';
const ADMIN = 'boss';
// Blanks and the signs a URL and a form encode: the new login carries them.
const ADMIN_PASSWORD = 'Pw boss+%&"1';
const USER = 'op1';

// The unit's stored "PI" records, as text (the record file of its configuration folder,
// or of its system folder).
function piRecords() {
  for (const file of [path.join(qmx.env.root, 'home', 'UNIT1', 'PI.CFG'), path.join(qmx.env.root, 'root', 'QMXSYS', 'PI.CFG')]) {
    try {
      return fs.readFileSync(file, 'latin1');
    } catch {
      // Not this one.
    }
  }
  return '';
}
// Waits for the stored definition of `name` whose index, password and level fit `rest`.
async function piShows(name, rest, ms = 30000) {
  const want = `~WEBCONSOLE${N}~UDef${N}${name}${N}`;
  await qmx.until(() => {
    const text = piRecords();
    let at = text.indexOf(want);
    while (at >= 0) {
      if (rest.test(text.slice(at + want.length, at + want.length + 64))) return true;
      at = text.indexOf(want, at + 1);
    }
    return false;
  }, ms, `the unit's PI records hold ${name} with ${rest}`);
}
// An index, the password and the level as the record holds them.
const record = (password, level) => new RegExp(`^000[2-7]${escape(password)}\\0${level}\\0`);
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// Tries a login that the unit must refuse: the login form comes back and asks again.
async function loginRefused(page, user, password) {
  await page.goto(qmx.env.url, { timeout: 30000 });
  const name = page.locator('tr', { hasText: 'User Name:' }).getByRole('textbox');
  await name.fill(user);
  await page.locator('tr', { hasText: 'User Password:' }).locator('input').fill(password);
  await page.getByRole('button', { name: 'Submit' }).click();
  await page.getByText('Please input correct name & password').waitFor({ timeout: 30000 });
}

const usersView = (page) => qmx.openView(page, 'Users');
const section = (panel, name) => panel.getByRole('region', { name, exact: true });
const says = (region, text, ms = 10000) =>
  region.getByRole('status').filter({ hasText: text }).first().waitFor({ timeout: ms });

test('first start, then a User added, refused, changed and removed', { timeout: 240000 }, async () => {
  await qmx.withBrowser(null, async ({ page }) => {
    // ---- First start, as the built-in administrator of a fresh unit ----
    const p = await page();
    await qmx.login(p);
    let panel = await usersView(p);
    const first = section(panel, 'First start');
    await first.waitFor({ timeout: 30000 });
    const firstText = await first.innerText();
    assert.match(firstText, /built-in administrator vobre stops working/, firstText);
    const form = first.getByRole('form', { name: 'The first Admin', exact: true });
    // Checked before anything is sent: passwords that differ.
    await form.getByLabel('Name', { exact: true }).fill(ADMIN);
    await form.getByLabel('Password', { exact: true }).fill(ADMIN_PASSWORD);
    await form.getByLabel('Password again', { exact: true }).fill(ADMIN_PASSWORD + 'x');
    await form.getByRole('button', { name: 'Make the first Admin', exact: true }).click();
    await first.getByText('The two passwords differ.').waitFor({ timeout: 5000 });
    assert.equal(piRecords().includes(`~UDef${N}${ADMIN}${N}`), false, 'nothing stored for a form with a mistake');
    await form.getByLabel('Password again', { exact: true }).fill(ADMIN_PASSWORD);
    await form.getByRole('button', { name: 'Make the first Admin', exact: true }).click();
    // Logged in again as the new Admin: the page is live, names the user and shows the
    // Users view, where the first Admin was made.
    await p.waitForURL((u) => u.pathname.endsWith('/windex.html'), { timeout: 30000 });
    await qmx.linkSays(p, 'Connected', 30000);
    await qmx.signedInAs(p, `${ADMIN} (Admin)`).waitFor({ timeout: 30000 });
    await p.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: 'Users', exact: true, selected: true })
      .waitFor({ timeout: 10000 });
    assert.equal(new URL(p.url()).hash, '#Users');
    await piShows(ADMIN, record(ADMIN_PASSWORD, 'Admin'));
    panel = await usersView(p);
    await qmx.waitForRow(p, 'Web users', { Name: ADMIN, Level: 'Admin' });
    assert.equal(await section(panel, 'First start').isVisible(), false, 'no first start once a web user exists');
    // The built-in administrator no longer logs in.
    const other = await page();
    await loginRefused(other, 'vobre', 'vobre');

    // ---- The Admin adds a User ----
    const add = panel.getByRole('form', { name: 'Add a user', exact: true });
    // The form starts at the level it names for every new user.
    assert.equal(await add.getByLabel('Level', { exact: true }).inputValue(), 'User');
    await add.getByText(/^Each new user starts at User: /).waitFor({ timeout: 5000 });
    await add.getByLabel('Name', { exact: true }).fill(USER);
    await add.getByLabel('Password', { exact: true }).fill('first-pw');
    await add.getByLabel('Password again', { exact: true }).fill('first-pw');
    await add.getByLabel('Level', { exact: true }).selectOption('User');
    await add.getByRole('button', { name: 'Add the user', exact: true }).click();
    await add.getByRole('status').filter({ hasText: /^Done$/ }).waitFor({ timeout: 10000 });
    // Taken: the form is empty for the next user, its name too.
    for (const field of ['Name', 'Password', 'Password again'])
      assert.equal(await add.getByLabel(field, { exact: true }).inputValue(), '', field);
    await qmx.waitForRow(p, 'Web users', { Name: USER, Level: 'User' });
    await piShows(USER, record('first-pw', 'User'));

    // ---- The User's own page: its forms read-only with the reason; a definition sent
    // all the same through the page's own link is refused, the unit's reason shown ----
    await qmx.login(other, { user: USER, password: 'first-pw' });
    await qmx.signedInAs(other, `${USER} (User)`).waitFor({ timeout: 30000 });
    const otherPanel = await usersView(other);
    await otherPanel
      .getByText("Only an Admin may add or change web users; the unit refuses a User's user definitions.", { exact: true })
      .waitFor({ timeout: 30000 });
    const otherAdd = otherPanel.getByRole('form', { name: 'Add a user', exact: true });
    assert.equal(await otherAdd.getByLabel('Name', { exact: true }).isEditable(), false, 'the name is read-only');
    assert.equal(await otherAdd.getByRole('button', { name: 'Add the user', exact: true }).isDisabled(), true);
    const otherChange = section(otherPanel, 'Change a user');
    assert.equal(await otherChange.getByRole('button', { name: 'Change the level', exact: true }).isDisabled(), true);
    await other.evaluate(async () => {
      const protocol = await import('/root/QMXSYS/qmxweb/protocol.js');
      const { store } = window.qmxConsole;
      store.send(protocol.requestUserDefinition(store.user, { name: 'op2', password: 'pw2', level: 'User' }));
    });
    await other
      .getByRole('alert', { name: 'Refused by the unit', exact: true })
      .filter({ hasText: `UD [PI]: user ${USER} (User) may not define users` })
      .waitFor({ timeout: 10000 });
    assert.equal(piRecords().includes(`~UDef${N}op2${N}`), false, 'the refused user is not stored');

    // ---- The Admin changes the User's level, then its password ----
    const change = section(panel, 'Change a user');
    await change.getByRole('combobox', { name: 'User', exact: true }).selectOption(USER);
    await change.getByRole('combobox', { name: 'New level', exact: true }).selectOption('Admin');
    await change.getByRole('button', { name: 'Change the level', exact: true }).click();
    await says(change, /^Done$/);
    await qmx.waitForRow(p, 'Web users', { Name: USER, Level: 'Admin' });
    // The password stays as it was.
    await piShows(USER, record('first-pw', 'Admin'));

    await change.getByLabel('New password', { exact: true }).fill('second pw');
    await change.getByLabel('New password again', { exact: true }).fill('second pw');
    await change.getByRole('button', { name: 'Change the password', exact: true }).click();
    await says(change, /^Done$/);
    await piShows(USER, record('second pw', 'Admin'));
    // The old password no longer logs in, the new one does, with the new level.
    const third = await page();
    await loginRefused(third, USER, 'first-pw');
    await qmx.login(third, { user: USER, password: 'second pw' });
    await qmx.signedInAs(third, `${USER} (Admin)`).waitFor({ timeout: 30000 });

    // ---- The Admin removes the User ----
    await change.getByRole('combobox', { name: 'User', exact: true }).selectOption(USER);
    await change.getByRole('button', { name: 'Remove the user', exact: true }).click();
    await says(change, /^Done$/);
    await qmx.waitForRow(p, 'Web users', { Name: USER, Level: 'Removed (cannot log in)' });
    await piShows(USER, record('second pw', 'Removed'));
    // The removed user's page still open from its first login: the unit ends its session
    // at once, closing its websocket, and the page says so.
    await qmx.linkSays(other, 'Session ended', 30000);
    await loginRefused(third, USER, 'second pw');
    // The Admin is as it was.
    await qmx.waitForRow(p, 'Web users', { Name: ADMIN, Level: 'Admin' });
    await qmx.linkSays(p, 'Connected');
  });
});
