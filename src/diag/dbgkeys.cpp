// Debug console keys and number entry.
#include "diag/dbgkeys.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "comm/comm_addr.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "config/cfg_msgtab.h"
#include "config/console/qmxcona.h"
#include "diag/dbgpage.h"
#include "diag/dbgtable.h"
#include "drivers/multiviewer/barco.h"
#include "exec/exec.h"
#include "gpi/dio5311.h"
#include "gpi/dio5312.h"
#include "memory/arraysize.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/screen.h"
#include "platform/strutil.h"
#include "system/option_globals.h"
#include "tally/tally.h"

// Turns console keys into changes of the debug pages' settings. debug_key_handler is the entry: a
// first-pass call deals only with typing a page number, while any other call goes through
// keys_by_type to the handler of the page type on show and then posts the page. Numbers typed
// digit by digit gather in entry_value until Enter, and entry_mode remembers which field an open
// entry belongs to. On the comm page, keys not taken by those entries reach setup_ip_address,
// which edits the network table and the unit id in place.
int entry_mode = DBGE_IDLE;
DWORD entry_value = 0;
DWORD debug_ipaddress_edit = 0;
DWORD debug_ipaddress_octet = 0;
BOOL trace_freeze = FALSE;
WORD debug_dump_port = 0;
DWORD cpu_slack_test_interation = 0;
// 0xFFFF stands for no device. Device and debug_ipaddress are alternatives on the ping page:
// setting one clears the other.
WORD debug_device = 0xFFFF;
LONG debug_interval = 1000;
LONG debug_timeout = 2000;
// The 2 extra bytes hold the cursor mark and the terminator when all DBG_EDIT_SIZE characters are
// typed.
char edit_buffer[DBG_EDIT_SIZE + 2];
WORD edit_buffer_put = 0;
// 56 means no former id is kept, as valid ids end at 55.
WORD my_interface_no_old = 56;

namespace {
WORD own_vidiru_channel = 255;
}  // namespace
// Points at a local word at first, so the keys of page type 6 can write through it before it is
// aimed elsewhere.
WORD* dbg_vidiru_debug_channel = &own_vidiru_channel;
int (*dbg_gateway_validate)(WORD row) = commtcpip_local_network_gateway_validate;

