// Named clocks: start-up, the clock table and names, the settings and "clock.dat", the
// CS, QT, QY, TS and YS records, time arithmetic and the time-code state.
#include "statdev/clock1.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "config/cfg_save.h"
#include "memory/nametbl.h"
#include "platform/dbgout.h"
#include "platform/fileuser.h"
#include "platform/pathxlate.h"
#include "platform/report.h"
#include "platform/strutil.h"
#include "platform/sysport.h"
#include "statdev/clock1_internal.h"
#include "statdev/statdev_drivers.h"
#include "statdev/statdev_hooks.h"
#include "statdev/tcr.h"

// Keeps the table of named clocks and answers the records that define clocks and set the unit's
// time and date. clock_init must run first: it empties an earlier table, makes the name table,
// resets the per-port state and applies the stored settings. A clock record is parsed into a
// CsRecord, looked up by name, and then deletes, changes or makes a table element. One clock index
// ties together the element, the name entry and the column of clock_qindex. Time and date records
// change the sync globals, write them to disk, and then set the time or date when one is given.
QUEUE_START clock_list[CLOCK_PORTS];
WORD clock_qindex[CLOCK_PORTS][CLOCK_MAX];
WORD clock_list_length[CLOCK_PORTS];
WORD clock_assignment_count[CLOCK_PORTS];
WORD current_tally_clock[CLOCK_PORTS];
WORD current_rdumsg_clock[CLOCK_PORTS];
WORD clock_variable[CLOCK_PORTS];

CLKTS clock_time_sync = CTS_INT;
CLKDS clock_date_sync = CDS_INT;
BOOL clock_frame_advance = FALSE;
// One-shot latch: clock_reference_fps prints the time-code type while this is FALSE, then sets it.
// clock_init clears it, so a repeated start prints the type again.
BOOL clock_type_displayed = FALSE;
// 0xFFFF stands for no name table. clock_init tells a repeated start from a first one by this
// value.
HASH_HDL ht_clock_names = 0xFFFF;

namespace {

// Gives the two report rows something callable, so the record handlers can call them without a
// null test.
void no_report() {}

}  // namespace

const CLOCK_SERVICES clock_services_default = {
    .cfg_store = _cfg_store,
    .cfg_delete = cfg_delete,
    .send_time_report = no_report,
    .send_date_report = no_report,
};
// The working copy. Calls go through these rows, so a replaced row takes effect at the next call,
// and the constant above still holds what to put back.
CLOCK_SERVICES clock_services = clock_services_default;

