// Change callbacks, button evaluation and output-control parameters.
#include "comm/comm_change.h"

#include <cstdint>

#include "comm/comm_hooks.h"
#include "platform/dbgout.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"

COMM_CHANGE_CTRL comm_change_ctrl[COMM_CHANGE_COUNT];
WORD comm_change_registered = 0;

const COMM_ROUTEROC_PARAM comm_routeroc_param[4] = {
    {500, 3, 0},
    {15000, 2, 0},
    {3000, 2, 0},
    {2000, 3, 0},
};

namespace {

CRITICAL_SECTION cs_change = nullptr;
bool change_printed = false;

class ChangeGuard {
 public:
  ChangeGuard() { EnterCriticalSection(&cs_change); }
  ~ChangeGuard() { LeaveCriticalSection(&cs_change); }
  ChangeGuard(const ChangeGuard&) = delete;
  ChangeGuard& operator=(const ChangeGuard&) = delete;
};

// Takes the first free entry; nothing when all are taken. The slot or 0xFFFF.
WORD take_entry(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc) {
  for (WORD slot = 0; slot < COMM_CHANGE_COUNT; ++slot) {
    COMM_CHANGE_CTRL& entry = comm_change_ctrl[slot];
    if (entry.fnc) continue;
    entry = {fnc, logical_port, model};
    if (comm_change_registered < slot + 1) comm_change_registered = static_cast<WORD>(slot + 1);
    return slot;
  }
  return 0xFFFF;
}

void free_entry(COMM_CHANGE_CTRL& entry) {
  entry.fnc = nullptr;
  entry.model = NUM_DEVICE_MODEL;
}

unsigned long fnc_address(COMM_CHANGE_FNC fnc) {
  return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(fnc));
}

}  // namespace

void comm_change_init() {
  if (!cs_change) InitializeCriticalSection(&cs_change, 0);
  for (COMM_CHANGE_CTRL& entry : comm_change_ctrl) {
    entry.logical_port = 0;
    free_entry(entry);
  }
  comm_change_registered = 0;
}

void comm_change_print() {
  if (change_printed) return;
  change_printed = true;
  dbm_printf("CommChgCtrl: 0x%08lx ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(comm_change_ctrl)));
}

void comm_change_register(WORD model, LPORT logical_port) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || !row->change) return;
  comm_change_print();
  ChangeGuard hold;
  const WORD slot = take_entry(model, logical_port, row->change);
  if (debug_flag[81]) dbg_printf("\ncomm_change_register mod=%d lp=%02d slot=%d ", model, logical_port, slot);
}

void comm_change_unregister(WORD model, LPORT logical_port) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || !row->change) return;
  comm_change_print();
  ChangeGuard hold;
  for (WORD slot = 0; slot < COMM_CHANGE_COUNT; ++slot) {
    COMM_CHANGE_CTRL& entry = comm_change_ctrl[slot];
    if (entry.fnc != row->change || entry.logical_port != logical_port) continue;
    free_entry(entry);
    if (debug_flag[81]) dbg_printf("\ncomm_change_unregister mod=%d lp=%02d slot=%d ", model, logical_port, slot);
    return;
  }
}

void comm_change_register2(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc) {
  if (!fnc) return;
  comm_change_print();
  ChangeGuard hold;
  const WORD slot = take_entry(model, logical_port, fnc);
  if (debug_flag[81]) dbg_printf("\ncomm_change_register2 mod=%d lp=%02d slot=%d ", model, logical_port, slot);
}

void comm_change_unregister2(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc) {
  if (!fnc) return;
  comm_change_print();
  ChangeGuard hold;
  for (WORD slot = 0; slot < COMM_CHANGE_COUNT; ++slot) {
    COMM_CHANGE_CTRL& entry = comm_change_ctrl[slot];
    if (entry.fnc != fnc) continue;
    free_entry(entry);
    if (debug_flag[81]) dbg_printf("\ncomm_change_unregister2 mod=%d lp=%02d slot=%d ", model, logical_port, slot);
    return;
  }
}

void comm_change_unregister3(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc) {
  comm_change_unregister2(model, logical_port, fnc);
}

void comm_change_register3(WORD model, LPORT logical_port, COMM_CHANGE_FNC fnc) {
  if (!fnc) return;
  comm_change_print();
  ChangeGuard hold;
  for (WORD slot = 0; slot < comm_change_registered; ++slot)
    if (comm_change_ctrl[slot].fnc && comm_change_ctrl[slot].model == model) return;
  const WORD slot = take_entry(model, logical_port, fnc);
  if (debug_flag[81])
    dbg_printf("\ncomm_change_register3 mod=%d lp=%02d fnc=%08lx slot=%d ", model, logical_port, fnc_address(fnc),
               slot);
}

void comm_change_update(UNIT_TYPE type, MEMIDX index) {
  if (type == EXP_BUTTON) {
    REPORT_ERROR(RPT_INFO, "");
    return;
  }
  ChangeGuard hold;
  for (WORD slot = 0; slot < comm_change_registered; ++slot) {
    const COMM_CHANGE_CTRL& entry = comm_change_ctrl[slot];
    if (!entry.fnc) continue;
    if (debug_flag[16]) dbg_printf("\nCommChangeUpdate lport=%d", entry.logical_port);
    entry.fnc(entry.logical_port, type, index);
  }
}

void comm_button_change_evaluation_request(UNIT_TYPE type, MEMIDX router_input_index) {
  if (type != EXP_BUTTON) {
    REPORT_ERROR(RPT_INFO, "");
    return;
  }
  const WORD pport = comm_hooks.router_input_host_pport(router_input_index);
  const WORD model = comm_hooks.router_input_host_model(router_input_index);
  const COM_MODEL* row = comm_model_row(model);
  bool called = false;
  if (pport <= 13 && row) {
    if (row->hardware != COMM_HW_SERIAL) REPORT_ERROR(RPT_FATAL, "");
    const WORD lport = row->logical_port ? row->logical_port[pport] : 0xFFFF;
    if (lport <= 12 && row->change) {
      row->change(lport, EXP_BUTTON, router_input_index);
      called = true;
    }
  }
  if (!called) REPORT_ERROR(RPT_FATAL, "");
}

void comm_single_button_evaluate(MEMIDX router_input_index) {
  const WORD router = comm_hooks.router_input_host_router(router_input_index);
  const WORD model = comm_hooks.router_get_model(router);
  if (model >= NUM_DEVICE_MODEL) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const COM_MODEL* row = comm_model_row(model);
  if (row && row->btn_evaluate) row->btn_evaluate(comm_hooks.router_get_port_idx(router), router_input_index);
}

void comm_routeroc_param_setup(MEMIDX router_index, DWORD* retry_time, DWORD* retry_count, DWORD* retry_restart) {
  const COM_MODEL* row = comm_model_row(comm_hooks.router_get_model(router_index));
  if (!row || row->routeroc_param >= 4) return;
  const COMM_ROUTEROC_PARAM& param = comm_routeroc_param[row->routeroc_param];
  if (retry_time) *retry_time = param.retry_time;
  if (retry_count) *retry_count = param.retry_count;
  if (retry_restart) *retry_restart = param.retry_restart;
}

WORD comm_routeroc_version(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row) return 2;
  if (row->attrib & CMA_ROCV3) return 3;
  if (row->take && row->take != null_take_fnc) return 1;
  return 2;
}
