// The communication monitor: links stepped by monitor cycles with chosen elapsed
// times, recording hooks for the router, tally engine, web console and front panel.
#include <chrono>
#include <functional>
#include <future>
#include <set>

#include <fcntl.h>
#include <unistd.h>

#include "comm/comled.h"
#include "comm/serial/comasync_internal.h"
#include "comm/serial/serdev.h"
#include "comm/serial/serlib.h"
#include "comm_test_util.h"

namespace QMX_UNITY_ID {
using namespace ::commtest;

namespace commtest {
namespace {

constexpr WORD kSerial = 7;     // serial router: logical port l on LED {0,2,4,...}[l]
constexpr WORD kTcpRouter = 2;  // network router: the ENET LED
constexpr OBJIDX kChannel = 40;

struct MonitorRecord {
  std::vector<std::pair<LPORT, WORD>> callbacks;
  std::vector<std::pair<BOOL, BOOL>> oc_resets;
  int evaluations = 0;
  std::vector<std::pair<OBJIDX, WORD>> web;
  std::vector<DWORD> led_events;  // colour of each LED change event
  std::vector<DWORD> preval_events;
  BOOL local_mode = TRUE;
  bool web_channels = false;
};
MonitorRecord g_mon;

void rec_callback(LPORT lport, WORD status) { g_mon.callbacks.emplace_back(lport, status); }
void rec_oc_reset(BOOL online, BOOL offline) { g_mon.oc_resets.emplace_back(online, offline); }
void rec_evaluate() { ++g_mon.evaluations; }
OBJIDX rec_web_handle(const char*, WORD, DEVIDX, LPORT) { return g_mon.web_channels ? kChannel : 0xFFFF; }
void rec_web_status(OBJIDX channel, WORD status, WORD, WORD, WORD) { g_mon.web.emplace_back(channel, status); }
BOOL rec_local_mode() { return g_mon.local_mode; }
BOOL rec_zez(WORD, WORD event, int, const char*, const char*, WORD count, const DWORD* values) {
  if (event == UIPDEVT_COMLED_CHANGE && count == 7) g_mon.led_events.push_back(values[6]);
  if (event == UIPDEVT_TIMER_PREVAL && count == 3) g_mon.preval_events.push_back(values[2]);
  return TRUE;
}

std::vector<WORD> g_test_image;
void record_image(DWORD) {
  for (WORD led = 0; led < COMLED_LEDS; ++led) g_test_image.push_back(led_read(led));
}

class Monitor : public CommTest {
 protected:
  void SetUp() override {
    CommTest::SetUp();
    comled_reset();
    for (WORD led = 0; led < COMLED_LEDS; ++led) led_write(led, 0x03, 0);
    g_mon = MonitorRecord{};
    comm_hooks.router_oc_reset = rec_oc_reset;
    comm_hooks.tally_evaluate_all_request = rec_evaluate;
    comm_hooks.webcomm_get_handle = rec_web_handle;
    comm_hooks.webcomm_status_channel_update = rec_web_status;
    comm_hooks.xover_local_mode = rec_local_mode;
    comm_hooks.zez_data_event = rec_zez;
    g_router.local_active = TRUE;
    comm_hooks.QMXcona_enabled = [] { return FALSE; };
    saved_check_ = comled_multiport_failure_check;
    saved_fatal_switch_ = comled_multiport_failure_fatal;
    std::fill(std::begin(comm_async_port_error), std::end(comm_async_port_error), 0);
  }
  void TearDown() override {
    comled_fail_test_set(FALSE);
    comled_multiport_failure_check = saved_check_;
    comled_multiport_failure_fatal = saved_fatal_switch_;
    comled_using_HST = FALSE;
    std::fill(std::begin(comm_async_port_error), std::end(comm_async_port_error), 0);
    comled_reset();
    for (WORD led = 0; led < COMLED_LEDS; ++led) led_write(led, 0x03, 0);
    CommTest::TearDown();
  }
  static WORD reg(WORD model, LPORT lport, LONG timeout = 4000, const char* name = "") {
    return _comled_register3(model, lport, timeout, 0, 0, name, "drivers/drv.cpp", 42);
  }
  BOOL saved_check_ = 0;
  BOOL saved_fatal_switch_ = TRUE;
};

TEST_F(Monitor, NewLinkIsOnlineAtFirstCycleAndTimesOutAlone) {
  const WORD h = reg(kSerial, 1);
  ASSERT_EQ(0, h);
  comled_callback_register(h, rec_callback);
  EXPECT_EQ(0, comled_get_runmode(h));
  EXPECT_EQ(1, led_read(2));  // green at registration
  comled_cycle(1);
  EXPECT_EQ(1, comled_get_runmode(h));
  ASSERT_EQ(1u, g_mon.callbacks.size());
  EXPECT_EQ((std::pair<LPORT, WORD>{1, 0}), g_mon.callbacks[0]);
  ASSERT_EQ(1u, g_mon.oc_resets.size());
  EXPECT_EQ(std::make_pair(TRUE, FALSE), g_mon.oc_resets[0]);
  EXPECT_EQ(1, g_mon.evaluations);
  EXPECT_EQ(1, led_read(2));
  // 1 + 7 x 500 = 3,501 ms: still online.
  for (int i = 0; i < 7; ++i) comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(h));
  g_mon.led_events.clear();
  comled_cycle(500);
  EXPECT_EQ(0, comled_get_runmode(h));
  ASSERT_EQ(2u, g_mon.callbacks.size());
  EXPECT_EQ((std::pair<LPORT, WORD>{1, 3}), g_mon.callbacks[1]);
  EXPECT_EQ(2, led_read(2));
  EXPECT_EQ(std::vector<DWORD>{2}, g_mon.led_events);
  EXPECT_EQ(std::make_pair(FALSE, TRUE), g_mon.oc_resets.back());
  EXPECT_EQ(1, g_mon.evaluations);
}

TEST_F(Monitor, TwoLinksOnOneLedWithOneLapsedShowBothColours) {
  const WORD a = reg(kSerial, 1, 4000);
  const WORD b = reg(kSerial, 1, 600);
  comled_callback_register(a, rec_callback);
  comled_callback_register(b, rec_callback);
  comled_cycle(1);
  EXPECT_EQ(1, led_read(2));
  g_mon.callbacks.clear();
  comled_cycle(500);
  comled_update(a, 4000);
  comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(a));
  EXPECT_EQ(0, comled_get_runmode(b));
  EXPECT_EQ(3, led_read(2));
  ASSERT_EQ(1u, g_mon.callbacks.size());
  EXPECT_EQ(2, g_mon.callbacks[0].second);
}

TEST_F(Monitor, UpdateWithOneLapsesAtTheNextCycleThatMeasuresTime) {
  const WORD h = reg(kSerial, 0);
  comled_cycle(1);
  comled_update(h, 1);
  comled_cycle(0);
  EXPECT_EQ(1, comled_get_runmode(h));
  comled_cycle(1);
  EXPECT_EQ(0, comled_get_runmode(h));
}

TEST_F(Monitor, UpdateOfBadHandleReportsAndChangesNothing) {
  const WORD h = reg(kSerial, 0);
  const std::string out = captured([] { _comled_update(300, 4000, "drivers/x.cpp", 7); });
  EXPECT_NE(std::string::npos, out.find("Bad COMLED hdl ")) << out;
  EXPECT_NE(std::string::npos, out.find("x.cpp")) << out;
  EXPECT_EQ(4000u, comled_debug_get_timer(h));
  EXPECT_EQ(0u, comled_debug_get_timer(300));
  // The waking form also refuses it.
  const std::string out2 = captured([] { _comled_update2(300, 4000, "drivers/x.cpp", 8); });
  EXPECT_NE(std::string::npos, out2.find("Bad COMLED hdl ")) << out2;
  EXPECT_NE(std::string::npos, out2.find("FATAL")) << out2;
}

TEST_F(Monitor, FailTestSwitchLetsLinksTimeOutDespiteUpdates) {
  const WORD h = reg(kSerial, 0);
  comled_cycle(1);
  comled_fail_test_set(TRUE);
  for (int i = 0; i < 8; ++i) {
    comled_update(h, 4000);
    comled_cycle(500);
  }
  EXPECT_EQ(0, comled_get_runmode(h));
  comled_fail_test_set(FALSE);
  comled_update(h, 4000);
  comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(h));
}

