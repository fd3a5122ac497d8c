// The KML21 model and the Line 21 reader link: a router of model KML21 bound through
// the driver table onto a pty logical port (its real port task and serial line), the
// bus simulator answering as decoders by id on the master.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/comled.h"
#include "comm/comm_hooks.h"
#include "comm/comm_model.h"
#include "comm/comm_param.h"
#include "comm/comm_port.h"
#include "comm/serial/serial_test_util.h"
#include "comm_models.h"
#include "gpi/gpi_test_support.h"
#include "gpi/kml21.h"
#include "gpi/ln21rdr.h"
#include "router/rinfo.h"
#include "router/router.h"
#include "router/routerio.h"
#include "router/rname.h"
#include "support/rpp_bus_sim.h"
#include "wiring.h"

namespace QMX_UNITY_ID {

namespace {

using rppsim::Bytes;

constexpr LPORT kLport = 3;  // physical port 3 of the serial models
constexpr WORD kRow = 30;    // the KML21 row of the driver table

struct Seen {
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> variables;
  int posts = 0;
};
Seen& seen() {
  static Seen s;
  return s;
}

const COM_MODEL& row() { return comm_models_table[kRow]; }

class Kml21Test : public gpitest::GpiTest {
 protected:
  static void SetUpTestSuite() {
    GpiTest::SetUpTestSuite();
    static bool done = false;
    if (done) return;
    serialtest::exec_ready();
    comm_port_list_init();
    comled_reset();
    ASSERT_TRUE(router_init());
    done = true;
  }
  void SetUp() override {
    GpiTest::SetUp();
    exec_timer_tick = saved_tick_;  // the line runs on the real clock
    // The communication area reaches the routers' records (port and I/O hook).
    comm_hooks.router_port = router_port_get;
    comm_hooks.router_port_set = router_port_set;
    comm_hooks.router_handle = router_handle_get;
    comm_hooks.router_handle_set = router_handle_set;
    {
      std::lock_guard<std::mutex> g(seen().m);
      seen().variables.clear();
      seen().posts = 0;
    }
    gpi_hooks.set_variable = [](HASH_HDL, WORD, const char* name, const char* value) -> WORD {
      std::lock_guard<std::mutex> g(seen().m);
      seen().variables.emplace_back(name, value);
      return 0;
    };
    gpi_hooks._tally_calc_post = [](WORD, const char*, int) {
      std::lock_guard<std::mutex> g(seen().m);
      ++seen().posts;
    };
    ptys_ = std::make_unique<serialtest::PtySet>(qmx_root_get());
    ASSERT_TRUE(ptys_->ok());
    serial_enable = TRUE;
    serial_blocking_enable = TRUE;
    comm_async_init();
    serialtest::record_applied_settings();
    ASSERT_EQ(std::string("KML21"), row().name);
    ASSERT_TRUE(row().init());
  }
  void TearDown() override {
    for (LPORT l = 0; l < KML21_LPORTS; ++l) remove_port(l);
    sims_.clear();
    for (MEMIDX r : routers_) router_destroy(r);
    routers_.clear();
    comm_async_uninit();
    serial_device_ops = serial_device_ops_system;
    for (auto& f : logical_port_format) f[0] = 0;
    ptys_.reset();
    comm_hooks = comm_hooks_default;
    GpiTest::TearDown();
  }
  // A KML21 router on the port with outputs of these device names, bound as the
  // communication area binds it: set-up, then the row's I/O hook.
  MEMIDX bind(const std::string& name, LPORT l, const std::vector<std::string>& outputs, BOOL* ok = nullptr) {
    MEMIDX r = 0xFFFF;
    EXPECT_EQ(get_router_index(name.c_str(), &r), RETVAL_CREATED);
    routers_.push_back(r);
    const BOOL set = row().setup(l, 0, 0, "9600/7/o/2", kRow, r, TRUE);
    if (ok) *ok = set;
    if (set) row().register_port(l, r, TRUE, row().init_fnc);
    for (const std::string& o : outputs) add_output(r, o);
    return r;
  }
  static MEMIDX add_output(MEMIDX r, const std::string& device) {
    return create_router_output(r, device.c_str(), 1, OPT_SWITCH, CT_PREDEFINED, CM_CREATE_NEW, 0xFFFF);
  }
  static void remove_port(LPORT l) {
    const WORD port = kml21_port_of(l);
    if (port >= KML21_PORTS) return;
    row().remove(l, kml21_port_ctrl[port].device_index, TRUE);
    serialtest::wait_until([l] { return kml21_port_of(l) == 0xFFFF; });
  }
  rppsim::BusSim& sim(LPORT l) {
    auto& s = sims_[l];
    if (!s) s = std::make_unique<rppsim::BusSim>(ptys_->master(l));
    return *s;
  }
  // A decoder of this id in the simulator (already addressed: ids need no assignment).
  size_t decoder(LPORT l, int id, std::map<uint32_t, Bytes> memory = {}) {
    rppsim::Device d = rppsim::make_device("", 0x82);
    d.address = id;
    d.memory = std::move(memory);
    return sim(l).add(d);
  }
  static std::string report(LPORT l, DWORD id, DWORD location, DWORD length, WORD format) {
    char buffer[128] = "untouched";
    row().report(l, id, buffer, sizeof buffer, location, length, format);
    return buffer;
  }
  static bool active(LPORT l, WORD device_no) {
    const WORD port = kml21_port_of(l);
    return port < KML21_PORTS && ln21rdr_port_ctrl[port].device_active[device_no] &&
           ln21rdr_port_ctrl[port].device_ctrl[device_no].device_type == 0x82;
  }

