// Port tables as the lock path sees them: shared by the port and lock modules of the
// status-device allocator. Internal to the status-device area.
#pragma once

#include <atomic>

#include "qmx_types.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev_standin_record.h"

namespace sdvalloc_detail {

// One lockable port's table: its first record and record count, published (release)
// once the table is made and cleared before it is deleted, so that the lock path
// reads them without any lock. Records never move while the table lives.
struct PortTable {
  std::atomic<STATUS_DEVICE*> base{nullptr};
  std::atomic<WORD> records{0};
};

extern PortTable port_tables[SDVALLOC_LOCKABLE_PORTS];

// Forgets every published table (start-up).
void port_tables_clear();
// Zeroes every thread's lock counters (start-up).
void lock_counters_clear();

}  // namespace sdvalloc_detail
