// The serial RDU transmit path: the buffer pool, the buffer operations of the port
// task, the transmit task and the serial event handler (see rdu_msge.h).
//
// A buffer cycle: idle (0) → open (1) → closed (2) → bursts (3) with burst ends (6)
// and pauses (4, 5) between them → idle. Only the return to idle gives the tx_open
// token back, so an open waits for the previous message to leave the line.
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/common/drv_task.h"
#include "comm/comm_wait.h"
#include "drivers/display/display_port.h"
#include "drivers/display/rdu_msge.h"
#include "drivers/umd/umd_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

namespace rdu_msge {

RDU_MSG_CTRL rdu_msg_ctrl[RDU_MSG_PORTS];
TX_POOL<RDU_MSG_TXBUFFERS, RDU_MSG_TXBUFFER_SIZE> rdu_msg_tx_pool;
BYTE (&rdu_msg_txbuffer)[RDU_MSG_TXBUFFERS][RDU_MSG_TXBUFFER_SIZE] = rdu_msg_tx_pool.buffer;
WORD (&txbuffreelist)[RDU_MSG_TXBUFFERS] = rdu_msg_tx_pool.freelist;
WORD& txbuftop = rdu_msg_tx_pool.top;
std::mutex& rdu_msg_txbuffer_lock = rdu_msg_tx_pool.lock;
static_assert(RDU_MSG_TXBUFFER_NONE == decltype(rdu_msg_tx_pool)::none);

WORD rdu_msg_maxchar = 46;
WORD rdu_msg_delay = 1;
std::atomic<BOOL> rdu_msg_pace{FALSE};
std::atomic<BOOL> rdu_msg_testmode_delete{FALSE};

namespace {

constexpr WORD rdu_tx_default_time = 60;
constexpr WORD rdu_tx_default_count = 40;
constexpr DWORD rdu_tx_task_stack = 4000;

bool rdu_tx_mailboxes_made = false;

void rdu_tx_report(WORD level, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void rdu_tx_report(WORD level, int line, const char* format, ...) {
  char comment[120];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(comment, sizeof comment, format, ap);
  va_end(ap);
  _report_error(level, comment, __FILE__, line, FALSE, FALSE);
}

void rdu_tx_post(MAILBOX* mbx) {
  MAILBOX_DATA value = {};
  exec_mailbox_post(value, mbx);
}

// Sends the byte at _tx_get of a burst, or takes the pause a pause byte asks for
// (the transmitter stops and the transmit task is woken). cs_tx held.
void rdu_tx_next_byte(LPORT lport, RDU_MSG_CTRL& c) {
  const BYTE b = rdu_msg_txbuffer[c.txbuf_index][c._tx_get];
  ++c._tx_get;
  if (b == RDU_PAUSE_LONG || b == RDU_PAUSE_SHORT) {
    c._tx_state = b == RDU_PAUSE_LONG ? RDU_TX_PAUSE_LONG : RDU_TX_PAUSE_SHORT;
    AsyncEnableInterrupt(lport, 2, 0);
    rdu_tx_post(&c.tx_task_rdy);
    return;
  }
  ++c._tx_count;
  AsyncSendChar(lport, b);
}

// Starts a burst of `d` bytes (d >= 1) at _tx_get. cs_tx held.
//
// A burst that starts on a pause byte takes the pause instead of sending the byte: a
// pacing boundary may fall just before a 0xFE, which must never reach the line.
void rdu_tx_burst_start(LPORT lport, RDU_MSG_CTRL& c, int d) {
  c._tx_state = RDU_TX_SENDING;
  c._tx_bytecount = d - 1;
  rdu_tx_next_byte(lport, c);
  if (c._tx_state == RDU_TX_SENDING) AsyncEnableInterrupt(lport, 2, 2);
}

// The message has left the buffer: idle, token back. cs_tx held.
void rdu_tx_idle(RDU_MSG_CTRL& c) {
  c._tx_state = RDU_TX_IDLE;
  rdu_tx_post(&c.tx_open);
}

// The longest burst that pacing allows now (all of `left` without pacing).
int rdu_tx_burst_length(LPORT lport, const RDU_MSG_CTRL& c, int left) {
  if (!rdu_msg_paced(lport)) return left;
  return std::min(left, static_cast<int>(c.txmaxchar_count) - c._tx_count);
}

void rdu_tx_closed_step(LPORT lport, RDU_MSG_CTRL& c) {
  std::unique_lock<std::mutex> hold(c.cs_tx);
  if (c._tx_state != RDU_TX_CLOSED) return;
  if (!rdu_msg_paced(lport)) {
    c._tx_count = 0;
  } else if (c._tx_count >= c.txmaxchar_count) {
    // "Reached or above": a count above the burst length comes from a "txcount"
    // lowered at run time, or pacing switched on after an unpaced message.
    hold.unlock();
    if (lport == debug_channel) dbg_printf("DELAY1");
    umd_pause(c.txmaxchar_time);
    hold.lock();
    // An open that timed out meanwhile owns the buffer now.
    if (c._tx_state != RDU_TX_CLOSED) return;
    c._tx_count = 0;
  }
  const int left = c._tx_put - c._tx_get;
  if (left > 0)
    rdu_tx_burst_start(lport, c, rdu_tx_burst_length(lport, c, left));
  else
    rdu_tx_idle(c);
}

void rdu_tx_pause_step(LPORT lport, RDU_MSG_CTRL& c, int state) {
  umd_pause(state == RDU_TX_PAUSE_LONG ? RDU_PAUSE_LONG_MS : rdu_msg_delay);
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c._tx_state != state) return;  // an open that timed out took the buffer
  const int left = c._tx_put - c._tx_get;
  if (left <= 0) {
    rdu_tx_idle(c);
    return;
  }
  c._tx_count = 0;
  rdu_tx_burst_start(lport, c, rdu_msg_paced(lport) ? std::min<int>(left, c.txmaxchar_count) : left);
}

void rdu_tx_burst_done_step(LPORT lport, RDU_MSG_CTRL& c) {
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c._tx_state != RDU_TX_BURST_DONE) return;
  const int left = c._tx_put - c._tx_get;
  if (left <= 0) {
    rdu_tx_idle(c);
    return;
  }
  if (!rdu_msg_paced(lport)) {
    c._tx_count = 0;
  } else if (c._tx_count >= c.txmaxchar_count) {
    if (lport == debug_channel) dbg_printf("DELAY3");
    umd_pause(c.txmaxchar_time);
    c._tx_count = 0;
  }
  rdu_tx_burst_start(lport, c, rdu_tx_burst_length(lport, c, left));
}

// Nothing left to send: the buffer is idle, or no transmit task would send it.
BOOL rdu_tx_drained(WORD port, const void*) {
  RDU_MSG_CTRL& c = rdu_msg_ctrl[port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  return c._tx_state == RDU_TX_IDLE || c.tx_task_no.load() == TASK_NONE ? TRUE : FALSE;
}

}  // namespace

const RDU_MSGE_SERVICES rdu_msge_services_default = {
    .statdev_id_global_refresh_request = statdev_id_global_refresh_request,
};
RDU_MSGE_SERVICES rdu_msge_services = rdu_msge_services_default;

// ---- Start-up ----

BOOL rdu_msg_tx_init() {
  rdu_msg_tx_pool.reset();
  rdu_msg_maxchar = 46;
  rdu_msg_delay = 1;
  rdu_msg_pace = FALSE;
  rdu_msg_testmode_delete = FALSE;
  for (RDU_MSG_CTRL& c : rdu_msg_ctrl) {
    if (!rdu_tx_mailboxes_made) {
      exec_mailbox_setup(&c.tx_task_rdy);
      exec_mailbox_setup(&c.tx_open);
      exec_mailbox_setup(&c.tx_delay);
    } else {
      // Empty the mailboxes of an earlier run.
      exec_mailbox_pend(nullptr, &c.tx_task_rdy, 1);
      exec_mailbox_pend(nullptr, &c.tx_open, 1);
    }
    rdu_tx_post(&c.tx_open);
    c.tx_task_no = TASK_NONE;
    c.tx_stop = false;
    c.txbuf_index = RDU_MSG_TXBUFFER_NONE;
    c.txmaxchar_time = rdu_tx_default_time;
    c.txmaxchar_count = rdu_tx_default_count;
    c.port_intensity1 = 0;
    c.port_intensity2 = 0;
    c.vezizod_count = 0;
    c.rdu_2110_count = 0;
    {
      std::lock_guard<std::recursive_mutex> hold(c.cs_direct_text);
      c.rdu_direct_text = DIRECT_TEXT_CTL{};
      c.rdu_direct_text.device = SDVIDX_NULL;
    }
    std::lock_guard<std::mutex> hold(c.cs_tx);
    c._tx_put = c._tx_get = c._tx_state = c._tx_bytecount = c._tx_count = 0;
    c._tx_direct = FALSE;
  }
  rdu_tx_mailboxes_made = true;
  return TRUE;
}

BOOL rdu_msg_txbuffer_take(LPORT logical_port) {
  return rdu_msg_tx_pool.take_for(rdu_msg_ctrl, logical_port, RPT_FATAL, "Too many different RDU ports assigned",
                                  __FILE__, __LINE__);
}

void rdu_msg_txbuffer_release(LPORT logical_port) { rdu_msg_tx_pool.give_from(rdu_msg_ctrl, logical_port); }

BOOL rdu_msg_tx_task_start(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) return FALSE;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  return drv_task_start(c.tx_task_no, c.tx_stop, rdu_msg_tx_task, rdu_tx_task_stack, 0, logical_port, __FILE__,
                        __LINE__);
}

