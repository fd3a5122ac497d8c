// The web console protocol: every request the page makes and every reply and push the
// unit sends, as text. Nothing else in the application touches these bytes; views and
// the store deal in the plain objects this module reads and makes.
//
// A request is "WE" NUL, the control field "00" NUL, the command letters, the user name,
// NUL, the command's fields and ETX. A websocket frame of the unit carries one reply (or,
// for the debug screen's live lines, several); `readFrame` splits it into messages.

export const NUL = '\0';
export const ETX = '\x03';
export const EOT = '\x04';

const HEADER = 'WE' + NUL + '00' + NUL;

// The longest frame the page sends: the unit reads at most 1,024 bytes a frame.
export const FRAME_LIMIT = 1000;

function hex(value, width) {
  return (value >>> 0).toString(16).toUpperCase().padStart(width, '0').slice(-width);
}

function request(letters, user, fields) {
  return HEADER + letters + user + NUL + fields + ETX;
}

// "CR": the stored records of one or more message types; `recordType` is the name the
// record permissions are held under.
export function requestRecords(user, recordType, mnemonics) {
  return request('CR', user, recordType + NUL + hex(mnemonics.length, 3) + mnemonics.map((m) => m + NUL).join(''));
}

// "CM": one configuration message (its mnemonic and body, as the console takes it).
export function requestConfigMessage(user, message) {
  return request('CM', user, message);
}

// "QR" "SR": the current text of the status device with this key (interface, port and
// address characters). The answer makes the page a live client.
export function requestStatusQuery(user, key) {
  return request('QR', user, 'SR' + key + NUL + NUL);
}

// "QR" "GR": the state of one GPI input of this unit.
export function requestGpiQuery(user, iface, port, address) {
  return request('QR', user, 'GR' + hex(iface, 1) + hex(port, 1) + hex(address, 4) + NUL + NUL + NUL);
}

// "CQ" "D": every port channel's definition.
export function requestPortDefinitions(user) {
  return HEADER + 'CQ' + user + NUL + 'D' + ETX;
}

// "HT": a page the unit builds ("QMXINFO", "QMXDBGH", "QMXFRM").
export function requestPage(user, page) {
  return request('HT', user, page + NUL);
}

// "DBC": debug screen control; code "05" with "1" or "0" switches the screen on or off.
export function requestDebugControl(user, code, param = '') {
  return HEADER + 'DBC' + user + NUL + code + param + ETX;
}

// "DBC" "04": keys for the unit's keyboard, at most 15 a message (character codes 0-255).
export function requestWebKeys(user, codes) {
  const out = [];
  for (let i = 0; i < codes.length; i += 15) {
    const part = codes.slice(i, i + 15);
    out.push(requestDebugControl(user, '04', hex(part.length, 1) + part.map((c) => hex(c & 0xff, 2)).join('')));
  }
  return out;
}

// "ES": an edit-status note passed to every client (who edits which record and column).
export function requestEditStatus(user, editor, record, column, ...status) {
  const stamp = new Date().toISOString().slice(0, 19);
  return request(
    'ES',
    user,
    editor + NUL + record + NUL + column + NUL + stamp + NUL + hex(status.length, 2) + status.map((s) => s + NUL).join(''),
  );
}

// "RX": every router with the input each output selects (the unit's own extension).
export function requestRouters(user) {
  return request('RX', user, '');
}

// "TW": why the status device with this key (as "QR" "SR" names it) shows what it shows:
// the unit's own extension, answered to this page alone (readFrame: kind "trace").
export function requestTrace(user, key) {
  return request('TW', user, key + NUL);
}

// "TX": the names an expression writes for the inputs and outputs a "TW" reply names
// (the unit's own extension, answered to this page alone; readFrame: kind "trace-names").
export function requestTraceNames(user, key) {
  return request('TX', user, key + NUL);
}

// "UD": one web console user's definition, the private record "~UDef" of the web
// console's device type: "PI", "~WEBCONSOLE" NUL "~UDef" NUL, the user's name NUL, the
// user index as 4 hex digits ("0000": the unit gives a new user the lowest free index
// and a listed user keeps its own), the password NUL (empty: a listed user keeps its
// own), the level NUL ("Admin" or "User"), ETX. The unit echoes a definition it takes
// as "UD", the user's name, NUL, "PI" and the stored record body.
export function requestUserDefinition(user, { name, index = 0, password = '', level }) {
  return request(
    'UD',
    user,
    'PI' + '~WEBCONSOLE' + NUL + '~UDef' + NUL + name + NUL + hex(index, 4) + password + NUL + level + NUL,
  );
}

// ---- Record permissions and the web console's private records ----

// Permission action codes: in a reply, which database answered and what it holds; in a
// save, permitted (1, 3) or denied (2, 4). Which database a save changes is the sender's
// privilege, not the code: an Admin's save changes the Admin database, any other user's
// the user's own.
export const PERMISSION_ACTIONS = {
  1: { database: 'Admin', permitted: true },
  2: { database: 'Admin', permitted: false },
  3: { database: 'user', permitted: true },
  4: { database: 'user', permitted: false },
};

