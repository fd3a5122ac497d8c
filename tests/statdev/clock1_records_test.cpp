// Named clocks: the CS, QT, QY, TS and YS records, "clock.dat", time arithmetic and the
// time-code state.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "clock1_test_util.h"

namespace QMX_UNITY_ID {

namespace {

using namespace clocktest;
using sdvtest::captured;
using sdvtest::count_of;

// ---- CS ----

TEST_F(ClockTest, NewClockIsCreatedAndStoredOnce) {
  // Mode '1' with the default frame-rate code "29" and zero adjustment. The code is the highest
  // frame number, so the clock must come out with 30 frames a second.
  const std::string record = cs_record("STUDIO", '1');
  WORD used = 0;
  const std::string out = captured([&] { used = run_record(clock_create, record); });
  EXPECT_EQ(used, record.size());
  EXPECT_EQ(index_of("STUDIO"), 0);
  const RDU_CLOCK c = clock_copy(0);
  EXPECT_EQ(c.fps, 30);
  EXPECT_EQ(c.mode, 1);
  EXPECT_EQ(c.adjustment.wHour + c.adjustment.wMinute + c.adjustment.wSecond + c.adjustment.wFraction, 0);
  // 0xFFFF is the end mark of a queue, so a start of 0xFFFF means that no device on that port
  // shows the new clock yet.
  for (const QUEUE_START& q : c.statdev_list) EXPECT_EQ(q.start, 0xFFFF);
  ASSERT_EQ(calls.stored.size(), 1u);
  // The store must receive the record byte for byte, NULs included, not a form rebuilt from the
  // table.
  EXPECT_EQ(calls.stored[0], record);
  EXPECT_EQ(calls.pages, (std::vector<std::string>{"Clocks and", "Clocks for"}));
  char name[40];
  // The result is the length without the terminator: "STUDIO" gives 6.
  EXPECT_EQ(get_clock_name(name, sizeof name, 0), 6);
  EXPECT_STREQ(name, "STUDIO");

  // The same record again changes nothing and stores nothing.
  captured([&] { run_record(clock_create, record); });
  EXPECT_EQ(calls.stored.size(), 1u);
  // A changed field is taken and stored.
  const std::string changed = cs_record("STUDIO", '2', "24", "00001005", '1', '1');
  captured([&] { run_record(clock_create, changed); });
  ASSERT_EQ(calls.stored.size(), 2u);
  EXPECT_EQ(calls.stored[1], changed);
  // clock_copy returns a snapshot, so a second one is needed to see the update. Code "24" gives 25
  // frames, and the adjustment "00001005" reads as hh 00, mm 00, ss 10, ff 05.
  const RDU_CLOCK d = clock_copy(0);
  EXPECT_EQ(d.mode, 2);
  EXPECT_EQ(d.direction, 1);
  EXPECT_EQ(d.adj_ctrl, 1);
  EXPECT_EQ(d.fps, 25);
  EXPECT_EQ(d.adjustment.wSecond, 10);
  EXPECT_EQ(d.adjustment.wFraction, 5);
  // Without a length pointer the record is applied but neither stored nor deleted.
  captured([&] { run_record(clock_create, cs_record("OTHER", '1'), false); });
  EXPECT_NE(index_of("OTHER"), CLOCK_NONE);
  EXPECT_EQ(calls.stored.size(), 2u);
}

TEST_F(ClockTest, ModeZeroDeletesAKnownClockOnly) {
  // Deleting an unknown name still consumes the whole record, but it must neither reach the store
  // nor create an entry.
  captured([] { EXPECT_EQ(run_record(clock_create, cs_record("NOPE", '0')), cs_record("NOPE", '0').size()); });
  EXPECT_TRUE(calls.stored.empty());
  EXPECT_TRUE(calls.deleted.empty());
  EXPECT_EQ(index_of("NOPE"), CLOCK_NONE);

  const WORD a = define("A");
  const SDVIDX d = make_display("D1", "K1", 5);
  evaluate(d, {{"A", {1, 2}}});
  // The port is read before the delete so that the same port can be checked afterwards. The
  // assertion on it is fatal because a port without clocks would make the later checks
  // meaningless.
  const WORD p = port_of(d);
  ASSERT_TRUE(clocks_on_port(p));
  const std::string del = cs_record("A", '0');
  captured([&] { run_record(clock_create, del); });
  EXPECT_EQ(index_of("A"), CLOCK_NONE);
  EXPECT_FALSE(array_item_used(atp_clock, a));
  ASSERT_EQ(calls.deleted.size(), 1u);
  EXPECT_EQ(calls.deleted[0], del);
  // A was the only clock on this port, so the delete must empty the port's clock list and bring
  // its assignment count back to 0.
  EXPECT_FALSE(clocks_on_port(p));
  EXPECT_EQ(get_clock_assignment_count(p), 0);
  // Deleting must also clean the device's own control data. A queue index left behind would point
  // at a freed node, and a primary left at A would name a clock that is gone.
  const CLOCK_CTRL k = clk_of(d);
  EXPECT_EQ(k.qindex[a], CLOCK_NONE);
  EXPECT_EQ(k.variable[a], CLOCK_BYTE_NONE);
  EXPECT_EQ(k.primary, CLOCK_NONE);
  // Walks the queues themselves and compares them with the counts, node indexes and assignment
  // bits, which catches leftovers that the single checks above do not cover.
  EXPECT_TRUE(lists_consistent({d}));
}

TEST_F(ClockTest, SixtyFifthClockIsRefusedButStored) {
  // Fills the table in order, each clock taking the next index. The assertion is fatal because the
  // refusal below needs a table that is exactly full.
  for (int i = 0; i < CLOCK_MAX; ++i) ASSERT_EQ(define(("C" + std::to_string(i)).c_str()), i);
  std::string out = captured([] { run_record(clock_create, cs_record("C64", '1')); });
  EXPECT_NE(out.find("Too many clocks"), std::string::npos) << out;
  EXPECT_EQ(index_of("C64"), CLOCK_NONE);
  // CLOCK_MAX accepted records plus the refused one: storing does not depend on finding a free
  // index.
  EXPECT_EQ(calls.stored.size(), CLOCK_MAX + 1u);
  EXPECT_EQ(array_used(atp_clock), CLOCK_MAX);
  // A freed index is taken again.
  captured([] { run_record(clock_create, cs_record("C10", '0')); });
  // In a full table, index 10 is the only one free after C10 is deleted, so the new clock must
  // land there.
  EXPECT_EQ(define("NEW"), 10);
}

TEST_F(ClockTest, MalformedClockRecordsChangeNothing) {
  // "ABC" and its NUL take 4 bytes, and the fixed fields take 15: five digits, two for the
  // frame-rate code and eight for the adjustment. Cutting at 4 + 14 therefore loses the last
  // adjustment digit.
  const std::string good = cs_record("ABC", '1');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"no terminator", std::string("ABCDEF")},
      {"empty name", cs_record("", '1')},
      {"name of 27", cs_record(std::string(27, 'N'), '1')},
      {"fields cut", good.substr(0, 4 + 14)},
      {"nothing", std::string()},
  };
  for (const Case& c : cases) {
    WORD used = 0;
    const std::string out = captured([&] { used = run_record(clock_create, c.bytes); });
    // A bad record is consumed to its end, so none of its bytes are left to be taken as the next
    // record. Empty content gives 0.
    EXPECT_EQ(used, c.bytes.size()) << c.what;
    EXPECT_NE(out.find("Bad clock record"), std::string::npos) << c.what;
  }
  EXPECT_EQ(array_used(atp_clock), 0);
  EXPECT_TRUE(calls.stored.empty());
  // Texts missing at the end: the record runs to the end of the content.
  const std::string short_texts = good.substr(0, 4 + 16 + 2);
  WORD used = 0;
  captured([&] { used = run_record(clock_create, short_texts); });
  EXPECT_EQ(used, short_texts.size());
  EXPECT_EQ(index_of("ABC"), 0);
  // A 26-character name is the longest.
  EXPECT_NE(define(std::string(26, 'L').c_str()), CLOCK_NONE);
}

