// Options: the unit's start-up option file QMXARG.TXT, read and written through the text
// file transfer ("FT"). Every line is checked by the rules of the unit's own start-up
// option table (qmxweb/options.js, written by the build from it) before anything is
// written: a refused line is named beside it with its value and what the option takes,
// and the file goes back to the unit only when every line passes. The unit reads the
// file at start-up: a change takes effect when it restarts.
import { h, setText } from '../dom.js';
import { requestFileTransfer, readFileTransferReply, FT_BLOCK } from '../protocol.js';
import { guarded } from '../access.js';

export const OPTION_FILE = '/QMXARG.TXT';
// How long one FT request waits for its reply.
export const FT_ANSWER_MS = 5000;

const SWITCH_WORDS = ['enable', 'on', 'disable', 'off'];

function numberOf(text) {
  if (/^[-+]?\d+$/.test(text)) return parseInt(text, 10);
  if (/^0[xX][0-9a-fA-F]+$/.test(text)) return parseInt(text, 16);
  return null;
}

const wordsOf = (option) => (option.words ? option.words.split('|') : []);
const hasWord = (option, v) => wordsOf(option).some((w) => w.toLowerCase() === v.toLowerCase());
const hasRange = (option) => option.min <= option.max;

// Why `value` is not a value of `option`'s choice (one of its words or a number in its
// range), or null. An option that declares neither takes any value that is not empty.
function choiceProblem(option, value) {
  if (value === '') return 'is empty';
  if (hasWord(option, value)) return null;
  const n = numberOf(value);
  if (hasRange(option) && n !== null) return n >= option.min && n <= option.max ? null : `is ${n}, outside ${option.min} to ${option.max}`;
  if (!hasRange(option) && !option.words) return null;
  return 'is none of the values it takes';
}

function valueProblem(option, value) {
  switch (option.kind) {
    case 'Choice':
      return choiceProblem(option, value);
    case 'Fields': {
      const parts = value.split(option.separator);
      if (parts.length < option.fields) return `has ${parts.length} part${parts.length === 1 ? '' : 's'}; it takes ${option.fields} between "${option.separator}"`;
      // The last field takes the rest (a variable's value may hold the separator).
      const fields = [...parts.slice(0, option.fields - 1), parts.slice(option.fields - 1).join(option.separator)];
      if (fields.some((f) => f.trim() === '')) return 'has an empty part';
      // The first field by the option's range and words; the others, where the option has
      // words, a number or one of them.
      const first = fields[0].trim();
      if (hasRange(option) || option.words) {
        const p = choiceProblem(option, first);
        if (p) return `its first part "${first}" ${p}`;
      }
      for (const f of fields.slice(1).map((x) => x.trim()))
        if (option.words && numberOf(f) === null && !hasWord(option, f)) return `its part "${f}" is none of ${wordsOf(option).join(', ')}`;
      return null;
    }
    case 'Address': {
      if (/^\d{1,3}(\.\d{1,3}){3}$/.test(value)) return value.split('.').every((x) => Number(x) <= 255) ? null : 'has a part above 255';
      if (/^(0[xX])?[0-9a-fA-F]{1,8}$/.test(value)) return null;
      return 'is not an address';
    }
    case 'Interface':
      if (value === '') return 'is empty';
      return value.length <= 9 && !/\s/.test(value) ? null : `is ${value.length} characters; at most 9, no blanks`;
    default:
      // A word, a folder, a name the unit knows: the page sees only that one is given.
      return value === '' ? 'is empty' : null;
  }
}

