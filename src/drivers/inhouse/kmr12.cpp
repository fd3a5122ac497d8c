// The R12 router driver: set-up, removal, the bus handlers, the message check and the
// preferences (see kmr12.h). The preset store is kmr12_preset.cpp.
#include "drivers/inhouse/kmr12.h"

#include <strings.h>

#include <cstdint>
#include <cstring>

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
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"
#include "tally/variable.h"

// Answers a polled serial bus as one slave and carries out the commands sent to it. The event
// handler checks incoming frames byte by byte, puts the good ones in a receive ring and wakes the
// port's task, which loads, takes or clears presets or writes crosspoints to the router. In the
// other direction the task queues messages in a transmit ring, and the handler sends one when the
// bus gives this slave its turn. The task also runs down two timers, one for the LED and one for
// storing changed presets. Preferences set the slave address and whether anything is sent.
BYTE kmr12_event[KMR12E_COUNT];
KMR12_PORT* kmr12_port_ctrl[KMR12_PORTS];
WORD kmr12_port_by_logical_port[KMR12_LPORTS];

namespace {

// Bytes from 0xD0 up steer the bus and may not occur inside a message body; 0xD0 to 0xEF are slave
// addresses. A data byte with its top bit set is sent after the escape byte 0xCF.
constexpr BYTE KMR12_POLL = 0xF8;
constexpr BYTE KMR12_SOM = 0xFA;
constexpr BYTE KMR12_ACK = 0xFB;
constexpr BYTE KMR12_NOTHING = 0xFD;
constexpr BYTE KMR12_EOM = 0xFE;
constexpr BYTE KMR12_ESCAPE = 0xCF;
constexpr BYTE KMR12_ADDRESS = 0xD0;
// The count covers the slave address byte and the message, so 2 is an address with a one-byte
// message.
constexpr int KMR12_COUNT_MIN = 2;
constexpr int KMR12_COUNT_MAX = 206;
// The checksum travels as two bytes of seven bits each, 128 * 128 values.
constexpr int KMR12_CHECK_MOD = 16384;
constexpr WORD KMR12_PREFS_SIZE = 128;
// The task runs the Router's update path and the preset file: room for both.
constexpr DWORD KMR12_STACK = 16384;

// The free driver ports, taken so that set-ups get 0, 1, 2, 3 in order.
std::mutex kmr12_pool_lock;
WORD kmr12prtfreelist[KMR12_PORTS];
WORD kmr12prttop = 0;

// One byte per counter, wrapping from 255 to 0.
void kmr12_count(KMR12_EVENT e) { kmr12_event[e] = static_cast<BYTE>(kmr12_event[e] + 1); }

bool kmr12_debug_port(LPORT lport) { return debug_channel == 255 || debug_channel == lport; }

int kmr12_next(int i) { return (i + 1) % kmr12::RING; }

void kmr12_send(KMR12_PORT& p, BYTE c) { AsyncSendChar(p.logical_port, c); }

// Drops the frame being received: the ring index goes back, the receiver idles.
void kmr12_drop(KMR12_PORT& p, KMR12_EVENT why) {
  // Going back to the old index lets the next frame reuse the slot; _rx_put2 has not moved, so the
  // task knows nothing of the dropped frame.
  p._rx_put1 = p._rx_old_put;
  p._rx_state = kmr12::RXS_IDLE;
  kmr12_count(why);
}

bool kmr12_tx_waiting(const KMR12_PORT& p) { return p._tx_put.load() != p._tx_get.load(); }

// Starts sending the next queued message.
void kmr12_tx_start(KMR12_PORT& p) {
  // The read index moves when sending starts, not when it ends. _tx_get therefore names the
  // message on the line, and kmr12::tx_write, which refuses that slot, cannot overwrite it. A
  // message whose sending is broken off is not sent again.
  const int slot = kmr12_next(p._tx_get.load());
  p._tx_get.store(slot);
  p._tx_dncount = p._tx_buf[slot].bytecount;
  p._tx_upcount = 0;
  p._tx_checksum = 0;
  kmr12_send(p, KMR12_SOM);
  AsyncEnableInterrupt(p.logical_port, 2, 2);
  p._tx_state = kmr12::TXS_BCT;
}

void kmr12_tx_stop(KMR12_PORT& p) {
  AsyncEnableInterrupt(p.logical_port, 2, 0);
  // When idle, kmr12_transmit_ready ignores further events.
  p._tx_state = kmr12::TXS_IDLE;
}

void kmr12_trace(const char* head, LPORT lport, const BYTE* bytes, WORD count) {
  if (!kmr12_debug_port(lport)) return;
  dbg_printf(head, lport);
  for (WORD i = 0; i < count; ++i) dbg_printf(i + 1 < count ? "%02x," : "%02x", bytes[i]);
}

// Joins two seven-bit halves, high one first: 0x02, 0x05 gives 2 * 128 + 5 = 261. The largest
// result is 16383.
WORD kmr12_number14(const BYTE* at) { return static_cast<WORD>((at[0] & 0x7F) * 128 + (at[1] & 0x7F)); }

// The triplets of a status or load command from `at`: the inputs of each level whose
// bit is set both in a triplet and in `mask`. The position after the last triplet, or
// 0 when the triplets run past `end` (the command is then not applied).
size_t kmr12_triplets(const BYTE* message, size_t at, size_t end, BYTE mask, WORD* inputs, bool* set) {
  // A triplet is a byte of level bits and a 14-bit input number. With mask 0x07, the bytes 41 00
  // 0A set input 10 for level index 0, and the 0x40 bit ends the list. When two triplets name the
  // same level, the later one wins. The result 0 can stand for failure because callers start well
  // past position 0.
  for (int t = 0; t < KMR12_LEVELS; ++t) {
    if (at + 3 > end) return 0;
    const BYTE bits = message[at];
    const WORD input = kmr12_number14(message + at + 1);
    at += 3;
    for (WORD m = 0; m < KMR12_LEVELS; ++m) {
      if ((bits & mask & (1u << m)) == 0) continue;
      inputs[m] = input;
      set[m] = true;
    }
    if (bits & 0x40) break;
  }
  return at;
}

// Replaces a delay already running, so a burst of commands ends in one store, timed from the last
// of them.
void kmr12_save_after(KMR12_PORT& p, int ms) { p.pstsave_timer = ms; }

}  // namespace

