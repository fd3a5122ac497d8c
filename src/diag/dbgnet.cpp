// Debug pages of the unit's ports and networks.
#include "diag/dbgnet.h"

#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_model.h"
#include "comm/comm_port.h"
#include "comm/serial/comasync.h"
#include "comm/tcpip/comtcpip_netcfg.h"
#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "platform/screen.h"

const DBG_NET_HOOKS dbg_net_hooks_default = {};
DBG_NET_HOOKS dbg_net_hooks = dbg_net_hooks_default;

namespace {

constexpr WORD kDbgNetFirstLine = 3;
constexpr WORD kNodeNone = DBG_NET_NODES;
constexpr WORD kShownNodes = 16;
constexpr WORD kDbgNetDumpSize = 256;
constexpr WORD kCommClasses = 5;
constexpr WORD kZezLinesMax = 16 * 16;  // 16 pages of 16 lines

// ---- Unit network ----

struct EVENT_ROW {
  const char* label;
  WORD line;
  WORD row;  // row of the per-node counters
};
// The counter rows in the order they are drawn ("VC rx" shares line 15 with "CF tx").
const EVENT_ROW display_vidiru_event[] = {
    {"NullMsgRX ", 4, 0}, {"NullMsgTX ", 5, 9},  {"MsgTX     ", 6, 1},  {"DO rx     ", 7, 2},
    {"DQ rx     ", 8, 3}, {"SR xfer   ", 9, 4},  {"SG rx     ", 10, 5}, {"CF rx     ", 11, 6},
    {"DO tx     ", 12, 7}, {"DQ tx     ", 13, 8}, {"SR tx     ", 14, 10}, {"CF tx     ", 15, 11},
    {"VC rx     ", 15, 13}, {"tx wait   ", 16, 12},
};
const struct {
  const char* label;
  WORD line;
} kTrafficLabels[] = {{"RX", 17}, {"TX", 18}, {"RX", 20}, {"TX", 21}, {"TRAF", 23}};

void vidiru_labels() {
  scr_puts(3, 1, "ID");
  for (const EVENT_ROW& r : display_vidiru_event) scr_puts(r.line, 1, r.label);
  for (const auto& l : kTrafficLabels) scr_puts(l.line, 1, l.label);
}

void vidiru_page_counters() {
  const DBG_NET_HOOKS& h = dbg_net_hooks;
  char text[DBG_NET_LINE];
  for (WORD node = 0; node < kShownNodes; ++node) {
    const WORD id = h.vidiru_dump_node_id ? h.vidiru_dump_node_id(node) : kNodeNone;
    if (id >= kNodeNone) {
      snprintf(text, sizeof text, "   ");
    } else {
      snprintf(text, sizeof text, "%02d ", id);
    }
    scr_puts(3, static_cast<WORD>(12 + 3 * node), text);
  }
  for (const EVENT_ROW& r : display_vidiru_event) {
    text[0] = '\0';
    for (WORD node = 0; node < kShownNodes; ++node) {
      const BYTE v = h.vidiru_event ? (*h.vidiru_event)[r.row][node] : 0;
      dbg_line_add(text, sizeof text, "%02x ", v);
    }
    scr_puts(r.line, 12, text);
  }
  for (WORD node = 0; node < kShownNodes; ++node) {
    const WORD col = static_cast<WORD>((node % 8) * 6 + 6);
    const WORD shift = node < 8 ? 0 : 3;
    if (h.vidiru_msg_rx_dspy) {
      snprintf(text, sizeof text, "%.8s", (*h.vidiru_msg_rx_dspy)[node]);
      scr_puts(static_cast<WORD>(17 + shift), col, text);
    }
    if (h.vidiru_msg_tx_dspy) {
      snprintf(text, sizeof text, "%.8s", (*h.vidiru_msg_tx_dspy)[node]);
      scr_puts(static_cast<WORD>(18 + shift), col, text);
    }
  }
  WORD traffic[4] = {};
  if (h.vidiru_traffic_log_read) h.vidiru_traffic_log_read(traffic);
  DWORD sum = 0;
  for (WORD i = 0; i < 4; ++i) {
    snprintf(text, sizeof text, "%05d ", traffic[i]);
    scr_puts(23, static_cast<WORD>(6 + 6 * i), text);
    sum += traffic[i];
  }
  snprintf(text, sizeof text, "(%05u) ", static_cast<unsigned>(sum / 4));
  scr_puts(23, 30, text);
}

void vidiru_page_nodes() {
  char text[DBG_NET_LINE];
  const DWORD ip = exec_hooks._vidiru_get_local_IPDW(static_cast<int>(comtcpip_network_devices_selected));
  snprintf(text, sizeof text, "%02d:%03u.%03u.%03u.%03u", exec_hooks.my_interface_no(), (ip >> 24) & 0xFFu,
           (ip >> 16) & 0xFFu, (ip >> 8) & 0xFFu, ip & 0xFFu);
  scr_puts(3, 1, text);
  snprintf(text, sizeof text, "debugNode 0x%02x", *dbg_vidiru_debug_channel);
  scr_puts(5, 1, text);
  static char slots[16][DBG_NET_LINE];
  dbg_vidiru_node_slots(slots);
  for (WORD s = 0; s < 16; ++s) scr_puts(static_cast<WORD>(7 + s / 4), static_cast<WORD>(1 + 20 * (s % 4)), slots[s]);
}

void vidiru_page_debug_events() {
  const DBG_NET_HOOKS& h = dbg_net_hooks;
  char text[16];
  for (WORD i = 0; i < DBG_NET_DEBUG_EVENTS; ++i) {
    const WORD line = static_cast<WORD>(kDbgNetFirstLine + i / 16);
    if (i % 16 == 0) {
      snprintf(text, sizeof text, "%02x: ", i);
      scr_puts(line, 1, text);
    }
    snprintf(text, sizeof text, "%02x ", h.vidiru_debug_event ? (*h.vidiru_debug_event)[i] : 0);
    scr_puts(line, static_cast<WORD>((i % 16 + 2) * 4), text);
  }
}

// ---- Comm ports ----

const char* model_name(WORD model) {
  const COM_MODEL* row = comm_model_row(model);
  return row ? row->name : "";
}

// The format text of a serial physical port: that of the logical port the model puts on it.
const char* serial_format(WORD model, WORD pport) {
  const COM_MODEL* row = comm_model_row(model);
  if (!row || !row->logical_port || pport >= COMM_PORT_COUNT) return "";
  const WORD lport = row->logical_port[pport];
  if (lport > ASYNC_PORT_COUNT) return "";
  return comm_async_format[lport];
}

// A page of 16 lines drawn from `lines` (n of them), the rest cleared.
void draw_lines(WORD first, WORD count, const char (*lines)[DBG_NET_LINE], WORD n) {
  for (WORD i = 0; i < count; ++i) dbg_page_line(static_cast<WORD>(first + i), i < n ? lines[i] : "");
}

}  // namespace

