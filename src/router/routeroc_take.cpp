// Router output control: takes. Version 1 (requests and status checks carried out by
// the timer task, the take queue and its retries), version 2 (the exchange with a
// polling driver, supervised by the output's take timer), and the take switch.
#include <array>
#include <cstring>
#include <strings.h>

#include "comm/comm_change.h"
#include "config/cfg_load.h"
#include "exec/exec.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router/routeroc_internal.h"
#include "router/routerio.h"
#include "router/routerio_tally.h"
#include "router/rxpt.h"
#include "system/system_hooks.h"

using roc_detail::NONE;

// Tested when a request or status is sent, when its record is looked up, and by the timer task
// before it dispatches or walks the queue, so switching off also freezes the takes already queued.
std::atomic<BOOL> router_control_takes_enabled{TRUE};
std::atomic<LONG> router_control_startup_delay{ROC_STARTUP_DELAY};
// The shortest countdown left by the last queue walk, used by the timer task as the time-out of
// its next wait. ROC_TIMER_NONE makes it wait until a message comes.
std::atomic<LONG> roc_timer{ROC_TIMER_NONE};

namespace roc_detail {
QUEUE_START roc_queue = {NONE, NONE};
}  // namespace roc_detail

namespace {

constexpr WORD kCalcOriginStatus = 1;
constexpr WORD kStatusListMax = 4096;

// The current inputs of an output at a retry; used under the record pool's lock.
std::array<MEMIDX, kStatusListMax> retry_list;

// Sends a message to the timer task under router_control_task_rws; false without a
// timer task.
bool timer_task_send(WORD type, const WORD* body, WORD bytes) {
  // The lock covers both the load and the send. Shutdown clears the task number under the same
  // lock, so nothing can follow its shutdown message to a task that is ending.
  roc_detail::RocWriteLock hold(&roc_detail::router_control_task_rws);
  const TASKHDL task = router_control_timer_task_no.load();
  if (task == TASK_NONE) return false;
  exec_message_send(task, type, body, bytes);
  return true;
}

// TRUE when the output holds exactly `input_index` (nothing for none).
bool single_input_is(MEMIDX output_index, MEMIDX input_index) {
  // Two places are enough: a second input makes n 2, which tells several inputs from exactly one.
  MEMIDX held[2];
  const WORD n = get_router_status5(output_index, held, 2);
  return input_index == NONE ? n == 0 : (n == 1 && held[0] == input_index);
}

// The record of an output of a version-1 router, for the timer task's steps.
MEMIDX v1_record(MEMIDX router_index, MEMIDX output_index, WORD* model) {
  if (!router_control_takes_enabled.load()) return NONE;
  *model = router_model(router_index);
  if (comm_routeroc_version(*model) != 1) return NONE;
  return roc_detail::record_of(output_index);
}

}  // namespace

// ---- Version 1 ----

void router_control_request_update(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* list) {
  if (!router_control_takes_enabled.load() || count == 0 || !list) return;
  if (count > ROC_TAKE_LIST_MAX) {
    REPORT_ERROR(RPT_WARNING, "Too many inputs in take command (truncated)");
    count = ROC_TAKE_LIST_MAX;
  }
  // The body carries the output, the count and the inputs (238 bytes at most: the
  // router is the output's own, so 117 inputs fit in one message).
  std::array<WORD, 2 + ROC_TAKE_LIST_MAX> body{};
  // The order must match router_control_timer_dispatch, which reads the output, the count and then
  // the list. The router is not in the body; the dispatcher gets it from the output.
  body[0] = output_index;
  body[1] = count;
  memcpy(&body[2], list, count * sizeof(MEMIDX));
  if (timer_task_send(EXECMSG_ROC_REQUEST, body.data(), static_cast<WORD>((2 + count) * sizeof(WORD)))) return;
  // Without a timer task (no KMW6 router set up) the take would be lost without a word
  // while tally shows it made.
  char name[2 * roc_detail::kNameMax + 3] = {};
  print_router_io_name(name, sizeof name, router_index, output_index, TRUE);
  char comment[120];
  MySnprintf(comment, sizeof comment, "ROC take dropped, no take task: %s", name);
  REPORT_ERROR(RPT_WARNING, comment);
}

