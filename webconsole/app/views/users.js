// Users: the unit's web users (the private records "~UDef" it lists as "PI"), and forms
// that add one, change one's level or password, or take one out of use. Each change is a
// "UD" definition; the unit's echo of it is the confirmation, its refusal ("NT") or its
// silence is shown with the reason. With no web user yet the page's user is the built-in
// administrator: the view then opens with the first start, which makes the first Admin
// and logs in again as that user.
//
// What the unit offers: a web user is made and changed by "UD" alone (the login check
// and the websocket's check read only the web-user list; no "NP" web account is needed).
// The unit deletes no web user and frees no user index while it runs, and its "PI"
// records have no removal, so "Remove" gives the user the level "Removed": the unit
// keeps the name and its index, and such a user no longer logs in. Giving it a level
// again ("Admin" or "User") makes it a user again, with its password.
import { h, table, setText } from '../dom.js';
import { requestRecords, requestUserDefinition } from '../protocol.js';
import { guarded } from '../access.js';

// How long the page waits for the unit's echo.
export const ANSWER_MS = 2000;
export const LEVELS = ['Admin', 'User'];
// The level the form to add a user starts at, for every new user: the one that changes
// nothing at the unit. An Admin is made by choosing it, each time.
export const DEFAULT_LEVEL = 'User';
// The level a removed user is given: neither "Admin" nor "User", so it does not log in.
export const REMOVED = 'Removed';
// The login form takes at most 20 characters of name and of password.
export const NAME_MAX = 20;
export const PASSWORD_MAX = 20;
// The user indexes the unit gives out: 2-7.
export const INDEX_SLOTS = 6;

// What the page can log in with: the name travels in the websocket's protocol name
// ("km.qmx.<name>.<session>"), which takes no blanks or separators.
const NAME_CHARS = /^[A-Za-z0-9._~-]+$/;
// Printable ASCII: the login page carries the password back to the unit in a form field.
const PASSWORD_CHARS = /^[\x20-\x7e]+$/;

const isLevel = (level) => LEVELS.some((l) => l.toLowerCase() === String(level ?? '').toLowerCase());

// The level as the table shows it.
export function levelText(level) {
  if (isLevel(level)) return LEVELS.find((l) => l.toLowerCase() === level.toLowerCase());
  if (level === REMOVED) return 'Removed (cannot log in)';
  return `${level || '(none)'} (cannot log in)`;
}

// The reason a name is not taken, '' when it is.
export function checkName(name) {
  if (!name) return 'A name is needed.';
  if (name.length > NAME_MAX) return `At most ${NAME_MAX} characters (the login form takes no more).`;
  if (!NAME_CHARS.test(name)) return 'Only letters, digits and . _ ~ - (no blanks).';
  return '';
}

// The reason a password (typed twice) is not taken, '' when it is.
export function checkPassword(password, again) {
  if (!password) return 'A password is needed.';
  if (password.length > PASSWORD_MAX) return `At most ${PASSWORD_MAX} characters (the login form takes no more).`;
  if (!PASSWORD_CHARS.test(password)) return 'Only printable characters (letters, digits, blanks and signs of ASCII).';
  if (password !== again) return 'The two passwords differ.';
  return '';
}

// A user that logs in: listed with the level "Admin" or "User".
export const active = (u) => !!u && isLevel(u.level);

// Checks a new user ({name, password, again, level}) against the listed users (a Map
// name -> {name, index, level}): {errors: {name, password, level, form}, definition}
// with the definition to send when nothing is wrong.
export function checkNewUser({ name, password, again, level }, users = new Map()) {
  const errors = {};
  const nameProblem = checkName(name);
  if (nameProblem) errors.name = nameProblem;
  else if (active(users.get(name))) errors.name = `${name} is a web user already: change its level or password below.`;
  const passwordProblem = checkPassword(password, again);
  if (passwordProblem) errors.password = passwordProblem;
  if (!LEVELS.includes(level)) errors.level = 'Admin or User.';
  // A removed user keeps its index; a new one needs a free one.
  const holding = [...users.values()].filter((u) => {
    const i = parseInt(u.index, 16);
    return i >= 2 && i <= 7;
  }).length;
  if (!users.has(name) && holding >= INDEX_SLOTS)
    errors.form = `The unit has no user index left: it gives out ${INDEX_SLOTS} and frees none while it runs (removed users keep theirs).`;
  const ok = Object.keys(errors).length === 0;
  return { errors, definition: ok ? { name, index: 0, password, level } : null };
}

