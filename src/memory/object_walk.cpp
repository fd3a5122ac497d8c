// Object store engine, part two: access to the payloads (pointer, copy under the
// record lock, read-modify-write), the walks in creation, slot and name order, and the
// memory-use dump.
#include <algorithm>
#include <cstring>

#include "memory/object_internal.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

// The lock the record calls take: the store-wide lock, or for the status-device store
// the type's own lock (null when the type was made without one).
RW_SEMAPHORE* record_lock(OBJECT_STORE* s, MEM_OBJECT* r) {
  if (!s->build->status_device) return s->rws;
  return r->own_lock ? &r->object_rws : nullptr;
}

// The record named by the slot bits, whether live or not; null past the records made.
MEM_OBJECT* slot_record(OBJECT_STORE* s, OBTHDL type_handle) {
  const WORD slot = type_handle & OBJECT_SLOT_MASK;
  if (slot >= s->type_allocated.load(std::memory_order_acquire)) return nullptr;
  return ostore_record(s, slot);
}

// Copy length: 0 asks for the whole payload; a longer one has been refused before.
WORD copy_length(const MEM_OBJECT* r, WORD length) { return length == 0 ? r->object_size : length; }

void copy_out(const MEM_OBJECT* r, WORD index, void* ptr) {
  if (ptr && r->object_size) memcpy(ptr, ostore_payload(r, index), r->object_size);
}

// A walk step from `index` along the creation-order links (an index outside the type
// or not in use has no neighbours).
WORD next_of(const MEM_OBJECT* r, WORD index) { return index < r->allocated ? r->object_queue[index].next : 0xFFFF; }
WORD prev_of(const MEM_OBJECT* r, WORD index) { return index < r->allocated ? r->object_queue[index].prev : 0xFFFF; }

// Circular step, forwards or backwards.
BOOL step1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* cursor, void* ptr, bool forward) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (r->used == 0) return FALSE;
  const WORD c = *cursor;
  const WORD link = c == 0xFFFF ? 0xFFFF : forward ? next_of(r, c) : prev_of(r, c);
  const WORD to = link == 0xFFFF ? (forward ? r->start : r->end) : link;
  copy_out(r, to, ptr);
  *cursor = to;
  return TRUE;
}

// Step that ends after the last object, copying the payload and the name slot.
BOOL step3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* cursor, void* ptr, char* name, DWORD name_length,
           bool forward) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (r->used == 0) return FALSE;
  const WORD c = *cursor;
  const WORD to = c == 0xFFFF ? (forward ? r->start : r->end) : forward ? next_of(r, c) : prev_of(r, c);
  *cursor = to;
  if (to == 0xFFFF) return FALSE;
  copy_out(r, to, ptr);
  if (name && ostore_has_names(r))
    memcpy(name, ostore_name_slot(r, to), std::min<DWORD>(name_length, r->name_size));
  return TRUE;
}

// First slot in use at or after `from`; 0xFFFF when none is left.
WORD first_in_use(const MEM_OBJECT* r, DWORD from) {
  for (DWORD i = from; i < r->allocated; ++i)
    if (ostore_in_use(r, static_cast<WORD>(i))) return static_cast<WORD>(i);
  return 0xFFFF;
}

}  // namespace

// ---- Payload access ----

void* ostore_lock(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index) {
  ostore_check_tag(s, type_handle);
  MEM_OBJECT* r = slot_record(s, type_handle);
  RW_SEMAPHORE* lock = r ? record_lock(s, r) : nullptr;
  if (!lock) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  _rws_lockw(lock, __FILE__, __LINE__);
  if (!ostore_live(r)) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  if (object_index == 0xFFFF) return r->object_space;
  if (object_index >= ostore_allocated(r) || !ostore_in_use(r, object_index)) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return ostore_payload(r, object_index);
}

void ostore_unlock(OBJECT_STORE* s, OBTHDL type_handle) {
  ostore_check_tag(s, type_handle);
  MEM_OBJECT* r = slot_record(s, type_handle);
  RW_SEMAPHORE* lock = r ? record_lock(s, r) : nullptr;
  if (!lock) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (!ostore_live(r)) REPORT_ERROR(RPT_FATAL, "");
  _rws_unlockw(lock, __FILE__, __LINE__);
}

void* ostore_memory_ptr(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index) {
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r || object_index >= ostore_allocated(r) || !ostore_in_use(r, object_index)) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return ostore_payload(r, object_index);
}

void* ostore_read(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, void* ptr, WORD length, BOOL rmw,
                  const char* filename, int line) {
  ostore_check_tag(s, type_handle);
  MEM_OBJECT* r = slot_record(s, type_handle);
  RW_SEMAPHORE* lock = r ? record_lock(s, r) : nullptr;
  if (!lock) {
    _report_error(RPT_FATAL, "object_read", filename, line, FALSE, FALSE);
    return nullptr;
  }
  _rws_lockw(lock, filename, line);
  void* result = nullptr;
  {
    ObjectSection cs(s);
    const bool good = ostore_live(r) && object_index < r->allocated && (length == 0 || length <= r->object_size) &&
                      ostore_in_use(r, object_index) && r->name_size != 0;
    if (!good) {
      _report_error(RPT_FATAL, "object_read", filename, line, FALSE, FALSE);
    } else if (r->object_size && ptr) {
      BYTE* payload = ostore_payload(r, object_index);
      memcpy(ptr, payload, copy_length(r, length));
      result = payload;
    }
  }
  if (!rmw) _rws_unlockw(lock, filename, line);
  return result;
}

