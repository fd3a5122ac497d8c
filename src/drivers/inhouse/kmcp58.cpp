// The CP58 resource panel listener: set-up, removal, the message grammar and the
// crosspoints (see kmcp58.h).
#include "drivers/inhouse/kmcp58.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/exp.h"
#include "tally/tally.h"

// Received bytes run through a per-port state machine that fills one ring slot per message. A
// finished slot is published by moving _rx_put2, and the mailbox wakes the port's task, which
// turns the fields into router writes and then moves _rx_get. Set-up takes a record from a free
// list, maps the logical port to it, opens the line and starts the task, in that order, since
// handler and task both find the record through the mapping. Removal ends the task first, then
// closes the line and gives the record back.
BYTE kmcp58_event[KMCP58E_COUNT];
KMCP58_PORT kmcp58_port[KMCP58_PORTS];
WORD kmcp58_port_lookup[KMCP58_LPORTS];

namespace {

// The longest input name is 16 field characters plus "[8]", 19 in all, and the terminating NUL
// makes 20.
constexpr size_t KMCP58_NAME_SIZE = 20;  // output and input names: at most 19 characters

std::mutex kmcp58_pool_lock;
// Used as a stack: kmcp58porttop is the number of free indexes, and the next one handed out is the
// entry just below it. Both are touched under kmcp58_pool_lock.
WORD kmcp58portfreelist[KMCP58_PORTS];
WORD kmcp58porttop = 0;

// The counter is one byte wide and wraps from 255 to 0, so a reader can compare differences but
// not totals.
void kmcp58_count(KMCP58_EVENT e) { kmcp58_event[e] = static_cast<BYTE>(kmcp58_event[e] + 1); }

// The slot at _rx_get counts as taken, which tells a full ring from an empty one: of the 8 slots
// at most 7 hold waiting messages.
int kmcp58_next(int i) { return (i + 1) % kmcp58::RING; }

void kmcp58_free(WORD index) {
  std::lock_guard<std::mutex> hold(kmcp58_pool_lock);
  if (kmcp58porttop < KMCP58_PORTS) kmcp58portfreelist[kmcp58porttop++] = index;
}

DWORD kmcp58_stack() { return static_cast<DWORD>(expression_handler_stack) * expression_complexity + 4000; }

// Stores one character of the current field; characters past the 16th are dropped.
void kmcp58_store(KMCP58_PORT& p, char c) {
  // The count runs on past the 16 stored characters, up to 32, so a long field still knows that it
  // has text; kmcp58_field_end cuts it back to 16.
  if (p._rx_upcount < KMCP58_FIELD_MAX)
    p._rx_buf[p._rx_put1].field[p._rx_field % KMCP58_FIELDS][p._rx_upcount] = c;
  if (p._rx_upcount < KMCP58_FIELD_SIZE) ++p._rx_upcount;
}

// Ends the current field at its first trailing blank (or its end), at most 16
// characters.
void kmcp58_field_end(KMCP58_PORT& p) {
  // A _rx_lastspace of 32 means that no blank run is open at the end. "AB  " leaves it at 2, so
  // the field ends after "AB"; in "CAM 1" the "1" sets it back to 32 and the full count of 5 is
  // used.
  int end = p._rx_lastspace < KMCP58_FIELD_SIZE ? p._rx_lastspace : p._rx_upcount;
  if (end > KMCP58_FIELD_MAX) end = KMCP58_FIELD_MAX;
  p._rx_buf[p._rx_put1].field[p._rx_field % KMCP58_FIELDS][end] = '\0';
  ++p._rx_field;
  p._rx_upcount = 0;
  p._rx_state = kmcp58::RXS_GET_COMMAND;
}

// Takes one character of field text. A "%" normally closes the field and hands over to the command
// state; it is text just when the character before it was also "%", which happens in a field that
// was itself opened by "%%".
void kmcp58_field(KMCP58_PORT& p, BYTE c) {
  if (c == '%') {
    if (p._prev_chr == '%') {
      kmcp58_store(p, '%');
      p._rx_lastspace = KMCP58_FIELD_SIZE;
    } else {
      kmcp58_field_end(p);
    }
    return;
  }
  if (c == ' ') {
    // Nothing is stored yet, so this blank is a leading one.
    if (p._rx_upcount == 0) return;
    // Just the first blank of a run is noted. The blanks are stored all the same, because text may
    // still follow them.
    if (p._rx_lastspace >= KMCP58_FIELD_SIZE) p._rx_lastspace = p._rx_upcount;
    kmcp58_store(p, ' ');
    return;
  }
  kmcp58_store(p, static_cast<char>(c));
  p._rx_lastspace = KMCP58_FIELD_SIZE;
}

}  // namespace

