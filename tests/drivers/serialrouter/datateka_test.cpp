// The Datatek driver against a strict fake Datatek router on a pty (it echoes every
// character and counts characters sent ahead of their echo): the output wait, the
// start-up scan and the poll cycle, the reply programs, the receive framing and its
// bounds, takes through router output control's callback, a late reply holding the line,
// the "DTK:" parameters, the silence restart, and the record rules of set-up and removal.
//
// The driver's time runs ten times faster, except where it waits for the router: the
// reply window is endless here, so every command waits for the fake's answer however
// late a loaded machine makes it, and the silence restart keeps its full 5 s, so a fake
// held up by the load is not taken for a silent router (whose cases scale it again; the
// parameter read, of the same nominal length, keeps its 5 s too).
#include <termios.h>

#include <cstring>

#include "comm/serial/serial_test_util.h"
#include "drivers/serialrouter/datateka.h"
#include "exec/exec.h"
#include "serialrouter_test_util.h"
#include "support/fake_datatek_router.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT DTK_PORT = 6;

struct Durations {
  std::mutex mx;
  std::vector<DWORD> nominal;
};
Durations durations;

class DatatekTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    saved_ops_ = serial_device_ops;
    serialtest::record_applied_settings();
    SerialRouterTest::SetUp();
    // The fake Datatek router on its port's device, opened again as at start.
    fake_ = std::make_unique<qmxtest::FakeDatatekRouter>();
    ASSERT_TRUE(fake_->ok());
    comm_async_uninit();
    const std::string device = std::string(qmx_root_get()) + port_name[DTK_PORT];
    unlink(device.c_str());
    ASSERT_EQ(0, symlink(fake_->slave_path().c_str(), device.c_str()));
    comm_async_init();
    ASSERT_TRUE(datateka_init());
    memset(datateka_event, 0, sizeof datateka_event);
    {
      std::lock_guard<std::mutex> lock(durations.mx);
      durations.nominal.clear();
    }
    serialrouter_time.duration = [](DWORD nominal) {
      std::lock_guard<std::mutex> lock(durations.mx);
      durations.nominal.push_back(nominal);
      if (nominal == DATATEK_REPLY_WAIT_MS) return INFINITE;
      return nominal == DATATEK_SILENCE_MS ? nominal : nominal / 10;
    };
  }
  void TearDown() override {
    // A task stepped by hand waits without end: its wait gets an end again and it is
    // woken, so that its removal finds it leaving instead of waiting out the task's exit.
    serialrouter_time.duration = [](DWORD nominal) { return nominal / 10; };
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(datateka_state, lport)) exec_mailbox_post(MAILBOX_DATA{}, &p->rx_rdy);
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(datateka_state, lport)) datateka_remove(lport, p->device_index, TRUE);
    datateka_tx_time = 500;
    datateka_str_tx_time = 100;
    datateka_take_timeout = 500;
    datateka_nocomm_tx_time = 1000;
    datateka_rsp_wait = TRUE;
    datateka_fast_req = TRUE;
    exec_timer_tick = saved_tick_;
    SerialRouterTest::TearDown();
    fake_.reset();
    serial_device_ops = saved_ops_;
  }

  MEMIDX serve(const std::vector<std::string>& outputs, LPORT lport = DTK_PORT, const char* format = "") {
    const MEMIDX r = router_with_outputs("DTK", outputs);
    EXPECT_TRUE(bind(r, lport, format));
    return r;
  }
  static BOOL bind(MEMIDX r, LPORT lport = DTK_PORT, const char* format = "", BOOL first = TRUE) {
    const BOOL ok = datateka_setup(lport, 0, 0, format, RM_DATATEKA, r, first);
    if (ok && first) router_register(lport, r, TRUE, datateka_init_fnc);
    return ok;
  }
  static DATATEK_PORT& record(LPORT lport = DTK_PORT) {
    return datateka_port_ctrl[srcore_port(datateka_state, lport)->index];
  }
  size_t commands() { return fake_->commands().size(); }
  bool more_commands(size_t from, size_t n, long ms = 15000) {
    return wait_until([&] { return commands() >= from + n; }, ms);
  }
  static bool asked_for(DWORD nominal) {
    std::lock_guard<std::mutex> lock(durations.mx);
    for (DWORD d : durations.nominal)
      if (d == nominal) return true;
    return false;
  }

  qmxtest::FakeDatatekRouter& fake() { return *fake_; }

  // The executive's clock held by the test, and task passes made only by its steps: the
  // port task waits for a reply or a step, never for a time-out, so a pass can only
  // come where the test lets it (a restart in silence drops a command still echoing).
  // The reply window is a tenth of its length on this clock, like the other durations.
  static std::atomic<DWORD> stepped_now;
  void step_passes_by_hand() {
    stepped_now = exec_timer_tick();
    exec_timer_tick = [] { return stepped_now.load(); };
    serialrouter_time.duration = [](DWORD nominal) -> DWORD {
      {
        std::lock_guard<std::mutex> lock(durations.mx);
        durations.nominal.push_back(nominal);
      }
      return nominal == SRCORE_TASK_WAIT_MS ? INFINITE : nominal / 10;
    };
  }
  // Steps of `ms` while the condition is false, one pass a step when asked.
  bool stepped_until(const std::function<bool()>& done, bool one_pass_a_step = false, DWORD ms = 5) {
    return wait_until([&] {
      if (done()) return true;
      step_when_idle(ms, one_pass_a_step);
      return false;
    }, 30000);
  }
  // Advances the clock and wakes the task, once no character waits for its echo and
  // every reply received is parsed. With one_pass_a_step, also once the task's pass for
  // the last step is over (a pass adds its time to the poll timer or polls).
  void step_when_idle(DWORD ms, bool one_pass_a_step) {
    DATATEK_PORT& p = record();
    {
      std::lock_guard<std::mutex> hold(p.echo_lock);
      if (p._tx_dncount > 0) return;
      if (one_pass_a_step && step_pending_ && p._tx_timer == timer_at_step_) return;
      timer_at_step_ = p._tx_timer;
    }
    if (p._rx_get.load() != p._rx_put2.load()) return;
    step_pending_ = one_pass_a_step;
    stepped_now += ms;
    exec_mailbox_post(MAILBOX_DATA{}, &p.core.rx_rdy);
  }

 private:
  DWORD (*saved_tick_)() = exec_timer_tick;
  bool step_pending_ = false;
  int timer_at_step_ = 0;
  SERIAL_DEVICE_OPS saved_ops_{};
  std::unique_ptr<qmxtest::FakeDatatekRouter> fake_;
};

