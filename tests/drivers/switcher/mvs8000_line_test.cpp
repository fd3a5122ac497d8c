// The MVS-8000 link on a pty: the port set up as configuration does, its task running
// against the fake switcher. The line settings, the break-30h of the offline passes,
// the start-up sweep and the pace after it, and the request credit of a silent bus.
//
// Time goes through the seam. The task's 100 ms wait for work is where a pass of the
// task spends its time: there the test clock (the executive's tick, on which the task
// runs its timers) moves by the step the case sets, and the pass counts. The waits for
// an answer get real time enough for a loaded machine; the fake answers at once.
#include <unistd.h>

#include <memory>

#include "drivers/switcher/mvs8000_test_util.h"
#include "platform/paths.h"
#include "support/fake_mvs8000.h"

namespace QMX_UNITY_ID {
using namespace ::mvstest;

namespace mvstest {
namespace {

constexpr LPORT kPort = 4;
constexpr long kOutcomeMs = 30000;  // bound of a wait for an outcome

using qmxtest::FakeMvs8000;

// ---- The seam ----

struct LineSeam {
  FakeMvs8000* fake = nullptr;
  std::atomic<DWORD> step{0};          // test clock moved per pass of the task
  std::atomic<size_t> sweep_until{0};  // while the fake has seen 1 to this many - 1 requests: 1 ms per pass
  std::atomic<long> passes{0};
  std::mutex mx;
  std::vector<std::string> breaks;     // "on" / "off", as the port's device was asked
};
inline LineSeam seam;

inline DWORD line_duration(DWORD nominal_ms) {
  switch (nominal_ms) {
    case MVS_TASK_WAIT_MS: {
      const size_t seen = seam.fake ? seam.fake->request_count() : 0;
      swtest::advance(seen >= 1 && seen < seam.sweep_until ? 1 : seam.step.load());
      ++seam.passes;
      return 5;
    }
    case MVS_TX_WAIT_MS:
      return 500;
    case MVS_BREAK_WAIT_MS:
      return 150;
    default:
      return nominal_ms / 10;
  }
}

inline int line_uart_request(int fd, unsigned long request, void* record) {
  if (request != SERIAL_REQ_BREAK) return serial_device_ops_system.uart_request(fd, request, record);
  std::lock_guard<std::mutex> hold(seam.mx);
  seam.breaks.push_back(*static_cast<int*>(record) ? "on" : "off");
  return 0;
}

class Mvs8000LineTest : public Mvs8000Test {
 protected:
  void SetUp() override {
    Mvs8000Test::SetUp();
    fake_ = std::make_unique<FakeMvs8000>();
    ASSERT_TRUE(fake_->ok());
    // The serial ports open at start-up: the port's device is the fake's from then on.
    comm_async_uninit();
    const std::string device = std::string(qmx_root_get()) + port_name[kPort];
    unlink(device.c_str());
    ASSERT_EQ(symlink(fake_->slave_path().c_str(), device.c_str()), 0);
    comm_async_init();
    serialtest::record_applied_settings();
    serial_device_ops.uart_request = line_uart_request;
    seam.fake = fake_.get();
    seam.step = 0;
    seam.sweep_until = 0;
    seam.passes = 0;
    {
      std::lock_guard<std::mutex> hold(seam.mx);
      seam.breaks.clear();
    }
    switcher_time.duration = line_duration;
    // The port LEDs' start-up test is over: the task waits for it before its first pass.
    comled_wait_end();
    router_ = make_router("MV");
  }
  void TearDown() override {
    Mvs8000Test::TearDown();  // the task ends before the seam is taken away
    seam.fake = nullptr;
  }

  void start() { ASSERT_TRUE(mvs8000_setup(kPort, 0, 0, "9600/8/n/1", RM_MVS8000, router_, TRUE)); }
  void stop() { EXPECT_TRUE(mvs8000_remove(kPort, router_, TRUE)); }

  // Returns once the task has made `n` passes from now: whatever the previous pass set
  // (a timer, a reply taken) is done.
  static bool passes(long n = 2) {
    const long from = seam.passes;
    return FakeMvs8000::wait_until([&] { return seam.passes >= from + n; }, kOutcomeMs);
  }
  bool requests_reach(size_t n) {
    return FakeMvs8000::wait_until([&] { return fake_->request_count() >= n; }, kOutcomeMs);
  }
  static Bytes request_of(WORD bus) {
    const MVS_BUS& b = mvs_bus(mvs8000_build, bus);
    return Bytes(b.tx + 1, b.tx + 1 + b.tx[0]);
  }
  static std::vector<std::string> breaks() {
    std::lock_guard<std::mutex> hold(seam.mx);
    return seam.breaks;
  }
  // The link up: the break's 0x30 answered and the task past its re-communication.
  bool online() {
    const WORD record = switcher_frame_record(mvs8000_frame, kPort);
    if (record >= MVS_PORTS) return false;
    return FakeMvs8000::wait_until([&] { return mvs8000_port[record].port_online.load(); }, kOutcomeMs) && passes();
  }

