// Reports to the console-over-TCP connections (see qmvumd.h).
#include "config/console/qmvumd.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmvnet.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_report.h"
#include "platform/report.h"

namespace {

// Queues report requests from the rest of the unit and turns them into records sent on a TCP
// socket. A request function filters and queues under a mutex; a transmit step takes one entry
// under the same mutex, then builds the record through console_hooks and sends it with the mutex
// released. The queues are shared, so an entry taken for one connection is gone for the other.
// Call qmvnet_sdr_init and qmvnet_ipr_init before the first request, since they discard whatever
// is queued.
constexpr size_t kBitmapRows = 2048, kBitmapRowBytes = 512;

// Guards the SDR queue with its bitmap, and the GPI queue.
std::mutex qmvnet_sdr_cs;
std::deque<SDVIDX> qmvnet_sdr_queue;
std::vector<BYTE> qmvnet_sdr_bitmap;
std::deque<DWORD> qmvnet_gpi_queue;
// Guards the IPR queue and its per-node marks.
std::mutex qmvnet_ipr_cs;
std::deque<WORD> qmvnet_ipr_queue;
bool qmvnet_ipr_queued[QMXCONA_NODE_COUNT];

// The bit of a device: row = its port part, byte and bit from its device part.
BYTE* bitmap_byte(SDVIDX s, BYTE* mask) {
  if (qmvnet_sdr_bitmap.empty()) qmvnet_sdr_bitmap.assign(kBitmapRows * kBitmapRowBytes, 0);
  // Index 0x0003002A gives row 3, byte 5 and bit 2, so offset 3 * 512 + 5 = 1541 with mask 0x04.
  // The masks keep every index inside the bitmap; bits 12 to 15 and 27 to 31 do not take part, so
  // indices differing only there share one mark.
  const size_t row = (s >> 16) & 0x7FF, byte = (s >> 3) & 0x1FF;
  *mask = static_cast<BYTE>(1u << (s & 7));
  return &qmvnet_sdr_bitmap[row * kBitmapRowBytes + byte];
}

COMERR send_all(WORD socket, const char* bytes, WORD length, DWORD timeout) {
  WORD done = 0;
  while (done < length) {
    WORD size = static_cast<WORD>(length - done);
    const COMERR e = TCPIPSendBuffer(socket, reinterpret_cast<const BYTE*>(bytes + done), &size, timeout, FALSE);
    if (e != 0) return e;
    // A send that reports success but takes no bytes would keep this loop running for ever, so it
    // ends with an error.
    if (size == 0) return 27;
    done = static_cast<WORD>(done + size);
  }
  return 0;
}

WORD with_etx(WORD length, char* buffer, WORD size) {
  // The length comes in without the ETX and goes out with it. Zero, meaning no record, is passed
  // on as zero, and so is a record that leaves no room for the extra byte.
  if (length == 0 || length + 1 > size) return 0;
  buffer[length] = static_cast<char>(QMVNET_ETX);
  return static_cast<WORD>(length + 1);
}

}  // namespace

void qmvnet_sdr_init() {
  std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
  qmvnet_sdr_queue.clear();
  qmvnet_gpi_queue.clear();
  qmvnet_sdr_bitmap.assign(kBitmapRows * kBitmapRowBytes, 0);
}

void qmvnet_ipr_init() {
  std::lock_guard<std::mutex> hold(qmvnet_ipr_cs);
  qmvnet_ipr_queue.clear();
  for (bool& q : qmvnet_ipr_queued) q = false;
}

// ---- Requests ----

void qmvnet_sdr_update_request(SDVIDX statdev_index) {
  if (!TCPIP_installed) return;
  if (!console_hooks.xover_local_active(56)) return;
  if (!qmvnet_client_active_any()) return;
  // The hook checks the index and reads the owner under the device's lock.
  const WORD interface_no = console_hooks.statdev_interface_no(statdev_index);
  // The 0xFFFF test stands apart so that a device without an owner is refused even if
  // my_interface_no itself holds 0xFFFF.
  if (interface_no == 0xFFFF || interface_no != my_interface_no) return;
  std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
  BYTE mask = 0;
  BYTE* bits = bitmap_byte(statdev_index, &mask);
  // A set bit means the device is still waiting, and the record is built only after the entry is
  // taken, so the queued entry will already report the newest state. Test, mark and push share one
  // hold of the lock; otherwise two callers could queue the same device.
  if (*bits & mask) return;
  *bits = static_cast<BYTE>(*bits | mask);
  qmvnet_sdr_queue.push_back(statdev_index);
}

