// The 5312 application messages and the UDP device table (see dio5312com.h).
#include "gpi/dio5312com.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "exec/exec.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312_internal.h"
#include "gpi/dio5312tcp.h"
#include "gpi/dio5312udp.h"
#include "gpi/gpi_hooks.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "system/option_globals.h"

// Keeps the device table for both transports and builds and parses the application messages
// exchanged with the devices. Outgoing messages are written in place between message_open and
// message_close; incoming ones pass dio5312com_rx_process, which applies input states to the
// port's groups or answers a query. Output changes wait in a queue per device until the port task
// sends them. cs_devices guards the list of devices and cs_queue the queues; where both are
// needed, cs_devices is taken first. dio5312com_init must run first, and dio5312com_tables_setup
// before a device set-up.
DIO5312COM_PORT dio5312com_port_ctrl[1];

namespace {

constexpr WORD kDio5312comNone = DIO5312_DEVICE_NONE;
// Bytes ahead of the data: function, class, a byte sent as 1, and the data length, low byte first.
// The length does not count these five, so 7 data bytes make a 12-byte message.
constexpr WORD kHeader = 5;
constexpr DWORD kDio5312comSendTimeout = 1000;
constexpr WORD kDio5312comDebugFlag = 56;

DIO5312COM_PORT& dio5312com_port() { return dio5312com_port_ctrl[0]; }
// Does no range check: callers test the number with bad() or keep it below DIO5312_DEVICES.
DIO5312COM_DEVICE& dio5312com_dev(WORD n) { return dio5312com_port().device_ctrl[n]; }

// TRUE means stop: the error has been reported and the caller returns its failure value. Callers
// that have only a port index pass device 0.
bool bad(WORD port_idx, WORD device_no) {
  if (port_idx == 0 && device_no < DIO5312_DEVICES) return false;
  REPORT_ERROR(RPT_FATAL, "");
  return true;
}

// Low byte first, whatever the host's byte order: bytes 03 40 give 0x4003.
WORD dio5312com_get16(const BYTE* p) { return static_cast<WORD>(p[0] | (p[1] << 8)); }
void put16(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v & 0xFF);
  p[1] = static_cast<BYTE>(v >> 8);
}

// Gives the device a full period again. The result of exec_elapsed_time is not needed; the call
// moves the tick, so time already past is not charged to the new period.
void restart_background(DIO5312COM_DEVICE& d) {
  std::lock_guard<std::mutex> hold(d.cs_background_timer);
  d.tx_background_timer = DIO5312COM_BACKGROUND_MS;
  exec_elapsed_time(&d.tx_background_gtick);
}

// Set-ups refused because another device holds the address, by device name: the
// GPI set-up asks again at every pass (every few milliseconds) until its definition is
// dropped, and a refusal is reported once, again only when the address changes. A name
// leaves the list when it is set up or removed. Only the configuration task sets up.
struct Dio5312comRefusal {
  char name[DIO5312COM_NAME_SIZE + 1];
  DWORD ipaddress;
};
std::vector<Dio5312comRefusal> dio5312com_refusals;

// TRUE when this refusal was not the last one reported for the name.
bool dio5312com_refusal_is_new(const char* name, DWORD ipaddress) {
  // One entry per name. Refusals of a name at addresses A, A, B return TRUE, FALSE, TRUE, as B
  // replaces A in the entry.
  for (Dio5312comRefusal& r : dio5312com_refusals) {
    // Entries store at most DIO5312COM_NAME_SIZE characters, so the comparison stops there too; a
    // longer name still finds its shortened entry.
    if (strncmp(r.name, name, DIO5312COM_NAME_SIZE) != 0) continue;
    if (r.ipaddress == ipaddress) return false;
    r.ipaddress = ipaddress;
    return true;
  }
  Dio5312comRefusal r{};
  snprintf(r.name, sizeof r.name, "%s", name);
  r.ipaddress = ipaddress;
  dio5312com_refusals.push_back(r);
  return true;
}

// After this, a new refusal of the name is reported again, even for the same address.
void dio5312com_refusal_forget(const char* name) {
  std::erase_if(dio5312com_refusals,
                [&](const Dio5312comRefusal& r) { return strncmp(r.name, name, DIO5312COM_NAME_SIZE) == 0; });
}

// The caller holds cs_queue, because the change queue is emptied; the two timer locks are taken
// here. The links are overwritten without regard to the neighbours, so a listed device must be
// unlinked first.
void clear_slot(DIO5312COM_DEVICE& d) {
  d.ioaddress = DIO5312_OUTPUTS;
  d.iolength = 0;
  d.next = d.prev = kDio5312comNone;
  d.used = FALSE;
  d.name[0] = '\0';
  d.ipaddress = 0;
  d.changes.clear();
  {
    std::lock_guard<std::mutex> hold(d.cs_background_timer);
    d.tx_background_timer = DIO5312COM_BACKGROUND_MS;
    d.tx_background_gtick = 0;
  }
  d.refresh_output = TRUE;
  d.tcp = FALSE;
  {
    std::lock_guard<std::mutex> hold(d.cs_rx_timer);
    d.rx_timer = DIO5312TCP_RX_TIMEOUT_MS;
    d.rx_timer_gtick = 0;
  }
}