namespace {

using clock_detail::DBG_CLOCK;

constexpr char kClockFile[] = "clock.dat";
constexpr char kClockTemp[] = "clock.tmp";
// Three 4-byte values: time sync at offset 0, date sync at 4, frame advance at 8. settings_write
// and settings_read must agree on these offsets.
constexpr size_t kClockFileSize = 12;
// One flag character, eight digits of hours, minutes, seconds and frames, and a two-digit rate
// code: 1 + 8 + 2 = 11.
constexpr WORD kTsLength = 11;
// One source digit, a four-digit year, two digits each for month and day, and one last digit: 1 +
// 4 + 2 + 2 + 1 = 10.
constexpr WORD kYsLength = 10;

// ---- Settings and "clock.dat" ----

void put_le32(BYTE* p, int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  // The lowest byte goes first whatever the host's byte order, so 2 is stored as 02 00 00 00.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(u >> (8 * i));
}

// Inverse of put_le32: it starts at the highest byte and shifts the rest in below. A top byte of
// 0x80 or more gives a negative number, which the range test in settings_read turns into 0.
int32_t get_le32(const BYTE* p) {
  uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = (u << 8) | p[i];
  return static_cast<int32_t>(u);
}

// Rewrites "clock.dat" with the three settings. Written whole into a temporary file
// and renamed over the old one, so that a power cut during TS or YS leaves either the
// old settings or the new ones, never a torn file.
void settings_write() {
  BYTE bytes[kClockFileSize];
  put_le32(bytes, clock_time_sync);
  put_le32(bytes + 4, clock_date_sync);
  put_le32(bytes + 8, clock_frame_advance ? 1 : 0);
  // Mode "wb" truncates the temporary file, so leftovers of an interrupted write do no harm; the
  // real file is not opened here.
  FILE* f = _file_open(CLOCK_FILE_USER, kClockTemp, "wb", __FILE__, __LINE__);
  if (f == nullptr) {
    LOG_ERROR(RPT_WARNING, "clock.dat cannot be written");
    // The globals were changed before this call, so the new settings stay in force in memory; they
    // are just not kept for the next start.
    return;
  }
  // The order matters: fflush hands the stdio buffer to the system and fsync then forces it to the
  // disk. With fsync first, the buffered bytes would be missed and the rename could expose an
  // incomplete file.
  bool ok = fwrite(bytes, 1, sizeof bytes, f) == sizeof bytes && fflush(f) == 0 && fsync(fileno(f)) == 0;
  _file_close(CLOCK_FILE_USER, f, __FILE__, __LINE__);
  if (ok) {
    char from[1024], to[1024];
    // rename works on real paths, while _file_open took the bare names, so both names are
    // translated first. An empty result counts as a failed write.
    _fileuser_path_translate(from, sizeof from, kClockTemp, __FILE__, __LINE__);
    _fileuser_path_translate(to, sizeof to, kClockFile, __FILE__, __LINE__);
    ok = from[0] != '\0' && to[0] != '\0' && rename(from, to) == 0;
  }
  if (!ok) {
    LOG_ERROR(RPT_WARNING, "clock.dat cannot be written");
    DeleteFile(kClockTemp);
  }
}

// Keeps the flag and the time-code reader's offset in step. The flag also shifts the character
// clock_time_synched returns, so set it through here and not directly.
void apply_frame_advance(BOOL on) {
  clock_frame_advance = on;
  if (on) {
    std_printf("\nClock frame advance is ON");
    tcrSetClockOffset(1);
  } else {
    std_printf("\nClock frame advance is off");
    tcrSetClockOffset(0);
  }
}

// The date source; FALSE (nothing changed) for an unknown one.
BOOL apply_date_sync(int sync) {
  // The argument is a plain int so that a number outside the enumeration can reach the default
  // branch, which returns before clock_date_sync is touched.
  switch (sync) {
    case CDS_INT:
      std_printf("\nConfigured to follow internal date clock");
      tcrSetDateFormat(TCR_DATE_NONE);
      break;
    case CDS_LEITCH:
      std_printf("\nConfigured to follow Leitch date clock");
      tcrSetDateFormat(TCR_DATE_LEITCH);
      break;
    case CDS_SMPTE:
      std_printf("\nConfigured to follow SMPTE date clock");
      tcrSetDateFormat(TCR_DATE_SMPTE);
      break;
    default:
      return FALSE;
  }
  clock_date_sync = static_cast<CLKDS>(sync);
  return TRUE;
}

// Reads "clock.dat" and applies it. Only a file of exactly 12 bytes is read, and only
// values in range are taken: a torn or foreign file would otherwise give a time-sync
// value that the time report turns into a FATAL report every time it is built.
void settings_read() {
  // Defaults come first, so a repeated start without a file does not keep the settings of the
  // earlier run.
  clock_time_sync = CTS_INT;
  clock_date_sync = CDS_INT;
  clock_frame_advance = FALSE;
  FILE* f = _file_open(CLOCK_FILE_USER, kClockFile, "rb", __FILE__, __LINE__);
  if (f == nullptr) return;
  // The extra byte exposes a file that is too long: one of 20 bytes reads as 13 and fails the
  // length test, where a 12-byte buffer would make it look right.
  BYTE bytes[kClockFileSize + 1];
  const size_t got = fread(bytes, 1, sizeof bytes, f);
  _file_close(CLOCK_FILE_USER, f, __FILE__, __LINE__);
  // A file of the wrong length leaves these at 0 and goes on below, so the zero settings are still
  // applied to the time-code reader.
  int32_t time_sync = 0, date_sync = 0, frame_advance = 0;
  bool bad = got != kClockFileSize;
  if (!bad) {
    time_sync = get_le32(bytes);
    date_sync = get_le32(bytes + 4);
    frame_advance = get_le32(bytes + 8);
    // Judges one value on its own: a time sync of 7 becomes 0 and marks the file bad, while a
    // valid date sync beside it is kept.
    auto take = [&bad](int32_t& v, int32_t max) {
      if (v < 0 || v > max) {
        v = 0;
        bad = true;
      }
    };
    // The limits are the highest enumerators of CLKTS and CLKDS, and 1 for the flag. A new
    // enumerator needs its limit raised here, or its stored value reads back as 0.
    take(time_sync, 2);
    take(date_sync, 2);
    take(frame_advance, 1);
  }
  if (bad) LOG_ERROR(RPT_WARNING, "clock.dat: bad settings, taken as 0");
  apply_frame_advance(frame_advance != 0);
  apply_date_sync(date_sync);
  // The value is 0 to 2 by now, so the cast gives a named enumerator and the switch below covers
  // it.
  clock_time_sync = static_cast<CLKTS>(time_sync);
  switch (clock_time_sync) {
    case CTS_INT:
      tcrClockSync(FALSE);
      std_printf("\nConfigured to follow internal time clock ");
      break;
    case CTS_EXT:
      tcrClockSync(TRUE);
      std_printf("\nConfigured to always follow the external time clock ");
      break;
    case CTS_AUTO:
      tcrClockSync(TRUE);
      std_printf("\nConfigured to autodetect external time clock (falls back to internal clock)");
      break;
  }
}

// ---- The clock table ----

// Empties the table and the name table of an earlier start.
void table_clear() {
  for (WORD c = 0; c < array_allocated(atp_clock); ++c) {
    if (!array_item_used(atp_clock, c)) continue;
    // clock_delete finds the devices through the element's own lists, so it has to run before the
    // element is freed. It takes indices below CLOCK_MAX, which also bounds the per-port tables.
    if (c < CLOCK_MAX) clock_delete(c);
    array_element_delete(atp_clock, c, __FILE__, __LINE__);
  }
  // The whole name table goes at once, so the loop above does not remove names one by one.
  hash_clock_remove(ht_clock_names);
  ht_clock_names = 0xFFFF;
  // Clocks of the new start take the lowest indices again, as in a fresh table.
  array_stack_sort(atp_clock);
}

// A CS record's fields, read within its content.
struct CsRecord {
  char name[CLOCK_NAME_MAX + 1];
  BYTE mode, direction, reference, adj_ctrl, ovr_ctrl, fps;
  RTIME adjustment;
  WORD length;  // to the end of the second text, at most the content
};

// The record's digits stand side by side without separators; the width of 1 keeps the next field
// out of the number.
BYTE digit_at(const char* p) { return static_cast<BYTE>(n_atoi(p, 1)); }

// FALSE when the name (1-26 characters, terminated) or the fixed fields do not fit in
// the content.
bool cs_parse(const char* buf, WORD content, CsRecord* r) {
  // The search stops at the end of the content or after 27 bytes, whichever comes first. A name of
  // 27 characters therefore has no terminator in reach and is refused.
  const size_t name_room = content < CLOCK_NAME_MAX + 1 ? content : CLOCK_NAME_MAX + 1;
  const void* nul = memchr(buf, '\0', name_room);
  if (nul == nullptr) return false;
  const size_t n = static_cast<const char*>(nul) - buf;
  // The 16 is the name's terminator plus 15 fixed characters: five single digits, a two-digit rate
  // code and four two-digit time fields. A one-letter name thus needs at least 17 bytes.
  if (n == 0 || n + 16 > content) return false;
  memcpy(r->name, buf, n + 1);
  const char* f = buf + n + 1;
  r->mode = digit_at(f);
  r->direction = digit_at(f + 1);
  r->reference = digit_at(f + 2);
  r->adj_ctrl = digit_at(f + 3);
  r->ovr_ctrl = digit_at(f + 4);
  // The record carries the rate less one: "24" means 25 frames per second. The result is at least
  // 1 for a code of 0 or more.
  r->fps = static_cast<BYTE>(n_atoi(f + 5, 2) + 1);
  // The fields are not range-checked. frames_of counts an oversized field at its full value and
  // time_of folds the sum back into one day.
  r->adjustment = {n_atoi(f + 7, 2), n_atoi(f + 9, 2), n_atoi(f + 11, 2), n_atoi(f + 13, 2)};
  // Two texts follow (not used); the record runs to the end of the second.
  size_t pos = n + 16;
  // With a one-letter name the texts start at 17; two empty ones end at 18 and 19, giving a length
  // of 19. A text without a terminator runs to the end of the content and stops the loop.
  for (int text = 0; text < 2 && pos < content; ++text) {
    const void* end = memchr(buf + pos, '\0', content - pos);
    pos = end ? static_cast<size_t>(static_cast<const char*>(end) - buf) + 1 : content;
  }
  r->length = static_cast<WORD>(pos < content ? pos : content);
  return true;
}

// Copies the record into the clock; TRUE when a field changed.
bool clock_fill(RDU_CLOCK* c, const CsRecord& r) {
  // Compared before anything is copied. clock_create uses the result to skip storing a record that
  // changes nothing.
  const bool changed = c->mode != r.mode || c->direction != r.direction || c->reference != r.reference ||
                       c->adj_ctrl != r.adj_ctrl || c->ovr_ctrl != r.ovr_ctrl || c->fps != r.fps ||
                       memcmp(&c->adjustment, &r.adjustment, sizeof(RTIME)) != 0;
  // The name location and the device lists are left alone, so displays showing the clock stay
  // attached when it is redefined.
  c->mode = r.mode;
  c->direction = r.direction;
  c->reference = r.reference;
  c->adj_ctrl = r.adj_ctrl;
  c->ovr_ctrl = r.ovr_ctrl;
  c->fps = r.fps;
  c->adjustment = r.adjustment;
  return changed;
}

// A new clock for the record. Nothing is made when no element can be had, the index
// passes the limit or the name cannot be entered.
void clock_make(const CsRecord& r) {
  const MEMIDX idx = _array_element_assign(atp_clock, __FILE__, __LINE__);
  // Without an element there is nothing to check or free.
  if (idx == 0xFFFF) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return;
  }
  // The index is known only once the element is taken, so an element past the limit has to be
  // given back here.
  if (idx >= CLOCK_MAX) {
    REPORT_ERROR(RPT_FATAL, "Too many clocks");
    array_element_delete(atp_clock, idx, __FILE__, __LINE__);
    return;
  }
  {
    // The inner block ends the write lock before clock_name_insert, which takes the same lock
    // itself.
    CLOCK_TABLE_WRITE(t);
    RDU_CLOCK* c = t.clock(idx);
    if (c != nullptr) {
      *c = RDU_CLOCK{};
      // Value-initialisation leaves 0, which get_clock_name would take for a real location. The
      // lists below need 0xFFFF for the same reason: 0 would read as a node number.
      c->name_loc = 0xFFFF;
      clock_fill(c, r);
      for (QUEUE_START& q : c->statdev_list) q = {0xFFFF, 0xFFFF};
    }
  }
  if (!clock_name_insert(r.name, idx)) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    // The element would otherwise stay taken by a clock no name reaches.
    array_element_delete(atp_clock, idx, __FILE__, __LINE__);
  }
}

