// The evaluator core: the scan of one nesting level, result assembly, the keyword
// handler table of each build and the four front ends.
#include <array>
#include <optional>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "system/option_globals.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "tally/exp_debug.h"
#include "tally/exp_internal.h"

WORD expression_complexity = 30;
WORD expression_handler_stack = 6144;
int NumGraphicGroup = 1;
DWORD exp_evaluation_budget = EXP_EVALUATION_BUDGET;
thread_local ExpRun* exp_run = nullptr;
thread_local ExpCheck* exp_check = nullptr;

// ---- Readings of argument text ----

DDWORD exp_read64(const char* text) { return static_cast<DDWORD>(exp_atol(text)); }

long long exp_atol(const char* text) {
  // strtoll saturates at the limits where atol would be undefined; errno is the
  // thread's own and not looked at.
  const int saved = errno;
  const long long value = strtoll(text, nullptr, 10);
  errno = saved;
  return value;
}

bool exp_numeric(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') ++p;
  return *p >= '0' && *p <= '9';
}

bool exp_all_digits(const char* text) { return str_numeric(text) != FALSE; }

// ---- Result assembly ----

int WriteResult(EXP* pExp1, const EXP* pExp2, int nResult) {
  for (int i = 0; nResult < EXP_TEXT_MAX; ++i) {
    const char c = pExp2->szResult[i];
    if (c == '\0') {
      pExp1->szResult[nResult] = '\0';
      return nResult;
    }
    pExp1->szResult[nResult] = c;
    pExp1->source[nResult] = pExp2->source[i];
    ++nResult;
  }
  pExp1->szResult[nResult] = '\0';
  return nResult;
}

// ---- Handler tables ----

namespace {

template <ExpBuild B>
constexpr std::array<ExpHandler<B>, EXP_CODE_COUNT> make_handlers() {
  std::array<ExpHandler<B>, EXP_CODE_COUNT> t{};
  for (WORD code : {EC_LIN, EC_DUR, EC_AC, EC_AJ, EC_AF, EC_AG, EC_CH, EC_GC}) t[code] = exp_kw_display<B>;
  t[EC_VAL] = exp_kw_val<B>;
  for (WORD code : {EC_ADD, EC_SUB, EC_MUL, EC_DIV, EC_MOD, EC_NOT, EC_AND, EC_OR, EC_XOR, EC_BN, EC_BA, EC_BO, EC_BX,
                    EC_LT, EC_LE, EC_GT, EC_GE})
    t[code] = exp_kw_arith<B>;
  t[EC_EQ] = exp_kw_eq<B>;
  t[EC_LEN] = exp_kw_len<B>;
  t[EC_POS] = exp_kw_pos<B>;
  t[EC_SS] = exp_kw_ss<B>;
  for (WORD code : {EC_TR, EC_TL, EC_UC, EC_LC}) t[code] = exp_kw_trim_case<B>;
  t[EC_IF] = exp_kw_if<B>;
  t[EC_ON] = exp_kw_on<B>;
  t[EC_DO] = exp_kw_do<B>;
  t[EC_CHR] = exp_kw_chr<B>;
  t[EC_B2N] = exp_kw_b2n<B>;
  t[EC_N2B] = exp_kw_n2b<B>;
  t[EC_HSB] = exp_kw_colour<B>;
  t[EC_RGB] = exp_kw_colour<B>;
  t[EC_OPT] = exp_kw_opt<B>;
  t[EC_HEX] = exp_kw_hex<B>;
  t[EC_H2D] = exp_kw_hex<B>;
  t[EC_D2H] = exp_kw_d2h<B>;
  t[EC_V] = exp_kw_v<B>;
  t[EC_SV] = exp_kw_sv<B>;
  for (WORD code : {EC_NAME, EC_ID, EC_US}) t[code] = exp_kw_name<B>;
  t[EC_TICK] = exp_kw_tick<B>;
  for (WORD code : {EC_TIME, EC_DATE}) t[code] = exp_kw_time<B>;
  t[EC_FN] = exp_kw_fn<B>;
  // AT, SP and ALC have no handler: the scan evaluates and discards their arguments.
  for (WORD code : {EC_SPM, EC_GPV, EC_GPM, EC_IC, EC_CF}) t[code] = exp_kw_skip_args<B>;
  t[EC_SETX] = exp_kw_setx<B>;
  t[EC_SETI] = exp_kw_seti<B>;
  t[EC_IV] = exp_kw_iv<B>;
  t[EC_IVT] = exp_kw_ivt<B>;
  t[EC_IVC] = exp_kw_ivc<B>;
  t[EC_IVR] = exp_kw_ivr<B>;
  t[EC_IGM] = exp_kw_igm<B>;
  t[EC_IGS] = exp_kw_igs<B>;
  t[EC_ALX] = exp_kw_alx<B>;
  t[EC_ALN] = exp_kw_aln<B>;
  t[EC_HST] = exp_kw_hst<B>;
  t[EC_S] = exp_kw_s<B>;
  t[EC_SRC] = exp_kw_src<B>;
  t[EC_SL] = exp_kw_sl<B>;
  for (WORD code : {EC_TSD, EC_TSS, EC_TSX}) t[code] = exp_kw_tsd<B>;
  t[EC_SLA] = exp_kw_sla<B>;
  for (WORD code : {EC_TSDA, EC_TSSA, EC_TSXA}) t[code] = exp_kw_tsda<B>;
  t[EC_TLYA] = exp_kw_tlya<B>;
  t[EC_I2N] = exp_kw_i2n<B>;
  t[EC_SID] = exp_kw_sid<B>;
  t[EC_OD] = exp_kw_od<B>;
  for (WORD code : {EC_SINP, EC_SOUT, EC_INUM, EC_ONUM}) t[code] = exp_kw_none<B>;
  t[EC_XPT] = exp_kw_xpt<B>;
  t[EC_XPD] = exp_kw_xpd<B>;
  for (WORD code : {EC_PGM, EC_PST}) t[code] = exp_kw_pgm<B>;
  for (WORD code : {EC_PGD, EC_PSD}) t[code] = exp_kw_pgd<B>;
  return t;
}

template <ExpBuild B>
constexpr std::array<ExpHandler<B>, EXP_CODE_COUNT> exp_handlers = make_handlers<B>();

}  // namespace

