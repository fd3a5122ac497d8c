// External Interface Port (see extport.h).
#include "net/extport.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_msgtab.h"
#include "config/cfg_setup.h"
#include "config/cfgbuf.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona_report.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "net/extport_cfgreq.h"
#include "net/setupqmx.h"
#include "net/rdevice.h"
#include "net/vidiru_time.h"
#include "net/vidiru_update.h"
#include "net/vidiru_var.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "net/extport_options.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally.h"

const EXTPORT_SERVER ExtPortInfo[EXTPORT_SLOTS] = {
    {10002, FALSE, EXTPORT_TIMEOUT_MS}, {10003, FALSE, EXTPORT_TIMEOUT_MS}, {10006, FALSE, EXTPORT_TIMEOUT_MS},
    {10007, FALSE, EXTPORT_TIMEOUT_MS}, {10008, FALSE, EXTPORT_TIMEOUT_MS}, {10009, FALSE, EXTPORT_TIMEOUT_MS},
    {10010, FALSE, EXTPORT_TIMEOUT_MS}, {10011, FALSE, EXTPORT_TIMEOUT_MS}, {10012, TRUE, EXTPORT_TIMEOUT_MS},
    {10014, TRUE, EXTPORT_TIMEOUT_MS},  {0, TRUE, EXTPORT_TIMEOUT_MS},      {0, TRUE, EXTPORT_TIMEOUT_MS},
    {0, TRUE, EXTPORT_TIMEOUT_MS},      {0, TRUE, EXTPORT_TIMEOUT_MS},      {0, TRUE, EXTPORT_TIMEOUT_MS},
    {0, TRUE, EXTPORT_TIMEOUT_MS},
};
EXTPORTET ExtPortCtrl[EXTPORT_SLOTS];
WORD ExtPortServerSocket[EXTPORT_SLOTS];

DWORD QM1000_console2_message_version = 0;
DWORD QM1000_console2_message_capability = 0;
DWORD QM1000_message_version = 102;
DWORD QM1000_message_capability = 3;

namespace {

constexpr int kExtportDebugFlag = 0;        // "ExtPort debug"
constexpr int kNoProcFlag = 109;     // "CON2 no proc"
constexpr BYTE kExtportEtx = 0x03;
constexpr WORD kExtportLedModel = 96;
constexpr LONG kExtportLedMs = 4000;
constexpr DWORD kExtportPollMs = 250;       // one receive wait; hand-overs are seen within it
constexpr DWORD kExtportSendMs = 1000;
constexpr WORD kExtportReportSize = 320;

std::mutex cs_ExtPortPrintf;
std::mutex cs_ExtPortTraffic;
std::mutex cs_ExtPortTDQuery;
std::once_flag locks_once;

struct ExtportLock {
  ExtportLock() { EnterCriticalSection(&cs_ExtPort); }
  ~ExtportLock() { LeaveCriticalSection(&cs_ExtPort); }
  ExtportLock(const ExtportLock&) = delete;
  ExtportLock& operator=(const ExtportLock&) = delete;
};

bool extport_debug() { return debug_flag[kExtportDebugFlag]; }
DWORD extport_now() { return vidiru_time.now_ms(); }

COMERR extport_tcp_send(WORD socket, const BYTE* bytes, WORD* size, DWORD timeout) {
  return TCPIPSendBuffer(socket, bytes, size, timeout, FALSE);
}

void extport_close_connection(WORD socket) {
  if (socket != EXTPORT_NONE) TCPIPUninstall2(socket);
}

void extport_led_refresh(EXTPORTET& c) {
  if (c.comled_handle == EXTPORT_NONE)
    c.comled_handle = _comled_register3(kExtportLedModel, 0, kExtportLedMs, 0, 0, "EXTPORT", __FILE__, __LINE__);
  if (c.comled_handle != EXTPORT_NONE) comled_update(c.comled_handle, kExtportLedMs);
}

void extport_led_release(EXTPORTET& c, bool report_missing) {
  if (c.comled_handle != EXTPORT_NONE) {
    comled_unregister(c.comled_handle);
    c.comled_handle = EXTPORT_NONE;
  } else if (report_missing) {
    LOG_ERROR(RPT_SOFTWARE, "");
  }
}

// Under cs_ExtPort: gives `socket` to the slot's task. A connection handed over
// earlier and not yet taken is closed: nothing else would ever close it.
void hand_over(EXTPORTET& c, WORD socket) {
  if (c.new_socket != EXTPORT_NONE && c.new_socket != socket) extport_close_connection(c.new_socket);
  c.new_socket = socket;
}

DWORD extport_receive_task(void* arg);

// Under cs_ExtPort: starts the slot's receive task unless it has one.
void extport_task_start(WORD slot, int priority) {
  EXTPORTET& c = ExtPortCtrl[slot];
  if (c.has_task) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  const DWORD stack = static_cast<DWORD>(expression_handler_stack) * expression_complexity + 0x8000;
  if (exec_task_create_ex(t, extport_receive_task, stack, priority, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)),
                          slot, TRUE, __FILE__, __LINE__) != RET_OK) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  c.has_task = TRUE;
}

