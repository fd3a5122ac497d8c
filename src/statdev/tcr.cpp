// Time-code reader: control block, control task and interrupt parser.
#include "statdev/tcr.h"

#include <cstring>
#include <mutex>

#include "exec/exec.h"
#include "exec/handle.h"
#include "exec/thread.h"
#include "platform/bformat.h"
#include "platform/dbgout.h"
#include "platform/report.h"
#include "platform/sysport.h"
#include "statdev/statdev_hooks.h"

namespace {

// Debug flags of the reader.
constexpr int TCR_DBG_CLOCK = 4;           // "4 - Clock debug"
constexpr int DBG_TCR_DUMP = 9;        // "9 - Test Tcr dump"
constexpr int DBG_TCR_FATAL = 10;      // "A - Enable fatal on no TCR hdw"

// Front-panel data event of the reader.
constexpr WORD TCR_PANEL_EVENT = 0;

// Clock-LED users of the reader.
constexpr WORD CLKLED_READER = 2;
constexpr WORD CLKLED_TIMECODE = 3;

// Reader commands.
constexpr int CMD_STATUS = 1;
constexpr int CMD_5 = 5;
constexpr int CMD_RESET = 14;
constexpr int CMD_16 = 16;
constexpr int CMD_21 = 21;
constexpr int CMD_DETECT = 19;

// The control loop treats one such wait without a wake-up as loss of the time code and sets the
// type to TCR_TC_TYPE_NONE.
constexpr DWORD TCR_WAIT_MS = 1000;
constexpr DWORD TCR_DETECT_WAIT_MS = 50;

// Sequence in progress in the byte stream.
enum class Seq { NONE, STATUS, IDENT };

constexpr int STATUS_BYTES = 12;
// Two nibbles make a byte, so a full identification fills 16 of the 17 bytes of TCR_READER::ident
// and the last one stays 0.
constexpr int IDENT_NIBBLES = 32;

// Everything of the module, zeroed by tcr_reset.
struct TcrState {
  // Its hardware_id and reader_id point into the two text buffers below, so whoever zeroes or
  // replaces this state has to set them again, as tcr_reset does.
  TCR_CB cb;
  char hardware_text[TCR_ID_TEXT_SIZE];
  char reader_text[TCR_ID_TEXT_SIZE];
  TCR_READER rd;
  HANDLE report[TCR_RPT_COUNT];
  // One row per registered user, one column per frame number; rows from frame_users on are unused
  // and null.
  HANDLE frame_report[TCR_FRAME_USERS][TCR_FRAMES_MAX];
  int frame_users;
  // Interrupt parser.
  Seq seq;
  // Bytes received since the sequence began. A status sequence can count to 13, one more than is
  // stored, so that its end sees the surplus.
  int seq_count;
  BYTE seq_bytes[IDENT_NIBBLES];
  // Position within the refresh cycle that refresh_check follows, one nibble per frame interrupt;
  // 19 means the cycle ran too long.
  int refresh_counter;
};

TcrState g{};
// Guards the control block and the frame-report users (tcrCB_access).
std::mutex tcrCB_access;
HANDLE tcrEvent = nullptr;
TASKHDL tcr_task = TASK_NONE;
// The control block's addresses go into the memory report once per process.
BOOL addresses_printed = FALSE;
HANDLE tcr_thread = nullptr;

// ---- Default port-I/O layer ----

void io_sr_sti(WORD, WORD, TCR_INTERRUPT_HANDLER, DWORD) {}
void io_sr_sei(WORD, WORD, WORD) {}
WORD io_zero_word() { return 0; }
DWORD io_zero_dword() { return 0; }
void io_nothing() {}
DWORD io_tick2() { return GetTickCount(); }
void io_delay(DWORD ms) {
  // Before tcrInit has registered the task there is no handle to delay on, and the call returns at
  // once.
  if (tcr_task != TASK_NONE) exec_task_delay(tcr_task, ms);
}
BOOL io_wait_event(DWORD ms) {
  if (!tcrEvent) return FALSE;
  return WaitForSingleObject(tcrEvent, ms) == WAIT_OBJECT_0;
}
void io_wake() {
  if (tcrEvent) SetEvent(tcrEvent);
}
void io_signal(HANDLE h) {
  if (!h) return;
  // Set and reset in succession make a pulse: the event is left unset, so a thread that starts
  // waiting afterwards waits for the next report.
  SetEvent(h);
  ResetEvent(h);
}
// Until tcrInit has registered the task (it starts just before), nothing asks it to stop.
BOOL io_task_abort() { return tcr_task != TASK_NONE && exec_task_abort(tcr_task); }
void io_clkled_register(WORD, WORD, WORD) {}
void io_clkled_callback(TCR_CLKLED_CALLBACK) {}
void io_clkled_update(WORD, BOOL) {}
void io_clkled_unregister(WORD) {}

// ---- Helpers ----

void signal_report(TCR_REPORT_EVENT e) { tcr_port_io.signal(g.report[e]); }

int frames_per_second(int type) {
  switch (type) {
    case TCR_TC_TYPE_SMPTE:
    case TCR_TC_TYPE_SMPTEDF:
      return 30;
    case TCR_TC_TYPE_EBU:
      return 25;
    default:
      // A rate of 1 keeps divisions by the rate defined and lets only frame 0 pass the range check
      // for types without a known rate.
      return 1;
  }
}

// TRUE when a time of day (frames, seconds, minutes, hours) is within the rate's
// frame count, 60, 60 and 24.
bool tcr_time_in_range(int type, const BYTE t[4]) {
  return t[TCF_FRAMES] < frames_per_second(type) && t[TCF_SECONDS] < 60 && t[TCF_MINUTES] < 60 &&
         t[TCF_HOURS] < 24;
}

// TRUE when the date bytes of a time code are a real date.
bool date_valid(const BYTE t[TCF_COUNT]) {
  // The year is kept as two bytes: century 20 and year 24 give 2024.
  const int year = t[TCF_CENTURY] * 100 + t[TCF_YEAR];
  const int len = MonthLen(year, t[TCF_MONTH]);
  return len > 0 && t[TCF_DAY] >= 1 && t[TCF_DAY] <= len && t[TCF_CENTURY] != 0;
}

// Carry limits of the eight fields of a time code: the frame rate, 60, 60, 24, then
// with a known month its days + 1, 13, 100, 100 (otherwise 1, 1, 1, 1).
void time_limits(const TCTIME& tc, int l[TCF_COUNT]) {
  const BYTE* t = tc.time;
  l[0] = frames_per_second(tc.type);
  l[1] = 60;
  l[2] = 60;
  l[3] = 24;
  const int len = MonthLen(t[TCF_CENTURY] * 100 + t[TCF_YEAR], t[TCF_MONTH]);
  // Days count from 1 and a carry happens on reaching the limit, so a month of 31 days needs 32:
  // day 31 is still valid and 32 carries. The month limit of 13 follows the same rule.
  l[4] = len ? len + 1 : 1;
  l[5] = len ? 13 : 1;
  l[6] = len ? 100 : 1;
  l[7] = len ? 100 : 1;
}

// Runs on the end byte of a status sequence. The type was already stored by the start byte, and it
// decides here both the frame limit and whether the received time is acceptable.
void finish_status_sequence() {
  TCR_READER& r = g.rd;
  // A short sequence and one with a 13th byte both end here as errors, before any of the stored
  // status, time or user bits are touched.
  if (g.seq_count != STATUS_BYTES) {
    r.tcType = TCR_TC_TYPE_ERROR;
    r.flag[TCR_FLAG_STATUS_SEQ_ERROR] = TRUE;
    return;
  }
  const BYTE* b = g.seq_bytes;
  r.dropframe = 0;
  // This sets the carry limit that frame_step uses in the interrupt. The separate timeLimit array,
  // used for the frame offset, is derived later by the task from the control block.
  switch (r.tcType) {
    case TCR_TC_TYPE_SMPTEDF:
      r.time_limit[0] = 30;
      r.dropframe = 1;
      break;
    case TCR_TC_TYPE_EBU:
      r.time_limit[0] = 25;
      break;
    case TCR_TC_TYPE_SMPTE:
      r.time_limit[0] = 30;
      break;
    default:
      r.time_limit[0] = 1;
      break;
  }
  r.readerStatus = b[0];
  r.tcErrorFlags = b[1];
  // A time out of range for its rate is not taken: the running time stays.
  const BYTE time[4] = {static_cast<BYTE>(b[2] & 0x1F), static_cast<BYTE>(b[3] & 0x3F),
                        static_cast<BYTE>(b[4] & 0x3F), static_cast<BYTE>(b[5] & 0x1F)};
  if (tcr_time_in_range(r.tcType, time)) std::memcpy(r.current_time, time, sizeof time);
  // The user bits are packed around the time: bit 5 of the frames byte and bit 5 of the hours byte
  // become bits 0 and 1, and the six bits of b[6] become bits 2 to 7.
  r.current_user[0] = static_cast<BYTE>(((b[2] >> 5) & 1) + ((b[5] >> 5) & 1) * 2 + b[6] * 4);
  // The cast drops what b[8] * 64 carries beyond eight bits, so just the two low bits of b[8] land
  // here, as bits 6 and 7. With b[8] = 0x07 the product 0x1C0 leaves 0xC0, and the next line picks
  // up the remaining 0x04 as 1.
  r.current_user[1] = static_cast<BYTE>((b[7] & 0x3F) + b[8] * 64);
  r.current_user[2] = static_cast<BYTE>(((b[8] & 0x3C) >> 2) + b[9] * 16);
  r.current_user[3] = static_cast<BYTE>(((b[9] & 0x30) >> 4) + b[10] * 4);
  r.current_user[4] = b[11] & 0x3F;
  r.flag[TCR_FLAG_STATUS_READ] = TRUE;
}

void finish_ident_sequence() {
  TCR_READER& r = g.rd;
  if (g.seq_count > IDENT_NIBBLES) {
    r.tcType = TCR_TC_TYPE_ERROR;
    r.flag[TCR_FLAG_IDENT_SEQ_ERROR] = TRUE;
    return;
  }
  // Cleared first because fewer than 32 nibbles are accepted; bytes that were not received then
  // read 0 and not as leftovers of an earlier identification.
  std::memset(r.ident, 0, sizeof r.ident);
  for (int i = 0; i < g.seq_count; ++i) {
    const BYTE nib = g.seq_bytes[i] & 0x0F;
    // The low nibble comes first: received nibbles 3 and 4 make the byte 0x43.
    r.ident[i / 2] = static_cast<BYTE>(r.ident[i / 2] | (i % 2 ? nib << 4 : nib));
  }
  r.flag[TCR_FLAG_IDENT_READ] = TRUE;
}

// A broken or overrun sequence ends at once with its error.
void abort_sequence() {
  // A broken status sequence also makes the type an error, since its start byte has already
  // replaced the type. A broken identification leaves the type alone.
  if (g.seq == Seq::STATUS) {
    g.rd.tcType = TCR_TC_TYPE_ERROR;
    g.rd.flag[TCR_FLAG_STATUS_SEQ_ERROR] = TRUE;
  } else if (g.seq == Seq::IDENT) {
    g.rd.flag[TCR_FLAG_IDENT_SEQ_ERROR] = TRUE;
  }
  // With no sequence in progress, the remaining data bytes of the broken one are ignored until a
  // new start byte arrives.
  g.seq = Seq::NONE;
  tcr_port_io.wake();
}

// Bit 7 separates data bytes from control bytes. Control bytes start and end sequences or report
// errors; data bytes are collected in seq_bytes until the matching end byte evaluates them.
void sequence_byte(BYTE data) {
  TCR_READER& r = g.rd;
  if (data & 0x80) {
    if (g.seq == Seq::NONE) return;
    // Bit 6 must alternate, set on bytes 0, 2, 4 and so on, and clear on the odd ones. One lost or
    // doubled byte breaks the alternation and is noticed at once.
    const bool even = g.seq_count % 2 == 0;
    if (((data & 0x40) != 0) != even) {
      abort_sequence();
      return;
    }
    const int limit = g.seq == Seq::STATUS ? STATUS_BYTES : IDENT_NIBBLES;
    // A 13th status byte is counted but not stored, leaving finish_status_sequence to reject the
    // count; a 14th aborts here. For an identification the 33rd nibble aborts, so the buffer
    // cannot overflow.
    const int overrun = g.seq == Seq::STATUS ? STATUS_BYTES + 1 : IDENT_NIBBLES;
    if (g.seq_count >= overrun) {
      abort_sequence();
      return;
    }
    if (g.seq_count < limit) g.seq_bytes[g.seq_count] = g.seq == Seq::STATUS ? (data & 0x3F) : (data & 0x0F);
    ++g.seq_count;
    return;
  }
  // Bits 4 to 6 select the control code. For 0x10, the start of a status sequence, the low nibble
  // carries the time-code type: 0x12 starts one with type 2, SMPTE.
  switch (data & 0x70) {
    case 0x00:
      g.seq = Seq::NONE;
      r.tcType = TCR_TC_TYPE_ERROR;
      r.flag[TCR_FLAG_STATUS_SEQ_ERROR] = TRUE;
      tcr_port_io.wake();
      break;
    case 0x10:
      g.seq = Seq::STATUS;
      g.seq_count = 0;
      r.tcType = data & 0x0F;
      // Types above EBU are folded into the error type, so the later conversion to TCR_TC_TYPE
      // stays within the enum.
      if (r.tcType > TCR_TC_TYPE_EBU) r.tcType = TCR_TC_TYPE_ERROR;
      break;
    case 0x20:
      // An end byte counts only for a sequence of its own kind; arriving with none open, or during
      // an identification, it is an error.
      if (g.seq == Seq::STATUS) {
        finish_status_sequence();
      } else {
        r.tcType = TCR_TC_TYPE_ERROR;
        r.flag[TCR_FLAG_STATUS_SEQ_ERROR] = TRUE;
      }
      g.seq = Seq::NONE;
      tcr_port_io.wake();
      break;
    case 0x30:
      g.seq = Seq::NONE;
      r.flag[TCR_FLAG_IDENT_SEQ_ERROR] = TRUE;
      tcr_port_io.wake();
      break;
    case 0x40:
      g.seq = Seq::IDENT;
      g.seq_count = 0;
      break;
    case 0x50:
      if (g.seq == Seq::IDENT) {
        finish_ident_sequence();
      } else {
        r.tcType = TCR_TC_TYPE_ERROR;
        r.flag[TCR_FLAG_IDENT_SEQ_ERROR] = TRUE;
      }
      g.seq = Seq::NONE;
      tcr_port_io.wake();
      break;
    default:
      g.seq = Seq::NONE;
      break;
  }
}

// Nibble n of a byte array, low nibble first: for the bytes 0x12, 0x34 the nibbles 0 to 3 are 2,
// 1, 4, 3.
BYTE nibble_of(const BYTE* bytes, int n) { return n % 2 ? bytes[n / 2] >> 4 : bytes[n / 2] & 0x0F; }

// Compares the running state with what the reader repeats, one nibble per frame interrupt.
// Position 0 is the type, 1 to 8 the time, 9 to 16 the first four user bytes; 17 and 18 are not
// compared. A mismatch leads the task to request the status again.
void refresh_check(BYTE data) {
  TCR_READER& r = g.rd;
  // Bit 4 marks the first nibble of a cycle and brings both sides back into step.
  if (data & 0x10) g.refresh_counter = 0;
  const int c = g.refresh_counter;
  if (c > 18) {
    // Held at 19, so that further nibbles keep raising the error until a byte with bit 4 restarts
    // the cycle.
    g.refresh_counter = 19;
    r.flag[TCR_FLAG_REFRESH_ERROR] = TRUE;
    return;
  }
  const BYTE got = data & 0x0F;
  int expected = -1;
  if (c == 0) {
    expected = r.tcType & 0x0F;
  } else if (c <= 8) {
    // Positions 1 and 2 are the frame number, which is not compared while tc_accurate is 0;
    // seconds, minutes and hours are compared regardless.
    if (c > 2 || r.tc_accurate) expected = nibble_of(r.current_time, c - 1);
  } else if (c <= 16) {
    expected = nibble_of(r.current_user, c - 9);
  }
  if (expected >= 0 && expected != got) r.flag[TCR_FLAG_REFRESH_ERROR] = TRUE;
  ++g.refresh_counter;
}

// Advances the running time on a frame interrupt. Bits 5 and 6 choose the step: 0x00 adds the
// number of frames in the low five bits, 0x20 adds one frame, and the other two move to the start
// of the next second.
void frame_step(BYTE data) {
  TCR_READER& r = g.rd;
  r.tc_accurate = 1;
  r.flag[TCR_FLAG_NEW_TIME] = TRUE;
  if (data & 0x80) r.flag[TCR_FLAG_USERBIT_CHANGE] = TRUE;
  std::memset(r.add_time, 0, sizeof r.add_time);
  const BYTE kind = data & 0x60;
  if (kind == 0x00) {
    r.add_time[TCF_FRAMES] = data & 0x1F;
  } else if (kind == 0x20) {
    r.add_time[TCF_FRAMES] = 1;
  } else {
    // To the next second: the frames run out to the limit.
    r.current_time[TCF_FRAMES] = 0;
    r.add_time[TCF_SECONDS] = 1;
    // This kind of step leaves the frame number uncertain, which makes refresh_check skip it. The
    // next frame interrupt sets the mark to 1 again unless it is of the same kind.
    if (kind == 0x60) r.tc_accurate = 0;
  }
  int carry = 0;
  for (int i = 0; i < 4; ++i) {
    // A limit of 0 would divide by zero, so it counts as 1.
    const int limit = r.time_limit[i] ? r.time_limit[i] : 1;
    int v = r.current_time[i] + r.add_time[i] + carry;
    // For SMPTE, 23:59:59 frame 29 plus one frame gives 30 / 30 = 1 carry and frame 0; the carry
    // then turns seconds, minutes and hours to 0 as well.
    carry = v / limit;
    r.current_time[i] = static_cast<BYTE>(v % limit);
  }
  // A carry out of the hours means midnight has passed. The mark stays set until new_time has a
  // date to advance.
  if (carry) r.newday = 1;
  // The comparison follows the addition because the repeated nibbles are checked against the new
  // time. With kind 0x00 the low bits are a frame count and hold no nibble to compare.
  if (kind != 0x00) refresh_check(data);
  tcr_port_io.wake();
}

void clock_debug_dump(const TCR_CB& cb, const SYSTEMTIME& st, bool failed) {
  if (!debug_flag[DBG_TCR_DUMP]) return;
  const BYTE* t = cb.ofsTime.time;
  if (debug_output_verbosity & 4)
    dbg_printf("\nTCR offset %d: %u %u %u %u %u %u %u %u", cb.frameOffset, t[0], t[1], t[2], t[3], t[4], t[5],
               t[6], t[7]);
  if (debug_output_verbosity & 2)
    dbg_printf("\n%u-%u-%u %u:%u:%u ", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  if (failed && (debug_output_verbosity & 2)) dbg_printf("(error) ");
}

// Moves a completed status sequence from the reader state into the control block. The changes are
// noted under the lock, but the recalculation, the reports and the LED update come after it is
// released: several of them take the same non-recursive mutex and would deadlock.
void status_read() {
  TCR_READER& r = g.rd;
  bool type_changed = false, user_changed = false, status_changed = false;
  {
    std::lock_guard<std::mutex> lock(tcrCB_access);
    TCR_CB& cb = g.cb;
    const TCR_TC_TYPE type = static_cast<TCR_TC_TYPE>(r.tcType <= TCR_TC_TYPE_ERROR ? r.tcType : TCR_TC_TYPE_ERROR);
    type_changed = cb.type != type;
    cb.type = type;
    user_changed = std::memcmp(cb.user_bits, r.current_user, sizeof cb.user_bits) != 0;
    std::memcpy(cb.user_bits, r.current_user, sizeof cb.user_bits);
    TCR_TC_STATUS state = TCR_TC_NOT_PRESENT;
    if (type != TCR_TC_TYPE_NONE && type != TCR_TC_TYPE_UNKNOWN) {
      const BYTE errors = r.tcErrorFlags & 0x30;
      // Both error bits together mean the code stands still; either one alone means it is
      // unstable.
      if (errors == 0x30) {
        state = TCR_TC_NOT_CHANGING;
      } else if (errors) {
        state = TCR_TC_NOT_STABLE;
      } else {
        state = TCR_TC_PRESENT;
        cb.tctime.type = type;
        // A time out of range for its rate is not taken.
        if (tcr_time_in_range(type, r.current_time)) std::memcpy(cb.tctime.time, r.current_time, 4);
      }
      if (cb.dateFormat == TCR_DATE_LEITCH) {
        tcr_leitch_date(cb.user_bits, cb.tctime.time);
      } else {
        // Without the Leitch format the user bits hold no date for this module, and a zero date is
        // what makes new_time fall back on the local date.
        std::memset(cb.tctime.time + TCF_DAY, 0, 4);
      }
    }
    status_changed = cb.tcStatus != state;
    cb.tcStatus = state;
  }
  // The limits come first, since calculateTcOffset divides by the frame limit that this call
  // stores.
  calculateTimeLimit();
  calculateTcOffset();
  if (status_changed) signal_report(TCR_RPT_TCSTATUS);
  if (type_changed) signal_report(TCR_RPT_TCTYPE);
  if (user_changed) signal_report(TCR_RPT_USERBIT);
  updateClockLED();
}

// The date by one day forward (a valid date only).
void advance_day(BYTE t[TCF_COUNT]) {
  if (!date_valid(t)) return;
  // The day is raised before the test: 28 February 2023 becomes 29, exceeds 28 and turns into 1
  // March. From 31 December 1999 the carry runs through month and year into the century and gives
  // 1 January 2000.
  if (++t[TCF_DAY] > MonthLen(t[TCF_CENTURY] * 100 + t[TCF_YEAR], t[TCF_MONTH])) {
    t[TCF_DAY] = 1;
    if (++t[TCF_MONTH] > 12) {
      t[TCF_MONTH] = 1;
      if (++t[TCF_YEAR] > 99) {
        t[TCF_YEAR] = 0;
        ++t[TCF_CENTURY];
      }
    }
  }
}

// Turns the running time into the control block's time and the offset time, sets the system clock
// if asked to, and signals the time and frame reports. An out-of-range time returns early, without
// a report.
void new_time() {
  TCR_READER& r = g.rd;
  int offset_frame = 0;
  bool set_clock = false;
  SYSTEMTIME st{};
  TCR_CB snapshot{};
  {
    std::lock_guard<std::mutex> lock(tcrCB_access);
    TCR_CB& cb = g.cb;
    // A time out of range for its rate is not taken.
    if (!tcr_time_in_range(cb.tctime.type, r.current_time)) return;
    std::memcpy(cb.tctime.time, r.current_time, 4);
    BYTE* t = cb.tctime.time;
    // While there is no date, day 0, the midnight mark stays pending and is used once a date has
    // been decoded.
    if (r.newday && t[TCF_DAY] != 0) {
      r.newday = 0;
      advance_day(t);
    }
    const bool with_date = cb.dateFormat == TCR_DATE_LEITCH && date_valid(t);
    int limit[TCF_COUNT];
    // Calculated after a possible change of day, because the day limit depends on the month now in
    // force.
    time_limits(cb.tctime, limit);
    std::memcpy(r.timeLimit, limit, sizeof limit);
    cb.ofsTime.type = cb.tctime.type;
    std::memcpy(cb.ofsTime.time, t, sizeof cb.ofsTime.time);
    // Without a valid date a carry out of the hours is dropped, and the date bytes keep the values
    // copied above.
    const int fields = with_date ? TCF_COUNT : 4;
    int carry = 0;
    for (int i = 0; i < fields; ++i) {
      int v = t[i] + r.tcOffset[i] + carry;
      carry = 0;
      // One subtraction is enough as long as time and offset are each below the limit: 29 + 29 + 1
      // = 59 leaves 29 at 30 frames.
      if (v >= limit[i]) {
        v -= limit[i];
        carry = 1;
      }
      cb.ofsTime.time[i] = static_cast<BYTE>(v);
    }
    BYTE* o = cb.ofsTime.time;
    if (with_date) {
      // Carried day and month fields come out as 0 though they count from 1. From 31 December the
      // day reaches its limit 32 and the month 13; both become 0 and are raised to 1 here, for 1
      // January.
      if (o[TCF_DAY] == 0) o[TCF_DAY] = 1;
      if (o[TCF_MONTH] == 0) o[TCF_MONTH] = 1;
      st.wYear = static_cast<WORD>(o[TCF_CENTURY] * 100 + o[TCF_YEAR]);
      st.wMonth = o[TCF_MONTH];
      st.wDay = o[TCF_DAY];
      set_clock = true;
    } else {
      GetLocalTime(&st);
      const int secs = o[TCF_HOURS] * 3600 + o[TCF_MINUTES] * 60 + o[TCF_SECONDS];
      // Near midnight the local date may not match the time code's day.
      set_clock = secs > 1 && secs < 86400 - 2;
    }
    st.wDayOfWeek = 0;
    st.wHour = o[TCF_HOURS];
    st.wMinute = o[TCF_MINUTES];
    st.wSecond = o[TCF_SECONDS];
    offset_frame = o[TCF_FRAMES];
    st.wMilliseconds = static_cast<WORD>(frame2ms(cb.ofsTime.type, offset_frame));
    // Requiring frame 0 limits clock setting to the start of a second, and it also needs
    // synchronisation switched on and a good time code.
    set_clock = set_clock && cb.clockSync && offset_frame == 0 && cb.tcStatus == TCR_TC_PRESENT;
    // The copy lets the debug dump run after the lock has been released.
    snapshot = cb;
  }
  if (set_clock) {
    const DWORD count = tcr_port_io.inta_count();
    // The unsigned difference stays right when the tick counter wraps around.
    const DWORD elapsed = tcr_port_io.tick2() - tcr_port_io.inta_time();
    bool failed = false;
    // The time is fresh enough only if exactly one interrupt was counted since the last reset and
    // at most 9 units of tick2 have passed; otherwise this update is skipped and counted.
    if (count == 1 && elapsed <= 9) {
      failed = !SetLocalTime(&st);
    } else {
      ++r.missed_interrupts;
    }
    // Reset after a skipped update too, so the next attempt counts from here.
    tcr_port_io.inta_count_reset();
    clock_debug_dump(snapshot, st, failed);
  }
  signal_report(TCR_RPT_TIME);
  // Guards the frame-report table against tcrSetFrameReportHandle. A replacement signal operation
  // must not call back into functions that take this lock. The frame compared is the one with the
  // offset applied.
  std::lock_guard<std::mutex> lock(tcrCB_access);
  if (offset_frame < TCR_FRAMES_MAX) {
    for (int u = 0; u < g.frame_users && u < TCR_FRAME_USERS; ++u) {
      if (g.frame_report[u][offset_frame]) tcr_port_io.signal(g.frame_report[u][offset_frame]);
    }
  }
}

// TRUE when the flag was set (and clears it).
bool take(TCR_FLAG f) {
  if (!g.rd.flag[f]) return false;
  // Cleared before the caller acts on it, so a flag raised again during that work leads to another
  // pass.
  g.rd.flag[f] = FALSE;
  return true;
}

// Reader detection; TRUE when a reader answers.
bool detect_reader() {
  TCR_PORT_IO& io = tcr_port_io;
  int status = io.inp(TCR_STATUS_PORT);
  // A reader that is not ready gets one more chance after 50 ms.
  if (!(status & TCR_STATUS_READY)) {
    io.delay(TCR_DETECT_WAIT_MS);
    status = io.inp(TCR_STATUS_PORT);
  }
  if (!(status & TCR_STATUS_READY)) return false;
  io.outp(TCR_DATA_PORT, CMD_DETECT);
  io.delay(TCR_DETECT_WAIT_MS);
  status = io.inp(TCR_STATUS_PORT);
  int data = io.inp(TCR_DATA_PORT);
  // The answer must show the ready bit, clear bits 6 and 7, and bit 0 of the data set.
  if (!(status & TCR_STATUS_READY) || (status & 0xC0) || !(data & 1)) return false;
  // The values of these two reads are discarded; the status read after them decides, and its bit
  // 0x20 must be clear.
  io.inp(TCR_STATUS_PORT);
  io.inp(TCR_DATA_PORT);
  status = io.inp(TCR_STATUS_PORT);
  return !(status & 0x20);
}

}  // namespace

void tcr_queue_command(int cmd) {
  // Each command is one bit, so queueing a pending command again changes nothing: command 5 is
  // 0x20. Numbers outside 0 to 31 are ignored.
  if (cmd >= 0 && cmd < 32) g.rd.tcr_cmds |= 1u << cmd;
}

// With these defaults the module identity reads 0, so the control task ends with TCR_NO_HARDWARE,
// and the interrupt count of 0 keeps new_time from setting the clock.
const TCR_PORT_IO tcr_port_io_default = {
    .inp = inp,
    .outp = outp,
    .sr_sti = io_sr_sti,
    .sr_sei = io_sr_sei,
    .sr_module_id = io_zero_word,
    .sr_module_rv = io_zero_word,
    .inta_count = io_zero_dword,
    .inta_count_reset = io_nothing,
    .inta_time = io_zero_dword,
    .tick2 = io_tick2,
    .delay = io_delay,
    .wait_event = io_wait_event,
    .wake = io_wake,
    .signal = io_signal,
    .task_abort = io_task_abort,
    .comled_wait = io_nothing,
    .clkled_register = io_clkled_register,
    .clkled_callback_register = io_clkled_callback,
    .clkled_update = io_clkled_update,
    .clkled_unregister = io_clkled_unregister,
};
// A writable copy whose operations can be replaced. tcr_reset, and tcrInit through it, restore the
// defaults, so replacements must be installed after those calls.
TCR_PORT_IO tcr_port_io = tcr_port_io_default;

// ---- Tables ----

int frame2ms(int type, int frame) {
  if (frame < 0 || frame >= TCR_FRAMES_MAX) return 0;
  switch (type) {
    case TCR_TC_TYPE_SMPTE:
    case TCR_TC_TYPE_SMPTEDF:
      // Adding 15, half the divisor, rounds to the nearest millisecond: frame 1 gives 33, frame 2
      // gives 67 and frame 29 gives 967.
      return (frame * 1000 + 15) / 30;
    case TCR_TC_TYPE_EBU:
      return frame < 25 ? frame * 40 : 0;
    default:
      return 0;
  }
}

int MonthLen(int year, int month) {
  static const int len[2][12] = {{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
                                 {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};
  if (month < 1 || month > 12) return 0;
  // Under the Gregorian rule 2000 is a leap year and 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return len[leap][month - 1];
}

BOOL tcr_leitch_date(const BYTE u[4], BYTE t[TCF_COUNT]) {
  // Decimal digits sit in separate nibbles, units and tens apart. The bytes 0x50, 0x62, 0x40, 0x20
  // give day 5 + 2 * 10 = 25, month 2 + 10 = 12 and year 4 + 2 * 10 = 24, that is 25 December
  // 2024.
  const int day = (u[0] >> 4) + ((u[1] >> 4) & 3) * 10;
  const int month = (u[1] & 0x0F) + ((u[1] & 0x40) ? 10 : 0);
  const int year = (u[2] >> 4) + (u[3] >> 4) * 10;
  // Two-digit years 80 to 99 belong to the 1900s, 00 to 79 to the 2000s.
  const int century = year > 79 ? 19 : 20;
  const int len = MonthLen(century * 100 + year, month);
  if (len == 0 || day < 1 || day > len || year > 99) {
    std::memset(t + TCF_DAY, 0, 4);
    return FALSE;
  }
  t[TCF_DAY] = static_cast<BYTE>(day);
  t[TCF_MONTH] = static_cast<BYTE>(month);
  t[TCF_YEAR] = static_cast<BYTE>(year);
  t[TCF_CENTURY] = static_cast<BYTE>(century);
  return TRUE;
}

void calculateTimeLimit() {
  std::lock_guard<std::mutex> lock(tcrCB_access);
  time_limits(g.cb.tctime, g.rd.timeLimit);
}

void calculateTcOffset() {
  std::lock_guard<std::mutex> lock(tcrCB_access);
  int* o = g.rd.tcOffset;
  int v = g.cb.frameOffset < 0 ? -g.cb.frameOffset : g.cb.frameOffset;
  const int fps = g.rd.timeLimit[0] > 0 ? g.rd.timeLimit[0] : 1;
  // Splits the frame count into time fields: 2000 frames at 30 per second leave 20 frames and 66
  // seconds, stored as 20 frames, 6 seconds, 1 minute and 0 hours. Whole days are dropped.
  o[0] = v % fps;
  v /= fps;
  o[1] = v % 60;
  v /= 60;
  o[2] = v % 60;
  v /= 60;
  o[3] = v % 24;
  o[4] = o[5] = o[6] = o[7] = 0;
}

void sendNextCmd() {
  // The position in this list decides priority, not the order of queueing. One command goes out
  // per call, and the caller must have seen the ready bit.
  static const BYTE order[] = {19, 9, 10, 11, 12, 13, 20, 1, 2, 3, 4, 5, 6, 7, 8, 14, 15, 16, 17, 18, 21, 0};
  for (BYTE cmd : order) {
    if (g.rd.tcr_cmds & (1u << cmd)) {
      g.rd.tcr_cmds &= ~(1u << cmd);
      tcr_port_io.outp(TCR_DATA_PORT, cmd);
      return;
    }
  }
  // Reached when no listed command is pending. Clearing drops bits 22 to 31, which are not in the
  // list and would otherwise stay pending for good.
  g.rd.tcr_cmds = 0;
}

// Copies the fields without checking them; a time code without a date gives year, month and day 0.
void TimecodeToSystemtime(const TCTIME* tc, SYSTEMTIME* st) {
  const BYTE* t = tc->time;
  st->wYear = static_cast<WORD>(t[TCF_CENTURY] * 100 + t[TCF_YEAR]);
  st->wMonth = t[TCF_MONTH];
  st->wDay = t[TCF_DAY];
  st->wDayOfWeek = 0;
  st->wHour = t[TCF_HOURS];
  st->wMinute = t[TCF_MINUTES];
  st->wSecond = t[TCF_SECONDS];
  st->wMilliseconds = static_cast<WORD>(frame2ms(tc->type, t[TCF_FRAMES]));
}

// ---- Interrupt ----

void tcrInterrupt(WORD, BYTE cause, DWORD) {
  TCR_READER& r = g.rd;
  // The data byte is read once for every cause, and the branches below work on that value.
  const BYTE data = static_cast<BYTE>(tcr_port_io.inp(TCR_DATA_PORT));
  // The top two bits of the cause tell how to read the data byte: condition bits, command
  // readiness, a frame step, or part of a sequence.
  switch (cause & 0xC0) {
    case 0x00:
      if (data & 0x01) r.flag[TCR_FLAG_RESET] = TRUE;
      if (data & 0x02) r.flag[TCR_FLAG_TYPE_CHANGE] = TRUE;
      if (data & 0x04) r.flag[TCR_FLAG_BITSTREAM_ERROR] = TRUE;
      if (data & 0x08) r.flag[TCR_FLAG_STATUS_CHANGE] = TRUE;
      if (data & 0x10) r.flag[TCR_FLAG_TIMEINC_ERROR] = TRUE;
      tcr_port_io.wake();
      break;
    case 0x40:
      r.flag[TCR_FLAG_CMD_AVAILABLE] = TRUE;
      tcr_port_io.wake();
      break;
    case 0x80:
      frame_step(data);
      break;
    default:
      sequence_byte(data);
      break;
  }
}

// ---- Task ----

void tcr_handle_flags() {
  TCR_READER& r = g.rd;
  // This flag just serves to wake the task; the control loop checks the ready bit itself and sends
  // the next command.
  take(TCR_FLAG_CMD_AVAILABLE);
  if (take(TCR_FLAG_USERBIT_CHANGE)) tcr_queue_command(CMD_STATUS);
  if (take(TCR_FLAG_RESET)) {
    tcr_queue_command(CMD_RESET);
    tcr_queue_command(CMD_5);
  }
  if (take(TCR_FLAG_REFRESH_ERROR)) tcr_queue_command(CMD_STATUS);
  if (take(TCR_FLAG_TYPE_CHANGE)) tcr_queue_command(CMD_STATUS);
  if (take(TCR_FLAG_BITSTREAM_ERROR)) {
    tcr_queue_command(CMD_STATUS);
    signal_report(TCR_RPT_BITSTREAMERROR);
  }
  if (take(TCR_FLAG_STATUS_CHANGE)) tcr_queue_command(CMD_STATUS);
  if (take(TCR_FLAG_TIMEINC_ERROR)) tcr_queue_command(CMD_STATUS);
  // An identification received in full is the proof that the reader works, and it is what sets the
  // status to TCR_READER_OKAY.
  if (take(TCR_FLAG_IDENT_READ)) {
    tcr_queue_command(CMD_16);
    tcr_queue_command(CMD_21);
    tcr_queue_command(CMD_STATUS);
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(tcrCB_access);
      changed = g.cb.status != TCR_READER_OKAY;
      g.cb.status = TCR_READER_OKAY;
    }
    if (changed) signal_report(TCR_RPT_STATUS);
  }
  // Handled before the new time, so that new_time checks and offsets the time with the type and
  // limits of the latest status.
  if (take(TCR_FLAG_STATUS_READ)) status_read();
  if (take(TCR_FLAG_NEW_TIME)) new_time();
  (void)r;
}

void* tcrCtrlTask(void*) {
  TCR_PORT_IO& io = tcr_port_io;
  {
    std::lock_guard<std::mutex> lock(tcrCB_access);
    std::memset(g.rd.tcOffset, 0, sizeof g.rd.tcOffset);
  }
  io.comled_wait();
  const WORD id = io.sr_module_id();
  const WORD rv = io.sr_module_rv();
  {
    std::lock_guard<std::mutex> lock(tcrCB_access);
    MySnprintf(g.hardware_text, sizeof g.hardware_text, "mod:%u, ver:%u", id, rv);
  }
  // Module 1 needs revision 3 or later, modules 2 and 3 revision 1 or later; any other identity
  // ends the task.
  const bool supported = (id == 1 && rv > 2) || ((id == 2 || id == 3) && rv > 0);
  if (!supported) {
    {
      std::lock_guard<std::mutex> lock(tcrCB_access);
      g.cb.status = TCR_NO_HARDWARE;
    }
    REPORT_ERROR(RPT_WARNING, "no TCR support on 12544 module");
    updateClockLED();
    return nullptr;
  }
  if (!detect_reader()) {
    {
      std::lock_guard<std::mutex> lock(tcrCB_access);
      g.cb.status = TCR_NO_READER;
    }
    REPORT_ERROR(RPT_WARNING, "no time code reader installed");
    updateClockLED();
    return nullptr;
  }
  // The handler is installed before its interrupts are enabled, so the first interrupt already
  // finds it.
  io.sr_sti(TCR_SR_PORT, 0xFF, tcrInterrupt, 0);
  io.sr_sei(TCR_SR_PORT, 0xFF, 0xFF);
  io.outp(TCR_DATA_PORT, CMD_RESET);
  tcr_queue_command(CMD_5);
  while (!io.task_abort()) {
    if (io.wait_event(TCR_WAIT_MS)) {
      tcr_handle_flags();
    } else {
      bool changed = false;
      {
        std::lock_guard<std::mutex> lock(tcrCB_access);
        // The report goes out on the first time-out after a code was present, not on each further
        // silent second.
        changed = g.cb.type != TCR_TC_TYPE_NONE;
        g.cb.type = TCR_TC_TYPE_NONE;
      }
      if (changed) signal_report(TCR_RPT_TCTYPE);
      updateClockLED();
    }
    // At most one command is sent per pass, after handling the flags that may have queued it.
    if ((io.inp(TCR_STATUS_PORT) & TCR_STATUS_READY) && g.rd.tcr_cmds) sendNextCmd();
  }
  return nullptr;
}

static void* tcr_task_entry(void* arg) {
  tcrCtrlTask(arg);
  if (tcr_thread) exec_task_unregister(tcr_thread);
  return nullptr;
}

void tcrInit() {
  tcr_reset();
  // An auto-reset event, created once and kept over later calls. It has to exist before the thread
  // starts, because io_wait_event returns at once without it and the loop would run without
  // waiting.
  if (!tcrEvent) tcrEvent = CreateEvent(nullptr, FALSE, FALSE, "tcrEvent signal");
  const HANDLE thread = tcr_thread = __beginthread(tcr_task_entry, 8192, nullptr, __FILE__, __LINE__);
  if (!thread) {
    REPORT_ERROR(RPT_FATAL, "can't setup TCR control task");
    return;
  }
  if (!SetThreadPriority(thread, 1)) REPORT_ERROR(RPT_FATAL, "can't set TCR control task priority");
  tcr_task = exec_task_register(thread, __FILE__, __LINE__, 0);
}

// ---- Control block and settings ----

void tcr_reset() {
  std::lock_guard<std::mutex> lock(tcrCB_access);
  // Clears the text pointers and limits too, hence the assignments below. The event, the task and
  // the thread handle are outside this state and survive.
  g = TcrState{};
  g.cb.hardware_id = g.hardware_text;
  g.cb.reader_id = g.reader_text;
  // One frame per second until a status sequence brings a type with a known rate.
  g.rd.time_limit[0] = 1;
  g.rd.time_limit[1] = 60;
  g.rd.time_limit[2] = 60;
  g.rd.time_limit[3] = 24;
  for (int& l : g.rd.timeLimit) l = 1;
  g.rd.timeLimit[1] = g.rd.timeLimit[2] = 60;
  g.rd.timeLimit[3] = 24;
  tcr_port_io = tcr_port_io_default;
}

const TCR_READER* tcr_reader() { return &g.rd; }

void tcrGetCB(TCR_CB* cb) {
  // The caller must not already hold tcrCB_access. The copied text pointers still refer to the
  // module's own buffers.
  std::lock_guard<std::mutex> lock(tcrCB_access);
  *cb = g.cb;
}

// Gives out the live block without the lock, so its fields can change while they are being read;
// tcrGetCB gives a consistent copy.
TCR_CB* tcrGetCBptr() { return &g.cb; }

BOOLEAN tcrClockSync(BOOLEAN enable) {
  if (!addresses_printed) {
    addresses_printed = TRUE;
    dbm_printf("\ntcrCB:%08lx tcrOffset:%08lx tcrLimit:%08lx ", reinterpret_cast<unsigned long>(&g.cb),
               reinterpret_cast<unsigned long>(g.rd.tcOffset), reinterpret_cast<unsigned long>(g.rd.timeLimit));
  }
  const BOOLEAN old = g.cb.clockSync;
  g.cb.clockSync = enable;
  // The LED is updated on an actual change, since switching between needed and not needed
  // registers or unregisters its users.
  if (old != enable) updateClockLED();
  return old;
}

BOOLEAN tcrAccurateTimeNeeded(BOOLEAN needed) {
  const BOOLEAN old = g.cb.tcrNeeded;
  g.cb.tcrNeeded = needed;
  if (old != needed) updateClockLED();
  return old;
}

TCR_DATE_FORMAT tcrSetDateFormat(TCR_DATE_FORMAT format) {
  const TCR_DATE_FORMAT old = g.cb.dateFormat;
  // An unknown format counts as none. The date bytes follow at the next status sequence, where the
  // date is decoded.
  g.cb.dateFormat = (format >= TCR_DATE_NONE && format <= TCR_DATE_SMPTE) ? format : TCR_DATE_NONE;
  return old;
}

int tcrSetClockOffset(int frames) {
  const int old = g.cb.frameOffset;
  if (old != frames) {
    g.cb.frameOffset = frames;
    // Limits before offset, as in status_read: the offset is split by the frame limit calculated
    // here.
    calculateTimeLimit();
    calculateTcOffset();
  }
  return old;
}

HANDLE tcrSetReportHandle(TCR_REPORT_EVENT event, HANDLE handle) {
  if (event < 0 || event >= TCR_RPT_COUNT) return nullptr;
  const HANDLE old = g.report[event];
  g.report[event] = handle;
  return old;
}

HANDLE tcrSetFrameReportHandle(int frame, HANDLE handle) {
  bool refused = false;
  HANDLE old = nullptr;
  {
    std::lock_guard<std::mutex> lock(tcrCB_access);
    // The refusal is noted here and reported after the lock is released.
    if (g.frame_users >= TCR_FRAME_USERS) {
      refused = true;
    } else {
      if (frame >= 0 && frame < TCR_FRAMES_MAX) {
        old = g.frame_report[g.frame_users][frame];
        g.frame_report[g.frame_users][frame] = handle;
      }
      // Each accepted call uses up a row, even one with a frame outside 0 to 29, which stores no
      // handle. As the row is new, the returned old handle is null.
      ++g.frame_users;
    }
  }
  if (refused) REPORT_ERROR(RPT_FATAL, "");
  return old;
}

// ---- Clock LED ----

void updateClockLED() {
  TCR_CB cb;
  // Works on a copy so that the LED and panel calls run without the lock. Callers must have
  // released tcrCB_access, because this takes it.
  tcrGetCB(&cb);
  if (debug_flag[TCR_DBG_CLOCK])
    dbg_printf("\nupdClockLED (%ld): reqd=%ld sync=%ld sts=%ld tcrsts=%ld ", 0L, static_cast<long>(cb.tcrNeeded),
               static_cast<long>(cb.clockSync), static_cast<long>(cb.status), static_cast<long>(cb.tcStatus));
  TCR_PORT_IO& io = tcr_port_io;
  // The LEDs are in use while either accurate time or clock synchronisation is requested;
  // otherwise both users are unregistered.
  if (cb.tcrNeeded || cb.clockSync) {
    io.clkled_register(CLKLED_READER, 2, 0);
    io.clkled_register(CLKLED_TIMECODE, 2, 2);
    io.clkled_callback_register(tcrClkLEDEvent);
    const BOOL reader_good = cb.status == TCR_READER_OKAY;
    const BOOL code_good = cb.tcStatus == TCR_TC_PRESENT;
    io.clkled_update(CLKLED_READER, reader_good);
    io.clkled_update(CLKLED_TIMECODE, code_good);
    // The panel receives 1 when reader and time code are both good, 2 when either is not, and 0
    // from the other branch when the reader is not in use.
    statdev_hooks.zez_data_event(0, TCR_PANEL_EVENT, 0, "TCR", nullptr, 1,
                                 static_cast<DWORD>(reader_good && code_good ? 1 : 2));
  } else {
    if (debug_flag[TCR_DBG_CLOCK]) dbg_printf("unregister ");
    statdev_hooks.zez_data_event(0, TCR_PANEL_EVENT, 0, "TCR", nullptr, 1, static_cast<DWORD>(0));
    io.clkled_unregister(CLKLED_READER);
    io.clkled_unregister(CLKLED_TIMECODE);
  }
}

void tcrClkLEDEvent(WORD user) {
  if (!debug_flag[DBG_TCR_FATAL]) return;
  // The loss of the time code alone is reported only with the dump flag set as well; the loss of
  // the reader needs just the fatal flag.
  if (user != CLKLED_READER && !debug_flag[DBG_TCR_DUMP]) return;
  REPORT_ERROR(RPT_SOFTWARE, "TCR hardware lost");
  // The reader keeps no diagnostic event counters here: the dumps have nothing to show.
  tcr_port_io.delay(10000);
  REPORT_ERROR(RPT_FATAL, "TCR hardware lost");
}
