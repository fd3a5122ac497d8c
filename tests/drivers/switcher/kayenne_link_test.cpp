// The Kayenne link: the sliding header search, set validation over the thirteen status
// tables, the three buffers per table, invalidation, the end of a read cycle, dropped
// reads, changeover, set-up and removal on the serial frame, and the debug console's
// view of the tables.
#include <future>

#include "drivers/switcher/kayenne_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::kytest;

namespace kytest {
namespace {

// Port 5 stays clear of ports 1 to 4, which one test below fills to use up the records.
constexpr LPORT kPort = 5;

using KayenneLinkTest = KayenneTest;

// ---- Header search ----

TEST_F(KayenneLinkTest, TheSlidingSearchOpensTablesOnlyAtValidPairs) {
  // The data holds 0xF8 0xF1, the pair that opens ME0. A receiver that searched for headers inside
  // a table would break off EX0 at byte 4.
  Bytes ex0 = zeros(12);
  ex0[3] = 0x42;
  ex0[4] = 0xF8;  // a data byte like a header is data
  ex0[5] = 0xF1;
  struct Case {
    const char* what;
    Bytes before;
    bool clean;  // EX0 holds its own data
  };
  // A refused pair gives up one byte, and its second byte is tried as the next first one. In the
  // last case EX0 opens early and its 12 data bytes become 0x01, the real header 0xF9 0xF1 and
  // nine bytes of `ex0`; the three left over are hunted past before ME0.
  const Case cases[] = {
      {"nothing before", {}, true},
      {"0xFF before the pair is slid over", {0xFF}, true},
      {"a run of high bytes before the pair", {0xF0, 0xFE, 0xF3, 0xFF}, true},
      {"SN instance 2 refused, 0xF3 pairs on", {0xFC, 0xF3}, true},
      {"instance nibble 0 refused", {0xF9, 0xF0}, true},
      {"type 0xF7 refused", {0xF7, 0xF1, 0x01}, true},
      {"the invalidate message", kDrop, true},
      {"an EX0 cut short takes the next header as data", {0xF9, 0xF1, 0x01}, false},
  };
  Bytes me0 = zeros(39);
  me0[0] = 0x33;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kayenne_init());
    const WORD record = attach(("SW" + std::to_string(n++)).c_str(), kPort);
    ASSERT_LT(record, KAYENNE_PORTS);
    const Bytes all = cat({c.before, ex(ex0), me(0, me0)});
    // Goes straight to the receiver, so the state is seen as the bytes left it, without the steps
    // of a whole read.
    kayenne_receive(record, all.data(), static_cast<WORD>(all.size()));
    const KAYENNE_PORT& p = kayenne_port[record];
    // The sliding search finds ME0 whatever came before.
    EXPECT_EQ(p.table_count_sts, 2);
    // Status tables are numbered in sending order: ME 0 to 4, EX 5, SS 6, OP 7 to 12. The two name
    // tables follow at 13 and 14 and do not count towards the set.
    EXPECT_TRUE(p.table_ctrl[5].table_counted);
    EXPECT_EQ(receiving(record, 5) == ex0, c.clean);
    EXPECT_TRUE(p.table_ctrl[0].table_counted);
    EXPECT_EQ(receiving(record, 0)[0], 0x33);
    EXPECT_EQ(p.rx_state, KYRX_HUNTING);
    switcher_frame_detach(kayenne_frame, kPort);
  }
}

TEST_F(KayenneLinkTest, ThePairF8F1AfterFFOpensMe0AndATableEndingTheReadEndsTheCycle) {
  const WORD record = attach("SW", kPort);
  ASSERT_LT(record, KAYENNE_PORTS);
  Bytes data(39);
  // Running values from 1 to 39 make a shift by even one byte visible, which a table of zeros
  // would hide.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<BYTE>(i + 1);
  const Bytes m = cat({{0xFF}, me(0, data)});
  EXPECT_TRUE(kayenne_receive(record, m.data(), static_cast<WORD>(m.size())));
  EXPECT_EQ(receiving(record, 0), data);
  EXPECT_EQ(kayenne_port[record].table_count_sts, 1);
  // Half a table, then its rest; the closing message alone does not end a cycle.
  const Bytes o = op(0, zeros(10));
  // Five bytes are the header and three of the ten data bytes. The result is TRUE when a read
  // stops exactly at the end of a table, so it is FALSE here and TRUE once the other seven bytes
  // are in.
  EXPECT_FALSE(kayenne_receive(record, o.data(), 5));
  EXPECT_TRUE(kayenne_receive(record, o.data() + 5, static_cast<WORD>(o.size() - 5)));
  EXPECT_FALSE(kayenne_receive(record, kDone.data(), 2));
}