// ---- Records ----

KMR12_PORT* kmr12_port(LPORT lport) {
  if (lport >= KMR12_LPORTS) return nullptr;
  const WORD index = kmr12_port_by_logical_port[lport];
  // The result is null for an unmapped port, and callers treat that as nothing to do or as an
  // error.
  return index < KMR12_PORTS ? kmr12_port_ctrl[index] : nullptr;
}

// Brings a record back to its defaults before its line is opened. Left alone are ready and the
// mailbox, which outlive a removal, so a reused record does not set its mailbox up twice.
void kmr12_port_init(KMR12_PORT& p) {
  p._rx_get = 0;
  p._rx_put1 = 0;
  p._rx_put2 = 0;
  p._rx_old_put = 0;
  p._rx_upcount = p._rx_dncount = p._rx_checksum = p._rx_decode = 0;
  p._rx_state = kmr12::RXS_IDLE;
  p._rx_gtick = 0;
  p._rx_timer = 0;
  p._tx_get = 0;
  p._tx_put = 0;
  p._tx_upcount = p._tx_checksum = 0;
  p._tx_dncount = -1;
  p._tx_state = kmr12::TXS_IDLE;
  p._tx_enable = 0;
  p.device_index = KMR12_NONE;
  p.logical_port = KMR12_NONE;
  memset(p._rx_buf, 0, sizeof p._rx_buf);
  memset(p._tx_buf, 0, sizeof p._tx_buf);
  p.main_task_no = KMR12_TASK_NONE;
  p.comled_handle = KMR12_NONE;
  {
    // bus_range can be rewritten by a preference update while the task builds a power-up message
    // from it, hence the lock.
    std::lock_guard<std::mutex> hold(p.prefs_lock);
    for (WORD l = 0; l < KMR12_LEVELS; ++l)
      p.bus_range[l] = l < 3 ? kmr12::BUSRANGE{0, 40} : kmr12::BUSRANGE{KMR12_INPUT_NONE, KMR12_INPUT_NONE};
  }
  p.my_poll_no = 0;
  p.pstsave_gtick = 0;
  p.pstsave_timer = 0;
  kmr12_preset_init(&p);
}

// ---- Driver-table operations ----

BOOL kmr12_init() {
  std::lock_guard<std::mutex> hold(kmr12_pool_lock);
  kmr12prttop = 0;
  for (WORD i = KMR12_PORTS; i > 0; --i) kmr12prtfreelist[kmr12prttop++] = static_cast<WORD>(i - 1);
  // Just the mapping is reset here; records already allocated stay in kmr12_port_ctrl for reuse.
  for (WORD& w : kmr12_port_by_logical_port) w = KMR12_NONE;
  return TRUE;
}

