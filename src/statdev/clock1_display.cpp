// Named clocks on the serial display units: the per-display clock fields and digits
// (recorded while a device is evaluated, then brought into the clock and port lists),
// and the %-escapes the display driver sends for them (device address, time,
// character definitions).
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "comm/comm_port.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "statdev/clock1.h"
#include "statdev/clock1_internal.h"
#include "statdev/queuesdv.h"
#include "statdev/statdev_internal.h"

// clang-format off
const BYTE system_variable_map[CLOCK_VARIABLES][CLOCK_DIGITS] = {
    {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x25, 0x26, 0x27, 0x1E, 0x1F, 0x20, 0x21, 0x09, 0x0A, 0x0B, 0x0C},
    {0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFF, 0xFF, 0xFF, 0xFF},
    {0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0xFF, 0xFF, 0xFF, 0xFF},
};
// clang-format on

const BYTE system_variable_map2[65] = {
    255, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 0-12
    2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3,  // 13-25
    3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 1, 1,  // 26-38
    1, 255, 255, 255, 255, 2, 2, 2, 2, 2, 2, 2, 3,  // 39-51
    3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4,  // 52-64
};

namespace {

using clock_detail::DBG_CLOCK;

// Bounds the field lists of a device. field_index runs 0 to 7; 8 marks overflow and 255 means no
// field yet.
constexpr WORD kMaxFields = 8;
// Number of different clocks one device can show. Each gets a local slot 0 to 3, which indexes
// sp_list and variable_list.
constexpr WORD kMaxLocalClocks = 4;
// Longest device list walked in one pass (the device numbers of a port).
constexpr DWORD kMaxListWalk = 4096;

// One bit per clock index: clock 10 is bit 2 of byte 1, mask 0x04.
bool assigned(const CLOCK_CTRL& k, WORD c) { return (k.assignment[c / 8] & (1u << (c % 8))) != 0; }
void assign_set(CLOCK_CTRL& k, WORD c) { k.assignment[c / 8] = static_cast<BYTE>(k.assignment[c / 8] | (1u << (c % 8))); }
void assign_clear(CLOCK_CTRL& k, WORD c) {
  k.assignment[c / 8] = static_cast<BYTE>(k.assignment[c / 8] & ~(1u << (c % 8)));
}

bool listed(const CLOCK_LIST& l, WORD c) {
  for (WORD i = 0; i < l.count && i < kMaxFields; ++i)
    if (l.list[i] == c) return true;
  return false;
}

// Stops at 0, since an unsigned count would wrap to 65535 and upset the users of the count.
void lower(WORD& count) {
  if (count > 0) --count;
}

// Text written into a caller's buffer of `size` bytes; one byte is always kept for the
// terminator, and a piece that does not fit whole is not written.
class Out {
 public:
  Out(char* buffer, WORD size) : buffer_(buffer), size_(size) {
    if (buffer_ && size_) buffer_[0] = '\0';
  }
  // Bytes that can still be written.
  WORD left() const { return buffer_ && size_ > used_ + 1 ? static_cast<WORD>(size_ - used_ - 1) : 0; }
  WORD used() const { return used_; }
  // Formats into a local piece first, so a piece that is too long leaves the caller's text and its
  // terminator as they were.
  bool put(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char piece[64];
    va_list ap;
    va_start(ap, format);
    const int n = vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n < 0 || static_cast<size_t>(n) >= sizeof piece || n > left()) return false;
    // The terminator is copied along but not counted, so the next piece overwrites it.
    memcpy(buffer_ + used_, piece, static_cast<size_t>(n) + 1);
    used_ = static_cast<WORD>(used_ + n);
    return true;
  }

 private:
  char* buffer_;
  WORD size_;
  WORD used_ = 0;
};

