// Name atoms: a 16-bit number that stands for a name. The same name always yields the
// same atom and the atom gives the name back, so callers keep and compare atoms
// instead of strings. Eight atom types (0..7) are independent name spaces.
//
// Each atom type is an object type of the general object store (memory/object.h):
// blocks of 4, a 1-byte object that carries nothing, NUL-terminated names in slots of
// name_size bytes (at most name_size - 1 characters), no entry limit of its own. An
// atom is the name's object index in that type (0xFFFF none). A longer name is kept
// cut to name_size - 1 characters, and a later name_create with the full name finds
// that atom (the store cuts the key the same way before it searches). Atoms are
// never removed.
//
// cs_names serialises every call of this module, around the store calls (which take
// the store's own critical section inside it). A name_type above 7 is a FATAL report
// in every call. Reports go through _report_error with the log-file flag.
#pragma once

#include "qmx_types.h"

constexpr WORD NAME_TYPE_COUNT = 8;

// One atom type: its slot size (0 until created) and its object type (0xFFFF until
// created).
struct NAME_TYPE_CTRL {
  WORD name_size;
  OBTHDL name_type;
};

extern NAME_TYPE_CTRL name_type_ctrl[NAME_TYPE_COUNT];
extern CRITICAL_SECTION cs_names;

// Start-up, once, before any atom type exists (the general store is started before):
// every type gets name_size 0 and name_type 0xFFFF; cs_names is made.
void names_init();
// Creates the object type of atom type name_type with slots of name_size bytes and
// records both. Called again for the same type, it starts a fresh, empty type (the
// old one is abandoned).
void name_type_create(WORD name_type, WORD name_size);
// The atom of name: its existing atom when the name (cut to the slot) is known, else
// a new one (0, 1, 2 ... in order of creation on a new type); 0xFFFF when the store
// makes none. A type never created reaches the store with 0xFFFF, which it reports.
WORD name_create(WORD name_type, const char* name);
// Copies the name of atom name_index into name_buffer (at most
// name_buffer_length - 1 characters and a NUL; a buffer shorter than the slot is
// reported by the store) and returns the buffer. An atom not in use gives the
// WARNING "Name atom not recognized" and an empty name.
char* name_retrieve(WORD name_type, WORD name_index, char* name_buffer, WORD name_buffer_length);
// The address of the stored name of atom name_index inside the store; none, with the
// WARNING "Name atom not recognized", when the atom is not in use. The store's name
// memory never moves, so the address stays at the name while the type lives.
char* name_retrieve2(WORD name_type, WORD name_index);
