// Router output control: the shared helpers of its modules, the expression unit,
// take-supervision countdowns, the version-2 change flag, local variables and the
// small reports (see routeroc.h).
#include "router/routeroc.h"

#include <cstring>

#include "comm/comm_change.h"
#include "config/qmv_source.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "queue/queuetly.h"
#include "router/router_hooks.h"
#include "router/router_internal.h"
#include "router/routeroc_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rinfo.h"
#include "router/rxpt.h"

namespace roc_detail {

ExpressionLocks::ExpressionLocks(BOOL expcode_lock) : expcode_lock_(expcode_lock) {
  router_hooks.tally_queue_roc_debug_lock(expcode_lock_);
}
ExpressionLocks::~ExpressionLocks() { router_hooks.tally_queue_roc_debug_unlock(expcode_lock_); }

MEMIDX record_of(MEMIDX output_index) {
  auto output = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
  return output ? output->vrouter_info : NONE;
}

void take_sequence_close(VROUTER_INFO* record, WORD model, bool unqueue) {
  if (unqueue && record->control.request_loc != NONE) {
    _unqueue(nullptr, record->control.request_loc, &roc_queue.start, &roc_queue.end, __FILE__, __LINE__);
    record->control.request_loc = NONE;
  }
  if (record->cteflg) {
    comm_take(model, CTE_END, record->router, record->output, 0, nullptr);
    record->cteflg = FALSE;
  }
}

MEMIDX input_resolve(MEMIDX router_index, const char* name) {
  MEMIDX input = create_router_input(router_index, name, 1, CM_CREATE_NONE, NONE);
  if (input == NONE) input = create_router_input(router_index, name, 0, CM_CREATE_NONE, NONE);
  if (input == NONE) input = create_router_input(router_index, name, 1, CM_CREATE_NEW, NONE);
  if (input == NONE) REPORT_ERROR(RPT_SYSTEM, "");
  return input;
}

int evaluate_item(char* result, const char* source, MEMIDX index, WORD* parsed, const char* file, int line) {
  return router_hooks._GetResultTextRoc(result, source, index, &roc_unit, parsed, FALSE, TRUE, TOOBJ_ROC, file, line);
}

void ChangeText::add(const char* result) {
  if (!first_ && used_ < ROC_TEXT_SIZE - 1) text_[used_++] = ',';
  first_ = false;
  for (const char* p = result; *p != '\0' && used_ < ROC_TEXT_SIZE - 1; ++p) text_[used_++] = *p;
  text_[used_] = '\0';
}

}  // namespace roc_detail

using roc_detail::NONE;

// ---- The expression unit ----

namespace {

WORD roc_null_get_routine(MEMIDX) { return 0; }
int roc_null_type_routine(MEMIDX) { return 0; }
WORD null_roc_get_port_idx(DWORD) { return 0xFFFF; }
void roc_null_clock_assignment_setup(MEMIDX) {}
void roc_null_clock_assignment_check(MEMIDX) {}
void roc_null_cmdvar_event(MEMIDX, WORD) {}

// Router and output of a record (false for an index not in use).
bool record_io(MEMIDX index, MEMIDX* router_index, MEMIDX* output_index) {
  auto record = ROC_RECORD(index);
  if (!record) return false;
  *router_index = record->router;
  *output_index = record->output;
  return true;
}

WORD roc_get_pport(MEMIDX index) {
  MEMIDX router = NONE, output = NONE;
  return record_io(index, &router, &output) ? router_physical_port(router) : 0xFFFF;
}

HASH_HDL roc_get_variable_handle(MEMIDX index) {
  auto record = ROC_RECORD(index);
  return record ? record->variable_handle : NONE;
}

// The router name and the output's configured (else device) name; false when either
// is missing.
bool record_names(MEMIDX router, MEMIDX output, char* router_name, char* output_name) {
  constexpr WORD kNameLength = roc_detail::kNameMax;
  if (get_router_name(router_name, kNameLength + 1, router) == 0) return false;
  return get_router_output_name(router, output_name, kNameLength, 0, output) != 0 ||
         get_router_output_name(router, output_name, kNameLength, 1, output) != 0;
}

}  // namespace

