// BTS master-control switcher over its MPK bus: records, set-up and removal, the port
// task, the status cycle and the mapping of status bits onto "PGM", "PST" and "BP".
#include "drivers/switcher/mpk3040.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Turns status frames from the MPK bus into tally names on the routers. Bus events enter through
// mpk3040_interrupt, and the link wakes the port's task through its mailbox. Each pass of the task
// decodes the waiting frames into the status bytes of the addressed device and restarts a settle
// timer; when that timer runs out, mpk3040_status_apply writes the bytes to the routers. Port and
// device records live in fixed tables handed out by free lists, so mpk3040_init must run before
// the first set-up. Set-up, removal and the passes change these records under the port lock.
MPK3040_PORT mpk3040_port_ctrl[MPK3040_PORTS];
MPK3040_DEVICE mpk3040_device_ctrl[MPK3040_DEVICES];
// Holds the index of the port record serving a logical port; MPK3040_PORTS means that none does.
WORD mpk3040_port_by_logical_port[13];
// One event buffer, which the link of each port record is pointed at.
BYTE mpk3040a_event[MPK3040_EVENT_SIZE];

namespace {

constexpr WORD MPK3040_MODEL = 16;  // RM_BTSMPKA
constexpr const char* MPK3040_FORMAT = "38400/8/e/2";
// Marks a status bit that stands for no input. Such a bit can still have a kind, as the bypass bit
// does.
constexpr BYTE MPK3040_NO_INPUT = 0xFF;

enum MPK3040_KIND : BYTE { MPK3040_NONE = 0, MPK3040_PROGRAM = 1, MPK3040_PRESET = 2, MPK3040_BYPASS = 3 };

struct MPK3040_INPUT {
  BOOL preset;
  const char* name;
};
// mpk3040_tallies refers to these entries by index, so their order must not change. No status bit
// refers to the last two; they exist so that set-up creates the inputs that mpk3040_bypass_update
// writes by name.
constexpr MPK3040_INPUT mpk3040_inputs[6] = {
    {TRUE, "A"}, {TRUE, "B"}, {FALSE, "K1"}, {FALSE, "K2"}, {FALSE, "BP"}, {FALSE, "PGM"},
};

// Input and kind of each status bit; only bytes 0 and 1 carry any.
constexpr BYTE mpk3040_tallies[2][8] = {
    {0, 1, MPK3040_NO_INPUT, MPK3040_NO_INPUT, MPK3040_NO_INPUT, MPK3040_NO_INPUT, 2, 3},
    {2, 3, MPK3040_NO_INPUT, MPK3040_NO_INPUT, MPK3040_NO_INPUT, MPK3040_NO_INPUT, MPK3040_NO_INPUT,
     MPK3040_NO_INPUT},
};
// Read in step with mpk3040_tallies, bit 0 first. Bit 2 of byte 0 has no entry in either table
// because mpk3040_process_status_bits uses it as the transition flag.
constexpr BYTE mpk3040_tally_info[2][8] = {
    {MPK3040_PROGRAM, MPK3040_PROGRAM, MPK3040_NONE, MPK3040_BYPASS, MPK3040_NONE, MPK3040_NONE, MPK3040_PROGRAM,
     MPK3040_PROGRAM},
    {MPK3040_PRESET, MPK3040_PRESET, MPK3040_NONE, MPK3040_NONE, MPK3040_NONE, MPK3040_NONE, MPK3040_NONE,
     MPK3040_NONE},
};

// Both free lists are stacks: the top value is the number of free records, and the next one handed
// out sits just below it.
WORD mpk3040prtfreelist[MPK3040_PORTS];
WORD mpk3040prttop = 0;
WORD mpk3040devfreelist[MPK3040_DEVICES];
WORD mpk3040devtop = 0;
// Shared by all ports, so the first pass to run on any port after a send takes the flag and
// reports it.
std::atomic<BOOL> mpk3040_main_is_back_sent{FALSE};

// Callback through which the link reaches a device record from its number; a number out of range
// gives null.
MPK_LINK_DEVICE* mpk3040_link_device(WORD device) {
  return device < MPK3040_DEVICES ? &mpk3040_device_ctrl[device].link : nullptr;
}

// A result of MPK3040_PORTS means "no record", and callers must test for it before indexing
// mpk3040_port_ctrl.
WORD mpk3040_port_of(LPORT lport) {
  return lport < SWITCHER_LPORTS ? mpk3040_port_by_logical_port[lport] : MPK3040_PORTS;
}

// Callback for the link: posts the mailbox that mpk3040_task waits on. It finds the port through
// the map, so a port already given back is ignored.
void mpk3040_wake(LPORT lport) {
  const WORD p = mpk3040_port_of(lport);
  if (p < MPK3040_PORTS) mpk_link_post(mpk3040_port_ctrl[p].rx_rdy, mpk3040_port_ctrl[p].ready);
}

BOOL mpk3040_pgmout_update(MEMIDX router, const char* name, BOOL on) {
  return _router_write_names_by_output_name(router, "PGM", 1, on, TRUE, 1, name, __FILE__, __LINE__);
}
BOOL mpk3040_pstout_update(MEMIDX router, const char* name, BOOL on) {
  return _router_write_names_by_output_name(router, "PST", 1, on, TRUE, 1, name, __FILE__, __LINE__);
}
// Unlike the two updates above, the state picks the name that is written and is not passed on as
// the on/off value: bypass on writes "BP", bypass off writes "PGM".
BOOL mpk3040_bypass_update(MEMIDX router, BOOL on) {
  return _router_write_names_by_output_name(router, "BP", 1, TRUE, FALSE, 1, on ? "BP" : "PGM", __FILE__, __LINE__);
}

// One status byte onto the router; TRUE when the router changed.
BOOL mpk3040_router_update(MEMIDX router, WORD b, BYTE v) {
  // A zero in byte 0 is ignored, so "PGM" keeps what it had, while a zero in byte 1 is processed
  // and switches K1 and K2 off in "PST". Bytes 2 to 4 stop here, which also keeps b inside the
  // two-row tables.
  if (!((b == 0 && v != 0) || b == 1)) return FALSE;
  BOOL changed = FALSE;
  // Remembers A, the first preset input met, until the bit of B is reached; "PST" can be decided
  // only when both are known.
  WORD first_input = MPK3040_NO_INPUT;
  BOOL first_on = FALSE;
  for (WORD j = 0; j < 8; ++j) {
    const BOOL on = (v >> j) & 1 ? TRUE : FALSE;
    const BYTE input = mpk3040_tallies[b][j];
    const BYTE kind = mpk3040_tally_info[b][j];
    if (input == MPK3040_NO_INPUT) {
      // The results are gathered with |=, which does not short-circuit, so each write is made even
      // after an earlier one reported a change.
      if (kind == MPK3040_BYPASS) changed |= mpk3040_bypass_update(router, on);
      continue;
    }
    const char* name = mpk3040_inputs[input].name;
    if (kind == MPK3040_PROGRAM) changed |= mpk3040_pgmout_update(router, name, on);
    if (mpk3040_inputs[input].preset) {
      // With v = 0x01, A is on and B off: "PGM" gets A, then "PST" loses A and gains B. With v =
      // 0x02 it is the reverse. If A and B are equal, as in 0x03, neither branch runs and "PST"
      // stays as it was.
      if (first_input == MPK3040_NO_INPUT) {
        first_input = input;
        first_on = on;
      } else if (!first_on && on) {
        // "PST" holds whichever of A and B is not on air.
        changed |= mpk3040_pstout_update(router, name, FALSE);
        changed |= mpk3040_pstout_update(router, mpk3040_inputs[first_input].name, TRUE);
      } else if (first_on && !on) {
        changed |= mpk3040_pstout_update(router, mpk3040_inputs[first_input].name, FALSE);
        changed |= mpk3040_pstout_update(router, name, TRUE);
      }
    } else if (kind == MPK3040_PRESET) {
      // Reached for K1 and K2 in byte 1; they have no opposite number, so the bit goes to "PST"
      // directly.
      changed |= mpk3040_pstout_update(router, name, on);
    }
  }
  // One recalculation for the whole byte, and none if the router already showed this state.
  if (changed) _tally_calc_post(1, __FILE__, __LINE__);
  return changed;
}

bool mpk3040_traced(const MPK3040_PORT& p) {
  return debug_channel == p.logical_port && (debug_output_verbosity & 0x1);
}

// Opens a status cycle unless one is running. rx_check_time doubles as the marker: MPK3040_IDLE_MS
// means no cycle, so later frames of the same burst return at the first line and keep what has
// been collected.
void mpk3040_status_process_start(MPK3040_PORT& p) {
  if (p.rx_check_time != MPK3040_IDLE_MS) return;
  if (mpk3040_traced(p)) dbg_printf("\nprcstart ");
  p.rx_check_time = MPK3040_CYCLE_MS;
  // The flags of all devices on the port are reset, but pvalue is kept: a byte that does not
  // arrive in this cycle is applied with its last known value.
  for (WORD i = 0; i < p.device_count; ++i)
    for (MPK3040_PBYTE& pb : mpk3040_device_ctrl[p.devices[i]].pbyte) {
      pb.first = TRUE;
      pb.change = FALSE;
      pb.update = FALSE;
    }
  p.pbyte_message_count = 0;
}

// Gives the settle time after a status value. Without a transition it is 20 ms. During one it
// depends on how many values came before in the cycle: 2000, then 500, then 30 ms. It counts
// values and not frames, so a single message carrying three bytes goes through all three steps and
// ends at 30.
LONG mpk3040_get_pbyte_interval(MPK3040_PORT& p) {
  LONG interval = 20;
  if (p.transition) interval = p.pbyte_message_count == 0 ? 2000 : p.pbyte_message_count == 1 ? 500 : 30;
  if (mpk3040_traced(p))
    dbg_printf("\ngetintvl msg:%d intvl:%ld trn %d", p.pbyte_message_count, static_cast<long>(interval), p.transition);
  ++p.pbyte_message_count;
  return interval;
}

void mpk3040_process_status_bits(MPK3040_PORT& p, WORD device, WORD b, BYTE v, LONG elapsed) {
  MPK3040_PBYTE& pb = mpk3040_device_ctrl[device].pbyte[b];
  if (mpk3040_traced(p))
    dbg_printf("\nprcbits: byte:%d=0x%02x timer %ld elapsed %ld ", b, v, static_cast<long>(p.pbyte_message_timer),
               static_cast<long>(elapsed));
  // A byte seen before in this cycle replaces the earlier value and restarts the timer, so the
  // last value of a burst is the one applied.
  if (!pb.first) {
    pb.pvalue = v;
    pb.change = TRUE;
    p.pbyte_message_timer = mpk3040_get_pbyte_interval(p);
  } else {
    // Must precede the call for the interval, which depends on the flag. Only a device's first
    // byte 0 in a cycle sets it; repeats take the other branch.
    if (b == 0) p.transition = (v & 0x04) ? TRUE : FALSE;
    pb.pvalue = v;
    pb.first = FALSE;
    // The wait that has just ended is added because mpk3040_task_pass subtracts it later in the
    // same pass. After a wait of 400 ms the timer is set to 20 + 400 = 420 and drops to 20, so the
    // full interval still lies ahead.
    p.pbyte_message_timer = mpk3040_get_pbyte_interval(p) + elapsed;
    pb.update = TRUE;
  }
  // A valid number here tells the pass that there is status to apply when the timer runs out.
  p.pbyte_message_device_no = device;
}

// The cycle's state onto each router whose device had status in it.
void mpk3040_status_apply(MPK3040_PORT& p) {
  for (WORD i = 0; i < p.device_count; ++i) {
    MPK3040_DEVICE& d = mpk3040_device_ctrl[p.devices[i]];
    bool heard = false;
    for (const MPK3040_PBYTE& pb : d.pbyte) heard = heard || pb.update;
    // A device that sent nothing in this cycle is skipped, so its router is not rewritten because
    // of a neighbour on the same port.
    if (!heard) continue;
    if (mpk3040_traced(p) && (d.pbyte[0].pvalue & 0x03) == 0x03) dbg_printf("\nPRCTMO: 2 bits set ! ");
    for (WORD b = 0; b < MPK3040_STATUS_BYTES; ++b) {
      if (d.device_index != WORD_NONE) mpk3040_router_update(d.device_index, b, d.pbyte[b].pvalue);
      if (mpk3040_traced(p)) dbg_printf("\nprctimeout byte%d:%02x done ", b, d.pbyte[b].pvalue);
    }
    // Cleared once the bytes are written, so the same values are not applied again.
    for (MPK3040_PBYTE& pb : d.pbyte) {
      pb.first = TRUE;
      pb.update = FALSE;
      pb.change = FALSE;
    }
  }
  p.transition = FALSE;
  p.pbyte_message_device_no = MPK3040_DEVICES;
}

// Searches just this port's devices and returns MPK3040_DEVICES if none has the number.
WORD mpk3040_device_by_long(const MPK3040_PORT& p, DWORD long_poll_no) {
  for (WORD i = 0; i < p.device_count; ++i)
    if (mpk3040_device_ctrl[p.devices[i]].link.long_poll_no == long_poll_no) return p.devices[i];
  return MPK3040_DEVICES;
}

// Acts on one received frame by its first byte. An MDP message ties a device's long poll number to
// a short one; status frames carry the short number, which mpk_link_device_on turns back into a
// device. Frames too short for the bytes read from them, or for a device not on this port, are
// dropped.
void mpk3040_frame(MPK3040_PORT& p, const MPK_RXSLOT& f, LONG elapsed) {
  const BYTE s = f.poll_no;
  const BYTE* m = f.buffer;
  const WORD n = f.bytecount;
  if (n == 0) return;
  switch (m[0]) {
    case MPK_MDP: {
      if (n < 6) break;
      const DWORD long_poll = mpk_link_long_poll(m);
      if (debug_channel == p.logical_port)
        dbg_printf("\nMPK3040(%d) MDP %08lx sp %02x get %d put %d", p.logical_port,
                   static_cast<unsigned long>(long_poll), m[5], p.link.rx_get.load(), p.link.rx_put2.load());
      const WORD device = mpk3040_device_by_long(p, long_poll);
      // No acknowledgement goes out for a long poll number that is not set up here, and MPK_ALL
      // cannot be given to a single device.
      if (device >= MPK3040_DEVICES || m[5] == MPK_ALL) break;
      AsyncSendSingleChar(p.logical_port, MPK_ACK);
      mpk_link_assign(p.link, device, m[5]);
      break;
    }
    case MPK_RES:
      if (s != MPK_ALL) mpk3040_reset(p.logical_port, s);
      break;
    case MPK_PIN:
      if (s != MPK_ALL && n >= 2) mpk3040_send_byte_in(p.logical_port, s, m[1]);
      break;
    case MPK_POT: {
      const WORD device = mpk_link_device_on(p.link, s);
      // Limiting the byte number to 4 keeps it inside the five entries of pbyte.
      if (device >= MPK3040_DEVICES || n < 3 || m[1] > 4) break;
      mpk3040_status_process_start(p);
      mpk3040_process_status_bits(p, device, m[1], m[2], elapsed);
      break;
    }
    case MPK_POS: {
      const WORD device = mpk_link_device_on(p.link, s);
      // m[1] is the first byte number and m[2] the count. The sum is formed as int and cannot
      // wrap: 200 + 100 is 300 and is refused.
      if (device >= MPK3040_DEVICES || n < 3 || m[1] + m[2] > MPK3040_STATUS_BYTES) break;
      // Only the values the message carries.
      const WORD count = std::min<WORD>(m[2], static_cast<WORD>(n - 3));
      // Must come before the cycle is opened: without a value no timer would be set, and the port
      // would stay on the short wait with nothing to end it.
      if (count == 0) break;
      mpk3040_status_process_start(p);
      for (WORD i = 0; i < count; ++i)
        mpk3040_process_status_bits(p, device, static_cast<WORD>(m[1] + i), m[3 + i], elapsed);
      break;
    }
    default:
      break;
  }
}

void mpk3040_free_port(WORD port) {
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  // The map entry is cleared only while it still points at this record, so a newer record for the
  // same logical port is not cut off.
  if (p.logical_port < SWITCHER_LPORTS && mpk3040_port_by_logical_port[p.logical_port] == port)
    mpk3040_port_by_logical_port[p.logical_port] = MPK3040_PORTS;
  if (mpk3040prttop < MPK3040_PORTS) mpk3040prtfreelist[mpk3040prttop++] = port;
}

// WORD_NONE in device_index marks the record as free, and mpk3040_device_dump skips it for that
// reason.
void mpk3040_free_device(WORD device) {
  MPK3040_DEVICE& d = mpk3040_device_ctrl[device];
  d.device_index = WORD_NONE;
  d.port = MPK3040_PORTS;
  if (mpk3040devtop < MPK3040_DEVICES) mpk3040devfreelist[mpk3040devtop++] = device;
}

// The port given back as set-up found it: LED, serial port, record.
void mpk3040_port_release(WORD port) {
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  if (p.comled_handle != WORD_NONE) {
    comled_unregister(p.comled_handle);
    p.comled_handle = WORD_NONE;
  }
  // A port set up through mpk3040_attach has no serial port installed, so there is nothing to
  // uninstall.
  if (p.installed) {
    AsyncUninstall(p.logical_port);
    p.installed = FALSE;
  }
  mpk3040_free_port(port);
}

// Common body of mpk3040_setup and mpk3040_attach; serial decides whether the serial port, LED and
// task are included. The first device takes a port record, later ones find it through the map. A
// failure gives back what this call took and leaves a port that was already in use alone.
BOOL mpk3040_setup_device(LPORT lport, DWORD long_poll_no, DEVIDX device_index, BOOL first_device, bool serial) {
  if (lport >= SWITCHER_LPORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  SwitcherPortLock lock(MPK3040_MODEL, lport);
  switcher_hooks.dbg_page_type_enable("MPK3040 devices");
  bool port_taken = false;
  // If the logical port already has a record, it is reused even when the caller says this is the
  // first device.
  if (first_device && mpk3040_port_of(lport) >= MPK3040_PORTS) {
    if (mpk3040prttop == 0) {
      REPORT_ERROR(RPT_WARNING, "mpk3040: no free port record");
      return FALSE;
    }
    const WORD port = mpk3040prtfreelist[--mpk3040prttop];
    MPK3040_PORT& p = mpk3040_port_ctrl[port];
    p.logical_port = lport;
    p.device_count = 0;
    p.pbyte_message_timer = 0;
    p.pbyte_message_device_no = MPK3040_DEVICES;
    p.pbyte_message_count = 0;
    p.transition = FALSE;
    p.rx_check_time = MPK3040_IDLE_MS;
    mpk_link_port_clear(p.link, MPK_VARIANT_BTS, lport, mpk3040_link_device, mpk3040_wake);
    p.link.events = mpk3040a_event;
    // Entered before the serial port is installed, because mpk3040_interrupt finds its record
    // through this map and drops events without it.
    mpk3040_port_by_logical_port[lport] = port;
    port_taken = true;
    // The mailbox is set up once per record and stays with it: releasing a port does not clear
    // ready, so a later set-up skips this.
    if (!p.ready) {
      exec_mailbox_setup(&p.rx_rdy);
      p.ready = TRUE;
    }
    if (serial) {
      if (!AsyncInstallEx2(lport, PS_RS485, MPK3040_FORMAT, mpk3040_interrupt, nullptr, ASYNC_OPT_BREAK_CHAR)) {
        REPORT_ERROR(RPT_WARNING, "mpk3040: port cannot be installed");
        // Nothing but the port record has been taken at this point, so freeing it is enough.
        mpk3040_free_port(port);
        return FALSE;
      }
      p.installed = TRUE;
      _AsyncEnableInterrupt(lport, 0x13, 0x11, __LINE__);
    }
  }
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) {
    REPORT_ERROR(RPT_WARNING, "mpk3040: port not set up");
    return FALSE;
  }
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  if (mpk3040devtop == 0) {
    REPORT_ERROR(RPT_WARNING, "mpk3040: no free device record");
    // Only a port taken by this very call is released; otherwise other devices may still be using
    // it.
    if (port_taken) mpk3040_port_release(port);
    return FALSE;
  }
  // One LED entry serves the whole port, so further devices on it register none.
  if (serial && p.comled_handle == WORD_NONE)
    p.comled_handle = _comled_register4(MPK3040_MODEL, lport, 4000, 0, 0, device_index, __FILE__, __LINE__);
  const WORD device = mpk3040devfreelist[--mpk3040devtop];
  MPK3040_DEVICE& d = mpk3040_device_ctrl[device];
  mpk_link_device_clear(d.link, long_poll_no);
  d.device_index = router;
  d.port = port;
  for (MPK3040_PBYTE& pb : d.pbyte) pb = MPK3040_PBYTE{};
  // Added after the record is filled in, since frames reach devices through this list. It has as
  // many slots as there are device records, so a record that could be taken also finds room.
  p.devices[p.device_count++] = device;
  comm_device_port_register(router, device);
  static const struct {
    const char* name;
    OUTPUT_TYPE type;
  } outputs[] = {{"PGM", OPT_MIXER}, {"PST", OPT_SWITCH}, {"BP", OPT_SWITCH}};
  // A failed output is reported but does not stop the set-up, which still returns TRUE.
  for (const auto& o : outputs)
    if (create_router_output(router, o.name, 1, o.type, CT_PREDEFINED, CM_CREATE_NEW, 0) == WORD_NONE)
      REPORT_ERROR(RPT_SOFTWARE, "");
  for (const MPK3040_INPUT& in : mpk3040_inputs) create_router_input(router, in.name, 1, CM_CREATE_NEW, 0);
  // Comes after the port record is in the map, because mpk3040_task looks it up at its start and
  // ends at once if there is none.
  if (serial) mpk_link_task_start(p.task_no, mpk3040_task, 4000, lport);
  lock.release();
  if (serial) dbg_printf("\nMPK3040 Version \"F\" installed ");
  return TRUE;
}

}  // namespace