namespace {

constexpr int kEnter = 13;
constexpr int kTab = 9;
constexpr int kBackspace = 8;
constexpr int kSpace = ' ';
// Codes above 1000 are 1000 plus the second code of an extended key, so F1, code 59, is 1059.
constexpr int kF1 = 1059;
constexpr int kF2 = 1060;
constexpr int kF3 = 1061;
constexpr int kF4 = 1062;
constexpr int kF5 = 1063;
constexpr int kHome = 1071;
constexpr int kUp = 1072;
constexpr int kLeft = 1075;
constexpr int kRight = 1077;
constexpr int kEnd = 1079;
constexpr int kDown = 1080;
constexpr int kInsert = 1082;
constexpr int kAltY = 1021;
constexpr int kAltM = 1050;
constexpr int kCtrlF3 = 1096;
constexpr int kCtrlF6 = 1099;
constexpr int kAltF4 = 1107;
constexpr WORD kUnitIds = 56;
constexpr int kMaxRowSteps = 640;

bool is_digit(int c) { return c >= '0' && c <= '9'; }
int hex_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
void entry_digit(int c) { entry_value = entry_value * 10 + static_cast<DWORD>(c - '0'); }

void redraw() {
  dbg_page_lock();
  page_init = TRUE;
  dbg_page_unlock();
}

// ---- Page type 0 ----

void keys_page0(int chr) {
  if (chr == kSpace) {
    dbg_printf("\n------------------------------------------------------------------");
  } else if (chr == '0') {
    if (dbg_test_mode == 0) {
      debug_output_verbosity = 0;
      dbg_printf("\ndebug verbosity=%04x ", debug_output_verbosity);
    }
  } else if (chr >= '1' && chr <= '9') {
    if (dbg_test_command != 0) return;
    // In mode 0 the digits toggle bits, so 3 flips 0x0004 and pressing it again undoes that; in
    // another mode the digit becomes the test command.
    if (dbg_test_mode == 0) {
      debug_output_verbosity = static_cast<WORD>(debug_output_verbosity ^ (1u << (chr - '1')));
      dbg_printf("\ndebug verbosity=%04x ", debug_output_verbosity);
    } else {
      dbg_test_command = chr - '0';
      dbg_printf("\ndebug test command=%d (mode=%d) ", dbg_test_command, dbg_test_mode);
    }
  } else if (chr == 'S' || chr == 's') {
    if (debug_output_enable) {
      // The message goes out before the switch-off and, in the other branch, after the switch-on,
      // so it is printed with the output enabled both times.
      dbg_printf(rmtlog_enable == RMTLOG_DEBUG_ONLY ? "\ndebug output redirected to RMTLOG"
                                                    : "\ndebug output disabled");
      debug_output_enable = FALSE;
      screen_enable = FALSE;
    } else {
      debug_output_enable = TRUE;
      screen_enable = TRUE;
      dbg_printf("\ndebug output enabled");
    }
  } else if (chr == 'Z' || chr == 'z') {
    if (standard_output_enable) {
      dbg_printf("\nstandard output disabled");
      standard_output_enable = FALSE;
    } else {
      standard_output_enable = TRUE;
      dbg_printf("\nstandard output enabled");
    }
  } else if (chr == 'q' || chr == 'w' || chr == 'e' || chr == 'r' || chr == 't' || chr == kAltY) {
    static const char kTestKeys[] = "qwert";
    const char* at = chr == kAltY ? nullptr : strchr(kTestKeys, chr);
    // The position in the key string gives events 1 to 5 for q, w, e, r and t; Alt-Y, which has no
    // place there, gives 6.
    barco_test_event(static_cast<int>(at ? at - kTestKeys + 1 : 6));
  } else if (chr == kAltM) {
    dbg_test_command = -1;
    dbg_printf("\nEnter command 1-9: ");
  } else if (chr == kF4) {
    tally_update_queue_refresh_test_request();
  } else if (chr == kF5) {
    tally_evaluate_test_request();
  } else if (chr == kCtrlF3) {
    dump_threads();
  } else if (chr == kAltF4) {
    exec_thread_dump();
  } else if (chr == kCtrlF6) {
    dbg_high_priority_toggle();
  }
}

// ---- Page type 2 ----

void keys_flags(int chr) {
  if (entry_mode == DBGE_IDLE) {
    // Hex digits are taken first, so a to f toggle flags and cannot serve as commands while no
    // entry is open.
    if (hex_value(chr) >= 0) {
      set_debug_flag(chr);
    } else if (chr == kF2) {
      entry_mode = DBGE_F2;
      debug_index = 0xFFFF;
    } else if (chr == kHome) {
      debug_channel = 255;
    } else if (chr == kUp || chr == kRight) {
      // The mask wraps the channel within 0-31: 31 goes to 0, and from the off value 255 the next
      // is 256 & 31 = 0.
      debug_channel = static_cast<WORD>((debug_channel + 1) & 31);
    } else if (chr == kLeft || chr == kDown) {
      debug_channel = static_cast<WORD>((debug_channel - 1) & 31);
    }
  } else if (entry_mode == DBGE_F2) {
    if (is_digit(chr)) {
      entry_digit(chr);
    } else if (chr == kEnter) {
      debug_index = static_cast<WORD>(entry_value);
      entry_mode = DBGE_IDLE;
      entry_value = 0;
    }
  }
}

// ---- Page type 3 ----

void keys_comm(int chr) {
  switch (entry_mode) {
    case DBGE_IDLE:
      if (chr == kF1) {
        entry_mode = DBGE_F1;
      } else if (chr == kF2) {
        entry_mode = DBGE_F2;
      } else if (chr == 'F' || chr == 'f') {
        trace_freeze = !trace_freeze;
      } else {
        setup_ip_address(chr);
      }
      break;
    case DBGE_F1:
      // TRUE comes back only for Enter, so the entry stays open over digits, dots and Insert.
      if (set_debug_ipaddress(chr)) entry_mode = DBGE_IDLE;
      break;
    case DBGE_F2:
      if (set_debug_thread(chr)) entry_mode = DBGE_IDLE;
      break;
    default:
      // An entry left open by another page (the ping page's F3-F5): back to idle
      // rather than stopping the unit.
      entry_mode = DBGE_IDLE;
      break;
  }
}

// ---- Page type 35 ----

void keys_ping(int chr) {
  switch (entry_mode) {
    case DBGE_IDLE:
      if (chr == kF2 || chr == kF3 || chr == kF4 || chr == kF5) {
        // The key code itself becomes the mode, which relies on DBGE_F2 to DBGE_F5 having the
        // values of the key codes.
        entry_mode = chr;
        debug_device = 0xFFFF;
      }
      break;
    case DBGE_F2:
      if (set_debug_ipaddress(chr)) {
        entry_mode = DBGE_IDLE;
        debug_device = 0xFFFF;
      }
      break;
    case DBGE_F3:
    case DBGE_F4:
    case DBGE_F5:
      if (is_digit(chr)) {
        entry_digit(chr);
      } else if (chr == kEnter) {
        // A device number may be 0, but 0 as interval or timeout is ignored and the former value
        // stays.
        if (entry_mode == DBGE_F3) {
          debug_device = static_cast<WORD>(entry_value);
        } else if (entry_value != 0) {
          (entry_mode == DBGE_F4 ? debug_interval : debug_timeout) = static_cast<LONG>(entry_value);
        }
        debug_ipaddress = 0;
        entry_mode = DBGE_IDLE;
        entry_value = 0;
      }
      break;
    default:
      entry_mode = DBGE_IDLE;
      break;
  }
}

void keys_status_devices(int chr) {
  if (chr == kSpace) {
    status_device_text_display = static_cast<WORD>((status_device_text_display + 1) & 7);
    status_device_text_offset = 0;
  } else if (chr == '+' || chr == '-') {
    dbg_page_lock();
    if (chr == '+') {
      ++display_sub_index;
    } else if (display_sub_index > 0) {
      --display_sub_index;
    }
    page_init = TRUE;
    dbg_page_unlock();
  } else if (chr == kHome) {
    status_device_text_offset = 0;
  } else if (chr == kLeft) {
    status_device_text_offset = static_cast<WORD>(abs((static_cast<int>(status_device_text_offset) - 5) % 280));
  } else if (chr == kRight) {
    status_device_text_offset = static_cast<WORD>((status_device_text_offset + 5) % 280);
  }
}

void keys_threads(int chr) {
  set_display_mode(chr, 5, 1);
  if (is_digit(chr)) {
    const DWORD d = static_cast<DWORD>(chr - '0');
    // 0xFFFFFFFF marks that nothing is typed; the first digit must replace it, not be appended to
    // it.
    exec_current_thread = exec_current_thread == 0xFFFFFFFFu ? d : exec_current_thread * 10 + d;
  } else if (chr == kEnter) {
    if (exec_current_thread < EXEC_TASK_COUNT) exec_thread_enable_toggle(static_cast<TASKHDL>(exec_current_thread));
    exec_current_thread = 0xFFFFFFFFu;
  }
}

void keys_tally_queues(int chr) {
  set_display_mode(chr, 3, 2);
  if (is_digit(chr)) {
    entry_digit(chr);
  } else if (chr == kEnter) {
    dbg_page_lock();
    page_no = static_cast<WORD>(entry_value);
    page_init = TRUE;
    dbg_page_unlock();
    entry_value = 0;
    dbg_page_post();
  } else if (chr == kHome) {
    display_line_offset = 0;
  } else if (chr == kUp) {
    if (display_line_offset > 0) --display_line_offset;
  } else if (chr == kDown) {
    ++display_line_offset;
  }
}

void keys_by_type(WORD type, int chr) {
  switch (type) {
    case 0:
      keys_page0(chr);
      break;
    case 2:
      keys_flags(chr);
      break;
    case 3:
      keys_comm(chr);
      break;
    case 4:
      if (chr == 'N' || chr == 'n') {
        qmx_console_stopack = TRUE;
        REPORT_ERROR(RPT_DEBUG, "Stopack request");
      }
      break;
    case 5:
      if (is_digit(chr)) {
        entry_digit(chr);
      } else if (chr == kEnter) {
        if (entry_value < message_type_count && entry_value < CFG_MTYPE_COUNT) {
          QMXMStrings_disable[entry_value] = !QMXMStrings_disable[entry_value];
        }
        entry_value = 0;
      } else if (chr == 'A' || chr == 'a' || chr == 'N' || chr == 'n') {
        // The array holds disable marks, so A turns all types off and N turns them all back on.
        for (BOOL& b : QMXMStrings_disable) b = (chr == 'A' || chr == 'a') ? TRUE : FALSE;
      }
      break;
    case 6:
      if (page_no != 1) break;
      if (chr == kHome) {
        *dbg_vidiru_debug_channel = 255;
      } else if (chr == kUp || chr == kRight || chr == kLeft || chr == kDown) {
        const int step = (chr == kUp || chr == kRight) ? 1 : -1;
        *dbg_vidiru_debug_channel = static_cast<WORD>((*dbg_vidiru_debug_channel + step) & 31);
        // Picking a channel also switches flag 11 on; Home, which sets 255, leaves the flag alone.
        debug_flag[11] = TRUE;
      }
      break;
    case 7:
      if (page_no >= 1 && page_no <= 8) {
        // Pages 1-8 are ports 0-7; page 0 and pages past 8 take no test keys.
        dio5311_test(dio5311_get_logical_port(static_cast<WORD>(page_no - 1)), static_cast<WORD>(chr));
      }
      break;
    case 8:
      set_display_mode(chr, 2, 1);
      // The group pages (shown as 2-9).
      if (page_no >= 1 && page_no <= 8) dio5312_test(static_cast<WORD>(page_no - 1), static_cast<WORD>(chr));
      break;
    case 10:
    case 17:
    case 18:
    case 19:
    case 22:
    case 23:
      set_display_mode(chr, 2, 1);
      break;
    case 12:
      keys_status_devices(chr);
      break;
    case 13:
    case 24:
      set_display_mode(chr, 3, 1);
      break;
    case 14:
      set_display_mode(chr, 8, 1);
      break;
    case 15:
      // The number of modes follows the setup: 3 name areas make 7 modes.
      set_display_mode(chr, static_cast<WORD>(name_tally_area_count + 4), 1);
      break;
    case 27:
      // With limit 1 the first index always returns to 0; P then also steps the second index, as G
      // does.
      if (chr == 'P' || chr == 'p') set_sub_index1(chr, 1);
      if (chr == 'P' || chr == 'p' || chr == 'G' || chr == 'g') {
        set_sub_index2(chr, 16);
      } else {
        set_display_mode(chr, 3, 1);
      }
      break;
    case 28:
    case 29:
      set_display_mode(chr, 5, 1);
      break;
    case 30:
      if (chr == '+') {
        ++debug_dump_port;
      } else if (chr == '-') {
        --debug_dump_port;
      } else {
        set_display_mode(chr, 3, 1);
      }
      break;
    case 31:
      set_display_mode(chr, 1, 1);
      break;
    case 33:
    case 34:
      if (is_digit(chr)) {
        entry_digit(chr);
      } else if (chr == kEnter) {
        if (type == 33) cpu_slack_test_interation = entry_value;
        entry_value = 0;
      }
      break;
    case 35:
      keys_ping(chr);
      break;
    case 36:
      set_display_mode(chr, 4, 1);
      break;
    case 38:
      keys_threads(chr);
      break;
    case 39:
      keys_tally_queues(chr);
      break;
    default:
      break;
  }
}

// ---- Network settings editor ----

bool is_netinfo_word(const void* p) {
  // Views the table as one run of words, so a pointer check shows whether a row's value belongs to
  // it. Null fails.
  const DWORD* first = &comtcpip_local_network_info[0][0];
  const DWORD* w = static_cast<const DWORD*>(p);
  return p && w >= first && w < first + COMTCPIP_NETS * NETINFO_COLUMNS;
}
bool is_editable(const void* p) { return is_netinfo_word(p) || p == &my_interface_no; }

void edit_clear() {
  memset(edit_buffer, ' ', DBG_EDIT_SIZE);
  edit_buffer[0] = '_';
  edit_buffer[DBG_EDIT_SIZE] = '\0';
  edit_buffer_put = 0;
}

const DATA_DISPLAY* first_editable(const DATA_DISPLAY* table) {
  for (const DATA_DISPLAY* r = table; r->type != DT_TERM; ++r) {
    if (r->ptr == &comtcpip_local_network_info[0][0] || r->ptr == &my_interface_no) return r;
  }
  return nullptr;
}

// Wraps from the end row to the top and may come back to the row it started from. The step limit
// ends the search when no row is editable. The starting row must lie in the table, or the walk
// leaves it.
const DATA_DISPLAY* next_editable(const DATA_DISPLAY* table, const DATA_DISPLAY* from) {
  const DATA_DISPLAY* r = from;
  for (int step = 0; step < kMaxRowSteps; ++step) {
    ++r;
    if (r->type == DT_TERM) r = table;
    if (is_editable(r->ptr)) return r;
  }
  return nullptr;
}

// The row the editor works on, when it belongs to the comm-debug table.
bool in_table(const DATA_DISPLAY* table, const DATA_DISPLAY* row) {
  for (const DATA_DISPLAY* r = table; r->type != DT_TERM; ++r) {
    if (r == row) return true;
  }
  return false;
}

void edit_enter() {
  // Overwrites the cursor mark, so that the parsers see only the typed characters.
  edit_buffer[edit_buffer_put] = '\0';
  const DATA_DISPLAY* row = current_screen_item;
  if (is_netinfo_word(row->ptr)) {
    DWORD* word = const_cast<DWORD*>(static_cast<const DWORD*>(row->ptr));
    const DWORD old = *word;
    *word = get_dword_ip_address(edit_buffer);
    const auto index = word - &comtcpip_local_network_info[0][0];
    // The new word is already in the table at this point, because the check receives only a row
    // number; a negative answer puts the old word back.
    if (dbg_gateway_validate(static_cast<WORD>(index / NETINFO_COLUMNS)) < 0) *word = old;
  } else if (row->ptr == &my_interface_no) {
    char* end = nullptr;
    const unsigned long id = strtoul(edit_buffer, &end, 10);
    // The unit id names this unit on the unit network and indexes its 56-node
    // tables: a value outside 0-55 is refused and the old id kept.
    if (end != edit_buffer && id < kUnitIds) {
      // Only the first change saves the former id: going 5, 7, 9 keeps 5, which F4 then restores.
      if (my_interface_no_old == kUnitIds) my_interface_no_old = my_interface_no;
      my_interface_no = static_cast<WORD>(id);
    }
  }
  edit_clear();
}

}  // namespace

