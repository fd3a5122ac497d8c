// Debug pages of routers, router outputs and router inputs.
#include "diag/dbgrouter.h"

#include <cstdio>
#include <cstring>

#include "diag/dbgpage.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/arraysize.h"
#include "memory/memmap.h"
#include "platform/dbgout.h"
#include "platform/screen.h"
#include "router/rlocal.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rxpt.h"

namespace {

constexpr MEMIDX kDbgRouterNone = 0xFFFF;
constexpr WORD kDbgRouterPerPage = 20;
constexpr size_t kDbgRouterLine = 256;  // the page task's line buffer
constexpr int kDbgRouterNameLen = 21;

// A copy of the element under its array lock; FALSE when the element is not there.
template <typename T>
bool copy_element(WORD array, MEMIDX index, T* out) {
  void* p = array_lock_element(array, index, __FILE__, __LINE__);
  if (!p) return false;
  memcpy(static_cast<void*>(out), p, sizeof *out);
  array_unlock_element(array, __FILE__, __LINE__);
  return true;
}

bool dbgrouter_router_name(MEMIDX router, char* name) {
  name[0] = '\0';
  if (router == kDbgRouterNone) return false;
  const WORD n = router_get_name(router, name, kDbgRouterNameLen - 1);
  name[n < kDbgRouterNameLen - 1 ? n : kDbgRouterNameLen - 1] = '\0';
  return n != 0;
}

bool dbgrouter_io_name(bool output, MEMIDX router, MEMIDX io, WORD which, char* name) {
  const WORD n = output ? get_router_output_name(router, name, kDbgRouterNameLen - 1, which, io)
                        : get_router_input_name(router, name, kDbgRouterNameLen - 1, which, io);
  name[n < kDbgRouterNameLen - 1 ? n : kDbgRouterNameLen - 1] = '\0';
  return n != 0;
}

// The page loop shared by the three list pages: object i on page i / 20, line
// i % 20 + 3; the rest of each drawn line is cleared.
DWORD list_page(WORD array, BOOL (*line_of)(MEMIDX, char*, size_t)) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    for (WORD i = 0; array_scan2(array, &i); ++i) {
      if (i / kDbgRouterPerPage != pass.page_no) {
        if (i / kDbgRouterPerPage > pass.page_no) break;
        continue;
      }
      dbg_page_gate();
      char line[kDbgRouterLine];
      if (line_of(i, line, sizeof line)) {
        dbg_page_line(static_cast<WORD>(i % kDbgRouterPerPage + 3), line);
      }
      Sleep(0);
      dbg_page_pacing();
      if (page_type != pass.type) break;
    }
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

}  // namespace

// The router fields the routers page shows (the record itself is large).
struct ROUTER_VIEW {
  DWORD flags, zrrl_cnt;
  WORD model, port, host_node, info[4];
  MEMIDX qloc[4];
};

BOOL dbg_router_line(MEMIDX index, char* line, size_t size) {
  ROUTER_VIEW r;
  {
    const ROUTER* p = static_cast<const ROUTER*>(array_lock_element(atp_router, index, __FILE__, __LINE__));
    if (!p) return FALSE;
    r = {p->flags, p->gblnet_zrrl_cnt, p->model, p->port, p->gblnet_host_node_index,
         {p->info[0], p->info[1], p->info[2], p->info[3]},
         {p->gblnet_qloc[0], p->gblnet_qloc[1], p->gblnet_qloc[2], p->gblnet_qloc[3]}};
    array_unlock_element(atp_router, __FILE__, __LINE__);
  }
  char name[kDbgRouterNameLen];
  char address[20] = "";
  if (!dbgrouter_router_name(index, name)) snprintf(name, sizeof name, "Not found");
  const WORD n = get_router_address(address, sizeof address - 1, index);
  if (n == 0) snprintf(address, sizeof address, "Not found");
  line[0] = '\0';
  dbg_line_add(line, size, "%d: ", index);
  switch (display_mode) {
    case 1:
      dbg_line_add(line, size, "%s:%s rlmsgcnt=%u HostNode=%d Qloc=%x,%x,%x,%x", name, address, r.zrrl_cnt,
          r.host_node, r.qloc[0], r.qloc[1], r.qloc[2], r.qloc[3]);
      break;
    case 2:
      dbg_line_add(line, size, "%s:%s info=%x,%x,%x,%x", name, address, r.info[0], r.info[1], r.info[2], r.info[3]);
      break;
    default:
      dbg_line_add(line, size, "%s:%s model %02d port %02d flg=%04x", name, address, r.model, r.port, static_cast<unsigned>(r.flags));
      break;
  }
  return TRUE;
}

