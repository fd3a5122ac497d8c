// TM port (see tmport.h).
#include "net/tmport.h"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_change.h"
#include "comm/tcpip/comtcpip.h"
#include "config/cfg_msgtab.h"
#include "config/cfgbuf.h"
#include "config/console/qmxcona_report.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "net/extport.h"
#include "net/rdevice.h"
#include "net/vidiru_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rxpt.h"
#include "statdev/statdev.h"
#include "statdev/statdev_dispatch.h"
#include "statdev/statdev_records.h"
#include "statdev/statdev_update.h"
#include "tally/tally.h"
#include "tally/tally_sdr.h"

TMPORTCTRL TmPortCtrl[TMPORT_SLOTS];

namespace {

constexpr int kTmportDebugFlag = 0;  // "ExtPort debug"
constexpr BYTE kTmportEtx = 0x03;
constexpr WORD kRmQmxtm = 110;
constexpr WORD kTmportLedModel = 96;
constexpr LONG kTmportLedMs = 10000;
constexpr DWORD kTmportPollMs = 100;
constexpr DWORD kTmportSendMs = 1000;
constexpr WORD kMsgRemove = 21;
constexpr WORD kTmportReportSize = 100;
constexpr WORD kChangeBits = 0x17;

std::recursive_mutex cs_TmPort;

WORD TmPortServerSocket = TMPORT_NONE;

// The slot's devices (plain device indexes, in binding order) and its task messages.
struct SlotQueue {
  std::vector<SDVIDX> devices;  // under cs_TmPort
  std::mutex lock;
  std::condition_variable ready;
  std::deque<std::pair<WORD, DWORD>> messages;
  bool general_waiting = false;
  DWORD heard = 0;   // stamp of the last received buffer or hand-over
};
SlotQueue slot_queue[TMPORT_SLOTS];

bool tmport_debug() { return debug_flag[kTmportDebugFlag]; }
DWORD tmport_now() { return vidiru_time.now_ms(); }

COMERR tmport_tcp_send(WORD socket, const BYTE* bytes, WORD* size, DWORD timeout) {
  return TCPIPSendBuffer(socket, bytes, size, timeout, FALSE);
}

void tmport_close_connection(WORD socket) {
  if (socket != TMPORT_NONE) TCPIPUninstall2(socket);
}

DWORD tmport_receive_task(void* arg);

// Under cs_TmPort: starts the slot's task unless it has one.
void tmport_task_start(WORD slot) {
  TMPORTCTRL& c = TmPortCtrl[slot];
  if (c.has_task) return;
  const TASKHDL t = exec_task_assign();
  if (t == TASK_NONE) return;  // the registration stands without a task
  if (exec_task_create_ex(t, tmport_receive_task, 16000 + 0x8000, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(slot)),
                          slot, TRUE, __FILE__, __LINE__) != RET_OK) {
    LOG_ERROR(RPT_FATAL, "");
    return;
  }
  c.has_task = TRUE;
}

void tmport_led_refresh(TMPORTCTRL& c) {
  if (c.comled_handle == TMPORT_NONE)
    c.comled_handle = _comled_register3(kTmportLedModel, 0, kTmportLedMs, 0, 0, "QMXTM", __FILE__, __LINE__);
  if (c.comled_handle != TMPORT_NONE) comled_update(c.comled_handle, kTmportLedMs);
}

void tmport_led_release(TMPORTCTRL& c) {
  if (c.comled_handle == TMPORT_NONE) return;
  comled_unregister(c.comled_handle);
  c.comled_handle = TMPORT_NONE;
}

void tmport_send_text(WORD socket, const char* text, WORD length) { TmPortSendMessage(socket, text, length, kTmportSendMs); }