// "PR" with count 0: the permissions of web user `target` for the records of message type
// `mnemonic` kept under the record type name `recordType`. The unit answers one numbered
// "PR" reply a permission (readPermissionReply), or the null reply when it has none.
export function requestPermissions(user, { target, recordType, mnemonic }) {
  return request('PR', user, target + NUL + recordType + NUL + mnemonic + NUL + '00' + '000');
}

// "PR" with count n: saves the permission `action` (1 permitted, 2 denied; 3 and 4 alike)
// of each named record for `target`. The names are the records' keys as the unit names
// them, each ended by EOT; as many saves as keep each frame within FRAME_LIMIT. The unit
// answers each change it applied with an update reply; a user, type or record it does
// not know is left out silently.
export function requestPermissionSaves(user, { target, recordType, mnemonic, action, names }) {
  const head = target + NUL + recordType + NUL + mnemonic + NUL + hex(action, 2);
  const overhead = request('PR', user, head + '000').length;
  const out = [];
  let batch = [];
  let size = overhead;
  const flush = () => {
    if (batch.length) out.push(request('PR', user, head + hex(batch.length, 3) + batch.map((n) => n + EOT).join('')));
    batch = [];
    size = overhead;
  };
  for (const name of names) {
    if (batch.length && size + name.length + 1 > FRAME_LIMIT) flush();
    batch.push(name);
    size += name.length + 1;
  }
  flush();
  return out;
}

// A "PI" record of the web console's device type: "PI", "~WEBCONSOLE" NUL, the kind
// (device name) NUL, then the kind's fields.
const PI_HEAD = 'PI' + '~WEBCONSOLE' + NUL;

// "PE": the editor permissions of one editor of the web client, the private record
// "~PEdit": the editor's name NUL, EOT, the byte count (2 hex digits, 0-15), then two
// bitmaps of that many bytes each in hexadecimal (2 characters a byte). The unit stores
// and replays the bitmaps; it reads nothing in them. Its answer is the record sent back
// to every client under "PE".
export function requestEditorPermission(user, { editor, first, second }) {
  return request('PE', user, editorPermissionRecord({ editor, first, second }));
}
export function editorPermissionRecord({ editor, first, second }) {
  return PI_HEAD + '~PEdit' + NUL + editor + NUL + EOT + bitmapFields(first, second);
}

// "PC": column permissions, the private record "~PColn" (or "~SHcol", kept alike): the
// record's name NUL, EOT, the editor's name NUL, the column's name NUL, then the count
// and the two bitmaps as in "PE". Answered under "PC" as "PE" is.
export function requestColumnPermission(user, { kind = '~PColn', record, editor, column, first, second }) {
  return request('PC', user, columnPermissionRecord({ kind, record, editor, column, first, second }));
}
export function columnPermissionRecord({ kind = '~PColn', record, editor, column, first, second }) {
  return PI_HEAD + kind + NUL + record + NUL + EOT + editor + NUL + column + NUL + bitmapFields(first, second);
}

function bitmapFields(first, second) {
  return (first.length / 2).toString(16).padStart(2, '0') + first + second;
}

// "TN": a tally area's name, the private record "~TlyN": the tally-area index (2 hex
// digits, written as the unit writes them back) NUL, the name NUL. Answered under "TN"
// as "PE" is.
export function requestTallyAreaName(user, { index, name }) {
  return request('TN', user, tallyAreaNameRecord({ index, name }));
}
export function tallyAreaNameRecord({ index, name }) {
  return PI_HEAD + '~TlyN' + NUL + (index & 0xff).toString(16).padStart(2, '0') + NUL + name + NUL;
}

// A user option, the configuration message "WO": the unit's interface character, the
// user's name NUL, the option's name NUL, its text NUL (an empty text takes the option
// away). It goes as a "CM"; its echo is the confirmation. A unit keeps only the options
// of its own interface character.
export function userOptionMessage({ unit, user, option, text }) {
  return 'WO' + unit + user + NUL + option + NUL + text + NUL;
}

// "FT": text file transfer, one block a request. `flags`: 0x01 start an upload, 0x02 list
// files, 0x04 commit the upload, 0x08 delete; `code` "R" read block `block`, "W" append
// `payload` (no NUL, no ETX) to the user's upload, "Q" query the size (blocks of `size`
// bytes, at most 512) or the control the flags name. `name` starts with "/" (below the
// unit's system folder).
export const FT_BLOCK = 512;
export function requestFileTransfer(user, { flags = 0, code, block = 0, size = FT_BLOCK, name, payload = '' }) {
  return request('FT', user, hex(flags, 2) + code + hex(block, 3) + hex(size, 3) + name + NUL + payload);
}

