// The Kalypso link: the byte machine's framing (the skipped message class, ignored
// instances, dropped tables, invalidations), cycle validation over the thirteen status
// tables, the read's end codes, changeover, set-up and removal on the serial frame,
// and the debug console's table dump.
#include <future>

#include "drivers/switcher/kalypso_test_util.h"
#include "platform/screen.h"

namespace QMX_UNITY_ID {
using namespace ::kltest;

namespace kltest {
namespace {

constexpr LPORT kPort = 5;

using KalypsoLinkTest = KalypsoTest;

// ---- Framing ----

TEST_F(KalypsoLinkTest, TheByteMachineSkipsIgnoresDropsAndInvalidates) {
  // Each case follows one complete EX0 table (counted: 1), then sends its bytes and an
  // ME0 table; `count` is the count after, `me0` whether ME0 was taken cleanly.
  Bytes dropped = zeros(23);
  dropped[4] = 0x90;
  dropped[5] = 0x81;
  Bytes high_pair = zeros(23);
  high_pair[4] = 0xFF;
  high_pair[5] = 0x05;
  struct Case {
    const char* what;
    Bytes bytes;
    WORD count;
  };
  const Case cases[] = {
      {"nothing between", {}, 2},
      {"0xE5 and nine low bytes skipped", skipped(), 2},
      {"0xE5 then 0x81 abandons the skip", {0xE5, 0x01, 0x81}, 2},
      {"ME instance 4 ignored", {0x85, 0x85}, 2},
      {"SN instance 2 ignored", {0xC3}, 2},
      {"instance nibble 0 ignored", {0x90}, 2},
      {"0x90 0x81 inside a table drops it only", me(1, dropped), 2},
      {"0xFF then 0x05 inside a table is stored", me(1, high_pair), 3},
      {"header not repeated", {0x81, 0x82}, 1},
      {"header then a low byte", {0x81, 0x05}, 1},
      {"reset marker", kReset, 1},
      {"marker 3 does nothing", {0xD3, 0xD3}, 2},
  };
  Bytes me0 = zeros(23);
  me0[16] = 0x42;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kalypso_init());
    const WORD record = attach(("SW" + std::to_string(n++)).c_str(), kPort);
    ASSERT_LT(record, KALYPSO_PORTS);
    const Bytes all = cat({ex(0, zeros(21)), c.bytes, me(0, me0)});
    kalypso_receive(record, all.data(), static_cast<WORD>(all.size()));
    const KALYPSO_PORT& p = kalypso_port[record];
    EXPECT_EQ(p.table_count_sts, c.count);
    EXPECT_EQ(p.rx_state, KLRX_IDLE);
    // ME0 was framed from its header on, whatever came before.
    EXPECT_TRUE(p.table_ctrl[0].table_counted);
    EXPECT_EQ(kalypso_table_buffer(record, 0, p.table_ctrl[0].buffer)[16], 0x42);
    EXPECT_EQ(p.table_ctrl[4].table_counted, c.count != 1);
    switcher_frame_detach(kalypso_frame, kPort);
  }
}

TEST_F(KalypsoLinkTest, AMessageEndingOnTheChunksLastByteEndsTheTurn) {
  const WORD record = attach("SW", kPort);
  ASSERT_LT(record, KALYPSO_PORTS);
  const Bytes t = ex(0, zeros(21));
  struct Case {
    const char* what;
    Bytes bytes;
    BOOL ends;
  };
  const Case cases[] = {
      {"a whole table", t, TRUE},
      {"half a table", Bytes(t.begin(), t.begin() + 10), FALSE},
      {"its other half", Bytes(t.begin() + 10, t.end()), TRUE},
      {"a marker", {0xD3, 0xD3}, TRUE},
      {"a skipped message", skipped(), TRUE},
      {"a skipped message cut short", {0xE5, 1, 2}, FALSE},
      {"the rest of it", {3, 4, 5, 6, 7, 8, 9}, TRUE},
      {"low bytes", {1, 2}, FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(kalypso_receive(record, c.bytes.data(), static_cast<WORD>(c.bytes.size())), c.ends);
  }
}

// ---- Cycles ----

TEST_F(KalypsoLinkTest, TwelveOfTheThirteenTablesNeverValidateAndTheThirteenthLetsTheNextMarkerRefreshAll) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KALYPSO_PORTS);
  Cycle c;
  c.me[0][16] = 9;  // ME1BGA
  c.op[5][9] = 4;   // OP48
  for (int missing = 0; missing < 13; ++missing) {
    SCOPED_TRACE(missing);
    for (int i = 0; i < 3; ++i) feed(kPort, cat({c.tables(missing), kEndOfCycle}));
    EXPECT_TRUE(sources(r, "ME1BGA").empty());
    EXPECT_TRUE(port_of(kPort).table_startup);
    ASSERT_TRUE(kalypso_init());
    ASSERT_LT(attach(("SW" + std::to_string(missing)).c_str(), kPort, &r), KALYPSO_PORTS);
  }
  // Twelve tables, then the thirteenth: the next marker validates with a full refresh.
  feed(kPort, c.tables(12));
  feed(kPort, kEndOfCycle);
  EXPECT_TRUE(sources(r, "ME1BGA").empty());
  feed(kPort, op(5, c.op[5]));
  feed(kPort, kEndOfCycle);
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  EXPECT_EQ(sources(r, "OP48"), std::set<std::string>{"4"});
  EXPECT_FALSE(port_of(kPort).table_startup);
  // From now on every marker validates: an unchanged cycle leaves a bus written by
  // another hand alone; a changed one shows.
  const MEMIDX other = kalypso_input_index(record_of(kPort), 3);
  _router_write_inputs(r, kalypso_bus_ctrl[record_of(kPort)][48].output_index, TRUE, FALSE, 1, &other, __FILE__, __LINE__);
  feed(kPort, c.bytes());
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"3"});
  c.me[0][16] = 11;
  feed(kPort, c.bytes());
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"11"});
}

