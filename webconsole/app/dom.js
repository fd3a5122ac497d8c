// Small helpers for building the page's elements.

// h('td', {class: 'x', onclick: fn}, 'text', child...)
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs ?? {})) {
    if (v === null || v === undefined || v === false) continue;
    if (k.startsWith('on') && typeof v === 'function') el.addEventListener(k.slice(2), v);
    else if (k === 'style' && typeof v === 'object') Object.assign(el.style, v);
    else if (k === 'text') el.textContent = v;
    else el.setAttribute(k, v === true ? '' : v);
  }
  for (const c of children.flat()) {
    if (c === null || c === undefined || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
  return el;
}

// A table with a caption and headings; returns {table, body}. With `widths` (one CSS
// width a column) the table keeps its columns fixed.
export function table(caption, headings, widths = null) {
  const body = h('tbody');
  const t = h(
    'table',
    { class: widths ? 'qw-table qw-fixed' : 'qw-table' },
    h('caption', {}, caption),
    widths ? h('colgroup', {}, widths.map((w) => h('col', { style: { width: w } }))) : null,
    h('thead', {}, h('tr', {}, headings.map((x) => h('th', { scope: 'col' }, x)))),
    body,
  );
  return { table: t, body };
}

// `text` cut to at most `most` characters at a word's end, with "…" when it was cut.
export function shortText(text, most) {
  const s = String(text ?? '');
  if (s.length <= most) return s;
  const cut = s.slice(0, most - 1);
  const space = cut.lastIndexOf(' ');
  return (space > most / 2 ? cut.slice(0, space) : cut).replace(/[\s,;:(–-]+$/, '') + '…';
}

export function setText(el, text) {
  const s = String(text ?? '');
  if (el.textContent !== s) el.textContent = s;
}

export function clock(ms) {
  const d = new Date(ms);
  return d.toTimeString().slice(0, 8);
}

// "12 s", "3 min", "2 h" since the time stamp.
export function since(ms, now = Date.now()) {
  const s = Math.max(0, Math.round((now - ms) / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  return `${Math.floor(s / 3600)} h ${Math.floor((s % 3600) / 60)} min`;
}

// A long live table drawn as rows of a grid (role "table", "row", "cell"), its body
// filled by a VirtualRows (virtual.js): only the rows in the window are in the page.
// `widths`: one CSS width a column.
let gridTables = 0;
export function gridTable(caption, headings, widths) {
  const id = `qw-grid-${++gridTables}`;
  const columns = widths.join(' ');
  const body = h('div', { role: 'rowgroup', class: 'qw-grid-body' });
  const head = h(
    'div',
    { role: 'rowgroup' },
    h('div', { role: 'row', class: 'qw-grid-row qw-grid-head', style: { gridTemplateColumns: columns } },
      headings.map((x) => h('div', { role: 'columnheader' }, x))),
  );
  const t = h('div', { role: 'table', class: 'qw-grid', 'aria-labelledby': id },
    h('div', { id, class: 'qw-grid-caption' }, caption), head, body);
  return { table: t, body, columns };
}

// A row of a grid table: its first cell a row header, the others cells.
export function gridRow(columns, count, classes = []) {
  const cells = [];
  for (let i = 0; i < count; i++)
    cells.push(h('div', { role: i === 0 ? 'rowheader' : 'cell', class: classes[i] || null }));
  const row = h('div', { role: 'row', class: 'qw-grid-row', style: { gridTemplateColumns: columns } }, cells);
  row.qwCells = cells;
  return row;
}