BOOL mpk3040_init() {
  for (WORD i = 0; i < MPK3040_PORTS; ++i) {
    // Filled in reverse so that record 0 is handed out first: with six ports the list holds 5, 4,
    // 3, 2, 1, 0 and is taken from the end.
    mpk3040prtfreelist[i] = static_cast<WORD>(MPK3040_PORTS - 1 - i);
    MPK3040_PORT& p = mpk3040_port_ctrl[i];
    p.task_no = TASK_NONE;
    p.device_count = 0;
    p.comled_handle = WORD_NONE;
    p.installed = FALSE;
    p.pbyte_message_timer = 0;
    p.pbyte_message_device_no = MPK3040_DEVICES;
    p.rx_check_time = MPK3040_IDLE_MS;
    mpk_link_port_clear(p.link, MPK_VARIANT_BTS, 0, mpk3040_link_device, mpk3040_wake);
    p.link.events = mpk3040a_event;
  }
  mpk3040prttop = MPK3040_PORTS;
  for (WORD i = 0; i < MPK3040_DEVICES; ++i) {
    mpk3040devfreelist[i] = static_cast<WORD>(MPK3040_DEVICES - 1 - i);
    mpk3040_device_ctrl[i].device_index = WORD_NONE;
    mpk3040_device_ctrl[i].port = MPK3040_PORTS;
  }
  mpk3040devtop = MPK3040_DEVICES;
  for (WORD& w : mpk3040_port_by_logical_port) w = MPK3040_PORTS;
  mpk3040_main_is_back_sent = FALSE;
  return TRUE;
}

