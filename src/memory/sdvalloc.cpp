// Status-device store: the reader/writer lock calls on a type's entry of the process
// table of reader/writer locks (the rest of the build is the common engine).
#include <pthread.h>

#include "memory/object_internal.h"
#include "memory/sdvalloc.h"
#include "platform/report.h"

namespace {

// sdvobj_rwlock held for reading over a check of the store's tables.
class SdvTableRead {
 public:
  SdvTableRead() { pthread_rwlock_rdlock(&sdvobj_rwlock); }
  ~SdvTableRead() { pthread_rwlock_unlock(&sdvobj_rwlock); }
  SdvTableRead(const SdvTableRead&) = delete;
  SdvTableRead& operator=(const SdvTableRead&) = delete;
};

// The record behind a handle, checked before any lock is touched: the tag must be
// this build's and the slot must name a type record (and, when `table_lock`, have an
// entry in the lock table). Null after a FATAL report otherwise.
MEM_OBJECT* checked_slot(OBTHDL type_handle, bool table_lock) {
  OBJECT_STORE* s = &obj_store_sdv;
  const WORD slot = type_handle & OBJECT_SLOT_MASK;
  if ((type_handle & OBJECT_TAG_MASK) != OBJECT_TAG_SDV ||
      slot >= s->type_allocated.load(std::memory_order_acquire) ||
      (table_lock && slot >= SDV_OBJECT_RWLOCK_SLOTS)) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return ostore_record(s, slot);
}

pthread_rwlock_t* table_lock_of(OBTHDL type_handle) {
  return &rwlock[SDV_OBJECT_RWLOCK_BASE + (type_handle & OBJECT_SLOT_MASK)];
}

// The payload pointer once the type is known to exist; FATAL reports and null for a
// deleted type or an object not in use.
void* payload_of(const MEM_OBJECT* r, OBJIDX object_index) {
  SdvTableRead table;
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

}  // namespace

void* sdv_object_lockw(OBTHDL type_handle, OBJIDX object_index) {
  // The handle is checked before the wait: a bad slot would name another type's lock,
  // or a lock outside the table.
  const MEM_OBJECT* r = checked_slot(type_handle, true);
  if (!r) return nullptr;
  pthread_rwlock_wrlock(table_lock_of(type_handle));
  return payload_of(r, object_index);
}

void* sdv_object_lockr(OBTHDL type_handle, OBJIDX object_index) {
  const MEM_OBJECT* r = checked_slot(type_handle, true);
  if (!r) return nullptr;
  pthread_rwlock_rdlock(table_lock_of(type_handle));
  return payload_of(r, object_index);
}

void sdv_object_unlockrw(OBTHDL type_handle) {
  const MEM_OBJECT* r = checked_slot(type_handle, true);
  if (!r) return;
  pthread_rwlock_unlock(table_lock_of(type_handle));
  SdvTableRead table;
  if (!ostore_live(r)) REPORT_ERROR(RPT_FATAL, "");
}

void* sdv_object_nolock(OBTHDL type_handle, OBJIDX object_index) {
  const MEM_OBJECT* r = checked_slot(type_handle, false);
  if (!r) return nullptr;
  return payload_of(r, object_index);
}