// The unit's echo of a definition: the body after "UD" and the user's name, "PI" and
// the stored record "~WEBCONSOLE" NUL "~UDef" NUL name NUL index (4 hex) password NUL
// level NUL. {name, index, level}, or null for another record.
export function readUserEcho(body) {
  if (!body.startsWith('PI')) return null;
  const [device, kind, name, indexAndPassword, level] = body.slice(2).split('\0');
  if (device !== '~WEBCONSOLE' || kind !== '~UDef' || !name || indexAndPassword === undefined || level === undefined)
    return null;
  return { name, index: indexAndPassword.slice(0, 4), level };
}

let ids = 0;
const newId = (stem) => `qw-users-${stem}-${++ids}`;

// A labelled input with its error line.
function field(label, attrs) {
  const id = newId('f');
  const error = h('span', { class: 'qw-field-error', id: `${id}-e` });
  const input = h('input', { id, 'aria-describedby': `${id}-e`, ...attrs });
  const row = h('div', { class: 'qw-field' }, h('label', { for: id }, label), ' ', input, ' ', error);
  return { row, input, error };
}

function levelSelect(label, levels = LEVELS, hint = '') {
  const id = newId('l');
  const error = h('span', { class: 'qw-field-error', id: `${id}-e` });
  const input = h('select', { id, 'aria-describedby': `${id}-h ${id}-e` }, levels.map((l) => h('option', { value: l }, l)));
  const row = h('div', { class: 'qw-field' }, h('label', { for: id }, label), ' ', input, ' ', h('span', { id: `${id}-h`, class: 'qw-hint' }, hint), ' ', error);
  return { row, input, error };
}

