// The name the unit gives a stored record in its record permissions: the record's key in
// its record store, up to the key's first NUL (a permission reply names a record so, and
// a permission save names it so). The key is made from the record's own fields, per type:
// a router's name, a status device's unit, port and address, a signal's router and name
// (the first of them), and so on. Types the unit keeps no key for have no record
// permissions.

const NUL = '\0';

// The text from `at` up to its NUL (the rest when there is none).
function stringAt(body, at) {
  const end = body.indexOf(NUL, at);
  return end < 0 ? body.slice(at) : body.slice(at, end);
}

// How each type's key begins: [fixed characters stepped over, fixed characters taken,
// whether a string field follows].
const SHAPES = {
  // The router's name after its fixed fields (unit, port, two addresses, model, counts).
  DR: [26, 0, true],
  // Unit and port, then the address.
  SD: [0, 2, true],
  SC: [0, 2, true],
  SA: [0, 2, true],
  GN: [0, 2, true],
  // The first string field (the router, the variable, the name …).
  DN: [0, 0, true],
  SN: [0, 0, true],
  RI: [0, 0, true],
  RO: [0, 0, true],
  OC: [0, 0, true],
  DS: [0, 0, true],
  VC: [0, 0, true],
  CS: [0, 0, true],
  NP: [0, 0, true],
  PI: [0, 0, true],
  PD: [0, 0, true],
  RCI: [0, 0, true],
  LDN: [0, 0, true],
  LSN: [0, 0, true],
  // A version and a flag character, then the name.
  PRR: [2, 0, true],
  PRI: [2, 0, true],
  PRO: [2, 0, true],
  // The unit character, then the user's name.
  WO: [0, 1, true],
  // Fixed characters alone.
  DP: [0, 2, false],
  DG: [0, 1, false],
  DT: [0, 1, false],
  TA: [0, 5, false],
  IP: [0, 9, false],
  DI: [1, 8, false],
};

// Whether records of this type have names in the record permissions.
export const hasRecordNames = (mnemonic) =>
  Object.prototype.hasOwnProperty.call(SHAPES, mnemonic) || mnemonic === 'AI' || mnemonic === 'VS';

// The record's name for the record permissions, from its body (the record after its
// mnemonic); null when the type has no key or the body is too short to hold one.
export function recordKeyName(mnemonic, body) {
  if (mnemonic === 'AI') return 'ID';
  if (mnemonic === 'VS') {
    // The variable, unless the record names neither a device nor its address: such a
    // record's key is empty.
    const [variable, , unitTypeAndName = '', address = ''] = body.split(NUL);
    const name = unitTypeAndName.slice(2);
    return variable && (name || address) ? variable : null;
  }
  const shape = SHAPES[mnemonic];
  if (!shape) return null;
  const [skip, take, string] = shape;
  if (body.length < skip + take) return null;
  let name = body.slice(skip, skip + take);
  if (string) name += stringAt(body, skip + take);
  // A key ends at its first NUL.
  const nul = name.indexOf(NUL);
  if (nul >= 0) name = name.slice(0, nul);
  return name === '' ? null : name;
}
