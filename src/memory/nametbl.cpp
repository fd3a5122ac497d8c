// Name tables: one implementation over the name-table store, parameterised by each
// family's sizes; the hash_<prefix>_ calls are generated from it.
#include "memory/nametbl.h"

#include <atomic>
#include <cstring>

#include "exec/handle.h"
#include "memory/object.h"

namespace {

// Bumped after every change of any table (see name_table_generation in nametbl.h).
std::atomic<DWORD> generation{1};
void changed() { generation.fetch_add(1, std::memory_order_release); }

// What a family gives the store.
struct NAME_FAMILY {
  WORD name_size;     // the store's name size: slot bytes (string kinds) or key bytes (ONT_BIN)
  WORD payload_size;  // object bytes
  WORD max_object;    // entry limit, 0xFFFF for the store's own
  OBJ_OPTION kind;    // ONT_STRINGZ, ONT_STRINGD or ONT_BIN
};

// Every table grows by blocks of this many entries.
constexpr WORD NAME_TABLE_BLOCK = 16;

constexpr NAME_FAMILY family_raddr{19, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_alm_chnl{11, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_alm_port{11, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_clock{27, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_iname{21, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_layout{21, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_oname{21, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_router{21, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_saddr{29, sizeof(SDVIDX), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_SDC{HASH_SDC_KEY_SIZE, sizeof(WORD), 0xFFFF, ONT_BIN};
constexpr NAME_FAMILY family_signal{21, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_sname{28, sizeof(SDVIDX), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_QMXM{HASH_QMXM_KEY_SIZE, sizeof(QMXM_USER_INDEX), 0xFFFF, ONT_BIN};
constexpr NAME_FAMILY family_vap{27, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
constexpr NAME_FAMILY family_vas{27, sizeof(WORD), 0xFFFF, ONT_STRINGZ};
// Configuration keys: the newer layout, and the older one kept by the AI, DI and NP
// record files (its slot size is the full 16-bit range, its limit 64 entries).
constexpr NAME_FAMILY family_cfg_new{64, HASH_CFG_PAYLOAD_NEW, 0xFFFF, ONT_STRINGD};
constexpr NAME_FAMILY family_cfg_old{65535, HASH_CFG_PAYLOAD_OLD, 64, ONT_STRINGD};

// The store's critical section held for a sequence of store calls that must be seen
// as one (it is recursive: the store takes it again inside).
class StoreSection {
 public:
  StoreSection() { EnterCriticalSection(&cs_object); }
  ~StoreSection() { LeaveCriticalSection(&cs_object); }
  StoreSection(const StoreSection&) = delete;
  StoreSection& operator=(const StoreSection&) = delete;
};

// Bytes a name buffer of name_length characters and a terminator holds (16 bits).
WORD buffer_bytes(WORD name_length) { return name_length == 0xFFFF ? name_length : static_cast<WORD>(name_length + 1); }

HASH_HDL table_setup(const NAME_FAMILY& f) {
  const HASH_HDL handle = hobject_type_create_ext2(NAME_TABLE_BLOCK, f.payload_size, f.max_object, f.name_size, f.kind);
  changed();
  return handle;
}

void table_remove(HASH_HDL handle) {
  hobject_type_delete(handle);
  changed();
}

// Find or create, then the payload copied in (null: zeroed), with one search. A full
// table makes no entry: the store reports it and the result is 0xFFFF, nothing else
// happens.
NAME_LOC table_store(HASH_HDL handle, const char* name, const void* payload) {
  const NAME_LOC loc = hobject_create4(handle, name, const_cast<void*>(payload), TRUE, nullptr);
  changed();
  return loc;
}

BOOL table_insert(HASH_HDL handle, const char* name, const void* payload, NAME_LOC* loc) {
  const NAME_LOC at = table_store(handle, name, payload);
  if (loc) *loc = at;
  return at != 0xFFFF;
}

BOOL table_delete(HASH_HDL handle, const char* name) {
  const BOOL deleted = hobject_delete_by_name(handle, name);
  changed();
  return deleted;
}

// The store reports a location that names no entry in use; nothing is deleted then.
BOOL table_delete_by_index(HASH_HDL handle, NAME_LOC* loc) {
  if (!loc) return FALSE;
  StoreSection cs;
  const BOOL live = hobject_valid(handle, *loc);
  hobject_delete_by_index(handle, *loc);
  changed();
  *loc = 0xFFFF;
  return live;
}

BOOL table_get_index(HASH_HDL handle, const char* name, void* payload) {
  return _hobject_find2(handle, name, payload, __FILE__, __LINE__) != 0xFFFF;
}

// Binary keys: the first min(key size, key_length) bytes are compared.
BOOL table_get_index_key(HASH_HDL handle, const char* key, WORD key_length, void* payload) {
  return _hobject_find3(handle, key, key_length, payload, __FILE__, __LINE__) != 0xFFFF;
}

WORD table_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc) {
  return hobject_name_get(handle, loc, buffer, buffer_bytes(name_length));
}

BOOL table_rename(HASH_HDL handle, const char* name, NAME_LOC loc) {
  StoreSection cs;
  const BOOL live = hobject_valid(handle, loc);
  hobject_rename(handle, loc, name);
  changed();
  return live;
}

// One step of a creation-order scan (see scan2 in nametbl.h). The step is one unit
// under the store's critical section, so no other thread's call lands between the
// check of the entry returned last and the move.
BOOL table_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, void* payload) {
  if (!wkspc) return FALSE;
  if (handle != 0xFFFF) {
    wkspc->hashtable_index = handle;
    wkspc->current = 0xFFFF;
    wkspc->hash_index = 0xFFFF;
  }
  const HASH_HDL table = wkspc->hashtable_index;
  StoreSection cs;
  OBJIDX cursor = wkspc->current;
  if (cursor != 0xFFFF && !hobject_valid(table, cursor)) {
    // The entry returned last is gone: go on at the entry that followed it, by
    // stepping from the entry now before that one (0xFFFF when it is the first).
    const OBJIDX follower = wkspc->hash_index;
    if (follower == 0xFFFF || !hobject_valid(table, follower)) {
      wkspc->current = 0xFFFF;
      wkspc->hash_index = 0xFFFF;
      return FALSE;
    }
    cursor = follower;
    hobject_prev2(table, &cursor, nullptr);
  }
  if (!hobject_next3(table, &cursor, payload, name, name ? name_length + 1u : 0u)) {
    wkspc->current = 0xFFFF;
    wkspc->hash_index = 0xFFFF;
    return FALSE;
  }
  wkspc->current = cursor;
  OBJIDX follower = cursor;
  hobject_next2(table, &follower, nullptr);
  wkspc->hash_index = follower;
  return TRUE;
}

}  // namespace

// ---- The generated families ----

#define NAME_TABLE_DEFINE_COMMON(P)                                                                              \
  BOOL hash_##P##_init() { return TRUE; }                                                                        \
  void hash_##P##_remove(HASH_HDL handle) { table_remove(handle); }                                              \
  BOOL hash_##P##_delete_by_index(HASH_HDL handle, NAME_LOC* loc) { return table_delete_by_index(handle, loc); } \
  WORD hash_##P##_get_name(HASH_HDL handle, char* buffer, WORD name_length, NAME_LOC loc) {                      \
    return table_get_name(handle, buffer, name_length, loc);                                                     \
  }                                                                                                              \
  void hash_##P##_dump(HASH_HDL) {}                                                                              \
  WORD hash_##P##_resize(HASH_HDL, BOOL) { return 0; }                                                           \
  void hash_##P##_initialize(void*, WORD, DWORD, WORD, DWORD) {}

#define NAME_TABLE_DEFINE_STRING(P, T)                                                             \
  static_assert(family_##P.kind == ONT_STRINGZ && sizeof(T) == family_##P.payload_size);           \
  NAME_TABLE_DEFINE_COMMON(P)                                                                      \
  HASH_HDL hash_##P##_setup() { return table_setup(family_##P); }                                  \
  BOOL hash_##P##_insert(HASH_HDL handle, const char* name, T user_index, NAME_LOC* loc) {         \
    return table_insert(handle, name, &user_index, loc);                                           \
  }                                                                                                \
  BOOL hash_##P##_delete(HASH_HDL handle, const char* name) { return table_delete(handle, name); } \
  BOOL hash_##P##_get_index(HASH_HDL handle, const char* name, T* user_index) {                    \
    return table_get_index(handle, name, user_index);                                              \
  }                                                                                                \
  BOOL hash_##P##_rename(HASH_HDL handle, const char* name, T, NAME_LOC* loc) {                    \
    return loc ? table_rename(handle, name, *loc) : FALSE;                                         \
  }

#define NAME_TABLE_DEFINE_BINARY(P, T)                                                                 \
  static_assert(family_##P.kind == ONT_BIN && sizeof(T) == family_##P.payload_size);                   \
  NAME_TABLE_DEFINE_COMMON(P)                                                                          \
  HASH_HDL hash_##P##_setup() { return table_setup(family_##P); }                                      \
  BOOL hash_##P##_insert(HASH_HDL handle, const char* key, WORD, T user_index, NAME_LOC* loc) {        \
    return table_insert(handle, key, &user_index, loc);                                                \
  }                                                                                                    \
  BOOL hash_##P##_delete(HASH_HDL handle, const char* key, WORD) { return table_delete(handle, key); } \
  BOOL hash_##P##_get_index(HASH_HDL handle, const char* key, WORD key_length, T* user_index) {        \
    return table_get_index_key(handle, key, key_length, user_index);                                   \
  }                                                                                                    \
  BOOL hash_##P##_rename(HASH_HDL handle, const char* key, WORD, T, NAME_LOC* loc) {                   \
    return loc ? table_rename(handle, key, *loc) : FALSE;                                              \
  }

#define NAME_TABLE_DEFINE_SCAN(P, T)                                                                           \
  BOOL hash_##P##_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, T* user_index) { \
    return table_scan2(handle, wkspc, name, name_length, user_index);                                          \
  }

#define NAME_TABLE_DEFINE_VALID(P) \
  BOOL hash_##P##_valid(HASH_HDL handle, NAME_LOC loc) { return loc != 0xFFFF && hobject_valid(handle, loc); }

#define NAME_TABLE_DEFINE_TABLE_DUMP(P) \
  WORD hash_##P##_table_dump(HASH_HDL, const char*) { return 0; }

NAME_TABLE_DEFINE_STRING(raddr, WORD)
NAME_TABLE_DEFINE_STRING(alm_chnl, WORD)
NAME_TABLE_DEFINE_SCAN(alm_chnl, WORD)
NAME_TABLE_DEFINE_STRING(alm_port, WORD)
NAME_TABLE_DEFINE_STRING(clock, WORD)
NAME_TABLE_DEFINE_STRING(iname, WORD)
NAME_TABLE_DEFINE_SCAN(iname, WORD)
NAME_TABLE_DEFINE_VALID(iname)
NAME_TABLE_DEFINE_STRING(layout, WORD)
NAME_TABLE_DEFINE_STRING(oname, WORD)
NAME_TABLE_DEFINE_SCAN(oname, WORD)
NAME_TABLE_DEFINE_VALID(oname)
NAME_TABLE_DEFINE_STRING(router, WORD)
NAME_TABLE_DEFINE_STRING(saddr, SDVIDX)
NAME_TABLE_DEFINE_TABLE_DUMP(saddr)
NAME_TABLE_DEFINE_BINARY(SDC, WORD)
NAME_TABLE_DEFINE_STRING(signal, WORD)
NAME_TABLE_DEFINE_STRING(sname, SDVIDX)
NAME_TABLE_DEFINE_TABLE_DUMP(sname)
NAME_TABLE_DEFINE_BINARY(QMXM, QMXM_USER_INDEX)
NAME_TABLE_DEFINE_STRING(vap, WORD)
NAME_TABLE_DEFINE_SCAN(vap, WORD)
NAME_TABLE_DEFINE_STRING(vas, WORD)
NAME_TABLE_DEFINE_SCAN(vas, WORD)

// ---- Extra calls of single families ----

BOOL hash_sname_name_scan(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, const char* key, SDVIDX* user_index) {
  // The whole name slot (28 bytes) fits the buffer with room to spare; the zeroed
  // tail keeps the text terminated whatever the slot holds.
  char name[100];
  SDVIDX payload = 0;
  HASH_HDL start = handle;
  for (;;) {
    memset(name, 0, sizeof name);
    if (!table_scan2(start, wkspc, name, sizeof name - 1, &payload)) return FALSE;
    start = 0xFFFF;
    if (key && strcmp(name, key) == 0) {
      if (user_index) *user_index = payload;
      return TRUE;
    }
  }
}

BOOL hash_vas_get_index2(HASH_HDL handle, const char* name, WORD* loc) {
  StoreSection cs;
  BOOL created = FALSE;
  OBJIDX index = hobject_create_ext(handle, name, &created);
  if (index != 0xFFFF && created) index = hobject_create2(handle, name, nullptr);
  if (created) changed();
  if (loc) *loc = index;
  return index != 0xFFFF;
}

void hash_vas_clear(HASH_HDL handle) {
  hobject_type_clear(handle);
  changed();
}

// ---- Configuration keys ----

NAME_TABLE_DEFINE_COMMON(cfg)

HASH_HDL hash_cfg_setup(BOOL new_header) { return table_setup(new_header ? family_cfg_new : family_cfg_old); }

BOOL hash_cfg_insert(HASH_HDL handle, const char* key, WORD, const void* payload, NAME_LOC* loc) {
  return table_insert(handle, key, payload, loc);
}

BOOL hash_cfg_delete(HASH_HDL handle, const char* key, WORD) { return table_delete(handle, key); }

BOOL hash_cfg_rename(HASH_HDL handle, const char* key, WORD, NAME_LOC loc) { return table_rename(handle, key, loc); }

BOOL hash_cfg_scan2(HASH_HDL handle, HASHSCAN_WKSPC* wkspc, char* name, WORD name_length, void* payload) {
  return table_scan2(handle, wkspc, name, name_length, payload);
}

BOOL hash_cfg_find(HASH_HDL handle, const char* key, WORD name_length, void* payload) {
  return _hobject_find3(handle, key, name_length, payload, __FILE__, __LINE__) != 0xFFFF;
}

NAME_LOC hash_cfg_enter(HASH_HDL handle, const char* key, void* payload, BOOL* created) {
  const NAME_LOC loc = hobject_create4(handle, key, payload, FALSE, created);
  changed();
  return loc;
}

BOOL hash_cfg_holds(HASH_HDL handle, NAME_LOC loc, const char* key) {
  if (loc == 0xFFFF || !key) return FALSE;
  StoreSection cs;
  if (!hobject_valid(handle, loc)) return FALSE;
  const BYTE* stored = reinterpret_cast<const BYTE*>(hobject_name_get2(handle, loc, nullptr));
  if (!stored) return FALSE;
  // A stored key ends with its 0x04 inside the slot: the walk stops there at the latest.
  for (size_t i = 0;; ++i) {
    const BYTE want = static_cast<BYTE>(key[i]);
    if (stored[i] != want) return FALSE;
    if (want == 0x04) return TRUE;
  }
}

NAME_LOC hash_cfg_get(HASH_HDL handle, const char* key, WORD name_length, void* payload) {
  return _hobject_find3(handle, key, name_length, payload, __FILE__, __LINE__);
}

void* hash_cfg_read(HASH_HDL handle, NAME_LOC loc, void* ptr, WORD length, BOOL rmw) {
  return _hobject_read(handle, loc, ptr, length, rmw, __FILE__, __LINE__);
}

void hash_cfg_write(HASH_HDL handle, NAME_LOC loc, const void* ptr, WORD length, BOOL rmw) {
  _hobject_write(handle, loc, ptr, length, rmw, __FILE__, __LINE__);
  changed();
}

DWORD name_table_generation() { return generation.load(std::memory_order_acquire); }
