// TSL 5.0 UDP display driver: the display message, the reading of a result text into
// its text and tally byte, message output and the datagram send.
#include <algorithm>
#include <cstring>

#include "comm/comm_hooks.h"
#include "comm/udp/comudp2.h"
#include "drivers/umd/rdutsl5u_internal.h"
#include "drivers/umd/tsl31_text.h"
#include "drivers/umd/tsl4_message.h"
#include "drivers/umd/umd_hooks.h"
#include "platform/dbgout.h"
#include "statdev/statdev.h"
#include "statdev/statdev_internal.h"
#include "statdev/statdev_net.h"

namespace {

constexpr int kFlagNetworkDebug = 19;
constexpr int kRdutsl5uOutputFlagSimulate = 47;
constexpr DWORD kSendTimeoutMs = 250;
constexpr WORD kMaxId = 4096;
constexpr WORD kIpType = 3;

void put16(BYTE* at, WORD value) {
  at[0] = static_cast<BYTE>(value & 0xFF);
  at[1] = static_cast<BYTE>(value >> 8);
}

// A code "XX(digits)" at `p` (capitals, digits only, ")" within 30 characters): its
// number (modulo 2^32) and its length; FALSE when `p` holds none.
bool code_read(const char* p, const char* name, unsigned* value, size_t* length) {
  if (!check_function_text(p, name, TRUE)) return false;
  const char* digits = p + 3;
  unsigned n = 0;
  size_t i = 0;
  for (; digits[i] >= '0' && digits[i] <= '9'; ++i) n = n * 10U + static_cast<unsigned>(digits[i] - '0');
  if (i == 0 || digits[i] != ')') return false;
  *value = n;
  *length = 3 + i + 1;
  return true;
}

// "\nRDUTSL5U[port] tag:", the header bytes as "{%02x}" and the text as characters,
// while the display-network debug flag is on.
void print_buffer(WORD port, const char* tag, const BYTE* buffer, int length) {
  if (!debug_flag[kFlagNetworkDebug]) return;
  dbg_printf("\nRDUTSL5U[%d] %s:", port, tag);
  for (int i = 0; i < length; ++i) {
    if (i < TSL5_HEADER_SIZE)
      dbg_printf_raw("{%02x}", buffer[i]);
    else
      dbg_printf_raw("%c", buffer[i]);
  }
}

}  // namespace

// ---- Packet ----

void tsl5_result_read(const char* result_text, char* text, BYTE* tally) {
  memset(text, 0, TSL5_DISPLAY_TEXT + 1);
  *tally = 0;
  if (result_text == nullptr) return;
  // The walk reads a terminated copy, so a record text without a NUL stays bounded.
  char copy[TSL4_RESULT_TEXT_SIZE];
  const size_t length = strnlen(result_text, sizeof copy - 1);
  memcpy(copy, result_text, length);
  copy[length] = '\0';
  WORD used = 0;
  WORD ac_count = 0;
  for (size_t pos = 0; pos < length;) {
    const char* p = copy + pos;
    const char kind = (p[0] == 'A' && p[1] != '\0' && p[2] == '(') ? p[1] : '\0';
    const char* name = kind == 'C' ? "AC" : kind == 'F' ? "AF" : kind == 'J' ? "AJ" : nullptr;
    unsigned n = 0;
    size_t code_length = 0;
    if (name == nullptr || !code_read(p, name, &n, &code_length)) {
      if (used < TSL5_DISPLAY_TEXT) text[used++] = *p;
      ++pos;
      continue;
    }
    pos += code_length;
    if (kind != 'C') continue;  // AF and AJ do not reach the display
    const BYTE two = static_cast<BYTE>(n & 3);
    switch (ac_count++) {
      case 0: *tally = static_cast<BYTE>(two << 2); break;                    // text tally
      case 1: *tally = static_cast<BYTE>(*tally | (two << 4) | two); break;   // left and right tally
      case 2: *tally = static_cast<BYTE>((*tally & ~0x03) | two); break;      // right tally
      default: ac_count = 3; break;                                           // no effect
    }
  }
}

