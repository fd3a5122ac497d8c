// Read-write semaphores: the system's general lock, with an optional lock-order check.
//
// Despite the name a semaphore has one mode. The reader calls (_rws_lock) and the
// writer calls (_rws_lockw) take the same exclusive, recursive mutex of the handle
// layer, so a reader excludes other readers too; a thread may take a semaphore it
// already holds, in either mode, any number of times. Every take is matched by one
// release.
//
// Lock order. Each semaphore carries a level (1..255); critical sections of the
// handle layer and a few other locks carry levels too (up to 261, through
// _rws_lock_check). While lock_level_error_detect is on, each thread keeps a stack
// of the levels it holds, and taking a level below the top of that stack (and not
// already held) is a FATAL report. The lock is taken all the same. Locks are
// released in the reverse order of taking: a release pops the most recent level.
//
// Misuse is reported (FATAL at the caller's file and line), never returned.
// GATE is the same type under another name; the element arrays use it.
#pragma once

#include <pthread.h>

#include "qmx_types.h"

// ---- Sizes ----

// Thread numbers are 1..2047: every per-thread table has a slot for each of them.
constexpr DWORD RWS_THREAD_SLOTS = 2048;
// Levels one thread may hold at once (deeper holds are reported and not recorded).
constexpr WORD RWS_LEVEL_STACK = 256;
// Level values 0..261: semaphores use 1..255, critical sections reach 261.
constexpr WORD RWS_LEVEL_SLOTS = 262;
// Entries of the numbered reader-writer lock table `rwlock`.
constexpr WORD RWS_RWLOCK_COUNT = 1024;

// ---- Types ----

// Per-thread hold counts of one semaphore. Only `threadlog` of the reader counter
// is kept: how many times each thread number currently holds the semaphore, while
// the order check is on. 16 bits, so the 256 nested holds a thread's level stack
// can record never wrap the count. `threads` and `calls` are not used.
struct RWCOUNTER {
  WORD threadlog[RWS_THREAD_SLOTS];
  BYTE threads;
  BYTE calls;
};

// Not used; kept so the record has its full shape.
struct RWSTATUS {
  BYTE calls;
  BYTE threadlog[1024];
  BYTE threads;
};

// A semaphore lives in its owner's record (or is a module global); nothing here
// allocates it. Set up once with rws_init*, then shared by every thread.
typedef struct tag_rw_semaphore {
  CRITICAL_SECTION csr;  // named with the semaphore; no lock operation enters it
  HANDLE semaphore;      // the lock: a recursive mutex of the handle layer
  HANDLE hrwlock;        // not used
  RWCOUNTER read;        // read.threadlog: hold count per thread number
  RWCOUNTER write;       // not used
  RWSTATUS rstatus;      // not used
  RWSTATUS wstatus;      // not used
  BOOL blocked;          // not used
  BYTE lock_level;       // 1..255; 0 leaves the semaphore outside the order check
} RW_SEMAPHORE;

typedef RW_SEMAPHORE GATE;

// One thread's stack of held levels, oldest first; `put` entries are in use.
struct LOCK_LEVEL {
  WORD lock_level[RWS_LEVEL_STACK];
  WORD put;
};

// ---- Module state (all guarded by rws_lock_mutex; each thread writes its own row) ----

// Level stack of each thread number.
extern LOCK_LEVEL rws_thread_lock_level[RWS_THREAD_SLOTS];
// How many entries of each level each thread's stack holds (16 bits: a full stack
// of one level is 256 entries).
extern WORD rws_lock_level_count[RWS_THREAD_SLOTS][RWS_LEVEL_SLOTS];
// The order-check switch (option lock_check_enable); FALSE at start.
extern BOOL lock_level_error_detect;
// Recursive POSIX mutex over the tables above and every semaphore's hold counts;
// ready from program load. Held only for bookkeeping, never while a semaphore's
// mutex is waited for or released.
extern pthread_mutex_t rws_lock_mutex;