void router_control_request_execute(MEMIDX router_index, MEMIDX output_index, WORD count, const MEMIDX* list) {
  WORD model = 0;
  auto pool = ROC_POOL_LOCK();
  const MEMIDX index = v1_record(router_index, output_index, &model);
  auto record = ROC_RECORD(index);
  if (!record) return;
  NVCONTROL& c = record->control;
  // No queue place means no retry sequence is running, so the take goes out at once. For a queued
  // output nothing is sent here, because its next retry reads the output's current inputs and
  // sends those.
  if (c.request_loc == NONE) {
    std::array<MEMIDX, ROC_TAKE_LIST_MAX> inputs{};
    if (count > ROC_TAKE_LIST_MAX) count = ROC_TAKE_LIST_MAX;
    if (list) memcpy(inputs.data(), list, count * sizeof(MEMIDX));
    // A refusal only sets the restart top count; the output is still queued below if it has
    // retries, and an accepted request at a retry sets the count back to 0.
    if (!comm_take(model, CTE_REQUEST, router_index, output_index, count, inputs.data()))
      c.restart.topcount = ROC_REFUSED_RESTART;
    if (c.retry.topcount != 0) {
      // The entry is appended, and the new end is kept as the output's own place, which marks it
      // as queued.
      if (_queue_after(index, roc_detail::roc_queue.end, &roc_detail::roc_queue.start, &roc_detail::roc_queue.end,
                       __FILE__, __LINE__))
        c.request_loc = roc_detail::roc_queue.end;
      c.failure.counter = 0;
      c.retry.counter = c.retry.topcount;
    } else {
      roc_detail::take_sequence_close(record.get(), model, false);
    }
  } else if (c.retry.counter == 0 && c.restart.counter == 0 && c.retry.topcount != 0) {
    // Both countdowns have run out while the output is still queued, so the new request starts the
    // retry count afresh. A countdown still running is left alone, or repeated requests could put
    // off the retry again and again.
    c.failure.counter = 0;
    c.retry.counter = c.retry.topcount;
  }
}

void router_control_status_update(MEMIDX router_index, MEMIDX output_index, BOOL change) {
  if (!router_control_takes_enabled.load()) return;
  const WORD body[3] = {router_index, output_index, static_cast<WORD>(change ? 1 : 0)};
  timer_task_send(EXECMSG_ROC_STATUS, body, sizeof body);
}

void router_control_status_execute(MEMIDX router_index, MEMIDX output_index, BOOL) {
  WORD model = 0;
  auto pool = ROC_POOL_LOCK();
  const MEMIDX index = v1_record(router_index, output_index, &model);
  auto record = ROC_RECORD(index);
  if (!record) return;
  // An output with an input map is compared as a whole and closed only while queued. Without a map
  // the single expected input decides, where NONE matches an output that holds nothing.
  if (record->inputs) {
    if (!router_xpt_changed(output_index, record->inputs, ROUTER_XPT_SNAPSHOT) && record->control.request_loc != NONE)
      roc_detail::take_sequence_close(record.get(), model, true);
  } else if (single_input_is(output_index, record->input_index)) {
    roc_detail::take_sequence_close(record.get(), model, true);
  }
}