void setup_ip_address(int chr) {
  const DATA_DISPLAY* table = page_types[DBG_SCREEN_DISPLAY_SYSTEM_EVENT];
  if (!table) return;
  // next_editable walks on from this row, so a row of another table must be dropped first.
  if (current_screen_item && !in_table(table, current_screen_item)) current_screen_item = nullptr;
  if (chr == kTab) {
    current_screen_item = current_screen_item ? next_editable(table, current_screen_item) : first_editable(table);
    edit_clear();
  } else if (is_digit(chr) || chr == '.') {
    if (!current_screen_item) current_screen_item = first_editable(table);
    // A full buffer ignores further characters; the check also keeps the cursor and terminator
    // within the 2 spare bytes.
    if (edit_buffer_put < DBG_EDIT_SIZE) {
      edit_buffer[edit_buffer_put++] = static_cast<char>(chr);
      edit_buffer[edit_buffer_put] = '_';
      edit_buffer[edit_buffer_put + 1] = '\0';
    }
  } else if (chr == kBackspace) {
    if (edit_buffer_put > 0) {
      edit_buffer[edit_buffer_put] = ' ';
      --edit_buffer_put;
      // The cursor moves back one place and the string ends after it: 12_ becomes 1_.
      edit_buffer[edit_buffer_put] = '_';
      edit_buffer[edit_buffer_put + 1] = '\0';
    }
  } else if (chr == kEnter) {
    if (current_screen_item) edit_enter();
  } else if (chr == kF3) {
    comtcpip_local_network_info_save2_queue();
  } else if (chr == kF4) {
    comtcpip_local_network_info_dump();
    // Only an id below 56 was really saved; setting the marker again afterwards makes a second F4
    // leave the id alone.
    if (my_interface_no_old < kUnitIds) my_interface_no = my_interface_no_old;
    my_interface_no_old = kUnitIds;
  }
}