// Checks one line of the option file by the table's rules: null when the unit takes it
// (or it is a comment or blank), else {name, value, reason}.
export function checkOptionLine(line, { options, switches }) {
  const text = line.replace(/[\r\n]+$/, '');
  if (text === '' || text.startsWith(';')) return null;
  // A line of blanks is read as no option.
  if (/^\s+$/.test(text)) return null;
  const eq = text.indexOf('=');
  const name = (eq < 0 ? text : text.slice(0, eq)).trim();
  const raw = eq < 0 ? '' : text.slice(eq + 1);
  const value = raw.trim();
  const sw = switches.find((k) => k.toLowerCase() === name.toLowerCase());
  for (const option of options) {
    if (option.form === 'FieldParser') {
      if (name.replace(/\s+/g, '') !== option.name || eq < 0) continue;
    } else if (!text.startsWith(option.name + '=')) {
      if (name === option.name)
        return { name, value, reason: `has a blank ${text.startsWith(' ') || text.startsWith('\t') ? 'before the name' : 'between the name and "="'}: the unit ignores the line` };
      continue;
    }
    const word = option.form === 'Text' || option.form === 'FieldParser' ? value : value.split(/\s+/)[0];
    const refuse = (why) => ({ name: option.name, value: word, reason: `"${word}" is refused (${why}); ${option.name} takes ${option.takes ?? 'a value of its form'}` });
    if (option.form === 'OnOff') return ['on', 'off'].includes(word.toLowerCase()) ? null : refuse('not on or off');
    if (option.form === 'EnableOnOff') return SWITCH_WORDS.includes(word.toLowerCase()) ? null : refuse('not enable, disable, on or off');
    if (word.length > 95) return refuse('longer than 95 characters');
    const problem = valueProblem(option, word);
    return problem ? refuse(problem) : null;
  }
  if (sw) {
    if (SWITCH_WORDS.includes(value.toLowerCase())) return null;
    return { name: sw, value, reason: `"${value}" is refused; ${sw} takes on, off, enable or disable` };
  }
  return { name, value, reason: `"${name}" is not an option the unit knows (it would say "unrecognized argument")` };
}

// Every line's problem: [{line (1-based), text, name, value, reason}].
export function checkOptionFile(text, table) {
  const out = [];
  text.split('\n').forEach((line, i) => {
    if (i === text.split('\n').length - 1 && line === '') return;
    const p = checkOptionLine(line, table);
    if (p) out.push({ line: i + 1, text: line, ...p });
  });
  return out;
}

// The blocks an upload sends: the text cut into FT_BLOCK characters each.
export function uploadBlocks(text, size = FT_BLOCK) {
  const blocks = [];
  for (let i = 0; i < text.length; i += size) blocks.push(text.slice(i, i + size));
  return blocks;
}

// One FT request and its reply ({reply} or {refused: reason} or {silent}).
export function fileTransfer(store, fields, ms = FT_ANSWER_MS) {
  return new Promise((resolve) => {
    const offs = [];
    const finish = (r) => {
      for (const off of offs) off();
      resolve(r);
    };
    offs.push(
      store.on('note', (m) => {
        if (m.letters !== 'FT') return;
        const reply = readFileTransferReply(m.body);
        if (reply && reply.code === fields.code && reply.name === fields.name && (reply.flags === (fields.flags ?? 0))) finish({ reply });
      }),
      store.on('refusal', (m) => {
        if (m.letters === 'FT') finish({ refused: m.reason });
      }),
    );
    const timer = setTimeout(() => finish({ silent: true }), ms);
    offs.push(() => clearTimeout(timer));
    store.send(requestFileTransfer(store.user, fields));
  });
}

const failure = (what, r) => new Error(r.refused ? `the unit refused to ${what}: ${r.refused}` : `no answer from the unit to ${what}`);

// The whole file: its size in blocks, then each block.
export async function readTextFile(store, name) {
  const size = await fileTransfer(store, { code: 'Q', name });
  if (!size.reply) throw failure(`tell the size of ${name}`, size);
  let text = '';
  for (let b = 1; b <= size.reply.count; ++b) {
    const r = await fileTransfer(store, { code: 'R', block: b, name });
    if (!r.reply) throw failure(`read block ${b} of ${name}`, r);
    text += r.reply.data;
  }
  return { text, exists: size.reply.count > 0 };
}

// Writes the whole file: the upload started, each block appended, the upload committed.
export async function writeTextFile(store, name, text) {
  const blocks = uploadBlocks(text);
  const start = await fileTransfer(store, { flags: 0x01, code: 'Q', block: blocks.length, name });
  if (!start.reply) throw failure(`start writing ${name}`, start);
  for (const [i, payload] of blocks.entries()) {
    const r = await fileTransfer(store, { code: 'W', block: i + 1, name, payload });
    if (!r.reply) throw failure(`write block ${i + 1} of ${name}`, r);
    if (r.reply.count !== i + 1) throw new Error(`the unit could not write block ${i + 1} of ${name}`);
  }
  const commit = await fileTransfer(store, { flags: 0x04, code: 'Q', name });
  if (!commit.reply) throw failure(`put ${name} in place`, commit);
}