// The time escape of clock variable `variable` (0-3).
bool put_time(Out& out, WORD variable, const RTIME& t, BYTE fps, BYTE mode_digit, BYTE tally) {
  // For variable 0, 12:34:56 frame 7 at 25 per second, mode digit 9 and tally 0 the text is
  // "%1V1234560724900". That is 16 characters, which is why callers ask for more than 15 bytes
  // left. Variable and rate are sent as number + 1 and rate - 1.
  return out.put("%%%dV%02d%02d%02d%02d%02d%1d%02x", variable + 1, t.wHour, t.wMinute, t.wSecond, t.wFraction,
                 fps - 1, mode_digit, tally);
}

// Takes the device's node off the clock's list on port p; the clock leaves the port's
// clock list with its last device there. Table write lock and device lock held.
void device_unlist(RDU_CLOCK& rc, CLOCK_CTRL& k, WORD p, WORD c) {
  // k.qindex[c] must hold a real node on entry; both callers test it first. It is cleared after
  // the unlink, so the same node is not unlinked twice.
  QUEUE_START& list = rc.statdev_list[p];
  unqueueSDV(QUEUESDV_NO_USER, nullptr, k.qindex[c], &list.start, &list.end);
  k.qindex[c] = CLOCK_NONE;
  lower(clock_assignment_count[p]);
  if (list.start == 0xFFFF) clock_detail::port_list_remove(p, c);
}

}  // namespace

namespace clock_detail {

WORD logical_port(const STATUS_DEVICE& sd) {
  if (sd.physical_port > 13) return CLOCK_NONE;
  const WORD p = _get_logical_port(CLOCK_RDU_MODEL, sd.physical_port, FALSE);
  // Anything outside the per-port tables becomes CLOCK_NONE, so callers need one test before they
  // index by port.
  return p < CLOCK_PORTS ? p : CLOCK_NONE;
}

// May be called for a clock that is not on the port: the node is then CLOCK_NONE and nothing
// happens. clock_delete relies on this when it goes over every port.
void port_list_remove(WORD port, WORD clock_index) {
  // A reference into clock_qindex, so the assignment below clears the table entry itself.
  WORD& node = clock_qindex[port][clock_index];
  if (node == CLOCK_NONE) return;
  _unqueue(nullptr, node, &clock_list[port].start, &clock_list[port].end, __FILE__, __LINE__);
  node = CLOCK_NONE;
  lower(clock_list_length[port]);
}

}  // namespace clock_detail

using clock_detail::logical_port;

namespace {

// An SP digit: `output` (may be null) emptied; FALSE (reported) outside 1-19.
bool sp_digit_checked(WORD digit, char* output) {
  // Emptied before the digit is judged, so the caller has a terminated string even for a bad
  // digit.
  if (output) output[0] = '\0';
  if (digit >= 1 && digit <= CLOCK_DIGITS) return true;
  REPORT_ERROR(RPT_WARNING, "Bad sp(digit)");
  return false;
}

// The clock of the AT field being recorded on the device; CLOCK_NONE when there is
// none. Device locked.
WORD field_clock(const STATUS_DEVICE& sd) {
  const WORD p = logical_port(sd);
  // The one comparison covers both no field yet (255) and too many fields (8).
  if (p == CLOCK_NONE || sd.clk.field_index >= kMaxFields) return CLOCK_NONE;
  return current_tally_clock[p] < CLOCK_MAX ? current_tally_clock[p] : CLOCK_NONE;
}

}  // namespace

// ---- Clock fields of a display ----

void clock_assignment_setup(SDVIDX statdev_index) {
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  CLOCK_CTRL& k = w.sd->clk;
  // 255 in each entry means that the clock has no variable number on this device yet.
  memset(k.variable, CLOCK_BYTE_NONE, sizeof k.variable);
  // Numbering starts at 1 because 0 is kept for the primary clock.
  k.variable_next = 1;
  k.primary = CLOCK_NONE;
  for (SP_LIST& s : k.sp_list) {
    // Only the temporary bits are cleared. The old and new bitmaps have to outlive the evaluation,
    // because clock_system_parameter_refresh compares them to see whether the digits changed.
    memset(s.tmp_bitmap, 0, sizeof s.tmp_bitmap);
    s.count = 0;
  }
  k.field_index = CLOCK_BYTE_NONE;
  k.implied_variable = CLOCK_BYTE_NONE;
  memset(k.local_clock_lookup, CLOCK_BYTE_NONE, sizeof k.local_clock_lookup);
  k.local_clock_index = CLOCK_BYTE_NONE;
  k.local_clock_next = 0;
  k.local_clock_count = 0;
  // clock_old, the assignment bits and the node numbers stay: clock_assignment_check compares
  // against them to find clocks that are no longer shown.
  for (WORD& c : k.clock_new.list) c = CLOCK_NONE;
  k.clock_new.count = 0;
}