TEST_F(Monitor, ExtportAndConsoleLinksRequestNoEvaluation) {
  reg(kSerial, 0, 4000, "EXTPORT");
  comled_cycle(1);
  EXPECT_EQ(0, g_mon.evaluations);
  EXPECT_EQ(std::make_pair(TRUE, FALSE), g_mon.oc_resets.back());
  comm_hooks.QMXcona_enabled = [] { return TRUE; };
  reg(kSerial, 1);
  comled_cycle(1);
  EXPECT_EQ(0, g_mon.evaluations);
  reg(kSerial, 2);
  comled_cycle(1);
  EXPECT_EQ(1, g_mon.evaluations);
}

TEST_F(Monitor, UnregisteringTheOnlyLinkSwitchesTheLedOff) {
  g_mon.web_channels = true;
  const WORD h = reg(kSerial, 1, 600);
  comled_cycle(1);
  EXPECT_EQ(std::make_pair(kChannel, static_cast<WORD>(1)), g_mon.web.back());
  comled_cycle(600);
  EXPECT_EQ(2, led_read(2));
  EXPECT_EQ(std::make_pair(kChannel, static_cast<WORD>(0)), g_mon.web.back());
  comled_unregister(h);
  EXPECT_EQ(0, led_read(2));
  EXPECT_EQ(std::make_pair(kChannel, static_cast<WORD>(255)), g_mon.web.back());
  EXPECT_EQ(255, comled_get_runmode(h));
}

