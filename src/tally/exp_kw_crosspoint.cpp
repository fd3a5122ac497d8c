// Keywords that act on routers and signals while an expression is evaluated:
//   SETX(output, create, clear, trigger, set, process, input, ...) sets, resets or
//        inverts crosspoints of one output of a virtual router;
//   SETI(signal, source, create, trigger, destination, ...) connects a named signal to
//        exactly the listed destinations (none while the trigger is 0).
// Both replace the create flag of the level they are called from with their own. In a
// check of a text (exp_check_text) both read their arguments and act on nothing.
#include <cstring>

#include "platform/strutil.h"
#include "router/rxpt.h"
#include "tally/exp_internal.h"
#include "tally/signals.h"

namespace {

// Router, output and input names of resource texts are cut at this length.
constexpr int kResourceNameMax = 20;

// The first characters of an argument's result that name one resource.
void resource_text(const EXP& e, char (&out)[kResourceNameMax + 1]) {
  const int n = e.length < kResourceNameMax ? e.length : kResourceNameMax;
  memcpy(out, e.szResult, static_cast<size_t>(n));
  out[n] = '\0';
}

bool flag(const EXP& e) { return exp_atol(e.szResult) != 0; }
WORD exp_kw_crosspoint_number16(const EXP& e) { return static_cast<WORD>(exp_atol(e.szResult) & 0xFFFF); }

}  // namespace

template <ExpBuild B>
void exp_kw_setx(ExpLevel<B>& L) {
  char output[EXP_TEXT_SIZE];
  L.arg(&L.exp1);
  memcpy(output, L.exp1.szResult, static_cast<size_t>(L.exp1.length) + 1);
  L.arg(&L.exp1);
  L.create = flag(L.exp1) ? TRUE : FALSE;
  L.arg(&L.exp1);
  const BOOL clear = flag(L.exp1) ? TRUE : FALSE;
  L.arg(&L.exp1);
  const WORD trigger = exp_kw_crosspoint_number16(L.exp1);
  L.arg(&L.exp1);
  const long long set = exp_atol(L.exp1.szResult);
  L.arg(&L.exp1);
  const BOOL process = flag(L.exp1) ? TRUE : FALSE;
  const BOOL on = set != 0 ? TRUE : FALSE;
  const BOOL toggle = set == 2 ? TRUE : FALSE;
  // Cut short by the budget, an argument holds only what was read of it: an unfinished
  // call sets nothing.
  if (exp_cut_short()) return;

  MEMIDX router_index = WORD_NONE;
  MEMIDX output_index = WORD_NONE;
  BYTE snapshot[ROUTER_XPT_SNAPSHOT];
  int done = 0;
  const bool acts = trigger != 0 && !exp_checking();
  while (L.at() != ')' && L.at() != '\0') {
    const int n = L.arg(&L.exp2);
    if (exp_cut_short()) return;  // the input's name read only in part
    if (acts) {
      char input[kResourceNameMax + 1];
      resource_text(L.exp2, input);
      if (!router_expression_edit_step(done == 0 ? output : nullptr, input, L.create, clear, on, toggle, FALSE,
                                       &router_index, &output_index, snapshot, sizeof snapshot))
        return;  // the scan discards the remaining inputs; no processing call
      ++done;
    }
    if (n == 0) return;
  }
  L.close_call();
  if (acts && done > 0)
    router_expression_edit_step(nullptr, nullptr, L.create, clear, on, toggle, process, &router_index, &output_index,
                                snapshot, sizeof snapshot);
}
EXP_INSTANTIATE(exp_kw_setx)

template <ExpBuild B>
void exp_kw_seti(ExpLevel<B>& L) {
  char signal[EXP_TEXT_SIZE];
  char source_router[kResourceNameMax + 1] = "";
  char source_output[kResourceNameMax + 1] = "";
  L.arg(&L.exp1);
  memcpy(signal, L.exp1.szResult, static_cast<size_t>(L.exp1.length) + 1);
  L.arg(&L.exp1);
  extract_resource_names(source_router, sizeof source_router, source_output, sizeof source_output,
                         L.exp1.szResult);
  L.arg(&L.exp1);
  L.create = flag(L.exp1) ? TRUE : FALSE;
  L.arg(&L.exp1);
  const WORD trigger = exp_kw_crosspoint_number16(L.exp1);
  // Cut short by the budget, an argument holds only what was read of it: nothing is
  // connected or disconnected from it.
  if (exp_cut_short()) return;

  MEMIDX signal_index = WORD_NONE;
  MEMIDX router_index = WORD_NONE;
  MEMIDX output_index = WORD_NONE;
  int calls = 0;
  const bool checking = exp_checking();
  while (L.at() != ')' && L.at() != '\0') {
    const int n = L.arg(&L.exp2);
    if (exp_cut_short()) return;  // the destination read only in part
    if (trigger != 0 && !checking) {
      char text[kResourceNameMax + 1];
      resource_text(L.exp2, text);
      char router[kResourceNameMax + 1] = "";
      char input[kResourceNameMax + 1] = "";
      extract_resource_names(router, sizeof router, input, sizeof input, text);
      if (router[0] != '\0' && input[0] != '\0') {
        signal_connect2(calls == 0 ? signal : nullptr, source_router, source_output, router, input, L.create,
                        &signal_index, &router_index, &output_index);
        ++calls;
      }
    }
    if (n == 0) return;  // refused for depth: an unfinished call disconnects nothing
  }
  L.close_call();
  if (calls == 0 && !checking) {
    // No destination this time: the signal keeps its source and loses every destination.
    char none[1] = "";
    signal_connect2(signal, source_router, source_output, none, none, L.create, &signal_index, &router_index,
                    &output_index);
  }
}
EXP_INSTANTIATE(exp_kw_seti)
