// The Quartz serial driver against a strict fake Quartz router on a pty: the fixed line
// format, the port parameters, the name scan and the alternating polls, names of late
// and number-less replies, message framing, takes through router output control's
// callback, the LED's online report and the record rules.
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "comm/comm_model.h"
#include "comm/serial/comasync.h"
#include "config/cfg_setup.h"
#include "drivers/iprouter/quartz.h"
#include "drivers/serialrouter/serialrouter_time.h"
#include "pesa_test_util.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/comled_gap.h"
#include "support/fake_quartz.h"
#include "support/unit_root.h"

namespace QMX_UNITY_ID {
using namespace ::iprtest;

namespace iprtest {
namespace {

constexpr LPORT PORT = 5;  // the fake router's serial port

struct SerialWish {
  MEMIDX output = 0xFFFF;
  MEMIDX wanted = 0xFFFF;
  std::atomic<int> asked{0};
};
SerialWish serial_wish;

// Router output control asking, once, for the wished input when the output reports
// another.
DWORD wishing_serial_update(WORD lport, MEMIDX router, MEMIDX output, WORD n, const char* names, WORD ctrlbits,
                            long timeout, ROC_TAKE_CALLBACK fnc) {
  const DWORD result = router_control_output_update(lport, router, output, n, names, ctrlbits, timeout, fnc);
  if (n == 1 && output == serial_wish.output && serial_wish.asked == 0 &&
      get_router_input_index(router, names, 1) != serial_wish.wanted) {
    ++serial_wish.asked;
    fnc(CTE_REQUEST, lport, router, output, 1, &serial_wish.wanted);
  }
  return result;
}

class QuartzSerialTest : public IpRouterTest {
 protected:
  void SetUp() override {
    IpRouterTest::SetUp();
    saved_root_ = qmx_root_get();
    ASSERT_TRUE(qmxtest::make_unit_folders(dir_.path()));
    qmx_root_set(dir_.path().c_str());
    mkdir((dir_.path() + "/dev").c_str(), 0755);
    router_ = std::make_unique<qmxtest::FakeQuartz>();
    ASSERT_TRUE(router_->ok());
    for (WORD port = 0; port < ASYNC_PORT_COUNT; ++port) {
      std::string slave;
      if (port == PORT) {
        slave = router_->slave_path();
      } else {
        peers_[port] = qmxtest::FakePeer::pty();
        slave = peers_[port]->slave_path();
      }
      ASSERT_EQ(0, symlink(slave.c_str(), (dir_.path() + port_name[port]).c_str()));
    }
    saved_enable_ = serial_enable;
    serial_enable = TRUE;
    ASSERT_TRUE(comm_init());
    ASSERT_TRUE(comm_setup());
    serialrouter_time.duration = [](DWORD ms) { return ms / 10; };
    ASSERT_TRUE(quartz_init());
  }
  void TearDown() override {
    for (LPORT lport = 0; lport < SRCORE_LPORTS; ++lport)
      if (SRCORE_PORT* p = srcore_port(quartz_state, lport)) quartz_remove(lport, p->device_index, TRUE);
    srcore_tx_ready_probe = nullptr;
    quartz_state.events = nullptr;
    srcore_output_update = router_control_output_update;
    serialrouter_time = serialrouter_time_default;
    quartz_poll_time = 100;
    quartz_request_time = 250;
    comm_async_uninit();
    serial_enable = saved_enable_;
    qmx_root_set(saved_root_.c_str());
    IpRouterTest::TearDown();
  }
  // Router "QZ" with output 3[V] on the fake router's port, 4 inputs named with 3 digits.
  // As at the unit's start, the router is configured while the configuration is being
  // loaded, and the port task, which waits for the load, polls a router that has its
  // output: else its first poll could go out before the output is made, whenever the
  // test's thread is off the processor for the task's first wait.
  MEMIDX serve(const char* params = "QUARTZ:MAXINP=4;INPFMT=3DIGIT") {
    struct ConfigurationLoad {
      ConfigurationLoad() { cfg_setup_wait_start(1); }
      ~ConfigurationLoad() { cfg_setup_wait_end(1); }
    } load;
    const MEMIDX r = make_router("QZ");
    EXPECT_TRUE(quartz_setup(PORT, 0, 0, "9600/7/e/2", RM_QUARTZ, r, TRUE));
    quartz_paramset_fnc(PORT, params);
    router_register(PORT, r, TRUE, quartz_init_fnc);
    // The new output's level starts the name scan.
    EXPECT_NE(NONE, create_router_output(r, "3[V]", 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, NONE));
    return r;
  }
  static std::string variable(const char* name) {
    char text[64] = "";
    get_variable(0xFFFF, 2, name, text, sizeof text);
    return text;
  }
  qmxtest::FakeQuartz& router() { return *router_; }
  // A whole name scan (every input asked in turn, no status query between them) among the
  // queries from the `from`th on. A name query asked again, its answer late on a loaded
  // machine, is still the same step of the scan.
  bool names_scanned_since(size_t from) {
    const std::vector<std::string> q = router().requests();
    static const std::vector<std::string> scan = {".RS1", ".RS2", ".RS3", ".RS4"};
    size_t step = 0;
    for (size_t i = from; i < q.size(); ++i) {
      if (q[i] == scan[step]) {
        if (++step == scan.size()) return true;
      } else if (step == 0 || q[i] != scan[step - 1]) {
        step = q[i] == scan[0] ? 1 : 0;
      }
    }
    return false;
  }

