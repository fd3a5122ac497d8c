// The configuration messages a station sends every day, field by field, in the order the
// unit reads them. The unit checks a message's mnemonic and nothing else: each field is
// read at its place, so a digit too many or too few shifts every field after it and the
// message is taken as read. These descriptions are what the record views decode with and
// what the message forms check every field against before anything is sent (codec.js).
//
// A field: {name, meaning, kind, ...}
//   kind 'hex'    fixed `width` of hexadecimal digits, value a number in [min, max]
//   kind 'dec'    fixed `width` of decimal digits, value a number in [min, max]
//   kind 'char'   one character, one of `chars` (or of `values`)
//   kind 'text'   a text ended by NUL; `minLength`/`maxLength` count its characters
//   kind 'fixed'  the literal `text`, always the same
//   kind 'rest'   everything to the end of the message, as written (the raw types)
//   kind 'list'   repeated `item` fields: `countField` names the field that holds their
//                 number, or `until` is the character that ends the list (and is part of
//                 the message); `maxItems` where the unit takes no more
// `detail(value, values, raw)` gives the parts a view shows beside a field (an IP address
// as people write it), or null.
// `values` ([{value, name}]) name the values (for a 'char' field without `chars` they are
// the allowed ones, unless `open`); `multipleOf` a number's step; a field whose
// `optional` is TRUE, or a function of the values read so far that gives TRUE, may be
// left out at the end of the message; `when(values)` FALSE means the field is not in the
// message at all; `start` is the text a form starts the field at when the record it
// starts from does not have the field (or for a new record); a field `listedOnly` optional
// is optional in what the unit lists, never in a message sent to it. `checks` of a type
// are the rules that join fields, each giving [{field, reason}].
//
// `empty` says how the type's record is taken away: its `values` (or a function of the
// record's values giving them) over the record's own, null when no message takes it away;
// `maxBody` is the record text the unit keeps per record (the message after its mnemonic),
// so a longer message cannot be stored whole.
//
// `key` names the fields that tell the type's records apart, as the unit keys them (a
// message with the key of a listed record changes that record); `removes(values)` is TRUE
// for a message the unit takes as the record's removal; `alsoChanges` are the types whose
// records a message of this type changes too (a router's removal takes its outputs with
// it), whose lists are then read again. A type without `key` is read again whole after
// every change.

export const NUL = '\0';

// The unit-number alphabet: 0-9 are 0-9, A-Z 10-35, g-z 36-55; a-f are read as 10-15.
export const UNIT_CHARS = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

export function unitNumber(ch) {
  if (ch >= '0' && ch <= '9') return ch.charCodeAt(0) - 48;
  if (ch >= 'A' && ch <= 'Z') return ch.charCodeAt(0) - 55;
  if (ch >= 'a' && ch <= 'f') return ch.charCodeAt(0) - 87;
  if (ch >= 'g' && ch <= 'z') return ch.charCodeAt(0) - 67;
  return null;
}

const unit = (meaning = 'the unit (interface number) the record belongs to: 0-9, A-Z, g-z') => ({
  name: 'unit',
  meaning,
  kind: 'char',
  chars: UNIT_CHARS,
});

const port = (meaning = 'the serial port digit, 0 a network device (D the network GPI port)') => ({
  name: 'port',
  meaning,
  kind: 'hex',
  width: 1,
  min: 0,
  max: 13,
});

const text = (name, meaning, maxLength, minLength = 0) => ({
  name,
  meaning,
  kind: 'text',
  minLength,
  ...(maxLength === undefined ? {} : { maxLength }),
});
const hex = (name, meaning, width, min, max, extra = {}) => ({ name, meaning, kind: 'hex', width, min, max, ...extra });
const dec = (name, meaning, width, min, max, extra = {}) => ({ name, meaning, kind: 'dec', width, min, max, ...extra });

