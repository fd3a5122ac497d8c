// The W6 router driver: set-up, removal, the line handler, the frame check, takes and
// the poll number (see kmw6a.h).
#include "drivers/inhouse/kmw6a.h"

#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/inhouse/inhouse_hooks.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/variable.h"

// One set of counters serves the whole driver: each count wraps from 255 to 0, and a set-up on one
// port clears the counts of the others too.
BYTE kmw6a_event[KMW6E_COUNT];
std::atomic<BOOL> kmw6a_take_monitor{FALSE};
KMW6_PORT kmw6a_port_ctrl[KMW6_PORTS];
// Holds an index into kmw6a_port_ctrl, or KMW6_NONE. Static storage starts at zero, which would
// name record 0 for each port, so kmw6a_init must run before any lookup.
WORD kmw6a_port_by_logical_port[KMW6_LPORTS];

// The receiver looks up three entries: 0xC1 gives index 1 and 7 bytes, 0xC9 gives index 9 and 8
// bytes, 0xD0 gives index 16 and 8 bytes.
const BYTE kmw6a::message_lengths[20] = {3, 7, 7, 7, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0};

namespace {

constexpr BYTE KMW6_NOTHING = 0xFE;
// Slots of the per-output info store in which get_output_number_and_level keeps its parsed result.
constexpr WORD KMW6_INFO_KNOWN = 0;
constexpr WORD KMW6_INFO_OUTPUT = 1;
constexpr WORD KMW6_INFO_LEVEL = 2;
constexpr size_t KMW6_PARAM_SIZE = 512;

std::mutex kmw6_pool_lock;
// A stack of free record indexes; kmw6aprttop is the number of entries on it. Both are touched
// only under kmw6_pool_lock.
WORD kmw6aprtfreelist[KMW6_PORTS];
WORD kmw6aprttop = 0;

void kmw6_count(KMW6_EVENT e) { kmw6a_event[e] = static_cast<BYTE>(kmw6a_event[e] + 1); }

bool kmw6_debug_port(LPORT lport) { return debug_channel == 255 || debug_channel == lport; }

// Get and put indexes name the slot last used, so both sides step first and then access. Equal
// indexes mean empty; a put that would land on get means full, which leaves 7 of the 8 slots for
// waiting frames.
int kmw6_next(int i) { return (i + 1) % kmw6a::RING; }

// Gives back what a set-up took: list users, watchdog user and LED link.
void kmw6_release(KMW6_PORT& p) {
  // A handle at or above its limit was not granted, so it is not handed back. Resetting the
  // handles afterwards keeps a second release from returning them twice.
  if (p.oplist_handle < KMW6_LIST_NONE) router_output_list_unregister(p.oplist_handle, p.device_index);
  if (p.ctrl_oplist_handle < KMW6_LIST_NONE) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, p.device_index);
  p.oplist_handle = p.ctrl_oplist_handle = KMW6_LIST_NONE;
  if (p.watchdog_handle < 256) {
    inhouse_hooks.xover_watchdog_unregister(p.watchdog_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "KMW6 without watchdog entry");
  }
  p.watchdog_handle = KMW6_NONE;
  if (p.comled_handle < COMLED_HANDLES) {
    comled_unregister(p.comled_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "KMW6 without LED entry");
  }
  p.comled_handle = KMW6_NONE;
}

// The port mapping goes first, so kmw6a_port no longer finds the record by the time another set-up
// can draw it from the pool.
void kmw6_free_record(LPORT lport, WORD index) {
  kmw6a_port_by_logical_port[lport] = KMW6_NONE;
  std::lock_guard<std::mutex> hold(kmw6_pool_lock);
  if (kmw6aprttop < KMW6_PORTS) kmw6aprtfreelist[kmw6aprttop++] = index;
}

