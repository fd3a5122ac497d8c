// Debug pages of the named clocks, the clocks of each display port and the UMD speed
// log.
#include "diag/dbgdisplay.h"

#include <cstdio>
#include <cstring>

#include "diag/dbgpage.h"
#include "drivers/display/rdu_msge_port.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "queue/queue.h"
#include "statdev/clock1.h"
#include "statdev/queuesdv.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"

// Three endless page loops show clocks, clocks by port and logged elapsed times. Each pass takes a
// snapshot of the page on show, copies what it needs from the shared tables under their locks,
// formats it and draws it, and the task returns once dbg_page_pass_end reports the end. The inner
// loops also compare page_type with the snapshot, so a change of page type cuts a pass short. The
// two clock pages draw through DbgDisplayLines, which remembers line lengths between passes; the
// speed page draws whole lines with dbg_page_line.
UMD_SPEED debug_umd_speed_log[UMD_SPEED_ENTRIES];
std::mutex cs_umd_speed;
BOOL (*dbg_clock_port_used)(WORD port) = rdu_msge::rdu_msg_port_used;

namespace {

constexpr WORD kDbgDisplayFirstLine = 3;
constexpr WORD kDbgDisplayLastLine = 24;
constexpr WORD kDbgDisplayPerPage = 20;
constexpr WORD kClocksPerPage = 10;
constexpr WORD kDbgDisplayFullLine = 17;     // passing it fixes the clocks a page holds
constexpr size_t kDbgDisplayLine = 256;
constexpr WORD kNameShown = 27;    // characters of a clock's name
constexpr DWORD kMaxListWalk = 8192;
constexpr WORD kClocksPerRow = 4;  // clock-list page: four clocks a line, 15 columns each
constexpr WORD kMaxDevices = 4096;   // device numbers of a port

// The lines drawn on this screen: how far each reaches in this pass and reached in the
// last, so that what a line no longer holds is cleared once the pass has drawn it
// whole. A line holds several items at their own columns; clearing ahead of the later
// ones would blank them until they were drawn again.
struct DbgDisplayLines {
  WORD end[kDbgDisplayLastLine + 1] = {};
  WORD last_end[kDbgDisplayLastLine + 1] = {};
  // Text is cut at the right edge, and the furthest column reached is noted for finish(): 11
  // characters at column 8 reach column 18. Items may come in any column order, since only a
  // larger reach replaces the stored one. Positions off the screen are dropped, which lets callers
  // compute lines without checking them.
  void put(WORD line, WORD column, const char* text) {
    if (line < 1 || line > kDbgDisplayLastLine || column < 1 || column > SCREEN_COLS) return;
    char shown[SCREEN_COLS + 1];
    const int room = SCREEN_COLS - column + 1;
    snprintf(shown, sizeof shown, "%.*s", room, text);
    const WORD n = static_cast<WORD>(strnlen(shown, sizeof shown));
    if (n == 0) return;
    const WORD reach = static_cast<WORD>(column + n - 1);
    if (reach > end[line]) end[line] = reach;
    scr_puts(line, column, shown);
  }
  // At the end of a pass: clears each line past what this pass drew on it.
  void finish() {
    for (WORD line = 1; line <= kDbgDisplayLastLine; ++line) {
      // A line that reached column 40 in the last pass and 25 in this one gets 15 blanks from
      // column 26. A line not drawn at all has end 0 and is cleared from column 1.
      if (last_end[line] > end[line]) {
        char blank[SCREEN_COLS + 1];
        const WORD n = static_cast<WORD>(last_end[line] - end[line]);
        memset(blank, ' ', n);
        blank[n] = '\0';
        scr_puts(line, static_cast<WORD>(end[line] + 1), blank);
      }
      last_end[line] = end[line];
      end[line] = 0;
    }
  }
};

// A copy of a clock's record; FALSE when the index is not in use.
bool clock_read(WORD clock_index, RDU_CLOCK* out) {
  if (clock_index >= CLOCK_MAX) return false;
  const void* p = array_lock_element(atp_clock, clock_index, __FILE__, __LINE__);
  if (p == nullptr) return false;
  // The copy lets the caller format the clock without holding the table lock.
  memcpy(static_cast<void*>(out), p, sizeof *out);
  array_unlock_element(atp_clock, __FILE__, __LINE__);
  return true;
}

// The devices of a clock's queue on one port, in queue order (at most `room`); a
// queue that leads back to the entry it left is an internal error and ends the walk.
WORD clock_devices(WORD clock_index, WORD port, SDVIDX* out, WORD room) {
  WORD n = 0;
  const BYTE* p = static_cast<const BYTE*>(array_lock_element(atp_clock, clock_index, __FILE__, __LINE__));
  if (p == nullptr) return 0;
  const RDU_CLOCK* rc = reinterpret_cast<const RDU_CLOCK*>(p);
  DWORD walked = 0;
  // The element stays locked for the whole walk, and the entry is stored before the link is
  // tested, so an entry that leads to itself is still returned once. A longer loop in the queue
  // ends when `out` is full.
  for (WORD node = rc->statdev_list[port].start; node != 0xFFFF && n < room;) {
    SDVIDX sdv = SDVIDX_NULL;
    const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &sdv, node);
    out[n++] = sdv;
    if (next == node || ++walked > kMaxListWalk) {
      REPORT_ERROR(RPT_FATAL, "");
      break;
    }
    node = next;
  }
  array_unlock_element(atp_clock, __FILE__, __LINE__);
  return n;
}

}  // namespace