// Display styles of an input's or output's names: the name a display shows.
const STYLES = [
  { value: '0', name: 'configured name' },
  { value: '1', name: 'device name' },
  { value: '2', name: 'short label' },
  { value: '3', name: 'long label' },
  { value: 'A', name: 'as style A' },
  { value: 'B', name: 'as style B' },
  ...'CDEFGHIJ'.split('').map((c, i) => ({ value: c, name: `local name of tally area ${i + 1}` })),
  { value: '4', name: 'no style letter: style A reads as the long label, style B as style A' },
];
const STYLE_CHARS = '01234ABCDEFGHIJabcdefghij';

// Status-device type codes and the devices they set up.
export const SD_TYPE_CODES = [
  ['0', 'none (never valid)'],
  ['1', 'RDU2150'],
  ['2', 'RDU2160'],
  ['3', 'RDU6610'],
  ['4', 'static display'],
  ['5', 'RDU2110'],
  ['6', 'RDU6630'],
  ['7', 'Kaleido'],
  ['8', 'Pro-Bel (no driver)'],
  ['9', 'Avenue'],
  ['A', 'GPI outputs (5311)'],
  ['B', 'KMMV serial'],
  ['C', 'KMMV network'],
  ['D', 'KMMV frame'],
  ['E', 'Kaleido-K2 network'],
  ['F', 'Kaleido-K2 frame'],
  ['G', 'Barco wall'],
  ['H', 'Barco source'],
  ['I', 'RDU-2170'],
  ['J', 'Kaleido-Alto node'],
  ['K', 'Kaleido-Alto frame'],
  ['L', 'TSL 3.1 serial'],
  ['M', 'ULM-4'],
  ['N', 'RDU-2110 network'],
  ['O', 'RDU-2110 frame'],
  ['P', 'Avitek'],
  ['Q', 'VIP network'],
  ['R', 'GPI box (5312, UDP)'],
  ['S', 'GPI box outputs (5312, UDP)'],
  ['T', 'Vezizod'],
  ['U', 'ULM-4HD'],
  ['V', 'Zizu names'],
  ['W', 'TSL 3.1/4.0 TCP client'],
  ['X', 'TSL 3.1/4.0 TCP server'],
  ['Y', 'TSL 3.1/4.0 UDP'],
  ['Z', 'tally client port'],
  ['/', 'extended: the code is at the end of the message'],
].map(([value, name]) => ({ value, name }));

export const SD_EXTENDED_CODES = [
  [0x24, 'For-A'],
  [0x25, 'TSL 4.0 serial'],
  [0x26, 'TDC serial'],
  [0x27, 'virtual GPI device'],
  [0x28, 'virtual GPI device outputs'],
  [0x29, 'GPI outputs (5311, virtual)'],
  [0x2a, 'panel (no driver)'],
  [0x2b, 'Thomson serial'],
  [0x2c, 'switcher names server'],
  [0x2d, 'PRD2'],
  [0x2e, 'HV network'],
  [0x2f, 'HV frame'],
  [0x30, 'logger (client)'],
  [0x31, 'multiviewer layout control'],
  [0x32, 'logger (server)'],
  [0x33, 'TSL 5.0 UDP'],
  [0x34, 'GPI box (5312, TCP)'],
  [0x35, 'GPI box outputs (5312, TCP)'],
].map(([value, name]) => ({ value, name }));

