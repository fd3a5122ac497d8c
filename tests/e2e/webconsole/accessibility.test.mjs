// axe-core (the lockfile's version, put into the page) finds no WCAG 2.1 level A or AA
// violation on any view, each checked once it shows what it is for.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import * as qmx from './lib.mjs';

test('no WCAG 2.1 A or AA violation on any view', { timeout: 240000 }, async () => {
  await qmx.withBrowser({}, async ({ page }) => {
    const p = await page();
    await qmx.login(p);
    const axe = fs.readFileSync(qmx.axePath, 'utf8');
    const found = [];
    // Every tab the page has: the views webconsole/VIEWS.md names and any other.
    await qmx.eachView(p, await qmx.tabNames(p), async (view) => {
      if (!(await p.evaluate(() => typeof window.axe === 'object'))) await p.addScriptTag({ content: axe });
      const result = await p.evaluate(() => window.axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      }));
      for (const v of result.violations)
        found.push(`${view}: ${v.id} (${v.impact}): ${v.help}\n    ` +
                   v.nodes.slice(0, 5).map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\n/g, ' ')}`).join('\n    '));
      assert.ok(result.passes.length > 0, `${view}: axe checked nothing`);
    }).catch((e) => { found.push(e.message); });
    assert.deepEqual(found, [], `violations:\n${found.join('\n')}`);
  });
});
