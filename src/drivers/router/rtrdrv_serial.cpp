// Helpers of the router drivers on the serial router core (see rtrdrv_serial.h).
#include "drivers/router/rtrdrv_serial.h"

#include <cstdint>

#include "config/cfg_setup.h"
#include "platform/report.h"

SRCORE_PORT* rtrdrv_task_start(SRCORE_STATE& state, void* ptr) {
  _cfg_setup_wait(__FILE__, __LINE__);
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  SRCORE_PORT* p = lport < SRCORE_LPORTS ? srcore_port(state, lport) : nullptr;
  if (!p) REPORT_ERROR(RPT_FATAL, "");
  return p;
}

BOOL rtrdrv_tx_busy(SRCORE_PORT& p) {
  std::lock_guard<std::mutex> hold(p.tx_lock);
  return p._tx_dncount >= 0 ? TRUE : FALSE;
}
