// Reading a configuration message into its named fields, and building one from a form's
// values, by the field descriptions of fields.js. A message here is its mnemonic and its
// body with NULs as they are; the ETX that ends it on the wire is the link's to add.
//
// parse(mnemonic, body)    -> {mnemonic, known, fields: [{name, value, raw}], rest, errors}
//   (a list field also has `entries`: per entry its [{name, value, raw}]; a field whose
//   text has parts a view shows, such as an IP address, has `detail`)
// compose(mnemonic, values) -> {message, errors: [{field, reason}]}
// composeRemoval(mnemonic, values) -> the same, for the message that takes the record away
// recordKey(parsed)        -> the record's key as the unit keys the type, or null
// removesRecord(parsed)    -> TRUE for a message that takes its record away
// startValues(mnemonic, values) -> the values a form starts from
//
// `compose` refuses the whole message (message null) when any field is of the wrong width,
// range or kind: a field that does not fit would shift every field after it, and the unit
// would take the message as read without a word.

import { NUL, RAW_TYPE, TYPES, allMnemonics, hexText, typeOf } from './fields.js';

export const ETX = '\x03';

const HEX = /^[0-9A-Fa-f]+$/;
const DEC = /^[0-9]+$/;

function digitsWord(kind, n = 2) {
  return `${kind === 'hex' ? 'hex' : 'decimal'} digit${n === 1 ? '' : 's'}`;
}

function numberText(field, n) {
  return field.kind === 'hex' ? `${hexText(n, field.width)} (${n})` : String(n);
}

function printable(s) {
  return s.replace(/\0/g, '\\0').replace(/\x03/g, '\\x03');
}

function allowedChars(field) {
  if (field.chars) return field.chars;
  if (field.values && !field.open) return field.values.map((v) => v.value).join('');
  return null;
}

// Why a number is not allowed in the field, or null.
function numberProblem(field, n) {
  if (field.min !== undefined && n < field.min) return `is ${numberText(field, n)}; the smallest is ${numberText(field, field.min)}`;
  if (field.max !== undefined && n > field.max) return `is ${numberText(field, n)}; the largest is ${numberText(field, field.max)}`;
  if (field.multipleOf && n % field.multipleOf !== 0) {
    const down = n - (n % field.multipleOf);
    return `is ${numberText(field, n)}; it must be a multiple of ${field.multipleOf} (the unit would round it down to ${numberText(field, down)})`;
  }
  return null;
}

// Why a digit string is not a value of the field, or null.
function digitsProblem(field, raw) {
  const pattern = field.kind === 'hex' ? HEX : DEC;
  if (raw.length > field.width)
    return `has ${raw.length} digits; it takes exactly ${field.width} (a digit too many shifts every field after it)`;
  if (raw.length < field.width)
    return `has ${raw.length} digit${raw.length === 1 ? '' : 's'}; it takes exactly ${field.width} (a digit too few shifts every field after it)`;
  if (!pattern.test(raw)) {
    const bad = [...raw].find((c) => !pattern.test(c));
    return `"${printable(raw)}" holds "${printable(bad)}", not one of the ${digitsWord(field.kind)}`;
  }
  return numberProblem(field, parseInt(raw, field.kind === 'hex' ? 16 : 10));
}

function textProblem(field, value) {
  if (value.includes(NUL)) return 'holds a NUL, which would end it early and shift every field after it';
  if (value.includes(ETX)) return 'holds an ETX, which would end the message there';
  if (field.minLength && value.length < field.minLength) return 'is empty; it must be given';
  if (field.maxLength !== undefined && value.length > field.maxLength)
    return `is ${value.length} characters; at most ${field.maxLength}`;
  return null;
}

function charProblem(field, value) {
  if (value.length !== 1) return `is ${value.length} characters; it takes exactly one`;
  if (value === NUL || value === ETX) return 'is a NUL or ETX, which would cut the message';
  const allowed = allowedChars(field);
  if (allowed && !allowed.includes(value)) {
    const names = field.values ? field.values.map((v) => `${v.value} ${v.name}`).join(', ') : null;
    return `"${printable(value)}" is not allowed here; ${names ? `one of: ${names}` : 'a character of ' + allowed}`;
  }
  return null;
}

// ---- reading ----