// Executive priority of the port-10014 task from console2_comm_priority ("Med",
// "High", "Med", "Low").
int console2_priority() {
  static const int kExec[4] = {1, 0, 1, 2};
  return console2_comm_priority < 4 ? kExec[console2_comm_priority] : 1;
}

void extport_send_text(WORD socket, const char* text, WORD length) { ExtPortSendMessage(socket, text, length, kExtportSendMs); }

// "ZCONV:": the console's version and capability; the reply with the unit's own.
void version_exchange(WORD socket, const char* message, WORD length) {
  WORD at = 6;
  DWORD version = 0;
  while (at < length && message[at] >= '0' && message[at] <= '9') version = version * 10 + static_cast<DWORD>(message[at++] - '0');
  QM1000_console2_message_version = version;
  ++at;  // separator
  DWORD capability = 0;
  for (int digit = 0; digit < 4 && at < length; ++digit, ++at) {
    const int v = extport_hex_digit(static_cast<BYTE>(message[at]));
    if (v < 0) break;
    capability |= static_cast<DWORD>(v) << (4 * digit);
  }
  QM1000_console2_message_capability = capability;
  char reply[32];
  const DWORD c = QM1000_message_capability;
  int n = MySnprintf(reply, sizeof reply - 1, "ZQMXV:%d;%X%X%X%X", static_cast<int>(QM1000_message_version),
                     static_cast<unsigned>(c & 0xF), static_cast<unsigned>((c >> 4) & 0xF),
                     static_cast<unsigned>((c >> 8) & 0xF), static_cast<unsigned>((c >> 12) & 0xF));
  if (n < 0) return;
  if (n > static_cast<int>(sizeof reply) - 2) n = static_cast<int>(sizeof reply) - 2;
  reply[n++] = static_cast<char>(kExtportEtx);
  extport_send_text(socket, reply, static_cast<WORD>(n));
}

// A configuration message: TRUE when its mnemonic is known.
bool configuration_message(WORD socket, BOOL console2, char* message, WORD length) {
  (void)socket;
  QMXM_CREATE_FN fn = nullptr;
  WORD mnemonic = 0;
  if (length >= 3 && QMXM_lookup(message, 3, &fn) && fn) mnemonic = 3;
  else if (length >= 2 && QMXM_lookup(message, 2, &fn) && fn) mnemonic = 2;
  if (mnemonic == 0) return false;
  if (console2) {
    ExtPortTrafficEvent();
    vidiru_cfg_update_request(message, length, 2, fn);
    cfgbuf_message_execute(message, length, 2, qmv_message_default_priority);
  } else {
    vidiru_cfg_update_request(message, length, 2, fn);
    // The port's handlers are called without a length to fill in: the open web pages
    // are told of the message as it came, up to its ETX.
    const WORD body = static_cast<WORD>(length - mnemonic);
    const BOOL result = fn(message + mnemonic, nullptr, body, 5, 255);
    cfgbuf_message_taken(5, message, mnemonic, body, body, result);
  }
  vidiru_traffic_log_update2();
  return true;
}

