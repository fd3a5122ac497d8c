// The Sony DVS router driver: set-up, removal, the receive task, the table image and the
// naming pass (see sonydvss.h).
#include "drivers/router/sonydvss.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "comm/comled.h"
#include "comm/comm_port.h"
#include "config/cfg_setup.h"
#include "drivers/router/sbus.h"
#include "drivers/router/sonyname.h"
#include "exec/handle.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "router/routerio.h"
#include "router/rxpt.h"
#include "system/qmxarg_options.h"
#include "tally/tally.h"

// The image of the device's table memory, one row per page. Ids 0 to 511 have their entries on
// page 0 and ids from 512 on page 1, at the same offsets. Page 1 also holds the type names from 16
// up and the byte that selects the number format.
BYTE TableData[2][SONY_PAGE_SIZE];
// Read progress per page: 0 nothing yet, 1 a report covered address 0, 2 one covered the end of
// the name area, 3 one covered the end of the page. The steps are taken in this order, and a
// changed name byte on either page puts both back to 0.
WORD TableState[2] = {0, 0};
// A change counter per page, not a checksum: it goes up by one for a report that altered the
// image.
WORD TableDataCRC[2] = {0, 0};
BOOL extended_table = FALSE;
// Layout of the crosspoint words: 1 is a single level at SONY_XPT_MODE1, 2 is eight levels at
// SONY_XPT_MODE2. With another value neither the table words nor the destinations are processed.
BYTE expansion_table = 2;
// Zero-based source per level and zero-based destination, SONY_XPT_NONE when unknown. The numbers
// on the wire start at 1.
WORD XptStatus[SONY_LEVELS][SONY_IO_MAX];
// 0: settled, the table image may change the crosspoint. 2: changed, waiting for the next naming
// pass. 1: passed on, but the image still shows another source, so table words are ignored until
// they agree with XptStatus.
BYTE XptChange[SONY_LEVELS][SONY_IO_MAX];
// Physical numbers, zero-based. Row 2 * io belongs to the source and row 2 * io + 1 to the
// destination of the same id, so source 3 is row 6 and destination 3 is row 7. LevelPhysical uses
// the same rows and columns.
WORD XptPhysical[2 * SONY_IO_MAX][SONY_LEVELS];
BYTE LevelPhysical[2 * SONY_IO_MAX][SONY_LEVELS];
// The two requests to the naming pass: this one routes just the crosspoints marked 2,
// GlobalNameChange rebuilds the names and walks all destinations. The pass clears both when it
// starts its work.
volatile BYTE GlobalXptChange = 0;
volatile BYTE GlobalNameChange = 0;

WORD SonySourceName[SONY_IO_MAX];
WORD SonyDestName[SONY_IO_MAX];
WORD SonySourceNameList[SONY_IO_MAX];
WORD SonyDestNameList[SONY_IO_MAX];
WORD SonySourceNameListPut = 0, SonySourceNameListGet = 0, SonyDestNameListPut = 0, SonyDestNameListGet = 0;
BYTE SonySourceNameListBitmap[SONY_BITMAP_BYTES];
BYTE SonyDestNameListBitmap[SONY_BITMAP_BYTES];
BYTE SonySourceNameRefreshBitmap[SONY_BITMAP_BYTES];
BYTE SonyDestNameRefreshBitmap[SONY_BITMAP_BYTES];
// Destinations whose name handle has been found. A set bit stops further look-ups, so a pass for
// crosspoints alone does not repeat them.
BYTE NameAssignmentBitmap[SONY_BITMAP_BYTES];
WORD SourceNameCounter = 0, DestNameCounter = 0;
WORD SourceNameUsedCount = 0, DestNameUsedCount = 0;
WORD SourceNameMessageCount = 0, DestNameMessageCount = 0;
WORD SourceNameMessageLength = 0, DestNameMessageLength = 0;
BYTE SonySourceNameEvent[SONY_IO_MAX][4];
BYTE SonyDestNameEvent[SONY_IO_MAX][4];

LPORT sonydvss_logical_port = 0xFFFF;
MEMIDX sony_router_index = 0xFFFF;
BYTE sony_target_device = 0;
MEMIDX sonydvss_router_index[SONY_PORTS] = {0xFFFF, 0xFFFF};
TASKHDL rx_task_no[SONY_PORTS] = {SONY_TASK_NONE, SONY_TASK_NONE};
TASKHDL timer_task_no[SONY_PORTS] = {SONY_TASK_NONE, SONY_TASK_NONE};
WORD sony_comled_handle[SONY_PORTS] = {0xFFFF, 0xFFFF};
MAILBOX sbus_rx_data_rdy;
std::atomic<BOOL> sonydvss_stopping[SONY_PORTS] = {FALSE, FALSE};
BOOL sonydvss_expansion_override = 0;

// Critical sections shared with the transmit side.
CRITICAL_SECTION cs_sonytables;
CRITICAL_SECTION cs_sonytable_crc;
CRITICAL_SECTION cs_sonyname;

