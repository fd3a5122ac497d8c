// libFuzzer target: the handlers of the unit address (DI) and unit number (AI)
// records, with every call out recorded. Input: byte 0 picks the handler (bit 0) and
// the source (bits 1-2: file, console, network, other), the rest is the record's
// content, copied into a buffer of exactly its length. A DI record shorter than 17
// characters, or one whose unit digit or addresses are not well formed, must change
// nothing; an AI record without a valid unit digit must not renumber the unit.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/comm_hooks.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "support/unit_root.h"
#include "system/option_globals.h"
#include "system/watchdog.h"

namespace {

int effects = 0;

void count() { effects++; }
void count_ipr(WORD, WORD, DWORD, DWORD) { effects++; }
void count_ipr_all(WORD, DWORD, DWORD) { effects++; }
void count_dword(DWORD) { effects++; }
void count_rename(WORD, DWORD, DWORD) { effects++; }
WORD count_assign(WORD, DWORD) { return effects++, 2; }
WORD count_assign2(WORD, DWORD, DWORD, const char*, int) { return effects++, 2; }
void count_connect(const char*, int) { effects++; }
BOOL count_ipa(DWORD) { return effects++, TRUE; }
BOOL count_store(WORD, const char*, WORD, WORD, const char*, int) { return effects++, TRUE; }
BOOL count_delete(WORD, const char*, WORD) { return effects++, TRUE; }
void no_delay(DWORD) { effects++; }
void no_sleep(DWORD) {}
DWORD own_address(int) { return 0x0A000005; }
void quiet() {}

bool setup() {
  char tmpl[] = "/tmp/qmxfzXXXXXX";
  if (!mkdtemp(tmpl)) return false;
  if (!qmxtest::start_core_on_root(tmpl)) return false;
  error_report_level = RPT_FATAL + 1;
  debug_output_enable = FALSE;
  standard_output_enable = FALSE;
  comm_hooks.vidiru_local_node_check = quiet;
  comm_hooks.xover_setup_check = quiet;
  comm_hooks.vidiru_ipr_update_request = count_ipr;
  comm_hooks.vidiru_ipr_update_request_all = count_ipr_all;
  comm_hooks.vidiru_netdevice_interface_shutdown = count_dword;
  comm_hooks.vidiru_local_netdevice_shutdown = count;
  comm_hooks.vidiru_remote_netdevice_shutdown = count_dword;
  comm_hooks.vidiru_node_rename = count_rename;
  comm_hooks.vidiru_local_node_assign = count_assign;
  comm_hooks._vidiru_node_assign = count_assign2;
  comm_hooks.vidiru_node_id_assign = count_assign;
  comm_hooks.vidiru_node_remove = count_dword;
  comm_hooks._vidiru_connect = count_connect;
  comm_hooks.vidiru_console_ipr_update_request = count;
  comm_hooks.device_supervisor_ipa_change_request = count_ipa;
  exec_hooks._vidiru_get_local_IPDW = own_address;
  comm_addr_store.store = count_store;
  comm_addr_store.remove = count_delete;
  comm_addr_store.sleep = no_sleep;
  watchdog_ops.task_delay = no_delay;
  VOD4000_exit_enabled = FALSE;
  return true;
}

int unit_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'g' && c <= 'z') return c - 'g' + 36;
  return -1;
}

bool hex_digits(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (!((p[i] >= '0' && p[i] <= '9') || (p[i] >= 'a' && p[i] <= 'f') || (p[i] >= 'A' && p[i] <= 'F'))) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = setup();
  if (!ready || size < 1 || size > 400) return 0;
  const bool ai = (data[0] & 1) != 0;
  const WORD source = static_cast<WORD>(((data[0] >> 1) & 3) + 1);
  const size_t length = size - 1;
  std::vector<char> content(data + 1, data + size);  // exactly the record's bytes
  char* text = content.empty() ? nullptr : content.data();
  effects = 0;
  debug_info_buffer_length = 0;
  my_interface_no = 7;
  WORD used = 0;
  if (!ai) {
    if (!TCPIP_address_create(text, &used, static_cast<WORD>(length), source, 128) || used != 17) abort();
    const bool well_formed = length >= 17 && unit_digit(data[1]) >= 0 && hex_digits(data + 2, 16);
    if (!well_formed && effects != 0) abort();
  } else {
    if (!qmx_interface_no_assign(text, &used, static_cast<WORD>(length), source, 128)) abort();
    const int digit = source == COMM_SOURCE_CONSOLE ? (length >= 1 ? unit_digit(data[1]) : -1)
                                                    : (length >= 3 && data[1] == 'I' && data[2] == 'D' ? unit_digit(data[3]) : -1);
    if (digit < 0 && (effects != 0 || my_interface_no != 7)) abort();
    if (digit >= 0 && my_interface_no > 55) abort();
  }
  return 0;
}
