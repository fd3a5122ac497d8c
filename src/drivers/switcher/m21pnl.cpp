// The M-2100 panel-assignment reader (see m2100.h): driver-table operations, the
// receiver of the panel's 12-byte message, the request transmitter and the task that
// switches "SWR" to the active frame.
#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/serial/comasync.h"
#include "drivers/switcher/m2100.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"

m21pnl::SWR_CTRL m21pnla_swr_ctrl[m21pnl::PORTS];
// The first 48 bytes are counters that wrap from 255 to 0; the last 16 hold the received bytes.
BYTE m21pnla_event[m21pnl::EVENTS];

namespace m21pnl {

namespace {

constexpr DWORD M21PNL_STACK = 4120;
// Equals EVENTS - EVENT_RING (64 - 48), so the copy ends exactly at the end of m21pnla_event.
constexpr WORD M21PNL_RING = 16;

void m21pnl_count(const SWR_CTRL& s, WORD index) {
  // The modulo keeps a counter index out of the bytes that m21pnl_ring writes.
  if (debug_channel == s.logical_port || debug_channel == 255) ++m21pnla_event[index % EVENT_RING];
}

WORD m21pnl_next(WORD i) { return static_cast<WORD>(i + 1 >= RX_BUFFERS ? 0 : i + 1); }

// The diagnostic copy of the message being received.
void m21pnl_ring(SWR_CTRL& s, BYTE byte) {
  // The copy does not wrap: it stops when full and restarts when a byte arrives while the receiver
  // waits for SYNC1. A whole message takes 12 of the 16 bytes.
  if (s.ring_at >= M21PNL_RING) return;
  m21pnla_event[EVENT_RING + s.ring_at] = byte;
  ++s.ring_at;
}

// "SWR" on the input of that name; TRUE when the router changed (the tally post done).
BOOL m21pnl_switch(const SWR_CTRL& s, const char* input) {
  if (!_router_write_names_by_output_name(s.device_index, OUTPUT, 1, TRUE, FALSE, 1, input, __FILE__, __LINE__))
    return FALSE;
  _tally_calc_post(1, __FILE__, __LINE__);
  return TRUE;
}

}  // namespace

const BYTE request_string[2] = {0xFC, 0x20};

// ---- Receiver and transmitter ----

void m2100ServiceReceiver(SWR_CTRL& s, BYTE byte, BOOL read_ok) {
  // A failed read drops the message in progress. Its buffer was not marked full, so the next
  // message overwrites it.
  if (!read_ok) {
    m21pnl_count(s, M21PNLE_READ_ERROR);
    s.m21_rx_state = M21_WAIT_FOR_SYNC1;
    return;
  }
  m21pnl_count(s, M21PNLE_BYTE);
  if (s.m21_rx_state == M21_WAIT_FOR_SYNC1) s.ring_at = 0;
  m21pnl_ring(s, byte);
  switch (s.m21_rx_state) {
    case M21_WAIT_FOR_SYNC1: {
      // pRcvMsg is null from m21pnla_init until task_start has prepared the buffers, and bytes
      // arriving by then are ignored.
      if (byte != SYNC1 || s.pRcvMsg == nullptr) {
        m21pnl_count(s, M21PNLE_OUTSIDE);
        return;
      }
      RCV_MSG& m = s.pRcvMsg[s.put.load(std::memory_order_relaxed)];
      // A full buffer still belongs to the task, so the new message is given up and the state
      // stays at waiting. The acquire pairs with the release in process, which frees the buffer
      // after its last read.
      if (m.full.load(std::memory_order_acquire)) {
        m21pnl_count(s, M21PNLE_FULL);
        return;
      }
      m21pnl_count(s, M21PNLE_SYNC1);
      // Eight name bytes and the spare are taken by count, so an FE or DC among them is plain
      // data. The buffer then holds the name at 0-7, the spare at 8 and the active flag at 9.
      s.rxCount = NAME_SIZE + 1;
      s.pRcvBuf = m.buf;
      s.m21_rx_state = M21_GET_NAME;
      return;
    }
    case M21_GET_NAME:
      *s.pRcvBuf++ = byte;
      if (--s.rxCount == 0) s.m21_rx_state = M21_GET_ACTIVEFRAME;
      return;
    case M21_GET_ACTIVEFRAME:
      *s.pRcvBuf++ = byte;
      s.m21_rx_state = M21_GET_SYNC2;
      return;
    case M21_GET_SYNC2:
    default: {
      s.m21_rx_state = M21_WAIT_FOR_SYNC1;
      if (byte != SYNC2) {
        m21pnl_count(s, M21PNLE_BAD_END);
        return;
      }
      m21pnl_count(s, M21PNLE_COMPLETE);
      const WORD put = s.put.load(std::memory_order_relaxed);
      // len and the bytes must be written before full is set: the release store is what makes them
      // visible to the task.
      s.pRcvMsg[put].len = NAME_SIZE + 2;
      s.pRcvMsg[put].full.store(true, std::memory_order_release);
      s.put.store(m21pnl_next(put), std::memory_order_release);
      if (s.hSignal) SetEvent(s.hSignal);
      return;
    }
  }
}

void m2100pnl_wrc(LPORT lport, BYTE byte) {
  // The first byte is sent directly; enabling the transmit interrupt then lets the AE_TX_READY
  // events fetch the rest through m2100pnlServiceTransmitter.
  AsyncSendChar(lport, byte);
  _AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, ASYNC_TX_ENABLE, __LINE__);
}