// ---- Entry helpers ----

void set_display_mode(int chr, WORD nmodes, WORD nsubmodes) {
  if (chr == kSpace) {
    dbg_page_lock();
    // Space steps through the modes and wraps: with 3 modes, 2 is followed by 0. A count of 0
    // gives mode 0 instead of a division by zero.
    display_mode = static_cast<WORD>(nmodes ? (display_mode + 1) % nmodes : 0);
    display_offset = 0;
    page_init = TRUE;
    dbg_page_unlock();
  } else if (chr == kHome) {
    display_offset = 0;
  } else if (chr == kLeft) {
    // The offset wraps in 8 bits, so Left at 0 gives 251 and Right from there returns to 0.
    display_offset = static_cast<WORD>((display_offset - 5) & 0xFF);
  } else if (chr == kRight) {
    display_offset = static_cast<WORD>((display_offset + 5) & 0xFF);
  } else if (chr == kEnd) {
    display_submode = static_cast<WORD>(nsubmodes ? (display_submode + 1) % nsubmodes : 0);
    redraw();
  }
}

// The key is not looked at; the caller has already chosen. A limit of 0 gives index 0.
void set_sub_index1(int, WORD limit) { display_sub_index1 = static_cast<WORD>(limit ? (display_sub_index1 + 1) % limit : 0); }
void set_sub_index2(int, WORD limit) { display_sub_index2 = static_cast<WORD>(limit ? (display_sub_index2 + 1) % limit : 0); }