BOOL mpk3040_setup(LPORT lport, DWORD device_address1, DWORD, const char*, WORD, DEVIDX device_index,
                   BOOL first_device) {
  return mpk3040_setup_device(lport, device_address1, device_index, first_device, true);
}

BOOL mpk3040_attach(LPORT lport, DWORD long_poll_no, DEVIDX device_index, BOOL first_device) {
  return mpk3040_setup_device(lport, long_poll_no, device_index, first_device, false);
}

BOOL mpk3040_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  const WORD port = mpk3040_port_of(lport);
  // With no record for the logical port there is nothing to undo, and the removal counts as done.
  if (port >= MPK3040_PORTS) return TRUE;
  const WORD device = get_device_logical_port(memidx_from_devidx(device_index));
  SwitcherPortLock lock(MPK3040_MODEL, lport);
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  // The port goes with the last of its own devices, also while the port's binding still
  // holds another device (a router of another model refused on the line); the removal
  // of a device the port does not serve, or of one while another is left, keeps it.
  const bool served = device < MPK3040_DEVICES && mpk3040_device_ctrl[device].port == port &&
                      mpk3040_device_ctrl[device].device_index == memidx_from_devidx(device_index) &&
                      std::find(p.devices, p.devices + p.device_count, device) != p.devices + p.device_count;
  if (last_device || (served && p.device_count == 1)) {
    if (p.comled_handle == WORD_NONE && p.installed) REPORT_ERROR(RPT_WARNING, "MPK3040 without LED entry");
    // The task is stopped before the release, since its passes work on this record, LED and serial
    // port.
    mpk_link_task_stop(p.task_no, lock);
    mpk3040_port_release(port);
  }
  // Runs even if the port was just released: the record is a table entry whose device list is
  // still intact.
  if (device < MPK3040_DEVICES && mpk3040_device_ctrl[device].port == port) {
    WORD* end = p.devices + p.device_count;
    WORD* at = std::find(p.devices, end, device);
    if (at != end) {
      // Closes the gap and keeps the set-up order: removing 5 from 3, 5, 6 leaves 3, 6.
      std::copy(at + 1, end, at);
      --p.device_count;
    }
    mpk_link_drop(p.link, device);
    // Comes last because it overwrites the port number that ties the device to this port.
    mpk3040_free_device(device);
  }
  return TRUE;
}

