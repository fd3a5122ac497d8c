// DD35 and Kayak switchers over their MPK bus: switcher, line, bus and device records,
// set-up and removal of one or two lines, buses from the Router's output events, the
// line task (time-outs, frames, the bus pass), source names and the parameter string.
#include "drivers/switcher/mpkdd35.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/switcher/switcher_frame.h"
#include "drivers/switcher/switcher_hooks.h"
#include "drivers/switcher/switcher_time.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/timebase.h"
#include "router/rinfo.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routeroc.h"
#include "router/routerio.h"
#include "system/option_globals.h"
#include "tally/tally.h"

MPKDD35_SWTR mpkDD35_swtr[MPKDD35_SWITCHERS];
MPKDD35_PORT mpkDD35_port[MPKDD35_PORTS];
MPKDD35_BUS mpkDD35_bus_ctrl[MPKDD35_BUSES];
MPKDD35_DEVICE mpkDD35_device_ctrl[MPKDD35_DEVICES];
// Indexed by logical port 0 to 12. An entry holding MPKDD35_SWITCHERS or MPKDD35_PORTS means no
// switcher or line on that port.
MPKDD35_LOOKUP mpkDD35_port_lookup[13];
BYTE mpkDD35a_event[MPKDD35_EVENT_SIZE];

// Each row has 40 names, eight for each of five status bytes. Device k of a bus starts at row k,
// and mpkDD35_input_list picks the column from the byte and the bit.
MPKDD35_NAMES mpkDD35_inputs = {
    {"1",  "2",  "3",  "4",  "5",  "6",  "7",  "8",  "9",  "10", "11",  "12",   "13",   "14",
     "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25",  "26",   "27",   "28",
     "29", "30", "31", "32", "MAIN", "ME1", "ME2", "ME3", "CLEAN", "DSK1", "DSK2", "DSK3"},
    {"33",     "34",     "35",     "36",     "37",     "38",    "39",     "40",     "41",     "42",
     "43",     "44",     "45",     "46",     "47",     "48",    "AUX1",   "AUX2",   "AUX3",   "AUX4",
     "AUX5",   "AUX6",   "AUX7",   "AUX8",   "AUX9",   "AUX10", "AUX11",  "AUX12",  "AUX13",  "AUX14",
     "AUX15",  "",       "XDSK1V", "XDSK1K", "",       "XDSK2V", "XDSK2K", "",       "XDSK3V", "XDSK3K"},
    {},  // "49" to "83", "AUX16" to "AUX20": filled at start
};

// Filled by mpkDD35_init with running numbers, 1 to 40 in the first row, 41 to 80 in the second
// and 81 to 120 in the third.
MPKDD35_NAMES kayak_inputs = {};

namespace {

constexpr WORD MPKDD35_MODEL = 22;  // RM_PHILDD35: the tables every caller uses
constexpr const char* MPKDD35_FORMAT = "38400/8/e/2";
constexpr WORD MPKDD35_LIST_SIZE = 500;

// Name storage of the tables built at start (row 2 of DD35 and every Kayak row).
char mpkdd35_numbers[121][4];

// The four free lists are stacks of record numbers, and each top is the count of free records. A
// record number must be on its list at most once, or two users would get the same record.
WORD mpkdd35swtrfreelist[MPKDD35_SWITCHERS];
WORD mpkdd35swtrtop = 0;
WORD mpkdd35portfreelist[MPKDD35_PORTS];
WORD mpkdd35porttop = 0;
WORD mpkDD35devfreelist[MPKDD35_DEVICES];
WORD mpkDD35devtop = 0;
WORD mpkDD35busfreelist[MPKDD35_BUSES];
WORD mpkDD35bustop = 0;
bool mpkdd35_hooked = false;

// Handed to the link as its way from a device number to a record. Numbers past the pool, including
// the marker MPKDD35_DEVICES, give null.
MPK_LINK_DEVICE* mpkdd35_link_device(WORD device) {
  return device < MPKDD35_DEVICES ? &mpkDD35_device_ctrl[device].link : nullptr;
}

// MPKDD35_PORTS is the answer for a logical port that has no line; callers test for it before they
// index mpkDD35_port.
WORD mpkdd35_port_of(LPORT lport) { return lport < 13 ? mpkDD35_port_lookup[lport].port_idx : MPKDD35_PORTS; }

// The port's switcher is served for this router: its lines were set up for it. A router
// bound but not served (the port held by another device, another router's switcher)
// owns nothing on the port.
bool mpkdd35_serves(LPORT lport, DEVIDX device_index) {
  const WORD port = mpkdd35_port_of(lport);
  return port < MPKDD35_PORTS && mpkDD35_port[port].router_index == memidx_from_devidx(device_index);
}

// The link calls this from the serial callback when a poll or frame has arrived. It takes no lock
// and just posts the task's mailbox.
void mpkdd35_wake(LPORT lport) {
  const WORD p = mpkdd35_port_of(lport);
  if (p < MPKDD35_PORTS) mpk_link_post(mpkDD35_port[p].rx_rdy, mpkDD35_port[p].ready);
}

// Null means outside the table, while an entry that was never filled gives an empty text, so
// callers can tell the two apart.
const char* mpkdd35_name(const MPKDD35_PORT& p, WORD row, WORD column) {
  if (row >= MPKDD35_NAME_ROWS || column >= MPKDD35_NAME_COLUMNS) return nullptr;
  const MPKDD35_NAMES* table = p.input_names ? p.input_names : &mpkDD35_inputs;
  const char* n = (*table)[row][column];
  return n ? n : "";
}

// Inputs of an input-name device (k = 0-2); 0 = none.
WORD mpkdd35_lpoll_ipnum(DWORD long_poll, WORD k) {
  if (long_poll < 0x1000 || long_poll > 0x10FF) return 0;
  const WORD tens = (long_poll >> 4) & 0x0F;
  const WORD units = long_poll & 0x0F;
  if (tens > 9 || units > 9) return 0;
  const WORD n = static_cast<WORD>(tens * 10 + units);
  if (n < 1 || n > 21) return 0;
  const WORD input = static_cast<WORD>(3 * n - 2 + k);
  return input > 62 ? 0 : input;
}
// Testing k = 0 is enough: its input is at most 61 for the devices allowed, so it is 0 just for a
// number that is no input-name address.
bool mpkdd35_ipname_lpoll(DWORD long_poll) { return mpkdd35_lpoll_ipnum(long_poll, 0) != 0; }

// WORD_NONE means the pool is empty; callers must check it before using the number as an index.
WORD mpkdd35_take(WORD* list, WORD& top) { return top == 0 ? WORD_NONE : list[--top]; }
void mpkdd35_give(WORD* list, WORD& top, WORD n, WORD record) {
  if (top < n) list[top++] = record;
}

// Closes the gap and keeps the order of the rest, so entries behind the removed one move down by
// one. Loops that remove while they walk a list therefore run from its end. A value that is absent
// changes nothing.
template <size_t N>
void mpkdd35_list_remove(WORD (&list)[N], WORD& count, WORD value) {
  WORD* end = list + count;
  WORD* at = std::find(list, end, value);
  if (at == end) return;
  std::copy(at + 1, end, at);
  --count;
}

void mpkdd35_device_free(MPKDD35_PORT& p, WORD device) {
  // The short poll number is taken away first, so the serial handler no longer finds the device
  // when its record goes back to the pool.
  mpk_link_drop(p.link, device);
  mpkdd35_list_remove(p.devices, p.device_count, device);
  MPKDD35_DEVICE& d = mpkDD35_device_ctrl[device];
  d.in_use = FALSE;
  d.bus_idx = MPKDD35_BUSES;
  mpkdd35_give(mpkDD35devfreelist, mpkDD35devtop, MPKDD35_DEVICES, device);
}

// `bus` is MPKDD35_BUSES for an input-name device, which has no bus; otherwise `dno` is the
// device's place 0 to 2 in the bus. An empty pool gives a warning and WORD_NONE.
WORD mpkdd35_device_new(MPKDD35_PORT& p, DWORD long_poll, WORD bus, WORD dno) {
  const WORD device = mpkdd35_take(mpkDD35devfreelist, mpkDD35devtop);
  if (device == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "too many MPK devices");
    return WORD_NONE;
  }
  MPKDD35_DEVICE& d = mpkDD35_device_ctrl[device];
  mpk_link_device_clear(d.link, long_poll);
  d.bus_idx = bus;
  d.dno = dno;
  memset(d.parallel_in_bytes, 0, sizeof d.parallel_in_bytes);
  d.in_use = TRUE;
  p.devices[p.device_count++] = device;
  return device;
}

