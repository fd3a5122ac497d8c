// Debug flags, their labels and system variables, the counters and the debug-file dumps.
#include "diag/dbgflags.h"
#include "diag/dbgsignal.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/cfg_maint.h"
#include "diag/dbgpage.h"
#include "diag/dbgtable.h"
#include "exec/exec.h"
#include "exec/thread.h"
#include "memory/array.h"
#include "memory/memmap.h"
#include "platform/dbgfile.h"
#include "platform/dbgout.h"
#include "platform/keyboard.h"
#include "router/router.h"
#include "router/routerio.h"
#include "statdev/sdvalloc.h"
#include "statdev/statdev.h"
#include "system/kbdcon.h"
#include "system/option_globals.h"
#include "tally/exp.h"

// Keeps the 160 debug flags usable from the console: their labels, the ten-page table that shows
// them, the save and restore of the whole set, and the text handler that sets flags or the debug
// channel. The label array is the one source for both the page table, which is built from it at
// compile time, and debug_flag_name, which counts through it at run time. The same code zeroes the
// registered event counters, pages the debug file onto the console, and prints router,
// status-device and signal listings.
constexpr DEBUG_FLAG_LABEL debug_flag_labels[160] = {
    {"0 - Timer variable debug", true},  // 0
    {"1 - message process", true},  // 1
    {"2 - 7000 request disable", true},  // 2
    {"3 - ComTCPIP debug", true},  // 3
    {"4 - srdbg enabled (COM10)", true},  // 4
    {"5 - ", false},  // 5
    {"6 - PESA ignore CTS ", true},  // 6
    {"7 - ", false},  // 7
    {"8 - show cfg store & read", true},  // 8
    {"9 - disable kmalm refresh", true},  // 9
    {"A - Inter-QMX (tx only)", true},  // 10
    {"B - Inter-QMX traffic", true},  // 11
    {"C - 7000 Enet traffic", true},  // 12
    {"D - VIDIRU debug", true},  // 13
    {"E - debug xover", true},  // 14
    {"F - ROC debug", true},  // 15
    {"0 - Show change events ", true},  // 16
    {"1 - No Kalypso inp check", true},  // 17
    {"2 - Sony debug", true},  // 18
    {"3 - UlM/Kld/Brco/Rdunet", true},  // 19
    {"4 - Clock debug", true},  // 20
    {"5 - MVS bgd holdoff", true},  // 21
    {"6 - Debug infinite loop", true},  // 22
    {"7 - Disable Barco Layout switches", true},  // 23
    {"8 - Disable Barco", true},  // 24
    {"9 - Test Tcr dump", true},  // 25
    {"A - Enable fatal on no TCR hdw", true},  // 26
    {"B - COMLED debug", true},  // 27
    {"C - SonyNames debug", true},  // 28
    {"D - SBUS null names off", true},  // 29
    {"E - KMR12 TX on", true},  // 30
    {"F - GPIPORT debug", true},  // 31
    {"0 - ExtPort debug", true},  // 32
    {"1 - QmvNet debug", true},  // 33
    {"2 - GBLNET debug", true},  // 34
    {"3 - FTP Client debug", true},  // 35
    {"4 - Autoreboot disable", true},  // 36
    {"5 - Trace Changes", true},  // 37
    {"6 - Test Rsc Lock", true},  // 38
    {"7 - Enable debug_index", true},  // 39
    {"8 - Diagnostic event print", true},  // 40
    {"9 - File Version debug", true},  // 41
    {"A - Defeat Kalypso ExDve", true},  // 42
    {"B - Debug Auxvar", true},  // 43
    {"C - Enable Task Checking", true},  // 44
    {"D - Task Check debug", true},  // 45
    {"E - Stop on fatal error", true},  // 46
    {"F - Simulate network", true},  // 47
    {"0 - queue monitor", true},  // 48
    {"1 - temp gblnet flag", true},  // 49
    {"2 - memory error dump", true},  // 50
    {"3 - enable RCP58", true},  // 51
    {"4 - CommDevSetup off", true},  // 52
    {"5 - XoMaster debug", true},  // 53
    {"6 - IGS debug", true},  // 54
    {"7 - Bad Addr Msgs", true},  // 55
    {"8 - Debug 5312", true},  // 56
    {"9 - Show ComUdp", true},  // 57
    {"A - No periodic evaluate", true},  // 58
    {"B - Debug N-migrate", true},  // 59
    {"C - Debug remote log", true},  // 60
    {"D - Debug SetupQMX", true},  // 61
    {"E - Debug ConBkp", true},  // 62
    {"F - Ignore Checksums", true},  // 63
    {"0 - ZEZ Debug", true},  // 64
    {"1 - VIP Debug", true},  // 65
    {"2 - MVP Debug", true},  // 66
    {"3 - KX Debug", true},  // 67
    {"4 - FTP Debug", true},  // 68
    {"5 - NV Debug", true},  // 69
    {"6 - Expression Trace", true},  // 70
    {"7 - TlyQ Debug", true},  // 71
    {"8 - TlyQ Bgnd off", true},  // 72
    {"9 - TlyQ ReComm off", true},  // 73
    {"A - TlyQ Debug 2", true},  // 74
    {"B - HarrisRtr", true},  // 75
    {"C - EQXRtr", true},  // 76
    {"D - ZIZU test Task", true},  // 77
    {"E - EncoreRtr", true},  // 78
    {"F - Pesa Debug", true},  // 79
    {"0 - No cfg save ", false},  // 80
    {"1 - Debug comm_change", true},  // 81
    {"2 - LRC Take Debug ROC", true},  // 82
    {"3 - LRC Take Debug TLY", true},  // 83
    {"4 - Debug variables", true},  // 84
    {"5 - Enable queue walk", true},  // 85
    {"6 - disable queue limit", true},  // 86
    {"7 - track rop create", true},  // 87
    {"8 - fatal mem dump", true},  // 88
    {"9 - Debug WAPI", true},  // 89
    {"A - Debug WPrm", true},  // 90
    {"B - Disable Web SR", true},  // 91
    {"C - Debug K-Frame", false},  // 92
    {"D - MLB debug", false},  // 93
    {"E - TSLSWR Debug", false},  // 94
    {"F - temp debug", false},  // 95
    {"0 - No 5312 UDP", false},  // 96
    {"1 - No Stp&Qry UDP", false},  // 97
    {"2 - Debug VIDIRU ID", false},  // 98
    {"3 - Win32-Linux Debug", false},  // 99
    {"4 - rdu2150 debug", false},  // 100
    {"5 - rdu2150 IntNonAtomic", false},  // 101
    {"6 - Disable ZEZ Events", false},  // 102
    {"7 - Debug Win32Wait", false},  // 103
    {"8 - Disable 5311 delay", false},  // 104
    {"9 - Debug cfgFolders", false},  // 105
    {"A - Debug Win32", false},  // 106
    {"B - Debug exec.c", false},  // 107
    {"C - GPOs per message  ", false},  // 108
    {"D - CON2 no proc", false},  // 109
    {"E - SdvPortCreate dbg", false},  // 110
    {"F - Tally Queue Checks", false},  // 111
    {"0 - Show TlyQue start", false},  // 112
    {"1 - No TlyQue search", false},  // 113
    {"2 - Debug Tq Startup", false},  // 114
    {"3 - Show normal tly-eval", false},  // 115
    {"4 - cfgstore debug", false},  // 116
    {"5 - VGPI debug", false},  // 117
    {"6 - no calling con'ct ermsg", false},  // 118
    {"7 - SdvCfgProcErrs", false},  // 119
    {"8 - ", false},  // 120
    {"9 - ", false},  // 121
    {"A - ", false},  // 122
    {"B - Trace overflow msgs", true},  // 123
    {"C - rmtlog xp trace", false},  // 124
    {"D - ", false},  // 125
    {"E - virtIP debug", false},  // 126
    {"F - Enable i/o dump", false},  // 127
    {"0 - Show variable changes", false},  // 128
    {"1 - Show evaluation fails", false},  // 129
    {"2 - NV9000 test", false},  // 130
    {"3 - Fatal extra report", false},  // 131
    {"4 - Fatal tests", false},  // 132
    {"5 - Non-fatal tests", false},  // 133
    {"6 - Enable screen colour", false},  // 134
    {"7 - Trace overflow msgs", false},  // 135
    {"8 - xpt store disable", false},  // 136
    {"9 - non-volatile xpt debug", false},  // 137
    {"A - expired msg warning", false},  // 138
    {"B - swp08 debug", true},  // 139
    {"C - REDIS debug", false},  // 140
    {"D - calrec debug", false},  // 141
    {"E - ", false},  // 142
    {"F - LCP", false},  // 143
    {"0 - disable vpt->state", false},  // 144
    {"1 - tslswr debug", false},  // 145
    {"2 - rdu_tsla debug", false},  // 146
    {"3 - rdu_tslc debug", false},  // 147
    {"4 - rdu_tsls debug", false},  // 148
    {"5 - rdu_tslu debug", false},  // 149
    {"6 - kalypso overun sim", false},  // 150
    {"7 - kalypso overun fatal", false},  // 151
    {"8 - autoreboot debug", false},  // 152
    {"9 - ", false},  // 153
    {"A - ", false},  // 154
    {"B - ", false},  // 155
    {"C - ", false},  // 156
    {"D - ", false},  // 157
    {"E - ", false},  // 158
    {"F - ", false},  // 159
};

