// Deadlock diagnostics of the emulation layer: the wait log and its dumps, and the
// empty statistics and profiler hooks.
#include "exec/syncdiag.h"

#include <pthread.h>

#include <cstring>

#include "exec/handle.h"
#include "exec/handle_internal.h"
#include "platform/dbgout.h"
#include "platform/strutil.h"

// Keeps a cross-referenced log of waits: each thread number heads a list of objects, and each
// object number heads a list of threads. The lists own no nodes. They run through one shared cell
// array indexed by handle number, and a Links value picks which pair of links a list uses.
// win32SyncObjectEnter and win32SyncObjectLeave change both views under one hold of
// cs_syncObjectLog, while the two dumps walk one view each and look up every number in the handle
// table. The tables must go through win32SyncObjectLogInit before use, because an empty list is
// marked by a non-zero value.
WIN32_SYNC_LOG win32SyncObjectLog[32768];
WIN32_SYNC_QUEUE win32ThreadList[32768];
WIN32_SYNC_QUEUE win32ObjectList[32768];
// While this is null, win32ObjectDump returns at once and no Enter or Leave is traced.
HANDLE win32_watched_event = nullptr;

namespace {

pthread_mutex_t cs_syncObjectLog = PTHREAD_MUTEX_INITIALIZER;

constexpr DWORD kSyncDiagNone = WIN32_SYNC_NONE;
// Table size less one, so a masked number always fits the arrays. The end mark 0x8000 masks to 0,
// which is a real cell, so links have to be compared with kSyncDiagNone before they reach cell_of.
constexpr DWORD kMask = 0x7FFF;

// Which pair of links of a cell a list runs through.
struct Links {
  // Member pointers let the same insert and remove routines serve both kinds of list.
  DWORD WIN32_SYNC_LOG::*next;
  DWORD WIN32_SYNC_LOG::*prev;
};
constexpr Links kThreadLinks{&WIN32_SYNC_LOG::threadQnext, &WIN32_SYNC_LOG::threadQprev};
constexpr Links kObjectLinks{&WIN32_SYNC_LOG::objectQnext, &WIN32_SYNC_LOG::objectQprev};

WIN32_SYNC_LOG& cell_of(DWORD n) { return win32SyncObjectLog[n & kMask]; }

// Inserts `cell` behind `member`; with kSyncDiagNone as member it goes to the end, and in an empty
// list the member is ignored. The cell must not already be in a list through the same links, since
// both are overwritten. Example: in the list 5, 9, inserting 7 after 5 sets 7.prev=5, 7.next=9,
// 9.prev=7 and 5.next=7, and the end stays 9.
void queue_after(const Links& l, WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) {
  WIN32_SYNC_LOG& c = cell_of(cell);
  if (q->start == kSyncDiagNone || member == kSyncDiagNone) {
    if (q->start == kSyncDiagNone) {
      c.*l.next = kSyncDiagNone;
      c.*l.prev = kSyncDiagNone;
      q->start = cell;
      q->end = cell;
      return;
    }
    member = q->end;
  }
  WIN32_SYNC_LOG& m = cell_of(member);
  c.*l.prev = member;
  // The old successor is read from the member here and in the next step, so the member's own link
  // may be changed only after both.
  c.*l.next = m.*l.next;
  if (m.*l.next != kSyncDiagNone) cell_of(m.*l.next).*l.prev = cell;
  m.*l.next = cell;
  if (q->end == member) q->end = cell;
}

// Mirror image of queue_after: without a member the cell goes to the front, and `start` moves when
// the cell lands before the first entry.
void queue_before(const Links& l, WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) {
  WIN32_SYNC_LOG& c = cell_of(cell);
  if (q->start == kSyncDiagNone || member == kSyncDiagNone) {
    if (q->start == kSyncDiagNone) {
      c.*l.next = kSyncDiagNone;
      c.*l.prev = kSyncDiagNone;
      q->start = cell;
      q->end = cell;
      return;
    }
    member = q->start;
  }
  WIN32_SYNC_LOG& m = cell_of(member);
  c.*l.next = member;
  c.*l.prev = m.*l.prev;
  if (m.*l.prev != kSyncDiagNone) cell_of(m.*l.prev).*l.next = cell;
  m.*l.prev = cell;
  if (q->start == member) q->start = cell;
}

void unqueue(const Links& l, WIN32_SYNC_QUEUE* q, DWORD cell) {
  if (cell == kSyncDiagNone || q->start == kSyncDiagNone) return;
  WIN32_SYNC_LOG& c = cell_of(cell);
  DWORD next = c.*l.next;
  DWORD prev = c.*l.prev;
  // A missing neighbour means the cell is at that end of a list, or in none. Comparing with the
  // head tells the two apart, so a cell whose links are both none and which is not in this list
  // leaves the head alone.
  if (prev != kSyncDiagNone)
    cell_of(prev).*l.next = next;
  else if (q->start == cell)
    q->start = next;
  if (next != kSyncDiagNone)
    cell_of(next).*l.prev = prev;
  else if (q->end == cell)
    q->end = prev;
}

// The null test comes first, so win32_handle_no is called only for an event that has been set.
bool trace_watched(DWORD object) {
  return win32_watched_event != nullptr && object == win32_handle_no(win32_watched_event) && debug_flag[99] &&
         (debug_output_verbosity & 0x1) != 0;
}

const char* kind_name(handle_object kind) {
  // Indexed by the enum value, so the names must stay in the order of handle_object; values
  // outside the range give "?".
  static const char* const names[] = {"W32OT_RESERVED", "W32OT_NULL",        "W32OT_MUTEX",
                                      "W32OT_SEMAPHORE", "W32OT_EVENT",      "W32OT_MANUAL_EVENT",
                                      "W32OT_AUTO_EVENT", "W32OT_THREAD",    "W32OT_CRITICAL_SECTION",
                                      "W32OT_MAX"};
  int k = static_cast<int>(kind);
  return k >= 0 && k <= W32OT_MAX ? names[k] : "?";
}

// Also used for thread numbers, since threads and objects share one handle table.
void print_object_line(DWORD object) {
  WIN32_HANDLE* r = get_handle_info2(object);
  dbg_printf("\nWin32 object(%03d) %s:%s:%d", static_cast<int>(object), kind_name(r->object_type),
             extract_filename(r->cfile ? r->cfile : ""), static_cast<int>(r->line));
}

}  // namespace

