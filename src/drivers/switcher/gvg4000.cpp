// The GVG 4000 status-table link: set-up, removal, the port's handler framing each
// message and the receive task (see gvg4000.h).
#include "drivers/switcher/gvg4000.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "tally/tally.h"

WORD gvg4000a_port_index[GVG4000_LPORTS] = {GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS,
                                            GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS,
                                            GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS, GVG4000_PORTS,
                                            GVG4000_PORTS};
BYTE gvg4000a_rxbuffer[GVG4000_PORTS][GVG4000_TABLE_SIZE];
BYTE _gvg4000a_new_table[GVG4000_PORTS][GVG4000_TABLE_SIZE];
BYTE _gvg4000a_old_table[GVG4000_PORTS][GVG4000_TABLE_SIZE];
BOOL _gvg4000a_old_table_valid[GVG4000_PORTS];
GVG4000_CHECKSUM _gvg4000a_table_checksum[GVG4000_PORTS];
TASKHDL gvg4000a_rx_task_no[GVG4000_PORTS] = {GVG4000_TASK_NONE, GVG4000_TASK_NONE};
BYTE gvg4000a_event[GVG4000_EVENTS];
std::atomic<DWORD> gvg4000a_chars_seen[GVG4000_PORTS];
std::atomic<DWORD> gvg4000a_tables_decoded[GVG4000_PORTS];
std::atomic<DWORD> gvg4000a_posts_seen[GVG4000_PORTS];
std::atomic<DWORD> gvg4000a_framing_resets[GVG4000_PORTS];

namespace {

// The slot free list and the port map, under gvg4000_pool_lock.
std::mutex gvg4000_pool_lock;
WORD gvg4000_freelist[GVG4000_PORTS];
WORD gvg4000_freetop = 0;
MAILBOX gvg4000_rx_data_rdy[GVG4000_PORTS];
BOOL gvg4000_mailboxes_ready = FALSE;
// Per slot: the clock at the previous character (the handler's), and a framing reset
// the task asks for and the handler applies at its next character.
DWORD gvg4000_last_char_ms[GVG4000_PORTS];
std::atomic<bool> gvg4000_reset_request[GVG4000_PORTS];

WORD gvg4000_slot_of(LPORT lport) { return lport < GVG4000_LPORTS ? gvg4000a_port_index[lport] : GVG4000_PORTS; }

void gvg4000_count(WORD counter) { ++gvg4000a_event[counter]; }

// The framing state, shared by the handler and the task.
std::atomic_ref<WORD> gvg4000_state(LPORT lport) { return std::atomic_ref<WORD>(async_workspace[lport]._rx_state); }

// Gives back the watchdog user and the LED of the port, if it has them.
void gvg4000_unregister(WKSPC_ASYNC& w) {
  if (w._watchdog_handle < 256) switcher_hooks.xover_watchdog_unregister(static_cast<WORD>(w._watchdog_handle));
  w._watchdog_handle = GVG4000_WATCHDOG_NONE;
  if (w._comled_handle < COMLED_NO_HANDLE) comled_unregister(w._comled_handle);
  w._comled_handle = GVG4000_LED_NONE;
}

}  // namespace

// ---- Rows ----

BOOL gvg4000a_init() {
  std::lock_guard<std::mutex> hold(gvg4000_pool_lock);
  gvg4000_freetop = 0;
  for (WORD i = GVG4000_PORTS; i > 0; --i) gvg4000_freelist[gvg4000_freetop++] = static_cast<WORD>(i - 1);
  if (!gvg4000_mailboxes_ready) {
    for (MAILBOX& m : gvg4000_rx_data_rdy) exec_mailbox_setup(&m);
    gvg4000_mailboxes_ready = TRUE;
  }
  for (WORD s = 0; s < GVG4000_PORTS; ++s) {
    _gvg4000a_old_table_valid[s] = FALSE;
    gvg4000a_rx_task_no[s] = GVG4000_TASK_NONE;
    gvg4000a_chars_seen[s] = 0;
    gvg4000a_tables_decoded[s] = 0;
    gvg4000a_posts_seen[s] = 0;
    gvg4000a_framing_resets[s] = 0;
    gvg4000_reset_request[s] = false;
  }
  for (WORD& p : gvg4000a_port_index) p = GVG4000_PORTS;
  return TRUE;
}

void gvg4000a_prelock(BOOL) {}

