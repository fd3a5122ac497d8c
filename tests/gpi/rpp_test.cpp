// The RPP bus: the link on a pty logical port (RS-485 style) against a bus simulator on
// the master that plays panels and a Line 21 decoder, with the port task played by a
// thread that runs rpp_process every 2 ms on a bus clock that moves only while the line
// waits on nothing; the device layer's reads and frames; the Line 21 store; the input
// report ring; the port dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <thread>

#include "comm/comm_port.h"
#include "comm/serial/serial_test_util.h"
#include "config/console/console_options.h"
#include "gpi/gpi_test_support.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "support/rpp_bus_sim.h"

namespace QMX_UNITY_ID {

namespace {

using rppsim::Bytes;

constexpr WORD kLport = 3;
constexpr WORD kBus = 0;

struct Seen {
  std::mutex m;
  std::vector<WORD> changes;                       // tally change list channels
  std::vector<std::pair<WORD, bool>> web_reports;  // (channel, state)
  int calc_posts = 0;
};
Seen& seen() {
  static Seen s;
  return s;
}

void install_recorders() {
  {
    std::lock_guard<std::mutex> g(seen().m);
    seen().changes.clear();
    seen().web_reports.clear();
    seen().calc_posts = 0;
  }
  gpi_hooks._tally_queue_change_list_update = [](MEMIDX channel, TALLY_OBJECT_TYPE type, const char*, int) {
    std::lock_guard<std::mutex> g(seen().m);
    if (type == TIOBJ_GPI) seen().changes.push_back(channel);
  };
  gpi_hooks._tally_calc_post = [](WORD, const char*, int) {
    std::lock_guard<std::mutex> g(seen().m);
    ++seen().calc_posts;
  };
  gpi_hooks.wapi_gpi_report_request = [](WORD, WORD channel, BOOL state) {
    std::lock_guard<std::mutex> g(seen().m);
    seen().web_reports.emplace_back(channel, state != FALSE);
  };
}

// Every table of the bus and the model's records at their start state; recorders in
// place of the tally engine and the web console.
class RppTest : public gpitest::GpiTest {
 protected:
  void SetUp() override {
    GpiTest::SetUp();
    exec_timer_tick = saved_tick_;  // the link's timer runs on the real clock
    install_recorders();
    zovir_records_init();
    rpp_init();
    saved_channel_ = debug_channel;
    saved_report_ = qmvnet_gpi_update_enable;
  }
  void TearDown() override {
    debug_channel = saved_channel_;
    qmvnet_gpi_update_enable = saved_report_;
    GpiTest::TearDown();
  }
  // A device record made an active panel or decoder without the link.
  static void activate(WORD device, BYTE type) {
    RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
    p.device_active[device] = TRUE;
    p.device_ctrl[device].input_state[7] = type;
    p.device_ctrl[device].device_type = type;
  }
  WORD saved_channel_ = 0;
  BOOL saved_report_ = TRUE;
};

// ---- The bus on a pty ----

// The bus's clock and byte counts. The link times a device's answer with a few
// milliseconds on the executive's tick: on the real clock a loaded machine that is slow to
// run the simulator, the pty or the port's callback task makes answers late, and the link
// rightly gives them up. Here the tick moves only while the line waits on nothing but time
// (every byte the unit wrote is answered and every answer read, the unit has nothing to
// send), so a time-out means a device that did not answer.
namespace busclock {
std::atomic<DWORD> now{1000};
std::atomic<int> fd{-1};              // the bus port's device
std::atomic<uint64_t> unit_sent{0};   // bytes the unit wrote to it
std::atomic<uint64_t> unit_read{0};   // bytes the unit read from it
DWORD tick() { return now.load(); }
ssize_t read(int f, void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.read(f, buffer, length);
  if (f == fd.load() && n > 0) unit_read += static_cast<uint64_t>(n);
  return n;
}
ssize_t write(int f, const void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.write(f, buffer, length);
  if (f == fd.load() && n > 0) unit_sent += static_cast<uint64_t>(n);
  return n;
}
}  // namespace busclock

class RppBusTest : public RppTest {
 protected:
  static void SetUpTestSuite() {
    GpiTest::SetUpTestSuite();
    serialtest::exec_ready();
  }
  void SetUp() override {
    RppTest::SetUp();
    ptys_ = std::make_unique<serialtest::PtySet>(qmx_root_get());
    ASSERT_TRUE(ptys_->ok());
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    busclock::fd = -1;
    busclock::unit_sent = 0;
    busclock::unit_read = 0;
    busclock::now = 1000;
    exec_timer_tick = busclock::tick;
    exec_elapsed_time(&rpp_port_ctrl[kBus].tx_timer_gtick);  // the link's timer from the bus clock's start
    saved_ops_ = serial_device_ops;
    serial_device_ops.read = busclock::read;
    serial_device_ops.write = busclock::write;
    comm_async_init();
    busclock::fd = comasync_port_fd(kLport);
    zovir_lport[kLport].port_idx = kBus;
    zovir_port_ctrl[kBus].logical_port = kLport;
    zovir_port_ctrl[kBus].port_idx = kBus;
    ASSERT_TRUE(AsyncInstall(kLport, PS_RS485, "38400/8/e/1", rpp_interrupt, nullptr));
    AsyncEnableInterrupt(kLport, 3, 1);
    sim_ = std::make_unique<rppsim::BusSim>(ptys_->master(kLport));
  }
  void TearDown() override {
    stop_task();
    AsyncUninstall(kLport);
    sim_.reset();
    comm_async_uninit();
    serial_device_ops = saved_ops_;
    busclock::fd = -1;
    zovir_lport[kLport].port_idx = ZOVIR_BUS_NONE;
    ptys_.reset();
    RppTest::TearDown();
  }
  // The line waits on nothing but time. The link lock holds the unit's side still: its
  // reads, writes and event enables all happen under it.
  bool line_settled() {
    rpp_link_lock(kBus);
    AsyncLockEnter(kLport);
    const bool sending = (tx_flag[kLport] & ASYNC_TX_ENABLE) != 0;
    AsyncLockExit(kLport);
    const bool settled = !sending && sim_->settled(busclock::unit_sent.load(), busclock::unit_read.load());
    rpp_link_unlock(kBus);
    return settled;
  }
  // The port task: rpp_process every 2 ms (2 ms of the bus clock when the line is
  // settled), then the two readers of the report ring.
  void start_task() {
    stop_ = false;
    task_ = std::thread([this] {
      while (!stop_) {
        if (line_settled()) busclock::now += 2;
        rpp_process(kBus);
        zovir_gpi_input_report_execute1();
        zovir_gpi_input_report_execute3();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  void stop_task() {
    stop_ = true;
    if (task_.joinable()) task_.join();
  }
  // A device slot of the model with its serial number, set up on the bus.
  void setup_device(WORD device, DWORD serial) {
    zovir_port_ctrl[kBus].devctrl[device].serial_no = serial;
    rpp_device_setup(kBus, device);
  }
  static bool active(WORD device) {
    rpp_link_lock(kBus);
    const bool a = rpp_port_ctrl[kBus].device_active[device] != FALSE;
    rpp_link_unlock(kBus);
    return a;
  }
  static BYTE type_of(WORD device) {
    rpp_link_lock(kBus);
    const BYTE t = rpp_port_ctrl[kBus].device_ctrl[device].device_type;
    rpp_link_unlock(kBus);
    return t;
  }
  static std::vector<WORD> changes() {
    std::lock_guard<std::mutex> g(seen().m);
    return seen().changes;
  }
  static std::vector<std::pair<WORD, bool>> web_reports() {
    std::lock_guard<std::mutex> g(seen().m);
    return seen().web_reports;
  }
  // A panel assigned, active and read in full.
  size_t ready_panel(WORD device, DWORD serial) {
    const size_t i = sim_->add(rppsim::make_device(std::to_string(serial), 0x41));
    setup_device(device, serial);
    const bool ok = serialtest::wait_until([&] { return type_of(device) == 0x41 && active(device); });
    if (!ok) {
      const Bytes sent = sim_->sent();
      std::string tail;
      for (size_t k = sent.size() > 80 ? sent.size() - 80 : 0; k < sent.size(); ++k) tail += " " + std::to_string(sent[k]);
      const RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
      ADD_FAILURE() << "tail" << tail << " cstate " << int(p.cstate) << " assign " << int(p.device_id_assign) << "/"
                    << int(p.device_assign_state) << " mt " << int(p.mt_mode) << " out " << p.out_count << " n "
                    << int(p.n_count) << " flag " << p.device_id_assign_flag[device] << " onl " << p.device_online[device]
                    << " act " << p.device_active[device] << " simaddr " << sim_->address(i) << " sent " << sent.size();
    }
    return i;
  }

  std::unique_ptr<serialtest::PtySet> ptys_;
  std::unique_ptr<rppsim::BusSim> sim_;
  std::atomic<bool> stop_{false};
  std::thread task_;
  SERIAL_DEVICE_OPS saved_ops_{};
};

TEST_F(RppBusTest, AddressAssignmentWritesTheSerialTextThenTheAddressAndPollsTheDevice) {
  sim_->add(rppsim::make_device("1234", 0x41));
  start_task();
  setup_device(3, 1234);
  ASSERT_TRUE(serialtest::wait_until([&] { return sim_->polls(3) >= 1; }));
  const Bytes expected = {0x00,                                                                   // link start
                          0xF4, 0x7F, 0xFA, 0x10, 0x01, 0xFA, 0x5F, 0x80, 0x00, 0x00, 0x31, 0x05, 0x0C,  // "1"
                          0xF4, 0x7F, 0xFA, 0x08, 0x32,                                           // "2"
                          0xF4, 0x7F, 0xFA, 0x08, 0x33,                                           // "3"
                          0xF4, 0x7F, 0xFA, 0x08, 0x34,                                           // "4"
                          0xF4, 0x7F, 0xFA, 0x10, 0x00, 0xFA, 0x4F, 0x90, 0x00, 0x00, 0x03, 0x0C,  // address 3
                          0xF2, 0x03};
  const Bytes sent = sim_->sent();
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_EQ(expected, Bytes(sent.begin(), sent.begin() + static_cast<long>(expected.size())));
  EXPECT_EQ(3, sim_->address(0));
  // Once active, the first answer is replaced by a full read: confirmed 0xBF, seven
  // group bytes back, the type among them.
  ASSERT_TRUE(serialtest::wait_until([&] { return type_of(3) == 0x41; }));
  EXPECT_TRUE(sim_->saw({0xF3, 0xBF}));
  EXPECT_TRUE(active(3));
}

TEST_F(RppBusTest, ASevenDigitSerialIsWrittenAsEightBytesTheEighthZero) {
  sim_->add(rppsim::make_device("1234567", 0x11));
  start_task();
  setup_device(0, 1234567);
  ASSERT_TRUE(serialtest::wait_until([&] { return sim_->polls(0) >= 1; }));
  EXPECT_EQ(Bytes({'1', '2', '3', '4', '5', '6', '7', 0}), sim_->assign_text());
}

TEST_F(RppBusTest, InputEdgesReachTheRingTheTallyChangeListAndTheConsoleReaderOnlyWhileReportsAreOn) {
  zovir_port_ctrl[kBus].base_address = 100;
  zovir_port_ctrl[kBus].devctrl[3].base_address = 40;
  qmvnet_gpi_update_enable = TRUE;
  start_task();
  const size_t panel = ready_panel(3, 1234);
  sim_->set_input(panel, 3, true);
  sim_->set_input(panel, 17, true);
  ASSERT_TRUE(serialtest::wait_until([] { return changes().size() >= 2; }));
  EXPECT_EQ(std::vector<WORD>({143, 157}), changes());
  ASSERT_TRUE(serialtest::wait_until([] { return web_reports().size() >= 2; }));
  EXPECT_EQ((std::vector<std::pair<WORD, bool>>{{143, true}, {157, true}}), web_reports());
  EXPECT_TRUE(rpp_standard_input_read(kBus, 3, 3));
  EXPECT_TRUE(rpp_standard_input_read(kBus, 3, 17));
  EXPECT_FALSE(rpp_standard_input_read(kBus, 3, 4));
  EXPECT_EQ(1, rpp_standard_input_toggle_read(kBus, 3, 17, 1, 256));
  // With the console reports off the tally reader still takes every edge (it used to
  // get none: nothing entered the ring).
  qmvnet_gpi_update_enable = FALSE;
  sim_->set_input(panel, 3, false);
  ASSERT_TRUE(serialtest::wait_until([] { return changes().size() >= 3; }));
  EXPECT_EQ(143, changes()[2]);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(2u, web_reports().size());
  EXPECT_FALSE(rpp_standard_input_read(kBus, 3, 3));
  EXPECT_EQ(1, rpp_standard_input_toggle_read(kBus, 3, 3, 2, 256));
  {
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_GE(seen().calc_posts, 2);
  }
}

TEST_F(RppBusTest, StatusAndTypeGroupsChangeStateButMakeNoEdgesAndNoCounts) {
  start_task();
  const size_t panel = ready_panel(2, 77);
  const size_t before = changes().size();
  sim_->with(panel, [](rppsim::Device& d) {
    d.groups[5] = 0x02;  // a status bit other than the reset
    d.pending = 0xA0;    // groups 5 and 7
    return 0;
  });
  ASSERT_TRUE(serialtest::wait_until([&] {
    rpp_link_lock(kBus);
    const BYTE s = rpp_port_ctrl[kBus].device_ctrl[2].input_state[5];
    rpp_link_unlock(kBus);
    return s == 0x02;
  }));
  EXPECT_EQ(before, changes().size());
  char text[64];
  rpp_dump(text, sizeof text, kBus, 2, 5, 1);
  EXPECT_STREQ("00 00 00 00 00 00 00 00 ", text);
}

TEST_F(RppBusTest, APanelResetWithInputsOnReadsThemAsChanged) {
  start_task();
  const size_t panel = ready_panel(1, 4321);
  sim_->set_input(panel, 3, true);
  sim_->set_input(panel, 17, true);
  ASSERT_TRUE(serialtest::wait_until([] { return changes().size() >= 2; }));
  // Every user has read and cleared its flags.
  for (WORD u = 0; u < RPP_USERS; ++u) {
    EXPECT_TRUE(rpp_standard_input_change_flag_read(kBus, 1, 3, 1, u));
    EXPECT_TRUE(rpp_standard_input_change_flag_read(kBus, 1, 17, 1, u));
  }
  EXPECT_FALSE(rpp_standard_input_change_flag_read(kBus, 1, 3, 1, 0));
  // The panel reports a reset; its inputs stay on.
  sim_->with(panel, [](rppsim::Device& d) {
    d.groups[5] = 0x01;
    d.pending = 0x20;
    return 0;
  });
  ASSERT_TRUE(serialtest::wait_until([] {
    return rpp_standard_input_change_flag_read(kBus, 1, 3, 1, 0) != FALSE;
  }));
  EXPECT_TRUE(rpp_standard_input_change_flag_read(kBus, 1, 17, 1, 0));
  EXPECT_TRUE(rpp_standard_input_read(kBus, 1, 3));
  EXPECT_TRUE(rpp_standard_input_read(kBus, 1, 17));
}

TEST_F(RppBusTest, ASilentDeviceGoesOfflineLosesItsAddressAndIsAssignedAgainBeforeItIsPolled) {
  start_task();
  const size_t panel = ready_panel(4, 999);
  sim_->with(panel, [](rppsim::Device& d) {
    d.silent = true;
    return 0;
  });
  ASSERT_TRUE(serialtest::wait_until([&] { return !active(4); }));
  rpp_link_lock(kBus);
  const BOOL assigned = rpp_port_ctrl[kBus].device_id_assign_flag[4];
  rpp_link_unlock(kBus);
  EXPECT_FALSE(assigned);
  // Back on the line: the device takes its address again (the simulator forgets it, as a
  // device given up must be assigned anew), and only then is it polled and active.
  const Bytes before = sim_->sent();
  sim_->with(panel, [](rppsim::Device& d) {
    d.silent = false;
    d.address = -1;
    return 0;
  });
  ASSERT_TRUE(serialtest::wait_until([&] { return active(4) && type_of(4) == 0x41; }));
  const Bytes after = sim_->sent();
  const Bytes tail(after.begin() + static_cast<long>(before.size()), after.end());
  const Bytes address_write = {0xF4, 0x7F, 0xFA, 0x10, 0x00, 0xFA, 0x4F, 0x90, 0x00, 0x00, 0x04, 0x0C};
  const auto at = std::search(tail.begin(), tail.end(), address_write.begin(), address_write.end());
  ASSERT_NE(tail.end(), at);
}

TEST_F(RppBusTest, ALine21DecoderIsReadMessageByMessageAndItsTextServed) {
  const size_t decoder = sim_->add(rppsim::make_device("555", 0x82));
  sim_->with(decoder, [](rppsim::Device& d) {
    d.memory[0x1000] = {3, 'A', 'B', 'C'};
    d.memory[0x1020] = {2, 'H', 'I'};
    d.memory[0x90] = {0x2A};
    return 0;
  });
  start_task();
  setup_device(5, 555);
  ASSERT_TRUE(serialtest::wait_until([&] { return type_of(5) == 0x82 && active(5); }));
  char text[64] = "x";
  rpp_memory_read(kBus, 5, text, sizeof text, 0x1000, 3, 2);
  EXPECT_STREQ("", text);  // never read yet
  // 0x1000 for 64 bytes covers messages 15 and 16: two transfers. A byte the link had
  // to pass over spoils a read, which is then dropped; the requests are made again, as
  // the remote panel model's standing requests make them, until the texts arrive.
  int round = 0;
  ASSERT_TRUE(serialtest::wait_until([&] {
    if (round++ % 50 == 0) {
      rpp_refresh_memory_read(kBus, 5, 0x1000, 64);
      rpp_refresh_memory_read(kBus, 5, 0x90, 1);
    }
    char a[8], b[8], c[8];
    rpp_memory_read(kBus, 5, a, sizeof a, 0x90, 1, 0);
    rpp_memory_read(kBus, 5, b, sizeof b, 0x1000, 3, 2);
    rpp_memory_read(kBus, 5, c, sizeof c, 0x1020, 2, 2);
    return std::string(a) == "042" && std::string(b) == "ABC" && std::string(c) == "HI";
  }));
  EXPECT_TRUE(sim_->saw({0xF4, 0x05, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x00, 0x10, 0x00, 0x05, 0x0B}));
  EXPECT_TRUE(sim_->saw({0xF4, 0x05, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x20, 0x10, 0x00, 0x05, 0x0B}));
  EXPECT_TRUE(sim_->saw({0xF4, 0x05, 0xFA, 0x10, 0x00, 0xFA, 0x47, 0x90, 0x00, 0x00, 0x0B}));
  rpp_memory_read(kBus, 5, text, sizeof text, 0x1000, 3, 2);
  EXPECT_STREQ("ABC", text);
  rpp_memory_read(kBus, 5, text, sizeof text, 0x1020, 2, 1);
  EXPECT_STREQ("4849", text);
  {
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_GE(seen().calc_posts, 2);
  }
  // A panel's memory text is empty.
  rpp_memory_read(kBus, 3, text, sizeof text, 0x1000, 3, 2);
  EXPECT_STREQ("", text);
}

TEST_F(RppBusTest, DuringATransferAnAnswerWithTheTopBitsIsConfirmedEscapedAndFiveGroupsFollow) {
  const size_t decoder = sim_->add(rppsim::make_device("556", 0x82));
  sim_->with(decoder, [](rppsim::Device& d) {
    d.memory[0x1000] = {3, 'X', 'Y', 'Z'};
    return 0;
  });
  start_task();
  setup_device(6, 556);
  ASSERT_TRUE(serialtest::wait_until([&] { return type_of(6) == 0x82 && active(6); }));
  // While the read runs the decoder answers groups 0, 4, 5 and 7 besides its memory byte.
  sim_->with(decoder, [](rppsim::Device& d) {
    d.extra_answer = 0xB1;
    d.memory[0x1000] = {3, 'X', 'Y', 'Z'};
    return 0;
  });
  char text[16] = "";
  int round = 0;
  ASSERT_TRUE(serialtest::wait_until([&] {
    if (round++ % 50 == 0) rpp_refresh_memory_read(kBus, 6, 0x1000, 32);
    rpp_memory_read(kBus, 6, text, sizeof text, 0x1000, 3, 2);
    return std::string(text) == "XYZ";
  }));
  EXPECT_TRUE(sim_->saw({0xF3, 0xF0, 0x71}));
}

TEST_F(RppBusTest, AnAnswerOfZeroEndsTheExchangeAndTheNextDeviceIsPolled) {
  start_task();
  ready_panel(1, 11);
  ready_panel(2, 22);
  const int p1 = sim_->polls(1), p2 = sim_->polls(2);
  ASSERT_TRUE(serialtest::wait_until([&] { return sim_->polls(1) > p1 + 3 && sim_->polls(2) > p2 + 3; }));
  // Quiet panels answer 0: polls follow one another with no confirm between them.
  const Bytes sent = sim_->sent();
  const Bytes quiet = {0xF2, 0x01, 0xF2, 0x02, 0xF2, 0x01};
  std::string tail;
  for (size_t i = sent.size() > 60 ? sent.size() - 60 : 0; i < sent.size(); ++i) tail += " " + std::to_string(sent[i]);
  EXPECT_NE(sent.end(), std::search(sent.begin(), sent.end(), quiet.begin(), quiet.end())) << tail;
}

TEST_F(RppBusTest, OutputFramesGoOutOnTheBus) {
  start_task();
  ready_panel(2, 222);
  const BYTE data[5] = {0x11, 0x22, 0xF3, 0x44, 0x55};
  ASSERT_TRUE(rpp_standard_output_write(kBus, 2, 7, 0x05, data));
  ASSERT_TRUE(serialtest::wait_until([&] { return sim_->saw({0xF4, 0x02, 0xF6, 0x07, 0x05, 0x11, 0xF0, 0x73}); }));
  ASSERT_TRUE(rpp_standard_output_write(kBus, 2, 0xF5, 0x01, data));
  ASSERT_TRUE(serialtest::wait_until([&] { return sim_->saw({0xF4, 0x02, 0xF6, 0xF0, 0x75, 0x01, 0x11}); }));
}

TEST_F(RppBusTest, RemovingTheLastDeviceStopsTheLink) {
  start_task();
  ready_panel(2, 222);
  rpp_device_remove(kBus, 2);
  // What was on the line when the device went has been taken and answered.
  ASSERT_TRUE(serialtest::wait_until([&] { return line_settled(); }));
  const size_t n = sim_->sent().size();
  // 100 ms of the bus clock, the port task running the link's timer all along: not a
  // byte more.
  const DWORD start = busclock::now.load();
  ASSERT_TRUE(serialtest::wait_until([&] { return busclock::now.load() - start >= 100; }));
  EXPECT_EQ(n, sim_->sent().size());
  EXPECT_FALSE(active(2));
  EXPECT_EQ(0, rpp_isr(kBus));
}

// Regression: a device removed while its address was being assigned left the
// assignment open with its write to the unassigned address, so no other device was
// ever assigned on the bus again (a remote-panel bus removed and set up anew stayed
// silent).
TEST_F(RppBusTest, ADeviceRemovedDuringItsAddressAssignmentLeavesTheBusFreeForTheNext) {
  setup_device(4, 4444);
  {
    rpp_link_lock(kBus);
    RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
    // Its serial text written, the write of its address under way.
    p.device_id_assign = 4;
    p.device_assign_state = 1;
    p.mt_mode = 2;
    p.mt_device = RPP_ASSIGN_ADDRESS;
    rpp_link_unlock(kBus);
  }
  rpp_device_remove(kBus, 4);
  {
    rpp_link_lock(kBus);
    const RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
    EXPECT_EQ(255, p.device_id_assign);
    EXPECT_EQ(0, p.device_assign_state);
    EXPECT_EQ(0, p.mt_mode);
    rpp_link_unlock(kBus);
  }
  start_task();
  ready_panel(0, 1234);
  EXPECT_TRUE(active(0));
}

// ---- The device layer without the link ----

TEST_F(RppTest, AnOutputFrameIsEscapedFromThePresetOnAndStoredWithItsLength) {
  activate(2, RPP_TYPE_PANEL_41);
  const BYTE data[5] = {0x11, 0x22, 0xF3, 0x44, 0x55};
  ASSERT_TRUE(rpp_standard_output_write(kBus, 2, 7, 0x05, data));
  const RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  const BYTE* slot = p.output_buffer[p.output_tx_put2].output_data;
  EXPECT_EQ(Bytes({8, 0xF4, 0x02, 0xF6, 0x07, 0x05, 0x11, 0xF0, 0x73}), Bytes(slot, slot + 9));
  // Refused: a decoder, an inactive device, a device number of 16, a full ring.
  activate(4, RPP_TYPE_LN21);
  EXPECT_FALSE(rpp_standard_output_write(kBus, 4, 7, 0x05, data));
  EXPECT_FALSE(rpp_standard_output_write(kBus, 5, 7, 0x05, data));
  EXPECT_FALSE(rpp_standard_output_write(kBus, 16, 7, 0x05, data));
  int queued = 1;
  while (rpp_tx_ready(kBus, RPPRQ_STDOUT)) {
    ASSERT_TRUE(rpp_standard_output_write(kBus, 2, 1, 0x01, data));
    ++queued;
  }
  EXPECT_EQ(15, queued);
  EXPECT_FALSE(rpp_standard_output_write(kBus, 2, 1, 0x01, data));
  EXPECT_FALSE(rpp_tx_ready(kBus, 7));
}

TEST_F(RppTest, MemoryRequestsMapOntoTheMessageTable) {
  activate(5, RPP_TYPE_LN21);
  struct Case {
    DWORD location;
    WORD length;
    std::vector<int> messages;  // transfers, in order; empty: dropped
  };
  const Case cases[] = {
      {0x1000, 64, {15, 16}},
      {0x28, 2, {}},            // between entries 4 and 5: no message
      {0x90, 1, {10}},
      {0x21, 4, {1, 2, 3}},     // overlaps three register messages
      {0x4F00, 10, {}},         // past the last entry
  };
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    rpp_init();
    activate(5, RPP_TYPE_LN21);
    ASSERT_TRUE(rpp_refresh_memory_read(kBus, 5, c.location, c.length));
    std::vector<int> moved;
    for (int step = 0; step < 6; ++step) {
      rpp_process(kBus);
      rpp_link_lock(kBus);
      if (p.mt_mode == 1) {
        moved.push_back(p.current_msg_no);
        // Completed as the link would, the link's frame taken.
        p.mt_mode = 3;
        p.out_count = 0;
      }
      rpp_link_unlock(kBus);
    }
    EXPECT_EQ(c.messages, moved);
  }
  // Refused: a panel, an inactive device.
  rpp_init();
  activate(2, RPP_TYPE_PANEL_41);
  EXPECT_FALSE(rpp_refresh_memory_read(kBus, 2, 0x1000, 32));
  EXPECT_FALSE(rpp_refresh_memory_read(kBus, 7, 0x1000, 32));
}

TEST_F(RppTest, ToggleAndChangeFlagReadsAndTheStatusResetOfOneInput) {
  activate(1, RPP_TYPE_PANEL_41);
  activate(2, RPP_TYPE_PANEL_11);
  RPP_DEVICE_CTRL& d = rpp_port_ctrl[kBus].device_ctrl[1];
  d.input_trncnt[0][0][3] = 200;
  d.input_trncnt[1][0][3] = 100;
  d.input_trncnt[0][0][4] = 5;
  d.input_trncnt[1][0][4] = 6;
  struct Case {
    WORD hi_to_low, modulus, expected;
  };
  for (const Case& c : {Case{3, 7, 2}, Case{1, 7, 4}, Case{2, 7, 2}, Case{0, 7, 0}, Case{3, 0, 0}}) {
    EXPECT_EQ(c.expected, rpp_standard_input_toggle_read(kBus, 1, 3, c.hi_to_low, c.modulus)) << c.hi_to_low;
  }
  // Change flags: bit 0 the high flags, bit 1 the low ones, neither clears both.
  d.input_change_user_flag[0][0][2] = 0x08;
  d.input_change_user_flag[1][0][2] = 0x08;
  EXPECT_FALSE(rpp_standard_input_change_flag_read(kBus, 1, 3, 0, 2));
  EXPECT_EQ(0, d.input_change_user_flag[0][0][2]);
  EXPECT_EQ(0, d.input_change_user_flag[1][0][2]);
  d.input_change_user_flag[1][0][2] = 0x08;
  EXPECT_FALSE(rpp_standard_input_change_flag_read(kBus, 1, 3, 1, 2));
  EXPECT_TRUE(rpp_standard_input_change_flag_read(kBus, 1, 3, 2, 2));
  EXPECT_FALSE(rpp_standard_input_change_flag_read(kBus, 1, 3, 2, 2));
  EXPECT_FALSE(rpp_standard_input_change_flag_read(kBus, 1, 3, 3, 8));
  // Resetting input 3 leaves input 4's counts (all eight were zeroed before).
  d.input_change_user_flag[0][0][5] = 0x18;
  rpp_standard_input_status_reset(kBus, 1, 3);
  EXPECT_EQ(0, rpp_standard_input_toggle_read(kBus, 1, 3, 3, 256));
  EXPECT_EQ(11, rpp_standard_input_toggle_read(kBus, 1, 4, 3, 256));
  EXPECT_EQ(0x10, d.input_change_user_flag[0][0][5]);
  // A 0x11 panel is reset like a 0x41 one.
  rpp_port_ctrl[kBus].device_ctrl[2].input_trncnt[0][4][7] = 9;
  rpp_standard_input_status_reset(kBus, 2, 39);
  EXPECT_EQ(0, rpp_standard_input_toggle_read(kBus, 2, 39, 1, 256));
  // Out of range: input 40, a decoder, device 16.
  activate(3, RPP_TYPE_LN21);
  EXPECT_EQ(0, rpp_standard_input_toggle_read(kBus, 1, 40, 3, 256));
  EXPECT_FALSE(rpp_standard_input_read(kBus, 3, 0));
  EXPECT_FALSE(rpp_standard_input_read(kBus, 16, 0));
  rpp_standard_input_status_reset(kBus, 16, 0);
  char text[32];
  rpp_dump(text, sizeof text, kBus, 1, 8, 1);
  EXPECT_STREQ("00 00 00 00 05 00 00 00 ", text);
  rpp_dump(text, 10, kBus, 1, 8, 1);
  EXPECT_STREQ("00 00 00 ", text);
  rpp_dump(text, sizeof text, kBus, 1, 0, 9);
  EXPECT_STREQ("", text);
}

TEST_F(RppTest, ADeviceNumberOf16OrMoreTouchesNothing) {
  const RPP_PORT_CTRL before = rpp_port_ctrl[kBus];
  rpp_device_setup(kBus, 16);
  rpp_device_remove(kBus, 40);
  EXPECT_EQ(0, std::memcmp(&before, &rpp_port_ctrl[kBus], sizeof before));
}

// ---- The Line 21 store ----

TEST_F(RppTest, Line21FilingAndTextOfARange) {
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  const WORD dev = 5;
  auto file = [&](DWORD address, const Bytes& bytes) {
    p.mt_address = address;
    p.mt_length = static_cast<WORD>(bytes.size());
    p.mt_nvm = 0;
    if (!bytes.empty()) std::memcpy(p.read_buffer, bytes.data(), bytes.size());
    return rpp_ln21_process_rx_data(kBus, dev) != FALSE;
  };
  auto text = [&](DWORD location, WORD length, WORD format, WORD size = 64) {
    char buf[128];
    std::memset(buf, 'x', sizeof buf);
    rpp_get_ln21_memory_data(kBus, dev, buf, size, location, length, format);
    return std::string(buf);
  };
  EXPECT_TRUE(file(0x1000, {3, 'A', 'B', 'C'}));
  EXPECT_EQ("ABC", text(0x1000, 3, 2));
  EXPECT_EQ("414243", text(0x1000, 3, 1));
  EXPECT_EQ("065066067", text(0x1000, 3, 0));
  EXPECT_EQ("", text(0x1000, 3, 5));
  EXPECT_EQ("ABC.", text(0x1000, 4, 2));
  EXPECT_EQ("AB", text(0x1000, 3, 2, 3));
  EXPECT_EQ("4142", text(0x1000, 3, 1, 6));
  EXPECT_FALSE(file(0x1000, {3, 'A', 'B', 'C'}));  // no change
  EXPECT_TRUE(file(0x1000, {2, 'A', 'B'}));
  EXPECT_EQ("AB.", text(0x1000, 3, 2));

  struct Filing {
    DWORD address;
    size_t n;
    bool stored;
  };
  const Filing filings[] = {
      {0x1080, 2, false},  // class 0 type 4: L = 1 dropped
      {0x1080, 3, true},   // L = 2 stored
      {0x1080, 4, false},
      {0x2360, 33, true},  // a full record: L = 32 (it used to be dropped)
      {0x2360, 34, false},
      {0x1500, 4, false},  // does not decode
      {0x1000, 0, false},
  };
  for (const Filing& f : filings) {
    Bytes bytes(f.n, 0x41);
    if (f.n) bytes[0] = static_cast<BYTE>(f.n - 1);
    EXPECT_EQ(f.stored, file(f.address, bytes)) << std::hex << f.address << " " << f.n;
  }
  EXPECT_EQ(std::string(32, 'A'), text(0x2360, 32, 2));
  EXPECT_EQ("", text(0x1500, 1, 0));

  // Registers: the text of 0x2C reads empty after a clear until message 5 comes again.
  EXPECT_TRUE(file(0x2C, {7}));
  EXPECT_EQ("007", text(0x2C, 1, 0));
  rpp_init();
  EXPECT_EQ("", text(0x2C, 1, 0));
  EXPECT_TRUE(file(0x2C, {7}));
  EXPECT_EQ("007", text(0x2C, 1, 0));
  // 0x27-0x28 after message 4: the byte at 0x27, then 000 for the address in no message.
  EXPECT_TRUE(file(0x26, {1, 250}));
  EXPECT_EQ("250000", text(0x27, 2, 0));
  EXPECT_EQ("", text(0x28, 1, 0));
  // 0x94 length 2 is in no message; 0xA4 reads video_channel_status bytes 2 and 3.
  EXPECT_TRUE(file(0xA4, {0x12, 0x34}));
  EXPECT_EQ("1234", text(0xA4, 2, 1));
  EXPECT_EQ(0x12, p.device_ctrl[dev].rpp_ln21_ctrl.video_channel_status[2]);
  // A non-volatile read changes nothing.
  p.mt_nvm = 1;
  p.mt_address = 0x90;
  p.mt_length = 1;
  p.read_buffer[0] = 9;
  EXPECT_FALSE(rpp_ln21_process_rx_data(kBus, dev));
}

// ---- The link on scripted events ----

// The serial device seam: bytes the link reads come from `input`, bytes it sends go
// to `output`; no device behind the port.
struct ScriptedLine {
  static inline Bytes input;
  static inline Bytes output;
  static ssize_t read(int, void* buf, size_t) {
    if (input.empty()) return -1;
    *static_cast<BYTE*>(buf) = input.front();
    input.erase(input.begin());
    return 1;
  }
  static ssize_t write(int, const void* buf, size_t n) {
    const BYTE* b = static_cast<const BYTE*>(buf);
    output.insert(output.end(), b, b + n);
    return static_cast<ssize_t>(n);
  }
};

class RppLinkTest : public RppTest {
 protected:
  void SetUp() override {
    RppTest::SetUp();
    saved_ops_ = serial_device_ops;
    saved_fd_ = port_fd[kLport];
    saved_enable_ = serial_enable;
    serial_enable = TRUE;
    port_fd[kLport] = 1000;  // any descriptor: the seam never uses it
    serial_device_ops.read = ScriptedLine::read;
    serial_device_ops.write = ScriptedLine::write;
    ScriptedLine::input.clear();
    ScriptedLine::output.clear();
    zovir_lport[kLport].port_idx = kBus;
    zovir_port_ctrl[kBus].logical_port = kLport;
  }
  void TearDown() override {
    port_fd[kLport] = saved_fd_;
    serial_device_ops = saved_ops_;
    serial_enable = saved_enable_;
    zovir_lport[kLport].port_idx = ZOVIR_BUS_NONE;
    RppTest::TearDown();
  }
  static void tx(int n = 1) {
    for (int i = 0; i < n; ++i) rpp_interrupt(kLport, AE_TX_READY, nullptr);
  }
  static void rx(BYTE b) {
    ScriptedLine::input.push_back(b);
    rpp_interrupt(kLport, AE_RECEIVE, nullptr);
  }
  static Bytes take_output() {
    Bytes out;
    out.swap(ScriptedLine::output);
    return out;
  }
  // Device d assigned and active, the link about to poll it.
  static void assigned(WORD d, BYTE type) {
    RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
    p.device_on_port[d] = TRUE;
    p.device_id_assign_flag[d] = TRUE;
    p.device_active[d] = TRUE;
    p.device_ctrl[d].input_state[7] = type;
    p.device_ctrl[d].device_type = type;
    p.q_count = 0;
  }
  // Panel 2 online without its type, polled, answering nothing (0x00) to the poll: the
  // link then asks for its full read ("F3 BF").
  static RPP_PORT_CTRL& full_read_asked() {
    assigned(2, RPP_TYPE_PANEL_41);
    RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
    p.device_ctrl[2].input_state[7] = p.device_ctrl[2].device_type = 0;
    p.device_reset[2] = TRUE;
    tx(3);
    EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
    rx(0x00);
    tx(2);
    EXPECT_EQ(Bytes({0xF3, 0xBF}), take_output());
    return p;
  }
  SERIAL_DEVICE_OPS saved_ops_{};
  int saved_fd_ = -1;
  BOOL saved_enable_ = TRUE;
};

TEST_F(RppLinkTest, AfterActivationTheAnswerIsConfirmedAsAFullReadAndSevenGroupsFollow) {
  assigned(2, RPP_TYPE_PANEL_41);
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  p.device_reset[2] = TRUE;
  tx(3);  // idle: the next device is polled
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
  rx(0x01);
  tx(2);
  EXPECT_EQ(Bytes({0xF3, 0xBF}), take_output());
  for (BYTE b : {0x08, 0x00, 0x02, 0x00, 0x00, 0x00}) rx(b);
  EXPECT_EQ(8, p.cstate);
  rx(0x41);
  EXPECT_EQ(1, p.cstate);
  EXPECT_EQ(0x08, p.device_ctrl[2].input_state[0]);
  EXPECT_EQ(0x02, p.device_ctrl[2].input_state[2]);
  EXPECT_EQ(1, p.device_ctrl[2].input_trncnt[0][0][3]);
  // An answer of 0 ends the exchange: no confirm, the next poll.
  tx(2);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
  rx(0x00);
  EXPECT_EQ(2, p.cstate);
}

// Regression: a full read whose group bytes did not come in time (a loaded machine) was
// not asked again on the repeated poll: the panel stayed active without its type.
TEST_F(RppLinkTest, AFullReadThatTimesOutIsAskedAgainOnTheRepeatedPoll) {
  RPP_PORT_CTRL& p = full_read_asked();
  rx(0x08);  // one group byte of seven, then nothing
  tx();
  p.n_count = 15;  // the transmit timer ran out
  tx(3);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());  // the poll again
  rx(0x00);
  tx(2);
  EXPECT_EQ(Bytes({0xF3, 0xBF}), take_output());
  for (BYTE b : {0x08, 0x00, 0x02, 0x00, 0x00, 0x00, 0x41}) rx(b);
  EXPECT_EQ(0x41, p.device_ctrl[2].input_state[7]);
}

// Regression: on a loaded machine the late answer of a poll given up reached the link
// during the next exchange; taken for that poll's answer, the device's own answer became
// the first byte of the full read and the type byte was another group's. The panel
// stayed active without its type, answered every poll and was never read in full again.
TEST_F(RppLinkTest, AFullReadShiftedByALateAnswerIsAskedAgainUntilItCarriesAType) {
  // The poll's 0x00 here is the late answer of the poll before.
  RPP_PORT_CTRL& p = full_read_asked();
  // This poll's answer, then the seven group bytes: the last one is left over.
  for (BYTE b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}) rx(b);
  EXPECT_EQ(1, p.cstate);
  EXPECT_EQ(0, p.device_ctrl[2].input_state[7]);
  rx(0x41);  // while no exchange runs: dropped
  rpp_process(kBus);
  EXPECT_TRUE(p.device_active[2]);
  // The next answer, one of nothing, is taken as a full read again.
  tx(3);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
  rx(0x00);
  tx(2);
  EXPECT_EQ(Bytes({0xF3, 0xBF}), take_output());
  for (BYTE b : {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x41}) rx(b);
  rpp_process(kBus);
  EXPECT_EQ(RPP_TYPE_PANEL_41, p.device_ctrl[2].device_type);
  // With its type read, an answer of nothing ends the exchange again.
  tx(3);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
  rx(0x00);
  EXPECT_EQ(2, p.cstate);
  tx(2);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
}

TEST_F(RppLinkTest, APollIsRepeatedOnceThenTheDeviceIsGivenUp) {
  assigned(2, RPP_TYPE_PANEL_41);
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  tx(3);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());
  tx();  // nothing to send: the line goes to the devices
  p.n_count = 15;  // the transmit timer ran out
  tx(3);
  EXPECT_EQ(Bytes({0xF2, 0x02}), take_output());  // repeated
  EXPECT_EQ(1, p.q_attempt);
  tx();
  p.n_count = 15;
  tx();
  EXPECT_TRUE(p.device_offline[2]);
  EXPECT_FALSE(p.device_id_assign_flag[2]);
  rpp_process(kBus);
  EXPECT_FALSE(p.device_active[2]);
  EXPECT_FALSE(p.device_offline[2]);
}

TEST_F(RppLinkTest, AReadErrorRepeatsThePollTwiceThenGivesUpAndRestartsATransfer) {
  assigned(2, RPP_TYPE_LN21);
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  p.mt_mode = 1;
  p.mt_device = 2;
  for (int attempt = 0; attempt < 3; ++attempt) {
    tx(3);
    EXPECT_EQ(Bytes({0xF2, 0x02}), take_output()) << attempt;
    rpp_interrupt(kLport, AE_RECEIVE, nullptr);  // nothing to read: a read error
  }
  EXPECT_TRUE(p.device_offline[2]);
  EXPECT_TRUE(p.mt_start);
  EXPECT_EQ(1, p.cstate);
}

TEST_F(RppLinkTest, ALengthByteBeyondAWholeRecordEndsTheReadWithNothingStored) {
  assigned(5, RPP_TYPE_LN21);
  RPP_PORT_CTRL& p = rpp_port_ctrl[kBus];
  struct Case {
    BYTE length;
    BYTE mode_after;
  };
  for (const Case c : {Case{200, 0}, Case{33, 0}, Case{32, 1}}) {
    p.mt_mode = 1;
    p.mt_device = 5;
    p.mt_index = 0;
    p.mt_length = 32;
    p.mt_data = p.read_buffer;
    p.current_msg_no = 15;
    std::memset(p.read_buffer, 0, sizeof p.read_buffer);
    p.cstate = 4;
    p.address = 5;
    rx(0x40);
    tx(2);
    EXPECT_EQ(Bytes({0xF3, 0x40}), take_output());
    rx(c.length);
    EXPECT_EQ(c.mode_after, p.mt_mode) << int(c.length);
    EXPECT_EQ(c.mode_after ? c.length : 0, p.read_buffer[0]);
  }
}

TEST_F(RppLinkTest, ALogicalPortWithoutABusIsIgnored) {
  zovir_lport[kLport].port_idx = ZOVIR_BUS_NONE;
  const RPP_PORT_CTRL before = rpp_port_ctrl[kBus];
  tx(5);
  rx(0x12);
  rpp_interrupt(20, AE_TX_READY, nullptr);
  EXPECT_TRUE(take_output().empty());
  EXPECT_EQ(0, std::memcmp(&before, &rpp_port_ctrl[kBus], sizeof before));
}

// ---- The port dump ----

TEST_F(RppTest, ThePortDumpPrintsEveryScalarOnceAndTheDeviceTable) {
  const BOOL saved_stamp = dbg_printf_timestamp;
  dbg_printf_timestamp = FALSE;
  debug_channel = 2;
  rpp_port_ctrl[2].q_count = 0x1234 & 0xFF;
  rpp_port_ctrl[2].device_active[3] = TRUE;
  const std::string out = serialtest::captured([] { rpp_port_dump(); });
  for (const char* name : {"cstate", "t_count", "q_count", "intreq_msg_start_no", "intreq_msg_end_no",
                           "intcurrent_msg_no", "mt_address", "output_tx_put2", "memory_tx_get"}) {
    char line[64];
    snprintf(line, sizeof line, "\n%25s: ", name);
    const size_t at = out.find(line);
    ASSERT_NE(std::string::npos, at) << name;
    EXPECT_EQ(std::string::npos, out.find(line, at + 1)) << name;
  }
  char q[64];
  snprintf(q, sizeof q, "\n%25s: %04x", "q_count", 0x34);
  EXPECT_NE(std::string::npos, out.find(q));
  snprintf(q, sizeof q, "\n%25s: %04x", "intreq_msg_end_no", 0xffffffffu);
  EXPECT_NE(std::string::npos, out.find(q));
  EXPECT_NE(std::string::npos, out.find("\ndevices: act res onl ofl onPort"));
  EXPECT_NE(std::string::npos, out.find("\n003: 0001 0000 0000 0000 0000 "));
  EXPECT_EQ(std::string::npos, out.find("read_buffer"));
  debug_channel = 9;
  debug_index = 65535;
  EXPECT_EQ("", serialtest::captured([] { rpp_port_dump(); }));
  dbg_printf_timestamp = saved_stamp;
}

}  // namespace

}  // namespace QMX_UNITY_ID
