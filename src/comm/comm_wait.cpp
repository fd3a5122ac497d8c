// Start-up wait slots and the diagnostics of port records and port-lock macros.
#include "comm/comm_wait.h"

#include <set>
#include <vector>

#include "comm/comm_class.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"

CRITICAL_SECTION cs_address_files = nullptr;

namespace {

HANDLE comm_wait_ctrl[COMM_WAIT_SLOTS] = {};
std::vector<WORD> g_wait_free;        // taken from the back: slot 0 first
bool g_wait_taken[COMM_WAIT_SLOTS] = {};

class AddressFilesGuard {
 public:
  AddressFilesGuard() { EnterCriticalSection(&cs_address_files); }
  ~AddressFilesGuard() { LeaveCriticalSection(&cs_address_files); }
  AddressFilesGuard(const AddressFilesGuard&) = delete;
  AddressFilesGuard& operator=(const AddressFilesGuard&) = delete;
};

}  // namespace

void comm_wait_init() {
  if (!cs_address_files) InitializeCriticalSection(&cs_address_files, 0);
  AddressFilesGuard hold;
  g_wait_free.clear();
  for (int slot = COMM_WAIT_SLOTS - 1; slot >= 0; --slot) g_wait_free.push_back(static_cast<WORD>(slot));
  for (WORD slot = 0; slot < COMM_WAIT_SLOTS; ++slot) {
    g_wait_taken[slot] = false;
    if (comm_wait_ctrl[slot]) {
      SetEvent(comm_wait_ctrl[slot]);
      continue;
    }
    char name[16];
    MySnprintf(name, sizeof name, "comm_wait%02d", slot);
    comm_wait_ctrl[slot] = CreateEvent(nullptr, TRUE, TRUE, name);
  }
}

void comm_wait_start(WORD* comm_wait_user) {
  {
    AddressFilesGuard hold;
    if (!g_wait_free.empty()) {
      const WORD slot = g_wait_free.back();
      g_wait_free.pop_back();
      g_wait_taken[slot] = true;
      ResetEvent(comm_wait_ctrl[slot]);
      *comm_wait_user = slot;
      return;
    }
    *comm_wait_user = COMM_WAIT_SLOTS;
  }
  REPORT_ERROR(RPT_FATAL, "");
}

void comm_wait_end(WORD* comm_wait_user) {
  const WORD slot = *comm_wait_user;
  if (slot >= COMM_WAIT_SLOTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return;
  }
  AddressFilesGuard hold;
  // A driver ends its slot on every pass of its loop: only the first end after a
  // start frees the number, or the slot would sit on the free list twice.
  if (!g_wait_taken[slot]) return;
  g_wait_taken[slot] = false;
  SetEvent(comm_wait_ctrl[slot]);
  if (g_wait_free.size() < COMM_WAIT_SLOTS) g_wait_free.push_back(slot);
}

void comm_wait(LONG timeout) {
  const DWORD ms = timeout < 0 ? comm_wait_timeout : (timeout == 0 ? 0xFFFFFFFF : static_cast<DWORD>(timeout));
  for (WORD slot = 0; slot < COMM_WAIT_SLOTS; ++slot) {
    if (!comm_wait_ctrl[slot]) continue;
    if (exec_task_wait_endable(comm_wait_ctrl[slot], ms) == WAIT_OBJECT_0) continue;
    // A task being ended gives the wait up: it goes on to its checkpoint, whatever the
    // other drivers' data (a router whose device is away completes none).
    if (exec_own_task_delete_pending()) return;
    char thread[64] = "";
    exec_get_current_thread_name(thread, sizeof thread);
    char text[120];
    MySnprintf(text, sizeof text, "thread %s: comm_wait() timeout", thread);
    REPORT_ERROR(RPT_WARNING, text);
    return;
  }
}

// ---- Diagnostics ----

void comm_ctrl_device_list_dump() {
  for (WORD id = 0; id < COMM_PORT_ID_COUNT; ++id) {
    const COMCTRL& c = comm_ctrl[id];
    if (c.hardware != COMM_HW_SERIAL || c.model == RM_DBGPORT || c.model == RM_QMXCONA) continue;
    if (c.num_device == 0 && c.device_list.empty()) continue;
    dbg_printf("\ncomctrl(%02d) prt=%d hdw=%d mod=%02d,%s numdev=%d dev: ", id, c.pport, c.hardware, c.model,
               c.model < NUM_DEVICE_MODEL ? comm_device_name(c.model) : "?", c.num_device);
    for (const COMCTRL_ENTRY& entry : c.device_list)
      dbg_printf("%d,%d ", entry.model, static_cast<int>(entry.device_index));
  }
}

void comm_ctrl_device_list_check(const COMCTRL* cptr) {
  if (!cptr) return;
  // Indices seen so far, of either form (router or status device).
  std::set<DEVIDX> seen;
  for (const COMCTRL_ENTRY& entry : cptr->device_list) {
    if (seen.insert(entry.device_index).second) continue;
    dbg_printf("\ncomctrl duplicate device %d prt=%d hdw=%d mod=%02d,%s numdev=%d ",
               static_cast<int>(entry.device_index), cptr->pport, cptr->hardware, cptr->model,
               cptr->model < NUM_DEVICE_MODEL ? comm_device_name(cptr->model) : "?", cptr->num_device);
  }
}

void comm_debug_logical_port_lock_error(RM model, LPORT lport, const char* filename, int line) {
  const COM_MODEL* row = comm_model_row(model);
  const bool model_ok = row != nullptr;
  const bool lport_ok = lport < COMM_PORT_COUNT;
  // The hardware class and physical port are read only where the indices allow.
  const WORD hardware = model_ok ? row->hardware : 0xFFFF;
  const WORD pport = (model_ok && lport_ok && row->physical_port) ? row->physical_port[lport] : 0xFFFF;
  const bool hardware_ok = hardware < COMM_HARDWARE_COUNT;
  const bool pport_ok = pport < COMM_PORT_COUNT;
  dbg_printf("\nlockoverflow:%s-%d:%d,%d,%d,%d;%d,%d,%d,%d", filename ? filename : "", line, model, lport, hardware,
             pport, model_ok ? 1 : 0, lport_ok ? 1 : 0, hardware_ok ? 1 : 0, pport_ok ? 1 : 0);
  _report_error(RPT_SOFTWARE, "Logical port lock index out of range", filename ? filename : "", line, FALSE, FALSE);
}