function readField(field, body, at, values, errors, path) {
  const name = path + field.name;
  if (field.kind === 'fixed') {
    const raw = body.slice(at, at + field.text.length);
    if (raw !== field.text) errors.push({ field: name, reason: `reads "${printable(raw)}" where "${field.text}" belongs` });
    return { value: raw, raw, next: at + raw.length };
  }
  if (field.kind === 'hex' || field.kind === 'dec') {
    const raw = body.slice(at, at + field.width);
    if (!raw) errors.push({ field: name, reason: `is missing: the message ends before its ${field.width} ${digitsWord(field.kind, field.width)}` });
    else if (raw.length < field.width)
      errors.push({ field: name, reason: `ends after ${raw.length} of its ${field.width} ${digitsWord(field.kind)}` });
    const problem = raw.length === field.width ? digitsProblem(field, raw) : null;
    if (problem) errors.push({ field: name, reason: problem });
    const pattern = field.kind === 'hex' ? HEX : DEC;
    const value = raw.length && pattern.test(raw) ? parseInt(raw, field.kind === 'hex' ? 16 : 10) : null;
    return { value, raw, next: at + raw.length };
  }
  if (field.kind === 'char') {
    const raw = body.slice(at, at + 1);
    if (!raw) errors.push({ field: name, reason: 'is missing: the message ends before it' });
    else {
      const problem = charProblem(field, raw);
      if (problem) errors.push({ field: name, reason: problem });
    }
    return { value: raw, raw, next: at + raw.length };
  }
  if (field.kind === 'text') {
    const end = body.indexOf(NUL, at);
    const value = end < 0 ? body.slice(at) : body.slice(at, end);
    if (end < 0) errors.push({ field: name, reason: 'has no NUL after it: the message ends inside it' });
    const problem = textProblem(field, value);
    if (problem) errors.push({ field: name, reason: problem });
    return { value, raw: end < 0 ? value : value + NUL, next: end < 0 ? body.length : end + 1 };
  }
  if (field.kind === 'rest') {
    const raw = body.slice(at);
    if (raw.includes(ETX)) errors.push({ field: name, reason: 'holds an ETX, which would end the message there' });
    return { value: raw, raw, next: body.length };
  }
  if (field.kind === 'list') {
    const items = [];
    const entries = [];
    let next = at;
    const more = () => {
      if (field.until !== undefined) return next < body.length && body[next] !== field.until;
      return items.length < (Number.isInteger(values[field.countField]) ? values[field.countField] : 0);
    };
    while (more()) {
      if (next >= body.length) {
        errors.push({ field: name, reason: `holds ${items.length} of the ${values[field.countField]} entries its ${field.countField} says` });
        break;
      }
      const item = {};
      const parts = [];
      for (const sub of field.item) {
        const r = readField(sub, body, next, item, errors, `${name}[${items.length}].`);
        item[sub.name] = r.value;
        parts.push({ name: sub.name, value: r.value, raw: r.raw });
        next = r.next;
      }
      items.push(item);
      entries.push(parts);
    }
    if (field.until !== undefined) {
      if (body[next] === field.until) next += 1;
      else errors.push({ field: name, reason: 'has no NUL after it: the message ends inside the list' });
    }
    if (field.maxItems && items.length > field.maxItems)
      errors.push({ field: name, reason: `has ${items.length} entries; the unit takes at most ${field.maxItems}` });
    return { value: items, raw: body.slice(at, next), entries, next };
  }
  throw new Error(`no reader for kind ${field.kind}`);
}

function isOptional(field, values) {
  return typeof field.optional === 'function' ? field.optional(values) : !!field.optional;
}

// Splits a whole message into its mnemonic and body: a three-letter mnemonic the unit
// knows first, then a two-letter one. null when it starts with neither.
export function splitMessage(message) {
  const three = message.slice(0, 3);
  if (allMnemonics.includes(three) && three.length === 3) return { mnemonic: three, body: message.slice(3) };
  const two = message.slice(0, 2);
  if (allMnemonics.includes(two)) return { mnemonic: two, body: message.slice(2) };
  return null;
}

export function parse(mnemonic, body) {
  const type = typeOf(mnemonic);
  if (!type) {
    const errors = [];
    const r = readField(RAW_TYPE.fields[0], body, 0, {}, errors, '');
    return { mnemonic, known: false, fields: [{ name: 'body', value: r.value, raw: r.raw }], rest: '', errors };
  }
  const fields = [];
  const errors = [];
  const values = {};
  let at = 0;
  for (const field of type.fields) {
    if (field.when && !field.when(values)) continue;
    if (at >= body.length && isOptional(field, values)) continue;
    if (field.kind === 'fixed' && isOptional(field, values) && !body.startsWith(field.text, at)) continue;
    const r = readField(field, body, at, values, errors, '');
    values[field.name] = r.value;
    fields.push(r.entries ? { name: field.name, value: r.value, raw: r.raw, entries: r.entries } : { name: field.name, value: r.value, raw: r.raw });
    at = r.next;
  }
  for (const entry of fields) {
    const field = type.fields.find((d) => d.name === entry.name);
    const detail = field.detail ? field.detail(entry.value, values, entry.raw) : null;
    if (detail) entry.detail = detail;
  }
  for (const field of type.fields) {
    if (field.kind === 'hex' && field.countOf && Number.isInteger(values[field.name])) {
      const list = values[field.countOf];
      if (Array.isArray(list) && list.length !== values[field.name] && !errors.some((e) => e.field === field.countOf))
        errors.push({ field: field.name, reason: `says ${values[field.name]} entries; the message holds ${list.length}` });
    }
  }
  for (const check of type.checks ?? []) errors.push(...check(values));
  if (type.maxBody && body.length > type.maxBody)
    errors.push({ field: 'message', reason: `is ${body.length} characters after its mnemonic; a record holds at most ${type.maxBody}` });
  return { mnemonic, known: true, fields, rest: body.slice(at), errors };
}