// ---- Sets ----

TEST_F(KayenneLinkTest, TwelveTablesNeverValidateAndTheThirteenthLetsTheNextDoneRefreshAll) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  Set s;
  s.me[0][0] = 9;   // ME1BGA
  s.op[5][9] = 4;   // OP48
  for (int missing = 0; missing < 13; ++missing) {
    SCOPED_TRACE(missing);
    // Sent twice, because a repeated table must not count again: the count stays at 12 instead of
    // passing 13 on duplicates.
    for (int i = 0; i < 2; ++i) feed(kPort, cat({s.tables(missing), kDone}));
    EXPECT_TRUE(sources(r, "ME1BGA").empty());
    EXPECT_TRUE(port_of(kPort).table_startup);
    EXPECT_EQ(port_of(kPort).table_count_sts, 12);
    // Starts the next pass with an empty record on the same port, and `r` moves on to the new
    // router. The last pass leaves the record that the rest of the test completes.
    ASSERT_TRUE(kayenne_init());
    ASSERT_LT(attach(("SW" + std::to_string(missing)).c_str(), kPort, &r), KAYENNE_PORTS);
  }
  // Leaves out the last table, OP instance 5. The early closing message must neither decode the
  // twelve nor discard them, as ME1BGA later shows the value sent here.
  feed(kPort, s.tables(12));
  feed(kPort, kDone);
  EXPECT_TRUE(sources(r, "ME1BGA").empty());
  const DWORD posts = tally_event.calc_post[1];
  feed(kPort, op(5, s.op[5]));
  feed(kPort, kDone);
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  EXPECT_EQ(sources(r, "OP48"), std::set<std::string>{"4"});
  // Thirteen tables decoded together give one tally calculation, not one per table.
  EXPECT_EQ(tally_event.calc_post[1] - posts, 1u);
  EXPECT_FALSE(port_of(kPort).table_startup);
}

TEST_F(KayenneLinkTest, AnUnchangedTableIsNotDecodedAgainAndXYXIsRotatedWithoutChange) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  const WORD record = record_of(kPort);
  Set s;
  s.me[0][0] = 9;
  feed(kPort, s.bytes());
  ASSERT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  // Another hand writes ME1BGA: the same table twice and a pass leave it alone.
  const MEMIDX other = kayenne_input_index(record, 3);
  // Puts source 3 on the bus behind the decoder's back. If the unchanged table were decoded again,
  // 9 would return, so the 3 that stays proves the skip; `new_` shows that the buffers were not
  // rotated either.
  _router_write_inputs(r, kayenne_bus_ctrl[record][62].output_index, TRUE, FALSE, 1, &other, __FILE__, __LINE__);
  const WORD before_new = port_of(kPort).table_ctrl[0].new_;
  feed(kPort, cat({me(0, s.me[0]), s.bytes()}));
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"3"});
  EXPECT_EQ(port_of(kPort).table_ctrl[0].new_, before_new);
  // X, Y, X: the table is marked changed by Y, rotated and decoded as X, which changes
  // nothing (the bus again shows X's source).
  Set y = s;
  y.me[0][0] = 11;
  feed(kPort, cat({me(0, s.me[0]), me(0, y.me[0]), me(0, s.me[0])}));
  EXPECT_TRUE(port_of(kPort).table_ctrl[0].table_changed);
  // The event counters are single bytes and wrap, so the difference is cast back to BYTE: from 253
  // to 2 still gives 5.
  const BYTE calls_before = kalypso_event[64];
  const BYTE skipped_before = kalypso_event[65];
  feed(kPort, kDone);
  EXPECT_NE(port_of(kPort).table_ctrl[0].new_, before_new);
  EXPECT_FALSE(port_of(kPort).table_ctrl[0].table_changed);
  EXPECT_EQ(static_cast<BYTE>(kalypso_event[64] - calls_before), 5);   // five ME decoder calls
  EXPECT_EQ(static_cast<BYTE>(kalypso_event[65] - skipped_before), 4); // four skipped
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
}