TEST_F(Monitor, LedDumpShowsBothSets) {
  ASSERT_EQ(0, reg(kSerial, 1));
  for (int i = 1; i <= 8; ++i) reg(kSerial, 0);
  ASSERT_EQ(9, reg(kSerial, 1));
  comled_cycle(1);
  char buffer[400];
  comled_dump(1, 2, buffer, sizeof buffer);
  std::string zeros;
  for (int i = 0; i < 30; ++i) zeros += "00 ";
  EXPECT_EQ("02:COM1  reg: 01 02 " + zeros + "run: 01 02 " + zeros, std::string(buffer));
  comled_dump(1, 16, buffer, sizeof buffer);
  EXPECT_STREQ("", buffer);
}

TEST_F(Monitor, RegistrationDumpLine) {
  const WORD h = _comled_register3(kSerial, 1, 4000, 0x12, 0x34, "rtr", "drivers/drv.cpp", 42);
  char buffer[240];
  comled_dump(0, h, buffer, sizeof buffer);
  EXPECT_STREQ("00:     drv.cpp-0042 COM1  pt=01 id=00000012,00000034 tm=04000 reg/run=1,0 ", buffer);
  comled_cycle(1);
  comled_dump(0, h, buffer, sizeof buffer);
  EXPECT_STREQ("00:     drv.cpp-0042 COM1  pt=01 id=00000012,00000034 tm=03999 reg/run=1,1 ", buffer);
  comled_dump(0, 256, buffer, sizeof buffer);
  EXPECT_STREQ("", buffer);
  const std::string out = captured([] { comled_dump_all(); });
  EXPECT_NE(std::string::npos, out.find("drv.cpp-0042")) << out;
}

TEST_F(Monitor, PortStatusOfALoneOnlineLinkAndOfAPortWithoutRecords) {
  reg(kSerial, 3);
  comled_cycle(1);
  EXPECT_EQ(3u, comled_port_status(3));
  EXPECT_EQ(0u, comled_port_status(5));
}

