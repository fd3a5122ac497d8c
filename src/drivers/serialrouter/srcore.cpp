// The core of the polled serial router drivers (see srcore.h).
#include "drivers/serialrouter/srcore.h"

#include <cstdint>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/serialrouter/serialrouter_hooks.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/scan.h"
#include "queue/queueprm.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"
#include "tally/variable.h"

SRCORE_OUTPUT_UPDATE_FNC srcore_output_update = router_control_output_update;
// Called by srcore_tx_ready between its count-down and its test of the ring, with tx_lock held, so
// a probe that queues a message would deadlock.
void (*srcore_tx_ready_probe)(SRCORE_PORT& port) = nullptr;

namespace {

constexpr BYTE SRCORE_CR = 0x0D;
constexpr WORD WATCHDOG_NOT_HELD = 256;  // what a full watchdog table hands out
constexpr WORD SRCORE_TAKE_BODY_WORDS = 119;    // 238 bytes: within the executive's 239

// The mask wraps only because SRCORE_SLOTS is a power of two: with eight slots, 7 + 1 = 8 and 8 &
// 7 = 0.
int next_slot(int index) { return (index + 1) & (SRCORE_SLOTS - 1); }

// Debug text of a message: printable bytes as themselves, others as "[%02x]".
void debug_bytes(const char* head, const BYTE* bytes, WORD count) {
  char text[SRCORE_BUFFER_SIZE * 4 + 1];
  size_t n = 0;
  // A byte grows to at most four characters, as in "[0d]". The loop ends before such a text and
  // the terminator could overrun the array.
  for (WORD i = 0; i < count && n + 5 < sizeof text; ++i) {
    const BYTE c = bytes[i];
    if (c >= 0x20 && c < 0x7F)
      text[n++] = static_cast<char>(c);
    else
      n += static_cast<size_t>(MySnprintf(text + n, sizeof text - n, "[%02x]", c));
  }
  text[n] = '\0';
  dbg_printf("%s%s", head, text);
}

// A record back to its free values (mailbox, locks and index kept).
void record_reset(SRCORE_PORT& p) {
  // Equal get and put indexes mean an empty ring, so old slot contents need no clearing when a
  // record is used again. The two locks are taken one after the other, never nested.
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  p._rx_upcount = 0;
  p._rx_dncount = 0;
  p._rx_checksum = 0;
  p._rx_state = RXS_IDLE;
  p._rx_timeout = 0;
  {
    std::lock_guard<std::mutex> hold(p.tx_lock);
    p._tx_get = p._tx_put = 0;
    p._tx_upcount = 0;
    // -1 means the transmitter is idle. 0 is still busy: the last byte has been handed over and
    // its ready event is due.
    p._tx_dncount = -1;
    p._tx_checksum = 0;
  }
  {
    std::lock_guard<std::mutex> hold(p.take_lock);
    p._tx_take_timeout = 0;
    p._tx_take_pendcount = 0;
    p._tx_state = TXS_IDLE;
    p.output_name[0] = '\0';
  }
}

void buffers_clear(SRCORE_PORT& p) {
  for (WORD i = 0; i < SRCORE_SLOTS; ++i) {
    memset(&p._rx_buf[i], 0, sizeof p._rx_buf[i]);
    memset(&p._tx_buf[i], 0, sizeof p._tx_buf[i]);
  }
}

// Gives back every registration the record holds (each handle to none).
void registrations_release(SRCORE_PORT& p, MEMIDX router) {
  // The range tests double as "is it held" tests, so a partly registered record can be passed
  // here, and a second call does nothing. The router must be the one the lists were registered
  // for.
  if (p.oplist_handle < SRCORE_LIST_NONE) router_output_list_unregister(p.oplist_handle, router);
  p.oplist_handle = SRCORE_LIST_NONE;
  if (p.ctrl_oplist_handle < SRCORE_LIST_NONE) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, router);
  p.ctrl_oplist_handle = SRCORE_LIST_NONE;
  if (p.watchdog_handle < WATCHDOG_NOT_HELD) serialrouter_hooks.xover_watchdog_unregister(p.watchdog_handle);
  p.watchdog_handle = SRCORE_NONE;
  if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
  p.comled_handle = SRCORE_NONE;
}

// Record back on the free stack and out of the map (pool lock taken here).
void record_free(SRCORE_STATE& s, SRCORE_PORT& p) {
  // Call this last. Once the index is on the free stack, another port's set-up may take the record
  // at once.
  std::lock_guard<std::mutex> hold(s.pool_lock);
  if (p.logical_port < SRCORE_LPORTS && s.by_logical_port[p.logical_port] == p.index)
    s.by_logical_port[p.logical_port] = SRCORE_NONE;
  if (s.top < s.driver->records) s.freelist[s.top++] = p.index;
  p.device_index = SRCORE_NONE;
}