// "ZCXD" / "ZQXD": count, router, output (and for "ZCXD" the inputs), NUL-ended.
void crosspoint(WORD socket, const char* message, WORD length, bool set) {
  if (length < 7) return;
  WORD count = 0;
  for (int i = 4; i < 7; ++i) {
    const int v = extport_hex_digit(static_cast<BYTE>(message[i]));
    if (v < 0) return;
    count = static_cast<WORD>(count * 16 + v);
  }
  const char* router = message + 7;
  const size_t router_length = strnlen(router, static_cast<size_t>(length - 7));
  if (7 + router_length >= length) return;
  const char* output = router + router_length + 1;
  const size_t rest = static_cast<size_t>(length) - 8 - router_length;
  const size_t output_length = strnlen(output, rest);
  if (output_length >= rest && set) return;
  if (output_length == rest) return;  // the output name needs its NUL
  if (set) {
    // Every input name must end within the message.
    const char* inputs = output + output_length + 1;
    size_t left = rest - output_length - 1;
    const char* p = inputs;
    for (WORD i = 0; i < count; ++i) {
      const size_t n = strnlen(p, left);
      if (n == left) return;
      p += n + 1;
      left -= n + 1;
    }
    _router_write_names_by_router_name(router, output, TRUE, TRUE, count, inputs, __FILE__, __LINE__);
  }
  char reply[4 + 96 + 1] = "ZRXD";
  const WORD n = routput_remote_update2(router, output, reply + 4, 96);
  if (n == 0) {
    if (tmport_debug()) dbg_printf("\nQMXTM: Incomplete ZRXD message generated, not sent");
    return;
  }
  tmport_send_text(socket, reply, static_cast<WORD>(4 + n));
}

void status_query(WORD slot, WORD socket, char* message, WORD length) {
  message[length] = '\0';
  SDVIDX device = SDVIDX_NULL;
  if (!statdev_qmxtm_get_index(message + 2, &device) || device == SDVIDX_NULL) return;
  TmPortStatdevEvaluationExecute(slot, device);
  char report[kTmportReportSize + 1];
  WORD n = build_status_device_report(device, report, kTmportReportSize, FALSE);
  if (n >= kTmportReportSize) n = kTmportReportSize - 1;
  report[n++] = static_cast<char>(kTmportEtx);
  tmport_send_text(socket, report, n);
}

void tmport_unregister_in_task(WORD slot) {
  TMPORTCTRL& c = TmPortCtrl[slot];
  WORD closing = TMPORT_NONE;
  {
    std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
    tmport_led_release(c);
    c.ClientID = 0;
    closing = c.socket;
    c.socket = TMPORT_NONE;
  }
  tmport_close_connection(closing);
  if (tmport_debug()) dbg_printf("\nTMPORT(%d): socket %d: closed by request ", slot, static_cast<int>(closing));
}

// Serves the slot's task messages for up to one poll.
void serve_messages(WORD slot) {
  SlotQueue& q = slot_queue[slot];
  for (;;) {
    std::pair<WORD, DWORD> m;
    {
      std::unique_lock<std::mutex> hold(q.lock);
      if (q.messages.empty() && !q.ready.wait_for(hold, std::chrono::milliseconds(kTmportPollMs), [&] { return !q.messages.empty(); }))
        return;
      m = q.messages.front();
      q.messages.pop_front();
      if (m.first == TMPORT_MSG_GENERAL) q.general_waiting = false;
    }
    if (m.first == TMPORT_MSG_GENERAL) TmPortGeneralEvaluationExecute(slot);
    else if (m.first == TMPORT_MSG_DEVICE) TmPortStatdevEvaluationExecute(slot, m.second);
    else if (m.first == kMsgRemove) TmPortStatdevRemoveExecute(slot, m.second);
  }
}