// ---- Frame-counted time ----

int64_t frames_of(const RTIME& t, int64_t fps, bool hours_mod_24) {
  const int64_t hours = hours_mod_24 ? t.wHour % 24 : t.wHour;
  // The fraction counts frames, so everything is brought to frames: 01:00:00:10 at 25 per second
  // is 3600 * 25 + 10 = 90010. The 64-bit hours keep the products from overflowing.
  return ((hours * 60 + t.wMinute) * 60 + t.wSecond) * fps + t.wFraction;
}

RTIME time_of(int64_t frames, int64_t fps) {
  const int64_t day = 86400 * fps;
  frames %= day;
  // The remainder keeps the sign of a negative count. One frame before midnight at 25 per second
  // is -1, which becomes 2159999 and so 23:59:59:24.
  if (frames < 0) frames += day;
  RTIME t;
  t.wFraction = static_cast<WORD>(frames % fps);
  int64_t seconds = frames / fps;
  t.wSecond = static_cast<WORD>(seconds % 60);
  seconds /= 60;
  t.wMinute = static_cast<WORD>(seconds % 60);
  // The variable holds whole minutes by now, below 1440, so the hour comes out as 0 to 23.
  t.wHour = static_cast<WORD>(seconds / 60);
  return t;
}

// The frame limit follows the rate given: at 25 frames per second, frame 24 passes and frame 25
// does not.
bool clock1_time_in_range(const RTIME& t, WORD fps) {
  return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wFraction < fps;
}