void mpk3040_interrupt(WORD lport, WORD event, void*) {
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) return;
  mpk_link_event(mpk3040_port_ctrl[port].link, event);
}

BOOL mpk3040_send_main_is_back(LPORT lport, BYTE poll_no) {
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) return FALSE;
  // Set whatever the send returns; the report itself is made by the next task pass.
  mpk3040_main_is_back_sent = TRUE;
  return mpk_link_send_main_is_back(mpk3040_port_ctrl[port].link, poll_no);
}

BOOL mpk3040_send_byte_in(LPORT lport, BYTE poll_no, BYTE byte_no) {
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) return FALSE;
  return mpk_link_send_byte_in(mpk3040_port_ctrl[port].link, poll_no, byte_no, 0);
}

// Called with MPK_ALL when the port has been silent for an idle wait, and with a single poll
// number when the switcher sends a reset. The silent case can recur with each idle wait, so it is
// reported only while this port is being debugged.
void mpk3040_reset(LPORT lport, BYTE poll_no) {
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) return;
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  if (poll_no == MPK_ALL) {
    if (debug_channel == lport) {
      char text[48];
      snprintf(text, sizeof text, "mpk3040 port %d timeout reset", lport);
      REPORT_ERROR(RPT_DEBUG, text);
    }
  } else {
    char text[48];
    snprintf(text, sizeof text, "mpk3040 port %d reset received", lport);
    REPORT_ERROR(RPT_DEBUG, text);
  }
  mpk_link_reset(p.link, poll_no, p.devices, p.device_count);
}