// Starts the message after _tx_get on the idle transmitter (tx_lock held, ring not empty).
void tx_start_next(SRCORE_PORT& p) {
  // _tx_get names the message being sent, not the next one to send. Its slot stays occupied until
  // the following message starts, which keeps srcore_tx_write from overwriting bytes that are
  // still going out.
  p._tx_get = next_slot(p._tx_get);
  const SRCORE_BUFFER& b = p._tx_buf[p._tx_get];
  p._tx_dncount = b.bytecount - 1;
  p._tx_upcount = 0;
  if (b.bytecount > 0) {
    AsyncSendChar(p.logical_port, b.buffer[0]);
    p._tx_upcount = 1;
  }
}

// The idle transmitter handed to a new message: counted, and the driver told.
void tx_start_idle(SRCORE_STATE& s, SRCORE_PORT& p) {
  tx_start_next(p);
  ++p.tx_starts;
  srcore_count(s, SRE_TX_START);
  // The hook runs under tx_lock, which is not recursive, so it must not call srcore_tx_write or
  // srcore_tx_kick.
  if (s.driver->tx_started) s.driver->tx_started(p);
  AsyncEnableInterrupt(p.logical_port, 2, 2);
}

void srcore_tx_ready(SRCORE_PORT& p) {
  // The count-down, the test of the ring and the start of the next message are one step
  // under tx_lock: tx_write, which also starts an idle transmitter, takes the same lock,
  // so exactly one side starts it and no buffer goes out twice or interleaved.
  std::lock_guard<std::mutex> hold(p.tx_lock);
  // A three-byte message starts with byte 0 sent and the count at 2. The next two events find 2
  // and 1 and send bytes 1 and 2; the third finds 0, so the message is finished and the ring
  // decides what follows.
  const int before = p._tx_dncount;
  p._tx_dncount = before - 1;
  if (srcore_tx_ready_probe) srcore_tx_ready_probe(p);
  if (before > 0) {
    AsyncSendChar(p.logical_port, p._tx_buf[p._tx_get].buffer[p._tx_upcount]);
    ++p._tx_upcount;
    return;
  }
  if (p._tx_get == p._tx_put) {
    // Needed as well when an extra event reaches an idle port: the count-down above has then made
    // -2 of the -1.
    p._tx_dncount = -1;
    AsyncEnableInterrupt(p.logical_port, 2, 0);
    return;
  }
  tx_start_next(p);
}

}  // namespace

void srcore_debug_bytes(const char* head, const BYTE* bytes, WORD count) { debug_bytes(head, bytes, count); }

// Runs on the event thread. The first byte of a reply reserves a slot through _rx_put1, and only
// the closing CR publishes it through _rx_put2, so the task never sees a partial reply. A driver
// whose rx_char returns true has consumed the byte and bypasses this framing.
void srcore_receive(SRCORE_STATE& s, SRCORE_PORT& p, BYTE c) {
  srcore_count(s, SRE_RX_BYTE);
  if (s.driver->rx_char && s.driver->rx_char(p, c)) return;
  switch (p._rx_state) {
    case RXS_ERROR:
      if (c == SRCORE_CR) p._rx_state = RXS_IDLE;
      return;
    case RXS_IDLE: {
      if (c == SRCORE_CR) return;  // no empty messages between replies
      // Kept so that a reservation can be undone when the ring is full or the reply outgrows its
      // slot.
      p._rx_old_put = p._rx_put1;
      p._rx_put1 = next_slot(p._rx_put1);
      if (p._rx_put1 == p._rx_get.load()) {
        // 7 replies wait unread: this one is dropped whole (its next characters open
        // it again and meet the same test).
        p._rx_put1 = p._rx_old_put;
        srcore_count(s, SRE_RX_RING_FULL);
        return;
      }
      p._rx_upcount = 0;
      p._rx_state = RXS_RECEIVING;
      break;
    }
    default:
      break;
  }
  if (p._rx_upcount >= SRCORE_BUFFER_SIZE) {
    p._rx_put1 = p._rx_old_put;
    p._rx_state = RXS_IDLE;
    srcore_count(s, SRE_RX_TOO_LONG);
    return;
  }
  SRCORE_BUFFER& b = p._rx_buf[p._rx_put1];
  // The CR is stored too, so bytecount includes it and parsers receive it as the last byte.
  b.buffer[p._rx_upcount++] = c;
  if (c != SRCORE_CR) return;
  b.bytecount = static_cast<WORD>(p._rx_upcount);
  // Publishing must follow the store of bytecount: as soon as _rx_put2 moves, the task may read
  // the slot. The post further down only shortens the task's wait.
  p._rx_put2 = p._rx_put1;
  p._rx_state = RXS_IDLE;
  srcore_count(s, SRE_RX_REPLY);
  if (s.driver->rx_complete) s.driver->rx_complete(p);
  exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
}

