// The Utah Scientific serial driver against a strict fake Utah router on a pty: the
// attention and the status requests of each model, status messages and their levels,
// takes and the take queue, the port parameter and the start-up phase, XON/XOFF, the
// transmitter hand-over, and set-up and removal with the tables kept in the record.
#include <termios.h>

#include <cstring>
#include <thread>

#include "comm/comm_param.h"
#include "comm/serial/serdev.h"
#include "drivers/serialrouter/utaha.h"
#include "serialrouter_test_util.h"
#include "support/fake_utah_serial.h"

namespace QMX_UNITY_ID {
using namespace ::srtest;

namespace srtest {
namespace {

constexpr LPORT UTAH_PORT_NO = 7;

using Fake = qmxtest::FakeUtahSerial;

struct Durations {
  std::mutex mx;
  std::vector<DWORD> nominal;
};
Durations durations;

class UtahTest : public SerialRouterTest {
 protected:
  void SetUp() override {
    SerialRouterTest::SetUp();
    fake_ = std::make_unique<Fake>();
    ASSERT_TRUE(fake_->ok());
    comm_async_uninit();
    const std::string device = std::string(qmx_root_get()) + port_name[UTAH_PORT_NO];
    unlink(device.c_str());
    ASSERT_EQ(0, symlink(fake_->slave_path().c_str(), device.c_str()));
    comm_async_init();
    ASSERT_TRUE(utahrcp1a_init());
    {
      std::lock_guard<std::mutex> lock(durations.mx);
      durations.nominal.clear();
    }
    serialrouter_time.duration = [](DWORD nominal) {
      std::lock_guard<std::mutex> lock(durations.mx);
      durations.nominal.push_back(nominal);
      return nominal / 10;
    };
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < UTAH_LPORTS; ++lport)
      if (utaha_swr_ctrl[lport].port_installed)
        _utaha_remove(lport, utaha_swr_ctrl[lport].device_index, TRUE, RM_USRCP1);
    utaha_tx_ready_probe = nullptr;
    SerialRouterTest::TearDown();
    fake_.reset();
  }

  // The router on the port of the given row (44, 45, 46 or 10 for AVS-2).
  MEMIDX serve(const std::vector<std::string>& outputs, WORD row = RM_USRCP1, const char* name = "UTA") {
    const MEMIDX r = router_with_outputs(name, outputs);
    EXPECT_TRUE(bind(r, row));
    return r;
  }
  static BOOL bind(MEMIDX r, WORD row = RM_USRCP1) {
    BOOL ok = FALSE;
    COMM_IO_EVENT_FNC hook = nullptr;
    switch (row) {
      case RM_USSC12:
        ok = utahsc12a_setup(UTAH_PORT_NO, 0, 0, "", row, r, TRUE);
        hook = utahsc12a_init_fnc;
        break;
      case RM_USAVS1:
        ok = utahavs1a_setup(UTAH_PORT_NO, 0, 0, "", row, r, TRUE);
        hook = utahavs1a_init_fnc;
        break;
      case RM_UTAHA:
        ok = utaha_setup(UTAH_PORT_NO, 0, 0, "", row, r, TRUE);
        hook = utaha_init_fnc;
        break;
      default:
        ok = utahrcp1a_setup(UTAH_PORT_NO, 0, 0, "", row, r, TRUE);
        hook = utahrcp1a_init_fnc;
        break;
    }
    if (ok) router_register(UTAH_PORT_NO, r, TRUE, hook);
    return ok;
  }
  static SWR_CTRL& port() { return utaha_swr_ctrl[UTAH_PORT_NO]; }
  static bool asked_for(DWORD nominal) {
    std::lock_guard<std::mutex> lock(durations.mx);
    for (DWORD d : durations.nominal)
      if (d == nominal) return true;
    return false;
  }
  static void clear_asked() {
    std::lock_guard<std::mutex> lock(durations.mx);
    durations.nominal.clear();
  }
  Fake& fake() { return *fake_; }