TEST_F(KalypsoLinkTest, OnlyTheTimeOutCodeAloneInvalidates) {
  ASSERT_LT(attach("SW", kPort), KALYPSO_PORTS);
  const Bytes t = ex(0, zeros(21));
  struct Case {
    const char* what;
    COMERR rc;
    bool invalidates;
  };
  const Case cases[] = {
      {"time-out after data", ASYNC_TIMEOUT, true},
      {"silent line", static_cast<COMERR>(ASYNC_TIMEOUT | ASYNC_NOTHING_RECEIVED), false},
      {"nothing received", ASYNC_NOTHING_RECEIVED, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    feed(kPort, kReset);
    feed(kPort, t);
    // A table left open: the time-out code leaves nothing of it.
    feed(kPort, Bytes(t.begin(), t.begin() + 8));
    ASSERT_EQ(port_of(kPort).table_count_sts, 1);
    kalypso_read_end(kPort, c.rc);
    EXPECT_EQ(port_of(kPort).table_count_sts, c.invalidates ? 0 : 1);
    EXPECT_EQ(port_of(kPort).rx_state == KLRX_IDLE, c.invalidates);
  }
}

// The reader on its serial port: a pty feeds the task, which reads, frames and
// decodes; a silent line ends reads without invalidating.
TEST_F(KalypsoLinkTest, TheTaskReadsThePortAndASilentLineInvalidatesNothing) {
  const MEMIDX r = make_router("SW");
  debug_channel = kPort;
  ASSERT_TRUE(kalypso_setup(kPort, 0, 0, "", RM_KALYPSO, r, TRUE));
  Cycle c;
  c.me[0][16] = 7;
  std::string wire;
  const Bytes first = cat({c.tables(), kEndOfCycle, c.bytes()});
  wire.assign(first.begin(), first.end());
  ASSERT_TRUE(peer(kPort).send(wire));
  ASSERT_TRUE(srtest::wait_until([&] { return sources(r, "ME1BGA") == std::set<std::string>{"7"}; }))
      << port_of(kPort).table_count_sts;
  // Reads ending on a silent line (the wait is 300 ms here) leave the count alone.
  const BYTE reads = kalypso_event[43];
  ASSERT_TRUE(srtest::wait_until([&] { return static_cast<BYTE>(kalypso_event[43] - reads) >= 2; }));
  EXPECT_EQ(port_of(kPort).table_count_sts, KALYPSO_STATUS_TABLES);
  EXPECT_EQ(kalypso_event[80], 0);
  // Across chunks: a cycle sent in two writes still decodes.
  c.me[0][16] = 8;
  const Bytes next = c.bytes();
  ASSERT_TRUE(peer(kPort).send(std::string(next.begin(), next.begin() + 40)));
  ASSERT_TRUE(peer(kPort).send(std::string(next.begin() + 40, next.end())));
  EXPECT_TRUE(srtest::wait_until([&] { return sources(r, "ME1BGA") == std::set<std::string>{"8"}; }));
  EXPECT_TRUE(peer(kPort).received().empty());
}

// ---- Changeover ----

TEST_F(KalypsoLinkTest, AStandbyUnitChangesNothingAndDecodesTheNextCompleteCycleOnceActive) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KALYPSO_PORTS);
  Cycle c;
  c.me[0][16] = 5;
  active = false;
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(feed(kPort, c.bytes()));
  EXPECT_TRUE(sources(r, "ME1BGA").empty());
  EXPECT_EQ(port_of(kPort).table_count_sts, 0);
  EXPECT_GE(xover_asks.load(), 5);
  EXPECT_EQ(xover_last_node.load(), KALYPSO_XOVER_NODE);

  // Mend: a table open when the unit went standby is not completed by later bytes.
  active = true;
  const Bytes t = ex(0, zeros(21));
  feed(kPort, Bytes(t.begin(), t.begin() + 12));
  active = false;
  feed(kPort, Bytes(t.begin() + 12, t.end()));
  active = true;
  feed(kPort, Bytes(t.begin() + 12, t.end()));
  EXPECT_FALSE(port_of(kPort).table_ctrl[4].table_counted);
  EXPECT_EQ(port_of(kPort).rx_state, KLRX_IDLE);

  feed(kPort, c.bytes());
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"5"});
}

