// Pieces shared by the named-clock modules: the clock table's lock guard and the
// device's logical port. Internal to the status-device area.
#pragma once

#include "memory/array.h"
#include "memory/memmap.h"
#include "statdev/clock1.h"
#include "statdev/statdev.h"

namespace clock_detail {

// "4 - Clock debug".
constexpr int DBG_CLOCK = 4;

// The clock table for a scope: the read lock, or (write) the write lock held across
// the read lock. `table` is the element memory; never keep it past the scope.
class TableLock {
 public:
  TableLock(bool write, const char* cfile, int line) : write_(write), cfile_(cfile), line_(line) {
    if (write_) _array_lockw(atp_clock, cfile_, line_);
    memory_ = static_cast<BYTE*>(_array_lock(atp_clock, cfile_, line_));
  }
  ~TableLock() {
    _array_unlock(atp_clock, cfile_, line_);
    if (write_) _array_unlockw(atp_clock, cfile_, line_);
  }
  TableLock(const TableLock&) = delete;
  TableLock& operator=(const TableLock&) = delete;

  // The clock record of an index in use; null otherwise.
  RDU_CLOCK* clock(WORD clock_index) const {
    if (memory_ == nullptr || clock_index >= CLOCK_MAX || !array_item_used(atp_clock, clock_index)) return nullptr;
    return reinterpret_cast<RDU_CLOCK*>(memory_ + static_cast<size_t>(clock_index) * array_info[atp_clock].element_size);
  }

 private:
  bool write_;
  const char* cfile_;
  int line_;
  BYTE* memory_ = nullptr;
};

#define CLOCK_TABLE_READ(name) clock_detail::TableLock name(false, __FILE__, __LINE__)
#define CLOCK_TABLE_WRITE(name) clock_detail::TableLock name(true, __FILE__, __LINE__)

// The serial display driver's logical port of the device (0-12); CLOCK_NONE when the
// device's physical port has none. Call with the device locked.
WORD logical_port(const STATUS_DEVICE& sd);

// Takes the clock off the port's clock list (node, count). Table write lock held.
void port_list_remove(WORD port, WORD clock_index);

}  // namespace clock_detail
