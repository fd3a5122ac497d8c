// The Horizon driver against a strict fake Horizon router on a pty: the fixed line
// format, source requests and their replies into the Router, the watchdog re-arm, the
// "SOS 0" pass, echo and reply failures, takes through the row's take operation, the
// reply scanners, and the record rules of set-up and removal.
#include <termios.h>

#include <cstring>

#include "comm/serial/serial_test_util.h"
#include "drivers/serialrouter/horizona.h"
#include "serialrouter_test_util.h"
#include "support/fake_horizon_router.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT HRZ_PORT = 5;

struct WatchdogLog {
  std::mutex mx;
  std::vector<std::pair<WORD, WORD>> updates;  // handle, timeout
};
WatchdogLog wd_log;

class HorizonTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    saved_ops_ = serial_device_ops;
    serialtest::record_applied_settings();
    SerialRouterTest::SetUp();
    ASSERT_TRUE(horizona_init());
    memset(horizona_event, 0, sizeof horizona_event);
    serialrouter_hooks.xover_watchdog_update = [](WORD handle, WORD timeout) {
      std::lock_guard<std::mutex> lock(wd_log.mx);
      wd_log.updates.emplace_back(handle, timeout);
    };
    {
      std::lock_guard<std::mutex> lock(wd_log.mx);
      wd_log.updates.clear();
    }
    fake_ = std::make_unique<qmxtest::FakeHorizonRouter>(peer(HRZ_PORT));
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(horizon_state, lport)) horizona_remove(lport, p->device_index, TRUE);
    fake_.reset();
    SerialRouterTest::TearDown();
    serial_device_ops = saved_ops_;
  }

  MEMIDX serve(const std::vector<std::string>& outputs = {"VTR12[VIDEO]"}, LPORT lport = HRZ_PORT) {
    const MEMIDX r = router_with_outputs("HRZ", outputs);
    EXPECT_TRUE(horizona_setup(lport, 0, 0, "38400/8/n/2", RM_HORIZONA, r, TRUE));
    return r;
  }
  size_t requests() { return fake_->requests().size(); }
  // Waits for `n` more commands than `from`.
  bool more_requests(size_t from, size_t n, long ms = 10000) {
    return wait_until([&] { return requests() >= from + n; }, ms);
  }
  static std::vector<std::pair<WORD, WORD>> watchdog_updates() {
    std::lock_guard<std::mutex> lock(wd_log.mx);
    return wd_log.updates;
  }

  qmxtest::FakeHorizonRouter& fake() { return *fake_; }

 private:
  SERIAL_DEVICE_OPS saved_ops_{};
  std::unique_ptr<qmxtest::FakeHorizonRouter> fake_;
};

// ---- Line format, source requests and replies ----

