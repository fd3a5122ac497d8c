// The configuration console over TCP and its forwarding to peer units (see qmvnet.h).
#include "config/console/qmvnet.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "comm/tcpip/comtcpip.h"
#include "comm/tcpip/tcptx.h"
#include "config/cfg_msgtab.h"
#include "config/console/console_hooks.h"
#include "config/console/console_options.h"
#include "config/console/qmvumd.h"
#include "config/console/qmxcona.h"
#include "config/console/qmxcona_status.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "exec/thread_stack.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/strutil.h"

BOOL qmvnet_enabled = FALSE;
std::atomic<BOOL> QMXcona_local_console_ignore{FALSE};

namespace {

constexpr WORD kNoSlot = QMVNET_SLOTS;
constexpr DWORD kNoAddress = 0xFFFFFFFF;
constexpr int kQmvnetDebugFlag = 33;
const char kConsol1[] = "ZCONSOL1\x03";

struct QMVNETCTRL {
  std::atomic<WORD> socket{QMVNET_NONE};
  std::atomic<WORD> new_socket{QMVNET_NONE};  // written by the accept callback, taken by the task
  std::atomic<BOOL> running{FALSE};
  std::atomic<BOOL> enabled{TRUE};
  std::atomic<DWORD> ip_address{kNoAddress};
  std::atomic<WORD> user{0};
  std::atomic<LONG> timer{0};
  std::atomic<bool> closed_by_request{false};
  HANDLE task = nullptr;  // the executive's thread, started once; joined only by qmvnet_uninit
  std::mutex tx_lock;
  std::condition_variable tx_rdy;
  bool tx_posted = false;
  std::deque<std::string> tx_queue;  // forwarded messages (text without ETX)
};

QMVNETCTRL qmvnet_ctrl[QMVNET_SLOTS];
std::mutex cs_free;  // the free list and the receiver indices
WORD QMVNETCTRLfreelist[QMVNET_SLOTS];
WORD QMVNETCTRLtop = 0;
WORD qmvnet_receiver_socket_index[2] = {kNoSlot, kNoSlot};
std::atomic<WORD> qmvnet_server_socket[2] = {QMVNET_NONE, QMVNET_NONE};
std::mutex cs_qmvnet;  // outbound set-up
std::mutex cs_qmvnetPrintf;
std::atomic<bool> stopping{false};

DWORD now() { return exec_timer_tick(); }

// Waits `ms` of the executive's tick; false when the module is stopping.
bool wait_ms(LONG ms) {
  const DWORD start = now();
  while (static_cast<LONG>(now() - start) < ms) {
    if (stopping) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return !stopping;
}

// This unit's address on the unit network's device; all-ones when unknown.
DWORD own_address() { return exec_hooks._vidiru_get_local_IPDW(exec_hooks.comtcpip_network_device()); }

void trace_print(const char* name, const BYTE* bytes, WORD length) {
  qmvnet_print_message(name, reinterpret_cast<const char*>(bytes), length);
}

WORD slot_take() {
  std::lock_guard<std::mutex> hold(cs_free);
  return QMVNETCTRLtop == 0 ? kNoSlot : QMVNETCTRLfreelist[--QMVNETCTRLtop];
}

void client_active_set(WORD user) {
  if (user < 2) exec_downcount_set(&qmvnet_client_active_stamp[user], &qmvnet_client_active[user], QMVNET_CLIENT_ACTIVE_MS);
}

void close_socket(QMVNETCTRL& c) {
  const WORD s = c.socket.exchange(QMVNET_NONE);
  if (s != QMVNET_NONE) TCPIPUninstall2(s);
}

// Hands one assembled message (without its ETX) on.
void message_handle(QMVNETCTRL& c, WORD slot, const char* message, WORD length) {
  const WORD user = c.user;
  if (length == 4 && std::memcmp(message, "ZEND", 4) == 0) return;
  if (length == 8 && std::memcmp(message, "ZCONSOL1", 8) == 0) {
    client_active_set(user);
    return;
  }
  if (length == 8 && std::memcmp(message, "ZCONSOL0", 8) == 0) {
    if (qmvnet_close(c.socket, 1000) == 0 && !wait_ms(QMVNET_CLOSE_WAIT_MS)) return;
    dbg_printf("\nQMVN(%d): socket %d: closed by request ", slot, static_cast<int>(c.socket.load()));
    close_socket(c);
    c.closed_by_request = true;
    return;
  }
  // Executed from a cleared copy with room after it: a handler reading on past the
  // message finds NULs, never the end of the buffer.
  char copy[QMVNET_ASSEMBLY_SIZE + QMVNET_EXEC_MARGIN] = {};
  std::memcpy(copy, message, length);
  if (!qmxcona_ops.known(copy, length)) {
    // Dropped, but said so: without a word a mistyped mnemonic would look taken. A bare
    // ETX carries no message to name.
    if (length > 0) {
      char text[160];
      qmxcona_unknown_text(text, sizeof text, copy, length);
      LOG_ERROR(RPT_WARNING, text);
    }
    return;
  }
  qmxcona_message_share(copy, length);
  qmxcona_ops.execute(copy, length, QMXCONA_SOURCE, qmv_message_default_priority);
  client_active_set(user);
}

}  // namespace

void qmvnet_receive_bytes(WORD slot, const BYTE* data, WORD size, char* assembly, WORD* fill) {
  if (slot >= QMVNET_SLOTS) return;
  QMVNETCTRL& c = qmvnet_ctrl[slot];
  for (WORD i = 0; i < size; ++i) {
    if (data[i] == QMVNET_ETX) {
      message_handle(c, slot, assembly, *fill);
      *fill = 0;
      // A close request ends the connection: the rest of the read goes with it.
      if (c.socket == QMVNET_NONE && c.closed_by_request.exchange(false)) return;
      continue;
    }
    assembly[(*fill)++] = static_cast<char>(data[i]);
    if (*fill >= QMVNET_ASSEMBLY_SIZE) {
      LOG_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
      *fill = 0;
      return;
    }
  }
}

namespace {

void receive_task(WORD slot);
void transmit_task(WORD slot);

void* receive_entry(void* arg) {
  receive_task(static_cast<WORD>(reinterpret_cast<uintptr_t>(arg)));
  return nullptr;
}

void* transmit_entry(void* arg) {
  transmit_task(static_cast<WORD>(reinterpret_cast<uintptr_t>(arg)));
  return nullptr;
}

// A slot's task runs on a thread of the executive: it is listed with its handle from
// its first instruction, so the services it calls (debug output, reports, locks) know
// it, and its stack and signal stack are the executive's.
HANDLE start_task(THREAD_START_ROUTINE entry, WORD slot) {
  return __beginthreadex(nullptr, 0, entry, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)), 0, nullptr,
                         __FILE__, __LINE__);
}