DWORD tmport_receive_task(void* arg) {
  const WORD slot = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  if (slot >= TMPORT_SLOTS) {
    LOG_ERROR(RPT_FATAL, "");
    return 0;
  }
  TMPORTCTRL& c = TmPortCtrl[slot];
  SlotQueue& q = slot_queue[slot];
  if (tmport_debug()) dbg_printf("\nReceive task started sockidx=%d sockhdl=%d port=%ld", slot, c.socket, 10013L);
  char message[TMPORT_MESSAGE_SIZE + 16] = {};
  WORD fill = 0;
  comm_change_register2(kRmQmxtm, slot, TmPortStatdevChangeFnc);
  c.running = TRUE;
  while (c.running) {
    WORD replaced = TMPORT_NONE;
    bool taken = false;
    {
      std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
      if (c.new_socket != TMPORT_NONE) {
        replaced = c.socket;
        c.socket = c.new_socket;
        c.new_socket = TMPORT_NONE;
        q.heard = tmport_now();
        taken = true;
      }
    }
    if (taken) {
      if (tmport_debug()) dbg_printf("\nTMPORT(%d): New socket found ", slot);
      tmport_close_connection(replaced);
      fill = 0;
    }
    const WORD socket = c.socket;
    if (socket == TMPORT_NONE) {
      for (int i = 0; i < 20 && c.running && c.new_socket == TMPORT_NONE; ++i) Sleep(50);
      continue;
    }
    BYTE data[TMPORT_MESSAGE_SIZE];
    WORD size = sizeof data;
    const COMERR e = TCPIPReceiveBuffer(socket, data, &size, kTmportPollMs, FALSE);
    if (e == 0 && size > 0) {
      q.heard = tmport_now();
      for (WORD i = 0; i < size; ++i) {
        if (fill >= TMPORT_MESSAGE_SIZE) {
          LOG_ERROR(RPT_SOFTWARE, "tcpip buffer overrun");
          fill = 0;
          break;
        }
        if (data[i] != kTmportEtx) {
          message[fill++] = static_cast<char>(data[i]);
          continue;
        }
        message[fill] = '\0';
        TmPortMessage(slot, socket, message, fill);
        std::memset(message, 0, sizeof message);
        fill = 0;
        if (c.socket != socket) break;  // closed by request
        if (c.comled_handle != TMPORT_NONE) comled_update(c.comled_handle, kTmportLedMs);
      }
    }
    serve_messages(slot);
    if (c.socket != TMPORT_NONE && tmport_now() - q.heard >= TMPORT_SILENCE_MS) {
      if (tmport_debug()) dbg_printf("\nTMPORT(%d): receive timeout, socket closed ", slot);
      WORD closing = TMPORT_NONE;
      {
        std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
        closing = c.socket;
        c.socket = TMPORT_NONE;
      }
      tmport_close_connection(closing);
    }
  }
  return 0;
}

}  // namespace

TMPORT_SEND_OP tmport_send_op = tmport_tcp_send;

COMERR TmPortSendMessage(WORD socket, const char* message, WORD length, DWORD timeout) {
  if (socket == TMPORT_NONE) return 0;
  return extport_send_all(tmport_send_op, socket, reinterpret_cast<const BYTE*>(message), length, timeout);
}

void TmPortClear() {
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  for (TMPORTCTRL& c : TmPortCtrl) {
    c.socket = c.new_socket = c.comled_handle = TMPORT_NONE;
    c.has_task = FALSE;
    c.running = FALSE;
    c.ClientID = 0;
  }
}

void TmPortInit() {
  TmPortServerSocket = TMPORT_NONE;
  {
    std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
    for (SlotQueue& q : slot_queue) q.devices.clear();
  }
  TmPortStart();
}

void TmPortStart() {
  TmPortClear();
  WORD h = TMPORT_NONE;
  const COMERR e = TCPIPInstall(0, "0.0.0.0:10013", TmPortCallback, 0, 1, &h, 0);
  if (e != 0) {
    dbg_printf("Server setup error %d", static_cast<int>(e));
    return;
  }
  TmPortServerSocket = h;
}