// The labels of a router output (DN) or input (SN); the two messages are alike.
function ioNames(io) {
  return {
    meaning: `the short and long labels of a router ${io} that displays show, with their priorities and styles`,
    maxBody: 208,
    fields: [
      text('router', 'the router name', 20, 1),
      text(io, `the ${io} by its configured or device name`, 20, 1),
      hex('priority', `priority of these names, 01 strongest, FF weakest, 00 none`, 2, 0, 255),
      { name: 'styleA', meaning: 'display style A', kind: 'char', chars: STYLE_CHARS, values: STYLES },
      { name: 'styleB', meaning: 'display style B', kind: 'char', chars: STYLE_CHARS, values: STYLES },
      text('short', 'the short label; empty for none', 80),
      text('long', 'the long label; empty for none', 80),
      hex('shortPriority', 'priority of the short label (only when given)', 2, 0, 255, { optional: true }),
      hex('longPriority', 'priority of the long label (only after the short one)', 2, 0, 255, {
        optional: true,
        when: (v) => v.shortPriority !== undefined,
      }),
    ],
    empty: {
      description: 'both labels empty and priority 00 blanks the names (styles 0 0)',
      values: { priority: '00', styleA: '0', styleB: '0', short: '', long: '' },
    },
    key: ['router', io],
  };
}

function localName(io) {
  return {
    meaning: `the local name of a router ${io} in one tally area`,
    maxBody: 125,
    fields: [
      text('router', 'the router name', 20, 1),
      text(io, `the ${io} by its configured or device name`, 20, 1),
      hex('area', 'the tally area, 1 to the number of areas with local names (4 unless set, 8 at most)', 2, 1, 8),
      text('name', `the local name; empty (or the ${io}'s own name) takes it away`, 80),
    ],
    empty: {
      description: 'an empty local name (or one equal to the name of the input or output) removes it',
      values: { name: '' },
    },
    key: ['router', io, 'area'],
    removes: (v) => v.name === '' || v.name === v[io],
  };
}

function ioDefinition(io) {
  return [
    text('router', 'the router name', 20, 1),
    text('name', `the ${io}'s configured name`, 20, 1),
    text('device', `the name the router's driver reports the ${io} by (e.g. 001[1]); may be empty`, 20),
  ];
}

const NO_REMOVAL = (why) => ({ description: why, values: null });

// An IP address held as 8 hex digits, first octet first, written as people read it.
export function dottedIp(hex8) {
  if (!/^[0-9A-Fa-f]{8}$/.test(hex8)) return null;
  return [0, 2, 4, 6].map((i) => parseInt(hex8.slice(i, i + 2), 16)).join('.');
}

// Status-device types whose name field starts with the device's IP address: with ':' and
// a port in 4 hex digits after it where the driver takes one ('port'), or the address
// alone ('ip'). Type codes are read without regard to case; extended codes by value.
const NAME_WITH_PORT = new Set(['E', 'G', 'J', 'N', 'Q', 'U', 'W', 'X', 'Y', 0x24, 0x2c, 0x2d, 0x2e, 0x30, 0x31, 0x32, 0x33]);
const NAME_WITH_IP = new Set(['C', 'R', 0x27, 0x34]);

export function sdNameForm(type, extended) {
  const key = sdKey({ type, extended });
  if (NAME_WITH_PORT.has(key)) return 'port';
  if (NAME_WITH_IP.has(key)) return 'ip';
  return null;
}

// Status-device types whose address is the display ID and a section digit ("00011"),
// with the highest section each allows; the others (GPI groups, frames of multiviewers,
// the tally client port, RDU-2170, ULM-4, Avitek) have address forms of their own.
const SECTIONS = new Map([
  ...['1', '2', '3', '4', '5', '6', '7', '8', '9', 'L', 'T', 'V', 0x25, 0x26, 0x2b].map((k) => [k, 3]),
  ...['B', 'C', 'E', 'G', 'J', 'N', 'Q', 'U', 0x2e].map((k) => [k, 1]),
  ...['W', 'X', 'Y', 0x24, 0x2c, 0x2d, 0x30, 0x31, 0x32, 0x33].map((k) => [k, 2]),
]);

// Type codes the unit knows but sets nothing up for.
const NO_DRIVER = new Set(['0', '8', 0x2a]);

function sdKey(v) {
  return v.type === '/' ? v.extended : String(v.type ?? '').toUpperCase();
}

