// Object store engine: the state of one build and the operations every build runs.
// The public calls of memory/object.h and memory/sdvalloc.h (object_..., hobject_...,
// sdv_object_..., vr_object_...) are thin forwarders to the ostore_ calls here, each
// with its own OBJECT_STORE. Only the store's own files and its tests include this.
#pragma once

#include <atomic>
#include <cstddef>

#include "exec/rws.h"
#include "memory/object.h"
#include "qmx_types.h"

// Address space reserved for the most bytes an array of a type can reach, committed
// as the type grows; the memory never moves. Absent (base null) when it can hold
// nothing.
struct OBJECT_REGION {
  BYTE* base;
  size_t reserved;
  size_t committed;
};

// Type record, one per type slot. Fields and arrays are changed under the store's
// critical section; `allocated` and the usage bits are also read without it (lock
// and pointer calls), through atomic accesses.
// Invariants: used <= allocated; the usage bits, index_lookup[0..used-1] and the
// creation-order list hold exactly the objects in use; names along index_lookup are
// in non-decreasing order; a freed name slot begins with a 0 byte; index_stack is a
// permutation of 0..allocated-1 whose entries from `used` on are the free indices.
struct MEM_OBJECT {
  BYTE* name_space;      // allocated name slots of name_size bytes (absent for size 0)
  BYTE* object_space;    // allocated payloads of object_size bytes (absent for size 0)
  WORD* index_stack;     // free-index stack; null once the type is deleted
  WORD* index_lookup;    // entries 0..used-1: indices in use, in name order
  BYTE* index_usage;     // bit i % 8 of byte i / 8: index i in use
  WORD object_size;
  WORD max_object;       // 0xFFFF: no limit of its own
  WORD block_size;       // slots at creation and per growth
  WORD name_size;        // name slot size (N + 1 for ONT_BIN, N for the string kinds, 0 none)
  WORD allocated;
  WORD used;
  OBJ_OPTION object_option;
  OBJQLINK* object_queue;  // creation-order links of each slot
  WORD start;            // first object in creation order, 0xFFFF when empty
  WORD end;              // last object in creation order
  RW_SEMAPHORE object_rws;  // the type's own lock (OOPT_LOCK only)
  BOOL own_lock;         // object_rws is set up
  DWORD index_capacity;  // entries the three index arrays have room for (>= allocated)
  OBJECT_REGION name_region;
  OBJECT_REGION object_region;
  OBJECT_REGION usage_region;
};

// What tells the builds apart.
struct OBJECT_BUILD {
  WORD tag;                    // handle bits 13-15
  const char* own_lock_name;   // own-lock name prefix, the slot number follows
  bool status_device;          // per-type locks and sdvobj_rwlock, no growth, count without lock
};

// Store-wide state of one build. Type records live in blocks of 16 that never move,
// so a record may be read through a handle without the critical section.
struct OBJECT_STORE {
  const OBJECT_BUILD* build;
  CRITICAL_SECTION* cs;          // guards everything below
  RW_SEMAPHORE* rws;             // store-wide record lock; null for the status-device store
  MEM_OBJECT* record_block[OBJECT_TYPE_MAX / OBJECT_TYPE_BLOCK];
  WORD handle_list[OBJECT_TYPE_MAX];  // [type_used..type_allocated-1]: free type slots
  WORD type_used;
  std::atomic<WORD> type_allocated;   // records made; raised after a block is ready
  OBTHDL file_database_handle;        // file name -> type (0xFFFF: no registry)
  OBTHDL file_name_lookup_handle;     // type -> file name
};

extern OBJECT_STORE obj_store_general;
extern OBJECT_STORE obj_store_names;
extern OBJECT_STORE obj_store_sdv;
extern OBJECT_STORE obj_store_spare;

// ---- Engine helpers shared by the store's files ----

// The record of a slot below type_allocated (no other check).
MEM_OBJECT* ostore_record(OBJECT_STORE* s, WORD slot);
// FATAL (empty comment, store position) when the tag is not the build's.
void ostore_check_tag(OBJECT_STORE* s, OBTHDL type_handle);
// The record of a live type named by the handle's slot bits, or null; no report.
MEM_OBJECT* ostore_lookup(OBJECT_STORE* s, OBTHDL type_handle);
// Tag check, then the record of a live type, or null (no report) when the slot names
// no type: not below type_allocated, or deleted.
MEM_OBJECT* ostore_type(OBJECT_STORE* s, OBTHDL type_handle);
// TRUE while the type's arrays exist (created and not deleted).
bool ostore_live(const MEM_OBJECT* r);
// Usage bit of an index below allocated (atomic read).
bool ostore_in_use(const MEM_OBJECT* r, WORD index);
// Allocated slot count read without the critical section.
WORD ostore_allocated(const MEM_OBJECT* r);
// Payload / name slot address of an index (null when the type has none).
BYTE* ostore_payload(const MEM_OBJECT* r, WORD index);
BYTE* ostore_name_slot(const MEM_OBJECT* r, WORD index);
// TRUE when the type keeps names (a name kind other than ONT_NONE and a slot).
bool ostore_has_names(const MEM_OBJECT* r);
// Type handle of a slot in this build.
OBTHDL ostore_handle(const OBJECT_STORE* s, WORD slot);
// Name retrieval shared by name_get and scan4 (see name_get).
WORD ostore_copy_name(const MEM_OBJECT* r, WORD index, char* name, WORD buffer_length);

