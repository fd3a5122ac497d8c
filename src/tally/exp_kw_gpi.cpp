// GPI input, alarm and port-status keywords: IV, IVT, IVC, IVR, IGM, IGS (GPI inputs of
// the I/O boxes and remote panels), ALX and ALN (the alarm controllers' status and
// names) and HST (the link state of a port, or a device's status from its driver).
//
// The GPI reads register the evaluated object on every input of the range they read,
// so a change of any of them evaluates the object again. Channels are numbered 0 to
// 10,239; a range is a first channel and a length.
#include <strings.h>

#include <array>
#include <cstring>
#include <string>

#include "comm/comled.h"
#include "comm/comm_private.h"
#include "gpi/gpiport.h"
#include "platform/dbgout.h"
#include "platform/strutil.h"
#include "statdev/statdev_drivers.h"
#include "system/option_globals.h"
#include "tally/exp_internal.h"
#include "tally/tally_hooks.h"

namespace {

constexpr DWORD kGpiChannels = 10240;
// IVC's answer is a 64-bit mask: one bit per input of the range.
constexpr WORD kMaskInputs = 64;
constexpr WORD kAllInputs = 0xFFFF;
constexpr int kFlagIgsDebug = 54;

// Logical port of each serial port number HST accepts after "COM" (1 to 13).
constexpr WORD kComPorts[14] = {0, 1, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0};

// Evaluates the next N arguments in order; those after the call's end stay empty.
// FALSE when an argument was refused for depth or the evaluation was cut short: the
// keyword then does nothing.
template <ExpBuild B, size_t N>
bool read_args(ExpLevel<B>& L, std::array<std::string, N>& out) {
  for (std::string& text : out) {
    text.clear();
    if (L.at() == ')' || L.at() == '\0') continue;
    const int n = L.arg(&L.exp1);
    text.assign(L.exp1.szResult, static_cast<size_t>(L.exp1.length));
    if (n == 0 || exp_cut_short()) return false;
  }
  return true;
}

std::string or_default(const std::string& text, const char* fallback) { return text.empty() ? fallback : text; }

bool all_numeric(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts)
    if (!exp_all_digits(t->c_str())) return false;
  return true;
}

// A numeric argument as a 16-bit value. A number beyond 16 bits saturates at 65,535
// instead of wrapping, so that channel 65,536 is refused as out of range rather than
// read as input 0.
WORD exp_kw_gpi_number16(const std::string& digits) {
  DWORD value = 0;
  for (char c : digits) {
    value = value * 10u + static_cast<DWORD>(c - '0');
    if (value > 0xFFFF) return 0xFFFF;
  }
  return static_cast<WORD>(value);
}

// The length of a range kept within the 10,240 inputs and at most `most` long. The
// GPI layer checks only the first channel: a range running past the last input would
// reset, register or read beyond its tables. A first channel past the end is left to
// the GPI layer, which refuses it.
WORD range_length(WORD channel, WORD length, WORD most) {
  DWORD n = length < most ? length : most;
  if (channel < kGpiChannels && n > kGpiChannels - channel) n = kGpiChannels - channel;
  return static_cast<WORD>(n);
}

}  // namespace

// IV(channel): "1" while the input is on, else "0"; a non-numeric argument is HST's.
template <ExpBuild B>
void exp_kw_iv(ExpLevel<B>& L) {
  const int start = L.nsrc;
  L.arg(&L.exp1);
  if (exp_all_digits(L.exp1.szResult)) {
    const WORD channel = exp_kw_gpi_number16(L.exp1.szResult);
    L.emit(gpiport_input_read(channel, L.tooindex, L.tootype) ? "1" : "0");
    return;
  }
  L.nsrc = start;
  exp_kw_hst(L);
}
EXP_INSTANTIATE(exp_kw_iv)

// IVT(channel, hi_to_low, modulus): the input's edge count modulo the modulus.
template <ExpBuild B>
void exp_kw_ivt(ExpLevel<B>& L) {
  std::array<std::string, 3> a;
  if (!read_args(L, a)) return;
  const std::string hi_to_low = or_default(a[1], "1");
  const std::string modulus = or_default(a[2], "2");
  if (!all_numeric({&a[0], &hi_to_low, &modulus})) return;
  L.emit_u(gpiport_input_toggle_read(exp_kw_gpi_number16(a[0]), exp_kw_gpi_number16(hi_to_low), exp_kw_gpi_number16(modulus), L.tooindex,
                                     L.tootype));
}
EXP_INSTANTIATE(exp_kw_ivt)