// Order matters here: flags are handled first, then waiting frames, then the timer. Frames add the
// elapsed time to the timer, and the step after them takes it off again.
WORD mpk3040_task_pass(LPORT lport, BOOL posted, LONG elapsed) {
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) return MPK3040_IDLE_MS;
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  SwitcherPortLock lock(MPK3040_MODEL, lport);
  if (!posted) {
    // Only a wait that ran out in the idle state counts as silence. During a cycle the wait is 20
    // ms and running out is normal, so the link is not reset then.
    if (p.rx_check_time == MPK3040_IDLE_MS) mpk3040_reset(lport, MPK_ALL);
  } else if (p.comled_handle != WORD_NONE) {
    _comled_update(p.comled_handle, 4000, __FILE__, __LINE__);
  }
  if (mpk3040_main_is_back_sent.exchange(FALSE) || p.link.main_is_back_sent.exchange(FALSE))
    REPORT_ERROR(RPT_INFO, "mkp3040 main_is_back sent");
  // Exchange reads and clears in one step, so a reset signalled meanwhile is kept for the next
  // pass.
  if (p.link.reset.exchange(0) == 1) {
    for (WORD i = 0; i < p.device_count; ++i) mpk3040_device_ctrl[p.devices[i]].link.reset = TRUE;
    REPORT_ERROR(RPT_INFO, "mkp3040 port reset");
  }
  while (const MPK_RXSLOT* f = mpk_link_next_frame(p.link)) mpk3040_frame(p, *f, elapsed);
  if (p.pbyte_message_timer > 0) {
    p.pbyte_message_timer -= elapsed;
    if (mpk3040_traced(p))
      dbg_printf("\nprctimer byte%d timer:%ld elapsed %ld ", 0, static_cast<long>(p.pbyte_message_timer),
                 static_cast<long>(elapsed));
    if (p.pbyte_message_timer <= 0) {
      p.pbyte_message_timer = 0;
      if (p.pbyte_message_device_no < MPK3040_DEVICES)
        mpk3040_status_apply(p);
      else
        REPORT_ERROR(RPT_SOFTWARE, "");
      // Ends the cycle, which lets the next status frame open a new one and brings back the long
      // wait.
      p.rx_check_time = MPK3040_IDLE_MS;
    }
  }
  // While a cycle runs this is 20 ms, so the settle timer is counted down in short steps even if
  // nothing arrives.
  return p.rx_check_time;
}