void rdu_msg_tx_task_stop(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // The flag and the post end the task's wait at once; the delete waits for its end.
  if (!drv_task_stop(c.tx_task_no, c.tx_stop, &c.tx_task_rdy)) return;
  AsyncEnableInterrupt(logical_port, 2, 0);
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c._tx_state != RDU_TX_IDLE) {
    c._tx_put = c._tx_get = c._tx_bytecount = 0;
    rdu_tx_idle(c);
  }
}

BOOL rdu_msg_paced(LPORT logical_port) {
  return rdu_msg_pace.load() || (logical_port < RDU_MSG_PORTS && rdu_msg_ctrl[logical_port].rdu_2110_count > 0);
}

BOOL rdu_msg_tx_drain(LPORT logical_port) {
  if (logical_port >= RDU_MSG_PORTS) return FALSE;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  // The bound is nominal time: a failure bound, not a cadence. Pause bytes are not sent:
  // they count as their pauses.
  DWORD bytes = 0, pause_ms = 0;
  {
    std::lock_guard<std::mutex> hold(c.cs_tx);
    const BYTE* buffer = c.txbuf_index < RDU_MSG_TXBUFFERS ? rdu_msg_txbuffer[c.txbuf_index] : nullptr;
    if (c._tx_state != RDU_TX_IDLE)
      dport_tx_span(buffer, c._tx_get, c._tx_put, RDU_PAUSE_LONG, RDU_PAUSE_LONG_MS, RDU_PAUSE_SHORT, rdu_msg_delay,
                    &bytes, &pause_ms);
    if (rdu_msg_paced(logical_port)) pause_ms += comasync_pacing_time(bytes, c.txmaxchar_count, c.txmaxchar_time);
  }
  return comasync_tx_drain(logical_port, bytes, pause_ms, rdu_tx_drained, nullptr);
}