// IVC(channel, length, hi_to_low, user bit, raw): the change mask of the range (raw) or
// whether any flag was set; the flags read are cleared.
template <ExpBuild B>
void exp_kw_ivc(ExpLevel<B>& L) {
  std::array<std::string, 5> a;
  if (!read_args(L, a)) return;
  const std::string length = or_default(a[1], "1");
  const std::string hi_to_low = or_default(a[2], "1");
  const std::string user_bit = or_default(a[3], "0");
  const bool raw = !a[4].empty() && a[4][0] != '0';
  if (!all_numeric({&a[0], &length, &hi_to_low, &user_bit})) return;
  const WORD channel = exp_kw_gpi_number16(a[0]);
  const DDWORD mask =
      gpiport_input_change_flag_read(channel, range_length(channel, exp_kw_gpi_number16(length), kMaskInputs),
                                     exp_kw_gpi_number16(hi_to_low), exp_kw_gpi_number16(user_bit) % 8, L.tooindex, L.tootype);
  if (raw) L.emit_llu(mask);
  else L.emit(mask != 0 ? "1" : "0");
}
EXP_INSTANTIATE(exp_kw_ivc)

// IVR(channel, length): clears the range's change flags and edge counts; IVR() every input.
template <ExpBuild B>
void exp_kw_ivr(ExpLevel<B>& L) {
  std::array<std::string, 2> a;
  if (!read_args(L, a)) return;
  if (a[0].empty()) {
    a[0] = "0";
    a[1] = "65535";
  } else if (a[1].empty()) {
    a[1] = "1";
  }
  if (!all_numeric({&a[0], &a[1]})) return;
  if (exp_checking()) return;  // a check of a text resets nothing
  const WORD channel = exp_kw_gpi_number16(a[0]);
  gpiport_input_status_reset(channel, range_length(channel, exp_kw_gpi_number16(a[1]), kAllInputs), L.tooindex, L.tootype);
}
EXP_INSTANTIATE(exp_kw_ivr)

// IGM(channel, length, offset, hi_to_low, cascade): the numbers of the range's inputs
// toggled on, then the cascade text.
template <ExpBuild B>
void exp_kw_igm(ExpLevel<B>& L) {
  std::array<std::string, 5> a;
  if (!read_args(L, a)) return;
  const std::string length = or_default(a[1], "1");
  const std::string offset = or_default(a[2], "0");
  const std::string hi_to_low = or_default(a[3], "1");
  if (!all_numeric({&a[0], &length, &hi_to_low, &offset})) return;
  const WORD channel = exp_kw_gpi_number16(a[0]);
  char text[EXP_TEXT_SIZE] = "";
  gpiport_input_mixer_group_read(text, sizeof text, channel, range_length(channel, exp_kw_gpi_number16(length), kAllInputs),
                                 exp_kw_gpi_number16(hi_to_low), exp_kw_gpi_number16(offset), a[4].c_str(), L.tooindex, L.tootype);
  L.emit(text);
}
EXP_INSTANTIATE(exp_kw_igm)