std::atomic<DWORD> DatatekTest::stepped_now{0};

// Holds the port's write lock: the task parses and polls only under it.
class PortHold {
 public:
  explicit PortHold(LPORT lport) : lport_(lport) { LOCKW_LOGICAL_PORT(RM_DATATEKA, lport_); }
  ~PortHold() { UNLOCKW_LOGICAL_PORT(RM_DATATEKA, lport_); }

 private:
  LPORT lport_;
};

// ---- Polling ----

TEST_F(DatatekTest, AfterTheOutputWaitTheScanThenOneStatusRequestInEightPollsOneCharacterPerEcho) {
  fake().route(5, 0, 2);
  fake().route(12, 0, 4);
  fake().route(12, 2, 6);
  const MEMIDX r = serve({"005[1]", "012[1]", "012[3]"});
  ASSERT_TRUE(more_commands(0, 22));
  // The line as the empty format gives it.
  const termios t = serialtest::applied_settings(DTK_PORT);
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_FALSE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & CSTOPB);
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&t));
  // The first poll followed the 10 s wait for outputs (on the scaled clock).
  EXPECT_TRUE(asked_for(DATATEK_OUTPUT_WAIT_MS));
  const auto got = fake().commands();
  EXPECT_EQ("T0050\r", got[0]);
  EXPECT_EQ("T0120\r", got[1]);
  EXPECT_EQ("T0122\r", got[2]);
  size_t first_c = 0;
  while (first_c < got.size() && got[first_c] != "C\r") ++first_c;
  ASSERT_GE(first_c, 4u);
  ASSERT_GE(got.size(), first_c + 16);
  for (size_t i = first_c - 1; i < first_c + 15; ++i) {
    const bool status = (i - (first_c - 1)) % 8 == 0;
    EXPECT_EQ(status, got[i][0] == 'T') << i << " " << got[i];
    if (!status) {
      EXPECT_EQ("C\r", got[i]) << i;
    }
  }
  EXPECT_EQ("002[1]", selected(r, "005[1]"));
  EXPECT_EQ("004[1]", selected(r, "012[1]"));
  EXPECT_EQ("006[3]", selected(r, "012[3]"));
  EXPECT_EQ(0, fake().bursts());
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, LevelZeroIsPolledAsLevelDigitZeroAndLevelNineNever) {
  std::string out = qmxtest::captured_stdout([&] {
    serve({"007[0]", "008[9]", "009[8]"});
    ASSERT_TRUE(more_commands(0, 12));
  });
  EXPECT_NE(std::string::npos, out.find("invalid level"));
  EXPECT_GE(fake().count_of("T0070\r"), 1u);
  EXPECT_GE(fake().count_of("T0097\r"), 1u);
  for (const std::string& c : fake().commands()) EXPECT_NE(0u, c.rfind("T008", 0)) << c;
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, AnOutputCreatedLaterIsRequestedFirst) {
  const MEMIDX r = serve({"005[1]"});
  ASSERT_TRUE(more_commands(0, 3));
  const size_t from = commands();
  add_output(r, "020[2]");
  ASSERT_TRUE(more_commands(from, 2));
  const auto got = fake().commands();
  EXPECT_TRUE(got[from] == "T0201\r" || got[from + 1] == "T0201\r") << got[from] << got[from + 1];
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, AWrongEchoDropsTheCommandAndRestartsTheExchange) {
  serve({"005[1]"});
  ASSERT_TRUE(more_commands(0, 4));
  fake().wrong_echo_once();
  const size_t from = commands();
  ASSERT_TRUE(more_commands(from, 3));
  EXPECT_EQ(1, fake().wrong_echoes());
  EXPECT_EQ(1, datateka_event[SRE_COUNT + 1]);
  // The rest of the dropped command never went out: every later line is whole.
  EXPECT_EQ(0, fake().protocol_errors());
  EXPECT_EQ(0, fake().bursts());
}

