// Inside the evaluator: the four builds, the state of one nesting level and the
// helpers the keyword handlers share. Keyword handlers of every part of the language
// are written against this header; nothing outside the tally engine includes it.
//
// One source serves the four builds: each function here is a template over ExpBuild,
// which picks the unit field of EXP and whether source positions are kept, and is
// instantiated once per build (EXP_INSTANTIATE).
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "platform/bformat.h"

#include "tally/codetree.h"
#include "tally/exp.h"

enum ExpBuild : int {
  EXPB_EDIT = 0,  // status devices with source positions (the editing console)
  EXPB_SDV = 1,   // status devices
  EXPB_ROC = 2,   // router output controls
  EXPB_BTN = 3,   // switcher source-name resources
};

// Source positions are kept only by the editor build.
template <ExpBuild B>
inline constexpr bool exp_positions = (B == EXPB_EDIT);

// Type of the unit the build reads through (EXP_NULL when there is none).
template <ExpBuild B>
UNIT_TYPE exp_unit_type(const EXP* e) {
  if constexpr (B == EXPB_EDIT || B == EXPB_SDV) return e->unit_sdv ? e->unit_sdv->type : EXP_NULL;
  else if constexpr (B == EXPB_ROC) return e->unit_roc ? e->unit_roc->type : EXP_NULL;
  else return e->unit_btn ? e->unit_btn->type : EXP_NULL;
}

// The unit the build reads through (null when there is none). Its operations take the
// object index as the build's index type.
template <ExpBuild B>
auto exp_unit(const EXP* e) {
  if constexpr (B == EXPB_EDIT || B == EXPB_SDV) return e->unit_sdv;
  else if constexpr (B == EXPB_ROC) return e->unit_roc;
  else return e->unit_btn;
}

// The evaluated object's index as the build's index type, for the unit's operations:
// a status device's 32-bit SDVIDX as it is; an output control's or a button's 16-bit
// index out of the 32-bit EXP::index through memidx_from_devidx (none to none).
template <ExpBuild B>
auto exp_unit_index(const EXP* e) {
  if constexpr (B == EXPB_EDIT || B == EXPB_SDV) return SDVIDX{e->index};
  else return memidx_from_devidx(e->index);
}

// The evaluated object's static variable table (WORD_NONE without one).
template <ExpBuild B>
HASH_HDL exp_variable_handle(const EXP* e) {
  const auto unit = exp_unit<B>(e);
  if (unit == nullptr || unit->get_variable_handle == nullptr) return WORD_NONE;
  return unit->get_variable_handle(exp_unit_index<B>(e));
}

// Budget of one front-end call (see exp.h): kept per thread by the front end, which
// saves and restores the caller's so that nested front-end calls each have their own.
// A level refused for depth counts against the budget like any other.
struct ExpRun {
  DWORD count = 0;
  DWORD budget = EXP_EVALUATION_BUDGET;
  bool exhausted = false;
  bool too_deep = false;  // a level was refused for depth
};
extern thread_local ExpRun* exp_run;

// A check of a text before it is applied (exp_check_text, exp.h), for the thread that
// runs it: the variables the text sets are kept here, not in the unit's stores, so the
// text reads back what it set itself and nothing of the unit changes; the keywords
// that act on the unit (SETX, SETI, IVR, timer writes) do nothing. Null outside a check.
struct ExpCheck {
  std::map<std::string, std::string> written;  // variable_check_key -> text
};
extern thread_local ExpCheck* exp_check;
inline bool exp_checking() { return exp_check != nullptr; }

// Calls cut short (exp_refusal.cpp); an object is its front end (the name it reports
// under), tally object type and index. Thread-safe.
//
// Reports one: the first refusal of an object and text is reported at once (a WARNING
// naming the object and the first 60 characters of its text); later ones only every
// EXP_REFUSAL_REPEAT_MS, with the count of the repeats since the last report. `budget`:
// the budget ran out (the object is then held with `result`), else a level was too deep.
constexpr DWORD EXP_REFUSAL_REPEAT_MS = 60000;
void exp_refusal_report(const char* front_end, TALLY_OBJECT_TYPE tootype, DWORD index, const char* object_name,
                        const char* text, const char* result, WORD consumed, bool budget, const char* cfile,
                        int line);