void tmport_registration_message(WORD socket, const char* message, WORD length) {
  if (extport_prefix(message, length, "ZZREG1")) {
    const DWORD id = extport_client_id(message + 6, static_cast<WORD>(length - 6), true);
    if (id == 0) {
      if (tmport_debug()) dbg_printf("\nTmPort: Bad client ID received (zero not allowed) ");
      tmport_close_connection(socket);
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
    WORD slot = TMPORT_SLOTS, free_slot = TMPORT_SLOTS;
    for (WORD i = 0; i < TMPORT_SLOTS; ++i) {
      if (TmPortCtrl[i].ClientID == id) {
        slot = i;
        break;
      }
      if (free_slot == TMPORT_SLOTS && TmPortCtrl[i].ClientID == 0) free_slot = i;
    }
    if (slot == TMPORT_SLOTS) {
      if (free_slot == TMPORT_SLOTS) {
        if (tmport_debug()) dbg_printf("\nTmPort: Out of sockets ");
        tmport_close_connection(socket);
        return;
      }
      slot = free_slot;
      TmPortCtrl[slot].ClientID = id;
    }
    TMPORTCTRL& c = TmPortCtrl[slot];
    // A connection handed over earlier and not yet taken would never be closed.
    if (c.new_socket != TMPORT_NONE && c.new_socket != socket) tmport_close_connection(c.new_socket);
    c.new_socket = socket;
    tmport_led_refresh(c);
    tmport_task_start(slot);
    return;
  }
  if (extport_prefix(message, length, "ZZREG0")) {
    const DWORD id = extport_client_id(message + 6, static_cast<WORD>(length - 6), true);
    {
      std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
      for (TMPORTCTRL& c : TmPortCtrl) {
        if (id == 0 || c.ClientID != id) continue;
        tmport_led_release(c);
        c.ClientID = 0;
        break;
      }
    }
    if (tmport_debug()) dbg_printf("\nTMPORT(%d): closed by request ", static_cast<int>(socket));
    tmport_close_connection(socket);
    return;
  }
  if (tmport_debug()) dbg_printf("\nTMPORT(?): Message other than ZZREG received, socket closed ");
  tmport_close_connection(socket);
}

namespace {

// Connections waiting for their registration message. Each waits (at most 30 s) on a
// thread of its own, not on the listener's accept thread: one silent connection held
// every later one in the listen queue, and about 130 of them from one address kept
// every client out. One address holds at most TMPORT_PENDING_PER_ADDRESS of them; a
// further connection from it is closed at once, and others are still taken.
struct TMPORT_PENDING {
  WORD socket;     // TMPORT_NONE: free
  DWORD address;   // the peer, host order
  HANDLE thread;
};
std::mutex pending_mx;
TMPORT_PENDING pending[TMPORT_PENDING_MAX] = {};
bool pending_ready = false;
constexpr unsigned kRegistrationStack = 16000;

void pending_init_locked() {
  if (pending_ready) return;
  for (TMPORT_PENDING& p : pending) p = {TMPORT_NONE, 0, nullptr};
  pending_ready = true;
}

void* registration_task(void* arg) {
  const auto index = static_cast<WORD>(reinterpret_cast<uintptr_t>(arg));
  WORD socket = TMPORT_NONE;
  {
    std::lock_guard<std::mutex> g(pending_mx);
    socket = pending[index].socket;
  }
  extport_registration_receive(socket, tmport_registration_message, "\nTMPORT(?): No ZZREG received, socket closed ");
  std::lock_guard<std::mutex> g(pending_mx);
  HANDLE own = pending[index].thread;
  pending[index] = {TMPORT_NONE, 0, nullptr};
  pthread_detach(pthread_self());
  CloseHandle(own);
  return nullptr;
}

}  // namespace

void TmPortCallback(WORD socket, WORD event_code) {
  if (event_code != TCPIP_SEVT_ACCEPTED) return;
  const DWORD address = TCPIPgetIPaddr(socket);
  std::unique_lock<std::mutex> g(pending_mx);
  pending_init_locked();
  WORD from_address = 0;
  WORD free_index = TMPORT_PENDING_MAX;
  for (WORD i = 0; i < TMPORT_PENDING_MAX; ++i) {
    if (pending[i].socket == TMPORT_NONE) {
      // A slot whose thread still ends is not free yet.
      if (free_index == TMPORT_PENDING_MAX && pending[i].thread == nullptr) free_index = i;
    } else if (pending[i].address == address) {
      ++from_address;
    }
  }
  if (from_address >= TMPORT_PENDING_PER_ADDRESS || free_index == TMPORT_PENDING_MAX) {
    g.unlock();
    if (tmport_debug())
      dbg_printf(from_address >= TMPORT_PENDING_PER_ADDRESS ? "\nTmPort: too many unregistered connections from one address "
                                                            : "\nTmPort: too many unregistered connections ");
    tmport_close_connection(socket);
    return;
  }
  TMPORT_PENDING& p = pending[free_index];
  p.socket = socket;
  p.address = address;
  p.thread = __beginthreadex(nullptr, kRegistrationStack, registration_task,
                             reinterpret_cast<void*>(static_cast<uintptr_t>(free_index)), 0, nullptr, __FILE__, __LINE__);
  if (!p.thread) {
    p = {TMPORT_NONE, 0, nullptr};
    g.unlock();
    REPORT_ERROR(RPT_SOFTWARE, "TM port registration thread not started");
    tmport_close_connection(socket);
    return;
  }
  // Not registered with the executive: its task numbers are the unit's own (running out
  // of them is a FATAL stop), and a stranger's connections must not take them.
}

void TmPortMessage(WORD slot, WORD socket, char* message, WORD length) {
  if (slot >= TMPORT_SLOTS) return;
  WORD source = 9;
  if (extport_prefix(message, length, "ZMSG")) {
    if (length < 8) return;
    WORD value = 0;
    bool hex = true;
    for (int i = 4; i < 8; ++i) {
      const int v = extport_hex_digit(static_cast<BYTE>(message[i]));
      if (v < 0) hex = false;
      else value = static_cast<WORD>(value * 16 + v);
    }
    if (hex) source = (value & 1) ? 8 : 9;
    message += 8;
    length = static_cast<WORD>(length - 8);
  }
  if (extport_prefix(message, length, "ZEXIT")) return;
  if (extport_prefix(message, length, "ZCMD:")) {
    if (extport_prefix(message + 5, static_cast<WORD>(length - 5), "TLY0")) tally_hold(TRUE);
    else if (extport_prefix(message + 5, static_cast<WORD>(length - 5), "TLY1")) tally_hold(FALSE);
    return;
  }
  if (extport_prefix(message, length, "ZPING0")) return;
  if (extport_prefix(message, length, "ZPING")) return tmport_send_text(socket, "ZPING\x03", 6);
  if (extport_prefix(message, length, "ZZREG0")) return tmport_unregister_in_task(slot);
  if (extport_prefix(message, length, "ZCXD")) return crosspoint(socket, message, length, true);
  if (extport_prefix(message, length, "ZQXD")) return crosspoint(socket, message, length, false);
  if (extport_prefix(message, length, "ZSRD")) return;
  if (extport_prefix(message, length, "SQ")) return status_query(slot, socket, message, length);
  if (extport_prefix(message, length, "DO")) {
    routput_rx_process(message, length);
    return;
  }
  QMXM_CREATE_FN fn = nullptr;
  WORD mnemonic = 0;
  if (length >= 3 && QMXM_lookup(message, 3, &fn) && fn) mnemonic = 3;
  else if (length >= 2 && QMXM_lookup(message, 2, &fn) && fn) mnemonic = 2;
  if (mnemonic != 0) {
    WORD used = 0;
    const WORD body = static_cast<WORD>(length - mnemonic);
    const BOOL result = fn(message + mnemonic, &used, body, source, 255);
    cfgbuf_message_taken(source, message, mnemonic, used, body, result);
    return;
  }
  if (tmport_debug()) dbg_printf("\nTMPORT(%d): unknown message prefix ", slot);
}

// ---- Devices ----

BOOL QmxTmPortStatdevSetup(LPORT logical_port, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL) {
  const SDVIDX device = device_index;
  DWORD address = 0;
  statdev_get_info(device, SDINFO_IPADDRESS, &address);
  const DWORD id = address & 0xFFFF;
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  WORD slot = TMPORT_SLOTS;
  for (WORD i = 0; i < TMPORT_SLOTS && slot == TMPORT_SLOTS; ++i)
    if (id != 0 && TmPortCtrl[i].ClientID == id) slot = i;
  if (slot == TMPORT_SLOTS) return TRUE;
  if (statdev_info_get(device, 6, nullptr) != 0) return TRUE;
  std::vector<SDVIDX>& list = slot_queue[slot].devices;
  statdev_info_set(device, 0, TMPORT_BOUND);
  statdev_info_set(device, 1, logical_port);
  statdev_info_set(device, 2, slot);
  statdev_info_set(device, 3, static_cast<WORD>(list.size()));
  statdev_info_set(device, 5, static_cast<WORD>(id));
  statdev_info_set(device, 6, 1);
  list.push_back(device);
  return TRUE;
}

BOOL TmPortStatdevRemoveExecute(WORD slot, SDVIDX statdev_index) {
  if (slot >= TMPORT_SLOTS) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  if (statdev_info_get(statdev_index, 0, nullptr) != TMPORT_BOUND) {
    if (tmport_debug()) dbg_printf("\nTmPortStatdevRemoveExecute: unknown queue location ");
    LOG_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  std::vector<SDVIDX>& list = slot_queue[slot].devices;
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i] == statdev_index) {
      list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  statdev_info_set(statdev_index, 6, 0);
  statdev_info_set(statdev_index, 0, 0xFFFF);
  return TRUE;
}

BOOL TmPortStatdevRemove(LPORT, DEVIDX device_index, BOOL) {
  // A device whose client had no slot when it was set up was never bound (set-up leaves
  // it so, by design): there is nothing to unbind, and its removal is no fault.
  if (statdev_info_get(device_index, 0, nullptr) != TMPORT_BOUND) {
    if (tmport_debug()) dbg_printf("\nTmPortStatdevRemove: device %u was not bound ", static_cast<unsigned>(device_index));
    return TRUE;
  }
  // At once, whatever the slot's state: a device left in an idle slot's list would be
  // evaluated after it is gone.
  TmPortStatdevRemoveExecute(statdev_info_get(device_index, 2, nullptr), device_index);
  return TRUE;
}

WORD tmport_bound_count(WORD slot) {
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  return slot < TMPORT_SLOTS ? static_cast<WORD>(slot_queue[slot].devices.size()) : 0;
}

SDVIDX tmport_bound_device(WORD slot, WORD position) {
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  if (slot >= TMPORT_SLOTS || position >= slot_queue[slot].devices.size()) return SDVIDX_NULL;
  return slot_queue[slot].devices[position];
}

void TmPortTask_message_send(WORD slot, WORD type, DWORD info) {
  if (slot >= TMPORT_SLOTS) return;
  const TMPORTCTRL& c = TmPortCtrl[slot];
  SlotQueue& q = slot_queue[slot];
  if (c.socket == TMPORT_NONE || !c.has_task) return;
  {
    std::lock_guard<std::mutex> hold(q.lock);
    if (type == TMPORT_MSG_GENERAL) {
      if (q.general_waiting) return;
      q.general_waiting = true;
    } else {
      // The task's queue keeps no duplicates: one waiting request per device is enough.
      for (const std::pair<WORD, DWORD>& m : q.messages)
        if (m.first == type && m.second == info) return;
    }
    q.messages.emplace_back(type, info);
  }
  q.ready.notify_one();
}

BOOL qmxtm_evaluation_request(UNIT_TYPE, SDTYPE, WORD, SDVIDX device_index) {
  if (statdev_info_get(device_index, 0, nullptr) != TMPORT_BOUND) return TRUE;
  TmPortTask_message_send(statdev_info_get(device_index, 2, nullptr), TMPORT_MSG_DEVICE, device_index);
  return TRUE;
}

void TmPortStatdevChangeFnc(LPORT, UNIT_TYPE, MEMIDX) {
  for (WORD slot = 0; slot < TMPORT_SLOTS; ++slot) TmPortTask_message_send(slot, TMPORT_MSG_GENERAL, 0);
}

bool bound_to(WORD slot, SDVIDX device) {
  std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
  for (const SDVIDX d : slot_queue[slot].devices)
    if (d == device) return true;
  return false;
}

// The list is read under cs_TmPort, and each device is looked up in it again right
// before its evaluation; the evaluation itself runs without the lock, since it takes
// the status-device locks that the set-up thread holds while it binds.
void TmPortGeneralEvaluationExecute(WORD slot) {
  if (slot >= TMPORT_SLOTS) return;
  std::vector<SDVIDX> devices;
  {
    std::lock_guard<std::recursive_mutex> hold(cs_TmPort);
    devices = slot_queue[slot].devices;
  }
  for (const SDVIDX device : devices)
    if (bound_to(slot, device)) TmPortStatdevEvaluationExecute(slot, device);
}

void TmPortStatdevEvaluationExecute(WORD slot, SDVIDX statdev_index) {
  if (slot >= TMPORT_SLOTS) return;
  WORD cursor = 0xFFFF;
  statdev_get_info(statdev_index, SDINFO_CURSOR, &cursor);
  if (cursor != 0xFFFF) return;
  // Evaluated as the ordinary status device it is: through a unit of type EXP_QMXTM
  // the tally queue finds no object for the device and crosspoint reads go wrong.
  const WORD changed = __tally_single(statdev_index, &statdev_unit, __FILE__, __LINE__);
  if ((changed & kChangeBits) == 0) return;
  char report[kTmportReportSize + 1];
  WORD n = build_status_device_report(statdev_index, report, kTmportReportSize, FALSE);
  if (n == 0) {
    if (tmport_debug()) dbg_printf("\nQmxTm: SR message not sent ");
    return;
  }
  if (n >= kTmportReportSize) n = kTmportReportSize - 1;
  report[n++] = static_cast<char>(kTmportEtx);
  tmport_send_text(TmPortCtrl[slot].socket, report, n);
}

void qmxtm_change_post(SDVIDX) {}

BOOL tmport_portname(SDVIDX, char* socket_name, WORD socket_length, char* port_name, WORD port_length, const char*) {
  if (socket_name && socket_length > 0) socket_name[0] = '\0';
  if (!port_name || port_length == 0) return FALSE;
  MySnprintf(port_name, port_length, "QMXTM~");
  return TRUE;
}

void dump_tmport() {
  if (!tmport_debug()) return;
  for (WORD i = 0; i < TMPORT_SLOTS; ++i) {
    const TMPORTCTRL& c = TmPortCtrl[i];
    dbg_printf("\nTMPORT(%02d): skt=%05d,%05d tsk=%05d run=%d ID=%02d led=%d", i, c.socket, c.new_socket,
               c.has_task ? i : 0, static_cast<int>(c.running), static_cast<int>(c.ClientID), c.comled_handle);
  }
}

const DRIVER_DESC qmxtm_driver = {
    .name = "QMXTM",
    .eval_form = SD_EVAL_PPORT,
    .eval_result = FALSE,
    .evaluation_request = qmxtm_evaluation_request,
    .change_post = qmxtm_change_post,
};
