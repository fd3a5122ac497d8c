// The Pesa serial driver against a strict fake Pesa router on a pty (every command's
// checksum and CR LF checked): the start-up requests and the poll cycle, the status
// lines and "UD1" answers, takes and their answers, the "PESA:" parameters, the CTS
// gate of logical port 0, the transmitter hand-over, and the record rules of set-up
// and removal.
#include <termios.h>

#include <cstring>
#include <thread>

#include "comm/serial/serial_test_util.h"
#include "drivers/serialrouter/pesaa.h"
#include "serialrouter_test_util.h"
#include "support/fake_pesa_serial.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT PESA_PORT_NO = 6;
constexpr WORD EV_CHECKSUM = SRE_COUNT + 0;
constexpr WORD EV_BAD_START = SRE_COUNT + 1;
constexpr WORD EV_TAKE_GOOD = SRE_COUNT + 2;
constexpr WORD EV_TAKE_ERROR = SRE_COUNT + 3;
constexpr WORD EV_CTS = SRE_COUNT + 6;

std::atomic<int> modem_bits{0};

using Fake = qmxtest::FakePesaSerial;

class PesaTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    saved_ops_ = serial_device_ops;
    serialtest::record_applied_settings();
    SerialRouterTest::SetUp();
    // Fake routers of 3 and 2 levels on the driver's port and on logical port 0.
    fake_ = std::make_unique<Fake>(3);
    fake0_ = std::make_unique<Fake>(2);
    ASSERT_TRUE(fake_->ok() && fake0_->ok());
    comm_async_uninit();
    for (const auto& [lport, f] : {std::pair<LPORT, Fake*>{PESA_PORT_NO, fake_.get()}, {0, fake0_.get()}}) {
      const std::string device = std::string(qmx_root_get()) + port_name[lport];
      unlink(device.c_str());
      ASSERT_EQ(0, symlink(f->slave_path().c_str(), device.c_str()));
    }
    comm_async_init();
    modem_bits = 0;
    serial_device_ops.modem_status = [](int, int* bits) {
      *bits = modem_bits;
      return 0;
    };
    ASSERT_TRUE(pesa3500a_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(pesa_state, lport)) pesaa_remove(lport, p->device_index, TRUE, RM_PESA3500);
    pesaa_take_mode = 8;
    pesaa_take_timeout = 5000;
    pesaa_tx_time = 1000;
    pesaa_ud1_time = 500;
    pesaa_str_tx_time = 1000;
    pesaa_rsp_wait = TRUE;
    pesaa_fast_req = TRUE;
    pesaa_levels = 0;
    debug_flag[PESA_FLAG_IGNORE_CTS] = FALSE;
    SerialRouterTest::TearDown();
    fake_.reset();
    fake0_.reset();
    serial_device_ops = saved_ops_;
  }

  MEMIDX serve(const std::vector<std::string>& outputs, LPORT lport = PESA_PORT_NO) {
    const MEMIDX r = router_with_outputs("PSA", outputs);
    EXPECT_TRUE(bind(r, lport));
    return r;
  }
  static BOOL bind(MEMIDX r, LPORT lport = PESA_PORT_NO, BOOL first = TRUE) {
    const BOOL ok = pesa3500a_setup(lport, 0, 0, "", RM_PESA3500, r, first);
    if (ok && first) router_register(lport, r, TRUE, pesa3500a_init_fnc);
    return ok;
  }
  static PESA_PORT& record(LPORT lport = PESA_PORT_NO) { return pesa_port_ctrl[srcore_port(pesa_state, lport)->index]; }
  // The line with its checksum and CR.
  static std::string line(const std::string& text) { return text + Fake::checksum(text) + "\r"; }
  bool commands_at_least(size_t n, long ms = 20000) {
    return wait_until([&] { return fake_->commands().size() >= n; }, ms);
  }
  // No time scaling: the task stays in its 10 s wait for the outputs through the test.
  static void real_time() { serialrouter_time = serialrouter_time_default; }

  Fake& fake() { return *fake_; }
  Fake& fake0() { return *fake0_; }

 private:
  SERIAL_DEVICE_OPS saved_ops_{};
  std::unique_ptr<Fake> fake_;
  std::unique_ptr<Fake> fake0_;
};

// ---- Requests ----