void set_debug_flag(int chr) {
  const int v = hex_value(chr);
  if (v < 0) return;
  // The page supplies the upper part: page 2 and B give 2 * 16 + 11 = 43. Pages past the last flag
  // fall to the check below.
  const int flag = page_no * 16 + v;
  if (flag < DEBUG_FLAG_COUNT) debug_flag[flag] = debug_flag[flag] ? FALSE : TRUE;
}

BOOL set_debug_ipaddress(int chr) {
  if (is_digit(chr)) {
    debug_ipaddress_octet = debug_ipaddress_octet * 10 + static_cast<DWORD>(chr - '0');
  } else if (chr == '.' || chr == kEnter) {
    // Each dot or Enter shifts the groups so far up by 8 bits: 1.2 gives 1 * 256 + 2 = 258. Four
    // groups push an earlier entry out of the 32 bits, as the value is not cleared at Enter.
    debug_ipaddress_edit = debug_ipaddress_edit * 256 + debug_ipaddress_octet;
    debug_ipaddress_octet = 0;
    if (chr == kEnter) {
      debug_ipaddress = debug_ipaddress_edit;
      return TRUE;
    }
  } else if (chr == kInsert) {
    debug_ipaddress = 0;
    debug_ipaddress_octet = 0;
  }
  return FALSE;
}