export function createUsersView(store, { logIn = defaultLogIn, logout = defaultLogout } = {}) {
  const root = h('div', { class: 'qw-view' });
  const progress = h('p', { role: 'status', 'aria-live': 'polite' }, 'Asking the unit for its web users …');

  // ---- Sending one definition ----

  // Sends `definition`, shows the outcome in `result`; `then(echo)` once the unit took it.
  function send(definition, result, then = () => {}) {
    setText(result, 'Sent; waiting for the unit …');
    let finished = false;
    const offs = [];
    const finish = (words, echo) => {
      if (finished) return;
      finished = true;
      for (const off of offs) off();
      setText(result, words);
      if (echo) {
        // The list again: what the unit now holds.
        store.send(requestRecords(store.user, 'PI', ['PI']));
        then(echo);
      }
    };
    offs.push(
      store.on('note', (m) => {
        if (m.letters !== 'UD') return;
        const echo = readUserEcho(m.body);
        if (!echo || echo.name !== definition.name) return;
        if (echo.level.toLowerCase() !== definition.level.toLowerCase())
          finish(`Not taken: the unit keeps ${echo.name} as ${levelText(echo.level)} (see its output for why).`);
        else if (parseInt(echo.index, 16) > 7)
          finish(`Done, but the unit had no user index left for ${echo.name}: it cannot use the web console.`, echo);
        else finish('Done', echo);
      }),
    );
    offs.push(
      store.on('refusal', (r) => {
        if (r.letters === 'UD') finish(`Refused: ${r.reason}`);
      }),
    );
    const timer = setTimeout(
      () => finish('No answer from the unit within 2 s: the definition was not taken (see the unit\'s output for why).'),
      ANSWER_MS,
    );
    offs.push(() => clearTimeout(timer));
    store.send(requestUserDefinition(store.user, definition));
  }

  // ---- First start ----

  const firstName = field('Name', { type: 'text', autocomplete: 'off', maxlength: String(NAME_MAX) });
  const firstPassword = field('Password', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const firstAgain = field('Password again', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const firstButton = h('button', { type: 'submit' }, 'Make the first Admin');
  const firstResult = h('p', { role: 'status', 'aria-live': 'polite' });
  const firstForm = h(
    'form',
    { 'aria-label': 'The first Admin', class: 'qw-form' },
    firstName.row,
    firstPassword.row,
    firstAgain.row,
    firstButton,
    firstResult,
  );
  const firstStart = h(
    'section',
    { 'aria-labelledby': 'qw-users-first', hidden: true },
    h('h2', { id: 'qw-users-first' }, 'First start'),
    h(
      'p',
      {},
      'The unit has no web users yet: you are logged in as its built-in administrator vobre. Make the first web user, an Admin, here. ',
      h('strong', {}, 'Once the first web user exists, the built-in administrator vobre stops working: it no longer logs in.'),
      ' Keep the new name and password; the page then logs you in again as the new user.',
    ),
    firstForm,
  );
  firstForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = firstName.input.value.trim();
    const password = firstPassword.input.value;
    const r = checkNewUser({ name, password, again: firstAgain.input.value, level: 'Admin' }, store.webUsers);
    setText(firstName.error, r.errors.name ?? '');
    setText(firstPassword.error, r.errors.password ?? '');
    setText(firstResult, r.errors.form ?? '');
    if (!r.definition) return;
    firstButton.disabled = true;
    send(r.definition, firstResult, async () => {
      setText(firstResult, `Done. Logging in again as ${name} …`);
      // This page's session of the built-in administrator ends, and the new user's
      // credentials are posted to the main page as its login form does (a login is a
      // POST only: a password never stands in a URL).
      await logout(store.session.sessionId);
      logIn(name, password);
    });
    // Not taken: the form can be sent again.
    setTimeout(() => {
      if (!/^Done/.test(firstResult.textContent)) firstButton.disabled = false;
    }, ANSWER_MS + 50);
  });

  // ---- The list ----

  const { table: usersTable, body: usersBody } = table('Web users', ['Name', 'Level']);
  const rows = new Map(); // name -> {tr, level}
  const none = h('p', {}, 'The unit has no web users.');

  // ---- Adding ----

  const addName = field('Name', { type: 'text', autocomplete: 'off', maxlength: String(NAME_MAX) });
  const addPassword = field('Password', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const addAgain = field('Password again', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const addLevel = levelSelect(
    'Level',
    LEVELS,
    `Each new user starts at ${DEFAULT_LEVEL}: a User reads the unit and changes only the records an Admin allows it; choose Admin for one who may change everything, web users included.`,
  );
  addLevel.input.value = DEFAULT_LEVEL;
  const addButton = h('button', { type: 'submit' }, 'Add the user');
  const addResult = h('p', { role: 'status', 'aria-live': 'polite' });
  const addForm = h(
    'form',
    { 'aria-labelledby': 'qw-users-add', class: 'qw-form' },
    h('h3', { id: 'qw-users-add' }, 'Add a user'),
    addName.row,
    addPassword.row,
    addAgain.row,
    addLevel.row,
    addButton,
    addResult,
  );
  addForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const name = addName.input.value.trim();
    const r = checkNewUser(
      { name, password: addPassword.input.value, again: addAgain.input.value, level: addLevel.input.value },
      store.webUsers,
    );
    setText(addName.error, r.errors.name ?? '');
    setText(addPassword.error, r.errors.password ?? '');
    setText(addLevel.error, r.errors.level ?? '');
    setText(addResult, r.errors.form ?? '');
    if (!r.definition) return;
    send(r.definition, addResult, () => {
      // Taken: the form is ready for the next user, at the named level again (the last
      // one's level is not the next one's).
      addName.input.value = '';
      addPassword.input.value = '';
      addAgain.input.value = '';
      addLevel.input.value = DEFAULT_LEVEL;
    });
  });

  // ---- Changing ----

  const whoId = newId('who');
  const who = h('select', { id: whoId });
  const newLevel = levelSelect('New level');
  const levelButton = h('button', { type: 'button' }, 'Change the level');
  const newPassword = field('New password', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const newAgain = field('New password again', { type: 'password', autocomplete: 'new-password', maxlength: String(PASSWORD_MAX) });
  const passwordButton = h('button', { type: 'submit' }, 'Change the password');
  // A form of its own: the browser keeps new passwords apart from a login's.
  const passwordForm = h(
    'form',
    { 'aria-label': 'Password change' },
    h('fieldset', {}, h('legend', {}, 'Password'), newPassword.row, newAgain.row, passwordButton),
  );
  const removeButton = h('button', { type: 'button' }, 'Remove the user');
  const changeResult = h('p', { role: 'status', 'aria-live': 'polite' });
  const changeForm = h(
    'section',
    { 'aria-labelledby': 'qw-users-change', class: 'qw-form' },
    h('h3', { id: 'qw-users-change' }, 'Change a user'),
    h('div', { class: 'qw-field' }, h('label', { for: whoId }, 'User'), ' ', who),
    h('fieldset', {}, h('legend', {}, 'Level'), newLevel.row, levelButton),
    passwordForm,
    h(
      'fieldset',
      {},
      h('legend', {}, 'Remove'),
      h(
        'p',
        {},
        'The unit deletes no web user: a removed user keeps its name and user index in the list with the level "Removed", and no longer logs in (a page it has open ends at once). Give it a level again to bring it back, with its password.',
      ),
      removeButton,
    ),
    changeResult,
  );
  const chosen = () => store.webUsers.get(who.value);
  levelButton.addEventListener('click', () => {
    const u = chosen();
    if (!u) return setText(changeResult, 'Choose a user.');
    // An empty password: the unit keeps the user's own.
    send({ name: u.name, index: 0, password: '', level: newLevel.input.value }, changeResult);
  });
  passwordForm.addEventListener('submit', (e) => {
    e.preventDefault();
    const u = chosen();
    if (!u) return setText(changeResult, 'Choose a user.');
    const problem = checkPassword(newPassword.input.value, newAgain.input.value);
    setText(newPassword.error, problem);
    if (problem) return setText(changeResult, '');
    send({ name: u.name, index: 0, password: newPassword.input.value, level: u.level }, changeResult, () => {
      newPassword.input.value = '';
      newAgain.input.value = '';
    });
  });
  removeButton.addEventListener('click', () => {
    const u = chosen();
    if (!u) return setText(changeResult, 'Choose a user.');
    if (!active(u)) return setText(changeResult, `${u.name} is removed already.`);
    send({ name: u.name, index: 0, password: '', level: REMOVED }, changeResult);
  });

  // A User's page shows the forms read-only: the unit refuses a User's definitions.
  const changes = guarded(store, { what: 'add or change web users', refused: 'user definitions' }, addForm, changeForm);
  const manage = h('div', { hidden: true }, usersTable, none, changes.root);
  root.append(progress, firstStart, manage);

  // ---- Keeping current ----

  function drawUser(u) {
    let row = rows.get(u.name);
    if (!row) {
      const nameCell = h('td', {}, u.name);
      const levelCell = h('td', {});
      row = { tr: h('tr', {}, nameCell, levelCell), levelCell };
      rows.set(u.name, row);
      // In name order.
      const after = [...rows.keys()].filter((n) => n !== u.name && rows.get(n).tr.isConnected).sort().find((n) => n > u.name);
      usersBody.insertBefore(row.tr, after ? rows.get(after).tr : null);
      const option = h('option', { value: u.name }, u.name);
      const optionAfter = [...who.options].find((o) => o.value > u.name);
      who.insertBefore(option, optionAfter ?? null);
    }
    setText(row.levelCell, levelText(u.level));
  }

  function drawList() {
    for (const u of store.webUsers.values()) drawUser(u);
    none.hidden = store.webUsers.size > 0;
    if (store.builtInAdmin === null) return;
    setText(progress, '');
    firstStart.hidden = store.builtInAdmin !== true;
    manage.hidden = store.builtInAdmin === true;
  }

  store.on('web-users', drawList);
  store.on('reset', () => {
    rows.clear();
    usersBody.replaceChildren();
    who.replaceChildren();
    setText(progress, 'Asking the unit for its web users …');
  });
  drawList();
  return { root };
}

// Logs in at the unit's main page: a form posted as the login page's own form is. The page
// opens on the Users view, where the first Admin was made.
function defaultLogIn(name, password) {
  const form = document.createElement('form');
  form.method = 'POST';
  form.action = '/windex.html#Users';
  form.hidden = true;
  for (const [field, value] of [['au', name], ['ap', password]]) {
    const input = document.createElement('input');
    input.type = 'hidden';
    input.name = field;
    input.value = value;
    form.append(input);
  }
  document.body.append(form);
  form.submit();
}

// Ends this page's session at the unit (the login page's Logout), whatever it answers.
async function defaultLogout(sessionId) {
  if (!sessionId) return;
  try {
    await fetch(`/wlogin.html?exit=Logout&_se=${encodeURIComponent(sessionId)}`, { cache: 'no-store' });
  } catch {
    // The login that follows is what counts.
  }
}
