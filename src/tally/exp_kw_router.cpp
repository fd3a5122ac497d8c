// Router, signal and tally keywords: names of router inputs and outputs, crosspoints,
// source traces and lists, on-air and tally-area questions. Each handler evaluates its
// arguments and hands them to a text builder of the traces, the tally areas or the
// router, which registers the evaluated object on what it reads.
#include <array>
#include <cstdlib>
#include <cstring>

#include "router/rxpt.h"
#include "tally/exp_internal.h"
#include "tally/tally_options.h"
#include "tally/trace.h"
#include "tally/trace2.h"

namespace {

constexpr WORD kWork = EXP_TEXT_SIZE;  // a builder's work area

// N argument work areas from the pool, evaluated in order; given back at scope end.
template <int N>
class Args {
 public:
  Args() {
    for (EXP*& e : exps_) e = exp_wksp_alloc();
  }
  ~Args() {
    for (EXP* e : exps_) exp_wksp_free(e);
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  bool ok() const {
    for (EXP* e : exps_)
      if (e == nullptr) return false;
    return true;
  }
  // Evaluates the arguments; the characters the last one consumed.
  template <ExpBuild B>
  int read(ExpLevel<B>& L) {
    int last = 0;
    for (EXP* e : exps_) {
      L.prepare(e);
      last = L.arg(e);
    }
    return last;
  }
  const char* operator[](int i) const { return exps_[i]->szResult; }

 private:
  std::array<EXP*, N> exps_{};
};

template <ExpBuild B>
DWORD option_of(const ExpLevel<B>& L) {
  return L.calling_exp->option;
}

using StraDisplay = WORD (*)(char*, WORD, const char*, const char*, const char*, const char*, const TALLY_TEXTS&, BOOL,
                             BOOL, DWORD, SDVIDX, TALLY_OBJECT_TYPE);

template <ExpBuild B>
void emit_built(ExpLevel<B>& L, const char* text, WORD length) {
  L.emit(text, length);
}

}  // namespace

// S(resource, style)
template <ExpBuild B>
void exp_kw_s(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  char buf[kWork];
  WORD n = str_style(L.exp1.szResult, L.exp2.szResult, buf, kWork, L.tooindex, L.tootype);
  // A plain name loses its level name and the blanks before it: "CAM 2 [1]" is "CAM 2".
  if (strstr(L.exp1.szResult, "::") == nullptr)
    while (n > 0 && buf[n - 1] == ' ') --n;
  emit_built(L, buf, n);
}
EXP_INSTANTIATE(exp_kw_s)

// SRC(output resource, source number)
template <ExpBuild B>
void exp_kw_src(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  char buf[kWork];
  emit_built(L, buf,
             str_trace_device_output(L.exp1.szResult, L.exp2.szResult, buf, kWork, L.create, TRUE, option_of(L),
                                     L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_src)

// SL(output resource, style, display length, pgm, pst, nml[, separator]): the seventh
// argument counts when its evaluation consumed at least one character.
template <ExpBuild B>
void exp_kw_sl(ExpLevel<B>& L) {
  Args<7> a;
  if (!a.ok()) return;
  const bool has_sep = a.read(L) > 0;
  char buf[kWork];
  const char* sep = has_sep ? a[6] : nullptr;
  const UNIT_TYPE unit = exp_unit_type<B>(L.calling_exp);
  if (trace_onair_enable) {
    emit_built(L, buf,
               str_get_source_list(buf, kWork, a[0], a[1], a[2], a[3], a[4], a[5], sep, L.create, TRUE, option_of(L),
                                   unit, L.tooindex, L.tootype));
    return;
  }
  // Tally area 1: type 1 program, type 2 preset, nml the default attribute.
  const TALLY_TEXTS tly = {{a[3], a[4], "", "", "", "", "", ""}};
  emit_built(L, buf,
             stra_get_source_list(buf, kWork, a[0], a[1], a[2], "1", a[5], tly, sep, L.create, TRUE, option_of(L),
                                  unit, L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_sl)

// TSD, TSS, TSX(resource, style, pgm, pst, nml)
template <ExpBuild B>
void exp_kw_tsd(ExpLevel<B>& L) {
  Args<5> a;
  if (!a.ok()) return;
  a.read(L);
  char buf[kWork];
  if (trace_onair_enable) {
    using Builder = WORD (*)(char*, WORD, const char*, const char*, const char*, const char*, const char*, BOOL, BOOL,
                             DWORD, SDVIDX, TALLY_OBJECT_TYPE);
    const Builder build = L.code == EC_TSD ? str_dst_display : L.code == EC_TSS ? str_src_display : str_status_display;
    emit_built(L, buf,
               build(buf, kWork, a[0], a[1], a[2], a[3], a[4], L.create, TRUE, option_of(L), L.tooindex, L.tootype));
    return;
  }
  const TALLY_TEXTS tly = {{a[2], a[3], "", "", "", "", "", ""}};
  const StraDisplay build = L.code == EC_TSD ? stra_dst_display : L.code == EC_TSS ? stra_src_display : stra_status_display;
  emit_built(L, buf, build(buf, kWork, a[0], a[1], "1", a[4], tly, L.create, TRUE, option_of(L), L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_tsd)

// SLA(output resource, style, display length, tally area, default attribute, eight
// tally-type texts, separator)
template <ExpBuild B>
void exp_kw_sla(ExpLevel<B>& L) {
  Args<14> a;
  if (!a.ok()) return;
  a.read(L);
  const TALLY_TEXTS tly = {{a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12]}};
  char buf[kWork];
  emit_built(L, buf,
             stra_get_source_list(buf, kWork, a[0], a[1], a[2], a[3], a[4], tly, a[13], L.create, TRUE, option_of(L),
                                  exp_unit_type<B>(L.calling_exp), L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_sla)

// TSDA, TSSA, TSXA(resource, style, tally area, default attribute, eight tally-type texts)
template <ExpBuild B>
void exp_kw_tsda(ExpLevel<B>& L) {
  Args<12> a;
  if (!a.ok()) return;
  a.read(L);
  const TALLY_TEXTS tly = {{a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11]}};
  const StraDisplay build =
      L.code == EC_TSDA ? stra_dst_display : L.code == EC_TSSA ? stra_src_display : stra_status_display;
  char buf[kWork];
  emit_built(L, buf, build(buf, kWork, a[0], a[1], a[2], a[3], tly, L.create, TRUE, option_of(L), L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_tsda)

// TLYA(input resource, tally area, tally type): "1" or "0".
template <ExpBuild B>
void exp_kw_tlya(ExpLevel<B>& L) {
  Args<3> a;
  if (!a.ok()) return;
  a.read(L);
  const auto area = static_cast<TLYIDX>(static_cast<WORD>(exp_atol(a[1]) & 0xFFFF));
  const auto type = static_cast<TLYIDX>(static_cast<WORD>(exp_atol(a[2]) & 0xFFFF));
  const BOOL on = check_tally_input(a[0], area, type, L.create, TRUE, option_of(L), L.tooindex, L.tootype);
  L.emit(on ? "1" : "0", 1);
}
EXP_INSTANTIATE(exp_kw_tlya)

// I2N(GPI start, GPI count, input start)
template <ExpBuild B>
void exp_kw_i2n(ExpLevel<B>& L) {
  Args<3> a;
  if (!a.ok()) return;
  a.read(L);
  char buf[kWork];
  emit_built(L, buf, str_set_virtual_mixer(buf, kWork, a[0], a[1], a[2], L.create, L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_i2n)

// SID(input resource, output resource, ...): position of the first output the input
// feeds, "0" when none; outputs after the match are evaluated but not traced.
template <ExpBuild B>
void exp_kw_sid(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  unsigned matched = 0;
  for (unsigned position = 1; L.at() != ')' && L.at() != '\0' && !exp_cut_short(); ++position) {
    L.prepare(&L.exp2);
    if (L.arg(&L.exp2) == 0) break;
    if (matched == 0 && str_src_on_output(L.exp2.szResult, L.exp1.szResult, L.create, TRUE, option_of(L),
                                          L.tooindex, L.tootype))
      matched = position;
  }
  L.close_call();
  L.emit_u(matched);
}
EXP_INSTANTIATE(exp_kw_sid)

// OD(input resource)
template <ExpBuild B>
void exp_kw_od(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  char buf[kWork];
  emit_built(L, buf, str_trace_destination(L.exp1.szResult, buf, kWork, L.create, TRUE, L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_od)

// SINP, SOUT, INUM, ONUM(x): the argument is evaluated, nothing is appended.
template <ExpBuild B>
void exp_kw_none(ExpLevel<B>& L) {
  L.arg(&L.exp1);
}
EXP_INSTANTIATE(exp_kw_none)

// XPT(output resource): the inputs the output selects.
template <ExpBuild B>
void exp_kw_xpt(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  if (exp_cut_short()) return;  // the name read only in part: nothing is looked up or made
  char buf[kWork];
  emit_built(L, buf,
             get_router_status(L.exp1.szResult, buf, kWork, L.create, TRUE, exp_unit_type<B>(L.calling_exp),
                               L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_xpt)

// XPD(): drops what this level wrote so far.
template <ExpBuild B>
void exp_kw_xpd(ExpLevel<B>& L) {
  L.nres = 0;
  L.calling_exp->szResult[0] = '\0';
}
EXP_INSTANTIATE(exp_kw_xpd)

// PGM, PST(input resource): "1" or "0", by the on-air trace or by tally area 1.
template <ExpBuild B>
void exp_kw_pgm(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  if (exp_cut_short()) return;  // the name read only in part: nothing is looked up or made
  const bool program = L.code == EC_PGM;
  BOOL on;
  if (trace_onair_enable)
    on = program ? check_program_input(L.exp1.szResult, L.create, TRUE, L.tooindex, L.tootype)
                 : check_preset_input(L.exp1.szResult, L.create, TRUE, L.tooindex, L.tootype);
  else
    on = check_tally_input(L.exp1.szResult, 1, program ? 1 : 2, L.create, TRUE, option_of(L), L.tooindex, L.tootype);
  L.emit(on ? "1" : "0", 1);
}
EXP_INSTANTIATE(exp_kw_pgm)

// PGD, PSD(input resource, second argument): the program or preset destination the
// input feeds; the second argument is evaluated and never shown.
template <ExpBuild B>
void exp_kw_pgd(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.prepare(&L.exp2);
  L.arg(&L.exp2);
  char buf[kWork];
  const auto build = L.code == EC_PGD ? trace_program_destination : trace_preset_destination;
  emit_built(L, buf, build(L.exp1.szResult, L.exp2.szResult, buf, kWork, L.create, TRUE, L.tooindex, L.tootype));
}
EXP_INSTANTIATE(exp_kw_pgd)