  std::unique_ptr<serialtest::PtySet> ptys_;
  std::map<LPORT, std::unique_ptr<rppsim::BusSim>> sims_;
  std::vector<MEMIDX> routers_;
};

std::string hex_tail(const Bytes& all, size_t n = 120) {
  std::string s;
  for (size_t i = all.size() > n ? all.size() - n : 0; i < all.size(); ++i) {
    char b[4];
    snprintf(b, sizeof b, "%02X ", all[i]);
    s += b;
  }
  return s;
}

bool has(const Bytes& all, const Bytes& needle) {
  return std::search(all.begin(), all.end(), needle.begin(), needle.end()) != all.end();
}

TEST_F(Kml21Test, SetupPollsOneDecoderWithFillersOnItsOwnLineFormat) {
  decoder(kLport, 5);
  // "005[1]" names id 5 again: refused, so that no two decoders answer one address.
  bind("L21", kLport, {"005[0]", "130[0]", "005[1]"});
  ASSERT_TRUE(serialtest::wait_until([] { return kml21_device_count(kLport) == 1; }));
  EXPECT_EQ(0, kml21_port_of(kLport));
  EXPECT_EQ(5, kml21_device_id(kLport, 0));
  ASSERT_TRUE(serialtest::wait_until([&] { return sim(kLport).polls(5) >= 3 && active(kLport, 0); }));
  const Bytes sent = sim(kLport).sent();
  EXPECT_TRUE(has(sent, {0xF2, 0x05}));
  EXPECT_TRUE(has(sent, {0xFF, 0xFF}));   // fillers while the decoder answers
  EXPECT_TRUE(has(sent, {0xF3, 0xBF}));   // the full read of a decoder coming online
  EXPECT_EQ(0, sim(kLport).polls(130));
  EXPECT_EQ(1, kml21_device_count(kLport));
  // 38,400 baud, 8 data bits, even parity, one stop bit, whatever the set-up passed.
  const termios t = serialtest::applied_settings(kLport);
  EXPECT_EQ(static_cast<speed_t>(B38400), cfgetospeed(&t));
  EXPECT_EQ(static_cast<tcflag_t>(CS8), t.c_cflag & CSIZE);
  EXPECT_TRUE(t.c_cflag & PARENB);
  EXPECT_FALSE(t.c_cflag & PARODD);
  {
    std::lock_guard<std::mutex> g(seen().m);
    EXPECT_TRUE(seen().variables.empty());
  }
  // A second KML21 router on the port: the warning, nothing changed.
  const std::string out = serialtest::captured(
      [&] { EXPECT_TRUE(row().setup(kLport, 0, 0, "", kRow, 99, FALSE)); });
  EXPECT_NE(std::string::npos, out.find("attempt to assign multiple kml21 lines on one port")) << out;
  EXPECT_EQ(0, kml21_port_of(kLport));
  EXPECT_EQ(1, kml21_device_count(kLport));
  // A format override is used and published.
  snprintf(logical_port_format[4], sizeof logical_port_format[4], "%s", "9600/8/n/1");
  bind("L21B", 4, {});
  EXPECT_EQ(1, kml21_port_of(4));
  const termios t4 = serialtest::applied_settings(4);
  EXPECT_EQ(static_cast<speed_t>(B9600), cfgetospeed(&t4));
  EXPECT_FALSE(t4.c_cflag & PARENB);
  std::lock_guard<std::mutex> g(seen().m);
  ASSERT_EQ(1u, seen().variables.size());
  EXPECT_EQ("_READVAR_COMM4_FORMAT", seen().variables[0].first);
  EXPECT_EQ("9600/8/n/1", seen().variables[0].second);
}

TEST_F(Kml21Test, ReportsRegisterRangesAndShowWhatTheDecoderAnswered) {
  decoder(kLport, 5, {{0x1000, {3, 'A', 'B', 'C'}}, {0x94, {0x12, 0x34}}});
  bind("L21", kLport, {"005[0]"});
  ASSERT_TRUE(serialtest::wait_until([&] { return active(kLport, 0); }, 30000));
  // Nothing received yet: empty, and the range is registered (once).
  EXPECT_EQ("", report(kLport, 5, 0x1000, 32, 2));
  EXPECT_EQ("", report(kLport, 5, 0x1000, 32, 2));
  EXPECT_EQ(1, kml21_request_count(kLport));
  ASSERT_TRUE(serialtest::wait_until([] { return report(kLport, 5, 0x1000, 3, 2) == "ABC"; }))
      << report(kLport, 5, 0x1000, 3, 2) << hex_tail(sim(kLport).sent(), 4000);
  EXPECT_TRUE(has(sim(kLport).sent(), {0xF4, 0x05, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x00, 0x10, 0x00, 0x05, 0x0B}));
  EXPECT_EQ("414243", report(kLport, 5, 0x1000, 3, 1));
  EXPECT_EQ("065066067", report(kLport, 5, 0x1000, 3, 0));
  EXPECT_EQ(2, kml21_request_count(kLport));  // 0x1000/3 is a range of its own
  // 0x94, two bytes: message 10 (video_channel_status bytes 2 and 3).
  EXPECT_EQ("", report(kLport, 5, 0x94, 2, 1));
  ASSERT_TRUE(serialtest::wait_until([] { return report(kLport, 5, 0x94, 2, 1) == "1234"; }))
      << report(kLport, 5, 0x94, 2, 1);
  {
    const WORD port = kml21_port_of(kLport);
    EXPECT_EQ(0x12, ln21rdr_port_ctrl[port].device_ctrl[0].store.video_channel_status[2]);
    EXPECT_EQ(0x34, ln21rdr_port_ctrl[port].device_ctrl[0].store.video_channel_status[3]);
  }
  EXPECT_TRUE(has(sim(kLport).sent(), {0xF4, 0x05, 0xFA, 0x10, 0x01, 0xFA, 0x57, 0x94, 0x00, 0x00, 0x05, 0x0B}));
  // 0x90 lies in no message of this link.
  EXPECT_EQ("", report(kLport, 5, 0x90, 1, 1));
  EXPECT_FALSE(ln21rdr_read_memory_data(kLport, 5, 0x90, 1));
  // An id without a decoder, or a port without KML21: the buffer stays as it was.
  EXPECT_EQ("untouched", report(kLport, 6, 0x1000, 3, 2));
  EXPECT_EQ("untouched", report(7, 5, 0x1000, 3, 2));
  std::lock_guard<std::mutex> g(seen().m);
  EXPECT_GE(seen().posts, 2);
}

TEST_F(Kml21Test, SilentDecoderGoesOfflineAndComesBackAndStalledReadsAreAbandoned) {
  // 0x1020 announces ten data bytes and sends one: that read never completes.
  const size_t dec = decoder(kLport, 5, {{0x1000, {3, 'A', 'B', 'C'}}, {0x1020, {10, 'X'}}});
  bind("L21", kLport, {"005[0]"});
  ASSERT_TRUE(serialtest::wait_until([&] { return active(kLport, 0); }, 30000));
  report(kLport, 5, 0x1020, 1, 2);
  report(kLport, 5, 0x1000, 3, 2);
  // The stalled read is abandoned after 1,200 link units; the next request is served.
  ASSERT_TRUE(serialtest::wait_until([] { return report(kLport, 5, 0x1000, 3, 2) == "ABC"; }, 20000));
  EXPECT_EQ("", report(kLport, 5, 0x1020, 1, 2));
  // Silent: given up after the poll and its repeat, its record zeroed, polled again.
  sim(kLport).with(dec, [](rppsim::Device& d) { return d.silent = true; });
  ASSERT_TRUE(serialtest::wait_until([] { return report(kLport, 5, 0x1000, 3, 2).empty(); }));
  const int polls = sim(kLport).polls(5);
  ASSERT_TRUE(serialtest::wait_until([&] { return sim(kLport).polls(5) > polls + 2; }));
  const Bytes sent = sim(kLport).sent();
  Bytes silent_poll = {0xF2, 0x05};
  silent_poll.insert(silent_poll.end(), 15, 0xFF);
  silent_poll.insert(silent_poll.end(), {0xF2, 0x05});
  EXPECT_TRUE(has(sent, silent_poll));
  sim(kLport).with(dec, [](rppsim::Device& d) { return d.silent = false; });
  EXPECT_TRUE(serialtest::wait_until([] { return report(kLport, 5, 0x1000, 3, 2) == "ABC"; }, 20000));
}

// The bytes the unit wrote to the line, counted on top of the device table's write.
std::atomic<size_t> unit_written{0};
std::atomic<int> line_fd{-1};
ssize_t (*line_write)(int, const void*, size_t) = nullptr;
ssize_t counting_write(int fd, const void* buffer, size_t length) {
  const ssize_t n = line_write(fd, buffer, length);
  if (fd == line_fd.load() && n > 0) unit_written += static_cast<size_t>(n);
  return n;
}

TEST_F(Kml21Test, RemovalFreesOnlyListedDecodersAndTheLastStopsTheLine) {
  unit_written = 0;
  line_fd = comasync_port_fd(kLport);
  line_write = serial_device_ops.write;
  serial_device_ops.write = counting_write;
  decoder(kLport, 5, {{0x1000, {3, 'A', 'B', 'C'}}});
  decoder(kLport, 7);
  const MEMIDX r = bind("L21", kLport, {"005[0]"});
  const MEMIDX o5 = get_router_output_index(r, "005[0]", 1);
  ASSERT_TRUE(serialtest::wait_until([&] { return active(kLport, 0); }, 30000));
  report(kLport, 5, 0x1000, 3, 2);
  EXPECT_EQ(1, kml21_request_count(kLport));
  // A repeated initialisation of the same output leaves one decoder.
  EXPECT_TRUE(row().init_fnc(kLport, r, o5, RIOE_OUTPUT_NEW));
  ASSERT_TRUE(serialtest::wait_until([&] { return active(kLport, 0); }, 30000));
  EXPECT_EQ(1, kml21_device_count(kLport));
  // Deleting the output's name removes decoder, lookup entry and requests.
  router_output_name_delete(r, o5);
  ASSERT_TRUE(serialtest::wait_until([] { return kml21_device_count(kLport) == 0; }));
  EXPECT_EQ(0, kml21_request_count(kLport));
  EXPECT_EQ("untouched", report(kLport, 5, 0x1000, 3, 2));
  WORD slot0 = 9;
  router_output_info_get(o5, 0, &slot0);
  EXPECT_EQ(0, slot0);
  // A second deletion event frees nothing: the next two decoders get numbers 0 and 1.
  EXPECT_TRUE(row().init_fnc(kLport, r, o5, RIOE_OUTPUT_NAME_DELETE));
  // The line is silent with no decoder (counted from when the simulator has read every
  // byte the unit wrote: on a loaded machine it reads late).
  ASSERT_TRUE(serialtest::wait_until([&] { return sim(kLport).sent().size() >= unit_written.load(); }));
  const size_t before = sim(kLport).sent().size();
  usleep(100000);
  EXPECT_LE(sim(kLport).sent().size(), before + 1);
  const MEMIDX o7 = add_output(r, "007[0]");
  const MEMIDX o9 = add_output(r, "009[0]");
  ASSERT_TRUE(serialtest::wait_until([] { return kml21_device_count(kLport) == 2; }));
  WORD n7 = 99, n9 = 99;
  router_output_info_get(o7, 1, &n7);
  router_output_info_get(o9, 1, &n9);
  EXPECT_EQ(0, n7);
  EXPECT_EQ(1, n9);
  EXPECT_TRUE(serialtest::wait_until([&] { return sim(kLport).polls(7) >= 2; }));
  // The port-remove message ends the task and frees the port.
  remove_port(kLport);
  EXPECT_EQ(0xFFFF, kml21_port_of(kLport));
  EXPECT_EQ(TASK_NONE, kml21_port_ctrl[0].main_task_no.load());
}

// The port is served for the router that set it up: a second KML21 router on it is
// refused (bound but not served), and its removal leaves the served router's task and
// line; only the served router's removal ends them.
TEST_F(Kml21Test, ARefusedSecondRoutersRemovalLeavesTheServedRoutersTaskAndLine) {
  decoder(kLport, 5);
  const MEMIDX first = bind("L21", kLport, {"005[0]"});
  ASSERT_TRUE(serialtest::wait_until([&] { return active(kLport, 0); }, 30000));
  const WORD port = kml21_port_of(kLport);
  ASSERT_LT(port, KML21_PORTS);
  const TASKHDL task = kml21_port_ctrl[port].main_task_no.load();
  ASSERT_NE(TASK_NONE, task);
  MEMIDX second = 0xFFFF;
  ASSERT_EQ(get_router_index("L21B", &second), RETVAL_CREATED);
  routers_.push_back(second);
  struct Case {
    BOOL first_device;  // as the binding passes it
    BOOL set_up;        // the set-up's answer
    int id;             // a decoder added to the served router afterwards
  };
  const Case cases[] = {{FALSE, TRUE, 7}, {TRUE, FALSE, 9}};
  WORD decoders = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_device ? "set up as the port's first device" : "the port's second device");
    serialtest::captured([&] { EXPECT_EQ(c.set_up, row().setup(kLport, 0, 0, "", kRow, second, c.first_device)); });
    EXPECT_TRUE(row().remove(kLport, second, FALSE));
    // The port task takes the new output after any removal: it is still there to do so.
    decoder(kLport, c.id);
    char name[8];
    snprintf(name, sizeof name, "%03d[0]", c.id);
    add_output(first, name);
    ++decoders;
    ASSERT_TRUE(serialtest::wait_until([&] { return kml21_device_count(kLport) == decoders; }));
    EXPECT_TRUE(serialtest::wait_until([&] { return sim(kLport).polls(c.id) >= 2; }));
    EXPECT_EQ(port, kml21_port_of(kLport));
    EXPECT_EQ(task, kml21_port_ctrl[port].main_task_no.load());
    EXPECT_EQ(devidx_from_memidx(first), kml21_port_ctrl[port].device_index);
    EXPECT_TRUE(AsyncInstalled(kLport));
  }
  EXPECT_TRUE(row().remove(kLport, first, TRUE));
  ASSERT_TRUE(serialtest::wait_until([] { return kml21_port_of(kLport) == 0xFFFF; }));
  EXPECT_FALSE(AsyncInstalled(kLport));
}

