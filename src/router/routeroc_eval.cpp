// Router output control: evaluation of the records. A virtual output is rebuilt from
// the result at once; a physical router's wish becomes a take (version 1 through the
// timer task, version 3 straight to the driver); the tally engine's dependency
// registration and refresh walks.
#include <array>
#include <cstring>

#include "comm/comm_change.h"
#include "config/cfg_load.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "router/rinfo.h"
#include "router/router_hooks.h"
#include "router/routeroc.h"
#include "router/routeroc_internal.h"
#include "router/rxpt.h"

using roc_detail::NONE;

WORD router_control_passcount = 0;
std::atomic<BOOL> roc_debug_infinite_loop{FALSE};

namespace {

constexpr WORD kPassDebugAbove = 8;

// The input list of one physical evaluation; used under the record pool's lock.
std::array<MEMIDX, roc_detail::INPUT_LIST_MAX> evaluation_list;

// What evaluation needs of a record, copied out under the pool lock.
struct RecordView {
  MEMIDX router = NONE;
  MEMIDX output = NONE;
  char text[ROC_TEXT_SIZE] = {};
};

bool record_view(MEMIDX index, RecordView* view) {
  auto record = ROC_RECORD(index);
  if (!record) return false;
  view->router = record->router;
  view->output = record->output;
  strncopy(view->text, record->text, sizeof view->text - 1);
  return true;
}

// What evaluation asks of a record's router, read under one lock.
struct RouterFacts {
  WORD model = 0;
  bool is_virtual = false, is_static = false, local = false, implicit = false;
};

bool router_facts(MEMIDX router, RouterFacts* f) {
  auto r = ROUTER_ELEMENT(ROUTER, atp_router, router);
  if (!r) return false;
  f->model = r->model;
  f->is_virtual = router_model_is_virtual(r->model) != FALSE;
  f->is_static = (r->flags & ROUTER_FLAG_STATIC) != 0;
  f->local = (r->flags & ROUTER_FLAG_REMOTE) == 0;
  f->implicit = (r->flags & ROUTER_FLAG_IMPLICIT) != 0;
  return true;
}

// The result of one evaluation walk of the record's expression.
struct Walk {
  roc_detail::ChangeText change;
  WORD count = 0;         // inputs listed (physical) or selected (virtual)
  BOOL last_first = FALSE;  // the last crosspoint write was the output's first
};

// Walks the record's expression; event slot `slot`. `virtual_write` selects each input
// on the output, otherwise inputs are listed into `list` (at most `size`). A result
// overflow is reported and ends the walk.
void walk_record(MEMIDX index, const RecordView& v, int slot, bool virtual_write, MEMIDX* list, WORD size, Walk* w) {
  BYTE event = 0, evaluated = 0;
  const bool complete = roc_detail::expression_walk(
      index, v.router, v.text, &event, &evaluated, [w](const char* result) { w->change.add(result); },
      [&](MEMIDX input) {
        if (virtual_write) {
          w->last_first = _router_xpt_update(v.router, v.output, input, TRUE, TRUE, FALSE, __FILE__, __LINE__);
          ++w->count;
        } else if (w->count < size) {
          list[w->count++] = input;
        }
      });
  if (!complete) {
    REPORT_ERROR(RPT_WARNING, "Input name too long ");
    dbg_printf("opidx=%d ", static_cast<int>(v.output));
  }
  auto record = ROC_RECORD(index);
  if (!record) return;
  record->event[slot] = static_cast<BYTE>(record->event[slot] + event);
  if (slot == 0) record->eval_count = static_cast<BYTE>(record->eval_count + evaluated);
}

// Hands a physical output's new wanted state on to the unit-to-unit network and
// router sharing.
void announce(MEMIDX router, MEMIDX output) {
  router_hooks.vidiru_xpt_update_request(output);
  router_hooks._gblnet_status_update(router, output, TRUE, __FILE__, __LINE__);
  router_xpt_report(router, output);
}

// Version 1: opens the take sequence, writes the wish into the output as its wanted
// state, records it and asks the timer task for the take.
void take_v1(MEMIDX index, const RecordView& v, WORD model, WORD count, MEMIDX* list) {
  {
    auto record = ROC_RECORD(index);
    if (!record) return;
    if (!record->cteflg) {
      comm_take(model, CTE_START, v.router, v.output, 0, nullptr);
      record->cteflg = TRUE;
    }
    record->input_index = NONE;
  }
  _router_xpt_clear(v.output, nullptr, 0, __FILE__, __LINE__);
  for (WORD n = 0; n < count; ++n) _router_xpt_update(v.router, v.output, list[n], TRUE, TRUE, FALSE, __FILE__, __LINE__);
  {
    auto record = ROC_RECORD(index);
    if (!record) return;
    if (record->inputs) {
      router_xpt_copy(v.output, record->inputs, ROUTER_XPT_SNAPSHOT);
    } else {
      // The output's single input; none while it holds several (a mixing output that
      // has held two keeps a bitmap, which the single-input reader refuses).
      MEMIDX held[2];
      record->input_index = get_router_status5(v.output, held, 2) == 1 ? held[0] : NONE;
    }
  }
  router_control_request_update(v.router, v.output, count, list);
  announce(v.router, v.output);
}

void old_text_store(MEMIDX index, const char* change) {
  auto record = ROC_RECORD(index);
  if (record) strncopy(record->old_text, change, sizeof record->old_text - 1);
}

}  // namespace