BOOL gvg4000a_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  if (!first_device) {
    dbg_printf("\nAttempt to set up more that one GVG4000 on one port");
    return FALSE;
  }
  if (lport >= GVG4000_LPORTS) return FALSE;
  const MEMIDX router = memidx_from_devidx(device_index);
  // Both rows take the lock of row 4.
  SwitcherPortLock lock(RM_GVG4000A, lport);
  // The format is the switcher's own, whatever the configuration says.
  if (!AsyncInstall(lport, PS_STD, GVG4000_FORMAT, gvg4000a_interrupt, nullptr)) {
    dbg_printf("\nGVG4000s serial install failure");
    return FALSE;
  }
  if (!gvg4000a_port_attach(lport, router)) {
    dbg_printf("\nToo many GVG4000s config'd");
    AsyncUninstall(lport);
    return FALSE;
  }
  const WORD slot = gvg4000_slot_of(lport);
  WKSPC_ASYNC& w = async_workspace[lport];
  if (w._watchdog_handle == GVG4000_WATCHDOG_NONE) {
    const WORD handle = switcher_hooks.xover_watchdog_register("GVG4000");
    w._watchdog_handle = handle < 256 ? handle : GVG4000_WATCHDOG_NONE;
  }
  if (w._comled_handle == GVG4000_LED_NONE) {
    const WORD handle =
        _comled_register4(RM_GVG4000A, lport, GVG4000_LED_REGISTER_MS, 0, 0, device_index, __FILE__, __LINE__);
    w._comled_handle = handle < COMLED_NO_HANDLE ? handle : GVG4000_LED_NONE;
  }
  // A failure from here gives back the slot, the watchdog user, the LED and the port.
  auto unwind = [&] {
    gvg4000_unregister(w);
    gvg4000a_port_detach(lport);
    AsyncUninstall(lport);
  };
  if (!gvg4000a_router_setup(router)) {
    unwind();
    return FALSE;
  }
  if (gvg4000a_rx_task_no[slot] == GVG4000_TASK_NONE) {
    const TASKHDL task = exec_task_assign();
    if (task >= GVG4000_TASK_NONE) {
      REPORT_ERROR(RPT_FATAL, "");
      unwind();
      return FALSE;
    }
    gvg4000a_rx_task_no[slot] = task;
    exec_task_create_ex(task, gvg4000a_receive_task, 4096, 1, 0, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
  }
  AsyncEnableInterrupt(lport, 1, 1);
  AsyncFifo(lport, FALSE, 0, 0, 0);
  return TRUE;
}

BOOL gvg4000a_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  if (lport >= GVG4000_LPORTS) return FALSE;
  SwitcherPortLock lock(RM_GVG4000A, lport);
  const WORD slot = gvg4000_slot_of(lport);
  // The port serves the switcher that set it up: its removal gives everything back, the
  // line too, also while the port's binding still holds another device (a router of
  // another model refused on the line). The removal of a router the port does not serve
  // takes nothing.
  const bool served =
      slot < GVG4000_PORTS && async_workspace[lport]._router_index == memidx_from_devidx(device_index);
  if (!last_device && !served) return TRUE;
  if (slot < GVG4000_PORTS && gvg4000a_rx_task_no[slot] != GVG4000_TASK_NONE) {
    const TASKHDL task = gvg4000a_rx_task_no[slot];
    lock.release();
    exec_mailbox_post(MAILBOX_DATA{}, &gvg4000_rx_data_rdy[slot]);
    exec_task_delete(task);
    exec_task_unassign(task);
    gvg4000a_rx_task_no[slot] = GVG4000_TASK_NONE;
    lock.take();
  }
  WKSPC_ASYNC& w = async_workspace[lport];
  // A watchdog or LED table that was full at set-up left no handle: nothing to give
  // back, and the unit keeps running.
  if (w._watchdog_handle >= 256) REPORT_ERROR(RPT_WARNING, "GVG4000 without watchdog entry");
  if (w._comled_handle >= COMLED_NO_HANDLE) REPORT_ERROR(RPT_WARNING, "GVG4000 without LED entry");
  gvg4000_unregister(w);
  gvg4000a_router_signal_delete(memidx_from_devidx(device_index));
  gvg4000a_port_detach(lport);
  return AsyncUninstall(lport);
}