const UNIT_ROC roc_unit = {
    .type = EXP_ROPC,
    .get_name = roc_get_name,
    .get_size = roc_null_get_routine,
    .get_id = roc_null_get_routine,
    .get_model = roc_null_type_routine,
    .get_pport = roc_get_pport,
    .get_port_idx = null_roc_get_port_idx,
    .get_variable_handle = roc_get_variable_handle,
    .clock_assignment_setup = roc_null_clock_assignment_setup,
    .clock_assignment_check = roc_null_clock_assignment_check,
    .cmdvar_event = roc_null_cmdvar_event,
};

WORD roc_get_name(char* name, WORD size, MEMIDX index) {
  MEMIDX router = NONE, output = NONE;
  if (!name || size == 0 || !record_io(index, &router, &output)) return 0;
  char router_name[roc_detail::kNameMax + 1] = {};
  char output_name[roc_detail::kNameMax + 1] = {};
  if (!record_names(router, output, router_name, output_name)) return 0;
  const int n = MySnprintf(name, size, "%s::%s", router_name, output_name);
  if (n <= 0) return 0;
  return static_cast<WORD>(n < size ? n : size - 1);
}

namespace {

// Subtracts elapsed from a running countdown; true when it expired (it is then 0).
bool count_down(DWORD& counter, DWORD elapsed) {
  if (elapsed >= counter) {
    counter = 0;
    return true;
  }
  counter -= elapsed;
  return false;
}

}  // namespace

NVCTRL_CODE router_control_counter_update(VROUTER_INFO* record, DWORD elapsed) {
  if (!record) return NVC_WAIT;
  NVCONTROL& c = record->control;
  if (c.retry.topcount == 0) {
    dbg_printf("\nroc_cntr : ABORT1");
    return NVC_ABORT;
  }
  if (c.retry.counter != 0) {
    if (!count_down(c.retry.counter, elapsed)) return NVC_WAIT;
    if (c.failure.topcount == 0) {
      dbg_printf("\nroc_cntr : RETRY1");
      c.retry.counter = c.retry.topcount;
      return NVC_RETRY;
    }
    if (c.failure.counter < c.failure.topcount) {
      dbg_printf("\nroc_cntr : RETRY2");
      ++c.failure.counter;
      c.retry.counter = c.retry.topcount;
      return NVC_RETRY;
    }
    c.failure.counter = 0;
    c.retry.counter = 0;
    if (c.restart.topcount != 0) {
      c.restart.counter = c.restart.topcount;
      return NVC_WAIT;
    }
    dbg_printf("\nroc_cntr : ABORT3");
    c.restart.counter = 0;
    return NVC_ABORT;
  }
  if (c.restart.counter == 0 || !count_down(c.restart.counter, elapsed)) return NVC_WAIT;
  dbg_printf("\nroc_cntr : RETRY3");
  c.failure.counter = 0;
  c.retry.counter = c.retry.topcount;
  return NVC_RETRY;
}

// ---- Version-2 change flag ----

BOOL roc_non_virtual_change_request(MEMIDX index, BOOL update, BOOL set) {
  auto record = ROUTER_ELEMENT(VROUTER_INFO, atp_vrouter_info, index);
  if (!record) return FALSE;
  const BOOL before = record->change;
  if (update) record->change = set;
  return before;
}

BOOL roc_output_change_flag(MEMIDX output_index, BOOL write, BOOL value) {
  MEMIDX index = router_detail::NONE;
  {
    auto output = ROUTER_ELEMENT(ROUTER_OUTPUT, atp_router_output, output_index);
    if (!output) return FALSE;
    index = output->vrouter_info;
  }
  return index == router_detail::NONE ? FALSE : roc_non_virtual_change_request(index, write, value);
}

// ---- Local variables ----

BOOL roc_variable_write(const char* output_name, const char* name, const char* text) {
  if (!output_name || !name) return FALSE;
  const char* sep = strstr(output_name, "::");
  if (!sep) return FALSE;
  const size_t router_length = static_cast<size_t>(sep - output_name);
  const char* output_part = sep + 2;
  if (router_length == 0 || router_length > roc_detail::kNameMax || *output_part == '\0' ||
      strlen(output_part) > roc_detail::kNameMax)
    return FALSE;
  char router_name[roc_detail::kNameMax + 1];
  memcpy(router_name, output_name, router_length);
  router_name[router_length] = '\0';
  MEMIDX router = NONE;
  if (!find_router_index(router_name, &router)) return FALSE;
  const MEMIDX output = find_router_output(router, output_part, TRUE, FALSE);
  if (output == NONE) return FALSE;
  HASH_HDL handle = NONE;
  {
    auto record = ROC_RECORD(roc_detail::record_of(output));
    if (!record) return FALSE;
    handle = record->variable_handle;
  }
  // A record whose table could not be made has nothing to write to (type 0 with no
  // table would reach the global variables).
  if (handle == NONE) return FALSE;
  if (!text) text = "";
  char current[513] = {};
  const WORD length = router_hooks.get_variable(handle, 0, name, current, sizeof current);
  const BOOL changed = (length == 0 || strcmp(current, text) != 0) ? TRUE : FALSE;
  router_hooks.set_variable(handle, 0, name, text);
  return changed;
}

