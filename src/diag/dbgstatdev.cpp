// Debug pages of status devices, tally areas and global variables.
#include "diag/dbgstatdev.h"

#include <cstdio>
#include <cstring>

#include "diag/dbgpage.h"
#include "exec/thread.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "tally/trace2.h"
#include "tally/variable.h"

namespace {

constexpr WORD kDbgStatdevPerPage = 20;
constexpr size_t kDbgStatdevLine = 256;        // the page task's line buffer
constexpr DWORD kPortWaitMs = 250;   // wait for the selected port to exist
constexpr int kValueShown = 224;     // characters of a variable's value on its line

// The fields a device line shows, copied under the device's read lock.
struct DEVICE_VIEW {
  NAME_LOC addr_loc;
  WORD size, base, physical_port, ipport, id, flags, refresh_count, layout_index;
  SDTYPE type;
  DWORD ipaddress;
  HASH_HDL variable_handle;
  BYTE event[2];
  WORD info[8];
  char text[STATDEV_TEXT_SIZE + 1];
};

bool read_device(SDVIDX index, WORD which_text, DEVICE_VIEW* v) {
  const STATUS_DEVICE* sd = sdvalloc_lockr(index);
  if (sd == nullptr) return false;
  v->addr_loc = sd->addr_loc;
  v->size = sd->size;
  v->base = sd->base;
  v->physical_port = sd->physical_port;
  v->ipport = sd->ipport;
  v->id = sd->id;
  v->flags = sd->flags;
  v->refresh_count = sd->refresh_count;
  v->layout_index = sd->layout_index;
  v->type = sd->type;
  v->ipaddress = sd->ipaddress;
  v->variable_handle = sd->variable_handle;
  v->event[0] = sd->event[0];
  v->event[1] = sd->event[1];
  for (int i = 0; i < 8; ++i) v->info[i] = sd->device_info.w[i];
  const size_t n = strnlen(sd->text[which_text & 1], STATDEV_TEXT_SIZE);
  memcpy(v->text, sd->text[which_text & 1], n);
  v->text[n] = '\0';
  sdvalloc_unlockr(index);
  return true;
}

// Waits in 250 ms steps until the selected port exists; FALSE when the page type
// changed meanwhile.
bool wait_for_port(WORD type, SDVIDX* port, char* name) {
  for (;;) {
    dbg_page_lock();
    const WORD handle = display_sub_index;
    dbg_page_unlock();
    if (dbg_status_device_port(handle, port, name)) return true;
    Sleep(kPortWaitMs);
    if (page_type != type) return false;
  }
}

}  // namespace

BOOL dbg_status_device_port(WORD handle, SDVIDX* port, char* name) {
  SDVIDX index = 0;
  sdvalloc_index_create(&index, handle, 0);
  if (!sdvalloc_valid_port(index)) return FALSE;
  SDVIDX scan = 0;
  OBJIDX objidx = 0;
  for (BOOL more = sdvalloc_port_scan(&scan, &objidx, TRUE); more; more = sdvalloc_port_scan(&scan, &objidx, FALSE)) {
    if (sdvalloc_port_number(scan) != sdvalloc_port_number(index)) continue;
    *port = scan;
    sdvalloc_port_name(objidx, name, SDVALLOC_PORT_NAME_SIZE);
    return TRUE;
  }
  return FALSE;
}

BOOL dbg_status_device_line(SDVIDX index, WORD view, WORD text_offset, char* line, size_t size) {
  DEVICE_VIEW v;
  if (!read_device(index, view == 1 ? 1 : 0, &v)) return FALSE;
  line[0] = '\0';
  if (v.addr_loc == 0xFFFF) {
    dbg_line_add(line, size, "DELETED ? ");
    return TRUE;
  }
  char address[STATDEV_ADDRESS_MAX + 1] = "";
  char name[STATDEV_NAME_MAX + 2] = "";
  statdev_get_address(address, sizeof address, index);
  statdev_get_name(name, sizeof name, index);
  dbg_line_add(line, size, "%03d:%10s:%-10s ", sdvalloc_device_number(index), address, name);
  switch (view & 7) {
    case 0:
    case 1:
      if (text_offset < strnlen(v.text, sizeof v.text)) dbg_line_add(line, size, "%s", v.text + text_offset);
      break;
    case 2:
      dbg_line_add(line, size, "idx %08x id %03d ref %03d flg 0x%02x ", index, v.id, v.refresh_count, v.flags);
      break;
    case 3:
      dbg_line_add(line, size, "type %d base %03d size %03d ipa %08x ipp %d", static_cast<int>(v.type), v.base, v.size,
          v.ipaddress, v.ipport);
      break;
    case 4: {
      char text[101] = "";
      get_variable(v.variable_handle, 0, "__TEXT", text, sizeof text);
      dbg_line_add(line, size, "port %02d layout %d text:%-10s ", v.physical_port, v.layout_index, text);
      break;
    }
    case 5:
      dbg_line_add(line, size, "info 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x 0x%02x ", v.info[0], v.info[1], v.info[2],
          v.info[3], v.info[4], v.info[5], v.info[6], v.info[7]);
      break;
    case 6:
      dbg_line_add(line, size, "partEval:%02x fullEval:%02x ", v.event[0], v.event[1]);
      break;
    default:
      dbg_line_add(line, size, "type %d base %03d size %03d ", static_cast<int>(v.type), v.base, v.size);
      break;
  }
  return TRUE;
}