// The line's share of its buses (and, forced, every device of the line) given back.
void mpkDD35_device_delete_check(WORD port, bool forced) {
  MPKDD35_PORT& p = mpkDD35_port[port];
  // Held throughout, because the switcher's two lines share the bus records. It must be taken
  // while p.swtr is still valid.
  std::lock_guard<std::recursive_mutex> hold(mpkDD35_swtr[p.swtr < MPKDD35_SWITCHERS ? p.swtr : 0].buses);
  // Walks down from the end, since removing an entry shifts the ones behind it.
  for (WORD i = p.bus_count; i > 0; --i) {
    const WORD b = p.buses[i - 1];
    MPKDD35_BUS& bus = mpkDD35_bus_ctrl[b];
    // Unforced, a bus goes only when deletion is switched on for the line and the router's event
    // check for its output says so.
    if (!forced && !(p.device_delete && router_output_event_check(bus.output_index, 60000))) continue;
    for (WORD& device : bus.device_list[port]) {
      if (device < MPKDD35_DEVICES) mpkdd35_device_free(p, device);
      device = MPKDD35_DEVICES;
    }
    mpkdd35_list_remove(p.buses, p.bus_count, b);
    bus.port_bitmap &= ~(DWORD{1} << port);
    // The record is shared by up to two lines and goes back when the last has let go. With ports 0
    // and 1 the bitmap runs from 3 to 2 to 0 as they release it in that order.
    if (bus.port_bitmap == 0) {
      bus.router_index = WORD_NONE;
      bus.output_index = WORD_NONE;
      mpkdd35_give(mpkDD35busfreelist, mpkDD35bustop, MPKDD35_BUSES, b);
    }
  }
  // Input-name devices belong to no bus and are still in the line's list after the loop above.
  if (forced)
    while (p.device_count > 0) mpkdd35_device_free(p, p.devices[p.device_count - 1]);
}

// Used at start and again each time a record is taken. It leaves `ready` alone, since the mailbox
// of a record is set up once and then kept.
void mpkdd35_port_clear(MPKDD35_PORT& p, LPORT lport, WORD swtr) {
  p.logical_port = lport;
  p.task_no = TASK_NONE;
  p.router_index = WORD_NONE;
  p.comled_handle = WORD_NONE;
  // Handles 0 to 7 are output-list users; 8 stands for none.
  p.oplist_handle = 8;
  p.device_count = 0;
  p.bus_count = 0;
  p.poll_timeout = MPKDD35_POLL_TIMEOUT_MS;
  p.device_delete = FALSE;
  p.installed = FALSE;
  p.swtr = swtr;
  p.timeout_sum = 0;
  mpk_link_port_clear(p.link, MPK_VARIANT_DD35, lport, mpkdd35_link_device, mpkdd35_wake);
  p.link.events = mpkDD35a_event;
  {
    std::lock_guard<std::mutex> hold(p.pibytes);
    memset(p.parallel_in_bytes, 0, sizeof p.parallel_in_bytes);
  }
  // A table chosen earlier stays in place, which is why kayak_remove puts the DD35 names back
  // itself.
  if (p.input_names == nullptr) p.input_names = &mpkDD35_inputs;
}

// One line given back: task, output-list user, LED, parameter function, devices and
// buses, transmitter slot, record, serial port, lookup.
void mpkdd35_line_release(WORD port) {
  MPKDD35_PORT& p = mpkDD35_port[port];
  const LPORT lport = p.logical_port;
  // Takes the port lock itself, so the failing paths of the set-up give theirs back before they
  // call this.
  SwitcherPortLock lock(MPKDD35_MODEL, lport);
  // The task ends first, because everything released below is used by its passes.
  mpk_link_task_stop(p.task_no, lock);
  if (p.oplist_handle < 8 && p.router_index != WORD_NONE) router_output_list_unregister(p.oplist_handle, p.router_index);
  p.oplist_handle = 8;
  if (p.comled_handle != WORD_NONE) comled_unregister(p.comled_handle);
  p.comled_handle = WORD_NONE;
  comm_paramset_unregister(lport);
  mpkDD35_device_delete_check(port, true);
  // A line made without serial port, or one whose installation failed, has neither transmitter
  // slot nor port to give back.
  if (p.installed) {
    AsyncTXEUnregister(lport);
    AsyncUninstall(lport);
    p.installed = FALSE;
  }
  mpkdd35_give(mpkdd35portfreelist, mpkdd35porttop, MPKDD35_PORTS, port);
  if (p.swtr < MPKDD35_SWITCHERS) {
    MPKDD35_SWTR& s = mpkDD35_swtr[p.swtr];
    // The main line and the second line have fixed places in the switcher record, so the place is
    // emptied and the other does not move.
    for (WORD& slot : s.port_idx)
      if (slot == port) slot = MPKDD35_PORTS;
    if (s.port_asn > 0) --s.port_asn;
  }
  p.swtr = MPKDD35_SWITCHERS;
  p.router_index = WORD_NONE;
  // Cleared after the serial port is gone, since the handler finds the port record through this
  // entry. other_lport is left for mpkDD35_remove, which still needs it.
  if (lport < 13) {
    mpkDD35_port_lookup[lport].swtr_idx = MPKDD35_SWITCHERS;
    mpkDD35_port_lookup[lport].port_idx = MPKDD35_PORTS;
  }
}

