// What a display shows, read from the result text the unit reports for it: the text
// without its display codes, and its tally lamps from the colour codes, as a TSL
// display reads them (the first colour code colours the text tally, the second both
// side tallies, the third the right-hand tally alone). Colour codes of 256 and more are
// lamp codes (256-259 the left lamp, 260 and more the right lamp), and a lamp list
// ("AF(16)AC(n)CHR(219)" a lamp) lights lamps in turn.

// A display code: an upper- or lower-case keyword, "(", a number, ")".
const CODE = /(LIN|DUR|RGB|HSB|CHR|AC|AJ|AF|AG|AT|CH|GC|SP)\((-?\d{1,30})\)/gi;

export const COLOURS = ['off', 'red', 'green', 'amber'];

export function colourName(n) {
  return COLOURS[n & 3];
}

// The text without display codes (a lamp drawn as CHR(219) is a lamp, not text).
export function displayText(result) {
  return String(result ?? '').replace(CODE, '').replace(/^ $/, '');
}

// {text, left, right}: each a colour name, or null when the text sets none.
export function tallyOf(result) {
  const lamps = { text: null, left: null, right: null };
  let count = 0;
  let lampList = false;
  for (const m of String(result ?? '').matchAll(CODE)) {
    const keyword = m[1].toUpperCase();
    const n = parseInt(m[2], 10);
    if (keyword === 'AF') {
      lampList = n === 16;
      continue;
    }
    if (keyword !== 'AC' || n < 0) continue;
    if (n >= 260) {
      lamps.right = colourName(n - 260);
      continue;
    }
    if (n >= 256) {
      lamps.left = colourName(n - 256);
      continue;
    }
    if (lampList) {
      // A lamp of a lamp list: the first lit lamp is the left, the next the right.
      const side = lamps.left === null ? 'left' : 'right';
      lamps[side] = n === 1 ? 'red' : 'off';
      lampList = false;
      continue;
    }
    ++count;
    if (count === 1) lamps.text = colourName(n);
    else if (count === 2) lamps.left = lamps.right = colourName(n);
    else if (count === 3) lamps.right = colourName(n);
  }
  return lamps;
}

// How the tally reads in words: "text red, left red, right red", or "off".
export function tallyWords(lamps) {
  const lit = ['text', 'left', 'right'].filter((k) => lamps[k] && lamps[k] !== 'off');
  if (lit.length === 0) return 'off';
  return lit.map((k) => `${k} ${lamps[k]}`).join(', ');
}