TEST_F(PesaTest, StartUpRequestsThenOneStatusRequestAndTwoUd1PerCycle) {
  fake().route(7, 1, 12, false);
  fake().route(1023, 1, 3, false);
  const MEMIDX r = serve({"007[1]", "007[2]", "1023[1]"});
  ASSERT_TRUE(commands_at_least(12)) << fake().received();
  const termios t = serialtest::applied_settings(PESA_PORT_NO);
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&t));
  const std::string raw = fake().received();
  EXPECT_EQ(0u, raw.find("URD>;\r\nUD1<:\r\nURD>;\r\n")) << raw;
  const auto got = fake().commands();
  // After the start-up three, every third request is a status request of the next
  // output in turn; the others are "UD1".
  std::vector<std::string> polls;
  for (size_t i = 3; i < got.size(); ++i) {
    const bool status = (i - 3) % 3 == 0;
    EXPECT_EQ(status, got[i][0] == 'Y') << i << " " << got[i];
    if (status) polls.push_back(got[i]);
    else EXPECT_EQ("UD1", got[i]) << i;
  }
  ASSERT_GE(polls.size(), 3u);
  for (const std::string& y : polls) EXPECT_TRUE(y == "Y007" || y == "YA23") << y;
  EXPECT_GE(fake().count_of("YA23"), 1u);
  EXPECT_TRUE(wait_until([&] { return selected(r, "1023[1]") == "003[1]"; })) << selected(r, "1023[1]");
  EXPECT_EQ("012[1]", selected(r, "007[1]"));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(PesaTest, AnOutputCreatedLaterIsRequestedBeforeTheCycle) {
  const MEMIDX r = serve({"007[1]"});
  ASSERT_TRUE(commands_at_least(5));
  const size_t from = fake().commands().size();
  add_output(r, "020[2]");
  ASSERT_TRUE(wait_until([&] { return fake().count_of("Y020") >= 1; }));
  const auto got = fake().commands();
  size_t first_y = got.size();
  for (size_t i = from; i < got.size(); ++i)
    if (got[i][0] == 'Y') {
      first_y = i;
      break;
    }
  ASSERT_LT(first_y, got.size());
  EXPECT_EQ("Y020", got[first_y]);
  EXPECT_EQ(0, fake().protocol_errors());
}

// ---- Lines from the router ----

