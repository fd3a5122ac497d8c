// Display-code keywords (LIN DUR AC AJ AF AG CH GC) and the conversion, colour and
// option keywords (CHR B2N N2B RGB HSB OPT HEX H2D D2H). The tokens written here are
// what every display driver reads from a result text: a keyword, '(', an unsigned
// decimal number without leading zeros (the font token may carry a '-'), ')'.
#include <cctype>
#include <cstring>

#include "platform/bformat.h"
#include "platform/strutil.h"
#include "statdev/stdcolor.h"
#include "tally/exp_internal.h"

long NormalizeTime(long lTime) {
  if (lTime >= 1 && lTime <= 4) return 5;
  if (lTime < 1276) return (lTime + 4) / 5 * 5;
  return 1275;
}

template <ExpBuild B>
void exp_kw_display(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  const char* text = L.exp1.szResult;
  const bool minus = text[0] == '-';
  long long value;
  if (L.code == EC_AC && exp_unit_type<B>(L.calling_exp) == EXP_STATDEV &&
      isalpha(static_cast<unsigned char>(text[0])))
    value = set_stdcolour(L.calling_exp->index, text);
  else
    value = exp_atol(text);

  // LIN, AJ and DUR refuse negative values too: a negative number would be written as
  // its 32-bit complement (LIN(4294967295)), outside the range drivers index by.
  bool accepted;
  switch (L.code) {
    case EC_LIN: accepted = value >= 0 && value <= 31; break;
    case EC_DUR:
      value = NormalizeTime(static_cast<long>(value)) / 5;
      accepted = value >= 0 && value <= 255;
      break;
    case EC_AJ: accepted = value >= 0 && value <= 10; break;
    case EC_AF: accepted = value <= 255; break;
    case EC_AG: accepted = value >= 1 && value <= NumGraphicGroup; break;
    case EC_CH: accepted = value >= 1 && value <= 69; break;
    case EC_GC:
      value -= 1;
      accepted = true;
      break;
    default: accepted = true; break;  // AC
  }
  if (!accepted) return;
  char token[32];
  int n;
  if (L.code == EC_AF && minus)
    // The magnitude's low 32 bits, negated in unsigned arithmetic: defined for the most
    // negative value too, which a saturated number text gives.
    n = MySnprintf(token, sizeof token, "%s(-%u)", pszCodes[L.code],
                   static_cast<unsigned>(0ULL - static_cast<unsigned long long>(value)));
  else
    n = MySnprintf(token, sizeof token, "%s(%u)", pszCodes[L.code], static_cast<unsigned>(value));
  L.emit(token, n);
}
EXP_INSTANTIATE(exp_kw_display)

// CHR(code): the character of the leading digits' value modulo 256; nothing for 0.
template <ExpBuild B>
void exp_kw_chr(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  unsigned value = 0;
  for (const char* p = L.exp1.szResult; *p >= '0' && *p <= '9'; ++p) value = (value * 10u + (*p - '0')) & 0xFFFFu;
  const char c = static_cast<char>(value & 0xFF);
  if (c != '\0') L.emit(&c, 1);
}
EXP_INSTANTIATE(exp_kw_chr)

namespace {
// An empty offset counts as 0.
const char* offset_text(const EXP& e) { return e.szResult[0] == '\0' ? "0" : e.szResult; }
}  // namespace

// B2N(mask, offset): the numbers offset + i of the set bits i of mask.
template <ExpBuild B>
void exp_kw_b2n(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  const char* offset = offset_text(L.exp2);
  if (!exp_all_digits(L.exp1.szResult) || !exp_all_digits(offset)) return;
  char list[EXP_TEXT_SIZE];
  const WORD n = bitmap_to_list(list, sizeof list, exp_read64(L.exp1.szResult),
                                static_cast<DWORD>(exp_atol(offset)));
  L.emit(list, n);
}
EXP_INSTANTIATE(exp_kw_b2n)

