// Debug screen: the unit's console in the browser (its log, or the debug page it shows)
// and a keyboard line whose keys go to the unit's keyboard.
import { h, setText } from '../dom.js';
import { requestPage, requestWebKeys } from '../protocol.js';
import { Screen, Log } from '../terminal.js';

export function createDebugScreenView(store) {
  const root = h('div', { class: 'qw-view' });
  const mode = h('p', { role: 'status', 'aria-live': 'polite' }, 'Opening the debug screen …');
  const screen = h('pre', { class: 'qw-terminal', role: 'region', 'aria-label': 'Debug screen', tabindex: '0' });
  const keys = h('input', { type: 'text', 'aria-label': 'Keys to the unit', autocomplete: 'off', size: '40' });
  const esc = h('button', { type: 'button' }, 'Send Esc');
  const form = h(
    'form',
    { class: 'qw-toolbar' },
    h('label', {}, 'Keys to the unit ', keys),
    ' ',
    h('button', { type: 'submit' }, 'Send'),
    ' ',
    esc,
  );
  root.append(mode, screen, form);

  const log = new Log();
  const page = new Screen();
  let showing = 'log';
  let opened = false;
  let frame = 0;

  // Drawn only while the view is shown, and then the log by its new lines alone: a full
  // redraw of the log at every line kept the page's main thread busy while the unit
  // printed.
  let visible = false;
  let drawnTotal = -1; // log lines drawn; -1: the view must be drawn anew
  const KEPT_NODES = 200;
  function draw() {
    if (frame || !visible) return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      const stick = screen.scrollTop + screen.clientHeight >= screen.scrollHeight - 4;
      if (showing === 'page') {
        setText(screen, page.text());
        drawnTotal = -1;
        return;
      }
      if (drawnTotal < 0 || log.total - drawnTotal > log.limit) {
        setText(screen, log.lines.join('\n') + (log.lines.length ? '\n' : ''));
      } else {
        const fresh = log.since(drawnTotal);
        if (fresh.length) screen.append(fresh.join('\n') + '\n');
        while (screen.childNodes.length > KEPT_NODES) screen.firstChild.remove();
      }
      drawnTotal = log.total;
      if (stick) screen.scrollTop = screen.scrollHeight;
    });
  }

  store.on('page', (m) => {
    if (m.page !== 'QMXDBGH') return;
    switch (m.section) {
      case 'T':
        break;
      case 'S':
        log.write(m.html.replace(/^<center[\s\S]*?<\/center>/i, ''));
        setText(mode, 'The unit\'s console log, live.');
        break;
      case 'C':
        log.write(m.html);
        break;
      case 'A':
        log.line(m.html);
        if (showing !== 'log') {
          setText(mode, 'The unit\'s console log, live.');
          drawnTotal = -1;
        }
        showing = 'log';
        break;
      case 'i':
      case 'I':
        page.write(m.html);
        if (showing !== 'page') setText(mode, 'The unit shows a debug page, live.');
        showing = 'page';
        drawnTotal = -1;
        break;
      default:
        return;
    }
    draw();
  });

  function send(codes) {
    store.sendAll(requestWebKeys(store.user, codes));
  }
  form.addEventListener('submit', (e) => {
    e.preventDefault();
    const codes = [...keys.value].map((c) => c.charCodeAt(0) & 0xff);
    codes.push(13);
    send(codes);
    keys.value = '';
  });
  esc.addEventListener('click', () => send([27]));

  function open() {
    opened = true;
    store.send(requestPage(store.user, 'QMXDBGH'));
  }
  store.on('link', (link) => {
    if (link.state !== 'connected') {
      if (opened) setText(mode, 'The debug screen waits for the link.');
    }
  });
  store.on('reset', () => {
    log.lines = [];
    log.partial = '';
    log.total = 0;
    page.clear();
    showing = 'log';
    drawnTotal = -1;
    draw();
  });

  return {
    root,
    // Opened when the view is first shown and after every reconnection while open.
    shown() {
      visible = true;
      drawnTotal = -1;
      draw();
      if (!opened && store.link.state === 'connected') open();
    },
    hidden() {
      visible = false;
    },
    connected() {
      if (opened) open();
    },
  };
}