BOOL kmr12_setup(LPORT lport, DWORD, DWORD, const char*, WORD, DEVIDX device_index, BOOL first_device) {
  // A second router gets TRUE and a warning but no driver port; kmr12_remove tells it from the
  // owner by device_index.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple KMR12 routers on one port");
    return TRUE;
  }
  if (lport >= KMR12_LPORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  const char* format = KMR12_FORMAT;
  // A format configured for the port takes the place of the default and is also published as a
  // variable, for port 3 as "_READVAR_COMM3_FORMAT".
  if (logical_port_format[lport][0]) {
    char name[40];
    MySnprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(WORD_NONE, 2, name, logical_port_format[lport]);
    format = logical_port_format[lport];
  }
  WORD index = KMR12_NONE;
  {
    std::lock_guard<std::mutex> hold(kmr12_pool_lock);
    if (kmr12prttop > 0) index = kmr12prtfreelist[--kmr12prttop];
  }
  if (index == KMR12_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return FALSE;
  }
  // Allocated at the first use of this index and kept after removal, so a later set-up finds the
  // same record.
  if (kmr12_port_ctrl[index] == nullptr) kmr12_port_ctrl[index] = new KMR12_PORT;
  KMR12_PORT& p = *kmr12_port_ctrl[index];
  const MEMIDX router = memidx_from_devidx(device_index);
  // The order matters: the defaults come first because the preferences replace just the keys they
  // name, and the mapping comes last so that a lookup by port does not meet a half-filled record.
  kmr12_port_init(p);
  p.logical_port = lport;
  kmr12_prefs_process(&p, router);
  kmr12_port_by_logical_port[lport] = index;

  LogicalPortLockInline lock(RM_KMR12, lport);
  if (p.comled_handle == KMR12_NONE)
    p.comled_handle = _comled_register4(RM_KMR12, lport, KMR12_ALIVE_MS, 0, 0, device_index, __FILE__, __LINE__);
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
  }
  if (!AsyncInstall(lport, PS_COAX, format, kmr12_interrupt, nullptr)) {
    // An unopened port gets no events, and the driver port, the mapping and the LED
    // link go back: a later set-up starts clean.
    if (p.comled_handle < COMLED_HANDLES) comled_unregister(p.comled_handle);
    p.comled_handle = KMR12_NONE;
    kmr12_port_by_logical_port[lport] = KMR12_NONE;
    std::lock_guard<std::mutex> hold(kmr12_pool_lock);
    if (kmr12prttop < KMR12_PORTS) kmr12prtfreelist[kmr12prttop++] = index;
    REPORT_ERROR(RPT_WARNING, "KMR12 serial install failure");
    return FALSE;
  }
  // Holds the router index, not the DEVIDX that was passed in. kmr12_status_update writes to this
  // router, and kmr12_remove compares against it.
  p.device_index = router;
  comm_device_port_register(router, lport);
  const TASKHDL task = exec_task_assign();
  if (task < KMR12_TASK_NONE) {
    // Set before the task is created, because the task reads its own number from the record.
    p.main_task_no = task;
    exec_message_setup(task, TRUE);
    exec_task_create_ex(task, kmr12_task, KMR12_STACK, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(lport)),
                        lport, TRUE, __FILE__, __LINE__);
  }
  AsyncEnableInterrupt(lport, 3, 1);
  return TRUE;
}

BOOL kmr12_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  KMR12_PORT* pp = kmr12_port(lport);
  if (pp == nullptr) return TRUE;
  KMR12_PORT& p = *pp;
  LogicalPortLockInline lock(RM_KMR12, lport);
  // A refused second router owns nothing here: the task, the port and the LED link are
  // the router's that set the port up, and go back with its removal (also while the
  // port's binding still holds another device, a refused router of any model) or with
  // the last device's.
  if (!last_device && memidx_from_devidx(device_index) != p.device_index) return TRUE;
  if (p.main_task_no < KMR12_TASK_NONE) {
    const TASKHDL task = p.main_task_no;
    // kmr12_message_check takes this same lock on each pass, so the task could not finish a pass
    // while it is held here. The post then wakes the task from its mailbox wait.
    lock.release();
    exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
    exec_task_delete(task);
    exec_message_setup(task, FALSE);
    exec_task_unassign(task);
    p.main_task_no = KMR12_TASK_NONE;
    lock.take();
  }
  AsyncUninstall(lport);
  // Read before the mapping is cleared, as the mapping is where the index is kept.
  const WORD index = kmr12_port_by_logical_port[lport];
  kmr12_port_by_logical_port[lport] = KMR12_NONE;
  {
    std::lock_guard<std::mutex> hold(kmr12_pool_lock);
    if (kmr12prttop < KMR12_PORTS) kmr12prtfreelist[kmr12prttop++] = index;
  }
  if (p.comled_handle < COMLED_HANDLES) {
    comled_unregister(p.comled_handle);
  } else {
    REPORT_ERROR(RPT_FATAL, "");
  }
  p.comled_handle = KMR12_NONE;
  return TRUE;
}

// Event 20 reads the preferences again for a running port. A key no longer in the text keeps its
// earlier value, since the parser changes just what it finds. Event 1 is the one answered with
// TRUE.
BOOL kmr12_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX, WORD io_event) {
  if (io_event == 20) {
    const WORD lport = _get_logical_port(RM_KMR12, pport, FALSE);
    if (KMR12_PORT* p = kmr12_port(lport)) kmr12_prefs_process(p, router_index);
  }
  return io_event == 1 ? TRUE : FALSE;
}

// ---- Port task ----

