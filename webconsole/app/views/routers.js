// Routers: each router's outputs with the input each selects now, live.
import { h, table, setText } from '../dom.js';

export function createRoutersView(store) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' });
  const note = h(
    'p',
    {},
    'Outputs and inputs by the names the unit gives them (as an expression writes them after "<router>::"). The unit follows the outputs its configuration refers to (expressions, tally areas, names, takes); a router\'s other outputs are not listed.',
  );
  const list = h('div');
  root.append(note, progress, list);
  const routers = new Map(); // index -> {section, body, rows}

  function ensure(index) {
    const r = store.routers.get(index);
    if (!r) return null;
    let view = routers.get(index);
    if (!view) {
      const { table: t, body } = table(`Router ${r.name}`, ['Output', 'Input']);
      view = { section: h('section', { class: 'qw-router' }, t), table: t, body, rows: new Map() };
      routers.set(index, view);
      const after = [...routers.keys()].filter((k) => k > index).sort((a, b) => a - b)[0];
      list.insertBefore(view.section, after !== undefined ? routers.get(after).section : null);
    }
    setText(view.table.caption, `Router ${r.name}`);
    return view;
  }

  function row(view, router, output) {
    let tr = view.rows.get(output);
    if (!tr) {
      tr = h('tr', {}, h('th', { scope: 'row' }, String(output)), h('td'));
      view.rows.set(output, tr);
      const after = [...view.rows.keys()].filter((k) => k > output).sort()[0];
      view.body.insertBefore(tr, after !== undefined ? view.rows.get(after) : null);
    }
    const input = router.xpt.get(output);
    setText(tr.cells[1], input === null || input === undefined ? 'none' : String(input));
  }

  function redraw(index) {
    const r = store.routers.get(index);
    const view = ensure(index);
    if (!r || !view) return;
    for (const output of r.xpt.keys()) row(view, r, output);
    showState();
  }

  function showState() {
    const s = store.routerList;
    if (s.state === 'loading' && routers.size === 0) setText(progress, 'Loading routers …');
    else if (routers.size === 0 && s.state === 'done') setText(progress, 'No routers are defined');
    else setText(progress, '');
  }

  store.on('router-added', redraw);
  store.on('router', ({ router, outputs }) => {
    const r = store.routers.get(router);
    const view = ensure(router);
    if (!r || !view) return;
    for (const o of outputs) row(view, r, o);
  });
  store.on('router-removed', (index) => {
    routers.get(index)?.section.remove();
    routers.delete(index);
    showState();
  });
  store.on('router-list', showState);
  store.on('reset', () => {
    routers.clear();
    list.replaceChildren();
    showState();
  });
  return root;
}
