// The ADAM intercom label writer: set-up and removal, the Router's name events, the
// port task with its frame writer, the serial receiver and the reply parser (see
// adam.h).
#include "drivers/names/adam.h"

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_link.h"
#include "drivers/names/names_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/exp.h"

using namespace adam;

const tag_rtspfx_infop adam_pfxinfo[RTP_NUMCODE] = {
    {"KP", 2, RTP_KP, SZF_VALUE},     {"IF", 2, RTP_IF, SZF_VALUE},     {"SL", 2, RTP_SL, SZF_VALUE},
    {"RY", 2, RTP_RY, SZF_VALUE},     {"IS", 2, RTP_IS, SZF_VALUE},     {"DI", 2, RTP_DI, SZF_VALUE},
    {"DM", 2, RTP_DM, SZF_VALUE},     {"SF", 2, RTP_SF, SZF_LIST},      {"RGI", 3, RTP_RGI, SZF_VALUE},
    {"RGO", 3, RTP_RGO, SZF_VALUE},   {"SU", 2, RTP_SU, SZF_VALUE},     {"X", 1, RTP_X, SZF_VALUE},
    {"IFP", 3, RTP_IFP, SZF_RANGE},   {"PG", 2, RTP_PG, SZF_VALUE},     {"IFTN", 4, RTP_IFTN, SZF_BOOL},
    {"AUX", 3, RTP_AUX, SZF_RANGE},   {"NL", 2, RTP_NL, SZF_BOOL},      {"MX", 2, RTP_MX, SZF_VALUE},
    {"SLF", 3, RTP_SLF, SZF_BOOL},    {"RC", 2, RTP_RC, SZF_BOOL},      {"RU", 2, RTP_RU, SZF_BOOL},
    {"TKP", 3, RTP_TKP, SZF_VALUE},   {"TKI", 3, RTP_TKI, SZF_VALUE},
};

ADAM_PORT adam_port[ADAM_PORTS];
WORD adam_port_lookup[ADAM_LPORTS] = {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4};
WORD adamportfreelist[ADAM_PORTS] = {3, 2, 1, 0};
WORD adamporttop = ADAM_PORTS;
BYTE adam_event[ADAM_EVENT_SIZE];

namespace {

constexpr MEMIDX adam_no_index = 0xFFFF;
constexpr WORD adam_no_cursor = 8;
constexpr BYTE adam_cr = 0x0D;
constexpr BYTE adam_lf = 0x0A;
constexpr WORD adam_name_length = 80;

// Counters of the comm-debug page.
enum ADAM_EVENT_NO : WORD {
  ADAM_EV_TX_FRAME = 0,
  ADAM_EV_RX_LINE = 1,
  ADAM_EV_RX_BAD_CHECKSUM = 2,
  ADAM_EV_RX_OVERFLOW = 3,
  ADAM_EV_RX_GAP = 4,
  ADAM_EV_RX_RING_FULL = 5,
  ADAM_EV_REPLY_TIMEOUT = 6,
  ADAM_EV_LABEL_WRITE = 7,
  ADAM_EV_LABEL_REPORT = 8,
};

void adam_count(ADAM_EVENT_NO no) { ++adam_event[no]; }

bool adam_debug(LPORT lport) { return lport == debug_channel; }

void adam_report(WORD level, const char* cfile, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));
void adam_report(WORD level, const char* cfile, int line, const char* format, ...) {
  char comment[160];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, cfile, line, TRUE, FALSE);
}

void adam_post(MAILBOX& mbx) { exec_mailbox_post(MAILBOX_DATA{}, &mbx); }

void adam_queue_clear(ADAM_PORT& p) {
  while (p.changed_queueBM.start != 0xFFFF)
    if (!__unqueueBM(&p.changed_queueBM, nullptr, p.changed_queueBM.start, &p.changed_queueBM.start,
                     &p.changed_queueBM.end, __FILE__, __LINE__))
      break;
}