TEST_F(Kml21Test, AFailedOpenGivesThePortBackAndAFifthPortIsRefused) {
  // Port 5's device is gone before the ports open: its install fails.
  comm_async_uninit();
  unlink((std::string(qmx_root_get()) + port_name[5]).c_str());
  comm_async_init();
  BOOL ok = TRUE;
  const std::string out = serialtest::captured([&] { bind("BAD", 5, {}, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, out.find("logical port 5 did not open")) << out;
  EXPECT_EQ(0xFFFF, kml21_port_of(5));
  // The port went back: four more set-ups work, the first on port 0.
  for (LPORT l : {1, 2, 3, 4}) bind("L" + std::to_string(l), l, {});
  EXPECT_EQ(0, kml21_port_of(1));
  EXPECT_EQ(3, kml21_port_of(4));
  const std::string fifth = serialtest::captured([&] { bind("L6", 6, {}, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_NE(std::string::npos, fifth.find("no free port")) << fifth;
  EXPECT_EQ(0xFFFF, kml21_port_of(6));
}

}  // namespace

namespace {

TEST_F(Kml21Test, SixteenDecodersAndOneHundredTwentyEightRequestsAPort) {
  std::vector<std::string> outputs;
  for (int id = 1; id <= 17; ++id) {
    char name[16];
    snprintf(name, sizeof name, "%03d[0]", id);
    outputs.push_back(name);
  }
  bind("L21", kLport, outputs);
  // The seventeenth is refused ("Too many devices"): the port keeps sixteen.
  ASSERT_TRUE(serialtest::wait_until([] { return kml21_device_count(kLport) == 16; }));
  usleep(300000);
  EXPECT_EQ(16, kml21_device_count(kLport));
  EXPECT_EQ(0, report(kLport, 17, 0, 1, 1).compare("untouched"));
  // Distinct ranges of decoder 1: the 129th is refused ("Too many requests").
  const std::string out = serialtest::captured([] {
    for (DWORD location = 0; location < 129; ++location) report(kLport, 1, 0x1000 + location, 1, 1);
  });
  EXPECT_EQ(128, kml21_request_count(kLport));
  EXPECT_NE(std::string::npos, out.find("Too many requests")) << out;
}

// ---- The reader link through its event handler alone (the serial device as a seam) ----

struct SeamLine {
  std::mutex m;
  Bytes sent;
  Bytes to_read;
};
SeamLine& seam() {
  static SeamLine s;
  return s;
}

class Ln21rdrSeamTest : public gpitest::GpiTest {
 protected:
  static constexpr WORD kSeamLport = 4;
  static constexpr WORD kSeamPort = 2;
  void SetUp() override {
    GpiTest::SetUp();
    saved_fd_ = port_fd[kSeamLport];
    saved_enable_ = serial_enable;
    saved_ops_ = serial_device_ops;
    {
      std::lock_guard<std::mutex> g(seam().m);
      seam().sent.clear();
      seam().to_read.clear();
    }
    serial_enable = TRUE;
    port_fd[kSeamLport] = 1000;  // any descriptor: the seam never uses it
    serial_device_ops.write = [](int, const void* b, size_t n) -> ssize_t {
      std::lock_guard<std::mutex> g(seam().m);
      const BYTE* bytes = static_cast<const BYTE*>(b);
      seam().sent.insert(seam().sent.end(), bytes, bytes + n);
      return static_cast<ssize_t>(n);
    };
    serial_device_ops.tcflush = [](int, int) -> int {
      std::lock_guard<std::mutex> g(seam().m);
      seam().to_read.clear();
      return 0;
    };
    serial_device_ops.read = [](int, void* b, size_t) -> ssize_t {
      std::lock_guard<std::mutex> g(seam().m);
      if (seam().to_read.empty()) return -1;
      *static_cast<BYTE*>(b) = seam().to_read.front();
      seam().to_read.erase(seam().to_read.begin());
      return 1;
    };
    kml21_init();
    kml21_port_by_logical_port[kSeamLport].store(kSeamPort);
    kml21_port_ctrl[kSeamPort].devctrl[0].device_id = 5;
    ln21rdr_device_setup(kSeamLport, 0);
  }
  void TearDown() override {
    ln21rdr_device_remove(kSeamLport, 0);
    kml21_port_by_logical_port[kSeamLport].store(0xFFFF);
    port_fd[kSeamLport] = saved_fd_;
    serial_enable = saved_enable_;
    serial_device_ops = saved_ops_;
    GpiTest::TearDown();
  }
  // Bytes that reached the line, read at later events.
  static void arrive(const Bytes& bytes) {
    std::lock_guard<std::mutex> g(seam().m);
    seam().to_read.insert(seam().to_read.end(), bytes.begin(), bytes.end());
  }
  // Transmit events until the unit has sent `n` more bytes.
  static Bytes transmit(size_t n) {
    Bytes out;
    for (size_t i = 0; i < n; ++i) {
      size_t before;
      {
        std::lock_guard<std::mutex> g(seam().m);
        before = seam().sent.size();
      }
      ln21rdr_interrupt(kSeamLport, AE_TX_READY, nullptr);
      std::lock_guard<std::mutex> g(seam().m);
      out.insert(out.end(), seam().sent.begin() + static_cast<long>(before), seam().sent.end());
    }
    return out;
  }
  static void receive(const Bytes& bytes) {
    for (BYTE b : bytes) {
      {
        std::lock_guard<std::mutex> g(seam().m);
        seam().to_read.push_back(b);
      }
      ln21rdr_interrupt(kSeamLport, AE_RECEIVE, nullptr);
    }
  }
  static LN21RDR_PORT_CTRL& link() { return ln21rdr_port_ctrl[kSeamPort]; }

  int saved_fd_ = -1;
  BOOL saved_enable_ = TRUE;
  SERIAL_DEVICE_OPS saved_ops_{};
};

// Regression: the full read asked of a decoder coming online was asked once; when its
// group bytes did not come in time (a loaded machine) the repeated poll was answered
// as an ordinary poll, and the decoder stayed online without its type, never read.
TEST_F(Ln21rdrSeamTest, AFullReadThatTimesOutIsAskedAgainOnTheRepeatedPoll) {
  ln21rdr_process(kSeamLport);  // coming online: a full read is due
  EXPECT_EQ(Bytes({0xF2, 0x05}), transmit(2));
  receive({0x00});
  EXPECT_EQ(Bytes({0xF3, 0xBF}), transmit(2));  // the full read, whatever it answered
  // No group byte: fillers until the time-out, then the poll again.
  const Bytes fillers = transmit(16);
  EXPECT_EQ(Bytes(15, 0xFF), Bytes(fillers.begin(), fillers.begin() + 15));
  EXPECT_EQ(0xF2, fillers[15]);
  EXPECT_EQ(Bytes({0x05}), transmit(1));
  receive({0x00});
  EXPECT_EQ(Bytes({0xF3, 0xBF}), transmit(2));
  // Groups 0-5 and 7; the type (0x82) last.
  receive({0, 0, 0, 0, 0, 0, 0x82});
  ln21rdr_process(kSeamLport);
  EXPECT_EQ(0x82, link().device_ctrl[0].device_type);
  EXPECT_TRUE(link().device_active[0]);
}

// Regression: the late answer of a poll that timed out, still on the line when the
// poll was repeated, was read as the repeated poll's answer, and every byte after it
// one exchange late (a full read of stale bytes left the decoder without its type).
TEST_F(Ln21rdrSeamTest, InputLeftOnTheLineIsDiscardedBeforeAPoll) {
  ln21rdr_process(kSeamLport);
  EXPECT_EQ(Bytes({0xF2, 0x05}), transmit(2));
  EXPECT_EQ(Bytes(15, 0xFF), transmit(15));  // no answer in time
  arrive({0x00});                             // the answer, late
  EXPECT_EQ(Bytes({0xF2, 0x05}), transmit(2));  // the poll again
  receive({0x00});  // this poll's answer (the decoder is due a full read)
  EXPECT_EQ(Bytes({0xF3, 0xBF}), transmit(2));
  receive({0, 0, 0, 0, 0, 0, 0x82});
  ln21rdr_process(kSeamLport);
  EXPECT_EQ(0x82, link().device_ctrl[0].device_type);
}

}  // namespace

}  // namespace QMX_UNITY_ID
