// The areas a display's expression reads, brought up as the program brings them up, for
// the web console's display tests and fuzz target (no test framework here): the router
// area, the signals, the on-air trace, the tally queues, the status devices, the
// variable store and the expression engine, with the router area's rows to the signals
// and to the tally queues filled as the composition root fills them. A display is made
// as the SD record makes it and evaluated by the engine as its driver evaluates it.
#pragma once

#include <cstdio>
#include <string>

#include "exec/exec.h"
#include "router/router.h"
#include "router/router_hooks.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "statdev/statdev_update.h"
#include "tally/exp.h"
#include "tally/signals.h"
#include "tally/tally.h"
#include "tally/tallyque.h"
#include "tally/trace.h"
#include "tally/variable.h"

namespace webtest {

// A network display's driver row (the tally task's own evaluation form).
constexpr WORD kDisplayModel = 119;

// After the core and the record store: the areas up; FALSE when a step fails. Reads
// register the display on what they read, changes go on the change list, and the
// list's requests to evaluate are answered without evaluating (the caller evaluates).
inline bool start_display_areas() {
  exec_init2();
  if (!router_init() || !signal_init() || !trace_init() || !tally_init()) return false;
  sdvalloc_init();
  if (!statdev_init() || !variable_init()) return false;
  ExpInit();
  router_hooks.signal_source_disconnect = signal_source_disconnect;
  router_hooks.signal_destination_disconnect = signal_destination_disconnect;
  router_hooks.signal_reference_find = signal_reference_find;
  router_hooks.get_signal_name = get_signal_name;
  router_hooks._tally_queue_object_insert = _tally_queue_object_insert;
  router_hooks._tally_queue_change_list_update = _tally_queue_change_list_update;
  router_hooks._tally_queue_change_list_update2 = _tally_queue_change_list_update2;
  tally_queue_ops.request_evaluate = [](SDVIDX, TALLY_OBJECT_TYPE, const char*, int) -> BOOL { return TRUE; };
  return true;
}

// A display with address key `key` (interface and port characters, then the address)
// and name `name`, on a port of its own; SDVIDX_NULL when a step fails.
inline SDVIDX make_display(const std::string& name, const std::string& key) {
  const SDVIDX port = sdvalloc_port_create(name.c_str(), 1, kDisplayModel, 0, sdvalloc_count);
  if (port == SDVIDX_NULL) return SDVIDX_NULL;
  const SDVIDX index = sdvalloc_device_create(port);
  if (index == SDVIDX_NULL) return SDVIDX_NULL;
  statdev_clear(index);
  if (!sname_insert(name.c_str(), index) || !saddr_insert(key.c_str(), index)) return SDVIDX_NULL;
  if (!statdev_setup(index, 1, 2, 0, 0, 1, 0, 16, SD_RDU_2170)) return SDVIDX_NULL;
  return index;
}

// Stores the display's expression and evaluates it as its driver does (create on,
// registering the display on what the text reads); the result.
inline std::string evaluate_display(SDVIDX index, const std::string& text) {
  STATUS_DEVICE* sd = _sdvalloc_lock(index, TRUE, __FILE__, __LINE__);
  if (sd == nullptr) return "<no device>";
  snprintf(sd->text[0], sizeof sd->text[0], "%s", text.c_str());
  _sdvalloc_unlock(index, __FILE__, __LINE__);
  char result[EXP_TEXT_SIZE] = "";
  _GetResultTextSdv(result, text.c_str(), index, &statdev_unit, nullptr, FALSE, TRUE,
                    tally_queue_status_device_object_type(index), __FILE__, __LINE__);
  return result;
}

}  // namespace webtest