// Puts an input on the label-write queue (an input already queued stays where it is).
void adam_queue_input(ADAM_PORT& p, MEMIDX input) {
  router_input_info_bitset(input, ADAM_INFO_QUEUED, 3, 3);
  __queueBM_after(&p.changed_queueBM, input, p.changed_queueBM.end, &p.changed_queueBM.start,
                  &p.changed_queueBM.end, __FILE__, __LINE__);
}

WORD adam_label_state(MEMIDX input) {
  WORD state = ADAM_LABEL_NAMED;
  router_input_info_get(input, ADAM_INFO_LABEL, &state);
  return state;
}

// The input's device name (the source ID) into a buffer of adam_name_length + 1.
void adam_source_id(MEMIDX router, MEMIDX input, char* id) {
  id[0] = '\0';
  get_router_styled_input_name(router, input, id, adam_name_length, DS_SECONDARY);
  id[adam_name_length] = '\0';
}

// The input's short name, else its long name, into a buffer of adam_name_length + 1.
void adam_label_of(MEMIDX router, MEMIDX input, char* label) {
  label[0] = '\0';
  get_router_styled_input_name(router, input, label, adam_name_length, DS_SHORT);
  label[adam_name_length] = '\0';
  if (label[0] != '\0') return;
  get_router_styled_input_name(router, input, label, adam_name_length, DS_LONG);
  label[adam_name_length] = '\0';
}

bool adam_hex_value(BYTE c, int* value) {
  if (c >= '0' && c <= '9') {
    *value = c - '0';
  } else if (c >= 'A' && c <= 'F') {
    *value = c - 'A' + 10;
  } else if (c >= 'a' && c <= 'f') {
    *value = c - 'a' + 10;
  } else {
    return false;
  }
  return true;
}

// ---- Receiver (serial callback thread) ----

void adam_rx_drop_line(ADAM_PORT& p) {
  p._rx_put1 = p._rx_put_old;
  p._rx_state = RXS_IDLE;
}

void adam_rx_publish(ADAM_PORT& p, ADAM_RXBUFFER& line, BOOL cs) {
  line.cs = cs;
  p._rx_put2 = p._rx_put1.load();
  p._rx_state = RXS_IDLE;
  adam_post(p.tx_rdy);
}

// LF: the line's last two characters are its checksum.
void adam_rx_checksummed(ADAM_PORT& p, ADAM_RXBUFFER& line) {
  int high = 0, low = 0;
  const bool good = line.bytecount >= 2 && adam_hex_value(p._rx_cs1, &high) && adam_hex_value(p._rx_cs2, &low) &&
                    static_cast<BYTE>(p._rx_checksum + high * 16 + low) == 0;
  if (!good) {
    adam_count(ADAM_EV_RX_BAD_CHECKSUM);
    adam_rx_drop_line(p);
    return;
  }
  line.bytecount = static_cast<WORD>(line.bytecount - 2);
  // A line of its checksum alone carries nothing.
  if (line.bytecount == 0) {
    adam_rx_drop_line(p);
    return;
  }
  adam_rx_publish(p, line, TRUE);
}