DWORD kmr12_task(void* ptr) {
  const LPORT lport = static_cast<LPORT>(reinterpret_cast<uintptr_t>(ptr));
  KMR12_PORT* pp = kmr12_port(lport);
  if (pp == nullptr) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  KMR12_PORT& p = *pp;
  const TASKHDL self = p.main_task_no;
  _cfg_setup_wait(__FILE__, __LINE__);
  inhouse_hooks.dbg_page_type_enable("KMR12 presets");
  // The stored presets are read before the first message is handled, so a load from the bus is not
  // overwritten by older stored data.
  kmr12_preset_retrieve(&p);
  // This merely queues the message; it goes out when the bus gives this slave its turn, and not at
  // all while sending is disabled.
  kmr12_send_powerup(&p);
  p._rx_gtick = static_cast<LONG>(exec_timer_tick());
  p.pstsave_gtick = p._rx_gtick;
  // The link starts out as alive and has one full period in which to be polled.
  p._rx_timer = KMR12_ALIVE_MS;
  while (!exec_task_return(self)) {
    exec_mailbox_pend(nullptr, &p.rx_rdy, KMR12_WAIT_MS);
    if (exec_task_return(self)) break;
    kmr12_task_step(p);
  }
  return 0;
}

// One pass of the task: messages first, then the two timers. Both work on measured time, because a
// pass may come early through a post or late through long work.
void kmr12_task_step(KMR12_PORT& p) {
  kmr12_message_check(p.logical_port, &p);
  const LONG now = static_cast<LONG>(exec_timer_tick());
  const int rx_elapsed = static_cast<int>(now - p._rx_gtick);
  p._rx_gtick = now;
  // The handler refills _rx_timer at each poll and this step runs it down. Once it reaches 0 the
  // LED is no longer refreshed, until polls come back.
  const int left = p._rx_timer.load() - rx_elapsed;
  if (left <= 0) {
    p._rx_timer = 0;
  } else {
    p._rx_timer = left;
    if (p.comled_handle < COMLED_HANDLES) comled_update(p.comled_handle, KMR12_ALIVE_MS);
  }
  const int save_elapsed = static_cast<int>(now - p.pstsave_gtick);
  // Moved on in each pass, even with no store pending; otherwise a new delay would be charged with
  // all the time since the last store.
  p.pstsave_gtick = now;
  if (p.pstsave_timer > 0) {
    p.pstsave_timer -= save_elapsed;
    if (p.pstsave_timer <= 0) {
      // The file is written here in the task, not in the command that changed the presets.
      kmr12_preset_store(&p);
      dbg_printf("\nKMR12 presets stored ");
      p.pstsave_timer = 0;
    }
  }
}

// ---- Bus handlers ----

void kmr12_interrupt(WORD lport, WORD type, void*) {
  KMR12_PORT* p = kmr12_port(lport);
  switch (type) {
    case AE_MODEM:
      AsyncGetPortStatus(lport, 4);
      return;
    case AE_TX_READY:
      if (p) kmr12_transmit_ready(*p);
      return;
    case AE_RECEIVE: {
      BYTE c = 0;
      // The byte is read even when the port has no record; it is then dropped.
      if (AsyncReceiveChar(lport, &c) != 0) {
        kmr12_count(KMR12E_RX_ERROR);
        return;
      }
      if (p) kmr12_receive(*p, c);
      return;
    }
    case AE_LINE: {
      BYTE c = 0;
      AsyncReceiveChar(lport, &c);
      return;
    }
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return;
  }
}