 private:
  qmxtest::TempDir dir_;
  std::string saved_root_;
  BOOL saved_enable_ = TRUE;
  std::unique_ptr<qmxtest::FakeQuartz> router_;
  std::unique_ptr<qmxtest::FakePeer> peers_[ASYNC_PORT_COUNT];
};

TEST_F(QuartzSerialTest, TheLineIs38400EightNoParityOneStopWhateverTheFormatAndParametersAreEchoed) {
  AutoClock clock;
  serve();
  const int fd = open(router().slave_path().c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(fd, 0);
  termios t{};
  ASSERT_EQ(0, tcgetattr(fd, &t));
  close(fd);
  EXPECT_EQ(static_cast<speed_t>(B38400), cfgetospeed(&t));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_EQ(0u, t.c_cflag & PARENB);
  EXPECT_EQ(0u, t.c_cflag & CSTOPB);
  EXPECT_EQ("4", variable("QUARTZ-MAXINP"));
  EXPECT_EQ("3 Digit", variable("QUARTZ-INPFMT"));
  quartz_paramset_fnc(PORT, "QUARTZ:POLLTIME=20;REQTIME=300");
  EXPECT_EQ(100u, quartz_poll_time.load());
  EXPECT_EQ(300u, quartz_request_time.load());
  quartz_paramset_fnc(PORT, "QUARTZ:POLLTIME=50;INPFMT=2DIGIT;MAXINP=4000");
  EXPECT_EQ(50u, quartz_poll_time.load());
  EXPECT_EQ("50", variable("QUARTZ-POLLT"));
  EXPECT_EQ("3 Digit*", variable("QUARTZ-INPFMT"));
  EXPECT_EQ("4", variable("QUARTZ-MAXINP"));
  quartz_paramset_fnc(PORT, "OTHER:MAXINP=2");
  EXPECT_EQ("4", variable("QUARTZ-MAXINP"));
}

// The driver's serial events, counted for the case that reads them.
BYTE quartz_events[SRE_COUNT];
BYTE event_count(SRCORE_EVENT e) { return std::atomic_ref<BYTE>(quartz_events[e]).load(); }
// The poll time through the seam, ended by the answer while one is owed: a query is asked
// again only when its answer did not come, never because the machine ran the fake router
// or the port's callback late.
DWORD answer_owed_wait(DWORD nominal) {
  if (nominal == quartz_poll_time.load()) {
    const int owed = static_cast<BYTE>(event_count(SRE_TX_QUEUED) - event_count(SRE_RX_REPLY));
    if (owed > 0 && owed < 128) return 10000;
  }
  return nominal / 10;
}

void answers_end_the_wait() {
  memset(quartz_events, 0, sizeof quartz_events);
  quartz_state.events = quartz_events;
  serialrouter_time.duration = answer_owed_wait;
}

TEST_F(QuartzSerialTest, NamesAreScannedThenNameAndStatusQueriesAlternate) {
  router().name(1, "CAM 1");
  router().preset('V', 3, 2);
  answers_end_the_wait();
  AutoClock clock;
  const MEMIDX r = serve();
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= 12; }, 20000)) << router().peer().received();
  const std::vector<std::string> expected = {".RS1", ".RS2", ".RS3", ".RS4", ".RS1", ".IV3",
                                             ".RS2", ".IV3", ".RS3", ".IV3", ".RS4", ".IV3"};
  const std::vector<std::string> got = router().requests();
  EXPECT_EQ(expected, std::vector<std::string>(got.begin(), got.begin() + 12));
  EXPECT_EQ("CAM 1", labels(FALSE, get_router_input_index(r, "001[V]", 1)).second);
  EXPECT_EQ("IN 4", labels(FALSE, get_router_input_index(r, "004[V]", 1)).second);
  EXPECT_EQ("2[V]", source_of(r, "3[V]"));
  // A late name reply goes to the input it names; framing drops what is not a message.
  ASSERT_TRUE(router().send("zz.RAS2,CAM 2\r"));
  ASSERT_TRUE(wait_until([&] { return labels(FALSE, get_router_input_index(r, "002[V]", 1)).second == "CAM 2"; }));
  router().preset('V', 3, 7);  // the router's own change, which its polls report from now on
  ASSERT_TRUE(router().send(".UV3,00000000000000009\r.UV3,7\r"));
  ASSERT_TRUE(wait_until([&] { return source_of(r, "3[V]") == "7[V]"; }));
  // The 22-byte update was dropped whole by the framing.
  EXPECT_EQ(NONE, get_router_input_index(r, "00000000000000009[V]", 1));
  EXPECT_EQ(0, router().protocol_errors()) << router().peer().received();
}

// A transmitter far slower than the poll time (each byte held 15 ms): a query is never
// queued behind one still leaving, and the scan reads every name once its query has
// left. (Asked again behind the slow transmitter, the queries kept it busy, the answers
// were never read and the first name was asked without end.)
std::atomic<int> most_waiting{0};
void slow_transmitter(SRCORE_PORT& p) {
  const int waiting = (p._tx_put - p._tx_get + SRCORE_SLOTS) % SRCORE_SLOTS;
  if (p._tx_dncount >= 0 && waiting > most_waiting) most_waiting = waiting;  // bytes still to leave
  std::this_thread::sleep_for(std::chrono::milliseconds(15));
}

TEST_F(QuartzSerialTest, AQueryWaitsUntilTheOneBeforeHasLeft) {
  router().name(1, "CAM 1");
  most_waiting = 0;
  srcore_tx_ready_probe = slow_transmitter;
  AutoClock clock;
  const MEMIDX r = serve();
  const bool scanned = wait_until([&] {
    return labels(FALSE, get_router_input_index(r, "001[V]", 1)).second == "CAM 1" &&
           labels(FALSE, get_router_input_index(r, "004[V]", 1)).second == "IN 4";
  }, 20000);
  srcore_tx_ready_probe = nullptr;
  EXPECT_TRUE(scanned) << router().peer().received();
  EXPECT_EQ(0, most_waiting.load());
  EXPECT_EQ(0, router().protocol_errors());
}

TEST_F(QuartzSerialTest, ANameWithoutNumberGoesToTheInputLastAsked) {
  AutoClock clock;
  const MEMIDX r = serve();
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= 6; }, 20000));
  router().silent(true);
  const size_t from = router().requests().size();
  ASSERT_TRUE(wait_until([&] { return router().requests().size() > from; }, 20000));
  std::string last;
  for (const std::string& q : router().requests())
    if (q.rfind(".RS", 0) == 0) last = q.substr(3);
  ASSERT_FALSE(last.empty());
  // The task asks again meanwhile; the line names whichever input it asked last.
  ASSERT_TRUE(router().send(".RASSERV-5  \r"));
  ASSERT_TRUE(wait_until([&] {
    for (int n = 1; n <= 4; ++n) {
      const std::string device = "00" + std::to_string(n) + "[V]";
      if (labels(FALSE, get_router_input_index(r, device.c_str(), 1)).second == "SERV-5") return true;
    }
    return false;
  }));
}