namespace {

constexpr MEMIDX SONYDVSS_NONE = 0xFFFF;
constexpr WORD kSonydvssDebugFlag = 18;  // "2 - Sony debug"
constexpr DWORD kRxWaitMs = 500;

std::atomic<DWORD> rx_posts{0};
DWORD naming_passes = 0;
// Set once initialisation has set up the mailbox. Until then a post is counted but not sent.
std::atomic<bool> mailbox_ready{false};
bool sections_made = false;

// Served logical ports in the order they were set up (at most two).
WORD cpl_handle = 0xFFFF;  // the comm port-list lock
WORD port_list[SONY_PORTS];
WORD port_list_count = 0;
// A stack of free port indexes. Initialisation pushes the highest first, so the first set-up pops
// 0.
WORD comport_free[SONY_PORTS];
WORD comport_free_count = 0;
WORD comport_index[SONY_PORTS] = {0xFFFF, 0xFFFF};

BYTE buffer[SBUS_FRAME_MAX];  // the frame being processed

bool sonydvss_debug_on(WORD bit) { return debug_flag[kSonydvssDebugFlag] && (debug_output_verbosity & bit); }

// Holds a critical section for the life of a scope, so early returns release it too. Copying is
// deleted because a second destructor would leave the section twice.
class Cs {
 public:
  explicit Cs(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  ~Cs() { LeaveCriticalSection(cs_); }
  Cs(const Cs&) = delete;
  Cs& operator=(const Cs&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

void bit_set(BYTE* map, WORD i) { map[i >> 3] = static_cast<BYTE>(map[i >> 3] | (1u << (i & 7))); }
void bit_clear(BYTE* map, WORD i) { map[i >> 3] = static_cast<BYTE>(map[i >> 3] & ~(1u << (i & 7))); }
bool bit_test(const BYTE* map, WORD i) { return (map[i >> 3] >> (i & 7)) & 1; }

WORD io_limit() { return extended_table ? SONY_IO_MAX : SONY_IO_MAX / 2; }

// [address, address + length) overlaps [b, b + 1).
bool InRange(DWORD address, DWORD length, DWORD b) { return address <= b && b < address + length; }
// Both ranges are half-open, so ranges that only touch do not overlap: address 0 with length 16
// against a range from 16 gives false.
bool overlaps(DWORD address, DWORD length, DWORD from, DWORD to) { return address < to && from < address + length; }

// Turns a one-based table word into a zero-based source: 1 becomes 0, while 0 and values above
// SONY_IO_MAX become SONY_XPT_NONE.
WORD source_of(WORD value) { return value == 0 || value > SONY_IO_MAX ? SONY_XPT_NONE : static_cast<WORD>(value - 1); }

// ---- Labels ----

// Type and three digits of an entry; false when the entry has no name.
struct Entry {
  WORD type;
  WORD digits[3];
};

// Reads either of two packings. The bitfield form has a five-bit type and a ten-bit number: 0x29
// 0x2C is type 2 + 16 = 18 and number 0x12C = 300. The other form has a four-bit type and one
// digit per nibble: 0x21 0x23 is type 2 and digits 1, 2, 3.
bool entry_decode(const BYTE* e, bool bitfield, Entry* out) {
  if (bitfield) {
    out->type = static_cast<WORD>((e[0] >> 4) | ((e[0] & 0x08) << 1));
    const WORD n = static_cast<WORD>(((e[0] & 0x03) << 8) | e[1]);
    out->digits[0] = static_cast<WORD>(n / 100);
    out->digits[1] = static_cast<WORD>(n / 10 % 10);
    out->digits[2] = static_cast<WORD>(n % 10);
  } else {
    out->type = static_cast<WORD>(e[0] >> 4);
    out->digits[0] = static_cast<WORD>(e[0] & 0x0F);
    out->digits[1] = static_cast<WORD>(e[1] >> 4);
    out->digits[2] = static_cast<WORD>(e[1] & 0x0F);
  }
  // Rejects nibbles above 9 in the digit form and numbers from 1000 in the bitfield form, where n
  // / 100 gives 10.
  return out->digits[0] <= 9 && out->digits[1] <= 9 && out->digits[2] <= 9;
}

const BYTE* source_entry(WORD s) {
  return &TableData[s / 512][SONY_SOURCE_ENTRIES + (s % 512) * 4];
}
// A destination entry is one byte longer than a source entry: its fifth byte is the mask of levels
// the destination exists on.
const BYTE* dest_entry(WORD d) { return &TableData[d / 512][SONY_DEST_ENTRIES + (d % 512) * 5]; }
// Ids from 512 use the bitfield form whatever the format byte says. Below that the byte on page 1
// decides, and as a reset clears the page, the digit form applies until a report sets it.
bool bitfield_form(WORD io) { return io >= 512 || TableData[1][SONY_NUMBER_FORMAT] != 0; }

// An 8-character field without terminator as a string.
void field8(const BYTE* p, char out[9]) {
  size_t n = 0;
  while (n < 8 && p[n]) {
    out[n] = static_cast<char>(p[n]);
    ++n;
  }
  out[n] = '\0';
}

void type_name(WORD type, char out[9]) {
  // Types 16 to 31 occur only in the bitfield form and have their names on page 1, so type 18 is
  // the third name there.
  field8(type < 16 ? &TableData[0][SONY_TYPE_NAMES + type * 8] : &TableData[1][SONY_TYPE_NAMES + (type - 16) * 8],
         out);
}
void level_name(WORD level, char out[9]) { field8(&TableData[0][SONY_LEVEL_NAMES + level * 8], out); }

// The plain label, or the level label with `suffix`; false when the entry has no name.
bool label(const BYTE* entry, WORD io, const char* suffix, char out[SONY_LABEL_SIZE]) {
  out[0] = '\0';
  Entry e;
  if (!entry_decode(entry, bitfield_form(io), &e)) return false;
  char type[9];
  type_name(e.type, type);
  // The three digits are always printed, leading zeros included: type name "CAM" with digits 0, 1,
  // 2 gives "CAM012", and with suffix "V" it gives "CAM012[V]".
  if (suffix)
    MySnprintf(out, SONY_LABEL_SIZE, "%s%u%u%u[%s]", type, e.digits[0], e.digits[1], e.digits[2], suffix);
  else
    MySnprintf(out, SONY_LABEL_SIZE, "%s%u%u%u", type, e.digits[0], e.digits[1], e.digits[2]);
  return true;
}

// "%u" or "%u[%u]" of a physical row's column; empty when unknown.
void physical_name(WORD row, WORD level, bool with_level, char out[SONY_LABEL_SIZE]) {
  out[0] = '\0';
  // Stored numbers are zero-based and printed one-based: a stored 4 on stored level 0 becomes "5",
  // or "5[1]" with the level.
  const WORD n = XptPhysical[row][level];
  if (n == SONY_XPT_NONE) return;
  if (!with_level) {
    MySnprintf(out, SONY_LABEL_SIZE, "%u", static_cast<unsigned>(n + 1));
    return;
  }
  const BYTE l = LevelPhysical[row][level];
  if (l == SONY_LEVEL_NONE) return;
  MySnprintf(out, SONY_LABEL_SIZE, "%u[%u]", static_cast<unsigned>(n + 1), static_cast<unsigned>(l + 1));
}

// ---- Crosspoint state ----

void xpt_store(WORD level, WORD dest, WORD source) {
  if (XptStatus[level][dest] == source) return;
  XptStatus[level][dest] = source;
  XptChange[level][dest] = 2;
  if (sonydvss_debug_on(0x04)) dbg_printf("\ndve take lev=%d dst=%d src=%d ", level, dest, source);
  // Before the tables are complete only the mark is kept. Completing them raises GlobalNameChange,
  // and that pass handles the marks as well.
  if (sonydvss_tables_complete()) GlobalXptChange = 1;
}

// Reads groups of four bytes: level mask, low byte of the destination, a byte with the high
// nibbles of destination and source, low byte of the source. The group 05 0A 10 03 means levels 0
// and 2, destination 0x10A = 266 and source 3, stored as 265 and 2.
void crosspoint_message(const BYTE* frame, WORD length) {
  if (sonydvss_debug_on(0x04) && length >= 7)
    dbg_printf("\nDVE: len=%d LEV=%02x DL=%02x DH/SH=%02x SL=%02x ", length, frame[3], frame[4], frame[5], frame[6]);
  // The subtraction is done in int, so a frame shorter than its header gives a negative value and
  // ends the loop. An incomplete last group is ignored.
  for (WORD at = SBUS_HEADER; length - at > 3; at = static_cast<WORD>(at + 4)) {
    const BYTE lev = frame[at];
    const WORD dest = static_cast<WORD>(((frame[at + 2] >> 4) << 8) | frame[at + 1]);
    const WORD source = static_cast<WORD>(((frame[at + 2] & 0x0F) << 8) | frame[at + 3]);
    if (dest < 1 || dest > SONY_IO_MAX || source < 1 || source > SONY_IO_MAX) continue;
    for (WORD level = 0; level < SONY_LEVELS; ++level)
      if (lev & (1u << level)) xpt_store(level, static_cast<WORD>(dest - 1), static_cast<WORD>(source - 1));
  }
}

// Stores the physical numbers of one source or destination, one column per group of three bytes.
// The caller must have checked for at least 9 bytes. Columns the frame does not reach keep their
// earlier values.
void physical_report(const BYTE* frame, WORD length) {
  const bool destination = frame[6] & 0x01;
  const WORD io = static_cast<WORD>(((frame[7] & 0x0F) << 8) | frame[8]);
  if (io < 1 || io > SONY_IO_MAX) return;
  const WORD row = static_cast<WORD>(2 * (io - 1) + (destination ? 1 : 0));
  Cs hold(&cs_sonytables);
  WORD column = 0;
  for (WORD at = 9; length - at > 2 && column < SONY_LEVELS; at = static_cast<WORD>(at + 3), ++column) {
    const WORD n = static_cast<WORD>(((frame[at] & 0x0F) << 8) | frame[at + 1]);
    const BYTE l = frame[at + 2];
    XptPhysical[row][column] = n >= 1 && n <= SONY_IO_MAX ? static_cast<WORD>(n - 1) : SONY_XPT_NONE;
    LevelPhysical[row][column] = l >= 1 && l <= SONY_LEVELS ? static_cast<BYTE>(l - 1) : SONY_LEVEL_NONE;
  }
}

// The crosspoint words of a report inside the current mode's area.
void crosspoint_update(WORD address, WORD length, WORD page, const BYTE* data) {
  DWORD area, area_length;
  if (expansion_table == 1) {
    area = SONY_XPT_MODE1;
    area_length = 0x800;
  } else if (expansion_table == 2) {
    area = SONY_XPT_MODE2;
    area_length = 0x4000;
  } else {
    return;
  }
  const DWORD end = static_cast<DWORD>(address) + length;
  if (!overlaps(address, length, area, area + area_length)) return;
  DWORD d = address > area ? address - area : 0;
  // Words start at even offsets. Starting on an odd one would take a low byte for a high byte and
  // shift all the words after it.
  if (d & 1) ++d;
  // Both bytes of a word must lie inside the area and inside the report, otherwise data would be
  // read past its end.
  for (; d + 1 < area_length && area + d + 1 < end; d += 2) {
    const DWORD at = area + d - address;
    const WORD value = static_cast<WORD>((data[at] << 8) | data[at + 1]);
    const WORD level = static_cast<WORD>((d & 0x1FFF) >> 10);
    const WORD dest = static_cast<WORD>((page * 1024u + (d & 0x3FF)) / 2);
    const WORD source = source_of(value);
    // An agreeing word ends the wait of a live take. A differing word counts only when nothing is
    // pending: after a take to source 4 an old table word for 7 is ignored, the word for 4 settles
    // the entry, and a later word for 9 is accepted.
    if (XptStatus[level][dest] == source) {
      if (XptChange[level][dest] == 1) XptChange[level][dest] = 0;
    } else if (XptChange[level][dest] == 0) {
      XptStatus[level][dest] = source;
      XptChange[level][dest] = 2;
      if (sonydvss_tables_complete()) GlobalXptChange = 1;
    }
  }
}

// The crosspoint word of destination d on level l in the image.
WORD image_word(WORD level, WORD dest, WORD levels) {
  const BYTE* p;
  if (dest >= 512)
    p = &TableData[1][SONY_XPT_MODE2 + level * 1024 + (dest - 512) * 2];
  else if (levels == 1)
    p = &TableData[0][SONY_XPT_MODE1 + dest * 2];
  else
    p = &TableData[0][SONY_XPT_MODE2 + level * 1024 + dest * 2];
  return static_cast<WORD>((p[0] << 8) | p[1]);
}

// Appends an id at most once, with the bitmap as the guard against duplicates. The used count
// follows the put index.
void list_append(WORD* list, BYTE* bitmap, WORD* put, WORD* used, WORD io) {
  if (bit_test(bitmap, io) || *put >= SONY_IO_MAX) return;
  bit_set(bitmap, io);
  list[(*put)++] = io;
  *used = *put;
}

// One side's handles, list and counters emptied, and every I/O marked for refresh.
struct NameSide {
  WORD* names;
  WORD* list;
  BYTE* list_bitmap;
  BYTE* refresh;
  WORD* put;
  WORD* get;
  WORD* used;
  WORD* count;
  WORD* length;
};
void side_clear(const NameSide& side) {
  memset(side.names, 0, SONY_IO_MAX * sizeof(WORD));
  memset(side.list, 0xFF, SONY_IO_MAX * sizeof(WORD));
  memset(side.list_bitmap, 0, SONY_BITMAP_BYTES);
  memset(side.refresh, 0xFF, SONY_BITMAP_BYTES);
  *side.put = *side.get = *side.used = *side.count = *side.length = 0;
}

// Looks up a name handle for each source that has a label and lists those found. An entry without
// a label, or a label without a handle, keeps the 0 that side_clear wrote.
void sources_rebuild(MEMIDX router) {
  side_clear({SonySourceName, SonySourceNameList, SonySourceNameListBitmap, SonySourceNameRefreshBitmap,
              &SonySourceNameListPut, &SonySourceNameListGet, &SourceNameUsedCount, &SourceNameMessageCount,
              &SourceNameMessageLength});
  for (WORD s = 0; s < SONY_IO_MAX; ++s) {
    char text[SONY_LABEL_SIZE];
    if (!label(source_entry(s), s, sonyname_txname_level[0] ? sonyname_txname_level : nullptr, text)) continue;
    WORD handle = 0;
    sonyname_input_name_retrieve(router, text, &handle, s);
    SonySourceName[s] = handle;
    if (handle)
      list_append(SonySourceNameList, SonySourceNameListBitmap, &SonySourceNameListPut, &SourceNameUsedCount, s);
  }
  _tally_calc_post(1, __FILE__, __LINE__);
}

void dest_lists_clear() {
  side_clear({SonyDestName, SonyDestNameList, SonyDestNameListBitmap, SonyDestNameRefreshBitmap,
              &SonyDestNameListPut, &SonyDestNameListGet, &DestNameUsedCount, &DestNameMessageCount,
              &DestNameMessageLength});
  memset(NameAssignmentBitmap, 0, sizeof NameAssignmentBitmap);
}

// The bit is set only when a handle was found, so the caller can try a second form of the name
// after a miss.
void dest_found(MEMIDX router, WORD d, const char* text) {
  WORD handle = 0;
  sonyname_output_name_retrieve(router, text, &handle, d);
  if (!handle) return;
  SonyDestName[d] = handle;
  bit_set(NameAssignmentBitmap, d);
  list_append(SonyDestNameList, SonyDestNameListBitmap, &SonyDestNameListPut, &DestNameUsedCount, d);
}

// Creates the input under both of its names, then connects it to the output by name. Callers pass
// name type 0 with physical numbers and 1 with labels.
void route(MEMIDX router, const char* dest_name, WORD name_type, const char* source_primary,
           const char* source_secondary, const char* source_name) {
  create_dual_named_input(router, source_primary, source_secondary, DEVIDX_NONE, static_cast<TALLY_OBJECT_TYPE>(0));
  router_write_names_by_output_name(router, dest_name, name_type, TRUE, FALSE, 1, source_name);
}

// Walks level by level over the destinations, creates each output under its physical and label
// names and routes its current source to it. With `names` set it visits all of them and rebuilds
// the name lists, otherwise only crosspoints marked 2.
void destinations_pass(MEMIDX router, bool names) {
  WORD levels;
  if (expansion_table == 1)
    levels = 1;
  else if (expansion_table == 2)
    levels = 8;
  else
    return;
  if (sonydvss_debug_on(0x08)) dbg_printf("\nSony Sbus expansion levels=%d,%d ", expansion_table, levels);
  // A pass for crosspoints alone keeps what the last name pass found.
  if (names) dest_lists_clear();
  const WORD limit = io_limit();
  for (WORD level = 0; level < levels; ++level) {
    char lname[9];
    level_name(level, lname);
    for (WORD d = 0; d < limit; ++d) {
      const bool marked = XptChange[level][d] == 2;
      if (!names && !marked) continue;
      // The mark is settled before the checks below can skip the entry, so a destination without a
      // usable name is not visited again for the same change. It becomes 1 while the image still
      // lags behind a live take.
      if (marked)
        XptChange[level][d] = source_of(image_word(level, d, levels)) != XptStatus[level][d] ? 1 : 0;
      const BYTE* entry = dest_entry(d);
      const BYTE on = entry[4];
      if (!(on & (1u << level))) continue;
      char plain[SONY_LABEL_SIZE], with_level[SONY_LABEL_SIZE];
      if (!label(entry, d, nullptr, plain)) continue;
      label(entry, d, lname, with_level);
      // Exactly one level bit set: 0x04 & 0x03 is 0, so 0x04 is single, while 0x06 & 0x05 is 4, so
      // 0x06 is not. Only then is a name without a level unambiguous, and only then is it created
      // and routed.
      const bool single = on != 0 && (on & (on - 1)) == 0;
      char phys[SONY_LABEL_SIZE] = "", phys_level[SONY_LABEL_SIZE];
      const WORD drow = static_cast<WORD>(2 * d + 1);
      BOOL found = FALSE;
      if (single) {
        physical_name(drow, level, false, phys);
        found = create_dual_named_output(router, phys, plain) || found;
      }
      // The plain label is tried first and the label with the level only if that found nothing, so
      // the first name that matches keeps the handle.
      if (!bit_test(NameAssignmentBitmap, d)) dest_found(router, d, plain);
      physical_name(drow, level, true, phys_level);
      if (!bit_test(NameAssignmentBitmap, d)) dest_found(router, d, with_level);
      // The call stands to the left of || so that it runs even when the plain name has already
      // succeeded.
      found = create_dual_named_output(router, phys_level, with_level) || found;
      if (sonydvss_debug_on(0x02)) dbg_printf("\nSonyOP  %s,%s,%s,%s ", phys_level, with_level, phys, plain);
      if (!found) continue;
      const WORD s = XptStatus[level][d];
      // This also skips an unknown source, because SONY_XPT_NONE is 0xFFFF and lies above either
      // limit.
      if (s >= limit) continue;
      char splain[SONY_LABEL_SIZE], slevel[SONY_LABEL_SIZE], sphys[SONY_LABEL_SIZE], sphys_level[SONY_LABEL_SIZE];
      if (!label(source_entry(s), s, nullptr, splain)) continue;
      label(source_entry(s), s, lname, slevel);
      const WORD srow = static_cast<WORD>(2 * s);
      if (single) {
        physical_name(srow, level, false, sphys);
        // Physical numbers are used when both ends have one. Otherwise both ends fall back to
        // labels, so the two kinds are never mixed in one route.
        if (phys[0] && sphys[0])
          route(router, phys, 0, sphys, splain, sphys);
        else if (plain[0] && splain[0])
          route(router, plain, 1, sphys, splain, splain);
        if (sonydvss_debug_on(0x02)) dbg_printf("\nSonyIP1 %s,%s ", sphys, splain);
      }
      physical_name(srow, level, true, sphys_level);
      if (phys_level[0] && sphys_level[0])
        route(router, phys_level, 0, sphys_level, slevel, sphys_level);
      else if (with_level[0] && slevel[0])
        route(router, with_level, 1, sphys_level, slevel, slevel);
      if (sonydvss_debug_on(0x02)) dbg_printf("\nSonyIP2 %s,%s ", sphys_level, slevel);
    }
  }
  // Restarts the background name messages after a name pass. Their length is the number of names
  // found, or the full id range when unused names are to be sent too.
  if (names && SonyTxOptionBackground) {
    const WORD all = io_limit();
    DestNameMessageLength = SonyTxOptionUnusedNames ? all : DestNameUsedCount;
    SourceNameMessageLength = SonyTxOptionUnusedNames ? all : SourceNameUsedCount;
    DestNameMessageCount = SourceNameMessageCount = 0;
  }
}

}  // namespace

// Forgets all that was read from the device. With `names` FALSE the name handles, lists and
// counters stay: set-up uses this, initialisation clears everything. The start-up override of the
// expansion mode survives both.
void sonydvss_state_reset(BOOL names) {
  memset(TableData, 0, sizeof TableData);
  static_assert(SONY_XPT_NONE == 0xFFFF, "none is every bit set");
  memset(XptStatus, 0xFF, sizeof XptStatus);
  memset(XptChange, 0, sizeof XptChange);
  memset(XptPhysical, 0xFF, sizeof XptPhysical);
  memset(LevelPhysical, SONY_LEVEL_NONE, sizeof LevelPhysical);
  GlobalXptChange = 0;
  GlobalNameChange = 0;
  extended_table = FALSE;
  expansion_table = sonydvss_expansion_override ? static_cast<BYTE>(sonydvss_expansion_override) : 2;
  TableState[0] = TableState[1] = 0;
  TableDataCRC[0] = TableDataCRC[1] = 0;
  if (!names) return;
  memset(SonySourceName, 0, sizeof SonySourceName);
  memset(SonyDestName, 0, sizeof SonyDestName);
  memset(SonySourceNameListBitmap, 0, sizeof SonySourceNameListBitmap);
  memset(SonyDestNameListBitmap, 0, sizeof SonyDestNameListBitmap);
  memset(SonySourceNameRefreshBitmap, 0, sizeof SonySourceNameRefreshBitmap);
  memset(SonyDestNameRefreshBitmap, 0, sizeof SonyDestNameRefreshBitmap);
  memset(NameAssignmentBitmap, 0, sizeof NameAssignmentBitmap);
  memset(SonySourceNameEvent, 0, sizeof SonySourceNameEvent);
  memset(SonyDestNameEvent, 0, sizeof SonyDestNameEvent);
  SonySourceNameListPut = SonySourceNameListGet = SonyDestNameListPut = SonyDestNameListGet = 0;
  SourceNameCounter = DestNameCounter = 0;
  SourceNameUsedCount = DestNameUsedCount = 0;
  SourceNameMessageCount = DestNameMessageCount = 0;
  SourceNameMessageLength = DestNameMessageLength = 0;
}

namespace {

bool port_listed(WORD port) {
  for (WORD i = 0; i < port_list_count; ++i)
    if (port_list[i] == port) return true;
  return false;
}

void port_unlink(WORD port) {
  WORD out = 0;
  for (WORD i = 0; i < port_list_count; ++i)
    if (port_list[i] != port) port_list[out++] = port_list[i];
  port_list_count = out;
}

// The task number is recorded before the task starts, so its checkpoint sees it.
void sonydvss_task_start(EXEC_TASK_ENTRY entry, WORD port, TASKHDL* slot, bool* ok) {
  const TASKHDL task = exec_task_assign();
  if (task == TASK_NONE) {
    *ok = false;
    return;
  }
  *slot = task;
  if (exec_task_create_ex(task, entry, 8000, 1, 0, 0, reinterpret_cast<void*>(static_cast<uintptr_t>(port)), port,
                          TRUE, __FILE__, __LINE__) != RET_OK) {
    // Undoes the assignment when the task cannot be created, so the slot never names a task that
    // does not exist. `ok` is only ever lowered, which lets several starts share one flag.
    exec_task_unassign(task);
    *slot = SONY_TASK_NONE;
    *ok = false;
  }
}

// The number is given back after the delete and the slot is reset, so a second call does nothing.
void sonydvss_task_end(TASKHDL* task) {
  if (*task == SONY_TASK_NONE) return;
  exec_task_delete(*task);
  exec_task_unassign(*task);
  *task = SONY_TASK_NONE;
}

void default_pause(DWORD ms) { exec_task_delay(0, ms); }
void default_wait_rx(DWORD ms) { exec_mailbox_pend(nullptr, &sbus_rx_data_rdy, ms); }

}  // namespace

const SONYDVSS_TIME sonydvss_time_default = {.pause = default_pause, .wait_rx = default_wait_rx};
// The receive task waits through this table, so replacing it changes the timing without touching
// the task.
SONYDVSS_TIME sonydvss_time = sonydvss_time_default;

// ---- Mailbox ----

void sbus_rx_data_rdy_post() {
  rx_posts.fetch_add(1);
  if (mailbox_ready.load()) exec_mailbox_post(MAILBOX_DATA{}, &sbus_rx_data_rdy);
}

DWORD sbus_rx_data_rdy_posts() { return rx_posts.load(); }
DWORD sonydvss_naming_passes() { return naming_passes; }

// ---- Start-up option ----

bool opt_sonydvss_expansion(const char*, const char* word) {
  long v;
  if (!qmxopt::digits_in(word, 0, INT32_MAX, v)) {
    std_printf("\nSony Sbus Expansion Table remains at %d ", static_cast<int>(sonydvss_expansion_override));
    return false;
  }
  sonydvss_expansion_override = static_cast<BOOL>(v);
  std_printf("\nSony Sbus Expansion Table mode is now %d ", static_cast<int>(sonydvss_expansion_override));
  return true;
}

// ---- Tables ----

BOOL sonydvss_tables_complete() {
  // Page 1 counts only once an extended report has been seen.
  return TableState[0] == 3 && (!extended_table || TableState[1] == 3) ? TRUE : FALSE;
}

// Advances the page's read state, then stores the data if it differs. The caller must have cut the
// report so that address + length stays within the page.
void sonydvss_process_memory_report(WORD address, WORD length, WORD page, const BYTE* data) {
  if (page > 1 || !data) return;
  WORD& state = TableState[page];
  // One report advances the state by one step at most. This runs before the comparison below, so a
  // repeated read with unchanged data still counts as progress.
  if (InRange(address, length, 0x0000)) {
    if (state == 0) state = 1;
  } else if (InRange(address, length, SONY_NAME_AREA_END)) {
    if (state == 1) state = 2;
  } else if (InRange(address, length, SONY_PAGE_END)) {
    if (state == 2) {
      state = 3;
      if (sonydvss_tables_complete()) GlobalNameChange = 1;
    }
  }
  Cs hold(&cs_sonytable_crc);
  // Unchanged data ends here, so the cyclic repetition of a table causes no crosspoint work.
  if (!memcmp(&TableData[page][address], data, length)) return;
  memcpy(&TableData[page][address], data, length);
  ++TableDataCRC[page];
  // A changed name byte makes both pages incomplete, including a step just taken above. The tables
  // are therefore complete only after a read from start to end in which no name changed.
  if (overlaps(address, length, 0x0000, SONY_NAME_AREA_END + 1)) TableState[0] = TableState[1] = 0;
  if (InRange(address, length, SONY_XPT_MODE1)) {
    // A first byte of 0xFF marks the single-level area as unused and selects the eight levels. The
    // mode is settled before crosspoint_update so that the words of this same report are decoded
    // with it.
    expansion_table = TableData[0][SONY_XPT_MODE1] == 0xFF ? 2 : 1;
    if (sonydvss_expansion_override) expansion_table = static_cast<BYTE>(sonydvss_expansion_override);
  }
  crosspoint_update(address, length, page, data);
}

// Dispatches on the low nibble of the second byte: 9 is a crosspoint message, 4 a memory report
// for page 0, 12 an extended message with a memory report for a given page or a physical number
// report. Each case checks the length it needs, and others are ignored.
void sonydvss_frame_process(const BYTE* frame, WORD length) {
  if (!frame || length < SBUS_HEADER) return;
  switch (frame[1] & 0x0F) {
    case 9:
      if (frame[2] == 1) crosspoint_message(frame, length);
      break;
    case 4: {
      if (length < 5 || frame[2] != 1) return;
      const WORD address = static_cast<WORD>((frame[3] << 8) | frame[4]);
      if (address > SONY_PAGE_END) return;
      WORD n = static_cast<WORD>(length - 5);
      // Cuts a report that runs past the page: 10 bytes starting 4 before its end become 4. The
      // address check above keeps the difference from going negative.
      if (address + n > SONY_PAGE_SIZE) n = static_cast<WORD>(SONY_PAGE_SIZE - address);
      sonydvss_process_memory_report(address, n, 0, frame + 5);
      break;
    }
    case 12:
      if (length < 4) return;
      if (frame[3] == 4) {
        if (length < 7) return;
        const WORD address = static_cast<WORD>((frame[5] << 8) | frame[6]);
        if (address > SONY_PAGE_END) return;
        // The first extended report brings the second page into use. From then on the tables count
        // as incomplete until page 1 has been read as well.
        if (!extended_table) {
          extended_table = TRUE;
          TableState[1] = 0;
        }
        WORD n = static_cast<WORD>(length - 7);
        if (address + n > SONY_PAGE_SIZE) n = static_cast<WORD>(SONY_PAGE_SIZE - address);
        sonydvss_process_memory_report(address, n, frame[4], frame + 7);
      } else if (frame[3] == 0x17) {
        if (length < 9) return;
        physical_report(frame, length);
      }
      break;
    default:
      break;
  }
}

void sonydvss_naming_pass() {
  Cs hold(&cs_sonyname);
  if (!GlobalNameChange && !GlobalXptChange) return;
  // Names from a half-read image would be wrong; the flags wait for the tables.
  if (!sonydvss_tables_complete()) return;
  const bool names = GlobalNameChange != 0;
  // Cleared before the work starts, so that a request raised by another thread during the pass
  // leads to a further pass.
  GlobalNameChange = 0;
  GlobalXptChange = 0;
  const MEMIDX router = sony_router_index;
  if (router == SONYDVSS_NONE) return;
  if (names) {
    sources_rebuild(router);
    sonydvss_tx_lists_rebuilt();
  }
  destinations_pass(router, names);
  ++naming_passes;
  _tally_calc_post(1, __FILE__, __LINE__);
}

// Empties the receive queue before the naming pass, so a burst of frames costs one pass. The port
// lock is held throughout, and a port without a router is left alone.
void sonydvss_receive_round(LPORT port) {
  if (port >= SONY_PORTS) return;
  lock_logical_port(RM_SONYDVSS, port);
  if (sonydvss_router_index[port] != SONYDVSS_NONE) {
    WORD length = 0;
    while (SBusGet(port, &length, buffer)) {
      sonydvss_frame_process(buffer, length);
      if (length && sony_comled_handle[port] < 256) comled_update(sony_comled_handle[port], SONY_LED_MS);
    }
    sonydvss_naming_pass();
  }
  unlock_logical_port(RM_SONYDVSS, port);
}

// The task argument is the port number itself, not a pointer. A time-out of the wait also runs a
// round, so a flag raised without a post is handled after 500 ms at the latest wait.
DWORD sonydvss_receive_task(void* user) {
  const LPORT port = static_cast<LPORT>(reinterpret_cast<uintptr_t>(user));
  _cfg_setup_wait(__FILE__, __LINE__);
  for (;;) {
    sonydvss_time.wait_rx(kRxWaitMs);
    sonydvss_receive_round(port);
    if (exec_task_return(rx_task_no[port])) break;
  }
  return 0;
}

// ---- Driver-table operations ----

BOOL sonydvss_init() {
  // The sections and the mailbox are set up once only, even if initialisation runs again. The
  // state below is reset on each run.
  if (!sections_made) {
    InitializeCriticalSection(&cs_sonytables, 0);
    InitializeCriticalSection(&cs_sonytable_crc, 0);
    InitializeCriticalSection(&cs_sonyname, 0);
    exec_mailbox_setup(&sbus_rx_data_rdy);
    sections_made = true;
  }
  comport_free_count = 0;
  for (WORD i = SONY_PORTS; i-- > 0;) comport_free[comport_free_count++] = i;
  cpl_handle = comm_port_list_register();
  port_list_count = 0;
  for (WORD p = 0; p < SONY_PORTS; ++p) {
    sonydvss_router_index[p] = SONYDVSS_NONE;
    comport_index[p] = 0xFFFF;
    rx_task_no[p] = timer_task_no[p] = SONY_TASK_NONE;
    sony_comled_handle[p] = 0xFFFF;
  }
  sonydvss_logical_port = 0xFFFF;
  sony_router_index = SONYDVSS_NONE;
  sonydvss_state_reset(TRUE);
  mailbox_ready.store(true);
  sonyname_init();
  return TRUE;
}

// Does nothing before initialisation has registered the lock. Set-up and removal take this lock
// before the port lock and release them in the opposite order.
void sonydvss_prelock(BOOL lock) {
  if (cpl_handle == 0xFFFF) return;
  if (lock)
    lockw_comm_port_list(cpl_handle);
  else
    unlockw_comm_port_list(cpl_handle);
}

// Binds the driver to the first router that asks. A further router gets TRUE but is not served
// while a port is taken.
BOOL sonydvss_setup(LPORT logical_port, DWORD device_address1, DWORD, const char*, WORD, DEVIDX device_index,
                    BOOL first_device) {
  if (logical_port >= SONY_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  if (!first_device) return TRUE;
  const MEMIDX router = memidx_from_devidx(device_index);
  sonydvss_prelock(TRUE);
  lockw_logical_port(RM_SONYDVSS, logical_port);
  BOOL result = TRUE;
  if (sonydvss_logical_port == 0xFFFF) {
    sonydvss_logical_port = logical_port;
    sony_router_index = router;
    // The top byte of the address is the target device and the low 16 bits go to the bus:
    // 0x05000010 means target 5 and 0x0010.
    const BYTE target = static_cast<BYTE>(device_address1 >> 24);
    sonyname_setup(logical_port, router, target ? TRUE : FALSE);
    sonydvss_prefs_process(router);
    if (!SBusInitialize(logical_port, static_cast<WORD>(device_address1 & 0xFFFF))) {
      result = FALSE;
    } else {
      sony_target_device = target;
      if (comport_free_count) comport_index[logical_port] = comport_free[--comport_free_count];
      if (sony_comled_handle[logical_port] == 0xFFFF)
        sony_comled_handle[logical_port] =
            _comled_register4(RM_SONYDVSS, logical_port, SONY_LED_MS, 0, 0, device_index, __FILE__, __LINE__);
      // The state is reset and the router entered before the tasks start, so they neither lose
      // data to the reset nor find the port without a router.
      sonydvss_state_reset(FALSE);
      sonydvss_router_index[logical_port] = router;
      if (!port_listed(logical_port)) port_list[port_list_count++] = logical_port;
      bool ok = true;
      sonydvss_stopping[logical_port] = FALSE;
      sonydvss_task_start(sonydvss_receive_task, logical_port, &rx_task_no[logical_port], &ok);
      sonydvss_task_start(sonydvss_timer_task, logical_port, &timer_task_no[logical_port], &ok);
      if (!ok) result = FALSE;
      dbg_printf("\nSony Sbus table expansion mode = %d ", expansion_table);
    }
  }
  unlockw_logical_port(RM_SONYDVSS, logical_port);
  sonydvss_prelock(FALSE);
  return result;
}

BOOL sonydvss_remove(LPORT logical_port, DEVIDX device_index, BOOL last_device) {
  if (logical_port >= SONY_PORTS) {
    REPORT_ERROR(RPT_FATAL, "");
    return FALSE;
  }
  sonydvss_prelock(TRUE);
  lockw_logical_port(RM_SONYDVSS, logical_port);
  BOOL result = TRUE;
  // Only the served router's last removal ends the service; a second router was ignored.
  const bool served = sonydvss_logical_port == logical_port && sony_router_index == memidx_from_devidx(device_index);
  if (last_device && served) {
    if (!port_listed(logical_port)) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      if (sony_comled_handle[logical_port] == 0xFFFF) REPORT_ERROR(RPT_FATAL, "");
      if (sony_comled_handle[logical_port] < 256) comled_unregister(sony_comled_handle[logical_port]);
      sony_comled_handle[logical_port] = 0xFFFF;
      if (port_list_count == 1) {
        // The locks are released while the tasks end, because a receive task blocked on the port
        // lock could not reach its checkpoint.
        unlockw_logical_port(RM_SONYDVSS, logical_port);
        sonydvss_prelock(FALSE);
        sonydvss_stopping[logical_port] = TRUE;
        sonydvss_task_end(&rx_task_no[logical_port]);
        sonydvss_task_end(&timer_task_no[logical_port]);
        sonydvss_prelock(TRUE);
        lockw_logical_port(RM_SONYDVSS, logical_port);
      }
      port_unlink(logical_port);
    }
    if (comport_index[logical_port] != 0xFFFF && comport_free_count < SONY_PORTS)
      comport_free[comport_free_count++] = comport_index[logical_port];
    comport_index[logical_port] = 0xFFFF;
    sonydvss_router_index[logical_port] = SONYDVSS_NONE;
    result = SBusUninitialize(logical_port) ? TRUE : FALSE;
    // Needs the router index, so it must come before the index is reset below.
    sonyname_remove(logical_port, sony_router_index);
    sonydvss_logical_port = 0xFFFF;
    sony_router_index = SONYDVSS_NONE;
    sony_target_device = 0;
  }
  unlockw_logical_port(RM_SONYDVSS, logical_port);
  sonydvss_prelock(FALSE);
  return result;
}

// Passes each event to the name module, then asks for a full name pass on the listed ones. Event
// 20 also rereads the preferences first. The request may come before the tables are complete, as
// the naming pass keeps the flag until they are.
BOOL sonydvss_init_fnc(PPORT physical_port, MEMIDX router_index, MEMIDX io_index, WORD io_event) {
  sonyname_init_fnc(physical_port, router_index, io_index, io_event);
  switch (io_event) {
    case 20:
      sonydvss_prefs_process(router_index);
      [[fallthrough]];
    case 1:
    case 2:
    case 5:
    case 7:
    case 11:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
      GlobalNameChange = 1;
      sbus_rx_data_rdy_post();
      return TRUE;
    default:
      return FALSE;
  }
}

void sonydvss_sourcename_clear(WORD logical_input) {
  if (logical_input >= SONY_IO_MAX) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  SonySourceName[logical_input] = 0;
  // With incomplete tables no request is needed: completing them raises the flag.
  if (sonydvss_tables_complete()) GlobalNameChange = 1;
  sbus_rx_data_rdy_post();
}

void sonydvss_destname_clear(WORD logical_output) {
  if (logical_output >= io_limit()) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  SonyDestName[logical_output] = 0;
  // Without this the destination would still count as found and a pass for crosspoints alone would
  // not look its name up again.
  bit_clear(NameAssignmentBitmap, logical_output);
  if (sonydvss_tables_complete()) GlobalNameChange = 1;
  sbus_rx_data_rdy_post();
}

// ---- Debug ----

namespace {

// The widest name printed so far for sources and destinations. It only grows, so that successive
// lines stay aligned.
int handles_width[2] = {0, 0};

void handles_dump(bool dest, char* out, WORD size, WORD index) {
  if (!out || !size) return;
  out[0] = '\0';
  if (index >= SONY_IO_MAX) return;
  const WORD handle = dest ? SonyDestName[index] : SonySourceName[index];
  const WORD length = dest ? DestNameMessageLength : SourceNameMessageLength;
  char name[SONY_LABEL_SIZE] = "null";
  // The name is looked up only for an index within the current message length that has a handle.
  // Otherwise "null" is shown.
  if (index < length && handle) sonyname_retrieve(handle, name, sizeof name);
  int& width = handles_width[dest ? 1 : 0];
  const int n = static_cast<int>(strlen(name));
  if (n > width) width = n;
  const BYTE* e = dest ? SonyDestNameEvent[index] : SonySourceNameEvent[index];
  MySnprintf(out, size, "%03d: nmhdl=%03d <%-*s> TxName=%d TxNull=%d txChg=%d", index, handle, width, name, e[0], e[1],
             e[2]);
}

void dump_area(WORD page, const char* title, WORD from, WORD length) {
  dbg_printf("\n%s", title);
  for (WORD i = 0; i < length; ++i) {
    if (i % 16 == 0) dbg_printf("\n%04x:", from + i);
    dbg_printf(" %02x", TableData[page][from + i]);
  }
}

}  // namespace

void sony_source_name_handles_dump(char* out, WORD size, WORD index) { handles_dump(false, out, size, index); }
void sony_dest_name_handles_dump(char* out, WORD size, WORD index) { handles_dump(true, out, size, index); }

void sonydvss_table_dump() {
  if (sony_router_index == SONYDVSS_NONE) return;
  for (WORD page = 0; page < 2; ++page) {
    dbg_printf(page ? "\nDumping Sony tables Page:1..." : "\nDumping Sony tables Page:0...");
    dump_area(page, "TypeName", SONY_TYPE_NAMES, 128);
    dump_area(page, "LevelName", SONY_LEVEL_NAMES, 64);
    dump_area(page, "SourceName", SONY_SOURCE_ENTRIES, 512 * 4);
    dump_area(page, "DestName", SONY_DEST_ENTRIES, 512 * 5);
    for (WORD level = 0; level < SONY_LEVELS; ++level) {
      char title[16];
      MySnprintf(title, sizeof title, "XptDataEx%u", static_cast<unsigned>(level + 1));
      dump_area(page, title, static_cast<WORD>(SONY_XPT_MODE2 + level * 1024), 1024);
    }
  }
  dbg_printf("\nDump done");
}

BOOL sonydvss_table_check() { return FALSE; }