// Runs one byte through the frame: start, count, slave, message, two check bytes, end. For slave
// 3, FA 02 03 B8 01 3D FE carries the one-byte command B8: the sum is 2 + 3 + 184 = 189, which is
// 1 * 128 + 61, so the check bytes are 01 and 3D.
void kmr12_receive(KMR12_PORT& p, BYTE c) {
  const bool tx_on = p._tx_enable.load() != 0;
  const BYTE own = static_cast<BYTE>(KMR12_ADDRESS + p.my_poll_no.load());
  switch (p._rx_state) {
    case kmr12::RXS_IDLE:
      if (c == KMR12_POLL) {
        kmr12_count(KMR12E_POLL);
        p._rx_timer = KMR12_ALIVE_MS;
        if (!tx_on) return;
        // With something to send, the slave answers the poll with its own address and waits in
        // RXS_POL for the same address to come back. With nothing waiting it stays silent.
        if (kmr12_tx_waiting(p)) {
          kmr12_send(p, own);
          p._rx_state = kmr12::RXS_POL;
        }
        // A poll during a transmission means that the bus has moved on, so the rest of the message
        // is given up.
        if (p._tx_state.load() != kmr12::TXS_IDLE) kmr12_tx_stop(p);
        return;
      }
      if (c == KMR12_SOM) {
        kmr12_count(KMR12E_FRAME);
        // Remembered for kmr12_drop, which puts the index back here.
        p._rx_old_put = p._rx_put1;
        const int next = kmr12_next(p._rx_put1);
        if (next == p._rx_get.load()) {
          kmr12_count(KMR12E_RX_FULL);
          return;
        }
        p._rx_put1 = next;
        p._rx_upcount = p._rx_dncount = p._rx_checksum = 0;
        p._rx_decode = 0;
        p._rx_state = kmr12::RXS_BCT;
        return;
      }
      if (c >= KMR12_ADDRESS && c <= 0xEF) {
        // The address of another slave, or any address while sending is disabled, is left
        // unanswered.
        if (!tx_on || c != own) return;
        kmr12_count(KMR12E_ADDRESSED);
        if (!kmr12_tx_waiting(p)) {
          // Addressed directly, the slave replies even when its queue is empty.
          kmr12_send(p, KMR12_NOTHING);
          kmr12_tx_stop(p);
        } else {
          kmr12_tx_start(p);
        }
      }
      return;
    case kmr12::RXS_BCT:
      if (c < KMR12_COUNT_MIN || c > KMR12_COUNT_MAX) {
        kmr12_drop(p, KMR12E_BAD_COUNT);
        return;
      }
      p._rx_checksum += c;
      p._rx_dncount = c;
      p._rx_state = kmr12::RXS_SLV;
      return;
    case kmr12::RXS_SLV:
      // A frame for another slave is left here without an answer. The idle state then ignores its
      // remaining bytes: message and check bytes lie below 0xD0, and the end byte means nothing
      // there.
      if (c != p.my_poll_no.load()) {
        kmr12_drop(p, KMR12E_OTHER_SLAVE);
        return;
      }
      p._rx_checksum += c;
      // The address byte is part of the count, so what is left is the message alone.
      --p._rx_dncount;
      p._rx_state = kmr12::RXS_MSG;
      return;
    case kmr12::RXS_MSG: {
      if (c >= KMR12_ADDRESS) {
        kmr12_drop(p, KMR12E_CONTROL);
        return;
      }
      if (c == KMR12_ESCAPE) {
        // The escape byte stores nothing itself but supplies the top bit of the next byte: CF 05
        // becomes 0x85. It does use up one of the counted bytes.
        p._rx_decode = 0x80;
      } else {
        // Tested before each store, so a message cannot run past its slot.
        if (p._rx_upcount >= kmr12::BUFFER_SIZE) {
          kmr12_drop(p, KMR12E_OVERLONG);
          return;
        }
        p._rx_buf[p._rx_put1].buffer[p._rx_upcount++] = static_cast<BYTE>(p._rx_decode | c);
        p._rx_checksum += c;
        p._rx_decode = 0;
      }
      // The count decides where the message ends; the next two bytes are then taken as the
      // checksum.
      if (--p._rx_dncount <= 0) p._rx_state = kmr12::RXS_CS1;
      return;
    }
    case kmr12::RXS_CS1:
      p._rx_buf[p._rx_put1].checksum = static_cast<WORD>((c & 0x7F) * 128);
      p._rx_state = kmr12::RXS_CS2;
      return;
    case kmr12::RXS_CS2:
      p._rx_buf[p._rx_put1].checksum = static_cast<WORD>(p._rx_buf[p._rx_put1].checksum + (c & 0x7F));
      p._rx_state = kmr12::RXS_EOM;
      return;
    case kmr12::RXS_EOM: {
      kmr12::RXBUFFER& b = p._rx_buf[p._rx_put1];
      if (c != KMR12_EOM) {
        kmr12_drop(p, KMR12E_NO_END);
        return;
      }
      // The sum is kept whole while receiving and reduced here to the 14 bits that the two check
      // bytes can carry.
      if (b.checksum != p._rx_checksum % KMR12_CHECK_MOD) {
        kmr12_drop(p, KMR12E_CHECKSUM);
        return;
      }
      b.bytecount = static_cast<WORD>(p._rx_upcount);
      // Length and content are complete before this store makes the slot visible to the task.
      p._rx_put2.store(p._rx_put1);
      p._rx_state = kmr12::RXS_IDLE;
      kmr12_count(KMR12E_GOOD);
      exec_mailbox_post(MAILBOX_DATA{}, &p.rx_rdy);
      // Sent once the frame is in the ring. A dropped frame gets no acknowledgement.
      if (tx_on) kmr12_send(p, KMR12_ACK);
      return;
    }
    case kmr12::RXS_POL:
      // One byte decides: the own address starts the transmission, and any other byte is used up
      // and ends the wait.
      p._rx_state = kmr12::RXS_IDLE;
      if (tx_on && kmr12_tx_waiting(p) && c == own) kmr12_tx_start(p);
      return;
    default:
      p._rx_state = kmr12::RXS_IDLE;
      return;
  }
}

