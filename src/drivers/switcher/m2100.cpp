// The M-2100 master-control link (see m2100.h): driver-table operations, registration
// and the Router's I/O events, the receiver with its resynchronisation on line
// silence, and the message task.
#include "drivers/switcher/m2100.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/switcher_time.h"
#include "exec/exec.h"
#include "exec/handle.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Indexed by logical port and static, so a record outlives set-up and removal. That matters
// because the I/O handler and the message task both hold references into it.
m2100::SWR_CTRL m2100a_swr_ctrl[m2100::PORTS];
// One set of counters shared by every port. They are single bytes, so a count of 255 goes back to
// 0 on the next event.
BYTE m2100a_event[m2100::EVENTS];

namespace m2100 {

namespace {

constexpr BYTE M2100_STX = 0x02;
constexpr DWORD M2100_STACK = 7056;

// Counts only while debug_channel selects this port, or is 255 for all ports. The modulo keeps an
// index outside the table from writing past its end.
void m2100_count(const SWR_CTRL& s, WORD index) {
  if (debug_channel == s.logical_port || debug_channel == 255) ++m2100a_event[index % EVENTS];
}

// Ring step used by both ends: the last buffer, RX_BUFFERS - 1, is followed by 0.
WORD m2100_next(WORD i) { return static_cast<WORD>(i + 1 >= RX_BUFFERS ? 0 : i + 1); }

// Drops whatever was being received and starts timing silence from now. Ticks are held as twice
// the millisecond clock, so gap_time is compared in half milliseconds. The gap-change timer
// restarts too, so the switch to the other silence needs an unbroken stretch in M21_RESYNC.
void m2100_resync(SWR_CTRL& s) {
  const DWORD now = switcher_time.now_ms();
  m2100_count(s, M2100E_RESYNC);
  s.last_chr_tick = 2 * now;
  s.gap_change_timer = 0;
  s.gap_change_gtick = now;
  s.m21_rx_state = M21_RESYNC;
}

// The first four message bytes name the form.
WORD m2100_form(const BYTE* msg, WORD len) {
  // A message may be as short as one byte; without this test the comparisons would judge bytes
  // left in the buffer by an earlier message.
  if (len < 4) return PTCL_UNK;
  if (std::memcmp(msg, protocolHdr, 4) == 0) return PTCL_M21;
  if (std::memcmp(msg, QMC_protocolHdr, 4) == 0) return PTCL_QMC;
  return PTCL_UNK;
}

void m2100_trace(const SWR_CTRL& s, const RCV_MSG& m) {
  // Unlike the counters, the trace needs the exact port; 255 does not turn it on.
  if (debug_channel != s.logical_port) return;
  dbg_printf("\n2100-%d: ", s.logical_port);
  for (WORD i = 0; i < m.len && i < MSG_SIZE; ++i) dbg_printf("%02x ", m.buf[i]);
}

// A layout row matching an output's device name: its position, or WORD_NONE.
WORD m2100_position(const OUTPUT_INFO* layout, WORD rows, const char* name) {
  for (WORD pos = 0; pos < rows; ++pos)
    if (std::strcmp(layout[pos].outputName, name) == 0) return pos;
  return WORD_NONE;
}

// Carries on after a failed output or input, so one failure costs only that entry; the result is
// FALSE if at least one creation returned WORD_NONE.
BOOL m2100_create_layout(MEMIDX router, const OUTPUT_INFO* layout, WORD rows, const char* const* names,
                         WORD inputs) {
  BOOL ok = TRUE;
  for (WORD pos = 0; pos < rows; ++pos) {
    const OUTPUT_INFO& row = layout[pos];
    if (create_router_output(router, row.outputName, 1, row.mixer ? OPT_MIXER : OPT_SWITCH, CT_PREDEFINED,
                             CM_CREATE_NEW, WORD_NONE) == WORD_NONE)
      ok = FALSE;
  }
  for (WORD i = 0; i < inputs; ++i)
    if (create_router_input(router, names[i], 1, CM_CREATE_NEW, WORD_NONE) == WORD_NONE) ok = FALSE;
  return ok;
}

}  // namespace

// ---- Receiver ----

void m2100ServiceReceiver(SWR_CTRL& s, BYTE byte, BOOL read_ok) {
  if (!read_ok) {
    m2100_count(s, M2100E_READ_ERROR);
    m2100_resync(s);
    return;
  }
  m2100_count(s, M2100E_BYTE);
  switch (s.m21_rx_state) {
    case M21_RESYNC: {
      m2100_count(s, M2100E_RESYNC_BYTE);
      const DWORD now = switcher_time.now_ms();
      // Adds up the time spent out of step, byte by byte. It moves only when a byte arrives, so a
      // dead line alone never changes gap_time.
      s.gap_change_timer += static_cast<LONG>(now - s.gap_change_gtick);
      s.gap_change_gtick = now;
      if (s.gap_change_timer > GAP_SWITCH_MS) {
        // Still out of step after 15 s: try the other silence.
        m2100_count(s, M2100E_GAP_SWITCH);
        s.gap_change_timer = 0;
        // Every value but GAP_SHORT, including the 0 set by m2100a_init, becomes GAP_SHORT; the
        // two then alternate.
        s.gap_time = s.gap_time == GAP_SHORT ? GAP_LONG : GAP_SHORT;
        s.last_chr_tick = 2 * now;
      }
      // Unsigned subtraction gives the right silence even when the doubled clock wraps. After a
      // gap switch just above it is 0, so the byte that causes the switch can never start a frame.
      // With gap_time still 0, a clock step of 1 ms gives 2 and is enough.
      const DWORD silence = 2 * now - s.last_chr_tick;
      s.last_chr_tick = 2 * now;
      if (silence <= static_cast<DWORD>(s.gap_time)) {
        m2100_count(s, M2100E_NO_GAP);
        return;
      }
      if (byte != M2100_STX) {
        m2100_count(s, M2100E_NOT_STX);
        return;
      }
      // The STX that ended the silence is itself the start of the frame, so it goes straight on to
      // the buffer checks below.
      [[fallthrough]];
    }
    case M21_WAIT_FOR_STX: {
      const WORD put = s.put.load(std::memory_order_relaxed);
      if (byte != M2100_STX || s.pRcvMsg == nullptr) {
        m2100_resync(s);
        return;
      }
      // A full buffer still belongs to the task. The new message is dropped rather than written
      // over one that may be in the middle of decoding.
      if (s.pRcvMsg[put].full.load(std::memory_order_acquire)) {
        m2100_count(s, M2100E_FULL);
        m2100_resync(s);
        return;
      }
      m2100_count(s, M2100E_STX);
      s.checksum = 0;
      s.m21_rx_state = M21_GET_BYTE_COUNT1;
      return;
    }
    case M21_GET_BYTE_COUNT1:
      // The sum starts with the count bytes; the STX is not part of it.
      s.checksum = byte;
      s.byte_count = static_cast<WORD>(byte * 256u);
      s.m21_rx_state = M21_GET_BYTE_COUNT2;
      return;
    case M21_GET_BYTE_COUNT2: {
      s.checksum = static_cast<BYTE>(s.checksum + byte);
      s.byte_count = static_cast<WORD>(s.byte_count + byte);
      // Both limits protect M21_GET_MSG: a count of 0 would wrap to 65535 at its first decrement,
      // and one above MSG_SIZE would run past the buffer.
      if (s.byte_count < 1 || s.byte_count > MSG_SIZE) {
        m2100_count(s, M2100E_BAD_COUNT);
        m2100_resync(s);
        return;
      }
      RCV_MSG& m = s.pRcvMsg[s.put.load(std::memory_order_relaxed)];
      // The length is stored now because byte_count is counted down to 0 while the message
      // arrives.
      m.len = s.byte_count;
      s.pRcvBuf = m.buf;
      s.m21_rx_state = M21_GET_MSG;
      return;
    }
    case M21_GET_MSG:
      s.checksum = static_cast<BYTE>(s.checksum + byte);
      *s.pRcvBuf++ = byte;
      if (--s.byte_count == 0) s.m21_rx_state = M21_GET_CHECKSUM;
      return;
    case M21_GET_CHECKSUM: {
      // Count, message and checksum must add up to 0 modulo 256. For count 00 04 and message 10 20
      // 30 40 the sum is A4, so the checksum must be 5C. On a mismatch the buffer was never marked
      // full, so the next frame reuses it.
      if (byte != static_cast<BYTE>(-s.checksum)) {
        m2100_count(s, M2100E_BAD_CHECKSUM);
        m2100_resync(s);
        return;
      }
      m2100_count(s, M2100E_COMPLETE);
      const WORD put = s.put.load(std::memory_order_relaxed);
      // The buffer is complete before the task may see it.
      s.pRcvMsg[put].full.store(true, std::memory_order_release);
      s.put.store(m2100_next(put), std::memory_order_release);
      if (s.hSignal) SetEvent(s.hSignal);
      // After a good frame the next STX may follow at once, with no silence needed; any other byte
      // there forces a resync.
      s.m21_rx_state = M21_WAIT_FOR_STX;
      return;
    }
    default:
      m2100_resync(s);
      return;
  }
}

// I/O event handler installed by m2100a_setup. Each receive event reads one character, and a
// failed read is passed on as read_ok FALSE so that the receiver gives up the current frame.
void m2100a_interrupt(WORD lport, WORD type, void*) {
  if (lport >= PORTS) return;
  SWR_CTRL& s = m2100a_swr_ctrl[lport];
  m2100_count(s, M2100E_HANDLER);
  if (type == AE_TX_READY) {
    // The reader never sends.
    m2100_count(s, M2100E_TX_READY);
    _AsyncEnableInterrupt(lport, ASYNC_TX_ENABLE, 0, __LINE__);
    return;
  }
  if (type != AE_RECEIVE) {
    m2100_count(s, M2100E_OTHER);
    return;
  }
  BYTE byte = 0;
  const BOOL ok = AsyncReceiveChar(lport, &byte) == 0 ? TRUE : FALSE;
  m2100ServiceReceiver(s, byte, ok);
}

// ---- Message task ----

void task_start(SWR_CTRL& s) {
  for (OUTPUT_DATA& o : s.outputData) std::memset(o.status, 0, sizeof o.status);
  for (RCV_MSG& m : s.rcv_msg) {
    m.full.store(false, std::memory_order_relaxed);
    m.len = 0;
    std::memset(m.buf, 0, sizeof m.buf);
  }
  s.pRcvMsg = s.rcv_msg;
  s.get.store(0, std::memory_order_relaxed);
  s.put.store(0, std::memory_order_relaxed);
  // The line is joined anywhere: wait for a silence and an STX, timed from now.
  m2100_resync(s);
  // Published last, with release order, so that a reader that acquires the pointer finds the
  // statuses already cleared.
  s.pOutputData.store(s.outputData, std::memory_order_release);
}

// Empties the ring and returns TRUE if a decoded message changed something. The task is the only
// one to advance get and the receiver the only one to advance put; the full flag hands each buffer
// from one to the other.
BOOL process(SWR_CTRL& s, DECODE_STATE& state) {
  RCV_MSG* bufs = s.pRcvMsg;
  if (bufs == nullptr) return FALSE;
  m2100_count(s, M2100E_PASS);
  BOOL changed = FALSE;
  WORD get = s.get.load(std::memory_order_relaxed);
  while (bufs[get].full.load(std::memory_order_acquire)) {
    // Only the newest of several waiting messages counts.
    while (bufs[m2100_next(get)].full.load(std::memory_order_acquire)) {
      m2100_count(s, M2100E_SKIPPED);
      bufs[get].full.store(false, std::memory_order_release);
      get = m2100_next(get);
      s.get.store(get, std::memory_order_release);
    }
    RCV_MSG& m = bufs[get];
    m2100_count(s, M2100E_MESSAGE);
    m2100_trace(s, m);
    const WORD len = m.len > MSG_SIZE ? MSG_SIZE : m.len;
    s.protocol = m2100_form(m.buf, len);
    if (s.protocol == PTCL_M21) {
      m2100_count(s, M2100E_CLASSIC);
      s.pOutputInfo = outputInfo;
      s.pInputName = inputName;
      s.num_outputs = OUTPUTS;
      s.num_inputs = INPUTS;
    } else if (s.protocol == PTCL_QMC) {
      m2100_count(s, M2100E_QMC);
      s.pOutputInfo = QMC_OutputInfo;
      s.pInputName = QMC_InputName;
      s.num_outputs = QMC_OUTPUTS;
      s.num_inputs = QMC_INPUTS;
    } else {
      m2100_count(s, M2100E_UNKNOWN);
    }
    const bool known = s.protocol != PTCL_UNK;
    if (known && s.comled_handle < COMLED_HANDLES) _comled_update(s.comled_handle, LED_MS, __FILE__, __LINE__);
    // Read and cleared in one step before decoding, so a request made during the decoding stays
    // set for the next message.
    const bool force = s.forceRefresh.exchange(false);
    // A repeat of the last message is not decoded again unless a refresh is asked for.
    // first_refresh stays set until a message of a known form has been decoded, so unknown ones do
    // not use it up.
    if (std::memcmp(m.buf, state.last, len) != 0 || force || state.first_refresh) {
      if (known) {
        m2100_count(s, M2100E_DECODED);
        if (decode_message(s, m.buf, len, state.first_refresh)) changed = TRUE;
        state.first_refresh = FALSE;
      }
      std::memcpy(state.last, m.buf, MSG_SIZE);
    } else {
      m2100_count(s, M2100E_UNCHANGED);
    }
    // Last use of the buffer: from here on the receiver may overwrite it.
    m.full.store(false, std::memory_order_release);
    get = m2100_next(get);
    s.get.store(get, std::memory_order_release);
  }
  if (changed) {
    m2100_count(s, M2100E_CHANGED);
    // Posted once after the ring is empty, however many messages brought changes.
    _tally_calc_post(1, __FILE__, __LINE__);
  }
  return changed;
}

// The record's and its receive buffers' addresses in the start-up memory report:
// "\nM2100(<logical port>) <record> <buffers>". Once per record, whatever the number of
// set-ups and removals: the addresses never change, and copies at every start of the
// task would fill the report's 2,000 characters, whose overflow stops the unit.
static void m2100_memory_report(SWR_CTRL& s) {
  if (s.dbm_written) return;
  s.dbm_written = true;
  dbm_printf_whole("\nM2100(%u) %lx %lx", static_cast<unsigned>(s.logical_port),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&s)),
                   static_cast<unsigned long>(reinterpret_cast<uintptr_t>(s.pRcvMsg)));
}