// The body of an FT reply (what follows the user's NUL, up to ETX): {flags, code, count,
// length, name, data}; null when it is not one. `count` is the block number of a read,
// the number of blocks of a size query; `data` the block read or the file list.
export function readFileTransferReply(body) {
  const r = new Reader(body);
  const flags = r.hex(2);
  const code = r.take(1);
  const count = r.hex(3);
  const length = r.hex(3);
  const name = r.until(NUL);
  if ([flags, code, count, length, name].includes(null) || !'RWQ'.includes(code)) return null;
  // The data, then the NUL that ends the reply.
  const rest = body.slice(r.at);
  const attached = code === 'R' || (code === 'Q' && flags & 0x02 && !(flags & 0x0c));
  const data = attached ? (rest.endsWith(NUL) ? rest.slice(0, -1) : rest) : '';
  return { flags, code, count, length, name, data };
}

// Several requests in as few frames as fit within FRAME_LIMIT each.
export function packFrames(messages) {
  const frames = [];
  let current = '';
  for (const m of messages) {
    if (current && current.length + m.length > FRAME_LIMIT) {
      frames.push(current);
      current = '';
    }
    current += m;
  }
  if (current) frames.push(current);
  return frames;
}

// ---- Reading what the unit sends ----

// A reading position in one frame's text.
class Reader {
  constructor(text, at = 0) {
    this.text = text;
    this.at = at;
  }
  get left() {
    return this.text.length - this.at;
  }
  startsWith(s) {
    return this.text.startsWith(s, this.at);
  }
  // Up to the next `end` character (not included; it is stepped over). Null when none.
  until(end) {
    const i = this.text.indexOf(end, this.at);
    if (i < 0) return null;
    const s = this.text.slice(this.at, i);
    this.at = i + 1;
    return s;
  }
  take(n) {
    if (this.left < n) return null;
    const s = this.text.slice(this.at, this.at + n);
    this.at += n;
    return s;
  }
  hex(n) {
    const s = this.take(n);
    if (s === null || !/^[0-9a-fA-F]+$/.test(s)) return null;
    return parseInt(s, 16);
  }
}

const HEXDIGIT = /[0-9a-fA-F]/;

// The control field of a reply: "00" NUL, or "04," part "," total NUL "00" NUL.
function readControl(r) {
  let part = 0;
  let total = 0;
  let numbered = false;
  for (let guard = 0; guard < 8 && r.left > 0; ++guard) {
    let digits = '';
    while (r.left > 0 && HEXDIGIT.test(r.text[r.at])) digits += r.text[r.at++];
    if (r.left === 0) return null;
    r.at++; // the separator
    let action = 0;
    for (const d of digits) action += parseInt(d, 16);
    if (action === 0) return { numbered, part, total };
    if (action === 4) {
      const p = readGroup(r);
      const t = readGroup(r);
      if (p === null || t === null) return null;
      numbered = true;
      part = p;
      total = t;
    }
  }
  return null;
}

function readGroup(r) {
  let digits = '';
  while (r.left > 0 && HEXDIGIT.test(r.text[r.at])) digits += r.text[r.at++];
  if (r.left === 0) return null;
  r.at++;
  return digits ? parseInt(digits, 16) : 0;
}

// The command letters of the replies the page reads, longest first.
const REPLY_LETTERS = ['DBS', 'CM', 'CE', 'CX', 'CD', 'CT', 'HT', 'RX', 'TW', 'TX', 'NT', 'ES', 'PR', 'UD', 'PE', 'PC', 'TN', 'FT'];

