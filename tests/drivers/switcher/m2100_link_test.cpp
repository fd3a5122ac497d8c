// The M-2100 master-control link: set-up at 38400 8N1 on a pty, registration and the
// model of both layouts, the Router's I/O events, the receiver's framing and its
// resynchronisation on line silence (on the test clock), newest-only processing, the
// LED and removal.
#include <future>
#include <thread>

#include "comm/comled.h"
#include "drivers/switcher/m2100_test_util.h"
#include "platform/dbgout.h"
#include "router/routerio.h"

namespace QMX_UNITY_ID {
using namespace ::swtest;

namespace swtest {
namespace {

constexpr LPORT kPort = 5;
using M2100LinkTest = M2100Test;
using namespace m2100;

SWR_CTRL& mc_rec() { return m2100a_swr_ctrl[kPort]; }

// ---- Set-up, registration and the model ----

TEST_F(M2100LinkTest, SetUpInstallsTheSwitchersOwnFormatWhateverConfigurationSays) {
  serialtest::record_applied_settings();
  const MEMIDX r = make_router("MC");
  ASSERT_TRUE(m2100a_setup(kPort, 0, 0, "9600/7/e/2", RM_GVM2100A, r, TRUE));
  const termios t = serialtest::applied_settings(kPort);
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B38400));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & PARENB, 0u);
  EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
  EXPECT_NE(mc_rec().msg_proc_task_id, TASK_NONE);
  EXPECT_LT(mc_rec().comled_handle, COMLED_HANDLES);
  EXPECT_EQ(mc_rec().device_index, r);
}

TEST_F(M2100LinkTest, ASecondDeviceOnThePortIsRefusedWithoutReport) {
  const MEMIDX r = make_router("MC");
  ASSERT_TRUE(m2100a_setup(kPort, 0, 0, "", RM_GVM2100A, r, TRUE));
  BOOL result = TRUE;
  const std::string out = qmxtest::captured_stdout(
      [&] { result = m2100a_setup(kPort, 0, 0, "", RM_GVM2100A, make_router("MC2"), FALSE); });
  EXPECT_FALSE(result);
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(mc_rec().device_index, r);
}

TEST_F(M2100LinkTest, RegistrationMakesBothLayoutsOnceAndMarksEveryPositionUsed) {
  const MEMIDX r = setup_mc(kPort, "MC");
  ASSERT_TRUE(mc_rec().task_running);
  // Outputs of both layouts, the shared ones once.
  for (const char* o : {"PGMV", "PSTV", "PGMA1", "AUX4A4", "PGMVBUS1", "EMG", "K1", "PGMVTLY", "PSTATLY"})
    EXPECT_NE(get_router_output_index(r, o, 1), NONE) << o;
  for (const char* i : {"1", "16", "SQZBACK", "K1", "K4FILL", "EMB1A1", "AES16A2", "OVR4A4", "256", "DVE", "EMG",
                        "VO2", "A1", "A240"})
    EXPECT_NE(get_router_input_index(r, i, 1), NONE) << i;
  // A second resource set-up finds every output and input again.
  const MEMIDX pgmv = get_router_output_index(r, "PGMV", 1);
  const MEMIDX one = get_router_input_index(r, "1", 1);
  EXPECT_TRUE(m2100a_resource_setup(kPort));
  EXPECT_EQ(get_router_output_index(r, "PGMV", 1), pgmv);
  EXPECT_EQ(get_router_input_index(r, "1", 1), one);
  // I/O event 1 of every output marked its position.
  for (WORD pos = 0; pos < OUTPUTS; ++pos) EXPECT_TRUE(mc_rec().outputData[pos].used) << pos;
  EXPECT_EQ(mc_rec().max_output[0], OUTPUTS);
  EXPECT_EQ(mc_rec().max_output[1], QMC_OUTPUTS);
}

TEST_F(M2100LinkTest, RegistrationForAPortWithoutTaskReportsAfter31WaitsOfTheSeam) {
  static std::atomic<int> waits{0};
  waits = 0;
  switcher_time.duration = [](DWORD ms) -> DWORD {
    if (ms == REGISTER_WAIT_MS) ++waits;
    return 1;
  };
  const MEMIDX r = make_router("MC");
  mc_rec().device_index = r;  // set up without a task
  const std::string out = qmxtest::captured_stdout(
      [&] { m2100a_register(pport_of(RM_GVM2100A, kPort), r, TRUE, m2100a_init_fnc); });
  EXPECT_EQ(waits, REGISTER_WAITS);
  EXPECT_NE(out.find("SOFTWARE"), std::string::npos) << out;
  EXPECT_EQ(get_router_output_index(r, "PGMV", 1), NONE);
}