BOOL router_control_update_single(MEMIDX index, BOOL all) {
  auto pool = ROC_POOL_LOCK();
  RecordView v;
  if (!record_view(index, &v)) return FALSE;
  RouterFacts f;
  if (!router_facts(v.router, &f)) return FALSE;
  const bool is_virtual = f.is_virtual;
  const WORD model = f.model;
  const WORD version = is_virtual ? 0 : comm_routeroc_version(model);
  if ((!is_virtual && version == 2) || !router_oc_ready(v.router)) return FALSE;
  if (f.is_static) {
    if (!all) return FALSE;
  } else if (!f.local || f.implicit) {
    router_control_delete(v.output);
    return FALSE;
  }

  BYTE snapshot[ROUTER_XPT_SNAPSHOT];
  if (is_virtual)
    _router_xpt_clear(v.output, snapshot, sizeof snapshot, __FILE__, __LINE__);
  else
    router_xpt_copy(v.output, snapshot, sizeof snapshot);
  Walk w;
  walk_record(index, v, 0, is_virtual, evaluation_list.data(), roc_detail::INPUT_LIST_MAX, &w);

  BOOL changed = FALSE;
  if (is_virtual) {
    if (router_xpt_changed(v.output, snapshot, sizeof snapshot)) {
      announce(v.router, v.output);
      router_hooks._tally_queue_change_list_update(v.output, TIOBJ_ROP, __FILE__, __LINE__);
      changed = w.last_first ? FALSE : TRUE;
    }
  } else if (w.count > 0) {
    bool due = false;
    {
      auto record = ROC_RECORD(index);
      if (!record) return FALSE;
      due = w.count != record->input_count || strcmp(w.change.text(), record->old_text) != 0;
    }
    const bool forced = roc_forced_update_in_progress() != FALSE;
    if (due || forced) {
      if (version == 1) {
        if (router_control_takes_startup.load() != 0)
          REPORT_ERROR(RPT_WARNING, "Non-virtual take aborted on startup");
        else
          take_v1(index, v, model, w.count, evaluation_list.data());
        if (!forced) old_text_store(index, w.change.text());
      } else if (version == 3) {
        if (comm_take(model, CTE_REQUEST, v.router, v.output, w.count, evaluation_list.data()) && !forced)
          old_text_store(index, w.change.text());
      }
      router_hooks._tally_queue_change_list_update(v.output, TIOBJ_ROP, __FILE__, __LINE__);
    }
  }
  {
    auto record = ROC_RECORD(index);
    if (record) record->input_count = is_virtual ? 0 : w.count;
  }
  if (router_control_passcount > kPassDebugAbove && changed)
    dbg_printf("\nROC: cnt=%d opidx=%d: %s ", static_cast<int>(router_control_passcount), static_cast<int>(v.output),
               v.text);
  return changed;
}

void router_control_update(BOOL all) {
  WORD pass = 0;
  for (; pass < ROC_PASSES; ++pass) {
    router_control_passcount = pass;
    bool change = false;
    {
      roc_detail::RocWriteLock hold(&roc_detail::router_control_rws);
      roc_detail::ExpressionLocks expressions(TRUE);
      auto pool = ROC_POOL_LOCK();
      for (WORD index = 0; array_scan2(atp_vrouter_info, &index); ++index)
        if (router_control_update_single(index, all)) change = true;
      if (pass == 2 && change) roc_debug_infinite_loop = TRUE;
    }
    if (!change) break;
  }
  roc_debug_infinite_loop = FALSE;
  if (pass == ROC_PASSES && !cfg_file_startup) REPORT_ERROR(RPT_WARNING, "ROC infinite loop");
}

