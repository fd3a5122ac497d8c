// The Unit view's reading of the unit's information panel: its interface number beside
// the unit's own number, whom the doors without a login serve as trusted_hosts leaves
// them, and when the unit answers record requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { panelCell, panelFacts, unitNumberText, doorsText, recordsWaitText } from '../app/views/unit.js';

// The panel's cells as the unit writes them (src/web/wapi_info.cpp).
const number = (n) => `<tr class="qmxc1"><td>Interface Number</td><td id="qmxinterno" class="qmxc2" colspan="1">${n}</td></tr>`;
const doors = (state, hosts, text) =>
  `<td id="qmxtrusted" class="qmxc2" data-state="${state}" data-hosts="${hosts}" data-logins="HTTP 80, websocket 3000">${text}</td>`;
const records = (state, ms) => `<td id="qmxcfgact" class="qmxc2" data-state="${state}" data-wait-ms="${ms}">waiting</td>`;

test("the panel's cells are read by id, with their attributes and text; a panel without one gives null", () => {
  const html = '<table>' + number(2) + '<tr><td>Doors</td>' + doors('set', '127.0.0.1,10.0.0.0/8', 'set: …') + '</tr></table>';
  assert.deepEqual(panelCell(html, 'qmxinterno'), { attributes: { class: 'qmxc2', colspan: '1' }, text: '2' });
  assert.equal(panelCell(html, 'qmxtrusted').attributes['data-hosts'], '127.0.0.1,10.0.0.0/8');
  assert.equal(panelCell(html, 'qmxcfgact'), null);
  assert.deepEqual(panelFacts(html + records('busy', 7500)), {
    interfaceNumber: 2,
    doors: { state: 'set', hosts: '127.0.0.1,10.0.0.0/8', logins: 'HTTP 80, websocket 3000' },
    records: { state: 'busy', waitMs: 7500 },
  });
  // An older unit's panel: nothing of the doors or the records.
  assert.deepEqual(panelFacts(number(1)), { interfaceNumber: 1, doors: null, records: null });
});

test("the unit's number is said with the panel's count of it, which starts at 1", () => {
  assert.equal(
    unitNumberText(1),
    '1: the number the unit\'s records carry (a key\'s first digit, "unit 1" in the Records view) and qmx-id sets. ' +
      "The panel's Interface Number below counts from 1, as the front panel and SNMP do: 2 is this same unit.",
  );
  assert.match(unitNumberText(0), /^0: .*: 1 is this same unit\.$/);
  assert.equal(unitNumberText(null), 'not known yet');
});

test('whom the doors without a login serve, for each state trusted_hosts leaves; the web console keeps its login', () => {
  const logins = 'HTTP 80, websocket 3000';
  const cases = [
    [{ state: 'set', hosts: '127.0.0.1,10.0.0.0/8', logins },
      'only the hosts trusted_hosts lists: 127.0.0.1, 10.0.0.0/8; the web console (HTTP 80, websocket 3000) keeps its own login.'],
    [{ state: 'unset', hosts: '', logins }, 'every host: trusted_hosts is not set; the web console (HTTP 80, websocket 3000) keeps its own login.'],
    [{ state: 'refused', hosts: '', logins },
      'every host: the trusted_hosts value in the option file was refused at start-up, so every door without a login is open; the web console (HTTP 80, websocket 3000) keeps its own login.'],
    [null, 'not said by this unit'],
    [{ state: 'other', hosts: '', logins }, 'not said by this unit'],
  ];
  for (const [d, text] of cases) assert.equal(doorsText(d), text);
});

test('while the unit takes a change the wait is said with its longest time; nothing while it answers at once', () => {
  const at = new Date(2024, 0, 2, 12, 0, 0).getTime();
  assert.equal(
    recordsWaitText({ state: 'busy', waitMs: 7500 }, at),
    "Waiting for the unit's lists: a configuration change was being taken when this page asked, and the unit answers record requests only once its configuration has been quiet for a while: within about 8 s (by 12:00:07).",
  );
  assert.match(recordsWaitText({ state: 'starting', waitMs: 0 }, at), /still loading its configuration/);
  assert.equal(recordsWaitText({ state: 'quiet', waitMs: 0 }, at), '');
  assert.equal(recordsWaitText(null, at), '');
});
