// Status-device queues over the 32-bit queue pool, with per-user membership bitmaps.
#include "statdev/queuesdv.h"

#include <cstring>

#include "exec/exec.h"
#include "platform/report.h"
#include "queue/queue_guard.h"
#include "queue/queuedw.h"
#include "statdev/sdvalloc.h"

// Wraps the 32-bit node queue in one critical section and a per-user duplicate test. Both inserts
// go through queue_guarded, which sets a device's bit, and unqueueSDV clears it; the two traversal
// calls share walk. User numbers come from a stack, and a non-null bitmap marks a number as in
// use. queueSDV_init must run first, since it creates the section and fills the stack.
SDVCTRL_CTRL queueSDV_ctrl[QUEUESDV_USERS];
CRITICAL_SECTION cs_queueSDV;

namespace {

using qcore::SectionLock;

// Free user numbers: a stack, top of stack handed out next.
WORD queueSDVfreelist[QUEUESDV_USERS];
// Count of free numbers; the entries below it are the valid ones.
WORD queueSDVtop = 0;

void queuesdv_check_index(SDVIDX index) {
  if (!sdvalloc_well_formed(index)) REPORT_ERROR(RPT_FATAL, "");
}

DWORD device_bit(SDVIDX index) { return sdvalloc_device_number(index); }

// The bitmap of a user, inside the section; null for the no-user number (no guard)
// and, after a FATAL report, for a number that is not a user in use.
BYTE* bitmap_of(WORD user) {
  if (user == QUEUESDV_NO_USER) return nullptr;
  if (user >= QUEUESDV_USERS || !queueSDV_ctrl[user].bitmap) {
    REPORT_ERROR(RPT_FATAL, "");
    return nullptr;
  }
  return queueSDV_ctrl[user].bitmap;
}

using QueueInsert = BOOL (*)(DWORD, WORD, WORD*, WORD*, const char*, int);

// Test, insert and marking share one hold of the section, so two threads cannot both find the bit
// clear and queue the device twice.
BOOL queue_guarded(QueueInsert insert, WORD user, SDVIDX index, WORD current, WORD* start, WORD* end) {
  queuesdv_check_index(index);
  SectionLock section(&cs_queueSDV);
  BYTE* bitmap = bitmap_of(user);
  // Device 10 tests bit 2 of byte 1. A duplicate is refused without a report; a null bitmap skips
  // the test.
  if (bitmap && qcore::bit_test(bitmap, device_bit(index))) return FALSE;
  const BOOL queued = insert(index, current, start, end, __FILE__, __LINE__);
  // Marked only once queued: a bit set for a failed insert would block later attempts to queue the
  // device.
  if (queued && bitmap) qcore::bit_set(bitmap, device_bit(index));
  return queued;
}

// One step of a walk inside the section; the index it reads is checked.
WORD walk(WORD (*step)(DWORD*, WORD), SDVIDX* index, WORD current) {
  DWORD object = SDVIDX_NULL;
  WORD node = 0xFFFF;
  {
    SectionLock section(&cs_queueSDV);
    node = step(&object, current);
  }
  queuesdv_check_index(object);
  if (index) *index = object;
  return node;
}

}  // namespace

void queueSDV_init() {
  if (!cs_queueSDV) InitializeCriticalSection(&cs_queueSDV, 0);
  SectionLock section(&cs_queueSDV);
  for (SDVCTRL_CTRL& c : queueSDV_ctrl) {
    // A repeated call also drops the bitmaps of users still allocated, so their numbers are no
    // longer valid.
    if (c.bitmap) exec_free(c.bitmap);
    c.bitmap = nullptr;
  }
  // Filled in descending order: slot 0 gets 2047 and slot 2047 gets 0, so the first pop yields
  // user 0.
  for (WORD i = 0; i < QUEUESDV_USERS; ++i) queueSDVfreelist[i] = static_cast<WORD>(QUEUESDV_USERS - 1 - i);
  queueSDVtop = QUEUESDV_USERS;
}

