// Report records of the configuration console and their senders (see qmxcona_report.h).
#include "config/console/qmxcona_report.h"

#include <cstring>
#include <mutex>

#include "comm/comm_addr.h"
#include "comm/comm_class.h"
#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_setup.h"
#include "platform/bformat.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/timebase.h"

WORD time_report_txbufno[13];
WORD date_report_txbufno[13];
WORD RDT_report_txbufno[13];
WORD qmxcona_rdt_model = 0;

namespace {

using Hold = std::lock_guard<std::recursive_mutex>;

// Room for every node: one entry more than nodes, so a ring holding all 56 is not
// taken for an empty one.
constexpr WORD kRing = QMXCONA_NODE_COUNT + 1;
std::mutex cs_ipr_request;
WORD ipr_buffer[kRing];
BOOL ipr_flags[QMXCONA_NODE_COUNT];
WORD ipr_put = 0, ipr_get = 0;

BOOL console_port_set(WORD* port) {
  Hold hold(qmxcona_lock);
  *port = QMXcona_logical_port;
  return *port < QMXCONA_PORT_COUNT ? TRUE : FALSE;
}

// The pending-slot step of every sender (qmxcona_lock held): rebuilds the slot's
// buffer when it still waits in the queue with this report, else frames a new one.
// Returns what the slot names afterwards.
WORD pending_send(WORD port, WORD slot, WORD type, DWORD device, const char* record, WORD length) {
  if (slot < QMXCONA_TXBUF_COUNT) {
    TXBUF_CTRL& b = QMXcona_txbuffer[slot];
    if (b.status == TXB_MSG && b.type == type && b.device == device && b.port == port &&
        async_workspace[port]._tx_handle != slot) {
      qmxcona_tx_unlink(port, slot);
      if (QMXcona_build_message(port, slot, record, length)) {
        QMXcona_tx_start(port, slot, FALSE, __LINE__);
        return slot;
      }
      b.type = TXTYPE_STD;
      b.device = QMXCONA_NO_DEVICE;
      qmxcona_txbuf_free(slot);
      return QMXCONA_NONE;
    }
  }
  const WORD n = QMXcona_send_message(port, record, length);
  if (n == QMXCONA_NONE) {
    // A buffer already sent for this subject keeps its slot until it is released.
    const bool live = slot < QMXCONA_TXBUF_COUNT && QMXcona_txbuffer[slot].status == TXB_DONE &&
                      QMXcona_txbuffer[slot].type == type && QMXcona_txbuffer[slot].device == device;
    return live ? slot : QMXCONA_NONE;
  }
  QMXcona_txbuffer[n].type = type;
  QMXcona_txbuffer[n].device = device;
  QMXcona_tx_start(port, n, FALSE, __LINE__);
  return n;
}

// A report kept in a per-port slot of this module: time, date or device model.
BOOL send_port_slot_report(WORD* slots, WORD type, const char* record, WORD length) {
  WORD port = 0;
  if (!console_port_set(&port)) return TRUE;
  if (length == 0) return TRUE;
  Hold hold(qmxcona_lock);
  if (!QMXcona_online()) return TRUE;
  slots[port] = pending_send(port, slots[port], type, QMXCONA_NO_DEVICE, record, length);
  return TRUE;
}

struct SdrSend {
  WORD port;
  const char* record;
  WORD length;
  SDVIDX device;
};

WORD sdr_update(WORD current, void* ctx) {
  const auto* s = static_cast<const SdrSend*>(ctx);
  Hold hold(qmxcona_lock);
  if (!QMXcona_online()) return current;
  return pending_send(s->port, current, TXTYPE_SDR, s->device, s->record, s->length);
}

struct SdrRelease {
  WORD buffer;
};

WORD sdr_clear(WORD current, void* ctx) {
  const auto* r = static_cast<const SdrRelease*>(ctx);
  return current == r->buffer ? QMXCONA_NONE : current;
}

// Rebuilds an unlinked buffer from `record` and queues it again.
BOOL requeue(WORD port, WORD buffer, const char* record, WORD length) {
  if (length == 0) return FALSE;
  Hold hold(qmxcona_lock);
  if (!QMXcona_build_message(port, buffer, record, length)) return FALSE;
  QMXcona_tx_start(port, buffer, FALSE, __LINE__);
  return TRUE;
}

DWORD buffer_device(WORD buffer) {
  Hold hold(qmxcona_lock);
  return QMXcona_txbuffer[buffer].device;
}

void buffer_forget(WORD buffer) {
  Hold hold(qmxcona_lock);
  QMXcona_txbuffer[buffer].device = QMXCONA_NO_DEVICE;
  QMXcona_txbuffer[buffer].type = TXTYPE_STD;
}

void slot_release(WORD* slots, WORD port, WORD buffer) {
  Hold hold(qmxcona_lock);
  if (port < QMXCONA_PORT_COUNT && slots[port] == buffer) slots[port] = QMXCONA_NONE;
  QMXcona_txbuffer[buffer].device = QMXCONA_NO_DEVICE;
  QMXcona_txbuffer[buffer].type = TXTYPE_STD;
}

}  // namespace