TEST_F(KayenneLinkTest, TheInvalidateMessageMakesTheNextDoneWaitForAllThirteen) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAYENNE_PORTS);
  Set s;
  s.me[0][0] = 9;
  feed(kPort, s.bytes());
  feed(kPort, s.bytes());
  ASSERT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  s.me[0][0] = 10;
  // After the invalidation twelve tables arrive, without index 3 (ME4), so the closing message is
  // refused and the old source stays. The missing table and a second closing message then show 10,
  // taken from the ME1 table sent before.
  feed(kPort, cat({kDrop, s.tables(3), kDone}));
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  EXPECT_TRUE(port_of(kPort).table_startup);
  feed(kPort, cat({me(3, s.me[3]), kDone}));
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"10"});
}

// ---- End of a read cycle ----

TEST_F(KayenneLinkTest, OnlyTheTimeOutCodeAloneInvalidates) {
  ASSERT_LT(attach("SW", kPort), KAYENNE_PORTS);
  const Bytes t = ex(zeros(12));
  struct Case {
    const char* what;
    COMERR rc;
    bool invalidates;
  };
  const Case cases[] = {
      {"time-out after data", ASYNC_TIMEOUT, true},
      {"silent line", static_cast<COMERR>(ASYNC_TIMEOUT | ASYNC_NOTHING_RECEIVED), false},
      {"table boundary", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left, so that each one starts from count 0 with no table open.
    kayenne_cycle_end(kPort, ASYNC_TIMEOUT);
    feed(kPort, t);
    // Six bytes leave a second EX table open after four data bytes. With the two harmless codes it
    // must stay open, so that a table can continue in a later read.
    feed(kPort, Bytes(t.begin(), t.begin() + 6));
    ASSERT_EQ(port_of(kPort).table_count_sts, 1);
    kayenne_cycle_end(kPort, c.rc);
    EXPECT_EQ(port_of(kPort).table_count_sts, c.invalidates ? 0 : 1);
    EXPECT_EQ(port_of(kPort).rx_state == KYRX_HUNTING, c.invalidates);
  }
}

// Mend: a read that filled the buffer was dropped with a table left open, and the bytes
// after it were stored into that table.
TEST_F(KayenneLinkTest, AFullReadEndingInsideATableLeavesTheNextTableIntact) {
  const WORD record = attach("SW", kPort);
  ASSERT_LT(record, KAYENNE_PORTS);
  Bytes data = zeros(12);
  data[0] = 0x21;
  const Bytes t = ex(data);
  feed(kPort, Bytes(t.begin(), t.begin() + 5));
  ASSERT_EQ(port_of(kPort).rx_state, KYRX_IN_TABLE);
  // The filler is 0x01, which opens no table. Had the open EX table survived the dropped read, it
  // would have swallowed these bytes.
  const Bytes burst(KAYENNE_RX_SIZE, 0x01);
  EXPECT_TRUE(kayenne_read(kPort, burst.data(), KAYENNE_RX_SIZE, TRUE));
  EXPECT_EQ(port_of(kPort).rx_state, KYRX_HUNTING);
  Bytes next = zeros(12);
  next[0] = 0x22;
  // The new table starts with 0x22 where the abandoned one had 0x21, so the comparison shows that
  // nothing of the old one was mixed in.
  feed(kPort, ex(next));
  EXPECT_TRUE(port_of(kPort).table_ctrl[5].table_counted);
  EXPECT_EQ(receiving(record, 5), next);
}

// Mend: a standby read dropped its bytes with a table left open.
TEST_F(KayenneLinkTest, AStandbyReadLeavesNoTableOpenAndKeepsTheTables) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KAYENNE_PORTS);
  Set s;
  s.me[0][0] = 5;
  feed(kPort, s.bytes());
  ASSERT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"5"});
  const Bytes t = ex(zeros(12));
  feed(kPort, Bytes(t.begin(), t.begin() + 7));
  active = false;
  const int asks = xover_asks;
  // The standby read still returns TRUE and asks for the changeover state once. It closes the
  // half-received table but keeps the count of thirteen, so the tables stay valid for the return
  // to active.
  EXPECT_TRUE(feed(kPort, s.bytes()));
  EXPECT_EQ(xover_asks - asks, 1);
  EXPECT_EQ(xover_last_node.load(), KAYENNE_XOVER_NODE);
  EXPECT_EQ(port_of(kPort).rx_state, KYRX_HUNTING);
  EXPECT_EQ(port_of(kPort).table_count_sts, KAYENNE_STATUS_TABLES);
  active = true;
  // The rest of the abandoned table is hunted over; a new set decodes.
  feed(kPort, Bytes(t.begin() + 7, t.end()));
  EXPECT_FALSE(port_of(kPort).table_ctrl[5].table_changed);
  s.me[0][0] = 6;
  feed(kPort, s.bytes());
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"6"});
}

