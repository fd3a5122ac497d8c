// The port bookkeeping the serial display drivers share (see display_port.h).
#include "drivers/display/display_port.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "tally/exp.h"
#include "tally/variable.h"

// Small non-template helpers that the port templates and the drivers build on: mailbox tokens,
// formatted reports, per-port bits and formats, direct texts and removal slots. Tokens carry no
// data, since a post sends an all-zero value and only its arrival counts. The shared state belongs
// to the callers and comes in by reference, and only dport_slots_return takes a lock itself.
void dport_post(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
}

void dport_drain(MAILBOX* mbx) {
  // Posting first gives the pend a token to take, so draining an empty mailbox need not wait out
  // the 20 ms.
  dport_post(mbx);
  exec_mailbox_pend(nullptr, mbx, umd_ms(20));
}

void dport_report(WORD level, const char* cfile, int line, const char* format, ...) {
  char comment[200];
  va_list ap;
  va_start(ap, format);
  // A comment longer than 199 characters is cut to fit, terminator included.
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, cfile, line, FALSE, FALSE);
}

void dport_changed_bit(std::atomic<DWORD>& bits, LPORT lport, bool set) {
  // lport must be below 32, the width of the word. The atomic or/and keeps changes that other
  // threads make to other ports' bits.
  const DWORD bit = 1u << lport;
  if (set)
    bits.fetch_or(bit);
  else
    bits.fetch_and(~bit);
}

void dport_list_clear(WORD user, QUEUE_START& list) {
  while (list.start != DPORT_NO_NODE) unqueueSDV(user, nullptr, list.start, &list.start, &list.end);
}

void dport_tokens_reset(MAILBOX* rdy, MAILBOX* startup, MAILBOX* tx_task_rdy, MAILBOX* tx_delay, MAILBOX* tx_open) {
  dport_drain(rdy);
  dport_drain(startup);
  dport_drain(tx_task_rdy);
  dport_drain(tx_delay);
  dport_drain(tx_open);
  dport_post(tx_open);
}

DWORD dport_task_stack() {
  return std::max<DWORD>(65536, static_cast<DWORD>(expression_complexity) * expression_handler_stack);
}

WORD dport_address_port(WORD model, const char* address) {
  // Copying one character keeps strtoul from reading on: in "1A7" only the A counts, giving port
  // 10.
  const char digit[2] = {address[1], '\0'};
  char* end = nullptr;
  const unsigned long pport = std::strtoul(digit, &end, 16);
  return end != digit ? _get_logical_port(model, static_cast<WORD>(pport), FALSE) : 0xFFFF;
}

bool dport_installer_format(LPORT lport, char* chosen, size_t chosen_size) {
  if (logical_port_format[lport][0] == '\0') return false;
  std::snprintf(chosen, chosen_size, "%s", logical_port_format[lport]);
  char name[40];
  std::snprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
  set_variable(static_cast<HASH_HDL>(-1), 2, name, chosen);
  return true;
}

void dport_format_keep(char* port_format, size_t format_size, const char* chosen, const char* what, LPORT lport,
                       const char* cfile, int line) {
  if (port_format[0] == '\0')
    std::snprintf(port_format, format_size, "%s", chosen);
  else if (std::strcmp(port_format, chosen) != 0)
    dport_report(RPT_WARNING, cfile, line, "%s format conflict: (%s,%s) on port %d ", what, port_format, chosen, lport);
}

void dport_direct_text_append(DIRECT_TEXT_CTL& dt, const char* t, size_t max) {
  // dt.text needs max + 1 bytes. With max 10 and put 7, a five-character t adds three and the
  // terminator lands at text[10].
  const size_t room = max > dt.put ? max - dt.put : 0u;
  const size_t n = std::min(room, std::strlen(t));
  std::memcpy(dt.text + dt.put, t, n);
  dt.put = static_cast<WORD>(dt.put + n);
  dt.text[dt.put] = '\0';
}

void dport_tx_span(const BYTE* buffer, int from, int to, BYTE long_byte, DWORD long_ms, BYTE short_byte,
                   DWORD short_ms, DWORD* bytes, DWORD* pause_ms) {
  // The counts are added to *bytes and *pause_ms, so the caller sets their start values. A null
  // buffer adds nothing.
  for (int i = std::max(from, 0); buffer != nullptr && i < to; ++i) {
    if (buffer[i] == long_byte)
      *pause_ms += long_ms;
    else if (buffer[i] == short_byte)
      *pause_ms += short_ms;
    else
      ++*bytes;
  }
}

void dport_slots_return(std::deque<WORD>& removed, std::recursive_mutex& cs_removed, WORD* freelist, WORD& top) {
  std::lock_guard<std::recursive_mutex> hold(cs_removed);
  for (WORD slot : removed) freelist[top++] = slot;
  removed.clear();
}
