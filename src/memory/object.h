// Object store: the program's small keyed tables. An object type is a growable table
// of equal-sized records (objects), each addressed by a 16-bit object index and, when
// the type has names, found by a fixed-size name through a name-sorted index. For each
// type the store keeps a stack of free indices (reused last-freed-first), the sorted
// name index, the list of objects in creation order and a bitmap of indices in use.
//
// The store exists four times, each build with its own type records, slot stack,
// store-wide lock, store-file registry and handle tag:
//   object_     general store      tag 0x2000  started by object_init
//   hobject_    name-table store   tag 0x4000  started by hobject_init
//   sdv_object_ status-device store tag 0x8000 (memory/sdvalloc.h)
//   vr_object_  spare store        tag 0x6000  started by vr_object_init (nobody does)
// Every operation below exists in each build as <prefix><operation> (underscore
// variants as _<prefix><operation>); `object_create2`, `hobject_create2`,
// `sdv_object_create2` and `vr_object_create2` are one implementation.
//
// Handles. OBTHDL bits 13-15 carry the build's tag, bits 0-12 the type slot. An
// operation given another build's tag makes a FATAL report and goes on with the slot
// bits; a slot that names no type (never made, or deleted) is a FATAL report and the
// operation returns its "none" value (0xFFFF, FALSE, null, 0). `_create` and
// `_find3` or the build's tag into the handle before the check, so they accept a
// bare slot (and still refuse another build's handle).
//
// Locks. One critical section (cs_object, shared by the general, name-table and spare
// stores; cs_sdv_object for the status-device store) guards the tables for the length
// of each call. The store-wide record lock (object_rws ..., level 143) is taken by
// _lock, _read and _write; it is always taken before the critical section. Payload
// and name memory never moves: a type reserves address space for the most slots it
// can reach and commits it block by block, so a pointer from _lock, _memory_ptr,
// _read or _name_get2 stays valid until the object's type is deleted.
//
// Reports go through _report_error: FATAL for broken invariants (they stop the
// process while the fatal switch is on), SOFTWARE for the conditions the calls name.
#pragma once

#include "exec/rws.h"
#include "qmx_types.h"

// ---- Types ----

// Name kind in bits 0-1, the own-lock flag in bit 4.
enum OBJ_OPTION : DWORD {
  ONT_BIN = 0,           // names of exactly N bytes of any value (slot N + 1, ends with 0)
  ONT_STRINGZ = 1,       // text ended by NUL (slot N: at most N - 1 characters)
  ONT_STRINGD = 2,       // bytes ended by 0x04 (slot N: at most N - 1 bytes; NUL is ordinary)
  ONT_NONE = 3,          // no names: every create makes a new object
  ONT_NAME_MASK = 3,
  OOPT_LOCK = 16,        // the type gets a lock of its own
  OOPT_MASK = 16,
};

constexpr WORD OBJECT_TAG_MASK = 0xE000;
constexpr WORD OBJECT_SLOT_MASK = 0x1FFF;
constexpr WORD OBJECT_TAG_GENERAL = 0x2000;
constexpr WORD OBJECT_TAG_NAMES = 0x4000;
constexpr WORD OBJECT_TAG_SPARE = 0x6000;
constexpr WORD OBJECT_TAG_SDV = 0x8000;
// Type slots 0..8191; records are added 16 at a time.
constexpr WORD OBJECT_TYPE_MAX = 8192;
constexpr WORD OBJECT_TYPE_BLOCK = 16;
// Store-wide record lock level.
constexpr BYTE OBJECT_LOCK_LEVEL = 143;

// Creation-order links of one object; 0xFFFF at either end.
struct OBJQLINK {
  WORD next;
  WORD prev;
};

// ---- Store files ----

// Store-file header: 24 bytes, little-endian, at offset 0; files are encoded byte by
// byte. Slot i follows at 24 + i * (name_size + object_size + 2): the name slot as
// the type keeps it, the payload, and the CRC-16/ARC of both (from 0), little-endian.
struct OBJECT_FILE_HEADER {
  char filetype[8];      // "OBJECT", NUL, one reserved 0 byte
  WORD version;          // 1
  WORD block_size;
  WORD object_size;      // payload bytes per object
  WORD name_size;        // name slot bytes as the type keeps them
  DWORD object_option;
  WORD used;             // objects in use when the file was created
  WORD header_crc;       // CRC-16/ARC over bytes 0..21
};
constexpr WORD OBJECT_FILE_HEADER_SIZE = 24;
constexpr WORD OBJECT_FILE_VERSION = 1;
// Registry entries name files of at most 12 characters (13-byte slots).
constexpr WORD OBJECT_FILE_NAME_SIZE = 13;