// FALSE when the page's user is a web user of level User: the unit refuses FT writes from
// a User, but not the start of an upload, which empties the file: the page does not begin.
export function mayWriteFiles(store) {
  const level = store.webUsers?.get(store.user)?.level ?? store.session?.level ?? '';
  return !/^user$/i.test(String(level).trim());
}

async function loadTable() {
  try {
    const m = await import('../options.js');
    return { options: m.options ?? [], switches: m.switches ?? [] };
  } catch {
    return null;
  }
}

export function createOptionsView(store, tableGiven = null) {
  const root = h('div', { class: 'qw-view' });
  const read = h('button', { type: 'button' }, 'Read QMXARG.TXT');
  const check = h('button', { type: 'button' }, 'Check the lines');
  const write = h('button', { type: 'button' }, 'Write QMXARG.TXT');
  const status = h('p', { role: 'status', 'aria-live': 'polite', 'aria-label': 'Option file progress' });
  const problems = h('div', { role: 'alert' });
  const editor = h('textarea', { 'aria-label': 'Option file lines', rows: '20', cols: '80', spellcheck: 'false' });
  const list = h('ol', { 'aria-label': 'Option lines checked' });
  write.disabled = true;
  root.append(
    h('p', {}, 'The start-up options of the unit (QMXARG.TXT in its system folder); the unit reads them when it starts.'),
    // The unit hands the option file to an Admin's session only: a User sees why.
    guarded(store, { what: 'read or write QMXARG.TXT', refused: 'reads and writes of the option file' },
            h('div', { class: 'qw-toolbar' }, read, ' ', check, ' ', write)).root,
    status,
    problems,
    editor,
    list,
  );
  let tablePromise = tableGiven ? Promise.resolve(tableGiven) : null;
  const table = () => (tablePromise ??= loadTable());

  async function runCheck() {
    const t = await table();
    list.replaceChildren();
    if (!t) {
      problems.replaceChildren(h('p', {}, 'The option table (qmxweb/options.js) could not be loaded: nothing is written unchecked.'));
      write.disabled = true;
      return null;
    }
    const text = editor.value;
    const lines = text.split('\n');
    if (lines.at(-1) === '') lines.pop();
    let refused = 0;
    lines.forEach((line) => {
      const p = checkOptionLine(line, t);
      if (p) refused += 1;
      list.append(
        h('li', { class: p ? 'qw-refused' : '' }, h('code', {}, line || ' '), p ? h('span', { class: 'qw-field-error' }, ` — refused: ${p.name}: ${p.reason}`) : ' — ok'),
      );
    });
    write.disabled = refused > 0;
    setText(status, refused ? `${refused} line${refused === 1 ? ' is' : 's are'} refused: nothing is written until every line passes.` : `All ${lines.length} lines pass.`);
    return refused;
  }

  read.addEventListener('click', async () => {
    problems.replaceChildren();
    setText(status, `Reading ${OPTION_FILE.slice(1)} …`);
    try {
      const { text, exists } = await readTextFile(store, OPTION_FILE);
      editor.value = text;
      setText(status, exists ? `Read ${text.split('\n').filter(Boolean).length} lines.` : 'The unit has no QMXARG.TXT: it starts with its defaults.');
      await runCheck();
    } catch (e) {
      problems.replaceChildren(h('p', {}, e.message));
      setText(status, '');
    }
  });
  check.addEventListener('click', runCheck);
  editor.addEventListener('input', () => {
    write.disabled = true;
  });
  write.addEventListener('click', async () => {
    problems.replaceChildren();
    const refused = await runCheck();
    if (refused !== 0) return;
    if (!mayWriteFiles(store)) {
      problems.replaceChildren(h('p', {}, 'Not written: the unit does not let a web user of level User write files. Log in as an Admin.'));
      return;
    }
    write.disabled = true;
    let text = editor.value;
    if (text && !text.endsWith('\n')) text += '\n';
    setText(status, `Writing ${OPTION_FILE.slice(1)} …`);
    try {
      await writeTextFile(store, OPTION_FILE, text);
      const back = await readTextFile(store, OPTION_FILE);
      if (back.text !== text) throw new Error('the file read back is not what was written');
      setText(status, 'Written and read back. The unit takes the options when it restarts.');
    } catch (e) {
      problems.replaceChildren(h('p', {}, `Not written: ${e.message}`));
      setText(status, '');
    }
  });
  return { root };
}