void m2100pnl_tx_done(LPORT lport) { _AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0, __LINE__); }

void m2100pnlServiceTransmitter(LPORT lport) {
  if (lport >= PORTS) return;
  SWR_CTRL& s = m21pnla_swr_ctrl[lport];
  const WORD left = s.txCount.load(std::memory_order_acquire);
  // Nothing is left, so the transmit interrupt is turned off until the next request enables it
  // again.
  if (left == 0) {
    m2100pnl_tx_done(lport);
    return;
  }
  m21pnl_count(s, M21PNLE_TX_BYTE);
  const BYTE byte = s.txBuf[s.txGet < sizeof s.txBuf ? s.txGet : 0];
  ++s.txGet;
  // txGet is advanced before this store, because once the count reads zero the task may set up
  // txBuf, txGet and txCount for a new request.
  s.txCount.store(static_cast<WORD>(left - 1), std::memory_order_release);
  AsyncSendChar(lport, byte);
}

void m2100a_interrupt(WORD lport, WORD type, void*) {
  if (lport >= PORTS) return;
  SWR_CTRL& s = m21pnla_swr_ctrl[lport];
  m21pnl_count(s, M21PNLE_HANDLER);
  if (type == AE_TX_READY) {
    m21pnl_count(s, M21PNLE_TX_READY);
    m2100pnlServiceTransmitter(lport);
    return;
  }
  if (type != AE_RECEIVE) return;
  BYTE byte = 0;
  const BOOL ok = AsyncReceiveChar(lport, &byte) == 0 ? TRUE : FALSE;
  m2100ServiceReceiver(s, byte, ok);
}

// ---- Task ----

BOOL task_start(SWR_CTRL& s, PANEL_STATE& state) {
  state = PANEL_STATE{};
  if (create_router_output(s.device_index, OUTPUT, 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, WORD_NONE) ==
          WORD_NONE ||
      create_router_input(s.device_index, NO_SWR, 1, CM_CREATE_NEW, WORD_NONE) == WORD_NONE)
    return FALSE;
  // "SWR" starts on "~NO_SWR~", which agrees with the cleared state: no name, not active.
  m21pnl_switch(s, NO_SWR);
  for (RCV_MSG& m : s.rcv_msg) {
    m.full.store(false, std::memory_order_relaxed);
    m.len = 0;
    std::memset(m.buf, 0, sizeof m.buf);
  }
  s.pRcvMsg = s.rcv_msg;
  s.get.store(0, std::memory_order_relaxed);
  s.put.store(0, std::memory_order_relaxed);
  s.m21_rx_state = M21_WAIT_FOR_SYNC1;
  return TRUE;
}