 private:
  std::unique_ptr<Fake> fake_;
};

// ---- Polls and status ----

TEST_F(UtahTest, EachModelPollsInItsFormAndMatchesItsOutputNames) {
  const struct {
    WORD row;
    std::vector<std::string> outputs;
    char kind;
    std::string poll;
    std::string reported;    // an output that receives the status
    std::string unreported;  // one that does not
  } cases[] = {
      {RM_USRCP1, {"005[1]", "005[2]"}, 'R', "\x1b" "A\x1b" "B\x1b" "L005\r", "005[2]", ""},
      {RM_UTAHA, {"005[1]", "005[2]"}, 'R', "\x1b" "A\x1b" "B\x1b" "L005\r", "005[2]", ""},
      {RM_USSC12, {"#005[1]", "005[2]"}, 'S', "\x1b" "A\x1b" "B\x01@@000005\r", "#005[1]", "005[2]"},
      {RM_USAVS1, {"$005[1]"}, 'V', "\x1b" "A\x01@@000005\r", "$005[1]", ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    fake().route(5, 1, 12);
    fake().route(5, 2, 12);
    fake().route(5, 3, 12);
    const size_t before = fake().count(c.kind, 5);
    const MEMIDX r = serve(c.outputs, c.row, ("U" + std::to_string(n++)).c_str());
    ASSERT_TRUE(wait_until([&] { return fake().count(c.kind, 5) >= before + 2; })) << fake().received();
    EXPECT_NE(std::string::npos, fake().received().find(c.poll));
    const std::string level = c.reported.substr(c.reported.size() - 2, 1);
    EXPECT_TRUE(wait_until([&] { return selected(r, c.reported) == "012[" + level + "]"; })) << selected(r, c.reported);
    if (!c.unreported.empty()) {
      EXPECT_EQ("", selected(r, c.unreported));
    }
    // The third level has no output: no input was made for it.
    EXPECT_EQ(NONE, get_router_input_index(r, "012[3]", 1));
    EXPECT_EQ(0, fake().protocol_errors()) << fake().error_texts() << fake().received();
    _utaha_remove(UTAH_PORT_NO, r, TRUE, c.row);
    fake().drop_cut_message();  // the removal may cut the poll going out
  }
  // The first message of the port is the attention.
  EXPECT_EQ('A', fake().messages().at(0).kind);
}

TEST_F(UtahTest, AnOutputWithoutLevelTakesTheInputDigitsOfAnyLevel) {
  fake().route(7, 6, 12);
  const MEMIDX r = serve({"007", "005[1]"});
  ASSERT_TRUE(wait_until([&] { return selected(r, "007") == "012"; })) << selected(r, "007");
  // The answer of a poll ends its wait: the buses are polled in turn.
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) >= 3 && fake().count('R', 7) >= 3; }));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(UtahTest, StatusMessagesThatDoNotParseChangeNothing) {
  SWR_CTRL& p = port();
  const MEMIDX r = serve({"005[1]"});
  // The task is running before it has registered the router's outputs as buses, and a
  // status of a bus not registered reports nothing: its first poll of bus 5 shows it
  // registered.
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) >= 1; })) << fake().received();
  const struct {
    const char* msg;
    BOOL ok;
  } cases[] = {{"A@012005", TRUE}, {"P@012005", FALSE}, {"A@0120x5", FALSE}, {"A@01200", FALSE}, {"AP012005", FALSE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(c.ok, process_status(reinterpret_cast<const BYTE*>(c.msg), static_cast<WORD>(strlen(c.msg)), p));
  }
  EXPECT_EQ("012[1]", selected(r, "005[1]"));
}

// ---- Takes ----