// Resets indexes and counts but not the frame bytes, which are unreachable once get equals put. It
// writes fields owned by both sides of the rings, so it must run while neither the handler nor the
// task is using them.
void kmw6_rings_clear(KMW6_PORT& p) {
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  p._rx_upcount = p._rx_dncount = p._rx_checksum = 0;
  p._rx_state = kmw6a::RXS_IDLE;
  p._tx_get = 0;
  p._tx_put = 0;
  p._tx_upcount = p._tx_dncount = p._tx_checksum = 0;
  p._tx_take_timeout = p._tx_take_pendcount = 0;
  p._tx_state = kmw6a::TXS_IDLE;
}

// The cast comes before the multiplication so that the product is formed as a DWORD.
DWORD kmw6_stack() { return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000; }

// The answer to the unit's own poll: one queued frame, or 0xFE.
void kmw6_poll_reply(KMW6_PORT& p) {
  // Sends only the first byte itself; kmw6a_transmit_ready sends the rest, one byte for each ready
  // event. A 7-byte take leaves here with _tx_dncount 6 and _tx_upcount 1.
  kmw6_count(KMW6E_POLL_OWN);
  const LPORT lport = p.logical_port;
  if (p._tx_get.load() == p._tx_put.load()) {
    kmw6_count(KMW6E_NOTHING);
    AsyncSendChar(lport, KMW6_NOTHING);
    return;
  }
  const int slot = kmw6_next(p._tx_get.load());
  // From here _tx_get names the frame being sent. tx_write refuses a slot equal to _tx_get, so
  // these bytes cannot be overwritten before the next own poll moves the index on.
  p._tx_get.store(slot);
  p._tx_dncount = p.tx_buf[slot].bytecount;
  p._tx_upcount = 0;
  if (p._tx_dncount == 0) return;
  kmw6_count(KMW6E_TAKE_SENT);
  AsyncSendChar(lport, p.tx_buf[slot].buffer[0]);
  --p._tx_dncount;
  p._tx_upcount = 1;
  // Comes after the counts are set, because the ready events it asks for make kmw6a_transmit_ready
  // read them.
  AsyncEnableInterrupt(lport, 2, 2);
}

}  // namespace

// ---- Records ----

KMW6_PORT* kmw6a_port(LPORT lport) {
  // The table has KMW6_LPORTS entries, so the range is checked before the read. The index test
  // below also turns KMW6_NONE into a null result.
  if (lport >= KMW6_LPORTS) return nullptr;
  const WORD index = kmw6a_port_by_logical_port[lport];
  return index < KMW6_PORTS ? &kmw6a_port_ctrl[index] : nullptr;
}

BOOL kmw6a_init() {
  std::lock_guard<std::mutex> hold(kmw6_pool_lock);
  kmw6aprttop = 0;
  // Pushed from the highest index down, so the first set-up pops record 0, the next record 1, and
  // so on.
  for (WORD i = KMW6_PORTS; i > 0; --i) kmw6aprtfreelist[kmw6aprttop++] = static_cast<WORD>(i - 1);
  for (KMW6_PORT& p : kmw6a_port_ctrl) {
    p.poll_no = 0;
    p.main_task_no = KMW6_TASK_NONE;
    p.watchdog_handle = KMW6_NONE;
    p.comled_handle = KMW6_NONE;
    p.oplist_handle = p.ctrl_oplist_handle = KMW6_LIST_NONE;
    kmw6_rings_clear(p);
    memset(p.rx_buf, 0, sizeof p.rx_buf);
    memset(p.tx_buf, 0, sizeof p.tx_buf);
  }
  for (WORD& w : kmw6a_port_by_logical_port) w = KMW6_NONE;
  return TRUE;
}