// TS and YS have a fixed length: FALSE (reported, the content consumed) when the
// record is shorter; otherwise the fixed length is consumed.
bool fixed_record(const char* buffer, WORD* message_length, WORD content_length, WORD length,
                  const char* short_report) {
  // A missing buffer counts as a short record, so after TRUE the callers can index the fixed
  // fields without another test.
  const bool whole = buffer != nullptr && content_length >= length;
  if (!whole) REPORT_ERROR(RPT_WARNING, short_report);
  if (message_length) *message_length = whole ? length : content_length;
  return whole;
}

// Any other character counts as 0, which clock_time_set takes as internal clock without frame
// advance.
int clock1_hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return 0;
}

}  // namespace

// ---- Start-up ----

BOOL clock_init() {
  clock_type_displayed = FALSE;
  // Must come before the loop below: clock_delete unlinks nodes by way of clock_list and
  // clock_qindex, and resetting those first would lose track of the nodes.
  if (ht_clock_names != 0xFFFF) table_clear();
  ht_clock_names = hash_clock_setup();
  if (ht_clock_names == 0xFFFF) return FALSE;
  for (WORD p = 0; p < CLOCK_PORTS; ++p) {
    clock_list[p] = {0xFFFF, 0xFFFF};
    clock_list_length[p] = 0;
    for (WORD& q : clock_qindex[p]) q = CLOCK_NONE;
    current_tally_clock[p] = CLOCK_NONE;
    current_rdumsg_clock[p] = CLOCK_NONE;
    clock_assignment_count[p] = 0;
    clock_variable[p] = 0;
  }
  settings_read();
  return TRUE;
}