void adam_rx_char(ADAM_PORT& p, LPORT lport) {
  BYTE c = 0;
  const int failed = AsyncReceiveChar(lport, &c);
  const LONG gap = exec_elapsed_time(&p.rx_gtick);
  if (gap > ADAM_RX_GAP_MS) {
    if (p._rx_state == RXS_DATA) {
      adam_count(ADAM_EV_RX_GAP);
      adam_rx_drop_line(p);
    }
    p._rx_dropping = false;
  }
  if (failed != 0) return;
  if (p._rx_dropping) {
    if (c == adam_cr || c == adam_lf) p._rx_dropping = false;
    return;
  }
  if (p._rx_state != RXS_DATA) {
    if (c == adam_cr || c == adam_lf) return;
    const int next = (p._rx_put1 + 1) % ADAM_RX_LINES;
    if (next == p._rx_get) {
      // Three lines wait unread: this line is skipped, the waiting ones stay.
      adam_count(ADAM_EV_RX_RING_FULL);
      p._rx_dropping = true;
      return;
    }
    p._rx_put_old = p._rx_put1;
    p._rx_put1 = next;
    ADAM_RXBUFFER& fresh = p.rxbuffer[next];
    fresh.bytecount = 0;
    fresh.cs = FALSE;
    p._rx_checksum = p._rx_cs1 = p._rx_cs2 = 0;
    p._rx_state = RXS_DATA;
  }
  ADAM_RXBUFFER& line = p.rxbuffer[p._rx_put1];
  if (c == adam_lf) {
    adam_rx_checksummed(p, line);
    return;
  }
  if (c == adam_cr) {
    adam_rx_publish(p, line, FALSE);
    return;
  }
  if (line.bytecount >= ADAM_BUFFER_SIZE) {
    adam_count(ADAM_EV_RX_OVERFLOW);
    adam_rx_drop_line(p);
    return;
  }
  if (line.bytecount >= 2) p._rx_checksum = static_cast<BYTE>(p._rx_checksum + line.buffer[line.bytecount - 2]);
  line.buffer[line.bytecount++] = c;
  p._rx_cs1 = p._rx_cs2;
  p._rx_cs2 = c;
}

void adam_tx_ready(ADAM_PORT& p, LPORT lport) {
  if (p._tx_state == TXS_SENDING) {
    while (p._tx_state == TXS_SENDING && p._tx_get < p._tx_put) {
      const WORD at = p._tx_get;
      p._tx_get = static_cast<WORD>(at + 1);
      AsyncSendChar(lport, p.txbuffer[at]);
    }
    p._tx_state = TXS_IDLE;
  }
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
}

// ---- Port task ----

DWORD adam_stack_size() {
  return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000;
}

void adam_task_start(ADAM_PORT& p, LPORT lport) {
  if (p.task_no != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  p.task_no = task;
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, adam_task, adam_stack_size(), 1, 0, 0, arg, lport, TRUE, __FILE__, __LINE__) !=
      RET_OK) {
    p.task_no = TASK_NONE;
    exec_task_unassign(task);
  }
}

void adam_record_free(ADAM_PORT& p, LPORT lport) {
  const WORD idx = adam_port_lookup[lport];
  if (adamporttop < ADAM_PORTS) adamportfreelist[adamporttop++] = idx;
  adam_port_lookup[lport] = ADAM_NO_RECORD;
  p.logical_port = 0xFFFF;
  p.router_index = adam_no_index;
}

// One label report or size report line: TRUE when it re-arms the link.
bool adam_label_line(ADAM_PORT& p, const BYTE* text, WORD n) {
  for (const tag_rtspfx_infop& row : adam_pfxinfo) {
    if (n < row.len || std::memcmp(text, row.str, row.len) != 0) continue;
    WORD i = row.len;
    while (i < n && std::isdigit(text[i])) ++i;
    if (i + 1 >= n || text[i] != 'N' || text[i + 1] != 'A') continue;
    if (i + 2 >= n) return false;
    adam_process_name_message(&p, reinterpret_cast<const char*>(text), i, reinterpret_cast<const char*>(text + i + 2),
                              static_cast<WORD>(n - i - 2));
    return true;
  }
  return false;
}

}  // namespace

namespace adam {

void print_message(LPORT logical_port, const char* str, const BYTE* message, WORD message_length, int info) {
  if (!adam_debug(logical_port)) return;
  dbg_printf("\nADAM(%d) %s: ", info, str);
  for (WORD i = 0; i < message_length; ++i) {
    if (std::isprint(message[i]))
      dbg_printf("%c", message[i]);
    else
      dbg_printf("<%02x>", message[i]);
  }
}

}  // namespace adam

ADAM_PORT* adam_port_of(LPORT lport) {
  if (lport >= ADAM_LPORTS || adam_port_lookup[lport] >= ADAM_PORTS) return nullptr;
  return &adam_port[adam_port_lookup[lport]];
}

