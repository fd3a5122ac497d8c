// Deadlock diagnostics of the emulation layer: a log of which thread waits on which
// object (two doubly linked lists through one cell per handle number), two dumps of
// it for the keyboard console, and empty hooks for per-object statistics and a
// profiler. No wait registers in the log by itself; a wait that wants to be traced
// calls win32SyncObjectEnter/Leave.
#pragma once

#include "qmx_types.h"

constexpr DWORD WIN32_SYNC_NONE = 0x8000;  // end of list / empty list

// Link cell of one handle number: its object in a thread's list (thread links) and
// its thread in an object's list (object links).
struct WIN32_SYNC_LOG {
  DWORD threadQnext;
  DWORD threadQprev;
  DWORD objectQnext;
  DWORD objectQprev;
};

// List head (start, end); WIN32_SYNC_NONE when empty.
struct WIN32_SYNC_QUEUE {
  DWORD start;
  DWORD end;
};

// Guarded by cs_syncObjectLog.
extern WIN32_SYNC_LOG win32SyncObjectLog[32768];
extern WIN32_SYNC_QUEUE win32ThreadList[32768];  // per thread: the objects it waits on
extern WIN32_SYNC_QUEUE win32ObjectList[32768];  // per object: the threads waiting on it

// Sets every head and link to none and sets up the lock (run by Win32Function_init).
void win32SyncObjectLogInit();
void win32SyncObjectLock();
void win32SyncObjectUnlock();
// Records that `thread` waits on `object` / removes that record.
void win32SyncObjectEnter(DWORD thread, DWORD object);
void win32SyncObjectLeave(DWORD thread, DWORD object);
// Prints every thread's list of awaited objects (dbg_printf).
void win32ThreadDump();
// Prints the threads waiting on the front panel's receive-heartbeat event.
void win32ObjectDump();
// The event win32ObjectDump shows and whose log changes are traced; set by the front
// panel when it creates the event (0: none).
extern HANDLE win32_watched_event;

// List operations. `member` is a member of the list (or WIN32_SYNC_NONE for an
// empty list); `cell` the handle number inserted or removed. forward/reverse give
// the next/previous member or WIN32_SYNC_NONE.
void win32ThreadList_queue_before(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell);
void win32ThreadList_queue_after(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell);
void win32ThreadList_unqueue(WIN32_SYNC_QUEUE* q, DWORD cell);
DWORD win32ThreadList_queue_forward(DWORD cell);
DWORD win32ThreadList_queue_reverse(DWORD cell);
void win32ObjectList_queue_before(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell);
void win32ObjectList_queue_after(WIN32_SYNC_QUEUE* q, DWORD member, DWORD cell);
void win32ObjectList_unqueue(WIN32_SYNC_QUEUE* q, DWORD cell);
DWORD win32ObjectList_queue_forward(DWORD cell);
DWORD win32ObjectList_queue_reverse(DWORD cell);

// Statistics hooks (critical-section entry/leave, read-write semaphores): do nothing.
void win32stats_open(HANDLE handle);
void win32stats_close(HANDLE handle);
void win32stats_dump();

// Profiler hooks: do nothing.
void _win32ProfilerInit();
void _win32ProfilerStart();
void _win32ProfilerEnd();
void _win32ProfilerEnterResource(DWORD thread);
void _win32ProfilerLeaveResource(DWORD thread);
void _win32ProfilerReport(char* buffer, int length);
