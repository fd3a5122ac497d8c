// Locks of every port at once (the test tasks and diagnostics hold the whole status-
// device state still with them). A file of its own: a program links it only when it
// calls these two.
#include <vector>

#include "statdev/sdvalloc.h"
#include "statdev/sdvalloc_internal.h"

void sdvalloc_lock_all() {
  for (SDVIDX index : sdvalloc_detail::registry_ports()) sdvalloc_port_lock(index);
}

void sdvalloc_unlock_all() {
  const std::vector<SDVIDX> ports = sdvalloc_detail::registry_ports();
  for (auto it = ports.rbegin(); it != ports.rend(); ++it) sdvalloc_port_unlock(*it);
}