void mpkdd35_swtr_release(WORD swtr) {
  MPKDD35_SWTR& s = mpkDD35_swtr[swtr];
  s.port_idx[0] = s.port_idx[1] = MPKDD35_PORTS;
  s.port_asn = 0;
  mpkdd35_give(mpkdd35swtrfreelist, mpkdd35swtrtop, MPKDD35_SWITCHERS, swtr);
  // A full free list means that no switcher is left. The transmitter timer serves all DD35 lines
  // together and is unhooked just then.
  if (mpkdd35swtrtop == MPKDD35_SWITCHERS && mpkdd35_hooked) {
    timer_unhook(AsyncTXETimer);
    mpkdd35_hooked = false;
  }
}

// Steps of one line's set-up; FALSE with everything of the line given back.
BOOL mpkdd35_line_setup(LPORT lport, WORD swtr, MEMIDX router, DEVIDX device_index, bool serial) {
  char format[ASYNC_FORMAT_SIZE];
  snprintf(format, sizeof format, "%s", MPKDD35_FORMAT);
  // A format configured for the port replaces the default and is also published as a variable, for
  // port 3 as _READVAR_COMM3_FORMAT.
  if (lport < COMM_LOGICAL_PORTS && logical_port_format[lport][0] != '\0') {
    snprintf(format, sizeof format, "%s", logical_port_format[lport]);
    char name[40];
    snprintf(name, sizeof name, "_READVAR_COMM%d_FORMAT", lport);
    set_variable(-1, 2, name, format);
  }
  SwitcherPortLock lock(MPKDD35_MODEL, lport);
  const WORD port = mpkdd35_take(mpkdd35portfreelist, mpkdd35porttop);
  if (port == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "MPKDD35: no free port record");
    return FALSE;
  }
  MPKDD35_PORT& p = mpkDD35_port[port];
  // The record is cleared before the lookup entry below makes it reachable for the handler and the
  // wake function.
  mpkdd35_port_clear(p, lport, swtr);
  MPKDD35_SWTR& s = mpkDD35_swtr[swtr];
  // The main port is set up first and gets place 0, the second port place 1.
  const WORD slot = s.port_idx[0] == MPKDD35_PORTS ? 0 : 1;
  s.port_idx[slot] = port;
  ++s.port_asn;
  mpkDD35_port_lookup[lport].swtr_idx = swtr;
  mpkDD35_port_lookup[lport].port_idx = port;
  p.router_index = router;
  if (serial) {
    if (!AsyncInstallEx2(lport, PS_STD, format, mpkDD35_interrupt, nullptr, ASYNC_OPT_BREAK_CHAR)) {
      REPORT_ERROR(RPT_WARNING, "MPKDD35: port cannot be installed");
      lock.release();
      mpkdd35_line_release(port);
      return FALSE;
    }
    p.installed = TRUE;
    p.comled_handle = _comled_register4(MPKDD35_MODEL, lport, 4000, 0, 0, device_index, __FILE__, __LINE__);
    // Hooked once, with the first serial line; mpkdd35_swtr_release uses the flag to undo it.
    if (!mpkdd35_hooked) {
      timer_hook(AsyncTXETimer);
      mpkdd35_hooked = true;
    }
    AsyncTXERegister(lport, format);
    // The transmitter starts switched off and is turned on just around an answer or a reply, as
    // the line is shared with the other units on the bus.
    AsyncTXECtrl(lport, FALSE);
    // Of the bits in 0x13, bit 0x02 starts clear: transmit events come on only when a reply is
    // started.
    _AsyncEnableInterrupt(lport, 0x13, 0x11, __LINE__);
  }
  // Must precede the start of the task, which waits on this mailbox at once. A record that is used
  // again keeps the mailbox it has.
  if (!p.ready) {
    exec_mailbox_setup(&p.rx_rdy);
    p.ready = TRUE;
  }
  if (serial) mpk_link_task_start(p.task_no, mpkDD35_task, 8000, lport);
  comm_paramset_register(lport, mpkdd35_paramset_fnc);
  p.oplist_handle = router_output_list_register(router);
  // Without an output-list user the line is undone as a whole. The handle is put back to 8 first,
  // so that the release does not unregister it.
  if (p.oplist_handle > 7) {
    REPORT_ERROR(RPT_WARNING, "MPKDD35: no output-list user left");
    p.oplist_handle = 8;
    lock.release();
    mpkdd35_line_release(port);
    return FALSE;
  }
  lock.release();
  // A null text makes the function fetch the stored parameter string, so settings made earlier
  // apply to the new line.
  mpkdd35_paramset_fnc(lport, nullptr);
  return TRUE;
}

// Sets up the main line and, if `device_address1` names a usable port, a second one. Either both
// come up or the switcher is given back; a second port that is unusable from the start is left out
// and the main port works alone.
BOOL mpkdd35_setup_lines(LPORT lport, DWORD device_address1, DEVIDX device_index, BOOL first_device, bool serial) {
  if (lport >= 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  // Another device on the same port is reported but accepted. It gets no lines of its own, and
  // mpkdd35_serves tells later calls so.
  if (!first_device) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple MPKDD35's on one port");
    return TRUE;
  }
  if (mpkdd35_port_of(lport) < MPKDD35_PORTS) {
    REPORT_ERROR(RPT_WARNING, "attempt to assign multiple MPKDD35's on one port");
    return FALSE;
  }
  LPORT second = WORD_NONE;
  // 0 and 0xFFFFFFFF mean that there is no second port, and a value that does not fit a WORD is
  // treated the same way.
  if (device_address1 != 0 && device_address1 != 0xFFFFFFFF && device_address1 <= 0xFFFF) {
    second = _get_logical_port(MPKDD35_MODEL, static_cast<WORD>(device_address1), TRUE);
    if (second == lport || second >= 13 || mpkdd35_port_of(second) < MPKDD35_PORTS) second = WORD_NONE;
    // The second line's port is bound to no device of the switcher: one that another
    // model's device holds (a display, a router) stays that device's, and the switcher is
    // served on its main port alone.
    if (second != WORD_NONE && comm_device_conflict(COMM_HW_SERIAL, MPKDD35_MODEL, second)) {
      REPORT_ERROR(RPT_WARNING, "MPKDD35: second port in use by another device, main port only");
      second = WORD_NONE;
    }
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  const WORD swtr = mpkdd35_take(mpkdd35swtrfreelist, mpkdd35swtrtop);
  if (swtr == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "MPKDD35: no free switcher record");
    return FALSE;
  }
  mpkDD35_swtr[swtr].port_idx[0] = mpkDD35_swtr[swtr].port_idx[1] = MPKDD35_PORTS;
  mpkDD35_swtr[swtr].port_asn = 0;
  switcher_hooks.dbg_page_type_enable("MPKDD35 devices");
  if (!mpkdd35_line_setup(lport, swtr, router, device_index, serial)) {
    mpkdd35_swtr_release(swtr);
    return FALSE;
  }
  if (second != WORD_NONE) {
    if (!mpkdd35_line_setup(second, swtr, router, device_index, serial)) {
      // The main line is already running here, so it is released before the switcher record that
      // it refers to.
      mpkdd35_line_release(mpkdd35_port_of(lport));
      mpkdd35_swtr_release(swtr);
      return FALSE;
    }
    // Each port points to the other, so a removal or a new bus reaches both lines whichever port
    // it starts from.
    mpkDD35_port_lookup[lport].other_lport = second;
    mpkDD35_port_lookup[second].other_lport = lport;
  }
  return TRUE;
}