// One save slot, all FALSE until debug_flags_off fills it. A second debug_flags_off before the
// restore would replace the saved set with the reduced one, so the pair does not nest.
BOOL debug_flag_copy[160];

// ---- The debug-flags page ----

namespace {

constexpr WORD kFlagPages = 10;
// A page takes 19 rows: channel, time, 16 flags and verbosity. The 2 extra are the index row of
// page 0 and the end row, giving 10 * 19 + 2 = 192. A new row per page has to be counted here, or
// the table overruns its array and fails to compile.
constexpr size_t kFlagRows = kFlagPages * 19 + 2;

constexpr std::array<DATA_DISPLAY, kFlagRows> make_flags_page() {
  std::array<DATA_DISPLAY, kFlagRows> t{};
  size_t n = 0;
  for (WORD p = 0; p < kFlagPages; ++p) {
    t[n++] = {"Debug channel (arrow keys,home)", p, 3, 1, DT_WORD, &debug_channel, 1, -1, FALSE, FALSE};
    if (p == 0) t[n++] = {"Debug index   (F2,Enter)", p, 4, 1, DT_WORD2, &debug_index, 1, -1, FALSE, FALSE};
    t[n++] = {nullptr, p, 3, 60, DT_TIME, nullptr, 1, -1, FALSE, FALSE};
    for (WORD k = 0; k < 16; ++k) {
      const int f = p * 16 + k;
      t[n++] = {debug_flag_labels[f].text, p, static_cast<WORD>(6 + k), 1, DT_BYTE, &debug_flag[f], 1, -1, FALSE,
                debug_flag_labels[f].listed ? TRUE : FALSE};
    }
    // From page 2 on the label is null but the row stays, so that the count of 19 rows holds on
    // each page.
    t[n++] = {p < 2 ? "Verbosity" : nullptr, p, 22, 1, DT_WORDHEX, &debug_output_verbosity, 1, -1, FALSE, FALSE};
  }
  t[n++] = DATA_DISPLAY_END;
  return t;
}

}  // namespace