function sdTypeChecks(v) {
  const key = sdKey(v);
  const errors = [];
  if (NO_DRIVER.has(key)) errors.push({ field: v.type === '/' ? 'extended' : 'type', reason: 'names a type the unit sets nothing up for (it has no driver)' });
  const top = SECTIONS.get(key);
  if (top && typeof v.address === 'string' && v.address.length) {
    const section = v.address[v.address.length - 1];
    if (v.address.length < 2)
      errors.push({ field: 'address', reason: 'is one character; it is the display ID followed by the section digit' });
    else if (!(section >= '1' && section <= String(top)))
      errors.push({
        field: 'address',
        reason: `ends in "${section}"; its last digit is the section, ${top === 1 ? 'which is 1 on this type' : `1 to ${top} on this type`}`,
      });
  }
  return errors;
}

// The parts of an SD name field: the device's IP address and port and its own name.
function sdNameDetail(name, v) {
  const form = sdNameForm(v.type, v.extended);
  if (!form || typeof name !== 'string') return null;
  const ip = dottedIp(name.slice(0, 8));
  if (!ip) return null;
  if (form === 'port' && name[8] === ':' && /^[0-9A-Fa-f]{4}$/.test(name.slice(9, 13)))
    return { ip, ipPort: parseInt(name.slice(9, 13), 16), deviceName: name.slice(13) };
  return { ip, ipPort: null, deviceName: name.slice(8) };
}

// The parts of an SA location: rack, rack unit, monitor type and the under-monitor flag,
// each a number followed by blanks, then the room; null unless all five are there.
function locationDetail(text) {
  const m = /^(\d+) +(\d+) +(\d+) +(\d+) +(.+)$/.exec(text ?? '');
  if (!m) return null;
  return { rack: Number(m[1]), rackUnit: Number(m[2]), monitorType: Number(m[3]), underMonitor: Number(m[4]), room: m[5] };
}