// ---- Configuration records ----

BOOL clock_create(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD message_source,
                  WORD) {
  statdev_hooks.dbg_page_type_enable("Clocks and");
  statdev_hooks.dbg_page_type_enable("Clocks for");
  CsRecord r;
  if (message_buffer == nullptr || !cs_parse(message_buffer, messsage_content_length, &r)) {
    REPORT_ERROR(RPT_WARNING, "Bad clock record");
    // The whole content is reported as consumed, so a bad record is passed over as one piece.
    if (message_length) *message_length = messsage_content_length;
    return TRUE;
  }
  if (message_length) *message_length = r.length;
  if (debug_flag[DBG_CLOCK]) dbg_printf("\nclock_create: %s ", r.name);
  WORD idx = CLOCK_NONE;
  const BOOL known = hash_clock_get_index(ht_clock_names, r.name, &idx);
  if (r.mode == 0) {
    // Deleting a name that is not known succeeds quietly and leaves the store alone.
    if (!known) return TRUE;
    // The order is fixed: clock_delete needs the element's device lists and clock_delete_by_index
    // needs its name location, so the element itself goes last.
    clock_delete(idx);
    clock_delete_by_index(idx);
    array_element_delete(atp_clock, idx, __FILE__, __LINE__);
    if (message_length) (clock_services.cfg_delete)(CLOCK_MTYPE_CS, message_buffer, r.length);
    return TRUE;
  }
  if (known) {
    if (idx >= CLOCK_MAX) {
      REPORT_ERROR(RPT_FATAL, "Bad clock index");
      return TRUE;
    }
    bool changed = false;
    {
      CLOCK_TABLE_WRITE(t);
      RDU_CLOCK* c = t.clock(idx);
      if (c == nullptr) {
        REPORT_ERROR(RPT_SOFTWARE, "");
        return TRUE;
      }
      changed = clock_fill(c, r);
    }
    // A record equal to the clock in the table is not stored again.
    if (!changed) return TRUE;
  } else {
    clock_make(r);
  }
  if (message_length) (clock_services.cfg_store)(CLOCK_MTYPE_CS, message_buffer, r.length, message_source, __FILE__, __LINE__);
  return TRUE;
}