// A message to the device on its transport: the write pointer from the control header
// on and its room; sent with its length (5 + DataLength).
COMERR message_open(WORD device_no, BYTE** out, WORD* room) {
  // The tcp flag picks the transport in both open and close, so it must not change between them.
  // Zero is success; on another result nothing may be written.
  if (dio5312com_dev(device_no).tcp) return dio5312tcp_send_open(0, device_no, out, room);
  return dio5312udp_send_open(0, device_no, out, room);
}
void message_close(WORD device_no, WORD length) {
  // The TCP close is not given the length, so the data length must already stand in bytes 3 and 4
  // of the message.
  if (dio5312com_dev(device_no).tcp) dio5312tcp_send_close(0, device_no, tcp5312_wait_msec);
  else dio5312udp_send_close(0, device_no, length, kDio5312comSendTimeout);
}

// The channel's port-relative group of a device point, or DIO5312_GROUPS when the point
// lies beyond the port's groups.
WORD point_group(WORD device_no, WORD address, BYTE* bit) {
  // The top two bits of the address word are flags and are masked off. With ioaddress 16, address
  // 5 gives 21: group 2, bit 0x20. The sum is a DWORD so that it cannot wrap back into a valid
  // group.
  const DWORD rel = static_cast<DWORD>(dio5312com_dev(device_no).ioaddress) + (address & 0x3FFF);
  if (rel / 8 >= DIO5312_GROUPS) return DIO5312_GROUPS;
  *bit = static_cast<BYTE>(1u << (rel % 8));
  // *bit is written only on this path, so callers check the group before they use it.
  return static_cast<WORD>(rel / 8);
}

// Applies gathered groups; TRUE when any changed.
struct Gather {
  // Neighbouring points of one group are merged into one dio5312_process_status_message call.
  // DIO5312_GROUPS means no group yet. A group that comes back later in the message simply gets a
  // further call.
  WORD group = DIO5312_GROUPS;
  BYTE status = 0, reported = 0;
  bool changed = false;
  void flush() {
    // "reported" tells which bits the message spoke of, so an input that is off can be told from
    // one not mentioned. With none reported there is nothing to pass on.
    if (group < DIO5312_GROUPS && reported != 0)
      changed |= dio5312_process_status_message(0, group, status, reported) != 0;
    status = reported = 0;
  }
  // Points 16 on, 17 off and 24 on: group 2 is flushed with status 0x01 and reported 0x03 when 24
  // arrives. Group 3 stays pending until the caller's last flush.
  void add(WORD g, BYTE bit, bool on) {
    if (g != group) {
      flush();
      group = g;
    }
    reported |= bit;
    if (on) status |= bit;
  }
};

// The payload starts with the format byte and a two-byte count, so fewer than 3 bytes hold no
// items. Points beyond the port's groups are skipped one by one; the others still apply.
void receive_input_status(WORD device_no, BYTE format, const BYTE* payload, WORD payload_length) {
  if (payload_length < 3) return;
  const WORD count = dio5312com_get16(payload + 1);
  const BYTE* items = payload + 3;
  const WORD room = static_cast<WORD>(payload_length - 3);
  Gather gather;
  if (format == 3 || format == 4) {
    // Only items wholly inside the message.
    const WORD whole = static_cast<WORD>(room / 2 < count ? room / 2 : count);
    for (WORD i = 0; i < whole; i++) {
      // Bits 0 to 13 are the address and 0x4000 the state: 0x4003 is point 3, on.
      const WORD item = dio5312com_get16(items + 2 * i);
      BYTE bit = 0;
      const WORD g = point_group(device_no, item, &bit);
      if (g < DIO5312_GROUPS) gather.add(g, bit, item & 0x4000);
    }
  } else if (format == 5) {
    // Format 5 carries a start address and a length in points, then a bitmap with the lowest bit
    // first. Point start + 10 is bit 2 of the second bitmap byte.
    if (room < 4) return;
    const WORD start = dio5312com_get16(items) & 0x3FFF;
    WORD length = dio5312com_get16(items + 2) & 0x3FFF;
    const WORD bitmap_room = static_cast<WORD>(room - 4);
    // A length beyond the bitmap is cut to the bytes present: 20 points need 3 bytes, so with 2
    // bytes only 16 are read.
    if ((length + 7) / 8 > bitmap_room) length = static_cast<WORD>(bitmap_room * 8);
    for (WORD m = 0; m < length; m++) {
      BYTE bit = 0;
      const WORD g = point_group(device_no, static_cast<WORD>(start + m), &bit);
      if (g < DIO5312_GROUPS) gather.add(g, bit, (items[4 + m / 8] >> (m % 8)) & 1);
    }
  } else {
    if (debug_flag[kDio5312comDebugFlag]) dbg_printf("\ndio5312comRxInpSts: data format %d not supported ", format);
    return;
  }
  // The last group is still pending here; without this flush its points would be lost and
  // "changed" could be wrong.
  gather.flush();
  // Posted once for the whole message, and only if a group reported a change.
  if (gather.changed) gpi_hooks._tally_calc_post(1, __FILE__, __LINE__);
}