// Critical section of a store held for a scope.
class ObjectSection {
 public:
  explicit ObjectSection(OBJECT_STORE* s);
  ~ObjectSection();
  ObjectSection(const ObjectSection&) = delete;
  ObjectSection& operator=(const ObjectSection&) = delete;

 private:
  OBJECT_STORE* s_;
};

// ---- Operations (object.h documents each) ----

OBTHDL ostore_type_create(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD name_size, BOOL string);
OBTHDL ostore_type_create_ext(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                              BOOL string);
OBTHDL ostore_type_create_ext2(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option);
OBTHDL ostore_type_create_ext3(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option, WORD lock_level);
BOOL ostore_type_valid(OBJECT_STORE* s, OBTHDL type_handle, WORD block_size, WORD object_size, WORD name_size,
                       OBJ_OPTION object_option);
void ostore_type_delete(OBJECT_STORE* s, OBTHDL type_handle);
void ostore_type_delete2(OBJECT_STORE* s, OBTHDL type_handle);
void ostore_type_clear(OBJECT_STORE* s, OBTHDL type_handle);

OBJIDX ostore_create(OBJECT_STORE* s, OBTHDL type_handle, const char* name);
OBJIDX ostore_create_ext(OBJECT_STORE* s, OBTHDL type_handle, const char* name, BOOL* newobj);
OBJIDX ostore_create2(OBJECT_STORE* s, OBTHDL type_handle, const char* name, const void* ptr);
OBJIDX ostore_create3(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, BOOL write);
OBJIDX ostore_create4(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, BOOL write, BOOL* newobj);
BOOL ostore_delete_by_name(OBJECT_STORE* s, OBTHDL type_handle, const char* name);
void ostore_delete_by_index(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index);
void ostore_rename(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, const char* name);

OBJIDX ostore_find(OBJECT_STORE* s, OBTHDL type_handle, const char* name, const char* cfile, int line);
OBJIDX ostore_find2(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, const char* cfile, int line);
OBJIDX ostore_find3(OBJECT_STORE* s, OBTHDL type_handle, const char* name, WORD name_length, void* ptr,
                    const char* cfile, int line);
OBJIDX ostore_find4(OBJECT_STORE* s, OBTHDL type_handle, const char* name, WORD name_length, void* ptr,
                    UINT object_buffer_length, const char* cfile, int line);
WORD ostore_name_get(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, char* name, WORD buffer_length);
char* ostore_name_get2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, char** name);

void* ostore_lock(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index);
void ostore_unlock(OBJECT_STORE* s, OBTHDL type_handle);
void* ostore_memory_ptr(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index);
void* ostore_read(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, void* ptr, WORD length, BOOL rmw,
                  const char* filename, int line);
void ostore_write(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, const void* ptr, WORD length, BOOL rmw,
                  const char* filename, int line);
BOOL ostore_get_by_index(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, void* ptr);
BOOL ostore_next1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr);
BOOL ostore_prev1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr);
BOOL ostore_next2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr);
BOOL ostore_prev2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr);
BOOL ostore_next3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  DWORD name_length);
BOOL ostore_prev3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  DWORD name_length);
BOOL ostore_scan1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index);
BOOL ostore_scan2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index);
BOOL ostore_scan3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index);
BOOL ostore_scan4(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  WORD name_length);
BOOL ostore_sorted_next(OBJECT_STORE* s, OBTHDL type_handle, WORD index_lookup_index, OBJIDX* object_index);
BOOL ostore_valid(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index);
WORD ostore_count(OBJECT_STORE* s, OBTHDL type_handle);
void ostore_memory_dump(OBJECT_STORE* s, BOOL verbose);

BOOL ostore_type_file_register(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, WORD block_size,
                               WORD object_size, WORD name_size);
BOOL ostore_types_register(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename);
OBTHDL ostore_type_file_reference(OBJECT_STORE* s, const char* filename);
OBJIDX ostore_type_file_referenceX(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename);
BOOL ostore_file_next(OBJECT_STORE* s, OBTHDL* object_type_handle, OBJIDX* index, char* filename,
                      WORD filename_length);
BOOL ostore_file_get_name(OBJECT_STORE* s, OBTHDL type_handle, char* filename, WORD filename_length);
BOOL ostore_file_find(OBJECT_STORE* s, const char* filespec, char* filename, WORD filename_length, LONG* index);
BOOL ostore_type_store(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, OBJIDX* index);
void ostore_store(OBJECT_STORE* s, OBTHDL* object_type_handle, WORD index, const char* filename, BYTE* name,
                  WORD name_size, BYTE* object, WORD object_size);
BOOL ostore_type_retrieve(OBJECT_STORE* s, OBTHDL* object_type_handle, const char* filename, WORD* index, BYTE* name,
                          WORD name_size, BYTE* object, WORD object_size);

// Start-up of a build with a registry: critical section (made once), record lock,
// registry types.
void ostore_init(OBJECT_STORE* s);