// Splits one frame of the unit into messages. Each message is an object with `kind`:
//   "alive"   {bits}                                  the unit's once-a-second status
//   "record"  {user, part, total, numbered, mnemonic, body, text}  a configuration
//             record: the echo of a change, or one of a numbered record set; a change
//             made elsewhere ("CE", the unit's own push) also has {origin, cut}: where
//             it was made ("console", "peer unit", "external port", "TM port") and
//             whether the unit sent the mnemonic alone (the message did not fit one
//             frame: the page lists that type again)
//   "empty"   {mnemonic}                              a record set with nothing in it
//   "status"  {user, key, text}                       a status device's report
//   "gpi"     {user, iface, port, address, state, unit}  a GPI report
//   "port-status" {port, instance, flags, led, sflags}   a port channel's LED
//   "port-definition" {...}                           a port channel
//   "channel-time" {port, instance, led, age, unitClock, up}  how long a port channel
//             has had the LED status it reports (readCt); it follows the channel's
//             "port-status" or "port-definition" in the same frame
//   "page"    {user, page, section, html}             a section of a unit-built page
//   "debug-reply" {code, param}                       the answer to a debug control
//   "routers" {user, router, name, outputs, inputs, entries:[{output,input}]} or {end}
//             (output and input by name, as an installer writes them after "<router>::")
//   "trace"   {user, key, entry, ...}                 one message of a "TW" reply (readTr)
//   "trace-names" {user, key, entry, names|count}     one message of a "TX" reply (readTx)
//   "refusal" {user, letters, mnemonic, reason}       a command or message not taken
//   "note"    {letters, user, body}                   ES, PR, UD, PE, PC, TN echoes and FT
//             replies (readFileTransferReply reads an FT body, readPrivateRecord a PE,
//             PC or TN body); a PR note carries `permission` (readPermissionReply)
//   "unknown" {text}                                  anything else (kept for the debug log)
export function readFrame(text) {
  const out = [];
  const r = new Reader(text);
  while (r.left > 0) {
    if (r.startsWith('WS' + NUL)) {
      r.at += 3;
      const bits = r.hex(2);
      if (bits === null) break;
      if (r.startsWith(ETX)) r.at++;
      out.push({ kind: 'alive', bits, localMode: !!(bits & 1), fullUpload: !!(bits & 2) });
      continue;
    }
    if (!r.startsWith('WE' + NUL)) {
      // The debug screen's frames end with one more NUL and ETX.
      if (r.text.slice(r.at) === NUL + ETX || r.text.slice(r.at) === ETX) break;
      out.push({ kind: 'unknown', text: r.text.slice(r.at) });
      break;
    }
    const start = r.at;
    r.at += 3;
    const control = readControl(r);
    if (!control) {
      out.push({ kind: 'unknown', text: r.text.slice(start) });
      break;
    }
    const letters = REPLY_LETTERS.find((l) => r.startsWith(l));
    if (!letters) {
      out.push({ kind: 'unknown', text: r.text.slice(start) });
      break;
    }
    r.at += letters.length;
    const message = readMessage(letters, control, r);
    if (!message) {
      out.push({ kind: 'unknown', text: r.text.slice(start) });
      break;
    }
    out.push(message);
  }
  return out;
}

function readMessage(letters, control, r) {
  switch (letters) {
    case 'CM':
      return readCm(control, r);
    case 'CE':
      return readCe(r);
    case 'CX':
      return readCx(r);
    case 'CD':
      return readCd(r);
    case 'CT':
      return readCt(r);
    case 'HT':
      return readHt(r);
    case 'DBS': {
      if (r.until(NUL) === null) return null;
      const code = r.take(2);
      const param = r.until(ETX);
      if (code === null || param === null) return null;
      return { kind: 'debug-reply', code, param };
    }
    case 'RX':
      return readRx(r);
    case 'TW':
      return readTr(r);
    case 'TX':
      return readTx(r);
    case 'PR': {
      // A note as the others, with the permission reply read.
      const user = r.until(NUL);
      const body = r.until(ETX);
      if (user === null || body === null) return null;
      return { kind: 'note', letters, user, body, permission: readPermissionReply(control, user, body) };
    }
    case 'NT': {
      // The unit's refusal: the session's user, the command, the message's mnemonic
      // (empty for other commands), the reason.
      const user = r.until(NUL);
      const letters = r.until(NUL);
      const mnemonic = r.until(NUL);
      const reason = r.until(NUL);
      if ([user, letters, mnemonic, reason].includes(null)) return null;
      if (r.startsWith(ETX)) r.at++;
      return { kind: 'refusal', user, letters, mnemonic, reason };
    }
    default: {
      const user = r.until(NUL);
      const body = r.until(ETX);
      if (user === null || body === null) return null;
      return { kind: 'note', letters, user, body };
    }
  }
}

// A "PR" reply: the body after the sender's name and its NUL, with the reply's control
// field. {numbered, part, total, sender, user, recordType, mnemonic, action, count, name,
// database, permitted, none}: `none` for the null reply (the unit holds no permission for
// what was asked, or does not know the user or the type); `database` "Admin" or "user"
// and `permitted` as the action code says. An update reply (the answer to a save, sent
// to the client that saved) is not numbered and names the user twice. Null when the body
// is not one.
export function readPermissionReply(control, sender, body) {
  const r = new Reader(body);
  const user = r.until(NUL);
  const recordType = r.until(NUL);
  const mnemonic = r.until(NUL);
  const action = r.hex(2);
  const count = r.hex(3);
  if ([user, recordType, mnemonic, action, count].includes(null)) return null;
  const rest = body.slice(r.at);
  const base = {
    numbered: !!control?.numbered,
    part: control?.part ?? 0,
    total: control?.total ?? 0,
    sender,
    user,
    recordType,
    mnemonic,
    action,
    count,
  };
  if (count === 0) {
    if (rest !== NUL + EOT && rest !== EOT && rest !== '') return null;
    return { ...base, name: '', database: null, permitted: null, none: true };
  }
  if (!rest.endsWith(EOT) || rest.length < 2) return null;
  const meaning = PERMISSION_ACTIONS[action];
  if (!meaning) return null;
  return { ...base, name: rest.slice(0, -1), ...meaning, none: false };
}