// The values a form starts from for a parsed message: each field's text as it stands
// (a list as an array of such objects), so composing them gives the message back byte
// for byte.
export function valuesOf(parsed) {
  const out = {};
  const type = typeOf(parsed.mnemonic);
  const asWritten = (f) => {
    const field = type?.fields.find((d) => d.name === f.name) ?? {};
    return field.kind === 'text' ? f.value : f.raw;
  };
  for (const f of parsed.fields) {
    if (f.entries) {
      const field = type.fields.find((d) => d.name === f.name);
      out[f.name] = f.entries.map((parts) => {
        const o = {};
        for (const p of parts) {
          const sub = field.item.find((d) => d.name === p.name);
          o[p.name] = sub.kind === 'text' ? p.value : p.raw;
        }
        return o;
      });
    } else if (type) out[f.name] = asWritten(f);
    else out[f.name] = f.value;
  }
  return out;
}

// The values a form starts from: these values (a record's, as valuesOf gives them, or
// none for a new record), with each field they lack (or read empty: the record ends
// before it) at its `start` text.
export function startValues(mnemonic, values = {}) {
  const out = { ...values };
  for (const field of typeOf(mnemonic)?.fields ?? [])
    if (field.start !== undefined && [undefined, null, ''].includes(out[field.name])) out[field.name] = field.start;
  return out;
}

// ---- building ----

function writeField(field, value, values, errors, path) {
  const name = path + field.name;
  const given = value !== undefined && value !== null;
  if (field.kind === 'fixed') {
    if (given && value !== field.text) errors.push({ field: name, reason: `must be "${field.text}"` });
    return field.text;
  }
  if (field.kind === 'hex' || field.kind === 'dec') {
    if (field.countOf && !given) {
      const list = values[field.countOf];
      value = Array.isArray(list) ? list.length : 0;
    } else if (!given || value === '') {
      errors.push({ field: name, reason: `is missing; it takes ${field.width} ${digitsWord(field.kind, field.width)}` });
      return null;
    }
    if (typeof value === 'number') {
      if (!Number.isInteger(value)) {
        errors.push({ field: name, reason: `is ${value}; it must be a whole number` });
        return null;
      }
      const problem = numberProblem(field, value);
      if (problem) {
        errors.push({ field: name, reason: problem });
        return null;
      }
      const t = field.kind === 'hex' ? hexText(value, field.width, field.letterCase) : String(value).padStart(field.width, '0');
      if (t.length > field.width) {
        errors.push({ field: name, reason: `is ${value}, more than ${field.width} ${digitsWord(field.kind, field.width)} hold` });
        return null;
      }
      return t;
    }
    const raw = String(value);
    const problem = digitsProblem(field, raw);
    if (problem) {
      errors.push({ field: name, reason: problem });
      return null;
    }
    return raw;
  }
  if (field.kind === 'char') {
    if (!given) {
      errors.push({ field: name, reason: 'is missing; it takes one character' });
      return null;
    }
    const problem = charProblem(field, String(value));
    if (problem) {
      errors.push({ field: name, reason: problem });
      return null;
    }
    return String(value);
  }
  if (field.kind === 'text') {
    const t = given ? String(value) : '';
    const problem = textProblem(field, t);
    if (problem) {
      errors.push({ field: name, reason: problem });
      return null;
    }
    return t + NUL;
  }
  if (field.kind === 'rest') {
    const t = given ? String(value) : '';
    if (t.includes(ETX)) {
      errors.push({ field: name, reason: 'holds an ETX, which would end the message there' });
      return null;
    }
    return t;
  }
  if (field.kind === 'list') {
    const items = given ? value : [];
    if (!Array.isArray(items)) {
      errors.push({ field: name, reason: 'must be a list of entries' });
      return null;
    }
    if (field.maxItems && items.length > field.maxItems)
      errors.push({ field: name, reason: `has ${items.length} entries; the unit takes at most ${field.maxItems}` });
    let out = '';
    items.forEach((item, i) => {
      for (const sub of field.item) {
        const t = writeField(sub, item?.[sub.name], item ?? {}, errors, `${name}[${i}].`);
        if (t !== null) out += t;
      }
    });
    return field.until !== undefined ? out + field.until : out;
  }
  throw new Error(`no writer for kind ${field.kind}`);
}