BOOL gvg4000a_port_attach(LPORT lport, MEMIDX router) {
  if (lport >= GVG4000_LPORTS) return FALSE;
  WORD slot = GVG4000_PORTS;
  {
    std::lock_guard<std::mutex> hold(gvg4000_pool_lock);
    if (gvg4000a_port_index[lport] < GVG4000_PORTS) {
      slot = gvg4000a_port_index[lport];
    } else if (gvg4000_freetop > 0) {
      slot = gvg4000_freelist[--gvg4000_freetop];
      gvg4000a_port_index[lport] = slot;
    }
  }
  if (slot >= GVG4000_PORTS) return FALSE;
  WKSPC_ASYNC& w = async_workspace[lport];
  w._rx_buffer = gvg4000a_rxbuffer[slot];
  w._rx_put = 0;
  w._rx_timer = 0;
  gvg4000_state(lport).store(GVG_RX_IDLE);
  w._router_index = router;
  gvg4000_last_char_ms[slot] = switcher_time.now_ms();
  gvg4000_reset_request[slot] = false;
  memset(_gvg4000a_new_table[slot], 0, GVG4000_TABLE_SIZE);
  memset(_gvg4000a_old_table[slot], 0, GVG4000_TABLE_SIZE);
  return TRUE;
}

void gvg4000a_port_detach(LPORT lport) {
  if (lport >= GVG4000_LPORTS) return;
  std::lock_guard<std::mutex> hold(gvg4000_pool_lock);
  const WORD slot = gvg4000a_port_index[lport];
  if (slot >= GVG4000_PORTS) return;
  gvg4000a_port_index[lport] = GVG4000_PORTS;
  if (gvg4000_freetop < GVG4000_PORTS) gvg4000_freelist[gvg4000_freetop++] = slot;
  async_workspace[lport]._rx_buffer = nullptr;
}

// ---- The port's handler ----

void gvg4000a_interrupt(WORD lport, WORD type, void*) {
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      AsyncEnableInterrupt(lport, 2, 0);
      return;
    case AE_LINE:
      AsyncGetPortStatus(lport, 8);
      gvg4000_count(55);
      return;
    case AE_RECEIVE: {
      gvg4000_count(0);
      BYTE c = 0;
      const int result = AsyncReceiveChar(lport, &c);
      if (result != 0) {
        if (result & 1) gvg4000_count(48);
        if (result & 2) gvg4000_count(49);
        if (result & 4) gvg4000_count(50);
        if ((result & 7) && gvg4000_slot_of(lport) < GVG4000_PORTS) gvg4000_state(lport).store(GVG_RX_IDLE);
        return;
      }
      gvg4000a_receive(lport, c);
      return;
    }
    default:
      return;
  }
}

namespace {

// A character of a message under way, by the framing state.
void gvg4000_frame(LPORT lport, WORD slot, BYTE c) {
  WKSPC_ASYNC& w = async_workspace[lport];
  std::atomic_ref<WORD> state = gvg4000_state(lport);
  switch (state.load()) {
    case GVG_RX_DATA:
      gvg4000_count(3);
      if (w._rx_put > GVG4000_TABLE_SIZE - 1) {
        gvg4000_count(51);
        state.store(GVG_RX_IDLE);
        return;
      }
      gvg4000_count(4);
      gvg4000a_rxbuffer[slot][w._rx_put++] = c;
      w._rx_checksum = static_cast<WORD>(w._rx_checksum + c);
      --w._rx_bytecount;
      if (w._rx_bytecount == 1) {
        gvg4000_count(5);
        state.store(GVG_RX_CHECKSUM);
      }
      return;
    case GVG_RX_CHECKSUM:
      gvg4000_count(6);
      _gvg4000a_table_checksum[slot].cks = c;
      _gvg4000a_table_checksum[slot].len = static_cast<BYTE>(w._rx_put);
      if ((w._rx_checksum & 0x7F) == c) {
        gvg4000_count(7);
        state.store(GVG_RX_READY);
      } else {
        gvg4000_count(52);
        state.store(GVG_RX_IDLE);
      }
      exec_mailbox_post(MAILBOX_DATA{}, &gvg4000_rx_data_rdy[slot]);
      return;
    case GVG_RX_READY:
      gvg4000_count(53);
      return;
    default:
      gvg4000_count(54);
      state.store(GVG_RX_IDLE);
      return;
  }
}

}  // namespace

