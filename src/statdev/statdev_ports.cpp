// The display-port register list: every communication port (hardware kind and
// physical port) on which a display driver works, so that a global change can hold
// all of them at once.
#include <algorithm>
#include <vector>

#include "comm/comm_port.h"
#include "exec/handle.h"
#include "exec/rws.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"

namespace {

constexpr BYTE kPortListLockLevel = 24;
// Hardware kind of the network ports: all of them register as port 0.
constexpr WORD kNetworkKind = 1;

struct DisplayPort {
  WORD port;
  WORD hdw;
  bool operator==(const DisplayPort&) const = default;
};

RW_SEMAPHORE rws_statdev_port_list;
bool port_list_made = false;
CRITICAL_SECTION cs_statdev_reference_list = nullptr;
// Registration order; each (port, kind) at most once. Guarded by the list lock.
std::vector<DisplayPort> statdev_port_list;
// How many holders have every registered port locked now. Guarded by the list lock.
WORD statdev_ports_locked = 0;

bool statdev_ports_in_range(WORD port, WORD hdw) { return port < STATDEV_PORT_COUNT && hdw < STATDEV_PORT_KINDS; }

void unregister(WORD port, WORD hdw, bool report) {
  if (!statdev_ports_in_range(port, hdw)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  rws_lockw(&rws_statdev_port_list);
  auto it = std::find(statdev_port_list.begin(), statdev_port_list.end(), DisplayPort{port, hdw});
  if (it == statdev_port_list.end()) {
    // Every driver of a port gives it up with its last display, and a port another
    // model's display had in between may already have been given up by that driver:
    // the list is a set, and a port not in it has nothing left to release.
    if (report) REPORT_ERROR(RPT_DEBUG, "unregister of unregistered port");
  } else {
    statdev_port_list.erase(it);
    // The unlock walk no longer reaches this port: release what the lock walks took.
    for (WORD held = 0; held < statdev_ports_locked; ++held) unlockw_hardware_port(hdw, port);
  }
  rws_unlockw(&rws_statdev_port_list);
}

}  // namespace

void statdev_port_register_init() {
  if (!port_list_made) {
    rws_init(&rws_statdev_port_list, "sdv_portlist", kPortListLockLevel);
    InitializeCriticalSection(&cs_statdev_reference_list, 0);
    port_list_made = true;
  }
  statdev_port_list.clear();
  statdev_ports_locked = 0;
}

void statdev_port_register(WORD port, WORD hdw) {
  if (!statdev_ports_in_range(port, hdw)) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  if (hdw == kNetworkKind) port = 0;
  rws_lockw(&rws_statdev_port_list);
  if (std::find(statdev_port_list.begin(), statdev_port_list.end(), DisplayPort{port, hdw}) == statdev_port_list.end())
    statdev_port_list.push_back({port, hdw});
  rws_unlockw(&rws_statdev_port_list);
}

void statdev_port_unregister(WORD port, WORD hdw) { unregister(port, hdw, true); }

void statdev_port_unregister2(WORD port, WORD hdw) { unregister(port, hdw, false); }

BOOL statdev_port_registered(WORD port, WORD hdw) {
  if (!statdev_ports_in_range(port, hdw)) return FALSE;
  if (hdw == kNetworkKind) port = 0;
  rws_lock(&rws_statdev_port_list);
  const bool found =
      std::find(statdev_port_list.begin(), statdev_port_list.end(), DisplayPort{port, hdw}) != statdev_port_list.end();
  rws_unlock(&rws_statdev_port_list);
  return found ? TRUE : FALSE;
}

void statdev_port_lock() {
  rws_lockw(&rws_statdev_port_list);
  ++statdev_ports_locked;
  for (const DisplayPort& p : statdev_port_list) lockw_hardware_port(p.hdw, p.port);
}

void statdev_port_unlock() {
  for (const DisplayPort& p : statdev_port_list) unlockw_hardware_port(p.hdw, p.port);
  if (statdev_ports_locked == 0)
    REPORT_ERROR(RPT_FATAL, "");
  else
    --statdev_ports_locked;
  rws_unlockw(&rws_statdev_port_list);
}

void statdev_port_prelock(BOOL lock) {
  if (lock)
    rws_lockw(&rws_statdev_port_list);
  else
    rws_unlockw(&rws_statdev_port_list);
}

void statdev_port_idx_register(SDVIDX statdev_index, WORD port_idx) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd != nullptr) w.sd->port_idx = port_idx;
}

void statdev_port_idx_unregister(SDVIDX statdev_index) { statdev_port_idx_register(statdev_index, 0xFFFF); }

WORD statdev_port_idx_get(SDVIDX statdev_index) {
  STATDEV_READ(r, statdev_index);
  return r.sd != nullptr ? r.sd->port_idx : 0xFFFF;
}