constexpr std::array<DATA_DISPLAY, kFlagRows> kFlagsPage = make_flags_page();
const DATA_DISPLAY* const debug_flags_page_table = kFlagsPage.data();

// ---- Flags ----

BOOL debug_flag_name(WORD index, char* name, WORD len) {
  WORD listed = 0;
  for (const DEBUG_FLAG_LABEL& l : debug_flag_labels) {
    if (!l.listed) continue;
    // The count goes up after the comparison, so it holds the number of listed labels already
    // passed. Flag 5 is unlisted, hence index 5 yields flag 6.
    if (listed++ == index) {
      // With a null name or zero length the answer is still TRUE, so a caller can merely ask
      // whether the index exists.
      if (name && len > 0) snprintf(name, len, "%s", l.text);
      return TRUE;
    }
  }
  return FALSE;
}

void debug_flags_off() {
  memcpy(debug_flag_copy, debug_flag, sizeof debug_flag_copy);
  for (BOOL& f : debug_flag) f = FALSE;
  // Flag 1 ends up on even if it was off before; the restore brings back its former state.
  debug_flag[1] = TRUE;
}

// Copies the whole set, so a flag changed since debug_flags_off loses that change.
void debug_flags_restore() { memcpy(debug_flag, debug_flag_copy, sizeof debug_flag_copy); }