// ---- Buffer operations ----

namespace {

// The wait for the buffer's token (the message on the line has left the buffer), up to
// 500 ms; TRUE when taken. A port task being ended (its last display removed) still
// lets the message on the line finish, its removal's zero ID included.
bool rdu_tx_open_take(RDU_MSG_CTRL& c) { return drv_token_take(&c.tx_open, umd_ms(RDU_OPEN_WAIT_MS)) != FALSE; }

// The buffer did not come free in time: the report, and the transmitter stopped. The
// handler may still be sending the last message: it is stopped before the buffer is
// refilled, or bytes of two messages would interleave on the line. The transmit task
// ignores a wake-up whose state has changed under it. cs_tx held.
void rdu_tx_timed_out(LPORT logical_port, RDU_MSG_CTRL& c, int line) {
  rdu_tx_report(RPT_SOFTWARE, line, "RDU transmit timeout on COM%d", logical_port + 1);
  AsyncEnableInterrupt(logical_port, 2, 0);
  c._tx_state = RDU_TX_IDLE;
}

}  // namespace

void _rdu_msg_buffer_wait_free(LPORT logical_port, int line) {
  if (logical_port >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  if (!rdu_tx_open_take(c)) {
    std::lock_guard<std::mutex> hold(c.cs_tx);
    rdu_tx_timed_out(logical_port, c, line);
  }
  // The buffer is free: its token goes back for the open that follows.
  rdu_tx_post(&c.tx_open);
}

void _rdu_msg_buffer_open(LPORT logical_port, int line, DWORD current_thread) {
  (void)current_thread;
  if (logical_port >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  const bool timed_out = !rdu_tx_open_take(c);
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (timed_out) rdu_tx_timed_out(logical_port, c, line);
  c._tx_put = c._tx_get = c._tx_bytecount = 0;
  c._tx_direct = FALSE;
  c._tx_state = RDU_TX_OPEN;
}

WORD _rdu_msg_buffer_write(LPORT logical_port, const char* buffer, WORD length, int line, WORD current_thread) {
  (void)current_thread;
  if (logical_port >= RDU_MSG_PORTS || length == 0) return 0;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c.txbuf_index >= RDU_MSG_TXBUFFERS) return 0;
  if (c._tx_put + length > RDU_MSG_TXBUFFER_USABLE) {
    rdu_tx_report(RPT_SOFTWARE, line, "RDU message too long on COM%d: %d + %u bytes", logical_port + 1, c._tx_put,
                  static_cast<unsigned>(length));
    return 0;
  }
  std::memcpy(rdu_msg_txbuffer[c.txbuf_index] + c._tx_put, buffer, length);
  c._tx_put += length;
  if (logical_port == debug_channel) {
    for (WORD i = 0; i < length; ++i) {
      const BYTE b = static_cast<BYTE>(buffer[i]);
      if (b < 0x20 || b >= 0x80)
        dbg_printf("{%02x}", b);
      else
        dbg_printf("%c", b);
    }
  }
  return length;
}

WORD _rdu_msg_buffer_write_direct(LPORT logical_port, const char* buffer, WORD length, DWORD current_thread) {
  (void)current_thread;
  // A clock refresh that wrote nothing: nothing goes out (the stale byte at offset 0
  // would), and the close frees the buffer as after an empty message.
  if (logical_port >= RDU_MSG_PORTS || length == 0) return 0;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c.txbuf_index >= RDU_MSG_TXBUFFERS) return 0;
  if (length > RDU_MSG_TXBUFFER_USABLE) {
    rdu_tx_report(RPT_SOFTWARE, __LINE__, "RDU message too long on COM%d: %u bytes", logical_port + 1,
                  static_cast<unsigned>(length));
    return 0;
  }
  std::memcpy(rdu_msg_txbuffer[c.txbuf_index], buffer, length);
  c._tx_put = length;
  c._tx_get = 0;
  c._tx_count = 0;
  c._tx_direct = TRUE;
  rdu_tx_burst_start(logical_port, c, length);
  return length;
}

