// Variable, name and time keywords: V, SV, NAME, ID, US, TICK, TIME, DATE, FN, and the
// keywords that only evaluate their arguments (SPM, GPV, GPM, IC, CF).
//
// Names select the variable's class by their first character ('*' the object's static
// variable, '!' an auto variable of this evaluation, else a global variable); "*T" is
// the object's timer variable and "*DE" a command variable whose reads and writes are
// reported to the unit first.
#include <strings.h>

#include <cstring>

#include "platform/timebase.h"
#include "platform/strutil.h"
#include "system/option_globals.h"
#include "tally/exp_internal.h"
#include "tally/tvar.h"

namespace {

bool name_is(const char* name, const char* wanted) { return strcasecmp(name, wanted) == 0; }

// Reports a command-variable event of the evaluated object to its unit.
template <ExpBuild B>
void cmdvar_event(const ExpLevel<B>& L, WORD event) {
  const auto unit = exp_unit<B>(L.calling_exp);
  if (unit != nullptr && unit->cmdvar_event != nullptr) unit->cmdvar_event(exp_unit_index<B>(L.calling_exp), event);
}

// Auto variables are this evaluation's own namespace, when the switch allows them.
bool is_auto(const char* name) { return exp_auto_variable_enable != FALSE && name[0] == '!'; }

// The text of the variable `name` (at most size - 1 characters; empty when missing).
template <ExpBuild B>
void exp_kw_variable_read_variable(const ExpLevel<B>& L, const char* name, char* value, WORD size) {
  value[0] = '\0';
  if (is_auto(name))
    exp_auto_variable_get(static_cast<DWORD>(L.avh_index), name, value, size, L.tooindex, L.tootype);
  else if (!name_is(name, "*T"))
    GetVar(exp_variable_handle<B>(L.calling_exp), name, value, size, L.tooindex, L.tootype);
  else
    tvar_read(exp_variable_handle<B>(L.calling_exp), value, static_cast<WORD>(size - 1));
}

}  // namespace

// V(name): the variable's text.
template <ExpBuild B>
void exp_kw_v(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  const char* name = L.exp1.szResult;
  if (name_is(name, "*DE")) cmdvar_event(L, EXP_CMDVAR_READ);
  char value[EXP_TEXT_MAX];
  exp_kw_variable_read_variable(L, name, value, sizeof value);
  L.emit(value);
}
EXP_INSTANTIATE(exp_kw_v)

// SV(name, value): sets the variable when the call ends after the value. A call whose
// evaluation was cut short by the budget sets nothing: its name and value are what was
// read so far, and where the read stopped is not where the call ends.
template <ExpBuild B>
void exp_kw_sv(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  if (exp_cut_short()) return;  // an unfinished call sets nothing
  L.skip_spaces();
  if (L.at() != ')') return;  // a third argument: nothing is set
  const char* name = L.exp1.szResult;
  const char* value = L.exp2.szResult;
  if (name_is(name, "*DE")) cmdvar_event(L, EXP_CMDVAR_WRITE);
  const HASH_HDL handle = exp_variable_handle<B>(L.calling_exp);
  if (is_auto(name)) {
    exp_auto_variable_set(static_cast<DWORD>(L.avh_index), name, value, L.tooindex, L.tootype);
  } else if (!name_is(name, "*T")) {
    SetVar(handle, name, value, L.tooindex, L.tootype);
  } else if (exp_checking()) {
    // A check of a text leaves the object's timer as it is.
  } else if (str_numeric(value)) {
    const auto unit = exp_unit<B>(L.calling_exp);
    const auto index = exp_unit_index<B>(L.calling_exp);
    const WORD model = unit && unit->get_model ? static_cast<WORD>(unit->get_model(index)) : 0;
    const WORD pport = unit && unit->get_pport ? unit->get_pport(index) : 0;
    const WORD port_idx = unit && unit->get_port_idx ? unit->get_port_idx(index) : 0;
    tvar_write(handle, value, exp_unit_type<B>(L.calling_exp), model, pport, port_idx, L.calling_exp->index);
  } else {
    tvar_string_write(handle, value);
  }
}
EXP_INSTANTIATE(exp_kw_sv)

// NAME(), ID(), US(): the object's name, number or size; nothing when the unit cannot
// name the object.
template <ExpBuild B>
void exp_kw_name(ExpLevel<B>& L) {
  const auto unit = exp_unit<B>(L.calling_exp);
  if (unit == nullptr || unit->get_name == nullptr) return;
  const auto index = exp_unit_index<B>(L.calling_exp);
  char name[28] = "";
  if (unit->get_name(name, sizeof name - 1, index) == 0) return;
  name[sizeof name - 1] = '\0';
  if (L.code == EC_NAME) L.emit(name);
  else if (L.code == EC_ID) L.emit_u(unit->get_id ? unit->get_id(index) : 0u);
  else L.emit_u(unit->get_size ? unit->get_size(index) : 0u);
}
EXP_INSTANTIATE(exp_kw_name)

template <ExpBuild B>
void exp_kw_tick(ExpLevel<B>&) {}
EXP_INSTANTIATE(exp_kw_tick)

// TIME(): hhmmsscc of the local time of day; DATE(): yyyymmddw of the local date.
template <ExpBuild B>
void exp_kw_time(ExpLevel<B>& L) {
  char text[24];
  int n;
  if (L.code == EC_TIME) {
    dostime_t t{};
    get_time(&t);
    n = MySnprintf(text, sizeof text, "%02u%02u%02u%02u", unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second},
                   unsigned{t.hsecond});
  } else {
    dosdate_t d{};
    get_date(&d);
    n = MySnprintf(text, sizeof text, "%04u%02u%02u%u", static_cast<unsigned>(d.year), unsigned{d.month},
                   unsigned{d.day}, unsigned{d.dayofweek});
  }
  L.emit(text, n);
}
EXP_INSTANTIATE(exp_kw_time)

// FN(name): the variable's text evaluated as an expression of the next level, for the
// same object (everything it reads registers the object).
template <ExpBuild B>
void exp_kw_fn(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  EXP* text = exp_wksp_alloc();
  if (text == nullptr) return;  // reported by the pool
  GetVar(exp_variable_handle<B>(L.calling_exp), L.exp1.szResult, text->szResult, EXP_TEXT_MAX,
         L.tooindex, L.tootype);
  L.prepare(&L.exp2);
  _EvaluateExpression<B>(L.nLevel + 1, 0, &L.exp2, text->szResult, text->szResult, L.parse_all, L.create,
                         L.avh_index, L.tooindex, L.tootype);
  exp_wksp_free(text);
  // The characters come from the variable's text, not from this expression: each is
  // put at the keyword's position.
  L.emit(L.exp2.szResult, L.exp2.length);
}
EXP_INSTANTIATE(exp_kw_fn)

// SPM (three arguments), CF (three), GPV, GPM and IC (one): evaluated, nothing appended.
template <ExpBuild B>
void exp_kw_skip_args(ExpLevel<B>& L) {
  const int count = (L.code == EC_SPM || L.code == EC_CF) ? 3 : 1;
  for (int i = 0; i < count; ++i) {
    if (L.at() == ')' || L.at() == '\0') break;
    if (L.arg(&L.exp1) == 0 || exp_cut_short()) break;
  }
}
EXP_INSTANTIATE(exp_kw_skip_args)