void ostore_write(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, const void* ptr, WORD length, BOOL rmw,
                  const char* filename, int line) {
  ostore_check_tag(s, type_handle);
  MEM_OBJECT* r = slot_record(s, type_handle);
  RW_SEMAPHORE* lock = r ? record_lock(s, r) : nullptr;
  if (!lock) {
    _report_error(RPT_FATAL, "object_write", filename, line, FALSE, FALSE);
    return;
  }
  if (!rmw) _rws_lockw(lock, filename, line);
  {
    ObjectSection cs(s);
    bool good = false;
    if (!ostore_live(r)) {
      // no line: the type is gone
    } else if (length != 0 && length > r->object_size) {
      dbfile_printf("\nobject_write(%d): objidx=%d length=%d,%d ", __LINE__, object_index, length, r->object_size);
    } else if (object_index >= r->allocated || !ostore_in_use(r, object_index)) {
      dbfile_printf("\nobject_write(%d): objidx=%d ", __LINE__, object_index);
    } else if (r->name_size == 0) {
      dbfile_printf("\nobject_write(%d): objidx=%d (name size zero) ", __LINE__, object_index);
    } else {
      good = true;
    }
    if (!good)
      _report_error(RPT_FATAL, "object_write", filename, line, FALSE, FALSE);
    else if (r->object_size && ptr)
      memcpy(ostore_payload(r, object_index), ptr, copy_length(r, length));
  }
  _rws_unlockw(lock, filename, line);
}

BOOL ostore_get_by_index(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index, void* ptr) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r || object_index >= r->allocated) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  copy_out(r, object_index, ptr);
  return TRUE;
}

// ---- Walks ----

BOOL ostore_next1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr) {
  return step1(s, type_handle, object_index, ptr, true);
}

BOOL ostore_prev1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr) {
  return step1(s, type_handle, object_index, ptr, false);
}

BOOL ostore_next2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr) {
  return step3(s, type_handle, object_index, ptr, nullptr, 0, true);
}

BOOL ostore_prev2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr) {
  return step3(s, type_handle, object_index, ptr, nullptr, 0, false);
}

BOOL ostore_next3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  DWORD name_length) {
  return step3(s, type_handle, object_index, ptr, name, name_length, true);
}

BOOL ostore_prev3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  DWORD name_length) {
  return step3(s, type_handle, object_index, ptr, name, name_length, false);
}

BOOL ostore_scan1(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD n = r->allocated;
  if (n == 0) return FALSE;
  const WORD c = *object_index;
  DWORD at = (c == 0xFFFF || c >= n) ? 0 : c + 1u;
  if (at >= n) at = 0;
  for (WORD k = 0; k < n && !ostore_in_use(r, static_cast<WORD>(at)); ++k) at = (at + 1) % n;
  *object_index = static_cast<WORD>(at);
  return TRUE;
}

BOOL ostore_scan2(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const WORD c = *object_index;
  *object_index = first_in_use(r, c == 0xFFFF ? 0 : c + 1u);
  return *object_index != 0xFFFF;
}

BOOL ostore_scan3(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  // The scans of every status device step from a type to its objects without holding
  // the store between the steps: a type discarded in between (its port given up by a
  // removal) has no objects left to find.
  if (!r) return FALSE;
  if (*object_index == 0xFFFF) return FALSE;
  *object_index = first_in_use(r, *object_index);
  return *object_index != 0xFFFF;
}

BOOL ostore_scan4(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX* object_index, void* ptr, char* name,
                  WORD name_length) {
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (r->used == 0) {
    *object_index = 0xFFFF;
    return FALSE;
  }
  if (*object_index == 0xFFFF) return FALSE;
  const WORD at = first_in_use(r, *object_index);
  *object_index = at;
  if (at == 0xFFFF) return FALSE;
  copy_out(r, at, ptr);
  if (name && ostore_has_names(r)) ostore_copy_name(r, at, name, name_length);
  return TRUE;
}

BOOL ostore_sorted_next(OBJECT_STORE* s, OBTHDL type_handle, WORD index_lookup_index, OBJIDX* object_index) {
  ObjectSection cs(s);
  *object_index = 0xFFFF;
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (index_lookup_index >= r->used) return FALSE;
  *object_index = r->index_lookup[index_lookup_index];
  return TRUE;
}

BOOL ostore_valid(OBJECT_STORE* s, OBTHDL type_handle, OBJIDX object_index) {
  if (object_index == 0xFFFF) return FALSE;
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  return object_index < r->allocated && ostore_in_use(r, object_index);
}

WORD ostore_count(OBJECT_STORE* s, OBTHDL type_handle) {
  if (s->build->status_device) {
    const MEM_OBJECT* r = ostore_type(s, type_handle);
    if (!r) {
      REPORT_ERROR(RPT_FATAL, "");
      return 0;
    }
    return std::atomic_ref<WORD>(const_cast<WORD&>(r->used)).load(std::memory_order_acquire);
  }
  ObjectSection cs(s);
  const MEM_OBJECT* r = ostore_type(s, type_handle);
  if (!r) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  return r->used;
}

void ostore_memory_dump(OBJECT_STORE* s, BOOL verbose) {
  long total = 0;
  const WORD records = s->type_allocated.load(std::memory_order_acquire);
  for (WORD i = 0; i < records; ++i) {
    const MEM_OBJECT* r = ostore_record(s, s->handle_list[i]);
    // Per slot: name, payload, two index entries and the list link; plus the usage bits.
    const long bytes = static_cast<long>(r->allocated) * (r->object_size + r->name_size + 8) + (r->allocated + 7) / 8;
    if (verbose)
      dbg_printf("\nObjType=%02d used=%04d alloc=%04d objsz=%04d namesz=%04d total=%05d ", i, r->used, r->allocated,
                 r->object_size, r->name_size, static_cast<int>(bytes));
    total += bytes;
  }
  dbg_printf("\nObject total use=%ld ", total);
}
