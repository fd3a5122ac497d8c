// The status-device types the build wrote for the web console (qmxweb/statdev_types.js),
// imported as the page imports it, checked against the type codes the records of the
// black-box suite and docs/equipment.md use.
//
//   node tests/app/webconsole_data_check.mjs <build folder>/webconsole/statdev_types.js
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { pathToFileURL } from 'node:url';
import { resolve } from 'node:path';

const file = process.argv[2];
const { statdevTypes } = await import(pathToFileURL(resolve(file)).href);

test('every code has a name and a network flag', () => {
  const codes = Object.keys(statdevTypes);
  assert.ok(codes.length > 0);
  for (const code of codes) {
    assert.match(code, /^([0-9A-Z]|[0-9a-f]{2})$/, code);
    assert.equal(typeof statdevTypes[code].name, 'string', code);
    assert.ok(statdevTypes[code].name.length > 0, code);
    assert.equal(typeof statdevTypes[code].network, 'boolean', code);
    assert.ok(Number.isInteger(statdevTypes[code].model), code);
    assert.equal(typeof statdevTypes[code].portName, 'string', code);
    assert.ok(Number.isInteger(statdevTypes[code].ipPort), code);
  }
});

test("a display type names its driver's row, default port name and IP port", () => {
  // The TSL 5.0 displays over UDP (/33: RDUTSL5U, row 138, "RDUTSL5U~", 8900) and the
  // For-A displays over TCP (/24: row 124, "RDUFOURAE~", 2010).
  const t33 = statdevTypes['33'];
  assert.deepEqual([t33.model, t33.portName, t33.ipPort], [138, 'RDUTSL5U~', 8900]);
  const t24 = statdevTypes['24'];
  assert.deepEqual([t24.model, t24.portName, t24.ipPort], [124, 'RDUFOURAE~', 2010]);
});

test('the codes the records use name their types', () => {
  // Serial: a TSL 3.1 UMD line (L), a 5311 GPI box (A), an RDU 2170 line (I). Network: a
  // VIPNET display (Q), a 5312 box over UDP (R), a virtual GPI device (/27), a 5312 box over
  // TCP (/34), the TSL 5.0 displays (/33).
  const expected = {
    L: ['TSL', false], A: ['GPI', false], I: ['RDU2170', false], Q: ['VIPNET', true],
    R: ['DEV5312', true], 27: ['VGPIDV', true], 34: ['DEV5312T', true], 33: ['RDUTSL5U', true],
  };
  for (const [code, [name, network]] of Object.entries(expected)) {
    const { name: got, network: net } = statdevTypes[code];
    assert.deepEqual({ name: got, network: net }, { name, network }, code);
  }
});

test('a code given to two types names the one the record parser takes', () => {
  assert.equal(statdevTypes['6'].name, 'RDU6630');
});

test('the extended codes are spelled as a record carries them', () => {
  assert.ok('2a' in statdevTypes);
  assert.ok(!('2A' in statdevTypes));
  assert.ok(!('/2a' in statdevTypes));
});