// Answers a query with the current state of each requested point, under the class the caller
// gives. The query is checked before a transmit buffer is opened, so an unsupported or short one
// claims none.
void receive_input_query(WORD device_no, BYTE reply_class, BYTE format, const BYTE* payload, WORD payload_length) {
  if (format != 2) {
    if (debug_flag[kDio5312comDebugFlag]) dbg_printf("\ndio5312comRxInpQry: data format %d not supported ", format);
    return;
  }
  if (payload_length < 3) return;
  BYTE* out = nullptr;
  WORD room = 0;
  if (message_open(device_no, &out, &room) != 0) return;
  if (room < 8) {
    REPORT_ERROR(RPT_SOFTWARE, "Transmit buffer overflow (1)");
    return;
  }
  // Only the fixed bytes are known now. The data length at 3 and the item count at 6 are filled in
  // after the loop.
  out[0] = 1;
  out[1] = reply_class;
  out[2] = 1;
  out[5] = 4;
  // The data length starts at 3 for the format byte and the item count; each item adds 2.
  WORD data_count = 0, data_length = 3;
  const WORD count = dio5312com_get16(payload + 1);
  const BYTE* items = payload + 3;
  const WORD words = static_cast<WORD>((payload_length - 3) / 2);
  bool overrun = false;
  // i counts words and "entries" counts query entries, since a range uses two words but is one
  // entry. The loop ends at whichever runs out first.
  for (WORD i = 0, entries = 0; i < words && entries < count && !overrun; entries++) {
    const WORD entry = dio5312com_get16(items + 2 * i++);
    WORD first = entry & 0x3FFF, n = 1;
    // The top bit marks a range whose number of points is in the next word: 0x8004, 0x0003 asks
    // for points 4, 5 and 6. A range without its second word ends the query.
    if (entry & 0x8000) {
      if (i >= words) break;
      n = dio5312com_get16(items + 2 * i++);
    }
    for (WORD k = 0; k < n; k++) {
      // With room for 12 bytes, two items fit (5 + 3 + 4); a third would need 14. The reply is
      // then cut short but still sent, with the count of the items it holds.
      if (kHeader + data_length + 2 > room) {
        REPORT_ERROR(RPT_SOFTWARE, "TX buffer overrun");
        overrun = true;
        break;
      }
      // Addresses wrap within 14 bits, so the state bit below is not disturbed by a carry.
      const WORD a = static_cast<WORD>((first + k) & 0x3FFF);
      BYTE bit = 0;
      const WORD g = point_group(device_no, a, &bit);
      // A point beyond the port's groups is answered as off rather than left out, so the asker
      // gets an item for it. The range test comes first and keeps the lookup within the groups.
      const bool on = g < DIO5312_GROUPS && dio5312_status_lookup(0, g, bit);
      put16(out + kHeader + data_length, static_cast<WORD>(a | (on ? 0x4000 : 0)));
      data_length = static_cast<WORD>(data_length + 2);
      data_count++;
    }
  }
  put16(out + 3, data_length);
  put16(out + 6, data_count);
  message_close(device_no, static_cast<WORD>(kHeader + data_length));
}

}  // namespace

// ---- Table ----

void dio5312com_init() {
  dio5312udp_init();
  DIO5312COM_PORT& p = dio5312com_port();
  p.start = p.end = kDio5312comNone;
  p.ioaddress = DIO5312_DEFAULT_BASE;
  p.iolength = 0;
  p.tables = FALSE;
  // The numbers form a stack taken from the top: entry 15 holds 0, so the first UDP device gets
  // number 0, the next 1.
  for (WORD i = 0; i < 16; i++) p.devidxfreelist[i] = static_cast<WORD>(15 - i);
  p.devidxtop = 16;
  p.next_device = kDio5312comNone;
  dio5312com_refusals.clear();
  std::lock_guard<std::recursive_mutex> hold(p.cs_queue);
  // clear_slot empties the change queues, which is why cs_queue is held around the loop.
  for (DIO5312COM_DEVICE& d : p.device_ctrl) clear_slot(d);
}

