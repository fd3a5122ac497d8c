// Time-code reader: detection, the interrupt parser and the control task against a
// fake reader board.
#include "statdev/tcr.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <array>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/report.h"
#include "platform/sysport.h"
#include "statdev/statdev_hooks.h"

namespace QMX_UNITY_ID {

namespace {

// The fake board: status and data ports, module identity, interrupt-A statistics and
// a script of wake-ups for the task.
struct FakeBoard {
  // Module 1 at revision 3 is a supported pair, so a test that leaves these two alone gets past
  // the hardware check and on to the reader's detection.
  WORD module_id = 1;
  WORD module_rv = 3;
  std::deque<int> status_reads;  // answers of the status port, then status_default
  int status_default = 0;
  std::deque<int> data_reads;  // answers of the data port, then 0
  std::vector<int> commands;   // bytes written to the data port
  TCR_INTERRUPT_HANDLER handler = nullptr;
  WORD handler_port = 0;
  // A count of 1 lets frame 0 set the clock; a test that wants a missed interrupt raises it to 2.
  DWORD inta_count = 1;
  DWORD inta_time = 100;
  DWORD tick2 = 104;
  int resets = 0;
  // One entry per wait of the task: run it, then answer woken (TRUE) or time-out.
  std::deque<std::pair<std::function<void()>, BOOL>> waits;
  std::vector<HANDLE> signals;
  std::vector<std::string> leds;
  int wakes = 0;
};

// The entries of tcr_port_io are plain functions without a context argument, so they reach the
// current test's board through this pointer. It is null between tests, and the fakes do not check
// it.
FakeBoard* board = nullptr;

// Any port other than the status port is answered from the data queue. Scripted answers are used
// up in order; after that the status port repeats status_default and the data port gives 0.
int fb_inp(WORD port) {
  std::deque<int>& q = port == TCR_STATUS_PORT ? board->status_reads : board->data_reads;
  if (q.empty()) return port == TCR_STATUS_PORT ? board->status_default : 0;
  const int v = q.front();
  q.pop_front();
  return v;
}
// Writes to other ports are dropped, so `commands` holds command bytes only.
void fb_outp(WORD port, int value) {
  if (port == TCR_DATA_PORT) board->commands.push_back(value);
}
void fb_sti(WORD port, WORD, TCR_INTERRUPT_HANDLER h, DWORD) {
  board->handler_port = port;
  board->handler = h;
}
void fb_sei(WORD, WORD, WORD) {}
WORD fb_id() { return board->module_id; }
WORD fb_rv() { return board->module_rv; }
DWORD fb_inta_count() { return board->inta_count; }
void fb_inta_reset() { ++board->resets; }
DWORD fb_inta_time() { return board->inta_time; }
DWORD fb_tick2() { return board->tick2; }
void fb_delay(DWORD) {}
// Plays one step of the script. The entry is copied and removed before its function runs, so that
// function may itself add steps, and fb_abort already sees the shortened queue. An empty script
// answers as a time-out.
BOOL fb_wait(DWORD) {
  if (board->waits.empty()) return FALSE;
  auto w = board->waits.front();
  board->waits.pop_front();
  if (w.first) w.first();
  return w.second;
}
void fb_wake() { ++board->wakes; }
void fb_signal(HANDLE h) { board->signals.push_back(h); }
// Tells the task to stop once the script is used up. That lets tcrCtrlTask run on the test's own
// thread and return; the number of entries in `waits` limits how long it goes on.
BOOL fb_abort() { return board->waits.empty(); }
void fb_nothing() {}
// The LED calls share one list of short texts, so their order can be checked too: unit 2 gives
// "reg2", then "upd2+" or "upd2-" for good or bad, then "unreg2".
void fb_led_register(WORD u, WORD, WORD) { board->leds.push_back("reg" + std::to_string(u)); }
void fb_led_callback(TCR_CLKLED_CALLBACK) {}
void fb_led_update(WORD u, BOOL good) { board->leds.push_back("upd" + std::to_string(u) + (good ? "+" : "-")); }
void fb_led_unregister(WORD u) { board->leds.push_back("unreg" + std::to_string(u)); }

std::vector<DWORD> panel_values;
// Each panel announcement must carry the name TCR and exactly one value; that value is kept in
// call order.
BOOL fake_data_event(WORD, WORD, WORD, const char* name1, const char*, unsigned count, ...) {
  EXPECT_STREQ(name1, "TCR");
  EXPECT_EQ(count, 1);
  va_list ap;
  va_start(ap, count);
  panel_values.push_back(va_arg(ap, DWORD));
  va_end(ap);
  return TRUE;
}

std::vector<struct timeval> clock_sets;
// Records the setting instead of changing the machine's clock, and returns 0 for success.
int fake_clock_set(const struct timeval* tv) {
  clock_sets.push_back(*tv);
  return 0;
}

// Hours, minutes and seconds of a recorded clock setting, in local time.
std::array<int, 3> local_hms(const struct timeval& tv) {
  const time_t t = tv.tv_sec;
  struct tm lt {};
  localtime_r(&t, &lt);
  return {lt.tm_hour, lt.tm_min, lt.tm_sec};
}

// Turns a number into a recognisable handle. These handles are only stored and compared here, so
// they need not belong to a real object.
HANDLE h(uintptr_t n) { return reinterpret_cast<HANDLE>(n); }

// Installs the fake board and clears the reader's state around each test. Tests that loop over
// cases assign a new FakeBoard to fb_ and call SetUp again, because flags, type and handles kept
// by the reader would otherwise carry over from one case to the next. Such a loop must fill in its
// case after the assignment, which wipes the scripted answers.
class Tcr : public ::testing::Test {
 protected:
  void SetUp() override {
    tcr_reset();
    board = &fb_;
    tcr_port_io = TCR_PORT_IO{
        .inp = fb_inp,
        .outp = fb_outp,
        .sr_sti = fb_sti,
        .sr_sei = fb_sei,
        .sr_module_id = fb_id,
        .sr_module_rv = fb_rv,
        .inta_count = fb_inta_count,
        .inta_count_reset = fb_inta_reset,
        .inta_time = fb_inta_time,
        .tick2 = fb_tick2,
        .delay = fb_delay,
        .wait_event = fb_wait,
        .wake = fb_wake,
        .signal = fb_signal,
        .task_abort = fb_abort,
        .comled_wait = fb_nothing,
        .clkled_register = fb_led_register,
        .clkled_callback_register = fb_led_callback,
        .clkled_update = fb_led_update,
        .clkled_unregister = fb_led_unregister,
    };
    statdev_hooks.zez_data_event = fake_data_event;
    sysport_clock.set = fake_clock_set;
    panel_values.clear();
    clock_sets.clear();
  }
  void TearDown() override {
    tcr_reset();
    statdev_hooks = statdev_hooks_default;
    sysport_clock = sysport_clock_system;
    // Cleared last: a fake called during the steps above would still need a board to work on.
    board = nullptr;
  }
  // One interrupt with its data byte.
  static void irq(BYTE cause, BYTE data) {
    // The byte has to be queued before the handler is called, since the handler fetches it from
    // the data port during the call and would read 0 from an empty queue.
    board->data_reads.push_back(data);
    tcrInterrupt(TCR_SR_PORT, cause, 0);
  }
  // Sends a whole status message: a start byte with the type in its low nibble, the data bytes,
  // then the closing 0x20. Data values must stay below 0x40, because the two top bits carry the
  // framing.
  static void status_sequence(int type, const std::vector<BYTE>& bytes) {
    irq(0xC0, static_cast<BYTE>(0x10 | type));
    // Bit 0x80 marks a data byte and bit 0x40 is set on even positions only, which is how the
    // parser notices a lost byte. The values 0x01, 0x00, 0x3B go out as 0xC1, 0x80, 0xFB.
    for (size_t i = 0; i < bytes.size(); ++i) irq(0xC0, static_cast<BYTE>(0x80 | (i % 2 == 0 ? 0x40 : 0) | bytes[i]));
    irq(0xC0, 0x20);
  }
  // Fetches a copy of the control block; call it again after each step, as an earlier copy does
  // not follow later changes.
  static TCR_CB cb() {
    TCR_CB c;
    tcrGetCB(&c);
    return c;
  }
  FakeBoard fb_;
};

// ---- Detection ----

struct ModuleCase {
  WORD id, rv;
  bool supported;
};

TEST_F(Tcr, ModuleTypeAndRevisionDecideSupport) {
  // Module 1 is refused at revision 2 and accepted at 3, while modules 2 and 3 are accepted from
  // revision 1. A high revision does not help an unknown module, as 4 with 5 shows.
  const ModuleCase cases[] = {{1, 2, false}, {1, 3, true}, {2, 1, true}, {3, 1, true},
                              {2, 0, false}, {4, 5, false}, {0, 0, false}};
  for (const ModuleCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mod " << c.id << " rev " << c.rv);
    fb_ = FakeBoard{};
    SetUp();
    fb_.module_id = c.id;
    fb_.module_rv = c.rv;
    tcrCtrlTask(nullptr);  // the status port reads 0: no reader
    const TCR_CB c2 = cb();
    EXPECT_EQ(c2.status, c.supported ? TCR_NO_READER : TCR_NO_HARDWARE);
    EXPECT_EQ(std::string(c2.hardware_id), "mod:" + std::to_string(c.id) + ", ver:" + std::to_string(c.rv));
  }
}

TEST_F(Tcr, ReaderAnsweringCommand19IsPresent) {
  fb_.status_reads = {0x10, 0x10, 0x10, 0x10};
  // Detection reads the data port twice: the first answer needs bit 0 set, the second is 0 here.
  // Both queues must hold their answers in this order.
  fb_.data_reads = {0x01, 0x00};
  // Once the four scripted answers are gone the port keeps reading ready, which the commands sent
  // after detection depend on.
  fb_.status_default = 0x10;
  // One wake-up after start: the pending command goes out while the port is ready.
  fb_.waits.push_back({nullptr, TRUE});
  tcrCtrlTask(nullptr);
  EXPECT_EQ(fb_.handler_port, TCR_SR_PORT);
  EXPECT_EQ(fb_.handler, &tcrInterrupt);
  ASSERT_EQ(fb_.commands, (std::vector<int>{19, 14, 5}));
}

TEST_F(Tcr, ReaderStatusBitsRejectDetection) {
  struct Case {
    std::deque<int> status, data;
    const char* what;
  };
  // Each row spoils one condition and keeps the answers before it good, so the rows fail at
  // successive points of the detection. Bit 0x10 is the ready bit: in the last row 0x30 is ready
  // but has 0x20 set as well.
  const Case cases[] = {
      {{0x00, 0x00}, {}, "ready clear on both reads"},
      {{0x10, 0x10}, {0x00}, "data bit 0 clear"},
      {{0x10, 0x50}, {0x01}, "bit 0x40 set"},
      {{0x10, 0x10, 0x00, 0x30}, {0x01, 0x00}, "bit 0x20 on the last read"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fb_ = FakeBoard{};
    SetUp();
    fb_.status_reads = c.status;
    fb_.data_reads = c.data;
    tcrCtrlTask(nullptr);
    EXPECT_EQ(cb().status, TCR_NO_READER);
    // The interrupt handler may be installed only after a reader was found.
    EXPECT_EQ(fb_.handler, nullptr);
  }
}

// ---- Parser ----

TEST_F(Tcr, StatusSequenceOfTwelveBytes) {
  status_sequence(3, {0x01, 0x00, 0x3B, 0x05, 0x06, 0x07, 0, 0, 0, 0, 0, 0});
  const TCR_READER* r = tcr_reader();
  EXPECT_EQ(r->tcType, 3);
  EXPECT_EQ(r->time_limit[0], 30);
  EXPECT_EQ(r->dropframe, 1);
  // The frame byte holds two things: of 0x3B the low five bits give frame 27, below the limit of
  // 30, and bit 0x20 goes to the user bits checked next.
  EXPECT_EQ(r->current_time[0], 0x3B & 0x1F);
  EXPECT_EQ(r->current_user[0], 1);  // b2 bit 5
  EXPECT_EQ(r->current_time[1], 5);
  EXPECT_TRUE(r->flag[TCR_FLAG_STATUS_READ]);
  EXPECT_FALSE(r->flag[TCR_FLAG_STATUS_SEQ_ERROR]);
}

TEST_F(Tcr, StatusSequenceOfThirteenBytesIsAnError) {
  // One byte too many spoils the whole message: the type 2 of the start byte is replaced by the
  // error type and the message does not count as read.
  status_sequence(2, std::vector<BYTE>(13, 0));
  EXPECT_EQ(tcr_reader()->tcType, TCR_TC_TYPE_ERROR);
  EXPECT_TRUE(tcr_reader()->flag[TCR_FLAG_STATUS_SEQ_ERROR]);
  EXPECT_FALSE(tcr_reader()->flag[TCR_FLAG_STATUS_READ]);
}

TEST_F(Tcr, TypeNibbleAboveFourCountsAsError) {
  for (int t : {5, 9, 15}) {
    // The start byte alone sets the type; no data bytes or closing byte are needed for it to show.
    irq(0xC0, static_cast<BYTE>(0x10 | t));
    EXPECT_EQ(tcr_reader()->tcType, TCR_TC_TYPE_ERROR);
  }
}

TEST_F(Tcr, IdentitySequencePacksNibbles) {
  irq(0xC0, 0x40);
  // The same alternation of bit 0x40 as in a status message. Values are packed in pairs with the
  // first in the low nibble, so 1 and 2 become 0x21 and six values fill three bytes.
  for (int i = 1; i <= 6; ++i) irq(0xC0, static_cast<BYTE>(0x80 | ((i - 1) % 2 == 0 ? 0x40 : 0) | i));
  irq(0xC0, 0x50);
  const BYTE want[TCR_IDENT_SIZE] = {0x21, 0x43, 0x65};
  EXPECT_EQ(std::memcmp(tcr_reader()->ident, want, sizeof want), 0);
  EXPECT_TRUE(tcr_reader()->flag[TCR_FLAG_IDENT_READ]);
}

TEST_F(Tcr, BrokenAlternationEndsSequence) {
  irq(0xC0, 0x10 | 2);
  irq(0xC0, 0x80);  // bit 0x40 clear at position 0
  EXPECT_TRUE(tcr_reader()->flag[TCR_FLAG_STATUS_SEQ_ERROR]);
  EXPECT_EQ(tcr_reader()->tcType, TCR_TC_TYPE_ERROR);
}

TEST_F(Tcr, FrameStepToNextSecondWrapsTheDay) {
  // Bytes 2 to 5 are frame, seconds, minutes and hours, so this is 23:59:59 at frame 10.
  status_sequence(2, {0, 0, 10, 59, 59, 23, 0, 0, 0, 0, 0, 0});
  // Data 0x40 steps to frame 0 of the next second wherever the frame count stands. From 23:59:59
  // the carry runs through every field and marks a new day.
  irq(0x80, 0x40);
  const TCR_READER* r = tcr_reader();
  EXPECT_EQ(r->current_time[0], 0);
  EXPECT_EQ(r->current_time[1], 0);
  EXPECT_EQ(r->current_time[2], 0);
  EXPECT_EQ(r->current_time[3], 0);
  EXPECT_EQ(r->newday, 1);
  EXPECT_TRUE(r->flag[TCR_FLAG_NEW_TIME]);
}

TEST_F(Tcr, RefreshNibbleChecked) {
  status_sequence(2, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  irq(0x80, 0x20 | 0x10 | 2);  // restart: counter 0 compares the type, 2
  EXPECT_FALSE(tcr_reader()->flag[TCR_FLAG_REFRESH_ERROR]);
  // Bit 0x10 restarts the counter again, so 7 is compared with the type once more and not with a
  // later nibble.
  irq(0x80, 0x20 | 0x10 | 7);  // wrong type nibble
  EXPECT_TRUE(tcr_reader()->flag[TCR_FLAG_REFRESH_ERROR]);
}

TEST_F(Tcr, ReaderEventBitsSetFlags) {
  const std::pair<BYTE, TCR_FLAG> cases[] = {{0x01, TCR_FLAG_RESET},
                                             {0x02, TCR_FLAG_TYPE_CHANGE},
                                             {0x04, TCR_FLAG_BITSTREAM_ERROR},
                                             {0x08, TCR_FLAG_STATUS_CHANGE},
                                             {0x10, TCR_FLAG_TIMEINC_ERROR}};
  for (const auto& [bit, flag] : cases) {
    fb_ = FakeBoard{};
    SetUp();
    irq(0x00, bit);
    // Goes through all flags, so a bit that also raised a flag of another event would be caught.
    for (int f = 0; f < TCR_FLAG_COUNT; ++f) EXPECT_EQ(tcr_reader()->flag[f], f == flag ? TRUE : FALSE) << f;
    EXPECT_EQ(fb_.wakes, 1);
  }
}

// ---- Task ----

TEST_F(Tcr, CommandsGoOutInPriorityOrder) {
  irq(0x80, 0x80 | 0x20);  // user-bit change: command 1
  irq(0x00, 0x01);         // reset: 14 and 5
  // Turns the flags left by the two interrupts into pending commands; nothing is queued before
  // this call.
  tcr_handle_flags();
  fb_.commands.clear();
  // One call more than there are commands: the last finds nothing pending and must write nothing.
  for (int i = 0; i < 4; ++i) sendNextCmd();
  EXPECT_EQ(fb_.commands, (std::vector<int>{1, 5, 14}));
  fb_.commands.clear();
  // Queued as 1, 14, 9 but sent as 9, 1, 14: a fixed priority decides, neither the order of
  // queueing nor the command number.
  for (int c : {1, 14, 9}) tcr_queue_command(c);
  for (int i = 0; i < 4; ++i) sendNextCmd();
  EXPECT_EQ(fb_.commands, (std::vector<int>{9, 1, 14}));
  EXPECT_EQ(tcr_reader()->tcr_cmds, 0u);
}

TEST_F(Tcr, LeitchDate) {
  BYTE t[TCF_COUNT] = {};
  // The high nibble of the first byte is the day's units and bits 4 and 5 of the second its tens:
  // 0x30 and 0x22 give 3 + 2 * 10 = 23. The low nibble of the second byte is the month, 2.
  const BYTE u[4] = {0x30, 0x22, 0x40, 0x20};
  ASSERT_TRUE(tcr_leitch_date(u, t));
  EXPECT_EQ(t[TCF_DAY], 23);
  EXPECT_EQ(t[TCF_MONTH], 2);
  EXPECT_EQ(t[TCF_YEAR], 24);
  EXPECT_EQ(t[TCF_CENTURY], 20);
  // Bit 0x40 of the second byte adds ten to the month: 0x52 is month 2 + 10 = 12, with day tens of
  // 1.
  const BYTE u2[4] = {0x30, 0x52, 0x40, 0x20};
  ASSERT_TRUE(tcr_leitch_date(u2, t));
  EXPECT_EQ(t[TCF_DAY], 13);
  EXPECT_EQ(t[TCF_MONTH], 12);
  // Month 25 (0x4F: 15 + 10) and day 45 (0xF0 + 3 * 10) carry no date.
  const BYTE bad_month[4] = {0x10, 0x4F, 0x40, 0x20};
  const BYTE bad_day[4] = {0xF0, 0x32, 0x40, 0x20};
  for (const BYTE* b : {bad_month, bad_day}) {
    EXPECT_FALSE(tcr_leitch_date(b, t));
    // The array still holds the 13 and 12 of the last good date, so the zeros prove that a refused
    // date clears the result.
    EXPECT_EQ(t[TCF_DAY] | t[TCF_MONTH] | t[TCF_YEAR] | t[TCF_CENTURY], 0);
  }
}

TEST_F(Tcr, MonthLengthsAndFrameTimes) {
  // The full Gregorian rule: 2000 is a leap year because 400 divides it, 1900 is not. Months
  // outside 1 to 12 have length 0.
  EXPECT_EQ(MonthLen(2024, 2), 29);
  EXPECT_EQ(MonthLen(2023, 2), 28);
  EXPECT_EQ(MonthLen(2000, 2), 29);
  EXPECT_EQ(MonthLen(1900, 2), 28);
  EXPECT_EQ(MonthLen(2023, 0), 0);
  EXPECT_EQ(MonthLen(2023, 13), 0);
  // Types 2 and 3 count 30 frames to the second and round to the nearest millisecond: two frames
  // are 66.7, so 67. Type 4 counts 25, so frame 24 is 960.
  EXPECT_EQ(frame2ms(2, 1), 33);
  EXPECT_EQ(frame2ms(3, 2), 67);
  EXPECT_EQ(frame2ms(3, 29), 967);
  EXPECT_EQ(frame2ms(4, 24), 960);
  // Frame numbers start at 0, so 25 is already past the end at 25 frames per second and gives 0,
  // as 30 does for type 2.
  EXPECT_EQ(frame2ms(4, 25), 0);
  EXPECT_EQ(frame2ms(1, 5), 0);
  EXPECT_EQ(frame2ms(2, 30), 0);
  EXPECT_EQ(frame2ms(9, 3), 0);
}

class TcrClock : public Tcr {
 protected:
  // Time code present at hh:mm:ss, frame `frame`, type SMPTE.
  void present(BYTE hh, BYTE mm, BYTE ss, BYTE frame, const std::vector<BYTE>& user_tail = {}) {
    std::vector<BYTE> b = {0, 0, frame, ss, mm, hh, 0, 0, 0, 0, 0, 0};
    // The tail is copied from byte 6 on and may hold at most six bytes, as the message has twelve.
    for (size_t i = 0; i < user_tail.size(); ++i) b[6 + i] = user_tail[i];
    status_sequence(2, b);
    tcr_handle_flags();
  }
};

TEST_F(TcrClock, FrameZeroSetsClockOnceWhenInterruptCountIsOne) {
  tcrClockSync(TRUE);
  present(12, 30, 10, 0);
  EXPECT_EQ(cb().tcStatus, TCR_TC_PRESENT);
  irq(0x80, 0x20);  // frame 1
  irq(0x80, 0x40);  // next second, frame 0
  // Both interrupts are handled in one pass, yet the clock is set once, to the second that has
  // just begun.
  tcr_handle_flags();
  ASSERT_EQ(clock_sets.size(), 1u);
  EXPECT_EQ(local_hms(clock_sets[0]), (std::array<int, 3>{12, 30, 11}));
  EXPECT_EQ(fb_.resets, 1);
  // More than one interrupt since the last reset means the time of frame 0 can't be trusted: the
  // clock is left alone and the miss is counted, but the count is still reset for the next try.
  fb_.inta_count = 2;
  irq(0x80, 0x40);
  tcr_handle_flags();
  EXPECT_EQ(clock_sets.size(), 1u);
  EXPECT_EQ(tcr_reader()->missed_interrupts, 1u);
  EXPECT_EQ(fb_.resets, 2);
}

TEST_F(TcrClock, LeitchDateOutOfRangeSetsNoDateAndNoClock) {
  tcrClockSync(TRUE);
  tcrSetDateFormat(TCR_DATE_LEITCH);
  // u1 = (b7 & 0x3F) + b8 * 64: 0x4F is month 25.
  present(23, 59, 59, 0, {0x04, 0x0F, 0x01, 0x08, 0, 0});
  EXPECT_EQ(cb().tctime.time[TCF_MONTH], 0);
  EXPECT_EQ(cb().tctime.time[TCF_DAY], 0);
  irq(0x80, 0x40);  // midnight without a date: no clock
  tcr_handle_flags();
  EXPECT_TRUE(clock_sets.empty());
}

TEST_F(TcrClock, TimeOutOfRangeIsNotTaken) {
  tcrClockSync(TRUE);
  // The good time that both refused messages below must leave in place.
  present(12, 0, 0, 0);
  present(31, 63, 0, 0);  // hours 31, minutes 63
  present(12, 0, 0, 31);  // frame 31 at 30 frames per second
  EXPECT_EQ(cb().tctime.time[TCF_HOURS], 12);
  EXPECT_EQ(cb().tctime.time[TCF_MINUTES], 0);
  EXPECT_EQ(tcr_reader()->current_time[TCF_HOURS], 12);
  EXPECT_EQ(tcr_reader()->current_time[TCF_FRAMES], 0);
  irq(0x80, 0x00);  // step of 0 frames: the kept time, not the refused one, sets the clock
  tcr_handle_flags();
  // A single setting also shows that none of the three status messages set the clock by itself.
  ASSERT_EQ(clock_sets.size(), 1u);
  EXPECT_EQ(local_hms(clock_sets[0]), (std::array<int, 3>{12, 0, 0}));
}

TEST_F(Tcr, SilenceOfOneSecondClearsType) {
  tcrSetReportHandle(TCR_RPT_TCTYPE, h(77));
  fb_.status_reads = {0x10, 0x10, 0x10, 0x10};
  fb_.data_reads = {0x01, 0x00};
  // The message arrives during the wait, as real interrupts would, and the wait then ends as
  // woken.
  fb_.waits.push_back({[] { status_sequence(2, std::vector<BYTE>(12, 0)); }, TRUE});
  // The function runs before the time-out is returned, so it still sees the type; only the silence
  // that follows clears it.
  fb_.waits.push_back({[] { EXPECT_EQ(cb().type, TCR_TC_TYPE_SMPTE); }, FALSE});
  tcrCtrlTask(nullptr);
  EXPECT_EQ(cb().type, TCR_TC_TYPE_NONE);
  int type_signals = 0;
  for (HANDLE s : fb_.signals) type_signals += s == h(77);
  EXPECT_EQ(type_signals, 2);  // to SMPTE, then to none
}

// ---- Registrations and indications ----

TEST_F(Tcr, FrameReportUsersAtMostSixteen) {
  EXPECT_EQ(tcrSetFrameReportHandle(0, h(100)), nullptr);
  // User 0 asks for a new place instead of replacing a handle, so the second call returns null too
  // and both handles stay registered.
  EXPECT_EQ(tcrSetFrameReportHandle(0, h(101)), nullptr);
  for (int u = 2; u < TCR_FRAME_USERS; ++u) tcrSetFrameReportHandle(0, h(100 + u));
  // Switched off around the refused call, where an error is expected, and restored at once so that
  // other tests keep their setting.
  const BOOL saved_fatal = error_fatal;
  error_fatal = FALSE;
  EXPECT_EQ(tcrSetFrameReportHandle(0, h(999)), nullptr);  // 17th: refused
  error_fatal = saved_fatal;
  // Starts at frame 29, so a single step reaches the limit of 30 and wraps to frame 0.
  status_sequence(2, {0, 0, 29, 0, 0, 1, 0, 0, 0, 0, 0, 0});
  tcr_handle_flags();
  // Drops the signals raised by the status message, leaving those of the step to frame 0.
  fb_.signals.clear();
  irq(0x80, 0x20);  // to frame 0
  tcr_handle_flags();
  // Frame users have numbers from 100 up. The refused handle 999 would pass this filter as well,
  // so a count of 16 proves that it was not registered.
  std::vector<HANDLE> frames;
  for (HANDLE s : fb_.signals)
    if (reinterpret_cast<uintptr_t>(s) >= 100) frames.push_back(s);
  ASSERT_EQ(frames.size(), 16u);
  EXPECT_EQ(frames[0], h(100));
  EXPECT_EQ(frames[1], h(101));
}

TEST_F(Tcr, ClockLedAndPanelFollowState) {
  tcrClockSync(TRUE);
  // The panel value is 2 while synchronisation is on without time code, 1 once reader and time
  // code are good, and 0 when it is off.
  EXPECT_EQ(panel_values, (std::vector<DWORD>{2}));
  irq(0xC0, 0x40);
  // An identity message without data bytes is enough to count as read.
  irq(0xC0, 0x50);  // identity read: reader okay
  tcr_handle_flags();
  status_sequence(2, std::vector<BYTE>(12, 0));
  tcr_handle_flags();
  EXPECT_EQ(panel_values.back(), 1u);
  fb_.leds.clear();
  tcrClockSync(FALSE);
  EXPECT_EQ(panel_values.back(), 0u);
  EXPECT_EQ(fb_.leds, (std::vector<std::string>{"unreg2", "unreg3"}));
}

TEST_F(Tcr, SettersReturnOldValues) {
  EXPECT_EQ(tcrSetDateFormat(TCR_DATE_LEITCH), TCR_DATE_NONE);
  // A format outside the enumeration is stored as TCR_DATE_NONE, while the call still returns the
  // previous format.
  EXPECT_EQ(tcrSetDateFormat(static_cast<TCR_DATE_FORMAT>(7)), TCR_DATE_LEITCH);
  EXPECT_EQ(cb().dateFormat, TCR_DATE_NONE);
  EXPECT_EQ(tcrSetClockOffset(1), 0);
  EXPECT_EQ(tcr_reader()->tcOffset[0], 0);  // one frame in a 1-frame second
  EXPECT_EQ(tcrSetReportHandle(TCR_RPT_TIME, h(5)), nullptr);
  EXPECT_EQ(tcrSetReportHandle(TCR_RPT_TIME, h(6)), h(5));
  // An unknown event has no place for a handle, so null comes back although handle 6 is registered
  // for TCR_RPT_TIME.
  EXPECT_EQ(tcrSetReportHandle(static_cast<TCR_REPORT_EVENT>(9), h(6)), nullptr);
  EXPECT_EQ(tcrAccurateTimeNeeded(TRUE), FALSE);
}

}  // namespace

}  // namespace QMX_UNITY_ID
