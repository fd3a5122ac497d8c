// The Kahuna link: set-up and removal on the serial frame (formats, a second device, a
// fifth switcher, removal then set-up with another router), the byte machine's
// framing, learning of the table set on the test clock, losses and silence.
#include <atomic>
#include <future>
#include <thread>

#include "drivers/switcher/kahuna_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;

using KahunaLinkTest = SwitcherTest;

KAHUNA_PORT& port_of(LPORT lport) { return kahuna_port[switcher_frame_record(kahuna_frame, lport)]; }

// ---- Set-up and removal ----

TEST_F(KahunaLinkTest, SetUpUsesThePortFormatElseItsOwnElseTheDefault) {
  // The serial layer sets 57600 through the custom divisor, which a pty refuses: its
  // install line shows the format used, the standard speeds also show on the device.
  struct Case {
    const char* port_format;
    const char* setup_format;
    const char* installed;
    speed_t speed;  // 0: not a standard speed
    const char* published;
  };
  const Case cases[] = {
      {"57600/8/n/1", "9600/8/n/1", "baud 57600 data 8 par n stop 1", 0, "57600/8/n/1"},
      {"", "9600/8/n/1", "baud 9600 data 8 par n stop 1", B9600, ""},
      {"", "", "baud 115200 data 8 par n stop 1", B115200, ""},
  };
  LPORT lport = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port_format);
    serialtest::record_applied_settings();
    snprintf(logical_port_format[lport], sizeof logical_port_format[lport], "%s", c.port_format);
    const MEMIDX r = make_router(("SW" + std::to_string(lport)).c_str());
    BOOL ok = FALSE;
    const std::string out =
        qmxtest::captured_stdout([&] { ok = kahuna_setup(lport, 0, 0, c.setup_format, RM_KAHUNA, r, TRUE); });
    ASSERT_TRUE(ok);
    EXPECT_NE(out.find("lport " + std::to_string(lport) + " " + c.installed), std::string::npos) << out;
    if (c.speed) {
      const termios t = serialtest::applied_settings(lport);
      EXPECT_EQ(cfgetospeed(&t), c.speed);
    }
    EXPECT_EQ(variable(("_READVAR_COMM" + std::to_string(lport) + "_FORMAT").c_str()), c.published);
    EXPECT_NE(kahuna_frame.records[switcher_frame_record(kahuna_frame, lport)].task_no, TASK_NONE);
    ++lport;
  }
}

TEST_F(KahunaLinkTest, ASecondDeviceOnThePortIsRefusedWithAWarningAndTheFirstKeepsItsRecord) {
  const MEMIDX r = make_router("SW");
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, r, TRUE));
  const WORD record = switcher_frame_record(kahuna_frame, kPort);
  const MEMIDX other = make_router("SW2");
  BOOL result = FALSE;
  const std::string out =
      qmxtest::captured_stdout([&] { result = kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, other, FALSE); });
  EXPECT_TRUE(result);
  EXPECT_NE(out.find("attempt to assign multiple Kahuna's on one port"), std::string::npos) << out;
  EXPECT_EQ(switcher_frame_record(kahuna_frame, kPort), record);
  EXPECT_EQ(kahuna_frame.records[record].router_index, r);
}

