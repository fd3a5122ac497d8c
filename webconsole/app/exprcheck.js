// The page's look at an expression before it goes to the unit: the slips an installer
// makes that the unit takes without a word and a display then shows as text (a keyword
// mistyped, a bracket or a quote left open, a router named that the unit does not have).
// It reads the text as the unit's evaluator does: a keyword is a name of the unit's
// keyword table (qmxweb/expressions.js, which the build writes from the program), case
// ignored, followed by any spaces and '('; text between ' or " quotes is taken as it is;
// '(' opens a group or a keyword's arguments and ')' closes it (a ')' that closes nothing
// ends the evaluation: what follows it is not read); a router's input or output is written
// <router>::<number>[<level>].
//
// checkExpression(text, {keywords, routers}) -> [{at, what}]
//   keywords: the keyword table's names; routers: the router names the unit has, or null
//   when not known (no router is then named unknown). `at` is the finding's character
//   (1 the first), `what` the words the view shows. None: nothing to look at.

const WORD = /[A-Za-z][A-Za-z0-9]*/y;

// The keyword nearest to an unknown name: one letter changed, added, dropped or two
// swapped; null when none is that near.
export function nearestKeyword(name, keywords) {
  const n = name.toUpperCase();
  const near = (k) => {
    if (Math.abs(k.length - n.length) > 1 || k === n) return false;
    if (k.length === n.length) {
      const diff = [...k].map((c, i) => (c !== n[i] ? i : -1)).filter((i) => i >= 0);
      if (diff.length === 1) return true;
      return diff.length === 2 && diff[1] === diff[0] + 1 && k[diff[0]] === n[diff[1]] && k[diff[1]] === n[diff[0]];
    }
    const [long, short] = k.length > n.length ? [k, n] : [n, k];
    for (let i = 0; i < long.length; i++) if (long.slice(0, i) + long.slice(i + 1) === short) return true;
    return false;
  };
  return keywords.map((k) => String(k).toUpperCase()).find(near) ?? null;
}

export function checkExpression(text, { keywords = [], routers = null } = {}) {
  const s = String(text ?? '');
  const known = new Set(keywords.map((k) => String(k).toUpperCase()));
  const found = [];
  const open = []; // {ch, at}
  let quote = null; // {ch, at}
  for (let i = 0; i < s.length; i++) {
    const c = s[i];
    if (quote) {
      if (c === quote.ch) quote = null;
      continue;
    }
    if (c === '"' || c === "'") {
      quote = { ch: c, at: i + 1 };
      continue;
    }
    if (c === '(' || c === '[') {
      open.push({ ch: c, at: i + 1 });
      continue;
    }
    if (c === ')' || c === ']') {
      const want = c === ')' ? '(' : '[';
      let k = open.length - 1;
      while (k >= 0 && open[k].ch !== want) k--;
      if (k >= 0) {
        // Openers of the other kind above the one it closes were left open.
        for (const o of open.splice(k + 1))
          found.push({ at: o.at, what: `"${o.ch}" at character ${o.at} is not closed before the "${c}" at character ${i + 1}` });
        open.pop();
      } else {
        found.push({
          at: i + 1,
          what:
            c === ')'
              ? `")" at character ${i + 1} closes nothing: the unit stops reading the text there, what follows is not shown`
              : `"]" at character ${i + 1} closes nothing`,
        });
      }
      continue;
    }
    // A name right before '(' (after any spaces) is read as a keyword call.
    if (/[A-Za-z]/.test(c) && (i === 0 || !/[A-Za-z0-9]/.test(s[i - 1]))) {
      WORD.lastIndex = i;
      const word = WORD.exec(s)[0];
      let j = i + word.length;
      while (s[j] === ' ') j++;
      if (s[j] === '(' && !known.has(word.toUpperCase())) {
        const near = nearestKeyword(word, keywords);
        found.push({
          at: i + 1,
          what:
            `"${word}(" at character ${i + 1} is no keyword of the unit's: the display shows "${word}" as text` +
            (near ? ` (did you mean ${near}?)` : ''),
        });
      }
      i += word.length - 1;
    }
  }
  if (quote)
    found.push({
      at: quote.at,
      what: `the quote ${quote.ch} at character ${quote.at} is not closed: the rest of the text is shown as it is`,
    });
  for (const o of open)
    found.push({ at: o.at, what: `"${o.ch}" at character ${o.at} is not closed (a "${o.ch === '(' ? ')' : ']'}" is missing)` });
  if (routers) {
    const list = [...routers].map(String);
    const names = new Set(list.map((r) => r.toUpperCase()));
    const ref = /([^\s'"(),:[\]]+)::/g;
    for (let m; (m = ref.exec(s)) !== null; ) {
      if (names.has(m[1].toUpperCase())) continue;
      const some = list.slice(0, 8).join(', ') + (list.length > 8 ? ' …' : '');
      found.push({
        at: m.index + 1,
        what: `"${m[1]}::" at character ${m.index + 1}: the unit has no router named ${m[1]} (${list.length ? `its routers: ${some}` : 'it has no router'})`,
      });
    }
  }
  return found.sort((a, b) => a.at - b.at);
}