// TRUE while the object, with this text, is held: `result` (room for EXP_TEXT_SIZE)
// and `consumed` receive the result and the characters consumed of the evaluation the
// budget cut short, to be given instead of evaluating it again.
bool exp_refusal_held(const char* front_end, TALLY_OBJECT_TYPE tootype, DWORD index, const char* text,
                      char* result, WORD* consumed);
// Reports a check of a text cut short (exp_check_text): the same WARNING as a refusal,
// made every time and kept nowhere (no hold, no repeat count); its text also into why
// (why_size bytes, may be null).
void exp_refusal_check_report(const char* front_end, DWORD index, const char* object_name, const char* text,
                              bool budget, char* why, WORD why_size, const char* cfile, int line);
// Forgets every object and text seen (tests).
void exp_refusal_forget();
// The millisecond clock of the repeats (a seam: tests replace it).
extern DWORD (*exp_refusal_clock)();

// Brackets one front-end call for the calling thread's work areas: work areas given
// back inside it are kept for the same call's next takes and go back to the pool when
// the outermost call ends (see exp_pool.cpp).
void exp_wksp_call_begin();
void exp_wksp_call_end();

// TRUE once the running front-end call has spent its budget: every loop of a level or
// a handler ends then.
inline bool exp_cut_short() { return exp_run != nullptr && exp_run->exhausted; }

template <ExpBuild B>
int _EvaluateExpression(int nLevel, int nSource, EXP* calling_exp, const char* pszOriginalTextSource,
                        const char* pszTextSource, BOOL parse_all, BOOL create, int avh_index, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype);

// One nesting level while it runs: its parameters, its read state and its two work
// EXPs. A keyword handler receives the level with the read position just after the
// keyword's '(' and the call marked open.
template <ExpBuild B>
struct ExpLevel {
  int nLevel;
  int nSource;
  EXP* calling_exp;
  const char* original;
  const char* text;  // where this level started reading
  BOOL parse_all;
  BOOL create;
  int avh_index;
  SDVIDX tooindex;
  TALLY_OBJECT_TYPE tootype;

  int nsrc = 0;            // characters consumed
  int nres = 0;            // result characters so far (in calling_exp)
  bool ended = false;      // an unquoted ',' or unmatched ')' ended the level
  bool call_open = false;  // a keyword call whose ')' has not been consumed
  int kw_pos = 0;          // source position of the keyword of the open call
  WORD code = EXP_CODE_NONE;
  EXP exp1;
  EXP exp2;

