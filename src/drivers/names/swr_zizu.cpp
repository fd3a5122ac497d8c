// The ZIZU names receiver: entries, set-up and removal, the Router's I/O events, the
// port task's polls and the received names and crosspoints (see swr_zizu.h).
#include "drivers/names/swr_zizu.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "comm/comm_port.h"
#include "comm/comm_port_lock.h"
#include "drivers/names/names_hooks.h"
#include "drivers/names/rdu_zizu.h"
#include "drivers/switcher/mpkdd35.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/rname.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "tally/tally.h"

SWR_ZIZU_CTRL swr_zizu_ctrl[SWR_ZIZU_ENTRIES];
WORD swr_mpk_port_lookup[13];
WORD swr_zizu_port_lookup[13];

// Rows 0-49: the banks PP and ME1-ME4 (levels 0-4), ten buses each (outputs 0-9);
// rows 50-97: AUX1-AUX48 (level 16, output = bus number).
const char* const swr_zizu_outputs_name[SWR_ZIZU_OUTPUT_ROWS + 1] = {
    "PPPGM",  "PPPST",  "PPK1V",  "PPK1K",  "PPK2V",  "PPK2K",  "PPK3V",  "PPK3K",  "PPK4V",  "PPK4K",
    "ME1PGM", "ME1PST", "ME1K1V", "ME1K1K", "ME1K2V", "ME1K2K", "ME1K3V", "ME1K3K", "ME1K4V", "ME1K4K",
    "ME2PGM", "ME2PST", "ME2K1V", "ME2K1K", "ME2K2V", "ME2K2K", "ME2K3V", "ME2K3K", "ME2K4V", "ME2K4K",
    "ME3PGM", "ME3PST", "ME3K1V", "ME3K1K", "ME3K2V", "ME3K2K", "ME3K3V", "ME3K3K", "ME3K4V", "ME3K4K",
    "ME4PGM", "ME4PST", "ME4K1V", "ME4K1K", "ME4K2V", "ME4K2K", "ME4K3V", "ME4K3K", "ME4K4V", "ME4K4K",
    "AUX1",   "AUX2",   "AUX3",   "AUX4",   "AUX5",   "AUX6",   "AUX7",   "AUX8",   "AUX9",   "AUX10",
    "AUX11",  "AUX12",  "AUX13",  "AUX14",  "AUX15",  "AUX16",  "AUX17",  "AUX18",  "AUX19",  "AUX20",
    "AUX21",  "AUX22",  "AUX23",  "AUX24",  "AUX25",  "AUX26",  "AUX27",  "AUX28",  "AUX29",  "AUX30",
    "AUX31",  "AUX32",  "AUX33",  "AUX34",  "AUX35",  "AUX36",  "AUX37",  "AUX38",  "AUX39",  "AUX40",
    "AUX41",  "AUX42",  "AUX43",  "AUX44",  "AUX45",  "AUX46",  "AUX47",  "AUX48",  "",
};

const WORD swr_zizu_outputs_level_output[SWR_ZIZU_OUTPUT_ROWS + 1][2] = {
    {0, 0},   {0, 1},   {0, 2},   {0, 3},   {0, 4},   {0, 5},   {0, 6},   {0, 7},   {0, 8},   {0, 9},
    {1, 0},   {1, 1},   {1, 2},   {1, 3},   {1, 4},   {1, 5},   {1, 6},   {1, 7},   {1, 8},   {1, 9},
    {2, 0},   {2, 1},   {2, 2},   {2, 3},   {2, 4},   {2, 5},   {2, 6},   {2, 7},   {2, 8},   {2, 9},
    {3, 0},   {3, 1},   {3, 2},   {3, 3},   {3, 4},   {3, 5},   {3, 6},   {3, 7},   {3, 8},   {3, 9},
    {4, 0},   {4, 1},   {4, 2},   {4, 3},   {4, 4},   {4, 5},   {4, 6},   {4, 7},   {4, 8},   {4, 9},
    {16, 1},  {16, 2},  {16, 3},  {16, 4},  {16, 5},  {16, 6},  {16, 7},  {16, 8},  {16, 9},  {16, 10},
    {16, 11}, {16, 12}, {16, 13}, {16, 14}, {16, 15}, {16, 16}, {16, 17}, {16, 18}, {16, 19}, {16, 20},
    {16, 21}, {16, 22}, {16, 23}, {16, 24}, {16, 25}, {16, 26}, {16, 27}, {16, 28}, {16, 29}, {16, 30},
    {16, 31}, {16, 32}, {16, 33}, {16, 34}, {16, 35}, {16, 36}, {16, 37}, {16, 38}, {16, 39}, {16, 40},
    {16, 41}, {16, 42}, {16, 43}, {16, 44}, {16, 45}, {16, 46}, {16, 47}, {16, 48}, {0xFFFF, 0xFFFF},
};

