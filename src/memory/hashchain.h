// Chained hash table of names (family hash_vaa_): a name table of its own make beside
// the store-based families of memory/nametbl.h, with the same operations. A table is
// a fixed row of buckets; each bucket is an index-linked queue (queue/queue.h) of
// chain nodes whose payload is the index of a hash node holding the entry. Tables,
// hash nodes and chain nodes all live in element arrays of the program memory map:
//   atp_vaa_hashtable  one element per table: its row of VAA_HASHTABLE buckets; the
//                      bucket count is the element size / 4 (32 with the map's size)
//   atp_vaa_hashnode   hash node n is the n-th VAA_HASHNODE from the start of the
//                      array's memory (the element size is at least a node's)
//   atp_queue          the chain nodes
//
// Handles and locations. A HASH_HDL is the table's element index; a NAME_LOC (called
// qindex here) is the index of the entry's chain node in the queue pool. 0xFFFF is
// none for both.
//
// Names are kept NUL-terminated, at most 26 characters; a longer name is cut to 26
// before it is hashed, compared or stored, so every call that takes a name treats the
// full name and its first 26 characters alike. The bucket of a name is the sum of its
// bytes, each taken as a signed value (-128..127), in 16 bits that wrap, modulo the
// bucket count: "abc" (294), "cba" and "ABC" (198) land in bucket 6 of 32, the single
// byte 0xE9 (65,513) in bucket 9, the empty name in bucket 0.
//
// Insert does not look for the name: a second insert of a name adds a second entry
// behind the first, and lookups and deletions by name meet the first one.
//
// Locks: each call takes reader locks of the bucket-table array, then the hash-node
// array (both under gate_hashtable), and leaves chain changes to the queue calls
// (gate_queue). Elements are assigned before any of these locks is taken.
//
// Reports go through _report_error with the log-file flag. A handle that is 0xFFFF,
// or names no table in use, is a SOFTWARE report and the call does nothing (FALSE, 0;
// the bucket count for hash_vaa_resize). A chain node that is its own successor (a
// corrupted queue) is a FATAL report and ends the walk.
#pragma once

#include "memory/nametbl.h"
#include "qmx_types.h"
#include "queue/queue.h"

// A bucket: the queue head of its chain; 0xFFFF in both fields is empty.
typedef QUEUE_START VAA_HASHTABLE;

// Name slot of a hash node: at most 26 characters and the NUL.
constexpr WORD VAA_NAME_SIZE = 27;

struct VAA_HASHNODE {
  WORD user_index;           // the payload
  char name[VAA_NAME_SIZE];  // the name, NUL-terminated
  WORD hash_index;           // the bucket the node is chained in
};

// Takes a table element and empties all its buckets; its handle, or 0xFFFF when none
// can be had.
HASH_HDL hash_vaa_setup();
// Empties every bucket (chain nodes freed, hash nodes deleted), then gives the table
// element back.
void hash_vaa_remove(HASH_HDL handle);
// Empties every bucket as hash_vaa_remove does; the table stays.
void hash_vaa_clear(HASH_HDL handle);
// Appends an entry name -> user_index at the end of the name's bucket; *qindex (may
// be null) receives its chain node, 0xFFFF when none was made. FALSE when no hash
// node or chain node can be had.
BOOL hash_vaa_insert(HASH_HDL handle, const char* name, WORD user_index, NAME_LOC* qindex);
// The first entry of the name's bucket with that name: TRUE and its payload. Handle
// 0xFFFF reports "NULL hash handle: hash_get_index() for <name>".
BOOL hash_vaa_get_index(HASH_HDL handle, const char* name, WORD* user_index);
// Removes the first entry of that name (chain node freed, hash node deleted); TRUE
// when there was one. An empty bucket gives an INFO report.
BOOL hash_vaa_delete(HASH_HDL handle, const char* name);
// Removes the entry at *qindex and sets *qindex to 0xFFFF; TRUE. A location of
// 0xFFFF, or one not chained in this table, is a SOFTWARE report; a chain node
// without a hash node, or a hash node naming no bucket, a FATAL report; FALSE then.
BOOL hash_vaa_delete_by_index(HASH_HDL handle, NAME_LOC* qindex);
// hash_vaa_delete_by_index, then hash_vaa_insert with the new name and payload: the
// entry goes to the end of its new bucket and gets a new location, written back
// through qindex. A failed deletion is a WARNING report and FALSE.
BOOL hash_vaa_rename(HASH_HDL handle, const char* name, WORD user_index, NAME_LOC* qindex);
// Iterator over all entries, bucket by bucket in ascending order, each in chain
// order. A handle other than 0xFFFF starts a scan in *wkspc (hashtable_index the
// table, hash_index the next bucket to open, current the next chain node to return);
// 0xFFFF goes on. TRUE with the payload (when user_index is given) and at most
// name_length - 1 characters of the name and a NUL (when name is given and
// name_length is not 0: name_length is the buffer size here); FALSE at the end. The
// scan holds the next node already, so deleting the entry returned last is safe.
BOOL hash_vaa_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, WORD* user_index);
// Copies at most name_length characters of the entry's name and a NUL into buffer
// (name_length + 1 bytes); returns the characters copied. A location of 0xFFFF
// reports "Null qindex", a handle of 0xFFFF "Null hashhdl"; both return 0.
WORD hash_vaa_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC qindex);
// "\n" to the debug output, then hash_node_dump of every bucket.
void hash_vaa_dump(HASH_HDL handle);
// One line "\nuser idx %03d hash value %03d node idx %03d %s" per entry of the
// bucket (payload, bucket, hash node, name) to the debug output; TRUE. An empty
// bucket gives an INFO report and FALSE.
BOOL hash_node_dump(HASH_HDL handle, WORD hash_index);
// The bucket count. With new_object FALSE every entry is re-hashed first: bucket by
// bucket, each chain node is taken out and linked at the front of the bucket of its
// stored name. A chain node without a hash node is a SOFTWARE report and goes back
// to the pool.
DWORD hash_vaa_resize(HASH_HDL handle, BOOL new_object);
// Growth callback of the bucket-table array (memory, old and new element count and
// size): the buckets of added tables are set empty; when only the element size grew,
// the added buckets (bytes old_size..new_size) of every table are set empty.
void hash_vaa_initialize(void* ptr, WORD old_count, DWORD old_size, WORD new_count, DWORD new_size);