// Sets up the tables and then the UDP transport, handing it the callbacks for events and message
// printing. The tables can also be set up alone through dio5312com_tables_setup.
void dio5312com_port_setup(WORD port_idx, WORD base, WORD len) {
  if (bad(port_idx, 0)) return;
  dio5312com_tables_setup(port_idx, base, len);
  dio5312udp_port_setup(0, dio5312com_event, dio5312com_message_print);
}

void dio5312com_tables_setup(WORD port_idx, WORD base, WORD len) {
  if (bad(port_idx, 0)) return;
  DIO5312COM_PORT& p = dio5312com_port();
  // Until this is set, dio5312com_device_setup refuses every device.
  p.tables = TRUE;
  p.ioaddress = base;
  p.iolength = len;
}

void dio5312com_port_remove(WORD port_idx) {
  if (bad(port_idx, 0)) return;
  dio5312udp_port_remove(0);
  // Blocks further set-ups through dio5312com_device_setup; this function itself leaves the slots
  // as they are.
  dio5312com_port().tables = FALSE;
}

// Gives the slot number, or DIO5312_DEVICE_NONE for a null or unknown name.
WORD dio5312com_device_find_by_name(WORD port_idx, const char* name) {
  if (bad(port_idx, 0) || !name) return kDio5312comNone;
  for (WORD n = 0; n < DIO5312_DEVICES; n++)
    if (dio5312com_dev(n).used && strncmp(dio5312com_dev(n).name, name, DIO5312COM_NAME_SIZE) == 0) return n;
  return kDio5312comNone;
}

WORD dio5312com_device_find_by_addr(WORD port_idx, DWORD ipaddress) {
  if (bad(port_idx, 0)) return kDio5312comNone;
  // The "used" test matters: a cleared slot has address 0 and would otherwise match a search for
  // 0.
  for (WORD n = 0; n < DIO5312_DEVICES; n++)
    if (dio5312com_dev(n).used && dio5312com_dev(n).ipaddress == ipaddress) return n;
  return kDio5312comNone;
}

WORD dio5312com_device_next(WORD port_idx, WORD device_no) {
  if (bad(port_idx, 0)) return kDio5312comNone;
  // A number out of range, such as DIO5312_DEVICE_NONE, starts the walk at the first device, and
  // the same value comes back after the last. The order is that of set-up.
  return device_no < DIO5312_DEVICES ? dio5312com_dev(device_no).next : dio5312com_port().start;
}

WORD dio5312com_device_setup(WORD model, WORD port_idx, const char* device_name, DWORD ipaddress, WORD ioaddress,
                             WORD size) {
  if (bad(port_idx, 0)) return kDio5312comNone;
  DIO5312COM_PORT& p = dio5312com_port();
  // Returns the device number, or DIO5312_DEVICE_NONE when the set-up is refused. The name
  // identifies a device: a known one is updated in place, a new one needs a free address and a
  // free number.
  if (!p.tables) return kDio5312comNone;
  if (!device_name) device_name = "";
  std::lock_guard<std::recursive_mutex> devices(p.cs_devices);
  const WORD known = dio5312com_device_find_by_name(port_idx, device_name);
  if (known < DIO5312_DEVICES) {
    // The device keeps its number, its place in the list and its queued changes; only the
    // addresses and the size are replaced.
    DIO5312COM_DEVICE& d = dio5312com_dev(known);
    d.ioaddress = ioaddress;
    d.iolength = size;
    d.ipaddress = ipaddress;
    dio5312udp_device_update(0, known, ipaddress);
    dio5312com_refusal_forget(device_name);
    return known;
  }
  // A new name on an address another slot holds: refused, the older device keeps it.
  const WORD holder = dio5312com_device_find_by_addr(port_idx, ipaddress);
  if (holder < DIO5312_DEVICES) {
    if (dio5312com_refusal_is_new(device_name, ipaddress)) {
      char text[96];
      snprintf(text, sizeof text, "5312 device address %d.%d.%d.%d already configured", int(ipaddress >> 24),
               int((ipaddress >> 16) & 255), int((ipaddress >> 8) & 255), int(ipaddress & 255));
      REPORT_ERROR(RPT_WARNING, text);
    }
    return kDio5312comNone;
  }
  if (p.devidxtop == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "Too many 5312 devices configured");
    return kDio5312comNone;
  }
  // Numbers held by TCP devices are passed over (they stay on the stack).
  WORD at = p.devidxtop;
  while (at > 0 && dio5312com_dev(p.devidxfreelist[at - 1]).used) at--;
  if (at == 0) {
    REPORT_ERROR(RPT_SOFTWARE, "Too many 5312 devices configured");
    return kDio5312comNone;
  }
  // If number 0 at entry 15 is held by a TCP device, "at" drops to 15 and number 1 is taken from
  // entry 14.
  const WORD n = p.devidxfreelist[at - 1];
  // Closes the gap left by the number taken: in that case 0 moves from entry 15 to 14 and the top
  // becomes 15. Numbers passed over thus stay on the stack.
  for (WORD i = static_cast<WORD>(at - 1); i + 1 < p.devidxtop; i++) p.devidxfreelist[i] = p.devidxfreelist[i + 1];
  p.devidxtop--;
  // The slot is filled before the UDP transport is told of the device, so its table entry is
  // already complete by then.
  dio5312com_device_take(0, n, device_name, ipaddress, ioaddress, size, FALSE);
  dio5312udp_device_setup(model, 0, n, device_name, ipaddress);
  dio5312com_refusal_forget(device_name);
  return n;
}

