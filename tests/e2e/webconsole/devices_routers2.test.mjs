// "Add a device" over the router rows 41-90 of the equipment table on the real program
// (devices.mjs): each found, its example sent from the page, taken, and removed.
import { test } from 'node:test';

import { everyRow } from './devices.mjs';

test('router rows 41-90: found, its example sent from the page byte for byte, taken, stored and removed', { timeout: 250000 }, async () => {
  await everyRow(41, 90);
});
