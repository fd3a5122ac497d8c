// The ZIZU switcher simulator, a test aid started by debug flag 77: on the logical
// port after a ZIZU port it plays the switcher's side of the protocol. Name requests
// get made-up names ("IN%02d", "INPUT%03d"), name messages come back as name
// responses, crosspoint requests get input 2. Its answers wait in a list of its own
// and go out one at a time: the answer at the head stays there until the unit
// acknowledges it and is sent again on a NAK or when no acknowledgement came within
// the answer wait (1 s from its start, however many other frames the unit sends
// meanwhile), as a switcher repeats a frame that got no answer. So an answer the
// unit dropped (a frame that stalled on the line) is not lost.
#include <chrono>
#include <cstdint>
#include <cstdio>

#include "comm/comled.h"
#include "drivers/names/names_time.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/names/rdu_zizu_internal.h"
#include "exec/exec.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

using rdu_zizu::debug_on;

using namespace rdu_zizu;

namespace {

void zizu_sim_led(RDU_ZIZU_PORT& p) {
  if (p._comled_handle != 0xFFFF) comled_update(p._comled_handle, 4000);
}

void zizu_sim_queue(RDU_ZIZU_PORT& p, const BYTE* msg, WORD length) { p.sim_answers.emplace_back(msg, msg + length); }

// The answers of one received message; how many were queued.
size_t zizu_sim_answer(RDU_ZIZU_PORT& p, const std::vector<BYTE>& m) {
  const size_t before = p.sim_answers.size();
  const size_t n = m.size();
  BYTE msg[16];
  if (n >= 5 && m[0] == 0x02 && m[1] == 0x01 && m[4] < 2) {
    const BOOL longname = m[4] ? TRUE : FALSE;
    const WORD count = m[3] < 20 ? m[3] : 20;
    for (WORD i = 0; i < count; ++i) {
      const WORD input = static_cast<WORD>((m[2] + i) & 0xFF);
      char name[16];
      std::snprintf(name, sizeof name, longname ? "INPUT%03d" : "IN%02d", m[2] + i);
      zizu_sim_queue(p, msg, rdu_zizu_build_name_response(msg, longname, input, name));
    }
  } else if (n >= 4 && m[0] == 0x02 && m[1] == 0x04 && m[2] < 2) {
    const BOOL longname = m[2] ? TRUE : FALSE;
    const size_t size = longname ? 9 : 5;
    const WORD count = m[3] < 20 ? m[3] : 20;
    for (WORD i = 0; i < count && 4 + (i + 1) * size <= n; ++i) {
      const BYTE* entry = m.data() + 4 + i * size;
      char name[9] = {};
      for (size_t k = 0; k + 1 < size; ++k) name[k] = static_cast<char>(entry[1 + k]);
      zizu_sim_queue(p, msg, rdu_zizu_build_name_response(msg, longname, entry[0], name));
    }
  } else if (n >= 4 && m[0] == 0x01 && m[1] == 0x03) {
    zizu_sim_queue(p, msg, rdu_zizu_build_crosspoint_status_response(msg, m[2], m[3], 2));
  }
  return p.sim_answers.size() - before;
}

using SimClock = std::chrono::steady_clock;

// The answer at the head of the list goes (again): queued unless a copy still waits in
// the transmit ring, then started when the link is free. The answer wait starts now.
TX_WRITE_RESULT zizu_sim_send_head(RDU_ZIZU_PORT& p, WORD lport, WORD tag, SimClock::time_point& deadline) {
  deadline = SimClock::now() + std::chrono::milliseconds(names_ms(1000));
  if (p.sim_answers.empty()) return rdu_zizu_tx_start(lport, tag);
  if (rdu_zizu_tx_free(lport) == ZIZU_TX_SLOTS - 1) {
    const std::vector<BYTE>& a = p.sim_answers.front();
    if (rdu_zizu_tx_write(lport, static_cast<WORD>(a.size()), a.data(), FALSE) == TXW_FULL) return TXW_FULL;
  }
  return rdu_zizu_tx_start(lport, tag);
}

void zizu_sim_handle(RDU_ZIZU_PORT& p, WORD lport, WORD ev, SimClock::time_point& deadline) {
  switch (p._task_state) {
    case TSK_IDLE:
      if (ev == ZIZU_EV_ACK) {
        zizu_sim_led(p);
        rdu_zizu_tx_start(lport, 2);
      } else if (ev == ZIZU_EV_MSG) {
        zizu_sim_led(p);
        names_pause(20);
        size_t answers = 0;
        for (const std::vector<BYTE>& m : rdu_zizu_rx_take(lport)) {
          rdu_zizu::print_message(lport, "RX", m.data(), static_cast<WORD>(m.size()), __LINE__);
          answers += zizu_sim_answer(p, m);
        }
        if (answers > 0) {
          zizu_sim_send_head(p, lport, 2, deadline);
          p._task_state = TSK_WFA;
        }
      }
      break;
    case TSK_WFA:
      // Frames of the unit do not restart the answer wait.
      if (ev != ZIZU_EV_ACK && ev != ZIZU_EV_NAK && SimClock::now() >= deadline) {
        if (ev == ZIZU_EV_MSG && debug_on(lport, 4))
          dbg_printf("\nRDU_ZIZU[%d] %04d: messaage rx'd while waiting for ack ", lport, __LINE__);
        ev = ZIZU_EV_TIMEOUT;
      }
      switch (ev) {
        case ZIZU_EV_TIMEOUT:
          zizu_sim_send_head(p, lport, 4, deadline);
          if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: retry on ack timeout ", lport, __LINE__);
          break;
        case ZIZU_EV_ACK: {
          zizu_sim_led(p);
          if (debug_on(lport, 2)) dbg_printf("\nRDU_ZIZU[%d] %04d: ACK received", lport, __LINE__);
          if (!p.sim_answers.empty()) p.sim_answers.pop_front();
          const TX_WRITE_RESULT r = zizu_sim_send_head(p, lport, 4, deadline);
          if (r == TXW_BUSY || r == TXW_FULL) {
            if (debug_on(lport, 2)) dbg_printf("(next tx failed result=%d) ", r);
          } else if (r == TXW_IDLE && p.sim_answers.empty()) {
            if (debug_on(lport, 4)) dbg_printf("(return to idle) ");
            p._task_state = TSK_IDLE;
          }
          break;
        }
        case ZIZU_EV_NAK:
          zizu_sim_send_head(p, lport, 4, deadline);
          if (debug_on(lport, 4)) dbg_printf("\nRDU_ZIZU[%d] %04d: retry on rx of nak ", lport, __LINE__);
          break;
        case ZIZU_EV_MSG:
          if (debug_on(lport, 4))
            dbg_printf("\nRDU_ZIZU[%d] %04d: messaage rx'd while waiting for ack ", lport, __LINE__);
          break;
        default: break;
      }
      break;
    default:
      REPORT_ERROR(RPT_SOFTWARE, "");
      p._task_state = TSK_IDLE;
      break;
  }
}

}  // namespace