BOOL set_debug_thread(int chr) {
  if (is_digit(chr)) {
    // Digits are appended to the number already there, so Insert has to zero it before a new one
    // is typed.
    exec_current_thread = exec_current_thread * 10 + static_cast<DWORD>(chr - '0');
  } else if (chr == kInsert) {
    exec_current_thread = 0;
  } else if (chr == kEnter) {
    return TRUE;
  }
  return FALSE;
}

BOOL debug_key_handler(int chr, BOOL first_pass) {
  const WORD type = page_type;
  if (first_pass) {
    if (type == 0) return FALSE;
    // 0xFFFF means no page number is being typed. While one is, set_page_no gets each key, and
    // TRUE tells the caller that the key is used up.
    if (page_no_edit != 0xFFFF) {
      set_page_no(chr);
      return TRUE;
    }
    if (chr == 'p' || chr == 'P') {
      page_no_edit = 0;
      return TRUE;
    }
    return FALSE;
  }
  if (type >= DBG_PAGE_TYPE_COUNT) {
    REPORT_ERROR(RPT_FATAL, "debug page type");
    return FALSE;
  }
  keys_by_type(type, chr);
  // Posted even for keys that the page type ignores.
  dbg_page_post();
  return FALSE;
}

void dbgkeys_reset() {
  entry_mode = DBGE_IDLE;
  entry_value = 0;
  debug_ipaddress_edit = 0;
  debug_ipaddress_octet = 0;
  trace_freeze = FALSE;
  debug_dump_port = 0;
  cpu_slack_test_interation = 0;
  debug_device = 0xFFFF;
  debug_interval = 1000;
  debug_timeout = 2000;
  // Also writes the blanks and the cursor mark, which the zero-filled buffer lacks before the
  // first call.
  edit_clear();
  my_interface_no_old = kUnitIds;
  current_screen_item = nullptr;
}