// ---- QT and QY ----

TEST_F(ClockTest, QueriesAskForReportsAndConsumeNothing) {
  // run_record presets the length to 0xFFFF, so a 0 here shows that the handler wrote it.
  EXPECT_EQ(run_record(clock_time_request, ""), 0);
  EXPECT_EQ(calls.ext_time, 1);
  EXPECT_EQ(calls.time_reports, 1);
  EXPECT_EQ(run_record(clock_date_request, ""), 0);
  EXPECT_EQ(calls.ext_date, 1);
  EXPECT_EQ(calls.date_reports, 1);
  // Still 1 from the time query: a date query must not send a time report as well.
  EXPECT_EQ(calls.time_reports, 1);
}

// ---- TS and "clock.dat" ----

struct TsCase {
  char flag;
  // Expected clock_time_sync: 0 is internal, 1 external and 2 automatic.
  int sync;
  bool advance;
  // What clock_time_synched gives back. It is built from the settings, not kept from the record,
  // so '2' and 'x' come back as '0'.
  char synched;
};

TEST_F(ClockTest, TimeSetFlagsGiveSettingsFileAndCharacter) {
  // The expected values follow the digit's bits: 4 turns frame advance on, and of the low two bits
  // 3 gives sync 1, 1 gives sync 2, and 0 or 2 give sync 0. So '5' is 4 + 1: sync 2 with advance.
  const TsCase cases[] = {
      {'7', 1, true, '7'}, {'1', 2, false, '1'}, {'0', 0, false, '0'}, {'3', 1, false, '3'},
      {'5', 2, true, '5'}, {'4', 0, true, '4'}, {'2', 0, false, '0'}, {'x', 0, false, '0'},
  };
  for (const TsCase& c : cases) {
    // One flag and ten blanks make the full 11 bytes. A blank time changes the settings only,
    // which is why no system clock setting is expected after the loop.
    const std::string record = std::string(1, c.flag) + "          ";
    WORD used = 0;
    captured([&] { used = run_record(clock_time_set, record); });
    EXPECT_EQ(used, 11);
    EXPECT_EQ(clock_time_sync, c.sync) << c.flag;
    EXPECT_EQ(clock_frame_advance, c.advance ? TRUE : FALSE) << c.flag;
    EXPECT_EQ(clock_time_synched(), c.synched) << c.flag;
    // The file holds time sync, date sync and frame advance, in that order, as 4-byte integers.
    // The date sync is written along with the others although this record does not carry it.
    EXPECT_EQ(read_file(unit_path("clock.dat")), le3(c.sync, clock_date_sync, c.advance ? 1 : 0)) << c.flag;
    EXPECT_EQ(tcrGetCBptr()->clockSync, c.sync != 0 ? TRUE : FALSE) << c.flag;
    EXPECT_EQ(tcrGetCBptr()->frameOffset, c.advance ? 1 : 0) << c.flag;
  }
  EXPECT_TRUE(calls.clock_sets.empty());
  EXPECT_EQ(calls.updates, 8);
  EXPECT_EQ(calls.time_reports, 8);
  // The temporary file used for the rewrite must not be left behind.
  EXPECT_NE(access(unit_path("clock.tmp").c_str(), F_OK), 0);
}