void qmvnet_sdr_update_request2(const char* text) {
  const size_t length = strnlen(text, 64);
  if (length <= 3) {
    LOG_ERROR(RPT_WARNING, "SDR request bad name length");
    return;
  }
  char saddress[29] = {};
  const SDVIDX index = console_hooks.statdev_find(saddress, sizeof saddress, text[0], text[1], text + 2);
  if (index == 0xFFFFFFFF) {
    LOG_ERROR(RPT_WARNING, "SDR request: UMD not found: ");
    return;
  }
  // This call may drop the request, for example when no console user is active; the report request
  // after it is made regardless.
  qmvnet_sdr_update_request(index);
  console_hooks.wapi_statdev_report_request(index);
}

void qmvnet_sdr_update_refresh(WORD user) {
  if (user != 1) return;
  SDVIDX cursor = 0;
  WORD port = 0xFFFF;
  while (console_hooks.sdvalloc_scan_all(&cursor, &port)) qmvnet_sdr_update_request(cursor);
}

void qmvnet_gpi_update_request(WORD port, WORD address, BOOL state) {
  if (!qmvnet_gpi_update_enable || !TCPIP_installed || !qmvnet_client_active_any()) return;
  // Port 5, address 0x0012 and state TRUE pack to 0x85000012: state in bit 31, port in bits 24 to
  // 30, address in the low 16 bits. The state travels with the entry, so two changes of one input
  // stay two reports, in order.
  const DWORD entry = (static_cast<DWORD>((port & 0x7F) | (state ? 0x80 : 0)) << 24) | address;
  std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
  qmvnet_gpi_queue.push_back(entry);
}

void qmvnet_ipr_update_request(WORD qmxnode) {
  // The range test must precede the queue, because the node number later indexes the mark array
  // unchecked.
  if (!TCPIP_installed || !qmvnet_client_active_any() || qmxnode >= QMXCONA_NODE_COUNT) return;
  std::lock_guard<std::mutex> hold(qmvnet_ipr_cs);
  if (qmvnet_ipr_queued[qmxnode]) return;
  qmvnet_ipr_queued[qmxnode] = true;
  qmvnet_ipr_queue.push_back(qmxnode);
}

// ---- Transmit steps ----

BOOL _qmvnet_sdr_update_transmit(WORD, WORD socket, WORD user, COMERR* comerr) {
  if (comerr) *comerr = 0;
  if (!TCPIP_installed) return FALSE;
  SDVIDX index = 0xFFFFFFFF;
  {
    std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
    if (!qmvnet_sdr_queue.empty()) {
      index = qmvnet_sdr_queue.front();
      qmvnet_sdr_queue.pop_front();
      BYTE mask = 0;
      BYTE* bits = bitmap_byte(index, &mask);
      *bits = static_cast<BYTE>(*bits & ~mask);
    }
  }
  // Building and sending run without the lock, so requesters do not wait for the network. The bit
  // was cleared with the pop, so a change during the build queues the device again. An entry whose
  // record is empty or whose send fails is not put back.
  if (index != 0xFFFFFFFF) {
    char buffer[QMVNET_REPORT_BUFFER];
    const WORD length = user == 1 ? console_hooks.rstatdev_remote_update2(index, buffer, sizeof buffer)
                                  : console_hooks.rstatdev_remote_update(index, buffer, sizeof buffer);
    if (length > 0) {
      const COMERR e = qmvnet_sdr_send(socket, buffer, length, QMVNET_REPORT_TIMEOUT_MS);
      if (comerr) *comerr = e;
    }
  }
  // The answer is only a snapshot: the other connection may empty the queue before the caller
  // returns.
  std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
  return qmvnet_sdr_queue.empty() ? FALSE : TRUE;
}