namespace {

// A decimal number with an optional sign and leading blanks, as "%hd" reads it (the
// value wraps to 16 bits); FALSE when no digit follows.
bool read_short(const char*& p, long& value) {
  // Works on a copy of the position, so the caller's pointer stays where it was when no number is
  // found, as with a lone sign.
  const char* q = p;
  while (*q == ' ' || *q == '\t' || *q == '\n' || *q == '\r' || *q == '\f' || *q == '\v') ++q;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = *q++ == '-';
  if (!isdigit(static_cast<unsigned char>(*q))) return false;
  unsigned long v = 0;
  while (isdigit(static_cast<unsigned char>(*q))) {
    // Keeping 20 bits stops a long digit string from overflowing and leaves the low 16 bits exact,
    // because multiplying and adding carry only upwards.
    v = (v * 10 + static_cast<unsigned long>(*q - '0')) & 0xFFFFFUL;
    ++q;
  }
  // Wraps into the signed 16-bit range: 70000 becomes 4464, 65535 becomes -1, and a typed -1 goes
  // through 0x10000 - 1 = 0xFFFF back to -1.
  value = static_cast<short>(static_cast<unsigned short>(negative ? (0x10000UL - (v & 0xFFFF)) : v));
  p = q;
  return true;
}

// Applies pairs one after another: "3,1 20,0" switches flag 3 on and flag 20 off. Each pair takes
// effect at once, so those ahead of a malformed one stay applied.
void set_flags_from(const char* p) {
  for (;;) {
    long flag;
    long value;
    if (!read_short(p, flag) || *p != ',') return;
    ++p;
    if (!read_short(p, value)) return;
    while (*p == ' ') ++p;
    // A flag number out of range is dropped without ending the scan. A nonzero value is stored as
    // it is, not turned into 1, and 65536 counts as zero after the 16-bit wrap.
    if (flag >= 0 && flag < DEBUG_FLAG_COUNT) debug_flag[flag] = value != 0 ? static_cast<BOOL>(value) : FALSE;
    while (*p && !isdigit(static_cast<unsigned char>(*p))) ++p;
    if (!*p) return;
  }
}

}  // namespace

void debug_variable_hdlr(SYSVAR_TYPE type, const char* str) {
  if (!str) return;
  if (type == SV_DEBUG_FLAG) {
    set_flags_from(str);
  } else if (type == SV_DEBUG_CHANNEL) {
    if (str[0] == '\0' || strcasecmp(str, "disable") == 0) {
      debug_channel = 255;
      return;
    }
    const char* p = str;
    long v;
    // Only the leading number counts, so "7x" selects channel 7. Outside 0-15, or without a
    // number, the old channel stays.
    if (read_short(p, v) && v >= 0 && v <= 15) debug_channel = static_cast<WORD>(v);
  }
}

// ---- Counters ----

namespace {
// Only the pointer is kept, so the table must stay in place for as long as clear_counters can be
// called.
const DEBUG_COUNTER_ROW* counter_table = nullptr;
size_t counter_count = 0;
}  // namespace

void debug_counters_set(const DEBUG_COUNTER_ROW* table, size_t count) {
  counter_table = table;
  counter_count = table ? count : 0;
}

// Needs debug_counters_set to have run; before that the loop makes no pass and only the logs and
// message counts are cleared.
void clear_counters() {
  dbl_clear();
  lock_exp_debug();
  // Only the put position goes back to the start, under the lock of the trace log; the entries
  // themselves are not wiped here.
  exp_trace_log_put = 0;
  unlock_exp_debug();
  for (size_t i = 0; i < counter_count; ++i) {
    if (counter_table[i].ptr && counter_table[i].size) memset(counter_table[i].ptr, 0, counter_table[i].size);
  }
  clear_message_type_counts();
  dbg_printf("\nCounters cleared");
}

// ---- Debug file ----

namespace {

constexpr int kPageLines = 23;
constexpr int kKeyDown = 1080;
constexpr int kKeyHome = 1071;
constexpr int kKeyEnd = 1079;

int read_key() {
  const int c = lr_getch();
  // The offset keeps an extended key apart from the character with the same code: Home is 1071,
  // while 'G' is 71.
  if (c == 0 || c == KBD_EXTENDED) return 1000 + lr_getch();
  return c;
}

}  // namespace