// Mend: with the four records taken, set-up used to go on after a FATAL report with
// record 4. Now it warns, gives the port and the lock back and fails.
TEST_F(KahunaLinkTest, AFifthSwitcherFailsWithThePortUninstalledAndTheLockFree) {
  const LPORT ports[] = {4, 5, 6, 7};
  for (LPORT lport : ports)
    ASSERT_TRUE(kahuna_setup(lport, 0, 0, "", RM_KAHUNA, make_router(("SW" + std::to_string(lport)).c_str()), TRUE));
  BOOL result = TRUE;
  const MEMIDX fifth = make_router("SW9");
  const std::string out =
      qmxtest::captured_stdout([&] { result = kahuna_setup(9, 0, 0, "", RM_KAHUNA, fifth, TRUE); });
  EXPECT_FALSE(result);
  EXPECT_NE(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[9].installed);
  EXPECT_EQ(switcher_frame_record(kahuna_frame, 9), KAHUNA_PORTS);
  for (LPORT lport : ports) EXPECT_LT(switcher_frame_record(kahuna_frame, lport), KAHUNA_PORTS);
  // Another thread takes the port's lock at once.
  auto other = std::async(std::launch::async, [] {
    LOCKW_LOGICAL_PORT(RM_KAHUNA, 9);
    UNLOCKW_LOGICAL_PORT(RM_KAHUNA, 9);
    return true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// Mend: the task held the port's lock through its wait for data and took it again at
// once after each turn, so another thread's set-up or removal of the port waited for a
// quiet port's turns without end. The lock is free while the task waits.
std::atomic<bool> g_long_wait{false};

TEST_F(KahunaLinkTest, ThePortsLockIsFreeWhileTheTaskWaitsForData) {
  g_long_wait = false;
  switcher_time.duration = [](DWORD ms) -> DWORD { return g_long_wait ? 60000 : ms / 10; };
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, make_router("SW"), TRUE));
  auto timeouts = [] { return std::atomic_ref<BYTE>(kalypso_event[96]).load(); };
  // A turn timed out on the silent port; the next one to start waits a minute.
  ASSERT_TRUE(qmxtest::FakePeer::wait_until([&] { return timeouts() >= 1; }));
  g_long_wait = true;
  const BYTE before = timeouts();
  ASSERT_TRUE(qmxtest::FakePeer::wait_until([&] { return timeouts() != before; }));
  auto other = std::async(std::launch::async, [] {
    LOCKW_LOGICAL_PORT(RM_KAHUNA, kPort);
    UNLOCKW_LOGICAL_PORT(RM_KAHUNA, kPort);
    return true;
  });
  EXPECT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A byte ends the long wait, so that removal finds the task between turns.
  g_long_wait = false;
  ASSERT_TRUE(peer(kPort).send(std::string(1, '\x01')));
  other.wait();
}

// Mend: removal kept the router and the task went on writing its outputs; the reuse
// path kept the old router. Removal forgets it; set-up again takes the new one.
TEST_F(KahunaLinkTest, RemovalForgetsTheRouterAndSetUpAgainWritesOnlyTheNewOne) {
  MEMIDX first = NONE;
  ASSERT_LT(attach("SWA", kPort, &first), KAHUNA_PORTS);
  Bytes table = zeros(27);
  table[0] = 5;  // K1V
  learn(kPort, me(0, table));
  ASSERT_EQ(sources(first, "ME1K1V"), std::set<std::string>{"5"});
  // Without an LED entry (none registered here) removal warns and goes on.
  const std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, first, TRUE)); });
  EXPECT_NE(out.find("Kahuna without LED entry"), std::string::npos) << out;
  EXPECT_EQ(kahuna_frame.records[switcher_frame_record(kahuna_frame, kPort)].router_index, NONE);
  table[0] = 7;
  turn(kPort, cat({me(0, table), kEndOfCycle}));
  turn(kPort, cat({me(0, table), kEndOfCycle}));
  EXPECT_EQ(sources(first, "ME1K1V"), std::set<std::string>{"5"});

  const MEMIDX second = make_router("SWB");
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, second, TRUE));
  EXPECT_EQ(kahuna_frame.records[switcher_frame_record(kahuna_frame, kPort)].router_index, second);
  EXPECT_NE(get_router_output_index(second, "ME1K1V", 1), NONE);
  turn(kPort, cat({me(0, table), kEndOfCycle}));
  turn(kPort, cat({me(0, table), kEndOfCycle}));
  EXPECT_EQ(sources(second, "ME1K1V"), std::set<std::string>{"7"});
  EXPECT_EQ(sources(first, "ME1K1V"), std::set<std::string>{"5"});
}

// A removed Kahuna keeps its port, task and record until another model installs the
// port: that install gives them up first, so the kept task never reads a port it no
// longer owns. A Kahuna set up on the port again owns them once more and keeps them.
TEST_F(KahunaLinkTest, AnotherInstallOfAKeptPortGivesUpTheRemovedKahunaOnly) {
  struct Case {
    const char* what;
    bool set_up_again;
    bool kept;
  };
  const Case cases[] = {
      {"removed", false, false},
      {"removed and set up again", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const MEMIDX r = make_router(c.what);
    ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, r, TRUE));
    qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, r, TRUE)); });
    if (c.set_up_again) ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, r, TRUE));
    const WORD record = switcher_frame_record(kahuna_frame, kPort);
    ASSERT_LT(record, KAHUNA_PORTS);
    ASSERT_NE(kahuna_frame.records[record].task_no, TASK_NONE);

    qmxtest::captured_stdout([&] { EXPECT_TRUE(AsyncInstallEx(kPort, PS_STD, "9600/8/n/1", nullptr)); });
    if (c.kept) {
      EXPECT_EQ(switcher_frame_record(kahuna_frame, kPort), record);
      EXPECT_NE(kahuna_frame.records[record].task_no, TASK_NONE);
      EXPECT_EQ(kahuna_frame.records[record].router_index, r);
      qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, r, TRUE)); });
      comasync_port_keeper_set(kPort, nullptr, RM_KAHUNA);
      release_records(kahuna_frame);
    } else {
      EXPECT_GE(switcher_frame_record(kahuna_frame, kPort), KAHUNA_PORTS);
      EXPECT_EQ(kahuna_frame.records[record].task_no, TASK_NONE);
      // Given up once: the next install finds nothing to give up.
      qmxtest::captured_stdout([&] { EXPECT_TRUE(AsyncInstallEx(kPort, PS_STD, "9600/8/n/1", nullptr)); });
    }
    AsyncUninstall(kPort);
    ASSERT_TRUE(kahuna_init());
  }
}