void extport_unregister_in_task(WORD slot) {
  EXTPORTET& c = ExtPortCtrl[slot];
  WORD closing = EXTPORT_NONE;
  {
    ExtportLock hold;
    extport_led_release(c, true);
    c.ClientID = 0;
    closing = c.socket;
    c.socket = EXTPORT_NONE;
  }
  extport_close_connection(closing);
  if (extport_debug()) dbg_printf("\nEXTP(%d): socket %d: closed by request ", slot, static_cast<int>(closing));
}

struct TaskContext {
  WORD slot;
  WORD socket;
  BOOL console2;
};

void task_message(void* context, char* message, WORD length) {
  TaskContext* t = static_cast<TaskContext*>(context);
  if (ExtPortCtrl[t->slot].socket != t->socket) return;  // closed by an earlier message of this read
  ExtPortMessage(t->slot, t->socket, t->console2, message, length);
  const WORD led = ExtPortCtrl[t->slot].comled_handle;
  if (led != EXTPORT_NONE) comled_update(led, kExtportLedMs);
}

void close_served(WORD slot, const char* why) {
  EXTPORTET& c = ExtPortCtrl[slot];
  WORD closing = EXTPORT_NONE;
  {
    ExtportLock hold;
    extport_led_release(c, false);
    closing = c.socket;
    c.socket = EXTPORT_NONE;
  }
  extport_close_connection(closing);
  if (extport_debug()) dbg_printf("\nEXTP(%d): socket %d %s: closing ", slot, static_cast<int>(closing), why);
}

DWORD extport_receive_task(void* arg) {
  const WORD slot = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  if (slot >= EXTPORT_SLOTS) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  EXTPORTET& c = ExtPortCtrl[slot];
  _cfg_setup_wait_ex(__FILE__, __LINE__, 1);
  if (extport_debug())
    dbg_printf("\nExtPort Receive task started sockidx=%d sockhdl=%d port=%ld", slot, static_cast<int>(c.socket),
               static_cast<long>(c.PortNumber));
  EXTPORT_RX rx;
  extport_rx_clear(&rx);
  c.running = TRUE;
  DWORD heard = extport_now();
  while (c.running) {
    WORD taken = EXTPORT_NONE, replaced = EXTPORT_NONE;
    {
      ExtportLock hold;
      if (c.new_socket != EXTPORT_NONE) {
        taken = c.new_socket;
        c.new_socket = EXTPORT_NONE;
        replaced = c.socket;
        c.socket = taken;
      }
    }
    if (taken != EXTPORT_NONE) {
      if (extport_debug()) dbg_printf("\nEXTP(%d): New socket found ", slot);
      if (replaced != EXTPORT_NONE) {
        extport_close_connection(replaced);
        if (extport_debug()) dbg_printf("\nEXTP(%d): Old socket replaced ", slot);
      }
      extport_rx_clear(&rx);
      heard = extport_now();
    }
    const WORD socket = c.socket;
    if (socket == EXTPORT_NONE) {
      for (int i = 0; i < 20 && c.running && c.new_socket == EXTPORT_NONE; ++i) Sleep(50);
      continue;
    }
    const BOOL console2 = TCPIPgetHostPort(socket) == EXTPORT_CONSOLE2_PORT ? TRUE : FALSE;
    // Port 10014 is silent for up to console2_comm_timeout when that is set.
    const DWORD limit = console2 && console2_comm_timeout != 0 ? console2_comm_timeout : ExtPortInfo[slot].timeout;
    BYTE data[EXTPORT_MESSAGE_SIZE];
    WORD size = sizeof data;
    const COMERR e = TCPIPReceiveBuffer(socket, data, &size, kExtportPollMs, FALSE);
    if (e == 0 && size > 0) {
      heard = extport_now();
      if (extport_debug() && (debug_output_verbosity & 0x40)) PrintMessage(socket, "rx", reinterpret_cast<char*>(data), size);
      TaskContext context{slot, socket, console2};
      extport_rx_feed(&rx, data, size, task_message, &context);
      ExtPortExecuteTimeReport(slot);
      ExtPortExecuteDateReport(slot);
    } else if (e == 0 || e == 26) {
      if (extport_now() - heard >= limit) close_served(slot, "Timeout");
    } else if (e == 32 || e == 1) {
      close_served(slot, "ConnClosed");
    } else if (extport_debug()) {
      dbg_printf("\nEXTP(%d): messageBuffer errcode=0x%x", slot, static_cast<unsigned>(e));
    }
  }
  if (c.socket != EXTPORT_NONE) {
    if (extport_debug()) dbg_printf("\nEXTP(%d): Close socket ", slot);
    close_served(slot, "Stop");
  }
  if (extport_debug()) dbg_printf("\nEXTP(%d): Receive task exiting sockidx=%d sockhdl=%d ", slot, slot, static_cast<int>(c.socket));
  ExtportLock hold;
  c.has_task = FALSE;
  return 0;
}