// ---- Operations of every build ----
//
// X(prefix, result, name, parameters, arguments) declares <prefix><name>;
// XU(...) declares _<prefix><name> (calls that take the caller's file and line).
// "type" is the OBTHDL of an object type, "index" an OBJIDX (0xFFFF none).

#define OBJECT_STORE_OPS(X, XU, P)                                                                                    \
  /* A new type of block_size slots growing by block_size without limit, no own lock; */                            \
  /* ONT_STRINGZ names of name_size slot bytes when string, else ONT_BIN of name_size bytes. 0xFFFF: none made. */   \
  X(P, OBTHDL, type_create, (WORD block_size, WORD object_size, WORD name_size, BOOL string),                         \
    (block_size, object_size, name_size, string))                                                                    \
  /* As type_create, holding at most the largest multiple of block_size not above max_object (one block at least). */\
  X(P, OBTHDL, type_create_ext, (WORD block_size, WORD object_size, WORD max_object, WORD name_size, BOOL string),    \
    (block_size, object_size, max_object, name_size, string))                                                        \
  /* Name kind and OOPT_LOCK from object_option; own lock at level 0. */                                             \
  X(P, OBTHDL, type_create_ext2,                                                                                      \
    (WORD block_size, WORD object_size, WORD max_object, WORD name_size, OBJ_OPTION object_option),                  \
    (block_size, object_size, max_object, name_size, object_option))                                                 \
  /* As ext2 with the lock level of the type's own lock. */                                                          \
  X(P, OBTHDL, type_create_ext3,                                                                                      \
    (WORD block_size, WORD object_size, WORD max_object, WORD name_size, OBJ_OPTION object_option, WORD lock_level), \
    (block_size, object_size, max_object, name_size, object_option, lock_level))                                     \
  /* TRUE when block size, payload size, name slot size (N + 1 for ONT_BIN) and name kind equal the arguments. */    \
  X(P, BOOL, type_valid,                                                                                              \
    (OBTHDL type_handle, WORD block_size, WORD object_size, WORD name_size, OBJ_OPTION object_option),               \
    (type_handle, block_size, object_size, name_size, object_option))                                                \
  /* Frees the type's memory and returns its slot (handed out next). With no type in use at all: the debug log */    \
  /* is written to the emptied debug file, then a FATAL report. */                                                   \
  X(P, void, type_delete, (OBTHDL type_handle), (type_handle))                                                        \
  /* Deletes every object, then the type. */                                                                          \
  X(P, void, type_delete2, (OBTHDL type_handle), (type_handle))                                                       \
  /* Deletes every object, in creation order. */                                                                      \
  X(P, void, type_clear, (OBTHDL type_handle), (type_handle))                                                         \
  /* Finds the object of this name (cut to the name slot, as stored) or creates it; the payload is not touched */    \
  /* (a reused slot keeps its old payload). Unnamed types always create; name may be null. 0xFFFF when full: */      \
  /* SOFTWARE "too many objects defined for object type". */                                                          \
  X(P, OBJIDX, create, (OBTHDL type_handle, const char* name), (type_handle, name))                                   \
  /* As create; *newobj (may be null) TRUE when created, FALSE when found. */                                        \
  X(P, OBJIDX, create_ext, (OBTHDL type_handle, const char* name, BOOL* newobj), (type_handle, name, newobj))         \
  /* Find or create, then copy object_size bytes from ptr into the payload (ptr null: zero it). */                   \
  X(P, OBJIDX, create2, (OBTHDL type_handle, const char* name, const void* ptr), (type_handle, name, ptr))             \
  /* As create2, except an existing object with write FALSE has its payload copied out to ptr. */                    \
  X(P, OBJIDX, create3, (OBTHDL type_handle, const char* name, void* ptr, BOOL write),                                \
    (type_handle, name, ptr, write))                                                                                  \
  /* As create3, and *newobj (may be null) as create_ext; but a type that cannot hold another object gives */       \
  /* 0xFFFF after create's report, without a FATAL report, and no payload is touched. */                              \
  X(P, OBJIDX, create4, (OBTHDL type_handle, const char* name, void* ptr, BOOL write, BOOL* newobj),                 \
    (type_handle, name, ptr, write, newobj))                                                                          \
  /* Deletes the object of this name; TRUE when it existed. A type left empty is no fault: nothing is reported. */   \
  X(P, BOOL, delete_by_name, (OBTHDL type_handle, const char* name), (type_handle, name))                            \
  /* Deletes an object in use (an index not in use is a FATAL report and nothing is deleted). */                      \
  X(P, void, delete_by_index, (OBTHDL type_handle, OBJIDX object_index), (type_handle, object_index))                 \
  /* New name for an object in use; it moves to its place in the name order. Duplicates are allowed. */             \
  X(P, void, rename, (OBTHDL type_handle, OBJIDX object_index, const char* name), (type_handle, object_index, name)) \
  /* Binary search by the name (cut to the slot); 0xFFFF when absent. */                                             \
  XU(P, OBJIDX, find, (OBTHDL type_handle, const char* name, const char* cfile, int line),                           \
     (type_handle, name, cfile, line))                                                                                \
  /* As find; the payload is copied to ptr when found. Bad type: SOFTWARE "Null object type (2)", 0xFFFF. */         \
  XU(P, OBJIDX, find2, (OBTHDL type_handle, const char* name, void* ptr, const char* cfile, int line),               \
     (type_handle, name, ptr, cfile, line))                                                                           \
  /* find4 with an unbounded buffer; takes a bare type slot too. */                                                  \
  XU(P, OBJIDX, find3,                                                                                                \
     (OBTHDL type_handle, const char* name, WORD name_length, void* ptr, const char* cfile, int line),                \
     (type_handle, name, name_length, ptr, cfile, line))                                                              \
  /* Search with key length name_length (0xFFFF: the slot size; ONT_BIN compares min(N, length) bytes, the string */ \
  /* kinds only check it against the slot size). Found and ptr given: payload copied when the buffer holds it. */    \
  XU(P, OBJIDX, find4,                                                                                                \
     (OBTHDL type_handle, const char* name, WORD name_length, void* ptr, UINT object_buffer_length,                  \
      const char* cfile, int line),                                                                                   \
     (type_handle, name, name_length, ptr, object_buffer_length, cfile, line))                                       \
  /* Copies the name into the buffer (terminated for the string kinds) and returns its length; a buffer shorter */   \
  /* than the slot (than N for ONT_BIN) reports "Name buffer too short" and gets what fits. */                       \
  X(P, WORD, name_get, (OBTHDL type_handle, OBJIDX object_index, char* name, WORD buffer_length),                    \
    (type_handle, object_index, name, buffer_length))                                                                \
  /* Pointer to the stored name while the object is in use, else null; also stored in *name when given. */          \
  X(P, char*, name_get2, (OBTHDL type_handle, OBJIDX object_index, char** name), (type_handle, object_index, name))   \
  /* Payload pointer of an object in use without any lock; null for a type without payload. */                        \
  X(P, void*, memory_ptr, (OBTHDL type_handle, OBJIDX object_index), (type_handle, object_index))                     \
  /* Under the record lock: copies the payload (length bytes; 0 or object_size: all of it) to ptr and returns the */ \
  /* stored payload's address. rmw TRUE keeps the lock for the _write that follows. Faults: FATAL "object_read". */  \
  XU(P, void*, read,                                                                                                  \
     (OBTHDL type_handle, OBJIDX object_index, void* ptr, WORD length, BOOL rmw, const char* filename, int line),    \
     (type_handle, object_index, ptr, length, rmw, filename, line))                                                   \
  /* Copies length bytes (0: the whole payload) from ptr into the payload and releases the record lock (taken */     \
  /* here unless rmw). Faults: a line on the console and debug file, then FATAL "object_write". */                   \
  XU(P, void, write,                                                                                                  \
     (OBTHDL type_handle, OBJIDX object_index, const void* ptr, WORD length, BOOL rmw, const char* filename,         \
      int line),                                                                                                      \
     (type_handle, object_index, ptr, length, rmw, filename, line))                                                   \
  /* Copies the payload at an index whether in use or not (its last content). FALSE only for an index */             \
  /* outside the type. */                                                                                             \
  X(P, BOOL, get_by_index, (OBTHDL type_handle, OBJIDX object_index, void* ptr), (type_handle, object_index, ptr))    \
  /* Creation order, circular from 0xFFFF; payload to ptr. FALSE (cursor kept) only for an empty type. */            \
  X(P, BOOL, next1, (OBTHDL type_handle, OBJIDX* object_index, void* ptr), (type_handle, object_index, ptr))          \
  /* Reverse creation order, circular. */                                                                             \
  X(P, BOOL, prev1, (OBTHDL type_handle, OBJIDX* object_index, void* ptr), (type_handle, object_index, ptr))          \
  /* Creation order from 0xFFFF; FALSE with the cursor at 0xFFFF after the last. */                                  \
  X(P, BOOL, next2, (OBTHDL type_handle, OBJIDX* object_index, void* ptr), (type_handle, object_index, ptr))          \
  X(P, BOOL, prev2, (OBTHDL type_handle, OBJIDX* object_index, void* ptr), (type_handle, object_index, ptr))          \
  /* As next2 / prev2, also copying min(name_length, slot size) bytes of the name slot as they stand. */             \
  X(P, BOOL, next3, (OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name, DWORD name_length),             \
    (type_handle, object_index, ptr, name, name_length))                                                             \
  X(P, BOOL, prev3, (OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name, DWORD name_length),             \
    (type_handle, object_index, ptr, name, name_length))                                                             \
  /* Slot order, circular, from the slot after the cursor; TRUE whenever the type has slots. */                      \
  X(P, BOOL, scan1, (OBTHDL type_handle, OBJIDX* object_index), (type_handle, object_index))                          \
  /* Slot order from the slot after the cursor (0xFFFF: slot 0); FALSE and 0xFFFF at the end. */                     \
  X(P, BOOL, scan2, (OBTHDL type_handle, OBJIDX* object_index), (type_handle, object_index))                          \
  /* Slot order from the cursor itself; 0xFFFF gives FALSE. */                                                       \
  X(P, BOOL, scan3, (OBTHDL type_handle, OBJIDX* object_index), (type_handle, object_index))                          \
  /* As scan3 (FALSE and 0xFFFF for an empty type), copying the payload and the name (as name_get). */              \
  X(P, BOOL, scan4, (OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name, WORD name_length),              \
    (type_handle, object_index, ptr, name, name_length))                                                             \
  /* Name order: *object_index = the object at that position of the name index; FALSE (0xFFFF) past the end. */     \
  X(P, BOOL, sorted_next, (OBTHDL type_handle, WORD index_lookup_index, OBJIDX* object_index),                        \
    (type_handle, index_lookup_index, object_index))                                                                  \
  /* TRUE while the object is in use; FALSE for 0xFFFF without a report. */                                          \
  X(P, BOOL, valid, (OBTHDL type_handle, OBJIDX object_index), (type_handle, object_index))                           \
  /* Objects in use. */                                                                                               \
  X(P, WORD, count, (OBTHDL type_handle), (type_handle))                                                              \
  /* Memory use of every type ("ObjType=..." lines when verbose), then "Object total use=...". No lock. */           \
  X(P, void, memory_dump, (BOOL verbose), (verbose))                                                                  \
  /* Store files: the type registered for filename (at most 12 characters) into *handle, else a new type of */       \
  /* these sizes with string names, registered. FALSE when nothing could be registered. */                           \
  X(P, BOOL, type_file_register,                                                                                      \
    (OBTHDL * object_type_handle, const char* filename, WORD block_size, WORD object_size, WORD name_size),          \
    (object_type_handle, filename, block_size, object_size, name_size))                                              \
  /* Registers a type from the file's header; FALSE for a missing file, a bad CRC or a block size of 0. */           \
  X(P, BOOL, types_register, (OBTHDL * object_type_handle, const char* filename), (object_type_handle, filename))    \
  /* The type registered for filename, or 0xFFFF. */                                                                  \
  X(P, OBTHDL, type_file_reference, (const char* filename), (filename))                                               \
  /* The registry entry's index (0xFFFF none); the type into *object_type_handle. */                                 \
  X(P, OBJIDX, type_file_referenceX, (OBTHDL * object_type_handle, const char* filename),                             \
    (object_type_handle, filename))                                                                                   \
  /* Registered files in registration order from 0xFFFF: name (at most filename_length bytes) and type. */           \
  X(P, BOOL, file_next, (OBTHDL * object_type_handle, OBJIDX * index, char* filename, WORD filename_length),          \
    (object_type_handle, index, filename, filename_length))                                                          \
  /* The file name registered for a type (filename_length must be 13 or more); TRUE when registered. */              \
  X(P, BOOL, file_get_name, (OBTHDL type_handle, char* filename, WORD filename_length),                              \
    (type_handle, filename, filename_length))                                                                         \
  /* Listing of a DOS-style file pattern: *index < 0 starts it (and keeps its handle). Each call gives the */   \
  /* next bare name (at most filename_length characters and a NUL). FALSE when no further file matches. */           \
  X(P, BOOL, file_find, (const char* filespec, char* filename, WORD filename_length, LONG* index),                   \
    (filespec, filename, filename_length, index))                                                                     \
  /* Stores the object after *index in creation order (0xFFFF: the first) into its slot of the file and advances */   \
  /* *index; FALSE with nothing written after the last. A null or 0xFFFF handle is found by filename. */             \
  X(P, BOOL, type_store, (OBTHDL * object_type_handle, const char* filename, OBJIDX* index),                          \
    (object_type_handle, filename, index))                                                                            \
  /* Stores object index into its slot of the file; the last four arguments are not read. */                         \
  X(P, void, store,                                                                                                   \
    (OBTHDL * object_type_handle, WORD index, const char* filename, BYTE* name, WORD name_size, BYTE* object,       \
     WORD object_size),                                                                                               \
    (object_type_handle, index, filename, name, name_size, object, object_size))                                     \
  /* Loads slot *index (0xFFFF: slot 0) through the caller's buffers, creating or updating its object, and */        \
  /* advances *index; TRUE while slots remain. A bad header (CRC, block size 0, sizes above the buffers when a */     \
  /* type must be registered) gives FALSE; a bad slot is skipped. */                                                  \
  X(P, BOOL, type_retrieve,                                                                                           \
    (OBTHDL * object_type_handle, const char* filename, WORD* index, BYTE* name, WORD name_size, BYTE* object,     \
     WORD object_size),                                                                                               \
    (object_type_handle, filename, index, name, name_size, object, object_size))