TEST_F(Monitor, StartUpLedTestPaintsSixPatternsThenReleasesTheWait) {
  g_test_image.clear();
  void (*saved)(DWORD) = comled_led_test_pause;
  comled_led_test_pause = record_image;
  captured([] { comled_led_test(); });
  comled_led_test_pause = saved;
  const WORD patterns[6] = {2, 0, 1, 0, 3, 0};
  ASSERT_EQ(96u, g_test_image.size());
  for (size_t i = 0; i < g_test_image.size(); ++i) EXPECT_EQ(patterns[i / 16], g_test_image[i]) << i;
  comled_wait();  // returns: the event is set
}

// The configuration's changes during the start-up LED test: each runs on a thread of
// its own in one of the test's pauses (as the configuration task does while the monitor
// task paints), and is seen to return within that pause. What the links paint is held
// back until the test ends, then painted in its order.
struct PauseChange {
  int pause;  // the pause (0-5) it runs in
  std::function<void()> change;
};
std::vector<PauseChange> g_pause_changes;
std::vector<std::future<void>> g_pause_runs;
std::vector<int> g_returned_in_pause;
int g_pause_no = 0;

void pause_with_changes(DWORD) {
  record_image(0);
  for (const PauseChange& c : g_pause_changes) {
    if (c.pause != g_pause_no) continue;
    g_pause_runs.push_back(std::async(std::launch::async, c.change));
    // A generous bound: a change that waits for the test's end never returns here.
    if (g_pause_runs.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready)
      g_returned_in_pause.push_back(g_pause_no);
  }
  ++g_pause_no;
}

TEST_F(Monitor, LinksRegisterAndGoDuringTheStartUpLedTestWhichPaintsTheirLedsWhenItEnds) {
  g_test_image.clear();
  g_pause_runs.clear();
  g_returned_in_pause.clear();
  g_pause_no = 0;
  WORD a = COMLED_NO_HANDLE, b = COMLED_NO_HANDLE;
  g_pause_changes = {
      {0, [&a] { a = reg(kSerial, 1); }},  // LED 2
      {2, [&b] { b = reg(kSerial, 2); }},  // LED 4
      {3, [&b] { comled_unregister(b); }},
  };
  void (*saved)(DWORD) = comled_led_test_pause;
  comled_led_test_pause = pause_with_changes;
  captured([] { comled_led_test(); });
  comled_led_test_pause = saved;
  for (std::future<void>& run : g_pause_runs) run.get();
  g_pause_changes.clear();

  EXPECT_EQ((std::vector<int>{0, 2, 3}), g_returned_in_pause);
  // The six patterns, whole, whatever the links painted meanwhile.
  const WORD patterns[6] = {2, 0, 1, 0, 3, 0};
  ASSERT_EQ(96u, g_test_image.size());
  for (size_t i = 0; i < g_test_image.size(); ++i) EXPECT_EQ(patterns[i / 16], g_test_image[i]) << i;
  // Then the links' paints: A's green at its registration; B's, then dark at its removal.
  EXPECT_EQ(1, led_read(2));
  EXPECT_EQ(0, led_read(4));
  EXPECT_EQ(0, comled_get_runmode(a));
  EXPECT_EQ(255, comled_get_runmode(b));
  comled_wait();  // returns: the event is set
  // The monitor's first cycle shows the link as a link registered after the test.
  comled_cycle(1);
  EXPECT_EQ(1, comled_get_runmode(a));
  EXPECT_EQ(1, led_read(2));
}