// The names of the bits of `bits` of status byte b on device row k: a NUL-separated list.
WORD mpkDD35_input_list(const MPKDD35_PORT& p, WORD k, WORD b, BYTE bits, char* list) {
  WORD used = 0;
  WORD count = 0;
  for (WORD j = 0; j < 8; ++j) {
    if (!((bits >> j) & 1)) continue;
    // Five status bytes make one row. Device row 1, byte 2, bit 3 is row 1, column 19: AUX4 in the
    // DD35 table and 60 in the Kayak table.
    const char* name = mpkdd35_name(p, static_cast<WORD>(k + b / 5), static_cast<WORD>((b % 5) * 8 + j));
    if (name == nullptr) continue;
    const size_t len = strlen(name);
    // Stops before a name that would not fit. The returned count then covers the names copied, so
    // it matches the list.
    if (MPKDD35_LIST_SIZE - used <= 6 || used + len + 1 > MPKDD35_LIST_SIZE) break;
    memcpy(list + used, name, len + 1);
    used = static_cast<WORD>(used + len + 1);
    ++count;
  }
  return count;
}

// Takes an input name from a display message: byte 1 picks one of the device's three inputs, byte
// 4 gives the text length and the text starts at byte 5. For long poll number 0x1012, a byte 1 of
// 1 means input 35.
void mpkdd35_dps(MPKDD35_PORT& p, const MPK_RXSLOT& f) {
  const WORD device = mpk_link_device_on(p.link, f.poll_no);
  if (device >= MPKDD35_DEVICES || f.bytecount < 2) return;
  if (p.router_index == WORD_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  const WORD input = f.buffer[1] <= 2 ? mpkdd35_lpoll_ipnum(mpkDD35_device_ctrl[device].link.long_poll_no, f.buffer[1]) : 0;
  if (input == 0) return;
  char number[8];
  snprintf(number, sizeof number, "%d", input);
  // The input is made or looked up under its number even if the message turns out to carry no
  // text.
  const MEMIDX in = create_router_input(p.router_index, number, 1, CM_CREATE_NEW, 0);
  if (in == WORD_NONE) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  if (f.bytecount < 5) return;
  const WORD carried = static_cast<WORD>(f.bytecount - 5);
  // The stated length is cut to the bytes that arrived: a message of 9 bytes carries at most 4
  // characters, whatever byte 4 says.
  WORD length = std::min<WORD>(f.buffer[4], carried);
  const BYTE* text = f.buffer + 5;
  while (length > 0 && text[0] == ' ') {
    ++text;
    --length;
  }
  while (length > 0 && text[length - 1] == ' ') --length;
  // A text of blanks only leaves the names as they are.
  if (length == 0) return;
  // The text is not NUL-terminated in the slot, so it is copied with its length, limited to 20
  // characters.
  std::string name(reinterpret_cast<const char*>(text), std::min<WORD>(length, 20));
  set_router_input_name_conditionally(in, name.c_str(), name.c_str());
}

// Stores just the new value; mpkDD35_bus_pass compares it with the old one and tells the router.
// The range checks also reject MPK_NONE and input-name devices, which have no bus.
void mpkdd35_status_update(WORD device, WORD b, BYTE value) {
  if (device >= MPKDD35_DEVICES || b >= MPKDD35_STATUS_BYTES) return;
  const MPKDD35_DEVICE& d = mpkDD35_device_ctrl[device];
  if (d.bus_idx >= MPKDD35_BUSES || d.dno > 2) return;
  mpkDD35_bus_ctrl[d.bus_idx].status_new[d.dno][b] = value;
}

// Handles one committed frame in the port task. The slot is valid until the next
// mpk_link_next_frame, so anything kept must be copied here.
void mpkdd35_frame(WORD port, const MPK_RXSLOT& f) {
  MPKDD35_PORT& p = mpkDD35_port[port];
  const BYTE s = f.poll_no;
  const BYTE* m = f.buffer;
  const WORD n = f.bytecount;
  if (n == 0) return;
  switch (m[0]) {
    case MPK_MDP:
      // Six bytes are needed: the code, four bytes of long poll number and the short number.
      if (n >= 6)
        mpkdd35_assign_device_poll(p.logical_port, mpk_link_long_poll(m), m[5]);
      break;
    case MPK_RES:
      if (s != MPK_ALL) mpkDD35_reset(p.logical_port, s);
      break;
    case MPK_DPS:
      if (s != MPK_ALL) mpkdd35_dps(p, f);
      break;
    case MPK_PIN:
      if (s != MPK_ALL && n >= 2) mpkDD35_send_byte_in(p.logical_port, s, m[1]);
      break;
    case MPK_POT:
      if (n >= 3) mpkdd35_status_update(mpk_link_device_on(p.link, s), m[1], m[2]);
      break;
    case MPK_POS: {
      if (n < 3) break;
      const WORD device = mpk_link_device_on(p.link, s);
      if (device >= MPKDD35_DEVICES || m[1] >= MPKDD35_STATUS_BYTES) break;
      // Only the values the message carries.
      const WORD count = std::min<WORD>({m[2], static_cast<WORD>(MPKDD35_STATUS_BYTES - m[1]), static_cast<WORD>(n - 3)});
      // m[1] is the first status byte and m[2] the number of values. A message of 6 bytes holds
      // three values, so no more than three are stored even if m[2] says 10.
      for (WORD i = 0; i < count; ++i) mpkdd35_status_update(device, static_cast<WORD>(m[1] + i), m[3 + i]);
      break;
    }
    default:
      break;
  }
  if (p.comled_handle != WORD_NONE) _comled_update(p.comled_handle, 4000, __FILE__, __LINE__);
}

// Reads at most the first eight characters, as many as fit a 32-bit number. *value is written only
// on success, so a caller's default survives a bad name.
bool mpkdd35_hex_name(const char* name, DWORD* value) {
  const size_t len = strnlen(name, 8);
  if (len == 0) return false;
  DWORD v = 0;
  for (size_t i = 0; i < len; ++i) {
    const int c = static_cast<unsigned char>(name[i]);
    if (!isxdigit(c)) return false;
    v = (v << 4) | static_cast<DWORD>(isdigit(c) ? c - '0' : (tolower(c) - 'a' + 10));
  }
  *value = v;
  return true;
}

void mpkdd35_set_poll_timeout(MPKDD35_PORT& p, const char* value) {
  DWORD v = 0;
  bool any = false;
  for (const char* c = value; *c >= '0' && *c <= '9'; ++c) {
    any = true;
    v = std::min<DWORD>(v * 10 + static_cast<DWORD>(*c - '0'), 0x7FFFFFFF);
  }
  // Without a leading digit nothing changes. A number below 11 is refused, but the variable is
  // still written and shows the time-out in force.
  if (!any) return;
  if (v < 11)
    REPORT_ERROR(RPT_WARNING, "invalid poll timeout");
  else
    p.poll_timeout = static_cast<LONG>(v);
  char name[40];
  snprintf(name, sizeof name, "MPKDD35_POLL_TIMEOUT(%d)", p.logical_port);
  glbvar_printf(name, "%ld", static_cast<long>(p.poll_timeout.load()));
}

// A word other than the four known ones leaves the switch as it is and just publishes its state;
// an empty value does nothing.
void mpkdd35_device_delete_control(MPKDD35_PORT& p, const char* value) {
  if (value[0] == '\0') return;
  if (strcasecmp(value, "enable") == 0 || strcasecmp(value, "on") == 0) p.device_delete = TRUE;
  if (strcasecmp(value, "disable") == 0 || strcasecmp(value, "off") == 0) p.device_delete = FALSE;
  char name[40];
  snprintf(name, sizeof name, "MPKDD35_DEVICE_DELETE(%d)", p.logical_port);
  glbvar_printf(name, "%d", p.device_delete.load() ? 1 : 0);
}

int mpkdd35_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads entries of a hex address, one separator character, up to ten hex digits and another
// separator. "1012:0102" gives address 0x1012 with bytes 0x01 and 0x02 and the rest 0.
void mpkdd35_set_parallel_in_byte(MPKDD35_PORT& p, const char* value) {
  // mpkdd35_assign_device_poll copies these bytes under the same lock, so it cannot see a
  // half-written entry.
  std::lock_guard<std::mutex> hold(p.pibytes);
  const char* c = value;
  for (WORD entry = 0; entry < MPKDD35_PI_ENTRIES && *c != '\0'; ++entry) {
    MPKDD35_PIBYTES& e = p.parallel_in_bytes[entry];
    // Cleared first, because the digits are shifted into the bytes and old contents would mix with
    // them.
    e = MPKDD35_PIBYTES{};
    DWORD address = 0;
    for (; mpkdd35_hex_digit(*c) >= 0; ++c) address = (address << 4) | static_cast<DWORD>(mpkdd35_hex_digit(*c));
    e.mpk_address = address;
    if (*c == '\0') break;
    ++c;  // separator
    WORD digits = 0;
    for (; mpkdd35_hex_digit(*c) >= 0; ++c, ++digits) {
      // Digits past the tenth are read over but not stored, so the next entry still starts at the
      // right place.
      if (digits >= 10) continue;
      BYTE& byte = e.bytes[digits / 2];
      byte = static_cast<BYTE>((byte << 4) | mpkdd35_hex_digit(*c));
    }
    if (*c == '\0') break;
    ++c;  // separator
  }
}

}  // namespace