TEST_F(DatatekTest, APollWaitsForTheEchoOfTheCommandBeforeIt) {
  // Queued behind a command whose echo is late, a poll would go out as the last echo
  // came back, into the router's reply: every poll starts on an idle line instead.
  // The router is mute: the silence restart at a tenth of its length.
  serialrouter_time.duration = [](DWORD nominal) { return nominal / 10; };
  fake().mute(true);
  serve({"005[1]", "006[1]"});
  ASSERT_TRUE(wait_until([&] { return datateka_event[SRE_COUNT + 4] > 0; }));
  // The task polls on: both counts are read under the lock a write counts them under.
  std::lock_guard<std::mutex> hold(record().echo_lock);
  EXPECT_GE(datateka_event[SRE_TX_START], 1);
  EXPECT_EQ(datateka_event[SRE_TX_START], datateka_event[SRE_TX_QUEUED]);
  EXPECT_EQ(0, datateka_event[SRE_COUNT + 1]);
}

TEST_F(DatatekTest, ALateReplyHoldsTheNextPollUntilItIsParsed) {
  // Sent between the last echo and the reply, the next poll would meet the reply (its
  // LF taken for a wrong echo), or, with the reply framed but not parsed yet, have the
  // reply parsed as its own answer: 006[1] would select 005[1]'s source.
  fake().route(5, 0, 2);
  fake().route(6, 0, 3);
  fake().hold_replies();
  step_passes_by_hand();
  const MEMIDX r = serve({"005[1]", "006[1]"});
  // The first request is out and echoed whole; its reply is late.
  ASSERT_TRUE(stepped_until([&] { return fake().replies_held() == 1; }));
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard<std::mutex> hold(record().echo_lock);
    return record()._tx_dncount == 0;
  }));
  const std::string before = fake().received();
  EXPECT_EQ("T0050\r", before);
  // Passes for six start-up poll periods, still within the reply window.
  const DWORD from = stepped_now;
  ASSERT_TRUE(stepped_until([&] { return stepped_now - from >= 60; }, true));
  EXPECT_EQ(before, fake().received());
  // The reply at last: parsed for 005[1], then the scan goes on.
  ASSERT_TRUE(fake().release_replies());
  ASSERT_TRUE(stepped_until([&] { return selected(r, "006[1]") != ""; }));
  EXPECT_EQ("002[1]", selected(r, "005[1]"));
  EXPECT_EQ("003[1]", selected(r, "006[1]"));
  const auto got = fake().commands();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ("T0050\r", got[0]);
  EXPECT_EQ("T0060\r", got[1]);
  EXPECT_EQ(0, datateka_event[SRE_COUNT + 1]);
  EXPECT_EQ(0, fake().bursts());
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, AReplyLaterThanItsWindowInFrontOfTheNextEchoIsDroppedAndTheCommandGoesOn) {
  // A reply read only after its window (a loaded machine) arrives in front of the first
  // echo of the command sent next. Taken for a wrong echo, it dropped that command (a
  // take with it); parsed, it would answer the new request (006[1] selecting 005[1]'s
  // source). It is dropped whole, and the command goes on.
  fake().route(5, 0, 2);
  fake().route(6, 0, 3);
  fake().hold_replies();
  fake().release_before_next_echo();
  step_passes_by_hand();
  const MEMIDX r = serve({"005[1]", "006[1]"});
  ASSERT_TRUE(stepped_until([&] { return selected(r, "006[1]") != ""; }));
  EXPECT_EQ("003[1]", selected(r, "006[1]"));
  EXPECT_EQ(1, datateka_event[SRE_COUNT + 5]);
  EXPECT_EQ(0, datateka_event[SRE_COUNT + 1]);
  const auto got = fake().commands();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ("T0050\r", got[0]);
  EXPECT_EQ("T0060\r", got[1]);
  EXPECT_EQ(0, fake().bursts());
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, ACommandNotAnsweredWithinTheReplyWindowFreesTheLine) {
  // A router that echoes but does not answer is still polled before the silence restart:
  // every poll after the reply window of the one before.
  fake().silent(true);
  step_passes_by_hand();
  serve({"005[1]", "006[1]"});
  ASSERT_TRUE(stepped_until([&] { return commands() >= 3; }));
  EXPECT_EQ(0, datateka_event[SRE_COUNT + 4]);
  EXPECT_TRUE(asked_for(DATATEK_REPLY_WAIT_MS));
  const auto got = fake().commands();
  EXPECT_EQ("T0050\r", got[0]);
  EXPECT_EQ("T0060\r", got[1]);
  EXPECT_EQ(0, datateka_event[SRE_COUNT + 1]);
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, SilenceRestartsTheScanAtTheNoCommunicationPeriod) {
  step_passes_by_hand();
  serve({"005[1]", "006[1]"});
  bool silence = false;  // once silent, every pass restarts: one pass a step
  const auto stepped_until = [&](const std::function<bool()>& done) {
    return wait_until([&] {
      if (done()) return true;
      step_when_idle(5, silence);
      return false;
    }, 30000);
  };
  ASSERT_TRUE(stepped_until([&] { return commands() >= 12; }));
  fake().silent(true);
  silence = true;
  ASSERT_TRUE(stepped_until([&] { return datateka_event[SRE_COUNT + 4] > 0; }));
  const size_t from = commands();
  ASSERT_TRUE(stepped_until([&] { return commands() >= from + 4; }));
  // While nothing is heard every poll is a status request of the scan.
  const auto got = fake().commands();
  for (size_t i = from; i < got.size(); ++i) EXPECT_EQ('T', got[i][0]) << got[i];
  EXPECT_TRUE(asked_for(1000));  // the no-communication period
  EXPECT_EQ(0, fake().protocol_errors());
}