// ---- One nesting level ----

template <ExpBuild B>
int _EvaluateExpression(int nLevel, int nSource, EXP* calling_exp, const char* pszOriginalTextSource,
                        const char* pszTextSource, BOOL parse_all, BOOL create, int avh_index, SDVIDX tooindex,
                        TALLY_OBJECT_TYPE tootype) {
  if constexpr (exp_positions<B>) calling_exp->source[0] = static_cast<WORD>(nSource);
  calling_exp->szResult[0] = '\0';
  calling_exp->length = 0;
  if (ExpRun* run = exp_run) {
    if (run->exhausted) return 0;
    if (++run->count > run->budget) {
      run->exhausted = true;
      return 0;
    }
  }
  if (nLevel > expression_complexity) {
    // Within a front-end call the refusal is counted above and reported once by the
    // front end: a text that recurses to the limit refuses millions of levels, and a
    // line for each would flood the output.
    if (ExpRun* run = exp_run) run->too_deep = true;
    else dbg_printf("\nEvaluateExp - too complex");
    return 0;
  }
  exp_debug_level_entry(nLevel, calling_exp, exp_unit_type<B>(calling_exp), pszTextSource);

  ExpLevel<B> L;
  L.nLevel = nLevel;
  L.nSource = nSource;
  L.calling_exp = calling_exp;
  L.original = pszOriginalTextSource;
  L.text = pszTextSource;
  L.parse_all = parse_all;
  L.create = create;
  L.avh_index = avh_index;
  L.tooindex = tooindex;
  L.tootype = tootype;
  L.prepare(&L.exp1);
  L.prepare(&L.exp2);

  bool in_single = false;
  bool in_double = false;
  for (char c; (c = L.at()) != '\0';) {
    if (exp_cut_short()) break;
    if (in_single || in_double) {
      if ((in_single && c == '\'') || (in_double && c == '"')) in_single = in_double = false;
      else L.put(c, L.pos());
      ++L.nsrc;
    } else {
      switch (c) {
        case '"':
          in_double = true;
          ++L.nsrc;
          break;
        case '\'':
          in_single = true;
          ++L.nsrc;
          break;
        case '(':
          // A group: the results of its elements, concatenated.
          ++L.nsrc;
          while (L.at() != '\0') {
            const int n = L.arg(&L.exp1);
            L.append(&L.exp1);
            L.skip_spaces();
            if (L.at() == ')') {
              ++L.nsrc;
              break;
            }
            if (n == 0 || exp_cut_short()) {
              // Refused for depth (nothing consumed): the level ends here rather than
              // reading the refused text as plain text of its own.
              L.ended = true;
              break;
            }
          }
          break;
        case ')':
          if (L.call_open) {
            L.call_open = false;
            ++L.nsrc;
          } else {
            L.ended = true;
          }
          break;
        case ',':
          ++L.nsrc;
          L.ended = true;
          break;
        default:
          if (L.call_open) {
            // The handler left arguments unread: evaluate and discard them.
            while (L.at() != ')' && L.at() != '\0') {
              const int n = L.arg(&L.exp1);
              L.skip_spaces();
              if (n == 0 || exp_cut_short()) {
                L.ended = true;  // refused for depth, as in a group
                break;
              }
            }
            L.call_open = false;
          } else {
            WORD code = EXP_CODE_NONE;
            const int taken = GetCode(L.text + L.nsrc, &code);
            if (taken > 0) {
              L.kw_pos = L.pos();
              L.code = code;
              L.nsrc += taken;
              L.call_open = true;
              if (const ExpHandler<B> handler = exp_handlers<B>[code]) handler(L);
            } else {
              L.put(c, L.pos());
              ++L.nsrc;
            }
          }
          break;
      }
    }
    if (L.ended) break;
    if (nLevel > 0 && !L.call_open && !in_single && !in_double && L.at() == ' ') break;
  }

  if constexpr (exp_positions<B>) calling_exp->source[L.nres] = static_cast<WORD>(nSource + L.nsrc);
  calling_exp->szResult[L.nres] = '\0';
  calling_exp->length = L.nres;
  exp_debug_level_exit(B == EXPB_EDIT, exp_unit_type<B>(calling_exp), calling_exp, pszTextSource);
  return L.nsrc;
}