// Waits for a slot's task to end, then closes its handle (which takes it off the
// executive's thread list).
void join_task(HANDLE task) {
  if (!task) return;
  const pthread_t id = get_handle_info(task)->pthread_id;
  if (!pthread_equal(id, pthread_t{}) && !pthread_equal(id, static_cast<pthread_t>(~0ul))) pthread_join(id, nullptr);
  CloseHandle(task);
}

// A report step's outcome: more entries left keep the client active and the reads
// short; a send error closes the connection.
void report_outcome(QMVNETCTRL& c, BOOL more, COMERR error, const char* what, int closing, DWORD* timeout,
                    LONG* inactivity) {
  if (!more) return;
  *timeout = 20;
  if (error != 0) {
    dbg_printf("\nQMVNST %s message send error ", what);
    dbg_printf("\nQMVN socket %d: closing (%d) ", static_cast<int>(c.socket.load()), closing);
    close_socket(c);
    return;
  }
  client_active_set(c.user);
  *inactivity = 0;
}

void receive_task(WORD slot) {
  if (slot >= QMVNET_SLOTS) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  QMVNETCTRL& c = qmvnet_ctrl[slot];
  console_hooks.gpiport_setup_wait_start();
  const WORD tx_user = tcptx_register(trace_print, "TX");
  if (tx_user >= TCPTX_USERS) LOG_ERROR(RPT_FATAL, "");
  const WORD user = c.user;
  if (user < 2) exec_downcount_set(&qmvnet_client_active_stamp[user], &qmvnet_client_active[user], 0);
  bool refresh_pending = true;
  DWORD timeout = 100;
  char assembly[QMVNET_ASSEMBLY_SIZE];
  WORD fill = 0;
  LONG inactivity = 0, keepalive = 0;
  DWORD last = now();
  while (!stopping) {
    const DWORD t = now();
    const LONG elapsed = static_cast<LONG>(t - last);
    last = t;
    const WORD taken = c.new_socket.exchange(QMVNET_NONE);
    if (taken != QMVNET_NONE) {
      dbg_printf("\nQMVN(%d): New socket found ", slot);
      close_socket(c);
      c.socket = taken;
      inactivity = 0;
      fill = 0;
      refresh_pending = true;
    }
    if (c.socket == QMVNET_NONE) {
      // No connection: look again within a second, at once when one arrives.
      for (int i = 0; i < 20 && !stopping && c.new_socket == QMVNET_NONE; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (refresh_pending && c.user == 1 && qmvnet_client_active_check(1)) {
      qmvnet_sdr_update_refresh(1);
      refresh_pending = false;
    }
    BYTE data[1000];
    WORD size = sizeof data;
    const COMERR e = TCPIPReceiveBuffer(c.socket, data, &size, timeout, FALSE);
    if (e != 0 || size == 0) {
      if (e != 0 && e != 26) {
        // The peer has gone (an accepted connection is never connected again).
        close_socket(c);
        continue;
      }
      if (!console_hooks.ExtPortTrafficBusy(1)) {
        timeout = 100;
        COMERR error = 0;
        BOOL more = _qmvnet_sdr_update_transmit(tx_user, c.socket, c.user, &error);
        report_outcome(c, more, error, "SDR", 1, &timeout, &inactivity);
        if (qmvnet_gpi_update_enable && c.socket != QMVNET_NONE) {
          more = qmvnet_gpi_update_transmit(tx_user, c.socket, c.user, &error);
          report_outcome(c, more, error, "GR", 2, &timeout, &inactivity);
        }
        if (c.socket != QMVNET_NONE) {
          error = _qmvnet_ipr_update_transmit(tx_user, c.socket, c.user);
          if (error != 0) report_outcome(c, TRUE, error, "IPR", 3, &timeout, &inactivity);
          else if (qmvnet_ipr_pending()) report_outcome(c, TRUE, 0, "IPR", 3, &timeout, &inactivity);
        }
      }
      inactivity += elapsed;
      if (inactivity >= QMVNET_INACTIVITY_MS) {
        dbg_printf("\nQMVN socket %d: closing (3) ", static_cast<int>(c.socket.load()));
        close_socket(c);
        inactivity = 0;
      }
      continue;
    }
    qmvnet_print_message("RX", reinterpret_cast<const char*>(data), size);
    qmvnet_receive_bytes(slot, data, size, assembly, &fill);
    keepalive += elapsed;
    if (keepalive > QMVNET_KEEPALIVE_MS) {
      if (QMXcona_online() && c.enabled && c.socket != QMVNET_NONE)
        tcptx_send_message(tx_user, c.socket, reinterpret_cast<const BYTE*>(kConsol1), 9, 1000, TRUE);
      keepalive = 0;
    }
    inactivity = 0;
  }
  if (tx_user < TCPTX_USERS) tcptx_unregister(tx_user);
}

void callback(WORD user, WORD socket, WORD event) {
  dbg_printf("\nQMVN(%d): callback code %d ", user, event);
  if (!TCPIP_installed) return;
  if (own_address() == kNoAddress) LOG_ERROR(RPT_FATAL, "");
  if (event != TCPIP_SEVT_ACCEPTED) return;
  const char* host = TCPIPgetHostname(socket);
  if (!host || !*host) {
    LOG_ERROR(RPT_WARNING, "server_callback: ip address unknown");
    return;
  }
  const DWORD address = get_dword_ip_address(host);
  if (address == 0 || address == kNoAddress) {
    TCPIPUninstall2(socket);
    return;
  }
  WORD slot = kNoSlot;
  {
    std::lock_guard<std::mutex> hold(cs_free);
    if (qmvnet_receiver_socket_index[user] == kNoSlot && QMVNETCTRLtop > 0)
      qmvnet_receiver_socket_index[user] = QMVNETCTRLfreelist[--QMVNETCTRLtop];
    slot = qmvnet_receiver_socket_index[user];
  }
  if (slot >= QMVNET_SLOTS) {
    // No slot left: this connection is not served; the unit goes on.
    LOG_ERROR(RPT_SOFTWARE, "console connection without a free slot");
    TCPIPUninstall2(socket);
    return;
  }
  QMVNETCTRL& c = qmvnet_ctrl[slot];
  c.user = user;
  const WORD waiting = c.new_socket.exchange(socket);
  if (waiting != QMVNET_NONE) TCPIPUninstall2(waiting);  // replaced before its task took it
  std::lock_guard<std::mutex> hold(cs_qmvnet);
  if (!c.task && !stopping) c.task = start_task(receive_entry, slot);
}

// ---- Outbound ----

void transmit_task(WORD slot) {
  if (slot >= QMVNET_SLOTS) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  QMVNETCTRL& c = qmvnet_ctrl[slot];
  c.timer = 30000;
  console_hooks.gpiport_setup_wait_start();
  c.running = TRUE;
  const WORD tx_user = tcptx_register(trace_print, "TX");
  if (tx_user >= TCPTX_USERS) LOG_ERROR(RPT_FATAL, "");
  if (QMXcona_online()) tcptx_send_message(tx_user, c.socket, reinterpret_cast<const BYTE*>(kConsol1), 9, 1000, TRUE);
  char reply[QMVNET_REPLY_SIZE] = {};
  WORD fill = 0;
  LONG flush_time = 0, keepalive_time = 0;
  DWORD last = now();
  while (!stopping) {
    std::deque<std::string> messages;
    {
      std::unique_lock<std::mutex> hold(c.tx_lock);
      c.tx_rdy.wait_for(hold, std::chrono::milliseconds(100), [&] { return c.tx_posted || stopping.load(); });
      c.tx_posted = false;
      messages.swap(c.tx_queue);
    }
    if (stopping) break;
    const DWORD t = now();
    const LONG elapsed = static_cast<LONG>(t - last);
    last = t;
    flush_time += elapsed;
    keepalive_time += elapsed;
    for (const std::string& m : messages) {
      if (m.size() >= QMVNET_REPLY_SIZE - 1) continue;
      std::string framed = m + static_cast<char>(QMVNET_ETX);
      tcptx_send_message(tx_user, c.socket, reinterpret_cast<const BYTE*>(framed.data()),
                         static_cast<WORD>(framed.size()), 1000, FALSE);
      flush_time = keepalive_time = 0;
    }
    if (flush_time > QMVNET_FLUSH_MS) {
      tcptx_send_message(tx_user, c.socket, nullptr, 0, 1000, FALSE);
      flush_time = 0;
    }
    if (keepalive_time > QMVNET_KEEPALIVE_MS) {
      if (QMXcona_online() && c.enabled)
        tcptx_send_message(tx_user, c.socket, reinterpret_cast<const BYTE*>(kConsol1), 9, 1000, TRUE);
      keepalive_time = 0;
    }
    c.timer -= elapsed;
    if (!QMXcona_online() || !c.enabled) continue;
    char data[1000] = {};
    WORD got = 0;
    for (;;) {
      WORD size = static_cast<WORD>(sizeof data - got);
      if (size == 0) break;
      if (TCPIPReceiveBuffer(c.socket, reinterpret_cast<BYTE*>(data + got), &size, 30, FALSE) != 0 || size == 0) break;
      got = static_cast<WORD>(got + size);
      if (std::memchr(data, QMVNET_ETX, got)) break;
    }
    for (WORD i = 0; i < got; ++i) {
      if (static_cast<BYTE>(data[i]) == QMVNET_ETX) {
        if (fill >= 2 && reply[0] == 'S' && reply[1] == 'R') console_hooks.rdevice_sdr_process(reply, fill);
        std::memset(reply, 0, sizeof reply);
        fill = 0;
        continue;
      }
      if (fill >= sizeof reply) {
        LOG_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
        std::memset(reply, 0, sizeof reply);
        fill = 0;
        break;
      }
      reply[fill++] = data[i];
    }
  }
  if (tx_user < TCPTX_USERS) tcptx_unregister(tx_user);
}

bool valid_dotted(const char* text, DWORD* address) {
  unsigned parts[4];
  int used = 0;
  if (std::sscanf(text, "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3], &used) != 4) return false;
  if (text[used] != 0) return false;
  for (unsigned p : parts)
    if (p > 255) return false;
  *address = parts[0] << 24 | parts[1] << 16 | parts[2] << 8 | parts[3];
  return true;
}

void all_enabled(BOOL value) {
  for (QMVNETCTRL& c : qmvnet_ctrl) c.enabled = value;
}

void targets_reset() {
  all_enabled(qmvnet_target_required != 1 ? TRUE : FALSE);
  QMXcona_local_console_ignore = qmvnet_target_required == 1 ? TRUE : FALSE;
}

}  // namespace

// ---- Start-up and listeners ----

void qmvnet_init() {
  {
    std::lock_guard<std::mutex> hold(cs_free);
    qmvnet_receiver_socket_index[0] = qmvnet_receiver_socket_index[1] = kNoSlot;
    for (WORD i = 0; i < QMVNET_SLOTS; ++i) QMVNETCTRLfreelist[i] = static_cast<WORD>(QMVNET_SLOTS - 1 - i);
    QMVNETCTRLtop = QMVNET_SLOTS;
  }
  qmvnet_server_socket[0] = qmvnet_server_socket[1] = QMVNET_NONE;
  for (QMVNETCTRL& c : qmvnet_ctrl) {
    c.enabled = TRUE;
    c.socket = c.new_socket = QMVNET_NONE;
    c.ip_address = kNoAddress;
    c.running = FALSE;
    c.timer = 0;
    std::lock_guard<std::mutex> hold(c.tx_lock);
    c.tx_queue.clear();
    c.tx_posted = false;
  }
  qmvnet_enabled = FALSE;
  QMXcona_local_console_ignore = FALSE;
  qmvnet_sdr_init();
  qmvnet_ipr_init();
}

void qmvnet_uninit() {
  stopping = true;
  for (WORD user = 0; user < 2; ++user) {
    const WORD s = qmvnet_server_socket[user].exchange(QMVNET_NONE);
    if (s != QMVNET_NONE) TCPIPUninstall2(s);
  }
  for (QMVNETCTRL& c : qmvnet_ctrl) {
    {
      std::lock_guard<std::mutex> hold(c.tx_lock);
      c.tx_posted = true;
    }
    c.tx_rdy.notify_all();
  }
  for (QMVNETCTRL& c : qmvnet_ctrl) {
    HANDLE t = nullptr;
    {
      std::lock_guard<std::mutex> hold(cs_qmvnet);
      std::swap(t, c.task);
    }
    join_task(t);
    close_socket(c);
    const WORD waiting = c.new_socket.exchange(QMVNET_NONE);
    if (waiting != QMVNET_NONE) TCPIPUninstall2(waiting);
  }
  stopping = false;
  qmvnet_init();
}

void qmvnet_server_setup2(WORD user) {
  if (user > 1) {
    LOG_ERROR(RPT_FATAL, "");
    dbg_printf("\nQMVN(%d): server setup: user unknown ", user);
    return;
  }
  if (qmvnet_server_socket[user] != QMVNET_NONE) {
    dbg_printf("\nQMVN(%d): server setup ", user);
    return;
  }
  dbg_printf("\nQMVN(%d): server setup2 ", user);
  WORD handle = QMVNET_NONE;
  const char* address = user == 0 ? "0.0.0.0:10005" : "0.0.0.0:10015";
  const COMERR e = TCPIPInstall(0, address, user == 0 ? qmvnet_callback1 : qmvnet_callback2, 0, 1, &handle, 0);
  if (e != 0) {
    dbg_printf("Server setup error %d", static_cast<int>(e));
    if (handle != QMVNET_NONE) TCPIPUninstall2(handle);
    return;
  }
  qmvnet_server_socket[user] = handle;
}

void qmvnet_server_setup() { qmvnet_server_setup2(0); }
void qmvnet_callback1(WORD socket, WORD event) { callback(0, socket, event); }
void qmvnet_callback2(WORD socket, WORD event) { callback(1, socket, event); }

BOOL qmvnet_client_active_check(WORD user) {
  if (user > 1) return FALSE;
  return exec_downcount_check(&qmvnet_client_active_stamp[user], &qmvnet_client_active[user]);
}

BOOL qmvnet_client_active_any() {
  // The tally path asks for every changed device: counters already run out answer
  // without the executive's lock.
  if (std::atomic_ref<LONG>(qmvnet_client_active[0]).load(std::memory_order_relaxed) <= 0 &&
      std::atomic_ref<LONG>(qmvnet_client_active[1]).load(std::memory_order_relaxed) <= 0)
    return FALSE;
  const BOOL zero = qmvnet_client_active_check(0);
  const BOOL one = qmvnet_client_active_check(1);
  return zero || one ? TRUE : FALSE;
}

// ---- Outbound ----

void qmvnet_client_define(WORD, const char*, WORD, DWORD ip_address, WORD, WORD) {
  qmvnet_server_setup();
  const DWORD own = own_address();
  if (own == kNoAddress) LOG_ERROR(RPT_FATAL, "");
  if (ip_address == own) return;
  const WORD slot = slot_take();
  if (slot >= QMVNET_SLOTS) return;
  qmvnet_ctrl[slot].ip_address = ip_address;
}

void qmvnet_autosetup_fnc(WORD line, const char*, const char*, DWORD p1, DWORD, DWORD) {
  if (line != 10) return;
  qmvnet_autosetup = p1 != 0 ? TRUE : FALSE;
  dbg_printf("\nQmvnetAutoSetup=%d ", qmvnet_autosetup ? 1 : 0);
}

void qmvnet_client_setup(BOOL) {
  qmvnet_enabled = TRUE;
  for (WORD slot = 0; slot < QMVNET_SLOTS; ++slot) {
    QMVNETCTRL& c = qmvnet_ctrl[slot];
    const DWORD ip = c.ip_address;
    if (ip == 0 || ip == kNoAddress) continue;
    std::lock_guard<std::mutex> hold(cs_qmvnet);
    if (stopping) return;
    if (c.socket == QMVNET_NONE) {
      char target[32];
      MySnprintf(target, sizeof target, "%u.%u.%u.%u:%u", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
                 QMVNET_PORT_USER0);
      // Only the handle: the transmit task connects on its first transfer and
      // again after the peer drops, so no caller waits on a peer here.
      WORD handle = QMVNET_NONE;
      if (TCPIPInstall(0, target, nullptr, 0, 0, &handle, 0) == 0)
        c.socket = handle;
      else if (handle != QMVNET_NONE)
        TCPIPUninstall2(handle);
    }
    if (c.socket != QMVNET_NONE && !c.task) c.task = start_task(transmit_entry, slot);
  }
}

void qmvnet_client_remove(BOOL manual) {
  if (manual) dbg_printf("\nQMVNET client removed ");
  for (QMVNETCTRL& c : qmvnet_ctrl) c.running = FALSE;
}

void qmvnet_message_output(const char* message, WORD length) {
  qmvnet_print_message("TX", message, length);
  if (qmvnet_autosetup) qmvnet_client_setup(FALSE);
  if (!qmvnet_enabled) return;
  const WORD kept = length < QMVNET_FORWARD_MAX ? length : QMVNET_FORWARD_MAX;
  for (QMVNETCTRL& c : qmvnet_ctrl) {
    const DWORD ip = c.ip_address;
    if (ip == 0 || ip == kNoAddress || c.socket == QMVNET_NONE || !c.enabled) continue;
    {
      std::lock_guard<std::mutex> hold(c.tx_lock);
      c.tx_queue.emplace_back(message, kept);
      c.tx_posted = true;
    }
    c.timer = 30000;
    c.tx_rdy.notify_one();
  }
}

void qmvnet_variable_hdlr(SYSVAR_TYPE type, const char* info) {
  if (type != SV_QMVNET_TARGET || !info) return;
  const DWORD own = own_address();
  dbg_printf("\nqmvnet target %s: ", info);
  if (!*info) return;
  if (qmvnet_target_required == 2) {
    all_enabled(FALSE);
    QMXcona_local_console_ignore = FALSE;
  } else if (strcasecmp(info, "all") == 0) {
    all_enabled(TRUE);
    QMXcona_local_console_ignore = FALSE;
  } else if (strcasecmp(info, "local") == 0 || strcasecmp(info, "console") == 0) {
    all_enabled(FALSE);
    QMXcona_local_console_ignore = FALSE;
  } else {
    all_enabled(FALSE);
    QMXcona_local_console_ignore = qmvnet_target_required == 1 ? TRUE : FALSE;
    const char* p = info;
    for (;;) {
      char item[512];
      size_t n = 0;
      while (p[n] && p[n] != ';' && p[n] != '\r' && p[n] != '\n' && n < sizeof item - 1) ++n;
      std::memcpy(item, p, n);
      item[n] = 0;
      DWORD address = 0;
      if (!valid_dotted(item, &address)) {
        dbg_printf("\nqmvnet invalid target string %s: targetting cleared ", item);
        targets_reset();
        break;
      }
      if (address == 0) {
        targets_reset();
        dbg_printf("\nqmvnet target cleared by request ");
        break;
      }
      if (address == own) {
        QMXcona_local_console_ignore = FALSE;
      } else {
        QMXcona_local_console_ignore = TRUE;
        for (WORD slot = 0; slot < QMVNET_SLOTS; ++slot)
          if (qmvnet_ctrl[slot].ip_address == address) {
            qmvnet_ctrl[slot].enabled = TRUE;
            dbg_printf("\nqmvnet new target enabled: %d,%lx ", slot, static_cast<unsigned long>(address));
          }
      }
      if (p[n] != ';') break;
      p += n + 1;
    }
  }
  if (qmvnet_autosetup)
    dbg_printf(QMXcona_local_console_ignore ? "\nqmvnet target: local console now excluded "
                                            : "\nqmvnet target: local console now included (5)");
}

// ---- Trace and views ----

void qmvnet_print_message(const char* str, const char* message, WORD length) {
  if (!debug_flag[kQmvnetDebugFlag]) return;
  std::lock_guard<std::mutex> hold(cs_qmvnetPrintf);
  dbg_printf("\nQMVN: %s(%02d): ", str, length);
  for (WORD i = 0; i < length; ++i) {
    const BYTE c = static_cast<BYTE>(message[i]);
    if ((c >= 0x20 && c < 0x7F) || c == QMVNET_ETX)
      dbg_printf("%c", c);
    else
      dbg_printf("<%02x>", c);
  }
}

WORD qmvnet_server_socket_get(WORD user) { return user < 2 ? qmvnet_server_socket[user].load() : QMVNET_NONE; }
DWORD qmvnet_slot_address(WORD slot) { return slot < QMVNET_SLOTS ? qmvnet_ctrl[slot].ip_address.load() : kNoAddress; }
BOOL qmvnet_slot_enabled(WORD slot) { return slot < QMVNET_SLOTS ? qmvnet_ctrl[slot].enabled.load() : FALSE; }
WORD qmvnet_slot_of(DWORD ip_address) {
  for (WORD slot = 0; slot < QMVNET_SLOTS; ++slot)
    if (qmvnet_ctrl[slot].ip_address == ip_address) return slot;
  return QMVNET_NONE;
}