// Sends one byte per event, each state choosing the next byte and its successor. The sum covers
// count, address and message bytes but not the start byte. kmr12_tx_start has already sent the
// start byte and reset the counters.
void kmr12_transmit_ready(KMR12_PORT& p) {
  const kmr12::TXBUFFER& b = p._tx_buf[p._tx_get.load()];
  switch (p._tx_state.load()) {
    case kmr12::TXS_BCT: {
      // One more than the message, for the address byte that follows.
      const BYTE count = static_cast<BYTE>(b.bytecount + 1);
      kmr12_send(p, count);
      p._tx_checksum += count;
      p._tx_state = kmr12::TXS_SLV;
      return;
    }
    case kmr12::TXS_SLV: {
      const BYTE own = p.my_poll_no.load();
      kmr12_send(p, own);
      p._tx_checksum += own;
      p._tx_state = kmr12::TXS_MSG;
      return;
    }
    case kmr12::TXS_MSG:
      if (p._tx_dncount > 0 && p._tx_upcount < kmr12::BUFFER_SIZE) {
        const BYTE c = b.buffer[p._tx_upcount++];
        --p._tx_dncount;
        kmr12_send(p, c);
        p._tx_checksum += c;
        return;
      }
      // Reached when the message is used up: the same event sends the upper seven bits of the sum,
      // and the next one the lower seven.
      kmr12_send(p, static_cast<BYTE>((p._tx_checksum >> 7) & 0x7F));
      p._tx_state = kmr12::TXS_CS2;
      return;
    case kmr12::TXS_CS2:
      kmr12_send(p, static_cast<BYTE>(p._tx_checksum & 0x7F));
      p._tx_state = kmr12::TXS_EOM;
      return;
    case kmr12::TXS_EOM:
      kmr12_send(p, KMR12_EOM);
      kmr12_tx_stop(p);
      return;
    default:
      return;
  }
}

// Queues a message, or does nothing when sending is disabled. Bytes after the first that have
// their top bit set get an escape in front: B4 41 80 is stored as B4 41 CF 80, four bytes. The
// first byte, the command, goes as it is.
void kmr12::tx_write(KMR12_PORT* port, WORD bytecount, const BYTE* wpt) {
  if (port == nullptr || port->_tx_enable.load() == 0 || bytecount == 0) return;
  KMR12_PORT& p = *port;
  if (bytecount > kmr12::BUFFER_SIZE - 1) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  WORD escaped = 1;
  // The escaped length is worked out beforehand, so a message that does not fit is refused before
  // a slot is touched.
  for (WORD i = 1; i < bytecount; ++i) escaped = static_cast<WORD>(escaped + ((wpt[i] & 0x80) ? 2 : 1));
  if (escaped > kmr12::BUFFER_SIZE - 1) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const int slot = kmr12_next(p._tx_put.load());
  // The slot at _tx_get may be on the line at this moment and so counts as taken. A message that
  // finds the ring full is dropped.
  if (slot == p._tx_get.load()) {
    kmr12_count(KMR12E_TX_FULL);
    dbg_printf("\nKMR12 no tx buffers");
    return;
  }
  kmr12::TXBUFFER& b = p._tx_buf[slot];
  WORD n = 0;
  b.buffer[n++] = wpt[0];
  for (WORD i = 1; i < bytecount; ++i) {
    if (wpt[i] & 0x80) b.buffer[n++] = KMR12_ESCAPE;
    b.buffer[n++] = wpt[i];
  }
  b.bytecount = n;
  // The handler sees the message from here on, so buffer and length must be complete.
  p._tx_put.store(slot);
  kmr12_trace("\nKMR12[%d] TX: ", p.logical_port, b.buffer, n);
}

// ---- Messages ----

void kmr12_message_check(LPORT lport, KMR12_PORT* port) {
  if (port == nullptr) return;
  KMR12_PORT& p = *port;
  LogicalPortLockInline lock(RM_KMR12, lport);
  while (p._rx_get.load() != p._rx_put2.load()) {
    const int slot = kmr12_next(p._rx_get.load());
    const kmr12::RXBUFFER& b = p._rx_buf[slot];
    const WORD count = b.bytecount > kmr12::BUFFER_SIZE ? kmr12::BUFFER_SIZE : b.bytecount;
    kmr12_trace("\nKMR12[%d] RX: ", lport, b.buffer, count);
    kmr12_message_run(p, b.buffer, count);
    // The commands are read straight from the slot, which is therefore released after they have
    // run.
    p._rx_get.store(slot);
  }
}