void dio5312com_device_take(WORD port_idx, WORD n, const char* device_name, DWORD ipaddress, WORD ioaddress,
                            WORD size, BOOL tcp) {
  // Claims slot n for either transport and appends it to the list. The number is the caller's
  // choice: this function does not touch the free stack.
  if (bad(port_idx, n)) return;
  DIO5312COM_PORT& p = dio5312com_port();
  DIO5312COM_DEVICE& d = dio5312com_dev(n);
  std::lock_guard<std::recursive_mutex> devices(p.cs_devices);
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_queue);
    // Resets queue, timers and flags left from before; it also clears "used" and the links, so the
    // new values must be set after it.
    clear_slot(d);
  }
  d.used = TRUE;
  d.tcp = tcp;
  snprintf(d.name, sizeof d.name, "%s", device_name ? device_name : "");
  d.ipaddress = ipaddress;
  d.ioaddress = ioaddress;
  d.iolength = size;
  // New devices go to the end, which makes set-up order the order in which transmit and output
  // passes visit them. An empty list has no end, so the device becomes the start as well.
  d.prev = p.end;
  d.next = kDio5312comNone;
  if (p.end < DIO5312_DEVICES) dio5312com_dev(p.end).next = n;
  else p.start = n;
  p.end = n;
}

void dio5312com_device_remove_by_index(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return;
  DIO5312COM_PORT& p = dio5312com_port();
  DIO5312COM_DEVICE& d = dio5312com_dev(device_no);
  std::lock_guard<std::recursive_mutex> devices(p.cs_devices);
  // A second removal of the same slot stops here, before it can unlink or free the number again.
  if (!d.used) return;
  // Unlinked before clear_slot, which wipes the two links this needs. Removing the only device
  // sets start and end to DIO5312_DEVICE_NONE.
  if (d.prev < DIO5312_DEVICES) dio5312com_dev(d.prev).next = d.next;
  else p.start = d.next;
  if (d.next < DIO5312_DEVICES) dio5312com_dev(d.next).prev = d.prev;
  else p.end = d.prev;
  // The query round would otherwise go on from a cleared slot; now it starts again at the head of
  // the list.
  if (p.next_device == device_no) p.next_device = kDio5312comNone;
  {
    std::lock_guard<std::recursive_mutex> hold(p.cs_queue);
    clear_slot(d);
  }
  if (p.devidxtop < 16) p.devidxfreelist[p.devidxtop++] = device_no;
}

WORD dio5312com_device_remove(WORD port_idx, const char* device_name) {
  if (bad(port_idx, 0)) return kDio5312comNone;
  if (!device_name) device_name = "";
  // Done before the lookup, because a refused name has no slot and would return below with its
  // entry still kept.
  dio5312com_refusal_forget(device_name);
  // Set-up and removal both run on the configuration task: the slot found stays this
  // device's while its transport lets go. A TCP device's receive task is waited for
  // there, so the list is not held meanwhile.
  const WORD n = dio5312com_device_find_by_name(port_idx, device_name);
  if (n >= DIO5312_DEVICES) return n;
  // The transport lets the address go with the slot: a device set up later at the same
  // address is a new device, not one that finds the address held.
  if (dio5312com_dev(n).tcp) {
    dio5312tcp_device_remove(0, n);
  } else {
    std::lock_guard<std::recursive_mutex> devices(dio5312com_port().cs_devices);
    dio5312udp_device_remove(0, n);
  }
  // The slot is cleared last, as its tcp flag chose the transport above. This call takes
  // cs_devices itself.
  dio5312com_device_remove_by_index(port_idx, n);
  return n;
}

// Only UDP devices are updated; TCP slots are passed over.
void dio5312com_comled_update(WORD port_idx) {
  if (bad(port_idx, 0)) return;
  for (WORD n = 0; n < DIO5312_DEVICES; n++)
    if (dio5312com_dev(n).used && !dio5312com_dev(n).tcp) dio5312udp_comled_update(0, n);
}