// ---- Records ----

KMCP58_PORT* kmcp58_port_of(LPORT lport) {
  if (lport >= KMCP58_LPORTS) return nullptr;
  const WORD index = kmcp58_port_lookup[lport];
  return index < KMCP58_PORTS ? &kmcp58_port[index] : nullptr;
}

// Resets the identity of a record but not its ring or mailbox; kmcp58_setup resets the ring itself
// when it takes the record.
void kmcp58_port_clear(WORD index) {
  if (index >= KMCP58_PORTS) return;
  KMCP58_PORT& p = kmcp58_port[index];
  p.task_no = KMCP58_TASK_NONE;
  p.logical_port = KMCP58_NONE;
  p.router_index = KMCP58_NONE;
  p.comled_handle = KMCP58_NONE;
}

BOOL kmcp58_init() {
  {
    std::lock_guard<std::mutex> hold(kmcp58_pool_lock);
    kmcp58porttop = 0;
    // Pushed as 3, 2, 1, 0, so that the first set-up pops record 0.
    for (WORD i = KMCP58_PORTS; i > 0; --i) kmcp58portfreelist[kmcp58porttop++] = static_cast<WORD>(i - 1);
  }
  for (WORD& w : kmcp58_port_lookup) w = KMCP58_PORTS;
  // A mailbox is set up once for the life of the program, even when kmcp58_init runs again.
  static bool mailboxes = false;
  for (WORD i = 0; i < KMCP58_PORTS; ++i) {
    kmcp58_port_clear(i);
    if (!mailboxes) exec_mailbox_setup(&kmcp58_port[i].rx_rdy);
    kmcp58_port[i]._rx_state = kmcp58::RXS_IDLE;
  }
  mailboxes = true;
  return TRUE;
}

BOOL kmcp58_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  if (lport >= KMCP58_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  // A second panel on the port is accepted with a warning but gets no record. kmcp58_remove
  // recognises it later by its router index.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple kmcp58's on one port");
    return TRUE;
  }
  LogicalPortLockInline lock(RM_KMCP58, lport);
  // The record is taken before the port opens: the handler never meets a port
  // without one.
  WORD index = KMCP58_PORTS;
  {
    std::lock_guard<std::mutex> hold(kmcp58_pool_lock);
    if (kmcp58porttop > 0) index = kmcp58portfreelist[--kmcp58porttop];
  }
  if (index >= KMCP58_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "too many KMCP58 panels");
    return FALSE;
  }
  kmcp58_port_clear(index);
  KMCP58_PORT& p = kmcp58_port[index];
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_put_old = 0;
  p._rx_state = kmcp58::RXS_IDLE;
  memset(p._rx_buf, 0, sizeof p._rx_buf);
  p.logical_port = lport;
  p.router_index = memidx_from_devidx(device_index);
  p.comled_handle = _comled_register4(RM_KMCP58, lport, KMCP58_LED_REGISTER_MS, 0, 0, device_index, __FILE__, __LINE__);
  // The mapping has to stand before AsyncInstall, because the handler finds the record through it.
  kmcp58_port_lookup[lport] = index;
  if (!AsyncInstall(lport, PS_STD, KMCP58_FORMAT, kmcp58_interrupt, nullptr)) {
    // An unopened port gets no events; the record, the mapping and the link go back.
    kmcp58_port_lookup[lport] = KMCP58_PORTS;
    if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
    kmcp58_port_clear(index);
    kmcp58_free(index);
    REPORT_ERROR(RPT_WARNING, "KMCP58 serial install failure");
    return FALSE;
  }
  const TASKHDL task = exec_task_assign();
  if (task >= KMCP58_TASK_NONE) {
    // Without a task the messages would never be read: the port closes again.
    AsyncUninstall(lport);
    kmcp58_port_lookup[lport] = KMCP58_PORTS;
    if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
    kmcp58_port_clear(index);
    kmcp58_free(index);
    return FALSE;
  }
  // Stored before the task is created: the task reads its own number from the record as it starts.
  p.task_no = task;
  exec_task_create_ex(task, kmcp58_task, kmcp58_stack(), 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                      lport, TRUE, __FILE__, __LINE__);
  // Called last, when record, mapping and task are all in place.
  AsyncEnableInterrupt(lport, 3, 1);
  return TRUE;
}

