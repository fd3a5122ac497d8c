// "Add a device" over the status-device rows (91-140: displays, multiviewers, GPI boxes,
// names, loggers) of the equipment table on the real program (devices.mjs): each found,
// its example sent from the page, taken, and removed; a window after its screen.
import { test } from 'node:test';

import { everyRow } from './devices.mjs';

test('every status-device row: found, its example sent from the page byte for byte, taken, stored and removed', { timeout: 250000 }, async () => {
  await everyRow(91, 140);
});