BOOL process(SWR_CTRL& s, PANEL_STATE& state) {
  RCV_MSG* bufs = s.pRcvMsg;
  if (bufs == nullptr) return FALSE;
  bool seen = false;
  bool changed = false;
  WORD get = s.get.load(std::memory_order_relaxed);
  while (bufs[get].full.load(std::memory_order_acquire)) {
    seen = true;
    // Frees every older message while a newer one is waiting. With buffers 2, 3 and 4 full, 2 and
    // 3 are released unread and 4 is decoded.
    while (bufs[m21pnl_next(get)].full.load(std::memory_order_acquire)) {
      bufs[get].full.store(false, std::memory_order_release);
      get = m21pnl_next(get);
      s.get.store(get, std::memory_order_release);
    }
    const RCV_MSG& m = bufs[get];
    m21pnl_count(s, M21PNLE_MESSAGE);
    const char* name = reinterpret_cast<const char*>(m.buf);
    const BYTE active = m.buf[NAME_SIZE + 1];
    // The name in the buffer has no terminator, so the comparison is bounded to eight characters.
    // The spare byte is not compared.
    if (std::strncmp(state.name, name, NAME_SIZE) != 0 || active != state.active) {
      WORD n = 0;
      for (; n < NAME_SIZE && name[n] != '\0'; ++n) state.name[n] = name[n];
      // Clears the rest of the nine bytes, which removes the tail of a longer earlier name and
      // keeps the string terminated.
      std::memset(state.name + n, 0, sizeof state.name - n);
      state.active = active;
      changed = true;
    }
    // Released only after the name and flag are copied, since the receiver may refill the buffer
    // at once.
    bufs[get].full.store(false, std::memory_order_release);
    get = m21pnl_next(get);
    s.get.store(get, std::memory_order_release);
  }
  if (seen) {
    // The link is alive when the panel talks, not when the reader asks.
    if (s.comled_handle < COMLED_HANDLES) _comled_update(s.comled_handle, LED_MS, __FILE__, __LINE__);
    // The router is switched once, after the loop, to the last state seen, however many messages
    // the pass handled.
    if (changed) {
      m21pnl_count(s, M21PNLE_CHANGE);
      if (state.active == 0) {
        m21pnl_switch(s, NO_SWR);
      } else if (create_router_input(s.device_index, state.name, 1, CM_CREATE_NEW, WORD_NONE) != WORD_NONE) {
        m21pnl_switch(s, state.name);
      }
    }
    return TRUE;
  }
  // The previous request is still going out; rewriting txBuf and txGet now would disturb it.
  if (s.txCount.load(std::memory_order_acquire) != 0) {
    m21pnl_count(s, M21PNLE_BUSY);
    REPORT_ERROR(RPT_DEBUG, "");
    return FALSE;
  }
  m21pnl_count(s, M21PNLE_REQUEST);
  s.txBuf[0] = request_string[0];
  s.txBuf[1] = request_string[1];
  // Byte 0 goes out through m2100pnl_wrc below, so the handler starts at index 1 with one byte
  // left. The count must be set before that call, or the first ready event could find zero and end
  // the request early.
  s.txGet = 1;
  s.txCount.store(1, std::memory_order_release);
  m2100pnl_wrc(s.logical_port, request_string[0]);
  return FALSE;
}