TEST_F(QuartzSerialTest, ATakeGoesOutWithTheOutputsLevel) {
  router().preset('V', 3, 2);
  AutoClock clock;
  const MEMIDX r = serve();
  ASSERT_TRUE(wait_until([&] { return source_of(r, "3[V]") == "2[V]"; }, 20000));
  serial_wish.output = get_router_output_index(r, "3[V]", 1);
  serial_wish.wanted = create_router_input(r, "6[A]", 1, CM_CREATE_NEW, NONE);
  serial_wish.asked = 0;
  srcore_output_update = wishing_serial_update;
  ASSERT_TRUE(wait_until([&] {
    const auto t = router().takes();
    return std::any_of(t.begin(), t.end(), [](const auto& k) { return k.level == 'V' && k.output == 3 && k.input == 6; });
  }, 20000)) << router().peer().received();
  EXPECT_NE(std::string::npos, router().peer().received().find(".SV3,6\r"));
  EXPECT_EQ(0, router().protocol_errors());
}

TEST_F(QuartzSerialTest, ARouterBackAfterItsTrafficStoppedHasItsNamesReadAgain) {
  answers_end_the_wait();
  AutoClock clock;
  serve();
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= 8; }, 20000));
  const size_t from = router().requests().size();
  quartz_comled_callback(PORT, 0);
  quartz_comled_callback(PORT, 3);
  quartz_comled_callback(PORT, 0);
  EXPECT_TRUE(wait_until([&] { return names_scanned_since(from); }, 20000)) << router().peer().received();
}

