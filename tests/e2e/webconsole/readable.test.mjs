// Every view readable at a glance, at 1280 x 800 and at 1920 x 1080: no view is wider than
// the window; every text meets the contrast of WCAG 2.1 AA, by axe-core (the lockfile's
// version, which reads the colours of the page's style) and by the pixels of a screenshot
// (each text's colour against the colour painted most around and under its box: axe takes
// the colour of a box's background where a caption stands outside it); no text is smaller
// than 11 px; no button, tab, search box's hint or picked option is cut short, and a cell
// that ends in "…" carries its whole text as its title. The views are filled first as an
// installer leaves them: the Debug log active and every table filled, and in Backup the
// dry run of a file whose expression is longer than a line. On the way: "local mode" is
// gone from a single unit's page, the Debug log's bare labels read in plain words (and the
// F2 key its button names fills the tables), and the expression language's reference
// stands beside the editor, from the unit's keyword table and the examples' page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import * as qmx from './lib.mjs';
import { formatBackup } from '../../../webconsole/app/views/backup.js';

const USER = 'installer';
const PASSWORD = 'install1';
const SIZES = [[1280, 800], [1920, 1080]];

// What the page shows that is wider than the window, and every cut control: in the page.
function layoutProblems() {
  const out = [];
  const width = document.documentElement.clientWidth;
  const name = (el) => `${el.tagName.toLowerCase()}${el.id ? '#' + el.id : ''}${el.className && typeof el.className === 'string' ? '.' + el.className.trim().split(/\s+/).join('.') : ''}`;
  const shown = (el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && el.getClientRects().length > 0;
  if (document.documentElement.scrollWidth > width) {
    // The outermost elements that reach past the window's right edge.
    const wide = [...document.body.querySelectorAll('*')].filter((el) => shown(el) && el.getBoundingClientRect().right > width + 1);
    const outer = wide.filter((el) => !wide.some((o) => o !== el && o.contains(el) && o.getBoundingClientRect().right >= el.getBoundingClientRect().right));
    out.push(`the page is ${document.documentElement.scrollWidth} px wide in a window of ${width} px: ` +
             outer.slice(0, 4).map((el) => `${name(el)} (${Math.round(el.getBoundingClientRect().width)} px wide, to ${Math.round(el.getBoundingClientRect().right)} px)`).join(', '));
  }
  const canvas = document.createElement('canvas').getContext('2d');
  const textWidth = (el, text) => {
    const s = getComputedStyle(el);
    canvas.font = `${s.fontStyle} ${s.fontWeight} ${s.fontSize} ${s.fontFamily}`;
    return canvas.measureText(text).width;
  };
  const inner = (el) => {
    const s = getComputedStyle(el);
    return el.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
  };
  for (const el of document.querySelectorAll('button, [role=tab], input, select')) {
    if (!shown(el)) continue;
    const label = (el.innerText ?? '').trim() || el.value || '';
    if (el.matches('button, [role=tab]')) {
      if (el.scrollWidth > el.clientWidth + 1) out.push(`the button "${label}" cuts its label (${el.scrollWidth} px in ${el.clientWidth} px)`);
    } else if (el.tagName === 'INPUT' && el.placeholder && !el.value) {
      const need = textWidth(el, el.placeholder);
      if (need > inner(el) + 1) out.push(`the box "${el.getAttribute('aria-label') ?? el.name}" cuts its hint "${el.placeholder}" (${Math.round(need)} px in ${inner(el)} px)`);
    } else if (el.tagName === 'SELECT' && el.selectedOptions.length === 1) {
      const text = el.selectedOptions[0].text;
      // The arrow takes about 20 px of the box.
      const need = textWidth(el, text);
      if (need > inner(el) - 20 + 1) out.push(`the list "${el.getAttribute('aria-label') ?? el.name}" cuts its choice "${text}" (${Math.round(need)} px in ${inner(el) - 20} px)`);
    }
  }
  for (const el of document.body.querySelectorAll('*')) {
    if (el.scrollWidth <= el.clientWidth + 1 || !shown(el)) continue;
    if (getComputedStyle(el).textOverflow !== 'ellipsis') continue;
    const text = el.textContent.trim();
    if (el.title !== text) out.push(`${name(el)} shows "${text}" cut, with no title holding it whole`);
  }
  // A table's caption reads on one line.
  for (const el of document.body.querySelectorAll('caption')) {
    if (!shown(el) || !el.textContent.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(el);
    const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top)));
    if (lines.size > 1) out.push(`the caption "${el.textContent.trim()}" wraps onto ${lines.size} lines`);
  }
  return out;
}