BOOL qmvnet_gpi_update_transmit(WORD, WORD socket, WORD, COMERR* comerr) {
  if (comerr) *comerr = 0;
  if (!qmvnet_gpi_update_enable || !TCPIP_installed) return FALSE;
  DWORD entry = 0;
  {
    std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
    if (qmvnet_gpi_queue.empty()) return FALSE;  // nothing taken: nothing to send
    entry = qmvnet_gpi_queue.front();
    qmvnet_gpi_queue.pop_front();
  }
  const WORD port = static_cast<WORD>((entry >> 24) & 0x7F);
  const BOOL state = (entry & 0x80000000u) ? TRUE : FALSE;
  const WORD address = static_cast<WORD>(entry & 0xFFFF);
  // The entry has already left the queue, so a change taken while this test fails is discarded,
  // not kept for later.
  if (console_hooks.xover_local_active(56)) {
    char buffer[QMVNET_REPORT_BUFFER];
    const WORD length = console_hooks.rgpi_remote_update(my_interface_no, port, address, state, buffer, sizeof buffer);
    if (!comerr) LOG_ERROR(RPT_FATAL, "");
    if (length > 0) {
      const COMERR e = qmvnet_sdr_send(socket, buffer, length, QMVNET_REPORT_TIMEOUT_MS);
      if (comerr) *comerr = e;
    }
  }
  std::lock_guard<std::mutex> hold(qmvnet_sdr_cs);
  return qmvnet_gpi_queue.empty() ? FALSE : TRUE;
}

COMERR _qmvnet_ipr_update_transmit(WORD, WORD socket, WORD) {
  if (!TCPIP_installed) return 0;
  WORD node = 0xFFFF;
  {
    std::lock_guard<std::mutex> hold(qmvnet_ipr_cs);
    // Zero stands for an empty queue, for no record and for a good send alike; callers learn from
    // qmvnet_ipr_pending whether entries remain.
    if (qmvnet_ipr_queue.empty()) return 0;
    node = qmvnet_ipr_queue.front();
    qmvnet_ipr_queue.pop_front();
    qmvnet_ipr_queued[node] = false;
  }
  char buffer[QMVNET_REPORT_BUFFER];
  const WORD length = console_hooks.vidiru_build_ipr_report(node, buffer, sizeof buffer);
  if (length == 0) return 0;
  return qmvnet_ipr_send(socket, buffer, length, QMVNET_REPORT_TIMEOUT_MS);
}

BOOL qmvnet_ipr_pending() {
  std::lock_guard<std::mutex> hold(qmvnet_ipr_cs);
  return qmvnet_ipr_queue.empty() ? FALSE : TRUE;
}

// ---- Sending ----

WORD qmvnet_encode(const char* message, WORD length, char* out, WORD size) {
  static const char digits[] = "0123456789ABCDEF";
  WORD n = 0;
  for (WORD i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(message[i]);
    if (c >= 0x80 || c == '\\') {
      // An escape is written whole or not at all. With 2 bytes left, 0xE4 (three characters, \E4)
      // ends the encoding, and the length so far is returned.
      if (n + 3 > size) return n;
      out[n++] = '\\';
      out[n++] = digits[c >> 4];
      out[n++] = digits[c & 0x0F];
    } else {
      if (n + 1 > size) return n;
      out[n++] = static_cast<char>(c);
    }
  }
  return n;
}

COMERR qmvnet_sdr_send(WORD socket, const char* message, WORD length, DWORD timeout) {
  if (socket == 0xFFFF) return 0;
  // At worst each byte becomes three: 341 * 3 = 1023, which fits the 1,024-byte buffer, so the
  // encoder never cuts a record short here.
  if (length > QMVNET_SDR_MAX) {
    // Refused whole; the connection stays.
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  char encoded[1024] = {};
  const WORD n = qmvnet_encode(message, length, encoded, sizeof encoded);
  qmvnet_print_message("TX", encoded, n);
  return send_all(socket, encoded, n, timeout);
}

COMERR qmvnet_ipr_send(WORD socket, const char* message, WORD length, DWORD timeout) {
  qmvnet_print_message("TX", message, length);
  if (socket == 0xFFFF) return 0;
  return send_all(socket, message, length, timeout);
}

COMERR qmvnet_close(WORD socket, DWORD timeout) {
  static const char text[] = "ZCLOSE\x03";
  // Seven bytes are the six letters and the ETX, without the terminating zero.
  return qmvnet_sdr_send(socket, text, 7, timeout);
}

// ---- The address record builder until the unit network's is built ----

WORD qmvnet_vidiru_build_ipr_report_standin(WORD node, char* buffer, WORD size) {
  WORD id = 0;
  DWORD ip = 0;
  // The size test comes first, so size - 1, which reserves the ETX's byte, cannot wrap.
  if (!TCPIP_installed || size < 21 || !console_hooks.vidiru_node_address(node, &id, &ip)) return 0;
  return with_etx(build_IPR_report(id, ip, buffer, static_cast<WORD>(size - 1)), buffer, size);
}