// ---- Replies ----

TEST_F(DatatekTest, TheReplyPrograms) {
  fake().mute(true);
  const MEMIDX r = serve({"005[1]", "012[1]", "012[3]"});
  DATATEK_PORT& p = record();
  struct Case {
    int state;
    int dest;       // requested output (-1 none)
    int level;      // requested level index
    std::string reply;
    int state_after;
    const char* out[3];  // selections of 005[1], 012[1], 012[3] after
  };
  const Case cases[] = {
      {TXS_CHRQ, -1, -1, "\nR,0\r\n", TXS_IDLE, {"", "", ""}},
      {TXS_CHRQ, -1, -1, "\nR,1,012,005,,007,,,,,,\r\n", TXS_IDLE, {"", "005[1]", "007[3]"}},
      {TXS_CHRQ, -1, -1, "\nR,1,12,M1006,,,,,,,,3,4\r\n", TXS_IDLE, {"", "006[1]", "007[3]"}},
      {TXS_CHRQ, -1, -1, "\nR,,12,9,,,,,,,,\r\n", TXS_DEL, {"", "009[1]", "007[3]"}},  // no flag
      {TXS_CHRQ, -1, -1, "\nR,1,12,8,,\r\n", TXS_CHRQ, {"", "009[1]", "007[3]"}},      // fields missing
      {TXS_FDSRQ, 5, 0, "\nR\r\n", TXS_DEL, {"", "009[1]", "007[3]"}},
      {TXS_DEL, 5, 0, "\r\n", TXS_IDLE, {"", "009[1]", "007[3]"}},
      {TXS_FDSRQ, 5, 0, "\nR009\r\n", TXS_IDLE, {"009[1]", "009[1]", "007[3]"}},
      // A second reply to the same request: the first cleared the request.
      {TXS_FDSRQ, -1, -1, "\nR010\r\n", TXS_FDSRQ, {"009[1]", "009[1]", "007[3]"}},
      {TXS_BDSRQ, 12, 2, "\nR11\r\n", TXS_IDLE, {"009[1]", "009[1]", "011[3]"}},
      {TXS_QTRQ, 12, 0, "\nR013\r\n", TXS_IDLE, {"009[1]", "013[1]", "011[3]"}},
      {TXS_IDLE, 12, 0, "\nR014\r\n", TXS_IDLE, {"009[1]", "013[1]", "011[3]"}},
      {TXS_FDSRQ, 12, 0, "\nR1X\r\n", TXS_FDSRQ, {"009[1]", "013[1]", "011[3]"}},
      {TXS_FDSRQ, 12, 0, "\nR99999\r\n", TXS_FDSRQ, {"009[1]", "013[1]", "011[3]"}},  // beyond 16 bits
  };
  for (const Case& c : cases) {
    PortHold hold(DTK_PORT);
    p._tx_state = c.state;
    p.requested_dest = static_cast<int16_t>(c.dest);
    p.requested_level = static_cast<int16_t>(c.level);
    datateka_parse(p, reinterpret_cast<const BYTE*>(c.reply.data()), static_cast<int>(c.reply.size()));
    EXPECT_EQ(c.state_after, p._tx_state) << c.reply;
    EXPECT_EQ(c.out[0], selected(r, "005[1]")) << c.reply;
    EXPECT_EQ(c.out[1], selected(r, "012[1]")) << c.reply;
    EXPECT_EQ(c.out[2], selected(r, "012[3]")) << c.reply;
  }
}