BOOL mpkDD35_init() {
  // Entry i holds the text of i, up to 120 for the last Kayak input. The name tables keep pointers
  // into this array, so it has to live as long as they do.
  for (WORD i = 0; i < 121; ++i) snprintf(mpkdd35_numbers[i], sizeof mpkdd35_numbers[i], "%d", i);
  static char aux[5][8];
  for (WORD i = 0; i < MPKDD35_NAME_COLUMNS; ++i) {
    if (i < 35) {
      // Column 0 becomes "49" and column 34 "83"; the last five columns become AUX16 to AUX20.
      mpkDD35_inputs[2][i] = mpkdd35_numbers[49 + i];
    } else {
      snprintf(aux[i - 35], sizeof aux[i - 35], "AUX%d", 16 + i - 35);
      mpkDD35_inputs[2][i] = aux[i - 35];
    }
  }
  for (WORD row = 0; row < MPKDD35_NAME_ROWS; ++row)
    for (WORD col = 0; col < MPKDD35_NAME_COLUMNS; ++col) {
      kayak_inputs[row][col] = mpkdd35_numbers[row * 40 + col + 1];
      const char* n = mpkDD35_inputs[row][col];
      // Names are limited to six characters; a longer one is reported as fatal.
      if (n != nullptr && strlen(n) > 6) REPORT_ERROR(RPT_FATAL, "");
    }
  for (WORD i = 0; i < MPKDD35_SWITCHERS; ++i) {
    // Filled in descending order, so that the first record taken from the top is record 0. The
    // other lists are built the same way.
    mpkdd35swtrfreelist[i] = static_cast<WORD>(MPKDD35_SWITCHERS - 1 - i);
    mpkDD35_swtr[i].port_idx[0] = mpkDD35_swtr[i].port_idx[1] = MPKDD35_PORTS;
    mpkDD35_swtr[i].port_asn = 0;
  }
  mpkdd35swtrtop = MPKDD35_SWITCHERS;
  for (WORD i = 0; i < MPKDD35_PORTS; ++i) {
    mpkdd35portfreelist[i] = static_cast<WORD>(MPKDD35_PORTS - 1 - i);
    // A null table makes the clearing below choose the DD35 names.
    mpkDD35_port[i].input_names = nullptr;
    mpkdd35_port_clear(mpkDD35_port[i], WORD_NONE, MPKDD35_SWITCHERS);
  }
  mpkdd35porttop = MPKDD35_PORTS;
  for (WORD i = 0; i < MPKDD35_DEVICES; ++i) {
    mpkDD35devfreelist[i] = static_cast<WORD>(MPKDD35_DEVICES - 1 - i);
    mpk_link_device_clear(mpkDD35_device_ctrl[i].link, 0);
    mpkDD35_device_ctrl[i].bus_idx = MPKDD35_BUSES;
    mpkDD35_device_ctrl[i].in_use = FALSE;
  }
  mpkDD35devtop = MPKDD35_DEVICES;
  for (WORD i = 0; i < MPKDD35_BUSES; ++i) {
    mpkDD35busfreelist[i] = static_cast<WORD>(MPKDD35_BUSES - 1 - i);
    mpkDD35_bus_ctrl[i].router_index = WORD_NONE;
    mpkDD35_bus_ctrl[i].output_index = WORD_NONE;
  }
  mpkDD35bustop = MPKDD35_BUSES;
  for (MPKDD35_LOOKUP& l : mpkDD35_port_lookup) l = {MPKDD35_SWITCHERS, MPKDD35_PORTS, WORD_NONE};
  return TRUE;
}