void adam_port_clear(WORD port_idx) {
  if (port_idx >= ADAM_PORTS) return;
  ADAM_PORT& p = adam_port[port_idx];
  p.comled_handle = 0xFFFF;
  p.logical_port = 0xFFFF;
  p.router_index = adam_no_index;
  p.task_no = TASK_NONE;
  p.delete_count = 0;
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_online_state);
    p.online_state = OLS_IDLE;
  }
  adam_queue_clear(p);
}

BOOL adam_init() {
  for (WORD i = 0; i < ADAM_PORTS; ++i) adamportfreelist[i] = static_cast<WORD>(ADAM_PORTS - 1 - i);
  adamporttop = ADAM_PORTS;
  std::fill(std::begin(adam_port_lookup), std::end(adam_port_lookup), ADAM_NO_RECORD);
  for (WORD i = 0; i < ADAM_PORTS; ++i) {
    ADAM_PORT& p = adam_port[i];
    queueBM_setup(&p.changed_queueBM);
    adam_port_clear(i);
    p.iplist_handle = adam_no_cursor;
    if (!p.made) {
      exec_mailbox_setup(&p.rx_rdy);
      exec_mailbox_setup(&p.tx_rdy);
      char name[32];
      std::snprintf(name, sizeof name, "adam_rx_rdy%d", i);
      exec_mailbox_set_name(&p.rx_rdy, name);
      std::snprintf(name, sizeof name, "adam_tx_rdy%d", i);
      exec_mailbox_set_name(&p.tx_rdy, name);
      p.made = true;
    }
  }
  return TRUE;
}

BOOL adam_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  if (!first_device) {
    adam_report(RPT_WARNING, __FILE__, __LINE__, "attempt to assign multiple adam's on one port");
    return TRUE;
  }
  if (lport >= ADAM_LPORTS) {
    adam_report(RPT_SOFTWARE, __FILE__, __LINE__, "adam port %d out of range", lport);
    return FALSE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  LogicalPortLockInline lock(RM_ADAM, lport);
  if (!AsyncInstall(lport, PS_STD, format, adam_interrupt, nullptr)) return FALSE;
  if (adamporttop == 0) {
    AsyncUninstall(lport);
    adam_report(RPT_WARNING, __FILE__, __LINE__, "No free ADAM port for port %d", lport);
    return FALSE;
  }
  const WORD idx = adamportfreelist[--adamporttop];
  adam_port_clear(idx);
  ADAM_PORT& p = adam_port[idx];
  p.logical_port = lport;
  p.router_index = router;
  adam_port_lookup[lport] = idx;
  const WORD cursor = router_input_list_register(router);
  if (cursor >= adam_no_cursor) {
    adam_record_free(p, lport);
    AsyncUninstall(lport);
    adam_report(RPT_WARNING, __FILE__, __LINE__, "No free input list cursor for ADAM port %d", lport);
    return FALSE;
  }
  p.iplist_handle = cursor;
  const WORD led = _comled_register4(RM_ADAM, lport, ADAM_LINK_SETUP_MS, 0, 0, device_index, __FILE__, __LINE__);
  if (led < COMLED_HANDLES) {
    p.comled_handle = led;
    comled_callback_register(led, adam_comled_callback);
  }
  adam_task_start(p, lport);
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, ASYNC_RX_ENABLE);
  return TRUE;
}

BOOL adam_remove(LPORT lport, DEVIDX device_index, BOOL) {
  if (lport >= ADAM_LPORTS) return TRUE;
  LogicalPortLockInline lock(RM_ADAM, lport);
  ADAM_PORT* pp = adam_port_of(lport);
  // Only the router the port was set up for takes it down.
  if (!pp || pp->router_index != memidx_from_devidx(device_index)) return TRUE;
  ADAM_PORT& p = *pp;
  adam_queue_clear(p);
  if (p.comled_handle != 0xFFFF) {
    comled_callback_register(p.comled_handle, nullptr);
    comled_unregister(p.comled_handle);
    p.comled_handle = 0xFFFF;
  }
  if (p.task_no != TASK_NONE) {
    lock.release();
    exec_task_delete(p.task_no);
    exec_task_unassign(p.task_no);
    p.task_no = TASK_NONE;
    lock.take();
  }
  router_input_list_unregister(p.iplist_handle, p.router_index);
  p.iplist_handle = adam_no_cursor;
  AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
  AsyncUninstall(lport);
  adam_record_free(p, lport);
  return TRUE;
}