// N2B(list, offset): the mask of the numbers of list, each setting bit
// (number - offset) modulo 64.
template <ExpBuild B>
void exp_kw_n2b(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  const char* offset = offset_text(L.exp2);
  if (!exp_all_digits(offset)) return;
  // The bits at offset 0, turned right by the offset: bit n moves to (n - offset) mod 64.
  const unsigned turn = static_cast<unsigned>(static_cast<DDWORD>(exp_atol(offset)) % 64u);
  const DDWORD bits = list_to_bitmap(L.exp1.szResult, 0);
  L.emit_llu(turn == 0 ? bits : (bits >> turn) | (bits << (64u - turn)));
}
EXP_INSTANTIATE(exp_kw_n2b)

// RGB(a, b, c, d) and HSB(a, b, c, d): "RGB(n)" / "HSB(n)" with
// n = a << 16 | b << 8 | c | d << 24, the keyword as the table spells it.
template <ExpBuild B>
void exp_kw_colour(ExpLevel<B>& L) {
  EXP* work[3] = {};
  for (EXP*& w : work) {
    w = exp_wksp_alloc();
    if (w == nullptr) {
      // Reported by the pool; nothing is appended and the scan discards the arguments.
      for (EXP* taken : work) exp_wksp_free(taken);
      return;
    }
    L.prepare(w);
  }
  L.arg(work[0]);
  L.arg(work[1]);
  L.arg(work[2]);
  L.arg(&L.exp1);
  const DDWORD a = static_cast<DDWORD>(exp_atol(work[0]->szResult));
  const DDWORD b = static_cast<DDWORD>(exp_atol(work[1]->szResult));
  const DDWORD c = static_cast<DDWORD>(exp_atol(work[2]->szResult));
  const DDWORD d = static_cast<DDWORD>(exp_atol(L.exp1.szResult));
  for (EXP* w : work) exp_wksp_free(w);
  const long long value = static_cast<long long>((a << 16) | (b << 8) | c | (d << 24));
  char token[48];
  const int n = MySnprintf(token, sizeof token, "%s(%lld)", pszCodes[L.code], value);
  L.emit(token, n);
}
EXP_INSTANTIATE(exp_kw_colour)

// OPT(name, state): sets or clears an option bit for the rest of this level.
template <ExpBuild B>
void exp_kw_opt(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.arg(&L.exp2);
  const char* name = L.exp1.szResult;
  const char* state = L.exp2.szResult;
  DWORD bit = 0;
  if (strcmp(name, "RENT") == 0) bit = EXP_OPTION_RENT;
  else if (strcmp(name, "MTLY") == 0) bit = EXP_OPTION_MTLY;
  if (bit == 0) return;
  DWORD& option = L.calling_exp->option;
  if (strcmp(state, "on") == 0 || strcmp(state, "1") == 0) option |= bit;
  else if (strcmp(state, "off") == 0 || strcmp(state, "0") == 0) option &= ~bit;
  else return;
  L.exp1.option = option;
  L.exp2.option = option;
}
EXP_INSTANTIATE(exp_kw_opt)

// HEX(text), H2D(text): the value of hexadecimal text; any other character gives 0.
template <ExpBuild B>
void exp_kw_hex(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  DDWORD value = 0;
  for (const char* p = L.exp1.szResult; *p != '\0'; ++p) {
    const char c = *p;
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else {
      value = 0;
      break;
    }
    value = (value << 4) + digit;
  }
  L.emit_llu(value);
}
EXP_INSTANTIATE(exp_kw_hex)

// D2H(number): lower-case hexadecimal digits of the 64-bit reading.
template <ExpBuild B>
void exp_kw_d2h(ExpLevel<B>& L) {
  L.arg(&L.exp1);
  L.emit_formatted("%llx", static_cast<unsigned long long>(exp_read64(L.exp1.szResult)));
}
EXP_INSTANTIATE(exp_kw_d2h)