BOOL mpkDD35_setup(LPORT lport, DWORD device_address1, DWORD, const char*, WORD, DEVIDX device_index,
                   BOOL first_device) {
  return mpkdd35_setup_lines(lport, device_address1, device_index, first_device, true);
}

// The same set-up without serial port: the line has records, parameters and an output-list user,
// but no port task or transmitter slot.
BOOL mpkDD35_attach(LPORT lport, DWORD device_address1, DEVIDX device_index) {
  return mpkdd35_setup_lines(lport, device_address1, device_index, TRUE, false);
}

BOOL mpkDD35_remove(LPORT lport, DEVIDX device_index, BOOL) {
  if (lport >= 13) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (mpkDD35_port_lookup[lport].swtr_idx >= MPKDD35_SWITCHERS) {
    // The port's lines were given up already (the other line's router went first, or
    // another model took the port): nothing of this switcher is left on it.
    REPORT_ERROR(RPT_WARNING, "DD35 port without a switcher: nothing to remove");
    return FALSE;
  }
  // The port's switcher is another router's (this one was bound but not served): its
  // lines stay with it.
  if (!mpkdd35_serves(lport, device_index)) return TRUE;
  const WORD swtr = mpkDD35_port_lookup[lport].swtr_idx;
  // Both numbers are read before the release, which clears the lookup entry that holds the
  // switcher.
  const LPORT other = mpkDD35_port_lookup[lport].other_lport;
  mpkdd35_line_release(mpkdd35_port_of(lport));
  if (other < 13 && mpkdd35_port_of(other) < MPKDD35_PORTS) mpkdd35_line_release(mpkdd35_port_of(other));
  mpkDD35_port_lookup[lport].other_lport = WORD_NONE;
  if (other < 13) mpkDD35_port_lookup[other].other_lport = WORD_NONE;
  // Comes last, as the release of each line still updates the switcher record.
  mpkdd35_swtr_release(swtr);
  return TRUE;
}

// Returns FALSE only when the output has no name yet; other events and ports that cannot be served
// count as done.
BOOL mpkDD35_init_fnc(PPORT pport, MEMIDX router, MEMIDX output, WORD event) {
  if (event != 1 && event != 2) return TRUE;
  const LPORT first = _get_logical_port(MPKDD35_MODEL, pport, TRUE);
  if (first == WORD_NONE || first >= 13) return TRUE;
  return mpkDD35_bus_create(first, router, output);
}

BOOL mpkDD35_bus_create(LPORT first, MEMIDX router, MEMIDX output) {
  if (first >= 13) return TRUE;
  char name[22] = "";
  // An output made under its configured name gets its device name next, and is
  // offered again then.
  if (_get_router_output_name(router, name, 21, 1, output, __FILE__, __LINE__) == 0 || name[0] == '\0') return FALSE;
  DWORD base = 0;
  // The output's name is the long poll number of the bus's first device, in hex. "2A0" gives
  // devices 0x2A0, 0x2A1 and 0x2A2.
  if (!mpkdd35_hex_name(name, &base)) {
    REPORT_ERROR(RPT_WARNING, "Invalid (non-hex) output name ");
    dbg_printf("%s", name);
    return TRUE;
  }
  const WORD swtr = mpkDD35_port_lookup[first].swtr_idx;
  if (swtr >= MPKDD35_SWITCHERS) return TRUE;
  std::lock_guard<std::recursive_mutex> hold(mpkDD35_swtr[swtr].buses);
  // The same output can be offered more than once, and a second bus for it would report each
  // change twice. Free records hold WORD_NONE and do not match.
  for (const MPKDD35_BUS& b : mpkDD35_bus_ctrl)
    if (b.router_index == router && b.output_index == output) return TRUE;
  const WORD bus = mpkdd35_take(mpkDD35busfreelist, mpkDD35bustop);
  if (bus == WORD_NONE) {
    REPORT_ERROR(RPT_WARNING, "too many buses");
    return TRUE;
  }
  MPKDD35_BUS& b = mpkDD35_bus_ctrl[bus];
  // Every place starts as MPKDD35_DEVICES, so places that stay empty, on a missing line or when
  // devices run out, are skipped by the pass and by the removal.
  for (auto& row : b.device_list)
    for (WORD& d : row) d = MPKDD35_DEVICES;
  memset(b.status_new, 0, sizeof b.status_new);
  memset(b.status, 0, sizeof b.status);
  b.port_bitmap = 0;
  b.router_index = router;
  b.output_index = output;
  const LPORT other = mpkDD35_port_lookup[first].other_lport;
  // Each line gets three devices of its own under the same long poll numbers, while both feed the
  // one status_new of the bus.
  for (LPORT lport : {first, other}) {
    const WORD port = mpkdd35_port_of(lport);
    if (port >= MPKDD35_PORTS) continue;
    MPKDD35_PORT& p = mpkDD35_port[port];
    SwitcherPortLock lock(MPKDD35_MODEL, lport);
    p.buses[p.bus_count++] = bus;
    b.port_bitmap |= DWORD{1} << port;
    for (WORD k = 0; k < 3; ++k) {
      const WORD device = mpkdd35_device_new(p, base + k, bus, k);
      if (device == WORD_NONE) break;
      b.device_list[port][k] = device;
    }
  }
  return TRUE;
}

// Does no work itself: it wakes the tasks of the switcher's lines, and each runs a pass.
void mpkDD35_change(LPORT lport, UNIT_TYPE, MEMIDX) {
  if (lport >= 13) return;
  const WORD swtr = mpkDD35_port_lookup[lport].swtr_idx;
  if (swtr >= MPKDD35_SWITCHERS) return;
  for (WORD port : mpkDD35_swtr[swtr].port_idx) {
    if (port >= MPKDD35_PORTS) continue;
    mpkdd35_wake(mpkDD35_port[port].logical_port);
  }
}