TEST_F(DatatekTest, AnOverlongParseGivesOneSoftwareReportAndNoEffect) {
  fake().mute(true);
  const MEMIDX r = serve({"012[1]"});
  DATATEK_PORT& p = record();
  std::string reply = "\nR,1,012,";
  for (int i = 0; i < 120; ++i) reply += "M1";
  reply += "5,,,,,,,,\r\n";
  std::string out = qmxtest::captured_stdout([&] {
    PortHold hold(DTK_PORT);
    p._tx_state = TXS_CHRQ;
    datateka_parse(p, reinterpret_cast<const BYTE*>(reply.data()), static_cast<int>(reply.size()));
  });
  EXPECT_EQ(1u, qmxtest::count_of(out, "datateka reply parse limit"));
  EXPECT_EQ("", selected(r, "012[1]"));
}

TEST_F(DatatekTest, FramingCutsAnOverlongReplyAndAFullRingDropsTheNewest) {
  fake().mute(true);
  serve({"012[1]"});
  DATATEK_PORT& p = record();
  PortHold hold(DTK_PORT);  // the task leaves the ring alone meanwhile
  {
    // No command waits for its echo: what follows is framed.
    std::lock_guard<std::mutex> echo(p.echo_lock);
    p._tx_dncount = p._tx_upcount = 0;
  }
  const int before = p._rx_put2;
  // Characters outside a message are ignored; LF opens one.
  for (BYTE c : std::string("xyz")) datateka_receive(p, c);
  EXPECT_EQ(RXS_IDLE, p._rx_state);
  datateka_receive(p, '\n');
  for (int i = 0; i < 8200; ++i) datateka_receive(p, 'A');
  EXPECT_EQ(before, p._rx_put2.load());
  datateka_receive(p, '\n');
  const int slot = p._rx_put2;
  EXPECT_EQ((before + 1) % DATATEK_RX_SLOTS, slot);
  EXPECT_EQ(DATATEK_BUFFER_SIZE, p.rx_buf[slot].bytecount);
  EXPECT_EQ(1, datateka_event[SRE_COUNT + 0]);
  // Two more fit (three wait unread); a fourth is not opened.
  for (int i = 0; i < 2; ++i)
    for (BYTE c : std::string("\r\n")) datateka_receive(p, c);
  EXPECT_EQ((before + 3) % DATATEK_RX_SLOTS, p._rx_put2.load());
  EXPECT_EQ(0, datateka_event[SRE_RX_RING_FULL]);
  datateka_receive(p, '\r');
  EXPECT_EQ(1, datateka_event[SRE_RX_RING_FULL]);
  EXPECT_EQ(RXS_IDLE, p._rx_state);
}