// The request has no content of its own, so the consumed length is 0.
BOOL clock_time_request(char*, WORD* message_length, WORD, WORD, WORD) {
  if (message_length) *message_length = 0;
  statdev_hooks.ExtPortRequestTimeReport();
  clock_services.send_time_report();
  return TRUE;
}

BOOL clock_date_request(char*, WORD* message_length, WORD, WORD, WORD) {
  if (message_length) *message_length = 0;
  statdev_hooks.ExtPortRequestDateReport();
  clock_services.send_date_report();
  return TRUE;
}

BOOL clock_time_set(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD, WORD) {
  if (!fixed_record(message_buffer, message_length, messsage_content_length, kTsLength, "Short time set record"))
    return TRUE;
  const char* m = message_buffer;
  // Bit 0 follows external time code, bit 1 together with it makes that unconditional, and bit 2
  // is frame advance. '0' is internal, '1' automatic, '3' external, and '5' automatic with frame
  // advance. The test for 3 comes first because 3 also has bit 0 set.
  const int flag = clock1_hex_digit(m[0]);
  if ((flag & 3) == 3) {
    clock_time_sync = CTS_EXT;
    std_printf("\nConfigured to always follow the external time clock ");
    tcrClockSync(TRUE);
  } else if (flag & 1) {
    clock_time_sync = CTS_AUTO;
    std_printf("\nConfigured to follow a good external time clock ");
    tcrClockSync(TRUE);
  } else {
    clock_time_sync = CTS_INT;
    tcrClockSync(FALSE);
    std_printf("\nConfigured to follow internal time clock ");
  }
  apply_frame_advance((flag & 4) ? TRUE : FALSE);
  // Saved before the time fields are looked at, so a record with a time out of range still changes
  // the sync settings for good.
  settings_write();
  // A space in the first time position means that no time is given and just the settings change.
  if (m[1] != ' ') {
    const RTIME t = {n_atoi(m + 1, 2), n_atoi(m + 3, 2), n_atoi(m + 5, 2), n_atoi(m + 7, 2)};
    const WORD fps = static_cast<WORD>(n_atoi(m + 9, 2) + 1);
    // A field out of range would move the clock by hours or days.
    if (clock1_time_in_range(t, fps))
      set_current_time(&t, fps);
    else
      REPORT_ERROR(RPT_WARNING, "Time set out of range");
  }
  statdev_drivers_clock_update_request();
  clock_services.send_time_report();
  return TRUE;
}

