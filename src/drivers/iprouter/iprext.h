// Per-port state that a TCP router protocol keeps beside the frame's port record: one
// table of records for each set of port records (the program's own, and any other a
// test or fuzz program makes), found by the set and the record's index.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

#include "drivers/iprouter/iprframe.h"
#include "platform/report.h"

template <class Ext, size_t Sets = 4>
class IprExtTables {
 public:
  // The state of the record; a set seen for the first time gets a table of cleared
  // states (`clear`).
  Ext& of(const IPR_PORT& port, void (*clear)(Ext&)) {
    for (Table& t : tables_)
      if (t.owner == port.owner) return t.ext[port.port];
    std::lock_guard<std::mutex> lock(lock_);
    for (Table& t : tables_) {
      if (t.owner == port.owner) return t.ext[port.port];
      if (t.owner == nullptr) {
        for (Ext& e : t.ext) clear(e);
        t.owner.store(port.owner);
        return t.ext[port.port];
      }
    }
    // More sets of records than the tables hold is a fault of the program's making.
    REPORT_ERROR(RPT_FATAL, "");
    return tables_[0].ext[port.port];
  }

 private:
  struct Table {
    std::atomic<const IPR_DRIVER_STATE*> owner{nullptr};
    Ext ext[IPR_PORTS_MAX];
  };
  Table tables_[Sets];
  std::mutex lock_;
};