const char* kmw6a_format(LPORT lport, const char* format) {
  const bool debug = kmw6_debug_port(lport);
  if (debug) dbg_printf("\nkmw6a_setup lport=%d format=[%s] ", lport, format ? format : "");
  // A format set for the port itself wins over the configured one and is also published as a
  // variable, for instance _READVAR_COMM3_FORMAT for port 3.
  if (lport < COMM_LOGICAL_PORTS && logical_port_format[lport][0]) {
    if (debug) dbg_printf("lpf=[%s] ", logical_port_format[lport]);
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(WORD_NONE, 2, name, logical_port_format[lport]);
    return logical_port_format[lport];
  }
  // The comparison is exact and case-sensitive; any other text, or a null format, selects 19200.
  const bool low = format && (strcmp(format, "9600/8/even/1") == 0 || strcmp(format, "9600/8/even") == 0);
  if (debug) dbg_printf(low ? "(eq) " : "(!eq) ");
  const char* chosen = low ? "9600/8/e/1" : "19200/8/e/1";
  if (debug) dbg_printf("fmt=[%s] ", chosen);
  return chosen;
}

// Takes its resources in steps, and a failed step gives back what the earlier ones took. A second
// router on a port gets TRUE but takes nothing, which is why kmw6a_remove compares the router
// before it tears the port down.
BOOL kmw6a_setup(LPORT lport, DWORD, DWORD, const char* format, WORD, DEVIDX device_index, BOOL first_device) {
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple W6 routers on one port");
    return TRUE;
  }
  if (lport >= KMW6_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  const char* chosen = kmw6a_format(lport, format);
  router_control_task_setup();
  WORD index = KMW6_NONE;
  {
    std::lock_guard<std::mutex> hold(kmw6_pool_lock);
    if (kmw6aprttop > 0) index = kmw6aprtfreelist[--kmw6aprttop];
  }
  if (index == KMW6_NONE) {
    // A fifth port is a configuration the unit cannot serve: refused, the unit runs on.
    REPORT_ERROR(RPT_SOFTWARE, "too many KMW6 ports");
    return FALSE;
  }
  KMW6_PORT& p = kmw6a_port_ctrl[index];
  const MEMIDX router = memidx_from_devidx(device_index);
  // The handler, the task and the callbacks find the record through this entry, so it must be in
  // place before the port is opened and the task starts.
  kmw6a_port_by_logical_port[lport] = index;
  p.logical_port = lport;
  p.device_index = router;

  // Held until set-up returns. kmw6a_message_check takes the same lock, so the new task cannot
  // process frames of a port that is still being set up.
  LogicalPortLockInline lock(RM_KMW6, lport);
  kmw6_rings_clear(p);
  memset(kmw6a_event, 0, sizeof kmw6a_event);
  p.oplist_handle = router_output_list_register(router);
  p.ctrl_oplist_handle = router_ctrl_output_list_register(router);
  if (p.oplist_handle >= KMW6_LIST_NONE || p.ctrl_oplist_handle >= KMW6_LIST_NONE) {
    // The user that was granted goes back with the record: nothing stays half set up.
    if (p.oplist_handle < KMW6_LIST_NONE) router_output_list_unregister(p.oplist_handle, router);
    if (p.ctrl_oplist_handle < KMW6_LIST_NONE) router_ctrl_output_list_unregister(p.ctrl_oplist_handle, router);
    p.oplist_handle = p.ctrl_oplist_handle = KMW6_LIST_NONE;
    kmw6_free_record(lport, index);
    REPORT_ERROR(RPT_WARNING, "KMW6: no router output list user");
    return FALSE;
  }
  if (p.watchdog_handle == KMW6_NONE) p.watchdog_handle = inhouse_hooks.xover_watchdog_register("KMW6");
  if (p.comled_handle == KMW6_NONE)
    p.comled_handle = _comled_register4(RM_KMW6, lport, KMW6_LED_MS, 0, 0, device_index, __FILE__, __LINE__);
  // The mailbox belongs to the record and outlives a removal: ready is not cleared again, so a
  // record drawn a second time keeps its mailbox.
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
  }
  // Events can arrive once this succeeds, so the rings, the mapping and the mailbox are prepared
  // beforehand.
  if (!AsyncInstall(lport, PS_COAX, chosen, kmw6a_interrupt, nullptr)) {
    // An unopened port gets no events; what the set-up took goes back.
    kmw6_release(p);
    kmw6_free_record(lport, index);
    REPORT_ERROR(RPT_WARNING, "KMW6 serial install failure");
    return FALSE;
  }
  comm_device_port_register(router, lport);
  comm_paramset_register(lport, kmw6a_paramset_fnc);
  const TASKHDL task = exec_task_assign();
  if (task < KMW6_TASK_NONE) {
    // Stored before the task is created, because kmw6a_task reads its own number from the record
    // when it starts.
    p.main_task_no = task;
    exec_message_setup(task, TRUE);
    // The logical port number itself travels in the pointer argument, so no storage has to outlive
    // this call.
    exec_task_create_ex(task, kmw6a_task, kmw6_stack(), 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                        lport, TRUE, __FILE__, __LINE__);
  }
  AsyncEnableInterrupt(lport, 3, 1);
  char x32[64] = "";
  // One switch for the whole driver: a set-up that finds the variable turns take reports on for
  // the other ports as well, and a set-up without it does not turn them off.
  if (get_variable(0, 2, "_SYSVAR_KMW6X32", x32, sizeof x32) != 0 && x32[0]) kmw6a_take_monitor = TRUE;
  return TRUE;
}