template int _EvaluateExpression<EXPB_EDIT>(int, int, EXP*, const char*, const char*, BOOL, BOOL, int, SDVIDX,
                                            TALLY_OBJECT_TYPE);
template int _EvaluateExpression<EXPB_SDV>(int, int, EXP*, const char*, const char*, BOOL, BOOL, int, SDVIDX,
                                           TALLY_OBJECT_TYPE);
template int _EvaluateExpression<EXPB_ROC>(int, int, EXP*, const char*, const char*, BOOL, BOOL, int, SDVIDX,
                                           TALLY_OBJECT_TYPE);
template int _EvaluateExpression<EXPB_BTN>(int, int, EXP*, const char*, const char*, BOOL, BOOL, int, SDVIDX,
                                           TALLY_OBJECT_TYPE);

// ---- Front ends ----

namespace {

// The evaluation locks of a front end (dbgpage_rwlock, expcode_rws, eval_rwlock and
// the order check at level 47), released in reverse order.
class EvaluationLocks {
 public:
  explicit EvaluationLocks(TALLY_OBJECT_TYPE tootype) {
    pthread_rwlock_rdlock(&dbgpage_rwlock);
    expcode_ = expression_evaluation_lock != FALSE;
    if (expcode_) rws_lockw(&expcode_rws);
    if (gpi_prioritization_lock) {
      if (tootype == TOOBJ_UMD) {
        // A display evaluation waits until no other evaluation holds the lock.
        pthread_rwlock_wrlock(&eval_rwlock);
        pthread_rwlock_unlock(&eval_rwlock);
      } else {
        pthread_rwlock_rdlock(&eval_rwlock);
        eval_held_ = true;
      }
    }
    rws_lock_check(47);
  }
  ~EvaluationLocks() {
    rws_lock_uncheck();
    if (eval_held_) pthread_rwlock_unlock(&eval_rwlock);
    if (expcode_) rws_unlockw(&expcode_rws);
    pthread_rwlock_unlock(&dbgpage_rwlock);
  }
  EvaluationLocks(const EvaluationLocks&) = delete;
  EvaluationLocks& operator=(const EvaluationLocks&) = delete;

 private:
  bool expcode_ = false;
  bool eval_held_ = false;
};

// The budget of one front-end call, installed for the calling thread, and the call's
// bracket of the work-area pool.
class RunScope {
 public:
  RunScope() : saved_(exp_run) {
    run_.budget = exp_evaluation_budget;
    exp_run = &run_;
    exp_wksp_call_begin();
  }
  ~RunScope() {
    exp_wksp_call_end();
    exp_run = saved_;
  }
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  bool exhausted() const { return run_.exhausted; }
  bool too_deep() const { return run_.too_deep; }