void clock_display_start(SDVIDX statdev_index, const char* clock_name) {
  WORD c = CLOCK_NONE;
  const BOOL known = get_clock_index(clock_name, &c);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  const WORD p = logical_port(*w.sd);
  if (p == CLOCK_NONE) return;
  CLOCK_CTRL& k = w.sd->clk;
  if (debug_flag[DBG_CLOCK])
    dbg_printf("\nclock_display_start    sdv %d clk %s ", static_cast<int>(statdev_index), clock_name ? clock_name : "");
  if (!known) {
    char text[41];
    MySnprintf(text, sizeof text, "Unknown clock %s", clock_name ? clock_name : "");
    REPORT_ERROR(RPT_WARNING, text);
    // With no current clock, the SP digits that follow an unknown name are ignored and not
    // credited to the previous field's clock.
    current_tally_clock[p] = CLOCK_NONE;
    return;
  }
  // The index goes from 255 to 0, then up to 8 and stays there, so the ninth field and those after
  // it are reported and get no clock.
  if (k.field_index == CLOCK_BYTE_NONE)
    k.field_index = 0;
  else if (k.field_index <= kMaxFields - 1)
    ++k.field_index;
  if (k.field_index > kMaxFields - 1) {
    REPORT_ERROR(RPT_WARNING, "Too many clock fields in RDU ");
    current_tally_clock[p] = CLOCK_NONE;
    return;
  }
  BYTE& local = k.local_clock_lookup[c];
  // A clock gets a local slot at its first field and keeps it: fields A, B, A use slots 0, 1, 0. A
  // fifth different clock gets none.
  if (local == CLOCK_BYTE_NONE && k.local_clock_next < kMaxLocalClocks) {
    local = k.local_clock_next++;
    ++k.local_clock_count;
  }
  k.local_clock_index = local < kMaxLocalClocks ? local : CLOCK_BYTE_NONE;
  current_tally_clock[p] = c;
  k.clock_new.list[k.field_index] = c;
  k.clock_new.count = static_cast<BYTE>(k.field_index + 1);
  if (debug_flag[DBG_CLOCK]) dbg_printf("cnt=%d ", k.clock_new.count);
}

WORD clock_display(SDVIDX statdev_index, WORD digit, char* output) {
  if (!sp_digit_checked(digit, output)) return 0;
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0;
  const WORD c = field_clock(*w.sd);
  if (c == CLOCK_NONE) return 0;
  CLOCK_CTRL& k = w.sd->clk;
  // Digits 16 to 19 have character codes only in row 0 of system_variable_map. The first clock
  // that uses one therefore becomes primary, which earns it variable 0.
  if (digit >= 16 && k.primary == CLOCK_NONE) k.primary = c;
  const BYTE local = k.local_clock_lookup[c];
  if (local >= kMaxLocalClocks) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  SP_LIST& s = k.sp_list[local];
  // Digits are kept from 0: digit 10 is bit 9, which is mask 0x02 in byte 1.
  const WORD bit = digit - 1;
  const BYTE mask = static_cast<BYTE>(1u << (bit % 8));
  // A repeated digit is entered once. The list keeps the order of first use for the character
  // codes, while the bitmap serves the comparison with the set sent earlier.
  if (s.count < CLOCK_DIGITS && (s.tmp_bitmap[bit / 8] & mask) == 0) {
    s.list[s.count++] = static_cast<BYTE>(bit);
    s.tmp_bitmap[bit / 8] = static_cast<BYTE>(s.tmp_bitmap[bit / 8] | mask);
  }
  return 0;
}