TEST_F(HorizonTest, TheLineIs9600SevenEvenOneWhateverTheFormatAndSourceRepliesSetTheCrosspoint) {
  fake().route("VTR12", "VIDEO", "CAM3");
  const MEMIDX r = serve();
  ASSERT_TRUE(wait_until([&] { return selected(r, "VTR12[VIDEO]") == "CAM3[VIDEO]"; }));
  const termios t = serialtest::applied_settings(HRZ_PORT);
  EXPECT_EQ(static_cast<tcflag_t>(CS7), t.c_cflag & CSIZE);
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&t));
  EXPECT_EQ("DIN VTR12,,VIDEO\r", fake().requests().at(0));
  // One tally post for the change, made before the task sent its next request; the
  // same reply again changes nothing.
  ASSERT_TRUE(more_requests(requests(), 3));
  EXPECT_EQ(1, tally_posts());
  // Each source reply re-arms the changeover watchdog for 2,000 ms.
  const auto updates = watchdog_updates();
  ASSERT_FALSE(updates.empty());
  for (const auto& u : updates) EXPECT_EQ(HORIZON_WATCHDOG_MS, u.second);
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(HorizonTest, ReplyLinesThroughTheWire) {
  // Every case's reply must be taken: the reply wait keeps its full second of real time
  // (a loaded machine can hold the fake's answer longer than a tenth of it), the rest
  // of the driver's time still runs ten times faster.
  serialrouter_time.duration = [](DWORD ms) { return ms == HORIZON_REPLY_WAIT_MS ? ms : ms / 10; };
  fake().route("VTR12", "VIDEO", "CAM1");
  const MEMIDX r = serve();
  ASSERT_TRUE(wait_until([&] { return selected(r, "VTR12[VIDEO]") == "CAM1[VIDEO]"; }));
  struct Case {
    const char* line;
    const char* input;     // the selection after the reply
    bool mismatch;         // the mismatch warning
  };
  const Case cases[] = {
      {"12: CAM3", "CAM3[VIDEO]", false},
      {"13: CAM4", "CAM3[VIDEO]", true},
      {"12 : CAM 5", "CAM5[VIDEO]", false},
      {"012:VTR-9", "VTR[VIDEO]", false},  // "-" ends the input name
      {"12 x: CAM6", "VTR[VIDEO]", false}, // a letter after the number's blank: given up
      {"", "VTR[VIDEO]", false},
  };
  for (const Case& c : cases) {
    std::string out = qmxtest::captured_stdout([&] {
      // The next request gets the case's line, the one after it no reply: that second
      // request goes out once the first reply was parsed.
      fake().next_line(c.line, true);
      const size_t from = requests();
      ASSERT_TRUE(more_requests(from, 2)) << c.line;
    });
    EXPECT_EQ(c.mismatch, out.find("HRZ: request/report output mismatch") != std::string::npos) << c.line << out;
    EXPECT_EQ(c.input, selected(r, "VTR12[VIDEO]")) << c.line;
    fake().silent(false);
  }
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(HorizonTest, EveryThirtySecondIdlePassSendsSosAndItsReplyIsDropped) {
  fake().route("VTR12", "VIDEO", "CAM3");
  const MEMIDX r = serve();
  ASSERT_TRUE(more_requests(0, 34, 20000));
  const auto got = fake().requests();
  for (size_t i = 0; i < 34; ++i) EXPECT_EQ(i == 31 ? "SOS 0\r" : "DIN VTR12,,VIDEO\r", got[i]) << i;
  EXPECT_EQ("CAM3[VIDEO]", selected(r, "VTR12[VIDEO]"));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(HorizonTest, AWrongEchoOrNoReplyGivesTheCommandUpAndTheNextFollows) {
  fake().route("VTR12", "VIDEO", "CAM3");
  const MEMIDX r = serve({"VTR12[VIDEO]", "VTR13[VIDEO]"});
  ASSERT_TRUE(more_requests(0, 2));
  fake().wrong_echo_once();
  fake().route("VTR13", "VIDEO", "CAM7");
  size_t from = requests();
  ASSERT_TRUE(more_requests(from, 3));
  // The command with the wrong echo got no reply and nothing was parsed for it; the
  // next pass sent the next output's request.
  auto got = fake().requests();
  EXPECT_NE(got[from], got[from + 1]);
  fake().silent(true);
  const int timeouts = horizona_event[SRE_REPLY_TIMEOUT];
  from = requests();
  ASSERT_TRUE(more_requests(from, 3));
  // The waits that ran out, as the task counts them once each wait has ended (the
  // router sees the next command, not the count): at least two more while it is silent.
  EXPECT_TRUE(wait_until([&] { return horizona_event[SRE_REPLY_TIMEOUT] - timeouts >= 2; }))
      << horizona_event[SRE_REPLY_TIMEOUT] - timeouts << " waits ran out, " << requests() - from << " commands";
  fake().silent(false);
  ASSERT_TRUE(wait_until([&] { return selected(r, "VTR13[VIDEO]") == "CAM7[VIDEO]"; }));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(HorizonTest, AnOutputWithoutLevelIsSkippedWithAWarning) {
  std::string out = qmxtest::captured_stdout([&] {
    serve({"VTR12", "VTR13[VIDEO]"});
    ASSERT_TRUE(more_requests(0, 3));
  });
  EXPECT_NE(std::string::npos, out.find("Horizon bus without level"));
  for (const std::string& q : fake().requests()) EXPECT_EQ("DIN VTR13,,VIDEO\r", q);
}

TEST_F(HorizonTest, ARouterWithoutOutputsIsWarnedAndNothingIsSent) {
  std::string out = qmxtest::captured_stdout([&] {
    serve({});
    pause_ms(300);
  });
  EXPECT_NE(std::string::npos, out.find("No dest defined on HORIZON port"));
  EXPECT_EQ("", fake().peer().received());
}

TEST_F(HorizonTest, AReplyLeftWaitingByAStrayCharacterDoesNotBlockLaterReplies) {
  // A record no port uses, driven by hand.
  HORIZON_PORT& p = horizon_port_ctrl[HORIZON_RECORDS - 1];
  if (!p.core.ready) {
    exec_mailbox_setup(&p.core.rx_rdy);
    p.core.ready = TRUE;
  }
  p.core.logical_port = 12;
  auto start = [&](const std::string& command) {
    std::lock_guard<std::mutex> hold(p.state_lock);
    memcpy(p.tx_buf, command.data(), command.size());
    p.tx_put1 = static_cast<int>(command.size());
    p.tx_echo = 0;
    p.comm_state = p.base_state = COMS_DIN;
  };
  auto feed = [&](const std::string& bytes) {
    for (char c : bytes) horizon_receive(p, static_cast<BYTE>(c));
  };
  start("DIN A1,,V\r");
  feed("DIN A1,,V\r\n1: X\r\n>");
  EXPECT_EQ(COMS_DIN + HZS_DONE, p.comm_state);
  EXPECT_EQ(4, p.rx_put2);
  // A character before the task took the reply: the exchange is given up, the reply
  // still waits.
  feed("Z");
  EXPECT_EQ(COMS_IDLE, p.comm_state);
  EXPECT_EQ(4, p.rx_put2);
  // The next command drops it (the write itself finds no port here and is refused).
  qmxtest::captured_stdout([&] { EXPECT_FALSE(horizon_tx_write(p, "DIN A1,,V\r", COMS_DIN)); });
  EXPECT_EQ(0, p.rx_put2);
  start("DIN A1,,V\r");
  feed("DIN A1,,V\r\n1: Y2\r\n>");
  EXPECT_EQ(COMS_DIN + HZS_DONE, p.comm_state);
  EXPECT_EQ(5, p.rx_put2);
  EXPECT_EQ("1: Y2", std::string(reinterpret_cast<const char*>(p.rx_buf), 5));
}

// ---- Takes ----

TEST_F(HorizonTest, ATakeGoesOutAsTinAndItsReplyUpdatesTheRouter) {
  fake().silent(false);
  fake().route("VTR12", "VIDEO", "CAM1");
  const MEMIDX r = serve();
  const MEMIDX in = add_input(r, "CAM3[VIDEO]");
  const MEMIDX out = get_router_output_index(r, "VTR12[VIDEO]", 1);
  ASSERT_TRUE(wait_until([&] { return selected(r, "VTR12[VIDEO]") == "CAM1[VIDEO]"; }));
  MEMIDX list[1] = {in};
  // Other events do nothing.
  for (COMTAKE_EVENT e : {CTE_START, CTE_RETRY, CTE_END, CTE_TIMEOUT})
    EXPECT_TRUE(comm_take(RM_HORIZONA, e, r, out, 1, list));
  EXPECT_TRUE(comm_take(RM_HORIZONA, CTE_REQUEST, r, out, 1, list));
  ASSERT_TRUE(fake().peer().wait_for("TIN VTR12,CAM3,VIDEO\r"));
  EXPECT_EQ(1u, fake().peer().count_of("TIN "));
  ASSERT_TRUE(wait_until([&] { return selected(r, "VTR12[VIDEO]") == "CAM3[VIDEO]"; }));
  EXPECT_EQ(1, fake().takes());
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(HorizonTest, RefusedTakesSendNothing) {
  // Device names hold 20 characters; "TIN OUTPUTNAME123456,INPUTNAME12345678,V" and its
  // CR are 41 characters, over the 39 a command holds.
  const std::string long_input = "INPUTNAME12345678";
  const MEMIDX r = serve({"VTR12[VIDEO]", "OUTPUTNAME123456[V]"});
  const MEMIDX in = add_input(r, "CAM3[VIDEO]");
  const MEMIDX in2 = add_input(r, "CAM4[VIDEO]");
  const MEMIDX in_long = add_input(r, long_input + "[V]");
  const MEMIDX out = get_router_output_index(r, "VTR12[VIDEO]", 1);
  const MEMIDX out_long = get_router_output_index(r, "OUTPUTNAME123456[V]", 1);
  ASSERT_NE(NONE, in_long);
  ASSERT_NE(NONE, out_long);
  MEMIDX two[2] = {in, in2};
  MEMIDX one[1] = {in};
  MEMIDX one_long[1] = {in_long};
  std::string text = qmxtest::captured_stdout([&] {
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, r, out, 2, two));
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, r, out, 0, one));
    EXPECT_TRUE(horizona_take_request(CTE_REQUEST, r, out_long, 1, one_long));
    ASSERT_TRUE(more_requests(0, 4));
    // A router no port serves.
    EXPECT_FALSE(horizona_take_request(CTE_REQUEST, static_cast<MEMIDX>(r + 1), out, 1, one));
  });
  EXPECT_EQ(2u, qmxtest::count_of(text, "Multiple-input takes not supported in Horizon router"));
  EXPECT_NE(std::string::npos, text.find("Horizon command too long for output OUTPUTNAME123456"));
  EXPECT_NE(std::string::npos, text.find("HRZ: take request failed: port not set up"));
  EXPECT_EQ(0u, fake().peer().count_of("TIN")) << fake().peer().received();
  // Polling went on.
  EXPECT_GE(fake().peer().count_of("DIN VTR12,,VIDEO\r") + fake().peer().count_of("DIN OUTPUTNAME123456,,V\r"), 4u);
  EXPECT_EQ(0, fake().protocol_errors());
}