DWORD m2100a_msg_task(void* user) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  if (lport >= PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  SWR_CTRL& s = m2100a_swr_ctrl[lport];
  // The event lives as long as the record: the receiver may still set it while a
  // removal ends the task.
  if (s.hSignal == nullptr) s.hSignal = _CreateEvent(nullptr, FALSE, FALSE, nullptr, __FILE__, __LINE__);
  if (s.hSignal == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  task_start(s);
  // Reception starts only now, with the ring, the state and the event ready.
  _AsyncEnableInterrupt(lport, ASYNC_RX_ENABLE, 1, __LINE__);
  m2100_memory_report(s);
  // Lets m2100a_register stop waiting and build the model. It is set before the wait for
  // configuration, so that poll does not depend on configuration being finished.
  s.task_running = true;
  _cfg_setup_wait(__FILE__, __LINE__);
  DECODE_STATE state;
  const TASKHDL self = s.msg_proc_task_id;
  while (!exec_task_return(self)) {
    process(s, state);
    if (&s < m2100a_swr_ctrl || &s >= m2100a_swr_ctrl + PORTS || s.logical_port >= PORTS) REPORT_ERROR(RPT_FATAL, "");
    // The event resets itself and stays set if signalled before the wait begins, so a message
    // completed after process() is not missed. The time limit lets the loop check exec_task_return
    // on a silent line too.
    _WaitForSingleObject(s.hSignal, switcher_ms(TASK_WAIT_MS), __FILE__, __LINE__);
  }
  s.task_running = false;
  return 0;
}

// Creates the outputs and inputs of both forms, since the form in use is known only once a message
// arrives. It needs device_index from m2100a_setup.
BOOL m2100a_resource_setup(LPORT lport) {
  if (lport >= PORTS) return FALSE;
  const MEMIDX router = m2100a_swr_ctrl[lport].device_index;
  BOOL ok = m2100_create_layout(router, outputInfo, OUTPUTS, inputName, INPUTS);
  if (!m2100_create_layout(router, QMC_OutputInfo, QMC_OUTPUTS, QMC_InputName, QMC_INPUTS)) ok = FALSE;
  return ok;
}

}  // namespace m2100