TEST_F(ClockTest, TimeSetSetsTheClockAtTheFrameRate) {
  // Flag '0', then 10:20:30, frame 12, code "24". At 25 frames a second, frame 12 is 12 / 25 s =
  // 480 ms.
  captured([] { run_record(clock_time_set, "01020301224"); });
  ASSERT_EQ(calls.clock_sets.size(), 1u);
  const std::tm tm = local_of(calls.clock_sets[0]);
  EXPECT_EQ(tm.tm_hour, 10);
  EXPECT_EQ(tm.tm_min, 20);
  EXPECT_EQ(tm.tm_sec, 30);
  EXPECT_EQ(calls.clock_sets[0].tv_usec / 1000, 480);
}

TEST_F(ClockTest, TimeSetOutOfRangeLeavesTheClockAlone) {
  // One field is out of range in each: hour 99, minute 60, second 60, frame 25 at 25 frames a
  // second, and frame 30 at 30. Frames count from 0, so a frame equal to the rate is already too
  // large.
  const char* cases[] = {"79920301224", "71060301224", "71020601224", "71020302524", "72359593029"};
  for (const char* record : cases) {
    // Removing the file and resetting the sync makes each round prove that its own record wrote
    // both. Otherwise the results of the round before would satisfy the checks.
    unlink(unit_path("clock.dat").c_str());
    clock_time_sync = CTS_INT;
    const std::string out = captured([&] { run_record(clock_time_set, record); });
    EXPECT_NE(out.find("Time set out of range"), std::string::npos) << record;
    // The settings part still applies.
    EXPECT_EQ(clock_time_sync, CTS_EXT) << record;
    EXPECT_EQ(read_file(unit_path("clock.dat")), le3(1, 0, 1)) << record;
  }
  EXPECT_TRUE(calls.clock_sets.empty());
  EXPECT_EQ(calls.updates, 5);
  // The largest valid values set the clock.
  captured([] { run_record(clock_time_set, "12359592429"); });
  ASSERT_EQ(calls.clock_sets.size(), 1u);
  EXPECT_EQ(local_of(calls.clock_sets[0]).tm_hour, 23);
  EXPECT_EQ(local_of(calls.clock_sets[0]).tm_sec, 59);
  EXPECT_EQ(clock_time_sync, CTS_AUTO);
}