namespace {

DWORD srcore_task_stack(const SRCORE_DRIVER& d) { return d.stack_size ? d.stack_size() : 16384; }

// The port's format: the stored one (published), else the set-up's, else the default.
const char* port_format(const SRCORE_DRIVER& d, LPORT lport, const char* format) {
  // The result points into the global array, the caller's text or the driver table; nothing is
  // copied.
  if (logical_port_format[lport][0]) {
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    glbvar_printf(name, "%s", logical_port_format[lport]);
    return logical_port_format[lport];
  }
  if (format && format[0]) return format;
  return d.default_format;
}

// Ends the port task (the logical-port lock released meanwhile: the task takes it).
void task_end(SRCORE_PORT& p, LogicalPortLockInline& lock) {
  if (p.main_task_no >= SRCORE_TASK_NONE) return;
  const WORD task = p.main_task_no;
  // srcore_message_check and srcore_request_check take this lock on every pass, so holding it
  // while the task is being deleted could block both sides. The caller has the lock again on
  // return, but must expect that others held it in between.
  lock.release();
  // Ends the task's present mailbox wait early, so that its loop gets to exec_task_return.
  exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
  exec_task_delete(task);
  exec_message_setup(task, FALSE);
  exec_task_unassign(task);
  p.main_task_no = SRCORE_TASK_NONE;
  lock.take();
}

}  // namespace

// ---- Records ----

BOOL srcore_init(SRCORE_STATE& s) {
  // Call this before any set-up, with s.driver and s.ports filled in. The loop below overwrites
  // task numbers and handles without releasing them.
  const SRCORE_DRIVER& d = *s.driver;
  std::lock_guard<std::mutex> hold(s.pool_lock);
  s.top = 0;
  // Pushed from the highest index down, so that record 0 is handed out first: four records give
  // the stack 3, 2, 1, 0 with top at 4.
  for (WORD i = d.records; i > 0; --i) s.freelist[s.top++] = static_cast<WORD>(i - 1);
  for (WORD i = 0; i < d.records; ++i) {
    SRCORE_PORT& p = *s.ports[i];
    // A record in use keeps its state: init runs once per row that binds the driver,
    // before any set-up in the program.
    p.index = i;
    p.ready = FALSE;
    p.main_task_no = SRCORE_TASK_NONE;
    p.oplist_handle = p.ctrl_oplist_handle = SRCORE_LIST_NONE;
    p.watchdog_handle = p.comled_handle = SRCORE_NONE;
    p.device_index = SRCORE_NONE;
    p.logical_port = SRCORE_NONE;
    p.tx_starts = 0;
    record_reset(p);
    buffers_clear(p);
  }
  for (WORD& entry : s.by_logical_port) entry = SRCORE_NONE;
  return TRUE;
}

SRCORE_PORT* srcore_port(SRCORE_STATE& s, LPORT lport) {
  if (lport >= SRCORE_LPORTS) return nullptr;
  const WORD index = s.by_logical_port[lport];
  // An unmapped port holds SRCORE_NONE, which fails the range test and comes back as null.
  return index < s.driver->records ? s.ports[index] : nullptr;
}

SRCORE_PORT* srcore_port_of_router(SRCORE_STATE& s, MEMIDX router_index) {
  // Without this test SRCORE_NONE would match a record whose set-up has not yet got as far as
  // storing its router.
  if (router_index == SRCORE_NONE) return nullptr;
  for (WORD lport = 0; lport < SRCORE_LPORTS; ++lport) {
    SRCORE_PORT* p = srcore_port(s, lport);
    if (p && p->device_index == router_index) return p;
  }
  return nullptr;
}

// ---- Set-up and removal ----