BOOL adam_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  const LPORT lport = _get_logical_port(RM_ADAM, physical_port, TRUE);
  ADAM_PORT* p = adam_port_of(lport);
  // Events of a router other than the port's own are not this port's.
  if (!p || p->router_index != router_index) return TRUE;
  if (adam_debug(lport) && (debug_output_verbosity & 1)) dbg_printf("\nadam IO %d event %d ", io_index, io_event);
  WORD state = 0;
  if (io_event == RIOE_INPUT_NAME_UPDATE)
    state = ADAM_LABEL_NAMED;
  else if (io_event == RIOE_INPUT_NAME_DELETE)
    state = ADAM_LABEL_BLANK_DUE;
  else
    return TRUE;
  router_input_info_bitset(io_index, ADAM_INFO_QUEUED, 3, 3);
  router_input_info_set(io_index, ADAM_INFO_LABEL, state);
  adam_queue_input(*p, io_index);
  return TRUE;
}

BOOL adam_remote_setup_fnc(WORD) { return TRUE; }
BOOL adam_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*) { return TRUE; }
void adam_status_report(PPORT, DWORD, char*, WORD, DWORD, DWORD, WORD) {}
void adam_status_update() {}
void adam_take_event() {}

void adam_change(LPORT lport, UNIT_TYPE, MEMIDX) {
  if (ADAM_PORT* p = adam_port_of(lport)) adam_post(p->rx_rdy);
}

void adam_interrupt(WORD lport, WORD interrupt_type, void*) {
  ADAM_PORT* p = adam_port_of(lport);
  if (!p) return;
  switch (interrupt_type) {
    case AE_TX_READY:
      adam_tx_ready(*p, lport);
      break;
    case AE_RECEIVE:
      adam_rx_char(*p, lport);
      break;
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      break;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      break;
    default:
      break;
  }
}

void adam_comled_callback(LPORT lport, WORD status) {
  ADAM_PORT* p = adam_port_of(lport);
  if (!p) {
    adam_report(RPT_WARNING, __FILE__, __LINE__, "adam port invalid ");
    return;
  }
  if (adam_debug(lport)) dbg_printf("\nADAM[%d] comledcallback %d ", lport, status);
  std::lock_guard<std::recursive_mutex> hold(p->cs_online_state);
  if (status == 0)
    p->online_state = p->online_state == OLS_IDLE ? OLS_ONLINE : OLS_WENT_ONLINE;
  else if (status == 3 && p->online_state != OLS_IDLE)
    p->online_state = OLS_WENT_OFFLINE;
}

void adam_comm_reset(LPORT lport) {
  ADAM_PORT* p = adam_port_of(lport);
  if (!p) return;
  if (adam_debug(lport)) dbg_printf("\nRTSS(%d) comm RESET ", lport);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0);
  names_pause(ADAM_RESET_PAUSE_MS);
  adam_post(p->tx_rdy);
  exec_mailbox_pend(nullptr, &p->tx_rdy, names_ms(ADAM_RESET_DRAIN_MS));
  p->_rx_get = 0;
  p->_rx_put2 = 0;
  p->_rx_put1 = 0;
  p->_rx_state = RXS_IDLE;
  p->_tx_get = 0;
  p->_tx_put = 0;
  p->_tx_state = TXS_IDLE;
}