TEST_F(ClockTest, ShortTimeAndDateRecordsChangeNothing) {
  const std::string out = captured([] {
    // 7 of 11 bytes, and below it 1 of 10. Both start with a flag that would change a setting if
    // it were applied before the length check.
    EXPECT_EQ(run_record(clock_time_set, "7102030"), 7);
    EXPECT_EQ(run_record(clock_date_set, "2"), 1);
  });
  EXPECT_NE(out.find("Short time set record"), std::string::npos);
  EXPECT_NE(out.find("Short date set record"), std::string::npos);
  EXPECT_EQ(clock_time_sync, CTS_INT);
  EXPECT_EQ(clock_date_sync, CDS_INT);
  EXPECT_NE(access(unit_path("clock.dat").c_str(), F_OK), 0);
  EXPECT_TRUE(calls.clock_sets.empty());
}

TEST_F(ClockTest, DateSourceSurvivesARestart) {
  captured([] { EXPECT_EQ(run_record(clock_date_set, "2         "), 10); });
  EXPECT_EQ(clock_date_sync, CDS_SMPTE);
  EXPECT_EQ(read_file(unit_path("clock.dat")), le3(0, 2, 0));
  EXPECT_EQ(calls.updates, 1);
  EXPECT_EQ(calls.time_reports, 1);
  // A date set is answered with a time report, not a date report.
  EXPECT_EQ(calls.date_reports, 0);
  tcr_reset();
  // Clearing the variable and the reader imitates a fresh start, so SMPTE can only come back from
  // the file.
  clock_date_sync = CDS_INT;
  const std::string out = captured([] { ASSERT_TRUE(clock_init()); });
  EXPECT_NE(out.find("\nConfigured to follow SMPTE date clock"), std::string::npos) << out;
  EXPECT_NE(out.find("\nConfigured to follow internal time clock "), std::string::npos) << out;
  EXPECT_NE(out.find("\nClock frame advance is off"), std::string::npos) << out;
  EXPECT_EQ(tcrGetCBptr()->dateFormat, TCR_DATE_SMPTE);
  EXPECT_EQ(clock_date_sync, CDS_SMPTE);
}