BOOL dbg_clock_line(WORD clock_index, char* line, size_t size) {
  RDU_CLOCK c;
  if (!clock_read(clock_index, &c)) return FALSE;
  char name[kNameShown + 1] = "";
  line[0] = '\0';
  // A clock without a name still yields a line and TRUE, so it takes its place on the page.
  if (get_clock_name(name, sizeof name, clock_index) == 0) {
    dbg_line_add(line, size, "%02d <name ?>", clock_index);
  } else {
    // A nonzero adj_ctrl prints a minus: clock 3 named LONDON with one hour gives "03 LONDON
    // -01:00:00".
    dbg_line_add(line, size, "%02d %-10s %c%02u:%02u:%02u", clock_index, name, c.adj_ctrl ? '-' : '+',
                 c.adjustment.wHour, c.adjustment.wMinute, c.adjustment.wSecond);
  }
  return TRUE;
}

BOOL dbg_clock_device_line(WORD mode, WORD clock_index, WORD port, SDVIDX device, char* line, size_t size) {
  char name[STATDEV_NAME_MAX + 2] = "";
  statdev_get_name(name, sizeof name, device);
  const STATUS_DEVICE* sd = sdvalloc_lockr(device);
  if (sd == nullptr) return FALSE;
  // Copying the clock block keeps the read lock short; all formatting below works on the copy.
  const CLOCK_CTRL k = sd->clk;
  sdvalloc_unlockr(device);
  line[0] = '\0';
  switch (mode) {
    case 0:
      dbg_line_add(line, size, "%-10s port %d statdev %d var %d %02x %02x %02x %02x %02x %02x %02x %02x ", name, port,
                   static_cast<int>(device), clock_index < CLOCK_MAX ? k.variable[clock_index] : 0, k.assignment[0],
                   k.assignment[1], k.assignment[2], k.assignment[3], k.assignment[4], k.assignment[5], k.assignment[6],
                   k.assignment[7]);
      break;
    case 1:
      dbg_line_add(line, size, "%s: #clock types %d", name, k.local_clock_count);
      for (WORD i = 0; i < k.local_clock_count && i < CLOCK_VARIABLES; ++i) {
        const BYTE v = k.variable_list[i];
        dbg_line_add(line, size, " var%d:", v);
        // The value is used as a row of char_list below, so one out of range shows only its label.
        // The counts are limited in the same way before they index the lists.
        if (v >= CLOCK_VARIABLES) continue;
        const WORD count = k.sp_list[i].count < CLOCK_DIGITS ? k.sp_list[i].count : CLOCK_DIGITS;
        // Commas separate the digits and a blank ends them: variable 2 with 4, 5 and 6 prints "
        // var2:4,5,6 ".
        for (WORD j = 0; j < count; ++j) dbg_line_add(line, size, "%d%c", k.char_list[v][j], j + 1 == count ? ' ' : ',');
      }
      break;
    default:
      dbg_line_add(line, size, "%-10s old (%d): %02d %02d %02d %02d new (%d): %02d %02d %02d %02d ", name,
                   k.clock_old.count, k.clock_old.list[0], k.clock_old.list[1], k.clock_old.list[2],
                   k.clock_old.list[3], k.clock_new.count, k.clock_new.list[0], k.clock_new.list[1],
                   k.clock_new.list[2], k.clock_new.list[3]);
      break;
  }
  return TRUE;
}