TEST_F(Monitor, DoubleUnregisterLeavesEveryHandleDistinct) {
  const WORD h = reg(kSerial, 0);
  comled_unregister(h);
  const std::string out = captured([h] { comled_unregister(h); });
  EXPECT_NE(std::string::npos, out.find("SOFTWARE")) << out;
  std::set<WORD> handles;
  for (int i = 0; i < 256; ++i) handles.insert(reg(kSerial, 0));
  EXPECT_EQ(256u, handles.size());
  EXPECT_EQ(0u, handles.count(COMLED_NO_HANDLE));
  WORD extra = 0;
  const std::string full = captured([&extra] { extra = reg(kSerial, 0); });
  EXPECT_EQ(COMLED_NO_HANDLE, extra);
  // A full table is the configuration's doing: a warning, the device set up without a lamp.
  EXPECT_NE(std::string::npos, full.find("no free link lamp record")) << full;
  EXPECT_EQ(std::string::npos, full.find("FATAL")) << full;
}

TEST_F(Monitor, ReusedHandleHasNoCallback) {
  const WORD h = reg(kSerial, 0);
  comled_callback_register(h, rec_callback);
  comled_unregister(h);
  const WORD again = reg(kSerial, 0);
  ASSERT_EQ(h, again);
  comled_cycle(1);
  EXPECT_TRUE(g_mon.callbacks.empty());
}

TEST_F(Monitor, NetworkLinkIgnoresTheSerialPortError) {
  const WORD h = reg(kTcpRouter, 0);
  comm_async_port_error[0] = 1;
  comled_cycle(1);
  comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(h));
  EXPECT_EQ(1, led_read(COMLED_ENET_LED));
}

TEST_F(Monitor, SerialPortErrorBlinksRedThenShowsTheLinkWhenItClears) {
  const WORD h = reg(kSerial, 1);
  comled_callback_register(h, rec_callback);
  comled_cycle(1);
  g_mon.callbacks.clear();
  comm_async_port_error[1] = 1;
  std::vector<WORD> seen;
  for (int i = 0; i < 4; ++i) {
    const LONG next = comled_cycle(250);
    EXPECT_EQ(250, next);
    seen.push_back(led_read(2));
  }
  EXPECT_EQ((std::vector<WORD>{2, 0, 2, 0}), seen);
  EXPECT_EQ(0, comled_get_runmode(h));
  EXPECT_TRUE(g_mon.callbacks.empty());
  comm_async_port_error[1] = 0;
  g_mon.led_events.clear();
  comled_cycle(250);
  EXPECT_EQ(2, led_read(2));
  EXPECT_EQ(std::vector<DWORD>{2}, g_mon.led_events);
  comled_cycle(250);
  EXPECT_EQ(std::vector<DWORD>{2}, g_mon.led_events);  // written once
  comled_update(h, 4000);
  comled_cycle(250);
  EXPECT_EQ(1, led_read(2));
  EXPECT_EQ(1, comled_get_runmode(h));
}

// A link on a serial port whose device failed takes no update, however often its driver
// gives one: it goes offline as a silent device's link does (one callback), and comes
// back with the first update once the device is back.
ssize_t gone_write(int, const void*, size_t) {
  errno = EIO;
  return -1;
}
int null_device_open(const char*, int) { return open("/dev/null", O_RDWR | O_NOCTTY); }

