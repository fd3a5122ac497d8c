// The front panel's start-up settings and their option operations.
#include "panel/panel_options.h"

#include "platform/dbgout.h"
#include <cstdlib>

#include "platform/scan.h"
#include "system/qmxarg_options.h"

// Holds the panel's start-up settings with their defaults and changes them from option text,
// parsed with the qmxopt helpers. The port, boot-loader and changeover operations store a value
// only once their text is accepted, so a refused one leaves the earlier setting. They return false
// when the text does not fit, but true for an over-long value, which is reported instead.
LPORT zez_com1_port = 0;
LPORT zez_com2_port = 12;
BOOL zez_bootloader_enable = TRUE;
DWORD event_queue_limit = 8000;
LONG event_queue_timeout = 30000;
WORD xover_mode = XOM_DISABLE;
BOOL xover_watch_timer_enable = TRUE;

namespace {

// A port word of uipcom: "off" is no port (13), else a logical port number of 0-15.
bool uip_port(const char* word, LPORT& port) {
  // The numeric range below includes 13, so "13" and "off" give the same result.
  if (qmxopt::is_word(word, "off")) {
    port = 13;
    return true;
  }
  long v;
  if (!qmxopt::number_in(word, 0, 15, v)) return false;
  port = static_cast<LPORT>(v);
  return true;
}

}  // namespace

bool panel_option_uipcom(const char* name, const char* line) {
  char com1[10] = "", com2[10] = "";
  int consumed = 0;
  // The expected 3 is the two words plus the %n position, which this scanner counts too; the
  // one-word option below expects 2.
  if (my_sscanf(line, "uipcom=%10s,%10s%n", com1, com2, &consumed) != 3) return false;
  if (qmxopt::field_cut(line, consumed)) {
    qmxopt::value_too_long(name, 9);
    return true;
  }
  // Both words are converted before either port is stored, so "3,99" fails on 99 and leaves the
  // front port unchanged as well.
  LPORT port1, port2;
  if (!uip_port(com1, port1) || !uip_port(com2, port2)) return false;
  zez_com1_port = port1;
  zez_com2_port = port2;
  return true;
}

bool panel_option_uipbootloader(const char* name, const char* line) {
  char word[10] = "";
  int consumed = 0;
  if (my_sscanf(line, "uipbootloader=%10s%n", word, &consumed) != 2) return false;
  if (qmxopt::field_cut(line, consumed)) {
    qmxopt::value_too_long(name, 9);
    return true;
  }
  // A negative state means an unknown word, so it is tested before the value is used as a flag.
  const int state = qmxopt::enable_on_off(word);
  if (state < 0) return false;
  zez_bootloader_enable = state ? TRUE : FALSE;
  return true;
}

bool panel_option_event_queue_limit(const char*, const char* text) {
  return qmxopt::echoed_setting(text, &event_queue_limit, "\ntq_chglist_limit:%ld=>%ld ");
}

bool panel_option_event_queue_timeout(const char*, const char* text) {
  return qmxopt::echoed_setting(text, &event_queue_timeout, "\ntq_chglist_timeout:%ld=>%ld ");
}

bool panel_option_xover_default_mode(const char*, const char* word) {
  if (qmxopt::is_word(word, "legacy")) {
    xover_mode = XOM_DISABLE;
    std_printf("\nChangeover mode: legacy");
  } else if (qmxopt::is_word(word, "hold") || qmxopt::is_word(word, "hold_on_fail")) {
    xover_mode = XOM_HOLD;
    std_printf("\nChangeover mode: hold state on VUR fail");
  } else if (qmxopt::is_word(word, "fail_on")) {
    xover_mode = XOM_FAIL_ON;
    std_printf("\nChangeover mode: go active on VUR fail");
  } else if (qmxopt::is_word(word, "fail_off")) {
    xover_mode = XOM_FAIL_OFF;
    std_printf("\nChangeover mode: go inactive on VUR fail");
  } else {
    return false;
  }
  return true;
}
