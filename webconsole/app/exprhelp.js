// The expression language's reference beside the Expression view's editor: every keyword
// of the unit's own keyword table with what it takes and gives, and the expressions of the
// examples, from qmxweb/expressions.js (which the build writes from the program).
import { h, setText } from './dom.js';

// The keywords by their group, the groups in the order their first keyword comes in the
// table, each group's keywords in table order.
export function groupKeywords(keywords) {
  const groups = new Map();
  for (const k of keywords) {
    if (!groups.has(k.group)) groups.set(k.group, []);
    groups.get(k.group).push(k);
  }
  return [...groups].map(([group, list]) => ({ group, keywords: list }));
}

// How a keyword is written: its name and what goes between its parentheses.
export const keywordCall = (k) => `${k.name}(${k.arguments})`;

// The keywords a search finds: every word of the query (case ignored) in the keyword's
// name, its arguments or what it gives; a keyword whose name is the query comes first.
export function matchKeywords(keywords, query) {
  const words = String(query).trim().toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return keywords.slice();
  const found = keywords.filter((k) => {
    const text = `${k.name} ${k.arguments} ${k.gives}`.toLowerCase();
    return words.every((w) => text.includes(w));
  });
  const exact = String(query).trim().toUpperCase();
  return [...found.filter((k) => k.name === exact), ...found.filter((k) => k.name !== exact)];
}

// The reference's region: a search box, the keywords by group, the examples (each with a
// button that puts it in the editor through `use(text)`, when given).
export function createExpressionHelp({ keywords = [], examples = [] } = {}, use = null) {
  const search = h('input', { type: 'search', class: 'qw-search', 'aria-label': 'Find a keyword', placeholder: 'Keyword or word, e.g. XPT, tally' });
  const count = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Keywords found' });
  const list = h('div', { class: 'qw-help-list', tabindex: '0', role: 'region', 'aria-label': 'Keywords' });
  const items = new Map();
  for (const { group, keywords: ks } of groupKeywords(keywords)) {
    const dl = h('dl', { class: 'qw-help-keywords' });
    for (const k of ks) {
      const dt = h('dt', { class: 'qw-text' }, keywordCall(k));
      const dd = h('dd', {}, k.gives);
      dl.append(dt, dd);
      items.set(k.name, { dt, dd, section: null });
    }
    const section = h('section', { 'aria-label': group }, h('h4', {}, group), dl);
    for (const k of ks) items.get(k.name).section = section;
    list.append(section);
  }
  function filter() {
    const found = new Set(matchKeywords(keywords, search.value).map((k) => k.name));
    const shownSections = new Set();
    for (const [name, it] of items) {
      const on = found.has(name);
      it.dt.hidden = !on;
      it.dd.hidden = !on;
      if (on) shownSections.add(it.section);
    }
    for (const it of items.values()) it.section.hidden = !shownSections.has(it.section);
    setText(count, search.value.trim() ? `${found.size} of ${keywords.length} keywords` : `${keywords.length} keywords`);
  }
  search.addEventListener('input', filter);
  filter();
  const exampleList = h(
    'ul',
    { class: 'qw-help-examples', 'aria-label': 'Examples' },
    examples.map((e) =>
      h(
        'li',
        {},
        h('code', { class: 'qw-wrap' }, e.text),
        h('span', { class: 'qw-help-where' }, ` (${e.where})`),
        use ? h('button', { type: 'button', onclick: () => use(e.text) }, 'Put in the editor') : null,
      ),
    ),
  );
  return h(
    'section',
    { 'aria-label': 'Expression language', class: 'qw-expr-help' },
    h('h3', {}, 'Expression language'),
    keywords.length
      ? h('p', {}, 'A keyword is written before its arguments in parentheses, a text in single quotes; a router\'s input or output is written ROUTER::name.')
      : h('p', { role: 'alert' }, 'The expression reference (expressions.js) is not installed on the unit.'),
    h('div', { class: 'qw-toolbar' }, search),
    count,
    list,
    examples.length ? h('h4', {}, 'Examples') : null,
    exampleList,
  );
}