BOOL srcore_setup(SRCORE_STATE& s, LPORT lport, const char* format, WORD model, DEVIDX device_index,
                  BOOL first_device) {
  // The order is record, registrations, the driver's extras, port, task. A step that fails gives
  // back what the earlier ones took, so a FALSE return leaves nothing held.
  const SRCORE_DRIVER& d = *s.driver;
  const MEMIDX router = memidx_from_devidx(device_index);
  if (lport >= SRCORE_LPORTS || router == SRCORE_NONE) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  LogicalPortLockInline lock(d.lock_model, lport);
  // A port serves the first router set up on it; a second is refused and not served.
  if (!first_device || srcore_port(s, lport)) {
    if (d.multiple_warning) REPORT_ERROR(RPT_WARNING, d.multiple_warning);
    // TRUE although the router is not served. Its later takes find no record in
    // srcore_port_of_router and fail there.
    return TRUE;
  }
  SRCORE_PORT* taken = nullptr;
  {
    std::lock_guard<std::mutex> hold(s.pool_lock);
    // With no record free nothing is taken or written: the router is refused.
    if (s.top == 0) {
      REPORT_ERROR(RPT_WARNING, "no free serial router port record");
      return FALSE;
    }
    taken = s.ports[s.freelist[--s.top]];
    // The map entry has to exist before AsyncInstall, because srcore_interrupt finds the record
    // through it.
    s.by_logical_port[lport] = taken->index;
  }
  SRCORE_PORT& p = *taken;
  p.logical_port = lport;
  record_reset(p);
  p.oplist_handle = router_output_list_register(router);
  // Asked for only when the driver uses a control list and the first registration succeeded. The
  // test below treats a failure of either as a failed set-up.
  if (d.ctrl_list && p.oplist_handle < SRCORE_LIST_NONE) p.ctrl_oplist_handle = router_ctrl_output_list_register(router);
  if (p.oplist_handle >= SRCORE_LIST_NONE || (d.ctrl_list && p.ctrl_oplist_handle >= SRCORE_LIST_NONE)) {
    REPORT_ERROR(RPT_WARNING, "no free router output list");
    registrations_release(p, router);
    record_free(s, p);
    return FALSE;
  }
  // A full watchdog table is no reason to fail: the 256 is stored, set-up goes on, and
  // registrations_release later skips it.
  if (p.watchdog_handle == SRCORE_NONE) p.watchdog_handle = serialrouter_hooks.xover_watchdog_register(d.watchdog_name);
  if (p.comled_handle == SRCORE_NONE)
    p.comled_handle = _comled_register4(d.led_model, lport, static_cast<LONG>(SRCORE_LED_MS), 0, 0, device_index,
                                        __FILE__, __LINE__);
  // The mailbox is made once per record and kept through removal, since record_reset leaves ready
  // alone. It must exist before the port opens, as srcore_receive posts to it.
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
  }
  if (d.setup_extra) d.setup_extra(p, model);
  // A port that does not open leaves the router unserved: the set-up fails and gives
  // back all it took, so a later set-up can try again.
  if (!AsyncInstall(lport, PS_STD, port_format(d, lport, format), d.interrupt, nullptr)) {
    REPORT_ERROR(RPT_WARNING, "serial router port did not open");
    if (d.remove_extra) d.remove_extra(p);
    registrations_release(p, router);
    record_free(s, p);
    return FALSE;
  }
  // From here srcore_port_of_router finds the record, so takes can reach it.
  p.device_index = router;
  comm_device_port_register(router, p.index);
  const TASKHDL task = exec_task_assign();
  if (task < SRCORE_TASK_NONE) {
    // The number and the message queue must be in place before the task is created: its loop
    // passes main_task_no to exec_task_return and polls that queue for takes.
    p.main_task_no = task;
    exec_message_setup(task, TRUE);
    exec_task_create_ex(task, d.task, srcore_task_stack(d), 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                        lport, TRUE, __FILE__, __LINE__);
  }
  AsyncEnableInterrupt(lport, 3, 1);
  return TRUE;
}

BOOL srcore_remove(SRCORE_STATE& s, LPORT lport, DEVIDX device_index, BOOL /*last_device*/) {
  const SRCORE_DRIVER& d = *s.driver;
  if (lport >= SRCORE_LPORTS) {
    REPORT_ERROR(RPT_WARNING, "");
    return FALSE;
  }
  if (!srcore_port(s, lport)) return TRUE;
  LogicalPortLockInline lock(d.lock_model, lport);
  // Looked up again under the lock, since another removal may have freed the record after the
  // first test.
  SRCORE_PORT* found = srcore_port(s, lport);
  if (!found) return TRUE;
  SRCORE_PORT& p = *found;
  const MEMIDX router = memidx_from_devidx(device_index);
  // The record serves the router that set it up: only that router's removal releases
  // it. A refused router's removal must not stop the served one, nor give back its
  // cursors.
  if (router != p.device_index) {
    if (d.remove_warning) REPORT_ERROR(RPT_WARNING, d.remove_warning);
    return TRUE;
  }
  // Task first, port second. Both use the record, so it may be reset and freed only after the two
  // have stopped.
  task_end(p, lock);
  AsyncUninstall(lport);
  if (d.remove_extra) d.remove_extra(p);
  registrations_release(p, router);
  record_reset(p);
  record_free(s, p);
  return TRUE;
}

// Only event 1 is answered TRUE. Nothing is queued or changed for it here.
BOOL srcore_init_fnc(PPORT, MEMIDX, MEMIDX, WORD io_event) { return io_event == 1 ? TRUE : FALSE; }

// ---- Events ----