// ---- Traffic ----

COMERR dio5312com_receive(WORD port_idx, DWORD timeout) { return dio5312udp_receive(port_idx, timeout); }

void dio5312com_event(WORD port_idx, WORD device_no, WORD event, int line) {
  // Given to the UDP transport as its event callback. It only posts a message, so the work itself
  // is done on the port task.
  dio5312_event_notify(port_idx, device_no, event, line);
}

void dio5312com_UpdateTxBackgroundTimerForDevice(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return;
  // Puts off the next background query by a full DIO5312COM_BACKGROUND_MS.
  restart_background(dio5312com_dev(device_no));
}

// Gives each device its chance to send: pending UDP messages go first, and a device with none has
// its query timer advanced. TRUE means that a message went out or a query fell due.
BOOL dio5312com_transmit(WORD port_idx, int) {
  if (bad(port_idx, 0)) return FALSE;
  BOOL any = FALSE;
  std::lock_guard<std::recursive_mutex> devices(dio5312com_port().cs_devices);
  // The guard bounds the walk to the number of slots, so it ends even if the links formed a loop.
  for (WORD n = dio5312com_port().start, guard = 0; n < DIO5312_DEVICES && guard < DIO5312_DEVICES;
       n = dio5312com_dev(n).next, guard++) {
    DIO5312COM_DEVICE& d = dio5312com_dev(n);
    if (d.tcp && !dio5312tcp_is_connected(0, n)) continue;
    // A UDP device that had something to send needs no query yet: its timer starts afresh and the
    // countdown below is skipped.
    if (!d.tcp && dio5312udp_transmit(0, n)) {
      restart_background(d);
      any = TRUE;
      continue;
    }
    // A TCP device's query pass counts its branches: 64 the pass, 65 timer re-armed,
    // 66 counting down, 67 run out, 68 query sent, 69 query not sent.
    const auto count = [&d](WORD entry) {
      if (d.tcp) dio5312_count(entry);
    };
    count(64);
    bool query = false;
    {
      std::lock_guard<std::mutex> hold(d.cs_background_timer);
      // The countdown below re-arms the timer when it runs out, so a value at or below zero was
      // set elsewhere. It is re-armed without a query.
      if (d.tx_background_timer <= 0) {
        count(65);
        d.tx_background_timer = DIO5312COM_BACKGROUND_MS;
        exec_elapsed_time(&d.tx_background_gtick);
      } else {
        count(66);
        // With 30 ms left and 40 ms elapsed the timer reaches -10: a query is due, and the next
        // period starts at its full length without carrying the 10 ms over.
        d.tx_background_timer -= exec_elapsed_time(&d.tx_background_gtick);
        if (d.tx_background_timer <= 0) {
          count(67);
          query = true;
          d.tx_background_timer = DIO5312COM_BACKGROUND_MS;
        }
      }
    }
    // Sent after cs_background_timer is released. That mutex is not recursive, and a send that
    // came back to dio5312com_UpdateTxBackgroundTimerForDevice while it was held would block on
    // itself.
    if (query) {
      count(dio5312com_send_input_query(0, n) ? 68 : 69);
      any = TRUE;
    }
  }
  return any;
}

void dio5312com_retrieve(WORD port_idx) {
  if (bad(port_idx, 0)) return;
  // Held from open to close and on to dio5312udp_receive_next, since the data pointer is used in
  // between. One call handles at most one message.
  dio5312udp_rx_buffer_lock(0);
  WORD device_no = kDio5312comNone;
  BYTE* data = nullptr;
  WORD length = 0;
  if (dio5312udp_receive_open(0, &device_no, &data, &length)) {
    gpi_hooks.tally_queue_debug_lock(TRUE);
    dio5312com_rx_process(0, device_no, data, length);
    gpi_hooks.tally_queue_debug_unlock(TRUE);
    dio5312udp_receive_close(0, device_no);
  }
  // Also called when no message was open.
  dio5312udp_receive_next(0);
  dio5312udp_rx_buffer_unlock(0);
}

