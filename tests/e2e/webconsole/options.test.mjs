// The option file: an Admin web user reads QMXARG.TXT through the text file transfer,
// every line the unit started with passes the option table's rules; a line of a value the
// table refuses is named beside it with that value and nothing is written; once it is
// put right the file is written, and the unit's QMXARG.TXT holds the edited text.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

const USER = 'eng';
const PASSWORD = 'engpass';

// The "~UDef" record of a web user and its "NP" account row (tests/e2e/web_messages.h).
const webUserRecord = (user, password, level) =>
  'PI~WEBCONSOLE\0~UDef\0' + user + '\0' + ('0000' + password + '\0' + level + '\0').padEnd(64, '\0');
const webAccountRecord = (slot, user, password) =>
  'NP' + slot + '\0' + user + '\0' + password + '\0' + '1\0' + '222222\0' + '222222\0' + '111111\0' +
  '\xff'.repeat(18) + '\x06\x06\x00';

// The Options view: its tab when the page has one, else its module mounted as a region.
async function optionsView(page) {
  const tab = page.getByRole('tablist', { name: 'Views' }).getByRole('tab', { name: 'Options', exact: true });
  if (await tab.count()) return await qmx.openView(page, 'Options');
  await page.evaluate(async () => {
    const m = await import('/root/QMXSYS/qmxweb/views/options.js');
    const region = document.createElement('section');
    region.setAttribute('role', 'region');
    region.setAttribute('aria-label', 'Options');
    region.append(m.createOptionsView(window.qmxConsole.store).root);
    document.body.prepend(region);
  });
  return page.getByRole('region', { name: 'Options', exact: true });
}

test('QMXARG.TXT read, a refused value named and nothing written, then written once every line passes', { timeout: 200000 }, async () => {
  await qmx.withBrowser({ waitShown: false }, async ({ page, road }) => {
    const file = path.join(qmx.env.root, 'root', 'QMXSYS', 'QMXARG.TXT');
    const started = fs.readFileSync(file, 'latin1');
    road.unit.send(webUserRecord(USER, PASSWORD, 'Admin'));
    road.unit.send(webAccountRecord('user_1', USER, PASSWORD));
    const stored = USER + '\0' + '0002' + PASSWORD + '\0' + 'Admin' + '\0';
    await qmx.until(() => fs.readFileSync(path.join(qmx.env.root, 'root', 'QMXSYS', 'PI.CFG'), 'latin1').includes(stored),
                    30000, 'the Admin web user stored');
    const p = await page();
    await qmx.login(p, { user: USER, password: PASSWORD });
    const view = await optionsView(p);
    const progress = view.getByRole('status', { name: 'Option file progress' });
    const editor = view.getByRole('textbox', { name: 'Option file lines' });
    const checked = view.getByRole('list', { name: 'Option lines checked' });
    const write = view.getByRole('button', { name: 'Write QMXARG.TXT', exact: true });

    await view.getByRole('button', { name: 'Read QMXARG.TXT', exact: true }).click();
    await progress.filter({ hasText: /^All \d+ lines pass\.$/ }).waitFor({ timeout: 30000 });
    assert.equal(await editor.inputValue(), started);

    // A delay the option takes only up to 1799 ms.
    const refused = started + 'connect_delay=5000\n';
    await editor.fill(refused);
    await view.getByRole('button', { name: 'Check the lines', exact: true }).click();
    await progress.filter({ hasText: /^1 line is refused/ }).waitFor({ timeout: 10000 });
    const line = checked.getByRole('listitem').filter({ hasText: 'connect_delay=5000' });
    assert.match(await line.innerText(), /refused: connect_delay: "5000" is refused \(is 5000, outside 1 to 1799\)/);
    assert.equal(await write.isDisabled(), true);
    assert.equal(fs.readFileSync(file, 'latin1'), started);

    const edited = started + 'connect_delay=500\n';
    await editor.fill(edited);
    await view.getByRole('button', { name: 'Check the lines', exact: true }).click();
    await progress.filter({ hasText: /^All \d+ lines pass\.$/ }).waitFor({ timeout: 10000 });
    await write.click();
    await progress.filter({ hasText: /^Written and read back/ }).waitFor({ timeout: 30000 });
    assert.equal(fs.readFileSync(file, 'latin1'), edited);
  });
});
