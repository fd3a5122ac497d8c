// Debug pages of the named clocks and the display devices: clocks with their assigned
// status devices (page type 24), the clocks of each serial display port (25) and the
// UMD speed log (34). Each follows the page loop of dbgpage.h and reads clocks and
// devices under their array and read locks after the pacing gate.
#pragma once

#include <cstddef>
#include <mutex>

#include "qmx_types.h"

DWORD dump_clocks(void* ptr);      // 24, 10 pages, modes 0-2
DWORD dump_clock_list(void* ptr);  // 25, 1 page
DWORD dump_umd_speed(void* ptr);   // 34, 200 pages

// The UMD speed log: one entry per device number (index AND 0xFFF), guarded by
// cs_umd_speed. Nothing writes it yet (debug_usl_event records nothing), so the
// page stays empty.
struct UMD_SPEED {
  BYTE state;
  DWORD elapsed;
};
constexpr WORD UMD_SPEED_ENTRIES = 4096;
extern UMD_SPEED debug_umd_speed_log[UMD_SPEED_ENTRIES];
extern std::mutex cs_umd_speed;

// Which logical ports 0-12 the clock-list page shows (rdu_msg_port_used; tests put
// their own here).
extern BOOL (*dbg_clock_port_used)(WORD port);

// The clock page's first line of clock `clock_index` and the line of one of its devices
// on logical port `port` in mode 0-2 (unpadded); FALSE when the clock (device) is not
// in use.
BOOL dbg_clock_line(WORD clock_index, char* line, size_t size);
BOOL dbg_clock_device_line(WORD mode, WORD clock_index, WORD port, SDVIDX device, char* line, size_t size);
// The UMD speed line of a device with the elapsed time given.
void dbg_umd_speed_line(SDVIDX device, DWORD elapsed, char* line, size_t size);