void mpkdd35_paramset_fnc(LPORT lport, const char* text) {
  char stored[256];
  // A null text is the call from the set-up and stands for the stored string; having none is no
  // error.
  if (text == nullptr) text = comm_paramset_request(lport, stored, sizeof stored);
  if (text == nullptr || text[0] == '\0') return;
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  MPKDD35_PORT& p = mpkDD35_port[port];
  const size_t len = strlen(text);
  // Steps over the command and one separator. "DD35PT=500" gives "500" from offset 7; a text that
  // ends before the offset gives an empty value instead of reading past its end.
  auto value_at = [&](size_t at) { return at <= len ? text + at : text + len; };
  // The longer commands are tested first, since plain "DD35" matches the start of each of them.
  if (strncmp(text, "DD35PI", 6) == 0)
    mpkdd35_set_parallel_in_byte(p, value_at(7));
  else if (strncmp(text, "DD35DD", 6) == 0)
    mpkdd35_device_delete_control(p, value_at(7));
  else if (strncmp(text, "DD35PT", 6) == 0)
    mpkdd35_set_poll_timeout(p, value_at(7));
  else if (strncmp(text, "DD35", 4) == 0)
    mpkdd35_set_poll_timeout(p, value_at(5));
  else
    REPORT_ERROR(RPT_WARNING, "invalid paramset command");
}

void mpkDD35_variable_hdlr(SYSVAR_TYPE, const char*) {}

// Runs on the serial callback thread without the port lock, so the link shares its rings with the
// task through atomics.
void mpkDD35_interrupt(WORD lport, WORD event, void*) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) return;
  mpk_link_event(mpkDD35_port[port].link, event);
}

BOOL mpkDD35_send_main_is_back(LPORT lport, BYTE poll_no) {
  const WORD port = mpkdd35_port_of(lport);
  return port < MPKDD35_PORTS ? mpk_link_send_main_is_back(mpkDD35_port[port].link, poll_no) : FALSE;
}

BOOL mpkDD35_send_byte_in(LPORT lport, BYTE poll_no, BYTE byte_no) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) return FALSE;
  const WORD device = mpk_link_device_on(mpkDD35_port[port].link, poll_no);
  // An unknown device or a byte number above 4 is reported as 0 instead of being left out.
  const BYTE value =
      device < MPKDD35_DEVICES && byte_no <= 4 ? mpkDD35_device_ctrl[device].parallel_in_bytes[byte_no] : 0;
  return mpk_link_send_byte_in(mpkDD35_port[port].link, poll_no, byte_no, value);
}

void mpkDD35_reset(LPORT lport, BYTE poll_no) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) return;
  MPKDD35_PORT& p = mpkDD35_port[port];
  mpk_link_reset(p.link, poll_no, p.devices, p.device_count);
}

// Handles the master's short number for a long one. A device that is known takes the number; an
// unknown long number is ignored unless it is an input-name address, for which a device is made
// now.
void mpkdd35_assign_device_poll(LPORT lport, DWORD long_poll_no, BYTE poll_no) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS || poll_no == MPK_ALL) return;
  MPKDD35_PORT& p = mpkDD35_port[port];
  WORD device = WORD_NONE;
  for (WORD i = 0; i < p.device_count; ++i)
    if (mpkDD35_device_ctrl[p.devices[i]].link.long_poll_no == long_poll_no) device = p.devices[i];
  if (device == WORD_NONE) {
    if (!mpkdd35_ipname_lpoll(long_poll_no)) return;
    device = mpkdd35_device_new(p, long_poll_no, MPKDD35_BUSES, 0);
    if (device == WORD_NONE) return;
  }
  MPKDD35_DEVICE& d = mpkDD35_device_ctrl[device];
  {
    std::lock_guard<std::mutex> hold(p.pibytes);
    // If an address is listed twice, the later entry wins. If it is not listed, the device keeps
    // the bytes it has.
    for (const MPKDD35_PIBYTES& e : p.parallel_in_bytes)
      if (e.mpk_address == long_poll_no) memcpy(d.parallel_in_bytes, e.bytes, sizeof d.parallel_in_bytes);
  }
  mpk_link_assign(p.link, device, poll_no);
  if (debug_channel == lport && (debug_output_verbosity & 0x2))
    dbg_printf("\nDD35(%d): lp %08lx sp %02x", lport, static_cast<unsigned long>(long_poll_no), poll_no);
}

// Compares new and old status of the line's buses and passes differences to the router. TRUE means
// that an update returned bit 0 set, and the caller then posts a tally calculation.
BOOL mpkDD35_bus_pass(LPORT lport) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) return FALSE;
  MPKDD35_PORT& p = mpkDD35_port[port];
  if (p.swtr >= MPKDD35_SWITCHERS) return FALSE;
  std::lock_guard<std::recursive_mutex> hold(mpkDD35_swtr[p.swtr].buses);
  BOOL changed = FALSE;
  char list[MPKDD35_LIST_SIZE];
  for (WORD i = 0; i < p.bus_count; ++i) {
    MPKDD35_BUS& bus = mpkDD35_bus_ctrl[p.buses[i]];
    if (bus.router_index == WORD_NONE || bus.output_index == WORD_NONE) continue;
    for (WORD k = 0; k < 3; ++k) {
      const WORD device = bus.device_list[port][k];
      // A device without short poll number is skipped, so the inputs last reported for it stay as
      // they were.
      if (device >= MPKDD35_DEVICES || mpkDD35_device_ctrl[device].link.poll_no.load() == MPK_POLL_NONE) continue;
      for (WORD b = 0; b < MPKDD35_STATUS_BYTES; ++b) {
        const BYTE was = bus.status[k][b];
        const BYTE now = bus.status_new[k][b];
        if (was == now) continue;
        // With 0x05 before and 0x06 now, bit 0 goes off. The second update then lists bits 1 and
        // 2, that is every input now on and not just the new one.
        const BYTE off = static_cast<BYTE>(was & ~now);
        WORD count = mpkDD35_input_list(p, k, b, off, list);
        if (count > 0 &&
            (router_control_output_update(lport, bus.router_index, bus.output_index, count, list,
                                          ROC_CTRL_MIXER | ROC_CTRL_OFF | ROC_CTRL_HOLD_POST, 1000, nullptr) &
             1))
          changed = TRUE;
        count = mpkDD35_input_list(p, k, b, now, list);
        if (count > 0 && (router_control_output_update(lport, bus.router_index, bus.output_index, count, list,
                                                       ROC_CTRL_MIXER | ROC_CTRL_HOLD_POST, 1000, nullptr) &
                          1))
          changed = TRUE;
        // Stored after both updates whatever they returned, so a change is reported once.
        bus.status[k][b] = now;
      }
    }
  }
  return changed;
}