// ---- Builders ----

WORD _build_status_device_report(SDVIDX statdev_index, const char* name, char* buffer, WORD buffersize,
                                 BOOL never_null) {
  char address[29];
  const WORD alen = console_hooks.statdev_get_return_address(address, sizeof address, statdev_index);
  if (alen == 0) {
    LOG_ERROR(RPT_WARNING, "Console SDR: statdev not found");
    return 0;
  }
  if (buffersize < 4) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  int pos = 0;
  buffer[pos++] = 'S';
  buffer[pos++] = 'R';
  const WORD acopy = alen < buffersize - 3 ? alen : static_cast<WORD>(buffersize - 3);
  std::memcpy(buffer + pos, address, acopy);
  pos += acopy;
  buffer[pos++] = 0;
  if (name) {
    const int room = buffersize - pos;
    if (room >= 1) {
      const size_t nlen = strnlen(name, static_cast<size_t>(room - 1));
      std::memcpy(buffer + pos, name, nlen);
      pos += static_cast<int>(nlen);
      buffer[pos++] = 0;
    } else {
      pos += 1;  // the name's NUL finds no room: the record does not fit
    }
  }
  const int room = buffersize - pos;
  if (room <= 0) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  const INT tlen = console_hooks.statdev_sdr_text(statdev_index, buffer + pos, static_cast<WORD>(room));
  if (tlen < 0) return 0;
  INT len = tlen < room ? tlen : room - 1;
  if (len == 0 && never_null && room >= 2) {
    buffer[pos] = ' ';
    len = 1;
  }
  buffer[pos + len] = 0;
  return static_cast<WORD>(pos + len + 1);
}

WORD build_status_device_report(SDVIDX statdev_index, char* buffer, WORD buffersize, BOOL never_null) {
  return _build_status_device_report(statdev_index, nullptr, buffer, buffersize, never_null);
}

WORD build_status_device_report2(SDVIDX statdev_index, char* buffer, WORD buffersize, BOOL never_null) {
  char name[28];
  if (console_hooks.statdev_get_name(name, sizeof name, statdev_index) == 0) return 0;
  name[sizeof name - 1] = 0;
  return _build_status_device_report(statdev_index, name, buffer, buffersize, never_null);
}

WORD build_gpi_report(WORD interface_no, WORD port, WORD gpi_address, BOOL state, char* buffer, WORD buffersize) {
  char block1[24], block2[24], tail[8];
  const int n1 = MySnprintf(block1, sizeof block1, "%c%X%04X1", get_faux_hex_char(interface_no), port, gpi_address);
  const int n2 = MySnprintf(block2, sizeof block2, "%c%X%04X1", get_faux_hex_char(my_interface_no), port, gpi_address);
  const int n3 = MySnprintf(tail, sizeof tail, "%d", state ? 1 : 0);
  const int total = 2 + n1 + 1 + n2 + 1 + n3 + 1;
  if (n1 <= 0 || n2 <= 0 || total > buffersize) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  int pos = 0;
  buffer[pos++] = 'G';
  buffer[pos++] = 'R';
  for (const auto& [text, len] : {std::pair<const char*, int>{block1, n1}, {block2, n2}, {tail, n3}}) {
    std::memcpy(buffer + pos, text, static_cast<size_t>(len));
    pos += len;
    buffer[pos++] = 0;
  }
  return static_cast<WORD>(pos);
}

WORD build_time_report(char* buffer, WORD buffersize) {
  RTIME now{};
  get_current_time(&now, 30);
  char text[32];
  const int n = MySnprintf(text, sizeof text, "TR%c%c%02u%02u%02u%02u%02u", console_hooks.clock_time_synched(),
                           console_hooks.clock_reference_present() ? '0' : '1', now.wHour, now.wMinute, now.wSecond,
                           now.wFraction, 29u);
  if (n <= 0 || n > buffersize) return 0;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  return static_cast<WORD>(n);
}