DWORD adam_buffer_write(LPORT lport, const BYTE* buffer, WORD length, BOOL) {
  ADAM_PORT* pp = adam_port_of(lport);
  if (length > ADAM_TEXT_MAX) {
    adam_report(RPT_SOFTWARE, __FILE__, __LINE__, "adam tx string too long");
    return ADAM_ERR_NOT_SENT;
  }
  if (!pp || length == 0 || !buffer) return ADAM_ERR_NOT_SENT;
  ADAM_PORT& p = *pp;
  BYTE sum = 0;
  for (WORD i = 0; i < length; ++i) {
    p.txbuffer[i] = buffer[i];
    sum = static_cast<BYTE>(sum + buffer[i]);
  }
  WORD n = length;
  const bool checksummed = p.checksum_mode == CSM_ON || (length >= 3 && std::memcmp(buffer, "CSM", 3) == 0);
  if (checksummed) {
    static const char digits[] = "0123456789ABCDEF";
    const BYTE cs = static_cast<BYTE>(0x100 - sum);
    p.txbuffer[n++] = static_cast<BYTE>(digits[cs >> 4]);
    p.txbuffer[n++] = static_cast<BYTE>(digits[cs & 0x0F]);
    p.txbuffer[n++] = adam_lf;
  } else {
    p.txbuffer[n++] = adam_cr;
  }
  print_message(lport, "TX", p.txbuffer, n, p.checksum_mode);
  adam_count(ADAM_EV_TX_FRAME);
  p._tx_put = n;
  p._tx_get = 1;
  p._tx_state = TXS_SENDING;
  AsyncSendChar(lport, p.txbuffer[0]);
  AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE);
  DWORD result = 0;
  if (exec_mailbox_pend(nullptr, &p.tx_rdy, names_ms(ADAM_REPLY_MS)) == EXEC_RET_TIMEOUT) {
    adam_count(ADAM_EV_REPLY_TIMEOUT);
    adam_comm_reset(lport);
    result = ADAM_ERR_TIMEOUT;
  }
  p._tx_state = TXS_IDLE;
  return result;
}

DWORD adam_write_sync(LPORT lport) {
  return adam_buffer_write(lport, reinterpret_cast<const BYTE*>("OK"), 2, TRUE);
}

DWORD adam_write_init_string(LPORT lport) {
  return adam_buffer_write(lport, reinterpret_cast<const BYTE*>("CSM+"), 4, TRUE);
}

DWORD adam_write_text(LPORT lport, const char* name, const char* text) {
  char frame[100];
  const int n = std::snprintf(frame, sizeof frame, "%sNA%-*.*s", name ? name : "", ADAM_LABEL_WIDTH, ADAM_LABEL_WIDTH,
                              text ? text : "");
  if (n < 0) return ADAM_ERR_NOT_SENT;
  adam_count(ADAM_EV_LABEL_WRITE);
  return adam_buffer_write(lport, reinterpret_cast<const BYTE*>(frame),
                           static_cast<WORD>(std::min<int>(n, sizeof frame - 1)), TRUE);
}

DWORD adam_write_source_text(ADAM_PORT* p, MEMIDX input) {
  if (!p) return ADAM_ERR_NOT_SENT;
  char id[adam_name_length + 1];
  adam_source_id(p->router_index, input, id);
  if (id[0] == '\0') return ADAM_ERR_NOT_SENT;
  id[ADAM_SOURCE_ID_MAX] = '\0';
  char label[adam_name_length + 1];
  adam_label_of(p->router_index, input, label);
  return adam_write_text(p->logical_port, id, label);
}

DWORD adam_clear_source_text(LPORT lport, MEMIDX router_index, MEMIDX input) {
  char id[adam_name_length + 1];
  adam_source_id(router_index, input, id);
  if (id[0] == '\0') return ADAM_ERR_NOT_SENT;
  id[ADAM_SOURCE_ID_MAX] = '\0';
  return adam_write_text(lport, id, "");
}