// Every shown text: its colour, size and weight and the boxes of its lines, in the page's
// coordinates, cut to what the boxes it stands in let show.
function textBoxes() {
  const out = [];
  const skip = 'script, style, noscript, option, title, button:disabled, input:disabled, select:disabled, textarea:disabled, fieldset:disabled, [aria-disabled=true]';
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    if (!node.data.trim()) continue;
    const el = node.parentElement;
    if (!el || el.closest(skip) || !el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true })) continue;
    const s = getComputedStyle(el);
    // A clip of every box between the text and the page that does not let it overflow.
    let clip = { left: -Infinity, top: -Infinity, right: Infinity, bottom: Infinity };
    let faded = false;
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const as = getComputedStyle(a);
      if (parseFloat(as.opacity) < 1) faded = true;
      if (as.overflowX !== 'visible' || as.overflowY !== 'visible') {
        const r = a.getBoundingClientRect();
        clip = { left: Math.max(clip.left, r.left + a.clientLeft), top: Math.max(clip.top, r.top + a.clientTop),
                 right: Math.min(clip.right, r.left + a.clientLeft + a.clientWidth),
                 bottom: Math.min(clip.bottom, r.top + a.clientTop + a.clientHeight) };
      }
    }
    if (faded) continue;
    const range = document.createRange();
    range.selectNodeContents(node);
    const rects = [];
    for (const r of range.getClientRects()) {
      const box = { left: Math.max(r.left, clip.left), top: Math.max(r.top, clip.top),
                    right: Math.min(r.right, clip.right), bottom: Math.min(r.bottom, clip.bottom) };
      if (box.right - box.left < 2 || box.bottom - box.top < 2) continue;
      rects.push({ left: box.left + scrollX, top: box.top + scrollY, right: box.right + scrollX, bottom: box.bottom + scrollY });
    }
    if (!rects.length) continue;
    out.push({ text: node.data.trim().slice(0, 60), color: s.color, size: parseFloat(s.fontSize),
               weight: parseInt(s.fontWeight, 10), rects });
  }
  return out;
}