// A removed Kahuna's kept task on a line that never stops sending (noise, read frame by
// frame) is given up when another model comes to the port, and ends well inside the
// delete's exit time-out, which stays as the last guard. The configuration gives it up
// before the next model's set-up takes the port's lock (see the comm binding cases): a
// lock the task takes on each of its turns.
TEST_F(KahunaLinkTest, AKeptTaskReadingANoisyLineEndsWhenAnotherModelTakesThePort) {
  constexpr WORD kAnotherModel = 42;  // the in-house CP58 panel, a serial model of its own
  switcher_time.duration = [](DWORD ms) { return ms; };
  const MEMIDX r = make_router("NOISY");
  ASSERT_TRUE(kahuna_setup(kPort, 0, 0, "", RM_KAHUNA, r, TRUE));
  const WORD record = switcher_frame_record(kahuna_frame, kPort);
  ASSERT_LT(record, KAHUNA_PORTS);
  std::atomic<bool> sending{true};
  std::thread noise([&] {
    std::string bytes(64, '\0');
    for (unsigned i = 0; sending; ++i) {
      for (char& b : bytes) b = static_cast<char>((i * 37 + static_cast<unsigned>(&b - bytes.data()) * 11) | 0x80);
      peer(kPort).send(bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The task reads the noise: turns that end in a frame error or a full read.
  auto turns = [] { return std::atomic_ref<BYTE>(kalypso_event[60]).load(); };
  const BYTE before = turns();
  EXPECT_TRUE(qmxtest::FakePeer::wait_until([&] { return turns() != before; }));
  qmxtest::captured_stdout([&] { EXPECT_TRUE(kahuna_remove(kPort, r, TRUE)); });
  ASSERT_NE(kahuna_frame.records[record].task_no, TASK_NONE) << "the removed Kahuna keeps its task";
  const auto start = std::chrono::steady_clock::now();
  const std::string out = qmxtest::captured_stdout([&] { comasync_port_keeper_give_up(kPort, kAnotherModel); });
  const auto waited =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  sending = false;
  noise.join();
  EXPECT_EQ(kahuna_frame.records[record].task_no, TASK_NONE);
  EXPECT_GE(switcher_frame_record(kahuna_frame, kPort), KAHUNA_PORTS);
  EXPECT_LT(waited, 10000) << "the delete waited far longer than the task's turn";
  EXPECT_EQ(out.find("Task exit timeout"), std::string::npos) << out;
  EXPECT_FALSE(AsyncInstalled(kPort));
}

// ---- Framing ----

TEST_F(KahunaLinkTest, TheByteMachineFramesTablesAndInvalidatesOnErrors) {
  // Each case follows one complete EX0 table (counted: 1); `count` is the count after.
  const Bytes ex0 = ex(0, zeros(21));
  struct Case {
    const char* what;
    Bytes bytes;
    WORD count;
  };
  Bytes high_pair = zeros(27);
  high_pair[4] = 0xFF;
  high_pair[5] = 0x05;
  Bytes two_high = zeros(27);
  two_high[4] = 0x90;
  two_high[5] = 0x81;
  const Case cases[] = {
      {"EX0 filled", {}, 1},
      {"instance nibble 0", {0x90}, 0},
      {"type 6", {0xE1}, 0},
      {"0x80 alone", {0x80}, 1},
      {"OP instance 4 read and dropped", op(4, zeros(10)), 1},
      {"OP instance 6", {0xB7, 0xB7}, 0},
      {"SN instance 1 dropped", message(0xC2, zeros(19)), 1},
      {"marker 3", {0xD3, 0xD3}, 1},
      {"reset marker", {0xD1, 0xD1}, 0},
      {"header not repeated", {0x81, 0x82}, 0},
      {"header then low byte", {0x81, 0x05}, 0},
      {"0xFF then 0x05 stored", me(0, high_pair), 2},
      {"two high bytes", me(0, two_high), 0},
      {"first data byte high", me(0, cat({{0x81}, zeros(26)})), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(kahuna_init());
    ASSERT_LT(attach(c.what, kPort), KAHUNA_PORTS);
    const WORD record = switcher_frame_record(kahuna_frame, kPort);
    const Bytes all = cat({ex0, c.bytes});
    kahuna_receive(record, all.data(), static_cast<WORD>(all.size()));
    const KAHUNA_PORT& p = kahuna_port[record];
    EXPECT_EQ(p.table_count_sts, c.count);
    EXPECT_EQ(p.rx_state, KRX_IDLE);
    const KAHUNA_TABLE& t = p.table_ctrl[4];
    EXPECT_EQ(memcmp(kahuna_table_buffer(record, 4, t.buffer), ex0.data() + 2, 21), 0);
    if (c.count == 2) {
      EXPECT_EQ(memcmp(kahuna_table_buffer(record, 0, p.table_ctrl[0].buffer), c.bytes.data() + 2, 27), 0);
    }
    switcher_frame_detach(kahuna_frame, kPort);
  }
}

TEST_F(KahunaLinkTest, ANameTableIsDecodedAtOnce) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  const Bytes name = sn(name_table(5, "CAMERA 5"));
  kahuna_receive(record, name.data(), static_cast<WORD>(name.size()));
  EXPECT_EQ(long_label(r, "5"), "CAMERA 5");
  EXPECT_EQ(kahuna_port[record].table_count_sts, 0);
}

TEST_F(KahunaLinkTest, ATableSplitOverThreeReadsCompletesAndAFullReadLeavesNothingOfAnOpenTable) {
  ASSERT_LT(attach("SW", kPort), KAHUNA_PORTS);
  const Bytes table = me(0, cat({{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, zeros(17)}));
  kahuna_turn_start(kPort);
  EXPECT_FALSE(kahuna_chunk(kPort, table.data(), 5, FALSE));
  EXPECT_FALSE(kahuna_chunk(kPort, table.data() + 5, 10, FALSE));
  EXPECT_TRUE(kahuna_chunk(kPort, table.data() + 15, static_cast<WORD>(table.size() - 15), FALSE));
  EXPECT_EQ(port_of(kPort).table_count_sts, 1);

  // Mend: a table open when a full read is thrown away was completed by the bytes of a
  // later message. Now the machine starts again from the next header.
  const Bytes ex_table = ex(0, zeros(21));
  EXPECT_FALSE(kahuna_chunk(kPort, ex_table.data(), 8, FALSE));
  const Bytes burst(KAHUNA_RX_SIZE, 0x01);
  EXPECT_TRUE(kahuna_chunk(kPort, burst.data(), KAHUNA_RX_SIZE, TRUE));
  EXPECT_EQ(port_of(kPort).rx_state, KRX_IDLE);
  EXPECT_EQ(port_of(kPort).table_count_sts, 0);
  kahuna_chunk(kPort, ex_table.data() + 8, static_cast<WORD>(ex_table.size() - 8), FALSE);
  EXPECT_FALSE(port_of(kPort).table_ctrl[4].table_counted);
  EXPECT_EQ(port_of(kPort).table_count_sts, 0);
}

// A receive time-out (or a refused table) in the middle of a message clears the byte
// counts: the open table is dropped, never resumed past its buffer (found by fuzzing).
TEST_F(KahunaLinkTest, AnInvalidationInTheMiddleOfATableDropsIt) {
  ASSERT_LT(attach("SW", kPort), KAHUNA_PORTS);
  const Bytes table = me(0, Bytes(27, 0x11));
  turn(kPort, Bytes(table.begin(), table.begin() + 10));
  kahuna_turn_start(kPort);
  kahuna_receive_timeout(kPort);
  EXPECT_EQ(port_of(kPort).rx_state, KRX_IDLE);
  turn(kPort, Bytes(table.begin() + 10, table.end()));
  EXPECT_FALSE(port_of(kPort).table_ctrl[0].table_counted);
  turn(kPort, table);
  EXPECT_TRUE(port_of(kPort).table_ctrl[0].table_counted);
}

// ---- Learning, losses and silence (test clock) ----

TEST_F(KahunaLinkTest, NothingIsPublishedUntilLearningEndsAndACompleteCycleValidates) {
  MEMIDX r = NONE;
  ASSERT_LT(attach("SW", kPort, &r), KAHUNA_PORTS);
  Bytes me0 = zeros(27);
  me0[16] = 9;  // BGA
  const Bytes cycle = cat({me(0, me0), op(0, zeros(10))});
  turn(kPort, cycle);
  EXPECT_TRUE(sources(r, "ME1BGA").empty());
  turn(kPort, kEndOfCycle);  // learning starts
  EXPECT_EQ(port_of(kPort).startup_timeout, KAHUNA_LEARN_MS);
  turn(kPort, cat({cycle, kEndOfCycle}));
  turn(kPort, cat({cycle, kEndOfCycle}), KAHUNA_LEARN_MS - 1);
  EXPECT_TRUE(sources(r, "ME1BGA").empty());
  EXPECT_EQ(port_of(kPort).expected_table, 0x81);
  turn(kPort, cat({cycle, kEndOfCycle}), 1);
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  EXPECT_EQ(port_of(kPort).no_status_table, 2);
  EXPECT_FALSE(port_of(kPort).table_startup);
}

TEST_F(KahunaLinkTest, ALostTableAndANewTableStartLearningAgain) {
  ASSERT_LT(attach("SW", kPort), KAHUNA_PORTS);
  learn(kPort, cat({me(0, zeros(27)), op(0, zeros(10))}));
  ASSERT_FALSE(port_of(kPort).timer_startup);
  // OP0 keeps coming, ME0 stops: lost after 60 s.
  std::string out = qmxtest::captured_stdout([&] { turn(kPort, cat({op(0, zeros(10)), kEndOfCycle}), 30000); });
  EXPECT_EQ(out.find("KAHN: lost table !"), std::string::npos) << out;
  out = qmxtest::captured_stdout([&] { turn(kPort, cat({op(0, zeros(10)), kEndOfCycle}), 30001); });
  EXPECT_EQ(qmxtest::count_of(out, "KAHN: lost table !"), 1u) << out;
  // The cycle's end marker started learning again.
  EXPECT_EQ(port_of(kPort).startup_timeout, KAHUNA_LEARN_MS);
  EXPECT_EQ(port_of(kPort).expected_table, 0);

  ASSERT_TRUE(kahuna_init());
  ASSERT_LT(attach("SW2", 6), KAHUNA_PORTS);
  learn(6, me(0, zeros(27)));
  out = qmxtest::captured_stdout([&] { turn(6, cat({me(0, zeros(27)), ex(0, zeros(21)), kEndOfCycle})); });
  EXPECT_EQ(qmxtest::count_of(out, "KAHN: new table was found !"), 1u) << out;
  EXPECT_EQ(port_of(6).startup_timeout, KAHUNA_LEARN_MS);
}

TEST_F(KahunaLinkTest, ASilentTurnInvalidatesAndTheNextCycleRefreshesEveryTable) {
  MEMIDX r = NONE;
  const WORD record = attach("SW", kPort, &r);
  Bytes me0 = zeros(27);
  me0[16] = 9;
  const Bytes cycle = me(0, me0);
  learn(kPort, cycle);
  ASSERT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  // Something else writes the bus; an unchanged cycle leaves it alone.
  const MEMIDX other = kahuna_inp_index(record, 3);
  _router_write_inputs(r, kahuna_bus_ctrl[record][48].op_index, TRUE, FALSE, 1, &other, __FILE__, __LINE__);
  turn(kPort, cat({cycle, kEndOfCycle}));
  ASSERT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"3"});
  kahuna_turn_start(kPort);
  advance(1000);
  kahuna_receive_timeout(kPort);
  EXPECT_TRUE(port_of(kPort).table_startup);
  turn(kPort, cat({cycle, kEndOfCycle}));
  EXPECT_EQ(sources(r, "ME1BGA"), std::set<std::string>{"9"});
  // Ten seconds of silence make the driver learn again.
  for (int i = 0; i < 10; ++i) {
    kahuna_turn_start(kPort);
    advance(1000);
    kahuna_receive_timeout(kPort);
  }
  EXPECT_TRUE(port_of(kPort).timer_startup);
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