DWORD m2100a_msg_task(void* user) {
  // The port number itself travels in the pointer argument; nothing is dereferenced.
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  if (lport >= PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  SWR_CTRL& s = m21pnla_swr_ctrl[lport];
  // The event lives as long as the record (the receiver may set it during a removal).
  if (s.hSignal == nullptr) s.hSignal = _CreateEvent(nullptr, FALSE, FALSE, nullptr, __FILE__, __LINE__);
  PANEL_STATE state;
  if (s.hSignal == nullptr || !task_start(s, state)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Reception is enabled only once the router model and the buffers are ready.
  _AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE, 1, __LINE__);
  s.task_running = true;
  // Kept locally because m21pnla_remove resets the record's field to TASK_NONE.
  const TASKHDL self = s.msg_proc_task_id;
  while (!exec_task_return(self)) {
    process(s, state);
    // Ends on a new message or on the timeout. After a silent timeout the next pass finds no full
    // buffer and sends the request; the first pass does so at once if nothing has arrived.
    _WaitForSingleObject(s.hSignal, switcher_ms(TASK_WAIT_MS), __FILE__, __LINE__);
  }
  s.task_running = false;
  return 0;
}

}  // namespace m21pnl

// ---- Driver-table operations ----

BOOL m21pnla_init() {
  for (WORD lport = 0; lport < m21pnl::PORTS; ++lport) {
    m21pnl::SWR_CTRL& s = m21pnla_swr_ctrl[lport];
    s.logical_port = lport;
    s.task_running = false;
    s.device_index = 0;
    s.msg_proc_task_id = TASK_NONE;
    s.pRcvMsg = nullptr;
    s.comled_handle = WORD_NONE;
    s.txCount = 0;
  }
  return TRUE;
}

BOOL m21pnla_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // One record and one task serve the whole port, so only its first device sets them up.
  if (!first_device) return FALSE;
  if (lport >= m21pnl::PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  m21pnl::SWR_CTRL& s = m21pnla_swr_ctrl[lport];
  s.device_index = memidx_from_devidx(device_index);
  if (s.comled_handle == WORD_NONE) {
    const WORD h = _comled_register4(RM_GVM21PNLA, lport, m21pnl::LED_MS, 0, 0, device_index, __FILE__, __LINE__);
    // Any unusable handle is stored as WORD_NONE, the one value the later checks compare with.
    s.comled_handle = h < COMLED_HANDLES ? h : WORD_NONE;
  }
  // The panel's own format whatever configuration says.
  if (!AsyncInstall(lport, PS_STD, m21pnl::FORMAT, m21pnl::m2100a_interrupt, nullptr)) return FALSE;
  const TASKHDL task = exec_task_assign();
  if (task != TASK_NONE) {
    // Stored before the task is created, because the task reads its own handle from the record.
    s.msg_proc_task_id = task;
    exec_task_create_ex(task, m21pnl::m2100a_msg_task, m21pnl::M21PNL_STACK, 0, 0, 0,
                        reinterpret_cast<void*>(static_cast<uintptr_t>(lport)), lport, TRUE, __FILE__, __LINE__);
  }
  return TRUE;
}

BOOL m21pnla_remove(LPORT lport, DEVIDX, BOOL) {
  dbg_printf("\nremoving m21pnla");
  if (lport >= m21pnl::PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  m21pnl::SWR_CTRL& s = m21pnla_swr_ctrl[lport];
  if (s.comled_handle == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "M21PNL without LED entry");
  } else {
    comled_unregister(s.comled_handle);
    s.comled_handle = WORD_NONE;
  }
  if (s.msg_proc_task_id != TASK_NONE) {
    const TASKHDL task = s.msg_proc_task_id;
    exec_task_delete(task);
    exec_task_unassign(task);
    s.msg_proc_task_id = TASK_NONE;
    // The task was ended at a checkpoint, past its own clean-up.
    s.task_running = false;
  }
  // The port goes after the task, which sends its requests through it.
  AsyncUninstall(lport);
  // A request cut off halfway would leave the count at 1, and process would then report busy
  // instead of asking the panel.
  s.txCount = 0;
  return TRUE;
}