TEST_F(UtahTest, TakesCarryTheLevelCharactersAndAQueuedBusIsTakenOnceWithItsLastInput) {
  fake().silent(true);
  const MEMIDX r = serve({"007[3]", "007[5]", "007[9]", "008"});
  SWR_CTRL& p = port();
  ASSERT_TRUE(wait_until([&] { return p.task_running.load(); }));
  const MEMIDX in12 = add_input(r, "012[3]");
  const MEMIDX in13 = add_input(r, "013[5]");
  const MEMIDX in1000 = add_input(r, "1000[3]");
  auto take = [&](const char* output, MEMIDX input) {
    MEMIDX list[1] = {input};
    utah_take_event(CTE_START, UTAH_PORT_NO, r, get_router_output_index(r, output, 1), 1, list);
  };
  take("007[3]", in12);
  ASSERT_TRUE(wait_until([&] { return fake().count('T', 7) == 1; })) << fake().received();
  EXPECT_NE(std::string::npos, fake().received().find("\x01" "D@012007\r"));
  // Two takes on bus 7 before either went out: one message, with the second input.
  {
    std::lock_guard<std::recursive_mutex> hold(p.new_bus_access);  // the task cannot choose meanwhile
    take("007[3]", in12);
    take("007[5]", in13);
  }
  ASSERT_TRUE(wait_until([&] { return fake().count('T', 7) == 2; }));
  pause_ms(100);
  EXPECT_EQ(2u, fake().count('T', 7));
  EXPECT_NE(std::string::npos, fake().received().find("\x01" "@A013007\r"));
  // Level 9, a number above 999 and an output without level: nothing is sent.
  take("007[9]", in12);
  take("007[3]", in1000);
  take("008", in12);
  pause_ms(100);
  EXPECT_EQ(2u, fake().count('T'));
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(UtahTest, TheTakeQueueHoldsABusOnceInTheOrderOfItsLastTake) {
  SWR_CTRL& p = port();
  utaha_tables_init(p);
  for (WORD bus : {7, 8, 9, 7, 10, 9}) utah_take_queue(p, bus);
  std::vector<WORD> order;
  for (WORD bus = utah_take_unqueue(p); bus != UTAH_TAKE_NONE; bus = utah_take_unqueue(p)) order.push_back(bus);
  EXPECT_EQ((std::vector<WORD>{8, 7, 10, 9}), order);
  EXPECT_EQ(UTAH_TAKE_NONE, p.take_queue_start);
  EXPECT_EQ(UTAH_TAKE_NONE, p.take_queue_end);
}

// ---- Timing ----

TEST_F(UtahTest, TheStartUpPhasePollsFasterThenTheIntervalTakesOver) {
  comm_parameter_list_apply("7,UTAH:txtime=500,30000");
  const MEMIDX r = serve({"005[1]", "006[1]"});
  SWR_CTRL& p = port();
  ASSERT_TRUE(wait_until([&] { return fake().count('R') >= 6; }));
  EXPECT_EQ("500 mS", variable("_READVAR_TXTIME-7"));
  EXPECT_EQ("30000 mS", variable("_READVAR_TXSTART-7"));
  EXPECT_EQ(500u, p._tx_interval.load());
  EXPECT_TRUE(asked_for(UTAH_STARTUP_ANSWER_MS));
  // After the start-up phase (3 s on the scaled clock) the polls wait the interval.
  ASSERT_TRUE(wait_until([&] { return p._tx_startup.load() == 0; }, 20000));
  clear_asked();
  ASSERT_TRUE(wait_until([&] { return asked_for(500); }));
  // A later start-up time is ignored; a bad interval keeps the old one.
  utah_paramset_fnc(UTAH_PORT_NO, "UTAH:txtime=800,10000");
  EXPECT_EQ(800u, p._tx_interval.load());
  EXPECT_EQ(0, p._tx_startup.load());
  utah_paramset_fnc(UTAH_PORT_NO, "UTAH:txtime=50");
  EXPECT_EQ("*RangeError*", variable("_READVAR_TXTIME-7"));
  EXPECT_EQ(800u, p._tx_interval.load());
  utah_paramset_fnc(UTAH_PORT_NO, "UTAH:speed=3");
  EXPECT_EQ("*Unknown*", variable("_READVAR_TXTIME-7"));
  EXPECT_EQ(800u, p._tx_interval.load());
  EXPECT_EQ(0, fake().protocol_errors());
  (void)r;
}

// The executive's tick as the driver reads it, held by the test: once held it moves only
// as the test moves it, and once let go it runs on from where it stood.
class HeldTick {
 public:
  HeldTick() : saved_(exec_timer_tick) {
    real_ = saved_;
    offset_ = 0;
    held_ = false;
    exec_timer_tick = now;
  }
  ~HeldTick() { exec_timer_tick = saved_; }
  HeldTick(const HeldTick&) = delete;
  HeldTick& operator=(const HeldTick&) = delete;
  void hold() {
    std::lock_guard<std::mutex> g(m_);
    value_ = real_() + offset_;
    held_ = true;
  }
  void advance(DWORD ms) {
    std::lock_guard<std::mutex> g(m_);
    value_ += ms;
  }
  void release() {
    std::lock_guard<std::mutex> g(m_);
    offset_ = value_ - real_();
    held_ = false;
  }

 private:
  static DWORD now() {
    std::lock_guard<std::mutex> g(m_);
    return held_ ? value_ : real_() + offset_;
  }
  static inline std::mutex m_;
  static inline DWORD (*real_)() = nullptr;
  static inline DWORD offset_ = 0;
  static inline DWORD value_ = 0;
  static inline bool held_ = false;
  DWORD (*saved_)();
};

// The bytes the unit wrote to the router's port.
struct UnitBytes {
  static inline std::atomic<int> fd{-1};
  static inline std::atomic<size_t> written{0};
  static ssize_t write(int f, const void* buffer, size_t length) {
    const ssize_t n = serial_device_ops_system.write(f, buffer, length);
    if (f == fd.load() && n > 0) written += static_cast<size_t>(n);
    return n;
  }
  UnitBytes() : saved(serial_device_ops) {
    written = 0;
    fd = comasync_port_fd(UTAH_PORT_NO);
    serial_device_ops.write = write;
  }
  ~UnitBytes() {
    serial_device_ops = saved;
    fd = -1;
  }
  UnitBytes(const UnitBytes&) = delete;
  UnitBytes& operator=(const UnitBytes&) = delete;
  SERIAL_DEVICE_OPS saved;
};

// The pause is timed on the tick the test holds: the XOFF limit runs out only when the
// test moves the tick past it, however slowly the machine runs the wait and the checks;
// what stopped is counted once the router has read every byte the unit wrote.
TEST_F(UtahTest, XoffStopsTheMessageUntilXonOrTheLimit) {
  SWR_CTRL& p = port();
  HeldTick tick;
  UnitBytes unit;
  serve({"005[1]"});
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) >= 1; }));
  for (const bool with_xon : {true, false}) {
    SCOPED_TRACE(with_xon);
    tick.hold();
    // The last message has left: the XOFF meets the next one.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> hold(p.tx_lock);
      return p.tx.bcount == 0 && p.tx.paused == FALSE;
    }));
    ASSERT_TRUE(fake().send("\x13"));
    ASSERT_TRUE(wait_until([&] { return p.xoff_rcvd.load(); }));
    // The next message, when its time comes: its first byte, then the transmitter stops.
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard<std::mutex> hold(p.tx_lock);
      if (p.tx.paused == TRUE) return true;
      tick.advance(5);
      return false;
    }));
    pause_ms(30);
    const size_t written = UnitBytes::written;
    ASSERT_TRUE(wait_until([&] { return fake().bytes() == written; }));
    const size_t stopped_at = fake().bytes();
    {
      std::lock_guard<std::mutex> hold(p.tx_lock);
      EXPECT_GT(p.tx.bcount, 0);
    }
    if (with_xon) {
      pause_ms(30);
      EXPECT_EQ(written, UnitBytes::written.load());
      EXPECT_EQ(stopped_at, fake().bytes());
      ASSERT_TRUE(fake().send("\x11"));
    } else {
      tick.advance(serialrouter_ms(UTAH_XOFF_MS) + 1);
    }
    ASSERT_TRUE(wait_until([&] { return fake().bytes() > stopped_at + 3; }));
    tick.release();
  }
  const size_t polls = fake().count('R', 5);
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) > polls + 2; }));
  EXPECT_EQ(0, fake().protocol_errors());
}