// A frame may hold several commands in a row, and at moves over each one in turn. Each case checks
// its length before reading. A command cut short ends the frame, while those before it stay
// applied.
void kmr12_message_run(KMR12_PORT& p, const BYTE* m, WORD bytecount) {
  const size_t end = bytecount;
  size_t at = 0;
  while (at < end) {
    switch (m[at]) {
      case 0xB1: {  // preset load: group, level mask, bus, triplets
        // Five fixed bytes come before the triplets: B1 02 07 00 05 41 00 0A loads group 2, bus 5
        // with input 10 on level index 0, and the next command would start at position 8.
        if (at + 5 > end) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        const BYTE group = m[at + 1];
        const BYTE mask = m[at + 2];
        const WORD bus = kmr12_number14(m + at + 3);
        WORD inputs[KMR12_LEVELS];
        bool set[KMR12_LEVELS] = {};
        // Levels that no triplet names keep this value and reach kmr12_preset_load with it.
        for (WORD& i : inputs) i = KMR12_INPUT_NONE;
        const size_t next = kmr12_triplets(m, at + 5, end, mask, inputs, set);
        if (next == 0) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        kmr12_preset_load(&p, group, bus, inputs);
        kmr12_save_after(p, KMR12_LOAD_SAVE_MS);
        at = next;
        break;
      }
      case 0xB2:  // preset take: group, one further byte
      case 0xB3:  // clear group: group, one further byte
        if (at + 3 > end) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        // Taking a preset changes nothing stored, so just the clear starts the save delay.
        if (m[at] == 0xB2) {
          kmr12_preset_take(&p, m[at + 1]);
        } else {
          kmr12_preset_clear_group(&p, m[at + 1]);
          kmr12_save_after(p, KMR12_CLEAR_SAVE_MS);
        }
        at += 3;
        break;
      case 0xB5:  // power-up request: one further byte
        if (at + 2 > end) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        if (p._tx_enable.load() != 0) kmr12_send_powerup(&p);
        at += 2;
        break;
      case 0xB6: {  // crosspoint status: level mask, output, triplets
        if (at + 4 > end) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        const BYTE mask = m[at + 1];
        const WORD output = kmr12_number14(m + at + 2);
        // Each triplet applies on its own; all are read first, so that a command cut
        // short applies nothing.
        WORD levels[KMR12_LEVELS][KMR12_LEVELS];
        bool sets[KMR12_LEVELS][KMR12_LEVELS] = {};
        size_t pos = at + 4;
        int triplets = 0;
        bool cut = false;
        for (; triplets < KMR12_LEVELS; ++triplets) {
          if (pos + 3 > end) {
            cut = true;
            break;
          }
          const BYTE bits = m[pos];
          const WORD input = kmr12_number14(m + pos + 1);
          pos += 3;
          for (WORD l = 0; l < KMR12_LEVELS; ++l) {
            sets[triplets][l] = (bits & mask & (1u << l)) != 0;
            levels[triplets][l] = input;
          }
          if (bits & 0x40) {
            // The break skips the loop's own increment, so the last triplet is counted here.
            ++triplets;
            break;
          }
        }
        if (cut) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        for (int t = 0; t < triplets; ++t)
          for (WORD l = 0; l < KMR12_LEVELS; ++l)
            if (sets[t][l]) kmr12_status_update(&p, output, levels[t][l], static_cast<WORD>(l + 1));
        at = pos;
        break;
      }
      case 0xB8:  // clear all
        kmr12_preset_clear_all(&p);
        kmr12_save_after(p, KMR12_CLEAR_SAVE_MS);
        at += 1;
        break;
      case 0xBA:  // clear preset: group, bus
        if (at + 4 > end) {
          kmr12_count(KMR12E_TRUNCATED);
          return;
        }
        kmr12_preset_clear(&p, m[at + 1], kmr12_number14(m + at + 2));
        kmr12_save_after(p, KMR12_CLEAR_SAVE_MS);
        at += 4;
        break;
      default:  // 0xBB and unknown bytes: one byte
        at += 1;
        break;
    }
  }
}

BOOL kmr12_status_update(KMR12_PORT* port, WORD output_number, WORD input_number, WORD level_number) {
  if (port == nullptr) return FALSE;
  char oname[24];
  char iname[24];
  // Numbers on the bus start at 0 and names at 1: output 4 and input 9 on level 1 become "005[1]"
  // and "010[1]".
  MySnprintf(oname, sizeof oname, "%03d[%d]", output_number + 1, level_number);
  MySnprintf(iname, sizeof iname, "%03d[%d]", input_number + 1, level_number);
  if (kmr12_debug_port(port->logical_port))
    dbg_printf("\nKMR12[%d] ST: %04x,%04x[%x]", 0, output_number, input_number, level_number);
  const MEMIDX router = port->device_index;
  const MEMIDX output = get_router_output_index(router, oname, 1);
  // Checked before the input is created, so a status for an unknown output leaves no stray input
  // behind.
  if (output == KMR12_NONE) return FALSE;
  create_router_input(router, iname, 1, CM_CREATE_NEW, KMR12_NONE);
  if (!_router_write_names(router, output, 1, TRUE, FALSE, 1, iname, __FILE__, __LINE__)) return FALSE;
  // Tallies are recalculated just after a write that reported success.
  _tally_calc_post(1, __FILE__, __LINE__);
  return TRUE;
}