// A private record of the web console's device type, as the unit lists it in its "PI" set
// (the record text, "PI" first) or sends it back under "PE", "PC" or "TN":
//   {kind: '~UDef', name, index, level}                      (the password is left out)
//   {kind: '~PEdit', editor, count, first, second}
//   {kind: '~PColn' or '~SHcol', record, editor, column, count, first, second}
//   {kind: '~TlyN', index, name}
//   {kind, name, rest}                                        any other kind, as written
// Null for another device type or a record cut short.
export function readPrivateRecord(text) {
  if (!text.startsWith('PI')) return null;
  const r = new Reader(text, 2);
  const device = r.until(NUL);
  const kind = r.until(NUL);
  if (device !== '~WEBCONSOLE' || kind === null) return null;
  const bitmaps = () => {
    const count = r.hex(2);
    if (count === null) return null;
    const first = r.take(2 * count);
    const second = r.take(2 * count);
    if (first === null || second === null) return null;
    return { count, first, second };
  };
  switch (kind) {
    case '~UDef': {
      const name = r.until(NUL);
      const index = r.take(4);
      if (r.until(NUL) === null) return null; // the password
      const level = r.until(NUL);
      if (name === null || index === null || level === null) return null;
      return { kind, name, index, level };
    }
    case '~PEdit': {
      const editor = r.until(NUL);
      if (editor === null || r.take(1) !== EOT) return null;
      const b = bitmaps();
      return b ? { kind, editor, ...b } : null;
    }
    case '~PColn':
    case '~SHcol': {
      const record = r.until(NUL);
      if (record === null || r.take(1) !== EOT) return null;
      const editor = r.until(NUL);
      const column = r.until(NUL);
      if (editor === null || column === null) return null;
      const b = bitmaps();
      return b ? { kind, record, editor, column, ...b } : null;
    }
    case '~TlyN': {
      const index = r.until(NUL);
      const name = r.until(NUL);
      if (index === null || name === null) return null;
      return { kind, index, name };
    }
    default: {
      const name = r.until(NUL);
      if (name === null) return null;
      return { kind, name, rest: text.slice(r.at) };
    }
  }
}

// The mnemonic of a configuration record: three letters when the record starts with a
// known three-letter type, else two.
const THREE_LETTER = ['LDN', 'LSN', 'PRO', 'NTA'];
export function recordMnemonic(text) {
  const three = text.slice(0, 3).toUpperCase();
  if (THREE_LETTER.includes(three)) return three;
  return text.slice(0, 2).toUpperCase();
}

function readCm(control, r) {
  const user = r.until(NUL);
  if (user === null) return null;
  if (control.numbered && control.total === 0) {
    // The empty set: the mnemonic and its NUL (none when the type has no name), ETX.
    const rest = r.until(ETX);
    if (rest === null) return null;
    return { kind: 'empty', mnemonic: rest.replace(/\0$/, '') };
  }
  if (r.startsWith('SR') && !control.numbered) {
    r.at += 2;
    const key = r.until(NUL);
    const text = r.until(NUL);
    if (key === null || text === null) return null;
    if (r.startsWith(ETX)) r.at++;
    if (r.startsWith(ETX)) r.at++;
    return { kind: 'status', user, key, text };
  }
  if (r.startsWith('GR') && !control.numbered) {
    r.at += 2;
    const reported = r.until(NUL);
    const own = r.until(NUL);
    const state = r.until(NUL);
    if (reported === null || own === null || state === null) return null;
    if (r.startsWith(ETX)) r.at++;
    if (r.startsWith(ETX)) r.at++;
    const a = readGpiAddress(reported);
    if (!a) return null;
    return { kind: 'gpi', user, ...a, state: parseInt(state, 10) || 0, unit: own };
  }
  const text = r.until(ETX);
  if (text === null) return null;
  const mnemonic = recordMnemonic(text);
  return {
    kind: 'record',
    user,
    numbered: control.numbered,
    part: control.part,
    total: control.total,
    mnemonic,
    body: text.slice(mnemonic.length),
    text,
  };
}

// "CE": a configuration message the unit took from elsewhere than the web console, as
// "CM" echoes the web console's own: the origin, NUL, the message (mnemonic and the body
// the unit used; the mnemonic alone when it did not fit one frame), ETX.
function readCe(r) {
  const origin = r.until(NUL);
  if (origin === null) return null;
  const text = r.until(ETX);
  if (text === null || text.length < 2) return null;
  const mnemonic = recordMnemonic(text);
  return {
    kind: 'record',
    user: '',
    numbered: false,
    part: 0,
    total: 0,
    mnemonic,
    body: text.slice(mnemonic.length),
    text,
    origin,
    cut: text.length === mnemonic.length,
  };
}

// A GPI address as the reports write it: interface character, port (hex), address (4
// hex), the digit 1.
function readGpiAddress(s) {
  const m = /^(.)([0-9A-Fa-f]+?)([0-9A-Fa-f]{4})\d$/.exec(s);
  if (!m) return null;
  return { iface: m[1], port: parseInt(m[2], 16), address: parseInt(m[3], 16) };
}