BOOL dbg_router_output_line(MEMIDX index, char* line, size_t size) {
  ROUTER_OUTPUT o;
  if (!copy_element(atp_router_output, index, &o)) return FALSE;
  line[0] = '\0';
  if (o.router == kDbgRouterNone) {
    dbg_line_add(line, size, "NULL router output %d ", index);
    return TRUE;
  }
  char rname[kDbgRouterNameLen];
  char pri[kDbgRouterNameLen];
  char sec[kDbgRouterNameLen];
  const bool has_router = dbgrouter_router_name(o.router, rname);
  const bool has_pri = dbgrouter_io_name(true, o.router, index, 0, pri);
  const bool has_sec = dbgrouter_io_name(true, o.router, index, 1, sec);
  const bool control = o.vrouter_info != kDbgRouterNone;
  const WORD mode = display_mode;
  dbg_line_add(line, size, "%03d: %s ", index, has_router ? rname : "<ROUTER?>");
  if (!(mode == 2 && control)) dbg_line_add(line, size, "PRI:%s ", has_pri ? pri : "<?>");
  dbg_line_add(line, size, "SEC:%s ", has_sec ? sec : "<?>");
  switch (mode) {
    case 0: {
      if (has_router && (has_pri || has_sec)) {
        char resource[2 * kDbgRouterNameLen + 4];
        snprintf(resource, sizeof resource, "%s::%s", rname, has_pri ? pri : sec);
        char status[256] = "";
        const WORD n = get_router_status2(resource, status, sizeof status, ",");
        if (n == 0 || status[0] == '\0') {
          dbg_line_add(line, size, "<status ?>");
        } else if (display_offset < strnlen(status, sizeof status)) {
          dbg_line_add(line, size, "%s", status + display_offset);
        }
      } else {
        dbg_line_add(line, size, "<rn%d:ro%d,%d>", has_router ? 1 : 0, has_pri ? 1 : 0, has_sec ? 1 : 0);
      }
      break;
    }
    case 1:
      // The unit-network update marks: the first mark byte.
      dbg_line_add(line, size, "styl=%d,%d LON:<%.80s> SHO:<%.80s>  qmxupd=%x", static_cast<int>(o.styleA),
          static_cast<int>(o.styleB), o.long_name, o.short_name, o.vidiru_update[0]);
      break;
    case 2:
    case 3: {
      VROUTER_INFO v;
      if (!control || !copy_element(atp_vrouter_info, o.vrouter_info, &v)) {
        dbg_line_add(line, size, "(Not an output control) ");
      } else if (mode == 2) {
        dbg_line_add(line, size, "vridx=%d text=<%.299s> <%.299s>", o.vrouter_info, v.text, v.old_text);
      } else {
        dbg_line_add(line, size, "evc=%d %.299s %.299s Eval:%02x %02x %02x ", v.eval_count, v.text, v.old_text, v.event[0],
            v.event[1], v.event[2]);
      }
      break;
    }
    case 4:
      dbg_line_add(line, size, "flg=%08x info=%x,%x,%x,%x,%x,%x,%x,%x", o.flags, o.info[0], o.info[1], o.info[2], o.info[3],
          o.info[4], o.info[5], o.info[6], o.info[7]);
      break;
    case 5: {
      const BYTE* b = o.gblnet_info.subscribed_node_list_bitmap;
      dbg_line_add(line, size, "hostnode=%d nodebits=%02x,%02x,%02x,%02x,%02x,%02x,%02x,%02x", o.gblnet_info.host_node_index,
          b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
      break;
    }
    case 6:
      dbg_line_add(line, size, "Qloc=%04x,%04x,%04x,%04x", o.gblnet_info.qloc[0], o.gblnet_info.qloc[1], o.gblnet_info.qloc[2],
          o.gblnet_info.qloc[3]);
      break;
    default:
      dbg_line_add(line, size, "RO:pri=%u,upd=%u DN:pri=%u,upd=%u OC:pri=%u,upd=%u ", o.gblnet_cfginfo[0].priority,
          o.gblnet_cfginfo[0].update_marker, o.gblnet_cfginfo[1].priority, o.gblnet_cfginfo[1].update_marker,
          o.gblnet_cfginfo[2].priority, o.gblnet_cfginfo[2].update_marker);
      break;
  }
  return TRUE;
}

BOOL dbg_router_input_line(MEMIDX index, char* line, size_t size) {
  ROUTER_INPUT in;
  if (!copy_element(atp_router_input, index, &in)) return FALSE;
  if (in.router == kDbgRouterNone) return FALSE;
  line[0] = '\0';
  char rname[kDbgRouterNameLen];
  char pri[kDbgRouterNameLen];
  char sec[kDbgRouterNameLen];
  const bool has_router = dbgrouter_router_name(in.router, rname);
  const bool has_pri = dbgrouter_io_name(false, in.router, index, 0, pri);
  const bool has_sec = dbgrouter_io_name(false, in.router, index, 1, sec);
  dbg_line_add(line, size, "%03d: %s PRI:%s SEC:%s ", index, has_router ? rname : "<ROUTER?>", has_pri ? pri : "<?>",
      has_sec ? sec : "<?>");
  const WORD mode = display_mode;
  switch (mode) {
    case 0:
      dbg_line_add(line, size, "LON:<%.80s> SHO:<%.80s> ", in.long_name, in.short_name);
      if (in.source == kDbgRouterNone) {
        dbg_line_add(line, size, "NO SIGNAL ");
      } else {
        dbg_line_add(line, size, "signal %d ", in.source);
      }
      break;
    case 1:
      dbg_line_add(line, size, "style=%d,%d priority=%d ", static_cast<int>(in.styleA), static_cast<int>(in.styleB),
          in.priority);
      break;
    case 2:
      dbg_line_add(line, size, "info=%x,%x,%x,%x,%x,%x,%x,%x flgs=%08lx", in.info[0], in.info[1], in.info[2], in.info[3],
          in.info[4], in.info[5], in.info[6], in.info[7], static_cast<unsigned long>(in.flags));
      break;
    case 3:
      dbg_line_add(line, size, "RI:pri=%u,upd=%u SN:pri=%u,upd=%u", in.gblnet_cfginfo[0].priority,
          in.gblnet_cfginfo[0].update_marker, in.gblnet_cfginfo[1].priority, in.gblnet_cfginfo[1].update_marker);
      break;
    default: {
      char local[kDbgRouterNameLen * 4] = "";
      dbg_line_add(line, size, "TA=%d ", mode - 3);
      if (rlocal_get(FALSE, static_cast<WORD>(mode - 4), index, local, sizeof local)) dbg_line_add(line, size, "%s", local);
      break;
    }
  }
  return TRUE;
}

void debug_usl_event(WORD, SDVIDX) {}

void dbg_tally_status_draw(WORD page) {
  for (int l = 0; l < 16; ++l) {
    const int first = page * 256 + l * 16;
    if (first >= DEBUG_TALLY_STATUS_SIZE) break;
    char text[kDbgRouterLine];
    int n = snprintf(text, sizeof text, "%04d: ", first);
    for (int b = 0; b < 16 && n > 0 && static_cast<size_t>(n) < sizeof text; ++b) {
      n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02x ", debug_tally_status[first + b]);
    }
    scr_puts(static_cast<WORD>(3 + l), 1, text);
  }
}

DWORD dump_tally_status(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    dbg_tally_status_draw(pass.page_no);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_routers(void*) { return list_page(atp_router, dbg_router_line); }

DWORD dump_router_outp(void*) {
  dbg_page_lock();
  display_offset = 0;
  display_mode = 0;
  dbg_page_unlock();
  return list_page(atp_router_output, dbg_router_output_line);
}

DWORD dump_router_inp(void*) {
  dbg_page_lock();
  display_offset = 0;
  display_mode = 0;
  dbg_page_unlock();
  return list_page(atp_router_input, dbg_router_input_line);
}