BOOL kmw6a_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  KMW6_PORT* pp = kmw6a_port(lport);
  // A port without a record has nothing to give back, so removing it again succeeds.
  if (pp == nullptr) return TRUE;
  KMW6_PORT& p = *pp;
  // A refused second router took nothing: the list users, the watchdog user and the
  // LED link belong to the router that set the port up and go with it, also while the
  // port's binding still holds another device (a refused router of any model).
  if (!last_device && memidx_from_devidx(device_index) != p.device_index) return TRUE;
  LogicalPortLockInline lock(RM_KMW6, lport);
  if (p.main_task_no < KMW6_TASK_NONE) {
    const TASKHDL task = p.main_task_no;
    // The task needs this lock in kmw6a_message_check, so it is given up while the task is brought
    // to its end.
    lock.release();
    // An empty message that wakes the task from its wait, so it need not sit out the remaining
    // KMW6_WAIT_MS before it checks whether it should return.
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    exec_task_delete(task);
    exec_message_setup(task, FALSE);
    exec_task_unassign(task);
    p.main_task_no = KMW6_TASK_NONE;
    lock.take();
  }
  comm_paramset_unregister(lport);
  // The line is closed before the record goes back to the pool; otherwise the handler could still
  // work on a record that is being released.
  AsyncUninstall(lport);
  kmw6_release(p);
  kmw6_free_record(lport, kmw6a_port_by_logical_port[lport]);
  return TRUE;
}

BOOL kmw6a_init_fnc(PPORT, MEMIDX, MEMIDX, WORD io_event) { return io_event == 1 ? TRUE : FALSE; }

// ---- Line ----