// ---- Scanners ----

TEST_F(HorizonTest, TheReplyScanners) {
  struct Case {
    bool take;
    std::string line;
    BOOL ok;
    const char* number;
    const char* input;
  };
  const std::string digits41(41, '1');
  const Case cases[] = {
      {false, "12: CAM3", TRUE, "12", "CAM3"},
      {false, "12 : CAM 3", TRUE, "12", "CAM3"},
      {false, "  12:CAM3:X", TRUE, "12", "CAM3"},
      {false, "x12:C.A.M-3", TRUE, "12", "CAM"},
      {false, ":12:CAM3", FALSE, "", ""},
      {false, "-12:CAM3", FALSE, "", ""},
      {false, "12x:CAM3", FALSE, "12", ""},
      {false, "12 7:CAM3", FALSE, "12", ""},
      {false, "12: :CAM3", FALSE, "12", ""},
      {false, "12:", FALSE, "12", ""},
      {false, digits41 + ":A", FALSE, "", ""},
      {false, std::string(40, '1') + ":A", TRUE, "", "A"},
      {false, "1:ABCDEFGHIJKLMNOPQRSTUVWXYZ", TRUE, "1", "ABCDEFGHIJKLMNOPQRSTU"},
      {true, "12 CAM3", TRUE, "12", "CAM3"},
      {true, "12 CAM 3-X", TRUE, "12", "CAM3"},
      {true, "12:CAM3", FALSE, "12", ""},
      {true, "-12 CAM3", FALSE, "", ""},
      {true, "12 -CAM3", FALSE, "12", ""},
      {true, "12", FALSE, "12", ""},
      {true, "", FALSE, "", ""},
  };
  for (const Case& c : cases) {
    char number[HORIZON_NUMBER_MAX + 1] = "?";
    char input[HORIZON_INPUT_NAME_MAX + 1] = "?";
    const BYTE* line = reinterpret_cast<const BYTE*>(c.line.data());
    const WORD n = static_cast<WORD>(c.line.size());
    const BOOL ok = c.take ? horizon_scan_take_reply(line, n, number, input)
                           : horizon_scan_source_reply(line, n, number, input);
    EXPECT_EQ(c.ok, ok) << c.line;
    if (ok) {
      if (c.number[0]) {
        EXPECT_STREQ(c.number, number) << c.line;
      }
      EXPECT_STREQ(c.input, input) << c.line;
    }
  }
}