void _rdu_msg_buffer_close(LPORT logical_port, WORD current_thread) {
  (void)current_thread;
  if (logical_port >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  std::lock_guard<std::mutex> hold(c.cs_tx);
  if (c._tx_state == RDU_TX_OPEN) {
    if (c.tx_task_no.load() == TASK_NONE) {
      // Nobody would send it: the buffer is free again (a port being set up or taken
      // down).
      rdu_tx_idle(c);
      return;
    }
    c._tx_state = RDU_TX_CLOSED;
    rdu_tx_post(&c.tx_task_rdy);
    return;
  }
  if (c._tx_direct) return;  // already on its way
  REPORT_ERROR(RPT_SOFTWARE, "Unexpected txState in RduBufferClose ");
}

// ---- Transmit task and event handler ----

DWORD rdu_msg_tx_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  if (lport >= RDU_MSG_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU_MSG_CTRL& c = rdu_msg_ctrl[lport];
  const TASKHDL task_no = c.tx_task_no.load();
  _cfg_setup_wait(__FILE__, __LINE__);
  comm_wait(0);
  for (;;) {
    if (exec_task_return(task_no)) break;
    if (c.tx_stop.load()) {
      // rdu_msg_tx_task_stop asks the executive to end this task right after it set
      // the flag: the next checkpoint ends the thread.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (exec_mailbox_pend(nullptr, &c.tx_task_rdy, RDU_TX_TASK_PEND_MS) != RET_OK) continue;
    int state;
    {
      std::lock_guard<std::mutex> hold(c.cs_tx);
      state = c._tx_state;
    }
    switch (state) {
      case RDU_TX_CLOSED:
        rdu_tx_closed_step(lport, c);
        break;
      case RDU_TX_PAUSE_LONG:
      case RDU_TX_PAUSE_SHORT:
        rdu_tx_pause_step(lport, c, state);
        break;
      case RDU_TX_BURST_DONE:
        rdu_tx_burst_done_step(lport, c);
        break;
      default:
        break;
    }
  }
  return 0;
}

void rdu_msg_intpt(WORD logical_port, WORD interrupt_type, void* user_data) {
  (void)user_data;
  if (logical_port >= RDU_MSG_PORTS) return;
  RDU_MSG_CTRL& c = rdu_msg_ctrl[logical_port];
  switch (interrupt_type) {
    case AE_TX_READY: {
      std::lock_guard<std::mutex> hold(c.cs_tx);
      if (c._tx_state != RDU_TX_SENDING || c.txbuf_index >= RDU_MSG_TXBUFFERS) {
        AsyncEnableInterrupt(logical_port, 2, 0);
        break;
      }
      if (c._tx_bytecount <= 0 || c._tx_get >= c._tx_put) {
        c._tx_state = RDU_TX_BURST_DONE;
        AsyncEnableInterrupt(logical_port, 2, 0);
        rdu_tx_post(&c.tx_task_rdy);
        break;
      }
      --c._tx_bytecount;
      rdu_tx_next_byte(logical_port, c);
      break;
    }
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

}  // namespace rdu_msge