TEST_F(ClockTest, RestartTakesEveryValidSetting) {
  captured([] {
    run_record(clock_time_set, "7          ");
    run_record(clock_date_set, "1         ");
  });
  // With the reader cleared, the clock sync, frame offset and date format checked at the end must
  // have been put back by clock_init.
  tcr_reset();
  const std::string out = captured([] { clock_init(); });
  EXPECT_EQ(clock_time_sync, CTS_EXT);
  EXPECT_EQ(clock_date_sync, CDS_LEITCH);
  EXPECT_TRUE(clock_frame_advance);
  EXPECT_EQ(clock_time_synched(), '7');
  EXPECT_NE(out.find("\nConfigured to always follow the external time clock "), std::string::npos);
  EXPECT_NE(out.find("\nClock frame advance is ON"), std::string::npos);
  EXPECT_TRUE(tcrGetCBptr()->clockSync);
  EXPECT_EQ(tcrGetCBptr()->frameOffset, 1);
  EXPECT_EQ(tcrGetCBptr()->dateFormat, TCR_DATE_LEITCH);
}

TEST_F(ClockTest, DateSetChecksTheDate) {
  struct Case {
    const char* record;
    bool set;
  } cases[] = {
      {"0202402293", true},  {"0202302293", false}, {"0202413013", false}, {"0202400013", false},
      {"0202404313", false}, {"0202412313", true},
  };
  // A record is a source digit, yyyymmdd and one more digit. 29 February passes in 2024 but not in
  // 2023; months 13 and 00 and 31 April are refused; 31 December passes.
  for (const Case& c : cases) {
    const size_t before = calls.clock_sets.size();
    const std::string out = captured([&] { run_record(clock_date_set, c.record); });
    EXPECT_EQ(calls.clock_sets.size(), before + (c.set ? 1 : 0)) << c.record;
    EXPECT_EQ(out.find("Date set out of range") == std::string::npos, c.set) << c.record;
  }
  ASSERT_FALSE(calls.clock_sets.empty());
  const std::tm tm = local_of(calls.clock_sets[0]);
  EXPECT_EQ(tm.tm_year + 1900, 2024);
  EXPECT_EQ(tm.tm_mon + 1, 2);
  EXPECT_EQ(tm.tm_mday, 29);
}

TEST_F(ClockTest, UnknownDateSourceChangesNothingButRewritesTheFile) {
  // Starts from source 1 rather than the default 0, so that an unchanged source can be told from
  // one reset to 0.
  captured([] { run_record(clock_date_set, "1         "); });
  const std::string debug = qmxtest::capture_debug_file([] { captured([] { run_record(clock_date_set, "9         "); }); });
  EXPECT_NE(debug.find("Clock date set: unknown format "), std::string::npos) << debug;
  EXPECT_EQ(clock_date_sync, CDS_LEITCH);
  EXPECT_EQ(read_file(unit_path("clock.dat")), le3(0, 1, 0));
}

TEST_F(ClockTest, BadSettingsFilesCountAsZeroWithOneReport) {
  // In turn: a file of 8 bytes instead of 12, a time sync, a date source and a frame advance above
  // their ranges, a negative time sync, and a file one byte too long.
  const std::string cases[] = {le3(1, 2, 1).substr(0, 8), le3(7, 2, 1), le3(1, 3, 0), le3(1, 2, 2),
                               le3(-1, 0, 0), le3(1, 2, 1) + "x"};
  for (const std::string& bytes : cases) {
    write_file(unit_path("clock.dat"), bytes);
    tcr_reset();
    const std::string out = captured([] { clock_init(); });
    EXPECT_EQ(count_of(out, "clock.dat"), 1u) << out;
    // '7' needs sync 1 together with frame advance. Only the short and the overlong file start
    // from such values, so getting it would mean that a file of the wrong size had been believed.
    EXPECT_NE(clock_time_synched(), '7');
    EXPECT_LE(clock_time_sync, CTS_AUTO);
    EXPECT_LE(clock_date_sync, CDS_SMPTE);
  }
  // A short file: everything 0.
  write_file(unit_path("clock.dat"), le3(1, 2, 1).substr(0, 8));
  captured([] { clock_init(); });
  EXPECT_EQ(clock_time_sync, CTS_INT);
  EXPECT_EQ(clock_date_sync, CDS_INT);
  EXPECT_FALSE(clock_frame_advance);
  // A time sync of 7: that value 0, the others taken.
  write_file(unit_path("clock.dat"), le3(7, 2, 1));
  captured([] { clock_init(); });
  EXPECT_EQ(clock_time_sync, CTS_INT);
  EXPECT_EQ(clock_date_sync, CDS_SMPTE);
  EXPECT_TRUE(clock_frame_advance);
  // Sync 0 with frame advance on gives '4': one bad value does not discard its neighbours.
  EXPECT_EQ(clock_time_synched(), '4');
}