// ---- Records ----

TEST_F(HorizonTest, AFifthRouterIsRefusedAndNothingIsTaken) {
  for (LPORT lport : {6, 7, 8, 9}) {
    const MEMIDX r = router_with_outputs(("H" + std::to_string(lport)).c_str(), {"A1[V]"});
    EXPECT_TRUE(horizona_setup(lport, 0, 0, "", RM_HORIZONA, r, TRUE));
  }
  EXPECT_EQ(0, horizon_state.top);
  const MEMIDX fifth = router_with_outputs("H5", {"A1[V]"});
  std::string out = qmxtest::captured_stdout([&] { EXPECT_FALSE(horizona_setup(10, 0, 0, "", RM_HORIZONA, fifth, TRUE)); });
  EXPECT_NE(std::string::npos, out.find("no free serial router port record"));
  EXPECT_EQ(nullptr, srcore_port(horizon_state, 10));
  EXPECT_FALSE(async_port_ctrl[10].installed);
}

TEST_F(HorizonTest, RemovingARefusedSecondRouterKeepsTheFirstServed) {
  fake().route("VTR12", "VIDEO", "CAM3");
  const MEMIDX a = serve();
  const MEMIDX b = router_with_outputs("HRZB", {"VTR1[VIDEO]"});
  std::string out =
      qmxtest::captured_stdout([&] { EXPECT_TRUE(horizona_setup(HRZ_PORT, 0, 0, "", RM_HORIZONA, b, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple Horizon routers on one port"));
  EXPECT_TRUE(horizona_remove(HRZ_PORT, b, FALSE));
  size_t from = requests();
  ASSERT_TRUE(more_requests(from, 2));
  EXPECT_NE(nullptr, srcore_port(horizon_state, HRZ_PORT));
  EXPECT_TRUE(async_port_ctrl[HRZ_PORT].installed);
  EXPECT_TRUE(horizona_remove(HRZ_PORT, a, TRUE));
  EXPECT_EQ(nullptr, srcore_port(horizon_state, HRZ_PORT));
  EXPECT_FALSE(async_port_ctrl[HRZ_PORT].installed);
  EXPECT_EQ(HORIZON_RECORDS, horizon_state.top);
}

TEST_F(HorizonTest, APortThatDoesNotOpenFailsTheSetUpAndHoldsNothing) {
  make_unopenable(HRZ_PORT);
  const MEMIDX r = router_with_outputs("HRZ", {"VTR12[VIDEO]"});
  qmxtest::captured_stdout([&] { EXPECT_FALSE(horizona_setup(HRZ_PORT, 0, 0, "", RM_HORIZONA, r, TRUE)); });
  EXPECT_EQ(nullptr, srcore_port(horizon_state, HRZ_PORT));
  EXPECT_EQ(HORIZON_RECORDS, horizon_state.top);
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
