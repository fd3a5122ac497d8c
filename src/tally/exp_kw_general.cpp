// Text, arithmetic, logic and control keywords: VAL, ADD .. GE, EQ, LEN, POS, SS, TR,
// TL, UC, LC, IF, ON and DO. Numbers travel between keywords as decimal text and are
// computed on unsigned 64-bit values.
#include <cstring>

#include "tally/exp_internal.h"

namespace {

// Work area from the pool, returned when the scope ends.
class WorkArea {
 public:
  WorkArea() : exp_(exp_wksp_alloc()) {}
  ~WorkArea() { exp_wksp_free(exp_); }
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;
  EXP* get() const { return exp_; }

 private:
  EXP* exp_;
};

}  // namespace

template <ExpBuild B>
void exp_kw_val(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.emit_u(static_cast<unsigned char>(L.exp1.szResult[0]));
}
EXP_INSTANTIATE(exp_kw_val)

// ADD SUB MUL DIV MOD NOT AND OR XOR BN BA BO BX LT LE GT GE.
template <ExpBuild B>
void exp_kw_arith(ExpLevel<B>& L) {
  const WORD code = L.code;
  const bool compare = code == EC_LT || code == EC_LE || code == EC_GT || code == EC_GE;
  const bool unary = code == EC_NOT || code == EC_BN;

  // Comparisons take an operand as a number only when it is all digits.
  auto operand = [&](const EXP& e, bool* numeric) -> DDWORD {
    *numeric = !compare || exp_all_digits(e.szResult);
    return *numeric ? exp_read64(e.szResult) : 0;
  };
  bool num_a = false;
  bool num_b = false;
  L.arg(&L.exp1);
  const DDWORD a = operand(L.exp1, &num_a);
  DDWORD b = 0;
  if (!unary) {
    L.arg(&L.exp2);
    b = operand(L.exp2, &num_b);
  }

  DDWORD value = 0;
  switch (code) {
    case EC_ADD: value = a + b; break;
    case EC_SUB: value = a - b; break;
    case EC_MUL: value = a * b; break;
    case EC_DIV: value = b == 0 ? 0 : a / b; break;
    case EC_MOD: value = b == 0 ? a : a % b; break;
    case EC_NOT: value = a == 0; break;
    case EC_AND: value = a != 0 && b != 0; break;
    case EC_OR: value = a != 0 || b != 0; break;
    case EC_XOR: value = (a != 0) != (b != 0); break;
    case EC_BN: value = ~a; break;
    case EC_BA: value = a & b; break;
    case EC_BO: value = a | b; break;
    case EC_BX: value = a ^ b; break;
    default: {
      // LT LE GT GE: numbers when both are numbers, otherwise the texts.
      int order;
      if (num_a && num_b) order = a < b ? -1 : (a > b ? 1 : 0);
      else order = strcmp(L.exp1.szResult, L.exp2.szResult);
      if (code == EC_LT) value = order < 0;
      else if (code == EC_LE) value = order <= 0;
      else if (code == EC_GT) value = order > 0;
      else value = order >= 0;
      break;
    }
  }
  if (code == EC_BN || code == EC_BA || code == EC_BO || code == EC_BX) L.emit_llu(value);
  else L.emit_lld(static_cast<long long>(value));
}
EXP_INSTANTIATE(exp_kw_arith)

// EQ(x, a1, a2, ...): the number of the first ai equal to x; every argument is evaluated.
template <ExpBuild B>
void exp_kw_eq(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  const bool numeric = exp_numeric(L.exp1.szResult);
  const long long x = exp_atol(L.exp1.szResult);
  unsigned found = 0;
  for (unsigned k = 1; L.at() != ')' && L.at() != '\0'; ++k) {
    const int n = L.arg(&L.exp2);
    if (found == 0) {
      const bool match = numeric ? exp_numeric(L.exp2.szResult) && exp_atol(L.exp2.szResult) == x
                                 : strcmp(L.exp2.szResult, L.exp1.szResult) == 0;
      if (match) found = k;
    }
    // An argument refused for depth (or cut short) consumed nothing: stop here.
    if (n == 0 || exp_cut_short()) break;
  }
  L.emit_u(found);
  L.close_call();
}
EXP_INSTANTIATE(exp_kw_eq)

template <ExpBuild B>
void exp_kw_len(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.emit_lld(static_cast<long long>(L.exp1.length));
}
EXP_INSTANTIATE(exp_kw_len)