void mpkDD35_task_pass(LPORT lport, BOOL posted) {
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) return;
  MPKDD35_PORT& p = mpkDD35_port[port];
  SwitcherPortLock lock(MPKDD35_MODEL, lport);
  if (!posted) {
    // Each pass without a post stands for one second of waiting. The third in a row brings the sum
    // to 3000 and takes the short numbers from all devices; a post starts the count again.
    p.timeout_sum += 1000;
    if (p.timeout_sum > 2999) {
      mpkDD35_reset(lport, MPK_ALL);
      if (debug_channel == lport) dbg_printf("\nDD35(%d): rx timeout reset ", lport);
      p.timeout_sum = 0;
    }
  } else {
    p.timeout_sum = 0;
  }
  // Reading and clearing in one step keeps a flag raised in between for the next pass.
  if (p.link.main_is_back_sent.exchange(FALSE)) REPORT_ERROR(RPT_INFO, "mkpDD35 main_is_back sent");
  const DWORD now = switcher_time.now_ms();
  for (WORD i = 0; i < p.device_count; ++i) {
    const WORD device = p.devices[i];
    const BYTE s = mpkDD35_device_ctrl[device].link.poll_no.load();
    if (s == MPK_POLL_NONE) continue;
    // The signed difference stays right when the clock wraps: now 5 and last poll 0xFFFFFFFB give
    // 10. A poll noted after `now` was read gives a small negative value and counts as recent.
    if (static_cast<LONG>(now - p.link.poll_time[s].load()) < p.poll_timeout.load()) {
      if (p.comled_handle != WORD_NONE) _comled_update(p.comled_handle, 4000, __FILE__, __LINE__);
    } else {
      // Dropping takes just the short number; the device stays in the list, so the loop can go on.
      mpk_link_drop(p.link, device);
    }
  }
  if (p.device_delete) mpkDD35_device_delete_check(port, false);
  while (const MPK_RXSLOT* f = mpk_link_next_frame(p.link)) mpkdd35_frame(port, *f);
  // Comes after the ring has been emptied, so the status values of all waiting frames are compared
  // in one go.
  if (mpkDD35_bus_pass(lport)) _tally_calc_post(1, __FILE__, __LINE__);
}

DWORD mpkDD35_task(void* user) {
  const LPORT lport = mpk_link_task_lport(user);
  const WORD port = mpkdd35_port_of(lport);
  if (port >= MPKDD35_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  MPKDD35_PORT& p = mpkDD35_port[port];
  const TASKHDL self = p.task_no;
  cfg_setup_wait();
  {
    // Set again after the wait for the configuration, so the time spent waiting does not count
    // against any poll time-out.
    const DWORD now = switcher_time.now_ms();
    for (auto& t : p.link.poll_time) t.store(now);
    for (WORD i = 0; i < p.bus_count; ++i) router_output_event_set(mpkDD35_bus_ctrl[p.buses[i]].output_index);
  }
  while (!exec_task_return(self)) {
    // Waits for a post, but at most a second, so the time-out checks also run on a silent bus.
    const RETURN_CODE rc = exec_mailbox_pend2(nullptr, &p.rx_rdy, switcher_ms(1000), nullptr);
    mpkDD35_task_pass(lport, rc == RET_OK ? TRUE : FALSE);
  }
  return 0;
}

void mpkDD35_port_dump(MPKDD35_DUMP_FNC fnc) {
  if (fnc == nullptr) return;
  char line[200];
  for (WORD port = 0; port < MPKDD35_PORTS; ++port) {
    const MPKDD35_PORT& p = mpkDD35_port[port];
    if (p.task_no == TASK_NONE) continue;
    for (WORD i = 0; i < p.device_count; ++i) {
      const WORD device = p.devices[i];
      const MPKDD35_DEVICE& d = mpkDD35_device_ctrl[device];
      const DWORD lp = d.link.long_poll_no;
      const int sp = d.link.poll_no.load();
      // An input-name device has no bus status to show, so its line lists its three inputs.
      if (d.bus_idx >= MPKDD35_BUSES) {
        snprintf(line, sizeof line, "port %02d dev %02d lp %08lx sp %03d ip %02d,%02d,%02d %*s", p.logical_port, device,
                 static_cast<unsigned long>(lp), sp, mpkdd35_lpoll_ipnum(lp, 0), mpkdd35_lpoll_ipnum(lp, 1), mpkdd35_lpoll_ipnum(lp, 2), 16, "");
        fnc(line, 2, port, device, 0);
        continue;
      }
      const MPKDD35_BUS& bus = mpkDD35_bus_ctrl[d.bus_idx];
      if (bus.router_index == WORD_NONE || bus.output_index == WORD_NONE) continue;
      int n = snprintf(line, sizeof line, "port %02d dev %02d lp %08lx sp %03d ", p.logical_port, device,
                     static_cast<unsigned long>(lp), sp);
      // snprintf returns the length it needed, so n can pass the size of the line; the test ends
      // the loop before it is used as an offset again.
      for (WORD b = 0; b < MPKDD35_STATUS_BYTES && n > 0 && n < static_cast<int>(sizeof line); ++b)
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%02x ", bus.status[d.dno][b]);
      char name[44] = "";
      _get_router_output_name(bus.router_index, name, 43, 1, bus.output_index, __FILE__, __LINE__);
      if (n > 0 && n < static_cast<int>(sizeof line)) snprintf(line + n, sizeof line - static_cast<size_t>(n), "%s ", name);
      fnc(line, 3, port, device, 0);
    }
  }
}

BOOL kayak_init() { return mpkDD35_init(); }

BOOL kayak_setup(LPORT lport, DWORD device_address1, DWORD device_address2, const char* format, WORD model,
                 DEVIDX device_index, BOOL first_device) {
  // The Kayak names are chosen after the set-up, because the port records exist only then.
  if (!mpkDD35_setup(lport, device_address1, device_address2, format, model, device_index, first_device))
    return FALSE;
  // A Kayak bound but not served (the port's switcher another router's, or the port held
  // by another device) leaves the port's lines their names.
  if (!mpkdd35_serves(lport, device_index)) return TRUE;
  // Both lines of the switcher take the Kayak names.
  for (LPORT l : {lport, mpkDD35_port_lookup[lport].other_lport}) {
    const WORD port = mpkdd35_port_of(l);
    if (port >= MPKDD35_PORTS) continue;
    mpkDD35_port[port].input_names = &kayak_inputs;
    dbg_printf("\nMPK port %d: Kayak input names selected ", l);
  }
  return TRUE;
}

// The names must be reset before the removal: the records become free there, and the next clearing
// would keep the Kayak table.
BOOL kayak_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  // Only the lines of this router's switcher give the Kayak names back.
  if (mpkdd35_serves(lport, device_index))
    for (LPORT l : {lport, mpkDD35_port_lookup[lport].other_lport}) {
      const WORD port = mpkdd35_port_of(l);
      if (port < MPKDD35_PORTS) mpkDD35_port[port].input_names = &mpkDD35_inputs;
    }
  return mpkDD35_remove(lport, device_index, last_device);
}

BOOL kayak_init_fnc(PPORT pport, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  return mpkDD35_init_fnc(pport, router_index, io_index, io_event);
}

void kayak_change(LPORT lport, UNIT_TYPE type, MEMIDX index) { mpkDD35_change(lport, type, index); }

// A take is reported as done without anything being sent on the bus.
BOOL kayak_take_fnc(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*) { return TRUE; }