WORD queueSDV_user_alloc() {
  SectionLock section(&cs_queueSDV);
  if (queueSDVtop == 0) {
    REPORT_ERROR(RPT_FATAL, "");
    return QUEUESDV_NO_USER;
  }
  const WORD user = queueSDVfreelist[--queueSDVtop];
  if (queueSDV_ctrl[user].bitmap) {
    REPORT_ERROR(RPT_FATAL, "");
    exec_free(queueSDV_ctrl[user].bitmap);
  }
  auto* bitmap = static_cast<BYTE*>(exec_alloc(QUEUESDV_BITMAP_BYTES));
  // A leftover set bit would make queue_guarded refuse a device that was never queued.
  if (bitmap) memset(bitmap, 0, QUEUESDV_BITMAP_BYTES);
  queueSDV_ctrl[user].bitmap = bitmap;
  return user;
}

WORD queueSDV_user_free(WORD user) {
  SectionLock section(&cs_queueSDV);
  // A number freed twice would stand in the free list twice and be handed to two users.
  if (user >= QUEUESDV_USERS || !queueSDV_ctrl[user].bitmap || queueSDVtop >= QUEUESDV_USERS) {
    REPORT_ERROR(RPT_FATAL, "");
    return user;
  }
  exec_free(queueSDV_ctrl[user].bitmap);
  // Null marks the number as free, which bitmap_of and a second free both test.
  queueSDV_ctrl[user].bitmap = nullptr;
  queueSDVfreelist[queueSDVtop++] = user;
  return user;
}

BOOL queueSDV_after(WORD user, SDVIDX index, WORD current, WORD* start, WORD* end) {
  return queue_guarded(_queueDW_after, user, index, current, start, end);
}

BOOL queueSDV_before(WORD user, SDVIDX index, WORD current, WORD* start, WORD* end) {
  return queue_guarded(_queueDW_before, user, index, current, start, end);
}

BOOL unqueueSDV(WORD user, SDVIDX* index, WORD current, WORD* start, WORD* end) {
  DWORD removed = SDVIDX_NULL;
  BOOL ok = FALSE;
  {
    SectionLock section(&cs_queueSDV);
    ok = _unqueueDW(&removed, current, start, end, __FILE__, __LINE__);
    if (ok && user != QUEUESDV_NO_USER) {
      BYTE* bitmap = bitmap_of(user);
      // The bit comes from the index the node held, as the caller names only the node; clearing it
      // here lets the device be queued again.
      if (bitmap) qcore::bit_clear(bitmap, device_bit(removed));
    }
  }
  if (ok) queuesdv_check_index(removed);
  if (index) *index = ok ? removed : SDVIDX_NULL;
  return ok;
}

// The section is released after each step, so a loop over several nodes needs queueSDV_lockw
// around it to keep `current` linked.
WORD queueSDV_forward(WORD, SDVIDX* index, WORD current) { return walk(queueDW_forward, index, current); }

WORD queueSDV_reverse(WORD, SDVIDX* index, WORD current) { return walk(queueDW_reverse, index, current); }

BOOL queueSDV_unlink(WORD, SDVIDX* index, WORD current, WORD* start, WORD* end) {
  DWORD object = SDVIDX_NULL;
  BOOL ok = FALSE;
  {
    SectionLock section(&cs_queueSDV);
    // The node stays allocated, so the caller keeps `current` to pass as qindex to a link call.
    ok = queueDW_unlink(&object, current, start, end);
  }
  if (ok) queuesdv_check_index(object);
  if (index) *index = ok ? object : SDVIDX_NULL;
  return ok;
}

BOOL queueSDV_link_after(WORD, WORD qindex, WORD current, WORD* start, WORD* end) {
  SectionLock section(&cs_queueSDV);
  return queueDW_link_after(qindex, current, start, end);
}

BOOL queueSDV_link_before(WORD, WORD qindex, WORD current, WORD* start, WORD* end) {
  SectionLock section(&cs_queueSDV);
  return queueDW_link_before(qindex, current, start, end);
}

// The calls above enter the section again on the same thread, so each lockw needs its own unlockw
// from that thread.
void queueSDV_lockw(WORD) { EnterCriticalSection(&cs_queueSDV); }

void queueSDV_unlockw(WORD) { LeaveCriticalSection(&cs_queueSDV); }
