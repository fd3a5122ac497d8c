// At a glance: the tally wall. Every status device a tile, its text large and the tile in
// its tally's colour (the text tally its face, the left and right tallies its edges), for
// a spare screen across the room. The tiles follow the same store as the Displays view: a
// change of one display's text or tally changes its tile alone, and the changes of a frame
// are drawn together.
import { h, setText, clock } from '../dom.js';
import { SortedKeys } from '../sorted.js';
import { VirtualRows } from '../virtual.js';
import { FrameBatch, beforePaint } from '../batch.js';
import { tallyWords } from '../displaycodes.js';
import { staleRoutersOf } from '../stale.js';
import { describeDevice, notReportedText } from './displays.js';

// What a display's tile shows, from the status device as the store keeps it: its face
// ("off", "red", "green", "amber", or "unknown" while not reported), its edges, the text
// and the tally in words.
export function tileLook(d) {
  if (!d || d.result === null || d.result === undefined)
    return { face: 'unknown', left: 'off', right: 'off', text: notReportedText(d ?? {}), words: 'unknown', unknown: true };
  const tally = d.tally ?? { text: null, left: null, right: null };
  return {
    face: tally.text ?? 'off',
    left: tally.left ?? 'off',
    right: tally.right ?? 'off',
    text: d.text ?? '',
    words: tallyWords(tally),
    unknown: false,
  };
}

// The wall's measures at a window's width: tiles of at least `min` px across, `height` px
// high, `gap` px apart, and the sizes (px) of the display's name, its tally in words and
// the note of a router down; larger on a larger screen. The wall is a spare screen
// across the room: the name and the words are read from there as the text is (26 to 38 px),
// and a tile is high enough for the note whole (two or three lines) with the words (two).
export function wallMeasures(windowWidth) {
  return windowWidth >= 1800
    ? { min: 290, height: 224, gap: 8, name: 26, tally: 22, note: 19 }
    : { min: 230, height: 176, gap: 8, name: 21, tally: 17, note: 15 };
}