void make_locks() {
  std::call_once(locks_once, [] { ExtPortCfgRequestInit(); });
}

// Replies of the record requests ("ZZCFGRQ") go to the requesting slot's connection.
void cfg_sender(WORD slot, const char* message, WORD length) {
  if (slot >= EXTPORT_SLOTS) return;
  ExtPortSendMessage(ExtPortCtrl[slot].socket, message, length, kExtportSendMs);
}

// ---- Pacing state ----
constexpr WORD kUsers = 4;
constexpr LONG kBusyMs[kUsers] = {4000, 4000, 10000, 4000};
DWORD ExtPortTrafficCount = 0;
LONG ExtPortTrafficTimer = 0;
DWORD ExtPortTrafficGtick = 0;
bool traffic_started = false;
LONG ExtPortConfigureTimer[kUsers] = {};
DWORD ExtPortConfigureGtick[kUsers] = {};
bool configure_started[kUsers] = {};
WORD ExtPortTimeQuery = 0;
WORD ExtPortDateQuery = 0;

// Milliseconds since the stamp, restarting it.
LONG elapsed(DWORD* stamp) {
  const DWORD t = extport_now();
  const DWORD d = t - *stamp;
  *stamp = t;
  return d > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(d);
}

void report(WORD slot, WORD* counter, WORD (*build)(char*, WORD)) {
  WORD wanted = 0;
  {
    std::lock_guard<std::mutex> hold(cs_ExtPortTDQuery);
    wanted = *counter;
    *counter = 0;
  }
  if (wanted == 0 || slot >= EXTPORT_SLOTS) return;
  char buffer[kExtportReportSize + 1];
  WORD n = build(buffer, kExtportReportSize);
  if (n >= kExtportReportSize) n = kExtportReportSize - 1;
  buffer[n++] = static_cast<char>(kExtportEtx);
  extport_send_text(ExtPortCtrl[slot].socket, buffer, n);
}

}  // namespace

EXTPORT_SEND_OP extport_send_op = extport_tcp_send;

// ---- Shared with the TM port ----

bool extport_prefix(const char* message, WORD length, const char* prefix) {
  const size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(message, prefix, n) == 0;
}

int extport_hex_digit(BYTE b) {
  if (b >= '0' && b <= '9') return b - '0';
  if (b >= 'a' && b <= 'f') return b - 'a' + 10;
  if (b >= 'A' && b <= 'F') return b - 'A' + 10;
  return -1;
}

DWORD extport_client_id(const char* text, WORD length, bool stop_at_nul) {
  DWORD id = 0;
  for (WORD i = 0; i < length && !(stop_at_nul && text[i] == '\0'); ++i)
    id = id * 10 + static_cast<DWORD>(static_cast<BYTE>(text[i]) - '0');
  return id;
}

COMERR extport_send_all(EXTPORT_SEND_OP op, WORD socket, const BYTE* bytes, WORD length, DWORD timeout) {
  WORD sent = 0;
  COMERR e = 0;
  while (sent < length) {
    WORD size = static_cast<WORD>(length - sent);
    e = op(socket, bytes + sent, &size, timeout);
    if (e != 0 || size == 0) break;
    sent = static_cast<WORD>(sent + size);
  }
  return e;
}