namespace {

constexpr WORD swr_zizu_name_size = 20;    // configured and device names
constexpr WORD swr_zizu_label_size = 80;   // short and long labels
constexpr WORD swr_zizu_max_input = 96;    // switcher inputs 0-95

// Guards the entries, the free list and both lookups.
std::mutex swr_zizu_table_lock;
WORD swr_acosportfreelist[SWR_ZIZU_ENTRIES];
WORD swr_acosporttop = 0;

void swr_zizu_entry_reset(SWR_ZIZU_CTRL& c) {
  c.mpk_logical_port = SWR_ZIZU_NO_PORT;
  c.zizu_logical_port = SWR_ZIZU_NO_PORT;
  c.router_index = WORD_NONE;
  c.iplist_handle = SWR_ZIZU_NO_CURSOR;
  c.iplist_firstcall = FALSE;
  c.tx_longname = FALSE;
}

// The entry read through a lookup, copied under the table lock; false when none.
bool swr_zizu_entry_copy(const WORD (&lookup)[13], LPORT lport, SWR_ZIZU_CTRL* out, WORD* index = nullptr) {
  if (lport >= 13) return false;
  std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
  const WORD e = lookup[lport];
  if (e >= SWR_ZIZU_ENTRIES) return false;
  *out = swr_zizu_ctrl[e];
  if (index) *index = e;
  return true;
}

// The I/O's configured name, or its device name when that is empty.
void swr_zizu_io_name(bool output, MEMIDX router, MEMIDX io, char (&name)[swr_zizu_name_size + 1]) {
  name[0] = '\0';
  for (WORD type : {WORD{0}, WORD{1}}) {
    const WORD n = output ? get_router_output_name(router, name, swr_zizu_name_size, type, io)
                          : get_router_input_name(router, name, swr_zizu_name_size, type, io);
    if (n > 0 && name[0] != '\0') return;
    name[0] = '\0';
  }
}

bool swr_zizu_all_digits(const char* text) {
  if (!*text) return false;
  for (; *text; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

bool swr_zizu_hex8(const char* text) {
  for (int i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

// The outputs-table row of a bus name; SWR_ZIZU_OUTPUT_ROWS when none.
WORD swr_zizu_row_of_name(const char* name) {
  for (WORD r = 0; r < SWR_ZIZU_OUTPUT_ROWS; ++r)
    if (std::strcmp(swr_zizu_outputs_name[r], name) == 0) return r;
  return SWR_ZIZU_OUTPUT_ROWS;
}

WORD swr_zizu_row_of_bus(WORD level, WORD output) {
  for (WORD r = 0; r < SWR_ZIZU_OUTPUT_ROWS; ++r)
    if (swr_zizu_outputs_level_output[r][0] == level && swr_zizu_outputs_level_output[r][1] == output) return r;
  return SWR_ZIZU_OUTPUT_ROWS;
}

// Sets the router output of device name `output_name` to the input of device name
// `input_name` (made when missing); a changed crosspoint posts a tally evaluation.
void swr_zizu_crosspoint_set(LPORT zizu_lport, MEMIDX router, const char* output_name, const char* input_name) {
  const MEMIDX out = get_router_output_index(router, output_name, 1);
  if (out == WORD_NONE) return;
  create_router_input(router, input_name, 1, CM_CREATE_NEW, WORD_NONE);
  if (_router_write_names(router, out, 1, TRUE, FALSE, 1, input_name, __FILE__, __LINE__))
    _tally_calc_post(1, __FILE__, __LINE__);
  if (rdu_zizu::debug_on(zizu_lport, 1))
    dbg_printf("\nRDU_ZIZU[%d] %04d: update crosspoint out %s in %s", zizu_lport, __LINE__, output_name, input_name);
}

}  // namespace

BOOL swr_zizu_init() {
  std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
  for (WORD i = 0; i < SWR_ZIZU_ENTRIES; ++i) {
    // Entry 0 is handed out first.
    swr_acosportfreelist[i] = static_cast<WORD>(SWR_ZIZU_ENTRIES - 1 - i);
    swr_zizu_entry_reset(swr_zizu_ctrl[i]);
  }
  swr_acosporttop = SWR_ZIZU_ENTRIES;
  for (WORD& w : swr_mpk_port_lookup) w = SWR_ZIZU_NO_ENTRY;
  for (WORD& w : swr_zizu_port_lookup) w = SWR_ZIZU_NO_ENTRY;
  return TRUE;
}

BOOL swr_zizu_setup(LPORT lport, DWORD device_address1, DWORD device_address2, const char*, WORD device_model,
                    DEVIDX device_index, BOOL first_device) {
  if (device_address1 == 0xFFFFFFFF || device_address1 == 0 || device_address1 == lport) {
    REPORT_ERROR(RPT_WARNING, "Invalid ZIZU port");
    return FALSE;
  }
  if (!mpkDD35_setup(lport, 0xFFFFFFFF, device_address2, SWR_ZIZU_MPK_FORMAT, device_model, device_index,
                     first_device))
    return FALSE;
  // A router the MPK side did not serve (its port holds another device) goes no further:
  // it reads no names, and the port's entry and ZIZU port stay with their router.
  if (!first_device) return TRUE;
  if (device_address1 >= 13 || lport >= 13) {
    REPORT_ERROR(RPT_WARNING, "ZIZU port out of range, no switcher names");
    return TRUE;
  }
  const LPORT zizu = static_cast<LPORT>(device_address1);
  // The ZIZU port is bound to no device of this router: one that another model's device
  // holds (a display, a router) stays that device's, and the router runs its MPK side
  // alone. ZIZU status devices share the port with the names receiver.
  if (comm_device_conflict(COMM_HW_SERIAL, RM_RDU_ZIZU, zizu)) {
    REPORT_ERROR(RPT_WARNING, "ZIZU port in use by another device, no switcher names");
    return TRUE;
  }
  const MEMIDX router = memidx_from_devidx(device_index);
  LogicalPortLock port(RM_PHILDD35, lport);
  WORD e = SWR_ZIZU_NO_ENTRY;
  bool register_cursor = false;
  {
    std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
    const WORD other = swr_zizu_port_lookup[zizu];
    if (other < SWR_ZIZU_ENTRIES && swr_zizu_ctrl[other].mpk_logical_port != lport) {
      // Another router reads its names from this ZIZU port: it keeps them.
      REPORT_ERROR(RPT_WARNING, "ZIZU port in use by another router, no switcher names");
      return TRUE;
    }
    e = swr_mpk_port_lookup[lport];
    if (e >= SWR_ZIZU_ENTRIES) {
      if (swr_acosporttop == 0) {
        REPORT_ERROR(RPT_WARNING, "No free ZIZU receiver, no switcher names");
        return TRUE;
      }
      e = swr_acosportfreelist[--swr_acosporttop];
      swr_mpk_port_lookup[lport] = e;
    }
    SWR_ZIZU_CTRL& c = swr_zizu_ctrl[e];
    if (c.zizu_logical_port < 13 && c.zizu_logical_port != zizu &&
        swr_zizu_port_lookup[c.zizu_logical_port] == e)
      swr_zizu_port_lookup[c.zizu_logical_port] = SWR_ZIZU_NO_ENTRY;
    swr_zizu_port_lookup[zizu] = e;
    c.mpk_logical_port = lport;
    c.zizu_logical_port = zizu;
    c.router_index = router;
    register_cursor = c.iplist_handle >= SWR_ZIZU_NO_CURSOR;
  }
  if (register_cursor) {
    const WORD handle = router_input_list_register(router);
    std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
    swr_zizu_ctrl[e].iplist_handle = handle;
  }
  rdu_zizu_swr_setup(zizu, 0xFFFFFFFF, device_address2, SWR_ZIZU_ZIZU_FORMAT, device_model, router, first_device);
  return TRUE;
}

BOOL swr_zizu_remove(LPORT lport, DEVIDX device_index, BOOL last_device) {
  if (lport >= 13) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  {
    LogicalPortLock port(RM_PHILDD35, lport);
    SWR_ZIZU_CTRL c{};
    WORD e = SWR_ZIZU_NO_ENTRY;
    // Without an entry the router ran its MPK side alone (reported at set-up); an entry
    // of another router is that router's (this one was bound to its port but not served).
    if (swr_zizu_entry_copy(swr_mpk_port_lookup, lport, &c, &e) &&
        c.router_index == memidx_from_devidx(device_index)) {
      rdu_zizu_swr_remove(c.zizu_logical_port, c.router_index, last_device);
      if (c.zizu_logical_port > 12) {
        REPORT_ERROR(RPT_SOFTWARE, "Invalid ZIZU port");
      } else {
        if (c.iplist_handle < SWR_ZIZU_NO_CURSOR) router_input_list_unregister(c.iplist_handle, c.router_index);
        std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
        swr_zizu_entry_reset(swr_zizu_ctrl[e]);
        swr_acosportfreelist[swr_acosporttop++] = e;
        swr_mpk_port_lookup[lport] = SWR_ZIZU_NO_ENTRY;
        if (swr_zizu_port_lookup[c.zizu_logical_port] == e) swr_zizu_port_lookup[c.zizu_logical_port] = SWR_ZIZU_NO_ENTRY;
      }
    }
  }
  // The MPK side goes in every case, with or without the names half (its removal leaves
  // a switcher that is another router's).
  if (mpkDD35_port_lookup[lport].swtr_idx < MPKDD35_SWITCHERS) mpkDD35_remove(lport, device_index, last_device);
  return TRUE;
}

void swr_zizu_lock(BOOL) {}

BOOL swr_zizu_init_fnc(PPORT pport, MEMIDX router, MEMIDX io, WORD io_event) {
  const WORD lport = _get_logical_port(RM_PHILDD35, pport, FALSE);
  if (lport >= 13) return TRUE;
  if (io_event != RIOE_INPUT_NEW && io_event != RIOE_OUTPUT_NEW && io_event != RIOE_OUTPUT_AGAIN) return TRUE;
  const bool output = io_event != RIOE_INPUT_NEW;
  char name[swr_zizu_name_size + 1];
  swr_zizu_io_name(output, router, io, name);
  // The MPK side's buses are its own, with or without the names half.
  if (output && swr_zizu_hex8(name)) return mpkDD35_init_fnc(pport, router, io, io_event);
  SWR_ZIZU_CTRL c{};
  if (!swr_zizu_entry_copy(swr_mpk_port_lookup, lport, &c)) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return TRUE;
  }
  if (!output) {
    if (!swr_zizu_all_digits(name)) return TRUE;
    const long n = std::strtol(name, nullptr, 10);
    if (n >= swr_zizu_max_input) {
      REPORT_ERROR(RPT_SOFTWARE, "");
      return TRUE;
    }
    rdu_zizu_input_name_request_queue(c.zizu_logical_port, TRUE, static_cast<WORD>(n));
    rdu_zizu_input_name_request_queue(c.zizu_logical_port, FALSE, static_cast<WORD>(n));
    return TRUE;
  }
  const WORD row = swr_zizu_row_of_name(name);
  if (row < SWR_ZIZU_OUTPUT_ROWS) {
    rdu_zizu_output_request_queue(c.zizu_logical_port, swr_zizu_outputs_level_output[row][0],
                                  swr_zizu_outputs_level_output[row][1]);
    return TRUE;
  }
  WORD number = 0;
  WORD level = 0;
  if (get_router_numeric_output_and_level(router, io, 1, &number, &level))
    rdu_zizu_output_request_queue(c.zizu_logical_port, level, number);
  return TRUE;
}

BOOL swr_zizu_remote_setup(WORD) { return TRUE; }

BOOL swr_zizu_take(COMTAKE_EVENT, MEMIDX, MEMIDX, MEMIDX, MEMIDX*) { return TRUE; }

void swr_zizu_change_fnc(LPORT, UNIT_TYPE, MEMIDX) {}

BOOL swr_zizu_update(LPORT, DWORD, DWORD, const char*, WORD, DEVIDX, BOOL) { return TRUE; }

void swr_zizu_report(PPORT, DWORD, char*, WORD, DWORD, DWORD, WORD) {}

void swr_zizu_storage(const char*, const char*, const char*) {}

BOOL swr_zizu_get_next_input(LPORT zizu_lport, BOOL next, BOOL* longname, WORD* input) {
  SWR_ZIZU_CTRL c{};
  WORD e = SWR_ZIZU_NO_ENTRY;
  if (!swr_zizu_entry_copy(swr_zizu_port_lookup, zizu_lport, &c, &e)) return FALSE;
  BOOL tx_longname = c.tx_longname;
  if (next) {
    // After a long name the cursor steps on: the next request is the following input's
    // short name.
    if (tx_longname) router_input_next(c.iplist_handle, c.router_index);
    tx_longname = tx_longname ? FALSE : TRUE;
    std::lock_guard<std::mutex> hold(swr_zizu_table_lock);
    if (swr_zizu_port_lookup[zizu_lport] == e) swr_zizu_ctrl[e].tx_longname = tx_longname;
  }
  const MEMIDX io = router_input_current(c.iplist_handle, c.router_index);
  if (io == WORD_NONE) return FALSE;
  char name[swr_zizu_name_size + 1];
  swr_zizu_io_name(false, c.router_index, io, name);
  *input = static_cast<WORD>(std::strtoul(name, nullptr, 10));
  *longname = tx_longname;
  return FALSE;
}

BOOL swr_zizu_get_next_output(LPORT zizu_lport, WORD* level, WORD* output, WORD* next_output) {
  SWR_ZIZU_CTRL c{};
  if (!swr_zizu_entry_copy(swr_zizu_port_lookup, zizu_lport, &c)) return TRUE;
  WORD pos = *next_output;
  for (WORD step = 0; step < SWR_ZIZU_OUTPUT_ROWS; ++step) {
    pos = pos >= SWR_ZIZU_OUTPUT_ROWS ? 0 : static_cast<WORD>(pos + 1);
    if (pos < SWR_ZIZU_OUTPUT_ROWS && get_router_output_index(c.router_index, swr_zizu_outputs_name[pos], 1) != WORD_NONE) {
      *level = swr_zizu_outputs_level_output[pos][0];
      *output = swr_zizu_outputs_level_output[pos][1];
      break;
    }
  }
  *next_output = pos;
  return TRUE;
}

void swr_zizu_input_name_update(LPORT zizu_lport, BOOL longname, WORD input, const BYTE* name) {
  SWR_ZIZU_CTRL c{};
  if (!name || !swr_zizu_entry_copy(swr_zizu_port_lookup, zizu_lport, &c)) return;
  char number[8];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(input));
  const MEMIDX io = find_router_input(c.router_index, number, FALSE, FALSE);
  if (io == WORD_NONE) return;
  const WORD size = longname ? 8 : 4;
  char text[9] = {};
  WORD n = 0;
  while (n < size && name[n] != '\0') {
    text[n] = static_cast<char>(name[n]);
    ++n;
  }
  while (n > 0 && text[n - 1] == ' ') text[--n] = '\0';
  if (longname)
    set_router_input_name_conditionally(io, nullptr, text);
  else
    set_router_input_name_conditionally(io, text, nullptr);
  // The input's labels as they now stand go to the peer units.
  char short_label[swr_zizu_label_size + 1] = {};
  char long_label[swr_zizu_label_size + 1] = {};
  get_router_styled_input_name(c.router_index, io, short_label, swr_zizu_label_size, DS_SHORT);
  get_router_styled_input_name(c.router_index, io, long_label, swr_zizu_label_size, DS_LONG);
  names_hooks._vidiru_IO_name_update(FALSE, c.router_index, io, short_label, 4, long_label, 8, __FILE__, __LINE__);
  if (rdu_zizu::debug_on(zizu_lport, 1))
    dbg_printf(longname ? "\nRDU_ZIZU[%d] %04d: assign long name in%d=%s" : "\nRDU_ZIZU[%d] %04d: assign short name in%d=%s",
               zizu_lport, __LINE__, input, text);
}

void swr_zizu_crosspoint_status_update(LPORT zizu_lport, WORD level, WORD output, WORD input) {
  SWR_ZIZU_CTRL c{};
  if (!swr_zizu_entry_copy(swr_zizu_port_lookup, zizu_lport, &c)) return;
  char out_name[24];
  char in_name[24];
  std::snprintf(out_name, sizeof out_name, "%03u[%u]", static_cast<unsigned>(output), static_cast<unsigned>(level));
  std::snprintf(in_name, sizeof in_name, "%03u[%u]", static_cast<unsigned>(input), static_cast<unsigned>(level));
  swr_zizu_crosspoint_set(zizu_lport, c.router_index, out_name, in_name);
  const WORD row = swr_zizu_row_of_bus(level, output);
  if (row >= SWR_ZIZU_OUTPUT_ROWS) return;
  std::snprintf(in_name, sizeof in_name, "%u", static_cast<unsigned>(input));
  swr_zizu_crosspoint_set(zizu_lport, c.router_index, swr_zizu_outputs_name[row], in_name);
}