export const TYPES = {
  DR: {
    meaning: 'a router, production switcher or device read like one, on its port',
    maxBody: 60,
    fields: [
      unit(),
      port('the serial port digit, 0 a network device'),
      hex('address1', 'first address: the IP address in 8 hex digits, 00000000 on a serial port', 8, 0, 0xffffffff),
      hex('address2', 'second address: a backup device, 00000000 none', 8, 0, 0xffffffff),
      hex('model', 'the driver-table row of the device: 00 to 5A, or 5C the debug port', 2, 0, 0x5c, {
        values: [
          { value: 0, name: 'user defined' },
          { value: 0x5a, name: 'default router' },
          { value: 0x5c, name: 'debug port (starts the paged debug console)' },
        ],
      }),
      hex('inputs', 'number of inputs; 000 removes the router', 3, 0, 0xfff),
      hex('outputs', 'number of outputs; 000 removes the router', 3, 0, 0xfff),
      text('name', "the router's name (its key); a leading * makes it static", 21, 1),
      text('format', 'the line format (9600/8/n/1), :port for another TCP/UDP port, or empty'),
    ],
    checks: [
      (v) =>
        v.model === 0x5b
          ? [{ field: 'model', reason: 'is 5B (91), a status-device row: a router is 00 to 5A (5C the debug port)' }]
          : [],
    ],
    empty: {
      description: 'inputs 000 or outputs 000 removes the router of that name',
      values: { inputs: '000', outputs: '000' },
    },
    key: ['name'],
    removes: (v) => v.inputs === 0 || v.outputs === 0,
    alsoChanges: ['DN', 'SN', 'RI', 'RO', 'OC', 'LDN', 'LSN'],
  },

  SD: {
    meaning: 'a status device: a display, multiviewer window, GPI box, name or logger device',
    maxBody: 55,
    fields: [
      unit(),
      port(),
      text('address', 'the address: display ID in decimal and the section digit (00011 is display 1, section 1)', 26, 1),
      { name: 'type', meaning: 'the type code, or / with the extended code at the end', kind: 'char', chars: SD_TYPE_CODES.map((c) => c.value).join('') + 'abcdefghijklmnopqrstuvwxyz', values: SD_TYPE_CODES },
      hex('base', 'the base, 2 hex digits (00 on most devices)', 2, 0, 255),
      hex('size', 'the size, 2 hex digits; 00 removes the device', 2, 0, 255),
      {
        ...text('name', 'the name field: on a network device the IP address in 8 hex, optional :port in 4 hex, then the name', 26),
        detail: sdNameDetail,
      },
      // An older unit listed a display from memory without it unless its type is "/"; a unit takes
      // none without it: it reads the two characters after the name's NUL whatever
      // follows them (over the web console, the message's ETX).
      hex('extended', 'the extended type code (with type /); 00 otherwise', 2, 0, 255, {
        optional: (v) => v.type !== '/',
        listedOnly: true,
        start: '00',
        values: SD_EXTENDED_CODES,
      }),
    ],
    checks: [
      sdTypeChecks,
      (v) =>
        sdNameForm(v.type, v.extended) && typeof v.name === 'string' && !dottedIp(v.name.slice(0, 8))
          ? [{ field: 'name', reason: "must begin with the device's IP address in 8 hex digits: this type reaches its device over the network" }]
          : [],
      (v) =>
        v.type === '/' && Number.isInteger(v.extended) && (v.extended < 0x24 || v.extended > 0x35)
          ? [{ field: 'extended', reason: `is ${hexText(v.extended, 2)}; with type / the extended code is 24 to 35` }]
          : [],
    ],
    empty: {
      description: 'size 00 removes the device (and its SC and SA records)',
      values: { size: '00' },
    },
    key: ['unit', 'port', 'address'],
    removes: (v) => v.size === 0,
    alsoChanges: ['SC', 'SA'],
  },

  SC: {
    meaning: "a status device's expression: what the display shows",
    maxBody: 320,
    fields: [
      unit(),
      port(),
      text('address', 'the address of the device, as in its SD message', 26, 1),
      text('expression', 'the expression the device shows, e.g. AC(1)\'CAM 1\'', 299),
      // An older unit listed expressions from memory without them: a form starts them at
      // none.
      hex('anchor', 'edit anchor, FFFF for none', 4, 0, 0xffff, { start: 'FFFF' }),
      hex('cursor', 'edit cursor, FFFF for none', 4, 0, 0xffff, { start: 'FFFF' }),
    ],
    empty: NO_REMOVAL("taken away with its device (the device's SD with size 00)"),
    key: ['unit', 'port', 'address'],
  },

  DN: ioNames('output'),
  SN: ioNames('input'),
  LDN: localName('output'),
  LSN: localName('input'),

  RI: {
    meaning: 'a router input under its configured name and its device name',
    maxBody: 63,
    fields: ioDefinition('input'),
    empty: NO_REMOVAL('no message removes an input; it goes with its router (DR with 000 inputs or outputs)'),
    key: ['router', 'name'],
  },

  RO: {
    meaning: 'a router output under its configured name and its device name, with its kind',
    maxBody: 66,
    fields: [
      ...ioDefinition('output'),
      {
        name: 'outputType',
        meaning: 'kind of output',
        kind: 'char',
        chars: '012',
        values: [
          { value: '0', name: 'signal processor' },
          { value: '1', name: 'switch' },
          { value: '2', name: 'mixer' },
        ],
      },
      {
        name: 'controlType',
        meaning: 'how the output is controlled',
        kind: 'char',
        chars: '0123',
        values: [
          { value: '0', name: 'predefined' },
          { value: '1', name: 'discrete' },
          { value: '2', name: 'encoded' },
          { value: '3', name: 'follow' },
        ],
      },
    ],
    empty: NO_REMOVAL('no message removes an output; it goes with its router (DR with 000 inputs or outputs)'),
    key: ['router', 'name'],
  },

  SA: {
    meaning: "a status device's intensity and rack location",
    maxBody: 60,
    fields: [
      unit(),
      port(),
      text('address', 'the address of the device, as in its SD message', 26, 1),
      hex('intensity', 'intensity, 2 hex digits', 2, 0, 255),
      {
        ...text('location', 'rack, rack unit, monitor type, under-monitor flag (numbers, blank after each), then the room', 50),
        detail: locationDetail,
      },
    ],
    empty: NO_REMOVAL("taken away with its device (the device's SD with size 00)"),
    key: ['unit', 'port', 'address'],
  },

  DS: {
    meaning: 'a signal: its source output and the inputs it reaches',
    maxBody: 320,
    fields: [
      text('name', 'the signal name', 20, 1),
      {
        name: 'type',
        meaning: 'kind of signal',
        kind: 'char',
        chars: '012',
        values: [
          { value: '0', name: 'off air' },
          { value: '1', name: 'program' },
          { value: '2', name: 'preset' },
        ],
      },
      hex('count', 'number of destinations that follow', 3, 0, 0xfff, { countOf: 'destinations' }),
      text('router', 'the source router; empty removes the signal', 20),
      text('output', 'the source output; empty removes the signal'),
      {
        name: 'destinations',
        meaning: 'each destination: router and input',
        kind: 'list',
        countField: 'count',
        item: [text('router', 'destination router', 19, 1), text('input', 'destination input', 19, 1)],
      },
    ],
    empty: {
      description: 'an empty source router and output (type 0, no destinations) removes the signal',
      values: { type: '0', count: '000', router: '', output: '', destinations: [] },
    },
    key: ['name'],
    removes: (v) => !v.router || !v.output,
  },

  OC: {
    meaning: 'the expression that controls (takes on) a router output',
    maxBody: 320,
    fields: [
      text('router', 'the router name', 20, 1),
      text('output', 'the output by its device or configured name', 20, 1),
      text('expression', 'the expression; sv(*RE,ROC_TAKE) first on a router of this unit', 299),
    ],
    empty: NO_REMOVAL('no message takes an output control away: an empty expression is an expression like any other'),
    key: ['router', 'output'],
  },

  VC: {
    meaning: 'a global or system variable and its text',
    maxBody: 320,
    fields: [text('name', 'the variable name (_SYSVAR_... a system setting)', undefined, 1), text('text', 'its text')],
    empty: NO_REMOVAL('no message removes a variable: an empty text is kept as its text'),
    key: ['name'],
  },

  VS: {
    meaning: 'a variable of one status device or router output control',
    maxBody: 320,
    fields: [
      text('name', 'the variable name (without the * an expression reads it by)', undefined, 1),
      text('text', 'its text'),
      unit(),
      {
        name: 'kind',
        meaning: 'S a status device; any other character a router output control',
        kind: 'char',
        open: true,
        values: [
          { value: 'S', name: 'status device' },
          { value: 'O', name: 'router output control' },
        ],
      },
      text('device', 'the device name (router::output for an output control); may be empty'),
      text('address', 'the status device address, when no name is given; may be empty', 26),
    ],
    empty: NO_REMOVAL('no message removes a device variable'),
  },

  TA: {
    meaning: 'the router outputs of one tally type of a tally area',
    maxBody: 320,
    fields: [
      unit(),
      hex('area', 'the tally area, 01 to 30 (1 to 48)', 2, 1, 48),
      hex('type', 'the tally type, 1 to 8; 00 removes the whole area', 2, 0, 8),
      hex('count', 'number of destinations that follow; 00 clears the type', 2, 0, 255, { countOf: 'destinations' }),
      {
        name: 'destinations',
        meaning: 'each a router output as router::output',
        kind: 'list',
        countField: 'count',
        item: [text('output', 'router output, router::output', 39, 1)],
      },
    ],
    empty: {
      description: 'count 00 clears the tally type; type 00 removes the whole area',
      values: { count: '00', destinations: [] },
    },
  },

  CS: {
    meaning: 'a named clock for the displays',
    maxBody: 320,
    fields: [
      text('name', 'the clock name', 26, 1),
      dec('mode', 'clock mode 1-3; 0 removes the clock', 1, 0, 3, {
        values: [
          { value: 0, name: 'remove' },
          { value: 1, name: 'mode 1' },
          { value: 2, name: 'mode 2' },
          { value: 3, name: 'mode 3' },
        ],
      }),
      dec('direction', 'for modes 2 and 3: 0 counts one way, any other digit the other', 1, 0, 9),
      dec('reference', 'reference digit (kept, not used)', 1, 0, 9),
      dec('adjustSign', '0 adds the adjustment to the time, any other digit subtracts it', 1, 0, 9),
      dec('override', 'override digit (kept, not used)', 1, 0, 9),
      dec('frameRate', 'frames per second less 1 (24 for 25 frames)', 2, 0, 99),
      dec('hours', 'adjustment hours', 2, 0, 23),
      dec('minutes', 'adjustment minutes', 2, 0, 59),
      dec('seconds', 'adjustment seconds', 2, 0, 59),
      dec('frames', 'adjustment frames', 2, 0, 99),
      text('text1', 'first text (kept, not used)'),
      text('text2', 'second text (kept, not used)'),
    ],
    empty: { description: 'mode 0 removes the clock of that name', values: { mode: '0' } },
    key: ['name'],
    removes: (v) => v.mode === 0,
  },

  DG: {
    meaning: 'the GPI ports of a unit and the first input address of each',
    maxBody: 70,
    fields: [
      unit(),
      {
        name: 'ports',
        meaning: 'each GPI port: its digit and its first input address',
        kind: 'list',
        until: NUL,
        maxItems: 14,
        item: [
          hex('port', 'the GPI port digit (D the network GPI port; C is read as D)', 1, 0, 13),
          hex('base', 'its first input, 4 hex digits, a multiple of 8, at most 27FF (10239)', 4, 0, 10239, { multipleOf: 8 }),
        ],
      },
    ],
    empty: { description: 'an empty list leaves no GPI port with a base address', values: { ports: [] } },
    key: ['unit'],
  },

  DP: {
    meaning: 'a serial 5311 GPI port of a unit, for the configuration program (the unit takes the record and neither keeps nor acts on it)',
    maxBody: 6,
    fields: [
      unit(),
      port('the serial port digit of the 5311 GPI box'),
      { name: 'rest', meaning: 'the rest of the record, as the configuration program writes it (the unit reads none of it)', kind: 'rest' },
    ],
    empty: { description: 'the unit keeps no DP record, so there is none to take away', values: null },
  },
  DT: {
    meaning: 'the kind of GPI device on each GPI port of a unit',
    maxBody: 64,
    fields: [
      unit(),
      {
        name: 'ports',
        meaning: 'each GPI port: its digit and its device code',
        kind: 'list',
        until: NUL,
        maxItems: 14,
        item: [
          hex('port', 'the GPI port digit (D the network GPI port)', 1, 0, 13),
          hex('device', 'the GPI device code', 4, 0, 5, {
            values: [
              { value: 0, name: '5311' },
              { value: 1, name: '5311 (virtual)' },
              { value: 2, name: '5312' },
              { value: 3, name: 'virtual GPI device' },
              { value: 4, name: 'panel' },
              { value: 5, name: '5312 over TCP' },
            ],
          }),
        ],
      },
    ],
    empty: { description: 'an empty list types no GPI port', values: { ports: [] } },
    key: ['unit'],
  },

  GN: {
    meaning: 'the name of one GPI input',
    maxBody: 59,
    fields: [
      unit(),
      hex('port', 'the GPI port digit (part of the key, not otherwise read)', 1, 0, 15),
      text('address', "the input's address", 29, 1),
      text('name', "the input's name; empty takes it away", 27),
    ],
    empty: { description: "an empty name takes the input's name away", values: { name: '' } },
    key: ['unit', 'port', 'address'],
    removes: (v) => v.name === '',
  },

  AI: {
    meaning: "this unit's own unit number (the unit restarts with it)",
    maxBody: 3,
    fields: [
      { name: 'stored', meaning: 'ID, as the record file keeps it (a console sends the digit alone)', kind: 'fixed', text: 'ID', optional: true },
      unit('the new unit number: 0-9, A-Z, g-z'),
    ],
    empty: NO_REMOVAL('the unit always has a unit number'),
  },

  DI: {
    meaning: "a unit's network address, for the unit-to-unit network",
    maxBody: 17,
    fields: [
      unit('the unit number: 0-9, A-Z, g-z'),
      hex('address', 'its (new) IP address, 8 hex digits, 00000000 none', 8, 0, 0xffffffff, { letterCase: 'lower', detail: (x, v, raw) => ({ ip: dottedIp(raw) }) }),
      hex('oldAddress', 'its old IP address, 8 hex digits, 00000000 none', 8, 0, 0xffffffff, { letterCase: 'lower', detail: (x, v, raw) => ({ ip: dottedIp(raw) }) }),
    ],
    empty: {
      description: "no new address (00000000) and the unit's address as the old one removes the unit",
      values: (v) => ({ address: '00000000', oldAddress: v.address }),
    },
  },

  WO: {
    meaning: "one option of a web console user on a unit",
    maxBody: 59,
    fields: [
      unit(),
      text('user', 'the user name', 24, 1),
      text('option', 'the option name', 21, 1),
      text('text', "the option's text; empty takes the option away", 32),
    ],
    empty: { description: 'an empty text takes the option away', values: { text: '' } },
    key: ['unit', 'user', 'option'],
    removes: (v) => v.text === '',
  },
};