 private:
  ExpRun run_;
  ExpRun* saved_;
};

template <ExpBuild B>
void set_unit(EXP* e, const void* unit) {
  if constexpr (B == EXPB_EDIT || B == EXPB_SDV) e->unit_sdv = static_cast<const UNIT_SDV*>(unit);
  else if constexpr (B == EXPB_ROC) e->unit_roc = static_cast<const UNIT_ROC*>(unit);
  else e->unit_btn = static_cast<const UNIT_BTN*>(unit);
}

// The evaluated object's 32-bit index (EXP::index, the tally output object): a status
// device's as it is, an output control's or a button's 16-bit index widened with its
// none kept none.
constexpr DEVIDX object_index(SDVIDX index) { return index; }
constexpr DEVIDX object_index(MEMIDX index) { return devidx_from_memidx(index); }

// What a check of a text (exp_check_text) learns: whether the call was cut short (it is
// then reported at once and kept nowhere) and the report's text.
struct CheckOutcome {
  bool cut = false;
  char* why = nullptr;
  WORD why_size = 0;
};

template <ExpBuild B, typename UNIT, typename IDX>
int front_end(const char* name, char* pszResultText, const char* pszSourceText, WORD* piSourcePos, IDX index,
              const UNIT* unit, WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype,
              const char* cfile, int line, CheckOutcome* checked = nullptr) {
  EXP exp;
  exp.unit_sdv = nullptr;
  exp.unit_roc = nullptr;
  exp.unit_btn = nullptr;
  set_unit<B>(&exp, unit);
  exp.index = object_index(index);
  exp.length = 0;
  exp.igs_level = 0;
  exp.option = 0;
  exp.szResult[0] = '\0';

  if (strlen(pszSourceText) > static_cast<size_t>(EXP_TEXT_MAX)) _report_error(RPT_FATAL, "", cfile, line, TRUE, FALSE);
  if constexpr (B != EXPB_EDIT) {
    // A text that ran out of budget, with nothing it reads changed since, gives the
    // same result again: it is not evaluated again (see exp_refusal.cpp). The editor
    // always evaluates: it wants the source positions, and an edit changes the text.
    WORD held_consumed = 0;
    if (exp_refusal_held(name, tootype, exp.index, pszSourceText, pszResultText, &held_consumed)) {
      if (parsed != nullptr) *parsed = held_consumed;
      return static_cast<int>(strlen(pszResultText)) + 1;
    }
  }
  exp_debug_front_end_start(B == EXPB_EDIT, exp.index);
  if (unit != nullptr && unit->cmdvar_event != nullptr) unit->cmdvar_event(index, EXP_CMDVAR_START);

  int consumed;
  bool cut_short;
  bool too_deep;
  {
    std::optional<EvaluationLocks> locks;
    if constexpr (B != EXPB_ROC) locks.emplace(tootype);
    const DWORD avh = exp_auto_variable_alloc();
    {
      RunScope run;
      consumed = _EvaluateExpression<B>(0, 0, &exp, pszSourceText, pszSourceText, parse_all, create,
                                        static_cast<int>(avh), exp.index, tootype);
      cut_short = run.exhausted();
      too_deep = run.too_deep();
    }
    exp_auto_variable_free(avh);
    if (unit != nullptr && unit->cmdvar_event != nullptr) unit->cmdvar_event(index, EXP_CMDVAR_END);
    exp_debug_front_end_end();
    if (parsed != nullptr) *parsed = static_cast<WORD>(consumed);
    if (static_cast<const void*>(unit) == static_cast<const void*>(pszResultText)) LOG_ERROR(RPT_FATAL, "");
    memcpy(pszResultText, exp.szResult, static_cast<size_t>(exp.length) + 1);
    if constexpr (B == EXPB_EDIT) {
      if (static_cast<const void*>(unit) == static_cast<const void*>(pszResultText)) LOG_ERROR(RPT_FATAL, "");
      if (piSourcePos != nullptr)
        memcpy(piSourcePos, exp.source, (static_cast<size_t>(exp.length) + 1) * sizeof(WORD));
    }
  }
  if (static_cast<const void*>(unit) == static_cast<const void*>(pszResultText)) LOG_ERROR(RPT_FATAL, "");

  if (debug_flag[70] && (debug_output_verbosity & 0x2) != 0 && exp.length == 0 && pszSourceText[0] != '\0')
    dbg_printf("\n%s(%x): <%s>=<>", name, static_cast<unsigned>(index), pszSourceText);
  if (cut_short || too_deep) {
    char object_name[32] = "";
    if (unit != nullptr && unit->get_name != nullptr) unit->get_name(object_name, sizeof object_name - 1, index);
    if (checked != nullptr) {
      checked->cut = true;
      exp_refusal_check_report(name, exp.index, object_name, pszSourceText, cut_short, checked->why,
                               checked->why_size, cfile, line);
    } else {
      exp_refusal_report(name, tootype, exp.index, object_name, pszSourceText, exp.szResult,
                         static_cast<WORD>(consumed), cut_short, cfile, line);
    }
  }
  return exp.length + 1;
}

// Installs a check's variable table for the calling thread for the scope.
class CheckScope {
 public:
  explicit CheckScope(ExpCheck* check) : saved_(exp_check) { exp_check = check; }
  ~CheckScope() { exp_check = saved_; }
  CheckScope(const CheckScope&) = delete;
  CheckScope& operator=(const CheckScope&) = delete;