// Mend: a monitor pass between the link's registration and its callback's finds the
// link up with nobody to tell, and no later pass tells it again while the link stays
// up: the port still takes the link as online, so a router that falls silent long
// enough for the link to go down and then answers again has its names read again.
TEST_F(QuartzSerialTest, ALinkFoundUpBeforeItsCallbackWasInPlaceStillHasItsNamesReadAgainWhenItComesBack) {
  AutoClock clock;
  serve();
  const WORD led = srcore_port(quartz_state, PORT)->comled_handle;
  ASSERT_TRUE(qmxtest::comled_pass_before_callback(led));
  ASSERT_TRUE(wait_until([&] { return router().requests().size() >= 8; }, 20000)) << router().peer().received();
  router().silent(true);
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 0, static_cast<LONG>(SRCORE_LED_MS)));
  const size_t from = router().requests().size();
  router().silent(false);
  ASSERT_TRUE(qmxtest::comled_cycle_until(led, 1, 1));
  EXPECT_TRUE(wait_until([&] { return names_scanned_since(from); }, 20000)) << router().peer().received();
}

TEST_F(QuartzSerialTest, AFifthPortIsRefusedAndClosedAgain) {
  std::vector<MEMIDX> routers;
  for (LPORT lport = 6; lport < 10; ++lport) {
    routers.push_back(make_router(("Q" + std::to_string(lport)).c_str()));
    EXPECT_TRUE(quartz_setup(lport, 0, 0, "", RM_QUARTZ, routers.back(), TRUE));
  }
  const std::string out = routertest::captured(
      [&] { EXPECT_FALSE(quartz_setup(PORT, 0, 0, "", RM_QUARTZ, make_router("Q5"), TRUE)); });
  EXPECT_NE(std::string::npos, out.find("WARNING")) << out;
  EXPECT_EQ(nullptr, srcore_port(quartz_state, PORT));
  // A second router on a served port is refused with a warning, the first kept.
  const std::string second = routertest::captured(
      [&] { EXPECT_TRUE(quartz_setup(6, 0, 0, "", RM_QUARTZ, make_router("QX"), FALSE)); });
  EXPECT_NE(std::string::npos, second.find("multiple quartz")) << second;
  EXPECT_EQ(routers[0], srcore_port(quartz_state, 6)->device_index);
}

}  // namespace
}  // namespace iprtest

}  // namespace QMX_UNITY_ID