TEST_F(PesaTest, StatusLinesAndUd1AnswersSetTheCrosspointsTheyCarry) {
  fake().silent(true);
  const MEMIDX r = serve({"005[1]", "005[2]", "006[1]", "007[1]", "007[2]", "1105[1]"});
  PESA_PORT& p = record();
  const struct {
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> expected;  // output, selected input
  } cases[] = {
      // Two levels: output, one skipped character, two inputs.
      {line("0070012014"), {{"007[1]", "012[1]"}, {"007[2]", "014[2]"}}},
      // One byte changed after the checksum was made: dropped (ending with its CR, so
      // the next line is read whole).
      {std::string("0070013014") + Fake::checksum("0070012014") + "\r", {{"007[1]", "012[1]"}, {"007[2]", "014[2]"}}},
      // A line starting with "B" names 1100-1199.
      {line("B050009"), {{"1105[1]", "009[1]"}}},
      // A "UD1" group with input 0 on a level leaves that level alone.
      {line("*D*(5,x,12,AB,0,CD)"), {{"005[1]", "012[1]"}, {"005[2]", ""}}},
      // A syntax error keeps the groups before it.
      {line("*D*(6,x,13,AB)(5,x,1Z,AB)"), {{"006[1]", "013[1]"}, {"005[1]", "012[1]"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const int replies = pesaa_event[SRE_RX_REPLY] + pesaa_event[EV_CHECKSUM];
    ASSERT_TRUE(fake().send(c.bytes));
    ASSERT_TRUE(wait_until([&] { return pesaa_event[SRE_RX_REPLY] + pesaa_event[EV_CHECKSUM] > replies; }));
    ASSERT_TRUE(wait_until([&] { return p._rx_get.load() == p._rx_put2.load(); }));
    pause_ms(20);
    for (const auto& [output, input] : c.expected) EXPECT_EQ(input, selected(r, output)) << output;
  }
  EXPECT_EQ(1, pesaa_event[EV_CHECKSUM]);
}

TEST_F(PesaTest, ATakeOfOneLevelCarriesOneFieldPerLevelAndItsAnswerEndsIt) {
  real_time();
  const MEMIDX r = serve({"007[2]"});
  const MEMIDX o = get_router_output_index(r, "007[2]", 1);
  const MEMIDX in = add_input(r, "005[2]");
  fake().take_answer("");
  pesaa_levels = 3;
  MEMIDX list[1] = {in};
  PESA_PORT& p = record();
  ASSERT_TRUE(pesaa_take_execute(CTE_START, PESA_PORT_NO, r, o, 1, list, RM_PESA3500));
  ASSERT_TRUE(wait_until([&] { return fake().count_of("H007255005255") == 1; })) << fake().received();
  EXPECT_NE(std::string::npos, fake().received().find("H007255005255:<\r\n"));
  EXPECT_EQ(0, fake().protocol_errors());
  EXPECT_EQ(5, fake().routed(7, 2));
  EXPECT_GT(p._tx_take_timeout.load(), 0);
  // While it runs a digit-led line is dropped, "N" keeps it, "G" ends it.
  ASSERT_TRUE(fake().send(line("0070012014") + "N\r"));
  ASSERT_TRUE(wait_until([&] { return pesaa_event[EV_BAD_START] >= 1; }));
  pause_ms(20);
  EXPECT_GT(p._tx_take_timeout.load(), 0);
  EXPECT_EQ(0, pesaa_event[SRE_RX_REPLY]);
  ASSERT_TRUE(fake().send("G\r"));
  ASSERT_TRUE(wait_until([&] { return p._tx_take_timeout.load() == 0; }));
  EXPECT_EQ(1, pesaa_event[EV_TAKE_GOOD]);
  // "E" ends the next one as an error.
  ASSERT_TRUE(pesaa_take_execute(CTE_START, PESA_PORT_NO, r, o, 1, list, RM_PESA3500));
  ASSERT_TRUE(fake().send("E\r"));
  ASSERT_TRUE(wait_until([&] { return p._tx_take_timeout.load() == 0; }));
  EXPECT_EQ(1, pesaa_event[EV_TAKE_ERROR]);
}

TEST_F(PesaTest, ATakeWithoutLevelCountOrOnANumberWithoutWireFormSendsNothing) {
  real_time();
  const MEMIDX r = serve({"007[2]", "2500[1]"});
  const MEMIDX in = add_input(r, "005[2]");
  MEMIDX list[1] = {in};
  // No level count known yet: nothing goes out.
  EXPECT_TRUE(pesaa_take_execute(CTE_START, PESA_PORT_NO, r, get_router_output_index(r, "007[2]", 1), 1, list,
                                 RM_PESA3500));
  pesaa_levels = 2;
  EXPECT_TRUE(pesaa_take_execute(CTE_START, PESA_PORT_NO, r, get_router_output_index(r, "2500[1]", 1), 1, list,
                                 RM_PESA3500));
  pause_ms(100);
  EXPECT_EQ("", fake().received());
  EXPECT_FALSE(pesaa_take_execute(CTE_START, 9, r, 0, 1, list, RM_PESA3500));
}

// ---- Parameters ----

TEST_F(PesaTest, ParameterTexts) {
  real_time();
  serve({"007[1]"});
  PESA_PORT& p = record();
  const struct {
    const char* text;
    int tx, ud1, take_timeout, take_mode, levels;
    BOOL use_ud1, rsp_wait, fast_req;
  } cases[] = {
      {"PESA:TXTIME=200;UD1TIME=900", 200, 200, 5000, 8, 0, TRUE, TRUE, TRUE},
      {"PESA:TKTIME=100;UD1TIME=100;", 200, 100, 5000, 8, 0, TRUE, TRUE, TRUE},
      {"PESA:tktime=250;RETAKE=off;UD1=OFF;RSPWAIT=disable;FASTREQ=off", 200, 100, 250, 0, 0, FALSE, FALSE, FALSE},
      {"PESA:LEVELS=40;TXTIME=5001;", 200, 100, 250, 0, 0, FALSE, FALSE, FALSE},
      {"PESA:LEVELS=16;UD1=on;RSPWAIT=enable;FASTREQ=on;RETAKE=on", 200, 100, 250, 8, 16, TRUE, TRUE, TRUE},
      {"DTK:TXTIME=300;", 200, 100, 250, 8, 16, TRUE, TRUE, TRUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    pesaa_param_apply(p, c.text);
    EXPECT_EQ(c.tx, pesaa_tx_time.load());
    EXPECT_EQ(c.ud1, pesaa_ud1_time.load());
    EXPECT_EQ(c.take_timeout, pesaa_take_timeout.load());
    EXPECT_EQ(c.take_mode, pesaa_take_mode.load());
    EXPECT_EQ(c.levels, pesaa_levels.load());
    EXPECT_EQ(c.use_ud1, p.use_ud1.load());
    EXPECT_EQ(c.rsp_wait, pesaa_rsp_wait.load());
    EXPECT_EQ(c.fast_req, pesaa_fast_req.load());
  }
  EXPECT_EQ("200 mS", variable("PESA-TXTIME"));
  EXPECT_EQ("100 mS", variable("PESA-UD1TIME"));
  EXPECT_EQ("16 levels", variable("PESA-LEVELS"));
  EXPECT_EQ("enabled", variable("PESA-RSPWAIT"));
}

// ---- CTS on logical port 0 ----

TEST_F(PesaTest, LogicalPortZeroSendsOnlyWithCtsActiveOrTheDebugFlag) {
  real_time();
  // Logical port 0 opens only as the reserved port: opened so, and a record bound to it
  // as a set-up binds one.
  ASSERT_TRUE(AsyncInstallZEZ(0, PS_STD, "9600/8/n/2", pesaa_interrupt, nullptr));
  {
    std::lock_guard<std::mutex> hold(pesa_state.pool_lock);
    const WORD index = pesa_state.freelist[--pesa_state.top];
    pesa_state.by_logical_port[0] = index;
    SRCORE_PORT& core = pesa_port_ctrl[index].core;
    core.logical_port = 0;
    if (!core.ready) {
      exec_mailbox_setup(&core.rx_rdy);
      core.ready = TRUE;
    }
  }
  EXPECT_FALSE(pesaa_tx_write(0, "UD1", 3));
  EXPECT_EQ(1, pesaa_event[EV_CTS]);
  debug_flag[PESA_FLAG_IGNORE_CTS] = TRUE;
  EXPECT_TRUE(pesaa_tx_write(0, "URD", 3));
  ASSERT_TRUE(wait_until([&] { return fake0().count_of("URD") == 1; }));
  debug_flag[PESA_FLAG_IGNORE_CTS] = FALSE;
  modem_bits = TIOCM_CTS;
  EXPECT_TRUE(pesaa_tx_write(0, "UD1", 3));
  ASSERT_TRUE(wait_until([&] { return fake0().count_of("UD1") == 1; }));
  EXPECT_EQ((std::vector<std::string>{"URD", "UD1"}), fake0().commands());
  // Other ports never look at CTS.
  modem_bits = 0;
  EXPECT_TRUE(bind(router_with_outputs("PSB", {"007[1]"})));
  EXPECT_TRUE(pesaa_tx_write(PESA_PORT_NO, "UD1", 3));
  ASSERT_TRUE(wait_until([&] { return fake().count_of("UD1") == 1; }));
  EXPECT_EQ(0, pesaa_event[EV_CTS]);  // cleared by that set-up, none since
}

// ---- Transmitter ----

// The transmit-ready event held between its count-down and its test of the ring while
// a command is queued: the command goes out whole and the port goes on sending.
std::atomic<int> probe_state{0};  // 0 off, 1 armed, 2 holding, 3 released
void holding_probe(SRCORE_PORT& p) {
  if (probe_state != 1 || p._tx_dncount != -1) return;
  probe_state = 2;
  pause_ms(50);  // the task's write waits meanwhile
  probe_state = 3;
}

TEST_F(PesaTest, AHeldTransmitReadyEventLosesNoCommandAndTenThousandArriveInOrder) {
  real_time();
  fake().silent(true);
  serve({"007[1]"});
  probe_state = 1;
  srcore_tx_ready_probe = holding_probe;
  ASSERT_TRUE(pesaa_tx_write(PESA_PORT_NO, "Y001", 4));
  ASSERT_TRUE(wait_until([] { return probe_state.load() == 2; }));
  std::thread writer([] { pesaa_tx_write(PESA_PORT_NO, "Y002", 4); });
  writer.join();
  ASSERT_TRUE(wait_until([&] { return fake().commands().size() == 2; })) << fake().received();
  EXPECT_EQ(3, probe_state.load());
  srcore_tx_ready_probe = nullptr;
  // 10,000 more, each queued once the ring has room, arrive whole and in order.
  const DWORD saved = serial_tx_delay;
  serial_tx_delay = 0;
  SRCORE_PORT& core = record().core;
  std::vector<std::string> expected = {"Y001", "Y002"};
  for (int i = 0; i < 10000; ++i) {
    const std::string text = "Y" + Fake::number(i % 2000);
    expected.push_back(text);
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(core.tx_lock);
        if (((core._tx_put + 1) & (SRCORE_SLOTS - 1)) != core._tx_get) break;
      }
      std::this_thread::yield();
    }
    ASSERT_TRUE(pesaa_tx_write(PESA_PORT_NO, text.c_str(), static_cast<int>(text.size())));
  }
  const bool all = wait_until([&] { return fake().commands().size() >= expected.size(); }, 60000);
  serial_tx_delay = saved;
  ASSERT_TRUE(all) << fake().commands().size();
  EXPECT_EQ(expected, fake().commands());
  EXPECT_EQ(0, fake().protocol_errors());
}

// ---- Set-up and removal ----

TEST_F(PesaTest, ARefusedCursorHoldsNothingAndAFifthPortIsRefused) {
  real_time();
  const MEMIDX r = router_with_outputs("PSA", {"007[1]"});
  std::vector<WORD> held;
  for (WORD h = router_output_list_register(r); h < 8; h = router_output_list_register(r)) held.push_back(h);
  const WORD free_before = free_records(pesa_state);
  EXPECT_FALSE(bind(r));
  EXPECT_EQ(free_before, free_records(pesa_state));
  EXPECT_EQ(nullptr, srcore_port(pesa_state, PESA_PORT_NO));
  router_output_list_unregister(held.back(), r);
  // The port's lock and record were given back: the same port sets up now.
  EXPECT_TRUE(bind(r));
  EXPECT_NE(nullptr, srcore_port(pesa_state, PESA_PORT_NO));
  for (size_t i = 0; i + 1 < held.size(); ++i) router_output_list_unregister(held[i], r);
  // Three more ports take the other records; a fifth is refused.
  for (LPORT lport : {7, 8, 9}) EXPECT_TRUE(bind(router_with_outputs(("P" + std::to_string(lport)).c_str(), {"001[1]"}), lport));
  EXPECT_EQ(0, free_records(pesa_state));
  EXPECT_FALSE(bind(router_with_outputs("P10", {"001[1]"}), 10));
  EXPECT_EQ(nullptr, srcore_port(pesa_state, 10));
}

TEST_F(PesaTest, RemovalDuringTrafficAndASecondSetUpLeaveOneTaskPerPort) {
  fake().route(7, 1, 12, false);
  const MEMIDX r = serve({"007[1]", "007[2]"});
  ASSERT_TRUE(commands_at_least(4));
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    while (!stop) {
      fake().send(line("0070012014") + line("*D*(7,x,12,AB,14,AB)"));
      pause_ms(1);
    }
  });
  pause_ms(100);
  EXPECT_TRUE(pesaa_remove(PESA_PORT_NO, r, TRUE, RM_PESA3500));
  EXPECT_EQ(nullptr, srcore_port(pesa_state, PESA_PORT_NO));
  EXPECT_TRUE(bind(r));
  // A second router on the served port is refused; the first keeps its one task.
  const WORD task = srcore_port(pesa_state, PESA_PORT_NO)->main_task_no;
  EXPECT_TRUE(bind(router_with_outputs("PSB", {"001[1]"}), PESA_PORT_NO, FALSE));
  EXPECT_EQ(task, srcore_port(pesa_state, PESA_PORT_NO)->main_task_no);
  const size_t from = fake().commands().size();
  ASSERT_TRUE(commands_at_least(from + 3));
  stop = true;
  chatter.join();
  EXPECT_TRUE(pesaa_remove(PESA_PORT_NO, r, TRUE, RM_PESA3500));
}

// ---- Wire helpers ----

TEST(PesaWire, NumbersAndChecksums) {
  const struct {
    WORD number;
    const char* text;
  } numbers[] = {{0, "000"}, {7, "007"}, {999, "999"}, {1000, "A00"}, {1023, "A23"}, {1999, "J99"}};
  for (const auto& n : numbers) {
    char text[4] = "";
    EXPECT_TRUE(pesaa_number_text(n.number, text));
    EXPECT_STREQ(n.text, text);
  }
  char text[4] = "";
  EXPECT_FALSE(pesaa_number_text(2000, text));
  char sum[2];
  pesaa_checksum_text(0xEB, sum);  // "URD"
  EXPECT_EQ('>', sum[0]);
  EXPECT_EQ(';', sum[1]);
  // The level count of a status line by its length.
  for (int levels = 1; levels <= 16; ++levels) EXPECT_EQ(levels, number_of_levels[3 * levels + (levels - 1) / 2 + 1]);
  int nonzero = 0;
  for (WORD v : number_of_levels) nonzero += v != 0;
  EXPECT_EQ(16, nonzero);
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