BOOL clock_date_set(char* message_buffer, WORD* message_length, WORD messsage_content_length, WORD, WORD) {
  if (!fixed_record(message_buffer, message_length, messsage_content_length, kYsLength, "Short date set record"))
    return TRUE;
  const char* m = message_buffer;
  const char source = m[0];
  // An unknown source leaves the current one in force, and the date in the same record is still
  // examined.
  if (source < '0' || source > '2' || !apply_date_sync(source - '0')) dbg_printf("\nClock date set: unknown format ");
  settings_write();
  if (m[1] != ' ') {
    // The test below checks the month before it calls MonthLen, so that function is given months 1
    // to 12 here. The day limit follows year and month.
    const RDATE d = {n_atoi(m + 1, 4), n_atoi(m + 5, 2), n_atoi(m + 7, 2), n_atoi(m + 9, 1)};
    // A month or day out of range would move the clock by months.
    if (d.wMonth >= 1 && d.wMonth <= 12 && d.wDay >= 1 && d.wDay <= MonthLen(d.wYear, d.wMonth))
      set_current_date(&d);
    else
      REPORT_ERROR(RPT_WARNING, "Date set out of range");
  }
  statdev_drivers_clock_update_request();
  clock_services.send_time_report();
  return TRUE;
}

// ---- Names ----