// ---- Driver-table operations ----

BOOL m2100a_init() {
  for (WORD lport = 0; lport < m2100::PORTS; ++lport) {
    m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
    s.logical_port = lport;
    s.task_running = false;
    s.device_index = 0;
    s.msg_proc_task_id = TASK_NONE;
    s.comled_handle = WORD_NONE;
    s.pOutputData.store(nullptr);
    s.pRcvMsg = nullptr;
    s.pRcvBuf = nullptr;
    s.pOutputInfo = nullptr;
    s.pInputName = nullptr;
    s.max_output[0] = s.max_output[1] = 0;
    s.forceRefresh = false;
    s.protocol = m2100::PTCL_UNK;
    s.gap_time = 0;
    s.gap_change_timer = 0;
    s.m21_rx_state = m2100::M21_RESYNC;
    for (m2100::OUTPUT_DATA& o : s.outputData) o = m2100::OUTPUT_DATA{};
  }
  return TRUE;
}

BOOL m2100a_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // Only the first device on a port sets up the link; further ones are refused before anything is
  // touched.
  if (!first_device) return FALSE;
  if (lport >= m2100::PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
  s.device_index = memidx_from_devidx(device_index);
  // The switcher's own format whatever configuration says.
  if (!AsyncInstall(lport, PS_STD, m2100::FORMAT, m2100::m2100a_interrupt, nullptr)) return FALSE;
  if (s.comled_handle == WORD_NONE) {
    const WORD h = _comled_register4(RM_GVM2100A, lport, m2100::LED_MS, 0, 0, device_index, __FILE__, __LINE__);
    // An unusable handle is stored as WORD_NONE. The link then works without its LED, because
    // process() tests the handle before each update.
    s.comled_handle = h < COMLED_HANDLES ? h : WORD_NONE;
  }
  const TASKHDL task = exec_task_assign();
  if (task != TASK_NONE) {
    // Stored before the task is created, because the task reads its own handle from the record.
    s.msg_proc_task_id = task;
    exec_task_create_ex(task, m2100::m2100a_msg_task, m2100::M2100_STACK, 0, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                        lport, TRUE, __FILE__, __LINE__);
  }
  return TRUE;
}

