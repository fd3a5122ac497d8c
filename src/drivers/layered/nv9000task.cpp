// The NV9000 device task (see nv9000.h).
#include <cstdint>

#include "config/cfg_setup.h"
#include "drivers/layered/layered_time.h"
#include "drivers/layered/nv9000.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"

namespace {

constexpr DWORD NAP_MS = 500;

}  // namespace

// Until the conversation with the controller is built, the task only carries out the
// removal when the device stops running.
DWORD nv9000_task(void* ptr) {
  const WORD device_no = static_cast<WORD>(reinterpret_cast<uintptr_t>(ptr));
  if (device_no >= NV9000_DEVICES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (nv9000_trace()) dbg_printf("\nnv9000 task started ");
  _cfg_setup_wait(__FILE__, __LINE__);
  for (;;) {
    const TASKHDL me = nv9000_task_no[device_no];
    if (!nv9000_port_ctrl[device_no].running && nv9000_remove_execute(device_no)) exec_task_terminate(me);
    layered_pause(NAP_MS);
    exec_task_return(me);
  }
}