// The values the type's rules are checked on: numbers for the numeric fields.
function numericValues(type, values) {
  const v = { ...values };
  for (const field of type.fields) {
    const x = values[field.name];
    if ((field.kind === 'hex' || field.kind === 'dec') && typeof x === 'string' && (field.kind === 'hex' ? HEX : DEC).test(x))
      v[field.name] = parseInt(x, field.kind === 'hex' ? 16 : 10);
  }
  return v;
}

export function compose(mnemonic, values = {}) {
  const type = typeOf(mnemonic);
  if (!type) {
    if (!allMnemonics.includes(mnemonic))
      return { message: null, errors: [{ field: 'mnemonic', reason: `"${printable(String(mnemonic))}" is not a message type of the unit` }] };
    const errors = [];
    const body = writeField(RAW_TYPE.fields[0], values.body, values, errors, '');
    return errors.length ? { message: null, errors } : { message: mnemonic + body, errors: [] };
  }
  const errors = [];
  let body = '';
  const seen = {};
  for (const field of type.fields) {
    const value = values[field.name];
    if (field.when && !field.when(numericValues(type, seen))) {
      if (value !== undefined && value !== null && value !== '')
        errors.push({ field: field.name, reason: 'has no place in this message' });
      continue;
    }
    const absent = value === undefined || value === null || (value === '' && field.kind !== 'text');
    if (absent && !field.listedOnly && isOptional(field, numericValues(type, seen))) continue;
    const t = writeField(field, value, values, errors, '');
    if (t !== null) body += t;
    seen[field.name] = value;
  }
  for (const field of type.fields) {
    if (field.countOf && values[field.name] !== undefined && values[field.name] !== '') {
      const n = numericValues(type, values)[field.name];
      const list = values[field.countOf] ?? [];
      if (Number.isInteger(n) && Array.isArray(list) && n !== list.length)
        errors.push({ field: field.name, reason: `says ${n} entries; ${list.length} are given` });
    }
  }
  for (const check of type.checks ?? []) errors.push(...check(numericValues(type, values)));
  if (!errors.length && type.maxBody && body.length > type.maxBody)
    errors.push({ field: 'message', reason: `would be ${body.length} characters after its mnemonic; a record holds at most ${type.maxBody}` });
  return errors.length ? { message: null, errors } : { message: mnemonic + body, errors: [] };
}

// The message that takes away the record these values describe (a record's own values,
// as valuesOf gives them): the type's empty form over them. Refused, with the reason, for a
// type whose records no message takes away.
export function composeRemoval(mnemonic, values = {}) {
  const type = typeOf(mnemonic);
  if (!type || !type.empty.values) {
    const why = type ? type.empty.description : 'the console does not know how this type is taken away';
    return { message: null, errors: [{ field: 'message', reason: `cannot be taken away by a message: ${why}` }] };
  }
  const empty = typeof type.empty.values === 'function' ? type.empty.values(values) : type.empty.values;
  return compose(mnemonic, { ...values, ...empty });
}

// ---- records of a list ----

function valuesByName(parsed) {
  return Object.fromEntries(parsed.fields.map((f) => [f.name, f.value]));
}

// The key of a parsed record: the values of its type's key fields, NUL between them;
// null for a type the console knows no key of, or a record whose key fields are not all
// there.
export function recordKey(parsed) {
  const type = typeOf(parsed.mnemonic);
  if (!type?.key) return null;
  const values = valuesByName(parsed);
  if (type.key.some((n) => values[n] === undefined || values[n] === null)) return null;
  return type.key.map((n) => String(values[n])).join(NUL);
}

// TRUE when the unit takes this parsed message as its record's removal.
export function removesRecord(parsed) {
  const type = typeOf(parsed.mnemonic);
  return !!type?.removes && type.removes(valuesByName(parsed));
}

// A message written as the record listings write it: "\0" for each NUL.
export function messageText(message) {
  return message.replace(/\0/g, '\\0');
}

export function fromMessageText(text) {
  return text.replace(/\\0/g, NUL);
}

export { TYPES };