TEST_F(ClockTest, MissingSettingsFileLeavesTheReaderAlone) {
  // Values other than those after a reset, so that a clock_init which pushed defaults to the
  // reader without a file would show.
  tcrSetDateFormat(TCR_DATE_LEITCH);
  tcrSetClockOffset(1);
  const std::string out = captured([] { clock_init(); });
  EXPECT_EQ(out.find("Configured"), std::string::npos) << out;
  EXPECT_EQ(tcrGetCBptr()->dateFormat, TCR_DATE_LEITCH);
  EXPECT_EQ(tcrGetCBptr()->frameOffset, 1);
  EXPECT_EQ(clock_time_sync, CTS_INT);
  EXPECT_EQ(clock_date_sync, CDS_INT);
}

TEST_F(ClockTest, FailedRewriteKeepsTheOldFile) {
  captured([] { run_record(clock_time_set, "1          "); });
  const std::string before = read_file(unit_path("clock.dat"));
  ASSERT_EQ(before, le3(2, 0, 0));
  // The temporary file cannot be made: the old settings stay whole.
  ASSERT_EQ(mkdir(unit_path("clock.tmp").c_str(), 0755), 0);
  const std::string out = captured([] { run_record(clock_time_set, "7          "); });
  EXPECT_NE(out.find("clock.dat cannot be written"), std::string::npos) << out;
  EXPECT_EQ(read_file(unit_path("clock.dat")), before);
}

// ---- Time arithmetic ----

struct TimeCase {
  RTIME a, b;
  // Frames per second: the fraction wraps at this value, so its highest valid number is fps - 1.
  BYTE fps;
  bool add;
  RTIME want;
};

TEST(ClockTime, AddAndSubtractAtTheFrameRate) {
  // Results wrap at 24 hours, and an hour of 26 counts as 2: 10 + 26 gives 12 and 10 - 26 gives 8.
  // Carries run through all fields: in 1:02:03:04 + 0:58:57:26 at 30, 4 + 26 gives frame 0 carry
  // 1, seconds 61 give 1 carry 1, minutes 61 give 1 carry 1, hours 2.
  const TimeCase cases[] = {
      {{23, 59, 59, 29}, {0, 0, 0, 1}, 30, true, {0, 0, 0, 0}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}, 25, false, {23, 59, 59, 24}},
      {{10, 0, 0, 0}, {26, 0, 0, 0}, 25, true, {12, 0, 0, 0}},
      {{10, 0, 0, 0}, {26, 0, 0, 0}, 25, false, {8, 0, 0, 0}},
      {{1, 2, 3, 4}, {0, 58, 57, 26}, 30, true, {2, 1, 1, 0}},
      {{1, 0, 0, 0}, {0, 0, 0, 1}, 30, false, {0, 59, 59, 29}},
      {{12, 30, 30, 10}, {0, 0, 0, 0}, 25, false, {12, 30, 30, 10}},
      {{0, 0, 0, 0}, {23, 59, 59, 24}, 25, true, {23, 59, 59, 24}},
  };
  for (const TimeCase& c : cases) {
    const RTIME r = c.add ? time_add(c.a, c.b, c.fps) : time_sub(c.a, c.b, c.fps);
    EXPECT_EQ(r.wHour, c.want.wHour);
    EXPECT_EQ(r.wMinute, c.want.wMinute);
    EXPECT_EQ(r.wSecond, c.want.wSecond);
    EXPECT_EQ(r.wFraction, c.want.wFraction) << c.a.wHour << ":" << c.a.wMinute << (c.add ? "+" : "-");
  }
}

