// Port tables as the lock path sees them: shared by the port and lock modules of the
// status-device allocator. Internal to the status-device area.
#pragma once

#include <pthread.h>

#include <atomic>
#include <vector>

#include "qmx_types.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

namespace sdvalloc_detail {

// One lockable port: its reader/writer lock, and its table's first record and record
// count, published (release) once the table is made and cleared before it is
// deleted, so that the lock path reads them without any lock. Records never move
// while the table lives. One cache line (or two) per port, so that threads working
// on different ports never share a line.
struct alignas(64) PortTable {
  pthread_rwlock_t lock;
  std::atomic<STATUS_DEVICE*> base{nullptr};
  std::atomic<WORD> records{0};
};

extern PortTable port_tables[SDVALLOC_LOCKABLE_PORTS];

// Forgets every published table and makes every port's lock (start-up, after the
// reader/writer lock module).
void port_tables_clear();
// Every port of the registry (its index with device 0), in registry order.
std::vector<SDVIDX> registry_ports();
// Zeroes every thread's lock counters (start-up).
void lock_counters_clear();

}  // namespace sdvalloc_detail
