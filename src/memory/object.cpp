// Object store engine, part one: type records and their memory, objects, names, the
// name-sorted index and the binary search. Record access and walks are in
// object_walk.cpp, store files in object_file.cpp, the four builds in object_builds.cpp.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "exec/handle.h"
#include "memory/memdeps.h"
#include "memory/object_internal.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// ---- Reserved memory of a type ----

size_t page_bytes() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

size_t round_to_page(size_t bytes) { return (bytes + page_bytes() - 1) / page_bytes() * page_bytes(); }

bool region_reserve(OBJECT_REGION* r, size_t bytes) {
  *r = OBJECT_REGION{};
  if (bytes == 0) return true;
  const size_t len = round_to_page(bytes);
  void* p = mmap(nullptr, len, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return false;
  r->base = static_cast<BYTE*>(p);
  r->reserved = len;
  return true;
}

// Makes the first `bytes` of the region usable; pages committed earlier keep their content.
bool object_region_commit(OBJECT_REGION* r, size_t bytes) {
  if (bytes <= r->committed) return true;
  if (!r->base) return false;
  const size_t need = round_to_page(bytes);
  if (need > r->reserved) return false;
  if (mprotect(r->base + r->committed, need - r->committed, PROT_READ | PROT_WRITE) != 0) return false;
  r->committed = need;
  return true;
}

void region_release(OBJECT_REGION* r) {
  if (r->base) munmap(r->base, r->reserved);
  *r = OBJECT_REGION{};
}

// The most slots a type can ever hold: one block at creation, then whole blocks up to
// max_object.
DWORD slot_capacity(WORD block_size, WORD max_object) {
  if (block_size == 0) return 0;
  if (max_object < block_size) return block_size;
  return static_cast<DWORD>(max_object) / block_size * block_size;
}

WORD kind_of(const MEM_OBJECT* r) { return static_cast<WORD>(r->object_option & ONT_NAME_MASK); }

void usage_set(MEM_OBJECT* r, WORD index, bool on) {
  std::atomic_ref<BYTE> byte(r->index_usage[index / 8]);
  const BYTE bit = static_cast<BYTE>(1u << (index % 8));
  if (on)
    byte.fetch_or(bit, std::memory_order_release);
  else
    byte.fetch_and(static_cast<BYTE>(~bit), std::memory_order_release);
}

void set_allocated(MEM_OBJECT* r, WORD allocated) {
  std::atomic_ref<WORD>(r->allocated).store(allocated, std::memory_order_release);
}

// Frees every array of a type; the record then reads as deleted.
void free_type_memory(MEM_OBJECT* r) {
  region_release(&r->name_region);
  region_release(&r->object_region);
  region_release(&r->usage_region);
  if (r->index_stack) memdep_free(r->index_stack, __FILE__, __LINE__);
  if (r->index_lookup) memdep_free(r->index_lookup, __FILE__, __LINE__);
  if (r->object_queue) memdep_free(r->object_queue, __FILE__, __LINE__);
  r->name_space = nullptr;
  r->object_space = nullptr;
  r->index_usage = nullptr;
  r->index_lookup = nullptr;
  r->object_queue = nullptr;
  std::atomic_ref<WORD*>(r->index_stack).store(nullptr, std::memory_order_release);
}

// Sets up the arrays of a new type for `allocated` slots, reserving room for all the
// slots it can reach. FALSE (nothing kept) when memory cannot be had.
bool make_type_memory(MEM_OBJECT* r) {
  const DWORD cap = slot_capacity(r->block_size, r->max_object);
  const WORD n = r->allocated;
  bool ok = region_reserve(&r->name_region, static_cast<size_t>(cap) * r->name_size) &&
            region_reserve(&r->object_region, static_cast<size_t>(cap) * r->object_size) &&
            region_reserve(&r->usage_region, (static_cast<size_t>(cap) + 7) / 8);
  ok = ok && (r->name_size == 0 || object_region_commit(&r->name_region, static_cast<size_t>(n) * r->name_size));
  ok = ok && (r->object_size == 0 || object_region_commit(&r->object_region, static_cast<size_t>(n) * r->object_size));
  ok = ok && (n == 0 || object_region_commit(&r->usage_region, (static_cast<size_t>(n) + 7) / 8));
  // At least one entry each: a present index stack is what marks the type as live,
  // even for a type of block size 0.
  const size_t room = std::max<size_t>(n, 1);
  r->index_capacity = n;
  r->index_stack = static_cast<WORD*>(memdep_halloc(sizeof(WORD) * room, __FILE__, __LINE__));
  r->index_lookup = static_cast<WORD*>(memdep_halloc(sizeof(WORD) * room, __FILE__, __LINE__));
  r->object_queue = static_cast<OBJQLINK*>(memdep_halloc(sizeof(OBJQLINK) * room, __FILE__, __LINE__));
  ok = ok && r->index_stack && r->index_lookup && r->object_queue;
  if (!ok) {
    free_type_memory(r);
    return false;
  }
  r->name_space = r->name_region.base;
  r->object_space = r->object_region.base;
  r->index_usage = r->usage_region.base;
  for (WORD j = 0; j < n; ++j) {
    r->index_stack[j] = j;
    r->index_lookup[j] = j;
    r->object_queue[j] = OBJQLINK{0xFFFF, 0xFFFF};
  }
  return true;
}

template <typename T>
bool grow_array(T** array, size_t count) {
  void* p = memdep_realloc(*array, sizeof(T) * count, __FILE__, __LINE__);
  if (!p) return false;
  // Lock and pointer calls test the stack's presence without the critical section.
  std::atomic_ref<T*>(*array).store(static_cast<T*>(p), std::memory_order_release);
  return true;
}

// Adds one block of slots to a full type. FALSE (type unchanged) when the limit or
// the memory forbids it.
bool grow_type(OBJECT_STORE* s, MEM_OBJECT* r) {
  if (s->build->status_device) REPORT_ERROR(RPT_FATAL, "");
  const DWORD old_n = r->allocated;
  const DWORD new_n = old_n + r->block_size;
  // A block size of 0 would "grow" by nothing and hand out an index past the arrays.
  if (r->block_size == 0 || new_n > r->max_object) {
    REPORT_ERROR(RPT_SOFTWARE, "too many objects defined for object type");
    return false;
  }
  // The index arrays live on the heap and are only used under the critical section;
  // their room grows geometrically so a type grown block by block is not copied
  // over and over.
  DWORD room = r->index_capacity;
  if (new_n > room) room = std::min(std::max(new_n, room * 2), slot_capacity(r->block_size, r->max_object));
  const bool ok = (r->name_size == 0 || object_region_commit(&r->name_region, new_n * r->name_size)) &&
                  (r->object_size == 0 || object_region_commit(&r->object_region, new_n * r->object_size)) &&
                  object_region_commit(&r->usage_region, (new_n + 7) / 8) &&
                  (room == r->index_capacity ||
                   (grow_array(&r->index_stack, room) && grow_array(&r->index_lookup, room) &&
                    grow_array(&r->object_queue, room)));
  if (!ok) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  r->index_capacity = room;
  r->index_usage = r->usage_region.base;
  if (r->name_size) memset(r->name_space + old_n * r->name_size, 0, (new_n - old_n) * r->name_size);
  if (r->object_size) memset(r->object_space + old_n * r->object_size, 0, (new_n - old_n) * r->object_size);
  for (DWORD j = old_n; j < new_n; ++j) {
    r->index_stack[j] = static_cast<WORD>(j);
    r->index_lookup[j] = static_cast<WORD>(j);
    r->object_queue[j] = OBJQLINK{0xFFFF, 0xFFFF};
    usage_set(r, static_cast<WORD>(j), false);
  }
  set_allocated(r, static_cast<WORD>(new_n));
  return true;
}

// Adds 16 zeroed type records. FALSE (FATAL report) past 8192 types or without memory.
bool add_type_records(OBJECT_STORE* s) {
  const WORD have = s->type_allocated.load(std::memory_order_relaxed);
  if (have >= OBJECT_TYPE_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  void* block = memdep_halloc(sizeof(MEM_OBJECT) * OBJECT_TYPE_BLOCK, __FILE__, __LINE__);
  if (!block) {
    REPORT_ERROR(RPT_FATAL, "");
    return false;
  }
  memset(block, 0, sizeof(MEM_OBJECT) * OBJECT_TYPE_BLOCK);
  s->record_block[have / OBJECT_TYPE_BLOCK] = static_cast<MEM_OBJECT*>(block);
  for (WORD k = 0; k < OBJECT_TYPE_BLOCK; ++k) s->handle_list[have + k] = static_cast<WORD>(have + k);
  s->type_allocated.store(static_cast<WORD>(have + OBJECT_TYPE_BLOCK), std::memory_order_release);
  return true;
}

// sdvobj_rwlock held for writing over a change of the status-device store's tables.
class SdvTableWrite {
 public:
  explicit SdvTableWrite(const OBJECT_STORE* s) : held_(s->build->status_device) {
    if (held_) pthread_rwlock_wrlock(&sdvobj_rwlock);
  }
  ~SdvTableWrite() {
    if (held_) pthread_rwlock_unlock(&sdvobj_rwlock);
  }
  SdvTableWrite(const SdvTableWrite&) = delete;
  SdvTableWrite& operator=(const SdvTableWrite&) = delete;

 private:
  bool held_;
};

// ---- Names ----

// Writes the stored form of `name` into a slot of the type's slot size. Over-long
// names are cut to the slot. `report` gives the empty-name report (stores do, the
// search keys built with the same routine do not).
void store_name(const MEM_OBJECT* r, BYTE* slot, const char* name, bool report) {
  const WORD size = r->name_size;
  const BYTE* src = reinterpret_cast<const BYTE*>(name);
  switch (kind_of(r)) {
    case ONT_BIN: {
      const WORD n = static_cast<WORD>(size - 1);
      if (src)
        memcpy(slot, src, n);
      else
        memset(slot, 0, n);
      slot[n] = 0;
      return;
    }
    case ONT_STRINGZ:
    case ONT_STRINGD: {
      const BYTE end = kind_of(r) == ONT_STRINGZ ? 0x00 : 0x04;
      if ((!src || src[0] == 0) && report) REPORT_ERROR(RPT_SOFTWARE, "Object namestring is null");
      WORD n = 0;
      if (src)
        while (n + 1 < size && src[n] != end) {
          slot[n] = src[n];
          ++n;
        }
      slot[n] = end;
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
  }
}

// Ordering of two stored names (the sort order). For ONT_BIN `bin_len` bytes are
// compared; the string kinds stop at their terminator, never past the slot.
int compare_names(const MEM_OBJECT* r, const BYTE* a, const BYTE* b, size_t bin_len) {
  switch (kind_of(r)) {
    case ONT_BIN:
      return memcmp(a, b, bin_len);
    case ONT_STRINGZ:
      return strncmp(reinterpret_cast<const char*>(a), reinterpret_cast<const char*>(b), r->name_size);
    default:
      // Walk until either name reaches 0x04 (equal: one is a leading part of the
      // other) or two bytes differ.
      for (WORD i = 0; i < r->name_size; ++i) {
        if (a[i] == 0x04 || b[i] == 0x04) return 0;
        if (a[i] != b[i]) return static_cast<int>(a[i]) - static_cast<int>(b[i]);
      }
      return 0;
  }
}

// A search key in stored form: the caller's name cut and terminated exactly as a
// store would keep it, so that finding a name and creating it always agree.
class SearchKey {
 public:
  // `key_length` bounds an ONT_BIN key (the caller's key may be that short).
  SearchKey(const MEM_OBJECT* r, const char* name, WORD key_length) : r_(r) {
    const WORD n = static_cast<WORD>(r->name_size - 1);
    bin_len_ = std::min(n, key_length);
    BYTE* slot = local_;
    if (r->name_size > sizeof local_) {
      heap_.assign(r->name_size, 0);
      slot = heap_.data();
    }
    key_ = slot;
    if (kind_of(r) == ONT_BIN) {
      memset(slot, 0, r->name_size);
      if (name) memcpy(slot, name, bin_len_);
    } else {
      store_name(r, slot, name, false);
    }
  }
  // Negative, zero or positive as the key orders before, with or after object `index`.
  int compare(WORD index) const { return compare_names(r_, key_, ostore_name_slot(r_, index), bin_len_); }
  const BYTE* bytes() const { return key_; }

 private:
  const MEM_OBJECT* r_;
  BYTE local_[128];
  std::vector<BYTE> heap_;
  const BYTE* key_ = nullptr;
  WORD bin_len_ = 0;
};

// Binary search over index_lookup[0..used-1] in the store's own probe order (which
// decides the result among equal names).
WORD search(const MEM_OBJECT* r, const SearchKey& key) {
  if (r->used == 0) return 0xFFFF;
  int lo = 0;
  int num = r->used;
  int hi = lo + num - 1;
  while (lo <= hi) {
    const int half = num / 2;
    if (half > 0) {
      const int mid = (num & 1) ? lo + half : lo + half - 1;
      const WORD index = r->index_lookup[mid];
      const int c = key.compare(index);
      if (c == 0) return index;
      if (c < 0) {
        hi = mid - 1;
        num = (num & 1) ? half : half - 1;
      } else {
        lo = mid + 1;
        num = half;
      }
    } else if (num == 1) {
      const WORD index = r->index_lookup[lo];
      return key.compare(index) == 0 ? index : 0xFFFF;
    } else {
      return 0xFFFF;
    }
  }
  return 0xFFFF;
}

// Puts object `index`, whose name is stored, into index_lookup[0..count], the first
// `count` entries being sorted: after every entry whose name orders before or equal.
void insert_sorted(MEM_OBJECT* r, WORD count, WORD index) {
  const BYTE* name = ostore_name_slot(r, index);
  const size_t bin_len = static_cast<size_t>(r->name_size) - 1;
  WORD lo = 0;
  WORD hi = count;
  while (lo < hi) {
    const WORD mid = static_cast<WORD>(lo + (hi - lo) / 2);
    if (compare_names(r, name, ostore_name_slot(r, r->index_lookup[mid]), bin_len) < 0)
      hi = mid;
    else
      lo = static_cast<WORD>(mid + 1);
  }
  memmove(r->index_lookup + lo + 1, r->index_lookup + lo, sizeof(WORD) * (count - lo));
  r->index_lookup[lo] = index;
}

// Removes `index` from index_lookup[0..count-1]; the order of the rest holds.
void lookup_remove(MEM_OBJECT* r, WORD count, WORD index) {
  for (WORD pos = 0; pos < count; ++pos) {
    if (r->index_lookup[pos] != index) continue;
    memmove(r->index_lookup + pos, r->index_lookup + pos + 1, sizeof(WORD) * (count - pos - 1));
    return;
  }
}

void queue_append(MEM_OBJECT* r, WORD index) {
  OBJQLINK& link = r->object_queue[index];
  link.next = 0xFFFF;
  if (r->start == 0xFFFF) {
    link.prev = 0xFFFF;
    r->start = index;
  } else {
    link.prev = r->end;
    r->object_queue[r->end].next = index;
  }
  r->end = index;
}

void queue_unlink(MEM_OBJECT* r, WORD index) {
  OBJQLINK& link = r->object_queue[index];
  if (r->start == index) r->start = link.next;
  if (r->end == index) r->end = link.prev;
  if (link.prev != 0xFFFF) r->object_queue[link.prev].next = link.next;
  if (link.next != 0xFFFF) r->object_queue[link.next].prev = link.prev;
  link = OBJQLINK{0xFFFF, 0xFFFF};
}

// Frees an object in use (the caller has checked it is).
void remove_object(MEM_OBJECT* r, WORD index) {
  lookup_remove(r, r->used, index);
  --r->used;
  r->index_stack[r->used] = index;
  if (ostore_has_names(r)) ostore_name_slot(r, index)[0] = 0;
  usage_set(r, index, false);
  queue_unlink(r, index);
}

bool object_in_range(const MEM_OBJECT* r, WORD index) { return index < r->allocated && ostore_in_use(r, index); }

OBTHDL type_create_common(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                          OBJ_OPTION object_option, WORD lock_level) {
  const WORD kind = static_cast<WORD>(object_option & ONT_NAME_MASK);
  const DWORD slot_size = kind == ONT_BIN ? name_size + 1u : kind == ONT_NONE ? 0u : name_size;
  if (slot_size > 0xFFFF) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  ObjectSection cs(s);
  SdvTableWrite table(s);
  if (s->type_used == s->type_allocated.load(std::memory_order_relaxed) && !add_type_records(s)) return 0xFFFF;
  const WORD slot = s->handle_list[s->type_used];
  MEM_OBJECT* r = ostore_record(s, slot);
  memset(static_cast<void*>(r), 0, sizeof *r);
  r->object_option = object_option;
  r->object_size = object_size;
  r->block_size = block_size;
  r->max_object = max_object;
  r->allocated = block_size;
  r->name_size = static_cast<WORD>(slot_size);
  r->start = 0xFFFF;
  r->end = 0xFFFF;
  if (!make_type_memory(r)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  if (object_option & OOPT_LOCK) {
    rws_init2(&r->object_rws, s->build->own_lock_name, slot, static_cast<BYTE>(lock_level));
    r->own_lock = TRUE;
    if (s->build->status_device) {
      // The process table has reader/writer locks for status-device slots 0..511 only.
      if (slot < 512)
        pthread_rwlock_init(&rwlock[512 + slot], &rwlock_attr);
      else
        REPORT_ERROR(RPT_FATAL, "");
    }
  }
  ++s->type_used;
  return ostore_handle(s, slot);
}

}  // namespace

// ---- Shared helpers ----

ObjectSection::ObjectSection(OBJECT_STORE* s) : s_(s) { _EnterCriticalSection(s_->cs, __FILE__, __LINE__); }
ObjectSection::~ObjectSection() { _LeaveCriticalSection(s_->cs, __FILE__, __LINE__); }

MEM_OBJECT* ostore_record(OBJECT_STORE* s, WORD slot) {
  return &s->record_block[slot / OBJECT_TYPE_BLOCK][slot % OBJECT_TYPE_BLOCK];
}

void ostore_check_tag(OBJECT_STORE* s, OBTHDL type_handle) {
  if ((type_handle & OBJECT_TAG_MASK) != s->build->tag) REPORT_ERROR(RPT_FATAL, "");
}

bool ostore_live(const MEM_OBJECT* r) {
  return std::atomic_ref<WORD*>(const_cast<WORD*&>(r->index_stack)).load(std::memory_order_acquire) != nullptr;
}

MEM_OBJECT* ostore_lookup(OBJECT_STORE* s, OBTHDL type_handle) {
  const WORD slot = type_handle & OBJECT_SLOT_MASK;
  if (slot >= s->type_allocated.load(std::memory_order_acquire)) return nullptr;
  MEM_OBJECT* r = ostore_record(s, slot);
  return ostore_live(r) ? r : nullptr;
}

MEM_OBJECT* ostore_type(OBJECT_STORE* s, OBTHDL type_handle) {
  ostore_check_tag(s, type_handle);
  return ostore_lookup(s, type_handle);
}

bool ostore_in_use(const MEM_OBJECT* r, WORD index) {
  const BYTE byte = std::atomic_ref<BYTE>(const_cast<BYTE&>(r->index_usage[index / 8])).load(std::memory_order_acquire);
  return (byte >> (index % 8)) & 1u;
}

WORD ostore_allocated(const MEM_OBJECT* r) {
  return std::atomic_ref<WORD>(const_cast<WORD&>(r->allocated)).load(std::memory_order_acquire);
}

BYTE* ostore_payload(const MEM_OBJECT* r, WORD index) {
  return r->object_size ? r->object_space + static_cast<size_t>(index) * r->object_size : nullptr;
}

BYTE* ostore_name_slot(const MEM_OBJECT* r, WORD index) {
  return r->name_size ? r->name_space + static_cast<size_t>(index) * r->name_size : nullptr;
}

bool ostore_has_names(const MEM_OBJECT* r) { return kind_of(r) != ONT_NONE && r->name_size != 0; }

OBTHDL ostore_handle(const OBJECT_STORE* s, WORD slot) { return static_cast<OBTHDL>(s->build->tag | slot); }

WORD ostore_copy_name(const MEM_OBJECT* r, WORD index, char* name, WORD buffer_length) {
  const BYTE* slot = ostore_name_slot(r, index);
  if (kind_of(r) == ONT_BIN) {
    const WORD n = static_cast<WORD>(r->name_size - 1);
    if (buffer_length < n) REPORT_ERROR(RPT_SOFTWARE, "Name buffer too short");
    const WORD m = std::min(buffer_length, n);
    if (name) memcpy(name, slot, m);
    return name ? m : 0;
  }
  if (buffer_length < r->name_size) REPORT_ERROR(RPT_SOFTWARE, "Name buffer too short");
  const WORD room = std::min(buffer_length, r->name_size);
  if (!name || room == 0) return 0;
  const BYTE end = kind_of(r) == ONT_STRINGZ ? 0x00 : 0x04;
  WORD n = 0;
  while (n + 1 < room && slot[n] != end) {
    name[n] = static_cast<char>(slot[n]);
    ++n;
  }
  name[n] = static_cast<char>(end);
  return n;
}

// ---- Types ----

OBTHDL ostore_type_create(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD name_size, BOOL string) {
  return type_create_common(s, block_size, object_size, 0xFFFF, name_size, string ? ONT_STRINGZ : ONT_BIN, 0);
}

OBTHDL ostore_type_create_ext(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                              BOOL string) {
  return type_create_common(s, block_size, object_size, max_object, name_size, string ? ONT_STRINGZ : ONT_BIN, 0);
}

OBTHDL ostore_type_create_ext2(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option) {
  return type_create_common(s, block_size, object_size, max_object, name_size, object_option, 0);
}

OBTHDL ostore_type_create_ext3(OBJECT_STORE* s, WORD block_size, WORD object_size, WORD max_object, WORD name_size,
                               OBJ_OPTION object_option, WORD lock_level) {
  return type_create_common(s, block_size, object_size, max_object, name_size, object_option, lock_level);
}

BOOL ostore_type_valid(OBJECT_STORE* s, OBTHDL type_handle, WORD block_size, WORD object_size, WORD name_size,
                       OBJ_OPTION object_option) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return r->block_size == block_size && r->object_size == object_size && r->name_size == name_size &&
         kind_of(r) == (object_option & ONT_NAME_MASK);
}

void ostore_type_delete(OBJECT_STORE* s, OBTHDL type_handle) {
  ostore_check_tag(s, type_handle);
  ObjectSection cs(s);
  SdvTableWrite table(s);
  if (s->type_used == 0) {
    // Nothing can be deleted from an empty store: keep the evidence before stopping.
    if (!debug_file_idle()) debug_file_close();
    debug_file_open("w");
    dbl_dump2();
    debug_file_close();
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  MEM_OBJECT* r = ostore_lookup(s, type_handle);
  if (!r) {
    // Deleting a deleted type would hand its slot out twice.
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD slot = type_handle & OBJECT_SLOT_MASK;
  free_type_memory(r);
  if (r->own_lock) {
    rws_uninit(&r->object_rws);
    r->own_lock = FALSE;
  }
  --s->type_used;
  s->handle_list[s->type_used] = slot;
}

void ostore_type_clear(OBJECT_STORE* s, OBTHDL type_handle) {
  ObjectSection cs(s);
  MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  while (r->start != 0xFFFF) remove_object(r, r->start);
}

void ostore_type_delete2(OBJECT_STORE* s, OBTHDL type_handle) {
  ObjectSection cs(s);
  ostore_type_clear(s, type_handle);
  ostore_type_delete(s, type_handle);
}

// ---- Objects ----

OBJIDX ostore_create_ext(OBJECT_STORE* s, OBTHDL type_handle, const char* name, BOOL* newobj) {
  if (newobj) *newobj = FALSE;
  ObjectSection cs(s);
  MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  const bool named = ostore_has_names(r);
  if (named) {
    const WORD found = search(r, SearchKey(r, name, 0xFFFF));
    if (found != 0xFFFF) return found;
  }
  if (r->used == r->allocated && !grow_type(s, r)) return 0xFFFF;
  const WORD index = r->index_stack[r->used];
  r->index_lookup[r->used] = index;
  ++r->used;
  usage_set(r, index, true);
  if (named) {
    BYTE* slot = ostore_name_slot(r, index);
    slot[0] = 0;
    store_name(r, slot, name, true);
    // The entries before it are sorted: one binary insert keeps the whole index sorted.
    insert_sorted(r, static_cast<WORD>(r->used - 1), index);
  }
  queue_append(r, index);
  if (newobj) *newobj = TRUE;
  return index;
}

OBJIDX ostore_create(OBJECT_STORE* s, OBTHDL type_handle, const char* name) {
  // The tag is or-ed in: a bare slot becomes this build's handle, another build's
  // handle gets a mixed tag that the check refuses.
  return ostore_create_ext(s, static_cast<OBTHDL>(type_handle | s->build->tag), name, nullptr);
}

namespace {

// The payload exchange of create3 and create4 for an object just found or created.
void exchange_payload(const MEM_OBJECT* r, WORD index, void* ptr, BOOL write, BOOL created) {
  if (!r->object_size) return;
  BYTE* payload = ostore_payload(r, index);
  if (!ptr)
    memset(payload, 0, r->object_size);
  else if (created || write)
    memcpy(payload, ptr, r->object_size);
  else
    memcpy(ptr, payload, r->object_size);
}

}  // namespace

OBJIDX ostore_create3(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, BOOL write) {
  ObjectSection cs(s);
  BOOL created = FALSE;
  const OBJIDX index = ostore_create_ext(s, type_handle, name, &created);
  MEM_OBJECT* r = ostore_lookup(s, type_handle);
  if (index == 0xFFFF || !r || !object_in_range(r, index)) {
    dbfile_printf("\nobject_create2(%d): objidx=%d ", __LINE__, index);
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  exchange_payload(r, index, ptr, write, created);
  return index;
}

OBJIDX ostore_create4(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, BOOL write, BOOL* newobj) {
  ObjectSection cs(s);
  BOOL created = FALSE;
  const OBJIDX index = ostore_create_ext(s, type_handle, name, &created);
  if (newobj) *newobj = created;
  if (index == 0xFFFF) return 0xFFFF;  // reported by create_ext
  MEM_OBJECT* r = ostore_lookup(s, type_handle);
  if (!r || !object_in_range(r, index)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  exchange_payload(r, index, ptr, write, created);
  return index;
}

OBJIDX ostore_create2(OBJECT_STORE* s, OBTHDL type_handle, const char* name, const void* ptr) {
  // With write TRUE the payload is only ever copied in, never out to ptr.
  return ostore_create3(s, type_handle, name, const_cast<void*>(ptr), TRUE);
}

void ostore_delete_by_index(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index) {
  ObjectSection cs(s);
  MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r || r->used == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  // Freeing an index not in use would push it on the free stack a second time and
  // hand it to two owners later.
  if (!object_in_range(r, object_index)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  remove_object(r, object_index);
}

BOOL ostore_delete_by_name(OBJECT_STORE* s, OBTHDL type_handle, const char* name) {
  ObjectSection cs(s);
  MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r || !ostore_has_names(r)) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD index = search(r, SearchKey(r, name, 0xFFFF));
  if (index != 0xFFFF) remove_object(r, index);
  // Removal keeps the index sorted, so nothing is re-sorted. An index left empty is the
  // ordinary end of a store whose last object went (every removal of a store's only
  // device ends so): there is nothing to sort and nothing wrong to report.
  return index != 0xFFFF;
}

void ostore_rename(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, const char* name) {
  ObjectSection cs(s);
  MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r || !ostore_has_names(r) || !object_in_range(r, object_index)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD others = static_cast<WORD>(r->used - 1);
  lookup_remove(r, r->used, object_index);
  BYTE* slot = ostore_name_slot(r, object_index);
  slot[0] = 0;
  store_name(r, slot, name, true);
  insert_sorted(r, others, object_index);
}

// ---- Finding ----

OBJIDX ostore_find(OBJECT_STORE* s, OBTHDL type_handle, const char* name, const char* cfile, int line) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0xFFFF;
  }
  if (!ostore_has_names(r)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0xFFFF;
  }
  return search(r, SearchKey(r, name, 0xFFFF));
}

OBJIDX ostore_find2(OBJECT_STORE* s, OBTHDL type_handle, const char* name, void* ptr, const char* cfile, int line) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    _report_error(RPT_SOFTWARE, "Null object type (2)", cfile, line, FALSE, FALSE);
    dbg_printf("object_find2 error allocd=%d type=0x%x objname=%.10s ptr=%08lx ",
               static_cast<int>(s->type_allocated.load()), static_cast<unsigned>(type_handle), name ? name : "",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
    return 0xFFFF;
  }
  if (!ostore_has_names(r)) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0xFFFF;
  }
  const WORD index = search(r, SearchKey(r, name, 0xFFFF));
  if (index != 0xFFFF && ptr && r->object_size) memcpy(ptr, ostore_payload(r, index), r->object_size);
  return index;
}

OBJIDX ostore_find4(OBJECT_STORE* s, OBTHDL type_handle, const char* name, WORD name_length, void* ptr,
                    UINT object_buffer_length, const char* cfile, int line) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  // A binary key may be as short as its key length: the error lines print no more.
  const int shown = name ? std::min<int>(name_length, 10) : 0;
  if (!r) {
    _report_error(RPT_SOFTWARE, "Null object type (1)", cfile, line, FALSE, FALSE);
    dbg_printf("object_find3 error allocd=%d type=0x%x objname=%.*s ptr=%08lx ",
               static_cast<int>(s->type_allocated.load()), static_cast<unsigned>(type_handle), shown,
               name ? name : "", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
    return 0xFFFF;
  }
  if (!ostore_has_names(r)) {
    dbf_printf("\nobject_find3 error allocd=%d type=0x%x objname=%.*s ptr=%08lx ",
               static_cast<int>(s->type_allocated.load()), static_cast<unsigned>(type_handle), shown,
               name ? name : "", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(ptr)));
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0xFFFF;
  }
  const WORD key_length = name_length == 0xFFFF ? r->name_size : name_length;
  if (key_length > r->name_size) {
    _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
    return 0xFFFF;
  }
  const WORD index = search(r, SearchKey(r, name, key_length));
  if (index == 0xFFFF) return 0xFFFF;
  if (!ostore_in_use(r, index)) _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
  if (ptr && r->object_size) {
    if (object_buffer_length < r->object_size)
      REPORT_ERROR(RPT_FATAL, "");
    else
      memcpy(ptr, ostore_payload(r, index), r->object_size);
  }
  return index;
}

OBJIDX ostore_find3(OBJECT_STORE* s, OBTHDL type_handle, const char* name, WORD name_length, void* ptr,
                    const char* cfile, int line) {
  return ostore_find4(s, static_cast<OBTHDL>(type_handle | s->build->tag), name, name_length, ptr, 0xFFFFFFFFu,
                      cfile, line);
}

WORD ostore_name_get(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, char* name, WORD buffer_length) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_SOFTWARE, "Null object type (3) ");
    dbg_printf("error allocd=%d type=0x%x objname=%.10s ", static_cast<int>(s->type_allocated.load()),
               static_cast<unsigned>(type_handle), "");
    return 0;
  }
  if (object_index >= r->allocated || !ostore_has_names(r)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  return ostore_copy_name(r, object_index, name, buffer_length);
}

char* ostore_name_get2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, char** name) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  char* result = nullptr;
  if (!r) {
    REPORT_ERROR(RPT_SOFTWARE, "Null object type (4) ");
    dbg_printf("error allocd=%d type=0x%x objname=%.10s ", static_cast<int>(s->type_allocated.load()),
               static_cast<unsigned>(type_handle), "");
  } else if (object_index >= r->allocated || !ostore_has_names(r)) {
    REPORT_ERROR(RPT_FATAL, "");
  } else if (ostore_in_use(r, object_index)) {
    result = reinterpret_cast<char*>(ostore_name_slot(r, object_index));
  }
  if (name) *name = result;
  return result;
}

// ---- Start-up ----

void ostore_init(OBJECT_STORE* s) {
  if (!*s->cs) InitializeCriticalSection(s->cs, 0);
  if (s->rws) rws_init(s->rws, "object", OBJECT_LOCK_LEVEL);
  s->file_database_handle = ostore_type_create(s, 4, sizeof(OBTHDL), OBJECT_FILE_NAME_SIZE, TRUE);
  s->file_name_lookup_handle = ostore_type_create(s, 4, OBJECT_FILE_NAME_SIZE, sizeof(OBTHDL), FALSE);
}