BOOL adam_send_next_source_text_query(ADAM_PORT* p) {
  if (!p || p->iplist_handle >= adam_no_cursor) return FALSE;
  const MEMIDX input = router_input_next(p->iplist_handle, p->router_index);
  if (input == adam_no_index) return FALSE;
  if (adam_label_state(input) == ADAM_LABEL_DELETED) {
    if (p->delete_count < ADAM_DELETE_SKIP) {
      ++p->delete_count;
      adam_post(p->rx_rdy);
      return FALSE;
    }
  } else {
    p->delete_count = 0;
  }
  char id[adam_name_length + 1];
  adam_source_id(p->router_index, input, id);
  // The query splits the ID after its first two characters: a shorter one has none.
  if (std::strlen(id) < 2) return FALSE;
  char query[40];
  const int n = std::snprintf(query, sizeof query, "NA%c%c?%s", id[0], id[1], id + 2);
  if (n <= 0) return FALSE;
  adam_buffer_write(p->logical_port, reinterpret_cast<const BYTE*>(query),
                    static_cast<WORD>(std::min<int>(n, sizeof query - 1)), TRUE);
  return TRUE;
}

BOOL adam_tx_request_check(ADAM_PORT* p, LONG) {
  if (!p) return FALSE;
  QUEUEBM_START& q = p->changed_queueBM;
  if (q.start != 0xFFFF) {
    WORD input = adam_no_index;
    if (__unqueueBM(&q, &input, q.start, &q.start, &q.end, __FILE__, __LINE__)) {
      router_input_info_bitset(input, ADAM_INFO_QUEUED, 1, 0);
      adam_write_source_text(p, input);
      if (adam_label_state(input) == ADAM_LABEL_BLANK_DUE) router_input_info_set(input, ADAM_INFO_LABEL, ADAM_LABEL_DELETED);
      if (q.start != 0xFFFF) adam_post(p->rx_rdy);
      return TRUE;
    }
  }
  for (;;) {
    const WORD c = p->_tx_cycle++;
    switch (c % 3) {
      case 0:
        adam_write_sync(p->logical_port);
        return TRUE;
      case 1:
        adam_write_init_string(p->logical_port);
        return TRUE;
      default:
        if (adam_send_next_source_text_query(p)) return TRUE;
        break;
    }
  }
}

void adam_process_name_message(ADAM_PORT* p, const char* SourceID, WORD SourceIDLength, const char* SourceText,
                               WORD SourceTextLength) {
  if (!p) return;
  adam_count(ADAM_EV_LABEL_REPORT);
  char id[ADAM_SOURCE_ID_MAX + 1];
  const WORD id_n = std::min<WORD>(SourceIDLength, ADAM_SOURCE_ID_MAX);
  std::memcpy(id, SourceID, id_n);
  id[id_n] = '\0';
  char reported[ADAM_LABEL_WIDTH + 1];
  WORD text_n = std::min<WORD>(SourceTextLength, ADAM_LABEL_WIDTH);
  std::memcpy(reported, SourceText, text_n);
  while (text_n > 0 && reported[text_n - 1] == ' ') --text_n;
  reported[text_n] = '\0';
  const MEMIDX input = get_router_input_index(p->router_index, id, 1);
  if (input == adam_no_index) return;
  char name[adam_name_length + 1];
  adam_label_of(p->router_index, input, name);
  if (name[0] != '\0' && std::strcmp(name, reported) != 0) adam_write_text(p->logical_port, id, name);
}

BOOL adam_process_size_message(ADAM_PORT* p, const BYTE* message, WORD message_length) {
  if (!p) return FALSE;
  std::fill(std::begin(p->sizes), std::end(p->sizes), 0);
  const LPORT lport = p->logical_port;
  const BYTE* s = message + 3;
  const int n = message_length >= 3 ? message_length - 3 : 0;
  int row = 0;
  int k = 0;
  bool value = false;
  int i = 0;
  while (i < n && row < RTP_NUMCODE) {
    const BYTE c = s[i];
    const bool letter = std::isalpha(c) != 0;
    const tag_rtspfx_infop& pfx = adam_pfxinfo[row];
    if (!value) {
      if (!letter) {
        value = true;
        continue;
      }
      if (k >= pfx.len || c != static_cast<BYTE>(pfx.str[k])) {
        std::fill(std::begin(p->sizes), std::end(p->sizes), 0);
        if (adam_debug(lport))
          dbg_printf("\nADAM: SZ message: bad prefix %d:%.*s (unexpected prefix order ?) ", row, pfx.len, pfx.str);
        return FALSE;
      }
      ++k;
      ++i;
      continue;
    }
    if (letter) {
      ++row;
      k = 0;
      value = false;
      continue;
    }
    if (pfx.format == SZF_VALUE) {
      if (!std::isdigit(c)) {
        std::fill(std::begin(p->sizes), std::end(p->sizes), 0);
        if (adam_debug(lport)) dbg_printf("\nADAM: SZ message: bad value in prefix %d:%.*s ", row, pfx.len, pfx.str);
        return FALSE;
      }
      p->sizes[row] = p->sizes[row] * 10 + static_cast<DWORD>(c - '0');
    }
    ++i;
  }
  if (adam_debug(lport)) {
    if (row >= RTP_NUMCODE)
      dbg_printf("\nADAM: ERROR processing SZ message pfx=%d i=%d len=%d ", row, i, n);
    else
      dbg_printf("\nADAM: message OK pfx=%d i=%d len=%d ", row, i, n);
  }
  p->size_found = TRUE;
  return TRUE;
}