TEST_F(DatatekTest, EachCharacterFollowsTheEchoOfTheOneBeforeAndAWrongEchoDropsTheRest) {
  fake().mute(true);
  serve({"012[1]"});
  DATATEK_PORT& p = record();
  PortHold hold(DTK_PORT);
  {
    std::lock_guard<std::mutex> echo(p.echo_lock);
    p._tx_dncount = p._tx_upcount = 0;
  }
  const size_t sent = fake().received().size();
  p.reset = FALSE;
  ASSERT_TRUE(datateka_tx_write(DTK_PORT, "T0121\r", 6));
  ASSERT_TRUE(datateka_tx_write(DTK_PORT, "C\r", 2));  // behind the first, sent after it
  ASSERT_TRUE(wait_until([&] { return fake().received().size() == sent + 1; }));
  for (BYTE c : std::string("T012")) datateka_receive(p, c);
  ASSERT_TRUE(wait_until([&] { return fake().received().size() == sent + 5; }));
  pause_ms(20);
  EXPECT_EQ("T0121", fake().received().substr(sent));
  // A wrong echo: the rest of both commands is dropped and the exchange restarts.
  datateka_receive(p, '9');
  pause_ms(20);
  EXPECT_EQ("T0121", fake().received().substr(sent));
  EXPECT_TRUE(p.reset.load());
  std::lock_guard<std::mutex> echo(p.echo_lock);
  EXPECT_EQ(0, p._tx_dncount);
  EXPECT_EQ(0, p.tx_bytecount);
}

// ---- Takes ----

struct FakeControl {
  MEMIDX output = NONE;
  MEMIDX wanted = NONE;
  bool asked = false;
  long timeout = 0;
  WORD ctrlbits = 0;
  std::atomic<bool> done{false};
};
FakeControl* control = nullptr;