void dbg_vidiru_node_slots(char slots[16][DBG_NET_LINE]) {
  WORD cursor = kNodeNone;
  bool ended = false;
  for (WORD s = 0; s < 16; ++s) {
    char buffer[kDbgNetDumpSize];
    buffer[0] = '\0';
    if (!ended && dbg_net_hooks.vidiru_node_dump) {
      const WORD n = dbg_net_hooks.vidiru_node_dump(buffer, kDbgNetDumpSize, &cursor, 2, 0, 2);
      if (n == 0) buffer[0] = '\0';
      if (cursor >= kNodeNone) ended = true;
    }
    snprintf(slots[s], DBG_NET_LINE, "%-20s", buffer);
  }
}

WORD dbg_comm_port_lines(WORD page, char lines[DBG_COMM_PORT_LINES][DBG_NET_LINE]) {
  const DWORD first = DWORD{page} * DBG_COMM_PORT_LINES;
  DWORD k = 0;
  WORD n = 0;
  for (WORD hw = 0; hw < kCommClasses; ++hw) {
    WORD index = 0;
    WORD model = 0, pport = 0, devices = 0;
    char name[30];
    while (comm_port_hardware_next(&index, hw, &model, &pport, &devices, name, sizeof name)) {
      const DWORD at = k++;
      if (at < first) continue;
      if (at >= first + DBG_COMM_PORT_LINES) return n;
      if (hw == 0) {
        snprintf(lines[n], DBG_NET_LINE, "%-10s %-8s %-4d %-4d %-15s ", name, model_name(model), devices, pport,
                 serial_format(model, pport));
      } else {
        snprintf(lines[n], DBG_NET_LINE, "%-10s %-8s %-4d %-4s %-15s ", name, model_name(model), devices, "", "");
      }
      ++n;
    }
  }
  return n;
}