// Payload pointer under the record lock (general, status-device and spare stores).
#define OBJECT_STORE_LOCK_OPS(X, XU, P)                                                                               \
  /* Takes the record lock and returns the payload address (0xFFFF: start of the payload space, the payload of */   \
  /* index 0); null for a type without payload. An object not in use is a FATAL report (the lock stays taken). */    \
  X(P, void*, lock, (OBTHDL type_handle, OBJIDX object_index), (type_handle, object_index))                           \
  /* Releases the lock taken by lock. */                                                                              \
  X(P, void, unlock, (OBTHDL type_handle), (type_handle))

#define OBJECT_DECLARE_OP(P, ret, name, params, args) ret P##name params;
#define OBJECT_DECLARE_OPU(P, ret, name, params, args) ret _##P##name params;

// ---- General store (tag 0x2000) ----

// The store-wide critical section of the general, name-table and spare stores.
extern CRITICAL_SECTION cs_object;
// Record lock of the general store ("object", level 143).
extern RW_SEMAPHORE object_rws;

// Start-up: the critical section, the record lock and the two registry types.
// Runs once, before any other operation of the store.
void object_init();
OBJECT_STORE_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, object_)
// Type slots of the general store still free (OBJECT_TYPE_MAX less the types in use):
// a caller that must not run the store out asks before it creates a type.
WORD object_type_room();