function readCx(r) {
  if (r.until(NUL) === null) return null; // the empty user name
  const port = r.until(NUL);
  const instance = r.hex(2);
  const flags = r.hex(4);
  const count = r.hex(2);
  if (port === null || instance === null || flags === null || count === null) return null;
  const entries = [];
  for (let i = 0; i < count; ++i) {
    const led = r.hex(4);
    const sflags = r.hex(4);
    const text = r.until(NUL);
    if (led === null || sflags === null || text === null) return null;
    entries.push({ led, sflags, text });
  }
  return {
    kind: 'port-status',
    port,
    instance,
    flags,
    active: !!(flags & 1),
    inactive: !!(flags & 2),
    led: entries.length ? entries[0].led : 0xff,
    entries,
  };
}

function readCd(r) {
  if (r.until(NUL) === null) return null;
  const iface = r.hex(2);
  const port = r.until(NUL);
  const instance = r.hex(2);
  const deviceClass = r.hex(2);
  const commClass = r.hex(2);
  const flags = r.hex(2);
  const model = r.hex(2);
  const shortName = r.until(NUL);
  const longName = r.until(NUL);
  const led = r.hex(4);
  const count = r.hex(2);
  if ([iface, port, instance, deviceClass, commClass, flags, model, shortName, longName, led, count].includes(null))
    return null;
  const subports = [];
  const serial = commClass >= 0 && commClass <= 3;
  if (count === 0) {
    if (r.take(1) !== NUL) return null;
  } else {
    for (let i = 0; i < count; ++i) {
      if (serial) {
        const number = r.hex(2);
        const format = r.until(NUL);
        const name = r.until(NUL);
        if (number === null || format === null || name === null) return null;
        subports.push({ number, format, name });
      } else {
        const address = r.until(NUL);
        const ipport = r.until(NUL);
        if (address === null || ipport === null) return null;
        subports.push({ address, ipport: parseInt(ipport, 10) });
      }
    }
  }
  if (r.startsWith(ETX)) r.at++;
  return {
    kind: 'port-definition',
    iface,
    port,
    instance,
    deviceClass,
    commClass,
    flags,
    model,
    shortName,
    longName,
    led,
    subports,
  };
}

// "CT": how long a port channel has had its LED status, the unit's own extension sent in
// the frame of each "CX" and "CD": the empty user name, the port name NUL, the instance (2
// hex), the LED status (4 hex), the age in ms (decimal) NUL, the unit's local clock when
// it made the message ("YYYY-MM-DD hh:mm:ss.mmm") NUL, the unit's time since its start
// in ms (decimal) NUL, then whether the device of the channel's link was ever heard (2
// hex: 01 heard, 00 never since its link was set up at the unit's start, 02 never since
// it was set up later, ff no link) and the link's age in ms (decimal) NUL, ETX. `unitClock`
// is that clock reading as a time value whose UTC fields are the unit's local ones
// (unitClockText writes it back), so that the page shows the unit's time of day whatever
// this computer's clock or time zone. `heard` and `linkAge` are null from a unit that
// does not send them.
export const HEARD = { NEVER_SINCE_START: 0, HEARD: 1, NEVER_SINCE_SET_UP: 2, NO_LINK: 0xff };
function readCt(r) {
  if (r.until(NUL) === null) return null;
  const port = r.until(NUL);
  const instance = r.hex(2);
  const led = r.hex(4);
  const age = r.until(NUL);
  const clock = r.until(NUL);
  const up = r.until(NUL);
  if ([port, instance, led, age, clock, up].includes(null) || !/^\d{1,20}$/.test(age) || !/^\d{1,20}$/.test(up))
    return null;
  const c = /^(\d{4})-(\d\d)-(\d\d) (\d\d):(\d\d):(\d\d)\.(\d{3})$/.exec(clock);
  if (!c) return null;
  let heard = null;
  let linkAge = null;
  if (!r.startsWith(ETX)) {
    heard = r.hex(2);
    linkAge = r.until(NUL);
    if (heard === null || linkAge === null || !/^\d{1,20}$/.test(linkAge)) return null;
    linkAge = Number(linkAge);
  }
  if (!r.startsWith(ETX)) return null;
  r.at++;
  const unitClock = Date.UTC(+c[1], +c[2] - 1, +c[3], +c[4], +c[5], +c[6], +c[7]);
  return { kind: 'channel-time', port, instance, led, age: Number(age), unitClock, up: Number(up), heard, linkAge };
}

// A time value as readCt makes it, the unit's time of day: "17:12:10".
export function unitClockText(unitClock) {
  return new Date(unitClock).toISOString().slice(11, 19);
}

function readHt(r) {
  const user = r.until(NUL);
  const page = r.until(NUL);
  const section = r.take(1);
  const html = r.until(NUL);
  if (user === null || page === null || section === null || html === null) return null;
  if (r.startsWith(ETX)) r.at++;
  return { kind: 'page', user, page, section, html };
}

