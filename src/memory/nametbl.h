// Name tables: per name domain, a map from names to a small payload (most often the
// 16-bit index of the record that bears the name). Each domain is a family of calls
// named hash_<prefix>_<operation>; every family is a thin layer over the name-table
// build of the object store (memory/object.h, prefix hobject_): a table is an object
// type of that store, an entry is an object whose name is the key and whose bytes are
// the payload. Lookups are binary searches over the store's name-sorted index; scans
// follow creation order. One implementation serves all families; they differ only in
// the sizes and name kind they give the store and in a few extra calls.
//
// Domains (block of 16 entries; name slot = the store's name size; maximum 0xFFFF =
// the store's own limit of 65,520 entries):
//   prefix    name kind        slot (longest name)  payload            maximum
//   raddr     string           19 (18)              WORD               0xFFFF
//   alm_chnl  string           11 (10)              WORD               0xFFFF
//   alm_port  string           11 (10)              WORD               0xFFFF
//   cfg       configuration    64 (63)              8 bytes            0xFFFF   (newer layout)
//             key (ends 0x04)  65535                2 bytes            64       (older layout)
//   clock     string           27 (26)              WORD               0xFFFF
//   iname     string           21 (20)              WORD               0xFFFF
//   layout    string           21 (20)              WORD               0xFFFF
//   oname     string           21 (20)              WORD               0xFFFF
//   router    string           21 (20)              WORD               0xFFFF
//   saddr     string           29 (28)              DWORD (SDVIDX)     0xFFFF
//   SDC       binary key       8 bytes              WORD               0xFFFF
//   signal    string           21 (20)              WORD               0xFFFF
//   sname     string           28 (27)              DWORD (SDVIDX)     0xFFFF
//   QMXM      binary key       4 bytes              QMXM_USER_INDEX    0xFFFF
//   vap       string           27 (26)              WORD               0xFFFF
//   vas       string           27 (26)              WORD               0xFFFF
//
// Names. String names compare byte by byte, case-sensitive; configuration keys up to
// their first 0x04 byte; binary keys over their whole size (get_index: over the key
// length given). A name longer than the domain's longest is kept cut to that length,
// and every call that takes a name cuts it the same way before it searches, so the
// full name and its kept part find the same entry.
//
// Locations. A NAME_LOC is the entry's object index in the store: it stays the same
// for the life of the entry, through renames and payload changes. 0xFFFF is none.
//
// Locks. The families take no lock of their own: each store call is atomic under the
// store's critical section (cs_object). Sequences of calls (look up, then insert;
// scan, then delete) are guarded by the callers. Failures are the store's reports
// (a live table handle, a location in range and in use, a name buffer of the slot).
//
// The chained hash family hash_vaa_ lives in memory/hashchain.h.
#pragma once

#include "qmx_types.h"

// Scan position, owned by the caller. For the families here: `hashtable_index` the
// table, `current` the location returned last (0xFFFF before the first), `hash_index`
// the entry that followed it in creation order when it was returned, so that a scan
// goes on after the entry it returned last has been deleted. The chained hash family
// gives the fields its own meaning (memory/hashchain.h).
struct HASHSCAN_WKSPC {
  WORD current;
  WORD hash_index;
  WORD hashtable_index;
};

// Payload of the configuration-message mnemonics: the row of the message table.
typedef WORD QMXM_USER_INDEX;

// Payload sizes of the configuration-key layouts.
constexpr WORD HASH_CFG_PAYLOAD_NEW = 8;
constexpr WORD HASH_CFG_PAYLOAD_OLD = 2;
// Key sizes of the binary-key families.
constexpr WORD HASH_SDC_KEY_SIZE = 8;
constexpr WORD HASH_QMXM_KEY_SIZE = 4;

// Generation of all name tables: raised after every change of any of them (a table
// set up or removed, an entry made, deleted or renamed, a payload written). A reader
// that keeps an answer found by name beside the generation it read before the look-up
// knows the answer still holds while the generation is unchanged.
DWORD name_table_generation();

// ---- Operations every family offers (told on a family P with payload T) ----
//
// init           returns TRUE, does nothing.
// setup          a new empty table of the domain's sizes; 0xFFFF when none was made.
// remove         deletes the table and all its entries.
// insert         stores name -> payload. A name already present keeps its entry and
//                location and gets the new payload. *loc (loc may be null) receives
//                the entry's location, 0xFFFF when the store made none (table at its
//                maximum). TRUE exactly when there is an entry.
// delete         removes the entry of that name; TRUE when there was one.
// delete_by_index removes the entry at *loc and sets *loc to 0xFFFF; TRUE. A
//                location that names no entry in use is reported by the store: FALSE.
// get_index      finds the name; TRUE with the payload copied out, else FALSE and
//                the payload untouched.
// get_name       copies the name at loc into buffer, which must hold name_length + 1
//                bytes (at least the slot size, else the store reports it and copies
//                what fits); returns the name's length.
// rename         gives the entry at *loc a new name in place: location, payload and
//                place in scans stay (the payload argument is not used). A name borne
//                by another entry is not refused. TRUE; FALSE when *loc names no entry.
// dump           does nothing.
// resize         returns 0, does nothing.
// initialize     element-array growth callback shape; does nothing.
//
// Binary-key families take the key length after the key in insert, delete,
// get_index and rename. Only get_index uses it: it compares the first
// min(key size, key_length) bytes (a length above the key size plus one is a FATAL
// report of the store); the others store and compare the whole key.