TEST_F(Monitor, ALinkOnAFailedSerialDeviceGoesOfflineDespiteUpdatesAndReturnsWithIt) {
  constexpr LPORT kPort = 5;
  const WORD h = reg(kSerial, kPort);
  comled_callback_register(h, rec_callback);
  comled_cycle(1);
  ASSERT_EQ(1, comled_get_runmode(h));
  g_mon.callbacks.clear();
  // The port's device: /dev/null standing in for it, whose writes then fail as those to
  // a device that is gone.
  const BOOL saved_enable = serial_enable;
  const DWORD saved_retry = comasync_retry_ms;
  serial_enable = TRUE;
  comasync_retry_ms = 0;  // the reopen below is due at once
  comm_async_format[kPort][0] = '\0';
  const int device = open("/dev/null", O_RDWR);
  ASSERT_GE(device, 0);
  port_fd[kPort] = device;
  serial_device_ops.write = gone_write;
  const std::string out = qmxtest::captured_stdout([] { AsyncSendChar(kPort, 'x'); });
  ASSERT_TRUE(comasync_device_down(kPort)) << out;
  for (int i = 0; i < 10; ++i) {
    comled_update(h, 4000);
    comled_cycle(500);
  }
  EXPECT_EQ(0, comled_get_runmode(h));
  EXPECT_EQ((std::vector<std::pair<LPORT, WORD>>{{kPort, 3}}), g_mon.callbacks);
  // The device path opens again (another /dev/null): the driver's next update counts.
  serial_device_ops.open = null_device_open;
  int retry = 0;
  qmxtest::captured_stdout([&retry] { retry = comasync_device_retry(kPort); });
  EXPECT_EQ(retry, -1);
  EXPECT_FALSE(comasync_device_down(kPort));
  comled_update(h, 4000);
  comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(h));
  EXPECT_EQ(kPort, g_mon.callbacks.back().first);
  EXPECT_EQ(0, g_mon.callbacks.back().second);
  port_fd[kPort] = -1;
  close(device);
  comasync_device_reset(kPort);
  serial_device_ops = serial_device_ops_system;
  comasync_retry_ms = saved_retry;
  serial_enable = saved_enable;
}

TEST_F(Monitor, StandbyUnitDarkensCancelListLedsOnly) {
  g_mon.web_channels = true;
  const WORD serial = reg(kSerial, 1);
  const WORD enet = reg(kTcpRouter, 0);
  g_mon.local_mode = FALSE;
  for (int i = 0; i < 3; ++i) comled_cycle(i == 0 ? 1 : 500);
  EXPECT_EQ(0, led_read(2));
  EXPECT_EQ(1, led_read(COMLED_ENET_LED));
  EXPECT_EQ(1, comled_get_runmode(enet));
  size_t cancelled = 0;
  for (const auto& w : g_mon.web) cancelled += w.second == 255;
  EXPECT_EQ(1u, cancelled);
  EXPECT_EQ(4000u - 0, comled_debug_get_timer(serial));  // frozen
  // Active again: the LED is shown at the link's next step.
  g_mon.local_mode = TRUE;
  comled_cycle(500);
  EXPECT_EQ(1, led_read(2));
}

TEST_F(Monitor, CancelSwitchesTheCancelListOff) {
  for (WORD led = 0; led < COMLED_LEDS; ++led) led_write(led, 0x03, 0x03);
  comled_cancel();
  for (WORD led = 0; led < COMLED_LEDS; ++led)
    EXPECT_EQ(led == COMLED_ENET_LED || led == 13 ? 3 : 0, led_read(led)) << led;
}

struct MultiportCase {
  const char* name;
  BOOL check;
  bool enet_third;  // the third lapsing link is on the ENET LED
  bool fails;
};

class Multiport : public Monitor, public ::testing::WithParamInterface<MultiportCase> {};