void rdu_zizu_test_setup(WORD lport) {
  if (!debug_flag[RDU_ZIZU_SIM_FLAG]) return;
  if (lport >= ZIZU_NULL_PORT) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  LogicalPortLock port(RM_RDU_ZIZU, lport);
  WORD e = rdu_zizu_port_lookup[lport];
  if (e >= ZIZU_ENTRIES) e = rdu_zizu_entry_take(lport);
  if (e >= ZIZU_ENTRIES) return;
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[e];
  std::snprintf(p.port_format, sizeof p.port_format, "%s", "38400/8/N/1");
  if (p._test_task_no != TASK_NONE) return;
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) return;
  p._test_task_no = task;
  const DWORD stack = static_cast<DWORD>(expression_complexity) * expression_handler_stack;
  void* arg = reinterpret_cast<void*>(static_cast<uintptr_t>(lport));
  if (exec_task_create_ex(task, rdu_zizu_test_task, stack > 65536 ? stack : 65536, 1, 0, 0, arg, lport, TRUE,
                          __FILE__, __LINE__) != RET_OK) {
    p._test_task_no = TASK_NONE;
    exec_task_unassign(task);
  }
}

DWORD rdu_zizu_test_task(void* user) {
  const WORD lport = static_cast<WORD>(reinterpret_cast<uintptr_t>(user));
  if (lport >= ZIZU_NULL_PORT || rdu_zizu_port_lookup[lport] >= ZIZU_ENTRIES) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  RDU_ZIZU_PORT& p = rdu_zizu_ctrl[rdu_zizu_port_lookup[lport]];
  const TASKHDL task = p._test_task_no;
  p.logical_port = lport;
  rdu_zizu_port_setup(lport);
  rdu_zizu_link_reset(p);
  p._task_state = TSK_IDLE;
  SimClock::time_point deadline = SimClock::now();
  for (;;) {
    exec_task_return(task);
    zizu_sim_handle(p, lport, rdu_zizu_task_pend(p, 1000), deadline);
  }
}