// The reader on its serial port: a pty feeds the task, which reads, frames and decodes.
TEST_F(KayenneLinkTest, TheTaskReadsThePortAndASilentLineKeepsTheTablesValid) {
  const MEMIDX r = make_router("SW");
  // The full set-up instead of `attach`: it installs the port and starts the task. The results
  // come from another thread, hence the waits instead of direct checks.
  ASSERT_TRUE(kayenne_setup(kPort, 0, 0, "", RM_GVKAYENNE, r, TRUE));
  Set s;
  s.me[0][0] = 7;
  const Bytes first = s.bytes();
  ASSERT_TRUE(peer(kPort).send(std::string(first.begin(), first.end())));
  ASSERT_TRUE(srtest::wait_until([&] { return sources(r, "ME1BGA") == std::set<std::string>{"7"}; }))
      << port_of(kPort).table_count_sts;
  const BYTE cycles = kalypso_event[43];
  // Lets the counter advance by two with nothing sent, so the count checked next has lived through
  // silent reads.
  ASSERT_TRUE(srtest::wait_until([&] { return static_cast<BYTE>(kalypso_event[43] - cycles) >= 2; }));
  EXPECT_EQ(port_of(kPort).table_count_sts, KAYENNE_STATUS_TABLES);
  s.me[0][0] = 8;
  const Bytes next = s.bytes();
  // An ME table is 41 bytes with its header, so the first piece stops one byte short of the end of
  // the first table, and the rest must join on.
  ASSERT_TRUE(peer(kPort).send(std::string(next.begin(), next.begin() + 40)));
  ASSERT_TRUE(peer(kPort).send(std::string(next.begin() + 40, next.end())));
  EXPECT_TRUE(srtest::wait_until([&] { return sources(r, "ME1BGA") == std::set<std::string>{"8"}; }));
  EXPECT_TRUE(peer(kPort).received().empty());
}

// ---- Set-up and removal ----

TEST_F(KayenneLinkTest, RemovalThenSetUpReinstallsAndClearsTheRecordAgain) {
  const MEMIDX r = make_router("SW");
  std::string out =
      qmxtest::captured_stdout([&] { ASSERT_TRUE(kayenne_setup(kPort, 0, 0, "", RM_GVKAYENNE, r, TRUE)); });
  EXPECT_NE(out.find("baud 115200 data 8 par n stop 1"), std::string::npos) << out;
  const WORD record = record_of(kPort);
  ASSERT_EQ(record, 0);
  EXPECT_NE(kayenne_frame.records[record].task_no, TASK_NONE);
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
  // Dirties the record by hand, so that the checks after the second set-up show a real clearing
  // and not values that were never touched.
  kayenne_port[record].table_count_sts = 7;
  kayenne_port[record].table_startup = FALSE;
  kayenne_table_sn[record][0][0][3] = 'x';

  EXPECT_TRUE(kayenne_remove(kPort, r, TRUE));
  EXPECT_EQ(record_of(kPort), KAYENNE_PORTS);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);

  ASSERT_TRUE(kayenne_setup(kPort, 0, 0, "", RM_GVKAYENNE, r, TRUE));
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(record_of(kPort), record);
  const KAYENNE_PORT& p = kayenne_port[record];
  EXPECT_EQ(p.table_count_sts, 0);
  EXPECT_TRUE(p.table_startup);
  // Name buffers are cleared to blanks, not zeros. The lengths below include the two header bytes:
  // 2 + 39 = 41 for ME and 2 + 19 = 21 for a name table.
  EXPECT_EQ(kayenne_table_sn[record][0][0][3], ' ');
  EXPECT_EQ(p.table_ctrl[0].bytes_expected, 41);
  EXPECT_EQ(p.table_ctrl[13].bytes_expected, 21);
  EXPECT_NE(kayenne_bus_ctrl[record][0].output_index, NONE);
  EXPECT_NE(kayenne_frame.records[record].task_no, TASK_NONE);
}