void srcore_interrupt(SRCORE_STATE& s, WORD lport, WORD type) {
  SRCORE_PORT* p = srcore_port(s, lport);
  if (!p) {
    // A late event of a port just given back: the line, not the program, caused it.
    REPORT_ERROR(RPT_WARNING, "serial router event without port");
    return;
  }
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      srcore_tx_ready(*p);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      // A non-zero result means no usable character, so nothing may enter the framing.
      if (AsyncReceiveChar(lport, &c) != 0) {
        srcore_count(s, SRE_RX_ERROR);
        return;
      }
      srcore_receive(s, *p, c);
      return;
    }
    case AE_LINE: {
      BYTE c = 0;
      // The character that came with a line error is read and dropped, so it never becomes part of
      // a reply.
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

// ---- Transmit ----

BOOL srcore_tx_write(SRCORE_STATE& s, LPORT lport, WORD count, const char* bytes) {
  const SRCORE_DRIVER& d = *s.driver;
  // An empty message must not enter the ring. tx_start_next would send no byte for it, so no ready
  // event would follow to start the messages behind it.
  if (count == 0) return FALSE;
  if (count >= SRCORE_BUFFER_SIZE) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  SRCORE_PORT* found = srcore_port(s, lport);
  if (!found) {
    std_printf("\n%s[%d] tx_write failed: port not set up", d.tag, lport);
    return FALSE;
  }
  SRCORE_PORT& p = *found;
  {
    std::lock_guard<std::mutex> hold(p.tx_lock);
    const int slot = next_slot(p._tx_put);
    // Full when the next slot is the one being sent. With eight slots, get at 0 and put at 7,
    // slots 1 to 7 wait and the next would be 0 again.
    if (slot == p._tx_get) {
      srcore_count(s, SRE_TX_RING_FULL);
      if (srcore_debug_port(lport)) dbg_printf("\n%s[%d] no tx buffers", d.tag, lport);
      return FALSE;
    }
    SRCORE_BUFFER& b = p._tx_buf[slot];
    memcpy(b.buffer, bytes, count);
    b.bytecount = count;
    p._tx_put = slot;
    srcore_count(s, SRE_TX_QUEUED);
    // A negative count means no ready event is due, so the message must be started here. Otherwise
    // srcore_tx_ready finds it in the ring when the current one ends.
    if (p._tx_dncount < 0) tx_start_idle(s, p);
  }
  // Traced after tx_lock is released, so that formatting and printing do not hold up the ready
  // events.
  if (srcore_debug_port(lport)) {
    char head[40];
    MySnprintf(head, sizeof head, "\n%s[%d][%d] TX: ", d.tag, lport, lport);
    debug_bytes(head, reinterpret_cast<const BYTE*>(bytes), count);
  }
  return TRUE;
}

// Starts a waiting message on an idle transmitter. FALSE means that one is already going out or
// that the ring is empty.
BOOL srcore_tx_kick(SRCORE_STATE& s, SRCORE_PORT& p) {
  std::lock_guard<std::mutex> hold(p.tx_lock);
  if (p._tx_dncount >= 0 || p._tx_get == p._tx_put) return FALSE;
  tx_start_idle(s, p);
  return TRUE;
}

// ---- Task ----

DWORD srcore_task(SRCORE_STATE& s, LPORT lport) {
  if (s.driver->wait_config) _cfg_setup_wait(__FILE__, __LINE__);
  SRCORE_PORT* found = srcore_port(s, lport);
  if (!found) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  SRCORE_PORT& p = *found;
  do {
    LONG waited = 0;
    // A reply or a take posts to the mailbox and ends the wait early. The time really waited, not
    // the nominal period, is therefore what the take supervision counts down.
    exec_mailbox_pend2(nullptr, &p.rx_rdy, serialrouter_ms(SRCORE_TASK_WAIT_MS), &waited);
    srcore_message_check(s, p);
    // Takes come before the poll, so that a waiting take command enters the transmit ring ahead of
    // this pass's status request.
    srcore_take_check(s, p, waited);
    srcore_request_check(s, p);
  } while (!exec_task_return(p.main_task_no));
  return 0;
}

void srcore_message_check(SRCORE_STATE& s, SRCORE_PORT& p) {
  const SRCORE_DRIVER& d = *s.driver;
  LogicalPortLockInline lock(d.lock_model, p.logical_port);
  // Empties the ring in one go, because several replies may have arrived before the task woke. The
  // logical-port lock is held throughout.
  while (p._rx_get.load() != p._rx_put2.load()) {
    // The slot is the task's from here: the event thread never fills the get slot.
    const int slot = next_slot(p._rx_get.load());
    p._rx_get = slot;
    const SRCORE_BUFFER& b = p._rx_buf[slot];
    if (srcore_debug_port(p.logical_port)) {
      char head[32];
      MySnprintf(head, sizeof head, "\n%s[%d] RX: ", d.tag, p.logical_port);
      debug_bytes(head, b.buffer, b.bytecount);
    }
    SRCORE_XPT xpt = {};
    // A reply that does not parse is used up without effect: no status, no LED. The length passed
    // includes the CR.
    if (!d.parse || !d.parse(b.buffer, b.bytecount, &xpt)) continue;
    srcore_count(s, SRE_XPT);
    if (d.status_update) d.status_update(p, xpt.output, xpt.input, xpt.level);
    if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, SRCORE_LED_MS);
  }
}

void srcore_request_check(SRCORE_STATE& s, SRCORE_PORT& p) {
  const SRCORE_DRIVER& d = *s.driver;
  LogicalPortLockInline lock(d.lock_model, p.logical_port);
  WORD output = 0;
  WORD level = 0;
  // Each call takes one step along the output list, so a pass polls at most one output. The step
  // is made, and a missing output reported, even for a driver without poll_request.
  if (!srcore_next_refresh_bus(s, p, &output, &level) || !d.poll_request) return;
  char command[SRCORE_COMMAND_SIZE];
  const WORD n = d.poll_request(p, output, level, command, sizeof command);
  // A length of 0 means the driver has nothing to ask. If the transmit ring is full the poll is
  // dropped, not retried.
  if (n > 0) srcore_tx_write(s, p.logical_port, n, command);
}

// ---- Takes ----