// ---- Reports ----

BOOL roc_is_tally_area_destination(MEMIDX index) {
  MEMIDX router = NONE, output = NONE;
  return record_io(index, &router, &output) ? router_output_tally_area_check(output) : FALSE;
}

const char* router_full_roc_name2(MEMIDX index, char* buffer, WORD size, BOOL best) {
  MEMIDX router = NONE, output = NONE;
  if (!record_io(index, &router, &output)) {
    if (buffer && size) buffer[0] = '\0';
    return buffer;
  }
  return router_full_output_name2(output, buffer, size, best);
}

void roc_tally_queue(MEMIDX index) {
  auto record = ROC_RECORD(index);
  if (record) record->tqd_set = TRUE;
}

MEMIDX roc_tally_dump(MEMIDX index, MEMIDX position, char* buffer, WORD size) {
  if (buffer && size) buffer[0] = '\0';
  MEMIDX node = NONE;
  if (position == NONE) {
    auto record = ROC_RECORD(index);
    if (!record) return NONE;
    node = record->tally_queue.start;
  } else {
    node = queueTally_forward(nullptr, position);
  }
  if (node == NONE) return NONE;
  TALLY_QUEUE object{};
  const MEMIDX next = queueTally_forward(&object, node);
  if (next == node) {
    REPORT_ERROR(RPT_FATAL, "");
    return NONE;
  }
  if (buffer && size) {
    if (object.type > TOOBJ_BTN) {
      MySnprintf(buffer, size, "%d:%d", static_cast<int>(object.type), static_cast<int>(object.index));
    } else {
      char name[101] = {};
      router_hooks._tally_output_object_name(object.index, object.type, name, sizeof name, __FILE__, __LINE__);
      MySnprintf(buffer, size, "%s:%s", router_hooks.tally_queue_type_name(object.type), name);
    }
  }
  return next;
}

void qmv_output_controls(QMV_EACH_OUTPUT_CONTROL each, void* ctx) {
  if (!each) return;
  auto pool = ROC_POOL_LOCK();
  for (WORD index = 0; array_scan2(atp_vrouter_info, &index); ++index) {
    MEMIDX router = NONE, output = NONE;
    char expression[ROC_TEXT_SIZE] = {};
    {
      auto record = ROC_RECORD(index);
      if (!record) continue;
      router = record->router;
      output = record->output;
      strncopy(expression, record->text, sizeof expression - 1);
    }
    char router_name[roc_detail::kNameMax + 1] = {};
    char device_name[roc_detail::kNameMax + 1] = {};
    if (get_router_name(router_name, sizeof router_name, router) == 0) continue;
    get_router_output_name(router, device_name, roc_detail::kNameMax, 1, output);
    const QMV_OUTPUT_CONTROL item = {.router_name = router_name, .device_name = device_name, .expression = expression};
    each(&item, ctx);
  }
}

// ---- Web console text ----

WORD build_router_output_control_message(MEMIDX index, char* buffer, WORD size) {
  if (!buffer || size < 2) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  buffer[0] = 'O';
  buffer[1] = 'C';
  if (size > 2) buffer[2] = '\0';
  auto gate = ROUTER_ARRAY_LOCK(atp_router);
  auto record = ROC_RECORD(index);
  if (!record) return 2;
  char router_name[roc_detail::kNameMax + 1] = {};
  char output_name[roc_detail::kNameMax + 1] = {};
  if (!record_names(record->router, record->output, router_name, output_name) || size <= 2) return 2;
  const int n = MySnprintf(buffer + 2, size - 2, "%s%c%s%c%s%c", router_name, 0, output_name, 0, record->text, 0);
  if (n <= 0) return 2;
  // A cut text keeps what fitted before the terminator.
  const int written = n < size - 2 ? n : size - 3;
  return static_cast<WORD>(2 + written);
}
