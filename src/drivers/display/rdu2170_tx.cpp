// The RDU-2170 transmit path (see rdu2170.h): buffer pool, open / write / close and the
// direct write of the writers, the transmit task and the serial event handler.
//
// State: idle (0) → open (1) → start requested (2) at the first write → bursts (3),
// burst ends (6) and pauses (4, 5) → idle. The path returns to idle, and posts the
// token, only once the writer has closed the buffer and the last byte has gone; bytes
// that have all gone while the writer is still writing put the path back to open, and
// the next write starts it again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/serial/comasync.h"
#include "drivers/common/drv_task.h"
#include "drivers/display/display_port.h"
#include "drivers/display/rdu2170.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace rdu2170 {

TX_POOL<RDU2170_TXBUFFERS, RDU2170_TXBUFFER_SIZE> rdu2170_tx_pool;
BYTE (&rdu2170_txbuffer)[RDU2170_TXBUFFERS][RDU2170_TXBUFFER_SIZE] = rdu2170_tx_pool.buffer;
WORD (&txbuffreelist)[RDU2170_TXBUFFERS] = rdu2170_tx_pool.freelist;
WORD& txbuftop = rdu2170_tx_pool.top;
static_assert(RDU2170_TXBUFFER_NONE == decltype(rdu2170_tx_pool)::none);
const WORD rdu2170_delay = 1;

namespace {

constexpr DWORD rdu2170_tx_pend_ms = 2000;
constexpr DWORD rdu2170_tx_stack = 4000;

void rdu2170_tx_post(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
}

// The transmit event is off and the task woken: a pause byte or the end of a burst.
void rdu2170_tx_hand_over(LPORT lport, RDU2170_PORT& p, int state) {
  p.tx_state = state;
  AsyncEnableInterrupt(lport, 2, 0);
  rdu2170_tx_post(&p.tx_task_rdy);
}

// One transmitter-ready step of a burst: the byte at tx_get, or the pause it asks
// for. No lock: during a burst this is the only mover of tx_get, tx_bytecount and
// tx_count.
void rdu2170_tx_step(LPORT lport, RDU2170_PORT& p) {
  if (p.txbuf_index >= RDU2170_TXBUFFERS) return;
  const int get = p.tx_get.load();
  const BYTE b = rdu2170_txbuffer[p.txbuf_index][get];
  p.tx_get = get + 1;
  if (b == RDU2170_PAUSE_LONG) {
    rdu2170_tx_hand_over(lport, p, RDU2170_TX_PAUSE_LONG);
    return;
  }
  if (b == RDU2170_PAUSE_SHORT) {
    rdu2170_tx_hand_over(lport, p, RDU2170_TX_PAUSE_SHORT);
    return;
  }
  ++p.tx_count;
  AsyncSendChar(lport, b);
}

// Starts a burst of at most `m` bytes (m >= 1, tx_get below tx_put). cs_tx held.
void rdu2170_tx_burst_start(LPORT lport, RDU2170_PORT& p, int m) {
  const int left = p.tx_put.load() - p.tx_get.load();
  p.tx_bytecount = std::min(m, left) - 1;
  p.tx_state = RDU2170_TX_SENDING;
  // The first byte goes through the handler's own step: a pause byte there pauses.
  rdu2170_tx_step(lport, p);
  if (p.tx_state.load() == RDU2170_TX_SENDING) AsyncEnableInterrupt(lport, 2, 2);
}

// Everything written has gone: idle with the token back once the writer has closed,
// open again (the next write restarts the path) while it still writes. cs_tx held.
void rdu2170_tx_drained(RDU2170_PORT& p) {
  if (p.tx_closed) {
    p.tx_state = RDU2170_TX_IDLE;
    rdu2170_tx_post(&p.tx_open);
  } else {
    p.tx_state = RDU2170_TX_OPEN;
  }
}

void rdu2170_tx_pace_line(LPORT lport, const char* what) {
  if (lport == debug_channel && (debug_output_verbosity & 4)) dbg_printf("\nRDU%02d[   ]: %s ", lport, what);
  umd_pause(RDU2170_PACE_MS);
}

void rdu2170_tx_start_step(LPORT lport, RDU2170_PORT& p) {
  std::unique_lock<std::mutex> hold(p.cs_tx);
  if (p.tx_state.load() != RDU2170_TX_START) return;
  if (p.tx_count.load() >= RDU2170_BURST_MAX) {
    hold.unlock();
    rdu2170_tx_pace_line(lport, "DELAY1");
    hold.lock();
    if (p.tx_state.load() != RDU2170_TX_START) return;  // an open that timed out took the buffer
    p.tx_count = 0;
  }
  if (p.tx_put.load() > p.tx_get.load()) rdu2170_tx_burst_start(lport, p, RDU2170_BURST_MAX - p.tx_count.load());
}

void rdu2170_tx_pause_step(LPORT lport, RDU2170_PORT& p, int state) {
  std::lock_guard<std::mutex> hold(p.cs_tx);
  umd_pause(state == RDU2170_TX_PAUSE_LONG ? RDU2170_PAUSE_LONG_MS : rdu2170_delay);
  if (p.tx_state.load() != state) return;
  p.tx_count = 0;
  if (p.tx_get.load() < p.tx_put.load())
    rdu2170_tx_burst_start(lport, p, RDU2170_BURST_MAX);
  else
    rdu2170_tx_drained(p);
}

void rdu2170_tx_burst_done_step(LPORT lport, RDU2170_PORT& p) {
  int get = 0;
  int put = 0;
  {
    std::lock_guard<std::mutex> hold(p.cs_tx);
    if (p.tx_state.load() != RDU2170_TX_BURST_DONE) return;
    get = p.tx_get.load();
    put = p.tx_put.load();
    if (get >= put) {
      rdu2170_tx_drained(p);
      return;
    }
  }
  if (p.tx_count.load() >= RDU2170_BURST_MAX) {
    rdu2170_tx_pace_line(lport, "DELAY3");
    p.tx_count = 0;
  }
  std::lock_guard<std::mutex> hold(p.cs_tx);
  if (p.tx_state.load() != RDU2170_TX_BURST_DONE) return;
  rdu2170_tx_burst_start(lport, p, RDU2170_BURST_MAX - p.tx_count.load());
}

}  // namespace