void kmr12_send_powerup(KMR12_PORT* port) {
  if (port == nullptr) return;
  kmr12::BUSRANGE ranges[KMR12_LEVELS];
  {
    std::lock_guard<std::mutex> hold(port->prefs_lock);
    // Copied under the lock, so that the message describes one consistent set of ranges and the
    // lock is not held while it is built and queued.
    memcpy(ranges, port->bus_range, sizeof ranges);
  }
  // The highest configured level is needed first, because its entry carries the 0x40 bit that ends
  // the list. With no level configured there is no message.
  int last = -1;
  for (int l = 0; l < KMR12_LEVELS; ++l)
    if (ranges[l].start < KMR12_INPUT_NONE) last = l;
  if (last < 0) return;
  BYTE body[1 + 5 * KMR12_LEVELS];
  WORD n = 0;
  body[n++] = 0xB4;
  for (int l = 0; l <= last; ++l) {
    if (ranges[l].start >= KMR12_INPUT_NONE) continue;
    // Each entry is a level bit, then start and length as 14-bit numbers. Start 0 and length 40 on
    // level index 2, when that is the last, give 44 00 00 00 28; a length of 200 would be sent as
    // 01 48.
    body[n++] = static_cast<BYTE>((1u << l) + (l == last ? 0x40 : 0));
    body[n++] = static_cast<BYTE>((ranges[l].start >> 7) & 0xFF);
    body[n++] = static_cast<BYTE>(ranges[l].start & 0x7F);
    body[n++] = static_cast<BYTE>((ranges[l].length >> 7) & 0xFF);
    body[n++] = static_cast<BYTE>(ranges[l].length & 0x7F);
  }
  kmr12::tx_write(port, n, body);
}

// ---- Preferences ----

void kmr12_prefs_process(KMR12_PORT* port, MEMIDX router_index) {
  if (port == nullptr) return;
  // Starts empty and is closed again after the call, so the parser gets a terminated string in
  // either case.
  char text[KMR12_PREFS_SIZE] = "";
  router_prefs_retrieve(router_index, text, sizeof text);
  text[sizeof text - 1] = '\0';
  kmr12_prefs_parse(*port, text);
}

// Looks for three keys, in upper or lower case and at any position in the text; other text is
// passed over one character at a time. A value runs up to the next ";".
void kmr12_prefs_parse(KMR12_PORT& p, const char* text) {
  const size_t length = strlen(text);
  // A key is skipped with its separator, never past the end of the text.
  auto skip = [length](size_t at, size_t n) { return at + n < length ? at + n : length; };
  int level = 0;      // BusSize: the level being read
  bool in_length = false;
  size_t at = 0;
  while (at < length) {
    if (strncasecmp(text + at, "BusSize", 7) == 0) {
      std::lock_guard<std::mutex> hold(p.prefs_lock);
      // The digits are added onto these fields one by one, so they must start at 0. A level
      // missing from the text ends with start 0 and length 0.
      for (kmr12::BUSRANGE& r : p.bus_range) r = kmr12::BUSRANGE{0, 0};
      at = skip(at, 8);
      for (; at < length && text[at] != ';' && level < KMR12_LEVELS; ++at) {
        const char c = text[at];
        kmr12::BUSRANGE& r = p.bus_range[level];
        WORD& field = in_length ? r.length : r.start;
        if (c >= '0' && c <= '9') {
          // "BusSize=0,40,0,24" gives level index 0 start 0, length 40, and level index 1 start 0,
          // length 24. Any non-digit is a separator on its own, so a comma followed by a blank
          // counts as two and moves the numbers along.
          field = static_cast<WORD>(field * 10 + (c - '0'));
        } else if (in_length) {
          in_length = false;
          ++level;
        } else {
          in_length = true;
        }
      }
      continue;
    }
    if (strncasecmp(text + at, "SlaveAddress", 12) == 0) {
      BYTE value = 0;
      for (at = skip(at, 13); at < length && text[at] != ';'; ++at)
        if (text[at] >= '0' && text[at] <= '9') value = static_cast<BYTE>(value * 10 + (text[at] - '0'));
      // 31 is the highest address, as 0xD0 + 31 = 0xEF is the last address byte. A value outside
      // the range leaves the current address in force.
      if (value < 32) p.my_poll_no = value;
      continue;
    }
    if (strncasecmp(text + at, "TxEnable", 8) == 0) {
      int value = 0;
      // The limit stops the growth at six digits, far from the end of an int.
      for (at = skip(at, 9); at < length && text[at] != ';'; ++at)
        if (text[at] >= '0' && text[at] <= '9' && value < 100000) value = value * 10 + (text[at] - '0');
      // Zero makes the port a pure listener: no poll answers, no acknowledgements, and nothing
      // queued. Any other value enables sending.
      p._tx_enable = value;
      continue;
    }
    ++at;
  }
}