void kmw6a_interrupt(WORD lport, WORD type, void*) {
  // May be null. The cases test it themselves, since line and receive events must still read their
  // byte from the port.
  KMW6_PORT* p = kmw6a_port(lport);
  switch (type) {
    case AE_MODEM:
    case AE_LINE:
      AsyncGetPortStatus(lport, 4);
      // The byte that came with a line event is read and dropped, so it does not reach the frame
      // receiver.
      if (type == AE_LINE) {
        BYTE c = 0;
        AsyncReceiveChar(lport, &c);
      }
      return;
    case AE_TX_READY:
      if (p) kmw6a_transmit_ready(*p);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      if (AsyncReceiveChar(lport, &c) != 0) {
        kmw6_count(KMW6E_RX_ERROR);
        return;
      }
      if (p == nullptr) {
        REPORT_ERROR(RPT_WARNING, "KMW6 event on a port without a record");
        return;
      }
      kmw6a_receive(*p, c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

// Builds a frame in the slot _rx_put1 and publishes it through _rx_put2 once its last byte is
// 0xFE. A status frame starts with _rx_dncount 8: seven bytes are stored, the eighth must be 0xFE
// and is not stored, so bytecount becomes 7.
void kmw6a_receive(KMW6_PORT& p, BYTE c) {
  switch (p._rx_state) {
    case kmw6a::RXS_IDLE:
      // Take frames (0xC1) are collected too, although kmw6a_message_check does not act on them:
      // body bytes from 0xA0 to 0xBF would otherwise be read as polls.
      if (c == 0xC1 || c == 0xC9 || c == 0xD0) {
        kmw6_count(KMW6E_FRAME);
        const int next = kmw6_next(p._rx_put1);
        if (next == p._rx_get.load()) {
          // Full: only the frame now starting is lost; the waiting frames stay.
          kmw6_count(KMW6E_RX_FULL);
          return;
        }
        // Remembered so that a frame with a wrong end can hand its slot back.
        p._rx_old_put = p._rx_put1;
        p._rx_put1 = next;
        p._rx_dncount = kmw6a::message_lengths[c - 0xC0];
        p._rx_upcount = 0;
        p._rx_state = kmw6a::RXS_RECEIVING;
        break;  // the start byte is stored as in the receiving state
      }
      if (c >= 0xA0 && c <= 0xBF) {
        const WORD own = p.poll_no.load();
        // With no poll number set the unit stays silent, and polls count as those of others. With
        // 0xA5 set, only the byte 0xA5 is answered.
        if (own != 0 && c == own) {
          kmw6_poll_reply(p);
        } else {
          kmw6_count(KMW6E_POLL_OTHER);
        }
        return;
      }
      // 0xFE is the normal answer of a controller with nothing to send, so it does not count as
      // noise.
      if (c != KMW6_NOTHING) kmw6_count(KMW6E_NOISE);
      return;
    case kmw6a::RXS_RECEIVING:
      break;
    case kmw6a::RXS_ERROR:
      if (c == 0x0D) p._rx_state = kmw6a::RXS_IDLE;
      return;
    default:
      p._rx_state = kmw6a::RXS_IDLE;
      return;
  }
  // kmw6a::RXS_RECEIVING.
  --p._rx_dncount;
  if (p._rx_dncount > 0) {
    if (p._rx_upcount < kmw6a::BUFFER_SIZE) p.rx_buf[p._rx_put1].buffer[p._rx_upcount++] = c;
    return;
  }
  if (c == 0xFE) {
    p.rx_buf[p._rx_put1].bytecount = static_cast<WORD>(p._rx_upcount);
    // Must follow the bytes and bytecount: the task reads slots up to _rx_put2 without a lock, and
    // this atomic store is what makes the finished frame visible to it.
    p._rx_put2.store(p._rx_put1);
    p._rx_state = kmw6a::RXS_IDLE;
    kmw6_count(KMW6E_GOOD);
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    return;
  }
  kmw6_count(KMW6E_NO_END);
  p._rx_upcount = p._rx_dncount = 0;
  // Steps back to the slot before the broken frame, so the next frame reuses the space. _rx_put2
  // was not moved, so the task never sees the broken one.
  p._rx_put1 = p._rx_old_put;
  p._rx_state = kmw6a::RXS_IDLE;
}

void kmw6a_transmit_ready(KMW6_PORT& p) {
  if (p._tx_dncount > 0 && p._tx_upcount < kmw6a::BUFFER_SIZE) {
    AsyncSendChar(p.logical_port, p.tx_buf[p._tx_get.load()].buffer[p._tx_upcount++]);
    --p._tx_dncount;
    return;
  }
  // Nothing left to send: ready events are switched off until the next poll reply asks for them.
  // For a 7-byte take, six events send bytes and the seventh ends here.
  AsyncEnableInterrupt(p.logical_port, 2, 0);
}

BOOL kmw6a::tx_write(LPORT lport, WORD bytecount, const BYTE* wpt) {
  if (bytecount == 0) return FALSE;
  if (bytecount > BUFFER_SIZE - 1) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  KMW6_PORT* pp = kmw6a_port(lport);
  if (pp == nullptr) {
    dbg_printf("\nGNR[%d] tx_write failed: port not set up", lport);
    return FALSE;
  }
  KMW6_PORT& p = *pp;
  const int slot = kmw6_next(p._tx_put.load());
  // The new frame is the one dropped; frames already waiting, and the one being sent, stay
  // untouched.
  if (slot == p._tx_get.load()) {
    kmw6_count(KMW6E_TX_FULL);
    dbg_printf("\nKMW6[%d] no tx buffers", lport);
    return FALSE;
  }
  memcpy(p.tx_buf[slot].buffer, wpt, bytecount);
  p.tx_buf[slot].bytecount = bytecount;
  // Stored last, so the handler cannot pick up a slot whose bytes or length are still being
  // written. The frame then waits for the unit's own poll.
  p._tx_put.store(slot);
  if (kmw6_debug_port(lport)) {
    dbg_printf("\nKMW6[%d] TX: ", lport);
    for (WORD i = 0; i < bytecount; ++i) dbg_printf("%02x ", wpt[i]);
  }
  return TRUE;
}

// ---- Port task ----

DWORD kmw6a_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  KMW6_PORT* pp = kmw6a_port(lport);
  if (lport >= KMW6_LPORTS || pp == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  KMW6_PORT& p = *pp;
  // A local copy, since kmw6a_remove resets the field in the record.
  const TASKHDL self = p.main_task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  while (!exec_task_return(self)) {
    LONG elapsed = 0;
    // Returns on a finished frame or after KMW6_WAIT_MS, so pending takes and a missing poll
    // number are looked at even on a silent line.
    exec_mailbox_pend2(nullptr, &p.rx_rdy, KMW6_WAIT_MS, &elapsed);
    // Checked again because the wake-up may have come from kmw6a_remove, after which the port
    // should not be worked on.
    if (exec_task_return(self)) break;
    kmw6a_message_check(lport, &p);
    kmw6a_tx_request_check(&p, elapsed);
    // With null text this looks for a stored poll number; once one is set the call returns early.
    kmw6a_paramset_fnc(lport, nullptr);
  }
  return 0;
}

void kmw6a_message_check(WORD lport, KMW6_PORT* port) {
  if (port == nullptr) return;
  KMW6_PORT& p = *port;
  LogicalPortLockInline lock(RM_KMW6, lport);
  const bool debug = kmw6_debug_port(lport);
  // _rx_put2 is read afresh on each pass, so frames that arrive during the loop are handled in the
  // same call, whatever the number of mailbox messages.
  while (p._rx_get.load() != p._rx_put2.load()) {
    const int slot = kmw6_next(p._rx_get.load());
    const kmw6a::RXBUFFER& b = p.rx_buf[slot];
    if (debug) {
      dbg_printf("\nKMW6[%d] RX: ", lport);
      for (WORD i = 0; i < b.bytecount && i < kmw6a::BUFFER_SIZE; ++i) dbg_printf("%02x ", b.buffer[i]);
    }
    const bool status = b.buffer[0] == 0xC9;
    const bool report = b.buffer[0] == 0xD0 && kmw6a_take_monitor.load();
    // Six bytes cover the start byte, the output and four inputs, the highest index read below
    // being 5. Other frames are only consumed.
    if ((status || report) && b.bytecount >= 6) {
      WORD output = b.buffer[1];
      // A report for 25 means output 5 and one for 20 means output 0, while 19 stays as it is.
      // Status frames are not shifted.
      if (report && output >= 20) output = static_cast<WORD>(output - 20);
      if (debug) dbg_printf("\nKMW6[%d] Output=%d ", lport, output);
      for (WORD level = 0; level < 4; ++level) {
        const WORD input = b.buffer[2 + level];
        if (debug) dbg_printf("Input=%d level=%d ", input, level);
        kmw6a_status_update(&p, output, input, level);
      }
      if (debug) dbg_printf("update");
      if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, KMW6_LED_MS);
    }
    // Releases the slot to the receiver. It comes after the last use of b, which refers to the
    // ring's own memory and not to a copy.
    p._rx_get.store(slot);
  }
}

void kmw6a_status_update(KMW6_PORT* port, WORD output_number, WORD input_number, WORD level) {
  if (port == nullptr) return;
  char oname[24];
  char iname[24];
  // Levels count from 0 in the frame and from 1 in names: output 7 at level 0 becomes "007[1]".
  MySnprintf(oname, sizeof oname, "%03d[%d]", output_number, level + 1);
  MySnprintf(iname, sizeof iname, "%03d[%d]", input_number, level + 1);
  if (kmw6_debug_port(port->logical_port))
    dbg_printf("\nKMW6Update %d,%d,%d OutName=%s InName=%s ", output_number, input_number, level, oname, iname);
  const MEMIDX router = port->device_index;
  const MEMIDX output = get_router_output_index(router, oname, 1);
  // An output that is not configured is skipped before the input is created, so reports for it add
  // no inputs to the router.
  if (output == KMW6_NONE) return;
  create_router_input(router, iname, 1, CM_CREATE_NEW, KMW6_NONE);
  router_control_output_update(port->logical_port, router, output, 1, iname, 0, KMW6_TAKE_TIMEOUT_MS,
                               kmw6a_take_event);
}

BOOL kmw6a_tx_request_check(KMW6_PORT* port, LONG) {
  // Without a control list user there is nothing to walk, and this still counts as success.
  if (port == nullptr || port->ctrl_oplist_handle >= KMW6_LIST_NONE) return TRUE;
  const MEMIDX router = port->device_index;
  BOOL first = TRUE;
  // The first call starts the walk over this user's outputs; clearing first makes the later calls
  // continue it, until KMW6_NONE ends the loop.
  for (MEMIDX output = router_ctrl_output_next(port->ctrl_oplist_handle, router, first); output != KMW6_NONE;
       output = router_ctrl_output_next(port->ctrl_oplist_handle, router, first)) {
    first = FALSE;
    router_control_output_update(port->logical_port, router, output, 0, nullptr, 0, KMW6_TAKE_TIMEOUT_MS,
                                 kmw6a_take_event);
  }
  return TRUE;
}

// Called back by router output control. It turns the output and the first input of the list into a
// frame and queues it; nothing is sent until the unit is polled.
void kmw6a_take_event(COMTAKE_EVENT, WORD lport, MEMIDX router, MEMIDX output, WORD num_input, MEMIDX* input_list) {
  KMW6_PORT* p = kmw6a_port(lport);
  if (p == nullptr) {
    dbg_printf("\nGNR[%d] take execute failed: port not set up", lport);
    return;
  }
  if (num_input == 0 || input_list == nullptr) return;
  WORD output_number = 0;
  WORD output_level = 0;
  // The levels obtained here and below are not put in the frame, which switches all four levels to
  // the same input.
  if (!get_output_number_and_level(p, output, &output_number, &output_level)) return;
  WORD input_number = 0;
  WORD input_level = 0;
  if (!get_router_numeric_input_and_level(router, input_list[0], 1, &input_number, &input_level)) return;
  // The frame carries single bytes: a larger number would take another output or input.
  if (output_number > 255 || input_number > 255) {
    REPORT_ERROR(RPT_WARNING, "W6 take above 255 refused");
    return;
  }
  const BYTE in = static_cast<BYTE>(input_number);
  // Output 5 with input 12 gives C1 05 0C 0C 0C 0C FE.
  const BYTE frame[7] = {0xC1, static_cast<BYTE>(output_number), in, in, in, in, 0xFE};
  kmw6a::tx_write(lport, sizeof frame, frame);
}

// Parses the output's name once and then answers from the info store. The port is needed only for
// that first parse; a failed parse stores nothing, so the next call tries again.
BOOL get_output_number_and_level(KMW6_PORT* port, MEMIDX output, WORD* number, WORD* level) {
  WORD known = 0;
  router_output_info_get(output, KMW6_INFO_KNOWN, &known);
  if (known == 0) {
    if (port == nullptr || !get_router_numeric_output_and_level(port->device_index, output, 1, number, level)) {
      REPORT_ERROR(RPT_WARNING, "W6 bus non-numeric or missing level");
      return FALSE;
    }
    router_output_info_set(output, KMW6_INFO_OUTPUT, *number);
    router_output_info_set(output, KMW6_INFO_LEVEL, *level);
    // Set after the number and level, so the mark is not there before the values it vouches for.
    router_output_info_set(output, KMW6_INFO_KNOWN, 1);
    return TRUE;
  }
  router_output_info_get(output, KMW6_INFO_OUTPUT, number);
  router_output_info_get(output, KMW6_INFO_LEVEL, level);
  return TRUE;
}

// ---- Poll number ----

void kmw6a_paramset_fnc(LPORT lport, const char* str) {
  KMW6_PORT* p = kmw6a_port(lport);
  if (p == nullptr) {
    REPORT_ERROR(RPT_WARNING, "KMW6 parameters for a port without a record");
    return;
  }
  char copy[KMW6_PARAM_SIZE] = "";
  const char* text = str;
  if (text == nullptr) {
    // Stored text is consulted only while no number is set; text passed in directly is applied
    // even over an existing number.
    if (p->poll_no.load() != 0) return;
    text = comm_paramset_request(lport, copy, sizeof copy);
    if (text == nullptr) return;
  }
  // The keyword ignores case, and the one character after it is skipped whatever it is. The test
  // for an end at index 4 keeps text + 5 inside the string.
  if (strncasecmp(text, "KMW6", 4) != 0 || text[4] == '\0') return;
  const char* at = text + 5;
  if (strncasecmp(at, "pollno", 6) != 0) return;
  at += 6;
  while (*at == ' ') ++at;
  if (*at++ != '=') return;
  while (*at == ' ') ++at;
  // Digits are read as hexadecimal with or without the prefix, so "10" means 0x10.
  if (at[0] == '0' && (at[1] == 'x' || at[1] == 'X') && isxdigit(static_cast<unsigned char>(at[2]))) at += 2;
  if (!isxdigit(static_cast<unsigned char>(*at))) return;
  unsigned value = 0;
  for (; isxdigit(static_cast<unsigned char>(*at)); ++at) {
    const char c = static_cast<char>(tolower(static_cast<unsigned char>(*at)));
    value = ((value << 4) | static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10)) & 0xFFFF;
  }
  // Short numbers are offsets into the poll range: 5 becomes 0xA5 and 1F becomes 0xBF. A full
  // value such as A5 is kept, while 20 or C0 is rejected and leaves the earlier number in force.
  if (value <= 0x1F) {
    value += 0xA0;
  } else if (value < 0xA0 || value > 0xBF) {
    glbvar_printf("_READVAR_KMW6POLL", "%s", "<Invalid & Ignored>");
    return;
  }
  // An atomic store, since the receive handler reads the number on another thread; the next poll
  // byte is compared with the new value.
  p->poll_no = static_cast<WORD>(value);
  glbvar_printf("_READVAR_KMW6POLL", "%02x", value);
}
