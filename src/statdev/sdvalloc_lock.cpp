// Status-device port locks, counted per thread and port.
//
// Each lockable port has its reader/writer lock here, one cache line apart from the
// next port's, rather than the store's lock of the table: the store's lock calls also
// take its table lock to check the type on every call, and its locks sit side by side
// in the process table, so threads working on neighbouring ports would share a cache
// line. The lock path takes no lock but the port's own. The record pointer comes from
// the table's first record, published when the table was made.
#include <pthread.h>

#include <cstring>
#include <vector>

#include "exec/rws.h"
#include "exec/thread.h"
#include "platform/report.h"
#include "statdev/sdvalloc.h"
#include "statdev/sdvalloc_internal.h"

namespace sdvalloc_detail {

PortTable port_tables[SDVALLOC_LOCKABLE_PORTS];

}  // namespace sdvalloc_detail

using sdvalloc_detail::port_tables;

namespace {

// Write and read levels one thread holds on one port. The two counts sit side by side,
// so a lock or unlock touches one cache line of the counters.
struct LOCK_COUNTS {
  LONG lock_countw;
  LONG lock_countr;
};
// By thread number and port number (16 MiB). Each thread reads and writes only its
// own row, so the table needs no guard.
LOCK_COUNTS lock_counts[SDVALLOC_COUNTER_THREADS][SDVALLOC_COUNTER_PORTS];

// The calling thread's number, looked up once per thread: the emulation layer's
// lookup takes its process-wide lock.
thread_local DWORD t_thread_number = 0;

DWORD thread_number() {
  DWORD n = t_thread_number;
  if (n == 0) [[unlikely]] {
    n = GetCurrentThreadId();
    t_thread_number = n;
  }
  return n;
}

pthread_rwlock_t* port_rwlock(WORD port) { return &port_tables[port].lock; }

// Reports of the lock path, kept out of its straight line.
[[gnu::cold, gnu::noinline]] void fatal_at(const char* cfile, int line) {
  _report_error(RPT_FATAL, "", cfile, line, FALSE, FALSE);
}
[[gnu::cold, gnu::noinline]] void null_index_at(const char* cfile, int line) {
  _report_error(RPT_SOFTWARE, "unexpected null sdvidx value", cfile, line, FALSE, FALSE);
}
#define LOCK_FATAL() fatal_at(__FILE__, __LINE__)

// The calling thread's counters of one port, once the checks every lock and unlock
// call makes have passed.
struct Counts {
  WORD port;
  LONG* write;
  LONG* read;
};

// The checks of every lock and unlock call. FALSE when no counter may be touched:
// the null index (SOFTWARE report at the caller's position), a thread number or a
// port number outside the counters (FATAL report).
bool counts_of(SDVIDX index, bool need_device, const char* cfile, int line, Counts* c) {
  if (!sdvalloc_well_formed(index)) [[unlikely]]
    LOCK_FATAL();
  if (index == SDVIDX_NULL) [[unlikely]] {
    null_index_at(cfile, line);
    return false;
  }
  if (need_device && sdvalloc_device_number(index) == SDVALLOC_NO_DEVICE) [[unlikely]]
    LOCK_FATAL();
  const DWORD thread = thread_number();
  const WORD port = sdvalloc_port_number(index);
  // The no-port value 0x7FF is above the counters too.
  if (thread < 1 || thread >= SDVALLOC_COUNTER_THREADS || port >= SDVALLOC_COUNTER_PORTS) [[unlikely]] {
    LOCK_FATAL();
    return false;
  }
  LOCK_COUNTS& counts = lock_counts[thread][port];
  *c = {port, &counts.lock_countw, &counts.lock_countr};
  return true;
}

// The port's table, or null (FATAL report) for a port without a lockable table.
STATUS_DEVICE* table_of(WORD port, WORD* records) {
  STATUS_DEVICE* base = port < SDVALLOC_LOCKABLE_PORTS ? port_tables[port].base.load(std::memory_order_acquire)
                                                       : nullptr;
  if (!base) [[unlikely]] {
    LOCK_FATAL();
    return nullptr;
  }
  *records = port_tables[port].records.load(std::memory_order_relaxed);
  return base;
}

// The record of `device`, or the table start for the whole port; null for a device
// outside the table (FATAL unless it is the no-device value).
STATUS_DEVICE* record_of(STATUS_DEVICE* base, WORD records, SDVIDX index, bool whole_port) {
  if (whole_port) return base;
  const WORD device = sdvalloc_device_number(index);
  if (device < records) [[likely]]
    return base + device;
  if (device != SDVALLOC_NO_DEVICE) LOCK_FATAL();
  return nullptr;
}

STATUS_DEVICE* lock_write(SDVIDX index, bool check_device, bool whole_port, const char* cfile, int line) {
  Counts c;
  if (!counts_of(index, check_device, cfile, line, &c)) return nullptr;
  WORD records = 0;
  STATUS_DEVICE* base = table_of(c.port, &records);
  if (!base) return nullptr;
  if (*c.read > 0 && *c.write == 0) [[unlikely]] {
    // The thread holds the port for reading: waiting for the write lock would wait for
    // itself. The request is served under the read lock already held.
    _report_error(RPT_FATAL, "Writelock inside readlock", cfile, line, FALSE, FALSE);
  }
  const bool outermost = *c.write == 0 && *c.read == 0;
  ++*c.write;
  if (outermost) pthread_rwlock_wrlock(port_rwlock(c.port));
  return record_of(base, records, index, whole_port);
}

// Releases the port's lock when the thread's last level on it goes.
void release_level(const Counts& c, LONG* level) {
  if (*level <= 0) return;
  --*level;
  if (*c.write == 0 && *c.read == 0) pthread_rwlock_unlock(port_rwlock(c.port));
}

STATUS_DEVICE* lock_read(SDVIDX index, const char* cfile, int line) {
  Counts c;
  if (!counts_of(index, true, cfile, line, &c)) return nullptr;
  WORD records = 0;
  STATUS_DEVICE* base = table_of(c.port, &records);
  if (!base) return nullptr;
  const bool outermost = *c.write == 0 && *c.read == 0;
  ++*c.read;
  if (outermost) pthread_rwlock_rdlock(port_rwlock(c.port));
  return record_of(base, records, index, false);
}

void unlock_write(SDVIDX index, const char* cfile, int line) {
  Counts c;
  if (counts_of(index, false, cfile, line, &c)) release_level(c, c.write);
}

void unlock_read(SDVIDX index, const char* cfile, int line) {
  Counts c;
  if (counts_of(index, false, cfile, line, &c)) release_level(c, c.read);
}

}  // namespace