WORD dbg_zez_lines(WORD mode, WORD page, char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE]) {
  const DBG_NET_HOOKS& h = dbg_net_hooks;
  const DWORD first = DWORD{page} * DBG_NET_PAGE_LINES;
  WORD n = 0;
  char buffer[kDbgNetDumpSize];
  if (mode == 0 && h.zez_ipport_dump) {
    WORD port = 0, address = 0;
    for (DWORD k = 0; k < kZezLinesMax && k < first + DBG_NET_PAGE_LINES; ++k) {
      buffer[0] = '\0';
      const WORD r = h.zez_ipport_dump(mode, port, address, buffer, kDbgNetDumpSize);
      if ((r & 3) == 3 && buffer[0] == '\0') break;  // past the last port
      if (k >= first) snprintf(lines[n++], DBG_NET_LINE, "%s", buffer);
      if ((r & 3) == 3) break;
      if (r & 2) {
        address = 0;
        ++port;
      } else {
        ++address;
      }
    }
  } else if (mode == 1 && h.zez_ipsock_dump) {
    WORD cursor = 0xFFFF;
    for (DWORD k = 0; k < kZezLinesMax && k < first + DBG_NET_PAGE_LINES; ++k) {
      buffer[0] = '\0';
      if (!h.zez_ipsock_dump(mode, &cursor, buffer, kDbgNetDumpSize)) break;
      if (k >= first) snprintf(lines[n++], DBG_NET_LINE, "%s", buffer);
    }
  }
  return n;
}

DWORD dump_vidiru_info(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    if (pass.page_no == 0 && pass.init) vidiru_labels();
    dbg_page_gate();
    if (pass.page_no == 0) {
      vidiru_page_counters();
    } else if (pass.page_no == 1) {
      vidiru_page_nodes();
    } else {
      vidiru_page_debug_events();
    }
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_comm_ports(void*) {
  static char lines[DBG_COMM_PORT_LINES][DBG_NET_LINE];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    dbg_page_gate();
    const WORD n = dbg_comm_port_lines(pass.page_no, lines);
    draw_lines(kDbgNetFirstLine, DBG_COMM_PORT_LINES, lines, n);
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_comled(void*) {
  static char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    dbg_page_gate();
    WORD n = 0;
    if (mode <= 1) {
      for (; n < DBG_NET_PAGE_LINES; ++n) {
        char buffer[kDbgNetDumpSize] = "";
        comled_dump(mode, static_cast<WORD>(pass.page_no * DBG_NET_PAGE_LINES + n), buffer, sizeof buffer);
        snprintf(lines[n], DBG_NET_LINE, "%s", buffer);
      }
    }
    draw_lines(kDbgNetFirstLine, DBG_NET_PAGE_LINES, lines, n);
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_gblnet(void*) {
  static char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    dbg_page_gate();
    WORD n = 0;
    for (; n < DBG_NET_PAGE_LINES; ++n) {
      char buffer[kDbgNetDumpSize] = "";
      if (dbg_net_hooks.gblnet_dump_node) {
        dbg_net_hooks.gblnet_dump_node(debug_dump_port, static_cast<WORD>(pass.page_no * DBG_NET_PAGE_LINES + n), buffer,
                                       kDbgNetDumpSize);
      }
      snprintf(lines[n], DBG_NET_LINE, "%s", buffer);
    }
    draw_lines(kDbgNetFirstLine, DBG_NET_PAGE_LINES, lines, n);
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_zez_pport(void*) {
  static char lines[DBG_NET_PAGE_LINES][DBG_NET_LINE];
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    dbg_page_gate();
    const WORD n = dbg_zez_lines(mode, pass.page_no, lines);
    for (WORD i = 0; i < n; ++i) dbg_page_line(static_cast<WORD>(kDbgNetFirstLine + i), lines[i]);
    if (mode == 1) {
      // The sockets that went away leave no line behind.
      for (WORD i = n; i < DBG_NET_PAGE_LINES; ++i) scr_printf_at(static_cast<WORD>(kDbgNetFirstLine + i), 1, "%80s", "");
    }
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