// Mend: a read that filled the buffer dropped its bytes but kept the table open; the
// next bytes completed it with another message's bytes.
TEST_F(KalypsoLinkTest, AFullReadIsDroppedAndLeavesNoTableOpen) {
  ASSERT_LT(attach("SW", kPort), KALYPSO_PORTS);
  const Bytes t = ex(0, zeros(21));
  feed(kPort, Bytes(t.begin(), t.begin() + 8));
  const Bytes burst(KALYPSO_RX_SIZE, 0x01);
  EXPECT_TRUE(kalypso_chunk(kPort, burst.data(), KALYPSO_RX_SIZE, TRUE));
  EXPECT_EQ(port_of(kPort).rx_state, KLRX_IDLE);
  feed(kPort, Bytes(t.begin() + 8, t.end()));
  EXPECT_FALSE(port_of(kPort).table_ctrl[4].table_counted);
  feed(kPort, t);
  EXPECT_TRUE(port_of(kPort).table_ctrl[4].table_counted);
}

// ---- Set-up and removal ----

TEST_F(KalypsoLinkTest, RemovingAPortNeverSetUpPrintsTheNullLineAndLeavesTheLockFree) {
  BOOL result = TRUE;
  const std::string out = qmxtest::captured_stdout([&] { result = kalypso_remove(kPort, 0, TRUE); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("Attempt to remove null Kalypso port 5-8 "), std::string::npos) << out;
  auto other = std::async(std::launch::async, [] {
    LOCKW_LOGICAL_PORT(RM_KALYPSO, kPort);
    UNLOCKW_LOGICAL_PORT(RM_KALYPSO, kPort);
    return true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(KalypsoLinkTest, RemovalThenSetUpReinstallsTakesAClearedRecordAndFindsTheInputsAgain) {
  const MEMIDX r = make_router("SW");
  std::string out = qmxtest::captured_stdout([&] { ASSERT_TRUE(kalypso_setup(kPort, 0, 0, "", RM_KALYPSO, r, TRUE)); });
  EXPECT_NE(out.find("baud 115200 data 8 par n stop 1"), std::string::npos) << out;
  {
    std::lock_guard<std::mutex> hold(swtest::calls.mx);
    EXPECT_EQ(swtest::calls.pages, std::vector<std::string>{"Kalypso devices"});
  }
  const WORD record = record_of(kPort);
  ASSERT_LT(record, KALYPSO_PORTS);
  EXPECT_NE(kalypso_frame.records[record].task_no, TASK_NONE);
  // Input 3 found once (info words: number and driver mark).
  const MEMIDX three = kalypso_input_index(record, 3);
  ASSERT_NE(three, NONE);
  WORD number = 0, mark = 0;
  router_input_info_get(three, 0, &number);
  router_input_info_get(three, 1, &mark);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(mark, 1);
  kalypso_port[record].table_count_sts = 7;

  BOOL removed = FALSE;
  out = qmxtest::captured_stdout([&] { removed = kalypso_remove(kPort, r, TRUE); });
  EXPECT_TRUE(removed);
  EXPECT_NE(out.find("Kalypso port 5 removed "), std::string::npos) << out;
  EXPECT_EQ(record_of(kPort), KALYPSO_PORTS);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  router_input_info_get(three, 0, &number);
  router_input_info_get(three, 1, &mark);
  EXPECT_EQ(number, 0);
  EXPECT_EQ(mark, 0);

  ASSERT_TRUE(kalypso_setup(kPort, 0, 0, "", RM_KALYPSO, r, TRUE));
  EXPECT_TRUE(async_port_ctrl[kPort].installed);
  EXPECT_EQ(record_of(kPort), record);  // last out, first in
  EXPECT_EQ(kalypso_port[record].table_count_sts, 0);
  EXPECT_EQ(kalypso_input_ctrl[record][3].input_index, NONE);
  EXPECT_EQ(kalypso_input_index(record, 3), three);
  router_input_info_get(three, 0, &number);
  router_input_info_get(three, 1, &mark);
  EXPECT_EQ(number, 3);
  EXPECT_EQ(mark, 1);
}

// Mend: a record without LED handle (set-up found every LED record taken) stopped the
// removal with a FATAL report; it is warned about and the removal goes on.
TEST_F(KalypsoLinkTest, RemovalOfARecordWithoutLedWarnsAndGoesOn) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  ASSERT_LT(record, KALYPSO_PORTS);
  ASSERT_EQ(kalypso_frame.records[record].comled_handle, WORD_NONE);
  BOOL removed = FALSE;
  const std::string out = qmxtest::captured_stdout([&] { removed = kalypso_remove(kPort, r, TRUE); });
  EXPECT_TRUE(removed);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_NE(out.find("Kalypso without LED entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_NE(out.find("Kalypso port 5 removed "), std::string::npos) << out;
  EXPECT_EQ(record_of(kPort), KALYPSO_PORTS);
  // The record is free again: the next port takes it.
  EXPECT_EQ(attach("SW2", 6), record);
}

// Mend: with the eight records taken a set-up went on after a FATAL report.
TEST_F(KalypsoLinkTest, ANinthSwitcherIsRefusedWithThePortUninstalledAndTheLockFree) {
  const LPORT ports[] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (LPORT lport : ports)
    ASSERT_LT(attach(("SW" + std::to_string(lport)).c_str(), lport), KALYPSO_PORTS);
  BOOL result = TRUE;
  const MEMIDX ninth = make_router("SW9");
  const std::string out = qmxtest::captured_stdout([&] { result = kalypso_setup(9, 0, 0, "", RM_KALYPSO, ninth, TRUE); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[9].installed);
  EXPECT_EQ(record_of(9), KALYPSO_PORTS);
  auto other = std::async(std::launch::async, [] {
    LOCKW_LOGICAL_PORT(RM_KALYPSO, 9);
    UNLOCKW_LOGICAL_PORT(RM_KALYPSO, 9);
    return true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(KalypsoLinkTest, ASecondDeviceOnThePortIsRefusedWithAWarning) {
  ASSERT_TRUE(kalypso_setup(kPort, 0, 0, "", RM_KALYPSO, make_router("SW"), TRUE));
  const WORD record = record_of(kPort);
  BOOL result = FALSE;
  const std::string out =
      qmxtest::captured_stdout([&] { result = kalypso_setup(kPort, 0, 0, "", RM_KALYPSO, make_router("SW2"), FALSE); });
  EXPECT_TRUE(result);
  EXPECT_NE(out.find("attempt to assign multiple Kalypso's on one port"), std::string::npos) << out;
  EXPECT_EQ(record_of(kPort), record);
}

// ---- Debug console ----

TEST_F(KalypsoLinkTest, TheTableDumpHandsOverTheNewestBuffersOfRecordZero) {
  struct Seen {
    BYTE* at;
    WORD kind, instance, byte;
  };
  static std::vector<Seen> seen;
  seen.clear();
  const KALYPSO_DUMP_FNC record_byte = [](BYTE* at, WORD kind, WORD instance, WORD byte) {
    seen.push_back({at, kind, instance, byte});
  };
  // Record 0 not in use: nothing.
  kalypso_table_dump(record_byte, 0);
  EXPECT_TRUE(seen.empty());

  ASSERT_EQ(attach("SW", kPort), 0);
  Cycle c;
  c.op[0][0] = 0x2A;
  feed(kPort, c.bytes());
  kalypso_table_dump(record_byte, 0);
  ASSERT_EQ(seen.size(), 4u * 23 + 2 * 21 + 3 + 6 * 10);
  const KALYPSO_PORT& p = kalypso_port[0];
  EXPECT_EQ(seen[0].at, kalypso_table_buffer(0, 0, p.table_ctrl[0].new_));
  EXPECT_EQ(seen[4 * 23].kind, 1);
  EXPECT_EQ(seen[4 * 23 + 21].instance, 1);
  const Seen& op0 = seen[4 * 23 + 2 * 21 + 3];
  EXPECT_EQ(op0.kind, 3);
  EXPECT_EQ(op0.instance, 0);
  EXPECT_EQ(op0.byte, 0);
  EXPECT_EQ(*op0.at, 0x2A);
  EXPECT_EQ(op0.at, kalypso_table_buffer(0, 7, p.table_ctrl[7].new_));
  EXPECT_EQ(seen.back().kind, 3);
  EXPECT_EQ(seen.back().instance, 5);
  EXPECT_EQ(seen.back().byte, 9);

  // Display mode 1: the OP lines on screen (read back from the screen model), no call
  // back.
  const BOOL saved_ready = screen_ready, saved_vga = vga_output, saved_enable = screen_enable;
  vga_output = FALSE;
  screen_enable = TRUE;
  scr_init(0);
  seen.clear();
  scr_clear_screen();
  kalypso_table_dump(record_byte, 1);
  EXPECT_TRUE(seen.empty());
  const auto row = [](WORD line) {
    std::string text(40, '\0');
    video_read(text.data(), nullptr, static_cast<WORD>(line - 1), 0, 40);
    return text.substr(0, text.find_last_not_of(std::string(" \0", 2)) + 1);
  };
  // OP0 changed in the cycle: its newest copy is in buffer 0; OP5 never changed.
  EXPECT_EQ(row(3), "dmpop: tbno 7 new 0 ins 0 byt 9");
  EXPECT_EQ(row(8), "dmpop: tbno 12 new 1 ins 5 byt 9");
  screen_ready = saved_ready;
  vga_output = saved_vga;
  screen_enable = saved_enable;
}

}  // namespace
}  // namespace kltest

}  // namespace QMX_UNITY_ID