DWORD mpk3040_task(void* user) {
  const LPORT lport = mpk_link_task_lport(user);
  const WORD port = mpk3040_port_of(lport);
  if (port >= MPK3040_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  MPK3040_PORT& p = mpk3040_port_ctrl[port];
  const TASKHDL self = p.task_no;
  WORD wait = MPK3040_IDLE_MS;
  while (!exec_task_return(self)) {
    LONG elapsed = 0;
    const RETURN_CODE rc = exec_mailbox_pend2(nullptr, &p.rx_rdy, switcher_ms(wait), &elapsed);
    // The wait is scaled by the time seam; the status timers count nominal time.
    const LONG nominal = wait == 0 ? elapsed : static_cast<LONG>(elapsed * static_cast<LONG>(wait) /
                                                                 static_cast<LONG>(switcher_ms(wait)));
    // If a nominal wait of 1000 ms is scaled to 50 and 10 ms pass, the pass is told 10 * 1000 / 50
    // = 200 ms.
    wait = mpk3040_task_pass(lport, rc == RET_OK ? TRUE : FALSE, nominal);
  }
  return 0;
}

// Writes one line for the first bound record at or after *device_no and stores that record's
// number there. The caller must add one before the next call, or it gets the same line again. When
// none is left, it returns 0 with an empty buffer and an unchanged number.
WORD mpk3040_device_dump(char* buffer, WORD length, WORD* device_no) {
  if (buffer == nullptr || length == 0 || device_no == nullptr) return 0;
  buffer[0] = '\0';
  for (WORD d = *device_no; d < MPK3040_DEVICES; ++d) {
    const MPK3040_DEVICE& dev = mpk3040_device_ctrl[d];
    if (dev.device_index == WORD_NONE) continue;
    char name[21] = "<name?>";
    char address[19] = "Not found";
    if (get_router_name(name, sizeof name, dev.device_index) == 0) snprintf(name, sizeof name, "<name?>");
    if (get_router_address(address, sizeof address, dev.device_index) == 0)
      snprintf(address, sizeof address, "Not found");
    const int n = snprintf(buffer, length, "\n%s:%s spoll 0x%04x lpoll 0x%08lx", name, address,
                           dev.link.poll_no.load(), static_cast<unsigned long>(dev.link.long_poll_no));
    *device_no = d;
    // snprintf returns the length the full text would have had, so the result is limited to what
    // fits: 60 characters into a buffer of 40 gives 39.
    return static_cast<WORD>(std::clamp(n, 0, length - 1));
  }
  return 0;
}
