// VIPNET driver output: a display's message in the display message language (address,
// intensity, line mask 1, the result text with its LIN, AC, AF and AJ codes as
// escapes, the end), the port task's null messages, the transmit buffer and the sends
// on one socket, on every socket and on one socket by index.
#include <cstdio>
#include <cstring>

#include "drivers/display/vipnet_internal.h"
#include "drivers/umd/tsl31_text.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_internal.h"

namespace vipnet {

namespace {

// Turns a display's result text into an escaped message in its port's transmit buffer, then sends
// that buffer to one socket or to all of them. Composing and sending are separate steps joined
// only by the buffer: the write functions append, and nothing leaves until one of the send
// functions runs. vipnet_message_output does both for a single display, while the port task pairs
// the null messages with a send itself. The socket table is used under the port lock.
constexpr WORD vipnet_max_id = 4096;
constexpr WORD vipnet_work_size = 1024;

// The numeric display codes of the dialect: keyword, escape letter, mask.
struct VipnetCode {
  const char* keyword;
  char letter;
  DWORD mask;
};
// Tried in this order at each text position; the first match wins. The mask bounds the value, so a
// LIN value of 33 goes out as %1S (33 & 31 = 1).
constexpr VipnetCode vipnet_codes[] = {{"LIN", 'S', 31}, {"AC", 'C', 255}, {"AF", 'A', 255}, {"AJ", 'J', 255}};

// Appends a formatted piece through the port's buffer write.
void vipnet_piece(WORD port, const char* text) {
  vipnet_buffer_write(port, text, static_cast<WORD>(strnlen(text, vipnet_work_size)));
}

// An index whose low 12 bits are all ones also counts as none, whatever its upper bits.
bool vipnet_is_none(SDVIDX index) { return index == SDVIDX_NULL || (index & 0x0FFF) == 0x0FFF; }

}  // namespace

int vipnet_buffer_write(WORD port, const char* buffer, WORD length) {
  return umd_buffer_write(&vipnet_ctrl[port].net, reinterpret_cast<const BYTE*>(buffer), length);
}

// Id 5 at intensity 0 with the result "CAM" gives %5D%0I%1SCAM%0S%Z.
int vipnet_compose(WORD port, WORD id, const char* result) {
  if (port >= VIPNET_PORTS || id > vipnet_max_id) return 0;
  char work[vipnet_work_size];
  int written = 0;
  MySnprintf(work, sizeof work, "%%%uD%%%uI", static_cast<unsigned>(id),
             static_cast<unsigned>(vipnet_global_intensity.load()));
  written += vipnet_buffer_write(port, work, static_cast<WORD>(strlen(work)));
  written += vipnet_buffer_write(port, "%1S", 3);
  bool content = false;
  const char* p = result != nullptr ? result : "";
  while (*p != '\0') {
    bool coded = false;
    for (const VipnetCode& code : vipnet_codes) {
      WORD length = 0;
      DWORD value = 0;
      // A match of zero length is passed over, since it would leave p in place and the loop would
      // never end.
      if (!check_function_text(p, code.keyword, TRUE, &length, &value) || length == 0) continue;
      MySnprintf(work, sizeof work, "%%%u%c", static_cast<unsigned>(value & code.mask), code.letter);
      written += vipnet_buffer_write(port, work, static_cast<WORD>(strlen(work)));
      p += length;
      coded = true;
      break;
    }
    if (coded) continue;
    // A literal percent sign is doubled so that it isn't read as the start of an escape.
    if (*p == '%')
      written += vipnet_buffer_write(port, "%%", 2);
    else
      written += vipnet_buffer_write(port, p, 1);
    content = true;
    ++p;
  }
  // A result that is empty or holds only codes gets one space, so the line always has a character
  // to show.
  const char* end = content ? "%0S%Z" : " %0S%Z";
  written += vipnet_buffer_write(port, end, static_cast<WORD>(strlen(end)));
  return written;
}

int vipnet_buffer_used(WORD port, BYTE* out, int out_size) {
  UMD_NETPORT& net = vipnet_ctrl[port].net;
  std::lock_guard<std::recursive_mutex> tx(net.cs_tx);
  const int n = net._tx_put < out_size ? net._tx_put : out_size;
  if (n > 0) memcpy(out, net.txbuffer, static_cast<size_t>(n));
  // The full count is returned even when out_size cut the copy short, so a result above out_size
  // means truncation.
  return net._tx_put;
}

void vipnet_buffer_empty(WORD port) { umd_buffer_clear(&vipnet_ctrl[port].net); }

void vipnet_null_write(WORD port) { vipnet_piece(port, "%0D%7S %24S %Z"); }
void vipnet_short_null_write(WORD port) { vipnet_piece(port, "%0D%7S %Z"); }

COMERR vipnet_message_output(WORD port, SDVIDX index) {
  // Stays above vipnet_max_id when the display has no record, so vipnet_compose appends nothing
  // for it.
  WORD id = 0xFFFF;
  char text[sizeof(STATUS_DEVICE::text[1]) + 1] = "";
  DWORD ip = 0;
  WORD ipport = 0;
  {
    STATDEV_READ(r, index);
    if (r.sd != nullptr) {
      id = r.sd->id;
      memcpy(text, r.sd->text[1], sizeof r.sd->text[1]);
      // The stored text may fill its whole array, hence the extra byte and the explicit
      // terminator.
      text[sizeof r.sd->text[1]] = '\0';
      ip = r.sd->ipaddress;
      ipport = r.sd->ipport;
    }
  }
  vipnet_compose(port, id, text);
  const COMERR result = vipnet_send(port, index, 1000, FALSE);
  if (result != COMERR_OK && vipnet_debug_lines())
    dbg_printf("\nVIPNET(%02d): sdv=%08lx ipa=0x%08lx ipp=%02d TxErr=0x%02x ", port,
               static_cast<unsigned long>(index), static_cast<unsigned long>(ip), ipport,
               static_cast<unsigned>(result));
  return result;
}

COMERR vipnet_send(WORD port, SDVIDX index, WORD timeout, BOOL check_offline) {
  if (vipnet_is_none(index)) return vipnet_send2(port, timeout, check_offline);
  return vipnet_send1(port, index, timeout, check_offline);
}

COMERR vipnet_send1(WORD port, SDVIDX index, WORD timeout, BOOL check_offline) {
  if (vipnet_is_none(index)) return vipnet_send2(port, timeout, check_offline);
  VIPNET_CTRL& c = vipnet_ctrl[port];
  if (!statdev_index_is_valid(EXP_STATDEV, index, TRUE)) {
    // Drops the message already composed; left in the buffer, it would go out with the next send.
    umd_buffer_clear(&c.net);
    return UMD_SEND_NONE;
  }
  // The port task may already hold this lock when it gets here, as in its new-display step, so the
  // lock must allow nested taking.
  VipnetPortLock lock(port);
  WORD socket = UMD_NO_SOCKET;
  // Only a display registered on this port has its socket in this port's table.
  if (statdev_info_get(index, 0, nullptr) == VIPNET_MARKER && statdev_info_get(index, 1, nullptr) == port)
    socket = statdev_info_get(index, 3, nullptr);
  return umd_send1_taken(&c.net, socket, index, timeout, 80000);
}

COMERR vipnet_send2(WORD port, WORD timeout, BOOL check_offline) {
  VipnetPortLock lock(port);
  return umd_send2(&vipnet_ctrl[port].net, timeout, check_offline);
}

COMERR vipnet_send4(WORD port, WORD socket_index, WORD timeout) {
  VipnetPortLock lock(port);
  return umd_send4(&vipnet_ctrl[port].net, socket_index, SDVIDX_NULL, timeout);
}

}  // namespace vipnet