 private:
  ExpCheck* saved_;
};

}  // namespace

int _GetResultTextEdit(char* pszResultText, const char* pszSourceText, WORD* piSourcePos, SDVIDX index,
                       const UNIT_SDV* unit_sdv, WORD* parsed, BOOL parse_all, BOOL create,
                       TALLY_OBJECT_TYPE tootype, const char* cfile, int line) {
  return front_end<EXPB_EDIT>("_GetResultTextEdit", pszResultText, pszSourceText, piSourcePos, index, unit_sdv,
                              parsed, parse_all, create, tootype, cfile, line);
}

BOOL exp_check_text(const char* text, SDVIDX index, const UNIT_SDV* unit_sdv, char* why, WORD why_size,
                    const char* cfile, int line) {
  if (why != nullptr && why_size > 0) why[0] = '\0';
  if (text == nullptr || strlen(text) > static_cast<size_t>(EXP_TEXT_MAX)) return FALSE;
  // The device's own unit, except that the device's command-variable state is left as
  // it is: the check is no evaluation of the device.
  UNIT_SDV quiet{};
  if (unit_sdv != nullptr) {
    quiet = *unit_sdv;
    quiet.cmdvar_event = nullptr;
  }
  ExpCheck check;
  CheckScope scope(&check);
  char result[EXP_TEXT_SIZE];
  WORD positions[EXP_TEXT_SIZE];
  CheckOutcome outcome;
  outcome.why = why;
  outcome.why_size = why_size;
  front_end<EXPB_EDIT>("_GetResultTextEdit", result, text, positions, index, unit_sdv != nullptr ? &quiet : nullptr,
                       nullptr, FALSE, FALSE, TOOBJ_NULL, cfile, line, &outcome);
  return outcome.cut ? TRUE : FALSE;
}

int _GetResultTextSdv(char* pszResultText, const char* pszSourceText, SDVIDX index, const UNIT_SDV* unit_sdv,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line) {
  return front_end<EXPB_SDV>("_GetResultTextSdv", pszResultText, pszSourceText, nullptr, index, unit_sdv, parsed,
                             parse_all, create, tootype, cfile, line);
}

int _GetResultTextRoc(char* pszResultText, const char* pszSourceText, MEMIDX index, const UNIT_ROC* unit_roc,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line) {
  return front_end<EXPB_ROC>("_GetResultTextRoc", pszResultText, pszSourceText, nullptr, index, unit_roc, parsed,
                             parse_all, create, tootype, cfile, line);
}

int _GetResultTextBtn(char* pszResultText, const char* pszSourceText, MEMIDX index, const UNIT_BTN* unit_btn,
                      WORD* parsed, BOOL parse_all, BOOL create, TALLY_OBJECT_TYPE tootype, const char* cfile,
                      int line) {
  return front_end<EXPB_BTN>("_GetResultTextBtn", pszResultText, pszSourceText, nullptr, index, unit_btn, parsed,
                             parse_all, create, tootype, cfile, line);
}