void roc_evaluate_single(MEMIDX index) {
  MEMIDX router = NONE;
  {
    auto record = ROC_RECORD(index);
    if (!record) return;
    router = record->router;
  }
  const bool is_virtual = router_is_virtual(router) != FALSE;
  const WORD version = comm_routeroc_version(router_model(router));
  {
    roc_detail::ExpressionLocks expressions(TRUE);
    if (is_virtual || version == 1 || version == 3)
      router_control_update_single(index, TRUE);
    else if (version == 2)
      roc_non_virtual_change_request(index, TRUE, TRUE);
    else
      REPORT_ERROR(RPT_SOFTWARE, "");
  }
  if (roc_is_tally_area_destination(index)) router_hooks.tally_onair_trace_request(FALSE);
}

WORD router_control_nonvirtual_status(MEMIDX router_index, MEMIDX output_index, MEMIDX* list, WORD size,
                                      BOOL* change) {
  if (roc_detail::record_of(output_index) == NONE) return 0;
  roc_detail::ExpressionLocks expressions(TRUE);
  auto pool = ROC_POOL_LOCK();
  const MEMIDX index = roc_detail::record_of(output_index);
  RecordView v;
  if (index == NONE || !record_view(index, &v)) return 0;
  if (!router_is_local(router_index) || router_is_implicit(router_index)) {
    router_control_delete(output_index);
    return 0;
  }
  Walk w;
  walk_record(index, v, 1, false, list, list ? size : 0, &w);
  const bool forced = roc_forced_update_in_progress() != FALSE;
  auto record = ROC_RECORD(index);
  if (!record) return 0;
  if (record->inputs) {
    BYTE map[ROUTER_XPT_SNAPSHOT] = {};
    router_xpt_map(map, sizeof map, list, w.count);
    const BOOL differs = memcmp(map, record->inputs, sizeof map) != 0 ? TRUE : FALSE;
    if (change) *change = differs;
    if (!forced) memcpy(record->inputs, map, sizeof map);
  } else if (w.count > 0) {
    if (change) *change = list[0] != record->input_index ? TRUE : FALSE;
    record->input_index = list[0];
  }
  return w.count;
}

// ---- Dependency registration and the refresh walks ----

void roc_single_update(MEMIDX index) {
  char text[ROC_TEXT_SIZE] = {};
  {
    auto record = ROC_RECORD(index);
    if (!record) return;
    strncopy(text, record->text, sizeof text - 1);
  }
  char result[ROC_TEXT_SIZE + 1] = {};
  if (router_hooks._GetResultTextRoc(result, text, index, &roc_unit, nullptr, FALSE, TRUE, TOOBJ_ROC, __FILE__,
                                     __LINE__) > ROC_TEXT_SIZE) {
    REPORT_ERROR(RPT_FATAL, "Parse Buffer overflow");
    auto record = ROC_RECORD(index);
    if (record) ++record->event[2];
  }
}

void roc_tally_all_update() {
  roc_detail::ExpressionLocks expressions(TRUE);
  auto pool = ROC_POOL_LOCK();
  for (WORD index = 0; array_scan2(atp_vrouter_info, &index); ++index) roc_single_update(index);
}

void roc_tally_all_evaluate() {
  auto pool = ROC_POOL_LOCK();
  for (WORD index = 0; array_scan2(atp_vrouter_info, &index); ++index)
    router_hooks._tally_queue_output_object_request_evaluate(devidx_from_memidx(index), TOOBJ_ROC, __FILE__, __LINE__);
}

namespace {

// One step of a walk over the records from *cursor: `step(index)` for the first record
// at or after it; TRUE (cursor back at 0) when none is left.
template <class Step>
BOOL refresh_next(MEMIDX* cursor, Step step) {
  if (!cursor) return TRUE;
  auto pool = ROC_POOL_LOCK();
  WORD index = *cursor;
  if (!array_scan2(atp_vrouter_info, &index)) {
    *cursor = 0;
    return TRUE;
  }
  step(index);
  *cursor = static_cast<MEMIDX>(index + 1);
  return FALSE;
}

}  // namespace

BOOL roc_update_refresh_next(MEMIDX* cursor) {
  roc_detail::ExpressionLocks expressions(TRUE);
  return refresh_next(cursor, [](MEMIDX index) { roc_single_update(index); });
}

BOOL roc_evaluation_refresh_next(MEMIDX* cursor) {
  return refresh_next(cursor, [](MEMIDX index) {
    router_hooks.tally_queue_evaluation_request(TOOBJ_ROC, devidx_from_memidx(index));
  });
}