BOOL kmcp58_remove(LPORT lport, DEVIDX device_index, BOOL) {
  if (lport >= KMCP58_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  LogicalPortLockInline lock(RM_KMCP58, lport);
  const WORD index = kmcp58_port_lookup[lport];
  // A port without a mapping has nothing to give back, so a repeated removal succeeds.
  if (index >= KMCP58_PORTS) return TRUE;
  KMCP58_PORT& p = kmcp58_port[index];
  // The port serves the panel its set-up took it for: a panel bound to it but refused
  // (the port's second device) goes without ending the task, giving back the LED or the
  // record, or uninstalling the line, all of which are the served panel's.
  if (p.router_index != memidx_from_devidx(device_index)) return TRUE;
  if (p.comled_handle < COMLED_HANDLES) {
    comled_callback_register(p.comled_handle, nullptr);
    comled_unregister(p.comled_handle);
  } else {
    REPORT_ERROR(RPT_WARNING, "KMCP58 without LED entry");
  }
  p.comled_handle = KMCP58_NONE;
  if (p.task_no < KMCP58_TASK_NONE) {
    const TASKHDL task = p.task_no;
    // The port lock is let go while the task ends. The empty post wakes the task from its mailbox
    // wait, so that it sees the end request without sitting out the 250 ms.
    lock.release();
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    exec_task_delete(task);
    exec_task_unassign(task);
    p.task_no = KMCP58_TASK_NONE;
    lock.take();
  }
  AsyncUninstall(lport);
  kmcp58_port_lookup[lport] = KMCP58_PORTS;
  kmcp58_port_clear(index);
  // The index goes back last. Earlier, a set-up on another port could take the record while it is
  // still being cleared.
  kmcp58_free(index);
  return TRUE;
}

BOOL kmcp58_init_fnc(PPORT, MEMIDX, MEMIDX, WORD) { return TRUE; }

// ---- Receive handler ----

void kmcp58_interrupt(WORD lport, WORD type, void*) {
  switch (type) {
    case 0:
      AsyncGetPortStatus(lport, 4);
      return;
    case 1:
      return;
    case 2: {
      BYTE c = 0;
      // A non-zero result means no usable byte: it is counted and the grammar does not see it, so
      // a message under way carries on from the next byte.
      if (AsyncReceiveChar(lport, &c) != 0) {
        kmcp58_count(KMCP58E_RX_ERROR);
        return;
      }
      if (KMCP58_PORT* p = kmcp58_port_of(lport)) kmcp58_receive(*p, c);
      return;
    }
    case 3: {
      BYTE c = 0;
      // The byte is taken from the port and dropped.
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

// Example: "%12DCAM1%CVTR 2%Z". The first "%" opens a slot, "12" collects the destination, "D"
// stores it, "CAM1" becomes field 0 when the next "%" arrives, "C" announces field 1 with "VTR 2",
// and "Z" publishes the slot.
void kmcp58_receive(KMCP58_PORT& p, BYTE c) {
  switch (p._rx_state) {
    case kmcp58::RXS_IDLE:
      if (c != '%') break;
      kmcp58_count(KMCP58E_START);
      // Kept so that a message dropped at its end can give the slot back.
      p._rx_put_old = p._rx_put1;
      p._rx_put1 = kmcp58_next(p._rx_put1);
      if (p._rx_put1 == p._rx_get.load()) {
        p._rx_put1 = p._rx_put_old;
        kmcp58_count(KMCP58E_RX_FULL);
        break;
      }
      // A slot starts empty: nothing of an older message shows through.
      memset(&p._rx_buf[p._rx_put1], 0, sizeof p._rx_buf[p._rx_put1]);
      p._rx_upcount = p._rx_field = p._rx_dest = p._rx_dest_digits = 0;
      p._rx_has_dest = false;
      p._rx_state = kmcp58::RXS_GET_COMMAND;
      break;
    case kmcp58::RXS_GET_COMMAND:
      if (c >= '0' && c <= '9') {
        // Digits after the fifth are ignored: "1234567" reads as 12345. The limit also keeps the
        // sum well inside an int.
        if (p._rx_dest_digits < KMCP58_DEST_DIGITS) {
          p._rx_dest = p._rx_dest * 10 + (c - '0');
          ++p._rx_dest_digits;
        }
      } else if (c == '%') {
        if (p._prev_chr == '%') {
          p._rx_state = kmcp58::RXS_GET_FIELD;
          kmcp58_store(p, '%');
          p._rx_lastspace = KMCP58_FIELD_SIZE;
        }
      } else if (c == 'D' || c == 'C' || c == 'F' || c == 'P' || c == 'S') {
        if (c == 'D') {
          // The number is copied at the "D", so digits later in the message do not change the
          // destination.
          p._rx_buf[p._rx_put1].dest = static_cast<DWORD>(p._rx_dest);
          p._rx_has_dest = true;
        }
        p._rx_state = kmcp58::RXS_FIND_FIELD;
        p._rx_upcount = 0;
        p._rx_lastspace = KMCP58_FIELD_SIZE;
      } else if (c == 'Z') {
        p._rx_state = kmcp58::RXS_IDLE;
        if (!p._rx_has_dest) {
          // Without a destination the message names no output: dropped whole.
          p._rx_put1 = p._rx_put_old;
          kmcp58_count(KMCP58E_NO_DEST);
          break;
        }
        kmcp58_count(KMCP58E_DONE);
        // The slot is complete before _rx_put2 moves. The task reads up to _rx_put2 and so does
        // not see the half-filled slot at _rx_put1.
        p._rx_put2.store(p._rx_put1);
        exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
      }
      break;
    case kmcp58::RXS_FIND_FIELD:
      if (c == '%') {
        p._rx_state = kmcp58::RXS_GET_COMMAND;
      } else {
        p._rx_state = kmcp58::RXS_GET_FIELD;
        kmcp58_field(p, c);
      }
      break;
    case kmcp58::RXS_GET_FIELD:
      kmcp58_field(p, c);
      break;
    default:
      p._rx_state = kmcp58::RXS_IDLE;
      break;
  }
  // Recorded in each state, idle included, because the "%%" tests depend on the character directly
  // before.
  p._prev_chr = c;
}

// ---- Listener task ----

DWORD kmcp58_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  KMCP58_PORT* p = kmcp58_port_of(lport);
  if (lport >= KMCP58_LPORTS || p == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // Copied once, since removal resets task_no in the record.
  const TASKHDL self = p->task_no;
  // Messages that arrive during this wait stay in the ring and are applied afterwards.
  _cfg_setup_wait(__FILE__, __LINE__);
  while (!exec_task_return(self)) {
    // The ring indexes, not the posts, say what is waiting, so one wake-up may serve several
    // messages.
    exec_mailbox_pend(nullptr, &p->rx_rdy, KMCP58_WAIT_MS);
    if (exec_task_return(self)) break;
    kmcp58_rx_message_process(p);
  }
  return 0;
}

void kmcp58_rx_message_process(KMCP58_PORT* port) {
  if (port == nullptr) return;
  KMCP58_PORT& p = *port;
  while (p._rx_get.load() != p._rx_put2.load()) {
    // _rx_get names the last slot applied; the oldest waiting message is in the one after it.
    const int slot = kmcp58_next(p._rx_get.load());
    const kmcp58::RXBUFFER& b = p._rx_buf[slot];
    if (debug_channel == 255 || debug_channel == p.logical_port)
      dbg_printf("\nKMRCP:%lu <%s> <%s> <%s> <%s> ", static_cast<unsigned long>(b.dest), b.field[0], b.field[1],
                 b.field[2], b.field[3]);
    const MEMIDX router = p.router_index;
    // Each of the eight levels is visited. Destination 7 with "CAM1" in field 1 connects output
    // "007[2]" to input "CAM1[2]"; a level without text gives the bare input name "[l]".
    for (WORD l = 1; l <= KMCP58_FIELDS; ++l) {
      char oname[KMCP58_NAME_SIZE];
      char iname[KMCP58_NAME_SIZE];
      MySnprintf(oname, sizeof oname, "%03lu[%d]", static_cast<unsigned long>(b.dest), l);
      MySnprintf(iname, sizeof iname, "%.16s[%d]", b.field[l - 1], l);
      const MEMIDX output = get_router_output_index(router, oname, 1);
      // The output is looked up first, so that no input is created for a destination the router
      // does not have.
      if (output == KMCP58_NONE) continue;
      create_router_input(router, iname, 1, CM_CREATE_NEW, 0);
      if (_router_write_names(router, output, 1, TRUE, FALSE, 1, iname, __FILE__, __LINE__))
        _tally_calc_post(1, __FILE__, __LINE__);
    }
    kmcp58_count(KMCP58E_APPLIED);
    if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, KMCP58_LED_MS);
    // Moved after the last use of b: until then the handler sees the ring as full before it could
    // come round to this slot.
    p._rx_get.store(slot);
  }
}