// Mend: with the four records taken a set-up went on after an internal-check report.
TEST_F(KayenneLinkTest, AFifthSwitcherIsRefusedWithThePortUninstalledAndTheLockFree) {
  for (LPORT lport : {1, 2, 3, 4}) ASSERT_LT(attach(("SW" + std::to_string(lport)).c_str(), lport), KAYENNE_PORTS);
  // Starts as TRUE so that the refusal has to come from the set-up itself.
  BOOL result = TRUE;
  const MEMIDX fifth = make_router("SW5");
  const std::string out =
      qmxtest::captured_stdout([&] { result = kayenne_setup(kPort, 0, 0, "", RM_GVKAYENNE, fifth, TRUE); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(record_of(kPort), KAYENNE_PORTS);
  // Tries the port's lock from a second thread, where a lock still held by the refused set-up
  // would block. The wait of ten seconds turns that into a failed check.
  auto other = std::async(std::launch::async, [] {
    LOCKW_LOGICAL_PORT(RM_GVKAYENNE, kPort);
    UNLOCKW_LOGICAL_PORT(RM_GVKAYENNE, kPort);
    return true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Mend: a record without LED handle stopped the removal with an internal-check report.
TEST_F(KayenneLinkTest, RemovalOfARecordWithoutLedWarnsAndGoesOn) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KAYENNE_PORTS);
  BOOL removed = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { removed = kayenne_remove(kPort, r, TRUE); });
  EXPECT_TRUE(removed);
  EXPECT_NE(out.find("Kayenne without LED entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(record_of(kPort), KAYENNE_PORTS);
  // The next attach receives the same record number, which shows that the removal went through to
  // freeing the record.
  EXPECT_EQ(attach("SW2", 6), record);
}

TEST_F(KayenneLinkTest, ASecondDeviceOnThePortIsRefusedWithAWarning) {
  ASSERT_LT(attach("SW", kPort), KAYENNE_PORTS);
  BOOL result = FALSE;
  const std::string out = qmxtest::captured_stdout(
      [&] { result = kayenne_setup(kPort, 0, 0, "", RM_GVKAYENNE, make_router("SW2"), FALSE); });
  // The second device is turned away with a warning, yet the result is TRUE; the earlier record
  // keeps the port.
  EXPECT_TRUE(result);
  EXPECT_NE(out.find("attempt to assign multiple Kayenne's on one port"), std::string::npos) << out;
}

// ---- Debug console ----

TEST_F(KayenneLinkTest, TheDebugRowsShowRecordZerosCountedAndChangedTables) {
  const WORD record = attach("SW", kPort);
  ASSERT_EQ(record, 0);
  Bytes data = zeros(10);
  data[2] = 4;
  feed(kPort, op(2, data));
  // Row 0 shows counted tables and row 1 changed ones, one column per table: OP instance 2 is
  // column 7 + 2 = 9. Column 8, OP instance 1, must stay 0.
  EXPECT_EQ(kayenne_table_debug[0][9], 1);
  EXPECT_EQ(kayenne_table_debug[1][9], 1);
  EXPECT_EQ(kayenne_table_debug[0][8], 0);
  // Buffer 0 receives the first copy.
  EXPECT_EQ(kayenne_table_op[0][2][0][2], 4);
  feed(kPort, kDrop);
  EXPECT_EQ(kayenne_table_debug[0][9], 0);
}

}  // namespace
}  // namespace kytest

}  // namespace QMX_UNITY_ID
