// Debug pages of the router, switcher, panel and display drivers, and their drawing
// callbacks.
#include "diag/dbgdriver.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "diag/dbgkeys.h"
#include "diag/dbgpage.h"
#include "drivers/inhouse/kmalma.h"
#include "drivers/inhouse/kmr12.h"
#include "drivers/switcher/mpk3040.h"
#include "drivers/switcher/mpkdd35.h"
#include "drivers/multiviewer/kldk2.h"
#include "drivers/router/sonydvss.h"
#include "drivers/router/sonyname.h"
#include "drivers/switcher/kalypso.h"
#include "exec/thread.h"
#include "platform/dbgout.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "platform/screen.h"

namespace {

// Shows driver state on debug pages, each a loop of passes that ends when pass_end reports a
// change of type. Some pages hand a callback to the driver, which calls it for each item; there,
// shared counters reset by callback_pass_begin turn the sequence of calls into page and line
// numbers. Others ask for one line at a time, mostly through twenty_lines, and draw it themselves.
// Selectors such as the mode are usually copied at the start of a pass so that its lines belong
// together.
constexpr WORD kDbgDriverPerPage = 20;
constexpr WORD kDbgDriverFirstLine = 3;
constexpr WORD kDbgDriverLastLine = 24;
constexpr WORD kDbgDriverLine = 256;            // the page task's line buffer
constexpr WORD kRppText = 120;         // an RPP dump's text
constexpr size_t kKaleidoText = 121;   // a Kaleido line: at most 120 characters
constexpr WORD kNoLine = 0xFFFF;
constexpr WORD kMpk3040Devices = 8;

// Draws `text` at (line, column), cut at the screen's right edge; a line break the
// driver put in front of its text is passed over. Nothing outside lines 1-24.
void put_cut(WORD line, WORD column, const char* text) {
  if (line < 1 || line > kDbgDriverLastLine || column < 1 || column > SCREEN_COLS) return;
  while (*text == '\n' || *text == '\r') ++text;
  char cut[SCREEN_COLS + 1];
  const int room = SCREEN_COLS - column + 1;
  snprintf(cut, sizeof cut, "%.*s", room, text);
  scr_puts(line, column, cut);
}

// Sets the display mode back to 0 when a page is entered.
void mode_reset() {
  dbg_page_lock();
  display_mode = 0;
  dbg_page_unlock();
}

// Starts the pass of a callback page: its counters back to 0, the page on show copied.
DBG_PASS callback_pass_begin() {
  const DBG_PASS pass = dbg_page_pass_begin();
  // The line-counting callbacks get no page argument, so the snapshot is left here for them. They
  // compare against this and not the live page number, which could change during a dump.
  dbg_callback_page_no = pass.page_no;
  dbg_kmalm_line_no = 0;
  dbg_mpkDD35_line_no = 0;
  return pass;
}

// The end of every pass: pacing point, then TRUE when the type changed.
bool pass_end() {
  Sleep(0);
  dbg_page_pacing();
  return dbg_page_pass_end() != FALSE;
}

// A page of 20 lines from index page * 20 on, each from `line_of` (FALSE stops the
// page after that line); the pass ends early when the type changes.
template <typename LineOf>
void twenty_lines(const DBG_PASS& pass, LineOf line_of) {
  for (WORD k = 0; k < kDbgDriverPerPage; ++k) {
    const WORD index = static_cast<WORD>(pass.page_no * kDbgDriverPerPage + k);
    dbg_page_gate();
    char text[kDbgDriverLine] = "";
    const bool more = line_of(index, text);
    dbg_page_line(static_cast<WORD>(index % kDbgDriverPerPage + kDbgDriverFirstLine), text);
    dbg_page_pacing();
    if (!more || page_type != pass.type) break;
  }
}

}  // namespace

// ---- Layout and counters ----

const char* const dbg_kalypso_label[4][6] = {
    {"ME1", "ME2", "ME3", "ME4", nullptr, nullptr},
    {"EX1", "EX2", nullptr, nullptr, nullptr, nullptr},
    {"SS", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"OP1", "OP2", "OP3", "OP4", "OP5", "OP6"},
};
// Runs parallel to dbg_kalypso_label: an entry is kNoLine exactly where the label is null, so both
// tables must change together. The values are offsets from the first line, which puts OP6 at 12 +
// 3 = 15.
const WORD dbg_kalypso_line[4][6] = {
    {0, 1, 2, 3, kNoLine, kNoLine},
    {4, 5, kNoLine, kNoLine, kNoLine, kNoLine},
    {6, kNoLine, kNoLine, kNoLine, kNoLine, kNoLine},
    {7, 8, 9, 10, 11, 12},
};