// Mend: the I/O event waited, without limit and with the router array locked, for a
// task that might never start. It marks the position at once.
TEST_F(M2100LinkTest, AnOutputEventForAPortWhoseTaskNeverStartedMarksItAtOnce) {
  const MEMIDX r = make_router("MC");
  router_register(pport_of(RM_GVM2100A, kPort), r, TRUE, m2100a_init_fnc);
  ASSERT_EQ(mc_rec().pOutputData.load(), nullptr);
  auto made = std::async(std::launch::async, [r] {
    return create_router_output(r, "AUX2V", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  });
  ASSERT_EQ(made.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(made.get(), NONE);
  EXPECT_TRUE(mc_rec().outputData[25].used);
  EXPECT_EQ(mc_rec().max_output[0], 26);
  EXPECT_TRUE(mc_rec().forceRefresh);
  // The router array is free for another thread.
  auto other = std::async(std::launch::async, [r] {
    return create_router_output(r, "PGMVBUS2", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  });
  ASSERT_EQ(other.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(other.get(), NONE);
  EXPECT_TRUE(mc_rec().outputData[3].used);  // QMC position 3
  EXPECT_EQ(mc_rec().max_output[1], 4);
}

TEST_F(M2100LinkTest, IoEventsOtherThanOneAndUnknownNamesAreNotMatched) {
  const MEMIDX r = make_router("MC");
  const MEMIDX pgmv = create_router_output(r, "PGMV", 1, OPT_MIXER, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const MEMIDX other = create_router_output(r, "OTHER", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE);
  const PPORT pport = pport_of(RM_GVM2100A, kPort);
  struct Case {
    MEMIDX io;
    WORD event;
    BOOL matched;
  };
  const Case cases[] = {{pgmv, 2, FALSE}, {pgmv, 6, FALSE}, {other, 1, FALSE}, {pgmv, 1, TRUE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    EXPECT_EQ(m2100a_init_fnc(pport, r, c.io, c.event), c.matched);
  }
  EXPECT_TRUE(mc_rec().outputData[0].used);
  EXPECT_EQ(mc_rec().max_output[0], 1);
}

// ---- Receiver on the pty ----

TEST_F(M2100LinkTest, AFramedClassicMessageOnTheLineIsDecodedAndLightsTheLed) {
  const MEMIDX r = setup_mc(kPort, "MC");
  led_dark(mc_rec().comled_handle);
  send(kPort, m21_frame(m21_classic({{4, 3}, {12, 5}})));
  // The task's pass writes PGMV before AUX1V: wait for the whole pass.
  ASSERT_TRUE(wait_until([&] {
    return sources(r, "PGMV") == std::set<std::string>{"3"} && sources(r, "AUX1V") == std::set<std::string>{"5"};
  }));
  EXPECT_GT(comled_debug_get_timer(mc_rec().comled_handle), 0u);
}

TEST_F(M2100LinkTest, AnUnknownHeaderIsNotDecodedAndDoesNotLightTheLed) {
  const MEMIDX r = setup_mc(kPort, "MC");
  led_dark(mc_rec().comled_handle);
  Bytes msg = m21_classic({{4, 3}});
  msg[3] = 0x07;
  send(kPort, m21_frame(msg));
  ASSERT_TRUE(wait_until([] { return mc_events(M2100E_UNKNOWN) == 1; }));
  EXPECT_EQ(mc_events(M2100E_DECODED), 0);
  EXPECT_EQ(sources(r, "PGMV"), std::set<std::string>{});
  EXPECT_EQ(comled_debug_get_timer(mc_rec().comled_handle), 0u);
}

TEST_F(M2100LinkTest, ABadChecksumWaitsForASilenceLongerThanTheGapAndAnStx) {
  const MEMIDX r = setup_mc(kPort, "MC");
  Bytes bad = m21_frame(m21_classic({{4, 2}}));
  bad.back() = static_cast<BYTE>(bad.back() + 1);
  const Bytes good = m21_frame(m21_classic({{4, 3}}));
  int bytes = static_cast<int>(bad.size());
  send(kPort, bad);
  ASSERT_TRUE(mc_bytes(bytes));
  EXPECT_EQ(mc_events(M2100E_BAD_CHECKSUM), 1);
  EXPECT_EQ(mc_rec().m21_rx_state, M21_RESYNC);
  // A good message in the same millisecond: no silence, not taken.
  send(kPort, good);
  bytes += static_cast<int>(good.size());
  ASSERT_TRUE(mc_bytes(bytes));
  EXPECT_EQ(mc_events(M2100E_COMPLETE), 0);
  // After a silence the next STX starts a message.
  m21_now += 1;
  send(kPort, good);
  ASSERT_TRUE(wait_until([&] { return sources(r, "PGMV") == std::set<std::string>{"3"}; }));
  EXPECT_EQ(mc_events(M2100E_COMPLETE), 1);
}

TEST_F(M2100LinkTest, FailedResynchronisationAlternatesTheGapEvery15Seconds) {
  setup_mc(kPort, "MC");
  int bytes = 0;
  auto line = [&](const Bytes& b) {
    send(kPort, b);
    bytes += static_cast<int>(b.size());
    ASSERT_TRUE(mc_bytes(bytes));
  };
  line({0x02, 0x00, 0x00});  // a count of 0
  ASSERT_EQ(mc_rec().gap_time, 0);
  struct Step {
    DWORD advance_ms;
    LONG gap;
  };
  const Step steps[] = {{15000, 0}, {1, 21}, {14999, 21}, {2, 2000}, {15001, 21}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.advance_ms);
    m21_now += s.advance_ms;
    line({0x55});
    EXPECT_EQ(mc_rec().gap_time, s.gap);
  }
  // With a gap of 21 half-milliseconds an STX 10 ms after the previous byte is dropped,
  // one 11 ms after is taken.
  m21_now += 10;
  line({0x02});
  EXPECT_EQ(mc_rec().m21_rx_state, M21_RESYNC);
  m21_now += 11;
  line({0x02});
  EXPECT_EQ(mc_rec().m21_rx_state, M21_GET_BYTE_COUNT1);
}

TEST_F(M2100LinkTest, CountsOutsideOneTo50Resynchronise) {
  setup_mc(kPort, "MC");
  struct Case {
    BYTE hi, lo;
    WORD state;
  };
  const Case cases[] = {{0, 0, M21_RESYNC}, {0, 51, M21_RESYNC}, {1, 1, M21_RESYNC}, {0, 50, M21_GET_MSG},
                        {0, 1, M21_GET_MSG}};
  int bytes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lo);
    m21_now += 2;  // a silence before the STX
    mc_rec().m21_rx_state = M21_RESYNC;
    send(kPort, {0x02, c.hi, c.lo});
    bytes += 3;
    ASSERT_TRUE(mc_bytes(bytes));
    EXPECT_EQ(mc_rec().m21_rx_state, c.state);
  }
}

TEST_F(M2100LinkTest, OfTwoMessagesWaitingWhenTheTaskWakesOnlyTheNewestIsDecoded) {
  // The task holds before its first pass while configuration is not settled.
  cfg_setup_wait_start(0);
  const MEMIDX r = setup_mc(kPort, "MC");
  send(kPort, m21_frame(m21_classic({{4, 2}, {12, 7}})));
  send(kPort, m21_frame(m21_classic({{4, 3}})));
  ASSERT_TRUE(wait_until([] { return mc_events(M2100E_COMPLETE) == 2; }));
  EXPECT_EQ(mc_events(M2100E_MESSAGE), 0);
  cfg_setup_wait_end(0);
  ASSERT_TRUE(wait_until([] { return mc_events(M2100E_MESSAGE) == 1; }));
  ASSERT_TRUE(wait_until([&] { return sources(r, "PGMV") == std::set<std::string>{"3"}; }));
  EXPECT_EQ(mc_events(M2100E_SKIPPED), 1);
  EXPECT_EQ(mc_events(M2100E_DECODED), 1);
  EXPECT_EQ(sources(r, "AUX1V"), std::set<std::string>{});
}

TEST_F(M2100LinkTest, AFullBufferAtStxResynchronisesAndTheWaitingMessagesStay) {
  cfg_setup_wait_start(0);
  const MEMIDX r = setup_mc(kPort, "MC");
  // Six messages fill the six buffers; the seventh finds its buffer full.
  for (BYTE v = 1; v <= 7; ++v) {
    send(kPort, m21_frame(m21_classic({{4, v}})));
  }
  ASSERT_TRUE(wait_until([] { return mc_events(M2100E_FULL) == 1; }));
  EXPECT_EQ(mc_events(M2100E_COMPLETE), 6);
  cfg_setup_wait_end(0);
  ASSERT_TRUE(wait_until([&] { return sources(r, "PGMV") == std::set<std::string>{"6"}; }));
}

// ---- Removal ----

TEST_F(M2100LinkTest, RemovalEndsTheTaskAndUninstallsThePortAndKeepsTheUsedMarks) {
  setup_mc(kPort, "MC");
  const std::string out = qmxtest::captured_stdout([] { EXPECT_TRUE(m2100a_remove(kPort, 0, TRUE)); });
  EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
  EXPECT_EQ(mc_rec().msg_proc_task_id, TASK_NONE);
  EXPECT_EQ(mc_rec().comled_handle, WORD_NONE);
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
  EXPECT_FALSE(mc_rec().task_running);
  EXPECT_TRUE(mc_rec().outputData[0].used);
  EXPECT_EQ(mc_rec().max_output[0], OUTPUTS);
}

TEST_F(M2100LinkTest, RemovalWithoutLedHandleWarnsAndGoesOn) {
  const MEMIDX r = make_router("MC");
  ASSERT_TRUE(m2100a_setup(kPort, 0, 0, "", RM_GVM2100A, r, TRUE));
  comled_unregister(mc_rec().comled_handle);
  mc_rec().comled_handle = WORD_NONE;
  const std::string out = qmxtest::captured_stdout([] { EXPECT_TRUE(m2100a_remove(kPort, 0, TRUE)); });
  EXPECT_NE(out.find("M2100 without LED entry"), std::string::npos) << out;
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_FALSE(async_port_ctrl[kPort].installed);
}

// The start-up memory report holds the record's and its receive buffers' addresses,
// once per record: set-ups and removals of a switcher on the port over and over leave
// that one line and the report's length as after the first set-up. A copy at every
// start of the task would pass the report's 2,000 characters, a FATAL report.
TEST_F(M2100LinkTest, TheMemoryReportHoldsTheRecordsAddressesOnceOverManySetUpsAndRemovals) {
  const MEMIDX r = make_router("MC");
  char text[64];
  snprintf(text, sizeof text, "\nM2100(%u) %lx %lx", static_cast<unsigned>(kPort),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(&mc_rec())),
           static_cast<unsigned long>(reinterpret_cast<uintptr_t>(mc_rec().rcv_msg)));
  const std::string line = text;
  const auto copies = [&] {
    const std::string report(memory_info_buffer, memory_info_buffer_length);
    size_t n = 0;
    for (size_t at = report.find(line); at != std::string::npos; at = report.find(line, at + 1)) {
      // The whole line: the next one begins with its own newline.
      if (at + line.size() == report.size() || report[at + line.size()] == '\n') ++n;
    }
    return n;
  };
  ASSERT_TRUE(m2100a_setup(kPort, 0, 0, "", RM_GVM2100A, r, TRUE));
  ASSERT_TRUE(wait_until([] { return mc_rec().task_running.load(); }));
  EXPECT_EQ(copies(), 1u) << memory_info_buffer;
  const WORD length = memory_info_buffer_length;
  const std::string out = qmxtest::captured_stdout([&] {
    for (int cycle = 0; cycle < 30; ++cycle) {
      EXPECT_TRUE(m2100a_remove(kPort, 0, TRUE));
      EXPECT_TRUE(m2100a_setup(kPort, 0, 0, "", RM_GVM2100A, r, TRUE));
      EXPECT_TRUE(wait_until([] { return mc_rec().task_running.load(); }));
    }
  });
  EXPECT_EQ(out.find("FATAL"), std::string::npos) << out;
  EXPECT_EQ(memory_info_buffer_length, length);
  EXPECT_EQ(copies(), 1u) << memory_info_buffer;
}

}  // namespace
}  // namespace swtest

}  // namespace QMX_UNITY_ID