BOOL rdu2170_tx_pool_init() {
  rdu2170_tx_pool.reset();
  return TRUE;
}

// ---- Writers ----

void rdu2170_buffer_open(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  // A port task being ended (its last display removed) still lets the message on the
  // line finish: its waits end early, and an early end is not a time-out of the line.
  if (!drv_token_take(&p.tx_open, umd_ms(RDU2170_OPEN_WAIT_MS))) {
    char comment[60];
    std::snprintf(comment, sizeof comment, "RDU transmit timeout on COM%d", logical_port + 1);
    REPORT_ERROR(RPT_SOFTWARE, comment);
    // The serial thread may be in the handler: switch its events off and set the path
    // idle under cs_tx before the forced step, which then finds nothing to send.
    {
      std::lock_guard<std::mutex> hold(p.cs_tx);
      AsyncEnableInterrupt(logical_port, 2, 0);
      p.tx_state = RDU2170_TX_IDLE;
    }
    rdu2170_intpt(logical_port, 1, nullptr);
  }
  std::lock_guard<std::mutex> hold(p.cs_tx);
  p.tx_get = 0;
  p.tx_put = 0;
  p.tx_bytecount = 0;
  p.tx_closed = false;
  p.tx_state = RDU2170_TX_OPEN;
}

WORD rdu2170_buffer_write(LPORT logical_port, const char* buffer, WORD length) {
  if (logical_port >= RDU2170_PORTS || length == 0) return 0;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  std::lock_guard<std::mutex> hold(p.cs_tx);
  // A port beyond the tenth has no buffer and sends nothing.
  if (p.txbuf_index >= RDU2170_TXBUFFERS) return 0;
  const int put = p.tx_put.load();
  if (put + length > RDU2170_TXBUFFER_USABLE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  std::memcpy(rdu2170_txbuffer[p.txbuf_index] + put, buffer, length);
  p.tx_put = put + length;
  if (logical_port == debug_channel) {
    for (WORD i = 0; i < length; ++i) {
      const BYTE b = static_cast<BYTE>(buffer[i]);
      if (b < 0x20 || b >= 0x80)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  if (p.tx_state.load() == RDU2170_TX_OPEN) {
    p.tx_state = RDU2170_TX_START;
    rdu2170_tx_post(&p.tx_task_rdy);
  }
  return length;
}

void rdu2170_buffer_close(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  std::lock_guard<std::mutex> hold(p.cs_tx);
  p.tx_closed = true;
  if (p.tx_state.load() == RDU2170_TX_OPEN) {
    p.tx_state = RDU2170_TX_IDLE;
    rdu2170_tx_post(&p.tx_open);
  }
}

WORD rdu2170_buffer_write_direct(LPORT logical_port, const char* buffer, WORD length) {
  if (logical_port >= RDU2170_PORTS || length == 0) return 0;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  if (p.txbuf_index >= RDU2170_TXBUFFERS) return 0;
  const int put = p.tx_put.load();
  if (put + length > RDU2170_TXBUFFER_USABLE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  std::memcpy(rdu2170_txbuffer[p.txbuf_index] + put, buffer, length);
  p.tx_put = put + length;
  const int get = p.tx_get.load();
  p.tx_bytecount = p.tx_put.load() - get - 1;
  p.tx_state = RDU2170_TX_SENDING;
  p.tx_count = 0;
  rdu2170_tx_step(logical_port, p);
  if (p.tx_state.load() == RDU2170_TX_SENDING) AsyncEnableInterrupt(logical_port, 2, 2);
  return length;
}

// ---- Transmit task and event handler ----

BOOL rdu2170_tx_task_start(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return FALSE;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  return drv_task_start(p.tx_task_no, p.tx_stop, rdu2170_tx_task, rdu2170_tx_stack, 0, logical_port, __FILE__,
                        __LINE__);
}

namespace {

// Nothing left to send: everything written has gone and the writer closed, or no
// transmit task would send it.
BOOL rdu2170_tx_idle(WORD port, const void*) {
  RDU2170_PORT& p = rdu2170_port[port];
  std::lock_guard<std::mutex> hold(p.cs_tx);
  return p.tx_state.load() == RDU2170_TX_IDLE || p.tx_task_no.load() == TASK_NONE ? TRUE : FALSE;
}

}  // namespace

BOOL rdu2170_tx_drain(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return FALSE;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  // The bound is nominal time: a failure bound, not a cadence. Pause bytes are not
  // sent: they count as their pauses, and every burst may need its pacing pause.
  DWORD bytes = 0, pause_ms = 0;
  {
    std::lock_guard<std::mutex> hold(p.cs_tx);
    if (p.txbuf_index < RDU2170_TXBUFFERS && p.tx_state.load() != RDU2170_TX_IDLE)
      dport_tx_span(rdu2170_txbuffer[p.txbuf_index], p.tx_get.load(), p.tx_put.load(), RDU2170_PAUSE_LONG,
                    RDU2170_PAUSE_LONG_MS, RDU2170_PAUSE_SHORT, rdu2170_delay, &bytes, &pause_ms);
    pause_ms += comasync_pacing_time(bytes, RDU2170_BURST_MAX, static_cast<WORD>(RDU2170_PACE_MS));
  }
  return comasync_tx_drain(logical_port, bytes, pause_ms, rdu2170_tx_idle, nullptr);
}

void rdu2170_tx_task_stop(LPORT logical_port) {
  if (logical_port >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  if (drv_task_stop(p.tx_task_no, p.tx_stop, &p.tx_task_rdy)) AsyncEnableInterrupt(logical_port, 2, 0);
}

DWORD rdu2170_tx_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  if (lport >= RDU2170_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU2170_PORT& p = rdu2170_port[lport];
  const TASKHDL task_no = p.tx_task_no.load();
  for (;;) {
    if (exec_task_return(task_no)) break;
    if (p.tx_stop.load()) {
      // The stop asks the executive to end this task right after the flag: the next
      // checkpoint ends it.
      umd_pause(1);
      continue;
    }
    if (exec_mailbox_pend(nullptr, &p.tx_task_rdy, rdu2170_tx_pend_ms) != RET_OK) continue;
    const int state = p.tx_state.load();
    switch (state) {
      case RDU2170_TX_START:
        rdu2170_tx_start_step(lport, p);
        break;
      case RDU2170_TX_PAUSE_LONG:
      case RDU2170_TX_PAUSE_SHORT:
        rdu2170_tx_pause_step(lport, p, state);
        break;
      case RDU2170_TX_BURST_DONE:
        rdu2170_tx_burst_done_step(lport, p);
        break;
      default:
        break;
    }
  }
  return 0;
}

void rdu2170_intpt(WORD logical_port, WORD interrupt_type, void* user_data) {
  (void)user_data;
  if (logical_port >= RDU2170_PORTS) return;
  RDU2170_PORT& p = rdu2170_port[logical_port];
  switch (interrupt_type) {
    case AE_TX_READY:
      if (p.tx_state.load() != RDU2170_TX_SENDING) {
        AsyncEnableInterrupt(logical_port, 2, 0);
        break;
      }
      if (p.tx_bytecount.load() > 0) {
        --p.tx_bytecount;
        rdu2170_tx_step(logical_port, p);
        break;
      }
      rdu2170_tx_hand_over(logical_port, p, RDU2170_TX_BURST_DONE);
      break;
    case AE_RECEIVE: {
      BYTE dropped = 0;
      AsyncReceiveChar(logical_port, &dropped);
      break;
    }
    case AE_MODEM:
      AsyncGetPortStatus(logical_port, 4);
      break;
    case AE_LINE:
      AsyncGetPortStatus(logical_port, 8);
      break;
    default:
      break;
  }
}

}  // namespace rdu2170