void dio5312com_rx_process(WORD port_idx, WORD device_no, const BYTE* message, WORD length) {
  // Messages are checked here before they are interpreted. One shorter than the header is ignored
  // without a trace.
  if (bad(port_idx, device_no) || !message || length < kHeader) return;
  const BYTE function = message[0];
  const BYTE message_class = message[1];
  const WORD data_length = dio5312com_get16(message + 3);
  // In a 20-byte message 15 bytes can be data, so a stated length of 16 drops it. A stated length
  // below 15 is accepted and the surplus ignored, because later steps work from data_length.
  if (data_length > length - kHeader) {
    if (debug_flag[kDio5312comDebugFlag])
      dbg_printf("\ndio5312com: message dropped (DataLength %u, %u bytes) ", data_length,
                 static_cast<unsigned>(length - kHeader));
    return;
  }
  const BYTE* payload = message + kHeader;
  // An empty payload gets format 0, which none of the handlers accepts.
  const BYTE format = data_length > 0 ? payload[0] : 0;
  // Classes 1, 5 and 6 carry input states. Queries of class 2 are answered with class 3, those of
  // class 4 with class 5.
  if (function == 1) {
    switch (message_class) {
      case 1: case 5: case 6: receive_input_status(device_no, format, payload, data_length); break;
      case 2: receive_input_query(device_no, 3, format, payload, data_length); break;
      case 4: receive_input_query(device_no, 5, format, payload, data_length); break;
      default: break;
    }
  } else if (function == 8) {
    switch (message_class) {
      case 1:  // a virtual device's output change, taken as input status
        // Four bytes of start time and duration precede the status block; skipping them puts the
        // format byte first, as receive_input_status expects. With 9 data bytes, 5 remain: format,
        // count and one item.
        if (data_length > 4) receive_input_status(device_no, payload[4], payload + 4, static_cast<WORD>(data_length - 4));
        break;
      case 4: receive_input_query(device_no, 5, format, payload, data_length); break;
      case 5: case 6: receive_input_status(device_no, format, payload, data_length); break;
      default: break;
    }
  }
}

// ---- Output changes ----

void dio5312com_output_change_queue(WORD port_idx, WORD device_no, DWORD address, DWORD state, DWORD duration) {
  if (bad(port_idx, device_no)) return;
  DIO5312COM_DEVICE& d = dio5312com_dev(device_no);
  if (d.tcp) {
    // Over TCP: nothing for a device that is not connected or has gone silent.
    if (!dio5312tcp_is_connected(0, device_no)) return;
    LONG left;
    {
      std::lock_guard<std::mutex> hold(d.cs_rx_timer);
      // Copied under the lock and tested afterwards, so the debug output does not run with the
      // timer locked.
      left = d.rx_timer;
    }
    if (left <= 0) {
      dbg_printf("\n5312TCP(%02d): device %lx offline: GPO change skipped ", static_cast<int>(device_no),
                 static_cast<unsigned long>(d.ipaddress));
      return;
    }
    std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
    // TCP changes return right after this; the length and age limits further down apply to UDP
    // devices only.
    d.changes.push_back({address, state, duration, exec_timer_tick()});
    return;
  }
  std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
  const DWORD now = exec_timer_tick();
  d.changes.push_back({address, state, duration, now});
  if (debug_flag[86]) return;
  const WORD limit = dio5312_output_change_queue_limit;
  // The new change is already in the queue and the oldest goes: with a limit of 3, a fourth change
  // pushes out the first. A limit of 0 switches the check off.
  if (limit != 0 && d.changes.size() > limit) {
    d.changes.pop_front();
    if (debug_flag[kDio5312comDebugFlag] && (debug_output_verbosity & 1))
      dbg_printf("\nOutput change dropped from queue (quecnt=%d) ", static_cast<int>(d.changes.size()));
    return;
  }
  const LONG timeout = dio5312_output_change_queue_timeout;
  // The tick difference stays right when the counter wraps: queued at 0xFFFFFFF0 and now 0x10
  // gives 32. The front exists, as a change was just added, and at most one is dropped per call.
  if (timeout != 0 && static_cast<LONG>(now - d.changes.front().queued) > timeout) {
    const DWORD age = now - d.changes.front().queued;
    d.changes.pop_front();
    if (debug_flag[kDio5312comDebugFlag] && (debug_output_verbosity & 1))
      dbg_printf("\nOutput change dropped from queue (age=%x) ", static_cast<unsigned>(age));
  }
}

DWORD dio5312com_output_change_count(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return 0;
  std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
  return static_cast<DWORD>(dio5312com_dev(device_no).changes.size());
}