// ---- Time-code state ----

TEST_F(ClockTest, TimeCodeStateAndFrameRate) {
  EXPECT_FALSE(clock_reference_present());
  // The test writes the reader's control block directly, standing in for a time-code signal.
  tcrGetCBptr()->tcStatus = TCR_TC_PRESENT;
  EXPECT_TRUE(clock_reference_present());
  struct Case {
    TCR_TC_TYPE type;
    WORD fps;
    const char* text;
  } cases[] = {
      {TCR_TC_TYPE_EBU, 25, "\nTimecode type is EBU"},
      {TCR_TC_TYPE_SMPTE, 30, "\nTimecode type is SMPTE "},
      {TCR_TC_TYPE_SMPTEDF, 30, "\nTimecode type is SMPTE drop-frame "},
      {TCR_TC_TYPE_NONE, 30, "\nTimecode: none or of unknown type"},
      {TCR_TC_TYPE_UNKNOWN, 30, "\nTimecode: none or of unknown type"},
  };
  for (const Case& c : cases) {
    // The type is printed only while this flag is FALSE, so each case has to clear it to see its
    // own line.
    clock_type_displayed = FALSE;
    tcrGetCBptr()->type = c.type;
    const std::string first = captured([&] { EXPECT_EQ(clock_reference_fps(), c.fps); });
    EXPECT_NE(first.find(c.text), std::string::npos) << first;
    // Printed once only.
    const std::string again = captured([&] { EXPECT_EQ(clock_reference_fps(), c.fps); });
    EXPECT_EQ(again.find("Timecode"), std::string::npos);
  }
  // Cleared again, so that the missing "Timecode" line comes from the error type and not from the
  // flag. This type gives 0 frames, unlike none and unknown, which fall back to 30.
  clock_type_displayed = FALSE;
  tcrGetCBptr()->type = TCR_TC_TYPE_ERROR;
  const std::string out = captured([] { EXPECT_EQ(clock_reference_fps(), 0); });
  EXPECT_EQ(out.find("Timecode"), std::string::npos);
  EXPECT_NE(out.find("FATAL"), std::string::npos) << out;
}

TEST_F(ClockTest, ClocksHoldWhileFollowingMissingTimeCode) {
  // Time code is missing here too, but the internal clock does not depend on it, so nothing holds.
  EXPECT_FALSE(clock_on_hold());
  // Flag '3' is external sync without frame advance: the clocks must then stand still until time
  // code arrives.
  captured([] { run_record(clock_time_set, "3          "); });
  EXPECT_TRUE(clock_on_hold());
  EXPECT_TRUE(clock_freeze());
  tcrGetCBptr()->tcStatus = TCR_TC_PRESENT;
  EXPECT_FALSE(clock_on_hold());
  // Flag '1' is automatic sync, which keeps the clocks running when time code goes away, whereas
  // external sync holds them.
  captured([] { run_record(clock_time_set, "1          "); });
  tcrGetCBptr()->tcStatus = TCR_TC_NOT_PRESENT;
  EXPECT_FALSE(clock_on_hold());
  EXPECT_EQ(clock_date_synched(), CDS_INT);
  // Frame advance stays off, as the last time set record left it, even though the variable handler
  // is given "1".
  clock_variable_hdlr(SV_CLOCK_FRAMEADVANCE, "1");
  EXPECT_FALSE(clock_frame_advance);
}

}  // namespace

}  // namespace QMX_UNITY_ID