WORD dbg_kmalm_line_no = 0;
BYTE dbg_mpkDD35_line_no = 0;
WORD dbg_callback_page_no = 0;

// ---- Callbacks ----

void dump_mpkDD35(char* str, WORD datatype, WORD, WORD, WORD) {
  if (datatype != 2 && datatype != 3) return;
  const WORD c = dbg_mpkDD35_line_no;
  if (str != nullptr && c / kDbgDriverPerPage == dbg_callback_page_no) put_cut(static_cast<WORD>(c % kDbgDriverPerPage + kDbgDriverFirstLine), 1, str);
  dbg_mpkDD35_line_no = static_cast<BYTE>(c + 1);
}

void dump_kalypso(BYTE* dpt, WORD datatype, WORD instance, WORD tbidx) {
  // Both values index the layout table below, so they are checked first.
  if (dpt == nullptr || datatype >= 4 || instance >= 6) return;
  const WORD line = dbg_kalypso_line[datatype][instance];
  if (line == kNoLine) return;
  char text[4];
  snprintf(text, sizeof text, "%02x ", *dpt);
  // Each byte takes three columns, starting at 6, to the right of the labels: index 0 is at column
  // 6, index 1 at 9. The sum is formed in a DWORD because index 21845 would give 65541, which
  // wraps to column 5 in a WORD.
  const DWORD column = static_cast<DWORD>(tbidx) * 3 + 6;
  // A cell that does not fit whole is left out, so half a hex value is never shown.
  if (column + 2 > SCREEN_COLS) return;
  put_cut(static_cast<WORD>(line + kDbgDriverFirstLine), static_cast<WORD>(column), text);
}

void dump_kmalm(char* str, WORD datatype) {
  // The limit also bounds the indent: level 4 needs 12 blanks, which fit the 16-byte buffer.
  if (datatype > 4) return;
  const WORD c = dbg_kmalm_line_no;
  if (str != nullptr && c / kDbgDriverPerPage == dbg_callback_page_no) {
    const WORD line = static_cast<WORD>(c % kDbgDriverPerPage + kDbgDriverFirstLine);
    char indent[16];
    snprintf(indent, sizeof indent, "%*s", 3 * datatype, "");
    // Blanks the columns left of the text, where an earlier pass may have drawn a less indented
    // line. Level 2 writes six blanks at column 1 and its text at column 7.
    if (datatype > 0) put_cut(line, 1, indent);
    put_cut(line, static_cast<WORD>(1 + 3 * datatype), str);
  }
  dbg_kmalm_line_no = static_cast<WORD>(c + 1);
}

void dump_kldk21(int line, char* fmt, ...) {
  // The line is an offset from the first screen line, so 21 is the last one accepted (21 + 3 =
  // 24). Longer text is cut to the buffer by vsnprintf.
  if (fmt == nullptr || line < 0 || line + kDbgDriverFirstLine > kDbgDriverLastLine) return;
  char text[kKaleidoText];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  put_cut(static_cast<WORD>(line + kDbgDriverFirstLine), 1, text);
}

void dump_kldk22(int line, char* fmt, int srvnode, int task_state, WORD fqs, WORD fqe, WORD comled_hdl) {
  // The arguments travel on as variadic ones, where WORD is promoted to int, so the format must
  // take five int values in just this order.
  dump_kldk21(line, fmt, srvnode, task_state, fqs, fqe, comled_hdl);
}

// ---- Lines of the pages over built drivers ----

BOOL dbg_sonynames_line(WORD mode, WORD index, char* text, WORD size) {
  // TRUE tells the page to stop after this line. Only the two definition lists can return it; the
  // other modes always fill the whole page.
  if (text == nullptr || size == 0) return FALSE;
  text[0] = '\0';
  switch (mode) {
    case 0:
      sonynames_dump(text, size, index);
      return FALSE;
    case 1:
      return sonynames_source_deflist_dump(text, size, index);
    case 2:
      return sonynames_dest_deflist_dump(text, size, index);
    case 3:
      sony_source_name_handles_dump(text, size, index);
      return FALSE;
    case 4:
      sony_dest_name_handles_dump(text, size, index);
      return FALSE;
    default:
      return FALSE;
  }
}

void dbg_rpp_line(WORD mode, WORD page, WORD line, char* text, size_t size) {
  char dump[kRppText] = "";
  text[0] = '\0';
  if (mode == 0) {
    // In mode 0 the page picks one of eight ports, repeating after page 7, and each line is one
    // device.
    const WORD port = static_cast<WORD>(page & 7);
    rpp_dump(dump, kRppText, port, line, 0, 0);
    snprintf(text, size, "prt=%02d dev=%d %s ", port, line, dump);
    return;
  }
  const WORD port = static_cast<WORD>((page / 8) & 15);
  const WORD device = static_cast<WORD>(2 * (page & 7) + line / 8);
  const WORD group = static_cast<WORD>(line % 8);
  rpp_dump(dump, kRppText, port, device, group, mode);
  snprintf(text, size, "prt=%02d dev=%d grp=%d %s ", port, device, group, dump);
}

