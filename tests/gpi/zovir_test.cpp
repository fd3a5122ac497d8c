// The remote panel model: buses set up through the driver table's operations on pty
// logical ports (RS-485 style) with their real port tasks, the bus simulator playing
// panels and a Line 21 decoder on the masters; the I/O maps, the input reads, the
// output status devices (recorders in place of the status devices) and the status
// report.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "comm/comled.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/serial_test_util.h"
#include "gpi/gpi_test_support.h"
#include "gpi/rpp/rpp.h"
#include "gpi/zovir.h"
#include "support/rpp_bus_sim.h"

namespace QMX_UNITY_ID {

namespace {

using rppsim::Bytes;

// A status device as the model sees it.
struct FakeDevice {
  WORD base = 0, size = 8, physical_port = 3;
  WORD info[8] = {};
  std::string text;
};

struct Model {
  std::mutex m;
  std::map<SDVIDX, FakeDevice> devices;
  std::vector<std::pair<std::string, std::string>> variables;
  std::vector<std::string> pages;
};
Model& model() {
  static Model s;
  return s;
}

void install_model_hooks() {
  {
    std::lock_guard<std::mutex> g(model().m);
    model().devices.clear();
    model().variables.clear();
    model().pages.clear();
  }
  GPI_HOOKS& h = gpi_hooks;
  h.statdev_get_info = [](SDVIDX s, STATDEV_INFO which, void* out) {
    std::lock_guard<std::mutex> g(model().m);
    const FakeDevice& d = model().devices[s];
    const WORD v = which == 0 ? d.size : which == 1 ? d.base : which == 6 ? d.physical_port : WORD{0};
    *static_cast<WORD*>(out) = v;
  };
  h.statdev_info_set = [](SDVIDX s, WORD n, WORD v) {
    std::lock_guard<std::mutex> g(model().m);
    if (n < 8) model().devices[s].info[n] = v;
  };
  h.statdev_info_get = [](SDVIDX s, WORD n, WORD* v) -> WORD {
    std::lock_guard<std::mutex> g(model().m);
    *v = n < 8 ? model().devices[s].info[n] : 0;
    return *v;
  };
  h.__sdvalloc_lockr = [](SDVIDX s, const char*, int) {
    return reinterpret_cast<STATUS_DEVICE*>(static_cast<uintptr_t>(s) + 1);
  };
  h.__sdvalloc_unlockr = [](SDVIDX, const char*, int) {};
  h.statdev_result_text = [](const STATUS_DEVICE* sd) -> const char* {
    static thread_local std::string text;
    std::lock_guard<std::mutex> g(model().m);
    text = model().devices[static_cast<SDVIDX>(reinterpret_cast<uintptr_t>(sd) - 1)].text;
    return text.c_str();
  };
  h.set_variable = [](HASH_HDL, WORD, const char* name, const char* value) -> WORD {
    std::lock_guard<std::mutex> g(model().m);
    model().variables.emplace_back(name, value);
    return 0;
  };
  h.dbg_page_type_enable = [](const char* name) {
    std::lock_guard<std::mutex> g(model().m);
    model().pages.emplace_back(name);
  };
  h.tally_queue_logic_enable = [] { return TRUE; };
}

constexpr LPORT kLport = 3;  // physical port 3 of the serial models

// The buses' clock. The link gives a device a few milliseconds of the executive's tick to
// answer, and answers carry no framing: on the real clock a loaded machine slow to run the
// simulator, the pty or the port's callback task makes an answer late, the link rightly
// gives the exchange up, and the late answer still on the line is read as the first byte
// of the next exchange and shifts it (a change nobody made). Here the tick moves only
// while no byte is in flight on any bus with a simulator: the simulator has taken every
// byte the unit wrote and written every answer, and the unit has read them all. The
// unit's reads and writes happen under the bus's link lock, and the clock moves under
// it too, so an answer can never be late; a time-out means a device that did not answer.
// Between exchanges the clock runs with the real one, so the port task's periodic work
// goes on. A simulator counts from its start and knows the device handle its bus had
// then: it is made after its bus is set up, and a line it does not know runs free.
namespace busclock {
constexpr int kHandles = 4096;
std::atomic<DWORD> now{1000};
std::atomic<uint64_t> unit_sent[kHandles];  // bytes the unit wrote, by device handle
std::atomic<uint64_t> unit_read[kHandles];  // bytes the unit read, by device handle
// (Never reset: a simulator counts from the values at its start.)
DWORD tick() { return now.load(); }
ssize_t read(int f, void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.read(f, buffer, length);
  if (f >= 0 && f < kHandles && n > 0) unit_read[f] += static_cast<uint64_t>(n);
  return n;
}
ssize_t write(int f, const void* buffer, size_t length) {
  const ssize_t n = serial_device_ops_system.write(f, buffer, length);
  if (f >= 0 && f < kHandles && n > 0) unit_sent[f] += static_cast<uint64_t>(n);
  return n;
}
}  // namespace busclock

class ZovirTest : public gpitest::GpiTest {
 protected:
  static void SetUpTestSuite() {
    GpiTest::SetUpTestSuite();
    static bool done = false;
    if (done) return;
    serialtest::exec_ready();
    comm_port_list_init();
    comled_reset();
    done = true;
  }
  void SetUp() override {
    GpiTest::SetUp();
    busclock::now = 1000;
    exec_timer_tick = busclock::tick;
    install_model_hooks();
    ptys_ = std::make_unique<serialtest::PtySet>(qmx_root_get());
    ASSERT_TRUE(ptys_->ok());
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    serial_device_ops.read = busclock::read;
    serial_device_ops.write = busclock::write;
    comm_async_init();
    serialtest::record_applied_settings();
    clock_stop_ = false;
    clock_ = std::thread([this] { run_clock(); });
    zovir_init();
    gpiport_setup_wait_end();  // the set-up decision is over: the port tasks run
  }
  void TearDown() override {
    for (LPORT l = 0; l < ZOVIR_LPORTS; ++l) remove_bus(l);
    clear_sims();
    clock_stop_ = true;
    if (clock_.joinable()) clock_.join();
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    for (auto& f : logical_port_format) f[0] = 0;
    ptys_.reset();
    GpiTest::TearDown();
  }
  void setup_bus(LPORT l) { ASSERT_TRUE(zovir_setup(l, 0, 0, "9600/7/o/2", ZOVIR_MODEL, 40 + l, TRUE)); }
  static void remove_bus(LPORT l) {
    if (zovir_lport[l].port_idx == ZOVIR_BUS_NONE && zovir_lport[l].main_task_no.load() == ZOVIR_NO_TASK) return;
    zovir_remove(l, 40 + l, TRUE);
    serialtest::wait_until([l] { return zovir_lport[l].main_task_no.load() == ZOVIR_NO_TASK; });
  }
  // The simulator of a line, made on first use (after its bus is set up, see busclock).
  rppsim::BusSim& sim(LPORT l) {
    std::lock_guard<std::mutex> hold(sims_m_);
    auto& s = sims_[l];
    if (!s) {
      // The unit's counts as the simulator starts, less what waits on the line for it,
      // plus what is left for the unit from before; taken under the link lock, which the
      // unit's writes happen under.
      const WORD bus = zovir_lport[l].port_idx;
      if (bus < RPP_PORT_COUNT) rpp_link_lock(bus);
      LineStart start;
      start.fd = comasync_port_fd(l);
      if (start.fd >= 0 && start.fd < busclock::kHandles) {
        int to_sim = 0, to_unit = 0;
        ioctl(ptys_->master(l), FIONREAD, &to_sim);
        ioctl(start.fd, FIONREAD, &to_unit);
        start.sent = busclock::unit_sent[start.fd].load() - static_cast<uint64_t>(to_sim);
        start.read = busclock::unit_read[start.fd].load() + static_cast<uint64_t>(to_unit);
      } else {
        start.fd = -1;
      }
      s = std::make_unique<rppsim::BusSim>(ptys_->master(l));
      if (bus < RPP_PORT_COUNT) rpp_link_unlock(bus);
      starts_[l] = start;
    }
    return *s;
  }
  void clear_sims() {
    std::lock_guard<std::mutex> hold(sims_m_);
    sims_.clear();
    starts_.clear();
  }
  // Every bus with a simulator has no byte in flight. Called with the buses' link locks
  // held and sims_m_.
  bool lines_settled() const {
    for (const auto& [l, s] : sims_) {
      if (!s || zovir_lport[l].port_idx >= RPP_PORT_COUNT) continue;
      const auto start = starts_.find(l);
      if (start == starts_.end() || start->second.fd < 0 || comasync_port_fd(l) != start->second.fd) continue;
      const int fd = start->second.fd;
      if (!s->settled(busclock::unit_sent[fd].load() - start->second.sent,
                      busclock::unit_read[fd].load() - start->second.read))
        return false;
    }
    return true;
  }
  // The bus clock: a millisecond of the tick for each millisecond the lines are settled.
  void run_clock() {
    while (!clock_stop_) {
      {
        std::lock_guard<std::mutex> hold(sims_m_);
        bool locked[RPP_PORT_COUNT] = {};
        for (const auto& [l, s] : sims_) {
          const WORD bus = zovir_lport[l].port_idx;
          if (s && bus < RPP_PORT_COUNT) locked[bus] = true;
        }
        for (WORD b = 0; b < RPP_PORT_COUNT; ++b)
          if (locked[b]) rpp_link_lock(b);
        if (lines_settled()) ++busclock::now;
        for (WORD b = 0; b < RPP_PORT_COUNT; ++b)
          if (locked[b]) rpp_link_unlock(b);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static WORD bus_of(LPORT l) { return zovir_lport[l].port_idx; }
  // A panel set up through the GPI port layer's operation, assigned and read in full.
  bool panel(LPORT l, DWORD serial, WORD base, WORD device) {
    sim(l).add(rppsim::make_device(std::to_string(serial & 0xFFFF), 0x41));
    zovir_device_setup(l, serial, base);
    return serialtest::wait_until([&] {
      rpp_link_lock(bus_of(l));
      const RPP_PORT_CTRL& p = rpp_port_ctrl[bus_of(l)];
      const bool ok = p.device_active[device] && p.device_ctrl[device].device_type == 0x41;
      rpp_link_unlock(bus_of(l));
      return ok;
    });
  }
  static bool mapped(WORD channel, WORD device) {
    return zovir_input_ctrl[channel].port_idx < ZOVIR_BUS_PORTS && zovir_input_ctrl[channel].device_no == device;
  }

  std::unique_ptr<serialtest::PtySet> ptys_;
  std::mutex sims_m_;  // sims_ between the case and the clock
  std::map<LPORT, std::unique_ptr<rppsim::BusSim>> sims_;
  struct LineStart {
    int fd = -1;        // the unit's device handle of the line
    uint64_t sent = 0;  // the unit's counts on it as the simulator started
    uint64_t read = 0;
  };
  std::map<LPORT, LineStart> starts_;
  std::atomic<bool> clock_stop_{false};
  std::thread clock_;
};

TEST_F(ZovirTest, BusSetupLineFormatBusPortsAndRefusals) {
  setup_bus(kLport);
  EXPECT_EQ(0, bus_of(kLport));
  // 38,400 baud, 8 data bits, even parity, one stop bit, whatever the set-up passed.
  const termios t = serialtest::applied_settings(kLport);
  EXPECT_EQ(static_cast<speed_t>(B38400), cfgetospeed(&t));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & PARODD);
  EXPECT_FALSE(t.c_cflag & CSTOPB);
  {
    std::lock_guard<std::mutex> g(model().m);
    EXPECT_EQ(std::vector<std::string>({"RPP info", "ZOVIR"}), model().pages);
    EXPECT_TRUE(model().variables.empty());
  }
  // A second set-up on the port: the warning, the same bus.
  const std::string out = serialtest::captured([this] { setup_bus(kLport); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple kmrpp")) << out;
  EXPECT_EQ(0, bus_of(kLport));
  // A format override is used and published.
  snprintf(logical_port_format[4], sizeof logical_port_format[4], "%s", "9600/8/n/1");
  setup_bus(4);
  EXPECT_EQ(1, bus_of(4));
  const termios t4 = serialtest::applied_settings(4);
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&t4));
  EXPECT_FALSE(t4.c_cflag & PARENB);
  {
    std::lock_guard<std::mutex> g(model().m);
    ASSERT_EQ(1u, model().variables.size());
    EXPECT_EQ("_READVAR_COMM4_FORMAT", model().variables[0].first);
    EXPECT_EQ("9600/8/n/1", model().variables[0].second);
  }
  // Changeover's restart registers the link again and changes nothing else.
  ASSERT_NE(0xFFFF, zovir_port_ctrl[0].comled_hdl);
  zovir_restart();
  EXPECT_NE(0xFFFF, zovir_port_ctrl[0].comled_hdl);
  EXPECT_EQ(0, bus_of(kLport));
  EXPECT_EQ(1, bus_of(4));
  // Removed and set up again: the freed bus port comes back first.
  remove_bus(kLport);
  EXPECT_EQ(ZOVIR_BUS_NONE, bus_of(kLport));
  setup_bus(kLport);
  EXPECT_EQ(0, bus_of(kLport));
  // Eight buses in all; a ninth is refused and leaves its logical port unlocked.
  for (LPORT l : {5, 6, 7, 8, 9, 10}) setup_bus(l);
  const std::string ninth = serialtest::captured([] { EXPECT_FALSE(zovir_setup(11, 0, 0, "", ZOVIR_MODEL, 51, TRUE)); });
  EXPECT_NE(std::string::npos, ninth.find("Too many kmrpp ports")) << ninth;
  EXPECT_EQ(ZOVIR_BUS_NONE, bus_of(11));
  std::thread other([] {
    lockw_logical_port(ZOVIR_MODEL, 11);
    unlockw_logical_port(ZOVIR_MODEL, 11);
  });
  other.join();
}

TEST_F(ZovirTest, PanelsByTheirSerialNumbersAssignedPolledAndRefusedPastSixteen) {
  setup_bus(kLport);
  zovir_io_map(bus_of(kLport), 1024);
  ASSERT_TRUE(panel(kLport, 1234, 0, 0));
  EXPECT_TRUE(sim(kLport).saw({0xF4, 0x7F, 0xFA, 0x10, 0x01, 0xFA, 0x5F, 0x80, 0x00, 0x00, 0x31, 0x05, 0x0C}));
  EXPECT_GT(sim(kLport).polls(0), 0);
  // The same serial number again, and one that differs only above bit 15: the same
  // device, which keeps its first base.
  zovir_device_setup(kLport, 1234, 200);
  zovir_device_setup(kLport, 1234 + 0x10000, 300);
  ASSERT_TRUE(panel(kLport, 77, 40, 1));
  EXPECT_EQ(0, zovir_port_ctrl[bus_of(kLport)].devctrl[0].base_address);
  EXPECT_TRUE(mapped(1024, 0));
  EXPECT_TRUE(mapped(1064, 1));
  // Devices 2-15, then a 17th: refused before its number reaches the bus.
  for (DWORD s = 0; s < 14; ++s) zovir_device_setup(kLport, 500 + s, static_cast<DWORD>(100 + 40 * s));
  const std::string out = serialtest::captured([] {
    zovir_device_setup(kLport, 999, 1000);
    serialtest::wait_until([] { return false; }, 300);
  });
  EXPECT_NE(std::string::npos, out.find("Too many devices")) << out;
  rpp_link_lock(bus_of(kLport));
  int on_port = 0;
  for (BOOL b : rpp_port_ctrl[bus_of(kLport)].device_on_port) on_port += b ? 1 : 0;
  rpp_link_unlock(bus_of(kLport));
  EXPECT_EQ(16, on_port);
  // The bus removed with its devices and set up again: a device set up anew comes back.
  remove_bus(kLport);
  EXPECT_FALSE(mapped(1024, 0));
  clear_sims();
  setup_bus(kLport);
  zovir_io_map(bus_of(kLport), 1024);
  ASSERT_TRUE(panel(kLport, 1234, 0, 0));
  EXPECT_TRUE(mapped(1024, 0));
}

TEST_F(ZovirTest, TheIoMapAsATableAndChannelsOfARemovedDeviceReadNothing) {
  setup_bus(kLport);
  const WORD bus = bus_of(kLport);
  // Before the bus has a base nothing maps.
  ASSERT_TRUE(panel(kLport, 11, 0, 0));
  for (WORD c = 0; c < ZOVIR_INPUTS; ++c) ASSERT_FALSE(mapped(c, 0)) << c;
  ASSERT_TRUE(panel(kLport, 12, 1100, 1));
  ASSERT_TRUE(panel(kLport, 13, 1000, 2));
  ASSERT_TRUE(panel(kLport, 14, 20, 3));
  zovir_inputs_setup(1, std::vector<DWORD>{(DWORD{3} << 16) | 5120}.data());
  struct Case {
    WORD channel;
    WORD device;  // 64: unmapped
  };
  for (const Case c : {Case{5119, 64}, Case{5120, 0}, Case{5139, 0}, Case{5140, 3}, Case{5159, 3}, Case{5179, 3},
                       Case{5180, 64}, Case{6119, 64}, Case{6120, 2}, Case{6143, 2}}) {
    EXPECT_EQ(c.device, zovir_input_ctrl[c.channel].device_no) << c.channel;
  }
  EXPECT_EQ(0, zovir_input_ctrl[6143].group == 2 ? 0 : 1);
  EXPECT_EQ(1, zovir_output_entry(bus, 1100)->device_no);
  EXPECT_EQ(1, zovir_output_entry(bus, 1139)->device_no);
  EXPECT_EQ(5, zovir_output_entry(bus, 1140)->group);
  EXPECT_EQ(3, zovir_output_entry(bus, 20)->device_no);
  // Inputs read through the table.
  sim(kLport).set_input(0, 5, true);
  EXPECT_TRUE(serialtest::wait_until([] { return zovir_input_read(5125) != FALSE; }));
  EXPECT_FALSE(zovir_input_read(5126));
  EXPECT_FALSE(zovir_input_read(6144));
  // A removed device's channels read nothing: its entries go with it.
  zovir_remove(kLport, 43, TRUE);
  serialtest::wait_until([] { return zovir_lport[kLport].main_task_no.load() == ZOVIR_NO_TASK; });
  EXPECT_FALSE(mapped(5140, 3));
  EXPECT_FALSE(zovir_input_read(5125));
}

TEST_F(ZovirTest, ResultTextsBecomeFlashPatternsAndFramesOnTheBus) {
  struct Case {
    const char* text;
    WORD size;
    BYTE pattern;
    BYTE on;      // pattern bytes of group 0 (and mask) after the update
    BYTE zero;    // pattern 0's group 0
  };
  // Through the status device and the port task; each case starts from the last.
  setup_bus(kLport);
  zovir_io_map(bus_of(kLport), 0);
  ASSERT_TRUE(panel(kLport, 21, 0, 0));
  const Case cases[] = {
      {"5 3", 8, 3, 0x05, 0xFA},
      {"5", 8, 255, 0x05, 0xFA},
      {"", 8, 0, 0x00, 0x00},
      {"5 300", 8, 44, 0x05, 0xFA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    {
      std::lock_guard<std::mutex> g(model().m);
      FakeDevice& d = model().devices[7];
      d.text = c.text;
      d.size = c.size;
    }
    ASSERT_TRUE(zovir_output_setup(kLport, 7));
    ASSERT_TRUE(zovir_output_update(3, 7));
    const BYTE* pattern = zovir_flash_pattern(bus_of(kLport), 0, c.pattern);
    const BYTE* mask = zovir_flash_mask(bus_of(kLport), 0, c.pattern);
    const BYTE* zero = zovir_flash_pattern(bus_of(kLport), 0, 0);
    ASSERT_TRUE(pattern && mask && zero);
    ASSERT_TRUE(serialtest::wait_until([&] { return pattern[0] == c.on && mask[0] != 0 && zero[0] == c.zero; }))
        << int(pattern[0]) << " " << int(mask[0]) << " " << int(zero[0]);
    Bytes frame = {0xF4, 0x00, 0xF6};
    if (c.pattern >= 0xF0) {
      frame.push_back(0xF0);
      frame.push_back(static_cast<BYTE>(c.pattern & 0x7F));
    } else {
      frame.push_back(c.pattern);
    }
    frame.push_back(mask[0] ? 0x01 : 0x00);
    frame.push_back(pattern[0]);
    EXPECT_TRUE(serialtest::wait_until([&] { return sim(kLport).saw(frame); })) << int(c.pattern);
  }
  // Both kinds of standing request were made: the patterns in use, sent in turn.
  EXPECT_GE(zovir_request_count(bus_of(kLport), RPPRQ_STDOUT), 4);
}

TEST_F(ZovirTest, AWindowOf70OutputsWritesThoseFrom64OffAndARemovedDeviceIsDrivenAgain) {
  setup_bus(kLport);
  const WORD bus = bus_of(kLport);
  zovir_io_map(bus, 0);
  ASSERT_TRUE(panel(kLport, 31, 0, 0));
  ASSERT_TRUE(panel(kLport, 32, 40, 1));
  zovir_set_output_status(bus, ~DDWORD{0}, 0, 0, 70, FALSE);
  // Outputs 0-63 on in pattern 0, 64-69 (device 1, inputs 24-29: group 3) off.
  EXPECT_EQ(0xFF, zovir_flash_pattern(bus, 0, 0)[4]);
  EXPECT_EQ(0xFF, zovir_flash_pattern(bus, 1, 0)[2]);
  EXPECT_EQ(0x00, zovir_flash_pattern(bus, 1, 0)[3]);
  EXPECT_EQ(0x3F, zovir_flash_mask(bus, 1, 0)[3]);
  // A status device removed and set up again is queued and driven again.
  {
    std::lock_guard<std::mutex> g(model().m);
    model().devices[9].text = "1";
    model().devices[9].size = 1;
  }
  ASSERT_TRUE(zovir_output_setup(kLport, 9));
  ASSERT_TRUE(zovir_output_remove(kLport, 9));
  WORD word0 = 1;
  gpi_hooks.statdev_info_get(9, 0, &word0);
  EXPECT_EQ(0, word0);
  ASSERT_TRUE(zovir_output_setup(kLport, 9));
  gpi_hooks.statdev_info_get(9, 0, &word0);
  EXPECT_EQ(1, word0);
}

TEST_F(ZovirTest, GroupReadsSelectAndMixer) {
  setup_bus(kLport);
  zovir_io_map(bus_of(kLport), 100);
  ASSERT_TRUE(panel(kLport, 41, 0, 0));
  rppsim::BusSim& s = sim(kLport);
  // Inputs 1 and 3 toggle once (odd counts), inputs 2 and 4 of the select read change.
  s.set_input(0, 1, true);
  s.set_input(0, 3, true);
  ASSERT_TRUE(serialtest::wait_until([] { return zovir_input_read(101) && zovir_input_read(103); }));
  char text[32];
  EXPECT_EQ(5, zovir_input_mixer_group_read(text, sizeof text, 100, 4, 1, 1, "9"));
  EXPECT_STREQ("2,4,9", text);
  EXPECT_EQ(1, zovir_input_mixer_group_read(text, sizeof text, 110, 4, 1, 1, "9"));
  EXPECT_STREQ("9", text);
  // Select over ten channels: only the first set flag (the 2nd channel, 101) is read;
  // the next (103) stays set for the next read.
  EXPECT_EQ(1, zovir_input_select_group_read(text, sizeof text, 100, 10, 1, 0, 2, ""));
  EXPECT_STREQ("1", text);
  EXPECT_EQ(1, zovir_input_select_group_read(text, sizeof text, 100, 10, 1, 0, 2, ""));
  EXPECT_STREQ("3", text);
  EXPECT_EQ(1, zovir_input_select_group_read(text, sizeof text, 100, 10, 1, 0, 2, "7"));
  EXPECT_STREQ("7", text);
  // The status reset clears the counts of the input alone.
  zovir_input_status_reset(101, 1);
  EXPECT_EQ(0, zovir_input_toggle_read(101, 1, 2));
  EXPECT_EQ(1, zovir_input_toggle_read(103, 1, 2));
}

TEST_F(ZovirTest, TheStatusReportOfADecoderServesItsTextAndAsksForTheRangeOnce) {
  setup_bus(kLport);
  rppsim::BusSim& s = sim(kLport);
  const size_t decoder = s.add(rppsim::make_device("555", 0x82));
  s.with(decoder, [](rppsim::Device& d) {
    d.memory[0x1000] = {3, 'A', 'B', 'C'};
    return 0;
  });
  zovir_device_setup(kLport, 555, 0);
  ASSERT_TRUE(serialtest::wait_until([] {
    rpp_link_lock(0);
    const bool ok = rpp_port_ctrl[0].device_active[0] && rpp_port_ctrl[0].device_ctrl[0].device_type == 0x82;
    rpp_link_unlock(0);
    return ok;
  }));
  char text[32] = "untouched";
  zovir_status_report(3, 4321, text, sizeof text, 0x1000, 3, 2);
  EXPECT_STREQ("untouched", text);  // a serial number not on the bus
  zovir_status_report(3, 555, text, sizeof text, 0x1000, 3, 2);
  EXPECT_STREQ("", text);  // what was held before the request
  zovir_status_report(3, 555, text, sizeof text, 0x1000, 3, 2);
  ASSERT_TRUE(serialtest::wait_until([] { return zovir_request_count(0, RPPRQ_MEM) == 1; }));
  EXPECT_TRUE(serialtest::wait_until([&] {
    zovir_status_report(3, 555, text, sizeof text, 0x1000, 3, 2);
    return std::string(text) == "ABC";
  }, 8000)) << [&] {
    std::string t;
    for (BYTE b : s.sent()) if (b != 0xF2 && b != 0) t += std::to_string(b) + " ";
    return t.substr(0, 600);
  }();
  zovir_status_report(3, 555, text, sizeof text, 0x1000, 3, 1);
  EXPECT_STREQ("414243", text);
  EXPECT_EQ(1, zovir_request_count(0, RPPRQ_MEM));
}

TEST_F(ZovirTest, TheOutputTestModeStepsAToggleRestoresAndTheDumps) {
  setup_bus(kLport);
  const WORD bus = bus_of(kLport);
  zovir_io_map(bus, 0);
  ASSERT_TRUE(panel(kLport, 51, 0, 0));
  zovir_test_auto_on(kLport);
  zovir_test_set(kLport, 3000);
  EXPECT_EQ(440, zovir_test_get(kLport));
  zovir_test_set(kLport, 10);
  zovir_test(kLport, 1072);
  zovir_test(kLport, 1072);
  EXPECT_EQ(12, zovir_test_get(kLport));
  // Output 12 (group 1, bit 4) on in pattern 255; 10 and 11 written as set bits of
  // pattern 0.
  EXPECT_EQ(0x10, zovir_flash_pattern(bus, 0, 255)[1]);
  EXPECT_EQ(0x0C, zovir_flash_pattern(bus, 0, 0)[1] & 0x0C);
  EXPECT_EQ(0x10, zovir_output_entry(bus, 12)->stsbit);
  // A toggle, twice: every recorded state as before.
  WORD before[40];
  for (WORD o = 0; o < 40; ++o) before[o] = zovir_output_entry(bus, o)->stsbit;
  zovir_test_toggle(kLport);
  EXPECT_EQ(0, zovir_output_entry(bus, 12)->stsbit);
  zovir_test_toggle(kLport);
  for (WORD o = 0; o < 40; ++o) EXPECT_EQ(before[o], zovir_output_entry(bus, o)->stsbit) << o;
  // Manual: steps move the position and switch nothing.
  zovir_test_manual(kLport);
  BYTE p255[5], p0[5];
  std::memcpy(p255, zovir_flash_pattern(bus, 0, 255), 5);
  std::memcpy(p0, zovir_flash_pattern(bus, 0, 0), 5);
  zovir_test(kLport, 1072);
  zovir_test(kLport, 1080);
  zovir_test(kLport, 1080);
  EXPECT_EQ(11, zovir_test_get(kLport));
  EXPECT_EQ(0, std::memcmp(p255, zovir_flash_pattern(bus, 0, 255), 5));
  EXPECT_EQ(0, std::memcmp(p0, zovir_flash_pattern(bus, 0, 0), 5));
  zovir_test_set(kLport, 0);
  zovir_test(kLport, 1080);
  EXPECT_EQ(0, zovir_test_get(kLport));
  zovir_test_set(kLport, 2559);
  zovir_test(kLport, 1072);
  EXPECT_EQ(0, zovir_test_get(kLport));
  zovir_test_auto_on(kLport);
  const std::string out = serialtest::captured([] {
    zovir_test(20, 1072);
    zovir_test(9, 1072);
  });
  EXPECT_NE(std::string::npos, out.find("lport out of range")) << out;
  EXPECT_NE(std::string::npos, out.find("lport not configured")) << out;

  char text[64];
  zovir_dump_input_control(6144, text, sizeof text);
  EXPECT_STREQ("", text);
  zovir_dump_input_control(0, text, sizeof text);
  EXPECT_STREQ("0000 Port=0 dev=0 grp=0 bit=0,01 ", text);
  zovir_dump_input_control(5000, text, sizeof text);
  EXPECT_STREQ("5000 Port=8 dev=64 grp=5 bit=0,00 ", text);
  zovir_dump_output_control(9, 0, text, sizeof text);
  EXPECT_STREQ("0000 Port=1,8 dev=64 grp=5 bit=0,0 ", text);
  zovir_dump_output_control(8, 1, text, sizeof text);
  EXPECT_STREQ("0001 Port=0,0 dev=0 grp=0 bit=1,2 ", text);
  zovir_dump_device(0, 63, text, sizeof text);
  EXPECT_STREQ("0063 Port=0 lp=0 sno=0 base=6144 id=0 ", text);
  zovir_dump_device(8, 0, text, sizeof text);
  EXPECT_STREQ("0000 Port=0 lp=3 sno=51 base=0 id=0 ", text);
  zovir_dump_device(0, 64, text, sizeof text);
  EXPECT_STREQ("", text);
}

// The line stays with the device that holds it. A kmrpp device bound to a line another
// device's driver installed (a display, a router: the binding's second device) is not
// served: no bus, no task, no install; its removal sends the port task nothing and
// uninstalls nothing.
std::atomic<int> other_driver_events{0};
void other_driver_handler(WORD, WORD, void*) { ++other_driver_events; }

TEST_F(ZovirTest, ADeviceOnALineAnotherDeviceHoldsIsNotServedAndItsRemovalLeavesTheLine) {
  ASSERT_TRUE(AsyncInstall(kLport, PS_STD, "38400/7/e/2", other_driver_handler, nullptr));
  const int applied = serialtest::applied_calls();
  const std::string out = serialtest::captured(
      [] { EXPECT_TRUE(zovir_setup(kLport, 0, 0, "", ZOVIR_MODEL, 43, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign a kmrpp line to a port in use")) << out;
  EXPECT_EQ(applied, serialtest::applied_calls());
  EXPECT_EQ(ZOVIR_BUS_NONE, bus_of(kLport));
  EXPECT_EQ(ZOVIR_NO_TASK, zovir_lport[kLport].main_task_no.load());
  EXPECT_EQ(0xFFFF, zovir_lport[kLport].device_index);
  {
    std::lock_guard<std::mutex> g(model().m);
    EXPECT_TRUE(model().pages.empty());
  }
  EXPECT_TRUE(zovir_remove(kLport, 43, FALSE));
  EXPECT_TRUE(AsyncInstalled(kLport));
  // The other driver still gets its line's events.
  other_driver_events = 0;
  ASSERT_EQ(1, write(ptys_->master(kLport), "x", 1));
  EXPECT_TRUE(serialtest::wait_until([] { return other_driver_events.load() > 0; }));
  AsyncUninstall(kLport);
  // Once the line is free, a device set up as the port's first is served.
  setup_bus(kLport);
  EXPECT_EQ(0, bus_of(kLport));
  EXPECT_NE(ZOVIR_NO_TASK, zovir_lport[kLport].main_task_no.load());
}

// A second kmrpp device on a served line is bound but not served: the line is not
// installed again (nor flushed), and the second device's removal, whatever the binding
// calls it, leaves the served device's bus, task and line.
TEST_F(ZovirTest, ASecondDevicesRemovalLeavesTheServedDevicesBusTaskAndLine) {
  setup_bus(kLport);
  const WORD bus = bus_of(kLport);
  zovir_io_map(bus, 0);
  ASSERT_TRUE(panel(kLport, 61, 0, 0));
  const TASKHDL task = zovir_lport[kLport].main_task_no.load();
  ASSERT_NE(ZOVIR_NO_TASK, task);
  size_t pages = 0;
  {
    std::lock_guard<std::mutex> g(model().m);
    pages = model().pages.size();
  }
  for (BOOL first_device : {FALSE, TRUE}) {
    SCOPED_TRACE(first_device ? "set up as the port's first device" : "the port's second device");
    const int applied = serialtest::applied_calls();
    const std::string out = serialtest::captured(
        [&] { EXPECT_TRUE(zovir_setup(kLport, 0, 0, "", ZOVIR_MODEL, 77, first_device)); });
    EXPECT_NE(std::string::npos, out.find("attempt to assign multiple kmrpp lines on one port")) << out;
    EXPECT_EQ(applied, serialtest::applied_calls());
    {
      std::lock_guard<std::mutex> g(model().m);
      EXPECT_EQ(pages, model().pages.size());
    }
    EXPECT_EQ(43, zovir_lport[kLport].device_index);
    EXPECT_TRUE(zovir_remove(kLport, 77, TRUE));
    // A message the task takes after any removal: the panel's device is set up again
    // (already there, its base stays), and the bus goes on polling it.
    zovir_device_setup(kLport, 61, 0);
    const int polls = sim(kLport).polls(0);
    EXPECT_TRUE(serialtest::wait_until([&] { return sim(kLport).polls(0) > polls + 1; }));
    EXPECT_EQ(task, zovir_lport[kLport].main_task_no.load());
    EXPECT_EQ(bus, bus_of(kLport));
    EXPECT_TRUE(AsyncInstalled(kLport));
    EXPECT_TRUE(mapped(0, 0));
  }
  // The served device's removal ends the bus.
  remove_bus(kLport);
  EXPECT_EQ(ZOVIR_BUS_NONE, bus_of(kLport));
  EXPECT_FALSE(AsyncInstalled(kLport));
}

}  // namespace

}  // namespace QMX_UNITY_ID