void win32SyncObjectLogInit() {
  for (DWORD i = 0; i < 32768; ++i) {
    // Zeroed heads would not do: 0 is a valid cell number, so they would read as lists holding
    // handle 0.
    win32SyncObjectLog[i] = {kSyncDiagNone, kSyncDiagNone, kSyncDiagNone, kSyncDiagNone};
    win32ThreadList[i] = {kSyncDiagNone, kSyncDiagNone};
    win32ObjectList[i] = {kSyncDiagNone, kSyncDiagNone};
  }
  int rc = pthread_mutex_init(&cs_syncObjectLog, nullptr);
  if (rc != 0) {
    dbg_printf("Critical section for handle error:%s", win32_error_text(rc));
    dbg_printf("%s(%d)-%s\n", __FILE__, __LINE__, "win32SyncObjectLogInit");
  }
}

// The mutex has default attributes and is not meant to be taken twice, so a holder must not call
// Enter, Leave or win32ObjectDump. A failure is printed, not returned.
void win32SyncObjectLock() {
  int rc = pthread_mutex_lock(&cs_syncObjectLog);
  if (rc != 0) {
    dbg_printf("Enter the handle's critical section error:%s", win32_error_text(rc));
    dbg_printf("%s(%d)-%s\n", __FILE__, __LINE__, "win32SyncObjectLock");
  }
}

void win32SyncObjectUnlock() {
  int rc = pthread_mutex_unlock(&cs_syncObjectLog);
  if (rc != 0) {
    dbg_printf("%s(%d)-%s\n", __FILE__, __LINE__, "win32SyncObjectUnlock");
    dbg_printf("Leave the handle's critical section error:%s\n", win32_error_text(rc));
  }
}

// The numbers are stored crosswise. If thread 3 waits on object 40 and both lists are empty,
// win32ThreadList[3] becomes 40..40 through the thread links of cell 40, and win32ObjectList[40]
// becomes 3..3 through the object links of cell 3. Appending keeps each list in order of arrival.
void win32SyncObjectEnter(DWORD thread, DWORD object) {
  win32SyncObjectLock();
  if (trace_watched(object))
    dbg_printf("\nwin32SyncObjectEnter hdl=%d thd=%d ", static_cast<int>(object), static_cast<int>(thread));
  WIN32_SYNC_QUEUE* tq = &win32ThreadList[thread & kMask];
  queue_after(kThreadLinks, tq, tq->end, object);
  WIN32_SYNC_QUEUE* oq = &win32ObjectList[object & kMask];
  queue_after(kObjectLinks, oq, oq->end, thread);
  win32SyncObjectUnlock();
}

// Needs the same pair of numbers that was given to Enter, because each number selects one list
// head and one cell.
void win32SyncObjectLeave(DWORD thread, DWORD object) {
  win32SyncObjectLock();
  if (trace_watched(object))
    dbg_printf("\nwin32SyncObjectLeave hdl=%d thd=%d ", static_cast<int>(object), static_cast<int>(thread));
  unqueue(kThreadLinks, &win32ThreadList[thread & kMask], object);
  unqueue(kObjectLinks, &win32ObjectList[object & kMask], thread);
  win32SyncObjectUnlock();
}