WORD build_date_report(char* buffer, WORD buffersize) {
  RDATE today{};
  get_current_date(&today);
  const WORD sync = console_hooks.clock_date_synched();
  char state[2] = {};
  if (sync <= 2)
    state[0] = static_cast<char>('0' + sync);
  else
    LOG_ERROR(RPT_FATAL, "");
  char text[32];
  const int n = MySnprintf(text, sizeof text, "YR%s%04u%02u%02u%01u", state, today.wYear, today.wMonth, today.wDay,
                           today.wDayOfWeek);
  if (n <= 0 || n > buffersize) return 0;
  std::memcpy(buffer, text, static_cast<size_t>(n));
  return static_cast<WORD>(n);
}

WORD build_RDT_report(WORD model, char* buffer, WORD buffersize) {
  const char* short_name = comm_short_device_name(model);
  const char* long_name = comm_long_device_name(model);
  if (!short_name || !long_name || !*short_name || !*long_name) return 0;
  char head[8];
  MySnprintf(head, sizeof head, "RT%02x", model & 0xFF);
  const size_t s = strlen(short_name), l = strlen(long_name);
  const size_t total = 4 + s + 1 + l + 1;
  if (total > buffersize) return 0;
  std::memcpy(buffer, head, 4);
  std::memcpy(buffer + 4, short_name, s + 1);
  std::memcpy(buffer + 5 + s, long_name, l + 1);
  return static_cast<WORD>(total);
}

WORD build_IPR_report(WORD qmx_id, DWORD ip_address, char* buffer, WORD buffersize) {
  if (buffersize <= 18) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  char text[32];
  const int n = MySnprintf(text, sizeof text, "DI%c%08x00000000", get_faux_hex_char(qmx_id),
                           static_cast<unsigned>(ip_address));
  std::memcpy(buffer, text, static_cast<size_t>(n));
  return static_cast<WORD>(n);
}

// ---- Senders ----

BOOL send_status_device_report(SDVIDX statdev_index) {
  char record[QMXCONA_REPORT_SIZE];
  const WORD length = build_status_device_report(statdev_index, record, sizeof record, TRUE);
  if (length == 0) {
    LOG_ERROR(RPT_DEBUG, "Statdev not found, SDR not sent");
    return TRUE;
  }
  WORD port = 0;
  if (!console_port_set(&port)) return TRUE;
  if (!console1_enable) return FALSE;
  if (!QMXcona_online()) return TRUE;
  SdrSend send{port, record, length, statdev_index};
  console_hooks.statdev_sdrbuf_update(statdev_index, port, sdr_update, &send);
  return TRUE;
}

BOOL send_time_report() {
  char record[QMXCONA_REPORT_SIZE];
  return send_port_slot_report(time_report_txbufno, TXTYPE_TMR, record, build_time_report(record, sizeof record));
}

BOOL send_date_report() {
  char record[QMXCONA_REPORT_SIZE];
  return send_port_slot_report(date_report_txbufno, TXTYPE_DTR, record, build_date_report(record, sizeof record));
}

BOOL send_RDT_report() {
  WORD port = 0;
  if (!console_port_set(&port) || !qmxcona_rdt_enable) return TRUE;
  WORD model = 0;
  {
    Hold hold(qmxcona_lock);
    model = qmxcona_rdt_model;
  }
  if (model > QMXCONA_RDT_LAST_MODEL) return TRUE;
  char record[QMXCONA_REPORT_SIZE];
  const WORD length = build_RDT_report(model, record, sizeof record);
  if (length == 0) {
    Hold hold(qmxcona_lock);
    qmxcona_rdt_model = max_device_model;
    return TRUE;
  }
  send_port_slot_report(RDT_report_txbufno, TXTYPE_RDT, record, length);
  Hold hold(qmxcona_lock);
  ++qmxcona_rdt_model;
  return TRUE;
}

BOOL send_ipr_report(WORD qmxnode) {
  WORD port = 0;
  if (!console_port_set(&port) || qmxnode >= QMXCONA_NODE_COUNT) return TRUE;
  console_hooks._vidiru_port_lock(__LINE__);
  WORD id = 0;
  DWORD ip = 0;
  if (console_hooks.vidiru_node_address(qmxnode, &id, &ip)) {
    char record[32];
    const WORD length = build_IPR_report(id, ip, record, sizeof record);
    Hold hold(qmxcona_lock);
    if (length != 0 && QMXcona_online()) {
      const WORD slot = console_hooks.vidiru_IP_report_status(qmxnode);
      console_hooks.vidiru_IP_report_start(qmxnode, pending_send(port, slot, TXTYPE_IPR, qmxnode, record, length));
    }
  }
  console_hooks._vidiru_port_unlock(__LINE__);
  return TRUE;
}