// How many tiles a row of `width` px holds.
export function tilesAcross(width, { min, gap }) {
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

export function createWallView(store, types) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' }, '');
  const count = h('p', { class: 'qw-wall-count' }, '');
  // Only the rows of tiles in the window are in the page (VirtualRows, a row a line of
  // tiles); every display is a tile of the list all the same, each saying its place in it.
  const wall = h('div', { role: 'list', class: 'qw-wall', 'aria-label': 'Tally wall' });
  root.append(progress, count, wall);
  const order = new SortedKeys();
  let across = 0;
  let measures = wallMeasures(innerWidth);

  // A tile of the measures in force (a change of them makes every tile again). The note of
  // a router down wraps rather than end in "…".
  function makeTile() {
    const name = h('span', { class: 'qw-tile-name', style: { fontSize: `${measures.name}px` } });
    const text = h('span', { class: 'qw-tile-text' });
    const stale = h('span', {
      class: 'qw-tile-stale',
      style: { fontSize: `${measures.note}px`, whiteSpace: 'normal', textOverflow: 'clip', overflowWrap: 'anywhere' },
    });
    const words = h('span', { class: 'qw-tile-tally', style: { fontSize: `${measures.tally}px` } });
    const tile = h('div', { role: 'listitem', class: 'qw-tile' }, name, text, stale, words);
    tile.qwName = name;
    tile.qwText = text;
    tile.qwStale = stale;
    tile.qwWords = words;
    tile.qwMeasures = measures;
    return tile;
  }

  // A tile made under other measures (rows are kept across a change of the window's
  // width) takes the sizes in force, so that every tile of the wall reads alike.
  function sized(tile) {
    if (tile.qwMeasures === measures) return;
    tile.qwName.style.fontSize = `${measures.name}px`;
    tile.qwStale.style.fontSize = `${measures.note}px`;
    tile.qwWords.style.fontSize = `${measures.tally}px`;
    tile.qwMeasures = measures;
  }

  // Only what differs is written: a push that repeats what the tile shows changes nothing.
  function fill(tile, key, d, place) {
    sized(tile);
    const name = describeDevice(types, d).name;
    setText(tile.qwName, name);
    if (tile.qwName.title !== name) tile.qwName.title = name;
    const look = tileLook(d);
    setText(tile.qwText, look.text);
    const whole = look.text.trim();
    if (tile.qwText.title !== whole) tile.qwText.title = whole;
    // (a class list's toggle writes the attribute even when nothing changes)
    if (tile.qwText.classList.contains('qw-unknown') !== look.unknown) tile.qwText.classList.toggle('qw-unknown', look.unknown);
    setText(tile.qwWords, look.words);
    // A router the expression reads is down: the tile is what the unit last had from it.
    const note = stale.note(key, clock);
    setText(tile.qwStale, note);
    const why = note ? `router ${note}: the unit keeps the display at what it last had from it` : '';
    if (tile.qwStale.title !== why) tile.qwStale.title = why;
    for (const [k, v] of [['face', look.face], ['left', look.left], ['right', look.right]])
      if (tile.dataset[k] !== v) tile.dataset[k] = v;
    for (const [k, v] of [['aria-posinset', String(place + 1)], ['aria-setsize', String(order.size)]])
      if (tile.getAttribute(k) !== v) tile.setAttribute(k, v);
  }

  // A row of tiles: the displays [row * across, row * across + across) of the order.
  const rows = new VirtualRows(wall, {
    make: () => h('div', { class: 'qw-wall-row' }),
    fill(row, r) {
      const first = r * across;
      const keys = order.keys.slice(first, first + across);
      while (row.children.length < keys.length) row.append(makeTile());
      while (row.children.length > keys.length) row.lastChild.remove();
      keys.forEach((key, i) => {
        const d = store.statusDevices.get(key);
        if (d) fill(row.children[i], key, d, first + i);
      });
    },
    rowIndexFrom: null,
  });
  const rowNumbers = () => Array.from({ length: Math.ceil(order.size / across) }, (_, i) => i);

  // The tiles a row holds and their size follow the window's width.
  function layout(force = false) {
    const m = wallMeasures(innerWidth);
    const now = tilesAcross(wall.clientWidth || innerWidth - 20, m);
    if (!force && now === across && rows.rowHeight === m.height + m.gap && m.name === measures.name) return;
    across = now;
    measures = m;
    rows.rowHeight = m.height + m.gap;
    wall.style.setProperty('--qw-tile-h', `${m.height}px`);
    wall.style.setProperty('--qw-tiles-across', String(across));
    rows.clear();
    rows.setKeys(rowNumbers());
  }
  addEventListener('resize', () => layout());

  function draw(keys) {
    let moved = false;
    const changed = [];
    for (const key of keys) {
      if (key === LIST) continue;
      if (!store.statusDevices.get(key)) {
        if (order.remove(key) >= 0) moved = true;
      } else if (!order.has(key)) {
        order.add(key);
        moved = true;
      } else changed.push(key);
    }
    if (!across) layout(true);
    // A display added or removed moves the tiles after it: every row drawn is filled again.
    if (moved) rows.setKeys(rowNumbers());
    if (moved) for (const r of rows.drawn.keys()) rows.refresh(r);
    else for (const key of changed) rows.refresh(Math.floor(order.position(key) / across));
    setText(count, order.size ? `${order.size} status device${order.size === 1 ? '' : 's'} on the wall` : '');
    showList();
  }
  const LIST = Symbol('list');
  const batch = new FrameBatch(draw, beforePaint);
  const stale = staleRoutersOf(store);
  stale.watch((key) => {
    for (const k of key === undefined ? order.keys : [key]) batch.note(k);
  });

  function showList() {
    const s = store.statusList;
    if (s.state === 'loading')
      setText(progress, s.total ? `Loading status devices … ${s.received} of ${s.total}` : 'Loading status devices …');
    else if (s.state === 'done') setText(progress, order.size ? '' : 'The unit has no status devices defined.');
    else setText(progress, '');
  }

  const note = (key) => batch.note(key);
  store.on('status-device', note);
  store.on('status-device-added', note);
  store.on('status-device-removed', note);
  store.on('status-list', () => batch.note(LIST));
  store.on('reset', () => {
    batch.clear();
    order.clear();
    rows.clear();
    setText(count, '');
    showList();
  });
  return {
    root,
    // Shown: laid out for the window as it is now (its width is known only once shown).
    shown() {
      layout();
    },
  };
}