void extport_registration_receive(WORD socket, EXTPORT_REGISTRATION_FNC fnc, const char* no_message_trace) {
  char message[EXTPORT_MESSAGE_SIZE + 1];
  WORD fill = 0;
  const DWORD start = extport_now();
  for (;;) {
    BYTE data[EXTPORT_MESSAGE_SIZE];
    WORD size = sizeof data;
    const COMERR e = TCPIPReceiveBuffer(socket, data, &size, kExtportPollMs, FALSE);
    if ((e == 0 || e == 26) && size == 0 && extport_now() - start < EXTPORT_TIMEOUT_MS) continue;
    if (e != 0 || size == 0) {
      if (extport_debug()) dbg_printf("%s", no_message_trace);
      extport_close_connection(socket);
      return;
    }
    if (extport_debug() && (debug_output_verbosity & 4)) PrintMessage(socket, "rx", reinterpret_cast<char*>(data), size);
    for (WORD i = 0; i < size; ++i) {
      if (data[i] != kExtportEtx) {
        if (fill < EXTPORT_MESSAGE_SIZE) message[fill++] = static_cast<char>(data[i]);
        continue;
      }
      message[fill] = '\0';
      // The connection now belongs to a slot or is closed: the rest is not ours.
      fnc(socket, message, fill);
      return;
    }
  }
}

// ---- Wire encoding ----

void extport_rx_clear(EXTPORT_RX* rx) {
  std::memset(rx->message, 0, sizeof rx->message);
  rx->fill = 0;
  rx->escape = 0;
  rx->high = 0;
}

void extport_rx_feed(EXTPORT_RX* rx, const BYTE* data, WORD size, EXTPORT_MESSAGE_FNC fnc, void* context) {
  auto store = [rx](BYTE b) -> bool {
    if (rx->fill >= EXTPORT_MESSAGE_SIZE) {
      LOG_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
      extport_rx_clear(rx);
      return false;
    }
    rx->message[rx->fill++] = static_cast<char>(b);
    return true;
  };
  for (WORD i = 0; i < size; ++i) {
    const BYTE b = data[i];
    if (rx->fill >= EXTPORT_MESSAGE_SIZE) {
      LOG_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
      extport_rx_clear(rx);
      return;
    }
    if (rx->escape != 0) {
      const int v = extport_hex_digit(b);
      if (v >= 0 && rx->escape == 1) {
        rx->high = static_cast<BYTE>(v);
        rx->escape = 2;
        continue;
      }
      if (v >= 0) {
        rx->escape = 0;
        if (!store(static_cast<BYTE>((rx->high << 4) | v))) return;
        continue;
      }
      // Not an escape after all: the backslash (and a first digit) stand as they are.
      const BYTE first = rx->escape == 2 ? static_cast<BYTE>("0123456789ABCDEF"[rx->high]) : 0;
      rx->escape = 0;
      if (!store('\\')) return;
      if (first && !store(first)) return;
    }
    if (b == '\\') {
      rx->escape = 1;
      continue;
    }
    if (b == kExtportEtx) {
      const WORD length = rx->fill;
      rx->message[length] = '\0';
      if (extport_debug() && !(debug_output_verbosity & 0x40)) PrintMessage(0, "RX", rx->message, length);
      fnc(context, rx->message, length);
      extport_rx_clear(rx);
      continue;
    }
    if (!store(b)) return;
  }
}

WORD extport_escape(const BYTE* message, WORD length, BYTE* out, WORD capacity) {
  WORD n = 0;
  for (WORD i = 0; i < length; ++i) {
    const BYTE b = message[i];
    if (b & 0x80 || b == '\\') {
      if (n + 3 > capacity) return 0;
      out[n++] = '\\';
      out[n++] = static_cast<BYTE>("0123456789ABCDEF"[b >> 4]);
      out[n++] = static_cast<BYTE>("0123456789ABCDEF"[b & 0xF]);
    } else {
      if (n + 1 > capacity) return 0;
      out[n++] = b;
    }
  }
  return n;
}