DWORD control_update(WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD ctrlbits, long timeout,
                     ROC_TAKE_CALLBACK fnc) {
  const DWORD result = router_control_output_update(lport, router, output, n, names, ctrlbits, timeout, fnc);
  if (!control || n != 1 || output != control->output || control->done) return result;
  control->timeout = timeout;
  control->ctrlbits = ctrlbits;
  if (get_router_input_index(router, names, 1) == control->wanted) {
    control->done = true;
    return result;
  }
  const COMTAKE_EVENT event = control->asked ? CTE_RETRY : CTE_REQUEST;
  control->asked = true;
  fnc(event, lport, router, output, 1, &control->wanted);
  return result;
}

TEST_F(DatatekTest, ATakeGoesOutHoldsPollingAndChangeRequestsFollow) {
  fake().route(12, 1, 7);
  const MEMIDX r = router_with_outputs("DTK", {"012[2]"});
  FakeControl fc;
  fc.output = get_router_output_index(r, "012[2]", 1);
  fc.wanted = add_input(r, "003[2]");
  srcore_output_update = control_update;
  ASSERT_TRUE(bind(r));
  // Output control wants the take once the start-up scan is over.
  ASSERT_TRUE(wait_until([&] { return fake().count_of("C\r") >= 1; }));
  control = &fc;
  ASSERT_TRUE(wait_until([&] { return fc.done.load(); })) << fake().received();
  ASSERT_TRUE(more_commands(0, 6));
  control = nullptr;
  const auto got = fake().commands();
  size_t q = 0;
  while (q < got.size() && got[q] != "Q0121003\r") ++q;
  ASSERT_LT(q, got.size());
  ASSERT_GT(got.size(), q + 1);
  EXPECT_EQ("C\r", got[q + 1]);
  EXPECT_EQ("003[2]", selected(r, "012[2]"));
  EXPECT_EQ(DATATEK_TAKE_MODE, fc.ctrlbits);
  EXPECT_EQ(50, fc.timeout);  // 500 ms on the scaled clock
  EXPECT_TRUE(asked_for(500));
  EXPECT_EQ(0, fake().bursts());
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(DatatekTest, TakesWithoutALevelDigitOrNumbersSendNothing) {
  fake().mute(true);
  const MEMIDX r = serve({"012[9]", "012[2]"});
  const MEMIDX in = add_input(r, "003[9]");
  const MEMIDX named = add_input(r, "CAM");
  const MEMIDX out9 = get_router_output_index(r, "012[9]", 1);
  const MEMIDX out2 = get_router_output_index(r, "012[2]", 1);
  std::string text = qmxtest::captured_stdout([&] {
    PortHold hold(DTK_PORT);
    EXPECT_TRUE(datateka_take_execute(CTE_REQUEST, DTK_PORT, r, out9, 1, &in));
    EXPECT_TRUE(datateka_take_execute(CTE_REQUEST, DTK_PORT, r, out2, 1, &named));
    EXPECT_FALSE(datateka_take_execute(CTE_REQUEST, 9, r, out2, 1, &in));
  });
  EXPECT_NE(std::string::npos, text.find("DTK[9] take execute failed: port not set up"));
  EXPECT_EQ(0, datateka_event[SRE_TAKE]);
  EXPECT_EQ(0, record()._tx_take_timeout);
  EXPECT_EQ(std::string::npos, fake().received().find('Q'));
}

// ---- Parameters ----

TEST_F(DatatekTest, TheParameterText) {
  fake().mute(true);
  serve({"012[1]"});
  struct Case {
    const char* text;
    int tx, str, tk, nc;
    BOOL rsp, fast;
  };
  const Case cases[] = {
      {"DTK:TXTIME=40;NCTIME=2000;", 500, 100, 500, 2000, TRUE, TRUE},
      {"DTK:txtime=600;StrTxTime=50;TKTIME=10001;RSPWAIT=off;FASTREQ=disable", 600, 50, 500, 2000, FALSE, FALSE},
      {"DTK:TKTIME=250;RSPWAIT=maybe;FASTREQ=enable;", 600, 50, 250, 2000, FALSE, TRUE},
      {"DTK:NCTIME=x1;RSPWAIT=on;", 600, 50, 250, 2000, TRUE, TRUE},
      {"LEITCH:TXTIME=700;", 600, 50, 250, 2000, TRUE, TRUE},
  };
  for (const Case& c : cases) {
    datateka_paramset_fnc(DTK_PORT, c.text);
    EXPECT_EQ(c.tx, datateka_tx_time.load()) << c.text;
    EXPECT_EQ(c.str, datateka_str_tx_time.load()) << c.text;
    EXPECT_EQ(c.tk, datateka_take_timeout.load()) << c.text;
    EXPECT_EQ(c.nc, datateka_nocomm_tx_time.load()) << c.text;
    EXPECT_EQ(c.rsp, datateka_rsp_wait.load()) << c.text;
    EXPECT_EQ(c.fast, datateka_fast_req.load()) << c.text;
    if (&c == &cases[0]) {
      EXPECT_EQ("500 mS", variable("DTK-TXTIME"));
    }
  }
  datateka_paramset_fnc(DTK_PORT, "DTK:TXTIME=40;");
  EXPECT_EQ("600 mS", variable("DTK-TXTIME"));
  EXPECT_EQ("50 mS", variable("DTK-STRTXTIME"));
  EXPECT_EQ("enabled", variable("DTK-RSPWAIT"));
  EXPECT_EQ("enabled", variable("DTK-FASTREQ"));
}

// ---- Records ----

TEST_F(DatatekTest, AFifthRouterIsRefusedAndNothingIsTaken) {
  for (LPORT lport : {7, 8, 9, 10}) {
    const MEMIDX r = router_with_outputs(("D" + std::to_string(lport)).c_str(), {"001[1]"});
    EXPECT_TRUE(datateka_setup(lport, 0, 0, "", RM_DATATEKA, r, TRUE));
  }
  const MEMIDX fifth = router_with_outputs("D5", {"001[1]"});
  std::string out =
      qmxtest::captured_stdout([&] { EXPECT_FALSE(datateka_setup(11, 0, 0, "", RM_DATATEKA, fifth, TRUE)); });
  EXPECT_NE(std::string::npos, out.find("no free serial router port record"));
  EXPECT_EQ(nullptr, srcore_port(datateka_state, 11));
  EXPECT_FALSE(async_port_ctrl[11].installed);
}

TEST_F(DatatekTest, RemovingARefusedSecondRouterKeepsTheFirstPolled) {
  const MEMIDX a = serve({"005[1]"});
  const MEMIDX b = router_with_outputs("DTKB", {"001[1]"});
  std::string out = qmxtest::captured_stdout([&] { EXPECT_TRUE(bind(b, DTK_PORT, "", FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple datateka routers on one port"));
  EXPECT_TRUE(datateka_remove(DTK_PORT, b, TRUE));
  const size_t from = commands();
  ASSERT_TRUE(more_commands(from, 3));
  EXPECT_TRUE(async_port_ctrl[DTK_PORT].installed);
  EXPECT_TRUE(datateka_remove(DTK_PORT, a, TRUE));
  EXPECT_EQ(nullptr, srcore_port(datateka_state, DTK_PORT));
  EXPECT_FALSE(async_port_ctrl[DTK_PORT].installed);
  EXPECT_EQ(DATATEK_RECORDS, datateka_state.top);
}

TEST_F(DatatekTest, APortThatDoesNotOpenFailsTheSetUpAndHoldsNothing) {
  make_unopenable(DTK_PORT);
  const MEMIDX r = router_with_outputs("DTK", {"005[1]"});
  qmxtest::captured_stdout([&] { EXPECT_FALSE(datateka_setup(DTK_PORT, 0, 0, "", RM_DATATEKA, r, TRUE)); });
  EXPECT_EQ(nullptr, srcore_port(datateka_state, DTK_PORT));
  EXPECT_EQ(DATATEK_RECORDS, datateka_state.top);
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