function readRx(r) {
  const user = r.until(NUL);
  const router = r.hex(4);
  const name = r.until(NUL);
  const outputs = r.hex(4);
  const inputs = r.hex(4);
  const count = r.hex(4);
  if ([user, router, name, outputs, inputs, count].includes(null)) return null;
  const entries = [];
  for (let i = 0; i < count; ++i) {
    // The output's name and the name of the input it selects (empty: none).
    const output = r.until(NUL);
    const input = r.until(NUL);
    if (output === null || input === null) return null;
    entries.push({ output, input: input === '' ? null : input });
  }
  if (!r.startsWith(ETX)) return null;
  r.at++;
  if (router === 0xffff) return { kind: 'routers', user, end: true };
  return { kind: 'routers', user, end: false, router, name, outputs, inputs, entries, push: user === '' };
}

// ---- Why a display shows what it shows ("TW") ----
//
// Every message of a reply is "TW" user NUL key NUL, one letter and its fields, ETX:
//   D  setting NUL, n (4 hex) NUL            the head: the on-air trace setting and the
//                                            number of I and O entries that follow
//   I  name NUL, state (2), p (2 hex) NUL    a router input the expression read; its p
//                                            on-air paths follow as P messages
//   P  bit (2 hex), kind, h (2 hex) NUL, signal NUL, then (output NUL, input NUL) per hop
//                                            as many of the path's h hops as fit
//   O  name NUL, s (2 hex) NUL, then s times (source NUL, state (2))
//                                            a router output read, with its sources
//   E  m (4 hex) NUL                         the end: m messages came before it
// A state is 'P' or '-' (on program) and 'S' or '-' (on preset).

function readOnAir(r) {
  const s = r.take(2);
  if (s === null || !/^[P-][S-]$/.test(s)) return null;
  return { program: s[0] === 'P', preset: s[1] === 'S' };
}

function readTr(r) {
  const user = r.until(NUL);
  const key = r.until(NUL);
  const entry = r.take(1);
  if (user === null || key === null || entry === null) return null;
  const out = { kind: 'trace', user, key, entry };
  switch (entry) {
    case 'D': {
      out.setting = r.until(NUL);
      out.count = r.hex(4);
      if (out.setting === null || out.count === null || r.take(1) !== NUL) return null;
      break;
    }
    case 'I': {
      out.name = r.until(NUL);
      const state = out.name === null ? null : readOnAir(r);
      out.paths = r.hex(2);
      if (state === null || out.paths === null || r.take(1) !== NUL) return null;
      Object.assign(out, state);
      break;
    }
    case 'P': {
      out.bit = r.hex(2);
      const kind = r.take(1);
      out.hopCount = r.hex(2);
      if (out.bit === null || (kind !== 'P' && kind !== 'S') || out.hopCount === null || r.take(1) !== NUL) return null;
      out.preset = kind === 'S';
      out.signal = r.until(NUL);
      if (out.signal === null) return null;
      out.hops = [];
      while (r.left > 0 && !r.startsWith(ETX)) {
        const output = r.until(NUL);
        const input = output === null ? null : r.until(NUL);
        if (input === null) return null;
        out.hops.push({ output, input });
      }
      break;
    }
    case 'O': {
      out.name = r.until(NUL);
      const count = out.name === null ? null : r.hex(2);
      if (count === null || r.take(1) !== NUL) return null;
      out.sources = [];
      for (let i = 0; i < count; ++i) {
        const name = r.until(NUL);
        const state = name === null ? null : readOnAir(r);
        if (state === null) return null;
        out.sources.push({ name, ...state });
      }
      break;
    }
    case 'E': {
      out.count = r.hex(4);
      if (out.count === null || r.take(1) !== NUL) return null;
      break;
    }
    default:
      return null;
  }
  if (!r.startsWith(ETX)) return null;
  r.at++;
  return out;
}

// The messages of one "TW" reply, head to end marker, put together:
//   {key, setting, onAir, inputs: [{name, program, preset, paths: [{bit, preset, signal,
//    hops: [{output, input}], hopCount, notShown}]}], outputs: [{name, sources}],
//    problems: [text]}
// `onAir` is FALSE when the unit's on-air trace does not run. `problems` says where the
// reply does not add up (a message lost, counts that disagree); what came is kept.
export function assembleTrace(messages) {
  const trace = { key: messages[0]?.key ?? '', setting: '', onAir: false, inputs: [], outputs: [], problems: [] };
  const head = messages[0];
  if (!head || head.entry !== 'D') {
    trace.problems.push('the reply has no head');
    return trace;
  }
  trace.setting = head.setting;
  trace.onAir = head.setting === 'legacy' || head.setting === 'both';
  let input = null;
  let end = null;
  for (const m of messages.slice(1)) {
    if (end) {
      trace.problems.push('messages came after the end marker');
      break;
    }
    if (m.entry === 'I') {
      input = { name: m.name, program: m.program, preset: m.preset, paths: [], expected: m.paths };
      trace.inputs.push(input);
    } else if (m.entry === 'P') {
      if (!input || trace.outputs.length) {
        trace.problems.push(`a path of signal ${m.signal} without its input`);
        continue;
      }
      input.paths.push({
        bit: m.bit,
        preset: m.preset,
        signal: m.signal,
        hops: m.hops,
        hopCount: m.hopCount,
        notShown: Math.max(0, m.hopCount - m.hops.length),
      });
    } else if (m.entry === 'O') {
      input = null;
      trace.outputs.push({ name: m.name, sources: m.sources });
    } else if (m.entry === 'E') {
      end = m;
    } else if (m.entry === 'D') {
      trace.problems.push('a second head inside the reply');
    }
  }
  for (const i of trace.inputs) {
    if (i.paths.length !== i.expected)
      trace.problems.push(`input ${i.name}: ${i.expected} path${i.expected === 1 ? '' : 's'} announced, ${i.paths.length} came`);
    delete i.expected;
  }
  const entries = trace.inputs.length + trace.outputs.length;
  if (entries !== head.count) trace.problems.push(`${head.count} inputs and outputs announced, ${entries} came`);
  if (!end) trace.problems.push('the reply has no end marker');
  else if (end.count !== messages.length - 1) trace.problems.push(`the end marker counts ${end.count} messages, ${messages.length - 1} came`);
  return trace;
}