// POS(needle, haystack, start): 1-based position of the first match (a negative start:
// the first position where every needle character differs), 0 when none.
template <ExpBuild B>
void exp_kw_pos(ExpLevel<B>& L) {
  WorkArea third;
  if (third.get() == nullptr) return;  // reported by the pool; the scan discards the arguments
  L.prepare(third.get());
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  L.arg(third.get());
  int start = static_cast<SHORT>(static_cast<WORD>(exp_atol(third.get()->szResult) & 0xFFFF));
  if (start == 0) return;
  const bool mismatch = start < 0;
  if (mismatch) start = -start;
  const char* needle = L.exp1.szResult;
  const char* hay = L.exp2.szResult;
  const int hlen = L.exp2.length;
  int p = start - 1;
  if (p > hlen) p = hlen;
  unsigned result = 0;
  for (; p < hlen; ++p) {
    int i = 0;
    bool ok = true;
    for (; needle[i] != '\0' && hay[p + i] != '\0'; ++i) {
      const bool equal = needle[i] == hay[p + i];
      if (equal == mismatch) {
        ok = false;
        break;
      }
    }
    if (ok && needle[i] == '\0') {
      result = static_cast<unsigned>(p + 1);
      break;
    }
  }
  L.emit_u(result);
}
EXP_INSTANTIATE(exp_kw_pos)

// SS(text, start, count).
template <ExpBuild B>
void exp_kw_ss(ExpLevel<B>& L) {
  const int first = L.pos();
  const int last = first + L.arg(&L.exp1) - 1;
  L.arg(&L.exp2);
  long long start = exp_atol(L.exp2.szResult);
  if (start < 1) start = 1;
  L.arg(&L.exp2);
  long long count = exp_atol(L.exp2.szResult);
  if (count < 0) count = 0;
  const long long len = L.exp1.length;
  const long long skip = start - 1 < len ? start - 1 : len;
  const long long take = count < len - skip ? count : len - skip;
  L.emit_from(L.exp1.szResult + skip, static_cast<int>(take), first + static_cast<int>(skip), last);
}
EXP_INSTANTIATE(exp_kw_ss)

// TR, TL, UC, LC: the argument transformed, at the positions of its own characters.
template <ExpBuild B>
void exp_kw_trim_case(ExpLevel<B>& L) {
  const int first = L.pos();
  const int last = first + L.arg(&L.exp1) - 1;
  char* s = L.exp1.szResult;
  int n = L.exp1.length;
  int skipped = 0;
  switch (L.code) {
    case EC_TR:
      while (n > 0 && s[n - 1] == ' ') --n;
      break;
    case EC_TL:
      while (skipped < n && s[skipped] == ' ') ++skipped;
      break;
    case EC_UC:
      for (int i = 0; i < n; ++i)
        if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
      break;
    default:
      for (int i = 0; i < n; ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
      break;
  }
  L.emit_from(s + skipped, n - skipped, first + skipped, last);
}
EXP_INSTANTIATE(exp_kw_trim_case)

// IF(condition, then, else): all three are evaluated.
template <ExpBuild B>
void exp_kw_if(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  const bool truth = exp_read64(L.exp1.szResult) != 0;
  const int then_pos = L.pos();
  const int then_last = then_pos + L.arg(&L.exp2) - 1;
  const int else_pos = L.pos();
  const int else_last = else_pos + L.arg(&L.exp1) - 1;
  if (truth) L.emit_from(L.exp2.szResult, L.exp2.length, then_pos, then_last);
  else L.emit_from(L.exp1.szResult, L.exp1.length, else_pos, else_last);
}
EXP_INSTANTIATE(exp_kw_if)

// ON(selector, text0, text1, ...): every argument is evaluated, the selected one kept.
template <ExpBuild B>
void exp_kw_on(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  const long long selector = exp_numeric(L.exp1.szResult) ? exp_atol(L.exp1.szResult) : -1;
  for (long long k = 0; L.at() != ')' && L.at() != '\0'; ++k) {
    const int first = L.pos();
    const int n = L.arg(&L.exp2);
    if (k == selector) L.emit_from(L.exp2.szResult, L.exp2.length, first, first + n - 1);
    if (n == 0 || exp_cut_short()) break;
  }
  L.close_call();
}
EXP_INSTANTIATE(exp_kw_on)

// DO(condition, body): at most 100 passes over the same text; the body is evaluated in
// every pass and appended while the condition is not 0.
template <ExpBuild B>
void exp_kw_do(ExpLevel<B>& L) {
  constexpr int kPasses = 100;
  const int start = L.nsrc;
  int consumed = 0;  // both arguments as read in the last complete pass
  for (int pass = 0; pass < kPasses; ++pass) {
    L.nsrc = start;
    L.arg(&L.exp1);
    const long long condition = exp_atol(L.exp1.szResult);
    const int body = L.pos();
    const int body_last = body + L.arg(&L.exp2) - 1;
    if (exp_cut_short()) break;  // an unfinished pass appends and consumes nothing
    consumed = L.nsrc - start;
    if (condition == 0) break;
    L.emit_from(L.exp2.szResult, L.exp2.length, body, body_last);
  }
  L.nsrc = start + consumed;
}
EXP_INSTANTIATE(exp_kw_do)