COMERR ExtPortSendMessage(WORD socket, const char* message, WORD length, DWORD timeout) {
  if (socket == EXTPORT_NONE) return 0;
  if (length > EXTPORT_SEND_LARGEST) {
    LOG_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  BYTE out[1024] = {};
  const WORD n = extport_escape(reinterpret_cast<const BYTE*>(message), length, out, sizeof out);
  PrintMessage(socket, "TX", reinterpret_cast<const char*>(out), n);
  return extport_send_all(extport_send_op, socket, out, n, timeout);
}

// ---- Message table ----

void ExtPortMessage(WORD slot, WORD socket, BOOL console2, char* message, WORD length) {
  if (slot >= EXTPORT_SLOTS) return;
  if (extport_prefix(message, length, "ZEXIT")) return;
  if (extport_prefix(message, length, "ZCMD:")) {
    if (extport_prefix(message + 5, static_cast<WORD>(length - 5), "TLY0")) tally_hold(TRUE);
    else if (extport_prefix(message + 5, static_cast<WORD>(length - 5), "TLY1")) tally_hold(FALSE);
    return;
  }
  if (extport_prefix(message, length, "ZCONV:")) return version_exchange(socket, message, length);
  if (extport_prefix(message, length, "ZPING0")) return;
  if (extport_prefix(message, length, "ZPING1")) return extport_send_text(socket, "ZPING\x03", 6);
  if (extport_prefix(message, length, "ZPING")) return;
  if (extport_prefix(message, length, "ZZREG0")) return extport_unregister_in_task(slot);
  if (extport_prefix(message, length, "ZSRQ")) {
    message[length] = '\0';
    qmvnet_sdr_update_request2(message + 4);
    return;
  }
  if (extport_prefix(message, length, "DO")) {
    routput_rx_process(message, length);
    return;
  }
  if (extport_prefix(message, length, "ZZCFGRQ")) {
    ExtPortCfgRequest(slot, message + 7, static_cast<WORD>(length - 7));
    return;
  }
  if (extport_prefix(message, length, "KMUDP001")) {
    // A set-up console packet: answered as the set-up console answers one over TCP,
    // to the client's address and this connection's server port.
    SetupQMX_rx_process(FALSE, socket, TCPIPgetIPaddr(socket), static_cast<WORD>(ExtPortCtrl[slot].PortNumber),
                        reinterpret_cast<const BYTE*>(message), length);
    return;
  }
  if (debug_flag[kNoProcFlag]) return;
  if (configuration_message(socket, console2, message, length)) return;
  if (extport_debug()) dbg_printf("\nEXTP(%d): unknown message prefix ", slot);
}

// ---- Pacing ----

void extport_traffic_reset() {
  std::lock_guard<std::mutex> hold(cs_ExtPortTraffic);
  ExtPortTrafficCount = 0;
  ExtPortTrafficTimer = 0;
  traffic_started = false;
  for (WORD u = 0; u < kUsers; ++u) {
    ExtPortConfigureTimer[u] = 0;
    configure_started[u] = false;
  }
  std::lock_guard<std::mutex> hold2(cs_ExtPortTDQuery);
  ExtPortTimeQuery = ExtPortDateQuery = 0;
}

void ExtPortTrafficEvent() {
  ++ExtPortTrafficCount;
  std::lock_guard<std::mutex> hold(cs_ExtPortTraffic);
  if (!traffic_started) {
    traffic_started = true;
    ExtPortTrafficGtick = extport_now();
    ExtPortTrafficCount = 0;
    ExtPortTrafficTimer = 0;
    return;
  }
  ExtPortTrafficTimer += elapsed(&ExtPortTrafficGtick);
  if (ExtPortTrafficTimer >= 3000) {
    if (ExtPortTrafficCount > console2_comm_busy_threshold)
      for (WORD u = 0; u < kUsers; ++u) ExtPortConfigureTimer[u] = kBusyMs[u];
    ExtPortTrafficCount = 0;
    ExtPortTrafficTimer = 0;
  }
}

BOOL ExtPortTrafficBusy(WORD user) {
  if (user >= kUsers) return FALSE;
  if (user == 0 && !(console2_comm_option & 1)) return FALSE;
  if (user == 1 && !(console2_comm_option & 2)) return FALSE;
  std::lock_guard<std::mutex> hold(cs_ExtPortTraffic);
  LONG gone = 0;
  if (configure_started[user]) {
    gone = elapsed(&ExtPortConfigureGtick[user]);
  } else {
    configure_started[user] = true;
    ExtPortConfigureGtick[user] = extport_now();
  }
  LONG& timer = ExtPortConfigureTimer[user];
  timer = timer - gone;
  if (timer <= 0) {
    timer = 0;
    return FALSE;
  }
  return TRUE;
}

void ExtPortRequestTimeReport() {
  std::lock_guard<std::mutex> hold(cs_ExtPortTDQuery);
  ++ExtPortTimeQuery;
}

void ExtPortRequestDateReport() {
  std::lock_guard<std::mutex> hold(cs_ExtPortTDQuery);
  ++ExtPortDateQuery;
}

void ExtPortExecuteTimeReport(WORD slot) { report(slot, &ExtPortTimeQuery, build_time_report); }
void ExtPortExecuteDateReport(WORD slot) { report(slot, &ExtPortDateQuery, build_date_report); }

// ---- Connections ----

void ExtPortClear() {
  make_locks();
  ExtportLock hold;
  for (WORD i = 0; i < EXTPORT_SLOTS; ++i) {
    EXTPORTET& c = ExtPortCtrl[i];
    c.socket = c.new_socket = c.comled_handle = EXTPORT_NONE;
    c.has_task = FALSE;
    c.running = FALSE;
    c.ClientID = 0;
    c.PortNumber = ExtPortInfo[i].PortNumber;
    ExtPortServerSocket[i] = EXTPORT_NONE;
  }
}

void ExtPortStart() {
  if (!extport_enable) return;
  extport_cfg_sender = cfg_sender;
  ExtPortClear();
  ExtportLock hold;
  for (WORD i = 0; i < EXTPORT_SLOTS; ++i) {
    if (ExtPortCtrl[i].PortNumber == 0) continue;
    char address[32];
    MySnprintf(address, sizeof address, "0.0.0.0:%d", static_cast<int>(ExtPortCtrl[i].PortNumber));
    WORD h = EXTPORT_NONE;
    const COMERR e = TCPIPInstall(0, address, ExtPortInfo[i].registration ? ExtPortCallbackEx : ExtPortCallback, 0, 1,
                                  &h, 0);
    if (e != 0) {
      dbg_printf("\nEXTP(%d): Server setup error %d ", static_cast<int>(h), static_cast<int>(e));
      continue;
    }
    ExtPortServerSocket[i] = h;
  }
  std_printf("\nKelmora External Interface Port Started ");
}

void ExtPortStop() {
  for (int i = EXTPORT_SLOTS - 1; i >= 0; --i) {
    EXTPORTET& c = ExtPortCtrl[i];
    c.running = FALSE;
    {
      ExtportLock hold;
      extport_led_release(c, false);
    }
    if (ExtPortServerSocket[i] != EXTPORT_NONE) TCPIPUninstall2(ExtPortServerSocket[i]);
    ExtPortServerSocket[i] = EXTPORT_NONE;
  }
}

void ExtPortCallback(WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  const WORD port = TCPIPgetHostPort(socket);
  ExtportLock hold;
  for (WORD i = 0; i < EXTPORT_SLOTS; ++i) {
    EXTPORTET& c = ExtPortCtrl[i];
    if (c.PortNumber != port) continue;
    hand_over(c, socket);
    extport_task_start(i, port == EXTPORT_CONSOLE2_PORT ? console2_priority() : 1);
    return;
  }
  extport_close_connection(socket);  // no slot serves this port
}

void extport_registration_message(WORD socket, const char* message, WORD length) {
  if (extport_prefix(message, length, "ZZOPEN")) {
    WORD slot = EXTPORT_SLOTS;
    {
      ExtportLock hold;
      for (WORD i = 0; i < EXTPORT_SLOTS && slot == EXTPORT_SLOTS; ++i)
        if (ExtPortCtrl[i].socket == EXTPORT_NONE && ExtPortCtrl[i].new_socket == EXTPORT_NONE) slot = i;
      if (slot < EXTPORT_SLOTS) {
        EXTPORTET& c = ExtPortCtrl[slot];
        hand_over(c, socket);
        extport_led_refresh(c);
        extport_task_start(slot, 1);
      }
    }
    if (slot == EXTPORT_SLOTS) {
      extport_send_text(socket, "ZZERROR1\0\x03", 10);
      vidiru_time.wait_ms(1000);
      extport_close_connection(socket);
      return;
    }
    extport_send_text(socket, "ZZERROR0\0\x03", 10);
    return;
  }
  if (extport_prefix(message, length, "ZZREG1")) {
    const DWORD id = extport_client_id(message + 6, static_cast<WORD>(length - 6), false);
    if (id == 0) {
      if (extport_debug()) dbg_printf("\nExtport: Bad client ID received (zero not allowed) ");
      extport_close_connection(socket);
      return;
    }
    ExtportLock hold;
    WORD slot = EXTPORT_SLOTS, free_slot = EXTPORT_SLOTS;
    for (WORD i = 0; i < EXTPORT_SLOTS; ++i) {
      const EXTPORTET& c = ExtPortCtrl[i];
      if (c.ClientID == id) {
        slot = i;
        break;
      }
      // A free slot is one without a client and without a connection: a plain
      // port's live connection is not taken away.
      if (free_slot == EXTPORT_SLOTS && c.ClientID == 0 && c.socket == EXTPORT_NONE && c.new_socket == EXTPORT_NONE)
        free_slot = i;
    }
    if (slot == EXTPORT_SLOTS) {
      if (free_slot == EXTPORT_SLOTS) {
        if (extport_debug()) dbg_printf("\nExtport: Out of sockets ");
        extport_close_connection(socket);
        return;
      }
      slot = free_slot;
      ExtPortCtrl[slot].ClientID = id;
    }
    EXTPORTET& c = ExtPortCtrl[slot];
    hand_over(c, socket);
    extport_led_refresh(c);
    const WORD port = TCPIPgetHostPort(socket);
    extport_task_start(slot, port == EXTPORT_CONSOLE2_PORT ? console2_priority() : 1);
    return;
  }
  if (extport_prefix(message, length, "ZZREG0")) {
    const DWORD id = extport_client_id(message + 6, static_cast<WORD>(length - 6), false);
    {
      ExtportLock hold;
      for (EXTPORTET& c : ExtPortCtrl) {
        if (id == 0 || c.ClientID != id) continue;
        extport_led_release(c, true);
        c.ClientID = 0;
        break;
      }
    }
    if (extport_debug()) dbg_printf("\nEXTP(%d): closed by request ", static_cast<int>(socket));
    extport_close_connection(socket);
    return;
  }
  // Anything else, "WE" included, ends the exchange: a connection left open without
  // a task would never be closed.
  if (extport_debug()) dbg_printf("\nEXTP(?): Message other than ZZREG received, socket closed ");
  extport_close_connection(socket);
}

void ExtPortCallbackEx(WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  extport_registration_receive(socket, extport_registration_message, "\nEXTP(?): No ZZREG received, socket closed ");
}

// ---- Traces ----

void PrintMessage(WORD socket, const char* direction, const char* message, WORD length) {
  if (!extport_debug()) return;
  std::lock_guard<std::mutex> hold(cs_ExtPortPrintf);
  char line[200];
  int n = MySnprintf(line, sizeof line, "\nEXTP(%d): %s(%03d): ", static_cast<int>(socket), direction, length);
  for (WORD i = 0; i < length && n > 0 && n < static_cast<int>(sizeof line) - 8; ++i) {
    const BYTE b = static_cast<BYTE>(message[i]);
    if (b == kExtportEtx) n += MySnprintf(line + n, sizeof line - static_cast<size_t>(n), "<EOM>");
    else if (b >= 0x20 && b < 0x7F) line[n++] = static_cast<char>(b), line[n] = '\0';
    else n += MySnprintf(line + n, sizeof line - static_cast<size_t>(n), "<%02x>", b);
  }
  dbg_printf("%s", line);
}

void dump_extport() {
  if (!extport_debug()) return;
  for (WORD i = 0; i < EXTPORT_SLOTS; ++i) {
    const EXTPORTET& c = ExtPortCtrl[i];
    dbg_printf("\nExtp(%02d): skt=%05d,%05d tsk=%05d run=%d port=%05d ID=%02d led=%d", i, c.socket, c.new_socket,
               c.has_task ? i : 0, static_cast<int>(c.running), static_cast<int>(c.PortNumber),
               static_cast<int>(c.ClientID), c.comled_handle);
  }
}