WORD tsl5_form(WORD id, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2) {
  BYTE m[TSL5_MESSAGE_SIZE] = {};
  const WORD length = static_cast<WORD>(strnlen(text, TSL5_TEXT_MAX));
  put16(m + 0, static_cast<WORD>(length + 10));  // PBC: the bytes after it
  m[2] = 0;                                       // VER
  m[3] = 0;                                       // FLAGS: single-byte text, display message
  put16(m + 4, 0);                                // SCREEN
  put16(m + 6, id);                               // INDEX
  put16(m + 8, static_cast<WORD>(((tally_bits << 2) | 0xC0 | tally_bits1 | (tally_bits2 << 4)) & 0xFF));
  put16(m + 10, length);
  memcpy(m + TSL5_HEADER_SIZE, text, length);
  const WORD total = static_cast<WORD>(TSL5_HEADER_SIZE + length);
  memcpy(text, m, total);
  return total;
}

WORD tsl5_form_cmd2(SDVIDX statdev_index, char* text, WORD tally_bits, BYTE tally_bits1, BYTE tally_bits2) {
  const WORD id = statdev_get_id(statdev_index);
  if (id == 0xFFFF) {
    dbg_printf("\nTSL5U: ID %u out of range ", static_cast<unsigned>(id));
    text[0] = '\0';
    return 0;
  }
  return tsl5_form(id, text, tally_bits, tally_bits1, tally_bits2);
}

// ---- Output and send ----

COMERR rdutsl5u_message_output(WORD port, SDVIDX index, BOOL clear) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  char text[std::max(TSL5_MESSAGE_SIZE, TSL4_RESULT_TEXT_SIZE)] = "";
  WORD length = 0;
  {
    STATDEV_WRITE(w, index);
    if (w.sd != nullptr && clear) {
      length = tsl5_form_cmd2(index, text, 0, 0, 0);
    } else if (w.sd != nullptr && w.sd->id <= kMaxId) {
      // One display per INDEX: its own tally byte goes into CONTROL whatever its section.
      BYTE tally = 0;
      tsl5_result_read(w.sd->text[1], text, &tally);
      length = tsl5_form_cmd2(index, text, 0, tally, 0);
    }
  }
  umd_buffer_write(&c.net, reinterpret_cast<const BYTE*>(text), length);
  return rdutsl5u_send(port, index, kSendTimeoutMs);
}

COMERR rdutsl5u_send(WORD port, SDVIDX index, DWORD timeout) {
  TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  std::lock_guard<std::recursive_mutex> tx(c.net.cs_tx);
  if (debug_flag[kRdutsl5uOutputFlagSimulate] || c.net._tx_put == 0) {
    umd_buffer_clear(&c.net);
    return COMERR_OK;
  }
  DWORD address = 0;
  WORD ipport = 0;
  statdev_get_netinfo(index, &address, &ipport);
  COMERR result = COMERR_OK;
  // Without a destination the packet is dropped: kept, it would go out in front of the
  // next display's packet in one datagram.
  if (address != 0 && address != 0xFFFFFFFF && ipport != 0) {
    print_buffer(port, "TX", c.net.txbuffer, c.net._tx_put);
    result = UDP3SendBuffer(c.udp_handle, address, ipport, c.net.txbuffer, static_cast<unsigned>(c.net._tx_put),
                            timeout);
    // A display that cannot be reached fails every refresh (about once a second): its
    // failure is traced when it starts or its result changes, and its return once.
    const uint64_t destination = (static_cast<uint64_t>(address) << 16) | ipport;
    const auto failing = c.tx_failing.find(destination);
    if (result == COMERR_OK) {
      comudp3_zez_report(c.udp_handle, UIPDEVT_UDPTX, kIpType, address, ipport, __LINE__);
      if (failing != c.tx_failing.end()) {
        c.tx_failing.erase(failing);
        dbg_printf("\nRDUTSL5U(%d,%d): ipa=0x%08lx sent again ", port, c.udp_handle,
                   static_cast<unsigned long>(address));
      }
    } else if (failing == c.tx_failing.end() || failing->second != result) {
      c.tx_failing[destination] = result;
      dbg_printf("\nRDUTSL5U(%d,%d): ipa=0x%08lx TxErr=0x%02x ", port, c.udp_handle,
                 static_cast<unsigned long>(address), static_cast<unsigned>(result));
    }
  }
  umd_buffer_clear(&c.net);
  return result;
}

void rdutsl5u_socket_event(WORD port, WORD event, WORD handle) {
  const TSL5U_CTRL& c = rdutsl5u_ctrl[port];
  const DWORD values[4] = {kIpType, handle, c.ipaddress, c.ipport};
  umd_hooks.zez_data_event(0, event, __LINE__, nullptr, nullptr, 4, values);
}