// Reads the screenshot's pixels: for each text, the colour that covers most of its line
// boxes and a 2 px ring round them (the glyphs cover the lesser part) is what lies behind
// it; its contrast with the text's colour is worked out as WCAG 2.1 does.
async function pixelContrast({ png, texts }) {
  const img = new Image();
  img.src = 'data:image/png;base64,' + png;
  await img.decode();
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const g = canvas.getContext('2d', { willReadFrequently: true });
  g.drawImage(img, 0, 0);
  const { data, width, height } = g.getImageData(0, 0, canvas.width, canvas.height);
  const channel = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4; };
  const lum = ([r, gr, b]) => 0.2126 * channel(r) + 0.7152 * channel(gr) + 0.0722 * channel(b);
  const parse = (css) => { const m = css.match(/[\d.]+/g).map(Number); return [m[0], m[1], m[2], m[3] ?? 1]; };
  const out = [];
  for (const t of texts) {
    const count = new Map();
    for (const r of t.rects) {
      const x0 = Math.max(0, Math.floor(r.left) - 2), x1 = Math.min(width - 1, Math.ceil(r.right) + 2);
      const y0 = Math.max(0, Math.floor(r.top) - 2), y1 = Math.min(height - 1, Math.ceil(r.bottom) + 2);
      for (let y = y0; y <= y1; y++)
        for (let x = x0; x <= x1; x++) {
          const i = (y * width + x) * 4;
          const key = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
          count.set(key, (count.get(key) ?? 0) + 1);
        }
    }
    if (!count.size) continue;
    let behind = 0, most = -1;
    for (const [k, n] of count) if (n > most) { most = n; behind = k; }
    const bg = [(behind >> 16) & 255, (behind >> 8) & 255, behind & 255];
    const [r, gr, b, a] = parse(t.color);
    const fg = [r * a + bg[0] * (1 - a), gr * a + bg[1] * (1 - a), b * a + bg[2] * (1 - a)];
    const [l1, l2] = [lum(fg), lum(bg)].sort((x, y) => y - x);
    const ratio = (l1 + 0.05) / (l2 + 0.05);
    const large = t.size >= 24 || (t.size >= 18.66 && t.weight >= 700);
    const need = large ? 3 : 4.5;
    if (ratio < need)
      out.push(`"${t.text}" in ${t.color} on rgb(${bg.join(', ')}) as painted: contrast ${ratio.toFixed(2)}, needs ${need}`);
    if (t.size < 11) out.push(`"${t.text}" is drawn at ${t.size} px`);
  }
  return out;
}