  // The character at the read position.
  char at() const { return text[nsrc]; }
  // Source position of the read position in the whole expression.
  int pos() const { return nSource + nsrc; }
  void skip_spaces() {
    while (text[nsrc] == ' ') ++nsrc;
  }
  // Unit pointers, index and option of calling_exp into a work EXP.
  void prepare(EXP* work) const {
    work->unit_sdv = calling_exp->unit_sdv;
    work->unit_roc = calling_exp->unit_roc;
    work->unit_btn = calling_exp->unit_btn;
    work->index = calling_exp->index;
    work->option = calling_exp->option;
  }
  // Evaluates the next argument at the read position into target (level + 1) and
  // consumes what it read; returns that count (0 also when refused for depth). Once the
  // budget has cut the call short the level creates nothing more: an argument holds
  // only what was read of it, and a router, input or output named by part of a name
  // would be stored for good.
  int arg(EXP* target) {
    const int n = _EvaluateExpression<B>(nLevel + 1, nSource + nsrc, target, original, text + nsrc, parse_all,
                                         create, avh_index, tooindex, tootype);
    nsrc += n;
    if (exp_cut_short()) create = FALSE;
    return n;
  }
  // Appends one character with its source position (nothing at 299 characters).
  void put(char c, int position) {
    if (nres >= EXP_TEXT_MAX) return;
    calling_exp->szResult[nres] = c;
    if constexpr (exp_positions<B>) calling_exp->source[nres] = static_cast<WORD>(position);
    ++nres;
  }
  // Appends a nested result with its characters' own source positions (as WriteResult).
  void append(const EXP* e) {
    for (int i = 0; i < e->length && nres < EXP_TEXT_MAX; ++i)
      put(e->szResult[i], exp_positions<B> ? e->source[i] : 0);
    calling_exp->szResult[nres] = '\0';
  }
  // Appends n characters, every one at the keyword position (a keyword's result).
  void emit(const char* s, int n) {
    for (int i = 0; i < n && nres < EXP_TEXT_MAX; ++i) put(s[i], kw_pos);
    calling_exp->szResult[nres] = '\0';
  }
  void emit(const char* s) { emit(s, static_cast<int>(strlen(s))); }
  // Appends a number formatted with "%u", "%llu" or "%lld" at the keyword position.
  void emit_u(unsigned value) { emit_formatted("%u", value); }
  void emit_llu(DDWORD value) { emit_formatted("%llu", static_cast<unsigned long long>(value)); }
  void emit_lld(long long value) { emit_formatted("%lld", value); }
  template <typename T>
  void emit_formatted(const char* format, T value) {
    char buf[24];
    emit(buf, MySnprintf(buf, sizeof buf, format, value));
  }
  // Appends n characters at the positions first, first + 1, ... (as plain text would
  // be), never past `last`, the last character of the argument they came from: a
  // result longer than its argument's text (a DO or IF around a longer result) keeps
  // pointing into the expression instead of past its end.
  void emit_from(const char* s, int n, int first, int last) {
    for (int i = 0; i < n && nres < EXP_TEXT_MAX; ++i) put(s[i], first + i < last ? first + i : last);
    calling_exp->szResult[nres] = '\0';
  }
  // Marks the call closed after consuming its ')' (handlers with a variable number of
  // arguments do this themselves).
  void close_call() {
    if (at() == ')') {
      ++nsrc;
      call_open = false;
    }
  }
};

// A keyword handler; the table of each build has one per code (null: no handler yet,
// the scan then evaluates and discards the call's arguments).
template <ExpBuild B>
using ExpHandler = void (*)(ExpLevel<B>& level);

// ---- Readings of argument text ----

// strtoll rules in base 10 (nearest limit beyond the range), as an unsigned quantity.
DDWORD exp_read64(const char* text);
// atol rules on 64 bits (saturating instead of undefined beyond the range).
long long exp_atol(const char* text);
// TRUE when "%ld" of sscanf would succeed: spaces, an optional sign, a digit.
bool exp_numeric(const char* text);
// TRUE when not empty and decimal digits only.
bool exp_all_digits(const char* text);

// ---- Handlers (one template each, instantiated for the four builds) ----

template <ExpBuild B> void exp_kw_val(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_arith(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_eq(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_len(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_pos(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_ss(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_trim_case(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_if(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_on(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_do(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_display(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_chr(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_b2n(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_n2b(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_colour(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_opt(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_hex(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_d2h(ExpLevel<B>& L);
// Variable, name and time keywords; crosspoint and signal keywords.
template <ExpBuild B> void exp_kw_v(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_sv(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_name(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_tick(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_time(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_fn(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_skip_args(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_setx(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_seti(ExpLevel<B>& L);
// GPI input, alarm and port-status keywords.
template <ExpBuild B> void exp_kw_iv(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_ivt(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_ivc(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_ivr(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_igm(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_igs(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_alx(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_aln(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_hst(ExpLevel<B>& L);
// Router, signal and tally keywords.
template <ExpBuild B> void exp_kw_s(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_src(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_sl(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_tsd(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_sla(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_tsda(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_tlya(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_i2n(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_sid(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_od(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_none(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_xpt(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_xpd(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_pgm(ExpLevel<B>& L);
template <ExpBuild B> void exp_kw_pgd(ExpLevel<B>& L);

// Instantiates a handler template for the four builds.
#define EXP_INSTANTIATE(fn)                         \
  template void fn<EXPB_EDIT>(ExpLevel<EXPB_EDIT>&); \
  template void fn<EXPB_SDV>(ExpLevel<EXPB_SDV>&);   \
  template void fn<EXPB_ROC>(ExpLevel<EXPB_ROC>&);   \
  template void fn<EXPB_BTN>(ExpLevel<EXPB_BTN>&);