DWORD dump_clocks(void*) {
  dbg_page_lock();
  display_mode = 0;
  dbg_page_unlock();
  WORD per_page = kClocksPerPage;
  DbgDisplayLines lines;
  // Static storage keeps 4096 entries off the task's stack; it also means that only one task at a
  // time may run this page.
  static SDVIDX devices[kMaxDevices];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    if (pass.init) lines = DbgDisplayLines{};
    const WORD mode = display_mode;
    // Starts one above the first line because each draw increments before it uses the value.
    WORD line = kDbgDisplayFirstLine - 1;
    WORD count = 0, drawn = 0;
    for (WORD c = 0; c < CLOCK_MAX && page_type == pass.type; ++c) {
      if (!array_item_used(atp_clock, c)) continue;
      // Counts used clocks, not table indexes, so gaps take no room: with ten to a page, the 13th
      // used clock has count 12 and falls on page 1.
      const WORD page_of = static_cast<WORD>(count++ / per_page);
      if (page_of < pass.page_no) continue;
      if (page_of > pass.page_no) break;
      dbg_page_gate();
      char text[kDbgDisplayLine];
      if (!dbg_clock_line(c, text, sizeof text)) continue;
      ++drawn;
      lines.put(++line, 1, text);
      for (WORD p = 0; p < CLOCK_PORTS; ++p) {
        const WORD n = clock_devices(c, p, devices, kMaxDevices);
        for (WORD i = 0; i < n; ++i) {
          if (dbg_clock_device_line(mode, c, p, devices[i], text, sizeof text)) lines.put(++line, 4, text);
        }
      }
      if (line > kDbgDisplayFullLine && drawn < per_page) per_page = drawn;
      Sleep(0);
      dbg_page_pacing();
    }
    lines.finish();
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_clock_list(void*) {
  DbgDisplayLines lines;
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    if (pass.init) lines = DbgDisplayLines{};
    WORD n = 0;
    for (WORD p = 0; p < CLOCK_PORTS && page_type == pass.type; ++p) {
      if (!dbg_clock_port_used(p)) continue;
      const WORD top = static_cast<WORD>(5 * n + kDbgDisplayFirstLine);
      ++n;
      char text[kDbgDisplayLine];
      snprintf(text, sizeof text, "Port %d ", p);
      lines.put(top, 1, text);
      dbg_page_gate();
      // The port's clocks, read under the clock table's lock, named after it.
      WORD clocks[CLOCK_MAX];
      WORD count = 0;
      _array_enter(atp_clock);
      DWORD walked = 0;
      // Only indexes are gathered under the lock; names are fetched and drawn after it is
      // released. The bound on count keeps a looping queue from running past the array.
      for (WORD node = clock_list[p].start; node != 0xFFFF && count < CLOCK_MAX;) {
        WORD c = CLOCK_NONE;
        const WORD next = queue_forward(&c, node);
        clocks[count++] = c;
        if (next == node || ++walked > kMaxListWalk) {
          REPORT_ERROR(RPT_FATAL, "");
          break;
        }
        node = next;
      }
      _array_exit(atp_clock);
      for (WORD k = 0; k < count; ++k) {
        char name[kNameShown + 1] = "";
        if (get_clock_name(name, sizeof name, clocks[k]) == 0) {
          snprintf(text, sizeof text, "%-10s", "<name ?>");
        } else {
          snprintf(text, sizeof text, "%-10s ", name);
        }
        // Four clocks to a line, starting at column 8 to clear the port label: k = 5 goes one line
        // below the top, at column 1 * 15 + 8 = 23.
        lines.put(static_cast<WORD>(top + k / kClocksPerRow), static_cast<WORD>((k % kClocksPerRow) * 15 + 8), text);
      }
      Sleep(0);
      dbg_page_pacing();
    }
    lines.finish();
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

void dbg_umd_speed_line(SDVIDX device, DWORD elapsed, char* line, size_t size) {
  char address[STATDEV_ADDRESS_MAX + 1] = "";
  char name[STATDEV_NAME_MAX + 2] = "";
  statdev_get_address(address, sizeof address, device);
  statdev_get_name(name, sizeof name, device);
  line[0] = '\0';
  dbg_line_add(line, size, "%03d:%10s:%-10s %4d ", static_cast<int>(device), address, name, static_cast<int>(elapsed));
}

DWORD dump_umd_speed(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    SDVIDX index = 0;
    OBJIDX objidx = 0xFFFF;
    WORD k = 0;
    while (sdvalloc_scan_all(&index, &objidx) && page_type == pass.type) {
      dbg_page_gate();
      const STATUS_DEVICE* sd = sdvalloc_lockr(index);
      if (sd == nullptr) continue;
      // Just this test needs the device, so its lock is released before cs_umd_speed is taken and
      // the two are never held together.
      const bool addressed = sd->addr_loc != 0xFFFF;
      sdvalloc_unlockr(index);
      DWORD elapsed = 0;
      {
        std::lock_guard<std::mutex> g(cs_umd_speed);
        // The mask keeps the index inside the 4096 entries; device 4101 would read entry 5.
        elapsed = debug_umd_speed_log[index & 0xFFF].elapsed;
      }
      // Skipped devices do not advance k, so the lines shown have no gaps.
      if (elapsed == 0 || !addressed) continue;
      char line[kDbgDisplayLine];
      dbg_umd_speed_line(index, elapsed, line, sizeof line);
      const WORD at = k++;
      if (at / kDbgDisplayPerPage == pass.page_no) dbg_page_line(static_cast<WORD>(at % kDbgDisplayPerPage + kDbgDisplayFirstLine), line);
      Sleep(0);
      dbg_page_pacing();
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