void win32ThreadDump() {
  for (DWORD t = 0; t < W32_THREAD_HANDLES; ++t) {
    WIN32_HANDLE* r = get_handle_info2(t);
    const WIN32_SYNC_QUEUE& q = win32ThreadList[t];
    // The index serves both as handle number and as list number; rows without a thread identifier
    // are skipped before the name lookup needs one.
    if (r->pthread_id == pthread_t{} || q.start == kSyncDiagNone) continue;
    char name[32] = "";
    pthread_getname_np(r->pthread_id, name, sizeof name);
    dbg_printf("\n%03d: thread=%s,%ld Objque=%d,%d ", static_cast<int>(t), name, static_cast<long>(r->pthread_id),
               static_cast<int>(q.start), static_cast<int>(q.end));
    for (DWORD o = q.start; o != kSyncDiagNone; o = win32SyncObjectLog[o & kMask].threadQnext) {
      // Kinds without a case get no wait line of their own, but print_object_line still shows
      // them.
      switch (get_handle_info2(o)->object_type) {
        case W32OT_MUTEX: dbg_printf("\n\tWaitObject=%03d type=mutex ", static_cast<int>(o)); break;
        case W32OT_SEMAPHORE: dbg_printf("\n\tWaitObject=%03d type=semaphore ", static_cast<int>(o)); break;
        case W32OT_EVENT: dbg_printf("\n\tWaitObject=%03d type=event ", static_cast<int>(o)); break;
        case W32OT_THREAD:
          dbg_printf("\n\tWaitObject=%03d type=thread (SHOULD NOT HAPPEN) ", static_cast<int>(o));
          break;
        default: break;
      }
      print_object_line(o);
    }
  }
}

void win32ObjectDump() {
  if (!win32_watched_event) return;
  DWORD object = win32_handle_no(win32_watched_event) & kMask;
  // Held for the whole walk, so Enter and Leave cannot relink a cell between two steps.
  win32SyncObjectLock();
  const WIN32_SYNC_QUEUE& q = win32ObjectList[object];
  if (q.start != kSyncDiagNone) {
    // The header shows the event's number twice: as the list owner and as the object.
    dbg_printf("\n%03d: WaitObject=%d", static_cast<int>(object), static_cast<int>(object));
    for (DWORD t = q.start; t != kSyncDiagNone; t = win32SyncObjectLog[t & kMask].objectQnext) {
      // The expected kind is the reverse of win32ThreadDump: members here are threads, so a mutex,
      // semaphore or event is flagged.
      switch (get_handle_info2(t)->object_type) {
        case W32OT_MUTEX: dbg_printf("\n\tThread=%03d type=mutex (SHOUObjectLD NOT HAPPEN)  ", static_cast<int>(t)); break;
        case W32OT_SEMAPHORE:
          dbg_printf("\n\tThread=%03d type=semaphore (SHOULD NOT HAPPEN)  ", static_cast<int>(t));
          break;
        case W32OT_EVENT: dbg_printf("\n\tThread=%03d type=event (SHOULD NOT HAPPEN)  ", static_cast<int>(t)); break;
        case W32OT_THREAD: dbg_printf("\n\tThread=%03d type=thread ", static_cast<int>(t)); break;
        default: break;
      }
      print_object_line(t);
    }
  }
  win32SyncObjectUnlock();
}

// None of these list wrappers takes the log lock; a caller that shares the lists holds
// win32SyncObjectLock around them.
void win32ThreadList_queue_before(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) { queue_before(kThreadLinks, q, member, cell); }
void win32ThreadList_queue_after(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) { queue_after(kThreadLinks, q, member, cell); }
void win32ThreadList_unqueue(WIN32_SYNC_QUEUE* q, DWORD cell) { unqueue(kThreadLinks, q, cell); }
// Without the test for none, 0x8000 would be masked to cell 0 and the walk would go on with the
// links of handle 0.
DWORD win32ThreadList_queue_forward(DWORD cell) { return cell == kSyncDiagNone ? kSyncDiagNone : cell_of(cell).threadQnext; }
DWORD win32ThreadList_queue_reverse(DWORD cell) { return cell == kSyncDiagNone ? kSyncDiagNone : cell_of(cell).threadQprev; }
void win32ObjectList_queue_before(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) { queue_before(kObjectLinks, q, member, cell); }
void win32ObjectList_queue_after(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell) { queue_after(kObjectLinks, q, member, cell); }
void win32ObjectList_unqueue(WIN32_SYNC_QUEUE* q, DWORD cell) { unqueue(kObjectLinks, q, cell); }
DWORD win32ObjectList_queue_forward(DWORD cell) { return cell == kSyncDiagNone ? kSyncDiagNone : cell_of(cell).objectQnext; }
DWORD win32ObjectList_queue_reverse(DWORD cell) { return cell == kSyncDiagNone ? kSyncDiagNone : cell_of(cell).objectQprev; }

void win32stats_open(HANDLE) {}
void win32stats_close(HANDLE) {}
void win32stats_dump() {}

void _win32ProfilerInit() {}
void _win32ProfilerStart() {}
void _win32ProfilerEnd() {}
void _win32ProfilerEnterResource(DWORD) {}
void _win32ProfilerLeaveResource(DWORD) {}
// Leaves the buffer untouched, so a caller that prints it must fill or terminate it first.
void _win32ProfilerReport(char*, int) {}