// Takes down the LED entry first, then the task, then the port. The handles go back to WORD_NONE
// and TASK_NONE so that a later set-up starts afresh.
BOOL m2100a_remove(LPORT lport, DEVIDX, BOOL) {
  if (lport >= m2100::PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return TRUE;
  }
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
  if (s.comled_handle == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "M2100 without LED entry");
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
  AsyncUninstall(lport);
  return TRUE;
}

// Registers or unregisters with the router, and on registration also creates the outputs and
// inputs once the message task is up. The wait is bounded at REGISTER_WAITS pauses of
// REGISTER_WAIT_MS each.
void m2100a_register(WORD physical_port, WORD device_index, BOOL reg, COMM_IO_EVENT_FNC init_fnc) {
  router_register(physical_port, device_index, reg, init_fnc);
  if (!reg) return;
  const WORD lport = _get_logical_port(RM_GVM2100A, physical_port, TRUE);
  if (lport >= m2100::PORTS) return;
  const m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
  for (WORD waits = 0; !s.task_running; ++waits) {
    if (waits == m2100::REGISTER_WAITS) {
      // No task: the model is not made; configured outputs still arrive as I/O events.
      REPORT_ERROR(RPT_SOFTWARE, "");
      return;
    }
    switcher_pause(m2100::REGISTER_WAIT_MS);
  }
  m2100::m2100a_resource_setup(lport);
}