// ---- The names an expression writes for what "TW" names ("TX") ----
//
// Every message of a reply is "TX" user NUL key NUL, one letter and its fields, ETX:
//   N  c (2 hex) NUL, then c times: "I" or "O", the name as "TW" gives it NUL, the name
//      an expression writes NUL
//   E  m (4 hex) NUL                         the end: m messages came before it

function readTx(r) {
  const user = r.until(NUL);
  const key = r.until(NUL);
  const entry = r.take(1);
  if (user === null || key === null || entry === null) return null;
  const out = { kind: 'trace-names', user, key, entry };
  if (entry === 'N') {
    const count = r.hex(2);
    if (count === null || r.take(1) !== NUL) return null;
    out.names = [];
    for (let i = 0; i < count; ++i) {
      const io = r.take(1);
      const name = io === 'I' || io === 'O' ? r.until(NUL) : null;
      const expression = name === null ? null : r.until(NUL);
      if (expression === null) return null;
      out.names.push({ output: io === 'O', name, expression });
    }
  } else if (entry === 'E') {
    out.count = r.hex(4);
    if (out.count === null || r.take(1) !== NUL) return null;
  } else return null;
  if (!r.startsWith(ETX)) return null;
  r.at++;
  return out;
}

// The messages of one "TX" reply put together: {inputs, outputs}, each a Map from the
// name "TW" gives an I/O to the names an expression writes for it (more than one only
// when several I/Os share a label), and `problems` as assembleTrace gives them.
export function assembleTraceNames(messages) {
  const names = { inputs: new Map(), outputs: new Map(), problems: [] };
  let end = null;
  for (const m of messages) {
    if (end) {
      names.problems.push('messages came after the end marker');
      break;
    }
    if (m.entry === 'E') end = m;
    else
      for (const n of m.names ?? []) {
        const map = n.output ? names.outputs : names.inputs;
        const list = map.get(n.name) ?? [];
        if (!list.includes(n.expression)) list.push(n.expression);
        map.set(n.name, list);
      }
  }
  if (!end) names.problems.push('the reply has no end marker');
  else if (end.count !== messages.length - 1) names.problems.push(`the end marker counts ${end.count} messages, ${messages.length - 1} came`);
  return names;
}

// ---- Configuration records the live views read ----

// An "SD" record as the unit lists it from memory: the key, NUL, the type code (or "/"
// and a two-digit extended code after the name), the base "00", the size (2 hex), the
// field name (with an 8-digit address prefix for a network device), NUL.
export function readStatusDeviceRecord(body) {
  const r = new Reader(body);
  const key = r.until(NUL);
  if (key === null || key.length < 3) return null;
  let type = r.take(1);
  const base = r.hex(2);
  const size = r.hex(2);
  let field = r.until(NUL);
  if (type === null || base === null || size === null) return null;
  if (field === null) field = r.text.slice(r.at);
  let extended = '';
  if (type === '/') {
    extended = r.text.slice(r.at, r.at + 2);
    type = '/' + extended;
  }
  return {
    key,
    iface: key[0],
    portDigit: key[1],
    address: key.slice(2),
    type,
    size,
    field,
  };
}

// A network device's field name begins with its address as 8 hex digits (and, in a
// record as typed, ":" and 4 digits of IP port): the address as dotted text and the name.
export function splitNetworkField(field) {
  const m = /^([0-9A-Fa-f]{8})(?::([0-9A-Fa-f]{4}))?(.*)$/.exec(field);
  if (!m) return { name: field, ip: '', ipport: null };
  const n = parseInt(m[1], 16);
  const ip = [n >>> 24, (n >>> 16) & 255, (n >>> 8) & 255, n & 255].join('.');
  return { name: m[3], ip, ipport: m[2] ? parseInt(m[2], 16) : null };
}