#define NAME_TABLE_STRING_OPS(P, T)                                                        \
  BOOL hash_##P##_init();                                                                  \
  HASH_HDL hash_##P##_setup();                                                             \
  void hash_##P##_remove(HASH_HDL handle);                                                 \
  BOOL hash_##P##_insert(HASH_HDL handle, const char* name, T user_index, NAME_LOC* loc);  \
  BOOL hash_##P##_delete(HASH_HDL handle, const char* name);                               \
  BOOL hash_##P##_delete_by_index(HASH_HDL handle, NAME_LOC* loc);                         \
  BOOL hash_##P##_get_index(HASH_HDL handle, const char* name, T* user_index);             \
  WORD hash_##P##_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc); \
  BOOL hash_##P##_rename(HASH_HDL handle, const char* name, T user_index, NAME_LOC* loc);  \
  void hash_##P##_dump(HASH_HDL handle);                                                   \
  WORD hash_##P##_resize(HASH_HDL handle, BOOL new_object);                                \
  void hash_##P##_initialize(void* ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);

#define NAME_TABLE_BINARY_OPS(P, T)                                                                       \
  BOOL hash_##P##_init();                                                                                 \
  HASH_HDL hash_##P##_setup();                                                                            \
  void hash_##P##_remove(HASH_HDL handle);                                                                \
  BOOL hash_##P##_insert(HASH_HDL handle, const char* key, WORD key_length, T user_index, NAME_LOC* loc); \
  BOOL hash_##P##_delete(HASH_HDL handle, const char* key, WORD key_length);                              \
  BOOL hash_##P##_delete_by_index(HASH_HDL handle, NAME_LOC* loc);                                        \
  BOOL hash_##P##_get_index(HASH_HDL handle, const char* key, WORD key_length, T* user_index);            \
  WORD hash_##P##_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc);                \
  BOOL hash_##P##_rename(HASH_HDL handle, const char* key, WORD key_length, T user_index, NAME_LOC* loc); \
  void hash_##P##_dump(HASH_HDL handle);                                                                  \
  WORD hash_##P##_resize(HASH_HDL handle, BOOL new_object);                                               \
  void hash_##P##_initialize(void* ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);

// scan2: iterates in creation order. A handle other than 0xFFFF starts a new scan in
// *wkspc, 0xFFFF goes on with it. Each call moves to the next entry, copies its
// payload (when user_index is given) and min(name_length + 1, slot size) bytes of its
// name slot (when name is given), and returns TRUE; FALSE at the end. Pass a
// name_length no shorter than the longest name so that the terminator arrives too.
// Deleting the entry returned last does not end the scan: the next call returns the
// entry that followed it (a location freed during the scan and taken again by a new
// entry is then treated as that new entry).
#define NAME_TABLE_SCAN_OP(P, T) \
  BOOL hash_##P##_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, T* user_index);

// valid: TRUE when loc is not 0xFFFF and its entry is in use.
#define NAME_TABLE_VALID_OP(P) BOOL hash_##P##_valid(HASH_HDL handle, NAME_LOC loc);

// table_dump: returns 0, does nothing.
#define NAME_TABLE_TABLE_DUMP_OP(P) WORD hash_##P##_table_dump(HASH_HDL handle, const char* text);

// ---- The families ----