  std::unique_ptr<FakeMvs8000> fake_;
  MEMIDX router_ = NONE;
};

TEST_F(Mvs8000LineTest, TheLineIs38400OddParityAndOfflinePassesSendABreakAndThe30hUntilAnswered) {
  fake_->answer_breaks(false);
  start();
  const termios t = serialtest::applied_settings(kPort);
  EXPECT_EQ(cfgetospeed(&t), B38400);
  EXPECT_EQ(cfgetispeed(&t), B38400);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_TRUE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  // Silence: pass after pass a break and its 0x30, never a request, however the clock moves.
  seam.step = 1000;
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return fake_->breaks() >= 3; }, kOutcomeMs));
  EXPECT_EQ(fake_->request_count(), 0u);
  const std::vector<std::string> asked = breaks();
  ASSERT_GE(asked.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(asked[i], i % 2 ? "off" : "on") << i;
  for (const Bytes& f : fake_->frames()) EXPECT_EQ(f, Bytes{MVS_BREAK_BYTE});
  // 0x84 brings the link up; the first request is the first bus's.
  fake_->answer_breaks(true);
  ASSERT_TRUE(requests_reach(1));
  EXPECT_EQ(fake_->requests()[0], request_of(0));
  EXPECT_EQ(fake_->requests()[0], (Bytes{0x24, 0x11, 0xFF}));
  EXPECT_TRUE(fake_->errors().empty());
  stop();
}

TEST_F(Mvs8000LineTest, TheSweepAsksEveryBusBackToBackThenOneRequest500msAfterEachMatchingReply) {
  seam.sweep_until = 1 + MVS8000_BUSES;
  start();
  ASSERT_TRUE(online());
  // The first request 500 ms after the break was answered.
  swtest::advance(499);
  ASSERT_TRUE(passes());
  EXPECT_EQ(fake_->request_count(), 0u);
  swtest::advance(1);
  ASSERT_TRUE(requests_reach(1));
  // Its reply starts the sweep: 111 requests, one a pass while the clock moves 1 ms a pass.
  const DWORD swept_from = swtest::test_tick;
  ASSERT_TRUE(requests_reach(1 + MVS8000_BUSES)) << fake_->request_count();
  ASSERT_TRUE(passes());
  EXPECT_LT(swtest::test_tick - swept_from, static_cast<DWORD>(MVS_REPLY_PACE_MS));
  std::vector<Bytes> asked = fake_->requests();
  ASSERT_EQ(asked.size(), 1u + MVS8000_BUSES);
  for (WORD bus = 0; bus < MVS8000_BUSES; ++bus) EXPECT_EQ(asked[bus], request_of(bus)) << bus;
  EXPECT_EQ(asked[MVS8000_BUSES], request_of(0));  // the walk starts over
  // After the sweep: the next request 500 ms after the matching reply, each time.
  for (WORD bus = 1; bus <= 2; ++bus) {
    SCOPED_TRACE(bus);
    const size_t before = fake_->request_count();
    swtest::advance(MVS_REPLY_PACE_MS - 1);
    ASSERT_TRUE(passes());
    EXPECT_EQ(fake_->request_count(), before);
    swtest::advance(1);
    ASSERT_TRUE(requests_reach(before + 1));
    EXPECT_EQ(fake_->requests().back(), request_of(bus));
    ASSERT_TRUE(passes());
  }
  // Any other message puts the next request 2000 ms after it.
  const size_t before = fake_->request_count();
  ASSERT_TRUE(fake_->push({0x30, 0x80, 0x07}));
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return sources(router_, "AUX1") == std::set<std::string>{"7"}; },
                                      kOutcomeMs));
  ASSERT_TRUE(passes());
  swtest::advance(MVS_OTHER_PACE_MS - 1);
  ASSERT_TRUE(passes());
  EXPECT_EQ(fake_->request_count(), before);
  swtest::advance(1);
  ASSERT_TRUE(requests_reach(before + 1));
  EXPECT_EQ(fake_->requests().back(), request_of(3));
  EXPECT_TRUE(fake_->errors().empty());
  stop();
}

TEST_F(Mvs8000LineTest, ABusMissingThreeRepliesIsSkippedUntilTheCommunicationTimeOut) {
  constexpr WORD kSilent = 10;  // AUX3
  const Bytes silent = request_of(kSilent);
  const Bytes next = request_of(kSilent + 1);
  fake_->silence(silent);
  seam.step = MVS_REPLY_PACE_MS;  // a request each pass
  start();
  // Each miss takes the link down; the break brings it back and the walk goes on.
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return fake_->request_count(silent) >= 3; }, 3 * kOutcomeMs));
  // The first break, then one after each of the first two misses at least.
  EXPECT_GE(fake_->breaks(), 3);
  // Two more rounds of the walk: the bus is passed over.
  const size_t next_count = fake_->request_count(next);
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return fake_->request_count(next) >= next_count + 2; }, 3 * kOutcomeMs));
  EXPECT_EQ(fake_->request_count(silent), 3u);
  // Everything silent for 6000 ms: the communication time-out gives every bus its
  // credit back and the sweep starts again.
  seam.step = 0;
  ASSERT_TRUE(passes(3));
  fake_->answer_requests(false);
  fake_->answer_breaks(false);
  const size_t asked = fake_->request_count();
  const int breaks_before = fake_->breaks();
  swtest::advance(MVS_COMM_TIMEOUT_MS);
  ASSERT_TRUE(requests_reach(asked + 1));  // unanswered: the link goes down
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return fake_->breaks() > breaks_before; }, kOutcomeMs));
  fake_->answer_requests(true);
  fake_->answer_breaks(true);
  seam.step = MVS_REPLY_PACE_MS;
  ASSERT_TRUE(FakeMvs8000::wait_until([&] { return fake_->request_count(silent) >= 4; }, 3 * kOutcomeMs));
  EXPECT_TRUE(fake_->errors().empty());
  stop();
}

}  // namespace
}  // namespace mvstest

}  // namespace QMX_UNITY_ID
