// Debug pages of the GPI boxes and the drivers' screen callbacks.
#include "diag/dbggpi.h"

#include <cstdio>

#include "diag/dbgpage.h"
#include "exec/thread.h"
#include "gpi/dio5311.h"
#include "gpi/dio5312.h"
#include "gpi/dio5312com.h"
#include "platform/screen.h"

// Draws the GPI box pages by letting the drivers do the walking: each page loop calls a driver's
// dump function, and the callbacks here turn the values handed to them into text at fixed screen
// positions. Kind 0 is the port overview with the key help; kinds 1 to 4 are rows of hex bytes,
// each kind starting five lines below the one before. A pass begins with dbg_page_pass_begin,
// draws, paces itself and leaves the loop when dbg_page_pass_end says so.
const char* const datatype_names[5] = {"inpasn", "inpsts", "inpdef", "outsts", "outdef"};
const char* const datatype_names_5312[5] = {"inpasn", "inpsts", "inpdef", "outsts", "outdef"};

namespace {

constexpr WORD kDbgGpiDumpSize = 256;
constexpr WORD kLportNone = 0xFFFF;
// The 5311 overview lists 12 ports on lines 3-14: its key help starts below them.
constexpr WORD kHelpLine5311 = 16;
constexpr WORD kHelpLine5312 = 12;
// In the PC character set codes 26 and 27 show as right and left arrows.
constexpr char kArrowRight = 26;
constexpr char kArrowLeft = 27;

void test_help(WORD first_line) {
  static const char* const kHelp[6][2] = {
      {"<number>b", "base address"},
      {"<number>s", "size"},
      {"arrow keys", "select next/prev O/P"},
      {"a", "auto mode on/off (toggle on arrow)"},
      {"t", "toggle current O/P"},
      {"d", "O/P direction (on/off) in auto mode"},
  };
  scr_puts(first_line, 10, "GPI output test on following port pages: ");
  char text[96];
  for (WORD i = 0; i < 6; ++i) {
    snprintf(text, sizeof text, "%15s : %s ", kHelp[i][0], kHelp[i][1]);
    scr_puts(static_cast<WORD>(first_line + 1 + i), 10, text);
  }
}

const char* on_off(BOOL b) { return b ? "on" : "off"; }

// The byte of a group row: line datatype x 5 + row, column (index mod 16) x 3 + 10.
void group_byte(WORD datatype, WORD row, WORD index, BYTE infobyte) {
  char text[8];
  snprintf(text, sizeof text, "%02x", infobyte);
  scr_puts(static_cast<WORD>(datatype * 5 + row), static_cast<WORD>((index % 16) * 3 + 10), text);
}

}  // namespace

void dump_5311_1(WORD datatype, WORD index, WORD lport, WORD start1, WORD start2, WORD length) {
  char text[128];
  if (datatype == 0) {
    if (index == 0) scr_puts(3, 1, datatype_names[0]);
    snprintf(text, sizeof text, "port %d lport %02d defd start %03d start %03d length %03d", index, lport, start1,
             start2, length);
    scr_puts(static_cast<WORD>(index + 3), 10, text);
  }
  test_help(kHelpLine5311);
}

void dump_5311_2(WORD datatype, WORD index, WORD lport, BYTE infobyte) {
  // Kind 0 belongs to dump_5311_1, and a kind of 5 or more would read past the five row names.
  if (datatype == 0 || datatype >= 5) return;
  // The state line is drawn together with the first byte of kind 1, not once per byte.
  if (datatype == 1 && index == 0) {
    char text[160];
    if (lport == kLportNone) {
      snprintf(text, sizeof text, "lport: %d  ", -1);
    } else {
      int16_t base = 0, entry = -1;
      WORD size = 0;
      BOOL autom = FALSE, gpi_on = FALSE;
      dio5311_test_state(&base, &size, &entry, &autom, &gpi_on);
      // A negative entry means no number is being typed. The trailing blanks in both texts wipe
      // what the longer variant left on the line.
      if (entry < 0) {
        snprintf(text, sizeof text,
                 "lport: %d base=%d sz=%d auto=%s o/p=%s %c%c a:auto d:direction (on/off) t:toggle     ", lport, base,
                 size, on_off(autom), on_off(gpi_on), kArrowRight, kArrowLeft);
      } else {
        snprintf(text, sizeof text, "lport: %d base=%d sz=%d auto=%s o/p=%s >%d (b or s when done)                        ",
                 lport, base, size, on_off(autom), on_off(gpi_on), entry);
      }
    }
    scr_puts(3, 1, text);
  }
  if (index == 0) scr_puts(static_cast<WORD>(datatype * 5), 1, datatype_names[datatype]);
  group_byte(datatype, static_cast<WORD>(index / 16), index, infobyte);
}

void dump_5312_1(WORD datatype, WORD index, WORD base, WORD start1, WORD start2, WORD length) {
  char text[128];
  if (datatype == 0) {
    if (index == 0) scr_puts(3, 1, datatype_names_5312[0]);
    snprintf(text, sizeof text, "port %d base=%04d defd start %03d start %03d length %03d", index, base, start1, start2,
             length);
    scr_puts(static_cast<WORD>(index + 3), 10, text);
  }
  test_help(kHelpLine5312);
}

void dump_5312_2(WORD datatype, WORD group, WORD, BYTE infobyte) {
  if (datatype == 0 || datatype >= 5) return;
  // Group bytes start at page 1, which shows groups 0-63, while page 2 shows 64-127; bytes for
  // other pages are dropped.
  if (group / 64 + 1 != page_no) return;
  if (datatype == 1 && group % 64 == 0) {
    char text[160];
    if (dio5312_test_entry < 0) {
      snprintf(text, sizeof text,
               "group=%d base=%d sz=%d auto=%s o/p=%s %c%c a:auto d:direction (on/off) t:toggle     ", group,
               dio5312_test_base, dio5312_test_size, on_off(dio5312_test_auto), on_off(dio5312_test_gpi_on), '>', '<');
    } else {
      snprintf(text, sizeof text, "group=%d base=%d sz=%d auto=%s o/p=%s >%d (b or s when done)                        ",
               group, dio5312_test_base, dio5312_test_size, on_off(dio5312_test_auto), on_off(dio5312_test_gpi_on),
               dio5312_test_entry);
    }
    scr_puts(3, 1, text);
  }
  if (group % 64 == 0) scr_puts(static_cast<WORD>(datatype * 5), 1, datatype_names_5312[datatype]);
  // Row and column restart on each page: group 100 gives row 100 / 16 % 4 = 2 and column 4 * 3 +
  // 10 = 22.
  group_byte(datatype, static_cast<WORD>(group / 16 % 4), group, infobyte);
}

void dump_5312_device(const char* buffer, WORD index) {
  if (!buffer) return;
  scr_puts(static_cast<WORD>(index + 3), 1, buffer);
}

DWORD dump_5311c_info(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    dbg_page_gate();
    dio5311c_dump(pass.page_no, 0);
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}

DWORD dump_5312c_info(void*) {
  for (;;) {
    const DBG_PASS pass = dbg_page_pass_begin();
    // Copied once, so the pass sticks to one mode even if a key changes display_mode while it
    // runs.
    const WORD mode = display_mode;
    dbg_page_gate();
    if (mode == 0) {
      dio5312c_dump(pass.page_no, 0);
    } else {
      char buffer[kDbgGpiDumpSize];
      dio5312com_device_dump(pass.page_no, buffer, kDbgGpiDumpSize);
    }
    Sleep(0);
    dbg_page_pacing();
    if (dbg_page_pass_end()) return 0;
  }
}