// IGS(channel, length, offset, hi_to_low, cascade, user bit, variable): the selector
// group's selection, remembered in the variable; a changed cascade text overrides it.
template <ExpBuild B>
void exp_kw_igs(ExpLevel<B>& L) {
  std::array<std::string, 7> a;
  if (!read_args(L, a)) return;
  const std::string length = or_default(a[1], "1");
  const std::string offset = or_default(a[2], "0");
  const std::string hi_to_low = or_default(a[3], "1");
  const std::string& cascade = a[4];
  const std::string user_bit = or_default(a[5], "0");
  const std::string& variable = a[6];
  if (variable.empty() || variable[0] == '!') return;
  if (!all_numeric({&a[0], &length, &hi_to_low, &offset, &user_bit})) return;

  const HASH_HDL handle = exp_variable_handle<B>(L.calling_exp);
  const bool cascade_changed =
      SetIntVar(handle, variable.c_str(), cascade.c_str(), L.tooindex, L.tootype) != FALSE;
  const WORD channel = exp_kw_gpi_number16(a[0]);
  char text[EXP_TEXT_SIZE] = "";
  gpiport_input_select_group_read(text, sizeof text, channel,
                                  range_length(channel, exp_kw_gpi_number16(length), kAllInputs), exp_kw_gpi_number16(hi_to_low),
                                  exp_kw_gpi_number16(offset), exp_kw_gpi_number16(user_bit), cascade_changed ? cascade.c_str() : nullptr,
                                  L.tooindex, L.tootype);
  if (text[0] != '\0') SetVar(handle, variable.c_str(), text, L.tooindex, L.tootype);
  char value[EXP_TEXT_MAX];
  value[0] = '\0';
  GetVar(handle, variable.c_str(), value, sizeof value, L.tooindex, L.tootype);
  L.emit(value);
  if (debug_flag[kFlagIgsDebug]) dbg_printf("\nIGS: %s ", L.calling_exp->szResult);
}
EXP_INSTANTIATE(exp_kw_igs)

// ALX(device, channel, signal, condition, mask, style, length, quantity, index): the
// alarm controllers' status text.
template <ExpBuild B>
void exp_kw_alx(ExpLevel<B>& L) {
  std::array<std::string, 9> a;
  if (!read_args(L, a)) return;
  char text[EXP_TEXT_SIZE] = "";
  if (const DRIVER_DESC* d = comm_driver_with(&DRIVER_DESC::get_alarm_status))
    d->get_alarm_status(text, sizeof text, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(),
                        a[5].c_str(), a[6].c_str(), a[7].c_str(), a[8].c_str(), L.create,
                        exp_unit_type<B>(L.calling_exp));
  text[sizeof text - 1] = '\0';
  L.emit(text);
}
EXP_INSTANTIATE(exp_kw_alx)

// ALN(device, channel, signal, condition, style): the alarm name text.
template <ExpBuild B>
void exp_kw_aln(ExpLevel<B>& L) {
  std::array<std::string, 5> a;
  if (!read_args(L, a)) return;
  char text[EXP_TEXT_SIZE] = "";
  if (const DRIVER_DESC* d = comm_driver_with(&DRIVER_DESC::get_alarm_name))
    d->get_alarm_name(text, sizeof text, a[0].c_str(), a[1].c_str(), a[2].c_str(), a[3].c_str(), a[4].c_str(),
                      L.create, exp_unit_type<B>(L.calling_exp));
  text[sizeof text - 1] = '\0';
  L.emit(text);
}
EXP_INSTANTIATE(exp_kw_aln)

// HST(selector, location, length, format): "p:COMn" gives the link state of the port
// (bit 0 its link timer runs, bit 1 every link on line), "d:router::io" the device's
// status from its driver; any other selector is appended as it is.
template <ExpBuild B>
void exp_kw_hst(ExpLevel<B>& L) {
  comled_using_HST = TRUE;
  std::array<std::string, 4> a;
  if (!read_args(L, a)) return;
  char selector[EXP_TEXT_SIZE];
  strncopy2(selector, a[0].c_str(), EXP_TEXT_MAX);
  for (size_t i = 0; selector[i] != '\0'; ++i) {
    const char c = selector[i];
    if ((c == 'p' || c == 'P') && selector[i + 1] == ':') {
      if (strncasecmp(selector + i + 2, "COM", 3) != 0) continue;
      DWORD n = 0;
      for (const char* p = selector + i + 5; *p >= '0' && *p <= '9' && n <= 13; ++p)
        n = n * 10u + static_cast<DWORD>(*p - '0');
      if (n >= 1 && n <= 13)
        MySnprintf(selector, sizeof selector, "%d", static_cast<int>(comled_port_status(kComPorts[n])));
      break;
    }
    if ((c == 'd' || c == 'D') && selector[i + 1] == ':') {
      // The report writes into the selector's buffer: the device name it reads is a copy.
      char device[EXP_TEXT_SIZE];
      strncopy2(device, selector + i + 2, EXP_TEXT_MAX);
      comm_device_status_report(device, selector, sizeof selector, a[1].c_str(), a[2].c_str(), a[3].c_str());
      break;
    }
  }
  L.emit(selector);
}
EXP_INSTANTIATE(exp_kw_hst)