BOOL srcore_take_request(SRCORE_STATE& s, COMTAKE_EVENT event, MEMIDX router, MEMIDX output, MEMIDX count,
                         MEMIDX* inputs) {
  const SRCORE_DRIVER& d = *s.driver;
  SRCORE_PORT* found = srcore_port_of_router(s, router);
  if (!found) {
    std_printf("\n%s[%d] take request failed: port not set up", d.tag, router);
    return FALSE;
  }
  SRCORE_PORT& p = *found;
  const int supervision = static_cast<int>(serialrouter_ms(SRCORE_TAKE_SUPERVISION_MS));
  // A request with one input is not carried out on the caller's thread. It goes to the port task
  // as a message, which srcore_take_check reads when no other take blocks it.
  if (event == CTE_REQUEST && count == 1 && inputs) {
    // The places are fixed: router in 1, output in 2, input count in 3, inputs from 4. Router 2,
    // output 40 and input 17 give {0, 2, 40, 1, 17}, of which five words are sent.
    WORD body[SRCORE_TAKE_BODY_WORDS] = {0, router, output, 1, inputs[0]};
    exec_message_send(p.main_task_no, SRCORE_TAKE_MESSAGE, body, static_cast<WORD>(5 * sizeof(WORD)));
    // Posted after the message is sent, so that the woken task finds it.
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    return TRUE;
  }
  std::lock_guard<std::mutex> hold(p.take_lock);
  switch (event) {
    case CTE_START:
      // Only the first start arms the supervision. Starts that overlap it are just counted, and
      // each needs its own end.
      if (p._tx_take_pendcount++ == 0) {
        p._tx_state = TXS_TAKE_START;
        p._tx_take_timeout = supervision;
      }
      break;
    case CTE_RETRY:
      // A retry gets a full new supervision time but leaves the count alone, since it belongs to a
      // take already started.
      p._tx_state = TXS_TAKE_START;
      p._tx_take_timeout = supervision;
      break;
    case CTE_REQUEST:  // any input count but one ends the take
    case CTE_END:
      // The test covers an end that arrives after a time-out has already set the count to 0;
      // without it the count would go to -1. While other takes remain, the supervision is armed
      // afresh.
      if (p._tx_take_pendcount > 0) --p._tx_take_pendcount;
      if (p._tx_take_pendcount == 0) {
        p._tx_state = TXS_IDLE;
        p._tx_take_timeout = 0;
      } else {
        p._tx_state = TXS_TAKE_START;
        p._tx_take_timeout = supervision;
      }
      // srcore_take_check holds back new takes while this name is set. Clearing it and waking the
      // task lets the next waiting take go out at once.
      p.output_name[0] = '\0';
      exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
      break;
    default:
      break;
  }
  return TRUE;
}

BOOL srcore_take_check(SRCORE_STATE& s, SRCORE_PORT& p, LONG elapsed) {
  {
    std::lock_guard<std::mutex> hold(p.take_lock);
    if (p._tx_take_timeout > 0) {
      // With 300 ms left and 1000 ms elapsed the result is -700, which counts as expired. 0 is
      // reserved for "not running", so an expired count is set back to it.
      p._tx_take_timeout -= static_cast<int>(elapsed);
      if (p._tx_take_timeout <= 0) {
        p.output_name[0] = '\0';
        // One expiry ends every take counted so far, however many starts were pending.
        p._tx_take_pendcount = 0;
        p._tx_take_timeout = 0;
        p._tx_state = TXS_IDLE;
        if (srcore_debug_port(p.logical_port)) dbg_printf("\n%s[%d] take timeout", s.driver->tag, p.logical_port);
      }
    }
    // New takes are read only when idle or just started and with no output name set. Until then
    // they stay in the message queue. take_lock is released before the message is read and carried
    // out.
    if ((p._tx_state != TXS_IDLE && p._tx_state != TXS_TAKE_START) || p.output_name[0]) return FALSE;
  }
  WORD type = 0;
  WORD body[SRCORE_TAKE_BODY_WORDS] = {};
  const RETURN_CODE r = exec_message_pend(p.main_task_no, &type, body, sizeof body, EXEC_PEND_POLL, nullptr);
  if (r == EXEC_RET_MAILBOX_EMPTY || r == EXEC_RET_TIMEOUT) return FALSE;
  // MAILBOX_FULL is the success case here: a message was there and has been copied into body.
  if (r != EXEC_RET_MAILBOX_FULL) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (type != SRCORE_TAKE_MESSAGE) return FALSE;
  // Limits the count to the 119 - 4 = 115 inputs that fit behind the four leading words, so a
  // large count in a message cannot lead past the array.
  const WORD count = body[3] < SRCORE_TAKE_BODY_WORDS - 4 ? body[3] : static_cast<WORD>(SRCORE_TAKE_BODY_WORDS - 4);
  srcore_take_execute(s, CTE_START, body[1], body[2], count, &body[4]);
  // One take per pass. Further messages wait for the next pass of the task.
  return TRUE;
}