// Four links, twenty green cycles of 500 ms (exactly 10,000 ms), then three lapse.
TEST_P(Multiport, ThreeLinksOfflineAfterTenGreenSeconds) {
  const MultiportCase& c = GetParam();
  comled_multiport_failure_check = c.check;
  comled_multiport_failure_fatal = FALSE;
  const WORD a = reg(kSerial, 0, 80000);
  const WORD b = reg(kSerial, 1, 80000);
  const WORD third = c.enet_third ? reg(kTcpRouter, 0, 80000) : reg(kSerial, 2, 80000);
  reg(kSerial, 3, 80000);
  const std::string out = captured([&] {
    comled_cycle(0);
    for (int i = 0; i < 20; ++i) comled_cycle(500);
    for (WORD h : {a, b, third}) comled_update(h, 1);
    for (int i = 0; i < 21; ++i) comled_cycle(500);
  });
  EXPECT_EQ(1u, count_of(out, "\nPort comms monitor is now running ")) << out;
  EXPECT_EQ(c.fails, out.find("Multiple ports offline") != std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, Multiport,
                         ::testing::Values(MultiportCase{"serial", 1, false, true},
                                           MultiportCase{"enet_excluded", 1, true, false},
                                           MultiportCase{"enet_included", 2, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Monitor, MultiportFailureStopsTheUnitWithTheFatalSwitch) {
  const qmxtest::ChildResult r = qmxtest::run_in_child([] {
    error_fatal = TRUE;
    comled_multiport_failure_check = 1;
    comled_multiport_failure_fatal = TRUE;
    WORD h[4];
    for (LPORT l = 0; l < 4; ++l) h[l] = reg(kSerial, l, 80000);
    comled_cycle(0);
    for (int i = 0; i < 20; ++i) comled_cycle(500);
    for (int i = 0; i < 3; ++i) comled_update(h[i], 1);
    for (int i = 0; i < 21; ++i) comled_cycle(500);
    std::printf("\nstill running");
    std::fflush(stdout);
    std::_Exit(0);
  });
  EXPECT_EQ(std::string::npos, r.output.find("still running")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("FATAL")) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("comled.cpp")) << r.output;
}

TEST_F(Monitor, TimerPrevalIsToldOnlyWhenItGrows) {
  const WORD h = _comled_register_zez(kTcpRouter, 0, 4000, 0, 0, 0, 5, "drv.cpp", 1);
  EXPECT_EQ(std::vector<DWORD>{4000}, g_mon.preval_events);
  _comled_update_zez(h, 6000, 5, "drv.cpp", 2);
  _comled_update_zez(h, 5000, 5, "drv.cpp", 3);
  EXPECT_EQ((std::vector<DWORD>{4000, 6000}), g_mon.preval_events);
  EXPECT_EQ(5000u, comled_debug_get_timer(h));
}

// A new link counts online for its first time-out without a word from its device: only an
// update says the device was heard. A link set up anew starts unheard.
TEST_F(Monitor, EverHeardComesWithTheFirstUpdateAndStartsOverWithTheLink) {
  const WORD h = reg(kSerial, 1);
  const WORD other = reg(kSerial, 2);
  comled_cycle(1);
  EXPECT_EQ(1, comled_get_runmode(h));  // online by its first time-out alone
  EXPECT_EQ(COMLED_UNHEARD, comled_heard(h));
  for (int i = 0; i < 8; ++i) comled_cycle(500);
  EXPECT_EQ(0, comled_get_runmode(h));
  EXPECT_EQ(COMLED_UNHEARD, comled_heard(h));

  // Heard: it stays heard once its device goes quiet again.
  comled_update(h, 4000);
  comled_cycle(500);
  EXPECT_EQ(1, comled_get_runmode(h));
  EXPECT_EQ(COMLED_HEARD, comled_heard(h));
  for (int i = 0; i < 9; ++i) comled_cycle(500);
  EXPECT_EQ(0, comled_get_runmode(h));
  EXPECT_EQ(COMLED_HEARD, comled_heard(h));
  EXPECT_EQ(COMLED_UNHEARD, comled_heard(other)) << "another link's update is not its own";

  // Set up anew (the handle taken again): unheard.
  comled_unregister(h);
  EXPECT_EQ(COMLED_NOT_REGISTERED, comled_heard(h));
  const WORD again = reg(kSerial, 1);
  ASSERT_EQ(h, again);
  EXPECT_EQ(COMLED_UNHEARD, comled_heard(again));

  // An update while the LED test switch is on is no word; a bad handle has none.
  comled_fail_test_set(TRUE);
  comled_update(again, 4000);
  EXPECT_EQ(COMLED_UNHEARD, comled_heard(again));
  comled_fail_test_set(FALSE);
  EXPECT_EQ(COMLED_NOT_REGISTERED, comled_heard(COMLED_NO_HANDLE));
}

}  // namespace
}  // namespace commtest

}  // namespace QMX_UNITY_ID
