// The debug port's serial side and the system snapshot (see srdbg.h).
#include "comm/serial/srdbg.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "comm/comm_driver.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/crash.h"
#include "platform/dbgout.h"

namespace {

// Moves debug-port bytes through two rings and prints a snapshot of traffic counters. debug_tx_put
// fills the transmit ring and debug_intpt empties it, one byte per transmit-ready event; received
// bytes go into the other ring for debug_rx_get, with a mailbox post that wakes debug_task. One
// mutex guards both rings. Separately, srdbg_init can install logical port 0 with a handler that
// keeps its events off, and debug_system_dump clears the counters, optionally waits, and prints
// them.
constexpr DWORD kDebugTaskWaitMs = 250;
constexpr int kSnapshotSeconds = 15;
constexpr int kTaskNameSize = 81;

std::mutex ring_lock;  // both rings

void snapshot_delay(DWORD ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One slot stays unused so that put == get can only mean empty: a 64-byte ring holds 63 bytes.
// With put 63 and get 0, next wraps to 0 and the byte is refused. The caller holds ring_lock.
template <WORD Size>
bool ring_put(DEBUG_RING<Size>& ring, BYTE byte) {
  const WORD next = static_cast<WORD>((ring.put + 1) % Size);
  if (next == ring.get) return false;
  ring.data[ring.put] = byte;
  ring.put = next;
  return true;
}

template <WORD Size>
bool ring_get(DEBUG_RING<Size>& ring, BYTE* byte) {
  if (ring.get == ring.put) return false;
  *byte = ring.data[ring.get];
  ring.get = static_cast<WORD>((ring.get + 1) % Size);
  return true;
}

}  // namespace

DEBUG_RING<DEBUG_RX_RING> rxbuffer = {};
DEBUG_RING<DEBUG_TX_RING> txbuffer = {};
WORD rx_error = 0;
CRITICAL_SECTION cs_srdbg = nullptr;
WORD debug_system_event_log[2048][256] = {};
WORD debug_system_serial_log[13][256] = {};
const char* const debug_system_event_name[DEBUG_SYSTEM_EVENT_KINDS] = {"TCP_TX", "TCP_RX", "SER_TX", "SER_RX",
                                                                       "THD_REP"};
void (*debug_system_dump_delay)(DWORD ms) = snapshot_delay;
TASKHDL debug_profile_task_no = TASK_NONE;

DWORD debug_task(void*) {
  for (;;) {
    MAILBOX_DATA data{};
    // The mail only wakes the task and its content is not used here; the byte itself waits in
    // rxbuffer. The timeout lets the end request be checked even when nothing arrives.
    exec_mailbox_pend(&data, &debug_rx_rdy, kDebugTaskWaitMs);
    if (exec_task_return(debug_task_no)) break;
  }
  return 0;
}

BOOL debug_tx_put(BYTE byte) {
  std::lock_guard<std::mutex> hold(ring_lock);
  return ring_put(txbuffer, byte) ? TRUE : FALSE;
}

BOOL debug_rx_get(BYTE* byte) {
  std::lock_guard<std::mutex> hold(ring_lock);
  return ring_get(rxbuffer, byte) ? TRUE : FALSE;
}

void debug_intpt(WORD logical_port, WORD interrupt_type, void*) {
  switch (interrupt_type) {
    case AE_MODEM:
      AsyncGetPortStatus(logical_port, 0x04);
      break;
    case AE_TX_READY: {
      BYTE byte = 0;
      bool have;
      {
        // The lock covers the ring access alone and is released before the port is called.
        std::lock_guard<std::mutex> hold(ring_lock);
        have = ring_get(txbuffer, &byte);
      }
      // An empty ring switches transmit events off. debug_tx_put only queues and does not switch
      // them on again.
      if (have)
        AsyncSendChar(logical_port, byte);
      else
        AsyncEnableInterrupt(logical_port, ASYNC_TX_ENABLE, 0);
      break;
    }
    case AE_RECEIVE: {
      BYTE byte = 0;
      // A nonzero result means no usable byte: it is counted, and neither ring nor mailbox is
      // touched.
      if (AsyncReceiveChar(logical_port, &byte) != 0) {
        ++rx_error;
        break;
      }
      {
        std::lock_guard<std::mutex> hold(ring_lock);
        ring_put(rxbuffer, byte);
      }
      MAILBOX_DATA data{};
      data.dword = byte;
      exec_mailbox_post(data, &debug_rx_rdy);
      break;
    }
    default:
      ++rx_error;
      AsyncGetPortStatus(logical_port, 0x08);
      break;
  }
}

void srdbg_intpt_hdlr(WORD logical_port, WORD interrupt_type, void*) {
  if (interrupt_type == AE_TX_READY) AsyncEnableInterrupt(logical_port, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
}

void srdbg_init() {
  if (!debug_flag[4]) return;
  // Created once; a repeated call keeps the existing section.
  if (!cs_srdbg) InitializeCriticalSection(&cs_srdbg, 0);
  AsyncInstall(0, PS_STD, "38400/7/e/1", srdbg_intpt_hdlr, nullptr);
  AsyncEnableInterrupt(0, ASYNC_RX_ENABLE | ASYNC_TX_ENABLE, 0);
}

void debug_system_dump(BOOL wait) {
  memset(debug_system_event_log, 0, sizeof debug_system_event_log);
  memset(debug_system_serial_log, 0, sizeof debug_system_serial_log);
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.event_clear) d.event_clear();
  });
  // Without the wait, the lines show only what was counted since the clearing just above.
  if (wait) {
    for (int left = kSnapshotSeconds; left >= 1; --left) {
      debug_system_dump_delay(1000);
      dbg_printf("\naccumulating system snapshot %02d ", left);
    }
  }
  for (WORD task = 0; task < EXEC_TASK_COUNT; ++task) {
    char name[kTaskNameSize] = {};
    // A zero thread id marks a task slot with nothing to print.
    const DWORD thread = exec_task_info_get(task, name, sizeof name);
    if (!thread) continue;
    dbg_printf("\n%-32s:", name);
    // Thread ids are folded onto 2048 rows: 5000 reads row 904, and so would 2952, so two such
    // threads show the same counters.
    for (WORD kind = 0; kind < DEBUG_SYSTEM_EVENT_KINDS; ++kind)
      dbg_printf("%s=%05d ", debug_system_event_name[kind], debug_system_event_log[thread % 2048][kind]);
  }
  for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
    dbg_printf("\n%s:", get_comm_port_name(port));
    for (WORD kind = 0; kind < DEBUG_SYSTEM_EVENT_KINDS; ++kind)
      dbg_printf("%s=%05d ", debug_system_event_name[kind], debug_system_serial_log[port][kind]);
  }
  comm_drivers_each([](const DRIVER_DESC& d) {
    if (d.event_dump) d.event_dump();
    if (d.info_dump) d.info_dump();
  });
}

DWORD debug_profile_task(void*) { return 0; }

void debug_profile_init() {
  debug_profile_task_no = exec_task_assign();
  // With no task number free, the profiling task is not created and debug_profile_task_no stays
  // TASK_NONE.
  if (debug_profile_task_no == TASK_NONE) return;
  exec_task_create(debug_profile_task_no, debug_profile_task, 500, 0, 0, 0, __FILE__, __LINE__);
}

void debug_profile() {
  while (!exec_task_return(debug_task_no)) {
  }
}