// The process's named reader-preferring POSIX reader-writer locks (taken directly
// by their users; initialised by rws_module_init, the table entries by rws_init3).
extern pthread_rwlock_t eval_rwlock;
extern pthread_rwlock_t dbgpage_rwlock;
extern pthread_rwlock_t sdvobj_rwlock;
extern pthread_rwlock_t rwlock[RWS_RWLOCK_COUNT];
extern pthread_rwlockattr_t eval_rwlock_attr;
extern pthread_rwlockattr_t dbgpage_rwlock_attr;
extern pthread_rwlockattr_t sdvobj_rwlock_attr;
extern pthread_rwlockattr_t rwlock_attr;

// ---- Set-up ----

// Clears both per-thread tables and initialises eval_rwlock, dbgpage_rwlock,
// sdvobj_rwlock and rwlock_attr, all reader-preferring. Called once, first in start-up.
void rws_module_init();
// Sets up a semaphore: csr (no level) and an unowned recursive mutex, the level,
// both named `name`, hold counts cleared. A mutex that cannot be made is FATAL.
void rws_init(RW_SEMAPHORE* rws, const char* name, BYTE lock_level);
// rws_init with the name "%s%d" of name and number, cut to 19 characters.
void rws_init2(RW_SEMAPHORE* rws, const char* name, WORD number, BYTE lock_level);
// rws_init2, then initialises rwlock[number] with rwlock_attr. A number of 1024 or
// more is a FATAL report and leaves the table alone.
void rws_init3(RW_SEMAPHORE* rws, const char* name, WORD number, BYTE lock_level);
// Deletes csr and closes the mutex.
void rws_uninit(RW_SEMAPHORE* rws);

// ---- Taking and releasing ----

// Takes the semaphore (waits without time-out; at once for its holder). With the
// check on: records the hold, reports FATAL "locklvl cur=0x%02x new=0x%02x" for a
// level below the thread's top (unless already held) and FATAL "Thread lock level"
// for a 257th nested hold, then takes the lock anyway.
void _rws_lock(RW_SEMAPHORE* rws, const char* cfile, int line);
// Same operation as _rws_lock.
void _rws_lockw(RW_SEMAPHORE* rws, const char* cfile, int line);
// Releases one hold. With the check on: a release without a recorded hold, or with
// an empty level stack, is FATAL (empty comment); the mutex is released regardless.
// A release by a thread that does not hold the mutex is FATAL.
void _rws_unlock(RW_SEMAPHORE* rws, const char* cfile, int line);
// Same operation as _rws_unlock.
void _rws_unlockw(RW_SEMAPHORE* rws, const char* cfile, int line);

// Order check and push for a lock that is not a semaphore (critical sections with a
// level, the tally engine's POSIX locks). Level 0 is FATAL (and, with the check on,
// a last-resort stop); a violation prints "\nfatal: locklevels current=0x%02x
// new=0x%02x" to standard output and makes a raw FATAL report.
void _rws_lock_check(WORD lock_level, const char* cfile, int line);
// Pop for such a lock; nothing while the check is off.
void _rws_lock_uncheck(const char* cfile, int line);

// TRUE when the calling thread holds the semaphore by its hold count. Hold counts
// change only while the check is on, so with it off the answer is FALSE.
BOOL rws_locked(RW_SEMAPHORE* rws);
// Does nothing.
void rws_check(RW_SEMAPHORE* rws, WORD value);

#define rws_lock(r) _rws_lock((r), __FILE__, __LINE__)
#define rws_lockw(r) _rws_lockw((r), __FILE__, __LINE__)
#define rws_unlock(r) _rws_unlock((r), __FILE__, __LINE__)
#define rws_unlockw(r) _rws_unlockw((r), __FILE__, __LINE__)
#define rws_lock_check(level) _rws_lock_check((level), __FILE__, __LINE__)
#define rws_lock_uncheck() _rws_lock_uncheck(__FILE__, __LINE__)