#define object_find(t, n) _object_find((t), (n), __FILE__, __LINE__)
#define object_find2(t, n, p) _object_find2((t), (n), (p), __FILE__, __LINE__)
#define object_find3(t, n, l, p) _object_find3((t), (n), (l), (p), __FILE__, __LINE__)
#define object_find4(t, n, l, p, b) _object_find4((t), (n), (l), (p), (b), __FILE__, __LINE__)
#define object_read(t, i, p, l, r) _object_read((t), (i), (p), (l), (r), __FILE__, __LINE__)
#define object_write(t, i, p, l, r) _object_write((t), (i), (p), (l), (r), __FILE__, __LINE__)

// ---- Name-table store (tag 0x4000): no payload lock operations ----

// Record lock of the name-table store ("object", level 143).
extern RW_SEMAPHORE hobject_rws;

// Start-up, right after object_init: as object_init for this store (the shared
// critical section is made once).
void hobject_init();
OBJECT_STORE_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, hobject_)

#define hobject_find(t, n) _hobject_find((t), (n), __FILE__, __LINE__)
#define hobject_find2(t, n, p) _hobject_find2((t), (n), (p), __FILE__, __LINE__)
#define hobject_find3(t, n, l, p) _hobject_find3((t), (n), (l), (p), __FILE__, __LINE__)
#define hobject_read(t, i, p, l, r) _hobject_read((t), (i), (p), (l), (r), __FILE__, __LINE__)
#define hobject_write(t, i, p, l, r) _hobject_write((t), (i), (p), (l), (r), __FILE__, __LINE__)

// ---- Spare store (tag 0x6000) ----

// Record lock of the spare store ("object", level 143).
extern RW_SEMAPHORE vr_object_rws;

// Start-up of the spare store (as object_init); nothing in the system calls it.
void vr_object_init();
OBJECT_STORE_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, vr_object_)
OBJECT_STORE_LOCK_OPS(OBJECT_DECLARE_OP, OBJECT_DECLARE_OPU, vr_object_)