// The daily types, in the order the forms list them.
export const knownTypes = [
  'DR', 'DP', 'SD', 'SC', 'DN', 'SN', 'LDN', 'LSN', 'RI', 'RO', 'SA', 'DS',
  'OC', 'VC', 'VS', 'TA', 'CS', 'DG', 'DT', 'GN', 'AI', 'DI', 'WO',
];

// Every mnemonic the unit knows; those not in knownTypes are shown raw.
export const allMnemonics = [
  'DR', 'DP', 'DN', 'SN', 'RI', 'RO', 'RCI', 'RCO', 'AI', 'DS', 'SD', 'SC', 'SA', 'VC', 'OC', 'DI', 'DO',
  'LR', 'QC', 'QD', 'QDN', 'QO', 'QR', 'QSN', 'QT', 'QV', 'RT', 'SR', 'TR', 'TS', 'XD', 'YS', 'YR', 'QY',
  'CS', 'IP', 'DG', 'NP', 'PI', 'VS', 'TA', 'PRR', 'PRI', 'PRO', 'DT', 'LDN', 'LSN', 'GN', 'WO', 'PD',
];

export function hexText(n, width, letterCase = 'upper') {
  const t = n.toString(16).padStart(width, '0');
  return letterCase === 'lower' ? t : t.toUpperCase();
}

export function typeOf(mnemonic) {
  return Object.prototype.hasOwnProperty.call(TYPES, mnemonic) ? TYPES[mnemonic] : null;
}

// How a type that has no field list here is shown: its body as written.
export const RAW_TYPE = {
  meaning: 'shown as written: the console does not take this type apart',
  fields: [{ name: 'body', meaning: 'the message after its mnemonic, NULs included', kind: 'rest' }],
  empty: NO_REMOVAL('not known here'),
};

// The description a view lays a message out by: the type's own, or the raw one.
export function describe(mnemonic) {
  return typeOf(mnemonic) ?? RAW_TYPE;
}