void gvg4000a_receive(LPORT lport, BYTE c) {
  const WORD slot = gvg4000_slot_of(lport);
  if (slot >= GVG4000_PORTS) return;
  WKSPC_ASYNC& w = async_workspace[lport];
  std::atomic_ref<WORD> state = gvg4000_state(lport);
  gvg4000_count(1);
  const DWORD now = switcher_time.now_ms();
  const DWORD gap = now - gvg4000_last_char_ms[slot];
  gvg4000_last_char_ms[slot] = now;
  gvg4000a_event[63] = static_cast<BYTE>(gap > 0xFF ? 0xFF : gap);
  if (gvg4000_reset_request[slot].exchange(false)) {
    state.store(GVG_RX_IDLE);
    w._rx_put = 0;
    ++gvg4000a_framing_resets[slot];
  }
  if (gap >= GVG4000_PAUSE_MS) {
    // After a pause: the count byte of a new message.
    gvg4000_count(8);
    w._rx_bytecount = c;
    w._rx_checksum = c;
    _gvg4000a_table_checksum[slot].btc = c;
    w._rx_put = 0;
    state.store(GVG_RX_DATA);
  } else {
    gvg4000_count(2);
    gvg4000_frame(lport, slot, c);
  }
  ++gvg4000a_chars_seen[slot];
}

// ---- The receive task ----

DWORD gvg4000a_receive_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  const WORD slot = gvg4000_slot_of(lport);
  if (lport >= GVG4000_LPORTS || slot >= GVG4000_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  const TASKHDL self = gvg4000a_rx_task_no[slot];
  while (!exec_task_return(self)) {
    gvg4000_count(18);
    const RETURN_CODE rc =
        exec_mailbox_pend2(nullptr, &gvg4000_rx_data_rdy[slot], switcher_ms(GVG4000_WAIT_MS), nullptr);
    if (exec_task_return(self)) break;
    gvg4000a_task_pass(lport, rc == EXEC_RET_TIMEOUT ? FALSE : TRUE, GVG4000_WAIT_MS);
  }
  return 0;
}

void gvg4000a_task_pass(LPORT lport, BOOL posted, DWORD waited_ms) {
  const WORD slot = gvg4000_slot_of(lport);
  if (slot >= GVG4000_PORTS) return;
  SwitcherPortLock lock(RM_GVG4000A, lport);
  WKSPC_ASYNC& w = async_workspace[lport];
  DWORD turn = 0;
  if (posted) {
    // Every complete message, also one whose checksum failed, shows the link alive.
    gvg4000_count(17);
    ++gvg4000a_posts_seen[slot];
    if (w._watchdog_handle < 256)
      switcher_hooks.xover_watchdog_update(static_cast<WORD>(w._watchdog_handle), GVG4000_WATCHDOG_MS);
    if (w._comled_handle < COMLED_NO_HANDLE) _comled_update(w._comled_handle, GVG4000_LED_MS, __FILE__, __LINE__);
  } else {
    gvg4000_count(16);
    turn = waited_ms;
  }
  std::atomic_ref<WORD> state = gvg4000_state(lport);
  bool changed = false;
  if (state.load() == GVG_RX_READY) {
    gvg4000_count(19);
    memcpy(_gvg4000a_new_table[slot], gvg4000a_rxbuffer[slot], GVG4000_TABLE_SIZE);
    changed = memcmp(_gvg4000a_new_table[slot], _gvg4000a_old_table[slot], GVG4000_TABLE_SIZE) != 0;
    if (changed) gvg4000_count(20);
    // Handed back only if the handler has not started another message meanwhile.
    WORD ready = GVG_RX_READY;
    state.compare_exchange_strong(ready, GVG_RX_IDLE);
  }
  if (changed) {
    // A table that fails the decoder's checksum test (a copy torn by the next message)
    // is not kept: the old table stays what the model shows.
    if (gvg4000a_table_process(lport, w._router_index)) {
      memcpy(_gvg4000a_old_table[slot], _gvg4000a_new_table[slot], GVG4000_TABLE_SIZE);
      _gvg4000a_old_table_valid[slot] = TRUE;
      ++gvg4000a_tables_decoded[slot];
      _tally_calc_post(1, __FILE__, __LINE__);
    }
    return;
  }
  const DWORD timer = w._rx_timer + turn;
  if (timer < GVG4000_RESET_MS) {
    gvg4000_count(22);
    w._rx_timer = static_cast<WORD>(timer);
    return;
  }
  // A framing reset, applied by the handler at its next character.
  gvg4000_count(21);
  gvg4000_reset_request[slot] = true;
  w._rx_timer = 0;
}