BOOL send_console_message(const char* buffer, WORD length) {
  WORD port = 0;
  if (!console_port_set(&port)) return TRUE;
  Hold hold(qmxcona_lock);
  if (!QMXcona_online()) return TRUE;
  const WORD n = QMXcona_send_message(port, buffer, length);
  if (n != QMXCONA_NONE) QMXcona_tx_start(port, n, FALSE, __LINE__);
  return TRUE;
}

// ---- Re-sending ----

BOOL resend_console_sdr(WORD port, WORD buffer) {
  char record[QMXCONA_REPORT_SIZE];
  const WORD length = build_status_device_report(buffer_device(buffer), record, sizeof record, TRUE);
  return requeue(port, buffer, record, length);
}

BOOL resend_console_tmr(WORD port, WORD buffer) {
  char record[QMXCONA_REPORT_SIZE];
  return requeue(port, buffer, record, build_time_report(record, sizeof record));
}

BOOL resend_console_dtr(WORD port, WORD buffer) {
  char record[QMXCONA_REPORT_SIZE];
  return requeue(port, buffer, record, build_date_report(record, sizeof record));
}

BOOL resend_console_rdt(WORD port, WORD buffer) {
  WORD model = 0;
  {
    Hold hold(qmxcona_lock);
    model = qmxcona_rdt_model;
  }
  // Disabled meanwhile, or the sequence has ended: nothing to send again.
  if (!qmxcona_rdt_enable || model >= max_device_model) return FALSE;
  char record[QMXCONA_REPORT_SIZE];
  return requeue(port, buffer, record, build_RDT_report(model, record, sizeof record));
}

BOOL resend_console_ipr(WORD port, WORD buffer) {
  const DWORD node = buffer_device(buffer);
  if (node >= QMXCONA_NODE_COUNT) return FALSE;
  WORD id = 0;
  DWORD ip = 0;
  console_hooks._vidiru_port_lock(__LINE__);
  const BOOL known = console_hooks.vidiru_node_address(static_cast<WORD>(node), &id, &ip);
  console_hooks._vidiru_port_unlock(__LINE__);
  if (!known) return FALSE;
  char record[32];
  return requeue(port, buffer, record, build_IPR_report(id, ip, record, sizeof record));
}

// ---- Releases ----

void release_console_sdr(WORD port, WORD buffer, BOOL delete_reference) {
  const SDVIDX device = buffer_device(buffer);
  if (delete_reference) console_hooks.statdev_reference_delete(device, buffer, QMXCONA_REF_CONSOLE);
  SdrRelease release{buffer};
  console_hooks.statdev_sdrbuf_update(device, port, sdr_clear, &release);
  buffer_forget(buffer);
}

void release_console_tmr(WORD port, WORD buffer) { slot_release(time_report_txbufno, port, buffer); }
void release_console_dtr(WORD port, WORD buffer) { slot_release(date_report_txbufno, port, buffer); }
// Cleared whether or not device-model reports are still enabled: a slot left naming
// a freed buffer would make a later report rebuild another report's buffer.
void release_console_rdt(WORD port, WORD buffer) { slot_release(RDT_report_txbufno, port, buffer); }

void release_console_ipr(WORD, WORD buffer) {
  const DWORD node = buffer_device(buffer);
  if (node < QMXCONA_NODE_COUNT) {
    console_hooks._vidiru_port_lock(__LINE__);
    if (console_hooks.vidiru_IP_report_status(static_cast<WORD>(node)) == buffer)
      console_hooks.vidiru_IP_report_start(static_cast<WORD>(node), QMXCONA_NONE);
    console_hooks._vidiru_port_unlock(__LINE__);
  }
  Hold hold(qmxcona_lock);
  QMXcona_txbuffer[buffer].device = QMXCONA_NODE_COUNT;
  QMXcona_txbuffer[buffer].type = TXTYPE_STD;
}