DWORD dump_status_devices(void*) {
  WORD last_view = status_device_text_display;
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD view = status_device_text_display;
    if (view != last_view && !pass.init) new_screen(pass.type);
    last_view = view;
    SDVIDX port = 0;
    char port_name[SDVALLOC_PORT_NAME_SIZE] = "";
    if (!wait_for_port(pass.type, &port, port_name)) return 0;
    char header[16];
    snprintf(header, sizeof header, "%02x,%-8.8s", sdvalloc_port_handle(port), port_name);
    scr_puts(1, 41, header);
    SDVIDX device = port;
    for (BOOL more = sdvalloc_device_scan(&device, TRUE); more; more = sdvalloc_device_scan(&device, FALSE)) {
      const WORD d = sdvalloc_device_number(device);
      if (d / kDbgStatdevPerPage > pass.page_no) break;
      if (d / kDbgStatdevPerPage == pass.page_no) {
        dbg_page_gate();
        char line[kDbgStatdevLine];
        if (dbg_status_device_line(device, view, status_device_text_offset, line, sizeof line)) {
          dbg_page_line(static_cast<WORD>(d % kDbgStatdevPerPage + 3), line);
        }
        Sleep(0);
        dbg_page_pacing();
      }
      if (page_type != pass.type) break;
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_tally_areas(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    for (WORD t = 0; t < 8; ++t) {
      dbg_page_gate();
      char line[kDbgStatdevLine] = "";
      if (display_mode == 1) {
        tally_status_dump(line, sizeof line, pass.page_no, t);
      } else {
        tally_area_dump(line, sizeof line, pass.page_no, t);
      }
      dbg_page_line(static_cast<WORD>(t + 3), line);
      dbg_page_pacing();
      if (page_type != pass.type) break;
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

void dbg_global_variable_line(WORD index, const char* name, WORD offset, char* line, size_t size) {
  char value[VAR_VALUE_MAX + 1] = "";
  BYTE evt = 0;
  const WORD n = get_variable2(0, 2, name, value, sizeof value, &evt);
  line[0] = '\0';
  if (n == 0) {
    dbg_line_add(line, size, "[%02x] %30.30s:<name too long/deleted ?>", evt, name);
  } else if (offset < strnlen(value, sizeof value)) {
    dbg_line_add(line, size, "%04d %30.30s:%.*s", index, name, kValueShown, value + offset);
  } else {
    dbg_line_add(line, size, "%04d %30.30s:", index, name);
  }
}

DWORD dump_global_variable(void*) {
  dbg_page_lock();
  display_offset = 0;
  display_mode = 0;
  dbg_page_unlock();
  WORD drawn_length[kDbgStatdevPerPage];
  for (WORD& l : drawn_length) l = 80;
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    HASHSCAN_WKSPC wkspc{};
    char name[VAR_NAME_MAX + 2];
    WORD index = 0;
    WORD k = 0;
    for (BOOL more = variable_global_dump(&wkspc, name, sizeof name, &index); more;
         more = variable_global_dump(nullptr, name, sizeof name, &index), ++k) {
      if (k / kDbgStatdevPerPage != pass.page_no) continue;  // the scan runs to its end
      dbg_page_gate();
      char line[kDbgStatdevLine];
      dbg_global_variable_line(index, name, display_offset, line, sizeof line);
      const WORD slot = static_cast<WORD>(k % kDbgStatdevPerPage);
      const WORD length = static_cast<WORD>(strnlen(line, sizeof line));
      if (length < drawn_length[slot]) {
        const size_t used = length;
        const size_t pad = drawn_length[slot] - length;
        if (used + pad < sizeof line) {
          memset(line + used, ' ', pad);
          line[used + pad] = '\0';
        }
      }
      drawn_length[slot] = length;
      scr_puts(static_cast<WORD>(slot + 3), 1, line);
      dbg_page_pacing();
      if (page_type != pass.type) break;
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