namespace sdvalloc_detail {

std::vector<SDVIDX> registry_ports() {
  std::vector<SDVIDX> ports;
  SDVIDX index = 0;
  OBJIDX objidx = 0;
  for (BOOL more = sdvalloc_port_scan(&index, &objidx, TRUE); more; more = sdvalloc_port_scan(&index, &objidx, FALSE))
    ports.push_back(index);
  return ports;
}

void port_tables_clear() {
  for (PortTable& t : port_tables) {
    pthread_rwlock_init(&t.lock, &rwlock_attr);
    t.base.store(nullptr, std::memory_order_release);
    t.records.store(0, std::memory_order_relaxed);
  }
}

void lock_counters_clear() {
  memset(lock_counts, 0, sizeof lock_counts);
}

}  // namespace sdvalloc_detail

STATUS_DEVICE* _sdvalloc_lock(SDVIDX index, BOOL check_device, const char* cfile, int line) {
  return lock_write(index, check_device, false, cfile, line);
}

void _sdvalloc_unlock(SDVIDX index, const char* cfile, int line) { unlock_write(index, cfile, line); }

STATUS_DEVICE* _sdvalloc_lockr(SDVIDX index, const char* cfile, int line) { return lock_read(index, cfile, line); }

STATUS_DEVICE* __sdvalloc_lockr(SDVIDX index, const char* cfile, int line) { return lock_read(index, cfile, line); }

void _sdvalloc_unlockr(SDVIDX index, const char* cfile, int line) { unlock_read(index, cfile, line); }

void __sdvalloc_unlockr(SDVIDX index, const char* cfile, int line) { unlock_read(index, cfile, line); }

STATUS_DEVICE* sdvalloc_port_lock(SDVIDX index) { return lock_write(index, false, true, __FILE__, __LINE__); }

void sdvalloc_port_unlock(SDVIDX index) { unlock_write(index, __FILE__, __LINE__); }

STATUS_DEVICE* _sdvalloc_nolock(SDVIDX index, const char* cfile, int line) {
  Counts c;
  if (!counts_of(index, true, cfile, line, &c)) return nullptr;
  WORD records = 0;
  STATUS_DEVICE* base = table_of(c.port, &records);
  return base ? record_of(base, records, index, false) : nullptr;
}

LONG sdvalloc_lock_count_write(WORD port_number) {
  if (port_number >= SDVALLOC_COUNTER_PORTS) return 0;
  const DWORD thread = thread_number();
  return thread < SDVALLOC_COUNTER_THREADS ? lock_counts[thread][port_number].lock_countw : 0;
}

LONG sdvalloc_lock_count_read(WORD port_number) {
  if (port_number >= SDVALLOC_COUNTER_PORTS) return 0;
  const DWORD thread = thread_number();
  return thread < SDVALLOC_COUNTER_THREADS ? lock_counts[thread][port_number].lock_countr : 0;
}