WORD clock_display2(SDVIDX statdev_index, WORD digit, char* output) {
  if (!sp_digit_checked(digit, output)) return 0;
  STATDEV_WRITE(w, statdev_index);
  // The map holds variable number + 1, so digit 14 gives 2, meaning variable 1. There is one value
  // per device: a later digit replaces an earlier one.
  if (w.sd != nullptr && field_clock(*w.sd) != CLOCK_NONE) w.sd->clk.implied_variable = system_variable_map2[digit];
  return 0;
}

void clock_assignment_check(SDVIDX statdev_index) {
  if (statdev_get_model(statdev_index) != CLOCK_RDU_MODEL) {
    REPORT_ERROR(RPT_INFO, "Clock not supported for this UMD type");
    return;
  }
  CLOCK_TABLE_WRITE(t);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  CLOCK_CTRL& k = w.sd->clk;
  if (debug_flag[DBG_CLOCK]) {
    dbg_printf("\nclock_assignment_check sdv %d ", static_cast<int>(statdev_index));
    dbg_printf("oldcnt %d newcnt %d ", k.clock_old.count, k.clock_new.count);
  }
  // Both counts serve as loop bounds over lists of eight entries, so larger ones end the call
  // before a list is read.
  if (k.clock_new.count > kMaxFields || k.clock_old.count > kMaxFields) {
    REPORT_ERROR(RPT_FATAL, "");
    return;
  }
  const WORD p = logical_port(*w.sd);
  if (p == CLOCK_NONE) return;
  // Add the clocks of the fields recorded.
  for (WORD i = 0; i < k.clock_new.count; ++i) {
    const WORD c = k.clock_new.list[i];
    if (c == CLOCK_NONE) continue;
    RDU_CLOCK* rc = c < CLOCK_MAX ? t.clock(c) : nullptr;
    if (rc == nullptr) {
      // A clock deleted since its field was recorded has nothing to join.
      if (c >= CLOCK_MAX) REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    if (clock_qindex[p][c] == CLOCK_NONE) {
      // Without a queue node the port cannot refresh the clock: the device is not
      // listed under it either.
      if (!_queue_after(c, clock_list[p].end, &clock_list[p].start, &clock_list[p].end, __FILE__, __LINE__))
        continue;
      // The node was appended at the tail, so the new end is this clock's node.
      clock_qindex[p][c] = clock_list[p].end;
      ++clock_list_length[p];
    }
    QUEUE_START& list = rc->statdev_list[p];
    // A device already listed keeps its node, so a clock shown in two fields, or in two
    // evaluations running, counts as one assignment.
    if (!assigned(k, c)) {
      if (queueSDV_after(QUEUESDV_NO_USER, statdev_index, list.end, &list.start, &list.end)) {
        k.qindex[c] = list.end;
        ++clock_assignment_count[p];
        assign_set(k, c);
      } else if (list.start == 0xFFFF) {
        // The device could not join and no other device shows the clock here, so the port entry
        // has no reason to stay.
        clock_detail::port_list_remove(p, c);
      }
    }
  }
  // Remove the clocks no field shows any more.
  for (WORD i = 0; i < k.clock_old.count; ++i) {
    const WORD c = k.clock_old.list[i];
    // CLOCK_NONE is above the limit too, so empty entries drop out by the same test.
    if (c >= CLOCK_MAX || listed(k.clock_new, c)) continue;
    assign_clear(k, c);
    RDU_CLOCK* rc = t.clock(c);
    // The node test also covers a clock that stood in two old fields: the first pass clears its
    // node and the second finds nothing to unlink.
    if (rc != nullptr && k.qindex[c] != CLOCK_NONE) device_unlist(*rc, k, p, c);
  }
  // Copied after the removal loop, which needs both lists to tell the dropped clocks from the kept
  // ones.
  k.clock_old = k.clock_new;
  // Clock variable numbers: implied by a digit, else 0 for the primary clock, else
  // the next free one.
  for (WORD i = 0; i < k.clock_new.count; ++i) {
    const WORD c = k.clock_new.list[i];
    if (c == CLOCK_NONE) continue;
    if (c >= CLOCK_MAX) {
      dbg_printf("\nerror: oldclkcnt=%d listidx=%d clkidx=%d ", k.clock_old.count, i, c);
      REPORT_ERROR(RPT_FATAL, "");
      continue;
    }
    // An implied number goes to every clock of the device; the stored value is one higher than the
    // variable.
    if (k.implied_variable != CLOCK_BYTE_NONE) {
      k.variable[c] = static_cast<BYTE>(k.implied_variable - 1);
    } else if (k.primary == CLOCK_NONE) {
      // No clock used digits 16 to 19, so the first one listed becomes primary. Fields A, B, C
      // then get variables 0, 1, 2. Had C used digit 17, they would get 1, 2, 0.
      k.variable[c] = 0;
      k.primary = c;
    } else if (k.primary == c) {
      k.variable[c] = 0;
      if (debug_flag[DBG_CLOCK]) dbg_printf("asn2 idx %d=%d", c, k.variable[c]);
    } else if (k.variable_next < CLOCK_VARIABLES) {
      k.variable[c] = k.variable_next++;
      if (debug_flag[DBG_CLOCK]) dbg_printf("asn3 idx %d=%d", c, k.variable[c]);
    }
  }
  for (WORD i = 0; i < k.clock_new.count; ++i) {
    const WORD c = k.clock_new.list[i];
    if (c >= CLOCK_MAX) continue;
    const BYTE local = k.local_clock_lookup[c];
    if (local >= kMaxLocalClocks)
      REPORT_ERROR(RPT_SOFTWARE, "");
    else
      k.variable_list[local] = k.variable[c];
  }
  // The recorded digits become the wanted set here. The next refresh sends them if they differ
  // from old_bitmap.
  for (WORD i = 0; i < k.local_clock_count && i < kMaxLocalClocks; ++i)
    memcpy(k.sp_list[i].new_bitmap, k.sp_list[i].tmp_bitmap, sizeof k.sp_list[i].new_bitmap);
}

void clock_rdu_delete(SDVIDX statdev_index) {
  CLOCK_TABLE_WRITE(t);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return;
  CLOCK_CTRL& k = w.sd->clk;
  const WORD p = logical_port(*w.sd);
  for (WORD c = 0; c < CLOCK_MAX; ++c) {
    // Goes by the node numbers of all 64 clocks and not by the field lists, so leftover nodes are
    // found whatever the last evaluation recorded.
    if (k.qindex[c] == CLOCK_NONE) continue;
    RDU_CLOCK* rc = t.clock(c);
    // Without the clock or a valid port there is no list to unlink from, so the device just
    // forgets the node.
    if (rc != nullptr && p != CLOCK_NONE)
      device_unlist(*rc, k, p, c);
    else
      k.qindex[c] = CLOCK_NONE;
  }
  memset(k.assignment, 0, sizeof k.assignment);
}

void clock_delete(WORD clock_index) {
  if (clock_index >= CLOCK_MAX) return;
  const WORD c = clock_index;
  CLOCK_TABLE_WRITE(t);
  RDU_CLOCK* rc = t.clock(c);
  for (WORD p = 0; rc != nullptr && p < CLOCK_PORTS; ++p) {
    QUEUE_START& list = rc->statdev_list[p];
    SDVIDX sdv = SDVIDX_NULL;
    // Takes devices off the head until the list is empty. Each device lock lasts one turn of the
    // loop, so two devices are never locked at once here.
    while (list.start != 0xFFFF && unqueueSDV(QUEUESDV_NO_USER, &sdv, list.start, &list.start, &list.end)) {
      // Lowered before the device is looked at, because the node is already gone even when the
      // device cannot be had.
      lower(clock_assignment_count[p]);
      STATDEV_WRITE(w, sdv);
      if (w.sd == nullptr) continue;
      CLOCK_CTRL& k = w.sd->clk;
      if (k.primary == c) k.primary = CLOCK_NONE;
      k.variable[c] = CLOCK_BYTE_NONE;
      k.qindex[c] = CLOCK_NONE;
      assign_clear(k, c);
    }
  }
  // Runs even when the clock has no element, so no port goes on refreshing a dead index.
  for (WORD p = 0; p < CLOCK_PORTS; ++p) clock_detail::port_list_remove(p, c);
}

// ---- Display-text tokens ----

void clock_token_process_setup(WORD logical_port) {
  // Until the next AT token names a clock, SP digits on this port produce nothing.
  if (logical_port < CLOCK_PORTS) current_rdumsg_clock[logical_port] = CLOCK_NONE;
}

void clock_AT_token_process(WORD logical_port, SDVIDX, WORD clock_index) {
  // The index is stored as given; clock_SP_token_process tests it against CLOCK_MAX before use.
  if (logical_port < CLOCK_PORTS) current_rdumsg_clock[logical_port] = clock_index;
}

WORD clock_SP_token_process(WORD logical_port, SDVIDX statdev_index, char* buffer, WORD length, WORD digit) {
  if (digit < 1 || digit > CLOCK_DIGITS) {
    REPORT_ERROR(RPT_WARNING, "Bad sp(digit)");
    return 0;
  }
  // Two bytes are needed: the code and its terminator.
  if (logical_port >= CLOCK_PORTS || buffer == nullptr || length < 2) return 0;
  CLOCK_TABLE_READ(t);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0;
  const WORD c = current_rdumsg_clock[logical_port];
  if (c >= CLOCK_MAX) return 0;
  const CLOCK_CTRL& k = w.sd->clk;
  const BYTE v = k.variable[c];
  if (v == CLOCK_BYTE_NONE) {
    if (debug_flag[DBG_CLOCK]) {
      char text[24];
      MySnprintf(text, sizeof text, "sdv %d ", static_cast<int>(statdev_index));
      REPORT_ERROR(RPT_SOFTWARE, text);
    }
    return 0;
  }
  if (v >= CLOCK_VARIABLES) {
    REPORT_ERROR(RPT_FATAL, "Too many clocks");
    return 0;
  }
  // Not the digit's fixed system code but its position in the last definition sent to the display,
  // so clock_system_parameter_refresh has to fill this table first.
  const BYTE code = k.char_list[v][digit - 1];
  if (code == CLOCK_BYTE_NONE) {
    dbg_printf("\nerror:char_list[%d][%d]=%d ", v, digit - 1, code);
    REPORT_ERROR(RPT_SOFTWARE, "Too many clock digits configured for one display ");
    return 0;
  }
  // Positions run from 1 to 31, below the printable characters, so a clock digit cannot be
  // mistaken for ordinary text.
  if (code >= 32) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  buffer[0] = static_cast<char>(code);
  buffer[1] = '\0';
  return 1;
}

// ---- Escapes ----

WORD clock_system_parameter_refresh(SDVIDX statdev_index, char* buffer, WORD length, BOOL force) {
  Out out(buffer, length);
  STATDEV_WRITE(w, statdev_index);
  if (w.sd == nullptr) return 0;
  CLOCK_CTRL& k = w.sd->clk;
  if (k.local_clock_count > kMaxLocalClocks) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  if (k.local_clock_count == 0) return 0;
  if (!force) {
    bool same = true;
    // The sets of digits are compared per local slot. The order in which they were recorded does
    // not matter.
    for (WORD i = 0; i < k.local_clock_count; ++i)
      same = same && memcmp(k.sp_list[i].old_bitmap, k.sp_list[i].new_bitmap, sizeof k.sp_list[i].old_bitmap) == 0;
    if (same) return 0;
  }
  // Cleared after the early returns, so a device whose digits did not change keeps the positions
  // it was sent.
  memset(k.char_list, CLOCK_BYTE_NONE, sizeof k.char_list);
  // At most 31 codes, since positions from 32 up would collide with printable characters.
  BYTE codes[31];
  WORD n = 0;
  for (WORD i = 0; i < k.local_clock_count; ++i) {
    SP_LIST& s = k.sp_list[i];
    const BYTE v = k.variable_list[i];
    if (v >= CLOCK_VARIABLES) {
      REPORT_ERROR(RPT_SOFTWARE, "");
    } else {
      if (s.count > 18) REPORT_ERROR(RPT_SOFTWARE, "");
      for (WORD j = 0; j < s.count && j < CLOCK_DIGITS; ++j) {
        const BYTE d = s.list[j];
        if (d > 18) {
          REPORT_ERROR(RPT_SOFTWARE, "Too many different clock characters configured on one display ");
          continue;
        }
        const BYTE code = system_variable_map[v][d];
        // Skipped before n is raised, so the positions stay without gaps and match the order of
        // the codes sent.
        if (code == 0xFF || n >= sizeof codes) continue;
        codes[n] = code;
        // Positions count from 1, which keeps 0, the string terminator, out of the display text.
        k.char_list[v][d] = static_cast<BYTE>(n + 1);
        ++n;
      }
    }
    memcpy(s.old_bitmap, s.new_bitmap, sizeof s.old_bitmap);
  }
  // The Q count is in hex characters, two per code. Unit 5 showing digits 1, 2 and 9 of variable 0
  // gets "%5D%6Q010225".
  if (out.left() < 10 || !out.put("%%%dD%%%dQ", w.sd->id, 2 * n)) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  for (WORD i = 0; i < n; ++i)
    if (!out.put("%02x", codes[i])) REPORT_ERROR(RPT_FATAL, "");
  return out.used();
}

WORD clock_reset(WORD, SDVIDX statdev_index, char* buffer, WORD length) {
  Out out(buffer, length);
  STATDEV_READ(r, statdev_index);
  if (r.sd == nullptr) return 0;
  const CLOCK_CTRL& k = r.sd->clk;
  if (k.local_clock_count > kMaxLocalClocks) {
    REPORT_ERROR(RPT_FATAL, "");
    return 0;
  }
  // The address comes first because the time escapes after it carry no device number.
  if (out.left() < 5 || !out.put("%%%dD", r.sd->id)) {
    REPORT_ERROR(RPT_SOFTWARE, "");
    return 0;
  }
  // Variables from the clock count up are taken as unused: with two clocks, 2 and 3 are zeroed,
  // the first by "%3V" and thirteen zeros. Rate 1 is sent as code 00.
  for (WORD i = k.local_clock_count; i < CLOCK_VARIABLES; ++i)
    if (out.left() > 15) put_time(out, i, RTIME{0, 0, 0, 0}, 1, 0, 0);
  return out.used();
}

WORD clock_refresh(WORD logical_port, char* buffer, WORD length, WORD* refresh_count, RTIME freeze_time) {
  Out out(buffer, length);
  if (logical_port >= CLOCK_PORTS || out.left() == 0) return 0;
  const WORD p = logical_port;
  const BOOL tc_present = clock_reference_present();
  // False only when external time is compulsory and absent; the display then shows the caller's
  // freeze_time.
  const bool follow = tc_present || clock_time_sync != CTS_EXT;
  // One round visits every clock of the port at each of the four variable numbers;
  // a round that finds no device to address ends the call.
  DWORD passes = 0, round = 0;
  do {
    // The table lock lasts for one pass, so other users of the table can get in between passes.
    // That is why the list is tested for being empty again each time.
    CLOCK_TABLE_WRITE(t);
    if (clock_list[p].start == 0xFFFF) return out.used();
    // Fixed at the first pass: three clocks make 12 passes at most. The minimum of 1 keeps the
    // limit above zero.
    if (passes == 0) round = static_cast<DWORD>(clock_list_length[p] ? clock_list_length[p] : 1) * CLOCK_VARIABLES;
    // The head clock has had all four variable numbers, so it moves to the tail and the next clock
    // starts at 0. The clocks of a port take turns this way across calls.
    if (clock_variable[p] >= CLOCK_VARIABLES) {
      WORD first = CLOCK_NONE;
      const WORD node = clock_list[p].start;
      if (queue_unlink(&first, node, &clock_list[p].start, &clock_list[p].end)) {
        queue_link_after(node, clock_list[p].end, &clock_list[p].start, &clock_list[p].end);
        // The same node is linked in again, and the index table is set to match it.
        if (first < CLOCK_MAX) clock_qindex[p][first] = node;
      }
      clock_variable[p] = 0;
    }
    WORD c = CLOCK_NONE;
    queue_forward(&c, clock_list[p].start);
    RDU_CLOCK* rc = c < CLOCK_MAX ? t.clock(c) : nullptr;
    if (rc == nullptr) {
      REPORT_ERROR(RPT_FATAL, "");
      return 0;
    }
    const WORD variable = clock_variable[p];
    bool addressed = false;
    DWORD walked = 0;
    for (WORD node = rc->statdev_list[p].start; node != 0xFFFF;) {
      SDVIDX sdv = SDVIDX_NULL;
      const WORD next = queueSDV_forward(QUEUESDV_NO_USER, &sdv, node);
      {
        STATDEV_WRITE(w, sdv);
        // Only the devices that hold this clock under the current variable number are addressed,
        // because one time escape serves them all.
        if (w.sd != nullptr && w.sd->clk.variable[c] == variable) {
          // The first device gets "%12D" and later ones "%-13D", so several units share one time
          // escape. The room asked for is one byte more for the extra dash.
          if (!addressed ? out.left() > 4 : out.left() > 5)
            addressed = out.put(addressed ? "%%-%uD" : "%%%uD", w.sd->id) || addressed;
          // Counted down for each matching device, whether or not its address still fitted.
          if (refresh_count && *refresh_count) --*refresh_count;
        }
      }
      // Ends the walk when a node leads to itself or after 4096 steps, so a damaged list cannot
      // keep the locks held forever.
      if (next == node || ++walked > kMaxListWalk) {
        REPORT_ERROR(RPT_FATAL, "");
        break;
      }
      node = next;
    }
    // Without an address, no time escape is written and the pass counts as empty.
    if (addressed) {
      BYTE mode_digit = 0, tally = 0;
      switch (rc->mode) {
        case 2:
        case 3:
          mode_digit = rc->direction == 0 ? 3 : 4;
          tally = rc->mode == 3 ? 2 : 0;
          break;
        default:
          // A clock in any other mode shows the running time: digit 9 while a time source is
          // followed, 0 while the time is frozen.
          mode_digit = follow ? 9 : 0;
          break;
      }
      const BYTE fps = rc->fps ? rc->fps : 1;
      RTIME now = freeze_time;
      // Frozen time has its fraction in thousandths and is scaled to frames: 500 at 25 per second
      // becomes 12. The DWORD holds the product, which can exceed 16 bits.
      if (follow)
        get_current_time(&now, fps);
      else
        now.wFraction = static_cast<WORD>(static_cast<DWORD>(freeze_time.wFraction) * fps / 1000);
      // The adjustment is applied at the clock's own rate, to running and frozen time alike, and
      // wraps at midnight.
      now = rc->adj_ctrl ? time_sub(now, rc->adjustment, fps) : time_add(now, rc->adjustment, fps);
      if (out.left() > 15) put_time(out, variable, now, fps, mode_digit, tally);
    }
    // Advanced even when no device matched, so the next pass or call tries the next number. The
    // loop ends as soon as something is written: a call sends one clock variable at most.
    ++clock_variable[p];
  } while (out.used() == 0 && ++passes < round);
  return out.used();
}

// ---- Port queries ----

BOOL clocks_on_port(WORD logical_port) {
  return logical_port < CLOCK_PORTS && clock_list[logical_port].start != 0xFFFF ? TRUE : FALSE;
}

WORD get_clock_count(WORD logical_port) { return logical_port < CLOCK_PORTS ? clock_list_length[logical_port] : 0; }

// Counts pairs of device and clock: two devices that both show the same three clocks give 6, where
// get_clock_count gives 3.
WORD get_clock_assignment_count(WORD logical_port) {
  const WORD count = logical_port < CLOCK_PORTS ? clock_assignment_count[logical_port] : 0;
  if (count) timer_handler_select(1, 1);
  return count;
}