void router_control_queue_walk(DWORD elapsed) {
  auto pool = ROC_POOL_LOCK();
  // After a wait without time-out the countdowns did not run.
  const bool count_down = roc_timer.load() != ROC_TIMER_NONE;
  LONG next = ROC_TIMER_NONE;
  router_detail::queue_walk(roc_detail::roc_queue.start, [&](WORD, WORD index) {
    auto record = ROC_RECORD(index);
    if (!record) return;
    const WORD model = router_model(record->router);
    const NVCTRL_CODE code = count_down ? router_control_counter_update(record.get(), elapsed) : NVC_WAIT;
    if (code == NVC_RETRY) {
      // A retry is two calls: first the retry notice without inputs, then, if the output has
      // inputs, a fresh request with them. The list is read now, so inputs changed since the first
      // request go out in their present form.
      comm_take(model, CTE_RETRY, record->router, record->output, 0, nullptr);
      const WORD n = get_router_status5(record->output, retry_list.data(), kStatusListMax);
      if (n > 0 && comm_take(model, CTE_REQUEST, record->router, record->output, n, retry_list.data()))
        record->control.restart.topcount = 0;
    } else if (code == NVC_ABORT) {
      roc_detail::take_sequence_close(record.get(), model, true);
    }
    // A countdown of 0 is not running and is passed over. With 300 and 120 running, next ends as
    // 120. ROC_TIMER_NONE has to compare above every countdown for this to work.
    for (const DWORD countdown : {record->control.retry.counter, record->control.restart.counter})
      if (countdown != 0 && static_cast<LONG>(countdown) < next) next = static_cast<LONG>(countdown);
  });
  roc_timer = next;
}

// ---- Version 2 ----