BOOL get_clock_index(const char* name, WORD* clock_index) {
  // The caller's variable is written on success only; after FALSE it keeps its old value.
  WORD idx = CLOCK_NONE;
  if (name == nullptr || name[0] == '\0' || !hash_clock_get_index(ht_clock_names, name, &idx)) return FALSE;
  if (idx >= CLOCK_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  *clock_index = idx;
  return TRUE;
}

BOOL get_clock_index_byte(const char* name, BYTE* clock_index) {
  WORD idx = CLOCK_NONE;
  if (name == nullptr || name[0] == '\0' || !hash_clock_get_index(ht_clock_names, name, &idx)) return FALSE;
  // The limit is what a byte can hold, not the table's size, so an index such as 100 passes here
  // and is refused by get_clock_index.
  if (idx >= 256) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  *clock_index = static_cast<BYTE>(idx);
  return TRUE;
}

WORD get_clock_name(char* buffer, WORD length, WORD clock_index) {
  if (buffer == nullptr || length == 0) return 0;
  // Terminated at once, so each later return leaves an empty string. A length of 0 was turned away
  // above, which also keeps length - 1 from going below zero.
  buffer[0] = '\0';
  NAME_LOC loc = 0xFFFF;
  {
    CLOCK_TABLE_READ(t);
    const RDU_CLOCK* c = t.clock(clock_index);
    if (c == nullptr) return 0;
    loc = c->name_loc;
  }
  if (loc == 0xFFFF) return 0;
  // Zero-filled with a spare byte, so the text stays terminated at full length. A buffer length of
  // 5 then keeps the first 4 characters of a longer name.
  char name[CLOCK_NAME_MAX + 2] = {};
  hash_clock_get_name(ht_clock_names, name, CLOCK_NAME_MAX + 1, loc);
  const size_t n = strnlen(name, CLOCK_NAME_MAX);
  const size_t kept = n < static_cast<size_t>(length - 1) ? n : static_cast<size_t>(length - 1);
  memcpy(buffer, name, kept);
  buffer[kept] = '\0';
  return static_cast<WORD>(kept);
}

BOOL clock_name_insert(const char* name, WORD clock_index) {
  NAME_LOC loc = 0xFFFF;
  if (!hash_clock_insert(ht_clock_names, name, clock_index, &loc)) return FALSE;
  CLOCK_TABLE_WRITE(t);
  RDU_CLOCK* c = t.clock(clock_index);
  if (c == nullptr) {
    // The name went in first because its location is what the clock has to remember. With no clock
    // to hold it, the entry is taken out again.
    hash_clock_delete_by_index(ht_clock_names, &loc);
    return FALSE;
  }
  c->name_loc = loc;
  return TRUE;
}

BOOL clock_delete_by_index(WORD clock_index) {
  NAME_LOC loc = 0xFFFF;
  {
    CLOCK_TABLE_WRITE(t);
    RDU_CLOCK* c = t.clock(clock_index);
    if (c == nullptr) return FALSE;
    loc = c->name_loc;
    // Location read and cleared under one lock: a second call finds 0xFFFF and returns FALSE
    // instead of deleting an entry that may have been given to another name.
    c->name_loc = 0xFFFF;
  }
  return loc != 0xFFFF && hash_clock_delete_by_index(ht_clock_names, &loc);
}

BOOL clock_delete_by_name(const char* name) { return hash_clock_delete(ht_clock_names, name); }

// ---- Time arithmetic ----

RTIME time_add(RTIME time1, RTIME time2, BYTE fps) {
  // time_of divides by the rate, so 0 is replaced by 1.
  const int64_t rate = fps ? fps : 1;
  // The sum wraps at midnight: 23:59:59:24 plus one frame at 25 per second is 2160000 frames, a
  // full day, and gives 00:00:00:00.
  return time_of(frames_of(time1, rate, false) + frames_of(time2, rate, true), rate);
}

RTIME time_sub(RTIME time1, RTIME time2, BYTE fps) {
  const int64_t rate = fps ? fps : 1;
  return time_of(frames_of(time1, rate, false) - frames_of(time2, rate, true), rate);
}

// ---- Time-code state ----

BOOL clock_reference_present() {
  TCR_CB cb;
  tcrGetCB(&cb);
  return cb.tcStatus == TCR_TC_PRESENT ? TRUE : FALSE;
}

WORD clock_reference_fps() {
  TCR_CB cb;
  tcrGetCB(&cb);
  if (!clock_type_displayed) {
    clock_type_displayed = TRUE;
    switch (cb.type) {
      case TCR_TC_TYPE_SMPTE:
        std_printf("\nTimecode type is SMPTE ");
        break;
      case TCR_TC_TYPE_SMPTEDF:
        std_printf("\nTimecode type is SMPTE drop-frame ");
        break;
      case TCR_TC_TYPE_EBU:
        std_printf("\nTimecode type is EBU");
        break;
      case TCR_TC_TYPE_NONE:
      case TCR_TC_TYPE_UNKNOWN:
        std_printf("\nTimecode: none or of unknown type");
        break;
      // Nothing is printed for other types; the second switch reports them.
      default:
        break;
    }
  }
  switch (cb.type) {
    case TCR_TC_TYPE_NONE:
    case TCR_TC_TYPE_UNKNOWN:
    case TCR_TC_TYPE_SMPTE:
    case TCR_TC_TYPE_SMPTEDF:
      return 30;
    case TCR_TC_TYPE_EBU:
      return 25;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return 0;
  }
}

char clock_time_synched() {
  char c = '0';
  // The characters do not follow the enumerators' numbers: CTS_EXT is 1 but gives '3', and
  // CTS_AUTO is 2 but gives '1'. They match the low two bits of the flag clock_time_set reads.
  switch (clock_time_sync) {
    case CTS_INT:
      c = '0';
      break;
    case CTS_AUTO:
      c = '1';
      break;
    case CTS_EXT:
      c = '3';
      break;
    default:
      REPORT_ERROR(RPT_FATAL, "");
      return '0';
  }
  return clock_frame_advance ? static_cast<char>(c + 4) : c;
}

int clock_date_synched() { return clock_date_sync; }

// Automatic mode never holds, because it falls back to the internal clock when the time code is
// gone.
BOOL clock_on_hold() { return clock_time_sync == CTS_EXT && !clock_reference_present() ? TRUE : FALSE; }

BOOL clock_freeze() { return clock_on_hold(); }

void clock_variable_hdlr(SYSVAR_TYPE, const char*) {}
