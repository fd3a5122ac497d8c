// A long list drawn in part. Only the rows in the window, and a few either side, are in
// the page; every other row keeps its place in the height of the list's body, so the
// scroll bar, the count and the view's search reach all of them. A change to a row out of
// view costs the page nothing, and with 1,000 displays the page lays out and paints some
// fifty rows, not 1,000. A scroll draws the rows that come into view before the next paint.

// Every row of such a list is this high, in CSS pixels (.qw-virtual > .qw-grid-row).
export const ROW_HEIGHT = 24;
// Rows drawn beyond each edge of the window, so that a scroll of a few rows shows drawn rows.
export const EXTRA_ROWS = 10;

// The rows [first, end) to draw of `count` rows `rowHeight` high, for a window that shows
// the list's body from `top` to `bottom` (pixels from the body's top edge; either may lie
// outside the body), `extra` rows more each side. Nothing when the window misses the body.
export function rowsInView(count, rowHeight, top, bottom, extra = EXTRA_ROWS) {
  const height = count * rowHeight;
  if (count <= 0 || bottom <= 0 || top >= height || bottom <= top) return { first: 0, end: 0 };
  const first = Math.max(0, Math.floor(Math.max(0, top) / rowHeight) - extra);
  const end = Math.min(count, Math.ceil(Math.min(height, bottom) / rowHeight) + extra);
  return { first, end };
}

// What a new range asks of the rows drawn now: the keys to draw with their places, the
// drawn keys to take away, and which of the keys to draw are drawn already (kept, moved at
// most). `keys` is the list in order, `drawn` the keys drawn now.
export function plan(keys, range, drawn) {
  const want = new Map();
  for (let i = range.first; i < range.end; i++) want.set(keys[i], i);
  const gone = [];
  for (const key of drawn) if (!want.has(key)) gone.push(key);
  return { want, gone };
}

// The rows of `body` (a grid table's row group): `make()` gives a new row element,
// `fill(row, key)` fills a row for a key (a row taken back from another key is filled
// anew). `rowIndexFrom` is the accessible row number of the first row (after the heads);
// null for a list whose rows are no table's (they carry no row numbers then).
export class VirtualRows {
  constructor(body, { make, fill, rowHeight = ROW_HEIGHT, extra = EXTRA_ROWS, rowIndexFrom = 2 }) {
    this.body = body;
    this.make = make;
    this.fill = fill;
    this.rowHeight = rowHeight;
    this.extra = extra;
    this.rowIndexFrom = rowIndexFrom;
    this.keys = [];
    this.drawn = new Map(); // key -> row
    this.spare = [];
    this.asked = false;
    body.classList.add('qw-virtual');
    const later = () => this.drawSoon();
    addEventListener('scroll', later, { passive: true });
    addEventListener('resize', later, { passive: true });
    // Shown again (a view chosen) or scrolled into the window: drawn for where it is now.
    if (typeof IntersectionObserver === 'function')
      new IntersectionObserver((entries) => { if (entries.some((e) => e.isIntersecting)) this.drawSoon(); }).observe(body);
  }

  // The list in order (an array the caller does not change afterwards); drawn at once.
  setKeys(keys) {
    this.keys = keys;
    this.body.style.height = `${keys.length * this.rowHeight}px`;
    this.draw();
  }

  // A key's data changed: its row is filled again if it is drawn; nothing otherwise.
  refresh(key) {
    const row = this.drawn.get(key);
    if (row) this.fill(row, key);
  }

  rowOf(key) {
    return this.drawn.get(key) ?? null;
  }

  drawSoon() {
    if (this.asked) return;
    this.asked = true;
    requestAnimationFrame(() => {
      this.asked = false;
      this.draw();
    });
  }

  draw() {
    // A view not shown draws nothing (it is drawn when it is shown again).
    if (this.body.closest('[hidden]')) return;
    const box = this.body.getBoundingClientRect();
    const range = rowsInView(this.keys.length, this.rowHeight, -box.top, innerHeight - box.top, this.extra);
    const { want, gone } = plan(this.keys, range, this.drawn.keys());
    for (const key of gone) {
      this.spare.push(this.drawn.get(key));
      this.drawn.delete(key);
    }
    for (const [key, i] of want) {
      let row = this.drawn.get(key);
      if (!row) {
        row = this.spare.pop() ?? this.make();
        row.qwKey = key;
        this.drawn.set(key, row);
        this.fill(row, key);
        if (row.parentNode !== this.body) this.body.append(row);
      }
      const top = `${i * this.rowHeight}px`;
      if (row.style.top !== top) row.style.top = top;
      if (this.rowIndexFrom === null) continue;
      const index = String(i + this.rowIndexFrom);
      if (row.getAttribute('aria-rowindex') !== index) row.setAttribute('aria-rowindex', index);
    }
    // Rows no longer in view leave the page; a few are kept, out of it, for the next scroll.
    for (const row of this.spare) row.remove();
    if (this.spare.length > this.extra * 2) this.spare.length = this.extra * 2;
    const table = this.rowIndexFrom === null ? null : this.body.closest('[role=table]');
    const count = String(this.keys.length + this.rowIndexFrom - 1);
    if (table && table.getAttribute('aria-rowcount') !== count) table.setAttribute('aria-rowcount', count);
  }

  clear() {
    for (const row of this.drawn.values()) row.remove();
    this.drawn.clear();
    this.setKeys([]);
  }
}