void dump_debug_file() {
  debug_file_lock();
  if (!debug_file_idle()) debug_file_close();
  debug_file_unlock();
  int page_length = kPageLines;
  int count = 0;
  // Home doubles as the start condition: the outer loop runs once for it and again after each
  // Home, reopening the file to return to its first line.
  int key = kKeyHome;
  bool empty = true;
  while (key == kKeyHome) {
    if (!debug_file_open("r")) {
      qmx_printf("\ncould not open debug file");
      return;
    }
    char line[121];
    bool stopped = false;
    // Cleared so that reaching the end of the file leaves the outer loop; only a Home pressed in
    // this pass restarts it.
    key = 0;
    while (debug_file_fgets(line, sizeof line)) {
      empty = false;
      if (count == 0 && page_length != 1) {
        qmx_printf("\n====== Press DOWN(1 line),ANYKEY(page),HOME(top),END(stop) ====\n");
      }
      // Text goes out only while page type 0 is shown, though lines are read and counted on other
      // pages too. Dividing by 80 adds the wrapped rows: a 100-character line counts as 2.
      if (page_type == 0) count += qmx_printf("%s", line) / 80;
      ++count;
      // A wrapped line can step past the page length, so a test for equality would miss the stop.
      if (count >= page_length) {
        count = 0;
        key = read_key();
        if (key == kKeyDown) {
          page_length = 1;
        } else if (key == kKeyHome) {
          page_length = kPageLines;
          break;
        } else if (key == kKeyEnd) {
          qmx_printf("\nDump stopped, debug file closed ");
          stopped = true;
          break;
        } else {
          page_length = kPageLines;
        }
      }
    }
    debug_file_close();
    if (stopped) return;
  }
  if (empty) qmx_printf("\ndebug file empty");
}

namespace {

constexpr MEMIDX kDbgFlagsNoRouter = 0xFFFF;

void dump_io_names(bool outputs) {
  dbf_printf(outputs ? "\n\nROUTER OUTPUT NAMES: " : "\n\nROUTER INPUT NAMES: ");
  const WORD array = static_cast<WORD>(outputs ? atp_router_output : atp_router_input);
  for (WORD i = 0; array_scan2(array, &i); ++i) {
    dbg_page_gate();
    MEMIDX router = kDbgFlagsNoRouter;
    void* p = array_lock_element(array, i, __FILE__, __LINE__);
    if (!p) continue;
    // The router index is copied out while the element is locked, and the lock is dropped before
    // the name lookups and the printing.
    router = outputs ? static_cast<ROUTER_OUTPUT*>(p)->router : static_cast<ROUTER_INPUT*>(p)->router;
    array_unlock_element(array, __FILE__, __LINE__);
    char rname[22] = "";
    char ioname[22] = "";
    // A missing router or an empty router name gives ?::?, without a look at the input or output
    // name.
    if (router == kDbgFlagsNoRouter || router_get_name(router, rname, 21) == 0) {
      dbf_printf("\nx%04x,%03d ?::? ", i, i);
    } else {
      const WORD n = outputs ? get_router_output_name(router, ioname, 21, 1, i)
                             : get_router_input_name(router, ioname, 21, 1, i);
      // The buffer holds 22 bytes and 21 are asked for, so a returned length of 21 or more puts
      // the terminator in the last byte.
      ioname[n < 21 ? n : 21] = '\0';
      if (n) {
        dbf_printf(outputs ? "\nop x%04x,%03d %s::%s " : "\nip x%04x,%03d %s::%s ", i, i, rname, ioname);
      } else {
        dbf_printf(outputs ? "\nop x%04x,%03d %s::? " : "\nip x%04x,%03d %s::? ", i, i, rname);
      }
    }
    Sleep(0);
  }
}

}  // namespace

void dump_router_output_names() { dump_io_names(true); }
void dump_router_input_names() { dump_io_names(false); }

void dump_status_device_names() {
  dbg_printf("\n\nSTATUS DEVICE NAMES: ");
  SDVIDX index = 0;
  OBJIDX objidx = 0xFFFF;
  while (sdvalloc_scan_all(&index, &objidx)) {
    dbg_page_gate();
    char address[30] = "";
    char name[29] = "";
    const WORD alen = statdev_get_address(address, sizeof address, index);
    const WORD nlen = alen ? statdev_get_name(name, sizeof name, index) : 0;
    const unsigned idx = static_cast<unsigned>(index);
    if (alen && nlen) {
      dbg_printf("\nx%04x,%03d %s %s ", idx, idx, address, name);
    } else if (alen) {
      dbg_printf("\nx%04x,%03d %s ? ", idx, idx, address);
    } else {
      dbg_printf("\nx%04x,%03d ? ? ", idx, idx);
    }
    Sleep(0);
  }
}

void dump_signal_array2() {
  dbf_printf("\n\nSIGNAL INTERCONNECTS: ");
  char lines[DBG_SIGNAL_MAX_LINES][DBG_SIGNAL_LINE];
  WORD count = 0;
  for (WORD i = 0; array_scan2(atp_signal, &i); ++i) {
    WORD refs = 0;
    // The signals are numbered from 1 in scan order; that number is passed beside the array index
    // i, which can have gaps.
    const WORD n = dbg_signal_lines(++count, i, lines, &refs);
    for (WORD k = 0; k < n; ++k) dbf_printf("\n%s", lines[k]);
  }
}