DWORD router_control_output_update(WORD port, MEMIDX router_index, MEMIDX output_index, WORD count, const char* names,
                                   WORD ctrlbits, long timeout, ROC_TAKE_CALLBACK callback) {
  if (count > ROC_V2_INPUT_MAX) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  MEMIDX reported[ROC_V2_INPUT_MAX] = {};
  // The names are packed one after another, each with its terminator: for A and BC the second
  // starts at offset 2.
  const char* name = names;
  for (WORD n = 0; n < count; ++n) {
    // An unknown name creates its input. A failure returns before anything is written to the
    // output, so a report is stored whole or not at all.
    reported[n] = name ? create_router_input(router_index, name, 1, CM_CREATE_NEW, NONE) : NONE;
    if (reported[n] == NONE) {
      dbg_printf("\nroc_op_upd(%d) (input error %d,%d) ", static_cast<int>(output_index), static_cast<int>(n),
                 static_cast<int>(count));
      return 0;
    }
    name += strlen(name) + 1;
  }
  // Holds back the callbacks only, while takes are off or start-up is not over. Reports are still
  // stored, the take timer still runs and the result bits are still set.
  const bool takes = router_control_takes_enabled.load() && router_control_takes_startup.load() == 0 &&
                     !cfg_file_startup;
  DWORD result = 0;
  const auto call = [&](COMTAKE_EVENT event, WORD n, MEMIDX* list) {
    if (callback && takes) callback(event, port, router_index, output_index, n, list);
  };
  const auto write_reported = [&] {
    if (_router_write_inputs(router_index, output_index, (ctrlbits & ROC_CTRL_OFF) ? FALSE : TRUE,
                           (ctrlbits & ROC_CTRL_MIXER) ? TRUE : FALSE, count, reported, __FILE__, __LINE__)) {
      if (!(ctrlbits & ROC_CTRL_HOLD_POST)) router_hooks._tally_calc_post(kCalcOriginStatus, __FILE__, __LINE__);
      result |= ROC_RESULT_CHANGED;
    }
  };
  const auto timer_stop = [&] { router_output_timer(output_index, -1); };
  const auto timer_start = [&] { router_output_timer(output_index, static_cast<LONG>(timeout)); };

  if (count > 0) {
    write_reported();
    if (ctrlbits & ROC_CTRL_REPORT_STOPS) timer_stop();
  }
  if (!router_oc_ready(router_index)) return result;
  MEMIDX wish[ROC_V2_INPUT_MAX] = {};
  BOOL change = FALSE;
  const WORD wished = router_control_nonvirtual_status(router_index, output_index, wish, ROC_V2_INPUT_MAX, &change);
  if (wished == 0) {
    timer_stop();
    // Every routing report of an output without a wish ends here (a polled router
    // reports each of its outputs): the line is for the ROC debug switch only.
    if (debug_flag[roc_detail::ROC_DEBUG_FLAG])
      dbg_printf("\nroc_op_upd(%d): (no new inputs) ", static_cast<int>(output_index));
    return result;
  }
  BYTE reported_map[ROUTER_XPT_SNAPSHOT] = {};
  BYTE wish_map[ROUTER_XPT_SNAPSHOT] = {};
  router_xpt_map(reported_map, sizeof reported_map, reported, count);
  router_xpt_map(wish_map, sizeof wish_map, wish, wished);
  const BOOL different = router_xpt_status_bitmap_compare(output_index, reported_map, wish_map);
  if (change && (ctrlbits & ROC_CTRL_DIRECT)) timer_stop();

  // As used below, 0 means that no take is being supervised, -1 that its time ran out, and any
  // other value that it is still running.
  const LONG timer = router_output_timer(output_index, 0);
  if (timer == 0) {
    if (change) {
      result |= ROC_RESULT_REQUESTED;
      call(CTE_REQUEST, wished, wish);
      if ((ctrlbits & ROC_CTRL_DIRECT) || router_output_is_salvo(output_index))
        timer_stop();
      else
        timer_start();
    } else if (count > 0) {
      write_reported();
      timer_stop();
    }
  } else if (timer == -1) {
    if (count > 0) write_reported();
    // With no control bits a time-out just ends the supervision. Otherwise the timeout callback is
    // made only if the wish changed, and a retry follows only with ROC_CTRL_TIMEOUT_RETRY.
    if (ctrlbits != 0) {
      if (change) call(CTE_TIMEOUT, wished, wish);
      if (ctrlbits & ROC_CTRL_TIMEOUT_RETRY) call(CTE_RETRY, wished, wish);
    }
    timer_stop();
  } else if (count > 0) {
    // The take is confirmed when the maps agree and the number of inputs does too. With input 5
    // wished, a report of 5 ends the take, while a report of 4 calls for a retry.
    if (!different && count == wished) {
      write_reported();
      if (ctrlbits & ROC_CTRL_END) call(CTE_END, wished, reported);
      timer_stop();
    } else {
      call(CTE_RETRY, wished, wish);
    }
    if (change) timer_start();
  } else if (change && (ctrlbits & ROC_CTRL_REQUEST_AGAIN)) {
    // The timer runs and no inputs were reported, so a changed wish is requested again only with
    // ROC_CTRL_REQUEST_AGAIN; otherwise it waits for a later report or the time-out.
    result |= ROC_RESULT_REQUESTED;
    call(CTE_REQUEST, wished, wish);
    timer_start();
  }
  return result;
}

// ---- The take switch ----

void router_control_variable_hdlr(SYSVAR_TYPE type, const char* text) {
  if (type == SV_ROUTEROC_SETUP) return;
  if (!text) text = "";
  if (strcasecmp(text, "enable") == 0) {
    router_control_takes_enabled = TRUE;
    dbg_printf("\nrouter o/p takes enabled");
  } else if (strcasecmp(text, "disable") == 0) {
    router_control_takes_enabled = FALSE;
    dbg_printf("\nrouter o/p takes disabled");
  } else if (strcasecmp(text, "immediate") == 0) {
    // The delay is read when the module is set up and when its tasks begin their start-up sleep,
    // so a sleep already under way is not shortened.
    router_control_startup_delay = 0;
    router_control_takes_enabled = TRUE;
  } else if (strcasecmp(text, "later") == 0) {
    router_control_startup_delay = ROC_STARTUP_DELAY_LATER;
    router_control_takes_enabled = TRUE;
  }
  system_hooks.sysvar_printf(type, "ROUTEROC takes %s", router_control_takes_enabled.load() ? "ENABLED" : "DISABLED");
}