void adam_rx_message_check(ADAM_PORT* p) {
  if (!p) return;
  const LPORT lport = p->logical_port;
  while (p->_rx_get != p->_rx_put2) {
    const int g = (p->_rx_get + 1) % ADAM_RX_LINES;
    p->_rx_get = g;
    const ADAM_RXBUFFER& line = p->rxbuffer[g];
    const BYTE* text = line.buffer;
    const WORD n = std::min<WORD>(line.bytecount, ADAM_BUFFER_SIZE);
    adam_count(ADAM_EV_RX_LINE);
    print_message(lport, "RX", text, n, line.cs);
    bool valid = false;
    if (n >= 1 && text[0] == '!') {
      if (adam_debug(lport)) {
        const int w = std::max<int>(n, 4);
        dbg_printf("\nADAM: Error response %*.*s ", w, static_cast<int>(n), reinterpret_cast<const char*>(text));
      }
    } else if (n >= 2 && text[0] == 'O' && text[1] == 'K') {
      const int mode = line.cs ? CSM_ON : CSM_OFF;
      if (mode != p->checksum_mode && adam_debug(lport))
        dbg_printf("\nADAM: checksum mode is now %s ", mode == CSM_ON ? "ON" : "OFF");
      p->checksum_mode = mode;
      valid = true;
    } else if (n >= 3 && std::memcmp(text, "SZ:", 3) == 0) {
      adam_process_size_message(p, text, n);
      valid = true;
    } else {
      valid = adam_label_line(*p, text, n);
    }
    if (valid && p->comled_handle != 0xFFFF) _comled_update2(p->comled_handle, ADAM_LINK_REARM_MS, __FILE__, __LINE__);
  }
}

void adam_online_check(ADAM_PORT* p) {
  if (!p) return;
  // A link the monitor found up before the callback was in place (drv_link.h) is taken
  // as online: left idle, the port would not see the link go down and come back.
  drv_link_catch_up(p->comled_handle, p->cs_online_state, p->online_state, OLS_IDLE, OLS_ONLINE);
  std::lock_guard<std::recursive_mutex> hold(p->cs_online_state);
  if (p->online_state != OLS_WENT_ONLINE) return;
  if (p->iplist_handle < adam_no_cursor) {
    for (MEMIDX input = router_input_list_scan(p->iplist_handle, p->router_index, TRUE); input != adam_no_index;
         input = router_input_list_scan(p->iplist_handle, p->router_index, FALSE))
      if (adam_label_state(input) != ADAM_LABEL_DELETED) adam_queue_input(*p, input);
  }
  p->online_state = OLS_ONLINE;
}

DWORD adam_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  ADAM_PORT* p = adam_port_of(lport);
  if (!p) return 0;
  const TASKHDL task = p->task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  while (!exec_task_return(task)) {
    exec_mailbox_pend(nullptr, &p->rx_rdy, names_ms(ADAM_PASS_MS));
    adam_online_check(p);
    adam_rx_message_check(p);
    adam_tx_request_check(p, 0);
  }
  return 0;
}