BOOL dio5312com_send_output_change(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return FALSE;
  DIO5312COM_DEVICE& d = dio5312com_dev(device_no);
  {
    // Checked before message_open, so that a device with nothing queued does not claim a transmit
    // buffer. FALSE here means nothing is left to send.
    std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
    if (d.changes.empty()) return FALSE;
  }
  BYTE* out = nullptr;
  WORD room = 0;
  if (message_open(device_no, &out, &room) != 0) return FALSE;
  if (room < 12) {
    REPORT_ERROR(RPT_SOFTWARE, "Transmit buffer overflow (2)");
    return FALSE;
  }
  // Virtual devices get function 8, which dio5312com_rx_process reads as an output change to be
  // taken as input status; others get 2.
  out[0] = dio5312_is_virtual(0, device_no) < DIO5312_VIRTUALS ? 8 : 2;
  out[1] = 1;
  out[2] = 1;
  memset(out + 5, 0, 4);  // StartTime, Duration
  out[9] = 3;
  // The 7 bytes are start time and duration (4), the format and the count (2). Two changes make 11
  // data bytes and a message of 16.
  WORD data_length = 7, data_count = 0;
  bool more;
  {
    std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
    const WORD most = d.tcp ? DIO5312TCP_MAX_CHANGES : DIO5312COM_MAX_CHANGES;
    // More than 2 bytes must be free, so the last byte is not filled: with room for 16, one change
    // is written (16 - 12 = 4) and the next is refused (16 - 14 = 2). What does not fit stays
    // queued in order.
    while (!d.changes.empty() && room - (kHeader + data_length) > 2 && data_count < most) {
      const DIO5312COM_CHANGE c = d.changes.front();
      d.changes.pop_front();
      put16(out + kHeader + data_length, static_cast<WORD>((c.address & 0x3FFF) | (c.state ? 0x4000 : 0)));
      data_length = static_cast<WORD>(data_length + 2);
      data_count++;
    }
    // Read under the same hold as the loop. The result tells the caller to come back, not whether
    // a message went out.
    more = !d.changes.empty();
  }
  put16(out + 3, data_length);
  put16(out + 10, data_count);
  if (debug_flag[108]) dbg_printf("\nROQ outputs transmitted in one message: %d ", data_count);
  if (d.tcp && debug_flag[kDio5312comDebugFlag])
    dbg_printf("\n5312TCP(%d): send op change ", static_cast<int>(device_no));
  message_close(device_no, static_cast<WORD>(kHeader + data_length));
  return more;
}

BOOL dio5312com_output_change_execute(WORD port_idx) {
  if (bad(port_idx, 0)) return FALSE;
  BOOL more = FALSE;
  // The list stays locked for the whole walk, so no device is unlinked under it. Each device sends
  // one message per call, so a long queue does not hold up the others.
  std::lock_guard<std::recursive_mutex> devices(dio5312com_port().cs_devices);
  for (WORD n = dio5312com_port().start, guard = 0; n < DIO5312_DEVICES && guard < DIO5312_DEVICES;
       n = dio5312com_dev(n).next, guard++)
    more |= dio5312com_send_output_change(0, n);
  return more;
}

void dio5312com_output_change_reset(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return;
  std::lock_guard<std::recursive_mutex> hold(dio5312com_port().cs_queue);
  // The changes are discarded, not sent.
  dio5312com_dev(device_no).changes.clear();
}

void dio5312com_refresh_output_set(WORD port_idx, WORD device_no, BOOL value) {
  if (!bad(port_idx, device_no)) dio5312com_dev(device_no).refresh_output = value;
}
BOOL dio5312com_refresh_output_get(WORD port_idx, WORD device_no) {
  // A bad number reads as FALSE, just like a device whose flag is cleared.
  return bad(port_idx, device_no) ? FALSE : dio5312com_dev(device_no).refresh_output;
}

// ---- Input queries ----

BOOL dio5312com_send_input_query(WORD port_idx, WORD device_no) {
  if (bad(port_idx, device_no)) return FALSE;
  BYTE* out = nullptr;
  WORD room = 0;
  // Tested before the open, so a TCP device without a connection costs no buffer. FALSE means that
  // no query was sent.
  if (dio5312com_dev(device_no).tcp && !dio5312tcp_is_connected(0, device_no)) return FALSE;
  if (message_open(device_no, &out, &room) != 0) return FALSE;
  if (room < 8) {
    REPORT_ERROR(RPT_SOFTWARE, "Transmit buffer overflow (4)");
    return FALSE;
  }
  // Function 1, class 4, data length 3, then format 2 with a count of 0: the query lists no
  // points. Replies of class 5 come back through dio5312com_rx_process as input status.
  const BYTE query[8] = {1, 4, 1, 3, 0, 2, 0, 0};
  memcpy(out, query, sizeof query);
  message_close(device_no, sizeof query);
  return TRUE;
}

void dio5312com_send_next_input_query(WORD port_idx) {
  if (bad(port_idx, 0)) return;
  DIO5312COM_PORT& p = dio5312com_port();
  std::lock_guard<std::recursive_mutex> devices(p.cs_devices);
  for (WORD guard = 0; guard <= DIO5312_DEVICES; guard++) {
    // Goes on after the device asked last, or starts at the head when there is none. With devices
    // A, B and C, successive calls query A, B and C.
    p.next_device = p.next_device < DIO5312_DEVICES ? dio5312com_dev(p.next_device).next : p.start;
    // At the end of the list the call returns without a query, and the next one begins at the head
    // again.
    if (p.next_device >= DIO5312_DEVICES) return;
    // Stops at the first device that takes the query; one that cannot be asked is passed over
    // within the same call.
    if (dio5312com_send_input_query(0, p.next_device)) return;
  }
}