// Uses the first input only. TRUE means that a port serves the router, not that a command was
// sent: an unusable number, a missing command or a full ring also ends in TRUE.
BOOL srcore_take_execute(SRCORE_STATE& s, COMTAKE_EVENT, MEMIDX router, MEMIDX output, MEMIDX count,
                         const MEMIDX* inputs) {
  const SRCORE_DRIVER& d = *s.driver;
  SRCORE_PORT* found = srcore_port_of_router(s, router);
  if (!found) {
    std_printf("\n%s[%d] take execute failed: port not set up", d.tag, router);
    return FALSE;
  }
  SRCORE_PORT& p = *found;
  WORD output_number = 0;
  WORD level = 0;
  WORD input_number = 0;
  WORD input_level = 0;
  if (count == 0 || !inputs || !d.take_command) return TRUE;
  // Levels count from 1 here, and 0 is refused because the driver is given level - 1: level 1
  // becomes 0, while 0 would wrap to 65535.
  if (!srcore_output_number_and_level(s, p, output, &output_number, &level) || level == 0) return TRUE;
  if (!get_router_numeric_input_and_level(router, inputs[0], 1, &input_number, &input_level)) return TRUE;
  char command[SRCORE_COMMAND_SIZE];
  const WORD n = d.take_command(p, output_number, input_number, static_cast<WORD>(level - 1), command, sizeof command);
  if (n > 0 && srcore_tx_write(s, p.logical_port, n, command)) srcore_count(s, SRE_TAKE);
  return TRUE;
}

// ---- Outputs and crosspoints ----

BOOL srcore_next_refresh_bus(SRCORE_STATE& s, SRCORE_PORT& p, WORD* output_number, WORD* level_number) {
  const MEMIDX output =
      p.oplist_handle < SRCORE_LIST_NONE ? router_output_next(p.oplist_handle, p.device_index) : SRCORE_NONE;
  if (output == SRCORE_NONE) {
    // The driver table sets the severity and text, so each driver decides how serious an empty
    // output list is.
    REPORT_ERROR(s.driver->no_dest_level, s.driver->no_dest_text);
    return FALSE;
  }
  return srcore_output_number_and_level(s, p, output, output_number, level_number);
}

BOOL srcore_output_number_and_level(SRCORE_STATE& s, SRCORE_PORT& p, MEMIDX output, WORD* output_number,
                                    WORD* level_number) {
  // Item 0 of the output's info is a "known" flag, 1 the number and 2 the level. With the flag
  // set, the name does not have to be converted again on every poll.
  if (router_output_info_get(output, 0, nullptr) != 0) {
    *output_number = router_output_info_get(output, 1, nullptr);
    *level_number = router_output_info_get(output, 2, nullptr);
    return TRUE;
  }
  WORD number = 0;
  WORD level = 0;
  if (get_router_numeric_output_and_level(p.device_index, output, 1, &number, &level)) {
    router_output_info_set(output, 1, number);
    router_output_info_set(output, 2, level);
    // The flag is set last, so it never vouches for a number or level not yet stored.
    router_output_info_set(output, 0, 1);
    *output_number = number;
    *level_number = level;
    return TRUE;
  }
  // A failure is not remembered, so the conversion is tried and the warning given on each call for
  // such an output.
  REPORT_ERROR(RPT_WARNING, s.driver->non_numeric_text);
  return FALSE;
}

void srcore_device_name(char* buffer, size_t size, WORD number, WORD level) {
  // "%03d[%d]" written out by hand: it is made twice for every status reply.
  char text[16];
  size_t n = 0;
  char digits[5];
  int count = 0;
  // Digits come out lowest first and are copied backwards below. The test of count gives 0 one
  // digit. Number 7 with level 2 becomes "007[2]", and 1234 with level 12 becomes "1234[12]".
  for (WORD v = number; count == 0 || v != 0; v = static_cast<WORD>(v / 10)) digits[count++] = static_cast<char>('0' + v % 10);
  for (int pad = count; pad < 3; ++pad) text[n++] = '0';
  while (count > 0) text[n++] = digits[--count];
  text[n++] = '[';
  // Relies on count being back at 0 after the copy loop above.
  for (WORD v = level; count == 0 || v != 0; v = static_cast<WORD>(v / 10)) digits[count++] = static_cast<char>('0' + v % 10);
  while (count > 0) text[n++] = digits[--count];
  text[n++] = ']';
  if (size == 0) return;
  // A small buffer gets a cut but terminated name: six bytes hold "007[2" of "007[2]".
  if (n > size - 1) n = size - 1;
  memcpy(buffer, text, n);
  buffer[n] = '\0';
}

MEMIDX srcore_status_output(const SRCORE_PORT& p, WORD output_number, WORD input_number, WORD level,
                            char* input_name, size_t size) {
  char output_name[SRCORE_NAME_SIZE];
  srcore_device_name(output_name, sizeof output_name, output_number, level);
  // The input name is written even when the output turns out to be unknown, so callers must test
  // the returned index before using it.
  srcore_device_name(input_name, size, input_number, level);
  return get_router_output_index(p.device_index, output_name, 1);
}