// Marks a configured router output as used when its name is found in a layout, and returns TRUE
// only then. Events other than 1 are refused.
BOOL m2100a_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  // Runs with the router array locked: never waits. The used marks live in the record
  // whatever the task's state.
  const WORD lport = _get_logical_port(RM_GVM2100A, pport, TRUE);
  if (lport >= m2100::PORTS || io_event != 1) return FALSE;
  m2100::SWR_CTRL& s = m2100a_swr_ctrl[lport];
  char name[32] = "";
  if (_get_router_output_name(router_index, name, sizeof name - 1, 1, io_index, __FILE__, __LINE__) == 0) return FALSE;
  const m2100::OUTPUT_INFO* layouts[2] = {m2100::outputInfo, m2100::QMC_OutputInfo};
  const WORD rows[2] = {m2100::OUTPUTS, m2100::QMC_OUTPUTS};
  // The classic layout is searched first, so a name found in both counts for that one only. Both
  // layouts share outputData by position: row 3 of either sets the same used mark.
  for (WORD l = 0; l < 2; ++l) {
    const WORD pos = m2100::m2100_position(layouts[l], rows[l], name);
    if (pos == WORD_NONE) continue;
    s.outputData[pos].used = TRUE;
    // Holds the highest used position plus one, per layout: position 7 makes it 8, and a later
    // position 2 leaves it at 8.
    if (s.max_output[l] < pos + 1) s.max_output[l] = static_cast<WORD>(pos + 1);
    // Makes the next message be decoded even if it repeats the last one, so the newly used output
    // does not have to wait for a change on the switcher.
    s.forceRefresh = true;
    return TRUE;
  }
  return FALSE;
}