// ---- Pages ----

DWORD dump_mpk3040_devices(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    for (WORD d = 0; d < kMpk3040Devices && page_type == pass.type;) {
      dbg_page_gate();
      char text[kDbgDriverLine] = "";
      WORD device = d;
      const WORD n = mpk3040_device_dump(text, kDbgDriverLine, &device);
      // No device from d on, or a driver that answers with an earlier one.
      if (n == 0 || device < d || device >= kMpk3040Devices) break;
      put_cut(static_cast<WORD>(device % kDbgDriverPerPage + kDbgDriverFirstLine), 1, text);
      d = static_cast<WORD>(device + 1);
      dbg_page_pacing();
    }
    if (pass_end()) return 0;
  }
}

DWORD dump_mpkDD35_devices(void*) {
  for (;;) {
    callback_pass_begin();
    dbg_page_gate();
    // The driver runs through its whole dump in one call, so a change of page type takes effect
    // only after it returns.
    mpkDD35_port_dump(dump_mpkDD35);
    if (pass_end()) return 0;
  }
}

DWORD dump_kalypso_devices(void*) {
  mode_reset();
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    // Labels are drawn only when the page is set up; the callback writes from column 6 on and
    // leaves them standing.
    if (pass.init) {
      for (WORD k = 0; k < 4; ++k) {
        for (WORD i = 0; i < 6; ++i) {
          if (dbg_kalypso_label[k][i] != nullptr) {
            put_cut(static_cast<WORD>(dbg_kalypso_line[k][i] + kDbgDriverFirstLine), 1, dbg_kalypso_label[k][i]);
          }
        }
      }
    }
    dbg_page_gate();
    kalypso_table_dump(dump_kalypso, display_mode);
    if (pass_end()) return 0;
  }
}

DWORD dump_kldk2_devices(void*) {
  mode_reset();
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    dbg_page_gate();
    if (display_mode == 0) {
      kldk2_srvnode_dump1(pass.page_no, dump_kldk21);
    } else {
      kldk2_srvnode_dump2(pass.page_no, dump_kldk22);
    }
    if (pass_end()) return 0;
  }
}

DWORD dump_kmalm_devices(void*) {
  for (;;) {
    callback_pass_begin();
    dbg_page_gate();
    kmalma_port_dump(KMALMA_DUMP_ALL_PORTS, dump_kmalm);
    if (pass_end()) return 0;
  }
}

DWORD dump_kmr12(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    // Copied once, so a key pressed during the pass cannot mix two selections among the twenty
    // lines.
    const WORD port = display_sub_index1, group = display_sub_index2, mode = display_mode;
    twenty_lines(pass, [&](WORD index, char* text) {
      kmr12_dump_preset(text, kDbgDriverLine, port, group, index, mode);
      return true;
    });
    if (pass_end()) return 0;
  }
}

DWORD dump_sonynames(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    // The result is inverted because twenty_lines expects true to mean that more lines follow.
    twenty_lines(pass, [&](WORD index, char* text) { return !dbg_sonynames_line(mode, index, text, kDbgDriverLine); });
    if (pass_end()) return 0;
  }
}

DWORD dump_rpp_info(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode;
    // Sixteen lines, 3 to 18, match the two devices of eight groups that dbg_rpp_line lays out on
    // a page.
    for (WORD k = 0; k < 16 && page_type == pass.type; ++k) {
      dbg_page_gate();
      char text[kDbgDriverLine];
      dbg_rpp_line(mode, pass.page_no, k, text, sizeof text);
      dbg_page_line(static_cast<WORD>(k + kDbgDriverFirstLine), text);
      dbg_page_pacing();
    }
    if (pass_end()) return 0;
  }
}

DWORD dump_zovir(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    const WORD mode = display_mode, port = debug_dump_port;
    twenty_lines(pass, [&](WORD index, char* text) {
      switch (mode) {
        case 0:
          zovir_dump_input_control(index, text, kDbgDriverLine);
          break;
        case 1:
          zovir_dump_output_control(port, index, text, kDbgDriverLine);
          break;
        case 2:
          zovir_dump_device(port, index, text, kDbgDriverLine);
          break;
        // An unknown mode leaves the text empty, so the page is drawn with empty lines.
        default:
          break;
      }
      return true;
    });
    if (pass_end()) return 0;
  }
}