void srcore_status_update(SRCORE_PORT& p, WORD output_number, WORD input_number, WORD level) {
  char input_name[SRCORE_NAME_SIZE];
  const MEMIDX output = srcore_status_output(p, output_number, input_number, level, input_name, sizeof input_name);
  // Leaving here also keeps inputs from being created for outputs that the configuration does not
  // know.
  if (output == SRCORE_NONE) return;
  // The input is created before its name is written to the output, so that a source first seen in
  // a status reply already exists by then.
  create_router_input(p.device_index, input_name, 1, CM_CREATE_NEW, 0);
  if (_router_write_names(p.device_index, output, 1, TRUE, FALSE, 1, input_name, __FILE__, __LINE__))
    _tally_calc_post(1, __FILE__, __LINE__);
}

// ---- Helpers shared by the drivers with their own tasks ----

BOOL srcore_sleep(SRCORE_PORT& p, LONG ms) {
  // Sleeps in slices, so that a removal is noticed within about one of them: 250 ms runs as 100,
  // 100 and 50. FALSE tells the caller that its task must end.
  for (LONG left = ms; left > 0;) {
    LONG waited = 0;
    const LONG slice = static_cast<LONG>(serialrouter_ms(100));
    exec_mailbox_pend2(nullptr, &p.rx_rdy, static_cast<DWORD>(left < slice ? left : slice), &waited);
    if (exec_task_return(p.main_task_no)) return FALSE;
    // A post can end a wait with 0 ms counted. Taking off at least 1 makes sure the loop finishes.
    left -= waited > 0 ? waited : 1;
  }
  return TRUE;
}

void srcore_io_event_queue(QUEUE_START& q, PPORT physical_port, MEMIDX router, MEMIDX io_index, WORD io_event) {
  // The order of these four values is what srcore_io_event_unqueue hands back. Entries join at the
  // end and leave at the start, so events keep their order. No lock is taken here.
  const DWORD entry[4] = {physical_port, router, io_index, io_event};
  _queuePRMBUF_after(entry, sizeof entry, q.end, &q.start, &q.end, __FILE__, __LINE__);
}

BOOL srcore_io_event_unqueue(QUEUE_START& q, DWORD entry[4]) {
  // 0xFFFF as start index marks an empty queue; entry is then left untouched.
  if (q.start == 0xFFFF) return FALSE;
  return _unqueuePRMBUF(entry, 4 * sizeof(DWORD), q.start, &q.start, &q.end, __FILE__, __LINE__);
}

void srcore_io_event_clear(QUEUE_START& q) {
  // The break matters: if an entry cannot be taken off, start may never reach 0xFFFF and the loop
  // would not end.
  while (q.start != 0xFFFF)
    if (!_unqueuePRMBUF(nullptr, 0, q.start, &q.start, &q.end, __FILE__, __LINE__)) break;
}

BOOL srcore_equal_nocase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a;
    char y = *b;
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return FALSE;
  }
  // Equal only if both texts ended together: "on" against "one" stops at the terminator and "e",
  // which gives FALSE.
  return *a == *b ? TRUE : FALSE;
}

BOOL srcore_decimal(const char* text, long* value) {
  if (!*text) return FALSE;
  long v = 0;
  for (; *text; ++text) {
    if (*text < '0' || *text > '9') return FALSE;
    // Stops growing at seven significant digits, so a long text cannot overflow: "12345678" gives
    // 1234567. Callers must therefore check the range themselves. On FALSE the value is not
    // written.
    if (v < 1000000) v = v * 10 + (*text - '0');
  }
  *value = v;
  return TRUE;
}

int srcore_switch_value(const char* value) {
  if (srcore_equal_nocase(value, "on") || srcore_equal_nocase(value, "enable")) return 1;
  if (srcore_equal_nocase(value, "off") || srcore_equal_nocase(value, "disable")) return 0;
  // -1 marks a word that is neither on nor off, so that a caller can tell it from a real 0.
  return -1;
}

void srcore_param_walk(const char* text, const char* prefix, SRCORE_PARAM_ITEM_FNC item, void* context) {
  const size_t n = strlen(prefix);
  // The prefix must match exactly, upper and lower case included; otherwise no item is reported.
  if (!text || strncmp(text, prefix, n) != 0) return;
  const char* at = text + n;
  for (;;) {
    char name[101] = "";
    char value[101] = "";
    int used = 0;
    // The widths leave room for the terminator in the 101-byte arrays. After the prefix, "a=1;b=2"
    // first gives a and 1 with used at 4, then b and 2 with only two results, because no ";"
    // follows.
    const UINT got = my_sscanf(at, "%100s=%100s;%n", name, value, &used);
    // Text that is not name=value ends the walk, but items before it have already been handed to
    // the callback.
    if (got < 2) break;
    item(context, name, value);
    if (got < 3 || used <= 0) break;  // the last item without its ";"
    at += used;
  }
}

// ---- Debug ----

void srcore_count(SRCORE_STATE& s, SRCORE_EVENT event) {
  // Counted from the event thread and the task alike.
  if (s.events) std::atomic_ref<BYTE>(s.events[event]).fetch_add(1, std::memory_order_relaxed);
}

// Port traces are for the one port selected; 255 (none selected) traces no port.
BOOL srcore_debug_port(LPORT lport) { return debug_channel == lport ? TRUE : FALSE; }