// ---- Transmitter hand-over ----

std::atomic<int> probe_state{0};  // 0 off, 1 armed, 2 holding, 3 released
void holding_probe(SWR_CTRL&) {
  if (probe_state != 1) return;
  probe_state = 2;
  pause_ms(120);  // the task's next poll waits for the lock meanwhile
  probe_state = 3;
}

TEST_F(UtahTest, AHeldTransmitCallbackLosesNoPollAndPollingGoesOn) {
  serve({"005[1]", "006[1]"});
  ASSERT_TRUE(wait_until([&] { return fake().count('R') >= 2; }));
  probe_state = 1;
  utaha_tx_ready_probe = holding_probe;
  ASSERT_TRUE(wait_until([] { return probe_state.load() == 3; }));
  const size_t polls = fake().count('R');
  ASSERT_TRUE(wait_until([&] { return fake().count('R') > polls + 4; })) << fake().received();
  EXPECT_EQ(0, fake().protocol_errors());
}

TEST_F(UtahTest, TenThousandPollsArriveWholeAndInOrder) {
  const DWORD saved = serial_tx_delay;
  serial_tx_delay = 0;
  serialrouter_time.duration = [](DWORD) -> DWORD { return 1; };
  comm_parameter_list_apply("7,UTAH:txtime=100");
  std::vector<std::string> outputs;
  for (int bus = 1; bus <= 40; ++bus) {
    char name[16];
    snprintf(name, sizeof name, "%03d[1]", bus);
    outputs.push_back(name);
  }
  // Unanswered: each poll waits its (1 ms) answer time and the next bus follows.
  fake().silent(true);
  serve(outputs);
  const bool all = wait_until([&] { return fake().count('R') >= 10000; }, 120000);
  serial_tx_delay = saved;
  ASSERT_TRUE(all) << fake().count('R');
  // Every message parsed whole; the buses in turn.
  EXPECT_EQ(0, fake().protocol_errors());
  const auto m = fake().messages();
  int previous = 0;
  size_t polls = 0;
  for (const auto& msg : m) {
    if (msg.kind != 'R') continue;
    if (++polls > 40) {
      EXPECT_EQ(previous % 40 + 1, msg.bus);
    }
    previous = msg.bus;
  }
}