void qmxcona_release_by_type(WORD port, WORD buffer, BOOL acknowledged) {
  WORD type = 0;
  {
    Hold hold(qmxcona_lock);
    type = QMXcona_txbuffer[buffer].type;
  }
  switch (type) {
    case TXTYPE_STD:
      break;
    case TXTYPE_SDR:
      if (acknowledged) QMXcona_led_ltime = 250;
      release_console_sdr(port, buffer, TRUE);
      break;
    case TXTYPE_TMR:
      release_console_tmr(port, buffer);
      break;
    case TXTYPE_DTR:
      release_console_dtr(port, buffer);
      break;
    case TXTYPE_IPR:
      release_console_ipr(port, buffer);
      break;
    case TXTYPE_RDT:
      release_console_rdt(port, buffer);
      if (acknowledged) send_RDT_report();
      break;
    default:
      LOG_ERROR(RPT_FATAL, "");
  }
}

BOOL qmxcona_resend_by_type(WORD port, WORD buffer) {
  WORD type = 0;
  {
    Hold hold(qmxcona_lock);
    type = QMXcona_txbuffer[buffer].type;
    if (type == TXTYPE_STD) {
      QMXcona_tx_start(port, buffer, FALSE, __LINE__);
      return TRUE;
    }
  }
  switch (type) {
    case TXTYPE_SDR:
      return resend_console_sdr(port, buffer);
    case TXTYPE_TMR:
      return resend_console_tmr(port, buffer);
    case TXTYPE_DTR:
      return resend_console_dtr(port, buffer);
    case TXTYPE_RDT:
      return resend_console_rdt(port, buffer);
    case TXTYPE_IPR:
      return resend_console_ipr(port, buffer);
    default:
      LOG_ERROR(RPT_FATAL, "");
      return FALSE;
  }
}

// ---- IP-report requests ----

void QMXcona_ipr_request_init() {
  std::lock_guard<std::mutex> hold(cs_ipr_request);
  ipr_put = ipr_get = 0;
  for (WORD& b : ipr_buffer) b = 0;
  for (BOOL& f : ipr_flags) f = FALSE;
}

void QMXcona_ipr_request_uninit() { QMXcona_ipr_request_init(); }

void QMXcona_ipr_request(WORD qmxnode) {
  if (qmxnode >= QMXCONA_NODE_COUNT) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return;
  }
  {
    std::lock_guard<std::mutex> hold(cs_ipr_request);
    if (ipr_flags[qmxnode]) return;
    const WORD next = static_cast<WORD>((ipr_put + 1) % kRing);
    if (next == ipr_get) {
      // Cannot happen while every node is queued at most once; the new request is
      // the one dropped.
      LOG_ERROR(RPT_SOFTWARE, "");
      return;
    }
    ipr_put = next;
    ipr_buffer[ipr_put] = qmxnode;
    ipr_flags[qmxnode] = TRUE;
  }
  qmxcona_wake();
}

void QMXcona_ipr_execute() {
  for (;;) {
    WORD node = 0;
    {
      std::lock_guard<std::mutex> hold(cs_ipr_request);
      if (ipr_get == ipr_put) return;
      ipr_get = static_cast<WORD>((ipr_get + 1) % kRing);
      node = ipr_buffer[ipr_get];
      if (node >= QMXCONA_NODE_COUNT) {
        LOG_ERROR(RPT_FATAL, "");
        continue;
      }
      ipr_flags[node] = FALSE;
    }
    send_ipr_report(node);
  }
}

WORD QMXcona_ipr_pending() {
  std::lock_guard<std::mutex> hold(cs_ipr_request);
  return static_cast<WORD>((ipr_put + kRing - ipr_get) % kRing);
}

void QMXcona_sdr_delete(SDVIDX statdev_index) {
  WORD port = 0;
  if (!console_port_set(&port)) return;
  struct Ctx {
    WORD port;
  } ctx{port};
  console_hooks.statdev_sdrbuf_update(
      statdev_index, port,
      [](WORD current, void* c) -> WORD {
        const WORD p = static_cast<Ctx*>(c)->port;
        Hold hold(qmxcona_lock);
        if (current < QMXCONA_TXBUF_COUNT && QMXcona_txbuffer[current].type == TXTYPE_SDR &&
            QMXcona_txbuffer[current].status != TXB_IDLE && async_workspace[p]._tx_handle != current) {
          qmxcona_tx_unlink(p, current);
          QMXcona_txbuffer[current].type = TXTYPE_STD;
          QMXcona_txbuffer[current].device = QMXCONA_NO_DEVICE;
          qmxcona_txbuf_free(current);
        }
        return QMXCONA_NONE;
      },
      &ctx);
}

void qmxcona_report_reset() {
  Hold hold(qmxcona_lock);
  for (WORD i = 0; i < 13; ++i) time_report_txbufno[i] = date_report_txbufno[i] = RDT_report_txbufno[i] = QMXCONA_NONE;
  qmxcona_rdt_model = 0;
}