test('every view fits the window, reads in WCAG AA contrast and cuts no label, at 1280 x 800 and 1920 x 1080', { timeout: 265000 }, async (t) => {
  await qmx.withBrowser({}, async ({ page, road }) => {
    await qmx.defineWebUser(road.unit, qmx.env.root, USER, PASSWORD);
    const p = await page();
    await p.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
    await qmx.login(p, { user: USER, password: PASSWORD });
    const axe = fs.readFileSync(qmx.axePath, 'utf8');

    // A single unit: its status's "local" bit (set on every unit but a changeover pair's
    // standby) is no word of the link bar, and the Unit view says what the unit is.
    await qmx.until(async () => !/local mode/.test(await qmx.link(p).innerText()), 5000, 'the link bar without "local mode"');
    const unitView = await qmx.viewShown(p, 'Unit');
    assert.equal((await unitView.locator('dt:text-is("Changeover") + dd').innerText()).trim(), 'single unit: active');

    // The Debug log as an installer uses it: active, the tables filled with what came by
    // the F2 key its button names; its captions and buttons in plain words, each saying
    // what it does.
    const log = await qmx.viewShown(p, 'Debug log');
    await p.getByRole('checkbox', { name: 'Active', exact: true }).check();
    await p.keyboard.press('F2');
    await qmx.until(() => p.locator('#t_cd tbody tr').count().then((n) => n > 0), 5000, 'F2 filled the CD table with the port definitions received');
    const labels = await log.evaluate((v) => ({
      captions: [...v.querySelectorAll('caption')].map((c) => [c.textContent.trim(), c.title]),
      buttons: [...v.querySelectorAll('button')].filter((b) => b.id !== 'clearLogBut').map((b) => [b.textContent.trim(), b.title]),
    }));
    for (const [text, title] of [...labels.captions, ...labels.buttons]) {
      assert.doesNotMatch(text, /_KEY$|^UPDATE$|UPDATE ALL/, `the bare label "${text}"`);
      assert.ok(title.length > 20, `"${text}" says what it does in its title`);
    }
    assert.ok(labels.buttons.some(([text]) => text === 'Show every kind (F2)'), JSON.stringify(labels.buttons.slice(0, 3)));
    await log.getByRole('button', { name: /F2/ }).click();

    // The expression language's reference beside the editor: every keyword of the unit's
    // table, found by the search; an example put in the editor goes into the message.
    const expression = await qmx.viewShown(p, 'Expression');
    const reference = expression.getByRole('region', { name: 'Expression language', exact: true });
    assert.equal(await reference.locator('dt').count(), 98);
    await reference.getByRole('searchbox', { name: 'Find a keyword', exact: true }).fill('xpt');
    assert.deepEqual((await reference.locator('dt:visible').allInnerTexts()).map((x) => x.trim()), ['XPT(output resource)']);
    await reference.getByRole('searchbox', { name: 'Find a keyword', exact: true }).fill('');
    const example = reference.getByRole('list', { name: 'Examples', exact: true }).getByRole('listitem').filter({ hasText: "TSS('SW::1'" });
    await example.getByRole('button', { name: 'Put in the editor', exact: true }).click();
    assert.equal(await expression.getByRole('textbox', { name: 'Expression', exact: true }).inputValue(), "TSS('SW::1','2',AC(1)AC(1),'','')");
    await expression.getByRole('region', { name: 'Message to send', exact: true }).filter({ hasText: "TSS('SW::1'" }).waitFor({ timeout: 5000 });

    // A restore's dry run of a file whose expression for display 1 differs and is long.
    const long = `IF(EQ(XPT('VH::${qmx.hubName(1)}'),'VH::${qmx.hubName(2)}'),AC(1)AC(1)'a long text for display one, longer than any line',` +
                 `IF(EQ(XPT('VH::${qmx.hubName(1)}'),'VH::${qmx.hubName(3)}'),AC(2)AC(2)'input three on output one','anything else'))`;
    const file = path.join(process.env.TMPDIR || '/tmp', 'long-line-backup.txt');
    fs.writeFileSync(file, await formatBackup({ version: 'test', records: [qmx.sc(1, long)] }));
    const backup = await qmx.openView(p, 'Backup');
    await backup.getByLabel('Backup file').setInputFiles(file);
    await backup.getByRole('button', { name: 'Restore', exact: true }).click();
    await backup.getByRole('status', { name: 'Restore progress' }).filter({ hasText: /^Dry run:/ }).waitFor({ timeout: 150000 });

    const found = [];
    const tabs = await qmx.tabNames(p);
    for (const [w, hgt] of SIZES) {
      await p.setViewportSize({ width: w, height: hgt });
      const started = Date.now();
      await qmx.eachView(p, tabs, async (view) => {
        const at = `${w}x${hgt} ${view}`;
        for (const problem of await p.evaluate(layoutProblems)) found.push(`${at}: ${problem}`);
        if (!(await p.evaluate(() => typeof window.axe === 'object'))) await p.addScriptTag({ content: axe });
        const result = await p.evaluate(() => window.axe.run(document, { runOnly: { type: 'rule', values: ['color-contrast'] } }));
        for (const v of result.violations)
          for (const n of v.nodes) found.push(`${at}: axe ${v.id}: ${n.target.join(' ')}: ${n.failureSummary.replace(/\n/g, ' ')}`);
        // The boxes as the screenshot shows them: measured before and after it, again while
        // the view still moves (the debug screen filling with the unit's history).
        let texts = null, png = null;
        for (let tries = 0; tries < 5; tries++) {
          const before = await p.evaluate(textBoxes);
          png = (await p.screenshot({ fullPage: true })).toString('base64');
          texts = await p.evaluate(textBoxes);
          if (JSON.stringify(before) === JSON.stringify(texts)) break;
          await new Promise((r) => setTimeout(r, 300));
        }
        assert.ok(texts.length > 0, `${at}: no text found to read`);
        for (const problem of await p.evaluate(pixelContrast, { png, texts })) found.push(`${at}: ${problem}`);
      });
      t.diagnostic(`${w}x${hgt}: ${tabs.length} views checked in ${Date.now() - started} ms`);
    }
    assert.deepEqual(found, [], `${found.length} problems:\n${found.join('\n')}`);
  });
});