// ---- Set-up and removal ----

TEST_F(UtahTest, RemovalDuringTrafficThenASecondSetUpKeepsOneTask) {
  fake().route(5, 1, 12);
  const MEMIDX r = serve({"005[1]"});
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) >= 2; }));
  const WORD task = port().msg_proc_task_id;
  // A set-up of the served port adds nothing.
  EXPECT_TRUE(bind(r));
  EXPECT_EQ(task, port().msg_proc_task_id);
  std::atomic<bool> stop{false};
  std::thread chatter([&] {
    while (!stop) {
      fake().send("\x02" "A@012005\r\x13\x11");
      pause_ms(1);
    }
  });
  pause_ms(100);
  EXPECT_TRUE(_utaha_remove(UTAH_PORT_NO, r, TRUE, RM_USRCP1));
  EXPECT_FALSE(port().task_running.load());
  EXPECT_EQ(UTAH_TASK_NONE, port().msg_proc_task_id);
  pause_ms(50);
  EXPECT_TRUE(bind(r));
  const size_t polls = fake().count('R', 5);
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) > polls + 2; }));
  stop = true;
  chatter.join();
}

// The port's line stays with the device that holds it: a Utah router bound to a port
// another device's driver installed (a display on the line, the binding's second device)
// is not served, and its removal neither ends a task nor uninstalls the line.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(UtahTest, ARouterOnAPortAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(UTAH_PORT_NO, PS_STD, "38400/7/e/2", other_driver_handler, nullptr));
  const MEMIDX r = router_with_outputs("UTA", {"005[1]"});
  EXPECT_TRUE(utahavs1a_setup(UTAH_PORT_NO, 0, 0, "", RM_USAVS1, r, FALSE));
  EXPECT_EQ(UTAH_TASK_NONE, port().msg_proc_task_id);
  EXPECT_FALSE(port().port_installed);
  // Its outputs' registration (the set-up's output pass) has no task to wait for: none
  // waits its 100 ms steps for one, where each output waited 3 s for a task that never
  // came, the configuration held all the while.
  router_register(UTAH_PORT_NO, r, TRUE, utahavs1a_init_fnc);
  clear_asked();
  router_output_init(r);
  EXPECT_FALSE(asked_for(100)) << "an output waited for a task of a port its router is not served on";
  EXPECT_TRUE(utahavs1a_remove(UTAH_PORT_NO, r, TRUE));
  EXPECT_TRUE(AsyncInstalled(UTAH_PORT_NO));
  // The other driver still gets its line's events.
  other_driver_events = 0;
  fake().send("x");
  EXPECT_TRUE(wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(UTAH_PORT_NO);
}

TEST_F(UtahTest, ASecondRoutersRemovalLeavesTheFirstRoutersTaskAndLine) {
  fake().route(5, 1, 12);
  const MEMIDX first = serve({"005[1]"});
  ASSERT_TRUE(wait_until([&] { return fake().count('R', 5) >= 1; }));
  const WORD task = port().msg_proc_task_id;
  const MEMIDX second = router_with_outputs("UTB", {"006[1]"});
  // The binding's second device of the port, and one set up as if it were the first.
  for (BOOL first_device : {FALSE, TRUE}) {
    SCOPED_TRACE(first_device ? "set up as the port's first device" : "the port's second device");
    EXPECT_TRUE(utahrcp1a_setup(UTAH_PORT_NO, 0, 0, "", RM_USRCP1, second, first_device));
    EXPECT_TRUE(utahrcp1a_remove(UTAH_PORT_NO, second, TRUE));
    EXPECT_EQ(task, port().msg_proc_task_id);
    EXPECT_TRUE(port().task_running.load());
    EXPECT_TRUE(AsyncInstalled(UTAH_PORT_NO));
    const size_t polls = fake().count('R', 5);
    EXPECT_TRUE(wait_until([&] { return fake().count('R', 5) > polls + 1; }));
  }
  EXPECT_TRUE(utahrcp1a_remove(UTAH_PORT_NO, first, TRUE));
  EXPECT_EQ(UTAH_TASK_NONE, port().msg_proc_task_id);
  EXPECT_FALSE(AsyncInstalled(UTAH_PORT_NO));
}

}  // namespace
}  // namespace srtest

}  // namespace QMX_UNITY_ID