NAME_TABLE_STRING_OPS(raddr, WORD)
NAME_TABLE_STRING_OPS(alm_chnl, WORD)
NAME_TABLE_SCAN_OP(alm_chnl, WORD)
NAME_TABLE_STRING_OPS(alm_port, WORD)
NAME_TABLE_STRING_OPS(clock, WORD)
NAME_TABLE_STRING_OPS(iname, WORD)
NAME_TABLE_SCAN_OP(iname, WORD)
NAME_TABLE_VALID_OP(iname)
NAME_TABLE_STRING_OPS(layout, WORD)
NAME_TABLE_STRING_OPS(oname, WORD)
NAME_TABLE_SCAN_OP(oname, WORD)
NAME_TABLE_VALID_OP(oname)
NAME_TABLE_STRING_OPS(router, WORD)
NAME_TABLE_STRING_OPS(saddr, SDVIDX)
NAME_TABLE_TABLE_DUMP_OP(saddr)
NAME_TABLE_BINARY_OPS(SDC, WORD)
NAME_TABLE_STRING_OPS(signal, WORD)
NAME_TABLE_STRING_OPS(sname, SDVIDX)
NAME_TABLE_TABLE_DUMP_OP(sname)
NAME_TABLE_BINARY_OPS(QMXM, QMXM_USER_INDEX)
NAME_TABLE_STRING_OPS(vap, WORD)
NAME_TABLE_SCAN_OP(vap, WORD)
NAME_TABLE_STRING_OPS(vas, WORD)
NAME_TABLE_SCAN_OP(vas, WORD)

// Linear search in creation order for the entry whose name equals key exactly (whole
// name slot read into a 100-byte buffer, compared as a string), independent of the
// sorted index. A handle other than 0xFFFF starts at the first entry, 0xFFFF goes on
// after the entry found last. TRUE with its payload in *user_index (may be null);
// FALSE at the end.
BOOL hash_sname_name_scan(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, const char* key, SDVIDX* user_index);

// Find-or-create: *loc receives the entry's location (not its payload); an absent
// name is created with a zero payload. TRUE when an entry exists.
BOOL hash_vas_get_index2(HASH_HDL handle, const char* name, WORD* loc);
// Empties the table (every entry deleted, in creation order); the table stays.
void hash_vas_clear(HASH_HDL handle);

// ---- Configuration keys: keys end with 0x04; payload passed by pointer ----

BOOL hash_cfg_init();
// New key table: new_header TRUE gives the newer layout (8-byte payload, slot 64, no
// limit of its own), FALSE the older one (2-byte payload, slot 65535, at most 64
// entries). 0xFFFF when none was made.
HASH_HDL hash_cfg_setup(BOOL new_header);
void hash_cfg_remove(HASH_HDL handle);
// As the common insert, the payload copied from *payload (the layout's size; null:
// zeroes). name_size is not used.
BOOL hash_cfg_insert(HASH_HDL handle, const char* key, WORD name_size, const void* payload, NAME_LOC* loc);
// As the common delete; name_size is not used.
BOOL hash_cfg_delete(HASH_HDL handle, const char* key, WORD name_size);
BOOL hash_cfg_delete_by_index(HASH_HDL handle, NAME_LOC* loc);
// Copies the key at loc (up to and with its 0x04) into buffer of name_length + 1
// bytes; returns the bytes before the 0x04.
WORD hash_cfg_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc);
// As the common rename, the location passed by value.
BOOL hash_cfg_rename(HASH_HDL handle, const char* key, WORD name_length, NAME_LOC loc);
void hash_cfg_dump(HASH_HDL handle);
WORD hash_cfg_resize(HASH_HDL handle, BOOL new_object);
void hash_cfg_initialize(void* ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);
// As the common scan2, the payload copied to *payload (the layout's size).
BOOL hash_cfg_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, void* payload);
// Find or create with one search: an existing key's payload is copied out to *payload,
// a new key gets *payload (the layout's size) as its payload; *created (may be null)
// tells which. The entry's location, or 0xFFFF for a full table (reported by the
// store, nothing made).
NAME_LOC hash_cfg_enter(HASH_HDL handle, const char* key, void* payload, BOOL* created);
// TRUE when loc is an entry in use whose key is exactly `key` as the table stores it
// (the same bytes up to and with the 0x04). Lets a caller that found a key write its
// payload at loc (hash_cfg_write) without searching again, once it has made sure the
// entry was not changed in between.
BOOL hash_cfg_holds(HASH_HDL handle, NAME_LOC loc, const char* key);
// Looks the key up (name_length is checked against the slot by the store); TRUE with
// the payload copied to *payload (may be null) when found.
BOOL hash_cfg_find(HASH_HDL handle, const char* key, WORD name_length, void* payload);
// The same lookup, returning the entry's location (0xFFFF when absent).
NAME_LOC hash_cfg_get(HASH_HDL handle, const char* key, WORD name_length, void* payload);
// Copies length bytes of the payload at loc (0: all) to ptr and returns the payload's
// address inside the table. rmw TRUE keeps the store's write lock for hash_cfg_write.
void* hash_cfg_read(HASH_HDL handle, NAME_LOC loc, void* ptr, WORD length, BOOL rmw);
// Overwrites length bytes of the payload at loc (0: all) from ptr; rmw TRUE completes
// a read-modify-write begun by hash_cfg_read. The write lock is released either way.
void hash_cfg_write(HASH_HDL handle, NAME_LOC loc, const void* ptr, WORD length, BOOL rmw);
